// What the application needs to give back a table whose files a repair cannot mend in
// place: the table's files built again behind a header of its own definition, and the
// readable values of a record the repair could not keep.
#pragma once

#include <string>
#include <vector>

#include "engine/cursor/table/table_salvage.h"

namespace kolvex::comp {

class TKOLVEXTable;

using kolvex::CountDataSlots;
using kolvex::ReadIndexKeys;
using kolvex::ReadPrimaryIndexKeys;
using kolvex::ReadStoredSlot;
using kolvex::TKOLVEXIndexedKey;
using kolvex::SalvageTableFiles;
using kolvex::TKOLVEXDataSlots;
using kolvex::TKOLVEXSalvageResult;

// The values of Fields in Bytes, one record slot of Table as its data file holds it
// (the bytes a repair set aside), as text: integers in digits, dates "yyyy/mm/dd",
// amounts in whole units when whole. Empty where a field is unknown, NULL, outside the
// bytes or not readable as its type. The table must be closed; it is opened read-only
// to learn where its fields lie.
std::vector<std::string> StoredRecordValues(TKOLVEXTable& Table, const std::string& Bytes,
                                            const std::vector<std::string>& Fields);

}  // namespace kolvex::comp

// Giving back a table of the program whose files a repair cannot mend in place (a header
// that cannot be read, a data file cut to nothing or gone beside its index), and naming
// the records a repair could not keep in the words of the books: the voucher's department,
// number, date and amount, or the record's position where nothing can be read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/components/table_salvage.h"

namespace app {

// Builds Table of DatabaseName ("AAA", "WWW") in Folder again: an empty table is made
// from the program's own definition of it in a scratch folder, and its header, field
// definitions and index file take the place of the damaged ones in front of the record
// slots the data file still holds (the caller has kept the damaged files). Throws
// std::runtime_error when the program defines no table of that name. OldKeys, when given,
// receives the keys the old index file held, read before it is replaced.
kolvex::TKOLVEXSalvageResult SalvageFromDefinition(const std::string& DatabaseName, const std::string& Folder,
                                                   const std::string& Table,
                                                   std::vector<kolvex::TKOLVEXIndexedKey>* OldKeys = nullptr);

// A key of the table's primary index, for the user: a journal line as "伝票 5-1", another
// table's record by its key fields ("code 3").
std::string DescribeIndexedKey(const std::string& Table, const kolvex::TKOLVEXIndexedKey& Key);

// The keys a table's index file held before a repair changed it, by the record slot each
// points to: the primary index's, and the journal's dates from its date index.
struct OldIndexKeys {
  std::map<int32_t, kolvex::TKOLVEXIndexedKey> Primary;
  std::map<int32_t, std::string> Dates;  // "yyyy/mm/dd"
  // The record of slot Number as the keys name it: "伝票 5-1　2021/04/05", another table's
  // record by its key fields; empty when no key points there.
  std::string Describe(const std::string& Table, int32_t Number) const;
};
// Reads them from Folder's files of Table, whose data header must still be readable
// (nothing is read otherwise).
OldIndexKeys ReadOldIndexKeys(const std::string& Folder, const std::string& Table);

// The live records of the copy table maintenance keeps of Table in Folder (its files
// under the backup extensions ".dbk", ".ibk", ".bbk", left by the last optimize), read
// through a scratch copy so that nothing in Folder changes; -1 when there is no such copy
// or it cannot be read.
int32_t MaintenanceCopyRecords(const std::string& Folder, const std::string& Table);

// The record of Table (closed, of DatabaseName) whose stored bytes are Bytes, for the
// user: a journal line as "部門 1　伝票 5-1　2021/04/05　金額 500", another table's record by
// its key fields ("code 3"); the parts that cannot be read are left out. Empty when
// nothing can be read.
std::string DescribeStoredRecord(const std::string& DatabaseName, const std::string& Table,
                                 const std::string& Bytes);

}  // namespace app

// A table whose data header cannot be read (or whose data file is gone or empty) is built
// again from a template: an empty table made from the same definition by its owner. The
// template's header and field definitions go in front of the record slots the damaged
// data file still holds, the template's (empty) index file takes the place of the old
// one, and a BLOB file the table had stays. A repair with an index rebuild then checks
// every slot and gives the records their keys; nothing here judges a record.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kolvex {

struct TKOLVEXSalvageResult {
  int32_t Slots = 0;         // whole record slots put behind the new header
  int32_t LiveSlots = 0;     // of them, slots marked live
  int64_t BytesDropped = 0;  // bytes of a cut last slot, left out
  bool HeaderReadable = false;  // the damaged file's own header still named the same layout
};

// Writes Folder/Table's data and index files anew from TemplateFolder/Table's (same file
// names, any letter case of Table in either folder). The files replaced must have been
// kept elsewhere by the caller. Throws std::runtime_error when the template is missing
// or is no table of this engine (or is enciphered).
TKOLVEXSalvageResult SalvageTableFiles(const std::string& TemplateFolder, const std::string& Folder,
                                       const std::string& Table);

// What a table's data file holds by its own header: the slots the header names and the
// whole slots the file has room for. Not readable: no header of this engine's format
// (missing, cut into, enciphered, or damaged in its sizes).
struct TKOLVEXDataSlots {
  bool HeaderReadable = false;
  int32_t Named = 0;   // NextEndingRecord - 1
  int64_t OnDisk = 0;  // whole slots after the field definitions
};
TKOLVEXDataSlots CountDataSlots(const std::string& Folder, const std::string& Table);

// The stored bytes of record slot Number (from 1) of Folder/Table's data file, as its
// header places it; empty when the header cannot be read or the slot is not in the file.
std::string ReadStoredSlot(const std::string& Folder, const std::string& Table, int32_t Number);

// One key of a table's primary index: the record slot it points to and the values of its
// key fields (name, value as text: integers in digits, dates as days stored; empty when
// NULL or of a type not told).
struct TKOLVEXIndexedKey {
  int32_t RecordNumber = 0;
  std::vector<std::pair<std::string, std::string>> Fields;
};

// The keys of the primary index in IndexFolder/Table's index file, in key order, read
// from its pages alone (the data file they point into may be cut or gone): the page size
// and the fields come from the data file of DefinitionFolder/Table, whose header must be
// readable (the table's own, or a table made from the same definition). Empty when the
// index has no key of its own (the automatic one) or cannot be walked; at most MaxKeys.
std::vector<TKOLVEXIndexedKey> ReadPrimaryIndexKeys(const std::string& IndexFolder, const std::string& DefinitionFolder,
                                                    const std::string& Table, size_t MaxKeys = 100000);

// The same for any index of the file: the primary one for an empty IndexName, else the
// secondary index of that name (any letter case). Empty when there is none.
std::vector<TKOLVEXIndexedKey> ReadIndexKeys(const std::string& IndexFolder, const std::string& DefinitionFolder,
                                             const std::string& Table, const std::string& IndexName,
                                             size_t MaxKeys = 100000);

}  // namespace kolvex

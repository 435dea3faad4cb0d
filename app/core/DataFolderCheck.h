// What the data repair and the opening of a data folder share: the cause of a failed
// table operation in the user's words, the cheap check of every table's headers, and the
// dated copy and log a repair leaves beside the data.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace app {

// Why an operation on Table of Folder failed, in Japanese, naming the cause (in use,
// read-only file or folder, damaged file, full disk) rather than the engine's text. The
// engine's refusal of access is told apart by the files themselves: a file or folder that
// may not be written is read-only, else another program holds the table.
std::string TableFailureCause(const std::exception& E, const std::string& Folder = "",
                              const std::string& Table = "");

// What of Table's files in Folder, or the folder itself, may not be read or written, in
// the user's words; empty when everything may (or Folder is empty).
std::string ReadOnlyPart(const std::string& Folder, const std::string& Table);

// Why opening or making a table of the year's Folder failed, for the user: the table by
// the name the user knows, then the cause in Japanese ("部門（BUMON.dat）：ファイルが壊れて
// います…"); the engine's own text stays only as a detail line where no cause is known.
std::string OpenFailureCause(const std::exception& E, const std::string& Folder);

// When a file of Table in Folder (data, index or BLOB) is no file (a folder, a device, a
// link to one or to nothing): that, in the user's words; else empty.
std::string NotAFilePart(const std::string& Folder, const std::string& Table);

// Why a file could not be written in Folder: its file system is read-only or full, or the
// folder may not be written. Number is the system's number of the failed write, when known
// (full when it says so, however many blocks are free).
std::string FolderWriteCause(const std::string& Folder, int Number = 0);

// Whether E is the engine's report of a damaged file (a header, index, BLOB or data file
// that cannot be read as one).
bool IsDamageError(const std::exception& E);
// Whether E is the engine's refusal for a lock or a hold of another program or session,
// which says nothing of the files.
bool IsHeldElsewhereError(const std::exception& E);

// A table of a folder found damaged, and why, in the user's words; or, Unchecked, a table
// whose records could not be checked, and why (never passed over in silence).
struct TableDamage {
  std::string Table;
  std::string Cause;
  bool Unchecked = false;
};

// The tables of the folder of database DatabaseName ("AAA", "WWW") that are damaged:
// files that cannot be opened (a header that does not fit its file, an index file that
// is missing, empty or not one, a data file cut short), a table of the program whose
// data file is missing or empty beside its other files, a table whose fields are not the
// ones the program defines for that name (another table's files put in its place), and
// records whose stored bytes no longer match their checksum, hold values that cannot be
// read, or disagree with the indexes. Tables held by another program are not counted.
// A table whose records could not be checked (no room for the check's copy in the
// temporary folder) is given as Unchecked with the reason.
// Progress(done, total) is called after each table when given.
std::vector<TableDamage> FindDamagedTables(const std::string& DatabaseName, const std::string& Folder,
                                           const std::function<void(int, int)>& Progress = nullptr);
// The names of the same tables (the damaged ones only).
std::vector<std::string> DamagedTables(const std::string& DatabaseName, const std::string& Folder);

// The table names of the folder's ".dat" files (any letter case), sorted.
std::vector<std::string> TablesInFolder(const std::string& Folder);

// The tables of the program (of the year for "AAA", of the work folder for "WWW") that
// have files in Folder but no data file, or an empty one, sorted: an index, BLOB file or
// backup left without what it belongs to.
std::vector<std::string> TablesWithoutData(const std::string& DatabaseName, const std::string& Folder);

// When the fields of Table (in the folder of DatabaseName) are not those the program
// defines for a table of that name: which of the program's tables they are (its caption),
// "不明" when none; empty when they fit, or when the program defines no such table.
// A table without its index file is not looked at (opening it would make one anew).
std::string ForeignTableOf(const std::string& DatabaseName, const std::string& Folder, const std::string& Table);

// Whether the field definitions stored for Table (in the folder of DatabaseName) are
// damaged while its header still opens: the program's own table has the count of fields
// the program defines but not their names, or a field with a default, minimum or maximum
// value, which the program never gives one. False for a table the program does not define
// or that cannot be read (the other checks tell it), and for a table without its index.
bool DefinitionsDamaged(const std::string& DatabaseName, const std::string& Folder, const std::string& Table);

// The name the user knows a table by, with its data file beside it: "仕訳（denpyou1.dat）";
// the file alone for a table the program gives no name.
std::string TableCaption(const std::string& Table);

// "yyyymmdd_hhnnss" of the current time: the part of a repair's folder and log names.
std::string RepairStamp();

// Copies the files of Tables (data, index and BLOB files, and the copies table
// maintenance keeps of them, whichever exist) from Folder into Target (created when
// missing). False with Cause (Japanese) when a file could not
// be copied whole; what was copied stays.
bool CopyTableFiles(const std::string& Folder, const std::vector<std::string>& Tables,
                    const std::string& Target, std::string& Cause);

}  // namespace app

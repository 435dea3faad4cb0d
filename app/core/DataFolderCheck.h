// What the data repair and the opening of a data folder share: the cause of a failed
// table operation in the user's words, the cheap check of every table's headers, and the
// dated copy and log a repair leaves beside the data.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace app {

// Why an operation on Table of Folder failed, in Japanese, naming the cause (in use,
// read-only file or folder, damaged file, full disk) rather than the engine's text. The
// engine's refusal of access is told apart by the files themselves: a file or folder that
// may not be written is read-only, else another program holds the table.
std::string TableFailureCause(const std::exception& E, const std::string& Folder = "",
                              const std::string& Table = "");

// The tables of the folder of database DatabaseName ("AAA", "WWW") whose files cannot be
// opened for damage: a header that does not fit its file, an index file that is missing,
// empty or not one, a data file cut short. Only headers are read, never the records.
// Tables held by another program are not counted as damaged.
std::vector<std::string> DamagedTables(const std::string& DatabaseName, const std::string& Folder);

// The table names of the folder's ".dat" files (any letter case), sorted.
std::vector<std::string> TablesInFolder(const std::string& Folder);

// "yyyymmdd_hhnnss" of the current time: the part of a repair's folder and log names.
std::string RepairStamp();

// Copies the files of Tables (data, index and BLOB files, whichever exist) from Folder
// into Target (created when missing). False with Cause (Japanese) when a file could not
// be copied whole; what was copied stays.
bool CopyTableFiles(const std::string& Folder, const std::vector<std::string>& Tables,
                    const std::string& Target, std::string& Cause);

}  // namespace app

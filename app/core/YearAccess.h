// Whether this user may write the year folder, and if not, why, naming the file or folder
// that refuses him with its owner and mode: a year may be another user's, an archive on a
// read-only disc, or shared by a group he is not in.
#pragma once

#include <string>

namespace app {

// Owner, group and mode of a file or folder in the user's words ("所有者 tanaka、グループ
// keiri、権限 rw-r--r--"); empty when it cannot be looked at.
std::string AccessFacts(const std::string& Path);

// Why this user may not write the year of Folder: its file system is read-only, the folder
// or none of its tables' files may be written, or the engine's lock file is another user's
// that he may not write while that user's program holds it. Names the file or folder with
// its facts (AccessFacts); empty when the year may be written.
std::string YearReadOnlyCause(const std::string& Folder);

// When the open year may only be read (ReadOnlyYear, U_DM): says so, with why, before a
// window that would write it takes any input, and answers true; else false, saying nothing.
bool ToldYearReadOnly();

}  // namespace app

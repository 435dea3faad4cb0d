// Where the program lives and where the engine keeps its private files: the program
// folder is the current directory at start, and the private folder belongs to this user.
#pragma once

#include <string>

namespace shell {

// The current directory when this was first called, without a trailing "/" (except for
// the root itself). The program calls it first thing at start, so later changes of the
// current directory never move it.
const std::string& ProgramFolder();

// The file name of the program for an edition: the code itself (no extension here).
std::string ExecutableName(const std::string& EditionCode);

// A folder of this user under the temporary directory for the engine's private files,
// with a trailing "/". It is mode 0700 and owned by this user: a folder of that name that
// is a symbolic link, not a directory or owned by someone else is never used; a fresh
// folder with a unique name is made instead. Found or made once per run. Empty when no
// folder could be made at all.
const std::string& PrivateFolder();

// What PrivateFolder does, under a given parent folder (so that tests can use their own).
std::string MakePrivateFolder(const std::string& Parent, const std::string& Name);

}  // namespace shell

// Opening a document or address with the desktop's default program, and starting a
// program with a command line of parameters.
#pragma once

#include <string>
#include <vector>

namespace shell {

// Opens a local file or an address (http, https, mailto) with the desktop's default
// program through "xdg-open", the target passed as one argument (no command shell, so
// blanks and Japanese names pass intact). Waits up to 2 s while events run: an exit code
// of 0, or a process still running then (it is the program itself, left running), gives
// true; a failed start or a non-zero exit (nothing opens that type) gives false.
bool OpenDocument(const std::string& Target);

// Splits one command line into arguments: blanks separate outside double quotes, a pair
// of quotes groups (so "" is one empty argument), \" is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& Parameters);

// Starts File detached with the split Parameters in Folder (the current directory when
// empty; a relative File is taken from Folder). False when the file is missing, is not
// an executable file, or could not be started.
bool StartProgram(const std::string& File, const std::string& Parameters,
                  const std::string& Folder);

}  // namespace shell

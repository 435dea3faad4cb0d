// Copying a folder with everything in it into another folder, as backups do.
#pragma once

#include <functional>
#include <string>

namespace shell {

// The answer to "replace this existing file?".
enum class ReplaceAnswer { Yes, YesToAll, No, Cancel };

// Asked with the path of the existing target file.
using ConfirmReplace = std::function<ReplaceAnswer(const std::string& ExistingFile)>;

// Creates the Target path and copies the Source folder into it as a subfolder of its own
// name (Target/<name of Source>), recursively, keeping file times. An existing file is
// replaced only when ConfirmReplace answers Yes or YesToAll (then no more questions); No
// keeps it, Cancel stops the copy. Without a callback existing files are kept. Symbolic
// links are copied as links, never followed. A Target inside Source (or Source itself)
// is refused before anything is created. True when the copy ran to its end without an
// error and was not cancelled (files kept by a No answer count as the user's choice).
bool CopyFolderTree(const std::string& Source, const std::string& Target,
                    const ConfirmReplace& Confirm);

}  // namespace shell

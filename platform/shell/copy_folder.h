// Copying a folder with everything in it into another folder, as backups do.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace shell {

// The answer to "replace this existing file?".
enum class ReplaceAnswer { Yes, YesToAll, No, Cancel };

// What the user is shown before a file is replaced: the file that stands there and the
// one that would take its place, each with its time of last change and its size.
struct ReplaceQuestion {
  std::string ExistingFile;
  std::time_t ExistingTime = 0;
  uintmax_t ExistingSize = 0;
  std::string NewFile;
  std::time_t NewTime = 0;
  uintmax_t NewSize = 0;
};

using ConfirmReplace = std::function<ReplaceAnswer(const ReplaceQuestion& Question)>;

// Why a copy did not run to its end.
enum class CopyFailure {
  None,
  Cancelled,         // the user answered Cancel
  NoSpace,           // the target's disk (or the user's share of it) is full
  NotWritable,       // the target cannot be created or written
  SourceUnreadable,  // a file or folder of the source cannot be read
  BadPath,           // no source folder, or a target inside the source
  Other,
};

// Creates the Target path and copies the Source folder into it as a subfolder of its own
// name (Target/<name of Source>), recursively, keeping file times. An existing file is
// replaced only when ConfirmReplace answers Yes or YesToAll (then no more questions); No
// keeps it, Cancel stops the copy. Without a callback existing files are kept. Symbolic
// links are copied as links, never followed. A Target inside Source (or Source itself)
// is refused before anything is created.
//
// The copy is whole or nothing: the new folder is put together beside its place (every
// file written and synced, the kept ones taken over from the earlier copy) and only then
// takes the place of an earlier copy, in one rename. A failure or a cancel anywhere leaves
// an earlier copy exactly as it was and removes what was written. True when the copy ran
// to its end and was not cancelled (files kept by a No answer count as the user's
// choice); otherwise false, with the cause in Why when given.
bool CopyFolderTree(const std::string& Source, const std::string& Target,
                    const ConfirmReplace& Confirm, CopyFailure* Why = nullptr);

}  // namespace shell

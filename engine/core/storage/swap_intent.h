// Crash-safe replacement of a table's files by new ones (optimize, alter, upgrade,
// restore), through an intent record.
//
// The intent record is a small file "<name>.ksw" in the tables' folder (the table's name
// folded to lower case, or "$restore" for a restore). Its owner keeps it open exclusively
// from Begin until the swap is finished or abandoned; one found that nobody holds was
// left by a process that died, and the next open of the table (RecoverSwapIntent) ends
// what it started:
//
//   state 1, building: the new files (Fresh) were being made; the live files are
//            untouched. Recovery deletes the new files that exist and the record.
//   state 2, swapping: every new file is complete and on disk. Recovery finishes the
//            swap: for each entry whose new file is still there, the live file moves to
//            its backup name and the new file takes the live name; then the backups
//            go (unless kept) and the record.
//
// Swap() itself: syncs the new files, rewrites the record in state 2 and syncs it, then
// renames (old to backup, new to live, entry by entry), syncs the folder, deletes the
// backups unless kept, and deletes the record. A file is never deleted while it is the
// only copy of its contents: an old file goes only once its replacement is in place.
//
// Layout of the record (integers little-endian):
//   0   8   magic "KVXSWP01"
//   8   1   state (1 building, 2 swapping)
//   9   1   keep backups (0 or 1)
//   10  4   entry count E (at most 64)
//   14  ... E entries: live, backup and new file name, each a 2-byte length and the name
//           without folder (all in the record's folder); an empty backup name is allowed
//           only in state 1
//   end 4   CRC-32 of every byte before it
// A record that fails these checks was torn while being written: in state 1 nothing had
// been renamed yet; a torn rewrite into state 2 had not been synced, so no rename had
// happened either. Either way the live files are untouched and only new files named in an
// intact state-1 record, or the record itself, are removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolvex {

inline constexpr const char* kSwapIntentExtension = ".ksw";
// The intent name of a restore, which swaps the files of several tables at once.
inline constexpr const char* kRestoreIntentName = "$restore";

struct TKOLVEXSwapEntry {
  std::string Live, Backup, Fresh;  // full names, all in the intent's folder
};

class TKOLVEXSwapIntent {
 public:
  // Folder with a trailing "/"; IntentName the table's name (or kRestoreIntentName).
  // ErrorName names the table in errors.
  TKOLVEXSwapIntent(std::string Folder, const std::string& IntentName, std::string ErrorName);
  // Abandons an unfinished intent (see Abandon).
  ~TKOLVEXSwapIntent();
  TKOLVEXSwapIntent(const TKOLVEXSwapIntent&) = delete;
  TKOLVEXSwapIntent& operator=(const TKOLVEXSwapIntent&) = delete;

  // Writes the record in state 1 (an intent another process left is recovered first; one
  // a live process holds raises 11013).
  void Begin(const std::vector<TKOLVEXSwapEntry>& Entries, bool KeepBackups);
  // Adds entries to a begun intent (their new files are about to be made).
  void Add(const std::vector<TKOLVEXSwapEntry>& Entries);
  // Makes the swap (see above). A rename that is refused moves everything back and
  // raises; the intent then stays in state 1, to be abandoned by the caller.
  void Swap();
  // Deletes the new files that are not in place and the record (state 1 only; after a
  // swap has begun nothing is deleted and the record stays for recovery).
  void Abandon() noexcept;
  // A swap has begun and could not be put back: the record stays for recovery.
  bool Swapping() const { return FSwapping; }
  // Closes the record without touching anything (tests: a process that dies here).
  void Detach() noexcept;
  // Tests: called before every rename of Swap; what it raises fails the swap there.
  void (*FBeforeRename)(const std::string& From, const std::string& To) = nullptr;

 private:
  void Write(uint8_t State);

  std::string FFolder, FIntentName, FName, FErrorName;
  std::vector<TKOLVEXSwapEntry> FEntries;
  bool FKeepBackups = false;
  int32_t FHandle = -1;
  bool FSwapping = false;
};

// The record's file name for a table (or kRestoreIntentName).
std::string SwapIntentFileName(const std::string& Folder, const std::string& IntentName);

// Finishes or undoes an intent a dead process left (see above); true when there was one.
// One that a live process holds raises 11013 (the table is in use).
bool RecoverSwapIntent(const std::string& Folder, const std::string& IntentName,
                       const std::string& ErrorName);

// Tests: -1 when Image is not an intact record, else its state.
int32_t CheckSwapIntentImage(const std::vector<uint8_t>& Image);

}  // namespace kolvex

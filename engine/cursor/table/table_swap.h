// Putting a rebuilt table in the place of the old one without ever losing the old one.
//
// A maintenance operation that rewrites a whole table (optimize, alter by copy) builds the
// new table completely, under a name of its own, in the SAME folder as the old table (the
// same database: the in-memory database counts as one folder), and closes it. On disk the
// operation holds a TKOLVEXTableSwap from before the new table is made, whose intent
// record lets the next open of the table finish or undo a run that a crash stopped (see
// below and swap_intent.h). In the in-memory database SwapTableFiles replaces the old
// files by the new ones:
//
//   1. For the data, index and BLOB file in turn: the old file is renamed to its backup
//      name (".dbk", ".ibk", ".bbk"), then the new file is renamed to the old file's name.
//      Only renames inside one folder are used, never a copy and never a rename into
//      another folder (which could cross file systems).
//   2. Any failure on the way (a rename refused, a file missing) moves every file back
//      where it was, the last one moved first, and passes the error on: the old table is
//      then whole under its own name, the new one under its temporary name.
//   3. Once all three are in place, the backups are deleted unless KeepBackups; a backup
//      that cannot be deleted is left behind (the swap itself has succeeded).
//
// A backup left by an earlier swap is replaced; it is deleted beforehand only when the
// live file it backs up is there (so that it is never the only copy of anything).
//
// Neither table may be open in the database (the caller closes them). The swap takes no
// lock: the caller has the table to itself (exclusive use).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/storage/swap_intent.h"
#include "engine/cursor/table/table_folder.h"

namespace kolvex {

// The swap of a table on disk that survives a crash: an intent record (swap_intent.h)
// written before the new table is made names its files as being built; Swap() then marks
// them complete and renames. A process that dies at any point leaves a record that the
// next open of the table finishes (new files complete) or undoes (new files deleted).
// In the in-memory database, which no crash outlives, Swap() is SwapTableFiles.
class TKOLVEXTableSwap {
 public:
  // Writes the intent (state building) for NewTableName's files replacing TableName's.
  TKOLVEXTableSwap(const TKOLVEXTableFolder& Folder, const std::string& TableName,
                   const std::string& NewTableName, bool KeepBackups,
                   const std::string& ErrorTableName);
  // A swap that did not happen deletes its intent (and any new file the caller left).
  ~TKOLVEXTableSwap();
  TKOLVEXTableSwap(const TKOLVEXTableSwap&) = delete;
  TKOLVEXTableSwap& operator=(const TKOLVEXTableSwap&) = delete;

  // Neither table may be open. The new table must have its data and index file.
  void Swap();

 private:
  const TKOLVEXTableFolder& FFolder;
  std::string FTableName, FNewTableName, FErrorTableName;
  bool FKeepBackups;
  std::unique_ptr<TKOLVEXSwapIntent> FIntent;
};

class TKOLVEXCursor;

// A table made in the place of the one of the cursor's name, if there is one (a create
// that overwrites, a copy onto it, a SELECT ... INTO). The new table is built under a name
// of its own beside the old one, under a swap. The old one stays whole until the new one
// is complete and swapped in; it is held open exclusively meanwhile, so that nobody uses
// it and it is refused when in use, as a delete would refuse it (its password is asked
// for as a delete asks for it). A failure, a kill or a power cut before the swap leaves
// the old table as it was (or none, where there was none), and the build goes. The cursor
// (closed) names the build from construction on. Complete closes the cursor, swaps,
// deletes a BLOB file of the old table that the new one lacks, and names the table again;
// LeaveOpen opens it. Destroyed without Complete, the replacement is abandoned.
class TKOLVEXTableReplacement {
 public:
  explicit TKOLVEXTableReplacement(TKOLVEXCursor& Cursor);
  ~TKOLVEXTableReplacement();
  TKOLVEXTableReplacement(const TKOLVEXTableReplacement&) = delete;
  TKOLVEXTableReplacement& operator=(const TKOLVEXTableReplacement&) = delete;

  void Complete(bool LeaveOpen);

 private:
  TKOLVEXCursor& FCursor;
  std::string FTableName, FErrorTableName;
  std::unique_ptr<TKOLVEXTableFolder> FFolder;
  std::unique_ptr<TKOLVEXCursor> FHolder;  // none where no table was there to replace
  std::unique_ptr<TKOLVEXTableSwap> FSwap;
};

// Replaces the files of TableName by those of NewTableName, both in Folder (see above).
// ErrorTableName names the table in errors (TableName when empty).
void SwapTableFiles(const TKOLVEXTableFolder& Folder, const std::string& TableName,
                    const std::string& NewTableName, bool KeepBackups,
                    const std::string& ErrorTableName = "");

// Tests only: called before every rename of a swap with the two file names; what it
// raises fails the swap there. An empty function removes the hook.
void SetTableSwapRenameHook(std::function<void(const std::string& From, const std::string& To)> Hook);

}  // namespace kolvex

// How the program's writes reach the disk: each save whole after a power failure.
//
// The engine writes a change made outside a transaction through a journal of the table,
// but syncs it only when the session asks for every flush to reach the disk; without that
// a power failure during the write may leave the table to be repaired. The program asks
// for it: its session flushes every write and every commit through to the disk, so that a
// power failure leaves each save there whole or not at all. A save that changes several
// rows, or a table this program holds for itself alone (whose writes go to its files
// without a journal), runs in a transaction instead. A table rebuilt aside takes the old
// one's place by renames that the next opening of the folder finishes or undoes.
#pragma once

#include <functional>
#include <string>

namespace kolvex::comp {
class TKOLVEXSession;
class TKOLVEXTable;
}  // namespace kolvex::comp

namespace app {

// Makes every write of Session and every commit reach the disk before it returns.
void WriteThrough(kolvex::comp::TKOLVEXSession& Session);

// For a run that rebuilds the work folder's tables from the year (an aggregation): while
// it lives, the session's writes outside a transaction are not flushed to the disk one by
// one, so that the run is not held up by thousands of flushes for rows that the next run
// makes again. Commits are still flushed (they ask for it). Runs may nest.
class TScratchRun {
 public:
  TScratchRun();
  ~TScratchRun();
  TScratchRun(const TScratchRun&) = delete;
  TScratchRun& operator=(const TScratchRun&) = delete;

 private:
  bool FWasFlushing;
};

// Runs Body in one transaction of DatabaseName (of the data module's session): committed
// with a forced flush when Body returns, rolled back when it throws (the exception goes
// on to the caller).
void RunInTransaction(const std::string& DatabaseName, const std::function<void()>& Body);

// Runs Body, the writes of one save to Table, whole: in a transaction of Table's database
// that holds Table alone, committed with a forced flush, rolled back when Body throws.
// Table is open (and stays so); a transaction already running takes the writes in.
void WriteWhole(kolvex::comp::TKOLVEXTable& Table, const std::function<void()>& Body);

// The year journal, its rebuilt copy (the renumbering's) and its old copy during the swap.
extern const char* const kJournalTable;
extern const char* const kRebuiltJournal;
extern const char* const kJournalAside;

// Puts the table Rebuilt of DatabaseName in the place of Table: Table is renamed to Aside,
// Rebuilt to Table, and Aside deleted. A failure of a rename renames Table back.
void SwapInRebuilt(const std::string& DatabaseName, const std::string& Table, const std::string& Rebuilt,
                   const std::string& Aside);
// Finishes or undoes in Folder a swap that a power failure or a kill interrupted, before
// anything opens Table: while the rebuilt table is not wholly in Table's place the old one
// takes its name back (and the rebuilt one goes); once it is, the old one goes. Nothing is
// done where no swap was under way.
void SettleSwap(const std::string& Folder, const std::string& Table, const std::string& Rebuilt,
                const std::string& Aside);

}  // namespace app

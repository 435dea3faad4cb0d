// The commit journal: what makes a committed transaction reach its table files whole or
// not at all, also across a crash or a power failure.
//
// A commit first collects, instead of writing them, every write its flush would make to
// the data, index and BLOB files of all tables of the transaction (TKOLVEXWriteCapture).
// Then:
//   1. It writes them all into a journal file beside the tables, followed by a commit
//      record, in one write, and syncs the journal once. Until this sync is done no table
//      file has been touched. Of a write over bytes that a file of this process alone
//      (opened exclusively) holds on disk already, only the ranges it changes go into the
//      journal; a commit that changes no byte of such files writes nothing and syncs
//      nothing. Shared files are journaled whole: another process's write outside a
//      transaction may not be on disk yet, and ranges replayed over the older bytes would
//      leave a block that is neither version. (A journal that is not synced, see
//      FSynced, is there for the death of its process alone: it journals only the
//      ranges of shared files too.)
//   2. It writes the same bytes in place and syncs each table file once.
//   3. It retires the journal (see "Standing journals").
// A commit of one table returns after step 2's writes: the table files' syncs and step 3
// are done on a background thread of the process. Until then the journal stays held and
// unmarked, so another process taking one of the table's locks waits for it as for a
// commit under way; this process knows it for its own (no left-over) and reads on, and
// waits for it only before it writes or drops that journal file again, the next commit
// of the table taking the table's other journal file meanwhile (a failed sync leaves the
// journal unretired, to be replayed by the next user, and no later journal of the table
// is retired before that). The commit is durable once its journal is synced, before
// Commit returns; its own writes in place wait for no retirement (see GuardWriteInPlace).
// A commit that appends much (at least FDirectThreshold bytes past the files' old ends)
// spares the journal that data: it first writes the journal's head and the old size of
// every file it extends, then an undo mark, and syncs; then it writes those appended
// bytes straight in place and syncs those files; then come the other records and the
// commit record as in step 1. Nothing committed refers to bytes past an old end, and a
// journal stopped between its undo mark and its commit record is undone by cutting the
// files back to their old sizes.
// A journal found later whose writer is gone is replayed when its commit record is whole
// (every write is idempotent: same bytes at the same place) and discarded when it is not
// (then the table files were never touched by it).
// A write of a shared table outside a transaction goes through a journal the same way, so
// that its process's death between its writes in place leaves no table half written; that
// journal is not synced and is retired at once (see FSynced); its writer keeps the file
// open, let go, for its next such write (see FStandingOwner), and from its second such
// write on writes the journal and its retired magic through a shared mapping of the file's
// start (the file then stays at least 64 KiB long; the bytes past the journal mean nothing).
//
// Name and place. The journal is "<table>.kjn" in the database folder, named after the
// first table of the commit that has writes (folded to lower case, so that every process
// finds it whatever case it spells the table in). Each further table of the commit gets a
// second name for the same file (a hard link), so that whoever is about to use any table
// of the commit finds it under that table's own name. Concurrent restricted transactions
// of different processes never share a journal: they cover different tables (each holds
// the transaction locks of its own tables), and a database-wide transaction excludes every
// other one.
//
// Standing journals. A commit that writes to one table only uses one of that table's two
// journal files, "<table>.kjn" and "<table>.kj2", which stay from commit to commit: a
// name is made durable once (the folder is synced beside the journal's first sync), and
// later commits write over it from its start without creating, deleting or syncing a
// name. Two, so that a commit need not wait for the last one's table syncs: it takes the
// file whose retirement is done, and of two such the one with the older commit; the other
// then holds the commit just before it, if any. Each journal carries a sequence number, one
// more than either file's. A whole journal is replayed only when no retired journal of the
// table has a higher number (that one was retired after its table syncs, which came after
// every older commit's writes in place, see TRetirer); the whole ones go in sequence order,
// which leaves the files as the newest left them: replaying an older journal writes bytes
// that a newer one either writes again or left as they were, as long as every newer byte
// is in a journal. Bytes written straight in place (see above) are not, and an older
// truncation replayed after them would cut them away: so a commit that writes straight in
// place first waits for its table's last journals to be retired and makes that durable,
// and the recovery checks it, taking such a journal (whole or to undo) for a retired one
// numbered just below it: no older journal of the table is replayed beside it. A second
// file is made only when the first is still being retired; a commit into it touches the
// first file's times, so that a watch of the first (TKOLVEXJournalWatch) looks again. A commit clears the file's retired
// mark (a permission bit, see OSSetFileMark) before it writes anything, and retires the
// journal by overwriting its magic with "KVXJRN00" and setting the mark again; neither
// is synced (a journal whose retirement a power failure undoes is replayed, which writes
// the same bytes once more; the next commit's journal sync makes the old one's end
// durable before that commit writes in place; a write in place outside any commit makes
// it durable first, when it is not yet, see TUndurableRetirements). The mark is set only
// after a whole commit, so a marked file's name is on disk. A journal of several tables
// is a file of its own, unmarked, which is deleted when retired (a standing journal of
// one of its tables, being retired, makes room for its name, and a second one of it goes,
// durably with the new name); so is a standing one that cannot be marked.
//
// Chains. A commit of one table whose last journal waits, held and unretired, for table
// syncs that have not begun yet writes its journal right after that one in the same file
// (and syncs it), numbered one above it, and writes in place; the one sync of the table
// files then done for the whole chain retires it all at once. The chain's head takes the
// number of its last journal as it is retired. A recovery replays, after a whole journal
// at a file's start, every whole journal that follows it there with the same name and the
// next number, in order, and stops at the first that is not (a torn one, or bytes of an
// older journal: their numbers are lower). A commit that writes straight in place is
// never chained. The head's number and its retired magic go in one write of the head's
// fixed part; a power failure may still leave the number without the magic, a head whose
// commit CRC no longer holds: the recovery knows it by the whole chain after it that ends
// at that number, and takes the file for retired (its chain is in place), so that an older
// journal of the table in the other file is never replayed over it.
//
// Finding a left-over journal. The committer holds the write lock of every table of the
// commit (restricted) or the database transaction write lock (database-wide) from before
// the journal is created until it is retired, and it keeps the journal open exclusively.
// Every reader and writer checks its table's journal name right after taking its table
// lock: a file without the retired mark belongs to a process that died. Opening a table
// reads the head of whatever file is there (a power failure may have lost the mark; a
// retired head is then marked again). It is opened exclusively (so that two survivors never replay it together; one
// that finds it in use waits for the other), checked, replayed or discarded, and retired:
// its names go before it is let go, and one who opened it meanwhile and holds it only then
// finds it nameless and leaves it (replayed again after a writer that waited for the
// first replay wrote the table, it would put older bytes over that writer's).
// A journal name is stale when the first name of the journal no longer names the same
// file: retiring deletes the first name first, and only after every write is on disk, so
// a stale name is simply deleted.
//
// Layout of a journal file (integers little-endian):
//
//   offset  size  field
//   0       8     magic "KVXJRN03" ("KVXJRN02": an older journal without the sequence
//                 field; "KVXJRN01": one without the length field either, whose file ends
//                 where it ends; "KVXJRT03": retired, the rest still as written;
//                 "KVXJRN00": retired, of an older layout)
//   8       8     nonce: random, tells journals apart
//   16      4     count of journal names N (the first is the primary name)
//   20      4     count of target files F
//   24      8     length of the journal in bytes; the file may go on past it with the
//                 journals chained after it, or with bytes of older journals, which
//                 mean nothing
//   32      8     sequence number (of a standing journal; 0 for a journal of several
//                 tables, which never stands beside another one of its tables)
//   40      ...   N names, then F names: each a 2-byte length and that many bytes, the
//                 name without folder (files are in the journal's folder)
//   ...           records, one after another:
//                   1  kind: 1 = write, 2 = truncate (set the file's end),
//                      3 = old size (before the commit extended the file),
//                      4 = undo mark (after the old sizes, which come first),
//                      5 = heads (the heads of blocks a commit changed at most there)
//                   2  target file index (0 .. F-1; 0 for the undo mark)
//                   8  file offset of the write or of the heads' block 0, the new file
//                      size, the old file size, or for the undo mark the number of
//                      records before it
//                   4  length L of the data (0 for all but a write)
//                   4  CRC-32 of the data; for the undo mark the CRC-32 of the head and
//                      of every record before it
//                   L  the data (of a write: all its bytes, or a range of them that
//                      changes the file; replaying only those is enough, as every byte
//                      outside them is the same in the file before and after the commit.
//                      Of heads: 4 bytes block size S, 2 bytes head width W (1 .. S), then
//                      groups of 4 bytes first block B, 4 bytes count C (1 on) and C heads
//                      of W bytes, head k of the group going to offset + (B + k) x S. A
//                      block whose head changed means nothing past it (a released record
//                      slot), so its other bytes need no replay, whatever the disk holds)
//   end-24  8     commit magic "KVXCMT01" (end: the journal's length)
//   end-16  8     nonce again
//   end-8   4     record count
//   end-4   4     CRC-32 of every byte of the file before the commit record, except the
//                 data of the records (each record's CRC covers its data)
//
// A journal without a whole commit record whose old sizes and undo mark are whole has
// possibly extended its files: they are cut back to those sizes, and it is removed.
// A journal is whole when its length fits in its file and holds the header and the
// commit record, the commit record sits at its end with the header's nonce and its CRC matches, and every
// record's data matches its CRC. A torn or truncated journal fails these checks.
#pragma once

#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/os/files_engine_file.h"

namespace kolvex {

inline constexpr const char* kJournalExtension = ".kjn";
inline constexpr const char* kJournalSecondExtension = ".kj2";

class TKOLVEXCommitJournal final : public TKOLVEXWriteCapture {
 public:
  // Directory with a trailing "/".
  explicit TKOLVEXCommitJournal(std::string Directory);
  ~TKOLVEXCommitJournal() override;

  // The table whose files the next captured writes belong to (commit order).
  void BeginTable(const std::string& TableName);
  // Starts and stops capturing a file's writes.
  void Attach(TKOLVEXEngineFile& File);
  void Detach(TKOLVEXEngineFile& File);

  void CaptureWrite(TKOLVEXEngineFile& File, int64_t Position, const void* Buffer,
                    int32_t Count) override;
  // Keeps Owner instead of a copy of the bytes; journals the heads that changed as one
  // heads record and the blocks changed whole as writes.
  void CaptureHeadsWrite(TKOLVEXEngineFile& File, int64_t Position, const uint8_t* Buffer, int32_t Count,
                         const TKOLVEXWriteHeads& Heads, std::shared_ptr<const void> Owner) override;

  bool Empty() const { return FRecordCount == 0; }

  // Steps 1 to 3 above. A failure before the journal is on disk raises with the table
  // files untouched and Durable() false; a failure after it raises with Durable() true
  // (the commit stands and is completed by whoever next uses one of its tables).
  void Commit(const std::string& ErrorTableName);
  bool Durable() const { return FDurable; }

  // Writes past the files' old ends go straight in place instead of into the journal
  // when they add up to at least this many bytes (tests lower it).
  int64_t FDirectThreshold;
  // False for a write outside a transaction (see TKOLVEXTableManager::FlushBuffers): it is
  // whole against the death of its process, whose journal the next user of the table
  // replays, but no durability is promised for it against a power failure. Nothing is
  // synced then, nothing goes straight in place or into a chain, and the journal is
  // retired at once, before the writer lets the table go.
  bool FSynced = true;
  // A writer outside a transaction (FSynced false) that writes again and again: its key
  // (NewStandingOwner, 0 for none), and whether it knows that no other process took the
  // table's write lock or the database's since its last such write (the shared change
  // counters stayed). Then the table's journal files are as that write left them, which
  // this process remembers: their heads are not read again to choose the file and number.
  uint64_t FStandingOwner = 0;
  bool FOthersUnchanged = false;
  static uint64_t NewStandingOwner();

 private:
  struct FileEntry {
    std::string Name;           // without folder
    TKOLVEXEngineFile* File;    // the open table file the writes go to
  };
  struct Record {
    uint8_t Kind;
    uint16_t FileIndex;
    int64_t Offset;
    uint32_t Length;
    const uint8_t* Data;  // Length bytes in FDataBlocks or an owner's (null for a truncation)
    int32_t Heads = -1;   // a write of blocks: its entry in FHeads
  };
  // What a write of blocks journals (see CaptureHeadsWrite): the heads record's data (none
  // when no head changed) and the byte ranges of the write that go in whole.
  struct THeadsEntry {
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
    std::vector<std::pair<uint32_t, uint32_t>> Whole;
  };
  std::vector<THeadsEntry> FHeads;
  std::vector<std::shared_ptr<const void>> FOwners;

  // A part of a captured record that goes into the journal: bytes [Start, Start + Length)
  // of a write, or a whole truncation.
  struct TPiece {
    size_t Record;
    uint32_t Start;
    uint32_t Length;
    bool Heads = false;  // the record's heads record (Start 0, Length its data's)
  };

  // The working lists of a commit, kept by its thread from commit to commit (see Commit).
  struct TScratch;
  // The journal's own lists, handed on emptied from one journal to the next of its thread
  // (see the constructor).
  struct TSpareLists;

  uint16_t FileIndexOf(TKOLVEXEngineFile& File);
  // The pieces of the records that are not written in place first (FDirect), in record
  // order. A write into bytes the file already holds, which no earlier record of this commit
  // touched, is compared with them: only its changed ranges are journaled, none when it
  // changes nothing. The file's bytes must be on disk for that (a replay writes just those
  // ranges over whatever the file then holds): a shared file, or one with writes of this
  // process not synced yet, is journaled whole. False when no piece changes anything.
  // The files' old sizes come from Scratch.OldSize, the pieces go to Scratch.Pieces.
  bool JournalPieces(TScratch& Scratch);
  // The journal's head for a journal of Length bytes, put at the end of Out, and its size.
  void Head(uint64_t Length, std::vector<uint8_t>& Out) const;
  size_t HeadSize() const;
  // Writes in place the records that go straight in place (Direct) or the journaled ones.
  void WriteRecords(bool Direct, TScratch& Scratch);
  // True when every name of the journal is gone.
  bool Retire();

  std::string FDirectory;
  std::vector<std::string> FJournalNames;  // folded table names with writes, commit order
  std::string FCurrentTable;
  bool FCurrentHasWrites = false;
  uint64_t FNonce = 0;
  uint64_t FSequence = 0;
  std::vector<FileEntry> FFiles;
  std::map<TKOLVEXEngineFile*, uint16_t> FFileIndex;
  // A copy of the bytes of a captured write, which stays where it is until the journal goes.
  const uint8_t* Keep(const uint8_t* Bytes, uint32_t Count);
  // Room for Count bytes there, for the caller to fill.
  uint8_t* Room(uint32_t Count);
  struct TDataBlock {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Size;
  };
  std::vector<TDataBlock> FDataBlocks;
  size_t FDataBlockSize = 0;  // of the last block
  size_t FDataBlockUsed = 0;  // bytes of the last block taken
  std::vector<Record> FRecordList;
  uint32_t FRecordCount = 0;
  bool FDurable = false;
  std::vector<TKOLVEXEngineFile*> FAttached;
  std::vector<bool> FDirect;  // per record: written in place before the commit record
  bool IsDirect(size_t Record) const { return !FDirect.empty() && FDirect[Record]; }
};

// The journal file name of a table in a folder (trailing "/").
std::string JournalFileName(const std::string& Directory, const std::string& TableName);
// The table's second standing journal, beside the one JournalFileName names.
std::string SecondJournalFileName(const std::string& JournalPath);

// Waits until every table sync and journal retirement this process left to its background
// thread is done (tests; the process does so by itself when it ends).
void WaitForJournalRetirements();
// The same for the journals of one database folder (with its trailing "/") and of the
// folders below it (tables opened by a path into a subfolder): a database
// that closes leaves no commit of its tables for the next user to replay, even when the
// process then ends without its exit handlers (killed, or a child that calls _exit).
void WaitForJournalRetirementsIn(const std::string& Directory);
// Tests: while held, the background thread begins no table sync, so that the commits of a
// table meanwhile chain in one journal file; one that waits for a retirement (a commit
// that writes straight in place, a write outside a commit) has it done all the same.
// Without Chain no commit chains after a held one: the next commit of the table takes its
// second journal file, as one does that comes while the retirement is under way.
void HoldJournalRetirements(bool Hold, bool Chain = true);
// Tests: while held, the background thread stops after each retirement, once its journal
// is let go, until a thread of the process waits for a retirement (or the hold ends);
// Reached, when given, is called on that thread each time it stops.
void HoldJournalsAfterRetirement(bool Hold, void (*Reached)() = nullptr);

// The quick look taken with every table lock: false when the journal file is missing or
// marked retired, true when it may hold a commit to replay (RecoverLeftoverJournal tells).
bool JournalMayBeLeftOver(const std::string& JournalPath);

// The same look for one table manager, taken with every one of its table locks (both journal
// files of the table). A look that finds the journal retired and the second file missing or
// retired, the very file an earlier look of the same table found so, keeps a descriptor of
// it (plain, without any lock, and outside the process's file registry, so that it stands
// in nobody's way); the next look asks the descriptor instead of walking the path. (The
// first look only notes the file: a table opened for one read, as most are, never opens its
// journal, which would cost more than the look it spares.) The answer is the same: a commit clears
// the mark of that very file, and a file put in its place (a journal of several tables, or
// a new one after a delete) can only take the name once the watched file has lost it, its
// only name; every such change shows in the file's status time, and then the path is
// looked at again. A commit into the second file changes the first one's status time.
class TKOLVEXJournalWatch {
 public:
  TKOLVEXJournalWatch() = default;
  ~TKOLVEXJournalWatch() { Forget(); }
  TKOLVEXJournalWatch(const TKOLVEXJournalWatch&) = delete;
  TKOLVEXJournalWatch& operator=(const TKOLVEXJournalWatch&) = delete;

  bool MayBeLeftOver(const std::string& JournalPath);
  // Drops the descriptor and the file noted (the table closes, or its journal's name may
  // differ).
  void Forget();
  bool Watching() const { return FHandle >= 0; }

 private:
  void CloseHandle();
  // The retired file the last look found, not watched yet.
  bool FNoted = false;
  uint64_t FNotedDevice = 0;
  uint64_t FNotedInode = 0;
  int FHandle = -1;
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
  struct timespec FChanged {};
  bool FSecondClear = false;  // the second file was missing or retired at the last look
};

// Before a table's files are replaced (a swap): the table's standing journals, retired,
// go, so that a power failure cannot bring its last commit back over the new files (a
// retirement is not synced). TableFile is any file of the table (full name). True when a
// name was deleted: the caller syncs the folder before the files change.
bool DropRetiredJournal(const std::string& TableFile);

// Forgets what this process knows of a table's standing journal files (JournalFileName's)
// from its writes outside a transaction, and closes the files it kept open for the next
// one (see TKOLVEXCommitJournal::FStandingOwner): its table closes.
void ForgetStandingJournals(const std::string& JournalPath);

// Looks for a journal left over for the table and replays or discards it (see above).
// Answers true when it replayed one (the caller then drops what it has cached of its
// tables). Waits while another process is at it; raises when that takes longer than
// WaitMilliseconds or when the replay fails (the journal then stays for a later try).
bool RecoverLeftoverJournal(const std::string& Directory, const std::string& TableName,
                            uint32_t WaitMilliseconds = 10000);

// The same for a caller that holds no lock of the table, so that a commit may be under way:
// a journal someone holds is that commit and is left alone without waiting, and one that is
// not whole may be a commit's journal just being made, so it stays for a look under the
// table's lock. Only a whole journal that nobody holds (its writer died) is replayed.
bool RecoverLeftoverJournalIfFree(const std::string& Directory, const std::string& TableName);

// The ranges [first, second) where Old and New (Count bytes each) differ, in order. Two
// ranges closer than MergeGap equal bytes are one: a journal record's head costs more.
void ChangedRanges(const uint8_t* Old, const uint8_t* New, size_t Count, size_t MergeGap,
                   std::vector<std::pair<size_t, size_t>>& Ranges);

// Tests: the outcome of reading a journal file's bytes: -1 not a whole journal, else the
// number of records. Bytes from outside: bounded, never read past the end.
int32_t CheckJournalImage(const std::vector<uint8_t>& Image);

}  // namespace kolvex

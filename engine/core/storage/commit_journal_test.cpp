// The commit journal on plain files: a commit stopped before each of its file operations
// leaves the file either untouched or, after recovery, whole; a damaged journal is never
// replayed; a stale second name is removed without replaying; a full disk fails the
// commit with the file untouched. Also the injection point's own counting.
#include "engine/core/storage/commit_journal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_files_injection.h"
#include "engine/core/storage/swap_intent.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/file_text.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_support::RunInChild;
using testing_support::TempDir;

using testing_support::ReadAll;

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class CommitJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(dir.file("a.dat"), std::string(600, 'a'));
    WriteAll(dir.file("b.dat"), std::string(300, 'b'));
  }
  // One commit over both files: two writes into a.dat (one past its end), a truncation of
  // b.dat and a write into it.
  void CommitBoth() {
    TKOLVEXEngineFile a, b;
    OpenIn(a, "a.dat");
    OpenIn(b, "b.dat");
    TKOLVEXCommitJournal journal(dir.str());
    journal.FDirectThreshold = directThreshold;
    journal.BeginTable("TableA");
    journal.Attach(a);
    a.Seek(10, 0);
    a.Write("NEWNEW", 6);
    a.Seek(600, 0);
    a.Write("TAIL", 4);
    journal.Detach(a);
    journal.BeginTable("TableB");
    journal.Attach(b);
    b.Seek(100, 0);
    b.Write(nullptr, 0);
    b.Seek(0, 0);
    b.Write("XY", 2);
    b.Flush();  // ignored while capturing
    journal.Detach(b);
    // Nothing has reached the files yet.
    EXPECT_EQ(ReadAll(dir.file("a.dat")), std::string(600, 'a'));
    journal.Commit("TableA");
    a.CloseFile();
    b.CloseFile();
  }
  // A file of the test folder, open.
  void OpenIn(TKOLVEXEngineFile& File, const char* Name) {
    File.FFileName = dir.file(Name);
    File.OpenFile();
  }
  std::string NewA() const { return std::string(10, 'a') + "NEWNEW" + std::string(584, 'a') + "TAIL"; }
  std::string NewB() const { return "XY" + std::string(98, 'b'); }
  std::string OldA() const { return std::string(600, 'a'); }
  std::string OldB() const { return std::string(300, 'b'); }
  bool JournalLeft() const {
    return std::filesystem::exists(dir.file("tablea.kjn")) || std::filesystem::exists(dir.file("tableb.kjn"));
  }

  TempDir dir;
  int64_t directThreshold = int64_t(1) << 20;
};

TEST_F(CommitJournalTest, CommitWritesInPlaceAndRetiresTheJournal) {
  CommitBoth();
  EXPECT_EQ(ReadAll(dir.file("a.dat")), NewA());
  EXPECT_EQ(ReadAll(dir.file("b.dat")), NewB());
  EXPECT_FALSE(JournalLeft());
  EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA"));
}

// Killed before each file operation of the commit in turn: the files are old and no
// journal is replayed, or the recovery makes them new, with nothing in between.
TEST_F(CommitJournalTest, KilledBeforeEachOperationRecoversOldOrNew) {
  // Count the operations of one whole commit first (the journal's write, names and syncs,
  // the writes in place, the clean-up), then kill a commit before each of them and once
  // after the last: however many a commit needs, every one is covered.
  const int operations = RunInChild([&] {
    OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
    CommitBoth();
    return int(OSFileOperationsCounted());
  });
  ASSERT_GT(operations, 0);
  int sawOld = 0, sawNew = 0;
  for (uint32_t k = 1; k <= uint32_t(operations) + 1; ++k) {
    SetUp();
    for (const char* j : {"tablea.kjn", "tableb.kjn"}) std::filesystem::remove(dir.file(j));
    const int code = RunInChild([&] {
      OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      CommitBoth();
      return 0;
    });
    ASSERT_TRUE(code == 77 || code == 0) << k;
    // A survivor may come through either table's name.
    const bool replayed = RecoverLeftoverJournal(dir.str(), k % 2 ? "TableA" : "TableB") |
                          RecoverLeftoverJournal(dir.str(), k % 2 ? "TableB" : "TableA");
    const std::string a = ReadAll(dir.file("a.dat")), b = ReadAll(dir.file("b.dat"));
    if (a == OldA()) {
      EXPECT_EQ(b, OldB()) << k;
      EXPECT_FALSE(replayed) << k;
      ++sawOld;
    } else {
      EXPECT_EQ(a, NewA()) << k;
      EXPECT_EQ(b, NewB()) << k;
      ++sawNew;
    }
    EXPECT_FALSE(JournalLeft()) << k;
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// A commit of more bytes than the journal keeps in one piece of memory (writes that end
// one piece and start the next, one larger than a piece), journaled or written straight in
// place: killed before each operation, its file is old, or new to the byte.
TEST_F(CommitJournalTest, ALargeCommitIsWrittenAndReplayedToTheByte) {
  auto pattern = [](size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + size_t(seed) * 31 + i / 4093) % 251);
    return s;
  };
  const std::string old(1000, 'c');
  const std::string first = pattern(900000, 1), second = pattern(1500000, 2);
  std::string expected = old.substr(0, 100) + first + second;
  expected.replace(50, 4, "HEAD");
  {
    // An earlier large commit of this process leaves its capture memory, full of its own
    // bytes, for the commits below to take again.
    const std::string earlier = pattern(2500000, 9);
    WriteAll(dir.file("w.dat"), std::string());
    TKOLVEXEngineFile w;
    OpenIn(w, "w.dat");
    TKOLVEXCommitJournal journal(dir.str());
    journal.FDirectThreshold = int64_t(1) << 40;
    journal.BeginTable("TableW");
    journal.Attach(w);
    w.Seek(0, 0);
    w.Write(earlier.data(), int32_t(earlier.size()));
    journal.Detach(w);
    journal.Commit("TableW");
    WaitForJournalRetirements();
    w.CloseFile();
    ASSERT_TRUE(ReadAll(dir.file("w.dat")) == earlier);
  }
  for (const int64_t threshold : {int64_t(1) << 40, int64_t(1)}) {
    auto commit = [&] {
      TKOLVEXEngineFile c;
      OpenIn(c, "c.dat");
      TKOLVEXCommitJournal journal(dir.str());
      journal.FDirectThreshold = threshold;
      journal.BeginTable("TableC");
      journal.Attach(c);
      c.Seek(100, 0);
      c.Write(first.data(), int32_t(first.size()));
      c.Write(second.data(), int32_t(second.size()));
      c.Seek(50, 0);
      c.Write("HEAD", 4);
      journal.Detach(c);
      journal.Commit("TableC");
      WaitForJournalRetirements();
      c.CloseFile();
    };
    int sawOld = 0, sawNew = 0, replays = 0;
    for (uint32_t k = 1;; ++k) {
      WriteAll(dir.file("c.dat"), old);
      for (const char* j : {"tablec.kjn", "tablec.kj2"}) std::filesystem::remove(dir.file(j));
      const int code = RunInChild([&] {
        OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
        commit();
        return 0;
      });
      ASSERT_TRUE(code == 77 || code == 0) << threshold << " " << k;
      const bool replayed = RecoverLeftoverJournal(dir.str(), "TableC");
      const std::string now = ReadAll(dir.file("c.dat"));
      if (now == old) {
        ++sawOld;
      } else {
        ASSERT_EQ(now.size(), expected.size()) << threshold << " " << k;
        EXPECT_TRUE(now == expected) << threshold << " " << k;
        ++sawNew;
        replays += replayed ? 1 : 0;
      }
      if (code == 0) break;
      ASSERT_LT(k, 40u);
    }
    EXPECT_GT(sawOld, 0) << threshold;
    EXPECT_GT(replays, 0) << threshold;
  }
}

// A power failure keeps a new file's name only when its folder was synced: before the
// first byte is written in place the journal's names must be durable, else the torn
// writes could outlive the journal that repairs them.
TEST_F(CommitJournalTest, TheJournalsNamesAreDurableBeforeAnyWriteInPlace) {
  struct Log {
    std::string folder;
    std::vector<TOSFileEvent> events;
  };
  auto observe = [](void* ClientData, const TOSFileEvent& Event) {
    static_cast<Log*>(ClientData)->events.push_back(Event);
    return true;
  };
  for (const int64_t threshold : {int64_t(1) << 20, int64_t(1)}) {
    SetUp();
    directThreshold = threshold;
    Log log;
    log.folder = std::filesystem::path(dir.str()).lexically_normal().string();
    while (log.folder.size() > 1 && log.folder.back() == '/') log.folder.pop_back();
    OSSetFileObserver(observe, &log);
    CommitBoth();
    OSDisarmFileFaults();
    auto folderSynced = false, journalMade = false;
    bool checked = false;
    for (const TOSFileEvent& e : log.events) {
      std::string path = std::filesystem::path(e.Path).lexically_normal().string();
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (e.Operation == TOSFileOperation::Create && path.ends_with(".kjn")) journalMade = true;
      if (e.Operation == TOSFileOperation::Sync && path == log.folder && journalMade) folderSynced = true;
      if (e.Operation == TOSFileOperation::Write && (path.ends_with("a.dat") || path.ends_with("b.dat"))) {
        EXPECT_TRUE(journalMade) << threshold;
        EXPECT_TRUE(folderSynced) << threshold;
        checked = true;
        break;
      }
    }
    EXPECT_TRUE(checked) << threshold;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), NewA());
  }
}

TEST_F(CommitJournalTest, FullDiskWhileWritingTheJournalLeavesTheFilesUntouched) {
  // The journal's write, its second name, its sync and the folder's.
  for (uint32_t k = 1; k <= 4; ++k) {
    SetUp();
    OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Fail);
    EXPECT_ANY_THROW(CommitBoth()) << k;
    OSDisarmFileFaults();
    EXPECT_EQ(ReadAll(dir.file("a.dat")), OldA()) << k;
    EXPECT_EQ(ReadAll(dir.file("b.dat")), OldB()) << k;
    EXPECT_FALSE(JournalLeft()) << k;
  }
}

// With the write past a.dat's end going straight in place: a commit killed before any of
// its operations is old or new after recovery, also when a.dat was already extended.
TEST_F(CommitJournalTest, DirectAppendKilledBeforeEachOperationRecoversOldOrNew) {
  directThreshold = 1;
  const int operations = RunInChild([&] {
    OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
    CommitBoth();
    return int(OSFileOperationsCounted());
  });
  ASSERT_GT(operations, 13);
  int sawOld = 0, sawNew = 0, sawCutBack = 0;
  for (uint32_t k = 1; k <= uint32_t(operations) + 1; ++k) {
    SetUp();
    for (const char* j : {"tablea.kjn", "tableb.kjn"}) std::filesystem::remove(dir.file(j));
    const int code = RunInChild([&] {
      OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      CommitBoth();
      return 0;
    });
    ASSERT_TRUE(code == 77 || code == 0) << k;
    const bool extended = ReadAll(dir.file("a.dat")).size() > OldA().size();
    RecoverLeftoverJournal(dir.str(), k % 2 ? "TableA" : "TableB");
    RecoverLeftoverJournal(dir.str(), k % 2 ? "TableB" : "TableA");
    const std::string a = ReadAll(dir.file("a.dat")), b = ReadAll(dir.file("b.dat"));
    if (a == OldA()) {
      EXPECT_EQ(b, OldB()) << k;
      ++sawOld;
      sawCutBack += extended;
    } else {
      EXPECT_EQ(a, NewA()) << k;
      EXPECT_EQ(b, NewB()) << k;
      ++sawNew;
    }
    EXPECT_FALSE(JournalLeft()) << k;
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
  EXPECT_GT(sawCutBack, 0);
}

// A full disk at any operation of such a commit: either it failed and the files are as
// they were (a.dat cut back), or it stood and the recovery completes it.
TEST_F(CommitJournalTest, DirectAppendFailingAtEachOperationLeavesOldOrNew) {
  directThreshold = 1;
  int sawFailed = 0, sawStood = 0;
  for (uint32_t k = 1; k <= 16; ++k) {
    SetUp();
    OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Fail);
    bool failed = false;
    try {
      CommitBoth();
    } catch (...) {
      failed = true;
    }
    OSDisarmFileFaults();
    RecoverLeftoverJournal(dir.str(), "TableA");
    RecoverLeftoverJournal(dir.str(), "TableB");
    const std::string a = ReadAll(dir.file("a.dat")), b = ReadAll(dir.file("b.dat"));
    if (a == OldA()) {
      EXPECT_TRUE(failed) << k;
      EXPECT_EQ(b, OldB()) << k;
      // A commit that stood at an earlier operation stands at every later one: the
      // failures are exactly the operations before the commit record is on disk.
      EXPECT_EQ(sawStood, 0) << k << ": failed after a commit that had stood at an earlier point";
      ++sawFailed;
    } else {
      EXPECT_EQ(a, NewA()) << k;
      EXPECT_EQ(b, NewB()) << k;
      ++sawStood;
    }
    EXPECT_FALSE(JournalLeft()) << k;
  }
  EXPECT_GT(sawFailed, 0);
  EXPECT_GT(sawStood, 0);
}

// The journal of a commit killed after its sync, as bytes, damaged in every way a crash
// or a hostile file can: it is never replayed, and a whole copy always is.
TEST_F(CommitJournalTest, DamagedJournalIsNeverReplayed) {
  ASSERT_EQ(RunInChild([&] {
              // Stopped once the journal is synced (after its write, a link, a sync).
              OSArmFileFault(4, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
              CommitBoth();
              return 0;
            }),
            77);
  const std::string image = ReadAll(dir.file("tablea.kjn"));
  ASSERT_FALSE(image.empty());
  const std::vector<uint8_t> whole(image.begin(), image.end());
  EXPECT_EQ(CheckJournalImage(whole), 4);
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_EQ(CheckJournalImage(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut))), -1) << cut;
  for (size_t at = 0; at < whole.size(); ++at) {
    std::vector<uint8_t> flipped = whole;
    flipped[at] ^= 0x20;
    EXPECT_EQ(CheckJournalImage(flipped), -1) << at;
  }
  // A torn journal on disk: discarded, the files untouched.
  std::filesystem::remove(dir.file("tableb.kjn"));
  WriteAll(dir.file("tablea.kjn"), image.substr(0, image.size() - 3));
  EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), OldA());
  EXPECT_FALSE(JournalLeft());
}

// A second name whose primary is gone is the rest of a journal already written in place:
// replaying it could undo a later commit, so it is only removed.
TEST_F(CommitJournalTest, StaleSecondNameIsRemovedWithoutReplay) {
  ASSERT_EQ(RunInChild([&] {
              OSArmFileFault(4, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
              CommitBoth();
              return 0;
            }),
            77);
  std::filesystem::remove(dir.file("tablea.kjn"));
  WriteAll(dir.file("a.dat"), "later commit");
  EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableB"));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), "later commit");
  EXPECT_EQ(ReadAll(dir.file("b.dat")), OldB());
  EXPECT_FALSE(JournalLeft());
}

// A journal still held by a live writer is waited for, and not touched when it stays.
TEST_F(CommitJournalTest, JournalOfALiveWriterIsNotReplayed) {
  const OSHandle held = OSCreateFile(dir.file("tablea.kjn"), false, false);
  ASSERT_GE(held, 0);
  EXPECT_ANY_THROW(RecoverLeftoverJournal(dir.str(), "TableA", 50));
  EXPECT_TRUE(std::filesystem::exists(dir.file("tablea.kjn")));
  OSCloseFile(held);
}

// Someone opening the table without its lock may hold the journal's name for a moment just
// as a commit makes it: the commit waits for that look to end instead of failing "in use".
TEST_F(CommitJournalTest, CommitWaitsForAShortLookAtItsJournalName) {
  const OSHandle look = OSCreateFile(dir.file("tablea.kjn"), false, false);
  ASSERT_GE(look, 0);
  std::future<void> commit = std::async(std::launch::async, [this] { CommitBoth(); });
  // While the name is held the commit can only keep trying.
  EXPECT_EQ(commit.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  OSCloseFile(look);
  EXPECT_NO_THROW(commit.get());
  EXPECT_EQ(ReadAll(dir.file("a.dat")), NewA());
  EXPECT_EQ(ReadAll(dir.file("b.dat")), NewB());
  EXPECT_FALSE(JournalLeft());
}

// Without the table's lock a journal is only replayed when it is whole and nobody holds it:
// a held one is a commit under way (no wait, no error) and one not yet whole may be a
// commit's journal just made, whose name must stay. Under the lock both are dealt with.
TEST_F(CommitJournalTest, AnOpenWithoutTheLockLeavesJournalsInTheMaking) {
  const OSHandle held = OSCreateFile(dir.file("tablea.kjn"), false, false);
  ASSERT_GE(held, 0);
  EXPECT_FALSE(RecoverLeftoverJournalIfFree(dir.str(), "TableA"));
  OSCloseFile(held);
  EXPECT_FALSE(RecoverLeftoverJournalIfFree(dir.str(), "TableA"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("tablea.kjn")));
  EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_FALSE(JournalLeft());

  // A whole journal of a writer that died is replayed all the same.
  ASSERT_EQ(RunInChild([&] {
              OSArmFileFault(7, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
              CommitBoth();
              return 0;
            }),
            77);
  EXPECT_TRUE(RecoverLeftoverJournalIfFree(dir.str(), "TableA"));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), NewA());
  EXPECT_EQ(ReadAll(dir.file("b.dat")), NewB());
  EXPECT_FALSE(JournalLeft());
}

// --- a table's standing journal --------------------------------------------------------------

// One commit of TableA alone: Text written over a.dat from byte 10.
// Commits Text at Offset of a.dat; the table file's sync and the journal's retirement may
// still be under way when it returns.
void CommitAAt(const std::string& Dir, int64_t Offset, const std::string& Text, const std::string& Table = "TableA") {
  TKOLVEXEngineFile a;
  a.FFileName = Dir + "a.dat";
  a.OpenFile();
  TKOLVEXCommitJournal journal(Dir);
  journal.BeginTable(Table);
  journal.Attach(a);
  a.Seek(Offset, 0);
  a.Write(Text.data(), int32_t(Text.size()));
  journal.Detach(a);
  journal.Commit(Table);
  a.CloseFile();
}

void CommitA(const std::string& Dir, const std::string& Text, const std::string& Table = "TableA") {
  CommitAAt(Dir, 10, Text, Table);
  WaitForJournalRetirements();
}

std::string WithText(const std::string& Text) { return std::string(10, 'a') + Text + std::string(590 - Text.size(), 'a'); }

std::string Normal(const std::string& Path) {
  std::string p = std::filesystem::path(Path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A database folder's wait covers the journals of tables it opened by a path into a
// subfolder: closing it leaves none of their commits to the next process.
TEST_F(CommitJournalTest, AFoldersWaitCoversTheJournalsOfItsSubfolders) {
  const std::string sub = dir.str() + "sub/";
  std::filesystem::create_directories(sub);
  WriteAll(sub + "a.dat", OldA());
  HoldJournalRetirements(true);
  CommitAAt(sub, 10, "XY");
  const std::string journal = JournalFileName(sub, "TableA");
  WaitForJournalRetirementsIn(dir.str());
  // The table file holds the commit and the journal is marked retired before the wait ends.
  EXPECT_EQ(ReadAll(sub + "a.dat"), WithText("XY"));
  EXPECT_EQ(OSFileMark(journal), 1);
  HoldJournalRetirements(false);
  WaitForJournalRetirements();
  EXPECT_EQ(ReadAll(sub + "a.dat"), WithText("XY"));
}

// Commits of one table reuse its journal file: only the first makes and syncs a name; each
// leaves the file retired (head and mark), and the journal is synced before every write in
// place. A journal of a longer commit left behind never disturbs a shorter one.
TEST_F(CommitJournalTest, OneTablesJournalStaysBetweenCommitsAndItsNameIsSyncedOnce) {
  struct Log {
    std::vector<TOSFileEvent> events;
  };
  auto observe = [](void* ClientData, const TOSFileEvent& Event) {
    static_cast<Log*>(ClientData)->events.push_back(Event);
    return true;
  };
  const std::string journal = dir.file("tablea.kjn");
  const std::string texts[] = {std::string(300, 'L'), "short", "mid-length text"};
  std::string expected = OldA();
  for (int round = 0; round < 3; ++round) {
    expected.replace(10, texts[round].size(), texts[round]);
    Log log;
    OSSetFileObserver(observe, &log);
    CommitA(dir.str(), texts[round]);
    OSDisarmFileFaults();
    int folderSyncs = 0, creates = 0, unlinks = 0;
    bool journalSynced = false, wroteInPlace = false;
    for (const TOSFileEvent& e : log.events) {
      const std::string path = Normal(e.Path);
      if (e.Operation == TOSFileOperation::Sync && path == Normal(dir.str())) ++folderSyncs;
      if (e.Operation == TOSFileOperation::Create) ++creates;
      if (e.Operation == TOSFileOperation::Unlink) ++unlinks;
      if (e.Operation == TOSFileOperation::Sync && path == Normal(journal)) journalSynced = true;
      if (e.Operation == TOSFileOperation::Write && path.ends_with("a.dat")) {
        EXPECT_TRUE(journalSynced) << round;
        wroteInPlace = true;
      }
    }
    EXPECT_TRUE(wroteInPlace) << round;
    EXPECT_EQ(folderSyncs, round == 0 ? 1 : 0) << round;
    EXPECT_EQ(creates, round == 0 ? 1 : 0) << round;
    EXPECT_EQ(unlinks, 0) << round;
    EXPECT_EQ(ReadAll(journal).substr(0, 8), "KVXJRT03") << round;
    EXPECT_EQ(OSFileMark(journal), 1) << round;
    EXPECT_FALSE(JournalMayBeLeftOver(journal)) << round;
    EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA")) << round;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), expected) << round;
  }
  // The file still holds the longest journal's tail; the last journal ends before it.
  EXPECT_GT(ReadAll(journal).size(), 300u);
}

// A commit of one table returns before its table file is synced and its journal retired:
// another process that looks at the journal meanwhile waits for that and finds nothing to
// replay; this process knows the journal for its own and never replays it; the next
// commit of the table goes on after the retirement.
TEST_F(CommitJournalTest, RetirementInTheBackgroundIsNeverTakenForALeftOver) {
  const std::string journal = dir.file("tablea.kjn");
  for (const std::string text : {"first!", "again!", "third!"}) {
    CommitAAt(dir.str(), 10, text);
    const int child = RunInChild([&] {
      const bool replayed = RecoverLeftoverJournal(dir.str(), "TableA");
      return !replayed && ReadAll(dir.file("a.dat")) == WithText(text) ? 0 : 1;
    });
    EXPECT_EQ(child, 0) << text;
    EXPECT_FALSE(JournalMayBeLeftOver(journal)) << text;
    EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA")) << text;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText(text)) << text;
    WaitForJournalRetirements();
    EXPECT_EQ(OSFileMark(journal), 1) << text;
    EXPECT_EQ(ReadAll(journal).substr(0, 8), "KVXJRT03") << text;
  }
}

// A second commit over a standing journal, killed before each of its operations: the file
// is the first commit's or, after recovery, the second's; and a survivor taking the lock
// looks at the journal exactly when the dead one had begun it.
TEST_F(CommitJournalTest, OneTableCommitKilledBeforeEachOperationRecoversOldOrNew) {
  // Of one length, so that each commit's text replaces the one before whole.
  const std::string first = "first!", second = "SECOND";
  const std::string journal = dir.file("tablea.kjn");
  const int operations = RunInChild([&] {
    CommitA(dir.str(), first);
    OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
    CommitA(dir.str(), second);
    return int(OSFileOperationsCounted());
  });
  // The journal's writes and sync, one write in place and its sync, the retirement.
  ASSERT_GE(operations, 5);
  int sawOld = 0, sawNew = 0;
  for (uint32_t k = 1; k <= uint32_t(operations) + 1; ++k) {
    SetUp();
    std::filesystem::remove(journal);
    CommitA(dir.str(), first);
    // A table manager of this process watching the retired journal when the other dies.
    WaitForJournalRetirements();
    TKOLVEXJournalWatch watch;
    EXPECT_FALSE(watch.MayBeLeftOver(journal)) << k;
    EXPECT_FALSE(watch.MayBeLeftOver(journal)) << k;  // the second look watches it
    EXPECT_TRUE(watch.Watching()) << k;
    const int code = RunInChild([&] {
      OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      CommitA(dir.str(), second);
      return 0;
    });
    ASSERT_TRUE(code == 77 || code == 0) << k;
    const bool looked = JournalMayBeLeftOver(journal);
    EXPECT_EQ(watch.MayBeLeftOver(journal), looked) << k;
    const bool replayed = RecoverLeftoverJournal(dir.str(), "TableA");
    if (replayed) {
      EXPECT_TRUE(looked) << k;
    }
    const std::string a = ReadAll(dir.file("a.dat"));
    if (a == WithText(first)) {
      ++sawOld;
    } else {
      EXPECT_EQ(a, WithText(second)) << k;
      ++sawNew;
    }
    EXPECT_FALSE(JournalMayBeLeftOver(journal)) << k;
    // The table goes on: a third commit works over whatever the crash left.
    CommitA(dir.str(), "third!");
    EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("third!")) << k;
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// The watch kept of a retired journal answers as a look at the name would, whatever took
// the name's place since: the same file unmarked, nothing, or another file.
TEST_F(CommitJournalTest, AWatchedJournalAnswersAsTheNameDoes) {
  const std::string journal = dir.file("tablea.kjn");
  const std::string other = dir.file("other.kjn");
  const std::string second = dir.file("tablea.kj2");
  auto touch = [&] {
    std::filesystem::last_write_time(journal, std::filesystem::file_time_type::clock::now());
  };
  auto make = [](const std::string& name, bool retired) {
    WriteAll(name, "KVXJRN00");
    std::filesystem::permissions(name, retired ? std::filesystem::perms(0744) : std::filesystem::perms(0644));
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool leftOver;
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, false},
      {"the same file unmarked by a commit",
       [&] { std::filesystem::permissions(journal, std::filesystem::perms(0644)); }, true},
      {"deleted", [&] { std::filesystem::remove(journal); }, false},
      {"deleted, a new unmarked one in its place",
       [&] {
         std::filesystem::remove(journal);
         make(journal, false);
       },
       true},
      {"another unmarked file renamed over it",
       [&] {
         make(other, false);
         std::filesystem::rename(other, journal);
       },
       true},
      {"deleted, a journal of several tables linked in its place",
       [&] {
         std::filesystem::remove(journal);
         make(other, false);
         std::filesystem::create_hard_link(other, journal);
       },
       true},
      {"deleted, a new retired one in its place",
       [&] {
         std::filesystem::remove(journal);
         make(journal, true);
       },
       false},
      // A commit into the table's second file touches the first one's times.
      {"a second file in use",
       [&] {
         make(second, false);
         touch();
       },
       true},
      {"a second file, retired", [&] {
         make(second, true);
         touch();
       },
       false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(journal);
    std::filesystem::remove(other);
    std::filesystem::remove(second);
    make(journal, true);
    TKOLVEXJournalWatch watch;
    EXPECT_FALSE(watch.MayBeLeftOver(journal)) << c.what;
    EXPECT_FALSE(watch.MayBeLeftOver(journal)) << c.what;  // the second look watches it
    ASSERT_TRUE(watch.Watching()) << c.what;
    c.change();
    EXPECT_EQ(JournalMayBeLeftOver(journal), c.leftOver) << c.what;
    EXPECT_EQ(watch.MayBeLeftOver(journal), c.leftOver) << c.what;
    // Asked again, after whatever it learnt: still the same.
    EXPECT_EQ(watch.MayBeLeftOver(journal), c.leftOver) << c.what;
  }
  // A file of two names is not watched: losing the other name would not show.
  std::filesystem::remove(second);
  std::filesystem::remove(journal);
  make(other, true);
  std::filesystem::create_hard_link(other, journal);
  TKOLVEXJournalWatch watch;
  EXPECT_FALSE(watch.MayBeLeftOver(journal));
  EXPECT_FALSE(watch.MayBeLeftOver(journal));
  EXPECT_FALSE(watch.Watching());
}

// A look notes the retired journal it finds, and only a second look that finds that very
// file retired again keeps a descriptor of it: a table opened for one read never opens its
// journal (most are), one looked at again and again asks the descriptor.
TEST_F(CommitJournalTest, OnlyASecondLookAtTheSameRetiredJournalWatchesIt) {
  const std::string journal = dir.file("tablea.kjn");
  auto make = [&](bool retired) {
    std::filesystem::remove(journal);
    WriteAll(journal, "KVXJRN00");
    std::filesystem::permissions(journal, retired ? std::filesystem::perms(0744) : std::filesystem::perms(0644));
  };
  struct Case {
    const char* what;
    std::function<void(TKOLVEXJournalWatch&)> between;  // after the first look
    bool watching;                                      // after the second
  };
  const std::vector<Case> cases = {
      {"nothing", [](TKOLVEXJournalWatch&) {}, true},
      {"the same file retired again by a commit", [&](TKOLVEXJournalWatch&) {
         std::filesystem::permissions(journal, std::filesystem::perms(0644));
         std::filesystem::permissions(journal, std::filesystem::perms(0744));
       }, true},
      {"the table closed", [](TKOLVEXJournalWatch& W) { W.Forget(); }, false},
      {"the journal in use meanwhile", [&](TKOLVEXJournalWatch& W) {
         std::filesystem::permissions(journal, std::filesystem::perms(0644));
         EXPECT_TRUE(W.MayBeLeftOver(journal));
         std::filesystem::permissions(journal, std::filesystem::perms(0744));
       }, false},
  };
  for (const Case& c : cases) {
    make(true);
    TKOLVEXJournalWatch watch;
    EXPECT_FALSE(watch.MayBeLeftOver(journal)) << c.what;
    EXPECT_FALSE(watch.Watching()) << c.what;
    c.between(watch);
    EXPECT_FALSE(watch.MayBeLeftOver(journal)) << c.what;
    EXPECT_EQ(watch.Watching(), c.watching) << c.what;
    // A third look watches it whatever came between.
    EXPECT_FALSE(watch.MayBeLeftOver(journal)) << c.what;
    EXPECT_TRUE(watch.Watching()) << c.what;
  }
}

// A power failure can undo a retirement (the head's magic and the mark are not synced): the
// journal is then replayed, writing what is there already. A retired head whose mark was
// lost is marked again by the next look, and not replayed.
TEST_F(CommitJournalTest, RetirementLostToPowerReplaysTheSameBytesOrIsMarkedAgain) {
  ASSERT_EQ(RunInChild([&] {
              CommitA(dir.str(), "one");
              // Stopped before the retirement's write (after the journal's write and sync,
              // the write in place and its sync): the journal is whole.
              OSArmFileFault(5, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
              CommitA(dir.str(), "two");
              return 0;
            }),
            77);
  const std::string journal = dir.file("tablea.kjn");
  const std::string image = ReadAll(journal);
  ASSERT_EQ(image.substr(0, 8), "KVXJRN03");
  ASSERT_EQ(ReadAll(dir.file("a.dat")), WithText("two"));
  // The file as the power failure left it: a fresh copy, without the mark.
  std::filesystem::remove(journal);
  WriteAll(journal, image);
  EXPECT_TRUE(JournalMayBeLeftOver(journal));
  EXPECT_TRUE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("two"));
  // Retired, but the mark lost.
  CommitA(dir.str(), "three");
  const std::string retired = ReadAll(journal);
  std::filesystem::remove(journal);
  WriteAll(journal, retired);
  EXPECT_TRUE(JournalMayBeLeftOver(journal));
  EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_FALSE(JournalMayBeLeftOver(journal));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("three"));
  // Bytes of an older journal past the end of a whole one mean nothing; a length that
  // reaches past the file is a torn journal.
  std::vector<uint8_t> longer(image.begin(), image.end());
  longer.insert(longer.end(), 100, 0x5A);
  EXPECT_EQ(CheckJournalImage(longer), 1);
  std::vector<uint8_t> shorter(image.begin(), image.end() - 1);
  EXPECT_EQ(CheckJournalImage(shorter), -1);
}

// A journal an unmarked file still holds is never written over by the next commit: that
// would lose the commit it completes.
TEST_F(CommitJournalTest, AJournalNotYetReplayedIsNotWrittenOver) {
  ASSERT_EQ(RunInChild([&] {
              // Stopped before the write in place: the journal is whole and synced.
              OSArmFileFault(3, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
              CommitA(dir.str(), "lost?");
              return 0;
            }),
            77);
  EXPECT_ANY_THROW(CommitA(dir.str(), "next!"));
  EXPECT_TRUE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("lost?"));
  CommitA(dir.str(), "next!");
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("next!"));
}

// A journal written in the earlier layout (no length in its head, the file is the
// journal), as a process of an earlier version leaves it, is still replayed.
TEST_F(CommitJournalTest, JournalOfTheEarlierLayoutsIsStillReplayed) {
  for (const std::string magic : {"KVXJRN01", "KVXJRN02"}) {
    WriteAll(dir.file("a.dat"), OldA());
    std::vector<uint8_t> j;
    auto put = [&j](uint64_t x, int bytes) {
      for (int i = 0; i < bytes; ++i) j.push_back(uint8_t(x >> (8 * i)));
    };
    auto text = [&j](const std::string& t) { j.insert(j.end(), t.begin(), t.end()); };
    auto crc = [](const uint8_t* p, size_t n, uint32_t c = 0) { return uint32_t(crc32(c, p, uInt(n))); };
    text(magic);
    put(0x1122334455667788ull, 8);
    put(1, 4);  // one journal name
    put(1, 4);  // one file
    const size_t lengthAt = j.size();
    if (magic == "KVXJRN02") put(0, 8);  // the journal's length, known at its end
    put(10, 2);
    text("tablea.kjn");
    put(5, 2);
    text("a.dat");
    const std::string data = "OLDLAYOUT";
    const size_t record = j.size();
    j.push_back(1);  // a write
    put(0, 2);
    put(20, 8);
    put(data.size(), 4);
    put(crc(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 4);
    const uint32_t commitCrc = crc(j.data() + record, 19, crc(j.data(), record));
    text(data);
    text("KVXCMT01");
    put(0x1122334455667788ull, 8);
    put(1, 4);
    if (magic == "KVXJRN02") {
      // The commit CRC covers the head with its length in it.
      for (int i = 0; i < 8; ++i) j[lengthAt + size_t(i)] = uint8_t(uint64_t(j.size() + 4) >> (8 * i));
      put(crc(j.data() + record, 19, crc(j.data(), record)), 4);
      text("older bytes past the journal's end");
    } else {
      put(commitCrc, 4);
    }
    ASSERT_EQ(CheckJournalImage(j), 1) << magic;
    WriteAll(dir.file("tablea.kjn"), std::string(j.begin(), j.end()));
    EXPECT_TRUE(RecoverLeftoverJournal(dir.str(), "TableA")) << magic;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), std::string(20, 'a') + data + std::string(571, 'a')) << magic;
    EXPECT_FALSE(JournalLeft()) << magic;
  }
}

// A commit of both tables after each has a standing journal takes their names over and
// leaves none behind; the tables' own commits then start their files afresh.
TEST_F(CommitJournalTest, CommitOfSeveralTablesMakesRoomInTheStandingNames) {
  CommitA(dir.str(), "alone");
  {
    TKOLVEXEngineFile b;
    b.FFileName = dir.file("b.dat");
    b.OpenFile();
    TKOLVEXCommitJournal journal(dir.str());
    journal.BeginTable("TableB");
    journal.Attach(b);
    b.Seek(0, 0);
    b.Write("bb", 2);
    journal.Detach(b);
    journal.Commit("TableB");
    b.CloseFile();
  }
  WaitForJournalRetirements();
  ASSERT_EQ(OSFileMark(dir.file("tableb.kjn")), 1);
  SetUp();
  CommitBoth();
  EXPECT_EQ(ReadAll(dir.file("a.dat")), NewA());
  EXPECT_EQ(ReadAll(dir.file("b.dat")), NewB());
  EXPECT_FALSE(JournalLeft());
  CommitA(dir.str(), "again");
  EXPECT_EQ(OSFileMark(dir.file("tablea.kjn")), 1);
}

// A swap of the table's files first deletes its retired journal and syncs the folder: a
// power failure after the swap cannot bring the journal's last commit back over the new
// files (its retirement was never synced).
TEST_F(CommitJournalTest, ASwapDropsTheTablesRetiredJournalBeforeAnyFileMoves) {
  // The table "A" of the files a.*.
  CommitA(dir.str(), "one", "A");
  const std::string journal = dir.file("a.kjn");
  ASSERT_EQ(OSFileMark(journal), 1);
  WriteAll(dir.file("_fresh.dat"), "fresh table file");
  struct Log {
    std::vector<TOSFileEvent> events;
  } log;
  OSSetFileObserver([](void* ClientData, const TOSFileEvent& Event) {
    static_cast<Log*>(ClientData)->events.push_back(Event);
    return true;
  }, &log);
  {
    TKOLVEXSwapIntent intent(dir.str(), "A", "A");
    intent.Begin({{dir.file("a.dat"), dir.file("a.ol$"), dir.file("_fresh.dat")}}, false);
    intent.Swap();
  }
  OSDisarmFileFaults();
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), "fresh table file");
  int dropped = -1, synced = -1, firstRename = -1;
  for (int i = 0; i < int(log.events.size()); ++i) {
    const TOSFileEvent& e = log.events[size_t(i)];
    if (e.Operation == TOSFileOperation::Unlink && Normal(e.Path) == Normal(journal)) dropped = i;
    if (e.Operation == TOSFileOperation::Sync && Normal(e.Path) == Normal(dir.str()) && dropped >= 0 && synced < 0)
      synced = i;
    if (e.Operation == TOSFileOperation::Rename && firstRename < 0) firstRename = i;
  }
  ASSERT_GE(dropped, 0);
  EXPECT_GT(synced, dropped);
  EXPECT_GT(firstRename, synced);
  // The table's next commit starts a journal afresh.
  WriteAll(dir.file("a.dat"), OldA());
  CommitA(dir.str(), "two", "A");
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("two"));
}

// The ranges where two buffers differ, near ones taken together: differences at the ends,
// across the 8- and 256-byte steps of the comparison, and gaps just under and at the merge
// distance.
// A table's two standing journal files as quick commits leave them: the older commit in
// one, the newer in the other, each whole again when a power failure undid its retirement.
// Whole ones are replayed oldest first, never one older than a retired one (that one was
// retired after the older one's bytes were on disk, and newer bytes may stand over them),
// and a torn one is dropped.
TEST_F(CommitJournalTest, BothStandingJournalsReplayOldestFirstAndNeverUnderANewerRetiredOne) {
  const std::string first = dir.file("tablea.kjn"), second = dir.file("tablea.kj2");
  auto put = [](const std::string& name, const std::string& image, bool retired) {
    std::filesystem::remove(name);
    WriteAll(name, image);
    std::filesystem::permissions(name, retired ? std::filesystem::perms(0744) : std::filesystem::perms(0644));
  };
  CommitA(dir.str(), "one");
  const std::string one = ReadAll(first);
  // A retired second file without any journal in it is the older one: the next commit
  // takes it.
  put(second, "", true);
  CommitA(dir.str(), "two");
  const std::string two = ReadAll(second);
  ASSERT_EQ(ReadAll(first), one);
  ASSERT_EQ(two.substr(0, 8), "KVXJRT03");
  auto whole = [](std::string image) { return image.replace(0, 8, "KVXJRN03"); };
  struct Case {
    const char* what;
    std::string older, newer;  // the first file's image, the second's
    bool olderRetired, newerRetired;
    std::string start, expected;
    bool replayed;
  };
  const std::vector<Case> cases = {
      {"both retirements lost", whole(one), whole(two), false, false, OldA(), WithText("two"), true},
      {"the newer one's lost", one, whole(two), true, false, WithText("one"), WithText("two"), true},
      {"the older one's lost", whole(one), two, false, true, WithText("two"), WithText("two"), false},
      {"the newer one torn", whole(one), whole(two).substr(0, two.size() / 2), false, false, OldA(),
       WithText("one"), true},
  };
  for (const Case& c : cases) {
    put(first, c.older, c.olderRetired);
    put(second, c.newer, c.newerRetired);
    WriteAll(dir.file("a.dat"), c.start);
    EXPECT_TRUE(JournalMayBeLeftOver(first)) << c.what;
    EXPECT_EQ(RecoverLeftoverJournal(dir.str(), "TableA"), c.replayed) << c.what;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), c.expected) << c.what;
    EXPECT_FALSE(JournalMayBeLeftOver(first)) << c.what;
  }
  // Both files retired: a commit writes over the older journal, never the newer one, so
  // that the one left beside it is always the commit just before it.
  put(first, one, true);
  put(second, two, true);
  WriteAll(dir.file("a.dat"), WithText("two"));
  CommitA(dir.str(), "333");
  EXPECT_EQ(ReadAll(second), two);
  EXPECT_NE(ReadAll(first), one);
  const std::string three = ReadAll(first);
  CommitA(dir.str(), "444");
  EXPECT_EQ(ReadAll(first), three);
  EXPECT_NE(ReadAll(second), two);
  // Both whole again: the two last commits, in their order.
  put(first, whole(three), false);
  put(second, whole(ReadAll(second)), false);
  WriteAll(dir.file("a.dat"), OldA());
  EXPECT_TRUE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("444"));
}

uint64_t HeadNumber(const std::string& Path) {
  const std::string head = ReadAll(Path);
  uint64_t n = 0;
  for (int i = 7; i >= 0 && head.size() >= 40; --i) n = (n << 8) | uint8_t(head[size_t(32 + i)]);
  return n;
}

// Commits of one table while its table syncs wait go one after the other into one journal
// file and are retired together, numbered so that the next commit counts above them all; a
// power failure that loses their writes in place replays every whole journal of the chain
// in order, and none from the first one that is not whole on.
TEST_F(CommitJournalTest, CommitsWaitingForOneTableSyncChainInOneFileAndReplayInOrder) {
  const std::string first = dir.file("tablea.kjn"), second = dir.file("tablea.kj2");
  auto withAt = [](std::vector<std::pair<size_t, std::string>> Texts) {
    std::string image = std::string(10, 'a') + "zero" + std::string(586, 'a');
    for (const auto& [at, text] : Texts) image.replace(at, text.size(), text);
    return image;
  };
  CommitA(dir.str(), "zero");  // number 1, retired
  HoldJournalRetirements(true);
  CommitAAt(dir.str(), 10, "AAAA");
  CommitAAt(dir.str(), 20, "BBBB");
  CommitAAt(dir.str(), 10, "CC");
  const std::string chain = ReadAll(first);
  EXPECT_FALSE(std::filesystem::exists(second));
  HoldJournalRetirements(false);
  WaitForJournalRetirements();
  const std::string all = withAt({{10, "CCAA"}, {20, "BBBB"}});
  EXPECT_EQ(ReadAll(dir.file("a.dat")), all);
  EXPECT_EQ(OSFileMark(first), 1);
  EXPECT_EQ(ReadAll(first).substr(0, 8), "KVXJRT03");
  EXPECT_EQ(HeadNumber(first), 4u);
  CommitAAt(dir.str(), 30, "DD");
  WaitForJournalRetirements();
  EXPECT_EQ(HeadNumber(first) + HeadNumber(second), 5u);

  uint64_t firstLength = 0;
  for (int i = 7; i >= 0; --i) firstLength = (firstLength << 8) | uint8_t(chain[size_t(24 + i)]);
  ASSERT_LT(firstLength + 8, chain.size());
  std::string damaged = chain;
  damaged[size_t(firstLength) + 8] ^= 0x5A;  // the second journal's nonce
  std::string retired = chain;
  retired.replace(0, 8, "KVXJRT03");
  struct Case {
    const char* what;
    std::string image;
    std::string expected;
    bool replayed;
  };
  const std::vector<Case> cases = {
      {"the whole chain", chain, all, true},
      {"the last one torn", chain.substr(0, chain.size() - 5), withAt({{10, "AAAA"}, {20, "BBBB"}}), true},
      {"the middle one damaged", damaged, withAt({{10, "AAAA"}}), true},
      {"the chain retired", retired, withAt({}), false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    WriteAll(first, c.image);
    std::filesystem::permissions(first, std::filesystem::perms(0644));
    WriteAll(dir.file("a.dat"), withAt({}));
    EXPECT_EQ(RecoverLeftoverJournal(dir.str(), "TableA"), c.replayed) << c.what;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), c.expected) << c.what;
    EXPECT_FALSE(JournalMayBeLeftOver(first)) << c.what;
  }
}

std::string WithNumber(std::string Image, uint64_t Number) {
  for (int i = 0; i < 8; ++i) Image[size_t(32 + i)] = char(uint8_t(Number >> (8 * i)));
  return Image;
}

// A table's chain 1..25 in its first journal file, retired, and after it the chain 26..29
// in the second one, retired too; a power failure loses the first retirement, and of the
// second one's head (number and magic, one write) keeps any part. The recovery never
// replays the older chain over the newer one's bytes, which the table files hold: the
// folder of the case found in power trials is built here and recovered.
TEST_F(CommitJournalTest, AChainsRetirementCutByAPowerFailureNeverBringsBackTheChainBeforeIt) {
  const std::string first = dir.file("tablea.kjn"), second = dir.file("tablea.kj2");
  std::string expected = OldA();
  auto commit = [&](int Number) {
    std::string text = std::to_string(Number);
    text.resize(4, '.');
    const int64_t at = 10 + (Number % 7) * 4;  // commits write over each other
    CommitAAt(dir.str(), at, text);
    expected.replace(size_t(at), 4, text);
  };
  HoldJournalRetirements(true);
  for (int n = 1; n <= 25; ++n) commit(n);
  const std::string olderChain = ReadAll(first);
  HoldJournalRetirements(false);
  WaitForJournalRetirements();
  ASSERT_EQ(HeadNumber(first), 25u);
  // A retired second file without a journal is the older one: the next chain goes there.
  WriteAll(second, "");
  std::filesystem::permissions(second, std::filesystem::perms(0744));
  HoldJournalRetirements(true);
  for (int n = 26; n <= 29; ++n) commit(n);
  HoldJournalRetirements(false);
  WaitForJournalRetirements();
  const std::string newerChain = ReadAll(second);
  ASSERT_EQ(newerChain.substr(0, 8), "KVXJRT03");
  ASSERT_EQ(HeadNumber(second), 29u);
  ASSERT_EQ(ReadAll(dir.file("a.dat")), expected);
  auto unretired = [](std::string Image) { return Image.replace(0, 8, "KVXJRN03"); };
  struct Case {
    const char* what;
    std::string newer;  // the second file's image (the first one holds the older chain, whole)
    std::string start;  // the table file as the power failure left it
    bool replayed;
  };
  const std::vector<Case> cases = {
      {"the newer head kept its number, lost its magic", unretired(newerChain), expected, false},
      {"the newer head kept its magic, lost its number", WithNumber(newerChain, 26), expected, false},
      {"the newer retirement kept whole", newerChain, expected, false},
      {"the newer retirement lost whole", WithNumber(unretired(newerChain), 26), OldA(), true},
  };
  for (const Case& c : cases) {
    for (const auto& [path, image] : {std::pair{first, olderChain}, std::pair{second, c.newer}}) {
      std::filesystem::remove(path);
      WriteAll(path, image);
      std::filesystem::permissions(path, std::filesystem::perms(0644));  // the marks lost
    }
    WriteAll(dir.file("a.dat"), c.start);
    EXPECT_EQ(RecoverLeftoverJournal(dir.str(), "TableA"), c.replayed) << c.what;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), expected) << c.what;
    EXPECT_FALSE(JournalMayBeLeftOver(first)) << c.what;
  }
  // Retired again as its chain's end: the next commit numbers above it.
  WriteAll(second, unretired(newerChain));
  std::filesystem::permissions(second, std::filesystem::perms(0644));
  std::filesystem::remove(first);
  WriteAll(first, olderChain);
  EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_EQ(OSFileMark(second), 1);
  commit(30);
  WaitForJournalRetirements();
  EXPECT_EQ(std::max(HeadNumber(first), HeadNumber(second)), 30u);
  EXPECT_EQ(ReadAll(dir.file("a.dat")), expected);
}

// Commit A cuts t.dat back; commit B then appends more than the direct threshold, which
// goes straight in place with only its undo part journaled, while A still waits for its
// table syncs; the process is killed before B is retired. A's truncation is never replayed
// after B's bytes: B waits for A's retirement, and the recovery, finding A whole beside B
// all the same (its retirement lost to a power failure), takes B for a retired journal
// above A.
TEST_F(CommitJournalTest, ATruncationInAnOlderJournalNeverCutsAwayBytesWrittenStraightInPlace) {
  const std::string data = dir.file("t.dat"), first = dir.file("tablet.kjn"), second = dir.file("tablet.kj2");
  const std::string older = dir.file("older.image");
  WriteAll(data, std::string(600000, 't'));
  // The second file, retired and empty, is the older one: B takes it whatever A's state.
  WriteAll(second, "");
  std::filesystem::permissions(second, std::filesystem::perms(0744));
  const std::string appended(size_t(1 << 20) + 4096, 'B');
  const std::string committed = std::string(300000, 't') + appended;
  ASSERT_EQ(RunInChild([&] {
              HoldJournalRetirements(true);
              TKOLVEXEngineFile t;
              t.FFileName = data;
              t.OpenFile();
              {
                TKOLVEXCommitJournal a(dir.str());
                a.BeginTable("TableT");
                a.Attach(t);
                t.Seek(300000, 0);
                t.Write(nullptr, 0);
                a.Detach(t);
                a.Commit("TableT");
              }
              WriteAll(older, ReadAll(first));
              {
                TKOLVEXCommitJournal b(dir.str());
                b.BeginTable("TableT");
                b.Attach(t);
                t.Seek(300000, 0);
                t.Write(appended.data(), int32_t(appended.size()));
                b.Detach(t);
                b.Commit("TableT");
              }
              ::_exit(77);  // B's table sync and retirement never come
              return 0;
            }),
            77);
  ASSERT_EQ(ReadAll(older).substr(0, 8), "KVXJRN03");
  const std::string b = ReadAll(second);
  RecoverLeftoverJournal(dir.str(), "TableT");
  EXPECT_EQ(ReadAll(data).size(), committed.size()) << "killed";
  EXPECT_EQ(ReadAll(data), committed);
  // A's retirement lost as well: A whole and unmarked beside B.
  for (const auto& [path, image] : {std::pair{first, ReadAll(older)}, std::pair{second, b}}) {
    std::filesystem::remove(path);
    WriteAll(path, image);
    std::filesystem::permissions(path, std::filesystem::perms(0644));
  }
  RecoverLeftoverJournal(dir.str(), "TableT");
  EXPECT_EQ(ReadAll(data).size(), committed.size()) << "power failure";
  EXPECT_TRUE(ReadAll(data) == committed) << "power failure: the recovery changed the committed bytes";
  EXPECT_FALSE(JournalMayBeLeftOver(first));
}

// Commits chained in one journal file while their table syncs wait, then the commit after
// them, killed before each file operation of theirs (the journals' writes and syncs, the
// writes in place, the chain's table sync and its retirement, run as they run for users):
// the recovery leaves the table as one of the commits left it, none before the last that
// returned.
TEST_F(CommitJournalTest, AChainKilledBeforeEachOfItsOperationsRecoversToOneOfItsCommits) {
  const std::string first = dir.file("tablea.kjn"), second = dir.file("tablea.kj2"),
                    returned = dir.file("returned"), chained = dir.file("chained");
  const std::vector<std::pair<int64_t, std::string>> commits = {{10, "AAAA"}, {12, "BBBB"}, {10, "CC"}, {14, "DDDD"}};
  std::vector<std::string> states{WithText("zero")};
  for (const auto& [at, text] : commits) states.push_back(std::string(states.back()).replace(size_t(at), text.size(), text));
  auto run = [&](uint32_t K) {
    return RunInChild([&] {
      CommitA(dir.str(), "zero");
      OSArmFileFault(K, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      HoldJournalRetirements(true);
      for (size_t i = 0; i < commits.size(); ++i) {
        if (i + 1 == commits.size()) {
          HoldJournalRetirements(false);
          WaitForJournalRetirements();
          if (K == 0) WriteAll(chained, ReadAll(first));
        }
        CommitAAt(dir.str(), commits[i].first, commits[i].second);
        WriteAll(returned, std::to_string(i + 1));
      }
      WaitForJournalRetirements();
      return int(OSFileOperationsCounted());
    });
  };
  auto fresh = [&] {
    SetUp();
    for (const std::string& p : {first, second, returned}) std::filesystem::remove(p);
  };
  fresh();
  const int operations = run(0);
  ASSERT_GT(operations, 10);
  ASSERT_LT(operations, 77);
  // The three commits went into one file, one after the other.
  const std::string chain = ReadAll(chained);
  uint64_t headLength = 0;
  for (int i = 7; i >= 0 && chain.size() >= 40; --i) headLength = (headLength << 8) | uint8_t(chain[size_t(24 + i)]);
  EXPECT_GT(chain.size(), 2 * headLength);
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), states.back());
  std::set<size_t> seen;
  for (uint32_t k = 1; k <= uint32_t(operations); ++k) {
    fresh();
    ASSERT_EQ(run(k), 77) << k;
    const std::string done = ReadAll(returned);
    const size_t atLeast = done.empty() ? 0 : size_t(std::stoi(done));
    RecoverLeftoverJournal(dir.str(), "TableA");
    const std::string a = ReadAll(dir.file("a.dat"));
    const auto state = std::find(states.begin(), states.end(), a);
    ASSERT_NE(state, states.end()) << "operation " << k << ": " << a.substr(0, 24);
    EXPECT_GE(size_t(state - states.begin()), atLeast) << k;
    seen.insert(size_t(state - states.begin()));
    EXPECT_FALSE(JournalMayBeLeftOver(first)) << k;
    CommitA(dir.str(), "next");
    EXPECT_EQ(ReadAll(dir.file("a.dat")).substr(0, 14), "aaaaaaaaaanext") << k;
  }
  // Kills landed inside the chain, not only before or after it.
  EXPECT_EQ(seen.size(), states.size());
}

// A commit into the second file that stops after its journal is on disk leaves a journal
// that a watch of the first file finds, and whose commit the next reader completes; a
// commit of several tables takes the retired second file away with the first.
TEST_F(CommitJournalTest, AJournalLeftInTheSecondFileIsFoundAndReplayed) {
  const std::string first = dir.file("tablea.kjn"), second = dir.file("tablea.kj2");
  CommitA(dir.str(), "one");
  const std::string one = ReadAll(first);
  CommitA(dir.str(), "two");
  // "one" in the second file: the next commit goes there.
  WriteAll(second, one);
  std::filesystem::permissions(second, std::filesystem::perms(0744));
  TKOLVEXJournalWatch watch;
  EXPECT_FALSE(watch.MayBeLeftOver(first));
  EXPECT_FALSE(watch.MayBeLeftOver(first));  // the second look watches it
  ASSERT_TRUE(watch.Watching());
  static bool journalSynced;
  journalSynced = false;
  OSSetFileObserver(
      [](void*, const TOSFileEvent& e) {
        if (e.Operation == TOSFileOperation::Sync && e.Path.ends_with(".kj2")) journalSynced = true;
        if (journalSynced && e.Operation == TOSFileOperation::Write && e.Path.ends_with("a.dat")) {
          errno = EIO;
          return false;
        }
        return true;
      },
      nullptr);
  EXPECT_ANY_THROW(CommitA(dir.str(), "333"));
  OSDisarmFileFaults();
  ASSERT_TRUE(journalSynced);
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("two"));
  EXPECT_TRUE(watch.MayBeLeftOver(first));
  // Not written over by the next commit, whichever file it would take.
  EXPECT_ANY_THROW(CommitA(dir.str(), "444"));
  EXPECT_TRUE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("333"));
  EXPECT_FALSE(watch.MayBeLeftOver(first));
  // Both files standing, retired: a commit of both tables leaves neither behind.
  CommitA(dir.str(), "444");
  WriteAll(second, one);
  std::filesystem::permissions(second, std::filesystem::perms(0744));
  WriteAll(dir.file("a.dat"), OldA());
  CommitBoth();
  WaitForJournalRetirements();
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_FALSE(JournalLeft());
}

// This process saw both of the table's journal files retired, and answers later looks at
// them without reading them while they stay so. Another process then commits into them, in
// turn: whole, or dying on the way. A journal it leaves is still found and replayed, and a
// commit of this process numbers its journal above whatever the other wrote.
TEST_F(CommitJournalTest, AJournalOfADeadProcessIsFoundInFilesThisProcessSawRetired) {
  const std::string first = dir.file("tablea.kjn"), second = dir.file("tablea.kj2");
  CommitA(dir.str(), "one");
  WriteAll(second, ReadAll(first));
  std::filesystem::permissions(second, std::filesystem::perms(0744));
  EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA"));  // reads both, and knows them
  struct Case {
    const char* text;
    uint32_t stopAt;  // 0: the whole commit; else the file operation it dies before
  } cases[] = {
      {"whole1", 0}, {"whole2", 0},    // one into each file
      {"synced", 3}, {"sync-2", 3},    // journal on disk, nothing in place
      {"inplac", 5}, {"inpl-2", 5},    // in place and synced, not retired
  };
  for (const Case& c : cases) {
    const uint64_t before = std::max(HeadNumber(first), HeadNumber(second));
    const int code = RunInChild([&] {
      if (c.stopAt > 0) OSArmFileFault(c.stopAt, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      CommitA(dir.str(), c.text);
      return 0;
    });
    ASSERT_EQ(code, c.stopAt > 0 ? 77 : 0) << c.text;
    EXPECT_EQ(std::max(HeadNumber(first), HeadNumber(second)), before + 1) << c.text;
    EXPECT_EQ(JournalMayBeLeftOver(first), c.stopAt > 0) << c.text;
    EXPECT_EQ(RecoverLeftoverJournal(dir.str(), "TableA"), c.stopAt > 0) << c.text;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText(c.text)) << c.text;
    EXPECT_FALSE(JournalMayBeLeftOver(first)) << c.text;
    // This process's own commit goes on above the other's number.
    const uint64_t after = std::max(HeadNumber(first), HeadNumber(second));
    CommitA(dir.str(), "mine!!");
    EXPECT_EQ(std::max(HeadNumber(first), HeadNumber(second)), after + 1) << c.text;
    EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("mine!!")) << c.text;
    EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA")) << c.text;
  }
  // A mark lost with the power on a file this process retired itself: the head is read
  // again, found retired, and the file marked again.
  const std::string marked = OSFileMark(first) == 1 ? first : second;
  std::filesystem::permissions(marked, std::filesystem::perms(0644));
  EXPECT_TRUE(JournalMayBeLeftOver(first));
  EXPECT_FALSE(RecoverLeftoverJournal(dir.str(), "TableA"));
  EXPECT_EQ(OSFileMark(marked), 1);
  EXPECT_FALSE(JournalMayBeLeftOver(first));
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("mine!!"));
}

// Another process's retirement may not be on disk yet when this process writes the table
// in place outside a commit: a power failure would bring the journal back whole over the
// newer bytes. A retirement seen by a look at the table is made durable before that write.
TEST_F(CommitJournalTest, AWriteOutsideACommitMakesAnotherProcesssRetirementDurableFirst) {
  // The table "A" of a.dat: its journal is named after its files.
  const std::string journal = dir.file("a.kjn");
  ASSERT_EQ(RunInChild([&] {
              CommitA(dir.str(), "one", "A");
              return 0;
            }),
            0);
  TKOLVEXJournalWatch watch;
  EXPECT_FALSE(watch.MayBeLeftOver(journal));
  struct Log {
    std::vector<TOSFileEvent> events;
  } log;
  OSSetFileObserver(
      [](void* ClientData, const TOSFileEvent& Event) {
        static_cast<Log*>(ClientData)->events.push_back(Event);
        return true;
      },
      &log);
  {
    TKOLVEXEngineFile a;
    a.FFileName = dir.file("a.dat");
    a.OpenFile();
    a.Seek(10, 0);
    a.Write("two", 3);
    a.Flush();
    a.CloseFile();
  }
  OSDisarmFileFaults();
  bool journalSynced = false, wrote = false;
  for (const TOSFileEvent& e : log.events) {
    if (e.Operation == TOSFileOperation::Sync && Normal(e.Path) == Normal(journal)) journalSynced = true;
    if (e.Operation == TOSFileOperation::Write && e.Path.ends_with("a.dat")) {
      EXPECT_TRUE(journalSynced);
      wrote = true;
    }
  }
  EXPECT_TRUE(wrote);
  EXPECT_EQ(ReadAll(dir.file("a.dat")), WithText("two"));
}

TEST(ChangedRangesTest, FindsEveryDifferenceAndMergesNearOnes) {
  struct Case {
    std::vector<size_t> changed;  // positions changed in a 600-byte buffer
    std::vector<std::pair<size_t, size_t>> ranges;
  };
  const Case cases[] = {
      {{}, {}},
      {{0}, {{0, 1}}},
      {{599}, {{599, 600}}},
      {{7, 8}, {{7, 9}}},
      {{0, 599}, {{0, 1}, {599, 600}}},
      {{3, 7}, {{3, 8}}},      // 3 equal bytes between: under the gap of 4
      {{3, 8}, {{3, 4}, {8, 9}}},  // 4 equal bytes between: apart
      {{15, 16, 17, 30}, {{15, 18}, {30, 31}}},
      {{255, 256}, {{255, 257}}},
      {{252, 513}, {{252, 253}, {513, 514}}},
      {{510, 514}, {{510, 515}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> before(600), after;
    for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 7);
    after = before;
    for (size_t at : c.changed) after[at] ^= 0x80;
    std::vector<std::pair<size_t, size_t>> ranges;
    ChangedRanges(before.data(), after.data(), before.size(), 4, ranges);
    EXPECT_EQ(ranges, c.ranges) << testing::PrintToString(c.changed);
  }
}

// A commit over a file whose bytes are on disk journals only what it changes; the journal
// replays to the new bytes both over the old file and over the new one (a crash may leave
// either, or a mix). What the journal cannot compare with goes in whole: a file with
// writes not synced yet, a write over bytes an earlier write of the commit changed.
TEST_F(CommitJournalTest, AJournalHoldsOnlyTheBytesACommitChanges) {
  using Writes = std::vector<std::pair<int64_t, std::string>>;
  auto changedBlock = [](std::initializer_list<std::pair<size_t, const char*>> Changes) {
    std::string block(600, 'a');
    for (const auto& [at, text] : Changes) block.replace(at, std::strlen(text), text);
    return block;
  };
  struct Case {
    const char* name;
    Writes writes;
    bool syncedFirst;
    int records;         // in the journal
    size_t maxLength;    // of the journal
    bool exclusive = true;
  };
  const Case cases[] = {
      {"one change in a whole block", {{0, changedBlock({{100, "CHANGE"}})}}, true, 1, 140},
      {"two near changes, one record", {{0, changedBlock({{100, "AB"}, {110, "CD"}})}}, true, 1, 140},
      {"two far changes, two records", {{0, changedBlock({{100, "AB"}, {400, "CD"}})}}, true, 2, 160},
      {"the file not synced: whole", {{0, changedBlock({{100, "CHANGE"}})}}, false, 1, 800},
      {"a write over an earlier one: whole",
       {{0, changedBlock({{100, "CHANGE"}})}, {96, "aaaa" + std::string("aaaaaa")}},
       true, 2, 200},
      // Another process's write outside a transaction may still wait in the system's cache.
      {"a file others may write: whole", {{0, changedBlock({{100, "CHANGE"}})}}, true, 1, 800, false},
  };
  for (const Case& c : cases) {
    SetUp();
    std::filesystem::remove(dir.file("tablea.kjn"));
    std::string expected = OldA();
    for (const auto& [at, bytes] : c.writes) expected.replace(size_t(at), bytes.size(), bytes);
    TKOLVEXEngineFile a;
    a.FFileName = dir.file("a.dat");
    a.FExclusive = c.exclusive;
    a.OpenFile();
    if (c.syncedFirst) a.Flush();
    TKOLVEXCommitJournal journal(dir.str());
    journal.BeginTable("TableA");
    journal.Attach(a);
    for (const auto& [at, bytes] : c.writes) {
      a.Seek(at, 0);
      a.Write(bytes.data(), int32_t(bytes.size()));
    }
    journal.Detach(a);
    journal.Commit("TableA");
    WaitForJournalRetirements();
    a.CloseFile();
    ASSERT_EQ(ReadAll(dir.file("a.dat")), expected) << c.name;
    // The retired journal as a power failure could bring it back: whole again.
    std::string image = ReadAll(dir.file("tablea.kjn"));
    ASSERT_GE(image.size(), 32u) << c.name;
    image.replace(0, 8, "KVXJRN03");
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | uint8_t(image[24 + size_t(i)]);
    image.resize(size_t(length));
    EXPECT_EQ(CheckJournalImage(std::vector<uint8_t>(image.begin(), image.end())), c.records) << c.name;
    EXPECT_LE(image.size(), c.maxLength) << c.name;
    if (!c.exclusive || !c.syncedFirst) {
      EXPECT_GT(image.size(), 600u) << c.name;
    }
    for (const std::string& start : {OldA(), expected}) {
      WriteAll(dir.file("a.dat"), start);
      std::filesystem::remove(dir.file("tablea.kjn"));
      WriteAll(dir.file("tablea.kjn"), image);
      EXPECT_TRUE(RecoverLeftoverJournal(dir.str(), "TableA")) << c.name;
      EXPECT_EQ(ReadAll(dir.file("a.dat")), expected) << c.name;
    }
  }
}

// A write of blocks of which some changed in their heads only (released record slots) and
// some whole, into a file others may write too: the journal holds those heads and the
// whole blocks, not the write's every byte; its replay puts the heads over whatever the
// rest of those blocks holds on disk; and a commit killed before each of its operations
// leaves the file old, or new to the byte.
TEST_F(CommitJournalTest, AWriteOfBlocksJournalsTheChangedHeadsAndTheWholeBlocks) {
  constexpr int32_t kStride = 16, kWidth = 3, kFirst = 1, kBlocks = 30;
  std::string old;
  for (int32_t b = 0; b < 40; ++b) old += std::string(kStride, char('A' + b % 26));
  TKOLVEXWriteHeads heads;
  heads.Stride = kStride;
  heads.Width = kWidth;
  heads.Heads = {1, 2, 3, 19};  // blocks 2, 3, 4 and 20 of the file
  heads.Whole = {9, 10};        // blocks 10 and 11
  std::string updated = old;
  for (const int32_t b : heads.Heads)
    updated.replace(size_t((kFirst + b) * kStride), kWidth, testing_support::NumberedName("h", b % 10) + "!");
  for (const int32_t b : heads.Whole) updated.replace(size_t((kFirst + b) * kStride), kStride, std::string(kStride, '#'));
  auto commit = [&] {
    TKOLVEXEngineFile h;
    OpenIn(h, "h.dat");
    TKOLVEXCommitJournal journal(dir.str());
    journal.BeginTable("TableH");
    journal.Attach(h);
    h.Seek(kFirst * kStride, 0);
    auto bytes = std::make_shared<std::string>(updated.substr(size_t(kFirst * kStride), size_t(kBlocks * kStride)));
    h.WriteHeads(reinterpret_cast<const uint8_t*>(bytes->data()), int32_t(bytes->size()), heads, bytes);
    journal.Detach(h);
    journal.Commit("TableH");
    WaitForJournalRetirements();
    h.CloseFile();
  };
  auto reset = [&] {
    WriteAll(dir.file("h.dat"), old);
    for (const char* j : {"tableh.kjn", "tableh.kj2"}) std::filesystem::remove(dir.file(j));
  };
  reset();
  commit();
  ASSERT_EQ(ReadAll(dir.file("h.dat")), updated);
  std::string image = ReadAll(dir.file("tableh.kjn"));
  ASSERT_GE(image.size(), 32u);
  image.replace(0, 8, "KVXJRN03");
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | uint8_t(image[24 + size_t(i)]);
  image.resize(size_t(length));
  EXPECT_EQ(CheckJournalImage(std::vector<uint8_t>(image.begin(), image.end())), 2) << "heads, whole blocks";
  EXPECT_LT(image.size(), size_t(kBlocks * kStride) / 2);
  // The disk may hold other bytes past a changed head (another process's write that a power
  // failure lost): they stay, the heads go over them.
  std::string elsewhere = old;
  for (const int32_t b : heads.Heads) elsewhere.replace(size_t((kFirst + b) * kStride + kWidth), 4, "left");
  std::string elsewhereReplayed = updated;
  for (const int32_t b : heads.Heads) elsewhereReplayed.replace(size_t((kFirst + b) * kStride + kWidth), 4, "left");
  for (const auto& [start, expected] : {std::pair{old, updated}, std::pair{updated, updated},
                                        std::pair{elsewhere, elsewhereReplayed}}) {
    WriteAll(dir.file("h.dat"), start);
    std::filesystem::remove(dir.file("tableh.kjn"));
    WriteAll(dir.file("tableh.kjn"), image);
    EXPECT_TRUE(RecoverLeftoverJournal(dir.str(), "TableH"));
    EXPECT_EQ(ReadAll(dir.file("h.dat")), expected);
  }
  int sawOld = 0, replays = 0;
  for (uint32_t k = 1;; ++k) {
    reset();
    const int code = RunInChild([&] {
      OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      commit();
      return 0;
    });
    ASSERT_TRUE(code == 77 || code == 0) << k;
    const bool replayed = RecoverLeftoverJournal(dir.str(), "TableH");
    const std::string now = ReadAll(dir.file("h.dat"));
    if (now == old) {
      ++sawOld;
    } else {
      EXPECT_TRUE(now == updated) << k;
      replays += replayed ? 1 : 0;
    }
    if (code == 0) break;
    ASSERT_LT(k, 40u);
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(replays, 0);
}

// A heads record's data is checked before anything of its journal is replayed: a journal
// whose heads do not fit their record, or whose sizes make no sense, is not whole (and
// never replayed), however its CRCs match.
TEST_F(CommitJournalTest, AHeadsRecordThatDoesNotAddUpMakesTheJournalNotWhole) {
  auto le = [](std::vector<uint8_t>& v, uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  // Block size, head width, then (first block, count, heads) groups.
  auto heads = [&](uint32_t Stride, uint16_t Width, std::vector<std::tuple<uint32_t, uint32_t, std::string>> Groups) {
    std::vector<uint8_t> d;
    le(d, Stride, 4);
    le(d, Width, 2);
    for (const auto& [first, count, bytes] : Groups) {
      le(d, first, 4);
      le(d, count, 4);
      d.insert(d.end(), bytes.begin(), bytes.end());
    }
    return d;
  };
  auto journal = [&](const std::vector<uint8_t>& Data) {
    auto crc = [](const uint8_t* p, size_t n, uint32_t c = 0) { return uint32_t(crc32(c, p, uInt(n))); };
    std::vector<uint8_t> j;
    const std::string magic = "KVXJRN03", name = "tablea.kjn", file = "a.dat";
    j.insert(j.end(), magic.begin(), magic.end());
    le(j, 0x55, 8);
    le(j, 1, 4);
    le(j, 1, 4);
    const size_t lengthAt = j.size();
    le(j, 0, 8);
    le(j, 7, 8);  // sequence
    le(j, name.size(), 2);
    j.insert(j.end(), name.begin(), name.end());
    le(j, file.size(), 2);
    j.insert(j.end(), file.begin(), file.end());
    const size_t length = j.size() + 19 + Data.size() + 24;
    for (int i = 0; i < 8; ++i) j[lengthAt + size_t(i)] = uint8_t(length >> (8 * i));
    const size_t record = j.size();
    j.push_back(5);
    le(j, 0, 2);
    le(j, 0, 8);
    le(j, Data.size(), 4);
    le(j, crc(Data.data(), Data.size()), 4);
    const uint32_t commitCrc = crc(j.data() + record, 19, crc(j.data(), record));
    j.insert(j.end(), Data.begin(), Data.end());
    const std::string commit = "KVXCMT01";
    j.insert(j.end(), commit.begin(), commit.end());
    le(j, 0x55, 8);
    le(j, 1, 4);
    le(j, commitCrc, 4);
    return j;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int32_t records;
  };
  const Case cases[] = {
      {"well formed", heads(16, 3, {{0, 2, "abcdef"}, {5, 1, "ghi"}}), 1},
      {"no head width", heads(16, 0, {{0, 1, ""}}), -1},
      {"heads wider than their blocks", heads(4, 5, {{0, 1, "abcde"}}), -1},
      {"no block size", heads(0, 3, {{0, 1, "abc"}}), -1},
      {"more heads counted than there are", heads(16, 3, {{0, 3, "abcdef"}}), -1},
      {"an empty group", heads(16, 3, {{0, 0, ""}}), -1},
      {"a group cut short", [&] {
         std::vector<uint8_t> d = heads(16, 3, {{0, 1, "abc"}});
         le(d, 9, 4);
         return d;
       }(), -1},
      {"too short for its sizes", std::vector<uint8_t>{16, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> image = journal(c.data);
    EXPECT_EQ(CheckJournalImage(image), c.records) << c.name;
    if (c.records > 0) {
      WriteAll(dir.file("a.dat"), OldA());
      WriteAll(dir.file("tablea.kjn"), std::string(image.begin(), image.end()));
      EXPECT_TRUE(RecoverLeftoverJournal(dir.str(), "TableA"));
      EXPECT_EQ(ReadAll(dir.file("a.dat")), "abc" + std::string(13, 'a') + "def" + std::string(61, 'a') + "ghi" +
                                                std::string(517, 'a'));
    }
  }
}

// A commit whose writes leave every byte of a file of its own as it was writes nothing:
// no journal, no sync.
TEST_F(CommitJournalTest, ACommitThatChangesNothingTouchesNoFile) {
  TKOLVEXEngineFile a;
  a.FFileName = dir.file("a.dat");
  a.FExclusive = true;
  a.OpenFile();
  a.Flush();
  int operations = -1;
  {
    TKOLVEXCommitJournal journal(dir.str());
    journal.BeginTable("TableA");
    journal.Attach(a);
    a.Seek(0, 0);
    a.Write(OldA().data(), int32_t(OldA().size()));
    journal.Detach(a);
    OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
    journal.Commit("TableA");
    operations = int(OSFileOperationsCounted());
    OSDisarmFileFaults();
  }
  a.CloseFile();
  EXPECT_EQ(operations, 0);
  EXPECT_FALSE(JournalLeft());
  EXPECT_EQ(ReadAll(dir.file("a.dat")), OldA());
}

TEST(FileInjectionTest, CountsOnlyTheArmedKindsAndStopsAtTheKth) {
  TempDir dir;
  const std::string name = dir.file("f");
  const int code = RunInChild([&] {
    OSArmFileFault(3, OSFileOperationBit(TOSFileOperation::Sync), TOSFaultAction::Exit, 55);
    OSHandle h = OSCreateFile(name, false, false);
    for (int i = 0; i < 5; ++i) {
      OSWriteFile(h, "x", 1);
      if (!OSFlushFile(h)) return 1;
    }
    return 0;
  });
  EXPECT_EQ(code, 55);
  // Two syncs passed, so two bytes were written before the third sync stopped it.
  EXPECT_EQ(ReadAll(name), "xxx");
  // Failing instead of stopping: the write does not happen and errno says the disk is full.
  OSArmFileFault(1, OSFileOperationBit(TOSFileOperation::Write), TOSFaultAction::Fail);
  OSHandle h = OSOpenFile(name, false, false, false, false);
  EXPECT_EQ(OSWriteFile(h, "y", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  OSDisarmFileFaults();
  EXPECT_EQ(OSWriteFile(h, "y", 1), 1);
  OSCloseFile(h);
  EXPECT_EQ(ReadAll(name), "yxx");
}

}  // namespace
}  // namespace kolvex

// The commit journal on plain files: a commit stopped before each of its file operations
// leaves the file either untouched or, after recovery, whole; a damaged journal is never
// replayed; a stale second name is removed without replaying; a full disk fails the
// commit with the file untouched. Also the injection point's own counting.
#include "engine/core/storage/commit_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_files_injection.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_support::RunInChild;
using testing_support::TempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    a.FFileName = dir.file("a.dat");
    b.FFileName = dir.file("b.dat");
    a.OpenFile();
    b.OpenFile();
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
  // Count the operations of one whole commit first: the journal's 3 writes, the second
  // name, the sync and the folder's sync; in place 2 writes, the truncation and 1 write, a sync of each file;
  // the two names deleted.
  ASSERT_EQ(RunInChild([&] {
              OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
              CommitBoth();
              return int(OSFileOperationsCounted());
            }),
            14);
  int sawOld = 0, sawNew = 0;
  for (uint32_t k = 1; k <= 15; ++k) {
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
  for (uint32_t k = 1; k <= 5; ++k) {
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
  int sawFailed = 0;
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
      ++sawFailed;
    } else {
      EXPECT_EQ(a, NewA()) << k;
      EXPECT_EQ(b, NewB()) << k;
    }
    EXPECT_FALSE(JournalLeft()) << k;
  }
  EXPECT_EQ(sawFailed, 10);  // every operation up to the commit record's sync
}

// The journal of a commit killed after its sync, as bytes, damaged in every way a crash
// or a hostile file can: it is never replayed, and a whole copy always is.
TEST_F(CommitJournalTest, DamagedJournalIsNeverReplayed) {
  ASSERT_EQ(RunInChild([&] {
              // The first in-place write is the 6th operation (after 3 writes, a link, a sync).
              OSArmFileFault(6, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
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
              OSArmFileFault(6, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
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
  std::thread release([look] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    OSCloseFile(look);
  });
  EXPECT_NO_THROW(CommitBoth());
  release.join();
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

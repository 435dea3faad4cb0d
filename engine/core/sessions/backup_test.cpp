// Backups: a compressed backup of three tables, its information, and one table restored
// into an empty folder; the exact layout of a plain backup; damaged, cut-short and hostile
// backups refused without touching the target folder; a failed backup keeping the earlier
// one; waiting for another session's transaction.
#include "engine/core/sessions/backup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/database_testing.h"
#include "platform/rtl/date_time.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using namespace testing_database;
using testing_support::TempDir;

// Runs backup, backup information and restore on real database folders and compares the resulting
// files byte for byte. BackupTest builds a source database of three tables and lets its log and
// progress callbacks write into an Account; RestoreTest adds a target folder with older tables.
// Refusals go through ExpectRefused, which photographs the target folder, tries the restore and
// demands an unchanged folder. Reader takes a plain backup apart field by field, while
// HandMadeBackup puts one together from chosen file names.
struct Account {
  std::vector<std::string> log;
  std::vector<std::string> steps;
};

// The untyped pointer comes back as it was given to SetLogCallback, so that call must pass an
// Account and nothing else.
void Log(void* c, const std::string& line) { static_cast<Account*>(c)->log.push_back(line); }
// Drops only a repeat that directly follows its twin. A step returning after a different one is
// recorded again, and the exact list comparison in the first test would then fail.
void Step(void* c, const std::string& step, uint16_t) {
  auto* a = static_cast<Account*>(c);
  // Small files report their end more than once.
  if (a->steps.empty() || a->steps.back() != step) a->steps.push_back(step);
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class BackupTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    db = Open(source.str());
    // The final true gives this table BLOB contents, so it alone yields a .blb file and a
    // "(BLOBs)" step.
    MakeTable(*db, "accounts", {"Cash", "Bank"}, true);
    MakeTable(*db, "vouchers", {"V1", "V2", "V3"});
    MakeTable(*db, "memo", {"m"});
    // The callbacks are set after the tables are made, so the log starts with the backup's own
    // lines; the first test relies on this when it reads log.front().
    db->SetLogCallback(&account, Log);
    db->SetSteppedProgressCallback(&account, Step);
    backupName = place.file("books.kbk");
  }
  // Level 0 stores the files plain, a higher level compresses them. The description is 8
  // characters but 24 bytes in UTF-8, which tests that lengths count bytes.
  bool BackupAll(uint8_t Level) {
    return db->Backup(backupName, "年次バックアップ", Level, {"accounts", "vouchers", "memo"}, false,
                      false);
  }

  // The backup lies in a folder of its own, so writing it never alters the source or target folder
  // whose contents are compared.
  TempDir source, target, place;
  TKOLVEXDatabaseManager* db = nullptr;
  Account account;
  std::string backupName;
};

TEST_F(BackupTest, CompressedBackupOfThreeTablesRestoresOneIntoAnEmptyFolder) {
  ASSERT_TRUE(BackupAll(6)) << account.log.back();
  // A find limited to position 0 is a prefix test; the start time that ends the line is left
  // unchecked.
  EXPECT_EQ(account.log.front().rfind("Backup of database " + db->ProperDatabaseName() + " started at ", 0), 0u);
  EXPECT_TRUE(Contains(account.log, "Backing up table accounts (BLOBs) "));
  EXPECT_TRUE(Contains(account.log, "Backup of table memo completed"));
  EXPECT_EQ(account.steps, (std::vector<std::string>{"accounts (data)", "accounts (indexes)",
                                                     "accounts (BLOBs)", "vouchers (data)",
                                                     "vouchers (indexes)", "memo (data)",
                                                     "memo (indexes)"}));
  // Smaller than its tables: the contents are compressed.
  EXPECT_LT(std::filesystem::file_size(backupName),
            std::filesystem::file_size(source.file("vouchers.dat")));

  std::string description;
  double when = 0;
  // The leftover entry shows that BackupInfo replaces the list instead of adding to it.
  std::vector<std::string> tables{"stale"};
  ASSERT_TRUE(db->BackupInfo(backupName, description, when, tables));
  EXPECT_EQ(description, "年次バックアップ");
  // Dates count in days, so 1.0 / 24 allows one hour between the backup and this check.
  EXPECT_LT(std::fabs(when - rtl::Now()), 1.0 / 24);
  EXPECT_EQ(tables, (std::vector<std::string>{"accounts", "vouchers", "memo"}));

  TKOLVEXDatabaseManager* empty = Open(target.str());
  Account restoreAccount;
  empty->SetLogCallback(&restoreAccount, Log);
  // The capitals show that table names match without regard to case. The files still come out
  // under the stored spelling, while the log repeats the caller's.
  ASSERT_TRUE(empty->Restore(backupName, {"ACCOUNTS"}, false, false)) << restoreAccount.log.back();
  for (const char* file : {"accounts.dat", "accounts.idx", "accounts.blb"})
    EXPECT_EQ(FileBytes(target.file(file)), FileBytes(source.file(file))) << file;
  EXPECT_FALSE(std::filesystem::exists(target.file("vouchers.dat")));
  EXPECT_TRUE(Contains(restoreAccount.log, "Restore of table ACCOUNTS completed"));
  std::vector<std::string> names;
  empty->ListTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"accounts"});
  TKOLVEXTableManager* t = empty->OpenTable("accounts", "", false, false, false, false, false, true);
  EXPECT_EQ(NameOf(*t, 2), "Bank");
  empty->CloseTable(t, false, false, false, false);
}

// Reads the fields of a backup file in order, as the layout draws them.
struct Reader {
  explicit Reader(std::vector<uint8_t> Bytes) : bytes(std::move(Bytes)) {}
  // A string is one length byte followed by that many bytes: "d" takes two bytes, 1 and 'd'.
  std::string String() {
    const size_t n = bytes.at(pos);
    std::string s(bytes.begin() + std::ptrdiff_t(pos + 1), bytes.begin() + std::ptrdiff_t(pos + 1 + n));
    pos += 1 + n;
    return s;
  }
  // The lowest byte comes first, so 4, 0, 0, 0 reads as 4. A four-byte value passes through
  // int32_t to keep its sign: four FF bytes give -1, not 4294967295.
  int64_t Int(size_t Size) {
    uint64_t v = 0;
    for (size_t i = 0; i < Size; ++i) v |= uint64_t(bytes.at(pos + i)) << (8 * i);
    pos += Size;
    return Size == 4 ? int64_t(int32_t(v)) : int64_t(v);
  }
  std::vector<uint8_t> Take(size_t n) {
    std::vector<uint8_t> part(bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos + n));
    pos += n;
    return part;
  }
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

TEST_F(BackupTest, PlainBackupHoldsTheFilesExactlyAsTheLayoutDraws) {
  // The table is named with its data extension here, yet the header below must hold plain
  // "vouchers".
  ASSERT_TRUE(db->Backup(backupName, "d", 0, {"vouchers.dat"}, false, false));
  Reader r(FileBytes(backupName));
  uint8_t signature[16];
  MD5DigestToBytes(GetEngineManager()->Settings().SignatureDigest, signature);
  EXPECT_EQ(r.Take(16), std::vector<uint8_t>(signature, signature + 16));
  EXPECT_EQ(r.Int(8), 44500);
  // Skips the date and time, which differ on each run.
  r.Take(8);
  EXPECT_EQ(r.String(), "d");
  EXPECT_EQ(r.Int(4), 1);
  EXPECT_EQ(r.String(), "vouchers");
  EXPECT_EQ(r.String(), "vouchers.dat");
  // The BLOB field count stands between the name and the size of the data file; the index file's
  // name and size are adjacent.
  EXPECT_EQ(r.Int(4), 0);  // no BLOB fields
  const std::vector<uint8_t> data = FileBytes(source.file("vouchers.dat"));
  EXPECT_EQ(r.Int(8), int64_t(data.size()));
  EXPECT_EQ(r.Take(data.size()), data);
  EXPECT_EQ(r.String(), "vouchers.idx");
  const std::vector<uint8_t> index = FileBytes(source.file("vouchers.idx"));
  EXPECT_EQ(r.Int(8), int64_t(index.size()));
  EXPECT_EQ(r.Take(index.size()), index);
  // Nothing may follow the last file's contents.
  EXPECT_EQ(r.pos, r.bytes.size());
}

// A target folder that already holds older versions of two of the tables.
class RestoreTest : public BackupTest {
 protected:
  // The target has accounts and memo but no vouchers, so a refused restore can be caught both
  // overwriting an old table and leaving a new one behind.
  void SetUp() override {
    BackupTest::SetUp();
    TKOLVEXDatabaseManager* t = Open(target.str());
    MakeTable(*t, "accounts", {"Old"}, true);
    MakeTable(*t, "memo", {"old", "older"});
    targetDb = t;
    targetDb->SetLogCallback(&restoreAccount, Log);
  }
  // Restores every table from Bytes and expects a refusal that leaves the folder alone.
  void ExpectRefused(const std::vector<uint8_t>& Bytes, const std::string& Why) {
    const std::string damaged = place.file("damaged.kbk");
    WriteBytes(damaged, Bytes);
    const auto before = FolderContents(target.path());
    Account& a = restoreAccount;
    // The log is shared by successive calls; without clearing it, an earlier refusal's error line
    // would satisfy the check below.
    a.log.clear();
    EXPECT_FALSE(targetDb->Restore(damaged, {"accounts", "vouchers", "memo"}, false, false)) << Why;
    EXPECT_TRUE(Contains(a.log, "Error during restore of database " + targetDb->ProperDatabaseName() + " - "))
        << Why;
    EXPECT_EQ(FolderContents(target.path()), before) << Why;
    // A name such as "../accounts.dat" would land one folder above the target, where the folder
    // comparison doesn't look.
    EXPECT_FALSE(std::filesystem::exists(target.path().parent_path() / "accounts.dat")) << Why;
  }

  TKOLVEXDatabaseManager* targetDb = nullptr;
  Account restoreAccount;
};

TEST_F(RestoreTest, DamagedOrCutShortBackupsLeaveTheFolderAsItWas) {
  for (const uint8_t level : {uint8_t(0), uint8_t(6)}) {
    ASSERT_TRUE(BackupAll(level)) << account.log.back();
    const std::vector<uint8_t> whole = FileBytes(backupName);
    // The bytes before the first table name: 16 + 8 + 8 + 1 + 24 + 4 = 61. Cutting at 10 ends
    // inside the signature; cutting at 64 keeps the name's length byte and just "ac" of
    // "accounts".
    const size_t header = 16 + 8 + 8 + 1 + std::string("年次バックアップ").size() + 4;
    for (const size_t cut : {size_t(10), header + 3, whole.size() / 3, whole.size() / 2,
                             whole.size() - 40, whole.size() - 1}) {
      ExpectRefused(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(cut)),
                    "cut at " + std::to_string(cut) + " of level " + std::to_string(level));
    }
    std::vector<uint8_t> foreign = whole;
    // Flips a byte within the 16-byte signature, leaving the rest of the backup intact.
    foreign[3] ^= 0xFF;
    ExpectRefused(foreign, "signature");
    std::string description;
    double when = 0;
    std::vector<std::string> tables;
    WriteBytes(place.file("foreign.kbk"), foreign);
    EXPECT_FALSE(db->BackupInfo(place.file("foreign.kbk"), description, when, tables));
    EXPECT_TRUE(tables.empty());
  }
  // A compressed block spoilt in the last table's contents.
  std::vector<uint8_t> spoilt = FileBytes(backupName);
  spoilt[spoilt.size() - 30] ^= 0x5A;
  spoilt[spoilt.size() - 31] ^= 0x5A;
  ExpectRefused(spoilt, "compressed block");
  // The undamaged backup still restores.
  EXPECT_TRUE(targetDb->Restore(backupName, {"accounts", "vouchers", "memo"}, false, false));
  EXPECT_EQ(FileBytes(target.file("memo.dat")), FileBytes(source.file("memo.dat")));
}

// A backup of one entry for table "a" whose file names are given.
std::vector<uint8_t> HandMadeBackup(const std::string& Folder, const std::string& DataName,
                                    const std::string& IndexName, int32_t BlobFields,
                                    const std::string& BlobName) {
  TKOLVEXEngineFile f;
  f.FFileName = Folder + "hand.kbk";
  f.CreateFile();
  WriteBackupHeader(f, "", 0, {"a"});
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // The data heading is written in pieces because the BLOB field count goes between its name and
  // its size; WriteFileHeading would put them side by side.
  f.WriteString(DataName);
  WriteBlobFieldCount(f, BlobFields);
  // The size 4 as eight bytes, lowest first, matching the four content bytes that follow.
  const uint8_t size[8] = {4, 0, 0, 0, 0, 0, 0, 0};
  f.Write(size, 8);
  f.Write(bytes, 4);
  WriteFileHeading(f, {IndexName, 4});
  f.Write(bytes, 4);
  // One BLOB file is written however large the count is, so 70000 tests the count's upper limit of
  // 65,535 without a huge file.
  if (BlobFields > 0) {
    WriteFileHeading(f, {BlobName, 4});
    f.Write(bytes, 4);
  }
  f.CloseFile();
  std::vector<uint8_t> made = FileBytes(Folder + "hand.kbk");
  std::filesystem::remove(Folder + "hand.kbk");
  return made;
}

TEST_F(RestoreTest, NamesFromTheBackupMustBeTheTablesOwn) {
  struct Case {
    const char* data;
    const char* index;
    int32_t blobs;
    const char* blob;
  };
  // In turn: two names that leave or enter a folder, an index and a BLOB file of another table, a
  // BLOB name with a folder, a wrong data extension, and a count out of range.
  for (const Case c : {Case{"../accounts.dat", "../accounts.idx", 0, ""},
                       Case{"sub/accounts.dat", "sub/accounts.idx", 0, ""},
                       Case{"accounts.dat", "memo.idx", 0, ""},
                       Case{"accounts.dat", "accounts.idx", 1, "vouchers.blb"},
                       Case{"accounts.dat", "accounts.idx", 1, "../accounts.blb"},
                       Case{"accounts.txt", "accounts.idx", 0, ""},
                       Case{"accounts.dat", "accounts.idx", 70000, "accounts.blb"}}) {
    ExpectRefused(HandMadeBackup(place.str(), c.data, c.index, c.blobs, c.blob),
                  std::string(c.data) + " " + c.index + " " + c.blob);
  }
  // The hand-made form itself is sound: with the table's own names it restores.
  WriteBytes(place.file("good.kbk"),
             HandMadeBackup(place.str(), "accounts.dat", "accounts.idx", 0, ""));
  EXPECT_TRUE(targetDb->Restore(place.file("good.kbk"), {"accounts"}, false, false))
      << restoreAccount.log.back();
  // Four bytes are no real index, yet they arrive unchanged: the restore copies contents without
  // interpreting them.
  EXPECT_EQ(FileBytes(target.file("accounts.idx")), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(RestoreTest, OnlyListedTablesAreRestored) {
  ASSERT_TRUE(BackupAll(1));
  const auto before = FolderContents(target.path());
  // A name the backup doesn't hold is no error; the restore succeeds and changes nothing.
  EXPECT_TRUE(targetDb->Restore(backupName, {"nothing"}, false, false));
  EXPECT_EQ(FolderContents(target.path()), before);
  EXPECT_TRUE(targetDb->Restore(backupName, {"memo"}, false, false));
  EXPECT_EQ(FileBytes(target.file("memo.dat")), FileBytes(source.file("memo.dat")));
  EXPECT_EQ(FileBytes(target.file("accounts.dat")), before.at("accounts.dat"));
}

TEST_F(RestoreTest, ATableInUseElsewhereFailsTheWholeRestore) {
  ASSERT_TRUE(BackupAll(1));
  TKOLVEXSessionManager* other = nullptr;
  GetEngineManager()->StartSession(other);
  TKOLVEXDatabaseManager* d = other->OpenDatabase("X", target.str(), false, false, false);
  // Memo is the last entry in the backup, so accounts and vouchers, which come before it, must not
  // stay replaced when it fails.
  TKOLVEXTableManager* t = d->OpenTable("memo", "", false, false, false, false, false, true);
  ExpectRefused(FileBytes(backupName), "memo in use");
  d->CloseTable(t, false, false, false, false);
  GetEngineManager()->CloseSession(other);
}

TEST_F(BackupTest, AFailedBackupKeepsTheEarlierOneAndLeavesNothingBehind) {
  ASSERT_TRUE(BackupAll(0));
  const auto before = FolderContents(place.path(), "");
  // One good table beside a missing one: the backup fails as a whole, and the file from the first
  // run must keep its bytes.
  EXPECT_FALSE(db->Backup(backupName, "", 0, {"accounts", "missing"}, false, false));
  EXPECT_TRUE(Contains(account.log, "Error during backup of database " + db->ProperDatabaseName() + " - "));
  EXPECT_EQ(FolderContents(place.path(), ""), before);
  // A backup that cannot be written at all is refused the same way.
  EXPECT_FALSE(db->Backup(place.file("no/such/folder.kbk"), "", 0, {"memo"}, false, false));
}

TEST_F(BackupTest, ABackupWaitsForAnotherSessionsTransactionAndThenFails) {
  TKOLVEXSessionManager* other = nullptr;
  GetEngineManager()->StartSession(other);
  TKOLVEXDatabaseManager* d = other->OpenDatabase("X", source.str(), false, false, false);
  const std::vector<std::string> tables{"memo"};
  // The transaction names only memo, yet it holds up the backup of the whole database until it is
  // committed.
  d->StartTransaction(false, &tables);
  EXPECT_FALSE(BackupAll(0));
  EXPECT_TRUE(Contains(account.log, "Transaction cannot lock the database"));
  EXPECT_FALSE(std::filesystem::exists(backupName));
  d->CommitTransaction(false, false);
  EXPECT_TRUE(BackupAll(0));
  GetEngineManager()->CloseSession(other);
}

TEST_F(BackupTest, AnActiveTransactionIsCommittedFirst) {
  TKOLVEXTableManager* t = db->OpenTable("memo", "", false, false, false, false, false, true);
  db->StartTransaction(false, nullptr);
  // The record is appended inside the open transaction. Finding it as record 2 of the restored
  // table, after "m", proves that the commit came before the copying.
  AppendName(*t, "new");
  ASSERT_TRUE(BackupAll(0));
  EXPECT_FALSE(db->FInTransaction);
  db->CloseTable(t, false, false, false, false);
  TKOLVEXDatabaseManager* empty = Open(target.str());
  ASSERT_TRUE(empty->Restore(backupName, {"memo"}, false, false));
  t = empty->OpenTable("memo", "", false, false, false, false, false, true);
  EXPECT_EQ(NameOf(*t, 2), "new");
  empty->CloseTable(t, false, false, false, false);
}

TEST_F(BackupTest, TheMemoryDatabaseRestoresInMemory) {
  ASSERT_TRUE(BackupAll(3));
  TKOLVEXDatabaseManager* m = session->OpenDatabase("Memory", "", false, false, false);
  // Two records under the same name as a backed-up table: reading "m" as record 1 afterwards shows
  // that the old contents were replaced.
  MakeTable(*m, "memo", {"to be replaced", "too"});
  ASSERT_TRUE(m->Restore(backupName, {"memo", "vouchers"}, false, false));
  for (const char* table : {"memo", "vouchers"}) {
    TKOLVEXTableManager* t = m->OpenTable(table, "", false, false, false, false, false, true);
    EXPECT_EQ(NameOf(*t, 1), std::string(table) == "memo" ? "m" : "V1");
    m->CloseTable(t, false, false, false, false);
    // The relative path looks in the current folder, where a restore with an empty database folder
    // would leave its files.
    EXPECT_FALSE(std::filesystem::exists(std::string(table) + ".dat"));
  }
  std::vector<std::string> names;
  m->ListTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"memo", "vouchers"}));
  m->DeleteTable("memo");
  m->DeleteTable("vouchers");
}

}  // namespace
}  // namespace kolvex

// Crash tests of commits and file swaps, with their harness: a voucher-like workload on
// two tables of a real database, its check, child processes that are killed, and a
// power-loss file layer that rebuilds the folder as a power failure would have left it.
// MORVIX_CRASH_TRIALS sets the trials per test (CI runs the small default).
//
// The workload: "vouchers" (VNo, Version, Lines, Sum, Memo) and "lines" (VNo, Version,
// LineNo, Amount, Text), each with a secondary index on VNo. A save, in one transaction
// (database-wide or restricted to the two tables, chosen by the seed), either appends a
// new voucher with 2 to 6 lines, or edits an existing one: its old lines are deleted,
// new ones inserted, and its header and memo rewritten with the next version. The memo's
// text and length follow from VNo and Version, and the header holds the line count and
// the sum of the amounts, so that a half-saved voucher shows in every field.
//
// A third table, "slips" (the line table's layout), holds vouchers of one table each: a
// header (LineNo 0, Amount the sum, Text the line count) and its lines. Their saves are
// one-table commits made back to back, so that a commit finds the previous one's journal
// still being retired and takes the table's second journal file. Slip numbers start at
// kFirstSlip, apart from the vouchers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/engine_error.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_files_injection.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_old_format_testing.h"
#include "testing/power_loss.h"
#include "testing/shared_mappings.h"

namespace kolvex::testing_crash {

// What the parent learnt from the child's reports: the last reported version per voucher.
using TReported = std::map<int32_t, int32_t>;

struct TVoucher {
  int32_t Version = 0;
  int32_t Lines = 0;
  int32_t Sum = 0;
  std::string Memo;
};

std::string MemoText(int32_t VNo, int32_t Version);

// A table's commit journal file (either of its two standing ones, or one of several tables).
inline bool IsJournal(const std::filesystem::path& Path) {
  const std::string ext = Path.extension().string();
  return ext == ".kjn" || ext == ".kj2";
}

// A journal that may still hold a commit: one not marked retired (a table's standing
// journal stays behind once retired, marked).
inline bool IsUnretiredJournal(const std::filesystem::path& Path) {
  return IsJournal(Path) && JournalMayBeLeftOver(Path.string());
}

constexpr int32_t kFirstSlip = 1000000;

// Creates the two tables in Folder (with trailing "/") through a session of its own.
void CreateVoucherTables(const std::string& Folder);

// Saves vouchers into an open database.
class TVoucherWriter {
 public:
  TVoucherWriter(TKOLVEXDatabaseManager* Db, uint64_t Seed);
  ~TVoucherWriter();
  // One save in its own transaction; returns (VNo, Version) of the voucher saved.
  std::pair<int32_t, int32_t> SaveNext();
  // Takes over the versions already in the tables (a writer starting on a used database).
  void Learn(const std::map<int32_t, TVoucher>& Existing);
  // New vouchers get numbers from First on (two writers at once keep apart).
  void NumberFrom(int32_t First) { FNextVNo = std::max(FNextVNo, First); }

 private:
  void DeleteLines(int32_t VNo);
  void AppendLine(int32_t VNo, int32_t Version, int32_t LineNo, int32_t Amount);
  void PutMemo(uint8_t* Record, const std::string& Memo);
  std::pair<int32_t, int32_t> SaveSlip();
  // The next save of a kind: an edit of one of the saved vouchers (once there are three)
  // or a new one numbered from Next, its next version, and MinLines to MinLines + 4
  // random amounts with their sum.
  struct TPlannedSave {
    bool Edit;
    int32_t VNo, Version;
    std::vector<int32_t> Amounts;
    int32_t Sum = 0;
  };
  TPlannedSave PlanSave(std::map<int32_t, int32_t>& Versions, int32_t& Next, int32_t MinLines);

  TKOLVEXDatabaseManager* FDb;
  std::mt19937_64 FRandom;
  std::unique_ptr<TKOLVEXCursor> FVouchers, FLines, FSlips;
  std::map<int32_t, int32_t> FVersions, FSlipVersions;
  int32_t FNextVNo = 1, FNextSlip = kFirstSlip;
  int FSlipRun = 0;  // slips still to save back to back
};

// Reads both tables. Problems (a half-saved voucher, a line without its voucher, a memo
// that does not belong to its header) are appended to Problems.
std::map<int32_t, TVoucher> ReadVouchers(TKOLVEXDatabaseManager* Db, std::vector<std::string>& Problems);

// Opens the folder in a session of its own and checks it: every reported voucher present
// with at least its reported version and at most one more, every voucher whole, and both
// tables verified clean without repair. Returns the problems found (empty: all well).
std::vector<std::string> CheckFolder(const std::string& Folder, const TReported& Reported);

// A child process running Body with a pipe on which it reports saves; the parent reads the
// reports and kills or waits for the child.
class TWorkerProcess {
 public:
  // Body gets the write end of the report pipe.
  explicit TWorkerProcess(std::function<int(int ReportFd)> Body);
  // The child as a fresh run of this test program rather than a fork of this process: a
  // fork of a process whose threads came and went inherits what the race detector knew
  // of them, and gcc's runtime then rejects the child's own threads as duplicates. The
  // child runs the current test's program with RunWorkerRole(Role, ...) in place of the
  // tests, once the parent called Go().
  TWorkerProcess(const std::string& Role, const std::vector<std::string>& Arguments);
  ~TWorkerProcess();
  // Reads the reports that have arrived (waiting up to WaitMs for the first one when
  // asked to) into Reported.
  void ReadReports(TReported& Reported, int WaitMs = 0);
  void Kill();
  // Waits for the end; the exit code, or -1 after a signal.
  int Wait();
  // Whether the child has ended (Wait then answers at once).
  bool Ended();
  // Lets a child started for a role begin.
  void Go();

 private:
  int FPid = -1;
  int FEndCode = -1;  // once Ended found the end
  int FRead = -1;
  int FGo = -1;
  std::string FPending;
};

// In a child started for a role: runs it (defined with the tests) and returns the
// child's exit code.
int RunWorkerRole(const std::string& Role, int ReportFd, const std::vector<std::string>& Arguments);

// Writes one report (VNo, Version) to the pipe.
void Report(int Fd, std::pair<int32_t, int32_t> Saved);

// A session with a database over Folder, closed again at the end of scope.
class TOpenDatabase {
 public:
  explicit TOpenDatabase(const std::string& Folder);
  ~TOpenDatabase();
  TKOLVEXDatabaseManager* Db() const { return FDb; }
  TKOLVEXSessionManager* Session() const { return FSession; }

 private:
  TKOLVEXSessionManager* FSession = nullptr;
  TKOLVEXDatabaseManager* FDb = nullptr;
};

using testing_support::TPowerLossLayer;

// Trials per test: Default, or MORVIX_CRASH_TRIALS when set (for long runs).
int TrialCount(int Default);

namespace {

constexpr uint16_t kVNo = 1, kVersion = 2, kLines = 3, kSum = 4, kMemo = 5;
constexpr uint16_t kLineNo = 3, kAmount = 4, kText = 5;

TKOLVEXTableDefinition VoucherTable() {
  using testing_cursor::Field;
  return testing_cursor::TableOf({Field("VNo", dtInteger), Field("Version", dtInteger),
                                  Field("Lines", dtInteger), Field("Sum", dtInteger),
                                  Field("Memo", dtBlob, 0, sdtMemo)},
                                 kVNo);
}

TKOLVEXTableDefinition LineTable() {
  using testing_cursor::Field;
  return testing_cursor::TableOf({Field("VNo", dtInteger), Field("Version", dtInteger),
                                  Field("LineNo", dtInteger), Field("Amount", dtInteger),
                                  Field("Text", dtString, 30)},
                                 kVNo);
}

int32_t IntField(TKOLVEXCursor& C, uint16_t Field, const uint8_t* Record) {
  int32_t v = 0;
  bool blank = true;
  C.GetField(Field, Record, &v, blank);
  return blank ? -1 : v;
}

std::string LineText(int32_t VNo, int32_t Version, int32_t LineNo) {
  return "V" + std::to_string(VNo) + "/" + std::to_string(Version) + "/" + std::to_string(LineNo);
}

std::unique_ptr<TKOLVEXCursor> OpenCursorOn(TKOLVEXDatabaseManager* Db, const char* Table) {
  auto c = std::make_unique<TKOLVEXCursor>(Db, false);
  c->SetTableName(Table);
  c->OpenCursor();
  return c;
}

// Positions C (index on VNo) on the first record of VNo, read into R.
bool FindVNo(TKOLVEXCursor& C, int32_t VNo, std::vector<uint8_t>& R) {
  std::vector<uint8_t> key(C.RecordSize(), 0);
  C.InitRecord(key.data());
  C.PutField(kVNo, key.data(), &VNo);
  R.assign(C.RecordSize(), 0);
  return C.Find(false, key.data(), 1, false, 0, R.data()) && IntField(C, kVNo, R.data()) == VNo;
}

}  // namespace

std::string MemoText(int32_t VNo, int32_t Version) {
  std::string memo = "memo of voucher " + std::to_string(VNo) + " version " + std::to_string(Version) + ":";
  // Lengths from a few bytes to several BLOB blocks.
  const size_t length = 40 + size_t((VNo * 7919 + Version * 104729) % 3000);
  while (memo.size() < length) memo += char('a' + (memo.size() * 31 + size_t(VNo + Version)) % 26);
  return memo;
}

void CreateVoucherTables(const std::string& Folder) {
  TOpenDatabase open(Folder);
  open.Db()->CloseTable(open.Db()->CreateTable("vouchers", false, VoucherTable()), false, false, false, false);
  open.Db()->CloseTable(open.Db()->CreateTable("lines", false, LineTable()), false, false, false, false);
}

namespace {

// The slips table when the database has one, else null.
std::unique_ptr<TKOLVEXCursor> OpenSlips(TKOLVEXDatabaseManager* Db) {
  try {
    return OpenCursorOn(Db, "slips");
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// --- the writer --------------------------------------------------------------------------------

TVoucherWriter::TVoucherWriter(TKOLVEXDatabaseManager* Db, uint64_t Seed) : FDb(Db), FRandom(Seed) {
  FVouchers = OpenCursorOn(Db, "vouchers");
  FLines = OpenCursorOn(Db, "lines");
  FVouchers->SetIndexName("BySecondary");
  FLines->SetIndexName("BySecondary");
  FSlips = OpenSlips(Db);
  if (FSlips) FSlips->SetIndexName("BySecondary");
}

TVoucherWriter::~TVoucherWriter() {
  try {
    FVouchers->CloseCursor(true);
    FLines->CloseCursor(true);
    if (FSlips) FSlips->CloseCursor(true);
  } catch (...) {
  }
}

void TVoucherWriter::Learn(const std::map<int32_t, TVoucher>& Existing) {
  for (const auto& [vno, v] : Existing) {
    if (vno >= kFirstSlip) {
      FSlipVersions[vno] = v.Version;
      FNextSlip = std::max(FNextSlip, vno + 1);
      continue;
    }
    FVersions[vno] = v.Version;
    FNextVNo = std::max(FNextVNo, vno + 1);
  }
}

void TVoucherWriter::PutMemo(uint8_t* Record, const std::string& Memo) {
  int32_t size = 0;
  FVouchers->Blobs().OpenBlob(kMemo, Record, bomReadWrite, false, false, size);
  FVouchers->Blobs().TruncateBlob(kMemo, Record, 0, false);
  FVouchers->Blobs().PutBlob(kMemo, Record, 0, Memo.data(), int32_t(Memo.size()), false);
}

void TVoucherWriter::DeleteLines(int32_t VNo) {
  std::vector<uint8_t> r;
  // The lines of every other voucher go as one run, as a DELETE statement deletes them,
  // so that the kills and power cuts also fall inside such runs.
  if (VNo % 2 == 0 && FLines->DeleteRunsPossible()) {
    std::vector<int32_t> numbers;
    for (bool more = FindVNo(*FLines, VNo, r); more && IntField(*FLines, kVNo, r.data()) == VNo;
         more = FLines->GetNextRecord(r.data()) == 0)
      numbers.push_back(FLines->PhysicalRecordNumber());
    std::sort(numbers.begin(), numbers.end());
    FLines->DeleteRecordRun(numbers.data(), int32_t(numbers.size()));
    return;
  }
  while (FindVNo(*FLines, VNo, r)) {
    FLines->GetCurrentRecord(r.data(), true);
    FLines->DeleteRecord(r.data());
  }
}

void TVoucherWriter::AppendLine(int32_t VNo, int32_t Version, int32_t LineNo, int32_t Amount) {
  std::vector<uint8_t> r(FLines->RecordSize(), 0);
  FLines->InitRecord(r.data());
  const std::string text = LineText(VNo, Version, LineNo);
  FLines->PutField(kVNo, r.data(), &VNo);
  FLines->PutField(kVersion, r.data(), &Version);
  FLines->PutField(kLineNo, r.data(), &LineNo);
  FLines->PutField(kAmount, r.data(), &Amount);
  FLines->PutField(kText, r.data(), text.c_str());
  FLines->AppendRecord(r.data());
}

TVoucherWriter::TPlannedSave TVoucherWriter::PlanSave(std::map<int32_t, int32_t>& Versions,
                                                     int32_t& Next, int32_t MinLines) {
  TPlannedSave plan;
  plan.Edit = Versions.size() >= 3 && FRandom() % 3 == 0;
  if (plan.Edit) {
    auto it = Versions.begin();
    std::advance(it, long(FRandom() % Versions.size()));
    plan.VNo = it->first;
  } else {
    plan.VNo = Next++;
  }
  plan.Version = Versions[plan.VNo] + 1;
  const int32_t lines = MinLines + int32_t(FRandom() % 5);
  for (int32_t i = 0; i < lines; ++i) {
    plan.Amounts.push_back(int32_t(FRandom() % 100000));
    plan.Sum += plan.Amounts.back();
  }
  return plan;
}

// A slip in a one-table commit: a new one, or an edit that deletes the old header and lines
// and writes them again with the next version (the header between the lines, so that a
// torn save shows whichever half is missing).
std::pair<int32_t, int32_t> TVoucherWriter::SaveSlip() {
  const TPlannedSave plan = PlanSave(FSlipVersions, FNextSlip, 1);
  const int32_t vno = plan.VNo, version = plan.Version, lines = int32_t(plan.Amounts.size()),
                sum = plan.Sum;
  const std::vector<int32_t>& amounts = plan.Amounts;
  auto put = [&](int32_t LineNo, int32_t Amount, const std::string& Text) {
    std::vector<uint8_t> r(FSlips->RecordSize(), 0);
    FSlips->InitRecord(r.data());
    FSlips->PutField(kVNo, r.data(), &vno);
    FSlips->PutField(kVersion, r.data(), &version);
    FSlips->PutField(kLineNo, r.data(), &LineNo);
    FSlips->PutField(kAmount, r.data(), &Amount);
    FSlips->PutField(kText, r.data(), Text.c_str());
    FSlips->AppendRecord(r.data());
  };
  const std::vector<std::string> one = {"slips"};
  FDb->StartTransaction(false, &one);
  try {
    std::vector<uint8_t> r;
    while (FindVNo(*FSlips, vno, r)) {
      FSlips->GetCurrentRecord(r.data(), true);
      FSlips->DeleteRecord(r.data());
    }
    for (int32_t i = 0; i < lines; ++i) {
      if (i == lines / 2) put(0, sum, std::to_string(lines));
      put(i + 1, amounts[size_t(i)], LineText(vno, version, i + 1));
    }
    FDb->CommitTransaction(true, false);
  } catch (...) {
    FDb->RollbackTransaction(false);
    throw;
  }
  FSlipVersions[vno] = version;
  return {vno, version};
}

std::pair<int32_t, int32_t> TVoucherWriter::SaveNext() {
  // With a slips table, runs of a few slips come between the vouchers.
  if (FSlips && FSlipRun == 0 && FRandom() % 2 == 0) FSlipRun = 1 + int(FRandom() % 6);
  if (FSlipRun > 0) {
    --FSlipRun;
    return SaveSlip();
  }
  const TPlannedSave plan = PlanSave(FVersions, FNextVNo, 2);
  const int32_t vno = plan.VNo, version = plan.Version, lines = int32_t(plan.Amounts.size()),
                sum = plan.Sum;
  const std::vector<int32_t>& amounts = plan.Amounts;
  const bool edit = plan.Edit;
  const std::vector<std::string> both = {"vouchers", "lines"};
  if (FRandom() % 2 == 0)
    FDb->StartTransaction(false, &both);
  else
    FDb->StartTransaction(false);
  try {
    std::vector<uint8_t> header;
    if (edit) {
      if (!FindVNo(*FVouchers, vno, header)) throw std::runtime_error("voucher to edit is missing");
      FVouchers->GetCurrentRecord(header.data(), true);
      DeleteLines(vno);
    } else {
      header.assign(FVouchers->RecordSize(), 0);
      FVouchers->InitRecord(header.data());
      FVouchers->PutField(kVNo, header.data(), &vno);
    }
    // Half the lines before the header is written, half after, so that a torn save shows
    // in either table.
    for (int32_t i = 0; i < lines / 2; ++i) AppendLine(vno, version, i + 1, amounts[size_t(i)]);
    FVouchers->PutField(kVersion, header.data(), &version);
    FVouchers->PutField(kLines, header.data(), &lines);
    FVouchers->PutField(kSum, header.data(), &sum);
    PutMemo(header.data(), MemoText(vno, version));
    if (edit)
      FVouchers->ModifyRecord(header.data());
    else
      FVouchers->AppendRecord(header.data());
    for (int32_t i = lines / 2; i < lines; ++i) AppendLine(vno, version, i + 1, amounts[size_t(i)]);
    FDb->CommitTransaction(true, false);
  } catch (...) {
    FDb->RollbackTransaction(false);
    throw;
  }
  FVersions[vno] = version;
  return {vno, version};
}

// --- the check ------------------------------------------------------------------------------------

std::map<int32_t, TVoucher> ReadVouchers(TKOLVEXDatabaseManager* Db, std::vector<std::string>& Problems) {
  std::map<int32_t, TVoucher> vouchers;
  auto v = OpenCursorOn(Db, "vouchers");
  auto l = OpenCursorOn(Db, "lines");
  std::vector<uint8_t> r(v->RecordSize());
  v->SetToBegin();
  while (v->GetNextRecord(r.data()) == 0) {
    const int32_t vno = IntField(*v, kVNo, r.data());
    TVoucher& x = vouchers[vno];
    if (x.Version != 0) Problems.push_back("voucher " + std::to_string(vno) + " twice");
    x.Version = IntField(*v, kVersion, r.data());
    x.Lines = IntField(*v, kLines, r.data());
    x.Sum = IntField(*v, kSum, r.data());
    int32_t size = 0;
    v->Blobs().OpenBlob(kMemo, r.data(), bomRead, false, false, size);
    x.Memo.assign(size_t(size), '\0');
    int32_t got = 0;
    if (size > 0) v->Blobs().GetBlob(kMemo, r.data(), 0, x.Memo.data(), size, got, false);
    v->Blobs().FreeBlob(kMemo, r.data(), false, false);
    x.Memo.resize(size_t(got));
    if (x.Memo != MemoText(vno, x.Version))
      Problems.push_back("voucher " + std::to_string(vno) + " memo does not match version " +
                         std::to_string(x.Version) + " (" + std::to_string(got) + " bytes)");
  }
  std::map<int32_t, std::pair<int32_t, int32_t>> counted;  // lines, sum
  std::vector<uint8_t> lr(l->RecordSize());
  l->SetToBegin();
  while (l->GetNextRecord(lr.data()) == 0) {
    const int32_t vno = IntField(*l, kVNo, lr.data());
    const int32_t version = IntField(*l, kVersion, lr.data());
    char text[64] = {};
    bool blank = true;
    l->GetField(kText, lr.data(), text, blank);
    auto found = vouchers.find(vno);
    if (found == vouchers.end()) {
      Problems.push_back("line of missing voucher " + std::to_string(vno));
      continue;
    }
    if (version != found->second.Version)
      Problems.push_back("voucher " + std::to_string(vno) + " version " + std::to_string(found->second.Version) +
                         " has a line of version " + std::to_string(version));
    if (text != LineText(vno, version, IntField(*l, kLineNo, lr.data())))
      Problems.push_back("line text " + std::string(text));
    counted[vno].first++;
    counted[vno].second += IntField(*l, kAmount, lr.data());
  }
  for (const auto& [vno, x] : vouchers)
    if (counted[vno] != std::make_pair(x.Lines, x.Sum))
      Problems.push_back("voucher " + std::to_string(vno) + " holds " + std::to_string(counted[vno].first) +
                         " lines of " + std::to_string(x.Lines));
  v->CloseCursor(true);
  l->CloseCursor(true);
  if (auto s = OpenSlips(Db)) {
    // Slips: one header each, every line of the header's version, count and sum as it says.
    std::map<int32_t, std::pair<int32_t, int32_t>> slipCounted;
    std::vector<uint8_t> sr(s->RecordSize());
    s->SetToBegin();
    while (s->GetNextRecord(sr.data()) == 0) {
      const int32_t vno = IntField(*s, kVNo, sr.data());
      const int32_t version = IntField(*s, kVersion, sr.data());
      const int32_t lineNo = IntField(*s, kLineNo, sr.data());
      char text[64] = {};
      bool blank = true;
      s->GetField(kText, sr.data(), text, blank);
      TVoucher& x = vouchers[vno];
      if (vno < kFirstSlip) Problems.push_back("slip numbered " + std::to_string(vno));
      if (x.Version != 0 && x.Version != version)
        Problems.push_back("slip " + std::to_string(vno) + " mixes versions " + std::to_string(x.Version) +
                           " and " + std::to_string(version));
      x.Version = version;
      if (lineNo == 0) {
        if (x.Lines != 0) Problems.push_back("slip " + std::to_string(vno) + " has two headers");
        x.Lines = std::atoi(text);
        x.Sum = IntField(*s, kAmount, sr.data());
        x.Memo = "header";
        continue;
      }
      if (text != LineText(vno, version, lineNo)) Problems.push_back("slip line text " + std::string(text));
      slipCounted[vno].first++;
      slipCounted[vno].second += IntField(*s, kAmount, sr.data());
    }
    for (auto& [vno, x] : vouchers) {
      if (vno < kFirstSlip) continue;
      if (x.Memo != "header") Problems.push_back("slip " + std::to_string(vno) + " without header");
      if (slipCounted[vno] != std::make_pair(x.Lines, x.Sum))
        Problems.push_back("slip " + std::to_string(vno) + " holds " + std::to_string(slipCounted[vno].first) +
                           " lines of " + std::to_string(x.Lines));
      x.Memo.clear();
    }
    s->CloseCursor(true);
  }
  return vouchers;
}

std::vector<std::string> CheckFolder(const std::string& Folder, const TReported& Reported) {
  std::vector<std::string> problems;
  try {
    TOpenDatabase open(Folder);
    const std::map<int32_t, TVoucher> vouchers = ReadVouchers(open.Db(), problems);
    for (const auto& [vno, version] : Reported) {
      auto found = vouchers.find(vno);
      if (found == vouchers.end())
        problems.push_back("reported voucher " + std::to_string(vno) + " lost");
      else if (found->second.Version < version || found->second.Version > version + 1)
        problems.push_back("voucher " + std::to_string(vno) + " version " + std::to_string(found->second.Version) +
                           ", reported " + std::to_string(version));
    }
    for (const auto& [vno, v] : vouchers)
      if (Reported.count(vno) == 0 && v.Version != 1)
        problems.push_back("unreported voucher " + std::to_string(vno) + " at version " + std::to_string(v.Version));
    std::vector<std::string> tables = {"vouchers", "lines"};
    if (std::filesystem::exists(Folder + "slips.dat")) tables.push_back("slips");
    for (const std::string& table : tables) {
      TKOLVEXCursor verify(open.Db(), false);
      verify.SetTableName(table);
      verify.SetExclusive(true);
      if (!verify.Structure().RepairTable(true, false, false, false, false))
        problems.push_back("verify of " + table + " found faults");
    }
  } catch (const std::exception& e) {
    problems.push_back(std::string("failure: ") + e.what());
  }
  // Nothing of a commit stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    if (IsUnretiredJournal(entry.path())) problems.push_back("journal left: " + entry.path().string());
  return problems;
}

// --- processes -------------------------------------------------------------------------------------

TOpenDatabase::TOpenDatabase(const std::string& Folder) {
  TKOLVEXEngineManager& e = *GetEngineManager();
  if (!e.Initialized()) e.Initialize("kolvex.lck");
  e.StartSession(FSession);
  FDb = FSession->OpenDatabase("CRASH", Folder, false, false, false);
}

TOpenDatabase::~TOpenDatabase() {
  try {
    FSession->CloseDatabase(FDb, false);
  } catch (...) {
  }
  GetEngineManager()->CloseSession(FSession);
}

void Report(int Fd, std::pair<int32_t, int32_t> Saved) {
  int32_t bytes[2] = {Saved.first, Saved.second};
  if (::write(Fd, bytes, sizeof bytes) != sizeof bytes) ::_exit(3);
}

TWorkerProcess::TWorkerProcess(std::function<int(int)> Body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  FPid = ::fork();
  if (FPid < 0) throw std::runtime_error("fork");
  if (FPid == 0) {
    ::close(fds[0]);
    int code = 1;
    try {
      code = Body(fds[1]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker: %s\n", e.what());
      code = 2;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  FRead = fds[0];
}

namespace {

// The environment that tells a run of this program it is a child started for a role:
// the role, its arguments one a line, and the report and go descriptors.
constexpr const char* kWorkerRoleVariable = "MORVIX_CRASH_WORKER_ROLE";
constexpr const char* kWorkerArgumentsVariable = "MORVIX_CRASH_WORKER_ARGUMENTS";
constexpr const char* kWorkerDescriptorsVariable = "MORVIX_CRASH_WORKER_FDS";

// Runs before any test: in a child started for a role it waits for the parent's go, runs
// the role and ends the process with its code; in any other run it does nothing.
class TWorkerRoleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv(kWorkerRoleVariable);
    if (role == nullptr) return;
    const char* fds = std::getenv(kWorkerDescriptorsVariable);
    int reportFd = -1, goFd = -1;
    if (fds == nullptr || std::sscanf(fds, "%d,%d", &reportFd, &goFd) != 2) ::_exit(6);
    std::vector<std::string> arguments;
    std::string line;
    const char* text = std::getenv(kWorkerArgumentsVariable);
    for (std::istringstream in(text != nullptr ? text : ""); std::getline(in, line);) arguments.push_back(line);
    char go = 0;
    ssize_t n;
    while ((n = ::read(goFd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) ::_exit(5);  // the parent went away
    ::close(goFd);
    int code = 1;
    try {
      code = RunWorkerRole(role, reportFd, arguments);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker %s: %s\n", role, e.what());
      code = 2;
    } catch (...) {
      code = 2;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
};

[[maybe_unused]] ::testing::Environment* const kWorkerRoles =
    ::testing::AddGlobalTestEnvironment(new TWorkerRoleEnvironment);

}  // namespace

TWorkerProcess::TWorkerProcess(const std::string& Role, const std::vector<std::string>& Arguments) {
  // [0] the reports, [1] the go; the parent's ends are not inherited.
  int report[2], go[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe");
  if (::pipe(go) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("pipe");
  }
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(go[1], F_SETFD, FD_CLOEXEC);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) throw std::runtime_error("a worker for a role is started from a test");
  std::string joined;
  for (const std::string& a : Arguments) joined += a + "\n";
  std::vector<std::string> settings = {
      std::string(kWorkerRoleVariable) + "=" + Role, std::string(kWorkerArgumentsVariable) + "=" + joined,
      std::string(kWorkerDescriptorsVariable) + "=" + std::to_string(report[1]) + "," + std::to_string(go[0])};
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  for (std::string& s : settings) environment.push_back(s.data());
  environment.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char* argv[] = {program.data(), filter.data(), nullptr};
  // The child's test banner is of no use; its standard error (the worker's failures) is.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  std::fflush(nullptr);
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  ::close(go[0]);
  if (error != 0) {
    ::close(report[0]);
    ::close(go[1]);
    throw std::runtime_error("posix_spawn: " + std::string(std::strerror(error)));
  }
  FPid = pid;
  FRead = report[0];
  FGo = go[1];
}

void TWorkerProcess::Go() {
  const char go = 1;
  if (FGo < 0 || ::write(FGo, &go, 1) != 1) throw std::runtime_error("the worker's go pipe");
}

TWorkerProcess::~TWorkerProcess() {
  if (FPid > 0) {
    Kill();
    Wait();
  }
  if (FRead >= 0) ::close(FRead);
  if (FGo >= 0) ::close(FGo);
}

void TWorkerProcess::ReadReports(TReported& Reported, int WaitMs) {
  pollfd p{FRead, POLLIN, 0};
  while (::poll(&p, 1, WaitMs) > 0) {
    char buffer[4096];
    const ssize_t n = ::read(FRead, buffer, sizeof buffer);
    if (n <= 0) break;
    FPending.append(buffer, size_t(n));
    while (FPending.size() >= 8) {
      int32_t v[2];
      std::memcpy(v, FPending.data(), 8);
      FPending.erase(0, 8);
      Reported[v[0]] = std::max(Reported[v[0]], v[1]);
    }
    WaitMs = 0;
  }
}

void TWorkerProcess::Kill() {
  if (FPid > 0) ::kill(FPid, SIGKILL);
}

int TWorkerProcess::Wait() {
  if (FPid <= 0) return FEndCode;
  int status = 0;
  while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
  }
  FPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TWorkerProcess::Ended() {
  if (FPid <= 0) return true;
  int status = 0;
  if (::waitpid(FPid, &status, WNOHANG) != FPid) return false;
  FPid = -1;
  FEndCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

int TrialCount(int Default) {
  const char* text = std::getenv("MORVIX_CRASH_TRIALS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : Default;
}

// How far trials that go on until a rare case was met may run: ten times the usual count,
// however few trials were asked for.
int RareCaseBound(int Trials, int Default) { return 10 * std::max(Trials, Default); }

}  // namespace kolvex::testing_crash

// ===== the tests ======================================================================================

namespace kolvex::testing_crash {
namespace {

std::vector<std::string> Leftovers(const std::string& Folder);

std::string Join(const std::vector<std::string>& Problems) {
  std::string all;
  for (const std::string& p : Problems) all += p + "\n";
  return all;
}

// Replaces what To holds with a copy of the files of From.
void CopyFolder(const std::string& From, const std::string& To) {
  for (const auto& entry : std::filesystem::directory_iterator(To)) std::filesystem::remove(entry.path());
  for (const auto& entry : std::filesystem::directory_iterator(From))
    std::filesystem::copy_file(entry.path(), To + entry.path().filename().string());
}

// The child's side: open Folder, learn, then save Saves vouchers, reporting each (and, when
// ReportCount, as the save -1 the file operations counted since Arm when the last save
// begins: a kill before one of them lands even when the background retirements of the
// saves before take fewer operations in another run).
int SaveVouchersIn(const std::string& Folder, int ReportFd, uint64_t Seed, int Saves,
                   const std::function<void()>& Arm, bool ReportCount = false) {
  TOpenDatabase open(Folder);
  TVoucherWriter writer(open.Db(), Seed);
  std::vector<std::string> problems;
  writer.Learn(ReadVouchers(open.Db(), problems));
  if (!problems.empty()) return 9;
  Arm();
  for (int i = 0; i < Saves; ++i) {
    if (ReportCount && i == Saves - 1) Report(ReportFd, {-1, int32_t(OSFileOperationsCounted())});
    Report(ReportFd, writer.SaveNext());
  }
  OSDisarmFileFaults();
  return 0;
}

// The writer that dies in its commit beside a survivor: Folder, seed, and the file
// operation it is stopped before.
constexpr const char* kDeadWriterRole = "dead-writer";

int SaveUntilStopped(int ReportFd, const std::vector<std::string>& Arguments) {
  if (Arguments.size() != 3) return 8;
  const uint64_t seed = std::stoull(Arguments[1]);
  const uint32_t k = uint32_t(std::stoul(Arguments[2]));
  return SaveVouchersIn(Arguments[0], ReportFd, seed, 3, [&] {
    OSSkipSyncs(true);
    OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
  });
}

// A folder with the two tables and what the parent knows of it.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    CreateVoucherTables(dir_.str());
  }
  // The slips table beside the two (the tests of the three crash modes).
  void AddSlips() {
    TOpenDatabase open(dir_.str());
    open.Db()->CloseTable(open.Db()->CreateTable("slips", false, LineTable()), false, false, false, false);
  }
  // When the slips' second journal file was last written (the least time when it is
  // missing): a trial that changed it used it. Counted and printed for a debug look, not
  // asserted: which file a commit takes depends on timing.
  std::filesystem::file_time_type SecondJournalTime() const {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(dir_.file("slips.kj2"), error);
    return error ? std::filesystem::file_time_type::min() : time;
  }
  // Whether a journal file of the slips holds a chain: after its first journal, the one
  // numbered next (a head not yet retired) or a run of them up to the number the head took
  // as it was retired; bytes of an older journal there are numbered lower.
  bool SlipsChained() const {
    auto number = [](const std::string& B, size_t At, size_t Offset) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(B[At + Offset + size_t(i)]);
      return v;
    };
    for (const char* name : {"slips.kjn", "slips.kj2"}) {
      std::ifstream in(dir_.file(name), std::ios::binary);
      const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const bool retired = b.compare(0, 8, "KVXJRT03") == 0;
      if (b.size() < 40 || (!retired && b.compare(0, 8, "KVXJRN03") != 0)) continue;
      const uint64_t head = number(b, 0, 32);
      uint64_t at = number(b, 0, 24), first = 0, last = 0;
      bool any = false;
      while (at >= 40 && at + 40 <= b.size() && b.compare(size_t(at), 8, "KVXJRN03") == 0) {
        const uint64_t n = number(b, size_t(at), 32);
        if (any && n != last + 1) break;
        if (!any) first = n;
        any = true;
        last = n;
        const uint64_t length = number(b, size_t(at), 24);
        if (length < 40) break;
        at += length;
      }
      if (any && (first == head + 1 || (retired && last == head))) return true;
    }
    return false;
  }
  // After a trial: the folder must hold every reported save whole; then what it holds is
  // what the next trial starts from.
  void CheckAndLearn(const std::string& Trial) {
    const std::vector<std::string> problems = CheckFolder(dir_.str(), reported_);
    ASSERT_TRUE(problems.empty()) << Trial << "\n" << Join(problems);
    TOpenDatabase open(dir_.str());
    std::vector<std::string> unused;
    reported_.clear();
    for (const auto& [vno, v] : ReadVouchers(open.Db(), unused)) reported_[vno] = v.Version;
  }
  int SaveVouchers(int ReportFd, uint64_t Seed, int Saves, const std::function<void()>& Arm) {
    return SaveVouchersIn(dir_.str(), ReportFd, Seed, Saves, Arm);
  }

  testing_support::TempDir dir_;
  TReported reported_;
};

// Killed at a random moment while saving: every reported save is there and whole, no save
// is there in part, and every table verifies clean. Every other trial keeps its syncs and
// so no fault injection at all: the table syncs and journal retirements then run in the
// background, and back-to-back slips overlap them (taking the second journal file, or
// chaining their journals in one file while the table syncs wait).
TEST_F(CrashTest, SavesSurviveAKillAtARandomMoment) {
  AddSlips();
  std::mt19937_64 random(2718);
  const int trials = TrialCount(25);
  int killed = 0, second = 0, secondInBackground = 0, chained = 0, ran = 0;
  // Whether a kill finds a chain or the second journal file depends on how far the
  // background retirements lag behind the saves, so on the machine's load and on a
  // sanitizer's slowness: the trials go on, a bounded number, until both were found.
  for (int t = 0; t < trials || ((second == 0 || chained == 0) && t < RareCaseBound(trials, 25)); ++t) {
    ++ran;
    const uint64_t seed = random();
    const bool background = t % 2 == 1;
    const auto secondBefore = SecondJournalTime();
    TWorkerProcess child([&](int fd) {
      return SaveVouchers(fd, seed, 400, [&] {
        if (!background) OSSkipSyncs(true);
      });
    });
    child.ReadReports(reported_, 5000);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    child.Kill();
    killed += child.Wait() == -1;
    child.ReadReports(reported_);
    second += SecondJournalTime() != secondBefore;
    secondInBackground += background && SecondJournalTime() != secondBefore;
    chained += SlipsChained();
    CheckAndLearn("trial " + std::to_string(t) + (background ? ", background retirement" : ""));
    if (HasFatalFailure()) return;
  }
  std::cout << "  " << ran << " trials, " << killed << " killed while saving, " << second
            << " wrote the second journal file (" << secondInBackground << " with background retirement), "
            << chained << " found a chain of commits in a journal file\n";
  EXPECT_GT(killed, 0) << "no kill landed while saving";
  EXPECT_GT(second, 0) << "no trial wrote the second journal file";
  EXPECT_GT(chained, 0) << "no trial chained its commits in one journal file";
}

// Stopped just before its K-th write, sync, rename, link, truncation or deletion, K one of
// the operations the same saves took before their last in a copy of the folder run without
// a fault: every trial is stopped, however the machine's load moved the retirements.
TEST_F(CrashTest, SavesSurviveAKillBeforeAnyFileOperation) {
  AddSlips();
  std::mt19937_64 random(3141);
  const int trials = TrialCount(40);
  testing_support::TempDir copy;
  int killed = 0, second = 0, ran = 0;
  // A save runs on into the second journal file only while its last retirement is still
  // running, which few trials meet when the retirements keep up: every other trial holds
  // the retirements and lets no commit chain after one, so that the second slip of a run
  // takes the second file.
  for (int t = 0; t < trials; ++t) {
    ++ran;
    const uint64_t seed = random();
    const bool held = t % 2 == 1;
    CopyFolder(dir_.str(), copy.str());
    TReported counted;
    {
      TWorkerProcess child([&](int fd) {
        return SaveVouchersIn(
            copy.str(), fd, seed, 8,
            [&] {
              OSSkipSyncs(true);
              if (held) HoldJournalRetirements(true, false);
              OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
            },
            true);
      });
      ASSERT_EQ(child.Wait(), 0) << "trial " << t << ", counting";
      child.ReadReports(counted);
    }
    ASSERT_GT(counted[-1], 0) << "trial " << t;
    const uint32_t k = 1 + uint32_t(random() % uint64_t(counted[-1]));
    const auto secondBefore = SecondJournalTime();
    TWorkerProcess child([&](int fd) {
      return SaveVouchers(fd, seed, 8, [&] {
        OSSkipSyncs(true);
        if (held) HoldJournalRetirements(true, false);
        OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      });
    });
    const int code = child.Wait();
    ASSERT_TRUE(code == 77 || code == 0) << "trial " << t << " ended with " << code;
    killed += code == 77;
    child.ReadReports(reported_);
    second += SecondJournalTime() != secondBefore;
    CheckAndLearn("trial " + std::to_string(t) + ", operation " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(killed, ran) << "a kill point beyond the operations the saves took";
  std::cout << "  " << ran << " trials, " << killed << " stopped before a file operation, " << second
            << " wrote the second journal file\n";
  EXPECT_GT(second, 0) << "no trial wrote the second journal file";
}

// A power failure at the K-th file operation: what was not synced is lost at random, the
// write under way torn. A save runs on into the second journal file only while the last
// retirement is still running, which few trials meet when the retirements keep up (none
// of 40 in one run on two cores): every third trial holds the retirements and lets no
// commit chain after one, so that the next commit takes the second file. Commits chain in
// one file only while the table syncs lag behind them, which a sanitizer's slowness made
// rare (0 of 40 in some runs): of each three trials another holds the syncs and lets the
// commits chain.
TEST_F(CrashTest, SavesSurvivePowerLoss) {
  AddSlips();
  std::mt19937_64 random(1618);
  const int trials = TrialCount(40);
  testing_support::TempDir logs;
  int lost = 0, second = 0, chained = 0;
  for (int t = 0; t < trials; ++t) {
    const uint64_t seed = random();
    const uint32_t k = 1 + uint32_t(random() % 160);
    const bool held = t % 3 != 0, chain = t % 3 == 2;
    TPowerLossLayer layer(dir_.str(), logs.file("log"));
    const auto secondBefore = SecondJournalTime();
    TWorkerProcess child([&](int fd) {
      return SaveVouchers(fd, seed, 8, [&] {
        if (held) HoldJournalRetirements(true, chain);
        layer.Install(k, seed);
      });
    });
    const int code = child.Wait();
    ASSERT_TRUE(code == 77 || code == 0) << "trial " << t << " ended with " << code;
    child.ReadReports(reported_);
    lost += code == 77;
    second += SecondJournalTime() != secondBefore;
    chained += SlipsChained();
    if (code == 77) layer.Rebuild(seed);
    CheckAndLearn("trial " + std::to_string(t) + ", operation " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
  std::cout << "  " << trials << " trials, " << lost << " with the power lost, " << second
            << " wrote the second journal file, " << chained << " found a chain of commits\n";
  // How many file operations a save takes depends on when the background retirements
  // run, so on the machine's load: about half the trials lose the power here, fewer on a
  // loaded machine; a harness whose power cuts never land finds none.
  EXPECT_GT(lost, trials / 4) << "the power was lost in too few trials";
  EXPECT_GT(second, 0) << "no trial wrote the second journal file";
  EXPECT_GT(chained, 0) << "no trial chained its commits in one journal file";
}

// The bytes of a file ("" when it is missing).
std::string FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The power fails while a slip's commit is written in place, its journal on disk; the next
// commit had begun its journal in the table's other journal file meanwhile (as it does
// while the first one's retirement runs in the background), torn. A user who sees the
// crash runs verify and repair first, which open the tables exclusively: the first of
// those opens finishes the commit from its journal, so that the verify is clean without a
// repair, the repair finds nothing, and a shared open afterwards keeps every saved voucher.
TEST_F(CrashTest, VerifyRepairThenSharedOpenAfterAPowerCutKeepEveryCommit) {
  AddSlips();
  const uint64_t seed = 5;
  testing_support::TempDir logs;
  TPowerLossLayer layer(dir_.str(), logs.file("log"));
  TWorkerProcess child([&](int fd) {
    return SaveVouchers(fd, seed, 40, [&] { layer.InstallAfterJournalSync("slips", 3, seed); });
  });
  ASSERT_EQ(child.Wait(), 77);
  child.ReadReports(reported_);
  layer.Rebuild(seed);

  // The slips' journal whole on disk, the other file torn (half of a journal's bytes).
  std::string whole, torn;
  for (const char* ext : {".kjn", ".kj2"}) {
    const std::string path = dir_.file(std::string("slips") + ext);
    if (FileBytes(path).rfind("KVXJRN", 0) == 0) whole = path;
    else torn = path;
  }
  ASSERT_FALSE(whole.empty());
  const std::string journal = FileBytes(whole);
  std::filesystem::remove(torn);
  std::ofstream(torn, std::ios::binary) << journal.substr(0, journal.size() / 2);

  {
    TOpenDatabase open(dir_.str());
    for (const char* table : {"slips", "vouchers", "lines"}) {
      SCOPED_TRACE(table);
      for (const bool verifyOnly : {true, false}) {
        TKOLVEXCursor maintenance(open.Db(), false);
        maintenance.SetTableName(table);
        maintenance.SetExclusive(true);
        bool clean = false;
        ASSERT_NO_THROW(clean = maintenance.Structure().RepairTable(verifyOnly, false, false, false, false));
        EXPECT_TRUE(clean) << (verifyOnly ? "verify" : "repair") << " found faults";
        EXPECT_TRUE(Leftovers(dir_.str()).empty());
      }
    }
  }
  const std::vector<std::string> problems = CheckFolder(dir_.str(), reported_);
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

// A child forked while this process retires a slip commit's journal in the background
// commits a slip of its own at once: through a database it opens itself, and through the
// database and cursor it inherited. The journal's descriptor the child inherited must not
// keep the journal locked in the child once this process has retired and closed it, or the
// child's commit waits for it in vain; and the changes this process made before the fork
// are not the child's own: its cursor looks at the table before it writes, and so waits for
// the retirement, rather than meet the journal still being retired. Rounds go on until a
// few forks met a retirement.
TEST_F(CrashTest, AChildForkedDuringARetirementCommitsAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's allocator is not held across a fork: a child forked while the
  // parent's retirer allocates starts its own retirer thread on a lock no thread will
  // free, and its close, which waits for that thread, never returns.
  GTEST_SKIP() << "a sanitizer's allocator does not survive a fork during another thread's allocation";
#endif
  AddSlips();
  TOpenDatabase open(dir_.str());
  TKOLVEXDatabaseManager* db = open.Db();
  auto slips = OpenSlips(db);
  ASSERT_NE(slips, nullptr);
  const std::vector<std::string> one = {"slips"};
  auto commitSlip = [&one](TKOLVEXDatabaseManager* Db, TKOLVEXCursor& Slips, int32_t VNo) {
    std::vector<uint8_t> r(Slips.RecordSize(), 0);
    Slips.InitRecord(r.data());
    Slips.PutField(kVNo, r.data(), &VNo);
    Db->StartTransaction(false, &one);
    Slips.AppendRecord(r.data());
    Db->CommitTransaction(true, false);
  };
  const std::string journals[] = {dir_.file("slips.kjn"), dir_.file("slips.kj2")};
  int next = 0;
  for (const bool inherited : {false, true}) {
    SCOPED_TRACE(inherited ? "through the inherited cursor" : "through a database of its own");
    int duringRetirement = 0, rounds = 0;
    for (; rounds < 200 && duringRetirement < 3; ++rounds, ++next) {
      commitSlip(db, *slips, kFirstSlip + next);
      TWorkerProcess child([&](int) {
        // A journal not marked retired yet: its retirement was under way at the fork.
        const bool met = OSFileMark(journals[0]) == 0 || OSFileMark(journals[1]) == 0;
        if (inherited) {
          commitSlip(db, *slips, 2 * kFirstSlip + next);
        } else {
          TOpenDatabase mine(dir_.str());
          auto own = OpenSlips(mine.Db());
          commitSlip(mine.Db(), *own, 2 * kFirstSlip + next);
          own->CloseCursor(true);
        }
        return met ? 10 : 0;
      });
      const int code = child.Wait();
      ASSERT_TRUE(code == 0 || code == 10) << "round " << rounds << ": the child's commit failed (" << code << ")";
      duringRetirement += code == 10;
    }
    EXPECT_GT(duringRetirement, 0) << rounds << " rounds";
  }
  slips->CloseCursor(true);
}

// A commit, then a change outside any transaction, synced: a power failure that loses the
// commit journal's retirement (written but not synced) must not bring the journal back to
// be replayed over the newer change.
TEST_F(CrashTest, AChangeOutsideATransactionOutlivesTheJournalOfTheCommitBefore) {
  testing_support::TempDir logs;
  TPowerLossLayer layer(dir_.str(), logs.file("log"));
  TWorkerProcess child([&](int) {
    TOpenDatabase open(dir_.str());
    auto vouchers = OpenCursorOn(open.Db(), "vouchers");
    vouchers->SetIndexName("BySecondary");
    layer.Install(0, 1);  // logs every operation, never stops
    const int32_t vno = 1, committed = 100, later = 200;
    std::vector<uint8_t> r(vouchers->RecordSize(), 0);
    vouchers->InitRecord(r.data());
    vouchers->PutField(kVNo, r.data(), &vno);
    vouchers->PutField(kSum, r.data(), &committed);
    const std::vector<std::string> tables = {"vouchers"};
    open.Db()->StartTransaction(false, &tables);
    vouchers->AppendRecord(r.data());
    open.Db()->CommitTransaction(true, false);
    // Outside a transaction, every change synced as it is written.
    open.Session()->SetForceBufferFlush(true);
    if (!FindVNo(*vouchers, vno, r)) return 3;
    vouchers->GetCurrentRecord(r.data(), true);
    vouchers->PutField(kSum, r.data(), &later);
    vouchers->ModifyRecord(r.data());
    ::_exit(77);  // the power fails
  });
  ASSERT_EQ(child.Wait(), 77);
  layer.RebuildLosingAllUnsynced();
  TOpenDatabase open(dir_.str());
  auto vouchers = OpenCursorOn(open.Db(), "vouchers");
  vouchers->SetIndexName("BySecondary");
  std::vector<uint8_t> r;
  ASSERT_TRUE(FindVNo(*vouchers, 1, r));
  EXPECT_EQ(IntField(*vouchers, kSum, r.data()), 200);
  vouchers->CloseCursor(true);
}

// A table's files renamed, or deleted and a new table made under the name, right after
// writes outside a transaction that were synced as they returned, whose table syncs and
// journal retirement the process still had to do in the background (held here, as a
// loaded machine leaves them): the power cut at every file operation from the writes on.
// A journal stays under the table's old name: the table, under whichever name the cut
// left it, holds every write and verifies clean, and a new table of a deleted one's name
// never gets the old table's journal replayed into it. A table renamed after writes that
// were not flushed one by one (a table built aside to take another's place) holds every
// one of them under its new name.
TEST_F(CrashTest, ATableRenamedOrDeletedRightAfterItsWritesStaysWholeThroughAPowerCut) {
  struct TCase {
    const char* Name;
    std::function<void(TKOLVEXDatabaseManager*)> Move;
    // Where the written table may be found after the move: its new name, or nowhere.
    const char* MovedTo;
    // The writes flushed through to the disk as they return. Those that are not promise
    // nothing before the move, but a table under its new name holds every one.
    bool Flushed = true;
  };
  const TCase cases[] = {
      {"renamed", [](TKOLVEXDatabaseManager* Db) { Db->RenameTable("vouchers", nullptr, "moved", false); },
       "moved"},
      {"deleted", [](TKOLVEXDatabaseManager* Db) { Db->DeleteTable("vouchers"); }, nullptr},
      {"renamed after writes not flushed one by one",
       [](TKOLVEXDatabaseManager* Db) { Db->RenameTable("vouchers", nullptr, "moved", false); }, "moved", false},
  };
  constexpr int32_t kRows = 3;
  const std::string base = dir_.str();
  testing_support::TempDir trial, logs;
  auto write = [&](const TCase& C, const std::function<void()>& Arm, int Fd) {
    TOpenDatabase open(trial.str());
    open.Session()->SetForceBufferFlush(C.Flushed);
    HoldJournalRetirements(true);
    Arm();
    {
      auto vouchers = OpenCursorOn(open.Db(), "vouchers");
      std::vector<uint8_t> r(vouchers->RecordSize(), 0);
      for (int32_t n = 1; n <= kRows; ++n) {
        const int32_t sum = n * 100;
        vouchers->InitRecord(r.data());
        vouchers->PutField(kVNo, r.data(), &n);
        vouchers->PutField(kSum, r.data(), &sum);
        vouchers->AppendRecord(r.data());
        Report(Fd, {n, 1});
      }
      vouchers->CloseCursor(true);
    }
    C.Move(open.Db());
    HoldJournalRetirements(false);
    WaitForJournalRetirements();
    Report(Fd, {-1, int32_t(TPowerLossLayer::OperationsCounted())});
    return 0;
  };
  // The rows of Table, or -1 when it is missing; faults found go to Problems.
  auto rows = [](TKOLVEXDatabaseManager* Db, const char* Table, std::string& Problems) {
    if (!Db->TableExists(Table, false, false)) return -1;
    int32_t count = 0;
    try {
      {
        TKOLVEXCursor verify(Db, false);
        verify.SetTableName(Table);
        verify.SetExclusive(true);
        if (!verify.Structure().RepairTable(true, false, false, false, false))
          Problems += std::string(Table) + " does not verify; ";
      }
      auto c = OpenCursorOn(Db, Table);
      std::vector<uint8_t> r(c->RecordSize());
      c->SetToBegin();
      while (c->GetNextRecord(r.data()) == 0) {
        ++count;
        if (IntField(*c, kSum, r.data()) != IntField(*c, kVNo, r.data()) * 100)
          Problems += std::string(Table) + " holds a row that was never written; ";
      }
      c->CloseCursor(true);
    } catch (const std::exception& e) {
      Problems += std::string(Table) + ": " + e.what() + "; ";
    }
    return count;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CopyFolder(base, trial.str());
    TReported counted;
    {
      TPowerLossLayer layer(trial.str(), logs.file("log"));
      TWorkerProcess child([&](int fd) { return write(c, [&] { layer.Install(0, 1); }, fd); });
      ASSERT_EQ(child.Wait(), 0);
      child.ReadReports(counted);
    }
    const int32_t operations = counted[-1];
    ASSERT_GT(operations, 0);
    std::mt19937_64 random(1217);
    int lost = 0;
    for (uint32_t k = 1; k <= uint32_t(operations); ++k) {
      const uint64_t seed = random();
      CopyFolder(base, trial.str());
      TPowerLossLayer layer(trial.str(), logs.file("log"));
      TWorkerProcess child([&](int fd) { return write(c, [&] { layer.Install(k, seed); }, fd); });
      const int code = child.Wait();
      ASSERT_TRUE(code == 77 || code == 0) << "operation " << k << " ended with " << code;
      if (code != 77) continue;
      ++lost;
      TReported written;
      child.ReadReports(written);
      // The rows whose writes returned, and the one under way.
      const int32_t least = int32_t(written.size()), most = std::min(kRows, least + 1);
      layer.Rebuild(seed);
      const std::string where = "power cut at operation " + std::to_string(k) + " of " + std::to_string(operations);
      // A rename moves the table's files one after the other: a cut between two of them
      // leaves the table split between the names (a swap of this program settles that by
      // its own record). The files are put together under the new name, to look at what
      // they hold.
      if (c.MovedTo != nullptr && std::filesystem::exists(trial.file(std::string(c.MovedTo) + ".dat")))
        for (const char* extension : {".idx", ".blb"})
          if (std::filesystem::exists(trial.file(std::string("vouchers") + extension)))
            std::filesystem::rename(trial.file(std::string("vouchers") + extension),
                                    trial.file(std::string(c.MovedTo) + extension));
      TOpenDatabase open(trial.str());
      std::string problems, unpromised;
      const int32_t there = rows(open.Db(), "vouchers", c.Flushed ? problems : unpromised);
      const int32_t moved = c.MovedTo != nullptr ? rows(open.Db(), c.MovedTo, problems) : -1;
      EXPECT_EQ(problems, "") << where;
      // Each row that was written is there (it was synced as it returned).
      const int32_t found = std::max(there, moved);
      if (there >= 0 && moved >= 0) {
        ADD_FAILURE() << where << ": the table is under both names";
      } else if (!c.Flushed) {
        if (moved >= 0) {
          EXPECT_EQ(moved, kRows) << where;
        }
      } else if (found >= 0) {
        EXPECT_TRUE(found >= least && found <= most)
            << where << ": " << found << " rows, " << least << " written";
      } else if (c.MovedTo != nullptr) {
        ADD_FAILURE() << where << ": the table is gone";
      }
      // A table made anew under the old name starts empty and whole.
      if (there < 0) {
        open.Db()->CloseTable(open.Db()->CreateTable("vouchers", false, VoucherTable()), false, false, false, false);
        std::string fresh;
        EXPECT_EQ(rows(open.Db(), "vouchers", fresh), 0) << where;
        EXPECT_EQ(fresh, "") << where;
      }
      if (HasFailure()) return;
    }
    EXPECT_GT(lost, operations / 2) << "the power was lost in too few trials";
  }
}

// One process dies in its commit while another works on the same tables with its caches
// warm: the survivor's next read finds the journal, replays it, and never sees the save
// half done; its own next save lands on the replayed tables.
TEST_F(CrashTest, SurvivorReplaysTheJournalOfADeadWriter) {
  AddSlips();
  std::mt19937_64 random(4669);
  const int trials = TrialCount(12);
  int replayed = 0;
  for (int t = 0; t < trials; ++t) {
    const uint64_t seed = random();
    const uint32_t k = 1 + uint32_t(random() % 60);
    // The child is started before this process opens anything (no shared descriptors).
    TWorkerProcess child(kDeadWriterRole, {dir_.str(), std::to_string(seed), std::to_string(k)});
    {
      TOpenDatabase open(dir_.str());
      // Every read takes the table's read lock, so that the next read after the death is
      // the one that must find the journal.
      open.Session()->SetStrictChangeDetection(true);
      std::vector<std::string> problems;
      TVoucherWriter writer(open.Db(), seed ^ 1);
      writer.Learn(ReadVouchers(open.Db(), problems));
      writer.NumberFrom(100000);
      ASSERT_TRUE(problems.empty()) << Join(problems);
      child.Go();
      const int code = child.Wait();
      ASSERT_TRUE(code == 77 || code == 0) << code;
      child.ReadReports(reported_);
      bool journal = false;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.str()))
        journal = journal || IsUnretiredJournal(entry.path());
      replayed += journal;
      // The survivor reads through its warm caches, then saves.
      const std::map<int32_t, TVoucher> seen = ReadVouchers(open.Db(), problems);
      ASSERT_TRUE(problems.empty()) << "trial " << t << ", operation " << k << "\n" << Join(problems);
      for (const auto& [vno, version] : reported_) EXPECT_GE(seen.count(vno) ? seen.at(vno).Version : 0, version);
      // What the survivor read is what is on disk now (the journal was finished first).
      {
        TOpenDatabase other(dir_.str());
        std::vector<std::string> unused;
        const std::map<int32_t, TVoucher> onDisk = ReadVouchers(other.Db(), unused);
        EXPECT_EQ(onDisk.size(), seen.size()) << "trial " << t << ", operation " << k;
      }
      writer.Learn(seen);
      const auto saved = writer.SaveNext();
      reported_[saved.first] = std::max(reported_[saved.first], saved.second);
    }
    CheckAndLearn("trial " + std::to_string(t) + ", operation " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
  // The trials must include deaths in the middle of a commit.
  EXPECT_GT(replayed, 0);
  std::cout << "  " << trials << " trials, " << replayed << " left a journal for the survivor\n";
}

// A commit that cannot write its journal (full disk) fails, leaves the tables as they
// were, and can only be rolled back; the next save works.
TEST_F(CrashTest, AFullDiskFailsTheCommitAndLeavesTheTablesAsTheyWere) {
  TOpenDatabase open(dir_.str());
  TVoucherWriter writer(open.Db(), 99);
  reported_[writer.SaveNext().first] = 1;
  // Every write into a journal fails as on a full disk.
  OSSetFileObserver(
      [](void*, const TOSFileEvent& e) {
        if (e.Operation != TOSFileOperation::Write || !IsJournal(e.Path)) return true;
        errno = ENOSPC;
        return false;
      },
      nullptr);
  EXPECT_ANY_THROW(writer.SaveNext());
  OSDisarmFileFaults();
  std::vector<std::string> problems;
  const std::map<int32_t, TVoucher> seen = ReadVouchers(open.Db(), problems);
  EXPECT_TRUE(problems.empty()) << Join(problems);
  EXPECT_EQ(seen.size(), 1u);
  const auto saved = writer.SaveNext();
  reported_[saved.first] = saved.second;
}

// ===== file swaps killed before each of their file operations ================================

// Files a killed run must never leave behind once the table has been opened again.
std::vector<std::string> Leftovers(const std::string& Folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (ext == ".ksw" || IsUnretiredJournal(entry.path()) || ext == ".rs$" || ext == ".ol$" || name[0] == '_')
      found.push_back(name);
  }
  return found;
}

// The vouchers of a folder, checked whole and verified; problems go to Problems.
std::map<int32_t, TVoucher> ReadFolder(const std::string& Folder, std::vector<std::string>& Problems) {
  std::map<int32_t, TVoucher> vouchers;
  try {
    TOpenDatabase open(Folder);
    // Verified first, before anything opens the tables, as the year folder's damage check
    // does after a crash: a swap the crash left pending is finished there too.
    for (const char* table : {"vouchers", "lines"}) {
      TKOLVEXCursor verify(open.Db(), false);
      verify.SetTableName(table);
      verify.SetExclusive(true);
      if (!verify.Structure().RepairTable(true, false, false, false, false))
        Problems.push_back(std::string("verify before any open of ") + table + " found faults");
    }
    vouchers = ReadVouchers(open.Db(), Problems);
    // Every voucher can be found through the index.
    auto c = std::make_unique<TKOLVEXCursor>(open.Db(), false);
    c->SetTableName("vouchers");
    c->OpenCursor();
    c->SetIndexName("BySecondary");
    for (const auto& [vno, v] : vouchers) {
      std::vector<uint8_t> key(c->RecordSize(), 0), r(c->RecordSize(), 0);
      c->InitRecord(key.data());
      c->PutField(kVNo, key.data(), &vno);
      if (!c->Find(false, key.data(), 1, false, 0, r.data())) Problems.push_back("index misses " + std::to_string(vno));
    }
    c->CloseCursor(true);
    for (const char* table : {"vouchers", "lines"}) {
      TKOLVEXCursor verify(open.Db(), false);
      verify.SetTableName(table);
      verify.SetExclusive(true);
      if (!verify.Structure().RepairTable(true, false, false, false, false))
        Problems.push_back(std::string("verify of ") + table + " found faults");
    }
  } catch (const std::exception& e) {
    Problems.push_back(std::string("failure: ") + e.what());
  }
  for (const std::string& name : Leftovers(Folder)) Problems.push_back("left behind: " + name);
  return vouchers;
}

// A write error after the journal is on disk: the commit is reported failed, but it
// stands; the next read finds the journal and finishes it, and nothing is half there.
TEST_F(CrashTest, AWriteErrorInPlaceIsFinishedFromTheJournal) {
  TOpenDatabase open(dir_.str());
  TVoucherWriter writer(open.Db(), 98);
  reported_[writer.SaveNext().first] = 1;
  static bool journalSynced, failed;
  journalSynced = failed = false;
  OSSetFileObserver(
      [](void*, const TOSFileEvent& e) {
        auto endsWith = [&](const char* tail) {
          const size_t n = std::strlen(tail);
          return e.Path.size() >= n && e.Path.compare(e.Path.size() - n, n, tail) == 0;
        };
        if (e.Operation == TOSFileOperation::Sync && IsJournal(e.Path)) journalSynced = true;
        if (journalSynced && !failed && e.Operation == TOSFileOperation::Write && endsWith(".dat")) {
          failed = true;
          errno = EIO;
          return false;
        }
        return true;
      },
      nullptr);
  EXPECT_ANY_THROW(writer.SaveNext());
  OSDisarmFileFaults();
  ASSERT_TRUE(failed);
  std::vector<std::string> problems;
  const std::map<int32_t, TVoucher> seen = ReadVouchers(open.Db(), problems);
  EXPECT_TRUE(problems.empty()) << Join(problems);
  // The second voucher, whose commit record was on disk, is there whole.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(Leftovers(dir_.str()).empty());
}

bool SameVouchers(const std::map<int32_t, TVoucher>& A, const std::map<int32_t, TVoucher>& B) {
  if (A.size() != B.size()) return false;
  for (const auto& [vno, v] : A) {
    auto found = B.find(vno);
    if (found == B.end() || found->second.Version != v.Version || found->second.Lines != v.Lines ||
        found->second.Sum != v.Sum || found->second.Memo != v.Memo)
      return false;
  }
  return true;
}

// An emptied table held alone, loaded in bulk with 30,000 rows as the account ledger fills
// its work table, the power failing at a file operation of the load (any unsynced write
// lost or torn). No durability is promised outside a transaction, but the repair leaves a
// table that verifies and holds only rows that were written: a slot of zeros that never
// reached the disk is no row of NULLs.
TEST_F(CrashTest, ABulkLoadCutByAPowerFailureIsRepairedToRowsThatWereWritten) {
  constexpr int32_t kRows = 30000;
  auto fill = [](TKOLVEXCursor& C, int32_t N, std::vector<uint8_t>& R) {
    R.assign(C.RecordSize(), 0);
    C.InitRecord(R.data());
    const int32_t version = 1, amount = N * 3;
    const std::string text = LineText(N, version, N % 7);
    C.PutField(kVNo, R.data(), &N);
    C.PutField(kVersion, R.data(), &version);
    C.PutField(kAmount, R.data(), &amount);
    C.PutField(kText, R.data(), text.c_str());
  };
  {
    TOpenDatabase open(dir_.str());
    open.Db()->CloseTable(open.Db()->CreateTable("work", false, LineTable()), false, false, false, false);
    auto work = OpenCursorOn(open.Db(), "work");
    std::vector<uint8_t> r;
    for (int32_t n = 1; n <= 2000; ++n) {
      fill(*work, n, r);
      work->AppendRecord(r.data());
    }
    work->CloseCursor(true);
    TKOLVEXCursor empty(open.Db(), false);
    empty.SetTableName("work");
    empty.SetExclusive(true);
    empty.OpenCursor();
    empty.Structure().EmptyTable();
    empty.CloseCursor(true);
  }
  WaitForJournalRetirements();
  const std::string base = dir_.str();
  testing_support::TempDir trial, logs;
  auto load = [&](const std::function<void()>& Arm, int Fd) {
    TOpenDatabase open(trial.str());
    TKOLVEXCursor work(open.Db(), false);
    work.SetTableName("work");
    work.SetExclusive(true);
    work.OpenCursor();
    Arm();
    if (!work.BeginBulkLoad()) return 3;
    std::vector<uint8_t> r;
    for (int32_t n = 1; n <= kRows; ++n) {
      fill(work, n, r);
      work.AppendBulkRecord(r.data());
    }
    work.EndBulkLoad();
    work.CloseCursor(true);
    Report(Fd, {-1, int32_t(TPowerLossLayer::OperationsCounted())});
    return 0;
  };
  CopyFolder(base, trial.str());
  TReported counted;
  {
    TPowerLossLayer layer(trial.str(), logs.file("log"));
    TWorkerProcess child([&](int fd) { return load([&] { layer.Install(0, 1); }, fd); });
    ASSERT_EQ(child.Wait(), 0);
    child.ReadReports(counted);
  }
  const int32_t operations = counted[-1];
  ASSERT_GT(operations, 4);
  std::mt19937_64 random(31);
  // The cuts spread over the whole load, one in each of as many equal stretches of its
  // operations as there are trials (every operation when MORVIX_CRASH_TRIALS asks for as
  // many trials), never the same one twice.
  const int trials = std::min(TrialCount(8), operations);
  int lost = 0;
  for (int t = 0; t < trials; ++t) {
    const uint64_t seed = random();
    const int32_t from = t * operations / trials, to = (t + 1) * operations / trials;
    const uint32_t k = 1 + uint32_t(from + int32_t(seed % uint64_t(to - from)));
    CopyFolder(base, trial.str());
    TPowerLossLayer layer(trial.str(), logs.file("log"));
    TWorkerProcess child([&](int fd) { return load([&] { layer.Install(k, seed); }, fd); });
    const int code = child.Wait();
    ASSERT_TRUE(code == 77 || code == 0) << "trial " << t << " ended with " << code;
    if (code != 77) continue;
    ++lost;
    layer.Rebuild(seed);
    const std::string trace = "trial " + std::to_string(t) + ", operation " + std::to_string(k);
    TOpenDatabase open(trial.str());
    for (const bool verifyOnly : {false, true}) {
      TKOLVEXCursor repair(open.Db(), false);
      repair.SetTableName("work");
      repair.SetExclusive(true);
      bool clean = false;
      ASSERT_NO_THROW(clean = repair.Structure().RepairTable(verifyOnly, false, false, false, false)) << trace;
      if (verifyOnly) {
        EXPECT_TRUE(clean) << trace << ": the repaired table does not verify";
      }
    }
    auto work = OpenCursorOn(open.Db(), "work");
    std::vector<uint8_t> r(work->RecordSize());
    std::set<int32_t> seen;
    work->SetToBegin();
    while (work->GetNextRecord(r.data()) == 0) {
      const int32_t n = IntField(*work, kVNo, r.data());
      ASSERT_TRUE(n >= 1 && n <= kRows) << trace << ": a row that was never written (VNo " << n << ")";
      const int32_t amount = IntField(*work, kAmount, r.data());
      EXPECT_EQ(amount, n * 3) << trace << ", VNo " << n;
      char text[64] = {};
      bool blank = true;
      work->GetField(kText, r.data(), text, blank);
      EXPECT_EQ(std::string(text), LineText(n, 1, n % 7)) << trace << ", VNo " << n;
      EXPECT_TRUE(seen.insert(n).second) << trace << ": VNo " << n << " twice";
    }
    work->CloseCursor(true);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(lost, trials / 2) << "the power was lost in too few trials";
  std::cout << "  " << trials << " trials over " << operations << " file operations, " << lost
            << " with the power lost\n";
}

class SwapCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    if (!e.Initialized()) e.Initialize("kolvex.lck");
  }
  // Runs Operation on a copy of base_ in a child, first to count its file operations,
  // then once stopped before each of them (a sample of Default when there are more,
  // unless MORVIX_CRASH_TRIALS asks for more); Check looks at the folder afterwards.
  void KillAtEachOperation(const std::function<void(TKOLVEXDatabaseManager*)>& Operation,
                           const std::function<void(const std::string&, uint32_t)>& Check, int Default = 40) {
    TReported counted;
    CopyFolder(base_.str(), trial_.str());
    {
      TWorkerProcess child([&](int fd) {
        TOpenDatabase open(trial_.str());
        OSSkipSyncs(true);
        OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
        Operation(open.Db());
        Report(fd, {-1, int32_t(OSFileOperationsCounted())});
        return 0;
      });
      ASSERT_EQ(child.Wait(), 0);
      child.ReadReports(counted);
    }
    const uint32_t operations = uint32_t(counted[-1]);
    ASSERT_GT(operations, 3u);
    // The unbroken run is checked too (K beyond the last operation).
    std::vector<uint32_t> ks;
    const uint32_t wanted = uint32_t(TrialCount(Default));
    for (uint32_t k = 1; k <= operations + 1; ++k) ks.push_back(k);
    if (ks.size() > wanted) {
      std::mt19937_64 random(operations);
      std::shuffle(ks.begin(), ks.end(), random);
      ks.resize(wanted);
      ks.push_back(operations + 1);
    }
    for (uint32_t k : ks) {
      CopyFolder(base_.str(), trial_.str());
      TWorkerProcess child([&](int) {
        TOpenDatabase open(trial_.str());
        OSSkipSyncs(true);
        OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
        Operation(open.Db());
        return 0;
      });
      const int code = child.Wait();
      ASSERT_TRUE(code == 77 || (code == 0 && k > operations)) << "operation " << k << " ended with " << code;
      Check(trial_.str(), k);
      if (::testing::Test::HasFailure()) return;
    }
    std::cout << "  " << ks.size() << " runs over " << operations << " file operations\n";
  }
  // Saves Count vouchers into base_.
  void SaveInto(int Count, uint64_t Seed) {
    TOpenDatabase open(base_.str());
    TVoucherWriter writer(open.Db(), Seed);
    std::vector<std::string> unused;
    writer.Learn(ReadVouchers(open.Db(), unused));
    for (int i = 0; i < Count; ++i) writer.SaveNext();
  }
  std::map<int32_t, TVoucher> BaseState() {
    std::vector<std::string> problems;
    auto state = ReadFolder(base_.str(), problems);
    EXPECT_TRUE(problems.empty()) << Join(problems);
    return state;
  }

  testing_support::TempDir base_, trial_;
};

TEST_F(SwapCrashTest, OptimizeKilledAtEachFileOperation) {
  CreateVoucherTables(base_.str());
  SaveInto(8, 11);
  const auto before = BaseState();
  KillAtEachOperation(
      [](TKOLVEXDatabaseManager* Db) {
        TKOLVEXCursor c(Db, false);
        c.SetTableName("vouchers");
        c.SetExclusive(true);
        c.Structure().OptimizeTable("BySecondary", true, false);
      },
      [&](const std::string& Folder, uint32_t K) {
        std::vector<std::string> problems;
        const auto after = ReadFolder(Folder, problems);
        EXPECT_TRUE(problems.empty()) << "operation " << K << "\n" << Join(problems);
        EXPECT_TRUE(SameVouchers(before, after)) << "operation " << K;
      });
}

TEST_F(SwapCrashTest, AlterKilledAtEachFileOperation) {
  CreateVoucherTables(base_.str());
  SaveInto(8, 12);
  const auto before = BaseState();
  KillAtEachOperation(
      [](TKOLVEXDatabaseManager* Db) {
        // One more field: every record is copied into a new table.
        TKOLVEXTableDefinition d = VoucherTable();
        TKOLVEXFieldDefinition extra = testing_cursor::Field("Extra", dtInteger);
        extra.FieldNum = 6;
        d.Fields.push_back(extra);
        std::vector<TKOLVEXIndexDefinition> indexes(d.Indexes.begin(), d.Indexes.end());
        TKOLVEXCursor c(Db, false);
        c.SetTableName("vouchers");
        c.SetExclusive(true);
        c.Structure().AlterTable(0, 0, 0, false, "", "", 4096, 512, -1, nullptr, TKOLVEXCharSet(),
                                 TKOLVEXCharSet(), false, false, false, uint16_t(d.Fields.size()),
                                 d.Fields.data(), 1, indexes.data());
      },
      [&](const std::string& Folder, uint32_t K) {
        std::vector<std::string> problems;
        const auto after = ReadFolder(Folder, problems);
        EXPECT_TRUE(problems.empty()) << "operation " << K << "\n" << Join(problems);
        EXPECT_TRUE(SameVouchers(before, after)) << "operation " << K;
      });
}

// A restore of both tables killed at each step: both tables are as before the restore, or
// both as in the backup.
TEST_F(SwapCrashTest, RestoreKilledAtEachFileOperation) {
  CreateVoucherTables(base_.str());
  SaveInto(6, 13);
  const auto saved = BaseState();
  {
    TOpenDatabase open(base_.str());
    ASSERT_TRUE(open.Db()->Backup(base_.file("save.kbk"), "crash test", 0, {"vouchers", "lines"}, false, false));
  }
  SaveInto(5, 14);
  const auto current = BaseState();
  ASSERT_FALSE(SameVouchers(saved, current));
  int sawSaved = 0, sawCurrent = 0;
  KillAtEachOperation(
      [&](TKOLVEXDatabaseManager* Db) {
        Db->Restore(trial_.file("save.kbk"), {"vouchers", "lines"}, false, false);
      },
      [&](const std::string& Folder, uint32_t K) {
        std::vector<std::string> problems;
        const auto after = ReadFolder(Folder, problems);
        EXPECT_TRUE(problems.empty()) << "operation " << K << "\n" << Join(problems);
        const bool isSaved = SameVouchers(saved, after), isCurrent = SameVouchers(current, after);
        EXPECT_TRUE(isSaved || isCurrent) << "operation " << K;
        sawSaved += isSaved;
        sawCurrent += isCurrent;
      });
  EXPECT_GT(sawSaved, 0);
  EXPECT_GT(sawCurrent, 0);
}

// An upgrade of an old-format table killed at each step: opened again (and upgraded again
// when it is still old), it holds every record and memo.
TEST_F(SwapCrashTest, UpgradeKilledAtEachFileOperation) {
  testing_old::OldTable old;
  old.Version = tvVersion300;
  old.Fields = {testing_cursor::Field("N", dtInteger), testing_cursor::Field("Name", dtString, 10),
                testing_cursor::Field("Memo", dtBlob, 0, sdtMemo)};
  for (int32_t n = 1; n <= 12; ++n)
    old.Records.push_back({false, n,
                           {testing_old::Int32Value(n), testing_old::StringValue("name" + std::to_string(n), 10),
                            MemoText(n, 1).substr(0, size_t(20 + n * 37))}});
  testing_old::WriteOldTable(base_.file("oldt"), old);
  auto upgrade = [](TKOLVEXDatabaseManager* Db) {
    TKOLVEXCursor c(Db, false);
    c.SetTableName("oldt");
    c.SetExclusive(true);
    c.Structure().UpgradeTable(false, false);
  };
  KillAtEachOperation(upgrade, [&](const std::string& Folder, uint32_t K) {
    try {
      TOpenDatabase open(Folder);
      upgrade(open.Db());  // finishes, or starts again, or finds nothing to do
      TKOLVEXCursor c(open.Db(), false);
      c.SetTableName("oldt");
      c.OpenCursor();
      std::vector<uint8_t> r(c.RecordSize());
      int32_t count = 0;
      c.SetToBegin();
      while (c.GetNextRecord(r.data()) == 0) {
        const int32_t n = IntField(c, 1, r.data());
        int32_t size = 0, got = 0;
        c.Blobs().OpenBlob(3, r.data(), bomRead, false, false, size);
        std::string memo(size_t(size), '\0');
        if (size > 0) c.Blobs().GetBlob(3, r.data(), 0, memo.data(), size, got, false);
        c.Blobs().FreeBlob(3, r.data(), false, false);
        EXPECT_EQ(memo, MemoText(n, 1).substr(0, size_t(20 + n * 37))) << "operation " << K;
        ++count;
      }
      c.CloseCursor(true);
      EXPECT_EQ(count, 12) << "operation " << K;
      TKOLVEXCursor verify(open.Db(), false);
      verify.SetTableName("oldt");
      verify.SetExclusive(true);
      EXPECT_TRUE(verify.Structure().RepairTable(true, false, false, false, false))
          << "operation " << K;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "operation " << K << ": " << e.what();
    }
    for (const std::string& name : Leftovers(Folder)) ADD_FAILURE() << "operation " << K << " left " << name;
  });
}

// ===== processes killed beside others on one shared table ================================
//
// Four processes work on one table for a round: appends, edits under a record lock and
// deletes, alone or in transactions (restricted or database-wide) that are committed or
// rolled back, and walks along a secondary index; a fifth process doing the same is started
// again and again and killed after 0.1 to 2.6 seconds. None of the four may meet an error
// or read an index out of order, and after every round the table must verify clean, read
// the same rows along every index, hold every change the four reported exactly and every
// change the killed ones reported, each row whole.
//
// The table "shared": ID (primary key), the row's version, K1 and K2 (each with a non-unique
// index) and a memo, the last three derived from ID and version, so that a row shows
// whether it is whole.
// Each process changes only rows it appended itself (IDs from its own first ID on).

constexpr const char* kSharedWorkerRole = "shared-table-worker";
constexpr uint16_t kShId = 1, kShVersion = 2, kShK1 = 3, kShK2 = 4, kShNote = 5;
// A deleted row's report: its last version with this bit.
constexpr int32_t kShDeleted = 0x40000000;

TKOLVEXTableDefinition SharedTable() {
  using testing_cursor::Field;
  TKOLVEXTableDefinition d = testing_cursor::TableOf(
      {Field("ID", dtInteger), Field("Version", dtInteger), Field("K1", dtInteger), Field("K2", dtString, 12),
       Field("Note", dtBlob, 0, sdtMemo)});
  auto define = [&](size_t Pos, const char* Name, uint16_t Key, bool Unique) {
    TKOLVEXIndexDefinition& index = d.Indexes[Pos];
    index = TKOLVEXIndexDefinition{};
    index.IndexName = Name;
    index.KeyFields[0] = Key;
    index.KeyFieldCount = 1;
    index.KeyUnique = Unique;
    index.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(index.KeyFields, d.Fields)), Unique);
  };
  define(0, "", kShId, true);
  define(1, "ByK1", kShK1, false);
  define(2, "ByK2", kShK2, false);
  d.SecondaryIndexCount = 2;
  return d;
}

// What a row holds at a version: few distinct keys, so that the indexes hold long runs of
// equal keys across many pages.
int32_t SharedK1(int32_t Id, int32_t Version) { return int32_t((uint32_t(Id) * 2654435761u + uint32_t(Version) * 40503u) % 97u); }
std::string SharedK2(int32_t Id, int32_t Version) { return "K" + std::to_string((int64_t(Id) * 31 + Version * 7) % 53); }
std::string SharedNote(int32_t Id, int32_t Version) {
  std::string note = "row " + std::to_string(Id) + " version " + std::to_string(Version) + ":";
  const size_t length = 20 + size_t((int64_t(Id) * 131 + Version * 977) % 1500);
  while (note.size() < length) note += char('a' + (note.size() * 7 + size_t(Id)) % 26);
  return note;
}

std::string StringField(TKOLVEXCursor& C, uint16_t Field, const uint8_t* Record) {
  char text[64] = {};
  bool blank = true;
  C.GetField(Field, Record, text, blank);
  return blank ? std::string() : std::string(text);
}

std::string NoteOf(TKOLVEXCursor& C, uint8_t* Record) {
  int32_t size = 0, got = 0;
  C.Blobs().OpenBlob(kShNote, Record, bomRead, false, false, size);
  std::string note(size_t(std::max(0, size)), '\0');
  if (size > 0) C.Blobs().GetBlob(kShNote, Record, 0, note.data(), size, got, false);
  C.Blobs().FreeBlob(kShNote, Record, false, false);
  note.resize(size_t(std::max(0, got)));
  return note;
}

// Checks a row read along C's active index after the one read before (Ids not empty):
// in order, and whole. Problems gets what is wrong.
void CheckSharedRow(TKOLVEXCursor& C, uint8_t* R, std::vector<int32_t>& Ids, int32_t& LastK1, std::string& LastK2,
                    std::vector<std::string>& Problems, bool CheckNotes) {
  const std::string index = C.IndexName().empty() ? "the primary index" : C.IndexName();
  const int32_t id = IntField(C, kShId, R), k1 = IntField(C, kShK1, R);
  const std::string k2 = StringField(C, kShK2, R);
  if (!Ids.empty() &&
      !(C.IndexName().empty() ? id > Ids.back() : C.IndexName() == "ByK1" ? k1 >= LastK1 : k2 >= LastK2))
    Problems.push_back(index + " reads " + std::to_string(id) + " (K1 " + std::to_string(k1) + ", " + k2 + ") after " +
                       std::to_string(Ids.back()) + " (K1 " + std::to_string(LastK1) + ", " + LastK2 + ")");
  const int32_t version = IntField(C, kShVersion, R);
  if (k1 != SharedK1(id, version) || k2 != SharedK2(id, version) ||
      (CheckNotes && NoteOf(C, R) != SharedNote(id, version)))
    Problems.push_back("row " + std::to_string(id) + " is not whole at version " + std::to_string(version) + " along " +
                       index);
  Ids.push_back(id);
  LastK1 = k1;
  LastK2 = k2;
}

// Walks C along its active index, from the start or (From not null) from the first row at
// or after the key of the record buffer From, at most Limit rows (0: all). The IDs in the
// order read; Problems gets a row out of order or not whole.
std::vector<int32_t> WalkShared(TKOLVEXCursor& C, std::vector<std::string>& Problems, bool CheckNotes,
                                const uint8_t* From = nullptr, size_t Limit = 0) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> r(C.RecordSize());
  int32_t lastK1 = INT32_MIN;
  std::string lastK2;
  if (From == nullptr) {
    C.SetToBegin();
  } else if (C.Find(false, From, 1, true, 0, r.data()) || C.GetCurrentRecord(r.data(), false) == 0) {
    CheckSharedRow(C, r.data(), ids, lastK1, lastK2, Problems, CheckNotes);
  } else {
    return ids;
  }
  while ((Limit == 0 || ids.size() < Limit) && Problems.size() < 20 && C.GetNextRecord(r.data()) == 0)
    CheckSharedRow(C, r.data(), ids, lastK1, lastK2, Problems, CheckNotes);
  return ids;
}

// One process's work on the shared table (see above).
class TSharedTableWorker {
 public:
  TSharedTableWorker(TKOLVEXDatabaseManager* Db, uint64_t Seed, int32_t FirstId, int ReportFd)
      : FDb(Db), FRandom(Seed), FNextId(FirstId), FReportFd(ReportFd) {
    FWriter = OpenCursorOn(Db, "shared");
    FReader = OpenCursorOn(Db, "shared");
  }
  ~TSharedTableWorker() {
    try {
      FWriter->CloseCursor(true);
      FReader->CloseCursor(true);
    } catch (...) {
    }
  }
  // One step: a walk, a change on its own, or a transaction. Problems gets what went wrong.
  void Step(std::vector<std::string>& Problems) {
    const uint64_t what = FRandom() % 10;
    if (what < 3) {
      Walk(Problems);
      return;
    }
    if (what < 6) {
      Report(Change());
      return;
    }
    const std::vector<std::string> one = {"shared"};
    if (FRandom() % 2 == 0)
      FDb->StartTransaction(false, &one);
    else
      FDb->StartTransaction(false);
    const std::map<int32_t, int32_t> before = FVersions;
    const int32_t nextBefore = FNextId;
    std::vector<std::pair<int32_t, int32_t>> changes;
    try {
      for (uint64_t n = 1 + FRandom() % 4; n > 0; --n) changes.push_back(Change());
      if (FRandom() % 3 == 0) Walk(Problems);
    } catch (...) {
      FDb->RollbackTransaction(false);
      throw;
    }
    if (FRandom() % 4 == 0) {
      FDb->RollbackTransaction(false);
      FVersions = before;
      FNextId = nextBefore;
      return;
    }
    FDb->CommitTransaction(true, false);
    for (const auto& change : changes) Report(change);
  }

  // A change outside a transaction, reported.
  void ChangeAlone() { Report(Change()); }

 private:
  void Report(std::pair<int32_t, int32_t> Change) { testing_crash::Report(FReportFd, Change); }
  // A stretch of rows along one of the secondary indexes, from a key drawn at random.
  void Walk(std::vector<std::string>& Problems) {
    const bool byK1 = FRandom() % 2 == 0;
    FReader->SetIndexName(byK1 ? "ByK1" : "ByK2");
    std::vector<uint8_t> from(FReader->RecordSize(), 0);
    FReader->InitRecord(from.data());
    const int32_t id = int32_t(FRandom() % 100000), version = int32_t(FRandom() % 100);
    const int32_t k1 = SharedK1(id, version);
    const std::string k2 = SharedK2(id, version);
    if (byK1)
      FReader->PutField(kShK1, from.data(), &k1);
    else
      FReader->PutField(kShK2, from.data(), k2.c_str());
    WalkShared(*FReader, Problems, false, from.data(), 50);
  }
  bool FindRow(int32_t Id, std::vector<uint8_t>& R) {
    FWriter->SetIndexName("");
    std::vector<uint8_t> key(FWriter->RecordSize(), 0);
    FWriter->InitRecord(key.data());
    FWriter->PutField(kShId, key.data(), &Id);
    R.assign(FWriter->RecordSize(), 0);
    return FWriter->Find(false, key.data(), 1, false, 0, R.data()) && IntField(*FWriter, kShId, R.data()) == Id;
  }
  void Fill(uint8_t* R, int32_t Id, int32_t Version) {
    const int32_t k1 = SharedK1(Id, Version);
    const std::string k2 = SharedK2(Id, Version), note = SharedNote(Id, Version);
    FWriter->PutField(kShId, R, &Id);
    FWriter->PutField(kShVersion, R, &Version);
    FWriter->PutField(kShK1, R, &k1);
    FWriter->PutField(kShK2, R, k2.c_str());
    int32_t size = 0;
    FWriter->Blobs().OpenBlob(kShNote, R, bomReadWrite, false, false, size);
    FWriter->Blobs().TruncateBlob(kShNote, R, 0, false);
    FWriter->Blobs().PutBlob(kShNote, R, 0, note.data(), int32_t(note.size()), false);
  }
  // An append (always while it has few rows), an edit under the record's lock or a delete
  // of one of its rows: (ID, version), or the version with kShDeleted.
  std::pair<int32_t, int32_t> Change() {
    const uint64_t what = FVersions.size() < 8 ? 0 : FRandom() % 10;
    if (what < 4) {
      const int32_t id = FNextId++;
      std::vector<uint8_t> r(FWriter->RecordSize(), 0);
      FWriter->InitRecord(r.data());
      Fill(r.data(), id, 1);
      FWriter->AppendRecord(r.data());
      FWriter->Blobs().FreeBlob(kShNote, r.data(), false, false);
      FVersions[id] = 1;
      return {id, 1};
    }
    auto it = FVersions.begin();
    std::advance(it, long(FRandom() % FVersions.size()));
    const int32_t id = it->first, version = it->second;
    std::vector<uint8_t> r;
    if (!FindRow(id, r)) throw std::runtime_error("row " + std::to_string(id) + " of this process is missing");
    if (IntField(*FWriter, kShVersion, r.data()) != version)
      throw std::runtime_error("row " + std::to_string(id) + " is not at version " + std::to_string(version));
    if (what < 8) {
      FWriter->GetCurrentRecord(r.data(), true);  // locked for the edit
      Fill(r.data(), id, version + 1);
      FWriter->ModifyRecord(r.data());
      FWriter->Blobs().FreeBlob(kShNote, r.data(), false, false);
      it->second = version + 1;
      return {id, version + 1};
    }
    FWriter->DeleteRecord(r.data());
    FVersions.erase(it);
    return {id, version | kShDeleted};
  }

  TKOLVEXDatabaseManager* FDb;
  std::mt19937_64 FRandom;
  int32_t FNextId;
  int FReportFd;
  std::unique_ptr<TKOLVEXCursor> FWriter, FReader;
  std::map<int32_t, int32_t> FVersions;
};

// The role: Folder, seed, strict detection (1) or not (0), first ID, the seconds to work
// (0: until killed) and the file operation to be stopped before as the crash tests stop a
// process (0: none), or "wK/S": the process makes writes outside a transaction alone and
// is stopped before the K-th file operation of the first of them, after S, that reaches
// it (it ends after S + 50 writes that did not). A seventh, "without", makes it a process
// that cannot map the change counters. Exit 0 when nothing went wrong, 20 on an error, 21
// on a problem seen.
int WorkOnSharedTable(int ReportFd, const std::vector<std::string>& Arguments) {
  if (Arguments.size() != 6 && Arguments.size() != 7) return 8;
  if (Arguments.size() == 7 && Arguments[6] == "without" && !testing_support::RefuseSharedMappings()) return 9;
  TOpenDatabase open(Arguments[0]);
  open.Session()->SetStrictChangeDetection(Arguments[2] == "1");
  TSharedTableWorker worker(open.Db(), std::stoull(Arguments[1]), std::stoi(Arguments[3]), ReportFd);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(Arguments[4]));
  const bool untilKilled = Arguments[4] == "0";
  if (Arguments[5].rfind('w', 0) == 0) {
    const size_t slash = Arguments[5].find('/');
    const auto k = uint32_t(std::stoul(Arguments[5].substr(1, slash - 1)));
    const int skip = std::stoi(Arguments[5].substr(slash + 1));
    int writes = 0;
    try {
      for (; writes < skip + 50; ++writes) {
        if (writes >= skip) OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
        worker.ChangeAlone();
        OSDisarmFileFaults();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "shared-table worker, write %d: %s\n", writes, e.what());
      return 20;
    }
    return 0;
  }
  if (const uint32_t k = uint32_t(std::stoul(Arguments[5])); k > 0)
    OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
  int steps = 0;
  try {
    for (; untilKilled || std::chrono::steady_clock::now() < end; ++steps) {
      std::vector<std::string> problems;
      worker.Step(problems);
      if (!problems.empty()) {
        std::fprintf(stderr, "shared-table worker, step %d: %s\n", steps, Join(problems).c_str());
        return 21;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shared-table worker, step %d: %s\n", steps, e.what());
    return 20;
  }
  return 0;
}

// The IDs a process that is killed starts from (each its own 100,000 on), and those of
// the ones stopped in a write outside a transaction (as killed ones, each its own 100 on).
// The survivors of round R start from (4R + W + 1) x 100,000: the three ranges stay apart
// for as long a run as MORVIX_CRASH_TRIALS asks (2,500 rounds, 10,000 kills), so that no
// process appends a key another one has appended.
constexpr int32_t kFirstKilledId = 1000000000;
constexpr int32_t kFirstAimedId = 2000000000;

// The folder after a round, as the head of this section says: Reported holds every change
// reported; the rows of processes that were not killed (IDs below kFirstKilledId) must
// stand as reported, those of killed ones at least as reported (a change of theirs may
// have been under way). Every row whole, read alike along every index, verify clean and no
// journal left once the table was opened. The problems found.
std::vector<std::string> CheckShared(const std::string& Folder, const TReported& Reported) {
  std::vector<std::string> problems;
  try {
    TOpenDatabase open(Folder);
    auto c = OpenCursorOn(open.Db(), "shared");
    std::vector<int32_t> byId = WalkShared(*c, problems, true);
    for (const char* index : {"ByK1", "ByK2"}) {
      c->SetIndexName(index);
      std::vector<int32_t> ids = WalkShared(*c, problems, false);
      std::sort(ids.begin(), ids.end());
      if (ids != byId) problems.push_back(std::string(index) + " does not read the rows the primary index reads");
    }
    c->SetIndexName("");
    std::vector<uint8_t> r;
    for (const auto& [id, reported] : Reported) {
      const bool killed = id >= kFirstKilledId;
      const int32_t version = reported & ~kShDeleted;
      std::vector<uint8_t> key(c->RecordSize(), 0);
      c->InitRecord(key.data());
      c->PutField(kShId, key.data(), &id);
      r.assign(c->RecordSize(), 0);
      const bool found = c->Find(false, key.data(), 1, false, 0, r.data()) && IntField(*c, kShId, r.data()) == id;
      if ((reported & kShDeleted) != 0) {
        if (found) problems.push_back("row " + std::to_string(id) + " is there though deleted");
      } else if (!found) {
        // A killed process's delete may have been under way.
        if (!killed) problems.push_back("row " + std::to_string(id) + " at version " + std::to_string(version) + " lost");
      } else if (const int32_t stands = IntField(*c, kShVersion, r.data()); killed ? stands < version : stands != version) {
        problems.push_back("row " + std::to_string(id) + " stands at version " + std::to_string(stands) +
                           ", reported " + std::to_string(version));
      }
    }
    c->CloseCursor(true);
    TKOLVEXCursor verify(open.Db(), false);
    verify.SetTableName("shared");
    verify.SetExclusive(true);
    if (!verify.Structure().RepairTable(true, false, false, false, false))
      problems.push_back("verify of the table found faults");
  } catch (const std::exception& e) {
    problems.push_back(std::string("failure: ") + e.what());
  }
  for (const std::string& name : Leftovers(Folder)) problems.push_back("left behind: " + name);
  return problems;
}

class SharedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    TOpenDatabase open(dir_.str());
    open.Db()->CloseTable(open.Db()->CreateTable("shared", false, SharedTable()), false, false, false, false);
  }

  testing_support::TempDir dir_;
};

// The smallest case of what the processes killed below met: a write outside a transaction
// (an append, an edit or a delete, each touching the records, both indexes and the memo)
// stopped before any one of its file operations. The table is read whole and alike along
// every index, and verifies clean, whichever operation it was.
TEST_F(SharedTableTest, AWriteOutsideATransactionStoppedBeforeAnyOfItsFileOperationsLeavesTheTableWhole) {
  constexpr int kChanges = 30;
  testing_support::TempDir trial;
  TReported counted;
  {
    CopyFolder(dir_.str(), trial.str());
    TWorkerProcess child([&](int fd) {
      TOpenDatabase open(trial.str());
      TSharedTableWorker worker(open.Db(), 7, kFirstKilledId, fd);
      OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
      for (int i = 0; i < kChanges; ++i) worker.ChangeAlone();
      Report(fd, {-1, int32_t(OSFileOperationsCounted())});
      return 0;
    });
    ASSERT_EQ(child.Wait(), 0);
    child.ReadReports(counted);
  }
  const uint32_t operations = uint32_t(counted[-1]);
  ASSERT_GT(operations, uint32_t(kChanges));
  int stopped = 0;
  for (uint32_t k = 1; k <= operations; k += 1 + operations / 150) {
    CopyFolder(dir_.str(), trial.str());
    TReported reported;
    TWorkerProcess child([&](int fd) {
      TOpenDatabase open(trial.str());
      TSharedTableWorker worker(open.Db(), 7, kFirstKilledId, fd);
      OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      for (int i = 0; i < kChanges; ++i) worker.ChangeAlone();
      return 0;
    });
    const int code = child.Wait();
    ASSERT_TRUE(code == 77 || code == 0) << "operation " << k << " ended with " << code;
    stopped += code == 77;
    child.ReadReports(reported);
    const std::vector<std::string> problems = CheckShared(trial.str(), reported);
    ASSERT_TRUE(problems.empty()) << "stopped before operation " << k << " of " << operations << "\n" << Join(problems);
  }
  EXPECT_GT(stopped, 100);
}

// A write outside a transaction numbers its journal one above every journal of the table
// (a journal numbered below a retired one of the other file is never replayed). A process
// that writes again and again knows the files from its own last write: not once another
// process wrote meanwhile, in transactions (whose journals may take the second file) and
// alone.
TEST_F(SharedTableTest, AWriteOutsideATransactionNumbersItsJournalAboveEveryJournalOfTheTable) {
  const std::string files[2] = {dir_.file("shared.kjn"), dir_.file("shared.kj2")};
  auto highest = [&] {
    uint64_t high = 0;
    for (const std::string& f : files) {
      std::ifstream in(f, std::ios::binary);
      uint8_t head[40] = {};
      if (!in.read(reinterpret_cast<char*>(head), sizeof head)) continue;
      uint64_t n = 0;
      for (int i = 7; i >= 0; --i) n = (n << 8) | head[32 + i];
      high = std::max(high, n);
    }
    return high;
  };
  int reports[2];
  ASSERT_EQ(::pipe(reports), 0);
  {
    TOpenDatabase open(dir_.str());
    TSharedTableWorker worker(open.Db(), 11, 1, reports[1]);
    TReported reported;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 3; ++i) {
        const uint64_t before = highest();
        worker.ChangeAlone();
        EXPECT_EQ(highest(), before + 1) << "round " << round << ", write " << i;
        for (const std::string& f : files) EXPECT_NE(OSFileMark(f), 0) << f << " not retired";
      }
      TWorkerProcess other(kSharedWorkerRole, {dir_.str(), std::to_string(round + 5), "0",
                                               std::to_string((round + 1) * 100000), "1", "0"});
      other.Go();
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      while (std::chrono::steady_clock::now() < end) other.ReadReports(reported, 20);
      EXPECT_EQ(other.Wait(), 0);
      other.ReadReports(reported);
    }
    EXPECT_GT(reported.size(), 0u);
  }
  ::close(reports[0]);
  ::close(reports[1]);
}

// Four processes of which two cannot map the change counters (as on a network share beside
// the machine that holds the folder) work on the table side by side, loose and strict:
// what those two write, the others see and keep, though it moves no counter.
TEST_F(SharedTableTest, ProcessesWithAndWithoutTheChangeCountersKeepTheTableWholeSideBySide) {
  constexpr int kWorkers = 4, kSeconds = 6;
  TReported reported;
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "loose");
    std::vector<std::unique_ptr<TWorkerProcess>> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.push_back(std::make_unique<TWorkerProcess>(
          kSharedWorkerRole,
          std::vector<std::string>{dir_.str(), std::to_string(w * 7 + (strict ? 3 : 1)), strict ? "1" : "0",
                                   std::to_string(((strict ? kWorkers : 0) + w + 1) * 100000),
                                   std::to_string(kSeconds), "0", w % 2 == 1 ? "without" : "with"}));
    for (auto& w : workers) w->Go();
    for (size_t w = 0; w < workers.size(); ++w) {
      while (!workers[w]->Ended())
        for (auto& each : workers) each->ReadReports(reported, 5);
      EXPECT_EQ(workers[w]->Wait(), 0) << "process " << w << (w % 2 == 1 ? " (without)" : " (with)")
                                       << " met a problem (its message above)";
      workers[w]->ReadReports(reported);
    }
    const std::vector<std::string> problems = CheckShared(dir_.str(), reported);
    ASSERT_TRUE(problems.empty()) << Join(problems);
  }
  EXPECT_GT(reported.size(), 0u);
}

// The report a process whose retirer stopped after a retirement sends (see below).
int gRetiredReportFd = -1;
void ReportRetired() { Report(gRetiredReportFd, {-2, 1}); }

// A process's own retirement of a transaction's journal lets the file go before the
// process forgets it as its own: in between, another process writes the table through
// that very file and dies in its write. The first process then takes the table's write
// lock and writes outside a transaction: the journal it meets is a dead writer's, to be
// replayed, not one of its own being retired; the write goes through and the table stays
// whole, with the dead writer's change in it.
TEST_F(SharedTableTest, AJournalLeftInAFileThisProcessHasJustRetiredIsRecoveredBeforeItWritesAgain) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  TReported reported;
  TWorkerProcess writer([&](int Fd) {
    ::close(go[1]);
    gRetiredReportFd = Fd;
    TOpenDatabase open(dir_.str());
    TSharedTableWorker worker(open.Db(), 3, 1, Fd);
    HoldJournalsAfterRetirement(true, ReportRetired);
    const std::vector<std::string> one = {"shared"};
    open.Db()->StartTransaction(false, &one);
    worker.ChangeAlone();
    open.Db()->CommitTransaction(true, false);
    char c = 0;
    if (::read(go[0], &c, 1) != 1) return 3;
    int code = 0;
    try {
      worker.ChangeAlone();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the write after the dead writer's: %s\n", e.what());
      code = 20;
    }
    HoldJournalsAfterRetirement(false);
    return code;
  });
  ::close(go[0]);
  TReported signals;
  for (int i = 0; i < 600 && signals.count(-2) == 0 && !writer.Ended(); ++i) writer.ReadReports(signals, 50);
  ASSERT_EQ(signals.count(-2), 1u) << "the transaction's journal was not retired";
  // Another process writes outside a transaction and is stopped before its first write in
  // place: its journal stays whole in the file just retired.
  TReported dead;
  TWorkerProcess stopped([&](int Fd) {
    TOpenDatabase open(dir_.str());
    TSharedTableWorker worker(open.Db(), 5, kFirstKilledId, Fd);
    OSArmFileFault(2, OSFileOperationBit(TOSFileOperation::Write), TOSFaultAction::Exit, 77);
    worker.ChangeAlone();
    return 0;
  });
  ASSERT_EQ(stopped.Wait(), 77);
  stopped.ReadReports(dead);
  const std::string journal = dir_.file("shared.kjn");
  ASSERT_EQ(OSFileMark(journal), 0) << "the stopped write left no journal in the file just retired";
  {
    std::ifstream in(journal, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(CheckJournalImage(image), 0) << "the stopped write's journal is not whole";
  }
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  EXPECT_EQ(writer.Wait(), 0) << "the write after the dead writer's was refused (its message above)";
  writer.ReadReports(signals);
  for (const auto& [id, version] : signals)
    if (id > 0) reported[id] = version;
  ASSERT_EQ(reported.size(), 2u);
  const std::vector<std::string> problems = CheckShared(dir_.str(), reported);
  ASSERT_TRUE(problems.empty()) << Join(problems);
  // The dead writer's append, replayed: its row is there.
  TOpenDatabase open(dir_.str());
  auto c = OpenCursorOn(open.Db(), "shared");
  std::vector<uint8_t> key(c->RecordSize(), 0), r(c->RecordSize(), 0);
  c->InitRecord(key.data());
  c->PutField(kShId, key.data(), &kFirstKilledId);
  EXPECT_TRUE(c->Find(false, key.data(), 1, false, 0, r.data()) && IntField(*c, kShId, r.data()) == kFirstKilledId);
  c->CloseCursor(true);
}

// A transaction's commit returns once its journal is on disk and its writes are in place;
// a table sync that then fails on the retirer's thread leaves the journal unretired, to be
// replayed. The same process writes on outside a transaction: only its own writes moved
// the change counters, so it takes no look, and it meets its own journal, which it replays
// and retires itself rather than refusing every write from then on.
TEST_F(SharedTableTest, WritesAfterATableSyncFailedInTheBackgroundReplayTheJournalLeftAndGoThrough) {
  TReported reported;
  TWorkerProcess writer([&](int Fd) {
    TOpenDatabase open(dir_.str());
    TSharedTableWorker worker(open.Db(), 3, 1, Fd);
    worker.ChangeAlone();
    const std::vector<std::string> one = {"shared"};
    open.Db()->StartTransaction(false, &one);
    worker.ChangeAlone();
    // The journal's own sync is the first; the table syncs on the retirer's thread follow.
    OSArmFileFault(2, OSFileOperationBit(TOSFileOperation::Sync), TOSFaultAction::Fail);
    open.Db()->CommitTransaction(true, false);
    WaitForJournalRetirements();
    OSDisarmFileFaults();
    if (OSFileMark(dir_.file("shared.kjn")) != 0) return 4;  // no journal left: nothing to show
    for (int i = 0; i < 3; ++i) {
      try {
        worker.ChangeAlone();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "write %d after the failed sync: %s\n", i, e.what());
        return 20;
      }
    }
    WaitForJournalRetirements();
    for (const char* name : {"shared.kjn", "shared.kj2"})
      if (OSFileMark(dir_.file(name)) == 0) return 5;  // a journal still left
    return 0;
  });
  EXPECT_EQ(writer.Wait(), 0) << "4: no journal was left by the failed sync; 20: a write was refused (its "
                                 "message above); 5: a journal was left after the writes";
  writer.ReadReports(reported);
  ASSERT_EQ(reported.size(), 5u);
  const std::vector<std::string> problems = CheckShared(dir_.str(), reported);
  ASSERT_TRUE(problems.empty()) << Join(problems);
}

class SharedTableKillTest : public SharedTableTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The file operations of one write outside a transaction aimed at in turn: its journal's
  // writes, sync and retirement and its writes in place of records, index pages and memo.
  static constexpr int kAimedOperations = 12;
};

// See the head of this section. Every other process to be killed is stopped before a
// file operation drawn at random, as the crash tests stop a process, so that kills also
// land between the writes of one change, which a kill at a random moment seldom hits.
// Beside them, one process after another makes writes outside a transaction alone and is
// stopped before one of their file operations, each in turn (an append, or after a few
// writes an edit or a delete): a kill between the writes of such a change, which every
// other process then reads and writes on, is met every round rather than by chance.
// MORVIX_CRASH_TRIALS sets the rounds (of kRoundSeconds each).
TEST_P(SharedTableKillTest, SurvivorsKeepTheTableWholeWhileAProcessBesideThemIsKilledAgainAndAgain) {
  const bool strict = GetParam();
  constexpr int kSurvivors = 4, kRoundSeconds = 12;
  std::mt19937_64 random(strict ? 1520 : 1521);
  const int rounds = TrialCount(2);
  // The survivors of every round keep to IDs of their own, below the killed processes'.
  ASSERT_LE(int64_t(rounds * kSurvivors + 1) * 100000, int64_t(kFirstKilledId)) << "too many rounds asked for";
  TReported reported;
  int kills = 0, stopped = 0, aimed = 0, aimedStopped = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::unique_ptr<TWorkerProcess>> survivors;
    for (int w = 0; w < kSurvivors; ++w)
      survivors.push_back(std::make_unique<TWorkerProcess>(
          kSharedWorkerRole, std::vector<std::string>{dir_.str(), std::to_string(random()), strict ? "1" : "0",
                                                      std::to_string((round * kSurvivors + w + 1) * 100000),
                                                      std::to_string(kRoundSeconds), "0"}));
    for (auto& s : survivors) s->Go();
    std::unique_ptr<TWorkerProcess> aiming;
    // The process aimed at one write's operations ends by itself; the next starts then.
    auto endAimed = [&](bool Kill) {
      if (!aiming) return;
      if (Kill) aiming->Kill();
      const int code = aiming->Wait();
      aiming->ReadReports(reported);
      // 0: none of its writes reached the operation.
      EXPECT_TRUE(code == -1 || code == 77 || code == 0)
          << "round " << round << ", aimed kill " << aimed << " ended with " << code;
      aimedStopped += code == 77;
      aiming.reset();
    };
    auto aim = [&] {
      if (aiming && !aiming->Ended()) return;
      endAimed(false);
      // The operations of one write in turn, K from 1 to kAimedOperations.
      const std::string stopAt =
          "w" + std::to_string(1 + aimed % kAimedOperations) + "/" + std::to_string(random() % 12);
      aiming = std::make_unique<TWorkerProcess>(
          kSharedWorkerRole, std::vector<std::string>{dir_.str(), std::to_string(random()), strict ? "1" : "0",
                                                      std::to_string(kFirstAimedId + aimed * 100), "0", stopAt});
      aiming->Go();
      ++aimed;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kRoundSeconds);
    while (std::chrono::steady_clock::now() < end) {
      const uint64_t seed = random(), stopAt = kills % 2 == 1 ? 1 + random() % 400 : 0;
      TWorkerProcess killed(kSharedWorkerRole, {dir_.str(), std::to_string(seed), strict ? "1" : "0",
                                                std::to_string(kFirstKilledId + kills * 100000), "0",
                                                std::to_string(stopAt)});
      killed.Go();
      const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 + random() % 2500);
      while (std::chrono::steady_clock::now() < at) {
        aim();
        killed.ReadReports(reported, 20);
        if (aiming) aiming->ReadReports(reported);
        for (auto& s : survivors) s->ReadReports(reported);
      }
      killed.Kill();
      const int code = killed.Wait();
      killed.ReadReports(reported);
      EXPECT_TRUE(code == -1 || code == 77) << "round " << round << ", kill " << kills << " ended with " << code;
      stopped += code == 77;
      ++kills;
    }
    endAimed(true);
    for (size_t w = 0; w < survivors.size(); ++w) {
      const int code = survivors[w]->Wait();
      survivors[w]->ReadReports(reported);
      EXPECT_EQ(code, 0) << "round " << round << ": process " << w << " met a problem (its message above)";
    }
    const std::vector<std::string> problems = CheckShared(dir_.str(), reported);
    ASSERT_TRUE(problems.empty()) << "round " << round << " (" << kills << " kills, " << aimed << " aimed)\n"
                                  << Join(problems);
  }
  std::cout << "  " << rounds << " rounds, " << kills << " kills (" << stopped << " stopped before a file operation), "
            << aimed << " aimed at a write outside a transaction (" << aimedStopped << " stopped), "
            << reported.size() << " rows reported\n";
  EXPECT_GT(stopped, 0) << "no process was stopped before a file operation";
  EXPECT_GE(aimedStopped, kAimedOperations) << "too few stopped in a write outside a transaction";
}

INSTANTIATE_TEST_SUITE_P(Detection, SharedTableKillTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Strict" : "Loose"; });


}  // namespace

int RunWorkerRole(const std::string& Role, int ReportFd, const std::vector<std::string>& Arguments) {
  if (Role == kDeadWriterRole) return SaveUntilStopped(ReportFd, Arguments);
  if (Role == kSharedWorkerRole) return WorkOnSharedTable(ReportFd, Arguments);
  std::fprintf(stderr, "no worker role %s\n", Role.c_str());
  return 7;
}

}  // namespace kolvex::testing_crash


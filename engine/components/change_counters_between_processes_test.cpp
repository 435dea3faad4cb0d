// Processes of one folder of which some cannot share the change counters (a full disk when
// they opened it, a network share) and some can: what one writes outside a transaction the
// others see and keep, however each learns of changes, loose or strict. A process with the
// counters that trusted them beside one without read the table as it was, or wrote its own
// change over the other's and lost it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <iostream>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"
#include "testing/shared_mappings.h"
#include "testing/temp_dir.h"

namespace kolvex::comp {
namespace change_counters_between_processes_test {

using testing_support::ChildProcess;
using testing_tables::ErrorOf;

constexpr int kRows = 20;

// The memo of row k: long enough to take BLOB blocks of its own.
std::string MemoOf(int K, const std::string& Kind) {
  std::string memo = Kind + " " + std::to_string(K) + ":";
  while (memo.size() < 1500) memo += " " + Kind + std::to_string(K * 7 + int(memo.size()));
  return memo;
}

// What a row holds: s and the memo.
using Rows = std::map<int, std::pair<std::string, std::string>>;

Rows FirstRows() {
  Rows rows;
  for (int k = 1; k <= kRows; ++k) rows[k] = {"old" + std::to_string(k), MemoOf(k, "old")};
  return rows;
}

// One process on the folder: its own session and database, and table t open through a
// table component, as a screen keeps it. Strict: the session's change detection.
class Worker {
 public:
  Worker(const std::string& Folder, bool Strict, const std::string& Name) {
    session_ = std::make_unique<TKOLVEXSession>();
    session_->SetSessionName(Name);
    session_->SetLockWaitTime(5);
    session_->SetLockRetryCount(2);
    session_->SetStrictChangeDetection(Strict);
    database_ = std::make_unique<TKOLVEXDatabase>(session_.get());
    database_->SetSessionName(Name);
    database_->SetDatabaseName("Shared" + Name);
    database_->SetDirectory(Folder);
    database_->Open();
    table_ = std::make_unique<TKOLVEXTable>();
    table_->SetSessionName(Name);
    table_->SetDatabaseName("Shared" + Name);
    table_->SetTableName("t");
    table_->Open();
  }
  ~Worker() {
    table_.reset();
    database_.reset();
    session_.reset();
  }
  TKOLVEXTable& Table() { return *table_; }
  TKOLVEXDatabase& Database() { return *database_; }

  // Every row, read through the open component from its first.
  Rows ReadAll() {
    Rows rows;
    TKOLVEXTable& t = *table_;
    for (t.First(); !t.Eof(); t.Next())
      rows[t.FieldByName("k")->AsInteger()] = {t.FieldByName("s")->AsString(), t.FieldByName("m")->AsString()};
    return rows;
  }
  void Append(int K, const std::string& Kind) {
    table_->AppendRecord({K, Kind + std::to_string(K), MemoOf(K, Kind)});
  }

 private:
  std::unique_ptr<TKOLVEXSession> session_;
  std::unique_ptr<TKOLVEXDatabase> database_;
  std::unique_ptr<TKOLVEXTable> table_;
};

// Makes the table in Folder with rows 1 .. kRows, in a process of its own, and leaves no
// lock file behind: the processes of the case are the first to open the folder.
void MakeTable(const std::string& Folder) {
  const int code = testing_support::RunInChild([&] {
    {
      TKOLVEXSession session;
      session.SetSessionName("Maker");
      TKOLVEXDatabase database(&session);
      database.SetSessionName("Maker");
      database.SetDatabaseName("Made");
      database.SetDirectory(Folder);
      database.Open();
      auto exec = [](const std::string& Text) {
        TKOLVEXQuery q;
        q.SetSessionName("Maker");
        q.SetDatabaseName("Made");
        q.SetSQLText(Text);
        q.ExecSQL();
      };
      exec("CREATE TABLE t (k INTEGER, s VARCHAR(20), m MEMO, PRIMARY KEY (k))");
      exec("CREATE INDEX ByS ON t (s)");
      TKOLVEXTable t;
      t.SetSessionName("Maker");
      t.SetDatabaseName("Made");
      t.SetTableName("t");
      t.Open();
      for (const auto& [k, row] : FirstRows()) t.AppendRecord({k, row.first, row.second});
    }
    GlobalEngine()->SetActive(false);
    return 0;
  });
  ASSERT_EQ(code, 0);
  std::filesystem::remove(std::filesystem::path(Folder) / "kolvex.lck");
}

// The table as a process that opens the folder afresh finds it, and whether it verifies
// clean; "" when both are as Expected, else what differs.
std::string CheckedAfresh(const std::string& Folder, const Rows& Expected) {
  ChildProcess check([&] {
    std::string problem;
    const std::string error = ErrorOf([&] {
      Worker w(Folder, false, "Check");
      const Rows rows = w.ReadAll();
      if (rows.size() != Expected.size()) problem += std::to_string(rows.size()) + " rows; ";
      for (const auto& [k, row] : Expected) {
        const auto found = rows.find(k);
        if (found == rows.end()) problem += "row " + std::to_string(k) + " lost; ";
        else if (found->second != row) problem += "row " + std::to_string(k) + " differs; ";
      }
      for (const auto& [k, row] : rows)
        if (Expected.count(k) == 0) problem += "row " + std::to_string(k) + " not expected; ";
      w.Table().Close();
      if (!w.Table().VerifyTable()) problem += "verify finds faults; ";
    });
    if (!error.empty()) problem += "fresh open: " + error;
    if (!problem.empty()) std::fprintf(stderr, "check: %s\n", problem.c_str());
    return problem.empty() ? 0 : 1;
  });
  return check.Join(std::chrono::minutes(5)) == 0 ? "" : "the fresh process found faults (see its output)";
}

enum class Op { Append, Edit, Delete, Read };
enum class Counters { Every, None, Some };

// What the second process does after the first one's append, and what the table holds then.
Rows Expected(Op What) {
  Rows rows = FirstRows();
  rows[500] = {"new500", MemoOf(500, "new")};
  switch (What) {
    case Op::Append: rows[600] = {"w600", MemoOf(600, "w")}; break;
    case Op::Edit: rows[3].first = "edited"; break;
    case Op::Delete: rows.erase(4); break;
    case Op::Read: break;
  }
  return rows;
}

// The second process's turn: 0 when all went as it should.
int SecondsTurn(Worker& W, Op What) {
  TKOLVEXTable& t = W.Table();
  switch (What) {
    case Op::Append: W.Append(600, "w"); return 0;
    case Op::Edit:
      if (!t.FindKey({3})) return 31;
      t.Edit();
      t.FieldByName("s")->SetAsString("edited");
      t.Post();
      return 0;
    case Op::Delete:
      if (!t.FindKey({4})) return 32;
      t.Delete();
      return 0;
    case Op::Read: {
      const Rows rows = W.ReadAll();
      if (rows.size() != size_t(kRows + 1)) return 33;
      if (!t.FindKey({500}) || t.FieldByName("m")->AsString() != MemoOf(500, "new")) return 34;
      return 0;
    }
  }
  return 39;
}

// First opens the folder and reads the table, then the second does; the first appends row
// 500 (with its memo) outside a transaction, then the second does What through the table it
// has open, its caches warm. Without: whether each works without the counters.
// BeforeSecondOpens runs in this process; FirstOpening, in the first process, is told true
// before it opens the folder and false once it has.
std::string RunCase(const std::string& Folder, bool Strict, bool FirstWithout, bool SecondWithout, Op What,
                    const std::function<void()>& BeforeSecondOpens = {},
                    const std::function<void(bool)>& FirstOpening = {}) {
  auto body = [&](ChildProcess& Self, bool Without, const std::function<int(Worker&)>& Turn,
                  const std::function<void(bool)>& Opening) -> int {
    if (Without && !testing_support::RefuseSharedMappings()) return 2;
    int result = 0;
    const std::string error = ErrorOf([&] {
      if (Opening) Opening(true);
      Worker w(Folder, Strict, Without ? "Without" : "With");
      if (Opening) Opening(false);
      w.ReadAll();
      Self.ToParent();
      if (!Self.FromParent()) {
        result = 3;
        return;
      }
      result = Turn(w);
      Self.ToParent();
      Self.FromParent();
    });
    if (!error.empty()) {
      std::fprintf(stderr, "%s process: %s\n", Without ? "without" : "with", error.c_str());
      return 4;
    }
    return result;
  };
  ChildProcess first([&] {
    return body(
        first, FirstWithout,
        [](Worker& W) {
          W.Append(500, "new");
          return 0;
        },
        FirstOpening);
  });
  if (!first.FromChild(std::chrono::minutes(2))) return "the first process did not open";
  if (BeforeSecondOpens) BeforeSecondOpens();
  ChildProcess second(
      [&] { return body(second, SecondWithout, [&](Worker& W) { return SecondsTurn(W, What); }, {}); });
  if (!second.FromChild(std::chrono::minutes(2))) return "the second process did not open";
  first.ToChild();
  if (!first.FromChild(std::chrono::minutes(2))) return "the first process's append did not end";
  second.ToChild();
  if (!second.FromChild(std::chrono::minutes(2))) return "the second process's turn did not end";
  first.ToChild();
  second.ToChild();
  const int firstCode = first.Join(std::chrono::minutes(2)), secondCode = second.Join(std::chrono::minutes(2));
  std::string problems;
  if (firstCode != 0) problems += "first process ended with " + std::to_string(firstCode) + "; ";
  if (secondCode != 0) problems += "second process ended with " + std::to_string(secondCode) + "; ";
  return problems + CheckedAfresh(Folder, Expected(What));
}

TEST(ChangeCountersBetweenProcessesTest, EveryProcessSeesAndKeepsTheOthersWritesWhateverItCouldMap) {
  const struct {
    Counters Who;
    const char* What;
  } mixes[] = {{Counters::Every, "counters in every process"},
               {Counters::None, "counters in none"},
               {Counters::Some, "counters in the second process only"}};
  const struct {
    Op What;
    const char* Name;
  } ops[] = {{Op::Append, "append"}, {Op::Edit, "edit"}, {Op::Delete, "delete"}, {Op::Read, "read"}};
  for (const auto& mix : mixes)
    for (const bool strict : {false, true})
      for (const auto& op : ops) {
        const std::string name = std::string(mix.What) + ", " + (strict ? "strict" : "loose") + ", " + op.Name;
        SCOPED_TRACE(name);
        testing_support::TempDir dir;
        MakeTable(dir.str());
        if (HasFatalFailure()) return;
        const bool firstWithout = mix.Who != Counters::Every, secondWithout = mix.Who == Counters::None;
        EXPECT_EQ(RunCase(dir.str(), strict, firstWithout, secondWithout, op.What), "");
      }
}

// The same on a real small file system, full when the first process opens the folder: it
// cannot give the counters their place on the disk and works without them. Room is made
// before the second process opens, which has them. Where no file system may be mounted,
// the first process opens under a limit of the size its files may grow to, which the
// system refuses as it refuses a full disk, and the limit goes once it has opened.
TEST(ChangeCountersBetweenProcessesTest, AProcessThatOpenedOnAFullDiskDoesNotCorruptTheTableForTheOthers) {
  testing_support::TempDir mount;
  const std::string folder = mount.str() + "/";
  if (::mount("morvix-test", mount.str().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0) {
    std::cout << "  no small file system could be mounted here (" << std::strerror(errno)
              << "): the first process opens under a file size limit instead\n";
    MakeTable(folder);
    if (HasFatalFailure()) return;
    EXPECT_EQ(RunCase(folder, false, false, false, Op::Append, {},
                      [](bool Opening) {
                        static rlimit before{};
                        if (Opening) {
                          ::signal(SIGXFSZ, SIG_IGN);
                          ::getrlimit(RLIMIT_FSIZE, &before);
                          const rlimit small{65536, before.rlim_max};
                          ::setrlimit(RLIMIT_FSIZE, &small);
                        } else {
                          ::setrlimit(RLIMIT_FSIZE, &before);
                        }
                      }),
              "");
    return;
  }
  struct Unmount {
    std::string Path;
    ~Unmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mount.str()};
  MakeTable(folder);
  if (HasFatalFailure()) return;
  // Filled to the last page: the lock file's directory still finds its page, the counters
  // do not.
  const std::string filler = folder + "filler";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
    }
  }
  std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 4096);
  struct statvfs room {};
  ASSERT_EQ(::statvfs(folder.c_str(), &room), 0);
  ASSERT_LT(room.f_bavail * room.f_frsize, 16384u) << "the file system is not full";
  EXPECT_EQ(RunCase(folder, false, false, false, Op::Append, [&] { std::filesystem::remove(filler); }), "");
}

// What Read has that Expected has not, and the other way round; "" when alike.
std::string Differences(const Rows& Read, const Rows& Expected) {
  std::string problem;
  for (const auto& [k, row] : Expected) {
    const auto found = Read.find(k);
    if (found == Read.end()) problem += "row " + std::to_string(k) + " missing; ";
    else if (found->second.first != row.first) problem += "row " + std::to_string(k) + " reads " + found->second.first + " for " + row.first + "; ";
    else if (found->second.second != row.second) problem += "row " + std::to_string(k) + " has another memo; ";
  }
  for (const auto& [k, row] : Read)
    if (Expected.count(k) == 0) problem += "row " + std::to_string(k) + " not expected; ";
  return problem;
}

// A turn of the sweep below: which process, and what it does to which row.
struct Turn {
  int Process;
  Op What;
  int K;
};

// The turns of a seed over Processes processes, and the rows the table holds after each:
// appends of new rows, edits of a row's text and memo, deletes and reads of the whole
// table, in an order the seed draws, each on rows that are there at its turn.
std::pair<std::vector<Turn>, std::vector<Rows>> TurnsOf(uint64_t Seed, int Processes, int Count) {
  std::mt19937_64 random(Seed);
  std::vector<Turn> turns;
  std::vector<Rows> after;
  Rows rows = FirstRows();
  int next = 1000;
  for (int i = 0; i < Count; ++i) {
    Turn turn{int(random() % uint64_t(Processes)), Op(random() % 4), 0};
    if (rows.size() < 5 && (turn.What == Op::Delete || turn.What == Op::Edit)) turn.What = Op::Append;
    auto any = [&] { return std::next(rows.begin(), long(random() % rows.size()))->first; };
    switch (turn.What) {
      case Op::Append:
        turn.K = next++;
        rows[turn.K] = {"a" + std::to_string(turn.K), MemoOf(turn.K, "a")};
        break;
      case Op::Edit:
        turn.K = any();
        rows[turn.K] = {"e" + std::to_string(i), MemoOf(turn.K, "e" + std::to_string(i))};
        break;
      case Op::Delete:
        turn.K = any();
        rows.erase(turn.K);
        break;
      case Op::Read: break;
    }
    turns.push_back(turn);
    after.push_back(rows);
  }
  return {turns, after};
}

// Three processes on the table, each keeping it open as a screen does, take turns a seed
// draws: any of them appends, edits, deletes outside a transaction or reads the whole
// table, in any order, while some of them work without the counters (which, the seed
// draws too, loose or strict). Each read must find what the turns before wrote, whoever
// wrote it, and a fresh process finds the table whole at the end. MORVIX_CRASH_TRIALS
// sets the seeds for long runs.
TEST(ChangeCountersBetweenProcessesTest, ProcessesWithAndWithoutTheCountersTakingTurnsAtRandomSeeEveryWrite) {
  constexpr int kProcesses = 3, kTurns = 36;
  const int seeds = std::max(14, std::getenv("MORVIX_CRASH_TRIALS") ? std::atoi(std::getenv("MORVIX_CRASH_TRIALS")) : 0);
  int withoutTurns = 0;
  for (int seed = 1; seed <= seeds; ++seed) {
    // Every mix but all with (the bits of the processes without, 1 .. 7), loose and strict.
    const int without = 1 + (seed - 1) % 7;
    const bool strict = seed % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", without the counters: " + std::to_string(without) +
                 (strict ? ", strict" : ", loose"));
    const auto [turns, after] = TurnsOf(uint64_t(seed) * 7919, kProcesses, kTurns);
    testing_support::TempDir dir;
    MakeTable(dir.str());
    if (HasFatalFailure()) return;
    auto body = [&](ChildProcess& Self, int P) -> int {
      const bool lacks = (without >> P) & 1;
      if (lacks && !testing_support::RefuseSharedMappings()) return 2;
      int result = 0;
      const std::string error = ErrorOf([&] {
        Worker w(dir.str(), strict, (lacks ? "Without" : "With") + std::to_string(P));
        w.ReadAll();
        Self.ToParent();
        // After a fault the process only answers, so that the turns run to their end.
        for (size_t i = 0; i < turns.size(); ++i) {
          if (turns[i].Process != P) continue;
          if (!Self.FromParent()) {
            result = 3;
            return;
          }
          TKOLVEXTable& t = w.Table();
          const Turn& turn = turns[i];
          if (result != 0) {
            Self.ToParent();
            continue;
          }
          switch (turn.What) {
            case Op::Append: w.Append(turn.K, "a"); break;
            case Op::Edit:
            case Op::Delete:
              if (!t.FindKey({turn.K})) {
                std::fprintf(stderr, "turn %zu: row %d not found\n", i, turn.K);
                result = 11;
              } else if (turn.What == Op::Delete) {
                t.Delete();
              } else {
                t.Edit();
                t.FieldByName("s")->SetAsString(after[i].at(turn.K).first);
                t.FieldByName("m")->SetAsString(after[i].at(turn.K).second);
                t.Post();
              }
              break;
            case Op::Read:
              if (const std::string differs = Differences(w.ReadAll(), after[i]); !differs.empty()) {
                std::fprintf(stderr, "turn %zu, process %d: %s\n", i, P, differs.c_str());
                result = 13;
              }
              break;
          }
          Self.ToParent();
        }
      });
      if (!error.empty()) {
        std::fprintf(stderr, "process %d: %s\n", P, error.c_str());
        return 4;
      }
      return result;
    };
    ChildProcess c0([&] { return body(c0, 0); });
    ASSERT_TRUE(c0.FromChild(std::chrono::minutes(2)));
    ChildProcess c1([&] { return body(c1, 1); });
    ASSERT_TRUE(c1.FromChild(std::chrono::minutes(2)));
    ChildProcess c2([&] { return body(c2, 2); });
    ASSERT_TRUE(c2.FromChild(std::chrono::minutes(2)));
    ChildProcess* children[kProcesses] = {&c0, &c1, &c2};
    bool ended = false;
    for (size_t i = 0; i < turns.size() && !ended; ++i) {
      ChildProcess& c = *children[turns[i].Process];
      withoutTurns += (without >> turns[i].Process) & 1;
      c.ToChild();
      ended = !c.FromChild(std::chrono::minutes(2));
    }
    int codes[kProcesses];
    for (int p = 0; p < kProcesses; ++p) codes[p] = children[p]->Join(std::chrono::minutes(2));
    for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(codes[p], 0) << "process " << p << " (its message above)";
    EXPECT_EQ(CheckedAfresh(dir.str(), after.back()), "");
    if (HasFailure()) return;
  }
  EXPECT_GT(withoutTurns, seeds * kTurns / 3) << "too few turns of processes without the counters";
}

}  // namespace change_counters_between_processes_test
}  // namespace kolvex::comp

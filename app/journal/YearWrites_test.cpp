// The program's own saves cut by a power failure at their file operations: a
// master, a setting, a template and a work table, each saved as the user or the
// run saves it, the power failing at one file operation of the save after
// another (what was not synced lost or kept at random, the write under way
// torn), the folders then opened again by the program. Each table the save
// writes holds its rows as before the save or as after it, never a part, and
// verifies clean; a save that returned is on the disk whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/core/U_BumonM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_head.h"
#include "app/journal/U_Input_Work2.h"
#include "app/journal/U_ShiwakeMem3.h"
#include "app/journal/journal_testing.h"
#include "engine/components/engine_component.h"
#include "engine/components/table.h"
#include "engine/core/storage/commit_journal.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/std_controls.h"
#include "testing/power_loss.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::TPowerLossLayer;

// A table a save writes: its database ("AAA", "WWW", "HM") and name.
struct Written {
  std::string Database, Table;
};

class YearWritesTest : public testing::JournalFixture {
protected:
  // One save of the program: Prepare (optional) adds what the save needs before
  // it; Save runs the program's code and calls Saving around the save itself
  // (the user's last key or click, or the run); Tables are what the save
  // writes.
  struct Case {
    const char *Name;
    std::function<void()> Prepare;
    std::function<void()> Save;
    std::vector<Written> Tables;
  };

  // Runs Action with the power-loss layer over the three folders, failing at
  // operation FTarget (never when 0). The engine syncs the table files of a write
  // and retires its journal in the background, a moment later unless someone
  // waits for it: held until the save is over, each retirement comes as late as
  // it can and at the same operation in every run, and what the save left to
  // the background is done (and counted) before the layer stops observing.
  void Saving(const std::function<void()> &Action) {
    FLayer = std::make_unique<TPowerLossLayer>(Folders(), FLogs.file("log"));
    kolvex::HoldJournalRetirements(true);
    FLayer->InstallInProcess(FTarget, FSeed);
    auto done = [&] {
      kolvex::HoldJournalRetirements(false);
      kolvex::WaitForJournalRetirements();
      FLayer->Uninstall();
    };
    try {
      Action();
    } catch (...) {
      done();
      throw;
    }
    done();
  }

  std::vector<std::string> Folders() const {
    return {data.str(), program.str(), WorkDir};
  }

  // The program ends (its data module and the engine let go of every file), and
  // starts again on the same folders.
  void Leave() {
    if (MakeTable != nullptr)
      MakeTable->Release();
    MakeTable = nullptr;
    delete DM;
    DM = nullptr;
    kolvex::comp::GlobalEngine()->SetActive(false);
  }
  // Enter after a power failure: false (and a failure naming Where) when the
  // program cannot open its folders; the program is left again then.
  bool Reenter(const std::string &Where) {
    try {
      Enter();
      return true;
    } catch (const std::exception &e) {
      ADD_FAILURE() << Where << ": the folders do not open: " << e.what();
      Leave();
      return false;
    }
  }
  void Enter() {
    DM = new TDM(nullptr);
    DM->DataPath();
    MakeTable = ui::TForm::Create<TMakeTable>(nullptr);
    // As the program opens its folders.
    MakeTable->MkheadM();
    MakeTable->MkTableA();
    MakeTable->MkTableW();
  }

  // The rows of each table, as sorted texts; a table that cannot be read gives
  // its error.
  std::vector<std::vector<std::string>>
  Contents(const std::vector<Written> &Tables) {
    std::vector<std::vector<std::string>> all;
    for (const Written &w : Tables) {
      std::vector<std::string> rows;
      try {
        for (const testing::Row &r :
             QueryRows(w.Database, "SELECT * FROM \"" + w.Table + "\"")) {
          std::string text;
          for (const auto &[field, value] : r)
            text += field + "=" + value + ";";
          rows.push_back(text);
        }
        std::sort(rows.begin(), rows.end());
      } catch (const std::exception &e) {
        rows = {std::string("unreadable: ") + e.what()};
      }
      all.push_back(rows);
    }
    return all;
  }

  // Empty when each table verifies clean, else what failed.
  std::string Damage(const std::vector<Written> &Tables) {
    std::string damage;
    for (const Written &w : Tables) {
      try {
        if (!Table(w.Database, w.Table).VerifyTable())
          damage += w.Table + " does not verify; ";
      } catch (const std::exception &e) {
        damage += w.Table + ": " + e.what() + "; ";
      }
    }
    return damage;
  }

  void CopyFiles(const std::vector<std::string> &From, const std::string &To) {
    for (size_t i = 0; i < From.size(); ++i) {
      const fs::path target = fs::path(To) / std::to_string(i);
      fs::create_directories(target);
      for (const auto &e : fs::directory_iterator(target))
        if (e.is_regular_file())
          fs::remove(e.path());
      for (const auto &e : fs::directory_iterator(From[i]))
        if (e.is_regular_file())
          fs::copy_file(e.path(), target / e.path().filename());
    }
  }
  void RestoreFiles(const std::string &From,
                    const std::vector<std::string> &To) {
    for (size_t i = 0; i < To.size(); ++i) {
      for (const auto &e : fs::directory_iterator(To[i]))
        if (e.is_regular_file())
          fs::remove(e.path());
      for (const auto &e :
           fs::directory_iterator(fs::path(From) / std::to_string(i)))
        fs::copy_file(e.path(), fs::path(To[i]) / e.path().filename());
    }
  }

  // The save cut at every operation (or, when it has more, at as many
  // operations spread evenly over it as kTrials), each trial from the same
  // start.
  void Sweep(const Case &C) {
    SCOPED_TRACE(C.Name);
    if (C.Prepare)
      C.Prepare();
    Leave();
    testing_support::TempDir base;
    CopyFiles(Folders(), base.str());

    // Uncut: the folders as a power failure right after the save returned
    // leaves them (nothing unsynced kept), and as the save found them.
    Enter();
    FTarget = 0;
    C.Save();
    const uint32_t operations = TPowerLossLayer::OperationsCounted();
    Leave();
    FLayer->RebuildLosingAllUnsynced();
    if (!Reenter("after the save")) {
      RestoreFiles(base.str(), Folders());
      Enter();
      return;
    }
    const auto after = Contents(C.Tables);
    EXPECT_EQ(Damage(C.Tables), "") << "after the save";
    Leave();
    FLayer->RestoreSnapshot();
    Enter();
    const auto before = Contents(C.Tables);
    Leave();
    ASSERT_GT(operations, 0u);
    for (size_t i = 0; i < C.Tables.size(); ++i)
      EXPECT_NE(after[i], before[i])
          << C.Tables[i].Table << ": the save returned but is not on the disk";

    constexpr uint32_t kTrials = 24;
    std::mt19937_64 random(20261217);
    const uint32_t trials = std::min(kTrials, operations);
    int cut = 0;
    for (uint32_t t = 0; t < trials; ++t) {
      const uint32_t from = t * operations / trials,
                     to = (t + 1) * operations / trials;
      FSeed = random();
      FTarget = 1 + from + uint32_t(FSeed % (to - from));
      RestoreFiles(base.str(), Folders());
      Enter();
      C.Save();
      Leave();
      if (!TPowerLossLayer::PowerFailed())
        continue;
      ++cut;
      FLayer->Rebuild(FSeed);
      const std::string where = std::string("power cut at operation ") +
                                std::to_string(FTarget) + " of " +
                                std::to_string(operations);
      if (!Reenter(where))
        break;
      const auto now = Contents(C.Tables);
      bool faulty = false;
      for (size_t i = 0; i < C.Tables.size(); ++i) {
        const bool whole = now[i] == before[i] || now[i] == after[i];
        EXPECT_TRUE(whole) << C.Tables[i].Table << ", " << where << ": "
                           << now[i].size() << " rows, "
                           << (now[i].empty() ? std::string() : now[i].front())
                           << "\n before: "
                           << (before[i].empty() ? std::string()
                                                 : before[i].front())
                           << "\n after: "
                           << (after[i].empty() ? std::string()
                                                : after[i].front());
        faulty = faulty || !whole;
      }
      const std::string damage = Damage(C.Tables);
      EXPECT_EQ(damage, "") << where;
      Leave();
      // One faulty trial tells the fault; the next case still runs.
      if (faulty || !damage.empty())
        break;
    }
    std::cout << "  " << C.Name << ": " << operations << " file operations, "
              << cut << " trials cut the power\n";
    EXPECT_GT(cut, 0) << "no trial cut the power";
    RestoreFiles(base.str(), Folders());
    Enter();
    FTarget = 0;
  }

  testing_support::TempDir FLogs;
  std::unique_ptr<TPowerLossLayer> FLayer;
  uint32_t FTarget = 0;
  uint64_t FSeed = 1;
};

TEST_F(YearWritesTest,
       EachSaveIsWholeOrAbsentAfterAPowerCutAtAnyOfItsFileOperations) {
  const Case cases[] = {
      {"a department added to the master",
       nullptr,
       [this] {
         auto *f = ui::TForm::Create<TBumonM>(nullptr);
         driver.AnswerModal<TBumonM>([&](TBumonM &m) {
           Saving([&] { m.Button7Click(); });
           if (db::IsEditMode(m.BumonTB->State()))
             m.BumonTB->Cancel();
           m.SetModalResult(ui::mrCancel);
         });
         f->ShowModal();
         f->Release();
       },
       {{"AAA", "BUMON"}}},
      {"the year's settings closed with western dates",
       nullptr,
       [this] {
         // As the main menu leaves the year header after its check: held by
         // this program.
         DM->MHead->SetExclusive(true);
         auto *f = ui::TForm::Create<Thead>(nullptr);
         driver.AnswerModal<Thead>([&](Thead &h) {
           h.RadioGroup2->SetItemIndex(0);
           h.Close();
         });
         // The settings are written as the form closes.
         Saving([&] { f->ShowModal(); });
         f->Release();
       },
       {{"AAA", "head"}}},
      {"a template's name typed into its grid",
       nullptr,
       [this] {
         auto *f = ui::TForm::Create<TShiwakeMem3>(nullptr);
         f->shinki = 0;
         f->BitBtn2->SetVisible(false);
         driver.AnswerModal<TShiwakeMem3>([&](TShiwakeMem3 &m) {
           m.Table1->Append();
           m.DBGrid1->SetSelectedIndex(0);
           m.DBGrid1->SetFocus();
           Type("7");
           Key(Qt::Key_Return);
           Type("月例");
           Saving([&] { Key(Qt::Key_Return); });
           m.BitBtn1->Click();
         });
         f->ShowModal();
         f->Release();
       },
       {{"WWW", "DMemH"}}},
      {"a voucher registered as a template",
       [this] {
         AddRow("WWW", "DMemH",
                {{"ID", int32_t(1)}, {"Name", std::string("一時記憶")}});
         AddRow("WWW", "DMem",
                {{"GID", int32_t(0)},
                 {"SNo", int32_t(1)},
                 {"Sub_No", int32_t(1)}});
         BumonID = 3;
         BumonCode = "3";
         VoucherLines = 20;
         VoucherLineArray.assign(21, TDenpyou3{});
         TDenpyou3 &two = VoucherLineArray[2];
         two.LCode = "52100", two.Lkingaku = "3000", two.RCode = "10100",
         two.Rkingaku = "3000";
         two.tekiyou1 = "文具", two.flgT = "1";
       },
       [this] {
         auto *f = ui::TForm::Create<TShiwakeMem3>(nullptr);
         f->shinki = 0;
         f->BitBtn2->SetVisible(false);
         driver.AnswerModal<TShiwakeMem3>(
             [&](TShiwakeMem3 &m) { Saving([&] { m.BitBtn3->Click(); }); });
         f->ShowModal();
         f->Release();
       },
       {{"WWW", "DMemH"}, {"WWW", "DMem"}}},
  };
  for (const Case &c : cases) {
    Sweep(c);
    if (HasFatalFailure())
      return;
  }
}

// The renumbering's swap of the rebuilt journal: the work table it filled is
// renamed into the journal's place while the engine may still owe the disk the
// last writes into it (their journal stays under the work table's name).
TEST_F(YearWritesTest,
       TheRenumberedJournalIsWholeOrAbsentAfterAPowerCutAtAnyOfItsFileOperations) {
  const Case renumbering{"the journal renumbered through its work table",
                         [this] {
                           const int numbers[] = {7, 2, 10, 4, 3, 8};
                           for (int n = 0; n < 6; ++n) {
                             testing::VoucherLine l;
                             l.SNo = numbers[n], l.FlgT = 1 + n % 3,
                             l.Lcode = "52100", l.Rcode = "10100";
                             l.hizuke = rtl::EncodeDate(2024, 4 + n, 20 - n);
                             l.Lkingaku = l.Rkingaku = 100 * (n + 1);
                             l.tekiyou1 = "摘要" + std::to_string(numbers[n]);
                             AddVoucherLine(l);
                           }
                         },
                         [this] {
                           auto *f = ui::TForm::Create<TInput_Work2>(nullptr);
                           driver.AnswerModal<TInput_Work2>(
                               [&](TInput_Work2 &w) {
                                 w.RadioGroup3->SetItemIndex(0);
                                 driver.AnswerBox(ui::mrYes);
                                 Saving([&] { w.Button1Click(); });
                                 if (w.ModalResult() == ui::mrNone)
                                   w.SetModalResult(ui::mrCancel);
                               });
                           f->ShowModal();
                           f->Release();
                         },
                         {{"AAA", "denpyou1"}}};
  Sweep(renumbering);
}

} // namespace
} // namespace app

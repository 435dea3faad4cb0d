// The application's shared test fixture, for the tests of every app library.
//
// AppFixture gives each test, as the program would have it after opening a data folder:
//   - a temporary program folder (the current directory during the test) with its work
//     folder WKData, and a temporary fiscal-year data folder;
//   - the globals at their start values, EditionCode "Morvix1", ProgramDir, WorkDir and
//     DataDir pointing at those folders;
//   - DM (the data module, its databases re-pointed by DataPath) and MakeTable, with
//     MkheadM, MkTableA and MkTableW run, so every table of the schema exists;
//   - a UI test driver (ui::testing::UiTest): answer each modal step through `driver`.
// Helpers add rows through the engine's components (AddRow, AddDepartment, AddAccount,
// AddDeptAccount, AddSubAccount, AddRatioRow, AddVoucherLine), read them back
// (QueryRows, Count) and make a department current (SelectDepartment). Teardown releases
// MakeTable and DM, stops the engine and restores the current directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTest>

#include "app/core/ErrorText.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_MakeTable.h"
#include "app/core/YearWrites.h"
#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_test_support.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace app::testing {

// A printed text without its full-width and half-width blanks, so that a check does not
// depend on how a field pads its value or a PDF spaces out a title.
inline std::string Squeezed(std::string Text) {
  for (const std::string blank : {"　", " "})
    for (size_t at; (at = Text.find(blank)) != std::string::npos;) Text.erase(at, blank.size());
  return Text;
}

// Moves the journal's data file into a sibling year folder "前年度" (its index copied along),
// as a user might to share a year's vouchers; the moved data file.
inline std::filesystem::path MoveJournalToAnotherYear(const std::filesystem::path& Dat,
                                                      const std::filesystem::path& Idx,
                                                      const std::filesystem::path& Folder) {
  std::filesystem::create_directory(Folder / "前年度");
  std::filesystem::copy_file(Dat, Folder / "前年度" / "denpyou1.dat");
  std::filesystem::copy_file(Idx, Folder / "前年度" / "denpyou1.idx");
  std::filesystem::remove(Dat);
  return Folder / "前年度" / "denpyou1.dat";
}

// The same, with a symbolic link to it left in its place.
inline void LinkJournalToAnotherYear(const std::filesystem::path& Dat, const std::filesystem::path& Idx,
                                     const std::filesystem::path& Folder) {
  MoveJournalToAnotherYear(Dat, Idx, Folder);
  std::filesystem::create_symlink("前年度/denpyou1.dat", Dat);
}

// The same, with a second name of that same file (a hard link) left in its place.
inline void HardLinkJournalToAnotherYear(const std::filesystem::path& Dat, const std::filesystem::path& Idx,
                                         const std::filesystem::path& Folder) {
  std::filesystem::create_hard_link(MoveJournalToAnotherYear(Dat, Idx, Folder), Dat);
}

// A left click in the middle of a control, as a user makes it.
inline void Click(ui::TControl* Control) { QTest::mouseClick(Control->Widget(), Qt::LeftButton); }

// The names of the fields stored for Table of Database, in their order, each followed by a
// blank: what a repair or a check must leave as it found it.
inline std::string StoredFieldNames(const std::string& Database, const std::string& Table) {
  kolvex::comp::TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName(Database);
  t.SetTableName(Table);
  t.FieldDefs().Update();
  std::string names;
  for (int i = 0; i < t.FieldDefs().Count(); ++i) names += t.FieldDefs()[i]->Name() + " ";
  return names;
}

// Every global of U_DM back at the value it has when the program starts.
inline void ResetGlobals() {
  EditionCode = "Morvix1";
  ProgramDir.clear(), DataDir.clear(), WorkDir.clear(), Houjinmei.clear();
  DocAddress.clear(), EnteredPassword.clear();
  ReadOnlySession = RightsCheck = LastBumon = 0;
  ReadOnlyYear.clear();
  BumonID = SelectedBumonID = BumonKind = BumonF1 = BumonF4 = BumonCount = 0;
  BumonCode.clear(), BumonName.clear();
  BumonF1List.clear(), BumonF2List.clear();
  SNoPerBumon = DateStyle = 0;
  FiscalStart = 0;
  SeiriOption = MikessaiOption = WorkJournalReset = LedgerMode = 0;
  VoucherEntryFlag = CurrentVoucherNo = TemplateCopied = 0;
  ShowFlgH999 = true;
  AnbunShareSum = {};
  AnbunShares.clear();
  TaxMethod = TaxShiftDone = NaitoriMode = VoucherLines = KamokuCodeLength = 0;
  ZeinukiOption = BpointMode = 0;
  ShowNaitoriRows = false;
  ZeiFactor = ZeiRate = ZeiKokuzei = ZeiChihouRatio = 0;
  ZeiFactorReduced = ZeiRateReduced = ZeiKokuzeiReduced = ZeiChihouRatioReduced = 0;
  ZeiClassFactor = {};
  ZeiRateByKubun = {};
  MinashiRatio = {};
  ZeiKubunCaption.fill("");
  StatementTitle.fill("");
  UtiwakeCaption.fill("");
  UtiwakeBumonCount = UtiwakeColumnCount = 0;
  UtiwakeColumnMap = {};
  UtiwakeLevel = {};
  DesignatedCodes921.fill("");
  DesignatedCodes901.fill("");
  TukibetuMonthCaption.fill("");
  EntryExchange.fill("");
  DenpyouLines = {};
  DenpyouRecord = {};
  FailurePoint = nullptr;
}

// One line of the year journal; fields left at their defaults stay as shown.
struct VoucherLine {
  int SNo = 1;
  int Sub_No = 1;
  rtl::TDateTime hizuke = rtl::EncodeDate(2021, 4, 1);
  std::string Lcode = {}, Rcode = {}, LHcode = {}, RHcode = {};
  double Lkingaku = 0, Rkingaku = 0;
  std::string tekiyou1 = {}, tekiyou2 = {};
  int LflgS = 0, RflgS = 0, FlgT = 0, FlgU = 0, FlgV = 0, FlgW = 0;
};

using FieldValues = std::vector<std::pair<std::string, db::Variant>>;
using Row = std::map<std::string, std::string>;

// The files of a table (data, index, memo) in Folder, found whatever the case of their
// names, made read-only as a copy program or a share mounted read-only leaves them: no
// write bit, which the engine takes as read-only for root as well. Restore (or the end of
// the object) gives the write bits back.
class ReadOnlyTableFiles {
 public:
  ReadOnlyTableFiles(const std::string& Folder, const std::string& Table) {
    std::string wanted = Table;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), ::tolower);
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
      std::string stem = e.path().stem().string();
      std::transform(stem.begin(), stem.end(), stem.begin(), ::tolower);
      const std::string extension = e.path().extension().string();
      if (stem == wanted && (extension == ".dat" || extension == ".idx" || extension == ".blb"))
        files_.push_back(e.path());
    }
    for (const auto& f : files_) std::filesystem::permissions(f, std::filesystem::perms(0444));
  }
  ~ReadOnlyTableFiles() { Restore(); }
  ReadOnlyTableFiles(const ReadOnlyTableFiles&) = delete;
  ReadOnlyTableFiles& operator=(const ReadOnlyTableFiles&) = delete;
  void Restore() {
    for (const auto& f : files_) std::filesystem::permissions(f, std::filesystem::perms(0644));
  }
  bool Empty() const { return files_.empty(); }
  // Whether Text names one of the files as a refusal does ("ファイル kamoku.dat").
  bool NamedIn(const std::string& Text) const {
    return std::any_of(files_.begin(), files_.end(), [&](const std::filesystem::path& f) {
      return Text.find("ファイル " + f.filename().string()) != std::string::npos;
    });
  }

 private:
  std::vector<std::filesystem::path> files_;
};

// A window that writes a table, for the table of cases "opened while the table's files
// could not be written, the rights given back while it stays open".
struct WritingWindow {
  const char* Name;
  const char* Database;  // "AAA" the year, "WWW" the work folder
  const char* Table;
  std::function<void(const std::function<void()>& Act)> Show;  // the window, Act run while shown
  std::function<void()> Save;                                   // the user's keys for one save
  std::function<std::string()> Stored;                          // the value on disk
  std::function<std::string()> Where;                           // the record and cell the user is on
  const char* Before;
  const char* After;
  const char* WhereAfter;  // where the same keys leave him on a table never read-only
  // The window writes its table as it opens (the total row, the budget's roll-up): it
  // cannot open on files it may not write. The table is then held read-only by the data
  // module's dataset, opened with the year while the files could not be written; the
  // refusal is the window's opening, and once the rights are back it opens and saves.
  TKOLVEXTable* HeldByTheModule = nullptr;
  // The window puts its own table into editing as it opens (without the module holding
  // it): its opening is refused the same way, before the user has typed anything.
  bool EditsAsItOpens = false;
  // The window saves as it closes: what is stored is looked at once it has closed, and
  // where the user is then is not asked.
  bool SavesAsItCloses = false;
};

class AppFixture : public ui::testing::UiTest {
 protected:
  void SetUp() override {
    ResetGlobals();
    savedDir_ = std::filesystem::current_path();
    std::filesystem::create_directory(program.path() / "WKData");
    std::filesystem::current_path(program.path());
    DM = new TDM(nullptr);
    WorkDir = ProgramDir + "/WKData/";
    DataDir = data.str();
    DM->DataPath();
    MakeTable = ui::TForm::Create<TMakeTable>(nullptr);
    MakeTable->MkheadM();
    MakeTable->MkTableA();
    MakeTable->MkTableW();
  }

  void TearDown() override {
    FailurePoint = nullptr;
    if (MakeTable != nullptr) MakeTable->Release();
    delete DM;
    kolvex::comp::GlobalEngine()->SetActive(false);
    std::filesystem::current_path(savedDir_);
  }

  // The window's table made read-only (no write bit: the engine takes it so for root too)
  // before it opens: its save is refused naming the file, and nothing is written; once the
  // rights are back, the same keys store what was typed without a restart and leave the
  // user where they leave him on a table never read-only. A window that cannot open or
  // save once the rights are back fails its case; the caller's next window is still tried.
  void SavesOnceTheRightsAreBack(const WritingWindow& W) {
    SCOPED_TRACE(W.Name);
    const std::string database = W.Database;
    ReadOnlyTableFiles files(database == "AAA" ? DataFolderPath(DataDir) : database == "HM" ? ProgramDir : WorkDir,
                             W.Table);
    ASSERT_FALSE(files.Empty()) << W.Table;
    const size_t boxes = driver.Boxes().size();
    // The refusal comes as a box of the window's own handler, or as the error its keys or
    // its opening raise, which the program's exception handler shows as this text.
    const auto refused = [&](const std::function<void()>& Write) {
      std::string told;
      try {
        Write();
      } catch (const std::exception& e) {
        told = ErrorText(e);
      }
      if (told.empty() && driver.Boxes().size() > boxes) told = driver.Boxes().back().Text;
      EXPECT_TRUE(files.NamedIn(told)) << "the refusal names the file: " << told;
      EXPECT_EQ(W.Stored(), W.Before) << "nothing written while refused";
      files.Restore();
    };
    const auto saved = [&] {
      const size_t before = driver.Boxes().size();
      W.Save();
      EXPECT_EQ(driver.Boxes().size(), before) << driver.Boxes().back().Text;
      if (W.SavesAsItCloses) return;
      EXPECT_EQ(W.Stored(), W.After);
      EXPECT_EQ(W.Where(), W.WhereAfter);
    };
    const auto shown = [&](const std::function<void()>& Act) {
      try {
        W.Show(Act);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "refused once the rights are back: " << ErrorText(e);
        driver.DropAnswers();
      }
    };
    if (W.HeldByTheModule != nullptr || W.EditsAsItOpens) {
      if (W.HeldByTheModule != nullptr) {
        W.HeldByTheModule->Close();
        W.HeldByTheModule->Open();
        ASSERT_FALSE(W.HeldByTheModule->CanModify());
      }
      refused([&] { W.Show([] { ADD_FAILURE() << "opened while its table may not be written"; }); });
      driver.DropAnswers();
      shown(saved);
      if (W.HeldByTheModule != nullptr) {
        if (W.HeldByTheModule->Active()) {
          EXPECT_TRUE(W.HeldByTheModule->CanModify()) << "the module's dataset is writable again too";
        }
        W.HeldByTheModule->Close();
      }
    } else {
      shown([&] {
        refused(W.Save);
        saved();
      });
    }
    EXPECT_EQ(W.Stored(), W.After);
  }

  // A closed table component of the data module's session; the fixture frees it.
  TKOLVEXTable& Table(const std::string& Database, const std::string& Name) {
    tables_.push_back(std::make_unique<TKOLVEXTable>());
    TKOLVEXTable& t = *tables_.back();
    t.SetSessionName("BBB");
    t.SetDatabaseName(Database);
    t.SetTableName(Name);
    return t;
  }

  // Appends one row, setting the named fields (a text is cut to its column's width).
  static bool IsStoredPathField(const std::string& Name) {
    return Name == "PathName1" || Name == "PathName2" || Name == "PathName3" || Name == "データパス名";
  }
  void AddRow(const std::string& Database, const std::string& TableName, const FieldValues& Values) {
    // The state a test starts from: no power fails while it is written.
    TScratchRun unflushed;
    TKOLVEXTable& t = Table(Database, TableName);
    t.Open();
    t.Append();
    for (const auto& [name, value] : Values) {
      db::TField& f = *t.FieldByName(name);
      // Texts are cut to their display width as the program cuts them; a folder path
      // the program keeps whole (it refuses one too long), so a test's deep temporary
      // folder stays what it is.
      if (value.Type() == db::varString && IsStoredPathField(name)) f.SetAsString(value.AsString());
      else if (value.Type() == db::varString) f.SetAsString(FitText(value.AsString(), f));
      else f.SetAsVariant(value);
    }
    t.Post();
    t.Close();
  }

  // Runs SQL (one statement or a script) on a database.
  void Exec(const std::string& Database, const std::string& SQL) { app::ExecSQLOn(Database, SQL); }

  // The rows of a SELECT, every field as text (an empty field as "").
  std::vector<Row> QueryRows(const std::string& Database, const std::string& SQL) {
    kolvex::comp::TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName(Database);
    q.SetSQLText(SQL);
    q.Open();
    std::vector<Row> rows;
    for (; !q.Eof(); q.Next()) {
      Row row;
      for (db::TField* f : q.Fields().List()) row[f->FieldName()] = f->IsNull() ? "" : f->AsString();
      rows.push_back(std::move(row));
    }
    q.Close();
    return rows;
  }

  int Count(const std::string& Database, const std::string& TableName) {
    TKOLVEXTable& t = Table(Database, TableName);
    t.Open();
    const int n = t.RecordCount();
    t.Close();
    return n;
  }

  // A department of the year folder: F1 1 for an input department, empty for a summary.
  void AddDepartment(int Code, const std::string& Name, bool Input, int Level = 0,
                     const FieldValues& More = {}) {
    FieldValues v = {{"code", int32_t(Code)}, {"Bumonmei", Name}};
    if (Input) v.push_back({"F1", int32_t(1)});
    if (Level != 0) v.push_back({"F4", int32_t(Level)});
    v.insert(v.end(), More.begin(), More.end());
    AddRow("AAA", "BUMON", v);
  }

  // An account of the year chart.
  void AddAccount(const std::string& Code, const std::string& Name, const FieldValues& More = {}) {
    FieldValues v = {{"code", Code}, {"科目名", Name}};
    v.insert(v.end(), More.begin(), More.end());
    AddRow("AAA", "kamoku", v);
  }

  // A department's row of an account.
  void AddDeptAccount(int Bumon, const std::string& Code, const std::string& Name,
                      const FieldValues& More = {}) {
    FieldValues v = {{"B_ID", int32_t(Bumon)}, {"code", Code}, {"科目名", Name}};
    v.insert(v.end(), More.begin(), More.end());
    AddRow("AAA", "Mkamoku", v);
  }

  // A sub-account of the year chart, and its department rows when Bumons are given.
  void AddSubAccount(const std::string& Account, const std::string& Code, const std::string& Name,
                     const std::vector<int>& Bumons = {}) {
    AddRow("AAA", "hojokamoku", {{"kamoku_CD", Account}, {"hojo_CD", Code}, {"補助科目名", Name}});
    for (int b : Bumons)
      AddRow("AAA", "Mhojokamoku",
             {{"B_ID", int32_t(b)}, {"kamoku_CD", Account}, {"hojo_CD", Code}, {"補助科目名", Name}});
  }

  // An apportionment row: Ratios[k - 1] is department k's share in thousandths (an empty
  // vector gives a row without ratios). Department columns "bumon1" .. are added to the
  // table as the row needs them.
  void AddRatioRow(const std::string& Code, const std::string& Name, const std::vector<int>& Ratios,
                   int Total = 1000) {
    EnsureRatioColumns(static_cast<int>(Ratios.size()));
    FieldValues v = {{"code", Code}, {"科目名", Name}, {"FlgA", int32_t(0)}};
    if (!Ratios.empty()) v.push_back({"合計", int32_t(Total)});
    for (size_t k = 0; k < Ratios.size(); ++k)
      v.push_back({"bumon" + std::to_string(k + 1), int32_t(Ratios[k])});
    AddRow("AAA", "anbunwari", v);
  }

  // Adds the department columns bumon1 .. bumonN that anbunwari lacks.
  void EnsureRatioColumns(int N) {
    std::string alter;
    for (int k = 1; k <= N; ++k) {
      const std::string name = "bumon" + std::to_string(k);
      if (TableHasField("AAA", "anbunwari", name)) continue;
      alter += std::string(alter.empty() ? "" : ", ") + "ADD \"" + name + "\" INTEGER";
    }
    if (!alter.empty()) Exec("AAA", "ALTER TABLE \"anbunwari\" " + alter);
  }

  // A line of the year journal of Database ("AAA", or "BBB" for a comparison year).
  void AddVoucherLine(const VoucherLine& L, const std::string& Database = "AAA") {
    AddRow(Database, "denpyou1",
           {{"SNo", int32_t(L.SNo)},
            {"Sub_No", int32_t(L.Sub_No)},
            {"hizuke", db::Variant::Date(L.hizuke)},
            {"Lcode", L.Lcode},
            {"Rcode", L.Rcode},
            {"LHcode", L.LHcode},
            {"RHcode", L.RHcode},
            {"Lkingaku", db::Variant(db::DoubleToCurrency(L.Lkingaku))},
            {"Rkingaku", db::Variant(db::DoubleToCurrency(L.Rkingaku))},
            {"tekiyou1", L.tekiyou1},
            {"tekiyou2", L.tekiyou2},
            {"LflgS", int32_t(L.LflgS)},
            {"RflgS", int32_t(L.RflgS)},
            {"FlgT", int32_t(L.FlgT)},
            {"FlgU", int32_t(L.FlgU)},
            {"FlgV", int32_t(L.FlgV)},
            {"FlgW", int32_t(L.FlgW)}});
  }

  // Puts DM->BumonTB on the department and runs BumonChk; its result.
  bool SelectDepartment(int Code, bool Bchk = false) {
    DM->BumonTB->Open();
    if (!DM->BumonTB->FindKey({db::Variant(int32_t(Code))})) {
      ADD_FAILURE() << "no department " << Code;
      return false;
    }
    return DM->BumonChk(Bchk);
  }

  testing_support::TempDir program, data;

 private:
  std::filesystem::path savedDir_;
  std::vector<std::unique_ptr<TKOLVEXTable>> tables_;
};

// Another program's own session on the year's Folder, as a child process makes it: its
// database is Database() (not yet open), its journal Journal().
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& Folder) {
    FSession.SetSessionName("OtherProgram");  // named before its database is made in it
    FDatabase = std::make_unique<TKOLVEXDatabase>(&FSession);
    FDatabase->SetDatabaseName("Year");
    FDatabase->SetDirectory(Folder);
  }
  TKOLVEXDatabase& Database() { return *FDatabase; }
  // A new component on the journal, not open.
  std::unique_ptr<TKOLVEXTable> Journal() { return Table("denpyou1"); }
  // A new component on a table of the folder, not open.
  std::unique_ptr<TKOLVEXTable> Table(const std::string& Name) {
    auto t = std::make_unique<TKOLVEXTable>();
    t->SetSessionName("OtherProgram");
    t->SetDatabaseName("Year");
    t->SetTableName(Name);
    return t;
  }

 private:
  TKOLVEXSession FSession;
  std::unique_ptr<TKOLVEXDatabase> FDatabase;
};

// Another program in a year folder: a process of its own that opens the folder's database
// as the program does (a session and a database of its own) and stays in it, doing
// nothing, until Leave.
class OtherProgramInYear {
 public:
  explicit OtherProgramInYear(const std::string& Folder)
      : FChild([this, Folder]() -> int {
          OtherProgram other(Folder);
          other.Database().Open();
          FChild.ToParent();
          return FChild.FromParent() ? 0 : 1;
        }) {
    FIn = FChild.FromChild();
  }
  // True once the other program is in the year.
  bool In() const { return FIn; }
  // Lets it end; its exit code (0 when it was in the year to the end).
  int Leave() {
    FChild.ToChild();
    return FChild.Join();
  }

 private:
  testing_support::ChildProcess FChild;
  bool FIn = false;
};

}  // namespace app::testing

// The account settings form driven as a user does, over real data, work and program
// folders: what its close writes for every department, the sub-account name rules, the
// template mode, the CSV exchange, the other editions' branches, the grid keys, the
// hidden controls, the prints and the forms it opens by name.
#include "app/core/U_kamoku.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/core/FormRegistry.h"
#include "app/core/ImportChecks.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/Mylib.h"
#include "app/core/MylibISAM2.h"
#include "app/core/app_testing.h"
#include "app/core/kamoku_testing.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/rtl/text_encoding.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::FieldValues;
using testing::ReadFile;
using testing::Row;
using testing::WriteFile;

// A form the account form opens by name, standing in for the chart maintenance forms:
// it records the settings it was given.
class SettingsForm : public ui::TForm, public TFormSettings {
 public:
  explicit SettingsForm(db::TComponent* Owner) : ui::TForm(Owner) {}
  // A name set twice keeps its last value, and a name the opener did not set is missing from the
  // map, which the tests check with count.
  void SetStringSetting(const std::string& Name, const std::string& Value) override {
    Settings[Name] = Value;
  }
  std::map<std::string, std::string> Settings;
  std::string ClassName() const override { return "SettingsForm"; }
};

using app::testing::Click;

// Every text line of every page of a preview.
std::vector<std::string> PreviewTexts(report::TPreviewForm& F) {
  std::vector<std::string> lines;
  // Pages are numbered from 1, and CurrentPage gives the items of the page last gone to, so each
  // page is opened before its lines are taken.
  for (int page = 1; page <= F.PageCount(); ++page) {
    F.GoToPage(page);
    for (const report::TPreparedItem& item : F.CurrentPage()->items)
      for (const std::string& line : item.lines) lines.push_back(line);
  }
  return lines;
}

// The whole line has to match; a text that is merely part of a longer line is not found. The check
// list test depends on this to see that the spaces around a name are gone.
bool Holds(const std::vector<std::string>& Lines, const std::string& Text) {
  return std::find(Lines.begin(), Lines.end(), Text) != Lines.end();
}

// The tests read the form's work from three databases: AAA holds the chart and its copies per
// department, HM the settings row 151 with the sub-account name choice, and WWW the work copies.
// Since much of the writing happens when the form closes, assertions on stored rows mostly stand
// after Show has returned.
class KamokuTest : public AppFixture {
 protected:
  // Shows the form modally; Act runs on it, then the form is closed with Esc (unless Act
  // closed it) and released.
  void Show(const std::function<void(Tkamoku&)>& Act = {},
            const std::function<void(Tkamoku&)>& Prepare = {}) {
    // Prepare runs on the created form before it is shown, for settings such as the template
    // folder that must be in place when it opens.
    auto* f = ui::TForm::Create<Tkamoku>(nullptr);
    if (Prepare) Prepare(*f);
    driver.AnswerModal<Tkamoku>([&](Tkamoku& k) {
      if (Act) Act(k);
      // If Act has already ended the form, no second Esc is sent. Otherwise the focus goes to
      // BitBtn1 first, because a grid with an open editor or a new row would use up the Esc itself
      // and the form would stay open.
      if (k.ModalResult() == ui::mrNone) {
        k.BitBtn1->SetFocus();
        Key(Qt::Key_Escape);
      }
    });
    f->ShowModal();
    f->Release();
  }

  // "B_ID code 科目名 予算" of every Mkamoku row.
  std::set<std::string> DepartmentRows() {
    // A row without a budget ends in a blank, as in "0 11100 現金 ", since the empty value is still
    // joined on. Being a set, the result hides exact duplicates; tests that care about the number
    // of rows use Count.
    std::set<std::string> rows;
    for (const Row& r : QueryRows("AAA", "SELECT B_ID, code, 科目名, 予算 FROM Mkamoku"))
      rows.insert(r.at("B_ID") + " " + r.at("code") + " " + r.at("科目名") + " " + r.at("予算"));
    return rows;
  }

  // The names of one department's sub-accounts, "account/code name".
  std::map<std::string, std::string> SubAccountNames(int Bumon) {
    // The key joins account and sub-account, for example "11200/001", so equal sub-account codes
    // under different accounts stay apart.
    std::map<std::string, std::string> names;
    for (const Row& r : QueryRows("AAA", "SELECT kamoku_CD, hojo_CD, 補助科目名 FROM Mhojokamoku WHERE B_ID=" +
                                             std::to_string(Bumon)))
      names[r.at("kamoku_CD") + "/" + r.at("hojo_CD")] = r.at("補助科目名");
    return names;
  }

  // Creates department 0, the total, and the named departments 1 to Last. The totals 999 and 1000
  // are not created here, yet the close writes rows for them too, so expected lists have to
  // include them.
  void Departments(int Last) {
    AddDepartment(0, "合　計", false);
    for (int d = 1; d <= Last; ++d) AddDepartment(d, "部門" + std::to_string(d), true, 1);
  }

  // Choice 0 gives each department its own sub-account names and 1 shares the master's; a negative
  // index leaves no settings row, which stands for a choice never made. The old row is deleted
  // first, so that repeated calls leave one at most.
  void SetNameChoice(int ItemIndex) {
    Exec("HM", "DELETE FROM Regist WHERE ID=151");
    if (ItemIndex >= 0) AddRow("HM", "Regist", {{"ID", int32_t(151)}, {"P2", int32_t(ItemIndex)}});
  }
};

// ---- the close --------------------------------------------------------------------------------

TEST_F(KamokuTest, CloseWritesTheChartForEveryDepartmentAndBothTotalsKeepingBudgets) {
  Departments(3);
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}, {"FlgG", int32_t(1)}});
  AddAccount("41100", "会費収入", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgC", int32_t(1)}});
  AddRow("AAA", "kamoku2", {{"SNo", int32_t(10)}, {"code", std::string("41100")}, {"科目名", std::string("会費収入")}});
  // Three leftovers for the close to deal with: department 1 has an outdated name beside a budget
  // of 50000, department 2 has an account the chart does not know, and department 2 also has an
  // unknown fund row 99. The name must be renewed with the budget kept, and the two unknown rows
  // must go.
  AddDeptAccount(1, "41100", "旧い名前", {{"予算", db::Variant(db::DoubleToCurrency(50000))}});
  AddDeptAccount(2, "90000", "消した科目", {{"予算", db::Variant(db::DoubleToCurrency(100))}});
  AddRow("AAA", "Mkamoku2", {{"B_ID", int32_t(2)}, {"SNo", int32_t(99)}, {"科目名", std::string("消した")}});
  Show();

  std::set<std::string> expected;
  // Six departments with two accounts each make 12 rows. Only department 1's 41100 shows a budget;
  // the 100 on department 2's removed account must not turn up anywhere.
  for (int b : {0, 1, 2, 3, 999, 1000}) {
    expected.insert(std::to_string(b) + " 11100 現金 ");
    expected.insert(std::to_string(b) + " 41100 会費収入 " + (b == 1 ? "50000" : ""));
  }
  EXPECT_EQ(DepartmentRows(), expected);
  const auto flags = QueryRows("AAA", "SELECT FlgB, FlgG FROM Mkamoku WHERE B_ID=999 AND code='11100'");
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].at("FlgG"), "1");
  std::set<std::string> fund;
  for (const Row& r : QueryRows("AAA", "SELECT B_ID, SNo, code FROM Mkamoku2"))
    fund.insert(r.at("B_ID") + " " + r.at("SNo") + " " + r.at("code"));
  // The fund chart is copied to the same six departments, although the form hides the fund
  // statement tab in this edition.
  EXPECT_EQ(fund, (std::set<std::string>{"0 10 41100", "1 10 41100", "2 10 41100", "3 10 41100",
                                         "999 10 41100", "1000 10 41100"}));
  // The choice is kept, and department 1's work copies carry its budget.
  EXPECT_EQ(QueryRows("HM", "SELECT P2 FROM Regist WHERE ID=151").size(), 1u);
  // Sorted by code, 41100 is the second row. Its 50000 shows that the work copy was made from
  // department 1's rows and not from the chart, which has no budget for it.
  const auto work = QueryRows("WWW", "SELECT code, 予算 FROM kamoku ORDER BY code");
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[1].at("予算"), "50000");
  // The work copies belong to department 1, but the current department has to read 0 once the form
  // is closed.
  EXPECT_EQ(BumonID, 0);
}

TEST_F(KamokuTest, PerDepartmentSubAccountNamesFollowTheChoice) {
  Departments(1);
  // FlgD 1 marks the account as keeping sub-accounts. Without it the close would delete them and
  // there would be no names left to compare.
  AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}, {"FlgD", int32_t(1)}});
  AddSubAccount("11200", "001", "Ａ銀行");
  AddSubAccount("11200", "002", "Ｂ信金");
  AddSubAccount("11200", "900", "共通口座");
  // Each case gives the choice, the names department 1 has for 001 and 900 before the close, and
  // those it must have after it. Sub-account 900 takes the master's name whatever the choice,
  // while 001 depends on it. An empty 001 is filled from the master under choice 0 but stays empty
  // when no choice was made.
  struct Case {
    const char* what;
    int choice;  // 0 する, 1 しない, -1 none
    const char* own001;
    const char* own900;
    const char* after001;
    const char* after900;
  };
  const Case cases[] = {
      {"own names kept", 0, "本堂口", "別名", "本堂口", "共通口座"},
      {"an empty own name takes the master's", 0, "", "別名", "Ａ銀行", "共通口座"},
      {"shared names overwrite", 1, "本堂口", "別名", "Ａ銀行", "共通口座"},
      {"no choice keeps even an empty name", -1, "", "別名", "", "共通口座"},
      {"no choice keeps a name", -1, "本堂口", "別名", "本堂口", "共通口座"},
  };
  for (const Case& c : cases) {
    // The close of the previous case has written rows for the departments, so they are cleared to
    // let each case start from just the names it seeds.
    Exec("AAA", "DELETE FROM Mhojokamoku");
    // 002 is left out on purpose, to see the close add it. The rows of 999 get names with a prefix
    // in front, so a total that kept its old names would show up in the comparison.
    for (auto [code, name] : {std::pair{"001", c.own001}, std::pair{"900", c.own900}}) {
      AddRow("AAA", "Mhojokamoku",
             {{"B_ID", int32_t(1)}, {"kamoku_CD", std::string("11200")}, {"hojo_CD", std::string(code)},
              {"補助科目名", std::string(name)}});
      AddRow("AAA", "Mhojokamoku",
             {{"B_ID", int32_t(999)}, {"kamoku_CD", std::string("11200")}, {"hojo_CD", std::string(code)},
              {"補助科目名", std::string("総計の") + name}});
    }
    SetNameChoice(c.choice);
    Show();
    const auto own = SubAccountNames(1);
    EXPECT_EQ(own.at("11200/001"), c.after001) << c.what;
    EXPECT_EQ(own.at("11200/900"), c.after900) << c.what;
    EXPECT_EQ(own.at("11200/002"), "Ｂ信金") << c.what << ": a missing row is added";
    // The totals always carry the master's names.
    EXPECT_EQ(SubAccountNames(999), (std::map<std::string, std::string>{
                                        {"11200/001", "Ａ銀行"}, {"11200/002", "Ｂ信金"}, {"11200/900", "共通口座"}}))
        << c.what;
    // Department 0 had no rows in any case and must receive the master's three.
    EXPECT_EQ(SubAccountNames(0).size(), 3u) << c.what;
  }
}

TEST_F(KamokuTest, AnAccountWithoutSubAccountsLosesThemInEveryDepartmentAtOnce) {
  Departments(2);
  AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}, {"FlgD", int32_t(1)}});
  // FlgD 0 means 定期預金 keeps no sub-accounts, though 001 exists for it in the master and in
  // departments 0, 1 and 2. The close must remove it from all of these and from the work copy,
  // while 11200's 001 stays.
  AddAccount("11300", "定期預金", {{"FlgA", int32_t(0)}, {"FlgD", int32_t(0)}});
  AddSubAccount("11200", "001", "Ａ銀行", {0, 1, 2});
  AddSubAccount("11300", "001", "Ｃ銀行", {0, 1, 2});
  // A second kind of leftover: the account does keep sub-accounts, but the master has no 005, so
  // department 1's row must disappear as well.
  AddRow("AAA", "Mhojokamoku", {{"B_ID", int32_t(1)}, {"kamoku_CD", std::string("11200")},
                                {"hojo_CD", std::string("005")}, {"補助科目名", std::string("消えた口座")}});
  Show();
  const auto master = QueryRows("AAA", "SELECT kamoku_CD FROM hojokamoku");
  ASSERT_EQ(master.size(), 1u);
  EXPECT_EQ(master[0].at("kamoku_CD"), "11200");
  // 999 and 1000 had no rows beforehand; they must end with the same single sub-account as the
  // departments that did.
  for (int b : {0, 1, 2, 999, 1000})
    EXPECT_EQ(SubAccountNames(b), (std::map<std::string, std::string>{{"11200/001", "Ａ銀行"}})) << b;
  const auto work = QueryRows("WWW", "SELECT kamoku_CD FROM hojokamoku");
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].at("kamoku_CD"), "11200");
}

TEST_F(KamokuTest, TemplateModeWritesTheSettingsRowAndNothingElse) {
  Departments(1);
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
  // The budget of 7 makes a rewrite visible: if template mode touched the department rows, the
  // comparison with the earlier rows would fail.
  AddDeptAccount(1, "11100", "現金", {{"予算", db::Variant(db::DoubleToCurrency(7))}});
  const std::string folder = ProgramDir + "/KM/Data1/";
  fs::create_directories(folder);
  // Three rows and three columns are enough for a template chart; FlgD is not among the columns,
  // and the edit below sets it. The chart in AAA has one row, so a count of 3 in the form proves
  // that it shows the folder's chart.
  std::ofstream(folder + "kamoku.CSV") << "\"code\",\"科目名\",\"FlgA\"\r\n\"10000\",\"資産の部\",9\r\n"
                                          "\"11100\",\"現金\",0\r\n\"11200\",\"普通預金\",0\r\n";
  const auto before = DepartmentRows();
  int shown = 0;
  bool sheetButtonsHidden = false;
  Show(
      [&](Tkamoku& k) {
        shown = k.kamokuTB->RecordCount();
        // The edit goes through the form's own table, to see that Post lands in the folder's
        // chart. Setting FlgD to 1 on the current account also brings up the sub-account panel,
        // whose two buttons must stay hidden in this mode.
        k.kamokuTB->FindKey({db::Variant(std::string("11200"))});
        k.kamokuTB->Edit();
        k.kamokuTB->FieldByName("FlgD")->SetAsInteger(1);
        k.kamokuTB->Post();
        sheetButtonsHidden = k.Panel3->Visible() && !k.Button10->Visible() && !k.Button13->Visible();
      },
      [&](Tkamoku& k) { k.UseTemplateChart(folder); });
  EXPECT_EQ(shown, 3);
  EXPECT_TRUE(sheetButtonsHidden);
  EXPECT_EQ(DepartmentRows(), before);
  EXPECT_EQ(Count("AAA", "kamoku"), 1);
  EXPECT_EQ(QueryRows(folder, "SELECT FlgD FROM kamoku WHERE code='11200'")[0].at("FlgD"), "1");
  // The name choice in HM is the one thing written outside the folder; the chart, the department
  // rows and the work copy stay untouched.
  EXPECT_EQ(QueryRows("HM", "SELECT P2 FROM Regist WHERE ID=151").size(), 1u);
  EXPECT_EQ(Count("WWW", "kamoku"), 0) << "no work copies";
}

// ---- the template charts ---------------------------------------------------------------------

TEST_F(KamokuTest, EachTemplateChartIsConsistentLoadsIntoANewFolderAndSurvivesTheClose) {
  Departments(1);
  // The charts are those the program is delivered with, copied from the source tree. An edit to
  // one of these CSV files therefore has to satisfy the rules below, or aggregation would read an
  // inconsistent chart.
  for (const char* chart : {"Data1", "Data2", "Data3"}) {
    SCOPED_TRACE(chart);
    const std::string folder = ProgramDir + "/KM/" + chart + "/";
    fs::create_directories(folder);
    fs::copy_file(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM" / chart / "kamoku.CSV",
                  folder + "kamoku.CSV");
    PrepareTemplateChart(folder);
    PrepareTemplateChart(folder);  // a second time changes nothing
    const auto rows = QueryRows(folder, "SELECT * FROM kamoku ORDER BY code");
    ASSERT_GT(rows.size(), 100u);
    EXPECT_EQ(Count(folder, "hojokamoku"), 0);

    // What aggregation reads of the chart: levels, statements, sides, fund accounts, the
    // link numbers of the balance-sheet accounts and their statement rows, the computed
    // net assets and the balance-sheet total.
    auto num = [](const Row& r, const char* f) { return r.at(f).empty() ? -1 : std::stoi(r.at(f)); };
    std::map<int, std::set<int>> linkSides;  // FlgH -> sides of its statement rows
    // Collects the link numbers used by balance-sheet accounts (FlgB 1). They are compared with
    // linkSides after the loop, because the two ends of a link can come in either order in the
    // chart.
    std::set<int> bsLinks;
    int fundAccounts = 0, netAssets = 0, carries = 0, liabilities = 0;
    std::string previous;
    for (const Row& r : rows) {
      const std::string& code = r.at("code");
      const int a = num(r, "FlgA"), b = num(r, "FlgB"), c = num(r, "FlgC"), g = num(r, "FlgG"),
                h = num(r, "FlgH"), e = num(r, "FlgE");
      EXPECT_EQ(code.size(), 5u) << code;
      // The end row carries no level, so that no filter on levels prints it.
      EXPECT_TRUE(std::set<int>({0, 1, 2, 3, 4, 5, 6, 7, 9}).count(a) || (code == "99999" && a == -1))
          << code;
      EXPECT_TRUE(b >= 1 && b <= 3) << code;
      // FlgC, the side, must be 0 or 1 on rows with FlgB 1 or 2; rows with FlgB 3 may leave it
      // empty.
      if (b != 3) { EXPECT_TRUE(c == 0 || c == 1) << code; }
      // Balance-sheet rows have codes starting with 1, 2 or 3. The exception is 99920, the
      // balance-sheet total.
      if (b == 1) { EXPECT_TRUE((code[0] >= '1' && code[0] <= '3') || code == "99920") << code; }
      // A small account must come straight after a row of level 1 or after another small account.
      // With rows A=1, E=1, E=1 both small accounts pass; an ordinary row in between empties
      // previous, and a small account after it fails. The query's ORDER BY code is what makes this
      // meaningful.
      if (e == 1) { EXPECT_TRUE(a == 0 && (previous == "1" || previous == "E")) << code << " small account"; }
      previous = a == 1 ? "1" : e == 1 ? "E" : "";
      if (g == 1) {
        ++fundAccounts;
        // Money withheld for others (a liability) is kept among the funds as well.
        EXPECT_TRUE(a == 0 && b == 1 && c == (code[0] == '2' ? 1 : 0)) << code;
      }
      // The rows the trial balance and the statements pair up: the carried balance of
      // the income statement (111) and the liabilities total (151) it is added to (152).
      if (g == 111) {
        ++carries;
        EXPECT_EQ(b, 2) << code;
        EXPECT_EQ(a, 7) << code;
      }
      if (g == 151) {
        ++liabilities;
        EXPECT_EQ(code[0], '2') << code;
      }
      if (g == 110) {
        ++netAssets;
        EXPECT_EQ(b, 1) << code;
        EXPECT_EQ(code[0], '3') << code;
      }
      // Link numbers are the FlgH values 21 to 79; values outside that range are not treated as
      // links here. For statement rows the side is recorded too.
      if (h > 20 && h < 80) {
        if (b == 1) bsLinks.insert(h);
        if (b == 2) linkSides[h].insert(c);
      }
      // Accepted tax classes are empty, 0 to 4 and 11 to 13.
      const int f = num(r, "FlgF");
      EXPECT_TRUE(f == -1 || (f >= 0 && f <= 4) || (f >= 11 && f <= 13)) << code << " tax class";
    }
    EXPECT_GE(fundAccounts, 3);
    EXPECT_EQ(netAssets, 1);
    EXPECT_EQ(carries, 1);
    EXPECT_EQ(liabilities, 1);
    // The two loops check the link both ways: a balance-sheet number without a statement row fails
    // in the first, a statement number without a balance-sheet account in the second.
    for (int h : bsLinks) EXPECT_FALSE(linkSides[h].empty()) << "link " << h << " has no statement row";
    for (const auto& [h, sides] : linkSides) EXPECT_TRUE(bsLinks.count(h)) << "statement link " << h;
    const auto total = QueryRows(folder, "SELECT FlgA, FlgB, FlgG FROM kamoku WHERE code='99920'");
    ASSERT_EQ(total.size(), 1u);
    // The three flags are joined as text: FlgA 5, FlgB 1 and FlgG 152 give "51152".
    EXPECT_EQ(total[0].at("FlgA") + total[0].at("FlgB") + total[0].at("FlgG"), "51152");
    EXPECT_EQ(QueryRows(folder, "SELECT code FROM kamoku WHERE FlgG=151 AND FlgA=4").size(), 1u);

    // Into a new data folder's chart, as the department master copies it.
    Exec("AAA", "DELETE FROM kamoku");
    // Chart and department rows are emptied on each pass, so the counts below belong to the chart
    // just copied and not to the one before it.
    Exec("AAA", "DELETE FROM Mkamoku");
    TKOLVEXTable& source = Table(folder, "kamoku");
    TKOLVEXTable& target = Table("AAA", "kamoku");
    CopyToIsamTable(source, target, 1);
    int shown = 0;
    Show([&](Tkamoku& k) { shown = k.kamokuTB->RecordCount(); });
    EXPECT_EQ(shown, static_cast<int>(rows.size()));
    EXPECT_EQ(Count("AAA", "Mkamoku"), static_cast<int>(rows.size()) * 4);  // 0, 1, 999, 1000
    EXPECT_EQ(Count("WWW", "kamoku"), static_cast<int>(rows.size()));
  }
}

// ---- the CSV exchange ------------------------------------------------------------------------

class KamokuCsvTest : public KamokuTest {
 protected:
  // The second account's name has a comma and quotes in it, which an exchange file must quote and
  // double to bring back unchanged. A05 holds a value the exchange does not carry, while A01 holds
  // one that it does.
  void SetUp() override {
    KamokuTest::SetUp();
    AddAccount("11100", "現金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}, {"FlgG", int32_t(1)},
                                 {"FlgD", int32_t(1)}, {"A05", int32_t(3)}});
    AddAccount("41100", "会費, \"特別\"収入", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgC", int32_t(1)},
                                                {"FlgF", int32_t(11)}, {"A01", int32_t(2)}});
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(5)}, {"code", std::string("41100")},
                              {"科目名", std::string("会費収入")}, {"FlgF", int32_t(3)}});
    AddSubAccount("11100", "001", "手許");
  }
  // Lists just columns that survive the exchange, so that equality before and after is a fair
  // test; A05 is left out and checked on its own.
  std::vector<Row> Chart() {
    return QueryRows("AAA",
                     "SELECT code, 科目名, FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, A01 "
                     "FROM kamoku ORDER BY code");
  }
  std::vector<Row> FundChart() {
    return QueryRows("AAA", "SELECT SNo, code, 科目名, FlgA, FlgF, A01 FROM kamoku2 ORDER BY SNo");
  }
  // Reveals the hidden buttons (answering the warning) and clicks one.
  void RevealAndClick(Tkamoku& K, ui::TButton* Tkamoku::*Button) {
    // The double click on Label6 is made only while the button is hidden. When several buttons are
    // used in one run, the warning comes once, and the box numbers the tests rely on stay the
    // same.
    if (!(K.*Button)->Visible()) QTest::mouseDClick(K.Label6->Widget(), Qt::LeftButton);
    Click(K.*Button);
  }
};

TEST_F(KamokuCsvTest, ExportThenImportGivesTheSameChart) {
  const auto chart = Chart();
  const auto fund = FundChart();
  Show([&](Tkamoku& k) {
    RevealAndClick(k, &Tkamoku::Button9);   // ＣＳＶ出力
    RevealAndClick(k, &Tkamoku::Button3);   // 補助科目出力
  });
  // Box 0 is the warning from revealing the buttons, so the export's own box is number 1.
  EXPECT_EQ(driver.Boxes().at(1).Text, "AAA") << "the database the chart was written from";
  const std::string header = rtl::DecodeExchangeText(ReadFile(DataDir + "kamoku2.CSV")).substr(0, 100);
  EXPECT_NE(header.find("\"FlgE\",\"収入区分\""), std::string::npos);

  Exec("AAA", "DELETE FROM kamoku");
  Exec("AAA", "DELETE FROM kamoku2");
  Exec("AAA", "DELETE FROM hojokamoku");
  // An account that is not in the exported file. Since the chart afterwards must equal the one
  // saved before, the import has to replace the chart's rows and not merge into them.
  AddAccount("99999", "残っている科目");
  Show([&](Tkamoku& k) { RevealAndClick(k, &Tkamoku::Button11); });  // ＣＳＶ入力
  EXPECT_EQ(Chart(), chart);
  EXPECT_EQ(FundChart(), fund);
  // Columns the exchange does not carry are empty afterwards.
  EXPECT_EQ(QueryRows("AAA", "SELECT A05 FROM kamoku WHERE code='11100'")[0].at("A05"), "");
  // The master's sub-accounts were deleted too; this one came back from the file written with
  // Button3.
  EXPECT_EQ(Count("AAA", "hojokamoku"), 1);
}

TEST_F(KamokuCsvTest, ABadValueInAnyFileLeavesTheWholeChartAsItWas) {
  const auto chart = Chart();
  const auto fund = FundChart();
  // kamoku.CSV is good, and the bad value, "abc" as a serial number, stands in the second file. An
  // import that wrote each file as soon as it had read it would have replaced the accounts before
  // reaching the error.
  WriteFile(DataDir + "kamoku.CSV", "\"code\",\"科目名\",\"FlgA\"\r\n\"50000\",\"新しい科目\",0\r\n");
  WriteFile(DataDir + "kamoku2.CSV", "\"SNo\",\"code\",\"科目名\"\r\n\"abc\",\"50000\",\"新しい科目\"\r\n");
  bool shown = false;
  Show([&](Tkamoku& k) {
    RevealAndClick(k, &Tkamoku::Button11);
    // The import must open the tables again after refusing, and the two rows are the old chart's;
    // the new file would have given one.
    shown = k.kamokuTB->Active() && k.kamokuTB->RecordCount() == 2;
  });
  EXPECT_TRUE(shown) << "the grids show the chart again";
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
  EXPECT_EQ(Chart(), chart);
  EXPECT_EQ(FundChart(), fund);
  EXPECT_EQ(Count("AAA", "hojokamoku"), 1);
}

// The smallest chart file for each way a chart import once changed the books without a
// word: each is refused with its cause, and the chart stays as it was.
TEST_F(KamokuCsvTest, BadChartFilesAreRefusedAndLeaveTheChartAsItWas) {
  testing::VoucherLine used;
  // One voucher line uses both accounts and sub-account 001 of 11100. The cases that leave one of
  // these out are refused because of this line.
  used.Lcode = "41100", used.Rcode = "11100", used.RHcode = "001", used.Lkingaku = used.Rkingaku = 100;
  AddVoucherLine(used);
  const std::string header = "\"code\",\"科目名\",\"FlgA\",\"FlgB\",\"FlgC\",\"FlgD\"\r\n";
  const std::string both = "\"11100\",\"現金\",0,1,0,1\r\n\"41100\",\"会費収入\",0,2,1,\r\n";
  const std::string subHeader = "\"kamoku_CD\",\"hojo_CD\",\"補助科目名\"\r\n";
  const std::string lostSub = "仕訳で使われている補助科目がなくなりますので、読み込みません。\r科目【11100】の補助科目【001】（伝票 1件）：";
  // With file left at kamoku.CSV, bytes are the chart file itself. Otherwise a good kamoku.CSV is
  // written beside the named file, so the refusal can come only from that one. The message is
  // compared as a beginning, because the box may go on after it.
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // the start of the box's text
    const char* file = "kamoku.CSV";  // the others beside a good kamoku.CSV
    std::string chartRows = {};        // rows the good kamoku.CSV has besides its two
    std::uintmax_t grownTo = 0;        // the file's size made sparse past its bytes, if any
  };
  // The limit is passed by a single byte, and the size is rounded up to whole megabytes: 100MB and
  // one byte reads as 101MB.
  const std::string pastTheSize = "を読み込めません。\rファイルの大きさ（101MB）が、読み込めるファイルの上限（100MB）を超えています。";
  // Positions in the messages count from 1, the quotes included. In "50000"," nine characters
  // precede the name, so a bad first byte is character 10, and a NUL after an "a" is character 11.
  // In the sub-account file "11100","001"," takes 15, hence character 16. 0x82 opens a two-byte
  // Shift_JIS character that 0x20 cannot complete, and it cannot start a UTF-8 one either. The row
  // with the NUL is built with its length, 17, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"the header only", header, "科目のCSVファイル（kamoku.CSV）に科目の行がありませんので、読み込みません。"},
      {"an empty file", "", "科目のCSVファイル（kamoku.CSV）に科目の行がありませんので、読み込みません。"},
      {"an account the journal uses left out", header + "\"11100\",\"現金\",0\r\n",
       "仕訳で使われている科目が科目のCSVファイル（kamoku.CSV）にありませんので、読み込みません。\r41100"},
      {"a code of twelve digits", header + both + "\"123456789012\",\"長い\",0\r\n",
       "CSVファイル（kamoku.CSV）の4行目 1列目（code）の値「123456789012」は列の長さ（半角5文字）を超えています"},
      {"a name wider than its column", header + both + "\"50000\",\"" + std::string(41, 'x') + "\",0\r\n",
       "CSVファイル（kamoku.CSV）の4行目 2列目（科目名）の値「"},
      {"a code twice", header + both + "\"11100\",\"現金\",0\r\n",
       "CSVファイル（kamoku.CSV）の4行目（11100）：同じコード（キー）のデータが既にありますので、登録できません"},
      {"a broken Shift_JIS pair in a name", rtl::Utf8ToShiftJis(header + both) + "\"50000\",\"\x82\x20\",0\r\n",
       "CSVファイル（kamoku.CSV）：ファイルの4行目10文字目のバイト（0x82 0x20）はShift_JISとしてもUTF-8としても読めません。"},
      {"a NUL in a name", header + both + std::string("\"50000\",\"a\0b\",0\r\n", 17),
       "CSVファイル（kamoku.CSV）：ファイルの4行目11文字目にNUL文字（0x00）があります。"},
      {"a fund account's code of six digits", "\"SNo\",\"code\",\"科目名\"\r\n1,\"411000\",\"会費収入\"\r\n",
       "CSVファイル（kamoku2.CSV）の2行目 2列目（code）の値「411000」は列の長さ（半角5文字）を超えています", "kamoku2.CSV"},
      {"a broken Shift_JIS pair in a sub-account's name",
       rtl::Utf8ToShiftJis("\"kamoku_CD\",\"hojo_CD\",\"補助科目名\"\r\n") + "\"11100\",\"001\",\"\x82\x20\"\r\n",
       "CSVファイル（hojokamoku.CSV）：ファイルの2行目16文字目のバイト（0x82 0x20）はShift_JISとしてもUTF-8としても読めません。", "hojokamoku.CSV"},
      {"a sub-account's code of four digits",
       "\"kamoku_CD\",\"hojo_CD\",\"補助科目名\"\r\n\"11100\",\"001\",\"手許\"\r\n\"11100\",\"0001\",\"手許\"\r\n",
       "CSVファイル（hojokamoku.CSV）の3行目 2列目（hojo_CD）の値「0001」は列の長さ（半角3文字）を超えています", "hojokamoku.CSV"},
      {"a sub-account file of no bytes", "", lostSub + "補助科目のCSVファイル（hojokamoku.CSV）にありません。",
       "hojokamoku.CSV"},
      {"a sub-account file of the header alone", subHeader,
       lostSub + "補助科目のCSVファイル（hojokamoku.CSV）にありません。", "hojokamoku.CSV"},
      {"a sub-account file without the one the journal uses", subHeader + "\"11100\",\"002\",\"別口\"\r\n",
       lostSub + "補助科目のCSVファイル（hojokamoku.CSV）にありません。", "hojokamoku.CSV"},
      {"a chart that takes the sub-accounts off the account the journal uses them on",
       header + "\"11100\",\"現金\",0,1,0,\r\n\"41100\",\"会費収入\",0,2,1,\r\n",
       lostSub + "科目のCSVファイル（kamoku.CSV）で補助科目（FlgD）が1ではありません。"},
      {"a sub-account file naming an account the chart lacks, beside a good line",
       subHeader + "\"11100\",\"001\",\"手許\"\r\n\"99999\",\"001\",\"謎\"\r\n",
       "補助科目のCSVファイル（hojokamoku.CSV）の3行目の科目コード【99999】は勘定科目にありませんので、読み込みません。",
       "hojokamoku.CSV"},
      {"a name whose quote its line does not close, beside good lines",
       header + "\"11100\",\"現金\",0,1,0,1\r\n\"41100\",\"会費収入,0,2,1,\r\n\"50000\",\"固定資産\",9,1,0,\r\n",
       "CSVファイル（kamoku.CSV）：ファイルの3行目 2列目の値の引用符（\"）がその行で閉じられていません。"},
      {"a sub-account of an account that keeps none, beside a good line",
       subHeader + "\"11100\",\"001\",\"手許\"\r\n\"41100\",\"001\",\"会費の補助\"\r\n",
       "補助科目のCSVファイル（hojokamoku.CSV）の3行目の科目コード【41100】は補助科目（FlgD）が1の科目ではありませんので、"
       "読み込みません。",
       "hojokamoku.CSV"},
      {"a sub-account of the chart's end row, beside a good line",
       subHeader + "\"11100\",\"001\",\"手許\"\r\n\"99999\",\"001\",\"終わりの補助\"\r\n",
       "補助科目のCSVファイル（hojokamoku.CSV）の3行目の科目コード【99999】は補助科目（FlgD）が1の科目ではありませんので、"
       "読み込みません。",
       "hojokamoku.CSV", "\"99999\",\"科目表の終わり\",,3,,\r\n"},
      // Read whole, a file of 2 GB in one line took the memory until it ran out.
      {"a chart file past the size an import reads", header,
       "CSVファイル（kamoku.CSV）：ファイル " + DataDir + "kamoku.CSV " + pastTheSize, "kamoku.CSV", {},
       MaxImportFileBytes + 1},
      {"a sub-account file past the size an import reads", subHeader,
       "CSVファイル（hojokamoku.CSV）：ファイル " + DataDir + "hojokamoku.CSV " + pastTheSize, "hojokamoku.CSV", {},
       MaxImportFileBytes + 1},
  };
  const auto chart = Chart();
  const auto fund = FundChart();
  const auto subAccounts = QueryRows("AAA", "SELECT * FROM hojokamoku ORDER BY kamoku_CD, hojo_CD");
  for (const Case& c : cases) {
    // Stays empty when the case is about kamoku.CSV itself. The comparison goes through
    // std::string to compare the text; two const char pointers would be compared by address.
    const std::string other = c.file == std::string("kamoku.CSV") ? "" : DataDir + c.file;
    WriteFile(DataDir + "kamoku.CSV", other.empty() ? c.bytes : header + both + c.chartRows);
    if (!other.empty()) WriteFile(other, c.bytes);
    // Sparse: the disk holds none of it.
    if (c.grownTo > 0) std::filesystem::resize_file(other.empty() ? DataDir + "kamoku.CSV" : other, c.grownTo);
    // Boxes pile up over the cases. Without this count a case that raised none could pass on the
    // error box of the case before it.
    const size_t boxes = driver.Boxes().size();
    Show([&](Tkamoku& k) { RevealAndClick(k, &Tkamoku::Button11); });
    // Removed after each case, or the next one would read this case's bad file beside its own.
    if (!other.empty()) std::filesystem::remove(other);
    ASSERT_GT(driver.Boxes().size(), boxes) << c.name;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError) << c.name;
    EXPECT_TRUE(driver.Boxes().back().Text.starts_with(c.message)) << c.name << ": " << driver.Boxes().back().Text;
    EXPECT_EQ(Chart(), chart) << c.name;
    EXPECT_EQ(FundChart(), fund) << c.name;
    // Chart, fund chart and sub-accounts are compared in full after each refusal, and then the
    // table itself is verified, so a half-done write would be noticed even if the rows still read
    // the same.
    EXPECT_EQ(QueryRows("AAA", "SELECT * FROM hojokamoku ORDER BY kamoku_CD, hojo_CD"), subAccounts) << c.name;
    EXPECT_TRUE(Table("AAA", "kamoku").VerifyTable()) << c.name;
  }
}

// The close deletes the sub-accounts of an account that no longer keeps any: while the
// journal's lines carry one of them, the form says which and stays open.
TEST_F(KamokuCsvTest, TheCloseKeepsTheFormOpenWhileItWouldDeleteSubAccountsInUse) {
  testing::VoucherLine used;
  // The sub-account is on the L side of the voucher line here, whereas the refused files have it
  // on the R side, so both columns are covered as uses.
  used.SNo = 7, used.Lcode = "11100", used.LHcode = "001", used.Rcode = "41100", used.Lkingaku = used.Rkingaku = 100;
  AddVoucherLine(used);
  // Takes the sub-account mark off 11100 directly in the table, before the form opens, so the
  // close finds a sub-account it would have to delete.
  Exec("AAA", "UPDATE kamoku SET FlgD=NULL WHERE code='11100'");
  bool stayed = false;
  Show([&](Tkamoku& k) {
    // The form that refused to close is still there: the account keeps sub-accounts
    // again, and the next Esc closes it.
    driver.AnswerModal<Tkamoku>([&](Tkamoku& again) {
      stayed = true;
      // The refused close must not have deleted anything before it noticed the voucher.
      EXPECT_EQ(Count("AAA", "hojokamoku"), 1);
      Exec("AAA", "UPDATE kamoku SET FlgD=1 WHERE code='11100'");
      again.BitBtn1->SetFocus();
      Key(Qt::Key_Escape);
    });
    k.BitBtn1->SetFocus();
    Key(Qt::Key_Escape);
  });
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes().front().Kind, ui::mtError);
  EXPECT_TRUE(driver.Boxes().front().Text.starts_with(
      "仕訳で使われている補助科目が削除されることになりますので、閉じられません。\r科目【11100】の補助科目【001】（伝票 1件）"))
      << driver.Boxes().front().Text;
  EXPECT_TRUE(stayed);
  // The second close went through with the mark set again, so the sub-account is still there.
  EXPECT_EQ(Count("AAA", "hojokamoku"), 1);
}

TEST_F(KamokuCsvTest, AFourDigitChartOfTheEditionThatHasOneGetsFiveDigitCodes) {
  EditionCode = "Ezpenz1";
  // The codes have four digits in all three files: 1110 becomes 11100 and 4110 becomes 41100. The
  // fund chart and the sub-accounts must be widened along with the chart, or they would point at
  // accounts that no longer exist under those codes.
  WriteFile(DataDir + "kamoku.CSV",
            "\"code\",\"科目名\",\"FlgA\",\"FlgB\",\"FlgC\",\"FlgD\"\r\n"
            "\"1110\",\"現金\",0,1,0,1\r\n\"4110\",\"会費収入\",0,2,1,\r\n");
  WriteFile(DataDir + "kamoku2.CSV", "\"SNo\",\"code\",\"科目名\"\r\n1,\"4110\",\"会費収入\"\r\n");
  WriteFile(DataDir + "hojokamoku.CSV", "\"kamoku_CD\",\"hojo_CD\",\"補助科目名\"\r\n\"1110\",\"001\",\"手許\"\r\n");
  Show([&](Tkamoku& k) { RevealAndClick(k, &Tkamoku::Button11); });
  EXPECT_EQ(QueryRows("AAA", "SELECT code FROM kamoku ORDER BY code"),
            (std::vector<Row>{{{"code", "11100"}}, {{"code", "41100"}}}));
  EXPECT_EQ(QueryRows("AAA", "SELECT code FROM kamoku2"), (std::vector<Row>{{{"code", "41100"}}}));
  EXPECT_EQ(QueryRows("AAA", "SELECT kamoku_CD FROM hojokamoku"), (std::vector<Row>{{{"kamoku_CD", "11100"}}}));
}

// ---- the other editions ----------------------------------------------------------------------

TEST_F(KamokuTest, ThisEditionHidesTheFundStatementAndItsTools) {
  // Each flag starts at the opposite of what is expected, so the test fails if the handler never
  // runs.
  bool fundTab = true, searches = true, codeChange = false, bulkAddition = true;
  Show([&](Tkamoku& k) {
    fundTab = k.TabSheet2->TabVisible();
    searches = k.Button5->Visible() || k.Button6->Visible() || k.Button8->Visible();
    codeChange = k.btnChenge->Visible();
    bulkAddition = k.btnkamokuAdd->Visible();
  });
  EXPECT_FALSE(fundTab);
  EXPECT_FALSE(searches);
  EXPECT_TRUE(codeChange);
  EXPECT_FALSE(bulkAddition);
}

TEST_F(KamokuTest, Brimex2ShowsTheFundStatementAndRecomputesItsMarks) {
  EditionCode = "Brimex2";
  struct Case {
    const char* code;
    int FlgA, FlgB, FlgC, oldJ;
    const char* newJ;
  };
  // Rows with FlgB 2 lose their old mark before new ones are set: 40000 goes from 5 to empty and
  // 41100 from 7 to empty. 41000 (FlgA 3, FlgC 1) gets 1. Of the two rows with FlgA 3 and FlgC 0,
  // 50000 gets 2 and 51000, which comes after it, gets none. 59000 and 60000, with FlgA 7 and 8,
  // get 2. 11100 has FlgB 1 and keeps its 7.
  const Case cases[] = {
      {"40000", 9, 2, 1, 5, ""},   {"41000", 3, 2, 1, 0, "1"}, {"41100", 0, 2, 1, 7, ""},
      {"50000", 3, 2, 0, 0, "2"},  {"51000", 3, 2, 0, 0, ""},  {"59000", 7, 2, 1, 0, "2"},
      {"11100", 0, 1, 0, 7, "7"},  {"60000", 8, 2, 0, 0, "2"},
  };
  for (const Case& c : cases)
    AddAccount(c.code, "科目", {{"FlgA", int32_t(c.FlgA)}, {"FlgB", int32_t(c.FlgB)},
                                {"FlgC", int32_t(c.FlgC)}, {"FlgJ", int32_t(c.oldJ)}});
  // The same rule on the fund chart: the FlgA 9 row comes first, and the FlgA 3 row after it must
  // get 1.
  AddRow("AAA", "kamoku2", {{"SNo", int32_t(1)}, {"FlgA", int32_t(9)}, {"FlgB", int32_t(2)}, {"FlgC", int32_t(1)}});
  AddRow("AAA", "kamoku2", {{"SNo", int32_t(2)}, {"FlgA", int32_t(3)}, {"FlgB", int32_t(2)}, {"FlgC", int32_t(1)}});
  bool fundTab = false, searches = false;
  Show([&](Tkamoku& k) {
    fundTab = k.TabSheet2->TabVisible();
    searches = k.Button5->Visible() && k.Button6->Visible() && k.btnkamokuAdd->Visible();
  });
  EXPECT_TRUE(fundTab);
  EXPECT_TRUE(searches);
  for (const Case& c : cases)
    EXPECT_EQ(QueryRows("AAA", std::string("SELECT FlgJ FROM kamoku WHERE code='") + c.code + "'")[0].at("FlgJ"),
              c.newJ)
        << c.code;
  EXPECT_EQ(QueryRows("AAA", "SELECT FlgJ FROM kamoku2 WHERE SNo=2")[0].at("FlgJ"), "1");
}

TEST_F(KamokuTest, SearchesFindTheFundStatementAccountsOfTheCurrentCode) {
  EditionCode = "Brimex2";
  AddAccount("41100", "会費収入", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}});
  AddAccount("42100", "受取利息", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}});
  // The current account is 41100, which serial numbers 2 and 4 carry. They lie apart, with other
  // codes before, between and after them, so each search has rows to pass over.
  const std::pair<int, const char*> fund[] = {{1, "11100"}, {2, "41100"}, {3, "51100"}, {4, "41100"}, {5, "52100"}};
  for (auto [sno, code] : fund)
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(sno)}, {"code", std::string(code)}});
  std::vector<int> at;
  Show([&](Tkamoku& k) {
    // Reads where the fund table stands, since the searches show their result by moving its
    // cursor.
    auto sno = [&] { return k.kamoku2TB->FieldByName("SNo")->AsInteger(); };
    Click(k.Button6);  // 後方検索 from the chart page: from the first row down
    at.push_back(sno());
    EXPECT_EQ(k.PageControl1->ActivePage(), k.TabSheet2);
    EXPECT_EQ(k.DBNavigator1->DataSource(), k.DataSource2);
    Click(k.Button6);  // on the fund page: on from the current row
    at.push_back(sno());
    Click(k.Button6);  // nothing further down: back where it started
    at.push_back(sno());
    k.PageControl1->SetActivePage(k.TabSheet1);
    Click(k.Button5);  // 前方検索: from the last row up
    at.push_back(sno());
    Click(k.Button5);
    at.push_back(sno());
    k.PageControl1->SetActivePage(k.TabSheet1);
    k.kamokuTB->Last();  // 42100 has no fund account
    Click(k.Button5);
    at.push_back(sno());
  });
  // Forward from the first row gives 2, then 4, then 4 again because nothing follows. Back from
  // the last row gives 4, then 2. For 42100 nothing matches, and the cursor stays on the last row,
  // 5, where that search began.
  EXPECT_EQ(at, (std::vector<int>{2, 4, 4, 4, 2, 5}));
}

TEST_F(KamokuTest, AFundAccountWithoutSerialNumberIsNotWritten) {
  EditionCode = "Brimex2";
  AddRow("AAA", "kamoku2", {{"SNo", int32_t(1)}, {"科目名", std::string("収入")}});
  bool stillEditing = false, keptOpen = false;
  Show([&](Tkamoku& k) {
    k.PageControl1->SelectNextPage(true);
    // The grid needs the focus for the keys to reach it. Down on the single existing row then
    // opens a new one, which gets a name but no serial number.
    k.DBGrid2->SetFocus();
    Key(Qt::Key_Down);  // a new row
    k.DBGrid2->SetSelectedIndex(2);
    Type("新しい科目");
    Key(Qt::Key_Up);  // leaving the row writes it
    // Leaving the row tries to post it. The refusal has to keep the table in edit mode, so the
    // typed name is not lost.
    stillEditing = db::IsEditMode(k.kamoku2TB->State());
    // Calls the close query directly, to see its answer without closing. It starts from true, so a
    // false can only come from the form.
    bool canClose = true;
    k.OnCloseQuery(&k, canClose);
    keptOpen = !canClose;
    // The new row has to be abandoned here, or the Esc that Show sends afterwards would meet the
    // same refusal and the form would not close.
    Key(Qt::Key_Escape);  // the editor
    Key(Qt::Key_Escape);  // the new row
  });
  EXPECT_TRUE(stillEditing);
  EXPECT_TRUE(keptOpen);
  // One box came from leaving the row and one from the close query, both for the missing serial
  // number.
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[0].Text, "連番がありませんので確認してください。");
  EXPECT_EQ(Count("AAA", "kamoku2"), 1);
}

TEST_F(KamokuTest, TheTaxClassListOfTheEditionThatShowsThemFollowsTheMethod) {
  EditionCode = "Ezpenz1";
  for (int method : {0, 1}) {
    // The old row is deleted on each pass, so headM holds just the method under test: 0 must show
    // ListBox1 and 1 ListBox2, never both.
    Exec("HM", "DELETE FROM headM");
    AddRow("HM", "headM", {{"PM3", int32_t(method)}});
    bool general = false, simplified = false;
    Show([&](Tkamoku& k) {
      general = k.ListBox1->Visible();
      simplified = k.ListBox2->Visible();
    });
    EXPECT_EQ(general, method == 0);
    EXPECT_EQ(simplified, method == 1);
  }
}

TEST_F(KamokuTest, TheBreakdownEditionOpensItsTablesForTheForm) {
  EditionCode = "Lunetx22";
  // Runs the MakeTable statement for this edition's tables before the form is shown, as the form
  // must have both of them open while it is up.
  MakeTable->CBumonbetuTBQryW->ExecSQL();
  bool open = false;
  Show([&](Tkamoku& k) { open = k.CBumonbetuTB->Active() && k.CBumonbetu2TB->Active(); });
  EXPECT_TRUE(open);
}

// ---- the grid ---------------------------------------------------------------------------------

TEST_F(KamokuTest, EnterMovesAlongTheRowAndOnToTheNextOne) {
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
  AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}});
  AddAccount("11300", "定期預金", {{"FlgA", int32_t(0)}});
  std::vector<std::string> at;
  Show([&](Tkamoku& k) {
    // Gives the current account and the selected column as "code:column", so a move along the row
    // and a move to another row are both visible.
    auto where = [&] {
      return k.kamokuTB->FieldByName("code")->AsString() + ":" + std::to_string(k.DBGrid1->SelectedIndex());
    };
    k.DBGrid1->SetFocus();
    at.push_back(where());
    Key(Qt::Key_Return);  // code -> name
    at.push_back(where());
    Type("手許現金");
    Key(Qt::Key_Return);
    at.push_back(where());
    k.DBGrid1->SetSelectedIndex(9);  // FlgH
    Key(Qt::Key_Return);
    at.push_back(where());
    k.DBGrid1->SetSelectedIndex(10);  // 消費税
    Type("1");
    Key(Qt::Key_Return);
    at.push_back(where());
  });
  // Return goes from column 1 to 2 to 3. From column 9 it moves on to column 1 of the next row,
  // 11200. In column 10 it goes straight down instead, to 11300 in the same column, so tax classes
  // can be typed one below the other. The two queries after it show that leaving the cell or row
  // stored what was typed.
  EXPECT_EQ(at, (std::vector<std::string>{"11100:1", "11100:2", "11100:3", "11200:1", "11300:10"}));
  EXPECT_EQ(QueryRows("AAA", "SELECT 科目名 FROM kamoku WHERE code='11100'")[0].at("科目名"), "手許現金");
  EXPECT_EQ(QueryRows("AAA", "SELECT FlgF FROM kamoku WHERE code='11200'")[0].at("FlgF"), "1");
}

TEST_F(KamokuTest, FundRowsAreBlueAndRowsWithSubAccountsRed) {
  AddAccount("10000", "先頭", {{"FlgA", int32_t(9)}});
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}, {"FlgG", int32_t(11)}});
  AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}, {"FlgD", int32_t(1)}});
  // This account is both a fund row and one with sub-accounts. It must be blue, so the fund colour
  // is decided first.
  AddAccount("11300", "定期預金", {{"FlgA", int32_t(0)}, {"FlgG", int32_t(920)}, {"FlgD", int32_t(1)}});
  AddAccount("11400", "郵便貯金", {{"FlgA", int32_t(0)}});
  std::vector<testing::TextColour> colours;
  Show([&](Tkamoku& k) {
    // Row 0 is 10000; rows 1 to 4 are the accounts 11100 to 11400, in the order of the expected
    // colours.
    for (int row = 1; row <= 4; ++row) colours.push_back(testing::RowTextColour(*k.DBGrid1, row));
  });
  using testing::TextColour;
  EXPECT_EQ(colours, (std::vector<TextColour>{TextColour::Blue, TextColour::Red, TextColour::Blue, TextColour::Plain}));
}

TEST_F(KamokuTest, TheSubAccountPanelFollowsTheAccountAndTheNameChoice) {
  Departments(1);
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
  AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}, {"FlgD", int32_t(1)}});
  SetNameChoice(1);
  std::vector<bool> panel;
  bool namesButton = true, namesButtonOwn = false;
  Show([&](Tkamoku& k) {
    // Taken at three points: on 11100, which keeps no sub-accounts, on 11200 after Down, and on
    // 11100 again after Up. The panel must be hidden, shown and hidden.
    panel.push_back(k.Panel3->Visible());
    k.DBGrid1->SetFocus();
    Key(Qt::Key_Down);
    panel.push_back(k.Panel3->Visible());
    // With shared names there is nothing to edit per department, so the button and its label stay
    // hidden even while the panel is up. Switching the choice to 0 brings both out at once,
    // without leaving the row.
    namesButton = k.Button13->Visible() || k.Label8->Visible();
    k.RadioGroup2->SetItemIndex(0);
    namesButtonOwn = k.Button13->Visible() && k.Label8->Visible();
    Key(Qt::Key_Up);
    panel.push_back(k.Panel3->Visible());
  });
  EXPECT_EQ(panel, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(namesButton);
  EXPECT_TRUE(namesButtonOwn);
  // The choice was 1 before the form opened; the stored 0 is the one made in the form.
  EXPECT_EQ(QueryRows("HM", "SELECT P2 FROM Regist WHERE ID=151")[0].at("P2"), "0");
}

// ---- the forms opened by name ----------------------------------------------------------------

TEST_F(KamokuTest, ChartFormsOpenByNameWithTheirSettingsAndStayDisabledUnregistered) {
  Departments(2);
  BumonCount = 3;
  AddAccount("10000", "資産の部", {{"FlgA", int32_t(9)}});
  // FlgA 0 and FlgD 1 make this an input account with sub-accounts, so a double click opens a form
  // for it. 10000 above it has FlgA 9, and a double click there must give a message instead.
  AddAccount("21400", "短期借入金", {{"FlgA", int32_t(0)}, {"FlgD", int32_t(1)}, {"FlgH", int32_t(210)}});
  AddSubAccount("21400", "101", "公庫");
  // An empty name and no stored choice: it stays empty until the form switches to names per
  // department, and must then be filled with the master's 公庫.
  AddRow("AAA", "Mhojokamoku", {{"B_ID", int32_t(1)}, {"kamoku_CD", std::string("21400")},
                                {"hojo_CD", std::string("101")}, {"補助科目名", std::string("")}});
  // Unregistered whatever an earlier test of this process left registered (the program's
  // start registers every form).
  TScopedFormRegistration u1("THojokamoku", nullptr), u2("Tkamoku_hojo", nullptr),
      u3("Tkamoku_codeCNV", nullptr), u4("Tkamoku_Work", nullptr);
  bool enabledBefore = true;
  // With null factories the names count as unregistered, and the buttons that would open these
  // forms must be disabled.
  Show([&](Tkamoku& k) { enabledBefore = k.Button10->Enabled() || k.btnChenge->Enabled(); });
  EXPECT_FALSE(enabledBefore);

  std::vector<std::map<std::string, std::string>> seen;
  auto factory = [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<SettingsForm>(Owner); };
  // Declared after u1 to u4 and under the same names, so these are the registrations in force for
  // the second Show, and they are undone first.
  TScopedFormRegistration r1("THojokamoku", factory), r2("Tkamoku_hojo", factory),
      r3("Tkamoku_codeCNV", factory), r4("Tkamoku_Work", factory);
  // Copies the settings while the form is up, because the form may be gone after its modal result
  // is set.
  auto record = [&](SettingsForm& f) {
    seen.push_back(f.Settings);
    f.SetModalResult(ui::mrOk);
  };
  Show([&](Tkamoku& k) {
    // Four answers are queued for the five actions that follow, as the double click on 資産の部 opens
    // a box and no form. The order of seen is therefore sub-accounts, names per department, code
    // change and work form.
    for (int i = 0; i < 4; ++i) driver.AnswerModal<SettingsForm>(record);
    QTest::mouseDClick(k.DBGrid1->Widget(), Qt::LeftButton);  // on 資産の部
    k.DBGrid1->SetFocus();
    Key(Qt::Key_Down);
    QTest::mouseDClick(k.DBGrid1->Widget(), Qt::LeftButton);  // THojokamoku
    k.RadioGroup2->SetItemIndex(0);
    Click(k.Button13);  // Tkamoku_hojo
    Click(k.btnChenge);
    // Button4 is on a panel that is hidden at first; the double click on Label6 brings it out.
    QTest::mouseDClick(k.Label6->Widget(), Qt::LeftButton);
    EXPECT_TRUE(k.Panel2->Visible());
    Click(k.Button4);  // Tkamoku_Work
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(driver.Boxes()[0].Text, "ここは入力科目ではありませんので、補助科目の設定は出来ません。");
  EXPECT_EQ(seen[0].at("kamoku_CD"), "21400");
  EXPECT_EQ(seen[0].at("DatabaseName"), "AAA");
  EXPECT_EQ(seen[0].at("Guide").rfind("コード　　　科目名\r\n101～", 0), 0u) << "the bank-code guide";
  EXPECT_EQ(seen[1].at("kamoku_CD"), "21400");
  EXPECT_EQ(seen[2].at("DatabaseName"), "AAA");
  // The work form is opened without an account, unlike the two sub-account forms.
  EXPECT_EQ(seen[3].count("kamoku_CD"), 0u);
  // Before the per-department names: each named department has every sub-account, and an
  // empty name took the master's.
  for (int b : {0, 1, 2}) EXPECT_EQ(SubAccountNames(b).at("21400/101"), "公庫") << b;
}

TEST_F(KamokuTest, TheBulkAdditionWaitsForItsAccessCode) {
  EditionCode = "Brimex2";
  TScopedFormRegistration r("Tkamoku_mdy",
                            [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<SettingsForm>(Owner); });
  std::string filekey;
  std::vector<bool> enabled;
  Show([&](Tkamoku& k) {
    driver.AnswerModal<SettingsForm>([&](SettingsForm& f) {
      filekey = f.Settings.at("filekey");
      f.SetModalResult(ui::mrOk);
    });
    EXPECT_FALSE(k.Edit1->Visible());
    // The code's label and edit are hidden when the form opens, so the test shows them itself
    // before typing.
    k.Label7->SetVisible(true);
    k.Edit1->SetVisible(true);
    // The second entry is the right code with one digit more. It must be refused, so the whole
    // text is compared and not just its beginning.
    for (const char* code : {"123", "9470", "947"}) {
      k.Edit1->SetFocus();
      // Selects the previous entry so that typing replaces it; otherwise the codes would run
      // together and the last could not match.
      k.Edit1->SelectAll();
      Type(QString::fromUtf8(code));
      Key(Qt::Key_Return);
      enabled.push_back(k.btnkamokuAdd->Enabled());
    }
    Click(k.btnkamokuAdd);
  });
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, true}));
  // The accepted code is handed on to the opened form as its filekey setting.
  EXPECT_EQ(filekey, "947");
}

// ---- prints, documents and the spreadsheet ---------------------------------------------------

TEST_F(KamokuTest, ThePrintsPreviewTheChartAndTheSubAccountsWithTheirAccounts) {
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}, {"FlgG", int32_t(1)}});
  AddAccount("11200", "普通預金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}, {"FlgD", int32_t(1)}});
  AddSubAccount("11200", "001", "Ａ銀行");
  AddSubAccount("11200", "002", "Ｂ信金");
  std::vector<std::string> chart, subs;
  bool reEnabled = false;
  Show([&](Tkamoku& k) {
    // The two handlers are used in the order they were queued: the first takes the preview of
    // Button1, the second that of Button2.
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& f) {
      chart = PreviewTexts(f);
      f.SetModalResult(ui::mrCancel);
    });
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& f) {
      subs = PreviewTexts(f);
      f.SetModalResult(ui::mrCancel);
    });
    Click(k.Button1);
    // Read after the preview has closed: a print that left its button disabled could be run just
    // once per opening of the form.
    reEnabled = k.Button1->Enabled();
    Click(k.Button2);
  });
  EXPECT_TRUE(reEnabled);
  EXPECT_TRUE(Holds(chart, "総勘定科目の一覧表"));
  EXPECT_TRUE(Holds(chart, "普通預金"));
  EXPECT_TRUE(Holds(chart, "11100"));
  EXPECT_TRUE(Holds(subs, "補助科目の一覧表"));
  // The account's own name must be printed in the sub-account list too, beside the names of its
  // sub-accounts.
  EXPECT_TRUE(Holds(subs, "普通預金"));
  EXPECT_TRUE(Holds(subs, "Ｂ信金"));
  // Printing must leave the process in the program folder, since relative paths used later depend
  // on it.
  EXPECT_EQ(fs::current_path().string(), ProgramDir);
}

TEST_F(KamokuTest, TheCheckListPrintsWhatAggregationBuiltWithNarrowedNames) {
  EditionCode = "Brimex2";
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
  std::string databases;
  // KamokuCheck is a hook the form calls to have the table of the check list built. Here it notes
  // the two databases it was given and makes WTBL with a single row.
  KamokuCheck = [&](const std::string& K, const std::string& K2) {
    databases = K + "," + K2;
    Exec("WWW", "DROP TABLE WTBL");
    std::string columns = "code VARCHAR(15), kamoku VARCHAR(120)";
    // Builds the columns for three sides, plain, L and R. The side comes after code and kamoku
    // (codeL, kamokuL) but before the flags (LFlgA), which gives 6 text columns and 3 × 7 = 21
    // flags, 27 in all. The plain code and kamoku are already in the string, hence the test on
    // side.
    for (const char* side : {"", "L", "R"}) {
      if (*side) columns += std::string(", code") + side + " VARCHAR(15), kamoku" + side + " VARCHAR(120)";
      for (const char* f : {"A", "B", "C", "E", "D", "G", "H"}) columns += std::string(", ") + side + "Flg" + f + " INTEGER";
    }
    Exec("WWW", "CREATE TABLE WTBL (" + columns + ", PRIMARY KEY (code))");
    // The L name has full-width spaces at both ends and one in the middle. It must be printed as
    // "現金 預金": the outer ones dropped, the inner one narrowed to a half-width space.
    Exec("WWW", "INSERT INTO WTBL (code, kamoku, codeL, kamokuL) VALUES ('11100', '現金', '11100', '　現金　預金　')");
  };
  std::vector<std::string> lines;
  Show([&](Tkamoku& k) {
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& f) {
      lines = PreviewTexts(f);
      f.SetModalResult(ui::mrCancel);
    });
    Click(k.Button8);
  });
  // The hook captures local variables by reference and outlives them, so it is cleared before the
  // function ends.
  KamokuCheck = nullptr;
  // The print should raise no box at all; if one came, its text is reported as the failure.
  for (const auto& b : driver.Boxes()) ADD_FAILURE() << b.Text;
  EXPECT_EQ(databases, "AAA,AAA");
  EXPECT_TRUE(Holds(lines, "科　　目　　連　　携　　表"));
  EXPECT_TRUE(Holds(lines, "現金 預金"));
}

TEST_F(KamokuTest, ExplanationGuideAndSpreadsheetReachTheirWindows) {
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
  // The grids write their spreadsheet through a file in the program folder of the run,
  // which an earlier test of this process may have removed.
  const bool madeFolder = fs::create_directories(shell::ProgramFolder());
  std::string explanation;
  testing::RecordingOpener opener(0);
  std::string guide, workbook;
  Show([&](Tkamoku& k) {
    driver.AnswerModal<TShowDoc>([&](TShowDoc& d) {
      explanation = d.Memo1->Text();
      d.SetModalResult(ui::mrCancel);
    });
    EXPECT_FALSE(k.Button7->Visible());
    // Button7 is hidden in this edition, so it is shown by hand to reach the explanation behind
    // it.
    k.Button7->SetVisible(true);
    Click(k.Button7);
    Click(k.Panel8);
    // The target is read straight after each click, before the next one opens something else.
    guide = opener.Target();
    Click(k.Button14);
    workbook = opener.Target();
  });
  EXPECT_EQ(explanation.rfind("科目の属性", 0), 0u);
  EXPECT_NE(explanation.find("資金科目との連携番号で変更しないこと"), std::string::npos);
  EXPECT_EQ(guide, "https://www.morvix.example/manual/Morvix1/kamoku.html");
  EXPECT_EQ(fs::path(workbook).extension(), ".xlsx");
  // The folder is removed only if this run created it; if it was there before, just the grid's
  // temporary file is deleted.
  if (madeFolder) fs::remove_all(shell::ProgramFolder());
  else fs::remove(CsvTempPath(shell::ProgramFolder()));
}

}  // namespace
}  // namespace app

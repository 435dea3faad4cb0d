// The budget tests' fixture: the year header with the revision switches never set,
// departments 0 (summary), 1 and 2 (input, both marked for the consolidation), a budget
// chart per department and the budgets of the example, and helpers that open
// the budget form as the main menu does and drive its grids.
//
// kBudgetChart (FlgB 2; level FlgA, side FlgC 1 income / 0 expenditure):
//   40000 収入の部 (heading 9), 41000 寄付金収入 (3), 41100 一般寄付 (0), 41200 特別寄付 (0),
//   49000 収入合計 (4), 51000 事業費 (3, expenditure), 51100 法要費 (0), 51200 修繕費 (0),
//   59000 支出合計 (4), 59900 収支差額 (6).
// SetBudgets: 41100 当初予算 500,000, 補正額１ 20,000, 補正額２ 10,000, 補正額５ 7,000,
//   前年度予算 480,000; 41200 300,000, 補正額１ −5,000, 前年度予算 310,000; 51100 200,000,
//   補正額２ 30,000; 51200 150,000.
#pragma once

#include <QAbstractButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/U_yosan.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "engine/components/table.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {

struct BudgetRow {
  const char* code;
  const char* name;
  int FlgA, FlgC, FlgE = 0, FlgG = 0;
};

inline const BudgetRow kBudgetChart[] = {
    {"40000", "収入の部", 9, 1}, {"41000", "寄付金収入", 3, 1}, {"41100", "一般寄付", 0, 1},
    {"41200", "特別寄付", 0, 1}, {"49000", "収入合計", 4, 1},   {"51000", "事業費", 3, 0},
    {"51100", "法要費", 0, 0},   {"51200", "修繕費", 0, 0},     {"59000", "支出合計", 4, 0},
    {"59900", "収支差額", 6, 0},
};

class BudgetFixture : public CalcFormsFixture<BooksFixture> {
 protected:
  void SetUp() override {
    CalcFormsFixture::SetUp();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2023, 4, 1))}, {"PM2", int32_t(1)}});
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本堂", true, 1, {{"F12", int32_t(1)}});
    AddDepartment(2, "墓地", true, 1, {{"F12", int32_t(1)}});
    RegisterBooksForms();
  }
  void TearDown() override {
    for (const char* name : {"Tyosan", "Tkurikoshi", "Tshisanhyou1", "Tsyohizei", "Tbumonbetu"}) UnregisterForm(name);
    CalcFormsFixture::TearDown();
  }

  void AddBudgetChart(int Bumon, const std::vector<BudgetRow>& Rows) {
    for (const BudgetRow& r : Rows) {
      FieldValues v = {{"FlgB", int32_t(2)}, {"FlgC", int32_t(r.FlgC)}};
      if (r.FlgA >= 0) v.push_back({"FlgA", int32_t(r.FlgA)});
      if (r.FlgE != 0) v.push_back({"FlgE", int32_t(r.FlgE)});
      if (r.FlgG != 0) v.push_back({"FlgG", int32_t(r.FlgG)});
      AddDeptAccount(Bumon, r.code, r.name, v);
    }
  }
  void AddBudgetChart(int Bumon) {
    AddBudgetChart(Bumon, std::vector<BudgetRow>(std::begin(kBudgetChart), std::end(kBudgetChart)));
  }

  void SetAmount(int Bumon, const std::string& Code, const std::string& Column, double Amount) {
    Exec("AAA", "UPDATE Mkamoku SET \"" + Column + "\"=" + std::to_string(static_cast<long long>(Amount)) +
                    " WHERE B_ID=" + std::to_string(Bumon) + " AND code='" + Code + "'");
  }
  void SetBudgets(int Bumon) {
    SetAmount(Bumon, "41100", "当初予算", 500000);
    SetAmount(Bumon, "41100", "補正額１", 20000);
    SetAmount(Bumon, "41100", "補正額２", 10000);
    SetAmount(Bumon, "41100", "補正額５", 7000);
    SetAmount(Bumon, "41100", "前年度予算", 480000);
    SetAmount(Bumon, "41200", "当初予算", 300000);
    SetAmount(Bumon, "41200", "補正額１", -5000);
    SetAmount(Bumon, "41200", "前年度予算", 310000);
    SetAmount(Bumon, "51100", "当初予算", 200000);
    SetAmount(Bumon, "51100", "補正額２", 30000);
    SetAmount(Bumon, "51200", "当初予算", 150000);
  }
  // Revision switch N of the year header.
  void SetSwitch(int N, bool On) {
    Exec("AAA", "UPDATE Head SET chk" + std::to_string(N) + "=" + (On ? "TRUE" : "FALSE"));
  }

  // One column of a department's rows on disk, by code ("" for empty).
  std::map<std::string, std::string> Column(int Bumon, const std::string& Name) {
    std::map<std::string, std::string> m;
    for (const Row& r : QueryRows("AAA", "SELECT code, \"" + Name + "\" FROM Mkamoku WHERE B_ID=" +
                                             std::to_string(Bumon)))
      m[r.at("code")] = r.at(Name);
    return m;
  }

  // Makes department Bumon current as the main menu does before the budget form.
  bool ChooseDepartment(int Bumon) {
    BumonF1List.clear();
    for (const Row& r : QueryRows("AAA", "SELECT code, F1 FROM BUMON ORDER BY code"))
      BumonF1List.push_back(r.at("F1").empty() ? 0 : std::stoi(r.at("F1")));
    DM->heigouShow = 1;
    const bool chosen = SelectDepartment(Bumon);
    DM->heigouShow = 0;
    return chosen;
  }

  // Opens the budget form for department Bumon as the main menu does (through the
  // registry) and runs Act while it is shown; the form closes afterwards.
  void WithForm(int Bumon, const std::function<void(Tyosan&)>& Act) {
    ASSERT_TRUE(ChooseDepartment(Bumon));
    ui::TForm* form = CreateRegisteredForm("Tyosan", nullptr);
    ASSERT_NE(form, nullptr);
    driver.AnswerModal<Tyosan>([&](Tyosan& f) {
      Act(f);
      f.Close();
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  // Puts the grid on the row of Code and on column Col, as clicks would, and types Keys
  // and Enter.
  static void TypeInto(TLibXGrid& Grid, kolvex::comp::TKOLVEXTable& Table, const std::string& Code, int Col,
                       const QString& Keys) {
    ASSERT_TRUE(Table.Locate("code", db::Variant(Code), {})) << Code;
    Grid.SetFocus();
    Grid.SetSelectedIndex(Col);
    Type(Keys);
    Key(Qt::Key_Return);
  }

  // A click on a tab of a page control.
  static void ClickTab(ui::TPageControl* Pages, int Index) {
    QTabBar* bar = Pages->Widget()->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Index).center());
    ASSERT_EQ(Pages->ActivePageIndex(), Index);
  }

};

}  // namespace app::testing

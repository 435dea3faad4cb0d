// The fixture steps the tests of the two forms that type one amount per account share
// (the opening balances and last year's actual amounts): the year header and departments
// 0 (summary), 1 and 2 (input), a chart per department, the form's amount column set and
// read back by code, opening the form through the registry as the main menu does, and
// driving its grid and zero option.
#pragma once

#include <QAbstractButton>
#include <QTest>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "engine/components/table.h"
#include "platform/ui/std_controls.h"

namespace app::testing {

// One row of a department's chart: level (FlgA; -1 empty), side (FlgC), FlgD, FlgE, FlgG
// and statement (FlgB; 0 for the fixture's own statement).
struct AmountChartRow {
  const char* code;
  const char* name;
  int FlgA, FlgC, FlgD = 0, FlgE = 0, FlgG = 0, FlgB = 0;
};

class AmountSheetFixture : public CalcFormsFixture<BooksFixture> {
 protected:
  // Statement: the FlgB of the form's rows; Amount: the Mkamoku column the form types.
  AmountSheetFixture(int Statement, const char* Amount) : FStatement(Statement), FAmount(Amount) {}

  // The year header starting at Kishu; the input departments 1 and 2 carry InputFlags.
  void SetUpYear(rtl::TDateTime Kishu, const FieldValues& InputFlags) {
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(Kishu)}, {"PM2", int32_t(1)}});
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本堂", true, 1, InputFlags);
    AddDepartment(2, "墓地", true, 1, InputFlags);
    RegisterBooksForms();
  }
  void TearDown() override {
    for (const char* name : {"Tshisanhyou1", "Tsyohizei", "Tkurikoshi", "Tsyohizei2", "Tzenjitu", "Tbumonbetu",
                             "Tsyohizei_fm"})
      UnregisterForm(name);
    CalcFormsFixture::TearDown();
  }

  void AddChart(int Bumon, const std::vector<AmountChartRow>& Rows) {
    for (const AmountChartRow& r : Rows) {
      FieldValues v = {{"FlgB", int32_t(r.FlgB != 0 ? r.FlgB : FStatement)}, {"FlgC", int32_t(r.FlgC)}};
      if (r.FlgA >= 0) v.push_back({"FlgA", int32_t(r.FlgA)});
      if (r.FlgD != 0) v.push_back({"FlgD", int32_t(r.FlgD)});
      if (r.FlgE != 0) v.push_back({"FlgE", int32_t(r.FlgE)});
      if (r.FlgG != 0) v.push_back({"FlgG", int32_t(r.FlgG)});
      AddDeptAccount(Bumon, r.code, r.name, v);
    }
  }

  void SetAmount(int Bumon, const std::string& Code, long long Amount) {
    Exec("AAA", "UPDATE Mkamoku SET " + std::string(FAmount) + "=" + std::to_string(Amount) +
                    " WHERE B_ID=" + std::to_string(Bumon) + " AND code='" + Code + "'");
  }
  // The stored amount of every row of a department, by code ("" for empty).
  std::map<std::string, std::string> Amounts(int Bumon) {
    std::map<std::string, std::string> m;
    for (const Row& r : QueryRows("AAA", "SELECT code, " + std::string(FAmount) +
                                             " FROM Mkamoku WHERE B_ID=" + std::to_string(Bumon)))
      m[r.at("code")] = r.at(FAmount);
    return m;
  }

  // Opens the registered form Name for the department made current before, and runs Act
  // while it is shown; the form closes afterwards. Consolidate answers the consolidation
  // dialog a summary department shows: the form's show comes before its own answer.
  template <class Form>
  void ShowRegistered(const char* Name, const std::function<void(Form&)>& Act, const std::function<void()>& Consolidate) {
    ui::TForm* form = CreateRegisteredForm(Name, nullptr);
    ASSERT_NE(form, nullptr);
    if (Consolidate) Consolidate();
    driver.AnswerModal<Form>([&](Form& f) {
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

  // Puts the grid on the row of Code of Table, as a click on it would, and types Keys and
  // Enter.
  static void TypeInto(db::TDataSet& Table, ui::TControl* Grid, const std::string& Code, const QString& Keys) {
    ASSERT_TRUE(Table.Locate("code", db::Variant(Code), {})) << Code;
    Grid->SetFocus();
    Type(Keys);
    Key(Qt::Key_Return);
  }
  // The codes Table shows, in order; it is left on its first row.
  static std::vector<std::string> ShownCodes(db::TDataSet& Table) {
    std::vector<std::string> codes;
    for (Table.First(); !Table.Eof(); Table.Next()) codes.push_back(Table.FieldByName("code")->AsString());
    Table.First();
    return codes;
  }

 private:
  int FStatement;
  const char* FAmount;
};

}  // namespace app::testing

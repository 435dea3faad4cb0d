// The aggregation tests' fixtures: the calculation modules made as the program makes them
// at start (Calc1, Calc5), the consolidation dialog registered for the data module, and
// helpers to mark a consolidation, make a department current and read single values back
// from the tables on disk; over the application fixture with a bare year header
// (AggregateFixture, for tests that build their own small charts) or over the journal
// tests' books (JournalAggregateFixture: departments 0-4, the chart 10100-52300, 52300
// apportioned 333/333/334).
#pragma once

#include <string>
#include <vector>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_calc5.h"
#include "app/aggregate/U_heigou.h"
#include "app/core/FormRegistry.h"
#include "app/core/app_testing.h"
#include "app/journal/journal_testing.h"

namespace app::testing {

template <class Base>
class CalcFormsFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    RegisterTheigou();
    Calc1 = ui::TForm::Create<TCalc1>(nullptr);
    Calc5 = ui::TForm::Create<TCalc5>(nullptr);
  }
  void TearDown() override {
    // Their tables close before the data module's session stops.
    if (Calc1 != nullptr) Calc1->Release();
    if (Calc5 != nullptr) Calc5->Release();
    UnregisterForm("Theigou");
    Base::TearDown();
  }

  // Marks the departments as the members of the current consolidation (F11 = 1), as the
  // consolidation dialog leaves them.
  void MarkMembers(const std::vector<int>& Codes) {
    for (int c : Codes) this->Exec("AAA", "UPDATE BUMON SET F11=1 WHERE code=" + std::to_string(c));
  }

  // Makes a department current as BumonChk would, without the consolidation dialog.
  void MakeCurrent(int Code, int Kind, int Level = 0) {
    BumonID = SelectedBumonID = Code;
    BumonCode = std::to_string(Code);
    BumonKind = Kind;
    BumonF4 = Level;
  }

  // One column of the one row a SELECT finds ("" for an empty value); a failure when the
  // SELECT finds no row or several.
  std::string Value(const std::string& Database, const std::string& SQL, const std::string& Column) {
    const std::vector<Row> rows = this->QueryRows(Database, SQL);
    if (rows.size() != 1) {
      ADD_FAILURE() << rows.size() << " rows for " << SQL;
      return "?";
    }
    return rows[0].at(Column);
  }
};

class AggregateFixture : public CalcFormsFixture<AppFixture> {
 protected:
  void SetUp() override {
    CalcFormsFixture::SetUp();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2024, 4, 1))}});
  }
};

using JournalAggregateFixture = CalcFormsFixture<JournalFixture>;

}  // namespace app::testing

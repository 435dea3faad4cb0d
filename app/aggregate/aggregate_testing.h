// The aggregation tests' fixture: the application fixture with the calculation modules
// made as the program makes them at start (Calc1, Calc5), the consolidation dialog
// registered for the data module, a year header, and helpers to mark a consolidation and
// read single values back from the tables on disk.
#pragma once

#include <string>
#include <vector>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_calc5.h"
#include "app/aggregate/U_heigou.h"
#include "app/core/FormRegistry.h"
#include "app/core/app_testing.h"

namespace app::testing {

class AggregateFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    RegisterTheigou();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2024, 4, 1))}});
    Calc1 = ui::TForm::Create<TCalc1>(nullptr);
    Calc5 = ui::TForm::Create<TCalc5>(nullptr);
  }
  void TearDown() override {
    // Their tables close before the data module's session stops.
    if (Calc1 != nullptr) Calc1->Release();
    if (Calc5 != nullptr) Calc5->Release();
    UnregisterForm("Theigou");
    AppFixture::TearDown();
  }

  // Marks the departments as the members of the current consolidation (F11 = 1), as the
  // consolidation dialog leaves them.
  void MarkMembers(const std::vector<int>& Codes) {
    for (int c : Codes) Exec("AAA", "UPDATE BUMON SET F11=1 WHERE code=" + std::to_string(c));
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
    const std::vector<Row> rows = QueryRows(Database, SQL);
    if (rows.size() != 1) {
      ADD_FAILURE() << rows.size() << " rows for " << SQL;
      return "?";
    }
    return rows[0].at(Column);
  }
};

}  // namespace app::testing

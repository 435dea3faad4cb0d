// Thojo_SEL2: the sub-account picker of the books ("補助科目選択"): the work folder's
// sub-accounts with their account's name; typed digits followed by Enter jump to the
// nearest account code. The caller reads Table1's row and, through Table3, the account's
// side and name after the picker closed.
#pragma once

#include <string>

#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TLabel;
}

namespace app {

using kolvex::comp::TKOLVEXTable;

class Thojo_SEL2 : public ui::TForm {
 public:
  explicit Thojo_SEL2(db::TComponent* Owner);
  ~Thojo_SEL2() override;

  // ---- the sub-accounts (work hojokamoku in key order, with the account's name as
  // kamokumei), the accounts the name comes from, and the current row's account
  TKOLVEXTable* Table1;
  TKOLVEXTable* Table2;
  TKOLVEXTable* Table3;
  db::TDataSource* DataSource1;
  ui::TDBGrid* DBGrid1;
  // ---- the note
  ui::TLabel* Label1;

  void DBGrid1KeyPress(char32_t& Key);
  void DBGrid1DblClick();

  std::string ClassName() const override { return "Thojo_SEL2"; }
};

}  // namespace app

// Thojo_SEL: the sub-account picker ("補助科目選択") over the work folder's sub-accounts;
// the caller may restrict Table1 to one account with SetRange and reads the row under
// its cursor after the picker closed.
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

class Thojo_SEL : public ui::TForm {
 public:
  explicit Thojo_SEL(db::TComponent* Owner);
  ~Thojo_SEL() override;

  // ---- the sub-accounts: hojokamoku of the work folder by account and code
  TKOLVEXTable* Table1;
  db::TDataSource* DataSource1;
  ui::TDBGrid* DBGrid1;
  // ---- the note
  ui::TLabel* Label1;

  void DBGrid1KeyPress(char32_t& Key);
  void DBGrid1DblClick();

  std::string ClassName() const override { return "Thojo_SEL"; }
};

}  // namespace app

// TBumon_SEL: the department picker ("部門選択"). Only an input department, or the
// automatic-apportionment row with code 0, can be chosen; the caller reads the row under
// BumonTB's cursor after the picker closed.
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

class TBumon_SEL : public ui::TForm {
 public:
  explicit TBumon_SEL(db::TComponent* Owner);
  ~TBumon_SEL() override;

  // ---- the departments: BUMON of the data folder, every row (its filter "code>0" off)
  TKOLVEXTable* BumonTB;
  db::TDataSource* DataSource1;
  ui::TDBGrid* DBGrid1;
  // ---- the note below the grid
  ui::TLabel* Label1;

  void DBGrid1DblClick();
  void DBGrid1KeyPress(char32_t& Key);
  void DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                             ui::TGridDrawState State);
  void BumonTBCalcFields();

  std::string ClassName() const override { return "TBumon_SEL"; }

 private:
  // Closes the picker on an input department or the apportionment row; refuses others.
  void Choose();
  bool InputRow() const;
};

}  // namespace app

// Tkamoku_hojo: the per-department names of one account's sub-accounts ("部門別名称変更").
// The department box chooses the department, which also becomes the application's
// current one; only names change here, rows are never added.
#pragma once

#include <string>

#include "app/core/FormRegistry.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TButton;
class TComboBox;
class TDBGrid;
class TLabel;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXTable;

class Tkamoku_hojo : public ui::TForm, public TFormSettings {
 public:
  explicit Tkamoku_hojo(db::TComponent* Owner);
  ~Tkamoku_hojo() override;

  // ---- the department box
  ui::TLabel* Label1;
  ui::TComboBox* ComboBox1;
  // ---- the department's sub-account names
  TKOLVEXTable* MhojoTB;
  db::TDataSource* DataSource1;
  ui::TDBGrid* DBGrid1;
  // ---- the note and the close button
  ui::TLabel* Label2;
  ui::TButton* Button1;

  void FormActivate();
  void FormClose();
  void ComboBox1Change();
  void DBGrid1KeyDown(uint16_t& Key);
  void MhojoTBBeforeInsert();

  // "kamoku_CD": the account whose sub-account names are edited; "DatabaseName" is
  // taken and ignored (the department rows live in the data folder only).
  void SetStringSetting(const std::string& Name, const std::string& Value) override;

  std::string kamoku_CD;

  std::string ClassName() const override { return "Tkamoku_hojo"; }

 private:
  void Restrict();
};


}  // namespace app

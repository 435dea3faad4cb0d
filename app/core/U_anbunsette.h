// Tanbunsette: the apportionment ratios ("按分比（1000分率）の設定"). One row of table
// anbunwari per income or expenditure account, one column per department in thousandths;
// a posting account's row totals 1000 (apportioned) or 0 (not apportioned).
#pragma once

#include <string>

#include "app/core/LibXGrid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TButton;
class TLabel;
class TPanel;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXTable;

class Tanbunsette : public ui::TForm {
 public:
  explicit Tanbunsette(db::TComponent* Owner);

  // ---- the top panel: title, note and guide
  ui::TPanel* Panel1;
  ui::TLabel* Label1;   // 按分比（1000分率）の設定
  ui::TLabel* Label2;   // 按分割合は合計が1000になるように設定してください。
  ui::TPanel* Panel8;   // 操作説明
  // ---- the ratio grid and the buttons beside it
  TLibXGrid* DBGrid2;
  ui::TButton* Button1;  // 再計算
  ui::TButton* Button2;  // 按分比自動設定
  ui::TButton* Button3;  // テーブル新規作成
  ui::TButton* Button4;  // CSV出力
  ui::TButton* Button5;  // CSV入力

  TKOLVEXTable* anbunwariTB;
  TKOLVEXTable* kamokuTB;  // income and expenditure accounts
  TKOLVEXTable* BumonTB;   // departments, code>0
  db::TDataSource* DataSource1;

  // ---- events
  void FormActivate();
  bool FormCloseQuery();
  void DBGrid2KeyDown(uint16_t& Key);
  void DBGrid2DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column, ui::TGridDrawState State);
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Panel8Click();

  // Re-creates the ratio table empty, after the user agreed; false when declined.
  bool anbunwari();
  // Columns and labels of the grid, and a row for every income or expenditure account.
  void LayoutAnbunwari();

  std::string Ckey;  // the first row's code, where the cursor starts

  std::string ClassName() const override { return "Tanbunsette"; }

 private:
  void BuildControls();
  void SumRow();
  void RowChanged();
  bool FActivated = false;
};

// Registers Tanbunsette in the form registry under its class name.
void RegisterTanbunsette();

}  // namespace app

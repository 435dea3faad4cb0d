// Tkamoku_SEL: the account picker ("科目選択") of the voucher forms and the books. Only
// posting accounts that a voucher may carry can be chosen; the others are drawn blue,
// accounts kept by sub-accounts red. Typed digits followed by Enter jump to the nearest
// code, a name typed above the grid narrows the list. The caller reads the row under
// Table1's cursor after the picker closed.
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
class TEdit;
class TButton;
class TRadioGroup;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXTable;

class Tkamoku_SEL : public ui::TForm {
 public:
  explicit Tkamoku_SEL(db::TComponent* Owner);
  ~Tkamoku_SEL() override;

  // ---- the headings and the code jump
  ui::TLabel* Label1;   // 科目の選択
  ui::TLabel* Label2;   // 科目コードジャンプ
  ui::TLabel* Label3;   // 例）　科目コード ＋ Enter
  ui::TEdit* Edit2;     // the code box (hidden)
  // ---- the name filter
  ui::TLabel* Label4;   // 科目名での絞り込み
  ui::TEdit* Edit1;
  ui::TButton* Button1; // 解除
  ui::TLabel* Label5;   // 例）　消耗品 　＋　Enter
  // ---- the hidden display choice
  ui::TRadioGroup* RadioGroup5;
  // ---- the accounts: kamoku of the data folder in code order
  TKOLVEXTable* Table1;
  db::TDataSource* DataSource1;
  ui::TDBGrid* DBGrid1;

  void FormActivate();
  void DBGrid1KeyPress(char32_t& Key);
  void DBGrid1DblClick();
  void DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                             ui::TGridDrawState State);
  void Edit1KeyPress(char32_t& Key);
  void Edit2KeyPress(char32_t& Key);
  void Button1Click();
  void RadioGroup5Click();

  // Whether the row under Table1's cursor may be chosen.
  bool Selectable() const;

  std::string ClassName() const override { return "Tkamoku_SEL"; }
};

// Shows a picker (of accounts or sub-accounts) modally. True when a row was chosen with
// Enter or a double click; false when the picker was left with Escape or its close box,
// and the box it was opened from keeps its text and gets the focus back.
bool ChosenInPicker(ui::TForm& Picker);

// The filter that keeps the accounts whose name holds Text.
std::string KamokuNameFilter(const std::string& Text);

}  // namespace app

// THojokamoku: the sub-accounts of one account ("補助科目の設定"), opened from the account
// form for its current account. New sub-accounts are appended with the Down key; a code
// is exactly three characters from "001" to "999", anything else is cleared when the code
// column is left. A hidden generator replaces the account's sub-accounts by N numbered ones.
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
class TEdit;
class TLabel;
}  // namespace ui

namespace app {

class TLibXGrid;
using kolvex::comp::TKOLVEXTable;

// Whether Code may be a sub-account code: three characters from "001" to "999".
bool ValidSubAccountCode(const std::string& Code);

class THojokamoku : public ui::TForm, public TFormSettings {
 public:
  explicit THojokamoku(db::TComponent* Owner);
  ~THojokamoku() override;

  // ---- the top: the hidden generator's label and number box
  ui::TLabel* Label4;
  ui::TEdit* Edit1;
  // ---- the sub-accounts of the account
  TKOLVEXTable* hojoTB;
  db::TDataSource* DataSource1;
  TLibXGrid* DBGrid1;
  // ---- the notes and guides
  ui::TLabel* Label1;  // 科目の追加は［↓］キーを押してください。
  ui::TLabel* Label2;  // the code guide the account form chose
  ui::TLabel* Label3;  // the borrowings note of Brimex2
  // ---- the buttons
  ui::TButton* Button1;  // 削    除
  ui::TButton* Button2;  // 閉じる

  void FormActivate();
  void FormClose();
  void DBGrid1KeyPress(char32_t& Key);
  void DBGrid1ColExit();
  // The sub-accounts opened again for writing when their files may be written now.
  void Button1Click();
  void Label4DblClick();
  void Edit1DblClick();

  // "DatabaseName" (of the sub-account table), "kamoku_CD" (the account), "Guide" (the
  // code guide text).
  void SetStringSetting(const std::string& Name, const std::string& Value) override;

  std::string ClassName() const override { return "THojokamoku"; }

 private:
  std::string FKamokuCD;
};

// The guide of the borrowing accounts' bank codes.
extern const char* const kBankCodeGuide;


}  // namespace app

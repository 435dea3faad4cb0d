// Tkamoku_codeCNV: the code change ("科目のコード変更"). Moves one account code, and one
// income and one expenditure serial number of the fund-statement chart, through every
// table that stores them: the chart's database in one transaction, then the work folder's
// learned descriptions, templates and voucher work tables in one transaction of their own.
#pragma once

#include <string>

#include "app/core/FormRegistry.h"
#include "platform/ui/form.h"

namespace ui {
class TButton;
class TEdit;
class TLabel;
}  // namespace ui

namespace app {

class Tkamoku_codeCNV : public ui::TForm, public TFormSettings {
 public:
  explicit Tkamoku_codeCNV(db::TComponent* Owner);

  // ---- the three pairs "変更前" ⇒ "変更後": account code, income serial, expenditure serial
  ui::TLabel* Label1;  // 変更前
  ui::TLabel* Label2;  // 変更後
  ui::TEdit* Edit1;    // account code, before
  ui::TEdit* Edit2;    // account code, after
  ui::TEdit* Edit3;    // income serial, before
  ui::TEdit* Edit4;    // income serial, after
  ui::TEdit* Edit5;    // expenditure serial, before
  ui::TEdit* Edit6;    // expenditure serial, after
  // ---- the notes and the buttons
  ui::TLabel* Label4;  // 項目移動はTabキー
  ui::TLabel* Label5;  // the manual
  ui::TButton* Button1;  // 実　行
  ui::TButton* Button2;  // 閉じる

  void Button1Click();
  void Label5DblClick();

  // "DatabaseName": the database of the chart (the data folder "AAA" or a template folder).
  void SetStringSetting(const std::string& Name, const std::string& Value) override;

  std::string ClassName() const override { return "Tkamoku_codeCNV"; }

 private:
  std::string FDatabaseName = "AAA";
};

// The manual of the code change on the maker's site.
std::string CodeChangeManualAddress();


}  // namespace app

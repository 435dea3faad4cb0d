// Tkamoku_Renumber: renumbers the account codes of a range in fixed steps. The accounts
// move with everything that stores their codes (department rows, sub-accounts, the
// apportionment row, the journal), in one transaction of the chart's database, and then
// the work folder's codes in one transaction of their own.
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

class Tkamoku_Renumber : public ui::TForm, public TFormSettings {
 public:
  explicit Tkamoku_Renumber(db::TComponent* Owner);

  // ---- the four boxes
  ui::TEdit* Edit1;  // 開始番号
  ui::TEdit* Edit2;  // 終了番号
  ui::TEdit* Edit3;  // 新しい開始番号
  ui::TEdit* Edit4;  // Step
  // ---- the note and the buttons
  ui::TLabel* Label5;
  ui::TButton* Button1;  // 実　　行
  ui::TButton* Button2;  // 閉じる

  void Button1Click();

  // "DatabaseName": the database of the chart.
  void SetStringSetting(const std::string& Name, const std::string& Value) override;

  std::string ClassName() const override { return "Tkamoku_Renumber"; }

 private:
  std::string FDatabaseName = "AAA";
};


}  // namespace app

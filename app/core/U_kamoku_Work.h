// Tkamoku_Work: the chart tools of the account form's hidden panel ("科目設定作業"): the
// code renumbering, the serial renumbering of the fund-statement chart, the copy of
// account names into the fund-statement chart and the indentation of the names by level.
// Each tool runs in one transaction of the chart's database.
#pragma once

#include <functional>
#include <string>

#include "app/core/FormRegistry.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TButton;
class TLabel;
}  // namespace ui

namespace app {

// The fund-statement name of an account named Name: spaces removed, the words of the
// expenditure (Income false) or income side, indented by the level FlgA (one more for a
// small account, FlgE 1, of the fund statement).
std::string FundStatementName(const std::string& Name, int FlgA, int FlgE, bool Income);
// The number of full-width spaces in front of a name at level FlgA, FlgE 1 marking a small
// account, in edition Brimex2 (InGroup: inside a level-2 group) or any other.
int NameIndent(int FlgA, int FlgE, bool Brimex, bool InGroup);

class Tkamoku_Work : public ui::TForm, public TFormSettings {
 public:
  explicit Tkamoku_Work(db::TComponent* Owner);

  ui::TLabel* Label1;
  ui::TButton* Button1;  // 総勘定科目ｺｰﾄﾞﾘﾅﾝﾊﾞﾘﾝｸﾞ
  ui::TButton* Button2;  // C/F科目連番のﾘﾅﾝﾊﾞﾘﾝｸﾞ
  ui::TButton* Button3;  // 資金収支科目への複写
  ui::TButton* Button4;  // C/F科目字頭揃え
  ui::TButton* Button5;  // P/L科目字頭揃え
  ui::TButton* Button6;  // 閉じる

  void FormShow();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();

  // "DatabaseName": the database of the chart.
  void SetStringSetting(const std::string& Name, const std::string& Value) override;

  std::string ClassName() const override { return "Tkamoku_Work"; }

 private:
  // Runs Tool in one transaction of the chart's database; a failure is told and leaves
  // the chart as it was.
  void RunTool(const std::function<void()>& Tool);
  void AlignNames(const std::string& TableName);

  std::string FDatabaseName = "AAA";
};


}  // namespace app

// Tkamoku_mdy: the bulk addition of accounts ("科目の一括追加"). The maker publishes
// add-on charts as two CSV files named after an access code; they are downloaded into the
// program's KM folder, read into the add-on tables, checked for codes the chart has
// already, and only after a check without clashes appended to the chart.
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
class TLabel;
class TPageControl;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibXGrid;
using kolvex::comp::TKOLVEXTable;

// The statements that create the add-on tables and the chart indexes the form needs, for
// the tables that are missing.
std::string AddKamokuScript(bool WithFundChart);
// Where the add-on file Name is published.
std::string AddOnAddress(const std::string& Name);

class Tkamoku_mdy : public ui::TForm, public TFormSettings {
 public:
  explicit Tkamoku_mdy(db::TComponent* Owner);
  ~Tkamoku_mdy() override;

  // ---- the notes and the load button
  ui::TLabel* Label1;  // 学校法人会計の科目修正を行います。…
  ui::TLabel* Label2;  // 勘定科目の一括修正
  ui::TLabel* Label3;  // 必ずバックアップをとってから実行してください。
  ui::TButton* Button2;  // 追加科目の読込
  // ---- the two tabs: the add-on table beside the chart, the check and the add buttons
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;  // accounts
  TLibXGrid* DBGrid1;        // addkamoku
  TLibXGrid* DBGrid2;        // kamoku
  ui::TButton* Button7;      // 追加科目のチェック
  ui::TButton* Button6;      // 科目追加の実行
  ui::TTabSheet* TabSheet2;  // fund statement
  TLibXGrid* DBGrid3;        // addkamoku2
  TLibXGrid* DBGrid4;        // kamoku2
  ui::TButton* Button1;      // 追加科目のチェック
  ui::TButton* Button3;      // 科目追加の実行
  ui::TButton* Button4;      // 閉じる

  TKOLVEXTable* addkamokuTB;
  TKOLVEXTable* kamokuTB;
  TKOLVEXTable* addkamoku2TB;
  TKOLVEXTable* kamoku2TB;
  db::TDataSource* DataSource1;
  db::TDataSource* DataSource2;
  db::TDataSource* DataSource3;
  db::TDataSource* DataSource4;

  void FormShow();
  void FormClose();
  void Button2Click();
  void Button7Click();
  void Button1Click();
  void Button6Click();
  void Button3Click();

  // "DatabaseName" (the chart's database), "filekey" (the access code).
  void SetStringSetting(const std::string& Name, const std::string& Value) override;
  std::string filekey;

  std::string ClassName() const override { return "Tkamoku_mdy"; }

 private:
  // Shows each clash of the query's first column (with the clash text), then the verdict;
  // enables Add when there was none.
  void Check(const std::string& SQL, const char* ClashFormat, ui::TButton* Add);
  void Insert(const std::string& SQL, TKOLVEXTable& Chart, ui::TButton* Add);

  std::string FDatabaseName = "AAA";
};


}  // namespace app

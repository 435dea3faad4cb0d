// TBumonM: the department master. It keeps BUMON of the open data folder numbered
// 1, 2, 3 ... without gaps and moves every department-keyed row of the data folder and
// of the work folder along with a department that is added, inserted, deleted or
// swapped. For a new data folder it applies a template chart of accounts.
#pragma once

#include <string>
#include <vector>

#include "app/core/LibXGrid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
class TDataSet;
}  // namespace db
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TBitBtn;
class TButton;
class TCheckBox;
class TEdit;
class TLabel;
class TMemo;
class TPanel;
class TRadioGroup;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXTable;

// The template chart folder being applied or edited, or empty; Tkamoku reads it.
extern std::string TemplateDir;

class TBumonM : public ui::TForm {
 public:
  explicit TBumonM(db::TComponent* Owner);

  // ---- the top panel: the guide, the template choice, its memos and the warning
  ui::TPanel* Panel1;
  ui::TPanel* Panel8;          // 操作説明
  ui::TLabel* Label2;          // top right; double-click reveals the template controls
  ui::TRadioGroup* RadioGroup1;  // ひな形科目の選択
  ui::TMemo* Memo1;            // religious-corporation editions
  ui::TMemo* Memo2;            // Brimex2
  ui::TMemo* Memo3;            // Dusorx4
  ui::TMemo* Memo4;            // Pelnax1
  ui::TMemo* Memo5;            // Lunetx2
  ui::TPanel* Panel3;          // business types (Brimex2)
  std::vector<ui::TCheckBox*> BusinessTypes;
  ui::TLabel* Label3;          // the backup warning
  // ---- insert, delete and swap, shown for an existing chart
  ui::TPanel* Panel2;
  ui::TButton* Button6;        // 部門挿入
  ui::TButton* Button5;        // 部門削除
  ui::TEdit* Bum1;
  ui::TEdit* Bum2;
  ui::TButton* Button3;        // 部門移動の実行
  // ---- the grid and the buttons
  TLibXGrid* DBGrid1;
  ui::TButton* Button7;        // 部門の新規追加
  ui::TButton* Button2;        // 実　行
  ui::TBitBtn* BitBtn1;        // cancel
  ui::TButton* Button1;        // 科目編集 (hidden)
  ui::TButton* Button9;        // エクセル出力
  ui::TButton* Button4;        // CSV出力 (hidden)
  ui::TButton* Button8;        // CSV入力 (hidden)

  TKOLVEXTable* BumonTB;
  db::TDataSource* DataSource1;

  // ---- events
  void FormShow();
  void FormActivate();
  void DBGrid1KeyDown(uint16_t& Key);
  void Button7Click();
  void Button6Click();
  void Button5Click();
  void Button3Click();
  void Bum1KeyDown(uint16_t& Key);
  void Button2Click();
  void BitBtn1Click();
  void Button1Click();
  void Button9Click();
  void Label2DblClick();
  void Panel8Click();
  void Button4Click();
  void Button8Click();

  // ---- for the callers
  bool flg = false;  // true after "実　行"

  // The ratio table's department columns made equal in number to the departments, rows
  // kept; false when the user declined to drop a column that holds ratios.
  bool RecreateAnbunwari();
  // Copies the template chart of the folder TemplateDir into the empty chart of the data
  // folder (what "実　行" does for a new folder once the choice is confirmed).
  void ApplyTemplateChart();

  std::string ClassName() const override { return "TBumonM"; }

 private:
  void BuildControls();
  int DepartmentCount();
  void ReopenAt(int Code);
  // Runs one department move: the ratio table rebuilt with ColumnFrom (new column j takes
  // old column ColumnFrom[j-1], 0 = empty) under another name, then DataSQL on the data
  // folder and WorkSQL on the work folder, each in one transaction, and only after both
  // commits the rebuilt ratio table put in place. Any failure leaves both folders as
  // they were and is told to the user; false then.
  bool MoveDepartments(const std::vector<int>& ColumnFrom, const std::string& DataSQL,
                       const std::string& WorkSQL);
  std::string ChosenTemplateDir() const;
  std::string BusinessFilter() const;
  // Template tables still in the oldest file format are brought up to the current one.
  void UpgradeTemplateTables();
  // Fetches the two template charts of edition Lunetx2 from the maker's site.
  void DownloadTemplateCharts();

  int Pcode = 0, a1COde = 0, a2Code = 0, AA = 0;
  bool FTotalCreated = false;
  bool FActivated = false;
};

// Registers TBumonM in the form registry under its class name.
void RegisterTBumonM();

}  // namespace app

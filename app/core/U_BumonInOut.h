// TBumonInOut: "部門データの入力・出力". Exchanges the marked departments' rows and voucher
// lines between the open data folder and another data folder, so that a department can
// keep its books elsewhere and bring them back.
#pragma once

#include <functional>
#include <string>

#include "app/core/LibXGrid.h"
#include "platform/ui/form.h"
#include "platform/ui/path_label.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TButton;
class TCheckBox;
class TEdit;
class TLabel;
class TPanel;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXTable;

// Copies every row of the open-able Source into Target (a table of the open data folder),
// all columns as text by position. Mode 0 appends each row; modes 1, 2, 3 look the row up
// by the first one, two or three columns and update it when found, skip it when not. A
// missing Target is created from Source's definitions first. Both end closed.
void ImportTableRows(TKOLVEXTable& Source, TKOLVEXTable& Target, int Mode);

// The check the vouchers of department Bumon in the journal of Database (another data
// folder) must pass before the import takes them: the refusal to show, or empty. The
// journal's unit, which holds the voucher rules, sets it when its forms are registered;
// until then the import takes the lines as the other folder holds them.
using TDepartmentJournalCheck = std::function<std::string(const std::string& Database, int Bumon)>;
void SetDepartmentJournalCheck(TDepartmentJournalCheck Check);

// Whether two folder names lead to the same folder once resolved (relative to the current
// directory, through links, ignoring a trailing "/").
bool SameFolder(const std::string& A, const std::string& B);

class TBumonInOut : public ui::TForm {
 public:
  explicit TBumonInOut(db::TComponent* Owner);

  // ---- the note, the other folder and its browse button
  ui::TPanel* Panel8;   // 操作説明
  ui::TPathLabel* Label1;   // how to write the path
  ui::TEdit* Edit1;     // the other data folder
  ui::TButton* Button3; // 参照
  // ---- the marked departments
  TLibXGrid* DBGrid1;
  // ---- the transfers and the two editions' extra tables
  ui::TButton* Button1;   // エクスポート（出力）
  ui::TButton* Button2;   // インポート（入力）
  ui::TCheckBox* CheckBox1;  // 按分割もインポート
  ui::TCheckBox* CheckBox2;  // 財産目録もインポート
  ui::TLabel* Label4;        // hidden; double-click toggles the two boxes

  TKOLVEXTable* BumonTB;
  db::TDataSource* DataSource1;

  void FormActivate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Label4DblClick();
  void Panel8Click();

  std::string ClassName() const override { return "TBumonInOut"; }

 private:
  void BuildControls();
  // Positions (= codes) of the marked departments.
  std::vector<int> MarkedDepartments();
  bool FActivated = false;
};

void RegisterTBumonInOut();

}  // namespace app

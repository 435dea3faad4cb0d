// Tkessansyo1: the financial statements screen of the current department. It shows the
// statements the last run of the period dialog left in the work folder: the balance
// sheet, the income-and-expenditure statement, the stock-type net-asset statement and the
// contents of the balance carried forward (the last two editable in place), and opens
// the period dialog again, the grid export, the notes editor, the print dialog and the
// property list.
#pragma once

#include <string>

#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TBitBtn;
class TButton;
class TLabel;
class TPageControl;
class TPanel;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibXGrid;

class Tkessansyo1 : public ui::TForm {
 public:
  explicit Tkessansyo1(db::TComponent* Owner);
  ~Tkessansyo1() override;

  // The top panel: commands, the zero option, the period text and the close button.
  ui::TPanel* Panel1;
  ui::TButton* Button1;   // "集計期間"
  ui::TButton* Button3;   // "エクセル出力"
  ui::TButton* Button17;  // "決算書脚注"
  ui::TButton* Button5;   // "印　　刷"
  ui::TButton* Button2;   // "財産目録印刷"
  ui::TRadioGroup* RadioGroup1;  // "０円科目の表示"
  ui::TLabel* Label5;            // the period
  ui::TBitBtn* BitBtn1;
  // The four statements, one tab each.
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;
  TLibXGrid* DBGrid1;
  ui::TTabSheet* TabSheet2;
  TLibXGrid* DBGrid2;
  ui::TTabSheet* TabSheet3;
  TLibXGrid* DBGrid3;
  ui::TTabSheet* TabSheet4;
  TLibXGrid* DBGrid4;

  kolvex::comp::TKOLVEXQuery* Query1;  // balance sheet
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXQuery* Query3;  // income-and-expenditure statement
  db::TDataSource* DataSource3;
  kolvex::comp::TKOLVEXTable* Stock1TB;
  db::TDataSource* DataSource4;
  kolvex::comp::TKOLVEXTable* Stock2TB;
  db::TDataSource* DataSource5;

  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose();
  void Button1Click();
  void Button3Click();
  void Button17Click();
  void Button5Click();
  void Button2Click();
  void RadioGroup1Click();
  void DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column, ui::TGridDrawState State);
  void DBGrid2DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column, ui::TGridDrawState State);

  std::string ClassName() const override { return "Tkessansyo1"; }

 private:
  void OpenDataSets();
  void CloseDataSets();
  // Stores a statement row still being edited.
  void PostStatementRows();
  void ShowPeriod();
  // Creates a registered form owned by the screen, shows it modally and releases it.
  void ShowOwnedForm(const std::string& Name);
  void DrawCell(TLibXGrid* Grid, kolvex::comp::TKOLVEXQuery* Query, const ui::TRect& Rect, int DataCol,
                ui::TColumn* Column, ui::TGridDrawState State);

  // Set by the first activation: a later one (back from a child dialog) changes nothing.
  bool FActivated = false;
};

}  // namespace app

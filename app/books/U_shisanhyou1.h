// Tshisanhyou1: the trial balance screen. It shows the work kamoku rows the last
// aggregation left, the balance sheet on one tab and the income statement on the other,
// checks that both agree on the carry-forward difference, and opens the print dialog,
// the sub-account and description totals, the period dialog and the grid export.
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
class TButton;
class TLabel;
class TPageControl;
class TPanel;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibEdit;
class TLibXGrid;

class Tshisanhyou1 : public ui::TForm {
 public:
  explicit Tshisanhyou1(db::TComponent* Owner);
  ~Tshisanhyou1() override;

  // The commands along the top.
  ui::TButton* Button1;  // "集計期間の変更"
  ui::TButton* Button3;  // "エクセル出力"
  ui::TButton* Button4;  // "補助科目集計"
  ui::TButton* Button5;  // "摘要名集計"
  ui::TButton* Button7;  // "印　　刷"
  ui::TButton* Button2;  // "閉じる"
  ui::TRadioGroup* RadioGroup1;  // "０円科目の表示"
  ui::TPanel* Panel8;            // "試算表について"
  // The two statements.
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;
  TLibXGrid* DBGrid1;
  ui::TTabSheet* TabSheet2;
  TLibXGrid* DBGrid2;
  // The carry-forward differences of both statements.
  ui::TPanel* Panel2;            // the row of buttons
  ui::TPanel* Panel1;
  ui::TLabel* Label1;
  TLibEdit* LibEdit1;
  ui::TLabel* Label2;
  TLibEdit* LibEdit2;

  kolvex::comp::TKOLVEXQuery* Query1;  // balance sheet
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXQuery* Query2;  // income statement
  db::TDataSource* DataSource2;
  kolvex::comp::TKOLVEXTable* Table1;  // the totals check

  void FormShow();
  void FormActivate();
  void FormClose();
  void PageControl1Change();
  void Button1Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button7Click();
  void RadioGroup1Click();
  void Panel8Click();
  void DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                             ui::TGridDrawState State);
  void DBGrid2DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                             ui::TGridDrawState State);

  // Reads the carry-forward rows (FlgG 110 and 111) of the work kamoku and tells the user
  // when they differ.
  void CheckTrialBalanceTotals();

  // The carry-forward differences the last check read.
  double BalanceSheetCarry() const { return FBalanceSheetCarry; }
  double IncomeCarry() const { return FIncomeCarry; }

  std::string ClassName() const override { return "Tshisanhyou1"; }

 private:
  void ShowCarryPanel();
  void OpenQueries();
  void CloseQueries();
  // The grid and the query of the tab shown.
  TLibXGrid* ActiveGrid() const;
  kolvex::comp::TKOLVEXQuery* ActiveQuery() const;
  void DrawCell(TLibXGrid* Grid, kolvex::comp::TKOLVEXQuery* Query, const ui::TRect& Rect, int DataCol,
                ui::TColumn* Column,
                             ui::TGridDrawState State);

  double FBalanceSheetCarry = 0;
  double FIncomeCarry = 0;
  // True while the check's own box is shown: closing it activates the screen again, and
  // that activation must not check again (it would show the box without end).
  bool FCheckBoxShown = false;
  // Set while the period dialog shows and aggregates: the screen is activated again
  // while the run goes (its progress window comes and goes) and must not reopen its
  // statements on the work tables the run empties.
  bool FChangingPeriod = false;
};

}  // namespace app

// Tzenjitu: last year's actual amounts (前年実績) of the activity statement's accounts,
// per department. The user types the input accounts' amounts into the year folder's
// Mkamoku rows; the subtotal, total and difference rows are rolled up from them, a
// summary department takes its members' totals, and a two-column list prints.
#pragma once

#include <memory>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace ui {
class TBitBtn;
class TButton;
class TDBLookupComboBox;
class TDBNavigator;
class TLabel;
class TPageControl;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibXGrid;

class Tzenjitu : public ui::TForm {
 public:
  explicit Tzenjitu(db::TComponent* Owner);
  ~Tzenjitu() override;

  // The department, the zero option and the commands along the top.
  ui::TDBLookupComboBox* DBLookupComboBox1;
  ui::TRadioGroup* RadioGroup1;  // "0円表示(印刷)"
  ui::TButton* Button3;          // "再計算"
  ui::TButton* Button2;          // "印　　刷"
  ui::TButton* Button5;          // "エクセル"
  ui::TBitBtn* BitBtn1;          // close
  ui::TButton* Button1;          // the recalculation itself; never shown
  ui::TDBNavigator* DBNavigator1;
  ui::TLabel* Labelbumon;        // the notice of a summary department
  // One tab per statement; the second and third only in edition Brimex2.
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;
  ui::TTabSheet* TabSheet2;
  ui::TTabSheet* TabSheet3;
  TLibXGrid* LibXGrid1;
  TLibXGrid* LibXGrid2;
  TLibXGrid* LibXGrid3;

  kolvex::comp::TKOLVEXTable* Table1;  // Mkamoku of the year folder
  db::TDataSource* DataSource1;
  std::unique_ptr<report::TReport> frxReport1;

  void FormShow();
  void FormClose();
  void PageControl1Change();
  void DBLookupComboBox1CloseUp();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button5Click();
  void RadioGroup1Click();
  void LibXGrid1KeyPress(char32_t& Key);
  void LibXGrid2KeyPress(char32_t& Key);
  void LibXGrid3KeyPress(char32_t& Key);
  void Table1BeforeInsert();

  // The roll-ups of the current department's rows of the current statement: subtotals,
  // totals and differences from the input rows (CalcB: editions Dusorx4 and Pelnax1),
  // then empty amounts as 0 and headings emptied (ZeroSet).
  void Calc();
  void CalcB();
  void ZeroSet();

  // The statement clause of the active tab ("FlgB=2 " at first).
  const std::string& StatementClause() const { return FClause; }

  std::string ClassName() const override { return "Tzenjitu"; }

 private:
  // Makes the department of BumonID current and recalculates it; false when refused.
  bool RecalcDepartment();
  // The shown department's rows of the statement, without the zero option's part.
  void SetStatementFilter();
  void RollUp();
  void CopySummaryTotals();
  void GridKeyPress(TLibXGrid& Grid, bool First, char32_t& Key);
  void DrawCell(TLibXGrid& Grid, bool First, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                ui::TGridDrawState State);
  // The current row.
  int Flag(const char* Name) const;  // -1 when empty
  bool Debit() const;
  rtl::Currency Amount() const;
  // Writes the amount into the current row (empty when zero), posting only a change.
  void StoreSum(rtl::Currency Value);
  void SetAmount(rtl::Currency Value);
  void SetEmpty();
  static bool SortsAfter(int FlgA, const char* Text);
  bool CurrentDepartmentIsInput() const;
  std::string FClause = "FlgB=2 ";
  int FShownID = 0;  // the department whose rows the grids show
  std::unique_ptr<report::TReportDataSet> FReportData;
};

}  // namespace app

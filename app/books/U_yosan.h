// Tyosan: the budgets of a department. The user types, per income and expenditure
// account of Mkamoku, the initial budget, four revisions, last year's and next year's
// budget and a note; the form derives the budget in force and the differences, rolls
// every budget column up into the subtotal, total and difference rows, fills a summary
// department from its members, copies this year's budget into next year's and opens the
// budget prints.
#pragma once

#include <array>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TBitBtn;
class TButton;
class TDBCheckBox;
class TDBLookupComboBox;
class TLabel;
class TPageControl;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibXGrid;

class Tyosan : public ui::TForm {
 public:
  explicit Tyosan(db::TComponent* Owner);
  ~Tyosan() override;

  // The department and the account filter.
  ui::TDBLookupComboBox* DBLookupComboBox1;
  ui::TRadioGroup* RadioGroup4;  // "全科目", "収　入", "支　出"
  // The revision switches of the year header, and their notice.
  ui::TDBCheckBox* DBCheckBox1;
  ui::TDBCheckBox* DBCheckBox2;
  ui::TDBCheckBox* DBCheckBox3;
  ui::TDBCheckBox* DBCheckBox4;
  ui::TLabel* Label1;
  // The commands.
  ui::TButton* Button3;  // "再計算"
  ui::TButton* Button1;  // "予算書印刷"
  ui::TButton* Button4;  // "補正予算書印刷" (this-year tab only)
  ui::TButton* Button2;  // "予算複写（今年⇒次年）" (next-year tab only)
  ui::TButton* Button5;  // "エクセル出力"
  ui::TBitBtn* BitBtn1;  // close
  ui::TLabel* Labelbumon;  // the notice of a summary department
  // This year's and next year's budget.
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;
  TLibXGrid* DBGrid1;
  ui::TTabSheet* TabSheet2;
  TLibXGrid* DBGrid2;

  // The department's rows under each grid, and the year header with the switches.
  kolvex::comp::TKOLVEXTable* Table1;
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXTable* Table2;
  db::TDataSource* DataSource2;
  kolvex::comp::TKOLVEXTable* Table3;
  db::TDataSource* DataSource3;
  db::TDataSource* DataSource4;  // the departments of DM->BumonTB

  void FormShow();
  void FormClose();
  void DBLookupComboBox1CloseUp();
  void RadioGroup4Click();
  void DBGrid1KeyPress(char32_t& Key);
  void DBGrid2KeyPress(char32_t& Key);
  void DBGridDrawColumnCell(TLibXGrid& Grid, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                            ui::TGridDrawState State);
  void PageControl1Change();
  void Button3Click();
  void Button2Click();
  void Button1Click();
  void Button4Click();
  void Button5Click();
  void Table2BeforeInsert();

  // A summary department first takes its members' totals, then every budget column is
  // rolled up.
  void SumBudgetTotals();
  // The department-0 totals of the work copies into the current department's rows,
  // account by account.
  void CopyBackBudgetTotals();
  // The budget in force and the differences of every row, then the subtotal, total,
  // difference and special rows of the current department, then ZeroSet.
  void RollUpBudget();
  // Empty amounts of the department's rows become 0, heading rows are emptied.
  void ZeroSet();

  std::string ClassName() const override { return "Tyosan"; }

 private:
  static constexpr int kBudgetColumns = 11;
  using Sums = std::array<rtl::Currency, kBudgetColumns>;

  std::string DepartmentFilter() const;
  // The filter of both grids: the department with the account filter.
  void SetGridFilters();
  // The account filter back to "全科目", and the grids' filters with it.
  void ShowAllAccounts();
  // Puts the switches' pending edit into the header.
  void PostSwitches();
  // Whether the revision switch n (1..4) is on.
  bool SwitchOn(int N) const;
  // Row-level edits of the roll-up table.
  int Flag(const char* Name) const;  // -1 when empty
  void RollUpBudgetInForce();
  void RollUpSubtotals();
  void RollUpTotals();
  void RollUpDifferences();
  void RollUpSpecialRows();
  Sums RowValues() const;
  // Writes the sums into the roll-up table's current row, empty for a zero, posting when
  // anything changed.
  void WriteSums(const Sums& Values, bool Negate);
  // Which rows of the grids take amounts: an input row of an input department; the
  // notes always.
  void ApplyReadOnly();
  // Enter in a grid: the row's derived amounts, posted, and the next row.
  void EnterThisYear();
  void EnterNextYear();

  kolvex::comp::TKOLVEXTable* FRollTable;  // every row of Mkamoku, for the roll-up
  rtl::TDateTime FKeptFrom = 0, FKeptTo = 0;
  bool FPeriodKept = false;
};

}  // namespace app

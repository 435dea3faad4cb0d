// Tkurikoshi: the opening balances of a department. The user types each balance-sheet
// account's carried-forward balance (期首繰越) into the year folder's Mkamoku rows; the
// subtotal, total and heading rows are recalculated from them, a summary department
// takes its members' totals, and sub-account balances come from Tkurikoshi2.
#pragma once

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
namespace ui {
class TButton;
class TComboBox;
class TDBNavigator;
class TLabel;
class TPanel;
class TRadioGroup;
}  // namespace ui

namespace app {

class TLibEdit;
class TLibXGrid;

class Tkurikoshi : public ui::TForm {
 public:
  explicit Tkurikoshi(db::TComponent* Owner);
  ~Tkurikoshi() override;

  // The department, the zero filter and the commands along the top.
  ui::TComboBox* ComboBox1;
  ui::TRadioGroup* RadioGroup1;  // "0円表示"
  ui::TButton* Button1;          // "再計算"
  ui::TButton* Button2;          // "印　　刷"
  ui::TButton* Button3;          // "補助科目繰越金設定"
  ui::TButton* Button5;          // "エクセル出力"
  ui::TDBNavigator* DBNavigator1;
  ui::TPanel* Panel8;            // "操作説明"
  ui::TLabel* Labelbumon;        // the notice of a summary department
  // The accounts.
  TLibXGrid* FixDBGrid1;
  // The debit and credit totals of the input rows.
  ui::TLabel* Label1;
  TLibEdit* EditEx1;
  ui::TLabel* Label2;
  TLibEdit* EditEx2;

  kolvex::comp::TKOLVEXTable* AMkamokuTB;
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXTable* AMhojokamokuTB;
  db::TDataSource* DataSource2;

  void FormShow();
  void FormClose();
  void ComboBox1Change();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button5Click();
  void RadioGroup1Click();
  void Panel8Click();
  void FixDBGrid1KeyPress(char32_t& Key);
  void FixDBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                ui::TGridDrawState State);
  void DataSource1DataChange();
  void AMkamokuTBBeforeInsert();

  // Recomputes every subtotal, total and heading row of the current department from its
  // input rows (a summary department first takes its members' totals), then the totals.
  void RecalcCarryForward();
  // The debit and credit totals of the input rows into EditEx1 and EditEx2; empty
  // amounts become 0 and heading rows are emptied.
  void ShowOpeningTotals();

  std::string ClassName() const override { return "Tkurikoshi"; }

 private:
  // Makes the department of BumonCode current and recalculates it; false when the
  // department was refused.
  bool RecalcDepartment();
  void SetFilters();
  // The edition branches and the steps of the recalculation.
  void SumDesignatedSubAccounts();
  void CopySummaryTotals();
  void CopySummarySubAccounts();
  void SignedSums();
  void SideSums();
  void LevelOne();
  void LevelsTwoAndThree();
  void Totals();
  void CopyFlgG11();
  // The current account row.
  int Flag(const char* Name) const;  // -1 when empty
  rtl::Currency Amount() const;
  // Writes the amount into the current row (empty when EmptyWhenZero and zero), posting
  // it only when it changes.
  void SetAmount(rtl::Currency Value, bool EmptyWhenZero);
  void SetEmpty();
  // The F1 of a department in DM->BumonTB (-1 when the department is missing or F1 empty).
  static int DepartmentF1(int Code);
};

}  // namespace app

// Tsyohizei: the consumption tax by the general method. Asks for a period, stores it in
// the work header, rebuilds the work journal of the current department and gathers the
// period's journal sides by tax class into three work tables: WTBL9a per account, WTBL9b
// per classed side and WTBL9 per taxable side with the tax it contains. The result form
// reads those tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TBitBtn;
class TPanel;
class TRadioGroup;
class TSpinEdit;
}  // namespace ui

namespace app {

// The consumption tax contained in a tax-inclusive amount: Trunc(a − a/f + r) for a
// above 0, Trunc(a − a/f − r) otherwise, in whole yen toward zero. f is FactorPercent/100
// (110 or 108) and r is RoundTenths/10 (0, 5 or 9). Exact: no floating point between.
rtl::Currency ContainedTax(rtl::Currency Amount, int FactorPercent, int RoundTenths);

// The date the standard rate rose to 10% and the reduced 8% rate began.
rtl::TDateTime TaxRateChangeDate();

// The text of the tax dialogs' Query1 (database WWW): the work journal's lines of the
// period PM1..PM2 with FlgT above 0, each side with its account's FlgC, FlgF, FlgG, name.
extern const char* const TaxLinesSQL;

// The work journal of the current department (an input one), or of every input
// department marked for the totals, gathered through BumonQry with the user interface
// kept alive between departments; the work account tables are refilled first. A
// summary's own BumonID and BumonCode come back afterwards.
void PrepareTaxWork(kolvex::comp::TKOLVEXQuery& BumonQry);

// The period boxes both tax dialogs open with, at their top left: 自 and 至, each a row of
// year, month and day spin edits with their labels. Enter moves from box to box up to the
// last day. Boxes are the dialog's SpinEdit1 to SpinEdit6, in that order.
void MakeTaxPeriodBoxes(ui::TForm& Form, const std::array<ui::TSpinEdit**, 6>& Boxes);
// The date of a row of boxes; raises the conversion error when they form none.
rtl::TDateTime TaxPeriodBoxDate(const ui::TSpinEdit& Year, const ui::TSpinEdit& Month, const ui::TSpinEdit& Day);
// Date into a row of boxes.
void ShowTaxPeriodBoxDate(ui::TSpinEdit& Year, ui::TSpinEdit& Month, ui::TSpinEdit& Day, rtl::TDateTime Date);

class Tsyohizei : public ui::TForm {
 public:
  explicit Tsyohizei(db::TComponent* Owner);
  ~Tsyohizei() override;

  // 自 year, month, day; 至 year, month, day.
  ui::TSpinEdit* SpinEdit1;
  ui::TSpinEdit* SpinEdit2;
  ui::TSpinEdit* SpinEdit3;
  ui::TSpinEdit* SpinEdit4;
  ui::TSpinEdit* SpinEdit5;
  ui::TSpinEdit* SpinEdit6;
  ui::TBitBtn* BitBtn1;  // 実　行
  ui::TBitBtn* BitBtn2;  // close
  ui::TPanel* Panel8;    // 操作説明
  // The rounding of the tax, never shown: 四捨五入, 切り捨て (chosen), 切り上げ.
  ui::TRadioGroup* RadioGroup1;

  kolvex::comp::TKOLVEXQuery* Query1;    // the period's journal lines (WWW)
  kolvex::comp::TKOLVEXQuery* BumonQry;  // the departments a summary gathers (AAA)
  kolvex::comp::TKOLVEXTable* kamokuTB;  // the work account table
  kolvex::comp::TKOLVEXTable* WTBL9a;
  kolvex::comp::TKOLVEXTable* WTBL9b;
  kolvex::comp::TKOLVEXTable* WTBL9;

  // The period of the last activation or run.
  rtl::TDateTime TaxPeriodStart = 0;
  rtl::TDateTime TaxPeriodEnd = 0;

  void FormActivate();
  void SpinEdit3Change();
  void SpinEdit6Change();
  void BitBtn1Click();
  void Panel8Click();

  // The steps of a run, in this order.
  void PrepareTaxWork();
  void BuildTaxAccountTable();
  void BuildTaxLineTable();
  void BuildTaxDetailTable();

  // Whether a run is under way (the dialog's controls are disabled meanwhile).
  bool Running() const { return FRunning; }

  std::string ClassName() const override { return "Tsyohizei"; }

 private:
  // Opens Query1 on the period.
  void OpenLines();
  void SetControlsEnabled(bool Enabled);
  bool FRunning = false;
  bool FActivated = false;
};

}  // namespace app

// The period dialog of the monthly tables ("集計期間"): the period, which always opens at
// the fiscal-year start, the voucher options and the internal-transaction elimination of
// the editions that have it. Its run fills the work account tables of the current
// department and lays them out month by month; a period the monthly tables cannot hold
// (a start before the fiscal-year start, an end a year or more after it) is refused
// before anything is written.
#pragma once

#include <string>

#include "app/aggregate/U_kikanBase.h"

namespace app {

class TkikanD : public TkikanBase {
 public:
  explicit TkikanD(db::TComponent* Owner);
  ~TkikanD() override;

  // The fiscal-year start (KishuLabel).
  ui::TLabel* Label1;
  // 内部取引消去 (the editions that eliminate).
  ui::TRadioGroup* RadioGroup3;
  // 実    行.
  ui::TButton* Button2;

  void FormActivate();
  void Button2Click();
  // Both dates of the spin edits, on a change of either day; a date that cannot be
  // raises the conversion error, which the application's handler shows.
  void check_Date();

  ui::TButton* RunButton() const override { return Button2; }

  std::string ClassName() const override { return "TkikanD"; }

 private:
  // A period the monthly tables cannot hold is refused with the monthly build's message
  // before anything is written.
  bool RefusePeriod(rtl::TDateTime Sdate, rtl::TDateTime Edate);
  void Chain(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate);
  bool FFilling = false;
};

// The one instance, made at program start.
extern TkikanD* kikanD;

}  // namespace app

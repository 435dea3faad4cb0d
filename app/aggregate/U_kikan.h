// The period dialog of the financial statements ("集計期間"): the period, the voucher
// options and the internal-transaction option of the editions that eliminate. Its run
// fills the work account tables of the current department and then the statement tables
// of the edition.
#pragma once

#include <string>

#include "app/aggregate/U_kikanBase.h"

namespace app {

class Tkikan : public TkikanBase {
 public:
  explicit Tkikan(db::TComponent* Owner);
  ~Tkikan() override;

  // The fiscal-year start (KishuLabel).
  ui::TLabel* Label1;
  // 内部取引仕訳 (the editions that eliminate).
  ui::TRadioGroup* RadioGroup3;
  // 実    行.
  ui::TButton* Button1;

  void FormActivate();
  void Button1Click();
  // Leaving the start day: a day the month does not have is refused at once.
  void SpinEdit3Exit();

  ui::TButton* RunButton() const override { return Button1; }

  // The period of the last run: fiscal-year start, period start, period end.
  rtl::TDateTime KikanKdate() const { return FKdate; }
  rtl::TDateTime KikanSdate() const { return FSdate; }
  rtl::TDateTime KikanEdate() const { return FEdate; }

  std::string ClassName() const override { return "Tkikan"; }

 protected:
  void StoreSettings() override;

 private:
  void Chain(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate);
  // 内部取引仕訳 is on "除く".
  bool naitori = false;
};

// The one instance, made at program start.
extern Tkikan* kikan;

}  // namespace app

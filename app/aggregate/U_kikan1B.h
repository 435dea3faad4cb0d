// The period dialog of the general ledger and the trial balance ("集計期間"): the period,
// the voucher options, the internal-transaction option of the editions that eliminate,
// and a comparison-year panel (hidden in this edition) that posts a past year's journal
// of the same period beside this year's. Its run fills the work account tables of the
// current department; the ledger calls Button1Click again after a voucher correction.
#pragma once

#include <string>

#include "app/aggregate/U_kikanBase.h"

namespace ui {
class TPanel;
class TEdit;
}  // namespace ui

namespace app {

class Tkikan1B : public TkikanBase {
 public:
  explicit Tkikan1B(db::TComponent* Owner);
  ~Tkikan1B() override;

  // The fiscal-year start (KishuLabel).
  ui::TLabel* Label10;
  // 内部取引仕訳 (the editions that eliminate), 自動按分仕訳 (hidden everywhere).
  ui::TRadioGroup* RadioGroup3;
  ui::TRadioGroup* RadioGroup4;
  // The comparison year: the hint, 過年度との差異, the past folder and its browser.
  ui::TPanel* Panel1;
  ui::TLabel* Label1;
  ui::TRadioGroup* RadioGroup5;
  ui::TEdit* Edit1;
  ui::TButton* Button2;
  // 実    行.
  ui::TButton* Button1;

  void FormActivate();
  void Button1Click();
  void RadioGroup4Click();
  void RadioGroup5Click();
  void Button2Click();

  ui::TButton* RunButton() const override { return Button1; }

  // Read by the ledger forms: 内部取引仕訳 is on "除く"; 自動按分仕訳 is not on item 0.
  bool naitoriF = false;
  bool ZAhyoji = false;

  std::string ClassName() const override { return "Tkikan1B"; }

 protected:
  void StoreSettings() override;

 private:
  // The comparison-year checks; false (with a message) when the run must stop.
  bool CheckPastFolder();
  void Chain(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate);
};

// The one instance, made at program start.
extern Tkikan1B* kikan1B;

// The settings row the statements' and the ledger's period dialogs share in Regist.
inline constexpr int kKikanRegistID = 3759;

}  // namespace app

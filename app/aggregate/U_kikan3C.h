// The period dialog of the department breakdown ("部門集計"): the period, the voucher
// options, the amount to show (the balance with the opening, or the period's movement
// only), the internal-transaction elimination of the editions that have it and the
// FlgH 999 rows of Lunetx2. Its run re-creates and fills the breakdown tables of the
// current summary department.
#pragma once

#include <string>

#include "app/aggregate/U_kikanBase.h"

namespace app {

class Tkikan3C : public TkikanBase {
 public:
  explicit Tkikan3C(db::TComponent* Owner);
  ~Tkikan3C() override;

  // The fiscal-year start (KishuLabel).
  ui::TLabel* Label1;
  // 集計金額の選択; 内部取引消去を (the editions that eliminate); FlgH=999の科目の出力
  // (Lunetx2).
  ui::TRadioGroup* RadioGroup3;
  ui::TRadioGroup* RadioGroup4;
  ui::TRadioGroup* RadioGroup5;
  // The department posting's progress.
  ui::TProgressBar* ProgressBar2;
  // 実    行.
  ui::TButton* Button1;

  void FormActivate();
  void Button1Click();
  // Both dates of the spin edits; a date that cannot be raises the conversion error.
  void check_Date();

  ui::TButton* RunButton() const override { return Button1; }

  std::string ClassName() const override { return "Tkikan3C"; }

 protected:
  rtl::TDateTime RunKdate() override;
  void RunStarted() override;
  void StoreSettings() override;

 private:
  void Chain(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate);
  // The choices the run took: 集計金額の選択 and 内部取引消去を.
  int FAmount = 0;
  int FElimination = 0;
};

// The one instance, made at program start.
extern Tkikan3C* kikan3C;

// The breakdown dialog's settings row in Regist.
inline constexpr int kKikan3CRegistID = 7352;

}  // namespace app

// The fund calculation module: a hidden form, created once at start, that posts the
// fund income-and-expenditure statement of a period into the work kamoku2 of the current
// department (CalcA) and tidies it for printing (CalcC). Neither runs in this edition nor
// in Pelnax1, whose fund figures come from the trial balance's own posting: both end at
// once there, touching no table.
#pragma once

#include <string>

#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TLabel;
}

namespace app {

class TCalc2 : public ui::TForm {
 public:
  explicit TCalc2(db::TComponent* Owner);
  ~TCalc2() override;

  ui::TLabel* Label1;
  // The work journal, the work chart and the work fund statement (WWW).
  kolvex::comp::TKOLVEXTable* denpyouTB;
  kolvex::comp::TKOLVEXTable* kamokuTB;
  kolvex::comp::TKOLVEXTable* kamoku2TB;

  // The period's fund statement: the period columns (前残高 to 比) reset, the lines of the
  // current department from Kdate to Edate that the options admit posted through their
  // non-cash side (借方 or 貸方 from Sdate on, 前残高 before), the level sums, the cash
  // openings into "#1020", then balances, differences and ratios. A line whose fund row
  // is missing is named in a message and left out.
  void CalcA(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate);
  // Empty amounts (当初予算 to 差異) become 0; headings (FlgA empty or 9) show none.
  void CalcC();

  std::string ClassName() const override { return "TCalc2"; }

 private:
  enum class RollUpMode { Group, WholeTable };
  // Subtotal rows of kamoku2 (over Filter) take the sums of their rows in 前残高, 借方
  // and 貸方 by FlgA level.
  void LevelRollUp(const std::string& Filter, RollUpMode Mode);
};

// The one instance, made at program start.
extern TCalc2* Calc2;

}  // namespace app

// The statement work tables: a hidden form, created once at start, that turns the
// finished work account tables (after TCalc1's roll-up) into ready-made statement lines,
// one work table per statement, which the financial-statement forms print row by row.
// CalcA fills the net-asset statement (Stock1) and the fund balances it starts from
// (Stock2), CalcB the net-asset change by cause (Flow), CalcC the balance sheet (BS);
// CalcC2 is the balance sheet of the Pelnax editions, CalcD an income-and-expenditure
// statement with budget (CF). Each re-creates its table(s) and leaves everything closed.
#pragma once

#include <string>

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
}  // namespace kolvex::comp

namespace app {

class TCalc3 : public ui::TForm {
 public:
  explicit TCalc3(db::TComponent* Owner);
  ~TCalc3() override;

  // The sources (WWW): the balance-sheet accounts ("FlgB=1", code order), the
  // income-and-expenditure accounts ("FlgB=2", debit side first) and the fund statement
  // rows ("FlgB=2", SNo order).
  kolvex::comp::TKOLVEXTable* kamokuTB;
  kolvex::comp::TKOLVEXTable* kamokuTB2;
  kolvex::comp::TKOLVEXTable* kamo2TB;
  // The statement tables (WWW), re-created by every run.
  kolvex::comp::TKOLVEXTable* Stock1TB;
  kolvex::comp::TKOLVEXTable* Stock2TB;
  kolvex::comp::TKOLVEXTable* FlowTB;
  kolvex::comp::TKOLVEXTable* BSTB;
  kolvex::comp::TKOLVEXTable* CFTB;

  // The net-asset increase and decrease statement and its fund balances.
  void CalcA();
  // The net-asset change by cause.
  void CalcB();
  // The balance sheet: fixed headings, then assets, liabilities and net assets at their
  // computed SNo. An engine error (two rows on one SNo) raises out.
  void CalcC();
  // The balance sheet of the Pelnax editions: every account one row at its code as a
  // number; a code that is no number raises the conversion error.
  void CalcC2();
  // The income-and-expenditure statement with budget from the work kamoku2.
  void CalcD();

  std::string ClassName() const override { return "TCalc3"; }
};

// The one instance, made at program start.
extern TCalc3* Calc3;

}  // namespace app

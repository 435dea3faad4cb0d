// The account check list: a hidden form, created once at start, that lists for every
// account of the chart the income-and-expenditure statement account its debit and its
// credit postings are linked to, in the work table WTBL. The account form's check-list
// button runs it (through app::KamokuCheck, which this unit sets) and prints WTBL.
#pragma once

#include <string>

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
}  // namespace kolvex::comp

namespace app {

class TCalcM : public ui::TForm {
 public:
  explicit TCalcM(db::TComponent* Owner);
  ~TCalcM() override;

  // The chart (code order) and the statement accounts (searched on FlgC;code), by default
  // the year tables; a caller points them at the databases it edits.
  kolvex::comp::TKOLVEXTable* kamoku;
  kolvex::comp::TKOLVEXTable* kamoku2;
  // The third account list of the data folder (kamokuCHK3 only).
  kolvex::comp::TKOLVEXTable* kamoku3;
  // The list (WWW), re-created by every run.
  kolvex::comp::TKOLVEXTable* WTBL;

  // WTBL with 27 columns: the account (its name shortened as the statements print it)
  // and its flags A, B, C, E, D, G, H; the debit-side partner (codeL, kamokuL, LFlg*) and
  // the credit-side partner (codeR, kamokuR, RFlg*) of a posting account, found by code
  // and FlgC, or, for an account of FlgH above 20, the last kamoku2 row of that FlgH on
  // each side. Leaves every table closed.
  void kamokuCHK();
  // The ten-column list against kamoku3: names as they stand, partners without flags,
  // and every kamoku3 row of the account's FlgH (above 20) taken as the credit side.
  void kamokuCHK3();

  std::string ClassName() const override { return "TCalcM"; }
};

// The one instance, made at program start.
extern TCalcM* CalcM;

}  // namespace app

// The calculation module of the aggregation chain: a hidden form, created once at start,
// whose components are the work tables the chain fills. makeDenpyou builds the work
// journal of the current department (of every member of a summary department's
// consolidation), CreateTable prepares the work account tables and the description-total
// table WTBL7 for a fresh posting, Calc1 posts the work journal into them, Calc2 rolls
// the posting accounts up into their subtotals and totals and computes the balances, and
// CalcC tidies the result for printing. The chain runs them in this order.
#pragma once

#include <array>
#include <string>

#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
class TKOLVEXQuery;
}  // namespace kolvex::comp

namespace app {

class TDM;
class TJournalSides;

// The accounts CreateTable records for the sub-account distribution of the posting, in
// the editions that have it (Dusorx4, Pelnax1, Ezpenz1); empty entries in this edition.
// Kamoku921Codes[g - 921]: the code of the account whose FlgG is g (921 to 926).
// Kamoku901Codes[g - 901]: the code of the balance-sheet credit account (FlgB 1, FlgC 1)
// whose FlgG is g (901 to 919). When several accounts share a number, the last in code
// order wins.
extern std::array<std::string, 6> Kamoku921Codes;
extern std::array<std::string, 19> Kamoku901Codes;

// The message of a year whose totals pass what the books hold; Account: code and name of
// the account that carries the most.
std::string TotalsPastTheBooksText(const std::string& Account);

class TCalc1 : public ui::TForm {
 public:
  explicit TCalc1(db::TComponent* Owner);
  ~TCalc1() override;

  // The work journal, the work account tables and the description totals (WWW).
  kolvex::comp::TKOLVEXTable* WdenpyouTB;  // denpyou1
  kolvex::comp::TKOLVEXTable* WkamokuTB;   // kamoku, index "code"
  kolvex::comp::TKOLVEXTable* wkCBHTB;     // kamoku again, index "FlgCBH" (mirror targets)
  kolvex::comp::TKOLVEXTable* Wkamoku2TB;  // kamoku2
  kolvex::comp::TKOLVEXTable* WhojoTB;     // hojokamoku, index "kamoku_CD;hojo_CD"
  kolvex::comp::TKOLVEXTable* WTB7;        // WTBL7
  // The members of a consolidation (AAA), SQL set at run time.
  kolvex::comp::TKOLVEXQuery* BumonQry;

  // Fills the work journal: the current department's lines, or for a summary department
  // the lines of every input department marked in the consolidation (F11 = 1), in code
  // order. A summary department leaves BumonID and BumonCode at its last member; the
  // caller restores them.
  void makeDenpyou();
  // Refuses, before any book adds them, a work journal whose totals some book could not
  // hold, naming the first such account in code order. Sides: the lines of the work
  // journal, as its fill wrote them.
  void CheckTotalsFit(const TJournalSides& Sides);
  // Copies the department's account rows into the work tables (summed over the
  // consolidation for a summary department), re-creates WTBL7 empty, sets 前残高 to the
  // opening balance and empties the period columns. In this edition the work journal
  // (filtered to the department), the work kamoku and hojokamoku stay open for the
  // posting. flg (leave out internal-transaction accounts) acts only in the editions
  // that have the eliminations.
  void CreateTable(bool flg);
  // Posts the work journal's lines dated Kdate (the fiscal-year start) to Edate into the
  // work account tables: lines before Sdate into 前残高, the others into 借方 and 貸方
  // (SeiriOption and MikessaiOption choose the adjustment and unsettled lines), with the
  // description totals of WTBL7, the mirrored rows and the sub-account balances. naitoriF
  // leaves out the internal transactions (FlgW other than 0 or empty). Must follow
  // CreateTable: a second run without it counts every line twice. Leaves the tables
  // closed.
  void Calc1(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate, bool naitoriF);
  // Fills the subtotal and total rows from the posting accounts, the fixed link rows, and
  // on every row the balance, the balance at the period end, the differences and the
  // ratios. naitoriF selects the deletions of the editions that eliminate internal
  // accounts. Leaves both account tables closed with their filters off.
  void Calc2(bool naitoriF);
  // For printing: empty amounts become 0, heading rows (FlgA 9 or empty) lose every
  // amount. Leaves the tables closed.
  void CalcC();

  // The comparison with a past year kept in database "BBB". makeDenpyouB fills the work
  // journal denpyou1B from the past year's journal, as makeDenpyou does for this year.
  void makeDenpyouB();
  // Replaces 前年実績 of the work kamoku (except the FlgG 112 rows, which keep their
  // stored figure and add to it) by the sums of denpyou1B from the past fiscal-year start
  // up to the same month and day as Edate, then fills the FlgB 3 subtotals and the
  // FlgG 31 and 41 rows from them. Sdate does not narrow the window. naitoriF leaves out
  // the internal transactions. WdenpyouTB reads denpyou1B during the run and denpyou1
  // again afterwards, also after a failure.
  void Calc1B(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate, bool naitoriF);

  // ---- the new-year steps (U_Calc1_NewYear.cpp), run by the new fiscal-year update
  // For the current department after Calc2: balance-sheet accounts and their
  // sub-accounts open with their closing balance (期首繰越 := 残高合計, period columns
  // emptied); income and expenditure accounts move the budget to 前年度予算, the
  // next-year budget to 当初予算 and 予算, the closing balance to 前年実績 and the next-
  // year note to 注記, with the period and revision columns emptied; kamoku2 the same
  // without 前年実績. Leaves the work tables closed.
  void CalcB1();
  // In the data folder ("AAA", the new year's folder by now): deletes the journal lines
  // dated on or before Edate and renumbers the rest in date order, one sequence, or one
  // per department (990001.. for department 0, d × 10000 + 1.. for department d) when
  // SNoPerBumon is 1; lines of no department in 0..BumonCount keep their numbers. The
  // renumbered journal replaces denpyou1 only when it holds every remaining line; else
  // the error raises and denpyou1 keeps its lines and numbers.
  void CalcB2(rtl::TDateTime Edate);

  std::string ClassName() const override { return "TCalc1"; }

 private:
  // Runs Make (the DM's work-journal fill) once per member of the current summary
  // department, with BumonID and BumonCode set to that member.
  void MakeForEachMember(void (TDM::*Make)());
  // The summary department's own account rows with the opening balances, budgets and
  // previous-year results of its members added up.
  void WkamokuSumCopy();
  void CreateWTBL7();
  // The row resets of this edition, with the extra opening sums and the recorded codes of
  // the editions that distribute sub-accounts (Dusorx4, Pelnax1, Ezpenz1).
  void ResetAccounts(bool OpeningSums);
  void ResetSubAccounts();
  // The editions outside this edition's group: the "#1020" opening, the elimination of
  // internal-transaction accounts, the group numbers of Lunetx2 and Brimex2.
  void OpenFundBalance();
  void DropInternalOpenings();
  void NumberGroups(const std::string& Select, const std::string& Update, bool Alternate,
                    bool NumericKey);

  // The level roll-up of the work kamoku, Calc2's central step: six passes that fill the
  // subtotal, total and difference rows from the posting accounts.
  void KamokuLevelSum();
};

// The one instance, made at program start.
extern TCalc1* Calc1;

}  // namespace app

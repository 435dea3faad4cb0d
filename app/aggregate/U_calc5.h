// The department calculation module: a hidden form, created once at start, whose
// components serve the roll-ups of a summary department outside the period runs.
// WKDataCopy and Goukei total the per-department account rows of the current
// consolidation into the department-0 rows (and, with the eliminations, the
// department-1000 rows) of work-folder copies, which the carry-forward, budget and
// previous-year editors copy back; WDenpyou1Calc builds the work journal of every member
// of a consolidation the user chooses, for the voucher prints and the journal book.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
class TKOLVEXQuery;
}  // namespace kolvex::comp
namespace ui {
class TLabel;
class TProgressBar;
}

namespace app {

class TCalc5 : public ui::TForm {
 public:
  explicit TCalc5(db::TComponent* Owner);
  ~TCalc5() override;

  // What the module is doing.
  ui::TLabel* Label1;
  // The work-folder copies of the per-department account rows.
  kolvex::comp::TKOLVEXTable* WMkamokuTB;
  kolvex::comp::TKOLVEXTable* WMkamoku2TB;
  kolvex::comp::TKOLVEXTable* WMhojokamokuTB;
  // The department breakdown (WWW utiwake).
  kolvex::comp::TKOLVEXTable* utiwakeTB;
  // Queries on the work folder.
  kolvex::comp::TKOLVEXQuery* WQuery1;
  kolvex::comp::TKOLVEXQuery* WQuery2;
  // The data folder's departments, and a query on the data folder.
  kolvex::comp::TKOLVEXTable* BumonTB;
  kolvex::comp::TKOLVEXQuery* BumonQry;

  void FormShow();
  void FormClose();

  // Replaces the work folder's Mkamoku, Mkamoku2, Bumon and Mhojokamoku with copies of
  // the data folder's tables.
  void WKDataCopy();
  // In the work copies: drops the rows of departments outside the consolidation, then
  // writes the members' sums into the department-0 rows and the members' plus
  // department 999's sums into the department-1000 rows, with the ratios recomputed and
  // the headings' amounts emptied. A target row the members have no sums for keeps its
  // columns.
  void Goukei();
  // Lets the user choose a consolidation and fills the work journal with the lines of
  // its members; leaves department 0 current (BumonKind 0).
  void WDenpyou1Calc();

  // The internal-transaction elimination of the current summary department: for every
  // line of the work journal marked as internal (by NaitoriMode), an elimination line of
  // department 999 with the line's amounts negated, one per voucher line; a fund
  // account's side stays empty unless it is an inter-division balance-sheet account, and
  // when only one side is inter-division the other side's stays empty unless its account
  // is non-fund. Mode 1 first marks the lines by the consolidation group one level below.
  // WTBL8 of the work folder holds the selected lines afterwards.
  void naitoriDenpyou();

  // An account name as the statements print it: with a full-width slash "／" in it, the
  // part from the first character after the leading blanks (half- or full-width) through
  // the first slash is dropped, the indentation kept ("　　寄付金収入／一般" becomes
  // "　　一般"); a name without one is returned as it is.
  static std::string surashdori(const std::string& kamoku);

  // ---- the department breakdown (WWW utiwake for the chart, utiwake2 for the fund
  // statement): one row per account and kubun (1 actual, 2 budget, 3 next year's budget),
  // one amount column per selected department after the first, then "部門0", naitori, kei.
  //
  // Re-creates both tables for the departments of the current consolidation (F11 = 1)
  // and sets the layout globals; with RG3 0 the actual rows start from the opening
  // balances, budgets and the opening fund balance are always written, and with naitoriF
  // (modes 0 and 1) the inter-division accounts are eliminated. A selection the layout
  // cannot hold (none, more than 98 departments, a code above 99) is refused with a
  // message before anything is dropped, and the run stops (rtl::EAbort).
  void utiwakeCreateTable(int RG3, bool naitoriF);
  // The same tables with columns only for the selected departments one level below the
  // current one.
  void utiwakeCreateTable_2(int RG3, bool naitoriF);
  // Re-creates utitblA1-3 by SQL (columns only, no rows).
  void utiwakeCreateTable2(bool flg);
  // Posts the work journal into both tables, line by line in its department's column
  // (department 999 in naitori). The statement table takes the lines of the period, or
  // from Kdate when the tables hold the opening balances; the fund table those from
  // Kdate. A bad sub-account code of a designated posting shows its message and stops
  // the run (rtl::EAbort). ProgressBar, when given, follows the lines.
  void utiwakeCalc1(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate, bool naitoriF,
                    ui::TProgressBar* ProgressBar = nullptr);
  // The block position of a department's column, −1 when it has none.
  static int Bpoint(int B_ID);
  static int Bpoint2(int B_ID);

  // ---- the breakdown's totals and the monthly tables --------------------------------------
  //
  // The group sums of the breakdown in their order (the deletions of the FlgH 999 and 990
  // rows first when ShowFlgH999 is off); then the group-total and total columns ("部門0",
  // chk, kei) from the department columns; then the empty amounts made 0 and the
  // headings' amounts emptied (utiwake2 left as it is in Morvix1 and Pelnax1).
  void utiwakeCalc2();
  void utiwakeCalc3();
  void utiwakeZero();
  // "部門0" as the plain sum of every department column, and the departments of a
  // consolidation marked anew in BUMON (F11) from the current department.
  void utiwakeCalc3_2();
  void Bumonkei();
  // The group-sum walks. Every walk starts its accumulators anew at each kubun, so that
  // the actual, budget and next-year blocks stay independent. Filter: "FlgB=3" and the like.
  void utiwakeSectionTotals(const std::string& Filter);
  void utiwake2SectionTotals(const std::string& Filter);
  void utiwakeRollUp();
  void utiwake2RollUp();
  void utiwakeH100Totals();
  void utiwakeGroupTotals();

  // Re-creates Mtukibetu and Mtukibetu2 for the period: "前残高" at field 17, one money
  // column per month from field 18 ("　4月" and so on, in period order), then "計"; the
  // rows of the work kamoku and kamoku2. A period that starts before Kdate or reaches into
  // the twelfth month after it is refused with kTukibetuPeriodMessage (rtl::Exception)
  // before anything is dropped.
  void tukibetuCreateTB2(rtl::TDateTime Sdate, rtl::TDateTime Edate, rtl::TDateTime Kdate);
  // Whether tukibetuCreateTB2 takes the period; the period dialogs check it first.
  static bool tukibetuPeriodOK(rtl::TDateTime Sdate, rtl::TDateTime Edate, rtl::TDateTime Kdate);
  static const char* const kTukibetuPeriodMessage;
  // The month-by-month build: the tables without month columns (then one per month
  // Stuki..Etuki), a month added and filled (tuki, its place Count from 1), a month filled
  // into the existing column at field Count + 16 (Mtukibetu2: + 17), and "計".
  void tukibetuCreateTB(int Stuki, int Etuki);
  void tukibetuCalc(int tuki, int Count);
  void tukibetuCalc2(int Count);
  void tukibetuCalc2kei();
  void tukibetuCalckei();

  std::string ClassName() const override { return "TCalc5"; }

 private:
  enum class Rows { Accounts, FundAccounts, SubAccounts };
  // One pass of Goukei over one table: the grouped sums of Select (plus Where and the
  // grouping) written into the rows of department Target.
  void TotalInto(kolvex::comp::TKOLVEXTable& Table, Rows Kind, const std::string& Select,
                 const std::string& Where, const std::string& GroupOrder, int Target,
                 const std::vector<const char*>& Key, const std::vector<const char*>& Summed);
  enum class Columns { Selected, OneLevelDown };
  void CreateBreakdown(int RG3, bool naitoriF, Columns Which);
  // True when the last breakdown tables were made with the opening balances (RG3 0).
  bool utiwakeHasOpenings = false;
};

// The one instance, made at program start.
extern TCalc5* Calc5;

}  // namespace app

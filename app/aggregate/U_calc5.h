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

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
class TKOLVEXQuery;
}  // namespace kolvex::comp
namespace ui {
class TLabel;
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

  std::string ClassName() const override { return "TCalc5"; }

 private:
  enum class Rows { Accounts, FundAccounts, SubAccounts };
  // One pass of Goukei over one table: the grouped sums of Select (plus Where and the
  // grouping) written into the rows of department Target.
  void TotalInto(kolvex::comp::TKOLVEXTable& Table, Rows Kind, const std::string& Select,
                 const std::string& Where, const std::string& GroupOrder, int Target,
                 const std::vector<const char*>& Key, const std::vector<const char*>& Summed);
};

// The one instance, made at program start.
extern TCalc5* Calc5;

}  // namespace app

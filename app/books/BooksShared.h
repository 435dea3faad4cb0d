// What several forms of the books share beyond their controls (BooksControls.h): sums of
// amounts, the edition test, a guard that ends a run however it is left, and the texts,
// colours and statements more than one form uses alike.
#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/ui/graphics.h"

namespace db {
class TDataSet;
class TField;
}  // namespace db

namespace report {
class TReport;
}  // namespace report

namespace app {

inline rtl::Currency Plus(rtl::Currency A, rtl::Currency B) { return {A.Value + B.Value}; }
inline rtl::Currency Minus(rtl::Currency A, rtl::Currency B) { return {A.Value - B.Value}; }
inline rtl::Currency Negated(rtl::Currency A) { return {-A.Value}; }
inline rtl::Currency operator+(rtl::Currency A, rtl::Currency B) { return Plus(A, B); }
inline rtl::Currency operator-(rtl::Currency A, rtl::Currency B) { return Minus(A, B); }
inline rtl::Currency operator-(rtl::Currency A) { return Negated(A); }

// Amount added to the field's amount (an empty field counts 0).
void AddToField(db::TField& Field, rtl::Currency Amount);

// Whether the program runs as the edition Code, or as one of Codes.
bool IsEdition(const char* Code);
bool IsEdition(std::initializer_list<const char*> Codes);
// What a print's title adds for the period dialog's closing-voucher choice: nothing, or
// the mark of the vouchers left out or taken alone.
const char* SeiriTitleSuffix();
// A statement's total row by its name: "…合計", "…差額" or "…総計" (trailing blanks,
// full-width ones included, aside).
bool IsTotalRowName(std::string Name);
// A statement's closing totals never stand alone on a page: for a data band's
// KeepWithNext over Rows, Follows is true for a row (total or not) whose next row is a
// total by the name in NameField, so that the run of closing totals goes on with the
// account above it. The answers are read in one walk as the rows open (Take, before
// their details open): a look ahead from each row while the print lays it out would move
// the rows there and back, and every move of a master runs its detail queries again.
// From the last row Follows marks the end of the data, as a step past it would (the
// layout reads it there); Rows stays on the row it stood on.
class TTotalsAhead {
 public:
  void Take(db::TDataSet& Rows, const char* NameField = "科目名");
  bool Follows(db::TDataSet& Rows) const;

 private:
  const db::TDataSet* FRows = nullptr;
  std::set<std::vector<uint8_t>> FBeforeTotal;  // bookmarks of the rows a total follows
  std::vector<uint8_t> FLast;                    // the last row's
};

// Runs End however the scope is left.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> End) : FEnd(std::move(End)) {}
  ~ScopeExit() { FEnd(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> FEnd;
};

// Figure columns that a print lays out for the figures it has to print: a figure never
// prints under the smallest figure size, so a table too wide for its paper at that size
// prints its columns in parts.
//
// The width in report units, at the smallest figure size in the font FontName, of the
// widest figure Format prints of the fields Fields over the rows of Data and of each
// field's sum over them (the print's column totals). Data is left on its first row.
double WidestFigureAtSmallest(db::TDataSet& Data, const std::vector<std::string>& Fields, const std::string& Format,
                              const std::string& FontName);
// A figure column is the memos that print it (its heading, its data, its total), all as
// wide as the column. Sets Report to print in one part, as its template stands, and is
// true where every memo of Columns then holds a figure Widest units wide between its gaps.
bool OnePartHolds(report::TReport& Report, const std::vector<std::vector<std::string>>& Columns, double Widest);
// Shows Count of Columns from First side by side from Left, each Width wide (report
// units), and hides the others; returns the right edge of the last one shown.
double ShowFigureColumns(report::TReport& Report, const std::vector<std::vector<std::string>>& Columns, size_t First,
                         size_t Count, double Left, double Width);

// The sheets that type amounts per account.
inline constexpr const char* kAccountMismatch = "WM科目とAM科目が一致していません。";
inline constexpr const char* kSummaryNotice = "計の部門なので、データ入力は出来ません。";
// The rows above the input rows and those with sub-accounts; the fixed columns.
inline constexpr ui::TColor kLevelRows = 0x00FDDEC1;
inline constexpr ui::TColor kFixedColumns = 0x00DBFDFB;
// The budget's revisions.
inline constexpr const char* kRevisions[] = {"補正額１", "補正額２", "補正額３", "補正額４"};

// The statements' zero-row option: an income account without balance and budget is left out.
inline constexpr const char* kIncomeZeroFilter = "[残高合計]<>0 or [予算]<>0";
// The printed statements' accounts.
inline constexpr const char* kPrintBalanceSheetSQL =
    "Select * From kamoku where (kamoku.FlgB=1) Order By FlgC , code ";
inline constexpr const char* kPrintIncomeSQL = "Select * From kamoku where (kamoku.FlgB=2) Order By code ";
inline constexpr const char* kOrderByCode = " Order By code ";

// Amounts with a leading "△" for negatives; whole yen in totals rows.
inline constexpr const char* kSignedAmountFormat = "#,0;△#,0;#,0";
inline constexpr const char* kYenTotalFormat = "###,###,###,###,##0";

}  // namespace app

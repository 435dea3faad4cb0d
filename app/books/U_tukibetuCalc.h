// The monthly tables' computation: posts the period's work-journal lines month by month
// into the account table Mtukibetu and the fund-statement table Mtukibetu2, rolls the rows
// up by level, chains the carried-forward balance on request, turns changes into
// cumulative amounts and marks the rows that carry an amount.
//
// Both tables are laid out by the monthly period dialog (field positions):
//   0 code (SNo), 1 科目名, 2-13 FlgA..FlgL, 14 FlgAN, 15 kubun, 16 dumy (Code),
//   17 前残高, 18 .. 18+N-1 the months of the period, 18+N 計.
// The fills work on a copy of a table in memory and write every row back at the end;
// what counts is the tables on disk. Flags are compared as text ("51" above "3", "10"
// below "3"), and a level sum of exactly 0 is written as an empty cell.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The field of the first month in the monthly tables, after the flags, kubun, code2 and
// the opening balance.
inline constexpr int kMonthlyFirstMonth = 18;

// Position of the first month column (always 18) and the number of months of the
// period; rewritten by every fill.
extern int MonthColumnFirst;
extern int MonthCount;
// The screen's carry-forward switch: on while "増減＋繰越額" is ticked and "月別増減" is
// chosen. The account fill chains the carried balance through the months only then.
extern bool MonthlyCarryChain;

// One row of a monthly table in memory. An empty cell is std::nullopt; amounts are in
// ten-thousandths of a yen, as money columns hold them.
using TMonthlyCell = std::optional<int64_t>;
struct TMonthlyRow {
  std::string Key;                   // code, or SNo as text
  std::vector<std::string> Flags;    // FlgA..FlgL as text, "" when empty
  std::string Code;                  // the fund table's Code
  std::optional<int32_t> Kubun;
  TMonthlyCell Opening;              // 前残高
  std::vector<TMonthlyCell> Cells;   // the months, then 計

  const std::string& Flg(char Letter) const { return Flags[static_cast<size_t>(Letter - 'A')]; }
  int FlgInt(char Letter) const;
};
struct TMonthlyTable {
  std::vector<TMonthlyRow> Rows;     // in primary-key order
  int Months = 0;                    // month columns; Cells[Months] is 計
};
using TMonthlyFilter = std::function<bool(const TMonthlyRow&)>;

// Mode 0 monthly changes, 1 cumulative amounts. Both fills refuse, with the monthly
// tables' period message and before touching either table, a period that does not lie
// within one year from the fiscal-year start or ends before it starts; they return false
// then. The account fill rebuilds both tables' rows and must run first; after a line
// whose sub-account code is not a valid mirror code it shows the sub-account message and
// stops, leaving the months posted so far (it still returns true).
bool FillMonthlyAccounts(int Mode);
bool FillMonthlyFundTable(int Mode);
// Empty amount cells become 0 and heading rows (FlgA empty or 9) lose their amounts, in
// Mtukibetu, and in Mtukibetu2 except for the editions whose fund table stays as filled.
void NormalizeMonthlyTables();

// The level roll-ups over the rows that pass Filter (all rows when empty).
void RollUpMonthlyPL(TMonthlyTable& T, const TMonthlyFilter& Filter, int Mode);
void RollUpMonthlyBS(TMonthlyTable& T, const TMonthlyFilter& Filter);
void RollUpMonthlyGroups(TMonthlyTable& T);
void RollUpMonthlyFund(TMonthlyTable& T);
void RollUpMonthlyFundGroups(TMonthlyTable& T, const TMonthlyFilter& Filter);

}  // namespace app

// The monthly tables' computation.
#include "app/books/U_tukibetuCalc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "app/aggregate/U_calc5.h"
#include "app/books/BooksShared.h"
#include "app/core/U_DM.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"

namespace app {

// Fills the monthly account and fund tables from the work journal for the period in the work
// header. Each fill reads its table into memory, posts the journal lines by month, sums the FlgA 0
// rows into the higher levels, makes the totals or running sums, marks the rows to show and writes
// everything back in the same row order. FillMonthlyAccounts must come before
// FillMonthlyFundTable, which reads the finished account table, and NormalizeMonthlyTables follows
// both. Amounts are held as scaled currency integers, and an empty cell counts as 0 in sums.
int MonthColumnFirst = 18;
// Stays 0 until a period has been accepted; a refused period leaves the previous value.
int MonthCount = 0;
// The account fill chains whenever this is true and does not look at its Mode, so the caller has
// to keep it false for cumulative amounts.
bool MonthlyCarryChain = false;

// Empty or non-numeric text gives 0, so the result cannot tell a missing flag from a 0 flag; FlgIs
// makes that distinction where it matters.
int TMonthlyRow::FlgInt(char Letter) const {
  const std::string& f = Flg(Letter);
  if (f.empty()) return 0;
  try {
    return std::stoi(f);
  } catch (...) {
    return 0;
  }
}

namespace {

using kolvex::comp::TKOLVEXTable;

const char* const kBadSubAccount =
    "補助科目コードに不正がありましたので、この処理を終了して伝票入力画面に入って\"伝票点検\"で"
    "確認してください。";

// Field positions in the monthly tables: the key is field 0, the flags are fields 2 to 13, and the
// months start at kMonthlyFirstMonth with one total field behind them. A change of the table
// layout has to be repeated here.
constexpr int kKubun = 15;
constexpr int kCode2 = 16;
constexpr int kOpeningColumn = 17;
constexpr int kFlagCount = 12;  // FlgA..FlgL

// In these editions HeadingPass walks from top to bottom, so a heading collects the accounts above
// it; in the others it collects those below it.
bool WalksDownward() { return IsEdition({"Dusorx4", "Pelnax1"}); }
// The editions whose fund table is left as filled.
bool KeepsFundTable() { return IsEdition({"Morvix1", "Morviw1", "Pelnax1", "Quilax1", "Sovrax1", "Ezpenz1"}); }

// Returns the table closed; WithOpen opens it and closes it again.
std::unique_ptr<TKOLVEXTable> WorkTable(const char* Name) {
  auto t = std::make_unique<TKOLVEXTable>();
  t->SetSessionName("BBB");
  t->SetDatabaseName("WWW");
  t->SetTableName(Name);
  return t;
}

// Closes the table whatever happens, giving up a pending edit.
template <class Step>
void WithOpen(TKOLVEXTable& T, Step step) {
  // Opened outside the try block: if opening fails, there is nothing to cancel or close.
  T.Open();
  try {
    step();
  } catch (...) {
    // A row caught between Edit and Post is given up first, so its half-written values are not
    // kept when the table closes.
    if (T.Active() && db::IsEditMode(T.State())) T.Cancel();
    T.Close();
    throw;
  }
  T.Close();
}

std::string TextOf(const db::TField& F) { return F.IsNull() ? std::string() : F.AsString(); }
// Null stays an empty cell and is not turned into 0, so that writing the row back unchanged keeps
// it null.
TMonthlyCell CellOf(const db::TField& F) {
  if (F.IsNull()) return std::nullopt;
  return F.AsCurrency().Value;
}
void PutCell(db::TField& F, const TMonthlyCell& C) {
  if (C) F.SetAsCurrency(rtl::Currency{*C});
  else F.Clear();
}

int64_t V(const TMonthlyCell& C) { return C.value_or(0); }
// A level sum: exactly 0 leaves the cell empty.
void Write(TMonthlyCell& C, int64_t Sum) {
  if (Sum == 0) C.reset();
  else C = Sum;
}

// Each row gets one cell per month plus a last one for the total, so Cells has Months + 1 entries
// and index Months is valid in the loops that run up to it.
TMonthlyTable ReadTable(const char* Name) {
  TMonthlyTable table;
  auto t = WorkTable(Name);
  WithOpen(*t, [&] {
    // The last field is the total and is not counted: 13 fields from kMonthlyFirstMonth on give 12
    // months. A table with too few fields gives 0 instead of a negative count.
    table.Months = std::max(0, t->FieldCount() - kMonthlyFirstMonth - 1);
    for (t->First(); !t->Eof(); t->Next()) {
      TMonthlyRow row;
      row.Key = TextOf(*t->Fields()[0]);
      for (int i = 0; i < kFlagCount; ++i) row.Flags.push_back(TextOf(*t->Fields()[2 + i]));
      row.Code = TextOf(*t->Fields()[kCode2]);
      const db::TField& kubun = *t->Fields()[kKubun];
      // A null kubun stays unset, and WriteTable then clears the field again.
      if (!kubun.IsNull()) row.Kubun = kubun.AsInteger();
      row.Opening = CellOf(*t->Fields()[kOpeningColumn]);
      for (int i = kMonthlyFirstMonth; i < t->FieldCount(); ++i) row.Cells.push_back(CellOf(*t->Fields()[i]));
      table.Rows.push_back(std::move(row));
    }
  });
  return table;
}

// Writes kubun, 前残高 and the amount cells of every row back, in the order they were read.
void WriteTable(const char* Name, const TMonthlyTable& Table) {
  auto t = WorkTable(Name);
  WithOpen(*t, [&] {
    size_t n = 0;
    for (t->First(); !t->Eof() && n < Table.Rows.size(); t->Next(), ++n) {
      const TMonthlyRow& row = Table.Rows[n];
      // Rows are matched by position, so the key is compared before each edit. A mismatch stops
      // the write before amounts land on the wrong account; rows posted earlier stay written.
      if (TextOf(*t->Fields()[0]) != row.Key) throw rtl::Exception(std::string(Name) + ": rows changed under the fill");
      t->Edit();
      if (row.Kubun) t->Fields()[kKubun]->SetAsInteger(*row.Kubun);
      else t->Fields()[kKubun]->Clear();
      PutCell(*t->Fields()[kOpeningColumn], row.Opening);
      for (size_t i = 0; i < row.Cells.size() && kMonthlyFirstMonth + static_cast<int>(i) < t->FieldCount(); ++i)
        PutCell(*t->Fields()[kMonthlyFirstMonth + static_cast<int>(i)], row.Cells[i]);
      t->Post();
    }
  });
}

// ---- the period -----------------------------------------------------------------------------

struct TPeriod {
  rtl::TDateTime Start = 0, End = 0;
  int StartYear = 0, StartMonth = 0;
  int Months = 0;
  // The month column (0 first) of a date inside the period.
  int Column(rtl::TDateTime Date) const {
    int y, m, d;
    rtl::DecodeDate(Date, y, m, d);
    // For a period starting in April 2023, January 2024 gives (2024 - 2023) * 12 + 1 - 4 = 9, the
    // tenth month column.
    return (y - StartYear) * 12 + m - StartMonth;
  }
};

// Reads the period from the work header and lays out its months; false, after the
// monthly tables' message, for a period the tables cannot hold: it must start at or after
// the fiscal-year start, end within the year that follows and not end before it starts.
bool ReadPeriod(TPeriod& P) {
  auto head = WorkTable("Head");
  rtl::TDateTime kishu = 0;
  WithOpen(*head, [&] {
    head->First();
    kishu = head->FieldByName("会計期首")->AsDateTime();
    P.Start = head->FieldByName("自期日")->AsDateTime();
    P.End = head->FieldByName("至期日")->AsDateTime();
  });
  // The order of the two dates is tested first; either failure shows the same message and leaves
  // MonthColumnFirst and MonthCount alone.
  if (P.End < P.Start || !TCalc5::tukibetuPeriodOK(P.Start, P.End, kishu)) {
    ui::MessageDlg(TCalc5::kTukibetuPeriodMessage, ui::mtWarning, ui::mbOKOnly);
    return false;
  }
  int d, ey, em;
  rtl::DecodeDate(P.Start, P.StartYear, P.StartMonth, d);
  rtl::DecodeDate(P.End, ey, em, d);
  // A period may run over the turn of the year: April to March gives 3 + 12 = 15, and 15 - 4 + 1 =
  // 12 months. Years are not compared, so this holds only for periods within one year, which the
  // test above has to ensure.
  if (em < P.StartMonth) em += 12;
  P.Months = em - P.StartMonth + 1;
  MonthColumnFirst = kMonthlyFirstMonth;
  MonthCount = P.Months;
  return true;
}

// ---- the work journal and the work accounts ---------------------------------------------------

struct TLine {
  rtl::TDateTime Date = 0;
  std::string Lcode, Rcode, LHcode, RHcode;
  // Debit and credit amounts in scaled currency units; the fund posting compares them with each
  // other.
  int64_t L = 0, R = 0;
  int FlgU = 0, FlgV = 0;
};

// The work journal's lines of the department (FlgT above 0), in key order.
std::vector<TLine> ReadJournal() {
  std::vector<TLine> lines;
  auto j = WorkTable("denpyou1");
  WithOpen(*j, [&] {
    for (j->First(); !j->Eof(); j->Next()) {
      if (j->FieldByName("FlgT")->AsInteger() <= 0) continue;
      TLine l;
      l.Date = j->FieldByName("hizuke")->AsDateTime();
      l.Lcode = TextOf(*j->FieldByName("Lcode"));
      l.Rcode = TextOf(*j->FieldByName("Rcode"));
      l.LHcode = TextOf(*j->FieldByName("LHcode"));
      l.RHcode = TextOf(*j->FieldByName("RHcode"));
      l.L = j->FieldByName("Lkingaku")->AsCurrency().Value;
      l.R = j->FieldByName("Rkingaku")->AsCurrency().Value;
      l.FlgU = j->FieldByName("FlgU")->AsInteger();
      l.FlgV = j->FieldByName("FlgV")->AsInteger();
      lines.push_back(std::move(l));
    }
  });
  return lines;
}

// The line's month column, or -1 when the line lies outside the period, is left out by
// the voucher options or has no column.
int LineColumn(const TLine& L, const TPeriod& P, int Months) {
  if (L.Date < P.Start || L.Date > P.End) return -1;
  // A line flagged in FlgV or FlgU is dropped only when the option belonging to that flag is 1.
  if (MikessaiOption == 1 && L.FlgV == 1) return -1;
  if (SeiriOption == 1 && L.FlgU == 1) return -1;
  const int c = P.Column(L.Date);
  // Limited by the period and by the table's own month columns, whichever is shorter, so the
  // result is a valid cell index.
  return c >= 0 && c < std::min(P.Months, Months) ? c : -1;
}

// The values the fills take from a work account. PostFundLines uses a default one for an unknown
// code, which means an empty FlgG and zeros elsewhere.
struct TAccountFacts {
  std::string FlgG;
  int FlgH = 0, FlgB = 0, FlgC = 0;
  TMonthlyCell Opening;
};

// Collects the accounts by code so that a fill can look them up without going back to the table
// for each row or line.
std::unordered_map<std::string, TAccountFacts> ReadWorkAccounts(const char* Name, const char* KeyField) {
  std::unordered_map<std::string, TAccountFacts> facts;
  auto k = WorkTable(Name);
  WithOpen(*k, [&] {
    for (k->First(); !k->Eof(); k->Next()) {
      const std::string code = TextOf(*k->FieldByName(KeyField));
      // Rows without a code are skipped, and of several rows with the same code the first one
      // counts.
      if (code.empty() || facts.count(code) != 0) continue;
      TAccountFacts f;
      f.FlgG = TextOf(*k->FieldByName("FlgG"));
      f.FlgH = k->FieldByName("FlgH")->AsInteger();
      f.FlgB = k->FieldByName("FlgB")->AsInteger();
      f.FlgC = k->FieldByName("FlgC")->AsInteger();
      f.Opening = CellOf(*k->FieldByName("前残高"));
      facts.emplace(code, std::move(f));
    }
  });
  return facts;
}

// A code read as a number; 0 when it is not one.
int CodeNumber(const std::string& S) {
  // Only spaces are trimmed: " 921 " gives 921, while "92a" and a blank text give 0.
  size_t b = S.find_first_not_of(' '), e = S.find_last_not_of(' ');
  if (b == std::string::npos) return 0;
  const std::string t = S.substr(b, e - b + 1);
  // At most nine digits are accepted, so stoi cannot overflow an int.
  if (t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  return std::stoi(t);
}

// ---- walks ----------------------------------------------------------------------------------------

std::vector<size_t> Selected(const TMonthlyTable& T, const TMonthlyFilter& Filter) {
  // Gives row indexes in table order; an empty filter selects every row.
  std::vector<size_t> rows;
  for (size_t i = 0; i < T.Rows.size(); ++i)
    if (!Filter || Filter(T.Rows[i])) rows.push_back(i);
  return rows;
}
std::vector<size_t> Reversed(std::vector<size_t> Rows) {
  std::reverse(Rows.begin(), Rows.end());
  return Rows;
}

// Role 119 counts with the opposite sign in the sums, while its own cell keeps the sign it was
// posted with.
int64_t Signed119(const TMonthlyRow& R, int Column) {
  const int64_t v = V(R.Cells[static_cast<size_t>(Column)]);
  return R.Flg('G') == "119" ? -v : v;
}

// Walking from the last row to the first, each row with role To takes the month values of
// the row with role From reached last before it.
void CopyRoleMonths(TMonthlyTable& T, const std::string& From, const std::string& To) {
  // Points into T.Rows, which is not resized during the walk. Since the walk goes upward, the From
  // row must lie below the To row; without one the To row keeps its months. The total cell is not
  // copied.
  const TMonthlyRow* source = nullptr;
  for (size_t i : Reversed(Selected(T, nullptr))) {
    TMonthlyRow& r = T.Rows[i];
    if (r.Flg('G') == From) source = &r;
    else if (r.Flg('G') == To && source != nullptr)
      for (int c = 0; c < T.Months; ++c) r.Cells[static_cast<size_t>(c)] = source->Cells[static_cast<size_t>(c)];
  }
}

// ---- the account table's level passes -------------------------------------------------------------

void SubtotalPass(TMonthlyTable& T, const std::vector<size_t>& Rows, int Column, bool Fund) {
  // Collects sub-rows (FlgA 0 with FlgE 1) from below into the FlgA 1 row above them: sub-rows of
  // 300 and 200 under a level 1 row give it 500, and the sum starts again at 0.
  int64_t a1 = 0;
  for (size_t i : Reversed(Rows)) {
    TMonthlyRow& r = T.Rows[i];
    const std::string& A = r.Flg('A');
    // FlgA is compared as text here. In the account table any level after "1" ends the group; in
    // the fund table "2", "3", "9" and "10" do not, but "4" and "51" do.
    if (Fund ? (A != "9" && A > "3") : A > "1") a1 = 0;
    if (A == "1") {
      Write(r.Cells[static_cast<size_t>(Column)], a1);
      a1 = 0;
    }
    if (A == "0" && r.Flg('E') == "1") a1 += Fund ? Signed119(r, Column) : V(r.Cells[static_cast<size_t>(Column)]);
  }
}

// Sums the FlgA 0 rows directly, so subtotals of level 1 are not counted twice. In the order of
// the walk, 100 and 50 give the next level 2 row 150, a further 30 gives another level 2 row 30,
// and the level 3 row after them gets 180.
void HeadingPass(TMonthlyTable& T, const std::vector<size_t>& Rows, int Column) {
  int64_t a2 = 0, a3 = 0;
  for (size_t i : WalksDownward() ? Rows : Reversed(Rows)) {
    TMonthlyRow& r = T.Rows[i];
    const std::string& A = r.Flg('A');
    TMonthlyCell& cell = r.Cells[static_cast<size_t>(Column)];
    if (A != "9" && A > "3") a2 = a3 = 0;
    if (A == "3") {
      Write(cell, a2);
      // A level 3 row closes both sums; a level 2 row closes only its own, so that one level 3
      // heading can span several level 2 groups.
      a2 = a3 = 0;
    } else if (A == "2") {
      Write(cell, a3);
      a3 = 0;
    }
    if (A == "0") {
      const int64_t v = Signed119(r, Column);
      a2 += v;
      a3 += v;
    }
  }
}

// Walks down, so a total takes the accounts above it. With accounts of 100 and 200, a level 4 row
// shows 300; after one more of 50 the next level 4 row shows 50, and a level 5 row behind it 350,
// provided neither level 4 row has FlgC 0.
void TotalPass(TMonthlyTable& T, const std::vector<size_t>& Rows, int Column) {
  int64_t a4 = 0, a5 = 0, a6 = 0;
  for (size_t i : Rows) {
    TMonthlyRow& r = T.Rows[i];
    const std::string& A = r.Flg('A');
    TMonthlyCell& cell = r.Cells[static_cast<size_t>(Column)];
    if (A != "9" && A >= "6") a4 = a5 = a6 = 0;
    if (A == "51") {
      Write(cell, a4);
      a4 = 0;
    } else if (A == "5") {
      Write(cell, a5);
      a5 = a6 = 0;
    } else if (A == "4") {
      Write(cell, a6);
      a6 = 0;
      // A level 4 total on side 0 also restarts the level 5 sum, so the next level 5 row covers
      // only what follows this row.
      if (r.Flg('C') == "0") a5 = 0;
    }
    if (A == "0") {
      const int64_t v = Signed119(r, Column);
      a4 += v;
      a5 += v;
      a6 += v;
    }
  }
}

// Fills levels 6, 7 and 8 from the accounts above them. Mode is a sign rule here and not the
// screen's mode: with 1 the FlgC 0 rows are subtracted, so 500 on side 1 and 300 on side 0 give
// 200; with 0 they give 800.
void DifferencePass(TMonthlyTable& T, const std::vector<size_t>& Rows, int Column, int Mode) {
  int64_t b1 = 0, b2 = 0, b3 = 0;
  for (size_t i : Rows) {
    TMonthlyRow& r = T.Rows[i];
    const std::string& A = r.Flg('A');
    TMonthlyCell& cell = r.Cells[static_cast<size_t>(Column)];
    if (A == "8") {
      Write(cell, b1);
      // The level 8 sum itself runs on through the whole selection, while the level 7 and level 6
      // sums start again here.
      b2 = b3 = 0;
    } else if (A == "7") {
      Write(cell, b2);
      b3 = 0;
    } else if (A == "6") {
      Write(cell, b3);
      b3 = 0;
    }
    if (A == "0") {
      const int64_t v = Mode == 1 && r.Flg('C') == "0" ? -V(cell) : V(cell);
      b1 += v;
      b2 += v;
      b3 += v;
    }
  }
}

// The surplus rows of this edition: 152 the carried-in plus the year's, 153 the 150 row
// less the 151 row.
void SurplusPass(TMonthlyTable& T, const std::vector<size_t>& Rows, int Column) {
  // Works with the last values passed on the way down, so the 150, 151 and 111 rows must lie above
  // the rows that use them; one not yet reached counts as 0. It runs after the other passes and
  // reads what they have written.
  int64_t last150 = 0, last151 = 0, last111 = 0;
  for (size_t i : Rows) {
    TMonthlyRow& r = T.Rows[i];
    const std::string& G = r.Flg('G');
    TMonthlyCell& cell = r.Cells[static_cast<size_t>(Column)];
    if (G == "152") Write(cell, last151 + last111);
    else if (G == "153") Write(cell, last150 - last151);
    else if (G == "150") last150 = V(cell);
    else if (G == "151") last151 = V(cell);
    else if (G == "111") last111 = V(cell);
  }
}

// ---- the account fill's steps ---------------------------------------------------------------

struct TMirrorTargets {
  // The size makes 926, the highest role accepted below, a valid index.
  std::array<int, 927> Row;  // role code -> row index, -1 none
  TMirrorTargets() { Row.fill(-1); }
};

TMirrorTargets FindMirrorTargets(const TMonthlyTable& T) {
  TMirrorTargets m;
  // Rows are in code order: a later row of the same role is the higher code and wins.
  for (size_t i = 0; i < T.Rows.size(); ++i) {
    const TMonthlyRow& r = T.Rows[i];
    const int g = r.FlgInt('G');
    // Roles 901 to 919 also occur on statement 2 rows, so these count as targets only with FlgB 1
    // and FlgC 1; 921 to 926 are taken on any row.
    if ((g >= 921 && g <= 926) || (g >= 901 && g <= 919 && r.Flg('B') == "1" && r.Flg('C') == "1"))
      m.Row[static_cast<size_t>(g)] = static_cast<int>(i);
  }
  return m;
}

// Adds Amount, signed by Side ("0" adds on the debit side, "1" subtracts; the reverse on
// the credit side), to a month of a row; any other side changes nothing.
void PostSided(TMonthlyRow& R, int Column, const std::string& Side, int64_t Amount, bool Debit) {
  if (Side != "0" && Side != "1") return;
  // On side "1" a debit of 500 gives false == true, so 500 is subtracted; a credit of 500 gives
  // false == false, so it is added.
  const bool adds = (Side == "0") == Debit;
  TMonthlyCell& cell = R.Cells[static_cast<size_t>(Column)];
  cell = V(cell) + (adds ? Amount : -Amount);
}

// Posts the lines into the months; false when a mirror line's sub-account code is out of
// range (the message is shown, the rest is not posted).
bool PostLines(TMonthlyTable& T, const TPeriod& P) {
  // Both sides of a line are posted independently, and a side whose code has no row in the table
  // is passed over. Rows are found through maps built once, which stay valid because only cells
  // change.
  const TMirrorTargets mirrors = FindMirrorTargets(T);
  std::unordered_map<std::string, size_t> byCode;
  for (size_t i = 0; i < T.Rows.size(); ++i) byCode.emplace(T.Rows[i].Key, i);
  // A role that has no row of its own is dropped silently.
  auto mirror = [&](int k, int Column, const std::string& Side, int64_t Amount, bool Debit) {
    if (mirrors.Row[static_cast<size_t>(k)] >= 0)
      PostSided(T.Rows[static_cast<size_t>(mirrors.Row[static_cast<size_t>(k)])], Column, Side, Amount, Debit);
  };
  for (const TLine& l : ReadJournal()) {
    const int c = LineColumn(l, P, T.Months);
    if (c < 0) continue;
    if (auto it = byCode.find(l.Lcode); it != byCode.end()) {
      TMonthlyRow& r = T.Rows[it->second];
      PostSided(r, c, r.Flg('C'), l.L, true);
      const std::string& g = r.Flg('G');
      // On the debit side role 11 expects a sub-account from 921 to 926 and role 920 one from 901
      // to 919. A code that is not a number reads as 0 and fails both ranges.
      if (g == "11" || g == "920") {
        const int k = CodeNumber(l.LHcode);
        const bool ok = g == "11" ? (k >= 921 && k <= 926) : (k >= 901 && k <= 919);
        if (!ok) {
          // The lines before this one, and this line's own account posting above, remain in the
          // table.
          ui::ShowMessage(kBadSubAccount);
          return false;
        }
        // The sign follows FlgC of the account that was posted, not that of the mirror row.
        mirror(k, c, r.Flg('C'), l.L, true);
      }
    }
    if (auto it = byCode.find(l.Rcode); it != byCode.end()) {
      TMonthlyRow& r = T.Rows[it->second];
      PostSided(r, c, r.Flg('C'), l.R, false);
      // Credits are mirrored for role 11 only; role 920 is mirrored on the debit side alone.
      if (r.Flg('G') == "11") {
        const int k = CodeNumber(l.RHcode);
        if (k < 921 || k > 926) {
          ui::ShowMessage(kBadSubAccount);
          return false;
        }
        mirror(k, c, r.Flg('C'), l.R, false);
      }
    }
  }
  return true;
}

// Works month by month from the FlgA 0 rows, leaving out the total rows so that nothing is counted
// twice. Both sums are complete before the 110 and 120 rows are overwritten.
void FillSurplusRows(TMonthlyTable& T) {
  for (int c = 0; c < T.Months; ++c) {
    // For statement 1, side 0 less side 1: 900 and 600 give 300. For statement 2, side 1 less side
    // 0, where role 119 is added whatever its side.
    int64_t bs = 0, pl = 0;
    for (const TMonthlyRow& r : T.Rows) {
      if (r.Flg('A') != "0") continue;
      const int64_t v = V(r.Cells[static_cast<size_t>(c)]);
      const std::string &B = r.Flg('B'), &C = r.Flg('C'), &G = r.Flg('G');
      if (B == "1" && C == "0") bs += v;
      else if (B == "1" && C == "1") bs -= v;
      else if (B == "2" && C == "0" && G != "119") pl -= v;
      else if (B == "2" && (C == "1" || G == "119")) pl += v;
    }
    for (TMonthlyRow& r : T.Rows) {
      // In these two editions the 110 row is left for EditionRows, which adds the 111 row to it.
      if (r.Flg('G') == "110" && !IsEdition({"Dusorx4", "Pelnax1"})) r.Cells[static_cast<size_t>(c)] = bs;
      if (r.Flg('G') == "120" && EditionCode != "Brimex2") r.Cells[static_cast<size_t>(c)] = pl;
    }
  }
}

// The carried balance through the months: the 112 row shows what is carried into a
// month, the 111 row (its own change plus that) what is carried out of it.
void ChainCarriedBalance(TMonthlyTable& T) {
  // With an opening of 100 and changes of 30 and -20, the first month shows 100 in row 112 and 130
  // in row 111, the second 130 and 110. The 111 row must lie below the 112 row, because the upward
  // walk has to meet it first.
  int64_t carried = 0;
  const std::vector<size_t> upward = Reversed(Selected(T, nullptr));
  for (int c = 0; c <= T.Months; ++c) {
    for (size_t i : upward) {
      TMonthlyRow& r = T.Rows[i];
      // From the second month on this reads the previous month's cell after the chain has been
      // added to it, so months must be handled in ascending order.
      if (r.Flg('G') == "111") carried = c == 0 ? V(r.Opening) : V(r.Cells[static_cast<size_t>(c - 1)]);
      else if (r.Flg('G') == "112") r.Cells[static_cast<size_t>(c)] = carried;
    }
    for (size_t i : upward) {
      TMonthlyRow& r = T.Rows[i];
      if (r.Flg('G') != "111") continue;
      r.Cells[static_cast<size_t>(c)] = V(r.Cells[static_cast<size_t>(c)]) + carried;
      // The balance is added to one 111 row only, the lowest in the table.
      break;
    }
  }
}

void EditionRows(TMonthlyTable& T) {
  const size_t months = static_cast<size_t>(T.Months);
  if (IsEdition({"Dusorx4", "Pelnax1"})) {
    std::vector<int64_t> saved(months, 0);
    // Slot n belongs to role 900 + n, so role 905 uses slot 5; slot 0 stays unused.
    std::array<std::vector<int64_t>, 20> slots;
    slots.fill(std::vector<int64_t>(months, 0));
    for (size_t i : Reversed(Selected(T, nullptr))) {
      TMonthlyRow& r = T.Rows[i];
      const int g = r.FlgInt('G');
      for (size_t c = 0; c < months; ++c) {
        TMonthlyCell& cell = r.Cells[c];
        // The walk goes upward, so what is collected must lie below the row that receives it: the
        // 111 row below the 110 row, and the statement 2 rows of a role below its statement 1 row.
        if (g == 111) saved[c] = V(cell);
        else if (g == 110) cell = V(cell) + saved[c];
        else if (g >= 901 && g <= 919 && r.Flg('B') == "2") slots[static_cast<size_t>(g - 900)][c] += V(cell);
        else if (g >= 901 && g <= 919 && r.Flg('B') == "1") cell = V(cell) + slots[static_cast<size_t>(g - 900)][c];
      }
    }
  } else if (EditionCode == "Brimex2") {
    CopyRoleMonths(T, "131", "130");
  }
}

// Turns changes into running balances in place: an opening of 100 and changes of 10, 20 and 30
// become 110, 130 and 160.
void Cumulate(TMonthlyTable& T, bool FromOpeningFor130) {
  const size_t months = static_cast<size_t>(T.Months);
  for (TMonthlyRow& r : T.Rows) {
    if (months == 0) break;
    // Without the switch a 130 row starts from its first month alone and its opening is left out.
    if (FromOpeningFor130 || r.Flg('G') != "130") r.Cells[0] = V(r.Cells[0]) + V(r.Opening);
    for (size_t c = 1; c < months; ++c) r.Cells[c] = V(r.Cells[c]) + V(r.Cells[c - 1]);
    // The last month already holds the cumulative amount, so the total cell is emptied.
    r.Cells[months].reset();
  }
}

// Marks the rows that remain visible when rows without amounts are hidden. The months are tested
// one by one and not their total, so 500 and -500 still mark a row.
void Mark(TMonthlyTable& T) {
  for (TMonthlyRow& r : T.Rows) {
    bool any = r.Flg('A') == "9";
    // Amounts are rounded to whole currency units first, so a month of less than half a unit does
    // not mark the row.
    for (int c = 0; c < T.Months && !any; ++c)
      any = std::llround(static_cast<double>(V(r.Cells[static_cast<size_t>(c)])) / rtl::Currency::Scale) != 0;
    if (any) r.Kubun = 1;
  }
}

// The test for empty text is needed because FlgInt gives 0 for it: a row without the flag must not
// match the value 0.
bool FlgIs(const TMonthlyRow& R, char Letter, int Value) {
  return !R.Flg(Letter).empty() && R.FlgInt(Letter) == Value;
}

// ---- the fund table -----------------------------------------------------------------------------

// The fund rows by (group, code) as the index FlgC;code finds them, and in that order.
class TFundIndex {
 public:
  explicit TFundIndex(const TMonthlyTable& T) {
    for (size_t i = 0; i < T.Rows.size(); ++i) order_.push_back(i);
    // Rows without a group come first, then groups in numeric order, and codes as text within a
    // group; the stable sort keeps equal keys in table order.
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
      const TMonthlyRow &x = T.Rows[a], &y = T.Rows[b];
      const bool xe = x.Flg('C').empty(), ye = y.Flg('C').empty();
      if (xe != ye) return xe;
      if (x.FlgInt('C') != y.FlgInt('C')) return x.FlgInt('C') < y.FlgInt('C');
      return x.Code < y.Code;
    });
    for (size_t i : order_) {
      const TMonthlyRow& r = T.Rows[i];
      // Rows without a group cannot be found by key, and of two rows with the same key the first
      // in index order is kept.
      if (!r.Flg('C').empty()) keys_.emplace(std::make_pair(r.Flg('C'), r.Code), i);
    }
  }
  // The row of (group, code); -1 when there is none.
  int Find(const std::string& Group, const std::string& Code) const {
    auto it = keys_.find({Group, Code});
    return it == keys_.end() ? -1 : static_cast<int>(it->second);
  }
  bool Has(const std::string& Group, const std::string& Code) const { return Find(Group, Code) >= 0; }
  // The first row in index order whose FlgH is H; -1 when there is none.
  int FirstWithFlgH(const TMonthlyTable& T, int H) const {
    for (size_t i : order_)
      if (FlgIs(T.Rows[i], 'H', H)) return static_cast<int>(i);
    return -1;
  }

 private:
  // Holds row positions, so the index is valid only as long as the rows are neither moved nor
  // removed.
  std::vector<size_t> order_;
  std::map<std::pair<std::string, std::string>, size_t> keys_;
};

void AddTo(TMonthlyTable& T, int Row, int Column, int64_t Amount) {
  if (Row < 0) return;  // no such fund row: the amount goes nowhere
  TMonthlyCell& cell = T.Rows[static_cast<size_t>(Row)].Cells[static_cast<size_t>(Column)];
  cell = V(cell) + Amount;
}

// Sorts each side of a journal line into group "0" or "1" and adds it to the matching fund row. A
// debit on a group 0 row or a credit on a group 1 row adds its amount; the opposite postings
// subtract it, so a debit of 5,000 takes 5,000 off a group 1 row.
void PostFundLines(TMonthlyTable& T, const TPeriod& P) {
  const TFundIndex index(T);
  const auto accounts = ReadWorkAccounts("kamoku", "code");
  const TAccountFacts none;
  auto facts = [&](const std::string& Code) -> const TAccountFacts& {
    auto it = accounts.find(Code);
    return it == accounts.end() ? none : it->second;
  };
  const bool lunetx2 = EditionCode == "Lunetx2";
  for (const TLine& l : ReadJournal()) {
    // A line whose two amounts differ counts as a flow line whatever its accounts are.
    bool D = l.L != l.R;
    const TAccountFacts &lf = facts(l.Lcode), &rf = facts(l.Rcode);
    const std::string &LG = lf.FlgG, &RG = rf.FlgG;
    const int LH = lf.FlgH, LB = lf.FlgB, LC = lf.FlgC, RH = rf.FlgH, RB = rf.FlgB;
    std::string dc, cc;  // the debit and credit classes, "" for none
    // A code may exist in both groups: the debit side looks in group 0 first, the credit side in
    // group 1 first, which are the groups where the amount is added.
    if (!l.Lcode.empty()) dc = index.Has("0", l.Lcode) ? "0" : index.Has("1", l.Lcode) ? "1" : "";
    if (!l.Rcode.empty()) cc = index.Has("1", l.Rcode) ? "1" : index.Has("0", l.Rcode) ? "0" : "";
    // These FlgH values override the group found by code and make the line a flow line, since
    // their amounts go to the fixed rows chosen in debitFromGroup1.
    if (LH == 11 || LH == 14) {
      dc.assign(1, '1');
      D = true;
    }
    if (RH == 13 || RH == 18 || RH == 12) {
      cc.assign(1, '0');
      D = true;
    }
    // In this edition a line between two accounts with the same FlgH above 0 is left out
    // altogether.
    if (lunetx2 && LH > 0 && LH == RH) continue;
    const bool flow = LG == "1" || RG == "1" || D;
    if (lunetx2 && !D && ((LG.empty() && dc.empty()) || (RG.empty() && cc.empty()))) continue;
    const int c = LineColumn(l, P, T.Months);
    if (c < 0) continue;

    // Takes the debit off a group 1 row. FlgH 11 always uses the row "-1011"; FlgH 14 uses "-1020"
    // unless the credit account has FlgG 1, in which case the account's own row is used.
    auto debitFromGroup1 = [&] {
      int row = index.Find("1", l.Lcode);
      if (LH == 11) row = index.Find("1", "-1011");
      else if (LH == 14 && RG != "1") row = index.Find("1", "-1020");
      AddTo(T, row, c, -l.L);
    };
    // The counterpart for credits, with a fixed row for each of FlgH 13, 18 and 12 and the
    // account's own row otherwise.
    auto creditFromGroup0 = [&] {
      int row = index.Find("0", l.Rcode);
      if (RH == 13) row = index.Find("0", "-0011");
      else if (RH == 18) row = index.Find("0", "-0012");
      else if (RH == 12) row = index.Find("0", "-0020");
      AddTo(T, row, c, -l.R);
    };

    // When a statement 2 account takes part and both sides have a group, both are posted here,
    // even on a line that is not a flow line, and the rules further down are skipped.
    if ((LB == 2 || RB == 2) && !dc.empty() && !cc.empty()) {
      if (!flow && LB == 2 && RB == 1) continue;
      if (dc == "0") AddTo(T, index.Find("0", l.Lcode), c, l.L);
      else debitFromGroup1();
      if (cc == "1") AddTo(T, index.Find("1", l.Rcode), c, l.R);
      else creditFromGroup0();
      continue;
    }
    // Set after the branch above, so this override does not affect lines that were posted there.
    if (LH > 20 && LH < 80) dc = "0";
    if (!flow) continue;
    if (dc == "0") {
      // Accounts in this FlgH range share one row, the first with the same FlgH; others go to the
      // row of their own code.
      const int row = LC == 1 && LH > 20 && LH <= 80 ? index.FirstWithFlgH(T, LH) : index.Find("0", l.Lcode);
      AddTo(T, row, c, l.L);
    } else if (dc == "1") {
      debitFromGroup1();
    }
    if (RH > 20 && RH < 80) cc = "1";
    if (cc == "1") {
      const int row = RH > 20 && RH < 80 ? index.FirstWithFlgH(T, RH) : index.Find("1", l.Rcode);
      AddTo(T, row, c, l.R);
    } else if (cc == "0") {
      creditFromGroup0();
    }
  }
}

// The fund balance row "#0020": the account table's FlgH 10 rows less its FlgH 20 rows.
void FillFundBalance(TMonthlyTable& T) {
  // The account table is read back from disk, so the account fill must have written it before. If
  // the row does not exist, nothing is read or changed.
  const int target = TFundIndex(T).Find("0", "#0020");
  if (target < 0) return;
  const TMonthlyTable accounts = ReadTable("Mtukibetu");
  TMonthlyRow& row = T.Rows[static_cast<size_t>(target)];
  const int months = std::min(T.Months, accounts.Months);
  for (const TMonthlyRow& a : accounts.Rows) {
    // Rows with FlgH 10 holding 700 and rows with FlgH 20 holding 200 add 500 to the balance row;
    // other rows are ignored.
    const int sign = FlgIs(a, 'H', 10) ? 1 : FlgIs(a, 'H', 20) ? -1 : 0;
    if (sign == 0) continue;
    for (int c = 0; c < months; ++c)
      row.Cells[static_cast<size_t>(c)] = V(row.Cells[static_cast<size_t>(c)]) + sign * V(a.Cells[static_cast<size_t>(c)]);
  }
}

// Gives empty cells their final form: heading rows show blanks in all amount columns, other rows
// show 0 where nothing was written. Kubun and the opening go back as they were read.
void NormalizeTable(const char* Name) {
  TMonthlyTable t = ReadTable(Name);
  for (TMonthlyRow& r : t.Rows) {
    const bool heading = r.Flg('A').empty() || r.Flg('A') == "9";
    for (TMonthlyCell& c : r.Cells) {
      if (heading) c.reset();
      else if (!c) c = 0;
    }
  }
  WriteTable(Name, t);
}

}  // namespace

// ---- the roll-ups ---------------------------------------------------------------------------------

void RollUpMonthlyPL(TMonthlyTable& T, const TMonthlyFilter& Filter, int Mode) {
  // The rows are chosen once and used for every column, the total column included. The four passes
  // each sum FlgA 0 rows, while SurplusPass depends on their results and therefore comes last.
  const std::vector<size_t> rows = Selected(T, Filter);
  for (int c = 0; c <= T.Months; ++c) {
    SubtotalPass(T, rows, c, false);
    HeadingPass(T, rows, c);
    TotalPass(T, rows, c);
    DifferencePass(T, rows, c, Mode);
    if (EditionCode == "Morvix1") SurplusPass(T, rows, c);
  }
}

void RollUpMonthlyBS(TMonthlyTable& T, const TMonthlyFilter& Filter) {
  const std::vector<size_t> rows = Selected(T, Filter);
  for (int c = 0; c <= T.Months; ++c) {
    SubtotalPass(T, rows, c, false);
    HeadingPass(T, rows, c);
    TotalPass(T, rows, c);
  }
}

// Rolls up the groups one after another. Later runs select rows by other flags and may meet the
// same rows again, so the order of the runs matters.
void RollUpMonthlyGroups(TMonthlyTable& T) {
  auto flgB = [](int B) { return [B](const TMonthlyRow& r) { return FlgIs(r, 'B', B); }; };
  const std::pair<int, const char*> carries[] = {{6, "60"}, {3, "30"}, {4, "40"}};
  for (const auto& [B, from] : carries) {
    RollUpMonthlyPL(T, flgB(B), 0);
    // The role that receives the months is one above the source: "60" goes to "61", "30" to "31"
    // and "40" to "41".
    CopyRoleMonths(T, from, std::to_string(std::stoi(from) + 1));
  }
  RollUpMonthlyPL(T, [](const TMonthlyRow& r) { return FlgIs(r, 'C', 1) && FlgIs(r, 'H', 100); }, 0);
  RollUpMonthlyPL(T, [](const TMonthlyRow& r) { return FlgIs(r, 'C', 0) && FlgIs(r, 'H', 100); }, 0);
  // Sides 1 and 0 have been totalled separately just before. This run takes both with side 0
  // subtracted and leaves out the level 4 rows, so that it does not overwrite their one-sided
  // totals.
  RollUpMonthlyPL(T, [](const TMonthlyRow& r) { return FlgIs(r, 'H', 100) && !r.Flg('A').empty() && r.FlgInt('A') != 4; }, 1);
  RollUpMonthlyPL(T, flgB(2), 1);
  // The 130 rows of the statements 1 and 2 take the 131 rows' months.
  const TMonthlyFilter below3 = [](const TMonthlyRow& r) { return !r.Flg('B').empty() && r.FlgInt('B') < 3; };
  // Rows of other statements are filtered out, so a 131 row with FlgB 3 or more cannot become the
  // source.
  const TMonthlyRow* source = nullptr;
  for (size_t i : Reversed(Selected(T, below3))) {
    TMonthlyRow& r = T.Rows[i];
    if (r.Flg('G') == "131") source = &r;
    else if (r.Flg('G') == "130" && source != nullptr)
      for (int c = 0; c < T.Months; ++c) r.Cells[static_cast<size_t>(c)] = source->Cells[static_cast<size_t>(c)];
  }
}

// Works in three stages: subtotals and headings, then levels 4 and 5 over all rows, then levels 6
// to 8 over the rows with FlgB 2. The later two leave the total column alone; the fund fill sums
// it afterwards.
void RollUpMonthlyFund(TMonthlyTable& T) {
  const std::vector<size_t> all = Selected(T, nullptr);
  for (int c = 0; c <= T.Months; ++c) {
    SubtotalPass(T, all, c, true);
    HeadingPass(T, all, c);
  }
  const bool brimex2 = EditionCode == "Brimex2";
  for (int c = 0; c < T.Months; ++c) {
    int64_t a4 = 0, a5 = 0;
    for (size_t i : all) {
      TMonthlyRow& r = T.Rows[i];
      const std::string& A = r.Flg('A');
      const bool debitSide = r.Flg('C') == "0";
      TMonthlyCell& cell = r.Cells[static_cast<size_t>(c)];
      if (A == "5") {
        // Side 0 rows were subtracted, so the sign is turned for a total on that side: accounts of
        // 300 and 200 make -500, and the row shows 500.
        if (debitSide) a5 = -a5;
        Write(cell, a5);
        if (!brimex2) a5 = 0;
      } else if (A == "4") {
        if (debitSide) a4 = -a4;
        Write(cell, a4);
        a4 = 0;
      }
      if (A == "0") {
        const int64_t v = debitSide ? -V(cell) : V(cell);
        a4 += v;
        // In this edition the level 5 sum takes side 1 rows only and is not reset after a level 5
        // row.
        if (!brimex2 || r.Flg('C') == "1") a5 += v;
      }
    }
  }
  const std::vector<size_t> activity = Selected(T, [](const TMonthlyRow& r) { return FlgIs(r, 'B', 2); });
  for (int c = 0; c < T.Months; ++c) {
    int64_t c6 = 0, c7 = 0, c8 = 0;
    for (size_t i : activity) {
      TMonthlyRow& r = T.Rows[i];
      const std::string& A = r.Flg('A');
      TMonthlyCell& cell = r.Cells[static_cast<size_t>(c)];
      if (A == "8") Write(cell, c8);
      else if (A == "7") Write(cell, c7);
      else if (A == "6") {
        Write(cell, c6);
        c6 = 0;
      }
      // Rows with FlgA 10 count like accounts here, and a row with a FlgC other than 0 or 1 is
      // left out. Only the level 6 sum restarts; levels 7 and 8 run on from the top.
      if ((A == "0" || A == "10") && (r.Flg('C') == "0" || r.Flg('C') == "1")) {
        const int64_t v = r.Flg('C') == "1" ? V(cell) : -V(cell);
        c6 += v;
        c7 += v;
        c8 += v;
      }
    }
  }
}

// Adds amounts with the sign they have, without regard to the side; FlgC only decides whether a
// row counts.
void RollUpMonthlyFundGroups(TMonthlyTable& T, const TMonthlyFilter& Filter) {
  const std::vector<size_t> rows = Selected(T, Filter);
  for (int c = 0; c < T.Months; ++c) {
    int64_t g4 = 0, g6 = 0, g7 = 0, g8 = 0;
    for (size_t i : rows) {
      TMonthlyRow& r = T.Rows[i];
      const std::string& A = r.Flg('A');
      TMonthlyCell& cell = r.Cells[static_cast<size_t>(c)];
      if (A == "8") Write(cell, g8);
      else if (A == "7") Write(cell, g7);
      else if (A == "6") {
        Write(cell, g6);
        g6 = g4 = 0;
      } else if (A == "4") {
        Write(cell, g4);
        g4 = 0;
      }
      if ((A == "0" || A == "10") && (r.Flg('C') == "0" || r.Flg('C') == "1")) {
        const int64_t v = V(cell);
        // Carries the level 6 sum along, so a level 4 row shows the running sum since the last
        // level 6 row: 100, a level 4 row, 50 and another level 4 row show 100 and then 150.
        g4 = g6 + v;
        g6 += v;
        g7 += v;
        g8 += v;
      }
    }
  }
}

// ---- the fills ------------------------------------------------------------------------------------

bool FillMonthlyAccounts(int Mode) {
  TPeriod period;
  if (!ReadPeriod(period)) return false;
  // Called only after the period is accepted, so that a refusal leaves the existing rows in place,
  // and before the table is read.
  DM->WtukibetuCopy();
  TMonthlyTable t = ReadTable("Mtukibetu");
  const auto accounts = ReadWorkAccounts("kamoku", "code");
  for (TMonthlyRow& r : t.Rows) {
    // The months are cleared because PostLines adds to what a cell holds; without this, amounts
    // already in the table would be counted again.
    for (TMonthlyCell& c : r.Cells) c.reset();
    auto it = accounts.find(r.Key);
    r.Opening = it == accounts.end() ? TMonthlyCell() : it->second.Opening;
  }
  // After a bad sub-account the lines posted so far are written without any totals. The result is
  // still true, so the caller goes on to the fund fill.
  if (!PostLines(t, period)) {
    WriteTable("Mtukibetu", t);
    return true;
  }
  // Needs the plain monthly changes, so it comes before the steps that chain or cumulate amounts.
  FillSurplusRows(t);
  if (EditionCode == "Brimex2") RollUpMonthlyGroups(t);
  else RollUpMonthlyPL(t, [](const TMonthlyRow& r) { return FlgIs(r, 'B', 2); }, 1);
  const bool chained = MonthlyCarryChain;
  if (chained) ChainCarriedBalance(t);
  // Comes after the chain, whose 111 row it may add to the 110 row, and before the statement 1
  // roll-up, so that the totals include the rows changed here.
  EditionRows(t);
  RollUpMonthlyBS(t, [](const TMonthlyRow& r) { return FlgIs(r, 'B', 1); });
  const size_t months = static_cast<size_t>(t.Months);
  if (Mode == 1) {
    Cumulate(t, false);
  } else {
    for (TMonthlyRow& r : t.Rows) {
      int64_t sum = 0;
      for (size_t c = 0; c < months; ++c) sum += V(r.Cells[c]);
      r.Cells[months] = sum;
      // Adding up balances would give no meaningful total. The carried-in row takes the first
      // month and the carried-out row the last: with 100 and 130 in row 112 and 130 and 110 in row
      // 111, the totals are 100 and 110.
      if (chained && months > 0 && r.Flg('G') == "112") r.Cells[months] = r.Cells[0];
      if (chained && months > 0 && r.Flg('G') == "111") r.Cells[months] = r.Cells[months - 1];
    }
  }
  // Done after cumulating, so in cumulative mode an opening balance without any movement is enough
  // to mark a row.
  Mark(t);
  WriteTable("Mtukibetu", t);
  return true;
}

bool FillMonthlyFundTable(int Mode) {
  TPeriod period;
  if (!ReadPeriod(period)) return false;
  TMonthlyTable t = ReadTable("Mtukibetu2");
  const auto funds = ReadWorkAccounts("kamoku2", "code");
  for (TMonthlyRow& r : t.Rows) {
    // Fund rows are matched by their code field and not by the key in field 0; a row without a
    // code gets no opening.
    auto it = r.Code.empty() ? funds.end() : funds.find(r.Code);
    r.Opening = it == funds.end() ? TMonthlyCell() : it->second.Opening;
  }
  PostFundLines(t, period);
  if (EditionCode == "Brimex2") {
    const std::pair<int, const char*> groups[] = {{3, "30"}, {4, "40"}, {6, "60"}};
    for (const auto& [group, from] : groups) {
      const int B = group;  // a named copy: clang 14 cannot capture a structured binding
      RollUpMonthlyFundGroups(t, [B](const TMonthlyRow& r) { return FlgIs(r, 'B', B); });
      CopyRoleMonths(t, from, std::to_string(std::stoi(from) + 1));
    }
  }
  // Has to come before the roll-up, so that the sums can include the balance row.
  FillFundBalance(t);
  RollUpMonthlyFund(t);
  const size_t months = static_cast<size_t>(t.Months);
  if (Mode == 1) {
    Cumulate(t, true);
  } else {
    for (TMonthlyRow& r : t.Rows) {
      // Starts from what the total cell already holds and adds the months to it.
      int64_t sum = V(r.Cells[months]);
      for (size_t c = 0; c < months; ++c) sum += V(r.Cells[c]);
      r.Cells[months] = sum;
    }
  }
  Mark(t);
  WriteTable("Mtukibetu2", t);
  return true;
}

void NormalizeMonthlyTables() {
  NormalizeTable("Mtukibetu");
  // In the editions listed in KeepsFundTable the empty cells of the fund table stay empty.
  if (!KeepsFundTable()) NormalizeTable("Mtukibetu2");
}

}  // namespace app

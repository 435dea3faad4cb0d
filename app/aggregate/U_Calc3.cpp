// The statement work tables from the finished work account tables.
//
// Tables (WWW), each deleted and created afresh on every run:
//   Stock1, Stock2  kamokumei, kin0..kin6, FlgA, FlgE        no index (insertion order)
//   Flow            kamokumei, FlgA, FlgE, kin0..kin6        no index
//   BS              SNo, kamokumei, FlgA, [FlgB,] FlgE, kin0..kin6, FlgX   unique on SNo
//   CF              SNo, kamokumei, FlgA..FlgH, kin0..kin3, FlgX, 注記     unique on SNo
// kin0 is a detail amount, kin1 a group total, kin2 a section total (Stock2: kin1 the
// opening, kin4 the closing balance). FlgX 1 marks a heading or total printed without
// amounts. A copied value keeps an empty source empty; a computed one is a number.
#include "app/aggregate/U_Calc3.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/aggregate/U_Calc1_Shared.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/int_text.h"

namespace app {

// Turns the finished work account tables into statement lines, one record per printed line. Each
// calculation deletes and re-creates its output, opens a source table, walks it with First and
// Next and appends lines through a small chained writer. It then closes both sides; on an
// exception it cancels pending edits, closes the tables and rethrows. The calculations share the
// form's table objects, so one run must finish before another starts. CalcA and CalcB add up their
// own totals, while the others take totals from accounts that already hold them.
TCalc3* Calc3 = nullptr;

namespace {

using kolvex::comp::TKOLVEXTable;
using rtl::Currency;
using namespace calc1;

// The width applies to each Text column of a statement table, so 注記 in CF gets the same size as
// kamokumei.
constexpr int kNameWidth = 40;

// The leading and inner wide spaces are part of the stored text: they indent and spread the label
// on the line, and a comparison by name must include them.
const char* const kTotal = "　　合　　　計";
const char* const kSurplus = "　　　当期収支差額";
const char* const kNetIncreaseOf110 = "　　　（うち当期正味財産増減額）";
const char* const kIncomeTotal = "　　収　入　合　計";

// The form is passed as the owner of each table, which is why nothing in this code deletes them.
// The table is only configured here; it stays closed until a calculation opens it.
TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* TableName) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("WWW");
  t->SetTableName(TableName);
  return t;
}

// A column of a statement table: a name and a kind.
enum class Kind { Text, Int, Money };
struct Column {
  std::string Name;
  Kind Type;
};

// Last is inclusive: Amounts(6) gives the seven columns kin0 to kin6, Amounts(3) the four columns
// kin0 to kin3.
std::vector<Column> Amounts(int Last) {
  std::vector<Column> c;
  for (int i = 0; i <= Last; ++i) c.push_back({"kin" + std::to_string(i), Kind::Money});
  return c;
}

std::vector<Column> Join(std::initializer_list<std::vector<Column>> Parts) {
  std::vector<Column> all;
  for (const auto& p : Parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Deletes the table if it exists, creates it with Columns (and a unique primary index on
// SNo when Keyed) and opens it.
void Recreate(TKOLVEXTable& T, const std::vector<Column>& Columns, bool Keyed) {
  // The table has to be closed before it can be deleted. A filter or index order left from earlier
  // use is dropped too, since it may name a column or index the new table does not have.
  T.Close();
  T.SetFiltered(false);
  T.SetIndexFieldNames("");
  if (T.Exists()) T.DeleteTable();
  auto& fields = T.FieldDefs();
  // The definitions live on in the table object between runs. Without clearing them a second run
  // would add each column twice, and BS would mix the column sets of CalcC and CalcC2.
  fields.Clear();
  for (const Column& c : Columns) {
    switch (c.Type) {
      case Kind::Text: fields.Add(c.Name, db::ftString, WidenedTextSize(kNameWidth)); break;
      case Kind::Int: fields.Add(c.Name, db::ftInteger); break;
      case Kind::Money: fields.Add(c.Name, db::ftCurrency); break;
    }
  }
  auto& indexes = T.IndexDefs();
  indexes.Clear();
  if (Keyed) indexes.Add("", "SNo", {db::ixPrimary, db::ixUnique});
  T.CreateTable();
  T.Open();
}

const std::vector<Column> kStockColumns =
    Join({{{"kamokumei", Kind::Text}}, Amounts(6), {{"FlgA", Kind::Int}, {"FlgE", Kind::Int}}});
const std::vector<Column> kFlowColumns =
    Join({{{"kamokumei", Kind::Text}, {"FlgA", Kind::Int}, {"FlgE", Kind::Int}}, Amounts(6)});
const std::vector<Column> kBSColumns =
    Join({{{"SNo", Kind::Int}, {"kamokumei", Kind::Text}, {"FlgA", Kind::Int}, {"FlgE", Kind::Int}},
          Amounts(6),
          {{"FlgX", Kind::Int}}});
// The layout CalcC2 gives to the BS table. It differs from the CalcC layout by FlgB, needed
// because CalcC2 lists accounts of more than one FlgB value.
const std::vector<Column> kBS2Columns =
    Join({{{"SNo", Kind::Int}, {"kamokumei", Kind::Text}, {"FlgA", Kind::Int}, {"FlgB", Kind::Int},
           {"FlgE", Kind::Int}},
          Amounts(6),
          {{"FlgX", Kind::Int}}});
const std::vector<Column> kCFColumns =
    Join({{{"SNo", Kind::Int}, {"kamokumei", Kind::Text}},
          {{"FlgA", Kind::Int}, {"FlgB", Kind::Int}, {"FlgC", Kind::Int}, {"FlgD", Kind::Int},
           {"FlgE", Kind::Int}, {"FlgF", Kind::Int}, {"FlgG", Kind::Int}, {"FlgH", Kind::Int}},
          Amounts(3),
          {{"FlgX", Kind::Int}, {"注記", Kind::Text}}});

// A statement line being written: Append, then the setters, then Post.
class Line {
 public:
  // The pending record lives in the table and the Line holds just a reference to it. So a line
  // must be posted before the next Line is made on the same table, and it may be a temporary as
  // long as the chain ends in Post.
  explicit Line(TKOLVEXTable& T) : T(T) { T.Append(); }
  Line& SNo(int V) { return Int("SNo", V); }
  Line& Name(const std::string& V) {
    db::TField& f = *T.FieldByName("kamokumei");
    f.SetAsString(FitText(V, f));
    return *this;
  }
  Line& Int(const char* Field, int V) {
    T.FieldByName(Field)->SetAsInteger(V);
    return *this;
  }
  Line& Money(const char* Field, Currency V) {
    T.FieldByName(Field)->SetAsCurrency(V);
    return *this;
  }
  // The source's value as it stands, an empty one empty.
  Line& Copy(const char* Field, const db::TDataSet& Source, const char* SourceField) {
    CopyFieldValue(*Source.FieldByName(SourceField), *T.FieldByName(Field));
    return *this;
  }
  void Post() { T.Post(); }

 private:
  TKOLVEXTable& T;
};

// A blank spacer line: no field is set, so all of them stay empty. On a table keyed by SNo the
// overload with a number is needed, because each row there must have its own SNo.
void EmptyLine(TKOLVEXTable& T) { Line(T).Post(); }
void EmptyLine(TKOLVEXTable& T, int SNo) { Line(T).SNo(SNo).Post(); }

// A flag's text: an empty flag is "", neither "0" nor "1".
std::string FlagText(const db::TDataSet& T, const char* Name) { return T.FieldByName(Name)->AsString(); }
std::string Code(const db::TDataSet& T) { return T.FieldByName("code")->AsString(); }
std::string AccountName(const db::TDataSet& T) { return T.FieldByName("科目名")->AsString(); }
Currency Balance(const db::TDataSet& T) { return MoneyOf(T, "残高合計"); }
// The empty check comes first because an account without a code has no first character to read.
bool Starts(const std::string& Code, char C) { return !Code.empty() && Code[0] == C; }

// Closing and reopening makes the run start from the current rows with the wanted filter. The
// index order set in the constructor is left alone, and the calculations rely on it.
void OpenSource(TKOLVEXTable& T, const std::string& Filter) {
  T.Close();
  T.SetFilter(Filter);
  T.SetFiltered(true);
  T.Open();
}

// Closes the statement and source tables; a pending edit is given up first, so that an
// engine error leaves nothing in edit mode.
void CloseAll(std::initializer_list<TKOLVEXTable*> Tables) {
  CancelEdits(Tables);
  for (TKOLVEXTable* t : Tables) t->Close();
}

}  // namespace

TCalc3::TCalc3(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Calc3");
  SetCaption("正味財産計算");
  kamokuTB = NewTable(this, "kamokuTB", "kamoku");
  kamokuTB->SetIndexFieldNames("code");
  kamokuTB->SetFilter("FlgB=1");
  kamokuTB->SetFiltered(true);
  kamokuTB2 = NewTable(this, "kamokuTB2", "kamoku");
  // FlgC leads the index so that all debit rows (0) come before the credit rows (1). CalcB depends
  // on this when it stops reading at the first credit row.
  kamokuTB2->SetIndexFieldNames("FlgC;FlgB;code");
  kamokuTB2->SetFilter("FlgB=2");
  kamokuTB2->SetFiltered(true);
  kamo2TB = NewTable(this, "kamo2TB", "kamoku2");
  kamo2TB->SetIndexFieldNames("SNo");
  kamo2TB->SetFilter("FlgB=2");
  kamo2TB->SetFiltered(true);
  Stock1TB = NewTable(this, "Stock1TB", "Stock1");
  Stock2TB = NewTable(this, "Stock2TB", "Stock2");
  FlowTB = NewTable(this, "FlowTB", "Flow");
  BSTB = NewTable(this, "BSTB", "BS");
  CFTB = NewTable(this, "CFTB", "CF");
}

TCalc3::~TCalc3() {
  // The global is cleared only when it points at this very object, so destroying another instance
  // leaves it intact.
  if (app::Calc3 == this) app::Calc3 = nullptr;
}

// ---- the net-asset statement -----------------------------------------------------------------

void TCalc3::CalcA() {
  // Order matters here: Stock2 is completed first because its closing line gives D, the period's
  // surplus, which then opens either the increase or the decrease part of Stock1.
  TKOLVEXTable& k = *kamokuTB;
  TKOLVEXTable& s1 = *Stock1TB;
  TKOLVEXTable& s2 = *Stock2TB;
  try {
    Recreate(s2, kStockColumns, false);
    Recreate(s1, kStockColumns, false);
    OpenSource(k, "FlgB=1");

    // Stock2: the fund accounts of each side with their opening and closing balances.
    auto fundBlock = [&](const char* Side, Currency& Opening, Currency& Closing) {
      for (k.First(); !k.Eof(); k.Next()) {
        // The flags are compared as text, so an account with an empty FlgC or FlgG is not taken
        // for a 0 or a 1 and stays out of the block.
        if (FlagText(k, "FlgC") != Side || FlagText(k, "FlgG") != "1") continue;
        // The printed opening is copied and may be empty, while the sums below use MoneyOf, where
        // an empty opening adds nothing. An account opened this period thus shows a blank but does
        // not disturb the total.
        Line(s2).Name(AccountName(k)).Copy("kin1", k, "前残高").Copy("kin4", k, "残高合計").Post();
        Opening = Plus(Opening, MoneyOf(k, "前残高"));
        Closing = Plus(Closing, Balance(k));
      }
      Line(s2).Name(kTotal).Money("kin1", Opening).Money("kin4", Closing).Post();
      EmptyLine(s2);
    };
    Currency debitOpening, debitClosing, creditOpening, creditClosing;
    fundBlock("0", debitOpening, debitClosing);
    fundBlock("1", creditOpening, creditClosing);
    const Currency opening = Minus(debitOpening, creditOpening);
    const Currency closing = Minus(debitClosing, creditClosing);
    Line(s2).Name("次期繰越収支差額").Money("kin1", opening).Money("kin4", closing).Post();
    // With debit balances of 275,000 and 343,000 and credit balances of 10,000 and 12,000, opening
    // is 265,000, closing 331,000 and D 66,000.
    const Currency D = Minus(closing, opening);

    // Stock1: the period's movements of the other asset and liability accounts.
    auto movements = [&](char Leading, const char* Column) {
      // Writes the detail lines while summing them, so the caller must write the group's heading
      // before the call and its total after it. Accounts with FlgG 1 are left out because their
      // net change is already contained in D; listing them would count it twice. An account with
      // an empty FlgG is kept, one with an empty FlgA is not.
      Currency sum;
      for (k.First(); !k.Eof(); k.Next()) {
        if (!Starts(Code(k), Leading) || FlagText(k, "FlgA") != "0" || FlagText(k, "FlgG") == "1")
          continue;
        const Currency amount = MoneyOf(k, Column);
        if (amount.Value == 0) continue;
        Line(s1).Name("　" + AccountName(k)).Money("kin0", amount).Post();
        sum = Plus(sum, amount);
      }
      return sum;
    };
    auto heading = [&](const char* Text) { Line(s1).Name(Text).Post(); };
    auto groupTotal = [&](const char* Text, Currency Sum) { Line(s1).Name(Text).Money("kin1", Sum).Post(); };
    auto partTotal = [&](const char* Text, Currency Sum) { Line(s1).Name(Text).Money("kin2", Sum).Post(); };

    heading("１　増加の部");
    heading("　(1) 資産増加額");
    Currency assetsUp;
    // A surplus counts as an asset increase, a deficit is listed further down with its sign turned
    // as an asset decrease. When D is zero neither part shows the line.
    if (D.Value > 0) {
      Line(s1).Name(kSurplus).Money("kin0", D).Post();
      assetsUp = D;
    }
    assetsUp = Plus(assetsUp, movements('1', "借方"));
    groupTotal("　　　資産増加額合計", assetsUp);
    heading("　(2) 負債減少額");
    const Currency debtsDown = movements('2', "借方");
    groupTotal("　　　負債減少額合計", debtsDown);
    const Currency increase = Plus(assetsUp, debtsDown);
    partTotal("　増　加　額　合　計", increase);
    EmptyLine(s1);

    heading("２　減少の部");
    heading("　(1) 資産減少額");
    Currency assetsDown;
    if (D.Value < 0) {
      Line(s1).Name(kSurplus).Money("kin0", Negated(D)).Post();
      assetsDown = Negated(D);
    }
    assetsDown = Plus(assetsDown, movements('1', "貸方"));
    groupTotal("　　　資産減少額合計", assetsDown);
    heading("　(2) 負債増加額");
    const Currency debtsUp = movements('2', "貸方");
    groupTotal("　　　負債増加額合計", debtsUp);
    const Currency decrease = Plus(assetsDown, debtsUp);
    partTotal("　減　少　額　合　計", decrease);
    EmptyLine(s1);

    partTotal("　当期正味財産増減額", Minus(increase, decrease));
    // The net assets carried forward: the row after the first FlgG 110 row.
    bool found = false;
    // Leaves the cursor on the wanted row, from which both closing lines copy. If no 110 row
    // exists, or it is the last row, found stays false and the two lines are written without
    // amounts.
    for (k.First(); !k.Eof(); k.Next()) {
      if (FlagText(k, "FlgG") == "110") {
        k.Next();
        found = !k.Eof();
        break;
      }
    }
    Line opened(s1);
    opened.Name("　前期繰越正味財産額");
    if (found) opened.Copy("kin2", k, "前残高");
    opened.Post();
    Line closed(s1);
    closed.Name("　期末正味財産合計額");
    if (found) closed.Copy("kin2", k, "残高合計");
    closed.Post();
  } catch (...) {
    CloseAll({&s1, &s2, &k});
    throw;
  }
  CloseAll({&s1, &s2, &k});
}

// ---- the net-asset change by cause ------------------------------------------------------------

void TCalc3::CalcB() {
  TKOLVEXTable& k = *kamokuTB2;
  TKOLVEXTable& f = *FlowTB;
  try {
    Recreate(f, kFlowColumns, false);
    OpenSource(k, "FlgB=2");

    // One part: the accounts of side FlgC with a balance, grouped under their FlgA 3
    // headings; only a group's last account line keeps the group's sum in kin1.
    auto part = [&](int FlgC, bool StopAtCreditSide) {
      // Both sums start at zero for each part, and group starts again at each heading.
      Currency group, total;
      for (k.First(); !k.Eof(); k.Next()) {
        const int side = IntOf(k, "FlgC");
        // Safe to end early only because the source is sorted by FlgC first. The credit part
        // cannot do the same: it has to pass over the debit rows to reach its own.
        if (StopAtCreditSide && side == 1) break;
        if (side != FlgC || Balance(k).Value == 0) continue;
        const int a = IntOf(k, "FlgA");
        if (a == 3) {
          Line(f).Name("　　" + AccountName(k)).Post();
          group = {};
        } else if (a == 0 || a == 1) {
          // Each account line is written with the running group sum, and the sum on the line
          // before it is wiped. Balances 10, 20 and 30 write 10, 30 and 60, and only the 60
          // remains. After a heading the wipe hits the heading line, so the finished group's last
          // line keeps its sum.
          if (f.RecordCount() > 0) {
            f.Last();
            f.Edit();
            f.FieldByName("kin1")->Clear();
            f.Post();
          }
          // A FlgA 1 account gets a line with its balance but enters neither sum.
          if (a == 0) {
            group = Plus(group, Balance(k));
            total = Plus(total, Balance(k));
          }
          Line(f)
              .Name("　" + AccountName(k))
              .Money("kin0", Balance(k))
              .Int("FlgA", a)
              .Int("FlgE", IntOf(k, "FlgE"))
              .Money("kin1", group)
              .Post();
        }
      }
      Line(f).Name(kTotal).Money("kin2", total).Post();
      EmptyLine(f);
    };
    Line(f).Name("Ⅰ　増加原因の部").Post();
    part(1, false);
    Line(f).Name("Ⅱ　減少原因の部").Post();
    part(0, true);
    // A separate pass over both sides, since these accounts close the statement whatever their
    // FlgC; here a zero balance does not suppress the line.
    for (k.First(); !k.Eof(); k.Next())
      if (IntOf(k, "FlgG") >= 111) Line(f).Name(AccountName(k)).Copy("kin2", k, "残高合計").Post();
    EmptyLine(f);
  } catch (...) {
    CloseAll({&f, &k});
    throw;
  }
  CloseAll({&f, &k});
}

// ---- the balance sheet -----------------------------------------------------------------------

void TCalc3::CalcC() {
  TKOLVEXTable& k = *kamokuTB;
  TKOLVEXTable& bs = *BSTB;
  try {
    Recreate(bs, kBSColumns, true);
    // The headings are written unconditionally, so a section without accounts still shows its
    // title. Their numbers are reserved: an account line computed onto one of them would break the
    // unique index.
    for (const auto& [sno, text] : {std::pair{10, "Ⅰ　資産の部"}, {1000, "　１　流動資産"},
                                    {2000, "　２　固定資産"}, {4900, "Ⅱ　負債の部"},
                                    {5000, "　１　流動負債"}, {6000, "　２　固定負債"},
                                    {8000, "Ⅲ　正味財産の部"}})
      Line(bs).SNo(sno).Name(text).Int("FlgX", 1).Post();
    OpenSource(k, "FlgB=1");

    // Assets and liabilities: FlgA 3 opens a group of a thousand numbers whose total
    // stands at +990, FlgA 4 is the section total.
    auto section = [&](char Leading, int Start, int TotalSNo) {
      // n is the last number handed out and runs on across groups. From 0, the first group moves
      // it to 1000, puts its total at 1990 and its blank at 1991, and two accounts take 1002 and
      // 1003. The next group then starts from 2003, with its total at 2993 and its first account
      // at 2005.
      int n = Start;
      for (k.First(); !k.Eof(); k.Next()) {
        const int a = IntOf(k, "FlgA");
        if (!Starts(Code(k), Leading) || a >= 5) continue;
        if (a == 4) {
          // The section total has a fixed number, so a second FlgA 4 account on the same side
          // raises the engine's key violation and ends the run.
          Line(bs).SNo(TotalSNo).Name(AccountName(k)).Money("kin2", Balance(k)).Post();
          EmptyLine(bs, TotalSNo + 1);
        } else if (a == 3) {
          n += 1000;
          Line(bs).SNo(n + 990).Name("　" + AccountName(k) + "合計").Money("kin1", Balance(k)).Post();
          EmptyLine(bs, n + 991);
        }
        // The number advances for each row that passes the filter, also for headings, totals and
        // rows that write no detail line, so gaps in SNo are normal.
        ++n;
        if (a == 0 || a == 1 || a == 2)
          Line(bs).SNo(n).Name("　" + AccountName(k)).Money("kin0", Balance(k)).Copy("FlgA", k, "FlgA")
              .Copy("FlgE", k, "FlgE").Post();
      }
    };
    section('1', 0, 3990);
    section('2', 4000, 7990);

    // Net assets, then the closing total of "99920".
    int n = 9000;
    for (k.First(); !k.Eof(); k.Next()) {
      const int a = IntOf(k, "FlgA");
      const std::string code = Code(k);
      const bool total = a == 5 && code == "99920";
      if (!total && !(Starts(code, '3') && a < 4)) continue;
      if (total) {
        // This blank follows n, unlike the fixed 9990 and 9991: after 9002 it lands on 9993.
        EmptyLine(bs, n + 991);
        Line(bs).SNo(9990).Name("負債及び正味財産合計").Money("kin2", Balance(k)).Int("FlgX", 1).Post();
        EmptyLine(bs, 9991);
      }
      ++n;
      if (total) continue;
      if (a == 3) {
        Line(bs).SNo(n).Name("　" + AccountName(k)).Money("kin2", Balance(k)).Post();
      } else if (a == 0 || a == 1 || a == 2 || a == -1) {
        Line(bs).SNo(n).Name("　" + AccountName(k)).Money("kin2", Balance(k)).Copy("FlgA", k, "FlgA")
            .Copy("FlgE", k, "FlgE").Post();
      }
      // The extra line takes its own number directly after the account: balance 280,000 less
      // opening 250,000 gives 30,000 at the next SNo.
      if (IntOf(k, "FlgG") == 110) {
        ++n;
        Line(bs).SNo(n).Name(kNetIncreaseOf110)
            .Money("kin2", Minus(Balance(k), MoneyOf(k, "期首繰越"))).Int("FlgX", 1).Post();
      }
    }
  } catch (...) {
    CloseAll({&bs, &k});
    throw;
  }
  CloseAll({&bs, &k});
}

void TCalc3::CalcC2() {
  TKOLVEXTable& k = *kamokuTB;
  TKOLVEXTable& bs = *BSTB;
  // CalcC2 reads without the filter, so it is restored on both the normal and the failing path.
  // The table is closed first and stays closed.
  auto filterBackOn = [&k] {
    k.Close();
    k.SetFilter("FlgB=1");
    k.SetFiltered(true);
  };
  try {
    Recreate(bs, kBS2Columns, true);
    k.Close();
    k.SetFiltered(false);
    k.Open();
    for (k.First(); !k.Eof(); k.Next()) {
      // Converted before the line is appended, so a code that is no number raises without leaving
      // a half-filled record. Two codes giving the same number would collide on the unique SNo.
      const int sno = rtl::StrToInt(Code(k));
      const int a = IntOf(k, "FlgA"), g = IntOf(k, "FlgG");
      Line row(bs);
      row.SNo(sno).Name("　" + AccountName(k)).Copy("FlgA", k, "FlgA").Copy("FlgB", k, "FlgB")
          .Copy("FlgE", k, "FlgE");
      if (a < 3) row.Money("kin0", Balance(k));
      else if (a == 3) row.Money("kin1", Balance(k)).Int("FlgX", 1);
      else if (a >= 4 && a <= 8) row.Money("kin2", Balance(k)).Int("FlgX", 1);
      else if (a == 9) row.Int("FlgX", 1);
      // FlgG overrides the column chosen from FlgA, so the amount already set must be cleared or
      // it would print twice. An account with FlgA 0 and FlgG 110 moves from kin0 to kin1.
      if (g == 100 || g == 110) {
        bs.FieldByName("kin0")->Clear();
        row.Money("kin1", Balance(k)).Int("FlgX", 1);
      } else if (g == 112 || g == 114 || g == 140 || g == 141) {
        Clear(bs, {"kin0", "kin1"});
        row.Money("kin2", Balance(k)).Int("FlgX", 1);
      }
      row.Post();
    }
  } catch (...) {
    CloseAll({&bs, &k});
    filterBackOn();
    throw;
  }
  CloseAll({&bs, &k});
  filterBackOn();
}

// ---- the income-and-expenditure statement with budget ----------------------------------------

void TCalc3::CalcD() {
  TKOLVEXTable& k2 = *kamo2TB;
  TKOLVEXTable& cf = *CFTB;
  try {
    Recreate(cf, kCFColumns, true);
    OpenSource(k2, "FlgB=2");
    auto part = [&](int FlgC, int Heading, const char* Text) {
      Line(cf).SNo(Heading).Name(Text).Int("FlgA", 9).Int("FlgC", FlgC).Int("FlgX", 1).Post();
      // Lines are numbered on from the heading in source order, not by the source's own SNo: 1001,
      // 1002 and so on. The income part has room for 999 lines; one more would take 2000, the
      // number of the expenditure heading.
      int sno = Heading;
      for (k2.First(); !k2.Eof(); k2.Next()) {
        // The null test keeps a row without FlgC out of both parts instead of letting it pass as
        // side 0.
        if (k2.FieldByName("FlgC")->IsNull() || IntOf(k2, "FlgC") != FlgC) continue;
        Line row(cf);
        row.SNo(++sno);
        // Only the income total gets a fixed label; the expenditure total keeps the name from the
        // source.
        if (FlgC == 1 && IntOf(k2, "FlgA") == 5) row.Name(kIncomeTotal);
        else row.Copy("kamokumei", k2, "科目名");
        row.Copy("kin0", k2, "予算").Copy("kin1", k2, "残高合計").Copy("kin2", k2, "差異")
            .Copy("kin3", k2, "当初予算").Copy("注記", k2, "注記");
        for (const char* flag : {"FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG"})
          row.Copy(flag, k2, flag);
        row.Post();
      }
    };
    part(1, 1000, "Ⅰ　収　入　の　部");
    part(0, 2000, "Ⅱ　支　出　の　部");
  } catch (...) {
    CloseAll({&cf, &k2});
    throw;
  }
  CloseAll({&cf, &k2});
}

}  // namespace app

// The department breakdown tables: utiwake (the chart) and utiwake2 (the fund statement)
// of the work folder, re-created for the departments of the current consolidation.
//
// Layout (field index): 0 code, 1 科目名, 2-6 FlgA FlgB FlgC FlgE FlgH, 7 kubun, then the
// amount block from 8: one column "部門<code>" per selected department after the first
// (selection in code order; the first, normally the summary department itself, is
// represented by "部門0"), "部門0", naitori, kei; then (utiwake2: SNo) FlgG G1 G2 chk.
// Block position p is field 8 + p; UtiwakeColumnMap[code] - 1 is a department's position.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/aggregate/U_Calc1_Shared.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

namespace app {
namespace {

using namespace calc1;
using kolvex::comp::TKOLVEXQuery;
using rtl::Currency;

// The order matters: positions in the amount block follow the row order, and ColumnRows treats the
// first row specially.
const char* const kSelectionSQL = " Select * From bumon Where F11=1 Order By code ";
const char* const kNoDepartments = "集計できる部門がありません。";
const char* const kTooManyDepartments = "部門は98まで、部門コードは99までしか集計できません。";
constexpr int kMaxDepartments = 98;
// A code is used directly as an index into UtiwakeColumnMap, which is cleared for 0 to 99.
constexpr int kMaxCode = 99;
// Two text fields and six integers from LeadingFields come before the amounts. A field added there
// must move this constant too, or the amounts land in the wrong columns.
constexpr int kFirstAmount = 8;

// The balance sheet accounts have flgB 1, the statement accounts 2 or more. Rows with B_ID 0 are
// left out of both, so the amounts read are those of departments 1 to 99.
const char* const kDeptRowsBalance = "B_ID>0 and B_ID<100 and flgB=1";
const char* const kDeptRowsStatements = "B_ID>0 and B_ID<100 and flgB>=2";
const char* const kOpeningFundRow = "#1020";

// These two have no kubun condition: the runs are found in the kubun 1 rows, but the mark goes to
// the rows of kubun 1, 2 and 3 alike.
const char* const kLunetSetG1 = "UpDate utiwake Set G1=:PM1 where Code>=:PM2 and Code<=:PM3";
const char* const kLunetSetG2 = "UpDate utiwake Set G2=:PM1 where Code>=:PM2 and Code<=:PM3";
const char* const kLunetShade = "UpDate utiwake Set G2=1 where FlgA=10 and FlgB=2";
// PM4 stands first in the text but is bound by name, so it stays the fourth value handed to
// ExecWork.
const char* const kBrimexSetG1 =
    "UpDate utiwake Set G1=:PM1 where kubun=:PM4 and Code>=:PM2 and Code<=:PM3";
const char* const kBrimexSetG1Fund =
    "UpDate utiwake2 Set G1=:PM1 where kubun=:PM4 and SNo>=:PM2 and SNo<=:PM3";

const char* const kUtitbl[] = {"utitblA1", "utitblA2", "utitblA3"};

bool IsEdition(const char* Code) { return EditionCode == Code; }

// Returns a table that is set up but still closed; the caller picks the index and opens it, or
// re-creates it first. The caller owns it.
std::unique_ptr<TKOLVEXTable> Open(const char* Database, const char* Name) {
  auto t = std::make_unique<TKOLVEXTable>();
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(Name);
  return t;
}

// One selected department.
struct Department {
  int Code = 0;
  std::string Name;
  // F1 = 1 marks an input department, whose column enters the elimination sum. F4 is the level,
  // compared with BumonF4 when the columns are one level down.
  int F1 = 0, F4 = 0;
  bool HasColumn = false;
};

std::vector<Department> ReadSelection(TKOLVEXQuery& Q) {
  Q.Close();
  Q.SetSQLText(kSelectionSQL);
  Q.Open();
  std::vector<Department> rows;
  for (; !Q.Eof(); Q.Next())
    rows.push_back({Q.FieldByName("code")->AsInteger(), Q.FieldByName("Bumonmei")->AsString(),
                    Q.FieldByName("F1")->AsInteger(), Q.FieldByName("F4")->AsInteger()});
  Q.Close();
  return rows;
}

// The refusal of a selection the layout cannot hold; nothing has been touched yet.
void CheckSelection(const std::vector<Department>& Rows) {
  // The message is shown here because EAbort is by convention a silent exception. Past this check
  // Rows[0] exists, which ColumnRows relies on.
  if (Rows.empty()) {
    ui::ShowMessage(kNoDepartments);
    throw rtl::EAbort();
  }
  // Code 0 is accepted, as the summary department may have it.
  const bool outOfRange = std::any_of(Rows.begin(), Rows.end(), [](const Department& d) {
    return d.Code < 0 || d.Code > kMaxCode;
  });
  if (static_cast<int>(Rows.size()) > kMaxDepartments || outOfRange) {
    ui::ShowMessage(kTooManyDepartments);
    throw rtl::EAbort();
  }
}

// The order here fixes the field indexes 0 to 7. The definitions are cleared first, because the
// same component may still hold those of an earlier build.
void LeadingFields(db::TFieldDefs& f) {
  f.Clear();
  f.Add("code", db::ftString, WidenedTextSize(5));
  f.Add("科目名", db::ftString, WidenedTextSize(40));
  for (const char* flag : {"FlgA", "FlgB", "FlgC", "FlgE", "FlgH", "kubun"}) f.Add(flag, db::ftInteger);
}

// An existing table is dropped with its rows, so the content has to be filled in again after each
// call. The department codes in Columns must differ, as they form the field names.
void Recreate(TKOLVEXTable& T, const std::vector<Department>& Columns, bool Fund) {
  T.Close();
  if (T.Exists()) T.DeleteTable();
  auto& f = T.FieldDefs();
  LeadingFields(f);
  for (const Department& d : Columns) {
    f.Add("部門" + std::to_string(d.Code), db::ftCurrency);
    ui::Application->ProcessMessages();
  }
  // These three follow the department columns in this order; FirstElimination and the captions
  // find them by counting from the column counts.
  for (const char* amount : {"部門0", "naitori", "kei"}) f.Add(amount, db::ftCurrency);
  // SNo comes after the amounts, so that they begin at field 8 in both tables.
  if (Fund) f.Add("SNo", db::ftInteger);
  for (const char* flag : {"FlgG", "G1", "G2", "chk"}) f.Add(flag, db::ftInteger);
  auto& i = T.IndexDefs();
  i.Clear();
  // The indexes decide which keys FindKey can use later: kubun with SNo or code for the budgets,
  // and kubunFlgCCode for the opening fund row.
  if (Fund) {
    i.Add("", "kubun;SNo", {db::ixPrimary, db::ixUnique});
    i.Add("kubunFlgCCode", "kubun;FlgC;code", {});
    i.Add("kubunFlgCFlgH", "kubun;FlgC;FlgH", {});
  } else {
    i.Add("", "kubun;code", {db::ixPrimary, db::ixUnique});
    i.Add("kubunFlgCCode", "kubun;FlgC;code", {});
    i.Add("FlgCBH", "kubun;FlgC;FlgB;FlgH", {});
  }
  T.CreateTable();
}

// A flag copied as it stands: an empty one stays empty.
void CopyFlag(const db::TDataSet& From, db::TDataSet& To, const char* Name) {
  const db::TField* f = From.FieldByName(Name);
  if (!f->IsNull()) To.FieldByName(Name)->SetAsString(f->AsString());
}

// Writes the chart three times, once per kubun, with the amounts left empty: 200 accounts give 600
// rows. The later steps look these rows up and skip a key they can't find, so they depend on this
// step having run.
void AppendAccounts(TKOLVEXTable& Chart, TKOLVEXTable& Target, bool Fund) {
  for (int kubun = 1; kubun <= 3; ++kubun) {
    for (Chart.First(); !Chart.Eof(); Chart.Next()) {
      Target.Append();
      Target.FieldByName("code")->SetAsString(Chart.FieldByName("code")->AsString());
      const std::string name = Chart.FieldByName("科目名")->AsString();
      // The names of utiwake pass through surashdori; those of utiwake2 are stored as read.
      Target.FieldByName("科目名")->SetAsString(Fund ? name : TCalc5::surashdori(name));
      for (const char* flag : {"FlgA", "FlgB", "FlgC", "FlgE", "FlgG", "FlgH"}) CopyFlag(Chart, Target, flag);
      if (Fund) CopyFlag(Chart, Target, "SNo");
      Target.FieldByName("kubun")->SetAsInteger(kubun);
      Target.Post();
    }
  }
}

// Position 0 is field 8. No range check is made, so callers drop a negative position from Bpoint
// first.
db::TField* Amount(db::TDataSet& T, int Position) { return T.Fields()[kFirstAmount + Position]; }

// Replaces the amount of the current record, which the caller must have found first. When several
// source rows hit the same cell, the last one stands.
void SetAmount(TKOLVEXTable& T, int Position, Currency Value) {
  T.Edit();
  Amount(T, Position)->SetAsCurrency(Value);
  T.Post();
}

// Adds to the amount instead, for a cell that gathers several accounts.
void AddAmount(TKOLVEXTable& T, int Position, Currency Value) {
  T.Edit();
  db::TField* f = Amount(T, Position);
  f->SetAsCurrency(Plus(f->AsCurrency(), Value));
  T.Post();
}

// Step 8: the opening balances of the balance sheet into kubun 1, the running sums into
// the FlgG 112 rows, the FlgG 901-919 openings into the FlgG 132 rows, and the
// designation lists.
void WriteOpenings(TKOLVEXTable& Utiwake, TKOLVEXTable& Mkamoku, int Columns) {
  // One sum per position of the block, the three closing columns included.
  std::vector<Currency> designated(Columns);
  Filter(Mkamoku, kDeptRowsBalance);
  Utiwake.SetIndexFieldNames("kubun;code");
  Utiwake.Open();
  for (Mkamoku.First(); !Mkamoku.Eof(); Mkamoku.Next()) {
    // Bpoint gives -1 for a department without a column in this breakdown; its balances are left
    // out.
    const int p = TCalc5::Bpoint(IntOf(Mkamoku, "B_ID"));
    if (p < 0) continue;
    const Currency opening = MoneyOf(Mkamoku, "期首繰越");
    const int g = IntOf(Mkamoku, "FlgG");
    // Summed before the lookup, so the amount counts even when the account has no row in utiwake.
    if (g >= 901 && g <= 919) designated[p] = Plus(designated[p], opening);
    if (Utiwake.FindKey({db::Variant(int32_t(1)), Mkamoku.FieldByName("code")->AsVariant()}))
      SetAmount(Utiwake, p, opening);
  }
  // Only the department columns have an A; the other positions get 0.
  for (int p = UtiwakeBumonCount - 1; p < Columns; ++p) designated[p] = {};

  // The walk goes by kubun and then code, and the sum is not reset at a 112 row. Openings of 500
  // and 200 on FlgG 110 rows give 700 on the next 112 row, and a later 112 row includes them
  // again. The budgets are written after this step, so they can't enter the sum.
  std::vector<Currency> running(Columns);
  for (Utiwake.First(); !Utiwake.Eof(); Utiwake.Next()) {
    const int g = IntOf(Utiwake, "FlgG");
    if (g == 110 || g == 100)
      for (int p = 0; p < Columns; ++p) running[p] = Plus(running[p], Amount(Utiwake, p)->AsCurrency());
    if (g == 112 || g == 132) {
      Utiwake.Edit();
      for (int p = 0; p < Columns; ++p) Amount(Utiwake, p)->SetAsCurrency(g == 112 ? running[p] : designated[p]);
      Utiwake.Post();
    }
    const std::string code = Utiwake.FieldByName("code")->AsString();
    // FlgG 921 goes to entry 0 and 926 to entry 5. If several rows share a flag, the last one in
    // the walk stays in the list.
    if (g >= 921 && g <= 926) DesignatedCodes921[g - 921] = code;
    // This list runs to 920, one further than the sums above, and takes rows with FlgC 1. The null
    // test keeps an empty flag apart from a stored value.
    if (IntOf(Utiwake, "FlgB") == 1 && !Utiwake.FieldByName("FlgC")->IsNull() && IntOf(Utiwake, "FlgC") == 1 &&
        g >= 901 && g <= 920)
      DesignatedCodes901[g - 901] = code;
  }
  Utiwake.Close();
  Unfilter(Mkamoku);
}

// Step 9: the budgets of the statements into kubun 2 and 3.
void WriteBudgets(TKOLVEXTable& Target, TKOLVEXTable& Source, const char* Key) {
  Filter(Source, kDeptRowsStatements);
  Target.SetIndexFieldNames(std::string("kubun;") + Key);
  Target.Open();
  for (Source.First(); !Source.Eof(); Source.Next()) {
    const int p = TCalc5::Bpoint(IntOf(Source, "B_ID"));
    if (p < 0) continue;
    const db::Variant key = Source.FieldByName(Key)->AsVariant();
    // One source row feeds two records: 予算 goes to kubun 2 and 次年度予算 to kubun 3.
    if (Target.FindKey({db::Variant(int32_t(2)), key})) SetAmount(Target, p, MoneyOf(Source, "予算"));
    if (Target.FindKey({db::Variant(int32_t(3)), key})) SetAmount(Target, p, MoneyOf(Source, "次年度予算"));
  }
  Target.Close();
  Unfilter(Source);
}

// Step 10: the opening fund balance on "#1020": the fund accounts' openings, debit-side
// ones added and credit-side ones subtracted (Lunetx2: by FlgH 10 and 20).
void WriteOpeningFund(TKOLVEXTable& Utiwake2, TKOLVEXTable& Mkamoku) {
  Filter(Mkamoku, kDeptRowsBalance);
  // With this index the lookup below also asks for FlgC 1, so a "#1020" row with another FlgC is
  // not found and nothing is written.
  Utiwake2.SetIndexName("kubunFlgCCode");
  Utiwake2.Open();
  const bool lunet = IsEdition("Lunetx2");
  for (Mkamoku.First(); !Mkamoku.Eof(); Mkamoku.Next()) {
    const int p = TCalc5::Bpoint(IntOf(Mkamoku, "B_ID"));
    if (p < 0) continue;
    // An empty flag becomes -1, so that an account without FlgC is not taken for a debit-side one
    // with FlgC 0.
    const auto flag = [&](const char* Name) {
      const db::TField* f = Mkamoku.FieldByName(Name);
      return f->IsNull() ? -1 : f->AsInteger();
    };
    int sign = 0;
    // Debit-side openings of 1000 and credit-side ones of 300 leave 700 on the row. An account
    // that matches neither side gets sign 0 and is passed over.
    if (lunet) sign = flag("FlgH") == 10 ? 1 : flag("FlgH") == 20 ? -1 : 0;
    else if (flag("FlgG") == 1) sign = flag("FlgC") == 0 ? 1 : flag("FlgC") == 1 ? -1 : 0;
    if (sign == 0) continue;
    if (!Utiwake2.FindKey({db::Variant(int32_t(1)), db::Variant(int32_t(1)), db::Variant(std::string(kOpeningFundRow))}))
      continue;
    const Currency opening = MoneyOf(Mkamoku, "期首繰越");
    AddAmount(Utiwake2, p, sign > 0 ? opening : Negated(opening));
  }
  Utiwake2.Close();
  Unfilter(Mkamoku);
}

// Step 11: the inter-division accounts of the balance sheet eliminated against the sum of
// the input departments' columns.
void FirstElimination(TKOLVEXTable& Utiwake, const std::vector<int>& InputPositions) {
  Filter(Utiwake, "kubun=1 and FlgB=1");
  const auto has = [](const std::string& Name, const char* Word) { return Name.find(Word) != std::string::npos; };
  // With three selected departments the column count is 5: positions 0 and 1 are departments, 2 is
  // 部門0, 3 is naitori and 4 is kei.
  const int naitori = UtiwakeColumnCount - 2;
  for (Utiwake.First(); !Utiwake.Eof(); Utiwake.Next()) {
    const std::string name = Utiwake.FieldByName("科目名")->AsString();
    bool eliminate = false;
    // The higher the level shown, the more kinds of account cancel out: at BumonF4 0 all three, at
    // 1 the 拠点区分間 and service ones, at 2 the service ones. The last kind is searched for in
    // half-width and full-width spelling.
    if (BumonF4 == 0 && has(name, "事業区分間")) eliminate = true;
    if (BumonF4 <= 1 && has(name, "拠点区分間")) eliminate = true;
    if (BumonF4 <= 2 && (has(name, "ｻｰﾋﾞｽ区分間") || has(name, "サービス区分間"))) eliminate = true;
    if (IsEdition("Dusorx4") && has(name, "他会計")) eliminate = true;
    if (!eliminate) continue;
    Currency sum;
    for (int p : InputPositions) sum = Plus(sum, Amount(Utiwake, p)->AsCurrency());
    SetAmount(Utiwake, naitori, Negated(sum));
  }
  Unfilter(Utiwake);
}

// Binds the values by place: the first to PM1, the second to PM2 and so on. It uses the shared
// DM->WQuery, so a result another caller still has open there is closed.
void ExecWork(const std::string& SQL, const std::vector<db::Variant>& Params = {}) {
  TKOLVEXQuery& q = *DM->WQuery;
  q.Close();
  q.SetSQLText(SQL);
  for (size_t i = 0; i < Params.size(); ++i)
    q.ParamByName("PM" + std::to_string(i + 1))->SetValue(Params[i]);
  ExecChangingSQL(q);
  q.Close();
}

// The group headings' runs: for heading n (in key order) the rows from its key up to the
// next heading's key minus 1 (the last up to 99999) take Mark(n). Codes are compared as
// text: a bound is written as wide as the code it comes from, so that a chart of
// four-digit codes keeps its runs.
void NumberRuns(TKOLVEXTable& T, const std::string& Where, const char* Key, const char* Update, int Kubun,
                const std::function<int(int)>& Mark) {
  Filter(T, Where);
  // The keys are collected before the first update, so the filtered walk is finished and the
  // filter gone when the statements change the table.
  std::vector<std::pair<int, size_t>> starts;  // the key and its written width
  for (T.First(); !T.Eof(); T.Next())
    starts.emplace_back(T.FieldByName(Key)->AsInteger(), rtl::Trim(T.FieldByName(Key)->AsString()).size());
  Unfilter(T);
  std::sort(starts.begin(), starts.end());
  const bool text = std::string(Key) == "code";
  // If the next heading is "0500", the bound is 499 written four wide, "0499". Without the zero it
  // would be "499", which as text sorts after "0500" and would let the run reach into the next
  // one.
  const auto key = [text](int v, size_t Width) {
    if (!text) return db::Variant(int32_t(v));
    std::string s = std::to_string(v);
    return db::Variant(std::string(s.size() < Width ? Width - s.size() : 0, '0') + s);
  };
  for (size_t n = 0; n < starts.size(); ++n) {
    const db::Variant last =
        n + 1 < starts.size() ? key(starts[n + 1].first - 1, starts[n + 1].second) : key(99999, 5);
    // Mark gets the heading's number from 1. Rows before the first heading are in no run and keep
    // an empty mark; with no headings no statement is run.
    std::vector<db::Variant> params = {db::Variant(int32_t(Mark(static_cast<int>(n) + 1))),
                                       key(starts[n].first, starts[n].second), last};
    // Kubun 0 stands for a statement without PM4, so it must match the Update text passed in.
    if (Kubun > 0) params.push_back(db::Variant(int32_t(Kubun)));
    ExecWork(Update, params);
  }
}

void GroupMarks(TKOLVEXTable& Utiwake, TKOLVEXTable& Utiwake2, bool KubunOneOnly) {
  if (IsEdition("Lunetx2")) {
    Utiwake.SetIndexFieldNames("kubun;code");
    NumberRuns(Utiwake, "kubun=1 and FlgB=2 and FlgA=10", "code", kLunetSetG1, 0, [](int n) { return n; });
    // G2 alternates 1, 2, 1, 2 along the FlgA 9 runs.
    NumberRuns(Utiwake, "kubun=1 and FlgB=2 and FlgA=9", "code", kLunetSetG2, 0,
               [](int n) { return n % 2 == 1 ? 1 : 2; });
    // Comes after the runs, since these headings lie inside them and would otherwise have their G2
    // overwritten.
    ExecWork(kLunetShade);
  }
  if (IsEdition("Brimex2")) {
    // The numbers start again from 1 in each kubun. For a breakdown one level down, kubun 2 and 3
    // get no group numbers.
    for (int k = 1; k <= (KubunOneOnly ? 1 : 3); ++k) {
      const std::string where = "kubun=" + std::to_string(k) + " and FlgB>=2 and FlgA=9";
      Utiwake.SetIndexFieldNames("kubun;code");
      NumberRuns(Utiwake, where, "code", kBrimexSetG1, k, [](int n) { return n; });
      Utiwake2.SetIndexFieldNames("kubun;SNo");
      NumberRuns(Utiwake2, where, "SNo", kBrimexSetG1Fund, k, [](int n) { return n; });
    }
  }
}

// Which selected departments get a column, in the walk's order. Dusorx4 and Pelnax1 start
// their positions at 1 when the selection has no code 0, and their walk ends one row
// early.
std::vector<int> ColumnRows(const std::vector<Department>& Rows, bool OneLevelDown) {
  std::vector<int> rows;
  if (OneLevelDown) {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].F4 == BumonF4 + 1) rows.push_back(static_cast<int>(i));
    return rows;
  }
  const bool shifted = (IsEdition("Dusorx4") || IsEdition("Pelnax1")) && Rows[0].Code != 0;
  if (shifted) {
    for (size_t i = 0; i + 1 < Rows.size(); ++i) rows.push_back(static_cast<int>(i));
  } else {
    for (size_t i = 1; i < Rows.size(); ++i) rows.push_back(static_cast<int>(i));
  }
  return rows;
}

std::string LevelTotalCaption() {
  if (!IsEdition("Brimex2")) return "計";
  // Reads the level of the first column, so it must be called after UtiwakeLevel is filled. With
  // no department column the level is 0 and the plain caption is used.
  switch (UtiwakeLevel[1]) {
    case 1: return "法人合計";
    case 2: return "事業区分計";
    case 3: return "拠点区分合計";
    case 4: return "サービス事業合計";
    default: return "計";
  }
}

bool FundColumns() {
  return IsEdition("Morvix1") || IsEdition("Morvix2") || IsEdition("Brimex2") || IsEdition("Lunetx2");
}

}  // namespace

// The map holds one-based numbers, with 0 for no column. An entry of 3 gives position 2, thus
// field 10; an entry of 0 gives -1, the same answer as a code outside the map.
int TCalc5::Bpoint(int B_ID) {
  if (B_ID < 0 || B_ID >= static_cast<int>(UtiwakeColumnMap.size())) return -1;
  return UtiwakeColumnMap[B_ID] - 1;
}

int TCalc5::Bpoint2(int B_ID) { return Bpoint(B_ID); }

void TCalc5::utiwakeCreateTable(int RG3, bool naitoriF) { CreateBreakdown(RG3, naitoriF, Columns::Selected); }

void TCalc5::utiwakeCreateTable_2(int RG3, bool naitoriF) {
  CreateBreakdown(RG3, naitoriF, Columns::OneLevelDown);
}

// Control runs in a fixed order: check the selection, set the shared layout, re-create both
// tables, copy the accounts, mark the groups, then write the amounts. The steps find their columns
// through the shared map and counts, so those must be set before an amount is written.
void TCalc5::CreateBreakdown(int RG3, bool naitoriF, Columns Which) {
  const std::vector<Department> rows = ReadSelection(*BumonQry);
  CheckSelection(rows);
  const bool oneLevelDown = Which == Columns::OneLevelDown;
  const std::vector<int> columnRows = ColumnRows(rows, oneLevelDown);

  // The layout is shared state read by Bpoint and the steps below. A department left over from the
  // last breakdown would point at a column that now belongs to another.
  for (int c = 0; c < 100; ++c) UtiwakeColumnMap[c] = 0;
  UtiwakeCaption.fill("");
  UtiwakeLevel.fill(0);
  DesignatedCodes921.fill("");
  DesignatedCodes901.fill("");
  utiwakeHasOpenings = false;

  // n counts the department columns plus 部門0. In a full selection that equals the number of rows,
  // because 部門0 stands in for the row left out; one level down, no row is replaced, so 1 is added.
  const int n = oneLevelDown ? static_cast<int>(columnRows.size()) + 1 : static_cast<int>(rows.size());
  UtiwakeBumonCount = n;
  UtiwakeColumnCount = n + 2;
  std::vector<Department> columns;
  std::vector<int> inputPositions;
  for (size_t k = 0; k < columnRows.size(); ++k) {
    const Department& d = rows[columnRows[k]];
    // The caption, level and map entries count from 1, the positions in the amount block from 0;
    // hence i - 1 for the input positions.
    const int i = static_cast<int>(k) + 1;
    UtiwakeColumnMap[d.Code] = i;
    UtiwakeCaption[i] = d.Name;
    UtiwakeLevel[i] = d.F4;
    if (d.F1 == 1) inputPositions.push_back(i - 1);
    columns.push_back(d);
  }
  // With n = 3, captions 1 and 2 are departments, 3 is 部門0, 4 naitori and 5 kei, matching fields 8
  // to 12 of utiwake.
  UtiwakeCaption[n] = "合計";
  UtiwakeCaption[n + 1] = "内部取引消去";
  UtiwakeCaption[n + 2] = LevelTotalCaption();

  // utiwakeTB is a member that may still be open from earlier use, and a table has to be closed
  // before it is dropped.
  utiwakeTB->Close();
  auto utiwake2 = Open("WWW", "utiwake2");
  auto kamoku = Open("AAA", "kamoku");
  auto kamoku2 = Open("AAA", "kamoku2");
  auto mkamoku = Open("AAA", "Mkamoku");
  auto mkamoku2 = Open("AAA", "Mkamoku2");
  TKOLVEXTable& utiwake = *utiwakeTB;
  // Used on success and on failure alike. Pending edits are cancelled before the tables close, and
  // the filters are switched off so that the next user of utiwakeTB sees the whole table.
  const auto closeAll = [&] {
    CancelEdits({&utiwake, utiwake2.get(), kamoku.get(), kamoku2.get(), mkamoku.get(), mkamoku2.get()});
    for (TKOLVEXTable* t : {&utiwake, utiwake2.get(), kamoku.get(), kamoku2.get(), mkamoku.get(), mkamoku2.get()})
      t->Close();
    for (TKOLVEXTable* t : {&utiwake, mkamoku.get(), mkamoku2.get()}) t->SetFiltered(false);
  };
  try {
    utiwake.SetFiltered(false);
    Recreate(utiwake, columns, false);
    Recreate(*utiwake2, FundColumns() ? columns : std::vector<Department>{}, true);

    utiwake.Open();
    kamoku->SetIndexFieldNames("code");
    kamoku->Open();
    AppendAccounts(*kamoku, utiwake, false);
    // The filling steps choose their own index and open the table themselves, so it is handed over
    // closed.
    utiwake.Close();
    utiwake2->Open();
    kamoku2->SetIndexFieldNames("SNo");
    kamoku2->Open();
    AppendAccounts(*kamoku2, *utiwake2, true);
    utiwake2->Close();

    GroupMarks(utiwake, *utiwake2, oneLevelDown);
    // With another RG3 the openings, the running sums and both designation lists stay empty, and
    // utiwakeHasOpenings stays false.
    if (RG3 == 0) {
      WriteOpenings(utiwake, *mkamoku, n + 2);
      utiwakeHasOpenings = true;
    }
    WriteBudgets(utiwake, *mkamoku, "code");
    WriteBudgets(*utiwake2, *mkamoku2, "SNo");
    WriteOpeningFund(*utiwake2, *mkamoku);
    // Must follow WriteOpenings, because it sums the kubun 1 amounts that step has written.
    if (naitoriF && NaitoriMode < 2) {
      utiwake.SetIndexFieldNames("kubun;code");
      FirstElimination(utiwake, inputPositions);
    }
  } catch (...) {
    closeAll();
    throw;
  }
  closeAll();
}

void TCalc5::utiwakeCreateTable2(bool /*flg*/) {
  const std::vector<Department> rows = ReadSelection(*BumonQry);
  // Holds pointers into rows, so rows must not change while these lists are in use.
  std::vector<std::vector<const Department*>> columns(3);
  auto s1 = Open("AAA", "BUMON");
  s1->Open();
  for (const Department& d : rows) {
    std::string S1;
    // A code missing from BUMON leaves S1 empty, which keeps the department out of the first table
    // but not out of the other two.
    if (s1->FindKey({db::Variant(int32_t(d.Code))})) S1 = s1->FieldByName("S1")->AsString();
    if (S1 == "10") columns[0].push_back(&d);
    // The levels overlap: a department with F4 2 gets a column in both the second and the third
    // table.
    if (d.F4 == 1 || d.F4 == 2) columns[1].push_back(&d);
    if (d.F4 == 2 || d.F4 == 3) columns[2].push_back(&d);
  }
  s1->Close();
  for (int t = 0; t < 3; ++t) {
    const std::string name = kUtitbl[t];
    ExecWork("Drop Table if Exists " + name);
    std::string sql = "Create Table " + name + "(" + "code Varchar(5)," + "科目名 VarChar(40)," +
                      "FlgA Integer,FlgB Integer,FlgC Integer,FlgE Integer,FlgH Integer,kubun Integer,";
    // With no matching department the loop adds nothing, and the statement is still complete,
    // since 部門0 follows directly.
    for (const Department* d : columns[t]) sql += "部門" + std::to_string(d->Code) + " Money,";
    sql += std::string("部門0 Money,") + "naitori Money," + "kei Money," + "FlgG Integer," +
           "Primary key (kubun,code))";
    ExecWork(sql);
    // The index statements have always named utitblA1, whichever table was just made.
    ExecWork("Create Index if not Exists kubunFlgCode On utitblA1(kubun,flgG,Code);");
    ExecWork("Create Index if not Exists FlgCBH On utitblA1(kubun,flgC,flgB,flgH);");
  }
}

}  // namespace app

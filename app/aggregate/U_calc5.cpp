// The department calculation module: its components, the work copies of the
// per-department account rows with their consolidation totals, and the work journal of a
// chosen consolidation.
//
// Reserved department codes of the per-department tables: 0 receives the totals of the
// consolidation's input departments (F1 = 1, F11 = 1), 999 holds the internal
// eliminations, 1000 receives the consolidation's totals plus department 999.
#include "app/aggregate/U_calc5.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "app/aggregate/U_heigou.h"
#include "app/core/U_DM.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/std_controls.h"

namespace app {

TCalc5* Calc5 = nullptr;

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

// Rows of departments outside the consolidation leave the work copies; the eliminations
// and their total stay.
const char* const kDropKamoku =
    " Delete From Mkamoku  Left join bumon On Mkamoku.B_ID=bumon.code  Where (B_ID>0) and "
    "(F11<>1) and (B_ID<>999) and (B_ID<>1000)";
// The same rule as for Mkamoku. Department 0 survives through B_ID>0, and 999 and 1000 are named
// because their own F11 mark must not decide.
const char* const kDropKamoku2 =
    " Delete From Mkamoku2  Left join bumon On Mkamoku2.B_ID=bumon.code  Where (B_ID>0) and "
    "(F11<>1) and (B_ID<>999) and (B_ID<>1000)";
const char* const kDropHojo =
    " Delete From Mhojokamoku  Left join bumon On Mhojokamoku.B_ID=bumon.code  Where (B_ID>0) "
    "and (F11<>1) and (B_ID<>999) and (B_ID<>1000)";

const char* const kSumKamoku =
    " Select code,Sum([当初予算]),Sum([補正額１]),Sum([補正額２]),Sum([補正額３]),Sum([補正額４]),"
    "Sum([補正額５]), Sum([予算]),Sum([前年度予算]),Sum([予算増減額]),Sum([前年実績]),Sum([期首繰越]),"
    "Sum([前残高]),  Sum([借方]),Sum([貸方]),Sum([残高]),Sum([残高合計]),Sum([差異]),Sum([差異２]),"
    "Sum([次年度予算]),Sum([予算増減額２]),FlgA from Mkamoku  Left join bumon On "
    "Mkamoku.B_ID=bumon.code ";
// Fund accounts are grouped by SNo instead of code. The text stops before Where: TotalInto appends
// the condition and the grouping.
const char* const kSumKamoku2 =
    " Select SNo,Sum([当初予算]),Sum([補正額１]),Sum([補正額２]),Sum([補正額３]),Sum([補正額４]),"
    "Sum([補正額５]),  Sum([予算]),Sum([前年度予算]),Sum([予算増減額]),Sum([期首繰越]),Sum([前残高]),"
    "Sum([借方]),Sum([貸方]),  Sum([残高]),Sum([残高合計]),Sum([差異]),Sum([次年度予算]),"
    "Sum([予算増減額２]),FlgA from Mkamoku2  Left join bumon On Mkamoku2.B_ID=bumon.code ";
const char* const kSumHojo =
    " Select kamoku_CD,hojo_CD,Sum([予算]),Sum([期首繰越]),Sum([前残高]),  Sum([借方]),Sum([貸方]),"
    "Sum([残高]),Sum([残高合計]),Sum([差異]) from Mhojokamoku  Left join bumon On "
    "Mhojokamoku.B_ID=bumon.code ";

// The members into department 0; the members and the eliminations into 1000.
const char* const kMembersOnly = " Where (F1=1) and (F11=1) ";
// With members of 100 and 200 and an elimination of -50, department 0 receives 300 and department
// 1000 receives 250. The left join lets the 999 rows in whatever their marks are.
const char* const kMembersAndEliminations = " Where ((F1=1) and (F11=1)) or (B_ID=999) ";

// The same marks as kMembersOnly, but read from the AAA table and not from the work copy.
const char* const kMembersSQL = " Select * From bumon  Where (F1=1) and (F11=1)  Order By code ";

// Each name is used twice: as "Sum of " plus the name in the query result and as it stands in the
// table. A column added here must be summed in kSumKamoku too.
const std::vector<const char*> kSummedKamoku = {
    "当初予算", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５", "予算",
    "前年度予算", "予算増減額", "前年実績", "期首繰越", "前残高", "借方", "貸方",
    "残高", "残高合計", "差異", "差異２", "次年度予算", "予算増減額２"};
const std::vector<const char*> kSummedKamoku2 = {
    "当初予算", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５",
    "予算", "前年度予算", "予算増減額", "期首繰越", "前残高", "借方",
    "貸方", "残高", "残高合計", "差異", "次年度予算", "予算増減額２"};
const std::vector<const char*> kSummedHojo = {"予算", "期首繰越", "前残高", "借方",
                                              "貸方", "残高", "残高合計", "差異"};
// What a heading row shows no amount or note in: 当初予算 to 注記２.
const char* const kHeadingEmptied[] = {
    "当初予算", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５", "予算",
    "前年度予算", "予算増減額", "期首繰越", "前残高", "借方", "貸方", "残高",
    "残高合計", "差異", "比", "次年度予算", "予算増減額２", "注記", "注記２"};

// The tables WKDataCopy copies, in this order.
const char* const kCopiedTables[] = {"Mkamoku", "Mkamoku2", "Bumon", "Mhojokamoku"};

// A ratio above this is meaningless in the books and is left empty.
constexpr double kRatioLimit = 1000;

TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* Database,
                       const char* TableName) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(TableName);
  return t;
}

TKOLVEXQuery* NewQuery(db::TComponent* Owner, const char* Name, const char* Database) {
  auto* q = new TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName(Database);
  return q;
}

// WQuery1 serves the deletions and the totals in turn, so it is closed before its text changes and
// closed again afterwards.
void Exec(TKOLVEXQuery& Q, const std::string& SQL) {
  Q.Close();
  Q.SetSQLText(SQL);
  ExecChangingSQL(Q);
  Q.Close();
}

// The key of a row as one text (fields joined by a separator no code contains).
std::string KeyOf(const db::TDataSet& Row, const std::vector<const char*>& Key) {
  // The separator follows each field, so the pairs 1, 23 and 12, 3 give different keys.
  std::string k;
  for (const char* f : Key) k += Row.FieldByName(f)->AsString() + '\x1f';
  return k;
}

using Sums = std::vector<std::optional<rtl::Currency>>;

}  // namespace

TCalc5::TCalc5(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Calc5");
  SetCaption("部門集計計算2");
  Label1 = new ui::TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetBounds(24, 40, 350, 20);
  WMkamokuTB = NewTable(this, "WMkamokuTB", "WWW", "Mkamoku");
  WMkamoku2TB = NewTable(this, "WMkamoku2TB", "WWW", "Mkamoku2");
  WMhojokamokuTB = NewTable(this, "WMhojokamokuTB", "WWW", "Mhojokamoku");
  utiwakeTB = NewTable(this, "utiwakeTB", "WWW", "utiwake");
  WQuery1 = NewQuery(this, "WQuery1", "WWW");
  WQuery2 = NewQuery(this, "WQuery2", "WWW");
  BumonTB = NewTable(this, "BumonTB", "AAA", "BUMON");
  BumonQry = NewQuery(this, "BumonQry", "AAA");
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
}

TCalc5::~TCalc5() {
  // Another instance's destruction leaves the pointer alone.
  if (Calc5 == this) Calc5 = nullptr;
}

void TCalc5::FormShow() {
  SetWidth(400);
  SetHeight(120);
  // Clears the step name that Goukei may have left from an earlier run.
  Label1->SetCaption("");
}

void TCalc5::FormClose() {
  WMkamokuTB->Close();
  utiwakeTB->Close();
  WQuery1->Close();
  WQuery2->Close();
  BumonTB->Close();
}

// ---- the consolidation totals ----------------------------------------------------------------

void TCalc5::WKDataCopy() {
  // The copy empties and refills these tables through other table objects, so the form's own ones
  // are closed first.
  for (TKOLVEXTable* t : {WMkamokuTB, WMkamoku2TB, WMhojokamokuTB}) t->Close();
  for (const char* name : kCopiedTables) {
    TKOLVEXTable source, work;
    for (auto [t, database] : {std::pair{&source, "AAA"}, std::pair{&work, "WWW"}}) {
      t->SetSessionName("BBB");
      t->SetDatabaseName(database);
      t->SetTableName(name);
    }
    work.EmptyTable();
    work.Open();
    source.Open();
    // Fields are matched by position, not by name, so both tables must keep the same column order.
    // With 30 source and 32 work columns the last two stay unset.
    const int count = std::min(source.FieldCount(), work.FieldCount());
    for (source.First(); !source.Eof(); source.Next()) {
      work.Append();
      for (int i = 0; i < count; ++i) CopyFieldValue(*source.Fields()[i], *work.Fields()[i]);
      work.Post();
    }
  }
}

void TCalc5::Goukei() {
  Label1->SetCaption("合計処理");
  WMkamokuTB->Close();
  WMkamokuTB->SetFiltered(false);
  // These deletions and the sums below join the work copy of Bumon, so WKDataCopy must have filled
  // it before this runs.
  Exec(*WQuery1, kDropKamoku);
  Exec(*WQuery1, kDropKamoku2);
  Exec(*WQuery1, kDropHojo);

  struct Pass {
    const char* Where;
    int Target;
  };
  // The total for 1000 is summed afresh from the members and department 999, not built on the
  // result of the first pass.
  const Pass passes[] = {{kMembersOnly, 0}, {kMembersAndEliminations, 1000}};
  for (const Pass& p : passes)
    TotalInto(*WMkamokuTB, Rows::Accounts, kSumKamoku, p.Where, " Group By code  Order By code ",
              p.Target, {"code"}, kSummedKamoku);
  for (const Pass& p : passes)
    TotalInto(*WMkamoku2TB, Rows::FundAccounts, kSumKamoku2, p.Where,
              " Group By SNo  Order By SNo ", p.Target, {"SNo"}, kSummedKamoku2);
  for (const Pass& p : passes)
    TotalInto(*WMhojokamokuTB, Rows::SubAccounts, kSumHojo, p.Where,
              " Group By kamoku_CD,hojo_CD  Order By kamoku_CD,hojo_CD ", p.Target,
              {"kamoku_CD", "hojo_CD"}, kSummedHojo);
}

// Reads the grouped sums into memory, then walks the rows that already exist for Target. It adds
// no rows: a group without a target row is dropped, and a target row without sums keeps its
// amounts but still gets its ratios and heading treatment.
void TCalc5::TotalInto(TKOLVEXTable& Table, Rows Kind, const std::string& Select,
                       const std::string& Where, const std::string& GroupOrder, int Target,
                       const std::vector<const char*>& Key,
                       const std::vector<const char*>& Summed) {
  // The grouped sums, by key: a target row is matched to its own sums even where one
  // side lacks an account the other has.
  std::map<std::string, Sums> sums;
  WQuery1->Close();
  WQuery1->SetSQLText(Select + Where + GroupOrder);
  WQuery1->Open();
  try {
    for (; !WQuery1->Eof(); WQuery1->Next()) {
      // One entry is pushed per summed column, null or not, so that position i belongs to
      // Summed[i] when the sums are written back.
      Sums& s = sums[KeyOf(*WQuery1, Key)];
      for (const char* column : Summed) {
        const db::TField& f = *WQuery1->FieldByName(std::string("Sum of ") + column);
        s.push_back(f.IsNull() ? std::nullopt : std::optional(f.AsCurrency()));
      }
    }
  } catch (...) {
    WQuery1->Close();
    throw;
  }
  WQuery1->Close();

  Table.Close();
  // Limits the walk to the target department, so the members' rows are not touched.
  Table.SetFilter("B_ID=" + std::to_string(Target));
  Table.SetFiltered(true);
  Table.Open();
  try {
    for (Table.First(); !Table.Eof(); Table.Next()) {
      Table.Edit();
      if (auto found = sums.find(KeyOf(Table, Key)); found != sums.end()) {
        for (size_t i = 0; i < Summed.size(); ++i) {
          db::TField& f = *Table.FieldByName(Summed[i]);
          // A null sum empties the field instead of writing 0, which keeps "no amount" distinct
          // from an amount of zero.
          if (found->second[i]) f.SetAsCurrency(*found->second[i]);
          else f.Clear();
        }
        if (Kind == Rows::Accounts) {
          // The ratios below are written only for a nonzero divisor. Without this, a row whose
          // budget is now 0 would keep the ratio of its earlier amounts.
          Table.FieldByName("比")->Clear();
          Table.FieldByName("実績比")->Clear();
        }
      }
      if (Kind != Rows::SubAccounts) {
        const int flgA = Table.FieldByName("FlgA")->AsInteger();
        // A missing FlgA counts as a heading just as 9 does. It needs its own test because the
        // integer alone would not tell it from a stored value.
        const bool heading = flgA == 9 || Table.FieldByName("FlgA")->IsNull();
        const double total = Table.FieldByName("残高合計")->AsFloat();
        // Ratios of a statement row against its budget and, for accounts, the previous
        // year, in per cent.
        if (Table.FieldByName("FlgB")->AsInteger() == 2 && flgA != 5) {
          // Read after the sums are in place, so the ratio comes from the totals and is not a sum
          // of ratios: members of 50 against 100 and 300 against 300 give 350 / 400 = 87.5.
          const double budget = Table.FieldByName("予算")->AsFloat();
          if (budget != 0) Table.FieldByName("比")->SetAsFloat(total / budget * 100);
          if (Kind == Rows::Accounts) {
            const double previous = Table.FieldByName("前年実績")->AsFloat();
            if (previous != 0) Table.FieldByName("実績比")->SetAsFloat(total / previous * 100);
          }
        }
        // Only values above the limit are emptied: 500 against a budget of 40 gives 1250 and is
        // cleared, while exactly 1000 stays.
        std::vector<const char*> ratios = {"比"};
        if (Kind == Rows::Accounts) ratios.push_back("実績比");
        for (const char* r : ratios)
          if (Table.FieldByName(r)->AsFloat() > kRatioLimit) Table.FieldByName(r)->Clear();
        // Must follow the sums and ratios, since it removes what they have just written into a
        // heading row.
        if (heading)
          for (const char* c : kHeadingEmptied) Table.FieldByName(c)->Clear();
      }
      Table.Post();
    }
  } catch (...) {
    // A row still being edited is cancelled first, then the filter is lifted, because the table
    // object outlives this call and its next user must not see one department only.
    if (db::IsEditMode(Table.State())) Table.Cancel();
    Table.Close();
    Table.SetFiltered(false);
    throw;
  }
  Table.Close();
  Table.SetFiltered(false);
}

// ---- the journal of a consolidation ----------------------------------------------------------

void TCalc5::WDenpyou1Calc() {
  BumonKind = 0;
  // The head table stays closed while the dialog is open and is opened again before the vouchers
  // are gathered.
  DM->head->Close();
  // The marks the dialog leaves are used whichever way it was closed.
  Theigou* heigou = ui::TForm::Create<Theigou>(this);
  try {
    heigou->ShowModal();
  } catch (...) {
    heigou->Release();
    throw;
  }
  heigou->Release();
  DM->head->Open();
  DM->Wden1TB->Close();
  // Emptied once ahead of the loop, not per department, so that the lines of all members can
  // collect. With no member marked, the work journal stays empty.
  DM->Wden1TB->EmptyTable();
  BumonQry->Close();
  // Has to run after the dialog, whose marks decide which departments are members.
  BumonQry->SetSQLText(kMembersSQL);
  BumonQry->Open();
  try {
    for (; !BumonQry->Eof(); BumonQry->Next()) {
      // WdenpyoMake takes no arguments: the department to work on is handed over in BumonID and,
      // as text, in BumonCode.
      BumonID = BumonQry->FieldByName("code")->AsInteger();
      BumonCode = std::to_string(BumonID);
      DM->WdenpyoMake();
    }
  } catch (...) {
    BumonQry->Close();
    throw;
  }
  BumonQry->Close();
  // Afterwards the current department is 0, the code of the totals, and not the last member
  // visited.
  BumonID = 0;
  BumonCode.assign(1, '0');
}

// ---- account names ------------------------------------------------------------------------

std::string TCalc5::surashdori(const std::string& kamoku) {
  static const std::string kSlash = "／", kWideBlank = "　";
  // Only the first slash counts: a name A／B／C becomes B／C, and a name without a slash is returned
  // unchanged.
  const size_t slash = kamoku.find(kSlash);
  if (slash == std::string::npos) return kamoku;
  size_t start = 0;
  while (start < slash) {
    if (kamoku[start] == ' ') ++start;
    else if (kamoku.compare(start, kWideBlank.size(), kWideBlank) == 0) start += kWideBlank.size();
    else break;
  }
  return kamoku.substr(0, start) + kamoku.substr(slash + kSlash.size());
}

}  // namespace app

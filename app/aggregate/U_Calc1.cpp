// The calculation module: its components, the work journal of a run and the preparation
// of the work account tables.
//
// Work kamoku columns a run resets here (the posting fills them afterwards):
//   前残高                         := 期首繰越 (the FlgG 112 and 119 rows: the opening of
//                                   the last FlgG 110 row before them)
//   借方 貸方 残高 残高合計 差異 比 実績比   emptied
// With department 999 (the eliminations) or 1000 (their total) 予算 and 前残高 are
// emptied as well, since those departments carry no budget or opening of their own.
#include "app/aggregate/U_Calc1.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "app/aggregate/U_Calc1_Shared.h"
#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/ui/application.h"

namespace app {

std::array<std::string, 6> Kamoku921Codes;
std::array<std::string, 19> Kamoku901Codes;
TCalc1* Calc1 = nullptr;

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;
using namespace calc1;

// The input departments the consolidation dialog marked as members of the current total.

// Lunetx2 and Brimex2 number their statement groups into FlgK (FlgL for the alternating
// shading of Lunetx2).
const char* const kLunetGroupHeadings =
    "Select Code , 科目名 From kamoku where FlgB=2 and FlgA=10 Order By Code";
const char* const kLunetShadeHeadings =
    "Select Code , 科目名 From kamoku where FlgB=2 and FlgA=9 Order By Code";
const char* const kSetKamokuFlgK = "UpDate kamoku Set FlgK=:PM1 where Code>=:PM2 and Code<=:PM3";
const char* const kSetKamokuFlgL = "UpDate kamoku Set FlgL=:PM1 where Code>=:PM2 and Code<=:PM3";
const char* const kLunetGroupShade = "UpDate kamoku Set FlgL=1 where FlgA=10 and FlgB=2";
const char* const kBrimexHeadings =
    "Select Code , 科目名 From kamoku where FlgB>=2 and FlgA=9 Order By Code";
const char* const kBrimexHeadings2 =
    "Select SNo , 科目名 From kamoku2 where FlgB>=2 and FlgA=9 Order By SNo";
const char* const kSetKamoku2FlgK = "UpDate kamoku2 Set FlgK=:PM1 where SNo>=:PM2 and SNo<=:PM3";

// The columns a summary department takes from its own account rows, and the amounts its
// members add to them.
const char* const kSumCopyKamoku[] = {"code", "科目名", "FlgA", "FlgB", "FlgC", "FlgD",
                                      "FlgE", "FlgG", "FlgH", "FlgI", "FlgJ", "FlgK",
                                      "FlgL", "注記", "注記２"};
const char* const kSumCopyKamoku2[] = {"SNo",  "科目名", "FlgA", "FlgB", "FlgC", "FlgD",
                                       "FlgE", "FlgG",   "FlgH", "FlgI", "FlgJ", "FlgK",
                                       "FlgL", "FlgM",   "code", "注記", "注記２"};
const std::vector<const char*> kSummedKamoku = {"期首繰越", "予算", "前年実績", "当初予算",
                                                "補正額１", "補正額２", "補正額３", "補正額４",
                                                "補正額５"};
const std::vector<const char*> kSummedKamoku2 = {"期首繰越", "予算",     "当初予算",
                                                 "補正額１", "補正額２", "補正額３",
                                                 "補正額４", "補正額５"};
const std::vector<const char*> kSummedHojo = {"期首繰越"};

// Adds the listed amounts of every Source row to the Work row with the same key; an empty
// amount counts as 0 and the sum is written even when both are empty. Source rows whose
// key the work table lacks are skipped.
void AddAmounts(TKOLVEXTable& Source, TKOLVEXTable& Work, const std::vector<const char*>& Columns,
                std::initializer_list<const char*> Key) {
  // The fields looked up once, not by name for every row.
  std::vector<db::TField*> keyFields;
  for (const char* k : Key) keyFields.push_back(Source.FieldByName(k));
  std::vector<std::pair<db::TField*, db::TField*>> amounts;  // (work, source)
  for (const char* c : Columns) amounts.emplace_back(Work.FieldByName(c), Source.FieldByName(c));
  std::vector<db::Variant> key;
  for (Source.First(); !Source.Eof(); Source.Next()) {
    key.clear();
    for (db::TField* k : keyFields) key.push_back(k->AsVariant());
    KeepResponsive();
    if (!Work.FindKey(key)) continue;
    Work.Edit();
    for (const auto& [work, source] : amounts) work->SetAsCurrency(Plus(work->AsCurrency(), source->AsCurrency()));
    Work.Post();
  }
}

// The code before Code, as wide as Code ("41000" -> "40999"); a code that is no number
// stands for itself (the next heading's update then takes it over).
std::string CodeBefore(const std::string& Code) {
  char* end = nullptr;
  const long n = std::strtol(Code.c_str(), &end, 10);
  if (Code.empty() || *end != '\0' || n <= 0) return Code;
  std::string before = std::to_string(n - 1);
  if (before.size() < Code.size()) before.insert(0, Code.size() - before.size(), '0');
  return before;
}

}  // namespace

TCalc1::TCalc1(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Calc1");
  SetCaption("事業活動収支計算AAA");
  auto table = [this](const char* Name, const char* TableName) {
    auto* t = new TKOLVEXTable(this);
    t->SetName(Name);
    t->SetSessionName("BBB");
    t->SetDatabaseName("WWW");
    t->SetTableName(TableName);
    return t;
  };
  WdenpyouTB = table("WdenpyouTB", "denpyou1");
  WkamokuTB = table("WkamokuTB", "kamoku");
  WkamokuTB->SetIndexFieldNames("code");
  wkCBHTB = table("wkCBHTB", "kamoku");
  wkCBHTB->SetIndexName("FlgCBH");
  Wkamoku2TB = table("Wkamoku2TB", "kamoku2");
  WhojoTB = table("WhojoTB", "hojokamoku");
  WhojoTB->SetIndexFieldNames("kamoku_CD;hojo_CD");
  WTB7 = table("WTB7", "WTBL7");
  BumonQry = new TKOLVEXQuery(this);
  BumonQry->SetName("BumonQry");
  BumonQry->SetSessionName("BBB");
  BumonQry->SetDatabaseName("AAA");
}

TCalc1::~TCalc1() {
  if (app::Calc1 == this) app::Calc1 = nullptr;
}

// ---- the work journal ------------------------------------------------------------------------

void TCalc1::makeDenpyou() {
  WdenpyouTB->Close();
  DM->Wden1TB->Close();
  DM->Wden1TB->EmptyTable();
  // The fill adds up the lines' amounts as it writes them, for the check below.
  TJournalSides sides;
  DM->KeepSides = &sides;
  try {
    if (BumonKind > 0 || WorkJournalReset == 1) {
      DM->WdenpyoMake();
    } else {
      // A summary department: WdenpyoMake appends each member's lines (BumonKind is 0).
      MakeForEachMember(&TDM::WdenpyoMake);
    }
  } catch (...) {
    DM->KeepSides = nullptr;
    throw;
  }
  DM->KeepSides = nullptr;
  CheckTotalsFit(sides);
}

void TCalc1::CheckTotalsFit(const TJournalSides& Sides) {
  using Sum = TJournalSides::Sum;
  // A book shows an account's year inside its group's total, and the balance sheet the
  // same sums on both its sides: twice the larger side of every account with its
  // openings must fit what an amount holds, or its totals would come out wrong.
  constexpr Sum kLargest = static_cast<Sum>(rtl::Currency::MaxUnits) * rtl::Currency::Scale;
  // The openings of every department's accounts, and the names to tell.
  std::map<std::string, Sum> openings;
  std::map<std::string, std::string> names;
  Sum allOpenings = 0;
  BumonQry->Close();
  BumonQry->SetSQLText("SELECT code, \"科目名\", \"期首繰越\" FROM Mkamoku");
  BumonQry->Open();
  for (; !BumonQry->Eof(); BumonQry->Next()) {
    const std::string code = BumonQry->FieldByName("code")->AsString();
    const Sum opening = TJournalSides::Size(BumonQry->FieldByName("期首繰越")->AsCurrency());
    openings[code] += opening;
    allOpenings += opening;
    names.emplace(code, BumonQry->FieldByName("科目名")->AsString());
  }
  BumonQry->Close();
  // No account's side holds more than every line of both sides together, nor its
  // openings more than all of them: within that, every account fits (the usual year).
  if (2 * (Sides.Total() + allOpenings) <= kLargest) return;
  // Else each account's sides, from the work journal as the fill left it.
  std::map<std::string, std::array<Sum, 2>> sides;
  TKOLVEXQuery& q = *DM->WQuery;
  q.Close();
  q.SetSQLText("SELECT Lcode, Lkingaku, Rcode, Rkingaku FROM denpyou1");
  q.Open();
  db::TField& lcode = *q.FieldByName("Lcode");
  db::TField& rcode = *q.FieldByName("Rcode");
  db::TField& l = *q.FieldByName("Lkingaku");
  db::TField& r = *q.FieldByName("Rkingaku");
  for (; !q.Eof(); q.Next()) {
    if (!l.IsNull()) sides[lcode.AsString()][0] += TJournalSides::Size(l.AsCurrency());
    if (!r.IsNull()) sides[rcode.AsString()][1] += TJournalSides::Size(r.AsCurrency());
  }
  q.Close();
  // A side whose lines are all of no amount leaves its account out, as a side without
  // lines.
  for (const auto& [code, side] : sides) {
    if (side[0] == 0 && side[1] == 0) continue;
    const auto opening = openings.find(code);
    const Sum year = std::max(side[0], side[1]) + (opening != openings.end() ? opening->second : Sum{0});
    if (2 * year <= kLargest) continue;
    const auto name = names.find(code);
    throw rtl::Exception(TotalsPastTheBooksText(code + (name != names.end() ? " " + name->second : std::string())));
  }
}

std::string TotalsPastTheBooksText(const std::string& Account) {
  return "「" + Account + "」の合計が、帳簿で扱える金額（" +
         rtl::FormatFloat("#,##0", static_cast<double>(rtl::Currency::MaxUnits)) +
         "円）を超えますので、集計できません。\r\n期間を分けるか、伝票の金額を確かめてください。";
}

void TCalc1::MakeForEachMember(void (TDM::*Make)()) {
  BumonQry->Close();
  BumonQry->SetSQLText(kMembersSQL);
  BumonQry->Open();
  try {
    std::vector<int> members;
    for (; !BumonQry->Eof(); BumonQry->Next()) members.push_back(BumonQry->FieldByName("code")->AsInteger());
    BumonQry->Close();
    // The members' runs in one pass over the journal where they do not depend on one
    // another; the department left current is the last member, as after the runs.
    bool made = false;
    if (Make == &TDM::WdenpyoMake) made = DM->WdenpyoMakeMembers(members);
    else if (Make == &TDM::WdenpyoBMake) made = DM->WdenpyoBMakeMembers(members);
    if (made) {
      if (!members.empty()) {
        BumonID = members.back();
        BumonCode = std::to_string(BumonID);
      }
      ui::Application->ProcessMessages();
      return;
    }
    for (const int member : members) {
      BumonID = member;
      BumonCode = std::to_string(BumonID);
      (DM->*Make)();
      ui::Application->ProcessMessages();
    }
  } catch (...) {
    BumonQry->Close();
    throw;
  }
  BumonQry->Close();
}

// ---- the work account tables ---------------------------------------------------------------

void TCalc1::CreateTable(bool flg) {
  // The posting of an earlier run may have left these open on the tables about to be
  // emptied and re-created.
  for (TKOLVEXTable* t : {WdenpyouTB, WkamokuTB, wkCBHTB, Wkamoku2TB, WhojoTB, WTB7}) t->Close();
  if (BumonKind > 0 || WorkJournalReset == 1) DM->WkamokuCopy();
  else WkamokuSumCopy();
  CreateWTBL7();

  WdenpyouTB->SetFilter("FlgT=" + BumonCode);
  WdenpyouTB->SetFiltered(true);
  WdenpyouTB->Open();
  WhojoTB->Open();
  WkamokuTB->SetIndexFieldNames("code");
  WkamokuTB->SetFiltered(false);
  WkamokuTB->Open();
  WkamokuTB->First();
  try {
    ResetAccounts(SumsOpenings());
    ResetSubAccounts();
    if (InPostingGroup()) return;

    if (EditionCode != "Lunetx2") OpenFundBalance();
    if (flg) DropInternalOpenings();
    // The group numbers are written by SQL over the closed tables.
    WkamokuTB->Close();
    Wkamoku2TB->Close();
    if (EditionCode == "Lunetx2") {
      NumberGroups(kLunetGroupHeadings, kSetKamokuFlgK, false, false);
      NumberGroups(kLunetShadeHeadings, kSetKamokuFlgL, true, false);
      DM->WQuery->Close();
      DM->WQuery->SetSQLText(kLunetGroupShade);
      ExecChangingSQL(*DM->WQuery);
      DM->WQuery->Close();
    }
    if (EditionCode == "Brimex2") {
      NumberGroups(kBrimexHeadings, kSetKamokuFlgK, false, false);
      NumberGroups(kBrimexHeadings2, kSetKamoku2FlgK, false, true);
    }
    WhojoTB->Close();
  } catch (...) {
    CancelEdits({WkamokuTB, Wkamoku2TB, WhojoTB});
    throw;
  }
}

void TCalc1::WkamokuSumCopy() {
  TKOLVEXTable& mkamoku = *DM->MkamokuTB;
  TKOLVEXTable& mkamoku2 = *DM->Mkamoku2TB;
  TKOLVEXTable& mhojo = *DM->MhojokamokuTB;
  TKOLVEXTable& hojo = *DM->hojokamokuTB;
  for (TKOLVEXTable* t : {WkamokuTB, Wkamoku2TB, WhojoTB}) {
    t->Close();
    t->EmptyTable();
  }
  WkamokuTB->SetIndexFieldNames("Code");
  Wkamoku2TB->SetIndexFieldNames("SNo");
  WhojoTB->SetIndexFieldNames("kamoku_CD;hojo_CD");
  WkamokuTB->SetFiltered(false);
  // The work tables are this run's own: held alone, without a lock and a flush per row.
  for (TKOLVEXTable* t : {WkamokuTB, Wkamoku2TB, WhojoTB}) OpenWorkTableForFill(*t);

  auto copyRows = [](TKOLVEXTable& Source, TKOLVEXTable& Work, const char* const* Names,
                     size_t Count) {
    std::vector<std::pair<const db::TField*, db::TField*>> columns;
    for (size_t i = 0; i < Count; ++i) {
      const db::TField* from = Source.FindField(Names[i]);
      db::TField* to = Work.FindField(Names[i]);
      if (from != nullptr && to != nullptr) columns.emplace_back(from, to);
    }
    for (Source.First(); !Source.Eof(); Source.Next()) {
      Work.Append();
      for (const auto& [from, to] : columns) CopyFieldValue(*from, *to);
      Work.Post();
      KeepResponsive();
    }
  };
  try {
    // The summary department's own rows give the accounts and their names and flags.
    const std::string own = "B_ID=" + std::to_string(SelectedBumonID);
    Filter(mkamoku, own);
    copyRows(mkamoku, *WkamokuTB, kSumCopyKamoku, std::size(kSumCopyKamoku));
    Filter(mkamoku2, own);
    copyRows(mkamoku2, *Wkamoku2TB, kSumCopyKamoku2, std::size(kSumCopyKamoku2));
    Unfilter(mkamoku);
    Unfilter(mkamoku2);
    hojo.Open();
    const char* const hojoColumns[] = {"kamoku_CD", "hojo_CD", "補助科目名"};
    copyRows(hojo, *WhojoTB, hojoColumns, std::size(hojoColumns));
    hojo.Close();

    // Every member adds its amounts to the accounts the summary department has.
    BumonQry->Close();
    BumonQry->SetSQLText(kMembersSQL);
    BumonQry->Open();
    for (; !BumonQry->Eof(); BumonQry->Next()) {
      const std::string member = "B_ID = " + BumonQry->FieldByName("code")->AsString();
      Filter(mkamoku, member);
      AddAmounts(mkamoku, *WkamokuTB, kSummedKamoku, {"code"});
      Filter(mkamoku2, member);
      AddAmounts(mkamoku2, *Wkamoku2TB, kSummedKamoku2, {"SNo"});
      Filter(mhojo, member);
      AddAmounts(mhojo, *WhojoTB, kSummedHojo, {"kamoku_CD", "hojo_CD"});
    }
  } catch (...) {
    CancelEdits({WkamokuTB, Wkamoku2TB, WhojoTB});
    BumonQry->Close();
    for (TKOLVEXTable* t : {&mkamoku, &mkamoku2, &mhojo}) Unfilter(*t);
    hojo.Close();
    for (TKOLVEXTable* t : {WkamokuTB, Wkamoku2TB, WhojoTB}) CloseWorkTableAfterFill(*t);
    throw;
  }
  BumonQry->Close();
  for (TKOLVEXTable* t : {&mkamoku, &mkamoku2, &mhojo}) Unfilter(*t);
  for (TKOLVEXTable* t : {WkamokuTB, Wkamoku2TB, WhojoTB}) CloseWorkTableAfterFill(*t);
}

void TCalc1::CreateWTBL7() {
  WTB7->Close();
  if (WTB7->Exists()) WTB7->DeleteTable();
  auto& fields = WTB7->FieldDefs();
  fields.Clear();
  fields.Add("code", db::ftString, WidenedTextSize(5));
  fields.Add("FlgC", db::ftInteger);
  fields.Add("tekiyoumei", db::ftString, WidenedTextSize(40));
  for (const char* amount : {"kin0", "kinL", "kinR", "kin1", "kin2"})
    fields.Add(amount, db::ftCurrency);
  fields.Add("Cnt", db::ftInteger);
  auto& indexes = WTB7->IndexDefs();
  indexes.Clear();
  indexes.Add("", "code;FlgC;tekiyoumei", {db::ixPrimary, db::ixUnique});
  WTB7->CreateTable();
}

void TCalc1::ResetAccounts(bool OpeningSums) {
  TKOLVEXTable& k = *WkamokuTB;
  const bool reserved = BumonID == 999 || BumonID == 1000;
  if (OpeningSums) {
    Kamoku921Codes.fill("");
    Kamoku901Codes.fill("");
  }
  rtl::Currency opening;  // 期首繰越 of the last FlgG 110 row
  // The other editions' running sums: FlgG 110 and 100, the last FlgG 120, and the
  // balance-sheet rows of FlgG 901 to 919.
  rtl::Currency surplus, lastReserve, designated;
  for (k.First(); !k.Eof(); k.Next()) {
    const int g = IntOf(k, "FlgG"), b = IntOf(k, "FlgB"), c = IntOf(k, "FlgC");
    k.Edit();
    if (reserved) {
      Clear(k, {"予算", "前残高", "借方", "貸方", "残高", "残高合計", "差異"});
    } else {
      CopyFieldValue(*k.FieldByName("期首繰越"), *k.FieldByName("前残高"));
      Clear(k, {"借方", "貸方", "残高", "残高合計", "差異", "比", "実績比"});
      const rtl::Currency kishu = MoneyOf(k, "期首繰越");
      if (g == 110) opening = kishu;
      if (g == 112 || g == 119) k.FieldByName("前残高")->SetAsCurrency(opening);
      if (OpeningSums) {
        if (g == 110 || g == 100) surplus = Plus(surplus, kishu);
        if (g == 120) lastReserve = kishu;
        if (b == 1 && g >= 901 && g <= 919) designated = Plus(designated, kishu);
        if (g == 112) k.FieldByName("前残高")->SetAsCurrency(surplus);
        if (g == 122) k.FieldByName("前残高")->SetAsCurrency(lastReserve);
        if (g == 132) k.FieldByName("前残高")->SetAsCurrency(designated);
      }
    }
    if (OpeningSums) {
      const std::string code = k.FieldByName("code")->AsString();
      if (g >= 921 && g <= 926) Kamoku921Codes[g - 921] = code;
      if (b == 1 && c == 1 && g >= 901 && g <= 919) Kamoku901Codes[g - 901] = code;
    }
    k.Post();
  }
}

void TCalc1::ResetSubAccounts() {
  TKOLVEXTable& h = *WhojoTB;
  const bool reserved = BumonID == 999 || BumonID == 1000;
  for (h.First(); !h.Eof(); h.Next()) {
    h.Edit();
    if (reserved) h.FieldByName("前残高")->Clear();
    else CopyFieldValue(*h.FieldByName("期首繰越"), *h.FieldByName("前残高"));
    Clear(h, {"借方", "貸方", "残高", "残高合計"});
    h.Post();
  }
}

// ---- the other editions --------------------------------------------------------------------

// The fund statement's opening row "#1020" takes the opening balances of the cash
// accounts (FlgG 1, detail level): debit-side ones add, credit-side ones subtract.
void TCalc1::OpenFundBalance() {
  TKOLVEXTable& k = *WkamokuTB;
  rtl::Currency cash;
  for (k.First(); !k.Eof(); k.Next()) {
    if (IntOf(k, "FlgG") != 1 || IntOf(k, "FlgA") != 0) continue;
    const rtl::Currency kishu = MoneyOf(k, "期首繰越");
    const int side = IntOf(k, "FlgC");
    if (side == 0) cash = Plus(cash, kishu);
    else if (side == 1) cash.Value -= kishu.Value;
  }
  TKOLVEXTable& k2 = *Wkamoku2TB;
  k2.Close();
  k2.SetIndexFieldNames("FlgC;code");
  k2.SetFilter("FlgB=2");
  k2.SetFiltered(true);
  k2.Open();
  if (k2.FindKey({db::Variant(int32_t{1}), db::Variant(std::string("#1020"))})) {
    k2.Edit();
    k2.FieldByName("前残高")->SetAsCurrency(Plus(MoneyOf(k2, "前残高"), cash));
    k2.Post();
  }
  k2.Close();
  k2.SetFiltered(false);
  k2.SetFilter("");
  k2.SetIndexFieldNames("");
}

// Accounts of transactions between divisions at or below the current department's level
// start without an opening balance when the eliminations are asked for.
void TCalc1::DropInternalOpenings() {
  TKOLVEXTable& k = *WkamokuTB;
  auto has = [](const std::string& Name, const char* Part) {
    return Name.find(Part) != std::string::npos;
  };
  for (k.First(); !k.Eof(); k.Next()) {
    const std::string name = k.FieldByName("科目名")->AsString();
    const bool internal = (BumonF4 == 0 && has(name, "事業区分間")) ||
                          (BumonF4 <= 1 && has(name, "拠点区分間")) ||
                          (BumonF4 <= 2 && (has(name, "ｻｰﾋﾞｽ区分間") || has(name, "サービス区分間"))) ||
                          (EditionCode == "Dusorx4" && has(name, "他会計"));
    if (!internal) continue;
    k.Edit();
    k.FieldByName("前残高")->Clear();
    k.Post();
  }
}

// Numbers the rows from each heading Select returns up to the row before the next
// heading (the last up to 99999): 1, 2, 3, ... or, Alternate, 1, 2, 1, 2, ...
void TCalc1::NumberGroups(const std::string& Select, const std::string& Update, bool Alternate,
                          bool NumericKey) {
  TKOLVEXQuery& q = *DM->WQuery;
  q.Close();
  q.SetSQLText(Select);
  q.Open();
  std::vector<std::string> headings;
  for (; !q.Eof(); q.Next()) headings.push_back(q.Fields()[0]->AsString());
  q.Close();
  q.SetSQLText(Update);
  for (size_t i = 0; i < headings.size(); ++i) {
    const std::string last = i + 1 < headings.size() ? CodeBefore(headings[i + 1]) : "99999";
    q.ParamByName("PM1")->SetAsInteger(Alternate ? 1 + static_cast<int>(i % 2)
                                                 : static_cast<int>(i) + 1);
    if (NumericKey) {
      q.ParamByName("PM2")->SetAsInteger(std::atoi(headings[i].c_str()));
      q.ParamByName("PM3")->SetAsInteger(std::atoi(last.c_str()));
    } else {
      q.ParamByName("PM2")->SetAsString(headings[i]);
      q.ParamByName("PM3")->SetAsString(last);
    }
    ExecChangingSQL(q);
  }
  q.Close();
}

}  // namespace app

// The ledger builder: WTBL2 from the work journal, account and sub-account tables.
//
// One ledger in WTBL2, in insertion (and SNo) order:
//   SNo 0   opening row   tekiyou1 "繰越", zandaka = the balance before the period
//   ...     line rows     one per shown journal line of the account
//   ...     month rows    Flg 1, before the first line of a new month (for the month
//                         just ended) and after the last line
//   last    total row     the grand sums and the final balance
// Every row carries the ledger's key in Bumonmei. A line row's balance shows only on
// the last shown line of its date.
#include <set>
#include <tuple>
#include <vector>

#include "app/books/U_motocyou.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format.h"

namespace app {

TLedgerState LedgerState;

namespace {

// Every journal line of an account in the period, with the names of its accounts and
// sub-accounts.
const char* const kSelectLines =
    "Select denpyou1.* ,  KML.科目名 Lkamokumei, KMR.科目名 Rkamokumei, HKL.補助科目名 LHkamokumei, "
    "HKR.補助科目名 RHkamokumei"
    " From denpyou1 Left Join kamoku As KML On denpyou1.Lcode=KML.code"
    " Left Join kamoku As KMR On denpyou1.Rcode=KMR.code"
    " Left Join hojokamoku As HKL On (denpyou1.LHcode=HKL.hojo_CD and Lcode=HKL.kamoku_CD )"
    " Left Join hojokamoku As HKR On (denpyou1.RHcode=HKR.hojo_CD and Rcode=HKR.kamoku_CD )";
const char* const kOrderLines = " Order By denpyou1.hizuke, denpyou1.SNo,denpyou1.Sub_No,denpyou1.FlgT";
const char* const kAccountLinesWhere =
    "  where (denpyou1.Lcode=:PM1 or denpyou1.Rcode=:PM1) and denpyou1.hizuke>=:PM2 and denpyou1.hizuke<=:PM3";

const char* const kOpening = "繰越";
const char* const kMonthFormat = " ＊＊ %.2d 月　計　＊＊";
const char* const kTotal = "　　　　合　　　計";
const char* const kCompound = "諸　口";
const char* const kNoInternal = "FlgW=0 or FlgW is null";

int MonthOf(rtl::TDateTime Date) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(Date, y, m, d);
  return m;
}

rtl::Currency Sum(rtl::Currency A, rtl::Currency B) { return rtl::Currency{A.Value + B.Value}; }

std::string TextOf(const db::TDataSet& D, const char* Name) {
  const db::TField* f = D.FindField(Name);
  return f == nullptr || f->IsNull() ? std::string() : f->AsString();
}

}  // namespace

std::string LedgerAmountText(rtl::Currency Amount) { return rtl::Format("%.0n", {Amount.ToDouble()}); }

// One journal line of the query's result, as the ledger reads it.
struct TLedgerBuilder::Line {
  int SNo = 0, Sub_No = 0, FlgT = 0, FlgU = 0, FlgV = 0;
  rtl::TDateTime hizuke = 0;
  std::string Lcode, Rcode, tekiyou1, tekiyou2, zei;
  std::string Lname, Rname, LHname, RHname;
  rtl::Currency Lkingaku, Rkingaku;

  static Line Read(const db::TDataSet& Q) {
    Line l;
    l.SNo = Q.FieldByName("SNo")->AsInteger();
    l.Sub_No = Q.FieldByName("Sub_No")->AsInteger();
    l.FlgT = Q.FieldByName("FlgT")->AsInteger();
    l.FlgU = Q.FieldByName("FlgU")->AsInteger();
    l.FlgV = Q.FieldByName("FlgV")->AsInteger();
    l.hizuke = Q.FieldByName("hizuke")->AsDateTime();
    l.Lcode = TextOf(Q, "Lcode");
    l.Rcode = TextOf(Q, "Rcode");
    l.tekiyou1 = TextOf(Q, "tekiyou1");
    l.tekiyou2 = TextOf(Q, "tekiyou2");
    // The debit side's tax class wins over the credit side's.
    l.zei = TextOf(Q, "RflgS");
    if (const std::string left = TextOf(Q, "LflgS"); !left.empty()) l.zei = left;
    l.Lname = TextOf(Q, "Lkamokumei");
    l.Rname = TextOf(Q, "Rkamokumei");
    l.LHname = TextOf(Q, "LHkamokumei");
    l.RHname = TextOf(Q, "RHkamokumei");
    l.Lkingaku = Q.FieldByName("Lkingaku")->AsCurrency();
    l.Rkingaku = Q.FieldByName("Rkingaku")->AsCurrency();
    return l;
  }

  // The closing-adjustment and unsettled choices of the period dialog.
  bool Shown() const {
    if (MikessaiOption == 1 && FlgV == 1) return false;
    if (SeiriOption == 1 && FlgU == 1) return false;
    if (SeiriOption == 2 && FlgU != 1) return false;
    return true;
  }
};

TLedgerBuilder::TLedgerBuilder()
    : FWTBL2(std::make_unique<kolvex::comp::TKOLVEXTable>()),
      FKamoku(std::make_unique<kolvex::comp::TKOLVEXTable>()),
      FQuery(std::make_unique<kolvex::comp::TKOLVEXQuery>()) {
  for (kolvex::comp::TKOLVEXTable* t : {FWTBL2.get(), FKamoku.get()}) {
    t->SetSessionName("BBB");
    t->SetDatabaseName("WWW");
  }
  FWTBL2->SetTableName("WTBL2");
  FKamoku->SetTableName("kamoku");
  FQuery->SetSessionName("BBB");
  FQuery->SetDatabaseName("WWW");
}

TLedgerBuilder::~TLedgerBuilder() = default;

void TLedgerBuilder::CreateLedgerTable() {
  kolvex::comp::TKOLVEXTable& t = *FWTBL2;
  t.Close();
  if (t.Exists()) t.DeleteTable();
  auto& f = t.FieldDefs();
  f.Clear();
  t.IndexDefs().Clear();
  f.Add("SNo", db::ftInteger);
  f.Add("Denpyou_No", db::ftInteger);
  f.Add("hizuke", db::ftDate);
  f.Add("tekiyou1", db::ftString, WidenedTextSize(50));
  f.Add("tekiyou2", db::ftString, WidenedTextSize(50));
  f.Add("Ahojokamoku", db::ftString, WidenedTextSize(20));
  f.Add("Lkingaku", db::ftCurrency);
  f.Add("Rkingaku", db::ftCurrency);
  f.Add("zandaka", db::ftCurrency);
  f.Add("aitekamoku", db::ftString, WidenedTextSize(40));
  f.Add("aiteCode", db::ftString, WidenedTextSize(5));
  f.Add("Bhojokamoku", db::ftString, WidenedTextSize(20));
  f.Add("Flg", db::ftSmallint);
  f.Add("Sub_No", db::ftSmallint);
  f.Add("Bumonmei", db::ftString, WidenedTextSize(14));
  f.Add("zei", db::ftString, WidenedTextSize(10));
  f.Add("FlgT", db::ftInteger);
  f.Add("FlgU", db::ftInteger);
  t.CreateTable();
  t.Open();
}

void TLedgerBuilder::MakeLedgerTable() {
  LedgerState.Kind = 1;
  FLastMode = LedgerState.Mode;
  CreateLedgerTable();
  DM->head->Open();
  FKamoku->Close();
  FKamoku->SetIndexFieldNames("code");
  FKamoku->Open();
  try {
    if (FLastMode == 0) {
      // The chosen account has its ledger even when the work kamoku lacks it: then with
      // no opening row and a balance starting at 0.
      const bool found = FKamoku->FindKey({db::Variant(LedgerState.KamokuCode)});
      const std::string flgC = found ? TextOf(*FKamoku, "FlgC") : LedgerState.FlgC;
      BuildAccountLedger(LedgerState.KamokuCode, flgC.empty() ? "0" : flgC, found,
                         found ? TextOf(*FKamoku, "科目名") : std::string(),
                         found ? FKamoku->FieldByName("前残高")->AsCurrency() : rtl::Currency{});
    } else {
      // The walk reads the accounts first: a build must not depend on the cursor of a
      // table it keeps reading while the queries run.
      struct Account {
        std::string code, flgC, name;
        rtl::Currency before;
      };
      std::vector<Account> accounts;
      for (FKamoku->First(); !FKamoku->Eof(); FKamoku->Next()) {
        if (FKamoku->FieldByName("FlgA")->IsNull() || FKamoku->FieldByName("FlgA")->AsInteger() != 0) continue;
        const std::string code = TextOf(*FKamoku, "code");
        if (FLastMode == 2 && (code < LedgerState.FromCode || code > LedgerState.ToCode)) continue;
        accounts.push_back({code, TextOf(*FKamoku, "FlgC"), TextOf(*FKamoku, "科目名"),
                            FKamoku->FieldByName("前残高")->AsCurrency()});
      }
      for (const Account& a : accounts) BuildAccountLedger(a.code, a.flgC.empty() ? "0" : a.flgC, true, a.name, a.before);
    }
  } catch (...) {
    FQuery->SetFiltered(false);
    FQuery->Close();
    DM->head->Close();
    FKamoku->Close();
    LedgerState.Mode = 0;
    throw;
  }
  FQuery->SetFiltered(false);
  FQuery->SetFilter("");
  FQuery->Close();
  DM->head->Close();
  FKamoku->Close();
  LedgerState.Mode = 0;
}

void TLedgerBuilder::OpenAccountQuery(const std::string& Code) {
  FQuery->Close();
  FQuery->SetFiltered(false);
  FQuery->SetFilter("");
  FQuery->SetSQLText(std::string(kSelectLines) + kAccountLinesWhere + kOrderLines);
  FQuery->ParamByName("PM1")->SetAsString(Code);
  FQuery->ParamByName("PM2")->SetAsDate(DM->head->FieldByName("自期日")->AsDateTime());
  FQuery->ParamByName("PM3")->SetAsDate(DM->head->FieldByName("至期日")->AsDateTime());
  // The pause keeps the window answering between the ledgers of a long build.
  WaitMilliseconds(20);
  FQuery->Open();
}

void TLedgerBuilder::FilterAccountQuery() {
  std::string filter;
  if (BumonKind != 0) {
    if (naitoriF) filter = kNoInternal;
  } else {
    if (ZAhyoji == 1 && SNoPerBumon == 0) filter = "FlgT>=0";
    else if (ZAhyoji == 1) filter = "Not (SNo>990000 and FlgT<>0)";
    else filter = "FlgT<>0";
    if (naitoriF) filter += std::string(" and (") + kNoInternal + ")";
  }
  if (filter.empty()) return;
  FQuery->SetFilter(filter);
  FQuery->SetFiltered(true);
}

void TLedgerBuilder::BuildAccountLedger(const std::string& Code, const std::string& FlgC, bool Found,
                                        const std::string& Name, rtl::Currency Before) {
  LedgerState.KamokuCode = Code;
  LedgerState.FlgC = FlgC;
  kolvex::comp::TKOLVEXTable& w = *FWTBL2;
  int sno = 0;
  rtl::Currency monthL, monthR, grandL, grandR, balance;

  if (Found) {
    w.Append();
    w.FieldByName("SNo")->SetAsInteger(sno);
    w.FieldByName("Bumonmei")->SetAsString(Code);
    w.FieldByName("tekiyou1")->SetAsString(FLastMode == 1 ? "【" + NarrowSpacesTrim(Name) + "】" + "    " + kOpening
                                                          : std::string(kOpening));
    w.FieldByName("zandaka")->SetAsCurrency(Before);
    w.Post();
    balance = Before;
  }

  OpenAccountQuery(Code);
  // With every line shown at once in a summary department, a voucher line that each
  // member department holds comes once per department: only the first copy counts. The
  // copies are dropped from what this build reads, never from the work journal.
  std::set<std::tuple<int, int, int>> repeats;
  if (BumonKind == 0 && ZAhyoji == 1 && SNoPerBumon == 0) {
    int lastSNo = -1, lastSub = -1;
    for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
      const int s = FQuery->FieldByName("SNo")->AsInteger();
      const int sub = FQuery->FieldByName("Sub_No")->AsInteger();
      if (s == lastSNo && sub == lastSub) repeats.insert({s, sub, FQuery->FieldByName("FlgT")->AsInteger()});
      lastSNo = s;
      lastSub = sub;
    }
  }
  FilterAccountQuery();
  std::vector<Line> lines;
  for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
    Line l = Line::Read(*FQuery);
    if (repeats.count({l.SNo, l.Sub_No, l.FlgT}) != 0) continue;
    if (l.Shown()) lines.push_back(std::move(l));
  }

  auto monthRow = [&](int Month) {
    w.Append();
    w.FieldByName("SNo")->SetAsInteger(++sno);
    w.FieldByName("Flg")->SetAsInteger(1);
    w.FieldByName("tekiyou1")->SetAsString(rtl::Format(kMonthFormat, {Month}));
    w.FieldByName("Bumonmei")->SetAsString(Code);
    w.FieldByName("Lkingaku")->SetAsCurrency(monthL);
    w.FieldByName("Rkingaku")->SetAsCurrency(monthR);
    w.FieldByName("zandaka")->SetAsCurrency(balance);
    w.Post();
    monthL = monthR = rtl::Currency{};
  };

  int count = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const Line* previous = i > 0 ? &lines[i - 1] : nullptr;
    if (previous != nullptr && MonthOf(previous->hizuke) != MonthOf(l.hizuke)) monthRow(MonthOf(previous->hizuke));

    w.Append();
    w.FieldByName("SNo")->SetAsInteger(++sno);
    w.FieldByName("Bumonmei")->SetAsString(Code);
    w.FieldByName("Denpyou_No")->SetAsInteger(l.SNo);
    w.FieldByName("Sub_No")->SetAsInteger(l.Sub_No);
    w.FieldByName("FlgT")->SetAsInteger(l.FlgT);
    w.FieldByName("FlgU")->SetAsInteger(l.FlgU);
    if (previous == nullptr || previous->hizuke != l.hizuke) w.FieldByName("hizuke")->SetAsDateTime(l.hizuke);
    if (!l.zei.empty()) w.FieldByName("zei")->SetAsString(l.zei);
    w.FieldByName("tekiyou1")->SetAsString(l.tekiyou1);
    w.FieldByName("tekiyou2")->SetAsString(l.tekiyou2);
    const bool compound = l.Lkingaku != l.Rkingaku;
    rtl::Currency debit, credit;
    if (l.Lcode == Code) {
      debit = l.Lkingaku;
      w.FieldByName("Lkingaku")->SetAsCurrency(debit);
      w.FieldByName("Ahojokamoku")->SetAsString(l.LHname);
      w.FieldByName("Bhojokamoku")->SetAsString(l.RHname);
      w.FieldByName("aitekamoku")->SetAsString(compound ? std::string(kCompound) : NarrowSpacesTrim(l.Rname));
      if (!compound) w.FieldByName("aiteCode")->SetAsString(l.Rcode);
    }
    if (l.Rcode == Code) {
      credit = l.Rkingaku;
      w.FieldByName("Rkingaku")->SetAsCurrency(credit);
      w.FieldByName("Ahojokamoku")->SetAsString(l.RHname);
      w.FieldByName("Bhojokamoku")->SetAsString(l.LHname);
      w.FieldByName("aitekamoku")->SetAsString(compound ? std::string(kCompound) : NarrowSpacesTrim(l.Lname));
      if (compound) w.FieldByName("aiteCode")->Clear();
      else w.FieldByName("aiteCode")->SetAsString(l.Lcode);
    }
    balance = FlgC == "1" ? rtl::Currency{credit.Value - debit.Value + balance.Value}
                          : rtl::Currency{debit.Value - credit.Value + balance.Value};
    // The balance shows on the last shown line of a date: the next line looked at is the
    // next one that will be shown, not a skipped adjustment or unsettled line.
    const bool sameDateFollows = i + 1 < lines.size() && lines[i + 1].hizuke == l.hizuke;
    if (!sameDateFollows) w.FieldByName("zandaka")->SetAsCurrency(balance);
    w.Post();
    monthL = Sum(monthL, debit);
    monthR = Sum(monthR, credit);
    grandL = Sum(grandL, debit);
    grandR = Sum(grandR, credit);
    ++count;
  }
  monthRow(lines.empty() ? 0 : MonthOf(lines.back().hizuke));

  w.Append();
  w.FieldByName("SNo")->SetAsInteger(++sno);
  w.FieldByName("tekiyou1")->SetAsString(kTotal);
  w.FieldByName("Lkingaku")->SetAsCurrency(grandL);
  w.FieldByName("Rkingaku")->SetAsCurrency(grandR);
  w.FieldByName("zandaka")->SetAsCurrency(balance);
  w.FieldByName("Bumonmei")->SetAsString(Code);
  w.Post();

  if (OnTotals) OnTotals({grandL, grandR, balance, count});
}

}  // namespace app

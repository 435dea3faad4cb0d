// The ledger builder: WTBL2 from the work journal, account and sub-account tables.
//
// One ledger in WTBL2, in insertion (and SNo) order:
//   SNo 0   opening row   tekiyou1 "繰越", zandaka = the balance before the period
//   ...     line rows     one per shown journal line of the account
//   ...     month rows    Flg 1, before the first line of a new month (for the month
//                         just ended) and after the last line
//   last    total row     the grand sums and the final balance
// Every row carries the ledger's key in Bumonmei (the account code, or the account code
// followed by the sub-account code). A line row's balance shows only on the last shown
// line of its date. The group ledger's table has no FlgT and FlgU.
#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>
#include <vector>

#include "app/books/U_motocyou.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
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
// The same lines without the names: the account's own lines are picked first, rather
// than every line of the work journal joined four ways and then picked.
const char* const kSelectLinesAlone = "Select * From denpyou1";
const char* const kOrderLines = " Order By denpyou1.hizuke, denpyou1.SNo,denpyou1.Sub_No,denpyou1.FlgT";
const char* const kAccountLinesWhere =
    "  where (denpyou1.Lcode=:PM1 or denpyou1.Rcode=:PM1) and denpyou1.hizuke>=:PM2 and denpyou1.hizuke<=:PM3";
const char* const kSubLinesWhere =
    "  where  ((denpyou1.Lcode=:PM1 and denpyou1.LHcode=:PM2) or (denpyou1.Rcode=:PM1 and denpyou1.RHcode=:PM2))"
    "          and denpyou1.hizuke>=:PM3 and denpyou1.hizuke<=:PM4";
const char* const kGroupLinesWhere =
    "  where (KML.FlgG=:PM1 or KMR.FlgG=:PM1) and denpyou1.hizuke>=:PM2 and denpyou1.hizuke<=:PM3";
// The sub-accounts of a range of account code followed by sub-account code.
const char* const kSubAccountRange =
    "Select hojokamoku.*, kamoku.code, kamoku.FlgC,科目名 From hojokamoku, kamoku"
    " where hojokamoku.kamoku_CD=kamoku.code and kamoku_CD+hojo_CD >=:KS  and kamoku_CD+hojo_CD<=:KE"
    " Order By kamoku_CD,hojo_CD";

const char* const kOpening = "繰越";
const char* const kSubOpening = "繰り越し";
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

// WTBL2 is filled through the work tables' fill open as one batch of rows, and is left
// open as before for the screen.
class TLedgerFill {
 public:
  explicit TLedgerFill(kolvex::comp::TKOLVEXTable& Table) : FTable(Table) {
    OpenWorkTableForFill(FTable);
    // No control follows the rows as they are written, and no one reads their month key
    // before the fill ends.
    FTable.DisableControls();
    FMonthKey = std::move(FTable.OnCalcFields);
    FTable.OnCalcFields = nullptr;
    // The rows go in as one batch: an emptied table held alone takes them as a load with
    // its indexes built once at the end, rather than a key and a slot written per row.
    FTable.BeginBatchAppend();
  }
  ~TLedgerFill() {
    if (FFinished) return;
    if (FTable.InBatchAppend()) FTable.CancelBatchAppend();
    FTable.EnableControls();
    FTable.OnCalcFields = std::move(FMonthKey);
    try {
      CloseWorkTableAfterFill(FTable);
      FTable.Open();
    } catch (...) {
      // A build that failed already reports its own fault.
    }
  }
  TLedgerFill(const TLedgerFill&) = delete;
  TLedgerFill& operator=(const TLedgerFill&) = delete;
  void Finish() {
    FTable.EndBatchAppend();
    FFinished = true;
    FTable.EnableControls();
    FTable.OnCalcFields = std::move(FMonthKey);
    CloseWorkTableAfterFill(FTable);
    FTable.Open();
  }

 private:
  kolvex::comp::TKOLVEXTable& FTable;
  db::TDataSetNotifyEvent FMonthKey;
  bool FFinished = false;
};

}  // namespace

const char* const kSubAccountRangeSQL = kSubAccountRange;

std::string LedgerAmountText(rtl::Currency Amount) { return rtl::Format("%.0n", {Amount.ToDouble()}); }

// What one ledger is built over.
struct TLedgerBuilder::Ledger {
  enum Kind { Account, SubAccount, Group } kind = Account;
  std::string code, hojo, flgC = "0";
  bool found = false;            // the account or sub-account has a work row
  std::string openingText;
  rtl::Currency before;          // its balance before the period
  int memberFlg = 0;             // Group: the FlgG of the member accounts
  std::set<std::string> members;  // Group: their codes
  std::string Key() const { return code + hojo; }
};

// One journal line of the query's result, as the ledger reads it.
struct TLedgerBuilder::Line {
  int SNo = 0, Sub_No = 0, FlgT = 0, FlgU = 0, FlgV = 0, FlgW = 0;
  bool SNoNull = false, FlgTNull = false, FlgWNull = false;
  rtl::TDateTime hizuke = 0;
  std::string Lcode, Rcode, LHcode, RHcode, tekiyou1, tekiyou2, zei;
  std::string Lname, Rname, LHname, RHname;
  rtl::Currency Lkingaku, Rkingaku;

  // The query's fields, looked up once per opened query rather than by name per line.
  struct Fields {
    const db::TField *SNo, *Sub_No, *FlgT, *FlgU, *FlgV, *FlgW, *hizuke, *Lcode, *Rcode, *LHcode, *RHcode,
        *tekiyou1, *tekiyou2, *LflgS, *RflgS, *Lname, *Rname, *LHname, *RHname, *Lkingaku, *Rkingaku;
    explicit Fields(const db::TDataSet& Q)
        : SNo(Q.FieldByName("SNo")), Sub_No(Q.FieldByName("Sub_No")), FlgT(Q.FieldByName("FlgT")),
          FlgU(Q.FieldByName("FlgU")), FlgV(Q.FieldByName("FlgV")), FlgW(Q.FindField("FlgW")),
          hizuke(Q.FieldByName("hizuke")),
          Lcode(Q.FindField("Lcode")), Rcode(Q.FindField("Rcode")), LHcode(Q.FindField("LHcode")),
          RHcode(Q.FindField("RHcode")), tekiyou1(Q.FindField("tekiyou1")), tekiyou2(Q.FindField("tekiyou2")),
          LflgS(Q.FindField("LflgS")), RflgS(Q.FindField("RflgS")), Lname(Q.FindField("Lkamokumei")),
          Rname(Q.FindField("Rkamokumei")), LHname(Q.FindField("LHkamokumei")), RHname(Q.FindField("RHkamokumei")),
          Lkingaku(Q.FieldByName("Lkingaku")), Rkingaku(Q.FieldByName("Rkingaku")) {}
  };

  static std::string Text(const db::TField* F) { return F == nullptr || F->IsNull() ? std::string() : F->AsString(); }

  static Line Read(const Fields& Q) {
    Line l;
    l.SNo = Q.SNo->AsInteger();
    l.SNoNull = Q.SNo->IsNull();
    l.Sub_No = Q.Sub_No->AsInteger();
    l.FlgT = Q.FlgT->AsInteger();
    l.FlgTNull = Q.FlgT->IsNull();
    l.FlgWNull = Q.FlgW == nullptr || Q.FlgW->IsNull();
    if (!l.FlgWNull) l.FlgW = Q.FlgW->AsInteger();
    l.FlgU = Q.FlgU->AsInteger();
    l.FlgV = Q.FlgV->AsInteger();
    l.hizuke = Q.hizuke->AsDateTime();
    l.Lcode = Text(Q.Lcode);
    l.Rcode = Text(Q.Rcode);
    l.LHcode = Text(Q.LHcode);
    l.RHcode = Text(Q.RHcode);
    l.tekiyou1 = Text(Q.tekiyou1);
    l.tekiyou2 = Text(Q.tekiyou2);
    // The debit side's tax class wins over the credit side's.
    l.zei = Text(Q.RflgS);
    if (const std::string left = Text(Q.LflgS); !left.empty()) l.zei = left;
    l.Lname = Text(Q.Lname);
    l.Rname = Text(Q.Rname);
    l.LHname = Text(Q.LHname);
    l.RHname = Text(Q.RHname);
    l.Lkingaku = Q.Lkingaku->AsCurrency();
    l.Rkingaku = Q.Rkingaku->AsCurrency();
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
  FQuery->SetSessionName("BBB");
  FQuery->SetDatabaseName("WWW");
}

TLedgerBuilder::~TLedgerBuilder() = default;

// The group ledger's table has a wider second description field and no department or
// closing flag.
void TLedgerBuilder::CreateLedgerTable(bool Group) {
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
  f.Add("tekiyou2", db::ftString, WidenedTextSize(Group ? 40 : 50));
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
  if (!Group) {
    f.Add("FlgT", db::ftInteger);
    f.Add("FlgU", db::ftInteger);
  }
  t.CreateTable();
  OpenLedgerTable();
}

// Opens WTBL2 with a field for each of its columns and the calculated month key
// nengatu ("yyyymm" of the row's date), which the layout of the last build decides.
void TLedgerBuilder::OpenLedgerTable() {
  kolvex::comp::TKOLVEXTable& t = *FWTBL2;
  t.Close();
  while (t.Fields().Count() > 0) delete t.Fields()[0];
  // The table may have a new layout since the component last read it.
  db::TFieldDefs& defs = t.db::TDataSet::FieldDefs();
  defs.SetUpdated(false);
  defs.Update();
  for (int i = 0; i < defs.Count(); ++i) defs[i]->CreateField(&t);
  auto* month = new db::TStringField(&t);
  month->SetFieldName("nengatu");
  month->SetSize(6);
  month->SetFieldKind(db::fkCalculated);
  month->SetDataSet(&t);
  // Worked out for every row written and read: the fields are found once, not by name per row.
  const db::TField* date = t.FieldByName("hizuke");
  t.OnCalcFields = [date, month](db::TDataSet&) {
    if (date->IsNull()) return;
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(date->AsDateTime(), y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", y, m);
    month->SetAsString(text);
  };
  t.Open();
}

void TLedgerBuilder::CloseAll() {
  FNamesRead = false;
  FAccountNames.clear();
  FSubAccountNames.clear();
  FQuery->SetFiltered(false);
  FQuery->SetFilter("");
  FQuery->Close();
  DM->head->Close();
  FKamoku->Close();
  LedgerState.Mode = 0;
}

void TLedgerBuilder::MakeLedgerTable() {
  LedgerState.Kind = 1;
  FLastMode = LedgerState.Mode;
  FKamoku->Close();
  FKamoku->SetTableName("kamoku");
  FKamoku->SetIndexFieldNames("code");
  FKamoku->Open();
  if (EditionCode == "Sovrav2" && FKamoku->FindKey({db::Variant(LedgerState.KamokuCode)})) {
    const int g = FKamoku->FieldByName("FlgG")->AsInteger();
    if (g == 12 || g == 13) {
      FKamoku->Close();
      MakeGroupLedgerTable();
      return;
    }
  }
  try {
    // Emptied when it has the account ledger's layout already: making the table anew
    // costs more than the ledger's rows.
    if (HasLineColumns()) {
      FWTBL2->EmptyTable();
      OpenLedgerTable();
    } else {
      CreateLedgerTable(false);
    }
    TLedgerFill fill(*FWTBL2);
    DM->head->Open();
    std::vector<Ledger> ledgers;
    if (FLastMode == 0) {
      // The chosen account has its ledger even when the work kamoku lacks it: then with
      // no opening row and a balance starting at 0.
      Ledger l;
      l.code = LedgerState.KamokuCode;
      l.found = FKamoku->FindKey({db::Variant(l.code)});
      l.flgC = l.found ? TextOf(*FKamoku, "FlgC") : LedgerState.FlgC;
      l.openingText = kOpening;
      if (l.found) l.before = FKamoku->FieldByName("前残高")->AsCurrency();
      ledgers.push_back(l);
    } else {
      // The posting accounts are read before any ledger is built, so that the builds do
      // not depend on a cursor they move past.
      for (FKamoku->First(); !FKamoku->Eof(); FKamoku->Next()) {
        if (FKamoku->FieldByName("FlgA")->IsNull() || FKamoku->FieldByName("FlgA")->AsInteger() != 0) continue;
        Ledger l;
        l.code = TextOf(*FKamoku, "code");
        if (FLastMode == 2 && (l.code < LedgerState.FromCode || l.code > LedgerState.ToCode)) continue;
        l.found = true;
        l.flgC = TextOf(*FKamoku, "FlgC");
        l.openingText = FLastMode == 1 ? "【" + NarrowSpacesTrim(TextOf(*FKamoku, "科目名")) + "】" + "    " + kOpening
                                       : std::string(kOpening);
        l.before = FKamoku->FieldByName("前残高")->AsCurrency();
        ledgers.push_back(l);
      }
    }
    for (Ledger& l : ledgers) {
      if (l.flgC.empty()) l.flgC = "0";
      BuildLedger(l);
    }
    fill.Finish();
  } catch (...) {
    CloseAll();
    throw;
  }
  CloseAll();
}

bool TLedgerBuilder::HasLineColumns() {
  if (!FWTBL2->Exists()) return false;
  FWTBL2->Close();
  FWTBL2->Open();
  const bool lineColumns = FWTBL2->FindField("FlgT") != nullptr && FWTBL2->FindField("FlgU") != nullptr;
  FWTBL2->Close();
  return lineColumns;
}

void TLedgerBuilder::ResetLedgerTable() {
  CreateLedgerTable(false);
  FWTBL2->Close();
}

void TLedgerBuilder::MakeSubLedgerTable() {
  LedgerState.Kind = 2;
  FLastMode = LedgerState.Mode;
  try {
    // Emptied when it has the account ledger's layout; the work folder's own WTBL2 and
    // the group ledger's lack FlgT and FlgU, and the line rows need them.
    if (HasLineColumns()) {
      FWTBL2->EmptyTable();
      OpenLedgerTable();
    } else {
      CreateLedgerTable(false);
    }
    TLedgerFill fill(*FWTBL2);
    DM->head->Open();
    std::vector<Ledger> ledgers;
    if (FLastMode == 1) {
      kolvex::comp::TKOLVEXQuery range;
      range.SetSessionName("BBB");
      range.SetDatabaseName("WWW");
      range.SetSQLText(kSubAccountRange);
      range.ParamByName("KS")->SetAsString(LedgerState.HojoFromKamoku + LedgerState.HojoFromHojo);
      range.ParamByName("KE")->SetAsString(LedgerState.HojoToKamoku + LedgerState.HojoToHojo);
      range.Open();
      for (; !range.Eof(); range.Next()) {
        Ledger l;
        l.kind = Ledger::SubAccount;
        l.code = TextOf(range, "kamoku_CD");
        l.hojo = TextOf(range, "hojo_CD");
        l.flgC = TextOf(range, "FlgC");
        ledgers.push_back(l);
      }
      range.Close();
    } else {
      Ledger l;
      l.kind = Ledger::SubAccount;
      l.code = LedgerState.KamokuCode;
      l.hojo = LedgerState.HojoCode;
      l.flgC = LedgerState.FlgC;
      ledgers.push_back(l);
    }
    FKamoku->Close();
    FKamoku->SetTableName("hojokamoku");
    FKamoku->SetIndexFieldNames("kamoku_CD;hojo_CD");
    FKamoku->Open();
    for (Ledger& l : ledgers) {
      if (l.flgC.empty()) l.flgC = "0";
      l.openingText = kSubOpening;
      l.found = FKamoku->FindKey({db::Variant(l.code), db::Variant(l.hojo)});
      if (l.found) l.before = FKamoku->FieldByName("前残高")->AsCurrency();
      LedgerState.HojoCode = l.hojo;
      BuildLedger(l);
    }
    fill.Finish();
  } catch (...) {
    CloseAll();
    throw;
  }
  CloseAll();
}

void TLedgerBuilder::MakeGroupLedgerTable() {
  LedgerState.Kind = 1;
  FLastMode = 0;
  try {
    CreateLedgerTable(true);
    TLedgerFill fill(*FWTBL2);
    DM->head->Open();
    FKamoku->Close();
    FKamoku->SetTableName("kamoku");
    FKamoku->SetIndexFieldNames("code");
    FKamoku->Open();
    Ledger l;
    l.kind = Ledger::Group;
    l.code = LedgerState.KamokuCode;
    l.found = FKamoku->FindKey({db::Variant(l.code)});
    l.flgC = l.found ? TextOf(*FKamoku, "FlgC") : LedgerState.FlgC;
    if (l.flgC.empty()) l.flgC = "0";
    l.openingText = kSubOpening;
    if (l.found) l.before = FKamoku->FieldByName("前残高")->AsCurrency();
    l.memberFlg = l.found && FKamoku->FieldByName("FlgG")->AsInteger() == 13 ? 3 : 2;
    for (FKamoku->First(); !FKamoku->Eof(); FKamoku->Next())
      if (!FKamoku->FieldByName("FlgG")->IsNull() && FKamoku->FieldByName("FlgG")->AsInteger() == l.memberFlg)
        l.members.insert(TextOf(*FKamoku, "code"));
    BuildLedger(l);
    fill.Finish();
  } catch (...) {
    CloseAll();
    throw;
  }
  CloseAll();
}

// The names the joins of kSelectLines give a line: an account's 科目名 by its code and
// a sub-account's 補助科目名 by account code and sub-account code, from the work tables.
void TLedgerBuilder::ReadNames() {
  FAccountNames.clear();
  FSubAccountNames.clear();
  kolvex::comp::TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName("WWW");
  t.SetTableName("kamoku");
  t.SetReadOnly(true);
  t.Open();
  const db::TField& code = *t.FieldByName("code");
  const db::TField& name = *t.FieldByName("科目名");
  for (; !t.Eof(); t.Next())
    if (!code.IsNull()) FAccountNames.emplace(code.AsString(), name.IsNull() ? std::string() : name.AsString());
  t.Close();
  t.SetTableName("hojokamoku");
  t.Open();
  const db::TField& account = *t.FieldByName("kamoku_CD");
  const db::TField& sub = *t.FieldByName("hojo_CD");
  const db::TField& subName = *t.FieldByName("補助科目名");
  for (; !t.Eof(); t.Next())
    if (!account.IsNull() && !sub.IsNull())
      FSubAccountNames.emplace(std::make_pair(account.AsString(), sub.AsString()),
                               subName.IsNull() ? std::string() : subName.AsString());
  t.Close();
  FNamesRead = true;
}

void TLedgerBuilder::OpenLinesQuery(const Ledger& L) {
  FQuery->Close();
  FQuery->SetFiltered(false);
  FQuery->SetFilter("");
  const char* const select = L.kind != Ledger::Group && !NamesByJoin ? kSelectLinesAlone : kSelectLines;
  const rtl::TDateTime from = DM->head->FieldByName("自期日")->AsDateTime();
  const rtl::TDateTime to = DM->head->FieldByName("至期日")->AsDateTime();
  if (L.kind == Ledger::SubAccount) {
    FQuery->SetSQLText(std::string(select) + kSubLinesWhere + kOrderLines);
    FQuery->ParamByName("PM1")->SetAsString(L.code);
    FQuery->ParamByName("PM2")->SetAsString(L.hojo);
    FQuery->ParamByName("PM3")->SetAsDate(from);
    FQuery->ParamByName("PM4")->SetAsDate(to);
  } else {
    FQuery->SetSQLText(std::string(select) + (L.kind == Ledger::Group ? kGroupLinesWhere : kAccountLinesWhere) +
                       kOrderLines);
    if (L.kind == Ledger::Group) FQuery->ParamByName("PM1")->SetAsInteger(L.memberFlg);
    else FQuery->ParamByName("PM1")->SetAsString(L.code);
    FQuery->ParamByName("PM2")->SetAsDate(from);
    FQuery->ParamByName("PM3")->SetAsDate(to);
  }
  // The window keeps answering between the ledgers of a long build.
  KeepResponsive();
  FQuery->Open();
}

// The sub-account ledger takes every line of an input department and never leaves out
// internal transactions.
void TLedgerBuilder::FilterLinesQuery(bool Sub) {
  std::string filter;
  if (BumonKind != 0) {
    if (naitoriF && !Sub) filter = kNoInternal;
  } else {
    if (ZAhyoji == 1 && SNoPerBumon == 0) filter = "FlgT>=0";
    else if (ZAhyoji == 1) filter = "Not (SNo>990000 and FlgT<>0)";
    else filter = "FlgT<>0";
    if (naitoriF && !Sub) filter += std::string(" and (") + kNoInternal + ")";
  }
  if (filter.empty()) return;
  FQuery->SetFilter(filter);
  FQuery->SetFiltered(true);
}

// Whether a line passes what FilterLinesQuery filters, as the engine's filter decides
// it: a comparison with NULL holds for "<>" alone.
bool TLedgerBuilder::PassesLinesFilter(const Line& L, bool Sub) const {
  const bool ordinary = L.FlgWNull || L.FlgW == 0;
  bool passes = true;
  if (BumonKind == 0) {
    if (ZAhyoji == 1 && SNoPerBumon == 0) passes = !L.FlgTNull && L.FlgT >= 0;
    else if (ZAhyoji == 1) passes = !(!L.SNoNull && L.SNo > 990000 && (L.FlgTNull || L.FlgT != 0));
    else passes = L.FlgTNull || L.FlgT != 0;
  }
  return passes && (!naitoriF || Sub || ordinary);
}

// With every line shown at once in a summary department, a voucher line that each member
// department holds comes once per department: only the first copy counts. The copies are
// dropped from what this build reads, never from the work journal.
bool TLedgerBuilder::DropsRepeats() const { return BumonKind == 0 && ZAhyoji == 1 && SNoPerBumon == 0; }

void TLedgerBuilder::ReadLinesByQuery(const Ledger& L, std::vector<Line>& Lines) {
  OpenLinesQuery(L);
  std::vector<std::tuple<int, int, int>> repeats;
  if (DropsRepeats()) {
    int lastSNo = -1, lastSub = -1;
    const db::TField &qSNo = *FQuery->FieldByName("SNo"), &qSub = *FQuery->FieldByName("Sub_No"),
                     &qFlgT = *FQuery->FieldByName("FlgT");
    for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
      const int s = qSNo.AsInteger();
      const int sub = qSub.AsInteger();
      if (s == lastSNo && sub == lastSub) repeats.emplace_back(s, sub, qFlgT.AsInteger());
      lastSNo = s;
      lastSub = sub;
    }
    std::sort(repeats.begin(), repeats.end());
  }
  FilterLinesQuery(L.kind == Ledger::SubAccount);
  const Line::Fields queryFields(*FQuery);
  for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
    Line l = Line::Read(queryFields);
    if (std::binary_search(repeats.begin(), repeats.end(), std::make_tuple(l.SNo, l.Sub_No, l.FlgT))) continue;
    if (l.Shown()) Lines.push_back(std::move(l));
  }
}

// The account's or sub-account's lines alone, without the joins: their names are those of
// the work tables, as the joins give them (none for a code that is empty or that a table
// lacks). The query's filter and the repeated copies are applied here, in the one walk
// over the rows, rather than by a second walk over the query filtered.
void TLedgerBuilder::ReadLinesAlone(const Ledger& L, std::vector<Line>& Lines) {
  if (!FNamesRead) ReadNames();
  OpenLinesQuery(L);
  const Line::Fields f(*FQuery);
  auto accountName = [this](const db::TField* Code, const std::string& Value) {
    if (Code == nullptr || Code->IsNull()) return std::string();
    auto found = FAccountNames.find(Value);
    return found == FAccountNames.end() ? std::string() : found->second;
  };
  auto subName = [this](const db::TField* Code, const db::TField* Sub, const std::string& CodeValue,
                        const std::string& SubValue) {
    if (Code == nullptr || Code->IsNull() || Sub == nullptr || Sub->IsNull()) return std::string();
    auto found = FSubAccountNames.find({CodeValue, SubValue});
    return found == FSubAccountNames.end() ? std::string() : found->second;
  };
  const bool sub = L.kind == Ledger::SubAccount;
  const bool repeats = DropsRepeats();
  int lastSNo = -1, lastSub = -1;
  Lines.reserve(static_cast<size_t>(std::max(FQuery->RecordCount(), 0)));
  for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
    const int sno = f.SNo->AsInteger(), subNo = f.Sub_No->AsInteger();
    const bool repeat = repeats && sno == lastSNo && subNo == lastSub;
    lastSNo = sno;
    lastSub = subNo;
    if (repeat) continue;
    Line l = Line::Read(f);
    if (!PassesLinesFilter(l, sub) || !l.Shown()) continue;
    l.Lname = accountName(f.Lcode, l.Lcode);
    l.Rname = accountName(f.Rcode, l.Rcode);
    l.LHname = subName(f.Lcode, f.LHcode, l.Lcode, l.LHcode);
    l.RHname = subName(f.Rcode, f.RHcode, l.Rcode, l.RHcode);
    Lines.push_back(std::move(l));
  }
}

void TLedgerBuilder::BuildLedger(const Ledger& L) {
  LedgerState.KamokuCode = L.code;
  LedgerState.FlgC = L.flgC;
  const std::string key = L.Key();
  const bool group = L.kind == Ledger::Group;
  kolvex::comp::TKOLVEXTable& w = *FWTBL2;
  // The ledger table's fields, looked up once rather than by name per row.
  auto field = [&w](const char* Name) { return w.FieldByName(Name); };
  db::TField &wSNo = *field("SNo"), &wBumonmei = *field("Bumonmei"), &wTekiyou1 = *field("tekiyou1"),
             &wTekiyou2 = *field("tekiyou2"), &wZandaka = *field("zandaka"), &wFlg = *field("Flg"),
             &wL = *field("Lkingaku"), &wR = *field("Rkingaku"), &wDenpyou = *field("Denpyou_No"),
             &wSub = *field("Sub_No"), &wHizuke = *field("hizuke"), &wZei = *field("zei"),
             &wAhojo = *field("Ahojokamoku"), &wBhojo = *field("Bhojokamoku"), &wAite = *field("aitekamoku"),
             &wAiteCode = *field("aiteCode");
  db::TField* wFlgT = group ? nullptr : field("FlgT");
  db::TField* wFlgU = group ? nullptr : field("FlgU");
  int sno = 0;
  rtl::Currency monthL, monthR, grandL, grandR, balance;

  if (L.found) {
    wSNo.SetAsInteger(sno);
    wBumonmei.SetAsString(key);
    wTekiyou1.SetAsString(L.openingText);
    wZandaka.SetAsCurrency(L.before);
    w.AddBatchRow();
    balance = L.before;
  }

  std::vector<Line> lines;
  if (L.kind != Ledger::Group && !NamesByJoin) ReadLinesAlone(L, lines);
  else ReadLinesByQuery(L, lines);

  auto monthRow = [&](int Month) {
    wSNo.SetAsInteger(++sno);
    wFlg.SetAsInteger(1);
    wTekiyou1.SetAsString(rtl::Format(kMonthFormat, {Month}));
    wBumonmei.SetAsString(key);
    wL.SetAsCurrency(monthL);
    wR.SetAsCurrency(monthR);
    wZandaka.SetAsCurrency(balance);
    w.AddBatchRow();
    monthL = monthR = rtl::Currency{};
  };

  int count = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const Line* previous = i > 0 ? &lines[i - 1] : nullptr;
    if (previous != nullptr && MonthOf(previous->hizuke) != MonthOf(l.hizuke)) monthRow(MonthOf(previous->hizuke));

    wSNo.SetAsInteger(++sno);
    wBumonmei.SetAsString(key);
    wDenpyou.SetAsInteger(l.SNo);
    wSub.SetAsInteger(l.Sub_No);
    if (!group) {
      wFlgT->SetAsInteger(l.FlgT);
      wFlgU->SetAsInteger(l.FlgU);
    }
    if (previous == nullptr || previous->hizuke != l.hizuke) wHizuke.SetAsDateTime(l.hizuke);
    if (!l.zei.empty()) wZei.SetAsString(l.zei);
    wTekiyou1.SetAsString(l.tekiyou1);
    wTekiyou2.SetAsString(l.tekiyou2);
    const bool compound = l.Lkingaku != l.Rkingaku;
    auto counter = [&](const std::string& Name, const std::string& Code) {
      wAite.SetAsString(compound ? std::string(kCompound) : NarrowSpacesTrim(Name));
      if (compound) wAiteCode.Clear();
      else wAiteCode.SetAsString(Code);
    };
    rtl::Currency debit, credit;
    if (group) {
      // A member on the debit side takes the line's credit amount, one on the credit side
      // its debit amount; the counter account shown is the member itself.
      if (L.members.count(l.Lcode) != 0) {
        credit = l.Rkingaku;
        wR.SetAsCurrency(credit);
        wAhojo.SetAsString(l.LHname);
        wBhojo.SetAsString(l.RHname);
        counter(l.Lname, l.Lcode);
      }
      if (L.members.count(l.Rcode) != 0) {
        debit = l.Lkingaku;
        wL.SetAsCurrency(debit);
        wAhojo.SetAsString(l.RHname);
        wBhojo.SetAsString(l.LHname);
        counter(l.Rname, l.Rcode);
      }
    } else {
      const bool onDebit = l.Lcode == L.code && (L.kind != Ledger::SubAccount || l.LHcode == L.hojo);
      const bool onCredit = l.Rcode == L.code && (L.kind != Ledger::SubAccount || l.RHcode == L.hojo);
      if (onDebit) {
        debit = l.Lkingaku;
        wL.SetAsCurrency(debit);
        wAhojo.SetAsString(l.LHname);
        wBhojo.SetAsString(l.RHname);
        counter(l.Rname, l.Rcode);
      }
      if (onCredit) {
        credit = l.Rkingaku;
        wR.SetAsCurrency(credit);
        wAhojo.SetAsString(l.RHname);
        wBhojo.SetAsString(l.LHname);
        counter(l.Lname, l.Lcode);
      }
    }
    balance = L.flgC == "1" ? rtl::Currency{credit.Value - debit.Value + balance.Value}
                            : rtl::Currency{debit.Value - credit.Value + balance.Value};
    // The balance shows on the last shown line of a date: the next line looked at is the
    // next one that will be shown, not a skipped adjustment or unsettled line.
    const bool sameDateFollows = i + 1 < lines.size() && lines[i + 1].hizuke == l.hizuke;
    if (!sameDateFollows) wZandaka.SetAsCurrency(balance);
    w.AddBatchRow();
    monthL = Sum(monthL, debit);
    monthR = Sum(monthR, credit);
    grandL = Sum(grandL, debit);
    grandR = Sum(grandR, credit);
    ++count;
  }
  monthRow(lines.empty() ? 0 : MonthOf(lines.back().hizuke));

  wSNo.SetAsInteger(++sno);
  wTekiyou1.SetAsString(kTotal);
  wL.SetAsCurrency(grandL);
  wR.SetAsCurrency(grandR);
  wZandaka.SetAsCurrency(balance);
  wBumonmei.SetAsString(key);
  w.AddBatchRow();

  if (OnTotals) OnTotals({grandL, grandR, balance, count});
}

}  // namespace app

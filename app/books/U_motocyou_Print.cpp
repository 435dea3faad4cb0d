// The general ledger's prints: the ledgers the print dialog chooses, or every posting
// account's ledger at once, trimmed of the ledgers that are not to print and previewed
// with one heading per ledger.
#include <cmath>

#include "app/books/U_motocyou.h"
#include "app/books/U_motocyou_P.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "app/core/U_Fanc.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

const char* const kLedgerRows = "Select * From WTBL2 Where bumonmei=:PM1 Order By SNo";
const char* const kDeleteLedger = "Delete From WTBL2 Where bumonmei=:PM1";
const char* const kPostingAccounts = "Select * From kamoku Where FlgA=0 Order By code";
const char* const kSubAccountsOf = "Select * From hojokamoku where kamoku_CD = :PM1";
const char* const kAllSubAccounts = "Select * From hojokamoku Order By kamoku_CD, hojo_CD";
const char* const kAppendToBulk = "Insert into WTBL2C Select * From WTBL2";
// The group ledger's table lacks FlgT and FlgU: its rows are appended by the columns it has.
const char* const kGroupColumns =
    "SNo, Denpyou_No, hizuke, tekiyou1, tekiyou2, Ahojokamoku, Lkingaku, Rkingaku, zandaka, aitekamoku, aiteCode, "
    "Bhojokamoku, Flg, Sub_No, Bumonmei, zei";
const char* const kBulkToLedger = "Delete From WTBL2;Insert Into WTBL2 Select * From WTBL2C;";
const char* const kTitleStart = "総勘定元帳　【";
const ui::TColor kMonthShade = 0x00E0E0E0;
const double kTableRight = 188;  // mm: the right edge of the last column, 決算整理

std::string VarChar(int DesignWidth) { return "VARCHAR(" + std::to_string(WidenedTextSize(DesignWidth)) + ")"; }

// Makes WTBL2C when missing, with the ledger table's columns, and empties it.
std::string BulkTableScript() {
  return "CREATE TABLE IF NOT EXISTS \"WTBL2C\" (\"SNo\" INTEGER, \"Denpyou_No\" INTEGER, \"hizuke\" DATE, "
         "\"tekiyou1\" " + VarChar(50) + ", \"tekiyou2\" " + VarChar(50) + ", \"Ahojokamoku\" " + VarChar(20) +
         ", \"Lkingaku\" MONEY, \"Rkingaku\" MONEY, \"zandaka\" MONEY, \"aitekamoku\" " + VarChar(40) +
         ", \"aiteCode\" " + VarChar(5) + ", \"Bhojokamoku\" " + VarChar(20) +
         ", \"Flg\" SMALLINT, \"Sub_No\" SMALLINT, \"Bumonmei\" " + VarChar(14) + ", \"zei\" " + VarChar(10) +
         ", \"FlgT\" INTEGER, \"FlgU\" INTEGER, PRIMARY KEY (\"RecordID\") COMPRESS NONE LOCALE CODE 0 "
         "USER MAJOR VERSION 1);\nDelete  From WTBL2C;";
}

std::unique_ptr<kolvex::comp::TKOLVEXQuery> WorkQuery(const std::string& SQL) {
  auto q = std::make_unique<kolvex::comp::TKOLVEXQuery>();
  q->SetSessionName("BBB");
  q->SetDatabaseName("WWW");
  q->SetSQLText(SQL);
  return q;
}

std::string LevelName(const std::string& Code) { return Fanc != nullptr ? Fanc->kamokumeiB(Code) : std::string(); }

int IntOf(db::TDataSet& D, const char* Name) {
  db::TField* f = D.FindField(Name);
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

}  // namespace

// ---- the report --------------------------------------------------------------------------

void Tmotocyou::Table1AfterScroll() {
  kolvex::comp::TKOLVEXTable& w = FBuilder.WTBL2();
  if (w.IsEmpty() || w.FieldByName("SNo")->IsNull() || w.FieldByName("SNo")->AsInteger() != 0) return;
  const std::string key = w.FieldByName("Bumonmei")->AsString();
  std::string title, code;
  if (key.size() <= 5) {
    title = kTitleStart + LevelName(key) + "】";
    code = "科目コード (" + key + ")";
  } else {
    const std::string account = key.substr(0, 5);
    std::unique_ptr<kolvex::comp::TKOLVEXQuery> q = WorkQuery(kSubAccountRangeSQL);
    q->ParamByName("KS")->SetAsString(key);
    q->ParamByName("KE")->SetAsString(key);
    q->Open();
    std::string name, hojo = key.substr(5);
    if (!q->IsEmpty()) {
      name = q->FieldByName("補助科目名")->AsString();
      hojo = q->FieldByName("hojo_CD")->AsString();
    }
    q->Close();
    title = kTitleStart + LevelName(account) + name + "】";
    code = "科目コード (" + account + "-" + hojo + ")";
  }
  FReport->Memo("MemoTitle").Text = title;
  FReport->Memo("MemokamokuCD").Text = code;
}

// The heading of the ledger on the screen, for a ledger that has no opening row.
void Tmotocyou::PresetHeading() {
  const std::string prefix = SeiriOption == 2 ? "決算整理 " : "";
  if (LedgerState.Kind == 2) {
    FReport->Memo("MemoTitle").Text = kTitleStart + LedgerState.LevelCaption + Edit4->Text() + "】";
    FReport->Memo("MemokamokuCD").Text =
        "科目コード (" + LedgerState.KamokuCode + "-" + LedgerState.HojoCode + ")";
  } else {
    FReport->Memo("MemoTitle").Text = prefix + kTitleStart + LedgerState.LevelCaption + "】";
    FReport->Memo("MemokamokuCD").Text = "科目コード (" + LedgerState.KamokuCode + ")";
  }
}

void Tmotocyou::CommonPrintSettings(const Tmotocyou_P& Dialog) {
  report::TReport& r = *FReport;
  const bool departments = Dialog.RadioGroup4->ItemIndex() == 0;
  for (const char* name : {"Memo17", "Memo18", "Memo20", "memo21"}) r.Memo(name).Visible = departments;
  // The table ends at its last column shown: the month rows' shading, the rule under a
  // ledger and the department's name above the table stop at the same edge.
  const double right = departments ? kTableRight : r.Memo("Memo8").Left + r.Memo("Memo8").Width;
  r.Shape("Shape1").Width = right;
  r.Object("Line1").Width = right;
  report::TReportObject& department = r.Memo("MemoBumonmei");
  department.Width = right - department.Left;
  r.Band("MasterData1").Font.Size = rtl::StrToInt(Dialog.Edit1->Caption());
  ui::Screen->SetCursor(ui::crHourGlass);
  r.SetHook("Shape1OnBeforePrint", [this](report::THookArgs& A) {
    kolvex::comp::TKOLVEXTable& w = FBuilder.WTBL2();
    A.Report.Shape("Shape1").Color = IntOf(w, "Flg") == 1 ? kMonthShade : ui::clWhite;
  });
  // A counterpart's name takes the row's second line too where no sub-account prints
  // there, so that the longest name an account takes (20 full-width characters) wraps
  // inside its cell at 5 points where one line cannot hold it. Where a sub-account prints
  // and the name cannot hold its line even at 5 points, the two share the counterpart's
  // cell over both lines, the sub-account on a line of its own under the name.
  // One line of the row: the sub-account's (the counterpart's own height is changed here).
  const double aiteLine = r.Memo("memoBhojo").Height;
  const std::string aiteSet = r.Memo("memoAite").DataSet;
  r.SetHook("MasterData1OnBeforePrint", [this, aiteLine, aiteSet](report::THookArgs& A) {
    kolvex::comp::TKOLVEXTable& w = FBuilder.WTBL2();
    const db::TField* sub = w.FindField("Bhojokamoku");
    const db::TField* name = w.FindField("aitekamoku");
    const bool alone = sub == nullptr || sub->IsNull() || rtl::Trim(sub->AsString()).empty();
    report::TReportObject& aite = A.Report.Memo("memoAite");
    report::TReportObject& below = A.Report.Memo("memoBhojo");
    report::TReportFont smallest = A.Report.Band("MasterData1").Font;
    smallest.Size = report::SmallestFigureSize;
    const bool shared = !alone && name != nullptr && !name->IsNull() &&
                        report::TextWidth(smallest, rtl::TrimRight(name->AsString())) > aite.Width - 2 * aite.GapX;
    aite.Height = alone || shared ? 2 * aiteLine : aiteLine;
    aite.DataField = shared ? "" : "aitekamoku";
    aite.Text = shared ? "[" + aiteSet + ".\"aitekamoku\"]\n[" + aiteSet + ".\"Bhojokamoku\"]" : "";
    below.Visible = !shared;
  });
  CarryDayDate(r);
  // A month's total never opens a page without the month's last line above it, nor the
  // ledger's total without its last month: a row goes on with the next one when that
  // is a month row or the total row of the same ledger.
  r.Band("MasterData1").KeepWithNext = [this] {
    kolvex::comp::TKOLVEXTable& w = FBuilder.WTBL2();
    const std::string key = w.FieldByName("Bumonmei")->AsString();
    // The look ahead may reach the next ledger's opening row, whose scroll would put that
    // ledger's title on this one's pages.
    auto scrolled = std::move(w.AfterScroll);
    w.AfterScroll = nullptr;
    w.Next();
    // Next on the last row stays there (only Eof is set): step back only from a row it
    // reached, or the band's walk would lose its place.
    bool keep = false;
    if (!w.Eof()) {
      keep = w.FieldByName("Bumonmei")->AsString() == key &&
             (IntOf(w, "Flg") == 1 || (IntOf(w, "SNo") != 0 && w.FieldByName("Denpyou_No")->IsNull()));
      w.Prior();
    }
    w.AfterScroll = std::move(scrolled);
    return keep;
  };
  if (Dialog.CheckBox1->Checked()) {
    // A ledger that ends on an odd page leaves the next page to the band under its
    // footer, so that the next ledger, which starts a page, starts on an odd one. The
    // page is the one being laid out: the number the page footer printed last is a page
    // behind while a ledger ends, and would put every other ledger on an even page.
    r.SetHook("GroupFooter1OnAfterPrint",
              [](report::THookArgs& A) { A.Report.Band("Child2").StartNewPage = A.Page % 2 == 1; });
  } else {
    r.SetHook("GroupFooter1OnAfterPrint", {});
    r.Band("Child2").StartNewPage = false;
  }
  // The heading stays on every page: hiding it after it printed on an even page would
  // also hide the headings of the ledgers after it.
  r.SetHook("GroupHeader1OnAfterPrint", {});
  r.Band("GroupHeader1").Visible = true;
  r.Band("GroupHeader1").StartNewPage = !Dialog.CheckBox2->Checked();
  r.Memo("SysMemo1").Visible = Dialog.RadioGroup1->ItemIndex() == 0;
}

// The ledger table writes a date on a day's first line only, so a page that goes on with
// a day would open without its date. The print gives every line of the ledger its day's
// date and leaves it out where it repeats on the same page, as the journal book does: the
// report prints a left-out value again on the row that opens a page. Opening, month and
// total rows show no date.
void Tmotocyou::CarryDayDate(report::TReport& R) {
  report::TReportObject& date = R.Memo("memoDate");
  if (!date.DataField.empty()) {
    FDateFormat = date.DisplayFormat;
    date.DataField.clear();
    date.DisplayFormat.clear();
  }
  date.SuppressRepeated = true;
  date.OnBeforePrint = "memoDateOnBeforePrint";
  FCarriedDate.reset();
  R.SetHook("memoDateOnBeforePrint", [this](report::THookArgs& A) {
    kolvex::comp::TKOLVEXTable& w = FBuilder.WTBL2();
    db::TField* day = w.FieldByName("hizuke");
    if (!day->IsNull()) FCarriedDate = day->AsDateTime();
    const bool line = !w.FieldByName("Denpyou_No")->IsNull();
    A.Report.Memo("memoDate").Text =
        line && FCarriedDate ? rtl::FormatDateTime(FDateFormat, *FCarriedDate) : std::string();
  });
}

// ---- leaving out ledgers ------------------------------------------------------------------

void Tmotocyou::ExecWork(const std::string& SQL) {
  std::unique_ptr<kolvex::comp::TKOLVEXQuery> q = WorkQuery(SQL);
  ExecChangingSQL(*q);
  q->Close();
}

void Tmotocyou::DeleteUnprinted(const std::string& Key, const Tmotocyou_P& Dialog, bool Rule3) {
  std::unique_ptr<kolvex::comp::TKOLVEXQuery> rows = WorkQuery(kLedgerRows);
  rows->ParamByName("PM1")->SetAsString(Key);
  rows->Open();
  int count = 0;
  rtl::Currency balance;
  for (; !rows->Eof(); rows->Next()) {
    ++count;
    balance = rows->FieldByName("zandaka")->AsCurrency();
  }
  rows->Close();
  bool drop = count <= 3 && (Dialog.RadioGroup3->ItemIndex() == 1 || balance.Value == 0);
  if (!drop && Rule3) {
    std::unique_ptr<kolvex::comp::TKOLVEXQuery> account = WorkQuery("Select * From kamoku Where code=:PM1");
    account->ParamByName("PM1")->SetAsString(Key);
    account->Open();
    if (!account->IsEmpty()) {
      const int flgB = IntOf(*account, "FlgB"), flgG = IntOf(*account, "FlgG"), flgD = IntOf(*account, "FlgD");
      drop = (flgB == 1 && flgG > 900 && flgG < 920) || flgG == 110 || flgG == 100 ||
             (Dialog.RadioGroup5->ItemIndex() == 1 && flgD == 1);
    }
    account->Close();
  }
  if (!drop) return;
  std::unique_ptr<kolvex::comp::TKOLVEXQuery> del = WorkQuery(kDeleteLedger);
  del->ParamByName("PM1")->SetAsString(Key);
  ExecChangingSQL(*del);
  del->Close();
}

void Tmotocyou::DeleteUnprintedAccounts(const Tmotocyou_P& Dialog, bool Rule3) {
  std::vector<std::string> codes;
  std::unique_ptr<kolvex::comp::TKOLVEXQuery> q = WorkQuery(kPostingAccounts);
  q->Open();
  for (; !q->Eof(); q->Next()) codes.push_back(q->FieldByName("code")->AsString());
  q->Close();
  for (const std::string& code : codes) DeleteUnprinted(code, Dialog, Rule3);
}

// ---- the bulk print's steps ------------------------------------------------------------------

void Tmotocyou::AppendLedgerToBulk() {
  LedgerState.Mode = 0;
  FBuilder.MakeLedgerTable();
  if (FBuilder.HasLineColumns()) ExecWork(kAppendToBulk);
  else ExecWork(std::string("Insert into WTBL2C (") + kGroupColumns + ") Select " + kGroupColumns + " From WTBL2");
}

void Tmotocyou::AppendSubLedgersToBulk() {
  std::vector<std::string> subs;
  std::unique_ptr<kolvex::comp::TKOLVEXQuery> q = WorkQuery(kSubAccountsOf);
  q->ParamByName("PM1")->SetAsString(LedgerState.KamokuCode);
  q->Open();
  for (; !q->Eof(); q->Next()) subs.push_back(q->FieldByName("hojo_CD")->AsString());
  q->Close();
  for (const std::string& hojo : subs) {
    LedgerState.Mode = 0;
    LedgerState.HojoCode = hojo;
    FBuilder.MakeSubLedgerTable();
    ExecWork(kAppendToBulk);
  }
}

// ---- the prints ---------------------------------------------------------------------------

void Tmotocyou::Button7Click() { PrintLedgers(false); }
void Tmotocyou::Button11Click() { PrintLedgers(true); }

void Tmotocyou::PrintLedgers(bool Bulk) {
  if (FBuilding) return;
  DM->DispHead->Open();
  DM->reki(0);
  DBGrid1->SetDataSource(nullptr);
  FBuilding = true;
  SetCommandsEnabled(false);
  const TLedgerState shown = LedgerState;
  Tmotocyou_P* dialog = nullptr;
  bool rewritten = false;
  kolvex::comp::TKOLVEXTable& w = FBuilder.WTBL2();
  auto print = [&] {
    dialog = ui::TForm::Create<Tmotocyou_P>(this);
    DM->head->Open();
    FReport->Memo("MemoEdate").Text = DM->dspDate(DM->head->FieldByName("自期日")->AsDateTime(), 1) + " " +
                                      DM->dspDate(DM->head->FieldByName("至期日")->AsDateTime(), 2);
    FReport->Memo("Memohoujinmei").Text = Houjinmei;
    FReport->Memo("MemoBumonmei").Text = BumonName;
    dialog->BulkMode = Bulk;
    if (dialog->ShowModal() != ui::mrOk) return;
    PresetHeading();
    const int range = Bulk ? -1 : dialog->RadioGroup2->ItemIndex();
    if (Bulk) {
      ui::Screen->SetCursor(ui::crHourGlass);
      rewritten = true;
      ExecWork(BulkTableScript());
      std::vector<std::pair<std::string, std::string>> accounts;  // code, FlgC
      std::vector<bool> withSubs;
      std::unique_ptr<kolvex::comp::TKOLVEXQuery> q = WorkQuery(kPostingAccounts);
      q->Open();
      for (; !q->Eof(); q->Next()) {
        accounts.emplace_back(q->FieldByName("code")->AsString(), q->FieldByName("FlgC")->AsString());
        withSubs.push_back(IntOf(*q, "FlgD") == 1);
      }
      q->Close();
      for (size_t i = 0; i < accounts.size(); ++i) {
        LedgerState.KamokuCode = accounts[i].first;
        LedgerState.FlgC = accounts[i].second.empty() ? "0" : accounts[i].second;
        if (withSubs[i]) AppendSubLedgersToBulk();
        else AppendLedgerToBulk();
      }
      w.Close();
      // The last ledger built may have been a group account's, in its own layout.
      if (!FBuilder.HasLineColumns()) FBuilder.ResetLedgerTable();
      ExecWork(kBulkToLedger);
      DeleteUnprintedAccounts(*dialog, true);
    } else if (range == 1 || range == 3) {
      rewritten = true;
      ui::Screen->SetCursor(ui::crHourGlass);
      LedgerState.Mode = range == 1 ? 2 : 1;
      LedgerState.FromCode = dialog->FromCode;
      LedgerState.ToCode = dialog->ToCode;
      FBuilder.MakeLedgerTable();
      DeleteUnprintedAccounts(*dialog, true);
    } else if (range == 2 || range == 4) {
      rewritten = true;
      ui::Screen->SetCursor(ui::crHourGlass);
      LedgerState.Mode = 1;
      LedgerState.HojoFromKamoku = range == 2 ? dialog->FromCode : "00000";
      LedgerState.HojoFromHojo = range == 2 ? dialog->FromHojo : "000";
      LedgerState.HojoToKamoku = range == 2 ? dialog->ToCode : "99999";
      LedgerState.HojoToHojo = range == 2 ? dialog->ToHojo : "999";
      FBuilder.MakeSubLedgerTable();
      std::vector<std::string> keys;
      std::unique_ptr<kolvex::comp::TKOLVEXQuery> q = WorkQuery(kAllSubAccounts);
      q->Open();
      for (; !q->Eof(); q->Next())
        keys.push_back(q->FieldByName("kamoku_CD")->AsString() + q->FieldByName("hojo_CD")->AsString());
      q->Close();
      for (const std::string& key : keys) DeleteUnprinted(key, *dialog, false);
    }
    CommonPrintSettings(*dialog);
    w.Close();
    w.AfterScroll = [this](db::TDataSet&) { Table1AfterScroll(); };
    w.Open();
    FReport->ShowReport();
  };
  // Whatever the print raises, the screen comes back to what it showed before.
  auto after = [&] {
    w.AfterScroll = nullptr;
    ui::Screen->SetCursor(ui::crDefault);
    if (dialog != nullptr) dialog->Release();
    DM->DispHead->Close();
    FBuilding = false;
    SetCommandsEnabled(true);
    LedgerState.Mode = 0;
    LedgerState.KamokuCode = shown.KamokuCode;
    LedgerState.HojoCode = shown.HojoCode;
    LedgerState.FlgC = shown.FlgC;
    if (rewritten) BuildLedger(shown.Kind == 2 ? 2 : 1);
    if (!w.Active()) w.Open();
    DBGrid1->SetDataSource(DataSource1);
  };
  try {
    print();
  } catch (...) {
    try {
      after();
    } catch (...) {
      // The first error is the one the user is told of.
    }
    throw;
  }
  after();
}

}  // namespace app

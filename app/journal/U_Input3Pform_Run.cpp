// The voucher print's run: the lines of the department and period (or number range),
// WTBL8 built with the layout's lines per group and the voucher kinds, and the common
// print step over the layout's template.
//
// WTBL8 (work folder; made anew at every run; primary index SNo1, SNo2; index "hizuke"):
//   SNo1 page group 1, 2, … in build order | SNo2 slot 1 … lines per group |
//   SNo voucher number (blank slots too) | Sub_No line number (blank slots: empty) |
//   hizuke | Lcode Rcode LHcode RHcode | Lkamoku Rkamoku LHkamoku RHkamoku |
//   Lkingaku Rkingaku | tekiyou1 tekiyou2 | Bumonmei | LflgS RflgS |
//   FlgT FlgU FlgV FlgW | FlgC 0 payment, 1 receipt, 2 transfer (blank slots: empty)
// Invariants: a group holds lines of one voucher only, in the order of the journal query;
// a voucher longer than a group goes on in the next group; blank slots follow the lines.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/YearWrites.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3Pform.h"
#include "engine/components/field_defs.h"
#include "engine/components/query.h"
#include "engine/components/params.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

const char* const kJournalSQL =
    "Select denpyou1.*, Lk.科目名 Lkamoku, Rk.科目名 Rkamoku, LH.補助科目名 LHkamoku, RH.補助科目名 RHkamoku,"
    " Lk.flgD LflgD, Rk.flgD RflgD from denpyou1 Left Join kamoku As LK On denpyou1.Lcode=LK.code"
    " Left Join kamoku As RK On denpyou1.Rcode=RK.code"
    " Left Join hojokamoku As LH On denpyou1.Lcode=LH.kamoku_CD and denpyou1.LHcode=LH.hojo_CD"
    " Left Join hojokamoku As RH On denpyou1.Rcode=RH.kamoku_CD and denpyou1.RHcode=RH.hojo_CD";
const char* const kByDate =
    " where denpyou1.hizuke>=:PM1 and denpyou1.hizuke<=:PM2 Order By hizuke,SNo,sub_No,FlgT";
const char* const kByNumber = " where denpyou1.SNo>=:PM1 and denpyou1.SNo<=:PM2 Order By SNo,sub_No,FlgT";

const char* const kDataSetName = "frxDBDataset1";
const char* const kNoLayout = "この様式の印刷はこのプログラムにはありません。";

// Resource names of the templates.
const char* const kTemplate1 = "input3pform_1";
const char* const kTemplate2 = "input3pform_2";
const char* const kTemplate3 = "input3pform_3";
const char* const kTemplate3B5 = "input3pform_3b5";
const char* const kTemplate5 = "input3pform_5";

// The kinds FlgC takes.
constexpr int kPayment = 0, kReceipt = 1, kTransfer = 2;

// The voucher kind of one line: a side whose account is in the chart and is no cash or
// deposit account (FlgG not 1) counts; debit alone a payment, credit alone a receipt,
// both a transfer, neither (cash to cash) no kind.
std::optional<int> LineKind(const std::map<std::string, int>& FlgG, const std::string& Debit,
                            const std::string& Credit) {
  std::optional<int> kind;
  auto nonCash = [&](const std::string& Code) {
    auto it = FlgG.find(Code);
    return it != FlgG.end() && it->second != 1;
  };
  if (nonCash(Debit)) kind = kPayment;
  if (nonCash(Credit)) kind = kind ? kTransfer : kReceipt;
  return kind;
}

// Every account of the year chart with its FlgG (0 for an empty one).
std::map<std::string, int> ChartFlgG() {
  std::map<std::string, int> flags;
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("Select code, FlgG From kamoku");
  q.Open();
  for (; !q.Eof(); q.Next()) flags[q.FieldByName("code")->AsString()] = q.FieldByName("FlgG")->AsInteger();
  q.Close();
  return flags;
}

// The department names by code, without spaces.
std::map<int, std::string> DepartmentNames() {
  std::map<int, std::string> names;
  TKOLVEXTable bumon;
  bumon.SetSessionName("BBB");
  bumon.SetDatabaseName("AAA");
  bumon.SetTableName("BUMON");
  bumon.Open();
  for (bumon.First(); !bumon.Eof(); bumon.Next())
    names[bumon.FieldByName("code")->AsInteger()] = NarrowSpacesStrip(bumon.FieldByName("Bumonmei")->AsString());
  bumon.Close();
  return names;
}

constexpr int kSettingsRow = 1;

std::map<int, TPformLayoutRun>& LayoutRuns() {
  static std::map<int, TPformLayoutRun> runs;
  return runs;
}

void SetText(db::TField& Target, const std::string& Text) { Target.SetAsString(FitText(Text, Target)); }

// Copies a column of the same name (an empty value stays empty).
void CopyColumn(const db::TDataSet& Source, db::TDataSet& Target, const char* Name) {
  const db::TField* from = Source.FindField(Name);
  if (from != nullptr) CopyFieldValue(*from, *Target.FieldByName(Name));
}

}  // namespace

std::string PrintJournalSQL(bool ByNumber) { return std::string(kJournalSQL) + (ByNumber ? kByNumber : kByDate); }

void RegisterPformLayout(int Layout, TPformLayoutRun Run) {
  if (Run) LayoutRuns()[Layout] = std::move(Run);
  else LayoutRuns().erase(Layout);
}

// ---- dropping the repeated lines of an apportionment -------------------------------------

std::set<TLineKey> RepeatedLines(db::TDataSet& Lines, bool NonZeroFlgTOnly) {
  std::set<TLineKey> drop;
  std::string prevSNo = "0", prevSub = "0";
  for (Lines.First(); !Lines.Eof(); Lines.Next()) {
    const std::string sno = Lines.FieldByName("SNo")->AsString();
    const std::string sub = Lines.FieldByName("Sub_No")->AsString();
    const int flgT = Lines.FieldByName("FlgT")->AsInteger();
    if (sno == prevSNo && sub == prevSub && (!NonZeroFlgTOnly || flgT != 0))
      drop.emplace(rtl::StrToIntDef(sno, 0), rtl::StrToIntDef(sub, 0), flgT);
    prevSNo = sno;
    prevSub = sub;
  }
  return drop;
}

void DropLines(db::TDataSet& Lines, std::set<TLineKey> Drop) {
  if (Drop.empty()) {
    Lines.SetOnFilterRecord(nullptr);
    return;
  }
  Lines.SetOnFilterRecord([Drop = std::move(Drop)](db::TDataSet& D, bool& Accept) {
    const TLineKey key{D.FieldByName("SNo")->AsInteger(), D.FieldByName("Sub_No")->AsInteger(),
                       D.FieldByName("FlgT")->AsInteger()};
    Accept = Drop.count(key) == 0;
  });
  Lines.SetFiltered(true);
}

// ---- templates --------------------------------------------------------------------------------

void TInput3Pform::MakeReports() {
  frxDBDataset1 = std::make_unique<report::TReportDataSet>(kDataSetName, RepQry);
  const std::pair<std::unique_ptr<report::TReport>*, const char*> reports[] = {
      {&frxReport1, kTemplate1}, {&frxReport2, kTemplate2}, {&frxReport3, kTemplate3},
      {&frxReport3B5, kTemplate3B5}, {&frxReport5, kTemplate5}};
  for (const auto& [r, resource] : reports) {
    *r = std::make_unique<report::TReport>();
    (*r)->LoadFromResource(resource);
    (*r)->AddDataSet(frxDBDataset1.get());
    (*r)->AddDataSet(DM->frxDBDatasetHead.get());
    report::TReport& rep = **r;
    // The title names the kind of the group's first line.
    rep.SetHook("GroupHeader1OnBeforePrint", [this, &rep](report::THookArgs&) {
      const db::TField& kind = *RepQry->FieldByName("FlgC");
      const char* title = "仕 訳 伝 票";
      if (!kind.IsNull()) {
        switch (kind.AsInteger()) {
          case kPayment: title = "出金伝票"; break;
          case kReceipt: title = "入金伝票"; break;
          case kTransfer: title = "振替伝票"; break;
        }
      }
      rep.Memo("memoTitle").Text = title;
    });
    // The description fills its column. The department name, where it prints, goes on
    // the row's second line under a description of one line, and under the last line
    // of a longer one: never beside a line it could run into.
    const double deptTop = rep.Memo("memoBmei").Top;
    rep.SetHook("MasterData1OnBeforePrint", [this, &rep, deptTop](report::THookArgs&) {
      const report::TReportObject& text = rep.Memo("memoTekiyou");
      report::TReportObject& dept = rep.Memo("memoBmei");
      const report::TReportFont font = text.ParentFont ? rep.Band("MasterData1").Font : text.Font;
      std::vector<std::string> lines =
          report::WrapText(font, RepQry->FieldByName("tekiyou1")->AsString() + "\n" +
                                     RepQry->FieldByName("tekiyou2")->AsString(),
                           text.Width - 2 * text.GapX, text.WordWrap);
      while (!lines.empty() && rtl::Trim(lines.back()).empty()) lines.pop_back();
      const double under = text.Top + text.GapY + report::TextLineHeight(font) * static_cast<double>(lines.size());
      dept.Top = std::max(deptTop, under);
    });
    // "税" and the tax class, only where the line has one.
    for (const char* side : {"L", "R"}) {
      const std::string field = std::string(side) + "税区分";
      rep.SetHook(std::string("memo") + side + "ZeiOnBeforePrint", [this, &rep, field, side](report::THookArgs&) {
        const std::string cls = RepQry->FieldByName(field)->AsString();
        rep.Memo(std::string("memo") + side + "Zei").Text = cls.empty() ? "" : "税" + cls;
      });
    }
  }
}

// ---- the run ----------------------------------------------------------------------------------

void TInput3Pform::Button1Click() {
  if (const std::string impossible = ImpossiblePeriod(); !impossible.empty()) {
    ui::ShowMessage(impossible);
    return;
  }
  ui::Screen->SetCursor(ui::crHourGlass);
  struct Restore {
    ~Restore() { ui::Screen->SetCursor(ui::crDefault); }
  } restore;
  // 1. The department name of the vouchers.
  TKOLVEXTable& bumon = *DM->BumonTB;
  if (!bumon.Active()) bumon.Open();
  PrintBumonName = NarrowSpacesTrim(bumon.FieldByName("Bumonmei")->AsString());
  DM->head->Open();
  // 2. The kind choice kept at once; WTBL8 made anew.
  tools::EditRegistRow(kSettingsRow);
  DM->RegTB->FieldByName("P10")->SetAsInteger(RadioGroup4->ItemIndex());
  PostSettingsRow(*DM->RegTB);
  DM->RegTB->Close();
  CreateWTBL8();
  // 3. The period into the work header.
  WritePeriodToHead();
  // 4. The lines.
  SelectLines();
  // 5. The layout's branch.
  const int layout = RadioGroup1->ItemIndex();
  try {
    if (layout == kLayoutKinds || layout == kLayoutKindsBudget || layout == kLayoutRequest) {
      auto other = LayoutRuns().find(layout);
      if (other == LayoutRuns().end()) ui::ShowMessage(kNoLayout);
      else other->second(*this);
    } else if (layout >= 0) {
      PrintLayout(layout);
    }
  } catch (...) {
    Query1->Close();
    DropLines(*Query1, {});
    throw;
  }
  Query1->Close();
  DropLines(*Query1, {});
}

void TInput3Pform::CreateWTBL8() {
  TKOLVEXTable& t = *WTBL8TB;
  t.Close();
  if (t.Exists()) t.DeleteTable();
  auto& f = t.FieldDefs();
  f.Clear();
  for (const char* n : {"SNo1", "SNo2", "SNo", "Sub_No"}) f.Add(n, db::ftInteger);
  f.Add("hizuke", db::ftDate);
  for (const char* n : {"Lcode", "Rcode"}) f.Add(n, db::ftString, WidenedTextSize(5));
  for (const char* n : {"LHcode", "RHcode"}) f.Add(n, db::ftString, WidenedTextSize(3));
  for (const char* n : {"Lkamoku", "Rkamoku"}) f.Add(n, db::ftString, WidenedTextSize(40));
  for (const char* n : {"LHkamoku", "RHkamoku"}) f.Add(n, db::ftString, WidenedTextSize(20));
  for (const char* n : {"Lkingaku", "Rkingaku"}) f.Add(n, db::ftCurrency);
  for (const char* n : {"tekiyou1", "tekiyou2"}) f.Add(n, db::ftString, WidenedTextSize(40));
  f.Add("Bumonmei", db::ftString, WidenedTextSize(80));
  for (const char* n : {"LflgS", "RflgS", "FlgT", "FlgU", "FlgV", "FlgW", "FlgC"}) f.Add(n, db::ftSmallint);
  auto& i = t.IndexDefs();
  i.Clear();
  i.Add("", "SNo1;SNo2", {db::ixPrimary, db::ixUnique});
  i.Add("hizuke", "hizuke", {});
  t.CreateTable();
}

void TInput3Pform::SelectLines() {
  TKOLVEXQuery& q = *Query1;
  q.Close();
  DropLines(q, {});
  std::string filter;
  if (BumonKind == 0) {
    q.SetDatabaseName("WWW");
    filter = "FlgT<>0";
  } else {
    DM->WkhojoCopy();
    DM->Wden1TB->Close();
    DM->Wden1TB->EmptyTable();
    DM->WdenpyoMake();
    const bool automatic = BumonKind == 999;
    q.SetDatabaseName(automatic ? "AAA" : "WWW");
    filter = automatic ? "FlgT=0" : "FlgT=" + BumonCode;
  }
  const bool byNumber = RadioGroup2->ItemIndex() == 1;
  q.SetSQLText(PrintJournalSQL(byNumber));
  if (byNumber) {
    q.ParamByName("PM1")->SetAsInteger(rtl::StrToIntDef(rtl::Trim(REdit1->Text()), 0));
    q.ParamByName("PM2")->SetAsInteger(rtl::StrToIntDef(rtl::Trim(REdit2->Text()), 0));
  } else {
    TKOLVEXTable& head = *DM->head;
    q.ParamByName("PM1")->SetAsDate(head.FieldByName("自期日")->AsDateTime());
    q.ParamByName("PM2")->SetAsDate(head.FieldByName("至期日")->AsDateTime());
  }
  // Printing an apportioned line once is a summary department's choice: its work journal
  // holds the line once per member besides the whole. The other kinds keep their
  // department filter, which alone keeps other departments' vouchers out.
  const bool once = BumonKind == 0 && RadioGroup7->ItemIndex() == 1;
  q.SetFilter(SNoPerBumon == 2 || once ? "" : filter);
  q.SetFiltered(!q.Filter().empty());
  q.Open();
  if (once) DropLines(q, RepeatedLines(q, true));
}

// ---- WTBL8 ------------------------------------------------------------------------------------

void TInput3Pform::BuildWTBL8(int Layout) {
  const int n = PformLinesPerGroup(Layout);
  const int slots = n == 0 ? 20 : n;
  const bool kinds = RadioGroup4->ItemIndex() == 1;
  const std::map<std::string, int> flgG = kinds ? ChartFlgG() : std::map<std::string, int>{};
  const std::map<int, std::string> names = DepartmentNames();

  // A voucher's lines are the consecutive rows of its number in the walked result: the
  // result alone says which lines print, whatever the department filter or the dropped
  // rows left.
  TKOLVEXQuery& q = *Query1;
  std::vector<int> numbers;
  for (q.First(); !q.Eof(); q.Next()) numbers.push_back(q.FieldByName("SNo")->AsInteger());

  // WTBL8 is this print's own, made anew at every run: its rows need not reach the disk
  // one by one.
  TScratchRun scratch;
  TKOLVEXTable& w = *WTBL8TB;
  w.Open();
  try {
    q.First();
    size_t at = 0;
    int group = 0;
    while (at < numbers.size()) {
      const int voucher = numbers[at];
      size_t runStart = at, runEnd = at;
      while (runStart > 0 && numbers[runStart - 1] == voucher) --runStart;
      while (runEnd < numbers.size() && numbers[runEnd] == voucher) ++runEnd;
      const int c = static_cast<int>(runEnd - runStart), e = static_cast<int>(at - runStart);
      ++group;
      for (int s = 1; s <= slots; ++s) {
        if (e + s <= c) {
          w.Append();
          w.FieldByName("SNo1")->SetAsInteger(group);
          w.FieldByName("SNo2")->SetAsInteger(s);
          for (const char* name : {"SNo", "Sub_No", "hizuke", "Lcode", "Rcode", "LHcode", "RHcode", "LHkamoku",
                                   "RHkamoku", "Lkingaku", "Rkingaku", "tekiyou1", "tekiyou2", "LflgS", "RflgS",
                                   "FlgT", "FlgU", "FlgV", "FlgW"})
            CopyColumn(q, w, name);
          SetText(*w.FieldByName("Lkamoku"), NarrowSpacesTrim(q.FieldByName("Lkamoku")->AsString()));
          SetText(*w.FieldByName("Rkamoku"), NarrowSpacesTrim(q.FieldByName("Rkamoku")->AsString()));
          const db::TField& flgT = *q.FieldByName("FlgT");
          const int department = flgT.AsInteger();
          auto name = names.find(department);
          SetText(*w.FieldByName("Bumonmei"), !flgT.IsNull() && department == 0 ? std::string("自動按分")
                                              : name != names.end()                ? name->second
                                                                                   : std::string());
          std::optional<int> kind = kTransfer;
          if (kinds) kind = LineKind(flgG, q.FieldByName("Lcode")->AsString(), q.FieldByName("Rcode")->AsString());
          if (kind) w.FieldByName("FlgC")->SetAsInteger(*kind);
          w.Post();
          q.Next();
          ++at;
        } else if (n != 0) {
          w.Append();
          w.FieldByName("SNo1")->SetAsInteger(group);
          w.FieldByName("SNo2")->SetAsInteger(s);
          w.FieldByName("SNo")->SetAsInteger(voucher);
          w.Post();
        }
      }
    }

    // A voucher whose lines are of different kinds prints as a transfer, except the
    // kind of its last line: walked from the last row, a line whose kind differs from
    // the one of the row after it (within the voucher) becomes a transfer.
    if (Layout != kLayoutA5Single) {
      std::optional<int> voucher, reference;
      for (w.Last(); !w.Bof(); w.Prior()) {
        const int number = w.FieldByName("SNo")->AsInteger();
        db::TField& kind = *w.FieldByName("FlgC");
        std::optional<int> own;
        if (!kind.IsNull()) own = kind.AsInteger();
        if (voucher != number) {
          voucher = number;
          reference = own;
        } else if (reference && own != reference) {
          w.Edit();
          kind.SetAsInteger(kTransfer);
          w.Post();
        } else {
          reference = own;
        }
      }
    }
  } catch (...) {
    if (db::IsEditMode(w.State())) w.Cancel();
    w.Close();
    throw;
  }
  w.Close();
}

// ---- printing ---------------------------------------------------------------------------------

void TInput3Pform::DefineRepFields() {
  if (FRepFieldsDefined) return;
  TKOLVEXQuery& q = *RepQry;
  q.Open();
  q.Close();
  for (int i = 0; i < q.db::TDataSet::FieldDefs().Count(); ++i) q.db::TDataSet::FieldDefs()[i]->CreateField(&q);
  for (const char* name : {"L税区分", "R税区分"}) {
    auto* f = new db::TStringField(&q);
    f->SetFieldName(name);
    f->SetSize(10);
    f->SetFieldKind(db::fkCalculated);
    f->SetDataSet(&q);
  }
  auto* page = new db::TIntegerField(&q);
  page->SetFieldName("PageNo");
  page->SetFieldKind(db::fkCalculated);
  page->SetDataSet(&q);
  q.OnCalcFields = [this](db::TDataSet& D) {
    for (const char* side : {"L", "R"}) {
      const db::TField& cls = *D.FieldByName(std::string(side) + "flgS");
      D.FieldByName(std::string(side) + "税区分")->SetAsString(cls.IsNull() ? "" : rtl::Trim(cls.AsString()));
    }
    const db::TField& sub = *D.FieldByName("Sub_No");
    if (sub.IsNull()) return;
    const int line = sub.AsInteger();
    const int perPage = FPrintedLayout == kLayoutA4Twenty ? 20 : 7;
    D.FieldByName("PageNo")->SetAsInteger(FPrintedLayout == kLayoutA5Single ? line : (line - 1) / perPage + 1);
  };
  FRepFieldsDefined = true;
}

void TInput3Pform::PrintLayout(int Layout) {
  BuildWTBL8(Layout);
  FPrintedLayout = Layout;
  report::TReport* r = nullptr;
  switch (Layout) {
    case kLayoutA4One:
    case kLayoutA4Two: r = frxReport3.get(); break;
    case kLayoutA4Twenty: r = frxReport5.get(); break;
    case kLayoutB5: r = frxReport2.get(); break;
    case kLayoutB4Two: r = frxReport3B5.get(); break;
    default: r = frxReport1.get(); break;
  }
  if (Layout == kLayoutA4Twenty) r->Band("PageFooter1").Visible = RadioGroup6->ItemIndex() == 0;
  // Two 7-line groups share an A4 page, except in the one-voucher layout.
  report::TReportBand& group = r->Band("GroupHeader1");
  const bool newPage = group.StartNewPage;
  if (Layout == kLayoutA4One) group.StartNewPage = true;
  try {
    PrintCommon(*r);
  } catch (...) {
    group.StartNewPage = newPage;
    throw;
  }
  group.StartNewPage = newPage;
}

void TInput3Pform::PrintCommon(report::TReport& Report) {
  DefineRepFields();
  TKOLVEXTable& head = *DM->DispHead;
  head.Open();
  RepQry->Open();
  try {
    Report.Memo("memoDate").DisplayFormat = DateStyle == 0 ? "ggee年mm月dd日" : "yyyy年mm月dd日";
    Report.Memo("memo15").Text = PrintBumonName;
    Report.Memo("memoBmei").Visible = RadioGroup5->ItemIndex() != 1;
    Report.Memo("memoMask").Visible = RadioGroup8->ItemIndex() == 1;
    Report.Memo("memo14").Visible = RadioGroup9->ItemIndex() == 0;
    Report.ShowReport();
  } catch (...) {
    RepQry->Close();
    head.Close();
    throw;
  }
  RepQry->Close();
  head.Close();
}

}  // namespace app

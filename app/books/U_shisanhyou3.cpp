// The description totals window: the build of Wktbl4 and WTBL, the grid and the prints.
#include "app/books/U_shisanhyou3.h"

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_PrintOption.h"
#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// The detail print's title: the template's size, and the smallest a long one shrinks to.
constexpr double kDetailTitleSize = 16;
constexpr double kDetailTitleMinSize = 8;

const char* const kGridSQL = "Select * From WKTBL4\n  Order By tekiyoumei";
const char* const kWorkTotalsSQL = "Select Sum(kurikoshi),  Sum(Lkin),  Sum(Rkin),  Sum(zandaka) From WKTBL4";
// Result column names of the unaliased sums, in the order of LibEdit1 to LibEdit4.
const char* const kWorkTotalFields[] = {"Sum Of kurikoshi", "Sum Of Lkin", "Sum Of Rkin", "Sum Of zandaka"};
// Journal lines of the summed rows of a summary department are left out.
const char* const kSummaryJournalFilter = "Not (SNo>990000 and FlgT<>0)";
// Shared by the group key, the text columns of both work tables and the text of the detail lines;
// these have to stay in step.
constexpr int kDescriptionWidth = 40;

ui::TButton* NewTopButton(ui::TForm* Form, const char* Name, const char* Caption, int Left) {
  return NewButton(Form, Form, Name, Caption, Left, 120);
}

// Reads null as 0, so that amounts can be added to a freshly appended row.
double Amount(const db::TField& F) { return F.IsNull() ? 0 : F.AsFloat(); }

}  // namespace

// The group is the text before the first full-width slash, cut to the display width: 電気代／4月 and
// 電気代／5月 both give 電気代. Without a slash the whole text is used, so long descriptions that differ
// only after the cut share a group.
std::string DescriptionGroup(const std::string& Tekiyou1) {
  const size_t slash = Tekiyou1.find("／");
  const std::string head = slash == std::string::npos ? Tekiyou1 : Tekiyou1.substr(0, slash);
  return std::string(rtl::CutToDisplayWidth(head, kDescriptionWidth));
}

// O'Hara becomes 'O''Hara', and empty text becomes a pair of quotes.
std::string QuotedFilterText(const std::string& Text) {
  std::string out = "'";
  for (char c : Text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

Tshisanhyou3::Tshisanhyou3(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("shisanhyou3");
  SetCaption("摘要名による集計");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 820, 560);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetBounds(8, 14, 260, 20);
  Button2 = NewTopButton(this, "Button2", "印      刷", 280);
  Button1 = NewTopButton(this, "Button1", "仕訳明細印刷", 408);
  Button3 = NewTopButton(this, "Button3", "エクセル出力", 536);
  Button4 = NewTopButton(this, "Button4", "閉じる", 692);
  Button4->SetCancel(true);
  Button4->SetModalResult(ui::mrCancel);

  Table1 = NewWorkTable(this, "Table1", "denpyou1");
  Table2 = NewWorkTable(this, "Table2", "kamoku");
  // AddSide looks accounts up by code with FindKey, which searches the fields of this index.
  Table2->SetIndexFieldNames("code");
  Table3 = NewWorkTable(this, "Table3", "Wktbl4");
  Table4 = NewWorkTable(this, "Table4", "WTBL");
  Query1 = NewWorkQuery(this, "Query1", kGridSQL);
  Query1->AfterOpen = [](db::TDataSet& D) { SetDisplayFormats(D, {"kurikoshi", "Lkin", "Rkin", "zandaka"}, "#,#"); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Query1);
  Query2 = NewWorkQuery(this, "Query2", kWorkTotalsSQL);

  DBGrid1 = NewGrid(this, this, "DBGrid1", DataSource1, true,
                    {{"tekiyoumei", "摘　　要　　名", 260}, {"kensu", "件数", 60}, {"kurikoshi", "前月残高", 110},
                     {"Lkin", "借方", 110}, {"Rkin", "貸方", 110}, {"zandaka", "残高", 110}});
  DBGrid1->SetBounds(8, 48, 804, 420);

  Label2 = NewTotalsRow(this, {&LibEdit1, &LibEdit2, &LibEdit3, &LibEdit4}, 480);

  FTotalsData = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query1);
  // Both wrappers carry the same name without a clash, because each is added to a different
  // report.
  FLinesData = std::make_unique<report::TReportDataSet>("frxDBDataset1", Table4);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("shisanhyou3");
  frxReport1->AddDataSet(DM->frxDBDatasetHead.get());
  frxReport1->AddDataSet(FTotalsData.get());
  frxReport2 = std::make_unique<report::TReport>();
  frxReport2->LoadFromResource("shisanhyou3_meisai");
  frxReport2->AddDataSet(DM->frxDBDatasetHead.get());
  frxReport2->AddDataSet(FLinesData.get());

  DBGrid1->SetTabOrder(0);
  Button2->SetTabOrder(1);
  Button1->SetTabOrder(2);
  Button3->SetTabOrder(3);
  Button4->SetTabOrder(4);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
}

Tshisanhyou3::~Tshisanhyou3() = default;

// Call before showing: Build picks journal lines by this code, and the name also goes into the
// title of the totals print.
void Tshisanhyou3::SetAccount(const std::string& Code, const std::string& Name) {
  FCode = Code;
  Label1->SetCaption(Name);
}

// Drops whatever an earlier opening left on disk and creates both tables empty, so Build never
// adds to old totals.
void Tshisanhyou3::CreateWorkTables() {
  for (kolvex::comp::TKOLVEXTable* t : {Table3, Table4}) {
    t->Close();
    // Build leaves an index selected on Table4; the selection is cleared before the table is
    // dropped and defined anew.
    t->SetIndexName("");
    if (t->Exists()) t->DeleteTable();
    // Without clearing, a second showing of the same form would add each definition twice.
    t->FieldDefs().Clear();
    t->IndexDefs().Clear();
  }
  auto& w4 = Table3->FieldDefs();
  w4.Add("tekiyoumei", db::ftString, WidenedTextSize(kDescriptionWidth));
  for (const char* amount : {"kurikoshi", "Lkin", "Rkin", "zandaka"}) w4.Add(amount, db::ftCurrency);
  w4.Add("kensu", db::ftInteger);
  // One row per group: AddSide finds the row by this key and appends only when there is none.
  Table3->IndexDefs().Add("", "tekiyoumei", {db::ixPrimary, db::ixUnique});
  Table3->CreateTable();

  auto& w = Table4->FieldDefs();
  for (const char* n : {"SNo", "ID", "SubID"}) w.Add(n, db::ftInteger);
  w.Add("tekimeiID", db::ftString, WidenedTextSize(kDescriptionWidth));
  w.Add("hizuke", db::ftDate);
  w.Add("tekimei", db::ftString, WidenedTextSize(kDescriptionWidth));
  w.Add("aitekamoku", db::ftString, WidenedTextSize(kDescriptionWidth));
  for (const char* amount : {"kurikoshi", "Lkin", "Rkin"}) w.Add(amount, db::ftCurrency);
  // This SNo is the running number from Build, not the journal's, which goes into ID. One journal
  // line can yield two rows here, so its own number would not be unique.
  Table4->IndexDefs().Add("", "SNo", {db::ixPrimary, db::ixUnique});
  Table4->IndexDefs().Add("tekimeiID", "tekimeiID", {});
  Table4->CreateTable();
}

void Tshisanhyou3::FormShow() {
  // Has to run first, since both queries select from the table it recreates.
  Build();
  Query1->Open();
  Query2->Open();
  TLibEdit* totals[] = {LibEdit1, LibEdit2, LibEdit3, LibEdit4};
  for (int i = 0; i < 4; ++i) {
    const db::TField* f = Query2->FindField(kWorkTotalFields[i]);
    totals[i]->SetText(rtl::FormatFloat(kYenTotalFormat, f != nullptr ? Amount(*f) : 0));
  }
}

// Reads the whole journal once and passes each side booked to FCode to AddSide, which fills the
// totals in Table3 and the detail lines in Table4.
void Tshisanhyou3::Build() {
  const bool summary = BumonKind == 0;
  if (summary) {
    Table1->SetFilter(kSummaryJournalFilter);
    Table1->SetFiltered(true);
  }
  Table1->Open();
  Table2->Open();
  CreateWorkTables();
  Table3->Open();
  Table4->Open();
  TKOLVEXTable& head = *DM->head;
  // The heading table is shared through DM, so it is closed again only if it was opened here.
  const bool headOpen = head.Active();
  if (!headOpen) head.Open();
  const double yearStart = head.FieldByName("会計期首")->AsDateTime();
  const double from = head.FieldByName("自期日")->AsDateTime();
  const double to = head.FieldByName("至期日")->AsDateTime();
  if (!headOpen) head.Close();

  int n = 0;
  try {
    for (Table1->First(); !Table1->Eof(); Table1->Next()) {
      if (Table1->FieldByName("Lcode")->AsString() == FCode) AddSide(true, n, yearStart, from, to);
      // Not an else: a line with the account on both sides is booked twice, once as debit and once
      // as credit.
      if (Table1->FieldByName("Rcode")->AsString() == FCode) AddSide(false, n, yearStart, from, to);
    }
  } catch (...) {
    // On failure the journal is left closed and unfiltered before the error goes on.
    Table1->Close();
    Table1->SetFiltered(false);
    throw;
  }
  if (summary) {
    Table1->SetFiltered(false);
    Table1->SetFilter("");
  }
  Table1->Close();
  Table3->Close();
  Table3->Open();
  // Table4 stays closed from here on; Button1Click opens it with a filter for one description.
  Table4->Close();
  Table4->SetIndexName("tekimeiID");
}

// Books one side of the current journal line. The group's totals row is found or appended and
// stays in edit state until the Post at the end, while a detail line is written only for dates
// from YearStart to To. N numbers the detail lines across all calls of one Build.
void Tshisanhyou3::AddSide(bool Debit, int& N, double YearStart, double From, double To) {
  db::TDataSet& j = *Table1;
  const std::string whole = j.FieldByName("tekiyou1")->AsString();
  const std::string group = DescriptionGroup(whole);
  kolvex::comp::TKOLVEXTable& totals = *Table3;
  if (totals.FindKey({db::Variant(group)})) {
    totals.Edit();
  } else {
    totals.Append();
    totals.FieldByName("tekiyoumei")->SetAsString(group);
  }
  // Read before the lookup of the other account, which moves Table2 to another row. An account not
  // found in kamoku is treated as a debit-side one.
  const bool creditSide = Table2->FindKey({db::Variant(FCode)}) && Table2->FieldByName("FlgC")->AsInteger() == 1;
  const double t = j.FieldByName("hizuke")->AsDateTime();
  double a = Amount(*j.FieldByName(Debit ? "Lkingaku" : "Rkingaku"));
  // The account on the opposite side of the entry; its name stays empty if kamoku lacks the code.
  const std::string other = j.FieldByName(Debit ? "Rcode" : "Lcode")->AsString();
  std::string otherName;
  if (Table2->FindKey({db::Variant(other)})) otherName = Table2->FieldByName("科目名")->AsString();

  // Captures by reference, so the line receives the amount as it stands at the call, including a
  // sign reversed for a brought-forward entry.
  auto appendLine = [&](const char* Column) {
    kolvex::comp::TKOLVEXTable& w = *Table4;
    w.Append();
    w.FieldByName("SNo")->SetAsInteger(N);
    w.FieldByName("ID")->SetAsInteger(j.FieldByName("SNo")->AsInteger());
    w.FieldByName("SubID")->SetAsInteger(j.FieldByName("Sub_No")->AsInteger());
    w.FieldByName("hizuke")->SetAsDateTime(t);
    w.FieldByName("tekimeiID")->SetAsString(group);
    // Keeps the text after the slash, as far as it fits, while tekimeiID holds the group that the
    // detail print filters on.
    w.FieldByName("tekimei")->SetAsString(std::string(rtl::CutToDisplayWidth(whole, kDescriptionWidth)));
    w.FieldByName("aitekamoku")->SetAsString(otherName);
    w.FieldByName(Column)->SetAsFloat(a);
    w.Post();
    ++N;
  };
  db::TField& carried = *totals.FieldByName("kurikoshi");
  db::TField& debits = *totals.FieldByName("Lkin");
  db::TField& credits = *totals.FieldByName("Rkin");
  // The start of the period is excluded here and included below, so no date falls in both. When
  // the period starts with the year, nothing is brought forward.
  if (YearStart <= t && t < From) {
    // Brought forward: signed towards the account's own side.
    if (Debit ? creditSide : !creditSide) a = -a;
    carried.SetAsFloat(Amount(carried) + a);
    appendLine("kurikoshi");
  } else if (From <= t && t <= To) {
    // Period amounts keep their sign and go to their own column; the balance formula applies the
    // direction.
    db::TField& side = Debit ? debits : credits;
    side.SetAsFloat(Amount(side) + a);
    appendLine(Debit ? "Lkin" : "Rkin");
  }
  // Recomputed from the row's sums at each call. With 100,000 carried, 12,000 debit and 5,000
  // credit, a debit-side account stands at 107,000 and a credit-side one at 93,000.
  const double balance = creditSide ? Amount(carried) - Amount(debits) + Amount(credits)
                                    : Amount(carried) + Amount(debits) - Amount(credits);
  totals.FieldByName("zandaka")->SetAsFloat(balance);
  db::TField& count = *totals.FieldByName("kensu");
  // Counts sides, not journal lines, and includes those brought forward.
  count.SetAsInteger(count.AsInteger() + 1);
  totals.Post();
}

void Tshisanhyou3::Button2Click() {
  SetListReportTitle(*frxReport1, Label1->Caption() + "の摘要名による金額集計");
  // Opened for the heading of the report and closed on both the normal and the failing path.
  DM->DispHead->Open();
  try {
    frxReport1->ShowReport();
  } catch (...) {
    DM->DispHead->Close();
    throw;
  }
  DM->DispHead->Close();
}

void Tshisanhyou3::Button1Click() {
  if (!Query1->Active() || Query1->IsEmpty()) return;
  // The row the grid's cursor is on decides which description is printed.
  const std::string d = Query1->FieldByName("tekiyoumei")->AsString();
  SetListReportTitle(*frxReport2, d + "の明細書印刷");
  // A description of 40 characters makes a long title: it stays one line, smaller,
  // clear of the period under it and of the print date beside it.
  report::TReportObject& title = frxReport2->Memo("memoTitle");
  // The report object outlives the print, so the size is reset first; otherwise a title shrunk for
  // a long description would stay small for the next one.
  title.Font.Size = kDetailTitleSize;
  title.Font = report::OneLineFont(title.Font, title.Text, title.Width - 2 * title.GapX, kDetailTitleMinSize);
  Table4->Close();
  // Back to the primary key, so the lines print in the order Build met them in the journal.
  Table4->SetIndexName("");
  // A quote inside the description is doubled, so that it stays part of the literal.
  Table4->SetFilter("tekimeiID=" + QuotedFilterText(d));
  Table4->SetFiltered(true);
  try {
    Table4->Open();
    DM->DispHead->Open();
    frxReport2->ShowReport();
  } catch (...) {
    Table4->Close();
    DM->DispHead->Close();
    throw;
  }
  Table4->Close();
  DM->DispHead->Close();
}

void Tshisanhyou3::Button3Click() { DBGrid1->CopyExcel(); }

void Tshisanhyou3::FormClose() {
  Table1->Close();
  // Query1 reads Wktbl4, which the next showing deletes and recreates, so it must not stay open.
  Query1->Close();
  Query2->Close();
  // The work tables stay on disk for the next opening; no handle is kept on them.
  Table3->Close();
  Table4->Close();
}

}  // namespace app

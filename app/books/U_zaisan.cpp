// The property list: its table, the refresh at every opening, the grid and the print.
#include "app/books/U_zaisan.h"

#include <cmath>
#include <set>

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

// In SQL a null 残高 is not <> 0 either, so a line the user adds, which gets no balance, stays off
// the print just like one with zero.
const char* const kRepSQL = "Select * From zaisan\n where [残高]<>0\n  Order By  code";
const char* const kCleanUpSQL =
    "Delete From zaisan\n  where [注記] is Null and code Not In (Select code From kamoku)";
// Code is compared as text, which agrees with number order for codes of five digits: '29000'
// passes, '31000' does not. RefreshLines deletes numeric codes from 30000 on, so the two limits
// must change together.
const char* const kSourceFilter = "FlgB=1 and Code<'30000'";
const char* const kZaisanTitle = " 財　産　目　録";
const char* const kBadCode = "コードは半角数字で入力してください。";
constexpr ui::TColor kBalanceColor = 0x00D0FFFF;  // red 255, green 255, blue 208

// The net-assets line's name in this edition.
std::string NetAssetsName() { return EditionCode == "Brimex2" ? "差引純資産" : "正味財産"; }

// A code the list can number from: 1 to 5 half-width digits.
bool IsNumericCode(const std::string& Code) {
  // Five digits keep the value at 99999 or less, so callers can hand the text to StrToInt without
  // overflow. An empty code counts as no number.
  if (Code.empty() || Code.size() > 5) return false;
  for (char c : Code)
    if (c < '0' || c > '9') return false;
  return true;
}

// Copies a value as text, an empty one as empty.
void CopyAsText(db::TField& To, const db::TField& From) {
  if (From.IsNull()) To.Clear();
  else To.SetAsString(From.AsString());
}

// The first item means yes: the form's code tests ItemIndex() == 0, so the order of the two items
// must stay. Index sets the initial choice.
ui::TRadioGroup* NewRadioGroup(ui::TForm* Form, ui::TControl* Parent, const char* Name, const char* Caption,
                               int Index, int Left, int Top) {
  auto* g = new ui::TRadioGroup(Form);
  g->SetName(Name);
  g->SetParent(Parent);
  g->SetCaption(Caption);
  g->SetColumns(2);
  g->Items().Add("す　る");
  g->Items().Add("しない");
  g->SetItemIndex(Index);
  g->SetBounds(Left, Top, 130, 44);
  return g;
}

ui::TLabel* NewLabel(ui::TForm* Form, ui::TControl* Parent, const char* Caption, int Left, int Top, int Width) {
  auto* l = new ui::TLabel(Form);
  l->SetParent(Parent);
  l->SetCaption(Caption);
  l->SetBounds(Left, Top, Width, 20);
  return l;
}

ui::TEdit* NewEdit(ui::TForm* Form, ui::TControl* Parent, const char* Name, const char* Text, int Left, int Top) {
  auto* e = new ui::TEdit(Form);
  e->SetName(Name);
  e->SetParent(Parent);
  e->SetText(Text);
  e->SetBounds(Left, Top, 40, 24);
  return e;
}

}  // namespace

// Builds the controls, the datasets, the grid and the reports, then wires the form, grid and
// button events. The table stays closed here; FormShow opens it through RefreshLines.
Tzaisan::Tzaisan(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("zaisan");
  SetCaption("財産目録");
  SetBounds(0, 0, 900, 640);

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetBounds(0, 0, 900, 100);
  DBNavigator1 = new ui::TDBNavigator(this);
  DBNavigator1->SetName("DBNavigator1");
  DBNavigator1->SetParent(Panel1);
  DBNavigator1->SetVisibleButtons(ui::TNavButtonSet{ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast, ui::nbInsert,
                                                     ui::nbDelete, ui::nbEdit, ui::nbPost, ui::nbCancel});
  DBNavigator1->SetBounds(8, 8, 270, 30);
  Label1 = NewLabel(this, Panel1, "行を追加する場合", 8, 44, 270);
  Label2 = NewLabel(this, Panel1, "[+]を押して、行挿入をしてください。", 8, 64, 270);
  Button2 = NewButton(this, Panel1, "Button2", "印　刷", 290, 100);
  Button3 = NewButton(this, Panel1, "Button3", "エクセル出力", 396, 100);
  Label3 = NewLabel(this, Panel1, "行間", 290, 52, 40);
  Edit1 = NewEdit(this, Panel1, "Edit1", "5", 330, 48);
  NewLabel(this, Panel1, "mm", 374, 52, 30);
  RadioGroup5 = NewRadioGroup(this, Panel1, "RadioGroup5", "ページ数の印刷", 1, 502, 4);
  Panel2 = new ui::TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(Panel1);
  Panel2->SetBounds(502, 52, 130, 40);
  Label4 = NewLabel(this, Panel2, "開始ページ番号", 4, 10, 80);
  Edit3 = NewEdit(this, Panel2, "Edit3", "1", 86, 6);
  RadioGroup1 = NewRadioGroup(this, Panel1, "RadioGroup1", "法人名の印刷", 0, 640, 4);
  RadioGroup2 = NewRadioGroup(this, Panel1, "RadioGroup2", "部門名の印刷", 0, 640, 52);
  Button1 = NewButton(this, Panel1, "Button1", "閉じる", 780, 100);
  Button1->SetCancel(true);
  Button1->SetModalResult(ui::mrCancel);

  zaisanTB = new TKOLVEXTable(this);
  zaisanTB->SetName("zaisanTB");
  zaisanTB->SetSessionName("BBB");
  zaisanTB->SetDatabaseName("AAA");
  zaisanTB->SetTableName("zaisan");
  // Set again at each open, and RefreshLines opens the table twice. The format has one part each
  // for positive, negative and zero amounts: -1200000 shows as △1,200,000.
  zaisanTB->AfterOpen = [](db::TDataSet& D) {
    if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField("残高"))) {
      f->SetDisplayLabel("年度末");
      f->SetDisplayFormat("#,#;△#,#;#,#");
    }
  };
  zaisanTB->BeforeEdit = [this](db::TDataSet&) { zaisanTBBeforeEdit(); };
  zaisanTB->BeforePost = [this](db::TDataSet&) { zaisanTBBeforePost(); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(zaisanTB);
  DBNavigator1->SetDataSource(DataSource1);
  kamokuTB = new TKOLVEXTable(this);
  kamokuTB->SetName("kamokuTB");
  kamokuTB->SetSessionName("BBB");
  kamokuTB->SetDatabaseName("WWW");
  kamokuTB->SetTableName("kamoku");
  kamokuTB->SetIndexFieldNames("code");
  kamokuTB->SetFilter(kSourceFilter);
  kamokuTB->SetFiltered(true);
  RepQry = new TKOLVEXQuery(this);
  RepQry->SetName("RepQry");
  RepQry->SetSessionName("BBB");
  RepQry->SetDatabaseName("AAA");
  RepQry->SetSQLText(kRepSQL);
  RepQry->AfterOpen = [](db::TDataSet& D) {
    for (const char* name : {"残高", "kin0", "kin1", "kin2"})
      if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(name))) f->SetDisplayFormat(kSignedAmountFormat);
  };

  LibXGrid1 = new TLibXGrid(this);
  LibXGrid1->SetName("LibXGrid1");
  LibXGrid1->SetParent(this);
  LibXGrid1->SetAlign(ui::alClient);
  LibXGrid1->SetBounds(0, 100, 900, 540);
  struct TColumnSpec {
    const char* Field;
    int Width;
  };
  // The order counts: FormShow, LibXGrid1KeyDown and the lines below address columns by position,
  // 0 code, 1 科目名, 2 注記, 3 残高.
  for (const TColumnSpec& c : {TColumnSpec{"code", 64}, {"科目名", 198}, {"注記", 440}, {"残高", 107}}) {
    ui::TColumn* column = LibXGrid1->Columns().Add();
    column->FieldName = c.Field;
    column->Width = c.Width;
  }
  LibXGrid1->Columns()[0]->ImeMode = ui::imClose;
  LibXGrid1->Columns()[2]->ImeMode = ui::imHira;
  LibXGrid1->Columns()[3]->ReadOnly = true;
  LibXGrid1->Columns()[3]->Color = kBalanceColor;
  LibXGrid1->SetDataSource(DataSource1);

  FRepData = std::make_unique<report::TReportDataSet>("frxDBDataset1", RepQry);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("zaisan");
  frxReport2 = std::make_unique<report::TReport>();
  frxReport2->LoadFromResource("zaisan_pelnax");
  for (report::TReport* r : {frxReport1.get(), frxReport2.get()}) {
    r->AddDataSet(DM->frxDBDatasetHead.get());
    r->AddDataSet(FRepData.get());
  }

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{LibXGrid1, DBNavigator1, Button2, Button3, Edit1,
                                                               RadioGroup5, Edit3, RadioGroup1, RadioGroup2, Button1})
    c->SetTabOrder(tab++);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  LibXGrid1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { LibXGrid1KeyDown(Key, Shift); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  for (ui::TRadioGroup* g : {RadioGroup5, RadioGroup1, RadioGroup2})
    g->OnClick = [this](db::TComponent*) { RadioGroup5Click(); };
  // Brings Panel2 in line with the initial choice: RadioGroup5 starts at item 1, so the first page
  // number starts hidden.
  RadioGroup5Click();
}

// Defined here, where the report classes are complete: the header only declares them, and
// unique_ptr needs the full type to delete.
Tzaisan::~Tzaisan() = default;

// The refresh ends on the net-assets line it appends, so the cursor goes back to the first row.
// Column 2 is the note.
void Tzaisan::FormShow() {
  RefreshLines();
  zaisanTB->First();
  LibXGrid1->SetSelectedIndex(2);
  if (LibXGrid1->CanFocus()) LibXGrid1->SetFocus();
}

void Tzaisan::FormClose() {
  // A row still being edited or inserted is stored before the table closes, and this post runs the
  // same code check as any other.
  if (zaisanTB->State() == db::dsEdit || zaisanTB->State() == db::dsInsert) zaisanTB->Post();
  zaisanTB->Close();
}

void Tzaisan::CreateTableIfMissing() {
  TKOLVEXTable& t = *zaisanTB;
  if (t.Exists()) return;
  auto& fields = t.FieldDefs();
  fields.Clear();
  // RefreshLines fills the first six columns by position, so code, 科目名, FlgA, FlgB, FlgC and 残高
  // must stay in front in this order.
  fields.Add("code", db::ftString, WidenedTextSize(5));
  fields.Add("科目名", db::ftString, WidenedTextSize(40));
  for (const char* flag : {"FlgA", "FlgB", "FlgC"}) fields.Add(flag, db::ftInteger);
  fields.Add("残高", db::ftCurrency);
  fields.Add("注記", db::ftString, WidenedTextSize(100));
  for (const char* amount : {"kin0", "kin1", "kin2"}) fields.Add(amount, db::ftCurrency);
  t.IndexDefs().Clear();
  t.IndexDefs().Add("", "code", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
}

// The order of the steps matters: the accounts are written before the clean-up, and the net-assets
// line is numbered last, when the lines due to go are gone. The posts made here pass through the
// table's BeforeEdit and BeforePost hooks too.
void Tzaisan::RefreshLines() {
  CreateTableIfMissing();
  TKOLVEXTable& z = *zaisanTB;
  TKOLVEXTable& k = *kamokuTB;
  z.Close();
  z.Open();
  FEditCode.clear();
  const bool pelnax = EditionCode == "Pelnax1";

  // Lines of an account code from 30000 on go; lines below it and the user's lines with a
  // code that is no number stay.
  for (z.First(); !z.Eof();) {
    const std::string code = z.FieldByName("code")->AsString();
    // Delete leaves the cursor on the following row, so only the other branch moves on; a Next
    // after both would skip a row. The digits are checked first because StrToInt needs a number.
    if (IsNumericCode(code) && rtl::StrToInt(code) >= 30000) z.Delete();
    else z.Next();
  }

  // The accounts with their balances; notes stay.
  double assets = 0, liabilities = 0;
  // Codes met in the work accounts, used further down to tell an account from the net-assets line
  // when both have the same name.
  std::set<std::string> workCodes;
  k.Open();
  try {
    for (k.First(); !k.Eof(); k.Next()) {
      const std::string code = k.FieldByName("code")->AsString();
      workCodes.insert(code);
      // An existing line is edited in place, which keeps its note, since 注記 is not among the
      // copied fields.
      if (z.FindKey({db::Variant(code)})) z.Edit();
      else z.Append();
      int i = 0;
      // Copies by position because the balance is named differently in the source: the sixth
      // value, 残高合計, lands in 残高.
      for (const char* from : {"code", "科目名", "FlgA", "FlgB", "FlgC", "残高合計"})
        CopyAsText(*z.Fields()[i++], *k.FieldByName(from));
      const db::TField& level = *k.FieldByName("FlgA");
      const db::TField& balance = *k.FieldByName("残高合計");
      if (pelnax) {
        const std::string a = level.AsString();
        // Level 3 goes to kin1, level 4 to kin2 and any other, a null one included, to kin0.
        CopyAsText(*z.FieldByName(a == "3" ? "kin1" : a == "4" ? "kin2" : "kin0"), balance);
      }
      z.Post();
      // Level 4 marks the totals: FlgC 0 gives the assets, 1 the liabilities. Each is assigned,
      // not summed, so the last such account in code order counts.
      if (!level.IsNull() && level.AsInteger() == 4) {
        const double rounded = std::round(balance.AsFloat());
        if (k.FieldByName("FlgC")->AsInteger() == 0) assets = rounded;
        else if (k.FieldByName("FlgC")->AsInteger() == 1) liabilities = rounded;
      }
    }
  } catch (...) {
    // Drops the half-filled line, so the table is not left in edit or insert when the exception
    // goes on.
    if (z.State() == db::dsEdit || z.State() == db::dsInsert) z.Cancel();
    k.Close();
    throw;
  }
  k.Close();

  // Lines of accounts no longer in the chart go unless they carry a note.
  z.Close();
  // The list is closed while the query deletes from it and reopened afterwards to show the result.
  // An old net-assets line without a note goes here too if the chart lacks its code; one with a
  // note is left for the next loop.
  TKOLVEXQuery cleanUp;
  cleanUp.SetSessionName("BBB");
  cleanUp.SetDatabaseName("AAA");
  cleanUp.SetSQLText(kCleanUpSQL);
  ExecChangingSQL(cleanUp);
  z.Open();

  // The net-assets line of an earlier opening goes (one with a note would print beside
  // the new one with a stale amount); its note moves to the new line.
  const std::string netName = NetAssetsName();
  std::string carriedNote;
  bool noteCarried = false;
  for (z.First(); !z.Eof();) {
    const std::string code = z.FieldByName("code")->AsString();
    if (z.FieldByName("科目名")->AsString() == netName && workCodes.count(code) == 0) {
      if (!z.FieldByName("注記")->IsNull()) {
        carriedNote = z.FieldByName("注記")->AsString();
        noteCarried = true;
      }
      z.Delete();
    } else {
      z.Next();
    }
  }
  // Counted after the old net-assets line is gone; otherwise its own 29001 would give 29002, and
  // the code would climb at each opening. With no numeric code at all the new line gets 1.
  int highest = 0;
  for (z.First(); !z.Eof(); z.Next()) {
    const std::string code = z.FieldByName("code")->AsString();
    if (IsNumericCode(code)) highest = std::max(highest, rtl::StrToInt(code));
  }
  z.Append();
  z.FieldByName("code")->SetAsString(std::to_string(highest + 1));
  z.FieldByName("科目名")->SetAsString(netName);
  z.FieldByName("残高")->SetAsFloat(assets - liabilities);
  if (pelnax) z.FieldByName("kin2")->SetAsFloat(assets - liabilities);
  if (noteCarried) z.FieldByName("注記")->SetAsString(carriedNote);
  z.Post();
}

// Runs when an existing row enters edit, not for an inserted one, which is why the check before a
// post looks at the state first.
void Tzaisan::zaisanTBBeforeEdit() { FEditCode = zaisanTB->FieldByName("code")->AsString(); }

void Tzaisan::zaisanTBBeforePost() {
  TKOLVEXTable& z = *zaisanTB;
  const std::string code = z.FieldByName("code")->AsString();
  // Only a code the user typed is checked: a stored one that is no number stays as a
  // line of the user's.
  if (z.State() == db::dsEdit && code == FEditCode) return;
  if (IsNumericCode(code)) return;
  ui::MessageDlg(kBadCode, ui::mtError, ui::TMsgDlgButtons{ui::mbOK});
  // Stops the post. EAbort is the exception meant to end an action without a message of its own,
  // as the dialog has already told the user; the row stays in edit for correction.
  throw rtl::EAbort();
}

void Tzaisan::LibXGrid1KeyDown(uint16_t& Key, ui::TShiftState) {
  if (Key != ui::VK_RETURN) return;
  // Four columns: from the balance, 3, the next would be 4 and wraps to 0.
  const int next = LibXGrid1->SelectedIndex() + 1;
  LibXGrid1->SetSelectedIndex(next >= 4 ? 0 : next);
  Key = 0;
}

void Tzaisan::Button3Click() { LibXGrid1->CopyExcel(); }

// Wired to all three radio groups but dependent on RadioGroup5 alone, so a click on the others
// changes nothing.
void Tzaisan::RadioGroup5Click() { Panel2->SetVisible(RadioGroup5->ItemIndex() == 0); }

void Tzaisan::SetReportTitle(report::TReport& Report, const std::string& Title) {
  // The 5 the form starts with gives 18.8975, cut to 18.
  const double spacing = std::trunc(rtl::StrToInt(Edit1->Caption()) * 3.7795);
  Report.Shape("Shapecolor").Height = spacing;
  Report.Memo("memoTitle").Text = Title;
  TKOLVEXTable& head = *DM->head;
  // The head table is left as it was found, open or closed.
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  const rtl::TDateTime end = head.FieldByName("至期日")->AsDateTime();
  if (!wasOpen) head.Close();
  Report.Memo("memoEnd").Text = DM->dspDate(end, 0);
  Report.Memo("memohoujin").Visible = RadioGroup1->ItemIndex() == 0;
  Report.Memo("memobumon").Visible = RadioGroup2->ItemIndex() == 0;
  report::TReportObject& page = Report.Memo("SysMemo1");
  page.Visible = RadioGroup5->ItemIndex() == 0;
  // The report works out the bracketed part on each page: with 5 as first page number, page 1
  // gives 1+5-1 and prints "- 5 -".
  if (page.Visible) page.Text = "- [<page>+" + Edit3->Caption() + "-1]" + " -";
}

// Opens the query for each print, so it reads the lines as stored at that moment, and closes both
// datasets whether the report ends normally or throws.
void Tzaisan::ReportPreview(report::TReport& Report, db::TDataSet& Query) {
  try {
    Query.Open();
    DM->DispHead->Open();
    Report.ShowReport();
  } catch (...) {
    Query.Close();
    DM->DispHead->Close();
    throw;
  }
  Query.Close();
  DM->DispHead->Close();
}

void Tzaisan::Button2Click() {
  // The print reads the table: a line being edited prints as shown.
  if (zaisanTB->State() == db::dsEdit || zaisanTB->State() == db::dsInsert) zaisanTB->Post();
  report::TReport& r = EditionCode == "Pelnax1" ? *frxReport2 : *frxReport1;
  DM->DispHead->Open();
  try {
    SetReportTitle(r, kZaisanTitle);
    ReportPreview(r, *RepQry);
  } catch (...) {
    DM->DispHead->Close();
    throw;
  }
  DM->DispHead->Close();
}

}  // namespace app

// The voucher form's list, search and check pages: their controls and datasets, what is
// shown when one of them becomes the active page, the hand-over of a voucher to the entry
// page, and the journal list page "仕訳一覧表" (the department's lines by number or date,
// or the lines of the entry page's day).
#include "app/core/LibXGrid.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input3_Search.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/graphics.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;
using tools::Make;

// The journal lines with the names of their accounts and sub-accounts.
const char* const kListBase =
    "Select SNo,Sub_No, hizuke, Lcode, Rcode, Lkingaku,Rkingaku, tekiyou1, tekiyou2,  LK.\"科目名\" Lkamokumei,"
    " RK.\"科目名\" Rkamokumei, FlgT, LHcode,RHcode,LHK.\"補助科目名\" LHkamokumei ,RHK.\"補助科目名\" RHkamokumei,"
    " LflgS,RflgS From denpyou1 Left Join kamoku LK On Lcode=LK.code Left Join kamoku RK On Rcode=RK.code"
    " Left Join hojokamoku LHK On Lcode=LHK.kamoku_CD and LHcode=LHK.hojo_CD"
    " Left Join hojokamoku RHK On Rcode=RHK.kamoku_CD and RHcode=RHK.hojo_CD";
// Each ending is glued straight onto kListBase, which carries no where clause of its own, so the
// leading blank is needed and an ending may bring its own condition.
const char* const kByNumber = " Order By SNo,Sub_No ";
const char* const kByDate = " Order By hizuke,SNo,Sub_No ";
// Both bounds belong to the period, and there is no condition on FlgT, so the lines of different
// departments come mixed in date order.
const char* const kPeriodLines = " where hizuke>=:PM1 and hizuke<=:PM2 Order By hizuke,SNo,Sub_No ";
// One row per FlgT value that has lines in the period. A department without lines gets no row at
// all, rather than a row of zeros.
const char* const kPeriodSums =
    "Select  FlgT, Count(*) kensu, SUM(Lkingaku) KLkingaku, SUM(Rkingaku) KRkingaku"
    "  From denpyou1"
    "  where hizuke>=:PM1 and hizuke<=:PM2"
    "  Group By FlgT";
const char* const kBadDate = "日付が正しくありません。";

// Returns a closed query that belongs to Owner. The text may be empty here, as for SearchQry, but
// must be set before the query is opened.
TKOLVEXQuery* NewQuery(db::TComponent* Owner, const char* Name, const std::string& SQL) {
  auto* q = new TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("AAA");
  q->SetSQLText(SQL);
  return q;
}

db::TDataSource* NewSource(db::TComponent* Owner, const char* Name, db::TDataSet* DataSet) {
  auto* s = new db::TDataSource(Owner);
  s->SetName(Name);
  s->SetDataSet(DataSet);
  return s;
}

// One grid column: the dataset field it shows, its heading and its width in pixels. The order in
// the list given to AddColumns is the order on the screen.
struct TGridColumn {
  const char* Field;
  const char* Title;
  int Width;
};

void AddColumns(ui::TDBGrid& Grid, std::initializer_list<TGridColumn> Columns) {
  for (const TGridColumn& c : Columns) {
    ui::TColumn* column = Grid.Columns().Add();
    column->FieldName = c.Field;
    column->Title.Caption = c.Title;
    column->Width = c.Width;
  }
}

// The fields of a journal list made once, so that the display formats and the
// calculated description stay through every reopening.
void DefineListFields(TKOLVEXQuery& Q) {
  // The calculated field "tekiyou" is in no select list, so finding it means that this query has
  // been through here before. Without the return a second visit to the page would create the
  // fields twice.
  if (Q.FindField("tekiyou") != nullptr) return;
  // Opening the query once fills its field definitions from the result; it is closed again because
  // fields can only be added to a closed dataset. Query parameters must have values by now, which
  // is why PM1 and PM2 are given a date when the queries are made.
  Q.Open();
  Q.Close();
  // Once a query has fields of its own, opening it no longer makes temporary ones, so formats set
  // below survive a change of the SQL text. Every column of kListBase must therefore stay in each
  // text that is set later.
  for (int i = 0; i < Q.db::TDataSet::FieldDefs().Count(); ++i) Q.db::TDataSet::FieldDefs()[i]->CreateField(&Q);
  for (const char* amount : {"Lkingaku", "Rkingaku"})
    if (auto* f = dynamic_cast<db::TNumericField*>(Q.FieldByName(amount))) f->SetDisplayFormat("#,#");
  for (const char* taxClass : {"LflgS", "RflgS"})
    if (auto* f = dynamic_cast<db::TNumericField*>(Q.FieldByName(taxClass))) f->SetDisplayFormat("#");
  // 10 May 2024 is shown as 24/05/10. This touches the displayed text only; the value read by
  // AsDateTime stays a full date.
  if (auto* f = dynamic_cast<db::TDateTimeField*>(Q.FieldByName("hizuke"))) f->SetDisplayFormat("yy/mm/dd");
  auto* text = new db::TStringField(&Q);
  text->SetFieldName("tekiyou");
  // Room for both halves of the description, taking tekiyou2 to be no wider than tekiyou1.
  text->SetSize(2 * Q.FieldByName("tekiyou1")->Size());
  text->SetFieldKind(db::fkCalculated);
  text->SetDataSet(&Q);
  // Worked out per row from the row's own fields and never stored. The halves are joined without a
  // separator, so "文具" with an empty second half stays "文具".
  Q.OnCalcFields = [](db::TDataSet& D) {
    D.FieldByName("tekiyou")->SetAsString(D.FieldByName("tekiyou1")->AsString() + D.FieldByName("tekiyou2")->AsString());
  };
}

}  // namespace

// ---- the pages' controls ------------------------------------------------------------------

void TInput3::MakeJournalPages() {
  // Made before anything else, because the report and its dataset are stored in it further down
  // and the BeforePost handler looks up its SingleRows.
  FSearch = new TSearchParts(this);

  // ---- the list page
  ui::TTabSheet* list = TabSheet2;
  // No item is chosen here on purpose: index -1 is what ShowListPage takes as "no order chosen"
  // and answers with the day's lines. The item order counts too, since RadioGroup5Click reads
  // index 0 as by number and any higher one as by date.
  RadioGroup5 = Make<ui::TRadioGroup>(this, list, "RadioGroup5", 8, 0, 220, 52);
  RadioGroup5->SetCaption("すべての一覧表");
  RadioGroup5->SetColumns(2);
  RadioGroup5->Items().Add("伝票番号");
  RadioGroup5->Items().Add("日　付");
  Button11 = Make<ui::TButton>(this, list, "Button11", 240, 8, 100, 28);
  Button11->SetCaption("当日絞込");
  Button12 = Make<ui::TButton>(this, list, "Button12", 350, 8, 100, 28);
  Button12->SetCaption("エクセル出力");
  Query5 = NewQuery(this, "Query5", std::string(kListBase) + kByNumber);
  DataSource5 = NewSource(this, "DataSource5", Query5);
  DBGrid5 = Make<TLibXGrid>(this, list, "DBGrid5", 8, 58, 1250, 630);
  AddColumns(*DBGrid5, {{"SNo", "伝票番号", 64},        {"Sub_No", "枝番", 36},
                        {"hizuke", "日付", 70},         {"Lcode", "コード", 48},
                        {"Lkamokumei", "借方科目名", 120}, {"Lkingaku", "借方金額", 90},
                        {"Rcode", "コード", 48},        {"Rkamokumei", "貸方科目名", 120},
                        {"Rkingaku", "貸方金額", 90},   {"tekiyou1", "摘要１", 200},
                        {"tekiyou2", "摘要２", 200},    {"LHcode", "コード", 36},
                        {"LHkamokumei", "借方補助科目", 100}, {"RHcode", "コード", 36},
                        {"RHkamokumei", "貸方補助科目", 100}});
  // Vouchers are not changed in this list; a double click takes the row's voucher to the entry
  // page instead.
  DBGrid5->SetReadOnly(true);
  DBGrid5->SetDataSource(DataSource5);
  Query2 = NewQuery(this, "Query2", std::string(kListBase) + kPeriodLines);
  Query3 = NewQuery(this, "Query3", kPeriodSums);
  // The period lists take dates; until a caller gives a period they list nothing.
  for (TKOLVEXQuery* q : {Query2, Query3})
    for (const char* p : {"PM1", "PM2"}) q->ParamByName(p)->SetAsDate(0);

  // ---- the search page: the conditions between the period and the result grid
  ui::TTabSheet* search = TabSheet3;
  // Edit and Label point at the form's own member pointers, so one loop both makes the controls
  // and stores them in the form. Label is null for a condition that has no name to show beside it.
  struct Condition {
    ui::TEdit** Edit;
    const char* Name;
    int Left, Width, MaxLength;
    ui::TLabel** Label;
    const char* LabelName;
    int LabelWidth;
    const char* Caption;
  };
  // No stored description is wider than the journal keeps (40 columns): a longer text
  // could never be found. A narrow screen (1024 wide) takes the row in less width.
  const Condition wideConditions[] = {
      {&Lcode, "Lcode", 8, 56, 5, &Lkamokumei, "Lkamokumei", 130, "借方科目"},
      {&Rcode, "Rcode", 200, 56, 5, &Rkamokumei, "Rkamokumei", 130, "貸方科目"},
      {&LHcode, "LHcode", 392, 40, 3, &LHkamokumei, "LHkamokumei", 100, "借方補助科目"},
      {&RHcode, "RHcode", 538, 40, 3, &RHkamokumei, "RHkamokumei", 100, "貸方補助科目"},
      {&tekiyo, "tekiyo", 684, 180, 40, nullptr, "", 0, "摘要（含む文字）"},
      {&kinA, "kinA", 870, 100, 15, nullptr, "", 0, "金額（以上）"},
      {&kinB, "kinB", 976, 100, 15, nullptr, "", 0, "金額（以下、0は上限なし）"},
  };
  // The same conditions as above in the same order, with other positions and widths. The last
  // field ends at 836 + 90 = 926 here, against 976 + 100 = 1076 in the wide row. A condition added
  // to one table must be added to the other.
  const Condition narrowConditions[] = {
      {&Lcode, "Lcode", 8, 56, 5, &Lkamokumei, "Lkamokumei", 100, "借方科目"},
      {&Rcode, "Rcode", 170, 56, 5, &Rkamokumei, "Rkamokumei", 100, "貸方科目"},
      {&LHcode, "LHcode", 332, 40, 3, &LHkamokumei, "LHkamokumei", 80, "借方補助科目"},
      {&RHcode, "RHcode", 458, 40, 3, &RHkamokumei, "RHkamokumei", 80, "貸方補助科目"},
      {&tekiyo, "tekiyo", 584, 150, 40, nullptr, "", 0, "摘要（含む文字）"},
      {&kinA, "kinA", 740, 90, 15, nullptr, "", 0, "金額（以上）"},
      {&kinB, "kinB", 836, 90, 15, nullptr, "", 0, "金額（以下、0は上限なし）"},
  };
  const bool narrow = NarrowScreen();
  for (const Condition& c : narrow ? narrowConditions : wideConditions) {
    // A condition with a name label gets a caption as wide as both together, for example 56 + 130
    // = 186 for Lcode in the wide row; the others get a fixed 180.
    auto* caption = Make<ui::TLabel>(this, search, "", c.Left, 54, c.Label != nullptr ? c.Width + c.LabelWidth : 180, 18);
    caption->SetCaption(c.Caption);
    *c.Edit = Make<ui::TEdit>(this, search, c.Name, c.Left, 72, c.Width, 24);
    if (c.MaxLength > 0) (*c.Edit)->SetMaxLength(c.MaxLength);
    if (c.Label != nullptr) {
      *c.Label = Make<ui::TLabel>(this, search, c.LabelName, c.Left + c.Width + 4, 76, c.LabelWidth, 18);
      (*c.Label)->SetAutoSize(false);
      (*c.Label)->SetCaption("");
    }
  }
  for (ui::TEdit* amount : {kinA, kinB}) amount->SetAlignment(db::taRightJustify);
  // Descriptions are usually Japanese text, so the input method is switched on when this field is
  // entered.
  tekiyo->SetImeMode(ui::imOpen);
  RadioGroup6 = Make<ui::TRadioGroup>(this, search, "RadioGroup6", 8, 102, 600, 38);
  RadioGroup6->SetColumns(4);
  for (const char* kind : {"すべての伝票", "決算整理伝票のみ[*1]", "未決済伝票のみ[*2]", "内部取引仕訳のみ"})
    RadioGroup6->Items().Add(kind);
  RadioGroup6->SetItemIndex(0);
  RadioGroup2 = Make<ui::TRadioGroup>(this, search, "RadioGroup2", 616, 102, 160, 38);
  RadioGroup2->SetColumns(2);
  RadioGroup2->Items().Add("伝票番号");
  RadioGroup2->Items().Add("日付");
  RadioGroup2->SetItemIndex(0);
  Button15 = Make<ui::TButton>(this, search, "Button15", 784, 108, 100, 28);
  Button15->SetCaption("検索実行");
  Button10 = Make<ui::TButton>(this, search, "Button10", 890, 108, 100, 28);
  Button10->SetCaption("変更を確定");
  Button10->SetEnabled(false);  // until a result row is edited
  // On a narrow screen the check box stands under the page's buttons.
  CheckBox4 = narrow ? Make<ui::TCheckBox>(this, search, "CheckBox4", 8, 636, 220, 20)
                     : Make<ui::TCheckBox>(this, search, "CheckBox4", 996, 112, 220, 20);
  CheckBox4->SetCaption("複合仕訳も編集可にする");
  // LibXGrid1 and RadioGroup3 exist already when this method runs; here they are only put in their
  // places on the page.
  LibXGrid1->SetBounds(8, 146, 1250, 450);
  RadioGroup3->SetBounds(272, 0, 200, 52);
  // The result columns the grid names by their heads.
  const char* const heads[] = {"伝票番号", "枝番", "日付", "*1", "*2", "借方金額", "貸方金額", "税", "借方科目",
                               "借方科目名", "補助", "借方補助科目", "税", "貸方科目", "貸方科目名", "補助",
                               "貸方補助科目", "摘要１", "摘要２", "内取", "部門"};
  // Matched to heads by position, so the two arrays must keep the same length and order.
  const int widths[] = {64, 36, 80, 24, 24, 90, 90, 24, 60, 110, 36, 90, 24, 60, 110, 36, 90, 200, 200, 36, 36};
  // The limit 21 is the length of both arrays. A grid with more columns keeps its own titles and
  // widths for the rest, and one with fewer ends the loop early.
  for (int i = 0; i < LibXGrid1->Columns().Count() && i < 21; ++i) {
    ui::TColumn* column = LibXGrid1->Columns()[i];
    // A title the grid already has is kept and only an empty one is filled in, whereas the width
    // is replaced in either case.
    if (column->Title.Caption.empty()) column->Title.Caption = heads[i];
    column->Width = widths[i];
  }
  Button2 = Make<ui::TButton>(this, search, "Button2", 8, 602, 90, 28);
  Button2->SetCaption("印　刷");
  Button3 = Make<ui::TButton>(this, search, "Button3", 104, 602, 100, 28);
  Button3->SetCaption("エクセル出力");
  Button4 = Make<ui::TButton>(this, search, "Button4", 210, 602, 110, 28);
  Button4->SetCaption("編集　可／不可");
  // A read-only result field with its caption. Left is the caption's position and the field starts
  // 66 further right: the debit total runs from 396 to 546, just short of the next caption at 550.
  struct Total {
    ui::TEdit** Edit;
    const char* Name;
    const char* Caption;
    int Left, Width;
  };
  for (const Total& t : {Total{&Edit1, "Edit1", "借方合計", 330, 150}, Total{&Edit2, "Edit2", "貸方合計", 550, 150},
                         Total{&Edit7, "Edit7", "件数", 770, 60}}) {
    auto* caption = Make<ui::TLabel>(this, search, "", t.Left, 606, 64, 18);
    caption->SetCaption(t.Caption);
    *t.Edit = Make<ui::TEdit>(this, search, t.Name, t.Left + 66, 602, t.Width, 24);
    (*t.Edit)->SetReadOnly(true);
    (*t.Edit)->SetTabStop(false);
    (*t.Edit)->SetAlignment(db::taRightJustify);
  }
  const char* const notes[] = {"複合仕訳がある場合は、検索条件により", "借方合計＝貸方合計にならない場合もあります。",
                               "単一仕訳は、この画面でも編集できます。", "複合仕訳（青色）の場合は、ダブルクリックして",
                               "「仕訳入力」画面で編集してください。"};
  // A screen 768 high keeps the three notes' lines closer, to end on the screen.
  const int noteStep = ui::Screen->Height() < 800 ? 16 : 18;
  // The first two lines stand in a column at 330, the other three in one at 700, each column
  // counting its rows from zero. The last line (i = 4) is in row 2, so it starts at 634 + 2 * 18 =
  // 670, or at 666 with the closer step.
  for (int i = 0; i < 5; ++i) {
    auto* note = Make<ui::TLabel>(this, search, "", i < 2 ? 330 : 700, 634 + noteStep * (i < 2 ? i : i - 2),
                                  narrow ? 300 : 360, noteStep);
    note->SetCaption(notes[i]);
    if (i >= 3) note->SetColor(ui::clInfoBk);
  }
  // The result grid works on this table in the database WWW, while the journal itself is read from
  // AAA. Posting a row in the grid therefore changes the working copy and not the journal line.
  wdenpyo = new TKOLVEXTable(this);
  wdenpyo->SetName("wdenpyo");
  wdenpyo->SetSessionName("BBB");
  wdenpyo->SetDatabaseName("WWW");
  wdenpyo->SetTableName("wdenpyo");
  DSwdenpyo = NewSource(this, "DSwdenpyo", wdenpyo);
  LibXGrid1->SetDataSource(DSwdenpyo);
  // Has no SQL text yet, so it cannot be opened until a search has given it one.
  SearchQry = NewQuery(this, "SearchQry", "");
  FSearch->frxReport2 = std::make_unique<report::TReport>();
  FSearch->frxReport2->LoadFromResource("input3_search");
  // The report is handed a bare pointer while FSearch keeps the ownership, so the dataset must not
  // be replaced without telling the report.
  FSearch->frxDBDataset2 = std::make_unique<report::TReportDataSet>("frxDBDataset2", wdenpyo);
  FSearch->frxReport2->AddDataSet(FSearch->frxDBDataset2.get());

  // ---- the check page
  ui::TTabSheet* check = TabSheet4;
  Label20 = Make<ui::TLabel>(this, check, "Label20", 180, 12, 500, 18);
  Label20->SetCaption("「点検」ボタンを押してください。リストアップされなければ正常です。");
  BitBtn10 = Make<ui::TBitBtn>(this, check, "BitBtn10", 8, 40, 140, 30);
  BitBtn10->SetCaption("仕訳の点検");
  WTBL10 = new TKOLVEXTable(this);
  WTBL10->SetName("WTBL10");
  WTBL10->SetSessionName("BBB");
  WTBL10->SetDatabaseName("WWW");
  WTBL10->SetTableName("WTBL10");
  DataSource6 = NewSource(this, "DataSource6", WTBL10);
  DBGrid6 = Make<ui::TDBGrid>(this, check, "DBGrid6", 8, 80, 1000, 560);
  AddColumns(*DBGrid6, {{"denpyoNo", "伝票Ｎｏ", 70},       {"denpyoSub", "枝番", 40},
                        {"hizuke", "日付", 80},            {"LkamokuCD", "借方科目コード", 110},
                        {"LHkamokuCD", "借方補助科目", 100}, {"RkamokuCD", "貸方科目コード", 110},
                        {"RHkamokuCD", "貸方補助科目", 100}, {"Memo", "メモ", 160},
                        {"BumonCD", "部門", 50}});
  DBGrid6->SetReadOnly(true);
  DBGrid6->SetDataSource(DataSource6);

  // ---- events
  OtherPageShown = [this](int Page) { ShowJournalPage(Page); };
  // A new voucher typed and not saved is not dropped without a word; search corrections
  // not yet written are offered before the form closes.
  OnCloseQuery = [this](db::TComponent*, bool& CanClose) {
    // The typed voucher is asked about first. If the user wants to keep it the form stays open and
    // the search corrections are left alone; Button10 is clicked only when the form may really
    // close.
    CanClose = ConfirmDiscardTypedLines();
    if (CanClose) Button10->Click();
  };
  RadioGroup5->OnClick = [this](db::TComponent*) { RadioGroup5Click(); };
  Button11->OnClick = [this](db::TComponent*) { Button11Click(); };
  Button12->OnClick = [this](db::TComponent*) { Button12Click(); };
  Query5->AfterScroll = [this](db::TDataSet&) { Query5AfterScroll(); };
  // Does for the period list what Query5AfterScroll does for the journal list. Both write
  // DenpyoNoToOpen and ComboBox1, so the list that moved last decides which voucher is meant.
  Query2->AfterScroll = [this](db::TDataSet& D) {
    if (D.IsEmpty()) return;
    DenpyoNoToOpen = D.FieldByName("SNo")->AsString();
    ComboBox1->SetItemIndex(D.FieldByName("FlgT")->AsInteger());
  };
  DBGrid5->OnCellClick = [this](ui::TColumn*) { DBGrid5CellClick(); };
  DBGrid5->OnDblClick = [this](db::TComponent*) { DBGrid5DblClick(); };
  Lcode->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { CodeFieldKeyDown(Lcode, Key); };
  Rcode->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { CodeFieldKeyDown(Rcode, Key); };
  LHcode->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { SubCodeFieldKeyDown(LHcode, Key); };
  RHcode->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { SubCodeFieldKeyDown(RHcode, Key); };
  // Enter walks from the description through the two amounts to the first date field, in the order
  // of these pairs.
  const std::pair<ui::TEdit*, ui::TControl*> chain[] = {{tekiyo, kinA}, {kinA, kinB}, {kinB, DateEdit1}};
  for (const auto& [from, to] : chain) {
    // A plain copy for the lambda to capture by value: a structured binding cannot be captured
    // before C++20, and a reference to it would dangle once the loop has moved on.
    ui::TControl* next = to;
    from->OnKeyDown = [next](db::TComponent*, uint16_t& Key, ui::TShiftState) {
      if (Key != ui::VK_RETURN) return;
      // Zero marks the key as handled, so that the edit does not process Enter as well.
      Key = 0;
      if (next->CanFocus()) next->SetFocus();
    };
  }
  RadioGroup3->OnClick = [this](db::TComponent*) { RadioGroup3Click(); };
  ComboBox2->OnChange = [this](db::TComponent*) { ComboBox2Change(); };
  Button15->OnClick = [this](db::TComponent*) { Button15Click(); };
  Button10->OnClick = [this](db::TComponent*) { Button10Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  LibXGrid1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { LibXGrid1KeyDown(Key); };
  LibXGrid1->OnCellClick = [this](ui::TColumn*) { LibXGrid1CellClick(); };
  LibXGrid1->OnDblClick = [this](db::TComponent*) { LibXGrid1DblClick(); };
  // Compound lines are drawn blue; they are edited on the entry page unless CheckBox4.
  LibXGrid1->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                       ui::TGridDrawState State) {
    const db::TDataSet& w = *wdenpyo;
    // The grid also paints while the table is closed or empty, and then there are no amounts to
    // compare. A line counts as compound when its two amounts differ as text: 5000 against 0 turns
    // blue, 5000 against 5000 keeps the normal colour. The colour has to be set before the cell is
    // drawn below.
    if (w.Active() && !w.IsEmpty() &&
        w.FieldByName("Lkingaku")->AsString() != w.FieldByName("Rkingaku")->AsString())
      LibXGrid1->Canvas().Font.Color = ui::clBlue;
    LibXGrid1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
  };
  wdenpyo->AfterOpen = [](db::TDataSet& D) {
    // The formats are set again after each opening because this table is given no lasting fields
    // as the list queries are. FindField gives null for a name the table lacks, and the cast
    // passes that null on, so such a name is skipped.
    for (const char* name : {"FlgU", "FlgV", "Lkingaku", "Rkingaku", "LflgS", "RflgS", "FlgW", "FlgT"})
      if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(name))) f->SetDisplayFormat("#,#");
  };
  // While SearchLoaded is 1 the user cannot add rows to the result. EAbort cancels the insert
  // without a message. Code that fills the table must do so while SearchLoaded has another value.
  wdenpyo->BeforeInsert = [](db::TDataSet&) {
    if (SearchLoaded == 1) throw rtl::EAbort();
  };
  // The same test for a compound line as in the drawing above, so the blue rows are the ones
  // refused here unless CheckBox4 is checked. The two tests have to be changed together.
  wdenpyo->BeforeEdit = [this](db::TDataSet& D) {
    if (SearchLoaded == 1 && !CheckBox4->Checked() &&
        D.FieldByName("Lkingaku")->AsString() != D.FieldByName("Rkingaku")->AsString())
      throw rtl::EAbort();
  };
  wdenpyo->BeforePost = [this](db::TDataSet& D) {
    // Rows posted while the result is being filled are no corrections: they must neither be marked
    // as changed nor enable Button10.
    if (SearchLoaded != 1) return;
    D.FieldByName("chkmdy")->SetAsBoolean(true);
    // Only a single entry keeps its credit equal to its debit; a compound line's amounts
    // are the voucher's to balance.
    const std::pair<int, int> key{D.FieldByName("SNo")->AsInteger(), D.FieldByName("Sub_No")->AsInteger()};
    // If the debit of a single entry is changed from 5000 to 6000, the credit becomes 6000 too,
    // and a credit typed by hand is overwritten by the debit. The variant copy carries a null over
    // as null instead of turning it into zero.
    if (FSearch->SingleRows.count(key) != 0) D.FieldByName("Rkingaku")->SetAsVariant(D.FieldByName("Lkingaku")->AsVariant());
    SearchEdited = 1;
    Button10->SetEnabled(true);
  };
  BitBtn10->OnClick = [this](db::TComponent*) { BitBtn10Click(); };
  DBGrid6->OnCellClick = [this](ui::TColumn*) { DBGrid6CellClick(); };
}

// Page is the zero-based index of the tab, so 1 to 3 stand for TabSheet2 to TabSheet4. Index 0,
// the entry page, falls through and nothing happens here.
void TInput3::ShowJournalPage(int Page) {
  if (Page == 1) ShowListPage();
  else if (Page == 2) ShowSearchPage();
  else if (Page == 3) ShowCheckPage();
}

// Takes a voucher from a list to the entry page. Button10 comes first so that open search
// corrections are dealt with before the page is left. The number and department must be in place
// before the page changes, and PageControl1Change is called by hand because setting the index in
// code does not raise the change event.
void TInput3::OpenOnEntryPage(const std::string& SNo, int Bumon) {
  Button10->Click();
  DenpyoNoToOpen = SNo;
  ComboBox1->SetItemIndex(Bumon);
  PageControl1->SetActivePageIndex(0);
  PageControl1Change();
}

// ---- the journal list -----------------------------------------------------------------------

void TInput3::ShowListPage() {
  PanelH2->Show();
  DefineListFields(*Query5);
  DefineListFields(*Query2);
  // Only the filter's text, for example "FlgT=1". Whether it applies is decided by SetFiltered in
  // the click handlers, which also write their own text before they open the query.
  Query5->SetFilter("FlgT=" + FormBumonCode);
  VoucherEntryFlag = 0;
  // Drops a number left over from another page. When the list is opened below, its AfterScroll
  // handler fills it again from the row the cursor lands on.
  DenpyoNoToOpen.clear();
  // Three cases: with no order chosen the day's lines are fetched afresh, so they follow the date
  // now on the entry page; with an order chosen but the query closed the full list is opened; a
  // full list that is still open is left as it is, cursor included.
  if (RadioGroup5->ItemIndex() < 0) Button11Click();
  else if (!Query5->Active()) RadioGroup5Click();
  DBNavigator1->SetDataSource(DataSource5);
  if (DBGrid5->CanFocus()) DBGrid5->SetFocus();
}

// Reopens the list in the chosen order and then looks for a row to stand on: the line it was on,
// else the first line of the entry page's day, else the last line.
void TInput3::RadioGroup5Click() {
  const int order = RadioGroup5->ItemIndex();
  // Button11Click resets the index to -1. Should that arrive here as a click, the day's list it
  // has just opened must stay.
  if (order < 0) return;
  db::TDataSet& q = *Query5;
  int sno = 0, subNo = 0;
  // The key of the current row has to be read before Close, after which there is no row to read
  // from.
  const bool remembered = q.Active() && !q.IsEmpty();
  if (remembered) {
    sno = q.FieldByName("SNo")->AsInteger();
    subNo = q.FieldByName("Sub_No")->AsInteger();
  }
  q.Close();
  Query5->SetSQLText(std::string(kListBase) + (order == 0 ? kByNumber : kByDate));
  // Button11Click may have left a filter with a date in it. Without this new text the full list
  // would still show that one day.
  Query5->SetFilter("FlgT=" + FormBumonCode);
  // When numbers run per department, the same SNo can occur in several of them, so the list is
  // limited to the form's own. Otherwise the lines of all departments are listed.
  q.SetFiltered(SNoPerBumon == 1);
  q.Open();
  // Both parts of the key are needed, since a voucher can have several lines: from 10003-2 the
  // cursor returns to 10003-2 and not to 10003-1. If the line has been deleted meanwhile, the
  // search goes on below.
  if (remembered && q.Locate("SNo;Sub_No", db::VarArrayOf({db::Variant(int32_t(sno)), db::Variant(int32_t(subNo))}), {})) return;
  rtl::TDateTime day = 0;
  // Empty or non-numeric text becomes 0, which is no valid year, month or day, so the encoding
  // fails and the cursor goes to the last line without a message.
  if (rtl::TryEncodeDate(rtl::StrToIntDef(Edit4->Text(), 0), rtl::StrToIntDef(Edit5->Text(), 0),
                         rtl::StrToIntDef(Edit6->Text(), 0), day) &&
      q.Locate("hizuke", db::Variant::Date(day), {}))
    return;
  q.Last();
}

void TInput3::Button11Click() {
  rtl::TDateTime day = 0;
  // The date is tested before the query is closed, so after a wrong entry the list on the screen
  // stays as it was.
  if (!rtl::TryEncodeDate(rtl::StrToIntDef(Edit4->Text(), 0), rtl::StrToIntDef(Edit5->Text(), 0),
                          rtl::StrToIntDef(Edit6->Text(), 0), day)) {
    ui::ShowMessage(kBadDate);
    return;
  }
  db::TDataSet& q = *Query5;
  q.Close();
  // Gives for example "FlgT=1 and Hizuke = '2024-05-10'", or the date part alone when numbers do
  // not run per department. The SQL text is not touched, so the lines keep the order chosen last,
  // which is by number at first.
  Query5->SetFilter((SNoPerBumon == 1 ? "FlgT=" + FormBumonCode + " and " : std::string()) + "Hizuke = '" +
                    rtl::FormatDateTime("yyyy-mm-dd", day) + "'");
  // Unlike in RadioGroup5Click the filter is on in either case, because the day itself is part of
  // it.
  q.SetFiltered(true);
  q.Open();
  // Shows that neither full list is on the screen, and makes ShowListPage fetch the day's lines
  // again on the next visit.
  RadioGroup5->SetItemIndex(-1);
}

// Keeps the voucher to open in step with the cursor, so that a change to the entry page finds the
// current row's number and department. The item index of ComboBox1 is the FlgT value itself. An
// empty list leaves both as they were.
void TInput3::Query5AfterScroll() {
  db::TDataSet& q = *Query5;
  if (q.IsEmpty()) return;
  DenpyoNoToOpen = q.FieldByName("SNo")->AsString();
  ComboBox1->SetItemIndex(q.FieldByName("FlgT")->AsInteger());
}

// A click on a row makes its date the day of the entry page, written without leading zeros: 8 May
// 2024 becomes 2024, 5 and 8. Button11 then lists that day, and RadioGroup5Click falls back on it
// when the remembered row is gone.
void TInput3::DBGrid5CellClick() {
  db::TDataSet& q = *Query5;
  if (!q.Active() || q.IsEmpty()) return;
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(q.FieldByName("hizuke")->AsDateTime(), year, month, day);
  Edit4->SetText(std::to_string(year));
  Edit5->SetText(std::to_string(month));
  Edit6->SetText(std::to_string(day));
}

void TInput3::DBGrid5DblClick() {
  db::TDataSet& q = *Query5;
  // A double click can also hit a grid without rows, and then there is no voucher to hand over.
  if (!q.Active() || q.IsEmpty()) return;
  OpenOnEntryPage(q.FieldByName("SNo")->AsString(), q.FieldByName("FlgT")->AsInteger());
}

void TInput3::Button12Click() { DBGrid5->CopyExcel(); }

}  // namespace app

// The journal book dialog: its controls, the opening with the settings row, the
// department choice, the period, the run over its template and the closing.
#include "app/journal/U_Input3Pform2.h"

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3Pform.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;
using tools::Make;

// FormShow reads this row of Regist and FormClose writes it back; the voucher print dialog uses
// the same row, so a change to its columns touches both dialogs.
constexpr int kSettingsRow = 1;
const char* const kTemplate = "input3pform2";
const char* const kDataSetName = "frxDBDataset1";

// The order of Items matters: the first becomes ItemIndex 0 and the second 1, and the run, the
// defaults and the stored settings all work with these numbers.
ui::TRadioGroup* MakeChoice(TInput3Pform2* Form, const char* Name, const char* Caption,
                            std::initializer_list<const char*> Items, int Left, int Top) {
  auto* g = Make<ui::TRadioGroup>(Form, Form, Name, Left, Top, 300, 46);
  g->SetCaption(Caption);
  g->SetColumns(2);
  for (const char* item : Items) g->Items().Add(item);
  return g;
}

}  // namespace

TInput3Pform2::TInput3Pform2(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Input3Pform2");
  SetCaption("仕訳日記帳の集計期間");
  SetBounds(0, 0, 520, 520);
  SetPosition(ui::poScreenCenter);

  // ---- the department
  Label1 = Make<ui::TLabel>(this, this, "Label1", 16, 12, 120, 20);
  Label1->SetCaption("会計部門の選択");
  ComboBox1 = Make<ui::TComboBox>(this, this, "ComboBox1", 140, 8, 260, 24);
  ComboBox1->SetStyle(ui::csDropDownList);
  ComboBox1->SetDropDownCount(20);
  // ---- the period
  tools::MakeLabel(this, "自", 16, 48, 20);
  tools::MakeLabel(this, "至", 16, 78, 20);
  ui::TSpinEdit** period[] = {&SpinEdit1, &SpinEdit2, &SpinEdit3, &SpinEdit4, &SpinEdit5, &SpinEdit6};
  // Each box is limited on its own, so a day of 31 is accepted beside any month; whether the three
  // boxes together form a date shows only when PeriodFrom or PeriodTo encodes them.
  const std::pair<int, int> ranges[] = {{1990, 2999}, {1, 12}, {1, 31}};
  for (int i = 0; i < 6; ++i) {
    // Boxes 0-2 form the upper row (from) and 3-5 the lower (to). Box 4, for example, gets row 1
    // and part 1: the "to" month, at left 130 and top 74.
    const int row = i / 3, part = i % 3;
    *period[i] = Make<ui::TSpinEdit>(this, this, ("SpinEdit" + std::to_string(i + 1)).c_str(), 40 + part * 90,
                                     44 + row * 30, part == 0 ? 80 : 60, 24);
    (*period[i])->SetMinValue(ranges[part].first);
    (*period[i])->SetMaxValue(ranges[part].second);
  }
  // Enter moves on from box to box, and from the last on as Tab does.
  for (int i = 0; i < 6; ++i)
    (*period[i])->OnKeyDown = [this, box = *period[i], next = i < 5 ? *period[i + 1] : nullptr](
                                  db::TComponent*, uint16_t& Key, ui::TShiftState) {
      if (Key != ui::VK_RETURN) return;
      if (next != nullptr) next->SetFocus();
      else SelectNext(box, true, true);
      // Clearing Key marks Enter as used up, so the key does nothing more after the focus has
      // moved.
      Key = 0;
    };
  for (const auto& [label, left] : {std::pair{"年", 122}, std::pair{"月", 192}, std::pair{"日", 282}}) {
    tools::MakeLabel(this, label, left, 48, 16);
    tools::MakeLabel(this, label, left, 78, 16);
  }
  // ---- the choices
  RadioGroup1 = MakeChoice(this, "RadioGroup1", "改ページの選択", {"日次改ページ", "連続印刷"}, 16, 112);
  RadioGroup2 = MakeChoice(this, "RadioGroup2", "部門名の表示", {"する", "しない"}, 16, 164);
  RadioGroup7 = MakeChoice(this, "RadioGroup7", "自動按分", {"按分表示する", "按分表示しない"}, 16, 216);
  // The group stays hidden until ChoosePrintDepartment shows it for a department where
  // apportionment applies. Its ItemIndex is loaded and stored even while it is hidden.
  RadioGroup7->Hide();
  RadioGroup3 = MakeChoice(this, "RadioGroup3", "ページ数印刷", {"する", "しない"}, 16, 268);
  RadioGroup8 = MakeChoice(this, "RadioGroup8", "伝票番号の印刷", {"する", "しない"}, 16, 320);
  // This choice has no column in the settings row, so its starting item is set here and not in
  // FormShow.
  RadioGroup8->SetItemIndex(0);
  // ---- the commands
  Button1 = Make<ui::TButton>(this, this, "Button1", 60, 420, 140, 36);
  Button1->SetCaption("実　　行");
  Button1->SetDefault(true);
  BitBtn1 = Make<ui::TBitBtn>(this, this, "BitBtn1", 220, 420, 140, 36);
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCaption("閉じる");
  Button2 = Make<ui::TButton>(this, this, "Button2", 380, 420, 110, 36);
  Button2->SetCaption("全 集 計");
  Button2->Hide();

  // ---- datasets and the template
  BumonTB = tools::NewTable(this, "BumonTB", "AAA", "BUMON");
  // The report dataset starts without a source; MakeRepQry attaches the query of each run.
  frxDBDataset1 = std::make_unique<report::TReportDataSet>(kDataSetName, nullptr);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource(kTemplate);
  frxReport1->AddDataSet(frxDBDataset1.get());
  frxReport1->AddDataSet(DM->frxDBDatasetHead.get());
  for (const char* side : {"L", "R"}) {
    const std::string field = std::string(side) + "税区分";
    const std::string memo = std::string("memo") + side + "Zei";
    // The hook reaches the query through the member RepQry at print time, because each run
    // replaces that object. An empty tax class leaves the memo blank instead of printing a lone
    // "税".
    frxReport1->SetHook(memo + "OnBeforePrint", [this, field, memo](report::THookArgs&) {
      const std::string cls = RepQry->FieldByName(field)->AsString();
      frxReport1->Memo(memo).Text = cls.empty() ? "" : "税" + cls;
    });
  }

  // ---- events
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  ComboBox1->OnChange = [this](db::TComponent*) { ComboBox1Change(); };
  ComboBox1->OnMouseEnter = [this](db::TComponent*) { ComboBox1MouseEnter(); };
  SpinEdit3->OnChange = [this](db::TComponent*) { DayChange(); };
  SpinEdit6->OnChange = [this](db::TComponent*) { DayChange(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
}

TInput3Pform2::~TInput3Pform2() {
  // The datasets are closed while the report objects still exist: the unique_ptr members go after
  // this body, and the components the form owns go later still, in the base destructor.
  Destroying();
  tools::CloseDataSets(*this);
}

// ---- opening ------------------------------------------------------------------------------

void TInput3Pform2::FormShow() {
  // The list must be filled before an item can be selected, and FMouseItem must be set before
  // ComboBox1Change runs, since a refused department falls back to it.
  FillPrintDepartments(*ComboBox1);
  const int item = PrintDepartmentItem();
  ComboBox1->SetItemIndex(item);
  FMouseItem = item;
  ComboBox1Change();

  TKOLVEXTable& head = *DM->head;
  if (!head.Active()) head.Open();
  auto fill = [](db::TField& Date, ui::TSpinEdit* Year, ui::TSpinEdit* Month, ui::TSpinEdit* Day) {
    // A header date that is null leaves the three boxes at the values they already have.
    if (Date.IsNull()) return;
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(Date.AsDateTime(), y, m, d);
    Year->SetValue(y);
    Month->SetValue(m);
    Day->SetValue(d);
  };
  // The day fields check the dates as they change: both dates are filled first.
  auto onDay3 = std::move(SpinEdit3->OnChange), onDay6 = std::move(SpinEdit6->OnChange);
  SpinEdit3->OnChange = SpinEdit6->OnChange = nullptr;
  fill(*head.FieldByName("自期日"), SpinEdit1, SpinEdit2, SpinEdit3);
  fill(*head.FieldByName("至期日"), SpinEdit4, SpinEdit5, SpinEdit6);
  SpinEdit3->OnChange = std::move(onDay3);
  SpinEdit6->OnChange = std::move(onDay6);

  // The four stored choices; a choice never made takes the form's default.
  const bool present = tools::FindRegistRow(kSettingsRow);
  // The default applies both when the row is missing and when only its column is null, so a row
  // that lacks some of the choices still loads.
  auto item2 = [present](const char* Column, int Default) {
    const db::TField& f = *DM->RegTB->FieldByName(Column);
    return !present || f.IsNull() ? Default : f.AsInteger();
  };
  RadioGroup1->SetItemIndex(item2("P3", 1));
  RadioGroup2->SetItemIndex(item2("P2", 0));
  RadioGroup7->SetItemIndex(item2("P7", 0));
  // Without a stored choice the page numbers print, as a reader of a long book expects.
  RadioGroup3->SetItemIndex(item2("P6", 0));
  DM->RegTB->Close();
}

// ---- the department and the period ----------------------------------------------------------

void TInput3Pform2::ComboBox1MouseEnter() { FMouseItem = ComboBox1->ItemIndex(); }

// Takes the selected department through ChoosePrintDepartment. FMouseItem holds the item to return
// to: it moves on only after the choice is accepted, so a refusal puts the list back in step with
// the unchanged current department.
void TInput3Pform2::ComboBox1Change() {
  const int item = ComboBox1->ItemIndex();
  if (item < 0) return;
  if (!ChoosePrintDepartment(item, true, *RadioGroup7)) {
    ComboBox1->SetItemIndex(FMouseItem);
    return;
  }
  FMouseItem = item;
}

// Raises the date conversion error when the boxes form no calendar date, such as February 31;
// callers rely on that instead of testing a result.
rtl::TDateTime TInput3Pform2::PeriodFrom() const {
  return rtl::EncodeDate(static_cast<int>(SpinEdit1->Value()), static_cast<int>(SpinEdit2->Value()),
                         static_cast<int>(SpinEdit3->Value()));
}

rtl::TDateTime TInput3Pform2::PeriodTo() const {
  return rtl::EncodeDate(static_cast<int>(SpinEdit4->Value()), static_cast<int>(SpinEdit5->Value()),
                         static_cast<int>(SpinEdit6->Value()));
}

// The two dates are discarded; the calls serve only to raise the conversion error while the user
// is still editing. Only the day boxes trigger this, so a later change of month or year is first
// checked by the run.
void TInput3Pform2::DayChange() {
  PeriodFrom();
  PeriodTo();
}

// ---- the run --------------------------------------------------------------------------------

void TInput3Pform2::MakeRepQry(const std::string& Database) {
  // The query is rebuilt rather than reopened because its fields are created by hand below. The
  // old one has to go first, as two components of one owner cannot both be named "RepQry".
  if (RepQry != nullptr) {
    RepQry->Close();
    delete RepQry;
    RepQry = nullptr;
  }
  RepQry = tools::NewQuery(this, "RepQry", Database.c_str(), PrintJournalSQL(false));
  frxDBDataset1->SetDataSet(RepQry);
  TKOLVEXQuery& q = *RepQry;
  // The parameters are needed before the first opening below, which already executes the
  // statement.
  q.ParamByName("PM1")->SetAsDate(PeriodFrom());
  q.ParamByName("PM2")->SetAsDate(PeriodTo());
  // The statement's columns become fields (read from a first opening), then the
  // department's name and the trimmed texts the template prints join them.
  q.Open();
  q.Close();
  // Once a dataset has fields of its own it no longer creates the rest automatically, so every
  // column of the statement needs its field here before the lookup and calculated ones are added.
  for (int i = 0; i < q.db::TDataSet::FieldDefs().Count(); ++i) q.db::TDataSet::FieldDefs()[i]->CreateField(&q);
  // The lookup matches the line's FlgT with code in BUMON and yields Bumonmei. BumonTB must
  // therefore be open whenever RepQry is read, which Button1Click ensures by opening it first.
  auto* name = new db::TStringField(&q);
  name->SetFieldName("bumonmei");
  name->SetSize(WidenedTextSize(80));
  name->SetFieldKind(db::fkLookup);
  name->SetLookupDataSet(BumonTB);
  name->SetKeyFields("FlgT");
  name->SetLookupKeyFields("code");
  name->SetLookupResultField("Bumonmei");
  name->SetDataSet(&q);
  for (const char* calc : {"L科目名", "R科目名", "部門名", "L税区分", "R税区分"}) {
    auto* f = new db::TStringField(&q);
    f->SetFieldName(calc);
    f->SetSize(WidenedTextSize(80));
    f->SetFieldKind(db::fkCalculated);
    f->SetDataSet(&q);
  }
  // Runs for each record. Null texts become empty strings, which the tax memo hooks test for, and
  // 部門名 builds on the bumonmei lookup.
  q.OnCalcFields = [](db::TDataSet& D) {
    auto trimmed = [&D](const char* Field) {
      const db::TField& f = *D.FieldByName(Field);
      return f.IsNull() ? std::string() : NarrowSpacesTrim(f.AsString());
    };
    D.FieldByName("L科目名")->SetAsString(trimmed("Lkamoku"));
    D.FieldByName("R科目名")->SetAsString(trimmed("Rkamoku"));
    D.FieldByName("部門名")->SetAsString(trimmed("bumonmei"));
    D.FieldByName("L税区分")->SetAsString(trimmed("LflgS"));
    D.FieldByName("R税区分")->SetAsString(trimmed("RflgS"));
  };
}

void TInput3Pform2::Button1Click() {
  ui::Screen->SetCursor(ui::crHourGlass);
  // The destructor resets the cursor on every way out, including an exception from a date, a table
  // or the report.
  struct Restore {
    ~Restore() { ui::Screen->SetCursor(ui::crDefault); }
  } restore;
  // 1. The period and the facility into the work header.
  const rtl::TDateTime from = PeriodFrom(), to = PeriodTo();
  // Both dates were converted above, before the header is edited, so an impossible period ends the
  // run with the stored header untouched.
  TKOLVEXTable& head = *DM->head;
  if (!head.Active()) head.Open();
  head.Edit();
  head.FieldByName("自期日")->SetAsDateTime(from);
  head.FieldByName("至期日")->SetAsDateTime(to);
  db::TField& facility = *head.FieldByName("施設名");
  facility.SetAsString(NarrowSpacesStrip(facility.AsString()));
  head.Post();
  head.Close();

  // 2. The source of the lines.
  const bool summary = BumonKind == 0;
  // The choice counts only for a summary department; an item left over from an earlier selection
  // is ignored for the others.
  const bool once = summary && RadioGroup7->ItemIndex() == 1;
  std::string database = "WWW", filter;
  // A summary department reads WWW: without its FlgT 0 lines when apportionment is shown, or
  // unfiltered when each line prints once, as the repeats are dropped after opening.
  if (summary) {
    if (!once) filter = "FlgT<>0";
  } else {
    DM->WkhojoCopy();
    // The work table is emptied before WdenpyoMake runs, so that no lines of an earlier department
    // or run remain in it.
    DM->Wden1TB->Close();
    DM->Wden1TB->EmptyTable();
    DM->WdenpyoMake();
    // Kind 999 reads the lines with FlgT 0 from AAA; other kinds read WWW by department, so
    // BumonCode "3" gives the filter "FlgT=3".
    if (BumonKind == 999) {
      database = "AAA";
      filter = "FlgT=0";
    } else {
      filter = "FlgT=" + BumonCode;
    }
  }
  // 3. The statement for the period.
  DM->reki(0);
  MakeRepQry(database);
  // MakeRepQry leaves the query closed, so the filter is in place before the opening that feeds
  // the report.
  RepQry->SetFilter(filter);
  RepQry->SetFiltered(!filter.empty());
  // 4. Pages.
  report::TReport& r = *frxReport1;
  r.Band("GroupHeader1").StartNewPage = RadioGroup1->ItemIndex() == 0;
  r.Band("PageFooter1").Visible = RadioGroup3->ItemIndex() == 0;
  // 5. The header and the lines; an apportioned line once, as its whole amount.
  TKOLVEXTable& dispHead = *DM->DispHead;
  dispHead.Open();
  BumonTB->Open();
  try {
    RepQry->Open();
    // RepeatedLines compares each row with the one before it, so it needs the statement's order.
    // Of three rows with SNo 12, Sub_No 1 and FlgT 0, 1 and 2, the first stays and the keys
    // (12,1,1) and (12,1,2) are dropped.
    if (once) DropLines(*RepQry, RepeatedLines(*RepQry, false));
    // 6. The voucher numbers and the department column.
    r.Memo("memoMask").Visible = RadioGroup8->ItemIndex() == 1;
    r.Memo("Memo_bumon").Visible = RadioGroup2->ItemIndex() == 0;
    // 7. The report.
    DM->reki(0);
    r.ShowReport();
  } catch (...) {
    // The datasets must stay open until ShowReport returns, so they are closed here on failure and
    // again below on success; the error still reaches the caller.
    RepQry->Close();
    BumonTB->Close();
    dispHead.Close();
    throw;
  }
  RepQry->Close();
  BumonTB->Close();
  dispHead.Close();
}

void TInput3Pform2::Button2Click() {
  ComboBox1->Items().Clear();
  // BumonID and BumonCode hold the same department as number and as text and must change together,
  // as the run builds its filter from the text.
  BumonID = 0;
  BumonCode = std::to_string(BumonID);
  // The function is empty until the aggregation registers it, and calling an empty std::function
  // would throw.
  if (WDenpyou1Calc) WDenpyou1Calc();
}

// ---- closing --------------------------------------------------------------------------------

void TInput3Pform2::FormClose() {
  tools::EditRegistRow(kSettingsRow);
  TKOLVEXTable& reg = *DM->RegTB;
  try {
    // The columns and defaults pair with those in FormShow; P6 belongs to RadioGroup3, so the
    // numbers do not follow the control names.
    reg.FieldByName("P3")->SetAsInteger(RadioGroup1->ItemIndex());
    reg.FieldByName("P2")->SetAsInteger(RadioGroup2->ItemIndex());
    reg.FieldByName("P7")->SetAsInteger(RadioGroup7->ItemIndex());
    reg.FieldByName("P6")->SetAsInteger(RadioGroup3->ItemIndex());
    PostSettingsRow(reg);
  } catch (...) {
    // After a failure the pending edit is cancelled before closing, so that a half-filled row is
    // not kept; Cancel is called only if the table is still in an edit state.
    if (db::IsEditMode(reg.State())) reg.Cancel();
    reg.Close();
    throw;
  }
  reg.Close();
}

}  // namespace app

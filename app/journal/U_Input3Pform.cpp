// The voucher print dialog: its controls, the opening with the settings row, the layout,
// order and department choices, the closing and the help document.
#include "app/journal/U_Input3Pform.h"

#include <array>
#include <map>

#include "app/core/Mylib.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3Pform_Special.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/report/report.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

// Lets the user choose department, date or number range and page layout for printing vouchers, and
// keeps those choices for the next opening. On opening, the department is settled first through
// the globals BumonID and BumonCode and the flags in DM, then the period is read from head, then
// the settings row, and last the click handlers fit the visible controls to the values. Closing
// takes the reverse path into the settings row and head. ChoosePrintDepartment works on the
// globals and a control passed to it, not on form members. WDenpyou1Calc is a hook it runs for
// summary and total choices, and it may stay unset.
std::function<void()> WDenpyou1Calc;

namespace {

using kolvex::comp::TKOLVEXTable;
using tools::Make;

constexpr int kSettingsRow = 1;
const char* const kAutoBumon = "自動按分";
const char* const kTotalItem = "合　　計";
const char* const kHelpDocument = "manual/journal-print.pdf";

// The order of Items is the meaning of the choice: the item index is what the settings row stores
// and what the click handlers compare, so inserting or reordering captions changes how stored
// settings are read.
ui::TRadioGroup* MakeChoice(TInput3Pform* Form, const char* Name, const char* Caption,
                            std::initializer_list<const char*> Items, int Left, int Top, int Width,
                            int Height, int Columns = 2) {
  auto* g = Make<ui::TRadioGroup>(Form, Form, Name, Left, Top, Width, Height);
  g->SetCaption(Caption);
  g->SetColumns(Columns);
  for (const char* item : Items) g->Items().Add(item);
  return g;
}

// A settings column as an item index; an empty column gives the form's default.
int StoredItem(const char* Column, int Default) {
  // Reads the row RegTB stands on, so it may be called only after the settings row was found and
  // before ReadSettings closes the table.
  db::TField& f = *DM->RegTB->FieldByName(Column);
  return f.IsNull() ? Default : f.AsInteger();
}

}  // namespace

// Layouts not named here, an unknown number included, fall to 7, in line with the "７仕訳／頁"
// captions. 0 stands for no fixed group size, so a caller must not divide by the result unchecked.
int PformLinesPerGroup(int Layout) {
  switch (Layout) {
    case kLayoutA4Twenty:
    case kLayoutKinds:
    case kLayoutKindsBudget:
      return 0;
    case kLayoutA5Single:
    case kLayoutRequest:
      return 1;
    default:
      return 7;
  }
}

// ---- the department list ----------------------------------------------------------------

void FillPrintDepartments(ui::TComboBox& List) {
  List.Items().Clear();
  List.Items().Add(kTotalItem);
  // A table object of its own, so that reading through BUMON does not move the cursor of
  // DM->BumonTB, which ChoosePrintDepartment searches.
  TKOLVEXTable bumon;
  bumon.SetSessionName("BBB");
  bumon.SetDatabaseName("AAA");
  bumon.SetTableName("BUMON");
  bumon.Open();
  for (bumon.First(); !bumon.Eof(); bumon.Next())
    if (bumon.FieldByName("code")->AsInteger() >= 1) List.Items().Add(bumon.FieldByName("Bumonmei")->AsString());
  bumon.Close();
  // Inserted last at the front, which moves the total to item 1 and the first department to item
  // 2. The rest of the dialog counts on item = code + 1, which holds while BUMON delivers the
  // codes from 1 upwards without gaps.
  List.Items().Insert(0, kAutoBumon);
}

// Turns the current department into an item of the list and corrects the globals on the way: no
// code becomes department 1, and 0 becomes -1, because in this dialog -1 is automatic
// apportionment and 0 the total. Department 3 gives item 4, and an incoming 0 gives item 0.
int PrintDepartmentItem() {
  if (BumonCode.empty()) {
    BumonID = 1;
    BumonCode = std::to_string(BumonID);
  }
  if (BumonID == 0) {
    BumonID = -1;
    BumonCode = "-1";
  }
  return rtl::StrToIntDef(BumonCode, 0) + 1;
}

// ---- construction -------------------------------------------------------------------------

TInput3Pform::TInput3Pform(db::TComponent* Owner) : ui::TForm(Owner) {
  // The static initialiser runs once per program run, at the first construction, so opening the
  // dialog again does not register the layouts twice.
  static const bool specialLayouts = (RegisterSpecialPformLayouts(), true);
  (void)specialLayouts;
  SetName("Input3Pform");
  SetCaption("印刷する伝票番号の範囲");
  SetBounds(0, 0, 700, 700);
  SetPosition(ui::poScreenCenter);

  // ---- the department, the layout and the order
  Label1 = Make<ui::TLabel>(this, this, "Label1", 16, 12, 120, 20);
  Label1->SetCaption("会計部門の選択");
  ComboBox1 = Make<ui::TComboBox>(this, this, "ComboBox1", 140, 8, 260, 24);
  ComboBox1->SetStyle(ui::csDropDownList);
  ComboBox1->SetDropDownCount(20);
  RadioGroup1 = MakeChoice(this, "RadioGroup1", "選　　　　択",
                           {"７仕訳／頁　A4判用紙（１伝票）", "７仕訳／頁　A4判用紙（２伝票）", "20仕訳／頁　A4判用紙",
                            "７仕訳／頁　A5判用紙", "７仕訳／頁　B5判用紙", "１仕訳／頁　A5判用紙",
                            "仕訳伝票（入金・出金・振替別）", "７仕訳／頁　B4判用紙（２伝票）",
                            "仕訳伝票（入金・出金・振替別/予算）", "伺い書"},
                           16, 40, 400, 250, 1);
  RadioGroup2 = MakeChoice(this, "RadioGroup2", "整列順", {"日付順", "伝票番号順"}, 430, 40, 250, 50);

  // ---- the period and the voucher numbers
  Panel2 = Make<ui::TPanel>(this, this, "Panel2", 430, 100, 250, 80);
  Panel2->SetCaption("");
  tools::MakeLabel(this, "期間範囲", 8, 4, 100, Panel2);
  // Pointers to the members let one loop make both dates: row 0 is the start, row 1 the end, and
  // the parts are year, month, day. For i = 4, row 1 and part 1 make Edit5, the end month, at left
  // 100 and top 52.
  ui::TEdit** period[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6};
  for (int i = 0; i < 6; ++i) {
    const int row = i / 3, part = i % 3;
    *period[i] = Make<ui::TEdit>(this, Panel2, ("Edit" + std::to_string(i + 1)).c_str(), 30 + part * 70,
                                 26 + row * 26, part == 0 ? 56 : 40, 24);
    (*period[i])->SetMaxLength(part == 0 ? 4 : 2);
  }
  tools::MakeLabel(this, "自", 8, 28, 20, Panel2);
  tools::MakeLabel(this, "至", 8, 54, 20, Panel2);
  // Lies exactly over Panel2; RadioGroup2Click shows one of the two at a time.
  Panel3 = Make<ui::TPanel>(this, this, "Panel3", 430, 100, 250, 80);
  Panel3->SetCaption("");
  tools::MakeLabel(this, "伝票番号範囲", 8, 4, 100, Panel3);
  REdit1 = Make<ui::TEdit>(this, Panel3, "REdit1", 30, 26, 90, 24);
  REdit2 = Make<ui::TEdit>(this, Panel3, "REdit2", 30, 52, 90, 24);

  // ---- the choices
  RadioGroup3 = MakeChoice(this, "RadioGroup3", "相手方表示", {"摘要名上段", "摘要名下段"}, 430, 190, 250, 46);
  RadioGroup5 = MakeChoice(this, "RadioGroup5", "摘要欄の部門名表示", {"あり", "なし"}, 16, 300, 200, 46);
  RadioGroup8 = MakeChoice(this, "RadioGroup8", "伝票番号の印刷", {"する", "しない"}, 230, 300, 200, 46);
  RadioGroup6 = MakeChoice(this, "RadioGroup6", "領収書表示", {"あり", "なし"}, 16, 356, 200, 46);
  RadioGroup4 = MakeChoice(this, "RadioGroup4", "入金・出金・振替別表示", {"なし", "あり"}, 230, 356, 200, 46);
  RadioGroup7 = MakeChoice(this, "RadioGroup7", "自動按分表示", {"する", "しない"}, 444, 356, 200, 46);
  RadioGroup9 = MakeChoice(this, "RadioGroup9", "法人名の表示", {"する", "しない"}, 16, 412, 200, 46);
  // This group has no column in the settings row, so its starting choice is set here and not in
  // ReadSettings.
  RadioGroup9->SetItemIndex(0);
  CheckBox1 = Make<ui::TCheckBox>(this, this, "CheckBox1", 230, 424, 220, 22);
  CheckBox1->SetCaption("伺い日付を空白にする");

  // ---- the commands and the help
  Button1 = Make<ui::TButton>(this, this, "Button1", 140, 600, 140, 36);
  Button1->SetCaption("実　　行");
  Button1->SetDefault(true);
  BitBtn1 = Make<ui::TBitBtn>(this, this, "BitBtn1", 300, 600, 140, 36);
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCaption("閉じる");
  Panel1 = Make<ui::TPanel>(this, this, "Panel1", 460, 606, 200, 26);
  Panel1->SetCaption("仕訳印刷について");
  Panel1->SetColor(ui::clInfoBk);
  Panel1->SetCursor(ui::crHandPoint);

  // ---- datasets and templates
  Query1 = tools::NewQuery(this, "Query1", "WWW", "");
  WTBL8TB = tools::NewTable(this, "WTBL8TB", "WWW", "WTBL8");
  RepQry = tools::NewQuery(this, "RepQry", "WWW", "Select * From WTBL8 order By SNo1, SNo2");
  MakeReports();

  // ---- events
  OnCreate = [this](db::TComponent*) { FormCreate(); };
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  RadioGroup2->OnClick = [this](db::TComponent*) { RadioGroup2Click(); };
  ComboBox1->OnChange = [this](db::TComponent*) { ComboBox1Change(); };
  ComboBox1->OnMouseEnter = [this](db::TComponent*) { ComboBox1MouseEnter(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Panel1->OnClick = [this](db::TComponent*) { Panel1Click(); };
}

// The datasets are closed in the destructor's body, while the form's components still exist; the
// base class's destructor runs only afterwards.
TInput3Pform::~TInput3Pform() {
  Destroying();
  tools::CloseDataSets(*this);
}

// ---- opening ------------------------------------------------------------------------------

void TInput3Pform::FormCreate() {
  // A caller that wants a single voucher printed must set both values after creation and before
  // the form shows, since FormShow reads them.
  TanpyoF = false;
  TanpyoNo.clear();
}

void TInput3Pform::FormShow() {
  FillPrintDepartments(*ComboBox1);
  const int item = PrintDepartmentItem();
  ComboBox1->SetItemIndex(item);
  // The fallback item must be set before the change handler runs, because a refused department
  // puts the list back on FMouseItem.
  FMouseItem = item;
  ComboBox1Change();

  TKOLVEXTable& head = *DM->head;
  // The department choice above may already have opened head, so its state is noted and the table
  // is closed again only if it was opened here.
  const bool headOpen = head.Active();
  if (!headOpen) head.Open();
  // A null date leaves the parts at 0, which show as empty fields rather than as "0".
  auto fill = [](db::TField& Date, ui::TEdit* Year, ui::TEdit* Month, ui::TEdit* Day) {
    int y = 0, m = 0, d = 0;
    if (!Date.IsNull()) rtl::DecodeDate(Date.AsDateTime(), y, m, d);
    Year->SetText(y ? std::to_string(y) : "");
    Month->SetText(m ? std::to_string(m) : "");
    Day->SetText(d ? std::to_string(d) : "");
  };
  fill(*head.FieldByName("自期日"), Edit1, Edit2, Edit3);
  fill(*head.FieldByName("至期日"), Edit4, Edit5, Edit6);
  if (!headOpen) head.Close();

  ReadSettings();
  // Must come after ReadSettings, which would otherwise overwrite the range. Order item 1 is by
  // voucher number, and the same number at both ends limits the print to that one voucher.
  if (TanpyoF) {
    RadioGroup2->SetItemIndex(1);
    REdit1->SetText(TanpyoNo);
    REdit2->SetText(TanpyoNo);
  }
  // Called directly so that the visible groups and panels match the items just set, whether or not
  // setting an item raises a click.
  RadioGroup1Click();
  RadioGroup2Click();
}

void TInput3Pform::ReadSettings() {
  const bool present = tools::FindRegistRow(kSettingsRow);
  // The defaults serve two cases: the whole row is absent, or the row exists but the column is
  // empty. The column numbers do not follow the group numbers (P4 belongs to RadioGroup3, P10 to
  // RadioGroup4), and WriteSettings must use the same pairs.
  auto item = [present](const char* Column, int Default) { return present ? StoredItem(Column, Default) : Default; };
  RadioGroup1->SetItemIndex(item("P1", 0));
  RadioGroup2->SetItemIndex(item("P2", 0));
  RadioGroup3->SetItemIndex(item("P4", 1));
  RadioGroup5->SetItemIndex(item("P5", 1));
  RadioGroup8->SetItemIndex(item("P8", 0));
  RadioGroup6->SetItemIndex(item("P9", 1));
  RadioGroup4->SetItemIndex(item("P10", 0));
  RadioGroup7->SetItemIndex(item("P11", 0));
  REdit1->SetText(present ? DM->RegTB->FieldByName("S1")->AsString() : "");
  REdit2->SetText(present ? DM->RegTB->FieldByName("S2")->AsString() : "");
  DM->RegTB->Close();
}

void TInput3Pform::WriteSettings() {
  tools::EditRegistRow(kSettingsRow);
  TKOLVEXTable& reg = *DM->RegTB;
  try {
    const std::pair<const char*, ui::TRadioGroup*> columns[] = {
        {"P1", RadioGroup1}, {"P2", RadioGroup2}, {"P4", RadioGroup3},  {"P5", RadioGroup5},
        {"P9", RadioGroup6}, {"P10", RadioGroup4}, {"P11", RadioGroup7}, {"P8", RadioGroup8}};
    for (const auto& [column, group] : columns) reg.FieldByName(column)->SetAsInteger(group->ItemIndex());
    reg.FieldByName("S1")->SetAsString(REdit1->Text());
    reg.FieldByName("S2")->SetAsString(REdit2->Text());
    // A failure up to and including the post cancels the open edit and closes the table before the
    // error goes on, so RegTB is not left in edit state for its next user.
    PostSettingsRow(reg);
  } catch (...) {
    if (db::IsEditMode(reg.State())) reg.Cancel();
    reg.Close();
    throw;
  }
  reg.Close();
}

// ---- the layout and the order ---------------------------------------------------------------

void TInput3Pform::RadioGroup1Click() {
  const int layout = RadioGroup1->ItemIndex();
  RadioGroup3->SetVisible(layout == kLayoutKinds);
  RadioGroup6->SetVisible(layout == kLayoutA4Twenty);
  // A range test, so it depends on the numeric order of the layout constants as well as on their
  // agreement with the captions' order. Groups hidden here keep their item and are still stored on
  // closing.
  RadioGroup4->SetVisible(layout >= kLayoutA4One && layout <= kLayoutA5Single);
  CheckBox1->SetVisible(layout == kLayoutRequest);
}

void TInput3Pform::RadioGroup2Click() {
  // Anything but item 1 counts as date order, also when no item is selected, so one range panel is
  // always visible.
  const bool byDate = RadioGroup2->ItemIndex() != 1;
  Panel2->SetVisible(byDate);
  Panel3->SetVisible(!byDate);
}

// ---- the department choice ------------------------------------------------------------------

void TInput3Pform::ComboBox1MouseEnter() { FMouseItem = ComboBox1->ItemIndex(); }

void TInput3Pform::ComboBox1Change() {
  const int item = ComboBox1->ItemIndex();
  if (item < 0) return;
  if (!ChoosePrintDepartment(item, false, *RadioGroup7)) {
    ComboBox1->SetItemIndex(FMouseItem);
    return;
  }
  FMouseItem = item;
}

// Makes list item Item the current department: the globals get Item - 1, BumonChk may refuse it,
// and false means the globals are back at their former values. Item 3, for example, becomes
// department 2; if its F1 is 1, BumonChk is called with true and the hook is not run.
bool ChoosePrintDepartment(int Item, bool JournalBook, ui::TControl& Apportionment) {
  Apportionment.Hide();
  DM->JA = 0;
  const int savedID = BumonID, savedKind = BumonKind;
  const std::string savedCode = BumonCode;
  BumonID = Item - 1;
  BumonCode = std::to_string(BumonID);
  TKOLVEXTable& bumon = *DM->BumonTB;
  if (!bumon.Active()) bumon.Open();
  // Items 0 and 1 both look up row 0, item 0 because its BumonID of -1 is no key in use here.
  // Without a row the choice is accepted unchecked: the globals keep the new department, and
  // neither the hook nor the opening of head takes place.
  if (!bumon.FindKey({db::Variant(int32_t(Item == 0 ? 0 : BumonID))})) return true;

  // Clears the two flags on every way out from here on, a refusal or an exception included, so
  // that they do not affect a later user of DM.
  struct Reset {
    ~Reset() {
      DM->JA = 0;
      DM->heigouShow = 0;
    }
  } reset;
  // A refused department leaves the current department as it was.
  auto refuse = [&] {
    BumonID = savedID;
    BumonCode = savedCode;
    BumonKind = savedKind;
    return false;
  };
  if (Item != 0 && bumon.FieldByName("F1")->AsInteger() != 1) {
    // A summary department: the work journal's maker lets the user choose the
    // consolidation, so the check shows no dialog of its own.
    Apportionment.Show();
    DM->heigouShow = 1;
    if (!DM->BumonChk(false)) return refuse();
    if (WDenpyou1Calc) WDenpyou1Calc();
    if (JournalBook) {
      DM->JA = 0;
      DM->heigouShow = 0;
      DM->head->Open();
    }
  } else {
    // Reached by item 0, and by the total or a department whose F1 is 1. Automatic apportionment
    // offers the control only outside the journal book and is the one choice that sets JA; the
    // flags must be set before BumonChk is called.
    if (Item == 1 || (Item == 0 && !JournalBook)) Apportionment.Show();
    DM->JA = Item == 0 ? 1 : 0;
    if (Item == 1) DM->heigouShow = 1;
    if (!DM->BumonChk(Item > 1)) return refuse();
    if (Item == 1 && WDenpyou1Calc) WDenpyou1Calc();
  }
  DM->JA = 0;
  DM->heigouShow = 0;
  DM->head->Open();
  return true;
}

// ---- closing --------------------------------------------------------------------------------

void TInput3Pform::FormClose() {
  // The choices are kept even when the period fields hold no date.
  WriteSettings();
  // The check protects WritePeriodToHead, whose conversions have no fallback for empty or wrong
  // fields; with an impossible date, head keeps its former period.
  if (ImpossiblePeriod().empty()) WritePeriodToHead();
}

// Returns the message for the first date that is not in the calendar, or an empty text when both
// are. Empty or non-numeric parts count as 0 and so fail too; 2023/2/30 is reported. Whether the
// start lies before the end is not tested.
std::string TInput3Pform::ImpossiblePeriod() const {
  using Fields = std::array<const ui::TEdit*, 3>;
  for (const Fields& end : {Fields{Edit1, Edit2, Edit3}, Fields{Edit4, Edit5, Edit6}}) {
    const std::string year = rtl::Trim(end[0]->Text()), month = rtl::Trim(end[1]->Text()),
                      day = rtl::Trim(end[2]->Text());
    rtl::TDateTime date = 0;
    if (!rtl::TryEncodeDate(rtl::StrToIntDef(year, 0), rtl::StrToIntDef(month, 0), rtl::StrToIntDef(day, 0), date))
      return "日付【" + year + "/" + month + "/" + day + "】は暦にない日付ですので、訂正してください。";
  }
  return "";
}

// Call only after ImpossiblePeriod returned an empty text, since StrToInt and EncodeDate raise an
// error on bad input. The same holds for PeriodTo.
rtl::TDateTime TInput3Pform::PeriodFrom() const {
  return rtl::EncodeDate(rtl::StrToInt(Edit1->Text()), rtl::StrToInt(Edit2->Text()), rtl::StrToInt(Edit3->Text()));
}

rtl::TDateTime TInput3Pform::PeriodTo() const {
  return rtl::EncodeDate(rtl::StrToInt(Edit4->Text()), rtl::StrToInt(Edit5->Text()), rtl::StrToInt(Edit6->Text()));
}

void TInput3Pform::WritePeriodToHead() {
  // Both dates are worked out before Edit, so a failed conversion cannot leave head in edit state.
  // FormShow reads the same two fields at the next opening.
  const rtl::TDateTime from = PeriodFrom(), to = PeriodTo();
  TKOLVEXTable& head = *DM->head;
  if (!head.Active()) head.Open();
  head.Edit();
  head.FieldByName("自期日")->SetAsDateTime(from);
  head.FieldByName("至期日")->SetAsDateTime(to);
  head.Post();
}

void TInput3Pform::Panel1Click() {
  const std::string address = SiteAddress(kHelpDocument);
  if (!shell::OpenDocument(address)) ui::ShowMessage("説明書を開けませんでした。\r\n" + address);
}

}  // namespace app

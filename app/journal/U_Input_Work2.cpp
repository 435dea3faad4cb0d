// The voucher tools window: its controls, its opening and closing, and the doors to the
// transfer, CSV and account windows.
#include "app/journal/U_Input_Work2.h"

#include <initializer_list>

#include "app/core/FormRegistry.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/YearWrites.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_CSV_Out.h"
#include "app/journal/U_CSV_denpyo.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_denpyoReNo.h"
#include "app/journal/U_denpyo_Bhenkou.h"
#include "app/journal/U_denpyo_Load.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using tools::Make;
using tools::MakeLabel;

// The maker's documents behind the two help panels.
const char* const kHelpLoading = "manual/denpyo_load.pdf";
const char* const kHelpTools = "manual/hojosagyo.pdf";

// The panel acts as a link: the hand cursor marks it as clickable, and the constructor later
// attaches HelpPanelClick to both panels made here.
ui::TPanel* HelpPanel(ui::TForm* Form, const char* Name, const char* Caption, int Left, int Top) {
  auto* p = Make<ui::TPanel>(Form, Name, Left, Top, 150, 26);
  p->SetCaption(Caption);
  p->SetCursor(ui::crHandPoint);
  return p;
}

// The items go in the order given, so an item's position is its ItemIndex. The stored settings
// rely on that order: with the two items of RadioGroup3, index 0 is one sequence and index 1
// numbering per department. Reordering a list would change the meaning of values already saved.
ui::TRadioGroup* Radios(ui::TForm* Form, const char* Name, const char* Caption,
                        std::initializer_list<const char*> Items, int Left, int Top, int Width, int Height) {
  auto* r = Make<ui::TRadioGroup>(Form, Name, Left, Top, Width, Height);
  r->SetCaption(Caption);
  for (const char* item : Items) r->Items().Add(item);
  return r;
}

ui::TButton* Command(ui::TForm* Form, const char* Name, const char* Caption, int Left, int Top, int Width = 200) {
  auto* b = Make<ui::TButton>(Form, Name, Left, Top, Width, 30);
  b->SetCaption(Caption);
  return b;
}

}  // namespace

// Controls come first, then the datasets, then the event handlers, so each pointer a handler uses
// is set before the handler is attached. The settings themselves are not read here but in
// FormActivate.
TInput_Work2::TInput_Work2(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Input_Work2");
  SetCaption("補助作業");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  // The commands end 40 px above the bottom (the hidden ones below never show): the window
  // and a title bar above it fit a 1024 × 768 screen.
  SetBounds(0, 0, 850, 650);

  // ---- the warning and the help panels
  Label1 = Make<ui::TLabel>(this, "Label1", 16, 10, 640, 22);
  Label1->SetAutoSize(false);
  Label1->SetCaption("この操作を実行すると、データは元には復元できませんので、バックアップコピーをしてから行ってください。");
  Label1->SetColor(ui::clYellow);
  Panel1 = HelpPanel(this, "Panel1", "操作説明", 676, 8);
  Panel8 = HelpPanel(this, "Panel8", "補助作業について", 676, 38);
  MakeLabel(this, "１１", 656, 12, 20);  // beside the help panels, right of the warning

  // ---- 1 renumbering, 2 the learning boxes
  MakeLabel(this, "１", 16, 52, 20);
  RadioGroup3 = Radios(this, "RadioGroup3", "伝票番号", {"全体の連番", "部門別の連番(既定)"}, 40, 44, 220, 64);
  Button1 = Command(this, "Button1", "伝票番号の付替え", 270, 60);
  MakeLabel(this, "２", 16, 124, 20);
  RadioGroup2 = Radios(this, "RadioGroup2", "範囲選択", {"部門を区別しない（既定値）", "部門別に学習する"}, 40, 116,
                       220, 64);
  Button2 = Command(this, "Button2", "学習箱の再編成", 270, 132);

  // ---- 3 a voucher range deleted
  MakeLabel(this, "３", 16, 196, 20);
  MakeLabel(this, "伝票番号の範囲", 40, 196, 110);
  Edit1 = Make<ui::TEdit>(this, "Edit1", 154, 192, 80, 24);
  MakeLabel(this, "～", 240, 196, 20);
  Edit2 = Make<ui::TEdit>(this, "Edit2", 264, 192, 80, 24);
  Button3 = Command(this, "Button3", "伝票削除の実行", 360, 188);

  // ---- 4-7 the transfer and CSV windows
  MakeLabel(this, "４", 16, 244, 20);
  Button4 = Command(this, "Button4", "ＣＳＶ入力・出力", 40, 238);
  Label25 = Make<ui::TLabel>(this, "Label25", 250, 238, 40, 30);
  // With automatic sizing off the label keeps its 40 by 30 area although it has no caption, which
  // leaves something to double-click.
  Label25->SetAutoSize(false);
  Button5 = Command(this, "Button5", "会計事務所用ＣＳＶ", 300, 238);
  Button5->Hide();
  // Its number shows and hides with it.
  Number12 = MakeLabel(this, "１２", 276, 244, 22);
  Number12->Hide();
  MakeLabel(this, "５", 16, 284, 20);
  BitBtn2 = Make<ui::TBitBtn>(this, "BitBtn2", 40, 278, 200, 30);
  BitBtn2->SetCaption("科目コードの付け替え");
  MakeLabel(this, "６", 16, 324, 20);
  Button11 = Command(this, "Button11", "期間指定した伝票の読込", 40, 318);
  MakeLabel(this, "７", 16, 364, 20);
  Button12 = Command(this, "Button12", "伝票の部門変更", 40, 358);

  // ---- 8 one account's sub-account codes
  MakeLabel(this, "８", 16, 408, 20);
  MakeLabel(this, "削除対象の科目コード", 40, 408, 150);
  Edit3 = Make<ui::TEdit>(this, "Edit3", 194, 404, 80, 24);
  Label31 = Make<ui::TLabel>(this, "Label31", 282, 408, 200, 22);
  Label31->SetAutoSize(false);
  Button7 = Command(this, "Button7", "補助コードの削除", 490, 400);

  // ---- 9-10 tax classes
  Label2 = Make<ui::TLabel>(this, "Label2", 40, 448, 600, 22);
  Label2->SetAutoSize(false);
  Label2->SetCaption("この操作は、十分なテストと機能を熟知してから実行してください。");
  MakeLabel(this, "９", 16, 484, 20);
  RadioGroup4 = Radios(this, "RadioGroup4", "選択", {"設　定", "解　除", "すべて解除"}, 40, 476, 300, 50);
  RadioGroup4->SetColumns(3);
  // One mode is preselected, so the group has a valid choice before the user touches it; index 0
  // is the setting mode, 1 clears and 2 clears all.
  RadioGroup4->SetItemIndex(0);
  MakeLabel(this, "消費税区分", 40, 540, 90);
  Edit6 = Make<ui::TEdit>(this, "Edit6", 134, 536, 50, 24);
  MakeLabel(this, "～", 190, 540, 20);
  Edit7 = Make<ui::TEdit>(this, "Edit7", 214, 536, 50, 24);
  MakeLabel(this, "期間", 280, 540, 40);
  DateEdit1 = Make<ui::TDateEdit>(this, "DateEdit1", 324, 536, 120, 24);
  MakeLabel(this, "～", 450, 540, 20);
  DateEdit2 = Make<ui::TDateEdit>(this, "DateEdit2", 474, 536, 120, 24);
  Button8 = Command(this, "Button8", "一括設定の実行", 610, 532, 180);
  MakeLabel(this, "１０", 16, 588, 20);
  MakeLabel(this, "変更前の消費税区分", 40, 588, 140);
  Edit4 = Make<ui::TEdit>(this, "Edit4", 184, 584, 50, 24);
  MakeLabel(this, "→", 240, 588, 20);
  Edit5 = Make<ui::TEdit>(this, "Edit5", 264, 584, 50, 24);
  Button13 = Command(this, "Button13", "一括変更の実行", 330, 580, 180);

  // ---- hidden controls
  Button9 = Command(this, "Button9", "消費税設定の再構築", 40, 630);
  Button10 = Command(this, "Button10", "表示科目の設定", 250, 630);
  Button10->SetEnabled(false);
  Button6 = Command(this, "Button6", "ＣＳＶ2出力", 460, 630);
  Panel2 = Make<ui::TPanel>(this, "Panel2", 40, 666, 500, 34);
  // The two edits and the button have Panel2 as parent: their positions count from the panel's
  // corner, and hiding the panel hides them too, so the list of hidden controls below names just
  // the panel.
  Edit8 = Make<ui::TEdit>(this, "Edit8", 4, 4, 50, 24, Panel2);
  Edit9 = Make<ui::TEdit>(this, "Edit9", 60, 4, 50, 24, Panel2);
  Button14 = Make<ui::TButton>(this, "Button14", 120, 2, 240, 30, Panel2);
  Button14->SetCaption("仕訳のひな型の部門変更");
  RadioGroup1 = Radios(this, "RadioGroup1", "", {"", ""}, 560, 630, 120, 60);
  RadioGroup5 = Radios(this, "RadioGroup5", "", {"すべて表示", "選択した科目のみ"}, 690, 630, 140, 60);
  // The array holds the addresses of the members, so the loop can fill the fields themselves. The
  // boxes form two columns and three rows: k = 3 gives column 1, row 1, that is left 730 and top
  // 460.
  ui::TCheckBox** checks[] = {&ck0, &ck1, &ck2, &ck3, &ck4, &ck5};
  for (int k = 0; k < 6; ++k) {
    const std::string name = "ck" + std::to_string(k);
    *checks[k] = Make<ui::TCheckBox>(this, name.c_str(), 620 + (k % 2) * 110, 440 + (k / 2) * 20, 100, 18);
  }
  // The element type is spelled out because the braces mix button, panel, radio and check box
  // pointers, from which no common type would be deduced.
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{Button9, Button10, Button6, Panel2, RadioGroup1,
                                                              RadioGroup5, ck0, ck1, ck2, ck3, ck4, ck5})
    c->Hide();

  // The order of this list is the tab order, running from 0 for RadioGroup3 to 22 for Button13.
  // Button5 has its place although it starts hidden, so the order stays right once it is shown. A
  // new input control belongs in the list at its place on the window.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{RadioGroup3, Button1, RadioGroup2, Button2, Edit1, Edit2,
                                                              Button3, Button4, Button5, BitBtn2, Button11, Button12,
                                                              Edit3, Button7, RadioGroup4, Edit6, Edit7, DateEdit1,
                                                              DateEdit2, Button8, Edit4, Edit5, Button13})
    c->SetTabOrder(tab++);

  // ---- datasets
  Table1 = tools::NewTable(this, "Table1", "AAA", "denpyou1");
  Table1->SetIndexName("hizuke");
  Table3 = tools::NewTable(this, "Table3", "AAA", "WTBL7");
  Query1 = tools::NewQuery(this, "Query1", "AAA", "Select * From denpyou1");
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetName("DataSource1");
  DataSource1->SetDataSet(Query1);
  Table5 = tools::NewTable(this, "Table5", "WWW", "Wktbl0");
  Table6 = tools::NewTable(this, "Table6", "WWW", "Wktbl1");
  Table7 = tools::NewTable(this, "Table7", "WWW", "tekiyou");
  kamokuTB = tools::NewTable(this, "kamokuTB", "AAA", "kamoku");
  kamokuTB->SetIndexFieldNames("code");
  // A second dataset on the same table as kamokuTB: the filter on this one leaves kamokuTB able to
  // find accounts of either kind.
  AkamokuTB = tools::NewTable(this, "AkamokuTB", "AAA", "kamoku");
  AkamokuTB->SetFilter("FlgD=1");
  AkamokuTB->SetFiltered(true);

  // ---- events
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  // The close action is not passed on, so FormClose can neither veto the closing nor change what
  // it does; it just stores and closes.
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button4->OnClick = [this](db::TComponent*) { Button4Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  BitBtn2->OnClick = [this](db::TComponent*) { BitBtn2Click(); };
  Button7->OnClick = [this](db::TComponent*) { Button7Click(); };
  Button8->OnClick = [this](db::TComponent*) { Button8Click(); };
  Button9->OnClick = [this](db::TComponent*) { Button9Click(); };
  Button10->OnClick = [this](db::TComponent*) { Button10Click(); };
  Button11->OnClick = [this](db::TComponent*) { Button11Click(); };
  Button12->OnClick = [this](db::TComponent*) { Button12Click(); };
  Button13->OnClick = [this](db::TComponent*) { Button13Click(); };
  Button14->OnClick = [this](db::TComponent*) { Button14Click(); };
  Edit1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { Edit1KeyPress(Key); };
  Edit3->OnKeyPress = [this](db::TComponent*, char32_t& Key) { Edit3KeyPress(Key); };
  Label25->OnDblClick = [this](db::TComponent*) { Label25DblClick(); };
  // The panel pointer is captured by value, so each handler keeps its own panel after the loop
  // variable is gone and HelpPanelClick can tell the two apart.
  for (ui::TPanel* help : {Panel1, Panel8})
    help->OnClick = [this, help](db::TComponent*) { HelpPanelClick(help); };
}

TInput_Work2::~TInput_Work2() {
  // The datasets are closed in the destructor body, while the form and its members still exist;
  // the base class destructor runs after it.
  Destroying();
  tools::CloseDataSets(*this);
}

// ---- opening and closing ----------------------------------------------------------------------

void TInput_Work2::FormShow() {
  // Each showing restores the designed size but keeps the current left and top.
  SetBounds(Left(), Top(), 850, 650);
  FAskRenumber = true;
}

void TInput_Work2::FormActivate() {
  // A second run during the same showing would overwrite what the user has chosen since, such as
  // the period dates and the radio groups. FormClose clears the flag, so the next showing reads
  // the settings afresh.
  if (FActivated) return;
  FActivated = true;
  // The department as the main form lists it, without the blank that aligns its number.
  SetCaption(rtl::Trim(BumonName));
  TKOLVEXTable& headM = *DM->HeadM;
  if (!headM.Active()) headM.Open();
  if (!headM.IsEmpty()) {
    // The stored number is used directly as the item index. FormClose writes 0 or 1 to both
    // fields, which matches the two items of each group. With an empty table the groups stay as
    // they are.
    RadioGroup2->SetItemIndex(headM.FieldByName("PM15")->AsInteger());
    RadioGroup5->SetItemIndex(headM.FieldByName("PM13")->AsInteger());
  }
  // The year header stays in edit mode while the window is open: the renumbering sets
  // its numbering mode, stored when the window closes.
  TKOLVEXTable& head = *DM->MHead;
  if (!head.Active()) head.Open();
  head.First();
  if (!head.IsEmpty()) {
    head.Edit();
    // Any value other than 0 selects numbering per department, so the index stays within the two
    // items.
    RadioGroup3->SetItemIndex(head.FieldByName("PM1")->AsInteger() != 0 ? 1 : 0);
  }
  ui::TCheckBox* checks[] = {ck0, ck1, ck2, ck3, ck4, ck5};
  for (int k = 0; k < 6; ++k) checks[k]->SetCaption(ZeiKubunCaption[k]);
  // The period for the tax-class commands starts out as the beginning of the fiscal year up to
  // today.
  DateEdit1->SetDate(FiscalStart);
  DateEdit2->SetDate(rtl::Date());
}

void TInput_Work2::FormClose() {
  FActivated = false;
  TKOLVEXTable& head = *DM->MHead;
  if (head.Active()) {
    // The header may have left edit mode while the window was open, so the state is checked first.
    // A changed record is posted through WriteWhole; an unchanged one is cancelled, which ends the
    // edit without a write.
    if (db::IsEditMode(head.State())) {
      if (head.Modified()) WriteWhole(head, [&] { head.Post(); });
      else head.Cancel();
    }
    head.Close();
  }
  TKOLVEXTable& headM = *DM->HeadM;
  // The table may have been closed since FormActivate opened it, so it is opened again if needed.
  // It is left closed afterwards, and later users have to open it themselves.
  if (!headM.Active()) headM.Open();
  if (!headM.IsEmpty()) {
    headM.Edit();
    // Index 1 is stored as 1 and anything else as 0, including -1 when no item is selected, so the
    // field holds a valid index for the next FormActivate.
    headM.FieldByName("PM15")->SetAsInteger(RadioGroup2->ItemIndex() == 1 ? 1 : 0);
    headM.FieldByName("PM13")->SetAsInteger(RadioGroup5->ItemIndex() == 1 ? 1 : 0);
    headM.Post();
  }
  headM.Close();
  Table1->Close();
  tools::BackToProgramDir();
}

// ---- the doors to the other windows -------------------------------------------------------

void TInput_Work2::ShowTool(ui::TForm* Form) {
  // The windows are created without an owner, so nothing else would free them: the form is
  // released on both paths, and an exception travels on to the caller afterwards. The form must
  // not be used once this method returns.
  try {
    Form->ShowModal();
  } catch (...) {
    Form->Release();
    throw;
  }
  Form->Release();
  tools::BackToProgramDir();
}

void TInput_Work2::Button4Click() {
  auto* form = ui::TForm::Create<TCSV_Out>(nullptr);
  // The department goes into the form between creation and ShowTool, so it is in place before the
  // window appears.
  form->aBID = FormBumonCode;
  form->aBBID = FormBumonID;
  form->aBumonmei = FormBumonName;
  ShowTool(form);
}

void TInput_Work2::Button5Click() {
  auto* form = ui::TForm::Create<TCSV_denpyo>(nullptr);
  form->aBID = FormBumonCode;
  form->aBBID = FormBumonID;
  form->aBumonmei = FormBumonName;
  ShowTool(form);
}

void TInput_Work2::BitBtn2Click() {
  ShowTool(ui::TForm::Create<TdenpyoReNo>(nullptr));
  // The tools window closes too once the code window has returned, which runs FormClose and stores
  // the settings. If ShowTool throws, this line is not reached.
  Close();
}

void TInput_Work2::Button11Click() { ShowTool(ui::TForm::Create<Tdenpyo_Load>(nullptr)); }

// ShowTool is not used here because it releases the form before returning, while Gflg has to be
// read after the window closes and before the release. The result is therefore copied into a
// local, and a value other than 1 ends the method without renumbering.
void TInput_Work2::Button12Click() {
  auto* form = ui::TForm::Create<Tdenpyo_Bhenkou>(nullptr);
  int changed = 0;
  try {
    form->ShowModal();
    changed = form->Gflg;
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
  if (changed != 1) return;
  // The moved vouchers take numbers of their new department's range.
  FAskRenumber = false;
  Button1Click();
  FAskRenumber = true;
}

// The window is created by its registered class name, so its class need not be known here.
void TInput_Work2::Button10Click() { ShowTool(CreateRegisteredForm("Tkamoku_View", nullptr)); }

void TInput_Work2::Label25DblClick() {
  Button5->SetVisible(!Button5->Visible());
  // The new state of the button is read back instead of toggling the number on its own, so the two
  // cannot drift apart.
  Number12->SetVisible(Button5->Visible());
}

void TInput_Work2::HelpPanelClick(ui::TPanel* Panel) {
  // Two panels share this handler: Panel1 opens the loading manual, and the other one, Panel8, the
  // manual on the tools. The address is kept so that the message can show which document failed to
  // open.
  const std::string address = SiteAddress(Panel == Panel1 ? kHelpLoading : kHelpTools);
  if (!shell::OpenDocument(address)) ui::ShowMessage("説明書を開けませんでした。\r\n" + address);
}

void TInput_Work2::Edit1KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  // Zeroing the key consumes the Enter, so the edit does not handle it as input; the focus then
  // moves to the end of the range. Other keys pass through unchanged.
  Key = 0;
  Edit2->SetFocus();
}

}  // namespace app

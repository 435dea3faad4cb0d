// The period dialogs' shared controls and run.
#include "app/aggregate/U_kikanBase.h"

#include <exception>

#include "app/core/U_DM.h"
#include "app/core/YearWrites.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time_text.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {

// Builds the controls the period dialogs share and carries out their run. Activation fills the
// controls once per showing, and Enter leads through the six date parts to the run button. Run
// turns those parts into two dates, posts them into head, copies the options into the globals and
// calls the chain the derived dialog passed in. The current department is saved around the chain
// and given back on success and failure alike. Closing the form closes head and stores the
// settings, also after a cancel.
const char* const kBadPeriodDate = "日付に誤りがあります。";

// Each spin edit limits only its own part, so 2024/11/31 can be entered; the combination is tested
// here and gives false instead of an exception.
bool SpinDate(const ui::TSpinEdit& Year, const ui::TSpinEdit& Month, const ui::TSpinEdit& Day,
              rtl::TDateTime& Date) {
  return rtl::TryEncodeDate(int(Year.Value()), int(Month.Value()), int(Day.Value()), Date);
}

TkikanBase::TkikanBase(db::TComponent* Owner, const TControlsLayout& Layout) : ui::TForm(Owner) {
  SetName(Layout.Name);
  SetCaption(Layout.Caption);
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 590, 335);

  auto label = [this](const std::string& caption, int left, int top, int width) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(caption);
    l->SetBounds(left, top, width, 20);
    return l;
  };
  if (Layout.PeriodCaption) {
    Label2 = label("集計期間", 16, 12, 120);
    Label2->SetName("Label2");
  }
  KishuLabel = label("会計期首　", 300, 12, 270);
  KishuLabel->SetName(Layout.KishuName);

  auto spin = [this](const char* name, int left, int top, int min, int max) {
    auto* s = new ui::TSpinEdit(this);
    s->SetName(name);
    s->SetParent(this);
    s->SetMinValue(min);
    s->SetMaxValue(max);
    // Left 48 is the year's column, which gets the wider box.
    s->SetBounds(left, top, left == 48 ? 80 : 60, 24);
    return s;
  };
  label("自", 16, 44, 24);
  SpinEdit1 = spin("SpinEdit1", 48, 42, Layout.YearMin, 2999);
  label("年", 132, 44, 20);
  SpinEdit2 = spin("SpinEdit2", 156, 42, 1, 12);
  label("月", 220, 44, 20);
  SpinEdit3 = spin("SpinEdit3", 244, 42, 1, 31);
  label("日", 308, 44, 20);
  label("至", 16, 76, 24);
  SpinEdit4 = spin("SpinEdit4", 48, 74, Layout.YearMin, 2999);
  label("年", 132, 76, 20);
  SpinEdit5 = spin("SpinEdit5", 156, 74, 1, 12);
  label("月", 220, 76, 20);
  SpinEdit6 = spin("SpinEdit6", 244, 74, 1, 31);
  label("日", 308, 76, 20);
  ui::TSpinEdit* spins[] = {SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4, SpinEdit5, SpinEdit6};
  for (int n = 1; n <= 6; ++n)
    spins[n - 1]->OnKeyDown = [this, n](db::TComponent*, uint16_t& Key, ui::TShiftState) {
      SpinEditKeyDown(n, Key);
    };

  auto group = [this](const char* name, const char* caption, std::initializer_list<const char*> items, int left,
                      int width) {
    auto* g = new ui::TRadioGroup(this);
    g->SetName(name);
    g->SetParent(this);
    g->SetCaption(caption);
    for (const char* i : items) g->Items().Add(i);
    g->SetItemIndex(0);
    g->SetBounds(left, 112, width, 92);
    return g;
  };
  // Run copies the item index straight into SeiriOption, so the item order is part of the meaning,
  // and the value 2 can come only from the three-item form.
  if (Layout.ThreeSeiriItems)
    RadioGroup1 = group("RadioGroup1", "整理伝票の扱い", {"含める", "整理伝票を除く", "整理伝票のみ"}, 16, 180);
  else
    RadioGroup1 = group("RadioGroup1", "整理伝票の扱い", {"含める", "整理伝票は除く"}, 16, 180);
  RadioGroup2 = group("RadioGroup2", "未決済伝票の扱い", {"含める", "未決済伝票は除く"}, 204, 180);

  ProgressBar1 = new ui::TProgressBar(this);
  ProgressBar1->SetName("ProgressBar1");
  ProgressBar1->SetParent(this);
  ProgressBar1->SetBounds(16, 214, 554, 16);
  ProgressBar1->SetPosition(0);

  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetKind(ui::bkCancel);
  BitBtn1->SetBounds(460, 242, 110, 32);

  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
}

// The shared controls take orders 0 to 7 and Rest goes on from 8 in the order given; the
// breakdown's RadioGroup3 gets 8 and its BitBtn1 gets 12.
void TkikanBase::SetTabOrders(std::initializer_list<ui::TControl*> Rest) {
  int order = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4, SpinEdit5,
                                                              SpinEdit6, RadioGroup1, RadioGroup2})
    c->SetTabOrder(order++);
  for (ui::TControl* c : Rest) c->SetTabOrder(order++);
}

void TkikanBase::WireActivation(std::function<void()> Activate) {
  OnActivate = [this, Activate](db::TComponent*) {
    // A form can be activated again while it is open, for instance after a message box. Without
    // this flag the typed period would be overwritten by the stored one; FormClose clears it for
    // the next showing.
    if (FActivated) return;
    FActivated = true;
    Activate();
  };
}

void TkikanBase::SpinEditKeyDown(int N, uint16_t& Key) {
  if (Key != ui::VK_RETURN || N < 1 || N > 6) return;
  // N counts from 1 and the array from 0, so spins[N] is already the following control: N=1 leads
  // to SpinEdit2.
  ui::TSpinEdit* spins[] = {SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4, SpinEdit5, SpinEdit6};
  // From the end day Enter goes on to the run button, where a second Enter runs.
  ui::TControl* next = N < 6 ? static_cast<ui::TControl*>(spins[N]) : RunButton();
  if (next != nullptr && next->CanFocus()) next->SetFocus();
  Key = 0;
}

rtl::TDateTime TkikanBase::ShowFiscalStart() {
  DM->MHead->Open();
  DM->MHead->First();
  const rtl::TDateTime start = DM->MHead->FieldByName("会計期首")->AsDateTime();
  KishuLabel->SetCaption("会計期首　" + DM->MHead->FieldByName("会計期首")->AsString());
  DM->MHead->Close();
  return start;
}

// Can be called repeatedly: an open head is only moved back to its first row. It stays open until
// FormClose, and ShowHeadPeriod relies on it being open.
void TkikanBase::OpenHead() {
  if (!DM->head->Active()) DM->head->Open();
  DM->head->First();
}

void TkikanBase::ShowStart(rtl::TDateTime Date) {
  int y, m, d;
  rtl::DecodeDate(Date, y, m, d);
  SpinEdit1->SetValue(y);
  SpinEdit2->SetValue(m);
  SpinEdit3->SetValue(d);
}

void TkikanBase::ShowEnd(rtl::TDateTime Date) {
  int y, m, d;
  rtl::DecodeDate(Date, y, m, d);
  SpinEdit4->SetValue(y);
  SpinEdit5->SetValue(m);
  SpinEdit6->SetValue(d);
}

void TkikanBase::ShowHeadPeriod() {
  ShowStart(DM->head->FieldByName("自期日")->AsDateTime());
  ShowEnd(DM->head->FieldByName("至期日")->AsDateTime());
}

// Dialogs may share a settings row yet offer different numbers of items: a stored 2 in a two-item
// group shows item 1. Only the upper end is limited.
void TkikanBase::LoadIndex(ui::TRadioGroup& Group, int Index) {
  const int last = Group.Items().Count() - 1;
  Group.SetItemIndex(Index > last ? last : Index);
}

void TkikanBase::StartBar(int Steps) {
  ProgressBar1->SetMax(Steps);
  ProgressBar1->SetPosition(0);
}

void TkikanBase::StepBar() {
  if (ProgressBar1->Position() < ProgressBar1->Max()) ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
  // Lets the bar repaint between steps, but also handles waiting input, which is why Run disables
  // its button first.
  ui::Application->ProcessMessages();
}

// False means the run was refused: nothing has been written and the dialog stays open. A failing
// step leaves by exception instead, and only a completed chain sets mrOk.
bool TkikanBase::Run(const TChain& Chain, const TRefuse& Refuse) {
  rtl::TDateTime sdate, edate;
  if (!SpinDate(*SpinEdit1, *SpinEdit2, *SpinEdit3, sdate)) {
    ui::MessageDlg(kBadPeriodDate, ui::mtWarning, ui::mbOKOnly);
    SpinEdit1->SetFocus();
    return false;
  }
  if (!SpinDate(*SpinEdit4, *SpinEdit5, *SpinEdit6, edate)) {
    ui::MessageDlg(kBadPeriodDate, ui::mtWarning, ui::mbOKOnly);
    SpinEdit6->SetFocus();
    return false;
  }
  // A period that ends before it starts gives books of nothing but a carry-forward (the
  // ledger's month total read "00 月"): it is refused before anything is written.
  if (sdate > edate) {
    ui::MessageDlg("集計期間の開始日（" + rtl::FormatDateTime("yyyy/mm/dd", sdate) + "）が終了日（" +
                       rtl::FormatDateTime("yyyy/mm/dd", edate) + "）より後になっています。期間を確かめてください。",
                   ui::mtWarning, ui::mbOKOnly);
    SpinEdit1->SetFocus();
    return false;
  }
  // Refuse gets dates that are already valid and in order; returning true stops the run while head
  // and the globals are still untouched.
  if (Refuse && Refuse(sdate, edate)) return false;

  // RunButton must return a button for any dialog that calls Run, since the result is dereferenced
  // here.
  ui::TButton& button = *RunButton();
  button.SetEnabled(false);
  button.SetCursor(ui::crHourGlass);
  // The steps of a summary department step the current department through its members;
  // the books that follow (and the next run) need the chosen one back, also when a step
  // failed.
  const int savedID = BumonID;
  const std::string savedCode = BumonCode;
  auto giveBack = [&] {
    BumonID = savedID;
    BumonCode = savedCode;
    button.SetCursor(ui::crDefault);
    button.SetEnabled(true);
  };
  try {
    RunStarted();
    OpenHead();
    // An empty head gets its first row here; otherwise the existing row is overwritten.
    if (DM->head->IsEmpty()) DM->head->Append();
    else DM->head->Edit();
    DM->head->FieldByName("自期日")->SetAsDateTime(sdate);
    DM->head->FieldByName("至期日")->SetAsDateTime(edate);
    DM->head->Post();
    FSdate = DM->head->FieldByName("自期日")->AsDateTime();
    FEdate = DM->head->FieldByName("至期日")->AsDateTime();
    // Asked for only after the post, so an override may read the open head, as the breakdown's
    // does.
    const rtl::TDateTime kdate = RunKdate();
    // Only Ezpenz1 keeps the value set beforehand; elsewhere a leftover value must not reach the
    // chain.
    if (EditionCode != "Ezpenz1") ZeinukiOption = 0;
    SeiriOption = RadioGroup1->ItemIndex();
    MikessaiOption = RadioGroup2->ItemIndex();
    // Lives exactly as long as the chain: it is destroyed on leaving the try block, before
    // giveBack, also when a step throws.
    TScratchRun scratch;
    Chain(kdate, FSdate, FEdate);
  } catch (...) {
    // Drops only an edit still pending. If the failure came after the post, head keeps the new
    // period.
    if (DM->head->Active() && db::IsEditMode(DM->head->State())) DM->head->Cancel();
    giveBack();
    // Passed on so that the caller's handler can report it; the modal result is still unset, so
    // the user can run again.
    throw;
  }
  giveBack();
  SetModalResult(ui::mrOk);
  return true;
}

void TkikanBase::FormClose() {
  FActivated = false;
  DM->head->Close();
  StoreSettings();
}

}  // namespace app

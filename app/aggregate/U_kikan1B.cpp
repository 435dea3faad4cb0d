// The ledger's and trial balance's period dialog.
#include "app/aggregate/U_kikan1B.h"

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/journal/ToolForms.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/format.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

// Takes the period for the ledger and trial balance and runs their calculations, optionally with a
// past year beside the current one. The past year needs a data folder, so Button1Click has
// CheckPastFolder point the second database there before Run receives Chain. Chain then adds the
// past year's vouchers and figures between the steps for the current year. The comparison controls
// sit on Panel1, and while it is hidden the comparison is switched off and its stored settings are
// kept.
Tkikan1B* kikan1B = nullptr;

namespace {

// A folder typed by the user: "\" read as "/", relative to the program folder unless
// absolute, with a trailing "/".
std::string PastFolder(std::string Text) {
  for (char& c : Text)
    if (c == '\\') c = '/';
  // The backslashes have to be turned first, since a leading "/" decides what is absolute.
  // "2020\data" becomes ProgramDir + "/2020/data/", while "/data/2020" just gains its final "/".
  // Empty text stays empty and doesn't turn into the program folder.
  if (!Text.empty() && Text.front() != '/') Text = ProgramDir + "/" + Text;
  if (!Text.empty() && Text.back() != '/') Text += '/';
  return Text;
}

}  // namespace

Tkikan1B::Tkikan1B(db::TComponent* Owner)
    : TkikanBase(Owner, {"kikan1B", "集計期間", 1990, true, "Label10", true}) {
  Label10 = KishuLabel;
  auto group = [this](const char* name, const char* caption, std::initializer_list<const char*> items, int index,
                      int left, int width) {
    auto* g = new ui::TRadioGroup(this);
    g->SetName(name);
    g->SetParent(this);
    g->SetCaption(caption);
    for (const char* i : items) g->Items().Add(i);
    g->SetItemIndex(index);
    g->SetBounds(left, 112, width, 92);
    return g;
  };
  RadioGroup3 = group("RadioGroup3", "内部取引仕訳", {"含む", "除く"}, 0, 392, 88);
  RadioGroup3->SetVisible(false);
  RadioGroup4 = group("RadioGroup4", "自動按分仕訳", {"部門ごとに表示", "一括表示"}, 1, 484, 90);
  RadioGroup4->SetVisible(false);
  RadioGroup4->OnClick = [this](db::TComponent*) { RadioGroup4Click(); };

  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("実    行");
  Button1->SetBounds(340, 242, 110, 32);
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetBounds(16, 290, 554, 134);
  Panel1->SetVisible(false);
  RadioGroup5 = new ui::TRadioGroup(this);
  RadioGroup5->SetName("RadioGroup5");
  RadioGroup5->SetParent(Panel1);
  RadioGroup5->SetCaption("過年度との差異");
  RadioGroup5->Items().Add("前年度決算額比較");
  RadioGroup5->Items().Add("過年度の同期間比較");
  RadioGroup5->SetColumns(2);
  RadioGroup5->SetItemIndex(0);
  RadioGroup5->SetBounds(8, 8, 538, 58);
  RadioGroup5->OnClick = [this](db::TComponent*) { RadioGroup5Click(); };
  Label1 = new ui::TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(Panel1);
  Label1->SetBounds(8, 72, 538, 20);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(Panel1);
  Edit1->SetBounds(8, 98, 440, 24);
  // A folder name is typed in plain letters.
  Edit1->SetImeMode(ui::imClose);
  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(Panel1);
  Button2->SetCaption("参照");
  Button2->SetBounds(456, 96, 90, 28);
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  // Called once by hand so that the folder controls start out hidden, matching index 0.
  RadioGroup5Click();

  SetTabOrders({RadioGroup3, Button1, BitBtn1, Panel1});

  WireActivation([this] { FormActivate(); });
}

Tkikan1B::~Tkikan1B() {
  if (kikan1B == this) kikan1B = nullptr;
}

void Tkikan1B::FormActivate() {
  SetHeight(450);
  SetWidth(590);
  FKdate = ShowFiscalStart();
  int y, m, d;
  rtl::DecodeDate(FKdate, y, m, d);
  // The example in the label is the year before the fiscal start: a start on 1 April 2021 shows
  // 2020/.
  Label1->SetCaption(
      rtl::Format("同期間比較をする過年度のデータパス名を入れてください。（例）　%.d/　", {y - 1}));
  OpenHead();
  ShowHeadPeriod();
  if (tools::FindRegistRow(kKikanRegistID)) {
    const kolvex::comp::TKOLVEXTable& reg = *DM->RegTB;
    LoadIndex(*RadioGroup1, reg.FieldByName("P1")->AsInteger());
    LoadIndex(*RadioGroup2, reg.FieldByName("P2")->AsInteger());
    LoadIndex(*RadioGroup3, reg.FieldByName("P3")->AsInteger());
    LoadIndex(*RadioGroup5, reg.FieldByName("P5")->AsInteger());
    Edit1->SetText(reg.FieldByName("S1")->AsString());
  }
  DM->RegTB->Close();
  RadioGroup3->SetVisible(EditionCode == "Brimex2" || EditionCode == "Dusorx4");
  // Without the panel the user can't see or change the comparison, so a stored P5 of 1 is
  // overruled here; otherwise the run would ask for a past year's folder. The window also shrinks
  // to leave out the panel's space.
  if (!Panel1->Visible()) {
    SetHeight(335);
    RadioGroup5->SetItemIndex(0);
  }
  SetActiveControl(SpinEdit1);
}

bool Tkikan1B::CheckPastFolder() {
  // An empty folder name turns the comparison off instead of stopping the run, so the dialog goes
  // on with the current year alone.
  if (Edit1->Caption().empty()) RadioGroup5->SetItemIndex(0);
  if (RadioGroup5->ItemIndex() != 1) return true;
  // The database is closed before its directory changes. Whether Bhead exists there then decides
  // if the folder is accepted as a past year's data.
  DM->KOLVEXDatabase1B->Close();
  DM->KOLVEXDatabase1B->SetDirectory(PastFolder(Edit1->Caption()));
  if (Edit1->Caption().empty()) {
    ui::MessageDlg("データパス名が設定されていないので、実行できません。", ui::mtWarning, ui::mbOKOnly);
    return false;
  }
  if (!DM->Bhead->Exists()) {
    ui::MessageDlg("過年度のデータパス名が間違っていますので、実行できません。", ui::mtWarning, ui::mbOKOnly);
    return false;
  }
  return true;
}

void Tkikan1B::Button1Click() {
  // Checked before anything is calculated, so a wrong folder leaves the dialog open with no step
  // run.
  if (!CheckPastFolder()) return;
  naitoriF = RadioGroup3->ItemIndex() == 1;
  Run([this](rtl::TDateTime K, rtl::TDateTime S, rtl::TDateTime E) { Chain(K, S, E); });
}

void Tkikan1B::Chain(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate) {
  const bool summary = BumonKind <= 0;
  const bool past = RadioGroup5->ItemIndex() == 1;
  StartBar(summary ? 6 : 5);
  Calc1->makeDenpyou();
  StepBar();
  // The past year's vouchers are made right after the current ones, ahead of CreateTable and both
  // calculations.
  if (past) {
    Calc1->makeDenpyouB();
    StepBar();
  }
  if (summary) {
    if (RadioGroup3->ItemIndex() == 1) {
      Calc5->naitoriDenpyou();
      StepBar();
    }
    // A summary department passes the exclusion to CreateTable and false to Calc1; another
    // department does the reverse. Calc1B further down takes naitoriF unchanged for both.
    Calc1->CreateTable(RadioGroup3->ItemIndex() != 0);
    StepBar();
    Calc1->Calc1(Kdate, Sdate, Edate, false);
  } else {
    Calc1->CreateTable(false);
    StepBar();
    Calc1->Calc1(Kdate, Sdate, Edate, naitoriF);
  }
  StepBar();
  // The past figures are added after Calc1 and before Calc2 and CalcC, which run once for both
  // years.
  if (past) {
    Calc1->Calc1B(Kdate, Sdate, Edate, naitoriF);
    StepBar();
  }
  Calc1->Calc2(naitoriF);
  StepBar();
  Calc1->CalcC();
  ProgressBar1->SetPosition(0);
}

// Index 1, "一括表示", switches ZAhyoji on. The choice takes effect at the click and isn't among the
// values StoreSettings writes.
void Tkikan1B::RadioGroup4Click() { ZAhyoji = RadioGroup4->ItemIndex() != 0; }

void Tkikan1B::RadioGroup5Click() {
  const bool past = RadioGroup5->ItemIndex() == 1;
  Edit1->SetVisible(past);
  Button2->SetVisible(past);
  Label1->SetVisible(past);
}

void Tkikan1B::Button2Click() {
  std::string folder = Edit1->Caption();
  // Leaving the folder dialog without a choice keeps the name already typed.
  if (!ui::SelectDirectory("フォルダ参照", "", folder)) return;
  for (char& c : folder)
    if (c == '\\') c = '/';
  // The "/" at the end keeps a neighbour whose name merely starts like the program folder from
  // being cut. With ProgramDir "/app", "/app/2020" is shown as "2020/", which PastFolder later
  // completes again, while "/app2/2020" stays absolute.
  const std::string prefix = ProgramDir + "/";
  if (folder.rfind(prefix, 0) == 0) folder.erase(0, prefix.size());
  else if (folder == ProgramDir) folder.clear();
  if (folder.empty() || folder.back() != '/') folder += '/';
  Edit1->SetText(folder);
}

void Tkikan1B::StoreSettings() {
  // The past year's folder is remembered whole or not at all: a cut path names another
  // folder. One too long for the column keeps the folder remembered before, and the user
  // is told before the row is edited.
  const std::string refusal = Panel1->Visible() ? StoredPathRefusal(Edit1->Caption()) : "";
  if (!refusal.empty())
    ui::MessageDlg(refusal + "\r前年度のデータフォルダは記録していません。", ui::mtWarning, ui::mbOKOnly);
  // Tkikan loads and stores P1 to P3 in this same row, so a choice made here carries over to that
  // dialog.
  tools::EditRegistRow(kKikanRegistID);
  kolvex::comp::TKOLVEXTable& reg = *DM->RegTB;
  reg.FieldByName("ID")->SetAsInteger(kKikanRegistID);
  reg.FieldByName("P1")->SetAsInteger(RadioGroup1->ItemIndex());
  reg.FieldByName("P2")->SetAsInteger(RadioGroup2->ItemIndex());
  reg.FieldByName("P3")->SetAsInteger(RadioGroup3->ItemIndex());
  // With the panel hidden, FormActivate has forced the comparison to 0; storing that would wipe
  // out the user's earlier choice, so P5 and S1 are left as they were.
  if (Panel1->Visible()) {
    reg.FieldByName("P5")->SetAsInteger(RadioGroup5->ItemIndex());
    if (refusal.empty()) reg.FieldByName("S1")->SetAsString(Edit1->Caption());
  }
  PostSettingsRow(reg);
  reg.Close();
}

}  // namespace app

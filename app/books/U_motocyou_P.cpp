// The general ledger's print dialog.
#include "app/books/U_motocyou_P.h"

#include "app/core/U_hojo_SEL2.h"
#include "app/core/U_kamoku_SEL.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Builds the print dialog's controls in code and keeps the visible ones in step with the chosen
// range. Showing the form opens the picker tables, loads the stored options, then runs
// RadioGroup2Click, which settles visibility and height. The range buttons share ChooseBound,
// which copies the picker's current row into the code fields and the label. Closing stores the
// options and drops the pickers, so the range is read afterwards from those fields.
constexpr int kWidth = 640, kHeight = 300, kTallHeight = 420;

ui::TCheckBox* NewCheckBox(ui::TForm* Form, const char* Name, const char* Caption, int Left, int Top) {
  auto* c = new ui::TCheckBox(Form);
  c->SetName(Name);
  c->SetParent(Form);
  c->SetCaption(Caption);
  c->SetBounds(Left, Top, 200, 22);
  return c;
}

// The modal result alone ends ShowModal on a click, which is why neither button made here gets an
// OnClick handler.
ui::TBitBtn* NewBitBtn(ui::TForm* Form, const char* Name, const char* Caption, ui::TModalResult Result, int Top) {
  auto* b = new ui::TBitBtn(Form);
  b->SetName(Name);
  b->SetParent(Form);
  b->SetCaption(Caption);
  b->SetModalResult(Result);
  b->SetBounds(500, Top, 120, 36);
  return b;
}

}  // namespace

Tmotocyou_P::Tmotocyou_P(db::TComponent* Owner) : TPrintOptionForm(Owner, kFormID, kWidth, kHeight) {
  SetName("motocyou_P");
  SetCaption("総勘定元帳の印刷");

  RadioGroup2 = NewRadioGroup("RadioGroup2", "印刷範囲の選択",
                              {"画面に表示されている科目を印刷する。", "範囲指定印刷（勘定科目）",
                               "範囲指定印刷（補助科目）", "すべて印刷（勘定科目）", "すべて印刷（補助科目）"},
                              0, 12, 8, 300, 140);
  RadioGroup1 = NewRadioGroup("RadioGroup1", "ページ番号", {"印刷する", "印刷しない"}, 0, 322, 8, 160, 60);
  RadioGroup4 = NewRadioGroup("RadioGroup4", "右端の部門表示", {"印刷する", "印刷しない"}, 1, 322, 74, 160, 60);
  CheckBox1 = NewCheckBox(this, "CheckBox1", "両面印刷時科目改頁", 12, 156);
  CheckBox2 = NewCheckBox(this, "CheckBox2", "科目改頁しないで印刷", 12, 182);
  RadioGroup3 =
      NewRadioGroup("RadioGroup3", "範囲期間内に取引のない科目", {"印刷する", "印刷しない"}, 1, 12, 212, 230, 60);
  RadioGroup5 = NewRadioGroup("RadioGroup5", "補助科目付き科目", {"印刷する", "印刷しない"}, 0, 252, 212, 230, 60);

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetBounds(12, 280, 470, 92);
  // Makes one button and label pair, handing the label back through Shown. The offset of 6 centres
  // the 20-high label on the 32-high button: with Top 8 both have their middle at 24.
  auto bound = [this](const char* Name, const char* Caption, int Top, ui::TLabel*& Shown) {
    auto* b = new ui::TButton(this);
    b->SetName(Name);
    b->SetParent(Panel1);
    b->SetCaption(Caption);
    b->SetBounds(8, Top, 130, 32);
    Shown = new ui::TLabel(this);
    Shown->SetParent(Panel1);
    Shown->SetBounds(146, Top + 6, 316, 20);
    return b;
  };
  Button1 = bound("Button1", "印刷開始科目", 8, Label1);
  Button2 = bound("Button2", "印刷終了科目", 50, Label2);

  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetText("9");
  Edit1->SetVisible(false);

  BitBtn1 = NewBitBtn(this, "BitBtn1", "印刷実行", ui::mrOk, 16);
  BitBtn1->SetDefault(true);
  BitBtn2 = NewBitBtn(this, "BitBtn2", "キャンセル", ui::mrCancel, 60);
  BitBtn2->SetCancel(true);

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{RadioGroup2, Panel1, RadioGroup1, RadioGroup4, CheckBox1,
                                                               CheckBox2, RadioGroup3, RadioGroup5, BitBtn1, BitBtn2})
    c->SetTabOrder(tab++);
  // These two sit inside Panel1, so their order starts again at 0 instead of continuing the
  // form's.
  Button1->SetTabOrder(0);
  Button2->SetTabOrder(1);

  // The item index is what gets stored, so reordering a group's items would change the meaning of
  // saved choices. RadioGroup2 and the check boxes are not mapped.
  MapOption("P1", RadioGroup1);
  MapOption("P3", RadioGroup3);
  MapOption("P4", RadioGroup4);
  MapOption("P5", RadioGroup5);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup2->OnClick = [this](db::TComponent*) { RadioGroup2Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
}

Tmotocyou_P::~Tmotocyou_P() { ReleasePickers(); }

void Tmotocyou_P::FormShow() {
  SetBounds(Left(), Top(), kWidth, kHeight);
  // FormClose nulls both pointers, so showing the dialog again makes new pickers. FKamoku stands
  // for the pair.
  if (FKamoku == nullptr) {
    FKamoku = ui::TForm::Create<Tkamoku_SEL>(this);
    FKamoku->Table1->Open();
    FHojo = ui::TForm::Create<Thojo_SEL2>(this);
    FHojo->Table1->Open();
    FHojo->Table2->Open();
    FHojo->Table3->Open();
  }
  LoadOptions();
  RadioGroup2->SetVisible(!BulkMode);
  // Called directly so the layout fits the current range and BulkMode before any click.
  RadioGroup2Click();
}

void Tmotocyou_P::FormActivate() { SetActiveControl(BitBtn1); }

void Tmotocyou_P::FormClose() {
  StoreOptions();
  ReleasePickers();
}

// Nulling the pointers lets the destructor call this again after FormClose without a second
// release.
void Tmotocyou_P::ReleasePickers() {
  if (FKamoku != nullptr) FKamoku->Release();
  if (FHojo != nullptr) FHojo->Release();
  FKamoku = nullptr;
  FHojo = nullptr;
}

void Tmotocyou_P::RadioGroup2Click() {
  // Bulk mode counts as range 3: Panel1 stays hidden and RadioGroup3 shows, while RadioGroup5 is
  // ruled out by its own test.
  const int range = BulkMode ? 3 : RadioGroup2->ItemIndex();
  Panel1->SetVisible(range == 1 || range == 2);
  RadioGroup3->SetVisible(range != 0);
  RadioGroup5->SetVisible(!BulkMode && (range == 1 || range == 3));
  int height = kHeight;
  // Panel1 ends at 280 + 92 = 372, below the normal height of 300.
  if (Panel1->Visible()) height = kTallHeight;
  SetHeight(height);
}

void Tmotocyou_P::Button1Click() { ChooseBound(true); }
void Tmotocyou_P::Button2Click() { ChooseBound(false); }

void Tmotocyou_P::ChooseBound(bool Start) {
  std::string& code = Start ? FromCode : ToCode;
  std::string& hojo = Start ? FromHojo : ToHojo;
  ui::TLabel* shown = Start ? Label1 : Label2;
  switch (RadioGroup2->ItemIndex()) {
    case 1: {
      if (FKamoku == nullptr) return;
      // The row the table stands on when the picker closes is the choice; an empty table leaves
      // the earlier bound unchanged.
      FKamoku->ShowModal();
      if (FKamoku->Table1->IsEmpty()) return;
      code = FKamoku->Table1->FieldByName("code")->AsString();
      // An account bound has no sub-account, so one left from an earlier choice must go.
      hojo.clear();
      shown->SetCaption(code + " " + FKamoku->Table1->FieldByName("科目名")->AsString());
      break;
    }
    case 2: {
      if (FHojo == nullptr) return;
      FHojo->ShowModal();
      if (FHojo->Table1->IsEmpty()) return;
      code = FHojo->Table1->FieldByName("kamoku_CD")->AsString();
      hojo = FHojo->Table1->FieldByName("hojo_CD")->AsString();
      // The label shows only the sub-account, such as "002 庫裏"; its account 10100 is kept in code
      // alone.
      shown->SetCaption(hojo + " " + FHojo->Table1->FieldByName("補助科目名")->AsString());
      break;
    }
    default:
      break;
  }
}

}  // namespace app

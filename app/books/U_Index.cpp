// The account index labels.
#include "app/books/U_Index.h"

#include "app/core/Mylib.h"
#include "engine/components/query.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Lets the user pick accounts of the work table kamoku and previews their names on label sheets.
// The constructor builds the option controls, one live query and two reports that both read that
// query through the data set FData. A press of Button2 has LabelSQL turn the options into a
// select, opens Query1 on it, strips the blanks from the names in the table itself and shows the
// report of the chosen sheet. The stripping has to finish before the preview, because the report
// prints the stored names. Query1 is open only during that run.
ui::TCheckBox* NewCheckBox(ui::TForm* Form, const char* Name, const char* Caption, bool Checked, int Left, int Top) {
  auto* c = new ui::TCheckBox(Form);
  c->SetName(Name);
  c->SetParent(Form);
  c->SetCaption(Caption);
  c->SetChecked(Checked);
  c->SetBounds(Left, Top, 210, 22);
  return c;
}

ui::TRadioGroup* NewRadioGroup(ui::TForm* Form, const char* Name, const char* Caption,
                               std::initializer_list<const char*> Items, int Index, int Left, int Top) {
  auto* g = new ui::TRadioGroup(Form);
  g->SetName(Name);
  g->SetParent(Form);
  g->SetCaption(Caption);
  for (const char* i : Items) g->Items().Add(i);
  // Chosen after the items are added, so that Index points at an item that exists.
  g->SetItemIndex(Index);
  g->SetBounds(Left, Top, 230, 66);
  return g;
}

// " A " for the first ticked box, " or A " for each further one.
std::string Joined(std::initializer_list<std::pair<const ui::TCheckBox*, const char*>> Boxes, bool Spaced) {
  std::string s;
  for (const auto& [box, clause] : Boxes) {
    if (!box->Checked()) continue;
    // An empty s marks the first ticked box, so skipped boxes leave no stray "or". Spaced, with
    // FlgA=3 and FlgA=0 ticked, s grows from " FlgA=3 " to " FlgA=3  or FlgA=0 ". With no box
    // ticked the result is empty.
    if (Spaced) s += s.empty() ? std::string(" ") + clause + " " : std::string(" or ") + clause + " ";
    else s += s.empty() ? std::string(" ") + clause : std::string(" or ") + clause;
  }
  return s;
}

}  // namespace

TIndex::TIndex(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Index");
  SetCaption("インデックスラベルの印刷");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 520, 360);

  CheckBox1 = NewCheckBox(this, "CheckBox1", "資産科目", true, 16, 16);
  CheckBox2 = NewCheckBox(this, "CheckBox2", "負債科目", true, 16, 42);
  CheckBox3 = NewCheckBox(this, "CheckBox3", "収入科目", true, 16, 68);
  CheckBox4 = NewCheckBox(this, "CheckBox4", "支出科目", true, 16, 94);
  CheckBox5 = NewCheckBox(this, "CheckBox5", "大科目(FlgA=3)", false, 250, 16);
  CheckBox6 = NewCheckBox(this, "CheckBox6", "中科目(FlgA=2)", false, 250, 42);
  CheckBox7 = NewCheckBox(this, "CheckBox7", "小科目の計科目(FlgA=1)", false, 250, 68);
  CheckBox8 = NewCheckBox(this, "CheckBox8", "入力科目(FlgA=0)", true, 250, 94);
  RadioGroup4 = NewRadioGroup(this, "RadioGroup4", "", {"全ての科目", "使用科目のみ"}, 1, 16, 128);
  RadioGroup1 = NewRadioGroup(this, "RadioGroup1", "用紙規格", {"KPC-T691B-R", "LBP-T691B-R(販売完了品)"}, 0, 250, 128);
  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("フォント数");
  Label1->SetBounds(16, 206, 80, 20);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetText("8");
  Edit1->SetBounds(100, 202, 40, 24);
  Label2 = new ui::TLabel(this);
  Label2->SetParent(this);
  Label2->SetCaption("コクヨ　タックインデックス（大）A4　４２面　に対応しています。");
  Label2->SetBounds(16, 240, 480, 20);
  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetCaption("実　　行");
  Button2->SetBounds(250, 280, 120, 36);
  BitBtn2 = new ui::TBitBtn(this);
  BitBtn2->SetName("BitBtn2");
  BitBtn2->SetParent(this);
  BitBtn2->SetCaption("閉じる");
  BitBtn2->SetModalResult(ui::mrCancel);
  BitBtn2->SetCancel(true);
  BitBtn2->SetBounds(380, 280, 120, 36);
  // The list sets the tab order, from 0 for CheckBox1 to 12 for BitBtn2.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5,
                                                               CheckBox6, CheckBox7, CheckBox8, RadioGroup4,
                                                               RadioGroup1, Edit1, Button2, BitBtn2})
    c->SetTabOrder(tab++);

  Query1 = new kolvex::comp::TKOLVEXQuery(this);
  Query1->SetName("Query1");
  Query1->SetSessionName("BBB");
  Query1->SetDatabaseName("WWW");
  // Button2Click edits and posts rows through this query, so its result must be updatable.
  Query1->SetRequestLive(true);
  FData = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query1);
  // The report numbers run against the items of RadioGroup1: item 0 (KPC) prints frxReport2 and
  // item 1 (LBP) prints frxReport1.
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("motocyou_index_lbp");
  frxReport1->AddDataSet(FData.get());
  frxReport2 = std::make_unique<report::TReport>();
  frxReport2->LoadFromResource("motocyou_index_kpc");
  frxReport2->AddDataSet(FData.get());

  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
}

TIndex::~TIndex() { Query1->Close(); }

// Levels and classes are two separate "or" lists joined by "and". With the default options the
// text asks for FlgA=0, any of the four classes, and at least one nonzero amount. A list without a
// tick leaves empty parentheses, which the engine refuses when the query opens, so nothing is
// printed.
std::string TIndex::LabelSQL() const {
  const std::string levels = Joined(
      {{CheckBox5, "FlgA=3"}, {CheckBox6, "FlgA=2"}, {CheckBox7, "FlgA=1"}, {CheckBox8, "FlgA=0"}}, true);
  const std::string classes = Joined({{CheckBox1, "(FlgB=1 and FlgC=0)"},
                                      {CheckBox2, "(FlgB=1 and FlgC=1)"},
                                      {CheckBox3, "(FlgB>=2 and FlgC=1)"},
                                      {CheckBox4, "(FlgB>=2 and FlgC=0)"}},
                                     false);
  const std::string used = RadioGroup4->ItemIndex() == 1 ? " and (借方<>0 or 貸方<>0 or 残高合計<>0)" : "";
  // The parentheses around each list are needed because "and" binds tighter than "or" in SQL.
  return " Select * from kamoku Where (" + levels + ") and (" + classes + ")" + used + " Order By code ";
}

void TIndex::Button2Click() {
  // The labels keep their own font; the size is only checked to be a whole number.
  rtl::StrToInt(Edit1->Caption());
  // Reached only when the font size converted; a bad text raises before the query is touched.
  Query1->Close();
  Query1->SetSQLText(LabelSQL());
  Query1->Open();
  try {
    // The names print without blanks, and the work table keeps them so until the next
    // aggregation.
    for (Query1->First(); !Query1->Eof(); Query1->Next()) {
      db::TField& name = *Query1->FieldByName("科目名");
      const std::string stripped = StripSpaces(name.AsString());
      if (stripped == name.AsString()) continue;
      Query1->Edit();
      name.SetAsString(stripped);
      Query1->Post();
    }
    // The loop left the cursor behind the last row, so it goes back to the first before the
    // preview.
    Query1->First();
    (RadioGroup1->ItemIndex() == 0 ? frxReport2 : frxReport1)->ShowReport();
  } catch (...) {
    // The query is closed on failure too, and the error goes on to the caller.
    Query1->Close();
    throw;
  }
  Query1->Close();
}

}  // namespace app

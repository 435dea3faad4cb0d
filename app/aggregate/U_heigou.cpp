// The consolidated-department selection dialog.
//
// BUMON columns it computes: S1..S4 the level groups (a summary department of level n
// has Sn = n × 10, an input department of level n has S1..S(n-1) = 1), F5..F8 an input
// department's summary department of level 1..4, F11 = 1 the members of the current
// consolidation; F9, F10 and S5 are emptied. The user edits F12 (to be totalled, at most
// 1) and F3 (hidden in the totals' output).
#include "app/aggregate/U_heigou.h"

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Lets the user choose which departments a total covers and writes the outcome as marks into
// BUMON. Activation opens the table, clears old marks and computes new ones; keys in the grid then
// bring F11 in step with F12 for the current row, and the execute button recomputes everything
// before it ends the dialog with mrOk. The calculation has a fixed order: F1 and F4 give the S
// columns, views filtered on those give the parent codes, and a walk from the current department
// gives F11. Closing, after a cancel too, writes the edited name back.
int IntOf(kolvex::comp::TKOLVEXTable& T, const std::string& Name) {
  return T.FieldByName(Name)->AsInteger();
}

// The name of a numbered column of the department table ("F5", "S1").
std::string Column(char Kind, int N) {
  std::string name(1, Kind);
  name += std::to_string(N);
  return name;
}

}  // namespace

Theigou::Theigou(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("heigou");
  SetCaption("合計処理を取りたい会計の選択");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 760, 520);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("合計処理を取りたい会計の選択");
  Label1->SetBounds(16, 12, 400, 20);

  Label2 = new ui::TLabel(this);
  Label2->SetParent(this);
  Label2->SetCaption("合計の名称");
  Label2->SetBounds(16, 44, 90, 20);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetBounds(110, 40, 300, 24);
  Edit1->SetMaxLength(40);

  Table1 = new kolvex::comp::TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("AAA");
  Table1->SetTableName("BUMON");
  // Departments are added and removed in the department master, never here.
  Table1->BeforeInsert = [](db::TDataSet&) { throw rtl::EAbort(); };
  // EAbort ends the operation without a message, so Down on the last row, which would append one,
  // or Ctrl+Delete simply does nothing.
  Table1->BeforeDelete = [](db::TDataSet&) { throw rtl::EAbort(); };
  // The limits are set at each opening, once the fields can be looked up. With 0 to 1 allowed, a 2
  // typed into F12 is refused when the editor commits it.
  Table1->AfterOpen = [this](db::TDataSet&) {
    if (auto* f12 = dynamic_cast<db::TIntegerField*>(Table1->FindField("F12"))) {
      f12->SetMinValue(0);
      f12->SetMaxValue(1);
    }
  };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);

  FixDBGrid1 = new ui::TDBGrid(this);
  FixDBGrid1->SetName("FixDBGrid1");
  FixDBGrid1->SetParent(this);
  FixDBGrid1->SetBounds(16, 76, 728, 300);
  // No delete question: deleting is refused here anyway.
  FixDBGrid1->SetOptions(FixDBGrid1->Options() - ui::TDBGridOptions{ui::dgConfirmDelete});
  struct ColumnSpec {
    const char* field;
    const char* title;
    int width;
    bool readOnly, visible;
  };
  // The order counts: SetFixedCols(4) below fixes the first four columns, so the editable F12 and
  // F3 follow directly after them, and the index 1 selected on activation is Bumonmei.
  const ColumnSpec columns[] = {
      {"code", "部門番号", 60, true, true},      {"Bumonmei", "部門名", 220, true, true},
      {"F1", "入力区分=1", 80, true, true},      {"F4", "部門区分", 70, true, true},
      {"F12", "集計対象=1", 80, false, true},    {"F3", "非表示=1", 70, false, true},
      {"F11", "F11", 40, true, false},           {"F5", "選択2", 50, true, false},
      {"F6", "選択3", 50, true, false},          {"F7", "選択4", 50, true, false},
      {"F8", "F8", 40, true, false},             {"F9", "F9", 40, true, false},
      {"F10", "F10", 40, true, false},
  };
  for (const ColumnSpec& c : columns) {
    ui::TColumn* column = FixDBGrid1->Columns().Add();
    column->FieldName = c.field;
    column->Title.Caption = c.title;
    column->Width = c.width;
    column->ReadOnly = c.readOnly;
    column->Visible = c.visible;
  }
  FixDBGrid1->SetDataSource(DataSource1);
  FixDBGrid1->SetFixedCols(4);

  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetCaption("実　　行");
  Button2->SetBounds(480, 36, 120, 30);
  LibBtBtn1 = new ui::TBitBtn(this);
  LibBtBtn1->SetName("LibBtBtn1");
  LibBtBtn1->SetParent(this);
  LibBtBtn1->SetKind(ui::bkCancel);
  LibBtBtn1->SetBounds(616, 36, 120, 30);

  const char* const notes[] = {"【集計対象】　集計したい部門に「１」をいれます。",
                               "【非表示】　集計対象のうち、非表示にしたい部門は「１」を入れる。　",
                               "赤くマークされた部門が集計されます。",
                               "外す場合は１をとってエンターキーを押してください。"};
  Memo1 = new ui::TMemo(this);
  Memo1->SetParent(this);
  Memo1->SetReadOnly(true);
  Memo1->SetBounds(16, 388, 480, 100);
  for (const char* n : notes) Memo1->Lines().Add(n);
  Memo2 = new ui::TMemo(this);
  Memo2->SetParent(this);
  Memo2->SetReadOnly(true);
  Memo2->SetBounds(512, 388, 232, 100);
  Memo2->Lines().Add(notes[2]);
  Memo2->Lines().Add(notes[3]);

  Edit1->SetTabOrder(0);
  FixDBGrid1->SetTabOrder(1);
  Button2->SetTabOrder(2);
  LibBtBtn1->SetTabOrder(3);

  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  LibBtBtn1->OnClick = [this](db::TComponent*) { LibBtBtn1Click(); };
  // The grid takes the Enter that commits its cell editor for itself: the Enter that must
  // see the committed value comes through on the key's release.
  // Characters typed into the cell editor belong to the editor until Enter commits them.
  FixDBGrid1->OnKeyPress = [this](db::TComponent*, char32_t& Key) {
    // Return is left to the release handler below; acting on both would move two rows down for one
    // Enter.
    if (Key != U'\r' && !FixDBGrid1->EditorMode()) FixDBGrid1KeyPress(Key);
  };
  // An editor still open after Enter holds a value the field refused, and has said so.
  FixDBGrid1->OnKeyUp = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    if (Key != ui::VK_RETURN || FixDBGrid1->EditorMode()) return;
    char32_t enter = U'\r';
    FixDBGrid1KeyPress(enter);
  };
  FixDBGrid1->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol,
                                        ui::TColumn* Column, ui::TGridDrawState State) {
    FixDBGrid1DrawColumnCell(Rect, DataCol, Column, State);
  };
}

Theigou::~Theigou() = default;

// HeigouC is the one result that can be asked for by name; another name throws instead of passing
// for a 0.
int Theigou::IntResult(const std::string& Name) const {
  if (Name == "HeigouC") return HeigouC;
  throw std::logic_error("Theigou has no result " + Name);
}

// Sets the direction of both walks, the one for parent codes and the one for F11, which have to
// agree. With summaries 10 and 13 around the inputs 11 and 12, the inputs belong to 13 in these
// editions and to 10 in the others.
bool Theigou::ParentsFollow() { return EditionCode == "Dusorx4" || EditionCode == "Pelnax1"; }

// ---- events ------------------------------------------------------------------------------

void Theigou::FormActivate() {
  if (!Table1->Active()) Table1->Open();
  Table1->DisableControls();
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    // Rows without a mark are passed over, which spares them an edit and a post.
    if (Table1->FieldByName("F11")->IsNull()) continue;
    Table1->Edit();
    Table1->FieldByName("F11")->Clear();
    Table1->Post();
  }
  Table1->EnableControls();
  if (Table1->Locate("code", db::Variant(int32_t(BumonID)), {}))
    Edit1->SetText(Table1->FieldByName("Bumonmei")->AsString());
  else
    Edit1->SetText("合　計");
  FixDBGrid1->SetSelectedIndex(1);
  SetActiveControl(Button2);
  // The marks are posted to the table at once, so they stay in BUMON even if the user cancels.
  SetBumonLevels();
}

void Theigou::Button2Click() {
  // Posts a row still being edited, so that an F12 just typed counts in the recalculation.
  Table1->CheckBrowseMode();
  // Live marking can put F11 on a row outside the consolidation; this clears every F11 and marks
  // again just the rows the walk reaches.
  SetBumonLevels();
  HeigouC = 0;
  SetModalResult(ui::mrOk);
}

// Records the cancel; the closing comes from the button's bkCancel kind, and FormClose still
// writes the name.
void Theigou::LibBtBtn1Click() { HeigouC = 1; }

void Theigou::FormClose() {
  if (Table1->Active()) {
    // The pending edit is settled and the filter taken off first, so that Locate can reach the
    // current department's row.
    Table1->CheckBrowseMode();
    Table1->SetFiltered(false);
    Table1->SetFilter("");
    // Without a row of the current department the name is written nowhere.
    if (Table1->Locate("code", db::Variant(int32_t(BumonID)), {})) {
      Table1->Edit();
      db::TField& name = *Table1->FieldByName("Bumonmei");
      name.SetAsString(FitText(Edit1->Caption(), name));
      Table1->Post();
    }
    Table1->Close();
  }
  BumonName = Edit1->Caption();
  TKOLVEXTable& head = *DM->DispHead;
  head.Open();
  if (head.IsEmpty()) head.Append();
  else head.Edit();
  db::TField& facility = *head.FieldByName("施設名");
  facility.SetAsString(FitText(NarrowSpacesTrim(BumonName), facility));
  head.Post();
  head.Close();
}

// Copies the state of F12 into F11 for the current row, so the colour follows without a full
// recalculation. A 1 and Enter on department 12 posts F12 = 1 and F11 = 1 and moves to the next
// row; with F12 empty or 0, F11 is cleared.
void Theigou::FixDBGrid1KeyPress(char32_t& Key) {
  if (!Table1->Active() || Table1->IsEmpty()) return;
  db::TField& f11 = *Table1->FieldByName("F11");
  // Marked as "実　　行" will total it: F12 = 1. A 0 left in the cell is no mark.
  const bool marked = IntOf(*Table1, "F12") == 1;
  // A value just committed by the editor can leave the row in edit state; that edit is continued,
  // so one Post saves F12 and F11 together.
  if (!db::IsEditMode(Table1->State())) Table1->Edit();
  if (marked) f11.SetAsInteger(1);
  else f11.Clear();
  Table1->Post();
  if (Key == U'\r') Table1->Next();
}

void Theigou::FixDBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                       ui::TGridDrawState State) {
  // The summary department that starts the consolidation has F11 = 1 too, but F1 keeps the red to
  // input departments. The cell is drawn again so that its text stands on the new brush colour.
  if (IntOf(*Table1, "F11") == 1 && IntOf(*Table1, "F1") == 1) {
    FixDBGrid1->Canvas().Brush.Color = ui::RGB(255, 128, 128);
    FixDBGrid1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
  }
}

// ---- the marks -----------------------------------------------------------------------------

void Theigou::SetBumonLevels() {
  // The walks below move the cursor through the whole table; the bookmark brings the user back to
  // the row they were on.
  const db::TBookmark here = Table1->GetBookmark();
  Table1->DisableControls();
  try {
    Table1->SetFiltered(false);
    for (Table1->First(); !Table1->Eof(); Table1->Next()) {
      Table1->Edit();
      for (int i = 5; i <= 11; ++i) Table1->FieldByName(Column('F', i))->Clear();
      for (int i = 1; i <= 5; ++i) Table1->FieldByName(Column('S', i))->Clear();
      // F4 = 2 gives a summary department S2 = 20, and F4 = 3 gives an input department S1 = S2 =
      // 1. An input department of level 1 gets no group and so no parent; a summary department
      // outside levels 1 to 4 gets none either and can be nobody's parent.
      const int level = IntOf(*Table1, "F4");
      if (IntOf(*Table1, "F1") != 1) {
        if (level >= 1 && level <= 4)
          Table1->FieldByName(Column('S', level))->SetAsString(std::to_string(level * 10));
      } else {
        for (int i = 1; i <= level - 1 && i <= 5; ++i)
          Table1->FieldByName(Column('S', i))->SetAsString("1");
      }
      Table1->Post();
    }
    for (int k = 1; k <= 4; ++k) {
      // View k holds the summary departments of level k and the input departments below that
      // level, so the nearest summary met in the walk is the parent of level k. Other levels can't
      // come between them. SetParentCodes writes no S column, so its posts don't drop rows from
      // the view it is walking.
      Table1->SetFilter("code>0 and (S" + std::to_string(k) + " is not Null)");
      Table1->SetFiltered(true);
      SetParentCodes(ParentsFollow());
    }
    Table1->SetFilter("code>0");
    MarkBumonTotal();
    Table1->SetFiltered(false);
    Table1->SetFilter("");
    if (!here.empty() && Table1->BookmarkValid(here)) Table1->GotoBookmark(here);
  } catch (...) {
    // A failed post leaves the row in edit state, so the edit is dropped before the filter goes.
    // EnableControls has to match the DisableControls above on this path as well, or the grid
    // would stay frozen.
    if (db::IsEditMode(Table1->State())) Table1->Cancel();
    Table1->SetFiltered(false);
    Table1->EnableControls();
    throw;
  }
  Table1->EnableControls();
}

void Theigou::SetParentCodes(bool Backwards) {
  int parentCode = 0, parentLevel = 0;
  bool parent = false;
  // Remembers the last summary department met and gives its code to the input departments that
  // come after it in the walk. Those met before the first summary keep an empty parent code.
  auto visit = [&]() {
    if (IntOf(*Table1, "F1") != 1) {
      parent = true;
      parentCode = IntOf(*Table1, "code");
      parentLevel = IntOf(*Table1, "F4");
    } else if (parent && parentLevel >= 1 && parentLevel <= 4) {
      Table1->Edit();
      // Level 1 goes to F5 and level 4 to F8: input 11 after summary 10 of level 1 gets F5 = 10.
      Table1->FieldByName(Column('F', 4 + parentLevel))->SetAsInteger(parentCode);
      Table1->Post();
    }
  };
  if (Backwards) {
    for (Table1->Last(); !Table1->Bof(); Table1->Prior()) visit();
  } else {
    for (Table1->First(); !Table1->Eof(); Table1->Next()) visit();
  }
}

void Theigou::MarkBumonTotal() {
  // Department 0 walks forward in every edition: backwards, its filter would be code<=0 and leave
  // the departments above it out.
  const bool backwards = ParentsFollow() && BumonID >= 1;
  Table1->SetFilter((backwards ? "code<=" : "code>=") + BumonCode);
  Table1->SetFiltered(true);
  if (backwards) Table1->Last();
  else Table1->First();
  if (Table1->Eof() && Table1->Bof()) return;
  const int startLevel = IntOf(*Table1, "F4");
  // The starting department is marked whatever its F12 says.
  Table1->Edit();
  Table1->FieldByName("F11")->SetAsInteger(1);
  Table1->Post();
  for (;;) {
    if (backwards) Table1->Prior();
    else Table1->Next();
    if (backwards ? Table1->Bof() : Table1->Eof()) break;
    // The section ends at the first department of the same or a higher level. From department 1
    // with F4 = 1, the rows 2 to 4 with F4 = 2 are looked at and row 5 with F4 = 1 stops the walk.
    if (IntOf(*Table1, "F4") <= startLevel) break;
    if (IntOf(*Table1, "F12") == 1) {
      Table1->Edit();
      Table1->FieldByName("F11")->SetAsInteger(1);
      Table1->Post();
    }
  }
}

void RegisterTheigou() {
  RegisterForm("Theigou",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<Theigou>(Owner); });
}

}  // namespace app

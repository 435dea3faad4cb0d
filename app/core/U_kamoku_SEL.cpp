// The account picker.
#include "app/core/U_kamoku_SEL.h"

#include "app/core/TableFields.h"
#include "app/core/U_DM.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// The digits typed into the grid, shared by every picker of the run; emptied when used.
std::string TypedDigits;

}  // namespace

// Any modal result other than mrOk counts as no choice, so a picker must set mrOk only for a row
// that may be taken.
bool ChosenInPicker(ui::TForm& Picker) { return Picker.ShowModal() == ui::mrOk; }

// The pattern has a wildcard on both sides, so Text may stand anywhere in the name: "O'Neil" gives
// 科目名 Like '%O''Neil%'. An empty Text gives '%%'.
std::string KamokuNameFilter(const std::string& Text) {
  // Inside the quoted pattern a quote is doubled, so a name with "'" is searched as typed.
  std::string quoted;
  for (char c : Text) {
    if (c == '\'') quoted += '\'';
    // A quoted text of a filter cannot hold a line break (pasted into the box): it is
    // searched as any one character, which still lets a name with the break through.
    quoted += c == '\r' || c == '\n' ? '_' : c;
  }
  return "科目名 Like '%" + quoted + "%'";
}

// Builds the controls and wires the handlers but leaves Table1 closed; it is opened when the
// window is shown.
Tkamoku_SEL::Tkamoku_SEL(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kamoku_SEL");
  SetCaption("科目選択");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 460, 560);

  auto label = [this](const char* Caption, int Left, int Top, int Width) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetBounds(Left, Top, Width, 20);
    return l;
  };
  Label1 = label("科目の選択", 8, 8, 200);
  Label2 = label("科目コードジャンプ", 8, 32, 150);
  Label3 = label("例）　科目コード ＋ Enter ", 160, 32, 280);
  Edit2 = new ui::TEdit(this);
  Edit2->SetName("Edit2");
  Edit2->SetParent(this);
  Edit2->SetBounds(300, 28, 80, 24);
  Edit2->SetMaxLength(5);
  Edit2->SetVisible(false);

  Label4 = label("科目名での絞り込み", 8, 60, 150);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetBounds(160, 56, 180, 24);
  Edit1->SetImeMode(ui::imHira);
  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("解除");
  Button1->SetBounds(348, 56, 80, 24);
  Label5 = label("例）　消耗品 　＋　Enter ", 160, 84, 280);

  RadioGroup5 = new ui::TRadioGroup(this);
  RadioGroup5->SetName("RadioGroup5");
  RadioGroup5->SetParent(this);
  RadioGroup5->SetCaption("表示選択");
  RadioGroup5->Items().Add("すべて表示");
  RadioGroup5->Items().Add("選択した科目のみ");
  RadioGroup5->SetItemIndex(0);
  RadioGroup5->SetBounds(300, 4, 150, 50);
  RadioGroup5->SetVisible(false);

  Table1 = new TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("AAA");
  Table1->SetTableName("kamoku");
  // FindNearest compares with the fields of the current index, so both code jumps depend on this
  // order.
  Table1->SetIndexFieldNames("code");
  Table1->SetReadOnly(true);
  // Stored for the callers; the name filter takes its place when the user narrows.
  Table1->SetFilter("FlgJ=1");
  // The grid shows only the code and the name, but Selectable and the drawing read FlgA, FlgB,
  // FlgD, FlgG and FlgH by name, so those must stay exposed.
  ExposeFieldsOnOpen(*Table1, {"code", "FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgG", "FlgF",
                               "FlgJ", "FlgH", "科目名"});
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);

  DBGrid1 = new ui::TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 110, 444, 440);
  DBGrid1->SetReadOnly(true);
  // The whole row is marked, and the mark stays visible while the focus is in the name box.
  DBGrid1->SetOptions(DBGrid1->Options() + ui::TDBGridOptions{ui::dgRowSelect, ui::dgAlwaysShowSelection} -
                      ui::TDBGridOptions{ui::dgEditing});
  for (auto [field, title, width] : {std::tuple{"code", "科目ｺｰﾄﾞ", 70}, std::tuple{"科目名", "科目名", 300}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = field;
    column->Title.Caption = title;
    column->Width = width;
  }
  DBGrid1->SetDataSource(DataSource1);

  DBGrid1->SetTabOrder(0);
  Edit1->SetTabOrder(1);
  Button1->SetTabOrder(2);

  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnShow = [this](db::TComponent*) {
    // A table that is already open is left alone and keeps its cursor and filter.
    if (!Table1->Active()) Table1->Open();
    SetActiveControl(DBGrid1);
  };
  DBGrid1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { DBGrid1KeyPress(Key); };
  DBGrid1->OnDblClick = [this](db::TComponent*) { DBGrid1DblClick(); };
  DBGrid1->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol,
                                     ui::TColumn* Column, ui::TGridDrawState State) {
    DBGrid1DrawColumnCell(Rect, DataCol, Column, State);
  };
  Edit1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { Edit1KeyPress(Key); };
  Edit2->OnKeyPress = [this](db::TComponent*, char32_t& Key) { Edit2KeyPress(Key); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  RadioGroup5->OnClick = [this](db::TComponent*) { RadioGroup5Click(); };
}

Tkamoku_SEL::~Tkamoku_SEL() = default;

// Judges the row under Table1's cursor; a closed or empty table has no row to choose. Enter, the
// double click and the drawing all ask here, so a rule changed here changes both what can be
// chosen and what is drawn blue.
bool Tkamoku_SEL::Selectable() const {
  if (!Table1->Active() || Table1->IsEmpty()) return false;
  auto flag = [this](const char* Name) { return Table1->FieldByName(Name)->AsInteger(); };
  const int a = flag("FlgA"), b = flag("FlgB"), g = flag("FlgG"), h = flag("FlgH");
  if (a != 0) return false;
  // These FlgG values rule a row out whatever its FlgB is, unlike the 901 to 919 range below.
  for (int fixed : {110, 112, 119, 120, 31, 41})
    if (g == fixed) return false;
  if (h == 130) return false;
  // This edition's statement rows that a balance-sheet account feeds through its link.
  if (EditionCode == "Morvix1" && b == 2 && h > 20 && h < 80) return false;
  // Both ends are included, and only FlgB 1 is concerned: FlgG 905 is refused with FlgB 1 but
  // passes with FlgB 2.
  if (b == 1 && g >= 901 && g <= 919) return false;
  return true;
}

void Tkamoku_SEL::FormActivate() {}

void Tkamoku_SEL::RadioGroup5Click() {}

// Enter has three meanings, tried in order: jump if digits are pending, choose if the row is
// selectable, otherwise move down. With codes 41100 and 41300, typing 412 and Enter goes to 41300,
// and a second Enter chooses it.
void Tkamoku_SEL::DBGrid1KeyPress(char32_t& Key) {
  // Escape goes on to the window, which closes as its close box does.
  if (Key == U'\x1b') return;
  if (Key >= U'0' && Key <= U'9') {
    TypedDigits += static_cast<char>(Key);
  } else if (Key == U'\r' && !TypedDigits.empty()) {
    // Without an exact match the cursor lands on the next higher code. Clearing the digits
    // afterwards lets the next Enter choose instead of jumping again.
    Table1->FindNearest({db::Variant(TypedDigits)});
    TypedDigits.clear();
  } else if (Key == U'\r' && Selectable()) {
    SetModalResult(ui::mrOk);
  } else if (TypedDigits.empty()) {
    // Reached by a refused Enter and by other keys when no digits wait. While digits are pending,
    // such a key does nothing and the digits are kept.
    Table1->Next();
  }
  // Zero marks the key as handled, so the grid does not act on it as well.
  Key = 0;
}

// A row that may not be chosen leaves the picker open, without a message.
void Tkamoku_SEL::DBGrid1DblClick() {
  if (Selectable()) SetModalResult(ui::mrOk);
}

// Red is tested first, so an account with FlgD 1 is red even when it cannot be chosen, as with
// FlgA 2. Plain rows return early and keep the drawing they have.
void Tkamoku_SEL::DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                        ui::TGridDrawState State) {
  if (Table1->FieldByName("FlgD")->AsInteger() == 1) DBGrid1->Canvas().Font.Color = ui::clRed;
  else if (!Selectable()) DBGrid1->Canvas().Font.Color = ui::clBlue;
  else return;
  // The new font colour shows only when the cell is drawn again.
  DBGrid1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

// The name filter replaces the stored FlgJ=1 text and is switched on here. The focus goes to the
// grid, so the next Enter works on the narrowed list.
void Tkamoku_SEL::Edit1KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  Table1->SetFilter(KamokuNameFilter(Edit1->Text()));
  Table1->SetFiltered(true);
  DBGrid1->SetFocus();
  Key = 0;
}

// Jumps by the text of the box alone; the digits typed into the grid play no part.
void Tkamoku_SEL::Edit2KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  Table1->FindNearest({db::Variant(Edit2->Text())});
  Key = 0;
}

// Switches filtering off without restoring the earlier filter text. Pending digits are dropped
// too, so that the next Enter in the grid does not jump to a code typed before.
void Tkamoku_SEL::Button1Click() {
  Table1->SetFiltered(false);
  Edit1->SetText("");
  TypedDigits.clear();
  DBGrid1->SetFocus();
}

}  // namespace app

// The description box: choose, insert, search, delete; the ranks of a pair stay 1 .. n.
#include "app/journal/U_tekiyou.h"

#include "app/core/U_DM.h"
#include "app/journal/LearnRanks.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// The order matches the table's index and the arguments given to FindKey: the pair first, then the
// rank within it.
const std::vector<std::string> kKeyFields = {"code1", "code2", "RenNo"};
// The search; the typed text goes in as the parameter PM4, so that it is only a pattern.
constexpr const char* kSearchPerDepartment =
    "Select * From tekiyou  Where BMNFlg=:PM1 and code1=:PM2 and code2=:PM3 and [摘要名] like :PM4 "
    "Order By RenNo ";
// There is no PM1 in this text, so Edit1KeyPress sets that parameter only for the statement above.
constexpr const char* kSearchAll =
    "Select * From tekiyou  Where code1=:PM2 and code2=:PM3 and [摘要名] like :PM4 Order By RenNo ";
constexpr const char* kSlash = "／";

}  // namespace

// Cuts a text after the first full-width slash plus one character, and returns a text without that
// slash unchanged. "水道代／６月分" becomes "水道代／６": the slash is at byte 9, end moves to 12, and the
// three-byte ６ takes it to 15. Cutting the result again changes nothing.
std::string KeptDescription(const std::string& Text) {
  const size_t slash = Text.find(kSlash);
  if (slash == std::string::npos) return Text;
  size_t end = slash + std::string(kSlash).size();
  if (end < Text.size()) {
    // The one character after the slash, whole.
    const auto lead = static_cast<unsigned char>(Text[end]);
    // The UTF-8 lead byte gives the length of the character, so the cut never falls between its
    // bytes.
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // A text that breaks off inside its last character would otherwise put end past the text.
    end = std::min(Text.size(), end + len);
  }
  return Text.substr(0, end);
}

Ttekiyou::Ttekiyou(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("tekiyou");
  SetCaption("摘要の選択");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 520, 560);

  auto label = [this](const char* Caption, int Left, int Top, int Width) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetBounds(Left, Top, Width, 20);
    return l;
  };
  Label1 = label("検索", 8, 12, 40);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetBounds(52, 8, 240, 24);
  Edit1->SetImeMode(ui::imHira);
  Label2 = label("Enterを押す", 300, 12, 120);

  Table1 = new kolvex::comp::TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("WWW");
  Table1->SetTableName("tekiyou");
  // SetRange and FindKey read their values in this order, and within a pair the rows appear by
  // rank.
  Table1->SetIndexFieldNames("code1;code2;RenNo");
  Table1->BeforePost = [this](db::TDataSet&) { Table1BeforePost(); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);
  Query1 = new kolvex::comp::TKOLVEXQuery(this);
  Query1->SetName("Query1");
  Query1->SetSessionName("BBB");
  Query1->SetDatabaseName("WWW");
  // A search result takes no new rows; the abort stops the insert without an error message.
  Query1->BeforeInsert = [](db::TDataSet&) { throw rtl::EAbort(); };
  // An edit in the search result reaches the table through this handler.
  Query1->BeforePost = [this](db::TDataSet&) { Query1BeforePost(); };
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetDataSet(Query1);

  DBGrid1 = new ui::TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 40, 380, 380);
  ui::TColumn* text = DBGrid1->Columns().Add();
  text->FieldName = "摘要名";
  text->Title.Caption = "摘要名";
  text->Width = 340;
  text->ImeMode = ui::imHira;
  // The box holds what a line keeps of a description, so that the text it hands back is
  // never cut on the line.
  text->MaxLength = JournalDescriptionWidth;
  DBGrid1->SetDataSource(DataSource1);

  auto button = [this](const char* Name, const char* Caption, int Top) {
    auto* b = new ui::TBitBtn(this);
    b->SetName(Name);
    b->SetParent(this);
    b->SetCaption(Caption);
    b->SetBounds(396, Top, 116, 30);
    return b;
  };
  BitBtn1 = button("BitBtn1", "挿　　入", 40);
  BitBtn2 = button("BitBtn2", "不要な摘要名の削除", 80);
  Label3 = label("摘要の選択はエンターキーを押してください。", 8, 428, 500);
  Label4 = label(
      "○　新しい摘要名の登録は空白欄までカーソルを移動するか、[挿入]を\n"
      "　　押して挿入してください。\n"
      "○　水道代／６月分と登録すると、[／] までが記憶されます。\n"
      "○　摘要名は半角３０文字（全角15文字）以内です。",
      8, 452, 500);
  Label4->SetWordWrap(true);
  Label4->SetBounds(8, 452, 500, 80);

  Edit1->SetTabOrder(0);
  DBGrid1->SetTabOrder(1);
  BitBtn1->SetTabOrder(2);
  BitBtn2->SetTabOrder(3);
  // Set up once per showing: the form is activated again whenever a message box over it
  // closes, which can be in the middle of a post.
  OnShow = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  DBGrid1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { DBGrid1KeyDown(Key, Shift); };
  Edit1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { Edit1KeyPress(Key); };
  Edit1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { Edit1KeyDown(Key, Shift); };
  BitBtn1->OnClick = [this](db::TComponent*) { BitBtn1Click(); };
  BitBtn2->OnClick = [this](db::TComponent*) { BitBtn2Click(); };
}

Ttekiyou::~Ttekiyou() = default;

// The grid's data source is the only record of which list is showing, so switching it also
// switches how Enter, Up and delete behave.
bool Ttekiyou::ShowsSearch() const { return DBGrid1->DataSource() == DataSource2; }

// Depends on FPM15, so FormActivate has to read that first. With any value but 1 the filter text
// is set but not applied, and rows of all departments show.
void Ttekiyou::SetDepartmentFilter() {
  Table1->SetFilter("BMNFlg=" + BumonCode);
  Table1->SetFiltered(FPM15 == 1);
}

// The caller must have put the pair into EntryExchange[0] and [1] before showing the box. An empty
// head table counts as PM15 = 0, which means no department filter.
void Ttekiyou::FormActivate() {
  DBGrid1->SetDataSource(DataSource1);
  TKOLVEXTable& head = *DM->HeadM;
  head.Open();
  FPM15 = head.IsEmpty() ? 0 : head.FieldByName("PM15")->AsInteger();
  head.Close();
  SetDepartmentFilter();
  if (!Table1->Active()) Table1->Open();
  // Start and end are the same pair, so just its rows remain, whatever their rank. The table has
  // to be open by now.
  Table1->SetRange({db::Variant(EntryExchange[0]), db::Variant(EntryExchange[1])},
                   {db::Variant(EntryExchange[0]), db::Variant(EntryExchange[1])});
  Table1->First();
  SetActiveControl(DBGrid1);
}

void Ttekiyou::FormClose() {
  Table1->Close();
  Query1->Close();
}

// Runs on every post to Table1, whether from the grid, Choose, the search or the insert button. A
// row typed on the blank line has no codes until Choose fills them in, so leaving it any other way
// is refused; one filled code is enough to pass.
void Ttekiyou::Table1BeforePost() {
  db::TField& code1 = *Table1->FieldByName("code1");
  db::TField& code2 = *Table1->FieldByName("code2");
  if (code1.AsString().empty() && code2.AsString().empty()) {
    ui::ShowMessage("エンターキーを押してください。");
    throw rtl::EAbort();
  }
  db::TField& text = *Table1->FieldByName("摘要名");
  const std::string kept = KeptDescription(text.AsString());
  if (kept != text.AsString()) text.SetAsString(kept);
}

// Carries an edited search row over to the table row with the same rank, or appends one if there
// is none. It leaves Table1 on that row, and Choose relies on this when it goes on with Table1's
// current row.
void Ttekiyou::Query1BeforePost() {
  const std::string text = Query1->FieldByName("摘要名")->AsString();
  const int rank = Query1->FieldByName("RenNo")->AsInteger();
  if (Table1->FindKey({db::Variant(EntryExchange[0]), db::Variant(EntryExchange[1]), db::Variant(int32_t(rank))})) {
    Table1->Edit();
    Table1->FieldByName("摘要名")->SetAsString(text);
  } else {
    Table1->Append();
    Table1->FieldByName("code1")->SetAsString(EntryExchange[0]);
    Table1->FieldByName("code2")->SetAsString(EntryExchange[1]);
    Table1->FieldByName("RenNo")->SetAsInteger(rank);
    Table1->FieldByName("摘要名")->SetAsString(text);
    Table1->FieldByName("BMNFlg")->SetAsInteger(BumonID);
  }
  Table1->Post();
  // This is the text as typed: the post above shortens only what the table stores.
  EntryExchange[8] = text;
}

// Ranks run over the whole pair, across departments, so the filter is off while they are
// renumbered. Choosing rank 3 of 4 leaves 0, 1, 2, 4: from the last row, 4 stays, 2 becomes 3, 1
// becomes 2 and 0 becomes 1. Starting with the 0 would put two rows at 1.
void Ttekiyou::RenumberPair(bool FromLast) {
  Table1->SetFiltered(false);
  if (FromLast) RenumberRanksFromLast(*Table1, kKeyFields, "RenNo");
  else RenumberRanksFromFirst(*Table1, kKeyFields, "RenNo");
  SetDepartmentFilter();
}

// Takes the current row as the choice, moves it to the head of its pair and closes the box with
// mrOk. An abort on the way leaves the box open.
void Ttekiyou::Choose() {
  try {
    if (ShowsSearch()) {
      if (Query1->IsEmpty()) return;
      // Post needs edit mode even when the user changed nothing, because Query1BeforePost does the
      // work of finding the table row.
      if (db::IsEditMode(Query1->State())) Query1->UpdateRecord();
      else Query1->Edit();
      Query1->Post();
    }
    // The text typed into the grid is the row's text from here on.
    if (db::IsEditMode(Table1->State())) Table1->UpdateRecord();
    else if (Table1->IsEmpty()) Table1->Append();
    else Table1->Edit();
    // A text stored before the box held its width (or written by another program) is
    // not handed to the line, which would cut it: the user shortens it first.
    const std::string text = Table1->FieldByName("摘要名")->AsString();
    // Counted in half-width columns, a full-width character taking two; a text of exactly the
    // limit passes.
    if (rtl::DisplayWidth(text) > JournalDescriptionWidth) {
      ui::ShowMessage("摘要名「" + text + "」は半角" + std::to_string(JournalDescriptionWidth) + "文字（全角" +
                      std::to_string(JournalDescriptionWidth / 2) + "文字）を超えていますので、伝票の摘要に入りません。"
                      "短くしてから選んでください。");
      throw rtl::EAbort();
    }
    db::TField& department = *Table1->FieldByName("BMNFlg");
    // A row that already has a department keeps it, even when another department chooses it.
    if (department.IsNull()) department.SetAsInteger(BumonID);
    // Must come before the post, which cuts the text after the slash: the caller gets "水道代／６月分"
    // while the table keeps "水道代／６". A choice from the search has already stored its text here.
    if (EntryExchange[8].empty()) EntryExchange[8] = Table1->FieldByName("摘要名")->AsString();
    Table1->FieldByName("code1")->SetAsString(EntryExchange[0]);
    Table1->FieldByName("code2")->SetAsString(EntryExchange[1]);
    // Rank 0 sorts ahead of 1, so the renumbering below makes this row the first, and the latest
    // choice heads the list next time.
    Table1->FieldByName("RenNo")->SetAsInteger(0);
    Table1->Post();
  } catch (const rtl::EAbort&) {
    if (db::IsEditMode(Table1->State())) Table1->Cancel();
    if (db::IsEditMode(Query1->State())) Query1->Cancel();
    // Nothing was chosen: a text taken up for this choice is not handed back by the next.
    EntryExchange[8].clear();
    return;
  }
  RenumberPair(true);
  Table1->Close();
  SetModalResult(ui::mrOk);
}

// Enter and Esc arrive as key downs: in the cell editor the grid takes them before a
// key press could follow.
void Ttekiyou::DBGrid1KeyDown(uint16_t& Key, ui::TShiftState) {
  if (Key == ui::VK_RETURN) {
    // A zeroed key counts as handled, so the grid does not act on it as well.
    Key = 0;
    Choose();
  } else if (Key == ui::VK_ESCAPE) {
    Key = 0;
    if (db::IsEditMode(Table1->State())) Table1->Cancel();
    EntryExchange[8].clear();
    Table1->Close();
    SetModalResult(ui::mrCancel);
  } else if (Key == ui::VK_UP) {
    db::TDataSet& shown = ShowsSearch() ? static_cast<db::TDataSet&>(*Query1) : *Table1;
    // While a cell is being edited, the key is left to the grid.
    if (db::IsEditMode(shown.State())) return;
    shown.Prior();
    // Going up past the start of the list leads to the search box; Down in Edit1 leads back.
    if (shown.Bof()) SetActiveControl(Edit1);
    Key = 0;
  }
}

void Ttekiyou::Edit1KeyDown(uint16_t& Key, ui::TShiftState) {
  if (Key != ui::VK_DOWN) return;
  SetActiveControl(DBGrid1);
  Key = 0;
}

// Enter runs the search and puts its result in the grid. Table1 stays open behind it, since
// choosing and deleting look up their row there.
void Ttekiyou::Edit1KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  Key = 0;
  Query1->Close();
  if (FPM15 == 1) {
    Query1->SetSQLText(kSearchPerDepartment);
    Query1->ParamByName("PM1")->SetAsInteger(BumonID);
  } else {
    Query1->SetSQLText(kSearchAll);
  }
  Query1->ParamByName("PM2")->SetAsString(EntryExchange[0]);
  Query1->ParamByName("PM3")->SetAsString(EntryExchange[1]);
  // The text may stand anywhere in the name: 水道 becomes %水道%. An empty box gives %%, which matches
  // every name that is not null.
  Query1->ParamByName("PM4")->SetAsString("%" + Edit1->Text() + "%");
  Query1->Open();
  DBGrid1->SetDataSource(DataSource2);
  SetActiveControl(DBGrid1);
}

// Stores an empty row at rank 0 first, so that it already has its codes, then renumbers it to 1
// and opens it for typing. Enter then takes it through Choose like any other row.
void Ttekiyou::BitBtn1Click() {
  DBGrid1->SetDataSource(DataSource1);
  try {
    Table1->Append();
    Table1->FieldByName("BMNFlg")->SetAsInteger(BumonID);
    Table1->FieldByName("code1")->SetAsString(EntryExchange[0]);
    Table1->FieldByName("code2")->SetAsString(EntryExchange[1]);
    Table1->FieldByName("RenNo")->SetAsInteger(0);
    Table1->FieldByName("摘要名")->SetAsString("");
    // Drops any text left from before, so that Choose takes the one typed into the new row.
    EntryExchange[8].clear();
    Table1->Post();
  } catch (const rtl::EAbort&) {
    if (db::IsEditMode(Table1->State())) Table1->Cancel();
    return;
  }
  RenumberPair(true);
  Table1->First();
  Table1->Edit();
  SetActiveControl(DBGrid1);
}

void Ttekiyou::BitBtn2Click() {
  if (ShowsSearch()) {
    // The search row stands for the table row of the same rank.
    const bool found =
        !Query1->IsEmpty() && Table1->FindKey({db::Variant(EntryExchange[0]), db::Variant(EntryExchange[1]),
                                               db::Variant(int32_t(Query1->FieldByName("RenNo")->AsInteger()))});
    // The rank has been read by now, and the result would no longer match the table once rows are
    // deleted and renumbered.
    Query1->Close();
    DBGrid1->SetDataSource(DataSource1);
    // Without a match Table1 may stand on some other row, so nothing is deleted.
    if (!found) {
      SetActiveControl(DBGrid1);
      return;
    }
  }
  if (!Table1->IsEmpty()) {
    Table1->Delete();
    // Closes the gap from the front: deleting rank 2 of 4 leaves 1, 3, 4, where 3 becomes 2 before
    // 4 becomes 3.
    RenumberPair(false);
  }
  SetActiveControl(DBGrid1);
}

}  // namespace app

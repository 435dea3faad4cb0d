// The voucher entry form: its controls and datasets, the preparation when shown, the
// activation and the closing.
#include "app/journal/U_Input3.h"

#include <filesystem>
#include <functional>

#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3_Texts.h"
#include "app/journal/U_Input3_VoucherList.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/format.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/application.h"
#include "platform/ui/db_check_box.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_ctrl_grid.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {

std::vector<TDenpyou3> VoucherLineArray;
int FormBumonID = 0;
std::string FormBumonCode, FormBumonName;
int VoucherYear = 0, VoucherMonth = 0, VoucherDay = 0;
std::string DenpyoNoToOpen;
int FullShowPending = 0;
int SearchLoaded = 0, SearchEdited = 0;

namespace {

using input3::kAutoBumon;
using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

const char* const kVoucherSum =
    "Select Count(*) , SUM(Lkingaku) LKei , SUM(Rkingaku) Rkei"
    "  from wkdenpyo";
// One stored voucher with the names of its accounts, sub-accounts and departments and
// the accounts' sub-account and tax flags.
const char* const kVoucherLines =
    "Select denpyou1.*, LK.\"科目名\" AS Lkamokumei, RK.\"科目名\" AS Rkamokumei,"
    " LH.\"補助科目名\" AS LHkamokumei, RH.\"補助科目名\" AS RHkamokumei,"
    " B.code AS Bumoncode, B.Bumonmei AS Bumonmei, NB.Bumonmei AS naitoribumonmei,"
    " LK.FlgD AS LflgD, RK.FlgD AS RflgD, LK.FlgF AS LflgF, RK.FlgF AS RflgF"
    " From denpyou1"
    " Left Join kamoku AS LK On denpyou1.Lcode = LK.code"
    " Left Join kamoku AS RK On denpyou1.Rcode = RK.code"
    " Left Join hojokamoku AS LH On denpyou1.Lcode = LH.kamoku_CD and denpyou1.LHcode = LH.hojo_CD"
    " Left Join hojokamoku AS RH On denpyou1.Rcode = RH.kamoku_CD and denpyou1.RHcode = RH.hojo_CD"
    " Left Join Bumon AS B On denpyou1.FlgT = B.code"
    " Left Join Bumon AS NB On denpyou1.FlgW = NB.code"
    " where denpyou1.SNo = :SNo"
    " Order By Sub_No";

const char* const kProblem = "問題が発生！！";

// The settings rows of Regist the form keeps.
constexpr int kFormSettingsRow = 1;
constexpr int kBudgetPopupRow = 7345;

// The tax-class lists the tax-class fields show as their hints.
const char* const kGeneralTaxClasses =
    "0　非課税\n1　課　税\n2　免　税\n3　使途特定\n4　不特定\n5　その他特定\n6　その他２";
const char* const kDeemedTaxClasses =
    "0 非課税\n1 率90(8%)\n2 率80(8%)\n3 率70(8%)\n4 率60(8%)\n5 率50(8%)\n6 率40(8%)\n"
    "7 率90(10%)\n8 率80(10%)\n9 率70(10%)\n10 率60(10%)\n11 率50(10%)\n12 率40(10%)";

// The editions with journal examples on the maker's site, with their accounting titles.
struct TEditionTitle {
  const char* Edition;
  const char* Title;
};
constexpr TEditionTitle kEditionTitles[] = {
    {"Dusorx4", "公益法人会計"}, {"Brimex2", "社会福祉法人会計"}, {"Lunetx2", "学校法人会計"},
    {"Pelnax1", "NPO法人会計"},  {"Morvix1", "宗教法人会計"},     {"Sovrax1", "管理組合会計"},
    {"Quilax1", "労働組合会計"},
};

// The editions whose lines name an internal transaction's partner department.
bool HasPartnerColumn() { return EditionCode == "Brimex2" || EditionCode == "Dusorx4"; }

// The line grid's panel: two rows of fields, a line 45 pixels high.
constexpr int kPanelHeight = 45;
constexpr int kRowHeight = 21;
constexpr int kUpper = 1, kLower = 23;
constexpr int kGridTop = 58;
constexpr int kWideGrid = 1225, kNarrowGrid = 1020;
// The width the form is laid out for, and what a narrower screen takes from the lines'
// descriptions and department names.
constexpr int kDesignWidth = 1280;
constexpr int kDescriptionCut = 170, kDepartmentNameCut = 50;
// What the screen keeps besides the grid's rows.
constexpr int kScreenBesidesGrid = 359;
// What a maximized window's client keeps above the bottom of its pages: the header, the
// tabs and the pages' border.
constexpr int kAboveThePages = 100;

// The work table of the lines on screen, its text columns as wide as the schema makes
// every text column of the application.
std::string MakeWorkTableSQL() {
  auto chr = [](int n) { return "CHAR(" + std::to_string(WidenedTextSize(n)) + ")"; };
  return "DROP TABLE IF EXISTS \"wkdenpyo\";\n"
         "CREATE TABLE \"wkdenpyo\" (\n"
         "  \"SNo\" INTEGER,\n  \"Sub_No\" FLOAT,\n  \"Hizuke\" DATE,\n"
         "  \"Lcode\" " + chr(5) + ",\n  \"Rcode\" " + chr(5) + ",\n"
         "  \"LHcode\" " + chr(3) + ",\n  \"RHcode\" " + chr(3) + ",\n"
         "  \"Lkamoku\" " + chr(40) + ",\n  \"Rkamoku\" " + chr(40) + ",\n"
         "  \"LHkamoku\" " + chr(20) + ",\n  \"RHkamoku\" " + chr(20) + ",\n"
         "  \"LKingaku\" MONEY,\n  \"RKingaku\" MONEY,\n"
         "  \"tekiyou1\" " + chr(40) + ",\n  \"tekiyou2\" " + chr(40) + ",\n"
         "  \"LflgF\" INTEGER,\n  \"RflgF\" INTEGER,\n  \"LflgS\" INTEGER,\n  \"RflgS\" INTEGER,\n"
         "  \"LkubunS\" " + chr(10) + ",\n  \"RkubunS\" " + chr(10) + ",\n"
         "  \"flgT\" INTEGER,\n  \"flgU\" INTEGER,\n  \"flgV\" INTEGER,\n  \"flgW\" INTEGER,\n"
         "  \"flgBumon\" INTEGER,\n"
         "  \"Bumonmei\" " + chr(20) + ",\n  \"naitoriBumonmei\" " + chr(20) + ",\n"
         "  PRIMARY KEY (\"SNo\", \"Sub_No\")\n);\n";
}

using tools::Make;

TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* Database,
                       const char* Table) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(Table);
  return t;
}

TKOLVEXQuery* NewQuery(db::TComponent* Owner, const char* Name, const char* Database,
                       const std::string& SQL) {
  auto* q = new TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName(Database);
  q->SetSQLText(SQL);
  return q;
}

ui::TPanel* HelpPanel(db::TComponent* Owner, ui::TControl* Parent, const char* Name, const char* Caption,
                      int Left, int Top, int Width) {
  auto* p = Make<ui::TPanel>(Owner, Parent, Name, Left, Top, Width, 26);
  p->SetCaption(Caption);
  p->SetColor(ui::clInfoBk);
  p->SetCursor(ui::crHandPoint);
  return p;
}

// ---- the settings rows of Regist ------------------------------------------------------------

// Regist open and on row Id; false when the row is not there.
bool FindSettingsRow(TKOLVEXTable& Regist, int Id) {
  if (!Regist.Active()) Regist.Open();
  return Regist.FindKey({db::Variant(int32_t(Id))});
}

int SettingsP1(int Id) {
  TKOLVEXTable& regist = *DM->RegTB;
  const int p1 = FindSettingsRow(regist, Id) ? regist.FieldByName("P1")->AsInteger() : 0;
  regist.Close();
  return p1;
}

// Edits the settings row Id, appending it when missing. Another program opening the
// voucher form may append the same row between the look-up and the post: the row is
// then there, and it is edited instead.
void WriteSettingsRow(int Id, const std::function<void(TKOLVEXTable&)>& Set) {
  TKOLVEXTable& regist = *DM->RegTB;
  for (bool retried = false;; retried = true) {
    try {
      if (FindSettingsRow(regist, Id)) {
        regist.Edit();
      } else {
        regist.Append();
        regist.FieldByName("ID")->SetAsInteger(Id);
      }
      if (Set) Set(regist);
      PostSettingsRow(regist);
      break;
    } catch (const kolvex::EKOLVEXEngineError& e) {
      if (db::IsEditMode(regist.State())) regist.Cancel();
      if (!retried && e.ErrorCode == kolvex::KOLVEX_KEYVIOL) continue;
      regist.Close();
      throw;
    } catch (...) {
      if (db::IsEditMode(regist.State())) regist.Cancel();
      regist.Close();
      throw;
    }
  }
  regist.Close();
}

void EnsureSettingsRow(int Id) {
  TKOLVEXTable& regist = *DM->RegTB;
  const bool present = FindSettingsRow(regist, Id);
  regist.Close();
  if (!present) WriteSettingsRow(Id, nullptr);
}

void WriteSettingsP1(int Id, int P1) {
  WriteSettingsRow(Id, [P1](TKOLVEXTable& Regist) { Regist.FieldByName("P1")->SetAsInteger(P1); });
}

}  // namespace

std::string AccountingTitle(const std::string& Edition) {
  for (const TEditionTitle& t : kEditionTitles)
    if (Edition == t.Edition) return t.Title;
  return "";
}

TInput3::TInput3(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Input3");
  SetCaption("伝票入力");
  SetBounds(0, 0, 1280, 860);
  SetWindowState(ui::wsMaximized);
  SetKeyPreview(true);

  // ---- the header
  Panel1 = Make<ui::TPanel>(this, this, "Panel1", 0, 0, 1280, 64);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetCaption("");
  DBNavigator1 = Make<ui::TDBNavigator>(this, Panel1, "DBNavigator1", 8, 4, 160, 26);
  DBNavigator1->SetVisibleButtons({ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast});
  BitBtn8 = Make<ui::TBitBtn>(this, Panel1, "BitBtn8", 8, 34, 160, 26);
  BitBtn8->SetShowHint(true);
  BitBtn8->OnClick = [this](db::TComponent*) { BitBtn8Click(); };
  PanelH1 = Make<ui::TPanel>(this, Panel1, "PanelH1", 176, 2, 900, 60);
  PanelH1->SetBevelOuter(ui::bvNone);
  PanelH1->SetCaption("");
  struct Command {
    ui::TButton** Button;
    const char* Name;
    const char* Caption;
    const char* Hint;
  };
  const Command commands[] = {
      {&Button7, "Button7", "補助作業", "伝票番号のﾘﾅﾝﾊﾞﾘﾝｸﾞなど"},
      {&Button5, "Button5", "伝票印刷", "仕訳伝票を印刷します。"},
      {&Button6, "Button6", "単票印刷", "表示されている伝票を印刷します。"},
      {&Button8, "Button8", "日記帳印刷", "仕訳日記帳を印刷します。"},
      {&Button9, "Button9", "調　書", "伝票番号のﾘﾅﾝﾊﾞﾘﾝｸﾞなど"},
  };
  int left = 0;
  for (const Command& c : commands) {
    *c.Button = Make<ui::TButton>(this, PanelH1, c.Name, left, 2, 96, 26);
    (*c.Button)->SetCaption(c.Caption);
    (*c.Button)->SetHint(c.Hint);
    (*c.Button)->SetShowHint(true);
    left += 100;
  }
  Button9->OnClick = [this](db::TComponent*) { Button9Click(); };
  CheckBox3 = Make<ui::TCheckBox>(this, PanelH1, "CheckBox3", 0, 34, 220, 22);
  CheckBox3->SetCaption("予算差異等のポップアップ");
  CheckBox3->OnClick = [this](db::TComponent*) {
    if (Edit6->CanFocus()) Edit6->SetFocus();
  };
  Panel8 = HelpPanel(this, PanelH1, "Panel8", "仕訳入力について", 510, 2, 180);
  Panel9 = HelpPanel(this, PanelH1, "Panel9", "", 510, 32, 180);
  Panel10 = HelpPanel(this, PanelH1, "Panel10", "ひな型登録・読込", 694, 2, 180);
  PanelH2 = Make<ui::TPanel>(this, Panel1, "PanelH2", 176, 2, 900, 60);
  PanelH2->SetBevelOuter(ui::bvNone);
  PanelH2->SetCaption("");
  PanelH2->Hide();
  Panel11 = HelpPanel(this, PanelH2, "Panel11", "仕訳一覧表及び仕訳検索について", 510, 2, 280);

  // ---- the pages
  PageControl1 = Make<ui::TPageControl>(this, this, "PageControl1", 0, 64, 1280, 796);
  PageControl1->SetAlign(ui::alClient);
  ui::TTabSheet** sheets[] = {&TabSheet1, &TabSheet2, &TabSheet3, &TabSheet4};
  const char* const sheetCaptions[] = {"仕訳入力", "仕訳一覧表", "仕訳検索", "仕訳点検"};
  for (int i = 0; i < 4; ++i) {
    *sheets[i] = new ui::TTabSheet(this);
    (*sheets[i])->SetName("TabSheet" + std::to_string(i + 1));
    (*sheets[i])->SetCaption(sheetCaptions[i]);
    (*sheets[i])->SetPageControl(PageControl1);
  }
  PageControl1->SetActivePageIndex(0);

  // ---- the entry page: number, mode, number search, date, marks, department
  ui::TTabSheet* entry = TabSheet1;
  EditEx1 = Make<ui::TEdit>(this, entry, "EditEx1", 8, 4, 90, 24);
  EditEx1->SetReadOnly(true);
  EditEx1->SetTabStop(false);
  EditEx1->SetAlignment(db::taRightJustify);
  Label12 = Make<ui::TLabel>(this, entry, "Label12", 104, 6, 120, 20);
  Label12->SetAutoSize(false);
  Label3 = Make<ui::TLabel>(this, entry, "Label3", 232, 8, 84, 18);
  Label3->SetCaption("伝票番号検索");
  Edit3 = Make<ui::TEdit>(this, entry, "Edit3", 318, 4, 80, 24);
  Edit3->SetMaxLength(7);
  Edit4 = Make<ui::TEdit>(this, entry, "Edit4", 420, 4, 50, 24);
  Edit4->SetMaxLength(4);
  Edit5 = Make<ui::TEdit>(this, entry, "Edit5", 476, 4, 32, 24);
  Edit5->SetMaxLength(2);
  Edit6 = Make<ui::TEdit>(this, entry, "Edit6", 514, 4, 32, 24);
  Edit6->SetMaxLength(2);
  Label2 = Make<ui::TLabel>(this, entry, "Label2", 554, 6, 80, 20);
  Label2->SetCaption("書込完了");
  Label2->SetColor(ui::clYellow);
  Label2->SetVisible(false);
  CheckBox1 = Make<ui::TCheckBox>(this, entry, "CheckBox1", 640, 6, 100, 20);
  CheckBox1->SetCaption("整理伝票");
  CheckBox2 = Make<ui::TCheckBox>(this, entry, "CheckBox2", 746, 6, 110, 20);
  CheckBox2->SetCaption("未決済伝票");
  ComboBox1 = Make<ui::TComboBox>(this, entry, "ComboBox1", 862, 4, 200, 24);
  ComboBox1->SetStyle(ui::csDropDownList);
  ComboBox1->SetDropDownCount(20);
  EditEx14 = Make<ui::TEdit>(this, entry, "EditEx14", 1070, 4, 60, 24);
  EditEx14->SetReadOnly(true);
  EditEx14->SetTabStop(false);
  EditEx14->SetAlignment(db::taRightJustify);

  // ---- the line grid: captions, then one panel per line
  struct Caption {
    const char* Text;
    int Left;
  };
  for (const Caption& c : {Caption{"No", 6}, Caption{"借方科目／補助科目", 38}, Caption{"借方金額／税区分", 214},
                           Caption{"貸方科目／補助科目", 318}, Caption{"貸方金額／税区分", 494},
                           Caption{"摘　　要", 598}}) {
    auto* l = Make<ui::TLabel>(this, entry, "", c.Left, 38, 170, 18);
    l->SetCaption(c.Text);
  }
  LabelBumon = Make<ui::TLabel>(this, entry, "LabelBumon", 1030, 38, 60, 18);
  LabelBumon->SetCaption("部門");
  LabelNaitori = Make<ui::TLabel>(this, entry, "LabelNaitori", 1090, 38, 140, 18);
  LabelNaitori->SetCaption("内部取引の相手部門");
  DBCtrlGrid1 = Make<ui::TDBCtrlGrid>(this, entry, "DBCtrlGrid1", 4, kGridTop, kWideGrid, 3 * kPanelHeight);
  DBCtrlGrid1->SetPanelHeight(kPanelHeight);
  // The work table always holds VoucherLines lines: Down on the last one adds none.
  DBCtrlGrid1->SetAllowInsert(false);
  struct Field {
    ui::TDBEdit** Edit;
    const char* Name;
    const char* DataField;
    int Left, Top, Width, Height;
    bool ReadOnly;
  };
  const Field fields[] = {
      {&Sub_No, "Sub_No", "Sub_No", 2, kUpper, 30, 2 * kRowHeight + 1, true},
      {&L1, "L1", "Lcode", 34, kUpper, 52, kRowHeight, false},
      {&L2, "L2", "Lkamoku", 88, kUpper, 120, kRowHeight, true},
      {&L3, "L3", "LHcode", 34, kLower, 40, kRowHeight, false},
      {&L4, "L4", "LHkamoku", 76, kLower, 132, kRowHeight, true},
      {&L5, "L5", "LKingaku", 210, kUpper, 100, kRowHeight, false},
      {&L6, "L6", "LflgS", 210, kLower, 26, kRowHeight, false},
      {&L7, "L7", "LkubunS", 238, kLower, 72, kRowHeight, true},
      {&R1, "R1", "Rcode", 314, kUpper, 52, kRowHeight, false},
      {&R2, "R2", "Rkamoku", 368, kUpper, 120, kRowHeight, true},
      {&R3, "R3", "RHcode", 314, kLower, 40, kRowHeight, false},
      {&R4, "R4", "RHkamoku", 356, kLower, 132, kRowHeight, true},
      {&R5, "R5", "RKingaku", 490, kUpper, 100, kRowHeight, false},
      {&R6, "R6", "RflgS", 490, kLower, 26, kRowHeight, false},
      {&R7, "R7", "RkubunS", 518, kLower, 72, kRowHeight, true},
      {&teki1, "teki1", "tekiyou1", 594, kUpper, 422, kRowHeight, false},
      {&teki2, "teki2", "tekiyou2", 594, kLower, 422, kRowHeight, false},
      {&bumonF, "bumonF", "flgT", 1022, kUpper, 36, 2 * kRowHeight + 1, false},
      {&DBEdit1, "DBEdit1", "Bumonmei", 1060, kUpper, 160, 2 * kRowHeight + 1, true},
      {&naitoriW1, "naitoriW1", "flgW", 1022, kLower, 36, kRowHeight, false},
      {&DBEdit3, "DBEdit3", "naitoriBumonmei", 1060, kLower, 160, kRowHeight, true},
  };
  for (const Field& f : fields) {
    *f.Edit = Make<ui::TDBEdit>(this, DBCtrlGrid1, f.Name, f.Left, f.Top, f.Width, f.Height);
    (*f.Edit)->SetDataSource(nullptr);
    (*f.Edit)->SetDataField(f.DataField);
    (*f.Edit)->SetReadOnly(f.ReadOnly);
    // Tab passes over a shown name: entering one hands the focus back to its amount, so
    // as a Tab stop it would send the user round the amount and tax class for ever.
    if (f.ReadOnly) (*f.Edit)->SetTabStop(false);
  }
  for (ui::TDBEdit* amount : {L5, R5}) {
    amount->SetMaxLength(24);
    amount->SetAlignment(db::taRightJustify);
  }
  for (ui::TDBEdit* taxClass : {L6, R6}) {
    taxClass->SetMaxLength(2);
    taxClass->SetShowHint(true);
  }
  // A description takes no more than the journal keeps of it (40 columns), so that the
  // save never cuts what was typed.
  for (ui::TDBEdit* text : {teki1, teki2}) {
    text->SetImeMode(ui::imOpen);
    text->SetMaxLength(40);
  }
  // A double-click on an account's name shows its budget for the line's department.
  L2->OnDblClick = [this](db::TComponent*) { ShowBudgetPopup(DenpyoWTB->FieldByName("Lcode")->AsString()); };
  R2->OnDblClick = [this](db::TComponent*) { ShowBudgetPopup(DenpyoWTB->FieldByName("Rcode")->AsString()); };
  naitoriW0 = Make<ui::TDBCheckBox>(this, DBCtrlGrid1, "naitoriW0", 926, kLower, 90, kRowHeight);
  naitoriW0->SetCaption("内部取引");
  naitoriW0->SetDataField("flgW");
  naitoriW0->SetValueChecked("1");
  naitoriW0->SetValueUnchecked("0");
  ListBox1 = Make<ui::TListBox>(this, entry, "ListBox1", kWideGrid + 8, kGridTop, 140, 3 * kPanelHeight);
  ListBox1->SetTabStop(false);

  // ---- the entry page's commands and totals, below the grid
  BitBtn6 = Make<ui::TBitBtn>(this, entry, "BitBtn6", 8, 0, 110, 30);
  BitBtn6->SetCaption("書込（F7)");
  BitBtn6->SetHint("画面のデータを書き込みます。");
  BitBtn6->SetShowHint(true);
  Button1 = Make<ui::TButton>(this, entry, "Button1", 124, 0, 110, 30);
  Button1->SetCaption("新規登録(F5)");
  BitBtn5 = Make<ui::TBitBtn>(this, entry, "BitBtn5", 240, 0, 110, 30);
  BitBtn5->SetCaption("編集前に戻す");
  BitBtn7 = Make<ui::TBitBtn>(this, entry, "BitBtn7", 356, 0, 100, 30);
  BitBtn7->SetCaption("伝票削除");
  BitBtn_cpy = Make<ui::TBitBtn>(this, entry, "BitBtn_cpy", 462, 0, 100, 30);
  BitBtn_cpy->SetCaption("伝票複写");
  BitBtn_cpy->SetHint("部門間の伝票移動をします。");
  BitBtn_cpy->SetShowHint(true);
  Lkei = Make<ui::TEdit>(this, entry, "Lkei", 580, 0, 150, 24);
  Rkei = Make<ui::TEdit>(this, entry, "Rkei", 736, 0, 150, 24);
  sagaku = Make<ui::TEdit>(this, entry, "sagaku", 892, 0, 150, 24);
  for (ui::TEdit* e : {Lkei, Rkei, sagaku}) {
    e->SetReadOnly(true);
    e->SetTabStop(false);
    e->SetAlignment(db::taRightJustify);
  }
  RadioGroup1 = Make<ui::TRadioGroup>(this, entry, "RadioGroup1", 1050, 0, 220, 56);
  RadioGroup1->SetCaption("整列");
  RadioGroup1->SetColumns(2);
  RadioGroup1->Items().Add("伝票番号順");
  RadioGroup1->Items().Add("日付順");
  RadioGroup1->SetItemIndex(0);
  FBelowGrid = {BitBtn6, Button1, BitBtn5, BitBtn7, BitBtn_cpy, Lkei, Rkei, sagaku, RadioGroup1};

  // ---- the search page's period, department choice and result grid
  ui::TTabSheet* search = TabSheet3;
  DateEdit1 = Make<ui::TDateEdit>(this, search, "DateEdit1", 8, 8, 120, 24);
  DateEdit2 = Make<ui::TDateEdit>(this, search, "DateEdit2", 140, 8, 120, 24);
  RadioGroup3 = Make<ui::TRadioGroup>(this, search, "RadioGroup3", 272, 0, 180, 38);
  RadioGroup3->SetCaption("部門選択");
  RadioGroup3->SetColumns(2);
  RadioGroup3->Items().Add("すべて");
  RadioGroup3->Items().Add("部門別");
  RadioGroup3->SetItemIndex(0);
  ComboBox2 = Make<ui::TComboBox>(this, search, "ComboBox2", 460, 8, 180, 24);
  ComboBox2->SetStyle(ui::csDropDownList);
  ComboBox2->Hide();
  Panel13 = HelpPanel(this, search, "Panel13", "仕訳検索について", 660, 8, 160);
  LibXGrid1 = Make<TLibXGrid>(this, search, "LibXGrid1", 8, 48, 1250, 600);
  struct SearchColumn {
    const char* Field;
    const char* Title;
    bool ReadOnly;
  };
  const SearchColumn searchColumns[] = {
      {"SNo", "", true},       {"Sub_No", "", true},      {"hizuke", "", true},
      {"FlgU", "*1", false},   {"FlgV", "*2", false},     {"Lkingaku", "", false},
      {"Rkingaku", "", true},  {"LflgS", "", false},      {"Lcode", "", false},
      {"Lkamokumei", "", true}, {"LHcode", "", false},    {"LHkamokumei", "", true},
      {"RflgS", "", false},    {"Rcode", "", false},      {"Rkamokumei", "", true},
      {"RHcode", "", false},   {"RHkamokumei", "", true}, {"tekiyou1", "", false},
      {"tekiyou2", "", false}, {"FlgW", "内取", false},   {"FlgT", "部門", false},
  };
  for (const SearchColumn& c : searchColumns) {
    ui::TColumn* column = LibXGrid1->Columns().Add();
    column->FieldName = c.Field;
    column->Title.Caption = c.Title;
    column->ReadOnly = c.ReadOnly;
  }
  // ---- the check page
  Panel12 = HelpPanel(this, TabSheet4, "Panel12", "仕訳点検について", 8, 8, 160);

  // ---- datasets
  MakeQry = NewQuery(this, "MakeQry", "WWW", MakeWorkTableSQL());
  DenpyoWTB = NewTable(this, "DenpyoWTB", "WWW", "wkdenpyo");
  DSDenpyoW = new db::TDataSource(this);
  DSDenpyoW->SetName("DSDenpyoW");
  DSDenpyoW->SetDataSet(DenpyoWTB);
  BumonWTB = NewTable(this, "BumonWTB", "WWW", "BUMON");
  DenpyoSum = NewQuery(this, "DenpyoSum", "WWW", kVoucherSum);
  QrySNo = new TVoucherList(this);
  QrySNo->SetName("QrySNo");
  DSSNo = new db::TDataSource(this);
  DSSNo->SetName("DSSNo");
  DSSNo->SetDataSet(QrySNo);
  Query1 = NewQuery(this, "Query1", "AAA", kVoucherLines);
  TBLIns = NewTable(this, "TBLIns", "AAA", "denpyou1");
  DelQry = NewQuery(this, "DelQry", "AAA", "Delete From denpyou1 where SNo= :PM1");
  DBCtrlGrid1->SetDataSource(DSDenpyoW);
  for (const Field& f : fields) (*f.Edit)->SetDataSource(DSDenpyoW);
  naitoriW0->SetDataSource(DSDenpyoW);
  DBNavigator1->SetDataSource(DSSNo);

  // ---- events
  OnCreate = [this](db::TComponent*) { FormCreate(); };
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction& Action) { FormClose(Action); };
  OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { FormKeyDown(Key, Shift); };
  BitBtn6->OnClick = [this](db::TComponent*) { BitBtn6CliCk(); };
  BitBtn7->OnClick = [this](db::TComponent*) { BitBtn7CliCk(); };
  BitBtn_cpy->OnClick = [this](db::TComponent*) { BitBtn_cpyClick(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  DBNavigator1->OnClick = [this](db::TComponent*, ui::TNavigateBtn) { DBNavigator1Click(); };
  Edit3->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { Edit3KeyDown(Key, Shift); };
  ComboBox1->OnChange = [this](db::TComponent*) { ComboBox1Chosen(); };
  PageControl1->OnChanging = [this](db::TComponent*, bool& AllowChange) { PageControl1Changing(AllowChange); };
  PageControl1->OnChange = [this](db::TComponent*) { PageControl1Change(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  Button6->OnClick = [this](db::TComponent*) { Button6Click(); };
  Button8->OnClick = [this](db::TComponent*) { Button8Click(); };
  for (ui::TPanel* help : {Panel8, Panel9, Panel10, Panel11, Panel12, Panel13})
    help->OnClick = [this, help](db::TComponent*) { HelpPanelClick(help); };
  Button7->OnClick = [this](db::TComponent*) { Button7Click(); };
  WireLineFields();
  // The list, search and check pages.
  MakeJournalPages();
}

TInput3::~TInput3() {
  Destroying();
  ReleaseAuxiliaryForms();
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* dataSet = dynamic_cast<db::TDataSet*>(Components(i))) {
      try {
        dataSet->Close();
      } catch (const std::exception&) {
      }
    }
  }
}

// ---- creation and activation --------------------------------------------------------------

void TInput3::FormCreate() {
  FullShowPending = 1;
  // A command whose form is not in this program yet stays disabled.
  BitBtn8->SetEnabled(IsFormRegistered("TShiwakeMem3"));
  Button7->SetEnabled(IsFormRegistered("TInput_Work2"));
  Button5->SetEnabled(IsFormRegistered("TInput3Pform"));
  Button8->SetEnabled(IsFormRegistered("TInput3Pform2"));
  Button9->SetEnabled(IsFormRegistered("Tcyosyosettei"));
}

void TInput3::FormActivate() {
  SetCaption("データパス名【" + DataDir + "】");
  Panel9->SetVisible(!AccountingTitle(EditionCode).empty());
}

// ---- preparation --------------------------------------------------------------------------

void TInput3::FormShow() {
  // The tax-class fields list the classes of the year's tax method.
  const char* classes = TaxMethod == 0 ? kGeneralTaxClasses : kDeemedTaxClasses;
  L6->SetHint(classes);
  R6->SetHint(classes);
  Panel9->SetCaption(AccountingTitle(EditionCode) + "の仕訳例");
  CheckBox3->SetChecked(SettingsP1(kBudgetPopupRow) == 1);
  PageControl1->SetActivePageIndex(0);
  SetLineGridLayout();
  // With department passwords on, the department cannot change inside the form.
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{ComboBox1, ComboBox2, RadioGroup3})
    c->SetEnabled(RightsCheck != 1);
  PlaceLineGrid();
  FitToScreen();
  SearchLoaded = 0;
  SearchEdited = 0;
  EnsureSettingsRow(kFormSettingsRow);
  DateEdit1->SetDate(FiscalStart);
  DateEdit2->SetDate(rtl::Date());

  // The form's department is the current one; a voucher of department 0 opened from the
  // ledger (numbers from 990001) switches it to the automatic apportionment.
  FormBumonCode = BumonCode;
  FormBumonID = BumonID;
  FormBumonName = BumonName;
  if (VoucherEntryFlag == 0 && rtl::StrToIntDef(DenpyoNoToOpen, -1) > 990000) {
    FormBumonID = 0;
    FormBumonCode = "0";
    FormBumonName = kAutoBumon;
  }
  const bool noDepartment = FormBumonCode.empty();
  if (noDepartment) {
    FormBumonCode = "1";
    FormBumonID = 1;
  }
  if (VoucherEntryFlag == 1) DM->WkamokuCopy();
  FillDepartmentLists();
  if (noDepartment && ComboBox1->Items().Count() > 1) BumonName = ComboBox1->Items()[1];
  ComboBox1->SetItemIndex(FormBumonID);
  ComboBox2->SetItemIndex(FormBumonID);

  if (FullShowPending != 1) return;
  DenpyoWTB->Close();
  ExecChangingSQL(*MakeQry);
  MakeQry->Close();
  DefineWorkFields();
  // The journal must open before anything is shown of it.
  try {
    TKOLVEXTable& journal = *DM->denpyou1TB;
    const bool wasOpen = journal.Active();
    journal.Open();
    if (!wasOpen) journal.Close();
  } catch (const std::exception&) {
    ui::ShowMessage(kProblem);
    Close();
    return;
  }
  FullShowPending = 0;

  CreateAuxiliaryForms();

  // The voucher list holds the rows of kListOneSequence, or those of kListPerBumon of the
  // form's department; read once here, it is kept current by key afterwards.
  QrySNo->Close();
  QrySNo->SetDepartment(SNoPerBumon == 0 ? -1 : FormBumonID);
  ComboBox1->SetVisible(SNoPerBumon != 0);

  if (VoucherEntryFlag == 1) VoucherYear = 0;
  BumonWTB->Open();
  // The department change opens the list itself when it reloads it.
  ComBoBox1Change();
  if (!QrySNo->Active()) QrySNo->Open();

  if (VoucherEntryFlag == 0) {
    WalkListToText(DenpyoNoToOpen);
    if (!QrySNo->Eof()) DataGet();
  }
  if (Edit6->CanFocus()) Edit6->SetFocus();
  if (auto* pickerTable = dynamic_cast<TKOLVEXTable*>(AuxiliaryDataSet("TBumon_SEL", "BumonTB")))
    if (pickerTable->Active()) pickerTable->FindKey({db::Variant(int32_t(FormBumonID))});
}

void TInput3::SetLineGridLayout() {
  const bool departmentColumn = SNoPerBumon == 0;
  const bool wide = SNoPerBumon == 0 || NaitoriMode == 1;
  const bool partnerCheck = HasPartnerColumn() && NaitoriMode == 0;
  const bool partnerNumber = HasPartnerColumn() && NaitoriMode == 1;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{bumonF, DBEdit1, LabelBumon})
    c->SetVisible(departmentColumn);
  naitoriW0->SetVisible(partnerCheck);
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{naitoriW1, DBEdit3, LabelNaitori})
    c->SetVisible(partnerNumber);
  // The partner's number and name take the department column's lower row; without them
  // the department fields fill the line's height. The check box takes the end of the
  // second description.
  const int departmentHeight = partnerNumber ? kRowHeight : 2 * kRowHeight + 1;
  bumonF->SetHeight(departmentHeight);
  DBEdit1->SetHeight(departmentHeight);
  // On a narrow screen the descriptions and department names narrow and what stood right
  // of them moves in; the department list has no room beside the lines (the department
  // field's picker lists the same).
  const bool narrow = NarrowScreen();
  const int cut = narrow ? kDescriptionCut : 0, nameCut = narrow ? kDepartmentNameCut : 0;
  teki1->SetWidth(422 - cut);
  teki2->SetWidth((partnerCheck ? 330 : 422) - cut);
  naitoriW0->SetLeft(926 - cut);
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{bumonF, naitoriW1}) c->SetLeft(1022 - cut);
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{DBEdit1, DBEdit3}) {
    c->SetLeft(1060 - cut);
    c->SetWidth(160 - nameCut);
  }
  LabelBumon->SetLeft(1030 - cut);
  LabelLineKeys->SetLeft(1022 - cut - 8 - LabelLineKeys->Width());
  LabelNaitori->SetLeft(narrow ? 1022 - cut : 1090);
  DBCtrlGrid1->SetWidth(wide ? kWideGrid - cut - nameCut : kNarrowGrid - cut);
  ListBox1->SetVisible(wide && !narrow);
}

bool TInput3::NarrowScreen() const { return ui::Screen->Width() < kDesignWidth; }

void TInput3::FitToScreen() {
  // The other pages end above the bottom of the maximized window's client (the screen
  // without the desktop's panel and the window's title bar), less the header, the tabs
  // and the page's border above them: their grids end there, and the search page's
  // commands, totals and notes below its grid move up with it.
  const int pageBottom = ui::MaximizedClientHeight() - kAboveThePages;
  for (ui::TControl* grid : std::initializer_list<ui::TControl*>{DBGrid5, DBGrid6})
    grid->SetHeight(std::min(grid->Height(), pageBottom - grid->Top()));
  const int gridBottom = LibXGrid1->Top() + LibXGrid1->Height();
  int below = gridBottom;
  for (int i = 0; i < TabSheet3->ControlCount(); ++i)
    if (ui::TControl* c = TabSheet3->Controls(i); c->Top() >= gridBottom) below = std::max(below, c->Top() + c->Height());
  if (const int up = below - pageBottom; up > 0) {
    for (int i = 0; i < TabSheet3->ControlCount(); ++i)
      if (ui::TControl* c = TabSheet3->Controls(i); c->Top() >= gridBottom) c->SetTop(c->Top() - up);
    LibXGrid1->SetHeight(LibXGrid1->Height() - up);
  }
  if (!NarrowScreen()) return;
  const int room = ui::Screen->Width() - 24;  // the page's border and the window's frame
  // The header: the help panels side by side in less width.
  for (ui::TPanel* p : {PanelH1, PanelH2}) p->SetWidth(std::min(p->Width(), room - p->Left()));
  Panel8->SetBounds(510, 2, 150, Panel8->Height());
  Panel9->SetBounds(510, 32, 150, Panel9->Height());
  Panel10->SetBounds(664, 2, 150, Panel10->Height());
  // The entry page's first row.
  CheckBox1->SetBounds(640, 6, 90, CheckBox1->Height());
  CheckBox2->SetBounds(734, 6, 100, CheckBox2->Height());
  ComboBox1->SetBounds(838, 4, 120, ComboBox1->Height());
  EditEx14->SetBounds(962, 4, 50, EditEx14->Height());
  // The grids of the other pages scroll sideways within the screen.
  for (ui::TControl* grid : std::initializer_list<ui::TControl*>{DBGrid5, LibXGrid1})
    grid->SetWidth(std::min(grid->Width(), room - grid->Left()));
}

void TInput3::PlaceLineGrid() {
  const int rows = std::max(1, static_cast<int>((ui::Screen->Height() - kScreenBesidesGrid) / 44.0 + 0.5));
  DBCtrlGrid1->SetPanelHeight(kPanelHeight);
  DBCtrlGrid1->SetRowCount(rows);
  DBCtrlGrid1->SetHeight(rows * kPanelHeight);
  ListBox1->SetHeight(rows * kPanelHeight);
  const int below = kGridTop + rows * kPanelHeight + 6;
  for (ui::TControl* c : FBelowGrid) c->SetTop(below);
  if (!NarrowScreen()) return;
  // The totals narrower; the order choice and the line commands in a second row below.
  Lkei->SetBounds(580, below, 120, Lkei->Height());
  Rkei->SetBounds(704, below, 120, Rkei->Height());
  sagaku->SetBounds(828, below, 120, sagaku->Height());
  RadioGroup1->SetTop(below + 30);
  RadioGroup1->SetLeft(580);
  BitBtn3->SetBounds(806, below + 34, 66, BitBtn3->Height());
  BitBtn4->SetBounds(876, below + 34, 66, BitBtn4->Height());
}

void TInput3::FillDepartmentLists() {
  ComboBox1->Items().Clear();
  ComboBox2->Items().Clear();
  ListBox1->Items().Clear();
  TKOLVEXTable bumon;
  bumon.SetSessionName("BBB");
  bumon.SetDatabaseName("AAA");
  bumon.SetTableName("BUMON");
  bumon.Open();
  for (bumon.First(); !bumon.Eof(); bumon.Next()) {
    const int code = bumon.FieldByName("code")->AsInteger();
    const std::string name = bumon.FieldByName("Bumonmei")->AsString();
    const std::string item = rtl::Format("%2d ", {code}) + name;
    ComboBox1->Items().Add(item);
    ListBox1->Items().Add(item);
    ComboBox2->Items().Add(name);
  }
  bumon.Close();
  const std::string automatic = std::string(" 0 ") + kAutoBumon;
  if (ComboBox1->Items().Count() > 0) {
    ComboBox1->Items().Put(0, automatic);
    ListBox1->Items().Put(0, automatic);
    ComboBox2->Items().Put(0, automatic);
  }
}

// ---- the pickers and auxiliary forms ------------------------------------------------------

void TInput3::CreateAuxiliaryForms() {
  for (const char* name : kAuxiliaryForms) {
    if (!IsFormRegistered(name) || AuxiliaryForm(name) != nullptr) continue;
    ui::TForm* form = CreateRegisteredForm(name, this);
    FAuxiliaryForms.emplace_back(name, form);
    for (int i = 0; i < form->ComponentCount(); ++i)
      if (auto* table = dynamic_cast<TKOLVEXTable*>(form->Components(i))) table->Open();
  }
}

void TInput3::ReleaseAuxiliaryForms() {
  std::vector<std::pair<std::string, ui::TForm*>> forms;
  forms.swap(FAuxiliaryForms);
  for (auto& [name, form] : forms) {
    for (int i = form->ComponentCount() - 1; i >= 0; --i) {
      if (auto* dataSet = dynamic_cast<db::TDataSet*>(form->Components(i))) {
        try {
          dataSet->Close();
        } catch (const std::exception&) {
        }
      }
    }
    form->Release();
  }
}

ui::TForm* TInput3::AuxiliaryForm(const std::string& Name) const {
  for (const auto& [name, form] : FAuxiliaryForms)
    if (name == Name) return form;
  return nullptr;
}

db::TDataSet* TInput3::AuxiliaryDataSet(const std::string& Form, const std::string& DataSet) const {
  ui::TForm* form = AuxiliaryForm(Form);
  return form ? dynamic_cast<db::TDataSet*>(form->FindComponent(DataSet)) : nullptr;
}

// ---- closing ------------------------------------------------------------------------------

void TInput3::FormClose(ui::TCloseAction& /*Action*/) {
  WriteSettingsP1(kBudgetPopupRow, CheckBox3->Checked() ? 1 : 0);
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* dataSet = dynamic_cast<db::TDataSet*>(Components(i))) {
      try {
        dataSet->Close();
      } catch (const std::exception&) {
      }
    }
  }
  ReleaseAuxiliaryForms();
}

}  // namespace app

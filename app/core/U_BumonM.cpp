// The department master: its controls, the opening, the department moves over both
// folders and the finish that applies a template chart to a new data folder.
#include "app/core/U_BumonM.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "app/core/FormRegistry.h"
#include "app/core/Mylib.h"
#include "app/core/MylibISAM2.h"
#include "app/core/SiteAddress.h"
#include "app/core/TableFields.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_kamoku.h"
#include "app/core/WritableAgain.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/rtl/exceptions.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

std::string TemplateDir;

namespace {

using kolvex::comp::TKOLVEXQuery;

const char* const kBackupNote = "この処理を実行する前に必ずデータのバックアップコピーをしてデータを保全してください。";
const char* const kRatioTable = "anbunwari";
// The rebuilt ratio table waits under this name until both folders have committed.
const char* const kRatioTableNew = "anbunwariN";
// The columns of a ratio row before the department columns.
constexpr int kRatioFixedColumns = 6;

const char* const kReligiousMemo =
    "【部門区分】\r\n上位階層　　１\r\n下位階層　　２～４\r\n【入力区分】\r\n"
    "入力を行う部門のみに１を入\r\nれてください。\r\n\r\n"
    "例\r\n一般会計　　　　１　１\r\n救済会計　　　　１　１\r\n"
    "活動団体　　　　１\r\n　青年会　　　　２　１\r\n　婦人会　　　　２　１\r\n"
    "収益事業　　　　１\r\n　会館運営　　　２　１\r\n　駐車場　　　　２　１\r\n";
// The rules every memo states, then the examples of each edition (name, level, input).
#define MORVIX_INPUT_RULE "【入力区分】\r\n入力を行う部門のみに１を入\r\nれてください。\r\n\r\n例\r\n"
#define MORVIX_DEPARTMENT_RULES "【部門区分】\r\n上位階層　　１\r\n下位階層　　２～４\r\n" MORVIX_INPUT_RULE
// The welfare edition's levels have names of their own, which its user picks from.
const char* const kWelfareMemo =
    "【部門区分】\r\n１：事業区分\r\n２：拠点区分\r\n３：サービス区分\r\n４：サービス区分の内訳\r\n" MORVIX_INPUT_RULE
    "法人本部　　　　１　１\r\n介護保険事業　　１\r\n　特別養護老人　２　１\r\n"
    "　通所介護　　　２　１\r\n保育事業　　　　１\r\n　第一保育所　　２　１\r\n"
    "　第二保育所　　２　１\r\n";
const char* const kPublicInterestMemo = MORVIX_DEPARTMENT_RULES
    "公益目的事業　　１\r\n　公益１　　　　２　１\r\n　公益２　　　　２　１\r\n"
    "収益事業等　　　１　１\r\n法人会計　　　　１　１\r\n";
const char* const kNonProfitMemo = MORVIX_DEPARTMENT_RULES
    "本部　　　　　　１　１\r\n特定非営利事業　１\r\n　事業Ａ　　　　２　１\r\n"
    "　事業Ｂ　　　　２　１\r\nその他の事業　　１　１\r\n";
const char* const kSchoolMemo = MORVIX_DEPARTMENT_RULES
    "法人本部　　　　１　１\r\n学校　　　　　　１\r\n　高等学校　　　２　１\r\n"
    "　中学校　　　　２　１\r\n幼稚園　　　　　１　１\r\n";
#undef MORVIX_DEPARTMENT_RULES
#undef MORVIX_INPUT_RULE

// The template tables a template chart folder holds for the running edition.
std::vector<std::string> TemplateTables() {
  std::vector<std::string> names = {"kamoku"};
  if (EditionCode == "Dusorx4" || EditionCode == "Lunetx2") names.push_back("Hojokamoku");
  if (!IsD1Edition()) names.push_back("kamoku2");
  return names;
}

// The file the hidden department CSV exchange writes and reads: the department table's
// database name and "Bumon.CSV", in the program's folder.
std::string DepartmentCsvFile() { return ProgramDir + "/AAABumon.CSV"; }

// Business types of edition Brimex2 and what each adds to the template filter.
const std::vector<std::pair<const char*, const char*>> kBusinessTypes = {
    {"介護保険事業", " or A01=2"}, {"老人福祉事業", " or A01=3"},
    {"児童福祉事業", " or A01=4"}, {"保育事業", " or A01=5"},
    {"就労支援事業", " or A01=6 or A01=7 or A01=11"}, {"障害福祉事業", " or A01=7"},
    {"授産事業", " or A01=10 or A01=7 or A01=11"}, {"生活保護事業", " or A01=8"},
    {"医療事業", " or A01=9"}};

struct TemplateList {
  const char* Edition;
  std::vector<const char*> Items;
};
const std::vector<TemplateList> kTemplateLists = {
    {"Morvix1", {"寺院会計", "神社会計", "教会会計"}},
    {"Morvix2", {"寺院会計", "神社会計", "教会会計"}},
    {"Quilax1", {"貸借型（前期繰越金が収入の部に入る）", "報告型（前期繰越金が収支差額の後に入る）"}},
    {"Sovrax1", {"貸借型（前期繰越金が収入の部に入る）", "報告型（前期繰越金が収支差額の後に入る）"}},
    {"Dusorx4", {"認定公益法人", "一般公益法人"}},
    {"Lunetx2", {"教育・管理分離型", "経費一体型(おもにや幼稚園など。ただし都道府県により異なりま）)"}},
    {"Pelnax1", {"ひな形科目1(指定正味財産対応)", "ひな形科目2", "社福対応ひな形科目"}}};

bool HasDepartmentGuide() {
  for (const char* e : {"Dusorx4", "Brimex2", "Lunetx2", "Pelnax1", "Morvix1", "Sovrax1", "Quilax1"})
    if (EditionCode == e) return true;
  return false;
}

void Exec(const std::string& Database, const std::string& SQL) {
  if (SQL.empty()) return;
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  q.SetSQLText(SQL);
  ExecChangingSQL(q);
  q.Close();
}

int QueryInt(const std::string& Database, const std::string& SQL) {
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  q.SetSQLText(SQL);
  q.Open();
  const int n = q.Eof() || q.Fields()[0]->IsNull() ? 0 : q.Fields()[0]->AsInteger();
  q.Close();
  return n;
}

std::string Str(int N) { return std::to_string(N); }
std::string RatioColumn(int N) { return "bumon" + Str(N); }

// The department columns of the ratio table, in table order.
std::vector<std::string> RatioColumns() {
  TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName("AAA");
  t.SetTableName(kRatioTable);
  t.FieldDefs().Update();
  std::vector<std::string> names;
  for (int i = kRatioFixedColumns; i < t.FieldDefs().Count(); ++i) names.push_back(t.FieldDefs()[i]->Name());
  return names;
}

std::string CreateRatioTable(const std::string& Name, int Columns) {
  std::string s = "CREATE TABLE \"" + Name + "\" (\"code\" VARCHAR(" + Str(WidenedTextSize(5)) +
                  "), \"科目名\" VARCHAR(" + Str(WidenedTextSize(40)) +
                  "), \"FlgA\" INTEGER, \"FlgB\" INTEGER, \"FlgC\" INTEGER, \"合計\" INTEGER";
  for (int n = 1; n <= Columns; ++n) s += ", \"" + RatioColumn(n) + "\" INTEGER";
  return s + ", PRIMARY KEY (\"code\"));\n";
}

// The statements that move department From's data-folder rows to code To.
std::string RowMoveData(int To, int From) {
  const std::string a = Str(To), b = Str(From);
  std::string s = "Update Mkamoku     Set B_ID=" + a + " where B_ID=" + b + ";\n" +
                  "Update Mkamoku2    Set B_ID=" + a + " where B_ID=" + b + ";\n" +
                  "Update Mhojokamoku Set B_ID=" + a + " where B_ID=" + b + ";\n" +
                  "Update denpyou1    Set flgT=" + a + " where flgT=" + b + ";\n" +
                  "Update denpyou1    Set flgW=" + a + " where flgW=" + b + ";\n";
  if (SNoPerBumon == 1)
    s += "Update denpyou1 Set SNo = FlgT*10000 + (SNo MOD 10000) where FlgT=" + a + ";\n";
  return s;
}

// The same for the work folder's templates and learned descriptions.
std::string RowMoveWork(int To, int From) {
  const std::string a = Str(To), b = Str(From);
  return "Update DMemH Set GID = " + a + " where GID = " + b + ";\n" +
         "Update DMem Set GID = " + a + " , FlgT = " + a + " where FlgT = " + b + ";\n" +
         "Update tekiyou Set BMNFlg=" + a + " where BMNFlg=" + b + ";\n";
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

TBumonM::TBumonM(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("BumonM");
  SetCaption("部門登録");
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 857, 700);
  BumonTB = new TKOLVEXTable(this);
  BumonTB->SetName("BumonTB");
  BumonTB->SetSessionName("BBB");
  BumonTB->SetDatabaseName("AAA");
  BumonTB->SetTableName("BUMON");
  BumonTB->SetIndexFieldNames("code");
  BumonTB->SetFilter("code>0");
  ExposeFieldsOnOpen(*BumonTB, {"code", "Bumonmei", "F4", "F1", "F12", "F3", "F11"});
  // A row without code (one the grid opened past the list) is dropped, not written.
  BumonTB->BeforePost = [](db::TDataSet& D) {
    if (!D.FieldByName("code")->IsNull()) return;
    D.Cancel();
    throw rtl::EAbort();
  };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(BumonTB);
  BuildControls();
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) {
    if (BumonTB->Active() && db::IsEditMode(BumonTB->State())) BumonTB->Post();
    BumonTB->Close();
  };
}

void TBumonM::BuildControls() {
  auto button = [this](ui::TControl* Parent, const char* Name, const char* Caption, int Left,
                       int Top, int Width, void (TBumonM::*Handler)()) {
    auto* b = new ui::TButton(this);
    b->SetName(Name);
    b->SetParent(Parent);
    b->SetCaption(Caption);
    b->SetBounds(Left, Top, Width, 28);
    b->OnClick = [this, Handler](db::TComponent*) { (this->*Handler)(); };
    return b;
  };
  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetHeight(260);
  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(Panel1);
  Panel8->SetCaption("操作説明");
  Panel8->SetCursor(ui::crHandPoint);
  Panel8->SetBounds(8, 8, 100, 28);
  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };
  Label2 = new ui::TLabel(this);
  Label2->SetName("Label2");
  Label2->SetParent(Panel1);
  Label2->SetCaption("　　　");
  Label2->SetBounds(800, 8, 48, 20);
  Label2->OnDblClick = [this](db::TComponent*) { Label2DblClick(); };
  RadioGroup1 = new ui::TRadioGroup(this);
  RadioGroup1->SetName("RadioGroup1");
  RadioGroup1->SetParent(Panel1);
  RadioGroup1->SetCaption("ひな形科目の選択");
  RadioGroup1->SetBounds(120, 8, 420, 75);
  int memoLeft = 560;
  for (ui::TMemo** m : {&Memo1, &Memo2, &Memo3, &Memo4, &Memo5}) {
    *m = new ui::TMemo(this);
    (*m)->SetParent(Panel1);
    (*m)->SetReadOnly(true);
    (*m)->SetBounds(memoLeft, 40, 280, 210);
    
  }
  const char* const memos[] = {kReligiousMemo, kWelfareMemo, kPublicInterestMemo, kNonProfitMemo, kSchoolMemo};
  const char* const names[] = {"Memo1", "Memo2", "Memo3", "Memo4", "Memo5"};
  ui::TMemo* const all[] = {Memo1, Memo2, Memo3, Memo4, Memo5};
  for (int i = 0; i < 5; ++i) {
    all[i]->SetName(names[i]);
    all[i]->SetText(memos[i]);
  }
  Panel3 = new ui::TPanel(this);
  Panel3->SetName("Panel3");
  Panel3->SetParent(Panel1);
  Panel3->SetCaption("新規データ作成時　下記で、該当する事業にはすべてチェックをつけてください。");
  Panel3->SetBounds(120, 90, 420, 160);
  for (size_t i = 0; i < kBusinessTypes.size(); ++i) {
    auto* c = new ui::TCheckBox(this);
    c->SetParent(Panel3);
    c->SetCaption(kBusinessTypes[i].first);
    c->SetBounds(8 + int(i % 3) * 136, 30 + int(i / 3) * 34, 130, 26);
    BusinessTypes.push_back(c);
  }
  Label3 = new ui::TLabel(this);
  Label3->SetName("Label3");
  Label3->SetParent(Panel1);
  Label3->SetCaption("部門の追加・挿入・削除・移動などは、復元できませんので\r\nデータのバックアップをしてから、おこなってください。");
  Label3->SetBounds(120, 40, 420, 40);

  Panel2 = new ui::TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetBounds(560, 270, 280, 200);
  Button6 = button(Panel2, "Button6", "部門挿入", 8, 8, 260, &TBumonM::Button6Click);
  Button5 = button(Panel2, "Button5", "部門削除", 8, 44, 260, &TBumonM::Button5Click);
  auto* swapLabel = new ui::TLabel(this);
  swapLabel->SetParent(Panel2);
  swapLabel->SetCaption("部門入替");
  swapLabel->SetBounds(8, 84, 80, 20);
  Bum1 = new ui::TEdit(this);
  Bum1->SetName("Bum1");
  Bum1->SetParent(Panel2);
  Bum1->SetMaxLength(2);
  Bum1->SetBounds(90, 80, 40, 26);
  Bum1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { Bum1KeyDown(Key); };
  Bum2 = new ui::TEdit(this);
  Bum2->SetName("Bum2");
  Bum2->SetParent(Panel2);
  Bum2->SetMaxLength(2);
  Bum2->SetBounds(140, 80, 40, 26);
  Button3 = button(Panel2, "Button3", "部門移動の実行", 8, 116, 260, &TBumonM::Button3Click);

  DBGrid1 = new TLibXGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 270, 540, 380);
  for (auto [field, title, width] : std::vector<std::tuple<const char*, const char*, int>>{
           {"code", "コード", 50}, {"Bumonmei", "部門の名称", 260}, {"F4", "部門区分", 80},
           {"F1", "入力区分=1", 90}, {"F12", "集計=1", 60}}) {
    ui::TColumn* c = DBGrid1->Columns().Add();
    c->FieldName = field;
    c->Title.Caption = title;
    c->Width = width;
  }
  DBGrid1->Columns()[0]->ReadOnly = true;
  DBGrid1->Columns()[4]->Visible = false;
  DBGrid1->SetDataSource(DataSource1);
  DBGrid1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { DBGrid1KeyDown(Key); };

  Button7 = button(this, "Button7", "部門の新規追加", 560, 480, 280, &TBumonM::Button7Click);
  Button2 = button(this, "Button2", "実　行", 560, 520, 280, &TBumonM::Button2Click);
  Button2->SetHint("勘定科目の設定モードに入ります。");
  Button2->SetShowHint(true);
  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetCaption("キャンセル");
  BitBtn1->SetBounds(560, 560, 280, 28);
  BitBtn1->SetHint("データフォルダを作成しないで終了します。");
  BitBtn1->SetShowHint(true);
  BitBtn1->OnClick = [this](db::TComponent*) { BitBtn1Click(); };
  Button1 = button(this, "Button1", "科目編集", 560, 600, 136, &TBumonM::Button1Click);
  Button1->SetVisible(false);
  Button1->SetHint("雛形科目のカスタマイズ（変更）が出来ます。\r\nただし、雛形科目を変更する必要は特にはありません。");
  Button1->SetShowHint(true);
  Button9 = button(this, "Button9", "エクセル出力", 704, 600, 136, &TBumonM::Button9Click);
  // The department CSV exchange: no control shows these two.
  Button4 = button(this, "Button4", "CSV出力", 560, 640, 136, &TBumonM::Button4Click);
  Button4->SetVisible(false);
  Button8 = button(this, "Button8", "CSV入力", 704, 640, 136, &TBumonM::Button8Click);
  Button8->SetVisible(false);
}

void RegisterTBumonM() {
  RegisterForm("TBumonM",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<TBumonM>(Owner); });
}

// ---- opening ------------------------------------------------------------------------------

void TBumonM::FormShow() {
  Panel8->SetVisible(HasDepartmentGuide());
  Exec("WWW", "Delete From Dmem where GID is Null");
}

void TBumonM::FormActivate() {
  // Reactivation after each message box must not redo the set-up.
  if (FActivated) return;
  FActivated = true;
  RecreateAnbunwari();
  BumonTB->Close();
  BumonTB->SetFiltered(false);
  BumonTB->Open();
  BumonTB->First();
  bool addFirst = false;
  if (BumonTB->IsEmpty() || BumonTB->FieldByName("Bumonmei")->AsString().empty()) {
    if (BumonTB->IsEmpty()) {
      BumonTB->Append();
      BumonTB->FieldByName("code")->SetAsInteger(0);
    } else {
      BumonTB->Edit();
    }
    BumonTB->FieldByName("Bumonmei")->SetAsString("合　計");
    BumonTB->Post();
    FTotalCreated = true;
    addFirst = true;
  }
  BumonTB->First();
  BumonTB->Edit();
  BumonTB->FieldByName("F1")->Clear();
  BumonTB->FieldByName("F4")->SetAsInteger(0);
  BumonTB->FieldByName("F11")->Clear();
  BumonTB->Post();
  BumonTB->SetFiltered(true);
  BumonTB->First();

  for (ui::TMemo* m : {Memo1, Memo2, Memo3, Memo4, Memo5}) m->SetVisible(false);
  Panel3->SetVisible(false);
  RadioGroup1->SetVisible(false);
  RadioGroup1->Items().Clear();
  for (const TemplateList& l : kTemplateLists)
    if (EditionCode == l.Edition) {
      for (const char* item : l.Items) RadioGroup1->Items().Add(item);
      RadioGroup1->SetHeight(75);
      RadioGroup1->SetVisible(true);
      RadioGroup1->SetItemIndex(0);
    }
  if (EditionCode == "Morvix1" || EditionCode == "Morvix2" || EditionCode == "Quilax1" ||
      EditionCode == "Sovrax1")
    Memo1->SetVisible(true);
  else if (EditionCode == "Brimex2") Memo2->SetVisible(true);
  else if (EditionCode == "Dusorx4") Memo3->SetVisible(true);
  else if (EditionCode == "Pelnax1") Memo4->SetVisible(true);
  else if (EditionCode == "Lunetx2") Memo5->SetVisible(true);

  if (QueryInt("AAA", "Select Count(*) From kamoku") > 0) {
    RadioGroup1->SetVisible(false);
    Panel2->SetVisible(true);
    Panel1->SetHeight(100);
    Button7->SetTop(110);
    Label3->SetVisible(true);
  } else {
    Label3->SetVisible(false);
    Panel2->SetVisible(false);
    Panel3->SetVisible(EditionCode == "Brimex2");
    if (EditionCode == "Lunetx2") DownloadTemplateCharts();
  }
  if (addFirst) Button7Click();
}

int TBumonM::IntResult(const std::string& Name) const {
  if (Name == "flg") return flg ? 1 : 0;
  throw std::logic_error("TBumonM has no result " + Name);
}

bool TBumonM::RecreateAnbunwari() {
  if (!TableExists("AAA", kRatioTable)) return true;
  const int departments = QueryInt("AAA", "Select Count(*) From BUMON where code>0");
  std::vector<std::string> columns = RatioColumns();
  const int have = static_cast<int>(columns.size());
  if (have == departments) return true;
  DM->anbunwariTB->Close();
  std::string alter;
  if (have < departments) {
    // A department added outside this form: its column, empty, keeping every ratio.
    for (int n = have + 1; n <= departments; ++n)
      alter += std::string(alter.empty() ? "" : ", ") + "ADD \"" + RatioColumn(n) + "\" INTEGER";
  } else {
    std::string held;
    for (int n = departments; n < have; ++n) {
      alter += std::string(alter.empty() ? "" : ", ") + "DROP \"" + columns[n] + "\"";
      if (QueryInt("AAA", "Select Count(*) From anbunwari where \"" + columns[n] + "\" <> 0") > 0)
        held += (held.empty() ? "" : "、") + columns[n];
    }
    if (!held.empty() &&
        !ui::ConfirmChange("按分比の列 " + held + " は部門がありませんが、按分比が入っています。\r\n削除してもいいですか。"))
      return false;
  }
  Exec("AAA", "ALTER TABLE \"anbunwari\" " + alter);
  return true;
}

// ---- the grid ---------------------------------------------------------------------------------

void TBumonM::DBGrid1KeyDown(uint16_t& Key) {
  if (!BumonTB->Active()) return;
  if (Key == ui::VK_RETURN) {
    // Enter writes the cell and moves to the next row.
    Key = 0;
    if (DBGrid1->EditorMode()) DBGrid1->SetEditorMode(false);
    if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
    BumonTB->Next();
    return;
  }
  if (Key != ui::VK_DOWN) return;
  if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
  // Down on the last department opens no new row.
  BumonTB->Next();
  if (BumonTB->Eof()) Key = 0;
  else BumonTB->Prior();
}

int TBumonM::DepartmentCount() { return QueryInt("AAA", "Select Count(*) From BUMON where code>0"); }

void TBumonM::ReopenAt(int Code) {
  BumonTB->Close();
  BumonTB->SetFiltered(true);
  BumonTB->Open();
  if (!BumonTB->Locate("code", db::Variant(int32_t(Code)), {})) BumonTB->Last();
}

// ---- add, insert, delete, swap ---------------------------------------------------------------

void TBumonM::Button7Click() {
  BitBtn1->SetEnabled(false);
  Panel2->SetVisible(false);
  if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
  BumonTB->Last();
  Pcode = BumonTB->IsEmpty() ? 1 : BumonTB->FieldByName("code")->AsInteger() + 1;
  // The new department's ratio column, empty.
  if (TableExists("AAA", kRatioTable) && !TableHasField("AAA", kRatioTable, RatioColumn(Pcode))) {
    DM->anbunwariTB->Close();
    Exec("AAA", "ALTER TABLE \"anbunwari\" ADD \"" + RatioColumn(Pcode) + "\" INTEGER");
  }
  BumonTB->Append();
  BumonTB->FieldByName("code")->SetAsInteger(Pcode);
  BumonTB->Post();
  BumonTB->Edit();
  DBGrid1->SetSelectedIndex(1);
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
}

bool TBumonM::MoveDepartments(const std::vector<int>& ColumnFrom, const std::string& DataSQL,
                              const std::string& WorkSQL) {
  BumonTB->Close();
  DM->anbunwariTB->Close();
  DM->BumonTB->Close();
  const bool ratios = TableExists("AAA", kRatioTable);
  TKOLVEXDatabase& data = *DM->KOLVEXDatabase1;
  TKOLVEXDatabase& work = *DM->KOLVEXDatabase2;
  try {
    // Table definitions cannot join a transaction: the new ratio table is built beside
    // the old one, which stays until both folders have committed.
    if (ratios) {
      const std::vector<std::string> old = RatioColumns();
      std::string into = "insert into \"" + std::string(kRatioTableNew) +
                         "\" (\"code\",\"科目名\",\"FlgA\",\"FlgB\",\"FlgC\",\"合計\"";
      std::string select = " Select \"code\",\"科目名\",\"FlgA\",\"FlgB\",\"FlgC\",\"合計\"";
      for (size_t j = 0; j < ColumnFrom.size(); ++j) {
        const int from = ColumnFrom[j];
        if (from < 1 || from > static_cast<int>(old.size())) continue;
        into += ",\"" + RatioColumn(int(j) + 1) + "\"";
        select += ",\"" + old[from - 1] + "\"";
      }
      Exec("AAA", "Drop Table if Exists \"" + std::string(kRatioTableNew) + "\";\n" +
                      CreateRatioTable(kRatioTableNew, int(ColumnFrom.size())) + into + ")" +
                      select + " From \"anbunwari\";\n");
    }
    CheckFailurePoint("BumonM.ratios");
    data.StartTransaction(nullptr);
    work.StartTransaction(nullptr);
    Exec("AAA", DataSQL);
    CheckFailurePoint("BumonM.data");
    Exec("WWW", WorkSQL);
    CheckFailurePoint("BumonM.work");
    data.Commit(true);
    work.Commit(true);
  } catch (const std::exception& e) {
    if (data.InTransaction()) data.Rollback();
    if (work.InTransaction()) work.Rollback();
    try {
      Exec("AAA", "Drop Table if Exists \"" + std::string(kRatioTableNew) + "\"");
    } catch (const std::exception&) {
      // The leftover is dropped again before the next move.
    }
    ui::MessageDlg(std::string("部門の変更ができませんでした。データは変更されていません。\r\n") + e.what(),
                   ui::mtError, ui::mbOKOnly);
    return false;
  }
  if (ratios)
    Exec("AAA", "Drop Table \"anbunwari\";\nRename Table \"" + std::string(kRatioTableNew) +
                    "\" To \"anbunwari\";\n");
  return true;
}

void TBumonM::Button6Click() {
  if (!BumonTB->Active() || BumonTB->IsEmpty()) return;
  if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
  if (!ui::ConfirmChange(std::string("カーソル行に部門を挿入できるようにします。実行してもいいですか。\r\r") + kBackupNote,
                         ui::mtInformation))
    return;
  const int n = DepartmentCount();
  const int k = BumonTB->FieldByName("code")->AsInteger();
  Pcode = k;
  std::vector<int> from;
  for (int j = 1; j <= n + 1; ++j) from.push_back(j < k ? j : j == k ? 0 : j - 1);
  std::string data, work;
  for (int b = n + 1; b >= k + 1; --b) {
    data += RowMoveData(b, b - 1);
    work += RowMoveWork(b, b - 1);
  }
  for (int e = n + 1; e >= k + 1; --e) data += "update Bumon Set Code=" + Str(e) + " where code=" + Str(e - 1) + ";\n";
  data += "insert into Bumon(code) Values(" + Str(k) + ");\n";
  MoveDepartments(from, data, work);
  ReopenAt(k);
  BitBtn1->SetEnabled(false);
  AA = 0;
}

void TBumonM::Button5Click() {
  if (!BumonTB->Active()) return;
  if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
  const int n = DepartmentCount();
  if (n <= 1) {
    ui::MessageDlg("削除できる部門がありません。", ui::mtInformation, ui::mbOKOnly);
    return;
  }
  if (!ui::ConfirmChange(std::string("カーソルポインタがある部門を削除します。\r\r") + kBackupNote, ui::mtInformation))
    return;
  const int k = BumonTB->FieldByName("code")->AsInteger();
  Pcode = k;
  std::vector<int> from;
  for (int j = 1; j <= n - 1; ++j) from.push_back(j < k ? j : j + 1);
  const std::string K = Str(k);
  std::string data = "Delete From Mkamoku      where B_ID=" + K + ";\n" +
                     "Delete From Mkamoku2     where B_ID=" + K + ";\n" +
                     "Delete From Mhojokamoku  where B_ID=" + K + ";\n" +
                     "Delete From denpyou1     where flgT=" + K + ";\n";
  // The department's templates and learned descriptions go with it; left in place they
  // would be handed to the department that takes its code.
  std::string work = "Delete From DMem where FlgT = " + K + ";\nDelete From DMemH where GID = " + K +
                     ";\nDelete From tekiyou where BMNFlg=" + K + ";\n";
  for (int b = k; b <= n; ++b) {
    data += RowMoveData(b, b + 1);
    work += RowMoveWork(b, b + 1);
  }
  data += "Delete From Bumon where Code =" + K + ";\n";
  for (int e = k; e <= n - 1; ++e) data += "update Bumon Set Code=" + Str(e) + " where code=" + Str(e + 1) + ";\n";
  MoveDepartments(from, data, work);
  ReopenAt(k);
  BitBtn1->SetEnabled(false);
  AA = 0;
}

void TBumonM::Bum1KeyDown(uint16_t& Key) {
  if (Key != ui::VK_RETURN) return;
  Key = 0;
  Bum2->SetFocus();
}

void TBumonM::Button3Click() {
  if (Bum1->Text().empty() || Bum2->Text().empty()) return;
  if (!ui::ConfirmChange(std::string("部門移動をします。実行してもいいですか。\r\r") + kBackupNote, ui::mtInformation))
    return;
  int a = 0, b = 0;
  try {
    a = std::stoi(Bum1->Text());
    b = std::stoi(Bum2->Text());
  } catch (const std::exception&) {
    a = b = 0;
  }
  const int n = DepartmentCount();
  if (a < 1 || b < 1 || a > n || b > n || a == b ||
      QueryInt("AAA", "Select Count(*) From Mkamoku Where B_ID=" + Str(a)) == 0 ||
      QueryInt("AAA", "Select Count(*) From Mkamoku Where B_ID=" + Str(b)) == 0) {
    ui::MessageDlg("この部門間の移動は出来ません。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
  a1COde = a;
  a2Code = b;
  std::vector<int> from;
  for (int j = 1; j <= n; ++j) from.push_back(j == a ? b : j == b ? a : j);
  const std::string A = Str(a), B = Str(b);
  std::string data;
  for (const char* t : {"Update Mkamoku     Set B_ID=-1 where B_ID=", "Update Mkamoku2    Set B_ID=-1 where B_ID=",
                        "Update Mhojokamoku Set B_ID=-1 where B_ID=", "Update denpyou1    Set flgT=-1 where flgT=",
                        "Update denpyou1    Set flgW=-1 where flgW="})
    data += t + A + ";\n";
  const int perBumon = SNoPerBumon;
  SNoPerBumon = 0;  // the numbers are renumbered once below, through free ranges
  data += RowMoveData(a, b) + RowMoveData(b, -1);
  SNoPerBumon = perBumon;
  if (SNoPerBumon == 1)
    data += "Update denpyou1   Set SNo = 100*10000  + (SNo MOD 10000) where FlgT=" + A + ";\n" +
            "Update denpyou1   Set SNo = 200*10000  + (SNo MOD 10000) where FlgT=" + B + ";\n" +
            "Update denpyou1   Set SNo = FlgT*10000 + (SNo MOD 10000) where FlgT=" + A + ";\n" +
            "Update denpyou1   Set SNo = FlgT*10000 + (SNo MOD 10000) where FlgT=" + B + ";\n";
  data += "upDate Bumon Set Code=-1 where Code=" + A + ";\nupDate Bumon Set Code=" + A +
          " where Code=" + B + ";\nupDate Bumon Set Code=" + B + " Where Code= -1;\n";
  // Templates and learned descriptions belong to a department whatever the numbering.
  const std::string work =
      "Update DMemH Set GID = 100 where GID = " + A + ";\nUpdate DMem Set GID = 100 where GID = " + A + ";\n" +
      "Update DMemH Set GID = " + A + " where GID = " + B + ";\nUpdate DMem Set GID = " + A + ", FlgT = " + A +
      " where GID = " + B + ";\n" + "Update DMemH Set GID = " + B + " where GID = 100;\nUpdate DMem Set GID = " + B +
      ", FlgT = " + B + " where GID = 100;\n" + "Update tekiyou Set BMNFlg=-1 where BMNFlg=" + A + ";\n" +
      "Update tekiyou Set BMNFlg=" + A + " where BMNFlg=" + B + ";\nUpdate tekiyou Set BMNFlg=" + B +
      " where BMNFlg=-1;\n";
  MoveDepartments(from, data, work);
  ReopenAt(1);
  BumonTB->First();
}

// ---- finish and cancel -------------------------------------------------------------------------

std::string TBumonM::ChosenTemplateDir() const {
  const int item = EditionCode == "Brimex2" ? 0 : std::max(0, RadioGroup1->ItemIndex());
  return ProgramDir + "/KM/Data" + Str(item + 1) + "/";
}

std::string TBumonM::BusinessFilter() const {
  std::string filter = "A01=1";
  for (size_t i = 0; i < BusinessTypes.size(); ++i)
    if (BusinessTypes[i]->Checked()) filter += kBusinessTypes[i].second;
  return filter;
}

void TBumonM::Button2Click() {
  if (DBGrid1->EditorMode()) DBGrid1->SetEditorMode(false);
  if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
  BumonTB->Close();
  if (FTotalCreated) {
    Exec("AAA", "Delete From Bumon Where (F4 is null) and (Bumonmei is null) and code>0");
    TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("AAA");
    q.SetSQLText("Select code From BUMON where code>0 Order By code");
    q.Open();
    std::vector<int> codes;
    for (; !q.Eof(); q.Next()) codes.push_back(q.Fields()[0]->AsInteger());
    q.Close();
    std::string renumber;
    for (size_t i = 0; i < codes.size(); ++i)
      if (codes[i] != int(i) + 1)
        renumber += "update Bumon Set Code=" + Str(int(i) + 1) + " where code=" + Str(codes[i]) + ";\n";
    Exec("AAA", renumber);
  }
  if (DepartmentCount() == 0) Exec("AAA", "insert into Bumon(code) Values(1)");
  {
    TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("AAA");
    q.SetSQLText("Select code From BUMON where code>0 and (F4 is null or F4<1) Order By code");
    q.Open();
    const std::string missing = q.Eof() ? "" : q.Fields()[0]->AsString();
    q.Close();
    if (!missing.empty()) {
      ui::MessageDlg(missing + " に部門区分がありません。", ui::mtWarning, ui::mbOKOnly);
      ReopenAt(std::stoi(missing));
      return;
    }
  }
  if (QueryInt("AAA", "Select Count(*) From kamoku") == 0) {
    if (!ui::ConfirmChange("雛形科目の選択は間違いないですか。")) {
      ReopenAt(1);
      return;
    }
    if (EditionCode == "Brimex2" &&
        std::none_of(BusinessTypes.begin(), BusinessTypes.end(), [](ui::TCheckBox* c) { return c->Checked(); })) {
      ui::MessageDlg("科目マスターにチェックがありませんので、実行できません。", ui::mtWarning, ui::mbOKOnly);
      ReopenAt(1);
      return;
    }
    TemplateDir = ChosenTemplateDir();
    if (!std::filesystem::exists(TemplateDir)) {
      ui::MessageDlg("ひな形科目のフォルダがありません。\r\n" + TemplateDir, ui::mtError, ui::mbOKOnly);
      TemplateDir.clear();
      ReopenAt(1);
      return;
    }
    ApplyTemplateChart();
  }
  ui::MessageDlg("次に”勘定科目設定”の画面に入りますが、科目変更をしない場合はそのまま閉じてください。",
                 ui::mtInformation, ui::mbOKOnly);
  flg = true;
  TemplateDir.clear();
  Exec("AAA", "Update Bumon Set F12=1, F3=NULL");
  SetModalResult(ui::mrOk);
}

void TBumonM::ApplyTemplateChart() {
  PrepareTemplateChart(TemplateDir);
  const bool d1 = IsD1Edition();
  if (!d1 && TableExists(TemplateDir, "kamoku2") && !TableHasField(TemplateDir, "kamoku2", "FlgM")) {
    Exec(TemplateDir, "Alter Table \"kamoku\"  Add FlgM Integer, Add FlgN Integer, Add FlgP Integer ");
    Exec(TemplateDir, "Alter Table \"kamoku2\"  Add FlgM Integer, Add FlgN Integer, Add FlgP Integer ");
  }
  struct Copy {
    const char* Source;
    const char* Target;
    std::vector<std::string> Columns;
    bool Filtered;
  };
  std::vector<Copy> copies = {
      {"kamoku", "kamoku", {"code", "科目名", "FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG", "FlgH"}, true}};
  if (!d1)
    copies.push_back({"kamoku2", "kamoku2",
                      {"SNo", "科目名", "FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG", "FlgH", "code",
                       "FlgM", "FlgN", "FlgP"},
                      true});
  if (EditionCode == "Dusorx4" || EditionCode == "Pelnax1" || EditionCode == "Lunetx2")
    copies.push_back({"Hojokamoku", "hojokamoku", {"kamoku_CD", "hojo_CD", "補助科目名"}, false});
  if (EditionCode == "Lunetx2")
    copies.push_back({"kamoku3", "kamoku3", {"code", "科目名", "FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF",
                                              "FlgG", "FlgH"}, false});
  for (const Copy& c : copies) {
    if (!TableExists(TemplateDir, c.Source)) continue;
    TKOLVEXTable source, target;
    source.SetSessionName("BBB");
    source.SetDatabaseName(TemplateDir);
    source.SetTableName(c.Source);
    if (c.Filtered && EditionCode == "Brimex2") {
      source.SetFilter(BusinessFilter());
      source.SetFiltered(true);
    }
    target.SetSessionName("BBB");
    target.SetDatabaseName("AAA");
    target.SetTableName(c.Target);
    source.Open();
    target.Open();
    for (source.First(); !source.Eof(); source.Next()) {
      target.Append();
      for (const std::string& col : c.Columns) {
        db::TField* from = source.FindField(col);
        db::TField* to = target.FindField(col);
        if (from != nullptr && to != nullptr) CopyFieldValue(*from, *to);
      }
      target.Post();
    }
    target.Close();
    source.Close();
  }
}

void TBumonM::BitBtn1Click() {
  if (BumonTB->Active() && db::IsEditMode(BumonTB->State())) BumonTB->Cancel();
  flg = false;
  TemplateDir.clear();
  SetModalResult(ui::mrCancel);
}

void TBumonM::Button1Click() {
  if (RadioGroup1->ItemIndex() >= 0 || EditionCode == "Brimex2") TemplateDir = ChosenTemplateDir();
  if (TemplateDir.empty()) return;
  PrepareTemplateChart(TemplateDir);
  UpgradeTemplateTables();
  auto* chart = ui::TForm::Create<Tkamoku>(nullptr);
  chart->UseTemplateChart(TemplateDir);
  chart->ShowModal();
  chart->Release();
}

void TBumonM::UpgradeTemplateTables() {
  for (const std::string& name : TemplateTables()) {
    TKOLVEXTable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName(TemplateDir);
    t.SetTableName(name);
    if (t.Exists() && t.VersionNum() == "3.00") t.UpgradeTable();
  }
}

void TBumonM::DownloadTemplateCharts() {
  // A chart that cannot be fetched leaves the folder as it was: the finish then says the
  // template folder is missing.
  for (const char* chart : {"Data1", "Data2"}) {
    const std::string folder = ProgramDir + "/KM/" + chart + "/";
    if (!CreateFolderPath(folder)) continue;
    for (const char* file : {"kamoku.dat", "kamoku.idx", "kamoku2.dat", "kamoku2.idx", "kamoku3.dat", "kamoku3.idx"})
      DownloadUrlToFile(SiteAddress(std::string("km/") + EditionCode + "/" + chart + "/" + file), folder + file);
  }
}

void TBumonM::Button9Click() { DBGrid1->CopyExcel(); }

void TBumonM::Button4Click() {
  BumonTB->Close();
  BumonTB->SetFiltered(false);
  try {
    TableToCsv(*BumonTB, DepartmentCsvFile());
  } catch (const std::exception& e) {
    ui::MessageDlg(std::string("出力できませんでした。\r\n") + e.what(), ui::mtError, ui::mbOKOnly);
  }
  BumonTB->SetFiltered(true);
  BumonTB->Open();
}

void TBumonM::Button8Click() {
  if (!ui::ConfirmChange("現在の部門をすべて削除してAAAbumon.csvを取り込みます。"))
    return;
  // The table is emptied and refilled in one step, so a missing or bad file keeps every
  // department.
  if (!std::filesystem::exists(DepartmentCsvFile())) {
    ui::MessageDlg(DepartmentCsvFile() + " がありません。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  BumonTB->Close();
  DM->BumonTB->Close();
  BumonTB->SetFiltered(false);
  try {
    CsvToTable(DepartmentCsvFile(), *BumonTB, 0);
  } catch (const std::exception& e) {
    ui::MessageDlg(std::string("取り込めませんでした。部門は変更されていません。\r\n") + e.what(), ui::mtError,
                   ui::mbOKOnly);
  }
  BumonTB->SetFilter("code>0");
  BumonTB->SetFiltered(true);
  BumonTB->Open();
  DM->BumonTB->Open();
}

void TBumonM::Label2DblClick() {
  if (EditionCode == "Brimex2") Panel3->SetVisible(true);
  else RadioGroup1->SetVisible(true);
  Button1->SetVisible(true);
  Button7->SetVisible(false);
}

void TBumonM::Panel8Click() {
  DocAddress = SiteAddress("manual/" + EditionCode + "/bumon.html");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

}  // namespace app

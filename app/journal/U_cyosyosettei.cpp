// The voucher documents window: its settings, the Cyosyo build and the six documents.
#include "app/journal/U_cyosyosettei.h"

#include <cmath>
#include <filesystem>

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "app/journal/ToolForms.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using tools::Make;
using tools::MakeLabel;

// Prints voucher documents for a range of voucher numbers, with the wording set in this window.
// FormShow fills the controls from row 101 of two settings tables and FormClose writes them back;
// in between, the first FormActivate builds an empty Cyosyo work table. Button1Click has
// BuildCyosyo copy the voucher lines into that table, classed as income or expenditure and with
// their account names, and then calls Preview, whose report reads the table through frxCyosyo.
// CyosyoCalcFields works out the department, date and budget figures of a record. The format
// chosen in RadioGroup1 decides which panels show and which report runs.
constexpr int kSettingsRow = 101;
const char* const kReceiptWording = "上記の金額確かに領収しました。";
const char* const kIncomeTitle = "【　　収　　入　　票　　】";
const char* const kExpenditureTitle = "【　　支　　出　　票　　】";
const char* const kRangeMessage = "伝票番号を数字で入れて下さい。";

// Both ends of the range are included. The order matters: the lines are appended to the work table
// as they come, so they stay grouped by voucher.
const char* const kLinesSQL =
    " Select * From denpyou1  Where (SNO>=:PM1) and (SNO<=:PM2) Order By SNo,Sub_No ";
// CyosyoCalcFields reads the two columns by position, the budget as 0 and FlgC as 1, so their
// order here must not change.
const char* const kBudgetSQL = "Select [予算],[FlgC] From Mkamoku where B_ID = :PM1 and Code = :PM2";
// The Where tests columns of kamoku, so voucher lines whose debit code has no account drop out in
// spite of the left join. The sum covers the whole of denpyou1 and not just the range being
// printed.
const char* const kDebitsSQL =
    "Select Sum(Lkingaku) From denpyou1 Left join kamoku On Lcode=code where Code=:PM1 and FlgC=:PM2";
const char* const kCreditsSQL =
    "Select Sum(Rkingaku) From denpyou1 Left join kamoku On Rcode=code where Code=:PM1 and FlgC=:PM2";

// The full-width spaces the refund record lines its names up with.
const std::string kSpaces7 = "　　　　　　　";
// Must stay below kSpaces7: objects of one source file are initialised in the order they are
// defined, and this one copies the other's text.
const std::string kLongPrefix = "　　　  " + kSpaces7;

// Builds the statement from groups of columns of equal width; the numbered loop, for instance,
// gives syokumei1 to syokumei5. BuildCyosyo and CyosyoCalcFields look the columns up by name, so a
// name changed here must be changed there too.
std::string CreateCyosyoSQL() {
  auto text = [](int n) { return " VARCHAR(" + std::to_string(WidenedTextSize(n)) + ")"; };
  std::string s = "CREATE TABLE \"Cyosyo\" (\"SNo\" INTEGER, \"SubNo\" INTEGER, \"hiduke\" DATE, "
                  "\"bumon\" INTEGER, \"kubun\" INTEGER";
  for (const char* c : {"kan", "kou", "moku", "setu"}) s += std::string(", \"") + c + "\"" + text(40);
  s += ", \"kin\" FLOAT, \"teki1\"" + text(40) + ", \"teki2\"" + text(40);
  for (int i = 1; i <= 5; ++i) s += ", \"syokumei" + std::to_string(i) + "\"" + text(12);
  for (const char* c : {"yobi1", "yobi2", "yobi3"}) s += std::string(", \"") + c + "\"" + text(100);
  for (const char* c : {"Lcode", "Rcode", "LHcode", "RHcode"}) s += std::string(", \"") + c + "\"" + text(5);
  s += ", \"Lkin\" FLOAT, \"Rkin\" FLOAT";
  for (const char* c : {"Lteki1", "Rteki1", "Lteki2", "Rteki2", "kamokumei", "kan1", "kou1", "moku1", "setu1",
                        "kamokumei1", "Lkamokumei", "Rkamokumei"})
    s += std::string(", \"") + c + "\"" + text(40);
  return s + ", LOCALE CODE 0 USER MAJOR VERSION 1)";
}

// Unlike Cyosyo this table is not dropped first: IF NOT EXISTS leaves one that is already there,
// with its rows, as it is.
const char* const kHeadM2SQL =
    "CREATE TABLE IF NOT EXISTS \"HeadM2\" (\"SNo\" INTEGER, \"ENo\" INTEGER, \"syokumei1\" VARCHAR(20), "
    "\"syokumei2\" VARCHAR(20), \"syokumei3\" VARCHAR(20), \"syokumei4\" VARCHAR(20), \"syokumei5\" VARCHAR(20), "
    "\"syokumei6\" VARCHAR(20), \"syokumei7\" VARCHAR(20), \"syokumei8\" VARCHAR(20), \"syokumei9\" VARCHAR(20), "
    "\"syokumei10\" VARCHAR(20), \"hoho\" VARCHAR(100), \"meisyo1\" VARCHAR(100), \"meisyo2\" VARCHAR(100), "
    "PRIMARY KEY (\"SNo\"))";

// An account name as the documents print it: no blanks, and only what follows its first
// full-width slash.
std::string DocumentName(const std::string& Name) {
  std::string s = StripSpaces(Name);
  const size_t slash = s.find("／");
  // Erases up to and including the slash, which takes several bytes in UTF-8; skipping one byte
  // would leave a broken character in front. "A／B／C" becomes "B／C", and a name without a slash
  // stays whole.
  if (slash != std::string::npos) s.erase(0, slash + std::string("／").size());
  return s;
}

int CurrentYear() {
  int y, m, d;
  rtl::DecodeDate(rtl::Date(), y, m, d);
  return y;
}

// Works on the query shared through DM, so it is closed before its text is replaced and again
// afterwards, leaving no open result to the next user.
void ExecWork(const std::string& SQL) {
  TKOLVEXQuery& q = *DM->WQuery;
  q.Close();
  q.SetSQLText(SQL);
  ExecChangingSQL(q);
  q.Close();
}

// The field is attached to the table last, when its name, kind and size are already set. Text
// fields get room for 100 characters, widened in the same way as the columns of the work table.
void AddCalcField(TKOLVEXTable* Table, const char* Name, bool Money) {
  db::TField* f;
  if (Money) {
    f = new db::TCurrencyField(Table);
  } else {
    auto* s = new db::TStringField(Table);
    s->SetSize(WidenedTextSize(100));
    f = s;
  }
  f->SetFieldName(Name);
  f->SetFieldKind(db::fkCalculated);
  f->SetDataSet(Table);
}

}  // namespace

// The controls are built before the datasets, and the handlers are set last, when everything they
// use exists. The query texts stay fixed from here on; what changes is their parameters.
Tcyosyosettei::Tcyosyosettei(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("cyosyosettei");
  SetCaption("調書作成");
  SetBounds(0, 0, 1000, 720);
  SetWindowState(ui::wsMaximized);
  BuildControls();

  CyosyoTB = tools::NewTable(this, "CyosyoTB", "WWW", "Cyosyo");
  kamokuTB = tools::NewTable(this, "kamokuTB", "AAA", "kamoku");
  Query1 = tools::NewQuery(this, "Query1", "AAA", kLinesSQL);
  Query2 = tools::NewQuery(this, "Query2", "AAA", kBudgetSQL);
  Query3 = tools::NewQuery(this, "Query3", "AAA", kDebitsSQL);
  Query4 = tools::NewQuery(this, "Query4", "AAA", kCreditsSQL);
  frxCyosyo = std::make_unique<report::TReportDataSet>("frxCyosyo", CyosyoTB);

  EnterMovesOnEscCloses(*this);
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
}

Tcyosyosettei::~Tcyosyosettei() {
  // The report holds a plain pointer to frxCyosyo from Preview, so it has to go first.
  frxReport.reset();
  frxCyosyo.reset();
}

void Tcyosyosettei::BuildControls() {
  MakeLabel(this, "* 伝票番号を入れて下さい。", 16, 12, 240);
  SNoFrom = Make<ui::TEdit>(this, "SNoFrom", 16, 36, 100, 26);
  MakeLabel(this, "～", 124, 40, 20);
  SNoTo = Make<ui::TEdit>(this, "SNoTo", 148, 36, 100, 26);

  RadioGroup1 = Make<ui::TRadioGroup>(this, "RadioGroup1", 16, 76, 240, 330);
  RadioGroup1->SetCaption("書式選択");
  for (const char* f : {"書式１", "書式２", "書式３", "書式４", "書式５", "書式６", "書式７", "書式８", "書式９",
                        "書式１０", "書式１１", "書式１２"})
    RadioGroup1->Items().Add(f);
  // Chosen before OnClick is set, because RadioGroup1Click would reach for panels that are made
  // further down.
  RadioGroup1->SetItemIndex(0);
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };

  Panel1 = Make<ui::TPanel>(this, "Panel1", 272, 8, 420, 200);
  auto* kaikeiLabel = MakeLabel(this, "* 会計名称", 8, 8, 140, Panel1);
  kaikeiLabel->SetVisible(false);
  EditKaikei = Make<ui::TEdit>(this, "EditKaikei", 150, 4, 260, 26, Panel1);
  MakeLabel(this, "* 収入・支出方法を記入して下さい。", 8, 40, 300, Panel1);
  EditHoho = Make<ui::TEdit>(this, "EditHoho", 8, 62, 200, 26, Panel1);
  MakeLabel(this, "例：現金・預金引落・小切手", 214, 66, 200, Panel1);
  MakeLabel(this, "* 年度", 8, 98, 80, Panel1);
  EditNendo = Make<ui::TEdit>(this, "EditNendo", 8, 120, 140, 26, Panel1);
  MakeLabel(this, "例）　2009年度", 156, 124, 200, Panel1);
  MakeLabel(this, "* 起票日を設定して下さい。", 8, 152, 240, Panel1);
  DateEdit1 = Make<ui::TDateEdit>(this, "DateEdit1", 8, 172, 160, 26, Panel1);

  MakeLabel(this, "* 名称", 272, 216, 80);
  EditMeisyo = Make<ui::TEdit>(this, "EditMeisyo", 272, 238, 260, 26);
  MakeLabel(this, "例）　○○○○　殿", 540, 242, 160);
  MakeLabel(this, "* 役職名", 272, 272, 120);
  static const char* const kTitleNames[] = {"Syokumei1", "Syokumei2", "Syokumei3", "Syokumei4",
                                            "Syokumei5", "Syokumei6", "Syokumei7", "Syokumei8"};
  // Two rows of four: i = 5 gives column 1 and row 1, so left 272 + 106 = 378 and top 294 + 32 =
  // 326.
  for (int i = 0; i < 8; ++i)
    Syokumei[i] = Make<ui::TEdit>(this, kTitleNames[i], 272 + (i % 4) * 106, 294 + (i / 4) * 32, 100, 26);
  CheckBox1 = Make<ui::TCheckBox>(this, "CheckBox1", 272, 362, 300, 24);
  CheckBox1->SetCaption("空白印欄には斜線を入れる");
  MakeLabel(this, "* 書式１の領収書文言", 272, 392, 200);
  EditRyosyu = Make<ui::TEdit>(this, "EditRyosyu", 272, 414, 420, 26);
  MakeLabel(this, "* 書式１の領収書　氏名　印の欄", 272, 448, 260);
  CheckBox2 = Make<ui::TCheckBox>(this, "CheckBox2", 540, 446, 120, 24);
  CheckBox2->SetCaption("表示しない");
  CheckBox3 = Make<ui::TCheckBox>(this, "CheckBox3", 272, 476, 300, 24);
  CheckBox3->SetCaption("領収書・請求書の表示しない");

  RadioGroup2 = Make<ui::TRadioGroup>(this, "RadioGroup2", 708, 8, 280, 80);
  RadioGroup2->SetCaption("摘要名表示");
  RadioGroup2->Items().Add("摘要１＝相手先　摘要２＝内容");
  RadioGroup2->Items().Add("摘要１＝内容     摘要２＝相手先");
  RadioGroup3 = Make<ui::TRadioGroup>(this, "RadioGroup3", 708, 96, 280, 80);
  RadioGroup3->SetCaption("摘要名表示");
  RadioGroup3->Items().Add("一行印刷");
  RadioGroup3->Items().Add("複数行印刷");

  Panel2 = Make<ui::TPanel>(this, "Panel2", 708, 184, 280, 150);
  // The note wraps inside its panel: on one line it would run far beyond the window.
  auto* codeNote = static_cast<ui::TLabel*>(MakeLabel(
      this,
      "下記に科目コード設定すると設定したコード科目が借方にあるときは収入調書が、貸方にあるときには支出調書が"
      "出力されます。",
      8, 4, 264, Panel2));
  // Automatic sizing is turned off before the bounds are set, so the label keeps the 264 by 76 box
  // that the text wraps in.
  codeNote->SetAutoSize(false);
  codeNote->SetWordWrap(true);
  codeNote->SetBounds(8, 4, 264, 76);
  MakeLabel(this, "空白の場合は、従来通りＦｌｇで判断します。", 8, 84, 264, Panel2);
  EditCode1 = Make<ui::TEdit>(this, "EditCode1", 8, 110, 80, 26, Panel2);
  MakeLabel(this, "～", 96, 114, 20, Panel2);
  EditCode2 = Make<ui::TEdit>(this, "EditCode2", 120, 110, 80, 26, Panel2);

  Panel3 = Make<ui::TPanel>(this, "Panel3", 708, 342, 280, 120);
  MakeLabel(this, "* 備考", 8, 4, 100, Panel3);
  Memo1 = Make<ui::TMemo>(this, "Memo1", 8, 26, 264, 86, Panel3);

  Panel4 = Make<ui::TPanel>(this, "Panel4", 272, 508, 716, 130);
  MakeLabel(this, "上）団体名　　下）氏名", 8, 4, 200, Panel4);
  static const char* const kPairNames[] = {"Meisyo1", "Meisyo2", "Meisyo3", "Meisyo4", "Meisyo5", "Meisyo6"};
  // The boxes run in pairs down the columns: an even index is the upper box and the next odd one
  // the lower. Button1Click relies on this when it reads Meisyo[pair * 2] and Meisyo[pair * 2 +
  // 1]; i = 3 sits at left 188, top 60.
  for (int i = 0; i < 6; ++i)
    Meisyo[i] = Make<ui::TEdit>(this, kPairNames[i], 8 + (i / 2) * 180, 28 + (i % 2) * 32, 170, 26, Panel4);
  RadioGroup4 = Make<ui::TRadioGroup>(this, "RadioGroup4", 560, 20, 148, 100, Panel4);
  for (const char* p : {"県職", "連合", "病院"}) RadioGroup4->Items().Add(p);
  // With no pair chosen, format 8 leaves the two name lines as the report has them.
  RadioGroup4->SetItemIndex(-1);

  Button1 = Make<ui::TButton>(this, "Button1", 16, 420, 240, 36);
  Button1->SetCaption("調書印刷");
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  BitBtn1 = Make<ui::TBitBtn>(this, "BitBtn1", 16, 466, 240, 36);
  BitBtn1->SetCaption("閉じる");
  BitBtn1->OnClick = [this](db::TComponent*) { Close(); };
}

// Item indexes start at 0 and formats at 1, so 書式１０ at index 9 gives 10. With nothing chosen the
// result is 0, which matches no format.
int Tcyosyosettei::Format() const { return RadioGroup1->ItemIndex() + 1; }

// N runs from 1 to 8, as the documents number the titles; Title(1) is Syokumei[0].
std::string Tcyosyosettei::Title(int N) const { return Syokumei[N - 1]->Text(); }

// ---- settings --------------------------------------------------------------------------------

void Tcyosyosettei::FormShow() {
  // Lets the next FormActivate set up the work table again for this showing.
  FActivated = false;
  TKOLVEXTable& reg = *DM->RegTB;
  if (tools::FindRegistRow(kSettingsRow)) {
    EditHoho->SetText(reg.FieldByName("S4")->AsString());
    EditKaikei->SetText(reg.FieldByName("S5")->AsString());
    EditMeisyo->SetText(reg.FieldByName("S6")->AsString());
    EditRyosyu->SetText(reg.FieldByName("S7")->AsString());
    // A null date is left alone, since read as a value it would put a meaningless day into the
    // box.
    if (!reg.FieldByName("D1")->IsNull()) DateEdit1->SetDate(reg.FieldByName("D1")->AsDateTime());
    CheckBox2->SetChecked(reg.FieldByName("P1")->AsInteger() == 1);
  } else {
    EditHoho->SetText("現金");
    EditKaikei->SetText("○○会計");
  }
  if (EditRyosyu->Text().empty()) EditRyosyu->SetText(kReceiptWording);

  TKOLVEXTable& reg2 = *DM->Regist2TB;
  if (!reg2.Active()) reg2.Open();
  // The second settings table uses the same row number. Without that row the controls keep what
  // they already show.
  if (reg2.FindKey({db::Variant(int32_t(kSettingsRow))})) {
    // The text columns are S1 to S8 for the titles, S9 and S10 for the code range, S11 for the
    // year, S12 for the notes and S13 to S18 for the name pairs. FormClose must write the same
    // numbers.
    auto s = [&](int n) { return reg2.FieldByName(std::string("S").append(std::to_string(n)))->AsString(); };
    auto p = [&](int n) { return reg2.FieldByName(std::string("P").append(std::to_string(n)))->AsInteger(); };
    EditNendo->SetText(s(11));
    for (int i = 0; i < 8; ++i) Syokumei[i]->SetText(s(i + 1));
    EditCode1->SetText(s(9));
    EditCode2->SetText(s(10));
    Memo1->SetText(s(12));
    for (int i = 0; i < 6; ++i) Meisyo[i]->SetText(s(13 + i));
    // A stored index outside the list is pulled to its nearest end: -1 becomes 0, and 15 becomes
    // 11, which is format 12. The two-way groups below take anything but 1 as 0.
    RadioGroup1->SetItemIndex(std::clamp(p(1), 0, 11));
    RadioGroup2->SetItemIndex(p(2) == 1 ? 1 : 0);
    CheckBox1->SetChecked(p(3) == 1);
    CheckBox3->SetChecked(p(4) == 1);
    RadioGroup3->SetItemIndex(p(5) == 1 ? 1 : 0);
  }
  RadioGroup3->SetVisible(Format() == 7);
  // An empty year gets the current one, so 2009 gives "2009年度".
  if (EditNendo->Text().empty()) EditNendo->SetText(std::to_string(CurrentYear()) + "年度");
}

void Tcyosyosettei::FormClose() {
  CyosyoTB->Close();
  TKOLVEXTable& reg = *DM->RegTB;
  // This row is saved outside the try, so a failure here is reported to the caller, unlike one in
  // the second table below.
  tools::EditRegistRow(kSettingsRow);
  reg.FieldByName("S4")->SetAsString(EditHoho->Text());
  reg.FieldByName("S5")->SetAsString(EditKaikei->Text());
  reg.FieldByName("S6")->SetAsString(EditMeisyo->Text());
  reg.FieldByName("S7")->SetAsString(EditRyosyu->Text());
  reg.FieldByName("D1")->SetAsDateTime(DateEdit1->Date());
  reg.FieldByName("P1")->SetAsInteger(CheckBox2->Checked() ? 1 : 0);
  PostSettingsRow(reg);

  // The data folder's row is a convenience: a folder that cannot take it keeps the last.
  TKOLVEXTable& reg2 = *DM->Regist2TB;
  try {
    if (!reg2.Active()) reg2.Open();
    // Settles an edit that is still pending before FindKey moves to another row.
    reg2.CheckBrowseMode();
    if (reg2.FindKey({db::Variant(int32_t(kSettingsRow))})) {
      reg2.Edit();
    } else {
      reg2.Append();
      // The key is set for a new row only; an existing one was found by it.
      reg2.FieldByName("ID")->SetAsInteger(kSettingsRow);
    }
    auto s = [&](int n, const std::string& v) {
      reg2.FieldByName(std::string("S").append(std::to_string(n)))->SetAsString(v);
    };
    auto p = [&](int n, int v) { reg2.FieldByName(std::string("P").append(std::to_string(n)))->SetAsInteger(v); };
    // The column numbers mirror those FormShow reads, and a number changed on one side alone would
    // bring a value back in the wrong box.
    s(11, EditNendo->Text());
    for (int i = 0; i < 8; ++i) s(i + 1, Syokumei[i]->Text());
    s(9, EditCode1->Text());
    s(10, EditCode2->Text());
    s(12, Memo1->Text());
    for (int i = 0; i < 6; ++i) s(13 + i, Meisyo[i]->Text());
    p(1, RadioGroup1->ItemIndex());
    p(2, RadioGroup2->ItemIndex());
    p(3, CheckBox1->Checked() ? 1 : 0);
    p(4, CheckBox3->Checked() ? 1 : 0);
    p(5, RadioGroup3->ItemIndex());
    PostSettingsRow(reg2);
  } catch (const std::exception&) {
    // Drops a half-written row, so the shared table is not left in edit mode for whoever uses it
    // next.
    if (db::IsEditMode(reg2.State())) reg2.Cancel();
  }
  // Printing closes the department table when it ends, so it is opened again before the window
  // goes.
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
}

// ---- activation and visibility ---------------------------------------------------------------

void Tcyosyosettei::FormActivate() {
  // A preview or a message box closing over the window activates it again: the set-up
  // runs once per showing, so the table it builds outlives the previews that read it.
  if (FActivated) return;
  FActivated = true;
  // The table must be closed before it can be dropped. Dropping and creating it anew also means
  // its columns are those of the statement above, whatever an earlier run left behind.
  CyosyoTB->Close();
  ExecWork("DROP TABLE IF EXISTS \"Cyosyo\"");
  ExecWork(CreateCyosyoSQL());
  // This table is in another database than the one ExecWork uses, hence a query of its own.
  TKOLVEXQuery head;
  head.SetSessionName("BBB");
  head.SetDatabaseName("HM");
  head.SetSQLText(kHeadM2SQL);
  ExecChangingSQL(head);
  DateEdit1->SetDate(rtl::Date());
  ApplyFormatVisibility();
}

void Tcyosyosettei::RadioGroup1Click() { ApplyFormatVisibility(); }

// Sets all six controls from the format alone, whatever was shown before, so it can run at any
// time. Format 8 shows Panel1 and Panel4 of them, and format 6 shows Panel1, Panel2, Panel3 and
// RadioGroup3.
void Tcyosyosettei::ApplyFormatVisibility() {
  const int f = Format();
  Panel1->SetVisible(f != 3);
  RadioGroup2->SetVisible(f == 1 || f == 5 || f == 2);
  Panel2->SetVisible(f == 1 || f == 5 || f == 6);
  RadioGroup3->SetVisible(f == 6 || f == 7);
  Panel3->SetVisible(f == 6);
  Panel4->SetVisible(f == 8 || f == 9 || f == 10);
}

// ---- the work table --------------------------------------------------------------------------

bool Tcyosyosettei::BuildCyosyo(int Format) {
  // Both ends must be whole numbers after trimming. An empty or non-numeric box brings up the
  // message and returns false before a table is touched, and Button1Click then stops.
  int64_t from = 0, to = 0;
  if (!rtl::TryStrToInt64(rtl::Trim(SNoFrom->Text()), from) || !rtl::TryStrToInt64(rtl::Trim(SNoTo->Text()), to)) {
    ui::MessageDlg(kRangeMessage, ui::mtWarning, ui::mbOKOnly);
    return false;
  }
  DM->BumonTB->Open();
  // Closed and opened again so that the flags and names are read afresh for this print.
  kamokuTB->Close();
  kamokuTB->Open();
  if (!CyosyoTB->Active()) {
    CyosyoTB->FieldDefs().Update();
    // Once a table has fields of its own it no longer makes the default ones, so the calculated
    // fields cannot be added alone: a field is made for each column first. Later prints find the
    // fields in place and skip this.
    if (CyosyoTB->FieldCount() == 0) {
      for (int i = 0; i < CyosyoTB->FieldDefs().Count(); ++i) CyosyoTB->FieldDefs()[i]->CreateField(CyosyoTB);
      for (const char* name : {"Pbumonmei", "Lkamoku", "Rkamoku", "LHkamoku", "RHkamoku", "Phiduke"})
        AddCalcField(CyosyoTB, name, false);
      for (const char* name : {"予算", "執行後予算", "執行予定額累計", "出納済額累計"}) AddCalcField(CyosyoTB, name, true);
      CyosyoTB->OnCalcFields = [this](db::TDataSet&) { CyosyoCalcFields(); };
    }
  }
  CyosyoTB->Close();
  // The rows of the previous print have to go, or they would be printed again with the new range.
  CyosyoTB->EmptyTable();
  CyosyoTB->SetFiltered(false);
  CyosyoTB->Open();

  // Flags of an account: found, its FlgB, FlgC, FlgE, FlgA and name.
  struct Account {
    bool Found = false;
    // -1 stands for a missing account or a null flag. It keeps them apart from FlgC 0, which the
    // tests below take as the debit side.
    int B = -1, C = -1, E = 0;
  };
  auto account = [this](const std::string& Code) {
    Account a;
    if (Code.empty() || !kamokuTB->FindKey({db::Variant(Code)})) return a;
    a.Found = true;
    auto flag = [this](const char* n) {
      db::TField* f = kamokuTB->FieldByName(n);
      return f->IsNull() ? -1 : f->AsInteger();
    };
    a.B = flag("FlgB");
    a.C = flag("FlgC");
    a.E = flag("FlgE");
    return a;
  };

  Query1->Close();
  Query1->ParamByName("PM1")->SetAsInteger(static_cast<int32_t>(from));
  Query1->ParamByName("PM2")->SetAsInteger(static_cast<int32_t>(to));
  Query1->Open();
  // Spares the attached controls an update per appended line. Both ways out of the loop have to
  // enable them again.
  CyosyoTB->DisableControls();
  try {
    for (; !Query1->Eof(); Query1->Next()) {
      db::TDataSet& line = *Query1;
      const std::string lcode = line.FieldByName("Lcode")->AsString();
      const std::string rcode = line.FieldByName("Rcode")->AsString();
      // Each lookup moves kamokuTB, so the flags are returned as a copy and the second call does
      // not disturb the first result.
      const Account debit = account(lcode), credit = account(rcode);
      CyosyoTB->Append();
      CyosyoTB->FieldByName("SNo")->SetAsInteger(line.FieldByName("SNo")->AsInteger());
      CyosyoTB->FieldByName("SubNo")->SetAsInteger(line.FieldByName("Sub_No")->AsInteger());
      CopyFieldValue(*line.FieldByName("hizuke"), *CyosyoTB->FieldByName("hiduke"));
      CopyFieldValue(*line.FieldByName("FlgT"), *CyosyoTB->FieldByName("bumon"));

      // Income when the credit is an income account (or, but in format 4, any statement
      // account taken against a debit-side one: a refund); expenditure wins when the
      // debit is an expense account.
      int kubun = -1;
      std::string main, other;
      if ((credit.B == 2 && credit.C == 1) || (Format != 4 && credit.B == 2 && debit.C == 0)) {
        kubun = 1;
        main = rcode;
        other = lcode;
      }
      // Comes second so that it overrides the income case. With a credit of B 2, C 1 and a debit
      // of B 2, C 0, kubun goes from 1 to 0, main becomes the debit code, and the amount is taken
      // from Lkingaku.
      if (debit.B == 2 && debit.C == 0) {
        kubun = 0;
        main = lcode;
        other = rcode;
      }
      if (kubun >= 0) {
        CyosyoTB->FieldByName("kubun")->SetAsInteger(kubun);
        CopyFieldValue(*line.FieldByName(kubun == 1 ? "Rkingaku" : "Lkingaku"), *CyosyoTB->FieldByName("kin"));
      }
      // A line that is neither keeps its names empty, not the last classed line's.
      if (kubun >= 0 && kamokuTB->FindKey({db::Variant(main)})) {
        const std::string name = DocumentName(kamokuTB->FieldByName("科目名")->AsString());
        // An account with FlgE 1 is printed as setu, and its moku has to come from a heading above
        // it; any other account is its own moku.
        const bool setu = kamokuTB->FieldByName("FlgE")->AsInteger() == 1;
        CyosyoTB->FieldByName("moku")->SetAsString(name);
        if (setu) CyosyoTB->FieldByName("setu")->SetAsString(name);
        CyosyoTB->FieldByName("moku1")->SetAsString(main);
        bool mokuSeen = false, kouSeen = false;
        // Steps off the account itself first, so that it is not taken for its own heading.
        kamokuTB->Prior();
        // Walks back through the accounts to the nearest heading of each level. From an account
        // below headings with FlgA 3, 2, 1 it meets 1 first, then 2 for kou, then 3 for kan, and
        // stops there; the seen flags keep headings further up from replacing the nearer ones.
        for (; !kamokuTB->Bof(); kamokuTB->Prior()) {
          const std::string a = kamokuTB->FieldByName("FlgA")->AsString();
          const std::string upper = DocumentName(kamokuTB->FieldByName("科目名")->AsString());
          if (a == "1" && !mokuSeen) {
            mokuSeen = true;
            if (setu) CyosyoTB->FieldByName("moku")->SetAsString(upper);
          } else if (a == "2" && !kouSeen) {
            kouSeen = true;
            CyosyoTB->FieldByName("kou")->SetAsString(upper);
          } else if (a == "3") {
            CyosyoTB->FieldByName("kan")->SetAsString(upper);
            CyosyoTB->FieldByName("kan1")->SetAsString(kamokuTB->FieldByName("code")->AsString());
            break;
          }
        }
        // This lookup moves kamokuTB again, so it has to wait until the walk is over.
        if (!other.empty() && kamokuTB->FindKey({db::Variant(other)}))
          CyosyoTB->FieldByName("kamokumei")->SetAsString(DocumentName(kamokuTB->FieldByName("科目名")->AsString()));
        // CyosyoCalcFields looks up the budget by this code. It stays empty on a line without a
        // class or a known account, and such a line shows no budget figures.
        CyosyoTB->FieldByName("yobi1")->SetAsString(main);
      }
      CopyFieldValue(*line.FieldByName("tekiyou1"), *CyosyoTB->FieldByName("teki1"));
      CopyFieldValue(*line.FieldByName("tekiyou2"), *CyosyoTB->FieldByName("teki2"));
      CyosyoTB->Post();
    }
  } catch (...) {
    // Restores the controls and closes the query before passing the error on, so the next attempt
    // starts from a usable state.
    CyosyoTB->EnableControls();
    Query1->Close();
    throw;
  }
  CyosyoTB->EnableControls();
  Query1->Close();
  CyosyoTB->First();
  return true;
}

void Tcyosyosettei::CyosyoCalcFields() {
  db::TDataSet& c = *CyosyoTB;
  std::string bumonmei;
  if (!c.FieldByName("bumon")->IsNull()) {
    TKOLVEXTable& b = *DM->BumonTB;
    // A closed department table or an unknown code leaves the name empty instead of keeping the
    // one from another record.
    if (b.Active() && b.Locate("code", db::Variant(int32_t(c.FieldByName("bumon")->AsInteger())), {}))
      bumonmei = b.FieldByName("Bumonmei")->AsString();
  }
  c.FieldByName("Pbumonmei")->SetAsString(bumonmei);
  // The code columns are never filled, so their names stay empty too.
  for (const char* name : {"Lkamoku", "Rkamoku", "LHkamoku", "RHkamoku"}) c.FieldByName(name)->SetAsString("");
  if (!c.FieldByName("hiduke")->IsNull()) {
    int y, m, d;
    rtl::DecodeDate(c.FieldByName("hiduke")->AsDateTime(), y, m, d);
    // Month and day are not padded: 1 April 2009 becomes "2009年   4月   1日".
    c.FieldByName("Phiduke")->SetAsString(std::to_string(y) + "年   " + std::to_string(m) + "月   " +
                                          std::to_string(d) + "日");
  }

  // Cleared first, so that the early returns below leave the four amounts blank and not at zero.
  for (const char* name : {"予算", "執行後予算", "執行予定額累計", "出納済額累計"}) c.FieldByName(name)->Clear();
  const std::string code = c.FieldByName("yobi1")->AsString();
  if (code.empty()) return;
  Query2->Close();
  Query2->ParamByName("PM1")->SetAsInteger(c.FieldByName("bumon")->AsInteger());
  Query2->ParamByName("PM2")->SetAsString(code);
  Query2->Open();
  // Without a budget row the budget counts as 0 and the side as 0, so the debits are still summed.
  double budget = 0;
  int side = 0;
  if (!Query2->Eof()) {
    budget = Query2->Fields()[0]->AsFloat();
    side = Query2->Fields()[1]->AsInteger();
  }
  Query2->Close();
  c.FieldByName("予算")->SetAsFloat(budget);
  // FlgC 0 sums the debits and 1 the credits. Any other value shows the budget alone and leaves
  // the three totals blank.
  if (side != 0 && side != 1) return;
  TKOLVEXQuery& q = side == 0 ? *Query3 : *Query4;
  q.Close();
  q.ParamByName("PM1")->SetAsString(code);
  q.ParamByName("PM2")->SetAsInteger(side);
  q.Open();
  // A sum over no rows comes back as a single null row, which counts as 0.
  const double total = q.Eof() || q.Fields()[0]->IsNull() ? 0 : q.Fields()[0]->AsFloat();
  q.Close();
  // With a budget of 100000, a total of 30000 and a line of 5000, 70000 remain, 30000 is the
  // running total with this line and 25000 the total without it. This holds because the line is
  // already part of the sum from denpyou1.
  const double kin = c.FieldByName("kin")->AsFloat();
  c.FieldByName("執行後予算")->SetAsFloat(budget - total);
  c.FieldByName("執行予定額累計")->SetAsFloat(total);
  c.FieldByName("出納済額累計")->SetAsFloat(total - kin);
}

// ---- printing --------------------------------------------------------------------------------

void Tcyosyosettei::Preview(const std::string& Name, const std::function<void(report::TReport&)>& Texts) {
  // Replaces the report of the previous preview. The memos exist once the resource is loaded, so
  // Texts runs after that, and before ShowReport so that its changes are printed.
  frxReport = std::make_unique<report::TReport>();
  frxReport->LoadFromResource(Name);
  frxReport->AddDataSet(frxCyosyo.get());
  frxReport->AddDataSet(DM->frxDBDatasetHead.get());
  Texts(*frxReport);
  frxReport->ShowReport();
}

void Tcyosyosettei::Button1Click() {
  const int f = Format();
  // The other formats have no report here, so the button returns before the work table is filled.
  if (f != 4 && f != 8 && f != 9 && f != 10 && f != 12) return;
  if (!BuildCyosyo(f)) return;
  DM->DispHead->Open();
  // Memo First gets title From, and the numbers go up together: 18, 22, 1 puts Title(1) into
  // Memo18 and Title(5) into Memo22.
  auto titles = [this](report::TReport& r, int First, int Last, int From) {
    for (int i = First; i <= Last; ++i) r.Memo("Memo" + std::to_string(i)).Text = Title(From + i - First);
  };
  // The filter stays on after the call, and that is how the Preview that follows prints income or
  // expenditure alone. When no line matches, that document is not shown.
  auto hasRows = [this](const char* Filter) {
    CyosyoTB->SetFilter(Filter);
    CyosyoTB->SetFiltered(true);
    CyosyoTB->First();
    return !CyosyoTB->IsEmpty();
  };
  try {
    if (f == 4) {
      auto common = [&](report::TReport& r) {
        r.Memo("memo5").Text = EditNendo->Text();
        titles(r, 18, 22, 1);
        // An empty seal box may be struck through.
        for (int i = 1; i <= 5; ++i) r.Line("Line" + std::to_string(i)).Visible = CheckBox1->Checked() && Title(i).empty();
      };
      if (hasRows("kubun=1")) Preview("cyosyo4in", common);
      if (hasRows("kubun=0"))
        Preview("cyosyo4out", [&](report::TReport& r) {
          common(r);
          for (const char* m : {"Memo8", "Memo15", "Memo40"}) r.Memo(m).Text = EditMeisyo->Text();
        });
    } else if (f == 12) {
      auto texts = [&](bool Income) {
        // Income is captured by copy because it is a parameter of the outer lambda and is gone
        // when Preview calls the inner one. The rest may be captured by reference, as Preview runs
        // within this call.
        return [&, Income](report::TReport& r) {
          r.Memo("memo5").Text = EditNendo->Text();
          titles(r, 18, 22, 1);
          r.Memo("Memo35").Text = Title(6);
          r.Memo("Memo32").Text = rtl::FormatDateTime(rtl::DefaultFormatSettings().ShortDateFormat, DateEdit1->Date());
          r.Shape("Shape1").Visible = Income;
          r.Memo("表題").Text = Income ? kIncomeTitle : kExpenditureTitle;
        };
      };
      if (hasRows("kubun=1")) Preview("cyosyo12", texts(true));
      if (hasRows("kubun=0")) Preview("cyosyo12", texts(false));
    } else {
      // These formats print all the lines together, including those without a class, so no filter
      // may be left on.
      CyosyoTB->SetFiltered(false);
      CyosyoTB->First();
      if (f == 8) {
        Preview("cyosyo8", [&](report::TReport& r) {
          for (int i = 1; i <= 5; ++i) r.Memo("memohan" + std::to_string(i)).Text = Title(i);
          r.Memo("memohan6").Text = Title(4);
          r.Memo("memohan7").Text = "回　　　　　議";
          r.Memo("memonendo").Text = EditNendo->Text();
          const int pair = RadioGroup4->ItemIndex();
          // Choice 1 takes Meisyo[2] as the body's name and Meisyo[3] as the person's.
          if (pair >= 0) {
            r.Memo("Memodono").Text = "　　" + Meisyo[pair * 2]->Text() + "　　殿";
            r.Memo("Memoshimei").Text = "　　    氏　名     " + Meisyo[pair * 2 + 1]->Text() + "　　印";
          }
        });
      } else if (f == 9) {
        // The addressee follows the department of the last line, which is read here; the table
        // then goes back to the top so the report starts at the first.
        CyosyoTB->Last();
        const int bumon = CyosyoTB->FieldByName("bumon")->AsInteger();
        CyosyoTB->First();
        Preview("cyosyo9", [&](report::TReport& r) {
          for (int i = 1; i <= 5; ++i) r.Memo("memohan" + std::to_string(i)).Text = Title(i);
          // The second row of seals repeats the first titles: memohan6 gets Title(1) and memohan9
          // gets Title(4).
          for (int i = 6; i <= 9; ++i) r.Memo("memohan" + std::to_string(i)).Text = Title(i - 5);
          r.Memo("memohan10").Text = Title(6);
          r.Memo("memonendo").Text = EditNendo->Text();
          r.Memo("Memodono3").Text = "　" + Meisyo[0]->Text();
          // Department 1 uses the first name pair, 2 and 3 share the second, and 4 uses the third.
          // Any other gives -1: Memodono3 then keeps the first name set above and the other name
          // lines stay as the report has them.
          const int pair = bumon == 1 ? 0 : bumon == 2 || bumon == 3 ? 1 : bumon == 4 ? 2 : -1;
          if (pair >= 0) {
            const std::string upper = Meisyo[pair * 2]->Text(), lower = Meisyo[pair * 2 + 1]->Text();
            // Department 1 gets the longer indent on its two name lines, the others the plain run
            // of spaces.
            const std::string prefix = bumon == 1 ? kLongPrefix : kSpaces7;
            r.Memo("Memodono3").Text = upper;
            r.Memo("Memodono2").Text = kLongPrefix + upper + "　書記長";
            r.Memo("Memodono").Text = prefix + upper;
            r.Memo("Memoshimei").Text = prefix + lower + "　　印";
          }
        });
      } else {
        Preview("cyosyo10", [&](report::TReport& r) {
          for (int i = 1; i <= 4; ++i) r.Memo("memohan" + std::to_string(i)).Text = Title(i);
          // The fourth title is used twice, in memohan4 and again here.
          r.Memo("memohan5").Text = Title(4);
          r.Memo("memohan6").Text = "回　　　　　議";
          r.Memo("memohan7").Text = "収入整理簿";
          r.Memo("memonendo").Text = EditNendo->Text();
        });
      }
    }
  } catch (...) {
    // The same clean-up as at the normal end, done before the error goes on, so a failed preview
    // leaves no filter on and no table open.
    CyosyoTB->SetFiltered(false);
    CyosyoTB->Close();
    kamokuTB->Close();
    DM->DispHead->Close();
    DM->BumonTB->Close();
    throw;
  }
  // The filter goes before the table is closed, so that the class chosen for this print does not
  // carry over to the next.
  CyosyoTB->SetFiltered(false);
  CyosyoTB->Close();
  kamokuTB->Close();
  DM->DispHead->Close();
  DM->BumonTB->Close();
}

}  // namespace app

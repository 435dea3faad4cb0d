// The account settings form: its controls, opening, the grids, the buttons and the CSV
// exchange. The close's per-department copies are in U_kamoku_close.cpp.
#include "app/core/U_kamoku.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "app/core/FormRegistry.h"
#include "app/core/ImportChecks.h"
#include "app/core/Mylib.h"
#include "app/core/MylibISAM2.h"
#include "app/core/SiteAddress.h"
#include "app/core/TableFields.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {

// Edits the chart of accounts in two grids, kamoku and the fund-statement accounts in kamoku2,
// with prints, a linked search and CSV exchange around them. The constructor builds everything
// with the tables closed; FormShow opens the two, and DataSource1's events keep the sub-account
// panel in step with the current row. Prints, chart exchange and maintenance forms first post
// pending edits through PostAccounts. An import is refused if the journal would lose an account or
// sub-account it uses, and the close if it would lose a sub-account. KamokuCheck stays empty until
// it is assigned, and the check list depends on it.
std::function<void(const std::string&, const std::string&)> KamokuCheck;

namespace {

// The columns the chart components show and exchange, in this order.
const std::vector<std::string> kKamokuColumns = {"code", "科目名", "FlgA", "FlgB", "FlgC",
                                                 "FlgD", "FlgE", "FlgF", "FlgG", "FlgH",
                                                 "FlgI", "FlgJ", "A01"};
// SNo leads and code comes second, so each column stands one position later than in
// kKamokuColumns. The import fills fields by position, which makes the order of these lists part
// of the file format.
const std::vector<std::string> kKamoku2Columns = {"SNo",  "code", "科目名", "FlgA", "FlgB",
                                                  "FlgC", "FlgD", "FlgE", "FlgF", "FlgG",
                                                  "FlgH", "FlgI", "FlgJ", "A01"};
const std::vector<std::string> kHojoColumns = {"kamoku_CD", "hojo_CD", "補助科目名"};

// The grid columns where Enter does more than move one column on.
constexpr int kGrid1FlgH = 9, kGrid1FlgF = 10, kGrid1FirstInput = 1;
// Positions count from 0 in the column lists of BuildGrids: SNo is 0 and FlgH 8 here, while in the
// first grid code is 1, FlgH 9 and FlgF 10. A column added or moved there has to be followed in
// these constants.
constexpr int kGrid2FlgH = 8;

// The left join keeps a sub-account in the print even when its account is not in the chart; the
// account's columns are then empty.
const char* const kSubAccountReport =
    "Select * from hojokamoku\n"
    " Left Join kamoku On kamoku.code = hojokamoku.kamoku_CD\n"
    "Order By code,hojo_CD";

// What the flags mean, as the explanation window shows it.
const char* const kFlagExplanation =
    "科目の属性\r\n"
    "\r\n"
    "FlgA（科目の階層）\r\n"
    "　０：仕訳科目\r\n"
    "　１：中科目計（必要に応じて設定可）\r\n"
    "　２：(大)科目計（省略可）\r\n"
    "　３：大科目計\r\n"
    "　４：資産合計・負債合計・収入合計・支出合計などのブロック合計\r\n"
    "　５：借方合計、貸方合計\r\n"
    "\r\n"
    "FlgB（計算書の区分）\r\n"
    "　１：貸借対照表の科目（資産・負債・正味財産）\r\n"
    "　２：収支計算書の科目（収入・支出）\r\n"
    "　３：科目表の終わり\r\n"
    "\r\n"
    "FlgC（貸借の区分）\r\n"
    "　０：借方科目\r\n"
    "　１：貸方科目\r\n"
    "\r\n"
    "小科目（FlgE）\r\n"
    "　１：中科目計（FlgA＝１）の下に置く小科目\r\n"
    "\r\n"
    "補助科目（FlgD）\r\n"
    "　１：補助科目を持つ科目\r\n"
    "\r\n"
    "FlgG\r\n"
    "　１：資金科目（現金・預金）\r\n"
    "　そのほかの値はひな形科目で決まっていますので変更しないこと\r\n"
    "\r\n"
    "FlgH\r\n"
    "　資金科目との連携番号で変更しないこと\r\n"
    "\r\n"
    "消費税（FlgF）\r\n"
    "　消費税の区分（空白は消費税対象外の科目）\r\n";

const char* const kGeneralTaxClasses[] = {
    "空白：消費税対象外の科目", "0：非課税科目", "1：課税科目", "2：課税個別対応科目",
    "3：使途特定の特定収入", "4：使途不特定の特定収入", "11：課税科目8%",
    "12：課税個別対応科目8%", "13：使途特定の特定収入8%",
    "３，４，１３は課税仕入に係る特定収入", "課税仕入に係らないものは空白"};
const char* const kSimplifiedTaxClasses[] = {
    "空白：消費税対象外の科目", "0：非課税科目", "1：みなし仕入率90％(8%)",
    "2：みなし仕入率80％(8%)", "3：みなし仕入率70％(8%)", "4：みなし仕入率60％(8%)",
    "5：みなし仕入率50％(8%)", "6：みなし仕入率40％(8%)", "7：みなし仕入率90％(10%)",
    "8：みなし仕入率80％(10%)", "9：みなし仕入率70％(10%)", "10：みなし仕入率60％(10%)",
    "11：みなし仕入率50％(10%)", "12：みなし仕入率40％(10%)"};

// The editions whose account guide the help panel opens.
bool HasAccountGuide() {
  for (const char* e : {"Dusorx4", "Brimex2", "Lunetx2", "Pelnax1", "Morvix1", "Sovrax1", "Quilax1"})
    if (EditionCode == e) return true;
  return false;
}

// The table is returned closed and in session BBB, the one the queries of this form use too.
// Callers set index and fields before the first open.
TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const std::string& Database,
                       const char* TableName) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(TableName);
  return t;
}

ui::TButton* NewButton(ui::TControl* Parent, db::TComponent* Owner, const char* Name,
                       const char* Caption, int Left, int Top, int Width = 150) {
  auto* b = new ui::TButton(Owner);
  b->SetName(Name);
  b->SetParent(Parent);
  b->SetCaption(Caption);
  b->SetBounds(Left, Top, Width, 26);
  return b;
}

// A table reopened at the row that had the key Field's value, or at its first row.
void Reopen(TKOLVEXTable& Table, const std::string& Field) {
  // The key value has to be read before Close. It stays null when the table was closed or empty,
  // and then no search follows; either way the table is open afterwards.
  db::Variant at;
  if (Table.Active() && !Table.IsEmpty()) at = Table.FieldByName(Field)->AsVariant();
  Table.Close();
  Table.Open();
  if (!at.IsNull()) Table.Locate(Field, at, {});
}

// A chart file that would empty the chart, or drop accounts the journal uses, is refused
// before anything changes: the departments' account rows and the voucher lines hang on
// the chart. Widened: the codes are read as the four-digit edition widens them.
void RefuseChartFile(const std::string& File, bool Widened, bool JournalUses) {
  std::error_code ec;
  // With no file there is nothing to check, so a silent return does not prove that a chart file
  // exists.
  if (!std::filesystem::is_regular_file(File, ec)) return;
  std::vector<CsvRecord> records;
  try {
    records = ParseCsvText(rtl::DecodeImportText(ReadImportFile(File)));
  } catch (const rtl::EConvertError& e) {
    throw rtl::EConvertError("CSVファイル（kamoku.CSV）：" + e.Message());
  }
  std::set<std::string> codes;
  // Record 0 is the heading line. With Widened, a code 1120 in the file is kept as 11200, the
  // value WidenImportedCodes gives it after the import, so that it compares with the journal's
  // codes like for like.
  for (size_t r = 1; r < records.size(); ++r)
    if (!records[r].Values.empty() && !records[r].Values[0].empty())
      codes.insert(records[r].Values[0] + (Widened ? "0" : ""));
  const std::string kept = "\r勘定科目は変更していません。";
  // A file with only a heading line stops here, also for a template chart, since this test comes
  // before the one on JournalUses.
  if (codes.empty()) throw rtl::EConvertError("科目のCSVファイル（kamoku.CSV）に科目の行がありませんので、読み込みません。" + kept);
  if (!JournalUses || !TableExists("AAA", "denpyou1")) return;
  std::set<std::string> missing;
  // Each voucher line has two account columns. They are queried one after the other into a single
  // set, so a code missing on both sides is named once, and the set keeps the codes sorted for the
  // message.
  for (const char* side : {"Lcode", "Rcode"}) {
    TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("AAA");
    q.SetSQLText(std::string("Select Distinct ") + side + " From denpyou1");
    q.Open();
    for (; !q.Eof(); q.Next()) {
      const std::string code = q.Fields()[0]->AsString();
      if (!code.empty() && !codes.contains(code)) missing.insert(code);
    }
    q.Close();
  }
  if (missing.empty()) return;
  std::string named;
  int n = 0;
  for (const std::string& code : missing) {
    // Ten codes are named and the rest counted: with 13 missing, the eleventh pass adds ほか3科目 and
    // leaves the loop.
    if (++n > 10) {
      named += " ほか" + std::to_string(missing.size() - 10) + "科目";
      break;
    }
    named += (named.empty() ? "" : "、") + code;
  }
  throw rtl::EConvertError("仕訳で使われている科目が科目のCSVファイル（kamoku.CSV）にありませんので、読み込みません。\r" +
                           named + kept);
}

// The sub-accounts the journal's lines carry: account and sub-account code, and the
// numbers of the vouchers whose lines carry them.
using TSubAccountUse = std::map<std::pair<std::string, std::string>, std::set<int>>;

TSubAccountUse JournalSubAccounts() {
  TSubAccountUse used;
  if (!TableExists("AAA", "denpyou1")) return used;
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("Select SNo, Lcode, LHcode, Rcode, RHcode From denpyou1");
  q.Open();
  for (; !q.Eof(); q.Next()) {
    const int voucher = q.Fields()[0]->AsInteger();
    // Fields 1 and 3 of the select are the account codes, and the field after each is its
    // sub-account: Lcode with LHcode, Rcode with RHcode. The order of the columns in the query and
    // these numbers must change together.
    for (int side : {1, 3}) {
      const std::string sub = q.Fields()[side + 1]->AsString();
      // A set of voucher numbers counts a voucher once, however many of its lines carry the same
      // sub-account. Sides without a sub-account are left out.
      if (!sub.empty()) used[{q.Fields()[side]->AsString(), sub}].insert(voucher);
    }
  }
  q.Close();
  return used;
}

// The lines naming each used sub-account that Why says is lost (a non-empty reason), with
// the count of its vouchers; empty when none is lost.
std::string LostSubAccounts(const TSubAccountUse& Used,
                            const std::function<std::string(const std::string&, const std::string&)>& Why) {
  std::string named;
  int n = 0;
  for (const auto& [key, vouchers] : Used) {
    const std::string why = Why(key.first, key.second);
    if (why.empty()) continue;
    // Counting goes on after the tenth line so that the tail can give the remainder: 12 lost
    // sub-accounts make ten lines and ほか2件.
    if (++n > 10) continue;
    named += "科目【" + key.first + "】の補助科目【" + key.second + "】（伝票 " + std::to_string(vouchers.size()) +
             "件）：" + why + "\r";
  }
  if (n > 10) named += "ほか" + std::to_string(n - 10) + "件\r";
  return named;
}

// The codes of the accounts that keep sub-accounts (FlgD 1) and of all accounts, as a
// chart file gives them or, without the file, as the chart stands.
struct TChartSubAccountFacts {
  std::set<std::string> Codes, Keeping;
};

TChartSubAccountFacts ChartFacts(const std::string& File, bool Widened, const std::string& Database) {
  TChartSubAccountFacts facts;
  std::error_code ec;
  if (std::filesystem::is_regular_file(File, ec)) {
    // The values go to the fields by position, as the import takes them.
    const size_t flgD = static_cast<size_t>(
        std::find(kKamokuColumns.begin(), kKamokuColumns.end(), "FlgD") - kKamokuColumns.begin());
    const std::vector<CsvRecord> records = ReadCsvFile(File);
    for (size_t r = 1; r < records.size(); ++r) {
      const std::vector<std::string>& v = records[r].Values;
      if (v.empty() || v[0].empty()) continue;
      const std::string code = v[0] + (Widened ? "0" : "");
      facts.Codes.insert(code);
      // FlgD is the sixth column, index 5. A record too short to reach it, or a value that is no
      // number, counts as not keeping sub-accounts, while " 1 " counts after trimming.
      if (v.size() > flgD && rtl::StrToIntDef(rtl::Trim(v[flgD]), 0) == 1) facts.Keeping.insert(code);
    }
    return facts;
  }
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  q.SetSQLText("Select code, FlgD From kamoku");
  q.Open();
  for (; !q.Eof(); q.Next()) {
    facts.Codes.insert(q.Fields()[0]->AsString());
    if (q.Fields()[1]->AsInteger() == 1) facts.Keeping.insert(q.Fields()[0]->AsString());
  }
  q.Close();
  return facts;
}

// The sub-accounts a sub-account file gives (account, code), or without the file those
// of the chart. A line naming an account the chart lacks, or one that keeps no
// sub-accounts (FlgD not 1, as the chart's end row 99999), is refused with its line: the
// close would delete it at once.
std::set<std::pair<std::string, std::string>> SubAccountFacts(const std::string& File, bool Widened,
                                                             const TChartSubAccountFacts& Chart,
                                                             const std::string& Database) {
  std::set<std::pair<std::string, std::string>> subs;
  std::error_code ec;
  if (std::filesystem::is_regular_file(File, ec)) {
    const std::vector<CsvRecord> records = ReadCsvFile(File);
    for (size_t r = 1; r < records.size(); ++r) {
      const std::vector<std::string>& v = records[r].Values;
      // A blank line comes as no value or as one empty value and is skipped. A line with an empty
      // account but further values is not blank: it goes on to the chart lookup below.
      if (v.empty() || (v.size() == 1 && v[0].empty())) continue;
      // An empty code is not widened, as it would otherwise turn into the code "0". The message
      // below quotes the value as it stands in the file, not the widened one, so that the user can
      // find it there.
      const std::string code = v[0] + (Widened && !v[0].empty() ? "0" : "");
      const std::string where =
          "補助科目のCSVファイル（hojokamoku.CSV）の" + std::to_string(records[r].Line) + "行目の科目コード【" + v[0] + "】は";
      if (!Chart.Codes.contains(code)) throw rtl::EConvertError(where + "勘定科目にありませんので、読み込みません。");
      if (!Chart.Keeping.contains(code))
        throw rtl::EConvertError(where + "補助科目（FlgD）が1の科目ではありませんので、読み込みません。");
      subs.insert({code, v.size() > 1 ? v[1] : std::string()});
    }
    return subs;
  }
  // Without a file the stored sub-accounts are returned as they are, with no test against Chart;
  // RefuseSubAccountLoss compares them with the accounts in that case.
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  q.SetSQLText("Select kamoku_CD, hojo_CD From hojokamoku");
  q.Open();
  for (; !q.Eof(); q.Next()) subs.insert({q.Fields()[0]->AsString(), q.Fields()[1]->AsString()});
  q.Close();
  return subs;
}

// A chart or sub-account file that would take away a sub-account the journal's lines
// carry (left out of the file, or its account no longer keeping sub-accounts, whose
// sub-accounts the form's close deletes) is refused before anything changes.
void RefuseSubAccountLoss(const std::string& ChartFile, const std::string& SubAccountFile, bool Widened,
                          bool JournalUses, const std::string& Database) {
  const TChartSubAccountFacts chart = ChartFacts(ChartFile, Widened, Database);
  // This runs for a template chart too, because a file line naming an unknown account, or one with
  // FlgD not 1, is refused whether or not a journal uses the chart. Only the comparison with the
  // voucher lines is left out there.
  const auto subs = SubAccountFacts(SubAccountFile, Widened, chart, Database);
  if (!JournalUses) return;
  const std::string lost = LostSubAccounts(JournalSubAccounts(), [&](const std::string& Account,
                                                                      const std::string& Sub) -> std::string {
    // The order decides which reason is given. The second can arise only when there is no
    // sub-account file: with one, SubAccountFacts has already refused lines whose account does not
    // keep sub-accounts. So 11200/001 still stored, with FlgD 0 for 11200 in the new chart file,
    // gets the second reason.
    if (!subs.contains({Account, Sub})) return "補助科目のCSVファイル（hojokamoku.CSV）にありません。";
    if (!chart.Keeping.contains(Account)) return "科目のCSVファイル（kamoku.CSV）で補助科目（FlgD）が1ではありません。";
    return "";
  });
  if (lost.empty()) return;
  throw rtl::EConvertError("仕訳で使われている補助科目がなくなりますので、読み込みません。\r" + lost +
                           "勘定科目は変更していません。");
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

Tkamoku::Tkamoku(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kamoku");
  SetCaption("勘定科目の設定");
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 1000, 680);
  // The order matters: BuildGrids binds the data sources made by BuildTables, and uses the
  // navigator and the close button made by BuildControls.
  BuildTables();
  BuildControls();
  BuildGrids();

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnCloseQuery = [this](db::TComponent*, bool& CanClose) {
    // A row that cannot be written (a fund-statement account without 連番) keeps the form
    // open, after its message, so that nothing typed is lost.
    try {
      for (TLibXGrid* g : {DBGrid1, DBGrid2})
        if (g->EditorMode()) g->SetEditorMode(false);
      // Only EAbort becomes a refused close, since kamoku2TB's BeforePost has shown its message
      // before throwing it. Any other exception from the post passes on to the caller.
      PostAccounts();
    } catch (const rtl::EAbort&) {
      CanClose = false;
      return;
    }
    // The close deletes the sub-accounts of accounts that no longer keep any: not those
    // the journal's lines carry.
    if (!TemplateMode()) {
      // This has to follow PostAccounts: FlgD is read by a query from the stored table, where a
      // change still in edit would not be seen. Template charts skip it because the journal's
      // vouchers do not belong to them.
      const std::string lost = SubAccountsTheCloseWouldDelete();
      if (!lost.empty()) {
        ui::MessageDlg("仕訳で使われている補助科目が削除されることになりますので、閉じられません。\r" + lost +
                           "この科目の補助科目（FlgD）を1に戻してください。",
                       ui::mtError, ui::mbOKOnly);
        CanClose = false;
        return;
      }
    }
    // The close saves the names choice, then every department's chart, table by table: a
    // right taken away while the window was open refuses them all before the first.
    std::vector<TSavedTable> saved = {{"HM", "Regist"}};
    // In template mode only Regist remains in the list, because the department tables are not part
    // of a template chart.
    if (!TemplateMode())
      for (const char* table : {"Mkamoku", "Mkamoku2", "Mhojokamoku", "hojokamoku"}) saved.push_back({"AAA", table});
    if (ToldSaveRefused(saved)) CanClose = false;
  };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
}

Tkamoku::~Tkamoku() {
  // Rows still in edit are dropped, not posted. Posting belongs to OnCloseQuery; here it could run
  // kamoku2TB's BeforePost, whose exception must not leave a destructor.
  for (TKOLVEXTable* t : {kamokuTB, kamoku2TB, hojoTB, PrintTB})
    if (t->Active() && db::IsEditMode(t->State())) t->Cancel();
}

void Tkamoku::BuildTables() {
  kamokuTB = NewTable(this, "kamokuTB", "AAA", "kamoku");
  kamokuTB->SetIndexFieldNames("code");
  ExposeFieldsOnOpen(*kamokuTB, kKamokuColumns);
  kamoku2TB = NewTable(this, "kamoku2TB", "AAA", "kamoku2");
  ExposeFieldsOnOpen(*kamoku2TB, kKamoku2Columns,
                     [this] { kamoku2TB->FieldByName("FlgF")->SetDisplayLabel("収入区分"); });
  // A fund-statement row without SNo is not stored. EAbort carries no message of its own to the
  // user, so the text is shown first; the row stays in edit, and the caller that asked for the
  // post stops there.
  kamoku2TB->BeforePost = [](db::TDataSet& D) {
    if (!D.FieldByName("SNo")->IsNull()) return;
    ui::MessageDlg("連番がありませんので確認してください。", ui::mtWarning, ui::mbOKOnly);
    throw rtl::EAbort();
  };
  hojoTB = NewTable(this, "hojoTB", "AAA", "hojokamoku");
  // The index order, account and then sub-account, is the order in which WidenImportedCodes passes
  // its two key values to FindKey.
  hojoTB->SetIndexFieldNames("kamoku_CD;hojo_CD");
  ExposeFieldsOnOpen(*hojoTB, kHojoColumns);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(kamokuTB);
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetDataSet(kamoku2TB);

  // Every department row counts, the total row 0 included.
  BumonTB = NewTable(this, "BumonTB", "AAA", "BUMON");
  BumonTB->SetFilter("code>0");
  BumonTB->SetFiltered(false);
  MkamokuTB = NewTable(this, "MkamokuTB", "AAA", "Mkamoku");
  ExposeFieldsOnOpen(*MkamokuTB, {"B_ID", "code", "科目名", "FlgA", "FlgB", "FlgC", "FlgD", "FlgE",
                                  "FlgF", "FlgG", "FlgH", "FlgI", "FlgJ"});
  Mkamoku2TB = NewTable(this, "Mkamoku2TB", "AAA", "Mkamoku2");
  ExposeFieldsOnOpen(*Mkamoku2TB, {"B_ID", "SNo", "code", "科目名", "FlgA", "FlgB", "FlgC", "FlgD",
                                   "FlgE", "FlgF", "FlgG", "FlgH", "FlgI", "FlgJ"});
  MhojoTB = NewTable(this, "MhojoTB", "AAA", "Mhojokamoku");
  MhojoTB->SetIndexFieldNames("B_ID;kamoku_CD;hojo_CD");
  ExposeFieldsOnOpen(*MhojoTB, {"B_ID", "kamoku_CD", "hojo_CD", "補助科目名"});
  CBumonbetuTB = NewTable(this, "CBumonbetuTB", "WWW", "CBumonbetu");
  CBumonbetu2TB = NewTable(this, "CBumonbetu2TB", "WWW", "CBumonbetu2");
  // A separate read-only table lets the print run through the chart without moving the grids'
  // cursors. Database, table name and index given here are only a start: Button1Click sets them
  // anew for each print.
  PrintTB = NewTable(this, "PrintTB", "AAA", "kamoku");
  PrintTB->SetReadOnly(true);
  Query1 = new TKOLVEXQuery(this);
  Query1->SetName("Query1");
  Query1->SetSessionName("BBB");
  Query1->SetDatabaseName("AAA");
  Query2 = new TKOLVEXQuery(this);
  Query2->SetName("Query2");
  Query2->SetSessionName("BBB");
  Query2->SetDatabaseName("AAA");
}

void Tkamoku::BuildControls() {
  // The top panel.
  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetHeight(44);
  Label1 = new ui::TLabel(this);
  Label1->SetParent(Panel1);
  Label1->SetCaption("勘定科目の設定");
  Label1->SetBounds(12, 12, 200, 20);
  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(Panel1);
  Panel8->SetCaption("操作説明");
  Panel8->SetCursor(ui::crHandPoint);
  Panel8->SetBounds(230, 8, 100, 28);
  Panel4 = new ui::TPanel(this);
  Panel4->SetName("Panel4");
  Panel4->SetParent(Panel1);
  Panel4->SetCaption("認定こども園への対応");
  Panel4->SetCursor(ui::crHandPoint);
  Panel4->SetBounds(340, 8, 170, 28);
  Label7 = new ui::TLabel(this);
  Label7->SetParent(Panel1);
  Label7->SetCaption("暗証番号を入れてエンターキー");
  Label7->SetBounds(530, 12, 190, 20);
  Label7->SetVisible(false);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(Panel1);
  Edit1->SetPasswordChar(U'*');
  Edit1->SetMaxLength(10);
  Edit1->SetBounds(724, 8, 80, 26);
  Edit1->SetVisible(false);
  Label6 = new ui::TLabel(this);
  Label6->SetName("Label6");
  Label6->SetParent(Panel1);
  Label6->SetCaption("　　　");
  Label6->SetBounds(940, 12, 48, 20);

  // The navigator above the pages.
  DBNavigator1 = new ui::TDBNavigator(this);
  DBNavigator1->SetName("DBNavigator1");
  DBNavigator1->SetParent(this);
  DBNavigator1->SetBounds(8, 50, 300, 26);
  // The hints belong to the navigator's buttons by position, so their order must stay that of the
  // buttons.
  for (const char* hint : {"先頭", "前へ", "次へ", "最後", "挿入", "削除", "編集", "確定", "取消", "再表示"})
    DBNavigator1->Hints().Add(hint);

  // The buttons beside the grid, top to bottom.
  const int x = 800;
  Button1 = NewButton(this, this, "Button1", "科目印刷", x, 84);
  Button2 = NewButton(this, this, "Button2", "補助科目印刷", x, 114);
  Button14 = NewButton(this, this, "Button14", "エクセル出力", x, 144);
  Button5 = NewButton(this, this, "Button5", "前方検索", x, 180, 72);
  Button6 = NewButton(this, this, "Button6", "後方検索", x + 78, 180, 72);
  for (ui::TButton* b : {Button5, Button6}) {
    b->SetHint("対応する資金科目を検索します。");
    b->SetShowHint(true);
  }
  Button8 = NewButton(this, this, "Button8", "チェック表印刷", x, 210);
  Button7 = NewButton(this, this, "Button7", "属性説明", x, 240);
  Button7->SetVisible(false);
  btnChenge = NewButton(this, this, "btnChenge", "科目コードの付替え", x, 270);
  btnkamokuAdd = NewButton(this, this, "btnkamokuAdd", "科目の一括追加", x, 300);
  // Disabled until Edit1KeyPress accepts a code. EnableChartForms can switch this button off but
  // never on.
  btnkamokuAdd->SetEnabled(false);

  // The sub-account panel.
  Panel3 = new ui::TPanel(this);
  Panel3->SetName("Panel3");
  Panel3->SetParent(this);
  Panel3->SetBounds(x - 4, 336, 190, 190);
  Panel3->SetVisible(false);
  Button10 = NewButton(Panel3, this, "Button10", "補助科目の設定", 8, 8, 170);
  RadioGroup2 = new ui::TRadioGroup(this);
  RadioGroup2->SetName("RadioGroup2");
  RadioGroup2->SetParent(Panel3);
  RadioGroup2->SetCaption("部門別の名称");
  RadioGroup2->Items().Add("する");
  RadioGroup2->Items().Add("しない");
  RadioGroup2->SetColumns(2);
  RadioGroup2->SetBounds(8, 40, 170, 46);
  Button13 = NewButton(Panel3, this, "Button13", "部門別名称変更", 8, 92, 170);
  Label8 = new ui::TLabel(this);
  Label8->SetParent(Panel3);
  Label8->SetCaption("補助科目の設定の後で\r\n補助科目名は会計別の名称変更も可能です。");
  Label8->SetWordWrap(true);
  Label8->SetBounds(8, 124, 176, 60);

  // The hidden maintenance controls.
  Panel2 = new ui::TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetColor(ui::clRed);
  Panel2->SetBounds(x - 4, 530, 190, 40);
  Panel2->SetVisible(false);
  Button4 = NewButton(Panel2, this, "Button4", "科目設定作業", 8, 7, 170);
  Button4->SetHint("科目挿入が出来なくなったら実行してください。");
  Button4->SetShowHint(true);
  Button9 = NewButton(this, this, "Button9", "ＣＳＶ出力", 320, 50, 90);
  Button11 = NewButton(this, this, "Button11", "ＣＳＶ入力", 414, 50, 90);
  Button3 = NewButton(this, this, "Button3", "補助科目出力", 508, 50, 110);
  Button12 = NewButton(this, this, "Button12", "補助科目入力", 622, 50, 110);
  // Label6DblClick shows these four, after it has shown Panel2 and its warning.
  for (ui::TButton* b : {Button9, Button11, Button3, Button12}) b->SetVisible(false);
  RadioGroup1 = new ui::TRadioGroup(this);
  RadioGroup1->SetName("RadioGroup1");
  RadioGroup1->SetParent(this);
  RadioGroup1->SetCaption("空白部門の削除");
  RadioGroup1->Items().Add("削除する");
  RadioGroup1->Items().Add("削除しない");
  RadioGroup1->SetItemIndex(1);
  RadioGroup1->SetBounds(x, 576, 180, 46);
  RadioGroup1->SetVisible(false);

  // The notes below the grid and the tax-class lists.
  Memo1 = new ui::TMemo(this);
  Memo1->SetParent(this);
  Memo1->SetReadOnly(true);
  Memo1->SetBounds(8, 560, 390, 76);
  for (const char* line :
       {"【消費税の簡易計算】", "仕入・経費の科目は空白のままにしてください。",
        "課税売上の科目には、みなし仕入率の区分１～６（90％～40％）を入れてください。"})
    Memo1->Lines().Add(line);
  Memo2 = new ui::TMemo(this);
  Memo2->SetParent(this);
  Memo2->SetReadOnly(true);
  Memo2->SetBounds(404, 560, 386, 76);
  for (const char* line :
       {"【小科目】集計する科目のFlgAを１にし、その下の小科目に１を入れます。",
        "【補助科目】補助科目の欄を１にしてから、「補助科目の設定」ボタンを押してください。"})
    Memo2->Lines().Add(line);
  ListBox1 = new ui::TListBox(this);
  ListBox1->SetName("ListBox1");
  ListBox1->SetParent(this);
  // ListBox2 takes exactly the same place, which works because FormShow shows at most one of the
  // two.
  ListBox1->SetBounds(x - 4, 336, 190, 220);
  for (const char* line : kGeneralTaxClasses) ListBox1->Items().Add(line);
  ListBox1->SetVisible(false);
  ListBox2 = new ui::TListBox(this);
  ListBox2->SetName("ListBox2");
  ListBox2->SetParent(this);
  ListBox2->SetBounds(x - 4, 336, 190, 220);
  for (const char* line : kSimplifiedTaxClasses) ListBox2->Items().Add(line);
  ListBox2->SetVisible(false);

  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetKind(ui::bkClose);
  // As the cancel button it also answers Escape, so that way out passes the same OnCloseQuery
  // checks as a click.
  BitBtn1->SetCancel(true);
  BitBtn1->SetBounds(x, 640, 150, 30);

  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };
  Panel4->OnClick = [this](db::TComponent*) { Panel4Click(); };
  Label6->OnDblClick = [this](db::TComponent*) { Label6DblClick(); };
  Edit1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { Edit1KeyPress(Key); };
  RadioGroup2->OnClick = [this](db::TComponent*) { RadioGroup2Click(); };
  // Each button is tied to its method by this list; a new button needs an entry or its click does
  // nothing. The lambdas copy the method pointer because the list is gone once this function
  // returns.
  const std::vector<std::pair<ui::TButton*, void (Tkamoku::*)()>> handlers = {
      {Button1, &Tkamoku::Button1Click},   {Button2, &Tkamoku::Button2Click},
      {Button3, &Tkamoku::Button3Click},   {Button4, &Tkamoku::Button4Click},
      {Button5, &Tkamoku::Button5Click},   {Button6, &Tkamoku::Button6Click},
      {Button7, &Tkamoku::Button7Click},   {Button8, &Tkamoku::Button8Click},
      {Button9, &Tkamoku::Button9Click},   {Button10, &Tkamoku::Button10Click},
      {Button11, &Tkamoku::Button11Click}, {Button12, &Tkamoku::Button12Click},
      {Button13, &Tkamoku::Button13Click}, {Button14, &Tkamoku::Button14Click},
      {btnChenge, &Tkamoku::btnChengeClick}, {btnkamokuAdd, &Tkamoku::btnkamokuAddClick}};
  for (auto [button, handler] : handlers)
    button->OnClick = [this, handler = handler](db::TComponent*) { (this->*handler)(); };
}

void Tkamoku::BuildGrids() {
  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetBounds(8, 80, 782, 474);
  TabSheet1 = new ui::TTabSheet(this);
  TabSheet1->SetName("TabSheet1");
  TabSheet1->SetPageControl(PageControl1);
  TabSheet1->SetCaption("勘定科目(B/S,P/L)");
  TabSheet2 = new ui::TTabSheet(this);
  TabSheet2->SetName("TabSheet2");
  TabSheet2->SetPageControl(PageControl1);
  TabSheet2->SetCaption("資金収支の科目(C/F)");
  PageControl1->SetActivePage(TabSheet1);

  using Spec = std::tuple<const char*, const char*, int>;
  auto build = [this](ui::TTabSheet* Sheet, const char* Name, db::TDataSource* Source,
                      const std::vector<Spec>& Columns) {
    auto* grid = new TLibXGrid(this);
    grid->SetName(Name);
    grid->SetParent(Sheet);
    grid->SetAlign(ui::alClient);
    for (auto [field, title, width] : Columns) {
      ui::TColumn* column = grid->Columns().Add();
      column->FieldName = field;
      column->Title.Caption = title;
      column->Width = width;
    }
    grid->SetDataSource(Source);
    return grid;
  };
  // The first column of the chart grid has no column of the chart behind it.
  DBGrid1 = build(TabSheet1, "DBGrid1", DataSource1,
                  {{"連番", "連番", 36},   {"code", "科目ｺｰﾄﾞ", 64}, {"科目名", "科目名", 220},
                   {"FlgA", "FlgA", 40},   {"FlgB", "FlgB", 40},      {"FlgC", "FlgC", 40},
                   {"FlgE", "小科目", 50}, {"FlgD", "補助科目", 60},  {"FlgG", "FlgG", 44},
                   {"FlgH", "FlgH", 44},   {"FlgF", "消費税", 50}});
  // Column 0 shows no field of kamoku, so it is fixed and entry starts at code, column 1, where
  // DBGrid1KeyPress also returns after the last step of a row.
  DBGrid1->SetFixedCols(1);
  DBGrid1->SetSelectedIndex(kGrid1FirstInput);
  DBGrid2 = build(TabSheet2, "DBGrid2", DataSource2,
                  {{"SNo", "連番", 50},   {"code", "科目ｺｰﾄﾞ", 64}, {"科目名", "科目名", 220},
                   {"FlgA", "FlgA", 40},  {"FlgB", "FlgB", 40},      {"FlgC", "FlgC", 40},
                   {"FlgE", "小科目", 50}, {"FlgG", "FlgG", 44},     {"FlgH", "FlgH", 44}});
  DBNavigator1->SetDataSource(DataSource1);

  PageControl1->OnChange = [this](db::TComponent*) { PageControl1Change(); };
  // The grid takes the Enter that commits its cell editor for itself: the move that must
  // follow the committed value comes on the key's release.
  DBGrid1->OnKeyUp = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    // The key handlers take a character by reference and clear it when used. A local Enter is
    // passed to them, which leaves the key-up event's own Key as it was.
    if (Key != ui::VK_RETURN) return;
    char32_t enter = U'\r';
    DBGrid1KeyPress(enter);
  };
  DBGrid2->OnKeyUp = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    if (Key != ui::VK_RETURN) return;
    char32_t enter = U'\r';
    DBGrid2KeyPress(enter);
  };
  DBGrid1->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol,
                                     ui::TColumn* Column, ui::TGridDrawState State) {
    DBGrid1DrawColumnCell(Rect, DataCol, Column, State);
  };
  DBGrid1->OnDblClick = [this](db::TComponent*) { DBGrid1DblClick(); };
  // Two events feed the panel: OnDataChange for a move to another row or a changed value,
  // OnStateChange for opening and closing. Setting FlgD to 1 in the current row thus brings the
  // sub-account panel up.
  DataSource1->OnDataChange = [this](db::TDataSource&, db::TField*) { ShowSubAccountPanel(); };
  DataSource1->OnStateChange = [this](db::TDataSource&) { ShowSubAccountPanel(); };

  PageControl1->SetTabOrder(0);
  BitBtn1->SetTabOrder(1);
}

// Makes the form creatable by the name "Tkamoku" through the registry, the way RunChartForm gets
// the forms it opens.
void RegisterTkamoku() {
  RegisterForm("Tkamoku",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<Tkamoku>(Owner); });
}

// ---- mode -----------------------------------------------------------------------------------

void Tkamoku::UseTemplateChart(const std::string& Folder) {
  // Points kamoku and hojokamoku at Folder, and kamoku2 as well outside the D1 edition. The tables
  // are closed before their database name changes and stay closed; FormShow creates any missing
  // template table before opening the chart, so this call belongs before the form is shown.
  FTemplateFolder = Folder;
  for (TKOLVEXTable* t : {kamokuTB, hojoTB}) {
    t->Close();
    t->SetDatabaseName(Folder);
  }
  if (!IsD1Edition()) {
    kamoku2TB->Close();
    kamoku2TB->SetDatabaseName(Folder);
  }
}

bool Tkamoku::TemplateMode() const {
  // Both parts are needed: a folder must have been given, and kamokuTB must still be on it.
  return !FTemplateFolder.empty() && kamokuTB->GetDatabaseName() == FTemplateFolder;
}

// File names are appended to this value directly, as in folder + "kamoku.CSV", so both the
// template folder and DataDir have to end with their separator.
std::string Tkamoku::ChartFolder() const { return TemplateMode() ? FTemplateFolder : DataDir; }

// ---- opening --------------------------------------------------------------------------------

void Tkamoku::FormShow() {
  // 1. The guides.
  Panel8->SetVisible(HasAccountGuide());
  Panel4->SetVisible(EditionCode == "Lunetx2");
  // 2. This edition has no fund statement of its own and no bulk addition.
  if (IsD1Edition()) {
    btnChenge->SetVisible(true);
    btnkamokuAdd->SetVisible(false);
    TabSheet2->SetTabVisible(false);
    for (ui::TButton* b : {Button5, Button6, Button8}) b->SetVisible(false);
  } else {
    btnChenge->SetVisible(true);
    btnkamokuAdd->SetVisible(true);
  }
  // 3. The per-department names choice.
  TKOLVEXTable& reg = *DM->RegTB;
  reg.Open();
  // Row 151 of Regist keeps the choice in P2: 0 selects する, 1 selects しない, and an empty P2 counts
  // as 1. Without the row the radio group keeps its state.
  if (reg.FindKey({db::Variant(int32_t(151))})) {
    db::TField& p2 = *reg.FieldByName("P2");
    RadioGroup2->SetItemIndex(p2.IsNull() ? 1 : p2.AsInteger());
  }
  reg.Close();
  // 4. The breakdown tables of the edition that keeps them.
  if (EditionCode == "Lunetx22")
    for (TKOLVEXTable* t : {CBumonbetuTB, CBumonbetu2TB})
      if (t->Exists()) t->Open();
  // This must come before the tables open below, because a new template folder has no kamoku or
  // hojokamoku table until this call creates them.
  if (TemplateMode()) PrepareTemplateChart(FTemplateFolder);
  // 5. The statement marks of the edition that keeps them.
  if (EditionCode == "Brimex2") {
    // RecomputeFlgJ opens and closes the table itself, so it has its place before step 6, which
    // opens both for the grids.
    RecomputeFlgJ(*kamokuTB);
    RecomputeFlgJ(*kamoku2TB);
  }
  // 6. The caption and the chart.
  SetCaption("データパス名【" + DataDir + "】");
  kamokuTB->Open();
  kamoku2TB->Open();
  // 7. The tax-class lists of the edition that shows them.
  if (EditionCode == "Ezpenz1") {
    TKOLVEXTable& m = *DM->HeadM;
    m.Open();
    // PM3 0 shows ListBox1, 1 shows ListBox2, and any other value shows neither. An empty HeadM
    // counts as 0.
    const int method = m.IsEmpty() ? 0 : m.FieldByName("PM3")->AsInteger();
    m.Close();
    ListBox1->SetVisible(method == 0);
    ListBox2->SetVisible(method == 1);
  }
  EnableChartForms();
  // Calling an empty std::function throws, so the button works only when a check has been
  // assigned; Button8Click tests it again.
  Button8->SetEnabled(static_cast<bool>(KamokuCheck));
  ShowSubAccountPanel();
  PageControl1Change();
  SetActiveControl(DBGrid1);
}

// Derives FlgJ for the FlgB 2 rows from each row's FlgA and FlgC and from the row before it, so
// the row order matters. FlgA 3 with FlgC 0 after a row with FlgC 1 gives 2; FlgA 7 gives 2
// whatever came before; FlgA 0 leaves it empty. Every row is cleared first, so running it again
// gives the same result.
void Tkamoku::RecomputeFlgJ(TKOLVEXTable& Table) {
  Table.Open();
  Table.DisableControls();
  Table.SetFilter("FlgB=2");
  Table.SetFiltered(true);
  // -1 equals none of the values tested below, so the first row is treated as having no matching
  // row before it.
  int previousA = -1, previousC = -1;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    const int a = Table.FieldByName("FlgA")->AsInteger();
    const int c = Table.FieldByName("FlgC")->AsInteger();
    Table.Edit();
    db::TField& j = *Table.FieldByName("FlgJ");
    j.Clear();
    if (a == 3 && c == 1 && previousA == 9) j.SetAsInteger(1);
    else if (a == 3 && c == 0 && previousC == 1) j.SetAsInteger(2);
    else if (a >= 6 && a <= 8) j.SetAsInteger(2);
    Table.Post();
    previousA = a;
    previousC = c;
  }
  Table.SetFiltered(false);
  Table.SetFilter("");
  Table.EnableControls();
  Table.Close();
}

// ---- the grids ------------------------------------------------------------------------------

void Tkamoku::PageControl1Change() {
  // Any page but the fund page gets the chart's data source. SearchLinked calls this itself after
  // switching the page by code, so that the navigator follows there too.
  DBNavigator1->SetDataSource(PageControl1->ActivePage() == TabSheet2 ? DataSource2 : DataSource1);
}

// Enter walks along the row: from column 8 to FlgH at 9, and from there to the next account's
// code. The walk therefore turns back before FlgF at 10. Enter in FlgF itself goes one account
// down in the same column, so tax classes can be typed down the chart.
void Tkamoku::DBGrid1KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  const int column = DBGrid1->SelectedIndex();
  if (column == kGrid1FlgH) {
    kamokuTB->Next();
    DBGrid1->SetSelectedIndex(kGrid1FirstInput);
  } else if (column == kGrid1FlgF) {
    kamokuTB->Next();
  } else {
    DBGrid1->SetSelectedIndex(column + 1);
  }
  Key = 0;
}

// The same walk on the fund page, without a separate tax column: after FlgH, column 8, it goes to
// the next row and back to SNo, column 0.
void Tkamoku::DBGrid2KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  const int column = DBGrid2->SelectedIndex();
  if (column == kGrid2FlgH) {
    kamoku2TB->Next();
    DBGrid2->SetSelectedIndex(0);
  } else {
    DBGrid2->SetSelectedIndex(column + 1);
  }
  Key = 0;
}

// Reads the flags from kamokuTB itself, which the grid places on the row being drawn. Blue is
// tested first, so a row with FlgG 11 and FlgD 1 is blue, not red. Rows with neither mark return
// early and keep the grid's own drawing.
void Tkamoku::DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                    ui::TGridDrawState State) {
  const int g = kamokuTB->FieldByName("FlgG")->AsInteger();
  if (g == 11 || g == 920) DBGrid1->Canvas().Font.Color = ui::clBlue;
  else if (kamokuTB->FieldByName("FlgD")->AsInteger() == 1) DBGrid1->Canvas().Font.Color = ui::clRed;
  else return;
  DBGrid1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

void Tkamoku::DBGrid1DblClick() {
  if (!kamokuTB->Active() || kamokuTB->IsEmpty()) return;
  // FlgA is compared as text, so an empty value is refused along with 1 and above; read as a
  // number it would pass for 0.
  if (kamokuTB->FieldByName("FlgA")->AsString() != "0") {
    ui::MessageDlg("ここは入力科目ではありませんので、補助科目の設定は出来ません。", ui::mtInformation,
                   ui::mbOKOnly);
    return;
  }
  if (kamokuTB->FieldByName("FlgD")->AsInteger() == 1 && IsFormRegistered("THojokamoku")) Button10Click();
}

// Runs on every move and state change of the chart, so it only reads the table and must not move
// or edit it. The tests for an open, filled table come first and keep FieldByName from being
// reached otherwise. A template chart can show the panel, but without its buttons for the
// sub-accounts and department names.
void Tkamoku::ShowSubAccountPanel() {
  const bool subAccounts = kamokuTB->Active() && !kamokuTB->IsEmpty() &&
                           kamokuTB->FieldByName("FlgD")->AsInteger() == 1;
  Panel3->SetVisible(subAccounts);
  const bool names = RadioGroup2->ItemIndex() == 0;
  Button10->SetVisible(!TemplateMode());
  Button13->SetVisible(!TemplateMode() && names);
  Label8->SetVisible(!TemplateMode() && names);
}

void Tkamoku::RadioGroup2Click() { ShowSubAccountPanel(); }

// ---- the chart maintenance forms -------------------------------------------------------------

void Tkamoku::EnableChartForms() {
  // Each button depends on its form being registered under this name. The names must match those
  // the click handlers give to RunChartForm.
  const std::vector<std::pair<ui::TButton*, const char*>> forms = {
      {Button4, "Tkamoku_Work"},   {btnChenge, "Tkamoku_codeCNV"}, {Button10, "THojokamoku"},
      {Button13, "Tkamoku_hojo"}};
  for (auto [button, name] : forms) button->SetEnabled(IsFormRegistered(name));
  // The bulk addition waits for its access code as well.
  if (!IsFormRegistered("Tkamoku_mdy")) btnkamokuAdd->SetEnabled(false);
}

// Stores a row still being edited or inserted, so that queries, files and other forms see it. For
// kamoku2 this can end in the EAbort of BeforePost, and a caller that does not catch it then stops
// before its own work.
void Tkamoku::PostAccounts() {
  for (TKOLVEXTable* t : {kamokuTB, kamoku2TB})
    if (t->Active()) t->CheckBrowseMode();
}

// Opens both tables even if they were closed. kamoku2 finds its row again by SNo rather than code,
// because one code may stand in several of its rows, which is why SearchLinked can go on from one
// hit to the next.
void Tkamoku::ReopenAccounts() {
  Reopen(*kamokuTB, "code");
  Reopen(*kamoku2TB, "SNo");
}

// Opens a maintenance form by name and hands over its settings as named strings, so the form's
// class need not be known here. Pending edits are posted before the form opens, and both tables
// are reopened afterwards, since the form may have changed the rows behind the grids.
void Tkamoku::RunChartForm(const std::string& Name) {
  if (!IsFormRegistered(Name)) return;
  PostAccounts();
  const std::string account =
      kamokuTB->Active() && !kamokuTB->IsEmpty() ? kamokuTB->FieldByName("code")->AsString() : "";
  ui::TForm* form = CreateRegisteredForm(Name, this);
  try {
    // The forms work on the chart this form shows, template folder or data folder.
    const bool subAccounts = Name == "THojokamoku" || Name == "Tkamoku_hojo";
    SetFormString(*form, "DatabaseName",
                  subAccounts ? hojoTB->GetDatabaseName() : kamokuTB->GetDatabaseName());
    if (subAccounts) SetFormString(*form, "kamoku_CD", account);
    if (Name == "THojokamoku") {
      const int h = kamokuTB->FieldByName("FlgH")->AsInteger();
      SetFormString(*form, "Guide",
                    h == 210 || h == 220
                        ? "コード　　　科目名\r\n101～  　　公的金融機関\r\n201～　　　市中金融機関\r\n"
                          "301～　　　その他"
                        : "コード　科目名\r\n001  　　○○○\r\n002　　　□□□\r\n003　　　◇◇◇");
    }
    if (Name == "Tkamoku_mdy") SetFormString(*form, "filekey", Edit1->Text());
    form->ShowModal();
  } catch (...) {
    // The failing path releases the form and reopens the tables like the normal one, so the grids
    // show the stored chart again before the exception goes on.
    form->Release();
    ReopenAccounts();
    throw;
  }
  form->Release();
  ReopenAccounts();
}

void Tkamoku::Button4Click() { RunChartForm("Tkamoku_Work"); }
void Tkamoku::btnChengeClick() { RunChartForm("Tkamoku_codeCNV"); }
void Tkamoku::btnkamokuAddClick() { RunChartForm("Tkamoku_mdy"); }
void Tkamoku::Button10Click() { RunChartForm("THojokamoku"); }

void Tkamoku::Button13Click() {
  // RunChartForm makes the same test, but it comes too late here: the department rows should not
  // be filled when no form will open to edit them.
  if (!IsFormRegistered("Tkamoku_hojo")) return;
  FillDepartmentSubAccounts();
  RunChartForm("Tkamoku_hojo");
}

// Enter is used up whether or not the code is accepted. The text stays in the edit box, because
// RunChartForm later passes it to Tkamoku_mdy as filekey.
void Tkamoku::Edit1KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  const std::string code = Edit1->Text();
  if ((code == "947" || code == "761") && IsFormRegistered("Tkamoku_mdy")) btnkamokuAdd->SetEnabled(true);
  Key = 0;
}

void Tkamoku::Label6DblClick() {
  Panel2->SetVisible(true);
  ui::MessageDlg(
      "このボタンは、隠し機能です。万一このボタンが開いても絶対に実行しないでください。入力した伝票・予算等が失われます。",
      ui::mtWarning, ui::mbOKOnly);
  for (ui::TButton* b : {Button9, Button11, Button3, Button12}) b->SetVisible(true);
}

// ---- searching ------------------------------------------------------------------------------

void Tkamoku::SearchLinked(bool Backward) {
  if (!kamokuTB->Active() || kamokuTB->IsEmpty()) return;
  PostAccounts();
  // The code is taken from the chart's current row, also when the fund page is active: both
  // buttons look for the fund rows of the account selected on the first page.
  const std::string key = kamokuTB->FieldByName("code")->AsString();
  TKOLVEXTable& t = *kamoku2TB;
  if (!t.Active()) t.Open();
  if (t.IsEmpty()) return;
  bool fromStart = false;
  if (PageControl1->ActivePage() == TabSheet1) {
    PageControl1->SetActivePage(TabSheet2);
    PageControl1Change();
    fromStart = true;
    // Backward set means walking towards the end: start at the first row and step by +1. Otherwise
    // the walk starts at the last row and steps by -1.
    if (Backward) t.First();
    else t.Last();
  }
  const db::TBookmark start = t.GetBookmark();
  // From the first page the first (or last) row is a candidate itself; on the fund page
  // the search goes on from the row after (or before) the current one.
  bool found = fromStart && t.FieldByName("code")->AsString() == key;
  // MoveBy returns the rows really moved, so 0 at either end stops the loop. With hits at rows 5
  // and 9 and the cursor on 5, Button6 goes to 9; pressed again it finds nothing, and the bookmark
  // brings the cursor back to 9.
  while (!found && t.MoveBy(Backward ? 1 : -1) != 0)
    found = t.FieldByName("code")->AsString() == key;
  if (!found) t.GotoBookmark(start);
  if (DBGrid2->CanFocus()) DBGrid2->SetFocus();
}

void Tkamoku::Button5Click() { SearchLinked(false); }
void Tkamoku::Button6Click() { SearchLinked(true); }

// ---- prints and exports ---------------------------------------------------------------------

void Tkamoku::Preview(const std::string& Template, db::TDataSet& Data) {
  // The data set is handed over by address and is not opened or closed here: the caller opens it
  // before and closes it after the preview. The name frxDBDataset1 is how the report knows its
  // data.
  report::TReport r;
  r.LoadFromResource(Template);
  report::TReportDataSet data("frxDBDataset1", &Data);
  r.AddDataSet(&data);
  r.ShowReport();
}

void Tkamoku::Button1Click() {
  PostAccounts();
  // The button stays disabled while the preview runs, so a second click cannot close PrintTB under
  // the report. Both the normal and the failing path enable it again.
  Button1->SetEnabled(false);
  const bool funds = PageControl1->ActivePage() == TabSheet2;
  TKOLVEXTable& source = funds ? *kamoku2TB : *kamokuTB;
  PrintTB->Close();
  PrintTB->SetDatabaseName(source.GetDatabaseName());
  PrintTB->SetTableName(funds ? "kamoku2" : "kamoku");
  // The print follows the page's own order: fund rows by SNo, chart rows by code.
  PrintTB->SetIndexFieldNames(funds ? "SNo" : "code");
  try {
    PrintTB->Open();
    Preview(funds ? "kamoku2_list" : "kamoku_list", *PrintTB);
  } catch (...) {
    PrintTB->Close();
    Button1->SetEnabled(true);
    throw;
  }
  PrintTB->Close();
  Button1->SetEnabled(true);
  std::filesystem::current_path(ProgramDir);
}

void Tkamoku::Button2Click() {
  PostAccounts();
  Query1->Close();
  // The query takes the sub-accounts' current database, so a template chart prints its own and not
  // those of the data folder.
  Query1->SetDatabaseName(hojoTB->GetDatabaseName());
  Query1->SetSQLText(kSubAccountReport);
  Query1->Open();
  try {
    Preview("hojo_list", *Query1);
  } catch (...) {
    Query1->Close();
    throw;
  }
  Query1->Close();
}

void Tkamoku::Button8Click() {
  if (!KamokuCheck) return;
  PostAccounts();
  // The check gets the databases of both chart tables. It has to have filled WTBL in the work
  // folder by the time it returns, as the list is read from there next.
  KamokuCheck(kamokuTB->GetDatabaseName(), kamoku2TB->GetDatabaseName());
  TKOLVEXQuery list;
  list.SetSessionName("BBB");
  list.SetDatabaseName("WWW");
  list.SetSQLText("Select * from WTBL Order By Code");
  // The partners' names as the list prints them: full-width blanks narrowed, trimmed.
  // The list's own columns become fields first (read from a first opening), then the two
  // calculated ones join them.
  list.Open();
  list.Close();
  // Once a data set has fields of its own it no longer makes them from its columns. With only k2
  // and k3 added, kamokuL and kamokuR would be missing when OnCalcFields asks for them.
  for (int i = 0; i < list.db::TDataSet::FieldDefs().Count(); ++i)
    list.db::TDataSet::FieldDefs()[i]->CreateField(&list);
  for (const char* name : {"k2", "k3"}) {
    auto* f = new db::TStringField(&list);
    f->SetFieldName(name);
    f->SetSize(120);
    f->SetFieldKind(db::fkCalculated);
    f->SetDataSet(&list);
  }
  list.OnCalcFields = [](db::TDataSet& D) {
    D.FieldByName("k2")->SetAsString(NarrowSpacesTrim(D.FieldByName("kamokuL")->AsString()));
    D.FieldByName("k3")->SetAsString(NarrowSpacesTrim(D.FieldByName("kamokuR")->AsString()));
  };
  list.Open();
  Preview("kamoku_link", list);
  list.Close();
}

void Tkamoku::Button14Click() {
  PostAccounts();
  (PageControl1->ActivePage() == TabSheet2 ? DBGrid2 : DBGrid1)->CopyExcel();
}

void Tkamoku::Button7Click() {
  TShowDoc* doc = ui::TForm::Create<TShowDoc>(this);
  doc->Memo1->SetText(kFlagExplanation);
  doc->ShowModal();
  doc->Release();
}

void Tkamoku::Panel8Click() {
  DocAddress = SiteAddress("manual/" + EditionCode + "/kamoku.html");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

void Tkamoku::Panel4Click() {
  DocAddress = SiteAddress("manual/" + EditionCode + "/kodomoen.html");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

// The empty file name sends ChartFacts to the stored chart, so edits must be posted before this
// call. Only the account's FlgD decides, not the sub-account code. With FlgD 0 for 11200 and
// vouchers 5 and 8 carrying 11200/001, the result is one line giving 伝票 2件.
std::string Tkamoku::SubAccountsTheCloseWouldDelete() {
  const TChartSubAccountFacts chart = ChartFacts("", false, kamokuTB->GetDatabaseName());
  return LostSubAccounts(JournalSubAccounts(), [&](const std::string& Account, const std::string&) -> std::string {
    return chart.Keeping.contains(Account) ? "" : "科目の補助科目（FlgD）が1ではありません。";
  });
}

// ---- CSV ------------------------------------------------------------------------------------

void Tkamoku::Button9Click() {
  PostAccounts();
  // Writes the two account tables only; the sub-accounts have their own export in Button3Click.
  // Both grids' tables are closed for the export and reopened at their rows on either path.
  kamokuTB->Close();
  kamoku2TB->Close();
  ui::ShowMessage(kamokuTB->GetDatabaseName());
  const std::string folder = ChartFolder();
  try {
    TableToCsv(*kamokuTB, folder + "kamoku.CSV");
    TableToCsv(*kamoku2TB, folder + "kamoku2.CSV");
  } catch (...) {
    ReopenAccounts();
    throw;
  }
  ReopenAccounts();
}

void Tkamoku::Button11Click() {
  PostAccounts();
  kamokuTB->Close();
  kamoku2TB->Close();
  // The sub-account table is closed for the import too, but unlike the two account tables it is
  // not reopened afterwards.
  hojoTB->Close();
  try {
    ImportChart();
  } catch (...) {
    ReopenAccounts();
    throw;
  }
  ReopenAccounts();
}

void Tkamoku::ImportChart() {
  const std::string folder = ChartFolder();
  const std::vector<std::pair<std::string, TKOLVEXTable*>> files = {
      {"kamoku.CSV", kamokuTB}, {"kamoku2.CSV", kamoku2TB}, {"hojokamoku.CSV", hojoTB}};
  // Where the three tables share a database the import is one transaction: a bad value in
  // any file leaves the whole chart as it was.
  const std::string database = kamokuTB->GetDatabaseName();
  // The databases differ when UseTemplateChart has left kamoku2TB on AAA. db is then null and the
  // files are read without a transaction around them.
  bool shared = true;
  for (const auto& f : files) shared = shared && f.second->GetDatabaseName() == database;
  // Both refusals come before the transaction and before any table is touched. They are told about
  // the widening because the files still hold the shorter codes at this point, while the journal
  // has the long ones.
  RefuseChartFile(folder + "kamoku.CSV", EditionCode == "Ezpenz1", !TemplateMode());
  RefuseSubAccountLoss(folder + "kamoku.CSV", folder + "hojokamoku.CSV", EditionCode == "Ezpenz1", !TemplateMode(),
                       database);
  kolvex::comp::TKOLVEXSession& session = *DM->KOLVEXSession1;
  kolvex::comp::TKOLVEXDatabase* db = shared ? session.OpenDatabase(database) : nullptr;
  try {
    if (db) db->StartTransaction(nullptr);
    for (const auto& [file, table] : files) CsvToTable(folder + file, *table, 0);
    // Widening belongs inside the transaction: the commit then covers the imported rows and their
    // final codes together, and a failure here takes the import back as well.
    if (EditionCode == "Ezpenz1") WidenImportedCodes();
    if (db) db->Commit(true);
  } catch (...) {
    // The failure may come from StartTransaction or Commit itself, so there may be no open
    // transaction left to roll back. The database is closed on this path as on the normal one.
    if (db && db->InTransaction()) db->Rollback();
    if (db) session.CloseDatabase(db);
    throw;
  }
  if (db) session.CloseDatabase(db);
}

void Tkamoku::WidenImportedCodes() {
  // Keys change, so each table's keys are read first and the rows edited one by one.
  auto widen = [](TKOLVEXTable& T, const std::vector<std::string>& KeyFields, const std::string& Field) {
    T.Open();
    std::vector<std::vector<db::Variant>> keys;
    for (T.First(); !T.Eof(); T.Next()) {
      std::vector<db::Variant> key;
      for (const std::string& k : KeyFields) key.push_back(T.FieldByName(k)->AsVariant());
      keys.push_back(key);
    }
    // Editing a key while walking the table could move the row ahead of the cursor and bring it up
    // again, turning 1120 into 11200 and then 112000. With the list, each old key is looked up
    // once.
    for (const auto& key : keys) {
      if (!T.FindKey(key)) continue;
      db::TField& f = *T.FieldByName(Field);
      // A row without a code, as kamoku2 may have, stays without one instead of getting the code
      // "0".
      if (f.IsNull()) continue;
      T.Edit();
      f.SetAsString(f.AsString() + "0");
      T.Post();
    }
    T.Close();
  };
  widen(*kamokuTB, {"code"}, "code");
  widen(*kamoku2TB, {"SNo"}, "code");
  // Only the account part of the key is widened; hojo_CD stays as imported, matching the check
  // made in SubAccountFacts.
  widen(*hojoTB, {"kamoku_CD", "hojo_CD"}, "kamoku_CD");
}

void Tkamoku::Button3Click() {
  // The table is closed before and after the export, so it ends closed whatever state it was in.
  hojoTB->Close();
  TableToCsv(*hojoTB, ChartFolder() + "hojokamoku.CSV");
  hojoTB->Close();
}

void Tkamoku::Button12Click() {
  hojoTB->Close();
  // The empty chart name checks the file against the accounts as they are stored now, and false
  // means its codes must already have their full length. The check must come before the import,
  // which changes the rows.
  RefuseSubAccountLoss("", DataDir + "hojokamoku.CSV", false, !TemplateMode(), kamokuTB->GetDatabaseName());
  CsvToTable(DataDir + "hojokamoku.CSV", *hojoTB, 0);
  hojoTB->Close();
}

// ---- template charts ------------------------------------------------------------------------

void PrepareTemplateChart(const std::string& Folder) {
  // Creates the two tables in Folder and fills each from its CSV file only where it does not exist
  // yet. A later call leaves existing tables alone, so edits made to the template are kept.
  // kamoku2 is not created here.
  const std::vector<std::tuple<const char*, const char*, const std::vector<std::string>*>> tables = {
      {"kamoku", "kamoku.CSV", &kKamokuColumns}, {"hojokamoku", "hojokamoku.CSV", &kHojoColumns}};
  for (const auto& [name, file, columns] : tables) {
    if (TableExists(Folder, name)) continue;
    TKOLVEXQuery create;
    create.SetSessionName("BBB");
    create.SetDatabaseName(Folder);
    create.SetSQLText(YearTableScript(name));
    ExecChangingSQL(create);
    create.Close();
    TKOLVEXTable table;
    table.SetSessionName("BBB");
    table.SetDatabaseName(Folder);
    table.SetTableName(name);
    // The fields are exposed in the order of the column list before the import, because CSV values
    // go to the fields by position.
    ExposeFields(table, *columns);
    CsvToTable(Folder + file, table, 0);
  }
}

}  // namespace app

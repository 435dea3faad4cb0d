// The books' tests' fixture and print helper, for every test of app/books.
//
// BooksFixture gives each test, besides what AppFixture gives (program, data and work
// folders in a temporary folder, DM, every table of the schema, a UI test driver):
//   - the work header Head: 法人名 "テスト寺", 施設名 "本堂会計", 会計期首 2023-04-01,
//     自期日 2023-04-01, 至期日 2024-03-31; western dates (DateStyle 1); the edition's
//     statement titles ("貸借対照表", "収支計算書");
//   - the work tables the aggregation leaves, written directly (AddTrialBalance):
//       kamoku (前残高/借方/貸方/残高合計; FlgB 1 unless said):
//         10000 流動資産   FlgA 3            100,000 / 20,000 / 5,000 / 115,000
//         10100 現金       FlgA 0, FlgD 1    100,000 / 12,000 / 5,000 / 107,000
//         10200 普通預金   FlgA 0            all zero
//         10300 未収金     FlgA 0                  0 /  8,000 /     0 /   8,000
//         19000 資産合計   FlgA 5, FlgC 0    115,000 closing
//         19500 空欄行     FlgA empty              0 /      0 /     0 /     777
//         29500 次期繰越   FlgA 4, FlgG 110, FlgC 1   115,000 closing
//         41000 寄付金収入 FlgA 0, FlgB 2, FlgC 1; 予算 50,000 only
//         59500 収支差額   FlgA 4, FlgB 2, FlgG 111   115,000 closing
//       (FlgD empty where not 1, every other flag 0); hojokamoku of 10100:
//       001 本堂 60,000 / 7,000 / 0 / 67,000, 002 庫裏 40,000 / 5,000 / 5,000 / 40,000;
//       WTBL7 of 10100: "お布施" 2 lines, kinL 12,000.
//     AddWorkAccount, AddWorkSubAccount, AddWorkJournalLine add rows of one's own.
// Click and Choose click a control and a radio group's item as the user does; ShowModally
// shows a form, answers it and closes it as the user would.
// PreviewPdf(driver, path, print) runs print, answers its preview by exporting the
// report to path as PDF and closing it, and returns the text of each page; RowShade reads
// the shading of a printed row from the page's picture.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/core/app_testing.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/test_driver.h"

namespace app::testing {

// A day of 2023, the year the ledger tests keep.
inline rtl::TDateTime D(int M, int Day) { return rtl::EncodeDate(2023, M, Day); }

// Picks Group's item Index by clicking its button.
inline void Choose(ui::TRadioGroup* Group, int Index) {
  for (QAbstractButton* b : Group->Widget()->findChildren<QAbstractButton*>())
    if (b->text() == QString::fromStdString(Group->Items()[Index]))
      QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
  ASSERT_EQ(Group->ItemIndex(), Index);
}

// Shows Form modally, as the main menu or a screen shows it, and runs Act on it while it
// is open; unless Act closed it, a click on CloseButton (none given: Close()) closes it.
// Form is freed afterwards, also when showing it raised.
template <class TheForm, class Button = ui::TControl>
void ShowModally(ui::TestDriver& Driver, ui::TForm* Form, const std::function<void(TheForm&)>& Act,
                 Button* TheForm::*CloseButton = nullptr) {
  ASSERT_NE(Form, nullptr);
  Driver.AnswerModal<TheForm>([&](TheForm& F) {
    Act(F);
    if (F.ModalResult() != ui::mrNone) return;
    if (CloseButton != nullptr) Click(F.*CloseButton);
    else F.Close();
  });
  try {
    Form->ShowModal();
  } catch (...) {
    Form->Release();
    throw;
  }
  Form->Release();
}

// Queues the answers of one print (its preview exports to Path and closes; the export
// asks for Path), runs Print, and returns the PDF's pages.
inline std::vector<std::string> PreviewPdf(ui::TestDriver& Driver, const std::string& Path,
                                           const std::function<void()>& Print) {
  Driver.AnswerModal<report::TPreviewForm>([](report::TPreviewForm& Preview) {
    Preview.ExportPdf();
    Preview.Close();
  });
  Driver.AnswerPath(Path);
  // Each print writes a new file: the pages read back are this print's, and replacing a
  // file asks a question that belongs to no print.
  std::filesystem::remove(Path);
  Print();
  // REPORT_KEEP_PDF=/some/prefix keeps a copy of each print for a look.
  if (const char* keep = std::getenv("REPORT_KEEP_PDF"); keep != nullptr && std::filesystem::exists(Path))
    std::filesystem::copy_file(Path,
                               std::string(keep) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                                   std::filesystem::path(Path).filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  return report::testing::PdfPages(Path);
}

// The colour a printed page shows in the row of a text, right of the text inside its
// memo (where only the row's shading is); 0 when the text was not printed.
inline QRgb RowShade(const report::TReport& Report, const QImage& Page, const std::string& Text) {
  if (Report.PreparedPages().empty()) return 0;
  for (const report::TPreparedItem& it : Report.PreparedPages()[0].items)
    if (it.kind == report::TPreparedItem::Text && !it.lines.empty() && it.lines[0] == Text)
      return Page.pixel(static_cast<int>(it.x + it.w) - 3, static_cast<int>(it.y + it.h / 2));
  return 0;
}

class BooksFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    DateStyle = 1;
    StatementTitle[0] = "貸借対照表";
    StatementTitle[1] = "収支計算書";
    AddRow("WWW", "Head",
           {{"法人名", "テスト寺"},
            {"施設名", "本堂会計"},
            {"会計期首", db::Variant::Date(rtl::EncodeDate(2023, 4, 1))},
            {"自期日", db::Variant::Date(rtl::EncodeDate(2023, 4, 1))},
            {"至期日", db::Variant::Date(rtl::EncodeDate(2024, 3, 31))}});
    CreateWTBL7();
  }

  static db::Variant Yen(double V) { return db::Variant(db::DoubleToCurrency(V)); }

  // A work kamoku row: its level (FlgA; -1 leaves it empty), statement (FlgB), side
  // (FlgC), role (FlgG), FlgD (0 leaves it empty), and the amounts before, debits,
  // credits, closing; budget.
  struct Account {
    std::string code, name;
    int FlgA = 0, FlgB = 1, FlgC = 0, FlgG = 0, FlgD = 0;
    double before = 0, debit = 0, credit = 0, closing = 0, budget = 0;
  };
  void AddWorkAccount(const Account& A) {
    FieldValues v = {{"code", A.code},
                     {"科目名", A.name},
                     {"FlgB", int16_t(A.FlgB)},
                     {"FlgC", int16_t(A.FlgC)},
                     {"FlgE", int16_t(0)},
                     {"FlgG", int16_t(A.FlgG)},
                     {"前残高", Yen(A.before)},
                     {"借方", Yen(A.debit)},
                     {"貸方", Yen(A.credit)},
                     {"残高合計", Yen(A.closing)},
                     {"差異", Yen(A.closing - A.before)},
                     {"予算", Yen(A.budget)}};
    if (A.FlgA >= 0) v.push_back({"FlgA", int16_t(A.FlgA)});
    if (A.FlgD != 0) v.push_back({"FlgD", int16_t(A.FlgD)});
    AddRow("WWW", "kamoku", v);
  }

  void AddWorkSubAccount(const std::string& Account, const std::string& Code, const std::string& Name,
                         double Before, double Debit, double Credit, double Closing) {
    AddRow("WWW", "hojokamoku",
           {{"kamoku_CD", Account},
            {"hojo_CD", Code},
            {"補助科目名", Name},
            {"前残高", Yen(Before)},
            {"借方", Yen(Debit)},
            {"貸方", Yen(Credit)},
            {"残高", Yen(Closing)},
            {"残高合計", Yen(Closing)}});
  }

  // The trial balance of the fixture's comment.
  void AddTrialBalance() {
    AddWorkAccount({"10000", "流動資産", 3, 1, 0, 0, 0, 100000, 20000, 5000, 115000});
    AddWorkAccount({"10100", "現金", 0, 1, 0, 0, 1, 100000, 12000, 5000, 107000});
    AddWorkAccount({"10200", "普通預金", 0, 1, 0, 0, 0, 0, 0, 0, 0});
    AddWorkAccount({"10300", "未収金", 0, 1, 0, 0, 0, 0, 8000, 0, 8000});
    AddWorkAccount({"19000", "資産合計", 5, 1, 0, 0, 0, 0, 0, 0, 115000});
    AddWorkAccount({"19500", "空欄行", -1, 1, 0, 0, 0, 0, 0, 0, 777});
    AddWorkAccount({"29500", "次期繰越", 4, 1, 1, 110, 0, 0, 0, 0, 115000});
    AddWorkAccount({"41000", "寄付金収入", 0, 2, 1, 0, 0, 0, 0, 0, 0, 50000});
    AddWorkAccount({"59500", "収支差額", 4, 2, 0, 111, 0, 0, 0, 0, 115000});
    AddWorkSubAccount("10100", "001", "本堂", 60000, 7000, 0, 67000);
    AddWorkSubAccount("10100", "002", "庫裏", 40000, 5000, 5000, 40000);
    AddRow("WWW", "WTBL7",
           {{"code", "10100"},
            {"FlgC", int32_t(0)},
            {"tekiyoumei", "お布施"},
            {"kin0", Yen(0)},
            {"kinL", Yen(12000)},
            {"kinR", Yen(0)},
            {"kin1", Yen(12000)},
            {"kin2", Yen(12000)},
            {"Cnt", int32_t(2)}});
  }

  // A line of the work journal (department 0).
  void AddWorkJournalLine(int SNo, rtl::TDateTime Date, const std::string& Debit, const std::string& Credit,
                          double Amount, const std::string& Text) {
    AddRow("WWW", "denpyou1",
           {{"SNo", int32_t(SNo)},
            {"Sub_No", int32_t(1)},
            {"FlgT", int32_t(0)},
            {"hizuke", db::Variant::Date(Date)},
            {"Lcode", Debit},
            {"Rcode", Credit},
            {"Lkingaku", Yen(Amount)},
            {"Rkingaku", Yen(Amount)},
            {"tekiyou1", Text}});
  }

  // Sets the work header's period.
  void SetPeriod(rtl::TDateTime From, rtl::TDateTime To) {
    kolvex::comp::TKOLVEXTable& t = Table("WWW", "Head");
    t.Open();
    t.Edit();
    t.FieldByName("自期日")->SetAsDateTime(From);
    t.FieldByName("至期日")->SetAsDateTime(To);
    t.Post();
    t.Close();
  }

 private:
  // WTBL7 as the aggregation makes it.
  void CreateWTBL7() {
    kolvex::comp::TKOLVEXTable& t = Table("WWW", "WTBL7");
    if (t.Exists()) t.DeleteTable();
    auto& fields = t.FieldDefs();
    fields.Add("code", db::ftString, WidenedTextSize(5));
    fields.Add("FlgC", db::ftInteger);
    fields.Add("tekiyoumei", db::ftString, WidenedTextSize(40));
    for (const char* amount : {"kin0", "kinL", "kinR", "kin1", "kin2"}) fields.Add(amount, db::ftCurrency);
    fields.Add("Cnt", db::ftInteger);
    t.IndexDefs().Add("", "code;FlgC;tekiyoumei", {db::ixPrimary, db::ixUnique});
    t.CreateTable();
  }
};

// ---- the by-department breakdown (Tbumonbetu, TBumonPForm) -------------------------------
// BreakdownFixture adds to BooksFixture the year header and the edition's statement
// titles (ConstInitil), and MakeBreakdown: the departments of a breakdown in BUMON and
// the work table utiwake (and an empty utiwake2) as a department aggregation leaves them,
// with the layout globals: the first department given is the summary (no column), each
// further one gets a column "部門<code>", then "部門0", naitori and kei.
// AddBreakdownRow adds a row of utiwake with the department amounts in column order and
// the total; the fixture is StandardBreakdown:
//   BUMON 0 (F4 0); summary 1; 2 本堂会計 (F4 1), 3 墓地会計 (F4 2), 4 幼稚園会計 (F4 2)
//   kubun 1, FlgB 2: 40000 収入の部 (FlgA 3) and 41000 寄付金収入 30,000 / 20,000 / 0,
//   total 50,000, chk 1; 42000 会費収入 all zero, chk 0.
class BreakdownFixture : public BooksFixture {
 protected:
  struct Department {
    int code;
    std::string name;
    int level;
  };

  void SetUp() override {
    BooksFixture::SetUp();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2023, 4, 1))}});
    DM->ConstInitil();
  }

  void MakeBreakdown(const std::vector<Department>& Departments, bool WithRowZero = true) {
    if (WithRowZero) AddDepartment(0, "法人", false, 0, {{"F11", int32_t(1)}});
    std::string amounts;
    for (size_t k = 0; k < Departments.size(); ++k) {
      const Department& d = Departments[k];
      AddDepartment(d.code, d.name, k != 0, d.level, {{"F11", int32_t(1)}});
      if (k != 0) amounts += "\"部門" + std::to_string(d.code) + "\" MONEY, ";
    }
    amounts += "\"部門0\" MONEY, naitori MONEY, kei MONEY, ";
    const std::string leading =
        "code VARCHAR(15), \"科目名\" VARCHAR(120), FlgA INTEGER, FlgB INTEGER, FlgC INTEGER, FlgE INTEGER, "
        "FlgH INTEGER, kubun INTEGER, ";
    const std::string trailing = "FlgG INTEGER, G1 INTEGER, G2 INTEGER, chk INTEGER, ";
    for (const char* t : {"utiwake", "utiwake2"}) Exec("WWW", std::string("DROP TABLE IF EXISTS ") + t);
    Exec("WWW", "CREATE TABLE utiwake (" + leading + amounts + trailing + "PRIMARY KEY (kubun, code))");
    Exec("WWW", "CREATE TABLE utiwake2 (" + leading + amounts + "SNo INTEGER, " + trailing + "PRIMARY KEY (kubun, SNo))");
    const int n = static_cast<int>(Departments.size());
    UtiwakeBumonCount = n;
    UtiwakeColumnCount = n + 2;
    UtiwakeCaption.fill("");
    UtiwakeLevel = {};
    UtiwakeColumnMap = {};
    for (int k = 1; k < n; ++k) {
      UtiwakeCaption[k] = Departments[k].name;
      UtiwakeLevel[k] = Departments[k].level;
      UtiwakeColumnMap[Departments[k].code] = k + 1;
    }
    UtiwakeCaption[n] = "合計";
    UtiwakeCaption[n + 1] = "内部取引消去";
    UtiwakeCaption[n + 2] = "計";
    FDepartmentCodes.clear();
    for (int k = 1; k < n; ++k) FDepartmentCodes.push_back(Departments[k].code);
  }

  // Amounts: one per department column, then the total (kei equals it). A row with a
  // fund account number (SNo above 0) goes to utiwake2.
  void AddBreakdownRow(int Kubun, int FlgB, const std::string& Code, const std::string& Name, int FlgA,
                       const std::vector<double>& Amounts, int Chk, int SNo = 0) {
    FieldValues v = {{"code", Code},
                     {"科目名", Name},
                     {"FlgA", int32_t(FlgA)},
                     {"FlgB", int32_t(FlgB)},
                     {"FlgC", int32_t(FlgB == 1 ? 0 : 1)},
                     {"FlgE", int32_t(0)},
                     {"FlgH", int32_t(0)},
                     {"kubun", int32_t(Kubun)},
                     {"FlgG", int32_t(0)},
                     {"chk", int32_t(Chk)}};
    for (size_t k = 0; k < FDepartmentCodes.size() && k < Amounts.size(); ++k)
      v.push_back({"部門" + std::to_string(FDepartmentCodes[k]), Yen(Amounts[k])});
    if (Amounts.size() > FDepartmentCodes.size()) {
      v.push_back({"部門0", Yen(Amounts[FDepartmentCodes.size()])});
      v.push_back({"naitori", Yen(0)});
      v.push_back({"kei", Yen(Amounts[FDepartmentCodes.size()])});
    }
    if (SNo > 0) v.push_back({"SNo", int32_t(SNo)});
    AddRow("WWW", SNo > 0 ? "utiwake2" : "utiwake", v);
  }

  void StandardBreakdown() {
    MakeBreakdown({{1, "宗教法人", 0}, {2, "本堂会計", 1}, {3, "墓地会計", 2}, {4, "幼稚園会計", 2}});
    AddBreakdownRow(1, 2, "40000", "収入の部", 3, {30000, 20000, 0, 50000}, 1);
    AddBreakdownRow(1, 2, "41000", "寄付金収入", 0, {30000, 20000, 0, 50000}, 1);
    AddBreakdownRow(1, 2, "42000", "会費収入", 0, {0, 0, 0, 0}, 0);
  }

  std::vector<int> FDepartmentCodes;
};

// ---- financial statements, property list and notes ----------------------------------------

// The statements of the financial statements screen and its prints, over BooksFixture's
// header (残高合計 / 前残高 / 差異 of the work kamoku):
//   10000 資産の部  FlgA 3   615,000 / 500,000 / 115,000
//   10100 現金               270,000 / 200,000 /  70,000
//   10200 普通預金           350,000 / 300,000 /  50,000
//   10500 仮払金              -5,000 /       0 /  -5,000
//   10600 前払金             期首繰越 10,000 only
//   41000 寄付金収入 (FlgB 2) 予算 50,000, 決算 110,000, 差異 -60,000, 注記 "境内整備"
//   43000 雑収入     (FlgB 2) 予算 20,000 only
// and the statement tables: Stock1 "１　増加の部", "　現金" kin0 70,000; Stock2 "　現金"
// 200,000 -> 270,000.
class StatementsFixture : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    AddStatementAccount("10000", "資産の部", 3, 1, 615000, 500000, 115000);
    AddStatementAccount("10100", "現金", 0, 1, 270000, 200000, 70000);
    AddStatementAccount("10200", "普通預金", 0, 1, 350000, 300000, 50000);
    AddStatementAccount("10500", "仮払金", 0, 1, -5000, 0, -5000);
    AddStatementAccount("10600", "前払金", 0, 1, 0, 0, 0, {{"期首繰越", Yen(10000)}});
    AddStatementAccount("41000", "寄付金収入", 0, 2, 110000, 0, -60000,
                        {{"予算", Yen(50000)}, {"注記", "境内整備"}, {"FlgC", int16_t(1)}});
    AddStatementAccount("43000", "雑収入", 0, 2, 0, 0, 0, {{"予算", Yen(20000)}, {"FlgC", int16_t(1)}});
    CreateStockTable("Stock1");
    CreateStockTable("Stock2");
    AddRow("WWW", "Stock1", {{"kamokumei", "１　増加の部"}});
    AddRow("WWW", "Stock1", {{"kamokumei", "　現金"}, {"kin0", Yen(70000)}});
    AddRow("WWW", "Stock2", {{"kamokumei", "　現金"}, {"kin1", Yen(200000)}, {"kin4", Yen(270000)}});
  }

  // A work kamoku row of a statement (FlgB) with its level, closing, previous and change.
  void AddStatementAccount(const std::string& Code, const std::string& Name, int FlgA, int FlgB, double Closing,
                           double Before, double Change, const FieldValues& More = {}) {
    FieldValues v = {{"code", Code},           {"科目名", Name},          {"FlgA", int16_t(FlgA)},
                     {"FlgB", int16_t(FlgB)},  {"FlgC", int16_t(0)},      {"FlgE", int16_t(0)},
                     {"FlgG", int16_t(0)},     {"前残高", Yen(Before)},   {"借方", Yen(0)},
                     {"貸方", Yen(0)},         {"残高合計", Yen(Closing)}, {"差異", Yen(Change)},
                     {"予算", Yen(0)},         {"期首繰越", Yen(0)}};
    for (const auto& [name, value] : More) {
      bool replaced = false;
      for (auto& [n, old] : v)
        if (n == name) old = value, replaced = true;
      if (!replaced) v.push_back({name, value});
    }
    AddRow("WWW", "kamoku", v);
  }

  // A statement table as the aggregation makes it (no index).
  void CreateStockTable(const std::string& Name) {
    kolvex::comp::TKOLVEXTable& t = Table("WWW", Name);
    if (t.Exists()) t.DeleteTable();
    auto& fields = t.FieldDefs();
    fields.Add("kamokumei", db::ftString, WidenedTextSize(40));
    for (int i = 0; i <= 6; ++i) fields.Add("kin" + std::to_string(i), db::ftCurrency);
    fields.Add("FlgA", db::ftInteger);
    fields.Add("FlgE", db::ftInteger);
    t.CreateTable();
  }
};
// ---- the tax and previous-year prints -------------------------------------------------------

// Whether Text shows Figure as a figure of its own rather than as a piece of a longer one:
// "30,000" is not found in "130,000", "1,030,000", "30,0001", "30,000.5" or "△30,000".
inline bool ShowsFigure(const std::string& Text, const std::string& Figure) {
  if (Figure.empty()) return false;
  const auto digit = [&](size_t At) { return At < Text.size() && Text[At] >= '0' && Text[At] <= '9'; };
  const auto endsWith = [&](size_t End, const std::string& Mark) {
    return End >= Mark.size() && Text.compare(End - Mark.size(), Mark.size(), Mark) == 0;
  };
  for (size_t at = Text.find(Figure); at != std::string::npos; at = Text.find(Figure, at + 1)) {
    const size_t end = at + Figure.size();
    const bool joinedBefore = (at > 0 && (digit(at - 1) || Text[at - 1] == ',' || Text[at - 1] == '.' ||
                                          Text[at - 1] == '-')) ||
                              endsWith(at, "△") || endsWith(at, "▲");
    const bool joinedAfter = digit(end) || (end < Text.size() && (Text[end] == ',' || Text[end] == '.') && digit(end + 1));
    if (!joinedBefore && !joinedAfter) return true;
  }
  return false;
}

// Whether a page shows Text, blanks aside.
inline bool Printed(const std::string& Page, const std::string& Text) {
  return Squeezed(Page).find(Squeezed(Text)) != std::string::npos;
}

// A maximized screen shown at two sizes: its pages take the whole width and all the room
// between the row along the top and the one along the bottom (none: the window's bottom),
// and the row's controls stay inside it.
inline void ExpectPagesFillTheWindow(ui::TForm& Form, ui::TControl& TopRow, ui::TControl& Pages,
                                     ui::TControl* BottomRow, ui::TControl& Grid, ui::TControl& LastOfTheRow) {
  for (auto [width, height] : {std::pair{1400, 1000}, std::pair{1000, 680}}) {
    Form.SetWindowState(ui::wsNormal);
    Form.SetBounds(0, 0, width, height);
    QApplication::processEvents();
    const int bottom = BottomRow != nullptr ? BottomRow->Top() : Form.ClientHeight();
    EXPECT_EQ(Pages.Width(), Form.ClientWidth()) << width;
    EXPECT_EQ(Pages.Top(), TopRow.Top() + TopRow.Height()) << width;
    EXPECT_EQ(Pages.Top() + Pages.Height(), bottom) << width;
    if (BottomRow != nullptr) { EXPECT_EQ(BottomRow->Top() + BottomRow->Height(), Form.ClientHeight()) << width; }
    EXPECT_GT(Grid.Width(), Form.ClientWidth() - 40) << width;
    EXPECT_TRUE(LastOfTheRow.Parent() == &TopRow && LastOfTheRow.Top() + LastOfTheRow.Height() <= TopRow.Height());
  }
}

}  // namespace app::testing

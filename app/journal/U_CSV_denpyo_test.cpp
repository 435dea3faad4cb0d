// The accountant-office CSV window driven as a user does: the department list, files
// read into the journal and checked on disk, the numbering in both numberings, the
// reader's limits and refusals, and the hidden export.
#include "app/journal/U_CSV_denpyo.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "app/core/ImportChecks.h"
#include "app/core/U_MakeTable.h"
#include "app/core/import_amount_testing.h"
#include "app/journal/journal_testing.h"
#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "testing/child_process.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::Row;

const char* const kDenpyoHeader = "部門コード,部門名,年月日,借方コード,借方科目,借方金額,貸方コード,貸方科目,貸方金額,"
                            "摘要名１（半30文字）,摘要名２（半30文字）,伝票番号,枝番";

class CsvDenpyoTest : public JournalFixture {
 protected:
  // Opens the window as the voucher tools do and runs Act in it; the window closes itself
  // after its input.
  void WithForm(const std::function<void(TCSV_denpyo&)>& Act) {
    auto* form = ui::TForm::Create<TCSV_denpyo>(nullptr);
    form->aBID = BumonCode;
    form->aBBID = BumonID;
    form->aBumonmei = BumonName;
    driver.AnswerModal<TCSV_denpyo>([&](TCSV_denpyo& f) {
      Act(f);
      if (f.ModalResult() == ui::mrNone) f.SetModalResult(ui::mrCancel);
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  static void Click(ui::TControl* Control) {
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(Control->Width() / 2, Control->Height() / 2));
  }

  std::string Path(const std::string& Name) { return (program.path() / Name).string(); }

  // The office's file: the header, then the lines, CR LF, Shift_JIS.
  std::string OfficeFile(const std::vector<std::string>& Lines) {
    std::string text = std::string(kDenpyoHeader) + "\r\n";
    for (const std::string& l : Lines) text += l + "\r\n";
    std::ofstream(Path("office.CSV"), std::ios::binary) << rtl::Utf8ToShiftJis(text);
    return Path("office.CSV");
  }

  // Reads File into department Bumon through the window; the box it shows (or "").
  std::string Import(int Bumon, const std::string& File) {
    bool closed = false;
    WithForm([&](TCSV_denpyo& f) {
      f.ComboBox1->SetItemIndex(Bumon);
      driver.AnswerPath(File);
      Click(f.Button2);
      closed = f.ModalResult() != ui::mrNone;
    });
    lastClosed = closed;
    return driver.Boxes().empty() ? "" : driver.Boxes().back().Text;
  }

  // SNo-Sub_No date Lcode Lkingaku Rcode Rkingaku tekiyou1 FlgT of the lines from SNo.
  std::vector<std::string> Lines(int From) {
    std::vector<std::string> got;
    for (const Row& r : JournalRows("SNo >= " + std::to_string(From)))
      got.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("hizuke") + " " + r.at("Lcode") + " " +
                    r.at("Lkingaku") + " " + r.at("Rcode") + " " + r.at("Rkingaku") + " " + r.at("tekiyou1") +
                    " " + r.at("FlgT") + " " + r.at("tekiyou2"));
    return got;
  }

  bool lastClosed = false;
};

TEST(OfficeCsvCleaning, QuotesOnlyProtectCommas) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(3,"1,234,567",x)", "3,1234567,x"},
      {R"(a"b,c"d,e)", "abcd,e"},
      {R"("",,"")", ",,"},
      {R"("open,to,the,end)", "opentotheend"},
  };
  for (const auto& [line, cleaned] : cases) EXPECT_EQ(CleanOfficeCsvLine(line), cleaned) << line;
}

TEST_F(CsvDenpyoTest, LinesOfTheDepartmentBecomeNewVouchersAtEachChangeOfDate) {
  NumberPerDepartment();
  AddVoucher(30010, 3, "52100", "10100", 100);
  AddVoucher(20001, 2, "52100", "10100", 100);
  OpenBooks(1);
  const std::string file = OfficeFile({
      R"(3,墓地,2024/04/01,52100,消耗品費,"1,234,567",10100,現金,"1,234,567","文具",,1,1)",
      R"("3","墓地","2024/04/01","52200","通信費","500","10100","現金","500","切手","","1","2")",
      R"(3,墓地,2024/04/02,52100,消耗品費,800,10100,現金,800,,,3,1)",
      R"(3,墓地,2024/04/03,52100,消耗品費,900,10100,現金,900,読込済,1,4,1)",
      R"(2,庫裏,2024/04/03,52100,消耗品費,600,10100,現金,600,,,5,1)",
      R"(7,不明,2024/04/03,52100,消耗品費,700,10100,現金,700,,,6,1)",
  });
  // The count is of the lines stored; a department the year does not have is named with
  // its line, another department's line is left for that department.
  EXPECT_EQ(Import(3, file), "仕訳件数【3】のデータ読込が完了しました。\rこの年度にない部門の行は読み込んでいません（1行）："
                             "CSVファイルの7行目（部門コード【7】）");
  EXPECT_TRUE(lastClosed);
  EXPECT_EQ(Lines(30011), (std::vector<std::string>{
                              "30011-1 2024/04/01 52100 1234567 10100 1234567 文具 3 ",
                              "30011-2 2024/04/01 52200 500 10100 500 切手 3 ",
                              "30012-1 2024/04/02 52100 800 10100 800  3 ",
                          }));
  EXPECT_EQ(JournalRows().size(), 5u);
  // The chosen department is the current one now.
  EXPECT_EQ(BumonID, 3);
  EXPECT_EQ(BumonCode, "3");
}

TEST_F(CsvDenpyoTest, WithOneSequenceTheNumbersFollowTheJournalsHighestAndSkippedLinesKeepTheirPlace) {
  AddVoucher(12, 3, "52100", "10100", 100);
  AddVoucher(57, 1, "52100", "10100", 100);
  OpenBooks(1);
  rtl::FixedClock today(rtl::EncodeDate(2024, 8, 15) + 0.5);
  const std::string file = OfficeFile({
      R"(3,墓地,"",52100,消耗品費,300,10100,現金,300,,,1,1)",
      R"(3,墓地,,52100,消耗品費,200,10100,現金,200,,,1,2)",
      R"(2,庫裏,2024/05/01,52100,消耗品費,70,10100,現金,70,他部門,,2,1)",
      R"(3,墓地,2024/05/01,52100,消耗品費,100,10100,現金,100,,,2,2)",
  });
  EXPECT_EQ(Import(3, file), "仕訳件数【3】のデータ読込が完了しました。");
  // The empty dates take today; department 2's line keeps its line number.
  EXPECT_EQ(Lines(58), (std::vector<std::string>{
                           "58-1 2024/08/15 52100 300 10100 300  3 ",
                           "58-2 2024/08/15 52100 200 10100 200  3 ",
                           "59-2 2024/05/01 52100 100 10100 100  3 ",
                       }));
}

TEST_F(CsvDenpyoTest, TheReadingEndsAtAnEmptyLineOrAnEmptyDebitCode) {
  OpenBooks(1);
  const std::string ok = R"(1,本堂,2024/05/01,52100,消耗品費,300,10100,現金,300,,,1,1)";
  const std::string unbalanced = R"(1,本堂,2024/05/02,52100,消耗品費,300,10100,現金,1,,,2,1)";
  // The lines after the stop are not read, and the user is told where and why.
  EXPECT_EQ(Import(1, OfficeFile({ok, "", unbalanced})),
            "仕訳件数【1】のデータ読込が完了しました。\rCSVファイルの3行目が空行のため、そこで読込を終えました（4行目以降は読み込んでいません）。");
  EXPECT_EQ(Import(1, OfficeFile({ok, R"(1,本堂,2024/05/01,,,,10100,現金,300,,,1,2)", unbalanced})),
            "仕訳件数【1】のデータ読込が完了しました。\rCSVファイルの3行目に借方コードがないため、そこで読込を終えました（4行目以降は読み込んでいません）。");
  // A last line without a debit code, and blank lines at the end, leave nothing unread.
  EXPECT_EQ(Import(1, OfficeFile({ok, R"(1,本堂,2024/05/01,,,,10100,現金,300,,,1,2)", "", ""})),
            "仕訳件数【1】のデータ読込が完了しました。");
  EXPECT_EQ(JournalRows().size(), 3u);
}

// The import numbers its vouchers from what it read of the journal at its start and what
// it wrote since: a second program saving vouchers one at a time into the same department
// meanwhile (as the voucher form and the cash book save, the number taken under the save's
// transaction) never gets a number the import gives, and neither leaves a gap.
TEST_F(CsvDenpyoTest, ASecondProgramSavingMeanwhileGetsNoNumberTheImportGives) {
  NumberPerDepartment();
  AddVoucher(30001, 3, "52100", "10100", 100, "前から");
  constexpr int kImported = 40, kSaved = 40;
  std::vector<std::string> lines;
  for (int v = 0; v < kImported; ++v)
    for (int l = 1; l <= 2; ++l)
      lines.push_back("3,墓地,2024/05/" + std::to_string(1 + v % 2) + ",52100,,100,10100,,100,読込" +
                      std::to_string(v) + ",," + std::to_string(v + 1) + "," + std::to_string(l));
  const std::string file = OfficeFile(lines);
  // Each program opens the folders itself, with a work folder of its own.
  MakeTable->Release();
  MakeTable = nullptr;
  delete DM;
  DM = nullptr;
  kolvex::comp::GlobalEngine()->SetActive(false);
  auto open = [this](int Process) { OpenAsProgram(Process, 3); };
  // The second program saves its first vouchers, then the import starts while it saves
  // the rest. (The import runs here: a forked child cannot paint the gauge.)
  testing_support::ChildProcess saver([&]() -> int {
    open(2);
    saver.ToParent();
    if (!saver.FromParent()) return 3;
    TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
    kolvex::comp::TKOLVEXTable journal;
    journal.SetSessionName("BBB");
    journal.SetDatabaseName("AAA");
    journal.SetTableName("denpyou1");
    for (int i = 0; i < kSaved; ++i) {
      if (i == kSaved / 4) saver.ToParent();
      database.StartTransaction(nullptr);
      const TVoucherNumber number = NextVoucherNo(SNoPerBumon, 3);
      if (number.Refused()) return 11;
      journal.Open();
      for (int l = 1; l <= 2; ++l) {
        TJournalRow r;
        r.SNo = number.No, r.Sub_No = l, r.hizuke = rtl::EncodeDate(2024, 6, 1), r.FlgT = 3;
        (l == 1 ? r.Lcode : r.Rcode) = l == 1 ? "52100" : "10100";
        (l == 1 ? r.Lkingaku : r.Rkingaku) = rtl::Currency(200);
        r.tekiyou1 = "保存" + std::to_string(i);
        journal.Append();
        WriteJournalRow(journal, r);
        journal.Post();
      }
      journal.Close();
      database.Commit(true);
    }
    return 0;
  });
  ASSERT_TRUE(saver.FromChild());
  open(1);
  saver.ToChild();
  ASSERT_TRUE(saver.FromChild());
  EXPECT_EQ(Import(3, file), "仕訳件数【" + std::to_string(2 * kImported) + "】のデータ読込が完了しました。");
  EXPECT_EQ(saver.Join(std::chrono::seconds(240)), 0);

  MakeTable->Release();
  delete DM;
  DataDir = data.str();
  DM = new TDM(nullptr);
  DM->DataPath();
  MakeTable = ui::TForm::Create<TMakeTable>(nullptr);
  std::map<int, std::vector<Row>> vouchers;
  for (const Row& r : JournalRows()) vouchers[std::stoi(r.at("SNo"))].push_back(r);
  // 30001 .. 30081 without a gap, each number one whole voucher of one writer.
  ASSERT_EQ(vouchers.size(), size_t(1 + kImported + kSaved));
  EXPECT_EQ(vouchers.begin()->first, 30001);
  EXPECT_EQ(vouchers.rbegin()->first, 30001 + kImported + kSaved);
  std::set<std::string> texts;
  std::vector<int> importedAt;
  for (const auto& [sno, rows] : vouchers) {
    if (sno == 30001) continue;
    ASSERT_EQ(rows.size(), 2u) << sno;
    EXPECT_EQ(rows[0].at("tekiyou1"), rows[1].at("tekiyou1")) << sno;
    EXPECT_EQ(rows[0].at("FlgT"), "3") << sno;
    texts.insert(rows[0].at("tekiyou1"));
    if (rows[0].at("tekiyou1").starts_with("読込")) {
      // The file's vouchers in the file's order.
      EXPECT_EQ(rows[0].at("tekiyou1"), "読込" + std::to_string(importedAt.size())) << sno;
      importedAt.push_back(sno);
    }
  }
  EXPECT_EQ(texts.size(), size_t(kImported + kSaved));
  ASSERT_EQ(importedAt.size(), size_t(kImported));
  // Written in one transaction: one run of numbers that no save fell into, after the
  // numbers the saves took before it.
  EXPECT_EQ(importedAt.back() - importedAt.front(), kImported - 1);
  EXPECT_GE(importedAt.front(), 30002 + kSaved / 4);
}

TEST_F(CsvDenpyoTest, ARefusedFileWritesNothingAndNamesItsLine) {
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::string ok = R"(1,本堂,2024/05/01,52100,消耗品費,300,10100,現金,300,,,1,1)";
  const std::string longLine = "1,本堂,2024/05/01,52100,,300,10100,,300," + std::string(100, 'a') + "," +
                               std::string(100, 'b') + "," + std::string(100, 'c') + "," + std::string(100, 'd') +
                               "," + std::string(56, 'e');
  ASSERT_EQ(rtl::DisplayWidth(longLine), 500);
  std::string manyFields = "1,本堂,2024/05/01,52100,,300,10100,,300";
  for (int i = 9; i < 302; ++i) manyFields += ",";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string message;
  };
  const Case cases[] = {
      {"a field of 101 characters",
       {ok, "1,本堂,2024/05/01,52100,,300,10100,,300," + std::string(101, 'x') + ",,1,1"},
       "CSVファイルの3行目：10番目の項目が100文字を超えています。"},
      {"a field of 51 full-width characters",
       {"1,本堂,2024/05/01,52100,,300,10100,,300," + std::string(51 * 3, '\0') + ",,1,1"},
       "CSVファイルの2行目：10番目の項目が100文字を超えています。"},
      {"a line of 500 characters", {ok, ok, longLine},
       "CSVファイルの4行目：1行が499文字を超えています。"},
      {"302 fields", {manyFields}, "CSVファイルの2行目：項目が301個を超えています。"},
      {"an amount that is no number", {ok, R"(1,本堂,2024/05/01,52100,,3OO,10100,,300,,,1,1)"},
       "CSVファイルの3行目：借方金額（6列目）の値「3OO」は金額として読み込めません。"},
      {"a credit code of six characters", {R"(1,本堂,2024/05/01,52100,,300,101000,,300,,,1,1)"},
       "CSVファイルの2行目：貸方コード「101000」は5桁を超えています。"},
      {"a voucher off by 100 on lines 3-4",
       {ok, R"(1,本堂,2024/05/02,52100,,300,,,,,,2,1)", R"(1,本堂,2024/05/02,52200,,100,10100,,300,,,2,2)"},
       "CSVファイルの3行目からの伝票は登録できません。\r伝票が不備ですから登録できません。"},
  };
  const std::vector<Row> before = JournalRows();
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.lines;
    // Full-width characters in place of the placeholder bytes.
    for (std::string& l : lines)
      for (size_t at; (at = l.find(std::string(3, '\0'))) != std::string::npos;) l.replace(at, 3, "あ");
    const size_t boxes = driver.Boxes().size();
    const std::string message = Import(1, OfficeFile(lines));
    ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
    EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with("ファイルのデータは読み込んでいません。")) << c.name;
    EXPECT_EQ(JournalRows(), before) << c.name;
    EXPECT_FALSE(lastClosed) << c.name;
  }
}

// The smallest file for each way bad data once got in: every one is refused whole with
// its line, and the journal stays as it was, verifying clean.
TEST_F(CsvDenpyoTest, BadFilesAreRefusedWholeWithTheirLineAndColumn) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::string ok = R"(1,本堂,2024/05/01,52100,,300,10100,,300,,,1,1)";
  const std::string huge = R"(1,本堂,2024/05/03,52100,,900000000000000,10100,,900000000000000,,,3,1)";
  std::vector<std::string> longVoucher;
  for (int i = 0; i < 21; ++i) longVoucher.push_back(R"(1,本堂,2024/06/01,52100,,10,10100,,10,,,4,1)");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string message;
  };
  const Case cases[] = {
      {"an unknown debit account", {ok, R"(1,本堂,2024/05/02,99999,,300,10100,,300,,,2,1)"},
       "CSVファイルの3行目からの伝票は登録できません。\rCSVファイルの3行目の借方科目コード【99999】は勘定科目にありません"},
      {"a heading as credit account", {ok, ok, R"(1,本堂,2024/05/01,52100,,300,52000,,300,,,2,1)"},
       "CSVファイルの2行目からの伝票は登録できません。\rCSVファイルの4行目の貸方科目コード【52000】は仕訳に使えない科目"},
      {"a code of letters that look like digits", {R"(1,本堂,2024/05/01,1l2OO,,300,10100,,300,,,1,1)"},
       "CSVファイルの2行目からの伝票は登録できません。\rCSVファイルの2行目の借方科目コード【1l2OO】は勘定科目にありません"},
      // Amounts that once wrapped their totals into equal ones: each is past the limit of a
      // line's amount, and refused where it stands.
      {"amounts past the limit, whose totals once wrapped", {huge, huge, huge},
       "CSVファイルの2行目：借方金額（6列目）の値「900000000000000」は金額の上限（999,999,999,999）を超えています"},
      {"an amount one past the limit", {ok, R"(1,本堂,2024/05/02,52100,,300,10100,,1000000000000,,,2,1)"},
       "CSVファイルの3行目：貸方金額（9列目）の値「1000000000000」は金額の上限（999,999,999,999）を超えています"},
      {"an amount with more decimals than the journal keeps", {ok, R"(1,本堂,2024/05/02,52100,,1000.12345,10100,,1000.12345,,,2,1)"},
       "CSVファイルの3行目：借方金額（6列目）の値「1000.12345」は小数点以下が5桁あります。"},
      {"a TAB inside a description", {ok, "1,本堂,2024/05/02,52100,,300,10100,,300,お布\t施,,2,1"},
       "CSVファイルの3行目：10列目（摘要名１（半30文字））の値にタブがあります。"},
      {"a bell inside a code", {"1,本堂,2024/05/02,521\a0,,300,10100,,300,,,2,1", ok},
       "CSVファイルの2行目：4列目（借方コード）の値に制御文字（0x07）があります。"},
      {"21 lines in a year of 20 lines a voucher", longVoucher,
       "CSVファイルの2行目からの伝票は登録できません。\r伝票の行数【21】が1伝票の行数【20】を超えています"},
      {"a date after the year's last day", {ok, R"(1,本堂,2025/04/01,52100,,300,10100,,300,,,2,1)"},
       "CSVファイルの3行目からの伝票は登録できません。\r会計期末よりも新しい年月日"},
      {"a description wider than the journal keeps", {ok, R"(1,本堂,2024/05/02,52100,,300,10100,,300,)" + std::string(41, 'x') + ",,2,1"},
       "CSVファイルの3行目からの伝票は登録できません。\rCSVファイルの3行目の摘要１「" + std::string(40, 'x') + "…」は半角40文字"},
      {"an impossible date", {ok, R"(1,本堂,2025/02/30,52100,,300,10100,,300,,,2,1)"},
       "CSVファイルの3行目：年月日「2025/02/30」を日付として読み込めません。"},
      {"a quote left open to the end", {R"(1,本堂,2024/05/02,52100,,300,10100,,300,"閉じない,,2,1)", ok},
       "CSVファイルの2行目：閉じられていない引用符（\"）があり、ファイルの終わりまで閉じられていません。"},
      {"a stray quote in a description", {R"(1,本堂,2024/05/02,52100,,300,10100,,300,"閉じない"引用",,2,1)", ok},
       "CSVファイルの2行目：閉じられていない引用符（\"）"},
      {"an unquoted thousands separator in an amount", {R"(1,本堂,2024/05/02,52100,,1,000,10100,,1000,摘要,,2,1)", ok},
       "CSVファイルの2行目：借方金額「1,000」のカンマが項目の区切りとして読まれ"},
      {"a description with a quoted line break, a good voucher before it",
       {ok, "1,本堂,2024/05/02,52100,,100,10100,,100,\"改行\r\n入り摘要\",,2,1"},
       "CSVファイルの3行目：摘要（10列目）の値に改行があります。"},
      {"an unquoted thousands separator, the description empty", {ok, R"(1,本堂,2024/05/02,52100,,1000,10100,,1,000,,,2,1)"},
       "CSVファイルの3行目：貸方金額「1,000」のカンマが項目の区切りとして読まれ"},
  };
  const std::vector<Row> before = JournalRows();
  for (const Case& c : cases) {
    const size_t boxes = driver.Boxes().size();
    const std::string message = Import(1, OfficeFile(c.lines));
    ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
    EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with("ファイルのデータは読み込んでいません。")) << c.name;
    EXPECT_EQ(JournalRows(), before) << c.name;
    EXPECT_TRUE(Table("AAA", "denpyou1").VerifyTable()) << c.name;
  }
}

// Every amount is read by the one rule of every import: taken to the ten thousandth of a
// yen as the file gives it, or refused with its line and column. A comma inside quotes is
// dropped by this layout's cleaning before any field is read (a quoted amount with
// thousands separators is its digits), so the texts with commas are this layout's own
// cases (OfficeCsvCleaning), not the rule's.
TEST_F(CsvDenpyoTest, EveryAmountIsTakenExactlyOrRefusedWithItsLineAndColumn) {
  OpenBooks(1);
  for (const testing::ImportAmountCase& c : testing::ImportAmountCases()) {
    if (c.text.find(',') != std::string::npos) continue;
    SCOPED_TRACE(c.text);
    Exec("AAA", "Delete From denpyou1");
    const std::string message =
        Import(1, OfficeFile({"1,本堂,2024/05/01,52100,,\"" + c.text + "\",10100,,\"" + c.text + "\",,,1,1"}));
    const std::vector<int64_t> stored = JournalAmounts();
    if (c.units) {
      EXPECT_EQ(message, "仕訳件数【1】のデータ読込が完了しました。");
      EXPECT_EQ(stored, (std::vector<int64_t>{*c.units, *c.units}));
    } else {
      EXPECT_TRUE(message.starts_with("CSVファイルの2行目：借方金額（6列目）の値「" + c.text + "」" + c.reason)) << message;
      EXPECT_TRUE(stored.empty());
    }
  }
}

// A file past the size an import reads is refused before it is read, in words that give
// the limit.
TEST_F(CsvDenpyoTest, AFilePastTheSizeAnImportReadsIsRefusedUnread) {
  OpenBooks(1);
  const std::string file = OfficeFile({});
  // Sparse: the disk holds none of it, and the temporary folder takes it away.
  std::filesystem::resize_file(file, MaxImportFileBytes + 1);
  const std::string message = Import(1, file);
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
  EXPECT_EQ(message, "ファイル " + file + " を読み込めません。\rファイルの大きさ（101MB）が、読み込めるファイルの上限（100MB）"
                     "を超えています。\rファイルのデータは読み込んでいません。");
  EXPECT_TRUE(JournalRows().size() == 0);
  std::filesystem::remove(file);
}

TEST_F(CsvDenpyoTest, AFileThatGivesNoVoucherSaysWhy) {
  OpenBooks(1);
  const std::string none = "CSVファイルに読み込める仕訳がありません。\r";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string message;
  };
  const Case cases[] = {
      {"the header only", {}, none + "見出しの行のほかにデータの行がありません。"},
      {"tab-separated", {"1\t本堂\t2024/05/01\t52100\t\t300\t10100\t\t300"},
       none + "1行目のデータがカンマ区切りの会計事務所の形式ではありません（CSVファイルの2行目）。"},
      {"only another department's lines", {R"(2,庫裏,2024/05/01,52100,,300,10100,,300,,,1,1)"},
       none + "部門【1】の読み込んでいない仕訳の行がありません。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Import(1, OfficeFile(c.lines)), c.message) << c.name;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtWarning) << c.name;
  }
  EXPECT_TRUE(JournalRows().empty());
}

TEST_F(CsvDenpyoTest, ACancelledDialogClosesTheWindowWithoutAWord) {
  Houjinmei = "テスト寺/本院";
  OpenBooks(1);
  WithForm([&](TCSV_denpyo& f) {
    driver.AnswerCancel();
    Click(f.Button2);
    EXPECT_EQ(f.ModalResult(), ui::mrCancel);
    EXPECT_EQ(f.OpenDialog1->FileName, "テスト寺_本院.CSV");
  });
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_TRUE(JournalRows().empty());
}

TEST_F(CsvDenpyoTest, AFailureHalfWayLeavesTheJournalAsItWas) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  int lines = 0;
  FailurePoint = [&](const std::string& Point) {
    if (Point == "csv office insert" && ++lines == 2) throw rtl::Exception("書込みの途中の障害");
  };
  const std::string file = OfficeFile({R"(1,本堂,2024/05/01,52100,,300,10100,,300,,,1,1)",
                                       R"(1,本堂,2024/05/02,52100,,300,10100,,300,,,2,1)"});
  EXPECT_TRUE(Import(1, file).starts_with("書込みの途中の障害")) << driver.Boxes().back().Text;
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(CsvDenpyoTest, TheListHoldsEveryDepartmentAndStartsOnTheCurrentOne) {
  WithForm([&](TCSV_denpyo& f) {
    std::vector<std::string> items;
    for (int i = 0; i < f.ComboBox1->Items().Count(); ++i) items.push_back(f.ComboBox1->Items()[i]);
    EXPECT_EQ(items, (std::vector<std::string>{"合　計", "本堂", "庫裏", "墓地", "別院"}));
    // Without a current department the first input department is proposed.
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 1);
    EXPECT_EQ(BumonName, "本堂");
    // The user picks the next department with the keyboard.
    f.ComboBox1->SetFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 2);
  });
  OpenBooks(3);
  WithForm([&](TCSV_denpyo& f) { EXPECT_EQ(f.ComboBox1->ItemIndex(), 3); });
}

TEST_F(CsvDenpyoTest, TheHiddenExportWritesTheOfficeLayout) {
  Houjinmei = "テスト寺";
  AddVoucher(1, 1, "52100", "10100", 1500, "文具");
  AddLine({.SNo = 2, .Sub_No = 2, .hizuke = rtl::EncodeDate(2024, 6, 1), .Lcode = "52200", .Lkingaku = 80,
           .tekiyou2 = "済", .FlgT = 2, .FlgW = 0});
  AddVoucher(3, 1, "52100", "10100", 9);
  OpenBooks(1);
  WithForm([&](TCSV_denpyo& f) {
    f.Edit1->SetText("1");
    f.Edit2->SetText("2");
    driver.AnswerPath(Path("export.CSV"));
    f.Button1Click();
    EXPECT_EQ(f.ModalResult(), ui::mrCancel);
  });
  EXPECT_EQ(driver.Boxes().back().Text, "データ出力が完了しました。");
  std::ifstream in(Path("export.CSV"), std::ios::binary);
  EXPECT_EQ(rtl::ShiftJisToUtf8(std::string(std::istreambuf_iterator<char>(in), {})),
            "\"部門コード\",\"部門名\",\"年月日\",\"借方コード\",\"借方科目\",\"借方金額\",\"貸方コード\","
            "\"貸方科目\",\"貸方金額\",\"摘要名１（半30文字）\",\"摘要名２（半30文字）\",\"伝票番号\",\"枝番\"\r\n"
            "1,\"\",\"2024/05/01\",\"52100\",\"\",1500,\"10100\",\"\",1500,\"文具\",\"\",1,1\r\n"
            "2,\"\",\"2024/06/01\",\"52200\",\"\",80,\"\",\"\",,\"\",\"済\",2,2\r\n");
}

}  // namespace
}  // namespace app

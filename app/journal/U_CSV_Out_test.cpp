// The journal CSV window driven as a user does: output of a number range (the file's
// bytes checked), input in both modes read back from disk, the refusals that leave the
// journal as it was, the remembered mode and the keys.
#include "app/journal/U_CSV_Out.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/core/ImportChecks.h"
#include "app/core/import_amount_testing.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::JournalLine;
using testing::Row;

// Drives the journal CSV window against a real journal table and checks the boxes it shows, the
// files it writes and the rows left behind. A test fills the journal, opens the books for a
// department, then lets Import or Output open the window, press a button and hand back the last
// box's text. Answers for dialogs are queued before the click that needs them, since the click
// runs the whole exchange. Refusal tests compare all journal rows before and after. The header is
// spelled out apart from kJournalCsvHeaders, so a changed title there fails the output tests; the
// space before 貸方消費税F belongs to it.
const char* const kHeader =
    "\"伝票番号\",\"枝番号\",\"日付\",\"借方code\",\"貸方code\",\"借方補助科目code\",\"貸方補助科目code\","
    "\"借方金額\",\"貸方金額\",\"摘要名１\",\"摘要名２\",\"借方消費税F\",\" 貸方消費税F\",\"部門区分\","
    "\"決算整理伝票F\",\"未決済伝票F\",\"消費税区分\"";

// The fixture's helpers build on one another: Import and Output go through WithForm, which opens a
// fresh window for each call, so only what was stored or remembered in Regist carries over from
// one call to the next.
class CsvOutTest : public JournalFixture {
 protected:
  // Opens the window as the voucher tools do for department Bumon and runs Act in it.
  void WithForm(int Bumon, const std::function<void(TCSV_Out&)>& Act) {
    // The three department members must be set before ShowModal. Activation copies the name into
    // Edit3, and mode 0 and mode 1 both compare aBID as text with field 13 of the lines, so "3"
    // here has to be the very text the file holds.
    auto* form = ui::TForm::Create<TCSV_Out>(nullptr);
    form->aBID = std::to_string(Bumon);
    form->aBBID = Bumon;
    form->aBumonmei = BumonName;
    // The handler is queued first because ShowModal returns only once the window closes. Setting
    // the modal result after Act ends that wait; closing also runs FormClose, which stores the
    // chosen mode in Regist.
    driver.AnswerModal<TCSV_Out>([&](TCSV_Out& f) {
      Act(f);
      f.SetModalResult(ui::mrOk);
    });
    try {
      form->ShowModal();
    } catch (...) {
      // The form has no owner, so it is released here on the failing path as well as on the normal
      // one below.
      form->Release();
      throw;
    }
    form->Release();
  }

  static void Click(ui::TControl* Control) {
    // A real mouse press in the middle of the control, so the click travels through the widget to
    // OnClick instead of calling the handler directly.
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(Control->Width() / 2, Control->Height() / 2));
  }

  // Types a range into the two number fields, moving on with Enter.
  void TypeRange(TCSV_Out& f, const QString& From, const QString& To) {
    f.Edit1->SetFocus();
    // Selecting all first makes the typed number replace any text already in the box instead of
    // joining it.
    f.Edit1->SelectAll();
    Type(From);
    Key(Qt::Key_Return);
    // Enter must have moved the focus through Edit1KeyDown; otherwise the second number would be
    // typed into the first box.
    EXPECT_TRUE(f.Edit2->Focused());
    f.Edit2->SelectAll();
    Type(To);
  }

  std::string Path(const std::string& Name) { return (program.path() / Name).string(); }

  static std::string FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Writes a journal CSV file: the header, then the lines, CR LF, Shift_JIS.
  std::string CsvFile(const std::vector<std::string>& Lines, const std::string& Name = "in.CSV") {
    std::string text = std::string(kHeader) + "\r\n";
    for (const std::string& l : Lines) text += l + "\r\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the window opens it.
    std::ofstream(Path(Name), std::ios::binary) << rtl::Utf8ToShiftJis(text);
    return Path(Name);
  }

  // Reads File into the journal in Mode through the window; the box it shows.
  std::string Import(int Bumon, int Mode, const std::string& File) {
    WithForm(Bumon, [&](TCSV_Out& f) {
      // Set after the window is active, so it overrides the mode that activation took from Regist.
      f.RadioGroup1->SetItemIndex(Mode);
      driver.AnswerPath(File);
      Click(f.Button5);
    });
    // Boxes pile up over a whole test, and this is the last of them. A run that shows no box gives
    // back the text of an earlier one, which is why the tests looping over refusals also check
    // that the count grew by one.
    return driver.Boxes().empty() ? "" : driver.Boxes().back().Text;
  }

  std::string Output(int Bumon, const QString& From, const QString& To, const std::string& File) {
    WithForm(Bumon, [&](TCSV_Out& f) {
      TypeRange(f, From, To);
      driver.AnswerPath(File);
      Click(f.Button1);
    });
    return driver.Boxes().empty() ? "" : driver.Boxes().back().Text;
  }

  // Vouchers 30001-30003 of department 3 with what a file must carry: a description with
  // a comma and quotes, a sub-account, tax classes and marks, a gap in the line numbers.
  void AddDepartment3Vouchers() {
    AddVoucher(30001, 3, "52100", "10100", 3300, "会費,\"特別\"");
    JournalLine a{.SNo = 30002, .Sub_No = 1, .hizuke = rtl::EncodeDate(2024, 6, 3), .Lcode = "52100",
                  .Lkingaku = 3300, .tekiyou1 = "文具", .LflgS = 1, .FlgT = 3, .FlgU = 1, .FlgW = 0};
    AddLine(a);
    JournalLine b = a;
    b.Sub_No = 2, b.Lcode = "52200", b.Lkingaku = 1100, b.tekiyou1 = "", b.LflgS = 2;
    AddLine(b);
    JournalLine c = a;
    c.Sub_No = 4, c.Lcode = "", c.Lkingaku.reset(), c.Rcode = "10200", c.RHcode = "002", c.Rkingaku = 4400;
    c.tekiyou1 = "", c.tekiyou2 = "振込", c.LflgS.reset(), c.FlgW = 2;
    AddLine(c);
    JournalLine d{.SNo = 30003, .hizuke = rtl::EncodeDate(2024, 7, 1), .Lcode = "10100", .Lkingaku = 10000,
                  .Rcode = "41000", .Rkingaku = 10000, .FlgT = 3, .FlgV = 1, .FlgW = 0};
    AddLine(d);
    // A line with a description and no accounts or amounts. Its amounts must come out as bare
    // empty columns and be read back as no value, not as zero.
    JournalLine e{.SNo = 30003, .Sub_No = 3, .hizuke = d.hizuke, .tekiyou1 = "備考のみ", .FlgT = 3, .FlgV = 1,
                  .FlgW = 0};
    AddLine(e);
  }
};

// ---- output -------------------------------------------------------------------------------------

TEST_F(CsvOutTest, OutputWritesTheRangeInTheJournalLayoutAndReadsBackUnchanged) {
  NumberPerDepartment();
  AddDepartment3Vouchers();
  AddVoucher(20001, 2, "52100", "10100", 500, "庫裏");
  // Vouchers 20001 and 30004 lie on either side of the range 30001 to 30003. The output query
  // selects by number alone, so these two show that both bounds hold.
  AddVoucher(30004, 3, "52100", "10100", 700, "範囲外");
  OpenBooks(3);
  EXPECT_EQ(Output(3, "30001", "30003", Path("Denpyo")), "ＣＳＶ出力が完了しました。");

  // The default extension is added; the bytes are Shift_JIS with CR LF.
  const std::string bytes = FileBytes(Path("Denpyo.CSV"));
  ASSERT_FALSE(bytes.empty());
  // The text holds Japanese, so bytes that were valid UTF-8 would mean the conversion to Shift_JIS
  // had not taken place.
  EXPECT_FALSE(rtl::IsValidUtf8(bytes));
  const std::string text = rtl::ShiftJisToUtf8(bytes);
  // Shows the layout's two kinds of empty: a text without content is written as a pair of quotes,
  // a number without value as nothing between the commas. The inner quotes of 会費,"特別" are doubled
  // and its comma stays inside the quoted field.
  EXPECT_EQ(text, std::string(kHeader) + "\r\n" +
                      "30001,1,\"2024/05/01\",\"52100\",\"10100\",\"\",\"\",3300,3300,\"会費,\"\"特別\"\"\",\"\",,,3,,,0\r\n"
                      "30002,1,\"2024/06/03\",\"52100\",\"\",\"\",\"\",3300,,\"文具\",\"\",1,,3,1,,0\r\n"
                      "30002,2,\"2024/06/03\",\"52200\",\"\",\"\",\"\",1100,,\"\",\"\",2,,3,1,,0\r\n"
                      "30002,4,\"2024/06/03\",\"\",\"10200\",\"\",\"002\",,4400,\"\",\"振込\",,,3,1,,2\r\n"
                      "30003,1,\"2024/07/01\",\"10100\",\"41000\",\"\",\"\",10000,10000,\"\",\"\",,,3,,1,0\r\n"
                      "30003,3,\"2024/07/01\",\"\",\"\",\"\",\"\",,,\"備考のみ\",\"\",,,3,,1,0\r\n");

  const std::vector<Row> before = JournalRows();
  // The count is of journal lines, not vouchers: 1 + 3 + 2 = 6. In mode 0 each line lands on the
  // stored line with the same SNo and Sub_No, so the journal must end up identical.
  EXPECT_EQ(Import(3, 0, Path("Denpyo.CSV")), " 6 件の仕訳を読込見ました。");
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(CsvOutTest, OutputOfAnEmptyRangeHoldsTheHeaderOnly) {
  AddVoucher(1, 1, "52100", "10100", 500);
  OpenBooks(1);
  EXPECT_EQ(Output(1, "5", "9", Path("empty.CSV")), "ＣＳＶ出力が完了しました。");
  // No row matches 5 to 9, yet the file is still written, as the header comes from the query's
  // fields and not from its rows.
  EXPECT_EQ(rtl::ShiftJisToUtf8(FileBytes(Path("empty.CSV"))), std::string(kHeader) + "\r\n");
}

TEST_F(CsvOutTest, ACancelledSaveDialogWritesNothingAndReportsNothing) {
  AddVoucher(1, 1, "52100", "10100", 500);
  OpenBooks(1);
  WithForm(1, [&](TCSV_Out& f) {
    TypeRange(f, "1", "1");
    // Button1Click opens and closes the query around the dialog, but writes the file and reports
    // success only when a name was chosen, so cancelling must leave neither a box nor a file under
    // the default name Denpyo.
    driver.AnswerCancel();
    Click(f.Button1);
  });
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_FALSE(std::filesystem::exists(Path("Denpyo.CSV")));
}

TEST_F(CsvOutTest, ARangeThatIsNoNumberStopsTheOutputWithTheConversionMessage) {
  OpenBooks(1);
  WithForm(1, [&](TCSV_Out& f) {
    // The conversion fails before the save dialog is reached, so no dialog answer is queued here.
    // Button1Click does not catch the error; the one box that appears carries the offending text.
    TypeRange(f, "1x", "9");
    Click(f.Button1);
  });
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
  EXPECT_NE(driver.Boxes()[0].Text.find("1x"), std::string::npos) << driver.Boxes()[0].Text;
}

// ---- input --------------------------------------------------------------------------------------

TEST_F(CsvOutTest, AppendModeCopiesTheDepartmentsVouchersUnderItsNextNumbers) {
  NumberPerDepartment();
  AddVoucher(20014, 2, "52100", "10100", 500, "一");
  JournalLine a{.SNo = 20015, .hizuke = rtl::EncodeDate(2024, 5, 2), .Lcode = "52200", .Lkingaku = 800,
                .Rcode = "10200", .RHcode = "001", .Rkingaku = 800, .FlgT = 2, .FlgW = 0};
  AddLine(a);
  a.Sub_No = 2, a.Lcode = "52100", a.Lkingaku = 200, a.RHcode = "002", a.Rkingaku = 200;
  AddLine(a);
  AddVoucher(30001, 3, "52100", "10100", 900);
  OpenBooks(2);
  // The range runs up to 30001, so department 3's line is in the file too: four lines are written
  // and only three are read back by department 2.
  EXPECT_EQ(Output(2, "20014", "30001", Path("d2.CSV")), "ＣＳＶ出力が完了しました。");
  EXPECT_EQ(Import(2, 1, Path("d2.CSV")), " 3 件の仕訳を読込見ました。");

  // Department 3's line in the file is not department 2's; the copies keep every column.
  auto columns = [](const Row& r) {
    Row c = r;
    // Mode 1 gives new voucher numbers, so SNo is taken out before comparing. Sub_No stays in, as
    // the lines were stored from 1 without a gap and are numbered the same way again.
    c.erase("SNo");
    return c;
  };
  const std::vector<Row> stored = JournalRows("SNo >= 20014 AND SNo <= 20015");
  const std::vector<Row> copies = JournalRows("SNo >= 20016 AND SNo <= 20017");
  ASSERT_EQ(copies.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(columns(copies[i]), columns(stored[i])) << i;
  // Department 2's last number was 20015. The single line of 20014 becomes 20016 and the two lines
  // of 20015 become 20017, so the third copy carries 20017.
  EXPECT_EQ(copies[0].at("SNo"), "20016");
  EXPECT_EQ(copies[2].at("SNo"), "20017");
  EXPECT_EQ(JournalRows("SNo > 30001").size(), 0u);
}

TEST_F(CsvOutTest, AppendModeGroupsLinesByTheirNumberAndWritesSubAccountsWithThreeDigits) {
  AddVoucher(5, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::string file = CsvFile({
      R"(7,1,"2024/05/01","52100","","","",300,,"a","",,,1,,,0)",
      R"(7,2,"2024/05/01","","10200","","2",,300,"b","",,,1,,,0)",
      R"(8,1,"2024/05/02","10200","10100","01","",50,50,"c","",,,2,,,0)",
      R"(7,1,"2024/05/03","52100","10100","","",10,10,"d","",,,3,,,0)",
  });
  EXPECT_EQ(Import(1, 1, file), " 4 件の仕訳を読込見ました。");
  std::vector<std::string> got;
  for (const Row& r : JournalRows("SNo > 5"))
    got.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("tekiyou1") + " " + r.at("LHcode") + "/" +
                  r.at("RHcode") + " " + r.at("FlgT"));
  // Only a change of field 0 from one taken line to the next starts a voucher, so the run 7, 7, 8,
  // 7 gives three vouchers, numbered 6, 7 and 8 after the stored 5. The last 7 does not rejoin the
  // first. Sub-accounts "2" and "01" become "002" and "001", while an empty one stays empty. With
  // one numbering sequence the lines of departments 1, 2 and 3 are all taken.
  EXPECT_EQ(got, (std::vector<std::string>{"6-1 a / 1", "6-2 b /002 1", "7-1 c 001/ 2", "8-1 d / 3"}));
}

TEST_F(CsvOutTest, OverwriteModeReplacesLinesOfTheSameNumberAndKeepsTheOthers) {
  AddLine({.SNo = 4, .Sub_No = 1, .Lcode = "52100", .Lkingaku = 600, .tekiyou1 = "旧", .FlgT = 1, .FlgW = 0});
  AddLine({.SNo = 4, .Sub_No = 2, .Rcode = "10100", .Rkingaku = 600, .FlgT = 1, .FlgW = 0});
  OpenBooks(1);
  // Line 1 of voucher 4 changes on both sides; voucher 9 is new.
  const std::string file = CsvFile({
      R"(4,1,"2024/04/01","52200","10100","","",600,600,"新","",,,1,,,0)",
      R"(9,1,"2024/05/09","52100","10100","","",70,70,"","",,,2,,,0)",
  });
  // As line 1 stands after the change, line 2's credit of 600 is one too many.
  EXPECT_TRUE(Import(1, 0, file).starts_with("CSVファイルの2行目からの伝票は登録できません。\r伝票が不備ですから"));
  // Debits come to 600 and credits to 600 + 600 = 1200, so voucher 4 is refused. Voucher 9 is
  // sound but is not written either: the file goes in whole or not at all.
  EXPECT_EQ(JournalRows().size(), 2u);
  const std::string balanced = CsvFile({
      R"(4,1,"2024/04/01","52200","","","",600,,"新","",,,1,,,0)",
      R"(9,1,"2024/05/09","52100","10100","","",70,70,"","",,,2,,,0)",
  });
  EXPECT_EQ(Import(1, 0, balanced), " 2 件の仕訳を読込見ました。");
  std::vector<std::string> got;
  for (const Row& r : JournalRows())
    got.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("Lcode") + " " + r.at("Rcode") + " " +
                  r.at("tekiyou1") + " " + r.at("FlgT"));
  EXPECT_EQ(got, (std::vector<std::string>{"4-1 52200  新 1", "4-2  10100  1", "9-1 52100 10100  2"}));
}

TEST_F(CsvOutTest, ARefusedFileWritesNothingAndNamesItsLine) {
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100);
  AddVoucher(20001, 2, "52100", "10100", 100);
  OpenBooks(1);
  const std::string good = R"(10002,1,"2024/05/01","52100","10100","","",100,100,"","",,,1,,,0)";
  struct Case {
    const char* name;
    int mode;
    std::vector<std::string> lines;
    std::string message;  // the start of the box's text
  };
  const Case cases[] = {
      {"the voucher on lines 4-5 is off by 100", 1,
       {good, good, R"(10005,1,"2024/05/02","52100","","","",500,,"","",,,1,,,0)",
        R"(10005,2,"2024/05/02","","10100","","",,400,"","",,,1,,,0)"},
       "CSVファイルの4行目からの伝票は登録できません。\r伝票が不備ですから登録できません。"},
      {"a code of six characters", 1, {good, R"(10003,1,"2024/05/01","521000","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの3行目：「借方code」の「521000」は5桁を超えています。"},
      {"a sub-account code of four digits", 1,
       {R"(10003,1,"2024/05/01","10200","10100","1234","",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目：「借方補助科目code」の「1234」は3桁を超えています。"},
      {"sixteen fields", 0, {good, R"(10003,1,"2024/05/01","52100","10100","","",1,1,"","",,,1,,)"},
       "CSVファイルの3行目：項目が17個ありません（16個）。"},
      {"an amount that is no number", 0, {R"(10003,1,"2024/05/01","52100","10100","","",1x,1,"","",,,1,,,0)"},
       "CSVファイルの2行目：「借方金額」（8列目）の値「1x」は金額として読み込めません。"},
      {"a date that is no date", 1, {R"(10003,1,"2024/02/30","52100","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目：「日付」の値「2024/02/30」を読み込めません。"},
      {"a voucher number that is no number", 0, {R"(x,1,"2024/05/01","52100","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目：「伝票番号」が正しい番号ではありません。"},
      {"a date before the fiscal year", 1, {R"(10003,1,"2024/03/31","52100","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目からの伝票は登録できません。\r会計期首よりも古い"},
      {"10200 without sub-account", 1, {R"(10003,1,"2024/05/01","52100","10200","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目からの伝票は登録できません。\r【10200】に補助科目がありません"},
      {"one voucher on two dates", 1,
       {R"(10003,1,"2024/05/01","52100","","","",1,,"","",,,1,,,0)",
        R"(10003,2,"2024/05/02","","10100","","",,1,"","",,,1,,,0)"},
       "CSVファイルの2行目からの伝票は登録できません。\r伝票の中に日付"},
      {"department 2's line in mode 0", 0, {R"(20001,1,"2024/05/01","52100","10100","","",100,100,"","",,,1,,,0)"},
       "CSVファイルの2行目：伝票番号【20001】の枝番号【1】は他の部門の仕訳ですので、上書きできません。"},
  };
  const std::vector<Row> before = JournalRows();
  for (const Case& c : cases) {
    const size_t boxes = driver.Boxes().size();
    // The stored rows are the same for every case, as a refused file must change nothing; a case
    // that did write something would also disturb the ones after it.
    const std::string message = Import(1, c.mode, CsvFile(c.lines));
    ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
    EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with("ファイルのデータは読み込んでいません。")) << c.name;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError) << c.name;
    EXPECT_EQ(JournalRows(), before) << c.name;
  }
}

TEST_F(CsvOutTest, AnEmptyLineEndsTheReading) {
  OpenBooks(1);
  const std::string file = CsvFile({R"(3,1,"2024/05/01","52100","10100","","",100,100,"","",,,1,,,0)", "",
                                    R"(4,1,"2024/05/01","52100","","","",999,,"","",,,1,,,0)"});
  // The lines after it are not read, and the user is told where the reading stopped.
  EXPECT_EQ(Import(1, 1, file),
            " 1 件の仕訳を読込見ました。\rCSVファイルの3行目が空行のため、そこで読込を終えました（4行目以降は読み込んでいません）。");
  EXPECT_EQ(JournalRows().size(), 1u);
  // Blank lines at the end leave nothing behind: nothing to tell.
  EXPECT_EQ(Import(1, 1, CsvFile({R"(5,1,"2024/05/01","52100","10100","","",100,100,"","",,,1,,,0)", "", ""})),
            " 1 件の仕訳を読込見ました。");
}

TEST_F(CsvOutTest, AFileThatGivesNoVoucherSaysWhy) {
  NumberPerDepartment();
  OpenBooks(1);
  const std::string none = "CSVファイルに読み込める仕訳がありません。\r";
  // The two reasons are told apart by whether there are data lines at all. Both are warnings, not
  // errors: nothing in the file was wrong, it only held nothing to take.
  EXPECT_EQ(Import(1, 0, CsvFile({})), none + "見出しの行のほかにデータの行がありません。");
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtWarning);
  EXPECT_EQ(Import(1, 1, CsvFile({R"(3,1,"2024/05/01","52100","10100","","",1,1,"","",,,2,,,0)"})),
            none + "部門区分が部門【1】の行がありません。");
  EXPECT_TRUE(JournalRows().empty());
}

// The smallest file for each way bad data once got in: every one is refused whole with
// its line, and the journal stays as it was, verifying clean.
TEST_F(CsvOutTest, BadFilesAreRefusedWholeWithTheirLineAndColumn) {
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100);
  AddVoucher(20001, 2, "52100", "10100", 100);
  OpenBooks(1);
  // The row that ends the chart, as the charts the program brings have it.
  AddJournalAccount("99999", "科目表の終わり", {{"FlgA", db::Variant()}, {"FlgB", int16_t(3)}});
  const std::string good = R"(10002,1,"2024/05/01","52100","10100","","",100,100,"","",,,1,,,0)";
  // Three such lines total 2,700,000,000,000,000 yen. Counted in ten thousandths that is 2.7e19,
  // past the 9.2e18 a signed 64-bit integer holds. Each amount is already over the limit of
  // 999,999,999,999, so the first line is refused while it is read and no total is formed.
  auto huge = [](int Sub) {
    return "10003," + std::to_string(Sub) +
           R"(,"2024/05/01","52100","10100","","",900000000000000,900000000000000,"","",,,1,,,0)";
  };
  std::vector<std::string> longVoucher;
  // Each line balances by itself with 1 against 1 and has its own line number, so the count of 21
  // against the limit of 20 is the only thing to refuse.
  for (int i = 1; i <= 21; ++i)
    longVoucher.push_back("10003," + std::to_string(i) + R"(,"2024/05/01","52100","10100","","",1,1,"","",,,1,,,0)");
  struct Case {
    const char* name;
    int mode;
    std::vector<std::string> lines;
    std::string message;  // the start of the box's text
  };
  // Cases with a good voucher after the bad line show that a broken quote or a shifted field does
  // not let the rest of the file in. An amount written 1,000 without quotes splits into two fields
  // and gives 18. Department 2's line with the amount 1x is refused rather than passed over,
  // because only a line that reads whole may be skipped. Lines with a TAB, a bell or a line break
  // use ordinary strings, as a raw string would keep the backslash as text.
  const Case cases[] = {
      {"an unknown debit account", 1, {good, R"(10003,1,"2024/05/01","88888","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの3行目からの伝票は登録できません。\rCSVファイルの3行目の借方科目コード【88888】は勘定科目にありません"},
      {"the chart's end row as debit account", 1,
       {good, R"(10003,1,"2024/05/01","99999","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの3行目からの伝票は登録できません。\rCSVファイルの3行目の借方科目コード【99999】は勘定科目にありません"},
      {"a heading as debit account", 0, {R"(10003,1,"2024/05/01","52000","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目からの伝票は登録できません。\rCSVファイルの2行目の借方科目コード【52000】は仕訳に使えない科目"},
      {"a sub-account the account does not have", 1,
       {R"(10003,1,"2024/05/01","52100","10200","","9",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目からの伝票は登録できません。\rCSVファイルの2行目の貸方補助科目コード【009】は科目【10200】の補助科目にありません"},
      // Amounts that once wrapped their totals into equal ones: each is past the limit of a
      // line's amount, and refused where it stands.
      {"amounts past the limit, whose totals once wrapped", 1, {huge(1), huge(2), huge(3)},
       "CSVファイルの2行目：「借方金額」（8列目）の値「900000000000000」は金額の上限（999,999,999,999）を超えています"},
      {"an amount one past the limit", 1, {R"(10003,1,"2024/05/01","52100","10100","","",1000000000000,1000000000000,"","",,,1,,,0)"},
       "CSVファイルの2行目：「借方金額」（8列目）の値「1000000000000」は金額の上限（999,999,999,999）を超えています"},
      {"an amount with more decimals than the journal keeps", 1,
       {good, R"(10003,1,"2024/05/01","52100","10100","","",1000.12345,1000.12345,"","",,,1,,,0)"},
       "CSVファイルの3行目：「借方金額」（8列目）の値「1000.12345」は小数点以下が5桁あります。"},
      {"the same voucher and line number twice in overwrite mode", 0,
       {good, R"(10002,2,"2024/05/01","52100","10100","","",7,7,"","",,,1,,,0)",
        R"(10002,1,"2024/05/01","52100","10100","","",200,200,"","",,,1,,,0)"},
       "CSVファイルの4行目：伝票番号【10002】の枝番号【1】は2行目と同じです。"},
      {"a TAB inside a description", 1, {good, "10003,1,\"2024/05/01\",\"52100\",\"10100\",\"\",\"\",1,1,\"お布\t施\",\"\",,,1,,,0"},
       "CSVファイルの3行目：「摘要名１」（10列目）の値にタブがあります。"},
      {"a bell inside a code", 1, {"10003,1,\"2024/05/01\",\"521\a0\",\"10100\",\"\",\"\",1,1,\"\",\"\",,,1,,,0"},
       "CSVファイルの2行目：「借方code」（4列目）の値に制御文字（0x07）があります。"},
      {"a description wider than the journal keeps", 1,
       {good, R"(10003,1,"2024/05/01","52100","10100","","",1,1,"","あいうえおかきくけこさしすせそたちつてとな",,,1,,,0)"},
       "CSVファイルの3行目からの伝票は登録できません。\rCSVファイルの3行目の摘要２「あいうえおかきくけこさしすせそたちつてと…」は半角40文字"},
      {"thirteen fields", 1, {good, R"(10003,1,"2024/05/01","52100","10100","","",1,1,"","",,)"},
       "CSVファイルの3行目：項目が17個ありません（13個）。"},
      {"a quote left open", 1, {good, R"(10003,1,"2024/05/01","52100","10100","","",1,1,"abc,"",,,1,,,0)"},
       "CSVファイルの3行目：閉じられていない引用符"},
      {"a stray quote in a description, a good voucher after it", 1,
       {R"(10003,1,"2024/05/01","52100","10100","","",1,1,"閉じない"引用","",,,1,,,0)", good},
       "CSVファイルの2行目：「摘要名１」の引用符（\"）が正しくありません。"},
      {"a description with a quoted line break, a good voucher after it", 1,
       {"10003,1,\"2024/05/01\",\"52100\",\"10100\",\"\",\"\",1,1,\"\",\"改行\r\n入り摘要\",,,1,,,0", good},
       "CSVファイルの2行目：「摘要名２」（11列目）の値に改行があります。"},
      {"a stray quote in the department", 1,
       {good, R"(10003,1,"2024/05/01","52100","10100","","",1,1,"","",,,"1"x,,,0)"},
       "CSVファイルの3行目：「部門区分」の引用符（\"）が正しくありません。"},
      {"an unquoted thousands separator in an amount", 1,
       {R"(10003,1,"2024/05/01","52100","10100","","",1,000,1000,"","",,,1,,,0)", good},
       "CSVファイルの2行目：項目が17個を超えています（18個）。"},
      {"another department's line that does not read", 1,
       {R"(20003,1,"2024/05/01","52100","10100","","",1x,1,"","",,,2,,,0)", good},
       "CSVファイルの2行目：「借方金額」（8列目）の値「1x」は金額として読み込めません。"},
      {"a quote left open in the last field", 1, {R"(10003,1,"2024/05/01","52100","10100","","",1,1,"","",,,1,,,"0)"},
       "CSVファイルの2行目：閉じられていない引用符"},
      {"21 lines in a year of 20 lines a voucher", 0, longVoucher,
       "CSVファイルの2行目からの伝票は登録できません。\r伝票の行数【21】が1伝票の行数【20】を超えています"},
      {"a date after the year's last day", 1, {R"(10003,1,"2025/04/01","52100","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目からの伝票は登録できません。\r会計期末よりも新しい年月日"},
      {"a number of department 2's range in mode 0", 0,
       {R"(29999,1,"2024/05/01","52100","10100","","",1,1,"","",,,1,,,0)"},
       "CSVファイルの2行目：伝票番号【29999】は部門【1】の伝票番号の範囲（10001～19999）にありません"},
  };
  const std::vector<Row> before = JournalRows();
  for (const Case& c : cases) {
    const size_t boxes = driver.Boxes().size();
    const std::string message = Import(1, c.mode, CsvFile(c.lines));
    ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
    EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with("ファイルのデータは読み込んでいません。")) << c.name;
    EXPECT_EQ(JournalRows(), before) << c.name;
    // Besides equal rows, the table must still pass its own verification after each refusal.
    EXPECT_TRUE(Table("AAA", "denpyou1").VerifyTable()) << c.name;
  }
}

// Every amount is read by the one rule of every import: taken to the ten thousandth of a
// yen as the file gives it, or refused with its line and column.
TEST_F(CsvOutTest, EveryAmountIsTakenExactlyOrRefusedWithItsLineAndColumn) {
  OpenBooks(1);
  for (const testing::ImportAmountCase& c : testing::ImportAmountCases()) {
    SCOPED_TRACE(c.text);
    // Each amount starts from an empty journal, so the stored amounts are those of this case
    // alone.
    Exec("AAA", "Delete From denpyou1");
    // The quotes keep an amount with a comma in one field. The same text is used for debit and
    // credit, so an accepted amount always balances and only the reading of it can be refused.
    const std::string amount = "\"" + c.text + "\"";
    const std::string message = Import(
        1, 1, CsvFile({R"(3,1,"2024/05/01","52100","10100","","",)" + amount + "," + amount + R"(,"","",,,1,,,0)"}));
    const std::vector<int64_t> stored = JournalAmounts();
    if (c.units) {
      EXPECT_EQ(message, " 1 件の仕訳を読込見ました。");
      // One line stores two amounts, debit and credit, both with the expected count of ten
      // thousandths.
      EXPECT_EQ(stored, (std::vector<int64_t>{*c.units, *c.units}));
    } else {
      EXPECT_TRUE(message.starts_with("CSVファイルの2行目：「借方金額」（8列目）の値「" + c.text + "」" + c.reason)) << message;
      EXPECT_TRUE(stored.empty());
    }
  }
}

// A line of a department the year does not have is never stored where no book shows it,
// nor passed over without a word; another department's line is passed over as before.
TEST_F(CsvOutTest, ALineOfADepartmentTheYearLacksIsNamed) {
  const std::string line1 = R"(3,1,"2024/05/01","52100","10100","","",100,100,"","",,,1,,,0)";
  const std::string line2 = R"(4,1,"2024/05/02","52100","10100","","",200,200,"","",,,2,,,0)";
  const std::string line9 = R"(5,1,"2024/05/03","52100","10100","","",300,300,"","",,,9,,,0)";
  const std::string named = "\rこの年度にない部門の行は読み込んでいません（1行）：CSVファイルの4行目（部門区分【9】）";
  struct Case {
    const char* name;
    bool perBumon;
    std::vector<std::string> lines;
    std::string message;
    std::vector<std::string> departments;  // FlgT of the stored lines
  };
  // In the first case department 2's line is passed over silently, as the year has that
  // department, and only department 9's is named. With one sequence both 1 and 2 are stored. In
  // the third, no line is left after the lacking ones are removed, so the box gives the note as
  // the reason instead of saying that the file has no data lines.
  const Case cases[] = {
      {"numbered per department", true, {line1, line2, line9}, " 1 件の仕訳を読込見ました。" + named, {"1"}},
      {"one sequence", false, {line1, line2, line9}, " 2 件の仕訳を読込見ました。" + named, {"1", "2"}},
      {"nothing but the lacking department", false, {line9, line9, line9},
       "CSVファイルに読み込める仕訳がありません。\rこの年度にない部門の行は読み込んでいません（3行）："
       "CSVファイルの2行目（部門区分【9】）、3行目（部門区分【9】）、4行目（部門区分【9】）",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("AAA", "Delete From denpyou1");
    SetYearHeader({{"PM1", int32_t(c.perBumon ? 1 : 0)}});
    OpenBooks(1);
    EXPECT_EQ(Import(1, 1, CsvFile(c.lines)), c.message);
    std::vector<std::string> departments;
    for (const Row& r : JournalRows()) departments.push_back(r.at("FlgT"));
    EXPECT_EQ(departments, c.departments);
  }
}

// A file past the size an import reads is refused before it is read, in words that give
// the limit: a 2 GB file of one line was read whole until the memory ran out.
TEST_F(CsvOutTest, AFilePastTheSizeAnImportReadsIsRefusedUnread) {
  OpenBooks(1);
  // The sizes are one byte past the limit and 2 GiB. The cast comes before the shift because 2 <<
  // 30 does not fit a 32-bit int.
  for (const uintmax_t size : {uintmax_t(MaxImportFileBytes + 1), uintmax_t(2) << 30}) {
    SCOPED_TRACE(size);
    // Sparse: the disk holds none of it, and the temporary folder takes it away.
    const std::string file = Path("large.CSV");
    // CsvFile makes a file with only the header, which is then stretched to the wanted size
    // without writing its content.
    std::filesystem::resize_file(CsvFile({}, "large.CSV"), size);
    const std::string message = Import(1, 1, file);
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
    EXPECT_TRUE(message.starts_with("ファイル " + file + " を読み込めません。\rファイルの大きさ（")) << message;
    EXPECT_NE(message.find("MB）が、読み込めるファイルの上限（100MB）を超えています。"), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with("ファイルのデータは読み込んでいません。")) << message;
    EXPECT_TRUE(JournalRows().empty());
    std::filesystem::remove(file);
  }
}

TEST_F(CsvOutTest, TheEndOfADepartmentsRangeNamesTheLine) {
  NumberPerDepartment();
  // 19999 is the last number of department 1's range; one more would be 20000, outside it. The
  // file itself reads well, as mode 1 sets no voucher number while reading and leaves that to
  // WriteImportVouchers.
  AddVoucher(19999, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  const std::string message =
      Import(1, 1, CsvFile({R"(5,1,"2024/05/01","52100","10100","","",1,1,"","",,,1,,,0)"}));
  EXPECT_TRUE(message.starts_with("CSVファイルの2行目からの伝票は登録できません。\r部門【1】の伝票番号が上限の19999"))
      << message;
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(CsvOutTest, AFailureHalfWayLeavesTheJournalAsItWas) {
  AddVoucher(1, 1, "52100", "10100", 100);
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  int lines = 0;
  FailurePoint = [&](const std::string& Point) {
    // The failure point is passed once for each line to be inserted, so throwing at the third
    // leaves two lines already inserted in the open transaction. They must be gone after the
    // rollback, and the error's own text must reach the box.
    if (Point == "csv journal insert" && ++lines == 3) throw rtl::Exception("書込みの途中の障害");
  };
  const std::string file = CsvFile({R"(5,1,"2024/05/01","52100","10100","","",1,1,"","",,,1,,,0)",
                                    R"(6,1,"2024/05/01","52100","10100","","",2,2,"","",,,1,,,0)",
                                    R"(7,1,"2024/05/01","52100","10100","","",3,3,"","",,,1,,,0)"});
  EXPECT_TRUE(Import(1, 1, file).starts_with("書込みの途中の障害")) << driver.Boxes().back().Text;
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(CsvOutTest, TheModeIsRememberedAndTheDepartmentShownOnlyPerDepartment) {
  OpenBooks(1);
  WithForm(1, [&](TCSV_Out& f) {
    EXPECT_FALSE(f.Edit3->Visible());
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
    // Closing the window writes this choice to P1 of Regist row 501, where the second window below
    // must find it.
    f.RadioGroup1->SetItemIndex(1);
  });
  NumberPerDepartment();
  OpenBooks(2);
  WithForm(2, [&](TCSV_Out& f) {
    EXPECT_TRUE(f.Edit3->Visible());
    EXPECT_EQ(f.Edit3->Text(), "庫裏");
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 1);
    // A box closing over the window leaves the user's choice alone.
    f.RadioGroup1->SetItemIndex(0);
    // Cancelling the open dialog gives the focus back to the window, which may activate it again.
    // The stored mode is still 1 at this point, so reading it a second time would undo the 0 just
    // chosen.
    driver.AnswerCancel();
    Click(f.Button5);
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
  });
  // The second window closed with mode 0, so the row that held 1 must have been edited in place.
  EXPECT_EQ(QueryRows("HM", "SELECT P1 FROM Regist WHERE ID = 501")[0].at("P1"), "0");
}

}  // namespace
}  // namespace app

// Table copies and CSV exchange on real tables in a temporary folder: the file's bytes
// as a spreadsheet program reads them, every field type back from a file, the encodings
// a file may come in, and the import that refuses a bad value before writing anything.
//
// The user-interface headers come before the engine's on purpose: Qt's keyword macros
// must not reach the engine's code whichever comes first.
#include "platform/ui/test_driver.h"
#include "platform/ui/application.h"

#include "app/core/MylibISAM2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table_testing.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_encoding.h"
#include "app/core/ImportChecks.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/import_amount_testing.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;
using Rows = std::vector<std::vector<std::string>>;

using testing::ReadFile;
using testing::WriteFile;

class CsvTest : public kolvex::comp::testing_tables::BooksFixture {
 protected:
  CsvTest() {
    ui::TApplication::Instance();
    driver.OnFailure = [](const std::string& message) { ADD_FAILURE() << message; };
  }
  ~CsvTest() override { EXPECT_EQ(driver.PendingAnswers(), 0); }

  // Every column type the application's tables use, the first an auto-increment key.
  TKOLVEXTable& KindsTable(const std::string& name) {
    TKOLVEXTable& t = NewTable(name);
    auto& f = t.FieldDefs();
    f.Add("ID", db::ftAutoInc);
    f.Add("Name", db::ftString, 30);
    f.Add("Small", db::ftSmallint);
    f.Add("Num", db::ftInteger);
    f.Add("W", db::ftWord);
    f.Add("Ratio", db::ftFloat);
    f.Add("Money", db::ftCurrency);
    f.Add("Big", db::ftLargeint);
    f.Add("Dec", db::ftBCD, 2);
    f.Add("Day", db::ftDate);
    f.Add("Clock", db::ftTime);
    f.Add("Stamp", db::ftDateTime);
    f.Add("Flag", db::ftBoolean);
    f.Add("Notes", db::ftMemo);
    f.Add("Data", db::ftBlob);
    t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
    t.CreateTable();
    return t;
  }

  // Code (key), Amount, Name: the shape of the chart files users exchange.
  TKOLVEXTable& AccountsTable(const std::string& name, const Rows& rows = {}) {
    TKOLVEXTable& t = NewTable(name);
    t.FieldDefs().Add("Code", db::ftInteger);
    t.FieldDefs().Add("Amount", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 60);
    t.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
    t.CreateTable();
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      for (size_t i = 0; i < row.size(); ++i) t.Fields()[int(i)]->SetAsString(row[i]);
      t.Post();
    }
    t.Close();
    return t;
  }

  // The table's rows read from disk through a fresh component, "<null>" for NULL.
  Rows RowsOf(const std::string& name, const std::string& filter = "") {
    TKOLVEXTable& t = NewTable(name);
    if (!filter.empty()) {
      t.SetFilter(filter);
      t.SetFiltered(true);
    }
    t.Open();
    Rows rows;
    for (t.First(); !t.Eof(); t.Next()) {
      rows.emplace_back();
      for (int i = 0; i < t.FieldCount(); ++i)
        rows.back().push_back(t.Fields()[i]->IsNull() ? "<null>" : t.Fields()[i]->AsString());
    }
    t.Close();
    return rows;
  }

  ui::TestDriver driver;
};

const Rows kKindsRows = {
    {"1", "会費,寄付", "-5", "1234567", "65535", "0.25", "1500.5", "9007199254740993", "12.34",
     "2024/03/15", "13:45:10", "2024/03/15 13:45:10", "True", "覚書\r\n二行目,\"引用\"",
     std::string("a\"b,c\r\nd\0e", 10)},
    {"2", "5\"x", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>",
     "<null>", "<null>", "<null>", "<null>", "<null>"},
    {"3", " 山田", "<null>", "0", "<null>", "-0.125", "-3", "<null>", "<null>", "<null>",
     "<null>", "<null>", "False", "<null>", "<null>"},
};

void FillKinds(TKOLVEXTable& t, const Rows& rows = kKindsRows) {
  t.Open();
  for (const auto& row : rows) {
    t.Append();
    for (size_t i = 1; i < row.size(); ++i)
      if (row[i] != "<null>") t.Fields()[int(i)]->SetAsString(row[i]);
    t.Post();
  }
}

TEST_F(CsvTest, EveryFieldTypeIsWrittenAsSpreadsheetsReadIt) {
  TKOLVEXTable& t = KindsTable("kinds");
  FillKinds(t);
  t.Last();  // writing still starts at the first row
  const std::string file = dir.file("kinds.csv");
  ASSERT_TRUE(TableToCsv(t, file));
  EXPECT_FALSE(t.Active());

  const std::string bytes = ReadFile(file);
  EXPECT_EQ(rtl::DetectTextEncoding(bytes), rtl::TextEncoding::ShiftJis);
  EXPECT_NE(bytes.find("\x89\xEF\x94\xEF"), std::string::npos);  // 会費 in Shift_JIS
  static const char kExpected[] =
      "\"ID\",\"Name\",\"Small\",\"Num\",\"W\",\"Ratio\",\"Money\",\"Big\",\"Dec\",\"Day\","
      "\"Clock\",\"Stamp\",\"Flag\",\"Notes\",\"Data\"\r\n"
      "1,\"会費,寄付\",-5,1234567,65535,0.25,1500.5,\"9007199254740993\",\"12.34\","
      "\"2024/03/15\",\"13:45:10\",\"2024/03/15 13:45:10\",\"True\","
      "\"覚書\r\n二行目,\"\"引用\"\"\",\"a\"\"b,c\r\nd\0e\"\r\n"
      "2,\"5\"\"x\",,,,,,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n"
      "3,\" 山田\",,0,,-0.125,-3,\"\",\"\",\"\",\"\",\"\",\"False\",\"\",\"\"\r\n";
  EXPECT_EQ(rtl::ShiftJisToUtf8(bytes), std::string(kExpected, sizeof kExpected - 1));
}

TEST_F(CsvTest, EveryFieldTypeReadsBackInModesZeroAndOne) {
  TKOLVEXTable& source = KindsTable("kinds");
  // A file with a NUL byte is refused on reading (see below), so the binary value read
  // back here holds none.
  Rows readable = kKindsRows;
  readable[0][14] = "a\"b,c\r\nd e";
  FillKinds(source, readable);
  const std::string file = dir.file("kinds.csv");
  ASSERT_TRUE(TableToCsv(source, file));
  const Rows written = RowsOf("kinds");
  ASSERT_EQ(written.size(), 3u);

  // Mode 0 into a table holding other rows: emptied, then the file's rows, numbered by
  // the table (the file's numbers in the auto-increment column are not read).
  TKOLVEXTable& fresh = KindsTable("fresh");
  fresh.Open();
  for (int i = 0; i < 5; ++i) fresh.AppendRecord({db::Variant(), db::Variant("old")});
  fresh.Close();
  CsvToTable(file, fresh, 0);
  EXPECT_FALSE(fresh.Active());
  auto withoutNumbers = [](Rows rows) {
    for (auto& row : rows) row.erase(row.begin());
    return rows;
  };
  EXPECT_EQ(withoutNumbers(RowsOf("fresh")), withoutNumbers(written));

  // Mode 1: rows 1 to 3 found by key and overwritten, row 4 untouched.
  TKOLVEXTable& keyed = KindsTable("keyed");
  keyed.Open();
  for (int i = 0; i < 4; ++i) keyed.AppendRecord({db::Variant(), db::Variant("row " + std::to_string(i + 1)), db::Variant(7)});
  keyed.Close();
  CsvToTable(file, keyed, 1);
  Rows expected = written;
  Rows before = RowsOf("keyed");
  ASSERT_EQ(before.size(), 4u);
  expected.push_back(before[3]);
  EXPECT_EQ(before, expected);
  EXPECT_EQ(before[3][1], "row 4");
}

TEST_F(CsvTest, AQuotedCommaStaysInTextAndLeavesNumbersInEveryEncoding) {
  const std::string text =
      "\"code\",\"amount\",\"name\"\r\n"
      "1,\"1,234\",\"会費,寄付\"\r\n"
      "\r\n"
      "2,-5,\"5\"\"x\"\r\n";
  const std::string le = rtl::Utf8ToUtf16LE(text);
  std::string be = le;
  for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"shift_jis", rtl::Utf8ToShiftJis(text)},
      {"utf-8", text},
      {"utf-8 bom", "\xEF\xBB\xBF" + text},
      {"utf-16le", "\xFF\xFE" + le},
      {"utf-16be", "\xFE\xFF" + be},
  };
  const Rows expected = {{"1", "1234", "会費,寄付"}, {"2", "-5", "5\"x"}};
  int n = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string name = "acc" + std::to_string(n++);
    const std::string file = dir.file(name + ".csv");
    WriteFile(file, f.bytes);
    TKOLVEXTable& t = AccountsTable(name);
    CsvToTable(file, t, 0);
    EXPECT_EQ(RowsOf(name), expected);
  }
}

// Each bad file is refused whole with its line and column, and nothing of it is kept:
// no value is cut or changed to make it fit.
TEST_F(CsvTest, ABadValueIsReportedByLineAndColumnAndTheTableStaysWhole) {
  const Rows original = {{"1", "100", "現金"}, {"2", "200", "預金"}, {"3", "300", "会費"}};
  const std::string header = "\"code\",\"amount\",\"name\"\r\n";
  const std::string first = "10,5,\"a\"\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> told;  // parts of the message
  } cases[] = {
      {"a number that is none", rtl::Utf8ToShiftJis(header + first + "11,abc,\"b\"\r\n12,6,\"c\"\r\n"),
       {"3行目", "2列目", "abc"}},
      // The name column is 20 columns wide: 21 half-width characters, or 11 full-width.
      {"a text wider than its column", header + first + "11,1,\"" + std::string(21, 'x') + "\"\r\n",
       {".csv）の3行目 3列目（Name）", "半角20文字"}},
      {"full-width text wider than its column", rtl::Utf8ToShiftJis(header + first + "11,1,\"あいうえおかきくけこさ\"\r\n"),
       {"3行目 3列目", "あいうえおかきくけこさ", "半角20文字"}},
      {"a NUL byte", header + first + std::string("11,1,\"b\0c\"\r\n", 13), {"3行目", "NUL"}},
      {"a TAB inside a text", header + first + "11,1,\"b\tc\"\r\n", {"3行目 3列目（Name）", "タブ"}},
      {"a bell inside a text", header + first + "11,1,\"b\ac\"\r\n", {"3行目 3列目（Name）", "制御文字（0x07）"}},
      {"bytes of neither encoding", header + first + "11,1,\"\x82\x20\"\r\n", {"3行目", "0x82 0x20", "読めません"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      const std::string file = dir.file("bad" + std::to_string(n) + ".csv");
      WriteFile(file, c.bytes);
      const std::string name = "acc" + std::to_string(n++);
      TKOLVEXTable& t = AccountsTable(name, original);
      try {
        CsvToTable(file, t, mode);
        ADD_FAILURE() << "no error";
      } catch (const rtl::EConvertError& e) {
        const std::string message = e.what();
        for (const std::string& part : c.told) EXPECT_NE(message.find(part), std::string::npos) << message;
      }
      EXPECT_FALSE(t.Active());
      EXPECT_EQ(RowsOf(name), original);
    }
  }
}

// The money columns of the chart and the masters read every amount by the one rule of
// every import: taken to the ten thousandth of a yen as the file gives it, or refused with
// its line and column before anything is written.
TEST_F(CsvTest, EveryAmountIsTakenExactlyOrRefusedWithItsLineAndColumn) {
  int n = 0;
  for (const testing::ImportAmountCase& c : testing::ImportAmountCases()) {
    // This layout drops every comma inside a value before any value is read (a quoted
    // amount with thousands separators is its digits): the texts with commas are the
    // layout's own cases, not the rule's.
    if (c.text.find(',') != std::string::npos) continue;
    SCOPED_TRACE(c.text);
    const std::string name = "money" + std::to_string(n++);
    TKOLVEXTable& t = NewTable(name);
    t.FieldDefs().Add("Code", db::ftInteger);
    t.FieldDefs().Add("Budget", db::ftCurrency);
    t.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
    t.CreateTable();
    t.Open();
    t.AppendRecord({db::Variant(1), db::Variant()});
    t.Close();
    const std::string file = dir.file(name + ".csv");
    WriteFile(file, "\"Code\",\"Budget\"\r\n1,\"" + c.text + "\"\r\n");
    std::string refusal;
    try {
      CsvToTable(file, t, 1);
    } catch (const rtl::EConvertError& e) {
      refusal = e.what();
    }
    TKOLVEXTable& disk = NewTable(name);
    disk.Open();
    const bool empty = disk.FieldByName("Budget")->IsNull();
    const int64_t stored = disk.FieldByName("Budget")->AsCurrency().Value;
    disk.Close();
    if (c.units) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(stored, *c.units);
    } else {
      EXPECT_TRUE(refusal.starts_with("CSVファイル（" + name + ".csv）の2行目 2列目（Budget）の値「" + c.text + "」" +
                                      c.reason))
          << refusal;
      EXPECT_TRUE(empty);
    }
  }
}

// A file past the size an import reads is refused before it is read, in words that give
// the limit: every import that reads a table's CSV (the chart, the masters, the ratios)
// reads through ReadCsvFile.
TEST_F(CsvTest, AFilePastTheSizeAnImportReadsIsRefusedUnread) {
  const Rows original = {{"1", "100", "現金"}};
  TKOLVEXTable& t = AccountsTable("acc", original);
  const std::string file = dir.file("large.csv");
  WriteFile(file, "\"code\",\"amount\",\"name\"\r\n");
  // Sparse: the disk holds none of it, and the temporary folder takes it away.
  fs::resize_file(file, MaxImportFileBytes + 1);
  for (int mode : {0, 1}) {
    try {
      CsvToTable(file, t, mode);
      ADD_FAILURE() << "no error";
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "CSVファイル（large.csv）：ファイル " + file +
                                           " を読み込めません。\rファイルの大きさ（101MB）が、読み込めるファイルの上限"
                                           "（100MB）を超えています。");
    }
    EXPECT_EQ(RowsOf("acc"), original);
  }
  fs::remove(file);
  // A file whose size the system does not tell is held to the same limit as it is read
  // (CsvToTable takes only a regular file; the others read through ReadCsvFile).
  try {
    (void)ReadCsvFile("/dev/zero");
    ADD_FAILURE() << "no error";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "CSVファイル（zero）：ファイル /dev/zero を読み込めません。\rファイルの大きさが、"
                                     "読み込めるファイルの上限（100MB）を超えています。");
  }
}

TEST_F(CsvTest, AFailureWhileWritingRollsTheWholeImportBack) {
  const Rows original = {{"1", "100", "現金"}, {"2", "200", "預金"}};
  TKOLVEXTable& t = AccountsTable("acc", original);
  // The window shows the table in its own order: the import runs on the primary index
  // and comes back to it.
  t.SetIndexFieldNames("Code");
  const std::string file = dir.file("dup.csv");
  // Every value converts; the second line's key is taken by the first.
  WriteFile(file, "\"code\",\"amount\",\"name\"\r\n7,1,\"a\"\r\n7,2,\"b\"\r\n");
  try {
    CsvToTable(file, t, 0);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("CSVファイル（dup.csv）の3行目（7）：同じコード（キー）のデータが既にありますので、登録できません"))
        << message;
  }
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(RowsOf("acc"), original);
}

TEST_F(CsvTest, KeyedModesUpdateFoundRowsAndKeepFieldsPastTheLine) {
  const Rows original = {{"1", "100", "現金"}, {"2", "200", "預金"}, {"3", "300", "会費"}};
  const std::string file = dir.file("keys.csv");
  WriteFile(file, "\"code\",\"amount\"\r\n2,222\r\n50,5\r\n200,7\r\n");

  TKOLVEXTable& t = AccountsTable("acc", original);
  CsvToTable(file, t, 1);
  EXPECT_EQ(RowsOf("acc"), (Rows{{"1", "100", "現金"},
                                 {"2", "222", "預金"},
                                 {"3", "300", "会費"},
                                 {"50", "5", "<null>"},
                                 {"200", "7", "<null>"}}));

  // A filtered table takes no rows its key does not find, inside the filter or not.
  TKOLVEXTable& f = AccountsTable("filtered", original);
  f.SetFilter("Code<100");
  f.SetFiltered(true);
  CsvToTable(file, f, 1);
  EXPECT_EQ(RowsOf("filtered"), (Rows{{"1", "100", "現金"}, {"2", "222", "預金"}, {"3", "300", "会費"}}));

  // Mode 2 keys on two values: (2, 222) is found now, (50, 5) and (200, 7) are new.
  TKOLVEXTable& two = NewTable("two");
  two.FieldDefs().Add("Code", db::ftInteger);
  two.FieldDefs().Add("Sub", db::ftInteger);
  two.FieldDefs().Add("Name", db::ftString, 60);
  two.IndexDefs().Add("", "Code;Sub", {db::ixPrimary, db::ixUnique});
  two.CreateTable();
  two.Open();
  two.AppendRecord({db::Variant(2), db::Variant(222), db::Variant("二")});
  two.AppendRecord({db::Variant(2), db::Variant(1), db::Variant("別")});
  two.Close();
  WriteFile(file, "\"code\",\"sub\",\"name\"\r\n2,222,\"新\"\r\n2,5,\"追加\"\r\n");
  CsvToTable(file, two, 2);
  EXPECT_EQ(RowsOf("two"), (Rows{{"2", "1", "別"}, {"2", "5", "追加"}, {"2", "222", "新"}}));
}

TEST_F(CsvTest, AMissingFileChangesNothing) {
  const Rows original = {{"1", "100", "現金"}};
  TKOLVEXTable& t = AccountsTable("acc", original);
  CsvToTable(dir.file("none.csv"), t, 0);
  EXPECT_EQ(RowsOf("acc"), original);
}

TEST_F(CsvTest, AnExistingFileIsReplacedOnlyAfterYes) {
  TKOLVEXTable& t = AccountsTable("acc", {{"1", "100", "現金"}});
  const std::string file = dir.file("acc.csv");
  WriteFile(file, "earlier");
  for (ui::TModalResult answer : {ui::mrNo, ui::mrCancel}) {
    driver.AnswerBox(answer);
    EXPECT_FALSE(TableToCsv(t, file));
    EXPECT_EQ(ReadFile(file), "earlier");
  }
  driver.AnswerBoxWithReturn();  // a hurried Return keeps the file
  EXPECT_FALSE(TableToCsv(t, file));
  EXPECT_EQ(ReadFile(file), "earlier");
  driver.AnswerBox(ui::mrYes);
  EXPECT_TRUE(TableToCsv(t, file));
  EXPECT_EQ(rtl::ShiftJisToUtf8(ReadFile(file)),
            "\"Code\",\"Amount\",\"Name\"\r\n1,100,\"現金\"\r\n");
  ASSERT_EQ(driver.Boxes().size(), 4u);
  EXPECT_EQ(driver.Boxes()[0].Text, "同名のファイルがあります。上書をしてもよいですか？");
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtWarning);
  EXPECT_EQ(driver.Boxes()[0].Buttons, ui::mbYesNoCancel);
}

TEST_F(CsvTest, TextShiftJisCannotHoldIsWrittenAsUtf8) {
  const Rows original = {{"1", "100", "〜カフェ café"}};  // wave dash and é have no code
  TKOLVEXTable& t = AccountsTable("acc", original);
  const std::string file = dir.file("acc.csv");
  ASSERT_TRUE(TableToCsv(t, file));
  const std::string bytes = ReadFile(file);
  EXPECT_EQ(bytes, "\xEF\xBB\xBF\"Code\",\"Amount\",\"Name\"\r\n1,100,\"〜カフェ café\"\r\n");
  TKOLVEXTable& back = AccountsTable("back");
  CsvToTable(file, back, 0);
  EXPECT_EQ(RowsOf("back"), original);
}

TEST_F(CsvTest, QueryToCsvReplacesWithoutAsking) {
  AccountsTable("acc", {{"2", "200", "預金"}, {"1", "100", "現金"}});
  const std::string file = dir.file("q.csv");
  WriteFile(file, "earlier");
  TKOLVEXQuery q;
  q.SetSessionName("Tests");
  q.SetDatabaseName("Books");
  q.SetSQLText("SELECT Name, Amount FROM acc ORDER BY Amount");
  QueryToCsv(q, file);
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.ControlsDisabled());
  EXPECT_EQ(rtl::ShiftJisToUtf8(ReadFile(file)),
            "\"Name\",\"Amount\"\r\n\"現金\",100\r\n\"預金\",200\r\n");
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(CsvTest, CopyToIsamTableCreatesTheTargetAndUpsertsByKey) {
  const Rows original = {{"1", "100", "現金"}, {"2", "200", "預金"}};
  TKOLVEXTable& source = AccountsTable("acc", original);
  source.SetExclusive(true);
  source.Open();
  source.AddIndex("ByName", "Name", {});
  source.Close();
  source.SetExclusive(false);

  TKOLVEXTable& target = NewTable("copy");
  ASSERT_FALSE(target.Exists());
  CopyToIsamTable(source, target, 1);
  EXPECT_FALSE(source.Active());
  EXPECT_FALSE(target.Active());
  EXPECT_EQ(RowsOf("copy"), original);
  TKOLVEXTable& check = NewTable("copy");
  check.FieldDefs().Update();
  check.IndexDefs().Update();
  ASSERT_EQ(check.FieldDefs().Count(), 3);
  EXPECT_EQ(check.FieldDefs()[2]->DataType(), db::ftString);
  EXPECT_EQ(check.FieldDefs()[2]->Size(), 60);
  EXPECT_NE(check.IndexDefs().IndexOf("ByName"), -1);

  // Mode 1 again: row 2 changed and row 3 added in the source; row 9 only in the target.
  TKOLVEXTable& t = NewTable("copy");
  t.Open();
  t.AppendRecord({db::Variant(9), db::Variant(900), db::Variant("別")});
  t.Close();
  source.Open();
  source.FindKey({db::Variant(2)});
  source.Edit();
  source.FieldByName("Amount")->SetAsInteger(250);
  source.Post();
  source.AppendRecord({db::Variant(3), db::Variant(300), db::Variant("会費")});
  source.Close();
  CopyToIsamTable(source, target, 1);
  EXPECT_EQ(RowsOf("copy"), (Rows{{"1", "100", "現金"}, {"2", "250", "預金"}, {"3", "300", "会費"}, {"9", "900", "別"}}));

  // Mode 0 writes over the one row of a header table.
  TKOLVEXTable& head = AccountsTable("head", {{"5", "1", "旧法人"}});
  TKOLVEXTable& newHead = AccountsTable("newhead", {{"6", "2", "新法人"}});
  CopyToIsamTable(newHead, head, 0);
  EXPECT_EQ(RowsOf("head"), (Rows{{"6", "2", "新法人"}}));
}

TEST(CsvText, SplitsValuesAsTheFileMeansThem) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::vector<std::string>> values;
    std::vector<int> lines;
  } cases[] = {
      {"quoted comma kept", "1,\"a,b\",c", {{"1", "a,b", "c"}}, {1}},
      {"doubled quote", "\"5\"\"x\",\"\"\"\"", {{"5\"x", "\""}}, {1}},
      {"undoubled quote of older files", "\"5\"x\",2", {{"5\"x", "2"}}, {1}},
      {"blanks belong to values", "a, b ,", {{"a", " b ", ""}}, {1}},
      {"quote inside a bare value", "ab\"c,d", {{"ab\"c", "d"}}, {1}},
      {"line breaks", "a\r\nb\nc\rd\r\n", {{"a"}, {"b"}, {"c"}, {"d"}}, {1, 2, 3, 4}},
      {"empty lines left out", "a\r\n\r\n\nb", {{"a"}, {"b"}}, {1, 4}},
      {"break inside quotes", "\"x\r\ny\",2\r\n3", {{"x\r\ny", "2"}, {"3"}}, {1, 3}},
      {"unclosed quote runs to the end", "\"a,b\r\nc", {{"a,b\r\nc"}}, {1}},
      {"empty quoted value", "\"\",\"\"", {{"", ""}}, {1}},
      {"empty text", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CsvRecord> records = ParseCsvText(c.text);
    ASSERT_EQ(records.size(), c.values.size());
    for (size_t r = 0; r < records.size(); ++r) {
      EXPECT_EQ(records[r].Values, c.values[r]);
      EXPECT_EQ(records[r].Line, c.lines[r]);
    }
  }
}

TEST(CsvText, ALineHoldsAtMost1001Values) {
  std::string line;
  for (int i = 1; i <= 1005; ++i) {
    if (i > 1) line += ',';
    line += std::to_string(i);
  }
  const std::vector<CsvRecord> records = ParseCsvText(line + "\r\nnext");
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].Values.size(), 1001u);
  EXPECT_EQ(records[0].Values.back(), "1001");
  EXPECT_EQ(records[1].Values, std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace app

// Delimited text over real table files: an export read back by an import gives the same
// records, and the import's edges: empty files, last lines without CR LF, defaults kept
// by empty columns, headers, byte-order marks, long texts cut on a character, lines
// longer than the window, and the errors with their line and column.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_stream_testing.h"

namespace kolvex {
namespace {

using testing_bulk::AppendMixed;
using testing_bulk::Columns;
using testing_bulk::DumpRecords;
using testing_bulk::MixedTable;
using testing_bulk::Raised;
using testing_bulk::SampleRows;
using testing_cursor::EngineCode;

const std::vector<std::string> kAllButMemo = {"ID",    "Name",  "Day",  "At",  "Stamp", "Amount",
                                              "Ratio", "Price", "Flag", "Big", "Count"};

using testing_cursor::CollectPercent;

class ImportExportTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("source", MixedTable());
    db_->CreateTable("target", MixedTable());
  }
  std::string File(const std::string& Name) const { return dir_.file(Name); }
  void WriteText(const std::string& Name, const std::string& Text) const {
    std::ofstream out(File(Name), std::ios::binary);
    out << Text;
  }
  std::string ReadText(const std::string& Name) const {
    std::ifstream in(File(Name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Imports Text into "target" with the columns ID, Name, Count (or a header).
  int32_t Import(const std::string& Text, bool Headers = false,
                 const std::vector<std::string>& Names = {"ID", "Name", "Count"}) {
    WriteText("in.txt", Text);
    auto target = Open("target");
    return target->BulkData().ImportTable(File("in.txt"), ',',
                                          Headers ? TKOLVEXTextColumns{} : Columns(*target, Names),
                                          "yyyy/mm/dd", "hh:mm:ss", '.', Headers, false);
  }
  // ID, Name and Count of every record of "target".
  std::vector<std::string> Target() {
    auto target = Open("target");
    std::vector<std::string> rows;
    std::vector<uint8_t> r(target->RecordSize());
    target->SetToBegin();
    while (target->GetNextRecord(r.data()) == 0) {
      int32_t id = 0, count = 0;
      char name[41] = {};
      bool idBlank = true, nameBlank = true, countBlank = true;
      target->GetField(1, r.data(), &id, idBlank);
      target->GetField(2, r.data(), name, nameBlank);
      target->GetField(12, r.data(), &count, countBlank);
      rows.push_back(std::to_string(id) + "/" + (nameBlank ? "NULL" : name) + "/" +
                     (countBlank ? "NULL" : std::to_string(count)));
    }
    return rows;
  }
};

TEST_F(ImportExportTest, AnExportReadBackGivesEqualRecords) {
  {
    auto source = Open("source");
    for (const auto& row : SampleRows()) AppendMixed(*source, row);
  }
  auto source = Open("source");
  std::vector<uint16_t> progress;
  source->SetProgressCallback(&progress, CollectPercent);
  // Semicolons between values and decimal commas, as a European spreadsheet writes them.
  EXPECT_EQ(source->BulkData().ExportTable(File("out.csv"), ';', Columns(*source, kAllButMemo),
                                           "yyyy/mm/dd", "hh:mm:ss", ',', true, false),
            3);
  EXPECT_EQ(progress.back(), 100);
  const std::string text = ReadText("out.csv");
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "ID;Name;Day;At;Stamp;Amount;Ratio;Price;Flag;Big;Count");
  EXPECT_NE(text.find("\"Say \"\"hello\"\"; it's 7,5\""), std::string::npos) << text;
  EXPECT_NE(text.find(";-0,125;"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n3;;;;;;;;;;7\r\n"), std::string::npos) << "NULLs are empty: " << text;

  auto target = Open("target");
  EXPECT_EQ(target->BulkData().ImportTable(File("out.csv"), ';', {}, "yyyy/mm/dd", "hh:mm:ss", ',',
                                           true, false),
            3);
  // The memo is not carried by text; everything else is equal to the byte.
  auto withoutMemo = [](std::vector<std::string> Lines) {
    for (std::string& line : Lines) {
      const size_t at = line.find("Memo=");
      line.erase(at, line.find('|', at) + 1 - at);
    }
    return Lines;
  };
  EXPECT_EQ(withoutMemo(DumpRecords(*target)), withoutMemo(DumpRecords(*source)));
  EXPECT_NE(DumpRecords(*target)[0].find("Memo=NULL"), std::string::npos);
}

TEST_F(ImportExportTest, ImportEdges) {
  struct Case {
    const char* Name;
    std::string Text;
    int32_t Appended;
    std::vector<std::string> Rows;
  };
  const std::vector<Case> cases = {
      {"empty file", "", 0, {}},
      {"last line without CR LF", "1,a,2\r\n2,b,3", 2, {"1/a/2", "2/b/3"}},
      {"empty columns keep their defaults", "1,,\r\n2,\"\",5\r\n", 2, {"1/NULL/7", "2/NULL/5"}},
      {"lines without values are not records", "\r\n,,\r\n1,x,1\r\n", 1, {"1/x/1"}},
      {"quotes of both kinds", "1,'it''s',1\r\n2,\"say \"\"hi\"\"\",2\r\n", 2,
       {"1/it's/1", "2/say \"hi\"/2"}},
      {"byte-order mark", "\xEF\xBB\xBF" "1,x,1\r\n", 1, {"1/x/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    db_->CreateTable("target", MixedTable());
    std::vector<uint16_t> progress;
    WriteText("in.txt", c.Text);
    auto target = Open("target");
    target->SetProgressCallback(&progress, CollectPercent);
    EXPECT_EQ(target->BulkData().ImportTable(File("in.txt"), ',',
                                             Columns(*target, {"ID", "Name", "Count"}),
                                             "yyyy/mm/dd", "hh:mm:ss", '.', false, false),
              c.Appended);
    target.reset();
    EXPECT_EQ(Target(), c.Rows);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
  }
}

TEST_F(ImportExportTest, HeadersChooseTheColumns) {
  EXPECT_EQ(Import("Count,ID\r\n5,1\r\n6,2\r\n", true), 2);
  EXPECT_EQ(Target(), (std::vector<std::string>{"1/NULL/5", "2/NULL/6"}));
  // A name the table lacks stops the import before any record.
  db_->CreateTable("target", MixedTable());
  EXPECT_EQ(EngineCode([&] { Import("ID,Colour\r\n1,red\r\n", true); }), KOLVEX_OUTOFRANGE);
  EXPECT_TRUE(Target().empty());
}

TEST_F(ImportExportTest, ImportErrorsNameWhatAndWhere) {
  struct Case {
    const char* Name;
    std::string Text;
    uint16_t Code;
    std::string Message;  // the start of it
    int32_t Line;
    std::vector<std::string> Kept;  // records appended before the failure stay
  };
  const std::vector<Case> cases = {
      {"more values than columns", "1,a,1\r\n2,b,2,9\r\n", KOLVEX_IMPORTERROR,
       "Invalid number of fields", 2, {"1/a/1"}},
      {"a value that does not convert", "1,a,1\r\nx,b,2\r\n", KOLVEX_IMPORTERROR,
       "Invalid expression x", 2, {"1/a/1"}},
      {"CR without LF", "1,a,1\r2,b,2\r\n", KOLVEX_IMPORTERROR, "Expected", 1, {}},
      {"unterminated quote", "1,\"a,1\r\n", KOLVEX_IMPORTERROR, "Expected \"", 1, {}},
      {"zero byte inside the text", std::string("1,a,1\r\n2,b", 10) + std::string(1, '\0') + ",2\r\n",
       KOLVEX_IMPORTERROR, "Invalid expression", 2, {"1/a/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    db_->CreateTable("target", MixedTable());
    const EKOLVEXEngineError e = Raised([&] { Import(c.Text); });
    EXPECT_EQ(e.ErrorCode, c.Code);
    EXPECT_EQ(e.ErrorMessage.rfind(c.Message, 0), 0u) << e.ErrorMessage;
    EXPECT_EQ(e.ErrorLine, c.Line);
    EXPECT_EQ(Target(), c.Kept);
  }
  // Neither fields nor a header line.
  const EKOLVEXEngineError none = Raised([&] { Import("1,a,1\r\n", false, {}); });
  EXPECT_EQ(none.ErrorCode, KOLVEX_IMPORTERROR);
  EXPECT_EQ(none.ErrorMessage, "No fields specified");
  // A missing file is the operating system's refusal.
  auto target = Open("target");
  EXPECT_EQ(EngineCode([&] {
              target->BulkData().ImportTable(File("missing.txt"), ',', Columns(*target, {"ID"}), "",
                                             "", '.', false, false);
            }),
            KOLVEX_OSENOENT);
}

TEST_F(ImportExportTest, LongFilesAndLongValues) {
  // Many windows of text whose lines hold characters of three bytes: every window is cut
  // after a line, never inside a character.
  std::string text;
  const std::string word = "寺院会計";  // 12 bytes
  for (int i = 1; i <= 6000; ++i)
    text += std::to_string(i) + "," + word + word + std::to_string(i % 7) + "," + std::to_string(i) + "\r\n";
  ASSERT_GT(text.size(), 3 * 65536u);
  EXPECT_EQ(Import(text), 6000);
  const std::vector<std::string> rows = Target();
  ASSERT_EQ(rows.size(), 6000u);
  EXPECT_EQ(rows[4999], "5000/" + word + word + "2/5000");

  // A value of 600 three-byte characters: cut to the field's 39 bytes on a character.
  db_->CreateTable("target", MixedTable());
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "あ";
  EXPECT_EQ(Import("1," + wide + ",1\r\n"), 1);
  const std::string kept = Target()[0];
  const std::string name = kept.substr(2, kept.rfind('/') - 2);
  EXPECT_EQ(name.size(), 39u);
  EXPECT_EQ(name, wide.substr(0, 39));

  // A line longer than the window is refused, whole; nothing of it is read as a record.
  db_->CreateTable("target", MixedTable());
  const std::string longLine = "1,\"" + std::string(70000, 'x') + "\",1\r\n2,b,2\r\n";
  const EKOLVEXEngineError e = Raised([&] { Import("9,a,9\r\n" + longLine); });
  EXPECT_EQ(e.ErrorCode, KOLVEX_IMPORTERROR);
  EXPECT_EQ(e.ErrorLine, 2);
  EXPECT_EQ(Target(), std::vector<std::string>{"9/a/9"});
}

TEST_F(ImportExportTest, ExportEdges) {
  auto source = Open("source");
  // No fields: refused before the file is made.
  EXPECT_EQ(Raised([&] {
              source->BulkData().ExportTable(File("none.csv"), ',', {}, "", "", '.', false, false);
            }).ErrorMessage,
            "No fields specified for export data");
  EXPECT_FALSE(OSFileExists(File("none.csv")));
  // An empty table writes the header alone; then a cursor's range decides what is written.
  EXPECT_EQ(source->BulkData().ExportTable(File("empty.csv"), ',', Columns(*source, {"ID", "Name"}),
                                           "", "", '.', true, false),
            0);
  EXPECT_EQ(ReadText("empty.csv"), "ID,Name\r\n");
  for (const auto& row : SampleRows()) AppendMixed(*source, row);
  std::vector<uint8_t> low(source->RecordSize(), 0), high(source->RecordSize(), 0);
  const int32_t two = 2, three = 3;
  source->PutField(1, low.data(), &two);
  source->PutField(1, high.data(), &three);
  source->SetRange(false, low.data(), 0, high.data(), 0);
  EXPECT_EQ(
      source->BulkData().ExportTable(File("range.csv"), '\t', Columns(*source, {"Name", "", "ID"}),
                                     "", "", '.', false, false),
      2);
  EXPECT_EQ(ReadText("range.csv"), "\"宗教法人 東京寺\"\t\t2\r\n\t\t3\r\n");
}

}  // namespace
}  // namespace kolvex

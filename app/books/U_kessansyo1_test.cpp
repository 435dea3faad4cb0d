// The financial statements screen: the first activation, the zero option, the editable
// statement tables and the notes editor with its file.
#include "app/books/U_kessansyo1.h"

#include <QAbstractButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/books/BooksForms.h"
#include "app/books/U_cyuki.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/LibXGrid.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/rtl/text_encoding.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "testing/eventually.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;

// Drives the statements screen and the notes editor through clicks and keystrokes and checks the
// results in the controls, the work database and the files on disk. WithScreen runs a callback
// while the screen is shown; WithNotes goes one level deeper, opening the editor from that screen,
// and closes it with its button so that the save runs. Values needed after the close are copied to
// locals inside the callback. Raw byte reads and writes keep the encoding and the line breaks
// exact.
void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
}

// Binary mode keeps CR LF as two bytes on Windows, which the comparisons of whole files depend on.
std::string ReadBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StatementsScreenTest : public StatementsFixture {
 protected:
  void SetUp() override {
    StatementsFixture::SetUp();
    RegisterBooksForms();
    // Set afresh for every test, since tests here change BumonCode and BumonName, which outlive
    // the fixture.
    BumonID = 1;
    BumonCode = "1";
    BumonName = "本堂会計";
  }

  // Opens the screen as the main menu does and runs Act while it is shown.
  void WithScreen(const std::function<void(Tkessansyo1&)>& Act) {
    ShowModally(driver, CreateRegisteredForm("Tkessansyo1", nullptr), Act);
  }



  static std::vector<std::string> Codes(db::TDataSet& D) {
    // The loop leaves the dataset past its last row, so a test that needs a certain row has to
    // Locate it afterwards.
    std::vector<std::string> codes;
    for (D.First(); !D.Eof(); D.Next()) codes.push_back(D.FieldByName("code")->AsString());
    return codes;
  }

  // Opens the notes editor from the screen and runs Act on it.
  void WithNotes(const std::function<void(Tcyuki&)>& Act) {
    WithScreen([&](Tkessansyo1& f) {
      // Queued before the click on Button17, because that click does not return until the editor
      // has closed.
      driver.AnswerModal<Tcyuki>([&](Tcyuki& c) {
        Act(c);
        Click(c.Button1);
      });
      Click(f.Button17);
    });
  }

  // Builds the path on its own instead of calling CyukiFileName, so that a change of the file's
  // name fails the tests.
  std::string NotesFile(const std::string& Code) const { return DataDir + "cyuki" + Code + ".txt"; }
};

TEST_F(StatementsScreenTest, TheFirstActivationShowsTheStatementsAndALaterOneChangesNothing) {
  WithScreen([&](Tkessansyo1& f) {
    EXPECT_EQ(f.Caption(), "本堂会計");
    EXPECT_EQ(f.Label5->Caption(), "2023/04/01 ～ 2024/03/31");
    // The code columns are headed in Japanese, not with their field's name "code".
    for (TLibXGrid* g : {f.DBGrid1, f.DBGrid2})
      EXPECT_EQ(g->Columns()[0]->Title.Caption, "コード") << g->Name();
    EXPECT_EQ(Codes(*f.Query1), (std::vector<std::string>{"10000", "10100", "10200", "10500", "10600"}));
    EXPECT_EQ(Codes(*f.Query3), (std::vector<std::string>{"41000", "43000"}));
    EXPECT_EQ(f.Stock2TB->FieldByName("kin4")->DisplayText(), "270,000");
    ASSERT_TRUE(f.Query1->Locate("code", db::Variant(std::string("10100")), {}));
    EXPECT_EQ(f.Query1->FieldByName("残高合計")->DisplayText(), "270,000");
    // Back from a child dialog: neither the caption nor the datasets' rows change.
    BumonName = "別の部門";
    // FormActivate sets the caption from BumonName, so running its body a second time would show
    // the other name.
    driver.AnswerModal<Tcyuki>([&](Tcyuki& c) { Click(c.Button1); });
    Click(f.Button17);
    EXPECT_EQ(f.Caption(), "本堂会計");
    EXPECT_EQ(f.Query1->FieldByName("code")->AsString(), "10100") << "the row stays where it was";
  });
}

TEST_F(StatementsScreenTest, HidingZeroAccountsKeepsAnOpeningBalanceAndABudget) {
  // Both accounts have nothing but zero amounts; the fourth argument decides the statement,
  // putting 10700 in the balance sheet and 44000 in the income statement.
  AddStatementAccount("10700", "未収金", 0, 1, 0, 0, 0);
  AddStatementAccount("44000", "雑費", 0, 2, 0, 0, 0);
  WithScreen([&](Tkessansyo1& f) {
    Choose(f.RadioGroup1, 1);
    EXPECT_EQ(Codes(*f.Query1), (std::vector<std::string>{"10000", "10100", "10200", "10500", "10600"}));
    EXPECT_EQ(Codes(*f.Query3), (std::vector<std::string>{"41000", "43000"}));
    Choose(f.RadioGroup1, 0);
    // Five accounts plus 10700, and below two plus 44000.
    EXPECT_EQ(Codes(*f.Query1).size(), 6u);
    EXPECT_EQ(Codes(*f.Query3).size(), 3u);
  });
}

TEST_F(StatementsScreenTest, HeadingsAreBlueAndAccountsWithSubAccountsRedEvenAsHeadings) {
  Exec("WWW", "UPDATE kamoku SET FlgD=1 WHERE code='10000' OR code='10200'");
  AddStatementAccount("10050", "流動資産", 3, 1, 0, 0, 0);
  std::map<std::string, ui::TColor> colours;
  WithScreen([&](Tkessansyo1& f) {
    // The screen's own handler is kept and called first; DrawCell leaves its colour on the canvas,
    // where the wrapper can read it for the current row.
    const ui::TDrawColumnCellEvent draw = f.DBGrid1->OnDrawColumnCell;
    f.DBGrid1->OnDrawColumnCell = [&](db::TComponent* Sender, const ui::TRect& Rect, int DataCol,
                                      ui::TColumn* Column, ui::TGridDrawState State) {
      draw(Sender, Rect, DataCol, Column, State);
      colours[f.Query1->FieldByName("code")->AsString()] = f.DBGrid1->Canvas().Font.Color;
    };
    // grab renders the grid at once, so the visible rows pass through the wrapper without waiting
    // for a repaint.
    f.DBGrid1->Widget()->grab();
  });
  ASSERT_EQ(colours.size(), 6u);
  EXPECT_EQ(colours.at("10000"), ui::clRed) << "a heading with sub-accounts";
  EXPECT_EQ(colours.at("10050"), ui::clBlue);
  EXPECT_EQ(colours.at("10200"), ui::clRed);
  EXPECT_NE(colours.at("10100"), ui::clRed);
  EXPECT_NE(colours.at("10100"), ui::clBlue);
}

TEST_F(StatementsScreenTest, TheExcelExportOfTheFourthTabTakesTheCarriedForwardRows) {
  // The grids write their spreadsheet through a file in the program folder of the run,
  // which an earlier test of this process may have removed.
  const bool madeFolder = fs::create_directories(shell::ProgramFolder());
  RecordingOpener opener(0);
  WithScreen([&](Tkessansyo1& f) {
    f.PageControl1->SetActivePageIndex(3);
    Click(f.Button3);
  });
  for (const ui::BoxRecord& b : driver.Boxes()) ADD_FAILURE() << b.Text;
  // create_directories returns true only if it had to make the folder, so a folder that was
  // already there loses just the temporary file.
  if (madeFolder) fs::remove_all(shell::ProgramFolder());
  else fs::remove(CsvTempPath(shell::ProgramFolder()));
  // The opener's record may appear only after the click has returned, hence the wait.
  testing_support::Eventually([&] { return fs::exists(opener.record()); });
  ASSERT_FALSE(opener.Target().empty());
  const report::testing::Sheet sheet = report::testing::ReadSheet(opener.Target());
  std::string all;
  std::vector<double> amounts;
  for (const auto& [at, cell] : sheet.cells) {
    all += cell.text + "|";
    // Cells with the value 0, such as the headings, drop out here, leaving the two amounts of the
    // one row.
    if (cell.value != 0) amounts.push_back(cell.value);
  }
  EXPECT_NE(all.find("前期末残高"), std::string::npos) << all;
  EXPECT_EQ(amounts, (std::vector<double>{200000, 270000}));
  EXPECT_EQ(all.find("資産の部"), std::string::npos) << all;
}

TEST_F(StatementsScreenTest, AnAmountTypedOverAStatementRowIsWrittenToItsTable) {
  WithScreen([&](Tkessansyo1& f) {
    f.PageControl1->SetActivePageIndex(3);
    f.Stock2TB->First();
    f.DBGrid4->SetFocus();
    // Column 2 is kin4, the closing balance; 0 is kamokumei and 1 is kin1.
    f.DBGrid4->SetSelectedIndex(2);
    Type("280000");
    Key(Qt::Key_Return);
  });
  // Queried after the screen has closed, so the amount must have been posted and not just shown in
  // the grid.
  const std::vector<Row> rows = QueryRows("WWW", "SELECT kamokumei, kin4 FROM Stock2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("kin4"), "280000");
}

TEST_F(StatementsScreenTest, TheFirstOpeningOfTheNotesShowsTheTemplateAndClosingWritesShiftJisWithCrLf) {
  WriteBytes(ProgramDir + "/cyuki.txt", "\xEF\xBB\xBF" "１．重要な会計方針\r\n２．注記\r\n");
  std::string shown, label;
  WithNotes([&](Tcyuki& c) {
    shown = c.Memo1->Caption();
    label = c.Label1->Caption();
    // The template ends in a break, so the added text becomes a third line of its own.
    c.Memo1->Lines().Add("３．寄付金");
  });
  EXPECT_EQ(label, "貸借対照表の脚注");
  EXPECT_EQ(shown, "１．重要な会計方針\r\n２．注記\r\n");
  // The template's byte-order mark is gone: a text that Shift_JIS can hold is written in Shift_JIS
  // whatever its source.
  EXPECT_EQ(ReadBytes(NotesFile("1")), rtl::Utf8ToShiftJis("１．重要な会計方針\r\n２．注記\r\n３．寄付金\r\n"));
  EXPECT_EQ(ReadBytes(ProgramDir + "/cyuki.txt"), "\xEF\xBB\xBF" "１．重要な会計方針\r\n２．注記\r\n")
      << "the template is never written";
  EXPECT_FALSE(fs::exists(NotesFile("1") + ".tmp"));
  EXPECT_TRUE(driver.Boxes().empty());

  // Another department has its own notes, from the template again.
  BumonCode = "2";
  WithNotes([&](Tcyuki& c) {
    shown = c.Memo1->Caption();
    c.Memo1->SetText("部門２の注記");
  });
  EXPECT_EQ(shown, "１．重要な会計方針\r\n２．注記\r\n");
  EXPECT_EQ(ReadBytes(NotesFile("2")), rtl::Utf8ToShiftJis("部門２の注記\r\n"));
  BumonCode = "1";
  WithNotes([&](Tcyuki& c) { shown = c.Memo1->Caption(); });
  EXPECT_EQ(shown, "１．重要な会計方針\r\n２．注記\r\n３．寄付金\r\n");
}

TEST_F(StatementsScreenTest, NotesAreReadInEachEncodingAndWrittenAsUtf8OnlyWhenShiftJisLacksACharacter) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Shift_JIS", rtl::Utf8ToShiftJis("境内整備\r\n"), "境内整備\r\n"},
      {"UTF-8", "境内整備\r\n", "境内整備\r\n"},
      {"UTF-8 with a mark and bare line feeds", "\xEF\xBB\xBF境内整備\n", "境内整備\r\n"},
      {"an empty last line and no last break", "境内\r\n\r\n整備", "境内\r\n\r\n整備\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(NotesFile("1"), c.bytes);
    std::string shown;
    // Nothing is edited here; opening and closing alone rewrites the file in Shift_JIS with CR LF.
    WithNotes([&](Tcyuki& n) { shown = n.Memo1->Caption(); });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(ReadBytes(NotesFile("1")), rtl::Utf8ToShiftJis(c.shown));
  }
  // "𠮷" has no Shift_JIS form: the file becomes UTF-8 behind a mark, and reads back.
  WithNotes([&](Tcyuki& n) { n.Memo1->SetText("𠮷野家"); });
  EXPECT_EQ(ReadBytes(NotesFile("1")), "\xEF\xBB\xBF𠮷野家\r\n");
  std::string shown;
  WithNotes([&](Tcyuki& n) { shown = n.Memo1->Caption(); });
  EXPECT_EQ(shown, "𠮷野家\r\n");
  // An empty editor writes an empty file.
  WithNotes([&](Tcyuki& n) { n.Memo1->SetText(""); });
  EXPECT_TRUE(fs::exists(NotesFile("1")));
  // NotesFileBytes adds the closing break only to a text that is not empty, so not even a CR LF is
  // written.
  EXPECT_EQ(fs::file_size(NotesFile("1")), 0u);
}

TEST_F(StatementsScreenTest, AFailedWriteOfTheNotesLeavesTheOldFileAndShowsOneError) {
  const std::string old = rtl::Utf8ToShiftJis("元の注記\r\n");
  WriteBytes(NotesFile("1"), old);
  fs::create_directory(NotesFile("1") + ".tmp");  // the temporary file's name is taken
  // The directory makes the opening of the temporary file fail before the old file is touched.
  WithNotes([&](Tcyuki& n) { n.Memo1->SetText("新しい注記"); });
  EXPECT_EQ(ReadBytes(NotesFile("1")), old);
  // Exactly one box: SaveNotes sets FSaved before it tries to write, so Button17Click does not
  // save again.
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
  EXPECT_NE(driver.Boxes()[0].Text.find("脚注ファイルを書き込めませんでした。"), std::string::npos);
}

}  // namespace
}  // namespace app::testing

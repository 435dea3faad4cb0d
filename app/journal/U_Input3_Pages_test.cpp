// The voucher form opened from the main menu and from the general ledger on the journal
// fixture: its layout for the screen, numbering and edition, the preparation, moving
// through the vouchers with the page keys, the navigator and the number search, the
// department change, the page change with its save question, the commands' routines, the
// help documents, the pickers it makes and a journal that does not open.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "app/core/screen_fit_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/U_main.h"
#include "app/journal/JournalForms.h"
#include "app/journal/U_Input3.h"
#include "app/journal/journal_testing.h"
#include "platform/rtl/strings.h"
#include "platform/ui/db_check_box.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_ctrl_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::Row;

// The same words as the form's own constant, compared as a whole: a change to the message has to
// be made in both places.
const char* const kUnsaved = "入力されたデータはまだ保存されていませんので、保存します。";
// Expected hints of the two tax class fields in the general case; the deemed list below is
// expected for the edition set in the empty journal test.
const char* const kGeneralTaxClasses =
    "0　非課税\n1　課　税\n2　免　税\n3　使途特定\n4　不特定\n5　その他特定\n6　その他２";
const char* const kDeemedTaxClasses =
    "0 非課税\n1 率90(8%)\n2 率80(8%)\n3 率70(8%)\n4 率60(8%)\n5 率50(8%)\n6 率40(8%)\n"
    "7 率90(10%)\n8 率80(10%)\n9 率70(10%)\n10 率60(10%)\n11 率50(10%)\n12 率40(10%)";

// A folder with an "xdg-open" first on PATH for one test: it writes its arguments into a
// record file and exits with the given code.
class PagesRecordingOpener {
 public:
  // The script writes one argument per line, so a single address is recorded as that address and a
  // newline. The exit code lets a test play an opening that fails.
  explicit PagesRecordingOpener(int ExitCode) {
    const std::string script = dir_.file("xdg-open");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir_.file("record") << "'\nexit "
                          << ExitCode << "\n";
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    oldPath_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
  }
  // Puts the old search path back before the folder member is destroyed, so PATH does not go on
  // naming a removed folder.
  ~PagesRecordingOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }
  // What the last opening was given, and forgets it.
  std::string Take() {
    // Stays empty when nothing was opened since the last call, as the record file is then missing.
    std::string text;
    {
      // The inner block closes the stream before the file is removed.
      std::ifstream in(dir_.file("record"), std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(dir_.file("record"));
    return text;
  }

 private:
  testing_support::TempDir dir_;
  std::string oldPath_;
};

// Prepares the globals the way the two callers of the form do, and drives the form by real mouse
// clicks and keys so that its event handlers run as they do for a user.
class VoucherPagesTest : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    // The screen size decides how many line rows the form lays out; the layout tests replace it
    // before they open the form.
    driver.SetScreenSize(1280, 800);
  }

  // What the main menu's transfer-voucher command does before it opens the form.
  void FromMenu(int Bumon) {
    DM->ConstInitil();
    // A failed assertion here leaves only this helper: the test goes on, with the entry flag not
    // set.
    ASSERT_TRUE(SelectDepartment(Bumon, true));
    VoucherEntryFlag = 1;
  }

  // What the general ledger's voucher jump does (the ledger was on department 1).
  void FromLedger(int SNo, int Bumon) {
    // The books open on department 1 first and the voucher's department is set over it, so the
    // form has to switch by itself.
    OpenBooks(1);
    // The form reads this text when it shows its entry page and walks the list to that number;
    // flag 0 then makes it show the voucher for correction.
    DenpyoNoToOpen = std::to_string(SNo);
    VoucherEntryFlag = 0;
    BumonID = Bumon;
    BumonCode = std::to_string(Bumon);
  }

  // Month and day appear as typed, without leading zeros: "2024/6/15".
  static std::string DateShown(TInput3& f) { return f.Edit4->Text() + "/" + f.Edit5->Text() + "/" + f.Edit6->Text(); }
  // The totals are padded on the left to a fixed width, so they are trimmed before they are
  // compared.
  static std::string Shown(const ui::TEdit* e) { return rtl::Trim(e->Text()); }

  static void ClickTab(TInput3& f, int Index) {
    // Clicks the real tab bar rather than setting the page index, so the form's handlers before
    // and after the page change both take part.
    auto* bar = f.PageControl1->Widget()->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(Index).center());
  }
  static void ClickNavigator(TInput3& f, ui::TNavigateBtn Button) {
    // The navigator's buttons are widgets of their own; the click goes to the middle of the one
    // asked for.
    QWidget* w = f.DBNavigator1->Button(Button)->Widget();
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
  }
  static void Click(ui::TControl* Control) {
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  }

  // Line 1 of the work table holds a balanced line, as the line grid leaves it, and the
  // totals show it.
  static void TypeBalancedLine(TInput3& f, const std::string& Amount) { TypeLine(f, Amount, Amount); }
  // Unequal amounts make a voucher that the save refuses. The line goes into the first row and
  // replaces what stood there.
  static void TypeLine(TInput3& f, const std::string& Debit, const std::string& Credit) {
    db::TDataSet& w = *f.DenpyoWTB;
    // The form leaves the current row in edit state after showing totals, so that edit is ended
    // before the cursor moves.
    w.CheckBrowseMode();
    w.First();
    w.Edit();
    w.FieldByName("Lcode")->SetAsString("52100");
    w.FieldByName("LKingaku")->SetAsString(Debit);
    w.FieldByName("Rcode")->SetAsString("10100");
    w.FieldByName("RKingaku")->SetAsString(Credit);
    w.FieldByName("tekiyou1")->SetAsString("入力中");
    w.Post();
    // The save question looks at the debit total on screen, not at the table. Without this call
    // the typed line would not count as unsaved.
    f.ShowVoucherTotals();
  }

  // Gives an empty text when no box was shown, so it can also serve as the message of a check that
  // expects none.
  std::string LastBox() const { return driver.Boxes().empty() ? "" : driver.Boxes().back().Text; }
  // Tells the cases apart: -1 for no row with this ID, 0 for a row whose P1 is empty or 0.
  int RegistP1(int Id) {
    const std::vector<Row> rows = QueryRows("HM", "SELECT P1 FROM Regist WHERE ID = " + std::to_string(Id));
    return rows.empty() ? -1 : std::stoi(rows[0].at("P1").empty() ? "0" : rows[0].at("P1"));
  }
};

// ---- layout ---------------------------------------------------------------------------------

TEST_F(VoucherPagesTest, TheLineGridFitsTheScreenAndShowsTheColumnsTheBooksUse) {
  // The fields up to the edition are the settings of a case, the rest the layout expected from
  // them.
  struct Case {
    const char* name;
    int screenHeight;
    int perBumon, naitori;
    const char* edition;
    int rows;
    bool department;
    int width;
    bool list, partnerNumber, partnerMark;
  };
  // The tall screen gives 16 rows, the one 800 high gives 10. The department shows only with one
  // sequence for all departments, and the grid is narrow only where neither department nor partner
  // is needed. Partner numbers need their setting and the right edition: the third and fourth case
  // differ in the edition alone.
  const Case cases[] = {
      {"one sequence, a tall screen", 1080, 0, 0, "Morvix1", 16, true, 1225, true, false, false},
      {"per department", 800, 1, 0, "Morvix1", 10, false, 1020, false, false, false},
      {"per department, partner numbers, this edition", 800, 1, 1, "Morvix1", 10, false, 1225, true, false, false},
      {"per department, partner numbers", 800, 1, 1, "Brimex2", 10, false, 1225, true, true, false},
      {"one sequence, partner marks", 800, 0, 0, "Dusorx4", 10, true, 1225, true, false, true},
      {"partner column off", 800, 0, 2, "Brimex2", 10, true, 1225, true, false, false},
  };
  for (const Case& c : cases) {
    driver.SetScreenSize(1280, c.screenHeight);
    // The settings are written before the books open, and the form is made anew for each case, so
    // no layout carries over.
    SetYearHeader({{"PM1", int32_t(c.perBumon)}, {"PM4", int32_t(c.naitori)}});
    EditionCode = c.edition;
    OpenBooks(1);
    WithVoucherForm([&](TInput3& f) {
      EXPECT_EQ(f.DBCtrlGrid1->RowCount(), c.rows) << c.name;
      // Each row is 45 high: 16 rows make 720, 10 rows make 450.
      EXPECT_EQ(f.DBCtrlGrid1->Height(), c.rows * 45) << c.name;
      EXPECT_EQ(f.DBCtrlGrid1->Width(), c.width) << c.name;
      EXPECT_EQ(f.bumonF->Visible(), c.department) << c.name;
      EXPECT_EQ(f.DBEdit1->Visible(), c.department) << c.name;
      EXPECT_EQ(f.ListBox1->Visible(), c.list) << c.name;
      EXPECT_EQ(f.naitoriW1->Visible(), c.partnerNumber) << c.name;
      EXPECT_EQ(f.DBEdit3->Visible(), c.partnerNumber) << c.name;
      EXPECT_EQ(f.naitoriW0->Visible(), c.partnerMark) << c.name;
      // The department fields give way to the partner's number and name below them.
      EXPECT_EQ(f.bumonF->Height(), c.partnerNumber ? 21 : 43) << c.name;
      // The commands stand below the last row.
      EXPECT_GE(f.BitBtn6->Top(), f.DBCtrlGrid1->Top() + f.DBCtrlGrid1->Height()) << c.name;
    });
  }
}

// On a 1024 × 768 screen every control the user sees on any page of the voucher form lies
// on the screen, in each layout of the lines.
TEST_F(VoucherPagesTest, EveryControlLiesOnA1024By768Screen) {
  // Only the settings vary here; the expectation is the same for each case.
  struct Case {
    const char* name;
    int perBumon, naitori;
    const char* edition;
  };
  const Case cases[] = {
      {"one sequence", 0, 0, "Morvix1"},
      {"per department", 1, 0, "Morvix1"},
      {"per department, partner numbers", 1, 1, "Brimex2"},
      {"one sequence, partner marks", 0, 0, "Dusorx4"},
  };
  driver.SetScreenSize(1024, 768);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetYearHeader({{"PM1", int32_t(c.perBumon)}, {"PM4", int32_t(c.naitori)}});
    EditionCode = c.edition;
    OpenBooks(1);
    WithVoucherForm([&](TInput3& f) {
      // Each page has to be brought to the front, since the check concerns the controls a user
      // sees there.
      for (int page = 0; page < f.PageControl1->PageCount(); ++page) {
        f.PageControl1->SetActivePageIndex(page);
        // An empty text means that nothing lies outside; otherwise the failure prints what the
        // helper found, together with the page.
        EXPECT_EQ(testing::ControlsOffScreen(f, 1024, 768), "") << page;
      }
      f.PageControl1->SetActivePageIndex(0);
    });
  }
}

// ---- from the main menu ---------------------------------------------------------------------

TEST_F(VoucherPagesTest, FromTheMenuADepartmentOpensANewVoucherAfterItsLast) {
  // Department 3 gets 30001, 30005 and 30017, so the next number is 30018: it follows the last
  // voucher and fills no gap. The count is 3, because the two lines of 30005 are one voucher and
  // 20001 belongs to department 2.
  NumberPerDepartment();
  AddVoucher(30001, 3, "52100", "10100", 100);
  // One voucher whose lines carry two dates is still one voucher of the list.
  AddLine({.SNo = 30005, .Sub_No = 1, .hizuke = rtl::EncodeDate(2024, 5, 5), .Lcode = "52100", .Lkingaku = 10,
           .FlgT = 3});
  AddLine({.SNo = 30005, .Sub_No = 2, .hizuke = rtl::EncodeDate(2024, 5, 6), .Rcode = "10100", .Rkingaku = 10,
           .FlgT = 3});
  AddVoucher(30017, 3, "52100", "10100", 300);
  AddVoucher(20001, 2, "52100", "10100", 400);
  // The stored switch that CheckBox3 is expected to show as checked further down.
  AddRow("HM", "Regist", {{"ID", int32_t(7345)}, {"P1", int32_t(1)}});
  FromMenu(3);
  // The fraction adds a time of day, so the date fields must show the plain date. The clock stays
  // fixed until the end of the test.
  rtl::FixedClock today(rtl::EncodeDate(2024, 6, 15) + 0.4);
  WithVoucherForm([&](TInput3& f) {
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    EXPECT_EQ(f.EditEx1->Text(), "30018");
    EXPECT_EQ(f.EditEx14->Text(), "3");
    // No voucher has been shown yet, so the new one takes today's date.
    EXPECT_EQ(DateShown(f), "2024/6/15");
    EXPECT_EQ(f.DateEdit1->Date(), rtl::EncodeDate(2024, 4, 1));
    EXPECT_EQ(f.DateEdit2->Date(), rtl::EncodeDate(2024, 6, 15));
    EXPECT_TRUE(f.Edit6->Focused());
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】");
    // The department lists: item = department number, department 0 automatic.
    EXPECT_TRUE(f.ComboBox1->Visible());
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 3);
    EXPECT_EQ(f.ComboBox1->Items().Count(), 5);
    EXPECT_EQ(f.ComboBox1->Items()[0], " 0 自動按分");
    EXPECT_EQ(f.ComboBox1->Items()[3], " 3 墓地");
    EXPECT_EQ(f.ListBox1->Items()[4], " 4 別院");
    EXPECT_EQ(f.ComboBox2->Items()[0], " 0 自動按分");
    EXPECT_EQ(f.ComboBox2->Items()[3], "墓地");
    EXPECT_EQ(f.ComboBox2->ItemIndex(), 3);
    EXPECT_EQ(FormBumonID, 3);
    EXPECT_EQ(FormBumonName, " 3 墓地");
    EXPECT_EQ(BumonKind, 3);
    EXPECT_TRUE(f.ComboBox1->Enabled());
    EXPECT_EQ(f.L6->Hint(), kGeneralTaxClasses);
    EXPECT_EQ(f.R6->Hint(), kGeneralTaxClasses);
    EXPECT_TRUE(f.Panel9->Visible());
    EXPECT_EQ(f.Panel9->Caption(), "宗教法人会計の仕訳例");
    EXPECT_TRUE(f.CheckBox3->Checked());
    EXPECT_TRUE(f.PanelH1->Visible());
    // The commands whose forms this program does not hold yet are off.
    EXPECT_FALSE(f.Button7->Enabled());
    EXPECT_FALSE(f.Button5->Enabled());
    EXPECT_FALSE(f.Button6->Enabled());
    // The work table holds its full set of rows although nothing was typed.
    EXPECT_EQ(f.DenpyoWTB->RecordCount(), 20);
  });
  // Read after the form has closed: exactly one row with ID 1 is left in Regist.
  EXPECT_EQ(QueryRows("HM", "SELECT ID FROM Regist WHERE ID = 1").size(), 1u);
}

// Covers the way from the menu button to the form, where the other tests set the globals by hand.
TEST_F(VoucherPagesTest, TheMainMenusTransferVoucherCommandOpensTheForm) {
  NumberPerDepartment();
  AddVoucher(30017, 3, "52100", "10100", 300);
  DM->ConstInitil();
  RegisterJournalForms();
  Tmain* menu = ui::TForm::Create<Tmain>(nullptr);
  ASSERT_TRUE(menu->Button21->Enabled());
  // The command is expected to take its department from the row this table stands on, here 3,
  // which leads to number 30018.
  DM->BumonTB->Open();
  ASSERT_TRUE(DM->BumonTB->FindKey({db::Variant(int32_t(3))}));
  // Set to correction on purpose, so new mode can appear only if the command asks for it.
  VoucherEntryFlag = 0;
  // The checks sit in the handler below and would be skipped without a word if the form never
  // opened; the flag turns that into a failure.
  bool shown = false;
  // Registered before the click, because the click does not return until the modal form has
  // closed.
  driver.AnswerModal<TInput3>([&](TInput3& f) {
    shown = true;
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    EXPECT_EQ(f.EditEx1->Text(), "30018");
    EXPECT_EQ(f.EditEx14->Text(), "1");
    f.Close();
  });
  menu->Button21->Click();
  menu->Release();
  UnregisterJournalForms();
  EXPECT_TRUE(shown);
}

TEST_F(VoucherPagesTest, TheRegisteredPickersAreMadeWithTheFormAndTheDepartmentPickerStandsOnItsDepartment) {
  // Comes before the form is opened, since the pickers are made together with it from the
  // registered names.
  RegisterJournalForms();
  OpenBooks(3);
  WithVoucherForm([&](TInput3& f) {
    for (const char* name : {"Thojo_SEL", "Tkamoku_SEL", "TWKTBL0", "TWKTBL1", "TBumon_SEL"}) {
      ui::TForm* picker = f.AuxiliaryForm(name);
      ASSERT_NE(picker, nullptr) << name;
      EXPECT_EQ(picker->Owner(), &f) << name;
    }
    db::TDataSet* bumon = f.AuxiliaryDataSet("TBumon_SEL", "BumonTB");
    ASSERT_NE(bumon, nullptr);
    ASSERT_TRUE(bumon->Active());
    // Opened is not enough: the table must stand on the form's department, 3.
    EXPECT_EQ(bumon->FieldByName("code")->AsInteger(), 3);
    // Escape leaves the account picker the voucher form opened.
    bool escaped = false;
    // The answer waits for the picker that Return opens further down, and records how Escape
    // closed it.
    driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL& p) {
      Key(Qt::Key_Escape);
      escaped = p.ModalResult() == ui::mrCancel;
    });
    f.L1->SetFocus();
    // "101" is shorter than the account codes used here, such as 10100, and Return then brings up
    // the account picker.
    Type("101");
    Key(Qt::Key_Return);
    EXPECT_TRUE(escaped);
  });
  UnregisterJournalForms();
}

// Without vouchers and with one sequence, numbering starts at 1, not at a department's range. The
// test then follows a page change with nothing typed.
TEST_F(VoucherPagesTest, OneSequenceOnAnEmptyJournalWithDepartmentPasswordsStartsAtOne) {
  SetYearHeader({{"PM3", int32_t(1)}});
  EditionCode = "Ezpenz1";
  FromMenu(1);
  // Together with the header setting above, this puts the form under department rights, and the
  // controls for choosing a department are expected to be off.
  RightsCheck = 1;
  WithVoucherForm([&](TInput3& f) {
    EXPECT_EQ(f.EditEx1->Text(), "1");
    EXPECT_EQ(f.EditEx14->Text(), "0");
    EXPECT_FALSE(f.ComboBox1->Visible());
    EXPECT_FALSE(f.ComboBox1->Enabled());
    EXPECT_FALSE(f.ComboBox2->Enabled());
    EXPECT_FALSE(f.RadioGroup3->Enabled());
    EXPECT_EQ(f.L6->Hint(), kDeemedTaxClasses);
    EXPECT_FALSE(f.Panel9->Visible());
    // No switch row was stored in this test, so the box starts unchecked.
    EXPECT_FALSE(f.CheckBox3->Checked());

    // Leaving for the search page: its commit button is pressed first, the page's own
    // content is asked for, and the department column of its grid stays, since lines
    // carry their own departments.
    int pressed = 0;
    std::vector<int> shown;
    // Stands in for the search page's commit button. The form owns it and frees it on closing.
    auto* commit = new ui::TButton(&f);
    commit->OnClick = [&](db::TComponent*) { ++pressed; };
    f.Button10 = commit;
    f.OtherPageShown = [&](int Page) { shown.push_back(Page); };
    ClickTab(f, 2);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(shown, std::vector<int>{2});
    // The debit total is 0, so the page change must not ask about saving.
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    EXPECT_FALSE(f.PanelH1->Visible());
    // The column is visible whenever the numbering is not per department, as here.
    EXPECT_TRUE(f.LibXGrid1->Columns()[20]->Visible);
  });
}

// ---- from the general ledger ----------------------------------------------------------------

TEST_F(VoucherPagesTest, FromTheLedgerAVoucherOfDepartment0SwitchesTheFormToIt) {
  // Department 0 numbers its vouchers in the 990000 range. 990003 has two lines, so the department
  // holds two vouchers, while 10001 belongs to the department the ledger was on.
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100);
  AddVoucher(990001, 0, "52300", "10100", 1000);
  AddLine({.SNo = 990003, .Sub_No = 1, .hizuke = rtl::EncodeDate(2024, 7, 3), .Lcode = "52300", .Lkingaku = 3000,
           .Rcode = "10100", .Rkingaku = 3000, .tekiyou1 = "電気代", .FlgT = 0, .FlgW = 0});
  AddLine({.SNo = 990003, .Sub_No = 2, .hizuke = rtl::EncodeDate(2024, 7, 3), .Lcode = "52300", .Lkingaku = 500,
           .Rcode = "10100", .Rkingaku = 500, .FlgT = 0, .FlgW = 0});
  FromLedger(990003, 0);
  WithVoucherForm([&](TInput3& f) {
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_EQ(f.EditEx1->Text(), "990003");
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(f.ComboBox1->Text(), " 0 自動按分");
    EXPECT_EQ(FormBumonID, 0);
    EXPECT_EQ(BumonID, 0);
    // Department 0 is passed on as kind 999; other departments use their own number.
    EXPECT_EQ(BumonKind, 999);
    EXPECT_EQ(f.EditEx14->Text(), "2");
    EXPECT_EQ(DateShown(f), "2024/7/3");
    f.DenpyoWTB->First();
    EXPECT_EQ(f.DenpyoWTB->FieldByName("Lcode")->AsString(), "52300");
    EXPECT_EQ(f.DenpyoWTB->FieldByName("tekiyou1")->AsString(), "電気代");
    // A calculated field: the caption comes from the line's department 0, not from a stored name.
    EXPECT_EQ(f.DenpyoWTB->FieldByName("部門名")->AsString(), "自動按分");
    // The total covers both lines: 3000 and 500.
    EXPECT_EQ(Shown(f.Lkei), "3,500");
  });
}

// Walks a department by each means the form offers and checks that 20001 of department 2 does not
// turn up.
TEST_F(VoucherPagesTest, FromTheLedgerThePageKeysNavigatorAndNumberSearchWalkTheDepartment) {
  NumberPerDepartment();
  // Day and amount follow the number: 30004 is dated 4 May with 400, 30007 is dated 7 May with
  // 700. The amount on screen therefore tells which voucher was loaded.
  for (int day = 4; day <= 7; ++day) AddVoucher(30000 + day, 3, "52100", "10100", 100 * day, "", rtl::EncodeDate(2024, 5, day));
  AddVoucher(20001, 2, "52100", "10100", 50);
  FromLedger(30005, 3);
  WithVoucherForm([&](TInput3& f) {
    EXPECT_EQ(f.EditEx1->Text(), "30005");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_EQ(Shown(f.Lkei), "500");
    // The third Page Down is pressed on the last voucher and must stay there, without falling into
    // a new one. The Page Up after it moves a full step back, so the extra key press is not
    // counted.
    const std::pair<Qt::Key, const char*> walk[] = {{Qt::Key_PageDown, "30006"},
                                                    {Qt::Key_PageDown, "30007"},
                                                    {Qt::Key_PageDown, "30007"},
                                                    {Qt::Key_PageUp, "30006"}};
    for (const auto& [key, expected] : walk) {
      Key(key);
      EXPECT_EQ(f.EditEx1->Text(), expected);
      EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    }
    EXPECT_EQ(Shown(f.Lkei), "600");

    f.Edit3->SetFocus();
    Type("30004");
    Key(Qt::Key_Return);
    EXPECT_EQ(f.EditEx1->Text(), "30004");
    EXPECT_EQ(DateShown(f), "2024/5/4");

    // A new voucher keeps the date of the voucher shown last.
    f.Edit6->SetFocus();
    Key(Qt::Key_F5);
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    // One after the department's last number, although 30004 was on screen when F5 was pressed.
    EXPECT_EQ(f.EditEx1->Text(), "30008");
    EXPECT_EQ(DateShown(f), "2024/5/4");
    EXPECT_FALSE(f.Button1->Visible());

    // From a new voucher the navigator goes to the department's last voucher first.
    ClickNavigator(f, ui::nbPrior);
    // Leaving a new voucher, the form sets the list to its last row after the navigator has moved
    // it. The first click therefore shows 30007, and only the second one steps back.
    EXPECT_EQ(f.EditEx1->Text(), "30007");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    ClickNavigator(f, ui::nbPrior);
    EXPECT_EQ(f.EditEx1->Text(), "30006");
    ClickNavigator(f, ui::nbFirst);
    EXPECT_EQ(f.EditEx1->Text(), "30004");
  });
}

// ---- the form's department ------------------------------------------------------------------

TEST_F(VoucherPagesTest, ChoosingADepartmentShowsItsLastVoucherASummaryOneIsRefused) {
  NumberPerDepartment();
  // Each department has several vouchers, so landing on the last one can be told from landing on
  // the first.
  for (int sno : {30004, 30005, 30006}) AddVoucher(sno, 3, "52100", "10100", 100);
  AddVoucher(20001, 2, "52100", "10100", 200);
  AddVoucher(20002, 2, "52200", "10100", 250);
  FromLedger(30005, 3);
  WithVoucherForm([&](TInput3& f) {
    ASSERT_EQ(f.EditEx1->Text(), "30005");
    f.ComboBox1->SetFocus();
    // The key moves the choice from 3 to 2, which runs the same handler as a choice with the
    // mouse.
    Key(Qt::Key_Up);
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 2);
    EXPECT_EQ(FormBumonID, 2);
    EXPECT_EQ(BumonID, 2);
    EXPECT_EQ(BumonCode, "2");
    EXPECT_EQ(BumonName, " 2 庫裏");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_EQ(f.EditEx1->Text(), "20002");
    // Counts department 2 alone: 20001 and 20002.
    EXPECT_EQ(f.EditEx14->Text(), "2");
    EXPECT_EQ(Shown(f.Lkei), "250");
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();

    // The voucher shown takes the focus to its day field after each choice.
    f.ComboBox1->SetFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(f.EditEx1->Text(), "30006");
    f.ComboBox1->SetFocus();
    // Moves on to department 4, which takes no entries. The choice, the globals and the list must
    // all stay on 3.
    Key(Qt::Key_Down);
    EXPECT_EQ(LastBox(), "ここは入力部門ではないので、選択できません。");
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 3);
    EXPECT_EQ(FormBumonID, 3);
    EXPECT_EQ(BumonID, 3);
    EXPECT_EQ(f.EditEx1->Text(), "30006");
    EXPECT_EQ(f.EditEx14->Text(), "3");
    // The flag is set only around the department check and must be back at 0 after a refusal too.
    EXPECT_EQ(DM->heigouShow, 0);
  });
}

// ---- changing pages -------------------------------------------------------------------------

TEST_F(VoucherPagesTest, LeavingTheEntryPageAsksToSaveTypedLinesAndTheSwitchIsStored) {
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100, "", rtl::EncodeDate(2024, 5, 1));
  FromMenu(1);
  // Taken before the form opens, to show later that answering No wrote nothing.
  const std::vector<Row> before = JournalRows();
  WithVoucherForm([&](TInput3& f) {
    ASSERT_EQ(f.EditEx1->Text(), "10002");
    // Turns the switch on; its storing is checked after the form has closed.
    Click(f.CheckBox3);
    ASSERT_TRUE(f.CheckBox3->Checked());
    TypeBalancedLine(f, "1200");
    // The answer is queued first, because the question appears during the click on the tab.
    driver.AnswerBox(ui::mrNo);
    ClickTab(f, 1);
    EXPECT_EQ(LastBox(), kUnsaved);
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtWarning);
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 1);
    EXPECT_FALSE(f.PanelH1->Visible());
    // With numbering per department the lines of the search need no department column.
    EXPECT_FALSE(f.LibXGrid1->Columns()[20]->Visible);
    EXPECT_EQ(JournalRows(), before);

    // Back on the entry page, the voucher under the list's cursor is corrected: the list
    // page left new mode, so the lines the user chose not to save are not asked for again.
    ClickTab(f, 0);
    // Still the one box from before, so coming back raised no second question.
    EXPECT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_EQ(f.EditEx1->Text(), "10001");
    EXPECT_TRUE(f.PanelH1->Visible());
    EXPECT_EQ(JournalRows(), before);

    // Yes saves the new voucher, then the page changes.
    Key(Qt::Key_F5);
    // The new voucher would otherwise keep 1 May from the voucher just shown; a date of its own
    // proves that the fields on screen are what gets stored.
    f.Edit4->SetText("2024");
    f.Edit5->SetText("6");
    f.Edit6->SetText("9");
    TypeBalancedLine(f, "1500");
    driver.AnswerBox(ui::mrYes);
    ClickTab(f, 3);
    EXPECT_EQ(LastBox(), kUnsaved);
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 3);
  });
  const std::vector<Row> saved = JournalRows("SNo = 10002");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].at("Lkingaku"), "1500");
  EXPECT_EQ(saved[0].at("hizuke"), "2024/06/09");
  // The line was typed without a department and takes the form's.
  EXPECT_EQ(saved[0].at("FlgT"), "1");
  EXPECT_EQ(JournalRows("SNo = 10001"), before);
  EXPECT_EQ(RegistP1(7345), 1);

  // Unchecked, the switch is stored as 0.
  VoucherEntryFlag = 1;
  WithVoucherForm([&](TInput3& f) {
    // A freshly made form shows the switch as the first one left it.
    EXPECT_TRUE(f.CheckBox3->Checked());
    Click(f.CheckBox3);
  });
  EXPECT_EQ(RegistP1(7345), 0);
}

// One form goes through the answers in turn: No, Yes, Yes with a refused save, then No and Yes on
// other ways out. Each step starts from the voucher the step before left on screen.
TEST_F(VoucherPagesTest, MovingAwayFromTypedLinesAsksFirstAndKeepsThemWhenTheSaveRefuses) {
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100, "", rtl::EncodeDate(2024, 5, 1));
  FromMenu(1);
  // Counts the stored lines of a number; 0 means that the voucher was not written.
  auto stored = [this](int SNo) { return JournalRows("SNo = " + std::to_string(SNo)).size(); };
  WithVoucherForm([&](TInput3& f) {
    ASSERT_EQ(f.EditEx1->Text(), "10002");
    f.Edit4->SetText("2024");
    f.Edit5->SetText("5");
    f.Edit6->SetText("20");
    // No: the lines go, nothing is stored.
    TypeBalancedLine(f, "700");
    driver.AnswerBox(ui::mrNo);
    f.Edit6->SetFocus();
    Key(Qt::Key_F5);
    EXPECT_EQ(LastBox(), kUnsaved);
    // The number was not used up, so the next new voucher gets 10002 again, now with empty lines.
    EXPECT_EQ(f.EditEx1->Text(), "10002");
    EXPECT_EQ(Shown(f.Lkei), "0");
    EXPECT_EQ(stored(10002), 0u);
    // Yes: stored, then the new voucher.
    TypeBalancedLine(f, "700");
    driver.AnswerBox(ui::mrYes);
    Key(Qt::Key_F5);
    EXPECT_EQ(stored(10002), 1u);
    EXPECT_EQ(f.EditEx1->Text(), "10003");
    // Yes to a voucher the save refuses: it stays on screen, the list is not moved.
    TypeLine(f, "900", "800");
    driver.AnswerBox(ui::mrYes);
    // Exactly two more boxes are expected, the question and the refusal. The count is asserted
    // because the next check indexes into the list.
    const size_t boxes = driver.Boxes().size();
    f.Edit6->SetFocus();
    Key(Qt::Key_PageUp);
    ASSERT_EQ(driver.Boxes().size(), boxes + 2);
    EXPECT_EQ(driver.Boxes()[boxes].Text, kUnsaved);
    EXPECT_EQ(LastBox(), "伝票が不備ですから登録できません。");
    EXPECT_EQ(f.EditEx1->Text(), "10003");
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    // The typed amount is still there to be corrected, as the move was given up.
    EXPECT_EQ(Shown(f.Lkei), "900");
    EXPECT_EQ(stored(10003), 0u);
    // The number search after a No.
    driver.AnswerBox(ui::mrNo);
    f.Edit3->SetFocus();
    Type("10001");
    Key(Qt::Key_Return);
    EXPECT_EQ(f.EditEx1->Text(), "10001");
    EXPECT_EQ(stored(10003), 0u);
    // Another department after a Yes: the voucher is stored in the department it was typed in.
    f.Edit6->SetFocus();
    // Starts a new voucher as 10003 once more, since neither earlier attempt stored that number.
    Key(Qt::Key_F5);
    TypeBalancedLine(f, "400");
    driver.AnswerBox(ui::mrYes);
    f.ComboBox1->SetFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(FormBumonID, 2);
    // Department 2 has no vouchers, so the form shows a new one under the first number of its
    // range.
    EXPECT_EQ(f.EditEx1->Text(), "20001");
  });
  const std::vector<Row> third = JournalRows("SNo = 10003");
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].at("Lkingaku"), "400");
  // Still department 1: the save runs before the form takes over the newly chosen department.
  EXPECT_EQ(third[0].at("FlgT"), "1");
}

// ---- the commands' routines -----------------------------------------------------------------

TEST_F(VoucherPagesTest, SaveFirstAndRefreshAfterwardsBringTheVoucherBack) {
  NumberPerDepartment();
  for (int sno : {30004, 30005, 30006, 30007}) AddVoucher(sno, 3, "52100", "10100", 100);
  FromLedger(30006, 3);
  WithVoucherForm([&](TInput3& f) {
    ASSERT_EQ(f.EditEx1->Text(), "30006");
    // Remembers a position, not a number: 30006 is the third of four.
    f.RememberListPosition();
    // Moves the working folder away, as a command's form might; the refresh must set it back to
    // the program's folder.
    std::filesystem::current_path(data.path());
    f.RefreshAfterwards();
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(ProgramDir));
    // The department change inside the refresh goes to the last voucher, so 30006 shows that the
    // remembered position was restored.
    EXPECT_EQ(f.EditEx1->Text(), "30006");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");

    // Nothing typed: no question.
    Key(Qt::Key_F5);
    // The new voucher 30008 has no amounts, so there is nothing to ask about.
    f.SaveFirst();
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    TypeBalancedLine(f, "800");
    driver.AnswerBox(ui::mrYes);
    f.SaveFirst();
    EXPECT_EQ(LastBox(), kUnsaved);
    // The save wrote 30008 and the form went on to the next number.
    EXPECT_EQ(f.EditEx1->Text(), "30009");
  });
  EXPECT_EQ(JournalRows("SNo = 30008").size(), 1u);
}

// ---- help ---------------------------------------------------------------------------------

TEST_F(VoucherPagesTest, HelpPanelsOpenTheMakersDocuments) {
  SetSiteBase("http://127.0.0.1:4711/");
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    // Made inside the open form, so the changed search path covers only the clicks below.
    PagesRecordingOpener opener(0);
    const std::pair<ui::TPanel*, std::string> panels[] = {
        {f.Panel8, "manual/journal-entry.pdf"},
        {f.Panel9, "manual/journal-examples-Morvix1.pdf"},
        {f.Panel10, "manual/journal-templates-check.pdf"},
        {f.Panel11, "manual/journal-list-search.pdf"},
        {f.Panel12, "manual/journal-templates-check.pdf"},
        {f.Panel13, "manual/journal-list-search.pdf"},
    };
    // Panels with the same document are clicked one after the other; each must open it again.
    for (const auto& [panel, document] : panels) {
      // The panels of the other pages are clicked as their pages show them.
      if (panel->Showing()) Click(panel);
      else panel->Click();
      // Take empties the record, so an opening left from the panel before cannot satisfy this
      // check.
      EXPECT_EQ(opener.Take(), "http://127.0.0.1:4711/" + document + "\n") << panel->Name();
    }
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  });
  WithVoucherForm([&](TInput3& f) {
    // Any exit code other than 0 will do: the form must then show the address, so that the user
    // can open it by hand.
    PagesRecordingOpener nothingOpensIt(4);
    Click(f.Panel8);
    EXPECT_EQ(LastBox(), "説明書を開けませんでした。\r\nhttp://127.0.0.1:4711/manual/journal-entry.pdf");
  });
  // The base outlives the form, so it is replaced before other tests run.
  SetSiteBase("");
}

// ---- pickers and a journal that does not open -----------------------------------------------

// A picker as the voucher form knows it: a form with its table.
class StandInPicker : public ui::TForm {
 public:
  // The parameters let one class play both pickers, each with its own table name and database.
  StandInPicker(db::TComponent* Owner, const char* TableName, const char* Database, const char* Table)
      : ui::TForm(Owner) {
    // Owned by the picker, so it is freed with it and needs no delete.
    table = new TKOLVEXTable(this);
    // The voucher form finds the table by this component name, which must match the one it asks
    // for.
    table->SetName(TableName);
    table->SetSessionName("BBB");
    table->SetDatabaseName(Database);
    table->SetTableName(Table);
    ++alive;
  }
  ~StandInPicker() override { --alive; }
  TKOLVEXTable* table;
  inline static int alive = 0;
};

TEST_F(VoucherPagesTest, ThePickersAreMadeOwnedOpenedAndReleasedWithTheForm) {
  // Both registrations are made before the form opens and, as locals of the test, last until after
  // it has closed.
  TScopedFormRegistration subAccounts("Thojo_SEL", [](db::TComponent* Owner) {
    return new StandInPicker(Owner, "Table1", "WWW", "hojokamoku");
  });
  TScopedFormRegistration departments("TBumon_SEL", [](db::TComponent* Owner) {
    return new StandInPicker(Owner, "BumonTB", "AAA", "BUMON");
  });
  OpenBooks(3);
  WithVoucherForm([&](TInput3& f) {
    // Only the two registered names lead to a picker; the form opens without the others.
    EXPECT_EQ(StandInPicker::alive, 2);
    ui::TForm* picker = f.AuxiliaryForm("Thojo_SEL");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->Owner(), &f);
    EXPECT_TRUE(f.AuxiliaryDataSet("Thojo_SEL", "Table1")->Active());
    db::TDataSet* bumon = f.AuxiliaryDataSet("TBumon_SEL", "BumonTB");
    ASSERT_NE(bumon, nullptr);
    EXPECT_TRUE(bumon->Active());
    EXPECT_EQ(bumon->FieldByName("code")->AsInteger(), 3);
    // A picker nobody registered is reported as a null pointer, which callers have to expect.
    EXPECT_EQ(f.AuxiliaryForm("Tkamoku_SEL"), nullptr);
  });
  // The test deletes no picker itself: closing the form releases them through their owner.
  EXPECT_EQ(StandInPicker::alive, 0);
}

TEST_F(VoucherPagesTest, AJournalThatDoesNotOpenTellsOfAProblemAndClosesTheForm) {
  OpenBooks(1);
  // Removes each file whose name without extension is that of the journal table, in any case, so
  // files that belong to the table go with it.
  for (const auto& entry : std::filesystem::directory_iterator(data.path()))
    if (rtl::LowerCase(entry.path().stem().string()) == "denpyou1") std::filesystem::remove(entry.path());
  // Opened directly rather than through the helper, because the result of ShowModal is what is
  // being tested. The form has to end the modal loop by itself, since no answer is prepared.
  TInput3* form = ui::TForm::Create<TInput3>(nullptr);
  const ui::TModalResult result = form->ShowModal();
  // Released before the checks, so a failing one does not leave the form behind.
  form->Release();
  EXPECT_EQ(result, ui::mrCancel);
  EXPECT_EQ(LastBox(), "問題が発生！！");
}

}  // namespace
}  // namespace app

// The company settings form driven as a user does: the fiscal-year start and the period
// the work header gets on closing (29 February included), the tax method and its
// captions, the corporation and its address, the passwords, the seal pictures, the hidden
// voucher size and the elimination options of the editions that have them.
#include "app/core/U_head.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/core/SiteAddress.h"
#include "app/core/app_testing.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Runs the real form with simulated keys and clicks, then checks the stored rows and the
// program-wide settings. Most tests go through Drive, which queues the user's actions, shows the
// form modally and returns after it has closed. Since the form saves on closing, what a test
// expects in the tables is checked after Drive, while the state of the controls is checked inside
// the callback. The helpers below reach the Qt widgets behind the form's own controls.
class HeadTest : public testing::AppFixture {
 protected:
  // Gives each test one year row and one corporation row. Options not set here, such as PM3, show
  // as choice 0 in the form, while PM2 starts at 1, so a test can see either one change. DataDir
  // is set because the form puts it in its caption.
  void SetUp() override {
    AppFixture::SetUp();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))},
                           {"PM1", int32_t(1)},
                           {"PM2", int32_t(1)}});
    AddRow("HM", "headM", {{"PM5", int32_t(1234)}});
    DataDir = data.str();
  }

  // Shows the form, lets Act drive it and closes it as the user does (the close box);
  // Then queues the answers of the dialogs Act opens.
  void Drive(const std::function<void(Thead&)>& Act, const std::function<void()>& Then = nullptr) {
    Thead* form = ui::TForm::Create<Thead>(nullptr);
    // The actions must be queued before ShowModal, which does not return until the form has
    // closed.
    driver.AnswerModal<Thead>([&](Thead& f) {
      Act(f);
      f.Close();
    });
    // Queued after the form's own handler, so the answers are in place before Act opens a dialog.
    if (Then) Then();
    form->ShowModal();
    form->Release();
  }
  static void TypeInto(ui::TControl* Edit, const std::string& Text) {
    Edit->SetFocus();
    // Selecting everything makes the typed text replace the old content instead of adding to it.
    // The cast requires the caller to pass a control derived from TMaskEdit.
    static_cast<ui::TMaskEdit*>(Edit)->SelectAll();
    Type(QString::fromStdString(Text));
  }
  static void ClickItem(ui::TRadioGroup* Group, int Item) {
    QList<QRadioButton*> buttons = Group->Widget()->findChildren<QRadioButton*>();
    // Stops before indexing past the last button. The assertion leaves only this helper, not the
    // calling test.
    ASSERT_GT(buttons.size(), Item);
    // Aims near the left edge at mid-height, where the round indicator is, because a button can be
    // wider than its text.
    QTest::mouseClick(buttons[Item], Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, buttons[Item]->height() / 2));
  }
  static void DoubleClick(ui::TControl* Control) {
    // The point (4, 4) lies inside even the small captionless Label1, which is 16 by 16.
    QTest::mouseDClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  }
  testing::Row YearHeader() { return QueryRows("AAA", "SELECT * FROM head")[0]; }
  testing::Row WorkHeader() { return QueryRows("WWW", "SELECT * FROM head")[0]; }
};

TEST_F(HeadTest, EnterMovesFromFieldToFieldAndEscLeaves) {
  Thead* form = ui::TForm::Create<Thead>(nullptr);
  bool closedByEsc = false;
  driver.AnswerModal<Thead>([&](Thead& f) {
    TypeInto(f.DBEdit2, "2022/04/01");
    Key(Qt::Key_Return);
    EXPECT_TRUE(f.HoujinmeiEdit->Focused());
    Type("テスト寺");
    Key(Qt::Key_Return);
    // Accepts any of the three address fields, so the test does not depend on the exact order
    // after the name.
    EXPECT_TRUE(f.YubinEdit->Focused() || f.DenwaEdit->Focused() || f.JusyoEdit->Focused());
    EXPECT_EQ(f.HoujinmeiEdit->Text(), "テスト寺");
    Key(Qt::Key_Escape);
    closedByEsc = f.ModalResult() != ui::mrNone;
    // If Esc did not close the form, this does, so the test ends with a failed expectation instead
    // of waiting forever in ShowModal.
    if (!closedByEsc) f.Close();
  });
  form->ShowModal();
  form->Release();
  EXPECT_TRUE(closedByEsc);
}

TEST_F(HeadTest, AYearBeginningOn29FebruaryClosesWithItsPeriodTo28February) {
  Drive([&](Thead& f) {
    EXPECT_TRUE(f.DBEdit2->Focused());
    EXPECT_EQ(f.DBEdit2->Text(), "2021/04/01");
    // A year from this day has no 29 February to end on, so the period must run to 2025/02/28.
    TypeInto(f.DBEdit2, "2024/02/29");
  });
  EXPECT_TRUE(driver.Boxes().empty()) << "no error after the settings were saved";
  EXPECT_EQ(YearHeader().at("会計期首"), "2024/02/29");
  const testing::Row work = WorkHeader();
  EXPECT_EQ(work.at("会計期首"), "2024/02/29");
  EXPECT_EQ(work.at("自期日"), "2024/02/29");
  EXPECT_EQ(work.at("至期日"), "2025/02/28");
}

TEST_F(HeadTest, SimplifiedTaxSwitchesTheTaxCaptionsOnClosing) {
  // Makes sure the method starts at 0, so the 1 expected later can only come from this close.
  ASSERT_EQ(TaxMethod, 0);
  Drive([&](Thead& f) {
    EXPECT_EQ(f.RadioGroup3->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 1);
    ClickItem(f.RadioGroup3, 1);
    // The seeded 1 becomes 0, which shows that the date style is saved too, not just the tax
    // method.
    ClickItem(f.RadioGroup2, 0);
  });
  EXPECT_EQ(TaxMethod, 1);
  EXPECT_EQ(DateStyle, 0);
  EXPECT_EQ(SNoPerBumon, 1);
  EXPECT_EQ(ZeiKubunCaption[1], "率90(8%)");
  EXPECT_EQ(ZeiKubunCaption[12], "率40(10%)");
  EXPECT_EQ(YearHeader().at("PM3"), "1");
  EXPECT_EQ(YearHeader().at("PM2"), "0");
}

TEST_F(HeadTest, TheCorporationGoesToTheProgramFolderAndTheWorkHeader) {
  Drive([&](Thead& f) {
    TypeInto(f.HoujinmeiEdit, "宗教法人　妙法寺");
    TypeInto(f.YubinEdit, "600-8216");
    TypeInto(f.DenwaEdit, "075-000-0000");
    TypeInto(f.JusyoEdit, "京都市下京区");
  });
  EXPECT_EQ(Houjinmei, "宗教法人　妙法寺");
  const testing::Row m = QueryRows("HM", "SELECT * FROM headM")[0];
  EXPECT_EQ(m.at("法人名"), "宗教法人　妙法寺");
  // The work header is checked for the postal code, address and telephone, the three fields the
  // form copies from headM on closing.
  const testing::Row work = WorkHeader();
  EXPECT_EQ(work.at("郵便番号"), "600-8216");
  EXPECT_EQ(work.at("住所"), "京都市下京区");
  EXPECT_EQ(work.at("電話"), "075-000-0000");
}

TEST_F(HeadTest, PasswordsAreEditedAndTheOldDefaultBecomesTheNewOne) {
  Exec("HM", "UPDATE headM SET PM5 = 60918");
  Drive([&](Thead& f) {
    // The replacement already shows in the edit while the file still holds the old value; the
    // query after closing proves that it was saved as well.
    EXPECT_EQ(f.RDBEdit7->Text(), "5807");
    TypeInto(f.RDBEdit8, "24680");
  });
  const testing::Row m = QueryRows("HM", "SELECT PM4, PM5 FROM headM")[0];
  EXPECT_EQ(m.at("PM5"), "5807");
  EXPECT_EQ(m.at("PM4"), "24680");
}

TEST_F(HeadTest, SealPicturesAreReadFromBitmapsAndDeletedOnlyOnYes) {
  const std::string bmp = program.file("印影.bmp");
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(bmp), "BMP"));
  std::ifstream in(bmp, std::ios::binary);
  // The picture fields are expected to hold the bitmap file byte for byte, so the file itself
  // serves as the reference.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});

  Drive([&](Thead& f) {
    // Button index 1 belongs to the second seal, so its picture ends up in image2; index 3
    // likewise goes to image4.
    f.LoadButton[1]->Click();
    EXPECT_TRUE(f.DBImage[1]->HasPicture());
    f.LoadButton[3]->Click();
  }, [&] {
    // One path for each of the two load clicks, since each opens its own file dialog.
    driver.AnswerPath(bmp);
    driver.AnswerPath(bmp);
  });
  EXPECT_EQ(YearHeader().at("image2"), bytes);
  EXPECT_EQ(YearHeader().at("image4"), bytes);

  // Starts from the pictures saved by the first showing, so one removal and one refusal can be
  // compared in the same row.
  Drive([&](Thead& f) {
    f.DeleteButton[1]->Click();  // Yes
    EXPECT_FALSE(f.DBImage[1]->HasPicture());
    f.DeleteButton[3]->Click();  // a hurried Return keeps the seal
  }, [&] {
    driver.AnswerBox(ui::mrYes);
    // Return takes the box's default button, so image4 surviving shows that the default is not
    // Yes.
    driver.AnswerBoxWithReturn();
  });
  EXPECT_EQ(driver.Boxes().back().Text, "印影を削除します。");
  EXPECT_EQ(YearHeader().at("image2"), "");
  EXPECT_EQ(YearHeader().at("image4"), bytes);
}

TEST_F(HeadTest, TheVoucherSizeAppearsOnADoubleClickAndStaysAt99OnceChosen) {
  Drive([&](Thead& f) {
    EXPECT_FALSE(f.RadioGroup5->Visible());
    DoubleClick(f.Label1);
    EXPECT_TRUE(f.RadioGroup5->Visible()) << "still in view after the message";
    EXPECT_TRUE(f.RadioGroup5->Enabled());
    ClickItem(f.RadioGroup5, 1);
  });
  EXPECT_EQ(driver.Boxes().back().Text.rfind("１頁の最大仕訳数を選択できますが", 0), 0u);
  EXPECT_EQ(YearHeader().at("PM5"), "1");

  // A second showing is needed because the message depends on the stored PM5, which the first
  // close set to 1.
  Drive([&](Thead& f) {
    DoubleClick(f.Label1);
    EXPECT_FALSE(f.RadioGroup5->Enabled());
    DoubleClick(f.Label2);
    EXPECT_TRUE(f.RadioGroup5->Enabled()) << "the label 会計期首 unlocks it";
  });
  EXPECT_EQ(driver.Boxes().back().Text.rfind("現在１伝票９９仕訳を選択されていますので", 0), 0u);
  // Unlocking the group does not alter the choice, so the size is still 99 after the second close.
  EXPECT_EQ(VoucherLines, 99);
}

TEST_F(HeadTest, EliminationOptionsShowOnlyForTheEditionsThatHaveThem) {
  struct Case {
    const char* edition;
    bool shown;
    const char* third;
  } cases[] = {
      {"Morvix1", false, "③　○○区分間のみを自動で内部取引消去する【推奨】"},
      {"Brimex2", true, "③　○○区分間のみを自動で内部取引消去する【推奨】"},
      {"Dusorx4", true, "③　他会計振替や他会計への繰入繰出のみを自動で内部取引消去する【推奨】"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    // Sets the third option again for each case, because a case that shows the group saves 1 over
    // it.
    Exec("AAA", "UPDATE head SET PM4 = 2");
    EditionCode = c.edition;
    Drive([&](Thead& f) {
      EXPECT_EQ(f.RadioGroup4->Visible(), c.shown);
      EXPECT_EQ(f.Panel3->Visible(), c.shown);
      EXPECT_EQ(f.RadioGroup4->Items()[2], c.third);
      EXPECT_EQ(f.RadioGroup4->ItemIndex(), 2);
      EXPECT_EQ(f.Width(), 826);
      EXPECT_EQ(f.Height(), 587);
      EXPECT_EQ(f.Caption(), "データパス名【" + data.str() + "】");
      if (c.shown) ClickItem(f.RadioGroup4, 1);
    });
    // Where the group is hidden, the close writes back the index it loaded, so 2 survives; where
    // it is shown, the click makes it 1.
    EXPECT_EQ(NaitoriMode, c.shown ? 1 : 2);
  }
}

TEST_F(HeadTest, HelpPanelsOpenTheMakersDocuments) {
  // A recording desktop opener first on PATH.
  testing_support::TempDir bin;
  const std::string record = bin.file("record");
  {
    std::ofstream(bin.file("xdg-open")) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
  }
  ::chmod(bin.file("xdg-open").c_str(), 0755);
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (bin.path().string() + ":" + oldPath).c_str(), 1);
  SetSiteBase("http://127.0.0.1:9/");
  Drive([&](Thead& f) {
    f.Panel1->Click();
    f.Panel2->Click();
  });
  ::setenv("PATH", oldPath.c_str(), 1);
  SetSiteBase("");
  std::ifstream in(record);
  const std::string opened((std::istreambuf_iterator<char>(in)), {});
  // One line per click, each the site base followed by the document's relative path.
  EXPECT_EQ(opened, "http://127.0.0.1:9/help/kaikeikisyu.pdf\nhttp://127.0.0.1:9/help/syouhizei.pdf\n");
}

}  // namespace
}  // namespace app

// The voucher documents driven as a user does: the lines of a range classed as income or
// expenditure with their budget classification, the budget figures of the slip, the
// seal-box lines, the range refused unless it is two numbers, the formats that print
// nothing, and the settings kept between showings.
#include "app/journal/U_cyosyosettei.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/core/FormRegistry.h"
#include "app/core/U_DM.h"
#include "app/journal/U_Input3.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::Row;
using testing::VoucherLine;
using V = testing::FieldValues;

// Sends a mouse press and release to the middle of the control's own widget, so the click takes
// the same event path as a user's instead of calling the handler directly. The point is relative
// to the widget, not to the window.
void Click(ui::TControl* Control) {
  QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(Control->Width() / 2, Control->Height() / 2));
}

// Full-width and narrow blanks out, as pdftotext reads them back unevenly.
std::string SqueezedSettings(std::string Text) {
  // The full-width blank takes three bytes in UTF-8, so blank.size() bytes are erased, not one.
  // The search restarts from the beginning after each erase and ends when the blank is no longer
  // found. Newlines go too, so a text that the PDF breaks over two lines still matches.
  for (const std::string blank : {"　", " ", "\n"})
    for (size_t p; (p = Text.find(blank)) != std::string::npos;) Text.erase(p, blank.size());
  return Text;
}

// Gives the tests a fixed day, the budget headings their accounts fall under, and helpers to enter
// lines, drive the modal window and read the work table back.
class DocumentsTest : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    // The income slip is expected to print 2024/09/12 and the issue date follows the clock, so the
    // day is fixed before a window is created.
    rtl::SetClockOverride(rtl::EncodeDate(2024, 9, 12));
    // In the expected rows the FlgA 3 accounts supply kan and the FlgA 2 accounts supply kou:
    // 41000 comes out under 40000 and 40100, 52200 under 50000 and 51000. Changing a code or name
    // here changes the strings the tests compare.
    AddJournalAccount("40000", "収入の部", V{{"FlgA", int16_t(3)}, {"FlgB", int16_t(2)}});
    AddJournalAccount("40100", "寄付金", V{{"FlgA", int16_t(2)}, {"FlgB", int16_t(2)}});
    AddJournalAccount("50000", "支出の部", V{{"FlgA", int16_t(3)}, {"FlgB", int16_t(2)}});
    AddJournalAccount("51000", "管理費", V{{"FlgA", int16_t(2)}, {"FlgB", int16_t(2)}});
    // This name tests the shortening: setu is expected as 消耗品費, without the part up to the
    // full-width slash and without the blank. The account supplies the fourth level, so moku shows
    // 事業費 while moku1 still holds 52110.
    AddJournalAccount("52110", "文具／消耗 品費",
                      V{{"FlgB", int16_t(2)}, {"FlgC", int16_t(0)}, {"FlgE", int16_t(1)}});
  }
  // The clock override is set through a free function, outside the fixture object, so it would
  // carry over into later tests if it were not cleared here.
  void TearDown() override {
    rtl::ClearClockOverride();
    JournalFixture::TearDown();
  }

  // Enters one journal line with the same amount on both sides. L is the debit account and R the
  // credit account, so "10100", "41000" is cash received. Bumon is the department, and the fixed
  // date is the one the slip test expects in Phiduke.
  void Line(int SNo, int Sub, const std::string& L, const std::string& R, double Amount, int Bumon,
            const std::string& Teki1 = "", const std::string& Teki2 = "") {
    VoucherLine l;
    l.SNo = SNo;
    l.Sub_No = Sub;
    l.hizuke = rtl::EncodeDate(2024, 8, 27);
    l.Lcode = L;
    l.Rcode = R;
    l.Lkingaku = l.Rkingaku = Amount;
    l.FlgT = Bumon;
    l.tekiyou1 = Teki1;
    l.tekiyou2 = Teki2;
    AddVoucherLine(l);
  }

  // Shows the window over the range From-To in the format (1-12); Act runs while it shows.
  void Show(const std::string& From, const std::string& To, int Format,
            const std::function<void(Tcyosyosettei&)>& Act) {
    auto* f = ui::TForm::Create<Tcyosyosettei>(nullptr);
    // The answer is queued before ShowModal because that call does not return until the window
    // closes. It runs after the saved settings are loaded, so the range and format set here
    // replace the restored ones. The captured references stay valid, as ShowModal ends before Show
    // does.
    driver.AnswerModal<Tcyosyosettei>([&](Tcyosyosettei& d) {
      d.SNoFrom->SetText(From);
      d.SNoTo->SetText(To);
      // Formats count from 1 and the radio items from 0, so format 12 is item 11. Passing 0 keeps
      // the format the window restored.
      if (Format > 0) d.RadioGroup1->SetItemIndex(Format - 1);
      Act(d);
      d.Close();
    });
    f->ShowModal();
    f->Release();
  }

  // Queues an answer for one preview; Seen runs on the window and its report first.
  void AnswerPreview(Tcyosyosettei& D, const std::function<void(report::TReport&)>& Seen) {
    // Call this before the click that prints, since the preview opens modally inside that click.
    // Seen is copied because the answer runs after this function has returned; D is held by
    // reference and must still be showing. LastReport is read at that moment, so with several
    // previews queued each answer sees the report then on screen.
    driver.AnswerModal<report::TPreviewForm>([&D, Seen](report::TPreviewForm& preview) {
      Seen(*D.LastReport());
      preview.SetModalResult(ui::mrOk);
    });
  }

  // Cyosyo as stored: one "SNo-SubNo kubun kin kan/kou/moku/setu kan1 moku1 other" per row.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // Empty fields leave their separators in place: an unclassed line reads "30001-4", three
    // blanks, "///" and three blanks, and a line without a setu ends its levels with "/". The
    // explicit order makes the result comparable as a whole vector.
    for (const Row& r : QueryRows("WWW", "Select SNo, SubNo, kubun, kin, kan, kou, moku, setu, kan1, moku1, "
                                         "kamokumei From Cyosyo Order By SNo, SubNo"))
      rows.push_back(r.at("SNo") + "-" + r.at("SubNo") + " " + r.at("kubun") + " " + r.at("kin") + " " +
                     r.at("kan") + "/" + r.at("kou") + "/" + r.at("moku") + "/" + r.at("setu") + " " +
                     r.at("kan1") + " " + r.at("moku1") + " " + r.at("kamokumei"));
    return rows;
  }
};

TEST_F(DocumentsTest, LinesAreClassedWithTheBudgetLevelsOfTheirMainAccount) {
  Line(30001, 1, "10100", "41000", 50000, 3);  // a gift received
  Line(30001, 2, "10100", "52200", 2000, 3);   // a refund of an expense
  Line(30001, 3, "52110", "10100", 3300, 3);   // an expense paid in cash
  Line(30001, 4, "10200", "10100", 1000, 3);   // a transfer: neither
  // Format 12 takes the refund as income; format 4 leaves it unclassed.
  struct Case {
    int Format;
    int Previews;
    std::vector<std::string> Rows;
  };
  // Both formats preview twice, once for the income rows and once for the expenditure rows. The
  // classed lines take their levels from the account that is not cash, and the last column names
  // the other side, 現金.
  const std::vector<Case> cases = {
      {12, 2,
       {"30001-1 1 50000 収入の部/寄付金/寄付金収入/ 40000 41000 現金",
        "30001-2 1 2000 支出の部/管理費/通信費/ 50000 52200 現金",
        "30001-3 0 3300 支出の部/管理費/事業費/消耗品費 50000 52110 現金", "30001-4   ///   "}},
      {4, 2,
       {"30001-1 1 50000 収入の部/寄付金/寄付金収入/ 40000 41000 現金", "30001-2   ///   ",
        "30001-3 0 3300 支出の部/管理費/事業費/消耗品費 50000 52110 現金", "30001-4   ///   "}}};
  for (const Case& c : cases) {
    Show("30001", "30001", c.Format, [&](Tcyosyosettei& d) {
      for (int i = 0; i < c.Previews; ++i) AnswerPreview(d, [](report::TReport&) {});
      Click(d.Button1);
    });
    EXPECT_EQ(Rows(), c.Rows) << "format " << c.Format;
  }
}

// The range holds only 30006, but the totals cover the three gifts to 41000, including the one in
// department 2: 30,000 + 70,000 + 50,000 = 150,000 planned. Without the slip's own 50,000 that is
// 100,000 already settled, and the budget of 200,000 less 150,000 leaves 50,000.
TEST_F(DocumentsTest, TheIncomeSlipShowsTheBudgetFiguresOfTheWholeJournal) {
  SetDeptAccount(3, "41000", V{{"予算", 200000.0}});
  Line(30002, 1, "10100", "41000", 30000, 3);
  Line(20001, 1, "10100", "41000", 70000, 2);
  Line(30006, 1, "10100", "41000", 50000, 3, "寄付", "山田");
  // Declared outside the window's callback so that the exported file still exists when its pages
  // are read after the window has closed.
  testing_support::TempDir out;
  const std::string pdf = out.file("slip.pdf");
  Show("30006", "30006", 12, [&](Tcyosyosettei& d) {
    AnswerPreview(d, [&](report::TReport& r) {
      db::TDataSet& c = *d.CyosyoTB;
      EXPECT_EQ(c.FieldByName("予算")->AsFloat(), 200000);
      EXPECT_EQ(c.FieldByName("執行後予算")->AsFloat(), 50000);
      EXPECT_EQ(c.FieldByName("執行予定額累計")->AsFloat(), 150000);
      EXPECT_EQ(c.FieldByName("出納済額累計")->AsFloat(), 100000);
      EXPECT_EQ(c.FieldByName("Pbumonmei")->AsString(), "墓地");
      EXPECT_EQ(c.FieldByName("Phiduke")->AsString(), "2024年   8月   27日");
      EXPECT_TRUE(r.Shape("Shape1").Visible);
      // Exported while the preview is open, because the report belongs to the window and is gone
      // once Show returns.
      r.ExportPdf(pdf);
    });
    Click(d.Button1);
  });
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  const std::string page = SqueezedSettings(pages[0]);
  for (const char* text : {"【収入票】", "50,000", "150,000", "100,000", "200,000", "収入の部", "寄付金収入",
                           "2024/09/12"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
}

TEST_F(DocumentsTest, FormatFourStrikesTheEmptySealBoxesAndAddressesThePayment) {
  Line(30003, 1, "52200", "10100", 4400, 3);
  Show("30003", "30003", 4, [&](Tcyosyosettei& d) {
    d.Syokumei[0]->SetText("住職");
    d.Syokumei[1]->SetText("責任役員");
    d.CheckBox1->SetChecked(true);
    d.EditMeisyo->SetText("○○商店　殿");
    AnswerPreview(d, [](report::TReport& r) {
      EXPECT_EQ(r.Memo("MemoTitle").Text.find("支出命令書兼請求領収書") != std::string::npos, true);
      EXPECT_EQ(r.Memo("Memo18").Text, "住職");
      EXPECT_EQ(r.Memo("Memo15").Text, "○○商店　殿");
      std::vector<bool> lines;
      for (int i = 1; i <= 5; ++i) lines.push_back(r.Line("Line" + std::to_string(i)).Visible);
      // The first two titles are filled, so boxes 1 and 2 stay unstruck and the three empty ones
      // get their line.
      EXPECT_EQ(lines, (std::vector<bool>{false, false, true, true, true}));
    });
    Click(d.Button1);  // one preview: no income line in the range
  });
}

TEST_F(DocumentsTest, ARangeThatIsNotTwoNumbersIsToldAndLeavesTheTableAsItWas) {
  Line(30001, 1, "10100", "41000", 50000, 3);
  Show("30001", "30001", 10, [&](Tcyosyosettei& d) {
    // A valid print first puts one row into Cyosyo, which gives the refused ranges something to
    // leave untouched. No preview is queued for them, since they must stop at the message.
    AnswerPreview(d, [](report::TReport&) {});
    Click(d.Button1);
    // The three pairs cover letters, an empty end and a text that starts with a digit but is not a
    // number, so looking at the first character is not enough to accept a value.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"abc", "30001"}, {"30001", ""}, {"1) or (1=1", "30001"}}) {
      d.SNoFrom->SetText(from);
      d.SNoTo->SetText(to);
      Click(d.Button1);
      EXPECT_EQ(driver.Boxes().back().Text, "伝票番号を数字で入れて下さい。") << from << "~" << to;
    }
  });
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(DocumentsTest, FormatsWithoutADocumentPrintNothingAndEachShowsItsOwnFields) {
  Line(30001, 1, "10100", "41000", 50000, 3);
  struct Case {
    int Format;
    bool Head, Teki, Codes, Lines, Memo, Pairs;
  };
  for (const Case& c : std::vector<Case>{{1, true, true, true, false, false, false},
                                         {2, true, true, false, false, false, false},
                                         {3, false, false, false, false, false, false},
                                         {6, true, false, true, true, true, false},
                                         {7, true, false, false, true, false, false},
                                         {9, true, false, false, false, false, true},
                                         {11, true, false, false, false, false, false}}) {
    Show("30001", "30001", 0, [&](Tcyosyosettei& d) {
      d.RadioGroup1->SetItemIndex(c.Format - 1);
      // The handler is called directly so that the visibility is applied even if the chosen item
      // was already the selected one.
      d.RadioGroup1Click();
      EXPECT_EQ(d.Panel1->Visible(), c.Head) << c.Format;
      EXPECT_EQ(d.RadioGroup2->Visible(), c.Teki) << c.Format;
      EXPECT_EQ(d.Panel2->Visible(), c.Codes) << c.Format;
      EXPECT_EQ(d.RadioGroup3->Visible(), c.Lines) << c.Format;
      EXPECT_EQ(d.Panel3->Visible(), c.Memo) << c.Format;
      EXPECT_EQ(d.Panel4->Visible(), c.Pairs) << c.Format;
      // A format without a document: no preview (none is answered) and no table rows.
      if (c.Format != 9) Click(d.Button1);
    });
  }
  EXPECT_TRUE(Rows().empty());
}

TEST_F(DocumentsTest, TheAddresseeFollowsThePairChoiceOrTheDepartment) {
  Line(20005, 1, "52200", "10100", 1500, 2);
  Show("20005", "20005", 8, [&](Tcyosyosettei& d) {
    for (int i = 0; i < 6; ++i) d.Meisyo[i]->SetText("名" + std::to_string(i + 1));
    // Choice 1 is the second pair, Meisyo[2] and Meisyo[3], which the loop above named 名3 and 名4:
    // the upper name is the addressee, the lower one the signature.
    d.RadioGroup4->SetItemIndex(1);  // 連合
    AnswerPreview(d, [](report::TReport& r) {
      EXPECT_EQ(r.Memo("Memodono").Text, "　　名3　　殿");
      EXPECT_EQ(r.Memo("Memoshimei").Text, "　　    氏　名     名4　　印");
      EXPECT_EQ(r.Memo("memohan7").Text, "回　　　　　議");
    });
    Click(d.Button1);
    // The refund record takes its pair from the department of the range's last line.
    d.RadioGroup1->SetItemIndex(8);
    AnswerPreview(d, [](report::TReport& r) {
      EXPECT_EQ(r.Memo("Memodono3").Text, "名3");
      EXPECT_EQ(r.Memo("Memodono").Text, "　　　　　　　名3");
      EXPECT_EQ(r.Memo("Memoshimei").Text, "　　　　　　　名4　　印");
    });
    Click(d.Button1);
  });
}

TEST_F(DocumentsTest, SettingsComeBackOnReopeningWithTodayAsTheIssueDate) {
  Show("1", "1", 12, [&](Tcyosyosettei& d) {
    EXPECT_EQ(d.EditNendo->Text(), "2024年度");
    EXPECT_EQ(d.EditHoho->Text(), "現金");
    EXPECT_EQ(d.EditRyosyu->Text(), "上記の金額確かに領収しました。");
    d.EditNendo->SetText("令和6年度");
    d.Syokumei[5]->SetText("会計");
    d.CheckBox1->SetChecked(true);
    // A date other than today, so that the second showing can prove it is not restored.
    d.DateEdit1->SetDate(rtl::EncodeDate(2024, 1, 5));
    // Enter moves from box to box.
    d.SNoFrom->SetFocus();
    Key(Qt::Key_Return);
    EXPECT_EQ(d.ActiveControl(), d.SNoTo);
  });
  // The window was closed without printing, so saving the settings must not have built any rows.
  EXPECT_EQ(QueryRows("WWW", "Select * From Cyosyo").size(), 0u);
  // P1 holds the item index, not the format number: format 12 is stored as 11.
  EXPECT_EQ(QueryRows("AAA", "Select S6, P1, P3 From Regist2 Where ID=101").at(0).at("P1"), "11");
  rtl::SetClockOverride(rtl::EncodeDate(2024, 9, 13));
  // A new window object a day later, with format 0 so that Show does not overwrite the restored
  // choice. What it shows must therefore come from the stored settings, except for the issue date,
  // which follows the clock.
  Show("1", "1", 0, [&](Tcyosyosettei& d) {
    EXPECT_EQ(d.Format(), 12);
    EXPECT_EQ(d.EditNendo->Text(), "令和6年度");
    EXPECT_EQ(d.Syokumei[5]->Text(), "会計");
    EXPECT_TRUE(d.CheckBox1->Checked());
    EXPECT_EQ(d.DateEdit1->Date(), rtl::EncodeDate(2024, 9, 13));
  });
}

TEST_F(DocumentsTest, TheVoucherFormOpensTheDocumentsOnTheVoucherShown) {
  // The voucher form gets the documents window through the registry by class name, so the
  // registration has to exist before the button is clicked; it lasts until the end of this test.
  TScopedFormRegistration documents(
      "Tcyosyosettei", [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<Tcyosyosettei>(Owner); });
  OpenBooks(3);
  WithVoucherForm([&](TInput3& f) {
    ASSERT_TRUE(f.Button9->Enabled());
    const std::string shown = f.EditEx1->Text();
    // Without this, two empty range boxes would match an empty voucher number and the comparison
    // below would pass.
    ASSERT_FALSE(shown.empty());
    std::string from, to, caption;
    // The values are copied out while the window is open, since it closes before the click returns
    // and the checks run.
    driver.AnswerModal<Tcyosyosettei>([&](Tcyosyosettei& d) {
      from = d.SNoFrom->Text();
      to = d.SNoTo->Text();
      caption = d.Caption();
      d.Close();
    });
    Click(f.Button9);
    EXPECT_EQ(caption, "調書作成");
    EXPECT_EQ(from, shown);
    EXPECT_EQ(to, shown);
  });
}

}  // namespace
}  // namespace app

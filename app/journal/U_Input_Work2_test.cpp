// The voucher tools driven as a user does: the window shown modally, its commands clicked,
// every question answered through the test driver, the journal, the header and the
// learning boxes read back from disk.
#include "app/journal/U_Input_Work2.h"

#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <stdexcept>

#include "app/core/FormRegistry.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/main_testing.h"
#include "app/journal/U_denpyo_Bhenkou.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using rtl::EncodeDate;
using testing::JournalFixture;
using testing::JournalLine;
using testing::Row;

class ToolsTest : public JournalFixture {
 protected:
  // Shows the tools window as the voucher form does and runs Act while it is open; the
  // window is closed afterwards unless a command closed it.
  void WithTools(const std::function<void(TInput_Work2&)>& Act) {
    auto* form = ui::TForm::Create<TInput_Work2>(nullptr);
    driver.AnswerModal<TInput_Work2>([&](TInput_Work2& f) {
      Act(f);
      closedByCommand = f.ModalResult() != ui::mrNone;
      if (!closedByCommand) f.SetModalResult(ui::mrCancel);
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

  // Focuses Edit, types Text over what it holds.
  static void TypeInto(ui::TEdit* Edit, const QString& Text) {
    Edit->SetFocus();
    Edit->SetText("");
    Type(Text);
  }

  // "SNo-Sub_No tekiyou2" of every line in key order: tekiyou2 names the line's old key.
  std::vector<std::string> Keys() {
    std::vector<std::string> got;
    for (const Row& r : JournalRows()) got.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("tekiyou2"));
    return got;
  }

  std::string HeaderPM1() { return QueryRows("AAA", "SELECT PM1 FROM Head")[0].at("PM1"); }

  // One line whose tekiyou2 records its old key.
  void Line(int SNo, int Sub, rtl::TDateTime Date, std::optional<int> Bumon, const std::string& Text = "") {
    AddLine({.SNo = SNo, .Sub_No = Sub, .hizuke = Date, .Lcode = "52100", .Lkingaku = 100, .Rcode = "10100",
             .Rkingaku = 100, .tekiyou1 = Text,
             .tekiyou2 = "old" + std::to_string(SNo) + "-" + std::to_string(Sub), .FlgT = Bumon});
  }

  // Clicks the renumbering with the numbering mode Mode and answers its question Yes.
  void RenumberAs(TInput_Work2& f, int Mode) {
    f.RadioGroup3->SetItemIndex(Mode);
    driver.AnswerBox(ui::mrYes);
    Click(f.Button1);
  }

  bool closedByCommand = false;
};

// ---- the window -------------------------------------------------------------------------

TEST_F(ToolsTest, OpeningShowsTheSettingsAndClosingWritesThemBack) {
  NumberPerDepartment();
  AddRow("HM", "headM", {{"PM15", int32_t(1)}, {"PM13", int32_t(1)}});
  OpenBooks(2);
  WithTools([&](TInput_Work2& f) {
    EXPECT_EQ(f.Caption(), "庫裏");
    EXPECT_EQ(f.Width(), 850);
    EXPECT_EQ(f.Height(), 744);
    EXPECT_EQ(f.RadioGroup3->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup5->ItemIndex(), 1);
    EXPECT_EQ(f.DateEdit1->Date(), EncodeDate(2024, 4, 1));
    EXPECT_EQ(f.ck1->Caption(), ZeiKubunCaption[1]);
    EXPECT_FALSE(f.Button5->Visible());
    // The accountant-office CSV shows and hides with each double-click on its label.
    QTest::mouseDClick(f.Label25->Widget(), Qt::LeftButton);
    EXPECT_TRUE(f.Button5->Visible());
    QTest::mouseDClick(f.Label25->Widget(), Qt::LeftButton);
    EXPECT_FALSE(f.Button5->Visible());
    // Changing the numbering choice without renumbering stores nothing.
    f.RadioGroup3->SetItemIndex(0);
    f.RadioGroup2->SetItemIndex(0);
  });
  EXPECT_EQ(HeaderPM1(), "1");
  const std::vector<Row> rows = QueryRows("HM", "SELECT PM13, PM15 FROM headM");
  ASSERT_EQ(rows.size(), 1u);
  const Row& settings = rows[0];
  EXPECT_EQ(settings.at("PM15"), "0");
  EXPECT_EQ(settings.at("PM13"), "1") << "written back unchanged";
}

// ---- renumbering ---------------------------------------------------------------------------

TEST_F(ToolsTest, OneSequenceNumbersVouchersByDateThenOldNumber) {
  NumberPerDepartment();
  const std::string wide = "全角二十文字の摘要をここに書いて確かめる";  // 20 full-width characters
  Line(7, 1, EncodeDate(2024, 5, 1), 1);
  Line(7, 2, EncodeDate(2024, 5, 1), 1, wide);
  Line(2, 1, EncodeDate(2024, 5, 1), 2);
  Line(10, 1, EncodeDate(2024, 4, 15), 3);
  // One voucher whose lines carry two dates becomes two.
  Line(4, 1, EncodeDate(2024, 6, 1), 1);
  Line(4, 2, EncodeDate(2024, 6, 2), 1);
  OpenBooks(1);
  WithTools([&](TInput_Work2& f) { RenumberAs(f, 0); });
  EXPECT_TRUE(closedByCommand);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1-1 old10-1", "2-1 old2-1", "3-1 old7-1", "3-2 old7-2", "4-1 old4-1",
                                              "5-1 old4-2"}));
  EXPECT_EQ(JournalRows("SNo=3 AND Sub_No=2")[0].at("tekiyou1"), wide);
  EXPECT_EQ(HeaderPM1(), "0");
  EXPECT_EQ(SNoPerBumon, 0);
  EXPECT_EQ(Count("AAA", "denpyou1"), 6);
}

TEST_F(ToolsTest, PerDepartmentEachDepartmentNumbersInItsOwnRange) {
  Line(5, 1, EncodeDate(2024, 5, 1), 3);
  Line(6, 1, EncodeDate(2024, 4, 20), 3);
  Line(8, 1, EncodeDate(2024, 5, 1), 0);
  // A voucher spanning departments 1 and 2 becomes one in each range.
  Line(9, 1, EncodeDate(2024, 5, 2), 1);
  Line(9, 2, EncodeDate(2024, 5, 2), 2);
  // A department the chart does not list keeps its lines in a range of its own.
  Line(11, 1, EncodeDate(2024, 5, 3), 7);
  OpenBooks(1);
  WithTools([&](TInput_Work2& f) { RenumberAs(f, 1); });
  EXPECT_EQ(Keys(), (std::vector<std::string>{"10001-1 old9-1", "20001-1 old9-2", "30001-1 old6-1", "30002-1 old5-1",
                                              "70001-1 old11-1", "990001-1 old8-1"}));
  EXPECT_EQ(HeaderPM1(), "1");
  EXPECT_EQ(SNoPerBumon, 1);
}

TEST_F(ToolsTest, PerDepartmentRefusesLinesWithoutADepartmentNamingTheirVouchers) {
  Line(3, 1, EncodeDate(2024, 5, 1), 1);
  Line(4, 1, EncodeDate(2024, 5, 1), std::nullopt);
  Line(5, 1, EncodeDate(2024, 5, 1), 99);
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  WithTools([&](TInput_Work2& f) {
    RenumberAs(f, 1);
    EXPECT_EQ(f.ModalResult(), ui::mrNone) << "the window stays open";
  });
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_NE(driver.Boxes()[1].Text.find("伝票番号：4, 5"), std::string::npos) << driver.Boxes()[1].Text;
  EXPECT_EQ(JournalRows(), before);
  EXPECT_EQ(HeaderPM1(), "0");
  EXPECT_FALSE(Table("AAA", "WTBL7").Exists()) << "no left-over work table";
}

TEST_F(ToolsTest, AnEmptyJournalStaysEmptyAndNoLeavesEverything) {
  OpenBooks(1);
  WithTools([&](TInput_Work2& f) { RenumberAs(f, 1); });
  EXPECT_EQ(Count("AAA", "denpyou1"), 0);
  EXPECT_EQ(HeaderPM1(), "1");

  Line(9, 1, EncodeDate(2024, 5, 1), 1);
  WithTools([&](TInput_Work2& f) {
    f.RadioGroup3->SetItemIndex(0);
    driver.AnswerBox(ui::mrNo);
    Click(f.Button1);
  });
  EXPECT_FALSE(closedByCommand);
  EXPECT_EQ(Keys(), std::vector<std::string>{"9-1 old9-1"});
  EXPECT_EQ(HeaderPM1(), "1");
}

TEST_F(ToolsTest, AFailureWhileRenumberingLeavesTheJournalAndTheNumberingModeAsTheyWere) {
  for (const char* point : {"WTBL7", "WTBL7 rename"}) {
    SCOPED_TRACE(point);
    Exec("AAA", "DELETE FROM denpyou1");
    for (int k = 1; k <= 4; ++k) Line(10 - k, 1, EncodeDate(2024, 5, k), 1);
    OpenBooks(1);
    const std::vector<Row> before = JournalRows();
    int calls = 0;
    FailurePoint = [&](const std::string& Point) {
      if (Point == point && ++calls == (Point == "WTBL7" ? 3 : 1)) throw std::runtime_error("injected");
    };
    const size_t boxes = driver.Boxes().size();
    WithTools([&](TInput_Work2& f) { RenumberAs(f, 1); });
    FailurePoint = nullptr;
    EXPECT_FALSE(closedByCommand);
    ASSERT_EQ(driver.Boxes().size(), boxes + 2);
    EXPECT_NE(driver.Boxes().back().Text.find("伝票は元のままです"), std::string::npos);
    EXPECT_EQ(JournalRows(), before);
    EXPECT_EQ(HeaderPM1(), "0");
    EXPECT_FALSE(Table("AAA", "WTBL7").Exists());
  }
}

}  // namespace
}  // namespace app

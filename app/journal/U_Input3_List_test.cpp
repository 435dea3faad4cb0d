// The voucher form's journal list page: the department's lines by number and by date,
// the day's lines, the remembered row, the hand-over of a voucher to the entry page and
// the two period lists.
#include <gtest/gtest.h>

#include "app/journal/U_Input3_pages_testing.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "platform/rtl/float_text.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalPagesFixture;
using Keys = std::vector<std::string>;

class JournalListTest : public JournalPagesFixture {};

TEST_F(JournalListTest, TheListShowsTheDepartmentsLinesOfTheDayByNumberOrByDate) {
  WithPages(1, rtl::EncodeDate(2024, 5, 10), [&](TInput3& f) {
    ClickTab(f, 1);
    // No order chosen yet: the lines of the entry page's day, of the form's department.
    EXPECT_EQ(f.RadioGroup5->ItemIndex(), -1);
    EXPECT_EQ(Lines(*f.Query5), (Keys{"10001-1", "10003-1", "10003-2", "10003-3"}));
    EXPECT_EQ(VoucherEntryFlag, 0);
    EXPECT_EQ(f.DBNavigator1->DataSource(), f.DataSource5);

    ClickItem(f.RadioGroup5, 0);
    EXPECT_EQ(Lines(*f.Query5), (Keys{"10001-1", "10002-1", "10003-1", "10003-2", "10003-3"}));
    // The first line of the entry page's day is shown.
    EXPECT_EQ(f.Query5->FieldByName("SNo")->AsInteger(), 10001);
    EXPECT_EQ(f.Query5->FieldByName("tekiyou")->AsString(), "文具");
    EXPECT_EQ(f.Query5->FieldByName("Lkingaku")->DisplayText(), "5,000");
    EXPECT_EQ(f.Query5->FieldByName("hizuke")->DisplayText(), "24/05/10");
    EXPECT_EQ(f.Query5->FieldByName("Lkamokumei")->AsString(), "消耗品費");
    EXPECT_EQ(f.Query5->FieldByName("RHkamokumei")->AsString(), "");

    // By date the cursor stays on the row it was on.
    GoToRow(f.DBGrid5, 10003, 2);
    EXPECT_EQ(DenpyoNoToOpen, "10003");
    ClickItem(f.RadioGroup5, 1);
    EXPECT_EQ(Lines(*f.Query5), (Keys{"10002-1", "10001-1", "10003-1", "10003-2", "10003-3"}));
    EXPECT_EQ(f.Query5->FieldByName("SNo")->AsInteger(), 10003);
    EXPECT_EQ(f.Query5->FieldByName("Sub_No")->AsInteger(), 2);

    // The day's lines again, from a date clicked in the list.
    GoToRow(f.DBGrid5, 10002, 1);
    QTest::mouseClick(Viewport(f.DBGrid5), Qt::LeftButton, Qt::NoModifier, CurrentCell(f.DBGrid5, 3));
    EXPECT_EQ(f.Edit4->Text() + "/" + f.Edit5->Text() + "/" + f.Edit6->Text(), "2024/5/8");
    Click(f.Button11);
    EXPECT_EQ(Lines(*f.Query5), Keys{"10002-1"});
    EXPECT_EQ(f.RadioGroup5->ItemIndex(), -1);
  });
}

TEST_F(JournalListTest, ARowWhoseVoucherIsGoneGivesWayToTheDaysFirstLineOrTheLast) {
  WithPages(2, rtl::EncodeDate(2024, 5, 9), [&](TInput3& f) {
    ClickTab(f, 1);
    ClickItem(f.RadioGroup5, 0);
    EXPECT_EQ(Lines(*f.Query5), (Keys{"20001-1", "20002-1", "20003-1", "20003-2"}));
    EXPECT_EQ(f.Query5->FieldByName("SNo")->AsInteger(), 20002) << "the row the day's list was on";
    // The entry page's day becomes 2024-05-12 by a click on that line's date.
    GoToRow(f.DBGrid5, 20003, 2);
    QTest::mouseClick(Viewport(f.DBGrid5), Qt::LeftButton, Qt::NoModifier, CurrentCell(f.DBGrid5, 3));
    GoToRow(f.DBGrid5, 20001, 1);
    Exec("AAA", "DELETE FROM denpyou1 WHERE SNo = 20001");
    ClickItem(f.RadioGroup5, 1);
    EXPECT_EQ(Lines(*f.Query5), (Keys{"20002-1", "20003-1", "20003-2"}));
    EXPECT_EQ(f.Query5->FieldByName("SNo")->AsInteger(), 20003) << "the first line of the day";
    EXPECT_EQ(f.Query5->FieldByName("Sub_No")->AsInteger(), 1);

    // Neither the row nor a line of the day: the last line.
    GoToRow(f.DBGrid5, 20002, 1);
    Exec("AAA", "DELETE FROM denpyou1 WHERE SNo = 20002");
    f.Edit6->SetText("11");
    ClickItem(f.RadioGroup5, 0);
    EXPECT_EQ(f.Query5->FieldByName("SNo")->AsInteger(), 20003);
    EXPECT_EQ(f.Query5->FieldByName("Sub_No")->AsInteger(), 2);
  });
}

TEST_F(JournalListTest, ADoubleClickOpensTheVoucherOnTheEntryPageForCorrection) {
  WithPages(1, rtl::EncodeDate(2024, 5, 10), [&](TInput3& f) {
    ClickTab(f, 1);
    ClickItem(f.RadioGroup5, 0);
    GoToRow(f.DBGrid5, 10002, 1);
    QTest::mouseDClick(Viewport(f.DBGrid5), Qt::LeftButton, Qt::NoModifier, CurrentCell(f.DBGrid5, 5));
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0);
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    EXPECT_EQ(f.EditEx1->Text(), "10002");
    EXPECT_EQ(f.DBNavigator1->DataSource(), f.DSSNo);
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  });
}

TEST_F(JournalListTest, ThePeriodListsTakeTheirDatesAsParameters) {
  WithPages(1, rtl::EncodeDate(2024, 5, 10), [&](TInput3& f) {
    ClickTab(f, 1);
    f.Query2->Close();
    f.Query2->ParamByName("PM1")->SetAsDate(rtl::EncodeDate(2024, 5, 9));
    f.Query2->ParamByName("PM2")->SetAsDate(rtl::EncodeDate(2024, 5, 10));
    f.Query2->Open();
    EXPECT_EQ(Lines(*f.Query2), (Keys{"20002-1", "10001-1", "10003-1", "10003-2", "10003-3", "20001-1"}));
    EXPECT_EQ(f.Query2->FieldByName("tekiyou")->AsString(), "O'Brien 様");
    f.Query2->Close();

    f.Query3->Close();
    f.Query3->ParamByName("PM1")->SetAsDate(rtl::EncodeDate(2024, 5, 9));
    f.Query3->ParamByName("PM2")->SetAsDate(rtl::EncodeDate(2024, 5, 12));
    f.Query3->Open();
    // Department 1: 5,000 + 3,000 debit (10001, 10003); department 2: 10,000 + 1,500 + 700 + 800.
    std::vector<std::string> sums;
    for (f.Query3->First(); !f.Query3->Eof(); f.Query3->Next())
      sums.push_back(f.Query3->FieldByName("FlgT")->AsString() + ":" + f.Query3->FieldByName("kensu")->AsString() +
                     ":" + rtl::CurrToStr(f.Query3->FieldByName("KLkingaku")->AsCurrency()) + ":" +
                     rtl::CurrToStr(f.Query3->FieldByName("KRkingaku")->AsCurrency()));
    f.Query3->Close();
    EXPECT_EQ(sums, (Keys{"1:4:8000:8000", "2:4:13000:13000"}));
  });
}

}  // namespace
}  // namespace app

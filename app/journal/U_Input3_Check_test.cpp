// The voucher form's journal check page: the rows of codes that do not fit the chart, the
// tax-class repair, the all-clear message and the hand-over of a listed voucher.
#include <gtest/gtest.h>

#include "app/journal/U_Input3_pages_testing.h"
#include "engine/components/table.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalPagesFixture;
using testing::Row;
using Keys = std::vector<std::string>;

// Must match the constant of the same name in U_Input3_Check.cpp character for character; that one
// sits in an unnamed namespace and can't be shared.
const char* const kAllClear =
    "点検の結果、不正な伝票はありませんでした。ただし、仕訳の間違いなどは点検の対象外です。";

class JournalCheckTest : public JournalPagesFixture {
 protected:
  // WTBL10 on disk: "denpyoNo-denpyoSuB LkamokuCD/LHkamokuCD RkamokuCD/RHkamokuCD Memo 部門 date".
  Keys Findings() {
    Keys rows;
    // SNo is the table's autoincrement key, so the rows come back in the order the check appended
    // them: journal order, and debit before credit within a line.
    for (const Row& r : QueryRows("WWW", "SELECT * FROM WTBL10 ORDER BY SNo"))
      rows.push_back(r.at("denpyoNo") + "-" + r.at("denpyoSuB") + " " + r.at("LkamokuCD") + "/" + r.at("LHkamokuCD") +
                     " " + r.at("RkamokuCD") + "/" + r.at("RHkamokuCD") + " " + r.at("Memo") + " " + r.at("BumonCD") +
                     " " + r.at("hizuke"));
    return rows;
  }
};

TEST_F(JournalCheckTest, AJournalWhoseCodesAllFitGivesTheMessageAndAnEmptyList) {
  WithPages(1, rtl::EncodeDate(2024, 6, 30), [&](TInput3& f) {
    ClickTab(f, 3);
    // Set beforehand so that the empty value expected below proves the check cleared it, which it
    // does only when nothing was found.
    DenpyoNoToOpen = "20002";
    Click(f.BitBtn10);
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(LastBox(), kAllClear);
    EXPECT_TRUE(f.WTBL10->IsEmpty());
    EXPECT_EQ(DenpyoNoToOpen, "");
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 1);
  });
  EXPECT_TRUE(Findings().empty());
}

TEST_F(JournalCheckTest, CodesThatDoNotFitAreListedAndStrayTaxClassesCleared) {
  const rtl::TDateTime may20 = rtl::EncodeDate(2024, 5, 20);
  // All lines share one date, so the journal query orders them by SNo. FlgT 3 comes back as
  // BumonCD, the 3 before the date in the expected rows.
  auto line = [&](int SNo, const std::string& L, const std::string& LH, const std::string& R, const std::string& RH) {
    AddLine({.SNo = SNo, .hizuke = may20, .Lcode = L, .LHcode = LH, .Lkingaku = 100, .Rcode = R, .RHcode = RH,
             .Rkingaku = 100, .FlgT = 3, .FlgW = 0});
  };
  line(30001, "99999", "", "10100", "");
  // 52000 is in the chart, or it would get the memo of 99999; it is refused by its account flags
  // instead.
  line(30002, "52000", "", "10100", "");
  // 10200 is kept by sub-accounts: an empty one is reported here, and 009, which isn't found under
  // it, in the next line.
  line(30003, "52100", "", "10200", "");
  line(30004, "10200", "009", "41000", "");
  // Both sides wrong: two rows of one line.
  line(30005, "99999", "", "10200", "");
  // A tax class on 41000, which has none, is cleared; 52100's stays.
  AddLine({.SNo = 30006, .hizuke = may20, .Lcode = "52100", .Lkingaku = 100, .Rcode = "41000", .Rkingaku = 100,
           .LflgS = 1, .RflgS = 1, .FlgT = 3, .FlgW = 0});
  WithPages(1, rtl::EncodeDate(2024, 6, 30), [&](TInput3& f) {
    ClickTab(f, 3);
    Click(f.BitBtn10);
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    // 30001 to 30004 give one row each, 30005 two and 30006 none, as clearing a tax class adds no
    // row.
    EXPECT_EQ(f.WTBL10->RecordCount(), 6);
  });
  // A row fills only the columns of its faulty side, so 30003 shows no debit code although the
  // line has 52100 there.
  EXPECT_EQ(Findings(), (Keys{
                            "30001-1 99999(\?\?)/ / 不正な科目コード1 3 2024/05/20",
                            "30002-1 52000(\?\?)/ / 不正な科目コード2 3 2024/05/20",
                            "30003-1 / 10200/??? 補助科目がない 3 2024/05/20",
                            "30004-1 10200/??? / 補助科目が不正です 3 2024/05/20",
                            "30005-1 99999(\?\?)/ / 不正な科目コード1 3 2024/05/20",
                            "30005-1 / 10200/??? 補助科目がない 3 2024/05/20",
                        }));
  const Row repaired = JournalRows("SNo = 30006")[0];
  EXPECT_EQ(repaired.at("RflgS"), "");
  EXPECT_EQ(repaired.at("LflgS"), "1");
}

TEST_F(JournalCheckTest, AClickOnAListedRowOpensItsVoucher) {
  AddLine({.SNo = 30001, .hizuke = rtl::EncodeDate(2024, 5, 20), .Lcode = "99999", .Lkingaku = 100,
           .Rcode = "10100", .Rkingaku = 100, .FlgT = 3, .FlgW = 0});
  WithPages(1, rtl::EncodeDate(2024, 6, 30), [&](TInput3& f) {
    ClickTab(f, 3);
    Click(f.BitBtn10);
    // The click handler returns at once on an empty list, so the row must exist before the click.
    ASSERT_EQ(f.WTBL10->RecordCount(), 1);
    QTest::mouseClick(Viewport(f.DBGrid6), Qt::LeftButton, Qt::NoModifier, CurrentCell(f.DBGrid6, 2));
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0);
    EXPECT_EQ(f.EditEx1->Text(), "30001");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    // The department comes from the row's BumonCD, 3, and replaces the 1 the form was opened with.
    EXPECT_EQ(FormBumonID, 3);
  });
}

}  // namespace
}  // namespace app

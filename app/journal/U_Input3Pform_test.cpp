// The voucher print dialog on the journal fixture: WTBL8 as the run leaves it on disk for
// each layout's lines per group, the voucher kinds, the counting of a voucher's lines for
// automatic apportionment, the settings row, the department check, and the printed PDF
// of layout 0 read back. Sums are worked out by hand: line k of the long voucher is
// 1,100 × k yen, so lines 1-7 make 30,800 and lines 8-9 make 18,700.
#include "app/journal/U_Input3Pform.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/core/LibGrid_testing.h"
#include "app/core/SiteAddress.h"
#include "app/journal/U_Input3Pform_Special.h"
#include "app/journal/journal_testing.h"
#include "engine/components/query.h"
#include "platform/dataset/field.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::Row;

// A text without its blanks, half- or full-width: pdftotext reads full-width spaces as
using app::testing::Squeezed;

// The tests that need journal lines add them first and then call Open; Run or RunLayout drives the
// dialog, and WTBL8, the Regist row or an exported PDF is read afterwards. A run leaves WTBL8 on
// disk, so Slots works after the dialog is gone, but what belongs to the form, such as RepQry and
// its reports, must be read inside the Preview callback.
class VoucherPrintTest : public JournalFixture {
 protected:
  // Sends a mouse click to the control's widget, so the button's own handling runs as it does for
  // a user.
  static void Click(ui::TControl* Control) { QTest::mouseClick(Control->Widget(), Qt::LeftButton); }
  // Gives the newest message box's text, or "" while none has been shown, so an empty result also
  // serves as the check that no box came up.
  std::string LastBox() const { return driver.Boxes().empty() ? "" : driver.Boxes().back().Text; }

  // Department Bumon current as the voucher form leaves it, the work account names made.
  void Open(int Bumon) {
    // The corporation's name is set before the books are opened; the print tests look for this
    // text on the page, or for its absence when RadioGroup9 leaves it out.
    Houjinmei = "テスト寺";
    OpenBooks(Bumon);
    DM->WkamokuCopy();
  }

  // Voucher SNo of department Bumon with Lines lines, line k of 1,100 × k yen.
  void LongVoucher(int SNo, int Lines, int Bumon = 3, rtl::TDateTime Date = rtl::EncodeDate(2024, 5, 1)) {
    // Debit and credit carry the same amount, and Sub_No, amount and tekiyou1 all follow k, so a
    // row read back shows which line it came from: k = 3 gives Sub_No 3, 3,300 yen and "行3".
    for (int k = 1; k <= Lines; ++k)
      AddLine({.SNo = SNo, .Sub_No = k, .hizuke = Date, .Lcode = "52100", .Lkingaku = 1100.0 * k, .Rcode = "10100",
               .Rkingaku = 1100.0 * k, .tekiyou1 = "行" + std::to_string(k), .FlgT = Bumon, .FlgW = 0});
  }

  // Shows the dialog, lets Prepare set it, presses "実　　行" and closes it. The preview
  // (when one comes) is answered by Preview while RepQry is open on what it prints.
  void Run(const std::function<void(TInput3Pform&)>& Prepare,
           const std::function<void(TInput3Pform&)>& Preview = {}, bool Previewed = true) {
    // The form is kept in a local pointer because the preview's answer below needs the dialog, not
    // the preview form, to reach the reports and RepQry.
    TInput3Pform* form = ui::TForm::Create<TInput3Pform>(nullptr);
    // The answers are queued before ShowModal, which does not return until the dialog is closed.
    driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
      if (Prepare) Prepare(f);
      // The print runs inside this click, so a preview opens and is answered before the next
      // statement closes the dialog.
      Click(f.Button1);
      f.SetModalResult(ui::mrOk);
    });
    // With Previewed false no answer is queued, for runs that are expected to end without a
    // preview.
    if (Previewed)
      driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& p) {
        if (Preview) Preview(*form);
        p.SetModalResult(ui::mrOk);
      });
    // An exception out of ShowModal still releases the form and is then passed on, so the test
    // fails with the original error and no dialog is left behind.
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  // Run for a layout, with the period covering the fixture's year.
  void RunLayout(int Layout, const std::function<void(TInput3Pform&)>& More = {},
                 const std::function<void(TInput3Pform&)>& Preview = {}) {
    // Choices that More does not set come from the dialog's kept settings, so a second run in the
    // same test can start with what the first one chose. A test that depends on a choice should
    // set it itself.
    Run(
        [&](TInput3Pform& f) {
          // The layout is chosen before More runs, because choosing it changes which other choices
          // the dialog shows.
          f.RadioGroup1->SetItemIndex(Layout);
          if (More) More(f);
        },
        Preview);
  }

  // WTBL8 as (group, slot, voucher, line, amount, kind), blank values as "".
  std::vector<std::vector<std::string>> Slots() {
    // Sorting by group and slot lets tests index the rows directly. With seven slots a group, slot
    // s of group g is at (g - 1) * 7 + s - 1, so group 3, slot 1 is row 14.
    std::vector<std::vector<std::string>> out;
    for (const Row& r : QueryRows("WWW", "SELECT * FROM WTBL8 ORDER BY SNo1, SNo2"))
      out.push_back({r.at("SNo1"), r.at("SNo2"), r.at("SNo"), r.at("Sub_No"), r.at("Lkingaku"), r.at("FlgC")});
    return out;
  }

  // The page numbers RepQry gives its rows that carry a line.
  static std::vector<int> PageNumbers(TInput3Pform& F) {
    // Blank slots have a null Sub_No and are skipped, so the result has one entry per printed
    // line, in print order.
    std::vector<int> pages;
    db::TDataSet& q = *F.RepQry;
    for (q.First(); !q.Eof(); q.Next())
      if (!q.FieldByName("Sub_No")->IsNull()) pages.push_back(q.FieldByName("PageNo")->AsInteger());
    // The preview is still open on RepQry here, so the cursor is put back on the first row after
    // the walk.
    q.First();
    return pages;
  }

  // Regist row 1's column, "" when empty or missing.
  std::string Setting(const std::string& Column) {
    // Without a row of ID 1 the result is the word "missing", which keeps a lost row apart from a
    // column that is merely empty.
    const std::vector<Row> rows = QueryRows("HM", "SELECT * FROM Regist WHERE ID = 1");
    return rows.empty() ? "missing" : rows[0].at(Column);
  }
};

// ---- WTBL8 ------------------------------------------------------------------------------------

TEST_F(VoucherPrintTest, AShortVoucherFillsItsGroupWithBlankSlotsCarryingItsNumber) {
  // Three lines in a layout of seven slots leave four to be padded.
  LongVoucher(30005, 3);
  Open(3);
  RunLayout(kLayoutA5);
  // The last value is the kind. No test choice asks for kinds here, so each line counts as a
  // transfer, "2".
  std::vector<std::vector<std::string>> expected = {{"1", "1", "30005", "1", "1100", "2"},
                                                    {"1", "2", "30005", "2", "2200", "2"},
                                                    {"1", "3", "30005", "3", "3300", "2"}};
  // Slots 4 to 7 repeat the group and voucher number but have no line, amount or kind.
  for (int s = 4; s <= 7; ++s) expected.push_back({"1", std::to_string(s), "30005", "", "", ""});
  EXPECT_EQ(Slots(), expected);
}

// Nine lines fill group 1 and two slots of group 2. The next voucher does not use the five slots
// left over but starts group 3.
TEST_F(VoucherPrintTest, ALongVoucherGoesOnInTheNextGroupWithItsPageNumber) {
  LongVoucher(30005, 9);
  // Dated a day later, so this voucher follows the long one in date order as well as in number
  // order.
  LongVoucher(30006, 1, 3, rtl::EncodeDate(2024, 5, 2));
  Open(3);
  std::vector<int> pages;
  RunLayout(kLayoutA5, {}, [&](TInput3Pform& f) { pages = PageNumbers(f); });
  const auto slots = Slots();
  // Three groups of seven slots, blank ones included.
  ASSERT_EQ(slots.size(), 21u);
  for (int s = 0; s < 7; ++s) EXPECT_EQ(slots[s][3], std::to_string(s + 1));
  EXPECT_EQ(slots[7], (std::vector<std::string>{"2", "1", "30005", "8", "8800", "2"}));
  EXPECT_EQ(slots[8], (std::vector<std::string>{"2", "2", "30005", "9", "9900", "2"}));
  EXPECT_EQ(slots[9], (std::vector<std::string>{"2", "3", "30005", "", "", ""}));
  EXPECT_EQ(slots[14], (std::vector<std::string>{"3", "1", "30006", "1", "1100", "2"}));
  // The page number counts a voucher's groups and starts again with the next voucher: seven lines
  // on page 1, two on page 2, then 30006 on its own page 1, although its group is 3.
  EXPECT_EQ(pages, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 2, 2, 1}));
}

// Checks two group sizes against one voucher of 45 lines: twenty lines a group, and one line a
// group.
TEST_F(VoucherPrintTest, TwentyLineGroupsAreNotPaddedAndTheSingleLineLayoutNumbersPagesByLine) {
  LongVoucher(30005, 45);
  Open(3);
  std::vector<int> pages;
  RunLayout(kLayoutA4Twenty, {}, [&](TInput3Pform& f) { pages = PageNumbers(f); });
  std::map<std::string, int> perGroup;
  for (const auto& s : Slots()) {
    ++perGroup[s[0]];
    EXPECT_FALSE(s[3].empty()) << "no blank slot";
  }
  // 45 lines make 20 + 20 + 5, and the last group stays at five rows where a seven-slot layout
  // would be padded.
  EXPECT_EQ(perGroup, (std::map<std::string, int>{{"1", 20}, {"2", 20}, {"3", 5}}));
  ASSERT_EQ(pages.size(), 45u);
  EXPECT_EQ(pages[19], 1);
  EXPECT_EQ(pages[20], 2);
  EXPECT_EQ(pages[44], 3);

  // With one line a group the page number equals the line number. WTBL8 holds 45 rows again, not
  // 90, because a run replaces the rows of the run before.
  RunLayout(kLayoutA5Single, {}, [&](TInput3Pform& f) { pages = PageNumbers(f); });
  EXPECT_EQ(Slots().size(), 45u);
  for (int k = 1; k <= 45; ++k) EXPECT_EQ(pages[k - 1], k);
}

// ---- voucher kinds ---------------------------------------------------------------------------

TEST_F(VoucherPrintTest, AVoucherOfMixedKindsPrintsAsATransferUpToItsLastLine) {
  // Kinds of single lines: cash to income a receipt (1), expense to cash a payment (0),
  // expense to a payable a transfer (2).
  struct Side {
    const char* Debit;
    const char* Credit;
  };
  const Side receipt{"10100", "41000"}, payment{"52100", "10100"}, transfer{"52100", "21000"};
  // The expected kinds compare each line with the voucher's last one: a line of another kind turns
  // into 2, while the last line keeps its own. Receipt, payment, receipt ends on 1, so only the
  // middle line changes, giving 1, 2, 1. The title follows the first line's resulting kind, so
  // that voucher is titled 入金伝票, whereas payment, receipt, receipt becomes 2, 1, 1 and is titled
  // 振替伝票. Cash to deposit has no kind and falls back to 仕訳伝票.
  const struct {
    std::vector<Side> Lines;
    std::vector<std::string> Kinds;
    const char* Title;
  } cases[] = {
      {{receipt, receipt, payment}, {"2", "2", "0"}, "振替伝票"},
      {{payment, receipt, receipt}, {"2", "1", "1"}, "振替伝票"},
      {{receipt, payment, receipt}, {"1", "2", "1"}, "入金伝票"},
      {{receipt, transfer}, {"2", "2"}, "振替伝票"},
      {{transfer, receipt}, {"2", "1"}, "振替伝票"},
      {{payment}, {"0"}, "出金伝票"},
      {{{"10100", "10200"}}, {""}, "仕訳伝票"},
  };
  // Vouchers are numbered from 1 in the order of the cases, so case i is voucher i + 1 and page i
  // of the PDF.
  int sno = 1;
  for (const auto& c : cases) {
    int sub = 1;
    for (const Side& s : c.Lines)
      AddLine({.SNo = sno, .Sub_No = sub++, .Lcode = s.Debit, .Lkingaku = 500, .Rcode = s.Credit, .Rkingaku = 500,
               .FlgT = 1, .FlgW = 0});
    ++sno;
  }
  Open(1);
  testing_support::TempDir out;
  const std::string pdf = out.file("kinds.pdf");
  RunLayout(
      kLayoutA5, [](TInput3Pform& f) { f.RadioGroup4->SetItemIndex(1); },
      [&](TInput3Pform& f) { f.frxReport1->ExportPdf(pdf); });
  std::map<std::string, std::vector<std::string>> kinds;
  // Blank slots carry the voucher number too, and would add empty kinds to the list if they were
  // not left out.
  for (const auto& s : Slots())
    if (!s[3].empty()) kinds[s[2]].push_back(s[5]);
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  // No case has more than three lines, so each voucher fits one group and one page.
  ASSERT_EQ(pages.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(kinds[std::to_string(i + 1)], cases[i].Kinds) << "voucher " << i + 1;
    // Both texts are squeezed, so blanks in the printed title cannot spoil the comparison.
    EXPECT_NE(Squeezed(pages[i]).find(Squeezed(cases[i].Title)), std::string::npos) << i + 1 << "\n" << pages[i];
  }
  EXPECT_EQ(Setting("P10"), "1") << "the kind choice is kept when the run starts";

  // Without the kind choice every line is a transfer.
  RunLayout(kLayoutA5, [](TInput3Pform& f) { f.RadioGroup4->SetItemIndex(0); });
  // The choice is set back explicitly because the run above left 1 in the settings.
  for (const auto& s : Slots())
    if (!s[3].empty()) {
      EXPECT_EQ(s[5], "2");
    }
}

// ---- which lines print ------------------------------------------------------------------------

TEST_F(VoucherPrintTest, AutomaticApportionmentCountsAVouchersLinesFromThePrintedLinesOnly) {
  // Voucher 7 has a line of department 0 and one of department 2; voucher 8 is all
  // department 0. Counted from the work journal, voucher 7 would take two slots and
  // pull voucher 8's line under its number.
  AddLine({.SNo = 7, .Sub_No = 1, .Lcode = "52300", .Lkingaku = 3000, .Rcode = "10100", .Rkingaku = 3000, .FlgT = 0,
           .FlgW = 0});
  AddLine({.SNo = 7, .Sub_No = 2, .Lcode = "52100", .Lkingaku = 400, .Rcode = "10100", .Rkingaku = 400, .FlgT = 2,
           .FlgW = 0});
  AddLine({.SNo = 8, .Sub_No = 1, .Lcode = "52300", .Lkingaku = 6000, .Rcode = "10100", .Rkingaku = 6000, .FlgT = 0,
           .FlgW = 0});
  Open(1);
  // Set after Open, which makes department 1 current; the dialog then starts on list entry 0,
  // "自動按分".
  BumonID = 0;  // the voucher form's automatic apportionment
  BumonCode = "0";
  RunLayout(kLayoutA5, [](TInput3Pform& f) { EXPECT_EQ(f.ComboBox1->ItemIndex(), 0); });
  const auto slots = Slots();
  // Two vouchers with one printed line each still take a full group of seven slots.
  ASSERT_EQ(slots.size(), 14u);
  EXPECT_EQ(slots[0], (std::vector<std::string>{"1", "1", "7", "1", "3000", "2"}));
  EXPECT_EQ(slots[1], (std::vector<std::string>{"1", "2", "7", "", "", ""}));
  EXPECT_EQ(slots[7], (std::vector<std::string>{"2", "1", "8", "1", "6000", "2"}));
  EXPECT_EQ(QueryRows("WWW", "SELECT Bumonmei FROM WTBL8 WHERE SNo1 = 1 AND SNo2 = 1")[0].at("Bumonmei"), "自動按分");

  // Printing apportioned lines once concerns a summary department's gathered journal:
  // here it must not let department 2's line in.
  BumonID = 0;
  // Department 0 is set again so that the second dialog starts from the same state, whatever the
  // first run left.
  BumonCode = "0";
  RunLayout(kLayoutA5, [](TInput3Pform& f) { f.RadioGroup7->SetItemIndex(1); });
  std::vector<std::string> amounts;
  for (const auto& s : Slots())
    if (!s[3].empty()) amounts.push_back(s[4]);
  // Department 2's line would show up here as an extra 400.
  EXPECT_EQ(amounts, (std::vector<std::string>{"3000", "6000"}));
}

// The four vouchers differ in one respect each. In number order 30007 prints although it is dated
// after the period, and 30008 is already outside the range. In date order 30005 is too early,
// 30007 too late, and 30008 is kept out only by its department.
TEST_F(VoucherPrintTest, NumberOrderPrintsTheRangeWithoutADateLimitAndDateOrderThePeriod) {
  LongVoucher(30005, 1, 3, rtl::EncodeDate(2024, 4, 10));
  LongVoucher(30006, 1, 3, rtl::EncodeDate(2024, 6, 10));
  LongVoucher(30007, 1, 3, rtl::EncodeDate(2025, 6, 10));  // after the period
  LongVoucher(30008, 1, 1, rtl::EncodeDate(2024, 6, 10));  // another department
  Open(3);
  auto vouchers = [&] {
    // A set, because every slot of a group repeats the voucher number.
    std::set<std::string> v;
    for (const auto& s : Slots()) v.insert(s[2]);
    return v;
  };
  RunLayout(kLayoutA5, [](TInput3Pform& f) {
    f.RadioGroup2->SetItemIndex(1);
    f.REdit1->SetText("30006");
    f.REdit2->SetText("30007");
  });
  EXPECT_EQ(vouchers(), (std::set<std::string>{"30006", "30007"}));
  RunLayout(kLayoutA5, [](TInput3Pform& f) {
    f.RadioGroup2->SetItemIndex(0);
    // Only the month is changed; year and day stay at 2024 and 1 from the period's start.
    f.Edit2->SetText("5");  // from 2024-05-01
  });
  EXPECT_EQ(vouchers(), (std::set<std::string>{"30006"}));
  // Reads the period's start back from the year header, where the run has stored the date typed in
  // the dialog.
  DM->head->Open();
  EXPECT_EQ(DM->head->FieldByName("自期日")->AsDateTime(), rtl::EncodeDate(2024, 5, 1)) << "the period is kept";
  DM->head->Close();
}

// ---- the printed vouchers -----------------------------------------------------------------------

TEST_F(VoucherPrintTest, LayoutZeroPrintsEachGroupOnItsPageWithTitleNumberAmountsAndTotal) {
  LongVoucher(30005, 9);
  // Two of the seal captions are filled, to be looked for on the printed pages.
  SetYearHeader({{"職印１", std::string("責任役員")}, {"職印５", std::string("会計")}});
  Open(3);
  testing_support::TempDir out;
  const std::string pdf = out.file("vouchers.pdf");
  // The PDF is written while the preview is open, since Run releases the form and its reports
  // before it returns.
  RunLayout(kLayoutA4One, {}, [&](TInput3Pform& f) { f.frxReport3->ExportPdf(pdf); });
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 2u);
  const std::string first = Squeezed(pages[0]), second = Squeezed(pages[1]);
  EXPECT_NE(first.find("振替伝票"), std::string::npos) << pages[0];
  // The voucher number is followed by the page number within the voucher, so the second group
  // prints as 30005-2.
  EXPECT_NE(first.find("伝票番号30005-1"), std::string::npos) << pages[0];
  EXPECT_NE(first.find("2024年05月01日"), std::string::npos) << pages[0];
  EXPECT_NE(first.find("テスト寺"), std::string::npos);
  EXPECT_NE(first.find("墓地"), std::string::npos) << "the department printed";
  EXPECT_NE(first.find("消耗品費"), std::string::npos);
  EXPECT_NE(first.find("責任役員"), std::string::npos) << "the seal boxes' captions";
  EXPECT_NE(second.find("会計"), std::string::npos);
  EXPECT_NE(first.find("7,700"), std::string::npos);
  // The total belongs to the page's group, not to the voucher, whose nine lines would make 49,500.
  EXPECT_NE(first.find("合計30,800"), std::string::npos) << pages[0];
  EXPECT_EQ(first.find("8,800"), std::string::npos) << "line 8 is on the next page";
  EXPECT_NE(second.find("伝票番号30005-2"), std::string::npos) << pages[1];
  EXPECT_NE(second.find("合計18,700"), std::string::npos) << pages[1];
  EXPECT_EQ(first.find("税"), std::string::npos) << "no tax class, no mark";
}

// Nine lines again make two groups, here on one sheet. The title is printed once per group, so
// counting it shows that both are there.
TEST_F(VoucherPrintTest, LayoutOnePutsTwoGroupsOnAPage) {
  LongVoucher(30005, 9);
  Open(3);
  testing_support::TempDir out;
  const std::string pdf = out.file("two.pdf");
  RunLayout(kLayoutA4Two, {}, [&](TInput3Pform& f) { f.frxReport3->ExportPdf(pdf); });
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(report::testing::Count(Squeezed(pages[0]), "振替伝票"), 2);
  EXPECT_FALSE(VoucherPrintTest::LastBox().size()) << LastBox();
}

TEST_F(VoucherPrintTest, EachLayoutPrintsOnItsPaperWithItsFooter) {
  LongVoucher(30005, 3);
  // The fourth line carries what the long voucher's lines lack: a tax class, to be printed as
  // "税1", and a second description. It also brings the sum to 1,100 + 2,200 + 3,300 + 550 = 7,150.
  AddLine({.SNo = 30005, .Sub_No = 4, .hizuke = rtl::EncodeDate(2024, 5, 1), .Lcode = "52200", .Lkingaku = 550,
           .Rcode = "10100", .Rkingaku = 550, .tekiyou1 = "上段", .tekiyou2 = "下段", .LflgS = 1, .FlgT = 3, .FlgW = 0});
  Open(3);
  const struct {
    int Layout;
    double WidthMm, HeightMm;  // of the page as printed
    const char* Total;         // the footer's caption, squeezed, with the group's sum
    bool Receipt;
  } cases[] = {
      {kLayoutA4Twenty, 210, 297, "合計7,150", true},
      {kLayoutA5, 210, 148, "合計7,150", false},
      {kLayoutB5, 257, 182, "合計7,150", false},
      {kLayoutB4Two, 182, 257, "合計7,150", false},
  };
  for (const auto& c : cases) {
    testing_support::TempDir out;
    const std::string pdf = out.file("layout.pdf");
    double width = 0, height = 0;
    bool masked = false;
    RunLayout(
        c.Layout,
        [&](TInput3Pform& f) {
          // The receipt sentence is asked for only in the twenty-line layout and is expected on
          // that page alone.
          f.RadioGroup6->SetItemIndex(c.Receipt ? 0 : 1);
          f.RadioGroup5->SetItemIndex(0);  // the line's department shown
          f.RadioGroup8->SetItemIndex(1);  // the voucher number masked
          f.RadioGroup9->SetItemIndex(1);  // no corporation name
        },
        [&](TInput3Pform& f) {
          // Each layout prints through its own report object, so the one to export and measure is
          // picked by layout; A5 is the remaining case.
          report::TReport& printed = c.Layout == kLayoutA4Twenty ? *f.frxReport5
                                     : c.Layout == kLayoutB5     ? *f.frxReport2
                                     : c.Layout == kLayoutB4Two  ? *f.frxReport3B5
                                                                 : *f.frxReport1;
          printed.ExportPdf(pdf);
          // Size and mask are copied out now because the form no longer exists when they are
          // checked below.
          width = printed.Pages()[0]->WidthMm();
          height = printed.Pages()[0]->HeightMm();
          masked = printed.Memo("memoMask").Visible;
        });
    EXPECT_DOUBLE_EQ(width, c.WidthMm) << c.Layout;
    EXPECT_DOUBLE_EQ(height, c.HeightMm) << c.Layout;
    EXPECT_TRUE(masked) << "a blank patch over the voucher number";
    const std::vector<std::string> pages = report::testing::PdfPages(pdf);
    ASSERT_EQ(pages.size(), 1u) << c.Layout;
    const std::string text = Squeezed(pages[0]);
    EXPECT_NE(text.find(c.Total), std::string::npos) << c.Layout << "\n" << pages[0];
    EXPECT_NE(text.find("税1"), std::string::npos) << c.Layout;
    EXPECT_NE(text.find("上段"), std::string::npos) << c.Layout;
    EXPECT_NE(text.find("下段"), std::string::npos) << c.Layout;
    EXPECT_NE(text.find("墓地"), std::string::npos) << c.Layout;
    EXPECT_EQ(text.find("テスト寺"), std::string::npos) << c.Layout;
    // Compares presence with the expected flag, so one line checks both that the sentence is
    // printed and that it is absent.
    EXPECT_EQ(text.find("上記の金額確かに受領しました。") != std::string::npos, c.Receipt) << c.Layout;
  }
}

TEST_F(VoucherPrintTest, TheSpecialLayoutsRunWhatTheirUnitRegistered) {
  LongVoucher(30005, 2);
  Open(3);
  // A layout no unit provides: said so, nothing printed. (The program's own layouts
  // register when the first dialog is made, so one is made before taking one away.)
  ui::TForm::Create<TInput3Pform>(nullptr)->Release();
  // Registering null takes the layout away, which lets the test reach the dialog's message for a
  // layout without a provider.
  RegisterPformLayout(kLayoutKindsBudget, nullptr);
  Run([](TInput3Pform& f) { f.RadioGroup1->SetItemIndex(kLayoutKindsBudget); }, {}, false);
  EXPECT_EQ(LastBox(), "この様式の印刷はこのプログラムにはありません。");
  // Starts at -1, which no record count gives, so a layout function that was not called cannot
  // pass for one that found no lines.
  int lines = -1;
  RegisterPformLayout(kLayoutRequest, [&](TInput3Pform& f) {
    lines = f.Query1->RecordCount();
    f.BuildWTBL8(kLayoutRequest);
  });
  Run([](TInput3Pform& f) { f.RadioGroup1->SetItemIndex(kLayoutRequest); }, {}, false);
  RegisterSpecialPformLayouts();  // the program's own layouts back for the tests after this one
  EXPECT_EQ(lines, 2) << "the lines are selected before the layout runs";
  EXPECT_EQ(Slots().size(), 2u) << "one line a group";
}

// ---- the dialog ----------------------------------------------------------------------------------

TEST_F(VoucherPrintTest, SettingsStartAtTheirDefaultsAndAreKeptInRegistRowOne) {
  Open(3);
  // Without row 1 the dialog has nothing to read back and must show its defaults.
  Exec("HM", "DELETE FROM Regist WHERE ID = 1");
  TInput3Pform* form = ui::TForm::Create<TInput3Pform>(nullptr);
  driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup3->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup5->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup8->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup6->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup4->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup7->ItemIndex(), 0);
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 4) << "department 3";
    EXPECT_EQ(f.ComboBox1->Items()[0], "自動按分");
    EXPECT_EQ(f.ComboBox1->Items()[1], "合　　計");
    EXPECT_EQ(f.Edit1->Text() + "/" + f.Edit2->Text() + "/" + f.Edit3->Text(), "2024/4/1");
    EXPECT_TRUE(f.Panel2->Visible());
    EXPECT_FALSE(f.Panel3->Visible());
    EXPECT_FALSE(f.RadioGroup3->Visible()) << "counterparty only for layout 6";
    // Setting the index changes the visible choices at once, so the checks can follow directly
    // without a run.
    f.RadioGroup1->SetItemIndex(kLayoutA4Twenty);
    EXPECT_TRUE(f.RadioGroup6->Visible());
    EXPECT_TRUE(f.RadioGroup4->Visible());
    f.RadioGroup1->SetItemIndex(kLayoutB4Two);
    EXPECT_FALSE(f.RadioGroup4->Visible());
    EXPECT_FALSE(f.CheckBox1->Visible());
    f.RadioGroup1->SetItemIndex(kLayoutRequest);
    EXPECT_TRUE(f.CheckBox1->Visible()) << "the request form's date choice";
    f.RadioGroup1->SetItemIndex(kLayoutKinds);
    EXPECT_TRUE(f.RadioGroup3->Visible());
    // From here on the dialog is given the values to be found in Regist: layout 7, number order,
    // the number mask and the range 12 to 34.
    f.RadioGroup1->SetItemIndex(kLayoutB4Two);
    f.RadioGroup2->SetItemIndex(1);
    EXPECT_FALSE(f.Panel2->Visible());
    EXPECT_TRUE(f.Panel3->Visible());
    f.RadioGroup8->SetItemIndex(1);
    f.REdit1->SetText("12");
    f.REdit2->SetText("34");
    // The dialog closes without a print, so the settings checked below were kept by closing it.
    f.SetModalResult(ui::mrOk);
  });
  form->ShowModal();
  form->Release();
  EXPECT_EQ(Setting("P1"), "7");
  EXPECT_EQ(Setting("P2"), "1");
  EXPECT_EQ(Setting("P4"), "1");
  EXPECT_EQ(Setting("P8"), "1");
  EXPECT_EQ(Setting("S1"), "12");
  EXPECT_EQ(Setting("S2"), "34");

  // Read back the next time, and the single voucher overrides the order and numbers.
  form = ui::TForm::Create<TInput3Pform>(nullptr);
  // The single voucher is given before ShowModal. Its number replaces both ends of the kept range
  // 12 to 34, while layout and number mask still come from the settings.
  form->TanpyoF = true;
  form->TanpyoNo = "30009";
  driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 7);
    EXPECT_EQ(f.RadioGroup8->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 1);
    EXPECT_EQ(f.REdit1->Text(), "30009");
    EXPECT_EQ(f.REdit2->Text(), "30009");
    f.SetModalResult(ui::mrOk);
  });
  form->ShowModal();
  form->Release();
}

TEST_F(VoucherPrintTest, EraDatesFollowTheYearsDateStyleAndTheHelpOpensItsDocument) {
  // With PM2 at 0 the date prints in its era: 2024 is Reiwa 6, written with two digits as 令和06年.
  SetYearHeader({{"PM2", int32_t(0)}});
  LongVoucher(30005, 1);
  Open(3);
  testing_support::TempDir out;
  const std::string pdf = out.file("era.pdf");
  RunLayout(kLayoutA5, {}, [&](TInput3Pform& f) { f.frxReport1->ExportPdf(pdf); });
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(Squeezed(pages[0]).find("令和06年05月01日"), std::string::npos) << pages[0];

  testing::RecordingOpener opener(0);
  TInput3Pform* form = ui::TForm::Create<TInput3Pform>(nullptr);
  driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
    // A click on Panel1 opens the manual; the opener created above records the target, which is
    // checked after the dialog is closed.
    Click(f.Panel1);
    f.SetModalResult(ui::mrOk);
  });
  form->ShowModal();
  form->Release();
  EXPECT_EQ(opener.Target(), SiteAddress("manual/journal-print.pdf"));
}

TEST_F(VoucherPrintTest, ARefusedDepartmentLeavesTheListAndTheDepartmentAsTheyWere) {
  Open(3);
  // The two departments get different values, and the password entered below matches department 3
  // only, so a move to department 1 has to be refused.
  Exec("AAA", "UPDATE BUMON SET F2 = 33 WHERE code = 3");
  Exec("AAA", "UPDATE BUMON SET F2 = 11 WHERE code = 1");
  RightsCheck = 1;
  EnteredPassword = "33";
  TInput3Pform* form = ui::TForm::Create<TInput3Pform>(nullptr);
  driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
    ASSERT_EQ(f.ComboBox1->ItemIndex(), 4);
    // The keys go to the focused control, so the list needs the focus before it can be moved by
    // keyboard.
    f.ComboBox1->SetFocus();
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);  // department 1
    EXPECT_FALSE(LastBox().empty());
    // After the refusal the list, BumonID and BumonCode must still agree on department 3; if one
    // of them had moved, the dialog would show one department and print another.
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 4);
    EXPECT_EQ(BumonID, 3);
    EXPECT_EQ(BumonCode, "3");
    f.SetModalResult(ui::mrOk);
  });
  form->ShowModal();
  form->Release();
}

TEST_F(VoucherPrintTest, AnImpossiblePeriodPrintsNothing) {
  LongVoucher(30005, 1);
  Open(3);
  TInput3Pform* form = ui::TForm::Create<TInput3Pform>(nullptr);
  driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
    // The year stays 2024, a leap year, but February still has no 30th, so the run must stop at
    // the message before anything is printed.
    f.Edit2->SetText("2");
    f.Edit3->SetText("30");
    Click(f.Button1);  // no preview is answered: none may come
    EXPECT_EQ(LastBox(), "日付【2024/2/30】は暦にない日付ですので、訂正してください。");
    // A real date is put back before the dialog is closed.
    f.Edit3->SetText("28");
    f.SetModalResult(ui::mrOk);
  });
  form->ShowModal();
  form->Release();
}

}  // namespace
}  // namespace app

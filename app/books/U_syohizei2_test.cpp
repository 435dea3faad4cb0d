// The simplified-method tax dialog: the two work tables against hand-worked figures and
// against exact fractions of a random journal, its two prints, refused dates, a run that
// is clicked again or fails midway, and the main menu's choice of dialog.
#include "app/books/U_syohizei2.h"

#include <QAbstractSpinBox>
#include <QRadioButton>
#include <QTest>
#include <optional>
#include <random>

#include "app/books/books_testing.h"
#include "app/books/tax_testing.h"
#include "app/core/LibGrid_testing.h"
#include "app/books/BooksForms.h"
#include "app/core/FormRegistry.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_main.h"
#include "engine/components/table.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"
#include "testing/eventually.h"

namespace app::testing {
namespace {

using rtl::EncodeDate;

// Drives the simplified-method dialog as a user would and checks the tables, prints and messages
// it leaves. SimplifiedTaxTest writes journal lines into the year data, opens the dialog through
// WithDialog and reads the results back with separate queries. SimplifiedExactTest skips the
// dialog's run: it writes the work journal directly, calls BuildSimplifiedTables and compares
// every cell with fractions calculated independently. The expected figures are worked out here
// rather than taken from SimplifiedFigures, so an error there cannot confirm itself.
constexpr const char* kDateError = "日付に誤りがあります。";

class SimplifiedTaxTest : public BooksFixture {
 protected:
  // Department 0 is the summary, and 1 and 2 are input departments marked to be gathered into it.
  // All three get the same accounts.
  void SetUp() override {
    BooksFixture::SetUp();
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本堂", true, 1, {{"F11", int32_t(1)}});
    AddDepartment(2, "墓地", true, 1, {{"F11", int32_t(1)}});
    for (int b = 0; b <= 2; ++b) {
      // Cash has no default class, so its side of a sale reaches neither table and a sale yields
      // one listed side.
      Account(b, "11100", "現　金", 0);
      Account(b, "41000", "売 上 高", 1, 7);
      Account(b, "41500", "物品販売収入", 1, 1);
      // An income account without a default class, to show that FlgC 1 alone is not enough to be
      // counted.
      Account(b, "42000", "会費収入", 1);
      // Has a default class but FlgC 0, so it belongs in the list and not in the summary.
      Account(b, "51000", "仕入高", 0, 7);
    }
    SetPeriod(EncodeDate(2019, 4, 1), EncodeDate(2020, 3, 31));
  }

  void Account(int Bumon, const char* Code, const char* Name, int FlgC, std::optional<int> FlgF = std::nullopt) {
    FieldValues v = {{"FlgB", int16_t(2)}, {"FlgC", int16_t(FlgC)}};
    // Left out when there is no value, so that the field is really empty. The dialog tests FlgF
    // for null, not for zero.
    if (FlgF) v.push_back({"FlgF", int16_t(*FlgF)});
    AddDeptAccount(Bumon, Code, Name, v);
  }

  // A line of the year journal; an empty class stays empty.
  struct Line {
    // The defaults describe an ordinary line of department 1 inside the fixture's period, so a
    // test names just what differs.
    int SNo = 1;
    rtl::TDateTime date = EncodeDate(2019, 10, 15);
    std::string debit, credit;
    double amount = 0;
    std::optional<int> Lcls = std::nullopt, Rcls = std::nullopt;
    int dept = 1;
    std::string text = "摘要";
  };
  // Goes into the year journal in AAA, from which a run gathers the work journal. Both sides carry
  // the same amount.
  void AddLine(const Line& L) {
    FieldValues v = {{"SNo", int32_t(L.SNo)},
                     {"Sub_No", int32_t(1)},
                     {"hizuke", db::Variant::Date(L.date)},
                     {"Lcode", L.debit},
                     {"Rcode", L.credit},
                     {"Lkingaku", Yen(L.amount)},
                     {"Rkingaku", Yen(L.amount)},
                     {"tekiyou1", L.text},
                     {"FlgT", int32_t(L.dept)}};
    // An omitted class leaves the field null, which the dialog reads as class 0.
    if (L.Lcls) v.push_back({"LflgS", int16_t(*L.Lcls)});
    if (L.Rcls) v.push_back({"RflgS", int16_t(*L.Rcls)});
    AddRow("AAA", "denpyou1", v);
  }

  // The journal whose figures are worked out by hand in the tests below.
  void AddHandWorkedJournal() {
    int n = 0;
    // Debits cash and credits the account, with the class on the credit side. The text takes the
    // running number, and since the return uses up 3, the sale after it is 売上4.
    auto sale = [&](const char* account, double amount, std::optional<int> cls,
                    rtl::TDateTime date = EncodeDate(2019, 10, 15)) {
      AddLine({.SNo = ++n, .date = date, .debit = "11100", .credit = account, .amount = amount, .Rcls = cls,
               .text = "売上" + std::to_string(n)});
    };
    sale("41000", 11000, 7);
    sale("41000", 11000, 12);
    // A return: the income account stands on the debit side, so the amount is subtracted.
    AddLine({.SNo = ++n, .debit = "41000", .credit = "11100", .amount = 1100, .Lcls = 7, .text = "返品"});
    // Comes to the same as the return above, by a negative credit instead of a debit.
    sale("41000", -1100, 7);
    sale("41000", 22000, 0);
    // Class 13 has no figures. It must appear in the list yet leave the summary's amounts alone.
    sale("41000", 5000, 13);
    sale("41000", 1155, 7, EncodeDate(2019, 9, 30));  // the rates do not follow the date
    sale("41500", 10800, 6);
    AddLine({.SNo = ++n, .debit = "51000", .credit = "11100", .amount = 3300, .Lcls = 7, .text = "仕入"});
    sale("42000", 50000, 7);  // no default class: in neither table
    sale("41000", 7000, 7, EncodeDate(2020, 4, 1));  // after the period
    // Department 2's line stays out while department 1 is selected and joins in when the summary
    // department is.
    AddLine({.SNo = ++n, .debit = "11100", .credit = "41000", .amount = 9000, .Rcls = 7, .dept = 2});
  }

  // Shows the dialog as the main menu does and runs Act while it is open.
  void WithDialog(const std::function<void(Tsyohizei2&)>& Act) {
    auto* form = ui::TForm::Create<Tsyohizei2>(nullptr);
    ShowModally(driver, form, Act, &Tsyohizei2::BitBtn2);
  }

  // The ASSERT lines leave this helper alone on failure, and the calling test goes on.
  static void ChooseReport(Tsyohizei2& F, int Item) {
    const QList<QRadioButton*> items = F.RadioGroup3->Widget()->findChildren<QRadioButton*>();
    ASSERT_GT(items.size(), Item);
    // Clicks 4 pixels from the left edge at mid height, to land on the button itself and not on
    // empty space beside its caption.
    QTest::mouseClick(items[Item], Qt::LeftButton, {}, QPoint(4, items[Item]->height() / 2));
    ASSERT_EQ(F.RadioGroup3->ItemIndex(), Item);
  }
  void TypeInto(ui::TSpinEdit* Spin, const QString& Text) {
    Spin->SetFocus();
    // Selecting the old value makes the typed text replace it instead of adding to it.
    static_cast<QAbstractSpinBox*>(Spin->Widget())->selectAll();
    Type(Text);
  }
  std::string PdfPath(const char* Name) const { return (data.path() / Name).string(); }

  // Keyed by account code, so tests do not depend on the order of rows.
  std::map<std::string, Row> AccountRows() {
    std::map<std::string, Row> rows;
    for (const Row& r : QueryRows("WWW", "SELECT * FROM WTBL9")) rows[r.at("code")] = r;
    return rows;
  }
  // A cell that no side was added to stays empty in the table. It is read as "0" so that it
  // compares like a zero sum.
  static std::string Money(const Row& R, const std::string& Field) {
    const std::string& v = R.at(Field);
    return v.empty() ? "0" : v;
  }
  // Reads the period from the stored header rather than from the dialog, to show what a run really
  // wrote.
  std::pair<rtl::TDateTime, rtl::TDateTime> HeadPeriod() {
    kolvex::comp::TKOLVEXTable& t = Table("WWW", "Head");
    t.Open();
    std::pair<rtl::TDateTime, rtl::TDateTime> p{t.FieldByName("自期日")->AsDateTime(),
                                                t.FieldByName("至期日")->AsDateTime()};
    t.Close();
    return p;
  }
};

TEST_F(SimplifiedTaxTest, TheHandWorkedJournalGivesItsTablesAndItsSummary) {
  AddHandWorkedJournal();
  ASSERT_TRUE(SelectDepartment(1));
  DateStyle = 1;
  std::vector<std::string> pages;
  WithDialog([&](Tsyohizei2& f) {
    EXPECT_EQ(f.Width(), 690);
    EXPECT_EQ(f.Height(), 320);
    EXPECT_EQ(f.SpinEdit1->Value(), 2019);
    EXPECT_EQ(f.SpinEdit3->Value(), 1);
    EXPECT_EQ(f.SpinEdit5->Value(), 3);
    // The click has to happen inside PreviewPdf, which gives back the text of the pages the run
    // prints.
    pages = PreviewPdf(driver, PdfPath("summary.pdf"), [&] { Click(f.BitBtn1); });
    EXPECT_TRUE(f.BitBtn1->Enabled());
  });
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);

  const std::map<std::string, Row> accounts = AccountRows();
  // Just 41000 and 41500 qualify: 42000 has no default class and 51000 has FlgC 0.
  ASSERT_EQ(accounts.size(), 2u);
  const Row& sales = accounts.at("41000");
  // The account was entered as "売 上 高", so this also checks that blanks inside a name are removed.
  EXPECT_EQ(sales.at("kamoku"), "売上高");
  struct Cell {
    const char* column;
    const char* kin;
    const char* akin;
    const char* bkin;
  } cells[] = {
      // 11,000 − 1,100 (a return) − 1,100 + 1,155; bases 10,000 − 1,000 − 1,000 + 1,050;
      // taxes 100 − 10 − 10 + 11 (10.5 rounds up).
      {"7", "9955", "9050", "91"},
      {"12", "11000", "10000", "600"},  // 10,000 × 0.6 × 0.1
      {"", "22000", "20000", "0"},      // class 0: no tax payable
      {"0", "20955", "19050", "691"},   // classes 1 to 12 together; class 13 moves nothing
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(Money(sales, std::string("kin") + c.column), c.kin);
    EXPECT_EQ(Money(sales, std::string("akin") + c.column), c.akin);
    EXPECT_EQ(Money(sales, std::string("bkin") + c.column), c.bkin);
  }
  // One column of each kind that no line of the journal touches.
  for (const char* untouched : {"kin1", "akin6", "bkin11"}) EXPECT_EQ(Money(sales, untouched), "0") << untouched;
  const Row& goods = accounts.at("41500");
  // Class 6 is the account's sole class, so its column and the total of the taxed classes must
  // agree.
  for (const char* column : {"6", "0"}) {
    // 10,800 / 1.08 = 10,000; 10,000 × 0.6 × 0.08 = 480.
    EXPECT_EQ(Money(goods, std::string("kin") + column), "10800");
    EXPECT_EQ(Money(goods, std::string("akin") + column), "10000");
    EXPECT_EQ(Money(goods, std::string("bkin") + column), "480");
  }

  const std::vector<Row> sides = QueryRows("WWW", "SELECT * FROM WTBL9b ORDER BY SNo");
  // Twelve lines were entered. The one on 42000, the one after the period and the one of
  // department 2 drop out, leaving nine with one listed side apiece.
  ASSERT_EQ(sides.size(), 9u);
  const char* const expected[][4] = {
      {"41000", "7", "11000", "売上1"},  {"41000", "12", "11000", "売上2"}, {"41000", "7", "-1100", "返品"},
      {"41000", "7", "-1100", "売上4"},  {"41000", "0", "22000", "売上5"},  {"41000", "13", "5000", "売上6"},
      {"41000", "7", "1155", "売上7"},   {"41500", "6", "10800", "売上8"},  {"51000", "7", "3300", "仕入"},
  };
  for (size_t i = 0; i < sides.size(); ++i) {
    SCOPED_TRACE(i);
    // Numbering starts at 1 and follows the journal's order.
    EXPECT_EQ(sides[i].at("SNo"), std::to_string(i + 1));
    EXPECT_EQ(sides[i].at("code"), expected[i][0]);
    EXPECT_EQ(sides[i].at("FlgS"), expected[i][1]);
    EXPECT_EQ(sides[i].at("kin"), expected[i][2]);
    EXPECT_EQ(sides[i].at("tekiyo"), expected[i][3]);
  }
  EXPECT_EQ(sides[0].at("kamoku"), "売上高");
  // 11,000 + 11,000 − 1,100 − 1,100 + 22,000 + 5,000 + 1,155 + 10,800 + 3,300 = 62,055.
  EXPECT_EQ(QueryRows("WWW", "SELECT SUM(kin) S FROM WTBL9b")[0].at("S"), "62055");

  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  for (const char* text : {"消　費　税　計　算", "2019年 4月 1日から2020年 3月31日まで", "本堂",
                           "上　税込　　中　税抜　　下　消費税", "課税対象外", "8%税率", "10%税率",
                           "41000 売上高", "41500 物品販売収入", "合計（税込）", "9,955", "9,050"})
    EXPECT_TRUE(Printed(page, text)) << text;
  // The summary's lines under 合計: 20,955 + 10,800, 19,050 + 10,000, 691 + 480.
  const size_t total = page.find("合計（税込）");
  ASSERT_NE(total, std::string::npos);
  // Searching from the total's heading on keeps equal figures in the account rows above, such as
  // 22,000, from satisfying the check.
  const std::string summary = page.substr(total);
  for (const char* figure : {"31,755", "29,050", "1,171", "22,000", "20,000"})
    EXPECT_NE(summary.find(figure), std::string::npos) << figure;
}

TEST_F(SimplifiedTaxTest, TheListNamesEachClassAndSumsTheSides) {
  AddHandWorkedJournal();
  ASSERT_TRUE(SelectDepartment(1));
  std::vector<std::string> pages;
  WithDialog([&](Tsyohizei2& f) {
    // The choice is made before the run, since ShowChosenReport looks at it after the tables are
    // built.
    ChooseReport(f, 1);
    pages = PreviewPdf(driver, PdfPath("list.pdf"), [&] { Click(f.BitBtn1); });
  });
  std::string text;
  // The pages are joined so that the checks do not depend on where the list breaks.
  for (const std::string& p : pages) text += p;
  for (const char* t : {"消費税仕訳明細一覧表", "日付", "税込金額", "課税区分", "仕入率90％(10%)",
                        "仕入率40％(10%)", "仕入率40％(8%)", "19/09/30", "62,055"})
    EXPECT_TRUE(Printed(text, t)) << t;
  // The class-0 and class-13 sides print without a class text.
  for (const char* line : {"売上5", "売上6"}) {
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    // Cuts out the rest of the printed line after the entry's text, where the class text would
    // stand. Without a newline the count is very large and substr stops at the end.
    const std::string row = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(row.find("仕入率"), std::string::npos) << row;
  }
}

// A period without lines gives empty tables; both prints show their headings and hide
// their zero sums.
TEST_F(SimplifiedTaxTest, AnEmptyPeriodPrintsHeadingsOnly) {
  AddHandWorkedJournal();
  // Set before the dialog opens, because the first activation takes the period from here into the
  // boxes.
  SetPeriod(EncodeDate(2021, 4, 1), EncodeDate(2022, 3, 31));
  ASSERT_TRUE(SelectDepartment(1));
  std::vector<std::string> summary, list;
  WithDialog([&](Tsyohizei2& f) {
    summary = PreviewPdf(driver, PdfPath("empty1.pdf"), [&] { Click(f.BitBtn1); });
    ChooseReport(f, 1);
    // The second run in the same dialog also has to drop and rebuild the tables left by the first.
    list = PreviewPdf(driver, PdfPath("empty2.pdf"), [&] { Click(f.BitBtn1); });
  });
  EXPECT_EQ(Count("WWW", "WTBL9"), 0);
  EXPECT_EQ(Count("WWW", "WTBL9b"), 0);
  ASSERT_EQ(summary.size(), 1u);
  ASSERT_EQ(list.size(), 1u);
  for (const char* text : {"課税対象外", "合計（税込）", "消費税"}) EXPECT_TRUE(Printed(summary[0], text)) << text;
  for (const char* text : {"税込金額", "合　　計"}) EXPECT_TRUE(Printed(list[0], text)) << text;
  // The sums' lines show no figure at all.
  auto line = [](const std::string& Page, const std::string& Text) {
    const size_t at = Page.find(Text);
    if (at == std::string::npos) return std::string("missing");
    // When no newline precedes the text, rfind gives npos, and adding 1 wraps round to 0, the
    // start of the page.
    const size_t from = Page.rfind('\n', at) + 1;
    return Page.substr(from, Page.find('\n', at) - from);
  };
  for (const auto& [page, text] : {std::pair{summary[0], "合計（税込）"}, {summary[0], "合計（税抜）"}, {list[0], "合"}}) {
    const std::string l = line(page, text);
    EXPECT_EQ(l.find_first_of("0123456789"), std::string::npos) << l;
  }
}

// Needs no fixture, as the text depends on its argument alone. The cases take both ends of each
// rate, the numbers just outside, a sign, a letter, an empty text and blanks around a digit.
TEST(SimplifiedClassText, NamesClassesOneToTwelveOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "仕入率90％(8%)"},  {"6", "仕入率40％(8%)"},  {"7", "仕入率90％(10%)"}, {"9", "仕入率70％(10%)"},
      {"12", "仕入率40％(10%)"}, {"0", ""},                {"13", ""},                {"-1", ""},
      {"", ""},                  {"x", ""},                {" 7 ", "仕入率90％(10%)"}};
  for (const auto& [flgS, text] : cases) EXPECT_EQ(SimplifiedClassText(flgS), text) << flgS;
}

// The period is typed as in the other tax dialog: Enter moves from box to box,
// and from the last on to the choice of list.
TEST_F(SimplifiedTaxTest, EnterMovesThroughThePeriodBoxes) {
  WithDialog([&](Tsyohizei2& f) {
    // RadioGroup3 is the control expected to hold the focus after Enter in the last day box.
    TypePeriodWithEnter({f.SpinEdit1, f.SpinEdit2, f.SpinEdit3, f.SpinEdit4, f.SpinEdit5, f.SpinEdit6},
                        {2022, 4, 1, 2023, 3, 31}, f.RadioGroup3);
  });
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(SimplifiedTaxTest, AnImpossibleDateIsRefusedBeforeAnythingChanges) {
  // A period other than the fixture's, so the comparison at the end shows that exactly this one
  // survived.
  SetPeriod(EncodeDate(2023, 4, 1), EncodeDate(2024, 3, 31));
  AddHandWorkedJournal();
  ASSERT_TRUE(SelectDepartment(1));
  // In each case one date is impossible and the other is valid, so the message and the focus can
  // be traced to that date. 2024 is a leap year, yet 30 February still fails.
  const struct {
    const char* name;
    int startMonth, endMonth;
    QString startDay, endDay;
    const char* focused;
  } cases[] = {
      {"start 2023-02-30", 2, 3, "30", "31", "SpinEdit1"},
      {"end 2024-02-30", 4, 2, "1", "30", "SpinEdit6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithDialog([&](Tsyohizei2& f) {
      f.SpinEdit2->SetValue(c.startMonth);
      f.SpinEdit5->SetValue(c.endMonth);
      TypeInto(f.SpinEdit3, c.startDay);
      TypeInto(f.SpinEdit6, c.endDay);
      // Typing the bad day may already raise a message through the day box's change handler, so
      // boxes are counted from just before the click.
      const size_t before = driver.Boxes().size();
      Click(f.BitBtn1);
      ASSERT_EQ(driver.Boxes().size(), before + 1);
      EXPECT_EQ(driver.Boxes().back().Text, kDateError);
      ASSERT_NE(f.ActiveControl(), nullptr);
      // The two dates are told apart by the focus: a bad start goes to its year box, a bad end to
      // its day box.
      EXPECT_EQ(f.ActiveControl()->Name(), c.focused);
      EXPECT_TRUE(f.BitBtn1->Enabled());
      EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
    });
  }
  // Both refusals happen before the header is edited, so the period set above must still stand.
  EXPECT_EQ(HeadPeriod(), std::make_pair(EncodeDate(2023, 4, 1), EncodeDate(2024, 3, 31)));
  // The work folder's tables are as the fixture made them.
  EXPECT_FALSE(TableHasField("WWW", "WTBL9", "akin7"));
  // CreateTables would have made this table, so its absence shows that the run never got that far.
  EXPECT_FALSE(Table("WWW", "WTBL9b").Exists());
  EXPECT_EQ(Count("WWW", "denpyou1"), 0);  // the work journal was not rebuilt
}

TEST_F(SimplifiedTaxTest, AClickDuringTheDepartmentLoopStartsNoSecondRun) {
  AddHandWorkedJournal();
  DM->heigouShow = 1;  // no consolidation dialog
  // The summary department makes the run loop over departments, and that loop is where clicks get
  // through.
  ASSERT_TRUE(SelectDepartment(0));
  int clicks = 0;
  WithDialog([&](Tsyohizei2& f) {
    // Called whenever messages are processed. Calls outside a run are ignored, so clicks counts
    // chances during the run alone.
    driver.OnProcessMessages = [&] {
      if (!f.Running()) return;
      ++clicks;
      EXPECT_FALSE(f.BitBtn1->Enabled());
      EXPECT_EQ(ui::Screen->Cursor(), ui::crHourGlass);
      Click(f.BitBtn1);
    };
    // One preview only: a second run would find no answer for its own.
    PreviewPdf(driver, PdfPath("twice.pdf"), [&] { Click(f.BitBtn1); });
    // Taken away while f and clicks still exist, because the hook refers to both.
    driver.OnProcessMessages = nullptr;
    EXPECT_TRUE(f.BitBtn1->Enabled());
    EXPECT_FALSE(f.Running());
  });
  // The loop serves the window at least once per department (and more often while it
  // posts a long journal); no click there started a second run.
  EXPECT_GE(clicks, 2);
  EXPECT_TRUE(driver.Boxes().empty());
  // Both marked departments: department 2's 9,000 joins class 7 of 41000.
  const std::map<std::string, Row> accounts = AccountRows();
  // Department 1's 9,955 and department 2's 9,000 make 18,955.
  EXPECT_EQ(Money(accounts.at("41000"), "kin7"), "18955");
  EXPECT_EQ(Money(accounts.at("41000"), "akin7"), "17232");  // 9,050 + R(8,181.8)
  EXPECT_EQ(Money(accounts.at("41000"), "bkin7"), "173");    // 91 + R(8,182 × 0.01)
  // The loop moves through the input departments, and the summary's own number must be back
  // afterwards.
  EXPECT_EQ(BumonID, 0);
}

// The failure is real: another component holds WTBL9b exclusively, so CreateTables can neither
// delete nor recreate it.
TEST_F(SimplifiedTaxTest, AnEngineErrorMidRunLeavesTheDialogUsable) {
  AddHandWorkedJournal();
  ASSERT_TRUE(SelectDepartment(1));
  kolvex::comp::TKOLVEXTable& held = Table("WWW", "WTBL9b");
  WithDialog([&](Tsyohizei2& f) {
    // The first run creates WTBL9b. Without it there would be nothing to hold open.
    PreviewPdf(driver, PdfPath("first.pdf"), [&] { Click(f.BitBtn1); });
    ASSERT_TRUE(driver.Boxes().empty());
    // Exclusive use is requested before opening, so that the run's own attempts on the table are
    // refused.
    held.SetExclusive(true);
    held.Open();
    Click(f.BitBtn1);
    // Released before the assertions, so a failed one does not leave the table locked.
    held.Close();
    held.SetExclusive(false);
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
    // A sample of the controls that SetControlsEnabled switches. They must come back although the
    // run ended in an exception.
    for (ui::TControl* c : std::initializer_list<ui::TControl*>{f.BitBtn1, f.BitBtn2, f.SpinEdit1, f.RadioGroup3})
      EXPECT_TRUE(c->Enabled()) << c->Name();
    EXPECT_FALSE(f.Running());
    EXPECT_EQ(f.BitBtn1->Cursor(), ui::crDefault);
    EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
    // The next run completes and prints.
    const std::vector<std::string> pages = PreviewPdf(driver, PdfPath("again.pdf"), [&] { Click(f.BitBtn1); });
    // Still the one box from the failed run, so the repeat raised no message.
    EXPECT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(pages.size(), 1u);
  });
  EXPECT_EQ(Count("WWW", "WTBL9b"), 9);
}

TEST_F(SimplifiedTaxTest, TheInstructionsPanelOpensTheGuide) {
  RecordingOpener opener(0);
  WithDialog([&](Tsyohizei2& f) { Click(f.Panel8); });
  // The opener leaves its record on its own time, so the test waits for the record to appear
  // before reading it.
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  EXPECT_EQ(opener.Target(), SiteAddress("kaikei/kai_syohizei.pdf"));
}

TEST_F(SimplifiedTaxTest, TheMainMenuOpensTheDialogOfTheTaxMethod) {
  RegisterBooksForms();
  Tmain* menu = ui::TForm::Create<Tmain>(nullptr);
  ASSERT_TRUE(menu->BitBtn20->Enabled());
  DM->BumonTB->Open();
  // The menu works on the department the table stands on, so it is placed on department 1 first.
  ASSERT_TRUE(DM->BumonTB->FindKey({db::Variant(int32_t(1))}));
  // Method 0 opens the general dialog, while 1 and 2 open the simplified one.
  for (const auto& [method, form] : {std::pair{1, "Tsyohizei2"}, {0, "Tsyohizei"}, {2, "Tsyohizei2"}}) {
    TaxMethod = method;
    std::string shown;
    // Arranged before the click, because the click shows the dialog modally. The answer notes the
    // class and closes the form at once.
    driver.AnswerModal([&](ui::TForm& f) {
      shown = f.ClassName();
      f.Close();
    });
    menu->BitBtn20->Click();
    EXPECT_EQ(shown, form) << method;
  }
  menu->Release();
  // Registration is shared by the whole program, so the names are taken out again for the tests
  // that follow.
  for (const char* name : {"Tshisanhyou1", "Tsyohizei", "Tkurikoshi", "Tsyohizei2", "Tzenjitu", "Tbumonbetu",
                           "Tsyohizei_fm"})
    UnregisterForm(name);
}

// The figures of a random journal, recomputed here in exact fractions of their own.
class SimplifiedExactTest : public BooksFixture {
 protected:
  // num / den with den > 0.
  struct Fraction {
    // Fractions are never reduced. The few operations applied to an amount here stay well within
    // 128 bits.
    __int128 num, den;
  };
  static Fraction Mul(Fraction A, Fraction B) { return {A.num * B.num, A.den * B.den}; }
  // A negative divisor would leave the denominator negative, so the sign is moved to the
  // numerator. B must not be zero.
  static Fraction Div(Fraction A, Fraction B) {
    Fraction q{A.num * B.den, A.den * B.num};
    return q.den < 0 ? Fraction{-q.num, -q.den} : q;
  }
  static Fraction Add(Fraction A, Fraction B) { return {A.num * B.den + B.num * A.den, A.den * B.den}; }
  // Whole yen, halves away from zero: sign(x) × ⌊|x| + ½⌋.
  static __int128 Round(Fraction X) {
    // For −21/2 this gives 21/2 + 1/2 = 11 after the whole division, and the sign makes it −11.
    const Fraction magnitude = Add({X.num < 0 ? -X.num : X.num, X.den}, {1, 2});
    const __int128 whole = magnitude.num / magnitude.den;
    return X.num < 0 ? -whole : whole;
  }

  struct Account {
    const char* code;
    std::optional<int> flgC, flgF;  // an empty FlgC: no such account
  };
  // A class c from 1 to 12 stands at position c + 1, position 0 is the class 0 column and position
  // 1 the total of the taxed classes.
  static constexpr int kColumns = 14;  // kin, kin0 .. kin12
  // Sums in units of 1/10,000 yen, like Currency::Value, so the comparison is exact.
  struct Cells {
    std::array<int64_t, kColumns> kin{}, akin{}, bkin{};
  };
};

TEST_F(SimplifiedExactTest, EveryCellEqualsItsExactFraction) {
  // Covers the kinds of account the rules tell apart. 60000 has a default class but FlgC 2, so it
  // is listed and not summarised, and 99999 occurs in the journal without an account row.
  const Account accounts[] = {
      {"41000", 1, 7}, {"41500", 1, 1}, {"42000", 1, std::nullopt}, {"51000", 0, 7},
      {"60000", 2, 3}, {"99999", std::nullopt, std::nullopt},
  };
  for (const Account& a : accounts) {
    if (!a.flgC) continue;
    FieldValues v = {{"code", a.code}, {"科目名", std::string("科 目　") + a.code}, {"FlgB", int16_t(2)},
                     {"FlgC", int16_t(*a.flgC)}};
    if (a.flgF) v.push_back({"FlgF", int16_t(*a.flgF)});
    AddRow("WWW", "kamoku", v);
  }
  // An account only a sale of 1,155 and its cancelling entry use: it must end at zero.
  AddRow("WWW", "kamoku", {{"code", "41900"}, {"科目名", "雑収入"}, {"FlgB", int16_t(2)}, {"FlgC", int16_t(1)},
                           {"FlgF", int16_t(7)}});

  struct Line {
    rtl::TDateTime date;
    int debit, credit;  // into accounts[]
    int64_t L, R;       // 1/10,000 yen
    std::optional<int> Lc, Rc;
  };
  // The period straddles 1 October 2019, so a rate picked by date instead of by class would show
  // up as a difference.
  const rtl::TDateTime first = EncodeDate(2019, 9, 1), last = EncodeDate(2019, 10, 31);
  // A fixed seed gives the same journal on every run, so a failure can be repeated.
  std::mt19937_64 random(98);
  std::vector<Line> lines;
  for (int i = 0; i < 2000; ++i) {
    auto cls = [&]() -> std::optional<int> {
      // Draws 0 to 15, or an empty class for 16. The values 13 to 15 test the classes without
      // figures.
      const int c = int(random() % 17);
      return c == 16 ? std::nullopt : std::optional<int>(c);
    };
    auto amount = [&]() -> int64_t {
      const int64_t v = int64_t(random() % 100000000000ULL);  // up to 10,000,000 yen
      const int kind = int(random() % 4);
      // A quarter are whole yen, a quarter lie below 10 yen, where rounding weighs most, and the
      // rest have any fraction of a yen.
      const int64_t a = kind == 0 ? v / 10000 * 10000 : kind == 1 ? v % 100000 : v;
      return random() % 3 == 0 ? -a : a;
    };
    // A few days either side of the period.
    lines.push_back({first - 3 + double(random() % 67), int(random() % std::size(accounts)),
                     int(random() % std::size(accounts)), amount(), amount(), cls(), cls()});
  }
  kolvex::comp::TKOLVEXTable& journal = Table("WWW", "denpyou1");
  journal.Open();
  // Writes to the work journal itself, so PrepareTaxWork plays no part here. FlgT is 1 because the
  // dialog's query passes over lines where it is not above 0.
  auto append = [&](int SNo, rtl::TDateTime Date, const std::string& Debit, const std::string& Credit, int64_t L,
                    int64_t R, std::optional<int> Lc, std::optional<int> Rc) {
    journal.Append();
    journal.FieldByName("SNo")->SetAsInteger(SNo);
    journal.FieldByName("Sub_No")->SetAsInteger(1);
    journal.FieldByName("FlgT")->SetAsInteger(1);
    journal.FieldByName("hizuke")->SetAsDateTime(Date);
    journal.FieldByName("Lcode")->SetAsString(Debit);
    journal.FieldByName("Rcode")->SetAsString(Credit);
    journal.FieldByName("Lkingaku")->SetAsCurrency({L});
    journal.FieldByName("Rkingaku")->SetAsCurrency({R});
    if (Lc) journal.FieldByName("LflgS")->SetAsInteger(*Lc);
    if (Rc) journal.FieldByName("RflgS")->SetAsInteger(*Rc);
    journal.FieldByName("tekiyou1")->SetAsString("L" + std::to_string(SNo));
    journal.Post();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    append(int(i + 1), l.date, accounts[l.debit].code, accounts[l.credit].code, l.L, l.R, l.Lc, l.Rc);
  }
  // 11,550,000 is 1,155 yen, whose tax of 10.5 rounds to 11, and the opposite entry must round to
  // −11. The two lie on the first and last day, so they also prove that both ends of the period
  // count.
  append(3001, first, "11100", "41900", 11550000, 11550000, std::nullopt, 7);
  append(3002, last, "11100", "41900", -11550000, -11550000, std::nullopt, 7);
  journal.Close();

  auto* form = ui::TForm::Create<Tsyohizei2>(nullptr);
  // The dialog is never shown, so the period that a run would take from the header is set by hand.
  form->TaxPeriodStart = first;
  form->TaxPeriodEnd = last;
  form->BuildSimplifiedTables();
  form->Release();

  // Expected: WTBL9 cells by account, WTBL9b rows in journal order.
  std::map<std::string, Cells> expected;
  // The cancelling pair is not in lines, so its account is entered here with zero in every cell.
  expected["41900"] = {};
  struct ListRow {
    std::string code, flgS;
    int64_t kin;
    std::string text;
    bool operator==(const ListRow&) const = default;
  };
  std::vector<ListRow> expectedList;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.date < first || l.date > last) continue;
    // Debit before credit, the order in which the dialog numbers the two sides.
    for (int side = 0; side < 2; ++side) {
      const Account& a = accounts[side == 0 ? l.debit : l.credit];
      if (!a.flgF) continue;
      const int c = (side == 0 ? l.Lc : l.Rc).value_or(0);
      const int64_t v = side == 0 ? l.L : l.R;
      // An empty flgC equals neither number, and FlgC 2 gives a negated amount on both sides.
      const bool grows = side == 0 ? a.flgC == 0 : a.flgC == 1;
      expectedList.push_back({a.code, std::to_string(c), grows ? v : -v, "L" + std::to_string(i + 1)});
      if (a.flgC != 1) continue;
      // Looking the account up creates its row before the class is checked, just as the dialog
      // posts a row for a class without figures.
      Cells& cells = expected[a.code];
      if (c < 0 || c > 12) continue;
      const Fraction rate = c >= 1 && c <= 6 ? Fraction{8, 100} : Fraction{10, 100};
      const Fraction share = c == 0 ? Fraction{0, 1} : Fraction{c <= 6 ? c : c - 6, 10};
      const __int128 base = Round(Div({v, 10000}, Add({1, 1}, rate)));
      const __int128 tax = Round(Mul(Mul({base, 1}, share), rate));
      const int sign = side == 0 ? -1 : 1;
      // Class 0 goes to its own column alone. Any other class goes to the shared total and to its
      // own.
      for (int column : c == 0 ? std::vector<int>{0} : std::vector<int>{1, c + 1}) {
        cells.kin[column] += sign * v;
        cells.akin[column] += int64_t(sign * base * 10000);
        cells.bkin[column] += int64_t(sign * tax * 10000);
      }
    }
  }

  kolvex::comp::TKOLVEXTable& table = Table("WWW", "WTBL9");
  table.Open();
  std::map<std::string, Cells> actual;
  // A cell nothing was added to is null in the table and counts as zero.
  auto money = [](db::TField& F) { return F.IsNull() ? int64_t{0} : F.AsCurrency().Value; };
  for (table.First(); !table.Eof(); table.Next()) {
    Cells& cells = actual[table.FieldByName("code")->AsString()];
    for (int column = 0; column < kColumns; ++column) {
      const std::string suffix = column == 0 ? "" : std::to_string(column - 1);
      cells.kin[column] = money(*table.FieldByName("kin" + suffix));
      cells.akin[column] = money(*table.FieldByName("akin" + suffix));
      cells.bkin[column] = money(*table.FieldByName("bkin" + suffix));
    }
  }
  table.Close();
  // Catches accounts that should not be there at all, which the loop over the expected ones would
  // miss.
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [code, cells] : expected) {
    SCOPED_TRACE(code);
    ASSERT_EQ(actual.count(code), 1u);
    EXPECT_EQ(actual[code].kin, cells.kin);
    EXPECT_EQ(actual[code].akin, cells.akin);
    EXPECT_EQ(actual[code].bkin, cells.bkin);
  }
  const Cells zero{};
  EXPECT_EQ(actual["41900"].akin, zero.akin);  // 1,155 and −1,155 cancel in every column
  EXPECT_EQ(actual["41900"].bkin, zero.bkin);

  kolvex::comp::TKOLVEXTable& list = Table("WWW", "WTBL9b");
  list.Open();
  std::vector<ListRow> actualList;
  int n = 0;
  for (list.First(); !list.Eof(); list.Next()) {
    EXPECT_EQ(list.FieldByName("SNo")->AsInteger(), ++n);
    const std::string text = list.FieldByName("tekiyo")->AsString();
    // The cancelling pair was left out of expectedList. It is skipped after being numbered, which
    // is why the count below has 2 more.
    if (text == "L3001" || text == "L3002") continue;
    actualList.push_back({list.FieldByName("code")->AsString(), list.FieldByName("FlgS")->AsString(),
                          money(*list.FieldByName("kin")), text});
  }
  list.Close();
  EXPECT_EQ(n, int(expectedList.size()) + 2);
  // Compares order as well as content, since the list must follow the journal.
  EXPECT_TRUE(actualList == expectedList);
}

}  // namespace
}  // namespace app::testing

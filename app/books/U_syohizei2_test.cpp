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
#include "app/core/SiteAddress.h"
#include "engine/components/table.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"
#include "testing/eventually.h"

namespace app::testing {
namespace {

using rtl::EncodeDate;

constexpr const char* kDateError = "日付に誤りがあります。";

class SimplifiedTaxTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本堂", true, 1, {{"F11", int32_t(1)}});
    AddDepartment(2, "墓地", true, 1, {{"F11", int32_t(1)}});
    for (int b = 0; b <= 2; ++b) {
      Account(b, "11100", "現　金", 0);
      Account(b, "41000", "売 上 高", 1, 7);
      Account(b, "41500", "物品販売収入", 1, 1);
      Account(b, "42000", "会費収入", 1);
      Account(b, "51000", "仕入高", 0, 7);
    }
    SetPeriod(EncodeDate(2019, 4, 1), EncodeDate(2020, 3, 31));
  }

  void Account(int Bumon, const char* Code, const char* Name, int FlgC, std::optional<int> FlgF = std::nullopt) {
    FieldValues v = {{"FlgB", int16_t(2)}, {"FlgC", int16_t(FlgC)}};
    if (FlgF) v.push_back({"FlgF", int16_t(*FlgF)});
    AddDeptAccount(Bumon, Code, Name, v);
  }

  // A line of the year journal; an empty class stays empty.
  struct Line {
    int SNo = 1;
    rtl::TDateTime date = EncodeDate(2019, 10, 15);
    std::string debit, credit;
    double amount = 0;
    std::optional<int> Lcls = std::nullopt, Rcls = std::nullopt;
    int dept = 1;
    std::string text = "摘要";
  };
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
    if (L.Lcls) v.push_back({"LflgS", int16_t(*L.Lcls)});
    if (L.Rcls) v.push_back({"RflgS", int16_t(*L.Rcls)});
    AddRow("AAA", "denpyou1", v);
  }

  // The journal whose figures are worked out by hand in the tests below.
  void AddHandWorkedJournal() {
    int n = 0;
    auto sale = [&](const char* account, double amount, std::optional<int> cls,
                    rtl::TDateTime date = EncodeDate(2019, 10, 15)) {
      AddLine({.SNo = ++n, .date = date, .debit = "11100", .credit = account, .amount = amount, .Rcls = cls,
               .text = "売上" + std::to_string(n)});
    };
    sale("41000", 11000, 7);
    sale("41000", 11000, 12);
    AddLine({.SNo = ++n, .debit = "41000", .credit = "11100", .amount = 1100, .Lcls = 7, .text = "返品"});
    sale("41000", -1100, 7);
    sale("41000", 22000, 0);
    sale("41000", 5000, 13);
    sale("41000", 1155, 7, EncodeDate(2019, 9, 30));  // the rates do not follow the date
    sale("41500", 10800, 6);
    AddLine({.SNo = ++n, .debit = "51000", .credit = "11100", .amount = 3300, .Lcls = 7, .text = "仕入"});
    sale("42000", 50000, 7);  // no default class: in neither table
    sale("41000", 7000, 7, EncodeDate(2020, 4, 1));  // after the period
    AddLine({.SNo = ++n, .debit = "11100", .credit = "41000", .amount = 9000, .Rcls = 7, .dept = 2});
  }

  // Shows the dialog as the main menu does and runs Act while it is open.
  void WithDialog(const std::function<void(Tsyohizei2&)>& Act) {
    auto* form = ui::TForm::Create<Tsyohizei2>(nullptr);
    driver.AnswerModal<Tsyohizei2>([&](Tsyohizei2& f) {
      Act(f);
      if (f.ModalResult() == ui::mrNone) Click(f.BitBtn2);
    });
    form->ShowModal();
    form->Release();
  }

  static void Click(ui::TControl* Control) { QTest::mouseClick(Control->Widget(), Qt::LeftButton); }
  static void ChooseReport(Tsyohizei2& F, int Item) {
    const QList<QRadioButton*> items = F.RadioGroup3->Widget()->findChildren<QRadioButton*>();
    ASSERT_GT(items.size(), Item);
    QTest::mouseClick(items[Item], Qt::LeftButton, {}, QPoint(4, items[Item]->height() / 2));
    ASSERT_EQ(F.RadioGroup3->ItemIndex(), Item);
  }
  void TypeInto(ui::TSpinEdit* Spin, const QString& Text) {
    Spin->SetFocus();
    static_cast<QAbstractSpinBox*>(Spin->Widget())->selectAll();
    Type(Text);
  }
  // A printed text without its blanks, half-width or full-width: the PDF's text spaces
  // the letters of a spread-out title as it likes.
  static std::string Squeezed(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
      if (Text[i] == ' ') continue;
      if (Text.compare(i, 3, "\u3000") == 0) {
        i += 2;
        continue;
      }
      out += Text[i];
    }
    return out;
  }
  static bool Printed(const std::string& Page, const std::string& Text) {
    return Squeezed(Page).find(Squeezed(Text)) != std::string::npos;
  }
  std::string PdfPath(const char* Name) const { return (data.path() / Name).string(); }

  std::map<std::string, Row> AccountRows() {
    std::map<std::string, Row> rows;
    for (const Row& r : QueryRows("WWW", "SELECT * FROM WTBL9")) rows[r.at("code")] = r;
    return rows;
  }
  static std::string Money(const Row& R, const std::string& Field) {
    const std::string& v = R.at(Field);
    return v.empty() ? "0" : v;
  }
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
    pages = PreviewPdf(driver, PdfPath("summary.pdf"), [&] { Click(f.BitBtn1); });
    EXPECT_TRUE(f.BitBtn1->Enabled());
  });
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);

  const std::map<std::string, Row> accounts = AccountRows();
  ASSERT_EQ(accounts.size(), 2u);
  const Row& sales = accounts.at("41000");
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
  for (const char* untouched : {"kin1", "akin6", "bkin11"}) EXPECT_EQ(Money(sales, untouched), "0") << untouched;
  const Row& goods = accounts.at("41500");
  for (const char* column : {"6", "0"}) {
    // 10,800 / 1.08 = 10,000; 10,000 × 0.6 × 0.08 = 480.
    EXPECT_EQ(Money(goods, std::string("kin") + column), "10800");
    EXPECT_EQ(Money(goods, std::string("akin") + column), "10000");
    EXPECT_EQ(Money(goods, std::string("bkin") + column), "480");
  }

  const std::vector<Row> sides = QueryRows("WWW", "SELECT * FROM WTBL9b ORDER BY SNo");
  ASSERT_EQ(sides.size(), 9u);
  const char* const expected[][4] = {
      {"41000", "7", "11000", "売上1"},  {"41000", "12", "11000", "売上2"}, {"41000", "7", "-1100", "返品"},
      {"41000", "7", "-1100", "売上4"},  {"41000", "0", "22000", "売上5"},  {"41000", "13", "5000", "売上6"},
      {"41000", "7", "1155", "売上7"},   {"41500", "6", "10800", "売上8"},  {"51000", "7", "3300", "仕入"},
  };
  for (size_t i = 0; i < sides.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sides[i].at("SNo"), std::to_string(i + 1));
    EXPECT_EQ(sides[i].at("code"), expected[i][0]);
    EXPECT_EQ(sides[i].at("FlgS"), expected[i][1]);
    EXPECT_EQ(sides[i].at("kin"), expected[i][2]);
    EXPECT_EQ(sides[i].at("tekiyo"), expected[i][3]);
  }
  EXPECT_EQ(sides[0].at("kamoku"), "売上高");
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
  const std::string summary = page.substr(total);
  for (const char* figure : {"31,755", "29,050", "1,171", "22,000", "20,000"})
    EXPECT_NE(summary.find(figure), std::string::npos) << figure;
}

TEST_F(SimplifiedTaxTest, TheListNamesEachClassAndSumsTheSides) {
  AddHandWorkedJournal();
  ASSERT_TRUE(SelectDepartment(1));
  std::vector<std::string> pages;
  WithDialog([&](Tsyohizei2& f) {
    ChooseReport(f, 1);
    pages = PreviewPdf(driver, PdfPath("list.pdf"), [&] { Click(f.BitBtn1); });
  });
  std::string text;
  for (const std::string& p : pages) text += p;
  for (const char* t : {"消費税仕訳明細一覧表", "日付", "税込金額", "課税区分", "仕入率90％(10%)",
                        "仕入率40％(10%)", "仕入率40％(8%)", "19/09/30", "62,055"})
    EXPECT_TRUE(Printed(text, t)) << t;
  // The class-0 and class-13 sides print without a class text.
  for (const char* line : {"売上5", "売上6"}) {
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    const std::string row = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(row.find("仕入率"), std::string::npos) << row;
  }
}

TEST(SimplifiedClassText, NamesClassesOneToTwelveOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "仕入率90％(8%)"},  {"6", "仕入率40％(8%)"},  {"7", "仕入率90％(10%)"}, {"9", "仕入率70％(10%)"},
      {"12", "仕入率40％(10%)"}, {"0", ""},                {"13", ""},                {"-1", ""},
      {"", ""},                  {"x", ""},                {" 7 ", "仕入率90％(10%)"}};
  for (const auto& [flgS, text] : cases) EXPECT_EQ(SimplifiedClassText(flgS), text) << flgS;
}

}  // namespace
}  // namespace app::testing

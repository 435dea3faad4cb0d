// The general ledger's prints driven from the ledger screen: the print dialog's ranges
// and options, the ledgers left out, the bulk print with sub-account ledgers in place of
// their account, the page breaks, and a failing bulk print that still brings the screen
// back.
#include "app/books/U_motocyou_P.h"

#include <QTest>
#include <sstream>

#include "app/aggregate/aggregate_testing.h"
#include "app/books/U_motocyou.h"
#include "app/books/books_testing.h"
#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_Fanc.h"
#include "app/core/U_hojo_SEL2.h"
#include "app/core/U_kamoku_SEL.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/report/report.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {


// The period 2023-04-01 to 2023-06-30 of department 1 (an input department):
//   10100 現金 (sub-accounts 001 本堂 60,000 and 002 庫裏 40,000; 100,000 before)
//   10200 普通預金 50,000 before, no line; 10300 未収金 nothing at all
//   15000 仮払金 (FlgB 1, FlgG 905) and 29500 次期繰越 (FlgG 110), one line between them
//   41000 寄付金収入, 42000 会費収入 (credit side), 50100 事務費
// V1 04-03 10100-001 / 42000 20,000; V2 04-03 50100 / 10100-001 3,000;
// V3 06-10 10100-002 / 41000 50,000; V4 06-20 line 1 10100-002 15,000 / 42000 10,000,
// line 2 41000 5,000; V6 05-01 15000 / 29500 1,000.
class LedgerPrintTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    LedgerState = TLedgerState{};
    BumonID = 1;
    BumonCode = "1";
    BumonKind = 1;
    BumonName = "本堂会計";
    Houjinmei = "テスト寺";
    SetPeriod(D(4, 1), D(6, 30));
    struct A {
      const char *code, *name;
      int FlgB, FlgC, FlgG, FlgD;
      double before;
    };
    for (const A& a : {A{"10100", "現金", 1, 0, 0, 1, 100000}, A{"10200", "普通預金", 1, 0, 0, 0, 50000},
                       A{"10300", "未収金", 1, 0, 0, 0, 0}, A{"15000", "仮払金", 1, 0, 905, 0, 0},
                       A{"29500", "次期繰越", 1, 1, 110, 0, 0}, A{"41000", "寄付金収入", 2, 1, 0, 0, 0},
                       A{"42000", "会費収入", 2, 1, 0, 0, 0}, A{"50100", "事務費", 2, 0, 0, 0, 0}}) {
      AddWorkAccount({a.code, a.name, 0, a.FlgB, a.FlgC, a.FlgG, a.FlgD, a.before});
      AddAccount(a.code, a.name,
                 {{"FlgJ", int16_t(1)}, {"FlgA", int16_t(0)}, {"FlgB", int16_t(a.FlgB)}, {"FlgC", int16_t(a.FlgC)}});
    }
    AddWorkSubAccount("10100", "001", "本堂", 60000, 0, 0, 0);
    AddWorkSubAccount("10100", "002", "庫裏", 40000, 0, 0, 0);
    auto line = [&](int SNo, int Sub, rtl::TDateTime Date, const char* Debit, const char* DebitSub, double L,
                    const char* Credit, const char* CreditSub, double R) {
      VoucherLine v;
      v.SNo = SNo;
      v.Sub_No = Sub;
      v.hizuke = Date;
      v.Lcode = Debit;
      v.LHcode = DebitSub;
      v.Lkingaku = L;
      v.Rcode = Credit;
      v.RHcode = CreditSub;
      v.Rkingaku = R;
      v.FlgT = 1;
      AddVoucherLine(v, "WWW");
    };
    line(1, 1, D(4, 3), "10100", "001", 20000, "42000", "", 20000);
    line(2, 1, D(4, 3), "50100", "", 3000, "10100", "001", 3000);
    line(3, 1, D(6, 10), "10100", "002", 50000, "41000", "", 50000);
    line(4, 1, D(6, 20), "10100", "002", 15000, "42000", "", 10000);
    line(4, 2, D(6, 20), "", "", 0, "41000", "", 5000);
    line(6, 1, D(5, 1), "15000", "", 1000, "29500", "", 1000);
    Fanc = new TFanc(nullptr);
  }
  void TearDown() override {
    delete Fanc;
    Fanc = nullptr;
    BooksFixture::TearDown();
  }

  // Shows the ledger of 10100 and runs Act on it while it is open.
  void WithLedger(const std::function<void(Tmotocyou&)>& Act) {
    auto* form = ui::TForm::Create<Tmotocyou>(nullptr);
    driver.AnswerModal<Tkamoku_SEL>([](Tkamoku_SEL& p) {
      p.Table1->FindKey({db::Variant("10100")});
      p.Close();
    });
    ShowModally(driver, form, Act);
  }

  struct Options {
    int range = 0;
    int withoutLines = 1;  // 範囲期間内に取引のない科目: 0 print, 1 not
    int withSubs = 0;      // 補助科目付き科目: 0 print, 1 not
    int pageNumbers = 0;
    bool duplex = false, noBreak = false;
  };
  // Prints from the screen (Button7, or Button11 for the bulk print) with the options
  // chosen in the dialog; the text of each page of the preview's PDF.
  std::vector<std::string> Print(Tmotocyou& f, const Options& O, bool Bulk = false) {
    driver.AnswerModal<Tmotocyou_P>([O, Bulk](Tmotocyou_P& p) {
      EXPECT_EQ(p.RadioGroup2->Visible(), !Bulk);
      if (!Bulk) ClickItem(p.RadioGroup2, O.range);
      EXPECT_TRUE(p.RadioGroup3->Visible());
      ClickItem(p.RadioGroup3, O.withoutLines);
      if (p.RadioGroup5->Visible()) ClickItem(p.RadioGroup5, O.withSubs);
      ClickItem(p.RadioGroup1, O.pageNumbers);
      p.CheckBox1->SetChecked(O.duplex);
      p.CheckBox2->SetChecked(O.noBreak);
      ClickControl(p.BitBtn1);
    });
    return PreviewPdf(driver, out.file("ledger.pdf"),
                      [&] { ClickControl(Bulk ? f.Button11 : f.Button7); });
  }

  // The amounts of a printed line, left to right.
  static std::vector<std::string> Amounts(const std::string& Line) {
    std::vector<std::string> out;
    std::istringstream in(Line);
    for (std::string w; in >> w;)
      if (w.find_first_not_of("0123456789,") == std::string::npos && w.find(',') != std::string::npos)
        out.push_back(w);
    return out;
  }
  using V = std::vector<std::string>;

  static std::string All(const std::vector<std::string>& Pages) {
    std::string all;
    for (const std::string& p : Pages) all += p + "\f";
    return all;
  }
  // The page (from 0) where a text first shows; -1 when nowhere.
  static int PageOf(const std::vector<std::string>& Pages, const std::string& Text) {
    for (size_t i = 0; i < Pages.size(); ++i)
      if (Pages[i].find(Text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

  testing_support::TempDir out;
};

TEST_F(LedgerPrintTest, AllAccountsLeaveOutTheLedgersTheOptionsExclude) {
  std::vector<std::string> pages;
  WithLedger([&](Tmotocyou& f) {
    pages = Print(f, {.range = 3, .withoutLines = 0, .withSubs = 1});
    // The screen is back on 10100's ledger.
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Bumonmei")->AsString(), "10100");
    EXPECT_EQ(f.LibEdit3->Text(), "182,000");
    EXPECT_EQ(f.DBGrid1->DataSource(), f.DataSource1);
  });
  const std::string all = All(pages);
  for (const char* code : {"10200", "41000", "42000", "50100"})
    EXPECT_NE(all.find(std::string("科目コード (") + code + ")"), std::string::npos) << code;
  for (const char* code : {"10100", "10300", "15000", "29500"})
    EXPECT_EQ(all.find(std::string("科目コード (") + code + ")"), std::string::npos) << code;
  EXPECT_FALSE(DM->DispHead->Active());
  ASSERT_EQ(pages.size(), 4u) << "one ledger a page";
  EXPECT_EQ(pages[0].find("部門"), std::string::npos) << "no department columns by default";
  // 10200: opening 50,000, the "00" month, total 50,000.
  EXPECT_NE(report::testing::LineWith(pages[0], "繰越").find("50,000"), std::string::npos) << pages[0];
  EXPECT_NE(report::testing::LineWith(pages[0], "00 月").find("50,000"), std::string::npos) << pages[0];
  EXPECT_NE(report::testing::LineWith(pages[0], "合").find("50,000"), std::string::npos) << pages[0];
  // 41000: 50,000 and 5,000 credited, total 0 / 55,000 / 55,000.
  EXPECT_EQ(Amounts(report::testing::LineWith(pages[1], "合")), (V{"55,000", "55,000"})) << pages[1];
  // 42000: 20,000, then the compound line's 10,000; 30,000 at the end.
  EXPECT_EQ(Amounts(report::testing::LineWith(pages[2], "諸")), (V{"10,000", "30,000"})) << pages[2];
  EXPECT_EQ(Amounts(report::testing::LineWith(pages[2], "合")), (V{"30,000", "30,000"})) << pages[2];
  EXPECT_NE(report::testing::LineWith(pages[3], "合").find("3,000"), std::string::npos) << pages[3];
}

TEST_F(LedgerPrintTest, MonthRowsAreShadedAndAccountsWithoutLinesFollowTheOption) {
  struct Case {
    int withoutLines;
    bool bank;  // 10200, no line but 50,000
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    std::vector<std::string> pages;
    QRgb month = 0, total = 0;
    WithLedger([&](Tmotocyou& f) {
      pages = Print(f, {.range = 3, .withoutLines = c.withoutLines, .withSubs = 1});
      if (!c.bank) return;
      const QImage page = report::testing::PdfPageImage(out.file("ledger.pdf"), 1, out.file("page"));
      month = RowShade(f.frxReport1(), page, " ＊＊ 00 月　計　＊＊");
      total = RowShade(f.frxReport1(), page, "　　　　合　　　計");
    });
    EXPECT_EQ(PageOf(pages, "科目コード (10200)") >= 0, c.bank) << c.withoutLines;
    EXPECT_EQ(PageOf(pages, "科目コード (10300)"), -1);
    if (c.bank) {
      EXPECT_EQ(month, qRgb(0xE0, 0xE0, 0xE0));
      EXPECT_EQ(total, qRgb(0xFF, 0xFF, 0xFF));
    }
  }
}

TEST_F(LedgerPrintTest, TheScreensSubAccountLedgerPrintsAloneUnderItsName) {
  std::vector<std::string> pages;
  WithLedger([&](Tmotocyou& f) {
    driver.AnswerModal<Thojo_SEL2>([](Thojo_SEL2& h) {
      h.Table1->FindKey({db::Variant("10100"), db::Variant("001")});
      h.Close();
    });
    ClickControl(f.Button3);
    driver.AnswerModal<Tmotocyou_P>([](Tmotocyou_P& p) {
      EXPECT_FALSE(p.Panel1->Visible());
      EXPECT_FALSE(p.RadioGroup3->Visible());
      EXPECT_FALSE(p.RadioGroup5->Visible());
      ClickItem(p.RadioGroup4, 0);
      ClickControl(p.BitBtn1);
    });
    pages = PreviewPdf(driver, out.file("screen.pdf"), [&] { ClickControl(f.Button7); });
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Bumonmei")->AsString(), "10100001");
    EXPECT_EQ(LedgerState.Kind, 2);
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("科目コード (10100-001)"), std::string::npos) << pages[0];
  EXPECT_NE(report::testing::LineWith(pages[0], "総勘定元帳").find("本堂】"), std::string::npos) << pages[0];
  EXPECT_NE(pages[0].find("部門"), std::string::npos) << "the department columns print";
  EXPECT_EQ(Amounts(report::testing::LineWith(pages[0], "合")), (V{"20,000", "3,000", "77,000"})) << pages[0];
}

TEST_F(LedgerPrintTest, RangesComeFromThePickersAndTheStoredOptionsReturn) {
  struct Case {
    int range;
    const char *from, *to;  // account code, or account code + sub-account code
    std::vector<std::string> printed, absent;
  };
  const Case cases[] = {
      {1, "41000", "42000", {"(41000)", "(42000)"}, {"(10200)", "(50100)"}},
      {2, "10100002", "10100002", {"(10100-002)"}, {"(10100-001)", "(41000)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pages;
    WithLedger([&](Tmotocyou& f) {
      driver.AnswerModal<Tmotocyou_P>([&](Tmotocyou_P& p) {
        EXPECT_EQ(p.RadioGroup3->ItemIndex(), 1) << "the stored choice";
        ClickItem(p.RadioGroup2, c.range);
        EXPECT_TRUE(p.Panel1->Visible());
        EXPECT_EQ(p.RadioGroup5->Visible(), c.range == 1);
        ClickControl(p.Button1);
        ClickControl(p.Button2);
        EXPECT_EQ(p.Label2->Caption(), c.range == 1 ? "42000 会費収入" : "002 庫裏");
        ClickItem(p.RadioGroup1, 1);
        ClickControl(p.BitBtn1);
      });
      // The start, then the end.
      for (const std::string key : {c.from, c.to}) {
        if (c.range == 1) {
          driver.AnswerModal<Tkamoku_SEL>([key](Tkamoku_SEL& k) {
            k.Table1->FindKey({db::Variant(key)});
            k.Close();
          });
        } else {
          driver.AnswerModal<Thojo_SEL2>([key](Thojo_SEL2& h) {
            h.Table1->FindKey({db::Variant(key.substr(0, 5)), db::Variant(key.substr(5))});
            h.Close();
          });
        }
      }
      pages = PreviewPdf(driver, out.file("range.pdf"), [&] { ClickControl(f.Button7); });
    });
    for (const std::string& code : c.printed) EXPECT_GE(PageOf(pages, code), 0) << code;
    for (const std::string& code : c.absent) EXPECT_EQ(PageOf(pages, code), -1) << code;
  }
  const std::vector<Row> stored = QueryRows("HM", "SELECT * FROM Regist WHERE ID=600");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("P1"), "1");
  EXPECT_EQ(stored[0].at("P3"), "1");
}

TEST_F(LedgerPrintTest, BulkPrintPutsTheSubAccountLedgersInPlaceOfTheirAccount) {
  std::vector<std::string> pages;
  WithLedger([&](Tmotocyou& f) {
    pages = Print(f, {.withoutLines = 0}, true);
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Bumonmei")->AsString(), "10100");
    EXPECT_EQ(f.LibEdit3->Text(), "182,000");
    EXPECT_EQ(f.Edit5->Text(), "4");
  });
  EXPECT_EQ(LedgerState.KamokuCode, "10100");
  ASSERT_EQ(pages.size(), 6u) << All(pages);
  EXPECT_EQ(PageOf(pages, "科目コード (10100)"), -1);
  const int first = PageOf(pages, "科目コード (10100-001)"), second = PageOf(pages, "科目コード (10100-002)");
  ASSERT_EQ(first, 0);
  ASSERT_EQ(second, 1);
  EXPECT_EQ(PageOf(pages, "科目コード (10200)"), 2);
  EXPECT_NE(report::testing::LineWith(pages[0], "総勘定元帳").find("本堂】"), std::string::npos) << pages[0];
  EXPECT_NE(report::testing::LineWith(pages[1], "総勘定元帳").find("庫裏】"), std::string::npos) << pages[1];
  // 本堂: 60,000 + 20,000 - 3,000; 庫裏: 40,000 + 50,000 + 15,000.
  EXPECT_EQ(Amounts(report::testing::LineWith(pages[0], "合")), (V{"20,000", "3,000", "77,000"})) << pages[0];
  EXPECT_EQ(Amounts(report::testing::LineWith(pages[1], "合")), (V{"65,000", "105,000"})) << pages[1];
  for (const char* code : {"10300", "15000", "29500"}) EXPECT_EQ(PageOf(pages, code), -1) << code;
  // Every ledger gathered stays in the bulk table: 5 + 5 rows of the sub-accounts, 3 each
  // of 10200 and 10300, 4 each of 15000 and 29500, 5 of 41000, 6 of 42000, 4 of 50100.
  EXPECT_EQ(Count("WWW", "WTBL2C"), 39);
}

// The bulk print twice in one run of the program: the second fills the ledger table again
// from the gathered one after emptying it, and still prints each account's lines in the
// order they were added (the opening row first, the month's total after its lines) under
// the account's own title.
TEST_F(LedgerPrintTest, ABulkPrintTwiceInOneRunPrintsEachLedgerUnderItsOwnTitle) {
  std::vector<std::string> first, second;
  WithLedger([&](Tmotocyou& f) {
    first = Print(f, {.withoutLines = 0}, true);
    second = Print(f, {.withoutLines = 0}, true);
  });
  ASSERT_EQ(first.size(), 6u) << All(first);
  ASSERT_EQ(second.size(), first.size()) << All(second);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i], first[i]) << "page " << i;
  EXPECT_EQ(PageOf(second, "科目コード (10100-001)"), 0);
  EXPECT_EQ(PageOf(second, "科目コード (10100-002)"), 1);
  EXPECT_NE(report::testing::LineWith(second[0], "総勘定元帳").find("本堂】"), std::string::npos) << second[0];
  EXPECT_NE(report::testing::LineWith(second[1], "総勘定元帳").find("庫裏】"), std::string::npos) << second[1];
  // 本堂: 60,000 + 20,000 - 3,000; 庫裏: 40,000 + 50,000 + 15,000; the total below the lines.
  EXPECT_EQ(Amounts(report::testing::LineWith(second[0], "合")), (V{"20,000", "3,000", "77,000"})) << second[0];
  EXPECT_EQ(Amounts(report::testing::LineWith(second[1], "合")), (V{"65,000", "105,000"})) << second[1];
  EXPECT_LT(second[1].find("50,000"), second[1].find("合")) << second[1];
}

// In the edition with group accounts, the group account's ledger is built over its
// members' lines in a table of its own layout; the bulk print gathers it with the others.
TEST_F(LedgerPrintTest, BulkPrintGathersAGroupAccountsLedgerWithTheOthers) {
  EditionCode = "Sovrav2";
  AddWorkAccount({"10900", "資金合計", 0, 1, 0, 12, 0, 150000});
  // A group account without members, built last.
  AddWorkAccount({"59900", "基金合計", 0, 2, 0, 13, 0, 500});
  Exec("WWW", "UPDATE kamoku SET FlgG=2 WHERE code='10100' or code='10200'");
  std::vector<std::string> pages;
  WithLedger([&](Tmotocyou& f) {
    pages = Print(f, {.withoutLines = 0}, true);
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Bumonmei")->AsString(), "10100");
    EXPECT_NE(f.Builder().WTBL2().FindField("FlgT"), nullptr) << "the screen's ledger has its own layout again";
  });
  ASSERT_TRUE(driver.Boxes().empty()) << driver.Boxes()[0].Text;
  const int group = PageOf(pages, "科目コード (10900)");
  ASSERT_GE(group, 0) << All(pages);
  EXPECT_GT(group, PageOf(pages, "科目コード (10200)"));
  EXPECT_LT(group, PageOf(pages, "科目コード (41000)"));
  EXPECT_EQ(PageOf(pages, "科目コード (59900)"), static_cast<int>(pages.size()) - 1) << All(pages);
  // The members' lines V1 to V4: a member on the debit side puts the line's credit amount
  // in the credit column (20,000, 50,000, 10,000), one on the credit side the line's debit
  // amount in the debit column (3,000); 150,000 + 3,000 - 80,000.
  EXPECT_EQ(Amounts(report::testing::LineWith(pages[group], "合")), (V{"3,000", "80,000", "73,000"}))
      << pages[group];
  // Every ledger before and after the group's is there: the 39 rows of the bulk print
  // without a group account, and the group ledger's opening, two month, and total rows
  // and its four lines, and the opening, month and total rows of the last one.
  EXPECT_EQ(Count("WWW", "WTBL2C"), 39 + 8 + 3);
}

TEST_F(LedgerPrintTest, PageBreaksAndPageNumbersFollowTheOptions) {
  struct Case {
    Options options;
    size_t pages;
  };
  const Case cases[] = {
      {{.range = 3, .withSubs = 1}, 3},
      {{.range = 3, .withSubs = 1, .noBreak = true}, 1},
      // Each of the three ledgers takes a page, and the page after each stays empty of
      // ledgers so the next begins on an odd page.
      {{.range = 3, .withSubs = 1, .duplex = true}, 6},
      {{.range = 3, .withSubs = 1, .pageNumbers = 1}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pages;
    WithLedger([&](Tmotocyou& f) { pages = Print(f, c.options); });
    ASSERT_EQ(pages.size(), c.pages) << All(pages);
    for (const char* code : {"41000", "42000", "50100"}) {
      const int page = PageOf(pages, std::string("科目コード (") + code + ")");
      ASSERT_GE(page, 0) << code;
      if (c.options.duplex) { EXPECT_EQ(page % 2, 0) << code << " on page " << page + 1; }
    }
    const std::string footer = report::testing::LineWith(pages[0], "1 of");
    EXPECT_EQ(footer.empty(), c.options.pageNumbers == 1) << pages[0];
    if (c.options.pageNumbers == 1) {
      // The page number alone still prints at the right.
      const std::string last = pages[0].substr(pages[0].find_last_not_of(" \n\f") - 5);
      EXPECT_NE(last.find('1'), std::string::npos) << pages[0];
    }
  }
}

TEST_F(LedgerPrintTest, AFailingBulkPrintStillBringsTheScreenBack) {
  // Another program holds the bulk table exclusively.
  kolvex::comp::TKOLVEXTable& held = Table("WWW", "WTBL2C");
  Exec("WWW", "CREATE TABLE \"WTBL2C\" (\"SNo\" INTEGER)");
  held.SetExclusive(true);
  held.Open();
  WithLedger([&](Tmotocyou& f) {
    driver.AnswerModal<Tmotocyou_P>([](Tmotocyou_P& p) { ClickControl(p.BitBtn1); });
    ClickControl(f.Button11);
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
    EXPECT_EQ(f.DBGrid1->DataSource(), f.DataSource1);
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Bumonmei")->AsString(), "10100");
    EXPECT_EQ(f.LibEdit3->Text(), "182,000");
    EXPECT_TRUE(f.Button11->Enabled());
    EXPECT_FALSE(DM->DispHead->Active());
  });
  held.Close();
  EXPECT_EQ(LedgerState.KamokuCode, "10100");
  EXPECT_EQ(LedgerState.FlgC, "0");
}

}  // namespace
}  // namespace app::testing

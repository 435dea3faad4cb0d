// The general ledger screen, driven as the main menu opens it: the account choice at the
// first activation, the footer, a build that cannot start twice, the period dialog's
// choices, the voucher correction's refusal, the view-only login and the workbook of
// every account.
#include "app/books/U_motocyou.h"

#include <QTest>
#include <filesystem>
#include <vector>

#include "app/aggregate/U_kikan1B.h"
#include "app/books/U_Index.h"
#include "app/books/books_testing.h"
#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_hojo_SEL2.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/main_testing.h"
#include "app/journal/U_Input3.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {


class LedgerScreenTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    LedgerState = TLedgerState{};
    DenpyoNoToOpen.clear();
    BumonKind = 1;
    BumonName = "本堂会計";
    SetPeriod(D(4, 1), D(6, 30));
    AddWorkAccount({"10100", "現金", 0, 1, 0, 0, 0, 100000});
    AddWorkAccount({"41000", "会費収入", 0, 2, 1});
    AddWorkAccount({"51000", "事務費", 0, 2, 0});
    for (const auto& [code, name, side] :
         {std::tuple{"10000", "流動資産", 0}, {"10100", "現金", 0}, {"41000", "会費収入", 1}, {"51000", "事務費", 0}})
      AddAccount(code, name, {{"FlgJ", int16_t(1)}, {"FlgC", int16_t(side)}, {"FlgA", int16_t(0)}});
    auto line = [&](int SNo, rtl::TDateTime Date, const char* Debit, const char* Credit, double Amount) {
      VoucherLine v;
      v.SNo = SNo;
      v.hizuke = Date;
      v.Lcode = Debit;
      v.Rcode = Credit;
      v.Lkingaku = v.Rkingaku = Amount;
      AddVoucherLine(v, "WWW");
    };
    line(1, D(4, 3), "10100", "41000", 20000);
    line(2, D(4, 3), "51000", "10100", 3000);
  }

  // Shows the screen modally; its first activation asks for the account, answered by
  // Pick on the picker. Act runs on the open screen, which then closes.
  void WithScreen(const std::string& Pick, const std::function<void(Tmotocyou&)>& Act) {
    auto* form = ui::TForm::Create<Tmotocyou>(nullptr);
    driver.AnswerModal<Tkamoku_SEL>([Pick](Tkamoku_SEL& p) {
      p.Table1->FindKey({db::Variant(Pick)});
      p.Close();
    });
    ShowModally(driver, form, Act);
  }
};

TEST_F(LedgerScreenTest, FirstActivationChoosesTheAccountAndShowsItsLedger) {
  WithScreen("10100", [&](Tmotocyou& f) {
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】本堂会計");
    EXPECT_EQ(f.Edit1->Text(), "2023/04/01");
    EXPECT_EQ(f.Edit2->Text(), "2023/06/30");
    EXPECT_EQ(f.Edit3->Text(), "現金");
    EXPECT_EQ(f.Edit5->Text(), "2");
    EXPECT_EQ(f.LibEdit1->Text(), "20,000");
    EXPECT_EQ(f.LibEdit2->Text(), "3,000");
    EXPECT_EQ(f.LibEdit3->Text(), "117,000");
    EXPECT_EQ(f.DBGrid1->DataSource(), f.DataSource1);
    EXPECT_TRUE(f.Button1->Enabled());
    EXPECT_TRUE(f.Button6->Enabled() && f.Button7->Enabled() && f.Button11->Enabled());
    // The grid shows the ledger from its opening row.
    kolvex::comp::TKOLVEXTable& w = f.Builder().WTBL2();
    EXPECT_EQ(w.FieldByName("tekiyou1")->AsString(), "繰越");
    EXPECT_EQ(w.FieldByName("Bumonmei")->AsString(), "10100");
  });
  EXPECT_EQ(LedgerState.KamokuCode, "10100");
  EXPECT_EQ(LedgerState.Kind, 1);
}

TEST_F(LedgerScreenTest, NoSecondBuildWhileOneRuns) {
  WithScreen("10100", [&](Tmotocyou& f) {
    bool detached = false, disabled = false, refused = false;
    auto shown = f.Builder().OnTotals;
    f.Builder().OnTotals = [&](const TLedgerTotals& T) {
      detached = f.DBGrid1->DataSource() == nullptr;
      disabled = !f.Button1->Enabled() && !f.Button2->Enabled() && !f.Button3->Enabled() && !f.Button5->Enabled();
      // A click that the build's pause lets through starts nothing.
      refused = !f.BuildLedger(1);
      shown(T);
    };
    LedgerState.KamokuCode = "41000";
    EXPECT_TRUE(f.BuildLedger(1));
    EXPECT_TRUE(detached);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(f.Building());
    EXPECT_EQ(f.LibEdit2->Text(), "20,000");
    EXPECT_TRUE(f.Button1->Enabled());
    EXPECT_EQ(f.DBGrid1->DataSource(), f.DataSource1);
  });
}

TEST_F(LedgerScreenTest, SubAccountChoiceBuildsItsLedger) {
  AddWorkSubAccount("10100", "001", "本堂", 60000, 0, 0, 0);
  AddWorkSubAccount("10100", "002", "庫裏", 40000, 0, 0, 0);
  Exec("WWW", "UPDATE denpyou1 SET RHcode='002' WHERE SNo=2");
  WithScreen("10100", [&](Tmotocyou& f) {
    driver.AnswerModal<Thojo_SEL2>([](Thojo_SEL2& p) {
      p.Table1->FindKey({db::Variant("10100"), db::Variant("002")});
      p.Close();
    });
    QTest::mouseClick(f.Button3->Widget(), Qt::LeftButton);
    EXPECT_EQ(f.Edit3->Text(), "");
    EXPECT_EQ(f.Edit4->Text(), "庫裏");
    EXPECT_EQ(f.Edit5->Text(), "1");
    EXPECT_EQ(f.LibEdit2->Text(), "3,000");
    EXPECT_EQ(f.LibEdit3->Text(), "37,000");
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Bumonmei")->AsString(), "10100002");
  });
  EXPECT_EQ(LedgerState.Kind, 2);
  EXPECT_EQ(LedgerState.HojoCode, "002");
}

TEST_F(LedgerScreenTest, ThePeriodDialogsChoiceOfInternalTransactionsReachesTheLedger) {
  VoucherLine internal;
  internal.SNo = 3;
  internal.hizuke = D(5, 8);
  internal.Lcode = "10100";
  internal.Rcode = "41000";
  internal.Lkingaku = internal.Rkingaku = 7000;
  internal.FlgW = 1;
  AddVoucherLine(internal, "WWW");
  kikan1B = ui::TForm::Create<Tkikan1B>(nullptr);
  struct Case {
    bool excluded;
    const char *lines, *balance;
  };
  for (const Case& c : {Case{false, "3", "124,000"}, Case{true, "2", "117,000"}}) {
    kikan1B->naitoriF = c.excluded;
    WithScreen("10100", [&](Tmotocyou& f) {
      EXPECT_EQ(f.Edit5->Text(), c.lines) << c.excluded;
      EXPECT_EQ(f.LibEdit3->Text(), c.balance) << c.excluded;
    });
  }
  kikan1B->Release();
  kikan1B = nullptr;
}

TEST_F(LedgerScreenTest, CorrectionOnARowWithoutVoucherTellsAndKeepsTheDepartment) {
  BumonID = 3;
  BumonCode = "3";
  WithScreen("10100", [&](Tmotocyou& f) {
    kolvex::comp::TKOLVEXTable& w = f.Builder().WTBL2();
    ASSERT_TRUE(w.Locate("Flg", db::Variant(int16_t(1)), {}));
    ASSERT_TRUE(f.Button4->Enabled());
    QTest::mouseClick(f.Button4->Widget(), Qt::LeftButton);
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Text, "選択行には伝票が存在しません。");
    EXPECT_TRUE(f.Visible());
    EXPECT_EQ(w.FieldByName("Flg")->AsInteger(), 1) << "the grid stays on its row";
  });
  EXPECT_EQ(BumonID, 3);
  EXPECT_EQ(BumonCode, "3");
  EXPECT_EQ(DenpyoNoToOpen, "");
}

// A year this user may only read: the correction says so before any voucher window opens.
// The year was opened to be read only (none of its tables could be written): the
// correction says so first, with why; once the rights are back it cannot open the year
// again under the ledger, and says what to do.
TEST_F(LedgerScreenTest, InAYearThatMayOnlyBeReadTheCorrectionSaysSoFirst) {
  ReadOnlyYear = "フォルダ 2021（所有者 tanaka、グループ tanaka、権限 rwxr-xr-x）に書き込むことが許可されていません";
  std::vector<std::filesystem::path> tables;
  for (const auto& e : std::filesystem::directory_iterator(DataFolderPath(DataDir))) {
    const std::string extension = e.path().extension().string();
    if (extension == ".dat" || extension == ".idx" || extension == ".blb") tables.push_back(e.path());
  }
  const auto rights = [&](std::filesystem::perms Mode) {
    for (const auto& f : tables) std::filesystem::permissions(f, Mode);
  };
  const struct {
    bool RightsBack;
    std::string Told;
  } cases[] = {
      {false, "このデータフォルダは読み取り専用のため、この処理はできません（データを書き換えるため）。\r\n　理由：" + ReadOnlyYear},
      {true, "このデータフォルダは読み取り専用で開いたため、この処理はできません。今は書き込めるようになっています。\r\n"
             "この画面を閉じて、メニューからもう一度開くと、書き込めるように開き直します。そのうえで、もう一度実行してください。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.RightsBack);
    WithScreen("10100", [&](Tmotocyou& f) {
      kolvex::comp::TKOLVEXTable& w = f.Builder().WTBL2();
      for (w.First(); !w.Eof() && w.FieldByName("Denpyou_No")->IsNull(); w.Next()) {
      }
      ASSERT_FALSE(w.Eof()) << "no row with a voucher";
      rights(c.RightsBack ? std::filesystem::perms(0644) : std::filesystem::perms(0444));
      const size_t boxes = driver.Boxes().size();
      QTest::mouseClick(f.Button4->Widget(), Qt::LeftButton);
      rights(std::filesystem::perms(0644));
      ASSERT_EQ(driver.Boxes().size(), boxes + 1);
      EXPECT_EQ(driver.Boxes().back().Text, c.Told);
      EXPECT_TRUE(f.Visible());
    });
    EXPECT_EQ(DenpyoNoToOpen, "");
  }
}

TEST_F(LedgerScreenTest, AViewOnlyLoginCannotCorrectVouchersButStillExports) {
  for (int session : {0, 1}) {
    ReadOnlySession = session;
    WithScreen("10100", [&](Tmotocyou& f) {
      EXPECT_EQ(f.Button4->Enabled(), session == 0) << session;
      // Another build leaves it as the login wants.
      driver.AnswerModal<Tkamoku_SEL>([](Tkamoku_SEL& p) { p.Close(); });
      QTest::mouseClick(f.Button1->Widget(), Qt::LeftButton);
      EXPECT_EQ(f.Button4->Enabled(), session == 0) << session;
      EXPECT_TRUE(f.Button5->Enabled());
      EXPECT_TRUE(f.Button10->Enabled());
    });
  }
}

TEST_F(LedgerScreenTest, TheIndexButtonOpensTheLabelsDialog) {
  WithScreen("10100", [&](Tmotocyou& f) {
    bool shown = false;
    driver.AnswerModal<TIndex>([&](TIndex& l) {
      shown = true;
      EXPECT_EQ(l.Caption(), "インデックスラベルの印刷");
      l.Close();
    });
    QTest::mouseClick(f.Button6->Widget(), Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_EQ(f.Button6->Hint(), "インデックスのタックシール印刷");
  });
}

TEST_F(LedgerScreenTest, AllAccountsWorkbookHoldsEveryPostingLedgerInCodeOrderAndReturns) {
  AddWorkAccount({"40000", "収入の部", 3, 2, 1});
  AddRow("WWW", "kamoku", {{"code", "10000"}, {"科目名", "資産の部"}, {"FlgA", int16_t(3)}});
  LineRecordingOpener opener;
  // The grid's CSV goes to the folder the process first ran in, which may be an earlier
  // test's removed program folder.
  const std::filesystem::path csvFolder = shell::ProgramFolder();
  const bool made = std::filesystem::create_directories(csvFolder);
  WithScreen("10100", [&](Tmotocyou& f) {
    f.Edit4->SetText("本堂");
    QTest::mouseClick(f.Button10->Widget(), Qt::LeftButton);
    // Back on the chosen account's ledger.
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Bumonmei")->AsString(), "10100");
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("tekiyou1")->AsString(), "繰越");
    EXPECT_EQ(f.Edit5->Text(), "2");
    EXPECT_EQ(f.LibEdit3->Text(), "117,000");
    EXPECT_EQ(f.Edit4->Text(), "");
  });
  EXPECT_EQ(LedgerState.KamokuCode, "10100");
  EXPECT_EQ(LedgerState.FlgC, "0");
  EXPECT_EQ(LedgerState.Mode, 0);
  if (made) std::filesystem::remove_all(csvFolder);
  std::string handed = opener.Recorded();
  ASSERT_FALSE(handed.empty()) << (driver.Boxes().empty() ? "" : driver.Boxes().back().Text);
  handed.pop_back();  // the line's end
  const report::testing::Sheet sheet = report::testing::ReadSheet(handed);
  // Each ledger opens with its name; the headings (FlgA 3) have none.
  std::vector<int> openings;
  for (const char* name : {"【現金】    繰越", "【会費収入】    繰越", "【事務費】    繰越"}) {
    openings.push_back(sheet.RowOf(name));
    EXPECT_GT(openings.back(), 0) << name;
  }
  EXPECT_TRUE(std::is_sorted(openings.begin(), openings.end()));
  EXPECT_EQ(sheet.RowOf("【資産の部】    繰越"), -1);
  EXPECT_EQ(sheet.RowOf("【収入の部】    繰越"), -1);
  // 会費収入 (credit side): 20,000 credited on 04-03; its total row ends its ledger.
  int totals = 0;
  for (const auto& [at, cell] : sheet.cells) totals += cell.text == "　　　　合　　　計";
  EXPECT_EQ(totals, 3);
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// On a screen smaller than its design (1000 × 700) the ledger opens whole on the screen,
// its title bar included, and still takes its keys.
TEST_F(LedgerScreenTest, TheLedgerOpensInsideASmallScreen) {
  driver.SetScreenSize(1024, 600);
  WithScreen("10100", [&](Tmotocyou& f) {
    EXPECT_GE(f.Left(), 0);
    EXPECT_GE(f.Top(), 0);
    EXPECT_LE(f.Left() + f.Width(), 1024);
    EXPECT_LE(f.Top() + f.Height(), 600);
    const QRect shown = f.Widget()->frameGeometry();
    EXPECT_TRUE(QRect(0, 0, 1024, 600).contains(shown))
        << "the window itself lies on the screen: " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
        << shown.height();
  });
}

}  // namespace
}  // namespace app::testing

// The sub-account forms driven as a user does: the code check on leaving the code column,
// the hidden generator and its limit, the delete button and the guides of THojokamoku;
// the department choice and the refused rows of Tkamoku_hojo.
#include "app/core/U_Hojokamoku.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/ErrorText.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_kamoku.h"
#include "app/core/U_kamoku_hojo.h"
#include "app/core/chart_tools_testing.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/application.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::AppFixture;

// The fixtures fill a small chart in SetUp, and their Show creates a form, hands it its settings
// and queues the test's lambda as the answer to the modal dialog, so the lambda acts while the
// form is open. What was stored is checked by queries that go round the form's own table.
// EditionCode, BumonID and BumonCode are shared by the whole program, so the tests that depend on
// their values set them before the form is shown.
TEST(ValidSubAccountCode, TakesThreeCharactersFrom001To999) {
  for (const char* good : {"001", "007", "999", "100"}) EXPECT_TRUE(ValidSubAccountCode(good)) << good;
  for (const char* bad : {"", "01", "1000", "000", "7"}) EXPECT_FALSE(ValidSubAccountCode(bad)) << bad;
}

// Both accounts own a code "001", so a change that ignored the account would show in the rows of
// 1200. The gap between "001" and "005" matters little, but a typed "007" sorts last.
class HojokamokuTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddAccount("1100", "普通預金", {{"FlgD", int32_t(1)}});
    AddAccount("1200", "定期預金", {{"FlgD", int32_t(1)}});
    AddSubAccount("1100", "001", "本店");
    AddSubAccount("1100", "005", "支店");
    AddSubAccount("1200", "001", "別口");
  }

  void Show(const std::function<void(THojokamoku&)>& Act, const std::string& Guide = "") {
    auto* f = ui::TForm::Create<THojokamoku>(nullptr);
    SetFormString(*f, "DatabaseName", "AAA");
    SetFormString(*f, "kamoku_CD", "1100");
    SetFormString(*f, "Guide", Guide);
    // Queued before ShowModal, which does not return until the dialog has a result.
    driver.AnswerModal<THojokamoku>([&](THojokamoku& H) {
      Act(H);
      // Ends the dialog unless Act has closed it already; without a result ShowModal would go on
      // waiting.
      if (H.ModalResult() == ui::mrNone) H.SetModalResult(ui::mrOk);
    });
    f->ShowModal();
    f->Release();
  }

  // Joins code and name with a space, so a row without a name reads "001 " with the space at its
  // end. The ordering keeps the comparison free of the order in which rows were stored.
  std::vector<std::string> SubAccounts(const std::string& Account) {
    std::vector<std::string> rows;
    for (const auto& r : QueryRows("AAA", "SELECT hojo_CD, 補助科目名 FROM hojokamoku WHERE kamoku_CD='" + Account +
                                              "' ORDER BY hojo_CD"))
      rows.push_back(r.at("hojo_CD") + " " + r.at("補助科目名"));
    return rows;
  }
};

TEST_F(HojokamokuTest, LeavingTheCodeColumnClearsABadCode) {
  struct Case {
    const char* Typed;
    const char* Kept;
  };
  for (const Case& c : {Case{"01", ""}, Case{"1000", ""}, Case{"007", "007"}}) {
    Show([&](THojokamoku& H) {
      H.DBGrid1->SetFocus();
      H.hojoTB->Last();
      // Down on the last row appends one, hence the move to the last row before it.
      Key(Qt::Key_Down);  // a new row
      H.DBGrid1->SetSelectedIndex(0);
      Type(c.Typed);
      // Tab leaves the code column and so sets off the check.
      Key(Qt::Key_Tab);
      EXPECT_EQ(H.hojoTB->FieldByName("hojo_CD")->AsString(), c.Kept) << c.Typed;
      // A cleared code does not hold the cursor back.
      EXPECT_EQ(H.DBGrid1->SelectedIndex(), 1);
      if (std::string(c.Kept).empty()) {
        // Without this, closing the form would post the new row with its empty code, and the next
        // case would start from other rows.
        H.hojoTB->Cancel();
        return;
      }
      Type("出張所");
      Key(Qt::Key_Return);
    });
  }
  EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 本店", "005 支店", "007 出張所"}));
}

TEST_F(HojokamokuTest, TheGeneratorReplacesTheAccountsSubAccounts) {
  Show([&](THojokamoku& H) {
    EXPECT_FALSE(H.Edit1->Visible());
    QTest::mouseDClick(H.Label4->Widget(), Qt::LeftButton);
    ASSERT_TRUE(H.Edit1->Visible());
    // The double click has given the box the focus, so the keys go there.
    Type("3");
    QTest::mouseDClick(H.Edit1->Widget(), Qt::LeftButton);
    // The table holds four rows by now, three of 1100 and one of 1200; the count of three shows
    // that the filter outlived the reopening.
    EXPECT_EQ(H.hojoTB->RecordCount(), 3);
  });
  EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 ", "002 ", "003 "}));
  EXPECT_EQ(SubAccounts("1200"), (std::vector<std::string>{"001 別口"}));
}

TEST_F(HojokamokuTest, TheGeneratorRefusesNumbersOutside1To999) {
  // One number above the range, one below it and a text that is no number.
  for (const char* n : {"1000", "0", "x"}) {
    Show([&](THojokamoku& H) {
      QTest::mouseDClick(H.Label4->Widget(), Qt::LeftButton);
      Type(n);
      QTest::mouseDClick(H.Edit1->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(driver.Boxes().back().Text, "1から999までの数を入力してください。") << n;
  }
  // A refusal returns before the table is touched.
  EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 本店", "005 支店"}));
}

TEST_F(HojokamokuTest, DeleteRemovesTheCurrentSubAccountAfterYes) {
  // No comes first: had it deleted too, the first pass would take "005" and the second "001",
  // leaving an empty list.
  for (ui::TModalResult answer : {ui::mrNo, ui::mrYes}) {
    Show([&](THojokamoku& H) {
      H.hojoTB->Last();
      driver.AnswerBox(answer);
      testing::ClickControl(H.Button1);
    });
  }
  EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 本店"}));
}

// The sub-accounts' files made read-only before the form opened (an administrator, a
// copy taken off a disc): a delete is refused naming the file. Once the rights are given
// back, the delete and a typed name are stored from the same open form: the table stayed
// read-only until the program was started again.
TEST_F(HojokamokuTest, RightsGivenBackReachTheOpenFormWithoutARestart) {
  namespace fs = std::filesystem;
  // Kept aside and put back at the end, because the application object outlives this test.
  auto before = std::move(ui::Application->OnExceptionText);
  ui::Application->OnExceptionText = [](const std::exception& E) { return ErrorText(E); };
  std::vector<fs::path> files;
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const fs::path file = fs::path(DataFolderPath(DataDir)) / (std::string("hojokamoku") + extension);
    if (fs::exists(file)) files.push_back(file);
  }
  // With no file found, nothing would be made read-only and the refusal could not be tested.
  ASSERT_FALSE(files.empty());
  // Done before Show, so that the form opens its table while the files refuse writing. The
  // superuser is not held by these bits, so the test needs an ordinary account.
  for (const fs::path& file : files) fs::permissions(file, fs::perms(0444));
  Show([&](THojokamoku& H) {
    H.hojoTB->Last();
    driver.AnswerBox(ui::mrYes);
    testing::ClickControl(H.Button1);
    ASSERT_FALSE(driver.Boxes().empty());
    // The text is matched up to the dot, as the refusal may name whichever of the files was tried.
    EXPECT_NE(driver.Boxes().back().Text.find("ファイル hojokamoku."), std::string::npos) << driver.Boxes().back().Text;
    EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 本店", "005 支店"}));

    for (const fs::path& file : files) fs::permissions(file, fs::perms(0644));
    const size_t boxes = driver.Boxes().size();
    driver.AnswerBox(ui::mrYes);
    testing::ClickControl(H.Button1);
    // The one box more is the question itself; a second refusal would make it two.
    EXPECT_EQ(driver.Boxes().size(), boxes + 1) << driver.Boxes().back().Text;
    EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 本店"}));

    H.hojoTB->First();
    H.DBGrid1->SetFocus();
    H.DBGrid1->SetSelectedIndex(1);
    Type(QString::fromUtf8("本店営業部"));
    Key(Qt::Key_Return);
  });
  // Repeated here because a failed ASSERT leaves the lambda before the rights are given back
  // inside it.
  for (const fs::path& file : files) fs::permissions(file, fs::perms(0644));
  ui::Application->OnExceptionText = std::move(before);
  EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 本店営業部"}));
}

TEST_F(HojokamokuTest, ReturnOnTheDeleteQuestionKeepsTheSubAccount) {
  Show([&](THojokamoku& H) {
    H.hojoTB->Last();
    // Return presses the default button, so this tests which button that is.
    driver.AnswerBoxWithReturn();
    testing::ClickControl(H.Button1);
  });
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "この補助科目を削除してもよいですか。");
  EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 本店", "005 支店"}));
}

TEST_F(HojokamokuTest, TheGuidesFollowTheEdition) {
  struct Case {
    const char* Edition;
    bool Bank;
    bool GuideShown, NoteShown;
  };
  // Morvix1 appears with both guides: the bank guide is hidden there and another text is shown, so
  // it takes text and edition together to hide it.
  for (const Case& c : {Case{"Morvix1", true, false, false}, Case{"Lunetx2", true, true, false},
                        Case{"Morvix1", false, true, false}, Case{"Brimex2", false, true, true}}) {
    // Set before Show, since FormActivate reads it when the form appears.
    EditionCode = c.Edition;
    Show([&](THojokamoku& H) {
      EXPECT_EQ(H.Label2->Visible(), c.GuideShown) << c.Edition << c.Bank;
      EXPECT_EQ(H.Label3->Visible(), c.NoteShown) << c.Edition;
    }, c.Bank ? kBankCodeGuide : "コード　科目名");
  }
}

TEST_F(HojokamokuTest, TheAccountFormOpensItOnItsCurrentAccount) {
  // Lets the account form create the sub-account form by its class name.
  TScopedFormRegistration r("THojokamoku", [](db::TComponent* Owner) -> ui::TForm* {
    return ui::TForm::Create<THojokamoku>(Owner);
  });
  Exec("AAA", "UPDATE kamoku SET FlgA=0, FlgH=210 WHERE code='1100'");
  EditionCode = "Lunetx2";
  auto* k = ui::TForm::Create<Tkamoku>(nullptr);
  driver.AnswerModal<Tkamoku>([&](Tkamoku& K) {
    K.kamokuTB->First();
    // The inner answer must be queued before the click on Button10 opens the second dialog.
    driver.AnswerModal<THojokamoku>([&](THojokamoku& H) {
      EXPECT_EQ(H.hojoTB->RecordCount(), 2);
      EXPECT_EQ(H.Label2->Caption(), kBankCodeGuide);
      EXPECT_TRUE(H.Label2->Visible());
      H.hojoTB->First();
      // The edit is left unposted on purpose, to see what closing does with it.
      H.hojoTB->Edit();
      H.hojoTB->FieldByName("補助科目名")->SetAsString("本店営業部");
      // With the focus on the button, Escape closes the form instead of cancelling the edit in the
      // grid.
      H.Button2->SetFocus();
      Key(Qt::Key_Escape);
    });
    testing::ClickControl(K.Button10);
    K.SetModalResult(ui::mrOk);
  });
  k->ShowModal();
  k->Release();
  // The close posted the pending name.
  EXPECT_EQ(SubAccounts("1100"), (std::vector<std::string>{"001 本店営業部", "005 支店"}));
}

// Department 1 has one sub-account and department 2 has both, so the row count tells which
// department is shown; together they make three rows in Mhojokamoku.
class KamokuHojoTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddDepartment(0, "合計", false);
    AddDepartment(1, "本部", true, 1);
    AddDepartment(2, "施設", true, 1);
    AddAccount("1100", "普通預金", {{"FlgD", int32_t(1)}});
    AddSubAccount("1100", "001", "本店", {1, 2});
    AddSubAccount("1100", "002", "支店", {2});
  }

  void Show(const std::function<void(Tkamoku_hojo&)>& Act) {
    auto* f = ui::TForm::Create<Tkamoku_hojo>(nullptr);
    SetFormString(*f, "kamoku_CD", "1100");
    driver.AnswerModal<Tkamoku_hojo>([&](Tkamoku_hojo& H) {
      Act(H);
      H.SetModalResult(ui::mrOk);
    });
    f->ShowModal();
    f->Release();
  }
};

TEST_F(KamokuHojoTest, ChoosingADepartmentMakesItCurrent) {
  // No department has this number, so the form must choose one itself; it takes 1, not the total
  // 0.
  BumonID = -1;
  Show([&](Tkamoku_hojo& H) {
    EXPECT_EQ(BumonID, 1);
    EXPECT_EQ(BumonName, "本部");
    EXPECT_EQ(H.ComboBox1->ItemIndex(), 1);
    EXPECT_EQ(H.MhojoTB->RecordCount(), 1);
    H.ComboBox1->SetFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(H.MhojoTB->RecordCount(), 2);
  });
  EXPECT_EQ(BumonID, 2);
  EXPECT_EQ(BumonCode, "2");
  EXPECT_EQ(BumonName, "施設");
}

TEST_F(KamokuHojoTest, NamesChangeButRowsAreNeverAdded) {
  BumonID = 2;
  BumonCode = "2";
  Show([&](Tkamoku_hojo& H) {
    H.DBGrid1->SetFocus();
    H.DBGrid1->SetSelectedIndex(1);
    Type("本店二");
    Key(Qt::Key_Return);
    H.MhojoTB->Last();
    // The same key that appends a row in THojokamoku must leave this table browsing.
    Key(Qt::Key_Down);
    EXPECT_EQ(H.MhojoTB->State(), db::dsBrowse);
  });
  EXPECT_EQ(QueryRows("AAA", "SELECT 補助科目名 FROM Mhojokamoku WHERE B_ID=2 AND hojo_CD='001'").at(0).at("補助科目名"),
            "本店二");
  // Still the three rows of SetUp: two for "001" and one for "002".
  EXPECT_EQ(Count("AAA", "Mhojokamoku"), 3);
}

}  // namespace
}  // namespace app

// The bulk addition driven as a user does, with the maker's site served from 127.0.0.1:
// the files are downloaded into KM and read, a clashing code keeps the add button
// disabled, a clean check lets the accounts in, and a failed download keeps the file of
// the last one.
#include "app/core/U_kamoku_mdy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/SiteAddress.h"
#include "app/core/chart_tools_testing.h"
#include "app/core/U_MakeTable.h"
#include "platform/shell/test_http_server.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::AppFixture;

// Rows handed to Publish follow this order of 15 columns: in the 4200 row the tenth value, 5,
// falls under FlgH.
const char* const kHeader = "code,科目名,FlgA,FlgB,FlgC,FlgD,FlgE,FlgF,FlgG,FlgH,FlgI,FlgJ,FlgK,FlgL,FlgAN\r\n";
// Here SNo comes first and code last, so a row starting 3100 and ending 4100 is serial number 3100
// pointing at account 4100.
const char* const kHeader2 = "SNo,科目名,FlgA,FlgB,FlgC,FlgD,FlgE,FlgF,FlgG,FlgH,FlgI,FlgJ,FlgK,FlgL,FlgAN,code\r\n";

class KamokuMdyTest : public AppFixture {
 protected:
  // Account 1100 and fund row 100 are in the chart before the form opens; they are what a
  // published row can clash with.
  void SetUp() override {
    AppFixture::SetUp();
    SetSiteBase(server.Url("/"));
    AddAccount("1100", "現金", {{"FlgA", int32_t(0)}});
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(100)}, {"科目名", "現金収入"}, {"code", "1100"}});
  }
  void TearDown() override {
    SetSiteBase("");
    AppFixture::TearDown();
  }

  // The file names carry the same number that Show passes as filekey; change one and the form asks
  // for files the server does not have. An empty Fund still publishes a file, with the header
  // alone.
  void Publish(const std::string& Accounts, const std::string& Fund) {
    server.Serve("/addon/add947kamoku.csv", kHeader + Accounts);
    server.Serve("/addon/add947kamoku2.csv", kHeader2 + Fund);
  }

  // The handler is registered before ShowModal, because that call does not return until the
  // handler has set a modal result.
  void Show(const std::function<void(Tkamoku_mdy&)>& Act) {
    auto* f = ui::TForm::Create<Tkamoku_mdy>(nullptr);
    SetFormString(*f, "DatabaseName", "AAA");
    SetFormString(*f, "filekey", "947");
    driver.AnswerModal<Tkamoku_mdy>([&](Tkamoku_mdy& M) {
      Act(M);
      M.SetModalResult(ui::mrOk);
    });
    f->ShowModal();
    f->Release();
  }

  // The answer is queued first, as the question box opens inside the click.
  void Load(Tkamoku_mdy& M) {
    driver.AnswerBox(ui::mrYes);
    testing::ClickControl(M.Button2);
  }

  // Takes the first column of each row, so the query should select just one.
  std::vector<std::string> Codes(const std::string& SQL) {
    std::vector<std::string> codes;
    for (const auto& r : QueryRows("AAA", SQL)) codes.push_back(r.begin()->second);
    return codes;
  }

  shell_testing::TestHttpServer server;
};

TEST_F(KamokuMdyTest, WithoutClashTheAccountsAreAdded) {
  Publish("4100,寄附金収益,0,2,1,0,0,0,0,0,0,0,0,0,0\r\n4200,受取利息,0,2,1,0,0,0,0,5,0,0,0,0,0\r\n",
          "3100,寄附金収入,0,2,1,0,0,0,0,0,0,0,0,0,0,4100\r\n");
  Show([&](Tkamoku_mdy& M) {
    EXPECT_FALSE(M.Button6->Enabled());
    EXPECT_FALSE(M.Button3->Enabled());
    Load(M);
    // Loading fills the add-on table but leaves the chart alone; the accounts enter it with
    // Button6, after the check.
    EXPECT_EQ(M.addkamokuTB->RecordCount(), 2);
    testing::ClickControl(M.Button7);
    EXPECT_EQ(driver.Boxes().back().Text, "科目コードの重複はありませんでした。");
    ASSERT_TRUE(M.Button6->Enabled());
    testing::ClickControl(M.Button6);
    // The add button goes off again after the insert, so the same rows cannot be appended twice in
    // a row.
    EXPECT_FALSE(M.Button6->Enabled());
    // Button1 and Button3 lie on the second tab, which has to be in front before they are clicked.
    M.PageControl1->SetActivePage(M.TabSheet2);
    testing::ClickControl(M.Button1);
    ASSERT_TRUE(M.Button3->Enabled());
    testing::ClickControl(M.Button3);
  });
  EXPECT_EQ(Codes("SELECT code FROM kamoku ORDER BY code"), (std::vector<std::string>{"1100", "4100", "4200"}));
  EXPECT_EQ(QueryRows("AAA", "SELECT FlgH FROM kamoku WHERE code='4200'").at(0).at("FlgH"), "5");
  EXPECT_EQ(QueryRows("AAA", "SELECT code FROM kamoku2 WHERE SNo=3100").at(0).at("code"), "4100");
  EXPECT_TRUE(std::filesystem::exists(program.path() / "KM" / "add947kamoku.csv"));
}

TEST_F(KamokuMdyTest, AClashKeepsTheAddButtonDisabled) {
  Publish("1100,現金,0,1,0,0,0,0,0,0,0,0,0,0,0\r\n4100,寄附金収益,0,2,1,0,0,0,0,0,0,0,0,0,0\r\n",
          "100,現金収入,0,2,1,0,0,0,0,0,0,0,0,0,0,1100\r\n");
  Show([&](Tkamoku_mdy& M) {
    Load(M);
    // Boxes already shown, the load question among them, are counted so that the check's own can
    // be picked out.
    const size_t before = driver.Boxes().size();
    testing::ClickControl(M.Button7);
    // Of the two published codes just 1100 clashes: one box names it and a second gives the
    // verdict.
    ASSERT_EQ(driver.Boxes().size(), before + 2);
    EXPECT_EQ(driver.Boxes()[before].Text, "科目コードが重複しています。　コード番号＝ 1100");
    EXPECT_EQ(driver.Boxes()[before + 1].Text, "追加する科目コードの重複を解消してください。");
    EXPECT_FALSE(M.Button6->Enabled());
    M.PageControl1->SetActivePage(M.TabSheet2);
    testing::ClickControl(M.Button1);
    EXPECT_EQ(driver.Boxes()[before + 2].Text, "科目コードが重複しています。　連番＝ 100");
    EXPECT_FALSE(M.Button3->Enabled());
  });
  EXPECT_EQ(Codes("SELECT code FROM kamoku"), (std::vector<std::string>{"1100"}));
}

TEST_F(KamokuMdyTest, AFailedDownloadKeepsTheLastFile) {
  Publish("4100,寄附金収益,0,2,1,0,0,0,0,0,0,0,0,0,0\r\n", "");
  Show([&](Tkamoku_mdy& M) { Load(M); });
  SetSiteBase("http://127.0.0.1:" + std::to_string(shell_testing::TestHttpServer::ClosedPort()) + "/");
  // With the table emptied, the one record counted after the failed download can come only from
  // the file the first run left in KM.
  Exec("AAA", "DELETE FROM addkamoku");
  Show([&](Tkamoku_mdy& M) {
    Load(M);
    EXPECT_EQ(M.addkamokuTB->RecordCount(), 1);
  });
}

TEST_F(KamokuMdyTest, NoLoadWithoutYes) {
  Publish("4100,寄附金収益,0,2,1,0,0,0,0,0,0,0,0,0,0\r\n", "");
  Show([&](Tkamoku_mdy& M) {
    driver.AnswerBox(ui::mrNo);
    testing::ClickControl(M.Button2);
  });
  EXPECT_EQ(Count("AAA", "addkamoku"), 0);
  EXPECT_FALSE(std::filesystem::exists(program.path() / "KM" / "add947kamoku.csv"));
}

// Return presses the box's default button, so this holds the default to something other than Yes.
TEST_F(KamokuMdyTest, ReturnOnTheLoadQuestionLoadsNothing) {
  Publish("4100,寄附金収益,0,2,1,0,0,0,0,0,0,0,0,0,0\r\n", "");
  Show([&](Tkamoku_mdy& M) {
    driver.AnswerBoxWithReturn();
    testing::ClickControl(M.Button2);
  });
  EXPECT_EQ(Count("AAA", "addkamoku"), 0);
  EXPECT_FALSE(std::filesystem::exists(program.path() / "KM" / "add947kamoku.csv"));
}

}  // namespace
}  // namespace app

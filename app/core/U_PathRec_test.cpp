#include "app/core/U_PathRec.h"

#include <QTest>
#include <filesystem>
#include <functional>

#include "app/core/LibXGrid.h"
#include "app/core/U_MakeTable.h"
#include "app/core/app_testing.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class PathRecTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (Count("HM", "headM") == 0) AddRow("HM", "headM", {{"PathName1", DataDir}});
    else Exec("HM", "UPDATE headM SET PathName1 = '" + DataDir + "'");
  }
  // A folder below the program folder; with a header owned by Owner unless Owner is null.
  std::string Folder(const std::string& Name, const char* Owner) {
    fs::create_directories(program.path() / Name);
    const std::string folder = program.str() + Name + "/";
    if (Owner != nullptr) {
      Exec(folder, YearTableScript("Head"));
      AddRow(folder, "head", {{"PassWord", std::string(Owner)}});
    }
    return folder;
  }
  void AddPath(int No, const std::string& Path) {
    AddRow("HM", "PathRec", {{"No", int32_t(No)}, {"会計年度", std::to_string(No) + "年度会計"}, {"データパス名", Path}});
  }
  // Shows the list, puts the cursor on row No and presses 選択; the modal result.
  ui::TModalResult Choose(int No) {
    auto* f = ui::TForm::Create<TPathRec>(nullptr);
    driver.AnswerModal<TPathRec>([&](TPathRec& p) {
      EXPECT_TRUE(p.PathRecTB->FindKey({db::Variant(int32_t(No))}));
      p.Button1->Click();
      if (p.ModalResult() == ui::mrNone) p.BitBtn1->Click();
    });
    const ui::TModalResult r = f->ShowModal();
    f->Release();
    return r;
  }
  std::string PathName1() { return QueryRows("HM", "SELECT PathName1 FROM headM").at(0).at("PathName1"); }
};

TEST_F(PathRecTest, RefusedFoldersLeaveTheCurrentFolder) {
  struct Case {
    const char* name;
    const char* owner;  // null: no header
    bool create;
    std::string message;
  };
  const Case cases[] = {
      {"other", "Sovrav1", true, "「もるぺ会計」のデータですが、他の会計のデータですので実行できません。"},
      {"empty", nullptr, true, "この会計のデータディレクトリではありませんので、ご確認ください。"},
      {"missing", nullptr, false, "データパス名が不正ですので、選択できません。"},
  };
  const std::string before = DataDir;
  int no = 0;
  for (const Case& c : cases) {
    const std::string folder = c.create ? Folder(c.name, c.owner) : program.str() + c.name + "/";
    AddPath(++no, folder);
    const size_t boxes = driver.Boxes().size();
    EXPECT_EQ(Choose(no), ui::mrCancel) << c.name;
    ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
    EXPECT_EQ(driver.Boxes().back().Text, c.message) << c.name;
    EXPECT_EQ(DataDir, before) << c.name;
    EXPECT_EQ(PathName1(), before) << c.name;
  }
  EXPECT_EQ(QueryRows(program.str() + "other/", "SELECT PassWord FROM head").at(0).at("PassWord"), "Sovrav1");
}

TEST_F(PathRecTest, AnUnownedFolderIsTakenOverAndBecomesCurrent) {
  for (const char* owner : {"", "DUSORY4", "morvix1"}) {
    const std::string name = std::string("y") + owner;
    const std::string folder = Folder(name, owner);
    AddPath(Count("HM", "PathRec") + 1, program.str() + name);  // no trailing separator
    EXPECT_EQ(Choose(Count("HM", "PathRec")), ui::mrOk) << owner;
    EXPECT_EQ(DataDir, folder) << owner;
    EXPECT_EQ(PathName1(), folder) << owner;
    const std::string now = QueryRows(folder, "SELECT PassWord FROM head").at(0).at("PassWord");
    EXPECT_EQ(now, std::string(owner) == "morvix1" ? "morvix1" : "Morvix1") << owner;
  }
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(PathRecTest, AddNumbersAfterTheLastRowAndDeleteAsksFirst) {
  AddPath(4, "2021/");
  auto* f = ui::TForm::Create<TPathRec>(nullptr);
  driver.AnswerModal<TPathRec>([&](TPathRec& p) {
    p.Button2->Click();
    p.Button2->Click();
    p.PathRecTB->FindKey({db::Variant(int32_t(5))});
    p.Button3->Click();  // answered No
    p.Button3->Click();  // answered Yes
    p.PathRecTB->FindKey({db::Variant(int32_t(6))});
    p.PathRecTB->Edit();
    p.PathRecTB->FieldByName("会計年度")->SetAsString("令和4年度会計");
    p.BitBtn1->Click();  // the pending edit is kept
  });
  driver.AnswerBox(ui::mrNo);
  driver.AnswerBox(ui::mrYes);
  f->ShowModal();
  f->Release();
  const auto rows = QueryRows("HM", "SELECT No, 会計年度 FROM PathRec ORDER BY No");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("No"), "4");
  EXPECT_EQ(rows[1].at("No"), "6");
  EXPECT_EQ(rows[1].at("会計年度"), "令和4年度会計");
  EXPECT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[0].Text, "カーソルポインタがあるレコードを削除します。");
}

// After 追加 the user types the new row's name at once: the focus is on its 会計年度, so
// the text lands there and a following Return presses nothing.
TEST_F(PathRecTest, AfterAddTheTypedNameGoesIntoTheNewRow) {
  AddPath(1, "2021/");
  auto* f = ui::TForm::Create<TPathRec>(nullptr);
  driver.AnswerModal<TPathRec>([&](TPathRec& p) {
    QTest::mouseClick(p.Button2->Widget(), Qt::LeftButton);
    Type(QString::fromUtf8("令和7年度会計"));
    Key(Qt::Key_Return);
    p.BitBtn1->Click();
  });
  f->ShowModal();
  f->Release();
  const auto rows = QueryRows("HM", "SELECT No, 会計年度 FROM PathRec ORDER BY No");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("No"), "2");
  EXPECT_EQ(rows[1].at("会計年度"), "令和7年度会計");
}

TEST_F(PathRecTest, ReturnOnTheDeleteQuestionKeepsTheRow) {
  AddPath(1, "2021/");
  auto* f = ui::TForm::Create<TPathRec>(nullptr);
  driver.AnswerModal<TPathRec>([&](TPathRec& p) {
    driver.AnswerBoxWithReturn();
    p.Button3->Click();
    p.BitBtn1->Click();
  });
  f->ShowModal();
  f->Release();
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "カーソルポインタがあるレコードを削除します。");
  EXPECT_EQ(Count("HM", "PathRec"), 1);
}

// The list holds a path whole up to 300 bytes: the character that would pass them is
// refused with a box naming the limit, the path typed so far stays, and what is stored is
// the whole path typed.
TEST_F(PathRecTest, APathLongerThanTheListHoldsIsRefusedAsItIsTyped) {
  AddPath(1, "2021/");
  const std::string head = "/" + std::string(297, 'a');  // 298 bytes
  auto* f = ui::TForm::Create<TPathRec>(nullptr);
  driver.AnswerModal<TPathRec>([&](TPathRec& p) {
    p.LibXGrid1->SetFocus();
    p.LibXGrid1->SetSelectedIndex(2);
    Type(QString::fromStdString(head));
    EXPECT_TRUE(driver.Boxes().empty());
    Type(QString::fromUtf8("日"));  // three bytes: 301
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Text.rfind("データパス名が長すぎますので、記録できません。", 0), 0u)
        << driver.Boxes()[0].Text;
    Type("bc");  // 300 bytes fit
    Key(Qt::Key_Return);
    p.BitBtn1->Click();
  });
  f->ShowModal();
  f->Release();
  EXPECT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(QueryRows("HM", "SELECT データパス名 FROM PathRec WHERE No = 1").at(0).at("データパス名"), head + "bc");
}

TEST_F(PathRecTest, AMissingListIsCreated) {
  Exec("HM", "DROP TABLE PathRec");
  auto* f = ui::TForm::Create<TPathRec>(nullptr);
  driver.AnswerModal<TPathRec>([&](TPathRec& p) {
    p.Button2->Click();
    Type(QString::fromUtf8("令和7年度会計"));
    Key(Qt::Key_Return);
    p.BitBtn1->Click();
  });
  f->ShowModal();
  f->Release();
  EXPECT_EQ(QueryRows("HM", "SELECT No FROM PathRec").at(0).at("No"), "1");
}

// A row 追加 made and the user escaped from, or left without a label or a folder, is gone
// from the list on disk and at the next showing; rows with something typed stay.
TEST_F(PathRecTest, EscapeFromAnAddedRowLeavesNothingInTheList) {
  AddPath(1, "2021/");
  struct Case {
    const char* what;
    std::function<void(TPathRec&)> act;
  };
  const Case cases[] = {
      {"typed, Escape, Escape",
       [this](TPathRec& p) {
         QTest::mouseClick(p.Button2->Widget(), Qt::LeftButton);
         Type(QString::fromUtf8("令和"));
         Key(Qt::Key_Escape);
         Key(Qt::Key_Escape);
       }},
      {"nothing typed, Escape",
       [this](TPathRec& p) {
         QTest::mouseClick(p.Button2->Widget(), Qt::LeftButton);
         Key(Qt::Key_Escape);
       }},
  };
  for (const Case& c : cases) {
    auto* f = ui::TForm::Create<TPathRec>(nullptr);
    driver.AnswerModal<TPathRec>([&](TPathRec& p) {
      c.act(p);
      if (p.ModalResult() == ui::mrNone) p.BitBtn1->Click();
    });
    f->ShowModal();
    f->Release();
    const auto rows = QueryRows("HM", "SELECT No, 会計年度 FROM PathRec ORDER BY No");
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].at("No"), "1") << c.what;
    // The next showing lists the one row.
    auto* again = ui::TForm::Create<TPathRec>(nullptr);
    driver.AnswerModal<TPathRec>([&](TPathRec& p) {
      EXPECT_EQ(p.PathRecTB->RecordCount(), 1) << c.what;
      p.BitBtn1->Click();
    });
    again->ShowModal();
    again->Release();
  }
}

}  // namespace
}  // namespace app

// The template form: a voucher registered keeps its line positions and chooses back
// into the first lines, the copy without amounts, replacing on a second register, the
// register as one transaction, header numbers per department, the department move, the
// group repair and the remembered choices.
#include "app/journal/U_ShiwakeMem3.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/core/ErrorText.h"
#include "app/core/U_MakeTable.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

class ShiwakeMem3Test : public testing::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    VoucherLines = 20;
    VoucherLineArray.assign(21, TDenpyou3{});
    BumonID = 3;
    BumonCode = "3";
    AddRow("WWW", "DMemH", {{"ID", int32_t(1)}, {"Name", std::string("一時記憶")}});
  }

  // Voucher lines 2 and 5 with amounts, line 7 with codes only, every other line with
  // leftovers that a choose must empty.
  void FillVoucher() {
    VoucherLineArray.assign(21, TDenpyou3{});
    TDenpyou3& two = VoucherLineArray[2];
    two.LCode = "52100", two.Lkamoku = "消耗品費", two.Lkingaku = "3000", two.LflgS = "1";
    two.RCode = "10100", two.Rkamoku = "現金", two.Rkingaku = "3000";
    two.tekiyou1 = "文具", two.flgT = "3", two.Bumonmei = "墓地";
    TDenpyou3& five = VoucherLineArray[5];
    five.LCode = "52200", five.Lkingaku = "1200", five.RCode = "10200", five.RHCode = "001";
    five.RHkamoku = "本店", five.Rkingaku = "1200", five.tekiyou2 = "切手", five.flgT = "3", five.flgU = 1;
    VoucherLineArray[7].LCode = "41000";
  }
  // Registers the voucher under the header at the cursor after Act placed it.
  void Register(const std::function<void(TShiwakeMem3&)>& After = {}) {
    auto* f = ui::TForm::Create<TShiwakeMem3>(nullptr);
    f->shinki = 0;
    f->BitBtn2->SetVisible(false);
    driver.AnswerModal<TShiwakeMem3>([&](TShiwakeMem3& m) {
      m.BitBtn3->Click();
      if (After) After(m);
    });
    f->ShowModal();
    f->Release();
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const testing::Row& r : QueryRows("WWW", "Select GID, SNo, Sub_No, Lcode, Lkingaku, Rcode, RHcode, tekiyou1, tekiyou2, FlgT, FlgU "
                                                  "From DMem Order By GID, SNo, Sub_No"))
      out.push_back(r.at("GID") + "/" + r.at("SNo") + "/" + r.at("Sub_No") + " " + r.at("Lcode") + " " +
                    r.at("Lkingaku") + " " + r.at("Rcode") + " " + r.at("RHcode") + " " + r.at("tekiyou1") +
                    r.at("tekiyou2") + " T" + r.at("FlgT") + " U" + r.at("FlgU"));
    return out;
  }
};

TEST_F(ShiwakeMem3Test, ARegisteredVoucherKeepsItsPositionsAndChoosesBackIntoTheFirstLines) {
  FillVoucher();
  Register();
  EXPECT_EQ(TemplateCopied, 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"3/1/2 52100 3000 10100  文具 T3 U0", "3/1/5 52200 1200 10200 001 切手 T3 U1"}));
  ASSERT_EQ(QueryRows("WWW", "Select GID, ID, Name From DMemH").size(), 1u);
  EXPECT_EQ(QueryRows("WWW", "Select GID, Name From DMemH")[0].at("GID"), "3");

  // Choosing in new mode, every line of the voucher filled with leftovers first.
  for (TDenpyou3& e : VoucherLineArray) e.LCode = "X", e.Lkingaku = "1", e.tekiyou1 = "残り", e.flgU = 1;
  VoucherLineArray[1].SNo = 44;
  auto* f = ui::TForm::Create<TShiwakeMem3>(nullptr);
  f->shinki = 1;
  driver.AnswerModal<TShiwakeMem3>([](TShiwakeMem3& m) { m.BitBtn2->Click(); });
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  EXPECT_EQ(TemplateCopied, 1);
  const TDenpyou3& one = VoucherLineArray[1];
  EXPECT_EQ(one.LCode + " " + one.Lkamoku + " " + one.Lkingaku + " " + one.LflgS + " " + one.RCode + " " + one.Rkingaku +
                " " + one.tekiyou1 + " " + one.flgT + " " + one.Bumonmei,
            "52100 消耗品費 3000 1 10100 3000 文具 3 墓地");
  EXPECT_EQ(one.SNo, 44) << "the voucher number is not the template's";
  const TDenpyou3& two = VoucherLineArray[2];
  EXPECT_EQ(two.LCode + " " + two.RHCode + " " + two.RHkamoku + " " + two.tekiyou2, "52200 001 本店 切手");
  EXPECT_EQ(two.flgU, 1);
  for (int i = 3; i <= 20; ++i) {
    const TDenpyou3& e = VoucherLineArray[i];
    EXPECT_TRUE(e.LCode.empty() && e.Lkingaku.empty() && e.tekiyou1.empty() && e.flgU == 0) << "line " << i;
  }

  // Without amounts.
  driver.AnswerModal<TShiwakeMem3>([](TShiwakeMem3& m) {
    m.RadioGroup2->SetItemIndex(1);
    m.BitBtn2->Click();
  });
  f->ShowModal();
  f->Release();
  EXPECT_EQ(VoucherLineArray[1].LCode, "52100");
  EXPECT_EQ(VoucherLineArray[1].Lkingaku + VoucherLineArray[1].Rkingaku + VoucherLineArray[2].Lkingaku, "");
  // The choices are remembered in Regist row 10.
  const auto regist = QueryRows("HM", "Select P1, P2 From Regist Where ID = 10");
  ASSERT_EQ(regist.size(), 1u);
  EXPECT_EQ(regist[0].at("P2"), "1");
}

TEST_F(ShiwakeMem3Test, RegisteringAgainReplacesTheLinesAndAFailedRegisterKeepsTheOld) {
  FillVoucher();
  Register();
  VoucherLineArray.assign(21, TDenpyou3{});
  VoucherLineArray[1].LCode = "52300", VoucherLineArray[1].Lkingaku = "800";
  Register();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"3/1/1 52300 800    T U0"}));

  // A third voucher of three lines fails at its third insert.
  FillVoucher();
  VoucherLineArray[9].tekiyou1 = "三行目";
  int inserts = 0;
  FailurePoint = [&](const std::string& Point) {
    if (Point == "ShiwakeMem3.RegisterInsert" && ++inserts == 3) throw std::runtime_error("disk full");
  };
  Register([&](TShiwakeMem3& m) {
    EXPECT_EQ(m.ModalResult(), ui::mrNone) << "the form stays open";
    m.BitBtn1->Click();
  });
  FailurePoint = nullptr;
  EXPECT_EQ(inserts, 3);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_NE(driver.Boxes()[0].Text.find("雛型は元のままです。"), std::string::npos);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"3/1/1 52300 800    T U0"}));
}

TEST_F(ShiwakeMem3Test, NewHeadersAreNumberedPerDepartmentAndRefusedInNewMode) {
  NumberPerDepartment();
  SNoPerBumon = 1;
  auto* f = ui::TForm::Create<TShiwakeMem3>(nullptr);
  f->shinki = 0;
  f->BitBtn2->SetVisible(false);
  driver.AnswerModal<TShiwakeMem3>([](TShiwakeMem3& m) {
    EXPECT_TRUE(m.RadioGroup1->Visible());
    m.RadioGroup1->SetItemIndex(1);
    for (const char* typed : {"7", "30008"}) {
      m.Table1->Append();
      m.DBGrid1->SetSelectedIndex(0);
      m.DBGrid1->SetFocus();
      Type(typed);
      Key(Qt::Key_Return);
      Type("月例");
      Key(Qt::Key_Return);
    }
    m.BitBtn1->Click();
  });
  f->ShowModal();
  f->Release();
  const auto headers = QueryRows("WWW", "Select GID, ID, Name From DMemH Order By ID");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[1].at("ID") + " " + headers[1].at("GID") + " " + headers[1].at("Name"), "30007 3 月例");
  EXPECT_EQ(headers[2].at("ID") + " " + headers[2].at("GID"), "30008 3");

  // In new mode an insert is refused without a word.
  f = ui::TForm::Create<TShiwakeMem3>(nullptr);
  f->shinki = 1;
  driver.AnswerModal<TShiwakeMem3>([](TShiwakeMem3& m) {
    EXPECT_THROW(m.Table1->Append(), rtl::EAbort);
    m.BitBtn1->Click();
  });
  EXPECT_EQ(f->ShowModal(), ui::mrCancel);
  f->Release();
  EXPECT_EQ(TemplateCopied, 0);
  EXPECT_EQ(Count("WWW", "DMemH"), 3);
}

TEST_F(ShiwakeMem3Test, MissingTablesAreMadeWithTheTemporaryRow) {
  Exec("WWW", "DROP TABLE DMemH");  // the fixture's row with it
  Exec("WWW", "DROP TABLE DMem");
  auto* f = ui::TForm::Create<TShiwakeMem3>(nullptr);
  std::vector<std::string> shown;
  driver.AnswerModal<TShiwakeMem3>([&](TShiwakeMem3& m) {
    EXPECT_FALSE(m.RadioGroup1->Visible()) << "one numbering sequence";
    EXPECT_EQ(m.Width(), 590);
    EXPECT_EQ(m.Height(), 600);
    shown.push_back(m.Table1->FieldByName("ID")->AsString() + " " + m.Table1->FieldByName("Name")->AsString() + " [" +
                    m.Table1->FieldByName("GID")->AsString() + "]");
    m.BitBtn1->Click();
  });
  f->ShowModal();
  f->Release();
  EXPECT_EQ(shown, (std::vector<std::string>{"1 一時記憶 []"}));
  EXPECT_TRUE(TableExists("WWW", "DMem"));
}

TEST_F(ShiwakeMem3Test, DepartmentMoveAndGroupRepairMoveHeaderAndLinesTogether) {
  NumberPerDepartment();
  SNoPerBumon = 1;
  FillVoucher();
  Register();  // template 1 of department 3, lines with FlgT 3
  auto* f = ui::TForm::Create<TShiwakeMem3>(nullptr);
  f->shinki = 1;
  driver.AnswerModal<TShiwakeMem3>([this](TShiwakeMem3& m) {
    m.Edit1->SetText("2");
    driver.AnswerBoxWithReturn();
    m.Button1->Click();
    EXPECT_EQ(QueryRows("WWW", "Select GID From DMemH")[0].at("GID"), "3") << "a hurried Return keeps it";
    driver.AnswerBox(ui::mrYes);
    m.Button1->Click();
    m.BitBtn1->Click();
  });
  f->ShowModal();
  EXPECT_EQ(QueryRows("WWW", "Select GID From DMemH")[0].at("GID"), "2");
  EXPECT_EQ(Lines().front().substr(0, 6), "2/1/2 ");
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[0].Text, "部門区分の変更を実行します。");

  // The repair puts header and lines back to the lines' department.
  driver.AnswerModal<TShiwakeMem3>([](TShiwakeMem3& m) {
    QTest::mouseDClick(m.Panel3->Widget(), Qt::LeftButton);
    m.BitBtn1->Click();
  });
  f->ShowModal();
  f->Release();
  EXPECT_EQ(QueryRows("WWW", "Select GID From DMemH")[0].at("GID"), "3");
  EXPECT_EQ(Lines().front().substr(0, 6), "3/1/2 ");
}

// The repair on a list filtered to one department: each repaired header leaves the list
// the form stands on, yet every header follows its lines, in the list or outside it.
TEST_F(ShiwakeMem3Test, GroupRepairOnADepartmentListLeavesNoHeaderApartFromItsLines) {
  NumberPerDepartment();
  SNoPerBumon = 1;
  struct Case {
    int gid, id, lineGroup;  // lineGroup 0: no lines
  };
  const std::vector<Case> cases = {{3, 30001, 5}, {3, 30002, 6}, {3, 30003, 3}, {3, 30004, 7},
                                   {3, 30005, 0}, {4, 40001, 8}, {4, 40002, 4}};
  for (const Case& c : cases) {
    AddRow("WWW", "DMemH", {{"GID", int32_t(c.gid)}, {"ID", int32_t(c.id)}, {"Name", std::string("雛型")}});
    for (int sub = 1; c.lineGroup != 0 && sub <= 2; ++sub)
      AddRow("WWW", "DMem", {{"GID", int32_t(c.gid)}, {"SNo", int32_t(c.id)}, {"Sub_No", int32_t(sub)},
                             {"FlgT", int32_t(c.lineGroup)}, {"LCode", std::string("52100")}});
  }
  auto* f = ui::TForm::Create<TShiwakeMem3>(nullptr);
  f->shinki = 1;
  driver.AnswerModal<TShiwakeMem3>([this](TShiwakeMem3& m) {
    m.RadioGroup1->SetItemIndex(1);
    EXPECT_EQ(m.Table1->RecordCount(), 5) << "the list of department 3";
    // The template without lines moved to department 9 leaves the list as well.
    ASSERT_TRUE(m.Table1->Locate("ID", db::Variant(int32_t(30005)), {}));
    m.Edit1->SetText("9");
    driver.AnswerBox(ui::mrYes);
    m.Button1->Click();
    EXPECT_EQ(m.Table1->RecordCount(), 4);
    // A repair that fails half-way leaves headers and lines as they were.
    const auto snapshot = [this] {
      return std::make_pair(QueryRows("WWW", "Select GID, ID From DMemH Order By ID"),
                            QueryRows("WWW", "Select GID, SNo, Sub_No From DMem Order By SNo, Sub_No"));
    };
    const auto before = snapshot();
    int repairs = 0;
    FailurePoint = [&](const std::string& Point) {
      if (Point == "ShiwakeMem3.Repair" && ++repairs == 3) throw std::runtime_error("disk full");
    };
    QTest::mouseDClick(m.Panel3->Widget(), Qt::LeftButton);
    FailurePoint = nullptr;
    EXPECT_EQ(repairs, 3);
    EXPECT_EQ(snapshot(), before);
    ASSERT_EQ(driver.Boxes().size(), 2u);
    EXPECT_NE(driver.Boxes().back().Text.find("雛型は元のままです。"), std::string::npos);
    QTest::mouseDClick(m.Panel3->Widget(), Qt::LeftButton);
    m.BitBtn1->Click();
  });
  f->ShowModal();
  f->Release();
  ASSERT_EQ(driver.Boxes().size(), 2u) << driver.Boxes().back().Text;
  std::map<std::string, std::string> headerGroup;
  for (const testing::Row& r : QueryRows("WWW", "Select GID, ID From DMemH")) headerGroup[r.at("ID")] = r.at("GID");
  for (const Case& c : cases) {
    const std::string id = std::to_string(c.id);
    const std::string want = std::to_string(c.id == 30005 ? 9 : c.lineGroup == 0 ? c.gid : c.lineGroup);
    EXPECT_EQ(headerGroup[id], want) << "header " << id;
    for (const testing::Row& r : QueryRows("WWW", "Select GID From DMem where SNo=" + id))
      EXPECT_EQ(r.at("GID"), want) << "line of " << id;
  }
  EXPECT_EQ(headerGroup["1"], "") << "the scratch header has no lines";
}

// The window reads its templates beside whoever holds their headers: another program
// with them open, or this program's own dataset on files that may not be written. The
// index it makes as it opens is there already and asks nothing to be written, so it
// opens and a template is chosen into the voucher. When the index is missing on files
// that may not be written, the opening is refused naming the file and nothing is made.
TEST_F(ShiwakeMem3Test, TheWindowOpensBesideAHolderOfItsTemplates) {
  FillVoucher();
  Register();
  // The window has opened once: the index is there.
  const auto choose = [&] {
    VoucherLineArray.assign(21, TDenpyou3{});
    auto* f = ui::TForm::Create<TShiwakeMem3>(nullptr);
    f->shinki = 1;
    driver.AnswerModal<TShiwakeMem3>([](TShiwakeMem3& m) {
      ASSERT_TRUE(m.Table1->Locate("ID", db::Variant(int32_t(1)), {}));
      m.BitBtn2->Click();
    });
    std::string refused;
    try {
      f->ShowModal();
    } catch (const std::exception& e) {
      refused = ErrorText(e);
      driver.DropAnswers();
    }
    f->Release();
    return refused;
  };
  // Runs Body while another program holds the templates' headers open.
  const auto whileHeld = [&](const std::function<void()>& Body) {
    testing_support::ChildProcess other([&]() -> int {
      testing::OtherProgram program(WorkDir);
      program.Database().Open();
      auto headers = program.Table("DMemH");
      headers->Open();
      other.ToParent();
      return other.FromParent() && headers->RecordCount() == 1 ? 0 : 1;
    });
    ASSERT_TRUE(other.FromChild());
    Body();
    other.ToChild();
    EXPECT_EQ(other.Join(), 0);
  };
  const std::string chosen = "52100 3000 52200 1200";
  // The work folder's files and their bytes.
  const auto folder = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(WorkDir)) {
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  };
  const auto lines = [] {
    return VoucherLineArray[1].LCode + " " + VoucherLineArray[1].Lkingaku + " " + VoucherLineArray[2].LCode + " " +
           VoucherLineArray[2].Lkingaku;
  };
  {
    SCOPED_TRACE("another program holds the headers");
    whileHeld([&] {
      EXPECT_EQ(choose(), "");
      EXPECT_EQ(lines(), chosen);
    });
  }
  {
    SCOPED_TRACE("this program holds them on files that may not be written");
    testing::ReadOnlyTableFiles files(WorkDir, "DMemH");
    DM->DMemHTB->Open();
    ASSERT_FALSE(DM->DMemHTB->CanModify());
    EXPECT_EQ(choose(), "");
    EXPECT_EQ(lines(), chosen);
    DM->DMemHTB->Close();
  }
  {
    SCOPED_TRACE("the index missing on files that may not be written");
    Exec("WWW", "DROP INDEX DMemH.ID");
    const auto before = folder();
    testing::ReadOnlyTableFiles files(WorkDir, "DMemH");
    const std::string refused = choose();
    EXPECT_TRUE(files.NamedIn(refused)) << refused;
    EXPECT_EQ(lines(), "   ") << "nothing copied into the voucher";
    files.Restore();
    EXPECT_TRUE(folder() == before) << "nothing made";
  }
  {
    SCOPED_TRACE("the index missing while another program holds the headers");
    // The lock file changes with the holder; the headers' own files may not.
    const auto headers = [&] {
      std::map<std::string, std::string> files = folder();
      std::erase_if(files, [](const auto& f) { return !f.first.starts_with("DMemH."); });
      return files;
    };
    whileHeld([&] {
      const auto before = headers();
      const std::string refused = choose();
      EXPECT_NE(refused.find("他のプログラムが作業フォルダ（" + WorkDir + "）のファイル DMemH.idx を開いているため"),
                std::string::npos)
          << refused;
      EXPECT_EQ(refused.find("テーブル"), std::string::npos) << "the file, not the table: " << refused;
      EXPECT_EQ(lines(), "   ") << "nothing copied into the voucher";
      EXPECT_TRUE(headers() == before) << "nothing made";
    });
  }
}

}  // namespace
}  // namespace app

// The department master driven over real data and work folders: the new data folder,
// the moves of departments with everything keyed by them, the all-or-nothing failure,
// the ratio columns kept when departments change outside the form, the finish.
#include "app/core/U_BumonM.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "app/core/U_MakeTable.h"
#include "app/core/app_testing.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::Row;

void Click(ui::TControl* Control) {
  QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(Control->Width() / 2, Control->Height() / 2));
}

class BumonMTest : public AppFixture {
 protected:
  // Shows the form; Act runs on it while it is shown; Esc closes it unless Act did.
  void Show(const std::function<void(TBumonM&)>& Act) {
    auto* f = ui::TForm::Create<TBumonM>(nullptr);
    driver.AnswerModal<TBumonM>([&](TBumonM& m) {
      Act(m);
      if (m.ModalResult() == ui::mrNone) m.SetModalResult(ui::mrCancel);
    });
    f->ShowModal();
    flg = f->flg;
    f->Release();
  }

  // Codes and names of BUMON, in code order.
  std::string Departments() {
    std::string s;
    for (const Row& r : QueryRows("AAA", "Select code, Bumonmei From BUMON Order By code"))
      s += r.at("code") + ":" + r.at("Bumonmei") + " ";
    return s;
  }
  std::string Column(const std::string& Database, const std::string& SQL) {
    std::string s;
    for (const Row& r : QueryRows(Database, SQL)) {
      for (const auto& [k, v] : r) s += v + (r.size() > 1 ? "," : "");
      s += " ";
    }
    return s;
  }

  // Three (or Count) departments, each with one account row, a voucher line (number
  // per department when SNoPerBumon), a counter line, a ratio column, a template and
  // a learned description.
  void ExistingFolder(int Count) {
    AddDepartment(0, "合　計", false);
    AddAccount("01000", "現金");
    std::vector<int> ratios;
    for (int d = 1; d <= Count; ++d) {
      AddDepartment(d, "部門" + std::to_string(d), true, 1);
      AddDeptAccount(d, "01000", "現金");
      testing::VoucherLine l;
      l.SNo = d * 10000 + d;
      l.FlgT = d;
      l.FlgW = d;
      l.tekiyou1 = "伝票" + std::to_string(d);
      AddVoucherLine(l);
      ratios.push_back(d * 100);
      AddRow("WWW", "DMemH", {{"GID", int32_t(d)}, {"ID", int32_t(1)}, {"Name", "型" + std::to_string(d)}});
      AddRow("WWW", "DMem", {{"GID", int32_t(d)}, {"SNo", int32_t(1)}, {"Sub_No", int32_t(1)}, {"FlgT", int32_t(d)}});
      AddRow("WWW", "TEKIYOU", {{"code1", "01000"}, {"code2", "0200" + std::to_string(d)}, {"RenNo", int16_t(1)},
                                {"BMNFlg", int16_t(d)}});
    }
    AddRatioRow("41000", "寄付金", ratios);
  }

  // The template charts of the program folder, as the program's set-up installs them.
  void InstallTemplateCharts() {
    for (const char* chart : {"Data1", "Data2", "Data3"}) {
      const std::string folder = ProgramDir + "/KM/" + chart + "/";
      fs::create_directories(folder);
      fs::copy_file(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM" / chart / "kamoku.CSV", folder + "kamoku.CSV");
    }
  }

  bool flg = false;
};

TEST_F(BumonMTest, NewFolderCreatesTotalRowAndFirstDepartmentThenAppliesTemplate) {
  InstallTemplateCharts();
  Show([&](TBumonM& m) {
    EXPECT_EQ(Departments(), "0:合　計 1: ");
    EXPECT_EQ(m.RadioGroup1->Items().Count(), 3);
    EXPECT_EQ(m.RadioGroup1->Items()[0], "寺院会計");
    EXPECT_FALSE(m.Panel2->Visible());
    // The user names department 1 but gives it no level: the finish stops.
    m.BumonTB->FieldByName("Bumonmei")->SetAsString("一般会計");
    m.BumonTB->Post();
    Click(m.Button2);
    ASSERT_FALSE(driver.Boxes().empty());
    EXPECT_EQ(driver.Boxes().back().Text, "1 に部門区分がありません。");
    EXPECT_EQ(m.ModalResult(), ui::mrNone);
    m.BumonTB->Edit();
    m.BumonTB->FieldByName("F4")->SetAsInteger(1);
    m.BumonTB->Post();
    driver.AnswerBox(ui::mrYes);
    Click(m.Button2);
  });
  EXPECT_TRUE(flg);
  EXPECT_TRUE(TemplateDir.empty());
  EXPECT_EQ(Count("AAA", "kamoku"), Count(ProgramDir + "/KM/Data1/", "kamoku"));
  EXPECT_EQ(Column("AAA", "Select code, 科目名 From kamoku where code='10000'"), "10000,資産の部, ");
  EXPECT_EQ(Column("AAA", "Select code, F12 From BUMON Order By code"), "1,0, 1,1, ");
}

TEST_F(BumonMTest, Brimex2FinishWithoutBusinessTypeIsRefused) {
  EditionCode = "Brimex2";
  Show([&](TBumonM& m) {
    EXPECT_TRUE(m.Panel3->Visible());
    m.BumonTB->FieldByName("Bumonmei")->SetAsString("本部");
    m.BumonTB->FieldByName("F4")->SetAsInteger(1);
    m.BumonTB->Post();
    driver.AnswerBox(ui::mrYes);
    Click(m.Button2);
    EXPECT_EQ(driver.Boxes().back().Text, "科目マスターにチェックがありませんので、実行できません。");
    EXPECT_EQ(m.ModalResult(), ui::mrNone);
  });
  EXPECT_FALSE(flg);
  EXPECT_EQ(Count("AAA", "kamoku"), 0);
}

TEST_F(BumonMTest, InsertAtTwoOfThreeMovesEverythingKeyedByDepartment) {
  ExistingFolder(3);
  Show([&](TBumonM& m) {
    EXPECT_TRUE(m.Panel2->Visible());
    m.BumonTB->Locate("code", db::Variant(int32_t(2)), {});
    driver.AnswerBox(ui::mrYes);
    Click(m.Button6);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2: 3:部門2 4:部門3 ");
  EXPECT_EQ(Column("AAA", "Select B_ID From Mkamoku Order By B_ID"), "1 3 4 ");
  EXPECT_EQ(Column("AAA", "Select FlgT, FlgW, tekiyou1 From denpyou1 Order By tekiyou1"),
            "1,1,伝票1, 3,3,伝票2, 4,4,伝票3, ");
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3, bumon4 From anbunwari"), "100,,200,300, ");
  EXPECT_EQ(Column("WWW", "Select GID, Name From DMemH Order By GID"), "1,型1, 3,型2, 4,型3, ");
  EXPECT_EQ(Column("WWW", "Select GID, FlgT From DMem Order By GID"), "1,1, 3,3, 4,4, ");
  EXPECT_EQ(Column("WWW", "Select code2, BMNFlg From TEKIYOU Order By code2"), "1,02001, 3,02002, 4,02003, ");
}

TEST_F(BumonMTest, DeleteTwoOfFourRemovesItsDataAndRenumbersTheRest) {
  ExistingFolder(4);
  Show([&](TBumonM& m) {
    m.BumonTB->Locate("code", db::Variant(int32_t(2)), {});
    driver.AnswerBox(ui::mrYes);
    Click(m.Button5);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門3 3:部門4 ");
  EXPECT_EQ(Column("AAA", "Select FlgT, tekiyou1 From denpyou1 Order By tekiyou1"), "1,伝票1, 2,伝票3, 3,伝票4, ");
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,300,400, ");
  EXPECT_FALSE(TableHasField("AAA", "anbunwari", "bumon4"));
  EXPECT_EQ(Column("WWW", "Select GID, Name From DMemH Order By GID"), "1,型1, 2,型3, 3,型4, ");
  EXPECT_EQ(Column("WWW", "Select code2, BMNFlg From TEKIYOU Order By code2"), "1,02001, 2,02003, 3,02004, ");
}

TEST_F(BumonMTest, SwapOneAndThreeWithPerDepartmentNumbers) {
  ExistingFolder(3);
  SNoPerBumon = 1;
  // Voucher 10005 of department 1 and 30002 of department 3.
  Exec("AAA", "Update denpyou1 Set SNo=10005 where FlgT=1; Update denpyou1 Set SNo=30002 where FlgT=3");
  Show([&](TBumonM& m) {
    m.Bum1->SetText("1");
    m.Bum2->SetText("3");
    driver.AnswerBox(ui::mrYes);
    Click(m.Button3);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門3 2:部門2 3:部門1 ");
  EXPECT_EQ(Column("AAA", "Select SNo, FlgT, FlgW, tekiyou1 From denpyou1 Order By tekiyou1"),
            "3,3,30005,伝票1, 2,2,20002,伝票2, 1,1,10002,伝票3, ");
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "300,200,100, ");
  EXPECT_EQ(Column("WWW", "Select GID, Name From DMemH Order By Name"), "3,型1, 2,型2, 1,型3, ");
  EXPECT_EQ(Column("WWW", "Select code2, BMNFlg From TEKIYOU Order By code2"), "3,02001, 2,02002, 1,02003, ");
}

TEST_F(BumonMTest, SwapWithDepartmentWithoutAccountsIsRefused) {
  ExistingFolder(2);
  AddDepartment(3, "部門3", true, 1);
  Show([&](TBumonM& m) {
    m.Bum1->SetText("1");
    m.Bum2->SetText("3");
    driver.AnswerBox(ui::mrYes);
    Click(m.Button3);
    EXPECT_EQ(driver.Boxes().back().Text, "この部門間の移動は出来ません。");
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 3:部門3 ");
}

TEST_F(BumonMTest, FailedInsertLeavesBothFoldersAndRatiosAsBefore) {
  ExistingFolder(3);
  // An orphan row under code 4 collides with department 3's row moving there.
  AddDeptAccount(4, "01000", "現金");
  const std::string ratios = Column("AAA", "Select * From anbunwari");
  const std::string vouchers = Column("AAA", "Select SNo, FlgT, FlgW From denpyou1 Order By SNo");
  const std::string memo = Column("WWW", "Select GID From DMemH Order By GID");
  Show([&](TBumonM& m) {
    m.BumonTB->Locate("code", db::Variant(int32_t(2)), {});
    driver.AnswerBox(ui::mrYes);
    Click(m.Button6);
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 3:部門3 ");
  EXPECT_EQ(Column("AAA", "Select * From anbunwari"), ratios);
  EXPECT_EQ(Column("AAA", "Select SNo, FlgT, FlgW From denpyou1 Order By SNo"), vouchers);
  EXPECT_EQ(Column("AAA", "Select B_ID From Mkamoku Order By B_ID"), "1 2 3 4 ");
  EXPECT_EQ(Column("WWW", "Select GID From DMemH Order By GID"), memo);
  EXPECT_FALSE(TableExists("AAA", "anbunwariN"));
}

TEST_F(BumonMTest, FailureInWorkFolderRollsBackDataFolderToo) {
  ExistingFolder(3);
  FailurePoint = [](const std::string& P) {
    if (P == "BumonM.work") throw std::runtime_error("injected");
  };
  Show([&](TBumonM& m) {
    m.BumonTB->Locate("code", db::Variant(int32_t(1)), {});
    driver.AnswerBox(ui::mrYes);
    Click(m.Button5);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 3:部門3 ");
  EXPECT_EQ(Count("AAA", "denpyou1"), 3);
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,200,300, ");
  EXPECT_EQ(Column("WWW", "Select GID From DMemH Order By GID"), "1 2 3 ");
}

TEST_F(BumonMTest, DepartmentAddedOutsideKeepsRatiosAndGetsEmptyColumn) {
  ExistingFolder(2);
  AddDepartment(3, "部門3", true, 1);
  Show([](TBumonM&) {});
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,200,, ");
}

TEST_F(BumonMTest, SurplusRatioColumnHoldingRatiosIsDroppedOnlyWhenConfirmed) {
  ExistingFolder(3);
  Exec("AAA", "Delete From BUMON where code=3");
  driver.AnswerBox(ui::mrNo);
  Show([](TBumonM&) {});
  EXPECT_TRUE(TableHasField("AAA", "anbunwari", "bumon3"));
  driver.AnswerBox(ui::mrYes);
  Show([](TBumonM&) {});
  EXPECT_FALSE(TableHasField("AAA", "anbunwari", "bumon3"));
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2 From anbunwari"), "100,200, ");
}

TEST_F(BumonMTest, EnterMovesOnAndDownOnLastDepartmentAddsNoRow) {
  ExistingFolder(2);
  Show([&](TBumonM& m) {
    m.BumonTB->First();
    m.DBGrid1->SetFocus();
    QTest::keyClick(m.DBGrid1->Widget(), Qt::Key_Return);
    EXPECT_EQ(m.BumonTB->FieldByName("code")->AsInteger(), 2);
    QTest::keyClick(m.DBGrid1->Widget(), Qt::Key_Down);
    QTest::keyClick(m.DBGrid1->Widget(), Qt::Key_Down);
    EXPECT_EQ(m.BumonTB->State(), db::dsBrowse);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 ");
}

TEST_F(BumonMTest, AddAppendsDepartmentAndRatioColumn) {
  ExistingFolder(2);
  Show([&](TBumonM& m) {
    Click(m.Button7);
    EXPECT_FALSE(m.BitBtn1->Enabled());
    m.BumonTB->FieldByName("Bumonmei")->SetAsString("新部門");
    m.BumonTB->FieldByName("F4")->SetAsInteger(1);
    m.BumonTB->Post();
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 3:新部門 ");
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,200,, ");
}

}  // namespace
}  // namespace app

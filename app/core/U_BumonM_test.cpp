// The department master driven over real data and work folders: the new data folder,
// the moves of departments with everything keyed by them, the all-or-nothing failure,
// the ratio columns kept when departments change outside the form, the finish.
#include "app/core/U_BumonM.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <functional>
#include <fstream>

#include "app/core/SiteAddress.h"
#include "app/core/U_MakeTable.h"
#include "app/core/old_folder_testing.h"
#include "app/core/U_kamoku.h"
#include "app/core/app_testing.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/shell/test_http_server.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::Row;

using app::testing::Click;

// The tests fill the year data (AAA) and the work data (WWW) through the fixture, let Show run
// their steps on the modal form, and then read the tables back with Departments, Column and Count.
// The steps run inside ShowModal, so the answer to a message box has to be queued before the click
// that raises the box. Checks inside the steps look at the live form, checks after Show at the
// stored rows. ExistingFolder writes values that carry the number of their department, so a moved
// row still tells where it came from.
class BumonMTest : public AppFixture {
 protected:
  // Shows the form; Act runs on it while it is shown; Esc closes it unless Act did.
  void Show(const std::function<void(TBumonM&)>& Act) {
    auto* f = ui::TForm::Create<TBumonM>(nullptr);
    driver.AnswerModal<TBumonM>([&](TBumonM& m) {
      Act(m);
      // A result set by the steps, such as that of a finish, must stand; with mrNone the modal
      // loop would go on and ShowModal would not return.
      if (m.ModalResult() == ui::mrNone) m.SetModalResult(ui::mrCancel);
    });
    f->ShowModal();
    // Copied before Release, as the form must not be read after it; the tests check this copy once
    // Show has returned.
    flg = f->flg;
    f->Release();
  }

  // Codes and names of BUMON, in code order.
  std::string Departments() {
    // A department without a name still shows its code: an unnamed department 2 gives "2: ".
    std::string s;
    for (const Row& r : QueryRows("AAA", "Select code, Bumonmei From BUMON Order By code"))
      s += r.at("code") + ":" + r.at("Bumonmei") + " ";
    return s;
  }
  // The values of a row come in the order of the field names, not in that of the SELECT: "Select
  // code2, BMNFlg" reads back as "1,02001, ". A single value is followed by a blank, several
  // values each by a comma, and an empty value leaves nothing before its comma, as in
  // "100,,200,300, ".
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
    // Row 0 is the total row and no input department, so it gets no accounts, vouchers or ratio
    // column here.
    AddDepartment(0, "合　計", false);
    AddAccount("01000", "現金");
    std::vector<int> ratios;
    for (int d = 1; d <= Count; ++d) {
      AddDepartment(d, "部門" + std::to_string(d), true, 1);
      AddDeptAccount(d, "01000", "現金");
      testing::VoucherLine l;
      // The ten-thousands of the number are the department: 1 gives 10001 and 3 gives 30003.
      l.SNo = d * 10000 + d;
      l.FlgT = d;
      l.FlgW = d;
      l.tekiyou1 = "伝票" + std::to_string(d);
      AddVoucherLine(l);
      // The ratio names the department it was made for: 200 found in column bumon3 is the old
      // department 2, moved up by one.
      ratios.push_back(d * 100);
      AddRow("WWW", "DMemH", {{"GID", int32_t(d)}, {"ID", int32_t(1)}, {"Name", "型" + std::to_string(d)}});
      AddRow("WWW", "DMem", {{"GID", int32_t(d)}, {"SNo", int32_t(1)}, {"Sub_No", int32_t(1)}, {"FlgT", int32_t(d)}});
      // code2 keeps the original department and BMNFlg the present one, so after a move the two
      // can be compared: "3,02002" is the entry of department 2 now keyed by 3.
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
      // Without an overwrite option copy_file throws when the target exists, so the charts can be
      // installed once per program folder.
      fs::copy_file(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM" / chart / "kamoku.CSV", folder + "kamoku.CSV");
    }
  }

  bool flg = false;
};

TEST_F(BumonMTest, NewFolderCreatesTotalRowAndFirstDepartmentThenAppliesTemplate) {
  InstallTemplateCharts();
  Show([&](TBumonM& m) {
    // The form has made both rows by the time the steps start. The first department has no name
    // yet, hence the blank right after "1:".
    EXPECT_EQ(Departments(), "0:合　計 1: ");
    EXPECT_EQ(m.RadioGroup1->Items().Count(), 3);
    EXPECT_EQ(m.RadioGroup1->Items()[0], "寺院会計");
    EXPECT_EQ(m.DBGrid1->Columns()[0]->Title.Caption, "コード") << "not the field's name";
    EXPECT_FALSE(m.Panel2->Visible());
    // The user names department 1 but gives it no level: the finish stops.
    m.BumonTB->FieldByName("Bumonmei")->SetAsString("一般会計");
    m.BumonTB->Post();
    // No answer is queued for this click, as the missing level has to be reported without a
    // question. The form stays open, so the same form can be corrected and finished below.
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
  // The steps never touch the radio group, so the choice the form opened with decides the chart,
  // and that is Data1.
  EXPECT_EQ(Count("AAA", "kamoku"), Count(ProgramDir + "/KM/Data1/", "kamoku"));
  EXPECT_EQ(Column("AAA", "Select code, 科目名 From kamoku where code='10000'"), "10000,資産の部, ");
  // F12 sorts before code in the result: "1,0, " is row 0 with F12 = 1 and "1,1, " is department 1
  // with F12 = 1.
  EXPECT_EQ(Column("AAA", "Select code, F12 From BUMON Order By code"), "1,0, 1,1, ");
}

// The main window reads the finish through the form registry to open the chart next.
TEST_F(BumonMTest, TheFinishIsPublishedAsTheFormsResult) {
  InstallTemplateCharts();
  // The cancelled pass comes first, so the finishing pass opens on a folder that already holds
  // departments but was never finished. The result has to be 0 after the first and 1 after the
  // second.
  for (bool finish : {false, true}) {
    auto* f = ui::TForm::Create<TBumonM>(nullptr);
    driver.AnswerModal<TBumonM>([&](TBumonM& m) {
      // The table may already be in an edit state when the form opens; Edit is called only when it
      // is not.
      if (!db::IsEditMode(m.BumonTB->State())) m.BumonTB->Edit();
      m.BumonTB->FieldByName("Bumonmei")->SetAsString("一般会計");
      m.BumonTB->FieldByName("F4")->SetAsInteger(1);
      m.BumonTB->Post();
      if (!finish) return m.SetModalResult(ui::mrCancel);
      driver.AnswerBox(ui::mrYes);
      Click(m.Button2);
    });
    f->ShowModal();
    EXPECT_EQ(FormIntResult(*f, "flg"), finish ? 1 : 0);
    f->Release();
  }
}

// Name and level are filled in, so the missing check in the account master is what is left to
// refuse. The refusal must leave the form open, flg false and the account table empty.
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
    // The button works on the row under the table's cursor, so the place of the insertion is
    // chosen by moving the cursor to code 2.
    m.BumonTB->Locate("code", db::Variant(int32_t(2)), {});
    driver.AnswerBox(ui::mrYes);
    Click(m.Button6);
  });
  // The new department takes code 2 without a name, and the old 2 and 3 become 3 and 4.
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2: 3:部門2 4:部門3 ");
  // Code 2 is absent because the new department starts without account rows; the existing rows
  // moved with their departments.
  EXPECT_EQ(Column("AAA", "Select B_ID From Mkamoku Order By B_ID"), "1 3 4 ");
  EXPECT_EQ(Column("AAA", "Select FlgT, FlgW, tekiyou1 From denpyou1 Order By tekiyou1"),
            "1,1,伝票1, 3,3,伝票2, 4,4,伝票3, ");
  // The ratios move with their departments too: 200 goes from bumon2 to bumon3 and 300 from bumon3
  // to bumon4, while bumon2 is left empty for the new department.
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3, bumon4 From anbunwari"), "100,,200,300, ");
  EXPECT_EQ(Column("WWW", "Select GID, Name From DMemH Order By GID"), "1,型1, 3,型2, 4,型3, ");
  EXPECT_EQ(Column("WWW", "Select GID, FlgT From DMem Order By GID"), "1,1, 3,3, 4,4, ");
  EXPECT_EQ(Column("WWW", "Select code2, BMNFlg From TEKIYOU Order By code2"), "1,02001, 3,02002, 4,02003, ");
}

// The rows of department 2 must vanish from both folders, and the codes above it close the gap: 3
// becomes 2 and 4 becomes 3. The ratio 400 therefore ends in bumon3, and the column bumon4 has to
// go, because the ratio columns follow the number of departments.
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
  // With numbers per department a voucher number contains the department, so the swap has to
  // change SNo as well as FlgT and FlgW.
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
  // The fields read FlgT, FlgW, SNo, tekiyou1. Only the ten-thousands change and the running
  // number stays: 10005 of department 1 becomes 30005, and 30002 of department 3 becomes 10002.
  // Department 2 keeps 20002.
  EXPECT_EQ(Column("AAA", "Select SNo, FlgT, FlgW, tekiyou1 From denpyou1 Order By tekiyou1"),
            "3,3,30005,伝票1, 2,2,20002,伝票2, 1,1,10002,伝票3, ");
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "300,200,100, ");
  EXPECT_EQ(Column("WWW", "Select GID, Name From DMemH Order By Name"), "3,型1, 2,型2, 1,型3, ");
  EXPECT_EQ(Column("WWW", "Select code2, BMNFlg From TEKIYOU Order By code2"), "3,02001, 2,02002, 1,02003, ");
}

TEST_F(BumonMTest, SwapWithDepartmentWithoutAccountsIsRefused) {
  ExistingFolder(2);
  // Department 3 gets its BUMON row but no account row, unlike the two that ExistingFolder made;
  // this is what the refusal turns on.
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
  // The whole row is taken, so a ratio column added or lost by the failed insert would show as
  // well as a changed ratio.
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
  // The 4 is the orphan row itself, which must survive like the rows of the three departments.
  EXPECT_EQ(Column("AAA", "Select B_ID From Mkamoku Order By B_ID"), "1 2 3 4 ");
  EXPECT_EQ(Column("WWW", "Select GID From DMemH Order By GID"), memo);
  // The stopped change may not leave a table of this name behind either.
  EXPECT_FALSE(TableExists("AAA", "anbunwariN"));
}

TEST_F(BumonMTest, FailureInWorkFolderRollsBackDataFolderToo) {
  ExistingFolder(3);
  // The hook throws at this one point and lets the others pass, so the deletion of department 1 is
  // stopped by the work folder's part.
  FailurePoint = [](const std::string& P) {
    if (P == "BumonM.work") throw std::runtime_error("injected");
  };
  Show([&](TBumonM& m) {
    m.BumonTB->Locate("code", db::Variant(int32_t(1)), {});
    driver.AnswerBox(ui::mrYes);
    Click(m.Button5);
  });
  // Both folders have to come back together: if only one kept the renumbering, the same code would
  // mean different departments in the two.
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 3:部門3 ");
  EXPECT_EQ(Count("AAA", "denpyou1"), 3);
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,200,300, ");
  EXPECT_EQ(Column("WWW", "Select GID From DMemH Order By GID"), "1 2 3 ");
}

TEST_F(BumonMTest, DepartmentAddedOutsideKeepsRatiosAndGetsEmptyColumn) {
  ExistingFolder(2);
  // This adds the department without touching the ratio table, so bumon3 is still missing when the
  // form opens. The steps passed to Show are empty: opening the form alone has to add the column
  // and leave 100 and 200 in place.
  AddDepartment(3, "部門3", true, 1);
  Show([](TBumonM&) {});
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,200,, ");
}

TEST_F(BumonMTest, SurplusRatioColumnHoldingRatiosIsDroppedOnlyWhenConfirmed) {
  ExistingFolder(3);
  Exec("AAA", "Delete From BUMON where code=3");
  // The answer is queued before Show because the form asks by itself, without a click. After No
  // the column stays, so the next opening asks again, and only Yes drops it.
  driver.AnswerBox(ui::mrNo);
  Show([](TBumonM&) {});
  EXPECT_TRUE(TableHasField("AAA", "anbunwari", "bumon3"));
  driver.AnswerBox(ui::mrYes);
  Show([](TBumonM&) {});
  EXPECT_FALSE(TableHasField("AAA", "anbunwari", "bumon3"));
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2 From anbunwari"), "100,200, ");
}

// Every question before a change of the departments answers No to a hurried Return:
// insert, delete, move and the replacement from AAAbumon.csv leave the folder as it was.
TEST_F(BumonMTest, ReturnOnAnyChangeQuestionKeepsTheDepartments) {
  struct Case {
    const char* What;
    std::function<void(TBumonM&)> Act;
  };
  const std::vector<Case> cases{
      {"insert", [&](TBumonM& m) { m.BumonTB->Locate("code", db::Variant(int32_t(2)), {}); Click(m.Button6); }},
      {"delete", [&](TBumonM& m) { m.BumonTB->Locate("code", db::Variant(int32_t(2)), {}); Click(m.Button5); }},
      {"move", [&](TBumonM& m) { m.Bum1->SetText("1"); m.Bum2->SetText("3"); Click(m.Button3); }},
      {"replace", [&](TBumonM& m) { Click(m.Button8); }},
  };
  // The folder is filled once for all four cases, so each case relies on the one before it having
  // changed nothing.
  ExistingFolder(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const size_t before = driver.Boxes().size();
    Show([&](TBumonM& m) {
      driver.AnswerBoxWithReturn();
      c.Act(m);
    });
    // Exactly one new box shows that the question was asked and that nothing more was reported
    // after the refusal.
    ASSERT_EQ(driver.Boxes().size(), before + 1);
    EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 3:部門3 ");
    EXPECT_EQ(Column("AAA", "Select FlgT, tekiyou1 From denpyou1 Order By tekiyou1"), "1,伝票1, 2,伝票2, 3,伝票3, ");
    EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,200,300, ");
  }
}

TEST_F(BumonMTest, ReturnOnTheSurplusRatioColumnQuestionKeepsItsRatios) {
  ExistingFolder(3);
  Exec("AAA", "Delete From BUMON where code=3");
  driver.AnswerBoxWithReturn();
  Show([](TBumonM&) {});
  // The query names bumon3, so it needs the column to be there as well as its 300.
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,200,300, ");
}

TEST_F(BumonMTest, EnterMovesOnAndDownOnLastDepartmentAddsNoRow) {
  ExistingFolder(2);
  Show([&](TBumonM& m) {
    m.BumonTB->First();
    m.DBGrid1->SetFocus();
    QTest::keyClick(m.DBGrid1->Widget(), Qt::Key_Return);
    EXPECT_EQ(m.BumonTB->FieldByName("code")->AsInteger(), 2);
    // The cursor is on the last department here. A data grid commonly begins a new row when Down
    // is pressed there; the browse state shows that none was begun, and the list after Show that
    // none was saved.
    QTest::keyClick(m.DBGrid1->Widget(), Qt::Key_Down);
    QTest::keyClick(m.DBGrid1->Widget(), Qt::Key_Down);
    EXPECT_EQ(m.BumonTB->State(), db::dsBrowse);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 ");
}

TEST_F(BumonMTest, AddAppendsDepartmentAndRatioColumn) {
  ExistingFolder(2);
  Show([&](TBumonM& m) {
    // The steps set only the name and the level, so the code 3 found afterwards was given by the
    // form. BitBtn1 is disabled while the new row is not yet posted.
    Click(m.Button7);
    EXPECT_FALSE(m.BitBtn1->Enabled());
    m.BumonTB->FieldByName("Bumonmei")->SetAsString("新部門");
    m.BumonTB->FieldByName("F4")->SetAsInteger(1);
    m.BumonTB->Post();
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 3:新部門 ");
  EXPECT_EQ(Column("AAA", "Select bumon1, bumon2, bumon3 From anbunwari"), "100,200,, ");
}

TEST_F(BumonMTest, EachEditionListsItsTemplateChartsAndShowsItsMemo) {
  // The ones without a site download: Lunetx2's activation fetches charts (below).
  SetSiteBase("http://127.0.0.1:" + std::to_string(shell_testing::TestHttpServer::ClosedPort()) + "/");
  struct Case {
    const char* Edition;
    int Items;
    const char* LastItem;
    const char* Memo;
    const char* Example;
    std::vector<const char*> Levels;  // what the memo says the levels of 部門区分 mean
  };
  const std::vector<const char*> layers = {"上位階層　　１", "下位階層　　２～４"};
  const std::vector<Case> cases = {
      {"Morvix1", 3, "教会会計", "Memo1", "救済会計", layers},
      {"Quilax1", 2, "報告型（前期繰越金が収支差額の後に入る）", "Memo1", "救済会計", layers},
      {"Brimex2", 0, "", "Memo2", "特別養護老人",
       {"１：事業区分", "２：拠点区分", "３：サービス区分", "４：サービス区分の内訳"}},
      {"Dusorx4", 2, "一般公益法人", "Memo3", "公益目的事業", layers},
      {"Pelnax1", 3, "社福対応ひな形科目", "Memo4", "特定非営利事業", layers},
      {"Lunetx2", 2, "経費一体型(おもにや幼稚園など。ただし都道府県により異なりま）)", "Memo5", "幼稚園", layers}};
  for (const Case& c : cases) {
    EditionCode = c.Edition;
    // With BUMON emptied, each edition opens the form as on a new folder, and nothing is carried
    // over from the edition before.
    Exec("AAA", "Delete From BUMON");
    Show([&](TBumonM& m) {
      EXPECT_EQ(m.RadioGroup1->Visible(), c.Items > 0) << c.Edition;
      // A fatal check, since the last item is read by this count next; it leaves only the steps,
      // not the loop over the editions.
      ASSERT_EQ(m.RadioGroup1->Items().Count(), c.Items) << c.Edition;
      if (c.Items > 0) { EXPECT_EQ(m.RadioGroup1->Items()[c.Items - 1], c.LastItem); }
      EXPECT_EQ(m.Panel3->Visible(), std::string(c.Edition) == "Brimex2");
      for (ui::TMemo* memo : {m.Memo1, m.Memo2, m.Memo3, m.Memo4, m.Memo5}) {
        EXPECT_EQ(memo->Visible(), memo->Name() == c.Memo) << c.Edition << " " << memo->Name();
        // This is asked of all five memos, the hidden ones included.
        EXPECT_NE(memo->Text().find("【入力区分】"), std::string::npos);
      }
      // A memo that is not found counts as a text that was not found, so the check fails instead
      // of reading through a null pointer.
      EXPECT_NE(m.FindComponent(c.Memo) == nullptr ? std::string::npos
                                                  : static_cast<ui::TMemo*>(m.FindComponent(c.Memo))->Text().find(c.Example),
                std::string::npos)
          << c.Edition;
      auto* shown = static_cast<ui::TMemo*>(m.FindComponent(c.Memo));
      ASSERT_NE(shown, nullptr) << c.Edition;
      for (const char* level : c.Levels) EXPECT_NE(shown->Text().find(level), std::string::npos) << c.Edition << " " << level;
    });
  }
  // The address outlives the form, so it is reset for the tests that run later.
  SetSiteBase("");
}

TEST_F(BumonMTest, TemplateCopyTakesTheTablesOfTheEdition) {
  SetSiteBase("http://127.0.0.1:" + std::to_string(shell_testing::TestHttpServer::ClosedPort()) + "/");
  InstallTemplateCharts();
  const std::string km = ProgramDir + "/KM/Data1/";
  const std::string flags = "FlgA Integer, FlgB Integer, FlgC Integer, FlgD Integer, FlgE Integer, FlgF Integer, "
                            "FlgG Integer, FlgH Integer";
  // The template's fund chart predates FlgM; the finish adds it before copying.
  Exec(km, "Create Table kamoku2 (SNo Integer, 科目名 VarChar(40), " + flags + ", code VarChar(5), Primary Key(SNo))");
  AddRow(km, "kamoku2", {{"SNo", int32_t(100)}, {"科目名", "資金収入"}, {"code", "41000"}});
  Exec(km, "Create Table Hojokamoku (kamoku_CD VarChar(5), hojo_CD VarChar(3), 補助科目名 VarChar(40), "
           "Primary Key(kamoku_CD, hojo_CD))");
  AddRow(km, "Hojokamoku", {{"kamoku_CD", "10200"}, {"hojo_CD", "001"}, {"補助科目名", "本店"}});
  Exec(km, "Create Table kamoku3 (code VarChar(5), 科目名 VarChar(40), " + flags + ", Primary Key(code))");
  AddRow(km, "kamoku3", {{"code", "90000"}, {"科目名", "活動区分"}});
  // The fields are added only where they are missing, because adding an existing field would fail.
  if (!TableHasField("AAA", "kamoku2", "FlgM"))
    Exec("AAA", "Alter Table kamoku2 Add FlgM Integer, Add FlgN Integer, Add FlgP Integer");

  struct Case {
    const char* Edition;
    int Fund, Sub, Third;  // rows copied into kamoku2, hojokamoku, kamoku3
  };
  // Each edition adds to the plain accounts: Morvix1 takes only kamoku, Quilax1 also kamoku2,
  // Dusorx4 and Pelnax1 also hojokamoku, and Lunetx2 kamoku3 on top.
  for (const Case& c : std::vector<Case>{{"Morvix1", 0, 0, 0}, {"Quilax1", 1, 0, 0}, {"Dusorx4", 1, 1, 0},
                                        {"Pelnax1", 1, 1, 0}, {"Lunetx2", 1, 1, 1}}) {
    EditionCode = c.Edition;
    // The targets are emptied for each edition, so the counts below are the rows of this copy and
    // not those of an earlier one.
    for (const char* t : {"BUMON", "kamoku", "kamoku2", "hojokamoku", "kamoku3"}) Exec("AAA", std::string("Delete From ") + t);
    Show([&](TBumonM& m) {
      m.BumonTB->Edit();
      // Only the level is set. The name stays as the form made it, and the finish still goes
      // through.
      m.BumonTB->FieldByName("F4")->SetAsInteger(1);
      m.BumonTB->Post();
      driver.AnswerBox(ui::mrYes);  // the template choice is right
      Click(m.Button2);
      EXPECT_EQ(m.ModalResult(), ui::mrOk) << c.Edition;
    });
    EXPECT_GT(Count("AAA", "kamoku"), 0) << c.Edition;
    EXPECT_EQ(Count("AAA", "kamoku2"), c.Fund) << c.Edition;
    EXPECT_EQ(Count("AAA", "hojokamoku"), c.Sub) << c.Edition;
    EXPECT_EQ(Count("AAA", "kamoku3"), c.Third) << c.Edition;
  }
  // The missing field is added to the template in the program folder itself, not just to the copy.
  EXPECT_TRUE(TableHasField(km, "kamoku2", "FlgM"));
  EXPECT_EQ(Column("AAA", "Select 補助科目名 From hojokamoku"), "本店 ");
  SetSiteBase("");
}

TEST_F(BumonMTest, Lunetx2NewFolderFetchesBothTemplateCharts) {
  EditionCode = "Lunetx2";
  shell_testing::TestHttpServer server;
  // Two charts of six files each are served, and each body names its chart and file, so a file
  // stored under the wrong chart or name would be noticed.
  for (const char* chart : {"Data1", "Data2"})
    for (const char* file : {"kamoku.dat", "kamoku.idx", "kamoku2.dat", "kamoku2.idx", "kamoku3.dat", "kamoku3.idx"})
      server.Serve(std::string("/km/Lunetx2/") + chart + "/" + file, std::string(chart) + ":" + file);
  SetSiteBase(server.Url("/"));
  Show([](TBumonM&) {});
  SetSiteBase("");
  std::ifstream in(ProgramDir + "/KM/Data2/kamoku3.idx");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, "Data2:kamoku3.idx");
  EXPECT_TRUE(fs::exists(ProgramDir + "/KM/Data1/kamoku.dat"));
}

TEST_F(BumonMTest, EditingAnOldTemplateChartUpgradesItFirst) {
  const std::string km = ProgramDir + "/KM/Data2/";
  fs::create_directories(km);
  testing::WriteOldBooks(km);
  ExistingFolder(1);
  bool chartShown = false;
  Show([&](TBumonM& m) {
    // The answer for the inner form is queued first, because the click on Button1 opens it while
    // the outer form is still shown.
    driver.AnswerModal<Tkamoku>([&](Tkamoku& k) {
      chartShown = true;
      k.SetModalResult(ui::mrCancel);
    });
    m.Label2DblClick();
    EXPECT_TRUE(m.Button1->Visible());
    EXPECT_EQ(m.Button1->Hint(), "雛形科目のカスタマイズ（変更）が出来ます。\r\nただし、雛形科目を変更する必要は特にはありません。");
    EXPECT_FALSE(m.Button7->Visible());
    // Index 1 is the second chart, Data2, where the old tables were written.
    m.RadioGroup1->SetItemIndex(1);
    Click(m.Button1);
  });
  EXPECT_TRUE(chartShown);
  TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName(km);
  t.SetTableName("kamoku");
  // A version other than 3.00 shows that the table was rebuilt; the row check after it shows that
  // its accounts came through.
  EXPECT_NE(t.VersionNum(), "3.00");
  EXPECT_EQ(Column(km, "Select code, 科目名 From kamoku Order By code"), "11100,現金, 52300,建物賃借料, 52400,修繕費, ");
}

TEST_F(BumonMTest, HiddenDepartmentCsvExchangeRoundTripsAndKeepsDepartmentsWithoutAFile) {
  ExistingFolder(2);
  Show([&](TBumonM& m) {
    EXPECT_FALSE(m.Button4->Visible());
    EXPECT_FALSE(m.Button8->Visible());
    Click(m.Button4);
  });
  ASSERT_TRUE(fs::exists(ProgramDir + "/AAABumon.CSV"));
  // The name is changed after the export, so the original name can only return from the file.
  Exec("AAA", "Update BUMON Set Bumonmei='変更' where code=2");
  Show([&](TBumonM& m) {
    driver.AnswerBox(ui::mrYes);
    Click(m.Button8);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 ");
  fs::remove(ProgramDir + "/AAABumon.CSV");
  Show([&](TBumonM& m) {
    // Yes is given to the replacement although the file is gone: the form has to report that and
    // keep the present departments, not empty the table first.
    driver.AnswerBox(ui::mrYes);
    Click(m.Button8);
    EXPECT_NE(driver.Boxes().back().Text.find("がありません。"), std::string::npos);
  });
  EXPECT_EQ(Departments(), "0:合　計 1:部門1 2:部門2 ");
}

}  // namespace
}  // namespace app

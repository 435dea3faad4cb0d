// The conversion of a data folder of the oldest format: tables written in the format
// 3.00 with the old layout are upgraded and rebuilt, the departments' old levels move to
// F4 and the accounts' ratio columns into anbunwari; the branches of the editions that
// changed their old charts.
#include "app/core/U_KOLvexVup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/core/app_testing.h"
#include "app/core/old_folder_testing.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using kolvex::dtInteger;
using testing::OldInt;

// Runs the folder conversion KOLvexVUP2 on small data folders and reads the outcome back through
// SQL and table definitions. The input is of two kinds: tables written in the format 3.00, which
// OldFolderTest prepares, and tables of the base fixture filled row by row for the branches of
// single editions. The conversion is reached through the global form KOLvexVup and depends on
// globals such as DataDir, WorkDir and EditionCode, so these are set before KOLvexVUP2 is called.
// FilesMatching is a free function and is tested without a fixture.
class KOLvexVupTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Created without an owner, so nothing else frees the form: TearDown releases it, and does so
    // before the base fixture is taken down.
    KOLvexVup = ui::TForm::Create<TKOLvexVup>(nullptr);
  }
  void TearDown() override {
    KOLvexVup->Release();
    AppFixture::TearDown();
  }

  // "code -> F1/F4" of every department.
  std::map<int, std::string> Levels() {
    // Keyed by number, so the order in which the query returns its rows does not matter. An empty
    // F1 leaves nothing before the slash: "/2" is a department without F1 at level 2.
    std::map<int, std::string> levels;
    for (const auto& r : QueryRows("AAA", "SELECT code, F1, F4 FROM BUMON"))
      levels[std::stoi(r.at("code"))] = r.at("F1") + "/" + r.at("F4");
    return levels;
  }
  std::string Version(const std::string& Database, const std::string& Name) {
    TKOLVEXTable& t = Table(Database, Name);
    return t.VersionNum();
  }
};

// A folder the oldest versions wrote (old_folder_testing.h) and the work journal and
// memorised entries of its work folder, all in the format 3.00.
class OldFolderTest : public KOLvexVupTest {
 protected:
  void SetUp() override {
    KOLvexVupTest::SetUp();
    const std::string folder = old.str(), work = oldWork.str();
    testing::WriteOldBooks(folder);
    testing::WriteOldTable(work, "denpyou1", {{"SNo", dtInteger}, {"Sub_No", dtInteger}},
                           {{OldInt(1), OldInt(1)}});
    // The capitals make the removal of the work journal depend on a file search that ignores case;
    // a search for the plain name would leave this file behind.
    fs::rename(work + "denpyou1.dat", work + "denpyou1.DAT");
    testing::WriteOldTable(work, "DMem", {{"SNo", dtInteger}}, {{OldInt(1)}});
    DataDir = folder;
    WorkDir = work;
    DM->DataPath();
  }

  // Members rather than locals of SetUp, so the folders exist until the test and its TearDown are
  // over.
  testing_support::TempDir old, oldWork;
};

TEST_F(OldFolderTest, ConvertsTablesLevelsAndRatios) {
  // Makes sure that the input really is old; without this the checks for "not 3.00" below would
  // also pass on a folder that needed no conversion.
  ASSERT_EQ(Version("AAA", "kamoku"), "3.00");
  KOLvexVup->KOLvexVUP2();

  // The last four characters are the extension: "kamoku.dat" has ten, and the first six give the
  // table name "kamoku".
  for (const std::string& file : FilesMatching(old.str(), "*.dat"))
    EXPECT_NE(Version("AAA", file.substr(0, file.size() - 4)), "3.00") << file;
  EXPECT_TRUE(TableHasField("AAA", "kamoku", "SNo")) << "the current layout";
  EXPECT_TRUE(TableExists("AAA", "denpyou1"));
  EXPECT_EQ(QueryRows("AAA", "SELECT 法人名 FROM head")[0].at("法人名"), "宗教法人　古寺");
  // The work journal is gone (its file name in capitals), the other work table upgraded.
  EXPECT_FALSE(fs::exists(oldWork.file("denpyou1.DAT")));
  EXPECT_FALSE(TableExists("WWW", "denpyou1"));
  EXPECT_NE(Version("WWW", "DMem"), "3.00");

  // The nameless department is gone; levels from the last row up.
  EXPECT_EQ(Levels(), (std::map<int, std::string>{{0, "/-1"},
                                                  {1, "/2"},
                                                  {2, "/1"},
                                                  {4, "1/2"},
                                                  {5, "1/2"},
                                                  {6, "/1"},
                                                  {7, "1/1"}}));
  // One ratio column per department after the first, filled by position from A01 on.
  for (const char* column : {"bumon1", "bumon2", "bumon4", "bumon5", "bumon6", "bumon7"})
    EXPECT_TRUE(TableHasField("AAA", "anbunwari", column)) << column;
  EXPECT_FALSE(TableHasField("AAA", "anbunwari", "bumon3"));
  const auto ratios = QueryRows(
      "AAA", "SELECT code, 科目名, FlgB, 合計, bumon1, bumon2, bumon4, bumon5 FROM anbunwari ORDER BY code");
  ASSERT_EQ(ratios.size(), 2u);
  // The ratios follow the order of the departments, not their numbers: department 3 is gone, so
  // the third ratio, 500, lands in bumon4. The parts add up to the total, 300 + 200 + 500 = 1000,
  // and departments without a ratio stay empty.
  EXPECT_EQ(ratios[0], (testing::Row{{"code", "52300"}, {"科目名", "建物賃借料"}, {"FlgB", "2"},
                                      {"合計", "1000"}, {"bumon1", "300"}, {"bumon2", "200"},
                                      {"bumon4", "500"}, {"bumon5", ""}}));
  EXPECT_EQ(ratios[1], (testing::Row{{"code", "52400"}, {"科目名", "修繕費"}, {"FlgB", "3"},
                                      {"合計", "100"}, {"bumon1", "50"}, {"bumon2", "50"},
                                      {"bumon4", ""}, {"bumon5", ""}}));
}

// The same folder as above with another edition. Against the usual numbering, department 0 gets 0
// instead of -1 and departments 4 and 5 get 1 instead of 2; the others come out the same.
TEST_F(OldFolderTest, OneEditionNumbersItsLevelsForward) {
  EditionCode = "Dusorx4";
  KOLvexVup->KOLvexVUP2();
  EXPECT_EQ(Levels(), (std::map<int, std::string>{{0, "/0"},
                                                  {1, "/2"},
                                                  {2, "/1"},
                                                  {4, "1/1"},
                                                  {5, "1/1"},
                                                  {6, "/1"},
                                                  {7, "1/1"}}));
}

// Expected of the chart: 31000 gets FlgA 8 and its FlgG goes from 120 to 111, 41000 goes from FlgA
// 1 to 7, the total 61100 appears between 61000 and 61200, and 90000 and 95000 disappear. An empty
// FlgG shows as a trailing blank.
TEST_F(KOLvexVupTest, OneEditionCorrectsItsOldChartFirst) {
  EditionCode = "Sovrax1";
  AddAccount("31000", "基本財産運用収入", {{"FlgG", int16_t(120)}});
  AddAccount("41000", "当年度収支差額", {{"FlgA", int16_t(1)}});
  AddAccount("61000", "当年度収入合計", {{"FlgA", int16_t(7)}});
  AddAccount("61200", "前年度繰越金", {{"FlgA", int16_t(7)}});
  AddAccount("90000", "予備", {});
  AddAccount("95000", "予備２", {});
  AddDepartment(0, "合計", false);
  KOLvexVup->KOLvexVUP2();
  std::map<std::string, std::string> accounts;
  for (const auto& r : QueryRows("AAA", "SELECT code, 科目名, FlgA, FlgG FROM kamoku"))
    accounts[r.at("code")] = r.at("科目名") + " " + r.at("FlgA") + " " + r.at("FlgG");
  EXPECT_EQ(accounts, (std::map<std::string, std::string>{
                          {"31000", "基本財産運用収入 8 111"},
                          {"41000", "当年度収支差額 7 "},
                          {"61000", "当年度収入合計 7 "},
                          {"61100", "収入合計(A) 7 "},
                          {"61200", "前年度繰越金 7 "}}));
}

// The figure carried over is 予算, 5000, and not the older 前年度予算, 4500; the distinct amounts show
// which column was read. 期首繰越 holds 777 to prove that the clearing stops before it.
TEST_F(KOLvexVupTest, OneEditionMakesTheBudgetLastYearsFigure) {
  EditionCode = "Brimex2";
  AddDepartment(0, "合計", false);
  AddDeptAccount(1, "52300", "建物賃借料",
                 {{"当初予算", db::Variant(db::DoubleToCurrency(4000))},
                  {"補正額１", db::Variant(db::DoubleToCurrency(1000))},
                  {"予算", db::Variant(db::DoubleToCurrency(5000))},
                  {"前年度予算", db::Variant(db::DoubleToCurrency(4500))},
                  {"期首繰越", db::Variant(db::DoubleToCurrency(777))}});
  KOLvexVup->KOLvexVUP2();
  const auto rows = QueryRows("AAA", "SELECT * FROM Mkamoku");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("前年実績"), "5000");
  for (const char* cleared : {"当初予算", "補正額１", "予算", "前年度予算", "予算増減額"})
    EXPECT_EQ(rows[0].at(cleared), "") << cleared;
  EXPECT_EQ(rows[0].at("期首繰越"), "777") << "past the budget fields nothing changes";
}

TEST(FilesMatching, MasksMatchWithoutRegardToCase) {
  testing_support::TempDir dir;
  for (const char* name : {"a.dat", "B.DAT", "c.Dat", "d.idx", "e.dat.bak"}) std::ofstream(dir.file(name));
  std::filesystem::create_directory(dir.file("f.dat"));
  // The order is by character code, so the capital B comes before the small a. The mask has to
  // cover the whole name, which excludes e.dat.bak, and the directory f.dat is no file.
  EXPECT_EQ(FilesMatching(dir.str(), "*.dat"), (std::vector<std::string>{"B.DAT", "a.dat", "c.Dat"}));
  // A folder that does not exist gives an empty list instead of an exception.
  EXPECT_TRUE(FilesMatching(dir.file("missing"), "*.dat").empty());
}

}  // namespace
}  // namespace app

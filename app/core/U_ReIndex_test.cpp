#include "app/core/U_ReIndex.h"

#include <filesystem>
#include <fstream>

#include "app/core/app_testing.h"
#include "engine/components/session.h"
#include "testing/child_process.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class ReIndexTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddDepartment(1, "本堂会計", true);
    AddDepartment(2, "収益事業", true);
    for (int k = 0; k < 40; ++k) AddAccount(std::to_string(10000 + k), "科目" + std::to_string(k));
    for (auto [no, code] : {std::pair{7, "b"}, {3, "a"}, {8, "c"}})
      AddRow("WWW", "WKTBL0", {{"renNo", int16_t(no)}, {"code1", std::string(code)}});
  }
  // The file of a table, found without regard to letter case.
  static fs::path FileOf(const std::string& Folder, const std::string& Base, const std::string& Ext) {
    for (const auto& e : fs::directory_iterator(Folder)) {
      std::string name = e.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (name == Base + Ext) return e.path();
    }
    return {};
  }
  void Repair() {
    auto* r = ui::TForm::Create<TReIndex>(nullptr);
    r->Work();
    failed = r->FailedTables();
    r->Release();
  }
  std::vector<std::string> failed;
};

TEST_F(ReIndexTest, ADamagedIndexIsRebuiltAndTheLearningTableRenumbered) {
  DM->KOLVEXDatabase1->CloseDataSets();
  const fs::path idx = FileOf(DataDir, "kamoku", ".idx");
  ASSERT_FALSE(idx.empty());
  {  // scribble over the index pages after the header
    std::fstream f(idx, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    const auto size = static_cast<long>(f.tellp());
    ASSERT_GT(size, 4096);
    f.seekp(4096);
    for (long i = 4096; i < size; ++i) f.put(char(0x5A));
  }
  Repair();
  EXPECT_TRUE(failed.empty());
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes().back().Text, "データ修復及びインデックスの再構築が終わりました。");

  TKOLVEXTable& k = Table("AAA", "kamoku");
  k.SetIndexFieldNames("code");
  k.Open();
  EXPECT_EQ(k.RecordCount(), 40);
  EXPECT_TRUE(k.FindKey({db::Variant(std::string("10017"))}));
  EXPECT_EQ(k.FieldByName("科目名")->AsString(), "科目17");
  k.Close();
  EXPECT_TRUE(k.VerifyTable());

  const auto rows = QueryRows("WWW", "SELECT renNo, code1 FROM WKTBL0 ORDER BY renNo");
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].at("renNo"), std::to_string(i + 1));
    EXPECT_EQ(rows[i].at("code1"), std::string(1, char('a' + i)));
  }
  EXPECT_TRUE(DM->BumonTB->Active());
}

TEST_F(ReIndexTest, ATableHeldByAnotherProgramIsNamedAndTheOthersAreStillRepaired) {
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  const std::string folder = DataDir;
  testing_support::ChildProcess child([&]() -> int {
    TKOLVEXSession session;
    session.SetSessionName("Side");
    auto database = std::make_unique<TKOLVEXDatabase>(&session);
    database->SetDatabaseName("Shared");
    database->SetDirectory(folder);
    TKOLVEXTable t;
    t.SetSessionName("Side");
    t.SetDatabaseName("Shared");
    t.SetTableName("zaisan");
    t.Open();
    child.ToParent();
    if (!child.FromParent()) return 1;
    t.Close();
    return 0;
  });
  ASSERT_TRUE(child.FromChild());
  Repair();
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(failed, std::vector<std::string>{"zaisan"});
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_NE(driver.Boxes().back().Text.find("zaisan"), std::string::npos) << driver.Boxes().back().Text;
  // The tables after it were still repaired: the learning table is renumbered.
  const auto rows = QueryRows("WWW", "SELECT renNo FROM WKTBL0 ORDER BY renNo");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].at("renNo"), "3");
}

}  // namespace
}  // namespace app

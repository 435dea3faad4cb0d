#include "app/core/U_dataBackUpB.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/LibEdit.h"
#include "app/core/app_testing.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DataBackUpBTest : public testing::AppFixture {
 protected:
  // Runs the dialog: the base folder and mode set as a user would, then 実行.
  ui::TModalResult Run(const std::string& Base, int Mode, std::string* TargetShown = nullptr,
                       std::vector<ui::TModalResult> Boxes = {}) {
    auto* f = ui::TForm::Create<TdataBackUpB>(nullptr);
    driver.AnswerModal<TdataBackUpB>([&](TdataBackUpB& d) {
      d.directoryEdit1->SetText(Base);
      d.RadioGroup1->SetItemIndex(Mode);
      if (TargetShown != nullptr) *TargetShown = d.Edit1->Caption();
      d.Button1->Click();
      if (d.ModalResult() == ui::mrNone) d.BitBtn2->Click();
    });
    for (ui::TModalResult b : Boxes) driver.AnswerBox(b);
    const ui::TModalResult r = f->ShowModal();
    f->Release();
    return r;
  }
  std::string DataName() const { return fs::path(DataDir).parent_path().filename().string(); }
  testing_support::TempDir backup;
};

TEST_F(DataBackUpBTest, OverwriteCopyEqualsTheDataFolderAndKeepsTheSettings) {
  AddDepartment(1, "本堂会計", true);
  const std::string base = backup.str() + "保存";
  EXPECT_EQ(Run(base, 1), ui::mrOk);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "データのバックアップは終わりました。\r\n保存先は　" + base + "/　のフォルダの中です。");
  const fs::path copy = fs::path(base) / DataName();
  int files = 0;
  for (const auto& e : fs::directory_iterator(DataDir)) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(Bytes(e.path()), Bytes(copy / e.path().filename())) << e.path().filename();
  }
  EXPECT_GT(files, 5);
  const auto head = QueryRows("HM", "SELECT PM13, PathName2 FROM headM");
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].at("PM13"), "1");
  EXPECT_EQ(head[0].at("PathName2"), base);
}

TEST_F(DataBackUpBTest, AFolderInPlaceOfADataFileFailsTheCopyAndNeverReportsSuccess) {
  const std::string base = backup.str() + "保存";
  std::string file;
  for (const auto& e : fs::directory_iterator(DataDir))
    if (e.is_regular_file()) file = e.path().filename().string();
  ASSERT_FALSE(file.empty());
  fs::create_directories(fs::path(base) / DataName() / file / "inside");
  // The user lets the copy replace what stands there.
  EXPECT_EQ(Run(base, 1, nullptr, {ui::mrAll}), ui::mrCancel);
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes().back().Text, "保存先が正しくありません。");
  for (const auto& b : driver.Boxes()) EXPECT_EQ(b.Text.find("終わりました"), std::string::npos);
}

TEST_F(DataBackUpBTest, TimeStampedTargetAndRefusedBases) {
  std::string shown;
  const std::string base = backup.str() + "時系列";
  EXPECT_EQ(Run(base, 0, &shown), ui::mrOk);
  // base/yyyy年mm月dd日hh時nn分
  ASSERT_EQ(shown.rfind(base + "/", 0), 0u) << shown;
  const std::string stamp = shown.substr(base.size() + 1);
  EXPECT_TRUE(QString::fromStdString(stamp).contains(QRegularExpression("^\\d{4}年\\d{2}月\\d{2}日\\d{2}時\\d{2}分$")))
      << stamp;
  EXPECT_TRUE(fs::is_directory(fs::path(shown) / DataName()));

  for (const std::string bad : {"D:", "x"}) {
    const size_t before = driver.Boxes().size();
    EXPECT_EQ(Run(bad, 1), ui::mrCancel) << bad;
    ASSERT_EQ(driver.Boxes().size(), before + 1) << bad;
    EXPECT_EQ(driver.Boxes().back().Text, "保存先のデータパス名が正しくないので、確かめてください。") << bad;
    EXPECT_FALSE(fs::exists(fs::path(ProgramDir) / bad)) << bad;
  }
}

TEST_F(DataBackUpBTest, AnEmptySettingProposesTheHomeFolder) {
  auto* f = ui::TForm::Create<TdataBackUpB>(nullptr);
  std::string base;
  driver.AnswerModal<TdataBackUpB>([&](TdataBackUpB& d) {
    base = d.directoryEdit1->Caption();
    d.BitBtn2->Click();
  });
  f->ShowModal();
  f->Release();
  EXPECT_EQ(base, DefaultBackupBase());
  EXPECT_EQ(fs::path(base).filename().string(), "会計保存");
}

}  // namespace
}  // namespace app

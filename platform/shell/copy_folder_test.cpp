// CopyFolderTree: where the copy lands, the per-file replace question, and refusing a
// target inside its own source.
#include "platform/shell/copy_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testing/temp_dir.h"

namespace shell {
namespace {
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A data folder "2022" with two tables and a subfolder.
class CopyFolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_.path() / "data" / "2022";
    fs::create_directories(source_ / "sub");
    WriteFile(source_ / "kamoku.dat", "accounts v1");
    WriteFile(source_ / "head.dat", "header v1");
    WriteFile(source_ / "sub" / "note.txt", "note v1");
    // An old time, so that a copy that does not keep it shows.
    fs::last_write_time(source_ / "kamoku.dat",
                        fs::last_write_time(source_ / "kamoku.dat") - std::chrono::hours(72));
  }

  testing_support::TempDir dir_;
  fs::path source_;
};

TEST_F(CopyFolderTreeTest, CopiesIntoTargetUnderItsOwnNameKeepingTimes) {
  const fs::path target = dir_.path() / "backup" / "2022年03月08日14時05分";
  ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(), nullptr));
  EXPECT_EQ(ReadFile(target / "2022" / "kamoku.dat"), "accounts v1");
  EXPECT_EQ(ReadFile(target / "2022" / "head.dat"), "header v1");
  EXPECT_EQ(ReadFile(target / "2022" / "sub" / "note.txt"), "note v1");
  EXPECT_EQ(fs::last_write_time(target / "2022" / "kamoku.dat"),
            fs::last_write_time(source_ / "kamoku.dat"));
}

TEST_F(CopyFolderTreeTest, SecondCopyAsksPerExistingFile) {
  const fs::path target = dir_.path() / "backup";
  ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(), nullptr));
  WriteFile(source_ / "kamoku.dat", "accounts v2");
  WriteFile(source_ / "head.dat", "header v2");
  WriteFile(source_ / "sub" / "note.txt", "note v2");

  std::vector<std::string> asked;
  auto answer = [&](const std::string& file) {
    asked.push_back(fs::path(file).filename().string());
    return fs::path(file).filename() == "head.dat" ? ReplaceAnswer::Yes : ReplaceAnswer::No;
  };
  ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(), answer));
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(ReadFile(target / "2022" / "kamoku.dat"), "accounts v1") << "no keeps the old file";
  EXPECT_EQ(ReadFile(target / "2022" / "head.dat"), "header v2") << "yes replaces it";
  EXPECT_EQ(ReadFile(target / "2022" / "sub" / "note.txt"), "note v1");
}

TEST_F(CopyFolderTreeTest, YesToAllAsksOnceAndCancelStops) {
  const fs::path target = dir_.path() / "backup";
  ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(), nullptr));
  WriteFile(source_ / "kamoku.dat", "accounts v2");
  WriteFile(source_ / "head.dat", "header v2");
  WriteFile(source_ / "sub" / "note.txt", "note v2");

  int questions = 0;
  EXPECT_FALSE(CopyFolderTree(source_.string(), target.string(), [&](const std::string&) {
    ++questions;
    return ReplaceAnswer::Cancel;
  }));
  EXPECT_EQ(questions, 1) << "cancel stops at the first question";

  questions = 0;
  EXPECT_TRUE(CopyFolderTree(source_.string(), target.string(), [&](const std::string&) {
    ++questions;
    return ReplaceAnswer::YesToAll;
  }));
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(ReadFile(target / "2022" / "kamoku.dat"), "accounts v2");
  EXPECT_EQ(ReadFile(target / "2022" / "head.dat"), "header v2");
  EXPECT_EQ(ReadFile(target / "2022" / "sub" / "note.txt"), "note v2");
}

TEST_F(CopyFolderTreeTest, TargetInsideSourceIsRefusedBeforeAnythingIsCreated) {
  const fs::path cases[] = {
      source_ / "会計保存",            // a backup base inside the data folder
      source_ / "sub" / ".." / "x",  // the same, written round about
      source_,                       // the folder itself
      source_.parent_path(),         // the copy would land on the source itself
  };
  for (const auto& target : cases) {
    SCOPED_TRACE(target.string());
    EXPECT_FALSE(CopyFolderTree(source_.string(), target.string(), nullptr));
  }
  EXPECT_FALSE(fs::exists(source_ / "会計保存"));
  EXPECT_FALSE(fs::exists(source_ / "x"));
  EXPECT_FALSE(fs::exists(source_ / "2022"));
}

TEST_F(CopyFolderTreeTest, LinkToSourceInTargetPathIsRefused) {
  // The target reaches into the source through a symbolic link.
  fs::create_directory_symlink(source_, dir_.path() / "link");
  EXPECT_FALSE(CopyFolderTree(source_.string(), (dir_.path() / "link" / "bk").string(), nullptr));
  EXPECT_FALSE(fs::exists(source_ / "bk"));
}

TEST_F(CopyFolderTreeTest, MissingSourceGivesFalse) {
  EXPECT_FALSE(CopyFolderTree((dir_.path() / "none").string(), (dir_.path() / "t").string(),
                              nullptr));
  EXPECT_FALSE(fs::exists(dir_.path() / "t"));
}

}  // namespace
}  // namespace shell

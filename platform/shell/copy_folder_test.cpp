// CopyFolderTree: where the copy lands, the per-file replace question, a failure that
// leaves an earlier copy whole, and refusing a target inside its own source.
#include "platform/shell/copy_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace shell {
namespace copy_folder_test {
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::time_t MTime(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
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

// A second copy over the first asks per existing file; the answers decide what is
// replaced: one Yes among Noes replaces that file alone, Cancel at the first question keeps
// every file and fails, YesToAll asks once and replaces all.
TEST_F(CopyFolderTreeTest, SecondCopyAsksPerExistingFileAndTheAnswersDecide) {
  struct Case {
    const char* name;
    std::function<ReplaceAnswer(const std::string& file)> answer;
    bool ok;
    std::vector<std::string> asked;
    const char *kamoku, *head, *note;
  };
  const Case cases[] = {
      {"yes for head.dat only",
       [](const std::string& f) { return f == "head.dat" ? ReplaceAnswer::Yes : ReplaceAnswer::No; }, true,
       {"head.dat", "kamoku.dat", "note.txt"}, "accounts v1", "header v2", "note v1"},
      {"cancel", [](const std::string&) { return ReplaceAnswer::Cancel; }, false, {"head.dat"}, "accounts v1",
       "header v1", "note v1"},
      {"yes to all", [](const std::string&) { return ReplaceAnswer::YesToAll; }, true, {"head.dat"},
       "accounts v2", "header v2", "note v2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_.path() / ("backup" + std::to_string(++n));
    WriteFile(source_ / "kamoku.dat", "accounts v1");
    WriteFile(source_ / "head.dat", "header v1");
    WriteFile(source_ / "sub" / "note.txt", "note v1");
    ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(), nullptr));
    WriteFile(source_ / "kamoku.dat", "accounts v2");
    WriteFile(source_ / "head.dat", "header v2");
    WriteFile(source_ / "sub" / "note.txt", "note v2");
    WriteFile(target / "2022" / "only-in-backup.txt", "kept");

    std::vector<std::string> asked;
    EXPECT_EQ(CopyFolderTree(source_.string(), target.string(), [&](const ReplaceQuestion& q) {
                asked.push_back(fs::path(q.ExistingFile).filename().string());
                return c.answer(asked.back());
              }),
              c.ok);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(ReadFile(target / "2022" / "kamoku.dat"), c.kamoku);
    EXPECT_EQ(ReadFile(target / "2022" / "head.dat"), c.head);
    EXPECT_EQ(ReadFile(target / "2022" / "sub" / "note.txt"), c.note);
    EXPECT_EQ(ReadFile(target / "2022" / "only-in-backup.txt"), "kept") << "what only the copy has stays";
  }
}

// The question shows the file that stands there and the one that would replace it, each
// with its time and size, so the user can tell an older backup from newer data.
TEST_F(CopyFolderTreeTest, TheQuestionShowsBothFilesDatesAndSizes) {
  const fs::path target = dir_.path() / "backup";
  ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(), nullptr));
  WriteFile(source_ / "kamoku.dat", "accounts v2 longer");
  // The earlier copy kept the source's time, three days back.
  const std::time_t oldTime = MTime(target / "2022" / "kamoku.dat");
  ASSERT_LT(oldTime, MTime(source_ / "kamoku.dat") - 3600);

  std::vector<ReplaceQuestion> questions;
  ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(), [&](const ReplaceQuestion& q) {
    questions.push_back(q);
    return ReplaceAnswer::No;
  }));
  ASSERT_EQ(questions.size(), 3u);
  const ReplaceQuestion& q = questions[1];  // head.dat, kamoku.dat, sub/note.txt
  EXPECT_EQ(q.ExistingFile, (target / "2022" / "kamoku.dat").string());
  EXPECT_EQ(q.NewFile, (source_ / "kamoku.dat").string());
  EXPECT_EQ(q.ExistingSize, 11u);  // "accounts v1"
  EXPECT_EQ(q.NewSize, 18u);       // "accounts v2 longer"
  EXPECT_EQ(q.ExistingTime, oldTime);
  EXPECT_EQ(q.NewTime, MTime(source_ / "kamoku.dat"));
  EXPECT_EQ(ReadFile(target / "2022" / "kamoku.dat"), "accounts v1") << "no keeps the old file";
  EXPECT_EQ(MTime(target / "2022" / "kamoku.dat"), oldTime) << "the kept file keeps its time";
}

// A copy over an earlier one that fails part way. Three data files of 400,000 bytes;
// the one the copy must fail on is larger than the file-size limit the copying process
// runs under, a full disk as far as that copy can tell. Every failure leaves the earlier
// copy byte for byte and nothing beside it.
struct CopyFailureCase {
  const char* name;
  int tooLarge;            // which of the three files outgrows the limit, -1: none
  bool targetReadOnly;     // the target folder cannot be written
  bool cancelAtSecond;     // the user answers Yes, then Cancel
  CopyFailure expected;
  friend void PrintTo(const CopyFailureCase& c, std::ostream* out) { *out << c.name; }
};

class CopyFolderFailureTest : public ::testing::TestWithParam<CopyFailureCase> {
 protected:
  static std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      files[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? ReadFile(e.path()) : "<folder>";
    return files;
  }
  testing_support::TempDir dir_;
};

TEST_P(CopyFolderFailureTest, LeavesTheEarlierCopyWholeAndNothingBesideIt) {
  const CopyFailureCase& c = GetParam();
  const char* names[] = {"a_head.dat", "m_kamoku.dat", "z_siwake.dat"};
  const fs::path source = dir_.path() / "data" / "2022";
  const fs::path target = dir_.path() / "backup" / "2022年03月08日14時05分";
  fs::create_directories(source);
  for (const char* n : names) WriteFile(source / n, std::string(400000, 'O'));
  // The earlier backup, made a moment before in the same minute.
  ASSERT_TRUE(CopyFolderTree(source.string(), target.string(), nullptr));
  const auto earlier = Snapshot(target);
  ASSERT_EQ(earlier.size(), 4u);  // the folder and its three files

  for (int i = 0; i < 3; ++i)
    WriteFile(source / names[i], std::string(i == c.tooLarge ? 600000 : 400000, 'N'));
  if (c.targetReadOnly) {
    // Readable for anyone, so that a copy run without the administrator's rights (which
    // pass over permissions) can read the source and cannot write the target.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(target, fs::perms(0555));
  }
  const int rc = testing_support::RunInChild([&] {
    if (c.targetReadOnly && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
    // A write past the limit then fails with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {500000, 500000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 101;
    int questions = 0;
    CopyFailure why = CopyFailure::None;
    const bool ok = CopyFolderTree(source.string(), target.string(), [&](const ReplaceQuestion&) {
      ++questions;
      if (c.cancelAtSecond) return questions == 1 ? ReplaceAnswer::Yes : ReplaceAnswer::Cancel;
      return ReplaceAnswer::YesToAll;
    }, &why);
    return ok ? 102 : int(why);
  });
  if (c.targetReadOnly) fs::permissions(target, fs::perms(0755));
  EXPECT_EQ(rc, int(c.expected));
  EXPECT_EQ(Snapshot(target), earlier) << "the earlier copy is byte for byte as it was";
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(target)) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"2022"}) << "no partial copy is left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFolderFailureTest,
    ::testing::Values(CopyFailureCase{"DiskFullAtTheFirstFile", 0, false, false, CopyFailure::NoSpace},
                      CopyFailureCase{"DiskFullAtAMiddleFile", 1, false, false, CopyFailure::NoSpace},
                      CopyFailureCase{"DiskFullAtTheLastFile", 2, false, false, CopyFailure::NoSpace},
                      CopyFailureCase{"TargetNotWritable", -1, true, false, CopyFailure::NotWritable},
                      CopyFailureCase{"CancelAtTheSecondQuestion", -1, false, true, CopyFailure::Cancelled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyFolderTreeTest, AllReplacesTheEarlierCopyWholeLeavingNothingBeside) {
  const fs::path target = dir_.path() / "backup";
  ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(), nullptr));
  WriteFile(source_ / "kamoku.dat", "accounts v2");
  fs::remove(source_ / "head.dat");
  ASSERT_TRUE(CopyFolderTree(source_.string(), target.string(),
                             [](const ReplaceQuestion&) { return ReplaceAnswer::YesToAll; }));
  EXPECT_EQ(ReadFile(target / "2022" / "kamoku.dat"), "accounts v2");
  EXPECT_EQ(ReadFile(target / "2022" / "head.dat"), "header v1") << "a file only the earlier copy has stays";
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(target)) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"2022"});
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

}  // namespace copy_folder_test
}  // namespace shell

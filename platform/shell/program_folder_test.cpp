// The program folder stays what the current directory was at start, and the private
// folder is this user's own, never one planted by someone else.
#include "platform/shell/program_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace shell {
namespace {
namespace fs = std::filesystem;

// Checks that the program folder is fixed at its first use and that the private folder is a real
// directory of this user with mode 0700. The tests of MakePrivateFolder first put something under
// the wanted name in a temporary parent, then look at the path that comes back: the same name when
// the directory could be used, a fresh sibling when it could not.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(ProgramFolder, CapturedOnceWithoutTrailingSeparator) {
  const std::string first = ProgramFolder();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.back(), '/');
  // The first call in the process fixes the value, so this holds only if the current directory has
  // not changed since that call.
  EXPECT_EQ(fs::path(first), fs::current_path());
  testing_support::TempDir elsewhere;
  const fs::path old = fs::current_path();
  fs::current_path(elsewhere.path());
  EXPECT_EQ(ProgramFolder(), first);
  // Goes back before the temporary directory is removed at the end of the scope, so that later
  // tests do not run in a deleted directory.
  fs::current_path(old);
  EXPECT_EQ(ExecutableName("Morvix1"), "Morvix1");
}

TEST(PrivateFolder, OwnedByTheUserWithMode0700) {
  const std::string dir = PrivateFolder();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 covers the setuid, setgid and sticky bits too, so none of them may be set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(PrivateFolder(), dir) << "found once per run";
}

TEST(PrivateFolder, PlantedLinkOrFileIsNotUsed) {
  testing_support::TempDir parent, elsewhere;
  fs::create_directory_symlink(elsewhere.path(), parent.path() / "p-link");
  std::ofstream(parent.file("p-file")) << "x";
  for (const std::string name : {"p-link", "p-file"}) {
    SCOPED_TRACE(name);
    const std::string got = MakePrivateFolder(parent.path().string(), name);
    ASSERT_FALSE(got.empty());
    // The result ends in a slash and parent_path only strips it: "/t/p-link-Ab12Cd/" gives
    // "/t/p-link-Ab12Cd", which differs from "/t/p-link" but still has "/t" as its parent.
    EXPECT_NE(fs::path(got).parent_path(), parent.path() / name);
    EXPECT_EQ(fs::path(got).parent_path().parent_path(), parent.path());
    EXPECT_TRUE(S_ISDIR(ModeOf(got)));
    EXPECT_EQ(ModeOf(got) & 07777, 0700u);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(PrivateFolder, OwnFolderWithWideModeIsNarrowed) {
  testing_support::TempDir parent;
  const fs::path p = parent.path() / "wide";
  fs::create_directory(p);
  ::chmod(p.c_str(), 0777);
  EXPECT_EQ(MakePrivateFolder(parent.path().string(), "wide"), p.string() + "/");
  EXPECT_EQ(ModeOf(p.string()) & 07777, 0700u);
}

TEST(PrivateFolder, FolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  testing_support::TempDir parent;
  const fs::path p = parent.path() / "theirs";
  fs::create_directory(p);
  // The id 65534 only has to differ from the effective user id, which is 0 here.
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  const std::string got = MakePrivateFolder(parent.path().string(), "theirs");
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got, p.string() + "/");
  struct stat st {};
  ASSERT_EQ(::lstat(got.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
}  // namespace shell

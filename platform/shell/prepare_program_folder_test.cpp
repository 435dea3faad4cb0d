// scripts/prepare-program-folder: lays out a program folder and never overwrites what
// the user has there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/temp_dir.h"

namespace {
namespace fs = std::filesystem;

// Runs scripts/prepare-program-folder through the shell and checks what it leaves on disk. Each
// test works in its own temporary directory, with a tiny shell script as the executable and a few
// short text files as the template where it needs them. Prepare gives the script's outcome as a
// number, and ReadPreparedFile then lets contents be compared byte for byte. The second run in the
// first test carries the main rule: the program is replaced, while other files already present
// stay as they are.
std::string ReadPreparedFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first, since an ofstream does not create them and would fail here
// without a word; an existing file is replaced.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the raw result of std::system, so callers compare it only with 0. The single quotes keep
// a path with a space, such as "program folder", as one argument, so no path may contain a single
// quote itself.
int Prepare(const fs::path& exe, const fs::path& folder, const fs::path& templ) {
  const std::string command = std::string("'") + MORVIX_SOURCE_DIR +
                              "/scripts/prepare-program-folder' '" + exe.string() + "' '" +
                              folder.string() + "' '" + templ.string() + "' 2>/dev/null";
  return std::system(command.c_str());
}

TEST(PrepareProgramFolder, LaysOutTheFolderAndKeepsChangedFiles) {
  testing_support::TempDir dir;
  const fs::path exe = dir.path() / "build" / "Morvix1";
  WriteFile(exe, "#!/bin/sh\necho build 1\n");
  ::chmod(exe.c_str(), 0755);
  const fs::path templ = dir.path() / "programdir";
  WriteFile(templ / "KM" / "Data1" / "kamoku.dat", "template chart 1");
  WriteFile(templ / "KM" / "Data7" / "kamoku.dat", "template chart 7");
  WriteFile(templ / "cyuki.txt", "notes template");
  WriteFile(templ / "CSV" / ".keep", "");
  const fs::path folder = dir.path() / "program folder";

  ASSERT_EQ(Prepare(exe, folder, templ), 0);
  EXPECT_EQ(ReadPreparedFile(folder / "Morvix1"), ReadPreparedFile(exe));
  EXPECT_TRUE(::access((folder / "Morvix1").c_str(), X_OK) == 0);
  EXPECT_TRUE(fs::is_directory(folder / "WKData"));
  EXPECT_EQ(ReadPreparedFile(folder / "KM" / "Data1" / "kamoku.dat"), "template chart 1");
  EXPECT_EQ(ReadPreparedFile(folder / "KM" / "Data7" / "kamoku.dat"), "template chart 7");
  EXPECT_EQ(ReadPreparedFile(folder / "cyuki.txt"), "notes template");
  EXPECT_TRUE(fs::is_directory(folder / "CSV"));
  EXPECT_FALSE(fs::exists(folder / "CSV" / ".keep")) << "only a placeholder of the repository";

  // The user changes a chart and keeps a table of their own; a new build comes.
  WriteFile(folder / "KM" / "Data1" / "kamoku.dat", "user's chart");
  // No template file has this name, so the second run must also leave alone what the template does
  // not know.
  WriteFile(folder / "headM.dat", "user's table");
  fs::remove(folder / "cyuki.txt");
  // Rewriting an existing file keeps its 0755 mode, so only the contents differ from the first
  // build.
  WriteFile(exe, "#!/bin/sh\necho build 2\n");
  ASSERT_EQ(Prepare(exe, folder, templ), 0);
  EXPECT_EQ(ReadPreparedFile(folder / "KM" / "Data1" / "kamoku.dat"), "user's chart");
  EXPECT_EQ(ReadPreparedFile(folder / "headM.dat"), "user's table");
  EXPECT_EQ(ReadPreparedFile(folder / "cyuki.txt"), "notes template") << "a missing file comes back";
  EXPECT_EQ(ReadPreparedFile(folder / "Morvix1"), ReadPreparedFile(exe)) << "the program is the new build";
}

TEST(PrepareProgramFolder, ARelativeFolderIsTakenFromTheCurrentDirectory) {
  testing_support::TempDir dir;
  const fs::path exe = dir.path() / "Morvix1";
  WriteFile(exe, "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0755);
  const fs::path templ = dir.path() / "programdir";
  WriteFile(templ / "KM" / "Data1" / "kamoku.dat", "template chart 1");
  // The cd affects only the child shell, so the test process keeps its own directory while all
  // three arguments are relative.
  const std::string command = "cd '" + dir.path().string() + "' && '" + MORVIX_SOURCE_DIR +
                              "/scripts/prepare-program-folder' Morvix1 pf programdir";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadPreparedFile(dir.path() / "pf" / "KM" / "Data1" / "kamoku.dat"), "template chart 1");
  EXPECT_FALSE(fs::exists(templ / "pf")) << "nothing is laid out inside the template";
}

TEST(PrepareProgramFolder, RefusesAMissingExecutable) {
  testing_support::TempDir dir;
  // The template argument is an existing directory, which leaves the absent executable as the
  // reason to refuse.
  EXPECT_NE(Prepare(dir.path() / "none", dir.path() / "pf", dir.path()), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "pf"));
}

}  // namespace

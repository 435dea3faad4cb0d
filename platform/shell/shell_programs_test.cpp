// OpenDocument and StartProgram against recording scripts: the desktop opener is a
// script first on PATH that writes down its arguments and exits with a chosen code.
#include "platform/shell/shell_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace shell {
namespace {

std::string ReadProgramFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A script that writes its argument count and each argument ended by a NUL into
// `record`, then sleeps `sleepSeconds` and exits with `exitCode`.
void WriteRecorder(const std::string& path, const std::string& record, int exitCode,
                   int sleepSeconds = 0) {
  std::ofstream out(path);
  out << "#!/bin/sh\n"
      << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\000' \"$a\"; done; } > '"
      << record << ".part'\n"
      << "mv '" << record << ".part' '" << record << "'\n";
  if (sleepSeconds > 0) out << "sleep " << sleepSeconds << "\n";
  out << "exit " << exitCode << "\n";
  out.close();
  ::chmod(path.c_str(), 0755);
}

// The recorded arguments, once a program that may still be running has written them.
std::string WaitForProgramRecord(const std::string& record) {
  testing_support::Eventually([&] { return std::filesystem::exists(record); });
  return ReadProgramFile(record);
}

// Puts a folder with a recording xdg-open first on PATH for one test.
class RecordingOpener {
 public:
  explicit RecordingOpener(int exitCode, int sleepSeconds = 0) {
    WriteRecorder(dir_.file("xdg-open"), record(), exitCode, sleepSeconds);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~RecordingOpener() { ::setenv("PATH", old_path_.c_str(), 1); }
  std::string record() const { return dir_.file("record"); }
  std::string Recorded() const { return ReadProgramFile(record()); }

 private:
  testing_support::TempDir dir_;
  std::string old_path_;
};

TEST(OpenDocument, TargetReachesTheOpenerAsOneArgument) {
  const std::string targets[] = {
      "https://example.invalid/manual/backup.pdf?a=1&b=2",
      "mailto:info@example.invalid",
      "/home/user/会計 保存.xlsx",
      "it's \"quoted\"; $(rm -rf /)",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    RecordingOpener opener(0);
    EXPECT_TRUE(OpenDocument(target));
    // An opener slower than the wait counts as opened and records after it.
    EXPECT_EQ(WaitForProgramRecord(opener.record()), "1\n" + target + std::string(1, '\0'));
  }
}

TEST(OpenDocument, OpenerFailingGivesFalse) {
  for (int code : {3, 4, 1}) {
    SCOPED_TRACE(code);
    RecordingOpener opener(code);
    EXPECT_FALSE(OpenDocument("/tmp/file.unknowntype"));
    EXPECT_FALSE(opener.Recorded().empty()) << "the opener ran";
  }
}

TEST(OpenDocument, OpenerStillRunningAfterTheWaitCountsAsOpened) {
  RecordingOpener opener(0, 4);
  EXPECT_TRUE(OpenDocument("https://example.invalid/"));
}

TEST(OpenDocument, NoOpenerOnPathGivesFalse) {
  testing_support::TempDir empty;
  const char* path = std::getenv("PATH");
  const std::string old = path ? path : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(OpenDocument("https://example.invalid/"));
  ::setenv("PATH", old.c_str(), 1);
}

TEST(SplitCommandLine, QuotingRules) {
  using V = std::vector<std::string>;
  const struct {
    const char* line;
    V args;
  } cases[] = {
      {R"("http://x/Morvix1" "")", V{"http://x/Morvix1", ""}},
      {"", V{}},
      {"   ", V{}},
      {"a  b\tc", V{"a", "b", "c"}},
      {R"("a b" c)", V{"a b", "c"}},
      {R"(x"y z"w)", V{"xy zw"}},
      {R"(say \"hi\")", V{"say", "\"hi\""}},
      {R"("" "" x)", V{"", "", "x"}},
      {R"("open end)", V{"open end"}},
      {"会計 保存", V{"会計", "保存"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.args);
  }
}

TEST(StartProgram, QuotedAddressAndEmptyArgumentGiveTwoArguments) {
  testing_support::TempDir dir;
  const std::string record = dir.file("record");
  WriteRecorder(dir.file("dload"), record, 0);
  ASSERT_TRUE(StartProgram("dload", R"("http://x/Morvix1" "")", dir.path().string()));
  EXPECT_EQ(WaitForProgramRecord(record), std::string("2\nhttp://x/Morvix1\0\0", 20));
}

TEST(StartProgram, MissingOrNotExecutableGivesFalse) {
  testing_support::TempDir dir;
  std::ofstream(dir.file("plain.txt")) << "not a program";
  std::filesystem::create_directory(dir.file("folder"));
  EXPECT_FALSE(StartProgram(dir.file("missing"), "", dir.path().string()));
  EXPECT_FALSE(StartProgram(dir.file("plain.txt"), "", dir.path().string()));
  EXPECT_FALSE(StartProgram(dir.file("folder"), "", dir.path().string()));
  EXPECT_FALSE(StartProgram("", "", dir.path().string()));
}

}  // namespace
}  // namespace shell

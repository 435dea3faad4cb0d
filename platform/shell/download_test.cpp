// DownloadFile against a server of the test's own: whole bodies arrive byte for byte,
// and every failure leaves an existing target file as it was.
#include "platform/shell/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/shell/test_http_server.h"
#include "testing/temp_dir.h"

namespace shell {
namespace download_test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

size_t FilesIn(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// A whole body arrives byte for byte, straight or after a redirect, over an earlier file
// or where there was none, and nothing else stays in the folder.
TEST(DownloadFile, WholeBodyArrivesByteForByte) {
  shell_testing::TestHttpServer server;
  struct Case {
    const char* path;
    const char* file;
    bool earlierFile;
  } cases[] = {
      {"/big", "dload.exe", true},
      {"/redirect", "add1kamoku.csv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing_support::TempDir dir;
    const std::string target = dir.file(c.file);
    if (c.earlierFile) WriteFile(target, "old contents");
    ASSERT_TRUE(DownloadFile(server.Url(c.path), target));
    EXPECT_TRUE(ReadFile(target) == shell_testing::TestHttpServer::BigBody());
    EXPECT_EQ(FilesIn(dir.path()), 1u) << "no temporary file may stay behind";
  }
}

TEST(DownloadFile, FailuresLeaveTheExistingFileUnchanged) {
  shell_testing::TestHttpServer server;
  struct Case {
    const char* name;
    std::string url;
    int timeoutMs;
  } cases[] = {
      {"404", server.Url("/missing"), 60000},
      {"closed mid-body", server.Url("/cut"), 60000},
      {"stalled", server.Url("/stall"), 300},
      {"closed port",
       "http://127.0.0.1:" + std::to_string(shell_testing::TestHttpServer::ClosedPort()) + "/big",
       60000},
      {"not an address", "::no such address", 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string target = dir.file("TeamViewerQS.exe");
    WriteFile(target, "previous file");
    EXPECT_FALSE(DownloadFile(c.url, target, c.timeoutMs));
    EXPECT_EQ(ReadFile(target), "previous file");
    EXPECT_EQ(FilesIn(dir.path()), 1u) << "no partial file may stay behind";
  }
}

// A failed download where there was no file makes none: a body cut short, or a folder
// that is not there.
TEST(DownloadFile, FailureWithoutAnEarlierFileCreatesNone) {
  shell_testing::TestHttpServer server;
  struct Case {
    const char* name;
    const char* path;
    const char* file;
  } cases[] = {
      {"closed mid-body", "/cut", "dload.exe"},
      {"no such folder", "/big", "no/such/folder/file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string target = dir.file(c.file);
    EXPECT_FALSE(DownloadFile(server.Url(c.path), target));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(FilesIn(dir.path()), 0u) << "no partial file may stay behind";
  }
}

}  // namespace download_test
}  // namespace shell

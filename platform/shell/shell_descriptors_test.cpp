// A program started through the shell services while the engine has tables open (and a
// commit's journal may still be held by its background retirement) inherits none of the
// engine's descriptors: a viewer left running would otherwise hold the tables' files and
// their locks for as long as it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "platform/shell/shell_programs.h"
#include "testing/temp_dir.h"

namespace shell {
namespace {

using kolvex::TKOLVEXCursor;
using kolvex::TKOLVEXDatabaseManager;
using kolvex::TKOLVEXSessionManager;

// A script that writes where each of its descriptors leads ("N -> target" lines) into
// `record` and exits.
void WriteDescriptorLister(const std::string& path, const std::string& record) {
  std::ofstream out(path);
  out << "#!/bin/sh\n"
      << "for f in /proc/$$/fd/*; do printf '%s -> %s\\n' \"$f\" \"$(readlink \"$f\")\"; done > '"
      << record << ".part'\n"
      << "mv '" << record << ".part' '" << record << "'\n";
  out.close();
  ::chmod(path.c_str(), 0755);
}

std::string WaitForRecord(const std::string& record) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The listed descriptors that lead into Folder.
std::vector<std::string> LinesInto(const std::string& Listing, const std::string& Folder) {
  std::vector<std::string> found;
  std::istringstream lines(Listing);
  for (std::string line; std::getline(lines, line);)
    if (line.find(Folder) != std::string::npos) found.push_back(line);
  return found;
}

// A database over a folder with one table "ledger" open in a cursor and a commit made,
// so that the table files, the lock file and the table's journal are all open.
class OpenLedger {
 public:
  explicit OpenLedger(const std::string& Folder) {
    kolvex::TKOLVEXEngineManager& e = *kolvex::GetEngineManager();
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    e.StartSession(session_);
    db_ = session_->OpenDatabase("LEDGER", Folder, false, false, false);
    using kolvex::testing_cursor::Field;
    db_->CloseTable(db_->CreateTable("ledger", false,
                                     kolvex::testing_cursor::TableOf({Field("ID", kolvex::dtInteger)})),
                    false, false, false, false);
    cursor_ = std::make_unique<TKOLVEXCursor>(db_, false);
    cursor_->SetTableName("ledger");
    cursor_->OpenCursor();
    const std::vector<std::string> one = {"ledger"};
    std::vector<uint8_t> r(cursor_->RecordSize(), 0);
    cursor_->InitRecord(r.data());
    const int32_t id = 1;
    cursor_->PutField(1, r.data(), &id);
    db_->StartTransaction(false, &one);
    cursor_->AppendRecord(r.data());
    db_->CommitTransaction(true, false);
  }
  ~OpenLedger() {
    try {
      cursor_->CloseCursor(true);
      session_->CloseDatabase(db_, false);
    } catch (...) {
    }
    kolvex::GetEngineManager()->CloseSession(session_);
  }

 private:
  TKOLVEXSessionManager* session_ = nullptr;
  TKOLVEXDatabaseManager* db_ = nullptr;
  std::unique_ptr<TKOLVEXCursor> cursor_;
};

TEST(StartedPrograms, HoldNoDescriptorOfTheEnginesFiles) {
  testing_support::TempDir data, tools;
  OpenLedger ledger(data.str());
  const std::string folder = data.path().string();

  // Started as a program.
  WriteDescriptorLister(tools.file("lister"), tools.file("started"));
  ASSERT_TRUE(StartProgram(tools.file("lister"), "", tools.path().string()));
  const std::string started = WaitForRecord(tools.file("started"));
  ASSERT_FALSE(started.empty());
  EXPECT_TRUE(LinesInto(started, folder).empty()) << started;

  // Started as the desktop's opener of a document.
  WriteDescriptorLister(tools.file("xdg-open"), tools.file("opened"));
  const char* path = std::getenv("PATH");
  const std::string oldPath = path ? path : "";
  ::setenv("PATH", (tools.path().string() + ":" + oldPath).c_str(), 1);
  const bool opened = OpenDocument(data.file("ledger.dat"));
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(opened);
  const std::string listing = WaitForRecord(tools.file("opened"));
  ASSERT_FALSE(listing.empty());
  EXPECT_TRUE(LinesInto(listing, folder).empty()) << listing;

  // The listing does see a descriptor that is passed on: one opened here without
  // close-on-exec.
  const int passed = ::open(data.file("ledger.dat").c_str(), O_RDONLY);
  ASSERT_GE(passed, 0);
  WriteDescriptorLister(tools.file("control"), tools.file("controlled"));
  const bool started2 = StartProgram(tools.file("control"), "", tools.path().string());
  ::close(passed);
  ASSERT_TRUE(started2);
  EXPECT_EQ(LinesInto(WaitForRecord(tools.file("controlled")), folder).size(), 1u);
}

}  // namespace
}  // namespace shell

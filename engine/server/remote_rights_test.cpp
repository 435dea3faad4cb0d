// The rights of a remote user over the tables an SQL statement names by folder: on the
// server a folder in a table's name is a server database, reached only as the user's
// rights allow; a folder of the server's disks that is no database, or one the name walks
// to, is never read nor written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/server/remote_cursor_testing.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {
namespace {

using remote_testing::EngineCode;
using remote_testing::RunSQL;


std::set<std::string> FilesOf(const std::string& Folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) names.insert(entry.path().filename().string());
  return names;
}

class RemoteRightsTest : public ::testing::Test {
 protected:
  remote_testing::ServerWithBooks server{remote_testing::ServerSettings{300, 30, 43200, true}};
};

TEST_F(RemoteRightsTest, ASelectReadsOnlyDatabasesTheUserMayRead) {
  remote_testing::RemoteSession reader(server.Port(), "reader");
  TKOLVEXDatabaseManager* books = reader.OpenBooks();
  const std::string root = server.Dir().path().string();
  // The user's own database, named or as its folder spelled relative to it, is read.
  EXPECT_EQ(RunSQL(books, "SELECT * FROM names"), 0);
  EXPECT_EQ(RunSQL(books, "SELECT * FROM \"Books/names\""), 0);
  EXPECT_EQ(RunSQL(books, "SELECT * FROM \"\\Books\\names\""), 0);
  const struct {
    std::string Table;
    uint16_t Refusal;
  } cases[] = {
      {"Secret/hidden", KOLVEX_REMOTENODB},                  // a database without the read right
      {root + "/secret/hidden", KOLVEX_REMOTENODB},          // its folder by full path
      {"secret/hidden", KOLVEX_REMOTENODB},                  // relative to the server's folder
      {"books/../secret/hidden", KOLVEX_REMOTENODB},         // walked to from a readable one
      {root + "/outside/hidden", KOLVEX_REMOTENODB},         // a folder that is no database
      {"outside/hidden", KOLVEX_REMOTENODB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    EXPECT_EQ(EngineCode([&] { RunSQL(books, "SELECT * FROM \"" + c.Table + "\""); }), c.Refusal);
    EXPECT_EQ(EngineCode([&] {
                RunSQL(books, "SELECT n.ID FROM names n INNER JOIN \"" + c.Table + "\" h ON n.ID = h.ID");
              }),
              c.Refusal);
  }
}

TEST_F(RemoteRightsTest, ASelectIntoCreatesTablesOnlyInDatabasesTheUserReaches) {
  remote_testing::RemoteSession writer(server.Port(), "writer");
  TKOLVEXDatabaseManager* books = writer.OpenBooks();
  const std::string root = server.Dir().path().string();
  const std::set<std::string> secretBefore = FilesOf(root + "/secret");
  const std::set<std::string> outsideBefore = FilesOf(root + "/outside");
  for (const std::string& target :
       {root + "/outside/copied", std::string("outside/copied"), std::string("books/../outside/copied"),
        std::string("Secret/copied"), root + "/secret/copied", root + "/elsewhere/copied"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(EngineCode([&] { RunSQL(books, "SELECT * INTO \"" + target + "\" FROM names"); }),
              KOLVEX_REMOTENODB);
  }
  EXPECT_EQ(FilesOf(root + "/secret"), secretBefore);
  EXPECT_EQ(FilesOf(root + "/outside"), outsideBefore);
  EXPECT_FALSE(std::filesystem::exists(root + "/elsewhere"));
  // Into the user's own database, by its name, the table is made.
  RunSQL(books, "SELECT * INTO \"Books/copied\" FROM names");
  EXPECT_TRUE(std::filesystem::exists(server.Books() + "/copied.dat"));
}


// A SELECT with INTO makes a table, or replaces the one of its name: reading alone allows
// neither. A new table takes the create right, replacing one takes the rights to drop it
// and to create it again. Each user below holds read and the rights named.
class RemoteIntoRightsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t Bit(TDatabaseRight Right) { return 1u << Right; }
  remote_testing::ServerWithBooks server{remote_testing::ServerSettings{
      300, 30, 43200, false,
      {{"creator", Bit(drRead) | Bit(drCreate)},
       {"dropper", Bit(drRead) | Bit(drDrop)},
       {"replacer", Bit(drRead) | Bit(drCreate) | Bit(drDrop)}}}};
};

TEST_F(RemoteIntoRightsTest, ASelectIntoNeedsTheRightToCreateAndToReplace) {
  {
    remote_testing::RemoteSession writer(server.Port(), "writer");
    TKOLVEXDatabaseManager* books = writer.OpenBooks();
    for (int id = 1; id <= 5; ++id)
      RunSQL(books, "INSERT INTO names (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
    RunSQL(books, "SELECT * INTO Precious FROM names");
  }
  const struct {
    std::string User;
    bool MayCreate, MayReplace;
  } cases[] = {
      {"reader", false, false},
      {"dropper", false, false},
      {"creator", true, false},
      {"replacer", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.User);
    remote_testing::RemoteSession session(server.Port(), c.User);
    TKOLVEXDatabaseManager* books = session.OpenBooks();
    const std::string made = "Made_" + c.User;
    EXPECT_EQ(EngineCode([&] { RunSQL(books, "SELECT * INTO " + made + " FROM names"); }),
              c.MayCreate ? 0 : KOLVEX_REMOTENOTAUTH);
    EXPECT_EQ(std::filesystem::exists(server.Books() + "/" + made + ".dat"), c.MayCreate);
    // Three of the five rows, and two of the three columns, in place of the table.
    EXPECT_EQ(EngineCode([&] { RunSQL(books, "SELECT ID, Name INTO Precious FROM names WHERE ID <= 3"); }),
              c.MayReplace ? 0 : KOLVEX_REMOTENOTAUTH);
    EXPECT_EQ(RunSQL(books, "SELECT * FROM Precious"), c.MayReplace ? 3 : 5);
  }
  remote_testing::RemoteSession writer(server.Port(), "writer");
  auto precious = remote_testing::OpenCursor(writer.OpenBooks(), "Precious");
  EXPECT_EQ(precious->FieldCount(), 2);
}

}  // namespace
}  // namespace kolvex

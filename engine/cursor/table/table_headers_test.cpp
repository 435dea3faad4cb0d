// The data header of a closed table read from its file: the current layout with its
// signature checked, the password of an encrypted table from the session, and the index
// and BLOB headers of an open table. (Older layouts: table_upgrade_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "engine/cursor/table/table_old_format_testing.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;

class TableHeadersTest : public testing_cursor::CursorTestBase {
 protected:
  TKOLVEXDataHeader HeaderOf(TKOLVEXCursorDatabase* Db, const std::string& Name,
                             std::string& Password) {
    TKOLVEXCursor c(Db, false);
    c.SetTableName(Name);
    TKOLVEXDataHeader header;
    c.GetDataHeader(header, Password);
    return header;
  }
};

TEST_F(TableHeadersTest, AClosedTableAnswersItsFileHeader) {
  TKOLVEXTableDefinition d = testing_cursor::PeopleTable();
  d.Description = "about people";
  d.UserMajorVersion = 3;
  d.LocaleID = 0x0411;
  db_->CreateTable("staff", d);
  AddPeople({{1, "Ann"}, {2, "Bob"}});
  std::string password = "stale";
  const TKOLVEXDataHeader header = HeaderOf(db_.get(), "staff", password);
  EXPECT_EQ(header.VersionNum, 6);
  EXPECT_EQ(header.Description, "about people");
  EXPECT_EQ(header.UserMajorVersion, 3);
  EXPECT_EQ(header.LocaleID, 0x0411);
  EXPECT_TRUE(password.empty());
  // No table manager was left behind.
  EXPECT_EQ(db_->OpenTableCount(), 0u);

  // The open cursor answers the same, with its index and BLOB headers.
  auto c = Open("people");
  TKOLVEXDataHeader open;
  c->GetDataHeader(open, password);
  EXPECT_EQ(open.RecordCount, 2);
  TKOLVEXIndexHeader index;
  c->Structure().GetIndexHeader(index);
  EXPECT_EQ(index.VersionNum, 6);
  EXPECT_EQ(index.IndexCount, 1);
  EXPECT_NE(index.RootPages[0], 0);
}

TEST_F(TableHeadersTest, AnEncryptedTableNeedsTheSessionsPassword) {
  TKOLVEXTableDefinition d = testing_cursor::PeopleTable();
  d.Encrypted = true;
  d.Password = "secret";
  db_->CreateTable("vault", d);
  std::string password;
  const TKOLVEXDataHeader header = HeaderOf(db_.get(), "vault", password);
  EXPECT_TRUE(header.Encrypted);
  EXPECT_EQ(password, "secret");

  // A session that does not know the password gets nothing.
  testing_cursor::TestCursorDatabase stranger(dir_.str());
  EXPECT_EQ(EngineCode([&] { HeaderOf(&stranger, "vault", password); }), KOLVEX_NOTSUFFTABLERIGHTS);
}

TEST_F(TableHeadersTest, AFileOfAnotherKindIsRefused) {
  std::vector<uint8_t> data = testing_old::ReadWholeFile(dir_.str() + "/people.dat");
  data[9] ^= 0xFF;  // the file signature
  testing_old::WriteWholeFile(dir_.str() + "/foreign.dat", data);
  data[9] ^= 0xFF;
  data[8] = 9;  // a version no engine wrote
  testing_old::WriteWholeFile(dir_.str() + "/future.dat", data);
  testing_old::WriteWholeFile(dir_.str() + "/short.dat", std::vector<uint8_t>(5, 0));
  std::string password;
  for (const char* name : {"foreign", "future", "short"})
    EXPECT_EQ(EngineCode([&] { HeaderOf(db_.get(), name, password); }), KOLVEX_BADSIGNATURE)
        << name;
  EXPECT_EQ(EngineCode([&] { HeaderOf(db_.get(), "missing", password); }), KOLVEX_OSENOENT);
}

TEST_F(TableHeadersTest, RemoteCursorsAskTheServer) {
  db_->FIsRemote = true;
  testing_maintenance::RunLog log;
  auto c = std::make_unique<TKOLVEXCursor>(db_.get(), true);
  c->SetTableName("people");
  c->SetExclusive(true);
  c->SetLogCallback(&log, testing_maintenance::CollectLine);
  std::string password;
  TKOLVEXDataHeader header;
  // There is no server here: each request fails, and nothing is opened locally.
  EXPECT_EQ(EngineCode([&] { c->GetDataHeader(header, password); }), KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] { c->Structure().RepairTable(true, false, false, false, false); }),
            KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] { c->Structure().UpgradeTable(false, false); }), KOLVEX_REMOTECONNECT);
  EXPECT_EQ(db_->OpenTableCount(), 0u);
  EXPECT_TRUE(log.Lines.empty());
  db_->FIsRemote = false;
}

}  // namespace
}  // namespace kolvex

// Memo values written through a table component, once over a local folder and once
// through the database server program: a thousand records appended with a memo, edited
// with a new memo, edited and cancelled, and read back. Every value opened for a record
// must be let go again on both sides of the connection, or the cursor's 256 BLOB
// handles run out after a few hundred records.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_instance.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/server/remote_client.h"
#include "platform/dataset/component.h"
#include "testing/server_fixture.h"
#include "testing/temp_dir.h"

namespace kolvex::comp {
namespace {

using testing_support::ServerFixture;

constexpr int Records = 1000;

std::string MemoFor(int Id, int Round) {
  return "摘要 " + std::to_string(Id) + "/" + std::to_string(Round) + " " +
         std::string(size_t((Id * 37 + Round * 11) % 700), char('a' + (Id + Round) % 26));
}

int OpenBlobCount(TKOLVEXTable& T) {
  TKOLVEXCursor* cursor = T.Handle();
  if (cursor == nullptr || cursor->Blobs().OpenBlobHandles() == nullptr) return 0;
  int count = 0;
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (cursor->Blobs().OpenBlobHandles()->NextObject(handle, object)) ++count;
  return count;
}

class MemoWrites : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    GlobalEngine()->SetActive(true);
    InstallRemoteClientParts();
    if (GetParam()) {
      server_ = std::make_unique<ServerFixture>(DBSRVR_PATH);
      ASSERT_NE(server_->Port(), 0);
    }
    session_ = new TKOLVEXSession(&owner_);
    session_->SetSessionName("Memos");
    database_ = new TKOLVEXDatabase(session_);
    database_->SetSessionName("Memos");
    database_->SetDatabaseName("MemoDb");
    if (GetParam()) {
      session_->SetSessionType(stRemote);
      session_->SetRemoteAddress("127.0.0.1");
      session_->SetRemotePort(server_->Port());
      session_->SetRemoteUser(ServerFixture::WriterUser);
      session_->SetRemotePassword(ServerFixture::WriterPassword);
      database_->SetRemoteDatabase(ServerFixture::DatabaseName);
    } else {
      database_->SetDirectory(folder_.path().string());
    }
    table_ = std::make_unique<TKOLVEXTable>();
    table_->SetSessionName("Memos");
    table_->SetDatabaseName("MemoDb");
    table_->SetTableName("Memos");
    table_->FieldDefs().Add("Id", db::ftInteger);
    table_->FieldDefs().Add("Memo", db::ftMemo);
    table_->IndexDefs().Add("", "Id", {db::ixPrimary, db::ixUnique});
    table_->CreateTable();
    table_->Open();
  }
  void TearDown() override {
    table_.reset();
    if (session_ != nullptr) session_->SetActive(false);
    GlobalEngine()->SetActive(false);
    if (server_) { EXPECT_EQ(server_->Stop(), 0); }
  }

  testing_support::TempDir folder_;
  std::unique_ptr<ServerFixture> server_;
  db::TComponent owner_;
  TKOLVEXSession* session_ = nullptr;
  TKOLVEXDatabase* database_ = nullptr;
  std::unique_ptr<TKOLVEXTable> table_;
};

TEST_P(MemoWrites, AThousandRecordsAppendedEditedAndCancelledReadBackAndLeaveNoValueOpen) {
  TKOLVEXTable& t = *table_;
  for (int id = 1; id <= Records; ++id) {
    t.Append();
    t.FieldByName("Id")->SetAsInteger(id);
    t.FieldByName("Memo")->SetAsString(MemoFor(id, 0));
    ASSERT_NO_THROW(t.Post()) << "append " << id;
  }
  EXPECT_EQ(OpenBlobCount(t), 0);
  // Every record edited twice: once posted with a new memo, once given yet another memo
  // and cancelled.
  int id = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    id = t.FieldByName("Id")->AsInteger();
    ASSERT_EQ(t.FieldByName("Memo")->AsString(), MemoFor(id, 0)) << id;
    t.Edit();
    t.FieldByName("Memo")->SetAsString(MemoFor(id, 1));
    ASSERT_NO_THROW(t.Post()) << "edit " << id;
    t.Edit();
    t.FieldByName("Memo")->SetAsString(MemoFor(id, 2));
    ASSERT_NO_THROW(t.Cancel()) << "cancel " << id;
  }
  EXPECT_EQ(id, Records);
  EXPECT_EQ(OpenBlobCount(t), 0);
  // An append given up before its post holds nothing either.
  for (int n = 0; n < 300; ++n) {
    t.Append();
    t.FieldByName("Id")->SetAsInteger(Records + 1);
    t.FieldByName("Memo")->SetAsString(MemoFor(n, 3));
    t.Cancel();
  }
  EXPECT_EQ(OpenBlobCount(t), 0);

  t.Close();
  t.Open();
  int count = 0;
  for (t.First(); !t.Eof(); t.Next(), ++count) {
    const int key = t.FieldByName("Id")->AsInteger();
    ASSERT_EQ(t.FieldByName("Memo")->AsString(), MemoFor(key, 1)) << key;
  }
  EXPECT_EQ(count, Records);
  t.Close();
  EXPECT_TRUE(t.VerifyTable());
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, MemoWrites, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "ThroughTheServer" : "Local";
                         });

}  // namespace
}  // namespace kolvex::comp

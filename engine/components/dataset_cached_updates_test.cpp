// Cached updates of the table component: edits, inserts and deletions kept in the cache
// and written all at once; a failure in the middle leaves the table as it was (seen from
// a second process), and a handler that corrects the record and retries gets them all in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/record_dataset.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/numbered_name.h"

namespace kolvex::comp {
namespace {

struct Side {
  Side(const std::string& Folder, const std::string& SessionName) {
    session.SetSessionName(SessionName);
    session.SetLockWaitTime(5);
    session.SetLockRetryCount(2);
    database = std::make_unique<TKOLVEXDatabase>(&session);
    database->SetDatabaseName("Ledger");
    database->SetDirectory(Folder);
    database->Open();
    for (TKOLVEXTable* t : {&table, &other}) {
      t->SetSessionName(SessionName);
      t->SetDatabaseName("Ledger");
      t->SetTableName("cache");
    }
  }
  ~Side() {
    table.Close();
    other.Close();
    database.reset();
  }
  TKOLVEXSession session;
  std::unique_ptr<TKOLVEXDatabase> database;
  TKOLVEXTable table;
  TKOLVEXTable other;
};

// Every row as "K=V;" in key order.
std::string Contents(TKOLVEXTable& T) {
  std::string text;
  T.First();
  while (!T.Eof()) {
    text += T.FieldByName("K")->AsString() + "=" + T.FieldByName("V")->AsString() + ";";
    T.Next();
  }
  return text;
}

// The table before any cached change: K 1..100 and the row another user added.
std::string Original() {
  std::string text;
  for (int k = 1; k <= 100; ++k) text += std::to_string(k) + "=v" + std::to_string(k) + ";";
  return text + "1015=other;";
}

// 100 changes: K 1..40 edited, 41..70 deleted, 1001..1030 inserted unless present.
void MakeChanges(TKOLVEXTable& T) {
  T.BeginCachedUpdates();
  ASSERT_TRUE(T.CachingUpdates());
  for (int k = 1; k <= 70; ++k) {
    ASSERT_TRUE(T.FindKey({k}));
    if (k <= 40) {
      T.Edit();
      T.FieldByName("V")->SetAsString("e" + std::to_string(k));
      T.Post();
    } else {
      T.Delete();
    }
  }
  for (int k = 1001; k <= 1030; ++k)
    if (!T.FindKey({k})) T.AppendRecord({k, "n" + std::to_string(k)});
}

TEST(CachedUpdatesTest, AFailureLeavesTheTableAsItWasAndARetryAppliesAll) {
  testing_support::TempDir dir;
  const std::string folder = dir.str();
  testing_support::ChildProcess child([&]() -> int {
    if (!child.FromParent()) return 10;
    Side side(folder, "Reader");
    side.table.Open();
    return Contents(side.table) == Original() ? 0 : 1;
  });

  Side side(folder, "Writer");
  TKOLVEXTable& t = side.table;
  t.FieldDefs().Add("K", db::ftInteger);
  t.FieldDefs().Add("V", db::ftString, 10);
  t.IndexDefs().Add("", "K", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  for (int k = 1; k <= 100; ++k) t.AppendRecord({k, testing_support::NumberedName("v", k)});

  MakeChanges(t);
  // Another user takes key 1015 meanwhile.
  side.other.Open();
  side.other.AppendRecord({1015, "other"});
  side.other.Close();

  int errors = 0;
  t.OnCachedUpdateError = [&](TKOLVEXDataSet&, TKOLVEXRecord& Record, const std::exception&,
                              db::TUpdateKind Kind, db::TUpdateAction& Action) {
    ++errors;
    EXPECT_EQ(Kind, db::ukInsert);
    EXPECT_EQ(Record.FieldByName("K")->AsInteger(), 1015);
    Action = db::uaFail;
  };
  EXPECT_ANY_THROW(t.ApplyCachedUpdates());
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(t.CachingUpdates());
  EXPECT_EQ(Contents(t), Original());
  child.ToChild();
  EXPECT_EQ(child.Join(), 0) << "the second process sees the table unchanged";

  // Corrected and retried, every change gets in.
  MakeChanges(t);
  side.other.Open();
  side.other.AppendRecord({1020, "other"});
  side.other.Close();
  errors = 0;
  t.OnCachedUpdateError = [&](TKOLVEXDataSet&, TKOLVEXRecord& Record, const std::exception&,
                              db::TUpdateKind, db::TUpdateAction& Action) {
    ++errors;
    Record.FieldByName("K")->SetAsInteger(2020);
    Action = db::uaRetry;
  };
  t.ApplyCachedUpdates();
  EXPECT_EQ(errors, 1);
  std::string want;
  for (int k = 1; k <= 40; ++k) want += std::to_string(k) + "=e" + std::to_string(k) + ";";
  for (int k = 71; k <= 100; ++k) want += std::to_string(k) + "=v" + std::to_string(k) + ";";
  for (int k = 1001; k <= 1030; ++k)
    want += std::to_string(k) + "=" + (k == 1015 || k == 1020 ? "other" : "n" + std::to_string(k)) + ";";
  // 1020 is the other user's row; the cached one went in as 2020.
  want += "2020=n1020;";
  EXPECT_EQ(Contents(t), want);

  // Cancelling drops the cache.
  t.BeginCachedUpdates();
  ASSERT_TRUE(t.FindKey({1}));
  t.Delete();
  t.CancelCachedUpdates();
  EXPECT_EQ(Contents(t), want);
}

}  // namespace
}  // namespace kolvex::comp

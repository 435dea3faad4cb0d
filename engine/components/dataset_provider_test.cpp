// The provider interface of the engine datasets, driven as a data-transfer component
// drives it: changes handed over as a delta (a dataset in edit or insert state holding a
// record's old and new values) and applied by OnUpdateRecord or the update object's
// statements, the provider's transaction and statements, and what the table and the
// query tell of their rows. Checked on the table's rows afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/components/update_object.h"
#include "engine/core/engine_error.h"
#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/dataset/params.h"

namespace kolvex::comp {
namespace {

constexpr const char* kRecordChanged = "レコードが見つからないか、または他のユーザーによって変更されました。";

// One changed record as a provider hands it over: ID and Name, before (Old*) and after
// the change. No old values: an inserted record; no new name: a record whose Name was
// left as it was.
class Delta {
 public:
  Delta(std::optional<int> OldID, std::optional<std::string> OldName, std::optional<int> NewID,
        std::optional<std::string> NewName)
      : set_({{"ID", db::ftInteger}, {"Name", db::ftString, 12}}) {
    set_.Open();
    set_.Append();
    if (OldID) {
      set_.FieldByName("ID")->SetAsInteger(*OldID);
      if (OldName) set_.FieldByName("Name")->SetAsString(*OldName);
      set_.Post();
      set_.Edit();
    }
    if (NewID) set_.FieldByName("ID")->SetAsInteger(*NewID);
    if (NewName) set_.FieldByName("Name")->SetAsString(*NewName);
  }
  db::TDataSet& Set() { return set_; }

 private:
  db::testing::MemoryDataSet set_;
};

class ProviderTest : public testing_tables::BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    TKOLVEXTable& t = NewTable("People");
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 12);
    t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
    t.IndexDefs().Add("ByName", "Name", {});
    t.CreateTable();
    t.Open();
    for (const auto& [id, name] : std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {3, "c"}}) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(id);
      t.FieldByName("Name")->SetAsString(name);
      t.Post();
    }
    t.Close();
  }
  // The rows of People as "ID:Name", read through a table of its own.
  std::vector<std::string> Rows() {
    TKOLVEXTable& t = NewTable("People");
    t.Open();
    std::vector<std::string> rows;
    for (; !t.Eof(); t.Next())
      rows.push_back(t.FieldByName("ID")->AsString() + ":" + t.FieldByName("Name")->AsString());
    t.Close();
    return rows;
  }
  static void Fill(TKOLVEXUpdateSQL& u) {
    u.ModifySQL = "UPDATE People SET ID = :ID, Name = :Name WHERE ID = :OLD_ID";
    u.InsertSQL = "INSERT INTO People (ID, Name) VALUES (:ID, :Name)";
    u.DeleteSQL = "DELETE FROM People WHERE ID = :OLD_ID";
  }
};

TEST_F(ProviderTest, TheUpdateObjectAppliesEachKindOfChangeThroughItsStatement) {
  TKOLVEXTable& t = NewTable("People");
  TKOLVEXUpdateSQL statements;
  Fill(statements);
  t.SetUpdateObject(&statements);
  db::IProviderSupport& provider = t;

  Delta renamed(2, "b", std::nullopt, "bee");        // ID left as it was: its old value
  EXPECT_TRUE(provider.PSUpdateRecord(db::ukModify, renamed.Set()));
  Delta moved(3, "c", 30, std::nullopt);             // Name left as it was
  EXPECT_TRUE(provider.PSUpdateRecord(db::ukModify, moved.Set()));
  Delta added(std::nullopt, std::nullopt, 4, "d");
  EXPECT_TRUE(provider.PSUpdateRecord(db::ukInsert, added.Set()));
  Delta removed(1, "a", std::nullopt, std::nullopt);
  EXPECT_TRUE(provider.PSUpdateRecord(db::ukDelete, removed.Set()));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2:bee", "4:d", "30:c"}));

  // A record someone else deleted: no row changes, and the change fails.
  Delta gone(9, "z", std::nullopt, "zed");
  try {
    provider.PSUpdateRecord(db::ukModify, gone.Set());
    ADD_FAILURE() << "a change of no row was taken as applied";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), kRecordChanged);
  }
  // A kind without a statement is left to the provider.
  statements.DeleteSQL.clear();
  Delta again(2, "bee", std::nullopt, std::nullopt);
  EXPECT_FALSE(provider.PSUpdateRecord(db::ukDelete, again.Set()));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2:bee", "4:d", "30:c"}));
}

TEST_F(ProviderTest, OnUpdateRecordComesFirstAndTheStatementRunsOnlyWhenItDidNotApply) {
  TKOLVEXTable& t = NewTable("People");
  TKOLVEXUpdateSQL statements;
  Fill(statements);
  t.SetUpdateObject(&statements);
  std::vector<db::TUpdateKind> heard;
  db::TUpdateAction answer = db::uaApplied;
  t.OnUpdateRecord = [&](TKOLVEXDataSet& Sender, db::TUpdateKind Kind, db::TUpdateAction& Action) {
    EXPECT_EQ(&Sender, &t);
    EXPECT_EQ(Action, db::uaFail);
    heard.push_back(Kind);
    Action = answer;
  };
  Delta renamed(2, "b", std::nullopt, "bee");
  EXPECT_TRUE(t.PSUpdateRecord(db::ukModify, renamed.Set()));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
  answer = db::uaSkip;
  EXPECT_TRUE(t.PSUpdateRecord(db::ukModify, renamed.Set()));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:a", "2:bee", "3:c"}));
  EXPECT_EQ(heard, (std::vector<db::TUpdateKind>{db::ukModify, db::ukModify}));
  // Without an update object only the handler can apply a change.
  t.SetUpdateObject(nullptr);
  EXPECT_FALSE(t.PSUpdateRecord(db::ukDelete, renamed.Set()));
}

TEST_F(ProviderTest, AnUpdateObjectIsLinkedToOneDatasetAtATime) {
  TKOLVEXTable& first = NewTable("People");
  TKOLVEXTable& second = NewTable("People");
  auto statements = std::make_unique<TKOLVEXUpdateSQL>();
  first.SetUpdateObject(statements.get());
  EXPECT_EQ(statements->DataSet(), &first);
  second.SetUpdateObject(statements.get());
  EXPECT_EQ(first.UpdateObject(), nullptr);
  EXPECT_EQ(second.UpdateObject(), statements.get());
  EXPECT_EQ(statements->DataSet(), &second);
  statements.reset();  // a freed object leaves no dangling link
  EXPECT_EQ(second.UpdateObject(), nullptr);

  TKOLVEXUpdateSQL kept;
  {
    TKOLVEXTable transient;
    transient.SetUpdateObject(&kept);
    EXPECT_EQ(kept.DataSet(), &transient);
  }
  EXPECT_EQ(kept.DataSet(), nullptr);
}

TEST_F(ProviderTest, TheProvidersTransactionAndStatements) {
  TKOLVEXTable& t = NewTable("People");
  db::IProviderSupport& provider = t;
  EXPECT_TRUE(provider.PSIsSQLSupported());
  EXPECT_FALSE(provider.PSIsSQLBased());
  EXPECT_EQ(provider.PSGetQuoteChar(), "\"");
  EXPECT_FALSE(provider.PSInTransaction());
  provider.PSStartTransaction();
  EXPECT_TRUE(provider.PSInTransaction());
  db::TParams params;
  params.CreateParam(db::ftString, "N")->SetValue(db::Variant(std::string("x")));
  EXPECT_EQ(provider.PSExecuteStatement("UPDATE People SET Name = :N WHERE ID < 3", &params, nullptr), 2);
  provider.PSEndTransaction(false);
  EXPECT_FALSE(provider.PSInTransaction());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
  provider.PSStartTransaction();
  provider.PSExecuteStatement("UPDATE People SET Name = :N WHERE ID = 3", &params, nullptr);
  provider.PSEndTransaction(true);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:a", "2:b", "3:x"}));

  // Rows handed back as an open dataset.
  db::TParams low;
  low.CreateParam(db::ftInteger, "L")->SetValue(db::Variant(1));
  std::unique_ptr<db::TDataSet> rows;
  provider.PSExecuteStatement("SELECT Name FROM People WHERE ID > :L", &low, &rows);
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(rows->Active());
  EXPECT_EQ(rows->RecordCount(), 2);

  // An engine failure reported as an update error with its code and the code before it.
  try {
    provider.PSExecuteStatement("SELECT * FROM Missing", nullptr, nullptr);
    ADD_FAILURE() << "a missing table was read";
  } catch (const std::exception& e) {
    const db::EUpdateError prior("earlier", 77, 0);
    const db::EUpdateError update = provider.PSGetUpdateException(e, &prior);
    EXPECT_NE(update.ErrorCode(), 0);
    EXPECT_EQ(update.ErrorCode(), dynamic_cast<const EKOLVEXEngineError&>(e).ErrorCode);
    EXPECT_EQ(update.PreviousError(), 77);
    EXPECT_EQ(update.Message(), std::string(e.what()));
  }
}

TEST_F(ProviderTest, TheTableTellsItsNameKeysOrderAndShowsTheRangeOfItsParameters) {
  TKOLVEXTable& t = NewTable("People");
  EXPECT_EQ(t.PSGetTableName(), "People");
  EXPECT_EQ(t.PSGetKeyFields(), "ID");
  std::unique_ptr<db::TIndexDef> order = t.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "ID");
  t.SetIndexName("ByName");
  order = t.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "Name");
  EXPECT_EQ(t.PSGetIndexDefs({db::ixUnique})->Count(), 1);
  EXPECT_EQ(t.PSGetIndexDefs({})->Count(), 2);

  t.SetIndexName("");
  db::TParams key;
  key.CreateParam(db::ftInteger, "ID")->SetValue(db::Variant(2));
  t.PSSetParams(&key);
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "b");
  t.PSSetParams(nullptr);
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  t.PSSetCommandText("");
  EXPECT_EQ(t.PSGetTableName(), "People");
  t.PSSetCommandText("Others");
  EXPECT_EQ(t.PSGetTableName(), "Others");
}

TEST_F(ProviderTest, TheQueryTellsItsTableOrderAndTakesItsParametersBack) {
  TKOLVEXQuery q;
  q.SetSessionName("Tests");
  q.SetDatabaseName("Books");
  q.SetSQLText("SELECT ID, Name FROM \"People\" p WHERE ID > :L ORDER BY p.Name DESC, ID");
  EXPECT_EQ(q.PSGetTableName(), "People");
  db::TParams* params = q.PSGetParams();
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->Count(), 1);
  EXPECT_EQ(params->Items(0)->Name(), "L");
  db::TParams values;
  values.CreateParam(db::ftInteger, "L")->SetValue(db::Variant(1));
  q.PSSetParams(&values);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_EQ(q.FieldByName("Name")->AsString(), "c");
  std::unique_ptr<db::TIndexDef> order = q.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "Name;ID");
  EXPECT_EQ(order->DescFields(), "Name");
  q.Close();
  q.PSSetCommandText("DELETE FROM People WHERE ID = 1");
  q.PSExecute();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2:b", "3:c"}));
}

}  // namespace
}  // namespace kolvex::comp

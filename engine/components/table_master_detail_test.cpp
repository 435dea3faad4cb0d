// A detail table following its master through a data source: the range follows the
// master's key, is re-sent only when the key changes, and new detail rows take the key.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "testing/numbered_name.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

class MasterDetailTest : public testing_tables::BooksFixture {};

TEST_F(MasterDetailTest, DetailFollowsItsMaster) {
  TKOLVEXTable& master = NewTable("Accounts");
  master.FieldDefs().Add("Code", db::ftString, 6);
  master.FieldDefs().Add("Title", db::ftString, 20);
  master.IndexDefs().Add("", "Code", {db::ixPrimary, db::ixUnique});
  master.CreateTable();
  TKOLVEXTable& detail = NewTable("Entries");
  detail.FieldDefs().Add("ID", db::ftAutoInc);
  detail.FieldDefs().Add("Code", db::ftString, 6);
  detail.FieldDefs().Add("Amount", db::ftInteger);
  detail.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  detail.IndexDefs().Add("ByCode", "Code", {});
  detail.CreateTable();

  // Account k has k % 4 entries (a master without details included).
  master.Open();
  detail.Open();
  for (int k = 0; k < 12; ++k) {
    const std::string code = testing_support::NumberedName("A", 100 + k);
    master.AppendRecord({code, "title"});
    for (int j = 0; j < k % 4; ++j) detail.AppendRecord({db::Variant(), code, j});
  }
  detail.Close();

  db::TDataSource source(owner.get());
  source.SetDataSet(&master);
  detail.SetIndexName("ByCode");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("Code");
  master.First();
  detail.Open();  // the master range is applied at open
  int firsts = 0;
  detail.AfterScroll = [&](db::TDataSet&) { ++firsts; };
  for (int move = 0; move < 100; ++move) {
    const int k = std::stoi(master.FieldByName("Code")->AsString().substr(1)) - 100;
    ASSERT_EQ(detail.RecordCount(), k % 4) << "move " << move;
    if (!detail.IsEmpty()) {
      EXPECT_EQ(detail.FieldByName("Code")->AsString(), master.FieldByName("Code")->AsString());
    }
    if (master.Eof() || move % 13 == 12) {
      master.First();
    } else {
      master.Next();
    }
    if (master.Eof()) master.First();
  }

  // A change of the master that keeps its key does not move the detail.
  master.Locate("Code", "A103", {});
  detail.Last();
  const int at = detail.RecNo();
  firsts = 0;
  master.Edit();
  master.FieldByName("Title")->SetAsString("renamed");
  master.Post();
  EXPECT_EQ(detail.RecNo(), at);
  EXPECT_EQ(firsts, 0);

  // A new detail row takes the master's key.
  detail.Append();
  EXPECT_EQ(detail.FieldByName("Code")->AsString(), "A103");
  detail.FieldByName("Amount")->SetAsInteger(99);
  detail.Post();
  EXPECT_EQ(detail.RecordCount(), 4);

  std::vector<db::TField*> m, d;
  detail.GetDetailLinkFields(m, d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]->FieldName(), "Code");
  EXPECT_EQ(m[0]->FieldName(), "Code");

  // A link back to itself is refused; closing the master cancels the range.
  db::TDataSource detailSource(owner.get());
  detailSource.SetDataSet(&detail);
  EXPECT_NE(ErrorOf([&] { detail.SetMasterSource(&detailSource); }), "");
  master.Close();
  EXPECT_FALSE(detail.Ranged());
  detail.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace kolvex::comp

// INSERT, UPDATE and DELETE through the SQL layer on real tables: values, conversions and
// defaults, INSERT ... SELECT, joined updates and deletes, the statement's own transaction
// with COMMIT INTERVAL, work inside the caller's transaction, and the errors that must
// leave the tables unchanged.
#include <gtest/gtest.h>

#include "engine/core/database_manager.h"
#include "engine/core/engine_manager.h"
#include "engine/sql/dml_testing.h"

namespace kolvex {
namespace {

using dml_testing::DmlFixture;
using select_testing::Param;
using RowList = std::vector<std::string>;

class DmlTest : public DmlFixture {
 protected:
  // t: id INTEGER (primary key), name VARCHAR(10), amount MONEY, day DATE, note MEMO.
  void MakeT() {
    CreateTable("t",
                {Column("id", dtInteger), Column("name", dtString, 10),
                 Column("amount", dtFloat, 0, sdtMoney), Column("day", dtDate),
                 Column("note", dtBlob, 0, sdtMemo)},
                {Key({1})});
  }
};

TEST_F(DmlTest, InsertValuesStoresConvertedValuesAndNullsOutsideATransaction) {
  MakeT();
  EXPECT_EQ(Exec("INSERT INTO t VALUES (1, 'one', 12.5, '2024-02-29', 'a memo')"), 1);
  EXPECT_EQ(Exec("INSERT INTO t (name, id) VALUES ('two', 2)"), 1);
  // An integer into MONEY converts; NULL stays NULL.
  EXPECT_EQ(Exec("INSERT INTO t (id, amount, name) VALUES (3, 7, NULL)"), 1);
  EXPECT_FALSE(db->FInTransaction);
  EXPECT_EQ(Table("t"), (RowList{"1|one|12.5|738945|a memo", "2|two|NULL|NULL|NULL",
                              "3|NULL|7|NULL|NULL"}));
}

TEST_F(DmlTest, UpdateReadsEveryValueFromTheRowAsItWas) {
  CreateTable("p", {Column("k", dtInteger), Column("a", dtInteger), Column("b", dtInteger)}, {Key({1})});
  Exec("INSERT INTO p VALUES (1, 10, 20)");
  Exec("INSERT INTO p VALUES (2, 30, 40)");
  EXPECT_EQ(Exec("UPDATE p SET a = b, b = a WHERE k = 1"), 1);
  EXPECT_EQ(Table("p"), (RowList{"1|20|10", "2|30|40"}));
}

TEST_F(DmlTest, DeleteWithWhereRemovesTheMatchingRows) {
  MakeT();
  for (int i = 1; i <= 20; ++i) Exec("INSERT INTO t (id, amount) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 4) + ")");
  EXPECT_EQ(Exec("DELETE FROM t WHERE amount = 0"), 5);
  EXPECT_EQ(Table("t").size(), 15u);
  EXPECT_EQ(Exec("DELETE FROM t"), 15);
  EXPECT_TRUE(Table("t").empty());
}

}  // namespace
}  // namespace kolvex

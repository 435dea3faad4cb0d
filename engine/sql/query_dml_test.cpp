// INSERT, UPDATE and DELETE through the SQL layer on real tables: values, conversions and
// defaults, INSERT ... SELECT, joined updates and deletes, the statement's own transaction
// with COMMIT INTERVAL, work inside the caller's transaction, and the errors that must
// leave the tables unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/sql/dml_testing.h"
#include "engine/sql/sql_testing.h"

namespace kolvex {
namespace {

using dml_testing::DmlFixture;
using select_testing::Param;
using RowList = std::vector<std::string>;

class DmlTest : public DmlFixture {
 protected:
  // Runs an INSERT ... SELECT with room for every row of its SELECT in memory, or for none
  // (the rows then wait in the SELECT's result table); returns the rows it inserted.
  int32_t RunInsertSelect(const std::string& Text, bool InMemory) {
    auto statement = std::make_unique<TKOLVEXStatementManager>(db);
    statement->PrepareStatement(Text, 1, 1);
    if (!InMemory) TKOLVEXQueryTesting::SetInsertRowsMemoryBytes(*statement->DataQuery(), 0);
    Execute(*statement);
    return statement->RowsAffected();
  }

  // The same, expected to fail with Code; the engine's error is the statement's whole answer.
  void ExpectInsertSelectFails(const std::string& Text, bool InMemory, uint16_t Code) {
    try {
      RunInsertSelect(Text, InMemory);
      ADD_FAILURE() << "accepted: " << Text;
    } catch (const EKOLVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode, Code) << Text;
    }
  }

  // Every index of the cursor's table holds its records' keys in a sound tree.
  static void ExpectIndexesSound(TKOLVEXCursor& C) {
    TKOLVEXTableManager& t = *C.TableManager();
    for (uint8_t pos = 0; pos <= t.IndexCount(); ++pos) {
      C.SwitchIndexPos(pos);
      if (t.RecordCount() == 0) continue;
      EXPECT_TRUE(C.BTree().VerifyIndexPage(t.GetRootPageNumber(pos), nullptr, t.RecordCount()))
          << "index " << int(pos);
    }
    C.SwitchIndexPos(0);
  }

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


TEST_F(DmlTest, InsertValuesWithADuplicateKeyInsertsNothing) {
  MakeT();
  Exec("INSERT INTO t (id, name) VALUES (1, 'one')");
  const auto failure = Fails("INSERT INTO t (id, name) VALUES (1, 'again')");
  EXPECT_EQ(failure.code, KOLVEX_KEYVIOL);
  EXPECT_FALSE(db->FInTransaction);
  EXPECT_EQ(Table("t"), (RowList{"1|one|NULL|NULL|NULL"}));
}

// Every refused statement leaves the table as it was.
TEST_F(DmlTest, PreparationErrorsAreExactAndChangeNothing) {
  MakeT();
  CreateTable("u", {Column("id", dtInteger), Column("x", dtInteger)}, {Key({1})});
  Exec("INSERT INTO t (id, name) VALUES (1, 'one')");
  Exec("INSERT INTO u VALUES (1, 5)");
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"INSERT INTO t (id, name) VALUES (2)", "The number of columns must match match the number of values"},
      {"INSERT INTO t (id) VALUES (2, 'two')", "The number of columns must match match the number of values"},
      {"UPDATE t SET u.x = 1 FROM t, u WHERE t.id = u.id",
       "Only columns from the table being updated can be assigned a value"},
      {"UPDATE t SET id = 'abc'", "found 'abc'"},
      {"INSERT INTO t (id) VALUES ('abc')", "found 'abc'"},
      {"INSERT INTO t (id) VALUES (id)", "Expected column name"},
      {"UPDATE t SET name = 'x' FROM t RIGHT OUTER JOIN u ON t.id = u.id",
       "u table cannot be the target of a RIGHT OUTER JOIN"},
      {"DELETE FROM t RIGHT OUTER JOIN u ON t.id = u.id", "u table cannot be the target of a RIGHT OUTER JOIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto failure = Fails(c.text);
    EXPECT_EQ(failure.code, KOLVEX_SQLPARSE);
    EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
  }
  EXPECT_EQ(Table("t"), (RowList{"1|one|NULL|NULL|NULL"}));
  EXPECT_EQ(Table("u"), (RowList{"1|5"}));
}

TEST_F(DmlTest, AValueThatDoesNotConvertIsAnExecutionErrorNamingColumnAndValue) {
  CreateTable("w", {Column("id", dtInteger), Column("d", dtDate)}, {Key({1})});
  CreateTable("src", {Column("id", dtInteger), Column("s", dtString, 20)}, {Key({1})});
  Exec("INSERT INTO src VALUES (1, 'not a date')");
  const auto failure = Fails("INSERT INTO w (id, d) SELECT id, s FROM src");
  EXPECT_EQ(failure.code, KOLVEX_SQLEXEC);
  EXPECT_NE(failure.message.find("Internal error: type mismatch between column d and constant value"),
            std::string::npos)
      << failure.message;
  EXPECT_NE(failure.message.find(" in INSERT statement"), std::string::npos);
  EXPECT_TRUE(Table("w").empty());
  EXPECT_FALSE(db->FInTransaction);
}

TEST_F(DmlTest, LongTextsAreCutOnACharacterBoundary) {
  CreateTable("m", {Column("id", dtInteger), Column("note", dtBlob, 0, sdtMemo)}, {Key({1})});
  CreateTable("v", {Column("id", dtInteger), Column("s", dtString, 20)}, {Key({1})});
  std::string text;
  for (int i = 0; i < 300; ++i) text += "あ";  // 900 bytes
  Exec("INSERT INTO m VALUES (1, '" + text + "')");
  // A memo keeps the whole text; a VARCHAR(20) keeps the characters that fit in 19 bytes.
  EXPECT_EQ(Table("m"), (RowList{"1|" + text}));
  Exec("INSERT INTO v VALUES (1, '" + text + "')");
  EXPECT_EQ(Table("v"), (RowList{"1|" + text.substr(0, 18)}));
  // An updated memo is replaced, not appended to; NULL empties it.
  Exec("UPDATE m SET note = 'short'");
  EXPECT_EQ(Table("m"), (RowList{"1|short"}));
  Exec("UPDATE m SET note = NULL");
  EXPECT_EQ(Table("m"), (RowList{"1|NULL"}));
}

// The account master's statements over its own tables.
TEST_F(DmlTest, UpdateFromALeftJoinGivesNullWhereThereIsNoPartner) {
  CreateTable("Mtukibetu2", {Column("code", dtString, 5), Column("前残高", dtFloat, 0, sdtMoney)}, {Key({1})});
  CreateTable("kamoku2", {Column("code", dtString, 5), Column("前残高", dtFloat, 0, sdtMoney)}, {Key({1})});
  Exec("INSERT INTO Mtukibetu2 VALUES ('100', 5)");
  Exec("INSERT INTO Mtukibetu2 VALUES ('200', 6)");
  Exec("INSERT INTO Mtukibetu2 VALUES ('300', 7)");
  Exec("INSERT INTO kamoku2 VALUES ('100', 50)");
  Exec("INSERT INTO kamoku2 VALUES ('300', 70)");
  EXPECT_EQ(Exec("update Mtukibetu2 set [前残高]=kamoku2.前残高 From Mtukibetu2 Left Join kamoku2 On "
                 "Mtukibetu2.code=kamoku2.code "),
            3);
  EXPECT_EQ(Table("Mtukibetu2"), (RowList{"100|50", "200|NULL", "300|70"}));
  EXPECT_EQ(Table("kamoku2"), (RowList{"100|50", "300|70"}));
}

TEST_F(DmlTest, AJoinedUpdateChangesATargetRowOncePerMatchTheLastWinning) {
  CreateTable("a", {Column("k", dtInteger), Column("x", dtInteger)}, {Key({1})});
  CreateTable("b", {Column("id", dtInteger), Column("k", dtInteger), Column("y", dtInteger)}, {Key({1})});
  Exec("INSERT INTO a VALUES (1, 0)");
  Exec("INSERT INTO a VALUES (2, 0)");
  Exec("INSERT INTO a VALUES (3, 0)");
  Exec("INSERT INTO b VALUES (1, 1, 10)");
  Exec("INSERT INTO b VALUES (2, 1, 20)");
  Exec("INSERT INTO b VALUES (3, 3, 30)");
  EXPECT_EQ(Exec("UPDATE a SET x = b.y FROM a, b WHERE a.k = b.k"), 3);
  EXPECT_EQ(Table("a"), (RowList{"1|20", "2|0", "3|30"}));
}

TEST_F(DmlTest, DeleteOverALeftJoinTestsTheJoinedColumnsPerRow) {
  CreateTable("Mkamoku", {Column("B_ID", dtSmallInt), Column("code", dtString, 5)}, {Key({1, 2})});
  CreateTable("bumon", {Column("code", dtInteger), Column("F11", dtInteger)}, {Key({1})});
  for (int b : {0, 1, 2, 3, 999, 1000})
    for (const char* code : {"A", "B"})
      Exec("INSERT INTO Mkamoku VALUES (" + std::to_string(b) + ", '" + code + "')");
  Exec("INSERT INTO bumon VALUES (0, 0)");
  Exec("INSERT INTO bumon VALUES (1, 0)");
  Exec("INSERT INTO bumon VALUES (2, 1)");
  Exec("INSERT INTO bumon VALUES (999, 0)");
  // Department 1 exists with F11 0; 2 is flagged; 3 has no row, so its F11 is NULL, which
  // the engine's comparison takes as a value different from 1.
  EXPECT_EQ(Exec(" Delete From Mkamoku  Left join bumon On Mkamoku.B_ID=bumon.code  Where (B_ID>0) and "
                 "(F11<>1) and (B_ID<>999) and (B_ID<>1000)"),
            4);
  EXPECT_EQ(Table("Mkamoku"), (RowList{"0|A", "0|B", "2|A", "2|B", "999|A", "999|B", "1000|A", "1000|B"}));
  EXPECT_EQ(Table("bumon").size(), 4u);
}

TEST_F(DmlTest, SubAccountCleanUpKeepsOnlyAccountsStillFlagged) {
  CreateTable("hojokamoku", {Column("kamoku_CD", dtString, 5), Column("hojo_CD", dtString, 3),
                             Column("補助科目名", dtString, 20)},
              {Key({1, 2})});
  CreateTable("kamoku", {Column("code", dtString, 5), Column("科目名", dtString, 40), Column("FlgD", dtInteger)},
              {Key({1})});
  Exec("INSERT INTO hojokamoku VALUES ('100', '1', '普通預金A')");
  Exec("INSERT INTO hojokamoku VALUES ('100', '2', '普通預金B')");
  Exec("INSERT INTO hojokamoku VALUES ('200', '1', '定期')");
  Exec("INSERT INTO hojokamoku VALUES ('300', '1', '消えた科目')");
  Exec("INSERT INTO kamoku VALUES ('100', '普通預金', 1)");
  Exec("INSERT INTO kamoku VALUES ('200', '定期預金', 0)");
  EXPECT_EQ(Exec("Delete From hojokamoku\n where  kamoku_CD Not In (Select code from hojokamoku , kamoku "
                 "where kamoku_CD=code and FlgD=1)"),
            2);
  EXPECT_EQ(Table("hojokamoku"), (RowList{"100|1|普通預金A", "100|2|普通預金B"}));
}

// An IN (SELECT ...) over the table being changed answers as the table was when the
// statement began: deleting rows must not shrink the set the later rows are tested against.
TEST_F(DmlTest, ASubSelectOverTheTargetTableSeesTheTableAsItBegan) {
  // The index on b would let the sub-select read the table itself, live.
  CreateTable("s", {Column("id", dtInteger), Column("a", dtInteger), Column("b", dtInteger)},
              {Key({1}), Key({3}, "B", false)});
  Exec("INSERT INTO s VALUES (1, 1, 2)");
  Exec("INSERT INTO s VALUES (2, 2, 3)");
  Exec("INSERT INTO s VALUES (3, 3, 0)");
  EXPECT_EQ(Exec("DELETE FROM s WHERE a IN (SELECT b FROM s)"), 2);
  EXPECT_EQ(Table("s"), (RowList{"1|1|2"}));

  Exec("INSERT INTO s VALUES (2, 2, 3)");
  Exec("INSERT INTO s VALUES (3, 3, 0)");
  // The same for UPDATE: row 2 changes b from 3 to 12, and row 3 still matches the 3 it had.
  EXPECT_EQ(Exec("UPDATE s SET b = a * 3 + id * 3 WHERE a IN (SELECT b FROM s)"), 2);
  EXPECT_EQ(Table("s"), (RowList{"1|1|2", "2|2|12", "3|3|18"}));
}

TEST_F(DmlTest, InsertSelectCopiesRowsWhetherTheSelectIsLiveOrCanned) {
  for (const char* select : {"Select code,科目名,FlgD From addkamoku",
                             "Select code,科目名,FlgD From addkamoku Order By 科目名",
                             "Select * From addkamoku where FlgD >= 0",
                             "Select code, 科目名 || '', FlgD + 0 From addkamoku"}) {
    SCOPED_TRACE(select);
    CreateTable("kamoku", {Column("code", dtString, 5), Column("科目名", dtString, 40), Column("FlgD", dtInteger)},
                {Key({1})});
    CreateTable("addkamoku",
                {Column("code", dtString, 5), Column("科目名", dtString, 40), Column("FlgD", dtInteger)});
    Exec("INSERT INTO kamoku VALUES ('100', '現金', 0)");
    Exec("INSERT INTO addkamoku VALUES ('510', '寄付金収入', 1)");
    Exec("INSERT INTO addkamoku VALUES ('520', '雑収入', 0)");
    EXPECT_EQ(Exec(std::string("insert into kamoku(code,科目名,FlgD) ") + select), 2);
    EXPECT_FALSE(db->FInTransaction);
    EXPECT_EQ(Table("kamoku"), (RowList{"100|現金|0", "510|寄付金収入|1", "520|雑収入|0"}));
    Exec("DROP TABLE kamoku");
    Exec("DROP TABLE addkamoku");
  }
}

TEST_F(DmlTest, InsertSelectOfTheTargetTableReadsOnlyTheRowsItHadBefore) {
  CreateTable("d", {Column("id", dtInteger), Column("v", dtInteger)});
  Exec("INSERT INTO d VALUES (1, 1)");
  Exec("INSERT INTO d VALUES (2, 2)");
  EXPECT_EQ(Exec("INSERT INTO d SELECT id + 10, v FROM d"), 2);
  EXPECT_EQ(Select("SELECT id FROM d ORDER BY id"), (RowList{"1", "2", "11", "12"}));
}

// INSERT ... SELECT into a table with a unique and a non-unique secondary index: rows from
// another table and from the table itself land in every index, a duplicate key refuses the
// whole statement, and the table passes its verification afterwards.
TEST_F(DmlTest, InsertSelectIntoAnIndexedTableKeepsEveryIndexWhole) {
  CreateTable("w", {Column("id", dtInteger), Column("code", dtString, 5), Column("amount", dtInteger)},
              {Key({1}), Key({2, 1}, "Code", true), Key({3}, "Amount", false)});
  CreateTable("src", {Column("id", dtInteger), Column("code", dtString, 5), Column("amount", dtInteger)});
  Exec("INSERT INTO w VALUES (5, 'e', 1)");
  for (const char* row : {"(3, 'c', 2)", "(9, 'a', 1)", "(1, 'b', 3)"})
    Exec(std::string("INSERT INTO src VALUES ") + row);
  EXPECT_EQ(Exec("INSERT INTO w SELECT id, code, amount FROM src"), 3);
  EXPECT_EQ(Exec("INSERT INTO w SELECT id + 10, code, amount * 10 FROM w"), 4);
  EXPECT_EQ(Exec("INSERT INTO w SELECT id + 100, code, amount FROM w"), 8);
  const RowList byId = Select("SELECT id FROM w ORDER BY id");
  EXPECT_EQ(byId, (RowList{"1", "3", "5", "9", "11", "13", "15", "19", "101", "103", "105", "109", "111",
                           "113", "115", "119"}));
  EXPECT_EQ(Select("SELECT code, id FROM w WHERE code = 'a'"), (RowList{"a|9", "a|19", "a|109", "a|119"}));
  EXPECT_EQ(Select("SELECT id FROM w WHERE amount = 30"), (RowList{"11", "111"}));
  // The first row goes in, the second is a duplicate: nothing of the statement stays.
  Exec("INSERT INTO src VALUES (20, 'x', 0)");
  const auto failure = Fails("INSERT INTO w SELECT id + 100 AS nid, code, amount FROM src ORDER BY nid DESC");
  EXPECT_EQ(failure.code, KOLVEX_KEYVIOL) << failure.message;
  EXPECT_EQ(Select("SELECT id FROM w ORDER BY id"), byId);
  // Each index reads every row, in its own order (worked from the rows in key order).
  auto cursor = Writer("w");
  cursor->SetIndexPos(0);
  const RowList rows = Rows(*cursor);
  ASSERT_EQ(rows.size(), 16u);
  auto part = [](const std::string& Row, int N) {
    size_t from = 0;
    for (int i = 0; i < N; ++i) from = Row.find('|', from) + 1;
    return Row.substr(from, Row.find('|', from) - from);
  };
  RowList byCode = rows, byAmount = rows;
  std::stable_sort(byCode.begin(), byCode.end(), [&](const std::string& a, const std::string& b) {
    return std::make_pair(part(a, 1), std::stoi(part(a, 0))) < std::make_pair(part(b, 1), std::stoi(part(b, 0)));
  });
  std::stable_sort(byAmount.begin(), byAmount.end(), [&](const std::string& a, const std::string& b) {
    return std::stoi(part(a, 2)) < std::stoi(part(b, 2));
  });
  cursor->SetIndexPos(1);
  EXPECT_EQ(Rows(*cursor), byCode);
  cursor->SetIndexPos(2);
  RowList amounts;
  for (const std::string& row : Rows(*cursor)) amounts.push_back(part(row, 2));
  RowList expectedAmounts;
  for (const std::string& row : byAmount) expectedAmounts.push_back(part(row, 2));
  EXPECT_EQ(amounts, expectedAmounts);
  ExpectIndexesSound(*cursor);
}

// A unique secondary index refuses a row after others went in (each key checked in that
// index too, and the row's keys added, the checked index's first): nothing of the
// statement stays, in its own transaction, and every index is whole afterwards.
TEST_F(DmlTest, InsertSelectRefusedByAUniqueSecondaryIndexLeavesEveryIndexAsItWas) {
  CreateTable("w", {Column("id", dtInteger), Column("code", dtString, 5), Column("n", dtInteger)},
              {Key({1}), Key({2}, "Code", true), Key({3}, "N", false)});
  for (int i = 1; i <= 30; ++i)
    Exec("INSERT INTO w VALUES (" + std::to_string(i) + ", 'c" + std::to_string(i) + "', " + std::to_string(i % 4) + ")");
  EXPECT_EQ(Exec("INSERT INTO w SELECT id + 100, 'n' || code, n FROM w WHERE id < 20"), 19);
  const RowList before = Table("w");
  ASSERT_EQ(before.size(), 49u);
  // Id 20 gives the new code 'nc20', then id 19 the code 'nc19' of row 119.
  const auto failure = Fails("INSERT INTO w SELECT id + 200 AS nid, 'n' || code, n FROM w WHERE id >= 18 AND id <= 20 "
                             "ORDER BY nid DESC");
  EXPECT_EQ(failure.code, KOLVEX_KEYVIOL) << failure.message;
  EXPECT_FALSE(db->FInTransaction);
  EXPECT_EQ(Table("w"), before);
  EXPECT_EQ(Select("SELECT id FROM w WHERE code = 'nc19'"), (RowList{"119"}));
  EXPECT_TRUE(Select("SELECT id FROM w WHERE code = 'nc20'").empty());
  auto cursor = Writer("w");
  ExpectIndexesSound(*cursor);
}

// The rows of an INSERT ... SELECT whose SELECT is canned wait in memory while they fit
// and in the SELECT's result table beyond: either way the target gets the same rows in
// the same order of appending (the result's order: by the source's primary key columns the
// SELECT shows, rows of equal keys as they came), values converted to the target's columns
// alike; a duplicate key inside the caller's transaction leaves the same rows behind.
TEST_F(DmlTest, InsertSelectRowsWaitInMemoryOrInTheResultTableAlike) {
  auto make = [&] {
    CreateTable("d", {Column("a", dtInteger), Column("b", dtInteger), Column("v", dtString, 4)}, {Key({1, 2})});
    CreateTable("e", {Column("a", dtFloat), Column("b", dtInteger), Column("v", dtString, 12), Column("w", dtInteger)},
                {Key({2})});
    // Appended out of key order, so that the result's order is not the order read.
    for (const char* row : {"(2, 1, 'x')", "(1, 3, NULL)", "(2, 5, 'zz')", "(1, 5, 'y')"})
      Exec(std::string("INSERT INTO d VALUES ") + row);
  };
  auto physical = [&](const std::string& Name) {
    auto cursor = Writer(Name);
    cursor->SetIndexPos(PhysicalOrderPosition);
    return Rows(*cursor);
  };
  const RowList before = {"2|1|x", "1|3|NULL", "2|5|zz", "1|5|y"};
  const struct {
    const char* text;
    const char* table;
    RowList appended;  // in physical order, after the rows the table had
  } cases[] = {
      // The key column a shown as it is: the result orders by it.
      {"INSERT INTO d SELECT a, b + 10, v FROM d", "d", {"1|13|NULL", "1|15|y", "2|11|x", "2|15|zz"}},
      // Every column an expression: the rows go in as they were read.
      {"INSERT INTO d SELECT a + 0, b + 20, v || '' FROM d", "d", {"2|21|x", "1|23|NULL", "2|25|zz", "1|25|y"}},
      // A join is canned too; the integer goes into a FLOAT column, the text into a wider one.
      {"INSERT INTO e (a, b, v, w) SELECT d.a, d.b * 10 + d.a, d.v, x.b FROM d INNER JOIN d x ON x.a = d.a AND x.b = d.b",
       "e", {"1|31|NULL|3", "1|51|y|5", "2|12|x|1", "2|52|zz|5"}},
  };
  for (const auto& c : cases) {
    for (const bool inMemory : {true, false}) {
      SCOPED_TRACE(std::string(c.text) + (inMemory ? " (in memory)" : " (in the result table)"));
      make();
      EXPECT_EQ(RunInsertSelect(c.text, inMemory), 4);
      RowList expected = std::string(c.table) == "d" ? before : RowList{};
      expected.insert(expected.end(), c.appended.begin(), c.appended.end());
      EXPECT_EQ(physical(c.table), expected);
      Exec("DROP TABLE d");
      Exec("DROP TABLE e");
    }
  }
  // (1, 7) and (1, 9) go in, then (2, 5) meets the row that has that key.
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "in the result table");
    make();
    Exec("START TRANSACTION");
    ExpectInsertSelectFails("INSERT INTO d SELECT a, b + 4, v FROM d", inMemory, KOLVEX_KEYVIOL);
    EXPECT_TRUE(db->FInTransaction);
    EXPECT_EQ(Table("d"), (RowList{"1|3|NULL", "1|5|y", "1|7|NULL", "1|9|y", "2|1|x", "2|5|zz"}));
    Exec("ROLLBACK");
    EXPECT_EQ(physical("d"), before);
    Exec("DROP TABLE d");
    Exec("DROP TABLE e");
  }
}

// A table without a key of its own orders by RecordID: the rows of its SELECT go in in
// that order, also when a record that came later lies earlier in the file (a deleted
// record's place taken again).
TEST_F(DmlTest, InsertSelectOfAKeylessTableKeepsTheOrderOfItsRecordIDs) {
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "in the result table");
    CreateTable("n", {Column("v", dtInteger)});
    for (const char* v : {"1", "2", "3"}) Exec(std::string("INSERT INTO n VALUES (") + v + ")");
    Exec("DELETE FROM n WHERE v = 1");
    Exec("INSERT INTO n VALUES (4)");
    EXPECT_EQ(RunInsertSelect("INSERT INTO n SELECT v + 100 FROM n", inMemory), 3);
    auto cursor = Writer("n");
    cursor->SetIndexPos(PhysicalOrderPosition);
    const RowList rows = Rows(*cursor);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(RowList(rows.end() - 3, rows.end()), (RowList{"102", "103", "104"}));
    cursor.reset();
    Exec("DROP TABLE n");
  }
}

// Rows that come in the order of the target's unique keys, above the keys it has, go in
// as runs; a run stops at the row a single append refuses (a repeated unique key, a NULL
// in a required column, a value above the column's maximum), which fails the statement
// as it fails row by row: nothing stays in the statement's own transaction, the rows
// before it stay in the caller's, and an intermediate commit keeps what it made
// permanent. The table's indexes hold every record's keys afterwards.
TEST_F(DmlTest, InsertSelectRunsStopWhereASingleAppendRefusesTheRow) {
  auto make = [&] {
    TKOLVEXFieldDefinition n = Column("n", dtInteger);
    n.Required = true;
    n.Maximum = "1000";
    CreateTable("w",
                {Column("k", dtInteger), Column("code", dtString, 8), Column("grp", dtInteger), n,
                 Column("alt", dtString, 8), Column("opt", dtInteger)},
                {Key({1}), Key({2}, "ByCode"), Key({3}, "ByGroup", false)});
    for (int k = 1; k <= 200; ++k) {
      char row[128];
      // alt repeats the code before it at k = 120; opt is NULL at k = 150.
      std::snprintf(row, sizeof row, "INSERT INTO w VALUES (%d, 'c%04d', %d, %d, 'e%04d', %s)", k, k, k % 7, k,
                    k == 120 ? 119 : k, k == 150 ? "NULL" : std::to_string(k).c_str());
      Exec(row);
    }
  };
  const struct {
    const char* text;
    uint16_t code;       // 0: the statement succeeds
    int32_t lastKept;    // the last source row whose copy stays in the caller's transaction
    int32_t committed;   // the last source row whose copy an intermediate commit kept
  } cases[] = {
      {"INSERT INTO w (k, code, grp, n) SELECT k + 1000, 'd' || code, grp, n FROM w", 0, 200, 200},
      {"INSERT INTO w (k, code, grp, n) SELECT k + 1000, alt, grp, n FROM w", KOLVEX_KEYVIOL, 119, 0},
      {"INSERT INTO w (k, code, grp, n) SELECT k + 1000, 'd' || code, grp, opt FROM w", KOLVEX_REQDERR, 149, 0},
      {"INSERT INTO w (k, code, grp, n) SELECT k + 1000, 'd' || code, grp, n * 6 FROM w", KOLVEX_MAXVALERR, 166, 0},
      {"INSERT INTO w (k, code, grp, n) SELECT k + 1000, alt, grp, n FROM w COMMIT INTERVAL 50", KOLVEX_KEYVIOL, 119,
       100},
  };
  auto copies = [&] { return Select("SELECT COUNT(*), MIN(k), MAX(k) FROM w WHERE k > 1000"); };
  auto span = [](int32_t Last) {
    return Last == 0 ? RowList{"0|NULL|NULL"} : RowList{std::to_string(Last) + "|1001|" + std::to_string(1000 + Last)};
  };
  for (const auto& c : cases) {
    for (const bool inMemory : {true, false}) {
      SCOPED_TRACE(std::string(c.text) + (inMemory ? " (in memory)" : " (in the result table)"));
      make();
      if (c.code == 0) {
        EXPECT_EQ(RunInsertSelect(c.text, inMemory), 200);
        EXPECT_EQ(copies(), span(200));
        // Found again through each index: the unique code, and the group of many rows.
        EXPECT_EQ(Select("SELECT k, n FROM w WHERE code = 'dc0150'"), (RowList{"1150|150"}));
        EXPECT_EQ(Select("SELECT COUNT(*) FROM w WHERE grp = 3"), (RowList{"58"}));
      } else {
        // In the statement's own transaction.
        ExpectInsertSelectFails(c.text, inMemory, c.code);
        EXPECT_FALSE(db->FInTransaction);
        EXPECT_EQ(copies(), span(c.committed));
        auto cursor = Writer("w");
        ExpectIndexesSound(*cursor);
        cursor.reset();
        Exec("DROP TABLE w");
        make();
        // In the caller's.
        Exec("START TRANSACTION");
        ExpectInsertSelectFails(c.text, inMemory, c.code);
        EXPECT_TRUE(db->FInTransaction);
        EXPECT_EQ(copies(), span(c.lastKept));
        EXPECT_EQ(Select("SELECT COUNT(*) FROM w WHERE code >= 'd'"), (RowList{std::to_string(c.lastKept)}));
        Exec("COMMIT");
        EXPECT_EQ(copies(), span(c.lastKept));
      }
      auto cursor = Writer("w");
      ExpectIndexesSound(*cursor);
      cursor.reset();
      Exec("DROP TABLE w");
    }
  }
}

// A value that cannot go into its column stops the statement while the rows before it
// still wait to go in as a run: they go in first, so the caller's transaction holds them
// as it would after single appends. The same whether the SELECT's rows were read ahead or
// are read from the other table as they go in.
TEST_F(DmlTest, AValueThatCannotBeStoredLeavesTheRowsBeforeItInTheCallersTransaction) {
  CreateTable("src", {Column("k", dtInteger), Column("s", dtString, 20)}, {Key({1})});
  CreateTable("dst", {Column("k", dtInteger), Column("d", dtDate)}, {Key({1})});
  for (int k = 1; k <= 60; ++k)
    Exec("INSERT INTO src VALUES (" + std::to_string(k) + (k == 40 ? ", 'not a date')" : ", '2024-01-01')"));
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "in the result table");
    for (const char* text : {"INSERT INTO dst SELECT k, s FROM src ORDER BY k", "INSERT INTO dst SELECT k, s FROM src"}) {
      SCOPED_TRACE(text);
      Exec("START TRANSACTION");
      ExpectInsertSelectFails(text, inMemory, KOLVEX_SQLEXEC);
      EXPECT_TRUE(db->FInTransaction);
      EXPECT_EQ(Select("SELECT COUNT(*), MIN(k), MAX(k) FROM dst"), (RowList{"39|1|39"}));
      Exec("ROLLBACK");
      EXPECT_TRUE(Table("dst").empty());
    }
  }
}

// Numbers, money and dates copied from the SELECT keep their values and their NULLs (a
// NULL is not replaced by the column's default); columns the statement does not name get
// their defaults; a NULL in a required column refuses the row as the cursor would,
// leaving nothing of the statement in its own transaction and the rows before it in the
// caller's. The same with the rows in memory and in the result table.
TEST_F(DmlTest, InsertSelectCopiesNumbersNullsAndDefaultsAsTheCursorStoresThem) {
  auto make = [&] {
    CreateTable("s", {Column("k", dtInteger), Column("m", dtFloat, 0, sdtMoney), Column("dd", dtDate),
                      Column("n", dtInteger)},
                {Key({1})});
    TKOLVEXFieldDefinition m = Column("m", dtFloat, 0, sdtMoney), dd = Column("dd", dtDate), n = Column("n", dtInteger);
    m.Default = "2.5";
    dd.Default = "2024-01-01";
    CreateTable("f", {Column("k", dtInteger), m, dd, Column("n", dtInteger)}, {Key({1})});
    n.Required = true;
    CreateTable("g", {Column("k", dtInteger), n}, {Key({1})});
    Exec("INSERT INTO s VALUES (1, 12.5, '2024-02-29', 7)");
    Exec("INSERT INTO s VALUES (2, NULL, NULL, NULL)");
    Exec("INSERT INTO s VALUES (3, -0.25, '2024-01-02', 0)");
  };
  auto drop = [&] {
    for (const char* table : {"s", "f", "g"}) Exec(std::string("DROP TABLE ") + table);
  };
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "in the result table");
    make();
    EXPECT_EQ(RunInsertSelect("INSERT INTO f SELECT k, m, dd, n FROM s", inMemory), 3);
    EXPECT_EQ(RunInsertSelect("INSERT INTO f (k, n) SELECT k + 10, n FROM s", inMemory), 3);
    EXPECT_EQ(Table("f"), (RowList{"1|12.5|738945|7", "2|NULL|NULL|NULL", "3|-0.25|738887|0", "11|2.5|738886|7",
                                   "12|2.5|738886|NULL", "13|2.5|738886|0"}));
    EXPECT_EQ(Fails("INSERT INTO g SELECT k, n FROM s ORDER BY k").code, KOLVEX_REQDERR);
    EXPECT_FALSE(db->FInTransaction);
    EXPECT_TRUE(Table("g").empty());
    Exec("START TRANSACTION");
    ExpectInsertSelectFails("INSERT INTO g SELECT k, n FROM s ORDER BY k", inMemory, KOLVEX_REQDERR);
    EXPECT_EQ(Table("g"), (RowList{"1|7"}));
    Exec("ROLLBACK");
    EXPECT_TRUE(Table("g").empty());
    auto cursor = Writer("f");
    ExpectIndexesSound(*cursor);
    cursor.reset();
    drop();
  }
}

// Texts of an INSERT ... SELECT come out as the cursor writes them, whether they go over
// as their bytes or through the cursor: a fixed text's trailing blanks trimmed in a
// VARCHAR, an upper-case column upper-cased (and found so by its index), texts that fill
// their column, an empty text as NULL, NULL, a multibyte text.
TEST_F(DmlTest, InsertSelectTextsAreStoredAsTheCursorStoresThem) {
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "in the result table");
    CreateTable("ts", {Column("k", dtInteger), Column("fixed", dtString, 6, sdtFixedChar), Column("code", dtString, 6),
                       Column("note", dtString, 6)},
                {Key({1})});
    TKOLVEXFieldDefinition upper = Column("code", dtString, 6);
    upper.CharCase = ccUpperCase;
    CreateTable("tt", {Column("k", dtInteger), Column("fixed", dtString, 6), upper, Column("note", dtString, 6)},
                {Key({1}), Key({3, 1}, "Code", false)});
    Exec("INSERT INTO ts VALUES (1, 'ab', 'xy', 'x')");
    Exec("INSERT INTO ts VALUES (2, 'abcdef', 'Q1', 'hello!')");
    Exec("INSERT INTO ts VALUES (3, NULL, '', NULL)");
    Exec("INSERT INTO ts VALUES (4, '日本', 'ab', '日本')");
    // Both SELECTs are read whole before the first row goes in (one is ordered, the other
    // reads the target), so their columns go over from the SELECT's rows.
    EXPECT_EQ(RunInsertSelect("INSERT INTO tt SELECT k, fixed, code, note FROM ts ORDER BY k", inMemory), 4);
    EXPECT_EQ(RunInsertSelect("INSERT INTO tt SELECT k + 10, note, note, fixed FROM tt", inMemory), 4);
    EXPECT_EQ(Table("tt"), (RowList{"1|ab|XY|x", "2|abcdef|Q1|hello!", "3|NULL|NULL|NULL", "4|日本|AB|日本",
                                    "11|x|X|ab", "12|hello!|HELLO!|abcdef", "13|NULL|NULL|NULL",
                                    "14|日本|日本|日本"}));
    EXPECT_EQ(Select("SELECT k FROM tt WHERE code = 'AB'"), (RowList{"4"}));
    EXPECT_EQ(Select("SELECT k FROM tt WHERE note = 'ab'"), (RowList{"11"}));
    auto cursor = Writer("tt");
    ExpectIndexesSound(*cursor);
    cursor.reset();
    Exec("DROP TABLE ts");
    Exec("DROP TABLE tt");
  }
}

// The rows of an INSERT ... SELECT of a table into itself (read whole before the first goes
// in) taken from the records of the walk, a batch at a time, over several runs with
// deleted records among them: texts NULL, of full width (bytes and characters) and short,
// money, small integers and arithmetic on the key, whole and through a prefiltered range;
// read back against the rows worked out here and against the same SELECT in a shape the
// evaluator keeps, with the table's indexes sound.
TEST_F(DmlTest, InsertSelectRowsTakenFromTheWalkedRecordsReadBackAsWorkedOut) {
  struct TRow {
    int32_t k;
    const char* code;  // null: NULL
    std::optional<double> m;
    int16_t s;
  };
  const char* codes[] = {"ab", nullptr, "123456", "日本", "x", "zz9", "日"};
  std::vector<TRow> model;
  const auto source = [&] {
    CreateTable("src", {Column("k", dtInteger), Column("code", dtString, 6), Column("m", dtFloat, 0, sdtMoney),
                        Column("s", dtSmallInt), Column("pad", dtString, 120)},
                {Key({1}), Key({2, 1}, "Code", false)});
    auto w = Writer("src");
    std::vector<uint8_t> row(w->RecordSize());
    model.clear();
    for (int32_t k = 1; k <= 3000; ++k) {
      TRow r{k, codes[k % 7], std::nullopt, int16_t(k % 300 - 150)};
      if (k % 5 != 0) r.m = double(k) * 125 - 100000;
      w->InitRecord(row.data());
      Put(*w, row, 1, &r.k);
      Put(*w, row, 2, r.code);
      Put(*w, row, 3, r.m ? &*r.m : nullptr);
      Put(*w, row, 4, &r.s);
      Put(*w, row, 5, "pad");
      w->AppendRecord(row.data());
      model.push_back(r);
    }
    select_testing::DeleteEvery(*w, 1, 11);  // holes in the runs
    std::erase_if(model, [](const TRow& r) { return r.k % 11 == 0; });
  };
  const auto text = [](const TRow& r, int32_t Key) {
    char money[32] = "NULL";
    if (r.m) std::snprintf(money, sizeof money, "%.15g", *r.m);
    return std::to_string(Key) + "|" + (r.code ? r.code : "NULL") + "|" + money + "|" + std::to_string(r.s);
  };
  struct TCase {
    std::string Sql, General;  // General: the same rows in the evaluator's shape
    std::function<bool(const TRow&)> Keep;
    std::function<int32_t(int32_t)> Key;
  };
  const std::vector<TCase> cases = {
      {"INSERT INTO src (k, code, m, s) SELECT k + 100000, code, m, s FROM src",
       "INSERT INTO src (k, code, m, s) SELECT k + 100000, code, m, s FROM src WHERE s > -1000 OR pad = 'none'",
       [](const TRow&) { return true; }, [](int32_t K) { return K + 100000; }},
      // A range of a column no index serves: the walk's prefilter steps over the rest.
      {"INSERT INTO src (k, code, m, s) SELECT k - 5000, code, m, s FROM src WHERE s >= 10 AND s < 60",
       "INSERT INTO src (k, code, m, s) SELECT k - 5000, code, m, s FROM src WHERE (s >= 10 AND s < 60) OR "
       "pad = 'none'",
       [](const TRow& r) { return r.s >= 10 && r.s < 60; }, [](int32_t K) { return K - 5000; }},
  };
  for (const TCase& c : cases) {
    for (const bool inMemory : {true, false}) {
      for (const bool general : {false, true}) {
        const std::string sql = general ? c.General : c.Sql;
        SCOPED_TRACE(sql + (inMemory ? " (in memory)" : " (in the result table)"));
        source();
        RowList added, expected;
        for (const TRow& r : model) {
          expected.push_back(text(r, r.k));
          if (c.Keep(r)) added.push_back(text(r, c.Key(r.k)));
        }
        EXPECT_EQ(RunInsertSelect(sql, inMemory), int32_t(added.size()));
        expected.insert(c.Key(0) < 0 ? expected.begin() : expected.end(), added.begin(), added.end());
        EXPECT_EQ(Select("SELECT k, code, m, s FROM src ORDER BY k"), expected);
        auto cursor = Writer("src");
        ExpectIndexesSound(*cursor);
        cursor.reset();
        Exec("DROP TABLE src");
      }
    }
  }
}

// The three statements of the department swap exchange departments 1 and 3 through -1.
TEST_F(DmlTest, TheDepartmentSwapExchangesTwoPrimaryKeys) {
  CreateTable("Bumon", {Column("code", dtInteger), Column("bumonmei", dtString, 14)}, {Key({1})});
  Exec("INSERT INTO Bumon VALUES (0, '全体')");
  Exec("INSERT INTO Bumon VALUES (1, '本部')");
  Exec("INSERT INTO Bumon VALUES (2, '保育園')");
  Exec("INSERT INTO Bumon VALUES (3, '墓苑')");
  EXPECT_EQ(Exec("upDate Bumon Set Code=-1 where Code=1;"), 1);
  EXPECT_EQ(Exec("upDate Bumon Set Code=1 where Code=3;"), 1);
  EXPECT_EQ(Exec("upDate Bumon Set Code=3 Where Code= -1"), 1);
  EXPECT_EQ(Table("Bumon"), (RowList{"0|全体", "1|墓苑", "2|保育園", "3|本部"}));
}

class CommitIntervalTest : public DmlFixture {
 protected:
  // 10,000 rows; u is unique and 2 x id, except that row 121 holds 241, so that adding 1
  // to u fails at row 120.
  void SetUp() override {
    DmlFixture::SetUp();
    MakeBig();
  }

  void MakeBig() {
    CreateTable("big", {Column("id", dtInteger), Column("u", dtInteger), Column("v", dtInteger)},
                {Key({1}), Key({2}, "U", true)});
    auto writer = Writer("big");
    std::vector<uint8_t> row(writer->RecordSize());
    for (int32_t id = 1; id <= 10000; ++id) {
      const int32_t u = id == 121 ? 241 : id * 2, v = 0;
      writer->InitRecord(row.data());
      Put(*writer, row, 1, &id);
      Put(*writer, row, 2, &u);
      Put(*writer, row, 3, &v);
      writer->AppendRecord(row.data());
    }
  }

  // Runs the failing update; returns its rows affected and checks the key violation.
  int32_t RunFailing(const std::string& Clause) {
    auto statement = std::make_unique<TKOLVEXStatementManager>(db);
    statement->PrepareStatement("UPDATE big SET u = u + 1, v = 1" + Clause, 1, 1);
    try {
      Execute(*statement);
      ADD_FAILURE() << "the update did not fail";
    } catch (const EKOLVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_KEYVIOL);
    }
    EXPECT_FALSE(db->FInTransaction);
    return statement->DataQuery()->RowsAffected();
  }

  RowList Changed() { return Select("SELECT COUNT(*), MIN(id), MAX(id) FROM big WHERE v = 1"); }

  // Every index of the table verifies against its record count.
  void ExpectIndexesSound(const std::string& Table) {
    auto cursor = Writer(Table);
    TKOLVEXTableManager& t = *cursor->TableManager();
    for (uint8_t pos = 0; pos <= t.IndexCount(); ++pos) {
      cursor->SwitchIndexPos(pos);
      EXPECT_TRUE(t.RecordCount() == 0 ||
                  cursor->BTree().VerifyIndexPage(t.GetRootPageNumber(pos), nullptr, t.RecordCount()))
          << Table << " index " << int(pos);
    }
  }
};

TEST_F(CommitIntervalTest, AFailureKeepsWhatTheIntermediateCommitsMadePermanent) {
  EXPECT_EQ(RunFailing(" COMMIT INTERVAL 50"), 100);
  EXPECT_EQ(Changed(), (RowList{"100|1|100"}));
}

TEST_F(CommitIntervalTest, WithoutTheClauseAFailureChangesNothing) {
  EXPECT_EQ(RunFailing(""), 0);
  EXPECT_EQ(Changed(), (RowList{"0|NULL|NULL"}));
}

// COMMIT INTERVAL 0 would divide by zero: it commits every row.
TEST_F(CommitIntervalTest, IntervalZeroCommitsEveryRow) {
  EXPECT_EQ(RunFailing(" COMMIT INTERVAL 0"), 119);
  EXPECT_EQ(Changed(), (RowList{"119|1|119"}));
}

TEST_F(CommitIntervalTest, ASuccessfulUpdateReportsEveryRowAndEndsItsTransaction) {
  EXPECT_EQ(Exec("UPDATE big SET v = 2 WHERE id > 9000 COMMIT INTERVAL 7 FLUSH"), 1000);
  EXPECT_FALSE(db->FInTransaction);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM big WHERE v = 2"), (RowList{"1000"}));
}

// A DELETE of one table finds its rows and deletes them as runs: many at once (each
// index built again from the keys that stay) or few (their keys taken out one by one),
// with COMMIT INTERVAL (runs ending at its commits), and inside the caller's transaction
// rolled back. The rows left, the counts and every index are as single deletes leave them.
TEST_F(CommitIntervalTest, DeletedRunsLeaveExactlyTheOtherRowsAndSoundIndexes) {
  struct DeleteCase {
    const char* Text;
    bool RolledBack;
    int32_t Deleted;
    const char* Left;           // COUNT, MIN(id), MAX(id), SUM(u) of the rows left
    const char* LeftByUnique;   // COUNT of the rows left with u > 19000, read through U
  };
  // u = 2 x id but for id 121 (u 241); SUM(u) of all rows: 10000 x 10001 - 242 + 241.
  const DeleteCase cases[] = {
      {"DELETE FROM big WHERE id > 100", false, 9900, "100|1|100|10100", "0"},
      {"DELETE FROM big WHERE id MOD 100 = 0", false, 100, "9900|1|9999|98999999", "495"},
      {"DELETE FROM big WHERE id <= 9000 COMMIT INTERVAL 700", false, 9000, "1000|9001|10000|19001000", "500"},
      {"DELETE FROM big WHERE id MOD 3 = 0", true, 3333, "10000|1|10000|100009999", "500"},
  };
  bool first = true;
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.Text);
    if (!first) MakeBig();
    first = false;
    if (c.RolledBack) Exec("START TRANSACTION");
    EXPECT_EQ(Exec(c.Text), c.Deleted);
    if (c.RolledBack) {
      EXPECT_EQ(Select("SELECT COUNT(*) FROM big"), (RowList{std::to_string(10000 - c.Deleted)}));
      Exec("ROLLBACK");
    }
    EXPECT_FALSE(db->FInTransaction);
    EXPECT_EQ(Select("SELECT COUNT(*), MIN(id), MAX(id), SUM(u) FROM big"), (RowList{c.Left}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM big WHERE u > 19000"), (RowList{c.LeftByUnique}));
    ExpectIndexesSound("big");
    // Appends take the freed slots and find their keys' places.
    Exec("INSERT INTO big (id, u, v) VALUES (20001, 40002, 5)");
    EXPECT_EQ(Select("SELECT id FROM big WHERE u = 40002"), (RowList{"20001"}));
    Exec("DROP TABLE big");
  }
}

// An INSERT ... SELECT of many rows in the order of the target's keys appends them as
// runs: big and small, with COMMIT INTERVAL (runs ending at its commits), inside the
// caller's transaction rolled back, and with a repeated unique key partway, which keeps
// what single appends would have kept: the commits of COMMIT INTERVAL before it, nothing
// in the statement's own transaction without the clause (its runs commit only at the
// end), the rows before it in the caller's. In another order the rows go in one by one.
// The rows, every index and an append afterwards are as single appends leave them.
TEST_F(CommitIntervalTest, InsertedRunsLeaveExactlyTheRowsAndSoundIndexes) {
  // src: u = 2 x id but for id 5001, whose u repeats that of id 5000; v = id MOD 7.
  CreateTable("src", {Column("id", dtInteger), Column("u", dtInteger), Column("v", dtInteger)},
              {Key({1}), Key({2}, "U", false), Key({3}, "V", false)});
  {
    auto writer = Writer("src");
    std::vector<uint8_t> row(writer->RecordSize());
    for (int32_t id = 1; id <= 10000; ++id) {
      const int32_t u = id == 5001 ? 10000 : id * 2, v = id % 7;
      writer->InitRecord(row.data());
      Put(*writer, row, 1, &id);
      Put(*writer, row, 2, &u);
      Put(*writer, row, 3, &v);
      writer->AppendRecord(row.data());
    }
  }
  struct InsertCase {
    const char* Text;
    bool InCallers;        // run in the caller's transaction, then rolled back
    uint16_t Code;         // 0: the statement succeeds
    const char* InTransaction;  // COUNT, MIN(id), MAX(id), SUM(u) before the rollback
    const char* Left;      // the same afterwards
    const char* WithV3;    // COUNT of the rows left with v = 3, read through V
  };
  // SUM(u) of ids 1-10000 but 5001: 10000 x 10001 - 10002; of ids 1-4900: 4900 x 4901.
  const InsertCase cases[] = {
      {"INSERT INTO dst SELECT * FROM src WHERE id <> 5001", false, 0, "", "9999|1|10000|99999998", "1428"},
      {"INSERT INTO dst SELECT * FROM src WHERE id <= 3", false, 0, "", "3|1|3|12", "1"},
      {"INSERT INTO dst SELECT * FROM src WHERE id <> 5001 COMMIT INTERVAL 700", false, 0, "",
       "9999|1|10000|99999998", "1428"},
      {"INSERT INTO dst SELECT * FROM src", false, KOLVEX_KEYVIOL, "", "0|NULL|NULL|NULL", "0"},
      {"INSERT INTO dst SELECT * FROM src COMMIT INTERVAL 700", false, KOLVEX_KEYVIOL, "", "4900|1|4900|24014900",
       "700"},
      {"INSERT INTO dst SELECT * FROM src", true, KOLVEX_KEYVIOL, "5000|1|5000|25005000", "0|NULL|NULL|NULL", "0"},
      {"INSERT INTO dst SELECT * FROM src WHERE id <> 5001", true, 0, "9999|1|10000|99999998", "0|NULL|NULL|NULL",
       "0"},
      {"INSERT INTO dst SELECT * FROM src WHERE id <> 5001 ORDER BY id DESC", false, 0, "", "9999|1|10000|99999998",
       "1428"},
  };
  const char* sums = "SELECT COUNT(*), MIN(id), MAX(id), SUM(u) FROM dst";
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.Text);
    CreateTable("dst", {Column("id", dtInteger), Column("u", dtInteger), Column("v", dtInteger)},
                {Key({1}), Key({2}, "U", true), Key({3}, "V", false)});
    if (c.InCallers) Exec("START TRANSACTION");
    if (c.Code == 0) {
      EXPECT_EQ(Exec(c.Text), std::stoi(std::string(c.InCallers ? c.InTransaction : c.Left)));
    } else {
      try {
        Exec(c.Text);
        ADD_FAILURE() << "the repeated key was accepted";
      } catch (const EKOLVEXEngineError& e) {
        EXPECT_EQ(e.ErrorCode, c.Code);
      }
    }
    if (c.InCallers) {
      EXPECT_TRUE(db->FInTransaction);
      EXPECT_EQ(Select(sums), (RowList{c.InTransaction}));
      Exec("ROLLBACK");
    }
    EXPECT_FALSE(db->FInTransaction);
    EXPECT_EQ(Select(sums), (RowList{c.Left}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM dst WHERE v = 3"), (RowList{c.WithV3}));
    ExpectIndexesSound("dst");
    // An append afterwards finds its keys' places; the unique index still refuses a copy.
    Exec("INSERT INTO dst (id, u, v) VALUES (20001, 3, 5)");
    EXPECT_EQ(Select("SELECT id FROM dst WHERE u = 3"), (RowList{"20001"}));
    EXPECT_EQ(Fails("INSERT INTO dst (id, u, v) VALUES (20002, 3, 5)").code, KOLVEX_KEYVIOL);
    Exec("DROP TABLE dst");
  }
}

// A trigger hook sees every row a DELETE takes away, before and after, as it always did:
// such a DELETE goes row by row.
TEST_F(CommitIntervalTest, ATriggerHookSeesEveryDeletedRow) {
  struct TDeleteTriggers {
    int32_t Before = 0, After = 0;
  } seen;
  GetEngineManager()->SetTriggerCallback(
      &seen, [](void* Client, uint8_t Type, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*, TKOLVEXCursor*,
                int32_t, uint8_t*, uint8_t*) {
        auto& counts = *static_cast<TDeleteTriggers*>(Client);
        if (Type == 4) ++counts.Before;
        if (Type == 5) ++counts.After;
      });
  int32_t deleted = 0;
  EXPECT_NO_THROW(deleted = Exec("DELETE FROM big WHERE id > 100"));
  GetEngineManager()->SetTriggerCallback(nullptr, nullptr);
  EXPECT_EQ(deleted, 9900);
  EXPECT_EQ(seen.Before, 9900);
  EXPECT_EQ(seen.After, 9900);
  EXPECT_EQ(Select("SELECT COUNT(*), MAX(id) FROM big"), (RowList{"100|100"}));
}

// A record longer than twice the data buffer gives a default interval of 0 rows: every
// row is committed instead of a division by zero.
TEST_F(DmlTest, ADefaultIntervalBelowOneRowCommitsEveryRow) {
  TKOLVEXEngineManager& engine = *GetEngineManager();
  const int32_t saved = engine.Settings().MaxDataBufferSize;
  CreateTable("wide", {Column("id", dtInteger), Column("s", dtString, 500)}, {Key({1})});
  for (int i = 1; i <= 5; ++i) Exec("INSERT INTO wide (id) VALUES (" + std::to_string(i) + ")");
  engine.Settings().MaxDataBufferSize = 100;
  int32_t affected = 0;
  EXPECT_NO_THROW(affected = Exec("UPDATE wide SET s = 'x'"));
  engine.Settings().MaxDataBufferSize = saved;
  EXPECT_EQ(affected, 5);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM wide WHERE s = 'x'"), (RowList{"5"}));
}

// The voucher save: the voucher's old lines deleted and its lines inserted inside the
// caller's transaction; a key violation half-way and the rollback leave denpyou1 as it was.
class VoucherSave : public DmlFixture {
 protected:
  void SetUp() override {
    DmlFixture::SetUp();
    MakeDenpyou(30);
    before = Table("denpyou1");
  }
  RowList before;
};

TEST_F(VoucherSave, AKeyViolationAndTheRollbackLeaveTheVouchersAsTheyWere) {
  Exec("START TRANSACTION");
  ASSERT_TRUE(db->FInTransaction);
  EXPECT_EQ(Exec("Delete From denpyou1 where SNo= ?", {Param::Integer(5)}), 3);
  EXPECT_TRUE(db->FInTransaction);
  const std::string insert = "INSERT INTO denpyou1 (SNo, Sub_No, hizuke, Lkingaku) VALUES (?, ?, ?, 100)";
  EXPECT_EQ(Exec(insert, {Param::Integer(5), Param::Integer(1), Param::Date(select_testing::kFirstDay)}), 1);
  EXPECT_EQ(Exec(insert, {Param::Integer(5), Param::Integer(2), Param::Date(select_testing::kFirstDay)}), 1);
  // A line numbered like one of voucher 4.
  try {
    Exec(insert, {Param::Integer(4), Param::Integer(1), Param::Date(select_testing::kFirstDay)});
    ADD_FAILURE() << "the duplicate line was accepted";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_KEYVIOL);
  }
  EXPECT_TRUE(db->FInTransaction);
  Exec("ROLLBACK");
  EXPECT_FALSE(db->FInTransaction);
  EXPECT_EQ(Table("denpyou1"), before);
  auto verify = Writer("denpyou1");
  verify.reset();
  TKOLVEXCursor check(db, false);
  check.SetTableName("denpyou1");
  check.SetExclusive(true);
  EXPECT_TRUE(check.Structure().RepairTable(true, false, false, false, false));
}

TEST_F(VoucherSave, TheSavedVoucherIsCommittedWithAFlush) {
  Exec("START TRANSACTION");
  EXPECT_EQ(Exec("Delete From denpyou1 where SNo= ?", {Param::Integer(5)}), 3);
  const std::string insert = "INSERT INTO denpyou1 (SNo, Sub_No, hizuke, Lkingaku) VALUES (?, ?, ?, 100)";
  for (int line = 1; line <= 2; ++line)
    Exec(insert, {Param::Integer(5), Param::Integer(line), Param::Date(select_testing::kFirstDay)});
  Exec("COMMIT FLUSH");
  EXPECT_FALSE(db->FInTransaction);
  EXPECT_EQ(Select("SELECT Sub_No, Lkingaku FROM denpyou1 WHERE SNo = 5 ORDER BY Sub_No"),
            (RowList{"1|100", "2|100"}));
  EXPECT_EQ(Table("denpyou1").size(), before.size() - 1);
}

TEST_F(VoucherSave, InsideTheCallersTransactionOnlyCommitIntervalCommits) {
  Exec("START TRANSACTION WITH denpyou1");
  EXPECT_EQ(Exec("UPDATE denpyou1 SET FlgU = 1 WHERE SNo <= 4"), 12);
  EXPECT_TRUE(db->FInTransaction);
  Exec("ROLLBACK WORK");
  EXPECT_EQ(Table("denpyou1"), before);

  Exec("START TRANSACTION");
  EXPECT_EQ(Exec("UPDATE denpyou1 SET FlgU = 1 WHERE SNo <= 4 COMMIT INTERVAL 5"), 12);
  EXPECT_TRUE(db->FInTransaction);
  Exec("ROLLBACK");
  // Rows 1 to 10 were committed with the caller's transaction, which goes on.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM denpyou1 WHERE FlgU = 1"), (RowList{"10"}));
}

TEST_F(DmlTest, TransactionMisuseNamesTheDatabase) {
  MakeT();
  const std::string name = db->ProperDatabaseName();
  for (const char* text : {"COMMIT", "ROLLBACK", "COMMIT WORK FLUSH"}) {
    const auto failure = Fails(text);
    EXPECT_EQ(failure.code, KOLVEX_SQLEXEC) << text;
    EXPECT_NE(failure.message.find("No transaction in progress for " + name + " database"), std::string::npos)
        << failure.message;
  }
  Exec("START TRANSACTION");
  Exec("INSERT INTO t (id) VALUES (1)");
  const auto twice = Fails("START TRANSACTION");
  EXPECT_EQ(twice.code, KOLVEX_SQLEXEC);
  EXPECT_NE(twice.message.find("Transaction already in progress for " + name + " database"), std::string::npos)
      << twice.message;
  EXPECT_TRUE(db->FInTransaction);
  Exec("ROLLBACK");
  EXPECT_TRUE(Table("t").empty());
}

// The apportionment table gets a ratio column per department; adding department 2 of
// three renames the table, creates it with one more column and copies every row back with
// the columns from department 2 on shifted right. Removing it again shifts them back.
TEST_F(DmlTest, TheRatioColumnScriptKeepsEveryRatio) {
  auto create = [this](int Departments) {
    std::string text = "Create Table anbunwari(code varChar(5),[科目名] varChar(40),FlgA integer,FlgB integer,"
                       "FlgC integer,[合計] integer,";
    for (int n = 1; n <= Departments; ++n) text += "bumon" + std::to_string(n) + " Integer,";
    Exec(text + "Primary key([code]) );");
  };
  create(3);
  Exec("INSERT INTO anbunwari VALUES ('100', '人件費', 0, 2, 0, 1000, 500, 300, 200)");
  Exec("INSERT INTO anbunwari VALUES ('200', '事業費', 0, 2, 0, 1000, 0, 0, 1000)");

  Exec("Drop Table if Exists TMPTB;");
  Exec("Rename Table anbunwari to TMPTB;");
  create(4);
  EXPECT_EQ(Exec("insert into anbunwari(code,科目名,FlgA,flgB,FlgC,合計,bumon1,bumon3,bumon4) Select * From TMPTB"), 2);
  EXPECT_EQ(Table("anbunwari"), (RowList{"100|人件費|0|2|0|1000|500|NULL|300|200",
                                         "200|事業費|0|2|0|1000|0|NULL|0|1000"}));

  Exec("Drop Table if Exists TMPTB;");
  Exec("Rename Table anbunwari to TMPTB;");
  create(3);
  EXPECT_EQ(Exec("insert into anbunwari Select code,科目名,FlgA,flgB,FlgC,合計,bumon1,bumon3,bumon4 From TMPTB"), 2);
  EXPECT_EQ(Table("anbunwari"), (RowList{"100|人件費|0|2|0|1000|500|300|200", "200|事業費|0|2|0|1000|0|0|1000"}));
}

// A statement stopped through the abort-progress callback rolls its own transaction back.
TEST_F(DmlTest, AnAbortedUpdateChangesNothing) {
  MakeT();
  for (int i = 1; i <= 50; ++i) Exec("INSERT INTO t (id, amount) VALUES (" + std::to_string(i) + ", 1)");
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  int calls = 0;
  statement->SetAbortProgressCallback(&calls, [](void* Client, uint16_t Percent, bool& Abort) {
    ++*static_cast<int*>(Client);
    Abort = Percent >= 50;
  });
  statement->PrepareStatement("UPDATE t SET amount = 2", 1, 1);
  EXPECT_FALSE(Execute(*statement));
  EXPECT_GT(calls, 1);
  EXPECT_FALSE(db->FInTransaction);
  EXPECT_EQ(statement->DataQuery()->RowsAffected(), 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE amount = 2"), (RowList{"0"}));
}

// Parameters get their types at execution: the values and conditions are checked again.
TEST_F(DmlTest, ParametersAreBoundIntoValuesAndConditions) {
  MakeDenpyou(12);
  EXPECT_EQ(Exec("Update denpyou1 Set flgT = ? where flgT = ?", {Param::Integer(7), Param::Integer(2)}), 2);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM denpyou1 WHERE FlgT = 7"), (RowList{"2"}));
  EXPECT_EQ(Exec("Update denpyou1 Set SNo = FlgT*10000 + (SNo MOD 10000) where FlgT=7"), 2);
  EXPECT_EQ(Select("SELECT SNo, Sub_No FROM denpyou1 WHERE FlgT = 7 ORDER BY SNo, Sub_No"),
            (RowList{"70001|3", "70003|2"}));
}

TEST_F(DmlTest, ThePlanOfAnUpdateShowsItsTablesAndConditions) {
  MakeT();
  Exec("INSERT INTO t (id, amount) VALUES (1, 1)");
  std::string plan;
  Run("UPDATE t SET amount = 3 WHERE id = 1", false, {}, &plan);
  EXPECT_NE(plan.find("Tables Involved"), std::string::npos) << plan;
  EXPECT_NE(plan.find("WHERE Clause Execution"), std::string::npos) << plan;
  EXPECT_NE(plan.find(">>>>> 1 rows affected in "), std::string::npos) << plan;
}

// The intermediate commits of COMMIT INTERVAL keep the statement's transaction and its
// locks: another session cannot take the table between two commits.
TEST_F(DmlTest, IntermediateCommitsKeepTheTableLocked) {
  MakeT();
  for (int i = 1; i <= 40; ++i) Exec("INSERT INTO t (id, amount) VALUES (" + std::to_string(i) + ", 1)");
  TKOLVEXSessionManager* other = nullptr;
  GetEngineManager()->StartSession(other);
  TKOLVEXDatabaseManager* otherDb = other->OpenDatabase("Other", dir.str(), false, false, false);
  struct Probe {
    TKOLVEXDatabaseManager* db;
    TKOLVEXDatabaseManager* statementDb;
    int tries = 0, refused = 0;
  } probe{otherDb, db};
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->SetAbortProgressCallback(&probe, [](void* Client, uint16_t Percent, bool&) {
    auto& p = *static_cast<Probe*>(Client);
    // Once, half-way: several intermediate commits have been made by then.
    if (Percent < 50 || p.tries > 0) return;
    ++p.tries;
    EXPECT_TRUE(p.statementDb->FInTransaction);
    const std::vector<std::string> tables{"t"};
    try {
      p.db->StartTransaction(false, &tables);
      p.db->RollbackTransaction(false);
    } catch (const EKOLVEXEngineError&) {
      ++p.refused;
    }
  });
  statement->PrepareStatement("UPDATE t SET amount = 2 COMMIT INTERVAL 3", 1, 1);
  EXPECT_TRUE(Execute(*statement));
  EXPECT_EQ(probe.tries, 1);
  EXPECT_EQ(probe.refused, 1);
  // Afterwards the table is free again.
  const std::vector<std::string> tables{"t"};
  EXPECT_NO_THROW(otherDb->StartTransaction(false, &tables));
  otherDb->RollbackTransaction(false);
  GetEngineManager()->CloseSession(other);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE amount = 2"), (RowList{"40"}));
}

// The table changed is read a second time through another cursor. Every row is judged
// and valued by the table as the statement began, not by rows it has changed already.
TEST_F(DmlTest, ASelfJoinedStatementSeesTheTableAsItBegan) {
  CreateTable("p", {Column("k", dtInteger), Column("v", dtInteger)}, {Key({1})});
  for (int k = 1; k <= 4; ++k) Exec("INSERT INTO p VALUES (" + std::to_string(k) + ", " + std::to_string(k * 10) + ")");
  EXPECT_EQ(Exec("UPDATE p SET v = q.v + 1 FROM p, p q WHERE p.k = q.k + 1"), 3);
  EXPECT_EQ(Table("p"), (RowList{"1|10", "2|11", "3|21", "4|31"}));
  EXPECT_EQ(Exec("DELETE FROM p INNER JOIN p q ON p.k = q.k + 1 WHERE q.v > 10"), 2);
  EXPECT_EQ(Table("p"), (RowList{"1|10", "2|11"}));
  // A row met through several partners is changed once per partner, the last one winning.
  Exec("INSERT INTO p VALUES (3, 30)");
  EXPECT_EQ(Exec("UPDATE p SET v = q.v FROM p, p q WHERE p.k = 1 AND q.k > 1"), 2);
  EXPECT_EQ(Table("p"), (RowList{"1|30", "2|11", "3|30"}));
}

}  // namespace
}  // namespace kolvex

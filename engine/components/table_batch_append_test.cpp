// The table component's batch append: every way in (a load of an empty table held alone,
// runs in transactions, single appends) gives the rows the caller added, found through
// every index, and a row the engine refuses is reported, not dropped in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/fields.h"
#include "testing/numbered_name.h"

namespace kolvex::comp {
namespace table_batch_append_test {

struct BatchLine {
  int No, Sub, Amount;
  std::string Name;
  bool operator==(const BatchLine&) const = default;
  bool operator<(const BatchLine& O) const { return std::pair(No, Sub) < std::pair(O.No, O.Sub); }
};

// Line i: voucher i / 5, line i % 5 in it, a name wide enough that the keys span many
// leaves, an amount 0..12.
BatchLine BatchLineOf(int I) { return {I / 5, I % 5, (I * 7) % 13, std::string(60, 'n') + std::to_string(I % 97)}; }

enum class BatchWay { Load, Shared, InTransaction };

struct BatchCase {
  const char* What;
  BatchWay Way;
  int Before;                // rows posted one by one before the batch
  std::vector<int> Lines;    // the batch's lines, in the order added
  bool OwnKey = true;        // false: no primary index of its own, the engine's record IDs
};

std::vector<int> BatchRange(int From, int To) {
  std::vector<int> v;
  for (int i = From; i < To; ++i) v.push_back(i);
  return v;
}

class TableBatchAppendTest : public testing_tables::BooksFixture {
 protected:
  TKOLVEXTable& MakeBatchTable(const std::string& Name, bool OwnKey = true) {
    TKOLVEXTable& t = NewTable(Name);
    t.FieldDefs().Add("No", db::ftInteger);
    t.FieldDefs().Add("Sub", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 70);
    t.FieldDefs().Add("Amount", db::ftInteger);
    if (OwnKey) t.IndexDefs().Add("", "No;Sub", {db::ixPrimary, db::ixUnique});
    t.IndexDefs().Add("ByAmount", "Amount;Name", {});
    t.CreateTable();
    return t;
  }

  static void SetBatchLine(TKOLVEXTable& T, const BatchLine& L) {
    T.FieldByName("No")->SetAsInteger(L.No);
    T.FieldByName("Sub")->SetAsInteger(L.Sub);
    T.FieldByName("Name")->SetAsString(L.Name);
    T.FieldByName("Amount")->SetAsInteger(L.Amount);
  }

  // The rows read through the index Index, in its order.
  static std::vector<BatchLine> BatchRows(TKOLVEXTable& T, const std::string& Index) {
    T.SetIndexName(Index);
    std::vector<BatchLine> rows;
    for (T.First(); !T.Eof(); T.Next())
      rows.push_back({T.FieldByName("No")->AsInteger(), T.FieldByName("Sub")->AsInteger(),
                      T.FieldByName("Amount")->AsInteger(), T.FieldByName("Name")->AsString()});
    return rows;
  }

  // The table read back through both indexes holds exactly Expected, each row found by
  // its key. Without a key of its own, the rows are in the order added, their record IDs
  // numbering them from 1.
  static void ExpectBatchRows(TKOLVEXTable& T, std::vector<BatchLine> Expected, bool OwnKey = true) {
    if (!OwnKey) {
      EXPECT_EQ(BatchRows(T, ""), Expected);
      int id = 0;
      for (T.First(); !T.Eof(); T.Next()) EXPECT_EQ(T.GetRecordID(), ++id);
    }
    std::sort(Expected.begin(), Expected.end());
    if (OwnKey) { EXPECT_EQ(BatchRows(T, ""), Expected); }
    std::vector<BatchLine> byAmount = BatchRows(T, "ByAmount");
    EXPECT_TRUE(std::is_sorted(byAmount.begin(), byAmount.end(), [](const BatchLine& A, const BatchLine& B) {
      return std::pair(A.Amount, A.Name) < std::pair(B.Amount, B.Name);
    }));
    std::sort(byAmount.begin(), byAmount.end());
    EXPECT_EQ(byAmount, Expected);
    T.SetIndexName("");
    if (OwnKey) {
      for (const BatchLine& l : Expected) EXPECT_TRUE(T.FindKey({db::Variant(l.No), db::Variant(l.Sub)}));
    }
  }
};

TEST_F(TableBatchAppendTest, EveryWayInGivesTheRowsAdded) {
  std::vector<int> swapped = BatchRange(0, 3000);
  std::swap(swapped[1500], swapped[1501]);  // one row out of key order ends a load
  const BatchCase cases[] = {
      {"a load of an empty table held alone", BatchWay::Load, 0, BatchRange(0, 3000)},
      {"a load with one row out of key order", BatchWay::Load, 0, swapped},
      {"a table held alone that is not empty", BatchWay::Load, 10, BatchRange(10, 3000)},
      {"a shared table: runs in transactions", BatchWay::Shared, 0, BatchRange(0, 3000)},
      {"a shared table, rows before and out of order", BatchWay::Shared, 5, {900, 7, 8, 6, 2000, 5}},
      {"the caller's transaction: single appends", BatchWay::InTransaction, 0, BatchRange(0, 500)},
      {"no rows", BatchWay::Load, 0, {}},
      {"a load of a table keyed by the engine's record IDs", BatchWay::Load, 0, BatchRange(0, 3000), false},
      {"a shared table keyed by the engine's record IDs", BatchWay::Shared, 0, BatchRange(0, 300), false},
  };
  int n = 0;
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.What);
    TKOLVEXTable& t = MakeBatchTable("Batch" + std::to_string(n++), c.OwnKey);
    t.SetExclusive(c.Way == BatchWay::Load);
    t.Open();
    std::vector<BatchLine> expected;
    for (int i = 0; i < c.Before; ++i) {
      t.Append();
      SetBatchLine(t, BatchLineOf(i));
      t.Post();
      expected.push_back(BatchLineOf(i));
    }
    if (c.Way == BatchWay::InTransaction) books->StartTransaction(nullptr);
    t.BeginBatchAppend();
    for (const int i : c.Lines) {
      SetBatchLine(t, BatchLineOf(i));
      t.AddBatchRow();
      expected.push_back(BatchLineOf(i));
    }
    t.EndBatchAppend();
    if (c.Way == BatchWay::InTransaction) books->Commit(true);
    EXPECT_EQ(t.State(), db::dsBrowse);
    ExpectBatchRows(t, expected, c.OwnKey);
    t.Close();
    // Opened afresh, as another user would find it.
    t.SetExclusive(false);
    t.Open();
    ExpectBatchRows(t, expected, c.OwnKey);
    EXPECT_EQ(t.RecordCount(), int(expected.size()));
    t.Close();
  }
}

// The refusal is the engine's duplicate-key error, not any failure on the way, both for a
// key some row before took and for the key of the row just before.
TEST_F(TableBatchAppendTest, ARowWithAKeyTakenIsRefused) {
  const struct {
    const char* What;
    int Again;  // the line whose key the 101st row repeats
  } repeats[] = {{"the key of an earlier row", 40}, {"the key of the row just before", 99}};
  int n = 0;
  for (const auto& repeat : repeats)
    for (const bool exclusive : {true, false}) {
      SCOPED_TRACE(std::string(repeat.What) + (exclusive ? ", held alone" : ", shared"));
      TKOLVEXTable& t = MakeBatchTable("Dup" + std::to_string(n++));
      t.SetExclusive(exclusive);
      t.Open();
      t.BeginBatchAppend();
      for (int i = 0; i < 100; ++i) {
        SetBatchLine(t, BatchLineOf(i));
        t.AddBatchRow();
      }
      SetBatchLine(t, BatchLineOf(repeat.Again));
      t.AddBatchRow();
      EXPECT_EQ(testing_tables::EngineCodeOf([&] { t.EndBatchAppend(); }), KOLVEX_KEYVIOL);
      EXPECT_FALSE(t.InBatchAppend());
      EXPECT_EQ(t.State(), db::dsBrowse);
      // Never the key twice: the rows a load took stay, a stretch's rows go with it.
      std::vector<BatchLine> rows = BatchRows(t, "");
      const std::vector<BatchLine> loaded = [&] {
        std::vector<BatchLine> v;
        if (exclusive)
          for (int i = 0; i < 100; ++i) v.push_back(BatchLineOf(i));
        return v;
      }();
      EXPECT_EQ(rows, loaded);
      t.Close();
    }
}

TEST_F(TableBatchAppendTest, RecordsCopiedWholeOnlyBetweenLikeLayouts) {
  TKOLVEXTable& source = MakeBatchTable("CopyFrom");
  TKOLVEXTable& target = MakeBatchTable("CopyTo");
  TKOLVEXTable& other = NewTable("CopyOther");
  other.FieldDefs().Add("No", db::ftInteger);
  other.FieldDefs().Add("Sub", db::ftInteger);
  other.FieldDefs().Add("Name", db::ftString, 71);  // one character wider
  other.FieldDefs().Add("Amount", db::ftInteger);
  other.IndexDefs().Add("", "No;Sub", {db::ixPrimary, db::ixUnique});
  other.CreateTable();
  source.Open();
  for (int i = 0; i < 30; ++i) {
    source.Append();
    SetBatchLine(source, BatchLineOf(i));
    source.Post();
  }
  target.SetExclusive(true);
  target.Open();
  other.Open();
  EXPECT_TRUE(target.SameRecordLayout(source));
  EXPECT_FALSE(other.SameRecordLayout(source));
  target.BeginBatchAppend();
  std::vector<BatchLine> expected;
  for (source.First(); !source.Eof(); source.Next()) {
    target.CopyRecordFrom(source);
    // A field set after the copy wins; the others are the source's.
    target.FieldByName("Amount")->SetAsInteger(99);
    target.AddBatchRow();
    BatchLine l = BatchLineOf(int(expected.size()));
    l.Amount = 99;
    expected.push_back(l);
  }
  target.EndBatchAppend();
  ExpectBatchRows(target, expected);
}

// A table keyed by the engine's record IDs reads in the order its rows were added,
// however they came in and whatever the table held before: fresh, emptied by DELETE (of
// rows added one by one or copied in), row by row through the table, by EMPTY TABLE, or
// with some of its slots freed. A walk of its slots finds the rows each refill added in
// the order they came (all of them, but for the rows kept in a partly freed table), and so
// does a SELECT. Each case also with a BLOB field, whose rows a DELETE frees one by one.
enum class RefillWay { RowByRow, InsertSelect, BatchHeldAlone, BatchShared };
enum class RefillBefore { Fresh, DeletedAll, CopiedThenDeletedAll, DeletedThroughTable, Emptied, PartlyFreed };

TEST_F(TableBatchAppendTest, ATableKeyedByRecordIDsReadsInTheOrderRowsWereAdded) {
  auto exec = [&](const std::string& Text) {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText(Text);
    q.ExecSQL();
  };
  auto make = [&](const std::string& Name, bool Blob = false) {
    exec("CREATE TABLE \"" + Name + "\" (\"SNo\" INTEGER, \"txt\" VARCHAR(20)" + (Blob ? ", \"memo\" BLOB" : "") +
         ", PRIMARY KEY (\"RecordID\"))");
  };
  auto insertRows = [&](const std::string& Name, int From, int To) {
    for (int i = From; i <= To; ++i)
      exec("INSERT INTO \"" + Name + "\" (SNo, txt) VALUES (" + std::to_string(i) + ", 'r" + std::to_string(i) + "')");
  };
  // The source of the copies: rows 1..6, added one by one.
  make("Src");
  insertRows("Src", 1, 6);
  auto selectAll = [&](const std::string& Name) {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText("SELECT * FROM \"" + Name + "\"");
    q.Open();
    std::vector<int> rows;
    for (q.First(); !q.Eof(); q.Next()) rows.push_back(q.FieldByName("SNo")->AsInteger());
    q.Close();
    return rows;
  };
  // The rows in the order of their slots.
  auto slots = [&](const std::string& Name) {
    TKOLVEXTable& t = NewTable(Name);
    t.Open();
    TKOLVEXCursor& c = *t.Handle();
    c.SetIndexPos(PhysicalOrderPosition);
    std::vector<uint8_t> record(c.RecordSize());
    std::vector<int> rows;
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) {
      int32_t v = 0;
      bool blank = false;
      c.GetField(1, record.data(), &v, blank);
      rows.push_back(v);
    }
    t.Close();
    return rows;
  };
  const struct {
    RefillBefore Before;
    std::vector<int> Kept;  // of rows 1..6 added before
  } befores[] = {{RefillBefore::Fresh, {}},
                 {RefillBefore::DeletedAll, {}},
                 {RefillBefore::CopiedThenDeletedAll, {}},
                 {RefillBefore::DeletedThroughTable, {}},
                 {RefillBefore::Emptied, {}},
                 {RefillBefore::PartlyFreed, {1, 3, 4, 6}}};
  const RefillWay ways[] = {RefillWay::RowByRow, RefillWay::InsertSelect, RefillWay::BatchHeldAlone,
                            RefillWay::BatchShared};
  int n = 0;
  for (const bool blob : {false, true})
  for (const auto& before : befores)
    for (const RefillWay way : ways) {
      const std::string name = "Ord" + std::to_string(n++);
      SCOPED_TRACE(name + ": before " + std::to_string(int(before.Before)) + ", way " + std::to_string(int(way)) +
                   (blob ? ", with a BLOB field" : ""));
      make(name, blob);
      if (before.Before == RefillBefore::CopiedThenDeletedAll)
        exec("INSERT INTO \"" + name + "\" (SNo, txt) SELECT SNo, txt FROM \"Src\"");
      else if (before.Before != RefillBefore::Fresh)
        insertRows(name, 1, 6);
      if (before.Before == RefillBefore::DeletedAll || before.Before == RefillBefore::CopiedThenDeletedAll)
        exec("DELETE FROM \"" + name + "\"");
      if (before.Before == RefillBefore::DeletedThroughTable) {
        TKOLVEXTable& t = NewTable(name);
        t.Open();
        for (t.First(); !t.Eof();) t.Delete();
        t.Close();
      }
      if (before.Before == RefillBefore::Emptied) exec("EMPTY TABLE \"" + name + "\"");
      if (before.Before == RefillBefore::PartlyFreed) exec("DELETE FROM \"" + name + "\" WHERE SNo IN (2, 5)");
      // Twice over: rows 101..106, then 201..206 after them.
      std::vector<int> added;
      for (int round = 1; round <= 2; ++round) {
        const int base = 100 * round;
        switch (way) {
          case RefillWay::RowByRow:
            insertRows(name, base + 1, base + 6);
            break;
          case RefillWay::InsertSelect:
            exec("INSERT INTO \"" + name + "\" (SNo, txt) SELECT SNo + " + std::to_string(base) + ", txt FROM \"Src\"");
            break;
          case RefillWay::BatchHeldAlone:
          case RefillWay::BatchShared: {
            TKOLVEXTable& t = NewTable(name);
            t.SetExclusive(way == RefillWay::BatchHeldAlone);
            t.Open();
            t.BeginBatchAppend();
            for (int i = base + 1; i <= base + 6; ++i) {
              t.FieldByName("SNo")->SetAsInteger(i);
              t.FieldByName("txt")->SetAsString(testing_support::NumberedName("r", i));
              t.AddBatchRow();
            }
            t.EndBatchAppend();
            t.Close();
            break;
          }
        }
        for (int i = base + 1; i <= base + 6; ++i) added.push_back(i);
      }
      std::vector<int> expected = before.Kept;
      expected.insert(expected.end(), added.begin(), added.end());
      EXPECT_EQ(selectAll(name), expected);
      std::vector<int> walked = slots(name), walkedAdded;
      for (const int v : walked)
        if (v > 100) walkedAdded.push_back(v);
      EXPECT_EQ(walkedAdded, added);
      if (before.Kept.empty()) { EXPECT_EQ(walked, expected); }
    }
}

}  // namespace table_batch_append_test
}  // namespace kolvex::comp

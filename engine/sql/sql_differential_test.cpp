// Differential test of the SQL layer against SQLite: seeded random tables loaded into a
// database folder of ours and into SQLite through SQL, then seeded random statements run
// on both and their results compared (as multisets, or in order where the ORDER BY is a
// total order; dates as day numbers; changing statements by the changed table's rows).
//
// Only what both engines define alike is generated. Left out on purpose, because this
// engine decides otherwise:
//   - '' is a NULL constant, and texts are stored without trailing blanks;
//   - NULL = NULL is true, and AND/OR never give NULL (two-valued logic);
//   - so NOT LIKE and NOT IN meet NULLs differently;
//   - "/" of two integers gives a float;
//   - AVG of integers truncates to an integer (only MONEY is averaged here);
//   - HAVING needs a GROUP BY;
//   - a column beside aggregates must be grouped (bare columns are refused);
//   - DISTINCT is dropped under GROUP BY;
//   - a table is the target of one join condition only, and joins hang off their source
//     table: an inner join whose source is the NULL row of an outer join gives NULLs
//     too rather than removing the row;
//   - ORDER BY names result columns only;
//   - UPDATE ... FROM takes the last match;
//   - a changing statement is atomic only per COMMIT INTERVAL;
//   - texts are at most 512 bytes.
// So compared columns hold no NULL, no empty text and no trailing blank, LIKE uses "_"
// only over ASCII text, and SQLite runs with case_sensitive_like.
//
// KOLVEX_SQLDIFF_SEEDS=N runs N seeds instead of CI's fixed ones; KOLVEX_SQLDIFF_SEED=S
// runs seed S alone (a failure prints its seed, statement and both results).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sql/select_testing.h"
#include "engine/sql/sql_differential_generator.h"

namespace kolvex {
namespace {

using namespace sql_differential;
using RowList = std::vector<std::string>;

constexpr int kStatementsPerSeed = 120;
// Seed 1054 once disagreed: an UPDATE changed a row twice.
constexpr uint64_t kFixedSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1054};

std::string Number(double Value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", Value);
  return text;
}

// SQLite in memory, its rows read in the form our reader gives.
class TSQLite {
 public:
  TSQLite() {
    sqlite3_open(":memory:", &FDb);
    Exec("PRAGMA case_sensitive_like=ON");
  }
  ~TSQLite() { sqlite3_close(FDb); }

  void Exec(const std::string& Text) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, Text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("SQLite: " + message);
    }
  }

  RowList Rows(const std::string& Text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, Text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDb));
    RowList rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        if (c > 0) line += "|";
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL: line += "NULL"; break;
          case SQLITE_INTEGER: line += std::to_string(sqlite3_column_int64(statement, c)); break;
          case SQLITE_FLOAT: line += Number(sqlite3_column_double(statement, c)); break;
          default: line += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        }
      }
      rows.push_back(line);
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDb));
    return rows;
  }

  int Changes() const { return sqlite3_changes(FDb); }

 private:
  sqlite3* FDb = nullptr;
};

std::vector<std::string> SplitColumns(const std::string& Row) {
  std::vector<std::string> out;
  std::stringstream in(Row);
  for (std::string part; std::getline(in, part, '|');) out.push_back(part);
  if (!Row.empty() && Row.back() == '|') out.emplace_back();
  return out;
}

// Column Column of every row with its comma-separated items sorted.
RowList SortListItems(RowList Rows, size_t Column) {
  for (std::string& row : Rows) {
    std::vector<std::string> columns = SplitColumns(row);
    if (Column >= columns.size()) continue;
    std::vector<std::string> items;
    std::stringstream in(columns[Column]);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    std::sort(items.begin(), items.end());
    columns[Column].clear();
    for (size_t i = 0; i < items.size(); ++i) columns[Column] += (i > 0 ? "," : "") + items[i];
    row.clear();
    for (size_t i = 0; i < columns.size(); ++i) row += (i > 0 ? "|" : "") + columns[i];
  }
  return Rows;
}

// The multiset intersection (min of the counts) or difference (count left - count right).
RowList MultisetMerge(const RowList& Left, const RowList& Right, bool Intersect) {
  std::map<std::string, int> right;
  for (const std::string& r : Right) ++right[r];
  RowList out;
  for (const std::string& l : Left) {
    int& n = right[l];
    if (Intersect ? n > 0 : n == 0) out.push_back(l);
    if (n > 0) --n;
  }
  return out;
}

std::string Shown(const RowList& Rows) {
  std::string out;
  const size_t limit = 25;
  for (size_t i = 0; i < Rows.size() && i < limit; ++i) out += "    " + Rows[i] + "\n";
  if (Rows.size() > limit) out += "    ... " + std::to_string(Rows.size()) + " rows\n";
  if (Rows.empty()) out += "    (no rows)\n";
  return out;
}

class SqlDifferentialTest : public select_testing::SelectFixture {
 protected:
  RowList Ours(const std::string& Text, int32_t* Affected = nullptr) {
    auto statement = Run(Text);
    if (Affected != nullptr) *Affected = statement->RowsAffected();
    if (Affected != nullptr || statement->ResultCursor() == nullptr) return {};
    return Rows(*statement->ResultCursor());
  }

  // Runs one seed's tables and statements; returns how many statements disagreed.
  int RunSeed(uint64_t Seed, std::map<std::string, int>& Tally) {
    TGenerator generator(Seed, "s" + std::to_string(Seed) + "_");
    TSQLite sqlite;
    for (const TSql& setup : generator.Setup()) {
      try {
        int32_t affected = 0;
        Ours(setup.Ours, &affected);
      } catch (const EKOLVEXEngineError& e) {
        ADD_FAILURE() << "seed " << Seed << ": setting up failed: " << setup.Ours << "\n  " << e.ErrorMessage;
        return 1;
      }
      sqlite.Exec(setup.Theirs);
    }
    int failures = 0;
    for (int n = 0; n < kStatementsPerSeed && failures < 3; ++n) {
      const TCase c = generator.Next();
      if (std::getenv("KOLVEX_SQLDIFF_TRACE") != nullptr) std::printf("%d: %s\n", n, c.Text.Ours.c_str());
      RowList ours, theirs;
      std::string error;
      int32_t oursAffected = -1, theirsAffected = -1;
      try {
        if (c.Compare == TCompare::Table) {
          sqlite.Exec(c.Text.Theirs);
          theirsAffected = sqlite.Changes();
          const std::string read = std::string("SELECT ") + kColumnList + " FROM " + c.Table + " ORDER BY id";
          theirs = sqlite.Rows(read);
          try {
            Ours(c.Text.Ours, &oursAffected);
            ours = Ours(read);
          } catch (const EKOLVEXEngineError& e) {
            error = "ours: " + e.ErrorMessage;
          }
        } else {
          theirs = sqlite.Rows(c.Text.Theirs);
          if (c.Compare == TCompare::IntersectAll || c.Compare == TCompare::ExceptAll)
            theirs = MultisetMerge(theirs, sqlite.Rows(c.TheirsRight), c.Compare == TCompare::IntersectAll);
          try {
            ours = Ours(c.Text.Ours);
          } catch (const EKOLVEXEngineError& e) {
            error = "ours: " + e.ErrorMessage;
          }
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (c.Compare == TCompare::ListSorted) {
        ours = SortListItems(ours, c.ListColumn);
        theirs = SortListItems(theirs, c.ListColumn);
      }
      if (c.Compare != TCompare::Sequence && c.Compare != TCompare::Table) {
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
      }
      if (error.empty() && ours == theirs && oursAffected == theirsAffected) continue;
      ++failures;
      std::string text = "seed " + std::to_string(Seed) + ", statement " + std::to_string(n) + "\n  ours:   " +
                         c.Text.Ours + "\n  SQLite: " + c.Text.Theirs;
      if (!c.TheirsRight.empty()) text += "  ...  " + c.TheirsRight;
      if (!error.empty()) text += "\n  error: " + error;
      if (oursAffected != theirsAffected)
        text += "\n  rows affected: ours " + std::to_string(oursAffected) + ", SQLite " +
                std::to_string(theirsAffected);
      ADD_FAILURE() << text << "\n  our rows:\n" << Shown(ours) << "  SQLite's rows:\n" << Shown(theirs);
    }
    for (const auto& [construct, count] : generator.Tally()) Tally[construct] += count;
    return failures;
  }
};

TEST_F(SqlDifferentialTest, RandomStatementsAgreeWithSQLite) {
  std::vector<uint64_t> seeds(std::begin(kFixedSeeds), std::end(kFixedSeeds));
  bool fixed = true;
  if (const char* one = std::getenv("KOLVEX_SQLDIFF_SEED")) {
    seeds = {std::strtoull(one, nullptr, 10)};
    fixed = false;
  } else if (const char* many = std::getenv("KOLVEX_SQLDIFF_SEEDS")) {
    seeds.clear();
    for (uint64_t s = 1000, n = std::strtoull(many, nullptr, 10); s < 1000 + n; ++s) seeds.push_back(s);
    fixed = false;
  }
  std::map<std::string, int> tally;
  for (uint64_t seed : seeds) RunSeed(seed, tally);
  if (!fixed) return;
  // CI's seeds must meet every construct of the compared subset.
  for (const std::string& construct : AllConstructs())
    EXPECT_GT(tally[construct], 0) << "no statement of the fixed seeds uses " << construct;
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// Statements the random comparison once found wrong, kept as fixed cases.
class SqlDifferentialCases : public select_testing::SelectFixture {
 protected:
  void Sql(const std::string& Text) { Run(Text); }
  RowList Select(const std::string& Text) { return Rows(*Run(Text)->ResultCursor()); }
};

// With an index on the filtered column, an UPDATE that moves a row out of its WHERE once
// passed over the next matching row.
TEST_F(SqlDifferentialCases, UpdateOfAFilteredColumnReachesEveryMatchingRow) {
  Sql("CREATE TABLE t (id INTEGER, f SMALLINT, m MONEY, PRIMARY KEY (id))");
  Sql("CREATE INDEX t_f ON t (f)");
  for (int i = 1; i <= 8; ++i)
    Sql("INSERT INTO t (id, f, m) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 2 + 2) + ", " +
        std::to_string(i * 100) + ")");
  auto update = Run("UPDATE t SET m = m * 2, f = 1 WHERE f IN (2, 3)");
  EXPECT_EQ(update->RowsAffected(), 8);
  EXPECT_EQ(Select("SELECT id, f, m FROM t"),
            (RowList{"1|1|200", "2|1|400", "3|1|600", "4|1|800", "5|1|1000", "6|1|1200", "7|1|1400", "8|1|1600"}));
  Run("UPDATE t SET f = 3 - f");
  EXPECT_EQ(Select("SELECT DISTINCT f FROM t"), (RowList{"2"}));
}

// An UPDATE whose WHERE holds an IN sub-select once stored NULL for values read from the
// row.
TEST_F(SqlDifferentialCases, UpdateWithAnInSubSelectComputesEveryValue) {
  Sql("CREATE TABLE t (id INTEGER, k INTEGER, f SMALLINT, PRIMARY KEY (id))");
  Sql("CREATE TABLE u (id INTEGER, k INTEGER, PRIMARY KEY (id))");
  for (int i = 1; i <= 6; ++i) {
    Sql("INSERT INTO t (id, k, f) VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", 1)");
    if (i % 2 == 0) Sql("INSERT INTO u (id, k) VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
  }
  auto update = Run("UPDATE t SET f = 3 - f WHERE NOT (k IN (SELECT a1.k FROM u a1))");
  EXPECT_EQ(update->RowsAffected(), 3);
  EXPECT_EQ(Select("SELECT id, f FROM t"), (RowList{"1|2", "2|1", "3|2", "4|1", "5|2", "6|1"}));
}

// The generator keeps such sub-selects out (SQLite 3.40 answers this one wrongly when an
// index on k serves the OR), so the answer is written here: the sub-select sees the table
// as it was before the DELETE.
TEST_F(SqlDifferentialCases, DeleteWithASubSelectOnItsOwnTable) {
  Sql("CREATE TABLE t (id INTEGER, k INTEGER, s VARCHAR(10), PRIMARY KEY (id))");
  Sql("CREATE INDEX t_k ON t (k)");
  const int ks[] = {3, 3, 9, 1, 12, 5, 2, 2, 30, 7};
  for (int i = 1; i <= 10; ++i)
    Sql("INSERT INTO t (id, k, s) VALUES (" + std::to_string(i) + ", " + std::to_string(ks[i - 1]) + ", 'x')");
  auto statement = Run("DELETE FROM t WHERE (s = 'q' OR id >= 10) OR id IN (SELECT a1.k FROM t a1)");
  // ids named by some k: 1, 2, 3, 5, 7, 9; and 10.
  EXPECT_EQ(statement->RowsAffected(), 7);
  EXPECT_EQ(Select("SELECT id FROM t"), (RowList{"4", "6", "8"}));
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// INTERSECT ALL marks the rows of each matching hash through a range on the temporary
// "Merge" index, which keeps no key statistics. A first result large enough for that index
// to grow a second level once lost every row: the range was measured by counted descents,
// which mean nothing without the statistics.
TEST_F(SqlDifferentialCases, IntersectAllOnAFirstResultOfATwoLevelMergeIndex) {
  TSQLite sqlite;
  auto both = [&](const std::string& Text) {
    Sql(Text);
    sqlite.Exec(Text);
  };
  both("CREATE TABLE t0 (id INTEGER, m1 INTEGER)");
  both("CREATE TABLE t2 (id INTEGER, m1 INTEGER)");
  for (int i = 1; i <= 20; ++i) both("INSERT INTO t0 (m1) VALUES (" + std::to_string(i * 7 % 23) + ")");
  for (int i = 0; i < 5; ++i) both("INSERT INTO t0 (m1) SELECT m1 FROM t0");
  ASSERT_EQ(Select("SELECT COUNT(*) FROM t0"), (RowList{"640"}));
  const std::string query = "SELECT a.m1 FROM t0 a INTERSECT ALL SELECT z.m1 FROM t2 z";
  const std::string right = "SELECT z.m1 FROM t2 z";
  // Every value of t0 on the right, once and then twice: the hashes of some lie in the
  // first leaf of the merge index, the others further on.
  for (int copies = 1; copies <= 2; ++copies) {
    for (int i = 1; i <= 20; ++i) both("INSERT INTO t2 (m1) VALUES (" + std::to_string(i * 7 % 23) + ")");
    RowList expected = MultisetMerge(sqlite.Rows("SELECT a.m1 FROM t0 a"), sqlite.Rows(right), true);
    ASSERT_EQ(expected.size(), size_t(20 * copies));
    RowList ours = Select(query);
    std::sort(ours.begin(), ours.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ours, expected) << copies << " of each value on the right";
  }
  // The same rows through EXCEPT ALL, the other form that keeps duplicates.
  RowList ours = Select("SELECT a.m1 FROM t0 a EXCEPT ALL SELECT z.m1 FROM t2 z");
  RowList expected = MultisetMerge(sqlite.Rows("SELECT a.m1 FROM t0 a"), sqlite.Rows(right), false);
  std::sort(ours.begin(), ours.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ours, expected);
}

}  // namespace
}  // namespace kolvex

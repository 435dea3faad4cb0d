// Scripts of definition and data statements through the query component: the
// application's schema script into an empty folder, parameterised DELETE, INSERT and
// UPDATE statements, and transactions a script begins.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table_testing.h"
#include "platform/rtl/exceptions.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

// Reads in binary mode so the script's bytes, line ends included, reach the parser unchanged. A
// file that can't be opened yields an empty string, not an error; callers have to check that they
// got something.
std::string ReadScript(const std::string& Name) {
  std::ifstream in(std::string(KOLVEX_SQL_TESTDATA) + "/" + Name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Line and column (in characters) of byte Offset of Text.
std::pair<int, int> PositionOf(const std::string& Text, size_t Offset) {
  int line = 1, column = 1;
  for (size_t i = 0; i < Offset; ++i) {
    if (Text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

// Keeps the queries a test makes alive until teardown, all bound to the session "Tests" and the
// database "Books". TearDown destroys them before the base teardown runs, so none outlives what
// that releases.
class QueryScriptTest : public testing_tables::BooksFixture {
 protected:
  void TearDown() override {
    queries.clear();
    BooksFixture::TearDown();
  }
  // The returned reference stays good while later calls grow the vector, because the vector holds
  // pointers and the query itself doesn't move.
  TKOLVEXQuery& NewQuery(const std::string& SQL) {
    queries.push_back(std::make_unique<TKOLVEXQuery>());
    TKOLVEXQuery& q = *queries.back();
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText(SQL);
    return q;
  }
  int Exec(const std::string& SQL) { return books->Execute(SQL); }
  // Gives one string per row in result order. NULL comes back as "<null>", so a check can tell it
  // from an empty string.
  std::vector<std::string> Column(const std::string& SQL, const std::string& Field) {
    TKOLVEXQuery& q = NewQuery(SQL);
    q.Open();
    std::vector<std::string> values;
    for (; !q.Eof(); q.Next())
      values.push_back(q.FieldByName(Field)->IsNull() ? "<null>" : q.FieldByName(Field)->AsString());
    q.Close();
    return values;
  }
  std::vector<std::unique_ptr<TKOLVEXQuery>> queries;
};

TEST_F(QueryScriptTest, SchemaScriptRunsIntoAnEmptyFolder) {
  // The two comment lines put multi-byte text ahead of the first statement, so byte offsets and
  // character positions differ when the error position is checked below.
  const std::string script =
      "-- 宗教法人会計のテーブル\n/* 作成スクリプト: 一上 */\n" + ReadScript("MakeTableW.sql");
  int creates = 0, indexes = 0;
  for (size_t at = script.find("CREATE TABLE"); at != std::string::npos; at = script.find("CREATE TABLE", at + 1)) ++creates;
  for (size_t at = script.find("CREATE INDEX"); at != std::string::npos; at = script.find("CREATE INDEX", at + 1)) ++indexes;
  // Stops the test if the script wasn't read: an empty text would give zero counts, and the
  // comparisons below would prove nothing.
  ASSERT_GT(creates, 20);
  ASSERT_GT(indexes, 5);
  TKOLVEXQuery& q = NewQuery(script);
  int statements = 0;
  q.AfterExecute = [&](TKOLVEXQuery&) { ++statements; };
  q.ExecSQL();
  EXPECT_FALSE(q.Active());
  // AfterExecute has to fire once per statement, so the count matches the CREATEs found in the
  // text. This holds only while the script contains no other kind of statement.
  EXPECT_EQ(statements, creates + indexes);
  db::TStringList names;
  session->GetTableNames("Books", names);
  EXPECT_EQ(names.Count(), creates);
  EXPECT_NE(names.IndexOf("WTBL8"), -1);
  // Run again: IF NOT EXISTS makes every statement a no-op.
  statements = 0;
  q.ExecSQL();
  EXPECT_EQ(statements, creates + indexes);

  // An error in the seventh statement is reported where it stands in the whole script.
  size_t seventh = 0;
  // The first search starts at 0 and each later one a byte past the previous match, so the seventh
  // pass lands on the seventh CREATE. The misspelling below has the same length, six letters, so
  // no offset shifts.
  for (int i = 0; i < 7; ++i) seventh = script.find("CREATE ", seventh + (i ? 1 : 0));
  std::string broken = script;
  broken.replace(seventh, 6, "CRAETE");
  const auto [line, column] = PositionOf(broken, seventh);
  TKOLVEXQuery& bad = NewQuery(broken);
  try {
    bad.ExecSQL();
    FAIL() << "the broken statement ran";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorLine, line) << e.what();
    EXPECT_EQ(e.ErrorColumn, column) << e.what();
  }
}

TEST_F(QueryScriptTest, ParameterCases) {
  Exec("CREATE TABLE denpyou1 (SNo INTEGER, Sub_No INTEGER, flgT INTEGER, tekiyou1 VARCHAR(40), "
       "kubun CHAR(4), memo MEMO, PRIMARY KEY (SNo, Sub_No))");
  Exec("CREATE TABLE denpyou1B (SNo INTEGER, Sub_No INTEGER, flgT INTEGER, PRIMARY KEY (SNo, Sub_No))");
  // Resets both tables before each case, which also removes rows an earlier case added. flgT is i
  // % 3, so SNo 1 to 6 hold 1, 2, 0, 1, 2, 0: two rows for each value.
  auto fill = [&] {
    Exec("DELETE FROM denpyou1");
    Exec("DELETE FROM denpyou1B");
    for (int i = 1; i <= 6; ++i) {
      const std::string v = std::to_string(i) + ", 1, " + std::to_string(i % 3);
      Exec("INSERT INTO denpyou1 (SNo, Sub_No, flgT, tekiyou1) VALUES (" + v + ", 'a:b')");
      Exec("INSERT INTO denpyou1B (SNo, Sub_No, flgT) VALUES (" + v + ")");
    }
  };
  // Set gives the parameters their values after the SQL text is assigned and before the run; Rows
  // is the expected RowsAffected, and Check looks at the tables afterwards, for refused cases too.
  struct Case {
    const char* Name;
    std::string SQL;
    std::function<void(TKOLVEXParams&)> Set;
    int Rows;  // -1: refused
    std::function<void()> Check;
  };
  const std::string long513(513, 'L');
  // The counts follow from fill. PM1 = 1 matches SNo 1 and 4, so one DELETE affects 2 rows. PM1 =
  // 0 matches SNo 3 and 6 in both tables, so the two-statement script sums to 2 + 2 = 4 and leaves
  // four rows in each.
  std::vector<Case> cases = {
      {"one DELETE", "Delete from denpyou1 where flgT=:PM1",
       [](TKOLVEXParams& p) { p.ParamByName("PM1")->SetAsInteger(1); }, 2,
       [&] { EXPECT_EQ(Column("SELECT SNo FROM denpyou1", "SNo").size(), 4u); }},
      {"one PM1 serves two DELETEs", "Delete from denpyou1 where flgT=:PM1;\nDelete from denpyou1B where flgT=:PM1",
       [](TKOLVEXParams& p) { p.ParamByName("PM1")->SetAsInteger(0); }, 4,
       [&] { EXPECT_EQ(Column("SELECT SNo FROM denpyou1B", "SNo").size(), 4u); }},
      {"typed by its suffix", "UPDATE denpyou1 SET flgT = 9 WHERE SNo > :n::integer",
       [](TKOLVEXParams& p) {
         // The ::integer suffix has already typed the parameter before it gets a value. The text
         // "4" then compares as a number, and SNo > 4 matches rows 5 and 6.
         EXPECT_EQ(p.ParamByName("n")->DataType(), db::ftInteger);
         p.ParamByName("n")->SetText("4");
       },
       2, [&] { EXPECT_EQ(Column("SELECT flgT FROM denpyou1 WHERE SNo = 6", "flgT"), (std::vector<std::string>{"9"})); }},
      {"colons in quotes and brackets", "UPDATE [denpyou1] SET tekiyou1 = ':x::y' WHERE tekiyou1 = 'a:b' AND SNo = :S",
       [](TKOLVEXParams& p) {
         // Only :S counts as a parameter; the colons inside the quoted literals stay text.
         EXPECT_EQ(p.Count(), 1);
         p.ParamByName("S")->SetAsInteger(3);
       },
       1, [&] { EXPECT_EQ(Column("SELECT tekiyou1 FROM denpyou1 WHERE SNo = 3", "tekiyou1"), (std::vector<std::string>{":x::y"})); }},
      {"blank strings", "UPDATE denpyou1 SET tekiyou1 = :T, kubun = :K WHERE SNo = 2",
       [](TKOLVEXParams& p) {
         // Blanks sent as a string into the VARCHAR column read back as NULL, while blanks sent as
         // ftFixedChar into the CHAR column are kept. fill leaves kubun unset, so exactly one row
         // is then not NULL.
         p.ParamByName("T")->SetAsString("   ");
         p.ParamByName("K")->SetDataType(db::ftFixedChar);
         p.ParamByName("K")->SetText("  ");
       },
       1, [&] {
         EXPECT_EQ(Column("SELECT tekiyou1 FROM denpyou1 WHERE SNo = 2", "tekiyou1"), (std::vector<std::string>{"<null>"}));
         EXPECT_EQ(Column("SELECT kubun FROM denpyou1 WHERE kubun IS NOT NULL", "kubun").size(), 1u);
       }},
      {"513 bytes travel as a memo", "UPDATE denpyou1 SET memo = :M WHERE SNo = 4",
       [&](TKOLVEXParams& p) { p.ParamByName("M")->SetAsString(long513); }, 1,
       [&] { EXPECT_EQ(Column("SELECT memo FROM denpyou1 WHERE SNo = 4", "memo"), (std::vector<std::string>{long513})); }},
      {"Japanese names", "INSERT INTO denpyou1 (SNo, Sub_No, tekiyou1) VALUES (:伝票番号, 1, :摘要)",
       [](TKOLVEXParams& p) {
         p.ParamByName("伝票番号")->SetAsInteger(70);
         p.ParamByName("摘要")->SetAsString("会費収入");
       },
       1, [&] { EXPECT_EQ(Column("SELECT tekiyou1 FROM denpyou1 WHERE SNo = 70", "tekiyou1"), (std::vector<std::string>{"会費収入"})); }},
  };
  // The names run from p0 to p plus kMaxPackedParams, which is one parameter more than the limit.
  std::string many = "DELETE FROM denpyou1 WHERE SNo IN (:p0";
  for (int i = 1; i <= kMaxPackedParams; ++i) many += ", :p" + std::to_string(i);
  many += ")";
  cases.push_back({"1025 parameters refused", many,
                   [](TKOLVEXParams& p) {
                     // Every parameter gets a value, so a missing one can't be the reason for the
                     // refusal. The values include 1 to 6, so a DELETE that did run would empty
                     // the table, and the six-row check would show it.
                     for (int i = 0; i < p.Count(); ++i) p[i]->SetAsInteger(i);
                   },
                   -1, [&] { EXPECT_EQ(Column("SELECT SNo FROM denpyou1", "SNo").size(), 6u); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fill();
    TKOLVEXQuery& q = NewQuery(c.SQL);
    c.Set(q.Params());
    if (c.Rows < 0) {
      EXPECT_NE(ErrorOf([&] { q.ExecSQL(); }).find("Too many parameters"), std::string::npos);
    } else {
      q.ExecSQL();
      EXPECT_EQ(q.RowsAffected(), c.Rows);
    }
    EXPECT_FALSE(q.Active());
    // Whether the script ran or was refused, the query must not keep the database held for a
    // cursor.
    EXPECT_FALSE(q.HoldsDatabaseFor(dpCursor));
    c.Check();
  }
}

TEST_F(QueryScriptTest, ScriptTransactionsRollBackOnlyWhatTheScriptBegan) {
  Exec("CREATE TABLE kamoku (code INTEGER, name VARCHAR(20), PRIMARY KEY (code))");
  Exec("INSERT INTO kamoku (code, name) VALUES (1, '現金')");
  const std::string folder = dir.str();
  // Another process reads the row whenever the parent asks.
  testing_support::ChildProcess child([&]() -> int {
    for (;;) {
      if (!child.FromParent()) return 0;
      // Each request opens a new session, database and table, so the answer comes from a fresh
      // opening and not from objects left by the previous one.
      TKOLVEXSession side;
      side.SetSessionName("Side");
      auto database = std::make_unique<TKOLVEXDatabase>(&side);
      database->SetDatabaseName("Shared");
      database->SetDirectory(folder);
      TKOLVEXTable t;
      t.SetSessionName("Side");
      t.SetDatabaseName("Shared");
      t.SetTableName("kamoku");
      t.Open();
      // The temporary stream closes at the end of this statement, so the file is complete before
      // ToParent tells the parent to read it.
      std::ofstream(folder + "seen.txt") << t.FieldByName("name")->AsString();
      t.Close();
      database.reset();
      child.ToParent();
    }
  });
  auto otherProcessSees = [&]() -> std::string {
    child.ToChild();
    // If the child has gone, the returned text matches no expected name and the comparison fails
    // with a readable value.
    if (!child.FromChild()) return "<no answer>";
    std::ifstream in(folder + "seen.txt");
    std::string seen;
    in >> seen;
    return seen;
  };

  // The UPDATE succeeds before the SELECT fails on a table that doesn't exist, so there is a
  // change to undo. Both the other process and this session must still see the old name.
  TKOLVEXQuery& q = NewQuery(
      "START TRANSACTION;\nUPDATE kamoku SET name = '預金' WHERE code = 1;\nSELECT * FROM Nowhere");
  EXPECT_NE(ErrorOf([&] { q.ExecSQL(); }), "");
  EXPECT_FALSE(books->InTransaction());
  EXPECT_EQ(otherProcessSees(), "現金");
  EXPECT_EQ(Column("SELECT name FROM kamoku", "name"), (std::vector<std::string>{"現金"}));

  // After a COMMIT the change is the database's: the later failure leaves it.
  TKOLVEXQuery& committed = NewQuery(
      "START TRANSACTION;\nUPDATE kamoku SET name = '預金' WHERE code = 1;\nCOMMIT;\nSELECT * FROM Nowhere");
  EXPECT_NE(ErrorOf([&] { committed.ExecSQL(); }), "");
  EXPECT_EQ(otherProcessSees(), "預金");

  // A transaction the caller began is the caller's to end.
  books->StartTransaction(nullptr);
  // This script has no START TRANSACTION, so its failure must leave the caller's transaction open.
  // The caller's Rollback then returns the row to the name committed by the previous script.
  TKOLVEXQuery& inside = NewQuery("UPDATE kamoku SET name = '会費' WHERE code = 1;\nSELECT * FROM Nowhere");
  EXPECT_NE(ErrorOf([&] { inside.ExecSQL(); }), "");
  EXPECT_TRUE(books->InTransaction());
  books->Rollback();
  EXPECT_EQ(Column("SELECT name FROM kamoku", "name"), (std::vector<std::string>{"預金"}));
}

// A silent abort from the handlers that run before a statement (BeforeExecute, or
// OnGetParams of a statement with parameters) ends the script like an error: the
// transaction the script began is rolled back, never left open.
TEST_F(QueryScriptTest, AnAbortBeforeAStatementRollsBackWhatTheScriptBegan) {
  Exec("CREATE TABLE kamoku (code INTEGER, name VARCHAR(20), PRIMARY KEY (code))");
  Exec("INSERT INTO kamoku (code, name) VALUES (1, '現金')");
  for (const bool fromGetParams : {false, true}) {
    SCOPED_TRACE(fromGetParams ? "OnGetParams" : "BeforeExecute");
    // Only the DELETE has a parameter, so OnGetParams first fires there; the BeforeExecute handler
    // waits for stDelete to stop at the same point. Either way the UPDATE has already run inside
    // the script's transaction.
    TKOLVEXQuery& q = NewQuery(
        "START TRANSACTION;\nUPDATE kamoku SET name = '預金' WHERE code = 1;\nDELETE FROM kamoku WHERE code = :C");
    if (fromGetParams)
      q.OnGetParams = [](TKOLVEXQuery&) { throw rtl::EAbort(); };
    else
      q.BeforeExecute = [](TKOLVEXQuery& Q) {
        if (Q.SQLStatementType() == stDelete) throw rtl::EAbort();
      };
    EXPECT_THROW(q.ExecSQL(), rtl::EAbort);
    EXPECT_FALSE(books->InTransaction());
    // Ends a transaction left open by a failed expectation, so it can't carry over into the second
    // round.
    if (books->InTransaction()) books->Rollback();
    EXPECT_EQ(Column("SELECT name FROM kamoku", "name"), (std::vector<std::string>{"現金"}));
  }
}

// OnQueryProgress hears a SELECT's progress, but whatever it answers the result is whole.
TEST_F(QueryScriptTest, AQueryProgressHandlerCannotCutAResultShort) {
  Exec("CREATE TABLE nums (n INTEGER)");
  std::string inserts;
  for (int n = 1; n <= 300; ++n) inserts += "INSERT INTO nums (n) VALUES (" + std::to_string(n) + ");\n";
  NewQuery(inserts).ExecSQL();
  TKOLVEXQuery& q = NewQuery("SELECT n FROM nums WHERE n > 0 ORDER BY n DESC");
  int heard = 0;
  q.OnQueryProgress = [&](TKOLVEXQuery&, uint16_t, bool& Stop) {
    ++heard;
    Stop = true;
  };
  q.Open();
  // Without this check the test would also pass if the handler were never called, and its Stop
  // answer would have been tested by nothing.
  EXPECT_GT(heard, 0);
  EXPECT_EQ(q.RecordCount(), 300);
  q.Close();
}

}  // namespace
}  // namespace kolvex::comp

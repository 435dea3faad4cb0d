// Bad statements: each is refused with the exact message, line and column, nothing of it
// is kept as parameters, and every message ends with the statement's own context.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/sql_testing.h"

namespace kolvex {
namespace {

using sql_testing::SqlFixture;

// Runs malformed SQL statements through the parser and compares each refusal with a written-out
// expectation. A table pairs a statement with the message and position it must give, and one test
// walks that table through the fixture. A second test covers what the table cannot: a statement
// that starts partway into a longer script, and the database name carried by the thrown error.
// Adding a case for a statement that stands alone takes only a new table row.
struct ErrorCase {
  // Serves twice: it is the input handed to the parser and the label printed when an expectation
  // on the row fails.
  const char* text;
  // Compared whole, so spacing and punctuation count. The "Invalid expression INTO found  in" rows
  // really do expect two blanks before "in".
  const char* message;
  // Both count from 1. In "CREATE VIEW x" seven characters precede VIEW, so column 8 is expected.
  // When something is missing at the end of the text, the position is one past the last character:
  // "OPTIMIZE" has 8 characters and expects column 9, and the empty statement expects 1, 1.
  int32_t line, column;
};

// Adds nothing to SqlFixture; the separate name groups these tests in gtest's output and filters.
// gtest builds a new fixture object for each test, but the rows of the table below share a single
// one.
class SqlErrors : public SqlFixture {};

// The ending of a message follows how far parsing got. "ALTER x" fails before the kind of
// statement is settled and ends in plain "SQL statement", while "ALTER TABLE T ADD A" names ALTER
// TABLE. A nested query reports as SELECT even inside an INSERT, and the outer name returns once
// its parenthesis closes, as in the DELETE row ending in COMMIT. The position is not always that
// of the word quoted: "SELECT a FROM T X, U X" complains of X but points at the table U in column
// 20, and the VARCHAR(0) row points at the column name A in column 17.
const ErrorCase kErrors[] = {
    // Dispatch: the expected words of the first and second word.
    {"FOO BAR",
     "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
     "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found FOO "
     "in SQL statement",
     1, 1},
    {"", "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
         "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement",
     1, 1},
    {"CREATE VIEW x", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
    {"ALTER x", "Expected TABLE but instead found x in SQL statement", 1, 7},
    {"OPTIMIZE", "Missing TABLE in SQL statement", 1, 9},
    {"DROP x", "Expected TABLE or INDEX but instead found x in SQL statement", 1, 6},
    {"START x", "Expected TRANSACTION but instead found x in SQL statement", 1, 7},
    {"(INSERT", "Expected SELECT but instead found INSERT in SQL statement", 1, 2},
    {"COMMIT FLUSH WORK", "Expected end of statement but instead found WORK in COMMIT SQL statement", 1, 14},
    // SELECT.
    {"SELECT a FROM T INTO X", "Expected end of statement but instead found INTO in SELECT SQL statement", 1, 17},
    {"SELECT a INTO X FROM T WHERE b IN (SELECT c INTO Y FROM U)",
     "Invalid expression INTO found  in SELECT SQL statement", 1, 45},
    {"SELECT a FROM T UNION SELECT a INTO X FROM U",
     "Invalid expression INTO found  in SELECT SQL statement", 1, 32},
    {"SELECT * FROM a FULL JOIN b ON a.x = b.x", "Invalid expression FULL found  in SELECT SQL statement", 1, 17},
    {"SELECT * FROM a x FULL OUTER JOIN b ON a.x = b.x",
     "Invalid expression FULL found  in SELECT SQL statement", 1, 19},
    {"SELECT * FROM a LEFT b", "Expected JOIN but instead found b in SELECT SQL statement", 1, 22},
    {"SELECT * FROM a LEFT JOIN b", "Missing ON in SELECT SQL statement", 1, 28},
    {"SELECT * FROM (a LEFT JOIN b ON a.x=b.x", "Missing ) in SELECT SQL statement", 1, 40},
    {"SELECT * FROM (a) WHERE b = 1", "Expected ) but instead found ) in SELECT SQL statement", 1, 17},
    {"SELECT a", "Missing FROM in SELECT SQL statement", 1, 9},
    {"SELECT a FROM", "Missing table name in SELECT SQL statement", 1, 14},
    {"SELECT a FROM T AS 5", "Expected table correlation name but instead found 5 in SELECT SQL statement", 1, 20},
    {"(SELECT a FROM T", "Missing ) in SELECT SQL statement", 1, 17},
    {"SELECT a FROM T ORDER BY a UNION SELECT a FROM U",
     "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 28},
    {"SELECT a FROM T UNION INSERT INTO U", "Expected SELECT but instead found INSERT in SELECT SQL statement", 1, 23},
    {"SELECT a FROM T GROUP a", "Expected BY but instead found a in SELECT SQL statement", 1, 23},
    {"SELECT a FROM T ORDER BY a + 1", "Expected end of statement but instead found + in SELECT SQL statement", 1, 28},
    {"SELECT a FROM T ORDER BY 'x'",
     "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'x' in "
     "SELECT SQL statement",
     1, 26},
    {"SELECT a FROM T TOP x", "Expected Integer but instead found x in SELECT SQL statement", 1, 21},
    {"SELECT a FROM T LOCALE CODE 99999", "Expected locale code but instead found 99999 in SELECT SQL statement", 1, 29},
    {"SELECT a FROM T LOCALE Nowhere", "Expected locale constant but instead found Nowhere in SELECT SQL statement", 1, 24},
    {"SELECT a FROM T ENCRYPTED 'x'", "Expected WITH but instead found 'x' in SELECT SQL statement", 1, 27},
    {"SELECT a FROM T ENCRYPTED WITH x", "Expected String but instead found x in SELECT SQL statement", 1, 32},
    {"SELECT @x", "Expected @ but instead found x in SELECT SQL statement", 1, 9},
    {"SELECT @@x", "Expected IDENTITY but instead found x in SELECT SQL statement", 1, 10},
    {"SELECT a FROM T X, U X", "Duplicate table or table correlation name X in SELECT SQL statement", 1, 20},
    {"SELECT a FROM T LEFT JOIN t ON a = b", "Duplicate table or table correlation name t in SELECT SQL statement", 1, 27},
    // Select items: result names, aggregates.
    {"SELECT a AS 'x' FROM T", "Expected column name but instead found 'x' in SELECT SQL statement", 1, 13},
    {"SELECT SUM(SUM(a)) FROM T", "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 12},
    {"SELECT SUM(a) * b FROM T", "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1, 17},
    {"SELECT 1 + MAX(a + MIN(b)) FROM T", "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 20},
    {"SELECT LIST(a, b) FROM T", "Expected constant value but instead found b in SELECT SQL statement", 1, 16},
    {"SELECT a FROM T WHERE SUM(a) > 1", "Invalid expression SUM found  in SELECT SQL statement", 1, 23},
    // INSERT, UPDATE, DELETE.
    {"UPDATE T SET a = 1 FROM U", "Expected UPDATE table name but instead found U in UPDATE SQL statement", 1, 25},
    {"UPDATE T SET a = 1 FROM db\\U", "Expected UPDATE table name but instead found db\\U in UPDATE SQL statement", 1, 25},
    {"UPDATE T X SET a = 1 FROM T Y",
     "Expected UPDATE table correlation name but instead found Y in UPDATE SQL statement", 1, 29},
    {"UPDATE T SET a 1", "Expected = but instead found 1 in UPDATE SQL statement", 1, 16},
    {"UPDATE T a = 1", "Expected SET but instead found = in UPDATE SQL statement", 1, 12},
    {"UPDATE 5 SET a = 1", "Expected table name but instead found 5 in UPDATE SQL statement", 1, 8},
    {"DELETE FROM T COMMIT", "Missing INTERVAL and/or FLUSH in DELETE SQL statement", 1, 21},
    {"DELETE FROM T COMMIT WORK", "Expected INTERVAL and/or FLUSH but instead found WORK in DELETE SQL statement", 1, 22},
    {"DELETE FROM T COMMIT INTERVAL x", "Expected Integer but instead found x in DELETE SQL statement", 1, 31},
    {"DELETE FROM T WHERE a IN (SELECT b FROM U) COMMIT",
     "Missing INTERVAL and/or FLUSH in DELETE SQL statement", 1, 50},
    {"DELETE T", "Expected FROM but instead found T in DELETE SQL statement", 1, 8},
    {"INSERT T VALUES (1)", "Expected INTO but instead found T in INSERT SQL statement", 1, 8},
    {"INSERT INTO T VALUES 1", "Expected ( but instead found 1 in INSERT SQL statement", 1, 22},
    {"INSERT INTO T (a, b VALUES (1)", "Expected ) but instead found VALUES in INSERT SQL statement", 1, 21},
    {"INSERT INTO T (a) 5", "Expected VALUES or SELECT but instead found 5 in INSERT SQL statement", 1, 19},
    {"INSERT INTO T (a) VALUES (1, 2", "Missing ) in INSERT SQL statement", 1, 31},
    {"INSERT INTO T (1) VALUES (1)", "Expected column name but instead found 1 in INSERT SQL statement", 1, 16},
    {"INSERT INTO T (SELECT a FROM U", "Missing ) in SELECT SQL statement", 1, 31},
    // Definition statements.
    {"CREATE TABLE T (A INTEGER, B)", "Expected SQL data type but instead found ) in CREATE TABLE SQL statement", 1, 29},
    {"CREATE TABLE T (A INTEGER CHARCASE MIXED)",
     "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement", 1, 36},
    {"CREATE TABLE T (A INTEGER DEFAULT x)", "Expected default expression but instead found x in CREATE TABLE SQL statement", 1, 35},
    {"CREATE TABLE T (A INTEGER MIN (1))", "Expected minimum expression but instead found ( in CREATE TABLE SQL statement", 1, 31},
    {"CREATE TABLE T (A INTEGER MAX -)", "Expected maximum expression but instead found ) in CREATE TABLE SQL statement", 1, 32},
    {"CREATE TABLE T (A INTEGER DEFAULT -'x')",
     "Expected default expression but instead found 'x' in CREATE TABLE SQL statement", 1, 36},
    {"CREATE TABLE T (A INTEGER, PRIMARY (A))", "Expected KEY but instead found ( in CREATE TABLE SQL statement", 1, 36},
    {"CREATE TABLE T (A INTEGER, PRIMARY KEY (A) COMPRESS ALL)",
     "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found ALL in CREATE TABLE SQL statement", 1, 53},
    {"CREATE TABLE T (A INTEGER USER OTHER VERSION 1)",
     "Expected MAJOR or MINOR but instead found OTHER in CREATE TABLE SQL statement", 1, 32},
    {"CREATE TABLE T (A INTEGER, INDEX PAGE SIZE 1)", "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", 1, 34},
    {"CREATE TABLE T (A VARCHAR(0))",
     "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL statement", 1, 17},
    {"CREATE TABLE T (A INTEGER TEXT INDEX (A) STOP WORDS x)",
     "Expected constant value but instead found x in CREATE TABLE SQL statement", 1, 53},
    {"CREATE TABLE T (A INTEGER USER MAJOR VERSION 65536)",
     "Expected Integer but instead found 65536 in CREATE TABLE SQL statement", 1, 46},
    {"CREATE TABLE T (A MEMO COMPRESS -1)", "Expected Integer but instead found - in CREATE TABLE SQL statement", 1, 33},
    {"CREATE INDEX ON T (A)", "Expected ON but instead found T in CREATE INDEX SQL statement", 1, 17},
    {"CREATE UNIQUE I ON T (A)", "Expected INDEX but instead found I in CREATE UNIQUE SQL statement", 1, 15},
    {"CREATE INDEX I ON T", "Missing ( in CREATE INDEX SQL statement", 1, 20},
    {"ALTER TABLE T ADD A", "Missing SQL data type in ALTER TABLE SQL statement", 1, 20},
    {"ALTER TABLE T ADD A INTEGER AT x", "Expected Integer but instead found x in ALTER TABLE SQL statement", 1, 32},
    {"ALTER TABLE T DROP PRIMARY", "Missing KEY in ALTER TABLE SQL statement", 1, 27},
    {"DROP INDEX T.", "Missing index name in DROP INDEX SQL statement", 1, 14},
    // Maintenance statements.
    {"EXPORT TABLE T TO 'file.txt'", "Expected file name but instead found 'file.txt' in EXPORT TABLE SQL statement", 1, 19},
    {"EXPORT TABLE T TO F DELIMITER x", "Expected constant value but instead found x in EXPORT TABLE SQL statement", 1, 31},
    {"EXPORT TABLE T TO F DATE x", "Expected date format string but instead found x in EXPORT TABLE SQL statement", 1, 26},
    {"EXPORT TABLE T TO F COLUMNS (1)", "Expected column name but instead found 1 in EXPORT TABLE SQL statement", 1, 30},
    {"IMPORT TABLE T TO F", "Expected FROM but instead found TO in IMPORT TABLE SQL statement", 1, 16},
    {"RENAME TABLE T U", "Expected TO but instead found U in RENAME TABLE SQL statement", 1, 16},
    {"OPTIMIZE TABLE T ON 'i'", "Expected index name but instead found 'i' in OPTIMIZE TABLE SQL statement", 1, 21},
    {"EMPTY TABLE IF T", "Expected EXISTS but instead found T in EMPTY TABLE SQL statement", 1, 16},
    // Positions on later lines: a statement of a script.
    {"SELECT a\r\nFROM t\r\nWHERE a = = 1", "Expected expression but instead found = in SELECT SQL statement", 3, 11},
};

// The checks are EXPECT rather than ASSERT, so a mismatch in one row does not hide the rows after
// it, and a changed message shows up in a single run for each row it touches.
TEST_F(SqlErrors, EachBadStatementIsRefusedWithItsMessageAndPosition) {
  for (const ErrorCase& c : kErrors) {
    const sql_testing::ParseFailure f = Failure(c.text);
    // One code covers syntax errors and refusals of well-formed text alike, such as duplicate
    // correlation names, nested aggregates or a zero length. The statement is streamed because a
    // failure in this loop reports the same source line whichever row caused it.
    EXPECT_EQ(f.code, KOLVEX_SQLPARSE) << c.text;
    EXPECT_EQ(f.message, c.message) << c.text;
    // Line and column are checked apart so that a failure tells which of the two moved.
    EXPECT_EQ(f.line, c.line) << c.text;
    EXPECT_EQ(f.column, c.column) << c.text;
  }
}

// The same statement is parsed twice from the same starting place, first on one line and then
// split before WHERE, so that only the line end can account for the difference in columns.
TEST_F(SqlErrors, OffsetsPlaceAStatementInsideItsScript) {
  // The second statement of a script starts on line 4, column 9: its first line's
  // columns are shifted, later lines start at column 1.
  sql_testing::ParseFailure f = Failure("SELECT a FROM t WHERE ) = 1", 4, 9);
  // No line end comes before the error, so the starting line is reported unchanged.
  EXPECT_EQ(f.line, 4);
  // Twenty-two characters precede the ")", so it stands at 9 + 22 = 31. Adding its 1-based column,
  // 23, would count the first character twice and give 32.
  EXPECT_EQ(f.column, 9 + 22);
  f = Failure("SELECT a FROM t\nWHERE ) = 1", 4, 9);
  // One line end precedes the error: 4 + 1 = 5.
  EXPECT_EQ(f.line, 5);
  // "WHERE " is six characters, so the ")" is in column 7. Were the starting column applied here
  // as well, the result would be 15.
  EXPECT_EQ(f.column, 7);
  // The database's name travels with the error.
  try {
    // A bare SELECT is incomplete, so this call must throw. Prepare is called directly because the
    // check needs the exception object itself, not the ParseFailure that Failure returns.
    Prepare("SELECT");
    // Reached only when Prepare accepts the statement. Without this line the catch block would be
    // skipped and the test would pass having checked nothing.
    ADD_FAILURE();
  } catch (const EKOLVEXEngineError& e) {
    // The expected name is read from the open database rather than written out, so the check does
    // not depend on what the fixture calls it.
    EXPECT_EQ(e.ErrorDatabaseName, db->ProperDatabaseName());
  }
}

}  // namespace
}  // namespace kolvex

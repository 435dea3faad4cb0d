// SELECT on one table over the real voucher table denpyou1 (10,000 lines): live and
// canned results against the test's own computation, grouping with parameters, plans,
// errors with their positions, parameter binding, aborts and the table's release.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/sql/select_testing.h"

namespace kolvex {
namespace {

using select_testing::DateLiteral;
using select_testing::kFirstDay;
using select_testing::Param;
using select_testing::SelectFixture;
using select_testing::Voucher;

// Runs SELECT statements through the engine and compares what comes back with rows worked out in
// plain C++ from model, the in-memory list of the lines in denpyou1. Each test takes a fixture
// with the table already filled, runs a text through Run, or prepares a handle once and runs it
// again with Execute, and turns the result cursor into text rows with Rows. Expected rows are
// built in the same form, fields joined by a bar and NULL spelled out, so a comparison is one of
// string lists. A result is either live, a cursor on the table itself, or canned, a copy with its
// own rows, and many tests turn on which one came back. A statement handle owns its result, so
// tests free it before opening the table exclusively.
class SelectOnDenpyou : public SelectFixture {
 protected:
  // googletest makes a new fixture object and calls this before every test, so a test may edit or
  // add lines without another test seeing them. The base class sets up first, and MakeDenpyou then
  // fills the table.
  void SetUp() override {
    SelectFixture::SetUp();
    MakeDenpyou(10000);
  }

  std::vector<std::string> Expected(const std::function<bool(const Voucher&)>& Keep,
                                    const std::function<std::string(const Voucher&)>& Show) {
    std::vector<std::string> rows;
    for (const Voucher& v : model)
      if (Keep(v)) rows.push_back(Show(v));
    return rows;
  }
};

// Shows that a live result shares the table's storage: the cursor is the source table's own, and a
// change made through it is found again by a second, independent statement.
TEST_F(SelectOnDenpyou, ALiveResultIsTheTablesOwnFilteredCursorAndEditsReachTheTable) {
  auto s = Run("SELECT * FROM denpyou1 WHERE FlgT = 2 AND Lkingaku > 600", true);
  ASSERT_TRUE(s->IsLiveResult());
  TKOLVEXCursor& live = *s->ResultCursor();
  // The addresses are compared, not the contents: a copy with equal rows would fail here.
  EXPECT_EQ(&live, s->DataQuery()->MasterSourceTable()->FCursor.get());
  size_t expected = 0;
  for (const Voucher& v : model) expected += v.FlgT == 2 && v.Lkingaku > 600;
  // With no matching line the counts below would agree at zero and prove nothing, so the test
  // stops here if the filter finds none.
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(size_t(live.RecordCount()), expected);
  EXPECT_EQ(Rows(live).size(), expected);
  EXPECT_EQ(s->RowsAffected(), int32_t(expected));

  // An edit through the live result is an edit of denpyou1.
  std::vector<uint8_t> row(live.RecordSize());
  live.SetToBegin();
  ASSERT_EQ(live.GetNextRecord(row.data()), 0);
  // The key of the row is read before the edit, because the handle and its cursor are gone by the
  // time the row is looked up again.
  const std::string sno = ValueText(live, 1, row.data()), sub = ValueText(live, 2, row.data());
  ASSERT_EQ(live.GetCurrentRecord(row.data(), true), 0);
  // Field numbers count from 1 in table order under SELECT *, and number 11 is tekiyou2, the
  // column the check reads back.
  live.PutField(11, row.data(), "changed");
  live.ModifyRecord(row.data());
  // Freeing the handle ends the live cursor, so the check can only find the new text in the table.
  s.reset();
  auto check = Run("SELECT tekiyou2 FROM denpyou1 WHERE SNo = " + sno + " AND Sub_No = " + sub);
  // A list of exactly one row also shows that SNo and Sub_No together pick out a single line.
  EXPECT_EQ(Rows(*check->ResultCursor()), std::vector<std::string>{"changed"});
}

// An ORDER BY normally needs a sorted copy; here an index already gives the order, so the result
// can stay live. The index name is checked as well as the rows, since the right rows alone would
// not show how they were ordered.
TEST_F(SelectOnDenpyou, ALiveOrderByIsServedByTheHizukeIndex) {
  auto s = Run("SELECT hizuke, SNo, Sub_No, Lcode FROM denpyou1 WHERE hizuke < " +
                   DateLiteral(kFirstDay + 30) + " ORDER BY hizuke, SNo",
               true);
  ASSERT_TRUE(s->IsLiveResult());
  EXPECT_EQ(s->ResultCursor()->IndexName(), "hizuke");
  std::vector<Voucher> sorted;
  for (const Voucher& v : model)
    if (v.hizuke < kFirstDay + 30) sorted.push_back(v);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Voucher& a, const Voucher& b) {
    // Sub_No is not in the query's ORDER BY, yet the rows are compared one by one in order. Lines
    // with equal hizuke and SNo must therefore come out of the index by ascending Sub_No.
    return std::tie(a.hizuke, a.SNo, a.Sub_No) < std::tie(b.hizuke, b.SNo, b.Sub_No);
  });
  std::vector<std::string> expected;
  // Rows gives a date as its day number, so hizuke is written as a plain integer here and not as a
  // date text.
  for (const Voucher& v : sorted)
    expected.push_back(std::to_string(v.hizuke) + "|" + std::to_string(v.SNo) + "|" +
                       std::to_string(v.Sub_No) + "|" + v.Lcode);
  EXPECT_EQ(Rows(*s->ResultCursor()), expected);
}

// Each block below works out one query's rows from the model and adds a Case; the loop at the end
// runs them all in the same way. Despite the test's name, three of the cases expect a live result.
TEST_F(SelectOnDenpyou, CannedResultsGiveTheRowsOfTheTestsOwnComputation) {
  struct Case {
    std::string sql;
    std::vector<std::string> expected;
    bool ordered;  // compare in order, else as sets
    bool live = false;  // a live result was asked for and is possible
  };
  auto show = [](const Voucher& v) { return std::to_string(v.SNo) + "|" + std::to_string(v.Sub_No); };
  std::vector<Case> cases;
  {  // DISTINCT
    // The set drops duplicate pairs as DISTINCT does. It sorts them as text, which need not be the
    // engine's order, so the case is compared without order.
    std::set<std::string> codes;
    for (const Voucher& v : model) codes.insert(v.Lcode + "|" + std::to_string(v.FlgT));
    cases.push_back({"SELECT DISTINCT Lcode, FlgT FROM denpyou1", {codes.begin(), codes.end()}, false});
  }
  {  // unindexed ORDER BY
    std::vector<Voucher> sorted;
    for (const Voucher& v : model)
      if (v.FlgT == 3) sorted.push_back(v);
    // Only Lcode runs downwards; SNo and Sub_No stay ascending. With both in the key no two lines
    // tie, so there is just one right order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Voucher& a, const Voucher& b) {
      if (a.Lcode != b.Lcode) return a.Lcode > b.Lcode;
      return std::tie(a.SNo, a.Sub_No) < std::tie(b.SNo, b.Sub_No);
    });
    std::vector<std::string> rows;
    for (const Voucher& v : sorted) rows.push_back(v.Lcode + "|" + show(v));
    cases.push_back({"SELECT Lcode, SNo, Sub_No FROM denpyou1 WHERE FlgT = 3 ORDER BY Lcode DESC, SNo, Sub_No",
                     rows, true});
  }
  {  // TOP over an unindexed order: the first rows, in order
    std::vector<Voucher> sorted = model;
    // SNo and Sub_No settle equal amounts. Without them, lines sharing the seventh amount could
    // change places and the set of the first seven rows would not be fixed.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Voucher& a, const Voucher& b) {
      if (a.Lkingaku != b.Lkingaku) return a.Lkingaku > b.Lkingaku;
      return std::tie(a.SNo, a.Sub_No) < std::tie(b.SNo, b.Sub_No);
    });
    std::vector<std::string> rows;
    for (size_t i = 0; i < 7; ++i) rows.push_back(Number(sorted[i].Lkingaku) + "|" + show(sorted[i]));
    cases.push_back({"SELECT Lkingaku, SNo, Sub_No FROM denpyou1 ORDER BY Lkingaku DESC, SNo, Sub_No TOP 7",
                     rows, true});
  }
  {  // HAVING keeps the groups whose sum passes
    std::map<int, double> sums;
    for (const Voucher& v : model)
      if (v.SNo % 2 == 0) sums[v.FlgT] += v.Lkingaku;
    std::vector<double> values;
    for (const auto& [flg, sum] : sums) values.push_back(sum);
    std::sort(values.begin(), values.end());
    // The limit is the middle sum, so that some groups pass and some do not. With five sums the
    // index is 5 / 2 = 2, the third smallest, and only the two larger ones remain. The group equal
    // to the limit must drop out, which also tests that the comparison is strict.
    const double limit = values[values.size() / 2];
    std::vector<std::string> rows;
    for (const auto& [flg, sum] : sums)
      if (sum > limit) rows.push_back(std::to_string(flg) + "|" + Number(sum));
    // The two asserts make sure the limit really divides the groups; a HAVING that kept all or
    // none would be a weaker test.
    ASSERT_FALSE(rows.empty());
    ASSERT_LT(rows.size(), sums.size());
    cases.push_back({"SELECT FlgT, SUM(Lkingaku) FROM denpyou1 WHERE SNo MOD 2 = 0 GROUP BY FlgT HAVING SUM(Lkingaku) > " +
                         Number(limit),
                     rows, true});
  }
  {  // groups ordered by their sums, and a LIKE over Japanese text
    std::map<int, double> sums;
    // rfind with position 0 matches only at the start of the string, so this is a prefix test: 摘要3
    // and 摘要30 both pass, as they do under LIKE '摘要3%'.
    for (const Voucher& v : model)
      if (v.tekiyou1.rfind("摘要3", 0) == 0) sums[v.FlgT] += v.Lkingaku;
    std::vector<std::pair<double, int>> bySum;
    for (const auto& [flg, sum] : sums) bySum.push_back({sum, flg});
    // Only the sums are compared, so the expected order is fixed only as long as no two groups
    // have the same sum.
    std::sort(bySum.begin(), bySum.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<std::string> rows;
    for (const auto& [sum, flg] : bySum) rows.push_back(std::to_string(flg) + "|" + Number(sum));
    // ORDER BY 2 names the second column of the select list, which is the sum, and not the value
    // 2.
    cases.push_back({"SELECT FlgT, SUM(Lkingaku) AS total FROM denpyou1 WHERE tekiyou1 LIKE '摘要3%' "
                     "GROUP BY FlgT ORDER BY 2 DESC",
                     rows, true});
  }
  {  // an indexed range and an unindexed equality together
    std::vector<std::string> rows;
    // BETWEEN includes both ends, so days 10 to 20 make eleven days, and the model uses >= and <=
    // to match.
    for (const Voucher& v : model)
      if (v.Lcode == "1105" && v.hizuke >= kFirstDay + 10 && v.hizuke <= kFirstDay + 20)
        rows.push_back(show(v));
    ASSERT_FALSE(rows.empty());
    cases.push_back({"SELECT SNo, Sub_No FROM denpyou1 WHERE Lcode = '1105' AND hizuke BETWEEN " +
                         DateLiteral(kFirstDay + 10) + " AND " + DateLiteral(kFirstDay + 20),
                     rows, false, true});
  }
  {  // TOP with GROUP BY: extra groups deleted at the end
    // The expected rows are written out because groups come in ascending FlgT; of the sorted
    // groups TOP 3 keeps 0, 1 and 2.
    cases.push_back({"SELECT FlgT FROM denpyou1 GROUP BY FlgT TOP 3", {"0", "1", "2"}, true});
  }
  {  // expressions, NULLs and a Japanese text
    std::vector<std::string> rows;
    // A sum with a NULL operand is NULL, so the fourth column turns on RkingakuNull, while the
    // doubled Lkingaku keeps its value on the same line.
    for (const Voucher& v : model)
      if (v.SNo <= 20)
        rows.push_back(show(v) + "|" + Number(v.Lkingaku * 2) + "|" +
                       (v.RkingakuNull ? "NULL" : Number(v.Lkingaku + v.Rkingaku)) + "|" +
                       v.tekiyou1 + "-" + v.Lcode);
    cases.push_back({"SELECT SNo, Sub_No, Lkingaku * 2 AS dbl, Lkingaku + Rkingaku, tekiyou1 || '-' || Lcode "
                     "FROM denpyou1 WHERE SNo <= 20",
                     rows, false, true});
  }
  {  // an un-optimizable condition is tested per row
    std::vector<std::string> rows;
    for (const Voucher& v : model)
      if (v.Lkingaku + 1 > 1200) rows.push_back(show(v));
    // The order by SNo and Sub_No leaves this result live, unlike the orders by Lcode and Lkingaku
    // above, which need a sorted copy.
    cases.push_back({"SELECT SNo, Sub_No FROM denpyou1 WHERE Lkingaku + 1 > 1200 ORDER BY SNo, Sub_No",
                     rows, true, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Every query asks for a live result. A false from IsLiveResult therefore means the statement
    // itself ruled it out, not that nobody asked.
    auto s = Run(c.sql, true);
    EXPECT_EQ(s->IsLiveResult(), c.live);
    std::vector<std::string> rows = Rows(*s->ResultCursor());
    std::vector<std::string> expected = c.expected;
    // Both sides are sorted as text when the query promises no order. Duplicates are kept, so a
    // row returned twice still fails.
    if (!c.ordered) {
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(s->RowsAffected(), int32_t(expected.size()));
  }
}

// The rows go to a table called kept, which is opened afterwards like any other table of the
// database.
TEST_F(SelectOnDenpyou, IntoWritesANamedTableOfTheDatabase) {
  auto s = Run("SELECT SNo, Lkingaku INTO kept FROM denpyou1 WHERE FlgT = 1");
  size_t expected = 0;
  for (const Voucher& v : model) expected += v.FlgT == 1;
  // The statement is freed before the table it wrote is opened again.
  s.reset();
  auto writer = Writer("kept");
  EXPECT_EQ(size_t(writer->RecordCount()), expected);
  // Columns of the new table follow the select list and count from 1, so the second one is
  // Lkingaku.
  EXPECT_EQ(writer->GetFieldDefinition(2)->FieldName, "Lkingaku");
}

// The hashes of a temporary result's rows are left to their readers; the same rows kept
// by INTO carry theirs as stored, and both read alike.
TEST_F(SelectOnDenpyou, AResultRowsHashReadsAsTheHashItsKeptTableStores) {
  // The two texts differ only in the INTO clause, so both give the same rows and their hashes can
  // be paired by key.
  const std::string query = "SELECT SNo, Sub_No, Lkingaku, tekiyou2 FROM denpyou1 WHERE FlgT = 1";
  const std::string into = "SELECT SNo, Sub_No, Lkingaku, tekiyou2 INTO kept FROM denpyou1 WHERE FlgT = 1";
  // The handle is freed at once; only the table it wrote is of interest.
  Run(into).reset();
  std::map<std::string, std::string> stored;
  {
    auto kept = Writer("kept");
    std::vector<uint8_t> row(kept->RecordSize());
    kept->SetToBegin();
    while (kept->GetNextRecord(row.data()) == 0) {
      uint8_t bytes[16];
      // GetRecordHash takes the hash out of the row buffer as it stands and works nothing out.
      // That is why it can show below whether a row was stored with a hash.
      MD5DigestToBytes(TKOLVEXCursor::GetRecordHash(row.data()), bytes);
      // SNo and Sub_No identify a line, so this text pairs each kept row with the same row of the
      // temporary result, whatever order the two are read in.
      stored[ValueText(*kept, 1, row.data()) + "|" + ValueText(*kept, 2, row.data())] =
          std::string(reinterpret_cast<const char*>(bytes), 16);
    }
  }
  // Guards against a nearly empty kept table, with which the comparisons below would say little.
  ASSERT_GT(stored.size(), 100u);
  EXPECT_EQ(stored.count(std::string(16, '\0')), 0u);
  // The kept table verifies clean: every stored hash is that of its record.
  {
    TKOLVEXCursor check(db, false);
    check.SetTableName("kept");
    check.SetExclusive(true);
    EXPECT_TRUE(check.Structure().RepairTable(true, false, false, false, false));
  }

  auto s = Run(query);
  TKOLVEXCursor& result = *s->ResultCursor();
  ASSERT_FALSE(s->IsLiveResult());
  std::vector<uint8_t> row(result.RecordSize());
  size_t read = 0, deferred = 0;
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) {
    const std::string key = ValueText(result, 1, row.data()) + "|" + ValueText(result, 2, row.data());
    uint8_t raw[16];
    MD5DigestToBytes(TKOLVEXCursor::GetRecordHash(row.data()), raw);
    // Counts the rows whose buffer holds sixteen zero bytes in place of a hash. The bool adds 1 or
    // 0.
    deferred += std::all_of(raw, raw + 16, [](uint8_t b) { return b == 0; });
    uint8_t field[16] = {};
    bool blank = true;
    // The hash is read in three ways: raw from the buffer above, as a field under
    // RecordHashFieldNum here, and through RecordHash below. The last two must give the kept
    // table's hash even where the raw bytes are zero.
    result.GetField(RecordHashFieldNum, row.data(), field, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), 16), stored[key]) << key;
    uint8_t worked[16];
    MD5DigestToBytes(result.RecordHash(row.data()), worked);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(worked), 16), stored[key]) << key;
    ++read;
  }
  // Together with the comparison per key this shows that no row of the kept table is missing from
  // the result.
  EXPECT_EQ(read, stored.size());
  // The rows went in without their hashes: those were worked out above, when read.
  EXPECT_EQ(deferred, read);

  // A row of the result changed through it takes its new hash at once.
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(row.data()), 0);
  ASSERT_EQ(result.GetCurrentRecord(row.data(), true), 0);
  result.PutField(4, row.data(), "changed");
  result.ModifyRecord(row.data());
  // The row is fetched again after ModifyRecord, so the text and hash checked below come from the
  // result and not from what the edit left in the buffer.
  ASSERT_EQ(result.GetCurrentRecord(row.data(), false), 0);
  EXPECT_EQ(ValueText(result, 4, row.data()), "changed");
  EXPECT_FALSE(MD5DigestEqual(TKOLVEXCursor::GetRecordHash(row.data()), TMD5Digest{}));
}

// The query would have to write over the table it reads. It must fail before anything is written,
// and the count shows that all 10,000 lines are still there.
TEST_F(SelectOnDenpyou, IntoTheTableBeingReadIsRefusedAndLosesNothing) {
  EXPECT_THROW(Run("SELECT SNo INTO denpyou1 FROM denpyou1 WHERE FlgT = 1"), EKOLVEXEngineError);
  auto check = Run("SELECT COUNT(*) FROM denpyou1");
  EXPECT_EQ(Rows(*check->ResultCursor()), std::vector<std::string>{"10000"});
}

// Follows a grouped report query: two date parameters, aliases given without AS, and the same sum
// asked for twice, once with a name and once without.
TEST_F(SelectOnDenpyou, GroupedSumsBetweenTwoDateParameters) {
  const int32_t from = kFirstDay + 40, to = kFirstDay + 200;
  auto s = Run("Select FlgT, Count(*) kensu, SUM(Lkingaku) KLkingaku, SUM(Rkingaku) KRkingaku, "
               "SUM(Lkingaku) From denpyou1 where hizuke>=? and hizuke<=? Group By FlgT",
               false, {Param::Date(from), Param::Date(to)});
  std::map<int, std::tuple<int, double, double>> groups;
  for (const Voucher& v : model) {
    // Both bounds are inclusive as in the query, so only lines strictly outside them are left out.
    if (v.hizuke < from || v.hizuke > to) continue;
    auto& g = groups[v.FlgT];
    ++std::get<0>(g);
    std::get<1>(g) += v.Lkingaku;
    // SUM passes over NULL values. The model's total starts at 0, so the match relies on each
    // group having at least one Rkingaku that is not NULL, as SQL would otherwise give NULL.
    if (!v.RkingakuNull) std::get<2>(g) += v.Rkingaku;
  }
  std::vector<std::string> expected;
  // The map is walked by ascending FlgT, and the rows are compared in that order, so the grouped
  // result must come back sorted by its group column. The first sum is written twice because the
  // query selects it twice.
  for (const auto& [flg, g] : groups)
    expected.push_back(std::to_string(flg) + "|" + std::to_string(std::get<0>(g)) + "|" +
                       Number(std::get<1>(g)) + "|" + Number(std::get<2>(g)) + "|" +
                       Number(std::get<1>(g)));
  TKOLVEXCursor& result = *s->ResultCursor();
  EXPECT_EQ(Rows(result), expected);
  // The unaliased sum is found under its default name, case ignored.
  EXPECT_NE(result.GetFieldDefinitionByName("Sum of Lkingaku"), nullptr);
  EXPECT_EQ(result.GetFieldDefinition(5)->FieldName, "Sum Of Lkingaku");

  // Run again with other values: the same handle gives the new groups.
  Execute(*s, {Param::Date(kFirstDay + 400), Param::Date(kFirstDay + 500)});
  // No line is dated 400 to 500 days after kFirstDay, so every group of the first run must be
  // gone. A grouped query with no matching lines gives no rows at all.
  EXPECT_TRUE(Rows(*s->ResultCursor()).empty());
}

// Replaces the parts of a plan that change from run to run: "in 0.015 seconds" becomes "in T
// seconds" and "costs 20480 bytes" becomes "costs C bytes". The number pattern admits E and a
// minus sign for times such as 1.5E-5. The text is not wrapped again afterwards, so expected line
// breaks are those the plan had with its real numbers.
std::string WithoutTimes(const std::string& Plan) {
  return std::regex_replace(
      std::regex_replace(Plan, std::regex("in [0-9.E-]+ seconds"), "in T seconds"),
      std::regex("costs [0-9]+ bytes"), "costs C bytes");
}

// Plan lines as the handle returns them: each followed by CR LF.
std::string Lines(std::initializer_list<std::string> Items) {
  std::string text;
  for (const std::string& line : Items) text += line + "\r\n";
  return text;
}

// Compares whole plan texts, character by character, for a live, a grouped and a TOP query. Lines
// wrapped by the plan keep the space they break after, so trailing spaces in the expected texts
// matter.
TEST_F(SelectOnDenpyou, PlansOfLiveGroupedAndTopQueries) {
  const std::string rule(80, '='), dashes(80, '-');
  std::string plan;
  auto live = Run("SELECT SNo FROM denpyou1 WHERE FlgT = 4", true, {}, &plan);
  // No index serves FlgT, so the condition is reported as un-optimized and as covering all 10,000
  // rows, although only 2,000 of them pass.
  EXPECT_EQ(WithoutTimes(plan),
            rule + "\r\nSQL statement (Executed with 4.45 Build 4)\r\n" + rule + "\r\n\r\n"
            "SELECT SNo FROM denpyou1 WHERE FlgT = 4\r\n\r\n"
            "Tables Involved\r\n---------------\r\n\r\n"
            "denpyou1 (denpyou1) table opened shared, has 10000 rows\r\n\r\n"
            "Result Set Generation\r\n---------------------\r\n\r\n"
            "Result set will be live\r\n\r\nResult set will consist of one or more rows\r\n\r\n"
            "Result set will be ordered by the primary index for the table denpyou1\r\n\r\n"
            "WHERE Clause Execution\r\n----------------------\r\n\r\n"
            "Optimizer will attempt to move any joins in the WHERE clause into the JOIN \r\nclause\r\n"
            "Use the NOWHEREJOINS clause at the end of the SQL statement to force the \r\n"
            "optimizer to leave the joins in the WHERE clause so that they are evaluated \r\n"
            "after the JOIN clause expressions\r\n\r\n"
            "The expression:\r\n\r\nFlgT = 4\r\n\r\n"
            "is UN-OPTIMIZED, covers 10000 rows or index keys, costs C bytes, and will \r\n"
            "be applied to the denpyou1 table (denpyou1) before any joins\r\n\r\n" +
                rule + "\r\n>>>>> 2000 rows affected in T seconds\r\n" + rule + "\r\n");

  auto grouped = Run("SELECT FlgT, SUM(Lkingaku) FROM denpyou1 WHERE hizuke >= " +
                         DateLiteral(kFirstDay + 300) +
                         " GROUP BY FlgT HAVING SUM(Lkingaku) > 100000",
                     false, {}, &plan);
  // For an optimized condition the plan gives the number of rows the index range covers. It is
  // counted from the model so that the expected text follows the data.
  size_t covered = 0;
  for (const Voucher& v : model) covered += v.hizuke >= kFirstDay + 300;
  // The date appears here as a fixed text, while the query builds it from kFirstDay + 300. The two
  // agree only while kFirstDay is 2023-01-01, so a change of that constant must be made here too.
  EXPECT_EQ(WithoutTimes(plan),
            Lines({rule, "SQL statement (Executed with 4.45 Build 4)", rule, "",
                   "SELECT FlgT, SUM(Lkingaku) FROM denpyou1 WHERE hizuke >= '2023-10-28' GROUP BY ",
                   "FlgT HAVING SUM(Lkingaku) > 100000", "",
                   "Tables Involved", "---------------", "",
                   "denpyou1 (denpyou1) table opened shared, has 10000 rows", "",
                   "Result Set Generation", "---------------------", "",
                   "Result set will be canned", "",
                   "Result set will consist of one or more grouped rows", "",
                   "Result set will be grouped by the following column(s) using a temporary index:", "",
                   "FlgT", "", "The expression:", "", "Sum Of Lkingaku > 100000", "",
                   "will be applied to each grouped row in the result set after the result set is ",
                   "generated", "",
                   "Result set will be ordered by the temporary index created for the grouping", "",
                   "WHERE Clause Execution", "----------------------", "",
                   "Optimizer will attempt to move any joins in the WHERE clause into the JOIN ",
                   "clause",
                   "Use the NOWHEREJOINS clause at the end of the SQL statement to force the ",
                   "optimizer to leave the joins in the WHERE clause so that they are evaluated ",
                   "after the JOIN clause expressions", "",
                   "The expression:", "", "hizuke >= '2023-10-28'", "",
                   "is OPTIMIZED, covers " + std::to_string(covered) +
                       " rows or index keys, costs C bytes, and will be ",
                   "applied to the denpyou1 table (denpyou1) before any joins", "",
                   rule, ">>>>> 5 rows affected in T seconds", rule}));

  auto top = Run("SELECT SNo, Lkingaku FROM denpyou1 ORDER BY Lkingaku DESC TOP 3", false, {}, &plan);
  // With no WHERE clause the plan leaves out the whole section on its execution and goes straight
  // from the ordering to the closing lines.
  EXPECT_EQ(WithoutTimes(plan),
            Lines({rule, "SQL statement (Executed with 4.45 Build 4)", rule, "",
                   "SELECT SNo, Lkingaku FROM denpyou1 ORDER BY Lkingaku DESC TOP 3", "",
                   "Tables Involved", "---------------", "",
                   "denpyou1 (denpyou1) table opened shared, has 10000 rows", "",
                   "Result Set Generation", "---------------------", "",
                   "Result set will be canned", "",
                   "Result set will consist of one or more rows", "",
                   "Result set will be ordered by the following column(s) using a case-sensitive ",
                   "temporary index:", "", "Lkingaku DESC", "",
                   rule, ">>>>> 3 rows affected in T seconds", rule}));

  // No plan unless asked: the text a caller passes in is cleared.
  std::string unasked = "old text";
  TKOLVEXCursor* result = nullptr;
  // Runs the already prepared handle again with no parameters and with the plan flag off.
  top->ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, unasked);
  EXPECT_EQ(unasked, "");
}

// What a caught engine error said. A code of 0 with an empty message means that nothing was
// thrown.
struct RunFailure {
  uint16_t code = 0;
  std::string message;
  int32_t line = 0, column = 0;
};

// Runs Body and returns the details of an engine error as values, so that a test can check code,
// text and position together. Exceptions of other types are not caught and fail the test by
// themselves.
RunFailure FailureOf(const std::function<void()>& Body) {
  RunFailure f;
  try {
    Body();
  } catch (const EKOLVEXEngineError& e) {
    f.code = e.ErrorCode;
    f.message = e.ErrorMessage;
    f.line = e.ErrorLine;
    f.column = e.ErrorColumn;
  }
  return f;
}

// Each case is a text that must be refused with its exact message and the place of the offending
// word. The end of the test checks that none of the failures left the table open or altered.
TEST_F(SelectOnDenpyou, ErrorsNameTheirLineAndColumnAndChangeNothing) {
  std::string by127 = "SELECT SNo FROM denpyou1 ORDER BY 1", groupBy127 = "SELECT SNo FROM denpyou1 GROUP BY SNo";
  // Both texts start with one item and the loop adds 127 more, which makes 128, one above the
  // limit.
  for (int i = 1; i < 128; ++i) {
    by127 += ", 1";
    groupBy127 += ", SNo";
  }
  struct Case {
    std::string sql;
    std::string message;
    int32_t line, column;
  };
  // Lines and columns count from 1, and a line break starts the column again. In "SELECT SNo,
  // SUM(...", twelve characters come before SUM, so its column is 13. In the last two cases the
  // error lies on the final item: a single 1 sits at the text's length, and SNo begins two
  // characters before it.
  const std::vector<Case> cases = {
      {"SELECT SNo FROM denpyou1\nHAVING SNo > 1", "A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement", 2, 8},
      {"SELECT SNo, SUM(Lkingaku) FROM denpyou1", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement", 1, 13},
      {"SELECT SNo, Lcode FROM denpyou1 ORDER BY 3", "Expected column number but instead found 3 in SELECT SQL statement", 1, 42},
      {"SELECT SNo FROM denpyou1 ORDER BY Lcode", "Expected column name but instead found Lcode in SELECT SQL statement", 1, 35},
      {"SELECT SNo, Notes FROM memos ORDER BY Notes", "Invalid ORDER BY BLOB column name in SELECT SQL statement", 1, 39},
      {"SELECT SNo, Notes FROM memos\n  ORDER BY 2", "Invalid ORDER BY BLOB column number in SELECT SQL statement", 2, 12},
      {"SELECT DISTINCT Notes FROM memos", "Invalid DISTINCT BLOB column in SELECT SQL statement", 1, 17},
      {"SELECT SUM(Lkingaku) * SNo FROM denpyou1", "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1, 24},
      {"SELECT * AS everything FROM denpyou1", "Invalid use of column correlation name everything in SELECT SQL statement", 1, 8},
      // The 128th item would push the RecordID out of the result's 128 key fields.
      {by127, "Maximum number of ORDER BY columns (127) exceeded in SELECT SQL statement", 1, int32_t(by127.size())},
      {groupBy127, "Maximum number of GROUP BY columns (127) exceeded in SELECT SQL statement", 1, int32_t(groupBy127.size()) - 2},
  };
  // The BLOB cases need a table with a memo column, which must exist before the loop reaches them.
  CreateTable("memos", {Column("SNo", dtInteger), Column("Notes", dtBlob, 0, sdtMemo)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const RunFailure f = FailureOf([&] { Run(c.sql); });
    EXPECT_EQ(f.code, KOLVEX_SQLPARSE);
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.line, c.line);
    EXPECT_EQ(f.column, c.column);
  }
  // The table is as it was, and free for an exclusive open.
  auto exclusive = std::make_unique<TKOLVEXCursor>(db, false);
  exclusive->SetTableName("denpyou1");
  exclusive->SetExclusive(true);
  exclusive->OpenCursor();
  EXPECT_EQ(exclusive->RecordCount(), 10000);
}

// A failed prepare must not leave a half-built query that can be run. The later run fails with
// KOLVEX_SQLEXEC, a different code from the parse error of the prepare.
TEST_F(SelectOnDenpyou, AHandleWhosePrepareFailedDoesNotRun) {
  TKOLVEXStatementManager statement(db);
  EXPECT_THROW(statement.PrepareStatement("SELECT SNo, SUM(Lkingaku) FROM denpyou1", 1, 1),
               EKOLVEXEngineError);
  const RunFailure f = FailureOf([&] { Execute(statement); });
  EXPECT_EQ(f.code, KOLVEX_SQLEXEC);
  EXPECT_EQ(f.message, "Internal error: statement not prepared");
}

// Values arrive in one buffer described by field definitions, so every offset and size must be
// checked against the buffer before it is read. After four refusals the same handle must still run
// with a correct definition.
TEST_F(SelectOnDenpyou, ParameterDefinitionsOutsideTheBufferAreRefused) {
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->PrepareStatement("SELECT SNo FROM denpyou1 WHERE SNo = ?", 1, 1);
  TKOLVEXFieldDefinition d;
  d.DataType = dtInteger;
  d.DataSize = 4;
  std::vector<uint8_t> buffer(5, 0);
  // At the offset stands an indicator byte, 1 for a value that is present, and the value follows
  // it. With offset 0 the four bytes 7, 0, 0, 0 are the integer 7 in little-endian order, and 1 +
  // 4 = 5 bytes fill the buffer exactly.
  buffer[0] = 1;
  buffer[1] = 7;
  struct Case {
    const char* what;
    uint16_t offset, size;
    size_t bufferSize;
    int32_t definitions;
  };
  // Each case breaks one rule. Offset 5 lies just beyond bytes 0 to 4. Offset 2 puts the value at
  // bytes 3 to 6, past the end of 5. In the third case 1 + 8 = 9 bytes do fit, so only the size is
  // wrong for an integer. The last passes one value with no definition.
  const Case cases[] = {
      {"offset past the end", 5, 4, 5, 1},
      {"value past the end", 2, 4, 5, 1},
      {"larger than an integer", 0, 8, 9, 1},
      {"no definition for the value", 0, 4, 5, 0},
  };
  std::vector<uint8_t> big(16, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.Offset = c.offset;
    d.DataSize = c.size;
    std::string plan;
    TKOLVEXCursor* result = nullptr;
    const RunFailure f = FailureOf([&] {
      // The nine-byte case gets the larger buffer, so that the size passed in is really backed by
      // memory.
      statement->ExecuteStatement(result, 1, &d, c.definitions, c.bufferSize > 5 ? big.data() : buffer.data(),
                                  c.bufferSize, false, plan);
    });
    EXPECT_EQ(f.code, KOLVEX_SQLEXEC);
    EXPECT_EQ(f.message, "Invalid definition of parameter 1");
  }
  // The definition is put right again, since the loop left the values of its last case in it.
  d.Offset = 0;
  d.DataSize = 4;
  std::string plan;
  TKOLVEXCursor* result = nullptr;
  statement->ExecuteStatement(result, 1, &d, 1, buffer.data(), buffer.size(), false, plan);
  // Voucher 7 has three lines, so its number comes back three times. This shows that the value was
  // read from behind its indicator byte.
  EXPECT_EQ(Rows(*result), (std::vector<std::string>{"7", "7", "7"}));
}

// Goes through the ways in which the values can fail to match the markers: too few, too many, an
// explicit NULL, a wrong type, and a memo passed by address.
TEST_F(SelectOnDenpyou, BindingLeavesMissingValuesNullAndIgnoresSurplusOnes) {
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->PrepareStatement("SELECT SNo FROM denpyou1 WHERE SNo = ? OR SNo = ? OR SNo = ?", 1, 1);
  ASSERT_EQ(statement->ParametersCount(), 3);
  Execute(*statement, {Param::Integer(5), Param::Integer(9)});
  // The reference is kept and read again after two further runs, so it relies on the handle
  // keeping the same parameter list between runs.
  const auto& parameters = statement->ConstantParameters();
  EXPECT_FALSE(parameters[0]->FIsNull);
  EXPECT_TRUE(parameters[2]->FIsNull);
  // A comparison with NULL is not true for any line, so the third condition adds nothing: vouchers
  // 5 and 9 with three lines each give 6 rows.
  EXPECT_EQ(Rows(*statement->ResultCursor()).size(), 6u);
  // Four values for three markers: the fourth is ignored. An indicator of 0 is NULL
  // whatever bytes follow.
  Execute(*statement, {Param::Integer(1), Param::Integer(2), Param::Integer(3), Param::Integer(4)});
  // Vouchers 1, 2 and 3 give 9 rows. A fourth value that took part would change the count.
  EXPECT_EQ(Rows(*statement->ResultCursor()).size(), 9u);
  Param null = Param::Integer(3);
  // The bytes still hold a 3, and only the indicator says NULL. If the bytes were used, voucher 3
  // would raise the count from 6 to 9.
  null.Null = true;
  Execute(*statement, {Param::Integer(1), Param::Integer(2), null});
  EXPECT_EQ(Rows(*statement->ResultCursor()).size(), 6u);
  EXPECT_TRUE(parameters[2]->FIsNull);

  // A value whose type the condition cannot take is refused once it is known.
  auto typed = std::make_unique<TKOLVEXStatementManager>(db);
  // Preparing succeeds because the marker has no type yet. The clash between an integer and the
  // text column can only show when a value is bound.
  typed->PrepareStatement("SELECT SNo FROM denpyou1 WHERE tekiyou2 = ?", 1, 1);
  EXPECT_THROW(Execute(*typed, {Param::Integer(3)}), EKOLVEXEngineError);

  // A memo value: a length and the address of its bytes; length 0 still holds the zero.
  auto memo = std::make_unique<TKOLVEXStatementManager>(db);
  memo->PrepareStatement("SELECT SNo FROM denpyou1 WHERE tekiyou1 = ?", 1, 1);
  const std::string text = "摘要3";
  // One indicator byte, four bytes of length and a pointer: 1 + 4 + 8 = 13 bytes on a 64-bit
  // platform. The buffer holds the address and not the text itself, so text must stay alive and
  // unchanged during the call.
  std::vector<uint8_t> buffer(1 + 4 + sizeof(void*), 0);
  buffer[0] = 1;
  const int32_t length = int32_t(text.size());
  const char* address = text.data();
  std::memcpy(buffer.data() + 1, &length, 4);
  std::memcpy(buffer.data() + 5, &address, sizeof(void*));
  TKOLVEXFieldDefinition d;
  d.DataType = dtBlob;
  d.SubType = sdtMemo;
  std::string plan;
  TKOLVEXCursor* result = nullptr;
  memo->ExecuteStatement(result, 1, &d, 1, buffer.data(), buffer.size(), false, plan);
  // The stored size includes the closing zero. In UTF-8, 摘要3 takes 3 + 3 + 1 = 7 bytes, which
  // gives 8.
  EXPECT_EQ(memo->ConstantParameters()[0]->FDataSize, length + 1);
  size_t expected = 0;
  for (const Voucher& v : model) expected += v.tekiyou1 == text;
  EXPECT_EQ(Rows(*result).size(), expected);
  const int32_t empty = 0;
  std::memcpy(buffer.data() + 1, &empty, 4);
  memo->ExecuteStatement(result, 1, &d, 1, buffer.data(), buffer.size(), false, plan);
  EXPECT_EQ(memo->ConstantParameters()[0]->FDataSize, 1);
  EXPECT_EQ(memo->LocaleID(), 0);
}

// The limit starts at -1, which lets all 2,000 rows through, and a limit set later takes effect at
// the next run without a new prepare.
TEST_F(SelectOnDenpyou, ARowLimitOnlyWhenACallerSetsOne) {
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  EXPECT_EQ(statement->MaxNumOfRows(), -1);
  statement->PrepareStatement("SELECT SNo FROM denpyou1 WHERE FlgT = 0 ORDER BY SNo", 1, 1);
  Execute(*statement);
  EXPECT_EQ(statement->RowsAffected(), 2000);
  statement->SetMaxNumOfRows(7);
  Execute(*statement);
  EXPECT_EQ(statement->RowsAffected(), 7);
}

// Notes every progress report in the vector behind ClientData and asks for an abort when the
// percentage is from 1 to 99. A report of 0 or 100 is noted but lets the run go on.
void AbortAtFirstReport(void* ClientData, uint16_t PercentDone, bool& Abort) {
  auto* reports = static_cast<std::vector<uint16_t>*>(ClientData);
  reports->push_back(PercentDone);
  Abort = PercentDone > 0 && PercentDone < 100;
}

TEST_F(SelectOnDenpyou, AnAbortLeavesAPartialResultAndReturnsFalse) {
  // Declared before the statement, so it is destroyed after it, and the address given to the
  // callback stays valid for as long as the handle lives.
  std::vector<uint16_t> reports;
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->SetAbortProgressCallback(&reports, &AbortAtFirstReport);
  statement->PrepareStatement("SELECT SNo, Lcode FROM denpyou1 ORDER BY Lcode", 1, 1);
  EXPECT_FALSE(Execute(*statement));
  // A single report means that no 0 percent report came first and that the engine stopped
  // reporting once it was told to abort.
  ASSERT_EQ(reports.size(), 1u);
  const int32_t rows = statement->ResultCursor()->RecordCount();
  // The rows copied before the abort stay in the canned result: more than none, but fewer than the
  // whole table.
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 10000);
  // Without the abort the same handle runs to the end.
  statement->SetAbortProgressCallback(nullptr, nullptr);
  EXPECT_TRUE(Execute(*statement));
  EXPECT_EQ(statement->RowsAffected(), 10000);
}

// A live result keeps its source table open, which blocks an exclusive open. The same cursor
// object is tried twice, so it must also be usable after its failed first attempt.
TEST_F(SelectOnDenpyou, AfterALiveResultIsFreedItsTableOpensExclusively) {
  auto live = Run("SELECT * FROM denpyou1 WHERE FlgT = 1", true);
  ASSERT_TRUE(live->IsLiveResult());
  auto exclusive = std::make_unique<TKOLVEXCursor>(db, false);
  exclusive->SetTableName("denpyou1");
  exclusive->SetExclusive(true);
  EXPECT_THROW(exclusive->OpenCursor(), EKOLVEXEngineError);
  live.reset();
  exclusive->OpenCursor();
  EXPECT_EQ(exclusive->RecordCount(), 10000);
}

// Collects what the SQL trigger reports, one text for each call.
struct TriggerLog {
  std::vector<std::string> calls;
};

void RecordTrigger(void* ClientData, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*,
                   uint8_t StatementType, const std::string& SQL, double, int32_t RowsAffected) {
  // The statement type is an 8-bit integer. std::to_string takes it as an int, so it appears as
  // the digit 1 and not as a character code.
  static_cast<TriggerLog*>(ClientData)->calls.push_back(std::to_string(StatementType) + " " + SQL +
                                                        " " + std::to_string(RowsAffected));
}

TEST_F(SelectOnDenpyou, TheSqlTriggerSeesSuccessfulExecutionsOnlyAndResultsCanBeSaved) {
  TriggerLog log;
  // The callback belongs to the engine manager and not to one statement, so it sees what every
  // handle runs. It must be removed before log goes out of scope, as the manager would otherwise
  // hold a dangling address.
  GetEngineManager()->SetSQLTriggerCallback(&log, &RecordTrigger);
  auto s = Run("SELECT SNo, Lcode FROM denpyou1 WHERE FlgT = 1 ORDER BY Lcode");
  auto failing = std::make_unique<TKOLVEXStatementManager>(db);
  failing->PrepareStatement("SELECT SNo FROM denpyou1 WHERE tekiyou2 = ?", 1, 1);
  // This statement prepares without error and fails only when its value is bound, so it shows that
  // neither a prepare nor a failed run reaches the trigger.
  EXPECT_THROW(Execute(*failing, {Param::Integer(1)}), EKOLVEXEngineError);
  GetEngineManager()->SetSQLTriggerCallback(nullptr, nullptr);
  EXPECT_EQ(log.calls, std::vector<std::string>{
                           "1 SELECT SNo, Lcode FROM denpyou1 WHERE FlgT = 1 ORDER BY Lcode 2000"});

  s->SaveResultToTable(dir.str(), "saved", false);
  auto saved = Writer("saved");
  EXPECT_EQ(saved->RecordCount(), 2000);
  // The rows are compared in order, so the saved table must read back in the sequence of the
  // sorted result.
  EXPECT_EQ(Rows(*saved), Rows(*s->ResultCursor()));
}

// Checks aggregates without GROUP BY, which give one row even when no line matches, and which of
// them the engine reports as simple functions.
TEST_F(SelectOnDenpyou, SimpleFunctionsAndEmptyAggregates) {
  struct Case {
    const char* sql;
    std::string expected;
    bool simple;
  };
  // Each start value lies on the far side of the data, so that the first line looked at replaces
  // it.
  int32_t minSNo = 1 << 30, maxHizuke = 0;
  for (const Voucher& v : model) {
    if (v.FlgT == 4) minSNo = std::min(minSNo, v.SNo);
    maxHizuke = std::max(maxHizuke, v.hizuke);
  }
  // Over no lines COUNT is 0 but SUM is NULL, and NULL times 2 stays NULL. COUNT(*) and MIN or MAX
  // of a bare column count as simple here; COUNT of a column, SUM, and MIN over SNo + 1 do not.
  // That MIN is 2 because the lowest SNo is 1.
  const Case cases[] = {
      {"SELECT COUNT(*) FROM denpyou1 WHERE FlgT = 4", "2000", true},
      {"SELECT COUNT(*) FROM denpyou1 WHERE FlgT = 9", "0", true},
      {"SELECT COUNT(*) FROM denpyou1 WHERE 1 = 0", "0", true},
      {"SELECT COUNT(Lcode) FROM denpyou1 WHERE 1 = 1 AND FlgT = 4", "2000", false},
      {"SELECT MAX(hizuke) FROM denpyou1", std::to_string(maxHizuke), true},
      {"SELECT MIN(SNo) FROM denpyou1 WHERE FlgT = 4", std::to_string(minSNo), true},
      {"SELECT MIN(SNo + 1) FROM denpyou1", "2", false},
      {"SELECT SUM(Lkingaku) FROM denpyou1 WHERE FlgT = 9", "NULL", false},
      {"SELECT COUNT(Rkingaku), SUM(Lkingaku) * 2 FROM denpyou1 WHERE FlgT = 9", "0|NULL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string plan;
    auto s = Run(c.sql, false, {}, &plan);
    EXPECT_EQ(s->DataQuery()->SimpleFunctionResult(), c.simple);
    EXPECT_EQ(Rows(*s->ResultCursor()), std::vector<std::string>{c.expected});
    EXPECT_NE(plan.find("Result set will consist of one grouped row\r\n"), std::string::npos);
  }
}


// Groups are added up in memory while they fit and in the result table beyond: a run with
// room for every group, one with room for a few (the rest added up in the table) and one
// with room for none give the same rows, and the counts the model gives.
TEST_F(SelectOnDenpyou, GroupsAddedUpInMemoryOrInTheTableGiveTheSameRows) {
  const std::string text =
      "SELECT Lcode, COUNT(*), SUM(Lkingaku), AVG(Lkingaku), MIN(tekiyou1), MAX(SNo), STDDEV(Rkingaku) "
      "FROM denpyou1 WHERE SNo >= 10 GROUP BY Lcode";
  std::map<std::string, int32_t> counts;
  for (const Voucher& v : model)
    if (v.SNo >= 10) ++counts[v.Lcode];
  auto statement = Run(text);
  // The rows are kept as text and serve as the reference for every limited run below.
  const std::vector<std::string> inMemory = Rows(*statement->ResultCursor());
  ASSERT_EQ(inMemory.size(), counts.size());
  for (const std::string& row : inMemory) {
    const size_t bar = row.find('|');
    const std::string code = row.substr(0, bar);
    // The count is the second field, cut out between the first two bars: in "1105|180|..." they
    // stand at 4 and 8, which leaves 8 - 4 - 1 = 3 characters.
    EXPECT_EQ(row.substr(bar + 1, row.find('|', bar + 1) - bar - 1), std::to_string(counts[code])) << row;
  }
  const size_t rowBytes = size_t(statement->ResultCursor()->RecordSize());
  // Room for four rows, for one and for none, measured by the size of a result row so that the
  // steps hold if the columns change.
  for (const size_t limit : {rowBytes * 4, rowBytes, size_t(0)}) {
    auto limited = std::make_unique<TKOLVEXStatementManager>(db);
    limited->PrepareStatement(text, 1, 1);
    // The limit has to be set between prepare and run: it belongs to the query object, which the
    // handle has once the text is prepared, and the run then uses it.
    TKOLVEXQueryTesting::SetGroupMemoryBytes(*limited->DataQuery(), limit);
    Execute(*limited);
    EXPECT_EQ(Rows(*limited->ResultCursor()), inMemory) << "room for " << limit << " bytes";
  }
}

// A canned result emptied again and again between runs of a few rows stays small: its file
// does not gather the slots of every run's rows.
TEST_F(SelectOnDenpyou, AResultRerunManyTimesKeepsItsFileSmall) {
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->PrepareStatement("SELECT SNo, Sub_No FROM denpyou1 WHERE SNo = ? ORDER BY Sub_No DESC", 1, 1);
  int32_t most = 0;
  for (int32_t run = 0; run < 300; ++run) {
    // Walks through vouchers 1 to 50 six times, so runs with new values and returns to earlier
    // ones both occur.
    const int32_t sno = 1 + run % 50;
    Execute(*statement, {Param::Integer(sno)});
    TKOLVEXCursor& result = *statement->ResultCursor();
    ASSERT_EQ(Rows(result), (std::vector<std::string>{std::to_string(sno) + "|3", std::to_string(sno) + "|2",
                                                      std::to_string(sno) + "|1"}))
        << "run " << run;
    // The peak over all runs is kept, since a file that grew and then shrank would look small at
    // the end. Three hundred runs of three rows would need 900 slots if none were used again; the
    // bound is 200.
    most = std::max(most, result.PhysicalRecordsUsed());
  }
  EXPECT_LE(most, 200);
}

// A range the caller set on a canned result does not outlive the run: the next run shows
// all of its own rows.
TEST_F(SelectOnDenpyou, ARangeOnACannedResultEndsWithTheNextRun) {
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->PrepareStatement("SELECT SNo, Sub_No FROM denpyou1 WHERE SNo >= ? AND SNo <= ? ORDER BY SNo, Sub_No", 1, 1);
  Execute(*statement, {Param::Integer(5), Param::Integer(5)});
  TKOLVEXCursor& result = *statement->ResultCursor();
  std::vector<uint8_t> bound(result.RecordSize());
  result.InitRecord(bound.data());
  const int32_t five = 5;
  result.PutField(1, bound.data(), &five);
  // The same record serves as lower and upper bound with one field each, which limits the result
  // to SNo 5. All three rows pass, so the range is in force but hides nothing yet.
  result.SetRange(false, bound.data(), 1, bound.data(), 1);
  EXPECT_EQ(Rows(result), (std::vector<std::string>{"5|1", "5|2", "5|3"}));
  Execute(*statement, {Param::Integer(6), Param::Integer(6)});
  // Had the range on 5 lasted, no row of voucher 6 would lie within it and the result would look
  // empty.
  EXPECT_EQ(Rows(*statement->ResultCursor()), (std::vector<std::string>{"6|1", "6|2", "6|3"}));
}

// One prepared statement run with a series of parameter values gives, each time, what the
// same statement prepared afresh gives: across value changes, a value that does not fit
// the column's type, a NULL and a value of another type, a change of the table between
// runs, and results of a few rows and of many. The first statement's conditions are all
// answered from indexes, the second's partly tested row by row.
TEST_F(SelectOnDenpyou, ARerunWithNewParameterValuesMatchesAFreshStatement) {
  Param null = Param::Integer(0);
  null.Null = true;
  Param huge;  // 5,000,000,000: no INTEGER holds it
  huge.Type = dtLargeInt;
  // Eight bytes for a 64-bit value; the bytes are copied in as they lie in memory.
  huge.Bytes.resize(8);
  const int64_t hugeValue = 5000000000;
  std::memcpy(huge.Bytes.data(), &hugeValue, 8);
  const Param day = Param::Date(kFirstDay + 100);
  struct Case {
    std::vector<Param> Params;
    bool AddLineFirst;
    size_t Rows;  // of a fresh statement; SIZE_MAX: not checked
  };
  const size_t any = SIZE_MAX;
  // The order of the runs matters, since each one starts from what the last left in the handle. In
  // the first list the same values for voucher 6 give 3 rows, then 4 after a line is added, and
  // the last run must give 6 rows even after a run with values of another type.
  const std::vector<std::pair<std::string, std::vector<Case>>> statements = {
      {"SELECT SNo, Sub_No, hizuke FROM denpyou1 WHERE SNo >= ? AND SNo <= ? AND hizuke >= ?",
       {{{Param::Integer(5), Param::Integer(5), Param::Date(kFirstDay)}, false, 3},
        {{Param::Integer(6), Param::Integer(6), Param::Date(kFirstDay)}, false, 3},
        {{Param::Integer(6), Param::Integer(6), Param::Date(kFirstDay)}, true, 4},
        {{Param::Integer(100), Param::Integer(2000), day}, false, any},
        {{Param::Integer(3000), huge, day}, false, any},
        {{Param::Integer(7), Param::Integer(9), null}, false, any},
        {{Param::Integer(7), Param::Integer(9), day}, false, any},
        {{Param::Date(3), Param::Date(4), day}, false, any},
        {{Param::Integer(3), Param::Integer(4), Param::Date(kFirstDay)}, false, 6}}},
      {"SELECT SNo, Sub_No, FlgT FROM denpyou1 WHERE SNo >= ? AND SNo <= ? AND FlgT <> ?",
       {{{Param::Integer(6), Param::Integer(6), Param::Integer(1)}, false, any},
        {{Param::Integer(6), Param::Integer(6), Param::Integer(70000)}, false, any},
        {{Param::Integer(6), Param::Integer(9), Param::Integer(2)}, false, any}}},
  };
  // Counts the added lines across both statements, so that each takes a new Sub_No from 10 upwards
  // and does not collide with another.
  int32_t added = 0;
  for (const auto& [text, cases] : statements) {
    auto rerun = std::make_unique<TKOLVEXStatementManager>(db);
    rerun->PrepareStatement(text, 1, 1);
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      if (c.AddLineFirst) {
        auto writer = Writer("denpyou1");
        std::vector<uint8_t> line(writer->RecordSize());
        writer->InitRecord(line.data());
        // Voucher 6 and a date one day after kFirstDay put the line inside the conditions of the
        // run that follows. The model is not updated, as a fresh statement and not the model is
        // the reference here.
        const int32_t sno = 6, sub = 10 + added++, date = kFirstDay + 1;
        Put(*writer, line, 1, &sno);
        Put(*writer, line, 2, &sub);
        Put(*writer, line, 3, &date);
        writer->AppendRecord(line.data());
      }
      std::vector<std::string> again, fresh;
      try {
        Execute(*rerun, c.Params);
        again = Rows(*rerun->ResultCursor());
      } catch (const EKOLVEXEngineError& e) {
        // An engine error becomes a row with its code, so a run that fails is also compared: both
        // handles must fail alike or succeed alike.
        again = {"ERROR " + std::to_string(e.ErrorCode)};
      }
      try {
        auto once = Run(text, false, c.Params);
        fresh = Rows(*once->ResultCursor());
      } catch (const EKOLVEXEngineError& e) {
        fresh = {"ERROR " + std::to_string(e.ErrorCode)};
      }
      EXPECT_EQ(again, fresh) << text << ", run " << i;
      // Checking the fresh result is enough, because the line above already ties the rerun to it.
      if (c.Rows != any) { EXPECT_EQ(fresh.size(), c.Rows) << text << ", run " << i; }
    }
  }
}

// The detail query of a voucher list, run again and again on one handle: each run gives
// the lines of its own voucher only, a large run spills out of the cache whole, and a
// row added to a canned result is gone at the next run.
TEST_F(SelectOnDenpyou, ARerunDetailQueryGivesTheRowsOfItsOwnParameter) {
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->PrepareStatement(
      "SELECT SNo, Sub_No, tekiyou1 FROM denpyou1 WHERE SNo <= ? AND SNo >= ? ORDER BY Sub_No DESC, SNo", 1, 1);
  // Reads the model at the time of each call, so a line pushed to it later is included. The
  // pointers it sorts are used only within the call, as growing the vector could move the lines.
  auto expected = [&](int32_t From, int32_t To) {
    std::vector<const Voucher*> lines;
    for (const Voucher& v : model)
      if (v.SNo >= From && v.SNo <= To) lines.push_back(&v);
    std::sort(lines.begin(), lines.end(), [](const Voucher* a, const Voucher* b) {
      return a->Sub_No != b->Sub_No ? a->Sub_No > b->Sub_No : a->SNo < b->SNo;
    });
    std::vector<std::string> rows;
    for (const Voucher* v : lines)
      rows.push_back(std::to_string(v->SNo) + "|" + std::to_string(v->Sub_No) + "|" + v->tekiyou1);
    return rows;
  };
  // The large run, 1 to 3000, lies between small ones, so that leftovers from either side would
  // show. No number satisfies 3 to 1, so that run must be empty. The last run leaves the three
  // rows of voucher 7 for the steps that follow.
  const std::vector<std::pair<int32_t, int32_t>> runs = {
      {1, 1}, {2, 2}, {500, 500}, {3334, 3334}, {9000, 9000}, {1, 3000}, {3, 1}, {7, 7}};
  for (const auto& [from, to] : runs) {
    // The statement asks for SNo <= ? first, so the upper bound is passed before the lower one.
    Execute(*statement, {Param::Integer(to), Param::Integer(from)});
    EXPECT_EQ(Rows(*statement->ResultCursor()), expected(from, to)) << from << ".." << to;
    EXPECT_EQ(statement->RowsAffected(), int32_t(expected(from, to).size()));
  }
  // A row added to the canned result stays in it until the statement runs again.
  TKOLVEXCursor& result = *statement->ResultCursor();
  std::vector<uint8_t> row(result.RecordSize());
  result.InitRecord(row.data());
  const int32_t sno = 77, sub = 9;
  result.PutField(1, row.data(), &sno);
  result.PutField(2, row.data(), &sub);
  result.PutField(3, row.data(), "added");
  result.AppendRecord(row.data());
  // The three lines of voucher 7 and the added row.
  EXPECT_EQ(result.RecordCount(), 4);
  std::vector<std::string> withAdded = expected(7, 7);
  // Sub_No 9 is the highest and the order is descending, so the added row comes first although it
  // was appended last. The canned result sorts it into place.
  withAdded.insert(withAdded.begin(), "77|9|added");
  EXPECT_EQ(Rows(result), withAdded);
  Execute(*statement, {Param::Integer(8), Param::Integer(8)});
  EXPECT_EQ(Rows(*statement->ResultCursor()), expected(8, 8));

  // A line another cursor adds between two runs is in the next run's rows.
  {
    auto writer = Writer("denpyou1");
    std::vector<uint8_t> line(writer->RecordSize());
    writer->InitRecord(line.data());
    Voucher v;
    v.SNo = 8;
    v.Sub_No = 4;
    v.tekiyou1 = "追加";
    Put(*writer, line, 1, &v.SNo);
    Put(*writer, line, 2, &v.Sub_No);
    Put(*writer, line, 10, v.tekiyou1.c_str());
    writer->AppendRecord(line.data());
    // The model gets the same line, so that expected counts it from here on.
    model.push_back(v);
  }
  // The parameter values are those of the run before. Only the table has changed, so an answer
  // kept from that run would lack the new line.
  Execute(*statement, {Param::Integer(8), Param::Integer(8)});
  EXPECT_EQ(Rows(*statement->ResultCursor()), expected(8, 8));
  // Fixes the number itself, three lines and the added one, so that the comparison above cannot
  // pass on two equally short lists.
  EXPECT_EQ(expected(8, 8).size(), 4u);
}

}  // namespace
}  // namespace kolvex

// Aggregate arithmetic of SELECT as one table of cases over a small table: averages of
// integers and floats, standard deviations (the rounding case of equal values included),
// counts, extremes over NULLs, sums that outgrow their source type, running sums, lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/sql/select_testing.h"

namespace kolvex {
namespace {

using select_testing::SelectFixture;

class Aggregates : public SelectFixture {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    CreateTable("vals", {Column("k", dtString, 10), Column("g", dtInteger), Column("i", dtInteger),
                         Column("f", dtFloat), Column("s", dtSmallInt), Column("name", dtString, 10)});
    writer = Writer("vals");
  }
  void TearDown() override {
    writer.reset();
    SelectFixture::TearDown();
  }

  // A row of case K; a null pointer leaves the column NULL.
  void Add(const char* K, const int32_t* G, const int32_t* I, const double* F, const int16_t* S,
           const char* Name) {
    std::vector<uint8_t> row(writer->RecordSize());
    writer->InitRecord(row.data());
    Put(*writer, row, 1, K);
    Put(*writer, row, 2, G);
    Put(*writer, row, 3, I);
    Put(*writer, row, 4, F);
    Put(*writer, row, 5, S);
    Put(*writer, row, 6, Name);
    writer->AppendRecord(row.data());
  }
  void AddInts(const char* K, std::initializer_list<const int32_t*> Values) {
    for (const int32_t* v : Values) Add(K, nullptr, v, nullptr, nullptr, nullptr);
  }
  void AddFloats(const char* K, std::initializer_list<double> Values) {
    for (double v : Values) Add(K, nullptr, nullptr, &v, nullptr, nullptr);
  }

  std::unique_ptr<TKOLVEXCursor> writer;
};

// TOP n over an order no index gives keeps the best n rows as they come; the rows must be
// the first n of the whole ordered result: equal keys in the order the rows came, NULLs
// where the order puts them, n past the end giving every row. Floats and texts lead the
// order too: ties, an empty text (stored as NULL), a trailing blank, a case apart.
TEST_F(Aggregates, TopRowsAreTheFirstRowsOfTheWholeOrder) {
  const int32_t three = 3, five = 5, seven = 7;
  const int32_t* values[] = {&five, nullptr, &seven, &five, &three, &seven, nullptr, &five};
  const double f1 = 1.5, f2 = -2.25, f3 = 0.0;
  const double* floats[] = {&f1, &f2, nullptr, &f1, &f3, &f2, &f1, nullptr};
  const char* names[] = {"b", "", "a ", nullptr, "B", "b", "ab", "a"};
  for (int32_t g = 1; g <= 8; ++g) {
    const std::string k = "k" + std::to_string(9 - g);
    Add(k.c_str(), &g, values[g - 1], floats[g - 1], nullptr, names[g - 1]);
  }
  // Worked by hand: the sevens (rows 3, 6), then the first of the three fives that fit.
  EXPECT_EQ(Rows(*Run("SELECT g, i FROM vals ORDER BY i DESC TOP 4")->ResultCursor()),
            (std::vector<std::string>{"3|7", "6|7", "1|5", "4|5"}));
  EXPECT_EQ(Rows(*Run("SELECT g, i, k FROM vals ORDER BY i DESC, k TOP 3")->ResultCursor()),
            (std::vector<std::string>{"6|7|k3", "3|7|k6", "8|5|k1"}));
  for (const std::string order : {"i", "i DESC", "i, k DESC", "k DESC", "i DESC, g DESC", "f", "f DESC, i",
                                   "name", "name DESC", "name DESC, f"}) {
    const std::string whole = "SELECT g, i, k, f, name FROM vals ORDER BY " + order;
    const std::vector<std::string> all = Rows(*Run(whole)->ResultCursor());
    ASSERT_EQ(all.size(), 8u);
    for (int n : {0, 1, 2, 3, 5, 8, 20}) {
      SCOPED_TRACE(whole + " TOP " + std::to_string(n));
      auto s = Run(whole + " TOP " + std::to_string(n));
      const std::vector<std::string> expected(all.begin(), all.begin() + std::min<int>(n, 8));
      EXPECT_EQ(Rows(*s->ResultCursor()), expected);
      EXPECT_EQ(s->RowsAffected(), int32_t(expected.size()));
    }
  }
}

// Row conditions a scan tests per row (no index serves these columns): comparisons of
// whole numbers with constants on either side, NULLs failing them, a constant past
// INTEGER, and shapes the evaluator keeps (NOT, OR), grouped as well as plain.
TEST_F(Aggregates, ScanConditionsOnWholeNumbersOverNulls) {
  const int32_t three = 3, five = 5, seven = 7;
  const int32_t* values[] = {&five, nullptr, &seven, &five, &three, &seven, nullptr, &five};
  for (int32_t g = 1; g <= 8; ++g) {
    const int16_t s = int16_t(g * 10);
    Add("k", &g, values[g - 1], nullptr, &s, nullptr);
  }
  struct Case {
    std::string where;
    std::vector<std::string> g;
  };
  const std::vector<Case> cases = {
      {"i >= 5 AND i < 7", {"1", "4", "8"}},
      {"i <> 5", {"2", "3", "5", "6", "7"}},
      {"5 < i", {"3", "6"}},
      {"7 <= i AND g > 3", {"6"}},
      {"i = 5 AND g > 1", {"4", "8"}},
      {"g <= 2", {"1", "2"}},
      {"i > 4000000000", {}},
      {"i < 4000000000", {"1", "3", "4", "5", "6", "8"}},
      {"s >= 30 AND s <= 60", {"3", "4", "5", "6"}},
      {"s > 70 AND i = 5", {"8"}},
      {"NOT (i = 5)", {"2", "3", "5", "6", "7"}},
      {"i = 5 OR g = 2", {"1", "2", "4", "8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(Rows(*Run("SELECT g FROM vals WHERE " + c.where + " ORDER BY g")->ResultCursor()), c.g);
  }
  // Each comparison alone against the same one in a shape the evaluator keeps.
  for (const std::string op : {"=", "<>", "<", ">", "<=", ">="}) {
    for (const std::string& where : {"i " + op + " 5", "5 " + op + " i", "s " + op + " 40"}) {
      SCOPED_TRACE(where);
      EXPECT_EQ(Rows(*Run("SELECT g FROM vals WHERE " + where + " ORDER BY g")->ResultCursor()),
                Rows(*Run("SELECT g FROM vals WHERE " + where + " OR g = 100 ORDER BY g")->ResultCursor()));
    }
  }
  std::vector<std::string> groups = Rows(*Run("SELECT i, COUNT(*) FROM vals WHERE g >= 2 AND g <= 6 GROUP BY i")->ResultCursor());
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"3|1", "5|1", "7|2", "NULL|1"}));
}

TEST_F(Aggregates, EachAggregateOverItsEdgeCases) {
  const int32_t one = 1, two = 2, three = 3, five = 5, minusFive = -5, minusThree = -3,
                big = 2000000000;
  AddInts("avgint", {&one, &two});
  AddFloats("avgfloat", {1.0, 2.0});
  AddFloats("sdone", {5.0});
  AddFloats("sdtwo", {2.0, 4.0});
  AddFloats("sdequal", {0.1, 0.1, 0.1});
  AddInts("count", {nullptr, &one, &two});
  AddInts("maxneg", {nullptr, &minusFive, &minusThree});
  AddInts("minpos", {nullptr, &five, &three});
  AddInts("bigint", {&big, &big});
  for (int16_t s : {int16_t(30000), int16_t(30000)}) Add("small", nullptr, nullptr, nullptr, &s, nullptr);
  for (const char* name : {"a", "b", "c"}) Add("list", nullptr, nullptr, nullptr, nullptr, name);
  Add("list", nullptr, nullptr, nullptr, nullptr, nullptr);
  const int32_t groups[][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 4}};
  for (const auto& gi : groups) Add("run", &gi[0], &gi[1], nullptr, nullptr, nullptr);

  struct Case {
    std::string sql;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT AVG(i) FROM vals WHERE k = 'avgint'", {"1"}},
      {"SELECT AVG(f) FROM vals WHERE k = 'avgfloat'", {"1.5"}},
      {"SELECT STDDEV(f) FROM vals WHERE k = 'sdone'", {"0"}},
      {"SELECT STDDEV(f) FROM vals WHERE k = 'sdtwo'", {"1.4142135623731"}},
      // Q - S*S/n of three equal values rounds a hair below zero: the deviation is 0.
      {"SELECT STDDEV(f) FROM vals WHERE k = 'sdequal'", {"0"}},
      {"SELECT COUNT(i), COUNT(*) FROM vals WHERE k = 'count'", {"2|3"}},
      {"SELECT COUNT(i), COUNT(*) FROM vals WHERE k = 'none'", {"0|0"}},
      {"SELECT MAX(i) FROM vals WHERE k = 'maxneg'", {"-3"}},
      {"SELECT MIN(i) FROM vals WHERE k = 'minpos'", {"3"}},
      {"SELECT SUM(s) FROM vals WHERE k = 'small'", {"60000"}},
      {"SELECT SUM(i) FROM vals WHERE k = 'bigint'", {"4000000000"}},
      {"SELECT SUM(i) * 2 + 1 FROM vals WHERE k = 'avgint'", {"7"}},
      {"SELECT LIST(name) FROM vals WHERE k = 'list'", {"a,b,c"}},
      {"SELECT LIST(name, '; ') FROM vals WHERE k = 'list'", {"a; b; c"}},
      // An expression over an aggregate whose result is a BLOB is stored like any other.
      {"SELECT LIST(name) || '!' FROM vals WHERE k = 'list'", {"a,b,c!"}},
      {"SELECT k, LIST(name) || '!' FROM vals WHERE k = 'list' GROUP BY k", {"list|a,b,c!"}},
      {"SELECT g, RUNSUM(i), COUNT(*) FROM vals WHERE k = 'run' GROUP BY g", {"1|3|2", "2|6|1", "3|10|1"}},
      {"SELECT k, AVG(f), STDDEV(f) FROM vals WHERE k LIKE 'sd%' GROUP BY k",
       {"sdequal|0.1|0", "sdone|5|0", "sdtwo|3|1.4142135623731"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto s = Run(c.sql);
    EXPECT_EQ(Rows(*s->ResultCursor()), c.expected);
  }
}

// Grouped sums, extremes, averages and counts of whole numbers, floats and small integers
// over NULLs that come first, between and alone in a group, worked by hand.
TEST_F(Aggregates, GroupedAggregatesOverNullsWorkedByHand) {
  const int32_t five = 5, minusTwo = -2, seven = 7;
  const int16_t three = 3, four = 4;
  const double f15 = 1.5, f225 = 2.25, minusOne = -1;
  Add("a", nullptr, &five, &f15, nullptr, nullptr);
  Add("b", nullptr, nullptr, nullptr, nullptr, nullptr);
  Add("a", nullptr, nullptr, nullptr, &three, nullptr);
  Add("c", nullptr, &seven, &minusOne, nullptr, nullptr);
  Add("a", nullptr, &minusTwo, &f225, &four, nullptr);
  Add("b", nullptr, nullptr, nullptr, nullptr, nullptr);
  const std::string text =
      "SELECT k, COUNT(*), COUNT(i), SUM(i), MIN(i), MAX(i), AVG(i), SUM(f), MIN(f), MAX(f), SUM(s), MAX(s) "
      "FROM vals GROUP BY k";
  EXPECT_EQ(Rows(*Run(text)->ResultCursor()),
            (std::vector<std::string>{"a|3|2|3|-2|5|1|3.75|1.5|2.25|7|4",
                                      "b|2|0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
                                      "c|1|1|7|7|7|7|-1|-1|-1|NULL|NULL"}));
  EXPECT_EQ(Rows(*Run("SELECT COUNT(*), SUM(i), MIN(f), MAX(s), AVG(s) FROM vals")->ResultCursor()),
            (std::vector<std::string>{"6|10|-1|4|3"}));
  // Without a group the same figures: added straight from the records, and along the way
  // that builds each row (an expression column sends it there) alike.
  const std::string ungrouped =
      "SELECT COUNT(*), COUNT(i), SUM(i), MIN(i), MAX(i), SUM(f), MIN(f), MAX(f), SUM(s), MAX(s)";
  const std::pair<const char*, const char*> perKey[] = {{"a", "3|2|3|-2|5|3.75|1.5|2.25|7|4"},
                                                        {"b", "2|0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"},
                                                        {"c", "1|1|7|7|7|-1|-1|-1|NULL|NULL"}};
  for (const auto& [key, figures] : perKey) {
    const std::string where = std::string(" FROM vals WHERE k = '") + key + "'";
    EXPECT_EQ(Rows(*Run(ungrouped + where)->ResultCursor()), (std::vector<std::string>{figures})) << key;
    EXPECT_EQ(Rows(*Run(ungrouped + ", 1 + 1" + where)->ResultCursor()),
              (std::vector<std::string>{std::string(figures) + "|2"}))
        << key;
  }
}

// A whole-number column and a constant joined by +, - or * give the evaluator's values on
// every row: 32-bit results wrap, a 64-bit constant widens, NULL stays NULL; the same as
// the column first put through another operation, worked by hand.
TEST_F(Aggregates, ColumnAndConstantArithmeticWrapsAndKeepsNulls) {
  const int32_t minusFive = -5, top = INT32_MAX, bottom = INT32_MIN;
  const int16_t big = 30000, minusOne = -1, five = 5;
  Add("x", nullptr, nullptr, nullptr, &big, nullptr);
  Add("x", nullptr, &minusFive, nullptr, &minusOne, nullptr);
  Add("x", nullptr, &top, nullptr, nullptr, nullptr);
  Add("x", nullptr, &bottom, nullptr, &five, nullptr);
  writer.reset();
  struct TCase {
    const char* Plain;
    const char* Roundabout;  // the same value through the general evaluation
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"i + 1", "(i - 0) + 1", {"NULL", "-4", "-2147483648", "-2147483647"}},
      {"1 - i", "1 - (i + 0)", {"NULL", "6", "-2147483646", "-2147483647"}},
      {"i * 2", "(i + 0) * 2", {"NULL", "-10", "-2", "0"}},
      {"i - 3000000000", "(i + 0) - 3000000000", {"NULL", "-3000000005", "-852516353", "-5147483648"}},
      {"s * 100000", "(s + 0) * 100000", {"-1294967296", "-100000", "NULL", "500000"}},
      {"s + 1", "(s - 0) + 1", {"30001", "0", "NULL", "6"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Plain);
    EXPECT_EQ(Rows(*Run(std::string("SELECT ") + c.Plain + " FROM vals WHERE k = 'x'")->ResultCursor()), c.Rows);
    EXPECT_EQ(Rows(*Run(std::string("SELECT ") + c.Roundabout + " FROM vals WHERE k = 'x'")->ResultCursor()), c.Rows);
  }
}

// Groups over a range of a column no index covers, added up in memory, partly in memory
// and row by row in the result table, all against sums worked by hand: NULLs in the range
// column (never inside a range) and in the group column (a group of their own, first),
// equal values, an empty range, two group columns, the range column as the group.
// A scan steps over the records its condition rejects on their stored bytes, before it
// makes rows of them: over several runs of records, with NULLs, deleted records, dates and
// numbers past INTEGER on both sides of zero, the rows (plain and grouped) are those worked
// out from the rows written and those the evaluator's path gives; progress still moves
// through the records stepped over.
TEST_F(Aggregates, ScanConditionsTestedOnTheStoredBytesKeepEveryRow) {
  using select_testing::DateLiteral;
  using select_testing::kFirstDay;
  CreateTable("walk", {Column("g", dtInteger), Column("d", dtDate), Column("b", dtLargeInt), Column("s", dtSmallInt),
                       Column("pad", dtString, 200)});
  struct TRow {
    int32_t g, day;  // day: days after kFirstDay, -1 for a NULL date
    int64_t b;
    int32_t s;  // -100: NULL
  };
  std::vector<TRow> model;
  {
    auto w = Writer("walk");
    std::vector<uint8_t> row(w->RecordSize());
    for (int32_t g = 1; g <= 4000; ++g) {
      const TRow r{g, g % 7 == 0 ? -1 : g % 365, (int64_t(g) - 2000) * 3000000, g % 5 == 0 ? -100 : g % 50 - 25};
      const int32_t date = kFirstDay + r.day;
      const int16_t small = int16_t(r.s);
      w->InitRecord(row.data());
      Put(*w, row, 1, &r.g);
      Put(*w, row, 2, r.day < 0 ? nullptr : &date);
      Put(*w, row, 3, &r.b);
      Put(*w, row, 4, r.s == -100 ? nullptr : &small);
      Put(*w, row, 5, "pad");
      w->AppendRecord(row.data());
      model.push_back(r);
    }
    // Every ninth record deleted: holes in the runs.
    select_testing::DeleteEvery(*w, 1, 9);
    std::erase_if(model, [](const TRow& r) { return r.g % 9 == 0; });
  }
  const auto date = [](int32_t Day) { return DateLiteral(kFirstDay + Day); };
  struct TCase {
    std::string Where;
    std::function<bool(const TRow&)> Keep;
  };
  const std::vector<TCase> cases = {
      {"d >= " + date(90) + " AND d < " + date(120), [](const TRow& r) { return r.day >= 90 && r.day < 120; }},
      {"d = " + date(5), [](const TRow& r) { return r.day == 5; }},
      // A NULL differs from every value.
      {"d <> " + date(5), [](const TRow& r) { return r.day != 5; }},
      {date(200) + " <= d AND 3000 > g AND s <> 1",
       [](const TRow& r) { return r.day >= 200 && r.g < 3000 && r.s != 1; }},
      {"b > -3000000000 AND b <= 4500000000",
       [](const TRow& r) { return r.b > -3000000000LL && r.b <= 4500000000LL; }},
      {"s < -20 AND g > 3900", [](const TRow& r) { return r.s != -100 && r.s < -20 && r.g > 3900; }},
      {"s >= 0 AND s <= 0", [](const TRow& r) { return r.s == 0; }},
      {"g > 3950", [](const TRow& r) { return r.g > 3950; }},
      {"g <= 3", [](const TRow& r) { return r.g <= 3; }},
      {"g > 4000", [](const TRow&) { return false; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    std::vector<std::string> expected;
    for (const TRow& r : model)
      if (c.Keep(r)) expected.push_back(std::to_string(r.g));
    EXPECT_EQ(Rows(*Run("SELECT g FROM walk WHERE " + c.Where + " ORDER BY g")->ResultCursor()), expected);
    // The same condition in a shape the evaluator keeps (an OR that adds no row).
    const std::string grouped = "SELECT s, COUNT(*), SUM(b), MIN(d) FROM walk WHERE ";
    EXPECT_EQ(Rows(*Run(grouped + c.Where + " GROUP BY s")->ResultCursor()),
              Rows(*Run(grouped + "(" + c.Where + ") OR g < 0 GROUP BY s")->ResultCursor()));
  }
  // Nearly every record stepped over: the walk's progress still passes its middle.
  std::vector<uint16_t> reports;
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->SetAbortProgressCallback(&reports, [](void* Client, uint16_t Percent, bool&) {
    static_cast<std::vector<uint16_t>*>(Client)->push_back(Percent);
  });
  statement->PrepareStatement("SELECT g FROM walk WHERE g > 3990", 1, 1);
  ASSERT_TRUE(Execute(*statement));
  EXPECT_EQ(statement->RowsAffected(), 9);
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](uint16_t p) { return p >= 50 && p < 100; }));
}

TEST_F(Aggregates, GroupsOverAnUnindexedRangeAgreeOnEveryPath) {
  const int32_t g10 = 10, g11 = 11, g12 = 12, g13 = 13, g50 = 50;
  const int32_t i5 = 5, i7 = 7, i3 = 3, i9 = 9, i100 = 100, i1 = 1, iMinus3 = -3;
  const double f15 = 1.5, f225 = 2.25, f4 = 4, f0 = 0, f1 = 1, fMinus1 = -1;
  Add("a", &g10, &i5, &f15, nullptr, nullptr);
  Add("b", &g11, &i7, &f225, nullptr, nullptr);
  Add(nullptr, &g12, &i3, nullptr, nullptr, nullptr);
  Add("a", nullptr, &i9, &f4, nullptr, nullptr);
  Add("b", &g12, &i7, &f225, nullptr, nullptr);
  Add("a", &g50, &i100, &f0, nullptr, nullptr);
  Add(nullptr, nullptr, &i1, &f1, nullptr, nullptr);
  Add("c", &g13, &iMinus3, &fMinus1, nullptr, nullptr);
  Add("a", &g13, &i5, &f15, nullptr, nullptr);
  writer.reset();
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"SELECT k, COUNT(*), SUM(i), MIN(f), MAX(i) FROM vals WHERE g >= 10 AND g < 40 GROUP BY k",
       {"NULL|1|3|NULL|3", "a|2|10|1.5|5", "b|2|14|2.25|7", "c|1|-3|-1|-3"}},
      {"SELECT k, COUNT(*), COUNT(g), SUM(i) FROM vals GROUP BY k",
       {"NULL|2|1|4", "a|4|3|119", "b|2|2|14", "c|1|1|-3"}},
      {"SELECT k, COUNT(*), SUM(i) FROM vals WHERE g >= 200 AND g < 300 GROUP BY k", {}},
      {"SELECT k, i, COUNT(*), SUM(f) FROM vals WHERE g >= 10 AND g < 40 GROUP BY k, i",
       {"NULL|3|1|NULL", "a|5|2|3", "b|7|2|4.5", "c|-3|1|-1"}},
      {"SELECT k, COUNT(*) FROM vals WHERE g < 11 GROUP BY k", {"a|1"}},
      {"SELECT g, COUNT(*), SUM(i) FROM vals GROUP BY g",
       {"NULL|2|10", "10|1|5", "11|1|7", "12|2|10", "13|2|2", "50|1|100"}},
      // Finished groups: averages, a count of only NULLs, an expression over aggregates, HAVING.
      {"SELECT g, COUNT(g), COUNT(*), AVG(f) FROM vals GROUP BY g",
       {"NULL|0|2|2.5", "10|1|1|1.5", "11|1|1|2.25", "12|2|2|2.25", "13|2|2|0.25", "50|1|1|0"}},
      {"SELECT k, COUNT(*), COUNT(f), SUM(i) * 2 FROM vals GROUP BY k HAVING COUNT(*) > 1",
       {"NULL|2|1|8", "a|4|4|238", "b|2|2|28"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Rows(*Run(c.Sql)->ResultCursor()), c.Rows);
    auto probe = Run(c.Sql);
    const size_t rowBytes = size_t(probe->ResultCursor()->RecordSize());
    // Room for one group: the others go on in the table. None: every row in the table.
    for (const size_t room : {rowBytes + 64, size_t(0)}) {
      auto limited = std::make_unique<TKOLVEXStatementManager>(db);
      limited->PrepareStatement(c.Sql, 1, 1);
      TKOLVEXQueryTesting::SetGroupMemoryBytes(*limited->DataQuery(), room);
      Execute(*limited);
      EXPECT_EQ(Rows(*limited->ResultCursor()), c.Rows) << "room for " << room << " bytes";
    }
  }
}

// The aggregates of an ungrouped row over a table read alone, added up from the records of
// its walk a batch at a time: counts, exact money sums, extremes of negative keys, small
// and large whole numbers and dates, over NULLs, deleted records and several runs, against
// sums worked out here; the same conditions in a shape the evaluator keeps must agree.
TEST_F(Aggregates, UngroupedAggregatesFromTheWalkedRecordsMatchSumsWorkedOut) {
  using select_testing::DateLiteral;
  using select_testing::kFirstDay;
  const std::vector<TKOLVEXFieldDefinition> columns = {
      Column("g", dtInteger), Column("k", dtInteger), Column("m", dtFloat, 0, sdtMoney), Column("s", dtSmallInt),
      Column("b", dtLargeInt), Column("d", dtDate), Column("n", dtInteger), Column("pad", dtString, 200)};
  CreateTable("sums", columns);
  CreateTable("nothing", columns);
  struct TRow {
    int32_t g, k;
    std::optional<int64_t> m;  // yen
    std::optional<int16_t> s;
    int64_t b;
    int32_t day;  // -1: NULL
  };
  std::vector<TRow> model;
  {
    auto w = Writer("sums");
    std::vector<uint8_t> row(w->RecordSize());
    for (int32_t g = 1; g <= 4000; ++g) {
      TRow r{g, g - 2500, std::nullopt, std::nullopt, (int64_t(g) - 2000) * 1000000007LL, g % 11 == 0 ? -1 : g % 365};
      // Money up to hundreds of millions, both signs; every fourth NULL.
      if (g % 4 != 0) r.m = (g % 3 == 0 ? -1 : 1) * (int64_t(g) * 7919 % 100000) * 1000 + g;
      if (g % 5 != 0) r.s = int16_t(30000 - g);
      const double money = r.m ? double(*r.m) : 0;
      const int32_t date = kFirstDay + r.day;
      w->InitRecord(row.data());
      Put(*w, row, 1, &r.g);
      Put(*w, row, 2, &r.k);
      Put(*w, row, 3, r.m ? &money : nullptr);
      Put(*w, row, 4, r.s ? &*r.s : nullptr);
      Put(*w, row, 5, &r.b);
      Put(*w, row, 6, r.day < 0 ? nullptr : &date);
      Put(*w, row, 8, "pad");
      w->AppendRecord(row.data());
      model.push_back(r);
    }
    // Every ninth record deleted: holes inside the runs.
    select_testing::DeleteEvery(*w, 1, 9);
    std::erase_if(model, [](const TRow& r) { return r.g % 9 == 0; });
  }
  const std::string list =
      "SELECT COUNT(*), COUNT(m), SUM(m), MIN(m), MAX(m), MAX(k), MIN(k), SUM(k), SUM(s), MIN(s), SUM(b), "
      "MAX(d), COUNT(n), SUM(n), MAX(n) FROM ";
  // The row worked out over the rows Keep keeps.
  const auto expected = [&](const std::function<bool(const TRow&)>& Keep) {
    int64_t count = 0, counted = 0, money = 0, keys = 0, smalls = 0;
    uint64_t larges = 0;
    std::optional<int64_t> minMoney, maxMoney, minSmall;
    std::optional<int32_t> maxKey, minKey, maxDay;
    for (const TRow& r : model) {
      if (!Keep(r)) continue;
      ++count;
      keys += r.k;
      larges += uint64_t(r.b);
      maxKey = std::max(maxKey.value_or(r.k), r.k);
      minKey = std::min(minKey.value_or(r.k), r.k);
      if (r.m) {
        ++counted;
        money += *r.m;
        minMoney = std::min(minMoney.value_or(*r.m), *r.m);
        maxMoney = std::max(maxMoney.value_or(*r.m), *r.m);
      }
      if (r.s) {
        smalls += *r.s;
        minSmall = std::min<int64_t>(minSmall.value_or(*r.s), *r.s);
      }
      if (r.day >= 0) maxDay = std::max(maxDay.value_or(kFirstDay + r.day), kFirstDay + r.day);
    }
    const auto text = [](auto V) { return V ? std::to_string(*V) : std::string("NULL"); };
    const auto yen = [](std::optional<int64_t> V) {
      if (!V) return std::string("NULL");
      char t[64];
      std::snprintf(t, sizeof t, "%.15g", double(*V));
      return std::string(t);
    };
    const bool any = count > 0;
    return std::to_string(count) + "|" + std::to_string(counted) + "|" +
           yen(counted > 0 ? std::optional<int64_t>(money) : std::nullopt) + "|" + yen(minMoney) + "|" +
           yen(maxMoney) + "|" + text(maxKey) + "|" + text(minKey) + "|" +
           text(any ? std::optional<int64_t>(keys) : std::nullopt) + "|" +
           text(minSmall ? std::optional<int64_t>(smalls) : std::nullopt) + "|" + text(minSmall) + "|" +
           text(any ? std::optional<int64_t>(int64_t(larges)) : std::nullopt) + "|" + text(maxDay) + "|0|NULL|NULL";
  };
  const auto date = [](int32_t Day) { return DateLiteral(kFirstDay + Day); };
  struct TCase {
    std::string Where;
    std::function<bool(const TRow&)> Keep;
  };
  const std::vector<TCase> cases = {
      {"", [](const TRow&) { return true; }},
      // Through the walk's prefilter: a date range, NULL dates failing it.
      {" WHERE d >= " + date(100) + " AND d < " + date(130), [](const TRow& r) { return r.day >= 100 && r.day < 130; }},
      // Only negative keys; a NULL small integer passes <>.
      {" WHERE k < 0 AND s <> 29000", [](const TRow& r) { return r.k < 0 && (!r.s || *r.s != 29000); }},
      {" WHERE g > 3990", [](const TRow& r) { return r.g > 3990; }},
      {" WHERE g > 5000", [](const TRow&) { return false; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    const std::string want = expected(c.Keep);
    EXPECT_EQ(Rows(*Run(list + "sums" + c.Where)->ResultCursor()), std::vector<std::string>{want});
    // The evaluator's shape of the same condition: row by row, the same row.
    const std::string general = c.Where.empty() ? " WHERE g > 0 OR k = 0" : c.Where + " OR g < 0";
    EXPECT_EQ(Rows(*Run(list + "sums" + general)->ResultCursor()), std::vector<std::string>{want});
  }
  EXPECT_EQ(Rows(*Run(list + "nothing")->ResultCursor()),
            std::vector<std::string>{"0|0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL"});

  // The money sum to the yen, past what fifteen digits show.
  {
    int64_t yen = 0;
    for (const TRow& r : model) yen += r.m.value_or(0);
    auto s = Run("SELECT SUM(m) + 1000000000000000 FROM sums");
    auto& result = *s->ResultCursor();
    std::vector<uint8_t> row(result.RecordSize());
    result.SetToBegin();
    ASSERT_EQ(result.GetNextRecord(row.data()), 0);
    double sum = 0;
    bool blank = true;
    result.GetField(1, row.data(), &sum, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(sum, double(yen + 1000000000000000LL));
  }

  // A float sum past the type's range fails the statement as the row-by-row sum does (here
  // at the last record, well inside the walk).
  {
    auto w = Writer("nothing");
    std::vector<uint8_t> row(w->RecordSize());
    for (int32_t g = 1; g <= 6; ++g) {
      const double huge = g >= 5 ? 1e308 : 1;
      w->InitRecord(row.data());
      Put(*w, row, 1, &g);
      Put(*w, row, 3, &huge);
      w->AppendRecord(row.data());
    }
  }
  const auto failure = [&](const std::string& Sql) {
    try {
      Run(Sql);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string overflow = failure("SELECT SUM(m) FROM nothing");
  EXPECT_NE(overflow, "no error");
  EXPECT_EQ(overflow, failure("SELECT SUM(m) FROM nothing WHERE g > 0 OR g = 0"));
  EXPECT_EQ(Rows(*Run("SELECT COUNT(*), MAX(m) FROM nothing WHERE g >= 2")->ResultCursor()),
            std::vector<std::string>{"5|1e+308"});
}

// MIN and MAX of a BCD column are values of the column as stored, every decimal kept:
// compared exactly, the first one and each later one alike.
TEST_F(Aggregates, MinAndMaxOfBcdKeepEveryDecimal) {
  TKOLVEXFieldDefinition amount = Column("d", dtBCD, 20);
  amount.Decimals = 6;
  CreateTable("bcds", {Column("k", dtString, 10), amount});
  auto w = Writer("bcds");
  // A stored value of 32 digits, 6 of them decimals.
  auto bcd = [](const char* Text) {
    std::string digits = Text;
    const bool negative = digits[0] == '-';
    if (negative) digits.erase(0, 1);
    const size_t point = digits.find('.');
    std::string whole = digits.substr(0, point), fraction = digits.substr(point + 1);
    fraction.resize(6, '0');
    digits = std::string(26 - whole.size(), '0') + whole + fraction;
    TBcd value;
    value.Precision = 32;
    value.SignSpecialPlaces = uint8_t(6 | (negative ? 0x80 : 0));
    for (unsigned i = 0; i < 32; ++i) SetBcdDigit(value, i, uint8_t(digits[i] - '0'));
    std::vector<uint8_t> bytes(BcdSize);
    WriteBcd(value, bytes.data());
    return bytes;
  };
  const std::pair<const char*, const char*> rows[] = {
      {"one", "1.234567"}, {"close", "1.234567"}, {"close", "1.234566"}, {"close", "1.234568"},
      {"signs", "-0.000001"}, {"signs", "0.000001"}, {"signs", "-2.5"}};
  std::vector<uint8_t> row(w->RecordSize());
  for (const auto& [k, d] : rows) {
    w->InitRecord(row.data());
    Put(*w, row, 1, k);
    const std::vector<uint8_t> value = bcd(d);
    Put(*w, row, 2, value.data());
    w->AppendRecord(row.data());
  }
  w.reset();
  const struct {
    const char* sql;
    std::vector<std::string> expected;
  } cases[] = {
      {"SELECT MIN(d), MAX(d) FROM bcds WHERE k = 'one'", {"1.234567|1.234567"}},
      {"SELECT MIN(d), MAX(d) FROM bcds WHERE k = 'close'", {"1.234566|1.234568"}},
      {"SELECT k, MIN(d), MAX(d) FROM bcds GROUP BY k",
       {"close|1.234566|1.234568", "one|1.234567|1.234567", "signs|-2.500000|0.000001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto s = Run(c.sql);
    EXPECT_EQ(Rows(*s->ResultCursor()), c.expected);
  }
}

// HAVING names an aggregate of the select list by its expression, however the expression
// is built; an aggregate the select list does not compute is still refused.
TEST_F(Aggregates, HavingFindsAnAggregateOverAnExpressionOfTheSelectList) {
  const int32_t g1 = 1, g2 = 2, g3 = 3;
  const struct {
    const int32_t* g;
    int32_t i;
    double f;
  } rows[] = {{&g1, 1, -1.5}, {&g1, 2, 0.5}, {&g2, 3, -3.0}, {&g3, 4, 1.0}, {&g3, 5, -0.25}};
  for (const auto& r : rows) Add("h", r.g, &r.i, &r.f, nullptr, nullptr);
  const struct {
    const char* sql;
    std::vector<std::string> expected;  // empty: refused
  } cases[] = {
      // Sums of i + 1 per group: 5, 4, 11.
      {"SELECT g, SUM(i + 1) FROM vals WHERE k = 'h' GROUP BY g HAVING SUM(i + 1) > 4", {"1|5", "3|11"}},
      // Sums of ABS(f): 2, 3, 1.25.
      {"SELECT g, SUM(ABS(f)) FROM vals WHERE k = 'h' GROUP BY g HAVING SUM(ABS(f)) > 1.5", {"1|2", "2|3"}},
      {"SELECT g, SUM(i) FROM vals WHERE k = 'h' GROUP BY g HAVING SUM(i) > 4", {"3|9"}},
      {"SELECT g, SUM(i + 1) FROM vals WHERE k = 'h' GROUP BY g HAVING SUM(i + 2) > 4", {}},
      {"SELECT g, SUM(i + 1) FROM vals WHERE k = 'h' GROUP BY g HAVING SUM(i - 1) > 4", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.expected.empty()) {
      EXPECT_THROW(Run(c.sql), EKOLVEXEngineError);
      continue;
    }
    auto s = Run(c.sql);
    EXPECT_EQ(Rows(*s->ResultCursor()), c.expected);
  }
}

TEST_F(Aggregates, ResultColumnsAreNamedAndWorkColumnsHidden) {
  auto s = Run("SELECT SUM(i), SUM(i), i AS RecordID, AVG(i), STDDEV(f), COUNT(*), COUNT(i + 1), "
               "LIST(name || 'x') FROM vals GROUP BY i");
  TKOLVEXCursor& result = *s->ResultCursor();
  std::vector<std::string> names;
  for (uint16_t n = 1; n <= result.FieldCount(); ++n)
    names.push_back(result.GetFieldDefinition(n)->FieldName +
                    (result.GetFieldDefinition(n)->Hidden ? " (hidden)" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Sum Of i", "Sum Of i_1", "RecordID_1", "Average Of i",
                                             "StdDev Of f", "Count Of *", "Count Of Expr", "List of Expr",
                                             "Sys__Avg__Count9 (hidden)", "Sys__StdDev__Count10 (hidden)",
                                             "Sys__StdDev__Sum11 (hidden)"}));
}

TEST_F(Aggregates, LongNamesKeepTheirLastSixtyBytesOnWholeCharacters) {
  std::string japanese;
  for (int i = 0; i < 25; ++i) japanese += "勘";  // 75 bytes
  const std::string latin = std::string(30, 'a') + std::string(40, 'b');
  auto s = Run("SELECT i AS [" + japanese + "], i AS [" + japanese + "], g AS " + latin + ", g AS " + latin +
               " FROM vals");
  TKOLVEXCursor& result = *s->ResultCursor();
  std::string twenty, nineteen;
  for (int i = 0; i < 20; ++i) twenty += "勘";
  for (int i = 0; i < 19; ++i) nineteen += "勘";
  EXPECT_EQ(result.GetFieldDefinition(1)->FieldName, twenty);
  EXPECT_EQ(result.GetFieldDefinition(2)->FieldName, nineteen + "_1");
  EXPECT_EQ(result.GetFieldDefinition(3)->FieldName, latin.substr(10));
  EXPECT_EQ(result.GetFieldDefinition(4)->FieldName, latin.substr(12) + "_1");
}

// Statements at the edges of what the select list, the clauses and the parameters allow:
// each runs, or is refused with an engine error; none may crash or hang.
TEST_F(Aggregates, OddStatementsRunOrAreRefusedCleanly) {
  const int32_t one = 1, two = 2;
  AddInts("x", {&one, &two, nullptr});
  struct Case {
    const char* sql;
    bool refused;
  };
  const Case cases[] = {
      {"SELECT * FROM vals WHERE ?", true},
      {"SELECT ? FROM vals", true},
      {"SELECT NULL FROM vals", true},
      {"SELECT SUM(NULL) FROM vals", false},
      {"SELECT COUNT(*), COUNT(*), MIN(k), MAX(k) FROM vals", false},
      {"SELECT DISTINCT * FROM vals", false},
      {"SELECT * FROM vals GROUP BY 1", false},
      // HAVING can use only the aggregates the select list computes.
      {"SELECT k FROM vals GROUP BY 1 HAVING COUNT(*) > 1", true},
      {"SELECT i FROM vals TOP 0", false},
      {"SELECT DISTINCT i FROM vals ORDER BY i DESC TOP 1", false},
      {"SELECT i / 0 FROM vals", false},
      {"SELECT AVG(i), STDDEV(i), RUNSUM(i) FROM vals", false},
      {"SELECT UPPER(name) || LOWER(k) FROM vals ORDER BY 1 NOCASE", false},
      {"SELECT k, LIST(k, NULL) FROM vals GROUP BY k", false},
      {"SELECT LASTAUTOINC('vals') FROM vals", false},
      {"SELECT i FROM vals WHERE i IN (1, 2) AND NOT (i BETWEEN 5 AND 6) ORDER BY i", false},
      {"SELECT vals.* , i + 1 AS [RecordHash] FROM vals", false},
      {"SELECT * FROM missing", true},
      {"SELECT i FROM vals WHERE name LIKE '%' ESCAPE '!'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    bool refused = false;
    try {
      auto s = Run(c.sql);
      EXPECT_EQ(int32_t(Rows(*s->ResultCursor()).size()), s->RowsAffected());
      Execute(*s);
      EXPECT_EQ(int32_t(Rows(*s->ResultCursor()).size()), s->RowsAffected());
    } catch (const EKOLVEXEngineError&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused);
  }
}

TEST_F(Aggregates, EmptyTextsStarsAndTheIdentity) {
  const int32_t one = 1;
  AddInts("x", {&one});
  auto s = Run("SELECT '' AS blank, v.* FROM vals v");
  TKOLVEXCursor& result = *s->ResultCursor();
  EXPECT_EQ(result.GetFieldDefinition(1)->Length, 512);
  EXPECT_EQ(result.FieldCount(), 7);
  // An empty text is stored as NULL, as every text column of the engine stores it.
  EXPECT_EQ(Rows(result), std::vector<std::string>{"NULL|x|NULL|1|NULL|NULL|NULL"});
  auto identity = Run("SELECT @@IDENTITY");
  EXPECT_EQ(identity->ResultCursor()->GetFieldDefinition(1)->FieldName, "Identity");
  EXPECT_EQ(Rows(*identity->ResultCursor()).size(), 1u);
}

TEST_F(Aggregates, MemoColumnsAreCopiedIntoCannedResultsRowAfterRow) {
  CreateTable("memos", {Column("n", dtInteger), Column("Notes", dtBlob, 0, sdtMemo)});
  auto memos = Writer("memos");
  std::vector<uint8_t> row(memos->RecordSize());
  // More rows than a cursor can hold open BLOBs at once.
  for (int32_t n = 1; n <= 300; ++n) {
    memos->InitRecord(row.data());
    Put(*memos, row, 1, &n);
    if (n % 10 != 0) {
      const std::string text = "メモ" + std::to_string(n);
      int32_t size = 0;
      memos->Blobs().OpenBlob(2, row.data(), 2, false, true, size);
      memos->Blobs().PutBlob(2, row.data(), 0, text.data(), int32_t(text.size()), false);
    }
    memos->AppendRecord(row.data());
  }
  memos.reset();
  auto s = Run("SELECT n, Notes, LIST(Notes) FROM memos WHERE n <= 12 OR n > 295 GROUP BY n ORDER BY n DESC");
  EXPECT_EQ(Rows(*s->ResultCursor()),
            (std::vector<std::string>{"300|NULL|NULL", "299|メモ299|メモ299", "298|メモ298|メモ298",
                                      "297|メモ297|メモ297", "296|メモ296|メモ296", "12|メモ12|メモ12",
                                      "11|メモ11|メモ11", "10|NULL|NULL", "9|メモ9|メモ9", "8|メモ8|メモ8",
                                      "7|メモ7|メモ7", "6|メモ6|メモ6", "5|メモ5|メモ5", "4|メモ4|メモ4",
                                      "3|メモ3|メモ3", "2|メモ2|メモ2", "1|メモ1|メモ1"}));
  auto all = Run("SELECT Notes, n FROM memos ORDER BY n DESC");
  EXPECT_EQ(all->RowsAffected(), 300);
  EXPECT_EQ(Rows(*all->ResultCursor()).front(), "NULL|300");
  EXPECT_EQ(Rows(*all->ResultCursor()).back(), "メモ1|1");
}

}  // namespace
}  // namespace kolvex

// Joined SELECTs over real tables: the voucher list of six LEFT JOINs against a nested
// loop written here, the join forms as one table of statements and rows, join ordering
// and the join errors with their positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <optional>
#include <variant>

#include "engine/core/error_codes.h"
#include "engine/sql/select_testing.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using select_testing::kFirstDay;
using select_testing::SelectFixture;

TKOLVEXIndexDefinition Key(std::initializer_list<uint16_t> Fields, const char* Name = "",
                           bool Unique = true) {
  TKOLVEXIndexDefinition d;
  d.IndexName = Name;
  d.KeyUnique = Unique;
  size_t n = 0;
  for (uint16_t f : Fields) d.KeyFields[n++] = f;
  return d;
}

struct Line {
  int32_t SNo, Sub_No, hizuke;
  std::string Lcode, Rcode, LHcode, RHcode;
  int16_t FlgT, FlgW;
};

class JoinFixture : public SelectFixture {
 protected:
  // Accounts 1100..1109 (1105 missing), sub-accounts of some, departments 1..3.
  void MakeMasters() {
    CreateTable("kamoku",
                {Column("code", dtString, 5), Column("科目名", dtString, 40), Column("flgD", dtSmallInt),
                 Column("flgF", dtSmallInt)},
                {Key({1})});
    auto k = Writer("kamoku");
    std::vector<uint8_t> row(k->RecordSize());
    for (int i = 0; i < 10; ++i) {
      if (i == 5) continue;
      const std::string code = std::to_string(1100 + i), name = "科目" + std::to_string(i);
      const int16_t d = int16_t(i % 2), f = int16_t(i % 3);
      k->InitRecord(row.data());
      Put(*k, row, 1, code.c_str());
      Put(*k, row, 2, name.c_str());
      Put(*k, row, 3, &d);
      Put(*k, row, 4, &f);
      k->AppendRecord(row.data());
      accounts[code] = {name, std::to_string(d), std::to_string(f)};
    }
    CreateTable("hojokamoku",
                {Column("kamoku_CD", dtString, 5), Column("hojo_CD", dtString, 3),
                 Column("補助科目名", dtString, 40)},
                {Key({1, 2})});
    auto h = Writer("hojokamoku");
    row.assign(h->RecordSize(), 0);
    for (int i = 0; i < 10; i += 2)
      for (int j = 1; j <= 2; ++j) {
        const std::string code = std::to_string(1100 + i), sub = "00" + std::to_string(j),
                          name = "補助" + std::to_string(i) + "-" + std::to_string(j);
        h->InitRecord(row.data());
        Put(*h, row, 1, code.c_str());
        Put(*h, row, 2, sub.c_str());
        Put(*h, row, 3, name.c_str());
        h->AppendRecord(row.data());
        subs[code + "/" + sub] = name;
      }
    CreateTable("Bumon", {Column("Code", dtSmallInt), Column("Bumonmei", dtString, 20)}, {Key({1})});
    auto b = Writer("Bumon");
    row.assign(b->RecordSize(), 0);
    for (int16_t c = 1; c <= 3; ++c) {
      const std::string name = "部門" + std::to_string(c);
      b->InitRecord(row.data());
      Put(*b, row, 1, &c);
      Put(*b, row, 2, name.c_str());
      b->AppendRecord(row.data());
      departments[c] = name;
    }
  }

  // denpyou1 with lines whose partners are sometimes missing, written out of order.
  void MakeLines(int32_t Count) {
    MakeDenpyou(0);
    auto w = Writer("denpyou1");
    std::vector<uint8_t> row(w->RecordSize());
    for (int32_t i = Count - 1; i >= 0; --i) {
      Line l{i / 3 + 1, i % 3 + 1, kFirstDay + i % 40, std::to_string(1100 + i % 11),
             std::to_string(1100 + (i * 7) % 12), i % 4 == 3 ? "" : "00" + std::to_string(1 + i % 3),
             "00" + std::to_string(1 + i % 2), int16_t(i % 5), int16_t((i * 3) % 5)};
      w->InitRecord(row.data());
      Put(*w, row, 1, &l.SNo);
      Put(*w, row, 2, &l.Sub_No);
      Put(*w, row, 3, &l.hizuke);
      Put(*w, row, 4, l.Lcode.c_str());
      Put(*w, row, 5, l.Rcode.c_str());
      Put(*w, row, 6, l.LHcode.empty() ? nullptr : l.LHcode.c_str());
      Put(*w, row, 7, l.RHcode.c_str());
      Put(*w, row, 14, &l.FlgT);
      Put(*w, row, 17, &l.FlgW);
      w->AppendRecord(row.data());
      lines.push_back(l);
    }
  }

  std::vector<std::string> RunRows(const std::string& Text, std::string* PlanText = nullptr) {
    auto s = Run(Text, false, {}, PlanText);
    return Rows(*s->ResultCursor());
  }

  // The message, line and column of the engine error Text raises; "" when it runs.
  std::string ErrorOf(const std::string& Text) {
    try {
      Run(Text);
    } catch (const EKOLVEXEngineError& e) {
      return e.ErrorMessage + " @" + std::to_string(e.ErrorLine) + ":" + std::to_string(e.ErrorColumn);
    }
    return "";
  }

  struct Account {
    std::string Name, FlgD, FlgF;
  };
  std::map<std::string, Account> accounts;
  std::map<std::string, std::string> subs;
  std::map<int16_t, std::string> departments;
  std::vector<Line> lines;
};

TEST_F(JoinFixture, TheVoucherListOfSixLeftJoinsGivesTheRowsOfANestedLoop) {
  MakeMasters();
  MakeLines(120);
  const int32_t from = kFirstDay + 5, to = kFirstDay + 30;
  std::string plan;
  const auto rows = RunRows(
      "Select denpyou1.SNo, denpyou1.Sub_No, Lk.科目名 Lkamokumei, Rk.科目名 Rkamokumei, "
      "LH.補助科目名 LHkamokumei, RH.補助科目名 RHkamokumei, Bumon.code BumonCD, Bumon.Bumonmei, "
      "B.Bumonmei naitoribumonmei, Lk.flgD LflgD, Rk.flgD RflgD,  Lk.flgF LflgF, Rk.flgF RflgF  "
      "from denpyou1 Left Join kamoku as LK On denpyou1.Lcode=LK.code  "
      "Left Join kamoku as RK On denpyou1.Rcode=RK.code "
      "Left Join hojokamoku as LH On denpyou1.Lcode=LH.kamoku_CD AND denpyou1.LHcode=LH.hojo_CD  "
      "Left Join hojokamoku as RH On denpyou1.Rcode=RH.kamoku_CD AND denpyou1.RHcode=RH.hojo_CD  "
      "Left Join Bumon On denpyou1.FlgT=Bumon.Code Left Join Bumon As B On denpyou1.FlgW=B.Code "
      "where denpyou1.hizuke >= " + select_testing::DateLiteral(from) +
          " and denpyou1.hizuke <= " + select_testing::DateLiteral(to) + " Order By SNo,SuB_No",
      &plan);

  std::vector<Line> sorted = lines;
  std::sort(sorted.begin(), sorted.end(), [](const Line& a, const Line& b) {
    return std::pair(a.SNo, a.Sub_No) < std::pair(b.SNo, b.Sub_No);
  });
  std::vector<std::string> expected;
  auto orNull = [](const std::string* s) { return s != nullptr ? *s : std::string("NULL"); };
  for (const Line& l : sorted) {
    if (l.hizuke < from || l.hizuke > to) continue;
    const Account* lk = accounts.count(l.Lcode) ? &accounts[l.Lcode] : nullptr;
    const Account* rk = accounts.count(l.Rcode) ? &accounts[l.Rcode] : nullptr;
    const std::string* lh = !l.LHcode.empty() && subs.count(l.Lcode + "/" + l.LHcode) ? &subs[l.Lcode + "/" + l.LHcode] : nullptr;
    const std::string* rh = subs.count(l.Rcode + "/" + l.RHcode) ? &subs[l.Rcode + "/" + l.RHcode] : nullptr;
    const std::string* bt = departments.count(l.FlgT) ? &departments[l.FlgT] : nullptr;
    const std::string* bw = departments.count(l.FlgW) ? &departments[l.FlgW] : nullptr;
    expected.push_back(std::to_string(l.SNo) + "|" + std::to_string(l.Sub_No) + "|" +
                       orNull(lk ? &lk->Name : nullptr) + "|" + orNull(rk ? &rk->Name : nullptr) + "|" +
                       orNull(lh) + "|" + orNull(rh) + "|" + (bt ? std::to_string(l.FlgT) : "NULL") + "|" +
                       orNull(bt) + "|" + orNull(bw) + "|" + orNull(lk ? &lk->FlgD : nullptr) + "|" +
                       orNull(rk ? &rk->FlgD : nullptr) + "|" + orNull(lk ? &lk->FlgF : nullptr) + "|" +
                       orNull(rk ? &rk->FlgF : nullptr));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(rows, expected);
  // Every join condition is served by its target's index, the two-column conditions by
  // one range of hojokamoku's (kamoku_CD, hojo_CD) key.
  const std::pair<const char*, const char*> levels[] = {
      {"denpyou1.Lcode = LK.code", "OPTIMIZED"},
      {"denpyou1.Rcode = RK.code", "OPTIMIZED"},
      {"denpyou1.Lcode = LH.kamoku_CD AND denpyou1.LHcode = LH.hojo_CD", "OPTIMIZED"},
      {"denpyou1.Rcode = RH.kamoku_CD AND denpyou1.RHcode = RH.hojo_CD", "OPTIMIZED"},
      {"denpyou1.FlgT = Bumon.Code", "OPTIMIZED"},
      {"denpyou1.FlgW = B.Code", "OPTIMIZED"}};
  for (const auto& [condition, level] : levels) {
    const std::string block =
        std::string("The expression:\r\n\r\n") + condition + "\r\n\r\nis " + level + "\r\n";
    EXPECT_NE(plan.find(block), std::string::npos) << condition << "\n" << plan;
  }
  EXPECT_NE(plan.find("Join Execution\r\n--------------\r\n\r\nCosts ARE NOT being taken into account"),
            std::string::npos)
      << plan;
}

// A WHERE of equalities on both fields of hojokamoku's key, in either order, is one range
// of that key: optimized, covering exactly the rows it selects.
TEST_F(JoinFixture, AWhereOverBothKeyFieldsIsOptimizedThroughTheCompositeKey) {
  MakeMasters();
  for (const char* where : {"kamoku_CD = '1102' AND hojo_CD = '002'", "hojo_CD = '002' AND kamoku_CD = '1102'"}) {
    std::string plan;
    EXPECT_EQ(RunRows(std::string("SELECT 補助科目名 FROM hojokamoku WHERE ") + where, &plan),
              std::vector<std::string>{"補助2-2"})
        << where;
    EXPECT_NE(plan.find("is OPTIMIZED, covers 1 rows or index keys"), std::string::npos) << plan;
  }
}

// Small tables whose join results are easy to write out: a(id, x, z), b(x, flag, v),
// c(x, w); b and c have an index on x.
class JoinForms : public JoinFixture {
 protected:
  void SetUp() override {
    JoinFixture::SetUp();
    CreateTable("a", {Column("id", dtInteger), Column("x", dtInteger), Column("z", dtInteger)});
    CreateTable("b", {Column("x", dtInteger), Column("flag", dtInteger), Column("v", dtString, 8)},
                {TKOLVEXIndexDefinition(AutoPrimaryIndexDefinition()), Key({1}, "bx", false)});
    CreateTable("c", {Column("x", dtInteger), Column("w", dtString, 8)},
                {TKOLVEXIndexDefinition(AutoPrimaryIndexDefinition()), Key({1}, "cx", false)});
    Fill("a", {{1, 1, 1}, {2, 2, 0}, {3, 3, 1}});
    FillB({{1, 1, "b1"}, {1, 0, "b1x"}, {2, 1, "b2"}, {5, 1, "b5"}});
    FillC({{1, "c1"}, {1, "c1b"}, {3, "c3"}});
  }
  void Fill(const std::string& Table, std::vector<std::vector<int32_t>> Rows) {
    auto w = Writer(Table);
    std::vector<uint8_t> row(w->RecordSize());
    for (auto& values : Rows) {
      w->InitRecord(row.data());
      for (size_t i = 0; i < values.size(); ++i) Put(*w, row, uint16_t(i + 1), &values[i]);
      w->AppendRecord(row.data());
    }
  }
  void FillB(std::vector<std::tuple<int32_t, int32_t, std::string>> Rows) {
    auto w = Writer("b");
    std::vector<uint8_t> row(w->RecordSize());
    for (auto& [x, flag, v] : Rows) {
      w->InitRecord(row.data());
      Put(*w, row, 1, &x);
      Put(*w, row, 2, &flag);
      Put(*w, row, 3, v.c_str());
      w->AppendRecord(row.data());
    }
  }
  void FillC(std::vector<std::pair<int32_t, std::string>> Rows) {
    auto w = Writer("c");
    std::vector<uint8_t> row(w->RecordSize());
    for (auto& [x, v] : Rows) {
      w->InitRecord(row.data());
      Put(*w, row, 1, &x);
      Put(*w, row, 2, v.c_str());
      w->AppendRecord(row.data());
    }
  }
  std::vector<std::string> Sorted(const std::string& Text) {
    auto rows = RunRows(Text);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(JoinForms, EachJoinFormGivesItsRows) {
  using Rows = std::vector<std::string>;
  const Rows inner = {"1|b1", "1|b1x", "2|b2"};
  const struct {
    const char* text;
    Rows rows;
  } cases[] = {
      {"SELECT a.id, b.v FROM a JOIN b ON a.x = b.x", inner},
      {"SELECT a.id, b.v FROM a INNER JOIN b ON b.x = a.x", inner},
      {"SELECT a.id, b.v FROM a, b WHERE a.x = b.x", inner},
      {"SELECT a.id, b.v FROM a, b WHERE a.x = b.x NOWHEREJOINS", inner},
      {"SELECT a.id, b.v FROM a LEFT JOIN b ON a.x = b.x", {"1|b1", "1|b1x", "2|b2", "3|NULL"}},
      {"SELECT a.id, b.v FROM a LEFT OUTER JOIN b ON a.x = b.x AND b.flag = 1", {"1|b1", "2|b2", "3|NULL"}},
      // A WHERE condition on the inner side of a LEFT JOIN removes its NULL rows.
      {"SELECT a.id, b.v FROM a LEFT JOIN b ON a.x = b.x WHERE b.flag = 1", {"1|b1", "2|b2"}},
      {"SELECT a.id, b.v FROM a LEFT JOIN b ON a.x = b.x WHERE b.v IS NULL", {"3|NULL"}},
      {"SELECT a.id, b.v FROM a JOIN b ON a.x = b.x AND b.flag = 1", {"1|b1", "2|b2"}},
      {"SELECT a.id, b.v FROM a JOIN b ON a.x = b.x OR b.flag = 0",
       {"1|b1", "1|b1x", "2|b1x", "2|b2", "3|b1x"}},
      {"SELECT a.id, b.v FROM a RIGHT JOIN b ON a.x = b.x", {"1|b1", "1|b1x", "2|b2", "NULL|b5"}},
      {"SELECT a.id, b.v FROM a RIGHT OUTER JOIN b ON a.x = b.x WHERE b.flag = 1",
       {"1|b1", "2|b2", "NULL|b5"}},
      {"SELECT p.id, q.id FROM a p JOIN a q ON p.x = q.z", {"1|1", "1|3"}},
      {"SELECT id, v FROM a JOIN b ON z = flag",
       {"1|b1", "1|b2", "1|b5", "2|b1x", "3|b1", "3|b2", "3|b5"}},
      {"SELECT a.id, c.w FROM a, c",
       {"1|c1", "1|c1b", "1|c3", "2|c1", "2|c1b", "2|c3", "3|c1", "3|c1b", "3|c3"}},
      {"SELECT a.id, b.v FROM a, b WHERE a.x = b.x OR a.z = 0",
       {"1|b1", "1|b1x", "2|b1", "2|b1x", "2|b2", "2|b5"}},
      {"SELECT a.id, b.v FROM a, b WHERE a.x = b.x + 1", {"2|b1", "2|b1x", "3|b2"}},
      {"SELECT a.id, b.v FROM a, b WHERE a.x = b.x AND a.z = 1", {"1|b1", "1|b1x"}},
      {"SELECT a.id, b.v, c.w FROM a JOIN b ON a.x = b.x LEFT JOIN c ON b.x = c.x",
       {"1|b1x|c1", "1|b1x|c1b", "1|b1|c1", "1|b1|c1b", "2|b2|NULL"}},
      {"SELECT a.id, c.w, b.v FROM a, b, c WHERE a.x = b.x AND b.flag = 1 AND c.x = b.x",
       {"1|c1b|b1", "1|c1|b1"}},
      {"SELECT COUNT(*), SUM(b.flag) FROM a LEFT JOIN b ON a.x = b.x", {"4|2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sorted(c.text), c.rows) << c.text;
}

// A WHERE condition that compares two tables' columns inside a function or another
// comparison is a test of the joined row: applied once both tables stand on their records,
// and the plan says so.
TEST_F(JoinForms, AConditionOverTwoTablesInsideAnExpressionIsTestedOnTheJoinedRow) {
  using Rows = std::vector<std::string>;
  const struct {
    const char* text;
    Rows rows;
  } cases[] = {
      // a.x < b.x: a 1 against b 2 and 5, a 2 and a 3 against b 5.
      {"SELECT a.id, b.v FROM a, b WHERE (CASE WHEN a.x < b.x THEN 1 ELSE 0 END) = 1",
       {"1|b2", "1|b5", "2|b5", "3|b5"}},
      {"SELECT a.id, b.v FROM a, b WHERE (a.x < b.x) = TRUE", {"1|b2", "1|b5", "2|b5", "3|b5"}},
      // Joined on a.z = b.flag first: a 1 and a 3 with b1, b2, b5; a 2 with b1x.
      {"SELECT a.id, b.v FROM a JOIN b ON a.z = b.flag WHERE (CASE WHEN a.x < b.x THEN 1 ELSE 0 END) = 1",
       {"1|b2", "1|b5", "3|b5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string plan;
    std::vector<std::string> rows;
    ASSERT_NO_THROW(rows = RunRows(c.text, &plan));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
    EXPECT_NE(plan.find("Scan Expression Execution"), std::string::npos) << plan;
    EXPECT_NE(plan.find("will be applied to each candidate row in the result set"), std::string::npos) << plan;
  }
}

TEST_F(JoinForms, TwoJoinsOfOneTableGiveEveryCombinationTheLastVaryingFastest) {
  EXPECT_EQ(RunRows("SELECT a.id, b.v, c.w FROM a JOIN b ON a.x = b.x JOIN c ON a.x = c.x"),
            (std::vector<std::string>{"1|b1|c1", "1|b1|c1b", "1|b1x|c1", "1|b1x|c1b"}));
  // A deleted partner is never produced.
  auto w = Writer("c");
  std::vector<uint8_t> row(w->RecordSize());
  w->SetToBegin();
  ASSERT_EQ(w->GetNextRecord(row.data()), 0);
  w->DeleteRecord(row.data());
  w.reset();
  EXPECT_EQ(RunRows("SELECT a.id, c.w FROM a LEFT JOIN c ON a.x = c.x"),
            (std::vector<std::string>{"1|c1b", "2|NULL", "3|c3"}));
}

// The combined rows of an executed statement read through its driver table: each source
// table's record number, "-" where it stands on a NULL row.
class JoinedReads : public JoinForms {
 protected:
  static std::string Row(TKOLVEXQueryManager& Query) {
    std::string row;
    for (const auto& table : Query.SourceTables()) {
      const bool none = table->FBeginOfTable || table->FEndOfTable;
      row += (row.empty() ? "" : " ") + table->AliasName() + ":" +
             (none ? "-" : std::to_string(TKOLVEXCursor::GetRecordNo(table->CurRecordBuffer())));
    }
    return row;
  }
  static std::vector<std::string> Forward(TKOLVEXQueryManager& Query) {
    std::vector<std::string> rows;
    for (bool more = Query.MasterSourceTable()->FirstRecordRead(jtNone); more;
         more = Query.MasterSourceTable()->NextRecordRead())
      rows.push_back(Row(Query));
    return rows;
  }
  static std::vector<std::string> Backward(TKOLVEXQueryManager& Query) {
    std::vector<std::string> rows;
    for (bool more = Query.MasterSourceTable()->LastRecordRead(jtNone); more;
         more = Query.MasterSourceTable()->PriorRecordRead())
      rows.push_back(Row(Query));
    std::reverse(rows.begin(), rows.end());
    return rows;
  }
};

// Read from the end, every target of a join starts at its last partner: the rows are
// those read forward, in reverse, the left outer NULL rows and joins of joins included.
TEST_F(JoinedReads, ReadingBackwardFromTheEndGivesTheForwardRowsReversed) {
  const struct {
    const char* text;
    size_t rows;
  } cases[] = {
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.x LEFT JOIN c ON a.x = c.x", 6},
      {"SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON a.x = c.x", 4},
      {"SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c ON b.x = c.x", 5},
      {"SELECT * FROM a LEFT JOIN c ON a.x = c.x WHERE a.z = 1", 3},
  };
  for (const auto& c : cases) {
    auto s = Run(c.text);
    TKOLVEXQueryManager& query = *s->DataQuery();
    const auto forward = Forward(query);
    EXPECT_EQ(forward.size(), c.rows) << c.text;
    EXPECT_EQ(Backward(query), forward) << c.text;
    // Turning round in the middle goes back over the same rows.
    ASSERT_TRUE(query.MasterSourceTable()->FirstRecordRead(jtNone));
    std::vector<std::string> turned{Row(query)};
    for (size_t i = 1; i < forward.size() && query.MasterSourceTable()->NextRecordRead(); ++i)
      turned.push_back(Row(query));
    while (query.MasterSourceTable()->PriorRecordRead()) turned.push_back(Row(query));
    std::vector<std::string> expected = forward;
    expected.insert(expected.end(), forward.rbegin() + 1, forward.rend());
    EXPECT_EQ(turned, expected) << c.text;
  }
}

// The canned result of a join, ordered and not, read backward from its end and again after
// a refresh of its cursor: the forward rows reversed.
TEST_F(JoinedReads, ACannedJoinedResultReadsBackwardAndAfterARefresh) {
  auto backward = [](TKOLVEXCursor& C) {
    std::vector<std::string> rows;
    std::vector<uint8_t> row(C.RecordSize());
    C.SetToEnd();
    while (C.GetPriorRecord(row.data()) == 0) {
      std::string line;
      for (uint16_t f = 1; f <= C.FieldCount(); ++f)
        if (!C.GetFieldDefinition(f)->Hidden) {
          if (!line.empty()) line += '|';
          line += ValueText(C, f, row.data());
        }
      rows.push_back(line);
    }
    std::reverse(rows.begin(), rows.end());
    return rows;
  };
  for (const char* text : {"SELECT a.id, b.v, c.w FROM a LEFT JOIN b ON a.x = b.x LEFT JOIN c ON a.x = c.x",
                           "SELECT a.id, b.v, c.w FROM a LEFT JOIN b ON a.x = b.x LEFT JOIN c ON a.x = c.x "
                           "ORDER BY c.w DESC, a.id"}) {
    auto s = Run(text);
    TKOLVEXCursor& result = *s->ResultCursor();
    const auto forward = Rows(result);
    ASSERT_EQ(forward.size(), 6u) << text;
    EXPECT_EQ(backward(result), forward) << text;
    result.Refresh();
    EXPECT_EQ(backward(result), forward) << text;
    EXPECT_EQ(Rows(result), forward) << text;
  }
}

// A refresh after the driver's current record is deleted goes on with the next record and
// the first row of its joins.
TEST_F(JoinedReads, ARefreshAfterTheDriverRecordIsDeletedGoesOnWithTheNextRecord) {
  auto s = Run("SELECT * FROM a LEFT JOIN b ON a.x = b.x LEFT JOIN c ON a.x = c.x");
  TKOLVEXQueryManager& query = *s->DataQuery();
  const auto forward = Forward(query);
  ASSERT_EQ(forward.size(), 6u);
  TKOLVEXSourceTable& driver = *query.MasterSourceTable();
  ASSERT_TRUE(driver.FirstRecordRead(jtNone));
  ASSERT_TRUE(driver.NextRecordRead());
  EXPECT_EQ(Row(query), forward[1]);
  auto w = Writer("a");
  std::vector<uint8_t> row(w->RecordSize());
  w->SetToBegin();
  ASSERT_EQ(w->GetNextRecord(row.data()), 0);
  w->DeleteRecord(row.data());
  std::vector<std::string> rest;
  for (bool more = driver.RefreshRecordRead(); more; more = driver.NextRecordRead()) rest.push_back(Row(query));
  EXPECT_EQ(rest, std::vector<std::string>(forward.begin() + 4, forward.end()));
  // A refresh at the end stays at the end.
  EXPECT_FALSE(driver.RefreshRecordRead());
}

TEST_F(JoinForms, JoinErrorsNameTheTableAndItsPosition) {
  EXPECT_EQ(ErrorOf("SELECT * FROM a JOIN b ON b.x = 1"),
            "JOIN clause expression for table b is invalid in SELECT SQL statement @1:22");
  EXPECT_EQ(ErrorOf("SELECT * FROM a\nJOIN b ON a.x = c.x JOIN c ON c.x = a.x"),
            "Table correlation name a in JOIN clause expression is invalid in SELECT SQL statement @2:6");
  const std::string multiple = ErrorOf("SELECT * FROM a, b LEFT JOIN c ON b.x = c.x WHERE a.x = c.x");
  EXPECT_EQ(multiple, "Table correlation name c is the target of multiple join conditions in the WHERE or "
                      "JOIN clause in SELECT SQL statement @1:55");
}

// big(id, k) of 40 rows joined to small(k) of 3: the smaller inner-join target drives
// when its join stays fully optimized.
class JoinOrdering : public JoinForms {
 protected:
  void MakeBig(bool IndexOnK) {
    std::vector<TKOLVEXIndexDefinition> indexes;
    if (IndexOnK) indexes = {TKOLVEXIndexDefinition(AutoPrimaryIndexDefinition()), Key({2}, "bigk", false)};
    CreateTable("big", {Column("id", dtInteger), Column("k", dtInteger)}, indexes);
    std::vector<std::vector<int32_t>> rows;
    for (int32_t i = 1; i <= 40; ++i) rows.push_back({i, i % 10});
    Fill("big", rows);
    CreateTable("small", {Column("k", dtInteger)},
                {TKOLVEXIndexDefinition(AutoPrimaryIndexDefinition()), Key({1}, "smallk", false)});
    Fill("small", {{2}, {3}, {7}});
  }
  std::string PlanOf(const std::string& Text, std::vector<std::string>* Out = nullptr) {
    std::string plan;
    auto rows = RunRows(Text, &plan);
    std::sort(rows.begin(), rows.end());
    if (Out != nullptr) *Out = rows;
    return plan;
  }
  std::vector<std::string> expected() const {
    std::vector<std::string> rows;
    for (int32_t i = 1; i <= 40; ++i)
      if (i % 10 == 2 || i % 10 == 3 || i % 10 == 7) rows.push_back(std::to_string(i) + "|" + std::to_string(i % 10));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(JoinOrdering, ASmallTargetWithOptimizedJoinsBecomesTheDriver) {
  MakeBig(true);
  std::vector<std::string> rows;
  const std::string plan = PlanOf("SELECT big.id, small.k FROM big JOIN small ON big.k = small.k", &rows);
  EXPECT_EQ(rows, expected());
  EXPECT_NE(plan.find("Optimized Join Ordering\r\n-----------------------\r\n\r\nThe driver table is the "
                      "small table (small)"),
            std::string::npos)
      << plan;
  // SELECT * keeps the FROM order of the columns.
  auto s = Run("SELECT * FROM big JOIN small ON big.k = small.k WHERE big.id = 12");
  EXPECT_EQ(Rows(*s->ResultCursor()), (std::vector<std::string>{"12|2|2"}));
}

TEST_F(JoinOrdering, JoinsStayInOrderWhenReorderingWouldLoseOrIsForbidden) {
  MakeBig(false);
  std::vector<std::string> rows;
  const std::string kept = "The joins are already in optimal order and cannot be optimized any further";
  std::string plan = PlanOf("SELECT big.id, small.k FROM big JOIN small ON big.k = small.k", &rows);
  EXPECT_EQ(rows, expected());
  EXPECT_NE(plan.find(kept), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Optimized Join Ordering"), std::string::npos);
  plan = PlanOf("SELECT big.id, small.k FROM big JOIN small ON big.k = small.k NOJOINOPTIMIZE", &rows);
  EXPECT_EQ(rows, expected());
  // (the plan wraps the note at 80 columns)
  EXPECT_NE(plan.find("The joins have not been attempted to be optimized due to the inclusion of the"),
            std::string::npos)
      << plan;
  EXPECT_EQ(plan.find("Optimizer will attempt to re-order"), std::string::npos);
}

TEST_F(JoinOrdering, JoinScanTokensPreventReordering) {
  MakeBig(true);
  std::vector<std::string> rows;
  const std::string plan = PlanOf(
      "SELECT big.id, small.k FROM big JOIN small ON big.k = small.k AND big.id + small.k > 0", &rows);
  EXPECT_EQ(rows, expected());
  EXPECT_EQ(plan.find("Optimized Join Ordering"), std::string::npos) << plan;
  EXPECT_NE(plan.find("The joins are already in optimal order"), std::string::npos);
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// kamoku(code) and Addkamoku(code, n): IN and NOT IN sub-selects, live and canned.
class SubSelects : public JoinForms {
 protected:
  void SetUp() override {
    JoinForms::SetUp();
    CreateTable("kamoku", {Column("code", dtString, 5)}, {Key({1})});
    CreateTable("Addkamoku", {Column("code", dtString, 5), Column("n", dtInteger)});
    auto k = Writer("kamoku");
    std::vector<uint8_t> row(k->RecordSize());
    for (const char* code : {"1100", "1200", "1300", "1400"}) {
      k->InitRecord(row.data());
      Put(*k, row, 1, code);
      k->AppendRecord(row.data());
    }
    k.reset();
    auto a = Writer("Addkamoku");
    row.assign(a->RecordSize(), 0);
    int32_t n = 0;
    for (const char* code : {"1300", "1100", "9999", "1300", ""}) {
      a->InitRecord(row.data());
      Put(*a, row, 1, *code != 0 ? code : nullptr);
      ++n;
      Put(*a, row, 2, &n);
      a->AppendRecord(row.data());
    }
  }
};

TEST_F(SubSelects, InAndNotInGiveTheMatchingRows) {
  using Rows = std::vector<std::string>;
  const struct {
    const char* text;
    Rows rows;
  } cases[] = {
      {"Select code From kamoku where code In (Select code From Addkamoku)", {"1100", "1300"}},
      {"Select code From kamoku where code Not In (Select code From Addkamoku)", {"1200", "1400"}},
      // A canned sub-select (an expression column, DISTINCT) and one with its own WHERE.
      {"Select code From kamoku where code In (Select DISTINCT code From Addkamoku)", {"1100", "1300"}},
      {"Select code From kamoku where code In (Select code From Addkamoku where n > 2)", {"1300"}},
      {"Select code From kamoku where code In (Select code + '' From Addkamoku where n < 3)",
       {"1100", "1300"}},
      {"Select code From kamoku where code <> '1100' and code In (Select code From Addkamoku)", {"1300"}},
      // Correlated through the join: rows of a whose b partner is named in c.
      {"SELECT a.id, b.v FROM a JOIN b ON a.x = b.x WHERE b.x IN (SELECT x FROM c)",
       {"1|b1", "1|b1x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sorted(c.text), c.rows) << c.text;
}

TEST_F(SubSelects, TheSubQueryPlanSectionIsWrittenOnce) {
  std::string plan;
  RunRows("Select code From kamoku where code In (Select code From Addkamoku)", &plan);
  const size_t first = plan.find("Sub-Query Execution");
  ASSERT_NE(first, std::string::npos) << plan;
  EXPECT_EQ(plan.find("Sub-Query Execution", first + 1), std::string::npos);
}

TEST_F(SubSelects, ASubQueryOfTwoColumnsIsRefused) {
  EXPECT_EQ(ErrorOf("Select code From kamoku where code In (Select code, n From Addkamoku)"),
            "The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL statement @1:53");
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// m1 and m2 (one integer column each) merged by every form against a multiset model.
class Merges : public JoinForms {
 protected:
  void SetUp() override {
    JoinForms::SetUp();
    CreateTable("m1", {Column("v", dtInteger)});
    CreateTable("m2", {Column("v", dtInteger)});
    Fill("m1", {{1}, {1}, {2}, {2}, {3}, {5}});
    Fill("m2", {{1}, {2}, {2}, {2}, {4}, {5}, {5}});
  }
};

TEST_F(Merges, EachMergeFormGivesTheMultisetModelsRows) {
  const std::multiset<int> a = {1, 1, 2, 2, 3, 5}, b = {1, 2, 2, 2, 4, 5, 5};
  auto distinct = [](const std::multiset<int>& m) {
    const std::set<int> once(m.begin(), m.end());
    return std::multiset<int>(once.begin(), once.end());
  };
  auto combine = [](const std::multiset<int>& x, const std::multiset<int>& y, auto count) {
    std::multiset<int> out;
    for (int v : std::set<int>(x.begin(), x.end()))
      for (size_t n = count(x.count(v), y.count(v)); n > 0; --n) out.insert(v);
    return out;
  };
  std::multiset<int> all = a;
  all.insert(b.begin(), b.end());
  const struct {
    const char* form;
    std::multiset<int> rows;
  } cases[] = {
      {"UNION", distinct(all)},
      {"UNION ALL", all},
      {"INTERSECT", distinct(combine(a, b, [](size_t x, size_t y) { return std::min(x, y); }))},
      {"INTERSECT ALL", combine(a, b, [](size_t x, size_t y) { return std::min(x, y); })},
      {"EXCEPT", combine(distinct(a), b, [](size_t x, size_t y) { return y > 0 ? 0 : x; })},
      {"EXCEPT ALL", combine(a, b, [](size_t x, size_t y) { return x > y ? x - y : 0; })},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (int v : c.rows) expected.push_back(std::to_string(v));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Sorted(std::string("SELECT v FROM m1 ") + c.form + " SELECT v FROM m2"), expected) << c.form;
  }
  // A chain: marks are cleared between two INTERSECTs; ORDER BY and TOP apply to the whole.
  EXPECT_EQ(Sorted("SELECT v FROM m1 INTERSECT SELECT v FROM m2 INTERSECT SELECT x FROM b"),
            (std::vector<std::string>{"1", "2", "5"}));
  EXPECT_EQ(RunRows("SELECT v FROM m1 UNION SELECT v FROM m2 ORDER BY 1 DESC"),
            (std::vector<std::string>{"5", "4", "3", "2", "1"}));
  EXPECT_EQ(RunRows("SELECT v FROM m1 UNION SELECT v FROM m2 ORDER BY 1 TOP 2"),
            (std::vector<std::string>{"1", "2"}));
}

TEST_F(Merges, RowsWithHiddenWorkColumnsMatchByTheirVisibleValues) {
  EXPECT_EQ(RunRows("SELECT AVG(v) FROM m1 UNION SELECT AVG(v) FROM m1"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(RunRows("SELECT AVG(v) FROM m1 INTERSECT SELECT AVG(v) FROM m1"), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(RunRows("SELECT AVG(v) FROM m1 EXCEPT SELECT AVG(v) FROM m1").empty());
}

TEST_F(Merges, TheAccountListIsAConstantRowAndTheAccountsWithSubAccounts) {
  MakeMasters();
  const auto rows = RunRows(
      "Select '00000' as kamoku_CD ,'　　　（　す　べ　て　表　示　）　　　　' as kamoku.[科目名] from hojokamoku"
      " Left Join kamoku On hojokamoku.kamoku_CD=kamoku.code"
      " union Select kamoku_CD , kamoku.[科目名] From hojokamoku"
      " Left join kamoku On hojokamoku.kamoku_CD=kamoku.code"
      " Order By kamoku_CD");
  std::vector<std::string> expected = {"00000|　　　（　す　べ　て　表　示　）　　　　"};
  for (const auto& [code, name] : accounts)
    if (subs.count(code + "/001")) expected.push_back(code + "|" + name.Name);
  EXPECT_EQ(rows, expected);
}

TEST_F(Merges, MismatchedQueriesAreRefused) {
  EXPECT_EQ(ErrorOf("SELECT v FROM m1 UNION SELECT v, v FROM m2"),
            "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must "
            "match in SELECT SQL statement @1:34");
  EXPECT_EQ(ErrorOf("SELECT v, v FROM m1 UNION SELECT v FROM m2"),
            "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must "
            "match in SELECT SQL statement @1:11");
  EXPECT_NE(ErrorOf("SELECT v FROM m1 UNION SELECT v FROM b"), "");
}

// Joins whose condition one key range of the target's index answers read that range's
// records for each source row instead of rebuilding the target's filter. The rows and
// their order must be those of the same join through the filter: written with "+ 0" on
// the target's columns, which no index serves. t has a two-column index (x, y) that is not
// unique, an index on its text v (a key wider than eight bytes), NULLs on both sides, and
// slots reused after deletes, so that its physical order is not the order of its keys.
class KeyRangeJoins : public JoinFixture {
 protected:
  void SetUp() override {
    JoinFixture::SetUp();
    CreateTable("a", {Column("id", dtInteger), Column("x", dtInteger), Column("y", dtInteger)});
    CreateTable("t", {Column("x", dtInteger), Column("y", dtInteger), Column("v", dtString, 8)},
                {TKOLVEXIndexDefinition(AutoPrimaryIndexDefinition()), Key({1, 2}, "txy", false),
                 Key({3}, "tv", false)});
    const std::optional<int32_t> null;
    // 7 asks again for the values of 1, 8 and 9 again for values with no partner (a NULL and
    // a missing key): answers kept from an earlier row must be those the filter gives.
    Fill("a", {{1, 1, 1}, {2, 1, 2}, {3, 2, 5}, {4, null, 1}, {5, 3, 3}, {6, 9, null}, {7, 1, 1}, {8, 9, 9},
               {9, null, 1}});
    // t1..t8, then t2, t5 and t7 deleted and three more written into their slots, in the
    // order they were freed (t9 into t2's, t11 into t7's): by (x, y) and slot, the records
    // for x = 1 are t1, t9, t3, t11, t8.
    Fill("t", {{1, 1, "t1"}, {1, 2, "t2"}, {1, 1, "t3"}, {2, null, "t4"}, {null, 1, "t5"},
               {3, 3, "t6"}, {2, 5, "t7"}, {1, 2, "t8"}});
    auto w = Writer("t");
    std::vector<uint8_t> row(w->RecordSize());
    w->SetToBegin();
    while (w->GetNextRecord(row.data()) == 0) {
      const std::string v = ValueText(*w, 3, row.data());
      if (v == "t2" || v == "t5" || v == "t7") w->DeleteRecord(row.data());
    }
    w.reset();
    Fill("t", {{1, 1, "t9"}, {3, 3, "t10"}, {1, 2, "t11"}});
    // Records no line asks for, so that t stays the larger table and a the driver.
    Fill("t", {{40, 40, "t40"}, {41, 41, "t41"}});
  }
  void Fill(const std::string& Table, const std::vector<std::tuple<std::optional<int32_t>, std::optional<int32_t>,
                                                                 std::variant<int32_t, const char*>>>& Rows) {
    auto w = Writer(Table);
    std::vector<uint8_t> row(w->RecordSize());
    for (const auto& [x, y, z] : Rows) {
      w->InitRecord(row.data());
      Put(*w, row, 1, x ? &*x : nullptr);
      Put(*w, row, 2, y ? &*y : nullptr);
      if (z.index() == 0)
        Put(*w, row, 3, &std::get<0>(z));
      else
        Put(*w, row, 3, std::get<1>(z));
      w->AppendRecord(row.data());
    }
  }
  void Fill(const std::string& Table, const std::vector<std::tuple<int32_t, std::optional<int32_t>, std::optional<int32_t>>>& Rows) {
    auto w = Writer(Table);
    std::vector<uint8_t> row(w->RecordSize());
    for (const auto& [id, x, y] : Rows) {
      w->InitRecord(row.data());
      Put(*w, row, 1, &id);
      Put(*w, row, 2, x ? &*x : nullptr);
      Put(*w, row, 3, y ? &*y : nullptr);
      w->AppendRecord(row.data());
    }
  }
};

TEST_F(KeyRangeJoins, AJoinByKeyRangeGivesTheRowsAndOrderOfTheFilter) {
  const struct {
    const char* join;       // read by key range
    const char* reference;  // the same condition through the filter
    std::vector<std::string> rows;  // worked out by hand (inner joins), sorted
  } cases[] = {
      {"JOIN t ON a.x = t.x", "JOIN t ON a.x = t.x + 0",
       {"1|t1", "1|t9", "1|t3", "1|t11", "1|t8", "2|t1", "2|t9", "2|t3", "2|t11", "2|t8", "3|t4", "5|t10",
        "5|t6", "7|t1", "7|t9", "7|t3", "7|t11", "7|t8"}},
      {"JOIN t ON a.x = t.x AND a.y = t.y", "JOIN t ON a.x = t.x + 0 AND a.y = t.y + 0",
       {"1|t1", "1|t3", "1|t9", "2|t11", "2|t8", "5|t10", "5|t6", "7|t1", "7|t3", "7|t9"}},
      {"JOIN t ON t.y = a.y AND t.x = a.x", "JOIN t ON t.y + 0 = a.y AND t.x + 0 = a.x",
       {"1|t1", "1|t3", "1|t9", "2|t11", "2|t8", "5|t10", "5|t6", "7|t1", "7|t3", "7|t9"}},
      // Equal first fields and a bound on the second.
      {"JOIN t ON a.x = t.x AND t.y > a.y", "JOIN t ON a.x = t.x + 0 AND t.y + 0 > a.y",
       {"1|t11", "1|t8", "7|t11", "7|t8"}},
      // A condition on t alone goes to the WHERE clause: a filter of t's beside the range.
      {"JOIN t ON a.x = t.x AND t.v <> 't3'", "JOIN t ON a.x = t.x + 0 AND t.v <> 't3'",
       {"1|t1", "1|t9", "1|t11", "1|t8", "2|t1", "2|t9", "2|t11", "2|t8", "3|t4", "5|t10", "5|t6", "7|t1",
        "7|t9", "7|t11", "7|t8"}},
      // A condition over both tables that no key answers, tested on each joined row: the
      // same source values with another a.id must not take the rows kept for the first.
      {"JOIN t ON a.x = t.x AND t.y + a.id > 3", "JOIN t ON a.x = t.x + 0 AND t.y + a.id > 3",
       {"2|t11", "2|t8", "5|t10", "5|t6", "7|t1", "7|t9", "7|t3", "7|t11", "7|t8"}},
      {"LEFT JOIN t ON a.x = t.x AND a.y = t.y", "LEFT JOIN t ON a.x = t.x + 0 AND a.y = t.y + 0", {}},
      {"LEFT JOIN t ON a.x = t.x", "LEFT JOIN t ON a.x = t.x + 0", {}},
      {"RIGHT JOIN t ON a.x = t.x AND a.y = t.y", "RIGHT JOIN t ON a.x = t.x + 0 AND a.y = t.y + 0", {}},
      // A value computed from the source row, not a plain column of it.
      {"JOIN t ON a.y - 1 = t.x", "JOIN t ON a.y - 1 = t.x + 0",
       {"2|t1", "2|t9", "2|t3", "2|t11", "2|t8", "5|t4"}},
      // A second join whose values come from the first one's target, read by its range too.
      {"JOIN t ON a.x = t.x JOIN t AS u ON t.y = u.x AND a.x = u.y",
       "JOIN t ON a.x = t.x + 0 JOIN t AS u ON t.y = u.x + 0 AND a.x = u.y + 0", {}},
      // A second join by the first one's text, asked again line after line: each t record
      // meets itself.
      {"JOIN t ON a.x = t.x JOIN t AS u ON t.v = u.v", "JOIN t ON a.x = t.x + 0 JOIN t AS u ON t.v = u.v + ''",
       {"1|t1", "1|t9", "1|t3", "1|t11", "1|t8", "2|t1", "2|t9", "2|t3", "2|t11", "2|t8", "3|t4", "5|t10",
        "5|t6", "7|t1", "7|t9", "7|t3", "7|t11", "7|t8"}},
  };
  for (const auto& c : cases) {
    const std::string head = "SELECT a.id, t.v FROM a ";
    const auto rows = RunRows(head + c.join);
    EXPECT_EQ(rows, RunRows(head + c.reference)) << c.join;
    if (c.rows.empty()) continue;
    auto sorted = rows, expected = c.rows;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << c.join;
  }
  // The left joins give every line of a once at least, NULL where t has no partner (a NULL
  // on either side, in either field, meets none).
  auto left = RunRows("SELECT a.id, t.v FROM a LEFT JOIN t ON a.x = t.x AND a.y = t.y");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"1|t1", "1|t3", "1|t9", "2|t11", "2|t8", "3|NULL", "4|NULL", "5|t10",
                                      "5|t6", "6|NULL", "7|t1", "7|t3", "7|t9", "8|NULL", "9|NULL"}));
}

// The records a look-up kept for a line's values are not those of a later line asking the
// same values once the target has changed in between: the join's rows read on through the
// driver after t is changed are those of the join run afresh. With strict change detection
// each look-up asks under the table's read lock, without it the table's own stamps tell.
class KeyRangeJoinsChanged : public KeyRangeJoins, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(StrictDetection, KeyRangeJoinsChanged, ::testing::Bool());

TEST_P(KeyRangeJoinsChanged, ATargetChangedWhileTheJoinIsReadGivesItsNewRecords) {
  session->SetStrictChangeDetection(GetParam());
  auto s = Run("SELECT a.id, t.v FROM a LEFT JOIN t ON a.x = t.x");
  TKOLVEXQueryManager& query = *s->DataQuery();
  ASSERT_EQ(query.SourceTables().size(), 2u);
  TKOLVEXSourceTable& driver = *query.MasterSourceTable();
  TKOLVEXSourceTable& target = *query.SourceTables()[1];
  auto row = [&] {
    const std::string id = ValueText(*driver.FCursor, 1, driver.CurRecordBuffer());
    const bool none = target.FBeginOfTable || target.FEndOfTable;
    return id + "|" + (none ? "NULL" : ValueText(*target.FCursor, 3, target.CurRecordBuffer()));
  };
  // Line 1 (x = 1) read whole, with line 2 (x = 1 again) the next row.
  std::vector<std::string> rows;
  for (bool more = driver.FirstRecordRead(jtNone); more; more = driver.NextRecordRead()) {
    rows.push_back(row());
    if (rows.back().rfind("2|", 0) == 0) break;
  }
  ASSERT_EQ(rows, (std::vector<std::string>{"1|t1", "1|t9", "1|t3", "1|t11", "1|t8", "2|t1"}));
  // t1 and t3 go, a record for x = 1 comes.
  auto w = Writer("t");
  std::vector<uint8_t> record(w->RecordSize());
  w->SetToBegin();
  while (w->GetNextRecord(record.data()) == 0) {
    const std::string v = ValueText(*w, 3, record.data());
    if (v == "t1" || v == "t3") w->DeleteRecord(record.data());
  }
  w.reset();
  Fill("t", {{1, 7, "t12"}});
  rows.clear();
  for (bool more = driver.NextRecordRead(); more; more = driver.NextRecordRead()) rows.push_back(row());
  // Line 2 goes on over the records its look-up found, as they are now (t3 is gone; a new
  // record in a freed slot may show); every later line looks up afresh.
  rows.erase(std::remove(rows.begin(), rows.end(), "2|t12"), rows.end());
  std::vector<std::string> expected{"2|t9", "2|t11", "2|t8"};
  for (const std::string& line : RunRows("SELECT a.id, t.v FROM a LEFT JOIN t ON a.x = t.x + 0"))
    if (line.rfind("1|", 0) != 0 && line.rfind("2|", 0) != 0) expected.push_back(line);
  EXPECT_EQ(rows, expected);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "7|t12"), rows.end());
}

// Many distinct values, each asked several times and a third of them with no partner: the
// records kept by values outgrow their first table and must still answer each value with
// its own records, as the filter does.
TEST_F(KeyRangeJoins, ManyDistinctValuesGiveTheRowsOfTheFilter) {
  std::vector<std::tuple<int32_t, std::optional<int32_t>, std::optional<int32_t>>> lines;
  for (int32_t i = 0; i < 600; ++i) lines.emplace_back(100 + i, 100 + (i * 37) % 300, 1);
  Fill("a", lines);
  std::vector<std::tuple<std::optional<int32_t>, std::optional<int32_t>, std::variant<int32_t, const char*>>> targets;
  std::vector<std::string> names;
  for (int32_t x = 100; x < 300; ++x) names.push_back(testing_support::NumberedName("n", x));
  for (int32_t x = 100; x < 300; ++x) targets.emplace_back(x, x % 3, names[size_t(x - 100)].c_str());
  Fill("t", targets);
  for (const char* kind : {"JOIN", "LEFT JOIN"}) {
    const std::string head = std::string("SELECT a.id, t.v FROM a ") + kind;
    // Without an ORDER BY an inner join may be driven from either table: the same rows.
    auto rows = RunRows(head + " t ON a.x = t.x WHERE a.id >= 100");
    auto reference = RunRows(head + " t ON a.x = t.x + 0 WHERE a.id >= 100");
    std::sort(rows.begin(), rows.end());
    std::sort(reference.begin(), reference.end());
    EXPECT_EQ(rows, reference) << kind;
    // Worked out from the lines: x below 300 meets its one record "n<x>".
    size_t matched = 0;
    for (const std::string& row : rows) {
      const int32_t id = std::stoi(row.substr(0, row.find('|')));
      const int32_t x = 100 + ((id - 100) * 37) % 300;
      EXPECT_EQ(row.substr(row.find('|') + 1), x < 300 ? testing_support::NumberedName("n", x) : "NULL") << row;
      matched += x < 300;
    }
    EXPECT_EQ(rows.size(), std::string(kind) == "JOIN" ? matched : lines.size()) << kind;
  }
}

TEST_F(KeyRangeJoins, TheTargetReadsItsKeyRangeAndThePlanIsUnchanged) {
  std::string plan;
  auto s = Run("SELECT a.id, t.v FROM a JOIN t ON a.x = t.x AND a.y = t.y", false, {}, &plan);
  TKOLVEXQueryManager& query = *s->DataQuery();
  ASSERT_EQ(query.SourceTables().size(), 2u);
  const TKOLVEXSourceTable& target = *query.SourceTables()[1];
  EXPECT_TRUE(target.ReadsByKeyRange());
  EXPECT_FALSE(query.SourceTables()[0]->ReadsByKeyRange());
  EXPECT_NE(plan.find("The expression:\r\n\r\na.x = t.x AND a.y = t.y\r\n\r\nis OPTIMIZED\r\n"), std::string::npos)
      << plan;
  // A condition no index answers leaves the target to its filter.
  auto f = Run("SELECT a.id, t.v FROM a JOIN t ON a.x = t.x + 0");
  EXPECT_FALSE(f->DataQuery()->SourceTables()[1]->ReadsByKeyRange());
}

TEST_F(KeyRangeJoins, AJoinedPlanHasItsJoinExecutionSection) {
  for (bool costs : {false, true}) {
    std::string plan;
    Run(std::string("SELECT a.id, t.v FROM a JOIN t ON a.x = t.x") + (costs ? " JOINOPTIMIZECOSTS" : ""), false, {},
        &plan);
    // Long lines are wrapped at the plan's width.
    const std::string section =
        costs ? "Join Execution\r\n--------------\r\n\r\nCosts ARE being taken into account when executing this "
                "join\r\nRemove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the \r\n"
                "optimizer to stop considering costs when optimizing this join\r\n\r\nThe expression:"
              : "Join Execution\r\n--------------\r\n\r\nCosts ARE NOT being taken into account when executing "
                "this join\r\nUse the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the \r\n"
                "optimizer to consider costs when optimizing this join\r\n\r\nThe expression:";
    EXPECT_NE(plan.find(section), std::string::npos) << plan;
  }
  std::string single;
  Run("SELECT id FROM a", false, {}, &single);
  EXPECT_EQ(single.find("Join Execution"), std::string::npos);
}

}  // namespace
}  // namespace kolvex

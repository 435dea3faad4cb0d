// Seeded generator of the differential test: random tables (their rows written as INSERT
// statements) and random statements, each in two spellings, ours and SQLite's, that must
// give the same rows. The generator keeps to what both engines define alike: no NULL in
// a compared column, no empty text, no trailing blank, whole-yen money, "_" only over
// ASCII text. It tallies every construct it emits so the test can insist that the seeds
// it runs cover them all. The same seed always gives the same tables and statements.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kolvex::sql_differential {

// A piece of SQL in both spellings.
struct TSql {
  std::string Ours, Theirs;
  TSql() = default;
  TSql(std::string Both) : Ours(Both), Theirs(std::move(Both)) {}
  TSql(std::string O, std::string T) : Ours(std::move(O)), Theirs(std::move(T)) {}
  TSql operator+(const TSql& Other) const { return {Ours + Other.Ours, Theirs + Other.Theirs}; }
  TSql operator+(const char* Other) const { return {Ours + Other, Theirs + Other}; }
  TSql operator+(const std::string& Other) const { return {Ours + Other, Theirs + Other}; }
  friend TSql operator+(const char* Left, const TSql& Right) { return TSql(Left) + Right; }
  friend TSql operator+(const std::string& Left, const TSql& Right) { return TSql(Left) + Right; }
};

// How a statement's results are compared.
enum class TCompare {
  Multiset,      // rows in any order
  Sequence,      // rows in order (ORDER BY is a total order)
  ListSorted,    // rows in any order; the items of column ListColumn sorted first
  IntersectAll,  // ours against the multiset intersection of SQLite's two queries
  ExceptAll,     // ours against the multiset difference of SQLite's two queries
  Table,         // a changing statement: the changed table's rows afterwards
};

struct TCase {
  TCase() = default;
  TCase(TSql Statement) : Text(std::move(Statement)) {}
  TSql Text;
  TCompare Compare = TCompare::Multiset;
  std::string TheirsRight;  // IntersectAll, ExceptAll: SQLite's second query
  std::string Table;        // Table: the table changed
  size_t ListColumn = 0;
};

// The constructs every CI run must meet at least once.
inline const std::vector<std::string>& AllConstructs() {
  static const std::vector<std::string> all = {
      "compare", "between", "in list", "like %", "like _", "and", "or", "not", "in select",
      "not in select", "inner join", "left join", "right join", "join 6 tables", "self join",
      "comma join", "case join", "group by", "sum", "count", "min", "max", "avg", "distinct", "union",
      "union all", "intersect", "except", "intersect all", "except all", "top", "runsum",
      "list", "order text", "order japanese", "insert select", "update", "delete"};
  return all;
}

// A small deterministic generator (splitmix64): the same numbers on every platform.
class TRandom {
 public:
  explicit TRandom(uint64_t Seed) : FState(Seed) { FState = Next() ^ 0x5DEECE66Dull; }
  uint64_t Next() {
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Int(int Low, int High) { return Low + int(Next() % uint64_t(High - Low + 1)); }
  bool Chance(int Percent) { return Int(1, 100) <= Percent; }
  template <class T>
  const T& Pick(const std::vector<T>& Items) { return Items[size_t(Int(0, int(Items.size()) - 1))]; }

 private:
  uint64_t FState;
};

// Stored day numbers (1 = 0001-01-01); the rows' dates fall in 2023.
inline constexpr int32_t kFirstDay = 738521;

inline std::string DateText(int32_t Day) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{} + days{Day - 719163}};
  char text[32];
  std::snprintf(text, sizeof text, "'%04d-%02u-%02u'", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return text;
}

// Every table has the same columns, so any two can be merged or joined:
//   id INTEGER (primary key), k INTEGER (joins to some table's id), s ASCII text,
//   j Japanese text, m MONEY (whole yen), d DATE, f SMALLINT flag.
inline const char* const kColumns[] = {"id", "k", "s", "j", "m", "d", "f"};
inline constexpr const char* kColumnList = "id, k, s, j, m, d, f";

struct TTable {
  std::string Name;
  int Rows = 0;
};

class TGenerator {
 public:
  explicit TGenerator(uint64_t Seed, const std::string& Prefix) : R(Seed), FPrefix(Prefix) {
    const int count = R.Int(3, 6);
    for (int i = 0; i < count; ++i) FTables.push_back({FPrefix + "t" + std::to_string(i), R.Int(8, 40)});
  }

  const std::vector<TTable>& Tables() const { return FTables; }
  std::map<std::string, int>& Tally() { return FTally; }

  // CREATE TABLE and CREATE INDEX statements and the rows' INSERTs, in order.
  std::vector<TSql> Setup() {
    std::vector<TSql> out;
    for (const TTable& t : FTables) {
      out.push_back({"CREATE TABLE " + t.Name +
                         " (id INTEGER, k INTEGER, s VARCHAR(20), j VARCHAR(40), m MONEY, d DATE, "
                         "f SMALLINT, PRIMARY KEY (id))",
                     "CREATE TABLE " + t.Name +
                         " (id INTEGER PRIMARY KEY, k INTEGER NOT NULL, s TEXT NOT NULL, j TEXT NOT NULL, "
                         "m REAL NOT NULL, d INTEGER NOT NULL, f INTEGER NOT NULL)"});
      for (const char* c : {"k", "s", "j", "m", "d", "f"}) {
        if (!R.Chance(35)) continue;
        out.push_back(TSql("CREATE INDEX " + t.Name + "_" + c + " ON " + t.Name + " (" + c + ")"));
      }
      for (int id = 1; id <= t.Rows; ++id) {
        out.push_back("INSERT INTO " + t.Name + " (" + kColumnList + ") VALUES (" + std::to_string(id) +
                      ", " + std::to_string(R.Int(1, 45)) + ", " + Quote(R.Pick(Ascii())) + ", " +
                      Quote(R.Pick(Japanese())) + ", " + std::to_string(R.Int(0, 30) * 500 + R.Int(0, 2)) +
                      ", " + Date(kFirstDay + R.Int(0, 364)) + ", " + std::to_string(R.Int(0, 3)) + ")");
      }
    }
    return out;
  }

  TCase Next() {
    FAlias = 0;
    switch (R.Int(0, 15)) {
      case 0: case 1: case 2: return Filter();
      case 3: case 4: case 5: return Joined();
      case 6: return Grouped();
      case 7: return Distinct();
      case 8: return Merge();
      case 9: return Top();
      case 10: return TextOrder();
      case 11: return RunSum();
      case 12: return List();
      case 13: return InsertSelect();
      case 14: return Update();
      default: return Delete();
    }
  }

 private:
  static const std::vector<std::string>& Ascii() {
    static const std::vector<std::string> words = {"alpha", "Alpha", "beta", "b2", "gamma", "Gamma7",
                                                   "delta", "ab", "abc", "abd", "zeta", "Z", "x9y"};
    return words;
  }
  static const std::vector<std::string>& Japanese() {
    static const std::vector<std::string> words = {"会費", "寄付金", "修繕費", "給料手当", "東京",
                                                   "大阪支部", "ｶｲﾋ", "交通費A", "事務費", "会議費"};
    return words;
  }
  static std::string Quote(const std::string& Text) { return "'" + Text + "'"; }
  static TSql Date(int32_t Day) { return {DateText(Day), std::to_string(Day)}; }
  void Count(const std::string& Construct) { ++FTally[Construct]; }
  const TTable& AnyTable() { return R.Pick(FTables); }
  std::string NewAlias() { return "a" + std::to_string(FAlias++); }

  // A constant of Column's kind.
  TSql Literal(const std::string& Column) {
    if (Column == "id") return TSql(std::to_string(R.Int(0, 42)));
    if (Column == "k") return TSql(std::to_string(R.Int(0, 46)));
    if (Column == "s") return TSql(Quote(R.Pick(Ascii())));
    if (Column == "j") return TSql(Quote(R.Pick(Japanese())));
    if (Column == "m") return TSql(std::to_string(R.Int(0, 30) * 500));
    if (Column == "d") return Date(kFirstDay + R.Int(-5, 370));
    return TSql(std::to_string(R.Int(0, 3)));
  }

  // One comparison-like condition on a column of Alias.
  TSql Atom(const std::string& Alias, int Depth) {
    const std::string column = kColumns[R.Int(0, 6)];
    const std::string ref = Alias + "." + column;
    switch (R.Int(0, Depth > 1 ? 5 : 7)) {
      case 0: case 1: {
        static const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
        Count("compare");
        return ref + " " + R.Pick(ops) + " " + Literal(column);
      }
      case 2: {
        Count("between");
        TSql low = Literal(column), high = Literal(column);
        return ref + " BETWEEN " + low + " AND " + high;
      }
      case 3: {
        Count("in list");
        TSql list = Literal(column);
        for (int n = R.Int(1, 4); n > 0; --n) list = list + ", " + Literal(column);
        return ref + " IN (" + list + ")";
      }
      case 4: {
        static const std::vector<std::string> ascii = {"a%", "%a%", "%ta", "A%", "%9%", "ab%", "Z%"};
        static const std::vector<std::string> underscore = {"_eta", "a_c", "_l%", "%_9_", "b_"};
        static const std::vector<std::string> japanese = {"%費", "会%", "%支%", "ｶ%", "%手当"};
        if (R.Chance(50)) {
          Count("like %");
          return TSql(Alias + ".j LIKE " + Quote(R.Pick(japanese)));
        }
        if (R.Chance(50)) {
          Count("like _");
          return TSql(Alias + ".s LIKE " + Quote(R.Pick(underscore)));
        }
        Count("like %");
        return TSql(Alias + ".s LIKE " + Quote(R.Pick(ascii)));
      }
      case 5: {
        Count("compare");
        return TSql(Alias + ".k " + (R.Chance(50) ? "<" : ">=") + " " + Alias + ".id");
      }
      default: {
        // IN or NOT IN a sub-select over another (or the same) table, with its own alias.
        const bool negated = R.Chance(40);
        Count(negated ? "not in select" : "in select");
        // Never the table an UPDATE or DELETE changes: SQLite 3.40 answers such a DELETE
        // wrongly when an index on k serves the OR (it lets the deletions reach the
        // sub-select), so there is no reference to compare with.
        const TTable* pick = &AnyTable();
        while (pick->Name == FChanged) pick = &AnyTable();
        const TTable& inner = *pick;
        const std::string alias = NewAlias();
        const std::string left = R.Chance(50) ? "k" : "id";
        TSql sub = "SELECT " + alias + (R.Chance(50) ? ".id" : ".k") + " FROM " + inner.Name + " " + alias;
        if (R.Chance(70)) sub = sub + " WHERE " + Condition(alias, Depth + 1);
        return Alias + "." + left + (negated ? " NOT IN (" : " IN (") + sub + ")";
      }
    }
  }

  // A condition on Alias's columns: atoms under AND, OR and NOT.
  TSql Condition(const std::string& Alias, int Depth = 0) {
    if (Depth >= 2 || R.Chance(45)) return Atom(Alias, Depth);
    switch (R.Int(0, 2)) {
      case 0: Count("and"); return "(" + Condition(Alias, Depth + 1) + " AND " + Condition(Alias, Depth + 1) + ")";
      case 1: Count("or"); return "(" + Condition(Alias, Depth + 1) + " OR " + Condition(Alias, Depth + 1) + ")";
      default: Count("not"); return "NOT (" + Condition(Alias, Depth + 1) + ")";
    }
  }

  // Some columns of the aliases, qualified.
  std::string Columns(const std::vector<std::string>& Aliases, int Most = 4) {
    std::string out;
    for (int n = R.Int(1, Most); n > 0; --n) {
      if (!out.empty()) out += ", ";
      out += R.Pick(Aliases) + "." + kColumns[R.Int(0, 6)];
    }
    return out;
  }

  TCase Filter() {
    const TTable& t = AnyTable();
    const std::string a = NewAlias();
    return TCase("SELECT " + Columns({a}) + " FROM " + t.Name + " " + a + " WHERE " + Condition(a));
  }

  // A chain of joins: each new table joins on its id to the k (or id) of an earlier one.
  // Outer joins keep the WHERE on the driver, whose columns are never NULL.
  TCase Joined() {
    const int count = R.Chance(20) ? 6 : R.Int(2, 4);
    if (count == 6) Count("join 6 tables");
    std::vector<std::string> aliases;
    std::vector<std::string> tables;
    const bool comma = R.Chance(20);
    std::string from, where;
    bool outer = false;
    std::vector<std::string> nullable;
    bool cased = false;
    for (int i = 0; i < count; ++i) {
      const std::string a = NewAlias();
      const std::string table = i > 0 && R.Chance(20) ? tables[size_t(R.Int(0, i - 1))] : AnyTable().Name;
      if (i == 0) {
        from = table + " " + a;
      } else {
        // An inner join takes its key from a table that is never NULL: joins hang off
        // their source table here, so an inner join under the NULL row of an outer join
        // gives NULLs too rather than removing the row.
        std::vector<std::string> sources;
        for (const std::string& s : aliases)
          if (std::find(nullable.begin(), nullable.end(), s) == nullable.end()) sources.push_back(s);
        const int kind = comma ? 0 : R.Int(0, i == 1 ? 2 : 1);
        const std::string& earlier = kind == 0 && !sources.empty() ? R.Pick(sources) : R.Pick(aliases);
        if (std::find(tables.begin(), tables.end(), table) != tables.end()) Count("self join");
        std::string on = a + ".id = " + earlier + (R.Chance(80) ? ".k" : ".id");
        if (!cased && R.Chance(12)) {
          // Once per statement (the texts repeat, so rows multiply): a join on the ASCII
          // text under UPPER or LOWER on both sides, which compares without case.
          cased = true;
          const char* fold = R.Chance(50) ? "UPPER" : "LOWER";
          Count("case join");
          on = std::string(fold) + "(" + a + ".s) = " + fold + "(" + earlier + ".s)";
        }
        if (comma) {
          Count("comma join");
          from += ", " + table + " " + a;
          where += (where.empty() ? "" : " AND ") + on;
        } else {
          // A RIGHT join only first, so every outer join keeps the driver's rows whole.
          static const char* const names[] = {" INNER JOIN ", " LEFT OUTER JOIN ", " RIGHT OUTER JOIN "};
          Count(kind == 0 ? "inner join" : kind == 1 ? "left join" : "right join");
          outer |= kind != 0;
          if (kind == 1) nullable.push_back(a);
          if (kind == 2) nullable.push_back(aliases[0]);
          from += names[kind] + table + " " + a + " ON " + on;
        }
      }
      aliases.push_back(a);
      tables.push_back(table);
    }
    TSql statement = "SELECT " + Columns(aliases, 5) + " FROM " + from;
    if (comma) {
      statement = statement + " WHERE " + where;
      if (R.Chance(60)) statement = statement + " AND " + Condition(R.Pick(aliases));
    } else if (!outer && R.Chance(60)) {
      statement = statement + " WHERE " + Condition(R.Pick(aliases));
    } else if (outer && R.Chance(50)) {
      // The side kept whole: the driver of a LEFT join, the target of a RIGHT one.
      statement = statement + " WHERE " + Condition(from.find(" RIGHT ") != std::string::npos ? aliases[1] : aliases[0]);
    }
    return TCase(statement);
  }

  TCase Grouped() {
    Count("group by");
    const TTable& t = AnyTable();
    const std::string a = NewAlias();
    const std::string key = a + "." + (R.Chance(50) ? "f" : R.Chance(50) ? "s" : "d");
    std::string list = key;
    static const std::vector<std::string> calls = {"SUM", "COUNT", "MIN", "MAX", "AVG"};
    for (int n = R.Int(1, 4); n > 0; --n) {
      std::string call = R.Pick(calls);
      std::string lowered = call;
      for (char& c : lowered) c = char(std::tolower(c));
      Count(lowered);
      const std::string column = call == "SUM" || call == "AVG" ? "m" : kColumns[R.Int(0, 6)];
      list += ", " + call + (call == "COUNT" && R.Chance(50) ? "(*)" : "(" + a + "." + column + ")");
    }
    TSql statement = "SELECT " + list + " FROM " + t.Name + " " + a;
    if (R.Chance(50)) statement = statement + " WHERE " + Condition(a);
    return TCase(statement + " GROUP BY " + key);
  }

  TCase Distinct() {
    Count("distinct");
    const TTable& t = AnyTable();
    const std::string a = NewAlias();
    TSql statement = "SELECT DISTINCT " + Columns({a}, 2) + " FROM " + t.Name + " " + a;
    if (R.Chance(50)) statement = statement + " WHERE " + Condition(a);
    return TCase(statement);
  }

  TSql MergePart(const std::string& List) {
    const TTable& t = AnyTable();
    const std::string a = NewAlias();
    std::string columns;
    for (char c : List) {
      if (!columns.empty()) columns += ", ";
      columns += a + "." + std::string(1, c);
    }
    TSql part = "SELECT " + columns + " FROM " + t.Name + " " + a;
    if (R.Chance(70)) part = part + " WHERE " + Condition(a);
    return part;
  }

  TCase Merge() {
    static const std::vector<std::string> lists = {"s", "f", "sf", "kj", "dm", "fs"};
    const std::string list = R.Pick(lists);
    const int kind = R.Int(0, 5);
    static const char* const names[] = {"union", "union all", "intersect", "except", "intersect all",
                                        "except all"};
    Count(names[kind]);
    TSql left = MergePart(list), right = MergePart(list);
    if (kind >= 4) {
      TCase c;
      c.Text = {left.Ours + (kind == 4 ? " INTERSECT ALL " : " EXCEPT ALL ") + right.Ours, left.Theirs};
      c.TheirsRight = right.Theirs;
      c.Compare = kind == 4 ? TCompare::IntersectAll : TCompare::ExceptAll;
      return c;
    }
    static const char* const words[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
    TSql statement = left + words[kind] + right;
    // A third query now and then: the merges apply from left to right.
    if (kind <= 1 && R.Chance(30)) statement = statement + words[R.Int(0, 1)] + MergePart(list);
    return TCase(statement);
  }

  TCase Top() {
    Count("top");
    const TTable& t = AnyTable();
    const std::string a = NewAlias();
    const int n = R.Int(0, 12);
    TSql statement = "SELECT " + Columns({a}, 3) + ", " + a + ".m, " + a + ".id FROM " + t.Name + " " + a;
    if (R.Chance(50)) statement = statement + " WHERE " + Condition(a);
    const std::string order = " ORDER BY " + a + (R.Chance(50) ? ".id" : ".m DESC, " + a + ".id");
    TCase c{statement + order + TSql(" TOP " + std::to_string(n), " LIMIT " + std::to_string(n))};
    c.Compare = TCompare::Sequence;
    return c;
  }

  TCase TextOrder() {
    const TTable& t = AnyTable();
    const std::string a = NewAlias();
    const bool japanese = R.Chance(50);
    Count(japanese ? "order japanese" : "order text");
    const std::string key = a + (japanese ? ".j" : ".s") + (R.Chance(30) ? " DESC" : "");
    TSql statement = "SELECT " + a + ".s, " + a + ".j, " + a + ".id FROM " + t.Name + " " + a;
    if (R.Chance(40)) statement = statement + " WHERE " + Condition(a);
    TCase c{statement + " ORDER BY " + key + ", " + a + ".id"};
    c.Compare = TCompare::Sequence;
    return c;
  }

  TCase RunSum() {
    Count("runsum");
    const TTable& t = AnyTable();
    const std::string a = NewAlias();
    const std::string key = a + "." + (R.Chance(50) ? "f" : "d");
    TSql where;
    if (R.Chance(50)) where = " WHERE " + Condition(a);
    TSql statement{"SELECT " + key + ", RUNSUM(" + a + ".m) FROM " + t.Name + " " + a + where.Ours +
                       " GROUP BY " + key + " ORDER BY " + key,
                   "SELECT " + key + ", SUM(SUM(" + a + ".m)) OVER (ORDER BY " + key + ") FROM " + t.Name +
                       " " + a + where.Theirs + " GROUP BY " + key + " ORDER BY " + key};
    TCase c{statement};
    c.Compare = TCompare::Sequence;
    return c;
  }

  TCase List() {
    Count("list");
    const TTable& t = AnyTable();
    const std::string a = NewAlias();
    const std::string key = a + "." + (R.Chance(50) ? "f" : "k");
    const std::string item = a + "." + (R.Chance(50) ? "s" : "j");
    TSql where;
    if (R.Chance(50)) where = " WHERE " + Condition(a);
    TCase c{TSql{"SELECT " + key + ", LIST(" + item + ") FROM " + t.Name + " " + a + where.Ours + " GROUP BY " + key,
                 "SELECT " + key + ", group_concat(" + item + ", ',') FROM " + t.Name + " " + a + where.Theirs +
                     " GROUP BY " + key}};
    c.Compare = TCompare::ListSorted;
    c.ListColumn = 1;
    return c;
  }

  TCase InsertSelect() {
    // Each INSERT adds its own power of two (in thousands) to the ids it copies, so no id
    // made can equal another: a sum of distinct powers is unique.
    if (FInserts >= 18) return Update();
    Count("insert select");
    const TTable& target = AnyTable();
    const TTable& source = AnyTable();
    const std::string a = NewAlias();
    const int offset = 1000 << FInserts++;
    TSql statement = "INSERT INTO " + target.Name + " (" + kColumnList + ") SELECT " + a + ".id + " +
                     std::to_string(offset) + ", " + a + ".k, " + a + ".s, " + a + ".j, " + a + ".m, " + a +
                     ".d, " + a + ".f FROM " + source.Name + " " + a;
    if (R.Chance(70)) statement = statement + " WHERE " + Condition(a);
    TCase c{statement};
    c.Compare = TCompare::Table;
    c.Table = target.Name;
    return c;
  }

  TCase Update() {
    Count("update");
    const TTable& t = AnyTable();
    static const std::vector<std::string> sets = {"m = m + 500", "f = 3 - f", "s = 'beta'", "j = '会費'",
                                                  "k = k + 1", "m = m * 2, f = 1"};
    TSql statement = "UPDATE " + t.Name + " SET " + R.Pick(sets);
    FChanged = t.Name;
    if (R.Chance(80)) statement = statement + " WHERE " + Unqualified(Condition(NewAlias()));
    FChanged.clear();
    TCase c{statement};
    c.Compare = TCompare::Table;
    c.Table = t.Name;
    return c;
  }

  TCase Delete() {
    Count("delete");
    const TTable& t = AnyTable();
    TSql statement = "DELETE FROM " + t.Name;
    FChanged = t.Name;
    statement = statement + " WHERE " + Unqualified(Condition(NewAlias()));
    FChanged.clear();
    TCase c{statement};
    c.Compare = TCompare::Table;
    c.Table = t.Name;
    return c;
  }

  // A condition written on alias a0 made to refer to the statement's single table: "a0."
  // is dropped (the sub-selects' own aliases stay).
  static TSql Unqualified(TSql Condition) {
    for (std::string* text : {&Condition.Ours, &Condition.Theirs}) {
      for (size_t at = 0; (at = text->find("a0.", at)) != std::string::npos;) {
        if (at > 0 && std::isalnum(static_cast<unsigned char>((*text)[at - 1]))) {
          ++at;
        } else {
          text->erase(at, 3);
        }
      }
    }
    return Condition;
  }

  TRandom R;
  std::string FPrefix;
  std::vector<TTable> FTables;
  std::map<std::string, int> FTally;
  int FAlias = 0;
  int FInserts = 0;
  std::string FChanged;  // the table an UPDATE or DELETE being made changes
};

}  // namespace kolvex::sql_differential

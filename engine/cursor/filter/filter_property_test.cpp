// Random filters over random tables with several indexes: whatever the optimizer serves
// from key ranges and whatever it leaves to evaluation, a filter keeps exactly the records
// its prepared expression holds for when evaluated record by record; a filtered cursor
// visits them in the order of a plain scan, keeps its key list exactly while the records
// are few enough, and follows appends, changes and deletes.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/filter/filter_testing.h"

namespace kolvex::testing_filters {
namespace {

using testing_cursor::AppendRaw;

// Day number of 2020-01-01 (day 1 is 0001-01-01).
constexpr int32_t kJan1 = 737425;

class FilterGenerator {
 public:
  explicit FilterGenerator(uint32_t Seed) : FRandom(Seed) {}

  int Pick(int Count) { return std::uniform_int_distribution<int>(0, Count - 1)(FRandom); }
  bool Chance(int Percent) { return Pick(100) < Percent; }
  template <class T>
  const T& From(const std::vector<T>& Values) {
    return Values[size_t(Pick(int(Values.size())))];
  }

  Item RandomItem(int32_t Id) {
    Item it;
    if (!Chance(5)) it.ID = Id;
    if (!Chance(12)) it.Name = From(Names());
    if (!Chance(12)) it.Qty = From(std::vector<int16_t>{-3, -1, 0, 1, 2, 3, 5, 7, 10, 32767, -32768});
    if (!Chance(12)) it.Price = From(std::vector<double>{-1.5, 0, 0.5, 2.25, 3, 10});
    if (!Chance(12)) it.Day = kJan1 + Pick(8);
    if (!Chance(12)) it.Flag = Chance(50);
    if (!Chance(12)) it.Big = From(std::vector<int64_t>{-5, 0, 7, 4000000000LL, -4000000000LL});
    return it;
  }

  static const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {"alpha", "Alpha", "ALPHA", "al",    "alphabet",
                                                   "beta",  "BETA",  "b",     "gamma", "a%b",
                                                   "zeta",  "Zed",   "",      "_x",    "mid"};
    return names;
  }

  // A constant of a column's type, as filter text.
  std::string Constant(uint16_t Field) {
    if (Chance(6)) return "NULL";
    switch (Field) {
      case fID: return std::to_string(Pick(34) - 3);
      case fName:
        return "'" + From(std::vector<std::string>{"alpha", "Alpha", "al", "b", "beta", "gamma", "mid",
                                                   "zeta", "a", "z", "alphabetsoup12", "_x", "", "al*",
                                                   "Zed"}) +
               "'";
      case fQty:
        return From(std::vector<std::string>{"-3", "0", "1", "3", "5", "10", "32767", "-32768", "100000",
                                             "-100000", "40000", "2.5", "7"});
      case fPrice: return From(std::vector<std::string>{"-1.5", "0", "0.5", "2.25", "3", "10", "1"});
      case fDay: return "'2020-01-0" + std::to_string(1 + Pick(8)) + "'";
      case fFlag: return Chance(50) ? "TRUE" : "FALSE";
      default:
        return From(std::vector<std::string>{"-5", "0", "7", "4000000000", "-4000000000", "3"});
    }
  }

  std::string Op() { return From(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="}); }

  std::string ColumnName(uint16_t Field) {
    static const char* names[] = {"", "ID", "Name", "Qty", "Price", "Day", "Flag", "Big"};
    return names[Field];
  }

  std::string Atom() {
    const uint16_t field = uint16_t(1 + Pick(7));
    const std::string col = ColumnName(field);
    switch (Pick(14)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const std::string op = field == fFlag ? From(std::vector<std::string>{"=", "<>"}) : Op();
        // Constant first now and then (never a date: its text is typed by the column).
        if (field != fDay && field != fName && Chance(15)) return Constant(field) + " " + op + " " + col;
        return col + " " + op + " " + Constant(field);
      }
      case 4: {
        std::string list = Constant(field);
        for (int i = Pick(3); i >= 0; --i) list += ", " + Constant(field);
        return col + (Chance(40) ? " NOT IN (" : " IN (") + list + ")";
      }
      case 5:
        if (field == fFlag) return "Flag";
        return col + (Chance(30) ? " NOT BETWEEN " : " BETWEEN ") + Constant(field) + " AND " + Constant(field);
      case 6: return col + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 7: {
        const std::string pattern = From(std::vector<std::string>{"al%", "A%", "b%", "%a", "a_p%", "%"});
        return std::string("Name") + (Chance(30) ? " NOT LIKE '" : " LIKE '") + pattern + "'";
      }
      case 8: {
        const std::string fn = Chance(70) ? "UPPER" : "LOWER";
        const std::string op = Chance(60) ? "=" : Op();
        const std::string value = From(std::vector<std::string>{"alpha", "beta", "AL", "zed", "b"});
        return fn + "(Name) " + op + " " + fn + "('" + value + "')";
      }
      case 9: return From(std::vector<std::string>{"Qty > ID", "Price + 1 > 2", "ID * 2 = Qty", "Qty + 1 >= 4"});
      case 10: return From(std::vector<std::string>{"1 = 1", "1 = 0", "TRUE", "2 > 3"});
      case 11: return "Qty " + Op() + " " + From(std::vector<std::string>{"100000", "-100000", "2.5", "32767"});
      case 12:
        return std::string("UPPER(Name) IN (UPPER('alpha'), UPPER('beta'))");
      default: return "NOT " + Flag();
    }
  }

  std::string Flag() { return Chance(50) ? "Flag" : "(Flag = FALSE)"; }

  // A comparison of one column with constants that a range of its keys could answer (or
  // not quite: NULL, <>, values out of the column's range), UPPER of the name at times.
  std::string Comparison(uint16_t Field) {
    std::string col = ColumnName(Field);
    if (Field == fName && Chance(25)) col = "UPPER(Name)";
    if (Chance(20)) return col + " BETWEEN " + Constant(Field) + " AND " + Constant(Field);
    const std::string op = Chance(8) ? "<>" : From(std::vector<std::string>{"=", "<", ">", "<=", ">="});
    return col + " " + op + " " + Constant(Field);
  }

  std::string Expression(int Depth) {
    if (Depth <= 0 || Chance(35)) return Atom();
    switch (Pick(5)) {
      case 0:
      case 1: return "(" + Expression(Depth - 1) + ") AND (" + Expression(Depth - 1) + ")";
      case 2:
      case 3: return "(" + Expression(Depth - 1) + ") OR (" + Expression(Depth - 1) + ")";
      default: return "NOT (" + Expression(Depth - 1) + ")";
    }
  }

  std::vector<IndexSpec> RandomIndexes() {
    const std::vector<IndexSpec> pool = {
        {"ByName", {{fName, false}}},
        {"ByNameDesc", {{fName, true}}},
        {"ByNameCI", {{fName, false}}, true},
        {"ByNameQty", {{fName, false}, {fQty, true}}},
        {"ByQty", {{fQty, false}}},
        {"ByQtyDesc", {{fQty, true}, {fID, false}}},
        {"ByPrice", {{fPrice, false}}, false, false, icFull},
        {"ByDayDesc", {{fDay, true}}},
        {"ByFlag", {{fFlag, false}}},
        {"ByBig", {{fBig, false}}, false, true},
        {"ByID", {{fID, false}}, false, false, icDuplicateByte},
        {"ByNameCIDesc", {{fName, true}, {fID, false}}, true},
    };
    std::vector<IndexSpec> chosen;
    for (const IndexSpec& spec : pool)
      if (Chance(55)) chosen.push_back(spec);
    return chosen;
  }

 private:
  std::mt19937 FRandom;
};

class FilterPropertyTest : public testing_cursor::CursorTestBase {
 protected:
  // A table of random indexes and records, some of them deleted again.
  std::unique_ptr<TKOLVEXCursor> RandomTable(FilterGenerator& Gen, const std::string& Name) {
    return RandomTable(Gen, Name, Gen.RandomIndexes());
  }
  std::unique_ptr<TKOLVEXCursor> RandomTable(FilterGenerator& Gen, const std::string& Name,
                                             const std::vector<IndexSpec>& Indexes) {
    // Now and then a table sorting its texts by a locale's collation.
    const int32_t locale = Gen.Chance(25) ? 1033 : 0;
    db_->CreateTable(Name, ItemsTable(Indexes, locale));
    auto cursor = Open(Name);
    const int count = 120 + Gen.Pick(120);
    std::vector<int32_t> numbers;
    for (int i = 0; i < count; ++i) {
      const Item item = Gen.RandomItem(i);
      numbers.push_back(AppendRaw(*cursor, [&](uint8_t* r) { FillItem(*cursor, r, item); }));
    }
    for (int32_t n : numbers)
      if (Gen.Chance(10)) DeleteRaw(*cursor, n);
    return cursor;
  }

  static std::vector<int32_t> Walk(TKOLVEXCursor& Cursor) {
    std::vector<int32_t> numbers;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) numbers.push_back(TKOLVEXCursor::GetRecordNo(record.data()));
    return numbers;
  }
  static std::vector<int32_t> WalkBackward(TKOLVEXCursor& Cursor) {
    std::vector<int32_t> numbers;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(record.data()) == 0) numbers.push_back(TKOLVEXCursor::GetRecordNo(record.data()));
    return std::vector<int32_t>(numbers.rbegin(), numbers.rend());
  }
  static void UseIndex(TKOLVEXCursor& Cursor, uint8_t Position) {
    Cursor.SwitchIndexPos(Position);
    Cursor.UpdateFiltersInEffect();
    Cursor.RefreshRangeAndFilters();
    Cursor.SetToBegin();
  }

  // The filtered cursor against a plain scan of the plain cursor (same index) with the
  // filter evaluated on each record.
  void ExpectFilteredView(TKOLVEXCursor& Filtered, TKOLVEXCursor& Plain, const std::string& Text) {
    std::set<int32_t> selected = Reference(Plain, Text);
    if (Plain.RangeInEffect()) {
      // The range keeps the records whose key lies between its keys.
      const TKOLVEXBTree& tree = Plain.BTree();
      std::vector<uint8_t> key(KeyBufferSize);
      for (auto& [number, record] : LiveRecords(Plain)) {
        Plain.GetKeyValues(record.data(), key.data());
        if (tree.CompareKeys(key.data(), tree.FBeginBuffer.data(), tree.FKeySize) < 0 ||
            tree.CompareKeys(key.data(), tree.FEndBuffer.data(), tree.FKeySize) > 0)
          selected.erase(number);
      }
    }
    std::vector<int32_t> expected;
    for (int32_t number : Walk(Plain))
      if (selected.count(number) != 0) expected.push_back(number);
    ASSERT_EQ(expected.size(), selected.size()) << "the plain scan missed records";
    EXPECT_EQ(Walk(Filtered), expected);
    EXPECT_EQ(WalkBackward(Filtered), expected);
    EXPECT_EQ(Filtered.RecordCount(), int32_t(expected.size()));
    // The key list: exactly the visible records while they are few enough, else none.
    const int64_t slots = Filtered.PhysicalRecordsUsed();
    const bool few = !Filtered.IsPhysicalNavigation() && !Filtered.RangeInEffect() && !expected.empty() &&
                     int64_t(expected.size()) * 100 <= int64_t(GetEngineManager()->Settings().FilterIndexThreshhold) * slots;
    EXPECT_EQ(TKOLVEXCursorTestAccess::FilterKeys(Filtered).size(), few ? expected.size() : 0u);
  }

  // A range over the first field of the active index, from the value of one live record
  // to that of another, given to both cursors.
  static void SetRandomRange(TKOLVEXCursor& A, TKOLVEXCursor& B, FilterGenerator& Gen) {
    const auto live = LiveRecords(A);
    if (live.empty()) return;
    std::vector<uint8_t> low(KeyBufferSize), high(KeyBufferSize);
    A.GetKeyValues(live[size_t(Gen.Pick(int(live.size())))].second.data(), low.data());
    A.GetKeyValues(live[size_t(Gen.Pick(int(live.size())))].second.data(), high.data());
    if (A.CompareKeys(low.data(), high.data(), A.BTree().FKeySize) > 0) std::swap(low, high);
    const uint32_t first = uint32_t(A.BTree().KeyLayout().Segments[0].KeySize) + 2;
    A.FilterSet().FillKeyLow(low.data(), first);
    A.FilterSet().FillKeyHigh(high.data(), first);
    for (TKOLVEXCursor* c : {&A, &B}) {
      c->BTree().SetBeginKey(low.data());
      c->BTree().SetEndKey(high.data());
      c->BTree().SetRangeInEffect(true);
      c->RefreshRangeAndFilters();
      c->SetToBegin();
    }
  }
  static void ClearRange(TKOLVEXCursor& Cursor) {
    Cursor.BTree().ClearRange();
    Cursor.RefreshRangeAndFilters();
  }

  // Positions the cursor on its Skip-th visible record; false when there are fewer.
  static bool MoveToVisible(TKOLVEXCursor& Cursor, int Skip, std::vector<uint8_t>& Record) {
    Cursor.SetToBegin();
    for (int i = 0; i <= Skip; ++i)
      if (Cursor.GetNextRecord(Record.data()) != 0) return false;
    return true;
  }

  // One change made through the cursor: an append, a change of a visible record or the
  // delete of one.
  void ChangeThrough(TKOLVEXCursor& Cursor, FilterGenerator& Gen, int32_t& NextId) {
    std::vector<uint8_t> record(Cursor.RecordSize());
    const int what = Gen.Pick(3);
    if (what == 0 || Cursor.RecordCount() == 0) {
      Cursor.InitRecord(record.data());
      FillItem(Cursor, record.data(), Gen.RandomItem(NextId++));
      Cursor.AppendRecord(record.data());
      return;
    }
    if (!MoveToVisible(Cursor, Gen.Pick(Cursor.RecordCount()), record)) return;
    ASSERT_EQ(Cursor.GetCurrentRecord(record.data(), what == 1), 0);
    if (what == 1) {
      FillItem(Cursor, record.data(), Gen.RandomItem(NextId++));
      Cursor.ModifyRecord(record.data());
    } else {
      Cursor.DeleteRecord(record.data());
    }
  }

  static bool KeepByReference(void* ClientData, TKOLVEXCursor* Cursor, int32_t, int32_t,
                              const uint8_t* RecordBuffer) {
    return Holds(*Cursor, static_cast<TKOLVEXExprToken*>(ClientData), RecordBuffer);
  }
};

TEST_F(FilterPropertyTest, FilterBitmapsMatchRecordByRecordEvaluation) {
  int served = 0, total = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    FilterGenerator gen(seed);
    auto cursor = RandomTable(gen, "items" + std::to_string(seed));
    for (int i = 0; i < 50; ++i) {
      const std::string text = gen.Expression(3);
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
      const std::set<int32_t> expected = Reference(*cursor, text);
      for (bool costs : {false, true}) {
        int32_t handle = 0;
        cursor->FilterSet().AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, false, costs,
                                      false, false, handle);
        TKOLVEXFilter* filter = cursor->FilterSet().FindFilter(handle);
        if (filter->FOptimizeLevel != olNone) ++served;
        ++total;
        cursor->FilterSet().ActivateFilter(handle);
        EXPECT_EQ(BitsOf(*filter->Bitmap()), expected) << "costs " << costs;
        EXPECT_EQ(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor)), expected);
        EXPECT_EQ(TKOLVEXCursorTestAccess::FilterRecordCount(*cursor), int32_t(expected.size()));
        cursor->FilterSet().DropFilter(handle);
      }
      // Evaluation forced: the same expression through a callback.
      TKOLVEXExprTree tree = PrepareReference(*cursor, text);
      int32_t handle = 0;
      cursor->FilterSet().AddFilter(tree.get(), nullptr, nullptr, false, &KeepByReference, false,
                                    false, false, false, handle);
      cursor->FilterSet().ActivateFilter(handle);
      EXPECT_EQ(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor)), expected) << "evaluated";
      cursor->FilterSet().DropFilter(handle);
    }
  }
  // The optimizer did serve a good share from indexes.
  EXPECT_GT(served * 4, total);
}

// Two comparisons of one column joined by AND are answered from the keys lying in both
// ranges: the same records as evaluating them, NULLs, descending and case-insensitive
// indexes, collations and empty intersections included.
TEST_F(FilterPropertyTest, AndOfRangesOnOneColumnMatchesEvaluation) {
  for (uint32_t seed = 201; seed <= 210; ++seed) {
    FilterGenerator gen(seed);
    auto cursor = RandomTable(gen, "both" + std::to_string(seed));
    for (int i = 0; i < 40; ++i) {
      const uint16_t field = gen.From(std::vector<uint16_t>{fID, fName, fName, fQty, fPrice, fDay, fBig});
      const std::string left = gen.Comparison(field), right = gen.Comparison(field);
      const std::string text = std::string("(").append(left).append(") AND (").append(right).append(")");
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
      const std::set<int32_t> expected = Reference(*cursor, text);
      for (bool costs : {false, true}) {
        int32_t handle = 0;
        cursor->FilterSet().AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, false, costs,
                                      false, false, handle);
        cursor->FilterSet().ActivateFilter(handle);
        EXPECT_EQ(BitsOf(*cursor->FilterSet().FindFilter(handle)->Bitmap()), expected)
            << "costs " << costs;
        EXPECT_EQ(TKOLVEXCursorTestAccess::FilterRecordCount(*cursor), int32_t(expected.size()));
        cursor->FilterSet().DropFilter(handle);
      }
    }
  }
}

// Equalities on the leading fields of a composite index and ranges on the field after
// them are answered by one range of its keys: the same records as evaluating the AND,
// with NULLs, descending and case-insensitive fields, collations, conjuncts no index
// answers and leading fields left out.
TEST_F(FilterPropertyTest, AndOverTheLeadingFieldsOfACompositeIndexMatchesEvaluation) {
  const std::vector<IndexSpec> indexes = {
      {"ByNameQty", {{fName, false}, {fQty, true}}},
      {"ByNameCIDesc", {{fName, true}, {fID, false}}, true},
      {"ByDayQtyName", {{fDay, false}, {fQty, false}, {fName, true}}},
      {"ByBigID", {{fBig, true}, {fID, false}}, false, false, icDuplicateByte},
      {"ByQtyPrice", {{fQty, false}, {fPrice, false}}, false, true},
  };
  int full = 0, found = 0;
  for (uint32_t seed = 301; seed <= 310; ++seed) {
    FilterGenerator gen(seed);
    auto cursor = RandomTable(gen, "comp" + std::to_string(seed), indexes);
    for (int i = 0; i < 60; ++i) {
      std::string text;
      for (int n = 2 + gen.Pick(3); n > 0; --n) {
        const uint16_t field = gen.From(std::vector<uint16_t>{fName, fQty, fDay, fBig, fID, fPrice});
        std::string part = gen.Chance(65) ? gen.ColumnName(field) + " = " + gen.Constant(field)
                                          : gen.Comparison(field);
        if (gen.Chance(8)) part = gen.Atom();
        text += (text.empty() ? "(" : " AND (") + part + ")";
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
      const std::set<int32_t> expected = Reference(*cursor, text);
      if (!expected.empty()) ++found;
      for (bool costs : {false, true}) {
        int32_t handle = 0;
        cursor->FilterSet().AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, false, costs,
                                      false, false, handle);
        if (cursor->FilterSet().FindFilter(handle)->FOptimizeLevel == olFull) ++full;
        cursor->FilterSet().ActivateFilter(handle);
        EXPECT_EQ(BitsOf(*cursor->FilterSet().FindFilter(handle)->Bitmap()), expected)
            << "costs " << costs;
        EXPECT_EQ(TKOLVEXCursorTestAccess::FilterRecordCount(*cursor), int32_t(expected.size()));
        cursor->FilterSet().DropFilter(handle);
      }
    }
  }
  // The cases did reach records and composite ranges.
  EXPECT_GT(found, 20);
  EXPECT_GT(full, 20);
}

TEST_F(FilterPropertyTest, FilteredCursorsVisitWhatAPlainScanSelectsAndFollowChanges) {
  TKOLVEXEngineManager& engine = *GetEngineManager();
  const uint8_t threshold = engine.Settings().FilterIndexThreshhold;
  // Key lists for up to a fifth of the slots, so that both paths are walked often.
  engine.Settings().FilterIndexThreshhold = 20;
  for (uint32_t seed = 101; seed <= 116; ++seed) {
    FilterGenerator gen(seed);
    auto filtered = RandomTable(gen, "walk" + std::to_string(seed));
    auto plain = Open("walk" + std::to_string(seed));
    int32_t nextId = 1000;
    const int32_t indexes = filtered->TableManager()->IndexCount();
    for (int i = 0; i < 8; ++i) {
      const std::string text = gen.Expression(2);
      const uint8_t position = gen.Chance(20) ? PhysicalOrderPosition : uint8_t(gen.Pick(indexes + 1));
      SCOPED_TRACE("seed " + std::to_string(seed) + ", index " + std::to_string(position) + ": " + text);
      ClearRange(*filtered);
      ClearRange(*plain);
      UseIndex(*filtered, position);
      UseIndex(*plain, position);
      if (position != PhysicalOrderPosition && gen.Chance(30)) SetRandomRange(*filtered, *plain, gen);
      TKOLVEXExprTree tree = PrepareReference(*filtered, text);
      int32_t handle = 0;
      if (gen.Chance(75)) {
        filtered->FilterSet().AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, false,
                                        gen.Chance(50), false, false, handle);
      } else {
        // Evaluation forced: the same expression through a callback.
        filtered->FilterSet().AddFilter(tree.get(), nullptr, nullptr, false, &KeepByReference,
                                        false, false, false, false, handle);
      }
      filtered->FilterSet().ActivateFilter(handle);
      ExpectFilteredView(*filtered, *plain, text);
      for (int change = 0; change < 6; ++change) {
        ChangeThrough(*filtered, gen, nextId);
        ExpectFilteredView(*filtered, *plain, text);
      }
      // A change by another cursor is found at the next read.
      ChangeThrough(*plain, gen, nextId);
      UseIndex(*plain, position);
      ExpectFilteredView(*filtered, *plain, text);
      filtered->FilterSet().DropFilter(handle);
    }
  }
  engine.Settings().FilterIndexThreshhold = threshold;
}

}  // namespace
}  // namespace kolvex::testing_filters

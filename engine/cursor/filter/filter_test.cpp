// Filters on a cursor, case by case: constants the column cannot hold, the NULL and
// constant cases of the filter object, NOT under a range, single-record upkeep, callback
// filters, text search, the optimizer's counts, costs, rewrite and index choice, the
// filter list's errors and order, and the key list at its threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/cursor/filter/filter_testing.h"

namespace kolvex::testing_filters {
namespace {

using testing_cursor::EngineCode;

// Tests fill a table through cursor_, let Keep add and activate a filter, compare the IDs it
// answers and remove the filter with Drop. Last() looks the filter up by handle_, which Keep sets,
// so its optimize level, tree and bitmap have to be inspected between Keep and Drop.
class FilterTest : public testing_cursor::CursorTestBase {
 protected:
  // The cursor works on the db_ of the base class, so it goes before the base tears down.
  void TearDown() override {
    cursor_.reset();
    CursorTestBase::TearDown();
  }
  // Creates the table, replaces cursor_ by a cursor on it and appends the items in the given
  // order, so that on a new table the first item is record 1. A test that calls it twice passes
  // different names, as both tables live in the same db_.
  void MakeItems(const std::vector<IndexSpec>& Indexes, const std::vector<Item>& Items,
                 const std::string& Name = "items") {
    db_->CreateTable(Name, ItemsTable(Indexes));
    cursor_ = Open(Name);
    for (const Item& it : Items) Append(it);
  }
  // The record number is read back from the buffer the append was made with, so it is valid only
  // after AppendRecord.
  int32_t Append(const Item& It) {
    std::vector<uint8_t> r(cursor_->RecordSize());
    cursor_->InitRecord(r.data());
    FillItem(*cursor_, r.data(), It);
    cursor_->AppendRecord(r.data());
    return TKOLVEXCursor::GetRecordNo(r.data());
  }
  // Turns record numbers into values of the ID column, so that expectations can name records by
  // ID. It goes through the live records: a number without a live record is dropped silently and
  // does not show in the answer.
  std::set<int32_t> IdsOf(const std::set<int32_t>& Numbers) {
    std::set<int32_t> ids;
    for (auto& [number, record] : LiveRecords(*cursor_)) {
      if (Numbers.count(number) == 0) continue;
      int32_t id = 0;
      bool blank = false;
      cursor_->GetPhysicalField(fID, record.data(), &id, blank);
      ids.insert(id);
    }
    return ids;
  }
  // Activates the filter and answers the IDs it keeps; the filter stays for inspection.
  std::set<int32_t> Keep(const std::string& Text, bool Costs = false) {
    // AddFilter reports the new handle through its last argument. Starting from zero keeps an
    // earlier filter's handle from being used if the add fails.
    handle_ = 0;
    cursor_->FilterSet().AddFilter(nullptr, Text.c_str(), nullptr, false, nullptr, false, Costs,
                                   false, false, handle_);
    cursor_->FilterSet().ActivateFilter(handle_);
    // Besides the IDs a test expects, the bitmap must equal what Reference gives for the same
    // text. This compares record numbers, so a bit set for a number that IdsOf would drop is still
    // noticed here.
    EXPECT_EQ(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_)), Reference(*cursor_, Text)) << Text;
    return IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_)));
  }
  // The reference is good only as long as the filter is in the set; after Drop it must not be
  // used.
  TKOLVEXFilter& Last() { return *cursor_->FilterSet().FindFilter(handle_); }
  // A constant from outside the filter, as a join re-binds one into its right operand.
  static void MakeOutsideConstant(TKOLVEXExprToken& Token, decltype(TKOLVEXExprToken::FDataType) Type,
                                  int32_t Size) {
    // Type and size are set before the value: callers write FValue afterwards, into a buffer that
    // already has its size. The token is a local of the test, which is why the tests take
    // FParamExpToken back to nullptr before it goes out of scope.
    Token.FTokenType = etCONST;
    Token.FDataType = Type;
    Token.SetDataSize(Size);
  }
  // Handle 0 stands for the whole list here, so filters a test added beside Keep go as well.
  void Drop() { cursor_->FilterSet().DropFilter(0); }

  std::unique_ptr<TKOLVEXCursor> cursor_;
  int32_t handle_ = 0;
};

// A column given as std::nullopt is NULL in the record; a name left out is NULL too.
Item It(int32_t Id, std::optional<int16_t> Qty, std::optional<std::string> Name = std::nullopt) {
  Item it;
  it.ID = Id;
  it.Qty = Qty;
  it.Name = std::move(Name);
  return it;
}

// --- constants the column cannot hold ------------------------------------------------------------

TEST_F(FilterTest, SmallintAgainstConstantsBeyondItsRangeNeverMatchesTheLimits) {
  // Both ends of SMALLINT are among the values, so a constant squeezed into the column's range
  // would show: 100000 cut to 32767 would let "Qty = 100000" find ID 1, and -100000 cut to -32768
  // would let "Qty <= -100000" find ID 2.
  const std::vector<Item> items = {It(1, 32767), It(2, -32768), It(3, 5), It(4, std::nullopt), It(5, 32766)};
  struct Case {
    const char* filter;
    // ID 4 has no Qty. The orderings leave it out even where the constant lies beyond all values
    // ("Qty < 100000"), while <>, NOT IN and NOT (...) keep it, since a NULL is not equal to the
    // constant.
    std::set<int32_t> ids;
  } cases[] = {
      {"Qty = 100000", {}},
      {"Qty >= 100000", {}},
      {"Qty > 40000", {}},
      {"Qty < 100000", {1, 2, 3, 5}},
      {"Qty <= 32767", {1, 2, 3, 5}},
      {"Qty <> 100000", {1, 2, 3, 4, 5}},
      {"Qty = -100000", {}},
      {"Qty <= -100000", {}},
      {"Qty > -100000", {1, 2, 3, 5}},
      {"Qty IN (100000, 5)", {3}},
      {"Qty NOT IN (100000, 5)", {1, 2, 4, 5}},
      {"Qty BETWEEN 40000 AND 100000", {}},
      {"Qty BETWEEN 32767 AND 100000", {1}},
      {"Qty = 2.5", {}},
      {"Qty > 2.5", {1, 3, 5}},
      {"NOT (Qty = 100000)", {1, 2, 3, 4, 5}},
  };
  // Through the index on Qty, and record by record on a table without one.
  for (bool indexed : {true, false}) {
    // The same cases run twice with the same expected IDs, because an index may change how the
    // answer is found but not what it is. The names differ because both tables stay in the
    // database.
    MakeItems(indexed ? std::vector<IndexSpec>{{"ByQty", {{fQty, false}}}} : std::vector<IndexSpec>{}, items,
              indexed ? "indexed" : "plain");
    for (const Case& c : cases) {
      EXPECT_EQ(Keep(c.filter), c.ids) << c.filter << (indexed ? " through the index" : " evaluated");
      Drop();
    }
  }
}

// The filter is built with 5, which SMALLINT holds and the index answers, and is then given
// 100000, which it cannot hold. The range worked out for 5 must not survive: "Qty < 5" goes from
// ID 3 alone to all three records, and "Qty = 5" from ID 2 to none, not to the 32767 of ID 1.
TEST_F(FilterTest, ConstantsReboundBeyondTheColumnAreEvaluated) {
  MakeItems({{"ByQty", {{fQty, false}}}}, {It(1, 32767), It(2, 5), It(3, -32768)});
  for (const auto& [filter, ids] : std::vector<std::pair<std::string, std::set<int32_t>>>{
           {"Qty = 5", {}}, {"Qty >= 5", {}}, {"Qty < 5", {1, 2, 3}}}) {
    const std::set<int32_t> before = filter == "Qty = 5"    ? std::set<int32_t>{2}
                                     : filter == "Qty >= 5" ? std::set<int32_t>{1, 2}
                                                            : std::set<int32_t>{3};
    EXPECT_EQ(Keep(filter), before) << filter;
    TKOLVEXFilter& f = Last();
    // Makes sure the filter starts out answered wholly from the index. Otherwise the right answer
    // after re-binding would say nothing about leaving an index range.
    ASSERT_EQ(f.FOptimizeLevel, olFull) << filter;
    // The constant now stands for an outside value of 100000, re-bound before a new run.
    TKOLVEXExprToken outside;
    // The outside token is a four-byte integer, as 100000 does not fit the two bytes of the
    // column's own type.
    MakeOutsideConstant(outside, dtInteger, 4);
    WriteInteger(outside.FValue, 100000);
    // The column stands on the left of the comparison and the constant on the right, so the right
    // token is the one that gets the outside value. Setting the pointer alone changes no bitmap;
    // ResetFilter below makes the filter take the value and build its answer again.
    f.FFilterTokens->FRightExpToken->FParamExpToken = &outside;
    cursor_->FilterSet().ResetFilter(handle_, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), ids) << filter << " against 100000";
    // outside ends with this pass of the loop, so the filter must let go of it first.
    f.FFilterTokens->FRightExpToken->FParamExpToken = nullptr;
    Drop();
  }
}

TEST_F(FilterTest, ConstantReboundRowAfterRowTakesEachValue) {
  // A join re-binds its constant for every source row: whole numbers of a wider type are
  // converted into the SMALLINT constant, one beyond it is kept as it is; none may leave a
  // trace in the next row's answer.
  MakeItems({{"ByQty", {{fQty, false}}}}, {It(1, 32767), It(2, 5), It(3, -32768)});
  EXPECT_EQ(Keep("Qty = 5"), (std::set<int32_t>{2}));
  TKOLVEXFilter& f = Last();
  TKOLVEXExprToken outside;
  MakeOutsideConstant(outside, dtInteger, 4);
  // The pointer is set once. From here on each row just writes a new value into outside and resets
  // the filter, as a join would.
  f.FFilterTokens->FRightExpToken->FParamExpToken = &outside;
  // The order matters. Values beyond SMALLINT stand between values within it, and 5 comes back
  // after both -32768 and -100000, so a constant or range left over from an earlier row would give
  // a wrong set. 7 fits the column but has no record.
  const std::pair<int32_t, std::set<int32_t>> rows[] = {
      {32767, {1}}, {5, {2}}, {100000, {}}, {-32768, {3}}, {-100000, {}}, {5, {2}}, {7, {}}};
  for (const auto& [value, ids] : rows) {
    WriteInteger(outside.FValue, value);
    cursor_->FilterSet().ResetFilter(handle_, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), ids) << "re-bound to " << value;
  }
  f.FFilterTokens->FRightExpToken->FParamExpToken = nullptr;
  Drop();
}

TEST_F(FilterTest, TextReboundRowAfterRowEndsWhereTheNewValueEnds) {
  // A shorter text over a longer one: what stood after its end is no part of it.
  for (bool indexed : {true, false}) {
    MakeItems(indexed ? std::vector<IndexSpec>{{"ByName", {{fName, false}}}} : std::vector<IndexSpec>{},
              {It(1, 3, "b"), It(2, 5, "a"), It(3, 5, "ab"), It(4, 7, "abc")}, indexed ? "indexed" : "plain");
    // Built with a text longer than any that follows and matching no record, so bytes left over
    // from 'zzzz' would spoil the first re-bound row already.
    EXPECT_EQ(Keep("Name = 'zzzz'"), (std::set<int32_t>{}));
    TKOLVEXFilter& f = Last();
    TKOLVEXExprToken outside;
    MakeOutsideConstant(outside, dtString, 11);
    f.FFilterTokens->FRightExpToken->FParamExpToken = &outside;
    // Lengths go down from three to one and up again, then to an empty text, which equals none of
    // the names, and on to "b".
    const std::pair<const char*, std::set<int32_t>> rows[] = {
        {"abc", {4}}, {"ab", {3}}, {"a", {2}}, {"abc", {4}}, {"", {}}, {"b", {1}}};
    for (const auto& [value, ids] : rows) {
      // The buffer is filled with 'x' before the text and its closing zero are copied in. For "a"
      // it reads a, zero, x, x and so on; a comparison or key that ran past the zero would miss ID
      // 2.
      std::memset(outside.FValue, 'x', size_t(outside.FValueBufferSize));
      std::memcpy(outside.FValue, value, std::strlen(value) + 1);
      cursor_->FilterSet().ResetFilter(handle_, nullptr, nullptr, nullptr, 0);
      EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), ids)
          << "re-bound to '" << value << "'" << (indexed ? " through the index" : " evaluated");
    }
    f.FFilterTokens->FRightExpToken->FParamExpToken = nullptr;
    Drop();
  }
}

// A join's look-ups by key range re-bound row after row: values met before are answered
// from what was kept for them, but only while the table stays as it was. Writes between
// the look-ups (a matching record added, one deleted) show at once, for a value met
// before as for a new one.
TEST_F(FilterTest, RangeRecordsKeptForAValueFollowWritesBetweenLookUps) {
  MakeItems({{"ByQty", {{fQty, false}}}}, {It(1, 5), It(2, 7), It(3, 5), It(4, 9)});
  EXPECT_EQ(Keep("Qty = 5"), (std::set<int32_t>{1, 3}));
  TKOLVEXFilter& f = Last();
  TKOLVEXExprToken outside;
  MakeOutsideConstant(outside, dtInteger, 4);
  f.FFilterTokens->FRightExpToken->FParamExpToken = &outside;
  TKOLVEXCursorFilterSet& filters = cursor_->FilterSet();
  // Counts the look-ups answered from kept records. The results alone would look the same with or
  // without keeping, so this number is what shows which way was taken.
  int32_t kept = 0;
  // As a join asks: what was kept for the value's name, else a re-bound look-up kept.
  auto lookUp = [&](int32_t Value) {
    // The value's text is the name its records are kept under. A hit leaves outside untouched; a
    // miss re-binds the constant, reads the range and keeps the numbers, an empty list included.
    const std::string name = std::to_string(Value);
    std::vector<int32_t> numbers;
    if (filters.FoundRangeRecords(handle_, name, numbers)) {
      ++kept;
    } else {
      WriteInteger(outside.FValue, Value);
      // Only the expression is reset, not the whole filter as in the tests above, because the
      // answer is taken from the range's record numbers and not from the filter's bitmap.
      f.ResetFilterExpression(nullptr, nullptr, nullptr, 0);
      bool exact = false;
      EXPECT_TRUE(filters.FilterRangeRecords(handle_, numbers, exact)) << Value;
      // The numbers are returned as the answer with no record evaluated afterwards, so they have
      // to be exactly the matching records and not merely candidates.
      EXPECT_TRUE(exact) << Value;
      filters.KeepRangeRecords(handle_, name, numbers);
    }
    // Holds for kept and for freshly read numbers alike: both ways must hand out ascending record
    // numbers.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << Value;
    return IdsOf(std::set<int32_t>(numbers.begin(), numbers.end()));
  };
  const std::pair<int32_t, std::set<int32_t>> before[] = {{5, {1, 3}}, {7, {2}}, {5, {1, 3}}, {8, {}}, {7, {2}}};
  for (const auto& [value, ids] : before) EXPECT_EQ(lookUp(value), ids) << value;
  // 5, 7 and 8 are each looked up once by range; the second 5 and the second 7 are answered from
  // what was kept. That makes two.
  EXPECT_EQ(kept, 2);
  // A NULL between (a row whose value the index cannot answer) forgets nothing.
  outside.FIsNull = true;
  f.ResetFilterExpression(nullptr, nullptr, nullptr, 0);
  std::vector<int32_t> none;
  bool exact = true;
  // Both outcomes are allowed for a NULL: no answer at all, or one marked as not exact. An exact
  // answer is the one thing that would be wrong.
  if (filters.FilterRangeRecords(handle_, none, exact)) { EXPECT_FALSE(exact); }
  outside.FIsNull = false;
  EXPECT_EQ(lookUp(5), (std::set<int32_t>{1, 3}));
  // The 5 looked up before the NULL is still kept, which brings the count from two to three.
  EXPECT_EQ(kept, 3);
  // The epoch a caller keeps records under stays while nothing is written, and moves on
  // with each write.
  const uint64_t epoch = filters.RangePlanEpoch(handle_);
  EXPECT_NE(epoch, 0u);
  // Asking for the epoch must not move it; a caller compares the epoch it stored with the current
  // one to learn whether its records still hold.
  EXPECT_EQ(filters.RangePlanEpoch(handle_), epoch);
  Append(It(5, 7));
  EXPECT_NE(filters.RangePlanEpoch(handle_), epoch);
  // The write drops what was kept for other values too: 7 must now include the new ID 5, and the 5
  // after it is read by range again although its records did not change. Neither look-up adds to
  // kept.
  EXPECT_EQ(lookUp(7), (std::set<int32_t>{2, 5}));
  EXPECT_EQ(lookUp(5), (std::set<int32_t>{1, 3}));
  // DeleteRaw takes a record number, so the number of ID 1 is looked up among the live records
  // first.
  int32_t first = 0;
  for (auto& [number, record] : LiveRecords(*cursor_)) {
    int32_t id = 0;
    bool blank = false;
    cursor_->GetPhysicalField(fID, record.data(), &id, blank);
    if (id == 1) first = number;
  }
  const uint64_t appended = filters.RangePlanEpoch(handle_);
  DeleteRaw(*cursor_, first);
  EXPECT_NE(filters.RangePlanEpoch(handle_), appended);
  EXPECT_EQ(lookUp(5), (std::set<int32_t>{3}));
  EXPECT_EQ(lookUp(8), (std::set<int32_t>{}));
  EXPECT_EQ(lookUp(5), (std::set<int32_t>{3}));
  // After the deletion 5 and 8 are read by range again, and only the last 5 is a hit, so the count
  // goes from three to four.
  EXPECT_EQ(kept, 4);
  f.FFilterTokens->FRightExpToken->FParamExpToken = nullptr;
  Drop();
}

TEST_F(FilterTest, TheIndexChosenForAColumnFollowsIndexesAddedAndDeleted) {
  // The cursor keeps the index it chose for a column from one filter to the next; a
  // changed set of indexes must be seen by the next filter, exclusive or not.
  db_->CreateTable("items", ItemsTable({{"ByName", {{fName, false}}}, {"ByQty", {{fQty, false}}}}));
  // Opened step by step and not through Open, so that exclusive use is set after the table is
  // named and before the cursor opens.
  cursor_ = std::make_unique<TKOLVEXCursor>(db_.get(), false);
  cursor_->SetTableName("items");
  cursor_->SetExclusive(true);
  cursor_->OpenCursor();
  for (const Item& it : {It(1, 3, "b"), It(2, 5, "a"), It(3, 5, "c"), It(4, 7, "d")}) Append(it);
  const std::set<int32_t> fives = {2, 3};
  EXPECT_EQ(Keep("Qty = 5"), fives);
  EXPECT_EQ(Last().FOptimizeLevel, olFull);
  Drop();
  // ByQty moves from position 2 to 1: the old choice would read the keys of ByName.
  cursor_->Structure().DeleteIndex("ByName");
  EXPECT_EQ(Keep("Qty = 5"), fives);
  EXPECT_EQ(Last().FOptimizeLevel, olFull);
  Drop();
  cursor_->Structure().DeleteIndex("ByQty");
  EXPECT_EQ(Keep("Qty = 5"), fives);
  // With no index left on Qty the same two records are still found, now by evaluating the records.
  EXPECT_EQ(Last().FOptimizeLevel, olNone);
  Drop();
  TKOLVEXIndexDefinition qty;
  qty.IndexName = "Qty2";
  qty.KeyFields[0] = fQty;
  cursor_->Structure().AddSecondaryIndex(qty, false, false, false);
  EXPECT_EQ(Keep("Qty = 5"), fives);
  EXPECT_EQ(Last().FOptimizeLevel, olFull);
  Drop();
}

// --- the filter object --------------------------------------------------------------------------------

TEST_F(FilterTest, NullsConstantsAndListsKeepWhatEvaluationKeeps) {
  MakeItems({{"ByQty", {{fQty, false}}}, {"ByName", {{fName, false}}}},
            {It(1, 3, "b"), It(2, 5, "a"), It(3, std::nullopt, "c"), It(4, 3, std::nullopt), It(5, 7, "b"),
             It(6, 9, "d")});
  // A deleted record is found by no filter, not even by TRUE.
  std::vector<uint8_t> r(cursor_->RecordSize());
  // ID 6 was appended last, so walking back from the end of the physical order reaches it first.
  // The read also makes it the current record that DeleteRecord then removes.
  cursor_->SwitchIndexPos(PhysicalOrderPosition);
  cursor_->UpdateFiltersInEffect();
  cursor_->RefreshRangeAndFilters();
  cursor_->SetToEnd();
  ASSERT_EQ(cursor_->GetPriorRecord(r.data()), 0);
  cursor_->DeleteRecord(r.data());  // ID 6
  struct Case {
    // Comparisons with NULL depend on the operator and the column: "Qty > NULL" keeps nothing
    // while "Name > NULL" keeps each filled name, and >= or <= keep the NULL record itself (ID 3
    // for Qty, ID 4 for Name).
    const char* filter;
    std::set<int32_t> ids;
    // olFull means the answer comes without evaluating records, olPartial that part of the work is
    // left to evaluation, olNone that no index helps. "Qty > ID" is olNone although Qty has an
    // index, because neither side is a constant.
    TKOLVEXOptimizeLevel level;
  } cases[] = {
      {"1 = 1", {1, 2, 3, 4, 5}, olFull},
      {"TRUE", {1, 2, 3, 4, 5}, olFull},
      {"1 = 0", {}, olFull},
      {"Qty IN (3)", {1, 4}, olFull},
      {"Qty = 3", {1, 4}, olFull},
      {"Qty NOT IN (3, 5)", {3, 5}, olFull},
      {"Qty > NULL", {}, olFull},
      {"Qty < NULL", {}, olFull},
      {"Qty >= NULL", {3}, olFull},
      {"Name > NULL", {1, 2, 3, 5}, olFull},
      {"Name <= NULL", {4}, olFull},
      {"Qty BETWEEN NULL AND 5", {}, olFull},
      {"Qty BETWEEN 3 AND 5", {1, 2, 4}, olFull},
      {"Qty NOT BETWEEN 3 AND 5", {3, 5}, olFull},
      {"Qty IS NULL", {3}, olFull},
      {"Name IS NOT NULL", {1, 2, 3, 5}, olFull},
      {"NOT (Qty = 3)", {2, 3, 5}, olPartial},
      {"Qty > ID", {1, 2, 5}, olNone},
      {"Name <> 'b' AND Qty >= 5", {2}, olFull},
      {"Name = 'b' OR Qty IS NULL", {1, 3, 5}, olFull},
      // A constant conjunct next to an index range keeps that range's records.
      {"Qty = 5 OR (TRUE AND Qty = 3)", {1, 2, 4}, olFull},
      {"(1 = 1 AND Qty = 3) AND Name = 'b'", {1}, olFull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Keep(c.filter), c.ids) << c.filter;
    EXPECT_EQ(Last().FOptimizeLevel, c.level) << c.filter;
    Drop();
  }
}

// Equalities on the leading fields of one index and a range on the next are one range of
// its keys, whichever order the conjuncts come in; what it leaves over is evaluated on
// the range's records. The count with costs is that of the range's keys.
TEST_F(FilterTest, AnAndOverLeadingKeyFieldsIsOneRangeOfACompositeIndex) {
  // Qty is descending within each name, so the larger quantities come first: under 'b' the keys
  // run 7, 5, 3, 3 and then the NULL. The lower bound of a Qty range is therefore its far end in
  // the index.
  MakeItems({{"ByNameQty", {{fName, false}, {fQty, true}}}},
            {It(1, 3, "b"), It(2, 5, "b"), It(3, 3, "a"), It(4, std::nullopt, "b"), It(5, 7, "b"),
             It(6, 3, std::nullopt), It(7, 3, "b")});
  struct Case {
    const char* filter;
    std::set<int32_t> ids;
    // An olPartial case has something the range cannot settle, such as a condition on ID, which is
    // not in the key. "Qty = 3 AND ID > 1" is olNone because Qty is the second field and without a
    // Name there is no range to start from.
    TKOLVEXOptimizeLevel level;
  } cases[] = {
      {"Name = 'b' AND Qty = 3", {1, 7}, olFull},
      {"Qty = 3 AND Name = 'b'", {1, 7}, olFull},
      {"Name = 'b' AND Qty > 3", {2, 5}, olFull},
      {"Name = 'b' AND Qty >= 3 AND Qty < 7", {1, 2, 7}, olFull},
      {"Qty BETWEEN 4 AND 9 AND Name = 'b'", {2, 5}, olFull},
      {"Name = 'b' AND Qty = NULL", {4}, olFull},
      {"Name = NULL AND Qty = 3", {6}, olPartial},
      {"Name = 'b' AND Qty = 3 AND ID > 1", {7}, olPartial},
      {"(Name = 'b' AND ID < 7) AND Qty = 3", {1}, olPartial},
      {"Name = 'c' AND Qty = 3", {}, olFull},
      {"Qty = 3 AND ID > 1", {3, 6, 7}, olNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Keep(c.filter), c.ids) << c.filter;
    EXPECT_EQ(Last().FOptimizeLevel, c.level) << c.filter;
    Drop();
    // The same filter once more with costs, which fill the count checked next. Keep compares the
    // bitmap with the reference again, so the returned IDs are not needed.
    Keep(c.filter, true);
    // Only a fully answered filter has as many keys in its range as records in its result. "Name =
    // 'b' AND Qty = 3 AND ID > 1" shows why: its range holds IDs 1 and 7, its result just ID 7.
    if (c.level == olFull) {
      EXPECT_EQ(Last().FFilterTokens->FOptimizeCount, int32_t(c.ids.size())) << c.filter;
    }
    Drop();
  }
}

TEST_F(FilterTest, NotUnderARangeKeepsTheOtherRecordsOfTheRange) {
  MakeItems({{"ByQty", {{fQty, false}}}, {"ByName", {{fName, false}}}},
            {It(1, 1, "x"), It(2, 2, "b"), It(3, 3, "x"), It(4, 4, "b"), It(5, 5, "x"), It(6, 6, "x")});
  // Position 1 is ByQty, the index the range below is laid on; the filter itself is on Name.
  cursor_->SwitchIndexPos(1);
  std::vector<uint8_t> low(KeyBufferSize), high(KeyBufferSize);
  low[0] = high[0] = 1;
  SmallIntToKey(2, low.data() + 1);
  SmallIntToKey(5, high.data() + 1);
  // The rest of both key buffers is filled in before they are given to the tree as the ends of the
  // range. The range is switched on last, and the refresh then makes the cursor follow it.
  cursor_->FilterSet().FillKeyLow(low.data(), 4);
  cursor_->FilterSet().FillKeyHigh(high.data(), 4);
  cursor_->BTree().SetBeginKey(low.data());
  cursor_->BTree().SetEndKey(high.data());
  cursor_->BTree().SetRangeInEffect(true);
  cursor_->RefreshRangeAndFilters();
  int32_t handle = 0;
  cursor_->FilterSet().AddFilter(nullptr, "NOT (Name = 'b')", nullptr, false, nullptr, false, false,
                                 false, false, handle);
  cursor_->FilterSet().ActivateFilter(handle);
  // The range holds Qty 2 to 5, that is IDs 2 to 5, and of these 3 and 5 are not 'b'. IDs 1 and 6
  // are not 'b' either: turning the bits of "Name = 'b'" round without regard to the range would
  // bring them in.
  EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), (std::set<int32_t>{3, 5}));
  EXPECT_EQ(cursor_->RecordCount(), 2);
}

TEST_F(FilterTest, VerifyRecordFollowsTheRecordBothWays) {
  MakeItems({{"ByQty", {{fQty, false}}}}, {It(1, 3), It(2, 8)});
  Keep("Qty > 5");
  TKOLVEXFilter& filter = Last();
  // The test changes copies of the two records. Nothing is written to the table, so any change of
  // the bits comes from VerifyRecord, which judges the buffer it is given and sets or clears that
  // record's bit.
  auto live = LiveRecords(*cursor_);
  std::vector<uint8_t> first = live[0].second, second = live[1].second;
  EXPECT_FALSE(filter.Bitmap()->BitSet(live[0].first));
  // The first record as it would be with Qty 6: it passes and gains its bit.
  const int16_t six = 6, two = 2;
  cursor_->PutPhysicalField(fQty, first.data(), &six);
  EXPECT_TRUE(filter.VerifyRecord(live[0].first, first.data()));
  EXPECT_TRUE(filter.Bitmap()->BitSet(live[0].first));
  cursor_->PutPhysicalField(fQty, second.data(), &two);
  EXPECT_FALSE(filter.VerifyRecord(live[1].first, second.data()));
  EXPECT_FALSE(filter.Bitmap()->BitSet(live[1].first));
}

TEST_F(FilterTest, CallbackFiltersReadEveryRecordOnce) {
  MakeItems({{"ByQty", {{fQty, false}}}}, {It(1, 3), It(2, 8), It(3, 9)});
  struct Seen {
    std::vector<int32_t> numbers;
  } seen;
  // ClientData is the pointer given to AddFilter and comes back with each call. The callback notes
  // the record number before it decides, so records it turns down are seen as well.
  auto callback = [](void* ClientData, TKOLVEXCursor* Cursor, int32_t RecordSize, int32_t RecordNumber,
                     const uint8_t* RecordBuffer) {
    static_cast<Seen*>(ClientData)->numbers.push_back(RecordNumber);
    EXPECT_EQ(RecordSize, Cursor->PhysicalRecordSize());
    int16_t qty = 0;
    bool blank = false;
    Cursor->GetPhysicalField(fQty, RecordBuffer, &qty, blank);
    return qty > 5;
  };
  int32_t handle = 0;
  cursor_->FilterSet().AddFilter(&seen, nullptr, nullptr, false, callback, false, true, false,
                                 false, handle);
  // A callback has no expression that an index could answer, so the level is known to be olNone
  // even before activation.
  EXPECT_EQ(cursor_->FilterSet().FindFilter(handle)->FOptimizeLevel, olNone);
  cursor_->FilterSet().ActivateFilter(handle);
  // The scan reads each record once (the current record is tested again when the cursor
  // finds its place afterwards).
  ASSERT_GE(seen.numbers.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(seen.numbers.begin(), seen.numbers.begin() + 3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), (std::set<int32_t>{2, 3}));
}

// --- text search ---------------------------------------------------------------------------------------

TEST_F(FilterTest, TextSearchIsAnsweredFromTheFullTextIndex) {
  TKOLVEXTableDefinition d = testing_cursor::TableOf({Field("ID", dtInteger), Field("Title", dtString, 60)});
  // The full-text index has its fixed place among the table's indexes, apart from the ones added
  // by name. Its one key field, 2, is Title.
  TKOLVEXIndexDefinition& text = d.Indexes[TextIndexPosition];
  text.IndexName = FullTextIndexName;
  text.KeyFieldCount = 1;
  text.KeyFields[0] = 2;
  text.KeySize = TextIndexKeySize;
  text.NoKeyStatistics = true;
  text.KeyCompressionType = icFull;
  db_->CreateTable("articles", d);
  cursor_ = Open("articles");
  int32_t id = 0;
  // The titles cover the odd cases: "Alphabet" matches only as a prefix, ID 5 has no words at all
  // and ID 6 has nothing but stop words.
  for (const char* title : {"the alpha report", "Alphabet soup", "beta of gamma", "alpha and beta", "",
                            "the of"}) {
    std::vector<uint8_t> r(cursor_->RecordSize());
    cursor_->InitRecord(r.data());
    ++id;
    cursor_->PutField(1, r.data(), &id);
    cursor_->PutField(2, r.data(), title);
    cursor_->AppendRecord(r.data());
  }
  struct Case {
    const char* filter;
    // Several words must all occur: 'alpha beta' finds ID 4 alone, since ID 1 lacks beta and ID 3
    // lacks alpha. 'ALP*' ignores case and takes the start of a word, so Alphabet is found along
    // with alpha.
    std::set<int32_t> ids;
  } cases[] = {
      {"TEXTSEARCH('alpha' IN Title)", {1, 4}},
      {"TEXTSEARCH('ALP*' IN Title)", {1, 2, 4}},
      {"TEXTSEARCH('alpha beta' IN Title)", {4}},
      {"TEXTSEARCH('the of' IN Title)", {1, 2, 3, 4, 5, 6}},  // stop words only: every record
      {"TEXTSEARCH('zulu' IN Title)", {}},
      {"TEXTSEARCH('beta' IN Title) AND ID > 3", {4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Keep(c.filter, true), c.ids) << c.filter;
    EXPECT_NE(Last().FOptimizeLevel, olNone) << c.filter;
    Drop();
  }
  // Its count: no statistics in the full-text index, and none at all for stop words.
  EXPECT_EQ(cursor_->FilterSet().GetTextSearchOptimizationCount(2, "Title", "the of", 6), 0);
}

TEST_F(FilterTest, MemoColumnsAreReadWhole) {
  TKOLVEXTableDefinition d =
      testing_cursor::TableOf({Field("ID", dtInteger), Field("Body", dtBlob, 0, sdtMemo)});
  d.BlobBlockSize = 128;
  db_->CreateTable("notes", d);
  cursor_ = Open("notes");
  // The word stands after 300 other characters, past the first two 128-byte blocks, so a filter
  // that reads just the beginning of the memo would miss ID 1.
  const std::string longText = std::string(300, 'x') + " soup " + std::string(300, 'y');
  int32_t id = 0;
  for (const std::string& body : {longText, std::string("no"), std::string(), std::string("soup")}) {
    std::vector<uint8_t> r(cursor_->RecordSize());
    cursor_->InitRecord(r.data());
    ++id;
    cursor_->PutField(1, r.data(), &id);
    // For the empty body no blob is opened, which leaves the column NULL; the last filter finds ID
    // 3 through "Body IS NULL".
    if (!body.empty()) {
      int32_t size = 0;
      // The blob is opened on the same record buffer it is then written to, and before the append,
      // so the appended record carries it. FreeAllBlobs afterwards gives up the open blobs before
      // the next record's buffer is used.
      cursor_->Blobs().OpenBlob(2, r.data(), bomReadWrite, false, false, size);
      cursor_->Blobs().PutBlob(2, r.data(), 0, body.data(), int32_t(body.size()), false);
    }
    cursor_->AppendRecord(r.data());
    cursor_->Blobs().FreeAllBlobs(true, false);
  }
  EXPECT_EQ(Keep("Body LIKE '%soup%'"), (std::set<int32_t>{1, 4}));
  Drop();
  EXPECT_EQ(Keep("Body = 'no' OR Body IS NULL"), (std::set<int32_t>{2, 3}));
}

TEST_F(FilterTest, ARemoteCursorThatCannotReachItsServerKeepsNoFilter) {
  // Set before the cursor is created, so that this cursor is a remote one. The fixture's own
  // cursor_ is not used here.
  db_->FIsRemote = true;
  TKOLVEXCursor cursor(db_.get(), true);
  int32_t handle = 0;
  auto keep = [](void*, TKOLVEXCursor*, int32_t, int32_t, const uint8_t*) { return true; };
  EXPECT_EQ(EngineCode([&] {
              cursor.FilterSet().AddFilter(nullptr, nullptr, nullptr, false, keep, false, false,
                                           false, false, handle);
            }),
            KOLVEX_REMOTECONNECT);
  // The failed add must leave no trace: no filter in the list, the handle as it was and the
  // exchange back at depth zero.
  EXPECT_EQ(cursor.FilterSet().FilterCount(), 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(db_->FExchange.FDepth, 0);
  // Switched back before the local cursor is destroyed at the end of the test and before the base
  // class tears down.
  db_->FIsRemote = false;
}

// --- the optimizer -------------------------------------------------------------------------------------

TEST_F(FilterTest, ConstantTreesAreFullAndCostAWholeRead) {
  MakeItems({}, {It(1, 1), It(2, 2)});
  Keep("2 > 1", true);
  const TKOLVEXExprToken& root = *Last().FFilterTokens;
  EXPECT_EQ(root.FOptimizeLevel, olFull);
  // A tree without a column has no index keys to count, so it is rated as reading the whole table:
  // the number of records used, times the record size for the cost. The product is formed in 64
  // bits.
  EXPECT_EQ(root.FOptimizeCount, cursor_->PhysicalRecordsUsed());
  EXPECT_EQ(root.FOptimizeCost, int64_t(cursor_->PhysicalRecordsUsed()) * cursor_->PhysicalRecordSize());
}

// A tree handed to AddFilter whole (as a server gets a client's filter) is verified before
// it is evaluated: a sound one filters, one whose function lost its arguments is refused
// (and freed when it was given to the filter).
TEST_F(FilterTest, TreesFromOutsideAreVerifiedBeforeTheyAreEvaluated) {
  MakeItems({}, {It(1, 1, "ab"), It(2, 2, "abab")});
  int32_t handle = 0;
  // REPEAT('ab', Qty) gives "ab" for Qty 1 and "abab" for Qty 2, so both records match. The
  // function's second argument is a column, so it has to be evaluated for each record.
  TKOLVEXExprTree sound = PrepareReference(*cursor_, "Name = REPEAT('ab', Qty)");
  // The true after the tree hands it over to the filter, hence the release().
  cursor_->FilterSet().AddFilter(nullptr, nullptr, sound.release(), true, nullptr, false, false,
                                 false, false, handle);
  cursor_->FilterSet().ActivateFilter(handle);
  EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), (std::set<int32_t>{1, 2}));
  Drop();
  TKOLVEXExprTree broken = PrepareReference(*cursor_, "Name = REPEAT('ab', Qty)");
  TKOLVEXExprToken* repeat = broken->FRightExpToken;
  ASSERT_NE(repeat, nullptr);
  ASSERT_EQ(repeat->FTokenOperator, eoREPEAT);
  // The arguments are freed before the list is cleared, because clearing only drops the pointers.
  // What is left is a REPEAT node with nothing to repeat.
  for (TKOLVEXExprToken*& argument : repeat->FArgumentExpTokens) ExpressionFree(argument);
  repeat->FArgumentExpTokens.clear();
  EXPECT_EQ(EngineCode([&] {
              cursor_->FilterSet().AddFilter(nullptr, nullptr, broken.release(), true, nullptr,
                                             false, false, false, false, handle);
            }),
            KOLVEX_INVALIDFILTER);
  EXPECT_EQ(cursor_->FilterSet().FilterCount(), 0);
}

TEST_F(FilterTest, TheFewRecordsOfOneConjunctSpareTheOthersRange) {
  std::vector<Item> items;
  // Qty is 7 for the multiples of 133 up to 400, that is 133, 266 and 399, and 1 for the rest,
  // while the name is the same throughout. One conjunct has three keys in its range, the other
  // 400.
  for (int32_t i = 1; i <= 400; ++i) items.push_back(It(i, i % 133 == 0 ? 7 : 1, "alpha"));
  MakeItems({{"ByQty", {{fQty, false}}}, {"ByName", {{fName, false}}}}, items);
  EXPECT_EQ(Keep("Name = 'alpha' AND Qty = 7", true), (std::set<int32_t>{133, 266, 399}));
  TKOLVEXFilter& filter = Last();
  const TKOLVEXExprToken& root = *filter.FFilterTokens;
  EXPECT_TRUE(filter.FRewritten);
  // The conjuncts have changed places: Qty was written second but now stands on the left, so its
  // three records are found first.
  EXPECT_EQ(root.FLeftExpToken->FLeftExpToken->FFieldName, "Qty");
  EXPECT_EQ(root.FLeftExpToken->FOptimizeLevel, olFull);
  EXPECT_EQ(root.FLeftExpToken->FOptimizeCount, 3);
  // The Name side gives up its index although it has one: testing the three records left over is
  // cheaper than reading a range of 400 keys. That makes the whole filter olPartial.
  EXPECT_EQ(root.FRightExpToken->FOptimizeLevel, olNone);
  EXPECT_EQ(root.FOptimizeLevel, olPartial);
  Drop();
  // Without costs the levels alone decide: both sides stay index ranges.
  Keep("Name = 'alpha' AND Qty = 7", false);
  EXPECT_EQ(Last().FOptimizeLevel, olFull);
}

TEST_F(FilterTest, CountsOfComparisons) {
  MakeItems({{"ByName", {{fName, false}}}, {"ByQtyDesc", {{fQty, true}}}},
            {It(1, 1, "a"), It(2, 5, "b"), It(3, 6, "b"), It(4, std::nullopt, "c"), It(5, 9, std::nullopt)});
  // Counts keys in the order the optimizer needs: take the index condition out of the tree, put
  // the cursor on an index for its field, then count there. The tree stays alive until the count
  // is done, as the condition was drawn from it.
  auto count = [&](const std::string& Text) {
    TKOLVEXExprTree tree = PrepareReference(*cursor_, Text);
    TKOLVEXIndexCondition condition;
    EXPECT_TRUE(cursor_->FilterSet().GetIndexCondition(tree.get(), condition)) << Text;
    EXPECT_TRUE(cursor_->FilterSet().ChangeToIndexForFields(condition.Field->FFieldNumber, false, false));
    return cursor_->FilterSet().GetOptimizationCount(condition.Operator, condition.Field, condition.Values[0], 0);
  };
  EXPECT_EQ(count("Name <> 'b'"), 3);  // below the constant (NULL among them) and above it
  // The keys below 'b' are "a" and the NULL of ID 5, so the NULL is counted here, whereas "Qty <
  // 6" below counts 5 and 1 and leaves the NULL out.
  EXPECT_EQ(count("Name < 'b'"), 2);
  EXPECT_EQ(count("Qty > NULL"), 0);
  EXPECT_EQ(count("Qty < NULL"), 0);
  EXPECT_EQ(count("Name < NULL"), 0);
  EXPECT_EQ(count("Name > NULL"), 4);
  // A descending index: the keys from its start down to the constant.
  EXPECT_EQ(count("Qty >= 5"), 3);
  EXPECT_EQ(count("Qty < 6"), 2);
  EXPECT_EQ(count("Qty = NULL"), 1);
}

// No records are needed, since the choice rests on the definitions of the indexes.
TEST_F(FilterTest, TheSmallestIndexOfTheColumnServesIt) {
  MakeItems({{"ByNameQty", {{fName, false}, {fQty, false}}},
             {"ByName", {{fName, false}}},
             {"ByNameToo", {{fName, false}}},
             {"ByNameCI", {{fName, false}}, true}},
            {});
  EXPECT_TRUE(cursor_->FilterSet().ChangeToIndexForFields(fName, false, false));
  EXPECT_EQ(cursor_->IndexPos(), 2);  // smaller than 1, lower than the equal 3
  EXPECT_TRUE(cursor_->FilterSet().ChangeToIndexForFields(fName, true, false));
  // A case-insensitive request is served by the index built that way, even though others on the
  // same column come earlier.
  EXPECT_EQ(cursor_->IndexPos(), 4);
  // Back to position 0, so that the failed search below can be seen to leave the position alone.
  // Qty is only the second field of ByNameQty and no index begins with it.
  cursor_->SwitchIndexPos(0);
  EXPECT_FALSE(cursor_->FilterSet().ChangeToIndexForFields(fQty, false, true));
  EXPECT_EQ(cursor_->IndexPos(), 0);
}

TEST_F(FilterTest, IndexesWithoutKeyStatisticsCountNothing) {
  MakeItems({{"ByQty", {{fQty, false}}, false, true}}, {It(1, 1), It(2, 2)});
  Keep("Qty = 1", true);
  EXPECT_EQ(Last().FOptimizeLevel, olFull);
  // Zero means that nothing could be counted, not that nothing matches: Qty 1 does occur, and the
  // filter is still answered wholly from the index.
  EXPECT_EQ(Last().FFilterTokens->FOptimizeCount, 0);
  EXPECT_EQ(Last().FFilterTokens->FOptimizeCost, 0);
}

// --- the filter list -------------------------------------------------------------------------------------

TEST_F(FilterTest, ListLimitsAndErrors) {
  MakeItems({{"ByQty", {{fQty, false}}}}, {It(1, 1), It(2, 2)});
  int32_t handle = 0;
  EXPECT_EQ(EngineCode([&] { cursor_->FilterSet().FindFilter(7); }), KOLVEX_NOSUCHFILTER);
  // Caught here and not through EngineCode because the message is checked too: this error and the
  // next share one code and differ only in their text.
  try {
    cursor_->FilterSet().AddFilter(nullptr, "1", nullptr, false, nullptr, false, false, false,
                                   false, handle);
    ADD_FAILURE() << "no error";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDFILTER);
    EXPECT_NE(std::string(e.what()).find("filter expression must be a boolean expression"), std::string::npos);
  }
  try {
    // No text, no tree and no callback: there is nothing to filter by.
    cursor_->FilterSet().AddFilter(nullptr, nullptr, nullptr, false, nullptr, false, false, false,
                                   false, handle);
    ADD_FAILURE() << "no error";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDFILTER);
    EXPECT_NE(std::string(e.what()).find("invalid filter specified"), std::string::npos);
  }
  EXPECT_EQ(EngineCode([&] {
              cursor_->FilterSet().AddFilter(nullptr, "Nothing = 1", nullptr, false, nullptr, false,
                                             false, false, false, handle);
            }),
            KOLVEX_INVALIDFILTER);
  // The list takes 64 filters. The next one is refused with an error, and the 64 already there
  // stay usable, as the activation below shows.
  for (int i = 0; i < 64; ++i)
    cursor_->FilterSet().AddFilter(nullptr, "Qty > 0", nullptr, false, nullptr, false, false, false,
                                   false, handle);
  EXPECT_EQ(EngineCode([&] {
              cursor_->FilterSet().AddFilter(nullptr, "Qty > 0", nullptr, false, nullptr, false,
                                             false, false, false, handle);
            }),
            KOLVEX_INTERNALLIMIT);
  // Handle 0 activates the whole list at once, and DropFilter(0) empties it in the same way.
  cursor_->FilterSet().ActivateFilter(0);
  EXPECT_EQ(cursor_->RecordCount(), 2);
  cursor_->FilterSet().DropFilter(0);
  EXPECT_EQ(cursor_->FilterSet().FilterCount(), 0);
  EXPECT_FALSE(cursor_->FiltersInEffect());
}

TEST_F(FilterTest, ActivatingNothingOrAnEmptyTable) {
  MakeItems({}, {It(1, 1), It(2, 2), It(3, 3)});
  cursor_->SwitchIndexPos(PhysicalOrderPosition);
  // Activating an empty list is no error and filters nothing: the three records stay visible.
  cursor_->FilterSet().ActivateFilter(0);
  EXPECT_EQ(cursor_->RecordCount(), 3);
  EXPECT_EQ(cursor_->FilterSet().FilterOptimizeLevel(), olNone);
  MakeItems({{"ByQty", {{fQty, false}}}}, {}, "empty");
  Keep("Qty > 1");
  EXPECT_EQ(cursor_->RecordCount(), 0);
  EXPECT_EQ(TKOLVEXCursorTestAccess::FilterRecordCount(*cursor_), 0);
  EXPECT_EQ(Last().Bitmap()->TotalBitsSet(), 0);
}

TEST_F(FilterTest, AConstantWrittenFirstIsTurnedRound) {
  MakeItems({{"ByQty", {{fQty, false}}}}, {It(1, 4), It(2, 6)});
  // The condition is stored as "Qty > 5", with the column on the left and the operator mirrored,
  // the form in which a column's index can answer it.
  EXPECT_EQ(Keep("5 < Qty"), (std::set<int32_t>{2}));
  const TKOLVEXExprToken& root = *Last().FFilterTokens;
  EXPECT_EQ(root.FLeftExpToken->FTokenType, etFIELD);
  EXPECT_EQ(root.FTokenOperator, eoGT);
  EXPECT_EQ(root.FOptimizeLevel, olFull);
}

TEST_F(FilterTest, AFilterOnExistingBitmapsReadsOnlyTheirRecords) {
  std::vector<Item> items;
  for (int32_t i = 1; i <= 20; ++i) items.push_back(It(i, int16_t(i)));
  MakeItems({{"ByQty", {{fQty, false}}}}, items);
  std::vector<int32_t> seen;
  auto callback = [](void* ClientData, TKOLVEXCursor*, int32_t, int32_t RecordNumber, const uint8_t*) {
    static_cast<std::vector<int32_t>*>(ClientData)->push_back(RecordNumber);
    return RecordNumber % 2 == 0;
  };
  int32_t building = 0, first = 0;
  // The true after the callback makes this filter build on the bitmaps of the others. It is added
  // first on purpose, to show that it still runs last.
  cursor_->FilterSet().AddFilter(&seen, nullptr, nullptr, false, callback, true, false, false,
                                 false, building);
  cursor_->FilterSet().AddFilter(nullptr, "Qty <= 5", nullptr, false, nullptr, false, false, false,
                                 false, first);
  // The filter that builds on others comes after them, whatever the order of adding.
  ASSERT_EQ(TKOLVEXCursorTestAccess::Filters(*cursor_).front(),
            cursor_->FilterSet().FindFilter(first));
  cursor_->FilterSet().ActivateFilter(0);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(std::vector<int32_t>(seen.begin(), seen.begin() + 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Also covers the calls after the scan, when the cursor tests its current record again: records
  // 6 to 20 fail "Qty <= 5" and must not reach the callback.
  for (int32_t number : seen) EXPECT_LE(number, 5);
  EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), (std::set<int32_t>{2, 4}));
  // One filter is answered by the index and the other by calling back, so the two together are
  // partial.
  EXPECT_EQ(cursor_->FilterSet().FilterOptimizeLevel(), olPartial);
}

TEST_F(FilterTest, AFilterBuiltOnAnotherFollowsItsDeactivationAndReset) {
  std::vector<Item> items;
  for (int32_t i = 1; i <= 12; ++i) items.push_back(It(i, int16_t(i)));
  MakeItems({{"ByQty", {{fQty, false}}}}, items);
  // Decides by the ID column, so its answer for a record does not depend on what the first filter
  // keeps; only the set of records it is asked about does.
  auto even = [](void*, TKOLVEXCursor* Cursor, int32_t, int32_t, const uint8_t* RecordBuffer) {
    int32_t id = 0;
    bool blank = false;
    Cursor->GetPhysicalField(fID, RecordBuffer, &id, blank);
    return id % 2 == 0;
  };
  int32_t first = 0, building = 0;
  cursor_->FilterSet().AddFilter(nullptr, "Qty <= 5", nullptr, false, nullptr, false, false, false,
                                 false, first);
  cursor_->FilterSet().AddFilter(nullptr, nullptr, nullptr, false, even, true, false, false, false,
                                 building);
  cursor_->FilterSet().ActivateFilter(0);
  EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), (std::set<int32_t>{2, 4}));
  // Built on the first filter's records, the second must be built again without them.
  cursor_->FilterSet().DeactivateFilter(first);
  EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), (std::set<int32_t>{2, 4, 6, 8, 10, 12}));
  // Activated again after the filter that builds on it, so the next reset has to carry over to a
  // filter that is already active.
  cursor_->FilterSet().ActivateFilter(first);
  // The first filter's constant re-bound to 9: the second follows.
  TKOLVEXExprToken outside;
  MakeOutsideConstant(outside, dtSmallInt, 2);
  WriteSmallInt(outside.FValue, 9);
  cursor_->FilterSet().FindFilter(first)->FFilterTokens->FRightExpToken->FParamExpToken = &outside;
  cursor_->FilterSet().ResetFilter(first, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), (std::set<int32_t>{2, 4, 6, 8}));
  cursor_->FilterSet().FindFilter(first)->FFilterTokens->FRightExpToken->FParamExpToken = nullptr;
  // Dropping has the same effect as deactivating: the limit at 9 is gone, and 10 and 12 come back.
  cursor_->FilterSet().DropFilter(first);
  EXPECT_EQ(IdsOf(BitsOf(*TKOLVEXCursorTestAccess::FilterBitmap(*cursor_))), (std::set<int32_t>{2, 4, 6, 8, 10, 12}));
}

TEST_F(FilterTest, TheKeyListHoldsTheRecordsUpToTheThresholdAndNotOneMore) {
  // The threshold belongs to the engine and not to the fixture, so the old value is kept here and
  // put back at the end for the tests that follow.
  TKOLVEXEngineManager& engine = *GetEngineManager();
  const uint8_t threshold = engine.Settings().FilterIndexThreshhold;
  engine.Settings().FilterIndexThreshhold = 10;
  std::vector<Item> items;
  for (int32_t i = 1; i <= 1000; ++i) items.push_back(It(i, int16_t(i % 50)));
  MakeItems({{"ByID", {{fID, false}}}}, items);
  cursor_->SwitchIndexPos(1);
  Keep("ID <= 100");
  EXPECT_EQ(TKOLVEXCursorTestAccess::FilterKeys(*cursor_).size(), 100u);  // 10 % of 1,000 slots
  Drop();
  Keep("ID <= 101");
  EXPECT_TRUE(TKOLVEXCursorTestAccess::FilterKeys(*cursor_).empty());
  // Deleting one of them brings the list back; an appended match drops it again.
  std::vector<uint8_t> r(cursor_->RecordSize());
  // In ByID order the first record is ID 1, which is in the filter; deleting it takes the matches
  // from 101 to 100, just within the threshold.
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(r.data()), 0);
  cursor_->DeleteRecord(r.data());
  EXPECT_EQ(TKOLVEXCursorTestAccess::FilterKeys(*cursor_).size(), 100u);
  // ID 0 satisfies "ID <= 101", so the matches are 101 again and the list has to go, while
  // RecordCount still gives the right number without it.
  Append(It(0, 1));
  EXPECT_TRUE(TKOLVEXCursorTestAccess::FilterKeys(*cursor_).empty());
  EXPECT_EQ(cursor_->RecordCount(), 101);
  Drop();
  // A record changed so that it fails the filter leaves the list at once.
  Keep("ID <= 50");
  // Still 50 records: ID 1 was deleted above, but ID 0 was appended and matches in its place.
  ASSERT_EQ(TKOLVEXCursorTestAccess::FilterKeys(*cursor_).size(), 50u);
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(r.data()), 0);
  // Read once more as the current record before it is changed, since ModifyRecord works on the
  // record the cursor stands on.
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
  const int32_t far = 5000;
  cursor_->PutPhysicalField(fID, r.data(), &far);
  cursor_->ModifyRecord(r.data());
  // An ID of 5000 fails "ID <= 50", so both the key list and the record count go from 50 to 49
  // without the filter being activated again.
  EXPECT_EQ(TKOLVEXCursorTestAccess::FilterKeys(*cursor_).size(), 49u);
  EXPECT_EQ(cursor_->RecordCount(), 49);
  engine.Settings().FilterIndexThreshhold = threshold;
}

}  // namespace
}  // namespace kolvex::testing_filters

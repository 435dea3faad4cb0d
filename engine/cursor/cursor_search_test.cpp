// Searches and ranges over the "stock" fixture table: Find with whole, partial and near
// keys on unique, non-unique, case-insensitive and descending indexes; SetRange with the
// records and counts it leaves; Locate through an index (the active one or another) and
// the index choice behind it, and through a temporary filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_page.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_search_testing.h"

namespace kolvex {
namespace {

using testing_cursor::ByNamePos;
using testing_cursor::ByQtyPos;
using testing_cursor::CodeField;
using testing_cursor::GrpField;
using testing_cursor::NameField;
using testing_cursor::QtyField;
using testing_cursor::StockTestBase;
using NameList = std::vector<std::string>;

// Every test here starts from seven stock rows and one open cursor. In primary order the
// expectations below run apple, Apricot, banana, avocado, cherry, Blueberry, blackberry, so
// changing a fixture row shifts many expected names and record numbers at once.
class CursorSearchTest : public StockTestBase {
 protected:
  // The base comes first because the later steps work on its database, and the rows go in before
  // the cursor opens, so the cursor starts over a full table.
  void SetUp() override {
    StockTestBase::SetUp();
    AddStock();
    cursor_ = OpenStock();
  }
  // The cursor is a member and would otherwise live until the fixture's destructor, which runs
  // after the base's TearDown. Resetting it here makes it go before whatever the base tears down.
  void TearDown() override {
    cursor_.reset();
    StockTestBase::TearDown();
  }

  std::unique_ptr<TKOLVEXCursor> cursor_;
};

// One search and where it must leave the cursor. Found and EndsOn are separate because a miss also
// ends on a record: the search for group 4 returns false and rests on blackberry, the last key. A
// field left empty or null goes to Buffer that way.
struct FindCase {
  uint8_t Index;
  std::optional<int32_t> Grp;
  const char* Code;
  const char* Name;
  std::optional<int32_t> Qty;
  // The number of whole key fields to compare. Zero means all of them, unless Partial is set, in
  // which case only that many bytes of the first key field count.
  int32_t FieldCount;
  // Bytes of the key field that follows the whole ones. On the primary index, FieldCount 1 and
  // Partial 1 with code "B" compare Grp and one byte of Code, which reaches banana at B01.
  uint16_t Partial;
  bool Soft;
  bool Found;
  const char* EndsOn;
};

TEST_F(CursorSearchTest, FindWithWholePartialAndNearKeys) {
  // Both branches of SearchActiveIndex are covered. Whole keys on the unique primary index go
  // straight to the tree search; the others are filled low after the compared part and sought
  // softly. So "bl" stops on blackberry and matches, while "bo" passes Blueberry, stops on cherry
  // and fails on its two bytes.
  const FindCase cases[] = {
      // The unique primary index on (Grp, Code).
      {0, 1, "B01", nullptr, {}, 0, 0, false, true, "banana"},
      {0, 2, "A02", nullptr, {}, 0, 0, false, false, "apple"},  // missed: the cursor stays
      {0, 2, "A02", nullptr, {}, 0, 0, true, false, "cherry"},  // the next key
      {0, 3, nullptr, nullptr, {}, 1, 0, false, true, "Blueberry"},  // the first of group 3
      {0, 1, "B", nullptr, {}, 1, 1, false, true, "banana"},  // one field and one character
      {0, 4, nullptr, nullptr, {}, 1, 0, false, false, "blackberry"},
      {0, 9, "Z", nullptr, {}, 0, 0, true, false, "blackberry"},  // above every key: the last
      // Non-unique and case-insensitive: every key field, never the record ID.
      {ByNamePos, {}, nullptr, "CHERRY", {}, 0, 0, false, true, "cherry"},
      {ByNamePos, {}, nullptr, "bl", {}, 0, 2, false, true, "blackberry"},
      {ByNamePos, {}, nullptr, "bo", {}, 0, 2, true, false, "cherry"},
      {ByNamePos, {}, nullptr, "Apricots", {}, 0, 0, true, false, "avocado"},
      // Descending: 12, 10, 10, 7, 5, 3, then NULL.
      {ByQtyPos, {}, nullptr, nullptr, 10, 0, 0, false, true, "apple"},
      {ByQtyPos, {}, nullptr, nullptr, {}, 0, 0, false, true, "cherry"},
      {ByQtyPos, {}, nullptr, nullptr, 8, 0, 0, true, false, "avocado"},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " " + (c.Code ? c.Code : "") + (c.Name ? c.Name : "") +
                 " " + std::to_string(c.Qty.value_or(-1)));
    // The second row expects apple although the first ended on banana, so a row must not depend on
    // where the one before it left the cursor.
    UseIndex(*cursor_, c.Index);
    // This is a record buffer and not a key. Find is called with KeyProvided false and encodes the
    // key itself for the active index, so the index has to be chosen before the search.
    std::vector<uint8_t> key = Buffer(*cursor_, c.Grp, c.Code, c.Name, c.Qty);
    std::vector<uint8_t> found(cursor_->RecordSize(), 0xEE);
    EXPECT_EQ(cursor_->Find(false, key.data(), c.FieldCount, c.Soft, c.Partial, found.data()), c.Found);
    EXPECT_EQ(CurrentName(*cursor_), c.EndsOn);
    // Find copies the current record out whether or not it matched, so the buffer is checked on
    // misses too. Its 0xEE filling would show up here if nothing had been written.
    EXPECT_EQ(NameOf(*cursor_, found.data()), c.EndsOn);
  }
}

TEST_F(CursorSearchTest, FindTakesAKeyAsGivenAndRefusesNoBuffer) {
  UseIndex(*cursor_, ByNamePos);
  std::vector<uint8_t> record = Buffer(*cursor_, {}, nullptr, "Banana", {});
  std::vector<uint8_t> key(KeyBufferSize, 0);
  cursor_->GetKeyValues(record.data(), key.data());
  // With KeyProvided true the bytes are copied as they are, so they must have been encoded while
  // this same index was active. "Banana" still matches "banana", because this index ignores case
  // when it builds keys.
  EXPECT_TRUE(cursor_->Find(true, key.data(), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentName(*cursor_), "banana");
  // A null buffer is turned away before anything is read or moved, which is why the walk below
  // still continues from banana.
  EXPECT_FALSE(cursor_->Find(false, nullptr, 0, false, 0, nullptr));
  // After the found record the walk goes on in index order.
  std::vector<uint8_t> next(cursor_->RecordSize());
  ASSERT_EQ(cursor_->GetNextRecord(next.data()), 0);
  EXPECT_EQ(NameOf(*cursor_, next.data()), "blackberry");
}

// Apple, at (1, A01), is in the table but outside a range on group 2. When the seek is not soft,
// Find compares the record it ends on with the key, so a neighbour standing in for a hidden record
// counts as a miss.
TEST_F(CursorSearchTest, FindStaysInsideTheRange) {
  std::vector<uint8_t> begin = Buffer(*cursor_, 2, nullptr, nullptr, {});
  // One buffer can serve as both bounds because the field count of 1 limits each comparison to
  // Grp; the empty Code plays no part.
  cursor_->SetRange(false, begin.data(), 1, begin.data(), 1);
  std::vector<uint8_t> key = Buffer(*cursor_, 1, "A01", nullptr, {});
  EXPECT_FALSE(cursor_->Find(false, key.data(), 0, false, 0, nullptr));
  key = Buffer(*cursor_, 2, "C10", nullptr, {});
  EXPECT_TRUE(cursor_->Find(false, key.data(), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentName(*cursor_), "cherry");
}

TEST_F(CursorSearchTest, TheSqlProbesFindAndCompare) {
  UseIndex(*cursor_, ByNamePos);
  std::vector<uint8_t> record = Buffer(*cursor_, {}, nullptr, "BANANA", {});
  std::vector<uint8_t> found(cursor_->RecordSize(), 0);
  EXPECT_TRUE(cursor_->ExactFind(record.data(), found.data()));
  EXPECT_EQ(NameOf(*cursor_, found.data()), "banana");
  record = Buffer(*cursor_, {}, nullptr, "bananas", {});
  // A failed ExactFind returns before the current record is refreshed or copied, so a null output
  // buffer is enough here.
  EXPECT_FALSE(cursor_->ExactFind(record.data(), nullptr));

  UseIndex(*cursor_, 0);
  record = Buffer(*cursor_, 2, "ZZZ", nullptr, {});
  // With one field compared, the code "ZZZ" is overwritten by the low fill, so the search lands on
  // the first record of group 2 and not after its last.
  EXPECT_TRUE(cursor_->CompareFind(record.data(), 1));  // group 2 exists
  EXPECT_EQ(CurrentName(*cursor_), "avocado");
  record = Buffer(*cursor_, 4, "A", nullptr, {});
  // No key lies at or above group 4, so the tree reports its end. CompareFind then has to return
  // false even though the last key, in group 3, is below the search key.
  EXPECT_FALSE(cursor_->CompareFind(record.data(), 1));
  EXPECT_EQ(CurrentName(*cursor_), "blackberry");  // past the end: on the last key
  record = Buffer(*cursor_, 1, "A02", nullptr, {});
  // A field count of 0 searches by the whole key, and (1, A02) is Apricot's own key.
  EXPECT_TRUE(cursor_->CompareFind(record.data(), 0));
  EXPECT_EQ(CurrentName(*cursor_), "Apricot");
}

// One pair of bounds and the names that must remain, in index order. NoBegin and NoEnd leave a
// side open by passing a null buffer, which differs from a buffer whose fields are empty.
struct RangeCase {
  uint8_t Index;
  std::optional<int32_t> BeginGrp;
  const char* BeginText;  // Code (primary) or Name (ByName)
  int32_t BeginCount;
  bool NoBegin;
  std::optional<int32_t> EndGrp;
  const char* EndText;
  int32_t EndCount;
  bool NoEnd;
  NameList Expected;
};

TEST_F(CursorSearchTest, SetRangeShowsTheKeysBetweenItsBounds) {
  // Two whole fields with code "B" are not a prefix search. From (1, "B") to (2, "B") the range
  // takes in banana at B01, and avocado, whose code sorts below "B", but not cherry at C10. Bounds
  // that enclose nothing, or stand in the wrong order, must give an empty view and no error.
  const RangeCase cases[] = {
      {0, 2, nullptr, 1, false, 2, nullptr, 1, false, {"avocado", "cherry"}},
      {0, 1, "A02", 0, false, 3, "B05", 0, false,
       {"Apricot", "banana", "avocado", "cherry", "Blueberry"}},
      {0, {}, nullptr, 0, true, 1, nullptr, 1, false, {"apple", "Apricot", "banana"}},
      {0, 3, nullptr, 1, false, {}, nullptr, 0, true, {"Blueberry", "blackberry"}},
      {0, 1, "B", 2, false, 2, "B", 2, false, {"banana", "avocado"}},  // whole key fields
      {0, 4, nullptr, 1, false, 9, nullptr, 1, false, {}},
      {0, 3, nullptr, 1, false, 1, nullptr, 1, false, {}},  // begin above end
      {ByNamePos, {}, "Banana", 0, false, {}, "BLUEBERRY", 0, false,
       {"banana", "blackberry", "Blueberry"}},
      {ByNamePos, {}, "cherry", 0, false, {}, "cherry", 0, false, {"cherry"}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " " + std::to_string(c.BeginGrp.value_or(-1)) + " " +
                 std::to_string(c.EndGrp.value_or(-1)));
    UseIndex(*cursor_, c.Index);
    const bool primary = c.Index == 0;
    // The text belongs to Code on the primary index and to Name on the other, so the same table of
    // cases can drive both.
    std::vector<uint8_t> begin =
        Buffer(*cursor_, c.BeginGrp, primary ? c.BeginText : nullptr, primary ? nullptr : c.BeginText, {});
    std::vector<uint8_t> end =
        Buffer(*cursor_, c.EndGrp, primary ? c.EndText : nullptr, primary ? nullptr : c.EndText, {});
    cursor_->SetRange(false, c.NoBegin ? nullptr : begin.data(), c.BeginCount,
                      c.NoEnd ? nullptr : end.data(), c.EndCount);
    // The count and the walk are checked separately: a wrong bound could leave either one right
    // while the other is off.
    EXPECT_EQ(cursor_->RecordCount(), int32_t(c.Expected.size()));
    EXPECT_EQ(Names(*cursor_), c.Expected);
    cursor_->ResetRange();
    EXPECT_EQ(cursor_->RecordCount(), 7);
    // After the reset the sequence numbers must span the whole index again, 1 to 7. Bounds left
    // over from this row would spoil the next one.
    EXPECT_EQ(cursor_->BTree().FBeginSequenceNumber, 1);
    EXPECT_EQ(cursor_->BTree().FEndSequenceNumber, 7);
  }
}

TEST_F(CursorSearchTest, ARangeKeepsTheCurrentRecordWhenItLiesInside) {
  std::vector<uint8_t> key = Buffer(*cursor_, 2, "C10", nullptr, {});
  ASSERT_TRUE(cursor_->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> bound = Buffer(*cursor_, 2, nullptr, nullptr, {});
  cursor_->SetRange(false, bound.data(), 1, bound.data(), 1);
  EXPECT_EQ(CurrentName(*cursor_), "cherry");
  // The record number is relative to the range: cherry is second in group 2, after avocado, and
  // fifth again once the three records of group 1 are back in view.
  EXPECT_EQ(cursor_->RecordNumber(), 2);
  cursor_->ResetRange();
  EXPECT_EQ(CurrentName(*cursor_), "cherry");
  EXPECT_EQ(cursor_->RecordNumber(), 5);
}

// One Locate, run with index Active in force. EndsOn and Next together show that the cursor is
// really placed in that index's order, even when the search went through another index.
struct LocateCase {
  uint8_t Active;
  std::vector<uint16_t> Fields;
  std::optional<int32_t> Grp;
  const char* Code;
  const char* Name;
  std::optional<int32_t> Qty;
  bool CaseInsensitive;
  uint16_t LastPartial;
  bool Found;
  const char* EndsOn;
  const char* Next;  // the following record in the active order
};

TEST_F(CursorSearchTest, LocateThroughAnIndexEndsInTheActiveOrder) {
  // With LastPartial set, Locate compares one whole field fewer and that many bytes of the last.
  // Group 3 and "B" with 1 gives one whole field and one byte, hence Blueberry at B05 before
  // blackberry at B50; "blu" with 3 gives no whole field and three bytes.
  const LocateCase cases[] = {
      {ByNamePos, {GrpField, CodeField}, 3, "B50", nullptr, {}, false, 0, true, "blackberry", "Blueberry"},
      {0, {NameField}, {}, nullptr, "CHERRY", {}, true, 0, true, "cherry", "Blueberry"},
      {0, {QtyField}, {}, nullptr, nullptr, {}, false, 0, true, "cherry", "Blueberry"},  // NULL
      {0, {QtyField}, {}, nullptr, nullptr, 10, false, 0, true, "apple", "Apricot"},
      {ByQtyPos, {GrpField}, 2, nullptr, nullptr, {}, false, 0, true, "avocado", "Apricot"},
      {0, {GrpField, CodeField}, 3, "B", nullptr, {}, false, 1, true, "Blueberry", "blackberry"},
      {ByNamePos, {NameField}, {}, nullptr, "blu", {}, true, 3, true, "Blueberry", "cherry"},
      // No index begins with the fields: a temporary filter, first match in the active order.
      {0, {CodeField}, {}, "A01", nullptr, {}, false, 0, true, "apple", "Apricot"},
      {ByNamePos, {CodeField}, {}, "A01", nullptr, {}, false, 0, true, "apple", "Apricot"},
      {ByQtyPos, {CodeField}, {}, "A01", nullptr, {}, false, 0, true, "apple", "banana"},
      {0, {NameField}, {}, nullptr, "cherry", {}, false, 0, true, "cherry", "Blueberry"},
      {0, {GrpField, NameField}, 3, nullptr, "bl", {}, true, 2, true, "Blueberry", "blackberry"},
      {0, {CodeField, QtyField}, {}, "C10", nullptr, {}, false, 0, true, "cherry", "Blueberry"},
      // Nothing found: the cursor stays on banana, where each case starts.
      {0, {GrpField, CodeField}, 2, "ZZ", nullptr, {}, false, 0, false, "banana", "avocado"},
      {ByNamePos, {NameField}, {}, nullptr, "BLX", {}, true, 3, false, "banana", "blackberry"},
      {0, {NameField}, {}, nullptr, "Cherry", {}, false, 0, false, "banana", "avocado"},
      {ByQtyPos, {CodeField}, {}, "A03", nullptr, {}, false, 0, false, "banana", "avocado"},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(std::string(c.EndsOn) + " via " + std::to_string(c.Fields[0]));
    UseIndex(*cursor_, c.Active);
    std::vector<uint8_t> start = Buffer(*cursor_, 1, "B01", "banana", 10);
    // Puts each row on banana first, since the rows that find nothing expect to end there. Only
    // Grp and Code are compared, so the name and quantity in the buffer do not matter.
    ASSERT_TRUE(cursor_->Locate(2, {GrpField, CodeField}, start.data(), false, 0, nullptr));
    // The array has a fixed size and a zero entry ends a field list, so the unused tail must be
    // zeroed.
    TKOLVEXKeyFields fields{};
    std::copy(c.Fields.begin(), c.Fields.end(), fields.begin());
    std::vector<uint8_t> values = Buffer(*cursor_, c.Grp, c.Code, c.Name, c.Qty);
    std::vector<uint8_t> found(cursor_->RecordSize(), 0);
    EXPECT_EQ(cursor_->Locate(uint16_t(c.Fields.size()), fields, values.data(), c.CaseInsensitive,
                              c.LastPartial, found.data()),
              c.Found);
    // A search through another index switches to it only for its own duration; the active index
    // must be in force again whatever the result.
    EXPECT_EQ(cursor_->IndexPos(), c.Active);
    EXPECT_EQ(CurrentName(*cursor_), c.EndsOn);
    // Unlike Find, Locate writes the output buffer only on success, so there is nothing to check
    // after a miss.
    if (c.Found) {
      EXPECT_EQ(NameOf(*cursor_, found.data()), c.EndsOn);
    }
    EXPECT_EQ(cursor_->FilterSet().FilterCount(), 0);
    std::vector<uint8_t> next(cursor_->RecordSize());
    // Stepping on tests the position in the tree. The current record alone could be right while
    // the tree still stood somewhere else.
    ASSERT_EQ(cursor_->GetNextRecord(next.data()), 0);
    EXPECT_EQ(NameOf(*cursor_, next.data()), c.Next);
  }
}

TEST_F(CursorSearchTest, LocateWithARangeOnAnotherIndexFiltersInsideTheRange) {
  std::vector<uint8_t> group = Buffer(*cursor_, 2, nullptr, nullptr, {});
  cursor_->SetRange(false, group.data(), 1, group.data(), 1);
  std::vector<uint8_t> values = Buffer(*cursor_, {}, nullptr, "CHERRY", {});
  // An index on Name exists, but the range is in force on the primary index. Searching through the
  // other one would ignore the range's bounds, so Locate uses an index under a range only if it is
  // the active one.
  EXPECT_TRUE(cursor_->Locate(1, {NameField}, values.data(), true, 0, nullptr));
  EXPECT_EQ(CurrentName(*cursor_), "cherry");
  EXPECT_EQ(cursor_->RecordNumber(), 2);
  values = Buffer(*cursor_, {}, nullptr, "apple", {});
  // Apple exists but belongs to group 1. The miss must leave cherry current and the range intact,
  // with its two records.
  EXPECT_FALSE(cursor_->Locate(1, {NameField}, values.data(), true, 0, nullptr));
  EXPECT_EQ(CurrentName(*cursor_), "cherry");
  EXPECT_EQ(cursor_->RecordCount(), 2);
  EXPECT_EQ(cursor_->FilterSet().FilterCount(), 0);
}

TEST_F(CursorSearchTest, LocateInPhysicalOrderLandsOnTheRecordSlot) {
  UseIndex(*cursor_, PhysicalOrderPosition);
  std::vector<uint8_t> values = Buffer(*cursor_, {}, nullptr, "Banana", {});
  EXPECT_TRUE(cursor_->Locate(1, {NameField}, values.data(), true, 0, nullptr));
  // In physical order a record found through ByName is taken over by its slot number and not
  // sought again by key. Banana is in slot 3, so the next record is avocado in slot 4, whereas
  // ByName would give blackberry.
  EXPECT_EQ(cursor_->PhysicalRecordNumber(), 3);
  EXPECT_EQ(CurrentName(*cursor_), "banana");
  std::vector<uint8_t> next(cursor_->RecordSize());
  ASSERT_EQ(cursor_->GetNextRecord(next.data()), 0);
  EXPECT_EQ(NameOf(*cursor_, next.data()), "avocado");
}

TEST_F(CursorSearchTest, ASortOrderOfTheTableLocaleBoundsRangesAndPartialKeys) {
  TKOLVEXTableDefinition d = testing_cursor::TableOf(
      {testing_cursor::Field("Grp", dtInteger), testing_cursor::Field("Code", dtString, 30)});
  d.LocaleID = 1041;  // Japanese
  TKOLVEXIndexDefinition& primary = d.Indexes[0];
  primary = TKOLVEXIndexDefinition{};
  primary.KeyFields[0] = 1;
  primary.KeyFields[1] = 2;
  primary.KeyFieldCount = 2;
  primary.KeyUnique = true;
  // The key size is computed from the fields and the uniqueness, so it has to come after them.
  primary.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(primary.KeyFields, d.Fields)), true);
  db_->CreateTable("kana", d);
  auto kana = std::make_unique<TKOLVEXCursor>(db_.get(), false);
  kana->SetTableName("kana");
  kana->OpenCursor();
  auto row = [&](int32_t Grp, const char* Code) {
    std::vector<uint8_t> r(kana->RecordSize(), 0);
    kana->PutField(1, r.data(), &Grp);
    kana->PutField(2, r.data(), Code);
    return r;
  };
  // The rows are added out of key order, so the sorted lists expected below can only come from the
  // index.
  for (auto [grp, code] : {std::pair{1, "あい"}, {1, "さくら"}, {2, "たこ"}, {2, "かき"},
                           {2, "さかな"}, {3, "あお"}}) {
    std::vector<uint8_t> r = row(grp, code);
    kana->AppendRecord(r.data());
  }
  auto codes = [&] {
    std::vector<std::string> list;
    std::vector<uint8_t> r(kana->RecordSize());
    kana->SetToBegin();
    while (kana->GetNextRecord(r.data()) == 0) {
      char code[64] = {};
      bool blank = true;
      kana->GetField(2, r.data(), code, blank);
      list.push_back(code);
    }
    return list;
  };
  std::vector<uint8_t> group = row(2, nullptr);
  kana->SetRange(false, group.data(), 1, group.data(), 1);
  EXPECT_EQ(codes(), NameList({"かき", "さかな", "たこ"}));
  kana->ResetRange();
  std::vector<uint8_t> key = row(2, "さ");
  // The partial length is in bytes, not characters: "さ" takes three in UTF-8. The whole Grp field
  // is compared as well, which keeps out "さくら" of group 1 although it has the same first
  // character.
  EXPECT_TRUE(kana->Find(false, key.data(), 1, false, uint16_t(std::strlen("さ")), nullptr));
  char code[64] = {};
  bool blank = true;
  kana->GetField(2, kana->CurrentRecordBuffer(), code, blank);
  EXPECT_STREQ(code, "さかな");
}

struct ChoiceCase {
  std::vector<uint16_t> Fields;
  bool CaseInsensitive;
  bool MatchDescending;
  int Expected;  // -1: none
};

TEST_F(CursorSearchTest, AnIndexIsChosenWhenItBeginsWithTheFields) {
  // Positions are tried from 0 upwards and the first fit wins. Case counts only if a wanted field
  // is a string, so Qty fits ByQty either way. An index may have more fields than wanted but must
  // begin with them in order, which is why Code alone finds nothing.
  const ChoiceCase cases[] = {
      {{GrpField}, false, false, 0},
      {{GrpField, CodeField}, true, false, -1},  // Code is a string: the primary is case-sensitive
      {{GrpField, CodeField}, false, false, 0},
      {{CodeField}, false, false, -1},
      {{NameField}, true, false, ByNamePos},
      {{NameField}, false, false, -1},  // a case-sensitive search skips ByName
      {{QtyField}, true, false, ByQtyPos},  // case does not matter for numbers
      {{QtyField}, false, true, -1},  // ByQty descends
      {{NameField, QtyField}, true, false, -1},
  };
  for (const ChoiceCase& c : cases) {
    TKOLVEXKeyFields fields{};
    std::copy(c.Fields.begin(), c.Fields.end(), fields.begin());
    // The position is written only when an index fits, so it is read below only after success.
    uint8_t pos = 99;
    const bool found = cursor_->IndexAvailableForFields(uint16_t(c.Fields.size()), fields,
                                                        c.CaseInsensitive, c.MatchDescending, pos);
    EXPECT_EQ(found ? int(pos) : -1, c.Expected)
        << c.Fields[0] << " " << c.Fields.size() << " ci " << c.CaseInsensitive;
  }
}

// A locate that finds nothing leaves the cursor's view as the search saw it: the records
// another cursor (or this one) added since the cursor last looked stay counted and
// reachable, by index and by filter, in physical order and in index order.
TEST_F(StockTestBase, AFailedLocateKeepsTheRecordsAddedMeanwhile) {
  // ByIndex chooses between fields the primary index begins with and a case-sensitive search on
  // Name, which no index serves. OwnAppends has the reader add the rows itself, under an active
  // filter, instead of a second cursor.
  struct LocateCase {
    uint8_t Order;
    bool ByIndex;
    bool OwnAppends;
  };
  const LocateCase cases[] = {
      {PhysicalOrderPosition, true, false}, {PhysicalOrderPosition, false, false},
      {0, true, false},                     {0, false, false},
      {PhysicalOrderPosition, true, true},  {PhysicalOrderPosition, false, true},
  };
  int32_t tableNumber = 0;
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Order) + (c.ByIndex ? " by index" : " by filter") +
                 (c.OwnAppends ? " own appends" : ""));
    const std::string table = "empty" + std::to_string(++tableNumber);
    db_->CreateTable(table, testing_cursor::StockTable());
    auto open = [&] {
      auto cursor = std::make_unique<TKOLVEXCursor>(db_.get(), false);
      cursor->SetTableName(table);
      cursor->OpenCursor();
      return cursor;
    };
    // The reader opens while the table is still empty. A cursor at both its beginning and its end
    // has no record to go back to, so a failed Locate takes the first record there now; clearing
    // the position would zero the count just refreshed.
    auto reader = open();
    auto writer = c.OwnAppends ? nullptr : open();
    UseIndex(*reader, c.Order);
    int32_t handle = 0;
    if (c.OwnAppends) {
      reader->FilterSet().AddFilter(nullptr, "Qty > 0", nullptr, false, nullptr, true, true, false,
                                    false, handle);
      reader->FilterSet().ActivateFilter(handle);
    }
    TKOLVEXCursor& appender = c.OwnAppends ? *reader : *writer;
    for (const char* code : {"A10", "A20", "A30"}) Append(appender, {1, code, code, 1});
    // A25 falls between A20 and A30, so the search passes among real records without matching one.
    std::vector<uint8_t> missing = Buffer(*reader, 1, "A25", "A25", {});
    const bool found = c.ByIndex
                           ? reader->Locate(2, {GrpField, CodeField}, missing.data(), false, 0, nullptr)
                           : reader->Locate(1, {NameField}, missing.data(), false, 0, nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(reader->RecordCount(), 3);
    EXPECT_EQ(Names(*reader), (std::vector<std::string>{"A10", "A20", "A30"}));
  }
}

// A locate by fields no index begins with builds a filter of its own; when the cursor
// has no room for another filter the locate is refused, the search's filter is freed
// (the memory checker of the sanitizer build sees a leak otherwise) and the cursor's own
// filters and records stay as they were.
TEST_F(StockTestBase, ALocateRefusedForWantOfFilterRoomLeavesNothingBehind) {
  AddStock();
  auto cursor = OpenStock();
  int32_t handle = 0;
  std::vector<int32_t> handles;
  uint16_t code = 0;
  // Adds filters until the engine refuses one, so the test does not depend on how many fit. Only
  // handles that were really given out are kept, for dropping at the end.
  while (code == 0) {
    code = testing_cursor::EngineCode([&] {
      cursor->FilterSet().AddFilter(nullptr, "Qty >= 0", nullptr, false, nullptr, true, true, false,
                                    false, handle);
    });
    if (code == 0) handles.push_back(handle);
  }
  ASSERT_EQ(code, KOLVEX_INTERNALLIMIT);
  ASSERT_FALSE(handles.empty());
  cursor->FilterSet().ActivateFilter(handles.front());
  const int32_t count = cursor->RecordCount();
  // The search on Name is case-sensitive, so ByName does not qualify and Locate needs a filter of
  // its own, for which there is no room.
  std::vector<uint8_t> wanted = Buffer(*cursor, 1, "A25", "A25", {});
  EXPECT_EQ(testing_cursor::EngineCode([&] {
              cursor->Locate(1, {NameField}, wanted.data(), false, 0, nullptr);
            }),
            KOLVEX_INTERNALLIMIT);
  EXPECT_EQ(cursor->RecordCount(), count);
  for (int32_t h : handles) cursor->FilterSet().DropFilter(h);
}

// A locate through another index than the active one, failing while a filter is active,
// must leave the shared page cache holding every page in the form of its own index: a
// second cursor on the table then works on every index.
TEST_F(StockTestBase, ALocateThroughAnotherIndexLeavesTheSharedPagesSound) {
  TKOLVEXTableDefinition d =
      testing_cursor::TableOf({testing_cursor::Field("ID", dtInteger),
                               testing_cursor::Field("Code", dtString, 10),
                               testing_cursor::Field("Flag", dtInteger)});
  // Fills in one single-field unique index. The definition is reset first, and the key size comes
  // last because it depends on the field and the uniqueness.
  auto unique = [&](int Pos, const char* Name, uint16_t FieldNum) {
    TKOLVEXIndexDefinition& index = d.Indexes[size_t(Pos)];
    index = TKOLVEXIndexDefinition{};
    index.IndexName = Name;
    index.KeyFields[0] = FieldNum;
    index.KeyFieldCount = 1;
    index.KeyUnique = true;
    index.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(index.KeyFields, d.Fields)), true);
  };
  unique(0, "", 1);
  unique(1, "ByCode", 2);
  d.SecondaryIndexCount = 1;
  db_->CreateTable("coded", d);
  auto open = [&] {
    auto cursor = std::make_unique<TKOLVEXCursor>(db_.get(), false);
    cursor->SetTableName("coded");
    cursor->OpenCursor();
    return cursor;
  };
  auto row = [](TKOLVEXCursor& C, std::optional<int32_t> Id, const char* Code,
                std::optional<int32_t> Flag) {
    std::vector<uint8_t> r(C.RecordSize(), 0);
    if (Id) C.PutField(1, r.data(), &*Id);
    if (Code != nullptr) C.PutField(2, r.data(), Code);
    if (Flag) C.PutField(3, r.data(), &*Flag);
    return r;
  };
  auto a = open();
  for (int32_t id = 1; id <= 3; ++id) {
    // Gives (1, A, 0), (2, B, 1) and (3, C, 0). The filter on Flag = 0 used below therefore hides
    // only the middle row, which leaves the count of 2 checked after the failed searches.
    std::vector<uint8_t> r = row(*a, id, id == 1 ? "A" : id == 2 ? "B" : "C", id == 2 ? 1 : 0);
    a->AppendRecord(r.data());
  }
  UseIndex(*a, 1);
  std::vector<uint8_t> code = row(*a, {}, "B", {});
  ASSERT_TRUE(a->Find(false, code.data(), 0, false, 0, nullptr));
  a->SetIndexPos(0);
  int32_t handle = 0;
  a->FilterSet().AddFilter(nullptr, "Flag = 0", nullptr, false, nullptr, true, true, false, false,
                           handle);
  a->FilterSet().ActivateFilter(handle);
  // An empty transaction rolled back drops the cached pages.
  db_->StartTransaction();
  db_->FInTransaction = false;
  a->TableManager()->RollbackTransaction();
  // Through ByCode while the primary index is active: neither finds anything.
  std::vector<uint8_t> missing = row(*a, 99, "Z", {});
  // The first search goes through ByCode and the second through the active primary index. "Z" and
  // 99 lie above every key, so both run off the end of their index.
  EXPECT_FALSE(a->Locate(1, {2}, missing.data(), false, 0, nullptr));
  EXPECT_FALSE(a->Locate(1, {1}, missing.data(), false, 0, nullptr));
  EXPECT_EQ(a->RecordCount(), 2);
  // A position taken in the primary index and used after a switch to ByCode (as a search
  // through another index did) is found again by key, not by its page number.
  a->SetToBegin();
  std::vector<uint8_t> first(a->RecordSize());
  ASSERT_EQ(a->GetNextRecord(first.data()), 0);
  TKOLVEXIndexFile& pages = a->TableManager()->IndexFile();
  pages.FreeBuffers();
  a->SwitchIndexPos(1);
  a->SkipRecords(1);
  a->SwitchIndexPos(0);
  // And a page fetched as another index's (a damaged link can ask for one) is decoded
  // afresh when its own index asks for it.
  pages.FreeBuffers();
  TKOLVEXPage* page = nullptr;
  // The outcome is deliberately not checked, since this read may fail or succeed. The page is
  // handed back only if it was obtained, and what matters is what the second cursor sees
  // afterwards.
  testing_cursor::EngineCode([&] {
    if (a->BTree().GetPage(a->TableManager()->GetRootPageNumber(1), page)) a->BTree().PutPage(page);
  });

  // The second cursor has no filter and has not read a page itself, so a page left in the wrong
  // form by the first would show up in its work.
  auto b = open();
  EXPECT_EQ(testing_cursor::EngineCode([&] { UseIndex(*b, 1); }), 0);
  code = row(*b, {}, "C", {});
  EXPECT_EQ(testing_cursor::EngineCode([&] { EXPECT_TRUE(b->Find(false, code.data(), 0, false, 0, nullptr)); }), 0);
  std::vector<uint8_t> fourth = row(*b, 4, "D", 0);
  // Appending has to insert into both indexes, so it goes through the pages of each. The total
  // then counts all four rows, including the one the first cursor's filter hides.
  EXPECT_EQ(testing_cursor::EngineCode([&] { b->AppendRecord(fourth.data()); }), 0);
  EXPECT_EQ(b->TotalRecordCount(), 4);
  ExpectIndexesSound(*b);
}

TEST_F(CursorSearchTest, CheckCallbacksHandsEveryCallbackTheNewClientData) {
  // Each callback adds an entry to the vector its client data points to, so the vector that grows
  // tells which pointer was passed.
  struct Seen {
    static void Progress(void* ClientData, uint16_t) {
      static_cast<std::vector<void*>*>(ClientData)->push_back(ClientData);
    }
    static bool Filter(void* ClientData, TKOLVEXCursor*, int32_t, int32_t, const uint8_t*) {
      static_cast<std::vector<void*>*>(ClientData)->push_back(ClientData);
      return true;
    }
  };
  std::vector<void*> before, after;
  cursor_->SetProgressCallback(&before, &Seen::Progress);
  int32_t handle = 0;
  // The filter is only registered here and activated after CheckCallbacks, so its first calls
  // already have to carry the new pointer.
  cursor_->FilterSet().AddFilter(&before, nullptr, nullptr, false, &Seen::Filter, true, false,
                                 false, false, handle);
  cursor_->CheckCallbacks(&after);
  cursor_->DoProgress(50);
  cursor_->DoLog("no log callback: nothing happens");
  cursor_->FilterSet().ActivateFilter(handle);
  EXPECT_TRUE(before.empty());
  // One entry comes from DoProgress and at least one from the filter. The exact number of filter
  // calls is left open.
  EXPECT_GE(after.size(), 2u);
  cursor_->FilterSet().DropFilter(handle);
}

TEST_F(CursorSearchTest, SetCurrentRecordReadsASlot) {
  cursor_->SetCurrentRecord(4);
  EXPECT_EQ(CurrentName(*cursor_), "avocado");
  EXPECT_FALSE(cursor_->AtBOF() || cursor_->AtEOF());
  // Slot 99 is beyond the slots in use, so the record buffer is zeroed and the name reads as null,
  // rather than avocado staying behind from the call before.
  cursor_->SetCurrentRecord(99);
  EXPECT_EQ(CurrentName(*cursor_), "<null>");
}

}  // namespace
}  // namespace kolvex

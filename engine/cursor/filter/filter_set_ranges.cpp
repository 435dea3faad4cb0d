// Key ranges of the filter optimizer over the cursor's active index: the bounds of a
// comparison of the first key field with a value, the comparison of a key with a bound,
// counting the keys of a range from the counted B-tree and setting the record numbers of
// its keys in a bitmap.
//
// A range is two bounds, each a key compared over its own length (the not-null byte and
// the field, or a prefix of it) and either taking or leaving out the keys equal to it over
// that length. Keys of one index sort by their not-null byte first: NULLs come before
// every value, or after them in a descending field. Every walk here descends from the
// root through the public page access of the B-tree; a fetch that reports another
// process's change starts the walk again from the root.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/filter/filter_set.h"

namespace kolvex {

namespace {

// A walk that keeps meeting changes this often meets a damaged index.
constexpr int32_t kMaxRangeRestarts = 16;

// The first entry i of 1..Count for which Holds(i) is true, Count + 1 when none is; Holds
// is false for a run of entries and true after it.
template <class F>
int32_t FirstEntry(int32_t Count, const F& Holds) {
  int32_t lo = 1, hi = Count + 1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (Holds(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

enum class TDescent { Empty, Restart, Leaf };

// Descends to the leaf entry of the first key for which Holds is true (Holds false for
// the keys before it and true from there on). Pos may be one past the leaf's last key:
// the first such key then starts the next leaf. Rank is the key's rank in the index,
// valid when the index keeps key statistics. The leaf is held on TDescent::Leaf.
template <class F>
TDescent DescendToFirst(TKOLVEXFilterCursor& Cursor, const F& Holds, TKOLVEXPage*& Leaf, int32_t& Pos,
                        int32_t& Rank) {
  TKOLVEXBTree& tree = Cursor.BTree();
  Leaf = nullptr;
  Rank = 1;
  TKOLVEXPage* page = nullptr;
  bool restart = false;
  if (!tree.GetRootPage(page, restart)) return restart ? TDescent::Restart : TDescent::Empty;
  for (int32_t level = 1;; ++level) {
    int32_t child = 0;
    try {
      const int32_t n = page->NumberOfKeys();
      const int32_t first = FirstEntry(n, [&](int32_t i) { return Holds(page->GetKey(i)); });
      if (IsLeafPage(page->PageType())) {
        Pos = first;
        Rank += first - 1;
        Leaf = page;
        return TDescent::Leaf;
      }
      // Each entry holds the first key of its child: the first key that holds lies in the
      // child of the last entry whose key does not (the first child when every key holds).
      const int32_t entry = std::max(first - 1, 1);
      Rank += static_cast<int32_t>(page->GetPageKeyCount(entry));
      child = page->GetRecordNumber(entry);
    } catch (...) {
      tree.PutPage(page);
      throw;
    }
    tree.PutPage(page);
    if (level >= MaxIndexLevels) Cursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
    if (!tree.GetPage(child, page)) return TDescent::Restart;
    const uint8_t type = page->PageType();
    if (page->NumberOfKeys() == 0 || (type != ptInternal && type != ptExternal)) {
      tree.PutPage(page);
      Cursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
    }
  }
}

// Keeps the Length bytes of Key that the bound compares (nothing reads a bound past its
// length, so the rest of its buffer is left as it is).
void SetBound(TKOLVEXKeyBound& Bound, const uint8_t* Key, uint32_t Length, bool Exclusive) {
  Length = std::min<uint32_t>(Length, KeyBufferSize);
  if (Length > 0 && Bound.Key.data() != Key) std::memmove(Bound.Key.data(), Key, Length);
  Bound.Length = Length;
  Bound.Exclusive = Exclusive;
}

// The keys whose not-null byte is set (compared over that byte alone).
void SetNotNullBound(TKOLVEXKeyBound& Bound) {
  Bound.Key[0] = 1;
  Bound.Length = 1;
  Bound.Exclusive = false;
}

// The range of one key field compared with a value, the field's keys starting at byte 0
// of the bounds; Descending is that field's order in the index.
void BuildFieldRange(TKOLVEXExprOperator Operator, uint8_t DataType, bool IncludeNulls, bool IsNull,
                     const uint8_t* EndKey, const uint8_t* BeginKey, uint16_t PartialLength,
                     uint16_t FieldKeySize, bool descending, TKOLVEXKeyRange& Range) {
  // Open sides; the key buffers are written only as far as a bound's length.
  Range.Begin.Length = Range.End.Length = 0;
  Range.Begin.Exclusive = Range.End.Exclusive = false;
  Range.Empty = false;
  const bool text = DataType == dtString;
  // The bytes of a value that count: the not-null byte alone for NULL.
  auto significant = [&](bool Null) -> uint32_t {
    if (Null) return 1;
    return PartialLength > 0 ? uint32_t(PartialLength) + 1 : uint32_t(FieldKeySize) + 1;
  };
  TKOLVEXExprOperator op = Operator;
  if (!text && IsNull && (op == eoGE || op == eoLE)) op = eoEQ;
  switch (op) {
    case eoEQ:
      SetBound(Range.Begin, BeginKey, significant(IsNull), false);
      SetBound(Range.End, BeginKey, significant(IsNull), false);
      return;
    case eoNE:
      if (IsNull) {
        // The keys that hold a value: before the NULLs of a descending field, after them
        // otherwise.
        SetNotNullBound(descending ? Range.End : Range.Begin);
        return;
      }
      // With a value the caller takes the complement of these keys.
      SetBound(Range.Begin, BeginKey, significant(false), false);
      SetBound(Range.End, BeginKey, significant(false), false);
      return;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
      // Nothing is below NULL; a field that is no string has nothing above it either.
      if (IsNull && (op == eoLT || (!text && op == eoGT))) {
        Range.Empty = true;
        return;
      }
      const bool above = op == eoGT || op == eoGE;
      const bool strict = op == eoGT || op == eoLT;
      const bool excludeNulls = !text && !IncludeNulls && !IsNull;
      // The keys asked for follow the value in index order, or precede it.
      if (above != descending) {
        SetBound(Range.Begin, BeginKey, significant(IsNull), strict);
        if (excludeNulls && descending) SetNotNullBound(Range.End);
      } else {
        SetBound(Range.End, BeginKey, significant(IsNull), strict);
        if (excludeNulls && !descending) SetNotNullBound(Range.Begin);
      }
      return;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      const bool lowNull = BeginKey[0] == 0, highNull = EndKey[0] == 0;
      SetBound(Range.Begin, descending ? EndKey : BeginKey, significant(descending ? highNull : lowNull), false);
      SetBound(Range.End, descending ? BeginKey : EndKey, significant(descending ? lowNull : highNull), false);
      return;
    }
    default:
      Range.Empty = true;
      return;
  }
}

}  // namespace

// --- comparison keys and bounds --------------------------------------------------------------

void TKOLVEXCursorFilterSet::ConstantToKey(const TKOLVEXFieldDefinition& Field, const TKOLVEXExprToken* Constant,
                                           uint8_t* Key) const {
  // The field's bytes alone: callers read no further.
  std::memset(Key, 0, std::min<size_t>(size_t(GetFieldKeySize(Field)) + 1, KeyBufferSize));
  if (Constant == nullptr || Constant->FIsNull) return;
  Key[0] = 1;
  // The value as it would lie in a record buffer: FieldValueToKey reads the field's size.
  const size_t valueSize = std::max<size_t>(Field.DataSize, 34) + 1;
  // Cleared only as far as the field reaches: this runs for every re-bound join row.
  std::array<uint8_t, 512> small;
  std::vector<uint8_t> large;
  if (valueSize > small.size()) large.assign(valueSize, 0);
  else std::memset(small.data(), 0, valueSize);
  const std::span<uint8_t> value = large.empty() ? std::span<uint8_t>(small.data(), valueSize)
                                                 : std::span<uint8_t>(large);
  if (Field.DataType == dtString) {
    const size_t room = std::min<size_t>(Field.DataSize, size_t(std::max(Constant->FDataSize, 0)));
    const size_t length = strnlen(reinterpret_cast<const char*>(Constant->FValue),
                                  std::min<size_t>(room, size_t(Constant->FValueBufferSize)));
    std::memcpy(value.data(), Constant->FValue, length);
  } else {
    const size_t size = std::min<size_t>(value.size(), size_t(std::max(Constant->FValueBufferSize, 0)));
    std::memcpy(value.data(), Constant->FValue, size);
  }
  FieldValueToKey(Field, value.data(), Key, 0, FCursor.FLocaleID, FCursor.FBTree->FKeyCaseInsensitive);
}

int TKOLVEXCursorFilterSet::CompareKeyToBound(const uint8_t* Key, const TKOLVEXKeyBound& Bound) const {
  if (!FCursor.FBTree->KeyLayout().FullText) return FCursor.FBTree->CompareKeys(Key, Bound.Key.data(), Bound.Length);
  // Full-text keys: the not-null byte and the field number as bytes, then the word in the
  // locale's order over the bound's word bytes.
  const uint32_t head = std::min<uint32_t>(Bound.Length, TextKeyWordOffset);
  const int c = std::memcmp(Key, Bound.Key.data(), head);
  if (c != 0) return c < 0 ? -1 : 1;
  if (Bound.Length <= TextKeyWordOffset) return 0;
  const uint32_t word = std::min<uint32_t>(Bound.Length - TextKeyWordOffset, TextKeyWordSize);
  return CompareLocaleStrings(FCursor.FLocaleID, reinterpret_cast<const char*>(Key + TextKeyWordOffset),
                              reinterpret_cast<const char*>(Bound.Key.data() + TextKeyWordOffset),
                              static_cast<uint16_t>(word), false);
}

void TKOLVEXCursorFilterSet::BuildRangeKeys(TKOLVEXExprOperator Operator, uint8_t DataType, bool IncludeNulls,
                                            bool IsNull, const uint8_t* EndKey, const uint8_t* BeginKey,
                                            uint16_t PartialLength, uint16_t FieldKeySize,
                                            TKOLVEXKeyRange& Range) {
  const bool descending = FCursor.FBTree->FKeyFieldCount > 0 && FCursor.FBTree->FKeyDescendingFields[0];
  BuildFieldRange(Operator, DataType, IncludeNulls, IsNull, EndKey, BeginKey, PartialLength, FieldKeySize,
                  descending, Range);
}

bool TKOLVEXCursorFilterSet::IndexConditionRange(const TKOLVEXIndexCondition& Condition, TKOLVEXKeyRange& Range) {
  const TKOLVEXExprToken* column = Condition.Field;
  if (column == nullptr || column->FFieldNumber == 0 || column->FFieldNumber > FCursor.FTableFields.size()) return false;
  for (const TKOLVEXExprToken* value : Condition.Values)
    if (value == nullptr || value->FIsNull) return false;
  const TKOLVEXFieldDefinition& field = FCursor.FTableFields[column->FFieldNumber - 1];
  const uint16_t keySize = GetFieldKeySize(field);
  std::array<uint8_t, KeyBufferSize> low, high;
  switch (Condition.Kind) {
    case TKOLVEXIndexCondition::icCompare:
      if (Condition.Operator < eoEQ || Condition.Operator > eoLE || Condition.Operator == eoNE ||
          Condition.Values.size() != 1)
        return false;
      ConstantToKey(field, Condition.Values[0], low.data());
      BuildRangeKeys(Condition.Operator, field.DataType, false, false, low.data(), low.data(),
                     Condition.PartialLength, keySize, Range);
      return true;
    case TKOLVEXIndexCondition::icBetween:
      if (Condition.Values.size() != 2) return false;
      ConstantToKey(field, Condition.Values[0], low.data());
      ConstantToKey(field, Condition.Values[1], high.data());
      BuildRangeKeys(eoBETWEEN, field.DataType, false, false, high.data(), low.data(), 0, keySize, Range);
      return true;
    default:
      return false;
  }
}

void TKOLVEXCursorFilterSet::CompositeConditionRange(const TKOLVEXCompositeCondition& Composite,
                                                     TKOLVEXKeyRange& Range, TKOLVEXKeyRange& Within,
                                                     bool& HasWithin) {
  HasWithin = false;
  // Open and not empty; the key buffers (several kilobytes each) are read only as far as
  // a bound's length, so they are not cleared for every re-bound join.
  for (TKOLVEXKeyRange* r : {&Range, &Within}) {
    r->Begin.Length = r->End.Length = 0;
    r->Begin.Exclusive = r->End.Exclusive = false;
    r->Empty = false;
  }
  // The equal fields one after another as the index keys them; a NULL compares over its
  // not-null byte alone (the bytes after it are whatever the record held) and ends them.
  std::array<uint8_t, KeyBufferSize> prefix, value;
  uint32_t length = 0;
  size_t field = 0;
  for (const TKOLVEXIndexCondition& equal : Composite.Equal) {
    const TKOLVEXFieldDefinition& def = FCursor.FTableFields[equal.Field->FFieldNumber - 1];
    const uint32_t size = uint32_t(GetFieldKeySize(def)) + 1;
    ConstantToKey(def, equal.Values[0], value.data());
    if (equal.Values[0]->FIsNull) {
      prefix[length++] = 0;
      break;
    }
    if (length + size > KeyBufferSize) break;
    std::memcpy(prefix.data() + length, value.data(), size);
    length += size;
    ++field;
  }
  // A bound of the next field's own range moved behind the prefix; an open side becomes
  // the prefix itself, taking every key that starts with it.
  auto prefixed = [&](TKOLVEXKeyBound& Bound) {
    if (Bound.Open()) {
      SetBound(Bound, prefix.data(), length, false);
      return;
    }
    // The bound's own bytes move behind the prefix in place.
    const uint32_t rest = std::min<uint32_t>(Bound.Length, KeyBufferSize - length);
    std::memmove(Bound.Key.data() + length, Bound.Key.data(), rest);
    std::memcpy(Bound.Key.data(), prefix.data(), length);
    Bound.Length = length + rest;
  };
  if (Composite.Bounds.empty()) {
    SetBound(Range.Begin, prefix.data(), length, false);
    Range.End.CopyFrom(Range.Begin);
    return;
  }
  const bool descending = field < FCursor.FBTree->FKeyDescendingFields.size() && FCursor.FBTree->FKeyDescendingFields[field];
  for (size_t i = 0; i < Composite.Bounds.size() && i < 2; ++i) {
    const TKOLVEXIndexCondition& bound = Composite.Bounds[i];
    TKOLVEXKeyRange& target = i == 0 ? Range : Within;
    const TKOLVEXFieldDefinition& def = FCursor.FTableFields[bound.Field->FFieldNumber - 1];
    const uint16_t keySize = GetFieldKeySize(def);
    std::array<uint8_t, KeyBufferSize> low, high;
    ConstantToKey(def, bound.Values[0], low.data());
    if (bound.Kind == TKOLVEXIndexCondition::icBetween) {
      ConstantToKey(def, bound.Values[1], high.data());
      BuildFieldRange(eoBETWEEN, def.DataType, false, false, high.data(), low.data(), 0, keySize, descending,
                      target);
    } else {
      BuildFieldRange(bound.Operator, def.DataType, false, false, low.data(), low.data(), bound.PartialLength,
                      keySize, descending, target);
    }
    prefixed(target.Begin);
    prefixed(target.End);
    HasWithin = i == 1;
  }
}

void TKOLVEXCursorFilterSet::FillKeyLow(uint8_t* Key, uint32_t FromPosition) const {
  const TKOLVEXKeyLayout& layout = FCursor.FBTree->KeyLayout();
  const uint32_t from = std::max<uint32_t>(FromPosition, 1) - 1;
  const uint32_t size = FCursor.FBTree->FKeySize;
  if (from >= size) return;
  const uint8_t lowChar = FCursor.FCharMap != nullptr ? (*FCursor.FCharMap)[0] : 0;
  if (layout.FullText) {
    for (uint32_t i = from; i < size; ++i)
      Key[i] = (i >= TextKeyWordOffset && i < TextKeyRecordIDOffset) ? lowChar : 0;
    return;
  }
  uint32_t offset = 0;
  for (const TKOLVEXKeySegment& seg : layout.Segments) {
    const uint32_t end = offset + seg.KeySize + 1u;
    const bool isText = seg.Field.DataType == dtString;
    const uint8_t lowValue = seg.Descending ? (isText && FCursor.FCharMap ? (*FCursor.FCharMap)[255] : 255)
                                            : (isText ? lowChar : 0);
    for (uint32_t i = std::max(offset, from); i < end && i < size; ++i)
      Key[i] = i == offset ? (seg.Descending ? 1 : 0) : lowValue;
    offset = end;
  }
  for (uint32_t i = std::max(offset, from); i < size; ++i) Key[i] = 0;
}

void TKOLVEXCursorFilterSet::FillKeyHigh(uint8_t* Key, uint32_t FromPosition) const {
  const TKOLVEXKeyLayout& layout = FCursor.FBTree->KeyLayout();
  const uint32_t from = std::max<uint32_t>(FromPosition, 1) - 1;
  const uint32_t size = FCursor.FBTree->FKeySize;
  if (from >= size) return;
  const uint8_t highChar = FCursor.FCharMap != nullptr ? (*FCursor.FCharMap)[255] : 255;
  if (layout.FullText) {
    for (uint32_t i = from; i < size; ++i)
      Key[i] = (i >= TextKeyWordOffset && i < TextKeyRecordIDOffset) ? highChar : 255;
    return;
  }
  uint32_t offset = 0;
  for (const TKOLVEXKeySegment& seg : layout.Segments) {
    const uint32_t end = offset + seg.KeySize + 1u;
    const bool isText = seg.Field.DataType == dtString;
    const uint8_t highValue = seg.Descending ? (isText && FCursor.FCharMap ? (*FCursor.FCharMap)[0] : 0)
                                             : (isText ? highChar : 255);
    for (uint32_t i = std::max(offset, from); i < end && i < size; ++i)
      Key[i] = i == offset ? (seg.Descending ? 0 : 1) : highValue;
    offset = end;
  }
  for (uint32_t i = std::max(offset, from); i < size; ++i) Key[i] = 255;
}

// --- counting -------------------------------------------------------------------------------

int32_t TKOLVEXCursorFilterSet::KeyRankOfBound(const TKOLVEXKeyBound& Bound, bool Above, bool& Restart) {
  Restart = false;
  auto holds = [&](const uint8_t* Key) {
    if (Bound.Open()) return false;
    const int c = CompareKeyToBound(Key, Bound);
    return Above ? c > 0 : c >= 0;
  };
  TKOLVEXPage* leaf = nullptr;
  int32_t pos = 0, rank = 1;
  switch (DescendToFirst(FCursor, holds, leaf, pos, rank)) {
    case TDescent::Empty:
      return 1;
    case TDescent::Restart:
      Restart = true;
      return 0;
    case TDescent::Leaf:
      break;
  }
  FCursor.FBTree->PutPage(leaf);
  return rank;
}

int32_t TKOLVEXCursorFilterSet::CountKeyRange(const TKOLVEXKeyRange& Range) {
  if (Range.Empty || !FCursor.FBTree->HasIndex() || FCursor.FBTree->FNoKeyStatistics) return 0;
  for (int32_t restarts = 0;; ++restarts) {
    if (restarts > kMaxRangeRestarts) FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
    bool restart = false;
    // The rank of the first key inside the range and of the first key past its end.
    const int32_t first = Range.Begin.Open() ? 1 : KeyRankOfBound(Range.Begin, Range.Begin.Exclusive, restart);
    if (restart) continue;
    const int32_t past = KeyRankOfBound(Range.End, !Range.End.Exclusive, restart);
    if (restart) continue;
    return std::max(past - first, 0);
  }
}

// --- collecting -------------------------------------------------------------------------------

bool TKOLVEXCursorFilterSet::CollectKeyRange(const TKOLVEXKeyRange& Range, const TKOLVEXKeyRange* Within,
                                             std::vector<int32_t>& Numbers, bool& Restart) {
  Restart = false;
  auto afterBegin = [&](const TKOLVEXKeyRange& R, const uint8_t* Key) {
    if (R.Begin.Open()) return true;
    const int c = CompareKeyToBound(Key, R.Begin);
    return c > 0 || (c == 0 && !R.Begin.Exclusive);
  };
  auto beforeEnd = [&](const TKOLVEXKeyRange& R, const uint8_t* Key) {
    if (R.End.Open()) return true;
    const int c = CompareKeyToBound(Key, R.End);
    return c < 0 || (c == 0 && !R.End.Exclusive);
  };
  // Each test is false and then true (true and then false) along the index; so is the
  // conjunction of two, which makes the keys of both ranges one run that starts at the
  // first key past both begins and ends before the first key past either end.
  auto inBegin = [&](const uint8_t* Key) {
    return afterBegin(Range, Key) && (Within == nullptr || afterBegin(*Within, Key));
  };
  auto inEnd = [&](const uint8_t* Key) {
    return beforeEnd(Range, Key) && (Within == nullptr || beforeEnd(*Within, Key));
  };
  TKOLVEXBTree& tree = *FCursor.FBTree;
  TKOLVEXPage* leaf = nullptr;
  int32_t pos = 0, rank = 1;
  switch (DescendToFirst(FCursor, inBegin, leaf, pos, rank)) {
    case TDescent::Empty:
      return true;
    case TDescent::Restart:
      Restart = true;
      return false;
    case TDescent::Leaf:
      break;
  }
  // A level chain longer than the file has pages runs in a loop.
  const int64_t pageLimit = int64_t(tree.IndexFile()->GetHeader().NextEndingPage) + 1;
  int64_t leaves = 0;
  try {
    for (;;) {
      const int32_t n = leaf->NumberOfKeys();
      for (; pos <= n; ++pos) {
        const uint8_t* key = leaf->GetKey(pos);
        if (!inEnd(key)) {
          tree.PutPage(leaf);
          return true;
        }
        Numbers.push_back(leaf->GetRecordNumber(pos));
      }
      int32_t at = 0;
      if (!tree.NextLeafPage(leaf, Restart, at)) {
        if (Restart) return false;  // the page is gone already
        tree.PutPage(leaf);
        return true;
      }
      if (++leaves > pageLimit) {
        tree.PutPage(leaf);
        FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
      }
      pos = at;
    }
  } catch (...) {
    tree.PutPage(leaf);
    throw;
  }
}

void TKOLVEXCursorFilterSet::CollectKeyRangeNumbers(const TKOLVEXKeyRange& Range, const TKOLVEXKeyRange* Within,
                                                    std::vector<int32_t>& Numbers) {
  for (int32_t restarts = 0;; ++restarts) {
    if (restarts > kMaxRangeRestarts) FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
    Numbers.clear();
    bool restart = false;
    if (CollectKeyRange(Range, Within, Numbers, restart)) return;
  }
}

void TKOLVEXCursorFilterSet::KeyRangeToBitmap(const TKOLVEXKeyRange& Range, TKOLVEXSparseBitmap& Bitmap,
                                              const TKOLVEXKeyRange* Within) {
  if (Range.Empty || (Within != nullptr && Within->Empty) || !FCursor.FBTree->HasIndex()) return;
  std::vector<int32_t>& numbers = FRangeNumbers;
  CollectKeyRangeNumbers(Range, Within, numbers);
  Bitmap.SetMembers(numbers);
  // A long range's memory is not held for the cursor's life.
  if (numbers.capacity() > 4096) std::vector<int32_t>().swap(numbers);
  if (!FCursor.FDatabaseManager->StrictChangeDetection()) FCursor.ReadUnlockTable();
}

void TKOLVEXCursorFilterSet::KeyRangeToBitmap(const uint8_t* BeginKey, const uint8_t* EndKey,
                                              TKOLVEXSparseBitmap& Bitmap) {
  TKOLVEXKeyRange range;
  SetBound(range.Begin, BeginKey, FCursor.FBTree->FKeySize, false);
  SetBound(range.End, EndKey, FCursor.FBTree->FKeySize, false);
  KeyRangeToBitmap(range, Bitmap);
}

}  // namespace kolvex

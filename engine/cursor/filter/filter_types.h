// The types a cursor's filters and their optimizer share with the cursor's declaration:
// the filter callback, and the key range of one comparison over the active index.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/storage/index_key.h"
#include "engine/core/text/plan_types.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_token.h"

namespace kolvex {

class TKOLVEXCursor;

// A filter callback: true keeps the record. RecordBuffer holds the physical record.
using pKOLVEXFilterFunction = bool (*)(void* ClientData, TKOLVEXCursor* Cursor, int32_t RecordSize,
                                       int32_t RecordNumber, const uint8_t* RecordBuffer);

// One side of a key range: the keys of the active index compared with Key over Length
// bytes (the not-null byte and the value of the first key field, or a prefix of it). In
// the full-text index Length counts the flag, the field number and the word bytes
// compared, so that a shorter length searches a word prefix. Length 0 leaves the side
// open. Only the first Length bytes of Key are ever read, so Key is left uninitialised:
// bounds are built for every filter reset, and clearing the whole buffer each time cost
// more than the search.
struct TKOLVEXKeyBound {
  std::array<uint8_t, KeyBufferSize> Key;
  uint32_t Length = 0;
  bool Exclusive = false;  // keys equal to the bound over Length lie outside

  bool Open() const { return Length == 0; }
  // Takes Other's bound, copying only the key bytes that count.
  void CopyFrom(const TKOLVEXKeyBound& Other) {
    std::copy_n(Other.Key.begin(), std::min<size_t>(Other.Length, Key.size()), Key.begin());
    Length = Other.Length;
    Exclusive = Other.Exclusive;
  }
};

// The keys K of the active index with Begin <= K <= End, each side compared over its own
// length. Bounds carry their length and whether equal keys belong to the range instead of
// stepped neighbour keys: under a locale's collation no next or previous string exists to
// step to, and a key filled with the highest bytes may equal a real one.
struct TKOLVEXKeyRange {
  TKOLVEXKeyBound Begin, End;
  // Set when the comparison can hold for no key at all.
  bool Empty = false;
};

// What of an expression node an index of the table can answer: one column (or UPPER or
// LOWER of one, in a case-insensitive node) against constants the column's type holds
// exactly, so that the keys the index holds select exactly the records that evaluating
// the node would keep.
// The values of an index condition: one or two for most, a list for IN. Up to two stay
// inline, so that rating a join's condition again for every re-bound source row allocates
// nothing; a longer list moves to the heap.
class TKOLVEXConditionValues {
 public:
  using value_type = const TKOLVEXExprToken*;
  TKOLVEXConditionValues() = default;
  TKOLVEXConditionValues(std::initializer_list<value_type> List) { *this = List; }
  TKOLVEXConditionValues& operator=(std::initializer_list<value_type> List) {
    clear();
    for (value_type value : List) push_back(value);
    return *this;
  }
  void push_back(value_type Value) {
    if (FMore.empty() && FCount < FInline.size()) {
      FInline[FCount++] = Value;
      return;
    }
    if (FMore.empty()) FMore.assign(FInline.begin(), FInline.begin() + FCount);
    FMore.push_back(Value);
    ++FCount;
  }
  void clear() {
    FMore.clear();
    FCount = 0;
  }
  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  const value_type* begin() const { return FMore.empty() ? FInline.data() : FMore.data(); }
  const value_type* end() const { return begin() + FCount; }
  value_type operator[](size_t Index) const { return begin()[Index]; }

 private:
  std::array<value_type, 2> FInline{};
  std::vector<value_type> FMore;
  size_t FCount = 0;
};

struct TKOLVEXIndexCondition {
  enum TKind : uint8_t { icCompare, icIn, icNotIn, icBetween, icNotBetween, icTextSearch };
  TKind Kind = icCompare;
  TKOLVEXExprOperator Operator = eoNOTDEFINED;  // icCompare: eoEQ .. eoLE
  const TKOLVEXExprToken* Field = nullptr;      // the column node
  bool CaseInsensitive = false;                 // the index to use compares ignoring case
  uint16_t PartialLength = 0;                   // a prefix compare of that many bytes
  // icCompare: the value; icIn, icNotIn: the list; icBetween, icNotBetween: low, high;
  // icTextSearch: the searched-for words.
  TKOLVEXConditionValues Values;
};

// The conjuncts of an AND chain that one key range of a composite index answers: equality
// with a constant on its first key fields, and at most two ranges on the field after them.
struct TKOLVEXCompositeCondition {
  uint8_t IndexPos = 0;
  std::vector<TKOLVEXIndexCondition> Equal;   // on key fields 1..k, in key order
  std::vector<TKOLVEXIndexCondition> Bounds;  // on key field k + 1 (none after a NULL)
  std::vector<TKOLVEXExprToken*> Conjuncts;   // the whole chain
  std::vector<bool> Covered;                  // per conjunct: answered by the range
  size_t CoveredCount() const { return Equal.size() + Bounds.size(); }
  bool CoversAll() const { return CoveredCount() == Conjuncts.size(); }
};

}  // namespace kolvex

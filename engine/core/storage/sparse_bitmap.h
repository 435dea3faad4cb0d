// A sparse set of record numbers 1..2,147,483,647: filter results, ranges, a cursor's
// combined filter, repair's record sets and the table manager's record locks. A tree of
// up to four levels whose leaves hold 256 bits each; only leaves with members exist.
// No locking of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/storage/bitmap.h"

namespace kolvex {

// One node of the tree. Levels 0..2 hold children, level 3 is a leaf. Positions are
// counted from 1 within the node; in levels 0..2, bit i of FBitmap is set exactly when
// child i exists and holds at least one member.
class TKOLVEXSparseBitmapNode {
 public:
  static constexpr int32_t kLeafLevel = 3;

  TKOLVEXSparseBitmapNode(int32_t Level, TKOLVEXSparseBitmapNode* UpperNode, bool Minimal,
                          bool OwnsObjects);
  TKOLVEXSparseBitmapNode(const TKOLVEXSparseBitmapNode&) = delete;
  TKOLVEXSparseBitmapNode& operator=(const TKOLVEXSparseBitmapNode&) = delete;

  int32_t Level() const { return FLevel; }
  // Positions the node covers: 2^31, 2^24, 2^16 and 256 at levels 0 to 3.
  int64_t Span() const;
  // Positions one child covers (the span / 128 at level 0, / 256 at levels 1 and 2).
  int64_t ChildSpan() const;
  // The child holding a position (1-based); position 0 maps to child 1.
  int32_t ChildIndex(int64_t Position) const;
  int32_t ChildCount() const { return static_cast<int32_t>(Span() / ChildSpan()); }
  // Child Index when it exists, else nil.
  const TKOLVEXSparseBitmapNode* ChildNode(int32_t Index) const {
    return Index > 0 && Index < static_cast<int32_t>(FNodes.size()) ? FNodes[Index].get() : nullptr;
  }
  TKOLVEXSparseBitmapNode* EnsureChild(int32_t Index);
  // Frees child Index (Minimal) or clears it, and clears its presence bit.
  void ReleaseChild(int32_t Index);

  bool BitSet(int64_t Position) const;
  // Adds a member; answers the leaf that holds it.
  TKOLVEXSparseBitmapNode* SetBit(int64_t Position);
  // Removes a member; true when the node has no member left (it may then be released).
  bool ClearBit(int64_t Position);
  int32_t TotalBitsSet() const;
  // Forward searches start after Position (0: from the start); backward ones before it
  // (Span() + 1: from the end). Position is left unchanged when nothing is found, except
  // that a counting walk leaves it on the last member it counted.
  bool NextBitSet(int64_t& Position) const;
  bool PriorBitSet(int64_t& Position) const;
  bool NextBitsSet(int64_t& Position, int32_t& ResultValue, int32_t MaxBits) const;
  bool PriorBitsSet(int64_t& Position, int32_t& ResultValue, int32_t MaxBits) const;
  // Appends to Out[Count..Max) the members after Position, offset by Base, that are at
  // most Limit (absolute), in order.
  void CollectNext(int64_t Position, int64_t Base, int64_t Limit, int32_t* Out, int32_t Max,
                   int32_t& Count) const;

  // Whole-set operations over positions 1..Limit; members above Limit are dropped.
  // Each answers whether the node has a member afterwards.
  bool AndBits(const TKOLVEXSparseBitmapNode& Source, int64_t Limit);
  bool OrBits(const TKOLVEXSparseBitmapNode& Source, int64_t Limit);
  bool NotBits(int64_t Limit);
  bool SetBits(int64_t Limit);
  void ClearBits();
  void Assign(const TKOLVEXSparseBitmapNode& Source);

 private:
  bool HasChild(int32_t Index) const { return FBitmap.BitSet(Index); }
  // The leaf holding Position, when it exists; nothing is made.
  TKOLVEXSparseBitmapNode* FindLeaf(int64_t Position);
  const TKOLVEXSparseBitmapNode* Child(int32_t Index) const { return FNodes[Index].get(); }
  // Drops every child above Index and its presence bit.
  void ReleaseChildrenAbove(int32_t Index);
  bool AnyChild() const;
  // Runs a whole-set operation on a leaf's bits cut to Limit, then restores 256 bits.
  template <class Op>
  bool LeafOperation(int64_t Limit, Op op);
  // Nodes come from and go back to a per-thread store of cleared nodes, so that bitmaps
  // rebuilt over and over (filters reset for every row of an outer query) do not pay for
  // new nodes each time.
  static std::unique_ptr<TKOLVEXSparseBitmapNode> TakeNode(int32_t Level, TKOLVEXSparseBitmapNode* UpperNode,
                                                           bool Minimal, bool OwnsObjects);
  static void GiveNode(std::unique_ptr<TKOLVEXSparseBitmapNode> Node);

  friend class TKOLVEXSparseBitmap;

  int32_t FLevel;
  TKOLVEXBitmap FBitmap;  // 256 bits: leaf members, or child presence
  TKOLVEXSparseBitmapNode* FUpperNode;
  bool FMinimal;
  bool FOwnsObjects;
  std::vector<std::unique_ptr<TKOLVEXSparseBitmapNode>> FNodes;  // slot 0 unused
};

class TKOLVEXSparseBitmap {
 public:
  // The engine always uses Minimal and OwnsObjects set and root level 0. No objects are
  // ever stored with bits, so OwnsObjects has nothing to free.
  explicit TKOLVEXSparseBitmap(bool Minimal = true, bool OwnsObjects = true, int32_t InitialLevel = 0);
  TKOLVEXSparseBitmap(const TKOLVEXSparseBitmap&) = delete;
  TKOLVEXSparseBitmap& operator=(const TKOLVEXSparseBitmap&) = delete;

  // The highest record number the whole-set operations cover and the bound of the
  // forward searches; the owner sets it directly.
  int32_t FBitCount = 0;

  bool BitSet(int32_t Value) const;
  void SetBit(int32_t Value);
  // Adds every value of the list (values outside 1..2,147,483,647 are passed over), in
  // any order. A filter's records come from an index walk, mostly many to a leaf: the
  // leaf is found once for each run of values that fall into it.
  void SetMembers(std::span<const int32_t> Values);
  // Adds From..To (both included, cut to 1..2,147,483,647) a leaf at a time.
  void SetRange(int32_t From, int32_t To);
  void ClearBit(int32_t Value, bool FreeStoredObject = false);
  // Removes every value of the list, in any order; a leaf is found once for each run of
  // values that fall into it (a scan drops the deleted slots of a run it read this way).
  void ClearMembers(std::span<const int32_t> Values);
  int32_t TotalBitsSet() const;
  bool NextBitSet(int32_t& Value) const;
  bool PriorBitSet(int32_t& Value) const;
  bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  // Up to Max members after Value (0: from the first) and at most Limit, in order, into
  // Out; the number found. A walk over many members in one pass.
  int32_t NextMembers(int32_t Value, int32_t Limit, int32_t* Out, int32_t Max) const;
  void AndBits(const TKOLVEXSparseBitmap& Source);
  void OrBits(const TKOLVEXSparseBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();
  void Assign(const TKOLVEXSparseBitmap& Source);

  const TKOLVEXSparseBitmapNode& RootNode() const { return *FRootNode; }

 private:
  bool InRange(int64_t Value) const { return Value >= 1 && Value <= FRootNode->Span() && Value <= INT32_MAX; }

  std::unique_ptr<TKOLVEXSparseBitmapNode> FRootNode;
};

}  // namespace kolvex

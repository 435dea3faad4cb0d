// The sparse set of record numbers (see sparse_bitmap.h).
//
// Numbering: at a node of level 0..2, position n (from 1) lies in child
// i = ceiling(n / ChildSpan) at position n - (i - 1) x ChildSpan; results are turned back
// the same way on the way up. Forward searches read position 0 as "before the first",
// backward ones Span() + 1 as "after the last".
// Invariants: a presence bit is set exactly when its child exists and has a member; in a
// Minimal tree every existing child below the root has a member; no child exists above
// the node's ChildCount.
#include "engine/core/storage/sparse_bitmap.h"

#include <algorithm>

namespace kolvex {
namespace {

constexpr int64_t kSpans[4] = {2147483648LL, 16777216LL, 65536LL, 256LL};
// The spans are powers of two: log2 of a child's span at levels 0..3 (a leaf's child is
// one bit). Every member set or searched goes down the levels, so they shift, not divide.
constexpr int kChildSpanShifts[4] = {24, 16, 8, 0};
static_assert(kSpans[0] / 128 == int64_t{1} << kChildSpanShifts[0] &&
              kSpans[1] / 256 == int64_t{1} << kChildSpanShifts[1] &&
              kSpans[2] / 256 == int64_t{1} << kChildSpanShifts[2] && kChildSpanShifts[3] == 0);
constexpr int32_t kNodeSlotStep = 32;

// Cuts a leaf's bits to Limit and restores 256 bits afterwards, also on an exception,
// so that the bits above Limit come back as 0.
class CutBits {
 public:
  CutBits(TKOLVEXBitmap& bits, int64_t limit) : bits_(bits) {
    bits_.SetBitCount(static_cast<int32_t>(std::clamp<int64_t>(limit, 0, 256)));
  }
  ~CutBits() { bits_.SetBitCount(256); }

 private:
  TKOLVEXBitmap& bits_;
};

// Cleared nodes kept for reuse, per level; the caps bound the memory a thread keeps
// (an interior node holds up to 257 child slots, a leaf 32 bytes of bits).
constexpr size_t kPooledNodes[4] = {4, 64, 512, 8192};

thread_local bool nodeStoreGone = false;

struct TNodeStore {
  std::vector<std::unique_ptr<TKOLVEXSparseBitmapNode>> Free[4];
  ~TNodeStore() { nodeStoreGone = true; }
};

// Nil once the thread's store has been destroyed (bitmaps freed later in thread exit).
TNodeStore* NodeStore() {
  if (nodeStoreGone) return nullptr;
  thread_local TNodeStore store;
  return &store;
}

}  // namespace

// --- node -----------------------------------------------------------------------------

TKOLVEXSparseBitmapNode::TKOLVEXSparseBitmapNode(int32_t Level, TKOLVEXSparseBitmapNode* UpperNode,
                                                 bool Minimal, bool OwnsObjects)
    : FLevel(std::clamp(Level, 0, kLeafLevel)),
      FUpperNode(UpperNode),
      FMinimal(Minimal),
      FOwnsObjects(OwnsObjects) {
  FBitmap.SetBitCount(256);
}

int64_t TKOLVEXSparseBitmapNode::Span() const { return kSpans[FLevel]; }

int64_t TKOLVEXSparseBitmapNode::ChildSpan() const {
  return int64_t{1} << kChildSpanShifts[FLevel];
}

int32_t TKOLVEXSparseBitmapNode::ChildIndex(int64_t Position) const {
  if (Position <= 0) return 1;
  return static_cast<int32_t>(((Position - 1) >> kChildSpanShifts[FLevel]) + 1);
}

std::unique_ptr<TKOLVEXSparseBitmapNode> TKOLVEXSparseBitmapNode::TakeNode(int32_t Level,
                                                                           TKOLVEXSparseBitmapNode* UpperNode,
                                                                           bool Minimal, bool OwnsObjects) {
  TNodeStore* store = NodeStore();
  if (store == nullptr || store->Free[std::clamp(Level, 0, kLeafLevel)].empty())
    return std::make_unique<TKOLVEXSparseBitmapNode>(Level, UpperNode, Minimal, OwnsObjects);
  auto& free = store->Free[std::clamp(Level, 0, kLeafLevel)];
  std::unique_ptr<TKOLVEXSparseBitmapNode> node = std::move(free.back());
  free.pop_back();
  node->FUpperNode = UpperNode;
  node->FMinimal = Minimal;
  node->FOwnsObjects = OwnsObjects;
  return node;
}

void TKOLVEXSparseBitmapNode::GiveNode(std::unique_ptr<TKOLVEXSparseBitmapNode> Node) {
  // Only nodes of Minimal trees (all the engine makes) are kept: they free their children
  // as they clear, so a kept node holds nothing but its allocations.
  if (!Node || !Node->FMinimal) return;
  TNodeStore* store = NodeStore();
  if (store == nullptr || store->Free[Node->FLevel].size() >= kPooledNodes[Node->FLevel]) return;
  Node->ClearBits();
  store->Free[Node->FLevel].push_back(std::move(Node));
}

TKOLVEXSparseBitmapNode* TKOLVEXSparseBitmapNode::EnsureChild(int32_t Index) {
  if (static_cast<int32_t>(FNodes.size()) <= Index) {
    FNodes.reserve(static_cast<size_t>((Index + kNodeSlotStep) / kNodeSlotStep * kNodeSlotStep));
    FNodes.resize(static_cast<size_t>(Index) + 1);
  }
  if (!FNodes[Index]) FNodes[Index] = TakeNode(FLevel + 1, this, FMinimal, FOwnsObjects);
  return FNodes[Index].get();
}

void TKOLVEXSparseBitmapNode::ReleaseChild(int32_t Index) {
  if (Index < static_cast<int32_t>(FNodes.size()) && FNodes[Index]) {
    if (FMinimal)
      GiveNode(std::move(FNodes[Index]));
    else
      FNodes[Index]->ClearBits();
  }
  FBitmap.ClearBit(Index);
}

void TKOLVEXSparseBitmapNode::ReleaseChildrenAbove(int32_t Index) {
  for (int32_t i = static_cast<int32_t>(FNodes.size()) - 1; i > Index; --i) ReleaseChild(i);
  // Only the presence bits still set are visited: a whole-set operation ends here.
  for (int32_t i = std::max(Index, 0); FBitmap.NextBitSet(i);) FBitmap.ClearBit(i);
}

bool TKOLVEXSparseBitmapNode::AnyChild() const {
  int32_t i = 0;
  return FBitmap.NextBitSet(i);
}

bool TKOLVEXSparseBitmapNode::BitSet(int64_t Position) const {
  if (FLevel == kLeafLevel) return FBitmap.BitSet(static_cast<int32_t>(Position));
  int32_t i = ChildIndex(Position);
  return HasChild(i) && Child(i)->BitSet(Position - (i - 1) * ChildSpan());
}

TKOLVEXSparseBitmapNode* TKOLVEXSparseBitmapNode::SetBit(int64_t Position) {
  // Down to the leaf in one loop (a filter sets every member this way); the presence bits
  // on the way are set once the member is in, as a child without members has none.
  TKOLVEXSparseBitmapNode* path[kLeafLevel];
  int32_t indexes[kLeafLevel];
  int depth = 0;
  TKOLVEXSparseBitmapNode* node = this;
  while (node->FLevel != kLeafLevel) {
    const int32_t i = node->ChildIndex(Position);
    TKOLVEXSparseBitmapNode* child =
        i < static_cast<int32_t>(node->FNodes.size()) && node->FNodes[i] ? node->FNodes[i].get()
                                                                         : node->EnsureChild(i);
    Position -= (i - 1) * node->ChildSpan();
    path[depth] = node;
    indexes[depth] = i;
    ++depth;
    node = child;
  }
  node->FBitmap.SetBit(static_cast<int32_t>(Position));
  while (depth > 0) {
    --depth;
    path[depth]->FBitmap.SetBit(indexes[depth]);
  }
  return node;
}

TKOLVEXSparseBitmapNode* TKOLVEXSparseBitmapNode::FindLeaf(int64_t Position) {
  TKOLVEXSparseBitmapNode* node = this;
  while (node->FLevel != kLeafLevel) {
    const int32_t i = node->ChildIndex(Position);
    if (!node->HasChild(i) || i >= static_cast<int32_t>(node->FNodes.size()) || !node->FNodes[i]) return nullptr;
    Position -= (i - 1) * node->ChildSpan();
    node = node->FNodes[i].get();
  }
  return node;
}

bool TKOLVEXSparseBitmapNode::ClearBit(int64_t Position) {
  if (FLevel == kLeafLevel) {
    FBitmap.ClearBit(static_cast<int32_t>(Position));
    int32_t any = 0;
    return !FBitmap.NextBitSet(any);
  }
  int32_t i = ChildIndex(Position);
  if (!HasChild(i) || !FNodes[i]->ClearBit(Position - (i - 1) * ChildSpan())) return false;
  ReleaseChild(i);
  return !AnyChild();
}

int32_t TKOLVEXSparseBitmapNode::TotalBitsSet() const {
  if (FLevel == kLeafLevel) return FBitmap.TotalBitsSet();
  int32_t total = 0;
  for (int32_t i = 0; FBitmap.NextBitSet(i);) total += Child(i)->TotalBitsSet();
  return total;
}

bool TKOLVEXSparseBitmapNode::NextBitSet(int64_t& Position) const {
  if (FLevel == kLeafLevel) {
    auto v = static_cast<int32_t>(std::clamp<int64_t>(Position, 0, 256));
    if (!FBitmap.NextBitSet(v)) return false;
    Position = v;
    return true;
  }
  int64_t span = ChildSpan();
  int32_t i = ChildIndex(Position);
  if (i > ChildCount()) return false;
  int64_t p = std::max<int64_t>(Position - (i - 1) * span, 0);
  for (;;) {
    if (HasChild(i) && Child(i)->NextBitSet(p)) {
      Position = p + (i - 1) * span;
      return true;
    }
    if (!FBitmap.NextBitSet(i)) return false;
    p = 0;
  }
}

void TKOLVEXSparseBitmapNode::CollectNext(int64_t Position, int64_t Base, int64_t Limit, int32_t* Out,
                                          int32_t Max, int32_t& Count) const {
  if (FLevel == kLeafLevel) {
    FBitmap.CollectSet(static_cast<int32_t>(std::clamp<int64_t>(Position, 0, 256)), Base, Limit, Out, Max, Count);
    return;
  }
  const int64_t span = ChildSpan();
  int32_t i = ChildIndex(Position);
  if (i > ChildCount()) return;
  int64_t p = std::max<int64_t>(Position - (i - 1) * span, 0);
  for (;;) {
    const int64_t childBase = Base + (i - 1) * span;
    if (childBase + 1 > Limit) return;
    if (HasChild(i)) {
      Child(i)->CollectNext(p, childBase, Limit, Out, Max, Count);
      if (Count >= Max) return;
    }
    if (!FBitmap.NextBitSet(i)) return;
    p = 0;
  }
}

bool TKOLVEXSparseBitmapNode::PriorBitSet(int64_t& Position) const {
  if (FLevel == kLeafLevel) {
    auto v = static_cast<int32_t>(std::clamp<int64_t>(Position, 0, 257));
    if (!FBitmap.PriorBitSet(v)) return false;
    Position = v;
    return true;
  }
  if (Position <= 1) return false;
  int64_t span = ChildSpan();
  int32_t i = std::min(ChildIndex(Position), ChildCount());
  int64_t p = std::min(Position - (i - 1) * span, span + 1);
  for (;;) {
    if (HasChild(i) && Child(i)->PriorBitSet(p)) {
      Position = p + (i - 1) * span;
      return true;
    }
    if (!FBitmap.PriorBitSet(i)) return false;
    p = span + 1;
  }
}

bool TKOLVEXSparseBitmapNode::NextBitsSet(int64_t& Position, int32_t& ResultValue,
                                          int32_t MaxBits) const {
  if (FLevel == kLeafLevel) {
    auto v = static_cast<int32_t>(std::clamp<int64_t>(Position, 0, 256));
    bool r = FBitmap.NextBitsSet(v, ResultValue, MaxBits);
    if (r) Position = v;
    return r;
  }
  int64_t span = ChildSpan();
  int32_t i = ChildIndex(Position);
  if (i > ChildCount()) return false;
  int64_t p = std::max<int64_t>(Position - (i - 1) * span, 0);
  for (;;) {
    if (HasChild(i)) {
      int32_t before = ResultValue;
      int64_t q = p;
      bool r = Child(i)->NextBitsSet(q, ResultValue, MaxBits);
      // The position follows the walk, so a walk that runs out ends on its last member.
      if (ResultValue != before) Position = q + (i - 1) * span;
      if (r && ResultValue >= MaxBits) return true;
    }
    if (!FBitmap.NextBitSet(i)) return false;
    p = 0;
  }
}

bool TKOLVEXSparseBitmapNode::PriorBitsSet(int64_t& Position, int32_t& ResultValue,
                                           int32_t MaxBits) const {
  if (FLevel == kLeafLevel) {
    auto v = static_cast<int32_t>(std::clamp<int64_t>(Position, 0, 257));
    bool r = FBitmap.PriorBitsSet(v, ResultValue, MaxBits);
    if (r) Position = v;
    return r;
  }
  if (Position <= 1) return false;
  int64_t span = ChildSpan();
  int32_t i = std::min(ChildIndex(Position), ChildCount());
  int64_t p = std::min(Position - (i - 1) * span, span + 1);
  for (;;) {
    if (HasChild(i)) {
      int32_t before = ResultValue;
      int64_t q = p;
      bool r = Child(i)->PriorBitsSet(q, ResultValue, MaxBits);
      if (ResultValue != before) Position = q + (i - 1) * span;
      if (r && ResultValue >= MaxBits) return true;
    }
    if (!FBitmap.PriorBitSet(i)) return false;
    p = span + 1;
  }
}

template <class Op>
bool TKOLVEXSparseBitmapNode::LeafOperation(int64_t Limit, Op op) {
  CutBits cut(FBitmap, Limit);
  op(FBitmap);
  int32_t any = 0;
  return FBitmap.NextBitSet(any);
}

bool TKOLVEXSparseBitmapNode::AndBits(const TKOLVEXSparseBitmapNode& Source, int64_t Limit) {
  if (FLevel == kLeafLevel)
    return LeafOperation(Limit, [&](TKOLVEXBitmap& bits) { bits.AndBits(Source.FBitmap); });
  int64_t span = ChildSpan();
  int32_t last = std::min(ChildIndex(Limit), ChildCount());
  for (int32_t i = 1; i <= last; ++i) {
    if (!HasChild(i)) continue;
    int64_t limit = i < last ? span : Limit - (last - 1) * span;
    bool keep = Source.FLevel == FLevel && Source.HasChild(i) && FNodes[i]->AndBits(*Source.Child(i), limit);
    if (!keep) ReleaseChild(i);
  }
  ReleaseChildrenAbove(last);
  return AnyChild();
}

bool TKOLVEXSparseBitmapNode::OrBits(const TKOLVEXSparseBitmapNode& Source, int64_t Limit) {
  if (FLevel == kLeafLevel)
    return LeafOperation(Limit, [&](TKOLVEXBitmap& bits) { bits.OrBits(Source.FBitmap); });
  int64_t span = ChildSpan();
  int32_t last = std::min(ChildIndex(Limit), ChildCount());
  if (Source.FLevel == FLevel) {
    for (int32_t i = 1; i <= last; ++i) {
      if (!Source.HasChild(i)) continue;
      int64_t limit = i < last ? span : Limit - (last - 1) * span;
      if (EnsureChild(i)->OrBits(*Source.Child(i), limit))
        FBitmap.SetBit(i);
      else
        ReleaseChild(i);
    }
  }
  ReleaseChildrenAbove(last);
  return AnyChild();
}

bool TKOLVEXSparseBitmapNode::NotBits(int64_t Limit) {
  if (FLevel == kLeafLevel) return LeafOperation(Limit, [](TKOLVEXBitmap& bits) { bits.NotBits(); });
  int64_t span = ChildSpan();
  int32_t last = std::min(ChildIndex(Limit), ChildCount());
  for (int32_t i = 1; i <= last; ++i) {
    int64_t limit = i < last ? span : Limit - (last - 1) * span;
    // An absent child is all zeros: it is created empty and complemented.
    if (EnsureChild(i)->NotBits(limit))
      FBitmap.SetBit(i);
    else
      ReleaseChild(i);
  }
  ReleaseChildrenAbove(last);
  return AnyChild();
}

bool TKOLVEXSparseBitmapNode::SetBits(int64_t Limit) {
  if (FLevel == kLeafLevel) {
    // A whole leaf (every one but a table's last): its 256 bits without a cut.
    if (Limit >= 256 && FBitmap.BitCount() == 256) {
      FBitmap.SetBits();
      return true;
    }
    return LeafOperation(Limit, [](TKOLVEXBitmap& bits) { bits.SetBits(); });
  }
  int64_t span = ChildSpan();
  int32_t last = std::min(ChildIndex(Limit), ChildCount());
  for (int32_t i = 1; i <= last; ++i) {
    int64_t limit = i < last ? span : Limit - (last - 1) * span;
    if (EnsureChild(i)->SetBits(limit))
      FBitmap.SetBit(i);
    else
      ReleaseChild(i);  // a limit of 0 sets nothing
  }
  ReleaseChildrenAbove(last);
  return AnyChild();
}

void TKOLVEXSparseBitmapNode::ClearBits() {
  for (int32_t i = static_cast<int32_t>(FNodes.size()) - 1; i >= 1; --i) ReleaseChild(i);
  FBitmap.ClearBits();
}

void TKOLVEXSparseBitmapNode::Assign(const TKOLVEXSparseBitmapNode& Source) {
  if (&Source == this) return;
  if (Source.FLevel != FLevel) {
    // Children of another level cannot be reused.
    FNodes.clear();
    FLevel = Source.FLevel;
  }
  FBitmap.Assign(Source.FBitmap);
  if (FLevel == kLeafLevel) return;
  int32_t slots = static_cast<int32_t>(Source.FNodes.size());
  for (int32_t i = static_cast<int32_t>(FNodes.size()) - 1; i >= slots; --i) GiveNode(std::move(FNodes[i]));
  if (static_cast<int32_t>(FNodes.size()) > slots) FNodes.resize(static_cast<size_t>(std::max(slots, 0)));
  for (int32_t i = 1; i < slots; ++i) {
    if (Source.FNodes[i]) {
      EnsureChild(i)->Assign(*Source.FNodes[i]);
    } else if (i < static_cast<int32_t>(FNodes.size())) {
      GiveNode(std::move(FNodes[i]));
    }
  }
}

// --- sparse bitmap ------------------------------------------------------------------------

TKOLVEXSparseBitmap::TKOLVEXSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel)
    : FRootNode(std::make_unique<TKOLVEXSparseBitmapNode>(InitialLevel, nullptr, Minimal, OwnsObjects)) {}

bool TKOLVEXSparseBitmap::BitSet(int32_t Value) const { return InRange(Value) && FRootNode->BitSet(Value); }

void TKOLVEXSparseBitmap::SetBit(int32_t Value) {
  if (InRange(Value)) FRootNode->SetBit(Value);
}

void TKOLVEXSparseBitmap::SetMembers(std::span<const int32_t> Values) {
  // Every span is a multiple of a leaf's 256 positions, so whatever the root's level,
  // value v lies at position (v - 1) mod 256 + 1 of its leaf.
  constexpr int64_t kLeafSpan = 256;
  TKOLVEXSparseBitmapNode* leaf = nullptr;
  int64_t leafBase = 0;  // the value before the leaf's first position
  for (const int32_t value : Values) {
    if (!InRange(value)) continue;
    const int64_t base = (int64_t(value) - 1) & ~(kLeafSpan - 1);
    if (leaf != nullptr && base == leafBase) {
      // The path down to this leaf and its presence bits were set by its first member.
      leaf->FBitmap.SetBit(static_cast<int32_t>(value - base));
      continue;
    }
    leaf = FRootNode->SetBit(value);
    leafBase = base;
  }
}

void TKOLVEXSparseBitmap::SetRange(int32_t From, int32_t To) {
  constexpr int64_t kLeafSpan = 256;
  int64_t value = std::max<int64_t>(From, 1);
  const int64_t last = std::min<int64_t>(To, std::min<int64_t>(FRootNode->Span(), INT32_MAX));
  while (value <= last) {
    // As in SetMembers: the leaf of the first value, then its bits up to the leaf's end.
    const int64_t base = (value - 1) & ~(kLeafSpan - 1);
    TKOLVEXSparseBitmapNode* leaf = FRootNode->SetBit(value);
    const int64_t end = std::min(last, base + kLeafSpan);
    leaf->FBitmap.SetBitRange(static_cast<int32_t>(value - base), static_cast<int32_t>(end - base));
    value = end + 1;
  }
}

void TKOLVEXSparseBitmap::ClearBit(int32_t Value, bool FreeStoredObject) {
  (void)FreeStoredObject;  // no objects are stored with bits
  if (InRange(Value)) FRootNode->ClearBit(Value);
}

void TKOLVEXSparseBitmap::ClearMembers(std::span<const int32_t> Values) {
  // As in SetMembers: value v lies at position (v - 1) mod 256 + 1 of its leaf. The bits of
  // a run of values in one leaf are cleared there directly, all but the run's last, which
  // goes the whole way (ClearBit), so that a leaf left empty is let go with its path.
  constexpr int64_t kLeafSpan = 256;
  size_t i = 0;
  while (i < Values.size()) {
    const int32_t value = Values[i];
    if (!InRange(value)) {
      ++i;
      continue;
    }
    const int64_t base = (int64_t(value) - 1) & ~(kLeafSpan - 1);
    size_t end = i + 1;
    while (end < Values.size() && InRange(Values[end]) && ((int64_t(Values[end]) - 1) & ~(kLeafSpan - 1)) == base)
      ++end;
    if (TKOLVEXSparseBitmapNode* leaf = FRootNode->FindLeaf(value)) {
      for (size_t k = i; k + 1 < end; ++k) leaf->FBitmap.ClearBit(static_cast<int32_t>(Values[k] - base));
      FRootNode->ClearBit(Values[end - 1]);
    }
    i = end;
  }
}

int32_t TKOLVEXSparseBitmap::TotalBitsSet() const { return FRootNode->TotalBitsSet(); }

bool TKOLVEXSparseBitmap::NextBitSet(int32_t& Value) const {
  if (Value >= FBitCount) return false;
  // A walk over the members mostly finds the next one in the leaf of the next position:
  // straight down to that leaf first, the search through the tree only when it has none.
  if (Value >= 0 && FRootNode->Level() == 0) {
    const int64_t next = int64_t(Value) + 1;
    int64_t at = next;  // the position within the node
    const TKOLVEXSparseBitmapNode* node = FRootNode.get();
    while (node != nullptr && node->Level() < TKOLVEXSparseBitmapNode::kLeafLevel) {
      const int64_t span = node->ChildSpan();
      const int32_t i = static_cast<int32_t>((at - 1) / span) + 1;
      node = node->ChildNode(i);
      at -= int64_t(i - 1) * span;
    }
    int64_t found = at - 1;
    if (node != nullptr && node->NextBitSet(found)) {
      Value = static_cast<int32_t>(next + (found - at));
      return true;
    }
  }
  int64_t p = std::max(Value, 0);
  if (!FRootNode->NextBitSet(p)) return false;
  Value = static_cast<int32_t>(p);
  return true;
}

int32_t TKOLVEXSparseBitmap::NextMembers(int32_t Value, int32_t Limit, int32_t* Out, int32_t Max) const {
  if (Value >= FBitCount || Max <= 0 || Limit <= Value) return 0;
  int32_t count = 0;
  FRootNode->CollectNext(std::max(Value, 0), 0, Limit, Out, Max, count);
  return count;
}

bool TKOLVEXSparseBitmap::PriorBitSet(int32_t& Value) const {
  if (Value <= 0) return false;
  int64_t p = Value;
  if (!FRootNode->PriorBitSet(p)) return false;
  Value = static_cast<int32_t>(p);
  return true;
}

bool TKOLVEXSparseBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  if (Value >= FBitCount) return false;
  int64_t p = std::max(Value, 0);
  int32_t before = ResultValue;
  bool r = FRootNode->NextBitsSet(p, ResultValue, MaxBits);
  if (ResultValue != before) Value = static_cast<int32_t>(p);
  return r && ResultValue >= MaxBits;
}

bool TKOLVEXSparseBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  if (Value <= 0) return false;
  int64_t p = Value;
  int32_t before = ResultValue;
  bool r = FRootNode->PriorBitsSet(p, ResultValue, MaxBits);
  if (ResultValue != before) Value = static_cast<int32_t>(p);
  return r && ResultValue >= MaxBits;
}

void TKOLVEXSparseBitmap::AndBits(const TKOLVEXSparseBitmap& Source) {
  FRootNode->AndBits(*Source.FRootNode, std::max(FBitCount, 0));
}

void TKOLVEXSparseBitmap::OrBits(const TKOLVEXSparseBitmap& Source) {
  FRootNode->OrBits(*Source.FRootNode, std::max(FBitCount, 0));
}

void TKOLVEXSparseBitmap::NotBits() { FRootNode->NotBits(std::max(FBitCount, 0)); }

void TKOLVEXSparseBitmap::ClearBits() { FRootNode->ClearBits(); }

void TKOLVEXSparseBitmap::SetBits() { FRootNode->SetBits(std::max(FBitCount, 0)); }

void TKOLVEXSparseBitmap::Assign(const TKOLVEXSparseBitmap& Source) {
  if (&Source == this) return;
  FBitCount = Source.FBitCount;
  FRootNode->Assign(*Source.FRootNode);
}

}  // namespace kolvex

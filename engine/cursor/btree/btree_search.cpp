// The read side of the B-tree: tree searches, stepping from key to key under the range
// and the filters, index-order positioning, the range as ranks, ranks to keys and the
// collection of a key range into a bitmap.
//
// Every operation that descends runs in passes: a pass that meets a change report (the
// block cache found another process's change on a miss) gives up its pages and the
// operation starts again from the root; a bounded number of passes keeps a damaged index
// from sending it round for ever.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cursor/btree/btree.h"

namespace kolvex {

// ===== tree searches ==================================================================================

bool TKOLVEXBTree::SearchKeyCounted(const uint8_t* Key, bool& Restart) {
  Restart = false;
  if (!HasIndex() || RecordCount() == 0) {
    FOwner.ClearPosition();
    return false;
  }
  TKOLVEXPage* leaf = nullptr;
  int32_t pos = 0, seq = 1;
  bool found = false;
  auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t& s) {
    return FindKeyInPageCounted(p, Key, false, at, s);
  };
  switch (Descend(search, leaf, pos, seq, found)) {
    case TDescent::Empty:
      FOwner.ClearPosition();
      return false;
    case TDescent::Restart:
      Restart = true;
      return false;
    case TDescent::Leaf:
      break;
  }
  if (found) {
    TakePosition(*leaf, pos, seq);
    FBOF = FEOF = false;
  }
  PutPage(leaf);
  return found;
}

bool TKOLVEXBTree::SearchKeyExact(const uint8_t* Key) {
  const uint32_t length = FKeyUnique ? FKeySize : uint32_t(std::max<int>(FKeySize - int(KeyRecordIDSize), 0));
  auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t&) {
    return FindKeyInPage(p, Key, length, at);
  };
  for (int32_t restarts = 0;; CountRestart(restarts)) {
    TKOLVEXPage* leaf = nullptr;
    int32_t pos = 0, seq = 1;
    bool found = false;
    const TDescent d = HasIndex() ? Descend(search, leaf, pos, seq, found) : TDescent::Empty;
    if (d == TDescent::Restart) continue;
    if (d == TDescent::Empty) {
      FOwner.ClearPosition();
      return false;
    }
    if (found) {
      // No counts are gathered on this path: the rank is unknown rather than stale.
      TakePosition(*leaf, pos, 0);
      FBOF = FEOF = false;
    }
    PutPage(leaf);
    return found;
  }
}

bool TKOLVEXBTree::KeyExists(const uint8_t* Key) {
  if (!HasIndex()) return false;
  auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t&) {
    return FindKeyInPage(p, Key, FKeySize, at);
  };
  for (int32_t restarts = 0;; CountRestart(restarts)) {
    TKOLVEXPage* leaf = nullptr;
    int32_t pos = 0, seq = 1;
    bool found = false;
    const TDescent d = Descend(search, leaf, pos, seq, found);
    if (d == TDescent::Restart) continue;
    PutPage(leaf);
    return d == TDescent::Leaf && found;
  }
}

bool TKOLVEXBTree::FindFilterKey(const uint8_t* Key, int32_t& Pos) {
  int32_t lo = 0, hi = FOwner.FilterKeyCount() - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int c = CompareKeys(FOwner.FilterKey(mid), Key, FKeySize);
    if (c == 0) {
      Pos = mid;
      return true;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  Pos = lo;
  return false;
}

bool TKOLVEXBTree::SearchInFilterKeys(const uint8_t* Key, bool Nearest, bool& Result, bool& Restart) {
  Result = false;
  int32_t at = 0;
  const bool found = FindFilterKey(Key, at);
  if (!found && !Nearest) return true;
  const int32_t count = FOwner.FilterKeyCount();
  const bool past = at >= count;
  const int32_t entry = past ? count - 1 : at;
  if (!SearchKeyCounted(FOwner.FilterKey(entry), Restart)) {
    if (!Restart) FOwner.ClearPosition();
    return !Restart;
  }
  FOwner.SetFilterKeyPos(entry);
  FBOF = false;
  FEOF = !found && past;
  Result = found;
  return true;
}

bool TKOLVEXBTree::StepBounded(bool Forward, TKOLVEXPage*& Page, int32_t& KeyCounter,
                               int32_t& Sequence, bool& Moved, bool& Restart) {
  const bool range = RangeOn();
  if (FiltersOn()) return StepFilteredKey(Forward, range, Page, KeyCounter, Sequence, Moved, Restart);
  if (range) return StepKeyInRange(Forward, Page, KeyCounter, Sequence, Moved, Restart);
  return StepKey(Forward, Page, KeyCounter, Sequence, Moved, Restart);
}

bool TKOLVEXBTree::StepToVisible(TKOLVEXPage*& Page, int32_t& KeyCounter, int32_t& Sequence,
                                 bool Forward, bool& Restart) {
  Restart = false;
  if (KeyVisible(*Page, KeyCounter)) return true;
  bool moved = false;
  return StepBounded(Forward, Page, KeyCounter, Sequence, moved, Restart);
}

bool TKOLVEXBTree::SearchKeyPass(const uint8_t* Key, bool Nearest, bool& Restart) {
  Restart = false;
  if (!HasIndex() || RecordCount() == 0) {
    FOwner.ClearPosition();
    return false;
  }
  if (FiltersOn() && FOwner.FilterKeyCount() > 0) {
    bool result = false;
    if (!SearchInFilterKeys(Key, Nearest, result, Restart)) FOwner.RebuildFilterKeys();
    return result;
  }
  TKOLVEXPage* leaf = nullptr;
  int32_t pos = 0, seq = 1;
  bool found = false;
  TDescent d;
  if (RangeOn()) {
    if (BelowBegin(Key)) {
      PositionAtFirstKey();
      return false;
    }
    if (AboveEnd(Key)) {
      // The key's place lies after the range: on its last key, at the end.
      PositionAtLastKey();
      if (!FBOF) FEOF = true;
      return false;
    }
    auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t& s) {
      return FindKeyInPageInRange(p, Key, Nearest, at, s, FEndBuffer.data());
    };
    d = Descend(search, leaf, pos, seq, found);
  } else {
    auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t& s) {
      return FindKeyInPageCounted(p, Key, Nearest, at, s);
    };
    d = Descend(search, leaf, pos, seq, found);
  }
  if (d == TDescent::Restart) {
    Restart = true;
    return false;
  }
  if (d == TDescent::Empty) {
    FOwner.ClearPosition();
    return false;
  }
  bool result = false;
  try {
    const int c = CompareKeys(leaf->GetKey(pos), Key, FKeySize);
    const bool visible = KeyVisible(*leaf, pos);
    if (c == 0 && visible) {
      TakePosition(*leaf, pos, seq);
      FBOF = FEOF = false;
      result = true;
    } else if (Nearest) {
      // The first visible key at or above the key, else the last one below it with EOF.
      bool moved = false;
      if (c > 0 && visible) {
        TakePosition(*leaf, pos, seq);
        FBOF = FEOF = false;
      } else if (StepBounded(true, leaf, pos, seq, moved, Restart)) {
        TakePosition(*leaf, pos, seq);
        FBOF = FEOF = false;
        result = CompareKeys(leaf->GetKey(pos), Key, FKeySize) == 0;
      } else if (!Restart) {
        const bool here = KeyVisible(*leaf, pos) && CompareKeys(leaf->GetKey(pos), Key, FKeySize) < 0;
        if (here || StepBounded(false, leaf, pos, seq, moved, Restart)) {
          TakePosition(*leaf, pos, seq);
          FBOF = false;
          FEOF = true;
        } else if (!Restart) {
          PutPage(leaf);
          FOwner.ClearPosition();
        }
      }
    }
  } catch (...) {
    PutPage(leaf);
    throw;
  }
  PutPage(leaf);
  return Restart ? false : result;
}

bool TKOLVEXBTree::SearchKey(const uint8_t* Key, bool Nearest, bool KeepCrack) {
  const bool wasBOF = FBOF, wasEOF = FEOF;
  bool result = false;
  for (int32_t restarts = 0;; CountRestart(restarts)) {
    bool restart = false;
    result = SearchKeyPass(Key, Nearest, restart);
    if (!restart) break;
  }
  // A cursor that stood before the first or after the last record stays there. One that
  // stood on a record keeps what the search found: the key or the one after its place,
  // or, when nothing follows the place, the one before it with EOF set, so that the next
  // move forward ends and the next move backward lands on that one.
  if (KeepCrack && !(FBOF && FEOF) && (wasBOF || wasEOF)) {
    if (wasBOF) {
      FOwner.SkipRecords(-1);
      if (!FBOF) FOwner.SkipRecords(1);
    } else {
      FOwner.SkipRecords(1);
      if (!FEOF) FOwner.SkipRecords(-1);
    }
    if (!wasBOF) FBOF = false;
    if (!wasEOF) FEOF = false;
  }
  return result;
}

// ===== stepping ============================================================================================

bool TKOLVEXBTree::StepKey(bool Forward, TKOLVEXPage*& Page, int32_t& KeyCounter,
                           int32_t& Sequence, bool& Moved, bool& Restart) {
  Moved = Restart = false;
  const int32_t n = Page->NumberOfKeys();
  const int32_t delta = Forward ? 1 : -1;
  if (Forward ? KeyCounter < n : KeyCounter > 1) {
    // A counter outside the leaf (0 before it, n + 1 after it) steps onto its end entry.
    KeyCounter = Forward ? std::max(KeyCounter, 0) + 1 : std::min(KeyCounter, n + 1) - 1;
    Sequence += delta;
    Moved = true;
    return true;
  }
  int32_t at = 0;
  if (!NeighbourLeafPage(Forward, Page, Restart, at)) return false;
  KeyCounter = at;
  Sequence += delta;
  Moved = true;
  return true;
}

bool TKOLVEXBTree::StepKeyInRange(bool Forward, TKOLVEXPage*& Page, int32_t& KeyCounter,
                                  int32_t& Sequence, bool& Moved, bool& Restart) {
  if (!StepKey(Forward, Page, KeyCounter, Sequence, Moved, Restart)) return false;
  const uint8_t* key = Page->GetKey(KeyCounter);
  return Forward ? !AboveEnd(key) : !BelowBegin(key);
}

namespace {

// Walks that may pass many keys count the leaves they enter: a level chain that runs on
// past the number of pages in the file has a loop in it.
class TLeafWalk {
 public:
  TLeafWalk(const TKOLVEXIndexFile& File, int32_t StartPage)
      : FLimit(int64_t(File.GetHeader().NextEndingPage)), FLast(StartPage) {}
  bool Enter(const TKOLVEXPage& Page) {
    if (Page.Number() == FLast) return true;
    FLast = Page.Number();
    return ++FCount <= FLimit;
  }

 private:
  int64_t FLimit;
  int64_t FCount = 0;
  int32_t FLast;
};

}  // namespace

bool TKOLVEXBTree::StepFilteredKey(bool Forward, bool InRange, TKOLVEXPage*& Page,
                                   int32_t& KeyCounter, int32_t& Sequence, bool& Moved,
                                   bool& Restart) {
  TLeafWalk walk(*FIndexFile, Page->Number());
  bool movedAny = false;
  for (;;) {
    const bool stepped = StepKey(Forward, Page, KeyCounter, Sequence, Moved, Restart);
    if (!stepped) {
      Moved = movedAny;
      return false;
    }
    movedAny = true;
    if (InRange) Moved = true;
    if (!walk.Enter(*Page)) {
      PutPage(Page);
      RaiseCorrupt();
    }
    if (InRange && (Forward ? AboveEnd(Page->GetKey(KeyCounter))
                            : BelowBegin(Page->GetKey(KeyCounter))))
      return false;
    if (InFilter(*Page, KeyCounter)) return true;
  }
}

// ===== index-order positioning ===================================================================================

bool TKOLVEXBTree::StepIntoRange(TKOLVEXPage*& Page, int32_t& KeyCounter, int32_t& Sequence,
                                 bool& Restart) {
  Restart = false;
  if (BelowBegin(Page->GetKey(KeyCounter))) {
    // Every key of this leaf lies below the begin key: the range starts on the next one.
    int32_t at = 0;
    if (!NextLeafPage(Page, Restart, at)) return false;
    if (BelowBegin(Page->GetKey(1))) return false;
    KeyCounter = 1;
    ++Sequence;
    return !AboveEnd(Page->GetKey(1));
  }
  if (!AboveEnd(Page->GetKey(KeyCounter))) return true;
  // Every key of this leaf lies above the end key: the range ends on the previous leaf.
  int32_t at = 0;
  if (!PriorLeafPage(Page, Restart, at)) return false;
  if (AboveEnd(Page->GetKey(at))) return false;
  KeyCounter = at;
  --Sequence;
  return !BelowBegin(Page->GetKey(at));
}

bool TKOLVEXBTree::PositionAtEndKey(bool First, bool& Restart) {
  Restart = false;
  if (!HasIndex() || RecordCount() == 0) {
    FOwner.ClearPosition();
    return true;
  }
  TKOLVEXPage* leaf = nullptr;
  int32_t pos = 0, seq = 1;
  bool found = false;
  TDescent d;
  if (RangeOn()) {
    auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t& s) {
      if (First)
        SeekLowInPageCounted(p, s, FBeginBuffer.data(), at);
      else
        SeekHighInPageCounted(p, s, FEndBuffer.data(), at);
      return false;
    };
    d = Descend(search, leaf, pos, seq, found);
  } else {
    auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t& s) {
      if (First)
        FirstEntryOfPage(p, at, s);
      else
        LastEntryOfPage(p, s, at);
      return false;
    };
    d = Descend(search, leaf, pos, seq, found);
  }
  if (d == TDescent::Restart) {
    Restart = true;
    return false;
  }
  if (d == TDescent::Empty) {
    FOwner.ClearPosition();
    return true;
  }
  bool ok = true;
  try {
    if (RangeOn()) ok = StepIntoRange(leaf, pos, seq, Restart);
    if (ok && FiltersOn() && !InFilter(*leaf, pos)) {
      bool moved = false;
      ok = StepFilteredKey(First, RangeOn(), leaf, pos, seq, moved, Restart);
    }
    if (ok) {
      TakePosition(*leaf, pos, seq);
      FBOF = FEOF = false;
    }
  } catch (...) {
    PutPage(leaf);
    throw;
  }
  PutPage(leaf);
  if (Restart) return false;
  if (!ok) FOwner.ClearPosition();
  return true;
}

void TKOLVEXBTree::PositionAtFirstKey() {
  for (int32_t restarts = 0;; CountRestart(restarts)) {
    bool restart = false;
    if (PositionAtEndKey(true, restart) || !restart) return;
  }
}

void TKOLVEXBTree::PositionAtLastKey() {
  for (int32_t restarts = 0;; CountRestart(restarts)) {
    bool restart = false;
    if (PositionAtEndKey(false, restart) || !restart) return;
  }
}

bool TKOLVEXBTree::SkipKeys(int32_t Count, bool& Restart) {
  Restart = false;
  if (!HasIndex() || RecordCount() == 0) {
    FOwner.ClearPosition();
    return true;
  }
  if (Count == 0) return true;
  // The live page of the current key; a page that changed its role in the meantime, or a
  // position taken in another index, is found again by key.
  if (FPositionIndexPos != FIndexPos) {
    Restart = true;
    return false;
  }
  const int32_t number = FCurrentPage->Number();
  TKOLVEXPage* page = nullptr;
  if (number <= 0 || !FIndexFile->ValidPageNumber(number)) {
    Restart = true;
    return false;
  }
  // A scan steps from the same leaf key after key: while the cache still holds that leaf
  // as the copy was taken (same stamp), the copy serves as the live page and is not
  // fetched again. A leaf no longer cached is fetched, and that miss is where another
  // process's changes are noticed, as on any fetch.
  if (!CurrentLeafCached() && !GetPage(number, page)) {
    Restart = true;
    return false;
  }
  if (page == nullptr) page = FCurrentPage.get();
  if (!IsLeafPage(page->PageType()) || !IsTreePage(*page, page->PageType() == ptRootExternal ? 1 : 2)) {
    PutPage(page);
    Restart = true;
    return false;
  }
  // A leaf fetched again may have gained or lost keys before the current one since the
  // copy was taken (another session wrote it, and the change was noticed by an earlier
  // read of the same walk, so this fetch notices nothing): the entry the copy stood on
  // must still hold the current key, or a step from it would land one key off. Keys
  // added or taken away after it are what a step should see.
  if (page != FCurrentPage.get() && !SameEntryAsCopy(*page)) {
    PutPage(page);
    Restart = true;
    return false;
  }
  const bool forward = Count > 0;
  const int64_t steps = std::llabs(int64_t(Count));
  int32_t pos = std::min<int32_t>(std::max(FCurKeyCounter, 1), page->NumberOfKeys());
  int32_t seq = FSequenceNumber;
  const bool startVisible = KeyVisible(*page, pos);
  int32_t goodPage = page->Number(), goodPos = pos, goodSeq = seq;
  int64_t done = 0;
  bool moved = false;
  try {
    for (; done < steps; ++done) {
      if (!StepBounded(forward, page, pos, seq, moved, Restart)) break;
      goodPage = page->Number();
      goodPos = pos;
      goodSeq = seq;
    }
    if (Restart) return false;
    if (done == steps) {
      TakePosition(*page, pos, seq);
      FBOF = FEOF = false;
      PutPage(page);
      return true;
    }
    if (done == 0 && !startVisible) {
      // The current key left the view and nothing visible lies ahead: look behind.
      PutPage(page);
      if (!GetPage(goodPage, page)) {
        Restart = true;
        return false;
      }
      pos = goodPos;
      seq = goodSeq;
      if (!StepBounded(!forward, page, pos, seq, moved, Restart)) {
        PutPage(page);
        if (Restart) return false;
        FOwner.ClearPosition();
        return true;
      }
      goodPage = page->Number();
      goodPos = pos;
      goodSeq = seq;
    }
    // End of the walk: the last visible key reached stays current.
    if (page->Number() != goodPage) {
      PutPage(page);
      if (!GetPage(goodPage, page)) {
        Restart = true;
        return false;
      }
    }
    TakePosition(*page, goodPos, goodSeq);
    FBOF = !forward;
    FEOF = forward;
  } catch (...) {
    PutPage(page);
    throw;
  }
  PutPage(page);
  return true;
}

// ===== ranges, ranks and counts ===================================================================================

void TKOLVEXBTree::SetBeginKey(const uint8_t* Key) {
  FBeginBuffer.fill(0);
  std::memcpy(FBeginBuffer.data(), Key, FKeySize);
}

void TKOLVEXBTree::SetEndKey(const uint8_t* Key) {
  FEndBuffer.fill(0);
  std::memcpy(FEndBuffer.data(), Key, FKeySize);
}

void TKOLVEXBTree::ClearRange() {
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FBeginSequenceNumber = 1;
  FEndSequenceNumber = FOwner.TotalRecordCount();
  FRangeInEffect = false;
}

int32_t TKOLVEXBTree::RangeBound(bool Begin, bool& Restart) {
  Restart = false;
  TKOLVEXPage* leaf = nullptr;
  int32_t pos = 0, seq = 1;
  bool found = false;
  auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t& s) {
    if (Begin)
      SeekLowInPageCounted(p, s, FBeginBuffer.data(), at);
    else
      SeekHighInPageCounted(p, s, FEndBuffer.data(), at);
    return false;
  };
  const TDescent d = Descend(search, leaf, pos, seq, found);
  if (d == TDescent::Restart) {
    Restart = true;
    return 0;
  }
  if (d == TDescent::Empty) return 0;
  int32_t result = seq;
  try {
    int32_t at = 0;
    if (Begin && BelowBegin(leaf->GetKey(pos))) {
      // Every key of this leaf lies below the begin key.
      result = NextLeafPage(leaf, Restart, at) && !BelowBegin(leaf->GetKey(at)) ? seq + 1 : 0;
    } else if (!Begin && AboveEnd(leaf->GetKey(pos))) {
      result = PriorLeafPage(leaf, Restart, at) && !AboveEnd(leaf->GetKey(at)) ? seq - 1 : 0;
    }
  } catch (...) {
    PutPage(leaf);
    throw;
  }
  PutPage(leaf);
  return Restart ? 0 : result;
}

template <typename Visit>
bool TKOLVEXBTree::WalkKeys(bool Range, Visit&& Each, bool& Restart) {
  Restart = false;
  TKOLVEXPage* leaf = nullptr;
  int32_t pos = 0, seq = 1;
  bool found = false;
  auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t&) {
    if (Range) SeekLowInPage(p, at, FBeginBuffer.data());
    else at = 1;
    return false;
  };
  const TDescent d = Descend(search, leaf, pos, seq, found);
  if (d == TDescent::Restart) {
    Restart = true;
    return false;
  }
  if (d == TDescent::Empty) return true;
  try {
    TLeafWalk walk(*FIndexFile, leaf->Number());
    for (;;) {
      const int32_t n = leaf->NumberOfKeys();
      for (; pos <= n; ++pos) {
        const uint8_t* key = leaf->GetKey(pos);
        if (Range) {
          if (AboveEnd(key)) {
            PutPage(leaf);
            return true;
          }
          // Only the leaf the descent reached can hold keys below the begin key.
          if (BelowBegin(key)) continue;
        }
        Each(key);
      }
      int32_t at = 0;
      if (!NextLeafPage(leaf, Restart, at)) break;
      if (!walk.Enter(*leaf)) {
        PutPage(leaf);
        RaiseCorrupt();
      }
      pos = at;
    }
  } catch (...) {
    PutPage(leaf);
    throw;
  }
  if (Restart) return false;
  PutPage(leaf);
  return true;
}

int32_t TKOLVEXBTree::CountRangeKeys(bool& Restart) {
  int32_t count = 0;
  return WalkKeys(true, [&](const uint8_t*) { ++count; }, Restart) ? count : 0;
}

int64_t TKOLVEXBTree::CountDistinctKeyPrefixesPass(uint32_t Length, bool& Restart) {
  // The last value counted, copied: a compressed leaf may hand out its keys in one buffer.
  std::array<uint8_t, KeyBufferSize> last{};
  bool counted = false;
  int64_t count = 0;
  auto each = [&](const uint8_t* Key) {
    if (counted && CompareKeys(Key, last.data(), Length) == 0) return;
    std::memcpy(last.data(), Key, Length);
    counted = true;
    ++count;
  };
  return WalkKeys(RangeOn(), each, Restart) ? count : 0;
}

int64_t TKOLVEXBTree::CountDistinctKeyPrefixes(uint32_t Length) {
  RequireIndex();
  Length = std::min<uint32_t>(Length, FKeySize);
  if (RangeOn() && CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) > 0) return 0;
  for (int32_t restarts = 0;; CountRestart(restarts)) {
    bool restart = false;
    const int64_t count = CountDistinctKeyPrefixesPass(Length, restart);
    if (!restart) return count;
  }
}

void TKOLVEXBTree::RefreshRange() {
  if (!HasIndex() || !RangeOn() || FiltersOn()) {
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = FOwner.TotalRecordCount();
    return;
  }
  if (CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) > 0) {
    FBeginSequenceNumber = FEndSequenceNumber = 0;
    return;
  }
  if (FNoKeyStatistics) {
    for (int32_t restarts = 0;; CountRestart(restarts)) {
      bool restart = false;
      const int32_t count = CountRangeKeys(restart);
      if (restart) continue;
      FBeginSequenceNumber = count > 0 ? 1 : 0;
      FEndSequenceNumber = count;
      return;
    }
  }
  for (int32_t restarts = 0;; CountRestart(restarts)) {
    bool restart = false;
    const int32_t begin = RangeBound(true, restart);
    if (restart) continue;
    const int32_t end = RangeBound(false, restart);
    if (restart) continue;
    FBeginSequenceNumber = begin;
    FEndSequenceNumber = end;
    return;
  }
}

void TKOLVEXBTree::RepositionPhysical() {
  if (RecordCount() == 0) {
    FOwner.ClearPosition();
    return;
  }
  const TKOLVEXSparseBitmap& bits = FOwner.FilterBitmap();
  int32_t v = FCurRecordNumber - 1;
  if (bits.NextBitSet(v)) {
    FCurRecordNumber = v;
    return;
  }
  v = FCurRecordNumber + 1;
  if (bits.PriorBitSet(v)) {
    FCurRecordNumber = v;
    return;
  }
  FOwner.ClearPosition();
}

void TKOLVEXBTree::SetToPhysicalRecordNumber(int32_t Value) {
  if (!IsPhysicalOrder() || Value == 0) return;
  FBOF = FEOF = false;
  FSequenceNumber = 0;
  FCurRecordNumber = std::clamp(Value, 1, std::max(1, FOwner.PhysicalRecordsUsed()));
  RepositionPhysical();
}

bool TKOLVEXBTree::PositionByFilterKeys(int32_t Value, bool& Restart) {
  // The list is in key order, so the ranks of its entries ascend: binary search for the
  // first entry whose rank is not below Value.
  const int32_t count = FOwner.FilterKeyCount();
  auto rankOf = [&](int32_t entry, int32_t& rank) {
    if (!SearchKeyCounted(FOwner.FilterKey(entry), Restart)) {
      if (!Restart) FOwner.ClearPosition();
      return false;
    }
    rank = RecordNumber();
    return true;
  };
  int32_t lo = 0, hi = count - 1, rank = 0;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (!rankOf(mid, rank)) return !Restart;
    if (rank < Value)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  const bool past = lo >= count;
  const int32_t entry = past ? count - 1 : lo;
  if (!rankOf(entry, rank)) return !Restart;
  FOwner.SetFilterKeyPos(entry);
  FEOF = past;
  FBOF = !past && entry == 0 && Value < rank;
  return true;
}

bool TKOLVEXBTree::PositionAtRecordNumberPass(int32_t Value, bool& Restart) {
  Restart = false;
  if (IsPhysicalOrder()) {
    if (RecordCount() == 0) {
      FOwner.ClearPosition();
      return true;
    }
    FBOF = FEOF = false;
    FSequenceNumber = 0;
    const TKOLVEXSparseBitmap& bits = FOwner.FilterBitmap();
    int32_t v = 0, counted = 0;
    if (Value < 1) {
      bits.NextBitSet(v);
      FBOF = true;
    } else if (!bits.NextBitsSet(v, counted, Value)) {
      FEOF = true;
    }
    if (v > 0) FCurRecordNumber = v;
    return true;
  }
  if (!HasIndex() || RecordCount() == 0) {
    FOwner.ClearPosition();
    return true;
  }
  if (FNoKeyStatistics) {
    // No ranks to descend by: walk from the first visible key.
    PositionAtFirstKey();
    if (FBOF && FEOF) return true;
    if (Value < 1) {
      FBOF = true;
      return true;
    }
    if (Value > 1 && !SkipKeys(Value - 1, Restart)) return false;
    return true;
  }
  if (FiltersOn() && FOwner.FilterKeyCount() > 0) {
    if (PositionByFilterKeys(Value, Restart)) return true;
    FOwner.RebuildFilterKeys();
    return false;
  }
  PositionAtFirstKey();
  if (FBOF && FEOF) return true;
  if (Value < RecordNumber()) {
    FBOF = true;
    FEOF = false;
    return true;
  }
  PositionAtLastKey();
  if (FBOF && FEOF) return true;
  if (Value > RecordNumber()) {
    FBOF = false;
    FEOF = true;
    return true;
  }
  TKOLVEXPage* leaf = nullptr;
  int32_t pos = 0, seq = 1;
  bool found = false;
  auto search = [&](const TKOLVEXPage& p, int32_t& at, int32_t& s) {
    return FindSequenceInPage(p, Value, at, s);
  };
  const TDescent d = Descend(search, leaf, pos, seq, found);
  if (d == TDescent::Restart) {
    Restart = true;
    return false;
  }
  if (d == TDescent::Empty) {
    FOwner.ClearPosition();
    return true;
  }
  try {
    bool eof = false, ok = true;
    if (!StepToVisible(leaf, pos, seq, true, Restart) && !Restart) {
      // Nothing visible from here on: the last visible key before it, at the end.
      bool moved = false;
      ok = StepBounded(false, leaf, pos, seq, moved, Restart);
      eof = true;
    }
    if (Restart) return false;
    if (ok) {
      TakePosition(*leaf, pos, seq);
      FBOF = false;
      FEOF = eof;
    } else {
      PutPage(leaf);
      FOwner.ClearPosition();
      return true;
    }
  } catch (...) {
    PutPage(leaf);
    throw;
  }
  PutPage(leaf);
  return true;
}

void TKOLVEXBTree::PositionAtRecordNumber(int32_t Value) {
  for (int32_t restarts = 0;; CountRestart(restarts)) {
    bool restart = false;
    if (PositionAtRecordNumberPass(Value, restart) || !restart) return;
  }
}

void TKOLVEXBTree::CollectKeyRange(TKOLVEXPage*& Page, TKOLVEXSparseBitmap& Bitmap, bool& Restart,
                                   int32_t& Pos, const uint8_t* EndKey) {
  Restart = false;
  TLeafWalk walk(*FIndexFile, Page->Number());
  // A leaf's record numbers go into the bitmap together: mostly many share a bitmap leaf.
  std::vector<int32_t> numbers;
  for (;;) {
    const int32_t n = Page->NumberOfKeys();
    numbers.clear();
    bool past = false;
    for (; Pos <= n; ++Pos) {
      if (CompareKeys(Page->GetKey(Pos), EndKey, FKeySize) > 0) {
        past = true;
        break;
      }
      numbers.push_back(Page->GetRecordNumber(Pos));
    }
    Bitmap.SetMembers(numbers);
    if (past) return;
    int32_t at = 0;
    if (!NextLeafPage(Page, Restart, at)) return;
    if (!walk.Enter(*Page)) {
      PutPage(Page);
      RaiseCorrupt();
    }
    Pos = at;
  }
}

int32_t TKOLVEXBTree::CountRecordRun(const TKOLVEXPage& Page, int32_t Limit, int32_t Pos,
                                     bool Forward) const {
  const int32_t n = Page.NumberOfKeys();
  if (Pos < 1 || Pos > n || Limit < 1) return 0;
  const int64_t first = Page.GetRecordNumber(Pos);
  int32_t count = 1;
  while (count < Limit) {
    const int32_t next = Forward ? Pos + count : Pos - count;
    if (next < 1 || next > n) break;
    if (Page.GetRecordNumber(next) != first + (Forward ? count : -count)) break;
    ++count;
  }
  return count;
}

}  // namespace kolvex

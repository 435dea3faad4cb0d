// The write side of the B-tree: inserting and removing keys with splits, first-key
// propagation, merging and borrowing of internal pages, and root growth and shrink.
//
// Shape rules (see btree.h for the invariants):
// - a page that overflows splits in two, the old page keeping the larger half of an odd
//   count; compressed leaves then shift entries until both halves fit their bytes; the
//   new page's first key and count join the parent, and a split root grows a new root;
// - a leaf left without keys is unlinked and freed; a leaf with keys is never merged;
// - an internal page below half its capacity merges with or borrows from a sibling under
//   the same parent; with only one entry in the parent there is no such sibling, and an
//   internal page left empty is then freed like an empty leaf (very large keys leave room
//   for two entries a page, so this is a real case and not only damage);
// - a root with a single child hands the root role down, as often as that holds.
//
// Before anything changes an insert finds out how many pages its splits will take and
// takes them from the free chain or the end of the file, so that a file that may not grow
// stops the insert with the tree untouched; a removal finds its key before it changes
// any count.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/index_page_format.h"
#include "engine/cursor/btree/btree.h"

namespace kolvex {
namespace {

// Moving whole entries (key, pointer, count, compression counts) between pages of one
// index: the entries lie back to back, KeySize + 10 bytes each.
size_t EntryBytes(const TKOLVEXPage& Page) { return Page.KeyFormat().EntrySize(); }

void AppendEntries(std::vector<uint8_t>& To, const TKOLVEXPage& Page) {
  const size_t bytes = size_t(Page.NumberOfKeys()) * EntryBytes(Page);
  To.insert(To.end(), Page.Data(), Page.Data() + bytes);
}

// Page receives Count entries from Entries[First...].
void PutEntries(TKOLVEXPage& Page, const std::vector<uint8_t>& Entries, size_t First, size_t Count) {
  const size_t es = EntryBytes(Page);
  Page.SetNumberOfKeys(uint16_t(Count));
  if (Count > 0) std::memcpy(Page.Data(), Entries.data() + First * es, Count * es);
  Page.MarkDirty();
}

}  // namespace

TKOLVEXPage* TKOLVEXBTree::GetWritePage(int32_t PageNumber) {
  if (PageNumber <= 0 || !FIndexFile->ValidPageNumber(PageNumber)) RaiseCorrupt();
  TKOLVEXPage* page = nullptr;
  // Writers hold the table write lock: there is no change to detect.
  if (!FIndexFile->GetPage(nullptr, FIndexPos, PageNumber, false, 0, page) || page == nullptr)
    RaiseCorrupt();
  return page;
}

int32_t TKOLVEXBTree::FindInsertPosition(const TKOLVEXPage& Page, const uint8_t* Key) const {
  int32_t pos = 0;
  const bool leaf = IsLeafPage(Page.PageType());
  // On a leaf the new key goes after the equal key or the last key below it, at the
  // front (0) when it is below every key.
  if (FindKeyInPage(Page, Key, FKeySize, pos) || !leaf) return pos;
  return CompareKeys(Page.GetKey(pos), Key, FKeySize) < 0 ? pos : 0;
}

int32_t TKOLVEXBTree::FindDeletePosition(const TKOLVEXPage& Page, const uint8_t* Key) const {
  int32_t pos = 0;
  FindKeyInPage(Page, Key, FKeySize, pos);
  return pos;
}

void TKOLVEXBTree::ReleaseHeld(THeldPages& Held, int32_t Below) {
  const int32_t end = std::clamp<int32_t>(Below, 0, int32_t(Held.size()));
  for (int32_t level = 0; level < end; ++level)
    if (Held[size_t(level)] != nullptr) PutPage(Held[size_t(level)]);
}

TKOLVEXPage* TKOLVEXBTree::DescendForUpdate(const uint8_t* Key, bool ForInsert,
                                            std::array<int32_t, MaxIndexLevels + 1>& Pages,
                                            THeldPages* Held) {
  // Only the levels down to the leaf are ever read: each is set on the way down, and
  // whatever lies below the leaf is left as it was.
  FCurIndexLevel = 1;
  int32_t number = FIndexFile->GetRootPageNumber(FIndexPos);
  TKOLVEXPage* page = GetWritePage(number);
  CheckTreePage(page, 1);
  int32_t parent = 0;
  for (;;) {
    Pages[FCurIndexLevel] = number;
    SetCurParentPage(parent);
    int32_t pos = 0;
    try {
      pos = ForInsert ? FindInsertPosition(*page, Key) : FindDeletePosition(*page, Key);
    } catch (...) {
      PutPage(page);
      throw;
    }
    SetCurKeyCount(pos);
    if (IsLeafPage(page->PageType())) return page;
    parent = number;
    number = page->GetRecordNumber(pos);
    if (Held != nullptr)
      (*Held)[FCurIndexLevel] = page;
    else
      PutPage(page);
    if (FCurIndexLevel >= MaxIndexLevels) RaiseCorrupt();
    page = GetWritePage(number);
    CheckTreePage(page, FCurIndexLevel + 1);
    ++FCurIndexLevel;
  }
}

// ===== one descent for a unique key's check and its insert ===================================================

bool TKOLVEXBTree::KeyExistsForInsert(const uint8_t* Key) {
  ForgetInsertPath();
  if (!HasIndex() || FIndexFile->GetRootPageNumber(FIndexPos) == 0) return false;
  std::array<int32_t, MaxIndexLevels + 1> pages{};
  THeldPages held{};
  TKOLVEXPage* leaf = nullptr;
  bool found = false;
  try {
    if (const TInsertPath* append = AppendPathFor(Key)) leaf = WalkInsertPath(*append, Key, pages, held);
    if (leaf == nullptr) leaf = DescendForUpdate(Key, true, pages, &held);
    const int32_t pos = CurKeyCount();
    // The insert goes after an equal key: one is there when the entry taken holds it.
    found = pos >= 1 && CompareKeys(leaf->GetKey(pos), Key, FKeySize) == 0;
  } catch (...) {
    PutPage(leaf);
    ReleaseHeld(held);
    throw;
  }
  if (found) {
    PutPage(leaf);
    ReleaseHeld(held, FCurIndexLevel);
    return true;
  }
  FInsertPath.LeafLevel = FCurIndexLevel;
  CopyPath(FInsertPath, pages, FCurIndexLevel);
  FInsertPath.KeySize = FKeySize;
  std::memcpy(FInsertPath.Key.data(), Key, FKeySize);
  FInsertPath.IndexPos = FIndexPos;
  // The path's pages stay held for the insert, with the stamps they have now.
  for (int32_t level = 1; level < FCurIndexLevel; ++level) {
    FInsertPathStamps[size_t(level)] = held[size_t(level)]->Stamp();
    FInsertPathHeld[size_t(level)] = held[size_t(level)];
  }
  FInsertPathStamps[FCurIndexLevel] = leaf->Stamp();
  FInsertPathHeld[FCurIndexLevel] = leaf;
  FInsertPathHeldLevels = FCurIndexLevel;
  return false;
}

void TKOLVEXBTree::ReleaseInsertPathPages() noexcept {
  const int32_t levels = FInsertPathHeldLevels;
  FInsertPathHeldLevels = 0;
  for (int32_t level = 1; level <= levels; ++level) {
    TKOLVEXPage*& page = FInsertPathHeld[size_t(level)];
    if (page != nullptr && FIndexFile != nullptr) FIndexFile->PutPage(page);
    page = nullptr;
  }
}

TKOLVEXPage* TKOLVEXBTree::TakeInsertPathPages(std::array<int32_t, MaxIndexLevels + 1>& Pages,
                                               THeldPages& Held) {
  const int32_t levels = FInsertPathHeldLevels;
  // Nothing may have changed a page since the check: whoever did would have had to
  // fetch it beside this hold, and then the path is walked again.
  for (int32_t level = 1; level <= levels; ++level)
    if (FInsertPathHeld[size_t(level)] == nullptr ||
        !(FInsertPathHeld[size_t(level)]->Stamp() == FInsertPathStamps[size_t(level)])) {
      ReleaseInsertPathPages();
      return nullptr;
    }
  FInsertPathHeldLevels = 0;
  TKOLVEXPage* leaf = FInsertPathHeld[size_t(levels)];
  FCurIndexLevel = uint8_t(levels);
  Pages[0] = 0;
  for (int32_t level = 1; level <= levels; ++level) {
    Pages[size_t(level)] = FInsertPath.Pages[size_t(level)];
    FIndexKeyCounters[size_t(level)] = FInsertPath.Positions[size_t(level)];
    FParentPages[size_t(level)] = level > 1 ? FInsertPath.Pages[size_t(level - 1)] : 0;
    if (level < levels) Held[size_t(level)] = FInsertPathHeld[size_t(level)];
    FInsertPathHeld[size_t(level)] = nullptr;
  }
  return leaf;
}

const TKOLVEXBTree::TInsertPath* TKOLVEXBTree::AppendPathFor(const uint8_t* Key) const {
  if (FIndexPos >= IndexPositionCount) return nullptr;
  const TInsertPath* path = FAppendPaths[FIndexPos].get();
  if (path == nullptr || path->IndexPos != FIndexPos || path->KeySize != FKeySize) return nullptr;
  return CompareKeys(path->Key.data(), Key, FKeySize) < 0 ? path : nullptr;
}

TKOLVEXPage* TKOLVEXBTree::FollowInsertPath(const uint8_t* Key,
                                            std::array<int32_t, MaxIndexLevels + 1>& Pages,
                                            THeldPages& Held) {
  // Used once at most; nothing below changes the kept path but this.
  const bool kept = FInsertPath.IndexPos == FIndexPos && FInsertPath.KeySize == FKeySize &&
                    std::memcmp(FInsertPath.Key.data(), Key, FKeySize) == 0;
  if (kept && FInsertPathHeldLevels == FInsertPath.LeafLevel) {
    FInsertPath.IndexPos = NoIndexPosition;
    if (TKOLVEXPage* leaf = TakeInsertPathPages(Pages, Held)) return leaf;
  }
  ForgetInsertPath();
  if (kept) return WalkInsertPath(FInsertPath, Key, Pages, Held);
  if (const TInsertPath* append = AppendPathFor(Key)) return WalkInsertPath(*append, Key, Pages, Held);
  return nullptr;
}

TKOLVEXPage* TKOLVEXBTree::WalkInsertPath(const TInsertPath& Path, const uint8_t* Key,
                                          std::array<int32_t, MaxIndexLevels + 1>& Pages,
                                          THeldPages& Held) {
  const TInsertPath& path = Path;
  if (path.LeafLevel < 1 || path.LeafLevel > MaxIndexLevels ||
      path.Pages[1] != FIndexFile->GetRootPageNumber(FIndexPos))
    return nullptr;
  // As in DescendForUpdate, only the levels down to the leaf are set and read.
  int32_t parent = 0;
  for (int32_t level = 1; level <= path.LeafLevel; ++level) {
    if (path.Pages[level] <= 0 || !FIndexFile->ValidPageNumber(path.Pages[level])) {
      ReleaseHeld(Held);
      return nullptr;
    }
    TKOLVEXPage* page = GetWritePage(path.Pages[level]);
    // Each page must still be a page of this tree at its level, name the next page of the
    // path in the entry taken, and that entry must be the one a search would take: the
    // last key not above the key (internal pages: the first entry when none is), the
    // neighbour after it above the key.
    const int32_t n = page->NumberOfKeys();
    const int32_t at = path.Positions[level];
    const bool leaf = level == path.LeafLevel;
    bool holds = IsTreePage(*page, level) && IsLeafPage(page->PageType()) == leaf &&
                 at >= (leaf ? 0 : 1) && at <= n;
    if (holds && at >= 1 && !(at == 1 && !leaf)) holds = CompareKeys(page->GetKey(at), Key, FKeySize) <= 0;
    if (holds && at < n) holds = CompareKeys(page->GetKey(at + 1), Key, FKeySize) > 0;
    if (holds && !leaf) holds = page->GetRecordNumber(at) == path.Pages[level + 1];
    if (!holds) {
      PutPage(page);
      ReleaseHeld(Held);
      return nullptr;
    }
    FCurIndexLevel = uint8_t(level);
    Pages[level] = path.Pages[level];
    SetCurParentPage(parent);
    SetCurKeyCount(at);
    if (leaf) return page;
    parent = path.Pages[level];
    Held[level] = page;
  }
  ReleaseHeld(Held);
  return nullptr;
}

// ===== insert ==============================================================================================

void TKOLVEXBTree::AddKey(const uint8_t* Key, int32_t RecordNumber) { InsertKey(Key, RecordNumber); }

void TKOLVEXBTree::InsertEntry(TKOLVEXPage& Page, const uint8_t* Key, int64_t LowerCount,
                               int32_t Pointer) {
  int32_t pos = CurKeyCount();
  Page.InsertKey(Key, pos);
  SetCurKeyCount(pos);
  Page.SetRecordNumber(pos, Pointer);
  Page.SetLowerKeyCount(pos, int32_t(LowerCount));
  Page.UpdateKeyCompression(pos, true, false);
}

void TKOLVEXBTree::InsertIntoPage(TKOLVEXPage& Page, const uint8_t* Key, int64_t LowerCount,
                                  int32_t Pointer) {
  InsertEntry(Page, Key, LowerCount, Pointer);
  FinishInsert(Page);
}

int32_t TKOLVEXBTree::PagesForSplits(const std::array<int32_t, MaxIndexLevels + 1>& Pages,
                                     int32_t LeafLevel) {
  // The leaf splits; each parent that is full splits in turn when it takes the new entry;
  // a root that splits also needs a new root.
  int32_t needed = 1;
  if (LeafLevel == 1) return needed + 1;
  for (int32_t level = LeafLevel - 1; level >= 1; --level) {
    TKOLVEXPage* page = GetWritePage(Pages[level]);
    const bool full = page->NumberOfKeys() >= page->MaximumKeys();
    PutPage(page);
    if (!full) return needed;
    ++needed;
  }
  return needed + 1;
}

TKOLVEXPage* TKOLVEXBTree::TakeSparePage() {
  if (FSparePages.empty()) return AllocatePage();
  TKOLVEXPage* page = FSparePages.back();
  FSparePages.pop_back();
  return page;
}

namespace {

// The keys before the path at one level of a descent: the counts of the entries before
// the one taken, or, where fewer entries follow it, the keys under the page (Under, its
// parent's count; -1 at the root, where it is not known) less the counts from it on.
// Under becomes the count of the entry taken, for the level below.
void CountKeysBefore(const TKOLVEXPage& Page, int32_t At, int64_t& Under, int64_t& KeysBefore) {
  const int32_t n = Page.NumberOfKeys();
  if (Under >= 0 && At > n / 2) {
    int64_t from = 0;
    for (int32_t i = At; i <= n; ++i) from += Page.GetLowerKeyCount(i);
    KeysBefore += Under - from;
  } else {
    KeysBefore += Page.GetPageKeyCount(At);
  }
  Under = Page.GetLowerKeyCount(At);
}

}  // namespace

void TKOLVEXBTree::InsertKey(const uint8_t* Key, int32_t RecordNumber) {
  RequireIndex();
  if (FIndexFile->GetRootPageNumber(FIndexPos) == 0) {
    ForgetInsertPath();
    TKOLVEXPage* page = AllocatePage();
    page->SetPageType(ptRootExternal);
    FCurIndexLevel = 1;
    ClearIndexKeyCounters();
    ClearParentPages();
    InsertEntry(*page, Key, 0, RecordNumber);
    SetRootPageNumber(page->Number());
    PutPage(page);
    return;
  }
  std::array<int32_t, MaxIndexLevels + 1> pages{};
  // The pages above the leaf stay held from the descent until their counts are raised.
  // Every way out of here leaves the array empty again, so it is not cleared for each key.
  THeldPages& held = FInsertHeld;
  TKOLVEXPage* leaf = nullptr;
  try {
    leaf = FollowInsertPath(Key, pages, held);
    if (leaf == nullptr) leaf = DescendForUpdate(Key, true, pages, &held);
  } catch (...) {
    ReleaseHeld(held);
    throw;
  }
  const int32_t leafLevel = FCurIndexLevel;
  bool note = FNoteInsertedKey && !FNoKeyStatistics;
  int32_t insertedAt = 0;
  int64_t keysBefore = 0;  // in the subtrees left of the path
  // Whether the key went past the end of the index: the last entry taken on every page.
  bool atEnd = true;
  try {
    InsertEntry(*leaf, Key, 0, RecordNumber);
    insertedAt = CurKeyCount();
    if (leaf->PageDataOverflowed()) {
      note = false;  // the key may move to the new page
      atEnd = false;  // and the path changes with the split
      try {
        const int32_t needed = PagesForSplits(pages, leafLevel);
        while (int32_t(FSparePages.size()) < needed) FSparePages.push_back(AllocatePage());
      } catch (...) {
        // Give the pages back in reverse, which restores the free chain as it was, and
        // take the key out again: the tree is as before.
        while (!FSparePages.empty()) {
          TKOLVEXPage* spare = FSparePages.back();
          FSparePages.pop_back();
          ReleasePage(spare);
        }
        const int32_t pos = CurKeyCount();
        leaf->UpdateKeyCompression(pos, false, false);
        int32_t at = pos;
        leaf->DeleteKey(at);
        throw;
      }
    }
    // The keys before the path at each level: the counts of the entries before the one
    // taken, or, where fewer entries follow it (an insert at the end of the index takes
    // the last), the keys under the page (its parent's count) less the counts from it on.
    int64_t under = -1;  // keys under the page at this level; not known for the root
    for (int32_t level = 1; level < leafLevel; ++level) {
      TKOLVEXPage*& page = held[size_t(level)];
      if (page == nullptr) RaiseCorrupt();
      const int32_t at = FIndexKeyCounters[level];
      atEnd = atEnd && at == page->NumberOfKeys();
      if (note) CountKeysBefore(*page, at, under, keysBefore);
      page->IncLowerKeyCount(at);
      PutPage(page);
    }
    FCurIndexLevel = uint8_t(leafLevel);
    FinishInsert(*leaf);
  } catch (...) {
    ReleaseHeld(held);
    PutPage(leaf);
    throw;
  }
  KeepAppendPath(Key, pages, leafLevel, atEnd && insertedAt == leaf->NumberOfKeys() ? insertedAt : 0);
  if (note) NoteInsertedKey(*leaf, insertedAt, keysBefore + insertedAt);
  PutPage(leaf);
  // Only a damaged tree leaves spares behind; they go back to the free chain.
  while (!FSparePages.empty()) {
    TKOLVEXPage* spare = FSparePages.back();
    FSparePages.pop_back();
    ReleasePage(spare);
  }
}

// ===== a run of ascending keys past the end ================================================================

bool TKOLVEXBTree::KeyAboveLast(const uint8_t* Key) {
  RequireIndex();
  int32_t number = FIndexFile->GetRootPageNumber(FIndexPos);
  if (number == 0) return true;
  TKOLVEXPage* page = GetWritePage(number);
  CheckTreePage(page, 1);
  try {
    for (int32_t level = 1;; ++level) {
      const int32_t n = page->NumberOfKeys();
      if (IsLeafPage(page->PageType())) {
        const bool above = CompareKeys(page->GetKey(n), Key, FKeySize) < 0;
        PutPage(page);
        return above;
      }
      number = page->GetRecordNumber(n);
      PutPage(page);
      if (level >= MaxIndexLevels) RaiseCorrupt();
      page = GetWritePage(number);
      CheckTreePage(page, level + 1);
    }
  } catch (...) {
    PutPage(page);
    throw;
  }
}

bool TKOLVEXBTree::AppendKeys(const uint8_t* Keys, const int32_t* RecordNumbers, int32_t Count) {
  RequireIndex();
  const size_t keySize = FKeySize;
  auto key = [&](int32_t I) { return Keys + size_t(I) * keySize; };
  for (int32_t i = 1; i < Count; ++i)
    if (CompareKeys(key(i - 1), key(i), FKeySize) >= 0) return false;
  if (Count <= 0) return true;
  ForgetInsertPath();
  int32_t i = 0;
  bool first = true;
  while (i < Count) {
    if (FIndexFile->GetRootPageNumber(FIndexPos) == 0) {
      InsertKey(key(i), RecordNumbers[i]);
      ++i;
      first = false;
      continue;
    }
    std::array<int32_t, MaxIndexLevels + 1> pages{};
    THeldPages& held = FInsertHeld;
    TKOLVEXPage* leaf = nullptr;
    int32_t added = 0;
    try {
      leaf = DescendForUpdate(key(i), true, pages, &held);
      const int32_t leafLevel = FCurIndexLevel;
      // A key above every key takes the last entry of every page on the way down.
      const int32_t n = leaf->NumberOfKeys();
      bool atEnd = CurKeyCount() == n && CompareKeys(leaf->GetKey(n), key(i), FKeySize) < 0;
      for (int32_t level = 1; level < leafLevel && atEnd; ++level)
        atEnd = held[size_t(level)] != nullptr && FIndexKeyCounters[level] == held[size_t(level)]->NumberOfKeys();
      if (!atEnd) {
        PutPage(leaf);
        ReleaseHeld(held);
        // Only the first key can lie below the last one: those after it ascend from it.
        if (first) return false;
        RaiseCorrupt();
      }
      first = false;
      // The leaf takes keys at its end until one more would not fit; that one goes in
      // through the single insert, which splits the leaf.
      while (i < Count) {
        SetCurKeyCount(leaf->NumberOfKeys());
        InsertEntry(*leaf, key(i), 0, RecordNumbers[i]);
        if (leaf->PageDataOverflowed()) {
          int32_t at = CurKeyCount();
          leaf->UpdateKeyCompression(at, false, false);
          leaf->DeleteKey(at);
          break;
        }
        ++added;
        ++i;
      }
      for (int32_t level = 1; level < leafLevel; ++level) {
        TKOLVEXPage*& page = held[size_t(level)];
        const int32_t at = FIndexKeyCounters[level];
        page->SetLowerKeyCount(at, page->GetLowerKeyCount(at) + added);
        PutPage(page);
      }
      FCurIndexLevel = uint8_t(leafLevel);
      if (added > 0) KeepAppendPath(key(i - 1), pages, leafLevel, leaf->NumberOfKeys());
      PutPage(leaf);
    } catch (...) {
      ReleaseHeld(held);
      PutPage(leaf);
      throw;
    }
    if (i < Count) {
      InsertKey(key(i), RecordNumbers[i]);
      ++i;
    }
  }
  return true;
}

void TKOLVEXBTree::CopyPath(TInsertPath& Path, const std::array<int32_t, MaxIndexLevels + 1>& Pages,
                            int32_t LeafLevel) const {
  const size_t levels = size_t(std::clamp<int32_t>(LeafLevel, 0, MaxIndexLevels)) + 1;
  std::copy_n(Pages.begin(), levels, Path.Pages.begin());
  std::copy_n(FIndexKeyCounters.begin(), levels, Path.Positions.begin());
}

void TKOLVEXBTree::KeepAppendPath(const uint8_t* Key, const std::array<int32_t, MaxIndexLevels + 1>& Pages,
                                  int32_t LeafLevel, int32_t LeafPosition) {
  if (FIndexPos >= IndexPositionCount) return;
  std::unique_ptr<TInsertPath>& path = FAppendPaths[FIndexPos];
  if (LeafPosition < 1) {
    if (path) path->IndexPos = NoIndexPosition;
    return;
  }
  if (!path) path = std::make_unique<TInsertPath>();
  path->LeafLevel = LeafLevel;
  CopyPath(*path, Pages, LeafLevel);
  path->Positions[size_t(LeafLevel)] = LeafPosition;
  path->KeySize = FKeySize;
  std::memcpy(path->Key.data(), Key, FKeySize);
  path->IndexPos = FIndexPos;
}

void TKOLVEXBTree::NoteInsertedKey(const TKOLVEXPage& Leaf, int32_t KeyCounter, int64_t Sequence) noexcept {
  FNoteInsertedKey = false;
  FInsertedIndexPos = NoIndexPosition;
  try {
    FInsertedLeaf->CopyPage(Leaf);
    FInsertedIndexPos = FIndexPos;
    FInsertedKeyCounter = KeyCounter;
    FInsertedSequence = int32_t(Sequence);
  } catch (...) {
    // Nothing noted: the writer searches for its key instead.
  }
}

bool TKOLVEXBTree::PositionAtInsertedKey(int32_t RecordNumber, uint64_t Generation) {
  const bool noted = FInsertedIndexPos == FIndexPos && HasIndex();
  ForgetInsertedKey();
  // Anything written to the index file since the writer's last key, by whomever, may have
  // moved the key or changed its rank.
  if (!noted || FIndexFile->ContentGeneration() != Generation) return false;
  if (FInsertedKeyCounter < 1 || FInsertedKeyCounter > FInsertedLeaf->NumberOfKeys() ||
      FInsertedLeaf->GetRecordNumber(FInsertedKeyCounter) != RecordNumber)
    return false;
  FCurrentPage.swap(FInsertedLeaf);
  FPositionIndexPos = FIndexPos;
  FCurKeyCounter = FInsertedKeyCounter;
  FSequenceNumber = FInsertedSequence;
  FBOF = FEOF = false;
  return true;
}

void TKOLVEXBTree::FinishInsert(TKOLVEXPage& Page) {
  if (CurKeyCount() == 1) PropagateFirstKey(Page, Page.GetKey(1));
  if (!Page.PageDataOverflowed()) return;
  const bool wasRoot = Page.PageType() == ptRoot || Page.PageType() == ptRootExternal;
  TKOLVEXPage* newPage = TakeSparePage();
  try {
    SplitPage(Page, *newPage);
    if (wasRoot) {
      if (FCurIndexLevel != 1) {
        ErrorContext c;
        c.TableName = FIndexFile->TableName();
        c.DatabaseName = FIndexFile->ProperDatabaseName();
        GetEngineManager()->RaiseError(KOLVEX_TABLEFULL, c);
      }
      TKOLVEXPage* root = TakeSparePage();
      root->SetPageType(ptRoot);
      int32_t at = 0;
      root->InsertKey(Page.GetKey(1), at);
      root->SetRecordNumber(at, Page.Number());
      root->SetLowerKeyCount(at, int32_t(Page.TotalLowerKeyCount()));
      root->InsertKey(newPage->GetKey(1), at);
      root->SetRecordNumber(at, newPage->Number());
      root->SetLowerKeyCount(at, int32_t(newPage->TotalLowerKeyCount()));
      SetRootPageNumber(root->Number());
      PutPage(root);
    } else {
      const int32_t parentNumber = CurParentPage();
      if (parentNumber == 0) RaiseCorrupt();
      TKOLVEXPage* parent = GetWritePage(parentNumber);
      DecIndexLevel();
      try {
        parent->SetLowerKeyCount(CurKeyCount(), int32_t(Page.TotalLowerKeyCount()));
        InsertIntoPage(*parent, newPage->GetKey(1), newPage->TotalLowerKeyCount(),
                       newPage->Number());
      } catch (...) {
        PutPage(parent);
        throw;
      }
      PutPage(parent);
      IncIndexLevel();
    }
  } catch (...) {
    PutPage(newPage);
    throw;
  }
  PutPage(newPage);
}

void TKOLVEXBTree::SplitPage(TKOLVEXPage& Page, TKOLVEXPage& NewPage) {
  const int32_t n = Page.NumberOfKeys();
  const int32_t moved = n / 2, kept = n - moved;
  const uint8_t type = IsLeafPage(Page.PageType()) ? ptExternal : ptInternal;
  Page.SetPageType(type);
  NewPage.SetPageType(type);
  {
    // Straight from one page into the other: no copy of the whole page on the way.
    const size_t es = EntryBytes(Page);
    NewPage.SetNumberOfKeys(uint16_t(moved));
    if (moved > 0) std::memcpy(NewPage.Data(), Page.Data() + size_t(kept) * es, size_t(moved) * es);
    NewPage.MarkDirty();
    Page.SetNumberOfKeys(uint16_t(kept));
  }
  const int32_t right = Page.RightNumber();
  if (right != 0) {
    TKOLVEXPage* r = GetWritePage(right);
    r->SetLeftNumber(NewPage.Number());
    PutPage(r);
  }
  NewPage.SetRightNumber(right);
  NewPage.SetLeftNumber(Page.Number());
  Page.SetRightNumber(NewPage.Number());

  if (IsCompressedLeaf(Page.KeyFormat(), type)) {
    const uint32_t room = Page.DataSize();
    Page.CalcCompressedSize();
    // The new page's first key has no predecessor now and is stored whole.
    NewPage.SetLeadingCount(1, 0);
    NewPage.SetTrailingCount(
        1, UsesTrailingCount(FKeyCompressionType) ? NewPage.CalcTrailingCount(1, 0) : 0);
    NewPage.CalcCompressedSize();
    std::vector<uint8_t> key(FKeySize);
    while (Page.CompressedSize() > room && Page.NumberOfKeys() > 1) {
      int32_t last = Page.NumberOfKeys();
      std::memcpy(key.data(), Page.GetKey(last), FKeySize);
      const int32_t pointer = Page.GetRecordNumber(last);
      Page.UpdateKeyCompression(last, false, false);
      Page.DeleteKey(last);
      int32_t at = 0;
      NewPage.InsertKey(key.data(), at);
      NewPage.SetRecordNumber(at, pointer);
      NewPage.UpdateKeyCompression(at, true, false);
    }
    while (NewPage.CompressedSize() > room && NewPage.NumberOfKeys() > 1) {
      std::memcpy(key.data(), NewPage.GetKey(1), FKeySize);
      const int32_t pointer = NewPage.GetRecordNumber(1);
      NewPage.UpdateKeyCompression(1, false, false);
      int32_t first = 1;
      NewPage.DeleteKey(first);
      int32_t at = Page.NumberOfKeys();
      Page.InsertKey(key.data(), at);
      Page.SetRecordNumber(at, pointer);
      Page.UpdateKeyCompression(at, true, false);
    }
  }
  if (Page.PageDataOverflowed() || NewPage.PageDataOverflowed()) RaiseCorrupt();
}

void TKOLVEXBTree::PropagateFirstKey(const TKOLVEXPage& /*Page*/, const uint8_t* Key) {
  const uint8_t level = FCurIndexLevel;
  try {
    while (CurParentPage() != 0) {
      TKOLVEXPage* parent = GetWritePage(CurParentPage());
      DecIndexLevel();
      const int32_t c = std::max(CurKeyCount(), 1);
      if (c > parent->NumberOfKeys()) {
        PutPage(parent);
        RaiseCorrupt();
      }
      if (std::memcmp(parent->GetKey(c), Key, FKeySize) == 0) {
        PutPage(parent);
        break;
      }
      parent->UpdateKey(Key, c);
      PutPage(parent);
      // Only a first entry carries its key further up.
      if (c != 1) break;
    }
  } catch (...) {
    FCurIndexLevel = level;
    throw;
  }
  FCurIndexLevel = level;
}

// ===== delete ===============================================================================================

void TKOLVEXBTree::RemoveKey(const uint8_t* Key) {
  RequireIndex();
  DeleteKeyFromTree(Key);
}

void TKOLVEXBTree::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
  RemoveKey(OldKey);
  InsertKey(NewKey, RecordNumber);
}

void TKOLVEXBTree::RaiseKeyViolation() const {
  ErrorContext c;
  c.IndexName = FIndexName.empty() ? PrimaryIndexErrorName : FIndexName;
  if (FIndexFile != nullptr) {
    c.TableName = FIndexFile->TableName();
    c.DatabaseName = FIndexFile->ProperDatabaseName();
  }
  GetEngineManager()->RaiseError(KOLVEX_KEYVIOL, c);
}

void TKOLVEXBTree::DeleteKeyFromTree(const uint8_t* Key) {
  if (FIndexFile->GetRootPageNumber(FIndexPos) == 0) RaiseCorrupt();
  std::array<int32_t, MaxIndexLevels + 1> pages{};
  TKOLVEXPage* leaf = DescendForUpdate(Key, false, pages);
  const int32_t leafLevel = FCurIndexLevel;
  const int32_t pos = CurKeyCount();
  // The key must be there before any count changes.
  if (pos < 1 || pos > leaf->NumberOfKeys() || CompareKeys(leaf->GetKey(pos), Key, FKeySize) != 0) {
    PutPage(leaf);
    RaiseCorrupt();
  }
  const bool note = FNoteInsertedKey && !FNoKeyStatistics;
  FNoteInsertedKey = false;
  // A place noted in this index may not hold once a key is out of it.
  if (FInsertedIndexPos == FIndexPos) FInsertedIndexPos = NoIndexPosition;
  int64_t keysBefore = 0;  // in the subtrees left of the path, as an insert counts them
  try {
    int64_t under = -1;
    for (int32_t level = 1; level < leafLevel; ++level) {
      TKOLVEXPage* page = GetWritePage(pages[level]);
      const int32_t at = FIndexKeyCounters[level];
      if (note) CountKeysBefore(*page, at, under, keysBefore);
      page->DecLowerKeyCount(at);
      PutPage(page);
    }
    FCurIndexLevel = uint8_t(leafLevel);
  } catch (...) {
    PutPage(leaf);
    throw;
  }
  RemoveFromPage(leaf, note ? keysBefore : -1);
}

// Takes over the caller's hold on Page: it is released (or freed) on every path.
void TKOLVEXBTree::RemoveFromPage(TKOLVEXPage*& Page, int64_t NoteKeysBefore) {
  try {
    int32_t pos = CurKeyCount();
    const int32_t deletedAt = pos;
    Page->UpdateKeyCompression(pos, false, false);
    Page->DeleteKey(pos);
    SetCurKeyCount(pos);
    // The key that followed the deleted one now stands at its entry; a leaf is never
    // merged or rebalanced here, only freed once empty.
    if (NoteKeysBefore >= 0 && IsLeafPage(Page->PageType()) && deletedAt >= 1 &&
        deletedAt <= Page->NumberOfKeys())
      NoteInsertedKey(*Page, deletedAt, NoteKeysBefore + deletedAt);
    if (Page->NumberOfKeys() > 0 && pos == 1) PropagateFirstKey(*Page, Page->GetKey(1));
    const bool hasParent = CurParentPage() != 0;
    if (!IsLeafPage(Page->PageType())) {
      if (hasParent) {
        if (Page->NumberOfKeys() == 0 || Page->NumberOfKeys() < int32_t(Page->MaximumKeys() / 2))
          RebalanceInternal(Page);
      } else if (Page->NumberOfKeys() == 1) {
        CollapseRoot(Page);
      } else if (Page->NumberOfKeys() == 0) {
        Page->SetLeftNumber(0);
        ReleasePage(Page);
        SetRootPageNumber(0);
      }
    } else if (Page->NumberOfKeys() == 0) {
      if (hasParent) {
        RemoveEmptyPage(Page);
      } else {
        Page->SetLeftNumber(0);
        ReleasePage(Page);
        SetRootPageNumber(0);
      }
    }
  } catch (...) {
    PutPage(Page);
    throw;
  }
  PutPage(Page);
}

void TKOLVEXBTree::RemoveEmptyPage(TKOLVEXPage*& Page) {
  const int32_t left = Page->LeftNumber(), right = Page->RightNumber();
  if (right != 0) {
    TKOLVEXPage* r = GetWritePage(right);
    r->SetLeftNumber(left);
    PutPage(r);
  }
  if (left != 0) {
    TKOLVEXPage* l = GetWritePage(left);
    l->SetRightNumber(right);
    PutPage(l);
  }
  Page->SetLeftNumber(0);
  Page->SetRightNumber(0);
  ReleasePage(Page);
  TKOLVEXPage* parent = GetWritePage(CurParentPage());
  DecIndexLevel();
  RemoveFromPage(parent);
  IncIndexLevel();
}

void TKOLVEXBTree::CollapseRoot(TKOLVEXPage*& Root) {
  // The root hands its role to its only child, as long as that child has a single
  // child itself.
  while (Root->PageType() == ptRoot && Root->NumberOfKeys() == 1) {
    TKOLVEXPage* child = GetWritePage(Root->GetRecordNumber(1));
    if (!IsTreePage(*child, 2)) {
      PutPage(child);
      RaiseCorrupt();
    }
    child->SetPageType(IsLeafPage(child->PageType()) ? ptRootExternal : ptRoot);
    child->SetLeftNumber(0);
    child->SetRightNumber(0);
    SetRootPageNumber(child->Number());
    Root->SetLeftNumber(0);
    Root->SetRightNumber(0);
    ReleasePage(Root);
    Root = child;
  }
}

void TKOLVEXBTree::RebalanceInternal(TKOLVEXPage*& Page) {
  TKOLVEXPage* parent = GetWritePage(CurParentPage());
  DecIndexLevel();
  const int32_t c = CurKeyCount();
  const int32_t entries = parent->NumberOfKeys();
  if (c < 1 || c > entries) {
    PutPage(parent);
    RaiseCorrupt();
  }
  if (entries == 1) {
    // No sibling under this parent: a sibling found through the level's links belongs to
    // another parent, and merging with it would leave both parents wrong. An empty page
    // is removed like an empty leaf; one with keys stays as it is.
    PutPage(parent);
    IncIndexLevel();
    if (Page->NumberOfKeys() == 0) RemoveEmptyPage(Page);
    return;
  }
  const uint32_t capacity = Page->MaximumKeys();
  if (c > 1) {
    const int32_t leftNumber = parent->GetRecordNumber(c - 1);
    if (leftNumber != Page->LeftNumber()) {
      PutPage(parent);
      RaiseCorrupt();
    }
    TKOLVEXPage* left = GetWritePage(leftNumber);
    if (!IsTreePage(*left, 2) || IsLeafPage(left->PageType())) {
      PutPage(left);
      PutPage(parent);
      RaiseCorrupt();
    }
    if (uint32_t(Page->NumberOfKeys() + left->NumberOfKeys()) < capacity) {
      MergeIntoLeft(*Page, *left);
      parent->SetLowerKeyCount(c - 1, int32_t(left->TotalLowerKeyCount()));
      PutPage(left);
      ReleasePage(Page);
      RemoveFromPage(parent);  // entry c, the path's position at this level
    } else {
      BalanceWithLeft(*Page, *left);
      parent->UpdateKey(Page->GetKey(1), c);
      parent->SetLowerKeyCount(c, int32_t(Page->TotalLowerKeyCount()));
      parent->SetLowerKeyCount(c - 1, int32_t(left->TotalLowerKeyCount()));
      PutPage(left);
      PutPage(parent);
    }
  } else {
    const int32_t rightNumber = parent->GetRecordNumber(2);
    if (rightNumber != Page->RightNumber()) {
      PutPage(parent);
      RaiseCorrupt();
    }
    TKOLVEXPage* right = GetWritePage(rightNumber);
    if (!IsTreePage(*right, 2) || IsLeafPage(right->PageType())) {
      PutPage(right);
      PutPage(parent);
      RaiseCorrupt();
    }
    if (uint32_t(Page->NumberOfKeys() + right->NumberOfKeys()) < capacity) {
      MergeIntoRight(*Page, *right);
      parent->UpdateKey(right->GetKey(1), 2);
      parent->SetLowerKeyCount(2, int32_t(right->TotalLowerKeyCount()));
      PutPage(right);
      ReleasePage(Page);
      RemoveFromPage(parent);  // entry 1
    } else {
      BalanceWithRight(*Page, *right);
      parent->SetLowerKeyCount(1, int32_t(Page->TotalLowerKeyCount()));
      parent->UpdateKey(right->GetKey(1), 2);
      parent->SetLowerKeyCount(2, int32_t(right->TotalLowerKeyCount()));
      PutPage(right);
      // A page that was left empty now starts with its sibling's old first key, which
      // becomes the first key of the parent and maybe of its ancestors.
      if (std::memcmp(parent->GetKey(1), Page->GetKey(1), FKeySize) != 0) {
        parent->UpdateKey(Page->GetKey(1), 1);
        try {
          PropagateFirstKey(*parent, parent->GetKey(1));
        } catch (...) {
          PutPage(parent);
          throw;
        }
      }
      PutPage(parent);
    }
  }
  IncIndexLevel();
}

void TKOLVEXBTree::BalanceWithLeft(TKOLVEXPage& Page, TKOLVEXPage& Left) {
  std::vector<uint8_t> all;
  AppendEntries(all, Left);
  AppendEntries(all, Page);
  const size_t total = size_t(Left.NumberOfKeys()) + Page.NumberOfKeys();
  const size_t keepLeft = total - total / 2;
  PutEntries(Left, all, 0, keepLeft);
  PutEntries(Page, all, keepLeft, total / 2);
}

void TKOLVEXBTree::BalanceWithRight(TKOLVEXPage& Page, TKOLVEXPage& Right) {
  std::vector<uint8_t> all;
  AppendEntries(all, Page);
  AppendEntries(all, Right);
  const size_t total = size_t(Right.NumberOfKeys()) + Page.NumberOfKeys();
  const size_t keepPage = total / 2;
  PutEntries(Page, all, 0, keepPage);
  PutEntries(Right, all, keepPage, total - keepPage);
}

void TKOLVEXBTree::MergeIntoLeft(TKOLVEXPage& Page, TKOLVEXPage& Left) {
  std::vector<uint8_t> all;
  AppendEntries(all, Left);
  AppendEntries(all, Page);
  PutEntries(Left, all, 0, size_t(Left.NumberOfKeys()) + Page.NumberOfKeys());
  const int32_t right = Page.RightNumber();
  Left.SetRightNumber(right);
  if (right != 0) {
    TKOLVEXPage* r = GetWritePage(right);
    r->SetLeftNumber(Left.Number());
    PutPage(r);
  }
  Page.SetNumberOfKeys(0);
  Page.SetLeftNumber(0);
  Page.SetRightNumber(0);
}

void TKOLVEXBTree::MergeIntoRight(TKOLVEXPage& Page, TKOLVEXPage& Right) {
  std::vector<uint8_t> all;
  AppendEntries(all, Page);
  AppendEntries(all, Right);
  PutEntries(Right, all, 0, size_t(Right.NumberOfKeys()) + Page.NumberOfKeys());
  const int32_t left = Page.LeftNumber();
  Right.SetLeftNumber(left);
  if (left != 0) {
    TKOLVEXPage* l = GetWritePage(left);
    l->SetRightNumber(Right.Number());
    PutPage(l);
  }
  Page.SetNumberOfKeys(0);
  Page.SetLeftNumber(0);
  Page.SetRightNumber(0);
}

// --- many records' keys at once ---------------------------------------------------------------------------
// For a delete of many rows: removing their keys one by one descends the tree for every
// key and merges and rebalances pages over and over; here the leaves are read once, in
// order, and the keys that stay go into a new tree built in one pass. The old pages go on
// the free chain first, so the new tree takes them again and the file does not grow.
void TKOLVEXBTree::RemoveRecordKeys(const TKOLVEXSparseBitmap& Records, int64_t Expected) {
  RequireIndex();
  const int32_t root = FIndexFile->GetRootPageNumber(FIndexPos);
  if (root == 0) {
    if (Expected != 0) RaiseCorrupt();
    return;
  }
  const size_t keySize = FKeySize;
  std::vector<uint8_t> keys;
  std::vector<int32_t> numbers;
  int64_t removed = 0;
  // Down the left edge to the first leaf.
  int32_t level = 1;
  TKOLVEXPage* page = GetWritePage(root);
  CheckTreePage(page, level);
  while (!IsLeafPage(page->PageType())) {
    const int32_t child = page->GetRecordNumber(1);
    PutPage(page);
    page = GetWritePage(child);
    CheckTreePage(page, ++level);
  }
  // Along the leaf chain. A chain longer than the file has pages loops: a damaged index.
  const int64_t pageLimit = int64_t(FIndexFile->BlocksInUse());
  try {
    for (int64_t pages = 1;; ++pages) {
      const int32_t count = page->NumberOfKeys();
      for (int32_t i = 1; i <= count; ++i) {
        const int32_t number = page->GetRecordNumber(i);
        if (number >= 1 && Records.BitSet(number)) {
          ++removed;
          continue;
        }
        const uint8_t* key = page->GetKey(i);
        keys.insert(keys.end(), key, key + keySize);
        numbers.push_back(number);
      }
      const int32_t next = page->RightNumber();
      PutPage(page);
      if (next == 0) break;
      if (pages >= pageLimit) RaiseCorrupt();
      page = GetWritePage(next);
      CheckTreePage(page, level);
    }
  } catch (...) {
    PutPage(page);
    throw;
  }
  if (removed != Expected) RaiseCorrupt();
  FreeIndexPages(root);
  SetRootPageNumber(0);
  BuildIndex(keys, numbers, {});
}

}  // namespace kolvex

// Consistency checks of the B-tree for repair and verify: one key followed from the root
// to its leaf, and a whole subtree walked with its first keys, record numbers and counts.
// A damaged tree gives false, not an error: the caller decides to rebuild the index.
#include <cstring>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/btree/btree.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_key.h"

namespace kolvex {

// Checks one key or a whole subtree of the current index by reading its pages, reporting damage as
// false. VerifyKey descends from the root and leaves in FVerifyPaths the key range that led to the
// leaf, so that VerifyPathLeadsTo can send a following key straight to that leaf. Those range
// tests use CompareAsSearch, which compares raw bytes for plain layouts and goes through
// CompareKeys for full-text and other ones. VerifyIndexPage instead recurses through
// VerifySubtree, adding up leaf entries on the way back. Both entry points turn
// KOLVEX_INDEXCORRUPT into false and let other errors through.
int TKOLVEXBTree::CompareAsSearch(const uint8_t* PageKey, const uint8_t* Key) const {
  return FKeyLayout->PlainBytes && !FKeyLayout->FullText ? CompareKeyBytes(PageKey, Key, FKeySize)
                                                         : CompareKeys(PageKey, Key, FKeySize);
}

// True when a search for Key would take the remembered entry on every level. The path must first
// match the current file, index, key layout, content generation and root, since a change in any of
// them makes its bounds meaningless.
bool TKOLVEXBTree::VerifyPathLeadsTo(const TVerifyPath& Path, const uint8_t* Key) const {
  const TVerifyPath& p = Path;
  if (p.Leaf == 0 || p.File != FIndexFile || p.IndexPos != FIndexPos || p.Layout != FKeyLayout ||
      p.KeySize != int32_t(FKeySize) || p.Generation != FIndexFile->ContentGeneration() ||
      p.Root != FIndexFile->GetRootPageNumber(FIndexPos))
    return false;
  for (int32_t level = 0; level < p.Levels; ++level) {
    const uint8_t* low = p.Bounds.data() + size_t(2 * level) * FKeySize;
    if (p.HasLow[size_t(level)] && CompareAsSearch(low, Key) > 0) return false;
    // The upper bound is exclusive: with entries 10, 20 and 30 and the path through 20, keys from
    // 20 up to but not including 30 pass, while 30 itself belongs to the next entry.
    if (p.HasHigh[size_t(level)] && CompareAsSearch(low + FKeySize, Key) <= 0) return false;
  }
  return true;
}

bool TKOLVEXBTree::VerifyKey(const uint8_t* Key, int32_t RecordNumber) {
  if (!HasIndex()) return false;
  FVerifyEntryKey.resize(FKeySize);
  // Resized before the reference below is taken, because a resize could move the elements.
  if (FVerifyPaths.size() != size_t(IndexPositionCount)) FVerifyPaths.resize(size_t(IndexPositionCount));
  // (A path is taken only for the index it was kept for: see VerifyPathLeadsTo.)
  TVerifyPath& path = FVerifyPaths[size_t(FIndexPos % IndexPositionCount)];
  try {
    if (VerifyPathLeadsTo(path, Key)) {
      // The leaf a search would end on, unchanged since it was reached from the root with
      // every entry on the way checked: only its own search is left.
      TKOLVEXPage* leaf = nullptr;
      // If the page cannot be had, control falls through to the full descent.
      if (GetPage(path.Leaf, leaf)) {
        int32_t pos = 0;
        bool ok = false;
        try {
          ok = FindKeyInPage(*leaf, Key, FKeySize, pos) && leaf->GetRecordNumber(pos) == RecordNumber;
        } catch (...) {
          PutPage(leaf);
          throw;
        }
        PutPage(leaf);
        return ok;
      }
    }
    for (int32_t restarts = 0;; CountRestart(restarts)) {
      // Zero marks the path unusable while its bounds are rewritten, so a return or restart
      // halfway leaves nothing to be trusted.
      path.Leaf = 0;
      path.Levels = 0;
      // Bounds are kept only on a search whose comparisons cannot differ from a page's own
      // order (a full-text key is not kept).
      bool keep = !FKeyLayout->FullText;
      path.Bounds.resize(size_t(2 * MaxIndexLevels) * FKeySize);
      TKOLVEXPage* page = nullptr;
      bool restart = false;
      if (!GetRootPage(page, restart)) {
        if (restart) continue;
        return false;
      }
      for (int32_t level = 1;; ++level) {
        int32_t pos = 0;
        const bool found = FindKeyInPage(*page, Key, FKeySize, pos);
        if (IsLeafPage(page->PageType())) {
          const bool ok = found && page->GetRecordNumber(pos) == RecordNumber;
          // Kept even when the key is missing or has another record number: the path tells which
          // keys end on this leaf, not that they are in it.
          if (keep) {
            path.File = FIndexFile;
            path.IndexPos = FIndexPos;
            path.Layout = FKeyLayout;
            path.KeySize = int32_t(FKeySize);
            path.Generation = FIndexFile->ContentGeneration();
            path.Root = FIndexFile->GetRootPageNumber(FIndexPos);
            path.Leaf = page->Number();
          }
          PutPage(page);
          return ok;
        }
        const int32_t n = page->NumberOfKeys();
        if (keep && level - 1 < MaxIndexLevels) {
          const uint64_t generation = FIndexFile->ContentGeneration();
          // The marks of pages already found in order hold for one content generation, file and
          // key layout; any difference discards them.
          if (path.SortedGeneration != generation || path.SortedFile != FIndexFile ||
              path.SortedLayout != FKeyLayout || path.SortedKeySize != int32_t(FKeySize)) {
            path.Sorted.fill(0);
            path.SortedGeneration = generation;
            path.SortedFile = FIndexFile;
            path.SortedLayout = FKeyLayout;
            path.SortedKeySize = int32_t(FKeySize);
          }
          int32_t& sorted = path.Sorted[size_t(level - 1)];
          if (sorted != page->Number()) {
            // Bounds mean something only if the keys rise strictly. The page number is remembered
            // per level, so a run of keys through the same page pays for these n - 1 comparisons
            // once.
            for (int32_t i = 1; i < n && keep; ++i) keep = CompareAsSearch(page->GetKey(i), page->GetKey(i + 1)) < 0;
            sorted = keep ? page->Number() : 0;
          }
          // Two keys per level, low then high: level 2 with 20-byte keys uses offsets 40 and 60.
          uint8_t* low = path.Bounds.data() + size_t(2 * (level - 1)) * FKeySize;
          // The first entry sets no lower bound and the last no upper one; a level above may still
          // limit the key.
          path.HasLow[size_t(level - 1)] = pos > 1;
          path.HasHigh[size_t(level - 1)] = pos < n;
          if (pos > 1) std::memcpy(low, page->GetKey(pos), FKeySize);
          if (pos < n) std::memcpy(low + FKeySize, page->GetKey(pos + 1), FKeySize);
          path.Levels = level;
        } else {
          keep = false;
        }
        // Copied because the parent is released before the child is fetched.
        std::memcpy(FVerifyEntryKey.data(), page->GetKey(pos), FKeySize);
        const int32_t child = page->GetRecordNumber(pos);
        PutPage(page);
        if (!GetChildPage(child, level, page)) {
          restart = true;
          break;
        }
        // The parent's entry must equal the child's first key byte for byte, which is stricter
        // than comparing equal in index order.
        const bool same = std::memcmp(FVerifyEntryKey.data(), page->GetKey(1), FKeySize) == 0;
        if (!same) {
          PutPage(page);
          return false;
        }
      }
    }
  } catch (const EKOLVEXEngineError& e) {
    path.Leaf = 0;
    if (e.ErrorCode == KOLVEX_INDEXCORRUPT) return false;
    throw;
  }
}

bool TKOLVEXBTree::VerifyIndexPage(int32_t PageNumber, const uint8_t* FirstKey,
                                   int64_t ExpectedCount) {
  if (!HasIndex()) return false;
  // The real depth of a page below the root is not known here, so it counts as level 2.
  const int32_t level = PageNumber == FIndexFile->GetRootPageNumber(FIndexPos) ? 1 : 2;
  int64_t counted = 0;
  try {
    return VerifySubtree(PageNumber, FirstKey, ExpectedCount, level, counted);
  } catch (const EKOLVEXEngineError& e) {
    if (e.ErrorCode == KOLVEX_INDEXCORRUPT) return false;
    throw;
  }
}

// Counted returns the leaf entries found below the page. A null FirstKey skips the first-key
// check.
bool TKOLVEXBTree::VerifySubtree(int32_t PageNumber, const uint8_t* FirstKey,
                                 int64_t ExpectedCount, int32_t Level, int64_t& Counted) {
  Counted = 0;
  // Tested before the page is read, since the number may come from a damaged entry. The level
  // limit also ends the recursion when child numbers form a loop.
  if (Level > MaxIndexLevels || PageNumber <= 0 || !FIndexFile->ValidPageNumber(PageNumber))
    return false;
  TKOLVEXPage* page = nullptr;
  if (!GetPage(PageNumber, page)) return false;
  // The page type is tested first, so that key 1 is read only from a page that passed as a tree
  // page.
  bool ok = IsTreePage(*page, Level) &&
            (FirstKey == nullptr || std::memcmp(FirstKey, page->GetKey(1), FKeySize) == 0);
  try {
    const int32_t n = ok ? page->NumberOfKeys() : 0;
    if (ok && IsLeafPage(page->PageType())) {
      const int32_t records = FOwner.PhysicalRecordsUsed();
      for (int32_t i = 1; i <= n && ok; ++i) {
        const int32_t record = page->GetRecordNumber(i);
        ok = record >= 1 && record <= records;
      }
      Counted = n;
    } else {
      for (int32_t i = 1; i <= n && ok; ++i) {
        int64_t sub = 0;
        // The page stays held during the recursion because the child gets a pointer to a key
        // inside it.
        ok = VerifySubtree(page->GetRecordNumber(i), page->GetKey(i), page->GetLowerKeyCount(i),
                           Level + 1, sub);
        Counted += sub;
      }
    }
  } catch (...) {
    PutPage(page);
    throw;
  }
  PutPage(page);
  // Children holding 10, 7 and 5 entries give 22 here, to match the count in the parent's entry;
  // indexes without key statistics skip this comparison.
  return ok && (FNoKeyStatistics || Counted == ExpectedCount);
}

}  // namespace kolvex

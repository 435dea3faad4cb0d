// Consistency checks of the B-tree for repair and verify: one key followed from the root
// to its leaf, and a whole subtree walked with its first keys, record numbers and counts.
// A damaged tree gives false, not an error: the caller decides to rebuild the index.
#include <cstring>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/btree/btree.h"

namespace kolvex {

bool TKOLVEXBTree::VerifyKey(const uint8_t* Key, int32_t RecordNumber) {
  if (!HasIndex()) return false;
  std::vector<uint8_t> entryKey(FKeySize);
  try {
    for (int32_t restarts = 0;; CountRestart(restarts)) {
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
          PutPage(page);
          return ok;
        }
        std::memcpy(entryKey.data(), page->GetKey(pos), FKeySize);
        const int32_t child = page->GetRecordNumber(pos);
        PutPage(page);
        if (!GetChildPage(child, level, page)) {
          restart = true;
          break;
        }
        const bool same = std::memcmp(entryKey.data(), page->GetKey(1), FKeySize) == 0;
        if (!same) {
          PutPage(page);
          return false;
        }
      }
    }
  } catch (const EKOLVEXEngineError& e) {
    if (e.ErrorCode == KOLVEX_INDEXCORRUPT) return false;
    throw;
  }
}

bool TKOLVEXBTree::VerifyIndexPage(int32_t PageNumber, const uint8_t* FirstKey,
                                   int64_t ExpectedCount) {
  if (!HasIndex()) return false;
  const int32_t level = PageNumber == FIndexFile->GetRootPageNumber(FIndexPos) ? 1 : 2;
  int64_t counted = 0;
  try {
    return VerifySubtree(PageNumber, FirstKey, ExpectedCount, level, counted);
  } catch (const EKOLVEXEngineError& e) {
    if (e.ErrorCode == KOLVEX_INDEXCORRUPT) return false;
    throw;
  }
}

bool TKOLVEXBTree::VerifySubtree(int32_t PageNumber, const uint8_t* FirstKey,
                                 int64_t ExpectedCount, int32_t Level, int64_t& Counted) {
  Counted = 0;
  if (Level > MaxIndexLevels || PageNumber <= 0 || !FIndexFile->ValidPageNumber(PageNumber))
    return false;
  TKOLVEXPage* page = nullptr;
  if (!GetPage(PageNumber, page)) return false;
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
  return ok && (FNoKeyStatistics || Counted == ExpectedCount);
}

}  // namespace kolvex

// Diagnostics of one index: a text dump of its pages and the used and free space of its
// root, internal and leaf pages. Both walk the whole tree under the table read lock with
// the index made active for the walk and the active index restored afterwards.
//
// Space is counted on the page's data area (the page size less its 13-byte header): an
// entry of a root or internal page takes the key and 8 bytes (child page and key count),
// an entry of a leaf the key and 4 bytes (record number); a compressed leaf is measured by
// its packed size.
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/storage/index_page.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"

namespace kolvex {

namespace {

inline constexpr const char* LineBreak = "\r\n";

const char* PageTypeTitle(uint8_t PageType) {
  switch (PageType) {
    case ptRoot: return "Root Page # ";
    case ptInternal: return "Internal Page # ";
    case ptExternal: return "External Page # ";
    default: return "Root/External Page # ";
  }
}

}  // namespace

struct TKOLVEXCursorIndexStats::TSpaceStats {
  int32_t InternalCount = 0;
  int64_t InternalSpace = 0;
  int32_t ExternalCount = 0;
  int64_t ExternalSpace = 0;
  int64_t KeyCount = 0;
  int32_t Level = 0;  // of the page being counted; deeper than any tree means a loop
};

// A held page of the active index, let go on every way out.
class TIndexPageHold {
 public:
  explicit TIndexPageHold(TKOLVEXBTree& Tree) : FTree(Tree) {}
  ~TIndexPageHold() {
    if (FPage != nullptr) FTree.PutPage(FPage);
  }
  TIndexPageHold(const TIndexPageHold&) = delete;
  TIndexPageHold& operator=(const TIndexPageHold&) = delete;

  // A fetch that reports another process's change is made once more: the cache then holds
  // the new state and the read lock keeps it.
  void Get(int32_t PageNumber) {
    if (!FTree.GetPage(PageNumber, FPage)) FTree.GetPage(PageNumber, FPage);
  }
  TKOLVEXPage* operator->() const { return FPage; }
  bool Held() const { return FPage != nullptr; }
  void Release() {
    if (FPage != nullptr) FTree.PutPage(FPage);
    FPage = nullptr;
  }

 private:
  TKOLVEXBTree& FTree;
  TKOLVEXPage* FPage = nullptr;
};

// --- dump ----------------------------------------------------------------------------------------------------

std::string TKOLVEXCursorIndexStats::DumpIndex(uint8_t IndexPosToDump) {
  std::string text;
  FCursor.ReadLockTable();
  try {
    TCursorIndexScope keep(FCursor);
    FCursor.SwitchIndexPos(IndexPosToDump);
    const int32_t root = FCursor.RootPageNumber();
    if (root != 0) DumpIndexPage(root, true, text);
  } catch (...) {
    FCursor.ReadUnlockTable();
    throw;
  }
  FCursor.ReadUnlockTable();
  return text;
}

void TKOLVEXCursorIndexStats::DumpIndexPage(int32_t PageNumber, bool Recurse, std::string& Text,
                                            int32_t Level) {
  std::vector<int32_t> children;
  // A damaged tree that leads back up ends the dump rather than loop.
  if (Level > MaxIndexLevels) return;
  try {
    TIndexPageHold page(*FCursor.FBTree);
    page.Get(PageNumber);
    if (!page.Held()) return;
    const std::string rule(30, '=');
    Text += LineBreak;
    Text += LineBreak;
    Text += PageTypeTitle(page->PageType());
    Text += std::to_string(PageNumber);
    Text += LineBreak + rule;
    Text += LineBreak + std::string("Key Count: ") + std::to_string(page->NumberOfKeys());
    Text += LineBreak + std::string("Total Page Size: ") + std::to_string(page->CompressedSize());
    Text += LineBreak + rule + LineBreak;
    const size_t keySize = FCursor.FBTree->FKeySize;
    for (int32_t i = 1; i <= page->NumberOfKeys(); ++i) {
      const uint8_t* key = page->GetKey(i);
      size_t length = 0;
      while (length < keySize && key[length] != 0) ++length;
      Text.append(reinterpret_cast<const char*>(key), length);
      Text += LineBreak;
      Text += LineBreak;
      Text += "Row/Page Pointer: " + std::to_string(page->GetRecordNumber(i));
      Text += LineBreak;
      Text += LineBreak;
      if (!IsLeafPage(page->PageType())) children.push_back(page->GetRecordNumber(i));
    }
  } catch (...) {
    // A page that cannot be read ends its own part of the dump; the rest stays.
    return;
  }
  if (Recurse)
    for (int32_t child : children) DumpIndexPage(child, true, Text, Level + 1);
}

// --- space statistics ------------------------------------------------------------------------------------------

void TKOLVEXCursorIndexStats::GatherSpaceStats(uint8_t IndexPos, bool Free, TSpaceStats& Stats) {
  FCursor.ReadLockTable();
  try {
    TCursorIndexScope keep(FCursor);
    FCursor.SwitchIndexPos(IndexPos);
    const int32_t root = FCursor.RootPageNumber();
    if (root != 0) {
      if (Free)
        CollectFreeSpaceStats(root, Stats);
      else
        CollectSpaceStats(root, Stats);
    }
  } catch (...) {
    FCursor.ReadUnlockTable();
    throw;
  }
  FCursor.ReadUnlockTable();
}

void TKOLVEXCursorIndexStats::GetIndexFreeSpaceStats(uint8_t IndexPosToCheck,
                                                     int32_t& InternalCount, int64_t& InternalSpace,
                                                     int32_t& ExternalCount,
                                                     int64_t& ExternalSpace) {
  TSpaceStats stats;
  InternalCount = ExternalCount = 0;
  InternalSpace = ExternalSpace = 0;
  GatherSpaceStats(IndexPosToCheck, true, stats);
  InternalCount = stats.InternalCount;
  InternalSpace = stats.InternalSpace;
  ExternalCount = stats.ExternalCount;
  ExternalSpace = stats.ExternalSpace;
}

void TKOLVEXCursorIndexStats::GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount,
                                                 int64_t& InternalSpace, int32_t& ExternalCount,
                                                 int64_t& ExternalSpace, int64_t& KeyCount) {
  TSpaceStats stats;
  InternalCount = ExternalCount = 0;
  InternalSpace = ExternalSpace = KeyCount = 0;
  GatherSpaceStats(IndexPosToCheck, false, stats);
  InternalCount = stats.InternalCount;
  InternalSpace = stats.InternalSpace;
  ExternalCount = stats.ExternalCount;
  ExternalSpace = stats.ExternalSpace;
  KeyCount = stats.KeyCount;
}

void TKOLVEXCursorIndexStats::CollectFreeSpaceStats(int32_t PageNumber, TSpaceStats& Stats) {
  if (Stats.Level >= MaxIndexLevels) FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
  TIndexPageHold page(*FCursor.FBTree);
  page.Get(PageNumber);
  if (!page.Held()) return;
  const int64_t keys = page->NumberOfKeys();
  const int64_t dataSize = page->DataSize();
  const int64_t keySize = FCursor.FBTree->FKeySize;
  if (!IsLeafPage(page->PageType())) {
    std::vector<int32_t> children;
    for (int32_t i = 1; i <= keys; ++i) children.push_back(page->GetRecordNumber(i));
    page.Release();
    ++Stats.Level;
    for (int32_t child : children) CollectFreeSpaceStats(child, Stats);
    --Stats.Level;
    ++Stats.InternalCount;
    Stats.InternalSpace += dataSize - keys * (keySize + 8);
    return;
  }
  const bool packed =
      FCursor.FBTree->FKeyCompressionType != icNone && keys > int64_t(page->MaximumKeys());
  const int64_t used = packed ? int64_t(page->CompressedSize()) : keys * (keySize + 4);
  ++Stats.ExternalCount;
  Stats.ExternalSpace += dataSize - used;
}

void TKOLVEXCursorIndexStats::CollectSpaceStats(int32_t PageNumber, TSpaceStats& Stats) {
  if (Stats.Level >= MaxIndexLevels) FCursor.RaiseCursorError(KOLVEX_INDEXCORRUPT);
  TIndexPageHold page(*FCursor.FBTree);
  page.Get(PageNumber);
  if (!page.Held()) return;
  const int64_t keys = page->NumberOfKeys();
  const int64_t keySize = FCursor.FBTree->FKeySize;
  if (!IsLeafPage(page->PageType())) {
    std::vector<int32_t> children;
    for (int32_t i = 1; i <= keys; ++i) children.push_back(page->GetRecordNumber(i));
    page.Release();
    ++Stats.Level;
    for (int32_t child : children) CollectSpaceStats(child, Stats);
    --Stats.Level;
    ++Stats.InternalCount;
    Stats.InternalSpace += keys * (keySize + 8);
    return;
  }
  ++Stats.ExternalCount;
  Stats.ExternalSpace += FCursor.FBTree->FKeyCompressionType != icNone
                             ? int64_t(page->CompressedSize())
                             : keys * (keySize + 4);
  Stats.KeyCount += keys;
}

}  // namespace kolvex

// What the B-tree tests share: a table with one index in a temporary folder (a real index
// file over the block cache) with the part of the cursor the tree asks for, and a full
// structural check of a tree against every invariant it must keep. Used only by tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/data_types.h"
#include "engine/core/engine_error.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/storage/table_file_testing.h"
#include "engine/cursor/btree/btree.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"

namespace kolvex::testing_btree {

// The data size is worked out last because type and length must already be in the definition.
inline TKOLVEXFieldDefinition Field(uint16_t Num, const char* Name, uint8_t Type, uint16_t Length = 0) {
  TKOLVEXFieldDefinition f;
  f.FieldNum = Num;
  f.FieldName = Name;
  f.DataType = Type;
  f.Length = Length;
  SetFieldDataSize(f);
  return f;
}

// The table most tree tests index: a code text of kCodeLength bytes and an integer.
inline constexpr uint16_t kCodeLength = 24;

inline std::vector<TKOLVEXFieldDefinition> CodeFields() {
  return {Field(1, "Code", dtString, kCodeLength), Field(2, "ID", dtInteger)};
}

// A key of an index on the code: the text with its not-null byte, and for a non-unique
// index the record ID after it.
inline std::string CodeKey(const TKOLVEXBTree& Tree, const std::string& Text, int32_t RecordID) {
  // The key starts as FKeySize zero bytes, so a short text is padded with zeros and equal texts
  // give identical bytes. With a kCodeLength of 24 the flag is byte 0 and the text bytes 1 to 24;
  // in a non-unique index byte 25 stays zero and the record ID is written from byte 26.
  std::string key(Tree.FKeySize, '\0');
  key[0] = 1;
  // Text beyond kCodeLength bytes is cut off, so in a unique index two texts that differ only
  // after byte 24 make the same key.
  std::memcpy(key.data() + 1, Text.data(), std::min<size_t>(Text.size(), kCodeLength));
  if (!Tree.FKeyUnique) IntegerToKey(RecordID, reinterpret_cast<uint8_t*>(key.data() + 1 + kCodeLength + 1));
  return key;
}

// A view into the string, not a copy: it holds only while the string lives unchanged, so don't
// keep the pointer of a temporary past the full expression.
inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// KeyFields holds field numbers in key order, not positions in Fields, and must fit the
// definition's own array.
inline TKOLVEXIndexDefinition IndexOn(const std::string& Name, std::vector<uint16_t> KeyFields,
                                      const std::vector<TKOLVEXFieldDefinition>& Fields,
                                      bool Unique, uint8_t Compression = icNone,
                                      bool NoKeyStatistics = false) {
  TKOLVEXIndexDefinition d;
  d.IndexName = Name;
  d.KeyUnique = Unique;
  d.KeyCompressionType = Compression;
  d.NoKeyStatistics = NoKeyStatistics;
  for (size_t i = 0; i < KeyFields.size(); ++i) d.KeyFields[i] = KeyFields[i];
  d.KeyFieldCount = uint8_t(KeyFields.size());
  // Must come after the loop above, since the size is calculated from d.KeyFields; uniqueness
  // counts too, because a non-unique key also stores the record ID.
  d.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(d.KeyFields, Fields)), Unique);
  return d;
}

// The cursor as far as the tree needs it: no filters unless a test sets them, the
// filter-key list a test fills, and navigation built on the tree's own index-order moves.
class TreeOwner : public TKOLVEXBTreeOwner {
 public:
  TKOLVEXCacheCursor* CacheCursor() override { return Cache; }
  int32_t TotalRecordCount() override { return Total; }
  int32_t PhysicalRecordsUsed() override { return Physical; }
  std::span<const TKOLVEXFieldDefinition> TableFields() override { return Fields; }
  int32_t LocaleID() override { return Locale; }
  bool FiltersInEffect() override { return Filters; }
  const TKOLVEXSparseBitmap& FilterBitmap() override { return Bitmap; }
  int32_t FilterRecordCount() override { return Bitmap.TotalBitsSet(); }
  // With Filters off the list counts as empty even if a test has filled FilterKeys.
  int32_t FilterKeyCount() override { return Filters ? int32_t(FilterKeys.size()) : 0; }
  // Pos counts from zero and must be below FilterKeyCount(). The pointer leads into FilterKeys, so
  // a test must not change that list while the tree still uses it.
  const uint8_t* FilterKey(int32_t Pos) override { return FilterKeys[size_t(Pos)].data(); }
  void SetFilterKeyPos(int32_t Pos) override { FilterKeyPos = Pos; }
  // Only counts the request; FilterKeys stays as the test filled it.
  void RebuildFilterKeys() override { ++Rebuilds; }
  void ClearPosition() override {
    Tree->ClearIndexPosition();
    FilterKeyPos = 0;
  }
  // Each time SkipKeys returns false the tree is positioned again on its current key and the same
  // Count is tried once more. Four tries are the limit, so a tree that keeps refusing cannot hang
  // a test.
  void SkipRecords(int32_t Count) override {
    ++Skips;
    for (int i = 0; i < 4; ++i) {
      bool restart = false;
      if (Tree->SkipKeys(Count, restart)) return;
      // Copied because the search moves the tree's position, and the pointer from CurrentKey need
      // not outlast that.
      std::vector<uint8_t> key(Tree->CurrentKey(), Tree->CurrentKey() + Tree->FKeySize);
      Tree->SearchKey(key.data(), true, false);
    }
  }

  // Tree and Cache are not owned; TreeHarness sets both before the tree is used.
  TKOLVEXBTree* Tree = nullptr;
  TKOLVEXCacheCursor* Cache = nullptr;
  std::vector<TKOLVEXFieldDefinition> Fields;
  int32_t Locale = 0;
  int32_t Total = 0;
  int32_t Physical = 1 << 30;
  bool Filters = false;
  TKOLVEXSparseBitmap Bitmap;
  std::vector<std::vector<uint8_t>> FilterKeys;
  // -1 tells a test that no position was set yet, since ClearPosition sets 0.
  int32_t FilterKeyPos = -1;
  int Rebuilds = 0;
  int Skips = 0;
};

// A table of the given fields whose index at IndexPos is Definition.
class TreeHarness {
 public:
  // Builds the index file first and attaches the tree last, so that the tree switches to a
  // definition already in place. Fields needs a field number 1 when IndexPos calls for fillers.
  TreeHarness(int32_t PageSize, std::vector<TKOLVEXFieldDefinition> Fields,
              const TKOLVEXIndexDefinition& Definition, uint8_t IndexPos = 1)
      : registry(hooks), tree(owner) {
    // The parameter is empty after this move, so everything below uses owner.Fields, whose address
    // the file also keeps.
    owner.Fields = std::move(Fields);
    owner.Tree = &tree;
    owner.Cache = &cache;
    file = std::make_unique<TKOLVEXIndexFile>(table, &registry);
    file->FFileName = dir.file("t.idx");
    file->FExclusive = true;
    file->FPageSize = PageSize;
    file->FTableFields = &owner.Fields;
    file->CreateFile();
    // Position 0 gets a primary definition in every case; a test that asks for IndexPos 0 replaces
    // it just below.
    file->SetIndexDefinition(0, AutoPrimaryIndexDefinition());
    if (IndexPos == TextIndexPosition || IndexPos == 0) {
      file->SetIndexDefinition(IndexPos, Definition);
    } else {
      // Secondary indexes are appended, so the positions before the wanted one are filled first:
      // for IndexPos 3, Filler1 and Filler2 take positions 1 and 2 and Definition lands on 3.
      for (uint8_t p = 1; p < IndexPos; ++p)
        file->AddSecondaryIndex(IndexOn("Filler" + std::to_string(p), {1}, owner.Fields, true));
      file->AddSecondaryIndex(Definition);
    }
    tree.SetIndexFile(file.get());
    tree.SwitchIndexPos(IndexPos);
  }
  // The tree lets go of the file while it is still open. The file is closed here, not left to
  // member destruction, because owner, whose Fields it points to, is destroyed before it.
  ~TreeHarness() {
    tree.SetIndexFile(nullptr);
    file->CloseFile();
  }

  // After keys were added or removed: the whole index is the range.
  void Refresh(int32_t Total) {
    owner.Total = Total;
    tree.ClearRange();
  }
  // Fill gets a zeroed buffer of the active index's key size and need write only the bytes that
  // matter, but none past FKeySize.
  std::vector<uint8_t> Key(const std::function<void(uint8_t*)>& Fill) const {
    std::vector<uint8_t> k(tree.FKeySize, 0);
    Fill(k.data());
    return k;
  }

  // The order of the members matters: registry is built from hooks and tree from owner, and dir,
  // being first, is destroyed last, after the file object is gone.
  testing_support::TempDir dir;
  TKOLVEXCompressionHooks hooks;
  TKOLVEXFileRegistry registry;
  testing_files::TestTableOwner table;
  testing_files::TestCacheCursor cache;
  std::unique_ptr<TKOLVEXIndexFile> file;
  TreeOwner owner;
  TKOLVEXBTree tree;
};

// Key holds all FKeySize bytes, zeros included, so compare it as a whole string and not as C text.
struct LeafEntry {
  std::string Key;
  int32_t Record = 0;
};

// Walks the whole tree of the active index and the free chain: "" when every invariant
// holds, else the first one broken. Leaves (when given) receives the keys in order.
class TreeChecker {
 public:
  explicit TreeChecker(TKOLVEXBTree& Tree) : FTree(Tree), FFile(*Tree.IndexFile()) {}

  // All state is reset here, so one checker can be used again after each change to the tree.
  std::string Check(int64_t ExpectedKeys, std::vector<LeafEntry>* Leaves = nullptr) {
    FLeaves = Leaves;
    if (FLeaves) FLeaves->clear();
    FLevels.clear();
    FTreePages.assign(size_t(std::max(FFile.GetHeader().NextEndingPage, 1)), false);
    FTreePageCount = 0;
    FLeafDepth = 0;
    FError.clear();
    FLastKey.clear();
    // Root 0 means an empty tree: nothing is walked, zero keys are found, and the free chain is
    // still checked.
    const int32_t root = FFile.GetRootPageNumber(FTree.FIndexPos);
    int64_t keys = 0;
    if (root != 0) keys = Walk(root, 1, nullptr);
    // Comes before the key count, because a failed walk returns 0 for the broken part and would
    // otherwise be reported as missing keys.
    if (!FError.empty()) return FError;
    if (keys != ExpectedKeys)
      return "tree holds " + std::to_string(keys) + " keys, expected " + std::to_string(ExpectedKeys);
    for (size_t level = 0; level < FLevels.size(); ++level) {
      const auto& pages = FLevels[level];
      for (size_t i = 0; i < pages.size(); ++i) {
        // The walk goes left to right, so each level is listed in key order. For pages 5, 9, 7 on
        // a level, page 9 must link to 5 and 7, page 5 must have left 0 and page 7 right 0.
        const int32_t left = i == 0 ? 0 : pages[i - 1].first;
        const int32_t right = i + 1 == pages.size() ? 0 : pages[i + 1].first;
        if (pages[i].second.first != left || pages[i].second.second != right)
          return "links of page " + std::to_string(pages[i].first) + " on level " +
                 std::to_string(level + 1);
      }
    }
    // Every page of the file is in the tree or on the free chain, once.
    std::set<int32_t> free;
    // Free pages are chained through their right number, and 0 ends the chain.
    for (int32_t p = FFile.GetHeader().NextFreePage; p != 0;) {
      TKOLVEXPage* page = nullptr;
      if (!FFile.ValidPageNumber(p) || !FFile.GetPage(nullptr, FTree.FIndexPos, p, false, 0, page))
        return "free chain leaves the file";
      if (!free.insert(p).second || FTreePages[size_t(p)]) {
        FFile.PutPage(page);
        return "free chain loops or holds a tree page";
      }
      // Both values are read before the page is given back, as it must not be touched afterwards.
      const int32_t keysOnPage = page->NumberOfKeys(), next = page->RightNumber();
      FFile.PutPage(page);
      if (keysOnPage != 0) return "free page with keys";
      p = next;
    }
    // Page numbers start at 1, so a NextEndingPage of 8 means 7 pages, for example 5 in the tree
    // and 2 free. Only the active index is walked, so the file's other indexes must hold no pages,
    // or theirs count as lost.
    if (int64_t(free.size()) + FTreePageCount != FFile.GetHeader().NextEndingPage - 1)
      return "pages lost: " + std::to_string(FFile.GetHeader().NextEndingPage - 1) + " in file, " +
             std::to_string(FTreePageCount) + " in tree, " + std::to_string(free.size()) + " free";
    return "";
  }

 private:
  // Keeps the first message, which is nearest the cause; later failures on the way back up don't
  // replace it. The 0 lets a caller return it as its key count.
  int64_t Fail(const std::string& Text) {
    if (FError.empty()) FError = Text;
    return 0;
  }

  // Returns the number of leaf keys under page Number. EntryKey is the key of the parent's entry
  // for this page, null for the root.
  int64_t Walk(int32_t Number, size_t Level, const uint8_t* EntryKey) {
    if (!FError.empty()) return 0;
    if (Level > size_t(MaxIndexLevels)) return Fail("too deep");
    if (Number <= 0 || !FFile.ValidPageNumber(Number)) return Fail("page outside the file");
    // Also stops a pointer that leads back to an ancestor.
    if (FTreePages[size_t(Number)]) return Fail("page in the tree twice");
    FTreePages[size_t(Number)] = true;
    ++FTreePageCount;
    TKOLVEXPage* page = nullptr;
    if (!FFile.GetPage(nullptr, FTree.FIndexPos, Number, false, 0, page)) return Fail("change reported");
    // Held while its subtree is walked: the pages on one path are few.
    struct Hold {
      TKOLVEXIndexFile& File;
      TKOLVEXPage* Page;
      ~Hold() { File.PutPage(Page); }
    } hold{FFile, page};
    const TKOLVEXPage& p = *page;
    const auto where = "page " + std::to_string(Number) + ": ";
    const int32_t n = p.NumberOfKeys();
    const uint8_t type = p.PageType();
    const bool leaf = IsLeafPage(type);
    if (n == 0) return Fail(where + "no keys");
    if (Level == 1 ? (type != ptRoot && type != ptRootExternal) : (type != ptInternal && type != ptExternal))
      return Fail(where + "type " + std::to_string(type) + " on level " + std::to_string(Level));
    if (p.PageDataOverflowed()) return Fail(where + "overflowed");
    // Compared byte by byte and not with CompareKeys: the parent must hold an exact copy, not just
    // a key that sorts the same.
    if (EntryKey != nullptr && std::memcmp(EntryKey, p.GetKey(1), FTree.FKeySize) != 0)
      return Fail(where + "parent entry is not its first key");
    if (!leaf && Level == 1 && n < 2) return Fail(where + "root with a single child");
    // The half is rounded down: with room for 9 entries, 4 pass and 3 fail.
    if (!leaf && Level > 1 && p.MaximumKeys() >= 4 && uint32_t(n) < p.MaximumKeys() / 2)
      return Fail(where + "internal page less than half full");
    // Equal neighbours fail too, as a non-unique key is made distinct by its record ID.
    for (int32_t i = 2; i <= n; ++i)
      if (FTree.CompareKeys(p.GetKey(i - 1), p.GetKey(i), FTree.FKeySize) >= 0)
        return Fail(where + "keys out of order");
    if (FLevels.size() < Level) FLevels.resize(Level);
    FLevels[Level - 1].push_back({Number, {p.LeftNumber(), p.RightNumber()}});
    if (leaf) {
      // The first leaf reached sets the depth every other leaf must have; 0 means none was seen
      // yet.
      if (FLeafDepth == 0) FLeafDepth = Level;
      if (FLeafDepth != Level) return Fail(where + "leaf on another depth");
      if (IsCompressedLeaf(p.KeyFormat(), type)) {
        // The size is recalculated on a copy, so that the check leaves the page's own stored size
        // alone to compare with.
        if (!FScratch) FScratch = std::make_unique<TKOLVEXPage>(FFile);
        TKOLVEXPage* check = FScratch.get();
        check->Copy(p);
        for (int32_t i = 1; i <= n; ++i) {
          const TKOLVEXPageKeyFormat f = p.KeyFormat();
          // The leading count is the prefix shared with the key before, so the first entry, which
          // has none, gets 0. The trailing count depends on it and is worked out second.
          uint8_t L = i > 1 && UsesLeadingCount(f.KeyCompressionType)
                          ? CommonPrefixLength(p.GetKey(i - 1), p.GetKey(i), f.KeySize) : 0;
          uint8_t T = UsesTrailingCount(f.KeyCompressionType) ? KeyTrailingCount(f, p.GetKey(i), L) : 0;
          if ((i > 1 && p.GetLeadingCount(i) != L) || p.GetTrailingCount(i) != T)
            return Fail(where + "compression counts of entry " + std::to_string(i));
        }
        // A full recalculation must agree with the size the page kept through single inserts and
        // removals.
        check->CalcCompressedSize();
        if (check->CompressedSize() != p.CompressedSize()) return Fail(where + "compressed size");
        std::vector<uint8_t> disk(p.DataSize());
        if (p.PackKeys(disk.data()) != int32_t(p.CompressedSize())) return Fail(where + "does not pack");
      }
      if (!FLastKey.empty() &&
          FTree.CompareKeys(reinterpret_cast<const uint8_t*>(FLastKey.data()), p.GetKey(1),
                            FTree.FKeySize) >= 0)
        return Fail(where + "leaf keys out of order across leaves");
      // Copied, since this page is released before the next leaf is compared with it.
      FLastKey.assign(reinterpret_cast<const char*>(p.GetKey(n)), FTree.FKeySize);
      if (FLeaves)
        for (int32_t i = 1; i <= n; ++i)
          FLeaves->push_back({std::string(reinterpret_cast<const char*>(p.GetKey(i)), FTree.FKeySize),
                              p.GetRecordNumber(i)});
      return n;
    }
    int64_t total = 0;
    for (int32_t i = 1; i <= n; ++i) {
      const int64_t sub = Walk(p.GetRecordNumber(i), Level + 1, p.GetKey(i));
      // An entry over three leaves of 10, 12 and 8 keys must say 30. Without key statistics the
      // counts are not compared, but the subtree is still walked and summed.
      if (!FTree.FNoKeyStatistics && sub != p.GetLowerKeyCount(i))
        return Fail(where + "count of entry " + std::to_string(i) + " is " +
                    std::to_string(p.GetLowerKeyCount(i)) + ", subtree holds " + std::to_string(sub));
      total += sub;
    }
    return total;
  }

  TKOLVEXBTree& FTree;
  TKOLVEXIndexFile& FFile;
  std::vector<LeafEntry>* FLeaves = nullptr;
  // For each level, root first, the pages from left to right as number, then left and right link.
  std::vector<std::vector<std::pair<int32_t, std::pair<int32_t, int32_t>>>> FLevels;
  std::vector<bool> FTreePages;  // by page number
  int64_t FTreePageCount = 0;
  std::unique_ptr<TKOLVEXPage> FScratch;
  size_t FLeafDepth = 0;
  std::string FError;
  std::string FLastKey;
};

// The engine error code a call raises, 0 when none.
using kolvex::EngineCode;

}  // namespace kolvex::testing_btree

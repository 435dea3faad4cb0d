// Building an empty index in one pass from keys already in key order: the leaves are
// filled one after another and chained, then each level above is made from the first
// keys of the level below, up to a single root. Inserting the same keys one by one would
// descend the tree for every key and leave each leaf half full behind its split; here
// every page is written once.
//
// The pages come out as the insert path would make them (types, chains, first keys and
// counts, leaf compression counts), so the searches, the verify and later inserts and
// removals take them as they are:
// - leaves are full: a result read in order wants as few pages as it can get, and a
//   later insert into a full leaf splits it as usual;
// - each upper level shares its entries evenly among the fewest pages that hold them, so
//   that every page but a lone root is at least half full, which the removal's merging
//   of internal pages relies on;
// - a level that fits one page is the root (a single leaf is the root leaf).
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/btree/btree.h"

namespace kolvex {
namespace {

// One page of a finished level as the level above takes it.
struct TBuiltPage {
  int32_t Number = 0;
  int64_t Keys = 0;  // in its subtree
};

// CommonPrefixLength read eight bytes at a time: keys in key order share long leading
// runs (equal texts before the columns that tell them apart), which the byte loop walks
// one at a time.
uint8_t SharedPrefix(const uint8_t* A, const uint8_t* B, size_t Count) {
  const size_t limit = std::min<size_t>(Count, 254);
  size_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t a, b;
    std::memcpy(&a, A + n, 8);
    std::memcpy(&b, B + n, 8);
    if (a != b) {
      if constexpr (std::endian::native == std::endian::little)
        return uint8_t(n + size_t(std::countr_zero(a ^ b)) / 8);
      break;
    }
  }
  while (n < limit && A[n] == B[n]) ++n;
  return uint8_t(n);
}

}  // namespace

void TKOLVEXBTree::BuildIndex(std::span<const uint8_t> Keys, std::span<const int32_t> Numbers,
                              std::span<const uint32_t> Order) {
  RequireIndex();
  const size_t keySize = FKeySize;
  const size_t count = Numbers.size();
  if (FIndexFile->GetRootPageNumber(FIndexPos) != 0 || keySize == 0 || Keys.size() < count * keySize ||
      (!Order.empty() && Order.size() != count))
    RaiseCorrupt();
  // Paths kept from earlier inserts lead into pages this index no longer has.
  ForgetInsertPath();
  ForgetInsertedKey();
  if (FIndexPos < IndexPositionCount) FAppendPaths[FIndexPos].reset();
  if (count == 0) return;
  auto keyAt = [&](size_t i) { return Keys.data() + size_t(Order.empty() ? i : Order[i]) * keySize; };
  auto numberAt = [&](size_t i) { return Numbers[Order.empty() ? i : Order[i]]; };

  // The page being filled and the one before it on the level, held until the next one's
  // number is known for the chain.
  TKOLVEXPage* previous = nullptr;
  TKOLVEXPage* page = nullptr;
  auto release = [&] {
    PutPage(previous);
    PutPage(page);
  };
  // Takes a new page for the level and chains it behind the one before.
  auto startPage = [&](uint8_t Type) {
    PutPage(previous);
    previous = page;
    page = nullptr;
    page = AllocatePage();
    page->SetPageType(Type);
    if (previous != nullptr) {
      previous->SetRightNumber(page->Number());
      page->SetLeftNumber(previous->Number());
    }
  };

  std::vector<TBuiltPage> level;  // the pages of the level last finished
  std::vector<uint8_t> firstKeys;  // their first keys, back to back
  try {
    // ----- leaves
    const TKOLVEXPageKeyFormat format = FPageFormat;
    const bool compressed = format.KeyCompressionType != icNone;
    const uint32_t dataSize = uint32_t(std::max(0, FIndexFile->DataBlockSize()));
    const size_t entrySize = format.EntrySize();
    const size_t leafCapacity = std::max<size_t>(1, MaximumPageKeys(format, ptExternal, dataSize));
    const bool oneLeaf =
        !compressed && count <= std::max<size_t>(1, MaximumPageKeys(format, ptRootExternal, dataSize));
    auto finishLeaf = [&] {
      level.push_back({page->Number(), page->NumberOfKeys()});
      firstKeys.insert(firstKeys.end(), page->GetKey(1), page->GetKey(1) + keySize);
      page->MarkDirty();
    };
    if (!compressed) {
      const size_t pages = oneLeaf ? 1 : (count + leafCapacity - 1) / leafCapacity;
      size_t next = 0;
      for (size_t p = 0; p < pages; ++p) {
        // Full leaves, the last one taking what is left.
        const size_t n = std::min(leafCapacity, count - next);
        startPage(oneLeaf ? ptRootExternal : ptExternal);
        page->SetNumberOfKeys(uint16_t(n));
        uint8_t* entries = page->Data();
        for (size_t i = 0; i < n; ++i) std::memcpy(entries + i * entrySize, keyAt(next + i), keySize);
        for (size_t i = 0; i < n; ++i) page->SetRecordNumber(int32_t(i + 1), numberAt(next + i));
        page->UpdateKeyCompression(1, true, false);  // no compression: its size stays 0
        next += n;
        finishLeaf();
      }
    } else {
      // Compressed leaves hold as many keys as their packed bytes allow: a key's packed
      // length follows from what it shares with the key before it on the same leaf (the
      // first key of a leaf shares nothing).
      const uint8_t form = format.KeyCompressionType;
      std::vector<uint8_t> leading, trailing;
      size_t next = 0;
      while (next < count) {
        leading.clear();
        trailing.clear();
        uint32_t bytes = 0;
        for (size_t i = next; i < count; ++i) {
          const uint8_t* key = keyAt(i);
          const uint8_t L =
              i > next && UsesLeadingCount(form) ? SharedPrefix(keyAt(i - 1), key, keySize) : 0;
          const uint8_t T = UsesTrailingCount(form) ? KeyTrailingCount(format, key, L) : 0;
          const uint32_t length = PackedKeyLength(format, ptExternal, L, T);
          if (bytes + length > dataSize) break;
          bytes += length;
          leading.push_back(L);
          trailing.push_back(T);
        }
        const size_t n = leading.size();
        if (n == 0) RaiseCorrupt();  // a key that fits no page
        startPage(next == 0 && n == count ? ptRootExternal : ptExternal);
        page->SetNumberOfKeys(uint16_t(n));
        uint8_t* entries = page->Data();
        for (size_t i = 0; i < n; ++i) std::memcpy(entries + i * entrySize, keyAt(next + i), keySize);
        for (size_t i = 0; i < n; ++i) {
          page->SetRecordNumber(int32_t(i + 1), numberAt(next + i));
          page->SetLeadingCount(int32_t(i + 1), leading[i]);
          page->SetTrailingCount(int32_t(i + 1), trailing[i]);
        }
        page->CalcCompressedSize();
        next += n;
        finishLeaf();
      }
    }
    PutPage(previous);
    PutPage(page);

    // ----- upper levels, until one page holds the level
    const size_t upperCapacity = std::max<size_t>(2, MaximumPageKeys(format, ptInternal, dataSize));
    const size_t rootCapacity = std::max<size_t>(2, MaximumPageKeys(format, ptRoot, dataSize));
    std::vector<TBuiltPage> below;
    std::vector<uint8_t> belowKeys;
    while (level.size() > 1) {
      below.swap(level);
      belowKeys.swap(firstKeys);
      level.clear();
      firstKeys.clear();
      const size_t m = below.size();
      const bool root = m <= rootCapacity;
      const size_t pages = root ? 1 : (m + upperCapacity - 1) / upperCapacity;
      size_t next = 0;
      for (size_t p = 0; p < pages; ++p) {
        // Evenly shared: the first m % pages pages take one more.
        const size_t n = m / pages + (p < m % pages ? 1 : 0);
        startPage(root ? ptRoot : ptInternal);
        page->SetNumberOfKeys(uint16_t(n));
        uint8_t* entries = page->Data();
        int64_t keys = 0;
        for (size_t i = 0; i < n; ++i)
          std::memcpy(entries + i * entrySize, belowKeys.data() + (next + i) * keySize, keySize);
        for (size_t i = 0; i < n; ++i) {
          const TBuiltPage& child = below[next + i];
          page->SetRecordNumber(int32_t(i + 1), child.Number);
          page->SetLowerKeyCount(int32_t(i + 1), int32_t(child.Keys));
          keys += child.Keys;
        }
        page->MarkDirty();
        next += n;
        level.push_back({page->Number(), keys});
        firstKeys.insert(firstKeys.end(), page->GetKey(1), page->GetKey(1) + keySize);
      }
      PutPage(previous);
      PutPage(page);
    }
    SetRootPageNumber(level.front().Number);
  } catch (...) {
    release();
    throw;
  }
}

}  // namespace kolvex

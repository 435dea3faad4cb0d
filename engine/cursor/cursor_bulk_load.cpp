// Bulk load of an empty table held alone (a statement's own result table: the rows of a
// result built in one pass, ordered rows, the rows of a sub-select, gathered groups; or a
// scratch table refilled): its rows go into record slots one after another without a key
// added for each, their keys gathered aside; afterwards every index
// is built once, bottom up, from its keys in key order (TKOLVEXBTree::BuildIndex).
//
// Between BeginBulkLoad and EndBulkLoad the indexes lack the new records: nothing reads the
// table meanwhile, and the cursor is not moved. The load is one write of the table (its
// lock and its changes held from the first record to the last key).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "engine/cursor/stored_values.h"

namespace kolvex {
namespace {

// The rows that wait for their hashes at most: a few groups of vector lanes.
constexpr size_t kBulkBatchRows = 64;
// The slots that go to the file in one write past the cache.
constexpr size_t kBulkSlotBytes = size_t(256) << 10;

// Big-endian bytes From..From+8 of a key, cut at End and padded with zeros: keys that
// compare as bytes compare as these integers, eight bytes at a time.
uint64_t KeyChunk(const uint8_t* Key, size_t From, size_t End) {
  uint64_t value = 0;
  if (From + 8 <= End) {
    std::memcpy(&value, Key + From, 8);
  } else {
    uint8_t bytes[8] = {};
    for (size_t i = From; i < End; ++i) bytes[i - From] = Key[i];
    std::memcpy(&value, bytes, 8);
  }
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

struct TChunkItem {
  uint64_t Chunk;
  uint32_t Position;
  bool operator<(const TChunkItem& Other) const {
    return Chunk != Other.Chunk ? Chunk < Other.Chunk : Position < Other.Position;
  }
};

// Runs at least this long are sorted by their chunks' bytes rather than by comparisons.
constexpr size_t kRadixItems = 256;

// Orders Count items that lie in ascending positions by (chunk, position): a sort by the
// chunk's bytes from the lowest up, each pass keeping the order of the one before, so that
// equal chunks keep their ascending positions. A byte all items share takes no pass (the
// leading zeros of small numbers, the not-null byte, the common start of texts).
void RadixSortChunks(TChunkItem* Items, size_t Count, std::vector<TChunkItem>& Spare) {
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (size_t i = 0; i < Count; ++i) {
    const uint64_t chunk = Items[i].Chunk;
    for (size_t b = 0; b < 8; ++b) ++counts[b][(chunk >> (8 * b)) & 0xFF];
  }
  Spare.resize(Count);
  TChunkItem* from = Items;
  TChunkItem* to = Spare.data();
  for (size_t b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& count = counts[b];
    if (count[(from[0].Chunk >> (8 * b)) & 0xFF] == Count) continue;
    uint32_t at = 0;
    for (uint32_t& c : count) {
      const uint32_t n = c;
      c = at;
      at += n;
    }
    for (size_t i = 0; i < Count; ++i) to[count[(from[i].Chunk >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != Items) std::copy(from, from + Count, Items);
}

// Stable order of Count keys by their first Compared bytes. Keys that compare as bytes
// are sorted as (eight-byte chunk, position) pairs, which lie together in memory, and each
// run of equal chunks again on its next eight bytes; the position settles equal keys in
// the order they lie. Other keys (descending parts, a locale's string order) go through
// the key comparison.
void SortKeys(const TKOLVEXKeyLayout& Layout, const uint8_t* Keys, size_t KeySize, uint32_t Compared,
              size_t Count, std::vector<uint32_t>& Order) {
  Order.resize(Count);
  if (!Layout.PlainBytes || Layout.FullText) {
    std::iota(Order.begin(), Order.end(), 0u);
    std::stable_sort(Order.begin(), Order.end(), [&](uint32_t a, uint32_t b) {
      return kolvex::CompareKeys(Layout, Keys + a * KeySize, Keys + b * KeySize, Compared) < 0;
    });
    return;
  }
  std::vector<TChunkItem> items(Count), spare;
  for (size_t i = 0; i < Count; ++i) items[i] = {KeyChunk(Keys + i * KeySize, 0, Compared), uint32_t(i)};
  struct TRange {
    size_t Begin, End, From;
  };
  std::vector<TRange> pending{{0, Count, 0}};
  while (!pending.empty()) {
    const TRange range = pending.back();
    pending.pop_back();
    // A run whose next chunks are all alike (the zeros after a short text) is in order
    // already: its items lie by position since the sort before.
    const auto begin = items.begin() + ptrdiff_t(range.Begin), end = items.begin() + ptrdiff_t(range.End);
    if (!std::is_sorted(begin, end)) {
      if (range.End - range.Begin >= kRadixItems)
        RadixSortChunks(&*begin, range.End - range.Begin, spare);
      else
        std::sort(begin, end);
    }
    const size_t next = range.From + 8;
    if (next >= Compared) continue;
    for (size_t at = range.Begin; at < range.End;) {
      size_t end = at + 1;
      while (end < range.End && items[end].Chunk == items[at].Chunk) ++end;
      if (end - at > 1) {
        for (size_t i = at; i < end; ++i) items[i].Chunk = KeyChunk(Keys + items[i].Position * KeySize, next, Compared);
        pending.push_back({at, end, next});
      }
      at = end;
    }
  }
  for (size_t i = 0; i < Count; ++i) Order[i] = items[i].Position;
}

}  // namespace

void TKOLVEXCursor::SortKeyImages(const uint8_t* Keys, size_t KeySize, uint32_t Compared, size_t Count,
                                  std::vector<uint32_t>& Order) const {
  SortKeys(FBTree->KeyLayout(), Keys, KeySize, Compared, Count, Order);
}

bool TKOLVEXCursor::BeginBulkLoad() {
  if (FBulkLoading) return true;
  // What a plain append does besides writing the record and its keys must be nothing: an
  // empty table held alone (a statement's own result, or a scratch table its component
  // refills) without triggers to fire, BLOBs, text words, automatic values or checks of
  // values.
  if (IsRemote() || !FIsOpen || !FExclusive || (!FSuppressTriggers && GetEngineManager()->HasTriggerHook()) ||
      FCachedUpdates || BlobFieldCount() > 0 || FHasAutoIncFields || FHasValidityChecks || TotalRecordCount() != 0)
    return false;
  const uint8_t textIndexPos = IndexPositionCount - 1;
  if (FTableManager->GetIndexDefinition(textIndexPos).KeyFields[0] != 0) return false;
  CheckNotReadOnly();
  EndEdit();
  FBulkIndexes.clear();
  FBulkChecked.clear();
  for (int32_t n = 1, count = PhysicalFieldCount(); n <= count; ++n) {
    const TKOLVEXFieldDefinition* field = GetPhysicalFieldDefinition(uint16_t(n));
    if (!field->IsSystemField() && !field->ExpressionField) FBulkChecked.push_back(StoredValueCheckOf(*field));
  }
  FBulkHashFieldsEnd = HashedFieldsEnd();
  FBulkRowSize = size_t(std::max<int32_t>(PhysicalRecordSize(), FRecordSize));
  FBulkRows.clear();
  FBulkHashes.clear();
  FBulkHashWanted.clear();
  FBulkGivenKeys.clear();
  FBulkKeyGiven.clear();
  {
    TCursorIndexScope keep(*this);
    for (uint8_t pos = 0; pos <= FTableManager->IndexCount(); ++pos) {
      SwitchIndexPos(pos);
      if (!FBTree->HasIndex()) continue;
      TBulkIndex& index = FBulkIndexes.emplace_back();
      index.Layout = FBTree->KeyLayout();
      index.KeySize = FBTree->FKeySize;
      index.Pos = pos;
      // BuildKey's walk: the fields that fit before the suffix, the record ID after them.
      const size_t size = std::min<size_t>(index.Layout.KeySize, KeyBufferSize);
      const size_t fieldsEnd = index.Layout.Unique ? size : (size >= KeyRecordIDSize ? size - KeyRecordIDSize : 0);
      for (size_t n = 0; n < index.Layout.Segments.size(); ++n) {
        const TKOLVEXKeySegment& seg = index.Layout.Segments[n];
        if (index.RecordIDAt + 1u + seg.KeySize > fieldsEnd) break;
        if (seg.Field.IsSystemField()) index.SystemSegments.emplace_back(n, index.RecordIDAt);
        index.RecordIDAt += seg.KeySize + 1u;
      }
    }
  }
  // Rows whose hashes their readers work out: none where an index keys on the hash.
  FBulkDeferHashes = FDeferRecordHashes && FTemporary && FResultSet;
  for (const TBulkIndex& index : FBulkIndexes)
    for (const TKOLVEXKeySegment& seg : index.Layout.Segments)
      if (seg.Field.FieldNum == RecordHashFieldNum) FBulkDeferHashes = false;
  BeginWrite(FBulkWrite);
  NoteFirstChange(FBulkWrite);
  // Slots of a fresh result at the end of its own file need not pass through the cache:
  // nobody else reads the file meanwhile, and the cache would only write them out again
  // to make room for the next ones.
  FBulkPastCache = FTableManager->DataFile().CanAppendSlotsPastCache() && !FCachedUpdates;
  FBulkSlots.clear();
  FBulkSlotCount = 0;
  FBulkLoading = true;
  return true;
}

void TKOLVEXCursor::AppendBulkRecord(const uint8_t* RecordBuffer, const uint8_t* PrimaryKey, const TMD5Digest* Hash) {
  if (!FBulkLoading) RaiseCursorError(KOLVEX_NOCURRREC);
  // Refused as every other write refuses it, before its key or the row takes a place in
  // the load.
  CheckBulkValues(RecordBuffer);
  if (PrimaryKey != nullptr && !FBulkIndexes.empty() && FBulkIndexes.front().Pos == 0) {
    const size_t keySize = FBulkIndexes.front().KeySize;
    // Rows before this one without a key keep their place in the list.
    FBulkKeyGiven.resize(FBulkHashes.size(), 0);
    FBulkGivenKeys.resize(FBulkKeyGiven.size() * keySize);
    FBulkGivenKeys.insert(FBulkGivenKeys.end(), PrimaryKey, PrimaryKey + keySize);
    FBulkKeyGiven.push_back(1);
  }
  AddBulkRow(RecordBuffer, Hash);
}

void TKOLVEXCursor::AppendBulkRecord(const uint8_t* RecordBuffer, const TMD5Digest* Hash) {
  if (!FBulkLoading) RaiseCursorError(KOLVEX_NOCURRREC);
  CheckBulkValues(RecordBuffer);
  AddBulkRow(RecordBuffer, Hash);
}

void TKOLVEXCursor::CheckBulkValues(const uint8_t* RecordBuffer) {
  if (StoredValuesDecode(FBulkChecked.data(), FBulkChecked.size(), RecordBuffer)) return;
  // The full check names the field.
  CheckStoredValues(RecordBuffer);
  RaiseCursorError(KOLVEX_INVALIDVALUE);
}

void TKOLVEXCursor::AddBulkRow(const uint8_t* RecordBuffer, const TMD5Digest* Hash) {
  // The image the slot will take: the buffer's bytes, zeros after them.
  const size_t at = FBulkRows.size();
  FBulkRows.resize(at + FBulkRowSize);
  uint8_t* data = FBulkRows.data() + at;
  const int32_t physical = PhysicalRecordSize();
  std::memcpy(data, RecordBuffer, size_t(std::min<int32_t>(physical, FRecordSize)));
  // The hash of a result row is what the row's other readers compare (a change made
  // through the result, its verify and repair): it is stored, but worked out only once.
  // It covers the bytes after the header only, so the header written with the slot later
  // does not change it.
  // A result whose hashes are deferred leaves them as zeros (see DeferRecordHashes).
  const bool deferred = Hash == nullptr && FBulkDeferHashes;
  const bool inPlace = Hash == nullptr && !deferred && FBulkHashFieldsEnd > 0 && FBulkHashFieldsEnd <= physical &&
                       std::all_of(data + FBulkHashFieldsEnd, data + physical, [](uint8_t b) { return b == 0; });
  FBulkHashWanted.push_back(inPlace ? 1 : 0);
  FBulkHashes.push_back(Hash != nullptr ? *Hash : inPlace || deferred ? TMD5Digest{} : CalcRecordHash(data));
  if (FBulkHashes.size() >= kBulkBatchRows) WriteBulkRows();
}

void TKOLVEXCursor::WriteBulkRows() {
  const size_t count = FBulkHashes.size();
  struct TClear {
    TKOLVEXCursor& C;
    ~TClear() {
      C.FBulkRows.clear();
      C.FBulkHashes.clear();
      C.FBulkHashWanted.clear();
      C.FBulkGivenKeys.clear();
      C.FBulkKeyGiven.clear();
    }
  } clear{*this};
  if (count == 0) return;
  const int32_t physical = PhysicalRecordSize();
  const size_t hashed = size_t(std::max(physical - RecordHeaderSize, 0));
  {
    std::array<const uint8_t*, kBulkBatchRows> lanes;
    std::array<size_t, kBulkBatchRows> rows;
    std::array<TMD5Digest, kBulkBatchRows> digests;
    size_t wanted = 0;
    for (size_t n = 0; n < count; ++n)
      if (FBulkHashWanted[n] != 0) {
        lanes[wanted] = FBulkRows.data() + n * FBulkRowSize + RecordHeaderSize;
        rows[wanted++] = n;
      }
    MD5Buffers(lanes.data(), wanted, hashed, digests.data());
    for (size_t i = 0; i < wanted; ++i) FBulkHashes[rows[i]] = digests[i];
  }
  TKOLVEXDataFile& file = FTableManager->DataFile();
  const size_t length = file.RecordLength();
  if (FBulkPastCache && FBulkSlots.size() < (size_t(FBulkSlotCount) + count) * length)
    FBulkSlots.resize((size_t(FBulkSlotCount) + count) * length);
  for (size_t n = 0; n < count; ++n) {
    // The row's image becomes the slot's: its header, then its keys from it.
    uint8_t* data = FBulkRows.data() + n * FBulkRowSize;
    TKOLVEXRecord* slot = nullptr;
    int32_t number = 0;
    if (FBulkPastCache) {
      number = file.BlocksInUse() + 1 + FBulkSlotCount;
    } else {
      AllocateRecord(slot);
      number = slot->Number();
    }
    PutRecordNo(data, 0);
    SetRecordID(data, false);
    PutRecordHash(data, FBulkHashes[n]);
    SetRecordStatus(data, rsLive);
    PutRecordNo(data, number);
    SetRecordID(data, true);
    if (slot != nullptr) {
      const size_t size = size_t(slot->Size());
      std::memcpy(slot->Data(), data, std::min(size, FBulkRowSize));
      if (size > FBulkRowSize) std::memset(slot->Data() + FBulkRowSize, 0, size - FBulkRowSize);
      slot->MarkDirty();
      FTableManager->IncRecordCount();
    } else {
      uint8_t* image = FBulkSlots.data() + size_t(FBulkSlotCount) * length;
      std::memcpy(image, data, std::min(length, FBulkRowSize));
      if (length > FBulkRowSize) std::memset(image + FBulkRowSize, 0, length - FBulkRowSize);
      ++FBulkSlotCount;
    }
    const bool given = n < FBulkKeyGiven.size() && FBulkKeyGiven[n] != 0;
    for (TBulkIndex& index : FBulkIndexes) {
      const size_t at = index.Keys.size();
      index.Keys.resize(at + index.KeySize);
      uint8_t* key = index.Keys.data() + at;
      if (given && index.Pos == 0) {
        std::memcpy(key, FBulkGivenKeys.data() + n * index.KeySize, index.KeySize);
        // The parts BuildKey takes from the header the row has only now.
        for (const auto& [segment, offset] : index.SystemSegments) {
          const TKOLVEXKeySegment& seg = index.Layout.Segments[segment];
          key[offset] = IsFieldBlank(data, seg.Field) ? 0 : 1;
          FieldValueToKey(seg.Field, FieldValuePtr(data, seg.Field), key, offset, index.Layout.LocaleID,
                          index.Layout.CaseInsensitive);
        }
        if (!index.Layout.Unique && index.RecordIDAt + KeyRecordIDSize <= index.KeySize)
          IntegerToKey(GetRecordID(data), key + index.RecordIDAt);
      } else {
        kolvex::BuildKey(index.Layout, data, key);
      }
      if (at > 0 && kolvex::CompareKeys(index.Layout, key - index.KeySize, key, uint32_t(index.KeySize)) > 0)
        index.RunStarts.push_back(uint32_t(index.Numbers.size()));
      index.Numbers.push_back(number);
    }
    PutRecord(slot);
  }
  // Runs of about a quarter of a megabyte go out in one write each.
  if (FBulkPastCache && size_t(FBulkSlotCount) * length >= kBulkSlotBytes) WriteBulkSlots();
}

void TKOLVEXCursor::WriteBulkSlots() {
  const int32_t count = FBulkSlotCount;
  if (count == 0) return;
  FBulkSlotCount = 0;
  try {
    FTableManager->DataFile().AppendSlotsPastCache(FBulkSlots.data(), count);
  } catch (...) {
    // Those records never reached the file: their keys go as well, so that the indexes
    // EndBulkLoad builds name only the records there are.
    for (TBulkIndex& index : FBulkIndexes) {
      const size_t kept = index.Numbers.size() - std::min(index.Numbers.size(), size_t(count));
      index.Numbers.resize(kept);
      index.Keys.resize(kept * index.KeySize);
      while (!index.RunStarts.empty() && index.RunStarts.back() >= kept) index.RunStarts.pop_back();
    }
    throw;
  }
  FTableManager->SetRecordCount(FTableManager->RecordCount() + count);
}

int32_t TKOLVEXCursor::HashedFieldsEnd() {
  // CalcRecordHash hashes the bytes of each field that is neither a BLOB, hidden nor an
  // expression, and zeros for everything else; where the fields lie back to back and
  // none is left out, that is the record's bytes themselves when the rest is zero.
  std::vector<std::pair<int32_t, int32_t>> spans;
  const int32_t count = PhysicalFieldCount();
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *GetPhysicalFieldDefinition(uint16_t(n));
    if (field.DataType == dtBlob || field.Hidden || field.ExpressionField) return 0;
    spans.emplace_back(int32_t(field.Offset), int32_t(field.Offset) + int32_t(field.DataSize) + 1);
  }
  std::sort(spans.begin(), spans.end());
  int32_t at = RecordHeaderSize;
  for (const auto& [begin, end] : spans) {
    if (begin != at) return 0;
    at = end;
  }
  return at <= PhysicalRecordSize() ? at : 0;
}

void TKOLVEXCursor::SortBulkKeys(const TBulkIndex& Index, std::vector<uint32_t>& Order) {
  Order.clear();
  if (Index.RunStarts.empty()) return;  // in key order as they came
  const size_t size = Index.KeySize;
  Order.resize(Index.Numbers.size());
  std::iota(Order.begin(), Order.end(), 0u);
  auto less = [&](uint32_t a, uint32_t b) {
    return kolvex::CompareKeys(Index.Layout, Index.Keys.data() + a * size, Index.Keys.data() + b * size,
                               uint32_t(size)) < 0;
  };
  // A few sorted runs (batches sorted before they were appended) are merged in pairs;
  // keys that came in any order are sorted. Both keep equal keys in the order they came.
  constexpr size_t kMergedRuns = 32;
  if (Index.RunStarts.size() >= kMergedRuns) {
    SortKeys(Index.Layout, Index.Keys.data(), size, uint32_t(size), Index.Numbers.size(), Order);
    return;
  }
  std::vector<size_t> bounds{0};
  bounds.insert(bounds.end(), Index.RunStarts.begin(), Index.RunStarts.end());
  bounds.push_back(Order.size());
  while (bounds.size() > 2) {
    std::vector<size_t> merged{0};
    for (size_t i = 0; i + 1 < bounds.size(); i += 2) {
      if (i + 2 < bounds.size()) {
        std::inplace_merge(Order.begin() + ptrdiff_t(bounds[i]), Order.begin() + ptrdiff_t(bounds[i + 1]),
                           Order.begin() + ptrdiff_t(bounds[i + 2]), less);
        merged.push_back(bounds[i + 2]);
      } else {
        merged.push_back(bounds[i + 1]);
      }
    }
    bounds.swap(merged);
  }
}

void TKOLVEXCursor::EndBulkLoad() {
  if (!FBulkLoading) return;
  FBulkLoading = false;
  try {
    WriteBulkRows();
    WriteBulkSlots();
    TCursorIndexScope keep(*this);
    std::vector<uint32_t> order;
    uint8_t pos = 0;
    for (TBulkIndex& index : FBulkIndexes) {
      while (pos <= FTableManager->IndexCount()) {
        SwitchIndexPos(pos++);
        if (FBTree->HasIndex()) break;
      }
      SortBulkKeys(index, order);
      FBTree->BuildIndex(index.Keys, index.Numbers, order);
      // The memory of a large load is not kept.
      std::vector<uint8_t>().swap(index.Keys);
      std::vector<int32_t>().swap(index.Numbers);
    }
    FBulkIndexes.clear();
    // The memory of a large load is not kept.
    std::vector<uint8_t>().swap(FBulkSlots);
    FlushBuffers(false, false, true, true, false);
    FBulkWrite.Changing = false;
  } catch (...) {
    FBulkIndexes.clear();
    FBulkRows.clear();
    FBulkHashes.clear();
    FBulkHashWanted.clear();
    FBulkSlotCount = 0;
    UndoFailedWrite(FBulkWrite);
    EndWrite(FBulkWrite);
    FBTree->ForgetInsertedKey();
    FBTree->ForgetInsertPath();
    throw;
  }
  EndWrite(FBulkWrite);
  FBTree->ForgetInsertedKey();
  FBTree->ForgetInsertPath();
  RefreshRangeAndFilters();
  SetToBegin();
}

}  // namespace kolvex

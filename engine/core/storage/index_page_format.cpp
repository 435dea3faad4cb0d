// Index page disk form.
//
// Page header (13 bytes, little-endian, first on every page):
//
//   | PageType 1 | NumberOfKeys 2 | LeftNumber 4 | RightNumber 4 | CompressedSize 2 |
//
// Unpacked entry in memory (KeySize + 10 bytes; key n at (n - 1) x (KeySize + 10)):
//
//   | key (KeySize) | pointer 4 | lower-key count 4 | leading L 1 | trailing T 1 |
//
// Data area on disk (PageSize - 13 bytes), keys one after another:
//
//   root, internal         | key | pointer | count |      count left out without statistics
//   leaf, icNone           | key | pointer |
//   leaf, icDuplicateByte  | L | key[L..KS-1] | pointer |
//   leaf, icTrailingByte   | T | key[0..KS-T-1] | pointer |                       unique
//                          | T | key[0..KS-T-5] | key[KS-4..KS-1] | pointer |    non-unique
//   leaf, icFull           | L | T | key[L..KS-T-1] | pointer |                   unique
//                          | L | T | key[L..KS-T-5] | key[KS-4..KS-1] | pointer | non-unique,
//                                                                   KS - L >= 5
//   raw data               the whole data area as bytes
//
// Invariants: L of a page's first key is 0 (stored whole, whatever its L byte holds on
// disk); L and T are at most 254; L + T <= KS, and for a non-unique key with T > 0,
// L + T <= KS - 4 because its left-out zeros sit before the 4-byte record-ID suffix. The
// packed stream never runs past the data area; the bytes after it are written as zeros.
// Pointers and counts are little-endian on disk and in memory.
#include "engine/core/storage/index_page_format.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_key.h"

namespace kolvex {

static_assert(PageHeaderLength == IndexPageHeaderSize);

void ReadPageHeader(const uint8_t* Source, TKOLVEXPageHeader& Header) {
  Header.PageType = Source[0];
  Header.NumberOfKeys = GetLE16(Source + 1);
  Header.LeftNumber = GetLEInt32(Source + 3);
  Header.RightNumber = GetLEInt32(Source + 7);
  Header.CompressedSize = GetLE16(Source + 11);
}

void WritePageHeader(const TKOLVEXPageHeader& Header, uint8_t* Dest) {
  Dest[0] = Header.PageType;
  PutLE16(Dest + 1, Header.NumberOfKeys);
  PutLE32(Dest + 3, static_cast<uint32_t>(Header.LeftNumber));
  PutLE32(Dest + 7, static_cast<uint32_t>(Header.RightNumber));
  PutLE16(Dest + 11, Header.CompressedSize);
}

namespace {

// Whether a non-unique key keeps its record-ID suffix apart from the left-out zeros.
bool SplitsSuffix(const TKOLVEXPageKeyFormat& Format, uint8_t Leading) {
  return !Format.KeyUnique && Format.KeySize - Leading >= 5;
}

// The longest trailing count a key can carry after Leading shared bytes.
uint32_t TrailingRoom(const TKOLVEXPageKeyFormat& Format, uint8_t Leading) {
  if (Format.KeyUnique) return Format.KeySize - Leading;
  return SplitsSuffix(Format, Leading) ? Format.KeySize - Leading - 4 : 0;
}

}  // namespace

uint32_t PackedKeyLength(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, uint8_t Leading,
                         uint8_t Trailing) {
  const uint32_t ks = Format.KeySize;
  if (!IsLeafPage(PageType)) return ks + (Format.NoKeyStatistics ? 4 : 8);
  switch (Format.KeyCompressionType) {
    case icDuplicateByte: return ks - Leading + 5;
    case icTrailingByte: return ks - Trailing + 5;
    case icFull: return ks - Leading - Trailing + 6;
    default: return ks + 4;
  }
}

uint32_t MaximumPageKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, uint32_t DataSize) {
  uint32_t per = Format.KeySize + (IsLeafPage(PageType) || Format.NoKeyStatistics ? 4 : 8);
  return DataSize / per;
}

uint32_t MaximumUnpackableKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType,
                               uint32_t DataSize) {
  if (PageType == ptRawData) return 0;
  if (!IsCompressedLeaf(Format, PageType)) return MaximumPageKeys(Format, PageType, DataSize);
  // Smallest forms: the first key shares nothing, later keys share at most 254 bytes, and
  // each form leaves out at most 254 trailing zeros.
  const uint32_t ks = Format.KeySize;
  const uint32_t maxT = Format.KeyUnique ? std::min<uint32_t>(ks, MaxCompressionCount)
                                         : (ks >= 5 ? std::min<uint32_t>(ks - 4, MaxCompressionCount) : 0);
  const uint32_t maxL = std::min<uint32_t>(ks, MaxCompressionCount);
  uint32_t first = 0, rest = 0;
  switch (Format.KeyCompressionType) {
    case icDuplicateByte:
      first = ks + 5;
      rest = ks - maxL + 5;
      break;
    case icTrailingByte:
      first = rest = ks - maxT + 5;
      break;
    default:  // icFull
      first = ks - maxT + 6;
      rest = std::max<uint32_t>(6, ks > maxL + maxT ? ks - maxL - maxT + 6 : 6);
      break;
  }
  if (DataSize < first) return 0;
  return 1 + (DataSize - first) / rest;
}

uint8_t KeyTrailingCount(const TKOLVEXPageKeyFormat& Format, const uint8_t* Key, uint8_t Leading) {
  uint32_t room = TrailingRoom(Format, Leading);
  if (room == 0) return 0;
  const uint8_t* last = Key + Format.KeySize - 1 - (Format.KeyUnique ? 0 : 4);
  return TrailingZeroCount(last, room);
}

namespace {

// Calls Copy with the smallest fixed chunk (16, 32 or 64 bytes, as a compile-time size)
// that holds Packed bytes; not at all for longer keys, whose entries are copied exactly.
template <typename TCopy>
void WithChunkFor(uint32_t Packed, TCopy&& Copy) {
  if (Packed <= 16)
    Copy(std::integral_constant<size_t, 16>{});
  else if (Packed <= 32)
    Copy(std::integral_constant<size_t, 32>{});
  else if (Packed <= 64)
    Copy(std::integral_constant<size_t, 64>{});
}

// The fixed forms (every root and internal page, uncompressed leaves): each key's bytes
// are the head of its entry, key, pointer and (with key statistics) count in the order
// they lie on disk, so packing is one copy per entry. A page is packed on every write of
// it (a write outside a transaction writes each changed page at once), so each entry is
// one copy of a fixed chunk the compiler does inline; a chunk may run past the entry's
// packed bytes into the next one's place, which the next copy (or the zeros after the
// last key) then covers. Entries too near the end of the entries or of the data area
// are copied exactly. Nothing is read past the entries nor written past the data area.
int32_t PackFixedKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, const uint8_t* Entries,
                      uint32_t Count, uint8_t* Data, uint32_t DataSize) {
  const uint32_t es = Format.EntrySize();
  const uint32_t packed = PackedKeyLength(Format, PageType, 0, 0);
  if (size_t(Count) * packed > DataSize) return -1;
  const size_t entriesEnd = size_t(Count) * es;
  uint32_t done = 0;
  auto copyChunked = [&](auto Chunk) {
    if (DataSize < Chunk || entriesEnd < Chunk) return;
    const size_t fast = std::min<size_t>({Count, (DataSize - Chunk) / packed + 1, (entriesEnd - Chunk) / es + 1});
    const uint8_t* from = Entries;
    uint8_t* to = Data;
    for (; done < fast; ++done, from += es, to += packed) std::memcpy(to, from, Chunk);
  };
  WithChunkFor(packed, copyChunked);
  for (; done < Count; ++done)
    std::memcpy(Data + size_t(done) * packed, Entries + size_t(done) * es, packed);
  const size_t pos = size_t(Count) * packed;
  std::memset(Data + pos, 0, DataSize - pos);
  return static_cast<int32_t>(pos);
}

}  // namespace

int32_t PackPageKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, const uint8_t* Entries,
                     uint32_t Count, uint8_t* Data, uint32_t DataSize) {
  const uint32_t ks = Format.KeySize;
  const uint32_t es = Format.EntrySize();
  const bool leaf = IsLeafPage(PageType);
  const uint8_t form = leaf ? Format.KeyCompressionType : uint8_t{icNone};
  if (form == icNone) return PackFixedKeys(Format, PageType, Entries, Count, Data, DataSize);
  uint32_t pos = 0;
  for (uint32_t i = 0; i < Count; ++i) {
    const uint8_t* e = Entries + static_cast<size_t>(i) * es;
    const uint8_t* tail = e + ks;
    uint8_t L = UsesLeadingCount(form) && i > 0 ? tail[EntryLeadingOffset] : 0;
    uint8_t T = UsesTrailingCount(form) ? tail[EntryTrailingOffset] : 0;
    // Counts that do not fit the key, or that leave out bytes the key does not share or
    // that are not zero, would pack a stream that gives back another key.
    if (L > ks || T > TrailingRoom(Format, L)) return -1;
    if (L > 0 && std::memcmp(e, e - es, L) != 0) return -1;
    if (T > 0) {
      const uint8_t* z = e + ks - T - (Format.KeyUnique ? 0 : 4);
      for (uint32_t k = 0; k < T; ++k)
        if (z[k] != 0) return -1;
    }
    uint32_t len = PackedKeyLength(Format, PageType, L, T);
    if (pos + len > DataSize) return -1;
    uint8_t* d = Data + pos;
    if (form == icDuplicateByte || form == icFull) *d++ = L;
    if (form == icTrailingByte || form == icFull) *d++ = T;
    if (form == icNone) {
      std::memcpy(d, e, ks);
      d += ks;
    } else if (!Format.KeyUnique && T > 0) {
      uint32_t middle = ks - L - T - 4;
      std::memcpy(d, e + L, middle);
      d += middle;
      std::memcpy(d, e + ks - 4, 4);
      d += 4;
    } else {
      uint32_t middle = ks - L - T;
      std::memcpy(d, e + L, middle);
      d += middle;
    }
    std::memcpy(d, tail + EntryPointerOffset, 4);
    d += 4;
    if (!leaf && !Format.NoKeyStatistics) {
      std::memcpy(d, tail + EntryCountOffset, 4);
      d += 4;
    }
    pos += len;
  }
  std::memset(Data + pos, 0, DataSize - pos);
  return static_cast<int32_t>(pos);
}

namespace {

// A copy of the few bytes a packed key part usually has without a call to the library;
// longer ones as usual. The areas do not overlap.
inline void CopyShort(uint8_t* To, const uint8_t* From, uint32_t Count) {
  if (Count > 16) {
    std::memcpy(To, From, Count);
  } else if (Count >= 8) {
    uint64_t a, b;
    std::memcpy(&a, From, 8);
    std::memcpy(&b, From + Count - 8, 8);
    std::memcpy(To, &a, 8);
    std::memcpy(To + Count - 8, &b, 8);
  } else if (Count >= 4) {
    uint32_t a, b;
    std::memcpy(&a, From, 4);
    std::memcpy(&b, From + Count - 4, 4);
    std::memcpy(To, &a, 4);
    std::memcpy(To + Count - 4, &b, 4);
  } else {
    for (uint32_t i = 0; i < Count; ++i) To[i] = From[i];
  }
}

}  // namespace

int32_t UnpackPageKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, const uint8_t* Data,
                       uint32_t DataSize, uint8_t* Entries, uint32_t Count) {
  const uint32_t ks = Format.KeySize;
  const uint32_t es = Format.EntrySize();
  const bool leaf = IsLeafPage(PageType);
  const uint8_t form = leaf ? Format.KeyCompressionType : uint8_t{icNone};
  if (form == icNone) {
    // Fixed-size forms: key, pointer and (root and internal pages with key statistics)
    // count lie on disk as they lie at the head of the unpacked entry, so each entry is
    // one copy and its remaining bytes are zeroed. Every byte of every entry is written.
    const uint32_t packed = PackedKeyLength(Format, PageType, 0, 0);
    if (size_t(Count) * packed > DataSize) return -1;
    if (packed == es) {
      std::memcpy(Entries, Data, size_t(Count) * packed);
      return static_cast<int32_t>(Count * packed);
    }
    // A page is unpacked on every read of it from the file: each entry is one copy of a
    // fixed chunk (which the compiler does inline) followed by a fixed run of zeros over
    // its tail. Both may run past the entry: the next entry is written after and covers
    // what ran over. Entries too near the end of the page or of the entries for that are
    // copied exactly.
    const uint32_t gap = es - packed;  // pointer-and-count tail not on disk: 2 to 10 bytes
    const size_t entriesEnd = size_t(Count) * es;
    uint32_t done = 0;
    auto copyChunked = [&](auto Chunk) {
      constexpr size_t kZeros = 16;
      static_assert(PageEntryOverhead <= kZeros);
      // Entry i may take the fast way while its chunk lies inside the data area and its
      // chunk and zeros inside the entries.
      const size_t reach = std::max<size_t>(Chunk, packed + kZeros);
      if (DataSize < Chunk || entriesEnd < reach) return;
      const size_t fast = std::min<size_t>({Count, (DataSize - Chunk) / packed + 1, (entriesEnd - reach) / es + 1});
      const uint8_t* from = Data;
      uint8_t* to = Entries;
      for (; done < fast; ++done, from += packed, to += es) {
        std::memcpy(to, from, Chunk);
        std::memset(to + packed, 0, kZeros);
      }
    };
    WithChunkFor(packed, copyChunked);
    for (; done < Count; ++done) {
      uint8_t* e = Entries + static_cast<size_t>(done) * es;
      std::memcpy(e, Data + static_cast<size_t>(done) * packed, packed);
      std::memset(e + packed, 0, gap);
    }
    return static_cast<int32_t>(Count * packed);
  }
  uint32_t pos = 0;
  auto take = [&](uint32_t n) -> const uint8_t* {
    if (n > DataSize - pos) return nullptr;
    const uint8_t* p = Data + pos;
    pos += n;
    return p;
  };
  // Every entry starts zeroed: in one pass, as a page is unpacked on every read of it.
  std::memset(Entries, 0, size_t(Count) * es);
  for (uint32_t i = 0; i < Count; ++i) {
    uint8_t* e = Entries + static_cast<size_t>(i) * es;
    uint8_t* tail = e + ks;
    uint8_t L = 0, T = 0;
    if (UsesLeadingCount(form)) {
      const uint8_t* p = take(1);
      if (!p) return -1;
      L = i > 0 ? *p : 0;  // the first key is always whole
    }
    if (UsesTrailingCount(form)) {
      const uint8_t* p = take(1);
      if (!p) return -1;
      T = *p;
    }
    if (L > ks || T > ks || L + T > ks) return -1;
    if (T > TrailingRoom(Format, L)) return -1;
    if (L > 0) CopyShort(e, e - es, L);  // shared with the previous key
    const uint8_t* src;
    if (form != icNone && !Format.KeyUnique && T > 0) {
      uint32_t middle = ks - L - T - 4;
      if (!(src = take(middle))) return -1;
      CopyShort(e + L, src, middle);
      if (!(src = take(4))) return -1;
      std::memcpy(e + ks - 4, src, 4);  // the T zeros stay before the suffix
    } else {
      uint32_t middle = ks - L - T;
      if (!(src = take(middle))) return -1;
      CopyShort(e + L, src, middle);
    }
    if (!(src = take(4))) return -1;
    std::memcpy(tail + EntryPointerOffset, src, 4);
    if (!leaf && !Format.NoKeyStatistics) {
      if (!(src = take(4))) return -1;
      std::memcpy(tail + EntryCountOffset, src, 4);
    }
    tail[EntryLeadingOffset] = L;
    tail[EntryTrailingOffset] = T;
  }
  return static_cast<int32_t>(pos);
}

}  // namespace kolvex

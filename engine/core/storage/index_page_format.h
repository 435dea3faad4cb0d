// The disk form of an index page: its 13-byte header and the packed keys of its data
// area, and the unpacked in-memory entries the B-tree works on. Pure byte work, shared by
// the cached page object and by the index checks.
#pragma once

#include <cstdint>

namespace kolvex {

inline constexpr uint32_t PageHeaderLength = 13;
// An unpacked entry is the key followed by these bytes: pointer, lower-key count and the
// leading and trailing counts of leaf compression.
inline constexpr uint32_t PageEntryOverhead = 10;
inline constexpr uint32_t EntryPointerOffset = 0;  // from the end of the key
inline constexpr uint32_t EntryCountOffset = 4;
inline constexpr uint32_t EntryLeadingOffset = 8;
inline constexpr uint32_t EntryTrailingOffset = 9;
// Leading and trailing counts are single bytes with 255 kept free.
inline constexpr uint8_t MaxCompressionCount = 254;

// Page types.
enum : uint8_t {
  ptRoot = 0,
  ptInternal = 1,
  ptExternal = 2,  // leaf
  ptRootExternal = 3,  // root that is also the only leaf
  ptRawData = 4,  // full-text parameters: the data area as plain bytes
};

// Leaf compression of an index.
enum : uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

struct TKOLVEXPageHeader {
  uint8_t PageType = ptRoot;
  uint16_t NumberOfKeys = 0;
  int32_t LeftNumber = 0;
  int32_t RightNumber = 0;  // free pages: next free page; raw pages: next raw page
  uint16_t CompressedSize = 0;  // packed bytes of a compressed leaf, else 0
};

void ReadPageHeader(const uint8_t* Source, TKOLVEXPageHeader& Header);
void WritePageHeader(const TKOLVEXPageHeader& Header, uint8_t* Dest);

// The four parameters a page takes from the definition of its index.
struct TKOLVEXPageKeyFormat {
  uint16_t KeySize = 0;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = icNone;
  bool NoKeyStatistics = false;

  uint32_t EntrySize() const { return KeySize + PageEntryOverhead; }
};

inline bool IsLeafPage(uint8_t PageType) {
  return PageType == ptExternal || PageType == ptRootExternal;
}
inline bool IsCompressedLeaf(const TKOLVEXPageKeyFormat& Format, uint8_t PageType) {
  return IsLeafPage(PageType) && Format.KeyCompressionType != icNone;
}
inline bool UsesLeadingCount(uint8_t Compression) {
  return Compression == icDuplicateByte || Compression == icFull;
}
inline bool UsesTrailingCount(uint8_t Compression) {
  return Compression == icTrailingByte || Compression == icFull;
}

// Bytes one key takes on disk on a page of this type, with these counts.
uint32_t PackedKeyLength(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, uint8_t Leading,
                         uint8_t Trailing);
// Keys that fit in DataSize bytes: root and internal pages key + pointer + count (no count
// without key statistics); leaves key + pointer.
uint32_t MaximumPageKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, uint32_t DataSize);
// The most keys a data area of DataSize bytes can describe in any form of this page type:
// a key count above it is damage, found before any entry is sized or read.
uint32_t MaximumUnpackableKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType,
                               uint32_t DataSize);

// Trailing count of Key under the rules of the leaf forms: zero bytes counted backwards
// over the part not shared with the previous key (Leading bytes), and for a non-unique
// index not over its record-ID suffix, whose zeros then sit before the suffix.
uint8_t KeyTrailingCount(const TKOLVEXPageKeyFormat& Format, const uint8_t* Key, uint8_t Leading);

// Packs Count unpacked entries into Data (DataSize bytes), zero-filling the rest so that
// the same keys always give the same bytes. Returns the bytes the keys took, or -1 when
// they do not fit or an entry's counts leave out bytes its key does not share or that are
// not zero (nothing beyond DataSize is ever written).
int32_t PackPageKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, const uint8_t* Entries,
                     uint32_t Count, uint8_t* Data, uint32_t DataSize);
// Unpacks Count keys from Data (DataSize bytes) into Entries (Count entries). Returns the
// packed bytes read, or -1 when the page is damaged: a stream running past the data area,
// or compression counts that do not fit the key. Reads only inside Data.
int32_t UnpackPageKeys(const TKOLVEXPageKeyFormat& Format, uint8_t PageType, const uint8_t* Data,
                       uint32_t DataSize, uint8_t* Entries, uint32_t Count);

}  // namespace kolvex

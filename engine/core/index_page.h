// TKOLVEXPage: one cached page of an index file, its keys unpacked into fixed-size entries
// so that the B-tree can address, search, insert and delete key n directly, with the
// upkeep of the leading and trailing counts and the packed size of compressed leaves.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/index_page_format.h"

namespace kolvex {

class TKOLVEXPage {
 public:
  // DataSize: the page size less its 13-byte header.
  explicit TKOLVEXPage(uint32_t DataSize);
  virtual ~TKOLVEXPage() = default;
  TKOLVEXPage(const TKOLVEXPage&) = delete;
  TKOLVEXPage& operator=(const TKOLVEXPage&) = delete;

  // Header zeroed, no keys, the key parameters of the index.
  void Initialize(const TKOLVEXPageKeyFormat& Format);
  // Size, entries, header and key parameters of another page.
  void Copy(const TKOLVEXPage& BufferToCopy);
  // Takes a whole page as it lies on disk (plain). Raises 8965 when the page is damaged:
  // nothing outside ReadBuffer is read, and a damaged page is left empty.
  void Read(const uint8_t* ReadBuffer);
  // Writes the whole page (header, packed keys, zeros after them) to WriteBuffer. Raises
  // 8965 when the keys do not fit the page, rather than write past it.
  void Write(uint8_t* WriteBuffer);

  // --- header ----------------------------------------------------------------------
  uint8_t PageType() const { return FHeader.PageType; }
  void SetPageType(uint8_t Value);
  uint16_t NumberOfKeys() const { return FHeader.NumberOfKeys; }
  // Also sizes the entries to Value x (KeySize + 10) bytes.
  void SetNumberOfKeys(uint16_t Value);
  int32_t LeftNumber() const { return FHeader.LeftNumber; }
  void SetLeftNumber(int32_t Value);
  int32_t RightNumber() const { return FHeader.RightNumber; }
  void SetRightNumber(int32_t Value);
  uint16_t CompressedSize() const { return FHeader.CompressedSize; }
  const TKOLVEXPageHeader& Header() const { return FHeader; }
  TKOLVEXPageKeyFormat KeyFormat() const;
  uint32_t DataSize() const { return FDataSize; }

  // --- entries (KeyCounter is 1-based; a position outside the page raises 8965) ---------
  uint8_t* GetKey(int32_t KeyCounter);
  const uint8_t* GetKey(int32_t KeyCounter) const;
  // 0 on a page with no keys.
  int32_t GetRecordNumber(int32_t KeyCounter) const;
  // Nothing on a page with no keys.
  void SetRecordNumber(int32_t KeyCounter, int32_t Value);
  // Makes room after entry KeyCounter (0: before the first), copies KeySize bytes of
  // NewBuffer there and moves KeyCounter to the new entry, whose other bytes are zero.
  void InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter);
  void UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter);
  // Removes entry KeyCounter; KeyCounter is then at most the new number of keys.
  void DeleteKey(int32_t& KeyCounter);

  // Lower-key counts: stored on root and internal pages of indexes with key statistics.
  // A leaf answers 1, a page without keys 0; the setters change nothing elsewhere.
  int32_t GetLowerKeyCount(int32_t KeyCounter) const;
  void SetLowerKeyCount(int32_t KeyCounter, int32_t Value);
  void IncLowerKeyCount(int32_t KeyCounter);
  void DecLowerKeyCount(int32_t KeyCounter);
  // Keys of the page's subtree: all of them, and those before entry KeyCounter.
  int64_t TotalLowerKeyCount() const;
  int64_t GetPageKeyCount(int32_t KeyCounter) const;

  uint32_t MaximumKeys() const;
  bool PageDataOverflowed() const;

  // --- leaf compression ---------------------------------------------------------------
  // Keeps the counts and CompressedSize right around entry KeyCounter: after it was
  // inserted (Inserted), or before it is deleted. CountsOnly leaves CompressedSize to a
  // following CalcCompressedSize. Other pages just get CompressedSize 0.
  void UpdateKeyCompression(int32_t KeyCounter, bool Inserted, bool CountsOnly);
  void CalcCompressedSize();
  uint8_t CalcLeadingCount(int32_t Previous, int32_t Current) const;
  uint8_t CalcTrailingCount(int32_t KeyCounter, uint8_t Leading) const;
  uint8_t GetLeadingCount(int32_t KeyCounter) const;
  void SetLeadingCount(int32_t KeyCounter, uint8_t Value);
  uint8_t GetTrailingCount(int32_t KeyCounter) const;
  void SetTrailingCount(int32_t KeyCounter, uint8_t Value);

  // Disk form of the keys into / out of a data area of DataSize bytes: -1 when they do
  // not fit or the page is damaged (see index_page_format.h).
  int32_t PackKeys(uint8_t* Data) const;
  int32_t UnpackKeys(const uint8_t* Data);

  // Raw data pages: the entries become the plain data area of DataSize bytes.
  void AllocateBuffer();
  uint8_t* RawData() { return FEntries.data(); }

  bool IsDirty() const { return FIsDirty; }
  void SetDirty(bool Value) { FIsDirty = Value; }

 protected:
  // The index file's corruption error.
  [[noreturn]] virtual void RaiseCorrupt() const;

 private:
  uint8_t* Entry(int32_t KeyCounter);
  const uint8_t* Entry(int32_t KeyCounter) const;
  uint32_t EntryPackedLength(int32_t KeyCounter) const;
  // Recomputes the counts of entry n against entry n - 1 (0 when it is the first).
  void RecalcCounts(int32_t KeyCounter);
  void SetCompressedSize(uint32_t Value);
  bool HasKeyStatistics() const { return !IsLeafPage(FHeader.PageType) && !FNoKeyStatistics; }

  TKOLVEXPageHeader FHeader;
  uint16_t FKeySize = 0;
  bool FKeyUnique = false;
  uint8_t FKeyCompressionType = icNone;
  bool FNoKeyStatistics = false;

  uint32_t FDataSize;
  std::vector<uint8_t> FEntries;
  bool FIsDirty = false;
};

}  // namespace kolvex

// TKOLVEXPage: one cached page of an index file, its keys unpacked into fixed-size entries
// so that the B-tree can address, search, insert and delete key n directly, with the
// upkeep of the leading and trailing counts and the packed size of compressed leaves.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/storage/block_cache.h"
#include "engine/core/storage/index_page_format.h"

namespace kolvex {

class TKOLVEXIndexFile;

// The data area of the buffer holds the entries (NumberOfKeys x (KeySize + 10) bytes), or
// the plain data area of a raw page. Pages are got through TKOLVEXIndexFile::GetPage, which
// refuses a page found damaged. A page is read with the key format of the index it is
// asked for: a page going onto the free chain must be left without keys.
class TKOLVEXPage : public TKOLVEXBuffer {
 public:
  explicit TKOLVEXPage(TKOLVEXIndexFile& IndexFile);

  // Size, entries, header and key parameters of another page.
  void Copy(const TKOLVEXBuffer& BufferToCopy) override;
  void CopyPage(const TKOLVEXPage& Other);
  // Header zeroed, no keys, the key parameters of the index at DefinitionPos (0..31;
  // other positions leave them zero).
  void Initialize(int32_t DefinitionPos) override;
  // Takes a whole page as it lies on disk, deciphering it in place in an enciphered
  // table. Raises 8965 when the page is damaged: nothing outside the page is read, and
  // the page is left empty and marked Damaged until it is initialised again.
  void Read(uint8_t* DiskBytes) override;
  // The whole page (header, packed keys, zeros after them), enciphered in an enciphered
  // table. Raises 8965 when the keys do not fit the page, rather than write past it.
  void Write(uint8_t* DiskBytes) const override;
  bool Damaged() const { return FDamaged; }
  // Raw data pages written through Data(): announced like every other change.
  void CopyBuffer(const void* Source) override;

  // --- contents stamp ---------------------------------------------------------------
  // Every change to the page (header, entries, key parameters, a read from disk) gives
  // it a stamp no page in this process had before; Copy hands the source's stamp on.
  // Two pages of the same number with the same stamp therefore hold the same contents,
  // and a private copy can tell without comparing bytes that it is still current.
  struct TStamp {
    uint64_t Owner = 0, Version = 0;
    bool operator==(const TStamp&) const = default;
  };
  // The stamp as a value: a holder that compares it later knows whether the page changed.
  TStamp Stamp() const { return {FStampOwner, FStampVersion}; }
  bool SameContents(const TKOLVEXPage& Other) const {
    return FNumber == Other.FNumber && FStampOwner == Other.FStampOwner &&
           FStampVersion == Other.FStampVersion;
  }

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
  // Inline: searches and counts ask for it on every page they read.
  TKOLVEXPageKeyFormat KeyFormat() const {
    TKOLVEXPageKeyFormat f;
    f.KeySize = FKeySize;
    f.KeyUnique = FKeyUnique;
    f.KeyCompressionType = FKeyCompressionType;
    f.NoKeyStatistics = FNoKeyStatistics;
    return f;
  }
  // The page's data area: the page size less its header.
  uint32_t DataSize() const { return FDataSize; }

  // --- entries (KeyCounter is 1-based; a position outside the page raises 8965) ---------
  // Inline: searches call it for every comparison. Read only: entries change through
  // the calls below, which renew the stamp.
  const uint8_t* GetKey(int32_t KeyCounter) const {
    if (KeyCounter < 1 || KeyCounter > FHeader.NumberOfKeys) RaiseCorrupt();
    return Data() + static_cast<size_t>(KeyCounter - 1) * (FKeySize + PageEntryOverhead);
  }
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
  int32_t PackKeys(uint8_t* Dest) const;
  int32_t UnpackKeys(const uint8_t* Source);

  // Raw data pages: the buffer becomes the plain data area of DataSize bytes.
  void AllocateBuffer();

 private:
  // The index file's corruption error.
  [[noreturn]] void RaiseCorrupt() const;
  TKOLVEXIndexFile& IndexFile() const;
  // Resizes the entries to Count, zeroing new ones.
  void SizeEntries(uint32_t Count);
  uint8_t* Entry(int32_t KeyCounter);
  const uint8_t* Entry(int32_t KeyCounter) const;
  uint32_t EntryPackedLength(int32_t KeyCounter) const;
  // Recomputes the counts of entry n against entry n - 1 (0 when it is the first).
  void RecalcCounts(int32_t KeyCounter);
  void SetCompressedSize(uint32_t Value);
  bool HasKeyStatistics() const { return !IsLeafPage(FHeader.PageType) && !FNoKeyStatistics; }
  // IncLowerKeyCount and DecLowerKeyCount.
  void AddToLowerKeyCount(int32_t KeyCounter, int32_t Delta);
  // A new stamp after (or before, within one call) a change.
  void Restamp() {
    FStampOwner = FIdentity;
    FStampVersion = ++FVersion;
  }

  TKOLVEXPageHeader FHeader;
  uint16_t FKeySize = 0;
  bool FKeyUnique = false;
  uint8_t FKeyCompressionType = icNone;
  bool FNoKeyStatistics = false;

  uint32_t FDataSize;
  bool FDamaged = false;

  // The stamp: the page object that made the change (an identity no other page object of
  // the process ever gets) and that object's count of changes at the time.
  uint64_t FIdentity;
  uint64_t FVersion = 0;
  uint64_t FStampOwner;
  uint64_t FStampVersion = 0;

  // Running sums of the lower-key counts (entry 0 = 0, entry n = counts of 1..n), valid
  // while the stamp equals the one they were taken at; empty until a page is counted a
  // second time in one state. Searches count the entries before their position on every
  // upper page they pass.
  mutable std::vector<int64_t> FCountSums;
  mutable uint64_t FCountSumsOwner = 0;
  mutable uint64_t FCountSumsVersion = 0;
};

}  // namespace kolvex

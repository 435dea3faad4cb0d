// TKOLVEXIndexFile: the index file of a table. One header with the root page of every
// index, a block of 32 index definitions, and the B-tree pages of all indexes in one
// numbered page space with a shared chain of free pages, served through the block cache.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/storage/block_cache.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/header_file.h"
#include "engine/core/storage/index_definition.h"

namespace kolvex {

// Bounds of a table's index page size (the data header records the size in use).
inline constexpr int32_t MinIndexPageSize = 1024;
inline constexpr int32_t MaxIndexPageSize = 16384;

class TKOLVEXPage;

inline constexpr int32_t IndexHeaderSize = 512;
inline constexpr int32_t IndexDefinitionsOffset = 512;
inline constexpr int32_t IndexDefinitionsSize = IndexPositionCount * int32_t(IndexDefinitionSize);
inline constexpr int32_t IndexPagesOffset = IndexDefinitionsOffset + IndexDefinitionsSize;  // 25,088
inline constexpr uint8_t IndexFileVersion = 6;

struct TKOLVEXIndexHeader {
  int32_t UpdateStamp = 0;  // raised by one at every write
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreePage = 0;  // head of the free-page chain, 0 = empty
  int32_t NextEndingPage = 0;  // number the next appended page gets (pages + 1)
  uint8_t IndexCount = 0;  // secondary indexes, 0..30
  std::array<int32_t, IndexPositionCount> RootPages{};
  std::array<int32_t, IndexPositionCount> DataRootPages{};  // 31: the full-text parameters
  bool IsDirty = false;  // in memory only: the header must be written
};

void ReadIndexHeader(const uint8_t* Source, TKOLVEXIndexHeader& Header);
// IsDirty is written as 0: the same header always gives the same 512 bytes.
void WriteIndexHeader(const TKOLVEXIndexHeader& Header, uint8_t* Dest);

class TKOLVEXIndexFile
    : public TKOLVEXHeaderFile<TKOLVEXIndexHeader, IndexHeaderSize, ReadIndexHeader, WriteIndexHeader> {
 public:
  explicit TKOLVEXIndexFile(TKOLVEXTableFileOwner& TableManager,
                            TKOLVEXFileRegistry* Registry = nullptr);
  ~TKOLVEXIndexFile() override;

  // --- set by the table manager before the file is opened or created ---------------------
  // The table's index page size (1,024 to 16,384).
  int32_t FPageSize = 4096;
  // The table's field definitions (field number n at [n - 1]), for the header checks.
  const std::vector<TKOLVEXFieldDefinition>* FTableFields = nullptr;

  // --- engine file ---------------------------------------------------------------------------
  // Opens and reads the header and definitions: 12035 or 12036 for another version or
  // signature, 8961 for more than 30 secondary indexes or a page size out of range.
  void OpenFile() override;
  // A new file: version 6, the engine's signature, no pages, no definitions; header dirty.
  void CreateFile() override;
  void CloseFile() override;

  // --- block cache ------------------------------------------------------------------------------
  std::unique_ptr<TKOLVEXBuffer> CreateBlockBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void AddEndingBlock() override;
  int32_t MaxBufferCount() override;
  int32_t DiskBlockSize() override { return FPageSize; }
  int32_t DataBlockSize() override { return FPageSize - int32_t(PageHeaderLength); }
  int64_t HeaderLength() override { return IndexPagesOffset; }
  int32_t BlocksInUse() override { return FHeader.NextEndingPage - 1; }
  int32_t RecentBufferCount() override { return 2; }
  uint8_t BufferGrowStep() override { return 4; }

  // --- header (read, written, stamped and watched by TKOLVEXHeaderFile) ----------------------------
  void ClearHeader() override;
  // Raises 8961 on the first broken rule; changes nothing.
  void CheckHeader() override;
  // Logs each finding through Cursor and, unless VerifyOnly, mends the definitions; true
  // when nothing was found.
  bool RepairHeader(TKOLVEXCacheCursor& Cursor, bool VerifyOnly) override;

  // --- definitions ---------------------------------------------------------------------------------
  void ReadIndexDefinitions();
  bool WriteIndexDefinitions(bool Force);
  void ClearIndexDefinitions();
  bool IndexesAreDirty() const { return FIndexesAreDirty; }
  // Moves on whenever any definition may have changed; never the same for two files, so
  // that what was worked out from a definition can be kept while this stays the same.
  uint64_t DefinitionsGeneration() const { return FDefinitionsGeneration; }

  uint8_t IndexCount() const { return FHeader.IndexCount; }
  void SetIndexCount(uint8_t Value);
  bool AutoPrimaryIndex() const { return IsAutoPrimaryIndex(FIndexDefinitions[0]); }
  // Positions 0..31; any other position raises 8965.
  const TKOLVEXIndexDefinition& GetIndexDefinition(int32_t IndexPos) const;
  // Installs a definition (name cut to 60 bytes); the position's root becomes 0.
  void SetIndexDefinition(int32_t IndexPos, const TKOLVEXIndexDefinition& Definition);
  // Takes only the name, key fields and descending flags (a table's structure altered).
  void UpdateIndexDefinition(int32_t IndexPos, const TKOLVEXIndexDefinition& Definition);
  // The errors of adding raise before anything changes. Pages are the caller's.
  void AddPrimaryIndex(const TKOLVEXIndexDefinition& NewIndexDefinition);
  void AddSecondaryIndex(const TKOLVEXIndexDefinition& NewIndexDefinition);
  void DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions);
  // A position 0..IndexCount named NewName, ignoring case (not trimmed).
  bool IndexExists(const std::string& NewName) const;

  // --- pages ------------------------------------------------------------------------------------------
  int32_t GetRootPageNumber(int32_t IndexPos) const;
  void SetRootPageNumber(int32_t IndexPos, int32_t Value);
  int32_t GetDataRootPageNumber(int32_t IndexPos) const;
  void SetDataRootPageNumber(int32_t IndexPos, int32_t Value);
  // The free-chain head, or NextEndingPage (an appended page) when the chain is empty.
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t Value);
  // 0, or a page of the file.
  bool ValidPageNumber(int32_t PageNumber) const;
  // The page PageNumber of the index at IndexPos, held until PutPage. False when the cache
  // found the table changed by another process (start again). A page that was found
  // damaged when it was read raises 8965 every time it is asked for.
  bool GetPage(TKOLVEXCacheCursor* Cursor, int32_t IndexPos, int32_t PageNumber, bool ReadAhead,
               uint8_t Direction, TKOLVEXPage*& Page);
  void PutPage(TKOLVEXPage* Page);

 private:
  [[noreturn]] void RaiseIndexError(uint16_t Code, const std::string& IndexName = "") const;
  bool ValidPageSize() const {
    return FPageSize >= MinIndexPageSize && FPageSize <= MaxIndexPageSize;
  }
  void CheckSecondaryName(int32_t IndexPos) const;
  void CheckDefinitionFields(const TKOLVEXIndexDefinition& Definition, int32_t IndexPos) const;
  // Copies the fields a new or installed definition takes; the rest becomes zero.
  static TKOLVEXIndexDefinition InstalledCopy(const TKOLVEXIndexDefinition& Source);
  std::span<const TKOLVEXFieldDefinition> TableFields() const;
  // Pages are shared by every index, and a page carries no mark of its index: it is
  // decoded with the key parameters of the index it was asked for. A clean page held by
  // no one else that was decoded for another index (or found damaged that way) is read
  // again from the file for IndexPos.
  void DecodeForIndex(TKOLVEXPage& Page, int32_t IndexPos);

  // Called before any definition changes.
  void DefinitionsChanging();

  bool FIndexesAreDirty = false;
  std::array<TKOLVEXIndexDefinition, IndexPositionCount> FIndexDefinitions;
  uint64_t FDefinitionsGeneration = 0;
};

}  // namespace kolvex

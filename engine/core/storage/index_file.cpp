// The index file.
//
// File layout, little-endian:
//
//   offset      size        content
//        0        512       header
//      512     24,576       32 index definitions of 768 bytes, position p at 512 + 768 x p
//   25,088   PageSize each  pages 1, 2, 3, ...: page n at 25,088 + (n - 1) x PageSize
//
// Header, 512 bytes:
//
//   off  size  field
//     0     4  UpdateStamp          raised by one at every header write
//     4     4  EmptySpace1          zero
//     8     1  VersionNum           6
//     9    16  FileSignature        MD5 digest of the engine's signature text
//    25     4  NextFreePage         head of the free-page chain; 0 = empty
//    29     4  NextEndingPage       pages in the file + 1
//    33     1  IndexCount           secondary indexes, 0..30
//    34   128  RootPages            32 root page numbers by index position; 0 = empty index
//   162   128  DataRootPages        32 page numbers; 31 heads the full-text parameter pages
//   290     1  IsDirty              written as 0; cleared on every read
//   291   221  EmptySpace2          zero
//
// Invariants: pages 1..NextEndingPage - 1 are shared by all indexes; each belongs to one
// index position, is free, or is a raw page of the full-text parameters. Free pages form
// a chain through their header's RightNumber, headed by NextFreePage and ending at 0.
// Only definition positions 0..IndexCount and 31 are significant; the slots between are
// written as zeros. In an enciphered table the header, the whole definition block and
// every whole page are each enciphered as one buffer; in memory they are plain.
#include "engine/core/storage/index_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/text/names.h"

namespace kolvex {
namespace {

// Byte offsets within the 512-byte header. They are fixed by files already on disk, so a field
// can't be moved or widened here. Several, such as 25 and 29, are not multiples of four, which is
// why the fields are read and written through byte helpers and not by overlaying a struct.
enum : size_t {
  kUpdateStamp = 0,
  kVersionNum = 8,
  kFileSignature = 9,
  kNextFreePage = 25,
  kNextEndingPage = 29,
  kIndexCount = 33,
  kRootPages = 34,
  kDataRootPages = 162,
  kIsDirty = 290,
  kEmptySpace2 = 291,
};
// Ties the offsets to the table sizes, so that a changed position count or definition size stops
// the build instead of shifting the stored layout: 34 + 4 x 32 = 162, 162 + 128 = 290, 291 + 221 =
// 512, and 512 + 32 x 768 = 25,088.
static_assert(kDataRootPages == kRootPages + 4 * IndexPositionCount);
static_assert(kIsDirty == kDataRootPages + 4 * IndexPositionCount);
static_assert(kEmptySpace2 + 221 == IndexHeaderSize);
static_assert(IndexPagesOffset == 25088);

// Position 31 sits at the end of the definition block whatever the index count.
constexpr size_t DefinitionOffset(int32_t IndexPos) { return IndexDefinitionSize * size_t(IndexPos); }

// Guards every array indexed by position. The physical-order value 255 is refused here as well,
// since it has no definition and no root page.
bool ValidPosition(int32_t IndexPos) { return IndexPos >= 0 && IndexPos < IndexPositionCount; }

}  // namespace

// Takes the bytes as they are and checks nothing: OpenFile tests the index count, and CheckHeader
// the count and the page numbers.
void ReadIndexHeader(const uint8_t* Source, TKOLVEXIndexHeader& h) {
  h.UpdateStamp = GetLEInt32(Source + kUpdateStamp);
  h.VersionNum = Source[kVersionNum];
  h.FileSignature = MD5DigestFromBytes(Source + kFileSignature);
  h.NextFreePage = GetLEInt32(Source + kNextFreePage);
  h.NextEndingPage = GetLEInt32(Source + kNextEndingPage);
  h.IndexCount = Source[kIndexCount];
  for (int32_t p = 0; p < IndexPositionCount; ++p) {
    h.RootPages[p] = GetLEInt32(Source + kRootPages + 4 * p);
    h.DataRootPages[p] = GetLEInt32(Source + kDataRootPages + 4 * p);
  }
  // The stored byte is ignored, because the flag tells whether memory differs from the file, and
  // just after a read it does not.
  h.IsDirty = false;
}

void WriteIndexHeader(const TKOLVEXIndexHeader& h, uint8_t* Dest) {
  // The spare areas and the IsDirty byte get no assignment below. Clearing the buffer is what
  // makes them 0, even when h.IsDirty is true at the moment of writing.
  std::memset(Dest, 0, IndexHeaderSize);
  PutLE32(Dest + kUpdateStamp, uint32_t(h.UpdateStamp));
  Dest[kVersionNum] = h.VersionNum;
  MD5DigestToBytes(h.FileSignature, Dest + kFileSignature);
  PutLE32(Dest + kNextFreePage, uint32_t(h.NextFreePage));
  PutLE32(Dest + kNextEndingPage, uint32_t(h.NextEndingPage));
  Dest[kIndexCount] = h.IndexCount;
  for (int32_t p = 0; p < IndexPositionCount; ++p) {
    PutLE32(Dest + kRootPages + 4 * p, uint32_t(h.RootPages[p]));
    PutLE32(Dest + kDataRootPages + 4 * p, uint32_t(h.DataRootPages[p]));
  }
}

// --- lifetime --------------------------------------------------------------------------------

TKOLVEXIndexFile::TKOLVEXIndexFile(TKOLVEXTableFileOwner& TableManager,
                                   TKOLVEXFileRegistry* Registry)
    : TKOLVEXHeaderFile(TableManager, Registry) {
  // Draws a number at once, so that a new object never shares a generation with another file, not
  // even the initial 0. The counter is raised before it is read, so the first number given out is
  // 1.
  DefinitionsChanging();
}

TKOLVEXIndexFile::~TKOLVEXIndexFile() {
  // Pages refer to this object's definitions: drop them while it is whole.
  FreeBuffers();
}


void TKOLVEXIndexFile::RaiseIndexError(uint16_t Code, const std::string& IndexName) const {
  RaiseTableFileError(FTableManager, Code, IndexName);
}

void TKOLVEXIndexFile::OpenFile() {
  // The function passed in relies on FHeader. Definitions are cleared before the count is tested,
  // so a refused header leaves none from an earlier opening behind.
  OpenHeaderFile(ValidPageSize(), IndexFileVersion, [this] {
    ClearIndexDefinitions();
    if (FHeader.IndexCount > MaxSecondaryIndexes) RaiseIndexError(KOLVEX_HEADERCORRUPT);
    ReadIndexDefinitions();
  });
}

void TKOLVEXIndexFile::CreateFile() {
  CreateHeaderFile(ValidPageSize(), IndexFileVersion, [this] {
    ClearIndexDefinitions();
    // Page numbers start at 1 and 0 means no page, so an ending page of 1 stands for a file
    // without pages: BlocksInUse gives 1 - 1 = 0.
    FHeader.NextEndingPage = 1;
    // Without the flag, an unforced WriteIndexDefinitions would return early and the new file
    // would lack its definition block.
    FIndexesAreDirty = true;
  });
}

void TKOLVEXIndexFile::CloseFile() {
  ClearIndexDefinitions();
  TKOLVEXBufferedFile::CloseFile();
}

// --- block cache -----------------------------------------------------------------------------

std::unique_ptr<TKOLVEXBuffer> TKOLVEXIndexFile::CreateBlockBuffer() {
  // The first *this goes to the operator new that takes the file, the second to the page's
  // constructor. As every block buffer of this file is made here, GetPage may cast a TKOLVEXBuffer
  // down to TKOLVEXPage.
  return std::unique_ptr<TKOLVEXBuffer>(new (*this) TKOLVEXPage(*this));
}

void TKOLVEXIndexFile::RaiseBuffersCorrupt() { RaiseIndexError(KOLVEX_INDEXCORRUPT); }


void TKOLVEXIndexFile::AddEndingBlock() {
  // The page just added takes the old value as its number: with 1 before the call, page 1 comes
  // into use and the next one will be 2. The count lives in the header, which must therefore be
  // written too.
  ++FHeader.NextEndingPage;
  FHeader.IsDirty = true;
}

int32_t TKOLVEXIndexFile::MaxBufferCount() {
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  // The budget is reckoned with DataBlockSize, the page size less the page header, and not with
  // the full size on disk.
  return BufferCountForBudget(m.MaxIndexBufferSize, m.MaxIndexBufferCount, DataBlockSize());
}

// --- header I/O ---------------------------------------------------------------------------------

void TKOLVEXIndexFile::ClearHeader() {
  // The base runs first, so that the values set below are the ones that remain.
  TKOLVEXBufferedFile::ClearHeader();
  FHeader.VersionNum = IndexFileVersion;
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingPage = 1;
  FHeader.NextFreePage = 0;
  FHeader.RootPages.fill(0);
  FHeader.DataRootPages.fill(0);
  FHeader.IsDirty = true;
}

// --- definitions ------------------------------------------------------------------------------------

void TKOLVEXIndexFile::DefinitionsChanging() {
  // One count for every file: a number is never reused, whichever file it came from.
  static std::atomic<uint64_t> generations{0};
  // Files in different threads may draw numbers at the same moment. The atomic increment gives
  // each call its own result, and the member takes that result, not a second read of the counter.
  FDefinitionsGeneration = ++generations;
}

void TKOLVEXIndexFile::ReadIndexDefinitions() {
  DefinitionsChanging();
  std::vector<uint8_t> block(IndexDefinitionsSize);
  ReadFileArea(IndexDefinitionsOffset, block.data(), IndexDefinitionsSize);
  ClearIndexDefinitions();
  // The method is public and the count is a raw byte of up to 255. The limit keeps the loop inside
  // the array and off position 31, which is read separately below.
  const int32_t count = std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes);
  for (int32_t p = 0; p <= count; ++p)
    ReadIndexDefinition(block.data() + DefinitionOffset(p), FIndexDefinitions[p]);
  ReadIndexDefinition(block.data() + DefinitionOffset(TextIndexPosition),
                      FIndexDefinitions[TextIndexPosition]);
  // Clearing and reading moved the definitions to what the file holds, so there is nothing to
  // write back.
  FIndexesAreDirty = false;
}

// Answers whether the block was written. The whole block goes out in one piece even if a single
// definition changed, because an enciphered table enciphers it as one buffer.
bool TKOLVEXIndexFile::WriteIndexDefinitions(bool Force) {
  if (!Force && !FIndexesAreDirty) return false;
  // Starting from zeros keeps the slots between the last secondary index and position 31 empty on
  // disk, so a deleted index leaves no old definition there.
  std::vector<uint8_t> block(IndexDefinitionsSize, 0);
  const int32_t count = std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes);
  for (int32_t p = 0; p <= count; ++p)
    WriteIndexDefinition(FIndexDefinitions[p], block.data() + DefinitionOffset(p));
  WriteIndexDefinition(FIndexDefinitions[TextIndexPosition],
                       block.data() + DefinitionOffset(TextIndexPosition));
  WriteFileArea(IndexDefinitionsOffset, block.data(), IndexDefinitionsSize);
  if (FTableManager.ForceBufferFlush()) Flush();
  // Cleared after the write and the flush: if either raises, the flag stays set and a later
  // unforced call tries again.
  FIndexesAreDirty = false;
  return true;
}

void TKOLVEXIndexFile::ClearIndexDefinitions() {
  // Marks new definitions for anything kept by generation, but leaves FIndexesAreDirty alone,
  // since clearing is also a step of reading and closing.
  DefinitionsChanging();
  FIndexDefinitions.fill(TKOLVEXIndexDefinition{});
}

void TKOLVEXIndexFile::SetIndexCount(uint8_t Value) {
  if (FHeader.IndexCount == Value) return;
  FHeader.IndexCount = Value;
  FHeader.IsDirty = true;
}

const TKOLVEXIndexDefinition& TKOLVEXIndexFile::GetIndexDefinition(int32_t IndexPos) const {
  if (!ValidPosition(IndexPos)) RaiseIndexError(KOLVEX_INDEXCORRUPT);
  // The result refers to the slot, not to a copy. After DeleteIndex(2, true) a reference taken for
  // position 3 shows what was at position 4, so copy it when it must outlive a change.
  return FIndexDefinitions[IndexPos];
}

// The foreign-key fields, IndexChanged and RemoveIndex are left at their defaults, so working
// marks of the caller do not get in. KeySize is taken as given and not worked out from the key
// fields.
TKOLVEXIndexDefinition TKOLVEXIndexFile::InstalledCopy(const TKOLVEXIndexDefinition& s) {
  TKOLVEXIndexDefinition d;
  d.IndexName = CutName(s.IndexName);
  d.KeySize = s.KeySize;
  d.KeyDescending = s.KeyDescending;
  d.KeyCaseInsensitive = s.KeyCaseInsensitive;
  d.KeyUnique = s.KeyUnique;
  d.KeyCompressionType = s.KeyCompressionType;
  d.NoKeyStatistics = s.NoKeyStatistics;
  d.KeyFieldCount = s.KeyFieldCount;
  d.KeyFields = s.KeyFields;
  d.KeyDescendingFields = s.KeyDescendingFields;
  return d;
}

void TKOLVEXIndexFile::SetIndexDefinition(int32_t IndexPos, const TKOLVEXIndexDefinition& Definition) {
  // Runs before the position is tested, so a refused call also moves the generation on. That costs
  // a recalculation at most, whereas moving it too late could leave stale results in use.
  DefinitionsChanging();
  if (!ValidPosition(IndexPos)) RaiseIndexError(KOLVEX_INDEXCORRUPT);
  FIndexDefinitions[IndexPos] = InstalledCopy(Definition);
  // Root 0 makes the index empty; its former pages are not put on the free chain here. IndexCount
  // is not raised either, and WriteIndexDefinitions stores positions 0..IndexCount and 31, so the
  // caller must also set the count for a new secondary index.
  FHeader.RootPages[IndexPos] = 0;
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

void TKOLVEXIndexFile::UpdateIndexDefinition(int32_t IndexPos,
                                             const TKOLVEXIndexDefinition& Definition) {
  DefinitionsChanging();
  if (!ValidPosition(IndexPos)) RaiseIndexError(KOLVEX_INDEXCORRUPT);
  // KeySize, compression, uniqueness and the root page stay, so the existing tree remains
  // attached. That fits a change of names or field numbers which leaves the stored keys as they
  // are.
  TKOLVEXIndexDefinition& d = FIndexDefinitions[IndexPos];
  d.IndexName = CutName(Definition.IndexName);
  d.KeyFields = Definition.KeyFields;
  d.KeyDescendingFields = Definition.KeyDescendingFields;
  FIndexesAreDirty = true;
}

std::span<const TKOLVEXFieldDefinition> TKOLVEXIndexFile::TableFields() const {
  // Without field definitions, CheckDefinitionFields finds no BLOB to refuse, while CheckHeader
  // can accept just RecordID and RecordHash as key fields.
  if (FTableFields == nullptr) return {};
  return *FTableFields;
}

// A BLOB key field is refused with the field's name.
void TKOLVEXIndexFile::CheckDefinitionFields(const TKOLVEXIndexDefinition& d,
                                             int32_t IndexPos) const {
  const std::string indexName = IndexPos == 0 ? PrimaryIndexErrorName : d.IndexName;
  if (d.KeyFieldCount > MaxKeyFieldCount) RaiseIndexError(KOLVEX_INDEXLIMIT, indexName);
  auto fields = TableFields();
  // Field number n is found at n - 1. System numbers such as 65535 lie beyond the table's fields,
  // so they skip the lookup.
  for (uint16_t num : d.KeyFields) {
    if (num == 0) break;
    if (num >= 1 && num <= fields.size() && fields[num - 1].DataType == dtBlob) {
      ErrorContext c;
      c.TableName = FTableManager.ProperTableName();
      c.DatabaseName = FTableManager.ProperDatabaseName();
      c.IndexName = indexName;
      c.FieldName = fields[num - 1].FieldName;
      RaiseEngineError(KOLVEX_SEARCHCOLREQD, c);
    }
  }
}

void TKOLVEXIndexFile::AddPrimaryIndex(const TKOLVEXIndexDefinition& NewIndexDefinition) {
  DefinitionsChanging();
  const TKOLVEXIndexDefinition& current = FIndexDefinitions[0];
  // Size 0 means the position has no definition yet. The automatic index may be replaced, but a
  // primary index that was defined explicitly has to be deleted first.
  if (current.KeySize != 0 && !IsAutoPrimaryIndex(current))
    RaiseIndexError(KOLVEX_PRIMARYKEYREDEFINE, PrimaryIndexErrorName);
  CheckDefinitionFields(NewIndexDefinition, 0);
  TKOLVEXIndexDefinition d = InstalledCopy(NewIndexDefinition);
  // A primary index has no name and is unique whatever the caller passed; CheckHeader refuses the
  // file otherwise.
  d.IndexName.clear();
  d.KeyUnique = true;
  FIndexDefinitions[0] = d;
  FHeader.RootPages[0] = 0;
  FHeader.DataRootPages[0] = 0;
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

void TKOLVEXIndexFile::AddSecondaryIndex(const TKOLVEXIndexDefinition& NewIndexDefinition) {
  DefinitionsChanging();
  const std::string& name = NewIndexDefinition.IndexName;
  // With 30 indexes the next position would be 31, which belongs to the full-text index.
  if (FHeader.IndexCount >= MaxSecondaryIndexes) RaiseIndexError(KOLVEX_INDEXLIMIT, name);
  if (NewIndexDefinition.KeyFieldCount > MaxKeyFieldCount) RaiseIndexError(KOLVEX_INDEXLIMIT, name);
  if (name.empty()) RaiseIndexError(KOLVEX_INDEXNAMEREQUIRED);
  if (!IsIdentStartChar(name[0])) RaiseIndexError(KOLVEX_INVALIDINDEXNAME, name);
  // Both sides are trimmed and compared without case, so names differing in just those respects
  // count as the same. CheckSecondaryName applies the same rule to a stored file.
  const std::string trimmed = TrimName(name);
  for (int32_t p = 1; p <= FHeader.IndexCount; ++p)
    if (SameTextIgnoreCase(TrimName(FIndexDefinitions[p].IndexName), trimmed))
      RaiseIndexError(KOLVEX_INDEXEXISTS, name);
  // The 1 is not the new position: any value but 0 makes an error carry the index's own name
  // instead of the primary one.
  CheckDefinitionFields(NewIndexDefinition, 1);
  // Secondary positions are kept without gaps, so the new index goes right after the last: with
  // three indexes it gets position 4 and the count becomes 4.
  const int32_t pos = FHeader.IndexCount + 1;
  FIndexDefinitions[pos] = InstalledCopy(NewIndexDefinition);
  FHeader.IndexCount = uint8_t(pos);
  FHeader.RootPages[pos] = 0;
  FHeader.DataRootPages[pos] = 0;
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

void TKOLVEXIndexFile::DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions) {
  DefinitionsChanging();
  if (!ValidPosition(IndexPos)) RaiseIndexError(KOLVEX_INDEXCORRUPT);
  const bool secondary = IndexPos >= 1 && IndexPos <= MaxSecondaryIndexes;
  // Closes the gap. Deleting 2 of 4 moves 3 to 2 and 4 to 3, and the count becomes 3. Roots move
  // with their definitions, or an index would be read through another's tree. Positions the caller
  // remembers above the deleted one are out of date afterwards.
  if (AdjustIndexDefinitions && secondary) {
    for (int32_t p = IndexPos; p < MaxSecondaryIndexes; ++p) {
      FIndexDefinitions[p] = FIndexDefinitions[p + 1];
      FHeader.RootPages[p] = FHeader.RootPages[p + 1];
      FHeader.DataRootPages[p] = FHeader.DataRootPages[p + 1];
    }
    FIndexDefinitions[MaxSecondaryIndexes] = TKOLVEXIndexDefinition{};
    FHeader.RootPages[MaxSecondaryIndexes] = 0;
    FHeader.DataRootPages[MaxSecondaryIndexes] = 0;
    if (FHeader.IndexCount > 0) --FHeader.IndexCount;
  } else if (secondary || (IndexPos == 0 && !AutoPrimaryIndex())) {
    // Without adjustment a secondary index keeps its definition and position and just becomes
    // empty. Position 31 and an automatic primary index reach neither branch, so their definitions
    // and roots stay.
    FHeader.RootPages[IndexPos] = 0;
    // The table falls back on the automatic RecordID index, whose tree is empty until it is built.
    if (IndexPos == 0) FIndexDefinitions[0] = AutoPrimaryIndexDefinition();
  }
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

// The loop includes the unnamed primary index, so an empty NewName matches it. The full-text index
// at 31 is not searched.
bool TKOLVEXIndexFile::IndexExists(const std::string& NewName) const {
  const int32_t count = std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes);
  for (int32_t p = 0; p <= count; ++p)
    if (SameTextIgnoreCase(FIndexDefinitions[p].IndexName, NewName)) return true;
  return false;
}

// --- pages ---------------------------------------------------------------------------------------

int32_t TKOLVEXIndexFile::GetRootPageNumber(int32_t IndexPos) const {
  if (!ValidPosition(IndexPos)) RaiseIndexError(KOLVEX_INDEXCORRUPT);
  return FHeader.RootPages[IndexPos];
}

void TKOLVEXIndexFile::SetRootPageNumber(int32_t IndexPos, int32_t Value) {
  if (!ValidPosition(IndexPos)) RaiseIndexError(KOLVEX_INDEXCORRUPT);
  if (FHeader.RootPages[IndexPos] == Value) return;
  FHeader.RootPages[IndexPos] = Value;
  FHeader.IsDirty = true;
}

int32_t TKOLVEXIndexFile::GetDataRootPageNumber(int32_t IndexPos) const {
  if (!ValidPosition(IndexPos)) RaiseIndexError(KOLVEX_INDEXCORRUPT);
  return FHeader.DataRootPages[IndexPos];
}

void TKOLVEXIndexFile::SetDataRootPageNumber(int32_t IndexPos, int32_t Value) {
  if (!ValidPosition(IndexPos)) RaiseIndexError(KOLVEX_INDEXCORRUPT);
  if (FHeader.DataRootPages[IndexPos] == Value) return;
  FHeader.DataRootPages[IndexPos] = Value;
  FHeader.IsDirty = true;
}

int32_t TKOLVEXIndexFile::GetNextFreePageNumber() const {
  // Merely names the page and takes nothing: with no free page and an ending page of 8 it gives 8
  // on every call until the header changes.
  return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TKOLVEXIndexFile::SetNextFreePageNumber(int32_t Value) {
  if (FHeader.NextFreePage == Value) return;
  FHeader.NextFreePage = Value;
  FHeader.IsDirty = true;
}

bool TKOLVEXIndexFile::ValidPageNumber(int32_t PageNumber) const {
  if (PageNumber == 0) return true;
  // With an ending page of 5, numbers 1 to 4 pass and 5 fails; 0 passed above as "no page".
  // Testing for more than 1 first also keeps the subtraction from overflowing on a damaged, very
  // low value.
  return FHeader.NextEndingPage > 1 && PageNumber > 0 && PageNumber <= FHeader.NextEndingPage - 1;
}

bool TKOLVEXIndexFile::GetPage(TKOLVEXCacheCursor* Cursor, int32_t IndexPos, int32_t PageNumber,
                               bool ReadAhead, uint8_t Direction, TKOLVEXPage*& Page) {
  Page = nullptr;
  TKOLVEXBuffer* buffer = nullptr;
  if (!GetBuffer(Cursor, IndexPos, PageNumber, ReadAhead, Direction, buffer)) return false;
  auto* page = static_cast<TKOLVEXPage*>(buffer);
  try {
    DecodeForIndex(*page, IndexPos);
  } catch (...) {
    // GetBuffer left the page held. Unless it is given back before the error goes on, its use
    // count stays raised and DecodeForIndex would pass over it from then on.
    PutBuffer(page);
    throw;
  }
  // Tested after decoding, because a page found damaged under another index's key format may read
  // well under this one.
  if (page->Damaged()) {
    PutBuffer(page);
    RaiseBuffersCorrupt();
  }
  Page = page;
  return true;
}

void TKOLVEXIndexFile::DecodeForIndex(TKOLVEXPage& Page, int32_t IndexPos) {
  // A raw page has no keys to decode, another holder may be working with the decoded form, and a
  // dirty or queued page may hold changes the file lacks, which a new read would lose. The count
  // of 1 is the caller's own hold.
  if (!ValidPosition(IndexPos) || Page.PageType() == ptRawData || Page.UseCount() != 1 ||
      Page.IsDirty() || Page.IsQueued())
    return;
  const TKOLVEXPageKeyFormat wanted = PageKeyFormat(FIndexDefinitions[IndexPos]);
  const TKOLVEXPageKeyFormat had = Page.KeyFormat();
  // Formats are compared, not positions, so indexes with equal parameters share a decoded page
  // without another read.
  const bool same = had.KeySize == wanted.KeySize && had.KeyUnique == wanted.KeyUnique &&
                    had.KeyCompressionType == wanted.KeyCompressionType &&
                    had.NoKeyStatistics == wanted.NoKeyStatistics;
  if (same && !Page.Damaged()) return;
  const int32_t disk = DiskBlockSize();
  // For 4,096-byte pages, page 3 lies at 25,088 + 2 x 4,096 = 33,280. The product is taken in 64
  // bits, as it can exceed 32 in a large file.
  const int64_t offset = HeaderLength() + int64_t(Page.Number() - 1) * disk;
  // A page cached past the end of the file has never been written: nothing to read.
  if (Page.Number() < 1 || offset + disk > GetSize()) return;
  std::vector<uint8_t> bytes(size_t(disk), 0);
  {
    // Seek and Read depend on the same file position, so one section covers both. It ends before
    // the page is decoded, which needs no file access.
    FileSection section(*this);
    Seek(offset, 0);
    Read(bytes.data(), disk);
  }
  // Sets the page up for IndexPos first, so that Read decodes the bytes with that index's key
  // parameters.
  Page.Initialize(IndexPos);
  Page.Read(bytes.data());  // raises 8965 for a page that is damaged in this form too
}

void TKOLVEXIndexFile::PutPage(TKOLVEXPage* Page) { PutBuffer(Page); }

}  // namespace kolvex

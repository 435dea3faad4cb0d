// The upgrade of a table written in an older format (1.00 to 3.00) to 4.00: the data,
// index and BLOB files are converted into new files beside the table ("<file>.new"), and
// only when all three are complete are they swapped in, index and BLOB files first and
// the data file last, the old files keeping the upgrade extensions. The data file's
// version byte therefore tells whether a swap took place: an upgrade that finds an old
// data file beside swapped index or BLOB files puts the old ones back and starts over,
// and one that finds the data file moved away but its converted file complete finishes
// the swap. A repair with FixBlobSignatures completes the upgrade.
//
// The old layouts are drawn in table_old_format.h; the new ones in data_file.h,
// index_file.h and blob_file.h. What the conversion makes of them:
//
//   data file   old header (127) + definitions (265 or 768 each) + slots (old length)
//           ->  header (512) + definitions (768 each) + slots (new length, a multiple of 8)
//   slot        old: 0 status | 1 link or number | 5 ID | fields at their old offsets
//           ->  new: 0 status | 1 link or number | 5 ID | 9 MD5 hash (16) | 25 fields, each a
//               flag byte and DataSize bytes, one after the other
//   field       auto-increment: value only          -> flag 1 + value
//               BCD below 3.00: flag + 8-byte decimal -> flag + 34-byte BCD
//               BLOB below 2.00: flag + byte offset   -> flag + block + signature
//               BLOB 2.00: flag + byte offset + signature -> flag + block + signature
//               any other: flag + value, as it is
//   index file  old header (2,560 or 4,096) + 4,096-byte pages
//           ->  header (512) + 32 definitions (768 each) + full-text parameter pages only
//   BLOB file   header (512) + blocks of the old size, links as byte offsets below 3.00
//           ->  header (512) + blocks of the size rounded up to 8, links as block numbers
//
// Invariants of the result: the hash of a live slot is the MD5 of its bytes from 25 on
// with BLOB fields zeroed; every BLOB reference is 0 or a block of the new file; the new
// files are complete before any old file is moved.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/storage/swap_intent.h"
#include "engine/core/text/ansi_literals.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_files.h"
#include "engine/cursor/table/table_old_format.h"
#include "engine/cursor/table/table_progress.h"
#include "engine/cursor/table/table_swap.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"

namespace kolvex {

namespace {

std::string NowText() { return rtl::DateTimeToStr(rtl::Now()); }

std::string LatestVersion() { return TKOLVEXEngineManager::VersionToStr(DataFileVersion); }

// The process-wide formatting settings of a locale, installed for the lifetime of the
// object under the engine's locale section.
class LocaleSettingsScope {
 public:
  explicit LocaleSettingsScope(int32_t LocaleID) {
    LockLocaleSettings(GetEngineManager()->Locales());
    try {
      GetLocaleSettings(FSaved);
      TKOLVEXLocaleSettings settings;
      GetDefaultLocaleSettings(LocaleID, settings);
      SetLocaleSettings(settings);
    } catch (...) {
      UnlockLocaleSettings(GetEngineManager()->Locales());
      throw;
    }
  }
  ~LocaleSettingsScope() {
    try {
      SetLocaleSettings(FSaved);
    } catch (...) {
    }
    UnlockLocaleSettings(GetEngineManager()->Locales());
  }
  LocaleSettingsScope(const LocaleSettingsScope&) = delete;
  LocaleSettingsScope& operator=(const LocaleSettingsScope&) = delete;

 private:
  TKOLVEXLocaleSettings FSaved;
};

class TableUpgrade {
 public:
  explicit TableUpgrade(TKOLVEXCursor& Cursor)
      : FCursor(Cursor), FNames(TableFileNames(Cursor)), FTableName(Cursor.ProperTableName()) {}

  // Converts and swaps the files; false when the table needs no upgrade (logged).
  bool Run(bool SendProgress, bool SendLog);
  // The converted table was repaired before it was swapped in (on disk).
  bool Repaired() const { return FRepaired; }

 private:
  bool Exists(const std::string& Name) const { return TableFileExists(FNames, Name); }
  int32_t VersionOf(const std::string& Name) const {
    return TableFileVersion(FNames, Name, FTableName);
  }
  void Rename(const std::string& Name, const std::string& NewName) const;
  void Delete(const std::string& Name) const;
  void DeleteNewFiles() const noexcept;
  // Puts back what an interrupted swap left half done; true when it completed the swap of
  // the data file (the conversion is then done).
  bool RecoverInterruptedSwap();
  void ConvertData(TKOLVEXRawTableFile& OldData);
  void ConvertRecords(TKOLVEXRawTableFile& OldData, TKOLVEXRawTableFile& NewData);
  void ConvertIndex();
  void ConvertBlobs();
  // Blocks of another size: every value is read from its old chain and written as a new
  // chain of the new size, and its record takes the new first block.
  int32_t RelayBlobValues(TKOLVEXRawTableFile& OldBlob, TKOLVEXRawTableFile& NewBlob,
                          int32_t OldBlocks);
  void SwapFiles();
  void RefuseEncrypted(uint8_t VersionNum);
  // The table's folder, with its trailing "/".
  std::string Folder() const;

  TKOLVEXCursor& FCursor;
  TKOLVEXTableFileNames FNames;
  const std::string FTableName;
  TKOLVEXOldDataHeader FOld;
  TKOLVEXDataHeader FNew;
  std::vector<TKOLVEXOldFieldDefinition> FOldFields;
  std::vector<TKOLVEXFieldDefinition> FFields;
  bool FHasIndex = false, FHasBlobs = false;
  // Every BLOB reference of the converted records: slot, field offset and first block (0
  // for a deleted slot, whose blocks may belong to another value by now).
  struct BlobReference {
    int32_t Slot;
    uint16_t Offset;
    int32_t FirstBlock;
  };
  std::vector<BlobReference> FBlobReferences;
  std::unique_ptr<TKOLVEXSwapIntent> FIntent;
  bool FRepaired = false;
};

void TableUpgrade::Rename(const std::string& Name, const std::string& NewName) const {
  const int32_t result = GetFileRegistry()->RenameFile(Name, FNames.InMemory, NewName);
  if (result < 0) RaiseTableError(uint16_t(-result), FTableName);
}

void TableUpgrade::Delete(const std::string& Name) const {
  const int32_t result = GetFileRegistry()->DeleteFile(Name, FNames.InMemory);
  if (result < 0) RaiseTableError(uint16_t(-result), FTableName);
}

void TableUpgrade::DeleteNewFiles() const noexcept {
  for (const std::string* name : {&FNames.DataNew, &FNames.IndexNew, &FNames.BlobNew}) {
    try {
      if (Exists(*name)) GetFileRegistry()->DeleteFile(*name, FNames.InMemory);
    } catch (...) {
    }
  }
}

bool TableUpgrade::RecoverInterruptedSwap() {
  if (!Exists(FNames.Data)) {
    // The swap stopped between moving the old data file away and moving the new one in:
    // every other file was already swapped, and the new data file is complete.
    if (Exists(FNames.DataUpgrade) && Exists(FNames.DataNew) &&
        VersionOf(FNames.DataNew) == DataFileVersion) {
      Rename(FNames.DataNew, FNames.Data);
      return true;
    }
    return false;  // opening the data file reports it missing
  }
  const int32_t version = VersionOf(FNames.Data);
  if (version < 0 || version >= DataFileVersion) return false;
  // An old data file: any swapped index or BLOB file goes back to its old form.
  const std::pair<const std::string*, const std::string*> files[] = {
      {&FNames.Index, &FNames.IndexUpgrade}, {&FNames.Blob, &FNames.BlobUpgrade}};
  for (const auto& [live, copy] : files) {
    if (!Exists(*copy)) continue;
    const int32_t copyVersion = VersionOf(*copy);
    if (copyVersion < 0 || copyVersion >= DataFileVersion) continue;
    if (!Exists(*live)) {
      Rename(*copy, *live);
    } else if (VersionOf(*live) == DataFileVersion) {
      Delete(*live);
      Rename(*copy, *live);
    }
  }
  return false;
}

void TableUpgrade::RefuseEncrypted(uint8_t VersionNum) {
  // Older formats scramble an encrypted table with a key this engine does not have, so
  // neither its password nor its data can be read.
  FCursor.DoLog(FTableName + " is an encrypted table of version " +
                TKOLVEXEngineManager::VersionToStr(VersionNum) +
                ", whose encryption this engine cannot read, upgrade aborted");
  RaiseTableError(KOLVEX_NOTSUFFTABLERIGHTS, FTableName);
}

std::string TableUpgrade::Folder() const {
  const size_t slash = FNames.Data.find_last_of('/');
  return slash == std::string::npos ? std::string() : FNames.Data.substr(0, slash + 1);
}

bool TableUpgrade::Run(bool SendProgress, bool SendLog) {
  // An upgrade (or another swap) that a dead process left half done is finished or undone
  // before the files are looked at.
  if (!FNames.InMemory) RecoverSwapIntent(Folder(), FCursor.TableName(), FTableName);
  if (RecoverInterruptedSwap()) {
    FCursor.DoLog("Upgrade of table " + FTableName + " to version " + LatestVersion() +
                  " started at " + NowText());
    return true;
  }
  TKOLVEXRawTableFile oldData(FNames.Data, FNames.InMemory, FTableName);
  oldData.OpenExclusive();
  try {
    uint8_t head[OldDataHeaderSize] = {};
    const int32_t read = oldData.ReadAt(0, head, OldDataHeaderSize, true);
    if (read < 9) RaiseTableError(KOLVEX_BADSIGNATURE, FTableName);
    const uint8_t version = head[8];
    if (version == DataFileVersion) {
      FCursor.DoLog(FTableName + " is already at the highest " + "table version of " +
                    LatestVersion() + ", upgrade aborted");
      oldData.CloseFile();
      return false;
    }
    if (!TKOLVEXEngineManager::ValidVersion(version)) {
      FCursor.DoLog(FTableName + " is already at a higher " +
                    "table version then the current engine version" + ", upgrade aborted");
      oldData.CloseFile();
      return false;
    }
    if (read < OldDataHeaderSize) RaiseTableError(KOLVEX_HEADERCORRUPT, FTableName);
    FCursor.DoLog("Upgrade of table " + FTableName + " to version " + LatestVersion() +
                  " started at " + NowText());
    ReadOldDataHeader(head, FOld);
    if (FOld.Encrypted) RefuseEncrypted(version);
    DeleteNewFiles();
    // On disk the converted files make a table of a name of its own, which is repaired
    // before it takes the old one's place; and from here a crash leaves an intent record:
    // the converted files are deleted by the next open of the table, or, once complete
    // and repaired, swapped in by it.
    std::string staging;
    if (!FNames.InMemory) {
      const TKOLVEXTableFolder folder(FCursor.DatabaseManager());
      const TKOLVEXEngineManager& e = *GetEngineManager();
      staging = folder.TempTableName();
      FNames.DataNew = folder.FileName(staging, e.Settings().DataExtension);
      FNames.IndexNew = folder.FileName(staging, e.Settings().IndexExtension);
      FNames.BlobNew = folder.FileName(staging, e.Settings().BlobExtension);
      FIntent = std::make_unique<TKOLVEXSwapIntent>(Folder(), FCursor.TableName(), FTableName);
      FIntent->Begin({{FNames.Index, FNames.IndexUpgrade, FNames.IndexNew},
                      {FNames.Blob, FNames.BlobUpgrade, FNames.BlobNew},
                      {FNames.Data, FNames.DataUpgrade, FNames.DataNew}},
                     true);
    }
    // The old data file stays open exclusively until the swap: nobody opens the table
    // while it is converted.
    ConvertData(oldData);
    ConvertIndex();
    ConvertBlobs();
    oldData.CloseFile();
    if (!staging.empty()) {
      TKOLVEXCursor fix(FCursor.DatabaseManager(), false);
      fix.SetTableName(staging);
      fix.SetErrorTableName(FTableName);
      fix.SetExclusive(true);
      fix.SetSteppedProgressCallback(FCursor.SteppedProgressClientData(), FCursor.SteppedProgressCallback());
      fix.SetLogCallback(FCursor.LogClientData(), FCursor.LogCallback());
      fix.Structure().RepairTable(false, true, SendProgress, SendLog, false, false);
      FRepaired = true;
    }
    SwapFiles();
  } catch (...) {
    oldData.CloseFile();
    // A swap half done that could not be put back keeps every file for the next open to
    // finish; otherwise the converted files go.
    if (!FIntent || !FIntent->Swapping()) DeleteNewFiles();
    throw;
  }
  return true;
}

// --- data file ---------------------------------------------------------------------------------

void TableUpgrade::ConvertData(TKOLVEXRawTableFile& OldData) {
  const uint8_t version = FOld.VersionNum;
  FNew = ConvertOldDataHeader(FOld);
  if ((FOld.BlobFieldCount > 0 && FOld.BlobBlockSize <= 0) ||
      FNew.BlobBlockSize > MaxBlobBlockSize || FOld.FieldCount > MaxFieldCount)
    RaiseTableError(KOLVEX_HEADERCORRUPT, FTableName);

  // Field definitions.
  const int32_t size = OldFieldDefinitionSize(version);
  std::vector<uint8_t> stored(size_t(FOld.FieldCount) * size_t(size));
  if (!stored.empty()) OldData.ReadAt(OldDataHeaderSize, stored.data(), int32_t(stored.size()));
  FOldFields.assign(FOld.FieldCount, {});
  FFields.assign(FOld.FieldCount, {});
  {
    TKOLVEXStepProgress progress(FCursor, "Upgrading field definitions for " + FTableName,
                                 FOld.FieldCount);
    // Old value texts are in the forms of the table's locale.
    LocaleSettingsScope locale(FNew.LocaleID);
    for (uint16_t i = 0; i < FOld.FieldCount; ++i) {
      ReadOldFieldDefinition(stored.data() + size_t(i) * size_t(size), version, FOldFields[i]);
      TKOLVEXFieldDefinition& field = FFields[i] = ConvertOldFieldDefinition(FOldFields[i], version);
      if (version < tvVersion300) {
        for (std::string* text : {&field.Minimum, &field.Maximum, &field.Default}) {
          std::string converted;
          TKOLVEXTableStructure::ConvertOldFieldValueText(*text, field.DataType, converted);
          *text = converted;
        }
      }
      if (FindSystemFieldDefinition(field.FieldName) != nullptr) {
        const std::string renamed = "_" + field.FieldName;
        const std::string name =
            renamed.substr(0, Utf8CutLength(renamed.data(), renamed.size(), FieldNameMaxLength));
        FCursor.DoLog("Field name '" + field.FieldName + "'" +
                      " is a reserved field name and has been changed to " + "'" + name + "'");
        field.FieldName = name;
      }
      progress.Item(i + 1);
    }
    progress.Finish();
  }
  const uint32_t length = RoundRecordLength(AssignFieldOffsets(FFields));
  if (length > MaxRecordLength) RaiseTableError(KOLVEX_RECTOOBIG, FTableName);
  FNew.RecordLength = uint16_t(length);

  TKOLVEXRawTableFile newData(FNames.DataNew, FNames.InMemory, FTableName);
  newData.CreateExclusive();
  try {
    std::vector<uint8_t> head(size_t(DataHeaderSize) + FieldDefinitionSize * FFields.size());
    WriteDataHeader(FNew, head.data());
    for (size_t i = 0; i < FFields.size(); ++i)
      WriteFieldDefinition(FFields[i], head.data() + DataHeaderSize + i * FieldDefinitionSize);
    newData.WriteAt(0, head.data(), int32_t(head.size()));
    FCursor.DoLog("Field definitions of " + FTableName + " upgraded to " +
                  "latest table version " + LatestVersion());
    ConvertRecords(OldData, newData);
    newData.Flush();
  } catch (...) {
    newData.CloseFile();
    throw;
  }
  newData.CloseFile();
}

void TableUpgrade::ConvertRecords(TKOLVEXRawTableFile& OldData, TKOLVEXRawTableFile& NewData) {
  const uint8_t version = FOld.VersionNum;
  const int32_t slots = std::max(FOld.NextEndingRecord - 1, 0);
  const int32_t oldLength = FOld.RecordLength;
  const int32_t newLength = FNew.RecordLength;
  const int64_t oldStart = OldDataHeaderSize + int64_t(FOld.FieldCount) * OldFieldDefinitionSize(version);
  const int64_t newStart = DataHeaderSize + int64_t(FNew.FieldCount) * int64_t(FieldDefinitionSize);
  if (slots > 0 && oldLength < RecordHashOffset) RaiseTableError(KOLVEX_HEADERCORRUPT, FTableName);
  // Every field must lie inside the old slot.
  for (size_t i = 0; i < FFields.size(); ++i)
    if (FOldFields[i].RecordOffset < RecordHashOffset ||
        FOldFields[i].RecordOffset + OldFieldStoredSize(FFields[i], version) > oldLength)
      RaiseTableError(KOLVEX_HEADERCORRUPT, FTableName);

  std::vector<uint8_t> old(size_t(std::max(oldLength, 1)));
  std::vector<uint8_t> record(static_cast<size_t>(newLength)), hash(static_cast<size_t>(newLength));
  TKOLVEXStepProgress progress(FCursor, "Upgrading records for " + FTableName, slots);
  for (int32_t slot = 1; slot <= slots; ++slot) {
    OldData.ReadAt(oldStart + int64_t(slot - 1) * oldLength, old.data(), oldLength);
    std::fill(record.begin(), record.end(), 0);
    std::fill(hash.begin(), hash.end(), 0);
    std::memcpy(record.data(), old.data(), RecordHashOffset);
    std::memcpy(hash.data(), old.data(), RecordHashOffset);
    const bool deleted = old[0] == rsDeleted;
    int32_t blobRank = 0;
    for (size_t i = 0; i < FFields.size(); ++i) {
      const TKOLVEXFieldDefinition& field = FFields[i];
      const uint8_t* from = old.data() + FOldFields[i].RecordOffset;
      uint8_t* to = record.data() + field.Offset;
      if (field.DataType == dtInteger && field.SubType == sdtAutoInc) {
        to[0] = 1;  // stored without a flag: always a value
        std::memcpy(to + 1, from, field.DataSize);
      } else if (field.DataType == dtBCD && version < tvVersion300) {
        to[0] = from[0];
        int64_t value = 0;
        try {
          value = RoundCurrency(field.Decimals, OldDecimalToCurrency(GetLEInt64(from + 1)));
        } catch (const rtl::Exception&) {
          // A value beyond the currency range: only a deleted slot may lose it.
          if (!deleted) RaiseTableError(KOLVEX_FILECORRUPT, FTableName);
          to[0] = 0;
        }
        CurrencyToBCD(field.Decimals, to + 1, value);
      } else if (field.DataType == dtBlob) {
        ++blobRank;
        if (version < tvVersion200) {
          // Before signatures each value was told apart by its slot and rank.
          to[0] = from[0];
          WriteBlobReference(to + 1, {OldBlobOffsetToBlock(GetLEInt32(from + 1), FOld.BlobBlockSize),
                                      (slot - 1) * int32_t(FOld.BlobFieldCount) + blobRank});
        } else {
          std::memcpy(to, from, 1 + BlobReferenceSize);
          TKOLVEXBlobReference reference = ReadBlobReference(to + 1);
          if (version == tvVersion200) {
            reference.FirstBlock = OldBlobOffsetToBlock(reference.FirstBlock, FOld.BlobBlockSize);
            WriteBlobReference(to + 1, reference);
          }
        }
        FBlobReferences.push_back({slot, field.Offset, deleted ? 0 : ReadBlobReference(to + 1).FirstBlock});
        continue;  // BLOB fields hash as zeros
      } else {
        std::memcpy(to, from, size_t(field.DataSize) + 1);
      }
      std::memcpy(hash.data() + field.Offset, to, size_t(field.DataSize) + 1);
    }
    const TMD5Digest digest =
        MD5Buffer(hash.data() + RecordHeaderSize, size_t(newLength - RecordHeaderSize));
    MD5DigestToBytes(digest, record.data() + RecordHashOffset);
    NewData.WriteAt(newStart + int64_t(slot - 1) * newLength, record.data(), newLength);
    progress.Item(slot);
  }
  progress.Finish();
  FCursor.DoLog(std::to_string(slots) + " records of " + FTableName + " upgraded to " +
                "latest table version " + LatestVersion());
}

// --- index file ---------------------------------------------------------------------------------

void TableUpgrade::ConvertIndex() {
  if (!Exists(FNames.Index)) return;
  const uint8_t version = FOld.VersionNum;
  TKOLVEXRawTableFile oldIndex(FNames.Index, FNames.InMemory, FTableName);
  oldIndex.OpenExclusive();
  TKOLVEXRawTableFile newIndex(FNames.IndexNew, FNames.InMemory, FTableName);
  try {
    std::vector<uint8_t> old(size_t(OldIndexHeaderSize(version)));
    oldIndex.ReadAt(0, old.data(), int32_t(old.size()));

    TKOLVEXIndexHeader header;
    header.UpdateStamp = GetLEInt32(old.data());
    header.VersionNum = IndexFileVersion;
    header.FileSignature = GetEngineManager()->Settings().SignatureDigest;
    header.NextFreePage = 0;
    header.NextEndingPage = 1;
    header.IndexCount = std::min<uint8_t>(old[13], MaxSecondaryIndexes);

    std::array<TKOLVEXIndexDefinition, IndexPositionCount> definitions{};
    const int32_t size = OldIndexDefinitionSize(version);
    TKOLVEXStepProgress progress(FCursor, "Upgrading index definitions for " + FTableName,
                                 IndexPositionCount);
    for (int32_t p = 0; p < IndexPositionCount; ++p) {
      TKOLVEXOldIndexDefinition definition;
      ReadOldIndexDefinition(old.data() + OldIndexDefinitionsOffset + p * size, version, definition);
      definitions[size_t(p)] = ConvertOldIndexDefinition(definition, version);
      progress.Item(p + 1);
    }
    progress.Finish();
    if (version >= tvVersion108) {
      if (old[OldAutoPrimaryOffset] != 0) definitions[0] = AutoPrimaryIndexDefinition();
      TKOLVEXIndexDefinition text;
      text.IndexName = FullTextIndexName;
      text.KeySize = 68;
      text.KeyCompressionType = icFull;
      text.NoKeyStatistics = true;
      if (version == tvVersion300) {
        text.KeyFieldCount = std::min<uint8_t>(old[OldTextKeyFieldCountOffset], OldIndexKeyFieldCount);
        for (int32_t i = 0; i < OldIndexKeyFieldCount; ++i)
          text.KeyFields[size_t(i)] = GetLE16(old.data() + OldTextKeyFieldsOffset + 2 * i);
      }
      definitions[TextIndexPosition] = text;
    }

    newIndex.CreateExclusive();
    // The full-text parameter pages of a 3.00 table are copied in chain order as pages 1,
    // 2, ...; a chain that leaves the file or meets a page twice is cut there (the repair
    // then finds the parameters damaged and gives the table the default ones).
    if (version == tvVersion300) {
      const int64_t oldPages = (oldIndex.GetSize() - int64_t(old.size())) / OldIndexPageSize;
      std::vector<uint8_t> page(OldIndexPageSize);
      std::vector<bool> seen(size_t(std::max<int64_t>(oldPages, 0)) + 1);
      int32_t next = GetLEInt32(old.data() + OldTextParamsPageOffset);
      int32_t copied = 0;
      while (next >= 1 && next <= oldPages && !seen[size_t(next)]) {
        seen[size_t(next)] = true;
        oldIndex.ReadAt(int64_t(old.size()) + int64_t(next - 1) * OldIndexPageSize, page.data(),
                        OldIndexPageSize);
        next = GetLEInt32(page.data() + OldPageNextOffset);
        const bool last = !(next >= 1 && next <= oldPages && !seen[size_t(next)]);
        ++copied;
        PutLE32(page.data() + OldPageNextOffset, uint32_t(last ? 0 : copied + 1));
        newIndex.WriteAt(IndexPagesOffset + int64_t(copied - 1) * OldIndexPageSize, page.data(),
                         OldIndexPageSize);
      }
      if (copied > 0) {
        header.DataRootPages[TextIndexPosition] = 1;
        header.NextEndingPage = copied + 1;
      }
    }
    std::vector<uint8_t> head(static_cast<size_t>(IndexPagesOffset));
    WriteIndexHeader(header, head.data());
    for (int32_t p = 0; p < IndexPositionCount; ++p)
      WriteIndexDefinition(definitions[size_t(p)],
                           head.data() + IndexDefinitionsOffset + p * int32_t(IndexDefinitionSize));
    newIndex.WriteAt(0, head.data(), int32_t(head.size()));
    newIndex.Flush();
    FCursor.DoLog("Index definitions of " + FTableName + " upgraded to " + "latest table version " +
                  LatestVersion());
  } catch (...) {
    newIndex.CloseFile();
    oldIndex.CloseFile();
    throw;
  }
  newIndex.CloseFile();
  oldIndex.CloseFile();
  FHasIndex = true;
}

// --- BLOB file -----------------------------------------------------------------------------------

void TableUpgrade::ConvertBlobs() {
  if (!Exists(FNames.Blob)) return;
  const uint8_t version = FOld.VersionNum;
  const int32_t oldSize = FOld.BlobBlockSize;
  const int32_t newSize = FNew.BlobBlockSize;
  if (oldSize <= 0) RaiseTableError(KOLVEX_HEADERCORRUPT, FTableName);
  TKOLVEXRawTableFile oldBlob(FNames.Blob, FNames.InMemory, FTableName);
  oldBlob.OpenExclusive();
  TKOLVEXRawTableFile newBlob(FNames.BlobNew, FNames.InMemory, FTableName);
  try {
    uint8_t head[BlobHeaderSize] = {};
    oldBlob.ReadAt(0, head, BlobHeaderSize);
    TKOLVEXBlobHeader header;
    ReadBlobHeader(head, header);
    header.VersionNum = BlobFileVersion;
    header.FileSignature = GetEngineManager()->Settings().SignatureDigest;
    if (version < tvVersion300) {
      header.NextFreeBlock = OldBlobOffsetToBlock(GetLEInt32(head + OldBlobFreeHeadOffset), oldSize);
      header.NextEndingBlock = OldBlobOffsetToBlock(GetLEInt32(head + OldBlobNextEndingOffset), oldSize);
    }
    header.NextEndingBlock = std::max(header.NextEndingBlock, 1);
    int32_t blocks = header.NextEndingBlock - 1;
    FCursor.DoLog("BLOB header of " + FTableName + " upgraded to " + "latest table version " +
                  LatestVersion());
    newBlob.CreateExclusive();
    if (newSize != oldSize) {
      // Copied block by block, blocks of another size would hold less than the new size
      // allows, and the repair would take the difference for lost bytes.
      blocks = RelayBlobValues(oldBlob, newBlob, blocks);
      header.NextFreeBlock = 0;
      header.NextEndingBlock = blocks + 1;
    }
    WriteBlobHeader(header, head);
    newBlob.WriteAt(0, head, BlobHeaderSize);

    std::vector<uint8_t> block(static_cast<size_t>(newSize));
    TKOLVEXStepProgress progress(FCursor, "Upgrading BLOB blocks for " + FTableName, blocks);
    for (int32_t n = 1; n <= blocks && newSize == oldSize; ++n) {
      std::fill(block.begin(), block.end(), 0);
      oldBlob.ReadAt(BlobHeaderSize + int64_t(n - 1) * oldSize, block.data(), oldSize);
      if (version < tvVersion300) {
        PutLE32(block.data(), uint32_t(OldBlobOffsetToBlock(GetLEInt32(block.data()), oldSize)));
        PutLE32(block.data() + 4, uint32_t(OldBlobOffsetToBlock(GetLEInt32(block.data() + 4), oldSize)));
      }
      newBlob.WriteAt(BlobHeaderSize + int64_t(n - 1) * newSize, block.data(), newSize);
      progress.Item(n);
    }
    progress.Finish();
    newBlob.Flush();
    FCursor.DoLog(std::to_string(blocks) + " BLOB blocks of " + FTableName + " upgraded to " +
                  "latest table version " + LatestVersion());
  } catch (...) {
    newBlob.CloseFile();
    oldBlob.CloseFile();
    throw;
  }
  newBlob.CloseFile();
  oldBlob.CloseFile();
  FHasBlobs = true;
}

int32_t TableUpgrade::RelayBlobValues(TKOLVEXRawTableFile& OldBlob, TKOLVEXRawTableFile& NewBlob,
                                      int32_t OldBlocks) {
  const uint8_t version = FOld.VersionNum;
  const int32_t oldSize = FOld.BlobBlockSize;
  const int32_t newSize = FNew.BlobBlockSize;
  const int32_t oldCapacity = oldSize - BlockHeaderSize;
  const int32_t newCapacity = newSize - BlockHeaderSize;
  auto link = [&](int32_t Value) {
    return version < tvVersion300 ? OldBlobOffsetToBlock(Value, oldSize) : Value;
  };
  TKOLVEXRawTableFile newData(FNames.DataNew, FNames.InMemory, FTableName);
  newData.OpenExclusive();
  int32_t written = 0;
  try {
    const int64_t dataStart = DataHeaderSize + int64_t(FNew.FieldCount) * int64_t(FieldDefinitionSize);
    std::vector<uint8_t> block(static_cast<size_t>(std::max(oldSize, newSize)));
    std::vector<uint8_t> value;
    for (const BlobReference& reference : FBlobReferences) {
      // The old chain, as far as it holds together (a chain running in a circle ends
      // when the value is complete or the file's blocks are used up).
      value.clear();
      int32_t signature = 0;
      int64_t total = 0;
      int32_t steps = 0;
      for (int32_t n = reference.FirstBlock; n >= 1 && n <= OldBlocks && steps < OldBlocks; ++steps) {
        OldBlob.ReadAt(BlobHeaderSize + int64_t(n - 1) * oldSize, block.data(), oldSize);
        TKOLVEXBlockHeader h;
        ReadBlockHeader(block.data(), h);
        if (n == reference.FirstBlock && steps == 0) {
          signature = h.Signature;
          total = std::max(h.TotalLength, 0);
        }
        const int64_t take =
            std::min<int64_t>({int64_t(h.Length), int64_t(oldCapacity), total - int64_t(value.size())});
        if (take > 0)
          value.insert(value.end(), block.data() + BlockHeaderSize,
                       block.data() + BlockHeaderSize + take);
        if (int64_t(value.size()) >= total) break;
        n = link(h.NextNumber);
      }
      // The new chain.
      const int32_t count = int32_t((int64_t(value.size()) + newCapacity - 1) / newCapacity);
      for (int32_t k = 0; k < count; ++k) {
        const int32_t number = written + 1 + k;
        std::fill(block.begin(), block.end(), 0);
        TKOLVEXBlockHeader h;
        h.PrevNumber = k == 0 ? 0 : number - 1;
        h.NextNumber = k + 1 < count ? number + 1 : 0;
        const size_t from = size_t(k) * size_t(newCapacity);
        h.Length = uint16_t(std::min(value.size() - from, size_t(newCapacity)));
        h.Signature = signature;
        h.TotalLength = int32_t(value.size());
        WriteBlockHeader(h, block.data());
        std::memcpy(block.data() + BlockHeaderSize, value.data() + from, h.Length);
        NewBlob.WriteAt(BlobHeaderSize + int64_t(number - 1) * newSize, block.data(), newSize);
      }
      const int32_t first = count > 0 ? written + 1 : 0;
      written += count;
      const int64_t at = dataStart + int64_t(reference.Slot - 1) * FNew.RecordLength + reference.Offset;
      uint8_t field[5];
      newData.ReadAt(at, field, 5);
      if (first == 0) field[0] = 0;  // nothing left of the value
      PutLE32(field + 1, uint32_t(first));
      newData.WriteAt(at, field, 5);
    }
    newData.Flush();
  } catch (...) {
    newData.CloseFile();
    throw;
  }
  newData.CloseFile();
  return written;
}

// --- the swap ------------------------------------------------------------------------------------

void TableUpgrade::SwapFiles() {
  if (FIntent) {
    // The data file last (the intent lists it last): its version byte marks the swap done.
    FIntent->Swap();
    FIntent.reset();
    return;
  }
  struct Step {
    const std::string& Live;
    const std::string& Copy;
    const std::string& Fresh;
    bool OldMoved = false, NewMoved = false;
  };
  std::vector<Step> steps;
  if (FHasIndex) steps.push_back({FNames.Index, FNames.IndexUpgrade, FNames.IndexNew});
  if (FHasBlobs) steps.push_back({FNames.Blob, FNames.BlobUpgrade, FNames.BlobNew});
  // The data file last: its version byte marks the swap as done.
  steps.push_back({FNames.Data, FNames.DataUpgrade, FNames.DataNew});
  try {
    for (Step& step : steps) {
      if (Exists(step.Copy)) Delete(step.Copy);
      Rename(step.Live, step.Copy);
      step.OldMoved = true;
      Rename(step.Fresh, step.Live);
      step.NewMoved = true;
    }
  } catch (...) {
    // Every file goes back, the last one moved first.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      try {
        if (step->NewMoved) Rename(step->Live, step->Fresh);
        if (step->OldMoved) Rename(step->Copy, step->Live);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace

void TKOLVEXTableStructure::UpgradeTable(bool SendProgress, bool SendLog) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(REQUEST_UPGRADETABLE, [&] {
      FCursor.Remote().PackString(FCursor.FTableName);
      FCursor.Remote().PackBool(SendProgress);
      FCursor.Remote().PackBool(SendLog);
    }, nullptr);
    return;
  }
  TableUpgrade upgrade(FCursor);
  if (!upgrade.Run(SendProgress, SendLog)) return;
  // The repair's close drops the callbacks; the upgrade's last line still needs its log.
  const pKOLVEXLogCallback log = FCursor.FLogCallback;
  void* const logClient = FCursor.FLogClientData;
  if (!upgrade.Repaired()) RepairTable(false, true, SendProgress, SendLog, false, false);
  FCursor.SetLogCallback(logClient, log);
  FCursor.DoLog("Upgrade of table " + FCursor.ProperTableName() + " to version " + LatestVersion() +
                        " completed at " + NowText());
  FCursor.SetSteppedProgressCallback(nullptr, nullptr);
  FCursor.SetLogCallback(nullptr, nullptr);
}

void TKOLVEXTableStructure::ConvertOldFieldValueText(const std::string& Text, uint8_t DataType,
                                                             std::string& Result) {
  Result = Text;
  if (Text.empty()) return;
  std::string upper = Text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  rtl::TDateTime value = 0;
  switch (DataType) {
    case dtDate:
      if (upper == "DATE")
        Result = "CURRENT_DATE";
      else if (rtl::TryStrToDate(Text, value))
        Result = DateToAnsiStr(value);
      break;
    case dtTime:
      if (upper == "TIME")
        Result = "CURRENT_TIME";
      else if (rtl::TryStrToTime(Text, value))
        Result = TimeToAnsiStr(value, true);
      break;
    case dtTimeStamp:
      if (upper == "NOW")
        Result = "CURRENT_TIMESTAMP";
      else if (upper == "DATE")
        Result = "CURRENT_DATE";
      else if (upper == "TIME")
        Result = "CURRENT_TIME";
      else if (rtl::TryStrToDate(Text, value))
        Result = DateToAnsiStr(value);
      else if (rtl::TryStrToTime(Text, value))
        Result = TimeToAnsiStr(value, true);
      else if (rtl::TryStrToDateTime(Text, value))
        Result = DateTimeToAnsiStr(value, true);
      break;
    case dtFloat: {
      double number = 0;
      if (rtl::TryStrToFloat(Text, number)) Result = FloatToAnsiStr(number);
      break;
    }
    case dtBCD: {
      rtl::Currency money;
      if (rtl::TryStrToCurr(Text, money)) Result = CurrToAnsiStr(money);
      break;
    }
    default:
      break;
  }
}

}  // namespace kolvex

// Repair and verify of a closed table: the three file headers, the full-text parameters,
// every record slot (ID, checksum, BLOB chains, keys and full-text words), the index
// structure, the indexes rebuilt from the records when they do not match, the free lists
// and the counters. Each finding is one log line; the stepped progress follows the passes.
//
// Record slot as this file reads it (data_file.h has the whole file):
//
//   0 status | 1 number or free link | 5 record ID | 9 MD5 hash (16) | 25 fields: each a
//   flag byte and DataSize bytes; a BLOB field's bytes are its first block (4) and the
//   value's signature (4), an auto-increment field's a 32-bit value.
//
// A verify never writes: the table is opened read-only for it, each record slot is
// examined in a copy, and every mend the repair would make is made on that copy or not at
// all. A repair mends the copy and writes it back into the slot.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/os/files_engine_file.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/storage/bcd.h"
#include "engine/core/storage/bitmap.h"
#include "engine/core/storage/header_file.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/swap_intent.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/stored_values.h"
#include "engine/cursor/table/repair_report.h"
#include "engine/cursor/table/table_folder.h"
#include "engine/cursor/table/table_progress.h"
#include "platform/rtl/date_time_text.h"

namespace kolvex {

namespace {

constexpr int32_t MaxCounter = std::numeric_limits<int32_t>::max();

std::string NowText() { return rtl::DateTimeToStr(rtl::Now()); }

std::string ErrorText(const std::exception& E) { return E.what(); }

}  // namespace

std::string RepairSideTableName(const std::string& Table) { return Table + "_damaged"; }

namespace {
thread_local TKOLVEXRepairReport LastReport;
}  // namespace

const TKOLVEXRepairReport& LastRepairReport() { return LastReport; }

namespace {

// A record the repair moves out of its table: where it was and its stored bytes.
struct TSetAsideRecord {
  int32_t Number = 0;
  int32_t ID = 0;
  std::string Reason;
  std::vector<uint8_t> Bytes;
};

// The table's index file when it is there but cannot be opened as one: shorter than its
// header and definitions, or (in a table whose files are not enciphered, where the bytes
// can be read as they stand) a header no index file of this engine has.
enum class TIndexFileState { Usable, Missing, Unreadable };

TIndexFileState ProbeIndexFile(const TKOLVEXTableFolder& Folder, const std::string& Table) {
  const TKOLVEXEngineSettings& settings = GetEngineManager()->Settings();
  TKOLVEXEngineFile index;
  index.FFileName = Folder.FileName(Table, settings.IndexExtension);
  index.FInMemory = Folder.InMemory();
  index.FReadOnly = true;
  if (!index.Exists()) return TIndexFileState::Missing;
  TKOLVEXEngineFile data;
  data.FFileName = Folder.FileName(Table, settings.DataExtension);
  data.FInMemory = Folder.InMemory();
  data.FReadOnly = true;
  try {
    index.OpenFile();
    if (index.GetSize() < IndexPagesOffset) return TIndexFileState::Unreadable;
    uint8_t header[IndexHeaderSize];
    index.ReadAt(0, header, IndexHeaderSize);
    bool enciphered = true;
    if (data.Exists()) {
      data.OpenFile();
      uint8_t dataHeader[DataHeaderSize];
      if (data.GetSize() >= DataHeaderSize) {
        data.ReadAt(0, dataHeader, DataHeaderSize);
        TKOLVEXDataHeader h;
        ReadDataHeader(dataHeader, h);
        enciphered = h.Encrypted;
      }
    }
    if (enciphered) return TIndexFileState::Usable;
    TKOLVEXIndexHeader h;
    ReadIndexHeader(header, h);
    if (HeaderIdentityError(h.VersionNum, IndexFileVersion, h.FileSignature) != 0 ||
        h.IndexCount > MaxSecondaryIndexes)
      return TIndexFileState::Unreadable;
  } catch (const std::exception&) {
    // A file that cannot even be read here is left to the open, which names the cause.
  }
  return TIndexFileState::Usable;
}

}  // namespace

// One run of RepairTable over the open cursor.
class TKOLVEXTableRepair {
 public:
  // FirstFinding (when not empty) is logged first: what was found before the run.
  TKOLVEXTableRepair(TKOLVEXCursor& Cursor, bool VerifyOnly, bool FixBlobSignatures,
                     bool ForceIndexRebuild, bool RecoverDeletedRecords,
                     std::string FirstFinding = std::string())
      : FCursor(Cursor),
        FFirstFinding(std::move(FirstFinding)),
        FTable(*Cursor.TableManager()),
        FVerifyOnly(VerifyOnly),
        FFixBlobSignatures(FixBlobSignatures),
        // A verify rebuilds nothing: it checks the indexes whatever it is asked.
        FForceIndexRebuild(!VerifyOnly && (ForceIndexRebuild || RecoverDeletedRecords)),
        FRecoverDeletedRecords(RecoverDeletedRecords) {}

  bool Run();
  const TKOLVEXRepairReport& Report() const { return FReport; }

 private:
  // "Verification" or "Repair" texts.
  std::string Pick(const char* Verify, const char* Repair) const {
    return FVerifyOnly ? Verify : Repair;
  }
  std::string RecordText(int32_t Number, int32_t ID) const {
    return " for physical record # " + std::to_string(Number) + " (logical record ID of " +
           std::to_string(ID) + ")";
  }
  // The field sizes the definitions give (recomputed, as every check does) add up to
  // the record length the slots are read with, or at least to one that fits the file's
  // slot area (then the stored length is the damage, which the header repair mends).
  // Otherwise the definitions themselves are damaged: nothing can tell which of them,
  // and no record may be read with them.
  bool DefinitionsMatchRecords();
  // Every field of the definitions the record pass will use lies inside a record.
  bool FieldsFitRecords();
  void CheckHeaders();
  void CheckRecords();
  void CheckRecord(int32_t Number, TKOLVEXRecord* Slot, std::vector<uint8_t>& Record,
                   bool& Changed);
  void CheckRecordID(int32_t Number, std::vector<uint8_t>& Record, bool& Changed);
  void CheckBlobFields(int32_t Number, std::vector<uint8_t>& Record, bool& Changed);
  void CheckKeys(int32_t Number, const std::vector<uint8_t>& Record);
  void CheckIndexStructure();
  void RebuildIndexes();
  void CheckCounters();
  // Checks one record's BLOB chain and claims its blocks for this run.
  bool VerifyBlobChain(bool VerifyOnly, int32_t& FirstBlock, bool FixBlobSignatures,
                       int32_t RecordID, int32_t RecordNumber, int32_t Signature);
  // Binary search of the sorted record IDs seen in this run: Index is the position found
  // or the insertion point.
  bool FindRecordID(int32_t ID, int32_t& Index) const;
  // A slot of nothing but zeros: the file grew over it, but it was never written.
  static bool NeverWritten(const uint8_t* Record, int32_t Size);
  // A slot whose bytes on one side of a 512-byte sector boundary of the file are all zeros:
  // a write a power cut tore, only some of its sectors on disk. Told apart from a record
  // that merely ends in zeros by its checksum, which the caller has found wrong.
  bool TornAtASector(int32_t Number, const uint8_t* Record, int32_t Size);
  int32_t HighestRecordIDOnDisk();
  // The first field of Record whose stored value does not read back, or null.
  const TKOLVEXFieldDefinition* UndecodableField(const uint8_t* Record);
  // Counts a record that leaves the table and logs Finding; a repair keeps its bytes for
  // the side table and frees its slot after the pass.
  void SetAside(int32_t Number, int32_t ID, const std::string& Finding, const std::string& Reason,
                const uint8_t* Record);
  // Appends the records to the side table beside this one (created when missing), which
  // is closed (and so on disk) before any of them leaves this table.
  void WriteSideTable(const std::vector<TSetAsideRecord>& Records);
  // Frees the slots of the records the record pass set aside (once they are in the side
  // table): off the indexes' way, their BLOB blocks left to the free chain.
  void ReleaseSetAside();

  TKOLVEXCursor& FCursor;
  const std::string FFirstFinding;
  TKOLVEXTableManager& FTable;
  const bool FVerifyOnly;
  const bool FFixBlobSignatures;
  const bool FForceIndexRebuild;
  const bool FRecoverDeletedRecords;
  bool FValid = true;
  bool FIndexesValid = true;
  int32_t FHighestID = 0;
  int32_t FHighestAutoInc = 0;
  int32_t FLiveCount = 0;
  int32_t FSimulatedLastID = 0;
  int32_t FLastIDBefore = 0;
  // The highest record ID a live slot holds, read once when the first record needs a new
  // ID (-1 until then).
  int32_t FHighestIDOnDisk = -1;
  std::vector<uint8_t> FKey = std::vector<uint8_t>(KeyBufferSize);
  // The record IDs seen so far, sorted, and the BLOB blocks claimed by the chains checked
  // so far (bit n = block n).
  std::vector<int32_t> FRecordIDList;
  TKOLVEXBitmap FRepairClaimedBlocks;
  // The blocks on the BLOB file's free chain when the run began: no value may claim them.
  TKOLVEXBitmap FFreeBlocks;
  // Records of the record pass that cannot stay in the table (repair only).
  std::vector<TSetAsideRecord> FSetAside;
  TKOLVEXRepairReport FReport;
};

bool TKOLVEXTableRepair::VerifyBlobChain(bool VerifyOnly, int32_t& FirstBlock,
                                         bool FixBlobSignatures, int32_t RecordID,
                                         int32_t RecordNumber, int32_t Signature) {
  return FTable.BlobFile().VerifyBlobChain(FCursor, VerifyOnly, FirstBlock, FixBlobSignatures,
                                           RecordID, RecordNumber, Signature,
                                           FRepairClaimedBlocks, FFreeBlocks);
}

bool TKOLVEXTableRepair::NeverWritten(const uint8_t* Record, int32_t Size) {
  // Every slot ever written holds a status and its own number or a free link: a live one
  // its own number (never 0), a deleted one status 1.
  return Size > 0 && Record[0] == 0 && std::all_of(Record, Record + Size, [](uint8_t b) { return b == 0; });
}

void TKOLVEXTableRepair::SetAside(int32_t Number, int32_t ID, const std::string& Finding,
                                  const std::string& Reason, const uint8_t* Record) {
  FValid = false;
  ++FReport.RecordsSetAside;
  if (FVerifyOnly) {
    FCursor.DoLog(Finding);
    return;
  }
  const std::string side = RepairSideTableName(FCursor.ProperTableName());
  FCursor.DoLog(Finding + ", error fixed and record moved to table " + side);
  FReport.SideTable = side;
  TSetAsideRecord aside;
  aside.Number = Number;
  aside.ID = ID;
  aside.Reason = Reason;
  aside.Bytes.assign(Record, Record + FCursor.PhysicalRecordSize());
  FSetAside.push_back(std::move(aside));
}

bool TKOLVEXTableRepair::TornAtASector(int32_t Number, const uint8_t* Record, int32_t Size) {
  // An enciphered slot is deciphered as one buffer: lost sectors read as noise, not zeros.
  TKOLVEXDataFile& data = FTable.DataFile();
  if (FTable.Encrypted() || Size <= 0) return false;
  constexpr int64_t kSector = 512;
  const int64_t start = DataHeaderSize + int64_t(FieldDefinitionSize) * data.FieldCount() +
                        int64_t(Number - 1) * data.RecordLength();
  auto zeros = [Record](int32_t From, int32_t To) {
    return std::all_of(Record + From, Record + To, [](uint8_t b) { return b == 0; });
  };
  for (int64_t boundary = (start / kSector + 1) * kSector; boundary < start + Size; boundary += kSector) {
    const int32_t at = int32_t(boundary - start);
    if (zeros(at, Size) || zeros(0, at)) return true;
  }
  return false;
}

int32_t TKOLVEXTableRepair::HighestRecordIDOnDisk() {
  if (FHighestIDOnDisk >= 0) return FHighestIDOnDisk;
  FHighestIDOnDisk = 0;
  TKOLVEXDataFile& data = FTable.DataFile();
  const int32_t length = data.RecordLength();
  const int32_t slots = int32_t(std::min<int64_t>(data.BlocksInUse(), data.SlotsOnDisk()));
  if (length <= RecordHeaderSize) return FHighestIDOnDisk;
  const int32_t run = std::max<int32_t>(1, int32_t((size_t(256) << 10) / size_t(length)));
  std::vector<uint8_t> staging;
  for (int32_t first = 1; first <= slots; first += run) {
    const int32_t count = std::min(run, slots - first + 1);
    try {
      data.ReadRecordsForScan(first, count, staging);
    } catch (const std::exception&) {
      continue;  // the record pass reports what cannot be read
    }
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* r = staging.data() + size_t(i) * size_t(length);
      if (TKOLVEXCursor::GetRecordStatus(r) == rsDeleted || NeverWritten(r, length)) continue;
      const int32_t id = TKOLVEXCursor::GetRecordID(r);
      if (id != 0 && (FHighestIDOnDisk == 0 || CompareRecordIDs(FHighestIDOnDisk, id) < 0)) FHighestIDOnDisk = id;
    }
  }
  return FHighestIDOnDisk;
}

bool TKOLVEXTableRepair::FindRecordID(int32_t ID, int32_t& Index) const {
  const auto at = std::lower_bound(FRecordIDList.begin(), FRecordIDList.end(), ID,
                                   [](int32_t a, int32_t b) { return CompareRecordIDs(a, b) < 0; });
  Index = int32_t(at - FRecordIDList.begin());
  return at != FRecordIDList.end() && CompareRecordIDs(*at, ID) == 0;
}

bool TKOLVEXTableRepair::Run() {
  const std::string name = FCursor.ProperTableName();
  FCursor.DoLog(Pick("Verification of table ", "Repair of table ") + name + " " + "started at " +
                NowText());
  const std::string completed = Pick("Verification of table ", "Repair of table ") + name + " " +
                                "completed at ";
  if (!FFirstFinding.empty()) {
    FCursor.DoLog(FFirstFinding);
    FValid = false;
  }
  if (!DefinitionsMatchRecords()) {
    FCursor.DoLog(Pick("Field definitions do not match the physical record length in table header",
                       "Field definitions do not match the physical record length in table "
                       "header, error cannot be fixed"));
    FCursor.DoLog(completed + NowText());
    return false;
  }
  // What the header names before its repair, to tell what a cut data file lost.
  const int32_t countBefore = FTable.RecordCount();
  const bool cut = FTable.DataFile().SlotsOnDisk() < int64_t(FCursor.PhysicalRecordsUsed());
  CheckHeaders();
  // The checked (in a repair: mended) definitions are the ones keys and records are read
  // with from here on, not the copies the cursor took when it opened the table.
  FCursor.ReloadTableLayout();
  if (FieldsFitRecords()) {
    FCursor.SwitchIndexPos(PhysicalOrderPosition);
    CheckRecords();
    CheckIndexStructure();
    if (FForceIndexRebuild || !FIndexesValid) RebuildIndexes();
    CheckCounters();
    FReport.RecordsKept = FLiveCount;
    if (cut)
      FReport.RecordsMissing =
          std::max(0, countBefore - FReport.RecordsKept - FReport.RecordsSetAside);
  } else {
    // A verify of definitions whose offsets the header check found wrong: the records
    // cannot be read with them.
    FValid = false;
  }
  FCursor.DoLog(completed + NowText());
  return FValid;
}

bool TKOLVEXTableRepair::DefinitionsMatchRecords() {
  uint32_t offset = RecordHeaderSize;
  const int32_t fields = FCursor.PhysicalFieldCount();
  for (int32_t n = 1; n <= fields; ++n) {
    TKOLVEXFieldDefinition field = *FCursor.GetPhysicalFieldDefinition(uint16_t(n));
    SetFieldDataSize(field);
    offset += uint32_t(field.DataSize) + 1u;
  }
  const int64_t computed = RoundRecordLength(offset);
  const int64_t stored = FCursor.PhysicalRecordSize();
  if (computed == stored) return true;
  TKOLVEXDataFile& data = FTable.DataFile();
  const int64_t slots = std::max<int64_t>(0, data.GetSize() - data.HeaderLength());
  return computed <= MaxRecordLength && slots % computed == 0 && (stored <= 0 || slots % stored != 0);
}

bool TKOLVEXTableRepair::FieldsFitRecords() {
  const int64_t size = FCursor.PhysicalRecordSize();
  const int32_t fields = FCursor.PhysicalFieldCount();
  for (int32_t n = 1; n <= fields; ++n) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(uint16_t(n));
    if (field.Offset < RecordHeaderSize || int64_t(field.Offset) + field.DataSize + 1 > size)
      return false;
  }
  return size <= FCursor.RecordSize();
}

void TKOLVEXTableRepair::CheckHeaders() {
  TKOLVEXStepProgress progress(FCursor, Pick("Verifying headers", "Repairing headers"), 1);
  progress.Report(0);
  bool dataValid = true, blobValid = true, indexValid = true;
  FTable.RepairHeaders(FCursor, FVerifyOnly, dataValid, indexValid, blobValid);
  FValid = dataValid && indexValid && blobValid;
  FIndexesValid = indexValid;
  try {
    FCursor.FullText().ReadTextIndexParams();
    // What was read stays the cursor's parameters: an index rebuild empties the index
    // file they are stored in and writes them back when the cursor closes.
    FCursor.FullText().FTextParamsRead = true;
  } catch (const std::exception&) {
    FIndexesValid = false;
    if (FVerifyOnly) {
      FCursor.DoLog("Invalid or corrupt text indexing parameters in index");
    } else {
      FCursor.DoLog("Invalid or corrupt text indexing parameters in index, error fixed");
      TKOLVEXLocaleStringList words;
      words.SetLocaleID(FCursor.FLocaleID);
      TKOLVEXCharSet space, include;
      GetDefaultTextIndexParams(words, space, include);
      std::vector<std::string> list;
      for (int32_t i = 0; i < words.Count(); ++i) list.push_back(words.Strings(i));
      FCursor.FullText().SetTextIndexParams(&list, space, include);
    }
  }
  progress.Report(100);
}

// --- the record pass --------------------------------------------------------------------------

void TKOLVEXTableRepair::CheckRecords() {
  // A verify leaves a damaged record count as it found it (the header check has reported
  // it): the walk stops at the last slot the file holds, or it would fail once for every
  // slot the count names past the end.
  const int32_t slots = int32_t(std::min<int64_t>(FCursor.PhysicalRecordsUsed(),
                                                  FTable.DataFile().SlotsOnDisk()));
  FRecordIDList.clear();
  FRecordIDList.reserve(size_t(std::max(slots, 0)));
  FRepairClaimedBlocks.SetBitCount(0);
  FRepairClaimedBlocks.SetBitCount(FCursor.PhysicalBlocksUsed());
  if (FCursor.BlobFieldCount() > 0) FTable.BlobFile().MarkFreeChain(FFreeBlocks);
  FSimulatedLastID = FLastIDBefore = FTable.GetLastRecordID();
  // The free-record chain is laid again from the slots this pass finds deleted, so that a
  // broken or looping chain is mended and a live slot never stays on it.
  if (!FVerifyOnly) FTable.SetNextFreeRecordNumber(0);

  const int32_t size = FCursor.PhysicalRecordSize();
  std::vector<uint8_t> record(size_t(std::max<int32_t>(size, FCursor.RecordSize())));
  TKOLVEXStepProgress progress(FCursor,
                               Pick("Verifying record, index, and BLOB data",
                                    "Repairing record, index, and BLOB data"),
                               slots);
  // The pass reads every slot in file order: the slots ahead come in with the one asked
  // for, as much of them as the cache keeps room for, not one system read for each.
  struct ReadAheadScope {
    TKOLVEXCursor& Cursor;
    const int32_t Saved;
    ~ReadAheadScope() { Cursor.SetReadAheadRecords(Saved); }
  } readAhead{FCursor, FCursor.ReadAheadRecords()};
  FCursor.SetReadAheadRecords(std::max(readAhead.Saved, FTable.DataFile().ReadAheadBuffers()));
  for (int32_t number = 1; number <= slots; ++number) {
    TKOLVEXRecord* slot = nullptr;
    int32_t id = 0;
    try {
      // The repair holds the table exclusively: a fetch never reports another's change.
      while (!FCursor.GetRecord(number, true, false, slot, 1)) {
      }
      std::memcpy(record.data(), slot->Data(), size_t(size));
      id = TKOLVEXCursor::GetRecordID(record.data());
      bool changed = false;
      if (NeverWritten(record.data(), size)) {
        // A slot the file grew over but whose bytes never reached the disk (a write lost to
        // a power cut): zeros are no record, not even one of NULLs, and the slot is free.
        FCursor.DoLog("Physical record # " + std::to_string(number) +
                      Pick(" was never written", " was never written, error fixed"));
        FValid = false;
        if (!FVerifyOnly) FCursor.ReleaseRecord(slot);
      } else {
        CheckRecord(number, slot, record, changed);
      }
      if (changed && !FVerifyOnly) {
        std::memcpy(slot->Data(), record.data(), size_t(size));
        slot->MarkDirty();
      }
    } catch (const std::exception& e) {
      FCursor.DoLog("Unexpected error '" + ErrorText(e) + "'" +
                    Pick(" during verification", " during repair") + RecordText(number, id) +
                    ", " + Pick("continuing with verification", "continuing with repair"));
      FValid = false;
    }
    if (slot != nullptr) FCursor.PutRecord(slot);
    FCursor.SwitchIndexPos(PhysicalOrderPosition);
    progress.Item(number);
  }
  progress.Finish();
  if (!FSetAside.empty()) {
    WriteSideTable(FSetAside);
    ReleaseSetAside();
  }

  // Blocks of chains dropped or cut above belong to no value now: they go back on the
  // free chain, which must hold exactly the blocks no value claims.
  if (FCursor.BlobFieldCount() > 0 &&
      !FTable.BlobFile().VerifyFreeChain(FCursor, FVerifyOnly, FRepairClaimedBlocks))
    FValid = false;
}

void TKOLVEXTableRepair::CheckRecord(int32_t Number, TKOLVEXRecord* Slot, std::vector<uint8_t>& Record,
                              bool& Changed) {
  uint8_t* r = Record.data();
  // A slot freed without ever holding a record (one of zeros a repair freed) has no ID to
  // check.
  const bool neverHeld = TKOLVEXCursor::GetRecordStatus(r) == rsDeleted && TKOLVEXCursor::GetRecordID(r) == 0;
  if (neverHeld && !FRecoverDeletedRecords) {
    if (!FVerifyOnly) FCursor.ReleaseRecord(Slot);
    return;
  }
  // A live record's checksum is worked out once: the check below reuses it unless the
  // record was changed in between.
  const bool hashed = TKOLVEXCursor::GetRecordStatus(r) == rsLive;
  TMD5Digest hash{};
  if (hashed) hash = FCursor.CalcRecordHash(r);
  if (hashed && !MD5DigestEqual(hash, TKOLVEXCursor::GetRecordHash(r)) &&
      TornAtASector(Number, r, FCursor.PhysicalRecordSize())) {
    // Part of a record a power cut tore: kept, it would read as a row never written (its
    // lost fields NULL). Its bytes go to the side table, as an undecodable record's do.
    const int32_t id = TKOLVEXCursor::GetRecordID(r);
    // Its ID stays given out, as a deleted record's does: the slot is freed, and the next
    // verify counts the ID it still holds.
    if (int32_t at = 0; id != 0 && !FindRecordID(id, at)) {
      FRecordIDList.insert(FRecordIDList.begin() + at, id);
      FHighestID = std::max(FHighestID, id);
    }
    SetAside(Number, id, "Record" + RecordText(Number, id) + " was only partly written",
             "Record only partly written", r);
    return;
  }
  CheckRecordID(Number, Record, Changed);
  const int32_t id = TKOLVEXCursor::GetRecordID(r);

  if (FRecoverDeletedRecords && TKOLVEXCursor::GetRecordStatus(r) == rsDeleted) {
    TKOLVEXCursor::PutRecordStatus(r, rsLive);
    TKOLVEXCursor::PutRecordNo(r, Number);
    Changed = true;
  }

  if (TKOLVEXCursor::GetRecordStatus(r) == rsDeleted) {
    CheckBlobFields(Number, Record, Changed);
    if (!FVerifyOnly) {
      if (Changed) {
        std::memcpy(Slot->Data(), r, size_t(FCursor.PhysicalRecordSize()));
        Changed = false;
      }
      FCursor.ReleaseRecord(Slot);
    }
    return;
  }

  if (const TKOLVEXFieldDefinition* bad = UndecodableField(r)) {
    // The record leaves the table, not made readable by a new checksum.
    SetAside(Number, id, "Invalid value in field " + bad->FieldName + RecordText(Number, id),
             "Invalid value in field " + bad->FieldName, r);
    if (!FVerifyOnly) {
      for (int32_t n = 1; n <= FCursor.PhysicalFieldCount(); ++n) {
        const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(uint16_t(n));
        if (field.DataType != dtBlob || r[field.Offset] != 1) continue;
        const int32_t first = GetLEInt32(r + field.Offset + 1);
        if (first > 0 && first <= FCursor.PhysicalBlocksUsed()) ++FReport.BlobsCut;
      }
      return;
    }
  }

  if (!hashed || Changed) hash = FCursor.CalcRecordHash(r);
  if (!MD5DigestEqual(hash, TKOLVEXCursor::GetRecordHash(r))) {
    FCursor.DoLog("Checksum" + RecordText(Number, id) + " is invalid and " +
                  Pick("the data is most likely corrupted",
                       "the data is most likely corrupted, error fixed"));
    ++FReport.ChecksumsFixed;
    if (!FVerifyOnly) {
      TKOLVEXCursor::PutRecordHash(r, hash);
      Changed = true;
    }
    FValid = false;
  }
  ++FLiveCount;

  const int32_t fields = FCursor.PhysicalFieldCount();
  for (int32_t n = 1; n <= fields; ++n) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(uint16_t(n));
    if (field.DataType != dtInteger || field.SubType != sdtAutoInc || r[field.Offset] == 0) continue;
    const int32_t value = GetLEInt32(r + field.Offset + 1);
    if (value != 0) FHighestAutoInc = std::max(FHighestAutoInc, value);
  }
  if (!FForceIndexRebuild && FIndexesValid) CheckKeys(Number, Record);
  CheckBlobFields(Number, Record, Changed);
  if (!FForceIndexRebuild && FIndexesValid) {
    try {
      if (!FCursor.FullText().VerifyTextWords(r)) FIndexesValid = false;
    } catch (const std::exception&) {
      FIndexesValid = false;
    }
    FCursor.SwitchIndexPos(PhysicalOrderPosition);
  }
}

void TKOLVEXTableRepair::CheckRecordID(int32_t Number, std::vector<uint8_t>& Record, bool& Changed) {
  uint8_t* r = Record.data();
  const int32_t id = TKOLVEXCursor::GetRecordID(r);
  int32_t index = 0;
  int32_t newID = id;
  if (id == 0 || FindRecordID(id, index)) {
    FCursor.DoLog("Record ID " + std::to_string(id) + " for physical record # " +
                  std::to_string(Number) +
                  Pick(" is invalid", " is invalid, error fixed"));
    // A new ID comes after every ID the slots hold, not only after the header's last one:
    // a header older than the records (its write lost) would hand out IDs that records
    // further on still carry.
    const int32_t highest = HighestRecordIDOnDisk();
    if (FVerifyOnly) {
      if (CompareRecordIDs(FSimulatedLastID, highest) < 0) FSimulatedLastID = highest;
      FSimulatedLastID = FSimulatedLastID == MaxCounter ? 1 : FSimulatedLastID + 1;
      newID = FSimulatedLastID;
    } else {
      if (CompareRecordIDs(FTable.GetLastRecordID(), highest) < 0) FTable.SetLastRecordID(highest);
      newID = FTable.GetNextRecordID();
    }
    TKOLVEXCursor::PutRecordID(r, newID);
    Changed = true;
    FValid = false;
  }
  if (!FindRecordID(newID, index))
    FRecordIDList.insert(FRecordIDList.begin() + index, newID);
  FHighestID = std::max(FHighestID, newID);
}

void TKOLVEXTableRepair::CheckBlobFields(int32_t Number, std::vector<uint8_t>& Record, bool& Changed) {
  uint8_t* r = Record.data();
  const int32_t id = TKOLVEXCursor::GetRecordID(r);
  const int32_t blocks = FCursor.PhysicalBlocksUsed();
  const int32_t fields = FCursor.PhysicalFieldCount();
  for (int32_t n = 1; n <= fields; ++n) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(uint16_t(n));
    if (field.DataType != dtBlob) continue;
    uint8_t* value = r + field.Offset;
    const bool blank = value[0] == 0;
    int32_t first = GetLEInt32(value + 1);
    const int32_t signature = GetLEInt32(value + 5);
    auto reportOffset = [&] {
      // (The repair form has run this way since the first engines wrote it.)
      FCursor.DoLog("Invalid BLOB offset into BLOB file for physical record # " +
                    std::to_string(Number) +
                    (FVerifyOnly ? " (logical record ID of " + std::to_string(id) + ")"
                                 : "(logical record ID of " + std::to_string(id) + "), " +
                                       "error fixed"));
      FValid = false;
    };
    if (first != 0) {
      if (first < 0 || first > blocks) {
        reportOffset();
        first = 0;
        ++FReport.BlobsCut;
      } else if (!VerifyBlobChain(FVerifyOnly, first, FFixBlobSignatures, id, Number,
                                          signature)) {
        FValid = false;
        ++FReport.BlobsCut;
      }
      if (!FVerifyOnly && first != GetLEInt32(value + 1)) {
        PutLE32(value + 1, uint32_t(first));
        if (first == 0) value[0] = 0;
        Changed = true;
      }
    } else if (!blank) {
      reportOffset();
      if (!FVerifyOnly) {
        value[0] = 0;
        Changed = true;
      }
    }
  }
}

void TKOLVEXTableRepair::CheckKeys(int32_t Number, const std::vector<uint8_t>& Record) {
  try {
    for (int32_t pos = 0; pos <= FTable.IndexCount() && FIndexesValid; ++pos) {
      FCursor.SwitchIndexPos(uint8_t(pos));
      FCursor.GetKeyValues(Record.data(), FKey.data());
      if (!FCursor.FBTree->VerifyKey(FKey.data(), Number)) FIndexesValid = false;
    }
  } catch (const std::exception&) {
    FIndexesValid = false;
  }
  FCursor.SwitchIndexPos(PhysicalOrderPosition);
}

const TKOLVEXFieldDefinition* TKOLVEXTableRepair::UndecodableField(const uint8_t* Record) {
  const int32_t fields = FCursor.PhysicalFieldCount();
  for (int32_t n = 1; n <= fields; ++n) {
    const TKOLVEXFieldDefinition* field = FCursor.GetPhysicalFieldDefinition(uint16_t(n));
    if (!StoredValueDecodes(*field, Record)) return field;
  }
  return nullptr;
}

void TKOLVEXTableRepair::WriteSideTable(const std::vector<TSetAsideRecord>& Records) {
  if (Records.empty()) return;
  const std::string name = RepairSideTableName(FCursor.ProperTableName());
  const TKOLVEXTableFolder folder(FCursor.FDatabaseManager);
  auto field = [](const char* Name, uint8_t Type, uint16_t Length = 0) {
    TKOLVEXFieldDefinition f;
    f.FieldName = Name;
    f.DataType = Type;
    f.Length = Length;
    return f;
  };
  if (!folder.TableExists(name)) {
    TKOLVEXTableDefinition d;
    d.LocaleID = FCursor.FLocaleID;
    d.Encrypted = FCursor.Encrypted();
    d.Password = FCursor.Password();
    d.Description = "Records set aside by the repair of " + FCursor.ProperTableName();
    d.Fields = {field("PhysicalRecord", dtInteger), field("RecordID", dtInteger),
                field("Reason", dtString, 200), field("SetAsideAt", dtTimeStamp),
                field("RecordBytes", dtBlob)};
    for (size_t i = 0; i < d.Fields.size(); ++i) {
      d.Fields[i].FieldNum = uint16_t(i + 1);
      SetFieldDataSize(d.Fields[i]);
    }
    AssignFieldOffsets(d.Fields);
    d.Indexes[PrimaryIndexPosition] = AutoPrimaryIndexDefinition();
    folder.CreateTable(name, false, d);
  }
  TKOLVEXCursor side(FCursor.FDatabaseManager, false);
  side.SetTableName(name);
  side.SetExclusive(true);
  side.OpenCursor();
  try {
    const TKOLVEXFieldDefinition* bytesField = side.GetPhysicalFieldDefinitionForFieldName("RecordBytes");
    const TKOLVEXFieldDefinition* numberField = side.GetPhysicalFieldDefinitionForFieldName("PhysicalRecord");
    const TKOLVEXFieldDefinition* idField = side.GetPhysicalFieldDefinitionForFieldName("RecordID");
    const TKOLVEXFieldDefinition* reasonField = side.GetPhysicalFieldDefinitionForFieldName("Reason");
    const TKOLVEXFieldDefinition* atField = side.GetPhysicalFieldDefinitionForFieldName("SetAsideAt");
    if (bytesField == nullptr || numberField == nullptr || idField == nullptr ||
        reasonField == nullptr || atField == nullptr)
      side.RaiseCursorError(KOLVEX_HEADERCORRUPT);
    const rtl::TimeStamp now = rtl::DateTimeToTimeStamp(rtl::Now());
    const double at = double(now.Date) * 86400000.0 + now.Time;
    std::vector<uint8_t> r(side.RecordSize(), 0);
    for (const TSetAsideRecord& a : Records) {
      side.InitRecord(r.data());
      side.PutField(numberField->FieldNum, r.data(), &a.Number);
      side.PutField(idField->FieldNum, r.data(), &a.ID);
      side.PutField(reasonField->FieldNum, r.data(), a.Reason.c_str());
      side.PutField(atField->FieldNum, r.data(), &at);
      int32_t size = 0;
      side.Blobs().OpenBlob(bytesField->FieldNum, r.data(), bomReadWrite, false, false, size);
      side.Blobs().PutBlob(bytesField->FieldNum, r.data(), 0, a.Bytes.data(),
                           int32_t(a.Bytes.size()), false);
      side.AppendRecord(r.data());
      side.Blobs().FreeAllBlobs(true, true);
    }
  } catch (...) {
    try {
      side.CloseCursor(false);
    } catch (...) {
      // The failure to keep the records is the one to report.
    }
    throw;
  }
  side.CloseCursor(false);
}

void TKOLVEXTableRepair::ReleaseSetAside() {
  for (const TSetAsideRecord& a : FSetAside) {
    TKOLVEXRecord* slot = nullptr;
    while (!FCursor.GetRecord(a.Number, false, false, slot, 1)) {
    }
    // The blocks its references name are claimed by no value now: the free chain check
    // takes them back, and the freed slot must not name them.
    const int32_t fields = FCursor.PhysicalFieldCount();
    for (int32_t n = 1; n <= fields; ++n) {
      const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(uint16_t(n));
      if (field.DataType == dtBlob)
        std::memset(slot->Data() + field.Offset, 0, size_t(field.DataSize) + 1);
    }
    FCursor.ReleaseRecord(slot);
    FCursor.PutRecord(slot);
    // It was counted live: the count follows it out, so that only a count that was wrong
    // before is reported as wrong.
    if (FTable.RecordCount() > 0) FTable.SetRecordCount(FTable.RecordCount() - 1);
  }
  FCursor.SwitchIndexPos(PhysicalOrderPosition);
}

// --- indexes -----------------------------------------------------------------------------------

void TKOLVEXTableRepair::CheckIndexStructure() {
  if (FForceIndexRebuild || !FIndexesValid) return;
  const int32_t count = FTable.IndexCount();
  TKOLVEXStepProgress progress(FCursor, Pick("Verifying index data", "Repairing index data"), 1);
  try {
    for (int32_t pos = 0; pos <= count && FIndexesValid; ++pos) {
      FCursor.SwitchIndexPos(uint8_t(pos));
      const int32_t root = FTable.GetRootPageNumber(pos);
      // Without live records an index must be empty; else its tree must be sound and
      // count them.
      if (FLiveCount == 0)
        FIndexesValid = root == 0;
      else
        FIndexesValid = FCursor.FBTree->VerifyIndexPage(root, nullptr, FLiveCount);
      if (count != 0) progress.Report(pos * 100 / count);
    }
  } catch (const std::exception&) {
    FIndexesValid = false;
  }
  FCursor.SwitchIndexPos(PhysicalOrderPosition);
  progress.Finish();
}

void TKOLVEXTableRepair::RebuildIndexes() {
  if (FVerifyOnly) {
    FCursor.DoLog("Indexes do not match record data and are invalid");
    FValid = false;
    return;
  }
  if (!FForceIndexRebuild)
    FCursor.DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
  // The parameters live in the index file: they are written again when the cursor closes.
  FCursor.FullText().FTextParamsDirty = true;
  FTable.EmptyIndex();

  const int32_t slots = FCursor.PhysicalRecordsUsed();
  const int32_t count = FTable.IndexCount();
  const int32_t size = FCursor.PhysicalRecordSize();
  std::vector<uint8_t> record(size_t(std::max<int32_t>(size, FCursor.RecordSize())));
  TKOLVEXStepProgress progress(
      FCursor, FForceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes", slots);
  bool unindexed = false;  // a live record's keys could not all be built
  for (int32_t number = 1; number <= slots; ++number) {
    TKOLVEXRecord* slot = nullptr;
    int32_t id = 0;
    try {
      while (!FCursor.GetRecord(number, true, false, slot, 1)) {
      }
      if (slot->Status() != rsDeleted) {
        std::memcpy(record.data(), slot->Data(), size_t(size));
        id = TKOLVEXCursor::GetRecordID(record.data());
        try {
          for (int32_t pos = 0; pos <= count; ++pos) {
            if (!FCursor.FBTree->IsIndexUnique(uint8_t(pos))) continue;
            FCursor.SwitchIndexPos(uint8_t(pos));
            FCursor.GetKeyValues(record.data(), FKey.data());
            if (FCursor.KeyExists(FKey.data())) FCursor.FBTree->RaiseKeyViolation();
          }
          for (int32_t pos = 0; pos <= count; ++pos) {
            FCursor.SwitchIndexPos(uint8_t(pos));
            FCursor.GetKeyValues(record.data(), FKey.data());
            FCursor.AddKey(FKey.data(), number);
          }
          FCursor.FullText().AddStoredTextWords(record.data());
        } catch (const EKOLVEXEngineError& e) {
          if (e.ErrorCode != KOLVEX_KEYVIOL) throw;
          // The first record with the key keeps it; this one leaves the table, its bytes
          // kept in the side table first.
          FCursor.DoLog("Error rebuilding index keys" + RecordText(number, id) + ", " +
                        "error fixed but physical record deleted");
          TSetAsideRecord aside;
          aside.Number = number;
          aside.ID = id;
          aside.Reason = "Duplicate key";
          aside.Bytes.assign(record.begin(), record.begin() + size);
          WriteSideTable({aside});
          ++FReport.RecordsSetAside;
          FReport.SideTable = RepairSideTableName(FCursor.ProperTableName());
          const int32_t fields = FCursor.PhysicalFieldCount();
          for (int32_t n = 1; n <= fields; ++n) {
            const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(uint16_t(n));
            if (field.DataType != dtBlob) continue;
            const int32_t first = ReadBlobReference(record.data(), field).FirstBlock;
            if (first > 0) {
              FTable.BlobFile().FreeChain(nullptr, first);
              ++FReport.BlobsCut;
            }
            // A released slot keeps its BLOB blocks for the append that reuses it: these
            // are on the free chain now and must not be taken from there twice.
            std::memset(slot->Data() + field.Offset, 0, size_t(field.DataSize) + 1);
          }
          FCursor.ReleaseRecord(slot);
          --FLiveCount;
          FValid = false;
        }
      }
    } catch (const std::exception& e) {
      FCursor.DoLog("Unexpected error '" + ErrorText(e) + "'" +
                    " during rebuild of index keys" + RecordText(number, id) + ", " +
                    "continuing with repair");
      FValid = false;
      unindexed = true;
    }
    if (slot != nullptr) FCursor.PutRecord(slot);
    FCursor.SwitchIndexPos(PhysicalOrderPosition);
    progress.Item(number);
  }
  progress.Finish();
  if (unindexed) {
    // A live record the indexes lack (some of its keys may be in): the indexes still do
    // not match the records, and the repair must not say they were fixed.
    FCursor.DoLog("Indexes do not match record data and are invalid, error cannot be fixed");
    FValid = false;
  } else if (!FForceIndexRebuild) {
    FCursor.DoLog("Invalid indexes fixed");
    FValid = false;
  }
}

// --- counters ----------------------------------------------------------------------------------

void TKOLVEXTableRepair::CheckCounters() {
  const std::string fixed = FVerifyOnly ? "" : ", error fixed";
  if (FVerifyOnly) {
    const bool stale = FHighestIDOnDisk > 0 && CompareRecordIDs(FLastIDBefore, FHighestIDOnDisk) < 0;
    if (FSimulatedLastID < FHighestID || stale || FSimulatedLastID == MaxCounter) {
      FCursor.DoLog("Invalid next available record ID of " +
                    std::to_string(stale ? FLastIDBefore : FSimulatedLastID));
      FValid = false;
    }
  } else {
    const int32_t last = FTable.GetLastRecordID();
    const bool stale = FHighestIDOnDisk > 0 && CompareRecordIDs(FLastIDBefore, FHighestIDOnDisk) < 0;
    if (last < FHighestID || stale || FLastIDBefore == MaxCounter) {
      FCursor.DoLog("Invalid next available record ID of " + std::to_string(stale ? FLastIDBefore : last) + fixed);
      FTable.SetLastRecordID(FHighestID);
      FValid = false;
    }
  }

  const int32_t autoInc = FTable.GetLastAutoIncID();
  if (autoInc < FHighestAutoInc || autoInc == MaxCounter) {
    FCursor.DoLog("Invalid next available auto-increment value of " + std::to_string(autoInc) +
                  fixed);
    if (!FVerifyOnly) FTable.SetLastAutoIncID(FHighestAutoInc);
    FValid = false;
  }

  const int32_t count = FTable.RecordCount();
  if (count != FLiveCount) {
    if (FRecoverDeletedRecords)
      FCursor.DoLog("Record count adjusted to reflect undeleted records");
    else
      FCursor.DoLog("Invalid total record count of " + std::to_string(count) + fixed);
    if (!FVerifyOnly) FTable.SetRecordCount(FLiveCount);
    FValid = false;
  }
}

bool TKOLVEXTableStructure::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress,
                                        bool SendLog, bool ForceIndexRebuild,
                                        bool RecoverDeletedRecords) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  if (!VerifyOnly) FCursor.CheckNotReadOnly();
  LastReport = TKOLVEXRepairReport{};
  if (FCursor.IsRemote()) {
    bool result = false;
    FCursor.Remote().RemoteCall(REQUEST_REPAIRTABLE, [&] {
      FCursor.Remote().PackString(FCursor.FTableName);
      FCursor.Remote().PackBool(VerifyOnly);
      FCursor.Remote().PackBool(FixBlobSignatures);
      FCursor.Remote().PackBool(SendProgress);
      FCursor.Remote().PackBool(SendLog);
      FCursor.Remote().PackBool(ForceIndexRebuild);
    }, [&] { result = FCursor.Remote().UnpackBool(); });
    return result;
  }
  // A verify works on copies and dirties nothing; the cursor is also read-only for it, so
  // that any write the cursor itself would start is refused.
  const bool savedReadOnly = FCursor.FReadOnly;
  if (VerifyOnly) FCursor.FReadOnly = true;
  FCursor.FRepairing = true;
  // Files are found under the cursor's own table name (a table being upgraded is repaired
  // under a staging name); messages name the table as its user knows it.
  const std::string table = FCursor.FTableName;
  const std::string shown = FCursor.ProperTableName();
  const TKOLVEXTableFolder folder(FCursor.FDatabaseManager);
  bool result = false;
  try {
    // A swap of the table's files that a killed optimize, alter or restore left, and a
    // commit a dead process left half done, are finished or undone first, as an open does:
    // until then the live names may lack the index file the swap was about to put in place,
    // and an index file put aside for a rebuild would miss the journal's pages.
    if (!folder.InMemory() && !savedReadOnly && !FCursor.Temporary()) {
      const std::string dir = folder.Directory();
      RecoverSwapIntent(dir, kRestoreIntentName, shown);
      RecoverSwapIntent(dir, table, shown);
      RecoverLeftoverJournalIfFree(dir, table);
    }
    // An index file that is there but cannot be read is no part of the table's data: the
    // records are all in the data file, and the indexes are built anew from them. The
    // damaged file is kept under the index backup name.
    const TIndexFileState state = ProbeIndexFile(folder, table);
    const bool indexRebuilt = state != TIndexFileState::Usable;
    std::string indexFinding;
    if (indexRebuilt) {
      indexFinding = state == TIndexFileState::Missing
                         ? "Index file is missing"
                         : "Index file is empty or damaged and cannot be read";
      if (VerifyOnly) {
        // Nothing more can be checked without writing a new index file.
        FCursor.DoLog("Verification of table " + shown + " started at " + NowText());
        FCursor.DoLog(indexFinding);
        FCursor.DoLog("Verification of table " + shown + " completed at " + NowText());
        LastReport.IndexFileRebuilt = true;
        FCursor.FRepairing = false;
        FCursor.FReadOnly = savedReadOnly;
        return false;
      }
      indexFinding += ", error fixed and indexes rebuilt from the record data";
      if (state == TIndexFileState::Unreadable) {
        const TKOLVEXEngineSettings& settings = GetEngineManager()->Settings();
        const std::string backup = folder.FileName(table, settings.IndexBackupExtension);
        TKOLVEXFileRegistry& registry = *GetFileRegistry();
        if (registry.FileExists(backup, folder.InMemory(), false))
          registry.DeleteFile(backup, folder.InMemory());
        TKOLVEXEngineFile index;
        index.FFileName = folder.FileName(table, settings.IndexExtension);
        index.FInMemory = folder.InMemory();
        index.RenameFile(backup);
      }
    }
    FCursor.OpenCursor();
    TKOLVEXTableRepair repair(FCursor, VerifyOnly, FixBlobSignatures,
                              ForceIndexRebuild || indexRebuilt, RecoverDeletedRecords,
                              indexFinding);
    result = repair.Run() && !indexRebuilt;
    LastReport = repair.Report();
    LastReport.IndexFileRebuilt = indexRebuilt;
    FCursor.CloseCursor(false);
  } catch (...) {
    try {
      FCursor.CloseCursor(false);
    } catch (...) {
    }
    FCursor.FRepairing = false;
    FCursor.FReadOnly = savedReadOnly;
    throw;
  }
  FCursor.FRepairing = false;
  FCursor.FReadOnly = savedReadOnly;
  return result;
}

}  // namespace kolvex

// Saving a cursor's records as a table stream and loading one back (the layout is drawn
// in table_stream.h). Loading checks every piece against the end of the block before it
// reads it: a stream cut short or made up raises 11312 and never reads past the block.
#include "engine/cursor/table/table_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/value_convert.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

// --- writer and reader --------------------------------------------------------------------------

void TKOLVEXStreamWriter::Bytes(const void* Data, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Data);
  FDest.insert(FDest.end(), p, p + Count);
}
void TKOLVEXStreamWriter::Word(uint16_t Value) {
  uint8_t b[2];
  PutLE16(b, Value);
  Bytes(b, 2);
}
void TKOLVEXStreamWriter::Int32(int32_t Value) {
  uint8_t b[4];
  PutLE32(b, uint32_t(Value));
  Bytes(b, 4);
}
void TKOLVEXStreamWriter::Int64(int64_t Value) {
  uint8_t b[8];
  PutLE64(b, uint64_t(Value));
  Bytes(b, 8);
}

bool TKOLVEXStreamReader::Bytes(void* Dest, size_t Count) {
  if (Count > Remaining()) return false;
  if (Count > 0) std::memcpy(Dest, FData + FPos, Count);
  FPos += Count;
  return true;
}
bool TKOLVEXStreamReader::Skip(size_t Count) {
  if (Count > Remaining()) return false;
  FPos += Count;
  return true;
}
bool TKOLVEXStreamReader::Word(uint16_t& Value) {
  uint8_t b[2];
  if (!Bytes(b, 2)) return false;
  Value = GetLE16(b);
  return true;
}
bool TKOLVEXStreamReader::Int32(int32_t& Value) {
  uint8_t b[4];
  if (!Bytes(b, 4)) return false;
  Value = GetLEInt32(b);
  return true;
}
bool TKOLVEXStreamReader::Int64(int64_t& Value) {
  uint8_t b[8];
  if (!Bytes(b, 8)) return false;
  Value = int64_t(GetLE64(b));
  return true;
}

namespace {

// Record operations as the cache-error callback is told them.
enum : uint8_t { opAppend = 0, opModify = 1, opDelete = 2 };

// Servers from this version take the mode and the error flag of the stream requests.
inline constexpr int64_t StreamModeRemoteVersion = 41700;

bool KnownDataType(uint8_t Type) {
  switch (Type) {
    case dtString: case dtDate: case dtBlob: case dtBoolean: case dtSmallInt: case dtInteger:
    case dtFloat: case dtBCD: case dtBytes: case dtTime: case dtTimeStamp: case dtWord:
    case dtVarBytes: case dtLargeInt:
      return true;
    default:
      return false;
  }
}

void ReportProgress(void* Cursor, uint16_t Percent) {
  static_cast<TKOLVEXCursor*>(Cursor)->DoProgress(Percent);
}

// The cursor in physical order without its range for the duration of a mode-2 load, so
// that a record of a given slot can be made current; the order and range come back on
// every way out.
class TPhysicalOrderScope {
 public:
  explicit TPhysicalOrderScope(TKOLVEXCursor& Cursor) : FCursor(Cursor) {
    TKOLVEXBTree& tree = Cursor.BTree();
    FIndexPos = Cursor.IndexPos();
    FRange = tree.FRangeInEffect;
    FBegin = tree.FBeginBuffer;
    FEnd = tree.FEndBuffer;
    Cursor.SetIndexPos(PhysicalOrderPosition);
  }
  ~TPhysicalOrderScope() {
    try {
      FCursor.SetIndexPos(FIndexPos);
      if (FRange) {
        TKOLVEXBTree& tree = FCursor.BTree();
        tree.SetBeginKey(FBegin.data());
        tree.SetEndKey(FEnd.data());
        tree.FRangeInEffect = true;
        FCursor.RefreshRangeAndFilters();
        FCursor.RepositionCurrentRecord();
      }
    } catch (...) {
      // The index was selectable when the load began; a failure here leaves the cursor in
      // physical order, which every later call handles.
    }
  }
  TPhysicalOrderScope(const TPhysicalOrderScope&) = delete;
  TPhysicalOrderScope& operator=(const TPhysicalOrderScope&) = delete;

 private:
  TKOLVEXCursor& FCursor;
  uint8_t FIndexPos = 0;
  bool FRange = false;
  std::array<uint8_t, KeyBufferSize> FBegin{}, FEnd{};
};

// A flag of the cursor set for the duration.
class TFlagScope {
 public:
  TFlagScope(bool& Flag, bool Value) : FFlag(Flag), FSaved(Flag) { Flag = Value; }
  ~TFlagScope() { FFlag = FSaved; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
  bool FSaved;
};

}  // namespace

// One load in progress: the stream, its header and the BLOB values of the record read.
struct TKOLVEXCursorBulkData::TStreamLoad {
  struct TBlobValue {
    uint16_t Field;
    bool IsNull;
    std::vector<uint8_t> Bytes;
  };
  TStreamLoad(const uint8_t* Data, size_t Size, uint8_t Mode) : Reader(Data, Size), Mode(Mode) {}
  TKOLVEXStreamReader Reader;
  uint8_t Mode;
  int64_t Version = 0;
  std::vector<TKOLVEXStreamField> Fields;
  std::vector<uint16_t> Targets;  // the logical field of each stream field
  std::vector<TBlobValue> Blobs;
};

void TKOLVEXCursorBulkData::RaiseStreamError(const std::string& Message,
                                             const std::string& FieldName) const {
  FCursor.RaiseCursorError(KOLVEX_LOADSTREAMERROR, FieldName, "", Message);
}

// --- saving ---------------------------------------------------------------------------------------

void TKOLVEXCursorBulkData::WriteStreamRecord(std::vector<uint8_t>& Dest, uint8_t* RecordBuffer,
                                              uint8_t Mode, int32_t RecordNumber) {
  TKOLVEXStreamWriter out(Dest);
  const uint8_t status = FCursor.GetRecordStatus(RecordBuffer);
  if (Mode != smPlain) {
    out.Int32(RecordNumber);
    out.Int32(FCursor.GetRecordID(RecordBuffer));
    uint8_t hash[16];
    MD5DigestToBytes(FCursor.RecordHash(RecordBuffer), hash);  // worked out if deferred
    out.Bytes(hash, 16);
    out.Byte(status);
  }
  std::vector<uint8_t> value;
  for (uint16_t n = 1; n <= FCursor.FFieldCount; ++n) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(n);
    bool blank = true;
    FCursor.GetField(n, RecordBuffer, nullptr, blank);
    if (field.DataType == dtBlob) {
      // The chains of a deleted slot went back to the file; its values are never loaded.
      if (blank || status == rsDeleted) {
        out.Byte(0);
        continue;
      }
      int32_t size = 0;
      FCursor.FBlobs.OpenBlob(n, RecordBuffer, bomRead, false, true, size);
      try {
        value.assign(size_t(std::max(size, 0)), 0);
        int32_t got = 0;
        if (size > 0) FCursor.FBlobs.GetBlob(n, RecordBuffer, 0, value.data(), size, got, false);
        value.resize(size_t(std::max(got, 0)));
      } catch (...) {
        FCursor.FBlobs.FreeBlob(n, RecordBuffer, false, true);
        throw;
      }
      FCursor.FBlobs.FreeBlob(n, RecordBuffer, false, true);
      out.Byte(1);
      out.Int32(int32_t(value.size()));
      out.Bytes(value.data(), value.size());
      continue;
    }
    if (blank) {
      out.Byte(0);
      continue;
    }
    value.assign(field.DataSize, 0);
    FCursor.GetField(n, RecordBuffer, value.data(), blank);
    out.Byte(1);
    out.Bytes(value.data(), value.size());
  }
}

void TKOLVEXCursorBulkData::SaveToStream(std::vector<uint8_t>& Dest, uint8_t Mode,
                                         bool SendProgress) {
  Dest.clear();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(
        REQUEST_SAVETOSTREAM,
        [&] {
          FCursor.Remote().PackPosition();
          if (FCursor.RemoteEngineVersion() >= StreamModeRemoteVersion)
            FCursor.Remote().PackByte(Mode);
          FCursor.Remote().PackBool(SendProgress);
        },
        [&] {
          const int32_t size = FCursor.Remote().UnpackInt32();
          Dest.resize(size_t(std::max(size, 0)));
          if (size > 0) FCursor.Remote().UnpackValue(Dest.data(), size);
          FCursor.UnpackCursorInfo();
        });
    return;
  }

  TKOLVEXStreamWriter out(Dest);
  uint8_t signature[16];
  MD5DigestToBytes(GetEngineManager()->Settings().SignatureDigest, signature);
  out.Bytes(signature, 16);
  out.Int64(TableStreamVersion);
  out.Word(FCursor.FFieldCount);
  for (uint16_t n = 1; n <= FCursor.FFieldCount; ++n) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(n);
    out.Byte(field.DataType);
    out.Word(field.DataSize);
    out.Byte(field.DataDecimals);
    // Names are at most 60 bytes; a longer one would be cut on a character.
    const size_t length = Utf8CutLength(field.FieldName, 255);
    out.Byte(uint8_t(length));
    out.Bytes(field.FieldName.data(), length);
  }

  TKOLVEXBulkProgress progress(FCursor.ProgressPercent(), ReportProgress, (&FCursor));
  std::vector<uint8_t> record(FCursor.FRecordSize, 0);
  if (Mode == smChanges) {
    // Every slot of the cache in turn: its own status tells what happened to it.
    TCursorReadScope read(FCursor);
    const int32_t used = FCursor.PhysicalRecordsUsed();
    const int32_t stored = std::min<int32_t>(FCursor.PhysicalRecordSize(), FCursor.FRecordSize);
    for (int32_t slot = 1; slot <= used; ++slot) {
      TKOLVEXRecord* found = nullptr;
      if (!FCursor.GetRecord(slot, true, true, found, 1) &&
          !FCursor.GetRecord(slot, false, true, found, 1))
        FCursor.RaiseCursorError(KOLVEX_FILECORRUPT);
      std::memset(record.data(), 0, record.size());
      std::memcpy(record.data(), found->Data(), size_t(stored));
      FCursor.PutRecord(found);
      progress.Update(slot, used);
      if (FCursor.GetRecordStatus(record.data()) == rsLive) continue;
      int32_t number = FCursor.GetRecordNo(record.data());
      if (FCursor.FCachedUpdates) {
        number = size_t(slot) <= FCacheOriginalNumbers.size() ? FCacheOriginalNumbers[size_t(slot) - 1] : 0;
        // The table compares the hash its record had when the cache was filled.
        if (size_t(slot) <= FCacheOriginalHashes.size())
          FCursor.PutRecordHash(record.data(), FCacheOriginalHashes[size_t(slot) - 1]);
      }
      // BLOB values are read through the slot they live in.
      FCursor.PutRecordNo(record.data(), slot);
      FCursor.CalculateFields(record.data());
      WriteStreamRecord(Dest, record.data(), Mode, number);
      FCursor.FBlobs.FreeAllBlobs(false, false);
    }
  } else {
    const int32_t total = FCursor.RecordCount();
    int32_t done = 0;
    FCursor.SetToBegin();
    while (FCursor.GetNextRecord(record.data()) == 0) {
      WriteStreamRecord(Dest, record.data(), Mode, FCursor.PhysicalRecordNumber());
      FCursor.FBlobs.FreeAllBlobs(false, false);
      progress.Update(++done, total);
    }
  }
  progress.Finish();
}

// --- loading ---------------------------------------------------------------------------------------

void TKOLVEXCursorBulkData::ReadStreamHeader(TStreamLoad& Load) {
  TKOLVEXStreamReader& in = Load.Reader;
  uint8_t signature[16];
  if (!in.Bytes(signature, 16)) RaiseStreamError("Invalid signature in stream data");
  const TMD5Digest digest = MD5DigestFromBytes(signature);
  if (!MD5DigestEqual(digest, GetEngineManager()->Settings().SignatureDigest) &&
      !MD5DigestEqual(digest, MD5String(KOLVEX_ENGINE_SIGNATURE)))
    RaiseStreamError("Invalid signature in stream data");
  if (!in.Int64(Load.Version)) RaiseStreamError("Invalid engine version number in stream data");
  uint16_t count = 0;
  // A stream without fields has records of no bytes, which would never use the block up.
  if (!in.Word(count) || count == 0 || count > TableStreamMaxFields)
    RaiseStreamError("Invalid field count in stream data");
  Load.Fields.resize(count);
  Load.Targets.resize(count);
  for (TKOLVEXStreamField& field : Load.Fields) {
    uint8_t length = 0;
    bool ok = in.Byte(field.DataType);
    if (ok && Load.Version < TableStreamWordSizeVersion) {
      uint8_t size = 0;
      ok = in.Byte(size);
      field.DataSize = size;
    } else if (ok) {
      ok = in.Word(field.DataSize);
    }
    ok = ok && in.Byte(field.DataDecimals) && in.Byte(length);
    if (ok) {
      field.Name.resize(length);
      ok = in.Bytes(field.Name.data(), length);
    }
    if (!ok || !KnownDataType(field.DataType)) RaiseStreamError("Invalid field definitions in stream data");
  }
  // Every name must be a field of this cursor before a single record is touched.
  for (size_t i = 0; i < Load.Fields.size(); ++i) {
    const TKOLVEXFieldDefinition* target = FCursor.GetFieldDefinitionByName(Load.Fields[i].Name);
    uint16_t position = 0;
    for (uint16_t n = 1; n <= FCursor.FFieldCount && position == 0; ++n)
      if (FCursor.GetFieldDefinition(n) == target) position = n;
    if (position == 0) FCursor.RaiseCursorError(KOLVEX_OUTOFRANGE, Load.Fields[i].Name);
    Load.Targets[i] = position;
  }
}

void TKOLVEXCursorBulkData::ReadStreamValues(TStreamLoad& Load, uint8_t* RecordBuffer, bool Store) {
  TKOLVEXStreamReader& in = Load.Reader;
  Load.Blobs.clear();
  std::vector<uint8_t> value;
  for (size_t i = 0; i < Load.Fields.size(); ++i) {
    const TKOLVEXStreamField& source = Load.Fields[i];
    const uint16_t target = Load.Targets[i];
    const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(target);
    uint8_t notNull = 0;
    if (!in.Byte(notNull) || notNull > 1) RaiseStreamError("Invalid NULL byte in stream data", source.Name);
    if (notNull == 0) {
      if (!Store) continue;
      if (field.DataType == dtBlob)
        Load.Blobs.push_back({target, true, {}});
      else
        FCursor.PutField(target, RecordBuffer, nullptr, true);
      continue;
    }
    if (source.DataType == dtBlob) {
      if (field.DataType != dtBlob) RaiseStreamError("Invalid data value in stream data", source.Name);
      int32_t size = 0;
      if (!in.Int32(size) || size < 0) RaiseStreamError("Invalid BLOB field size in stream data", source.Name);
      if (size_t(size) > in.Remaining()) RaiseStreamError("Invalid BLOB data value in stream data", source.Name);
      if (!Store) {
        in.Skip(size_t(size));
        continue;
      }
      TStreamLoad::TBlobValue blob{target, false, std::vector<uint8_t>(size_t(size))};
      in.Bytes(blob.Bytes.data(), blob.Bytes.size());
      Load.Blobs.push_back(std::move(blob));
      continue;
    }
    if (source.DataSize > in.Remaining() || (Store && field.DataType == dtBlob))
      RaiseStreamError("Invalid data value in stream data", source.Name);
    if (!Store) {
      in.Skip(source.DataSize);
      continue;
    }
    // Room for either form and the widest value of the target type, with a terminator.
    const size_t room = std::max<size_t>({source.DataSize, field.DataSize,
                                          GetDataTypeMaxSize(field.DataType, field.SubType), 64}) + 1;
    value.assign(room, 0);
    in.Bytes(value.data(), source.DataSize);
    if ((source.DataType != field.DataType || source.DataSize != field.DataSize) &&
        !ConvertFieldValue(source.DataType, source.DataSize, source.DataDecimals, field.DataType,
                           field.DataSize, field.DataDecimals, value.data()))
      RaiseStreamError("Invalid data value in stream data", source.Name);
    FCursor.PutField(target, RecordBuffer, value.data(), true);
  }
}

void TKOLVEXCursorBulkData::PutStreamBlobs(TStreamLoad& Load, uint8_t* RecordBuffer,
                                           const uint8_t* ChainSource) {
  for (const TStreamLoad::TBlobValue& blob : Load.Blobs) {
    // A changed record writes its value into the chain it has (an emptied value frees
    // it); a new record starts without one, also when an earlier try left a handle.
    const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(blob.Field);
    const size_t area = size_t(field.DataSize) + 1;
    if (ChainSource != nullptr)
      std::memcpy(RecordBuffer + field.Offset, ChainSource + field.Offset, area);
    else
      std::memset(RecordBuffer + field.Offset, 0, area);
    if (blob.IsNull && ReadBlobReference(RecordBuffer, field).FirstBlock == 0) continue;
    int32_t size = 0;
    FCursor.FBlobs.OpenBlob(blob.Field, RecordBuffer, bomReadWrite, false, true, size);
    FCursor.FBlobs.TruncateBlob(blob.Field, RecordBuffer, 0, false);
    if (!blob.Bytes.empty())
      FCursor.FBlobs.PutBlob(blob.Field, RecordBuffer, 0, blob.Bytes.data(),
                             int32_t(blob.Bytes.size()), false);
  }
}

void TKOLVEXCursorBulkData::ApplyStreamRecord(TStreamLoad& Load, uint8_t* RecordBuffer,
                                              uint8_t* OldRecordBuffer, uint8_t Operation,
                                              int32_t RecordNumber) {
  if (Operation == opAppend) {
    FCursor.ClearRecord(OldRecordBuffer);
    FCursor.PutRecordNo(RecordBuffer, 0);
    PutStreamBlobs(Load, RecordBuffer, nullptr);
    FCursor.AppendRecord(RecordBuffer);
    return;
  }
  // The record of that slot must still be the one the change was made to: the slot may
  // have been freed, or freed and taken by another record, since the cache was filled.
  FCursor.SetCurrentRecord(RecordNumber);
  const uint8_t* current = FCursor.CurrentRecordBuffer();
  if (RecordNumber <= 0 || RecordNumber > FCursor.PhysicalRecordsUsed() ||
      FCursor.GetRecordStatus(current) == rsDeleted ||
      FCursor.GetRecordID(current) != FCursor.GetRecordID(RecordBuffer)) {
    FCursor.ClearRecord(OldRecordBuffer);
    FCursor.RaiseCursorError(KOLVEX_KEYORRECDELETED);
  }
  if (Operation == opDelete) {
    std::memcpy(OldRecordBuffer, current, FCursor.FRecordSize);
    FCursor.DeleteRecord(RecordBuffer);
    return;
  }
  // The edit start compares the hash the cache read with the record as it stands now
  // (and locks it under the pessimistic protocol); the new values stay in RecordBuffer.
  std::memcpy(OldRecordBuffer, RecordBuffer, FCursor.FRecordSize);
  FCursor.GetCurrentRecord(OldRecordBuffer, true);
  try {
    // BLOB fields keep the record's own chains; those the stream carries get its values.
    for (uint16_t n = 1; n <= FCursor.FFieldCount; ++n) {
      const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(n);
      if (field.DataType != dtBlob || field.ExpressionField) continue;
      std::memcpy(RecordBuffer + field.Offset, OldRecordBuffer + field.Offset, size_t(field.DataSize) + 1);
    }
    FCursor.PutRecordNo(RecordBuffer, RecordNumber);
    PutStreamBlobs(Load, RecordBuffer, OldRecordBuffer);
    FCursor.ModifyRecord(RecordBuffer, true);
  } catch (...) {
    try {
      FCursor.CancelRecord();
    } catch (...) {
      // The lock goes with the table at the latest; the failure itself is what counts.
    }
    throw;
  }
}

void TKOLVEXCursorBulkData::LoadFromStream(const uint8_t* SourceBuffer, int32_t SourceBufferSize,
                                           uint8_t Mode, bool SendProgress, bool SendErrors) {
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(
        REQUEST_LOADFROMSTREAM,
        [&] {
          FCursor.Remote().PackPosition();
          FCursor.Remote().PackInt32(SourceBufferSize);
          if (SourceBufferSize > 0) FCursor.Remote().PackValue(SourceBuffer, SourceBufferSize);
          const bool modes = FCursor.RemoteEngineVersion() >= StreamModeRemoteVersion;
          if (modes) FCursor.Remote().PackByte(Mode);
          FCursor.Remote().PackBool(SendProgress);
          if (modes) FCursor.Remote().PackBool(SendErrors);
        },
        [&] { FCursor.UnpackCursorInfo(); });
    return;
  }
  TKOLVEXBulkProgress progress(FCursor.ProgressPercent(), ReportProgress, (&FCursor));
  if (SourceBufferSize < 1 || SourceBuffer == nullptr) {
    progress.Finish();
    return;
  }

  TStreamLoad load(SourceBuffer, size_t(SourceBufferSize), Mode);
  TKOLVEXStreamReader& in = load.Reader;
  ReadStreamHeader(load);
  progress.Update(int64_t(in.Position()), SourceBufferSize);

  const bool hashes = load.Version >= TableStreamHashVersion;
  const size_t headerSize = 4 + 4 + (hashes ? 16 : 0) + 1;
  std::vector<uint8_t> record(FCursor.FRecordSize, 0), old(FCursor.FRecordSize, 0);
  auto refresh = [&] {
    if (Mode != smCache) FCursor.ForceRefresh();
  };
  // A cache's filling keeps the IDs the stream states. Each must be one no record of the
  // table has: two records of one ID are a damaged table. A cache is filled empty, so
  // the IDs already taken are usually none.
  std::unordered_set<int32_t> takenIDs;
  if (Mode == smCache) {
    TCursorReadScope read(FCursor);
    const int32_t used = FCursor.PhysicalRecordsUsed();
    for (int32_t slot = 1; slot <= used; ++slot) {
      TKOLVEXRecord* found = nullptr;
      if (!FCursor.GetRecord(slot, true, true, found, 1) &&
          !FCursor.GetRecord(slot, false, true, found, 1))
        FCursor.RaiseCursorError(KOLVEX_FILECORRUPT);
      if (FCursor.GetRecordStatus(found->Data()) != rsDeleted)
        takenIDs.insert(FCursor.GetRecordID(found->Data()));
      FCursor.PutRecord(found);
    }
  }
  try {
    std::unique_ptr<TPhysicalOrderScope> physical;
    if (Mode == smChanges) physical = std::make_unique<TPhysicalOrderScope>(FCursor);
    TFlagScope keepIDs(FCursor.FSuppressRecordIDs,
                       Mode == smCache ? true : FCursor.FSuppressRecordIDs);
    while (!in.AtEnd()) {
      int32_t number = 0, id = 0;
      uint8_t hash[16] = {};
      uint8_t status = rsLive;
      if (Mode != smPlain) {
        if (in.Remaining() < headerSize) RaiseStreamError("Invalid record header in stream data");
        in.Int32(number);
        in.Int32(id);
        if (hashes) in.Bytes(hash, 16);
        in.Byte(status);
      }
      const bool deleted = Mode == smChanges && status == rsDeleted;
      FCursor.InitRecord(record.data());
      ReadStreamValues(load, record.data(), !deleted);

      if (Mode == smPlain) {
        PutStreamBlobs(load, record.data(), nullptr);
        FCursor.AppendRecord(record.data());
      } else if (Mode == smCache) {
        if (id == 0 || !takenIDs.insert(id).second) RaiseStreamError("Invalid record ID in stream data");
        FCursor.PutRecordNo(record.data(), number);
        FCursor.PutRecordID(record.data(), id);
        // The hash the stream states is the table's, kept beside the slot for the changes
        // going back. Nothing shows that it belongs to these values (a stream from
        // elsewhere may state any), so the stored record gets the hash of its own values
        // as the append makes it.
        const TMD5Digest origin =
            hashes ? MD5DigestFromBytes(hash) : FCursor.CalcRecordHash(record.data());
        PutStreamBlobs(load, record.data(), nullptr);
        FCursor.AppendRecord(record.data(), true, true, false, false, true);
        // The append answers the slot it took in bytes 1-4.
        const int32_t slot = FCursor.GetRecordNo(record.data());
        if (slot > 0) {
          if (FCacheOriginalNumbers.size() < size_t(slot)) FCacheOriginalNumbers.resize(size_t(slot), 0);
          if (FCacheOriginalHashes.size() < size_t(slot)) FCacheOriginalHashes.resize(size_t(slot), TMD5Digest{});
          FCacheOriginalNumbers[size_t(slot) - 1] = number;
          FCacheOriginalHashes[size_t(slot) - 1] = origin;
        }
      } else if (!(deleted && number == 0)) {
        const uint8_t operation = deleted ? opDelete : number == 0 ? opAppend : opModify;
        if (deleted) FCursor.ClearRecord(record.data());
        FCursor.PutRecordID(record.data(), id);
        FCursor.PutRecordHash(record.data(), hashes ? MD5DigestFromBytes(hash)
                                                    : FCursor.CalcRecordHash(record.data()));
        bool retrying = false;
        bool aborted = false;
        for (;;) {
          try {
            if (retrying) FCursor.FBlobs.FreeAllBlobs(false, false);
            ApplyStreamRecord(load, record.data(), old.data(), operation, number);
            break;
          } catch (const rtl::EAbort&) {
            throw;
          } catch (const std::exception& e) {
            uint8_t response = 0;
            CacheError(number, record.data(), old.data(), e, operation, retrying, response);
            if (response == 0) throw;
            if (response == 1) {
              aborted = true;
              break;
            }
            if (response == 2) {
              retrying = true;
              continue;
            }
            break;
          }
        }
        if (aborted) {
          FCursor.FBlobs.FreeAllBlobs(false, false);
          break;
        }
      }
      FCursor.FBlobs.FreeAllBlobs(false, false);
      progress.Update(int64_t(in.Position()), SourceBufferSize);
    }
  } catch (...) {
    try {
      FCursor.FBlobs.FreeAllBlobs(false, false);
      refresh();
    } catch (...) {
      // The load's own failure is what the caller needs to see.
    }
    throw;
  }
  refresh();
  progress.Finish();
}

}  // namespace kolvex

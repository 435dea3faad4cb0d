// TKOLVEXBaseDataSet and TKOLVEXDataSet: the dataset framework's hooks over an engine cursor.
#include "engine/components/dataset.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/components/blob_stream.h"
#include "engine/components/component_types.h"
#include "engine/components/engine_instance.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"

namespace kolvex::comp {

namespace {

// Bytes 0 to 3 hold the number and byte 4 the flag, which the code reaches as FRecInfoOfs + 4; a
// change of size or order here must be carried to those places too.
constexpr uint32_t RecInfoSize = 5;  // record number (Int32) and bookmark flag (byte)
constexpr const char* SFieldNotIndexField = "Field '%s' is not in the current index";

// Copied with memcpy because the number follows record and calculated data of any length, so its
// address need not be aligned for an int32_t.
int32_t GetInt32(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
void PutInt32(uint8_t* P, int32_t v) { std::memcpy(P, &v, 4); }

// A BLOB stream that wrote a value keeps it open until the record is posted or
// cancelled; once the record is written (or given up) its values are let go here, or
// every edited record would hold one of the cursor's 256 BLOB handles for good.
void ReleaseOpenBlobs(TKOLVEXCursor* Cursor, uint8_t* Record, bool Physical) {
  // A cursor without BLOB columns leaves at once, so posting to such a table never walks its
  // fields.
  if (Cursor == nullptr || Record == nullptr || Cursor->BlobFieldCount() == 0) return;
  const int32_t count = Physical ? Cursor->PhysicalFieldCount() : Cursor->FieldCount();
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition* field = Physical ? Cursor->GetPhysicalFieldDefinition(uint16_t(n))
                                                   : Cursor->GetFieldDefinition(uint16_t(n));
    // Only stored BLOB columns are looked at; a computed one is passed over even when its type is
    // BLOB.
    if (field == nullptr || field->DataType != dtBlob || field->ExpressionField) continue;
    // Repeats until the cursor reports no valid handle for this field in this record, so a single
    // FreeBlob is not taken to be enough.
    while (Cursor->Blobs().ValidBlobHandle(uint16_t(n), Record, Physical))
      Cursor->Blobs().FreeBlob(uint16_t(n), Record, Physical, false);
  }
}

}  // namespace

// ---- TKOLVEXBaseDataSet

void TKOLVEXBaseDataSet::AddFieldDefinition(int FieldNo, const std::string& Name,
                                            db::TFieldType DataType, int Size, bool Required,
                                            const std::string&, const std::string&,
                                            const std::string&, const std::string&, uint8_t,
                                            uint8_t) {
  // A column whose type has no counterpart in the framework gets no definition at all, and so no
  // field is made for it.
  if (DataType == db::ftUnknown) return;
  db::TFieldDef* def = db::TDataSet::FieldDefs().AddFieldDef();
  def->SetName(Name);
  def->SetDataType(DataType);
  def->SetSize(Size);
  def->SetFieldNo(FieldNo);
  // An auto-increment column is not marked required even if the engine says so, because its value
  // normally comes from the engine and not from the user.
  def->SetRequired(Required && DataType != db::ftAutoInc);
}

// Returns the length of the value, and callers must go by that and not by Buffer.size(): the
// buffer grows when too small but is not cut down. A 40-byte value read into a 100-byte buffer
// returns 40 and leaves bytes 40 to 99 as they were. Without a cursor, an engine field or an
// active record the buffer is emptied and 0 returned.
int TKOLVEXBaseDataSet::GetBlobFieldData(int FieldNo, std::string& Buffer) {
  uint8_t* record = nullptr;
  if (!FHandle || FieldNo < 1 || !GetActiveRecordBuffer(record) || !record) {
    Buffer.clear();
    return 0;
  }
  int32_t size = 0;
  // Opened for reading only; the handle taken here is given back on both ways out below, so a
  // failed read does not use one up.
  FHandle->Blobs().OpenBlob(uint16_t(FieldNo), record, bomRead, UsePhysicalFields(), false, size);
  try {
    if (size > 0) {
      if (Buffer.size() < size_t(size)) Buffer.resize(size_t(size));
      int32_t actual = 0;
      FHandle->Blobs().GetBlob(uint16_t(FieldNo), record, 0, Buffer.data(), size, actual,
                               UsePhysicalFields());
    }
  } catch (...) {
    FHandle->Blobs().FreeBlob(uint16_t(FieldNo), record, UsePhysicalFields(), false);
    throw;
  }
  FHandle->Blobs().FreeBlob(uint16_t(FieldNo), record, UsePhysicalFields(), false);
  return size;
}

std::unique_ptr<db::TStream> TKOLVEXBaseDataSet::CreateBlobStream(db::TField* Field,
                                                                  db::TBlobStreamMode Mode) {
  return std::make_unique<TKOLVEXBlobStream>(Field, Mode);
}

// Fields numbered below 1 are calculated and have no BLOB in the engine record, so for them, and
// when there is no active record, nothing happens.
void TKOLVEXBaseDataSet::CloseBlob(db::TField* Field) {
  uint8_t* record = nullptr;
  if (FHandle && Field->FieldNo() > 0 && GetActiveRecordBuffer(record) && record)
    FHandle->Blobs().FreeBlob(uint16_t(Field->FieldNo()), record, UsePhysicalFields(), false);
}

void TKOLVEXBaseDataSet::ClearFieldDefinitions() { db::TDataSet::FieldDefs().Clear(); }

// The update bracket is closed on the failing path as well, or the definitions would stay locked
// in their updating state. With no cursor the list simply ends up empty.
void TKOLVEXBaseDataSet::InternalInitFieldDefs() {
  db::TFieldDefs& defs = db::TDataSet::FieldDefs();
  defs.BeginUpdate();
  try {
    ClearFieldDefinitions();
    AddEngineFieldDefinitions(FHandle, UsePhysicalFields());
  } catch (...) {
    defs.EndUpdate();
    throw;
  }
  defs.EndUpdate();
}

void TKOLVEXBaseDataSet::AddEngineFieldDefinitions(TKOLVEXCursor* Cursor, bool Physical) {
  if (!Cursor) return;
  const int count = Physical ? Cursor->PhysicalFieldCount() : Cursor->FieldCount();
  // Engine fields are numbered from 1, and the loop includes the count itself.
  for (int i = 1; i <= count; ++i) {
    const TKOLVEXFieldDefinition* d = Physical
                                          ? Cursor->GetPhysicalFieldDefinition(uint16_t(i))
                                          : Cursor->GetFieldDefinition(uint16_t(i));
    if (d->Hidden) continue;
    int fieldNo = 0;
    std::string name, defaultValue, minValue, maxValue, description;
    db::TFieldType type = db::ftUnknown;
    uint16_t size = 0;
    bool required = false;
    uint8_t charCase = 0, compression = 0;
    FieldDefinitionToFieldDef(*d, fieldNo, name, type, size, required, defaultValue, minValue,
                              maxValue, description, charCase, compression);
    // The loop position goes in as the field number, not the fieldNo filled in above. Hidden
    // columns therefore leave gaps: if column 2 is hidden, column 3 is still defined as 3, which
    // is the number the cursor expects when the field is read or written.
    AddFieldDefinition(i, name, type, size, required, defaultValue, minValue, maxValue,
                       description, charCase, compression);
  }
}


// Returns whether the field holds a value. A null Dest asks only that, and then a var-bytes column
// is answered from its flag byte like the others. The cursor must be open and FieldNo valid, as
// neither is checked here.
bool TKOLVEXBaseDataSet::ReadEngineField(uint16_t FieldNo, const uint8_t* Record, void* Dest,
                                         bool Physical) {
  const TKOLVEXFieldDefinition& d = Physical ? *FHandle->GetPhysicalFieldDefinition(FieldNo)
                                             : *FHandle->GetFieldDefinition(FieldNo);
  if (d.DataType == dtVarBytes && Dest != nullptr)
    return ReadVarBytesField(FieldNo, d, Record, Dest, Physical);
  // Every field of every record a scan shows comes through here: the value is taken
  // straight out of the record (a flag byte of 1 before the value; the record ID and hash
  // have none and are never NULL; of a BLOB only its 4-byte reference).
  if (d.IsSystemField()) {
    if (Dest != nullptr) CopyValueBytes(Dest, Record + d.Offset, d.DataSize);
    return true;
  }
  // The bytes are copied before the flag is looked at, so Dest is overwritten even when the result
  // is false; callers must go by the result.
  if (Dest != nullptr) CopyValueBytes(Dest, Record + d.Offset + 1, d.DataType == dtBlob ? 4 : d.DataSize);
  return Record[d.Offset] == 1;
}

bool TKOLVEXBaseDataSet::ReadVarBytesField(uint16_t FieldNo, const TKOLVEXFieldDefinition& d,
                                           const uint8_t* Record, void* Dest, bool Physical) {
  // Var-bytes: the engine keeps Length bytes; the value is them without trailing zeros,
  // behind a 16-bit length.
  bool blank = true;
  // At least one byte is allocated, so data() points at real storage even for a column of size 0.
  std::vector<uint8_t> raw(std::max<size_t>(d.DataSize, 1));
  if (Physical) FHandle->GetPhysicalField(FieldNo, Record, raw.data(), blank);
  else FHandle->GetField(FieldNo, Record, raw.data(), blank);
  // For a 10-byte column holding 01 02 and eight zeros, len drops from 10 to 2 and Dest receives
  // 02 00 01 02: the length, low byte first, then the bytes. Dest needs room for DataSize + 2.
  size_t len = d.DataSize;
  while (len > 0 && raw[len - 1] == 0) --len;
  auto* out = static_cast<uint8_t*>(Dest);
  out[0] = uint8_t(len & 0xFF);
  out[1] = uint8_t(len >> 8);
  std::memcpy(out + 2, raw.data(), len);
  return !blank;
}

// The counterpart of ReadEngineField. A null Source is handed to the cursor as it is, and only
// var-bytes values are converted first, from length-prefixed form to the full column width.
void TKOLVEXBaseDataSet::WriteEngineField(uint16_t FieldNo, uint8_t* Record, const void* Source,
                                          bool Physical) {
  const TKOLVEXFieldDefinition& d = Physical ? *FHandle->GetPhysicalFieldDefinition(FieldNo)
                                             : *FHandle->GetFieldDefinition(FieldNo);
  const void* value = Source;
  std::vector<uint8_t> converted;
  if (Source != nullptr && d.DataType == dtVarBytes) {
    const auto* in = static_cast<const uint8_t*>(Source);
    // The length is cut to the column's size, so an overlong value is shortened and not written
    // past the buffer. A prefix of 05 01 means 5 + 256 = 261 bytes; in a 20-byte column 20 are
    // kept.
    const size_t len = std::min<size_t>(size_t(in[0]) | (size_t(in[1]) << 8), d.DataSize);
    // Zeros fill the rest of the column; they are what ReadVarBytesField strips again.
    converted.assign(std::max<size_t>(d.DataSize, 1), 0);
    std::memcpy(converted.data(), in + 2, len);
    value = converted.data();
  }
  if (Physical) FHandle->PutPhysicalField(FieldNo, Record, value, false);
  else FHandle->PutField(FieldNo, Record, value, false, false);
}

// ---- TKOLVEXDataSet: life

TKOLVEXDataSet::TKOLVEXDataSet(db::TComponent* AOwner) : TKOLVEXBaseDataSet(AOwner) {}

// Closing has to happen here, while this class's overrides can still be reached; in the base
// destructor they no longer can. Destroying comes before Close so that InternalCancel sees the
// destroying state and swallows its errors. Whatever else Close throws is dropped, since a
// destructor must not let it out.
TKOLVEXDataSet::~TKOLVEXDataSet() {
  SetUpdateObject(nullptr);
  Destroying();
  try {
    Close();
  } catch (...) {
  }
}

// An info query creates no cursor here and goes straight to the base.
void TKOLVEXDataSet::OpenCursor(bool InfoQuery) {
  if (!InfoQuery) {
    // A table's CreateCursor holds its new cursor in FHandle before it sets the index,
    // which may fail: the close that follows the failure frees that cursor too.
    auto own = [this] {
      // A result set's cursor is not taken over here. The comparison with FOwnedHandle matters:
      // resetting a unique_ptr to the pointer it already holds would delete the cursor still in
      // use.
      if (FHandle != nullptr && !FHandle->ResultSet() && FOwnedHandle.get() != FHandle)
        FOwnedHandle.reset(FHandle);
    };
    try {
      FHandle = CreateCursor();
    } catch (...) {
      own();
      throw;
    }
    if (!FHandle) db::DatabaseError("Error creating table handle", this);
    own();
  }
  db::TDataSet::OpenCursor(InfoQuery);
}

// The base close runs while FHandle is still set, because the hooks it calls use the cursor; only
// then is the cursor freed. If the base close throws, the cursor is freed and FHandle cleared all
// the same before the error goes on.
void TKOLVEXDataSet::CloseCursor() {
  if (FCachingUpdates) {
    // The cache cursor belongs to the table's own cursor, which frees it.
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
  }
  // The remembered offsets belong to one cursor, and another cursor could later be allocated at
  // the same address and pass for it.
  ForgetFieldPlaces();
  if (FHandle) {
    try {
      db::TDataSet::CloseCursor();
    } catch (...) {
      FreeCursor();
      FHandle = nullptr;
      throw;
    }
    FreeCursor();
  }
  // A cursor the dataset does not own is left alone by FreeCursor; here the dataset just lets go
  // of it.
  FHandle = nullptr;
}

void TKOLVEXDataSet::FreeCursor() {
  if (!FHandle || FOwnedHandle == nullptr) return;
  // Ownership moves to a local and FHandle is cleared first, so if closing throws, the cursor is
  // still deleted and the dataset no longer points at it.
  std::unique_ptr<TKOLVEXCursor> cursor = std::move(FOwnedHandle);
  FHandle = nullptr;
  cursor->CloseCursor(true);
}

// Lays out a row buffer as engine record, calculated fields, record info, bookmark. With a
// 100-byte record, 12 bytes of calculated fields and an 8-byte bookmark, the info starts at 112,
// the bookmark at 117 and the buffer is 125 bytes long. It must run again whenever one of these
// sizes changes, and before buffers are allocated.
void TKOLVEXDataSet::ComputeBufferLayout() {
  FRecInfoOfs = FRecordSize + static_cast<uint32_t>(CalcFieldsSize());
  FBookmarkOfs = FRecInfoOfs + RecInfoSize;
  FRecBufSize = FBookmarkOfs + static_cast<uint32_t>(std::max(0, BookmarkSize()));
}

void TKOLVEXDataSet::AllocateKeyBuffers() {
  try {
    // The buffers of an earlier opening are taken again, cleared: a detail dataset opens
    // again on every move of its master.
    for (auto* set : {&FKeyBuffers, &FSaveKeyBuffers})
      for (auto& key : *set) {
        // The flags go back to their starting values while the old byte vector is moved across, so
        // its memory can serve again.
        if (key)
          *key = TKOLVEXKeyBuffer{false, false, 0, -1, std::move(key->Data)};
        else
          key = std::make_unique<TKOLVEXKeyBuffer>();
        // Sized anew on each opening because the record size may differ from last time;
        // ClearRecord then gives the bytes the engine's own form of an empty record.
        key->Data.assign(FRecordSize, 0);
        FHandle->ClearRecord(key->Data.data());
      }
  } catch (...) {
    // A half-prepared set is not kept: after a failure all key buffers are gone, and the next
    // opening makes them again.
    FreeKeyBuffers();
    throw;
  }
}

void TKOLVEXDataSet::FreeKeyBuffers() {
  for (auto& key : FKeyBuffers) key.reset();
  for (auto& key : FSaveKeyBuffers) key.reset();
  FKeyBuffer = nullptr;
}

// The order matters here. Record and bookmark sizes are read first, fields are bound before the
// buffer layout is computed because the layout includes the calculated fields, and the buffers are
// sized from that layout. CreateCursor must already have set FHandle.
void TKOLVEXDataSet::InternalOpen() {
  ForgetFieldPlaces();
  FRecordSize = FHandle->RecordSize();
  SetBookmarkSize(FHandle->BookmarkSize());
  FCanModify = !FHandle->ReadOnly();
  // When the cursor has the same structure as before, the field definitions stay marked as up to
  // date, and Update need not build them again.
  const bool sameStructure = CursorKeepsFieldDefs();
  if (!sameStructure) db::TDataSet::FieldDefs().SetUpdated(false);
  // Fields kept from the last opening are bound to the old columns, so they can be used again only
  // when the structure has not changed.
  if (FFieldsKept && !sameStructure) DropKeptFields();
  db::TDataSet::FieldDefs().Update();
  GetIndexInfo();
  if (FFieldsKept) {
    // The default fields of the last opening, bound to the same columns.
    FFieldsKept = false;
    SetDefaultFields(true);
  } else {
    if (DefaultFields()) CreateFields();
    BindFields(true);
  }
  ApplyDisplayLabels();
  ApplyFieldOrigins();
  ComputeBufferLayout();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  AllocateKeyBuffers();
  FHandle->SetRecordsToRead(FRemoteReadSize);
  FHandle->SetReadAheadRecords(FLocalReadSize);
  // Range and filters decide which record comes first, so both are in force before the cursor is
  // set to the beginning below.
  ApplyIndexRange();
  if (Filtered()) ActivateFilters();
  FHandle->SetToBegin();
}

void TKOLVEXDataSet::InternalClose() {
  ForgetFieldPlaces();
  FExprFilter = 0;
  FFuncFilter = 0;
  // The key buffers stay for the next opening; none is in use while closed.
  FKeyBuffer = nullptr;
  FOldRecordBuffer.clear();
  // Default fields may outlive the close, still bound, for InternalOpen to pick up through
  // FFieldsKept. Persistent fields are unbound but not destroyed, as they do not belong to one
  // opening.
  if (DefaultFields() && KeepFieldsOverClose()) {
    FFieldsKept = true;
  } else {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
  }
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  FCaseInsIndex = false;
  FKeySize = 0;
  FCanModify = false;
}

// Unbinds and destroys the fields kept over a close. Default fields are switched on again at the
// end so that the InternalOpen that called this goes on to create new ones.
void TKOLVEXDataSet::DropKeptFields() {
  if (!FFieldsKept) return;
  FFieldsKept = false;
  BindFields(false);
  DestroyFields();
  SetDefaultFields(true);
}

void TKOLVEXDataSet::GetIndexInfo() {
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  FCaseInsIndex = false;
  FKeySize = 0;
  // A result set, or no cursor, leaves the index information cleared.
  if (!FHandle || FHandle->ResultSet()) return;
  const uint8_t pos = FHandle->IndexPos();
  const TKOLVEXIndexDefinition& d =
      FHandle->GetIndexDefinition(pos == PhysicalOrderPosition ? 0 : pos);
  // In physical order there is no key, so the definition fetched above goes unused and the field
  // count stays 0. SetFieldData then lets a search key take any engine field.
  if (pos == PhysicalOrderPosition) return;
  FCaseInsIndex = d.KeyCaseInsensitive;
  FIndexFieldCount = d.KeyFieldCount;
  FIndexFieldMap = d.KeyFields;
  FKeySize = d.KeySize;
}

bool TKOLVEXDataSet::GetIsIndexField(const db::TField* Field) const {
  if (Field->FieldNo() < 1) return false;
  // Bounded by the map's size as well as by the key's field count, so a larger count cannot read
  // past the array.
  for (int i = 0; i < FIndexFieldCount && i < int(FIndexFieldMap.size()); ++i)
    if (FIndexFieldMap[i] == Field->FieldNo()) return true;
  return false;
}

void TKOLVEXDataSet::ApplyDisplayLabels() {
  if (!FHandle || !FAutoDisplayLabels) return;
  for (db::TField* f : Fields().List()) {
    if (f->FieldNo() < 1) continue;
    // Other kinds of field, such as lookups, have no engine column to take a description from.
    if (f->FieldKind() != db::fkData && f->FieldKind() != db::fkInternalCalc &&
        f->FieldKind() != db::fkAggregate)
      continue;
    const TKOLVEXFieldDefinition* d = FHandle->GetFieldDefinition(uint16_t(f->FieldNo()));
    // An empty description leaves the field's present label alone.
    if (!d->Description.empty()) f->SetDisplayLabel(d->Description);
  }
}

void TKOLVEXDataSet::ApplyFieldOrigins() {
  if (!FHandle) return;
  for (db::TField* f : Fields().List()) {
    if (f->FieldNo() < 1) continue;
    if (f->FieldKind() != db::fkData && f->FieldKind() != db::fkInternalCalc &&
        f->FieldKind() != db::fkAggregate)
      continue;
    f->SetOrigin(FHandle->GetFieldDefinition(uint16_t(f->FieldNo()))->FieldOrigin);
  }
}

void TKOLVEXDataSet::SwitchToIndex(const std::string& IndexName) {
  // The key range is given up while the old index is still active, since its limits are written in
  // that index's fields.
  ResetKeyRange();
  // Puts the cursor on the dataset's active record, so that this is the record the cursor finds
  // again in the new order.
  UpdateCursorPos();
  FHandle->SetIndexName(IndexName);
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  FKeySize = 0;
  // The cursor found the active record again in the new order; re-creating the ring
  // reads ahead from there, so the place is kept aside and taken up again afterwards.
  std::vector<uint8_t> place(size_t(std::max(1, FHandle->BookmarkSize())), 0);
  const bool onRecord = !IsEmpty();
  if (onRecord) FHandle->GetBookmark(place.data());
  const int count = BufferCount();
  try {
    // The old buffers are freed before the layout changes and allocated again after it; a buffer
    // allocated for the old layout could be too short for the new offsets.
    SetBufferCount(0);
    ClearBuffers();
    SetBookmarkSize(FHandle->BookmarkSize());
    ComputeBufferLayout();
    FOldRecordBuffer.assign(FRecBufSize, 0);
    SetBufferCount(count);
    // The cursor was moved without the dataset's knowledge, so the dataset must not assume that it
    // still stands on the active record.
    CursorPosChanged();
    if (onRecord) FHandle->SetToBookmark(place.data(), true, false);
  } catch (...) {
    // With the buffers possibly half rebuilt the dataset cannot go on, so it is closed before the
    // error is passed on.
    Close();
    throw;
  }
  GetIndexInfo();
}

// ---- record buffers

db::TRecordBuffer TKOLVEXDataSet::AllocRecordBuffer() { return new uint8_t[FRecBufSize](); }

// The buffer comes from new[] in AllocRecordBuffer, so it must go through delete[]. Clearing the
// caller's pointer makes a second call harmless.
void TKOLVEXDataSet::FreeRecordBuffer(db::TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

void TKOLVEXDataSet::InternalInitRecord(db::TRecordBuffer Buffer) { FHandle->InitRecord(Buffer); }

void TKOLVEXDataSet::InitRecord(db::TRecordBuffer Buffer) {
  db::TDataSet::InitRecord(Buffer);
  // A new row has record number 0 and the inserted flag, so it is not taken for a stored record:
  // RecNo returns 0 and GetCurrentRecord refuses it.
  PutInt32(Buffer + FRecInfoOfs, 0);
  Buffer[FRecInfoOfs + 4] = db::bfInserted;
}

void TKOLVEXDataSet::ClearCalcFields(db::TRecordBuffer Buffer) {
  // Clears only the stretch between the engine record and the record info; the number, flag and
  // bookmark behind it stay.
  std::memset(Buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

int32_t TKOLVEXDataSet::RecordNumberOf(const uint8_t* Buffer) const {
  return GetInt32(Buffer + FRecInfoOfs);
}

// Reads one record into Buffer and turns the engine's code into the framework's result. Only a
// successful read sets the flag, the calculated fields and the bookmark; at either end just the
// record number is stored.
db::TGetResult TKOLVEXDataSet::GetRecord(db::TRecordBuffer Buffer, db::TGetMode Mode, bool DoCheck) {
  if (!FHandle) return db::grError;
  uint16_t code = 0;
  std::string message;
  // Taking the flag also clears it, so only the first read of a resync can use the resync call;
  // the reads that fill the rest of the ring are ordinary ones.
  const bool resyncRead = std::exchange(FResyncRead, false);
  try {
    switch (Mode) {
      case db::gmCurrent:
        code = resyncRead ? FHandle->GetResyncRecord(Buffer) : FHandle->GetCurrentRecord(Buffer, false);
        break;
      case db::gmNext: code = FHandle->GetNextRecord(Buffer); break;
      case db::gmPrior: code = FHandle->GetPriorRecord(Buffer); break;
    }
  } catch (const std::exception& e) {
    // An exception becomes a code like a returned one, so an end of file that is thrown still
    // comes out as grEOF and not as an error.
    code = TKOLVEXEngineManager::ConvertExceptionToCode(e);
    message = e.what();
  }
  switch (code) {
    case 0:
      PutInt32(Buffer + FRecInfoOfs, FHandle->RecordNumber());
      Buffer[FRecInfoOfs + 4] = db::bfCurrent;
      // Number and flag are in place before the calculated fields are worked out, because a
      // handler may ask for RecNo, which reads this same buffer.
      GetCalcFields(Buffer);
      FHandle->GetBookmark(Buffer + FBookmarkOfs);
      return db::grOK;
    case KOLVEX_BOF:
      PutInt32(Buffer + FRecInfoOfs, FHandle->RecordNumber());
      return db::grBOF;
    case KOLVEX_EOF:
      PutInt32(Buffer + FRecInfoOfs, FHandle->RecordNumber());
      return db::grEOF;
    case KOLVEX_NOCURRREC:
      PutInt32(Buffer + FRecInfoOfs, FHandle->RecordNumber());
      break;
    default:
      break;
  }
  // Without DoCheck the caller gets grError and no exception. The message is empty when the code
  // was returned rather than thrown.
  if (DoCheck) FHandle->CheckError(code, message);
  return db::grError;
}

void TKOLVEXDataSet::Resync(db::TResyncMode Mode) {
  // Only a resync without any mode flags asks for the special first read; one with rmCenter, as in
  // SetRecNo, reads normally.
  FResyncRead = Mode.Empty();
  try {
    db::TDataSet::Resync(Mode);
  } catch (...) {
    FResyncRead = false;
    throw;
  }
  // Cleared again in case the base read nothing, or the flag would change some later, unrelated
  // read.
  FResyncRead = false;
}

// Runs one of the two ring-filling methods with the read size raised to at least the number of
// buffers, so that one request can cover the whole ring. With a read size of 1 and 20 buffers it
// becomes 20; a size of 100 stays 100. The old size is put back on both ways out.
int TKOLVEXDataSet::WithRingReadSize(int (TKOLVEXDataSet::*Fill)()) {
  if (!FHandle) return (this->*Fill)();
  const int32_t saved = FHandle->RecordsToRead();
  FHandle->SetRecordsToRead(std::max(saved, BufferCount()));
  try {
    const int n = (this->*Fill)();
    FHandle->SetRecordsToRead(saved);
    return n;
  } catch (...) {
    // The cursor is checked again because the failure may have closed the dataset.
    if (FHandle) FHandle->SetRecordsToRead(saved);
    throw;
  }
}

int TKOLVEXDataSet::GetNextRecords() { return WithRingReadSize(&TKOLVEXDataSet::BaseGetNextRecords); }
int TKOLVEXDataSet::GetPriorRecords() {
  return WithRingReadSize(&TKOLVEXDataSet::BaseGetPriorRecords);
}

// ---- bookmarks and navigation

db::TBookmarkFlag TKOLVEXDataSet::GetBookmarkFlag(db::TRecordBuffer Buffer) {
  return static_cast<db::TBookmarkFlag>(Buffer[FRecInfoOfs + 4]);
}
void TKOLVEXDataSet::SetBookmarkFlag(db::TRecordBuffer Buffer, db::TBookmarkFlag Flag) {
  Buffer[FRecInfoOfs + 4] = static_cast<uint8_t>(Flag);
}
void TKOLVEXDataSet::GetBookmarkData(db::TRecordBuffer Buffer, void* Data) {
  std::memcpy(Data, Buffer + FBookmarkOfs, static_cast<size_t>(BookmarkSize()));
}
void TKOLVEXDataSet::SetBookmarkData(db::TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Buffer + FBookmarkOfs, Data, static_cast<size_t>(BookmarkSize()));
}

void TKOLVEXDataSet::InternalFirst() { FHandle->SetToBegin(); }
void TKOLVEXDataSet::InternalLast() { FHandle->SetToEnd(); }

void TKOLVEXDataSet::InternalGotoBookmark(const void* Bookmark) {
  // A record that is gone must not leave the cursor on a neighbour that then passes for it.
  if (!FHandle->SetToBookmark(static_cast<const uint8_t*>(Bookmark), false, false))
    db::DatabaseError(db::SRecordNotFound, this);
}

void TKOLVEXDataSet::InternalSetToRecord(db::TRecordBuffer Buffer) {
  // The row's flag decides how strict the search is: a stored row must be found exactly or the
  // call throws, any other need not be.
  if (GetBookmarkFlag(Buffer) == db::bfCurrent) {
    InternalGotoBookmark(Buffer + FBookmarkOfs);
    return;
  }
  // A new row remembers the record it was inserted before; that one may be gone.
  FHandle->SetToBookmark(Buffer + FBookmarkOfs, true, false);
}

// An empty bookmark sorts after one that is not: a filled B1 against an empty B2 gives -1. Two
// empty ones are equal, and without a cursor two filled ones count as equal too.
int TKOLVEXDataSet::CompareBookmarks(const db::TBookmark& B1, const db::TBookmark& B2) {
  if (B1.empty() && B2.empty()) return 0;
  if (B2.empty()) return -1;
  if (B1.empty()) return 1;
  if (!FHandle) return 0;
  return FHandle->CompareBookmarks(B1.data(), B2.data());
}

bool TKOLVEXDataSet::BookmarkValid(const db::TBookmark& Bookmark) {
  if (!FHandle || Bookmark.empty()) return false;
  // The test below really moves the cursor, so the dataset is told that its idea of the position
  // no longer holds.
  CursorPosChanged();
  return FHandle->SetToBookmark(Bookmark.data(), false, false);
}

// ---- counts and position

int TKOLVEXDataSet::RecordCount() const {
  CheckActive();
  if (!FHandle) return 0;
  // The total is given when filters are in effect but the engine is set not to count by them, or,
  // whatever that setting, for a result set that has a source table. With 1000 records of which 40
  // pass the filter, the result is 1000 with the setting off and 40 with it on. FilterRecordCount
  // gives the cursor's RecordCount in either case.
  const bool whole = (!GetEngineInstance()->GetFilterRecordCounts() && FHandle->FiltersInEffect()) ||
                     (FHandle->ResultSet() && FHandle->SourceTable());
  return whole ? FHandle->TotalRecordCount() : FHandle->RecordCount();
}

// With filtered counts off the answer is true for any open cursor. With them on, a filter or a
// result set over a source table makes it false.
bool TKOLVEXDataSet::IsSequenced() const {
  if (!FHandle) return false;
  if (!GetEngineInstance()->GetFilterRecordCounts()) return true;
  return !FHandle->FiltersInEffect() && !(FHandle->ResultSet() && FHandle->SourceTable());
}

int TKOLVEXDataSet::FilterRecordCount() const {
  CheckActive();
  return FHandle ? FHandle->RecordCount() : 0;
}

// The number comes out of the row buffer, where GetRecord stored it, so the cursor is neither
// asked nor moved.
int TKOLVEXDataSet::RecNo() const {
  CheckActive();
  db::TRecordBuffer buffer = State() == db::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (!buffer || IsEmpty()) return 0;
  return RecordNumberOf(buffer);
}

void TKOLVEXDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  // Asking for the present record does nothing, and no scroll events are raised.
  if (Value == RecNo()) return;
  DoBeforeScroll();
  FHandle->SetToRecordNumber(Value);
  // Centring reads the rows around the new position into the ring, so the target need not end up
  // at its edge.
  Resync({db::rmCenter});
  DoAfterScroll();
}

// ---- editing

void TKOLVEXDataSet::InternalEdit() {
  uint8_t* row = ActiveBuffer();
  const uint16_t code = FHandle->GetCurrentRecord(row, true);
  // Copied after the fresh read, so old values are those in the table when editing began and not
  // what was last shown. Only the engine record is copied, without calculated fields or bookmark.
  std::memcpy(FOldRecordBuffer.data(), row, FRecordSize);
  if (code != 0) FHandle->CheckError(code, "");
}

void TKOLVEXDataSet::InternalPost() {
  uint8_t* row = ActiveBuffer();
  if (State() == db::dsEdit) {
    // Taken before the write, since StandOnNextAfterLeavingView needs the row as it was before the
    // change.
    std::vector<uint8_t> before = RecordBeforeEdit();
    FHandle->ModifyRecord(row, true, true, false);
    StandOnNextAfterLeavingView(before);
  } else {
    FHandle->AppendRecord(row, true, true, false, false, false);
  }
  // Reached only when the write succeeded. If it throws, the BLOB values stay open for the row
  // that is still being edited.
  ReleaseOpenBlobs(FHandle, row, UsePhysicalFields());
}

void TKOLVEXDataSet::InternalCancel() {
  try {
    // Only an edited row has something to cancel in the cursor; an inserted one has not been
    // handed to it yet.
    if (State() == db::dsEdit) FHandle->CancelRecord();
    if (ActiveBuffer()) {
      // The BLOB changes are cancelled first, while the handles are still valid, and only then are
      // the handles let go.
      FHandle->Blobs().CancelAllBlobs(ActiveBuffer());
      ReleaseOpenBlobs(FHandle, ActiveBuffer(), UsePhysicalFields());
    }
  } catch (...) {
    // While the component is being destroyed a failed cancel must not stop the close; at other
    // times the error goes to the caller.
    if (!ComponentState().Contains(db::csDestroying)) throw;
  }
}

void TKOLVEXDataSet::DoBeforeDelete() {
  // The whole buffer is kept, not just the engine record, and before the base raises its event, so
  // a handler can already read the old values.
  if (ActiveBuffer()) std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecBufSize);
  db::TDataSet::DoBeforeDelete();
}

void TKOLVEXDataSet::InternalDelete() {
  // Lets go of the row's open BLOB values while the row still exists.
  InternalCancel();
  FreeFieldBuffers();
  FHandle->DeleteRecord(ActiveBuffer(), true);
}

void TKOLVEXDataSet::InternalRefresh() { FHandle->Refresh(); }

void TKOLVEXDataSet::Post() {
  db::TDataSet::Post();
  // Tested after the base call, which leaves the key state for this class to end. Here the edited
  // key is kept; Cancel passes false to give it up.
  if (State() == db::dsSetKey) EndKeyEditing(true);
}

void TKOLVEXDataSet::Cancel() {
  db::TDataSet::Cancel();
  if (State() == db::dsSetKey) EndKeyEditing(false);
}

// ---- field data

bool TKOLVEXDataSet::GetActiveRecordBuffer(uint8_t*& Buffer) {
  if (State() == db::dsBrowse) {  // the state of every field read while scrolling
    Buffer = IsEmpty() ? nullptr : ActiveBuffer();
    return Buffer != nullptr;
  }
  return GetStateRecordBuffer(Buffer);
}

const uint8_t* TKOLVEXDataSet::ActiveRecordData() {
  uint8_t* record = nullptr;
  return FHandle != nullptr && GetActiveRecordBuffer(record) ? record : nullptr;
}

bool TKOLVEXDataSet::GetStateRecordBuffer(uint8_t*& Buffer) {
  Buffer = nullptr;
  switch (State()) {
    // In this state values go into the search key and not into a row, so the active record stays
    // untouched.
    case db::dsSetKey: Buffer = FKeyBuffer ? FKeyBuffer->Data.data() : nullptr; break;
    case db::dsCalcFields: Buffer = CalcBuffer(); break;
    case db::dsFilter: Buffer = FilterBuffer(); break;
    case db::dsOldValue: Buffer = FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data(); break;
    // These states have no record to offer, so their fields read as NULL.
    case db::dsCurValue: case db::dsInternalCalc: case db::dsOpening: break;
    // Unlike the default case, these do not ask IsEmpty: the first row inserted into an empty
    // table must still have a buffer.
    case db::dsEdit: case db::dsInsert: case db::dsNewValue: Buffer = ActiveBuffer(); break;
    default: Buffer = IsEmpty() ? nullptr : ActiveBuffer(); break;
  }
  return Buffer != nullptr;
}

bool TKOLVEXDataSet::GetFieldData(int FieldNo, void* Buffer) {
  uint8_t* record = nullptr;
  if (FieldNo < 1 || !FHandle || !GetActiveRecordBuffer(record)) return false;
  return ReadEngineField(uint16_t(FieldNo), record, Buffer, false);
}

// Copies each column's offset, size and kind into a flat table, so that a read needs no look at
// the field definition. Entry 0 stays unused, as fields are numbered from 1.
void TKOLVEXDataSet::TakeFieldPlaces() {
  // The logical definitions of an open cursor stay as they are until it closes; a
  // dataset that changes its cursor (open, close, cached updates) forgets them.
  FFieldPlaces.assign(size_t(FHandle->FieldCount()) + 1, TFieldPlace{});
  for (uint16_t n = 1; n <= FHandle->FieldCount(); ++n) {
    const TKOLVEXFieldDefinition& d = *FHandle->GetFieldDefinition(n);
    TFieldPlace& place = FFieldPlaces[n];
    place.Offset = d.Offset;
    place.Size = d.DataType == dtBlob ? 4 : d.DataSize;
    place.System = d.IsSystemField();
    // Var-bytes values must be trimmed and given a length, so they cannot be copied straight out
    // of the record.
    place.Direct = d.DataType != dtVarBytes;
  }
  // Set last, so that the table counts as belonging to this cursor only once it is complete.
  FFieldPlacesOf = FHandle;
}

// Builds the table on first use for a cursor. Null means the field must go through
// ReadEngineField. The caller has already made sure that a cursor is open and that FieldNo is
// above 0.
inline const TKOLVEXDataSet::TFieldPlace* TKOLVEXDataSet::FieldPlace(int FieldNo) {
  if (FFieldPlacesOf != FHandle) TakeFieldPlaces();
  if (FieldNo >= int(FFieldPlaces.size()) || !FFieldPlaces[size_t(FieldNo)].Direct) return nullptr;
  return &FFieldPlaces[size_t(FieldNo)];
}

bool TKOLVEXDataSet::GetFieldData(db::TField* Field, void* Buffer) {
  const int fieldNo = Field->FieldNo();
  // Every field of every record a scroll shows comes here, in browse state, from a
  // dataset whose places are taken: read those straight out of the active buffer (a flag
  // byte of 1 before the value; the record ID and hash have none and are never NULL).
  if (fieldNo > 0 && State() == db::dsBrowse && FHandle != nullptr && FFieldPlacesOf == FHandle &&
      size_t(fieldNo) < FFieldPlaces.size() && !IsEmpty()) [[likely]] {
    const TFieldPlace& place = FFieldPlaces[size_t(fieldNo)];
    const uint8_t* record = ActiveBuffer();
    if (place.Direct && record != nullptr) {
      // For a 4-byte column at offset 20 the flag is byte 20 and the value bytes 21 to 24; a
      // system field at 20 would have its value at 20 to 23. As in ReadEngineField, the bytes are
      // copied even when the flag says NULL.
      const bool present = place.System || record[place.Offset] == 1;
      if (Buffer != nullptr) CopyValueBytes(Buffer, record + place.Offset + (place.System ? 0 : 1), place.Size);
      return present;
    }
  }
  // Everything else apart, so that the reads above pay for none of it.
  return [this, Field, Buffer, fieldNo]() __attribute__((noinline)) {
    if (fieldNo > 0) {
      uint8_t* record = nullptr;
      if (!FHandle || !GetActiveRecordBuffer(record)) return false;
      const TFieldPlace* place = FieldPlace(fieldNo);
      if (place == nullptr) return ReadEngineField(uint16_t(fieldNo), record, Buffer, false);
      const bool present = place->System || record[place->Offset] == 1;
      if (Buffer != nullptr) CopyValueBytes(Buffer, record + place->Offset + (place->System ? 0 : 1), place->Size);
      return present;
    }
    // From here on the field is calculated and has no engine column.
    switch (State()) {
      case db::dsBrowse: case db::dsEdit: case db::dsInsert: case db::dsCalcFields:
      case db::dsBlockRead:
        break;
      default:
        return false;  // read outside those states: NULL
    }
    uint8_t* record = nullptr;
    if (!GetActiveRecordBuffer(record) || State() == db::dsSetKey) return false;
    // The calculated cells start right behind the engine record, in the stretch that
    // ClearCalcFields empties.
    return ReadCalcCell(record + FRecordSize, Field, Buffer);
  }();
}

// The checks come first and each throws, so a refused value leaves the record as it was.
// Calculated fields go to their own cells, engine fields through Validate and then
// WriteEngineField.
void TKOLVEXDataSet::SetFieldData(db::TField* Field, const void* Buffer) {
  const db::TDataSetState state = State();
  if (!db::IsWriteMode(state)) db::DatabaseError(db::SNotEditing, this);
  // A search key takes only fields of the current index. If there is no index, and the count is
  // therefore 0, any engine field will do, but never a calculated one.
  if (state == db::dsSetKey &&
      (Field->FieldNo() < 1 || (FIndexFieldCount > 0 && !GetIsIndexField(Field))))
    db::DatabaseErrorFmt(SFieldNotIndexField, {Field->DisplayName()}, this);
  uint8_t* record = nullptr;
  if (!GetActiveRecordBuffer(record)) db::DatabaseError(db::SNotEditing, this);
  if (Field->FieldNo() < 1) {
    WriteCalcCell(record + FRecordSize, Field, Buffer);
  } else {
    // While calculated fields are being worked out, only those may be written, not the stored
    // columns.
    if (state == db::dsCalcFields) db::DatabaseError(db::SNotEditing, this);
    // A read-only field may still be given a value for a search key or a filter, since neither
    // changes a stored record.
    if (Field->ReadOnly() && state != db::dsSetKey && state != db::dsFilter)
      db::DatabaseErrorFmt(db::SFieldReadOnly, {Field->DisplayName()}, this);
    // Runs before the write, so a value refused by throwing never reaches the record.
    Field->Validate(Buffer);
    if (Field->FieldKind() != db::fkInternalCalc)
      WriteEngineField(uint16_t(Field->FieldNo()), record, Buffer, false);
  }
  // In these states the buffer is not the row being edited, so controls are not told of a change.
  if (state == db::dsCalcFields || state == db::dsFilter || state == db::dsNewValue) return;
  DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(Field));
  if (Field->FieldKind() == db::fkData && FHandle && FHandle->HasExpressionFields()) {
    // Computed columns follow the change; their controls are told.
    for (db::TField* f : Fields().List())
      if (f != Field && f->FieldNo() > 0 &&
          FHandle->GetFieldDefinition(uint16_t(f->FieldNo()))->ExpressionField)
        DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(f));
  }
}

void TKOLVEXDataSet::SetStateFieldValue(db::TDataSetState State, db::TField* Field,
                                        const db::Variant& Value) {
  // Old values are a record of what was there before, so writing them is refused for every field.
  if (State == db::dsOldValue) db::DatabaseErrorFmt(db::SFieldReadOnly, {Field->DisplayName()}, this);
  db::TDataSet::SetStateFieldValue(State, Field, Value);
}

bool TKOLVEXDataSet::GetCurrentRecord(uint8_t* Buffer) {
  // An inserted row is not in the table yet, so there is no stored record to read for it.
  if (!FHandle || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != db::bfCurrent) return false;
  // Reading ahead for the ring may have left the cursor elsewhere, so it is put back on the active
  // row before the read.
  UpdateCursorPos();
  return FHandle->GetCurrentRecord(Buffer, false) == 0;
}

// ---- engine properties

int32_t TKOLVEXDataSet::GetRecordID() {
  CheckActive();
  uint8_t* buffer = State() == db::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer ? TKOLVEXCursor::GetRecordID(buffer) : 0;
}

// Changes the ID in the row buffer only; nothing is posted and no change event is raised.
void TKOLVEXDataSet::SetRecordID(int32_t Value) {
  CheckActive();
  uint8_t* buffer = State() == db::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer) TKOLVEXCursor::PutRecordID(buffer, Value);
}

std::string TKOLVEXDataSet::GetRecordHash() {
  CheckActive();
  uint8_t* buffer = State() == db::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (!buffer) return std::string();
  uint8_t digest[16];
  // A row of a result whose hashes are deferred gets its hash worked out now.
  MD5DigestToBytes(FHandle != nullptr ? FHandle->RecordHash(buffer) : TKOLVEXCursor::GetRecordHash(buffer), digest);
  std::string text;
  // Two digits and the closing zero. The 16 digest bytes give 32 capital hex digits, each byte
  // padded to two: 0A FF becomes 0AFF.
  char hex[3];
  for (uint8_t b : digest) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

void TKOLVEXDataSet::FlushBuffers() {
  CheckActive();
  if (!FHandle) return;
  // The engine's own buffers are flushed here only for an exclusively opened table outside a
  // transaction; the flush of the system's buffers follows in every case.
  if (FHandle->Exclusive() && !FHandle->GetInTransaction())
    FHandle->FlushBuffers(true, false, false, false, false);
  FHandle->FlushOSBuffers();
}

// Sizes of 0 or less are ignored. A new size reaches an open cursor at once, and a closed dataset
// passes it on in InternalOpen.
void TKOLVEXDataSet::SetRemoteReadSize(int Value) {
  if (Value <= 0 || Value == FRemoteReadSize) return;
  FRemoteReadSize = Value;
  if (FHandle) FHandle->SetRecordsToRead(Value);
}

void TKOLVEXDataSet::SetLocalReadSize(int Value) {
  if (Value <= 0 || Value == FLocalReadSize) return;
  FLocalReadSize = Value;
  if (FHandle) FHandle->SetReadAheadRecords(Value);
}

void TKOLVEXDataSet::SetBlockReadSize(int Value) {
  db::TDataSet::SetBlockReadSize(Value);
  // A size of 0 or less reaches the base but leaves the remote read size at its last value.
  SetRemoteReadSize(Value);
}

void TKOLVEXDataSet::SetAutoDisplayLabels(bool Value) {
  if (Value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = Value;
  // Switching the property off changes no labels: the call returns at once, and those already
  // taken from descriptions stay.
  ApplyDisplayLabels();
}

TKOLVEXOptimizeLevel TKOLVEXDataSet::FilterOptimizeLevel() const {
  CheckActive();
  if (!FHandle) return olNone;
  const TKOLVEXOptimizeLevel level = FHandle->FilterSet().FilterOptimizeLevel();
  // Any level other than partial or full is reported as none.
  return level == olPartial || level == olFull ? level : olNone;
}

}  // namespace kolvex::comp

// TKOLVEXRecordDataSet and TKOLVEXRecord: one engine record as a dataset.
#include "engine/components/record_dataset.h"

#include <cstdio>

#include "engine/components/blob_stream.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

// The dataset owns no record memory: AllocRecordBuffer hands out FRecordBuffer itself, so reads
// and assignments work on the caller's bytes. TKOLVEXRecord::Attach sets the cursor and buffers
// before it opens or refreshes, InternalOpen then builds the fields and index facts, and FPosition
// tells whether the dataset stands before (0), on (1) or after (2) the record. The cursor and both
// buffers must outlive the open dataset.
TKOLVEXRecordDataSet::TKOLVEXRecordDataSet(db::TComponent* AOwner) : TKOLVEXBaseDataSet(AOwner) {}

// Close runs here because a base destructor would no longer reach this class's InternalClose.
// Errors are swallowed, as an exception leaving a destructor ends the program.
TKOLVEXRecordDataSet::~TKOLVEXRecordDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
}

// Chosen anew on each access, so field reads in the dsOldValue state come from the second buffer.
// The pointer can be null although the result is true, which is why callers test it as well.
bool TKOLVEXRecordDataSet::GetActiveRecordBuffer(uint8_t*& Buffer) {
  Buffer = State() == db::dsOldValue ? FOldRecordBuffer : FRecordBuffer;
  return true;
}

// Clears first, so that without a cursor no field counts as an index field.
void TKOLVEXRecordDataSet::GetIndexInfo() {
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  FCaseInsIndex = false;
  FKeySize = 0;
  if (!FHandle) return;
  // Physical order counts as the primary index.
  const uint8_t pos = FHandle->IndexPos();
  const TKOLVEXIndexDefinition& d =
      FHandle->GetIndexDefinition(pos == PhysicalOrderPosition ? 0 : pos);
  FCaseInsIndex = d.KeyCaseInsensitive;
  FIndexFieldCount = d.KeyFieldCount;
  FIndexFieldMap = d.KeyFields;
  FKeySize = d.KeySize;
}

bool TKOLVEXRecordDataSet::GetIsIndexField(const db::TField* Field) const {
  if (Field->FieldNo() < 1) return false;
  for (int i = 0; i < FIndexFieldCount && i < int(FIndexFieldMap.size()); ++i)
    if (FIndexFieldMap[i] == Field->FieldNo()) return true;
  return false;
}

void TKOLVEXRecordDataSet::InternalOpen() {
  if (!FHandle) db::DatabaseError("Error creating table handle", this);
  FOpen = true;
  // Marking the definitions stale makes Update read them again, since the dataset may be reopening
  // on another cursor.
  db::TDataSet::FieldDefs().SetUpdated(false);
  db::TDataSet::FieldDefs().Update();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FPosition = 0;
}

void TKOLVEXRecordDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  FCaseInsIndex = false;
  FKeySize = 0;
  FOpen = false;
}

// InternalFirst sets 0, so gmNext gives 1 and grOK, then 2 and grEOF; InternalLast sets 2, so
// gmPrior gives 1 and grOK, then 0 and grBOF. The buffer argument is not filled, because the
// buffer already is the record.
db::TGetResult TKOLVEXRecordDataSet::GetRecord(db::TRecordBuffer, db::TGetMode Mode, bool) {
  if (!FHandle) return db::grError;
  switch (Mode) {
    case db::gmCurrent:
      return FPosition == 1 ? db::grOK : (FPosition > 1 ? db::grEOF : db::grBOF);
    case db::gmNext:
      ++FPosition;
      return FPosition < 2 ? db::grOK : db::grEOF;
    case db::gmPrior:
      --FPosition;
      return FPosition < 1 ? db::grBOF : db::grOK;
  }
  return db::grError;
}

bool TKOLVEXRecordDataSet::GetFieldData(int FieldNo, void* Buffer) {
  uint8_t* record = nullptr;
  if (FieldNo < 1 || !FHandle || !GetActiveRecordBuffer(record) || !record) return false;
  return ReadEngineField(uint16_t(FieldNo), record, Buffer, FPhysicalFields);
}

bool TKOLVEXRecordDataSet::GetFieldData(db::TField* Field, void* Buffer) {
  return GetFieldData(Field->FieldNo(), Buffer);
}

void TKOLVEXRecordDataSet::SetFieldData(db::TField* Field, const void* Buffer) {
  const db::TDataSetState state = State();
  if (state != db::dsEdit && state != db::dsInsert && state != db::dsSetKey) return;
  uint8_t* record = nullptr;
  if (Field->FieldNo() > 0 && FHandle && GetActiveRecordBuffer(record) && record) {
    // Validate comes before the write, so a value it rejects by throwing never reaches the buffer.
    Field->Validate(Buffer);
    WriteEngineField(uint16_t(Field->FieldNo()), record, Buffer, FPhysicalFields);
  }
  DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TKOLVEXRecordDataSet::SetStateFieldValue(db::TDataSetState State, db::TField* Field,
                                              const db::Variant& Value) {
  if (State == db::dsOldValue) return;
  db::TDataSet::SetStateFieldValue(State, Field, Value);
}

int32_t TKOLVEXRecordDataSet::GetRecordID() const {
  return FRecordBuffer ? TKOLVEXCursor::GetRecordID(FRecordBuffer) : 0;
}

std::string TKOLVEXRecordDataSet::GetRecordHash() const {
  if (!FRecordBuffer) return std::string();
  uint8_t digest[16];
  MD5DigestToBytes(FHandle != nullptr ? FHandle->RecordHash(FRecordBuffer) : TKOLVEXCursor::GetRecordHash(FRecordBuffer),
                   digest);
  // Each byte gives two uppercase digits, 0x0A becoming "0A", so 16 bytes make 32 characters; the
  // third char of hex holds the terminator.
  std::string text;
  char hex[3];
  for (uint8_t b : digest) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

// ---- TKOLVEXRecord

TKOLVEXRecord::TKOLVEXRecord() : FRecordDataSet(std::make_unique<TKOLVEXRecordDataSet>()) {}

TKOLVEXRecord::~TKOLVEXRecord() = default;

int TKOLVEXRecord::RecordSize() const {
  return FRecordDataSet->FHandle ? FRecordDataSet->FHandle->RecordSize() : 0;
}

void TKOLVEXRecord::Attach(TKOLVEXCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                           uint8_t* OldRecordBuffer, bool PhysicalFields) {
  TKOLVEXRecordDataSet& ds = *FRecordDataSet;
  const bool sameShape = ds.FHandle == Cursor && ds.FPhysicalFields == PhysicalFields;
  // Closes while FHandle still names the old cursor. A new FRecordBuffer needs a reopen as well,
  // since AllocRecordBuffer gave the open dataset the old pointer.
  if (ds.Active() && (!sameShape || ds.FRecordBuffer != RecordBuffer)) ds.Close();
  ds.FHandle = Cursor;
  ds.FPhysicalFields = PhysicalFields;
  ds.FRecordNumber = RecordNumber;
  ds.FRecordBuffer = RecordBuffer;
  ds.FOldRecordBuffer = OldRecordBuffer;
  if (ds.Active()) ds.Refresh();
  else ds.Open();
}

void TKOLVEXRecord::BeginEdit() { FRecordDataSet->Edit(); }

void TKOLVEXRecord::EndEdit() {
  if (FRecordDataSet->State() != db::dsEdit) return;
  // InternalPost is empty: the values are in the buffer already, and Post just ends the edit
  // state.
  if (FRecordDataSet->Modified()) FRecordDataSet->Post();
  else FRecordDataSet->Cancel();
}

}  // namespace kolvex::comp

// Field values in a record buffer, the look-ups of logical and physical field definitions,
// the table's figures and header facts, and the maintenance callbacks.
//
// A field sits at its definition's Offset: one not-null byte (1 value, 0 NULL) and then
// DataSize bytes of value. The record ID (65535) and hash (65534) have no flag byte and
// are never NULL. A BLOB field's value is its first block number (or, while open in this
// cursor, the negated handle) followed by its 4-byte signature; field reads and writes
// touch the first 4 bytes only.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/crypto/md5.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

// --- reading and writing fields --------------------------------------------------------------

void TKOLVEXCursor::ReadField(const TKOLVEXFieldDefinition& Field, const uint8_t* RecordBuffer,
                              void* FieldBuffer, bool& IsBlank) const {
  // System fields have no flag byte, so their value starts at Offset itself and not one byte
  // later.
  if (Field.IsSystemField()) {
    IsBlank = false;
    // A null FieldBuffer asks only whether the field is blank; the same holds for ordinary fields
    // below.
    if (FieldBuffer == nullptr) return;
    if (Field.FieldNum == RecordHashFieldNum) {
      // A row of a result whose hashes are deferred has its hash worked out here; the
      // scratch record that takes is the cursor's own, not part of what it shows.
      uint8_t digest[16];
      MD5DigestToBytes(const_cast<TKOLVEXCursor*>(this)->RecordHash(RecordBuffer), digest);
      // Copies at most the 16 digest bytes, and fewer if the definition's DataSize is smaller, so
      // the caller's buffer needs no more than DataSize bytes.
      std::memcpy(FieldBuffer, digest, std::min<size_t>(sizeof digest, Field.DataSize));
      return;
    }
    std::memcpy(FieldBuffer, RecordBuffer + Field.Offset, Field.DataSize);
    return;
  }
  // Only a flag of exactly 1 counts as a value: 1 ^ 1 is 0, while 0 ^ 1 is 1 and 2 ^ 1 is 3, and
  // both of those read as blank.
  IsBlank = (RecordBuffer[Field.Offset] ^ 1) != 0;
  // The bytes are copied even when the field is blank, so the caller must go by IsBlank and not by
  // the buffer. The buffer must hold DataSize bytes, or 4 for a BLOB.
  if (FieldBuffer != nullptr)
    std::memcpy(FieldBuffer, RecordBuffer + Field.Offset + 1,
                Field.DataType == dtBlob ? 4 : Field.DataSize);
}

// Stores a value and sets the flag by the rules of its type. It does not recalculate computed
// fields; PutField and PutPhysicalField do that after calling it.
void TKOLVEXCursor::WriteField(const TKOLVEXFieldDefinition& Field, uint8_t* RecordBuffer,
                               const void* FieldBuffer, bool BlobEmpty) {
  if (Field.IsSystemField()) return;
  uint8_t* flag = RecordBuffer + Field.Offset;
  uint8_t* value = flag + 1;
  // A null FieldBuffer means NULL. The value bytes are zeroed along with the flag, so nothing of
  // the old value stays in the record.
  if (FieldBuffer == nullptr) {
    // A BLOB keeps its block reference and signature: the blocks are still its own.
    if (Field.DataType != dtBlob) std::memset(value, 0, Field.DataSize);
    *flag = 0;
    return;
  }
  switch (Field.DataType) {
    case dtString: {
      // Clearing the whole field first both terminates the new text and removes the tail of a
      // longer old one.
      std::memset(value, 0, Field.DataSize);
      const char* text = static_cast<const char*>(FieldBuffer);
      // One byte is kept for the terminator: a DataSize of 21 leaves room for 20 bytes. The test
      // for 0 keeps the subtraction from wrapping. The length scan below reads up to one byte past
      // the room, which is enough to tell a text that fits from one that must be cut.
      const size_t room = Field.DataSize > 0 ? Field.DataSize - 1u : 0u;
      // Never cut inside a character: a text that does not fit ends on the last whole
      // character that does.
      const size_t length = Utf8CutLength(std::string_view(text, strnlen(text, room + 1)), room);
      std::memcpy(value, text, length);
      char* stored = reinterpret_cast<char*>(value);
      // Trailing spaces are turned into terminators, so "ab  " is stored as "ab". A text of spaces
      // alone becomes empty, and since the flag is set from the first stored byte, it is then
      // NULL. Fixed-length strings keep their spaces, so there the same text remains a value.
      if (Field.SubType != sdtFixedChar && !FSuppressFieldTrimming) {
        size_t end = length;
        while (end > 0 && stored[end - 1] == ' ') stored[--end] = 0;
      }
      if (Field.CharCase == ccLowerCase)
        LocaleLowerCase(FLocaleID, stored);
      else if (Field.CharCase == ccUpperCase)
        LocaleUpperCase(FLocaleID, stored);
      *flag = stored[0] != 0 ? 1 : 0;
      break;
    }
    case dtBlob: {
      // Only the block reference is replaced; the signature after it stays. For a reference of 0
      // or more the flag is left as it was, so BlobEmpty matters only for an open BLOB.
      std::memcpy(value, FieldBuffer, 4);
      // A negative reference is an open BLOB of this cursor: it has a value unless empty.
      if (GetLEInt32(value) < 0) *flag = BlobEmpty ? 0 : 1;
      break;
    }
    case dtBoolean: {
      // The first 16 bits are reduced to 1 or 0, so a true passed as 0xFFFF is stored as 1 and all
      // true values have the same bytes.
      std::memcpy(value, FieldBuffer, Field.DataSize);
      PutLE16(value, GetLE16(value) != 0 ? 1 : 0);
      *flag = 1;
      break;
    }
    default:
      // The other types are copied unchanged and always count as a value, so an integer 0 is
      // stored as 0 and not as NULL. FieldBuffer must supply DataSize bytes.
      std::memcpy(value, FieldBuffer, Field.DataSize);
      *flag = 1;
      break;
  }
}

// Reads by logical number, through the field list that the cursor shows, which may include
// computed fields. A number outside that list raises KOLVEX_OUTOFRANGE.
void TKOLVEXCursor::GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer,
                             bool& IsBlank) {
  ReadField(*GetFieldDefinition(FieldNum), RecordBuffer, FieldBuffer, IsBlank);
}

// Reads by the table's own field numbers, whatever mapping the cursor has.
void TKOLVEXCursor::GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                     void* FieldBuffer, bool& IsBlank) {
  ReadField(*GetPhysicalFieldDefinition(FieldNum), RecordBuffer, FieldBuffer, IsBlank);
}

void TKOLVEXCursor::PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                             bool WriteToExpressions, bool BlobEmpty) {
  const TKOLVEXFieldDefinition& field = *GetFieldDefinition(FieldNum);
  // Writes to system fields, and to computed fields without WriteToExpressions, are ignored
  // without an error.
  if (field.IsSystemField() || (field.ExpressionField && !WriteToExpressions)) return;
  WriteField(field, RecordBuffer, FieldBuffer, BlobEmpty);
  // Computed fields follow each write to an ordinary field. After a write to a computed field this
  // is skipped, because the recalculation would replace the value just stored.
  if (!field.ExpressionField) CalculateFields(RecordBuffer);
}

void TKOLVEXCursor::PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer,
                                     const void* FieldBuffer, bool BlobEmpty) {
  const TKOLVEXFieldDefinition& field = *GetPhysicalFieldDefinition(FieldNum);
  // Unlike PutField, there is no way to force a write to a computed field here.
  if (field.IsSystemField() || field.ExpressionField) return;
  WriteField(field, RecordBuffer, FieldBuffer, BlobEmpty);
  CalculateFields(RecordBuffer);
}

// --- logical definitions -------------------------------------------------------------------------

TKOLVEXFieldDefinition* TKOLVEXCursor::GetFieldDefinition(uint16_t FieldNum) {
  // The two system numbers are tested first: their definitions are not in the field list, so 65535
  // taken as a position would be out of range.
  if (FieldNum == RecordIDFieldNum) return &FRecordIDDefinition;
  if (FieldNum == RecordHashFieldNum) return &FRecordHashDefinition;
  // While a local table is being restructured, the number is matched against each definition's
  // FieldNum; otherwise it is a position counted from 1. A field numbered 7 in second place is
  // thus found by 7 in the first case and by 2 in the second.
  if (FAlteringStructure && !IsRemote()) return GetFieldDefinitionByNumber(FieldNum);
  return GetFieldDefinitionByPos(FieldNum);
}

TKOLVEXFieldDefinition* TKOLVEXCursor::GetFieldDefinitionByPos(int32_t FieldIndex) {
  // Positions start at 1, so 0 is refused. The index is held against both the field count and the
  // list itself, as the two are separate values.
  if (FieldIndex < 1 || FieldIndex > FFieldCount || size_t(FieldIndex) > FFieldDefinitions.size())
    RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(FieldIndex));
  return FFieldDefinitions[size_t(FieldIndex) - 1].get();
}

TKOLVEXFieldDefinition* TKOLVEXCursor::GetFieldDefinitionByNumber(uint16_t FieldNum) {
  // The first match is returned. A missing number raises an error and never gives nullptr, which
  // lets GetField and PutField dereference the result directly.
  for (auto& field : FFieldDefinitions)
    if (field->FieldNum == FieldNum) return field.get();
  RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(FieldNum));
}

TKOLVEXFieldDefinition* TKOLVEXCursor::GetFieldDefinitionByName(const std::string& NameOfField) {
  for (auto& field : FFieldDefinitions)
    if (SameTextIgnoreCase(field->FieldName, NameOfField)) return field.get();
  RaiseCursorError(KOLVEX_OUTOFRANGE, NameOfField);
}

// Compares names as GetFieldDefinitionByName does, but answers false where that one raises an
// error.
bool TKOLVEXCursor::FieldExists(const std::string& NameOfField) {
  return std::any_of(FFieldDefinitions.begin(), FFieldDefinitions.end(),
                     [&](const auto& field) { return SameTextIgnoreCase(field->FieldName, NameOfField); });
}

// Overwrites the definition in place, so pointers to it that were handed out earlier remain valid
// and see the new content. A bad position raises an error before anything is copied.
void TKOLVEXCursor::UpdateFieldDefinitionByPos(int32_t FieldIndex,
                                               const TKOLVEXFieldDefinition& Buffer) {
  *GetFieldDefinitionByPos(FieldIndex) = Buffer;
}

TKOLVEXFieldDefinition* TKOLVEXCursor::GetPhysicalFieldDefinitionForFieldName(
    const std::string& NameOfField) {
  // There are two different outcomes without a result: an unknown name raises an error here, while
  // a known field with no origin in the table, such as a computed one, gives nullptr.
  const TKOLVEXFieldDefinition* logical = GetFieldDefinitionByName(NameOfField);
  if (logical->OriginFieldNum == 0) return nullptr;
  return GetPhysicalFieldDefinitionByPos(logical->OriginFieldNum);
}

// --- physical definitions ----------------------------------------------------------------------

TKOLVEXFieldDefinition* TKOLVEXCursor::GetPhysicalFieldDefinitionByName(
    const std::string& NameOfField) {
  // Without a table manager the outcome is the same error as for a name that the table lacks.
  TKOLVEXFieldDefinition* field =
      FTableManager != nullptr ? FTableManager->GetFieldDefinitionByName(NameOfField) : nullptr;
  if (field == nullptr) RaiseCursorError(KOLVEX_OUTOFRANGE, NameOfField);
  return field;
}

uint16_t TKOLVEXCursor::GetPhysicalFieldNumber(const std::string& NameOfField) {
  // Returns 0 when there is no table manager, where the look-up by name above raises an error.
  return FTableManager != nullptr ? FTableManager->GetFieldNumber(NameOfField) : 0;
}

void TKOLVEXCursor::UpdatePhysicalFieldDefinitionByPos(int32_t FieldIndex,
                                                       const TKOLVEXFieldDefinition& Buffer) {
  GetPhysicalFieldDefinitionByPos(FieldIndex);  // 9985 for a position the table lacks
  FTableManager->UpdateFieldDefinitionByPos(uint16_t(FieldIndex), Buffer);
}

const TKOLVEXIndexDefinition& TKOLVEXCursor::GetIndexDefinition(int32_t CurIndexPos) const {
  // The table manager must be present here; there is no substitute value as there is for the
  // figures below.
  return FTableManager->GetIndexDefinition(CurIndexPos);
}

// --- table figures ---------------------------------------------------------------------------

int32_t TKOLVEXCursor::PhysicalFieldCount() const {
  // This figure and those after it are 0 without a table manager, so they can be asked for at any
  // time.
  return FTableManager != nullptr ? FTableManager->FieldCount() : 0;
}
int32_t TKOLVEXCursor::BlobFieldCount() const {
  return FTableManager != nullptr ? FTableManager->BlobFieldCount() : 0;
}
int32_t TKOLVEXCursor::PhysicalPagesUsed() const {
  return FTableManager != nullptr ? FTableManager->PhysicalPagesUsed() : 0;
}
int32_t TKOLVEXCursor::PhysicalBlocksUsed() const {
  return FTableManager != nullptr ? FTableManager->PhysicalBlocksUsed() : 0;
}
int64_t TKOLVEXCursor::DataFileSize() const {
  return FTableManager != nullptr ? FTableManager->DataFileSize() : 0;
}
int64_t TKOLVEXCursor::IndexFileSize() const {
  return FTableManager != nullptr ? FTableManager->IndexFileSize() : 0;
}
int64_t TKOLVEXCursor::BlobFileSize() const {
  return FTableManager != nullptr ? FTableManager->BlobFileSize() : 0;
}

int64_t TKOLVEXCursor::TableSize() {
  if (!FIsOpen) return 0;
  // A remote cursor asks the server for the total; the lambda unpacks it from the reply into the
  // local variable. A local cursor adds up its data, index and BLOB files.
  if (IsRemote()) {
    int64_t size = 0;
    FRemote.RemoteCall(REQUEST_TABLESIZE, nullptr, [&] { size = FRemote.UnpackInt64(); });
    return size;
  }
  return DataFileSize() + IndexFileSize() + BlobFileSize();
}

// Gives direct access to the cursor's own record buffer, or nullptr if there is none. The caller
// must not free it.
uint8_t* TKOLVEXCursor::CurrentRecordBuffer() {
  return FCurrentRecord ? FCurrentRecord->Data() : nullptr;
}

// --- header facts ------------------------------------------------------------------------------

std::string TKOLVEXCursor::Description() {
  // An open cursor answers from its table manager. A closed one reads the header through
  // GetDataHeader, which also returns the password; it is not used here. The three methods below
  // follow the same two paths.
  if (FIsOpen) return FTableManager->Description();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.Description;
}

double TKOLVEXCursor::LastUpdated() {
  if (FIsOpen) return FTableManager->LastUpdated();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  // The date in the header is kept without DataHeaderDateOffset, so it is added here; the table
  // manager's value is returned as it stands.
  return header.LastUpdated + DataHeaderDateOffset;
}

bool TKOLVEXCursor::Encrypted() {
  if (FIsOpen) return FTableManager->Encrypted();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.Encrypted;
}

std::string TKOLVEXCursor::Password() {
  if (FIsOpen) return FTableManager->Password();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  // The password comes from GetDataHeader's second output and not from the header structure.
  return password;
}

// --- callbacks -------------------------------------------------------------------------------------

void TKOLVEXCursor::SetSteppedProgressCallback(void* ClientData,
                                               pKOLVEXSteppedProgressCallback Callback) {
  // ClientData is stored as given and passed back with each call, so the caller must keep what it
  // points to alive while the callback is set. A null Callback switches the reports off, as
  // DoSteppedProgress tests for it. The other setters work in the same way.
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TKOLVEXCursor::SetLogCallback(void* ClientData, pKOLVEXLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

void TKOLVEXCursor::SetProgressCallback(void* ClientData, pKOLVEXProgressCallback Callback) {
  FProgressClientData = ClientData;
  FProgressCallback = Callback;
}

void TKOLVEXCursor::SetDataLostCallback(void* ClientData, pKOLVEXDataLostCallback Callback) {
  FDataLostClientData = ClientData;
  FDataLostCallback = Callback;
}

void TKOLVEXCursor::DoProgress(uint16_t PercentDone) {
  // Without a callback the report is dropped, so maintenance code can call this without testing
  // first.
  if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, PercentDone);
}

void TKOLVEXCursor::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) {
  if (FSteppedProgressCallback != nullptr)
    FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
}

void TKOLVEXCursor::DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                               bool& StopAsking) {
  // Continue and StopAsking are the callback's answers. With no callback set they keep the values
  // they came with, so the caller must give both a default before the call.
  if (FDataLostCallback != nullptr)
    FDataLostCallback(FDataLostClientData, Cause, ContextInfo, Continue, StopAsking);
}

void TKOLVEXCursor::DoLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

}  // namespace kolvex

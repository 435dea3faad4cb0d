// The cursor's view of its table's structure: the logical field list with its computed
// fields, and the checks a new or changed table definition must pass before any file is
// written.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_field_token.h"
#include "engine/expr/expr_evaluator.h"

namespace kolvex {

namespace {

// The longest password of an enciphered table.
inline constexpr size_t MaxPasswordLength = 128;

// Letter case does not matter here: CheckFieldDefinitions refuses either system name in any
// spelling, so a column can never be confused with the record ID or the hash.
bool IsSystemFieldName(const std::string& Name) {
  return SameTextIgnoreCase(Name, RecordIDFieldName) || SameTextIgnoreCase(Name, RecordHashFieldName);
}

// For these types the declared Length is kept and checked against a range; CheckFieldDefinitions
// sets it to 0 for all others.
bool HasLengthRule(uint8_t DataType) {
  return DataType == dtString || DataType == dtBytes || DataType == dtVarBytes;
}

// The definition among Fields[0..Count) whose FieldNum is FieldNum, or null.
const TKOLVEXFieldDefinition* FindFieldNum(const TKOLVEXFieldDefinition* Fields, uint16_t Count,
                                           uint16_t FieldNum) {
  // The search goes by field number, not by position, since the two may differ until
  // RenumberDefinitions has run. The pointer returned points into the caller's array and lives no
  // longer than that.
  for (uint16_t i = 0; i < Count; ++i)
    if (Fields[i].FieldNum == FieldNum) return &Fields[i];
  return nullptr;
}

// The key bytes one key field adds: its key size and the not-null byte; -1 when the
// number names no field.
int32_t KeyFieldSize(const TKOLVEXFieldDefinition* Fields, uint16_t Count, uint16_t FieldNum) {
  // Both system sizes already include the not-null byte: 4 + 1 for the record ID, 16 + 1 for the
  // MD5 hash.
  if (FieldNum == RecordIDFieldNum) return 5;
  if (FieldNum == RecordHashFieldNum) return 17;
  const TKOLVEXFieldDefinition* field = FindFieldNum(Fields, Count, FieldNum);
  if (field == nullptr) return -1;
  // SetFieldDataSize writes into the definition, so it works on a copy: the caller's array stays
  // untouched, and the answer does not depend on the fields having been sized before.
  TKOLVEXFieldDefinition sized = *field;
  SetFieldDataSize(sized);
  return GetFieldKeySize(sized) + 1;
}

// The primary index as it is completed: unnamed, unique, and the record-ID key when it has
// no key fields.
void CompletePrimary(TKOLVEXIndexDefinition& Definition) {
  Definition.IndexName.clear();
  Definition.KeyUnique = true;
  // A primary index with key fields of its own keeps its order, case and compression settings;
  // only the empty name and the uniqueness are forced on it.
  if (Definition.KeyFields[0] != 0) return;
  Definition.KeyDescending = false;
  Definition.KeyCaseInsensitive = false;
  // Every entry is cleared, not just the first. Key fields {0, 3} would otherwise become the
  // record ID followed by field 3, a key nobody defined.
  Definition.KeyFields.fill(0);
  Definition.KeyFields[0] = RecordIDFieldNum;
  Definition.KeyFieldCount = 1;
  Definition.KeySize = 5;
  Definition.KeyDescendingFields.fill(false);
  Definition.KeyCompressionType = icNone;
  Definition.NoKeyStatistics = false;
}

// CompletePrimary empties the primary's name, so error messages need a fixed one for it.
std::string IndexErrorName(int32_t Position, const TKOLVEXIndexDefinition& Definition) {
  return Position == PrimaryIndexPosition ? PrimaryIndexErrorName : Definition.IndexName;
}

}  // namespace

// --- the logical field list ------------------------------------------------------------------

void TKOLVEXCursor::BuildFieldDefinitions() {
  // The flags are gathered afresh from the fields below. FHasExpressionFields stays false, as the
  // list built here holds the table's physical fields only; PlaceComputedField sets it again.
  FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
  // The list owns its definitions, so a raw pointer to one of them taken earlier is dangling after
  // this.
  FFieldDefinitions.clear();
  FTableFields.clear();
  const bool server = FDatabaseManager->IsServer();
  for (uint16_t pos = 1; pos <= FFieldCount; ++pos) {
    const TKOLVEXFieldDefinition* physical = FTableManager->GetFieldDefinitionByPos(pos);
    // FFieldCount must already match the open table, which is why ReloadTableLayout sets it before
    // calling here.
    if (physical == nullptr) RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(pos));
    // Two copies are kept: FTableFields has the field as the table gives it, while the one in
    // FFieldDefinitions gets its origins filled in and may later be replaced by SetFieldMapping.
    FTableFields.push_back(*physical);
    auto field = std::make_unique<TKOLVEXFieldDefinition>(*physical);
    if (field->DataType == dtInteger && field->SubType == sdtAutoInc) FHasAutoIncFields = true;
    if (field->Required || !field->Minimum.empty() || !field->Maximum.empty())
      FHasValidityChecks = true;
    if (!field->Default.empty()) FHasDefaultValues = true;
    if (!FResultSet) {
      // The origins are kept whole: a database directory is a path of any depth, and a
      // cut one names another folder. Only the 768-byte form that travels to a client
      // limits them, on a character boundary.
      field->FieldOrigin = FTableName + "." + field->FieldName;
      field->OriginFieldNum = field->FieldNum;
      field->FieldDatabaseOrigin = server ? FDatabaseManager->GetName() : FDatabaseManager->GetDirectory();
    } else if (!FSourceTable) {
      // A result's own fields only learn their number as origin. In a result opened as a source
      // table the origins stay as the table manager gave them.
      field->OriginFieldNum = field->FieldNum;
    }
    FFieldDefinitions.push_back(std::move(field));
  }
}

// Replaces the logical field list: a copy of the definitions is checked, computed fields are
// placed behind the physical record, physical ones are tested against the record's bounds, and
// only then does the new list take over.
void TKOLVEXCursor::SetFieldMapping(uint16_t Count, const TKOLVEXFieldDefinition* Definitions) {
  std::vector<TKOLVEXFieldDefinition> checked(Definitions, Definitions + Count);
  // Offsets are not assigned here: a physical field must keep the offset it has in the stored
  // record, whatever its place in the mapping. The check also trims names and derives sizes, hence
  // the copy above.
  CheckFieldDefinitions(false, Count, true, checked.data());
  // Everything is placed before anything is replaced: a failure leaves the old list.
  uint32_t size = FTableManager != nullptr && !IsRemote() ? uint32_t(FTableManager->RecordSize())
                                                          : uint32_t(FRecordSize);
  // PlaceComputedField sets the flag as it goes, so the old value is kept for the catch block; the
  // flag then still fits the old list when a field is refused.
  const bool hadExpressionFields = FHasExpressionFields;
  std::vector<std::unique_ptr<TKOLVEXFieldDefinition>> fields;
  FHasExpressionFields = false;
  try {
    for (TKOLVEXFieldDefinition& definition : checked) {
      fields.push_back(std::make_unique<TKOLVEXFieldDefinition>(definition));
      if (definition.ExpressionField) PlaceComputedField(*fields.back(), size);
    }
    // A mapping may come from outside (a server's result-set fields): a field that does
    // not lie inside the record would be read and written past its buffer.
    for (const auto& field : fields) {
      if (field->ExpressionField) continue;
      // The sum is the first byte after the field, with one byte for the not-null flag that system
      // fields lack. In a record of 100 bytes without computed fields, 4 data bytes at offset 95
      // end at 100 and pass; at offset 96 they end at 101 and are refused.
      const uint64_t end = uint64_t(field->Offset) + (field->IsSystemField() ? 0u : 1u) +
                           uint64_t(field->DataSize);
      if (end > size) RaiseCursorError(KOLVEX_INVALIDFLDTYPE, field->FieldName);
    }
  } catch (...) {
    FHasExpressionFields = hadExpressionFields;
    throw;
  }
  FFieldDefinitions = std::move(fields);
  FFieldCount = Count;
  FRecordSize = static_cast<uint16_t>(size);
  // The work records must grow with the record, because computed values are written behind the
  // table's own bytes. Some of these records may not have been created yet.
  for (TKOLVEXRecord* record : {FCurrentRecord.get(), FLastRecord.get(), FScratchRecord.get(),
                                FHashRecord.get()})
    if (record != nullptr) record->SetSize(FRecordSize);

}

void TKOLVEXCursor::SetDefaultFieldMapping() {
  FHasExpressionFields = false;
  // For a local table the count starts again from the physical size. FRecordSize may already
  // include computed fields, and starting from it would move them further back on each call.
  if (FTableManager != nullptr && !IsRemote())
    FRecordSize = static_cast<uint16_t>(FTableManager->RecordSize());
  const bool server = FDatabaseManager->IsServer();
  uint32_t size = FRecordSize;
  for (auto& field : FFieldDefinitions) {
    if (field->ExpressionField) PlaceComputedField(*field, size);
    field->FieldOrigin = FTableName + "." + field->FieldName;
    // A computed field comes from no single column, so its origin number is 0.
    field->OriginFieldNum = field->ExpressionField ? 0 : field->FieldNum;
    field->FieldDatabaseOrigin = server ? FDatabaseManager->GetName() : FDatabaseManager->GetDirectory();
  }
  FRecordSize = static_cast<uint16_t>(size);
  for (TKOLVEXRecord* record : {FCurrentRecord.get(), FLastRecord.get(), FScratchRecord.get(),
                                FHashRecord.get()})
    if (record != nullptr) record->SetSize(FRecordSize);
}

// Appends one computed field to the record and moves RecordSize past it, so successive calls lay
// the fields side by side. With RecordSize 100 and 4 data bytes the field gets offset 100 and the
// next one starts at 105; the extra byte is the not-null flag. The size may reach 65535 but not
// pass it.
void TKOLVEXCursor::PlaceComputedField(TKOLVEXFieldDefinition& Field, uint32_t& RecordSize) {
  // A record buffer is addressed with 16-bit offsets: the computed fields must fit too.
  if (RecordSize + Field.DataSize + 1u > 0xFFFFu) RaiseCursorError(KOLVEX_RECTOOBIG);
  FHasExpressionFields = true;
  Field.Offset = static_cast<uint16_t>(RecordSize);
  RecordSize += Field.DataSize + 1u;
}

// --- computed fields ---------------------------------------------------------------------------

void TKOLVEXCursor::CalculateFields(uint8_t* RecordBuffer) {
  // FCalculatingFields is set while GetExpressionFieldValue loads a value. Reading a field may
  // lead back here, and the test ends that recursion.
  if (!FHasExpressionFields || FCalculatingFields) return;
  for (auto& field : FFieldDefinitions) {
    // Without an expression attached, the field's bytes in the buffer stay as they are.
    if (!field->ExpressionField || field->ExpressionTokens == nullptr) continue;
    TKOLVEXExprToken* result = field->ExpressionTokens;
    // The evaluator fetches field values through GetExpressionFieldValue, which gets this cursor
    // back as its client data. The outcome is left in the root token, from where it is written to
    // the record.
    ExpressionEvaluate(result, RecordBuffer, this, &TKOLVEXCursor::GetExpressionFieldValue,
                       FLocaleID);
    // A null value pointer stands for a NULL result, so the token's leftover value is not stored.
    WriteField(*field, RecordBuffer, result->FIsNull ? nullptr : result->FValue, false);
  }
}

void TKOLVEXCursor::GetExpressionFieldValue(TKOLVEXExprObject* ClientData,
                                            const uint8_t* RecordData,
                                            TKOLVEXExprToken* FieldToken) {
  TKOLVEXCursor& cursor = *static_cast<TKOLVEXCursor*>(ClientData);
  // A nested request returns with the token untouched; the outer call still owns the flag and
  // clears it.
  if (cursor.FCalculatingFields) return;
  cursor.FCalculatingFields = true;
  try {
    const TKOLVEXFieldDefinition& field = *cursor.GetPhysicalFieldDefinition(FieldToken->FFieldNumber);
    const bool blank = IsFieldBlank(RecordData, field);
    const uint8_t* value = FieldValuePtr(RecordData, field);
    std::vector<uint8_t> content;
    // Only a BLOB with a value needs a second read, as the record holds just a reference to it.
    // For other fields the content stays empty and the value comes from the record.
    if (field.DataType == dtBlob && !blank) cursor.ReadStoredBlob(field, RecordData, content);
    LoadFieldToken(*FieldToken, field, value, blank, content);
  } catch (...) {
    // If the flag stayed set after a failure, CalculateFields would return at once from then on
    // and computed fields would keep stale values.
    cursor.FCalculatingFields = false;
    throw;
  }
  cursor.FCalculatingFields = false;
}

void TKOLVEXCursor::ReadStoredBlob(const TKOLVEXFieldDefinition& Field, const uint8_t* RecordData,
                                   std::vector<uint8_t>& Content) {
  Content.clear();
  const TKOLVEXBlobReference reference = ReadBlobReference(RecordData, Field);
  const int32_t first = reference.FirstBlock;
  if (first <= 0) return;  // nothing stored (an open value lives in memory only)
  const int32_t signature = reference.Signature;
  TKOLVEXBlobFile& blobs = FTableManager->BlobFile();
  // A fetch that finds the table changed by another process drops the cache and answers
  // false, and the second read goes to the file. False again means the chain now holds
  // another value: the record is out of date and its value reads as empty.
  if (!blobs.ReadChain(this, first, signature, Content)) {
    // The failed read may have left part of a chain behind, which must not run into the second
    // attempt.
    Content.clear();
    if (!blobs.ReadChain(this, first, signature, Content)) {
      Content.clear();
      return;
    }
  }
  // Decompression belongs to the BLOB buffer class, so a temporary buffer takes the bytes, expands
  // them and hands them back. Swapping avoids copying a large value twice.
  TKOLVEXBlobBuffer stored(this);
  stored.FFieldDefinition = &Field;
  stored.FBuffer.swap(Content);
  stored.DecompressBuffer();
  Content.swap(stored.FBuffer);
}

// --- definition checks -----------------------------------------------------------------------------

void TKOLVEXCursor::CheckTableDefinition(bool Encrypted, const std::string& Password,
                                         int32_t LocaleID, uint16_t FieldCount,
                                         TKOLVEXFieldDefinition* FieldDefinitions,
                                         int32_t IndexPageSize, uint8_t IndexCount,
                                         TKOLVEXIndexDefinition* IndexDefinitions,
                                         int32_t BlobBlockSize, bool AllowExpressionFields) {
  // The password matters only for an enciphered table. One that trims to nothing is refused, while
  // the upper limit counts the text as given, blanks included.
  if (Encrypted) {
    const std::string trimmed = TrimName(Password);
    if (trimmed.empty() || Password.size() > MaxPasswordLength)
      RaiseCursorError(KOLVEX_INVALIDPASSWORD);
  }
  // Locale 0 is accepted without asking whether it is installed.
  if (LocaleID != 0 && !IsLocaleInstalled(LocaleID)) RaiseCursorError(KOLVEX_CANNOTLOADLDDRV);
  if (FieldCount == 0 || FieldCount > MaxFieldCount) RaiseCursorError(KOLVEX_FLDLIMIT);
  if (IndexPageSize < MinIndexPageSize || IndexPageSize > MaxIndexPageSize)
    RaiseCursorError(KOLVEX_INDEXLIMIT);
  // The count covers secondary indexes only: the array also holds the primary, so positions 0 to
  // IndexCount are in use, and the text index at its own position.
  if (IndexCount > MaxSecondaryIndexes) RaiseCursorError(KOLVEX_INDEXLIMIT);
  if (BlobBlockSize < MinBlobBlockSize || BlobBlockSize > MaxBlobBlockSize)
    RaiseCursorError(KOLVEX_BLOBLIMIT);
  // Fields go first, because the index checks rely on their trimmed names, data types and unique
  // numbers.
  CheckFieldDefinitions(true, FieldCount, AllowExpressionFields, FieldDefinitions);
  CheckIndexDefinitions(IndexPageSize, IndexDefinitions, IndexCount, FieldDefinitions, FieldCount);
}

void TKOLVEXCursor::CheckFieldDefinitions(bool AssignOffsets, uint16_t Count,
                                          bool AllowExpressionFields,
                                          TKOLVEXFieldDefinition* Definitions) {
  // All names are trimmed before the main loop, so that the search for duplicates compares trimmed
  // names on both sides, including those of fields further on.
  for (uint16_t i = 0; i < Count; ++i) Definitions[i].FieldName = TrimName(Definitions[i].FieldName);
  uint32_t offset = RecordHeaderSize;
  for (uint16_t i = 0; i < Count; ++i) {
    TKOLVEXFieldDefinition& field = Definitions[i];
    const std::string& name = field.FieldName;
    // The order of the tests matters: name[0] is read only once the name is known not to be empty.
    bool validName = !name.empty() && name.size() <= FieldNameMaxLength &&
                     IsIdentStartChar(name[0]) && !IsSystemFieldName(name);
    for (uint16_t j = 0; validName && j < Count; ++j)
      if (j != i && SameTextIgnoreCase(Definitions[j].FieldName, name)) validName = false;
    if (!validName) RaiseCursorError(KOLVEX_INVALIDFIELDNAME, name);

    if (field.DataType == dtUnknown) RaiseCursorError(KOLVEX_INVALIDFLDTYPE, name);
    // Field numbers must be unique because FindFieldNum returns the first match; with a repeated
    // number a key could mean the wrong column. System fields are exempt.
    if (!field.IsSystemField())
      for (uint16_t j = 0; j < Count; ++j)
        if (j != i && Definitions[j].FieldNum == field.FieldNum)
          RaiseCursorError(KOLVEX_INVALIDFLDTYPE, name);

    if (HasLengthRule(field.DataType)) {
      const uint16_t longest =
          field.SubType == sdtWideString ? MaxWideStringLength : MaxStringLength;
      if (field.Length < 1 || field.Length > longest) RaiseCursorError(KOLVEX_INVALIDFLDTYPE, name);
    } else {
      field.Length = 0;
    }
    // Default and limits are stored as text, so each must be readable as a value of the field's
    // type.
    if (!IsValidFieldValueText(field.Default, field.DataType) ||
        !IsValidFieldValueText(field.Minimum, field.DataType) ||
        !IsValidFieldValueText(field.Maximum, field.DataType))
      RaiseCursorError(KOLVEX_INVALIDVCHKSTRUCT, name);
    // Levels 1 to 9 are allowed, and only on BLOB fields; 0 means no compression and suits every
    // type.
    if (field.Compression != 0 && (field.DataType != dtBlob || field.Compression >= 10))
      RaiseCursorError(KOLVEX_INVALIDFLDTYPE, name);
    if (field.ExpressionField && !AllowExpressionFields)
      RaiseCursorError(KOLVEX_INVALIDFLDTYPE, name);

    if (field.DataType != dtBCD) field.Decimals = 0;
    // The size is derived from the type and length settled above and must be known before the
    // offset moves on.
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    // Each physical field takes its data bytes and one flag byte: after a field of 4 data bytes at
    // RecordHeaderSize, the next starts at RecordHeaderSize + 5. Computed fields take no room
    // here, as PlaceComputedField puts them behind the whole record.
    if (!field.ExpressionField) {
      if (AssignOffsets) field.Offset = static_cast<uint16_t>(offset);
      offset += field.DataSize + 1u;
    }
  }
}

void TKOLVEXCursor::CheckIndexDefinitions(int32_t IndexPageSize,
                                          TKOLVEXIndexDefinition* Definitions, uint8_t IndexCount,
                                          const TKOLVEXFieldDefinition* Fields,
                                          uint16_t FieldCount) {
  // The bound is inclusive, since IndexCount leaves out the primary index.
  for (int32_t pos = 0; pos <= IndexCount; ++pos) {
    TKOLVEXIndexDefinition& index = Definitions[pos];
    if (pos == PrimaryIndexPosition) {
      CompletePrimary(index);
    } else {
      index.IndexName = TrimName(index.IndexName);
      if (index.IndexName.empty() || index.IndexName.size() > IndexNameMaxLength ||
          !IsIdentStartChar(index.IndexName[0]))
        RaiseCursorError(KOLVEX_INVALIDINDEXNAME, "", index.IndexName);
      // The search starts at 1 to pass over the unnamed primary. Later names have not been trimmed
      // yet, so each is trimmed for the comparison.
      for (int32_t other = 1; other <= IndexCount; ++other)
        if (other != pos && SameTextIgnoreCase(TrimName(Definitions[other].IndexName), index.IndexName))
          RaiseCursorError(KOLVEX_INDEXEXISTS, "", index.IndexName);
    }
    const std::string errorName = IndexErrorName(pos, index);

    int32_t length = 0;
    uint8_t count = 0;
    bool ended = false;
    // Key fields must stand without gaps, as other loops stop at the first zero. In {3, 0, 5} the
    // 5 comes after the end and is refused rather than silently dropped.
    for (uint16_t fieldNum : index.KeyFields) {
      if (fieldNum == 0) {
        ended = true;
        continue;
      }
      if (ended)
        RaiseCursorError(KOLVEX_INVALIDIDXDESC, std::to_string(int16_t(fieldNum)), errorName);
      const TKOLVEXFieldDefinition* field = FindFieldNum(Fields, FieldCount, fieldNum);
      // An unknown number has to be caught before KeyFieldSize is added: its answer of -1 would
      // make the key look shorter than it is.
      if (field == nullptr && fieldNum != RecordIDFieldNum && fieldNum != RecordHashFieldNum)
        RaiseCursorError(KOLVEX_INVALIDIDXDESC, std::to_string(int16_t(fieldNum)), errorName);
      if (field != nullptr && field->DataType == dtBlob)
        RaiseCursorError(KOLVEX_SEARCHCOLREQD, field->FieldName, errorName);
      length += KeyFieldSize(Fields, FieldCount, fieldNum);
      ++count;
    }
    if (!IsValidKeyFieldsSize(length, uint32_t(IndexPageSize)))
      RaiseCursorError(KOLVEX_INVALIDKEY, "", errorName);
    // Count and size are always worked out here, replacing what the caller put in. StoredKeySize
    // also takes the uniqueness, because keys that may repeat carry the record ID as well.
    index.KeyFieldCount = count;
    index.KeySize = StoredKeySize(uint32_t(length), index.KeyUnique);
  }

  // The text index has a fixed position outside the loop above, so the array must reach that far
  // even when no column is indexed for text. Its name and settings are forced; only the choice of
  // fields is the caller's.
  TKOLVEXIndexDefinition& text = Definitions[TextIndexPosition];
  text.IndexName = FullTextIndexName;
  text.KeySize = TextIndexKeySize;
  text.KeyCompressionType = icFull;
  text.NoKeyStatistics = true;
  text.KeyUnique = false;
  uint8_t count = 0;
  for (uint16_t fieldNum : text.KeyFields) {
    if (fieldNum == 0) break;
    const TKOLVEXFieldDefinition* field = FindFieldNum(Fields, FieldCount, fieldNum);
    if (field == nullptr)
      RaiseCursorError(KOLVEX_INVALIDIDXDESC, std::to_string(int16_t(fieldNum)), text.IndexName);
    // Only strings and memo BLOBs hold text to index. Here a BLOB is allowed, unlike in the
    // ordinary indexes above.
    if (field->DataType != dtString && !(field->DataType == dtBlob && field->SubType == sdtMemo))
      RaiseCursorError(KOLVEX_SEARCHCOLREQD, field->FieldName, text.IndexName);
    ++count;
  }
  text.KeyFieldCount = count;
}

// Picks an index page size from the longest key among the primary and secondary indexes. It may
// run on definitions that have not been checked, so it changes none of them and raises no error of
// its own for an unknown field.
int32_t TKOLVEXCursor::GetMaxPageSize(uint16_t FieldCount, const TKOLVEXFieldDefinition* Fields,
                                      const TKOLVEXIndexDefinition* Definitions,
                                      uint8_t IndexCount) {
  int32_t longest = 0;
  for (int32_t pos = 0; pos <= IndexCount; ++pos) {
    // The definitions are const and CompletePrimary writes, so a copy is completed. An empty
    // primary then counts as the record-ID key of 5 bytes.
    TKOLVEXIndexDefinition index = Definitions[pos];
    if (pos == PrimaryIndexPosition) CompletePrimary(index);
    int32_t length = 0;
    for (uint16_t fieldNum : index.KeyFields) {
      if (fieldNum == 0) break;
      // An unknown field number gives -1 and is counted as 0, leaving the refusal to
      // CheckIndexDefinitions.
      length += std::max(0, KeyFieldSize(Fields, FieldCount, fieldNum));
    }
    if (!index.KeyUnique) length += int32_t(KeyRecordIDSize);
    longest = std::max(longest, length);
  }
  // The limits apply to the whole key with its not-null bytes: a unique key on one column of key
  // size 255 is 256 long and gets 4096, while key size 256 makes 257 and gets 8192.
  if (longest <= 256) return 4096;
  if (longest <= 512) return 8192;
  return 16384;
}

bool TKOLVEXCursor::FieldDefinitionChanged(const TKOLVEXFieldDefinition& Old,
                                           const TKOLVEXFieldDefinition& New) {
  // The name is not compared, so renaming a field alone does not count as a change.
  if (Old.FieldNum != New.FieldNum || Old.DataType != New.DataType ||
      Old.DataSize != New.DataSize || Old.DataDecimals != New.DataDecimals ||
      Old.Required != New.Required || Old.CharCase != New.CharCase ||
      Old.Compression != New.Compression)
    return true;
  const bool oldAutoInc = Old.DataType == dtInteger && Old.SubType == sdtAutoInc;
  const bool newAutoInc = New.DataType == dtInteger && New.SubType == sdtAutoInc;
  // Only gaining auto-increment counts; a field that loses it and is otherwise equal is reported
  // as unchanged.
  if (newAutoInc && !oldAutoInc) return true;
  return !SameTextIgnoreCase(Old.Default, New.Default) ||
         !SameTextIgnoreCase(Old.Minimum, New.Minimum) ||
         !SameTextIgnoreCase(Old.Maximum, New.Maximum);
}

// Tells whether an index differs in its own settings or through one of its key columns. The stored
// key's numbers are looked up in Fields, and the same numbers serve as positions in the open
// table, so the two definitions of each column can be compared.
bool TKOLVEXCursor::IndexDefinitionChanged(const TKOLVEXIndexDefinition& Wanted,
                                           const TKOLVEXIndexDefinition& Stored,
                                           const TKOLVEXFieldDefinition* Fields,
                                           uint16_t FieldCount) const {
  if (Wanted.KeySize != Stored.KeySize || Wanted.KeyFieldCount != Stored.KeyFieldCount ||
      Wanted.KeyCaseInsensitive != Stored.KeyCaseInsensitive ||
      Wanted.KeyUnique != Stored.KeyUnique ||
      Wanted.KeyCompressionType != Stored.KeyCompressionType ||
      Wanted.NoKeyStatistics != Stored.NoKeyStatistics)
    return true;
  // Walking the stored key alone is enough, because the field counts were found equal above.
  for (size_t i = 0; i < Stored.KeyFields.size() && Stored.KeyFields[i] != 0; ++i) {
    const uint16_t stored = Stored.KeyFields[i];
    const bool system = stored == RecordIDFieldNum || stored == RecordHashFieldNum;
    const TKOLVEXFieldDefinition* found = FindFieldNum(Fields, FieldCount, stored);
    if (found == nullptr && !system)
      RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(stored));
    if (Wanted.KeyFields[i] != stored ||
        Wanted.KeyDescendingFields[i] != Stored.KeyDescendingFields[i])
      return true;
    // The record ID and the hash have no definition that could have changed.
    if (system) continue;
    const TKOLVEXFieldDefinition* physical =
        FTableManager != nullptr ? FTableManager->GetFieldDefinitionByPos(Wanted.KeyFields[i])
                                 : nullptr;
    // Without an open table, or with no column at that position, nothing proves the index
    // unchanged, so it is reported as changed.
    if (physical == nullptr || FieldDefinitionChanged(*physical, *found)) return true;
  }
  return false;
}

// Makes each field's number equal to its position and carries the keys along. With fields numbered
// 1, 3, 4, a key on field 3 becomes a key on 2, and the fields then become 1, 2, 3.
void TKOLVEXCursor::RenumberDefinitions() {
  TKOLVEXTableManager& table = *FTableManager;
  auto renumber = [&](int32_t pos) {
    TKOLVEXIndexDefinition index = table.GetIndexDefinition(pos);
    for (uint16_t& fieldNum : index.KeyFields) {
      if (fieldNum == 0) break;
      if (fieldNum == RecordIDFieldNum || fieldNum == RecordHashFieldNum) continue;
      for (uint16_t p = 1; p <= table.FieldCount(); ++p)
        if (table.GetFieldDefinitionByPos(p)->FieldNum == fieldNum) {
          fieldNum = p;
          // The loop must stop here, since fieldNum now holds a new number. With fields numbered
          // 3, 1, 2, a key on 3 becomes 1 and, if the search went on, would match the second field
          // and turn into 2.
          break;
        }
    }
    table.UpdateIndexDefinition(pos, index);
  };
  // Keys are translated while the fields still carry their old numbers; once the fields are
  // renumbered, the old ones can no longer be looked up.
  for (int32_t pos = 0; pos <= table.IndexCount(); ++pos) renumber(pos);
  // The text index lies outside the range 0 to IndexCount and needs its own call.
  renumber(TextIndexPosition);
  for (uint16_t p = 1; p <= table.FieldCount(); ++p) {
    TKOLVEXFieldDefinition field = *table.GetFieldDefinitionByPos(p);
    field.FieldNum = p;
    table.UpdateFieldDefinitionByPos(p, field);
  }
}

// Takes the layout over again from the table manager after the table's structure has changed. The
// field count comes first because BuildFieldDefinitions runs up to it. Computed fields drop out of
// both the list and the record size, so a mapping that had them must be set again.
void TKOLVEXCursor::ReloadTableLayout() {
  FFieldCount = FTableManager->FieldCount();
  FRecordSize = static_cast<uint16_t>(FTableManager->RecordSize());
  BuildFieldDefinitions();
  // The work records follow the new size, or reads and writes would use the old record length.
  for (TKOLVEXRecord* r : {FCurrentRecord.get(), FLastRecord.get(), FScratchRecord.get(),
                           FHashRecord.get()})
    if (r != nullptr) r->SetSize(FRecordSize);
}

}  // namespace kolvex

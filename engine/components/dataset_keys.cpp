// Key buffers of TKOLVEXDataSet: editing a key in state dsSetKey, filling one from values,
// and handing the range buffers to the cursor.
//
//   buffer  0 lookup key   1 range start  2 range end
//           3 start given  4 end given    5 saved copy while editing
//
// ApplyKeyRange sends 1 and 2 only when they differ from 3 and 4, so re-applying the
// same range neither re-reads the range nor moves the dataset.
#include <cstring>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/btree/btree.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

namespace {

// Builds index keys as record images: with state dsSetKey and FKeyBuffer aimed at a buffer, the
// ordinary field setters fill in the key. StartKeyEdit and EndKeyEditing enclose an interactive
// edit that can be undone, while SetKeyFields fills a buffer in one call and then restores the
// state it found. ApplyKeyRange turns the range images into index keys for the cursor, and
// ResetKeyRange lifts the range again.
bool SameBuffer(const TKOLVEXKeyBuffer& A, const TKOLVEXKeyBuffer& B) {
  return A.Modified == B.Modified && A.Exclusive == B.Exclusive && A.FieldCount == B.FieldCount &&
         A.OverlongField == B.OverlongField && A.Data == B.Data;
}

// Copies the contents and not the owning pointer, so an FKeyBuffer aimed at either buffer stays
// valid.
void CopyBuffer(const TKOLVEXKeyBuffer& From, TKOLVEXKeyBuffer& To) {
  To.Modified = From.Modified;
  To.Exclusive = From.Exclusive;
  To.FieldCount = From.FieldCount;
  To.OverlongField = From.OverlongField;
  To.Data = From.Data;
}

// The text without trailing blanks is longer than a text field holds.
bool TextTooLong(const db::TField* Field, const db::Variant& Value) {
  if (!Value.IsString()) return false;
  if (Field->DataType() != db::ftString && Field->DataType() != db::ftFixedChar &&
      Field->DataType() != db::ftWideString)
    return false;
  std::string text = Value.AsString();
  // The text ends at its first zero byte, and blanks are stripped only after that cut. In a field
  // of size 5, "abcde" followed by two blanks fits, while "abcdef" is too long.
  text.resize(strnlen(text.c_str(), text.size()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.size() > size_t(Field->Size());
}

}  // namespace

// Index is a zero-based position within the current index, not within the table.
db::TField* TKOLVEXDataSet::IndexFields(int Index) const {
  if (Index < 0 || Index >= FIndexFieldCount) db::DatabaseError(db::SFieldIndexError, this);
  const int fieldNo = FIndexFieldMap[size_t(Index)];
  db::TField* field = FieldByNumber(fieldNo);
  // The lookups here only find a name for the message. Field numbers start at 1 and definitions at
  // 0, so field 3 is FieldDefs()[2].
  if (field == nullptr) {
    std::string name;
    if (fieldNo == 65535) name = "RecordID";
    else if (fieldNo == 65534) name = "RecordHash";
    else if (fieldNo >= 1 && fieldNo <= const_cast<TKOLVEXDataSet*>(this)->FieldDefs().Count())
      name = const_cast<TKOLVEXDataSet*>(this)->FieldDefs()[fieldNo - 1]->Name();
    db::DatabaseErrorFmt("Cannot access index field '%s'", {name}, this);
  }
  return field;
}

void TKOLVEXDataSet::SetIndexFields(int Index, const db::Variant& Value) {
  IndexFields(Index)->SetValue(Value);
}

int TKOLVEXDataSet::KeyFieldCount() const {
  if (State() != db::dsSetKey || FKeyBuffer == nullptr) db::DatabaseError(db::SNotEditing, this);
  return FKeyBuffer->FieldCount;
}

// Valid only while a key is being edited. For a range buffer, this is the number of fields
// ApplyKeyRange passes to SetRange.
void TKOLVEXDataSet::SetKeyFieldCount(int Value) {
  if (State() != db::dsSetKey || FKeyBuffer == nullptr) db::DatabaseError(db::SNotEditing, this);
  FKeyBuffer->FieldCount = Value;
}

void TKOLVEXDataSet::ClearKeyBuffer(int Index) {
  TKOLVEXKeyBuffer& key = *FKeyBuffers[size_t(Index)];
  key.Modified = false;
  key.Exclusive = false;
  key.FieldCount = 0;
  key.OverlongField = -1;
  std::fill(key.Data.begin(), key.Data.end(), 0);
  // The zeros are only a base; an open cursor then writes its own form of an empty record over
  // them.
  if (FHandle) FHandle->ClearRecord(key.Data.data());
}

void TKOLVEXDataSet::StartKeyEdit(int Index, bool Clear) {
  CheckBrowseMode();
  CheckActive();
  FKeyBuffer = FKeyBuffers[size_t(Index)].get();
  // Saved before the clearing, so that EndKeyEditing(false) brings back the old key. There is one
  // save buffer, hence one key edit at a time.
  CopyBuffer(*FKeyBuffer, *FKeyBuffers[kiSave]);
  if (Clear) ClearKeyBuffer(Index);
  SetState(db::dsSetKey);
  // The dataset's flag starts from the buffer's, and EndKeyEditing stores it back, so a key
  // reopened and kept unchanged still counts as set.
  SetModified(FKeyBuffer->Modified);
  DataEvent(db::deDataSetChange, 0);
}

void TKOLVEXDataSet::EndKeyEditing(bool KeepKey) {
  DataEvent(db::deCheckBrowseMode, 0);
  if (FKeyBuffer != nullptr) {
    if (KeepKey) {
      FKeyBuffer->Modified = Modified();
    } else {
      CopyBuffer(*FKeyBuffers[kiSave], *FKeyBuffer);
    }
  }
  SetState(db::dsBrowse);
  DataEvent(db::deDataSetChange, 0);
}

void TKOLVEXDataSet::SetKeyFields(int Index, const std::vector<db::Variant>& Values) {
  if (FIndexFieldCount == 0) db::DatabaseError("No fields defined for the current index", this);
  const db::TDataSetState saved = SetTempState(db::dsSetKey);
  // Remembered so that a key edit already under way gets its buffer back on both exits.
  TKOLVEXKeyBuffer* previous = FKeyBuffer;
  try {
    ClearKeyBuffer(Index);
    FKeyBuffer = FKeyBuffers[size_t(Index)].get();
    // Reset so that the flag stored after the loop reflects these values alone. With no values it
    // stays false, and ApplyKeyRange leaves that end of the range open.
    SetModified(false);
    int overlong = -1;
    for (size_t j = 0; j < Values.size(); ++j) {
      db::TField* field = IndexFields(int(j));
      const db::Variant& v = Values[j];
      if (v.Type() == db::varInt64 && field->DataType() == db::ftLargeint)
        field->SetAsLargeInt(v.AsInt64());
      else
        field->SetValue(v);
      // Only the first overlong value is noted: "Kent" and "abcdef" for two text fields of size 5
      // give 1, and -1 means that all fit.
      if (overlong < 0 && TextTooLong(field, v)) overlong = int(j);
    }
    FKeyBuffer->FieldCount = int(Values.size());
    FKeyBuffer->OverlongField = overlong;
    FKeyBuffer->Modified = Modified();
  } catch (...) {
    FKeyBuffer = previous;
    RestoreState(saved);
    throw;
  }
  FKeyBuffer = previous;
  RestoreState(saved);
}

// True means that the cursor was given a new range; false means no cursor or nothing changed.
bool TKOLVEXDataSet::ApplyKeyRange() {
  if (FHandle == nullptr) return false;
  if (SameBuffer(*FKeyBuffers[kiRangeStart], *FKeyBuffers[kiCurRangeStart]) &&
      SameBuffer(*FKeyBuffers[kiRangeEnd], *FKeyBuffers[kiCurRangeEnd]))
    return false;
  const TKOLVEXKeyBuffer& start = *FKeyBuffers[kiRangeStart];
  const TKOLVEXKeyBuffer& end = *FKeyBuffers[kiRangeEnd];
  std::vector<uint8_t> beginKey(KeyBufferSize, 0), endKey(KeyBufferSize, 0);
  if (start.Modified) FHandle->GetKeyValues(start.Data.data(), beginKey.data());
  if (end.Modified) FHandle->GetKeyValues(end.Data.data(), endKey.data());
  // An end that was not modified is passed as null instead of as a key of zeros.
  FHandle->SetRange(true, start.Modified ? beginKey.data() : nullptr, start.FieldCount,
                    end.Modified ? endKey.data() : nullptr, end.FieldCount);
  // Noted only after SetRange succeeded, so if it throws, the next call still sees a difference
  // and tries again.
  CopyBuffer(start, *FKeyBuffers[kiCurRangeStart]);
  CopyBuffer(end, *FKeyBuffers[kiCurRangeEnd]);
  return true;
}

bool TKOLVEXDataSet::ResetKeyRange() {
  if (FHandle == nullptr || !FHandle->RangeInEffect()) return false;
  FHandle->ResetRange();
  // Covers buffers 1 to 4 and relies on their numbers being consecutive. Clearing both pairs keeps
  // them equal; the lookup key and the saved copy stay.
  for (int i = kiRangeStart; i <= kiCurRangeEnd; ++i) ClearKeyBuffer(i);
  return true;
}

}  // namespace kolvex::comp

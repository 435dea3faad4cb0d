// Locate and Lookup of TKOLVEXDataSet through the cursor's Locate (an index that begins
// with the fields when one fits, else a temporary filter), and the copy of the current
// record into a new one (CopyOnAppend).
#include <cstring>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/field_def.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

namespace {

// Searches by writing the wanted values into a scratch record and handing that to the cursor.
// LocateRecord borrows the temporary buffer and the filter state for this and gives both back on
// every exit; on success the cursor has moved but the dataset's own buffers have not. Locate
// therefore resyncs and raises the scroll events around it. DoOnNewRecord uses the cursor in a
// similar way, moving it to a neighbouring record to copy.
constexpr size_t MaxLocateFields = 128;

bool IsTextField(const db::TField* Field) {
  return Field->DataType() == db::ftString || Field->DataType() == db::ftFixedChar ||
         Field->DataType() == db::ftWideString;
}

}  // namespace

// The caller must resync after true, as Locate does, since only the cursor stands on the match.
bool TKOLVEXDataSet::LocateRecord(const std::string& KeyFields, const db::Variant& KeyValues,
                                  db::TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<db::TField*> fields = GetFieldList(KeyFields);
  if (fields.size() > MaxLocateFields) db::DatabaseError("Too many fields for locate", this);
  if (fields.empty()) db::DatabaseError("No fields specified for locate", this);

  const bool partial = Options.Contains(db::loPartialKey);
  db::TRecordBuffer buffer = TempBuffer();
  // In this state, with the filter buffer set to the scratch record, the field setters below write
  // there and not into the current record.
  const db::TDataSetState saved = SetTempState(db::dsFilter);
  const db::TRecordBuffer savedFilter = FilterBuffer();
  SetFilterBuffer(buffer);
  // In a partial search trailing blanks count: "New " has to match with its blank. The setting
  // stays on the cursor, so both exits switch it off.
  FHandle->SetSuppressFieldTrimming(partial);
  bool found = false;
  try {
    FHandle->ClearRecord(buffer);
    bool overlong = false;
    for (size_t i = 0; i < fields.size(); ++i) {
      db::TField* field = fields[i];
      db::Variant value;
      // Missing values become null: with fields A and B, a plain 7 searches for A = 7 and B null,
      // and so does an array holding only 7.
      if (KeyValues.IsArray()) {
        if (int(i) < KeyValues.ArrayCount()) value = KeyValues[int(i)];
        else value = db::Variant::Null();
      } else {
        value = i == 0 ? KeyValues : db::Variant::Null();
      }
      if (field->IsBlob())
        db::DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup",
                             {field->DisplayName()}, this);
      if (value.IsClear()) {
        field->Clear();
      } else if (field->DataType() == db::ftLargeint) {
        field->SetAsLargeInt(value.AsInt64());
      } else if (IsTextField(field)) {
        std::string text = value.AsString();
        text.resize(strnlen(text.c_str(), text.size()));
        // Used only for measuring; the field receives the text with its blanks. In a field of size
        // 5, "abcde" plus a blank still fits unless the search is partial.
        std::string trimmed = text;
        while (!partial && !trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        // Cut to the field, the text would match records holding only its prefix.
        if (trimmed.size() > size_t(field->Size())) overlong = true;
        field->SetAsString(text);
      } else {
        field->SetValue(value);
      }
    }
    uint16_t partialLength = 0;
    // Only the last field can match by prefix, and the ones before it must match whole. The length
    // is read back from the field, so "Sm" gives 2.
    if (partial && IsTextField(fields.back()))
      partialLength = uint16_t(fields.back()->AsString().size());
    TKOLVEXKeyFields numbers{};
    for (size_t i = 0; i < fields.size(); ++i) {
      TKOLVEXFieldDefinition* d =
          FHandle->GetPhysicalFieldDefinitionForFieldName(fields[i]->FieldName());
      if (d == nullptr)
        db::DatabaseErrorFmt("項目 '%s' が見つかりません", {fields[i]->FieldName()}, this);
      numbers[i] = d->FieldNum;
    }
    // Overlong text cannot equal any stored value, so the answer is not found without a search.
    if (!overlong)
      found = FHandle->Locate(uint16_t(fields.size()), numbers, buffer,
                              Options.Contains(db::loCaseInsensitive), partialLength, buffer);
  } catch (...) {
    FHandle->SetSuppressFieldTrimming(false);
    SetFilterBuffer(savedFilter);
    RestoreState(saved);
    throw;
  }
  FHandle->SetSuppressFieldTrimming(false);
  SetFilterBuffer(savedFilter);
  RestoreState(saved);
  return found;
}

bool TKOLVEXDataSet::Locate(const std::string& KeyFields, const db::Variant& KeyValues,
                            db::TLocateOptions Options) {
  CheckBrowseMode();
  DoBeforeScroll();
  // When nothing is found, the dataset keeps its record and no after-scroll event follows.
  if (!LocateRecord(KeyFields, KeyValues, Options)) return false;
  try {
    Resync({db::rmExact, db::rmCenter});
  } catch (const EKOLVEXEngineError& e) {
    // Found, then deleted by someone else before it was read again: not found.
    if (e.ErrorCode != KOLVEX_NOCURRREC) throw;
    return false;
  }
  DoAfterScroll();
  return true;
}

void TKOLVEXDataSet::DoOnNewRecord() {
  uint8_t* active = ActiveBuffer();
  bool copied = false;
  if (FCopyOnAppend && FHandle != nullptr && active != nullptr) {
    // The new row's neighbour: the record it is inserted before, or the last one for
    // an appended row. An empty table has none.
    const db::TBookmarkFlag flag = GetBookmarkFlag(active);
    bool positioned = false;
    if (flag == db::bfInserted) {
      // The bookmark lies inside the record buffer, at FBookmarkOfs.
      positioned = FHandle->SetToBookmark(active + FBookmarkOfs, true, false);
    } else if (flag == db::bfEOF) {
      // The end lies behind the last record, so one step back reaches it; in an empty table that
      // step fails and nothing is copied.
      FHandle->SetToEnd();
      positioned = FHandle->GetPriorRecord(nullptr) == 0;
    }
    // The cursor may have left the dataset's record, whether or not a neighbour was found.
    CursorPosChanged();
    if (positioned && FHandle->CloneCurrentRecord(active) == 0) {
      // The old-record buffer gets the same bytes, so the copied values are the new record's
      // starting point. Without a copy it is zeroed below.
      if (FOldRecordBuffer.size() >= FRecordSize)
        std::memcpy(FOldRecordBuffer.data(), active, FRecordSize);
      copied = true;
    }
  }
  if (!copied) std::fill(FOldRecordBuffer.begin(), FOldRecordBuffer.end(), 0);
  // Runs last, so that a new-record handler sees the copied values and can change them.
  db::TDataSet::DoOnNewRecord();
}

}  // namespace kolvex::comp

// TDataSet: field creation and binding, field values, calculated and lookup fields,
// Locate and Lookup.
#include <cstring>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/strings.h"

namespace db {

// ---- fields

TFieldClass TDataSet::GetFieldClass(TFieldType type) const {
  switch (type) {
    case ftString: case ftFixedChar: return &MakeField<TStringField>;
    case ftWideString: return &MakeField<TWideStringField>;
    case ftGuid: return &MakeField<TGuidField>;
    case ftSmallint: return &MakeField<TSmallintField>;
    case ftInteger: return &MakeField<TIntegerField>;
    case ftWord: return &MakeField<TWordField>;
    case ftAutoInc: return &MakeField<TAutoIncField>;
    case ftLargeint: return &MakeField<TLargeintField>;
    case ftBoolean: return &MakeField<TBooleanField>;
    case ftFloat: return &MakeField<TFloatField>;
    case ftCurrency: return &MakeField<TCurrencyField>;
    case ftBCD: return &MakeField<TBCDField>;
    case ftDate: return &MakeField<TDateField>;
    case ftTime: return &MakeField<TTimeField>;
    case ftDateTime: return &MakeField<TDateTimeField>;
    case ftBytes: return &MakeField<TBytesField>;
    case ftVarBytes: return &MakeField<TVarBytesField>;
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
      return &MakeField<TBlobField>;
    case ftMemo: case ftFmtMemo: case ftOraClob: return &MakeField<TMemoField>;
    case ftGraphic: return &MakeField<TGraphicField>;
    // A type with no case here has no field class: the result is null rather than an exception, so
    // a caller must test it.
    default: return nullptr;
  }
}

// Definitions of unknown type are passed over without an error, as are hidden columns unless
// HiddenFields asks for them. The field list can therefore be shorter than the definitions, and an
// index into one does not fit the other.
void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    TFieldDef* def = fieldDefs_.Items(i);
    if (def->DataType() == ftUnknown) continue;
    if (def->Attributes().Contains(faHiddenCol) && !fieldDefs_.HiddenFields()) continue;
    def->CreateField(this);
  }
}

// The loop can end only because a field's destructor takes the field out of list_; without that,
// back() would return the same deleted pointer again.
void TDataSet::DestroyFields() {
  while (!fields_.list_.empty()) delete fields_.list_.back();
}

void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (TField* f : fields_.List()) {
    if (!binding) {
      f->fieldNo_ = 0;
      f->offset_ = 0;
      continue;
    }
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
      f->fieldNo_ = -1;
      f->offset_ = calcFieldsSize_;
      // The extra byte is the value flag that ReadCalcCell and WriteCalcCell keep in front of the
      // data. Fields with DataSize 8 and then 4 get offsets 0 and 9, and calcFieldsSize_ ends at
      // 14.
      calcFieldsSize_ += f->DataSize() + 1;
      if (f->FieldKind() == fkLookup) {
        // An incomplete lookup is refused here, at binding, because CalcLookupValue uses the key
        // and result names later without checking them.
        if (!f->LookupDataSet() || f->KeyFields().empty() || f->LookupKeyFields().empty() ||
            f->LookupResultField().empty())
          DatabaseErrorFmt(SLookupInfoError, {f->DisplayName()}, this);
        // A search in the same dataset would move its cursor while its own record is being
        // calculated.
        if (f->LookupDataSet() == this) DatabaseErrorFmt(SFieldDefSameDataSet, {f->DisplayName()}, this);
      }
      continue;
    }
    int index = fieldDefs_.IndexOf(f->FieldName());
    if (index < 0) DatabaseErrorFmt(SFieldNotFound, {f->FieldName()}, this);
    TFieldDef* def = fieldDefs_.Items(index);
    f->fieldNo_ = def->FieldNo() > 0 ? def->FieldNo() : index + 1;
  }
}

void TDataSet::InitFieldDefs() {
  InternalInitFieldDefs();
  fieldDefs_.SetUpdated(true);
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& fieldNames) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitFieldNames(fieldNames)) list.push_back(FieldByName(name));
  return list;
}

void TDataSet::GetFieldNames(TStrings& list) const {
  if (fields_.Count() > 0) {
    fields_.GetFieldNames(list);
    return;
  }
  // Closed without persistent fields: the definitions tell the names.
  auto& defs = const_cast<TFieldDefs&>(fieldDefs_);
  defs.Update();
  defs.GetItemNames(list);
}

Variant TDataSet::FieldValues(const std::string& fieldNames) const {
  std::vector<TField*> list = GetFieldList(fieldNames);
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<Variant> values;
  for (TField* f : list) values.push_back(f->AsVariant());
  return Variant::Array(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const Variant& values) {
  std::vector<TField*> list = GetFieldList(fieldNames);
  if (list.size() == 1 && !values.IsArray()) {
    list[0]->SetAsVariant(values);
    return;
  }
  // Three names with an array of two set the third field to Null, and surplus values are ignored.
  // A single field given an array takes its first element here.
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetAsVariant(i < static_cast<size_t>(values.ArrayCount()) ? values[static_cast<int>(i)] : Null());
}

bool TDataSet::GetFieldData(int fieldNo, void* buffer) {
  TField* f = FieldByNumber(fieldNo);
  return f ? GetFieldData(f, buffer) : false;
}

// Zero stands alike for an unknown field number, a missing stream and an empty blob. The buffer is
// emptied first, so old content does not survive in these cases.
int TDataSet::GetBlobFieldData(int fieldNo, std::string& buffer) {
  buffer.clear();
  TField* f = FieldByNumber(fieldNo);
  if (!f) return 0;
  auto stream = CreateBlobStream(f, bmRead);
  if (!stream) return 0;
  stream->SetPosition(0);
  buffer = stream->ReadAll();
  return static_cast<int>(buffer.size());
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

// The field is read while the dataset is briefly in the given state. The catch matters: without it
// an error in the read would leave the dataset in that state.
Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  TDataSetState saved = SetTempState(state);
  Variant value;
  try {
    value = field->AsVariant();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return value;
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  if (state == dsOldValue || state == dsCurValue) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()}, this);
  TDataSetState saved = SetTempState(state);
  try {
    field->SetAsVariant(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// ---- calculated fields

bool TDataSet::ReadCalcCell(const uint8_t* calcArea, const TField* field, void* dest) {
  // Byte 0 of a cell is nonzero when the field has a value, and DataSize bytes follow it. A null
  // dest only asks whether there is a value.
  const uint8_t* cell = calcArea + field->Offset();
  if (cell[0] == 0) return false;
  if (dest) std::memcpy(dest, cell + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TDataSet::WriteCalcCell(uint8_t* calcArea, const TField* field, const void* src) {
  uint8_t* cell = calcArea + field->Offset();
  cell[0] = src ? 1 : 0;
  if (src) std::memcpy(cell + 1, src, static_cast<size_t>(field->DataSize()));
  else std::memset(cell + 1, 0, static_cast<size_t>(field->DataSize()));
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0) return;
  TDataSetState saved = SetTempState(dsCalcFields);
  TRecordBuffer savedBuffer = calcBuffer_;
  calcBuffer_ = buffer;
  try {
    // Clearing comes first, so a field that OnCalcFields leaves unset does not show a value from
    // an earlier use of this buffer.
    ClearCalcFields(buffer);
    CalculateFields(buffer);
  } catch (...) {
    calcBuffer_ = savedBuffer;
    RestoreState(saved);
    throw;
  }
  calcBuffer_ = savedBuffer;
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer) {
  // Lookups are filled before OnCalcFields, so the handler can build on them. They run in field
  // order: a lookup keyed on another lookup field needs that one earlier in the list.
  // GetCalcFields and Lookup both set dsCalcFields and calcBuffer_ before calling.
  for (TField* f : fields_.List())
    if (f->FieldKind() == fkLookup) CalcLookupValue(f);
  Fire(OnCalcFields);
}

void TDataSet::CalcLookupValue(TField* field) {
  // Starting from Null means that a closed lookup dataset, an empty key and an unmatched key all
  // overwrite the field with null.
  Variant value = Null();
  TDataSet* lookup = field->LookupDataSet();
  if (lookup && lookup->Active()) {
    Variant keys = FieldValues(field->KeyFields());
    bool missing = keys.IsClear();
    // One null part of a composite key is enough to skip the search, since FieldMatches would pair
    // it with a record whose key column is null.
    for (const Variant& k : keys.Items()) missing = missing || k.IsClear();
    if (!missing) value = lookup->Lookup(field->LookupKeyFields(), keys, field->LookupResultField());
  }
  field->SetAsVariant(value);
}

void TDataSet::UpdateCalcFields() {
  if (state_ == dsSetKey || tempStateDepth_ > 0 || !autoCalcFields_ || recordCount_ == 0) return;
  if (calcFieldsSize_ > 0) GetCalcFields(ActiveBuffer());
}

// ---- searching

bool TDataSet::FieldMatches(TField* field, const Variant& key, TLocateOptions options,
                            bool partial) const {
  if (key.IsClear()) return field->IsNull();
  bool textual = dynamic_cast<TStringField*>(field) || dynamic_cast<TMemoField*>(field);
  if (textual) {
    // An empty text and NULL are the same value for a text field.
    std::string value = field->AsString();
    std::string wanted = key.AsString();
    if (options.Contains(loCaseInsensitive)) {
      value = FoldCase(value);
      wanted = FoldCase(wanted);
    }
    // The prefix test covers as many bytes as the key has: "Taka" matches "Takahashi" but not
    // "Tanaka", and an empty key matches any text.
    if (partial && options.Contains(loPartialKey)) return value.compare(0, wanted.size(), wanted) == 0;
    return value == wanted;
  }
  if (field->IsNull()) return false;
  return field->AsVariant() == key;
}

bool TDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                            TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.empty()) DatabaseError(SNoFieldsForLocate, this);
  std::vector<Variant> keys;
  if (keyValues.IsArray()) keys = keyValues.Items(); else keys.push_back(keyValues);
  // Fields without a key value get Null, which FieldMatches accepts only for a null field; surplus
  // values are cut off.
  keys.resize(fields.size(), Null());

  // The scan moves the cursor away from the active record, and this call notes that so later
  // navigation can find its way back. On success the cursor and TempBuffer are left on the match,
  // but the active record is unchanged; moving there is up to the caller.
  CursorPosChanged();
  TRecordBuffer buffer = TempBuffer();
  TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer savedFilter = filterBuffer_;
  filterBuffer_ = buffer;
  bool found = false;
  try {
    InternalFirst();
    while (!found && GetRecord(buffer, gmNext, true) == grOK) {
      found = true;
      // Only the last field may match by prefix. For "DEPT;NAME" with keys 1 and "Ta", DEPT must
      // equal 1 while NAME need only begin with "Ta".
      for (size_t i = 0; i < fields.size() && found; ++i)
        found = FieldMatches(fields[i], keys[i], options, i + 1 == fields.size());
    }
  } catch (...) {
    filterBuffer_ = savedFilter;
    RestoreState(saved);
    throw;
  }
  filterBuffer_ = savedFilter;
  RestoreState(saved);
  return found;
}

bool TDataSet::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  // BeforeScroll has already fired by now, so a failed search fires it without a matching
  // AfterScroll. On success Resync rebuilds the record buffers around the cursor; without it the
  // old record would stay active.
  if (!LocateRecord(keyFields, keyValues, options)) return false;
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

Variant TDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields) {
  if (!LocateRecord(keyFields, keyValues, {})) return Null();
  // The match still lies in TempBuffer. Pointing calcBuffer_ there lets the result fields be read
  // from it, calculated ones included, so the active record stays put and no scroll events fire.
  // The former buffer is restored because calculations can nest.
  TDataSetState saved = SetTempState(dsCalcFields);
  TRecordBuffer savedBuffer = calcBuffer_;
  calcBuffer_ = TempBuffer();
  Variant result;
  try {
    CalculateFields(TempBuffer());
    result = FieldValues(resultFields);
  } catch (...) {
    calcBuffer_ = savedBuffer;
    RestoreState(saved);
    throw;
  }
  calcBuffer_ = savedBuffer;
  RestoreState(saved);
  return result;
}

}  // namespace db

// The field base class and a dataset's field list.
#include "platform/dataset/field.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/strings.h"

namespace db {

// Ties a field to its dataset and supplies the base behaviour for typed fields, whose value
// accessors raise an access error here. Values are read through GetData and written through
// SetData, both of which go to the dataset, except that during Validate reads come from the
// pending buffer. Structural setters first check that the dataset is closed, while display setters
// notify an open one. TFields keeps the ordered list of plain field pointers, which SetDataSet and
// the destructor hold in step with dataSet_.
TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
  Destroying();
  if (dataSet_) {
    // The field leaves the list before the event goes out, so links that look their fields up
    // again cannot find the one being destroyed.
    dataSet_->fields_.Remove(this);
    // Links of an open dataset may refer to this field: they look their fields up again.
    if (dataSet_->Active() && !dataSet_->ComponentState().Contains(csDestroying))
      dataSet_->DataEvent(deLayoutChange, 0);
  }
  if (lookupDataSet_) RemoveFreeNotification(lookupDataSet_);
}

void TField::CheckInactive() const {
  if (dataSet_) dataSet_->CheckInactive();
}

void TField::SetDataSet(TDataSet* value) {
  if (value == dataSet_) return;
  // Both datasets are checked before either list changes, so an exception from a check leaves the
  // field where it was.
  CheckInactive();
  if (value) value->CheckInactive();
  if (dataSet_) dataSet_->fields_.Remove(this);
  // Cleared before Add, so that if adding throws, the field belongs to no dataset instead of
  // pointing at one whose list lacks it.
  dataSet_ = nullptr;
  if (value) {
    value->fields_.Add(this);
    dataSet_ = value;
    value->DataEvent(deFieldListChange, 0);
  }
}

void TField::SetFieldName(const std::string& value) {
  if (value == fieldName_) return;
  CheckInactive();
  fieldName_ = value;
  PropertyChanged(true);
}

void TField::SetFieldKind(TFieldKind value) {
  if (value == fieldKind_) return;
  CheckInactive();
  fieldKind_ = value;
}

void TField::SetSize(int value) {
  CheckInactive();
  size_ = value;
}

int TField::Index() const { return dataSet_ ? dataSet_->fields_.IndexOf(this) : -1; }

void TField::SetIndex(int value) {
  if (!dataSet_) return;
  int cur = Index();
  if (cur < 0 || cur == value) return;
  // Move clamps the target: with three fields, SetIndex(9) on the first one puts it at index 2.
  dataSet_->fields_.Move(cur, value);
  PropertyChanged(true);
}

bool TField::IsIndexField() const { return dataSet_ && dataSet_->GetIsIndexField(this); }

void TField::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  PropertyChanged(true);
}

void TField::SetDisplayLabel(const std::string& v) {
  // A label equal to the field name is stored as empty, that is, as no label of its own.
  displayLabel_ = v == fieldName_ ? std::string() : v;
  PropertyChanged(true);
}

void TField::SetDisplayWidth(int v) {
  displayWidth_ = v;
  PropertyChanged(true);
}

void TField::SetAlignment(TAlignment v) {
  alignment_ = v;
  PropertyChanged(false);
}

// Changes to name, order, visibility, label or width count as layout; alignment sends only
// deDataSetChange. A closed dataset gets no event.
void TField::PropertyChanged(bool layoutAffected) {
  if (dataSet_ && dataSet_->Active())
    dataSet_->DataEvent(layoutAffected ? deLayoutChange : deDataSetChange, 0);
}

bool TField::CanModify() const {
  if (readOnly_ || !dataSet_) return false;
  // Calculated and lookup fields do not depend on whether the dataset can be modified, but their
  // own read-only flag still blocks them.
  if (fieldKind_ == fkCalculated || fieldKind_ == fkLookup) return true;
  return dataSet_->CanModify();
}

bool TField::MayModify() {
  if (readOnly_ || !dataSet_) return false;
  if (fieldKind_ == fkCalculated || fieldKind_ == fkLookup) return true;
  return dataSet_->MayModify();
}

// This must never return: the accessors below that have a result contain no return statement and
// rely on the throw in DatabaseError.
void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName});
}

std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
Currency TField::AsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrency(Currency) { AccessError("Currency"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

Variant TField::AsVariant() const { return GetAsVariant(); }

void TField::SetAsVariant(const Variant& value) {
  // A clear variant goes to Clear, so SetVarValue never receives one from here.
  if (value.IsClear()) Clear(); else SetVarValue(value);
}

Variant TField::OldValue() const {
  if (!dataSet_) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  // The state passed selects which version of the value the dataset returns; NewValue and CurValue
  // differ from this only in that state.
  return dataSet_->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const {
  if (!dataSet_) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  return dataSet_->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

Variant TField::CurValue() const {
  if (!dataSet_) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  return dataSet_->GetStateFieldValue(dsCurValue, const_cast<TField*>(this));
}

std::string TField::GetText(bool) const { return AsString(); }

// A null buffer asks GetData only whether a value exists, with nothing copied.
bool TField::IsNull() const { return !GetData(nullptr); }

bool TField::GetData(void* buffer) const {
  if (!dataSet_) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  // During validation the dataset is not consulted. A null validateBuffer_ means the pending value
  // is null, so IsNull returns true inside the handler. Otherwise the caller's buffer must have
  // room for DataSize() bytes.
  if (validating_) {
    if (!validateBuffer_) return false;
    if (buffer) std::memcpy(buffer, validateBuffer_, static_cast<size_t>(DataSize()));
    return true;
  }
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  if (!dataSet_) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  dataSet_->SetFieldData(this, buffer);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // Inside the handler the field reads as the value about to be stored.
  bool saved = validating_;
  // The previous state is saved, not just reset, so a nested Validate on the same field gives the
  // outer one its buffer back. The buffer is borrowed and must outlive the call. An exception from
  // the handler reaches the caller after the state is restored.
  const void* savedBuffer = validateBuffer_;
  validating_ = true;
  validateBuffer_ = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = saved;
    validateBuffer_ = savedBuffer;
    throw;
  }
  validating_ = saved;
  validateBuffer_ = savedBuffer;
}

void TField::FocusControl() {
  // The event carries the field's own address as its integer argument.
  if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(this));
}

void TField::SetLookupDataSet(TDataSet* value) {
  if (value == lookupDataSet_) return;
  CheckInactive();
  if (lookupDataSet_) RemoveFreeNotification(lookupDataSet_);
  lookupDataSet_ = value;
  // The lookup dataset is not owned. This registration lets Notification clear the pointer when
  // that dataset is removed, so it does not dangle.
  if (value) FreeNotification(value);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == lookupDataSet_) lookupDataSet_ = nullptr;
}

void TField::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TField*>(&source)) {
    // Assigning from another field copies only its value, not its name, size or display settings.
    // A clear source value clears this field.
    SetAsVariant(src->AsVariant());
    return;
  }
  TComponent::Assign(source);
}

// ---- TFields

TField* TFields::Fields(int index) const {
  if (index < 0 || index >= Count()) DatabaseError(SFieldIndexError, dataSet_);
  return list_[index];
}

TField* TFields::FindField(const std::string& name) const {
  // The first match in list order wins, and case is ignored. FindField returns null for an unknown
  // name, where FieldByName raises.
  for (TField* f : list_)
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_);
  return f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* f : list_)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::GetFieldNames(TStrings& list) const {
  // BeginUpdate needs its EndUpdate on both paths, so the catch block closes the update before
  // passing the exception on.
  list.BeginUpdate();
  try {
    list.Clear();
    for (TField* f : list_) list.Add(f->FieldName());
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

// Only the list changes here; the caller sets dataSet_, and duplicates are not checked.
void TFields::Add(TField* field) { list_.push_back(field); }

void TFields::Remove(TField* field) {
  // Removing a field that is not in the list does nothing.
  list_.erase(std::remove(list_.begin(), list_.end(), field), list_.end());
}

// The target index counts positions after the removal: for A, B, C, Move(0, 1) erases A and
// inserts it at 1, giving B, A, C. The from index is not checked, so it must be valid, as SetIndex
// ensures.
void TFields::Move(int from, int to) {
  if (to < 0) to = 0;
  if (to >= Count()) to = Count() - 1;
  TField* f = list_[from];
  list_.erase(list_.begin() + from);
  list_.insert(list_.begin() + to, f);
}

}  // namespace db

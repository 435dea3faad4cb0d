// The field: one column of a dataset's current record, with typed access (AsString,
// AsInteger ...), text for display and editing, validation and change events, and
// the lookup and calculated kinds; and TFields, a dataset's ordered list of fields.
//
// A field reads and writes its value through its dataset (GetFieldData/SetFieldData)
// in the native form of its type (see DataSize of each class in fields.h); the dataset
// decides which record buffer the current state stands for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/types.h"
#include "platform/dataset/variant.h"

namespace db {

class TDataSet;
class TField;
class TStrings;

using TFieldNotifyEvent = std::function<void(TField&)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner = nullptr);
  ~TField() override;

  // ---- identity and binding
  TDataSet* DataSet() const { return dataSet_; }
  // Adds the field to Value's field list (removing it from its former dataset); both
  // datasets must be closed.
  void SetDataSet(TDataSet* value);
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  // The dataset's number for the field's column: > 0 for fields bound to a field
  // definition, below 1 for calculated and lookup fields, 0 while unbound.
  int FieldNo() const { return fieldNo_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind value);
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  void SetCalculated(bool value) { SetFieldKind(value ? fkCalculated : fkData); }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  TFieldType DataType() const { return dataType_; }
  // Bytes of the native value form.
  virtual int DataSize() const { return 0; }
  int Size() const { return size_; }
  virtual void SetSize(int value);
  // Position in the dataset's field list; setting it moves the field.
  int Index() const;
  void SetIndex(int value);
  // Offset of the field's cell in the calculated-fields area of a record buffer
  // (calculated and lookup fields; a cell is a not-null byte and DataSize bytes).
  int Offset() const { return offset_; }
  virtual bool IsBlob() const { return false; }
  bool IsIndexField() const;

  // Field definitions make fields of a class that serves several types (fixed and
  // variable strings, BLOB kinds) and then tell the field its exact type; a type the
  // class does not serve is ignored.
  virtual void SetFieldType(TFieldType) {}

  // ---- presentation
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const std::string& v);
  std::string DisplayName() const { return DisplayLabel(); }
  // Characters a grid column gives the field; a type-dependent default until set.
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultWidth(); }
  void SetDisplayWidth(int v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& v) { origin_ = v; }
  // The field can be written: not read-only, in a dataset that can be modified (or a
  // calculated field).
  bool CanModify() const;
  // The same where a write is about to start: a dataset that may not be modified is asked
  // once whether it may be now (TDataSet::MayModify).
  bool MayModify();

  // ---- values. Reads of a field without a value give an empty text, 0 or false;
  // AsVariant gives Null. Conversions a type does not support raise
  // EDatabaseError "Cannot access field '%s' as type %s".
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual Currency AsCurrency() const;
  virtual void SetAsCurrency(Currency value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  Variant AsVariant() const;
  // Null or Unassigned clears the field.
  void SetAsVariant(const Variant& value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }
  // The value before the current edit, the edited value, the value in the table.
  Variant OldValue() const;
  Variant NewValue() const;
  Variant CurValue() const;

  // Text shown in a grid (DisplayFormat applied) and text for editing.
  std::string DisplayText() const { return GetText(true); }
  std::string Text() const { return GetText(false); }
  virtual void SetText(const std::string& value) { SetAsString(value); }

  virtual bool IsNull() const;
  virtual void Clear() { SetData(nullptr); }

  // Native value form (DataSize bytes); null Buffer to test for a value / write NULL.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);
  // Runs OnValidate with the value about to be stored; reading the field inside the
  // handler gives that value. Datasets call it before they store a value.
  void Validate(const void* buffer);
  // Asks the data-aware control showing the field to take the focus.
  void FocusControl();

  // ---- lookup fields: KeyFields of this dataset are looked up as LookupKeyFields in
  // LookupDataSet, and LookupResultField of the record found is the value.
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* value);
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& v) { lookupKeyFields_ = v; }
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const std::string& v) { lookupResultField_ = v; }
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(const std::string& v) { keyFields_ = v; }

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TField"; }

 protected:
  virtual std::string GetText(bool displayText) const;
  virtual int DefaultWidth() const { return 10; }
  virtual Variant GetAsVariant() const;
  virtual void SetVarValue(const Variant& value);
  void SetDataType(TFieldType t) { dataType_ = t; }
  [[noreturn]] void AccessError(const char* typeName) const;
  void CheckInactive() const;
  void PropertyChanged(bool layoutAffected);
  // Reads the native value into Value when there is one.
  template <class T>
  bool GetValue(T& value) const {
    return GetData(&value);
  }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TFields;

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  int fieldNo_ = 0;
  TFieldKind fieldKind_ = fkData;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int offset_ = 0;
  bool readOnly_ = false;
  bool required_ = false;
  bool visible_ = true;
  std::string displayLabel_;
  int displayWidth_ = 0;
  TAlignment alignment_ = taLeftJustify;
  std::string origin_;
  TDataSet* lookupDataSet_ = nullptr;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  std::string keyFields_;
  // While OnValidate runs: the value being validated (null pointer: NULL).
  bool validating_ = false;
  const void* validateBuffer_ = nullptr;
};

// A field class: makes a field with the given owner.
using TFieldClass = TField* (*)(TComponent* owner);
template <class F>
TField* MakeField(TComponent* owner) {
  return new F(owner);
}

// A dataset's fields, in order. It refers to the fields; the dataset destroys them.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}

  int Count() const { return static_cast<int>(list_.size()); }
  TField* operator[](int index) const { return Fields(index); }
  // "Field index out of range" for a bad index.
  TField* Fields(int index) const;
  TField* FindField(const std::string& name) const;
  // "項目 '%s' が見つかりません" when there is no such field.
  TField* FieldByName(const std::string& name) const;
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;
  void GetFieldNames(TStrings& list) const;
  const std::vector<TField*>& List() const { return list_; }
  TDataSet* DataSet() const { return dataSet_; }

 private:
  friend class TDataSet;
  friend class TField;
  void Add(TField* field);
  void Remove(TField* field);
  void Move(int from, int to);

  TDataSet* dataSet_;
  std::vector<TField*> list_;
};

}  // namespace db

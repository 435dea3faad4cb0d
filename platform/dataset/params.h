// Parameters: named, typed values handed to a statement or a procedure. A parameter
// takes its type from the typed setter used (AsInteger makes it ftInteger) or, when it
// has none yet, from the value assigned.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/collections.h"
#include "platform/dataset/types.h"
#include "platform/dataset/variant.h"

namespace db {

class TField;

class TParam : public TCollectionItem {
 public:
  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) { name_ = v; }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType v) { dataType_ = v; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType v) { paramType_ = v; }
  // A value was assigned (Clear keeps the flag).
  bool Bound() const { return bound_; }
  void SetBound(bool v) { bound_ = v; }
  bool IsNull() const { return value_.IsClear(); }
  void Clear() { value_ = Null(); }

  Variant Value() const { return value_; }
  // Sets Bound when the value is not Unassigned; a parameter without a type takes the
  // type of the value (small integers and bytes ftSmallint, integers ftInteger, floats
  // ftFloat, currency ftBCD, dates ftDateTime, texts ftString, booleans ftBoolean,
  // words ftWord, 64-bit integers ftLargeint).
  void SetValue(const Variant& value);

  // Null parameters read as an empty text, 0 or false. A boolean reads "True"/"False".
  std::string AsString() const;
  void SetAsString(const std::string& v) { SetTyped(ftString, Variant(v)); }
  std::string Text() const { return AsString(); }
  // Sets the value without touching the type.
  void SetText(const std::string& v) { SetValue(Variant(v)); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t v) { SetTyped(ftInteger, Variant(v)); }
  int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(int32_t v) { SetTyped(ftSmallint, Variant(static_cast<int16_t>(v))); }
  int32_t AsWord() const { return AsInteger(); }
  void SetAsWord(int32_t v) { SetTyped(ftWord, Variant(static_cast<uint16_t>(v))); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t v) { SetTyped(ftLargeint, Variant(v)); }
  double AsFloat() const;
  void SetAsFloat(double v) { SetTyped(ftFloat, Variant(v)); }
  Currency AsCurrency() const;
  void SetAsCurrency(Currency v) { SetTyped(ftCurrency, Variant(v)); }
  Currency AsBCD() const { return AsCurrency(); }
  void SetAsBCD(Currency v) { SetTyped(ftBCD, Variant(v)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool v) { SetTyped(ftBoolean, Variant(v)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime v) { SetTyped(ftDateTime, Variant::Date(v)); }
  TDateTime AsDate() const { return AsDateTime(); }
  void SetAsDate(TDateTime v) { SetTyped(ftDate, Variant::Date(v)); }
  TDateTime AsTime() const { return AsDateTime(); }
  void SetAsTime(TDateTime v) { SetTyped(ftTime, Variant::Date(v)); }
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& v) { SetTyped(ftMemo, Variant(v)); }
  std::string AsBlob() const;
  void SetAsBlob(const std::string& bytes) { SetTyped(ftBlob, Variant::Bytes(bytes)); }

  // Type and value of a field: fixed-length strings give ftFixedChar; Bound is set.
  void AssignFieldValue(const TField& field, const Variant& value);
  // The same with the field's own value, and the field's name.
  void AssignField(const TField& field);
  // Copies the value into a field.
  void AssignToField(TField& field) const;

  std::string DisplayName() const override { return name_.empty() ? TCollectionItem::DisplayName() : name_; }
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TParam"; }

 private:
  void SetTyped(TFieldType type, const Variant& v);

  std::string name_;
  TFieldType dataType_ = ftUnknown;
  TParamType paramType_ = ptUnknown;
  bool bound_ = false;
  Variant value_;
};

class TParams : public TOwnedCollection {
 public:
  explicit TParams(TPersistent* owner = nullptr) : TOwnedCollection(owner) {}

  TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
  TParam* operator[](int index) const { return Items(index); }
  TParam* AddParam() { return static_cast<TParam*>(Add()); }
  TParam* CreateParam(TFieldType type, const std::string& name, TParamType paramType = ptInput);
  // The first parameter of that name (compared without regard to case), or null.
  TParam* FindParam(const std::string& name) const;
  // "パラメータ '%s' が見つかりません" when absent.
  TParam* ParamByName(const std::string& name) const;
  // For each parameter of Source, the one of the same name here takes its type,
  // value and Bound flag.
  void AssignValues(const TParams& source);
  // Same count and, pairwise, same name, type, value, null state and Bound flag.
  bool IsEqual(const TParams& other) const;
  // One value for one name, an array for a ";"-separated list.
  Variant ParamValues(const std::string& names) const;
  void SetParamValues(const std::string& names, const Variant& values);
  std::string ClassName() const override { return "TParams"; }

 protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TParam>(); }
};

}  // namespace db

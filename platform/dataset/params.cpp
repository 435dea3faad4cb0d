// Parameters and parameter lists.
#include "platform/dataset/params.h"

#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/fields.h"

namespace db {

namespace {
// Keeps named parameters with a type, a value and a bound flag, and looks up, copies and compares
// lists of them. Plain assignment derives a missing type from the value's kind, while the typed
// setters and field assignment impose one. The list methods reach parameters by name through one
// case-insensitive search, and the multi-name forms pair names with array elements by position.
TFieldType TypeOfVariant(const Variant& v) {
  switch (v.Type()) {
    case varSmallint: case varByte: return ftSmallint;
    case varInteger: case varLongWord: return ftInteger;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftBCD;
    case varDate: return ftDateTime;
    case varString: return ftString;
    case varBoolean: return ftBoolean;
    case varWord: return ftWord;
    case varInt64: return ftLargeint;
    case varBytes: return ftBlob;
    default: return ftUnknown;
  }
}
}  // namespace

void TParam::SetValue(const Variant& value) {
  bound_ = !value.IsEmpty();
  // An existing type stays even when the value is of another kind. A kind that TypeOfVariant does
  // not list leaves ftUnknown, so a later value can still set the type.
  if (dataType_ == ftUnknown) dataType_ = TypeOfVariant(value);
  value_ = value;
}

void TParam::SetTyped(TFieldType type, const Variant& v) {
  // Set before SetValue so that no type is derived: SetAsDate stays ftDate, where the date value
  // alone would give ftDateTime.
  dataType_ = type;
  SetValue(v);
}

std::string TParam::AsString() const { return IsNull() ? std::string() : value_.AsString(); }
int32_t TParam::AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
double TParam::AsFloat() const { return IsNull() ? 0.0 : value_.AsFloat(); }
Currency TParam::AsCurrency() const { return IsNull() ? Currency{} : value_.AsCurrency(); }
bool TParam::AsBoolean() const { return !IsNull() && value_.AsBoolean(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0.0 : value_.AsDateTime(); }
std::string TParam::AsBlob() const { return IsNull() ? std::string() : value_.AsBytes(); }

void TParam::AssignFieldValue(const TField& field, const Variant& value) {
  TFieldType type = field.DataType();
  if (auto* s = dynamic_cast<const TStringField*>(&field); s && s->FixedChar()) type = ftFixedChar;
  dataType_ = type;
  // Clear stores Null, so an Unassigned field value does not stay Unassigned here.
  if (value.IsClear()) Clear(); else value_ = value;
  // Bound even for a null value, unlike SetValue, which unbinds on Unassigned.
  bound_ = true;
}

void TParam::AssignField(const TField& field) {
  AssignFieldValue(field, field.AsVariant());
  name_ = field.FieldName();
}

void TParam::AssignToField(TField& field) const { field.SetAsVariant(value_); }

void TParam::Assign(const TPersistent& source) {
  if (auto* p = dynamic_cast<const TParam*>(&source)) {
    dataType_ = p->dataType_;
    value_ = p->value_;
    bound_ = p->bound_;
    name_ = p->name_;
    // A direction already chosen here survives; only ptUnknown takes the source's.
    if (paramType_ == ptUnknown) paramType_ = p->paramType_;
    return;
  }
  if (auto* f = dynamic_cast<const TField*>(&source)) {
    AssignField(*f);
    return;
  }
  TCollectionItem::Assign(source);
}

// ---- TParams

TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  TParam* p = AddParam();
  p->SetName(name);
  p->SetDataType(type);
  p->SetParamType(paramType);
  return p;
}

TParam* TParams::FindParam(const std::string& name) const {
  // The first match wins, so a later parameter whose name differs only in case is reachable by
  // index alone.
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), name)) return Items(i);
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  // ParamValues and SetParamValues use the result without a null test, so this call must not
  // return. An owner that is not a component is passed as null.
  if (!p) DatabaseErrorFmt(SParameterNotFound, {name}, dynamic_cast<const TComponent*>(Owner()));
  return p;
}

void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    const TParam* src = source.Items(i);
    if (TParam* p = FindParam(src->Name())) {
      // Assign overwrites the name and may fill in the direction, so both are put back: "ID" here
      // stays "ID" when the source says "Id".
      std::string name = p->Name();
      TParamType type = p->ParamType();
      p->Assign(*src);
      p->SetName(name);
      p->SetParamType(type);
    }
  }
}

bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam* a = Items(i);
    const TParam* b = other.Items(i);
    // Order matters and names must match in case, unlike in FindParam. Value kinds are compared
    // too, so an integer 1 differs from a float 1.0. The direction is not compared.
    if (a->Name() != b->Name() || a->DataType() != b->DataType() || a->IsNull() != b->IsNull() ||
        a->Bound() != b->Bound() || a->Value().Type() != b->Value().Type() ||
        !(a->Value() == b->Value()))
      return false;
  }
  return true;
}

Variant TParams::ParamValues(const std::string& names) const {
  std::vector<std::string> list = SplitFieldNames(names);
  if (list.size() == 1) return ParamByName(list[0])->Value();
  std::vector<Variant> values;
  for (const std::string& n : list) values.push_back(ParamByName(n)->Value());
  return Variant::Array(std::move(values));
}

void TParams::SetParamValues(const std::string& names, const Variant& values) {
  std::vector<std::string> list = SplitFieldNames(names);
  // One name with an array falls through to the loop and takes element 0.
  if (list.size() == 1 && !values.IsArray()) {
    ParamByName(list[0])->SetValue(values);
    return;
  }
  // Surplus values are ignored and missing ones become Null: three names with two values set the
  // third to Null.
  for (size_t i = 0; i < list.size(); ++i)
    ParamByName(list[i])->SetValue(i < static_cast<size_t>(values.ArrayCount()) ? values[static_cast<int>(i)]
                                                                                : Null());
}

}  // namespace db

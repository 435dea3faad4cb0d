// Field and index definitions.
#include "platform/dataset/field_defs.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/fields.h"

namespace db {

// Splits field lists and keeps the editable descriptions of a dataset's columns and indexes. The
// two collections look items up by name and raise a database error when one is absent; they also
// ask their dataset to refill them. A column definition can build a live field: the dataset
// supplies the class, and the definition then passes on type, size, name and flags before the
// field joins the dataset. The setters end with Changed, while Assign writes the members directly
// between BeginUpdate and EndUpdate.
std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    size_t b = name.find_first_not_of(" \t");
    size_t e = name.find_last_not_of(" \t");
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    if (!name.empty()) out.push_back(name);
    // The last name has end equal to the length, so start moves past it and the loop stops. For
    // "SNo; Sub_No", end is 3, the second name starts at 4, and its leading blank is trimmed.
    start = end + 1;
  }
  return out;
}

// ---- TFieldDef

int TFieldDef::DefaultSize(TFieldType type) {
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: return 20;
    case ftBCD: return 4;
    case ftBytes: case ftVarBytes: return 16;
    case ftArray: return 10;
    case ftGuid: return 38;
    default: return 0;
  }
}

// Size and precision belong to the type, so a type change discards both. Callers that want another
// size must call SetSize after this, not before.
void TFieldDef::SetDataType(TFieldType value) {
  dataType_ = value;
  size_ = DefaultSize(value);
  precision_ = 0;
  Changed(false);
}

void TFieldDef::SetSize(int value) {
  size_ = value;
  Changed(false);
}

void TFieldDef::SetPrecision(int v) {
  precision_ = v;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
  attributes_ = value;
  Changed(false);
}

void TFieldDef::SetRequired(bool value) {
  if (value) attributes_.Include(faRequired); else attributes_.Exclude(faRequired);
  Changed(false);
}

TFieldClass TFieldDef::FieldClass() const {
  auto* defs = dynamic_cast<TDefCollection*>(Collection());
  // A definition outside a definition collection, or in one without a dataset, has no class to
  // offer; CreateField turns that null into an error.
  if (!defs || !defs->DataSet()) return nullptr;
  return defs->DataSet()->GetFieldClass(dataType_);
}

TField* TFieldDef::CreateField(TComponent* owner, const std::string& fieldName) {
  TFieldClass cls = FieldClass();
  if (!cls) DatabaseErrorFmt(SUnknownFieldType, {DisplayName()});
  TField* field = cls(owner);
  try {
    // The exact type must be set before the size, because the next step asks the field for its
    // type.
    field->SetFieldType(dataType_);
    // A BCD definition of size 0 leaves the field's own size alone, which is 4 for a TBCDField;
    // other types take 0 literally.
    if (field->DataType() != ftBCD || size_ != 0) field->SetSize(size_);
    field->SetFieldName(fieldName.empty() ? Name() : fieldName);
    field->SetRequired(Required());
    field->SetReadOnly(attributes_.Contains(faReadonly));
    if (auto* s = dynamic_cast<TStringField*>(field))
      if (attributes_.Contains(faFixed) || dataType_ == ftFixedChar) s->SetFixedChar(true);
    // The field joins the dataset last, once its name, size and flags are set.
    if (auto* defs = dynamic_cast<TDefCollection*>(Collection())) field->SetDataSet(defs->DataSet());
  } catch (...) {
    // Nobody else has received the pointer yet, so a field that fails halfway is destroyed here.
    delete field;
    throw;
  }
  return field;
}

void TFieldDef::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TFieldDef*>(&source)) {
    auto* coll = Collection();
    if (coll) coll->BeginUpdate();
    fieldNo_ = src->fieldNo_;
    SetNameQuiet(src->Name());
    // Written directly because SetDataType would reset the size and precision to defaults.
    dataType_ = src->dataType_;
    size_ = src->size_;
    precision_ = src->precision_;
    attributes_ = src->attributes_;
    internalCalcField_ = src->internalCalcField_;
    if (coll) coll->EndUpdate();
    return;
  }
  TNamedItem::Assign(source);
}

// ---- TFieldDefs

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  if (name.empty()) DatabaseError(SFieldNameMissing, dynamic_cast<TComponent*>(DataSet()));
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    def->SetName(name);
    def->SetDataType(dataType);
    // This must follow SetDataType, which resets the size. An omitted size argument therefore
    // gives a string column 0, not the default 20.
    def->SetSize(size);
    def->SetRequired(required);
  } catch (...) {
    // The item is in the collection before SetName can refuse its name, so it has to be taken out
    // again; def is still null if adding the item itself failed.
    if (def) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  // The qualified name reaches the base lookup, which returns null when nothing matches; a plain
  // Find would call this method again.
  auto* item = TDefCollection::Find(name);
  if (!item) DatabaseErrorFmt(SFieldNotFound, {name}, DataSet());
  return static_cast<TFieldDef*>(item);
}

void TFieldDefs::Update() {
  if (!Updated() && DataSet()) DataSet()->InitFieldDefs();
}

// ---- TIndexDef

void TIndexDef::SetFields(const std::string& value) {
  fields_ = value;
  // A field list and an expression are alternatives, so giving fields ends expression mode, though
  // the expression text stays stored.
  options_.Exclude(ixExpression);
  Changed(false);
}

void TIndexDef::SetDescFields(const std::string& value) {
  descFields_ = value;
  // This works one way: an empty list leaves ixDescending as it was.
  if (!value.empty()) options_.Include(ixDescending);
  Changed(false);
}

void TIndexDef::SetCaseInsFields(const std::string& value) {
  caseInsFields_ = value;
  if (!value.empty()) options_.Include(ixCaseInsensitive);
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions value) {
  options_ = value;
  Changed(false);
}

void TIndexDef::SetExpression(const std::string& value) {
  expression_ = value;
  if (!value.empty()) options_.Include(ixExpression); else options_.Exclude(ixExpression);
  Changed(false);
}

std::string TIndexDef::DisplayName() const {
  if (Name().empty() && options_.Contains(ixPrimary)) return "<Primary>";
  return TNamedItem::DisplayName();
}

void TIndexDef::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TIndexDef*>(&source)) {
    auto* coll = Collection();
    if (coll) coll->BeginUpdate();
    SetNameQuiet(src->Name());
    fields_ = src->fields_;
    descFields_ = src->descFields_;
    caseInsFields_ = src->caseInsFields_;
    options_ = src->options_;
    expression_ = src->expression_;
    source_ = src->source_;
    if (coll) coll->EndUpdate();
    return;
  }
  TNamedItem::Assign(source);
}

// ---- TIndexDefs

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name}, DataSet());
  BeginUpdate();
  TIndexDef* def = nullptr;
  try {
    def = AddIndexDef();
    def->SetName(name);
    // For an expression index the fields argument carries the expression text.
    if (options.Contains(ixExpression)) def->SetExpression(fields); else def->SetFields(fields);
    // Replaces the whole option set, so it comes last. With ixExpression and an empty text,
    // SetExpression drops the flag and this puts it back.
    def->SetOptions(options);
  } catch (...) {
    if (def) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  auto* item = TDefCollection::Find(name);
  if (!item) DatabaseErrorFmt(SIndexNotFound, {name}, DataSet());
  return static_cast<TIndexDef*>(item);
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  // Without caseInsensitive, both case-sensitive and case-insensitive indexes qualify.
  auto usable = [&](TIndexDef* def) {
    if (def->Options().Contains(ixExpression)) return false;
    return !caseInsensitive || def->Options().Contains(ixCaseInsensitive);
  };
  // Exact matches get a full pass of their own, so an index on "A" wins even when one on "A;B"
  // stands before it.
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    if (usable(def) && SameText(def->Fields(), fields)) return def;
  }
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    const std::string& f = def->Fields();
    if (!usable(def) || f.size() < fields.size()) continue;
    if (!SameText(std::string_view(f).substr(0, fields.size()), fields)) continue;
    // The next character must end a name: "hizuke" fits "hizuke;SNo", but "SN" against
    // "SNo;Sub_No" meets "o" and is refused.
    if (f.size() == fields.size() || f[fields.size()] == ';') return def;
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (!def) DatabaseErrorFmt(SNoIndexForFields, {fields}, DataSet());
  return def;
}

void TIndexDefs::Update() {
  // Unlike the field definitions, this asks the dataset on each call, without testing whether the
  // list is already up to date.
  if (DataSet()) DataSet()->UpdateIndexDefs();
}

}  // namespace db

// Custom function declarations and their packing into the engine's definitions.
#include "engine/components/functions.h"

#include "engine/components/engine_instance.h"
#include "engine/components/named_items.h"
#include "engine/components/params.h"
#include "engine/core/text/locale.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

// Keeps the declarations of custom functions and packs them into the engine's definitions.
// Declarations may change only while the engine is inactive, which the setters, the Create methods
// and the Assign methods check here. A function's setters write to a reference item found by name,
// which may be another item of the collection; each item caches that reference, and the caches
// have to be cleared whenever names or items change. PackFunctions converts the whole list and
// raises an error at the first declaration that does not fit.
void CheckEngineInactive() {
  if (GetEngineInstance()->GetActive())
    db::DatabaseError("Cannot perform this operation when the engine is active");
}

// ---- parameters ------------------------------------------------------------------------

void TKOLVEXFunctionParam::SetDataType(db::TFieldType Value) {
  // An unchanged type returns before the check, so setting the same value again is accepted even
  // while the engine is active.
  if (Value == FDataType) return;
  CheckEngineInactive();
  FDataType = Value;
}

void TKOLVEXFunctionParam::Assign(const db::TPersistent& Source) {
  CheckEngineInactive();
  if (auto* p = dynamic_cast<const TKOLVEXFunctionParam*>(&Source)) {
    FDataType = p->FDataType;
    return;
  }
  db::TCollectionItem::Assign(Source);
}

TKOLVEXFunctionParam* TKOLVEXFunctionParams::CreateFunctionParam(db::TFieldType DataType) {
  // Checked before Add, so a refused call leaves no half-made item in the list.
  CheckEngineInactive();
  auto* item = static_cast<TKOLVEXFunctionParam*>(Add());
  item->SetDataType(DataType);
  return item;
}

// Types are compared position by position, so (integer, string) does not equal (string, integer).
bool TKOLVEXFunctionParams::IsEqual(const TKOLVEXFunctionParams& Value) const {
  if (Count() != Value.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->DataType() != Value.Items(i)->DataType()) return false;
  return true;
}

void TKOLVEXFunctionParams::Assign(const db::TPersistent& Source) {
  CheckEngineInactive();
  if (auto* other = dynamic_cast<const TKOLVEXFunctionParams*>(&Source)) {
    // Assigning a list to itself has to stop here, because Clear would empty the source before it
    // is copied.
    if (other == this) return;
    BeginUpdate();
    Clear();
    for (int i = 0; i < other->Count(); ++i)
      static_cast<TKOLVEXFunctionParam*>(Add())->Assign(*other->Items(i));
    EndUpdate();
    return;
  }
  db::TOwnedCollection::Assign(Source);
}

// The copy is turned round into the destination's Assign, so its engine check and its handling of
// self-assignment apply here too.
void TKOLVEXFunctionParams::AssignTo(db::TPersistent& Dest) const {
  if (auto* other = dynamic_cast<TKOLVEXFunctionParams*>(&Dest)) {
    other->Assign(*this);
    return;
  }
  db::TOwnedCollection::AssignTo(Dest);
}

// ---- functions -------------------------------------------------------------------------

TKOLVEXFunction::TKOLVEXFunction() : FFunctionParams(std::make_unique<TKOLVEXFunctionParams>(this)) {}

TKOLVEXFunction* TKOLVEXFunction::FunctionRef() const {
  // The lookup runs on first use and is then cached. The lambda reads FName directly, so the
  // search compares stored names without going through a reference itself. Outside a
  // TKOLVEXFunctions collection the cast yields null and the helper gets no list.
  if (FFunctionRef == nullptr)
    FFunctionRef = FirstItemOfName(const_cast<TKOLVEXFunction*>(this),
                                   dynamic_cast<const TKOLVEXFunctions*>(Collection()),
                                   [](const TKOLVEXFunction* F) -> const std::string& { return F->FName; });
  return FFunctionRef;
}

void TKOLVEXFunction::SetName(const std::string& Value) {
  // The reference is fetched while the old name still stands, since the lookup depends on it.
  TKOLVEXFunction* ref = FunctionRef();
  if (Value == ref->FName) return;
  CheckEngineInactive();
  ref->FName = Value;
  // When the reference is another item, both get the new name, so the two stay together.
  if (ref != this) FName = Value;
  // A rename can change which item any other one refers to, so the whole list drops its cached
  // references. An item outside such a list has only its own to drop.
  if (auto* list = dynamic_cast<TKOLVEXFunctions*>(Collection())) list->ClearFunctionRefs();
  else FFunctionRef = nullptr;
}

void TKOLVEXFunction::SetResultType(db::TFieldType Value) {
  TKOLVEXFunction* ref = FunctionRef();
  if (Value == ref->FResultType) return;
  CheckEngineInactive();
  ref->FResultType = Value;
}

void TKOLVEXFunction::SetParams(const TKOLVEXFunctionParams& Value) {
  CheckEngineInactive();
  // The parameters go into the reference item's list, which need not be the list this item owns.
  FunctionRef()->FFunctionParams->Assign(Value);
}

void TKOLVEXFunction::Assign(const db::TPersistent& Source) {
  CheckEngineInactive();
  if (auto* f = dynamic_cast<const TKOLVEXFunction*>(&Source)) {
    SetResultType(f->ResultType());
    SetName(f->Name());
    SetParams(f->Params());
    return;
  }
  db::TCollectionItem::Assign(Source);
}

TKOLVEXFunction* TKOLVEXFunctions::CreateFunction(db::TFieldType ResultType,
                                                  const std::string& FunctionName) {
  CheckEngineInactive();
  auto* item = static_cast<TKOLVEXFunction*>(Add());
  // The members are written directly because the setters would go through the reference item and
  // could change an older function of the same name. The references are cleared afterwards, as the
  // new name was set behind their back.
  item->FName = FunctionName;
  item->FResultType = ResultType;
  ClearFunctionRefs();
  return item;
}

// Case is ignored and the first match in list order is returned, or null when there is none.
// FunctionByName raises an error in that case instead.
TKOLVEXFunction* TKOLVEXFunctions::FindFunction(const std::string& Value) const {
  for (int i = 0; i < Count(); ++i)
    if (db::SameText(RawItems(i)->FName, Value)) return RawItems(i);
  return nullptr;
}

TKOLVEXFunction* TKOLVEXFunctions::FunctionByName(const std::string& Value) const {
  TKOLVEXFunction* f = FindFunction(Value);
  if (f == nullptr)
    db::DatabaseErrorFmt("Function '%s' not found", {Value}, dynamic_cast<const db::TComponent*>(Owner()));
  return f;
}

bool TKOLVEXFunctions::IsEqual(const TKOLVEXFunctions& Value) const {
  if (Count() != Value.Count()) return false;
  // Order counts, and names have to agree in case too, unlike in FindFunction.
  for (int i = 0; i < Count(); ++i)
    if (RawItems(i)->FName != Value.RawItems(i)->FName ||
        Items(i)->ResultType() != Value.Items(i)->ResultType())
      return false;
  return true;
}

void TKOLVEXFunctions::ClearFunctionRefs() const {
  for (int i = 0; i < Count(); ++i) RawItems(i)->FFunctionRef = nullptr;
}

// Adding, removing or changing an item can alter which one a name leads to, so the references are
// dropped before the inherited handling runs.
void TKOLVEXFunctions::Update(db::TCollectionItem* Item) {
  ClearFunctionRefs();
  db::TOwnedCollection::Update(Item);
}

void TKOLVEXFunctions::Assign(const db::TPersistent& Source) {
  CheckEngineInactive();
  if (auto* other = dynamic_cast<const TKOLVEXFunctions*>(&Source)) {
    if (other == this) return;
    BeginUpdate();
    try {
      Clear();
      for (int i = 0; i < other->Count(); ++i) {
        auto* item = static_cast<TKOLVEXFunction*>(Add());
        // Each item's stored values are copied as they are, past the setters, so items sharing a
        // name keep their own values instead of all writing to one reference item.
        item->FName = other->RawItems(i)->FName;
        item->FResultType = other->RawItems(i)->FResultType;
        item->FFunctionParams->Assign(*other->RawItems(i)->FFunctionParams);
      }
    } catch (...) {
      // Closes the update before the error goes on. Items copied up to that point remain in the
      // list.
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  db::TOwnedCollection::Assign(Source);
}

void TKOLVEXFunctions::AssignTo(db::TPersistent& Dest) const {
  if (auto* other = dynamic_cast<TKOLVEXFunctions*>(&Dest)) {
    other->Assign(*this);
    return;
  }
  db::TOwnedCollection::AssignTo(Dest);
}

// Every failure below raises an error and no partial list is returned; the definitions packed so
// far are freed with the vector.
std::vector<std::unique_ptr<TKOLVEXFunctionDefinition>> TKOLVEXFunctions::PackFunctions() const {
  std::vector<std::unique_ptr<TKOLVEXFunctionDefinition>> result;
  const db::TComponent* owner = dynamic_cast<const db::TComponent*>(Owner());
  if (Count() > kMaxCustomFunctions)
    db::DatabaseErrorFmt("Too many custom functions (%s; at most %s)",
                         {std::to_string(Count()), std::to_string(kMaxCustomFunctions)}, owner);
  for (int i = 0; i < Count(); ++i) {
    const TKOLVEXFunction* f = Items(i);
    const std::string& name = RawItems(i)->FName;
    auto d = std::make_unique<TKOLVEXFunctionDefinition>();
    // A long name is cut on a character boundary without an error, while the messages below still
    // show it in full.
    d->FunctionName = name.substr(0, Utf8CutLength(name, TKOLVEXFunctionDefinition::MaxNameLength));
    if (!ParamTypeToEngineType(f->ResultType(), d->ResultType, d->ResultSubType))
      db::DatabaseErrorFmt("No function result type for function '%s'", {name}, owner);
    const TKOLVEXFunctionParams& params = f->Params();
    if (params.Count() > TKOLVEXFunctionDefinition::MaxParams)
      db::DatabaseErrorFmt("Too many parameters for function '%s' (%s; at most %s)",
                           {name, std::to_string(params.Count()),
                            std::to_string(TKOLVEXFunctionDefinition::MaxParams)},
                           owner);
    // The count is checked above because it is narrowed to one byte here and used to index
    // ParamDefinitions below. MaxParams can therefore not go beyond 255 without changing the type
    // of ParamCount.
    d->ParamCount = static_cast<uint8_t>(params.Count());
    for (int j = 0; j < params.Count(); ++j) {
      // The pair holds the engine type first and the sub-type second, the same order as for the
      // result.
      auto& pair = d->ParamDefinitions[size_t(j)];
      if (!ParamTypeToEngineType(params.Items(j)->DataType(), pair.first, pair.second))
        db::DatabaseErrorFmt("Function parameter data type missing for function '%s'", {name}, owner);
    }
    result.push_back(std::move(d));
  }
  return result;
}

}  // namespace kolvex::comp

// Index definitions of a table component and their engine form.
#include "engine/components/index_defs.h"

#include "engine/components/field_defs.h"
#include "engine/components/table.h"
#include "engine/core/storage/field_def.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

// ---- TKOLVEXIndexDef

void TKOLVEXIndexDef::SetFields(const std::string& Value) {
  // An equal list is normally skipped, but with ixExpression set the base setter must still run,
  // because it is what clears that option.
  if (Value != Fields() || Options().Contains(db::ixExpression)) db::TIndexDef::SetFields(Value);
}

void TKOLVEXIndexDef::SetDescFields(const std::string& Value) {
  if (Value != DescFields()) db::TIndexDef::SetDescFields(Value);
}

void TKOLVEXIndexDef::SetOptions(db::TIndexOptions Value) {
  // Because equal options return here, setting ixDescending a second time does not fill in an
  // empty descending list.
  if (Value == Options()) return;
  db::TIndexDef::SetOptions(Value);
  // Copies the fields known at this moment: with Fields "A;B" the descending list becomes "A;B".
  // Fields must therefore be set before the options, or there is nothing to copy.
  if (Value.Contains(db::ixDescending) && DescFields().empty()) SetDescFieldsQuiet(Fields());
}

void TKOLVEXIndexDef::SetCompression(TIndexCompression Value) {
  FCompression = Value;
  Changed(false);
}

void TKOLVEXIndexDef::SetNoKeyStatistics(bool Value) {
  FNoKeyStatistics = Value;
  Changed(false);
}

// Copies the parts through the quiet setters, since the ordinary ones derive values from each
// other: SetDescFields can add ixDescending and SetOptions can fill the descending list, so the
// copy could differ from its source. An item outside a collection has no update to bracket, and
// every way out after BeginUpdate calls EndUpdate once.
void TKOLVEXIndexDef::Assign(const db::TPersistent& Source) {
  auto* plain = dynamic_cast<const db::TIndexDef*>(&Source);
  if (!plain) {
    db::TIndexDef::Assign(Source);
    return;
  }
  db::TCollection* coll = Collection();
  if (coll) coll->BeginUpdate();
  try {
    SetNameQuiet(plain->Name());
    SetFieldsQuiet(plain->Fields());
    SetDescFieldsQuiet(plain->DescFields());
    SetOptionsQuiet(plain->Options());
    if (auto* own = dynamic_cast<const TKOLVEXIndexDef*>(&Source)) {
      FCompression = own->FCompression;
      FNoKeyStatistics = own->FNoKeyStatistics;
    } else {
      // A platform definition carries neither setting, so both are reset; otherwise the values
      // this item had before would survive the assignment.
      FCompression = icNone;
      FNoKeyStatistics = false;
    }
  } catch (...) {
    if (coll) coll->EndUpdate();
    throw;
  }
  if (coll) coll->EndUpdate();
}

// Writes through the ordinary setters of Dest, so the order matters: SetFields may clear
// ixExpression and SetDescFields may add ixDescending, and setting the options last restores the
// source's own set. Compression and the statistics flag are not passed on.
void TKOLVEXIndexDef::AssignTo(db::TIndexDef& Dest) const {
  db::TCollection* coll = Dest.Collection();
  if (coll) coll->BeginUpdate();
  try {
    Dest.SetName(Name());
    Dest.SetFields(Fields());
    Dest.SetDescFields(DescFields());
    Dest.SetOptions(Options());
  } catch (...) {
    if (coll) coll->EndUpdate();
    throw;
  }
  if (coll) coll->EndUpdate();
}

// ---- TKOLVEXIndexDefs

TKOLVEXIndexDefs::TKOLVEXIndexDefs(TKOLVEXTable* Table)
    : db::TIndexDefs(Table, Table), FTable(Table) {}

// The static casts in Items, Find and AddIndexDef rely on the collection creating its items here,
// as TKOLVEXIndexDef.
std::unique_ptr<db::TCollectionItem> TKOLVEXIndexDefs::NewItem() {
  return std::make_unique<TKOLVEXIndexDef>();
}

TKOLVEXIndexDef* TKOLVEXIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                       db::TIndexOptions Options, const std::string& DescFields,
                                       TIndexCompression Compression, bool NoKeyStatistics) {
  // Checked before BeginUpdate and before an item exists, so a refused name leaves the collection
  // untouched.
  if (IndexOf(Name) >= 0) db::DatabaseErrorFmt(db::SDuplicateIndexName, {Name}, FTable);
  BeginUpdate();
  TKOLVEXIndexDef* def = nullptr;
  try {
    def = AddIndexDef();
    def->SetName(Name);
    def->SetFields(Fields);
    def->SetDescFields(DescFields);
    db::TIndexOptions options = Options;
    // A non-empty DescFields has just added ixDescending, and SetOptions replaces the whole set.
    // Without this line, a call that names descending fields but omits the option would lose it
    // again.
    if (def->Options().Contains(db::ixDescending)) options.Include(db::ixDescending);
    def->SetOptions(options);
    def->SetCompression(Compression);
    def->SetNoKeyStatistics(NoKeyStatistics);
  } catch (...) {
    // The item joined the collection before its values were set, so a failure must take it out
    // again, and does so before EndUpdate. def is still null if adding the item itself failed.
    if (def) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TKOLVEXIndexDef* TKOLVEXIndexDefs::Find(const std::string& Name) const {
  return static_cast<TKOLVEXIndexDef*>(db::TIndexDefs::Find(Name));
}

// ---- engine form

namespace {

uint16_t KeyFieldNumber(const TKOLVEXFieldDefs& FieldDefs, const std::string& Name) {
  // The system fields are not in FieldDefs, so they are matched before Find, which fails on a name
  // it does not know.
  if (db::SameText(Name, RecordIDFieldName)) return RecordIDFieldNum;
  if (db::SameText(Name, RecordHashFieldName)) return RecordHashFieldNum;
  TKOLVEXFieldDef* def = FieldDefs.Find(Name);
  // A definition without a field number yet counts by its place, starting at 1: the one at index 2
  // becomes field 3.
  return static_cast<uint16_t>(def->FieldNo() > 0 ? def->FieldNo() : def->Index() + 1);
}

// Turns a key field number back into a name, reading it as a place in FieldDefs, so 3 gives
// FieldDefs[2]. The system numbers lie above any ordinary count and must be tested before the
// range check; 0 or a number past the end gives an empty name.
std::string KeyFieldName(const TKOLVEXFieldDefs& FieldDefs, uint16_t Number) {
  if (Number == RecordIDFieldNum) return RecordIDFieldName;
  if (Number == RecordHashFieldNum) return RecordHashFieldName;
  if (Number < 1 || Number > FieldDefs.Count()) return std::string();
  return FieldDefs[Number - 1]->Name();
}

void Append(std::string& List, const std::string& Name) {
  // Skipping an empty name keeps stray separators out: "A", "" and "B" give "A;B".
  if (Name.empty()) return;
  if (!List.empty()) List += ';';
  List += Name;
}

}  // namespace

TKOLVEXIndexDefinition BuildEngineIndexDefinition(const TKOLVEXFieldDefs& FieldDefs,
                                                  const std::string& Name,
                                                  const std::string& Fields,
                                                  db::TIndexOptions Options,
                                                  const std::string& DescFields,
                                                  TIndexCompression Compression,
                                                  bool NoKeyStatistics) {
  TKOLVEXIndexDefinition d;
  d.IndexName = CutText(Name, IndexNameMaxLength);
  d.KeyDescending = Options.Contains(db::ixDescending);
  d.KeyCaseInsensitive = Options.Contains(db::ixCaseInsensitive);
  d.KeyUnique = Options.Contains(db::ixUnique);
  for (const std::string& field : db::SplitFieldNames(Fields)) {
    // Key fields beyond the capacity of the array are dropped without an error.
    if (d.KeyFieldCount >= d.KeyFields.size()) break;
    d.KeyFields[d.KeyFieldCount++] = KeyFieldNumber(FieldDefs, field);
  }
  // Flags follow the position in the key, not the order of DescFields: with Fields "A;B;C" and
  // DescFields "C;A", entries 0 and 2 are set. A known field outside the key sets no flag, while
  // an unknown name still fails.
  for (const std::string& field : db::SplitFieldNames(DescFields)) {
    const uint16_t number = KeyFieldNumber(FieldDefs, field);
    for (int i = 0; i < d.KeyFieldCount; ++i)
      if (d.KeyFields[i] == number) d.KeyDescendingFields[i] = true;
  }
  d.KeyCompressionType = static_cast<uint8_t>(Compression);
  d.NoKeyStatistics = NoKeyStatistics;
  return d;
}

void ReadEngineIndexDefinition(const TKOLVEXFieldDefs& FieldDefs,
                               const TKOLVEXIndexDefinition& Definition, int Position,
                               std::string& Name, std::string& Fields, db::TIndexOptions& Options,
                               std::string& DescFields, TIndexCompression& Compression,
                               bool& NoKeyStatistics) {
  Name = Definition.IndexName;
  Options = {};
  // BuildEngineIndexDefinition does not record ixPrimary, so it can only be recovered from the
  // position of the index.
  if (Position == 0) Options.Include(db::ixPrimary);
  if (Definition.KeyDescending) Options.Include(db::ixDescending);
  if (Definition.KeyCaseInsensitive) Options.Include(db::ixCaseInsensitive);
  if (Definition.KeyUnique) Options.Include(db::ixUnique);
  Fields.clear();
  DescFields.clear();
  // The count comes from the definition, so it is limited to the size of the array before it
  // drives the loop.
  const size_t count = std::min<size_t>(Definition.KeyFieldCount, Definition.KeyFields.size());
  for (size_t i = 0; i < count; ++i) {
    const std::string name = KeyFieldName(FieldDefs, Definition.KeyFields[i]);
    Append(Fields, name);
    if (Definition.KeyDescendingFields[i]) Append(DescFields, name);
  }
  // The mask keeps the two low bits, so the result is always one of the four enumerators; a stored
  // 6, for example, reads as 2, icTrailingByte.
  Compression = static_cast<TIndexCompression>(Definition.KeyCompressionType & 3);
  NoKeyStatistics = Definition.NoKeyStatistics;
}

}  // namespace kolvex::comp

// Field definitions of a table component and their engine form.
#include "engine/components/field_defs.h"

#include "engine/components/component_types.h"
#include "engine/components/table.h"
#include "engine/core/text/locale.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

// Keeps the field definitions of a table component and turns each into the record the engine works
// with. Items are filled through setters, which notify the collection, or through Assign; the
// public Add and Insert forms all end in AddAt, which fills a new item inside one collection
// update and removes it if a step fails. BuildEngineFieldDefinition reads a filled item, maps its
// type and cuts its texts to the engine's limits on character boundaries. Update goes the other
// way and lets the table's platform list do the refresh. In an item the type has to be set before
// the size, because both the default size and the size check depend on it.
std::string CutText(const std::string& Text, size_t MaxBytes) {
  if (Text.size() <= MaxBytes) return Text;
  return Text.substr(0, Utf8CutLength(Text, MaxBytes));
}

// ---- TKOLVEXFieldDef

void TKOLVEXFieldDef::SetSize(int Value) {
  // The value is stored before it is checked, so a refused size stays in the item after the error.
  // A caller that must not keep such an item removes it, as AddAt does.
  db::TFieldDef::SetSize(Value);
  // With an unknown type or a size of 0 there is no pair to check yet, so this check is skipped.
  if (DataType() != db::ftUnknown && Value != 0) {
    // A size beyond 16 bits must not wrap into one that passes.
    if (Value < 0 || Value > 0xFFFF) db::DatabaseError(db::SInvalidFieldSize);
    // The range test makes this cast exact. Without it 65546 would arrive here as 10.
    CheckFieldSize(DataType(), static_cast<uint16_t>(Value));
  }
}

// This setter and those down to SetCompression store first and notify second, so that whatever
// reacts to Changed already sees the new value.
void TKOLVEXFieldDef::SetDefaultValue(const std::string& Value) {
  FDefaultValue = Value;
  Changed(false);
}
void TKOLVEXFieldDef::SetMinValue(const std::string& Value) {
  FMinValue = Value;
  Changed(false);
}
void TKOLVEXFieldDef::SetMaxValue(const std::string& Value) {
  FMaxValue = Value;
  Changed(false);
}
void TKOLVEXFieldDef::SetDescription(const std::string& Value) {
  FDescription = Value;
  Changed(false);
}
void TKOLVEXFieldDef::SetCharCase(db::TFieldCharCase Value) {
  FCharCase = Value;
  Changed(false);
}
void TKOLVEXFieldDef::SetCompression(uint8_t Value) {
  FCompression = Value;
  Changed(false);
}

// A TKOLVEXFieldDef is also a TFieldDef, so plain is set for both kinds of source and own only
// decides whether the engine's properties come along. A source that is neither goes to the
// inherited Assign.
void TKOLVEXFieldDef::Assign(const db::TPersistent& Source) {
  auto* own = dynamic_cast<const TKOLVEXFieldDef*>(&Source);
  auto* plain = dynamic_cast<const db::TFieldDef*>(&Source);
  if (!plain) {
    db::TFieldDef::Assign(Source);
    return;
  }
  // An item may stand alone without a collection, hence the null test before each BeginUpdate and
  // EndUpdate.
  db::TCollection* coll = Collection();
  if (coll) coll->BeginUpdate();
  try {
    db::TFieldDef::Assign(Source);
    // Precision is not taken over: whatever the inherited copy brought in is set back to 0.
    SetPrecision(0);
    // The members are copied directly, without one Changed call per property. A plain source has
    // no such properties, so those already in this item keep their values.
    if (own) {
      FDefaultValue = own->FDefaultValue;
      FMinValue = own->FMinValue;
      FMaxValue = own->FMaxValue;
      FDescription = own->FDescription;
      FCharCase = own->FCharCase;
      FCompression = own->FCompression;
    }
  } catch (...) {
    // The update has to be closed on the error path too, or the collection would stay in its
    // updating state.
    if (coll) coll->EndUpdate();
    throw;
  }
  if (coll) coll->EndUpdate();
}

void TKOLVEXFieldDef::AssignTo(db::TFieldDef& Dest) const {
  // The update belongs to the collection of Dest, since this item is only read.
  db::TCollection* coll = Dest.Collection();
  if (coll) coll->BeginUpdate();
  try {
    Dest.SetFieldNo(FieldNo());
    Dest.SetName(Name());
    // Type goes before size because setting a type resets the size: ftString brings it to 20, and
    // SetSize then puts the real one, say 8, in its place.
    Dest.SetDataType(DataType());
    Dest.SetSize(Size());
    Dest.SetPrecision(0);
    Dest.SetAttributes(Attributes());
    Dest.SetInternalCalcField(false);
  } catch (...) {
    if (coll) coll->EndUpdate();
    throw;
  }
  if (coll) coll->EndUpdate();
}

// ---- TKOLVEXFieldDefs

TKOLVEXFieldDefs::TKOLVEXFieldDefs(TKOLVEXTable* Table)
    : db::TFieldDefs(Table, Table), FTable(Table) {}

// The collection creates its items here, which is what makes the static casts in Items,
// AddFieldDef, InsertFieldDef and Find valid.
std::unique_ptr<db::TCollectionItem> TKOLVEXFieldDefs::NewItem() {
  return std::make_unique<TKOLVEXFieldDef>();
}

// A negative InsertPos appends, any other value inserts at that position. The empty name is
// refused before the update begins, so there is nothing to undo at that point.
TKOLVEXFieldDef* TKOLVEXFieldDefs::AddAt(int InsertPos, int FieldNo, const std::string& Name,
                                         db::TFieldType DataType, int Size, bool Required,
                                         const std::string& DefaultValue,
                                         const std::string& MinValue, const std::string& MaxValue,
                                         const std::string& Description,
                                         db::TFieldCharCase CharCase, uint8_t Compression) {
  if (Name.empty()) db::DatabaseError(db::SFieldNameMissing, FTable);
  BeginUpdate();
  // Declared outside the try block so the handler can tell whether an item was created at all.
  TKOLVEXFieldDef* def = nullptr;
  try {
    def = InsertPos < 0 ? AddFieldDef() : InsertFieldDef(InsertPos);
    def->SetFieldNo(FieldNo);
    def->SetName(Name);
    // Type before size, as in AssignTo; the other way round the given size would be lost to the
    // type's default.
    def->SetDataType(DataType);
    def->SetSize(Size);
    def->SetRequired(Required);
    def->SetDefaultValue(DefaultValue);
    def->SetMinValue(MinValue);
    def->SetMaxValue(MaxValue);
    def->SetDescription(Description);
    def->SetCharCase(CharCase);
    def->SetCompression(Compression);
  } catch (...) {
    // The item is removed before the update ends, so the collection does not come out of it with a
    // half-filled item. Adding "Big" as ftString with size 600 fails in SetSize, when name and
    // type are already set, and leaves the count as it was. The position is asked from the item,
    // as InsertPos may be -1.
    if (def) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

// Without a field number of its own the item gets 0.
TKOLVEXFieldDef* TKOLVEXFieldDefs::Add(const std::string& Name, db::TFieldType DataType, int Size,
                                       bool Required, const std::string& DefaultValue,
                                       const std::string& MinValue, const std::string& MaxValue,
                                       const std::string& Description,
                                       db::TFieldCharCase CharCase, uint8_t Compression) {
  return AddAt(-1, 0, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue,
               Description, CharCase, Compression);
}

TKOLVEXFieldDef* TKOLVEXFieldDefs::Add(int FieldNo, const std::string& Name,
                                       db::TFieldType DataType, int Size, bool Required,
                                       const std::string& DefaultValue,
                                       const std::string& MinValue, const std::string& MaxValue,
                                       const std::string& Description,
                                       db::TFieldCharCase CharCase, uint8_t Compression) {
  return AddAt(-1, FieldNo, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue,
               Description, CharCase, Compression);
}

// InsertPos is handed on unchanged, so a negative one appends here as well.
TKOLVEXFieldDef* TKOLVEXFieldDefs::Insert(int InsertPos, const std::string& Name,
                                          db::TFieldType DataType, int Size, bool Required,
                                          const std::string& DefaultValue,
                                          const std::string& MinValue,
                                          const std::string& MaxValue,
                                          const std::string& Description,
                                          db::TFieldCharCase CharCase, uint8_t Compression) {
  return AddAt(InsertPos, 0, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue,
               Description, CharCase, Compression);
}

TKOLVEXFieldDef* TKOLVEXFieldDefs::Insert(int InsertPos, int FieldNo, const std::string& Name,
                                          db::TFieldType DataType, int Size, bool Required,
                                          const std::string& DefaultValue,
                                          const std::string& MinValue,
                                          const std::string& MaxValue,
                                          const std::string& Description,
                                          db::TFieldCharCase CharCase, uint8_t Compression) {
  return AddAt(InsertPos, FieldNo, Name, DataType, Size, Required, DefaultValue, MinValue,
               MaxValue, Description, CharCase, Compression);
}

TKOLVEXFieldDef* TKOLVEXFieldDefs::Find(const std::string& Name) const {
  return static_cast<TKOLVEXFieldDef*>(db::TFieldDefs::Find(Name));
}

void TKOLVEXFieldDefs::Update() {
  // The table's own refresh fills both lists; its flag is this collection's.
  db::TFieldDefs& platform = FTable->db::TDataSet::FieldDefs();
  // The flag is handed over first so that the platform list starts from this collection's state,
  // and is taken back afterwards because the refresh may have changed it. The qualified call above
  // is needed as the table's own FieldDefs returns this collection.
  platform.SetUpdated(Updated());
  platform.Update();
  SetUpdated(platform.Updated());
}

// ---- engine form

void FieldTypeToEngineType(db::TFieldType Type, uint8_t& DataType, uint8_t& SubType) {
  // Set first because many cases below assign only DataType. Both outputs are therefore written
  // for every input, with dtUnknown and sdtNone for a type not listed.
  SubType = sdtNone;
  switch (Type) {
    case db::ftString: case db::ftWideString: DataType = dtString; break;
    case db::ftFixedChar: DataType = dtString; SubType = sdtFixedChar; break;
    case db::ftGuid: DataType = dtString; SubType = sdtGUID; break;
    case db::ftDate: DataType = dtDate; break;
    case db::ftBlob: case db::ftParadoxOle: case db::ftDBaseOle: case db::ftTypedBinary:
    case db::ftOraBlob: case db::ftOraClob:
      DataType = dtBlob;
      break;
    case db::ftMemo: case db::ftFmtMemo: DataType = dtBlob; SubType = sdtMemo; break;
    case db::ftGraphic: DataType = dtBlob; SubType = sdtGraphic; break;
    case db::ftBoolean: DataType = dtBoolean; break;
    case db::ftSmallint: DataType = dtSmallInt; break;
    case db::ftInteger: DataType = dtInteger; break;
    case db::ftAutoInc: DataType = dtInteger; SubType = sdtAutoInc; break;
    case db::ftFloat: DataType = dtFloat; break;
    case db::ftCurrency: DataType = dtFloat; SubType = sdtMoney; break;
    case db::ftBCD: DataType = dtBCD; break;
    case db::ftBytes: DataType = dtBytes; break;
    case db::ftTime: DataType = dtTime; break;
    case db::ftDateTime: DataType = dtTimeStamp; break;
    case db::ftWord: DataType = dtWord; break;
    case db::ftVarBytes: DataType = dtVarBytes; break;
    case db::ftCursor: DataType = 17; break;
    case db::ftLargeint: DataType = dtLargeInt; break;
    case db::ftADT: DataType = 20; break;
    case db::ftArray: DataType = 21; break;
    case db::ftReference: DataType = 22; break;
    case db::ftDataSet: DataType = 23; break;
    default: DataType = dtUnknown; break;
  }
}

// The number in the record is the FieldNo argument; the number stored in Def is not read.
TKOLVEXFieldDefinition BuildEngineFieldDefinition(const TKOLVEXFieldDef& Def, uint16_t FieldNo) {
  TKOLVEXFieldDefinition d;
  d.FieldNum = FieldNo;
  d.FieldName = CutText(Def.Name(), FieldNameMaxLength);
  FieldTypeToEngineType(Def.DataType(), d.DataType, d.SubType);
  // The size means different things by type: for strings and bytes it is the length, for ftBCD the
  // number of decimals. Other types leave both members as the record initialises them, except
  // ftGuid, whose length is fixed whatever Def.Size() says.
  switch (Def.DataType()) {
    case db::ftString: case db::ftBytes: case db::ftVarBytes: case db::ftFixedChar:
    case db::ftWideString:
      d.Length = static_cast<uint16_t>(Def.Size());
      break;
    case db::ftGuid: d.Length = 38; break;
    case db::ftBCD: d.Decimals = static_cast<uint8_t>(Def.Size()); break;
    default: break;
  }
  d.Required = Def.Required();
  d.CharCase = static_cast<uint8_t>(Def.GetCharCase());
  // A text over the limit is shortened without an error. If the limit falls inside a multi-byte
  // character, that whole character is dropped.
  d.Minimum = CutText(Def.GetMinValue(), FieldValueTextMaxLength);
  d.Maximum = CutText(Def.GetMaxValue(), FieldValueTextMaxLength);
  d.Default = CutText(Def.GetDefaultValue(), FieldValueTextMaxLength);
  d.Description = CutText(Def.GetDescription(), FieldDescriptionMaxLength);
  d.Compression = Def.GetCompression();
  return d;
}

}  // namespace kolvex::comp

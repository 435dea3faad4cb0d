// The parameters of one SQL statement: TKOLVEXParam and TKOLVEXParams. The list cuts a
// statement out of a script and turns its named parameters (":Name") into "?" places and
// items (ParseStatement), holds the values the application sets, and packs them into the
// engine's positional form (field definitions plus one record buffer) for execution, or
// unpacks that form (the arguments of custom functions and server procedures).
//
// Items of one name share one value: every value accessor of an item works on the first
// item of that name in the list (its FParamRef), so ":PM1 ... :PM1" needs one value.
//
// Packed form (PackParams), per item i in list order:
//   definition i: FieldNum i, FieldName (at most 60 bytes), DataType, SubType, DataSize,
//                 DataDecimals (4 for BCD), Offset
//   buffer at Offset: | flag (1 = value present) | DataSize bytes of value |
// A BLOB value (and a text above 512 bytes, which travels as a memo) is a descriptor of
// kParamBlobDescriptorSize bytes: a 32-bit length and the native address of a copy of
// the bytes held in TKOLVEXPackedParams::BlobCopies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/storage/field_def.h"
#include "platform/dataset/collections.h"
#include "platform/dataset/types.h"
#include "platform/dataset/variant.h"

namespace db {
class TComponent;
class TField;
class TParam;
class TParams;
class TStream;
class TStrings;
}  // namespace db

namespace kolvex::comp {

class TKOLVEXParams;

// The limits of one packed statement: the engine's arrays hold 1024 parameter
// definitions and the record buffer is addressed with 16-bit offsets.
inline constexpr int kMaxPackedParams = 1024;
inline constexpr int kMaxPackedParamBytes = 65535;

class TKOLVEXParam : public db::TCollectionItem {
 public:
  TKOLVEXParam() = default;

  // The first item of this name in the list (this item when there is none before it,
  // or no list).
  TKOLVEXParam* ParamRef() const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  db::TFieldType DataType() const { return ParamRef()->FDataType; }
  // Stores the type; the value is cleared unless the owner is being designed, where it
  // is converted when it can be.
  void SetDataType(db::TFieldType Value);
  bool Bound() const { return ParamRef()->FBound; }
  void SetBound(bool Value) { ParamRef()->FBound = Value; }
  bool IsNull() const;
  // Null (Bound stays as it is).
  void Clear();

  db::Variant Value() const;
  // Bound := not Unassigned; an item without a type takes the type of the value.
  void SetValue(const db::Variant& Value);

  // Null items read as 0, false or an empty text; a boolean reads "True" / "False".
  std::string AsString() const;
  void SetAsString(const std::string& Value) { SetTyped(db::ftString, db::Variant(Value)); }
  std::string Text() const { return AsString(); }
  // Sets the value without touching the type.
  void SetText(const std::string& Value) { SetValue(db::Variant(Value)); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value) { SetTyped(db::ftInteger, db::Variant(Value)); }
  int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(int32_t Value) { SetTyped(db::ftSmallint, db::Variant(int16_t(Value))); }
  int32_t AsWord() const { return AsInteger(); }
  void SetAsWord(int32_t Value) { SetTyped(db::ftWord, db::Variant(uint16_t(Value))); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value) { SetTyped(db::ftLargeint, db::Variant(Value)); }
  double AsFloat() const;
  void SetAsFloat(double Value) { SetTyped(db::ftFloat, db::Variant(Value)); }
  rtl::Currency AsCurrency() const;
  void SetAsCurrency(rtl::Currency Value) { SetTyped(db::ftCurrency, db::Variant(Value)); }
  rtl::Currency AsBCD() const { return AsCurrency(); }
  void SetAsBCD(rtl::Currency Value) { SetTyped(db::ftBCD, db::Variant(Value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool Value) { SetTyped(db::ftBoolean, db::Variant(Value)); }
  rtl::TDateTime AsDateTime() const;
  void SetAsDateTime(rtl::TDateTime Value) { SetTyped(db::ftDateTime, db::Variant::Date(Value)); }
  rtl::TDateTime AsDate() const { return AsDateTime(); }
  void SetAsDate(rtl::TDateTime Value) { SetTyped(db::ftDate, db::Variant::Date(Value)); }
  rtl::TDateTime AsTime() const { return AsDateTime(); }
  void SetAsTime(rtl::TDateTime Value) { SetTyped(db::ftTime, db::Variant::Date(Value)); }
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& Value) { SetTyped(db::ftMemo, db::Variant(Value)); }
  // Raw bytes, kept as a text of those bytes.
  std::string AsBlob() const { return AsString(); }
  void SetAsBlob(const std::string& Value) { SetTyped(db::ftBlob, db::Variant(Value)); }

  // The field's type (a fixed-width text field gives ftFixedChar, a memo above 512
  // bytes ftString) and Value; Bound is set.
  void AssignFieldValue(const db::TField& Field, const db::Variant& Value);
  // The same with the field's own value, and the field's name.
  void AssignField(const db::TField& Field);

  // The whole stream from its start becomes the value, of type BlobType.
  void LoadFromStream(db::TStream& Stream, db::TFieldType BlobType);
  void LoadFromFile(const std::string& FileName, db::TFieldType BlobType);
  // Writes the bytes of AsString from the stream's start.
  void SaveToStream(db::TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

  // The binary value form of the type (see PackParams); ftUnknown and the types the
  // engine has no parameter for raise the framework's type errors.
  int GetDataSize() const;
  void GetData(void* Buffer) const;
  void SetData(const void* Buffer);
  // Size raw bytes; the type becomes ftBlob unless it is a BLOB kind already.
  void SetBlobData(const void* Buffer, int Size);

  void Assign(const db::TPersistent& Source) override;
  std::string DisplayName() const override {
    return FName.empty() ? db::TCollectionItem::DisplayName() : FName;
  }
  std::string ClassName() const override { return "TKOLVEXParam"; }
  // Into a field, a framework parameter, or a table or query (a saved table stream).
  void AssignTo(db::TPersistent& Dest) const override;

 private:
  friend class TKOLVEXParams;
  void SetTyped(db::TFieldType Type, const db::Variant& Value);
  const db::TComponent* OwnerComponent() const;
  [[noreturn]] void TypeError() const;

  mutable TKOLVEXParam* FParamRef = nullptr;
  db::Variant FData;
  bool FNull = true;
  std::string FName;
  db::TFieldType FDataType = db::ftUnknown;
  bool FBound = false;
};

// What PackParams gives the engine; the BLOB copies live as long as this object.
struct TKOLVEXPackedParams {
  std::vector<TKOLVEXFieldDefinition> Definitions;
  std::vector<uint8_t> Buffer;
  std::vector<std::unique_ptr<std::string>> BlobCopies;
  uint16_t Count() const { return static_cast<uint16_t>(Definitions.size()); }
};

class TKOLVEXParams : public db::TOwnedCollection {
 public:
  explicit TKOLVEXParams(db::TPersistent* Owner = nullptr) : db::TOwnedCollection(Owner) {}

  // The item at Index as the list shows it: resolved through its FParamRef.
  TKOLVEXParam* Items(int Index) const;
  TKOLVEXParam* operator[](int Index) const { return Items(Index); }
  // The item itself, not resolved.
  TKOLVEXParam* RawItems(int Index) const {
    return static_cast<TKOLVEXParam*>(db::TCollection::Items(Index));
  }
  TKOLVEXParam* CreateParam(db::TFieldType FldType, const std::string& ParamName);
  // The first item of that name (case-insensitive), or null.
  TKOLVEXParam* FindParam(const std::string& Value) const;
  // "パラメータ '%s' が見つかりません" when there is none.
  TKOLVEXParam* ParamByName(const std::string& Value) const;
  // Each item of Value sets the item of the same name here, when there is one.
  void AssignValues(const TKOLVEXParams& Value);
  void AssignValues(const db::TParams& Value);
  bool IsEqual(const TKOLVEXParams& Value) const;

  // Cuts the statement starting at Pos (1-based byte position) out of SQL and returns
  // its text with every named parameter replaced by "?". Pos, Line and Column move to
  // the next statement (Column counts characters); LastLine and LastColumn receive where
  // this statement starts. With DoCreate the list is cleared and an item is added per
  // named parameter.
  std::string ParseStatement(const std::string& SQL, int32_t& Pos, int32_t& Line,
                             int32_t& Column, int32_t& LastLine, int32_t& LastColumn,
                             bool DoCreate);

  // The engine's positional form of the items. A statement with more than
  // kMaxPackedParams items or more than kMaxPackedParamBytes bytes of values is refused
  // with a database error; so is an item without a type ("No parameter type for
  // parameter '%s'").
  void PackParams(TKOLVEXPackedParams& Packed) const;
  // Clears the list and adds one item per definition with its value from Buffer.
  void UnpackParams(int Count, const TKOLVEXFieldDefinition* Definitions, const uint8_t* Buffer);

  void Assign(const db::TPersistent& Source) override;
  std::string ClassName() const override { return "TKOLVEXParams"; }

 // Into another list, or into the framework's parameter list.
  void AssignTo(db::TPersistent& Dest) const override;

 protected:
  std::unique_ptr<db::TCollectionItem> NewItem() override {
    return std::make_unique<TKOLVEXParam>();
  }
  void Update(db::TCollectionItem* Item) override;

 private:
  friend class TKOLVEXParam;
  void ClearParamRefs() const;
};

// The engine data type and sub-type of a field type, as parameters and custom functions
// declare them; false for a type the engine has no parameter for. A text longer than
// 512 bytes is the caller's to turn into a memo.
bool ParamTypeToEngineType(db::TFieldType Type, uint8_t& DataType, uint8_t& SubType);
// The field type a packed definition's engine type stands for.
db::TFieldType EngineTypeToParamType(uint8_t DataType, uint8_t SubType);

}  // namespace kolvex::comp

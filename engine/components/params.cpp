// Statement parameters: values, the statement cutter, and the packed engine form.
#include "engine/components/params.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/components/named_items.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/core/data_types.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/text/locale.h"
#include "engine/expr/expr_token.h"
#include "platform/dataset/bcd.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/params.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/strings.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"

namespace kolvex::comp {

using db::Variant;

namespace {

// The longest text that still travels as a string; longer ones go as a memo.
constexpr size_t kMaxStringParamBytes = 512;

// Picks the field type SetValue gives a parameter that has no type yet. A Currency becomes ftBCD,
// not ftCurrency, so it is packed as a decimal and not as a double. A kind without a case, such as
// Null or a byte array, gives ftUnknown, which leaves the type open for a later value to settle.
db::TFieldType TypeOfVariant(const Variant& Value) {
  switch (Value.Type()) {
    case db::varSmallint: case db::varByte: return db::ftSmallint;
    case db::varInteger: case db::varLongWord: return db::ftInteger;
    case db::varSingle: case db::varDouble: return db::ftFloat;
    case db::varCurrency: return db::ftBCD;
    case db::varDate: return db::ftDateTime;
    case db::varString: return db::ftString;
    case db::varBoolean: return db::ftBoolean;
    case db::varWord: return db::ftWord;
    case db::varInt64: return db::ftLargeint;
    default: return db::ftUnknown;
  }
}

// The variant a value of the field type is held as; Unassigned when it cannot be.
Variant ConvertToType(const Variant& Value, db::TFieldType Type) {
  // A value that will not convert, such as the text "abc" for ftInteger, ends as Unassigned and
  // not as an error: SetDataType tests for that result and makes the parameter null.
  try {
    switch (Type) {
      case db::ftString: case db::ftFixedChar: case db::ftWideString: case db::ftGuid:
      case db::ftMemo: case db::ftFmtMemo: case db::ftBlob: case db::ftGraphic:
        return Variant(Value.AsString());
      case db::ftSmallint: return Variant(int16_t(Value.AsInteger()));
      case db::ftInteger: case db::ftAutoInc: return Variant(Value.AsInteger());
      case db::ftWord: return Variant(uint16_t(Value.AsInteger()));
      case db::ftLargeint: return Variant(Value.AsInt64());
      case db::ftFloat: return Variant(Value.AsFloat());
      case db::ftCurrency: case db::ftBCD: return Variant(Value.AsCurrency());
      case db::ftBoolean: return Variant(Value.AsBoolean());
      case db::ftDate: case db::ftTime: case db::ftDateTime:
        return Variant::Date(Value.AsDateTime());
      default: return Variant();
    }
  } catch (const std::exception&) {
    // Swallowing the exception is what lets a change of type go through even when the old value
    // has no meaning under the new type.
    return Variant();
  }
}

// Copies the bytes in the order the host holds them. It goes through memcpy because packed values
// follow a one-byte flag and so may lie at addresses not aligned for their type.
void PutLE(uint8_t* P, const void* Value, size_t Size) { std::memcpy(P, Value, Size); }

// The reading side of PutLE: it copies into a local first, since the buffer may not be aligned for
// T.
template <typename T>
T Get(const void* Buffer) {
  T value;
  std::memcpy(&value, Buffer, sizeof(T));
  return value;
}

// UTF-8 lead byte to sequence length (1 for stray continuation bytes).
size_t SequenceLength(const std::string& S, size_t I) {
  const unsigned char c = static_cast<unsigned char>(S[I]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text is shortened to the bytes that are there, so callers
  // can add the result to their index without passing the end. A lone 0xE3 as the last byte gives
  // 1 instead of 3.
  if (I + n > S.size()) n = S.size() - I;
  // Stops before the first byte that is not a continuation byte. For 0xE3 followed by "A" the
  // result is 1, so the "A" is still seen as a character of its own and a quote or semicolon after
  // a broken sequence is not swallowed.
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(S[I + k]) & 0xC0) != 0x80) return k;
  return n;
}

// Matches the three bytes E3 80 80, the UTF-8 form of U+3000. The length test comes first, so the
// later bytes are read only when they exist.
bool IsIdeographicSpace(const std::string& S, size_t I) {
  return I + 2 < S.size() + 0 && static_cast<unsigned char>(S[I]) == 0xE3 &&
         static_cast<unsigned char>(S[I + 1]) == 0x80 &&
         static_cast<unsigned char>(S[I + 2]) == 0x80;
}

// Blank: control characters, the space and the ideographic space.
size_t BlankLength(const std::string& S, size_t I) {
  // The byte is compared as unsigned; as a signed char, the bytes of non-ASCII characters would be
  // negative and pass for control characters.
  const unsigned char c = static_cast<unsigned char>(S[I]);
  if (c <= 32) return 1;
  if (IsIdeographicSpace(S, I)) return 3;
  return 0;
}

// Name character: ASCII letters, digits, "_", "!", "$", "@", and every other
// character outside ASCII (Japanese names) except the ideographic space.
size_t NameCharLength(const std::string& S, size_t I) {
  const unsigned char c = static_cast<unsigned char>(S[I]);
  if (c < 0x80) {
    const bool name = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '!' || c == '$' || c == '@';
    return name ? 1 : 0;
  }
  // This test must come before SequenceLength, which would return 3 for the ideographic space and
  // make it part of the name. With it, a parameter name ends at that space as it does at an ASCII
  // one.
  if (IsIdeographicSpace(S, I)) return 0;
  return SequenceLength(S, I);
}

struct TypeName {
  const char* Name;
  db::TFieldType Type;
};
// The type names accepted after "::" in a statement. Several names may lead to one type, and
// TypeOfName takes the first entry that matches, so a name listed twice would use the earlier
// entry.
constexpr TypeName kTypeNames[] = {
    {"SMALLINT", db::ftSmallint}, {"WORD", db::ftWord}, {"INTEGER", db::ftInteger},
    {"INT", db::ftInteger}, {"LARGEINT", db::ftLargeint}, {"AUTOINC", db::ftAutoInc},
    {"DECIMAL", db::ftBCD}, {"NUMERIC", db::ftBCD}, {"FLOAT", db::ftFloat},
    {"MONEY", db::ftCurrency}, {"CHARACTER", db::ftFixedChar}, {"CHAR", db::ftFixedChar},
    {"VARCHAR", db::ftString}, {"WIDECHAR", db::ftWideString}, {"GUID", db::ftGuid},
    {"BYTES", db::ftBytes}, {"BINARY", db::ftBytes}, {"VARBYTES", db::ftVarBytes},
    {"VARBINARY", db::ftVarBytes}, {"DATE", db::ftDate}, {"TIME", db::ftTime},
    {"TIMESTAMP", db::ftDateTime}, {"BOOLEAN", db::ftBoolean}, {"BOOL", db::ftBoolean},
    {"BIT", db::ftBoolean}, {"LONGVARBINARY", db::ftBlob}, {"BLOB", db::ftBlob},
    {"LONGVARCHAR", db::ftMemo}, {"MEMO", db::ftMemo}, {"GRAPHIC", db::ftGraphic}};

// Matches without regard to case. An unknown or empty name is no error here: it gives ftUnknown,
// and the parameter is created without a type.
db::TFieldType TypeOfName(const std::string& Name) {
  for (const TypeName& t : kTypeNames)
    if (db::SameText(Name, t.Name)) return t.Type;
  return db::ftUnknown;
}

// The last day a stored date may hold (9999-12-31; day 1 is 0001-01-01).
constexpr int32_t kMaxStoredDay = 3652059;

// Refuses the value of the parameter Name as the engine refuses any value no field of its
// type holds.
[[noreturn]] void RaiseInvalidValue(const std::string& Name) {
  ErrorContext context;
  context.FieldName = Name;
  RaiseEngineError(KOLVEX_INVALIDVALUE, context);
}

// Whether a date-time is a number whose day lies in the calendar a stored date holds: a
// NaN or infinite one, or one past it, has no day number (nor an integer to cast to).
bool DateTimeInCalendar(rtl::TDateTime Value) {
  if (!std::isfinite(Value)) return false;
  // The day is worked out as a double and compared before DayNumber casts it, because casting a
  // double outside the range of int32_t is undefined.
  const double day = std::floor(Value) + rtl::DateDelta;
  return day >= 1 && day <= kMaxStoredDay;
}

// The day number of a date-time DateTimeInCalendar accepts.
int32_t DayNumber(rtl::TDateTime Value) {
  // Moves from date-time days, where 0 is 1899-12-30, to stored days, where 1 is 0001-01-01. A
  // value of 2.25 has the floor 2 and gives 2 + 693594 = 693596.
  return static_cast<int32_t>(std::floor(Value)) + rtl::DateDelta;
}

// Takes the time from the fraction alone, so the date part has no influence. For 2.25 the fraction
// is 0.25 and the result 21,600,000, which is 06:00.
int32_t MillisecondsOfDay(rtl::TDateTime Value) {
  const double frac = std::fabs(Value - std::trunc(Value));
  int64_t ms = db::RoundHalfAway(frac * rtl::MSecsPerDay);
  // Rounding a fraction just below 1 can give 86,400,000, which is no time of this day. It is held
  // at 86,399,999 rather than carried into the next day, because DayNumber works out the day
  // separately and would not follow.
  if (ms >= rtl::MSecsPerDay) ms = rtl::MSecsPerDay - 1;
  return static_cast<int32_t>(ms);
}

// A range test, so it depends on the order of the field type enumeration: a type placed between
// ftBlob and ftTypedBinary counts as a blob here.
bool IsBlobKind(db::TFieldType T) { return T >= db::ftBlob && T <= db::ftTypedBinary; }

}  // namespace

// Maps a parameter's type to the engine's type and subtype, and returns false with dtUnknown for
// one the engine has no form for; PackParams turns that into an error. SubType is reset first, so
// cases without a subtype leave no old value in the caller's variable.
bool ParamTypeToEngineType(db::TFieldType Type, uint8_t& DataType, uint8_t& SubType) {
  SubType = sdtNone;
  switch (Type) {
    case db::ftBlob: case db::ftParadoxOle: case db::ftDBaseOle: case db::ftTypedBinary:
      DataType = dtBlob; return true;
    case db::ftMemo: case db::ftFmtMemo: DataType = dtBlob; SubType = sdtMemo; return true;
    case db::ftGraphic: DataType = dtBlob; SubType = sdtGraphic; return true;
    case db::ftString: case db::ftWideString: DataType = dtString; return true;
    case db::ftFixedChar: DataType = dtString; SubType = sdtFixedChar; return true;
    case db::ftGuid: DataType = dtString; SubType = sdtGUID; return true;
    case db::ftSmallint: DataType = dtSmallInt; return true;
    case db::ftInteger: DataType = dtInteger; return true;
    case db::ftAutoInc: DataType = dtInteger; SubType = sdtAutoInc; return true;
    case db::ftWord: DataType = dtWord; return true;
    case db::ftBoolean: DataType = dtBoolean; return true;
    case db::ftFloat: DataType = dtFloat; return true;
    // Currency travels as a double marked sdtMoney, while ftBCD below has a decimal type of its
    // own. GetDataSize and GetData follow the same split, with 8 bytes for the one and 34 for the
    // other.
    case db::ftCurrency: DataType = dtFloat; SubType = sdtMoney; return true;
    case db::ftBCD: DataType = dtBCD; return true;
    case db::ftDate: DataType = dtDate; return true;
    case db::ftTime: DataType = dtTime; return true;
    case db::ftDateTime: DataType = dtTimeStamp; return true;
    case db::ftBytes: DataType = dtBytes; return true;
    case db::ftVarBytes: DataType = dtVarBytes; return true;
    case db::ftLargeint: DataType = dtLargeInt; return true;
    default: DataType = dtUnknown; return false;
  }
}

// The way back from ParamTypeToEngineType, though not an exact inverse, since several parameter
// types share one engine form. ftWideString goes out as dtString and comes back as ftString;
// ftFmtMemo comes back as ftMemo, and the OLE types as ftBlob.
db::TFieldType EngineTypeToParamType(uint8_t DataType, uint8_t SubType) {
  switch (DataType) {
    case dtString:
      return SubType == sdtFixedChar ? db::ftFixedChar : SubType == sdtGUID ? db::ftGuid : db::ftString;
    case dtDate: return db::ftDate;
    case dtBlob:
      if (SubType == sdtMemo || SubType == 24 || SubType == 33) return db::ftMemo;
      if (SubType == sdtGraphic) return db::ftGraphic;
      return db::ftBlob;
    case dtBoolean: return db::ftBoolean;
    case dtSmallInt: return db::ftSmallint;
    case dtInteger: return SubType == sdtAutoInc ? db::ftAutoInc : db::ftInteger;
    case dtFloat: return SubType == sdtMoney ? db::ftCurrency : db::ftFloat;
    case dtBCD: return db::ftBCD;
    case dtBytes: return db::ftBytes;
    case dtTime: return db::ftTime;
    case dtTimeStamp: return db::ftDateTime;
    case dtWord: return db::ftWord;
    case 13: return db::ftInteger;
    case dtVarBytes: return db::ftVarBytes;
    case dtLargeInt: case 19: return db::ftLargeint;
    default: return db::ftUnknown;
  }
}

// ---- TKOLVEXParam -----------------------------------------------------------------

TKOLVEXParam* TKOLVEXParam::ParamRef() const {
  // The item that holds the settings for this name is looked up once and cached. The cache is a
  // bare pointer to a sibling, so whatever changes names or the list's items has to call
  // ClearParamRefs. Outside a TKOLVEXParams list the cast gives null and the parameter refers to
  // itself.
  if (FParamRef == nullptr)
    FParamRef = FirstItemOfName(const_cast<TKOLVEXParam*>(this),
                                dynamic_cast<const TKOLVEXParams*>(Collection()),
                                [](const TKOLVEXParam* P) -> const std::string& { return P->FName; });
  return FParamRef;
}

// Finds the component that owns the list, for error messages and the design-time test. It is null
// for a parameter outside a list or a list whose owner is no component.
const db::TComponent* TKOLVEXParam::OwnerComponent() const {
  if (Collection() == nullptr) return nullptr;
  return dynamic_cast<const db::TComponent*>(Collection()->Owner());
}

void TKOLVEXParam::SetName(const std::string& Value) {
  if (Value == FName) return;
  FName = Value;
  // The whole list is cleared, not just this item, because other items may have deferred to this
  // one under its old name or must defer to it under the new one. With "a", "b", "b", renaming the
  // first to "b" makes it the holder of the settings for the other two.
  if (auto* list = dynamic_cast<TKOLVEXParams*>(Collection())) list->ClearParamRefs();
  else FParamRef = nullptr;
}

void TKOLVEXParam::SetDataType(db::TFieldType Value) {
  TKOLVEXParam* ref = ParamRef();
  ref->FDataType = Value;
  // While the owner is being designed, an existing value is converted and kept if it can be.
  // Otherwise a change of type drops the value and leaves the parameter null, so code that sets
  // both must set the type first.
  const db::TComponent* owner = OwnerComponent();
  if (owner && owner->ComponentState().Contains(db::csDesigning) && !ref->IsNull()) {
    ref->FData = ConvertToType(ref->FData, Value);
    if (ref->FData.IsEmpty()) ref->FNull = true;
  } else {
    ref->FData = Variant();
    ref->FNull = true;
  }
}

bool TKOLVEXParam::IsNull() const {
  const TKOLVEXParam* ref = ParamRef();
  // Both tests are needed: FNull marks a parameter that was cleared, while the data itself may
  // hold a Null or Unassigned variant.
  return ref->FNull || ref->FData.IsClear();
}

void TKOLVEXParam::Clear() {
  // Leaves the type and FBound as they were. Callers that need a certain bound state, such as
  // Assign and AssignFieldValue, set it themselves afterwards.
  TKOLVEXParam* ref = ParamRef();
  ref->FNull = true;
  ref->FData = Variant();
}

Variant TKOLVEXParam::Value() const {
  // Gives Null for a parameter without a value, so a caller does not have to tell Null from
  // Unassigned.
  if (IsNull()) return db::Null();
  return ParamRef()->FData;
}

void TKOLVEXParam::SetValue(const Variant& Value) {
  TKOLVEXParam* ref = ParamRef();
  // Null and Unassigned differ here: both make the parameter null, but Null counts as a bound
  // value and Unassigned takes the binding away.
  ref->FBound = !Value.IsEmpty();
  ref->FNull = Value.IsClear();
  // The type is taken from the value only while none is set. An ftInteger parameter given the text
  // "12" stays ftInteger, with the text kept as it is and converted when AsInteger reads it.
  if (ref->FDataType == db::ftUnknown) ref->FDataType = TypeOfVariant(Value);
  ref->FData = Value;
}

void TKOLVEXParam::SetTyped(db::TFieldType Type, const Variant& Value) {
  // The type has to be in place before SetValue runs, which would otherwise derive one for an
  // untyped parameter: text meant as ftMemo would become ftString.
  ParamRef()->FDataType = Type;
  SetValue(Value);
}

std::string TKOLVEXParam::AsString() const {
  if (IsNull()) return "";
  const TKOLVEXParam* ref = ParamRef();
  // The parameter's type decides before the variant's: with ftBoolean, a stored integer 1 reads as
  // "True". Byte arrays are returned as raw bytes, zero bytes included, so the result need not be
  // text.
  if (ref->FDataType == db::ftBoolean) return ref->FData.AsBoolean() ? "True" : "False";
  if (ref->FData.Type() == db::varBytes) return ref->FData.AsBytes();
  return ref->FData.AsString();
}

// This getter and the numeric, boolean and date ones after it read null as zero or false, so a
// caller that must tell null from zero has to ask IsNull. Otherwise the variant converts the
// value, whatever the parameter's type.
int32_t TKOLVEXParam::AsInteger() const { return IsNull() ? 0 : ParamRef()->FData.AsInteger(); }
int64_t TKOLVEXParam::AsLargeInt() const { return IsNull() ? 0 : ParamRef()->FData.AsInt64(); }
double TKOLVEXParam::AsFloat() const { return IsNull() ? 0 : ParamRef()->FData.AsFloat(); }
rtl::Currency TKOLVEXParam::AsCurrency() const {
  return IsNull() ? rtl::Currency{} : ParamRef()->FData.AsCurrency();
}
bool TKOLVEXParam::AsBoolean() const { return !IsNull() && ParamRef()->FData.AsBoolean(); }
rtl::TDateTime TKOLVEXParam::AsDateTime() const {
  return IsNull() ? 0 : ParamRef()->FData.AsDateTime();
}

void TKOLVEXParam::AssignFieldValue(const db::TField& Field, const Variant& Value) {
  db::TFieldType type = Field.DataType();
  if (type == db::ftString) {
    if (auto* s = dynamic_cast<const db::TStringField*>(&Field); s && s->FixedChar())
      type = db::ftFixedChar;
  }
  // A memo field with a size above 512 gives a string parameter. PackParams looks at the actual
  // length again and still sends text of more than 512 bytes as a memo.
  if (type == db::ftMemo && Field.Size() > 512) type = db::ftString;
  TKOLVEXParam* ref = ParamRef();
  ref->FDataType = type;
  if (Value.IsClear()) Clear();
  else SetValue(Value);
  // Set last, because Clear leaves FBound alone and SetValue derives it from the value. A null
  // field thus counts as bound, as null.
  ref->FBound = true;
}

void TKOLVEXParam::AssignField(const db::TField& Field) {
  // The value goes in before the name. SetName resets the cached reference, and under the new name
  // this parameter may defer to another item, which would then receive the value.
  AssignFieldValue(Field, Field.Value());
  SetName(Field.FieldName());
}

void TKOLVEXParam::LoadFromStream(db::TStream& Stream, db::TFieldType BlobType) {
  // Reads the stream from its start wherever the caller left it. The type is set directly and not
  // by SetDataType, as SetValue replaces the old value anyway.
  Stream.SetPosition(0);
  const std::string bytes = Stream.ReadAll();
  ParamRef()->FDataType = BlobType;
  SetValue(Variant(bytes));
}

void TKOLVEXParam::LoadFromFile(const std::string& FileName, db::TFieldType BlobType) {
  db::TFileStream stream(FileName, db::fmOpenRead | db::fmShareDenyWrite);
  LoadFromStream(stream, BlobType);
}

void TKOLVEXParam::SaveToStream(db::TStream& Stream) const {
  const std::string bytes = AsString();
  Stream.SetPosition(0);
  Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TKOLVEXParam::SaveToFile(const std::string& FileName) const {
  db::TFileStream stream(FileName, db::fmCreate);
  SaveToStream(stream);
}

void TKOLVEXParam::TypeError() const {
  // Does not return: both branches raise, the first for a parameter that was given no type, the
  // second for a type that has no buffer form in the calling method. The switches that end in it
  // rely on that.
  const db::TFieldType type = DataType();
  if (type == db::ftUnknown)
    db::DatabaseErrorFmt(db::SUnknownFieldType, {FName}, OwnerComponent());
  db::DatabaseErrorFmt(db::SUnsupportedFieldType, {FName}, OwnerComponent());
}

// The number of bytes GetData writes for the current value. PackParams sizes its buffer with it,
// so a change to a case here needs the same change there, or the write runs into the next value.
int TKOLVEXParam::GetDataSize() const {
  switch (DataType()) {
    case db::ftString: case db::ftMemo: case db::ftFixedChar: case db::ftWideString:
    case db::ftGuid:
      // One byte more than the text, for the closing zero that GetData adds: "ab" takes 3.
      return static_cast<int>(AsString().size()) + 1;
    case db::ftSmallint: case db::ftWord: case db::ftBoolean: return 2;
    case db::ftInteger: case db::ftAutoInc: case db::ftDate: case db::ftTime: return 4;
    case db::ftFloat: case db::ftCurrency: case db::ftDateTime: case db::ftLargeint: return 8;
    // One byte of precision, one of sign and places, and 32 of packed digits, in the order GetData
    // writes them.
    case db::ftBCD: return 34;
    case db::ftBytes: case db::ftVarBytes: {
      const Variant v = Value();
      return v.Type() == db::varBytes ? static_cast<int>(v.AsBytes().size()) : 0;
    }
    case db::ftBlob: case db::ftGraphic: case db::ftFmtMemo: case db::ftParadoxOle:
    case db::ftDBaseOle: case db::ftTypedBinary:
      return static_cast<int>(AsString().size());
    default: TypeError();
  }
}

void TKOLVEXParam::GetData(void* Buffer) const {
  // The buffer must have room for GetDataSize bytes; nothing here checks it. A null number is
  // written as zero and null text as a lone zero byte, so the buffer alone does not show null, and
  // PackParams keeps a separate flag for it.
  auto* p = static_cast<uint8_t*>(Buffer);
  switch (DataType()) {
    case db::ftString: case db::ftMemo: case db::ftFixedChar: case db::ftWideString:
    case db::ftGuid: {
      const std::string s = AsString();
      std::memcpy(p, s.data(), s.size());
      p[s.size()] = 0;
      return;
    }
    case db::ftSmallint: { const int16_t v = int16_t(AsInteger()); PutLE(p, &v, 2); return; }
    case db::ftWord: { const uint16_t v = uint16_t(AsInteger()); PutLE(p, &v, 2); return; }
    case db::ftBoolean: { const int16_t v = AsBoolean() ? 1 : 0; PutLE(p, &v, 2); return; }
    case db::ftInteger: case db::ftAutoInc: { const int32_t v = AsInteger(); PutLE(p, &v, 4); return; }
    case db::ftDate: {
      const rtl::TDateTime t = AsDateTime();
      if (!DateTimeInCalendar(t)) RaiseInvalidValue(FName);
      const int32_t v = DayNumber(t);
      PutLE(p, &v, 4);
      return;
    }
    case db::ftTime: {
      const rtl::TDateTime t = AsDateTime();
      // Only a NaN or an infinity is refused. The calendar test of the date cases is not needed,
      // since MillisecondsOfDay ignores the day.
      if (!std::isfinite(t)) RaiseInvalidValue(FName);
      const int32_t v = MillisecondsOfDay(t);
      PutLE(p, &v, 4);
      return;
    }
    case db::ftFloat: { const double v = AsFloat(); PutLE(p, &v, 8); return; }
    case db::ftCurrency: { const double v = AsCurrency().ToDouble(); PutLE(p, &v, 8); return; }
    case db::ftDateTime: {
      const rtl::TDateTime t = AsDateTime();
      if (!DateTimeInCalendar(t)) RaiseInvalidValue(FName);
      // Milliseconds counted from stored day 0, as a double, since the product is far beyond 32
      // bits. For 2.25 it is 693596 * 86,400,000 + 21,600,000 = 59,926,716,000,000.
      const double v = double(DayNumber(t)) * rtl::MSecsPerDay + MillisecondsOfDay(t);
      PutLE(p, &v, 8);
      return;
    }
    case db::ftLargeint: { const int64_t v = AsLargeInt(); PutLE(p, &v, 8); return; }
    case db::ftBCD: {
      // The decimal is made from a Currency, which holds four places, so further digits of the
      // value are gone by now. PackParams states the same 4 in DataDecimals.
      const db::TBcd bcd = db::CurrencyToBcd(AsCurrency(), 4);
      p[0] = bcd.Precision;
      p[1] = bcd.SignSpecialPlaces;
      std::memcpy(p + 2, bcd.Fraction.data(), bcd.Fraction.size());
      return;
    }
    case db::ftBytes: case db::ftVarBytes: {
      const Variant v = Value();
      if (v.Type() == db::varBytes) std::memcpy(p, v.AsBytes().data(), v.AsBytes().size());
      return;
    }
    case db::ftBlob: case db::ftGraphic: case db::ftFmtMemo: case db::ftParadoxOle:
    case db::ftDBaseOle: case db::ftTypedBinary: {
      const std::string s = AsString();
      std::memcpy(p, s.data(), s.size());
      return;
    }
    default: TypeError();
  }
}

// Reads the layout GetData writes, chosen by the parameter's type, which must therefore be set
// beforehand. ftBytes and the binary blob types end in TypeError, because a bare pointer does not
// tell their length; SetBlobData takes one.
void TKOLVEXParam::SetData(const void* Buffer) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  switch (DataType()) {
    case db::ftString: case db::ftMemo: case db::ftFixedChar: case db::ftWideString:
    case db::ftGuid:
      // Reads up to the first zero byte, so the caller must ensure there is one. UnpackParams does
      // not come this way for strings but limits the read to the size in the definition.
      SetValue(Variant(std::string(reinterpret_cast<const char*>(p))));
      return;
    case db::ftSmallint: SetValue(Variant(Get<int16_t>(p))); return;
    case db::ftWord: SetValue(Variant(Get<uint16_t>(p))); return;
    case db::ftBoolean: SetValue(Variant(Get<int16_t>(p) != 0)); return;
    case db::ftInteger: case db::ftAutoInc: SetValue(Variant(Get<int32_t>(p))); return;
    case db::ftDate:
      SetValue(Variant::Date(rtl::TimeStampToDateTime({0, Get<int32_t>(p)})));
      return;
    case db::ftTime:
      // The date given is DateDelta, which is day 0 of a date-time, so the result is the bare
      // time: 21,600,000 gives 0.25.
      SetValue(Variant::Date(rtl::TimeStampToDateTime({Get<int32_t>(p), rtl::DateDelta})));
      return;
    case db::ftFloat: SetValue(Variant(Get<double>(p))); return;
    case db::ftCurrency: SetValue(Variant(db::DoubleToCurrency(Get<double>(p)))); return;
    case db::ftDateTime: {
      const double ms = Get<double>(p);
      // Splits the number as GetData joined it: 59,926,716,000,000 / 86,400,000 has the floor
      // 693596, and the 21,600,000 left over is the time. The tests below come before the casts to
      // int32_t, which need a finite number in range.
      const double day = std::floor(ms / rtl::MSecsPerDay);
      // A value from the engine (or over a connection) that is no stored timestamp has no
      // date-time to cast to: refused as any date-time outside the calendar.
      if (!std::isfinite(ms) || day < 1 || day > kMaxStoredDay)
        throw rtl::EConvertError("'" + std::to_string(ms) + "' is not a valid timestamp");
      rtl::TimeStamp stamp;
      stamp.Date = static_cast<int32_t>(day);
      stamp.Time = static_cast<int32_t>(ms - day * rtl::MSecsPerDay);
      SetValue(Variant::Date(rtl::TimeStampToDateTime(stamp)));
      return;
    }
    case db::ftLargeint: SetValue(Variant(Get<int64_t>(p))); return;
    case db::ftBCD: {
      db::TBcd bcd;
      bcd.Precision = p[0];
      bcd.SignSpecialPlaces = p[1];
      std::memcpy(bcd.Fraction.data(), p + 2, bcd.Fraction.size());
      SetValue(Variant(db::BcdToCurrency(bcd)));
      return;
    }
    default: TypeError();
  }
}

void TKOLVEXParam::SetBlobData(const void* Buffer, int Size) {
  TKOLVEXParam* ref = ParamRef();
  // A blob type already chosen is kept, so a memo stays a memo; another type, or none, becomes
  // ftBlob. A negative Size is taken as empty.
  if (!IsBlobKind(ref->FDataType)) ref->FDataType = db::ftBlob;
  SetValue(Variant(std::string(static_cast<const char*>(Buffer), size_t(std::max(0, Size)))));
}

void TKOLVEXParam::Assign(const db::TPersistent& Source) {
  if (auto* p = dynamic_cast<const TKOLVEXParam*>(&Source)) {
    // The settings are read from the item the source defers to and written to the one this
    // parameter defers to, while the name comes from the source itself. FBound is copied after the
    // value because SetValue sets it, and the name goes last so that the writes still reach the
    // item found before it.
    const TKOLVEXParam* from = p->ParamRef();
    TKOLVEXParam* ref = ParamRef();
    ref->FDataType = from->FDataType;
    if (p->IsNull()) Clear();
    else SetValue(from->FData);
    ref->FBound = from->FBound;
    SetName(p->FName);
    return;
  }
  if (auto* p = dynamic_cast<const db::TParam*>(&Source)) {
    TKOLVEXParam* ref = ParamRef();
    ref->FDataType = p->DataType();
    const Variant v = p->Value();
    if (p->IsNull()) Clear();
    else if (v.Type() == db::varBytes) SetValue(Variant(v.AsBytes()));
    else SetValue(v);
    ref->FBound = p->Bound();
    SetName(p->Name());
    return;
  }
  if (auto* f = dynamic_cast<const db::TField*>(&Source)) {
    AssignField(*f);
    return;
  }
  if (auto* s = dynamic_cast<const db::TStrings*>(&Source)) {
    // A string list is joined into one text and held as a memo, line breaks included.
    SetAsMemo(s->Text());
    return;
  }
  if (auto* t = dynamic_cast<const TKOLVEXDataSet*>(&Source)) {
    // A dataset becomes a blob with its streamed contents; AssignTo reads the same form back into
    // a dataset.
    db::TMemoryStream stream;
    const_cast<TKOLVEXDataSet*>(t)->SaveToStream(stream);
    LoadFromStream(stream, db::ftBlob);
    return;
  }
  db::TCollectionItem::Assign(Source);
}

void TKOLVEXParam::AssignTo(db::TPersistent& Dest) const {
  if (auto* f = dynamic_cast<db::TField*>(&Dest)) {
    f->SetValue(Value());
    return;
  }
  if (auto* p = dynamic_cast<db::TParam*>(&Dest)) {
    auto* list = dynamic_cast<db::TCollection*>(p->Collection());
    // Holds back the target list's change handling until type, value, bound flag and name are all
    // in place.
    if (list) list->BeginUpdate();
    p->SetDataType(DataType());
    if (IsNull()) p->Clear();
    else p->SetValue(ParamRef()->FData);
    p->SetBound(Bound());
    p->SetName(FName);
    if (list) list->EndUpdate();
    return;
  }
  if (auto* t = dynamic_cast<TKOLVEXDataSet*>(&Dest)) {
    db::TMemoryStream stream;
    SaveToStream(stream);
    t->LoadFromStream(stream);
    return;
  }
  db::TCollectionItem::AssignTo(Dest);
}

// ---- TKOLVEXParams ----------------------------------------------------------------

TKOLVEXParam* TKOLVEXParams::Items(int Index) const { return RawItems(Index)->ParamRef(); }

// Makes the next ParamRef call of the list's items search again. It has to run after a change to
// names, order or members; otherwise an item may go on using the settings of one that no longer
// comes first, or of one already deleted.
void TKOLVEXParams::ClearParamRefs() const {
  for (int i = 0; i < Count(); ++i) RawItems(i)->FParamRef = nullptr;
}

void TKOLVEXParams::Update(db::TCollectionItem* Item) {
  ClearParamRefs();
  db::TOwnedCollection::Update(Item);
}

TKOLVEXParam* TKOLVEXParams::CreateParam(db::TFieldType FldType, const std::string& ParamName) {
  auto* item = static_cast<TKOLVEXParam*>(Add());
  item->SetName(ParamName);
  // Written to the new item itself and not through ParamRef. For a repeated name the first
  // occurrence's type is the one in force: after ":a::INTEGER" a later ":a" shares ftInteger,
  // although its own field says ftUnknown.
  item->FDataType = FldType;
  ClearParamRefs();
  return item;
}

// Ignores case and returns the first match, which is also the item that later ones of the name
// defer to, so a change to the result reaches them.
TKOLVEXParam* TKOLVEXParams::FindParam(const std::string& Value) const {
  for (int i = 0; i < Count(); ++i)
    if (db::SameText(RawItems(i)->FName, Value)) return RawItems(i);
  return nullptr;
}

TKOLVEXParam* TKOLVEXParams::ParamByName(const std::string& Value) const {
  TKOLVEXParam* p = FindParam(Value);
  if (p == nullptr)
    db::DatabaseErrorFmt(db::SParameterNotFound, {Value}, dynamic_cast<const db::TComponent*>(Owner()));
  return p;
}

// Copies by name, not by position. Names without a counterpart here are skipped, and parameters
// the source lacks keep their values. Assign copies the name as well, so the source's spelling
// replaces this one where they differ in case.
void TKOLVEXParams::AssignValues(const TKOLVEXParams& Value) {
  for (int i = 0; i < Value.Count(); ++i)
    if (TKOLVEXParam* p = FindParam(Value.RawItems(i)->FName)) p->Assign(*Value.RawItems(i));
}

void TKOLVEXParams::AssignValues(const db::TParams& Value) {
  for (int i = 0; i < Value.Count(); ++i)
    if (TKOLVEXParam* p = FindParam(Value[i]->Name())) p->Assign(*Value[i]);
}

bool TKOLVEXParams::IsEqual(const TKOLVEXParams& Value) const {
  if (Count() != Value.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    // Types, values and flags are compared on the items deferred to, names on the items
    // themselves. The name test is exact, so "A" and "a" differ here although FindParam treats
    // them alike.
    const TKOLVEXParam* a = Items(i);
    const TKOLVEXParam* b = Value.Items(i);
    if (a->FData.Type() != b->FData.Type()) return false;
    if (!a->FData.IsEmpty() && !(a->FData == b->FData)) return false;
    if (RawItems(i)->FName != Value.RawItems(i)->FName || a->FDataType != b->FDataType ||
        a->IsNull() != b->IsNull() || a->FBound != b->FBound)
      return false;
  }
  return true;
}

void TKOLVEXParams::Assign(const db::TPersistent& Source) {
  if (auto* other = dynamic_cast<const TKOLVEXParams*>(&Source)) {
    BeginUpdate();
    try {
      Clear();
      for (int i = 0; i < other->Count(); ++i) {
        // A new item has no name yet and refers to itself, so the copied value lands in it; Assign
        // names it at the end. From then on a repeated name defers to the first item, which holds
        // the same settings.
        auto* item = static_cast<TKOLVEXParam*>(Add());
        item->Assign(*other->RawItems(i));
      }
    } catch (...) {
      // BeginUpdate must be matched on the failing path too. The list then holds what was copied
      // before the error, its former items being gone.
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  if (auto* other = dynamic_cast<const db::TParams*>(&Source)) {
    BeginUpdate();
    try {
      Clear();
      for (int i = 0; i < other->Count(); ++i) static_cast<TKOLVEXParam*>(Add())->Assign(*(*other)[i]);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  db::TOwnedCollection::Assign(Source);
}

void TKOLVEXParams::AssignTo(db::TPersistent& Dest) const {
  if (auto* other = dynamic_cast<TKOLVEXParams*>(&Dest)) {
    other->Assign(*this);
    return;
  }
  if (auto* other = dynamic_cast<db::TParams*>(&Dest)) {
    other->BeginUpdate();
    try {
      other->Clear();
      for (int i = 0; i < Count(); ++i) {
        db::TParam* p = other->AddParam();
        RawItems(i)->AssignTo(*p);
        p->SetName(RawItems(i)->FName);
      }
    } catch (...) {
      other->EndUpdate();
      throw;
    }
    other->EndUpdate();
    return;
  }
  db::TOwnedCollection::AssignTo(Dest);
}

// ---- the statement cutter ----------------------------------------------------------

std::string TKOLVEXParams::ParseStatement(const std::string& SQL, int32_t& Pos, int32_t& Line,
                                          int32_t& Column, int32_t& LastLine, int32_t& LastColumn,
                                          bool DoCreate) {
  if (DoCreate) Clear();
  // Pos, Line and Column come in at the start of this statement and leave at the start of the
  // next; the Last pair keeps where this one began. Pos counts bytes from 1, Column characters, so
  // the two part ways after the first non-ASCII character.
  LastLine = Line;
  LastColumn = Column;
  const size_t n = SQL.size();
  size_t i = Pos < 1 ? 0 : size_t(Pos) - 1;
  std::string result;
  result.reserve(n > i ? n - i : 0);
  int32_t column = Column;  // of the character at i

  // Copies Count bytes (one character) at i; a line break starts the next line.
  auto copyChar = [&](size_t Count) {
    const char c = SQL[i];
    result.append(SQL, i, Count);
    i += Count;
    // A CR with an LF after it is copied as one line break; otherwise the LF would count as a
    // second line. A lone CR or a lone LF also starts a line.
    if (c == '\r') {
      if (i < n && SQL[i] == '\n') {
        result.push_back('\n');
        ++i;
      }
      ++Line;
      column = 1;
    } else if (c == '\n') {
      ++Line;
      column = 1;
    } else {
      ++column;
    }
  };
  auto copyOne = [&] { copyChar(SequenceLength(SQL, i)); };
  auto startsWith = [&](const char* Text) { return SQL.compare(i, std::strlen(Text), Text) == 0; };
  auto skipBlanksAndComments = [&] {
    for (;;) {
      if (i >= n) return;
      if (const size_t b = BlankLength(SQL, i)) {
        copyChar(b);
      } else if (startsWith("--")) {
        while (i < n && SQL[i] != '\r' && SQL[i] != '\n') copyOne();
      } else if (startsWith("/*")) {
        copyChar(1);
        copyChar(1);
        while (i < n && !startsWith("*/")) copyOne();
        if (i < n) {
          copyChar(1);
          copyChar(1);
        }
      } else {
        return;
      }
    }
  };
  // A run of name characters from i (not copied; column moves with it).
  auto readName = [&] {
    std::string name;
    while (i < n) {
      const size_t len = NameCharLength(SQL, i);
      if (len == 0) break;
      name.append(SQL, i, len);
      i += len;
      ++column;
    }
    return name;
  };
  // Advances over one character without copying it.
  auto skipOne = [&] {
    const char c = SQL[i];
    i += SequenceLength(SQL, i);
    if (c == '\r') {
      if (i < n && SQL[i] == '\n') ++i;
      ++Line;
      column = 1;
    } else if (c == '\n') {
      ++Line;
      column = 1;
    } else {
      ++column;
    }
  };

  for (;;) {
    // Comments are passed over before a character is looked at, so a semicolon, quote or colon
    // inside one has no effect. They stay in the result, as do blanks.
    skipBlanksAndComments();
    if (i >= n) break;
    const char c = SQL[i];
    // The semicolon is left out, but the blanks and comments after it are still taken, so Pos
    // lands on the next statement's first character. "A; B" returns "A " and Pos 4, the B.
    if (c == ';') {
      ++i;
      ++column;
      skipBlanksAndComments();
      break;
    }
    if (c == '\'' || c == '"') {
      copyChar(1);
      while (i < n) {
        // Within quotes a doubled quote stands for one and does not end the text, so 'it''s :x' is
        // copied whole and makes no parameter. Both characters of the pair are copied for the
        // engine to read.
        if (SQL[i] == c) {
          if (i + 1 < n && SQL[i + 1] == c) {
            copyChar(1);
            copyChar(1);
            continue;
          }
          copyChar(1);
          break;
        }
        copyOne();
      }
      continue;
    }
    // A bracketed name is copied up to its first "]", so a colon or semicolon in it keeps its
    // plain meaning. Brackets have no doubled form, unlike quotes.
    if (c == '[') {
      while (i < n && SQL[i] != ']') copyOne();
      if (i < n) copyChar(1);
      continue;
    }
    if (c == ':') {
      ++i;
      ++column;
      std::string name;
      // A parameter name may be quoted or bracketed to hold characters a plain one cannot, such as
      // blanks. The quotes or brackets are dropped, and a doubled quote gives one: :"a""b" is
      // named a"b.
      if (i < n && SQL[i] == '"') {
        skipOne();
        while (i < n) {
          if (SQL[i] == '"') {
            if (i + 1 < n && SQL[i + 1] == '"') {
              name.push_back('"');
              i += 2;
              column += 2;
              continue;
            }
            skipOne();
            break;
          }
          const size_t len = SequenceLength(SQL, i);
          name.append(SQL, i, len);
          skipOne();
        }
      } else if (i < n && SQL[i] == '[') {
        skipOne();
        while (i < n && SQL[i] != ']') {
          name.append(SQL, i, SequenceLength(SQL, i));
          skipOne();
        }
        if (i < n) skipOne();
      } else {
        name = readName();
      }
      db::TFieldType type = db::ftUnknown;
      // A type may follow directly after the name: ":x::INTEGER" makes the parameter x of type
      // ftInteger and leaves a single "?". The type name is taken out of the text even when it is
      // unknown.
      if (i + 1 < n && SQL[i] == ':' && SQL[i + 1] == ':') {
        i += 2;
        column += 2;
        type = TypeOfName(readName());
      }
      // A repeated name gets an item for each place it is used, so the items stay in the order of
      // the markers, and ParamRef makes them share one value. Without DoCreate the text is cut the
      // same way and the list is left alone.
      if (DoCreate && !name.empty()) CreateParam(type, name);
      result.push_back('?');
      continue;
    }
    copyOne();
  }
  Pos = static_cast<int32_t>(i) + 1;
  Column = column;
  return result;
}

// ---- packing -----------------------------------------------------------------------

void TKOLVEXParams::PackParams(TKOLVEXPackedParams& Packed) const {
  // Lays the values out one after another, each a flag byte (1 for present, 0 for null) and then
  // its data. An integer followed by the string "ab" takes 1 + 4 and 1 + 3 bytes: offsets 0 and 5,
  // 9 bytes in total.
  Packed.Definitions.clear();
  Packed.Buffer.clear();
  Packed.BlobCopies.clear();
  const db::TComponent* owner = dynamic_cast<const db::TComponent*>(Owner());
  const int count = Count();
  if (count > kMaxPackedParams)
    db::DatabaseErrorFmt("Too many parameters in the statement (%s; at most %s)",
                         {std::to_string(count), std::to_string(kMaxPackedParams)}, owner);
  // Types and sizes first: nothing is allocated for a statement that cannot be packed.
  struct Item {
    const TKOLVEXParam* Param;
    uint8_t Type, SubType;
    int Size;
    bool Blob;
  };
  std::vector<Item> items;
  items.reserve(size_t(count));
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const TKOLVEXParam* p = Items(i);
    const std::string& name = RawItems(i)->FName;
    Item item{p, dtUnknown, sdtNone, 0, false};
    const db::TFieldType type = p->DataType();
    const bool text = type == db::ftString || type == db::ftFixedChar || type == db::ftWideString;
    // 512 bytes still go as a string, 513 as a memo. The limit counts bytes, so non-ASCII text
    // reaches it with fewer characters.
    if (text && p->AsString().size() > kMaxStringParamBytes) {
      item.Type = dtBlob;
      item.SubType = sdtMemo;
    } else if (!ParamTypeToEngineType(type, item.Type, item.SubType)) {
      db::DatabaseErrorFmt("No parameter type for parameter '%s'", {name}, owner);
    }
    item.Blob = item.Type == dtBlob;
    // A blob takes a fixed place in the buffer, since only its length and address go there and the
    // contents stay outside.
    if (item.Blob) item.Size = kParamBlobDescriptorSize;
    else if (type == db::ftBytes || type == db::ftVarBytes) item.Size = std::max(1, p->GetDataSize());
    else item.Size = p->GetDataSize();
    // The added byte is the flag. The total is tested after each item, and since DataSize and
    // Offset are stored in 16 bits below, the limit must stay within what those can hold.
    total += size_t(item.Size) + 1;
    if (total > size_t(kMaxPackedParamBytes))
      db::DatabaseErrorFmt("The parameter values of the statement take more than %s bytes",
                           {std::to_string(kMaxPackedParamBytes)}, owner);
    items.push_back(item);
  }
  Packed.Definitions.resize(size_t(count));
  // The zero fill matters: a null value other than a blob is not written at all, and its place
  // then holds zeros instead of old data.
  Packed.Buffer.assign(total, 0);
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const Item& item = items[size_t(i)];
    TKOLVEXFieldDefinition& d = Packed.Definitions[size_t(i)];
    const std::string& name = RawItems(i)->FName;
    d.FieldNum = uint16_t(i + 1);
    d.FieldName = name.substr(0, Utf8CutLength(name, FieldNameMaxLength));
    d.DataType = item.Type;
    d.SubType = item.SubType;
    d.DataSize = uint16_t(item.Size);
    d.DataDecimals = item.Type == dtBCD ? 4 : 0;
    d.Offset = uint16_t(offset);
    uint8_t* value = Packed.Buffer.data() + offset + 1;
    const bool isNull = item.Param->IsNull();
    if (item.Blob) {
      // Each copy is a string on the heap because the buffer keeps its address. Strings held
      // directly in the vector could move when it grows, and a short one carries its characters
      // inside itself. The packed buffer is thus usable only as long as BlobCopies is.
      auto copy = std::make_unique<std::string>(isNull ? std::string() : item.Param->AsString());
      const int32_t length = static_cast<int32_t>(copy->size());
      const char* address = copy->data();
      std::memcpy(value, &length, 4);
      std::memcpy(value + 4, &address, sizeof(address));
      Packed.BlobCopies.push_back(std::move(copy));
    } else if (!isNull) {
      item.Param->GetData(value);
    }
    bool present = !isNull;
    // Text that is empty or made only of spaces is sent as null: "  " gets the flag 0, "a " the
    // flag 1. Fixed-length text and memos are exempt and keep such values.
    if (present && item.Type == dtString && item.SubType != sdtFixedChar) {
      // The engine reads the text up to its first zero byte: that part decides.
      std::string s = item.Param->AsString();
      s.resize(std::strlen(s.c_str()));
      while (!s.empty() && s.back() == ' ') s.pop_back();
      present = !s.empty();
    }
    Packed.Buffer[offset] = present ? 1 : 0;
    offset += size_t(item.Size) + 1;
  }
}

void TKOLVEXParams::UnpackParams(int Count, const TKOLVEXFieldDefinition* Definitions,
                                 const uint8_t* Buffer) {
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; i < Count; ++i) {
      const TKOLVEXFieldDefinition& d = Definitions[i];
      auto* item = static_cast<TKOLVEXParam*>(Add());
      // The name is stored directly because SetName would walk the whole list for each item to
      // clear its references. The reference set below then sends the value to this item.
      item->FName = d.FieldName;
      item->FDataType = EngineTypeToParamType(d.DataType, d.SubType);
      // Each definition's value goes into its own item, also when an earlier one has
      // the same name.
      item->FParamRef = item;
      // The offset points at the flag byte, and the value starts one byte later. Offsets and sizes
      // are taken from the definitions as they come, so the buffer must be the one they describe.
      const uint8_t* at = Buffer + d.Offset;
      if (at[0] == 0) {
        item->FNull = true;
        item->FData = Variant();
        continue;
      }
      if (d.DataType == dtBlob) {
        int32_t length = 0;
        const char* address = nullptr;
        std::memcpy(&length, at + 1, 4);
        // The address follows the flag byte and the four bytes of length, as PackParams wrote it.
        // It points to memory of this process, which must still be there during the call;
        // SetBlobData makes its own copy.
        std::memcpy(&address, at + 5, sizeof(address));
        item->SetBlobData(address, address ? length : 0);
      } else if (item->FDataType == db::ftBytes || item->FDataType == db::ftVarBytes) {
        // Byte values carry no terminator, so the size in the definition is the length, and zero
        // bytes inside are kept.
        item->SetValue(Variant::Bytes(std::string(reinterpret_cast<const char*>(at + 1), d.DataSize)));
      } else if (item->FDataType == db::ftUnknown) {
        item->FNull = true;
      } else if (d.DataType == dtString) {
        // The text ends at its zero byte, and never beyond its value.
        const char* text = reinterpret_cast<const char*>(at + 1);
        item->SetValue(Variant(std::string(text, strnlen(text, d.DataSize))));
      } else {
        item->SetData(at + 1);
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace kolvex::comp

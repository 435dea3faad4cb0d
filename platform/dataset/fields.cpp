// Text, numeric and boolean field classes.
#include "platform/dataset/fields.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field_text.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/int_text.h"

namespace db {

// An empty text reads as the number 0, as a NULL field does.
bool IsBlankText(const std::string& Text) {
  // The bytes are taken as unsigned so that those of non-ASCII UTF-8 text count as content. With a
  // signed char, the E9 87 91 of "金" would be negative and pass for blanks.
  for (unsigned char c : Text)
    if (c > ' ') return false;
  return true;
}

// ---- TStringField

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  // The same 20 that TFieldDef::DefaultSize gives a string; CreateField replaces it with the
  // definition's size.
  TField::SetSize(20);
}

void TStringField::SetFieldType(TFieldType type) {
  if (type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid)
    SetDataType(type);
  // The flag is only switched on here; a later change to another string type leaves it set.
  if (type == ftFixedChar) fixedChar_ = true;
}

std::string TStringField::AsString() const {
  // Read for every field of every record a scan shows: the usual sizes go through the
  // stack rather than a heap block per read.
  const size_t size = static_cast<size_t>(DataSize());
  // The limit leaves room for the extra zero byte: a size of 255 clears exactly the 256 bytes of
  // the buffer.
  if (size < 256) {
    char buf[256];
    std::memset(buf, 0, size + 1);
    // A NULL field and a stored empty text both come back empty; callers that care must ask
    // IsNull.
    if (!GetData(buf)) return std::string();
    return std::string(buf, strnlen(buf, size));
  }
  std::vector<char> buf(size + 1, '\0');
  if (!GetData(buf.data())) return std::string();
  return std::string(buf.data(), strnlen(buf.data(), size));
}

// An empty text is stored as a value here, whereas the numeric fields turn blank text into NULL.
void TStringField::SetAsString(const std::string& value) {
  // The text up to an embedded zero byte, cut to Size bytes on a character boundary.
  std::string_view text(value.data(), strnlen(value.data(), value.size()));
  // With Size 5, the six bytes of "金額" are cut to the three of "金", not to five.
  text = Utf8Prefix(text, static_cast<size_t>(Size()));
  // The zero fill ends the text for AsString, which reads up to the first zero byte.
  std::vector<char> buf(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buf.data(), text.data(), text.size());
  SetData(buf.data());
}

int32_t TStringField::AsInteger() const {
  std::string s = AsString();
  // Blank text is caught first and counts as 0, as in the other numeric reads; anything else is
  // left to the parser.
  return IsBlankText(s) ? 0 : rtl::StrToInt(s);
}
// Numbers are stored as text and share its length limit: 12345 in a field of Size 4 becomes
// "1234".
void TStringField::SetAsInteger(int32_t value) { SetAsString(rtl::IntToStr(value)); }
int64_t TStringField::AsLargeInt() const {
  std::string s = AsString();
  return IsBlankText(s) ? 0 : rtl::StrToInt64(s);
}
void TStringField::SetAsLargeInt(int64_t value) { SetAsString(rtl::IntToStr(value)); }
double TStringField::AsFloat() const {
  std::string s = AsString();
  return IsBlankText(s) ? 0.0 : rtl::StrToFloat(s);
}
void TStringField::SetAsFloat(double value) { SetAsString(rtl::FloatToStr(value)); }
Currency TStringField::AsCurrency() const {
  std::string s = AsString();
  return IsBlankText(s) ? Currency{} : rtl::StrToCurr(s);
}
void TStringField::SetAsCurrency(Currency value) { SetAsString(rtl::CurrToStr(value)); }

bool TStringField::AsBoolean() const {
  std::string s = AsString();
  // This must precede the look at the first character. A NULL field also arrives here as empty
  // text and reads as false.
  if (s.empty()) return false;
  // The first character alone decides, so "Yes", "y" and "true" all mean true, while "1" or a
  // leading blank raises the error.
  switch (s[0]) {
    case 'T': case 't': case 'Y': case 'y': return true;
    case 'F': case 'f': case 'N': case 'n': return false;
    default: DatabaseErrorFmt(SNotABoolean, {s, DisplayName()});
  }
}
void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "True" : "False"); }

TDateTime TStringField::AsDateTime() const {
  std::string s = AsString();
  return IsBlankText(s) ? 0.0 : Variant(s).AsDateTime();
}
void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeToText(value)); }

Variant TStringField::GetAsVariant() const {
  // NULL has to be tested separately, since AsString gives an empty text for it and for a stored
  // empty string.
  if (IsNull()) return Null();
  return Variant(AsString());
}

void TStringField::SetVarValue(const Variant& value) { SetAsString(value.AsString()); }

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) {
  // The base constructor has already set ftString and size 20; only the type is replaced.
  SetDataType(ftWideString);
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  SetDataType(ftGuid);
  // Replaces the 20 set by the base constructor and agrees with the default size of a GUID
  // definition.
  TField::SetSize(38);
}

// ---- TNumericField

TNumericField::TNumericField(TComponent* owner) : TField(owner) { SetAlignment(taRightJustify); }

void TNumericField::SetDisplayFormat(const std::string& v) {
  displayFormat_ = v;
  // False says that the layout is not affected; a format changes the text only.
  PropertyChanged(false);
}

void TNumericField::SetEditFormat(const std::string& v) {
  editFormat_ = v;
  PropertyChanged(false);
}

// ---- TIntegerField and kin

TIntegerField::TIntegerField(TComponent* owner) : TNumericField(owner) { SetDataType(ftInteger); }

// ReadInt and WriteInt are the one place where the stored width matters. The conversions of this
// class work on int64_t through them, so a kin class overrides just this pair. On NULL the
// caller's value stays untouched.
bool TIntegerField::ReadInt(int64_t& value) const {
  int32_t v = 0;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TIntegerField::WriteInt(int64_t value) {
  // The check runs on the 64-bit value before the cast; afterwards an overflow could no longer be
  // seen.
  CheckRange(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  int32_t v = static_cast<int32_t>(value);
  SetData(&v);
}

void TIntegerField::CheckRange(int64_t value, int64_t typeMin, int64_t typeMax) const {
  int64_t lo = typeMin, hi = typeMax;
  // Two zeros mean no limits of its own. As soon as either is nonzero both apply, so they need to
  // be set together.
  if (minValue_ != 0 || maxValue_ != 0) {
    // The field's limits can only narrow the type's range: -5 to 100000 on a word field gives 0 to
    // 65535, and the error message shows that result.
    lo = std::max(lo, minValue_);
    hi = std::min(hi, maxValue_);
  }
  if (value < lo || value > hi)
    DatabaseErrorFmt(SFieldRangeError, {rtl::IntToStr(value), DisplayName(), rtl::IntToStr(lo),
                                        rtl::IntToStr(hi)});
}

std::string TIntegerField::AsString() const {
  int64_t v = 0;
  return ReadInt(v) ? rtl::IntToStr(v) : std::string();
}

void TIntegerField::SetAsString(const std::string& value) {
  // Blank input stores NULL rather than 0, though AsInteger then reads 0.
  if (IsBlankText(value)) {
    Clear();
    return;
  }
  int64_t v = 0;
  // Parsing in 64 bits separates two errors: "abc" is not an integer, while 3000000000 parses and
  // is refused by the range check of a 32-bit field.
  if (!rtl::TryStrToInt64(value, v)) throw rtl::EConvertError(FormatMessage(SNotAnInteger, {value}));
  WriteInt(v);
}

int32_t TIntegerField::AsInteger() const {
  int64_t v = 0;
  if (!ReadInt(v)) return 0;
  // This matters for TLargeintField, whose ReadInt can return more than 32 bits; the narrower
  // classes cannot fail here.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt(SFieldRangeError, {rtl::IntToStr(v), DisplayName(),
                                        rtl::IntToStr(std::numeric_limits<int32_t>::min()),
                                        rtl::IntToStr(std::numeric_limits<int32_t>::max())});
  return static_cast<int32_t>(v);
}
void TIntegerField::SetAsInteger(int32_t value) { WriteInt(value); }
int64_t TIntegerField::AsLargeInt() const {
  int64_t v = 0;
  return ReadInt(v) ? v : 0;
}
void TIntegerField::SetAsLargeInt(int64_t value) { WriteInt(value); }
// Goes through AsLargeInt, so NULL gives 0. A double holds integers exactly up to 2^53.
double TIntegerField::AsFloat() const { return static_cast<double>(AsLargeInt()); }
void TIntegerField::SetAsFloat(double value) {
  // The negated test also catches NaN, for which each comparison is false. The bound lies just
  // below 2^63, so the later conversion to int64_t stays in range.
  if (!(std::fabs(value) < 9.2e18)) throw rtl::EConvertError(FormatMessage(SNotAnInteger, {rtl::FloatToStr(value)}));
  WriteInt(RoundHalfAway(value));
}
Currency TIntegerField::AsCurrency() const { return Variant(AsLargeInt()).AsCurrency(); }
void TIntegerField::SetAsCurrency(Currency value) { WriteInt(Variant(value).AsInt64()); }
bool TIntegerField::AsBoolean() const { return AsLargeInt() != 0; }
void TIntegerField::SetAsBoolean(bool value) { WriteInt(value ? 1 : 0); }

std::string TIntegerField::GetText(bool displayText) const {
  int64_t v = 0;
  if (!ReadInt(v)) return std::string();
  // Display uses DisplayFormat. Editing prefers EditFormat and falls back to DisplayFormat when
  // that is empty.
  const std::string& fmt = displayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
  if (fmt.empty()) return rtl::IntToStr(v);
  // A format takes the number through a double, so integers beyond 2^53 may lose their last
  // digits; the unformatted path above keeps them all.
  return rtl::FormatFloat(fmt, static_cast<double>(v));
}

Variant TIntegerField::GetAsVariant() const {
  int64_t v = 0;
  if (!ReadInt(v)) return Null();
  // The variant gets the width of the column; plain and auto-increment integers share the 32-bit
  // case at the end.
  if (DataType() == ftLargeint) return Variant(v);
  if (DataType() == ftSmallint) return Variant(static_cast<int16_t>(v));
  if (DataType() == ftWord) return Variant(static_cast<uint16_t>(v));
  return Variant(static_cast<int32_t>(v));
}

// Taken as 64 bits so that an oversized value reaches the range check of the class instead of
// being cut first.
void TIntegerField::SetVarValue(const Variant& value) { WriteInt(value.AsInt64()); }

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftSmallint); }

bool TSmallintField::ReadInt(int64_t& value) const {
  // The buffer must have the column's native width, since GetData fills it in that form.
  int16_t v = 0;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TSmallintField::WriteInt(int64_t value) {
  // Without this check 70000 would be stored as 4464, the remainder after 65536.
  CheckRange(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
  int16_t v = static_cast<int16_t>(value);
  SetData(&v);
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftWord); }

bool TWordField::ReadInt(int64_t& value) const {
  uint16_t v = 0;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TWordField::WriteInt(int64_t value) {
  // The lower bound of 0 refuses -1, which the cast would turn into 65535.
  CheckRange(value, 0, std::numeric_limits<uint16_t>::max());
  uint16_t v = static_cast<uint16_t>(value);
  SetData(&v);
}

// Differs from TIntegerField only in its type here; reading and writing use the inherited 32-bit
// pair.
TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftAutoInc); }

TLargeintField::TLargeintField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftLargeint); }

bool TLargeintField::ReadInt(int64_t& value) const {
  int64_t v = 0;
  if (!GetData(&v)) return false;
  value = v;
  return true;
}

void TLargeintField::WriteInt(int64_t value) {
  // The type's bounds span all of int64_t, so only the field's own limits can reject a value.
  CheckRange(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  SetData(&value);
}

// ---- TFloatField

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { SetDataType(ftFloat); }

void TFloatField::SetPrecision(int v) {
  // Keeps the digit count between 2 and 15: 0 becomes 2 and 20 becomes 15, about as many decimal
  // digits as a double carries reliably.
  precision_ = v < 2 ? 2 : (v > 15 ? 15 : v);
  PropertyChanged(false);
}

void TFloatField::SetCurrency(bool v) {
  currency_ = v;
  PropertyChanged(false);
}

double TFloatField::AsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0.0;
}

void TFloatField::SetAsFloat(double value) {
  // As with integers, two zeros mean no limits and one nonzero value switches both on. With 0 and
  // 100, 100.5 is refused and 100 is accepted.
  if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_))
    DatabaseErrorFmt(SFieldRangeError, {rtl::FloatToStr(value), DisplayName(),
                                        rtl::FloatToStr(minValue_), rtl::FloatToStr(maxValue_)});
  SetData(&value);
}

std::string TFloatField::AsString() const {
  double v = 0;
  // The text is rounded to precision_ digits, so it can hold less than AsFloat returns.
  return GetData(&v) ? rtl::FloatToStrF(v, rtl::ffGeneral, precision_, 0) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
  // Blank input becomes NULL; other text goes through SetAsFloat and so meets the same limits as a
  // number.
  if (IsBlankText(value)) Clear(); else SetAsFloat(rtl::StrToFloat(value));
}

int32_t TFloatField::AsInteger() const { return Variant(AsFloat()).AsInteger(); }
void TFloatField::SetAsInteger(int32_t value) { SetAsFloat(value); }
int64_t TFloatField::AsLargeInt() const { return Variant(AsFloat()).AsInt64(); }
void TFloatField::SetAsLargeInt(int64_t value) { SetAsFloat(static_cast<double>(value)); }
Currency TFloatField::AsCurrency() const {
  const double v = AsFloat();
  // A value money can hold converts directly; the variant reports the one it cannot.
  if (db::Currency c; TryDoubleToCurrency(v, c)) return c;
  return Variant(v).AsCurrency();
}
void TFloatField::SetAsCurrency(db::Currency value) { SetAsFloat(value.ToDouble()); }
bool TFloatField::AsBoolean() const { return AsFloat() != 0; }
void TFloatField::SetAsBoolean(bool value) { SetAsFloat(value ? 1.0 : 0.0); }

std::string TFloatField::GetText(bool displayText) const {
  double v = 0;
  if (!GetData(&v)) return std::string();
  const std::string& fmt = displayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
  // A format wins over the currency flag, which matters only when no format applies.
  if (!fmt.empty()) return rtl::FormatFloat(fmt, v);
  if (currency_) {
    int decimals = rtl::DefaultFormatSettings().CurrencyDecimals;
    // The currency form is for display; text for editing gets the same number of decimals in fixed
    // form.
    return displayText ? rtl::FloatToStrF(v, rtl::ffCurrency, precision_, decimals)
                       : rtl::FloatToStrF(v, rtl::ffFixed, precision_, decimals);
  }
  return rtl::FloatToStrF(v, rtl::ffGeneral, precision_, 0);
}

Variant TFloatField::GetAsVariant() const {
  double v = 0;
  return GetData(&v) ? Variant(v) : Null();
}

void TFloatField::SetVarValue(const Variant& value) { SetAsFloat(value.AsFloat()); }

// Only the type and the default text differ from TFloatField; the value is still read and written
// as a double.
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}

// ---- TBCDField

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
  SetDataType(ftBCD);
  // A BCD definition of size 0 leaves this 4 in place when it creates the field.
  TField::SetSize(4);
}

void TBCDField::SetCurrency(bool v) {
  currency_ = v;
  PropertyChanged(false);
}

// The reads of this class all pass through here, so whatever the column stores is seen as
// Currency, with four decimals.
bool TBCDField::ReadCurrency(db::Currency& value) const {
  TBcd bcd;
  if (!GetData(&bcd)) return false;
  value = BcdToCurrency(bcd);
  return true;
}

db::Currency TBCDField::AsCurrency() const {
  db::Currency c;
  return ReadCurrency(c) ? c : db::Currency{};
}

// The other setters convert to Currency and end here, where the field's Size shapes the stored BCD
// value.
void TBCDField::SetAsCurrency(db::Currency value) {
  TBcd bcd = CurrencyToBcd(value, Size());
  SetData(&bcd);
}

std::string TBCDField::AsString() const {
  db::Currency c;
  return ReadCurrency(c) ? rtl::CurrToStr(c) : std::string();
}

void TBCDField::SetAsString(const std::string& value) {
  // Blank text stores NULL instead of a zero amount.
  if (IsBlankText(value)) Clear(); else SetAsCurrency(rtl::StrToCurr(value));
}

int32_t TBCDField::AsInteger() const { return Variant(AsCurrency()).AsInteger(); }
void TBCDField::SetAsInteger(int32_t value) { SetAsCurrency(Variant(value).AsCurrency()); }
int64_t TBCDField::AsLargeInt() const { return Variant(AsCurrency()).AsInt64(); }
void TBCDField::SetAsLargeInt(int64_t value) { SetAsCurrency(Variant(value).AsCurrency()); }
double TBCDField::AsFloat() const { return AsCurrency().ToDouble(); }
void TBCDField::SetAsFloat(double value) { SetAsCurrency(Variant(value).AsCurrency()); }

std::string TBCDField::GetText(bool displayText) const {
  db::Currency c;
  if (!ReadCurrency(c)) return std::string();
  const std::string& fmt = displayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
  if (!fmt.empty()) return rtl::FormatCurr(fmt, c);
  // The currency form is kept out of the editing text, which falls through to the plain number
  // below.
  if (currency_ && displayText)
    return rtl::CurrToStrF(c, rtl::ffCurrency, rtl::DefaultFormatSettings().CurrencyDecimals);
  return rtl::CurrToStr(c);
}

Variant TBCDField::GetAsVariant() const {
  db::Currency c;
  return ReadCurrency(c) ? Variant(c) : Null();
}

void TBCDField::SetVarValue(const Variant& value) { SetAsCurrency(value.AsCurrency()); }

// ---- TBooleanField

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

void TBooleanField::SetDisplayValues(const std::string& value) {
  displayValues_ = value;
  // Only the first semicolon splits: "Yes;No" gives "Yes" and "No", while "A;B;C" gives "A" and
  // "B;C". With no semicolon the whole text stands for true and false shows as empty; an empty
  // list restores "True" and "False".
  size_t p = value.find(';');
  if (value.empty() || p == std::string::npos) {
    trueText_ = value.empty() ? "True" : value;
    falseText_ = value.empty() ? "False" : "";
  } else {
    trueText_ = value.substr(0, p);
    falseText_ = value.substr(p + 1);
  }
  PropertyChanged(false);
}

bool TBooleanField::AsBoolean() const {
  int16_t v = 0;
  // NULL reads as false and any nonzero number as true, though SetAsBoolean stores only 1 or 0.
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  int16_t v = value ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() const {
  int16_t v = 0;
  if (!GetData(&v)) return std::string();
  return v ? trueText_ : falseText_;
}

void TBooleanField::SetAsString(const std::string& value) {
  // Only a truly empty text clears the field; a single blank is compared with the display texts
  // like other input.
  if (value.empty()) {
    Clear();
    return;
  }
  // Accepts any leading part of a display text, without regard to case: "t" or "TRU" fits "True",
  // but the longer "Trues" does not.
  auto starts = [&](const std::string& full) {
    return value.size() <= full.size() && SameText(std::string_view(full).substr(0, value.size()), value);
  };
  // False is tried first, so with "On;Off" the ambiguous "o" stores false. An empty false text can
  // never match, as the input has at least one character here.
  if (starts(falseText_)) SetAsBoolean(false);
  else if (starts(trueText_)) SetAsBoolean(true);
  else DatabaseErrorFmt(SNotABoolean, {value, DisplayName()});
}

int32_t TBooleanField::AsInteger() const { return AsBoolean() ? 1 : 0; }
void TBooleanField::SetAsInteger(int32_t value) { SetAsBoolean(value != 0); }

Variant TBooleanField::GetAsVariant() const {
  int16_t v = 0;
  // Keeps NULL apart from false, which AsBoolean does not.
  return GetData(&v) ? Variant(v != 0) : Null();
}

void TBooleanField::SetVarValue(const Variant& value) { SetAsBoolean(value.AsBoolean()); }

}  // namespace db

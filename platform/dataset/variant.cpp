// Variant values and their conversions.
#include "platform/dataset/variant.h"

#include <cmath>
#include <limits>

#include "platform/dataset/db_errors.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/int_text.h"

namespace db {

namespace {
// Types whose value is a plain whole number in int_. Boolean and Currency also live in int_ but
// are left out: a Currency there is scaled by Currency::Scale, so comparing it directly with an
// integer would be wrong.
bool IsIntegral(TVarType t) {
  return t == varSmallint || t == varInteger || t == varByte || t == varWord ||
         t == varLongWord || t == varInt64;
}
bool IsReal(TVarType t) { return t == varSingle || t == varDouble || t == varDate; }
}  // namespace

Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

// A date shares real_ with the floating types, so the type tag alone decides whether it is later
// written as a date or as a number.
Variant Variant::Date(TDateTime value) {
  Variant v;
  v.type_ = varDate;
  v.real_ = value;
  return v;
}

Variant Variant::Bytes(std::string bytes) {
  Variant v;
  v.type_ = varBytes;
  v.str_ = std::move(bytes);
  return v;
}

Variant Variant::Array(std::vector<Variant> items) {
  Variant v;
  v.type_ = varArray;
  v.items_ = std::move(items);
  return v;
}

// Dates and Booleans do not count as numeric here, although AsFloat converts both.
bool Variant::IsNumeric() const {
  return IsIntegral(type_) || type_ == varSingle || type_ == varDouble || type_ == varCurrency;
}

const char* Variant::TypeName(TVarType t) {
  switch (t) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varBoolean: return "Boolean";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    case varBytes: return "Bytes";
    case varArray: return "Array";
  }
  return "Unknown";
}

// Must not return: the conversion methods end with this call and have no value to give after it.
void Variant::CastError(TVarType to) const {
  throw EVariantError(FormatMessage(SVariantConvert, {TypeName(type_), TypeName(to)}));
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty: return std::string();
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord:
    case varInt64:
      return std::to_string(int_);
    // Seven significant digits, about what a single holds. More would show the noise of widening
    // it to double.
    case varSingle: return rtl::FloatToStrF(real_, rtl::ffGeneral, 7, 0);
    case varDouble: return rtl::FloatToStr(real_);
    case varCurrency: return rtl::CurrToStr(Currency{int_});
    case varDate: return DateTimeToText(real_);
    case varBoolean: return int_ ? "True" : "False";
    case varString: case varBytes: return str_;
    case varNull: case varArray: break;
  }
  CastError(varString);
}

// Empty reads as 0, while Null, Bytes and Array raise a cast error. Fractions round half away from
// zero, whether they come from a real, a currency or a text.
int64_t Variant::AsInt64() const {
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord:
    case varInt64: case varBoolean:
      return int_;
    case varSingle: case varDouble: case varDate:
      // The negated test also catches NaN, for which every ordered comparison is false. The limit
      // lies just below the largest int64_t, so the rounding that follows stays in range.
      if (!(std::fabs(real_) < 9.2e18)) CastError(varInt64);
      return RoundHalfAway(real_);
    case varCurrency: {
      // Round the scaled value to a whole unit, half away from zero.
      int64_t q = int_ / Currency::Scale, r = int_ % Currency::Scale;
      // Division truncates toward zero and the remainder keeps the sign, so each sign needs its
      // own test. With a scale of 10000, 2.5 is held as 25000: q is 2, r is 5000, the result 3.
      // For -25000 they are -2 and -5000, giving -3.
      if (r >= Currency::Scale / 2) ++q;
      if (r <= -Currency::Scale / 2) --q;
      return q;
    }
    case varString: {
      int64_t v = 0;
      // The integer reading comes first because a double cannot hold every whole number above
      // 2^53. Only a text that fails it is read as a float and rounded. Text that fails both
      // raises EConvertError, not the EVariantError of CastError.
      if (rtl::TryStrToInt64(str_, v)) return v;
      double d = 0;
      if (rtl::TryStrToFloat(str_, d) && std::fabs(d) < 9.2e18) return RoundHalfAway(d);
      throw rtl::EConvertError(FormatMessage(SNotAnInteger, {str_}));
    }
    case varNull: case varBytes: case varArray: break;
  }
  CastError(varInt64);
}

int32_t Variant::AsInteger() const {
  int64_t v = AsInt64();
  // The range is checked on the 64-bit result, so 2147483648 raises an error instead of wrapping
  // to a negative number.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    CastError(varInteger);
  return static_cast<int32_t>(v);
}

double Variant::AsFloat() const {
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord:
    case varInt64: case varBoolean:
      return static_cast<double>(int_);
    case varSingle: case varDouble: case varDate: return real_;
    case varCurrency: return Currency{int_}.ToDouble();
    case varString: return rtl::StrToFloat(str_);
    case varNull: case varBytes: case varArray: break;
  }
  CastError(varDouble);
}

Currency Variant::AsCurrency() const {
  switch (type_) {
    case varEmpty: return Currency{};
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord:
    case varInt64: case varBoolean:
      // Checked by division before the multiplication, since signed overflow is undefined. With a
      // scale of 10000 the largest whole amount accepted is 922337203685477.
      if (int_ > std::numeric_limits<int64_t>::max() / Currency::Scale ||
          int_ < std::numeric_limits<int64_t>::min() / Currency::Scale)
        CastError(varCurrency);
      return Currency{int_ * Currency::Scale};
    case varSingle: case varDouble: case varDate:
      // A value that is not finite or is out of range leaves this case through CastError, so
      // control does not reach the next label.
      if (Currency c; TryDoubleToCurrency(real_, c)) return c;
      CastError(varCurrency);
    case varCurrency: return Currency{int_};
    case varString: return rtl::StrToCurr(str_);
    case varNull: case varBytes: case varArray: break;
  }
  CastError(varCurrency);
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varEmpty: return false;
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord:
    case varInt64: case varBoolean: case varCurrency:
      // A currency can be tested in its scaled form: only zero scales to zero, so 0.0001 is
      // already true.
      return int_ != 0;
    case varSingle: case varDouble: case varDate: return real_ != 0;
    case varString: {
      // The words are tried before the number, so "True" and "0" are both readable. Any other text
      // raises EConvertError.
      if (SameText(str_, "True")) return true;
      if (SameText(str_, "False")) return false;
      double d = 0;
      if (rtl::TryStrToFloat(str_, d)) return d != 0;
      throw rtl::EConvertError(FormatMessage(SVariantConvert, {"String", "Boolean"}));
    }
    case varNull: case varBytes: case varArray: break;
  }
  CastError(varBoolean);
}

// A number is taken directly as the date's own numeric value, without any scaling. Boolean is
// refused here, unlike in AsFloat.
TDateTime Variant::AsDateTime() const {
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord:
    case varInt64:
      return static_cast<double>(int_);
    case varSingle: case varDouble: case varDate: return real_;
    case varCurrency: return Currency{int_}.ToDouble();
    case varString: return rtl::StrToDateTime(str_);
    case varNull: case varBoolean: case varBytes: case varArray: break;
  }
  CastError(varDate);
}

// Returns a reference to the variant's own string, so it must not be used after the variant is
// changed or destroyed.
const std::string& Variant::AsBytes() const {
  if (type_ == varString || type_ == varBytes) return str_;
  if (type_ == varEmpty) return str_;
  CastError(varBytes);
}

const Variant& Variant::operator[](int index) const {
  // The type is tested first, so indexing anything but an array raises the same index error as a
  // position out of range.
  if (type_ != varArray || index < 0 || index >= ArrayCount())
    throw EVariantError(FormatMessage(SListIndexError, {std::to_string(index)}));
  return items_[index];
}

// The order of the tests matters: each branch relies on the earlier ones having settled their
// types. Equality is not transitive across types: 5 and 7 each equal True, but not one another.
bool Variant::operator==(const Variant& o) const {
  // When either side is clear only the type tags are compared, so Empty does not equal 0 even
  // though AsInt64 turns it into 0.
  if (IsClear() || o.IsClear()) return type_ == o.type_;
  // Arrays match when they have the same length and each pair of items is equal by this same
  // operator, nested arrays included.
  if (type_ == varArray || o.type_ == varArray) return type_ == o.type_ && items_ == o.items_;
  // Text and bytes compare byte by byte, so case counts here, unlike in the "True" and "False"
  // test of AsBoolean.
  if ((type_ == varString || type_ == varBytes) && (o.type_ == varString || o.type_ == varBytes))
    return str_ == o.str_;
  if (type_ == varBoolean || o.type_ == varBoolean) {
    if (type_ == varString || o.type_ == varString) {
      try {
        return AsBoolean() == o.AsBoolean();
      } catch (const rtl::Exception&) {
        // Text that cannot be read as a Boolean makes the two unequal; the comparison does not
        // raise.
        return false;
      }
    }
    return (AsFloat() != 0) == (o.AsFloat() != 0);
  }
  // Compared as integers, because through double 9007199254740993 and 9007199254740992 would look
  // equal.
  if (IsIntegral(type_) && IsIntegral(o.type_)) return int_ == o.int_;
  // Both sides are brought to the scaled integer form, which keeps the comparison exact: 2.5
  // becomes 25000 and 3 becomes 30000.
  if ((type_ == varCurrency || IsIntegral(type_)) && (o.type_ == varCurrency || IsIntegral(o.type_)))
    return AsCurrency() == o.AsCurrency();
  if (type_ == varString || o.type_ == varString) {
    // A text against a number or date: equal when the text reads as the same value.
    const Variant& text = type_ == varString ? *this : o;
    // Exactly one side is a string by now, as two strings were settled above.
    const Variant& other = type_ == varString ? o : *this;
    try {
      // A date needs the date reading of the text; any other type is compared through the number
      // reading.
      if (other.type_ == varDate) return text.AsDateTime() == other.real_;
      return text.AsFloat() == other.AsFloat();
    } catch (const rtl::Exception&) {
      return false;
    }
  }
  if (IsReal(type_) || IsReal(o.type_) || type_ == varCurrency || o.type_ == varCurrency)
    return AsFloat() == o.AsFloat();
  return false;
}

Variant VarArrayOf(std::initializer_list<Variant> items) {
  return Variant::Array(std::vector<Variant>(items));
}

// Gives an empty text for a Null, where AsString would raise a cast error.
std::string VarToStr(const Variant& v) { return v.IsClear() ? std::string() : v.AsString(); }

// 2.5 gives 3 and -2.5 gives -3, whatever the current rounding mode. The argument must fit
// int64_t, which AsInt64 checks before calling.
int64_t RoundHalfAway(double value) { return static_cast<int64_t>(std::llround(value)); }

// Returns false for a value that does not fit and leaves out untouched. 1.23456 splits into 1 unit
// and a fraction of 2346, giving 12346. For -1.23456 both parts are negative, so the sum is
// -12346.
bool TryDoubleToCurrency(double value, Currency& out) {
  if (!std::isfinite(value)) return false;
  // The whole units and the fraction apart: a whole amount converts exact up to the
  // largest a currency holds, where scaling at once rounds the last yen of 15 digits.
  const double whole = std::trunc(value);
  // Tested while still a double, because converting an out-of-range double to int64_t is
  // undefined. The next test repeats the limit in exact integers.
  if (std::fabs(whole) > static_cast<double>(Currency::MaxUnits)) return false;
  const int64_t units = static_cast<int64_t>(whole);
  if (units > Currency::MaxUnits || units < -Currency::MaxUnits) return false;
  // The nearest ten-thousandth, half away from zero.
  const int64_t fraction = std::llround((value - whole) * Currency::Scale);
  int64_t scaled = 0;
  // The unit limit leaves the fraction out, so both the product and the sum are checked for
  // overflow.
  if (__builtin_mul_overflow(units, Currency::Scale, &scaled) || __builtin_add_overflow(scaled, fraction, &scaled))
    return false;
  out = Currency{scaled};
  return true;
}

Currency DoubleToCurrency(double value) {
  if (Currency c; TryDoubleToCurrency(value, c)) return c;
  return Currency{std::llround(value * Currency::Scale)};
}

std::string DateTimeToText(TDateTime value) { return rtl::DateTimeToStr(value); }

}  // namespace db

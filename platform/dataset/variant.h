// The variant value: a value of one of the framework's scalar types, a text, a byte
// string, an array of variants, Null (no value) or Unassigned (never set). Field values,
// parameter values and the keys of Locate and Lookup travel as variants.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace db {

using rtl::Currency;
using rtl::TDateTime;

enum TVarType {
  varEmpty, varNull, varSmallint, varInteger, varSingle, varDouble, varCurrency, varDate,
  varBoolean, varByte, varWord, varLongWord, varInt64, varString, varBytes, varArray
};

// A conversion the value does not allow: "Could not convert variant of type (Null)
// into type (Integer)".
class EVariantError : public rtl::Exception {
 public:
  using Exception::Exception;
};

class Variant {
 public:
  Variant() = default;  // Unassigned
  Variant(int16_t v) : type_(varSmallint), int_(v) {}
  Variant(int32_t v) : type_(varInteger), int_(v) {}
  Variant(int64_t v) : type_(varInt64), int_(v) {}
  Variant(uint8_t v) : type_(varByte), int_(v) {}
  Variant(uint16_t v) : type_(varWord), int_(v) {}
  Variant(uint32_t v) : type_(varLongWord), int_(v) {}
  Variant(float v) : type_(varSingle), real_(v) {}
  Variant(double v) : type_(varDouble), real_(v) {}
  Variant(bool v) : type_(varBoolean), int_(v ? 1 : 0) {}
  Variant(Currency v) : type_(varCurrency), int_(v.Value) {}
  Variant(const char* s) : type_(varString), str_(s) {}
  Variant(std::string s) : type_(varString), str_(std::move(s)) {}
  Variant(std::string_view s) : type_(varString), str_(s) {}

  static Variant Null();
  static Variant Date(TDateTime value);
  static Variant Bytes(std::string bytes);
  static Variant Array(std::vector<Variant> items);

  TVarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  // Null or Unassigned: no value.
  bool IsClear() const { return type_ == varEmpty || type_ == varNull; }
  bool IsArray() const { return type_ == varArray; }
  bool IsNumeric() const;
  bool IsString() const { return type_ == varString; }

  // Conversions; Unassigned converts to 0, false or an empty text, Null and arrays raise
  // EVariantError, a text that is no number or date raises rtl::EConvertError. Numbers
  // to text: floats with 15 significant digits, dates in the short date format (and the
  // long time format when there is a time), booleans "True" / "False".
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // The raw bytes of a byte string or the bytes of a text.
  const std::string& AsBytes() const;

  // Arrays.
  int ArrayCount() const { return static_cast<int>(items_.size()); }
  const Variant& operator[](int index) const;
  const std::vector<Variant>& Items() const { return items_; }

  // Same type class and same value: numbers compare by value across integer, float and
  // currency types, texts exactly, Null equals Null, arrays element by element.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

  static const char* TypeName(TVarType t);

 private:
  [[noreturn]] void CastError(TVarType to) const;

  TVarType type_ = varEmpty;
  int64_t int_ = 0;    // integers, booleans, currency (scaled)
  double real_ = 0;    // single, double, date
  std::string str_;    // text, bytes
  std::vector<Variant> items_;
};

inline Variant Null() { return Variant::Null(); }
inline Variant Unassigned() { return Variant(); }
Variant VarArrayOf(std::initializer_list<Variant> items);
// The text of a value; Null and Unassigned give an empty text.
std::string VarToStr(const Variant& v);
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsClear(const Variant& v) { return v.IsClear(); }

// Rounding used throughout the framework: half away from zero.
int64_t RoundHalfAway(double value);
Currency DoubleToCurrency(double value);
// False where Value lies past what a currency holds (±922,337,203,685,477) or is no number.
bool TryDoubleToCurrency(double value, Currency& out);
inline double CurrencyToDouble(Currency c) { return c.ToDouble(); }

// A date-time as text the way fields and variants show it: the short date, followed by
// the long time when the time of day is not midnight.
std::string DateTimeToText(TDateTime value);

}  // namespace db

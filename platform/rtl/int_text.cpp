// Integer texts, with range checks on reading.
#include "platform/rtl/int_text.h"

#include <limits>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {

// Reads the number into `value` when it lies within [min, max].
bool ScanInteger(std::string_view text, int64_t min, int64_t max, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Empty text, blanks alone and a sign without digits are refused here.
  if (i == text.size()) return false;
  // The magnitude may reach 2^63 for the most negative value.
  const uint64_t limit = negative ? 0 - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Blanks are skipped in front but not behind, so "12 " fails.
    if (c < '0' || c > '9') return false;
    const unsigned digit = c - '0';
    // Tested before multiplying, so the magnitude cannot overflow. With limit 2147483647 and
    // 214748364 read so far, a 7 passes, but an 8 gives (2147483647 - 8) / 10 = 214748363 and is
    // refused.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negating while unsigned keeps 2^63 from overflowing a signed type. `value` is written on
  // success alone.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

[[noreturn]] void InvalidInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v;
  if (!ScanInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
    return false;
  // The range check has already passed, so the narrowing loses nothing.
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ScanInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                     value);
}

int32_t StrToInt(std::string_view text) {
  int32_t value;
  // InvalidInteger does not return, so `value` is set whenever it is read below.
  if (!TryStrToInt(text, value)) InvalidInteger(text);
  return value;
}

int64_t StrToInt64(std::string_view text) {
  int64_t value;
  if (!TryStrToInt64(text, value)) InvalidInteger(text);
  return value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  int32_t value;
  // The fallback also covers numbers out of range: "2147483648" yields it just as "abc" does.
  return TryStrToInt(text, value) ? value : fallback;
}

int64_t StrToInt64Def(std::string_view text, int64_t fallback) {
  int64_t value;
  return TryStrToInt64(text, value) ? value : fallback;
}

}  // namespace rtl

// Integers to decimal text and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

std::string IntToStr(int64_t value);

// Reads [blanks] [sign] decimal digits, nothing after them. A text that is no such number
// or whose value lies outside the target type raises EConvertError "'<text>' is not a
// valid integer value"; the Try forms answer false and leave `value` alone, the Def forms
// answer `fallback`.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToIntDef(std::string_view text, int32_t fallback);
int64_t StrToInt64Def(std::string_view text, int64_t fallback);

}  // namespace rtl

// What every import asks of a value read from a file, shared so that each import refuses
// the same values for the same reasons: a text that would carry a control character into
// a book or a print, an amount the journal would not keep as the file gives it, and a file
// too large to be read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/currency.h"

namespace app {

// The first control character of Text in the user's words ("タブ", "改行",
// "制御文字（0x07）"): a byte below 0x20, DEL, or a C1 character (U+0080 .. U+009F);
// empty when there is none.
std::string ControlCharacterIn(std::string_view Text);

// The decimals an amount field keeps.
inline constexpr int AmountDecimals = 4;

// Reads the text of an amount as every import takes it: an optional sign and yen sign,
// digits (in groups of three where thousands separators are written) and at most one
// decimal point, spaces around it aside; no exponent, nothing the reading would round or
// read past the limit of a line's amount. Value is set when the
// text is taken and the result is empty; otherwise the result is a sentence to follow the
// value's name ("「借方金額」（8列目）の値「1e3」"), and Value is left as it was.
std::string ReadImportAmount(std::string_view Text, rtl::Currency& Value);

// The largest import file the program reads (100 MB, some six times a year of 100,000
// journal lines): its lines are held in memory while they are checked, so that a refused
// file changes nothing, and a file past it is refused before it is read.
inline constexpr std::uintmax_t MaxImportFileBytes = 100ull << 20;

// The bytes of an import file. A file that cannot be opened or read raises an
// rtl::Exception naming it; one past MaxImportFileBytes an rtl::EConvertError naming it
// and the limit, before it is read (a refusal of the file, as of a bad line).
std::string ReadImportFile(const std::string& FileName);

}  // namespace app

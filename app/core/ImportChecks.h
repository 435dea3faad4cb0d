// What every import asks of a value read from a file, shared so that each import refuses
// the same values for the same reasons: a text that would carry a control character into
// a book or a print, and an amount the journal would not keep as the file gives it.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The first control character of Text in the user's words ("タブ", "改行",
// "制御文字（0x07）"): a byte below 0x20, DEL, or a C1 character (U+0080 .. U+009F);
// empty when there is none.
std::string ControlCharacterIn(std::string_view Text);

// The decimals an amount field keeps.
inline constexpr int AmountDecimals = 4;

// Why the text Text of an amount, read as Value, cannot be taken as a line's amount: more
// decimals than the field keeps (it would be rounded without a word), or past MaxAmount.
// A sentence to follow the value's name ("「借方金額」の値「1000.12345」"); empty when the
// amount is taken. A text that does not read as a number is the caller's to refuse.
std::string AmountTextRefusal(std::string_view Text, double Value);

}  // namespace app

// Character encodings of the text files the user exchanges with other programs: UTF-8
// walked as characters, Shift_JIS (Windows code page 932, what Japanese spreadsheet and
// accounting programs read and write) and UTF-16, with the detection of a file's
// encoding. Conversions go through ICU's converters.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// ---- UTF-8 as characters

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The characters of a UTF-8 text. A byte that starts no valid sequence becomes the one
// character U+DC00 + byte (a lone surrogate, which valid UTF-8 never holds), and
// EncodeUtf8 writes such a character back as that byte: a text passes through both
// unchanged, whatever it holds.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view chars);
// Appends one character (U+DC80..U+DCFF as the raw byte, other surrogates and values
// above U+10FFFF as U+FFFD).
void AppendUtf8(std::string& out, char32_t c);

// ---- Shift_JIS (code page 932)

// Whether every character of the UTF-8 text has a Shift_JIS code, so that the text
// comes back unchanged from a round trip (false for malformed UTF-8).
bool FitsShiftJis(std::string_view utf8);
// Raises EConvertError naming the first character without a code; never writes "?".
std::string Utf8ToShiftJis(std::string_view utf8);
// A byte sequence that is malformed or has no character becomes U+FFFD.
std::string ShiftJisToUtf8(std::string_view bytes);

// ---- UTF-16 (no byte-order mark written or expected)

// Malformed UTF-8 bytes become U+FFFD.
std::string Utf8ToUtf16LE(std::string_view utf8);
// A lone surrogate or an odd last byte becomes U+FFFD.
std::string Utf16LEToUtf8(std::string_view bytes);
std::string Utf16BEToUtf8(std::string_view bytes);

// ---- files the user exchanges

enum class TextEncoding { ShiftJis, Utf8, Utf8Bom, Utf16LE, Utf16BE };

// A byte-order mark decides (UTF-8, UTF-16 little or big endian); without one the bytes
// are UTF-8 when they are valid UTF-8, else Shift_JIS.
TextEncoding DetectTextEncoding(std::string_view bytes);
// A whole file's bytes as UTF-8 text, its byte-order mark removed.
std::string DecodeExchangeText(std::string_view bytes);
// A whole file's bytes as UTF-8 text for a reader that turns them into stored data,
// where no character may change without a word: a byte-order mark decides; without one
// the bytes are Shift_JIS when they are valid Shift_JIS (the encoding the program
// writes; plain ASCII is both), else UTF-8 when they are valid UTF-8. Raises
// EConvertError naming the line and the character of the line (both from 1) of the
// first byte sequence that reads in neither, and of a NUL character.
std::string DecodeImportText(std::string_view bytes);

// The bytes to write for a UTF-8 text: Shift_JIS when every character has a code there,
// else UTF-8 behind a byte-order mark (so that nothing turns into "?"); also UTF-8 when
// the Shift_JIS bytes would be taken for other UTF-8 text on reading. Used, when given,
// tells which of the two was chosen.
std::string EncodeExchangeText(std::string_view utf8, TextEncoding* Used = nullptr);

}  // namespace rtl

// UTF-8 walking is done here by hand (it must keep malformed bytes); Shift_JIS goes
// through ICU's "windows-31j" converter, which is code page 932 with its Microsoft
// mappings (0x5C the backslash, 0x8160 U+FF5E, 0x815C U+2015).
#include "platform/rtl/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscapeBase = 0xDC00;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed sequence at s[i], 0 when none starts there; Out gets its
// character.
size_t NextUtf8(std::string_view s, size_t i, char32_t& Out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    Out = b0;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  char32_t c = b0 & (0xFF >> (len + 1));
  c = (c << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  Out = c;
  return len;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// UTF-16 code units (malformed UTF-8 as U+FFFD) for ICU.
std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    size_t n = NextUtf8(utf8, i, c);
    if (n == 0) {
      c = kReplacement;
      n = 1;
    }
    AppendUtf16(out, c);
    i += n;
  }
  return out;
}

std::string FromUtf16Units(const char16_t* units, size_t count) {
  std::string out;
  out.reserve(count * 3 / 2);
  for (size_t i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool BigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(BigEndian ? (a << 8) | b : (b << 8) | a));
  }
  std::string out = FromUtf16Units(units.data(), units.size());
  if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacement);
  return out;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenShiftJis() {
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open("windows-31j", &err));
  if (U_FAILURE(err) || !c) throw EConvertError("The Shift_JIS converter is not available");
  return c;
}

// Every malformed or unassigned byte sequence reads as U+FFFD (ICU would give U+001A for
// some of them, a control character).
void ToUnicodeReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar sub = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

// Shift_JIS bytes of a UTF-8 text as the converter gives them; false (with the offending
// character) when it reports one without a code.
bool ConvertRaw(std::string_view utf8, std::string& Out, char32_t& Missing) {
  Out.clear();
  if (!IsValidUtf8(utf8)) {
    Missing = kReplacement;
    return false;
  }
  const std::u16string units = ToUtf16(utf8);
  Converter conv = OpenShiftJis();
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  Out.resize(units.size() * 2 + 16);
  const UChar* src = units.data();
  const UChar* srcEnd = src + units.size();
  char* target = Out.data();
  err = U_ZERO_ERROR;
  ucnv_fromUnicode(conv.get(), &target, Out.data() + Out.size(), &src, srcEnd, nullptr, true,
                   &err);
  if (U_FAILURE(err)) {
    UChar bad[4];
    int8_t len = sizeof bad / sizeof bad[0];
    UErrorCode e2 = U_ZERO_ERROR;
    ucnv_getInvalidUChars(conv.get(), bad, &len, &e2);
    Missing = kReplacement;
    if (U_SUCCESS(e2) && len > 0) {
      Missing = bad[0];
      if (len > 1 && bad[0] >= 0xD800 && bad[0] <= 0xDBFF)
        Missing = 0x10000 + ((bad[0] - 0xD800) << 10) + (bad[1] - 0xDC00);
    }
    Out.clear();
    return false;
  }
  Out.resize(static_cast<size_t>(target - Out.data()));
  return true;
}

bool RoundTrips(std::string_view utf8, std::string& Out, char32_t& Missing) {
  return ConvertRaw(utf8, Out, Missing) && ShiftJisToUtf8(Out) == utf8;
}

// Shift_JIS bytes of a UTF-8 text; false (with the offending character) when one has no
// code. The converter silently drops some characters (U+FEFF among them) and maps a few
// one way only, so a text fits only when its bytes read back as the same text.
bool ConvertToShiftJis(std::string_view utf8, std::string& Out, char32_t& Missing) {
  if (RoundTrips(utf8, Out, Missing)) return true;
  Missing = kReplacement;
  std::string one, bytes;
  for (char32_t c : DecodeUtf8(utf8)) {
    one.clear();
    AppendUtf8(one, c);
    char32_t ignored;
    if (!RoundTrips(one, bytes, ignored)) {
      Missing = c;
      break;
    }
  }
  Out.clear();
  return false;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  char32_t c;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = NextUtf8(bytes, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const size_t n = NextUtf8(text, i, c);
    if (n == 0) {
      out.push_back(kEscapeBase + static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.push_back(c);
      i += n;
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
    out.push_back(static_cast<char>(c - kEscapeBase));
    return;
  }
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string EncodeUtf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) AppendUtf8(out, c);
  return out;
}

bool FitsShiftJis(std::string_view utf8) {
  std::string bytes;
  char32_t missing;
  return ConvertToShiftJis(utf8, bytes, missing);
}

std::string Utf8ToShiftJis(std::string_view utf8) {
  std::string bytes;
  char32_t missing = 0;
  if (!ConvertToShiftJis(utf8, bytes, missing)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(missing));
    throw EConvertError(std::string("The character ") + code + " has no Shift_JIS code");
  }
  return bytes;
}

std::string ShiftJisToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  Converter conv = OpenShiftJis();
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), ToUnicodeReplacement, nullptr, nullptr, nullptr, &err);
  // A byte gives at most one UTF-16 unit.
  std::u16string units(bytes.size() + 1, u'\0');
  const char* src = bytes.data();
  UChar* target = reinterpret_cast<UChar*>(units.data());
  err = U_ZERO_ERROR;
  ucnv_toUnicode(conv.get(), &target, target + units.size(), &src, bytes.data() + bytes.size(),
                 nullptr, true, &err);
  if (U_FAILURE(err)) throw EConvertError("Shift_JIS text could not be read");
  const size_t count = static_cast<size_t>(target - reinterpret_cast<UChar*>(units.data()));
  return FromUtf16Units(units.data(), count);
}

std::string Utf8ToUtf16LE(std::string_view utf8) {
  const std::u16string units = ToUtf16(utf8);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::string Utf16LEToUtf8(std::string_view bytes) { return Utf16BytesToUtf8(bytes, false); }
std::string Utf16BEToUtf8(std::string_view bytes) { return Utf16BytesToUtf8(bytes, true); }

TextEncoding DetectTextEncoding(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) return TextEncoding::Utf8Bom;
  if (bytes.starts_with("\xFF\xFE")) return TextEncoding::Utf16LE;
  if (bytes.starts_with("\xFE\xFF")) return TextEncoding::Utf16BE;
  return IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
}

std::string DecodeExchangeText(std::string_view bytes) {
  switch (DetectTextEncoding(bytes)) {
    case TextEncoding::Utf8Bom: return std::string(bytes.substr(kUtf8Bom.size()));
    case TextEncoding::Utf16LE: return Utf16LEToUtf8(bytes.substr(2));
    case TextEncoding::Utf16BE: return Utf16BEToUtf8(bytes.substr(2));
    case TextEncoding::Utf8: return std::string(bytes);
    case TextEncoding::ShiftJis: return ShiftJisToUtf8(bytes);
  }
  return std::string(bytes);
}

namespace {

// The length of the Shift_JIS character at s[i] by its bytes' ranges (1 or 2), 0 when no
// character starts there. Whether a pair has a character is the converter's to say.
size_t NextShiftJis(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) return 1;
  if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) || i + 1 >= s.size()) return 0;
  const auto t = static_cast<unsigned char>(s[i + 1]);
  return (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC) ? 2 : 0;
}

bool IsLineEnd(std::string_view s, size_t i) {
  return s[i] == '\n' || (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'));
}

// Where the first byte that does not read as Shift_JIS lies (npos when none); Column gets
// its character's place on its line (from 1), Line its line.
size_t FirstShiftJisError(std::string_view s, size_t& Line, size_t& Column) {
  // Most files are sound: the whole is read once, and only a line that does not read
  // is walked character by character.
  if (ShiftJisToUtf8(s).find("\xEF\xBF\xBD") == std::string::npos) return std::string::npos;
  Line = 1, Column = 1;
  for (size_t i = 0; i < s.size();) {
    const size_t n = NextShiftJis(s, i);
    if (n == 0 || (n == 2 && ShiftJisToUtf8(s.substr(i, 2)).find("\xEF\xBF\xBD") != std::string::npos)) return i;
    if (n == 1 && IsLineEnd(s, i)) ++Line, Column = 1;
    else ++Column;
    i += n;
  }
  // The converter refused what the walk took: the file is refused all the same.
  Line = 1, Column = 1;
  return 0;
}

size_t FirstUtf8Error(std::string_view s, size_t& Line, size_t& Column) {
  Line = 1, Column = 1;
  char32_t c;
  for (size_t i = 0; i < s.size();) {
    const size_t n = NextUtf8(s, i, c);
    if (n == 0) return i;
    if (n == 1 && IsLineEnd(s, i)) ++Line, Column = 1;
    else ++Column;
    i += n;
  }
  return std::string::npos;
}

std::string Place(size_t Line, size_t Column) {
  return "ファイルの" + std::to_string(Line) + "行目" + std::to_string(Column) + "文字目";
}

}  // namespace

std::string DecodeImportText(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with(kUtf8Bom)) {
    size_t line, column;
    if (FirstUtf8Error(bytes.substr(kUtf8Bom.size()), line, column) != std::string::npos)
      throw EConvertError(Place(line, column) + "にUTF-8として読めないバイトがあります。");
    text = std::string(bytes.substr(kUtf8Bom.size()));
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    text = DecodeExchangeText(bytes);
  } else {
    size_t sLine = 0, sColumn = 0, uLine = 0, uColumn = 0;
    const size_t sjis = FirstShiftJisError(bytes, sLine, sColumn);
    if (sjis == std::string::npos) {
      text = ShiftJisToUtf8(bytes);
    } else {
      const size_t utf8 = FirstUtf8Error(bytes, uLine, uColumn);
      if (utf8 == std::string::npos) {
        text = std::string(bytes);
      } else {
        // Named where the reading that goes further stops: the file's encoding is more
        // likely that one.
        const bool bySjis = sjis >= utf8;
        const size_t at = bySjis ? sjis : utf8;
        char hex[8];
        std::string shown;
        for (size_t k = at; k < bytes.size() && k < at + 2; ++k) {
          std::snprintf(hex, sizeof hex, "%s0x%02X", shown.empty() ? "" : " ", static_cast<unsigned char>(bytes[k]));
          shown += hex;
        }
        throw EConvertError(Place(bySjis ? sLine : uLine, bySjis ? sColumn : uColumn) + "のバイト（" + shown +
                            "）はShift_JISとしてもUTF-8としても読めません。");
      }
    }
  }
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    size_t line, column;
    FirstUtf8Error(std::string_view(text).substr(0, nul), line, column);
    throw EConvertError(Place(line, column) + "にNUL文字（0x00）があります。");
  }
  return text;
}

std::string EncodeExchangeText(std::string_view utf8, TextEncoding* Used) {
  std::string bytes;
  char32_t missing;
  // Shift_JIS bytes that also read as other valid UTF-8 (half-width katakana pairs such
  // as 0xC3 0xA9) would come back as different text: such a text is written as UTF-8.
  if (ConvertToShiftJis(utf8, bytes, missing) && (bytes == utf8 || !IsValidUtf8(bytes))) {
    if (Used) *Used = TextEncoding::ShiftJis;
    return bytes;
  }
  if (Used) *Used = TextEncoding::Utf8Bom;
  std::string out(kUtf8Bom);
  out.append(utf8);
  return out;
}

}  // namespace rtl

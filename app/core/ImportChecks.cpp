#include "app/core/ImportChecks.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/core/AmountLimit.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"

namespace app {

std::string ControlCharacterIn(std::string_view Text) {
  for (size_t i = 0; i < Text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    unsigned code = 0x100;
    if (c < 0x20 || c == 0x7F) code = c;
    // C1 controls, in UTF-8 0xC2 0x80 .. 0xC2 0x9F.
    else if (c == 0xC2 && i + 1 < Text.size() && static_cast<unsigned char>(Text[i + 1]) < 0xA0 &&
             static_cast<unsigned char>(Text[i + 1]) >= 0x80)
      code = static_cast<unsigned char>(Text[i + 1]);
    if (code == 0x100) continue;
    if (code == '\t') return "タブ";
    if (code == '\r' || code == '\n') return "改行";
    if (code == 0) return "NUL文字";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", code);
    return std::string("制御文字（") + hex + "）";
  }
  return "";
}

std::string ReadImportAmount(std::string_view Text, rtl::Currency& Value) {
  size_t i = 0, end = Text.size();
  while (i < end && Text[i] == ' ') ++i;
  while (end > i && Text[end - 1] == ' ') --end;
  const std::string_view text = Text.substr(i, end - i);
  // The form first: what the rule does not read exactly (an exponent, a misplaced
  // separator, a second point, a letter) is never handed to a conversion that would read
  // it some way. The yen sign and thousands separators of a spreadsheet's or the grid's
  // own figures are read, where they stand in their places.
  std::string plain;  // sign, digits, point and decimals
  size_t k = 0;
  bool signSeen = false, yenSeen = false;
  for (;;) {
    if (!signSeen && k < text.size() && (text[k] == '+' || text[k] == '-')) {
      signSeen = true;
      if (text[k++] == '-') plain += '-';
      continue;
    }
    bool yen = false;
    for (std::string_view sign : {std::string_view("\u00A5"), std::string_view("\uFFE5"), std::string_view("\\")})
      if (!yenSeen && text.substr(k).starts_with(sign)) {
        k += sign.size();
        yen = yenSeen = true;
        break;
      }
    if (!yen) break;
  }
  size_t integerDigits = 0, group = 0, decimals = 0, significantDecimals = 0;
  bool grouped = false, point = false, anyDigit = false, formOk = true;
  for (; k < text.size() && formOk; ++k) {
    const char c = text[k];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      plain += c;
      if (point) {
        ++decimals;
        if (c != '0') significantDecimals = decimals;  // trailing zeros say nothing more
      } else {
        ++group;
        if (integerDigits > 0 || c != '0') ++integerDigits;
      }
    } else if (c == ',' && !point && group > 0 && (grouped ? group == 3 : group <= 3)) {
      grouped = true;
      group = 0;
    } else if (c == '.' && !point && (!grouped || group == 3)) {
      point = true;
      plain += c;
    } else {
      formOk = false;
    }
  }
  if (!formOk || !anyDigit || (grouped && !point && group != 3))
    return "は金額として読み込めません。金額は数字と小数点で書いてください（負の金額は先頭に「-」。"
           "3桁ごとのカンマは使えますが、指数（1e3 など）は使えません）。";
  if (significantDecimals > static_cast<size_t>(AmountDecimals))
    return "は小数点以下が" + std::to_string(significantDecimals) + "桁あります。金額は小数点以下" +
           std::to_string(AmountDecimals) + "桁までしか記録できず、丸めると元の値と変わりますので、読み込めません。";
  const std::string limit = "は金額の上限（999,999,999,999）を超えていますので、読み込めません。";
  // Past twelve digits the text is past the limit however long it is: it is never read
  // into a number that may not hold it.
  if (integerDigits > static_cast<size_t>(MaxAmountDigits)) return limit;
  rtl::Currency value;
  if (!rtl::TryStrToCurr(plain, value)) return limit;
  constexpr int64_t kMaxUnits = static_cast<int64_t>(MaxAmount) * 10000;
  if (value.Value > kMaxUnits || value.Value < -kMaxUnits) return limit;
  // The money columns hold a binary floating-point number: past about 15 significant
  // digits (twelve of yen and four decimals) not every amount comes back as given.
  if (std::llround(value.ToDouble() * rtl::Currency::Scale) != value.Value)
    return "は桁数（円の桁と小数点以下の桁の合計）が多く、記録すると元の値と変わりますので、読み込めません。"
           "小数点以下を減らしてください。";
  Value = value;
  return "";
}

std::string ReadImportFile(const std::string& FileName) {
  const std::string cannot = "ファイル " + FileName + " を読み込めません。";
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(FileName, ec);
  if (!ec && size > MaxImportFileBytes) {
    // Megabytes rounded up: a file one byte past the limit does not read as the limit.
    throw rtl::EConvertError(cannot + "\rファイルの大きさ（" + std::to_string((size + (1u << 20) - 1) >> 20) +
                             "MB）が、読み込めるファイルの上限（" + std::to_string(MaxImportFileBytes >> 20) +
                             "MB）を超えています。");
  }
  std::ifstream in(FileName, std::ios::binary);
  if (!in) throw rtl::Exception(cannot);
  // Read in pieces up to the limit: a file that grows while it is read, or one whose size
  // the system does not tell (a pipe), is held to the same limit.
  std::string bytes;
  if (!ec) bytes.reserve(static_cast<size_t>(size));
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (bytes.size() > MaxImportFileBytes)
      throw rtl::EConvertError(cannot + "\rファイルの大きさが、読み込めるファイルの上限（" +
                               std::to_string(MaxImportFileBytes >> 20) + "MB）を超えています。");
  }
  if (in.bad()) throw rtl::Exception(cannot);
  return bytes;
}

}  // namespace app

#include "app/core/ImportChecks.h"

#include <cmath>
#include <cstdio>

#include "app/core/AmountLimit.h"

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

std::string AmountTextRefusal(std::string_view Text, double Value) {
  // The decimals the text gives, trailing zeros aside (1000.50 keeps what it says).
  const size_t point = Text.find('.');
  if (point != std::string_view::npos && Text.find_first_of("eE") == std::string_view::npos) {
    size_t end = point + 1;
    while (end < Text.size() && Text[end] >= '0' && Text[end] <= '9') ++end;
    size_t last = end;
    while (last > point + 1 && Text[last - 1] == '0') --last;
    if (last - point - 1 > static_cast<size_t>(AmountDecimals))
      return "は小数点以下が" + std::to_string(last - point - 1) + "桁あります。金額は小数点以下" +
             std::to_string(AmountDecimals) + "桁までしか記録できず、丸めると元の値と変わりますので、読み込めません。";
  }
  if (std::fabs(Value) > MaxAmount)
    return "は金額の上限（999,999,999,999）を超えていますので、読み込めません。";
  return "";
}

}  // namespace app

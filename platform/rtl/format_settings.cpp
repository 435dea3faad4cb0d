// The Japanese eras and the process-wide format settings.
#include "platform/rtl/format_settings.h"

#include "platform/rtl/date_time.h"

namespace rtl {

std::vector<EraInfo> FormatSettings::JapaneseEras() {
  return {
      {"明治", EncodeDate(1868, 1, 1)},
      {"大正", EncodeDate(1912, 7, 30)},
      {"昭和", EncodeDate(1926, 12, 25)},
      {"平成", EncodeDate(1989, 1, 8)},
      {"令和", EncodeDate(2019, 5, 1)},
  };
}

FormatSettings& DefaultFormatSettings() {
  static FormatSettings settings;
  return settings;
}

}  // namespace rtl

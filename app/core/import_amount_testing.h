// The amounts every import reads by one rule, as one table for the tests of each import
// (the journal CSV, the accountant office's CSV, the table CSV of the chart and masters,
// the grid's CSV): a text taken gives the value worked out here by hand, to the ten
// thousandth of a yen; a text refused is named with its line and column and the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app::testing {

// The reasons, as the refusal says them after the value's name.
inline const std::string kNotAnAmount = "は金額として読み込めません。";
inline const std::string kTooManyDecimals = "は小数点以下が5桁あります。";
inline const std::string kPastTheLimit = "は金額の上限（999,999,999,999）を超えていますので、読み込めません。";
inline const std::string kNotKeptWhole = "は桁数（円の桁と小数点以下の桁の合計）が多く、記録すると元の値と変わります";

struct ImportAmountCase {
  std::string text;
  // The amount taken, × 10,000; none when the text is refused.
  std::optional<int64_t> units;
  // The reason of the refusal (one of the above); empty when taken.
  std::string reason;
};

inline const std::vector<ImportAmountCase>& ImportAmountCases() {
  static const std::vector<ImportAmountCase> cases = {
      {"52300", 523000000, ""},
      {"-1250", -12500000, ""},
      {"12.3456", 123456, ""},
      {"1000.50000", 10005000, ""},  // trailing zeros say nothing more
      {"999999999999", 9999999999990000, ""},
      {"-999999999998.5", -9999999999985000, ""},
      {"123456789012.3456", 1234567890123456, ""},
      // Sixteen digits the money columns do not give back as written.
      {"-999999999998.9999", std::nullopt, kNotKeptWhole},
      {"1,234,567", 12345670000, ""},
      // Exponents were read and rounded to four decimals without a word.
      {"1234567e-5", std::nullopt, kNotAnAmount},
      {"1.2345678e2", std::nullopt, kNotAnAmount},
      {"1e3", std::nullopt, kNotAnAmount},
      {"12,34", std::nullopt, kNotAnAmount},
      {"1.2.3", std::nullopt, kNotAnAmount},
      {"３００", std::nullopt, kNotAnAmount},
      {"12345.67891", std::nullopt, kTooManyDecimals},
      {"1000000000000", std::nullopt, kPastTheLimit},
      {"999999999999.5", std::nullopt, kPastTheLimit},
      // Past what the conversion holds: refused before with words that named neither the
      // column nor the limit.
      {"1234567890123456", std::nullopt, kPastTheLimit},
      {"-99999999999999999999", std::nullopt, kPastTheLimit},
  };
  return cases;
}

}  // namespace app::testing

// "Format": the pattern reader and the conversions of its arguments.
#include "platform/rtl/format.h"

#include <cstdio>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/number_digits.h"
#include "platform/rtl/strings.h"

namespace rtl {
namespace {

// Expands a pattern in one pass from left to right, copying literal stretches and replacing each
// "%" conversion with the text of an argument. A conversion first reads its index, alignment,
// width and precision, then takes its argument, converts it by type letter and pads the result.
// All conversions share one argument cursor, which "*" advances and an index moves, so the reading
// order matters. Numeric forms go through the shared digit formatter. The constant marks a number
// that is absent; numbers that are read are zero or more, so they cannot collide with it.
constexpr int kNone = -1;

// Keeps a view of the pattern, a pointer to the arguments and a reference to the settings, so all
// three must outlive Run. The cursor and output are not reset, so one object serves one Run.
class Formatter {
 public:
  Formatter(std::string_view pattern, const FormatArg* args, size_t count,
            const FormatSettings& settings)
      : pattern_(pattern), args_(args), count_(count), settings_(settings) {}

  std::string Run() {
    size_t i = 0;
    while (i < pattern_.size()) {
      const size_t percent = pattern_.find('%', i);
      if (percent == std::string_view::npos) {
        out_.append(pattern_.substr(i));
        break;
      }
      out_.append(pattern_.substr(i, percent - i));
      i = Conversion(percent + 1);
    }
    return out_;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(pattern_) + "' invalid or incompatible with argument");
  }

  const FormatArg& NextArg() {
    // An index can set the cursor anywhere, so this check also catches "%5:d" with too few
    // arguments.
    if (next_ >= count_)
      throw EConvertError("No argument for format '" + std::string(pattern_) + "'");
    return args_[next_++];
  }

  // A decimal number or "*" (the next argument) at `i`; kNone when neither stands there.
  int Number(size_t& i) {
    if (i < pattern_.size() && pattern_[i] == '*') {
      ++i;
      const FormatArg& a = NextArg();
      if (a.kind() != FormatArg::kInt32 && a.kind() != FormatArg::kInt64) Invalid();
      // Clamps to 0..9999: a negative "*" width means no padding, not left alignment, and a huge
      // one cannot produce a giant text.
      return a.integer() < 0 ? 0 : static_cast<int>(a.integer() > 9999 ? 9999 : a.integer());
    }
    if (i >= pattern_.size() || pattern_[i] < '0' || pattern_[i] > '9') return kNone;
    int n = 0;
    while (i < pattern_.size() && pattern_[i] >= '0' && pattern_[i] <= '9') {
      // Stops accumulating before int can overflow, but goes on consuming digits so that the type
      // letter is still found.
      if (n < 100000) n = n * 10 + (pattern_[i] - '0');
      ++i;
    }
    return n;
  }

  // Reads one conversion starting after its "%" and returns the position after it.
  size_t Conversion(size_t i) {
    if (i < pattern_.size() && pattern_[i] == '%') {
      out_ += '%';
      return i + 1;
    }
    // The first number may be an index or a width, and the character after it decides. In "%1:5d"
    // the 1 is followed by ":" and becomes the index, and 5 is read below as the width.
    int width = Number(i);
    if (width != kNone && i < pattern_.size() && pattern_[i] == ':') {
      // Indexes count from zero, and later conversions without an index continue after the
      // argument chosen here.
      next_ = static_cast<size_t>(width);
      ++i;
      width = kNone;
    }
    bool left = false;
    if (width == kNone && i < pattern_.size() && pattern_[i] == '-') {
      left = true;
      ++i;
    }
    if (width == kNone) width = Number(i);
    int precision = kNone;
    if (i < pattern_.size() && pattern_[i] == '.') {
      ++i;
      precision = Number(i);
      // "%.f" therefore means no decimals, not the default of two.
      if (precision == kNone) precision = 0;
    }
    if (i >= pattern_.size()) Invalid();
    // Setting this bit turns an ASCII capital into its small letter, so "D" and "d" are the same
    // type.
    const char type = static_cast<char>(pattern_[i] | 0x20);
    // The value is taken after any "*" arguments: "%*d" uses the first for the width and the
    // second as the number.
    std::string text = Convert(type, NextArg(), precision);
    // Columns differ from bytes in UTF-8: three full-width characters fill six columns, so a width
    // of 8 adds two blanks.
    const int columns = DisplayWidth(text);
    if (width != kNone && columns < width) {
      const std::string pad(width - columns, ' ');
      text = left ? text + pad : pad + text;
    }
    out_ += text;
    return i + 1;
  }

  static bool IsInteger(const FormatArg& a) {
    return a.kind() == FormatArg::kInt32 || a.kind() == FormatArg::kInt64 ||
           a.kind() == FormatArg::kUInt64;
  }

  // The integer as written unsigned: a negative 32-bit argument as its 32-bit pattern.
  static uint64_t Unsigned(const FormatArg& a) {
    // The detour through 32 bits makes an int of -1 come out as 4294967295 rather than as a 64-bit
    // pattern.
    if (a.kind() == FormatArg::kInt32) return static_cast<uint32_t>(a.integer());
    return static_cast<uint64_t>(a.integer());
  }

  static std::string ZeroPadded(std::string digits, int precision) {
    if (precision != kNone && static_cast<int>(digits.size()) < precision)
      digits.insert(0, precision - digits.size(), '0');
    return digits;
  }

  detail::Number AsNumber(const FormatArg& a) const {
    switch (a.kind()) {
      case FormatArg::kDouble: return detail::Number::Of(a.real());
      // The argument already holds the amount times 10,000, so it is wrapped again without
      // scaling.
      case FormatArg::kCurrency: return detail::Number::Of(Currency{a.integer()});
      case FormatArg::kInt32:
      case FormatArg::kInt64: return detail::Number::OfInteger(a.integer());
      // Goes through a double, so integers above 2^53 may lose their last digits in the float
      // forms.
      case FormatArg::kUInt64: return detail::Number::Of(static_cast<double>(Unsigned(a)));
      case FormatArg::kString: break;
    }
    Invalid();
  }

  // Significant digits of the fixed forms: all that a double carries; every digit of an
  // exact currency amount or integer.
  static int AllDigits(const FormatArg& a) {
    return a.kind() == FormatArg::kDouble || a.kind() == FormatArg::kUInt64 ? detail::kDoublePrecision
                                                                             : detail::kExactPrecision;
  }

  std::string Convert(char type, const FormatArg& a, int precision) const {
    switch (type) {
      case 'd': {
        if (!IsInteger(a)) Invalid();
        // Handled apart, because values from 2^63 up would look negative through integer().
        if (a.kind() == FormatArg::kUInt64) return ZeroPadded(std::to_string(Unsigned(a)), precision);
        const int64_t v = a.integer();
        // Negated as unsigned, since the lowest 64-bit value has no positive signed counterpart.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        // The sign is added after padding and does not count as a digit: -7 with "%.3d" gives
        // "-007".
        return (v < 0 ? "-" : "") + ZeroPadded(std::to_string(magnitude), precision);
      }
      case 'u':
        if (!IsInteger(a)) Invalid();
        return ZeroPadded(std::to_string(Unsigned(a)), precision);
      case 'x': {
        if (!IsInteger(a)) Invalid();
        char hex[24];
        std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(Unsigned(a)));
        return ZeroPadded(hex, precision);
      }
      case 'e':
        // Precision here counts significant digits, and the 3 is the least number of exponent
        // digits, as in "E+003".
        return detail::FormatNumber(AsNumber(a), ffExponent, precision == kNone ? 15 : precision, 3,
                                    settings_);
      case 'f':
        // In the fixed forms the pattern's precision sets the decimals, while the significant
        // digits depend on the kind of argument.
        return detail::FormatNumber(AsNumber(a), ffFixed, AllDigits(a),
                                    precision == kNone ? 2 : precision, settings_);
      case 'g':
        return detail::FormatNumber(AsNumber(a), ffGeneral, precision == kNone ? 15 : precision, 0,
                                    settings_);
      case 'n':
        return detail::FormatNumber(AsNumber(a), ffNumber, AllDigits(a),
                                    precision == kNone ? 2 : precision, settings_);
      case 'm':
        return detail::FormatNumber(AsNumber(a), ffCurrency, AllDigits(a),
                                    precision == kNone ? settings_.CurrencyDecimals : precision,
                                    settings_);
      case 's':
        if (a.kind() != FormatArg::kString) Invalid();
        if (precision == kNone) return a.text();
        // Precision limits columns, not bytes, so it is measured like the width.
        return std::string(CutToDisplayWidth(a.text(), precision));
      default:
        Invalid();
    }
  }

  std::string_view pattern_;
  const FormatArg* args_;
  size_t count_;
  const FormatSettings& settings_;
  // Position of the next argument to take.
  size_t next_ = 0;
  std::string out_;
};

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args,
                   const FormatSettings& settings) {
  // The caller's argument list lives until the call ends, and Run returns a finished string before
  // that.
  return Formatter(pattern, args.begin(), args.size(), settings).Run();
}

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return Format(pattern, args, DefaultFormatSettings());
}

std::string Format(std::string_view pattern, const std::vector<FormatArg>& args,
                   const FormatSettings& settings) {
  // An empty vector may give a null pointer, but its count of zero makes NextArg throw before
  // reading it.
  return Formatter(pattern, args.data(), args.size(), settings).Run();
}

std::string Format(std::string_view pattern, const std::vector<FormatArg>& args) {
  return Format(pattern, args, DefaultFormatSettings());
}

}  // namespace rtl

// "FormatFloat" and "FormatCurr": numbers through picture patterns ("#,##0.00;-#,##0.00").
#include "platform/rtl/format.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/rtl/number_digits.h"

namespace rtl {
namespace {

using detail::DecimalDigits;

// A quoted literal from the quote at `i`; returns the position after the closing quote
// (or the end of the section when it is missing).
size_t SkipQuoted(std::string_view s, size_t i) {
  const size_t close = s.find(s[i], i + 1);
  return close == std::string_view::npos ? s.size() : close + 1;
}

std::vector<std::string_view> SplitSections(std::string_view pattern) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'' || c == '"') {
      i = SkipQuoted(pattern, i);
    } else if (c == ';' && sections.size() < 2) {
      sections.push_back(pattern.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  sections.push_back(pattern.substr(start));
  return sections;
}

// What a section asks for: its digit places before and after the decimal point, and
// which of them must be written even as zeros.
struct SectionShape {
  int integerPlaces = 0;
  int fractionPlaces = 0;
  int firstIntegerZero = -1;  // index among the integer places of the first "0"
  int lastFractionZero = 0;   // count of fraction places up to the last "0"
  bool grouping = false;
  bool scientific = false;
};

bool IsExponentAt(std::string_view s, size_t i) {
  return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

SectionShape Scan(std::string_view s) {
  SectionShape shape;
  bool afterPoint = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      i = SkipQuoted(s, i);
      continue;
    }
    if (c == '#' || c == '0') {
      if (afterPoint) {
        ++shape.fractionPlaces;
        if (c == '0') shape.lastFractionZero = shape.fractionPlaces;
      } else {
        if (c == '0' && shape.firstIntegerZero < 0) shape.firstIntegerZero = shape.integerPlaces;
        ++shape.integerPlaces;
      }
    } else if (c == '.') {
      afterPoint = true;
    } else if (c == ',') {
      shape.grouping = true;
    } else if (!shape.scientific && IsExponentAt(s, i)) {
      shape.scientific = true;
      i += 2;
      while (i < s.size() && s[i] == '0') ++i;  // exponent digits, not digit places
      continue;
    }
    ++i;
  }
  return shape;
}

class SectionWriter {
 public:
  SectionWriter(std::string_view section, const SectionShape& shape, const FormatSettings& settings)
      : section_(section), shape_(shape), settings_(settings) {}

  // `d` is already rounded for the section; its sign is not written here.
  std::string Write(const DecimalDigits& d) {
    int exponent = 0;
    std::string all = d.digits;
    if (shape_.scientific) {
      // The first integerPlaces digits stand before the point.
      if (!d.IsZero()) exponent = d.exponent - shape_.integerPlaces;
      integer_ = all.substr(0, std::min<size_t>(all.size(), shape_.integerPlaces));
      if (!d.IsZero()) integer_.append(shape_.integerPlaces - integer_.size(), '0');
      fraction_ = all.size() > integer_.size() ? all.substr(integer_.size()) : "";
    } else {
      if (d.exponent > 0) {
        integer_ = all.substr(0, std::min<size_t>(all.size(), d.exponent));
        integer_.append(d.exponent - integer_.size(), '0');
        fraction_ = all.size() > integer_.size() ? all.substr(integer_.size()) : "";
      } else {
        fraction_ = std::string(-d.exponent, '0') + all;
        if (all.empty()) fraction_.clear();
      }
    }
    // Leading zeros from the first "0" place, trailing zeros to the last "0" place.
    const int required =
        shape_.firstIntegerZero < 0 ? 0 : shape_.integerPlaces - shape_.firstIntegerZero;
    if (static_cast<int>(integer_.size()) < required) integer_.insert(0, required - integer_.size(), '0');
    while (!fraction_.empty() && fraction_.back() == '0') fraction_.pop_back();
    if (static_cast<int>(fraction_.size()) < shape_.lastFractionZero)
      fraction_.append(shape_.lastFractionZero - fraction_.size(), '0');
    return Emit(exponent);
  }

 private:
  void IntegerDigit(size_t index) {
    out_ += integer_[index];
    const size_t left = integer_.size() - 1 - index;
    if (shape_.grouping && left > 0 && left % 3 == 0 && settings_.ThousandSeparator != 0)
      out_ += settings_.ThousandSeparator;
  }

  std::string Emit(int exponent) {
    const int extra = static_cast<int>(integer_.size()) - shape_.integerPlaces;
    int integerPlace = 0;
    int fractionPlace = 0;
    bool afterPoint = false;
    bool exponentDone = false;
    for (size_t i = 0; i < section_.size();) {
      const char c = section_[i];
      if (c == '\'' || c == '"') {
        const size_t close = section_.find(c, i + 1);
        if (close == std::string_view::npos) {
          out_.append(section_.substr(i + 1));
          break;
        }
        out_.append(section_.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
      if (c == '#' || c == '0') {
        if (afterPoint) {
          if (fractionPlace < static_cast<int>(fraction_.size())) out_ += fraction_[fractionPlace];
          ++fractionPlace;
        } else {
          // The first place also takes the digits the picture has no places for.
          const int index = integerPlace + extra;
          if (integerPlace == 0)
            for (int j = 0; j < extra; ++j) IntegerDigit(j);
          if (index >= 0) IntegerDigit(index);
          ++integerPlace;
        }
      } else if (c == '.') {
        if (!afterPoint) {
          // A picture without integer places still shows the integer part.
          if (shape_.integerPlaces == 0)
            for (size_t j = 0; j < integer_.size(); ++j) IntegerDigit(j);
          if (!fraction_.empty()) out_ += settings_.DecimalSeparator;
        }
        afterPoint = true;
      } else if (c == ',') {
        // grouping only; the separators are placed by the digits
      } else if (!exponentDone && IsExponentAt(section_, i)) {
        exponentDone = true;
        out_ += c;
        if (exponent < 0)
          out_ += '-';
        else if (section_[i + 1] == '+')
          out_ += '+';
        i += 2;
        int minDigits = 0;
        while (i < section_.size() && section_[i] == '0') ++minDigits, ++i;
        const std::string n = std::to_string(exponent < 0 ? -exponent : exponent);
        if (static_cast<int>(n.size()) < minDigits) out_.append(minDigits - n.size(), '0');
        out_ += n;
        continue;
      } else {
        out_ += c;
      }
      ++i;
    }
    return out_;
  }

  std::string_view section_;
  const SectionShape& shape_;
  const FormatSettings& settings_;
  std::string integer_;
  std::string fraction_;
  std::string out_;
};

DecimalDigits Round(const detail::Number& value, const SectionShape& shape) {
  const int precision =
      value.kind == detail::Number::kDouble ? detail::kDoublePrecision : detail::kExactPrecision;
  if (shape.scientific)
    return detail::ToDecimal(value, std::max(1, shape.integerPlaces + shape.fractionPlaces),
                             detail::kAnyDecimals);
  return detail::ToDecimal(value, precision, shape.fractionPlaces);
}

std::string FormatPicture(std::string_view pattern, const detail::Number& value,
                          const FormatSettings& settings) {
  const std::vector<std::string_view> sections = SplitSections(pattern);
  const DecimalDigits raw = detail::ToDecimal(value, detail::kExactPrecision, detail::kAnyDecimals);
  if (raw.special != DecimalDigits::kFinite || sections[0].empty())
    return detail::FormatNumber(value, ffGeneral, detail::kExactPrecision, 0, settings);

  // The section a nonzero value takes, then the zero section when it rounds to zero.
  size_t index = raw.negative && sections.size() > 1 && !sections[1].empty() ? 1 : 0;
  SectionShape shape = Scan(sections[index]);
  DecimalDigits d = Round(value, shape);
  if (!shape.scientific && d.exponent > 18)  // too large for a picture
    return detail::FormatNumber(value, ffGeneral, detail::kExactPrecision, 0, settings);
  if (d.IsZero() && index != 0) {
    // A negative value that rounds to zero is written as zero, not as a negative.
    index = 0;
    shape = Scan(sections[0]);
    d = DecimalDigits{};
  }
  if (d.IsZero() && sections.size() > 2 && !sections[2].empty()) {
    index = 2;
    shape = Scan(sections[index]);
    d = DecimalDigits{};
  }
  const bool minus = index == 0 && d.negative && !d.IsZero();
  std::string text = SectionWriter(sections[index], shape, settings).Write(d);
  return minus ? "-" + text : text;
}

}  // namespace

std::string FormatFloat(std::string_view pattern, double value, const FormatSettings& settings) {
  return FormatPicture(pattern, detail::Number::Of(value), settings);
}

std::string FormatFloat(std::string_view pattern, double value) {
  return FormatFloat(pattern, value, DefaultFormatSettings());
}

std::string FormatCurr(std::string_view pattern, Currency value, const FormatSettings& settings) {
  return FormatPicture(pattern, detail::Number::Of(value), settings);
}

std::string FormatCurr(std::string_view pattern, Currency value) {
  return FormatCurr(pattern, value, DefaultFormatSettings());
}

}  // namespace rtl

// Date texts as a user types them into a date edit: the short date format of the format
// settings ("2024/02/29", "24/2/29", "2/29" in the current year) or a Japanese era form.
// The check runs on every keystroke, so it tells a text that may still become a date
// (incomplete) from one that never can (impossible), and which part is at fault.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/format_settings.h"

namespace ui {

struct TDateTextCheck {
  enum State { Empty, Incomplete, Complete, Impossible };
  State state = Empty;
  rtl::TDateTime date = 0;  // Complete: the date
  // The byte ranges of the numbers (or 元) in the text, in order.
  std::vector<std::pair<size_t, size_t>> parts;
  // Impossible: the index into parts of the part at fault, or -1 when a character that
  // belongs to no date stands at faultAt (a byte offset).
  int faultPart = -1;
  size_t faultAt = 0;
};

// The era may be a letter (M, T, S, H, R in either case, half- or full-width), its first
// character or its whole name ("令", "令和"); year, month and day follow, separated by
// "/", ".", "-", blanks or 年 and 月, with an optional closing 日; 元 is the first year.
// Full-width digits count as digits. Without an era the numbers follow the order of the
// short date format; two numbers are month and day of the current year, a year of one or
// two digits is placed by the two-digit year window.
TDateTextCheck CheckDateText(std::string_view text);

// True and the date when the text is a complete, possible date.
bool ReadDateText(std::string_view text, rtl::TDateTime& value);

}  // namespace ui

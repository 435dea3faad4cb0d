// The typed edit control: properties, the text routines (normalising, digit groups,
// dates typed in many forms, bounds), the key filter and focus moves, the data link and
// the painting while the control has no focus.
#include "app/core/LibEdit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "app/core/LibAdd.h"
#include "platform/rtl/exceptions.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace app {

namespace {
// Message of the exception UpdateData throws when the edit mask is not filled; the field is then
// left as it was.
const char* const kMaskIncomplete = "入力された値が正しくありません。";
}  // namespace

namespace {

// The empty date: 1867/12/31, the day before the first year a date may have.
constexpr rtl::TDateTime kEmptyDate = -11687;
// ChkDate turns a year outside this range into the empty date. DateStr uses the same range to tell
// a leading YYYY from YYMMDD: "20240315" starts with 2024 and is a full date, while "240315"
// starts with 2403 and is not.
constexpr int kFirstYear = 1868, kLastYear = 2087;
// Larger amounts cannot be shown exactly by the number formats.
constexpr double kLargestAmount = 5e11;

// ---- UTF-8 helpers: every cut and every position lands on a character boundary.

std::u32string Decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte's top bits: 0xE5 >> 4 is 14, so three bytes. A
    // continuation byte found here (0x80 to 0xBF) matches none of the patterns and gives 0, which
    // marks it as bad.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; ok && k < len; ++k) {
      auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (t & 0x3F);
    }
    // A bad or cut-off sequence costs one byte and yields U+FFFD, so the loop moves on at every
    // turn and picks up again at the next good lead byte.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(c);
      i += len;
    }
  }
  return out;
}

// The reverse of Decode for one character. U+5E74 takes the three-byte branch: 0xE0 | 5, 0x80 |
// 0x39, 0x80 | 0x34, which is E5 B9 B4.
std::string Encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) out += Encode(c);
  return out;
}

// Edit positions count UTF-16 units; a character outside the BMP takes two.
int Utf16Units(char32_t c) { return c >= 0x10000 ? 2 : 1; }

// Measured in the same units as SelStart, so that Change can tell whether the caret stands at the
// end of the text.
int Utf16Length(std::string_view s) {
  int n = 0;
  for (char32_t c : Decode(s)) n += Utf16Units(c);
  return n;
}

// The index in Chars of the character at edit position Pos (Chars.size() at the end).
size_t CharIndexAt(const std::u32string& chars, int pos) {
  // A position inside a two-unit character resolves to the character after it: with pos 1 and a
  // first character of two units, the loop stops at index 1.
  size_t i = 0;
  for (int units = 0; i < chars.size() && units < pos; ++i) units += Utf16Units(chars[i]);
  return i;
}

// The end of the text that takes at most Width columns.
std::string KeepLastColumns(const std::string& s, int width) {
  // Works from the right and stops before the first character that no longer fits, so a
  // double-width character is never split and the result may be one column short of Width.
  std::u32string chars = Decode(s);
  size_t start = chars.size();
  int used = 0;
  while (start > 0) {
    int w = rtl::DisplayWidth(Encode(chars[start - 1]));
    if (used + w > width) break;
    used += w;
    --start;
  }
  return Encode(std::u32string_view(chars).substr(start));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number a numeric text stands for; 0 when it is no number.
double NumberOf(std::string_view s) {
  // The whole text has to parse: "12a" and the empty text both give 0, and so does "1,234". That
  // is why formatted texts go through ValStr before they come here.
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// The value of at most Count leading digits.
int LeadingNumber(std::string_view digits, size_t count) {
  // Expects digits only. The callers ask for at most four of them, so the value cannot overflow;
  // an empty text gives 0.
  int v = 0;
  for (size_t i = 0; i < digits.size() && i < count; ++i) v = v * 10 + (digits[i] - '0');
  return v;
}

bool Contains(std::string_view s, char a, char b) {
  return s.find(a) != std::string_view::npos || s.find(b) != std::string_view::npos;
}

bool Contains(std::string_view s, char32_t c) { return Decode(s).find(c) != std::u32string::npos; }

// substr stops at the end of a shorter text, so a text shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The western year before the first year of the era in force today (2018 for Reiwa).
int CurrentEraBase() {
  // Walks the eras until one starts after today, so it relies on the list being in ascending order
  // of start. With no era begun yet the base stays 0.
  const rtl::TDateTime today = rtl::Date();
  int base = 0;
  for (const rtl::EraInfo& era : rtl::DefaultFormatSettings().Eras) {
    if (era.Start > today) break;
    int y, m, d;
    rtl::DecodeDate(era.Start, y, m, d);
    base = y - 1;
  }
  return base;
}

// A bound number field shows itself in the control's format (StrinNo hides 0 and below).
void ApplyDisplayFormat(db::TField* field, TEditType type, const std::string& usingText) {
  auto* numeric = dynamic_cast<db::TNumericField*>(field);
  if (!numeric || usingText.empty()) return;
  std::string format = type == TEditType::StrinNo ? usingText + ";#;#" : usingText;
  // Setting the format reloads the controls of the dataset, this one included, which leads back
  // here through DataChange. Setting it only when it differs ends that circle.
  if (numeric->DisplayFormat() != format) numeric->SetDisplayFormat(format);
}

// Restores a flag when a scope ends, also by an exception.
class FlagScope {
 public:
  // Keeps the old value rather than assuming false, so scopes may nest: a quiet call made inside
  // another quiet call leaves the flag on.
  FlagScope(bool& flag, bool value) : flag_(flag), old_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = old_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool old_;
};

}  // namespace

// ---- construction

TLibEdit::TLibEdit(db::TComponent* owner) : ui::TMaskEdit(owner) {
  // Both handlers capture this, so the destructor has to take them off again before the link lets
  // go of its source.
  FDataLink.OnDataChange = [this] { DataChange(); };
  FDataLink.OnUpdateData = [this] { UpdateData(); };
  // Every date the control hands out is written in this format.
  rtl::DefaultFormatSettings().ShortDateFormat = "yyyy/mm/dd";
  // Two colours are kept from here on: DoEnter shows FEnterColor and DoExit goes back to FColor.
  FEnterColor = FColor = Color();
  SetImeMode(ui::imClose);
  FUsingText.clear();
  SetOriginalStyle(true);
  FEnableFontColor = ui::clWindowText;
  FEnableBrushColor = ui::clActiveBorder;
}

TLibEdit::~TLibEdit() {
  // The order matters: the destroying state comes first, since DataChange returns at once under
  // it, then the handlers go, and only then is the source detached. No callback can reach a
  // half-destroyed control.
  Destroying();
  FDataLink.OnDataChange = nullptr;
  FDataLink.OnUpdateData = nullptr;
  FDataLink.SetDataSource(nullptr);
}

void TLibEdit::Loaded() {
  if (ComponentState().Contains(db::csDesigning)) DataChange();
}

void TLibEdit::Notification(db::TComponent* component, db::TOperation operation) {
  ui::TMaskEdit::Notification(component, operation);
  // Targets and the data source are plain pointers owned elsewhere. The setters ask for a free
  // notification, and here each pointer to the dying component is cleared, including a target
  // chosen by a key but not yet entered.
  if (operation != db::opRemove) return;
  if (component == FDataLink.DataSource()) FDataLink.SetDataSource(nullptr);
  for (ui::TControl** slot : {&FTabStopEnter, &FTabStopUp, &FTabStopDown, &FTabStopControl})
    if (*slot == component) *slot = nullptr;
}

// ---- properties

void TLibEdit::SetEditType(TEditType value) {
  if (value == FEditType) return;
  // Stored before the switch because SetUsingText asks IsDateKind, which reads the new type, when
  // it works out the length.
  FEditType = value;
  switch (value) {
    case TEditType::Strin: SetUsingText(""); SetAlignment(db::taLeftJustify); break;
    case TEditType::Numin: SetUsingText("###,###,###,###,##0.####"); SetAlignment(db::taRightJustify); break;
    case TEditType::NuminNo: SetUsingText("00000000"); SetAlignment(db::taLeftJustify); break;
    case TEditType::Dayin: SetUsingText("yyyy/mm/dd"); SetAlignment(db::taLeftJustify); break;
    case TEditType::DayinWa: SetUsingText("gg ee/mm/dd"); SetAlignment(db::taLeftJustify); break;
    case TEditType::DayinBi: SetUsingText("gg ee\"年\" mm\"月\" dd\"日\""); SetAlignment(db::taLeftJustify); break;
    case TEditType::StrinNo:
    case TEditType::Codein: SetUsingText("000-000-000"); SetAlignment(db::taLeftJustify); break;
    case TEditType::Timein:
    case TEditType::TimeinH: SetUsingText("00:00:00"); SetAlignment(db::taLeftJustify); break;
  }
}

void TLibEdit::SetUsingText(const std::string& value) {
  if (value == FUsingText) return;
  FUsingText = value;
  // The length follows the format's columns, with five more for a date: "00:00:00" gives 8 and
  // "yyyy/mm/dd" gives 15. An empty format for free text gives 0, which means no limit.
  SetMaxLength(rtl::DisplayWidth(value) + (IsDateKind() ? 5 : 0));
  Invalidate();
}

void TLibEdit::SetOriginalStyle(bool value) {
  if (value == FOriginalStyle) return;
  FOriginalStyle = value;
  // Switching the style off keeps the properties as they are; only the change to on sets them all
  // anew.
  if (!value) return;
  FEnterKey = true;
  FOverWrite = false;
  SetAlignment(db::taLeftJustify);
  SetAutoSelect(true);
  FAutoClear = false;
  FAutoRelease = false;
  FCurSorTop = false;
  FCheckBeep = true;
  FNextPrevKey = true;
  SetCtl3D(true);
  // Puts back the right alignment of amounts, which the general left alignment above has just
  // taken away.
  if (FEditType == TEditType::Numin) SetAlignment(db::taRightJustify);
}

void TLibEdit::SetAlignment(db::TAlignment value) {
  if (value == Alignment()) return;
  ui::TMaskEdit::SetAlignment(value);
  Invalidate();
}

std::string TLibEdit::NormalizedBound(const std::string& value) {
  // Setting a bound is no entry: nothing beeps.
  FlagScope quiet(quiet_, true);
  // A date bound is kept as yyyy/mm/dd whatever the display format is, because CompareBound
  // compares dates in that form as texts.
  std::string v = IsDateKind() && !value.empty() ? DateStr(value) : value;
  // A bound that normalises to nothing, such as a date that cannot be read, is stored as empty and
  // so means no bound. Otherwise the value is kept unformatted.
  return value.empty() || NormalizeText(v).empty() ? std::string() : v;
}

void TLibEdit::SetExitMaxChk(const std::string& value) {
  // The bound is read by the edit type in force at this moment, so the type has to be set before
  // the bounds.
  if (value != FExitMaxChk) FExitMaxChk = NormalizedBound(value);
}

void TLibEdit::SetExitMinChk(const std::string& value) {
  if (value != FExitMinChk) FExitMinChk = NormalizedBound(value);
}

void TLibEdit::SetTabStopSlot(ui::TControl*& slot, ui::TControl* value) {
  // The notification lets Notification clear the slot if the target is destroyed first. A null
  // value simply empties the slot.
  slot = value;
  if (value) value->FreeNotification(this);
}

void TLibEdit::SetDataSource(db::TDataSource* value) {
  // The old source is released before the link changes over, while the link can still name it. The
  // new one is watched in turn, and DataChange then shows its value.
  if (FDataLink.DataSource()) FDataLink.DataSource()->RemoveFreeNotification(this);
  FDataLink.SetDataSource(value);
  if (value) value->FreeNotification(this);
  DataChange();
}

void TLibEdit::SetBorderStyle(ui::TFormBorderStyle value) {
  FBorderStyle = value;
  Invalidate();
}

void TLibEdit::SetCtl3D(bool value) {
  FCtl3D = value;
  Invalidate();
}

void TLibEdit::SetColor(ui::TColor value) {
  FColor = value;
  // While the control has the focus it shows the entry colour; the new colour is only remembered
  // and appears when DoExit applies FColor.
  if (!FFocused) ui::TMaskEdit::SetColor(value);
}

void TLibEdit::SetCaption(const std::string& value) {
  // Tells Change that the text is set by the program: the length check and the automatic move to
  // the next control are skipped, yet the data link still hears of the change.
  FlagScope setting(settingText_, true);
  ui::TMaskEdit::SetCaption(value);
}

bool TLibEdit::IsDateKind() const {
  return FEditType == TEditType::Dayin || FEditType == TEditType::DayinWa || FEditType == TEditType::DayinBi;
}

bool TLibEdit::IsNumericKind() const {
  // Bounds of these kinds compare as numbers. Free text and dates, which fall to the default,
  // compare as texts.
  switch (FEditType) {
    case TEditType::Numin: case TEditType::NuminNo: case TEditType::StrinNo:
    case TEditType::Codein: case TEditType::Timein: case TEditType::TimeinH: return true;
    default: return false;
  }
}

void TLibEdit::CheckBeepIfOn() {
  // Painting and setting a bound run the same routines as an entry does, with quiet_ on, so that
  // merely showing a value makes no sound.
  if (FCheckBeep && !quiet_) ui::Beep();
}

// ---- values

std::string TLibEdit::ExitText() { return UsingCut(NormalizeText(Text())); }

double TLibEdit::ExitValue() {
  std::string text = ExitText();
  return text.empty() ? 0 : NumberOf(ValStr(text));
}

int32_t TLibEdit::ExitInteger() {
  // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2. A value beyond the 32-bit range
  // gives 0, since casting it would be undefined.
  double v = std::trunc(ExitValue());
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(v);
}

std::string TLibEdit::ValStr(const std::string& Value) const {
  std::string s = NumericOnly(Value);
  // In these kinds a dash separates groups and is no sign, so it goes; in an amount (Numin) it
  // stays as the minus.
  if (FEditType == TEditType::NuminNo || FEditType == TEditType::StrinNo || FEditType == TEditType::Codein)
    s = DeleteAllOf("-", s);
  return s;
}

std::string TLibEdit::UsingStr(const std::string& Value, const std::string& Using) const {
  // Each run of # and digits in the format takes up to its own length of digits from Value, and
  // other characters are copied. With "000-000-000", "123456789" becomes "123-456-789" and "1234"
  // becomes "123-004-000". With "00:00:00", "9:30" becomes "09:30:00", because a group also ends
  // at a non-digit in Value. Digits left over after the last group are dropped.
  std::string out;
  size_t vi = 0;
  const std::u32string format = Decode(Using);
  for (size_t i = 0; i < format.size();) {
    char32_t c = format[i];
    if (c != U'#' && !(c >= U'0' && c <= U'9')) {
      out += Encode(c);
      ++i;
      continue;
    }
    std::string group;
    for (; i < format.size() && (format[i] == U'#' || (format[i] >= U'0' && format[i] <= U'9')); ++i)
      group += static_cast<char>(format[i]);
    // The next digits of Value, skipping what is no digit, at most one per character.
    while (vi < Value.size() && !IsDigit(Value[vi])) ++vi;
    std::string digits;
    while (vi < Value.size() && IsDigit(Value[vi]) && digits.size() < group.size()) digits += Value[vi++];
    // A group with no digits left is formatted as 0, so it still fills its places in a format made
    // of zeros.
    out += rtl::FormatFloat(group, digits.empty() ? 0 : NumberOf(digits));
  }
  return out;
}

std::string TLibEdit::UsingCut(const std::string& Value) {
  switch (FEditType) {
    case TEditType::Strin: case TEditType::StrinNo: case TEditType::Timein: case TEditType::TimeinH:
      return Value;
    case TEditType::Numin: case TEditType::NuminNo: case TEditType::Codein:
      return ValStr(rtl::FormatFloat(FUsingText, NumberOf(ValStr(Value))));
    default: {
      // DateStr has to run before FDate is looked at: it sets FDate as it reads the text. The
      // empty date comes out as an empty text, not as 1867/12/31.
      std::string date = DateStr(Value);
      return FDate == kEmptyDate ? std::string() : date;
    }
  }
}

std::string TLibEdit::NormalizeText(const std::string& text) {
  // Works in three steps: the character width is made uniform and the right end trimmed, then the
  // text is formatted by the edit type, and last the result is cut to MaxLength. An empty result
  // stands for no value.
  std::string t;
  switch (FExitMode) {
    case TExitMode::Zenkaku: t = TrimBoth(HanToZen(text, 3), "R"); break;
    case TExitMode::Hankaku: t = TrimBoth(DeleteWideChars(ZenToHan(HiraToKata(text), 3)), "R"); break;
    case TExitMode::None: t = TrimBoth(text, "R"); break;
  }
  std::string r;
  switch (FEditType) {
    case TEditType::Strin:
      // The limit is remembered once, because DoEnter sets MaxLength to 0 while free text is being
      // edited and FMaxLength then has to carry it.
      if (MaxLength() != 0 && FMaxLength == 0) FMaxLength = MaxLength();
      r = FMaxLength != 0 ? std::string(rtl::CutToDisplayWidth(t, FMaxLength)) : t;
      break;
    case TEditType::Numin:
    case TEditType::NuminNo: {
      // A text that is no number counts as 0 here and is formatted as such.
      double v = NumberOf(ValStr(t));
      r = rtl::FormatFloat(FUsingText, v);
      if (StartsWith(r, ".")) r = "0" + r;
      else if (StartsWith(r, "-.")) r.insert(1, "0");
      // An exponent in the result, or an amount past the limit, means the format cannot show the
      // number. The entry is refused and the text from when the control was entered comes back.
      if (r.find('E') != std::string::npos || std::fabs(v) > kLargestAmount) {
        CheckBeepIfOn();
        r = FEnterText;
      }
      break;
    }
    case TEditType::Codein: r = UsingStr(t, FUsingText); break;
    case TEditType::Dayin:
    case TEditType::DayinWa:
    case TEditType::DayinBi:
      try {
        // Called for its effect on FDate; the returned text is not needed, as the next line
        // formats FDate in the display format. With the empty date r stays empty.
        DateStr(t);
        if (FDate != kEmptyDate) r = FixShowaEraText(rtl::FormatDateTime(FUsingText, FDate), FUsingText);
      } catch (const std::exception&) {
        r.clear();
      }
      break;
    case TEditType::StrinNo: {
      // A zero or unreadable number shows as nothing: the zeros turn into blanks, and then
      // trailing blanks, dots and dashes are removed, so "   -   -   " shrinks to an empty text.
      if (NumberOf(ValStr(t)) == 0) {
        r = rtl::FormatFloat(FUsingText, 0);
        for (char& c : r)
          if (c == '0') c = ' ';
        while (!r.empty() && r.back() == ' ') r.pop_back();
      } else {
        r = UsingStr(t, FUsingText);
      }
      while (!r.empty() && (r.back() == ' ' || r.back() == '.' || r.back() == '-')) r.pop_back();
      break;
    }
    case TEditType::Timein:
    case TEditType::TimeinH: {
      if (FEditType == TEditType::Timein) {
        rtl::TDateTime probe;
        // The time is tried together with a fixed date, only to see whether the clock has it.
        // "2500" becomes "25:00:00", which Timein refuses by going back to the entry text, while
        // TimeinH skips this test and may exceed 23 hours.
        if (!rtl::TryStrToDateTime("01/01/01 " + UsingStr(t, FUsingText), probe)) {
          CheckBeepIfOn();
          t = FEnterText;
        }
      }
      // A time of zero is the same as no time: "000000" gives an empty text.
      r = NumberOf(ValStr(t)) == 0 ? std::string() : UsingStr(t, FUsingText);
      break;
    }
  }
  // Columns are counted, not bytes. Numbers lose their left end so that the last digits stay,
  // other texts lose their right end; 0 means no limit.
  const int max = MaxLength();
  if (max > 0 && rtl::DisplayWidth(r) > max) {
    if (FEditType == TEditType::Numin || FEditType == TEditType::NuminNo || FEditType == TEditType::Codein)
      r = KeepLastColumns(r, max);
    else
      r = std::string(rtl::CutToDisplayWidth(r, max));
  }
  return r;
}

// ---- dates

rtl::TDateTime TLibEdit::ChkDate(int YValue, int MValue, int DValue) {
  // Corrects what it can and leaves the result in FDate, FYear, FMonth and FDay as well as
  // returning it. Other methods read FDate right after a call, so each call replaces what the one
  // before left there.
  bool error = false;
  rtl::TDateTime result = kEmptyDate;
  if (YValue < kFirstYear || YValue > kLastYear) {
    error = true;
  } else {
    int m = MValue, d = DValue;
    // Only values that are too large are pulled into range, so month 13 becomes 12. A month or day
    // of 0 is not lifted to 1 by itself; it fails below and ends as the empty date.
    if (m > 12 || d > 31) {
      error = true;
      m = std::clamp(m, 1, 12);
      d = std::clamp(d, 1, 31);
    }
    // A day past the month's end comes down to the month's last day.
    for (;;) {
      rtl::TDateTime v;
      if (rtl::TryEncodeDate(YValue, m, d, v)) {
        result = v;
        break;
      }
      error = true;
      // Every month has a 28th, so 2023/02/31 ends at 2023/02/28 after three steps down. Reaching
      // 25 means that the month itself is invalid, and the empty date stays.
      if (--d <= 25) break;
    }
  }
  // Three zeros are an empty entry and pass without a sound; any other corrected or refused date
  // beeps.
  if (error && (YValue != 0 || MValue != 0 || DValue != 0)) CheckBeepIfOn();
  FDate = result;
  int y, m, d;
  // The parts are taken from the corrected date, not from the arguments, so they agree with FDate.
  // For the empty date they are 1867, 12 and 31.
  rtl::DecodeDate(FDate, y, m, d);
  FYear = static_cast<uint16_t>(y);
  FMonth = static_cast<uint16_t>(m);
  FDay = static_cast<uint16_t>(d);
  return FDate;
}

std::string TLibEdit::DateStr(const std::string& Value) {
  // The era a letter names; 0 for a western year.
  const int era = TypedEraBase(Value);
  int ty, tm, td;
  rtl::DecodeDate(rtl::Date(), ty, tm, td);
  const std::string today = rtl::FormatDateTime("yyyy/mm/dd", rtl::Date());

  // The era has already been read from Value itself; from here on only digits and the leading "-"
  // or "/" of this copy count. Each unbroken run of digits becomes one number.
  const std::string s = BlankWideChars(Value);
  std::vector<std::string> runs;
  std::string run;
  for (char c : s) {
    if (IsDigit(c)) {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(run);
  std::string g;
  for (const std::string& r : runs) g += r;
  // A lone digit gets a leading zero so that the two-digit cut below reads "5" as 05 and not as
  // 50.
  if (g.size() == 1) g = "0" + g;
  const size_t n = runs.size();
  int y = n >= 1 ? LeadingNumber(runs[0], 4) : 0;
  int m = n >= 2 ? LeadingNumber(runs[1], 2) : 0;
  int d = n >= 3 ? LeadingNumber(runs[2], 2) : 0;
  const bool hasMonth = Contains(FUsingText, 'm', 'M');
  const bool hasDay = Contains(FUsingText, 'd', 'D');
  auto isYear = [](int year) { return year >= kFirstYear && year <= kLastYear; };

  // One run of digits: YYMMDD with an era, else YYYYMMDD or, failing that, YYMMDD.
  if (n == 1) {
    // The zeros on the right let every cut below find its digits, and parts that were not typed
    // read as 0. "240315" splits into 24, 3, 15; "0315" into 3, 15, 0 and is moved to the right
    // below.
    std::string g6 = g + "000000";
    std::string g8 = g + "00000000";
    int y8 = LeadingNumber(g8, 4);
    if (era == 0 && g.size() >= 4 && isYear(y8)) {
      y = y8;
      m = LeadingNumber(std::string_view(g8).substr(4), 2);
      d = LeadingNumber(std::string_view(g8).substr(6), 2);
    } else {
      y = LeadingNumber(g6, 2);
      m = LeadingNumber(std::string_view(g6).substr(2), 2);
      d = LeadingNumber(std::string_view(g6).substr(4), 2);
    }
  }

  // Fewer numbers than the format has parts: they are the right-hand parts.
  if (era == 0 && !isYear(y)) {
    // With a day in the format, "0315" arrives as 3, 15, 0 and turns into month 3, day 15. "15"
    // arrives as 15, 0, 0 and moves twice, to end as day 15 with neither month nor year.
    if (hasMonth && m == 0) {
      m = y;
      y = 0;
    }
    if (hasDay && d == 0) {
      d = m;
      m = y;
      y = 0;
    }
    // The year was typed as zero with all parts present, as in "0/3/15". That is a real year 0,
    // 2000 for Dayin, and must not be filled with this year below.
    if (y == 0 && m != 0 && n == (hasMonth && !hasDay ? 2u : 3u))
      y = FEditType == TEditType::Dayin ? 2000 : CurrentEraBase();
  }

  // Missing parts from today.
  if (!Value.empty()) {
    // An empty Value skips this, keeps its zeros and ends as the empty date. For any other entry,
    // "15" becomes the 15th of this month and "0315" becomes March 15 of this year.
    if (d == 0 && hasDay) d = td;
    if (m == 0 && hasMonth) m = tm;
    if (y == 0) y = m == 0 && !StartsWith(s, "/") && !StartsWith(s, "-") ? 2000 : ty;
  }

  // Relative entries: "-" back, "/" forward; doubled only towards today.
  enum { kNone, kMonth, kYear } step = kNone;
  // The unit of a step is the largest part left out: with only a day typed it is the month, with
  // month and day it is the year. A full date is not moved.
  if (hasDay && n == 1) step = kMonth;
  else if ((hasDay && n == 2) || (hasMonth && !hasDay && n == 1)) step = kYear;
  auto move = [&](int by) {
    if (step == kYear) {
      y += by;
      return;
    }
    // The month carries into the year at both ends: back from January is December of the year
    // before. The day is left alone, and ChkDate brings it down if the new month is shorter.
    m += by;
    if (m < 1) {
      m = 12;
      --y;
    } else if (m > 12) {
      m = 1;
      ++y;
    }
  };
  // Compared with today as yyyy/mm/dd text, where text order is date order. A date that cannot be
  // built gives an empty text, which sorts before today: "--" then stays and "//" moves.
  auto built = [&]() -> std::string {
    try {
      return MakeDateStr(y, m, d);
    } catch (const std::exception&) {
      return std::string();
    }
  };
  // With today at 2024/03/15, "-20" gives 2024/02/20. "--20" moves back too, since 03/20 is still
  // to come, but "--10" stays at 03/10. In the same way "/20" gives 04/20, "//10" gives 04/10 and
  // "//20" stays at 03/20.
  if (step != kNone && StartsWith(s, "-")) {
    if (!StartsWith(s, "--") || built() > today) move(-1);
  } else if (step != kNone && StartsWith(s, "/")) {
    if (!StartsWith(s, "//") || built() < today) move(+1);
  }

  // Two-digit years.
  if (y >= 0 && y <= 99) {
    // A typed era adds its base: year 6 on a base of 2018 is 2024. Without an era, Dayin splits at
    // 88, so 87 is 2087 and 88 is 1988, while the era formats count from the era in force today.
    if (era != 0) y += era;
    else if (y >= 1) y += FEditType == TEditType::Dayin ? (y >= 88 ? 1900 : 2000) : CurrentEraBase();
  }
  // ChkDate also leaves the date in FDate, which callers use to recognise the empty date.
  return rtl::DateToStr(ChkDate(y, m, d));
}

// ---- bounds

int TLibEdit::CompareBound(const std::string& v, const std::string& bound) {
  // Returns -1, 0 or 1 for below, equal and above. As numbers, 50 is below 100, which a text
  // comparison would turn round.
  if (IsNumericKind()) {
    double a = NumberOf(ValStr(v)), b = NumberOf(ValStr(bound));
    return a < b ? -1 : a > b ? 1 : 0;
  }
  // Era texts do not sort by date ("令和" before "平成"): dates compare as yyyy/mm/dd.
  std::string a = IsDateKind() ? UsingCut(v) : v;
  // A date bound is already yyyy/mm/dd from NormalizedBound. A text bound is normalised here in
  // the same way as v was, so both sides have the same width and trimming.
  std::string b = IsDateKind() ? bound : NormalizeText(bound);
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

void TLibEdit::ApplyBound(bool maximum, const std::string& bound, std::string& v) {
  if (bound.empty()) return;
  const int c = CompareBound(v, bound);
  // A value equal to the bound is within it. Beyond it, v is replaced by the bound below, except
  // where a bound field may not be written.
  if (maximum ? c <= 0 : c >= 0) return;
  // The bounds are cleared while the value is replaced, so that the replacement, which
  // shows the text again, does not check them once more.
  const std::string min = FExitMinChk, max = FExitMaxChk;
  FExitMinChk.clear();
  FExitMaxChk.clear();
  try {
    db::TField* f = Field();
    if (!f) {
      if (Text() != bound) SetText(bound);
      v = bound;
    } else if (FDataLink.Editing() && !quiet_) {
      // Painting shows a value; only a value being taken writes the field.
      if (UsingCut(f->Text()) != bound) CheckBeepIfOn();
      // The value is read back from the field, because the field may hold it in a form of its own.
      if (f->Text() != bound) {
        f->SetText(bound);
        v = f->Text();
      }
    }
  } catch (...) {
    // Writing the field can throw, and without this the control would go on with no bounds at all.
    FExitMinChk = min;
    FExitMaxChk = max;
    throw;
  }
  FExitMinChk = min;
  FExitMaxChk = max;
}

std::string TLibEdit::UsingSet(const std::string& Value) {
  std::string v = NormalizeText(Value);
  std::string min = FExitMinChk, max = FExitMaxChk;
  if (!min.empty() && !max.empty()) {
    // Amounts compare as numbers ("50" is below "100"), dates as yyyy/mm/dd texts.
    const bool reversed = IsNumericKind() ? NumberOf(ValStr(min)) > NumberOf(ValStr(max)) : min > max;
    // Bounds set the wrong way round are exchanged. While painting only the local copies are, and
    // the properties stay as they were set.
    if (reversed) {
      std::swap(min, max);
      if (!quiet_) {
        CheckBeepIfOn();
        FExitMinChk = min;
        FExitMaxChk = max;
      }
    }
  }
  ApplyBound(false, min, v);
  ApplyBound(true, max, v);
  // The bound put in by ApplyBound is unformatted, so the result goes through the formatting once
  // more.
  return NormalizeText(v);
}

// ---- data link

void TLibEdit::DataChange() {
  // The link may still report changes while the control is being taken down; its text is then left
  // alone.
  if (ComponentState().Contains(db::csDestroying)) return;
  FlagScope loading(loading_, true);
  db::TField* f = Field();
  // Set here rather than while painting: the change of a field's format reloads every
  // control of the dataset, which must not happen while a grid paints another record.
  ApplyDisplayFormat(f, FEditType, FUsingText);
  if (!f) {
    SetText(UsingSet(Text()));
  } else if (FFocused && FDataLink.CanModify()) {
    // With the focus, and where the field can be changed, the plain value is loaded for editing;
    // otherwise the field's display text is shown.
    SetText(UsingSet(f->Text()));
  } else {
    SetText(UsingSet(f->DisplayText()));
    if (FDataLink.Editing() && FDataLink.IsModified()) SetModified(true);
  }
}

void TLibEdit::UpdateData() {
  FDbModified = true;
  db::TField* f = Field();
  // Without a field the control's text is itself the value and there is nothing to write.
  if (!f) return;
  // An entry its mask does not accept never reaches the field.
  if (!EditMask().empty() && !MaskComplete()) {
    ui::Beep();
    throw rtl::Exception(kMaskIncomplete);
  }
  try {
    f->SetText(ExitText());
  } catch (...) {
    // The value stays in the control, and whoever wrote the record hears why.
    ui::Beep();
    throw;
  }
}

// Every path that changes the text asks here first. A control without a field may always be
// edited; with one, the dataset has to allow changes and really go into edit mode, or the caller
// drops the key.
bool TLibEdit::StartEdit() {
  if (!Field()) return true;
  if (!FDataLink.CanModify()) return false;
  return FDataLink.Edit();
}

// ---- entering and leaving

void TLibEdit::SetFocusedFlag(bool focused) {
  if (focused == FFocused) return;
  // The flag changes before the link is reset, since DataChange chooses between plain value and
  // display text by it.
  FFocused = focused;
  Invalidate();
  FDataLink.Reset();
}

void TLibEdit::DoEnter() {
  // Comes first, so that the text is already in its editing form when FEnterText is taken from it
  // below.
  SetFocusedFlag(true);
  ui::TMaskEdit::SetColor(FEnterColor);
  FTabStopControl = nullptr;
  // Kept for DoExit, which puts it back; free text runs with a MaxLength of 0 in between.
  FYbMaxLength = MaxLength();
  FEditClr = true;
  // The value that NormalizeText falls back to when an amount or a time is refused.
  FEnterText = ExitText();
  FDbModified = false;
  if (FOriginalStyle) {
    if (FEditType == TEditType::Strin) {
      FOverWrite = false;
      FMaxLength = MaxLength();
      db::TField* f = Field();
      // A text column is three bytes a column wide: its design width is a third.
      if (FMaxLength == 0 && f && dynamic_cast<db::TStringField*>(f)) FMaxLength = f->Size() / 3;
      // The control's own limit is lifted, and AcceptChar and Change hold the text to FMaxLength,
      // counted in display columns.
      SetMaxLength(0);
    } else {
      // Formats with fixed places are typed over; an amount grows as it is typed and so inserts.
      FOverWrite = FEditType != TEditType::Numin;
      SetImeMode(ui::imClose);
    }
  }
  // The window's input method follows the control's mode.
  SetImeMode(ImeMode());
  ui::TMaskEdit::DoEnter();
  // Has to follow the inherited DoEnter, which would otherwise have the last word on the caret.
  if (FCurSorTop) SetSelStart(0);
  // The state that Change returns to if the first input already passes the length.
  keptText_ = Text();
  keptCaret_ = SelStart();
  UpdateCaret(false);
}

void TLibEdit::SelectForEntry() {
  ui::TMaskEdit::SelectForEntry();
  if (FCurSorTop) SetSelStart(0);
}

void TLibEdit::DoExit() {
  // Leaving writes the field first; when it refuses, the control keeps the focus.
  try {
    FDataLink.UpdateRecord();
  } catch (...) {
    if (CanFocus()) SetFocus();
    throw;
  }
  // Only after the write has succeeded: this resets the link, which would load the field's old
  // value over an entry not yet stored.
  SetFocusedFlag(false);
  SetMaxLength(FYbMaxLength);
  ui::TMaskEdit::SetColor(FColor);
  ui::TMaskEdit::DoExit();
  if (ui::TControl* next = FTabStopControl) {
    // Cleared before the focus moves, so that this target serves one exit only and a later Tab
    // goes to the neighbour.
    FTabStopControl = nullptr;
    if (next->CanFocus()) next->SetFocus();
  }
}

// ---- keys

void TLibEdit::MoveFocus(bool forward) {
  if (ui::TForm* form = ParentForm()) form->SelectNext(this, forward, true);
}

bool TLibEdit::KeyDownNotification(uint16_t& key, ui::TShiftState shift) {
  ui::TControl* target = nullptr;
  if (key == ui::VK_RETURN && FEnterKey) target = FTabStopEnter;
  else if (key == ui::VK_UP && FNextPrevKey) target = FTabStopUp;
  else if (key == ui::VK_DOWN && FNextPrevKey) target = FTabStopDown;
  // The target is only noted here. KeyDown then moves the focus to the neighbour as usual, and
  // DoExit sends it on to the target. A target that cannot take the focus is passed over and the
  // key keeps its normal meaning.
  if (target && target->CanFocus()) {
    FTabStopControl = target;
    return false;
  }
  return ui::TMaskEdit::KeyDownNotification(key, shift);
}

void TLibEdit::KeyDown(uint16_t& key, ui::TShiftState shift) {
  UpdateCaret(false);
  ui::TMaskEdit::KeyDown(key, shift);
  if (key == 0) return;
  // A handler of the key may have moved the focus. The key is then dropped, or this control would
  // act on it after being left.
  if (!Focused()) {
    key = 0;
    return;
  }
  const bool plain = !shift.Contains(ui::ssShift) && !shift.Contains(ui::ssCtrl) && !shift.Contains(ui::ssAlt);
  switch (key) {
    case ui::VK_RETURN:
      // Taken before the focus moves, so that nobody handles the same key again.
      key = 0;
      if (FEnterKey) MoveFocus(true);
      break;
    case ui::VK_HOME:
      // Home pressed with the caret already at the start and nothing selected empties the entry;
      // otherwise it only moves the caret.
      if (!shift.Contains(ui::ssShift) && SelStart() == 0 && SelLength() == 0 && !ReadOnly() &&
          !Text().empty() && StartEdit()) {
        FDbModified = true;
        Clear();
      }
      FEditClr = false;
      break;
    case ui::VK_LEFT:
    case ui::VK_RIGHT:
      // Moving the caret shows that the text is to be edited, so the next character no longer
      // replaces all of it.
      FEditClr = false;
      break;
    case ui::VK_UP:
    case ui::VK_DOWN: {
      const bool down = key == ui::VK_DOWN;
      key = 0;
      if (FNextPrevKey) MoveFocus(down);
      break;
    }
    case ui::VK_INSERT:
      if (plain) FOverWrite = !FOverWrite;
      break;
    case ui::VK_DELETE:
      if (!ReadOnly()) {
        if (!StartEdit()) key = 0;
        else FDbModified = true;
      }
      break;
    default:
      break;
  }
}

bool TLibEdit::AcceptChar(char32_t c) const {
  auto inUsing = [this](char32_t ch) { return Contains(FUsingText, ch); };
  const bool digit = c >= U'0' && c <= U'9';
  switch (FEditType) {
    case TEditType::Strin: {
      if (FMaxLength == 0) return true;
      // The text as it will be once the character is in: the selection replaced, or in
      // overwrite mode the character under the caret.
      std::u32string chars = Decode(Text());
      // The caret counts UTF-16 units while chars holds whole characters, so both ends of the
      // selection are converted before anything is removed.
      size_t at = CharIndexAt(chars, SelStart());
      size_t len = CharIndexAt(chars, SelStart() + SelLength()) - at;
      if (len == 0 && FOverWrite && at < chars.size()) len = 1;
      if (FEditClr && at == 0 && FAutoClear) chars.clear();
      else chars.erase(at, len);
      // With a limit of 4 and "abcd" in the control, a narrow character fits if one narrow
      // character is selected (3 + 1), but a double-width one does not (3 + 2).
      return rtl::DisplayWidth(Encode(chars)) + rtl::DisplayWidth(Encode(c)) <= FMaxLength;
    }
    case TEditType::Numin:
      // Separators pass only if the format has them; the minus always does.
      return digit || c == U'-' || ((c == U',' || c == U'.' || c == U'\\') && inUsing(c));
    case TEditType::Dayin:
    case TEditType::DayinWa:
    case TEditType::DayinBi: {
      static const std::u32string kMarks = U" -/,.明治大正昭和平成令年月日";
      return digit || kMarks.find(c) != std::u32string::npos || IsEraLetter(c);
    }
    case TEditType::Timein:
    case TEditType::TimeinH:
      return digit || (c == U':' && inUsing(c));
    case TEditType::NuminNo:
    case TEditType::StrinNo:
    case TEditType::Codein:
      return digit || ((c == U'-' || c == U'.') && inUsing(c));
  }
  return false;
}

bool TLibEdit::StartTyping() {
  // True lets the key go on to the inherited control, with no edit started and nothing cleared.
  if (ReadOnly()) {
    FEditClr = false;
    return true;
  }
  if (!StartEdit()) {
    ui::Beep();
    return false;
  }
  // Reached only once the dataset is in edit mode, so Clear and the deletion below never touch a
  // record that cannot be changed.
  FDbModified = true;
  // The first key replaces what was shown (free text only with AutoClear).
  if (FEditClr && SelStart() == 0 && (FEditType != TEditType::Strin || FAutoClear)) Clear();
  FEditClr = false;
  // Overwriting is done by deleting the character under the caret before the new one goes in.
  if (FOverWrite) PerformKey(ui::VK_DELETE);
  return true;
}

void TLibEdit::KeyPress(char32_t& key) {
  ui::TMaskEdit::KeyPress(key);
  switch (key) {
    case 0:
      return;
    case 8:    // Backspace
    case 24:   // Ctrl+X
      if (!ReadOnly()) {
        if (!StartEdit()) {
          ui::Beep();
          key = 0;
          return;
        }
        FDbModified = true;
      }
      FEditClr = false;
      return;
    // Enter has done its work in KeyDown; the character that follows it must not reach the text.
    case 13:
      key = 0;
      return;
    case 22:  // Ctrl+V
      if (!StartTyping()) key = 0;
      return;
    case 27:
      key = 0;
      // Escape reloads the field's value and so drops what was typed.
      FDataLink.Reset();
      return;
    default:
      break;
  }
  // Other control characters are no input and pass by the filter.
  if (key < 0x20 || key == 0x7F) return;
  if (!AcceptChar(key)) {
    // Free text past its length stops silently; a wrong character in a number or date beeps.
    if (FEditType != TEditType::Strin) ui::Beep();
    key = 0;
    return;
  }
  if (!StartTyping()) key = 0;
}

void TLibEdit::KeyUp(uint16_t& key, ui::TShiftState shift) {
  UpdateCaret(true);
  ui::TMaskEdit::KeyUp(key, shift);
}

void TLibEdit::MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) {
  ui::TMaskEdit::MouseDown(button, shift, x, y);
  UpdateCaret(false);
}

void TLibEdit::MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) {
  ui::TMaskEdit::MouseUp(button, shift, x, y);
  UpdateCaret(true);
}

void TLibEdit::Change() {
  // Typed means neither loaded from the field nor set by SetCaption. Only such a change may be
  // taken back or move the focus.
  const bool typed = !loading_ && !settingText_;
  if (typed && FFocused && FEditType == TEditType::Strin && FMaxLength > 0 &&
      rtl::DisplayWidth(Text()) > FMaxLength) {
    // Input-method text or an undo that the key filter did not see would pass the
    // length: it is taken back whole.
    ui::Beep();
    FlagScope loading(loading_, true);
    SetText(keptText_);
    SetSelStart(keptCaret_);
    return;
  }
  // The last text that was accepted, with its caret, ready for the next change that goes too far.
  keptText_ = Text();
  keptCaret_ = SelStart();
  // The link hears of every change, also the one that moves on to the next control.
  if (!loading_) FDataLink.Modified();
  if (typed && FAutoRelease && FFocused && MaxLength() > 0 && rtl::DisplayWidth(Text()) >= MaxLength() &&
      SelStart() == Utf16Length(Text()))
    MoveFocus(true);
  ui::TMaskEdit::Change();
}

void TLibEdit::PasteFromClipboard() {
  if (ReadOnly()) return;
  if (!StartEdit()) {
    ui::Beep();
    return;
  }
  FDbModified = true;
  if (FEditType == TEditType::Strin && FMaxLength > 0 && MaxLength() == 0) {
    // The paste is cut to the room the free text has left.
    SetMaxLength(FMaxLength);
    try {
      ui::TMaskEdit::PasteFromClipboard();
    } catch (...) {
      // The limit is lifted again also when the paste fails, or the control's own limit would stay
      // on during the rest of the entry.
      SetMaxLength(0);
      throw;
    }
    SetMaxLength(0);
    return;
  }
  ui::TMaskEdit::PasteFromClipboard();
}

void TLibEdit::CutToClipboard() {
  if (ReadOnly()) return;
  if (!StartEdit()) {
    ui::Beep();
    return;
  }
  FDbModified = true;
  ui::TMaskEdit::CutToClipboard();
}

bool TLibEdit::DoMouseWheel(ui::TShiftState shift, int wheelDelta, int x, int y) {
  bool moved = false;
  if (!ComponentState().Contains(db::csDesigning) && Focused()) {
    wheelRest_ += wheelDelta;
    // Small turns add up until they make a whole step of 120: two events of -60 move once, to the
    // next control. One event moves by one control at most, and what goes beyond the step is
    // dropped.
    if (wheelRest_ <= -120 || wheelRest_ >= 120) {
      const bool forward = wheelRest_ < 0;
      wheelRest_ = 0;
      MoveFocus(forward);
      moved = true;
    }
  }
  return ui::TMaskEdit::DoMouseWheel(shift, wheelDelta, x, y) || moved;
}

// ---- caret and painting

void TLibEdit::UpdateCaret(bool release) {
  if (!Focused()) return;
  std::u32string chars = Decode(Text());
  size_t at = CharIndexAt(chars, SelStart());
  // At the end of the text there is no character to measure, so "A" stands in for one.
  FCarText = at < chars.size() ? Encode(chars[at]) : std::string("A");
  ui::TCanvas measure;
  measure.Font = Font();
  FCarH = measure.TextHeight(FCarText);
  // A block over the character that the next key replaces.
  if (FEditType == TEditType::Strin && FOverWrite && release && SelLength() == 0)
    FCarW = measure.TextWidth(FCarText);
  else
    FCarW = 2;
  SetCaretWidth(FCarW);
}

void TLibEdit::DrawText(ui::TCanvas& canvas, const ui::TRect& rect, std::string text) {
  canvas.Font = Font();
  canvas.Brush.Color = FColor;
  canvas.Brush.Style = ui::bsSolid;
  if (!Enabled()) {
    canvas.Font.Color = FEnableFontColor;
    canvas.Brush.Color = FEnableBrushColor;
  }
  canvas.FillRect(rect);
  int border = 0;
  if (FBorderStyle == ui::bsSingle) {
    if (FCtl3D) {
      // The pen runs on from point to point: up the left side and along the top in the shadow
      // colour, then down the right side and back along the bottom in the highlight colour, which
      // gives a sunken edge.
      canvas.Pen.Color = ui::clBtnShadow;
      canvas.MoveTo(rect.Left, rect.Bottom - 1);
      canvas.LineTo(rect.Left, rect.Top);
      canvas.LineTo(rect.Right - 1, rect.Top);
      canvas.Pen.Color = ui::clBtnHighlight;
      canvas.LineTo(rect.Right - 1, rect.Bottom - 1);
      canvas.LineTo(rect.Left, rect.Bottom - 1);
      border = 1;
    } else {
      canvas.Brush.Style = ui::bsClear;
      canvas.Pen.Color = ui::clWindowFrame;
      canvas.Rectangle(rect);
      canvas.Brush.Style = ui::bsSolid;
      border = 1;
    }
  }
  if (PasswordChar() != 0) {
    const std::string mask = Encode(PasswordChar());
    std::string hidden;
    // One mask character for each character of the text, not for each byte, so a three-byte
    // character shows as one.
    for (size_t i = Decode(text).size(); i > 0; --i) hidden += mask;
    text = hidden;
  }
  const int margin = border + (FCtl3D ? 1 : 2);
  const int width = canvas.TextWidth(text);
  int x = rect.Left + margin;
  if (Alignment() == db::taRightJustify) x = rect.Right - width - margin - 1;
  else if (Alignment() == db::taCenter) x = rect.Left + (rect.Width() - width) / 2;
  const int y = rect.Top + (rect.Height() - canvas.TextHeight(text)) / 2;
  canvas.Brush.Style = ui::bsClear;
  // The rectangle leaves out the border, so a text that is too long is clipped before it can draw
  // over the frame.
  canvas.TextRect({rect.Left + border, rect.Top + border, rect.Right - border, rect.Bottom - border}, x, y, text);
  canvas.Brush.Style = ui::bsSolid;
}

bool TLibEdit::PaintUnfocused(ui::TCanvas& canvas) {
  FlagScope quiet(quiet_, true);
  // Goes through the same formatting and bounds as an entry, but quiet_ keeps it from beeping and
  // from writing a bound into the field.
  std::string text = UsingSet(Text());
  DrawText(canvas, {0, 0, Width(), Height()}, text);
  return true;
}

void TLibEdit::PaintCopy(ui::TCanvas& canvas, const ui::TRect& rect) {
  FlagScope quiet(quiet_, true);
  db::TField* f = Field();
  // Takes the text from the field at this moment and not from the control, whose own text may
  // belong to another record. The letter case is therefore applied here by hand.
  std::string shown = f ? f->DisplayText() : Text();
  if (CharCase() == ui::ecUpperCase) shown = rtl::UpperCase(shown);
  else if (CharCase() == ui::ecLowerCase) shown = rtl::LowerCase(shown);
  DrawText(canvas, rect, UsingSet(shown));
}

}  // namespace app

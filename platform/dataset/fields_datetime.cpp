// Date, time and date-time fields. Native forms: a date is the 32-bit day number
// (1 = 0001-01-01), a time the 32-bit milliseconds of the day, a date-time the double
// day number × 86,400,000 + milliseconds.
#include <cmath>

#include "platform/dataset/db_errors.h"
#include "platform/dataset/field_text.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"

namespace db {

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) { SetDataType(ftDateTime); }

void TDateTimeField::SetDisplayFormat(const std::string& v) {
  displayFormat_ = v;
  PropertyChanged(false);
}

// NULL returns false and leaves value untouched, so each accessor picks its own result for NULL.
// The stored double splits into whole days and the rest: 63,847,662,310,000 gives day 738,977 and
// 49,510,000 ms, which is 2024-04-01 13:45:10.
bool TDateTimeField::ReadDateTime(TDateTime& value) const {
  double ms = 0;
  if (!GetData(&ms)) return false;
  rtl::TimeStamp ts;
  // Rounding down, not toward zero, keeps the remainder between 0 and one day even for a negative
  // total.
  double days = std::floor(ms / rtl::MSecsPerDay);
  ts.Date = static_cast<int32_t>(days);
  ts.Time = static_cast<int32_t>(ms - days * rtl::MSecsPerDay);
  value = rtl::TimeStampToDateTime(ts);
  return true;
}

void TDateTimeField::WriteDateTime(TDateTime value) {
  rtl::TimeStamp ts = rtl::DateTimeToTimeStamp(value);
  double ms = static_cast<double>(ts.Date) * rtl::MSecsPerDay + ts.Time;
  SetData(&ms);
}

std::string TDateTimeField::DefaultFormat(TDateTime value) const { return rtl::DateTimeToStr(value); }

TDateTime TDateTimeField::ParseText(const std::string& text) const {
  return rtl::StrToDateTime(text);
}

TDateTime TDateTimeField::AsDateTime() const {
  TDateTime v = 0;
  return ReadDateTime(v) ? v : 0.0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) { WriteDateTime(value); }
double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double value) { WriteDateTime(value); }

// Ignores displayFormat_, so the string form stays the same whatever the display shows; GetText
// applies the format.
std::string TDateTimeField::AsString() const {
  TDateTime v = 0;
  return ReadDateTime(v) ? DefaultFormat(v) : std::string();
}

// Blank text stores NULL. Other text is parsed in full before anything is written, so a failed
// parse leaves the field as it was.
void TDateTimeField::SetAsString(const std::string& value) {
  if (IsBlankText(value)) {
    Clear();
    return;
  }
  TDateTime parsed = 0;
  try {
    parsed = ParseText(value);
  } catch (const rtl::EConvertError&) {
    // What the user typed into a date box comes back to the user: say it in their words.
    throw rtl::EConvertError(FormatMessage(SNotADateText, {value, KindOfText()}));
  }
  WriteDateTime(parsed);
}

// The display format applies to display text only. Edit text keeps the default form, which
// ParseText of the same class is meant to read back.
std::string TDateTimeField::GetText(bool displayText) const {
  TDateTime v = 0;
  if (!ReadDateTime(v)) return std::string();
  if (displayText && !displayFormat_.empty()) return rtl::FormatDateTime(displayFormat_, v);
  return DefaultFormat(v);
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime v = 0;
  return ReadDateTime(v) ? Variant::Date(v) : Null();
}

void TDateTimeField::SetVarValue(const Variant& value) { WriteDateTime(value.AsDateTime()); }

// The base constructor has already set ftDateTime; this call replaces it.
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) { SetDataType(ftDate); }

// The read and write overrides must change together: both pass a 32-bit day where the base passes
// a double, and the inherited accessors go through them.
bool TDateField::ReadDateTime(TDateTime& value) const {
  int32_t day = 0;
  if (!GetData(&day)) return false;
  value = rtl::TimeStampToDateTime(rtl::TimeStamp{0, day});
  return true;
}

// Only the day number is kept, so a time of day in the value is lost.
void TDateField::WriteDateTime(TDateTime value) {
  int32_t day = rtl::DateTimeToTimeStamp(value).Date;
  SetData(&day);
}

std::string TDateField::DefaultFormat(TDateTime value) const { return rtl::DateToStr(value); }

TDateTime TDateField::ParseText(const std::string& text) const { return rtl::StrToDate(text); }

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) { SetDataType(ftTime); }

bool TTimeField::ReadDateTime(TDateTime& value) const {
  int32_t ms = 0;
  if (!GetData(&ms)) return false;
  // The day is fixed at DateDelta so that the result carries the time alone, as EncodeTime would
  // give it.
  value = rtl::TimeStampToDateTime(rtl::TimeStamp{ms, rtl::DateDelta});
  return true;
}

void TTimeField::WriteDateTime(TDateTime value) {
  int32_t ms = rtl::DateTimeToTimeStamp(value).Time;
  SetData(&ms);
}

std::string TTimeField::DefaultFormat(TDateTime value) const { return rtl::TimeToStr(value); }

TDateTime TTimeField::ParseText(const std::string& text) const { return rtl::StrToTime(text); }

}  // namespace db

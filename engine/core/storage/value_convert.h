// Conversions of one field value between data types, in place in a buffer, and between
// stored dates, times and numbers and the texts of literals, import and export.
//
// Values are in their record-buffer form: date = 32-bit day number (1 = 0001-01-01), time =
// 32-bit milliseconds of the day, timestamp = double of day number x 86,400,000 + time,
// boolean = 16-bit, BCD = 34 bytes (arithmetic through currency), string = zero-terminated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/format_settings.h"

namespace kolvex {

// Converts the value in Buffer from the source type to the target type. On return Buffer
// holds TargetSize bytes of the target value. False, with a defined value (0, an empty
// text, or date-time 0 for date targets), when the value does not convert: invalid text,
// a value outside the target's range, or a pair of types without a conversion. Buffer must
// hold max(SourceSize, TargetSize) bytes and at least the target type's size.
bool ConvertFieldValue(uint8_t SourceType, uint16_t SourceSize, uint8_t SourceDecimals,
                       uint8_t TargetType, uint16_t TargetSize, uint8_t TargetDecimals,
                       uint8_t* Buffer);

// Replaces an ANSI date, time or timestamp literal held in Buffer (zero-terminated) by the
// stored form of DataType. False, storing date-time 0, when the text is invalid. Any other
// type: true, Buffer unchanged.
bool LiteralToDateTimeValue(uint8_t* Buffer, uint8_t DataType);

// The text buffers of the import and export conversions hold at least this many bytes.
inline constexpr size_t ValueTextBufferSize = 513;

// As LiteralToDateTimeValue, with the user's date and time formats.
bool ImportDateTimeValue(uint8_t* Buffer, uint8_t DataType, std::string_view DateFormat,
                         std::string_view TimeFormat);
// Replaces a stored date, time or timestamp by its text in the user's formats. False, with
// an empty text, when it cannot be formatted. Any other type: true, unchanged.
bool ExportDateTimeValue(uint8_t* Buffer, uint8_t DataType, std::string_view DateFormat,
                         std::string_view TimeFormat);
// Replaces float or BCD text whose decimal character is DecimalChar by the stored value
// (BCD with Decimals places). False, storing 0, when the text is invalid.
bool ImportNumberValue(uint8_t* Buffer, uint8_t DataType, uint8_t Decimals, char DecimalChar);
// Replaces a stored float or BCD value by its text with DecimalChar as decimal character.
bool ExportNumberValue(uint8_t* Buffer, uint8_t DataType, char DecimalChar);

// Import parsers: platform date-times (days since 1899-12-30). They raise
// rtl::EConvertError "'<text>' is not a valid date" (time, date and time).
rtl::TDateTime ParseImportDate(std::string_view Text, std::string_view DateFormat);
rtl::TDateTime ParseImportTime(std::string_view Text, std::string_view TimeFormat);
rtl::TDateTime ParseImportDateTime(std::string_view Text, std::string_view DateFormat,
                                   std::string_view TimeFormat);
// The calendar year of today's local date.
int CurrentYear();

// Number texts with a chosen decimal character; the readers raise rtl::EConvertError.
double TextToFloatWithDecimal(std::string_view Text, char DecimalChar);
int64_t TextToCurrWithDecimal(std::string_view Text, char DecimalChar);  // value x 10,000
std::string FloatToTextWithDecimal(char DecimalChar, double Value);
std::string CurrToTextWithDecimal(char DecimalChar, int64_t Value);

}  // namespace kolvex

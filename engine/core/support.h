// Plain routines the whole engine shares: date arithmetic for scheduled work, flag bits
// and small string routines, plan and SQL type texts, integer texts and checks,
// and the buffer scrambler. The ANSI literal forms are in ansi_literals.h.
//
// Strings are UTF-8; where a routine counts characters it counts whole UTF-8 sequences,
// so no result ever ends inside one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/char_set.h"
#include "engine/core/plan_types.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

// Raises rtl::EConvertError with Format, each "%s" replaced by the next argument.
[[noreturn]] void RaiseConvertError(std::string_view Format,
                                    std::initializer_list<std::string_view> Args = {});

// --- date arithmetic -----------------------------------------------------------------
// Dates are date-time values (rtl::TDateTime, days since 1899-12-30).

// Whole units from A to B, signed, truncated toward zero.
int64_t SecondsDiff(double A, double B);
int64_t MinutesDiff(double A, double B);
int64_t HoursDiff(double A, double B);
int64_t DaysDiff(double A, double B);
int64_t WeeksDiff(double A, double B);
// Code 32..35: first to fourth, 36: last occurrence of Weekday (1 Sunday .. 7 Saturday)
// in Date's month; true when Date is that day. Any other code gives false.
bool IsNthWeekdayOfMonth(int Code, int Weekday, double Date);
int ISODayOfWeek(double Date);  // Monday 1 .. Sunday 7
int DayOfYear(double Date);
double ISOWeekStart(int Year);  // the Monday of ISO week 1
int ISOWeekNumber(double Date);

// --- flags, character sets and strings ------------------------------------------------

bool TestFlagBit(uint32_t Flags, uint32_t Bit);
void SetFlagBit(uint32_t& Flags, uint32_t Bit, bool Value);
// The members 1..255, in code order (character 0 never appears).
std::string CharSetToStr(const TKOLVEXCharSet& CharSet);
TKOLVEXCharSet StrToCharSet(std::string_view Text);

// No Separator in Text: First = Text, Text = empty; else First = the text before the
// first Separator and Text = the text after it.
void SplitFirst(std::string& Text, std::string_view Separator, std::string& First);
// Two separators in a row give an empty item; a trailing separator adds none.
void SplitStrings(std::string_view Text, std::string_view Separator, std::vector<std::string>& List);
std::string PadLeft(std::string_view Text, int Len, char Ch);
std::string PadRight(std::string_view Text, int Len, char Ch);
std::string RepeatStr(std::string_view Text, int Count);
std::string LeftStr(std::string_view Text, int Count);
std::string RightStr(std::string_view Text, int Count);
std::string SubStr(std::string_view Text, int From, int Count);  // From is 1-based
int PosStr(std::string_view Sub, std::string_view Text);         // 1-based, 0 when absent
int LastPos(std::string_view Sub, std::string_view Text);
// Number of characters of a UTF-8 text.
int CharCount(std::string_view Text);

// --- plan and type texts ---------------------------------------------------------------

std::string OptimizeLevelName(TKOLVEXOptimizeLevel Level);
std::string JoinTypeName(TKOLVEXJoinType JoinType);
std::string MergeTypeName(TKOLVEXMergeType MergeType);
// The SQL spelling of a stored type; Size is the field's DataSize, Decimals its
// DataDecimals. Empty for an unknown type.
std::string SQLDataTypeName(uint8_t DataType, uint8_t SubType, uint16_t Size, uint16_t Decimals);

// --- integer texts and checks ------------------------------------------------------------

std::string IntToAnsiStr(int32_t Value);
std::string LargeIntToAnsiStr(int64_t Value);
// Raises EConvertError "'%s' is not a valid integer value".
int32_t AnsiStrToInt(std::string_view Text);
bool IsWordStr(std::string_view Text);      // 0 .. 65,535
bool IsIntegerStr(std::string_view Text);   // 32 bits
bool IsSmallIntStr(std::string_view Text);  // -32,768 .. 32,767
bool IsLargeIntStr(std::string_view Text);  // 64 bits

// --- scrambler -------------------------------------------------------------------------

// The key of every scrambled piece this engine writes; low byte and high byte are the
// two key bytes ScrambleBuffer takes.
inline constexpr uint16_t KOLVEXScrambleKey = 0xA55C;
inline constexpr uint8_t KOLVEXScrambleKeyLow = KOLVEXScrambleKey & 0xFF;
inline constexpr uint8_t KOLVEXScrambleKeyHigh = KOLVEXScrambleKey >> 8;

// A rolling XOR over Length bytes: each byte is XORed with both bytes of a 16-bit
// counter (high byte KeyHigh, low byte KeyLow), then the low byte goes up and the high
// byte down by one, each wrapping within 8 bits. The same call undoes it.
void ScrambleBuffer(void* Buffer, uint32_t Length, uint8_t KeyLow, uint8_t KeyHigh);

}  // namespace kolvex

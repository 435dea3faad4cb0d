// Numeric, date and time routines of the built-in functions over plain values: the parts
// of EXTRACT, the splitting of a number of milliseconds (YEARSFROMMSECS ..), CEILING and
// FLOOR, and the conversion of a value into a node's type (CastValue).
#pragma once

#include <cstdint>

#include "engine/expr/expr_token.h"

namespace kolvex {

// --- EXTRACT ------------------------------------------------------------------------------
// Part (eoEXTRACTYEAR .. eoEXTRACTMSECOND) of a date (day number, 1 = 0001-01-01), a time
// (milliseconds of the day) or a timestamp (day number x 86,400,000 + milliseconds; first
// rounded to whole milliseconds). Date parts of a time and time parts of a date are 0.
// WEEK is the ISO-8601 week, DAYOFWEEK Monday 1 .. Sunday 7, DAYOFYEAR 1-based.
int32_t ExtractFromDate(TKOLVEXExprOperator Part, int32_t DayNumber);
int32_t ExtractFromTime(TKOLVEXExprOperator Part, int32_t MSecs);
int32_t ExtractFromTimeStamp(TKOLVEXExprOperator Part, double TimeStamp);
// EXTRACT of the evaluated Operand into Node: a 32-bit part, NULL when Operand is NULL.
void ExpressionEvaluateExtract(const TKOLVEXExprToken* Operand, TKOLVEXExprToken* Node);

// --- milliseconds ---------------------------------------------------------------------------
// A signed number of milliseconds split by truncating division into 365-day years, days,
// hours, minutes, seconds and milliseconds; a negative number gives negative parts.
inline constexpr int64_t kMSecsPerYear = 31536000000;  // 365 days
int64_t MSecsYears(int64_t MSecs);
int64_t MSecsDays(int64_t MSecs);
int64_t MSecsHours(int64_t MSecs);
int64_t MSecsMinutes(int64_t MSecs);
int64_t MSecsSeconds(int64_t MSecs);
int64_t MSecsMSecs(int64_t MSecs);
// X cut toward zero to a signed 64-bit integer; raises EKOLVEXMathError when X is no
// number or lies beyond that range.
int64_t TruncToLargeInt(long double X);

// --- CEILING and FLOOR ----------------------------------------------------------------------
// The smallest whole number not below X and the largest not above it, as 64-bit integers,
// so that yen amounts beyond 2,147,483,647 come out whole. Raise EKOLVEXMathError when the
// result lies beyond 64 bits or X is no number.
int64_t CeilingToLargeInt(long double X);
int64_t FloorToLargeInt(long double X);

// --- CAST -----------------------------------------------------------------------------------
// Converts the evaluated value of Source into the type, sub-type, size and decimals already
// set on Target (CAST, and the common type of IF, IFNULL, COALESCE and CASE). A value that
// does not convert makes Target NULL; no error is raised. A boolean target is 0 or 1.
void CastValue(TKOLVEXExprToken* Target, const TKOLVEXExprToken* Source);

}  // namespace kolvex

// The operators of the evaluator: unary signs and NOT, comparisons with their NULL rules,
// AND and OR, and the arithmetic of integers, floats, BCD (as currency), dates, times and
// timestamps, and string concatenation.
//
// Integer arithmetic wraps, as stored integers always have. Float results are checked:
// an infinite or undefined result raises EKOLVEXMathError. BCD products and quotients are
// computed in 128 bits, rounded to the currency unit (ties to even) and raise
// EKOLVEXMathError when the result lies beyond the 64-bit currency range.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/data_types.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/text/locale.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_token_values.h"

namespace kolvex {
namespace {

using int128 = __int128;

// Evaluates one operator over operand tokens whose values are already computed, and writes the
// value and null flag into a result token. The public functions choose by operator, then the
// helpers choose by the operands' data types: float outranks BCD, and BCD outranks whole numbers.
// Operands are read through In, which substitutes zeros for a missing buffer, and results are
// written through Out, which enlarges the buffer when needed. BCD values are computed as whole
// currency units of 1/10,000, so 1.25 is 12500.
constexpr int64_t kCurrencyScale = 10000;
constexpr double kMSecsPerDay = 86400000.0;
// Read in place of a missing value buffer; wide enough for every fixed-size value.
constexpr uint8_t kZeroValue[64] = {};

const uint8_t* In(const TKOLVEXExprToken* t) {
  return t->FValue != nullptr ? t->FValue : kZeroValue;
}
const char* Text(const TKOLVEXExprToken* t) { return reinterpret_cast<const char*>(In(t)); }

// The value buffer of a result, at least Need bytes long.
uint8_t* Out(TKOLVEXExprToken* t, int32_t need) {
  // The buffer only grows. Fetch the pointer after any resizing, as a larger buffer may lie
  // elsewhere.
  if (t->FValueBufferSize < need) t->SizeValueBuffer(need);
  return t->FValue;
}

// A NULL arithmetic result: the value zero-filled over its size.
void SetNull(TKOLVEXExprToken* r) {
  // The fill is held to the smaller of data size and buffer size, so it cannot run past the
  // buffer.
  r->FIsNull = true;
  if (r->FValue != nullptr && r->FDataSize > 0)
    std::memset(r->FValue, 0, static_cast<size_t>(std::min(r->FDataSize, r->FValueBufferSize)));
}

// A NULL result of a division by zero: the value stays as it was.
void SetNullKeepValue(TKOLVEXExprToken* r) { r->FIsNull = true; }

// Smallint, integer, word, largeint and boolean as a 64-bit integer.
int64_t ReadWhole(const TKOLVEXExprToken* t) {
  const uint8_t* p = In(t);
  switch (t->FDataType) {
    case dtSmallInt:
      return ReadSmallInt(p);
    case dtWord:
    case dtBoolean:
      // Booleans are stored as 16-bit words, like dtWord, and any value but 0 counts as true where
      // they are tested.
      return ReadWord(p);
    case dtInteger:
    case dtDate:
    case dtTime:
      return ReadInteger(p);
    case dtLargeInt:
      return ReadLargeInt(p);
    default:
      // Float, BCD and text types read as 0 here, so callers must have sorted those out by data
      // type first.
      return 0;
  }
}

// A number as currency in 128 bits: BCD as stored, whole numbers scaled by 10,000.
int128 ReadCurrency(const TKOLVEXExprToken* t) {
  if (t->FDataType == dtBCD) return BCDToCurrency(In(t));
  // Widened before scaling: a large 64-bit integer times 10,000 would not fit in 64 bits.
  return int128{ReadWhole(t)} * kCurrencyScale;
}

[[noreturn]] void RaiseOverflow() { throw EKOLVEXMathError(kFloatOverflowMessage); }

int64_t CheckedCurrency(int128 c) {
  // Tested while still in 128 bits, since narrowing first would lose the excess that shows the
  // overflow.
  if (c > std::numeric_limits<int64_t>::max() || c < std::numeric_limits<int64_t>::min())
    RaiseOverflow();
  return static_cast<int64_t>(c);
}

// A / B rounded to the nearest whole number, ties to even. B is not 0.
int128 DivideRounded(int128 a, int128 b) {
  int128 q = a / b;
  int128 r = a % b;
  if (r != 0) {
    // The remainder is compared with half the divisor by doubling it, which avoids a fraction. 25
    // / 10 leaves 5, a tie, and the even quotient 2 stays; 35 / 10 ties on the odd 3 and moves to
    // 4.
    const int128 twice = (r < 0 ? -r : r) * 2;
    const int128 divisor = b < 0 ? -b : b;
    // Division truncates towards zero, so rounding moves away from zero. The direction comes from
    // the operands' signs, as a quotient of 0 has no sign of its own.
    if (twice > divisor || (twice == divisor && (q & 1) != 0)) q += ((a < 0) != (b < 0)) ? -1 : 1;
  }
  return q;
}

// 32-bit sum and difference that wrap (only the low 32 bits of each side count).
int32_t Add32(int64_t a, int64_t b) {
  // Added as unsigned because signed overflow is undefined in C++. 2147483647 + 1 gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int64_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The range check comes before the conversion, so a result that is too large raises an error
// instead of being stored cut off.
void WriteBCD(TKOLVEXExprToken* r, uint8_t decimals, int128 c) {
  CurrencyToBCD(decimals, Out(r, BCD_SIZE), CheckedCurrency(c));
}

// --- comparisons ------------------------------------------------------------------------

enum class Order { Less, Equal, Greater, None };

Order FromSign(int c) { return c < 0 ? Order::Less : (c > 0 ? Order::Greater : Order::Equal); }

template <typename T>
Order Compare(T a, T b) {
  return a < b ? Order::Less : (b < a ? Order::Greater : Order::Equal);
}

// Both sides are brought to the stronger of their two types. BCD 2.5 against the integer 2
// compares 25000 with 20000, exactly and without floating point.
Order CompareNumbers(const TKOLVEXExprToken* l, const TKOLVEXExprToken* r) {
  if (l->FDataType == dtFloat || r->FDataType == dtFloat)
    return Compare(ValueAsFloat(l->FDataType, In(l)), ValueAsFloat(r->FDataType, In(r)));
  if (l->FDataType == dtBCD || r->FDataType == dtBCD)
    return Compare(ReadCurrency(l), ReadCurrency(r));
  // In 64 bits a word of 65535 stays greater than a smallint of -1.
  return Compare(ReadWhole(l), ReadWhole(r));
}

double DateAsTimeStamp(const TKOLVEXExprToken* t) {
  // Dates count days and timestamps count milliseconds, so date 2 becomes 172800000. Other types
  // are read as an 8-byte float, so only dates and timestamps may be passed.
  if (t->FDataType == dtDate) return ReadInteger(In(t)) * kMSecsPerDay;
  return ReadFloat(In(t));
}

// How two non-NULL values (or two texts) compare; None for a pair without an order,
// which no comparison holds for but <>.
Order CompareOperands(uint8_t op, const TKOLVEXExprToken* l, const TKOLVEXExprToken* r,
                      int32_t locale) {
  const uint8_t lt = l->FDataType, rt = r->FDataType;
  const bool equality = op == eoEQ || op == eoNE;
  if (IsTextDataType(lt)) {
    // A right side of data type 0 is compared as text for >= and <= only; with other operators the
    // pair has no order.
    if (IsTextDataType(rt) || (rt == 0 && (op == eoGE || op == eoLE)))
      return FromSign(CompareLocaleStrings(locale, Text(l), Text(r), 0, false));
    return Order::None;
  }
  switch (lt) {
    case dtDate:
    case dtTimeStamp:
      // Two dates compare as day numbers; once a timestamp is involved, both sides are compared in
      // milliseconds.
      if (lt == dtDate && rt == dtDate) return Compare(ReadInteger(In(l)), ReadInteger(In(r)));
      if (rt == dtDate || rt == dtTimeStamp) return Compare(DateAsTimeStamp(l), DateAsTimeStamp(r));
      return Order::None;
    case dtTime:
      if (rt == dtTime) return Compare(ReadInteger(In(l)), ReadInteger(In(r)));
      return Order::None;
    case dtBoolean:
      // Both sides are reduced to true or false first, so TRUE = 5 holds. A right side of type 0
      // is read directly as a word because ReadWhole would give 0 for it.
      if (equality && (rt == dtBoolean || IsWholeDataType(rt) || rt == 0))
        return Compare(ReadWhole(l) != 0, rt == 0 ? ReadWord(In(r)) != 0 : ReadWhole(r) != 0);
      return Order::None;
    case dtBytes:
    case dtVarBytes:
      if (equality && (rt == dtBytes || rt == dtVarBytes)) {
        // The length is limited by both buffers so that neither is read past its end, and a
        // negative size becomes 0.
        const int32_t n = std::min({l->FDataSize, l->FValueBufferSize, r->FValueBufferSize});
        return FromSign(CompareBytes(In(l), In(r), static_cast<uint16_t>(std::max(n, 0)), false));
      }
      return Order::None;
    default:
      if (!IsNumericDataType(lt)) return Order::None;
      if (IsNumericDataType(rt)) return CompareNumbers(l, r);
      // The mirror of the boolean case above: a whole number on the left is also compared by
      // truth, and only for = and <>.
      if (equality && rt == dtBoolean && IsWholeDataType(lt))
        return Compare(ReadWhole(l) != 0, ReadWhole(r) != 0);
      return Order::None;
  }
}

bool Holds(uint8_t op, Order order) {
  switch (op) {
    case eoEQ:
      return order == Order::Equal;
    case eoNE:
      // True for Order::None as well, so values of types that cannot be compared count as
      // different.
      return order != Order::Equal;
    case eoGT:
      return order == Order::Greater;
    case eoLT:
      return order == Order::Less;
    case eoGE:
      return order == Order::Greater || order == Order::Equal;
    case eoLE:
      return order == Order::Less || order == Order::Equal;
    default:
      return false;
  }
}

// Settles the NULL cases before any values are compared. The result is always true or false, never
// NULL.
void EvaluateComparison(uint8_t op, const TKOLVEXExprToken* l, const TKOLVEXExprToken* r,
                        TKOLVEXExprToken* result, int32_t locale) {
  const bool ln = l->FIsNull, rn = r->FIsNull;
  const bool textLeft = IsTextDataType(l->FDataType);
  if (ln || rn) {
    switch (op) {
      case eoEQ:
        // NULL = NULL is true here, and NULL = 5 is false.
        return SetTokenBoolean(result, ln && rn);
      case eoNE:
        return SetTokenBoolean(result, !(ln && rn));
      case eoGT:
      case eoLT:
        // With text on the left the comparison goes on below with whatever text the buffers hold,
        // a missing buffer reading as the empty string.
        if (!textLeft) return SetTokenBoolean(result, false);
        break;
      default:  // eoGE, eoLE
        // Matches the rule for =: two NULLs satisfy >= and <=, a single one does not.
        if (!textLeft) return SetTokenBoolean(result, ln && rn);
        break;
    }
  }
  SetTokenBoolean(result, Holds(op, CompareOperands(op, l, r, locale)));
}

// --- arithmetic ---------------------------------------------------------------------------

void Concatenate(const TKOLVEXExprToken* l, const TKOLVEXExprToken* r, TKOLVEXExprToken* result) {
  // The text length is the distance to the first zero byte, limited by data size and buffer, so a
  // text that fills its buffer without a terminator is still read within bounds.
  auto length = [](const TKOLVEXExprToken* t) {
    if (t->FValue == nullptr || t->FDataSize <= 0) return size_t{0};
    return strnlen(Text(t), static_cast<size_t>(std::min(t->FDataSize, t->FValueBufferSize)));
  };
  const size_t ln = length(l), rn = length(r);
  const int64_t need = static_cast<int64_t>(ln + rn + 1);
  // Data sizes are 32-bit, so a longer text is refused before the size is narrowed.
  if (need > std::numeric_limits<int32_t>::max()) RaiseOverflow();
  if (result->FDataSize < need) result->SetDataSize(static_cast<int32_t>(need));
  uint8_t* out = Out(result, result->FDataSize);
  std::memmove(out, In(l), ln);
  std::memmove(out + ln, In(r), rn);
  // Clears everything after the text, terminator included. "ab" + "c" in a result of size 10
  // writes 3 bytes and zeroes the other 7.
  std::memset(out + ln + rn, 0, static_cast<size_t>(result->FDataSize) - ln - rn);
  result->FIsNull = false;
}

// A date, time or timestamp with a number, or two of them; false when the pair is none.
bool DateTimeArithmetic(uint8_t op, const TKOLVEXExprToken* l, const TKOLVEXExprToken* r,
                        TKOLVEXExprToken* result) {
  const uint8_t lt = l->FDataType, rt = r->FDataType;
  const bool lDay = lt == dtDate || lt == dtTime, rDay = rt == dtDate || rt == dtTime;
  if (op == eoADD) {
    // Either order works for addition. The number counts in the unit of the other side, so a date
    // plus 1 is the next day.
    if ((lDay && IsWholeDataType(rt)) || (IsWholeDataType(lt) && rDay)) {
      WriteInteger(Out(result, 4), Add32(ReadWhole(l), ReadWhole(r)));
      return true;
    }
    if (lt == dtTimeStamp && IsWholeDataType(rt)) {
      // Whole numbers added to a timestamp are milliseconds.
      WriteFloat(Out(result, 8), static_cast<long double>(ReadFloat(In(l))) + ReadWhole(r));
      return true;
    }
    if (IsWholeDataType(lt) && rt == dtTimeStamp) {
      WriteFloat(Out(result, 8), static_cast<long double>(ReadWhole(l)) + ReadFloat(In(r)));
      return true;
    }
    return false;
  }
  if (op != eoSUB) return false;
  // Subtraction needs the date or time on the left. Two dates give the number of days between
  // them.
  if ((lt == dtDate && (rt == dtDate || IsWholeDataType(rt))) ||
      (lt == dtTime && (rt == dtTime || IsWholeDataType(rt)))) {
    WriteInteger(Out(result, 4), Sub32(ReadWhole(l), ReadWhole(r)));
    return true;
  }
  if (lt == dtTimeStamp) {
    long double right;
    // A date on the right is converted to milliseconds first; times and whole numbers are
    // subtracted as they are.
    if (rt == dtDate || rt == dtTimeStamp)
      right = DateAsTimeStamp(r);
    else if (rt == dtTime || IsWholeDataType(rt))
      right = static_cast<long double>(ReadWhole(r));
    else
      return false;
    WriteFloat(Out(result, 8), static_cast<long double>(ReadFloat(In(l))) - right);
    return true;
  }
  return false;
}

void FloatArithmetic(uint8_t op, const TKOLVEXExprToken* l, const TKOLVEXExprToken* r,
                     TKOLVEXExprToken* result) {
  const long double a = ValueAsFloat(l->FDataType, In(l));
  const long double b = ValueAsFloat(r->FDataType, In(r));
  long double v;
  switch (op) {
    case eoADD:
      v = a + b;
      break;
    case eoSUB:
      v = a - b;
      break;
    case eoMUL:
      v = a * b;
      break;
    default:  // eoDIV
      // Tested before dividing, so division by zero gives NULL and not the error that WriteFloat
      // raises for an infinite value.
      if (b == 0) return SetNullKeepValue(result);
      v = a / b;
      break;
  }
  // The range check lies in WriteFloat, so a sum or product too large for a double raises an error
  // there.
  WriteFloat(Out(result, 8), v);
}

void BCDArithmetic(uint8_t op, const TKOLVEXExprToken* l, const TKOLVEXExprToken* r,
                   TKOLVEXExprToken* result) {
  const bool lb = l->FDataType == dtBCD, rb = r->FDataType == dtBCD;
  // Both BCD: the larger scale, which the verifier gave the result.
  const uint8_t decimals = lb && rb ? std::max(l->FDataDecimals, r->FDataDecimals)
                           : lb     ? l->FDataDecimals
                                    : r->FDataDecimals;
  // Scaled values serve addition, subtraction and the zero test; the unscaled whole numbers below
  // serve products and quotients with one BCD side. ReadWhole gives 0 for a BCD side, so its
  // unscaled value must not be used.
  const int128 cl = ReadCurrency(l), cr = ReadCurrency(r);
  const int128 nl = ReadWhole(l), nr = ReadWhole(r);  // the whole side, unscaled
  int128 c;
  switch (op) {
    case eoADD:
      c = cl + cr;
      break;
    case eoSUB:
      c = cl - cr;
      break;
    case eoMUL:
      // Two scaled factors carry the scale twice, so one is divided out: 1.5 * 2.5 is 15000 *
      // 25000 / 10000 = 37500, or 3.75. With one whole factor the scale is there only once and the
      // product is exact.
      c = lb && rb ? DivideRounded(cl * cr, kCurrencyScale) : lb ? cl * nr : nl * cr;
      break;
    default:  // eoDIV
      if (cr == 0) return SetNullKeepValue(result);
      // The dividend is scaled up first because the two scales cancel out in the quotient: 1 / 3
      // is 10000 * 10000 / 30000 = 3333, or 0.3333.
      if (lb && rb)
        c = DivideRounded(cl * kCurrencyScale, cr);
      else if (lb)
        c = DivideRounded(cl, nr);
      else
        c = DivideRounded(nl * kCurrencyScale * kCurrencyScale, cr);
      break;
  }
  WriteBCD(result, decimals, c);
}

void WholeArithmetic(uint8_t op, const TKOLVEXExprToken* l, const TKOLVEXExprToken* r,
                     TKOLVEXExprToken* result) {
  const int64_t a = ReadWhole(l), b = ReadWhole(r);
  // One largeint operand is enough to make the result 64 bits wide; otherwise it is 32 bits.
  const bool wide = l->FDataType == dtLargeInt || r->FDataType == dtLargeInt;
  if (op == eoDIV) {
    if (b == 0) return SetNullKeepValue(result);
    // Dividing whole numbers gives a float, so 7 / 2 is 3.5.
    WriteFloat(Out(result, 8), static_cast<long double>(a) / static_cast<long double>(b));
    return;
  }
  if (op == eoMOD) {
    if (b == 0) return SetNullKeepValue(result);
    // The remainder keeps the dividend's sign; x MOD -1 is 0 (the one quotient that
    // does not fit).
    if (wide) {
      // The smallest 64-bit value divided by -1 overflows, which is undefined for % as well, so -1
      // is answered without dividing. Otherwise -7 MOD 3 gives -1.
      WriteLargeInt(Out(result, 8), b == -1 ? 0 : a % b);
    } else if (l->FDataType == dtWord && r->FDataType == dtWord) {
      WriteInteger(Out(result, 4), static_cast<int32_t>(static_cast<uint16_t>(a) %
                                                        static_cast<uint16_t>(b)));
    } else {
      const int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
      WriteInteger(Out(result, 4), y == -1 ? 0 : x % y);
    }
    return;
  }
  // Unsigned arithmetic makes the wrap well defined, and the low bits are the same as for signed
  // values.
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  uint64_t v = op == eoADD ? ua + ub : op == eoSUB ? ua - ub : ua * ub;
  if (wide) {
    WriteLargeInt(Out(result, 8), static_cast<int64_t>(v));
  } else {
    // Done again in 32 bits for the narrow result. Two words of 65535 multiply to 4294836225,
    // which is stored as -131071.
    const uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
    const uint32_t w = op == eoADD ? x + y : op == eoSUB ? x - y : x * y;
    WriteInteger(Out(result, 4), static_cast<int32_t>(w));
  }
}

void EvaluateArithmetic(uint8_t op, const TKOLVEXExprToken* l, const TKOLVEXExprToken* r,
                        TKOLVEXExprToken* result) {
  const uint8_t lt = l->FDataType, rt = r->FDataType;
  // Comes before the NULL test, so joining text with a NULL text does not give NULL; the null side
  // adds whatever text its buffer holds.
  if (op == eoADD && IsTextDataType(lt) && IsTextDataType(rt)) return Concatenate(l, r, result);
  if (l->FIsNull || r->FIsNull) return SetNull(result);
  // Cleared before the arithmetic runs, because a division by zero below sets it again.
  result->FIsNull = false;
  // Dates, times and timestamps are tried first; false means that the pair is not theirs and falls
  // through to the numeric rules.
  if (DateTimeArithmetic(op, l, r, result)) return;
  if (!IsNumericDataType(lt) || !IsNumericDataType(rt)) return;  // refused by the verifier
  if (op == eoMOD) {
    if (IsWholeDataType(lt) && IsWholeDataType(rt)) WholeArithmetic(op, l, r, result);
    return;
  }
  if (lt == dtFloat || rt == dtFloat) return FloatArithmetic(op, l, r, result);
  if (lt == dtBCD || rt == dtBCD) return BCDArithmetic(op, l, r, result);
  WholeArithmetic(op, l, r, result);
}

}  // namespace

// --- typed reads and writes -----------------------------------------------------------------

int16_t ReadSmallInt(const uint8_t* P) {
  // Values are copied byte by byte, here and in the other reads and writes, because a value inside
  // a buffer need not be aligned for its type.
  int16_t v;
  std::memcpy(&v, P, 2);
  return v;
}
uint16_t ReadWord(const uint8_t* P) {
  uint16_t v;
  std::memcpy(&v, P, 2);
  return v;
}
int32_t ReadInteger(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
int64_t ReadLargeInt(const uint8_t* P) {
  int64_t v;
  std::memcpy(&v, P, 8);
  return v;
}
double ReadFloat(const uint8_t* P) {
  double v;
  std::memcpy(&v, P, 8);
  return v;
}
void WriteSmallInt(uint8_t* P, int16_t V) { std::memcpy(P, &V, 2); }
void WriteWord(uint8_t* P, uint16_t V) { std::memcpy(P, &V, 2); }
void WriteInteger(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }
void WriteLargeInt(uint8_t* P, int64_t V) { std::memcpy(P, &V, 8); }
// Takes a long double so that the caller's result is checked only once it is narrowed: a value may
// be finite as a long double and still become infinite as a double. Nothing is written when it
// raises.
void WriteFloat(uint8_t* P, long double V) {
  if (std::isnan(V)) throw EKOLVEXMathError(kInvalidFloatMessage);
  const double d = static_cast<double>(V);
  if (!std::isfinite(d)) throw EKOLVEXMathError(kFloatOverflowMessage);
  std::memcpy(P, &d, 8);
}

long double ValueAsFloat(uint8_t DataType, const uint8_t* Value) {
  switch (DataType) {
    case dtSmallInt:
      return ReadSmallInt(Value);
    case dtInteger:
      return ReadInteger(Value);
    case dtWord:
      return ReadWord(Value);
    case dtLargeInt:
      return static_cast<long double>(ReadLargeInt(Value));
    case dtFloat:
      return ReadFloat(Value);
    case dtBCD:
      // Currency units are divided back to a plain number, so 12500 becomes 1.25.
      return static_cast<long double>(BCDToCurrency(Value)) / kCurrencyScale;
    default:
      return 0;
  }
}

// Handles whole number types only; float, BCD and all others give 0.
int32_t ValueAsInteger(uint8_t DataType, const uint8_t* Value) {
  switch (DataType) {
    case dtSmallInt:
      return ReadSmallInt(Value);
    case dtInteger:
      return ReadInteger(Value);
    case dtWord:
      return ReadWord(Value);
    case dtLargeInt:
      // Keeps the low 32 bits, so 4294967297 becomes 1.
      return static_cast<int32_t>(static_cast<uint32_t>(ReadLargeInt(Value)));
    default:
      return 0;
  }
}

// --- operators ---------------------------------------------------------------------------------

void ExpressionEvaluateUnary(TKOLVEXExprOperator Operator, const TKOLVEXExprToken* Operand,
                             TKOLVEXExprToken* Result) {
  if (Operator == eoNOT) {
    // The operand's null flag plays no part: a NULL boolean holds 0.
    SetTokenBoolean(Result, ReadWord(In(Operand)) == 0);
    return;
  }
  // Any other operator leaves the result as it was.
  if (Operator != eoMINUS && Operator != eoPLUS) return;
  if (Operand->FIsNull) {
    // Only the flag is set; the result's value bytes are not cleared.
    Result->FIsNull = true;
    return;
  }
  Result->FIsNull = false;
  const uint8_t* p = In(Operand);
  const bool minus = Operator == eoMINUS;
  switch (Operand->FDataType) {
    case dtDate:
    case dtTime:
    case dtInteger: {
      const uint32_t v = static_cast<uint32_t>(ReadInteger(p));
      // Negated as unsigned, so the smallest integer, which has no positive counterpart, wraps to
      // itself.
      WriteInteger(Out(Result, 4), static_cast<int32_t>(minus ? 0u - v : v));
      break;
    }
    case dtSmallInt:
    case dtWord: {
      // One path serves both 16-bit types, since negation gives the same bits for signed and
      // unsigned: 5 becomes 65531 as a word, which reads as -5 as a smallint.
      const uint16_t v = ReadWord(p);
      WriteWord(Out(Result, 2), static_cast<uint16_t>(minus ? 0u - v : v));
      break;
    }
    case dtFloat:
    case dtTimeStamp: {
      const double v = ReadFloat(p);
      const double r = minus ? -v : v;
      std::memcpy(Out(Result, 8), &r, 8);
      break;
    }
    case dtBCD: {
      // Widened so that negating the smallest currency value does not overflow here; the range
      // check in WriteBCD then raises the error.
      const int128 c = BCDToCurrency(p);
      WriteBCD(Result, Operand->FDataDecimals, minus ? -c : c);
      break;
    }
    case dtLargeInt: {
      const uint64_t v = static_cast<uint64_t>(ReadLargeInt(p));
      WriteLargeInt(Out(Result, 8), static_cast<int64_t>(minus ? 0u - v : v));
      break;
    }
    default:
      break;
  }
}

void ExpressionEvaluateBinary(uint8_t Operator, const TKOLVEXExprToken* Left,
                              const TKOLVEXExprToken* Right, TKOLVEXExprToken* Result,
                              int32_t LocaleID) {
  // The top bit is not part of the operator code and is masked off, so an operator evaluates the
  // same with or without it.
  const uint8_t op = Operator & 0x7F;
  switch (op) {
    case eoEQ:
    case eoNE:
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      EvaluateComparison(op, Left, Right, Result, LocaleID);
      break;
    case eoAND:
      // The null flags are not consulted. An operand without a value buffer reads as 0 and counts
      // as false.
      SetTokenBoolean(Result, ReadWord(In(Left)) != 0 && ReadWord(In(Right)) != 0);
      break;
    case eoOR:
      SetTokenBoolean(Result, ReadWord(In(Left)) != 0 || ReadWord(In(Right)) != 0);
      break;
    case eoADD:
    case eoSUB:
    case eoMUL:
    case eoDIV:
    case eoMOD:
      EvaluateArithmetic(op, Left, Right, Result);
      break;
    default:
      break;
  }
}

void ExpressionEvaluatePartialCompare(uint8_t Operator, uint16_t PartialLength,
                                      bool CaseInsensitive, const TKOLVEXExprToken* Left,
                                      const TKOLVEXExprToken* Right, TKOLVEXExprToken* Result,
                                      int32_t LocaleID) {
  // Every operator other than = is treated as <>, so callers should pass only these two.
  const bool equal = (Operator & 0x7F) == eoEQ;
  const bool ln = Left->FIsNull, rn = Right->FIsNull;
  // Two NULLs are equal and a single NULL equals nothing; comparing with the equal flag turns the
  // answer round for <>.
  if (ln || rn) return SetTokenBoolean(Result, equal == (ln && rn));
  if (!IsTextDataType(Left->FDataType) || !IsTextDataType(Right->FDataType))
    return SetTokenBoolean(Result, !equal);
  const int c = CompareLocaleStrings(LocaleID, Text(Left), Text(Right), PartialLength,
                                     CaseInsensitive);
  // With a match, c is 0: = gives true and <> gives false. Without one, both answers are reversed.
  SetTokenBoolean(Result, equal == (c == 0));
}

}  // namespace kolvex

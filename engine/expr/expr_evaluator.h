// The expression evaluator: computes a verified expression tree for one record. Every
// node writes its result into its own value buffer (FValue, FIsNull and, for texts,
// FDataSize), so a tree is evaluated by one thread at a time and the root holds the
// result afterwards. Function nodes are computed by ExpressionEvaluateFunction
// (expr_functions_eval.h).
//
// Values are in their record-buffer form: string and memo zero-terminated, date and time
// 32-bit, timestamp a double of milliseconds, boolean 16-bit 0 or 1, BCD 34 bytes whose
// arithmetic is done on currency values (64-bit integers scaled by 10,000).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/expr_sql.h"
#include "engine/expr/expr_token.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

// Fills a column token's FValue, FDataSize and FIsNull from the record. A NULL string
// or memo holds an empty text.
using pKOLVEXEvaluateFieldCallback = void (*)(TKOLVEXExprObject* ClientData,
                                              const uint8_t* RecordData,
                                              TKOLVEXExprToken* FieldToken);

// An arithmetic fault the hardware would have trapped: a float result that is infinite or
// no number, or a currency result (BCD arithmetic) beyond 64 bits. The message tells which.
class EKOLVEXMathError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};
inline constexpr const char* kFloatOverflowMessage = "Floating point overflow";
inline constexpr const char* kInvalidFloatMessage = "Invalid floating point operation";

// Evaluates the tree rooted at Token. RecordData and ClientData are handed to the field
// callback (and ClientData to custom functions); LocaleID drives every text comparison,
// LIKE and case mapping (0 = byte order). A column without a callback raises engine
// error 11949; what the callback, a sub-query or a cursor raises passes through.
void ExpressionEvaluate(TKOLVEXExprToken* Token, const uint8_t* RecordData,
                        TKOLVEXExprObject* ClientData, pKOLVEXEvaluateFieldCallback FieldCallback,
                        int32_t LocaleID);

// eoNOT, eoMINUS or eoPLUS on an evaluated operand.
void ExpressionEvaluateUnary(TKOLVEXExprOperator Operator, const TKOLVEXExprToken* Operand,
                             TKOLVEXExprToken* Result);

// A comparison, AND, OR or arithmetic operator (eoEQ .. eoLE, eoAND, eoOR, eoADD .. eoDIV,
// eoMOD) on two evaluated operands; writes Result's value and null flag. Only the low 7
// bits of Operator count. For string concatenation Result's size must already hold both
// texts (ExpressionEvaluate and CONCAT set it). Result must not be one of the operands.
void ExpressionEvaluateBinary(uint8_t Operator, const TKOLVEXExprToken* Left,
                              const TKOLVEXExprToken* Right, TKOLVEXExprToken* Result,
                              int32_t LocaleID);

// eoEQ or eoNE of a string or memo Left against Right over PartialLength bytes (0 = whole
// texts), optionally ignoring case.
void ExpressionEvaluatePartialCompare(uint8_t Operator, uint16_t PartialLength,
                                      bool CaseInsensitive, const TKOLVEXExprToken* Left,
                                      const TKOLVEXExprToken* Right, TKOLVEXExprToken* Result,
                                      int32_t LocaleID);

// 0 stays 0, anything else becomes 1.
inline uint16_t NormalizeBoolean(uint16_t Value) { return Value != 0 ? 1 : 0; }

// True when the zero-terminated Value matches Pattern: "%" any run of characters, "_" one
// character, Escape (one whole character; empty for none) makes the next pattern
// character literal. Steps over whole UTF-8 characters.
bool LikeMatch(int32_t LocaleID, const char* Value, const char* Pattern, std::string_view Escape);

// A numeric value as an extended float: smallint, integer, word, largeint and float
// exactly, BCD as currency / 10,000; any other type 0.
long double ValueAsFloat(uint8_t DataType, const uint8_t* Value);
// Smallint, integer and word, the low 32 bits of a largeint; any other type 0.
int32_t ValueAsInteger(uint8_t DataType, const uint8_t* Value);

// Typed reads and writes of a value buffer (unaligned, native little-endian order).
int16_t ReadSmallInt(const uint8_t* P);
uint16_t ReadWord(const uint8_t* P);
int32_t ReadInteger(const uint8_t* P);
int64_t ReadLargeInt(const uint8_t* P);
double ReadFloat(const uint8_t* P);
void WriteSmallInt(uint8_t* P, int16_t V);
void WriteWord(uint8_t* P, uint16_t V);
void WriteInteger(uint8_t* P, int32_t V);
void WriteLargeInt(uint8_t* P, int64_t V);
// Raises EKOLVEXMathError when V is infinite or no number (or beyond a double).
void WriteFloat(uint8_t* P, long double V);

}  // namespace kolvex

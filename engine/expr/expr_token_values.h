// What the evaluator, the operators, the functions and the verifier share about a node's
// value: the groups of data types and the setting of a NULL or a boolean result.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/expr/expr_evaluator.h"  // WriteWord
#include "engine/expr/expr_token.h"

namespace kolvex {

// 16- and 32-bit integers; with the 64-bit ones the whole numbers.
inline bool IsIntegerDataType(uint8_t Type) {
  return Type == dtSmallInt || Type == dtInteger || Type == dtWord;
}
inline bool IsWholeDataType(uint8_t Type) { return IsIntegerDataType(Type) || Type == dtLargeInt; }
inline bool IsNumericDataType(uint8_t Type) {
  return IsWholeDataType(Type) || Type == dtFloat || Type == dtBCD;
}
inline bool IsTextDataType(uint8_t Type) { return Type == dtString || Type == dtBlob; }

inline bool IsStringConstantToken(const TKOLVEXExprToken* Token) {
  return Token != nullptr && Token->FTokenType == etCONST && Token->FDataType == dtString;
}

// NULL, its value zero-filled over its size.
inline void SetTokenNull(TKOLVEXExprToken* Token) {
  Token->FIsNull = true;
  if (Token->FDataSize > 0) std::memset(Token->FValue, 0, static_cast<size_t>(Token->FDataSize));
}

inline void SetTokenBoolean(TKOLVEXExprToken* Token, bool Value) {
  if (Token->FValueBufferSize < 2) Token->SizeValueBuffer(2);
  WriteWord(Token->FValue, Value ? 1 : 0);
  Token->FIsNull = false;
}

}  // namespace kolvex

// The meeting point of the evaluator and the built-in functions: ExpressionEvaluate hands
// every function node (etFUNC) to ExpressionEvaluateFunction, which the built-in
// functions implement in their own file.
//
// Contract of ExpressionEvaluateFunction(Token, RecordData, ClientData, FieldCallback,
// LocaleID):
// - Called by ExpressionEvaluate only, for a node whose FTokenType is etFUNC, after it has
//   cleared Token->FInvalidValue and Token->FIsNull. The tree has been verified: types,
//   sub-types, sizes and decimals of every node are set.
// - Evaluates the arguments it needs, and only those, by calling ExpressionEvaluate on
//   them with the same RecordData, ClientData, FieldCallback and LocaleID.
// - Writes the result into Token: FValue in the record-buffer form of Token's type,
//   FIsNull, and FDataSize (through SetDataSize) where a text's length is known only now.
//   A boolean result is left 0 or 1. Allocates only where a text outgrows the value
//   buffer.
// - Raises as the evaluator does: what the arguments, the field callback, a cursor or a
//   custom function raises passes through.
#pragma once

#include <cstdint>

#include "engine/expr/expr_evaluator.h"

namespace kolvex {

void ExpressionEvaluateFunction(TKOLVEXExprToken* Token, const uint8_t* RecordData,
                                TKOLVEXExprObject* ClientData,
                                pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID);

// The largest text or memo value an expression computes, terminator included: far more
// than a record holds (65,534 bytes) and than any memo the engine keeps open, and small
// enough that text from outside (a filter of a client) cannot make the engine allocate
// and fill gigabytes. A larger result is refused before anything is allocated.
inline constexpr int32_t kMaxComputedValueSize = 64 * 1024 * 1024;

// Size of REPEAT's result: Count copies of a text held in TextSize bytes (terminator
// included), plus the terminator; a negative count counts as 0. False when the size
// passes kMaxComputedValueSize; Size is then left alone. Both the verifier (constant
// count) and the evaluation use it.
bool RepeatResultSize(int32_t TextSize, int64_t Count, int32_t& Size);

}  // namespace kolvex

// Filter preparation and constant folding: before a filter condition reaches the cursor's
// optimizer it is rewritten into a new tree in which the parts without columns are
// evaluated once and kept as constants typed like the column they meet, and in which a
// string column compared with a string constant becomes a prefix or case-insensitive
// compare node an index can serve (Name = 'Sm*' and Name LIKE 'Sm%' compare the first two
// characters).
#pragma once

#include <cstdint>

#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_token.h"

namespace kolvex {

// The filter form of the verified tree Token, as a new tree the caller owns; Token keeps
// its shape (its nodes hold the values evaluated while folding). nullptr for a node kind
// that has no filter form (etNULL, etCOMPARE, etTUPLE). CaseInsensitive makes every
// comparison of a string column with a string constant a case-insensitive compare node;
// NoPartialMatch keeps a trailing "*" as part of the constant. Evaluation errors of the
// folded parts pass through.
TKOLVEXExprToken* ExpressionPrepareFilter(TKOLVEXExprToken* Token, TKOLVEXExprObject* ClientData,
                                          pKOLVEXEvaluateFieldCallback FieldCallback,
                                          int32_t LocaleID, bool CaseInsensitive,
                                          bool NoPartialMatch);

// A new constant node (owned by the caller) holding the value of Expression, evaluated
// now, in Reference's type, sub-type, size and decimals. A string value, a value already
// of Reference's type and a Reference of unknown type keep the value's own type. A value
// that Reference's type cannot hold unchanged (out of its range, or losing a fraction or
// a time of day) keeps its own type and value and gets FInvalidValue: the comparison then
// still evaluates exactly, and the optimizer knows not to build index keys from it. The
// literal is the text of Expression.
TKOLVEXExprToken* ExpressionFoldConstant(const TKOLVEXExprToken* Reference,
                                         TKOLVEXExprToken* Expression, const uint8_t* RecordData,
                                         TKOLVEXExprObject* ClientData,
                                         pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID);

// Converts a folded value (record-buffer form of SourceType at Value) into TargetType at
// Result (room for 34 bytes), BCD with TargetDecimals places. Integers truncate toward
// zero; a value beyond the target's range is held at the nearest limit. Invalid is set
// when the result is not the same value: held at a limit, a fraction or a time of day
// dropped, a negative smallint read as a word. False, with Result untouched, for a pair
// of types without a conversion.
bool ExpressionConvertConstant(uint8_t SourceType, const uint8_t* Value, uint8_t TargetType,
                               bool& Invalid, uint8_t* Result, uint8_t TargetDecimals);

}  // namespace kolvex

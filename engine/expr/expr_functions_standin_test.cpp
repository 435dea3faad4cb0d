// Stand-in for the built-in functions while they are written elsewhere: the operator
// tests never reach a function node. Delete this file when expr_functions_eval.cpp, the
// real ExpressionEvaluateFunction, is in the library.
#include <stdexcept>

#include "engine/expr/expr_functions_eval.h"

namespace kolvex {

void ExpressionEvaluateFunction(TKOLVEXExprToken*, const uint8_t*, TKOLVEXExprObject*,
                                pKOLVEXEvaluateFieldCallback, int32_t) {
  throw std::logic_error("built-in functions are not linked into this test");
}

}  // namespace kolvex

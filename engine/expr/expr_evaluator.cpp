// The evaluator's dispatch over node kinds, the extended predicates (LIKE, IN, BETWEEN,
// IN (SELECT ...)) and LIKE matching. The operators themselves are in expr_operators.cpp,
// the functions behind ExpressionEvaluateFunction.
#include "engine/expr/expr_evaluator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/text/locale.h"
#include "engine/expr/expr_functions_eval.h"
#include "engine/expr/expr_sql_eval.h"
#include "engine/expr/expr_token_values.h"

namespace kolvex {
namespace {

// Computes an expression tree depth first: ExpressionEvaluate has a node's operands write their
// results into their own tokens, then combines those into the node. The helpers for LIKE, IN,
// BETWEEN and sub-selects recurse through Context, which carries the record, client, callback and
// locale unchanged down the tree. IN and BETWEEN also use the node itself as scratch space for
// their inner comparisons, so their final SetTokenBoolean must come last. Incomplete or misused
// nodes raise an engine error here, with the token's line and column for the message.
[[noreturn]] void RaiseInternalError(const TKOLVEXExprToken* Token, const std::string& Message) {
  ErrorContext context;
  context.Message = Message;
  context.Line = Token->FLine;
  context.Column = Token->FColumn;
  GetEngineManager()->RaiseError(KOLVEX_SQLPARSE, context);
}

// An operand the node cannot do without; a tree that lacks it was never verified.
TKOLVEXExprToken* Need(const TKOLVEXExprToken* Token, TKOLVEXExprToken* Operand) {
  if (Operand == nullptr)
    RaiseInternalError(Token, "Internal error: Expression \"" + Token->FTokenLiteral +
                                  "\" is incomplete");
  return Operand;
}

// Tests the whole 16-bit word, so any nonzero value is true. The null flag is ignored, and a token
// without a buffer counts as false.
bool BooleanValue(const TKOLVEXExprToken* Token) {
  return Token->FValue != nullptr && ReadWord(Token->FValue) != 0;
}

bool IsText(const TKOLVEXExprToken* Token) {
  return Token->FDataType == dtString || Token->FDataType == dtBlob;
}

// A token without a buffer reads as the empty text, so LikeMatch gets a zero-terminated string
// either way.
const char* ValueChars(const TKOLVEXExprToken* Token) {
  return Token->FValue != nullptr ? reinterpret_cast<const char*>(Token->FValue) : "";
}

// Borrows its pointers from one ExpressionEvaluate call and owns nothing, so it must not outlive
// that call.
struct Context {
  const uint8_t* record;
  TKOLVEXExprObject* client;
  pKOLVEXEvaluateFieldCallback callback;
  int32_t locale;

  void Evaluate(TKOLVEXExprToken* Token) const {
    ExpressionEvaluate(Token, record, client, callback, locale);
  }
};

void EvaluateLike(TKOLVEXExprToken* T, const Context& c) {
  TKOLVEXExprToken* value = Need(T, T->GetArgumentExpToken(0));
  TKOLVEXExprToken* pattern = Need(T, T->GetArgumentExpToken(1));
  // The third argument is optional; null means there is no escape character.
  TKOLVEXExprToken* escape = T->GetArgumentExpToken(2);
  c.Evaluate(value);
  c.Evaluate(pattern);
  std::string_view escapeChar;
  if (escape != nullptr) {
    c.Evaluate(escape);
    // The escape is the first whole character of its text, never a piece of one.
    const char* e = ValueChars(escape);
    // The view points into the escape token's own buffer, which must stay unchanged until
    // LikeMatch returns.
    escapeChar = std::string_view(e, static_cast<size_t>(Utf8CharLength(e)));
  }
  // A NULL value or pattern gives false before the negation below, so NOT LIKE on a NULL is true.
  bool match = !value->FIsNull && !pattern->FIsNull &&
               LikeMatch(c.locale, ValueChars(value), ValueChars(pattern), escapeChar);
  if (T->FTokenOperator == eoNOTLIKE) match = !match;
  SetTokenBoolean(T, match);
}

void EvaluateIn(TKOLVEXExprToken* T, const Context& c) {
  TKOLVEXExprToken* value = Need(T, T->GetArgumentExpToken(0));
  c.Evaluate(value);
  bool found = false;
  // Items are evaluated one at a time and the loop ends at the first match, so later items keep
  // whatever values they held before.
  for (int32_t i = 1; i < T->ArgumentCount() && !found; ++i) {
    TKOLVEXExprToken* item = Need(T, T->GetArgumentExpToken(i));
    c.Evaluate(item);
    // T receives each comparison and is read back at once. For 42 IN (1, 42) it holds false, then
    // true, and the loop stops.
    ExpressionEvaluateBinary(eoEQ, value, item, T, c.locale);
    found = BooleanValue(T);
  }
  SetTokenBoolean(T, T->FTokenOperator == eoNOTIN ? !found : found);
}

void EvaluateBetween(TKOLVEXExprToken* T, const Context& c) {
  TKOLVEXExprToken* value = Need(T, T->GetArgumentExpToken(0));
  TKOLVEXExprToken* low = Need(T, T->GetArgumentExpToken(1));
  TKOLVEXExprToken* high = Need(T, T->GetArgumentExpToken(2));
  c.Evaluate(value);
  c.Evaluate(low);
  c.Evaluate(high);
  ExpressionEvaluateBinary(eoGE, value, low, T, c.locale);
  // When the lower test fails, T already holds false and the upper one is skipped. 5 BETWEEN 10
  // AND 20 fails at 5 >= 10, so BETWEEN is false and NOT BETWEEN true.
  if (BooleanValue(T)) ExpressionEvaluateBinary(eoLE, value, high, T, c.locale);
  const bool inside = BooleanValue(T);
  SetTokenBoolean(T, T->FTokenOperator == eoNOTBETWEEN ? !inside : inside);
}

void EvaluateSubSelect(TKOLVEXExprToken* T, const Context& c) {
  TKOLVEXExprToken* value = Need(T, T->GetArgumentExpToken(0));
  TKOLVEXExprToken* column = Need(T, T->GetArgumentExpToken(1));
  // The sub-query's filter compares with the operand's current value.
  c.Evaluate(value);
  // The query answers without a cast; any other implementation is found by its type.
  TKOLVEXExprObject* source = column->FSourceObject;
  TKOLVEXExprSubSelect* subSelect = source != nullptr ? source->AsSubSelect() : nullptr;
  // A null source stays null through the cast, so the check below covers a column without a source
  // as well as one of the wrong type.
  if (subSelect == nullptr) subSelect = dynamic_cast<TKOLVEXExprSubSelect*>(source);
  if (subSelect == nullptr)
    RaiseInternalError(T, "Internal error: Sub-query \"" + T->FTokenLiteral +
                              "\" specified illegally");
  // The filter must be built before the count is asked for, and after the operand is evaluated. T
  // is passed whole so that the sub-query can reach the operand as argument 0.
  subSelect->BuildSubSelectFilter(T);
  const bool any = subSelect->SubSelectRecordCount() > 0;
  SetTokenBoolean(T, T->FTokenOperator == eoNOTSUBIN ? !any : any);
}

void EvaluateExtBinary(TKOLVEXExprToken* T, const Context& c) {
  switch (T->FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE:
      EvaluateLike(T, c);
      break;
    case eoIN:
    case eoNOTIN:
      EvaluateIn(T, c);
      break;
    case eoBETWEEN:
    case eoNOTBETWEEN:
      EvaluateBetween(T, c);
      break;
    case eoSUBIN:
    case eoNOTSUBIN:
      EvaluateSubSelect(T, c);
      break;
    default:
      SetTokenBoolean(T, false);
      break;
  }
}

}  // namespace

void ExpressionEvaluate(TKOLVEXExprToken* Token, const uint8_t* RecordData,
                        TKOLVEXExprObject* ClientData, pKOLVEXEvaluateFieldCallback FieldCallback,
                        int32_t LocaleID) {
  TKOLVEXExprToken* T = Token;
  T->FInvalidValue = false;
  // These kinds keep the value and null flag they already have. Returning before the next line
  // matters: clearing the flag would turn a NULL constant into a value.
  if (T->FTokenType == etNULL || T->FTokenType == etCONST || T->FTokenType == etTUPLE) return;
  // Drops the null flag left by an earlier record; the branches below set it again where the
  // result is NULL.
  T->FIsNull = false;
  const Context c{RecordData, ClientData, FieldCallback, LocaleID};
  switch (T->FTokenType) {
    case etUNARY: {
      TKOLVEXExprToken* operand = Need(T, T->FLeftExpToken);
      c.Evaluate(operand);
      ExpressionEvaluateUnary(T->FTokenOperator, operand, T);
      break;
    }
    case etBINARY: {
      TKOLVEXExprToken* left = Need(T, T->FLeftExpToken);
      TKOLVEXExprToken* right = Need(T, T->FRightExpToken);
      c.Evaluate(left);
      // For OR a true left side decides, for AND a false one: the test compares the left value
      // with whether the operator is OR.
      if (T->FTokenOperator == eoAND || T->FTokenOperator == eoOR) {
        // AND and OR read the stored values, never the null flags; the right side is
        // not evaluated when the left decides.
        const bool decided = BooleanValue(left) == (T->FTokenOperator == eoOR);
        if (decided) {
          SetTokenBoolean(T, BooleanValue(left));
          break;
        }
      }
      c.Evaluate(right);
      // Sizes are only known once both operands are evaluated, and the result buffer must be large
      // enough before the texts are joined.
      if (T->FTokenOperator == eoADD && IsText(left) && IsText(right)) {
        // Both sizes count a terminating zero and the result needs one, hence the minus 1: 'ab'
        // (3) and 'cde' (4) need 6 bytes. The sum is 64-bit so that it cannot overflow before the
        // check.
        const int64_t size = int64_t{left->FDataSize} + right->FDataSize - 1;
        if (size > INT32_MAX) throw EKOLVEXMathError(kFloatOverflowMessage);
        // At least one byte is kept, for the terminating zero.
        T->SetDataSize(static_cast<int32_t>(std::max<int64_t>(size, 1)));
        T->FDataDecimals = 0;
      }
      ExpressionEvaluateBinary(T->FTokenOperator, left, right, T, LocaleID);
      break;
    }
    case etCOMPARE: {
      TKOLVEXExprToken* left = Need(T, T->FLeftExpToken);
      TKOLVEXExprToken* right = Need(T, T->FRightExpToken);
      c.Evaluate(left);
      c.Evaluate(right);
      // The left operand alone chooses the path: a string or memo there honours the partial length
      // and case flag, while other types ignore both.
      if (left->FDataType == dtString || (left->FDataType == dtBlob && left->FSubType == sdtMemo))
        ExpressionEvaluatePartialCompare(T->FTokenOperator,
                                         static_cast<uint16_t>(T->FPartialLength),
                                         T->FCaseInsensitive, left, right, T, LocaleID);
      else
        ExpressionEvaluateBinary(T->FTokenOperator, left, right, T, LocaleID);
      break;
    }
    case etEXTBINARY:
      EvaluateExtBinary(T, c);
      break;
    case etFIELD:
      if (FieldCallback == nullptr)
        RaiseInternalError(T, "Internal error: Column \"" + T->FFieldName + "\" specified illegally");
      FieldCallback(ClientData, RecordData, T);
      // A stored string ends within its size; holding to that keeps every text read of
      // this value inside the buffer.
      if (T->FDataType == dtString && T->FValue != nullptr && T->FDataSize > 0)
        T->FValue[std::min(T->FDataSize, T->FValueBufferSize) - 1] = 0;
      break;
    case etFUNC:
      ExpressionEvaluateFunction(T, RecordData, ClientData, FieldCallback, LocaleID);
      break;
    default:
      break;
  }
}

// --- LIKE -----------------------------------------------------------------------------------

bool LikeMatch(int32_t LocaleID, const char* Value, const char* Pattern, std::string_view Escape) {
  const char* v = Value;
  const char* p = Pattern;
  const char* savedValue = nullptr;    // where the last "%" started matching
  const char* savedPattern = nullptr;  // that "%"
  bool backtrack = false;
  for (;;) {
    // A final "%" accepts whatever is left of the value, even nothing.
    if (p[0] == '%' && p[1] == 0) return true;
    bool mismatch = false;
    if (*v == 0) {
      // The value is used up: only a run of "%" may be left of the pattern.
      const char* rest = p;
      while (*rest == '%') ++rest;
      if (*rest == 0) return true;
      mismatch = true;
    } else {
      bool literal = false;
      // strncmp stops at the pattern's terminating zero, so a long escape cannot read beyond it.
      // Moving p here is harmless on a mismatch, because p is then restored or the match ends.
      if (!Escape.empty() && std::strncmp(p, Escape.data(), Escape.size()) == 0) {
        p += Escape.size();
        literal = true;
      }
      if (!literal && *p == '%') {
        savedValue = v;
        savedPattern = p;
        backtrack = true;
        ++p;
        continue;
      }
      // The zero test comes first: a used-up pattern with value left over is a mismatch.
      if (*p != 0 && ((!literal && *p == '_') || CompareCharsMB(LocaleID, v, p) == 0)) {
        NextChar(true, v);
        NextChar(true, p);
        continue;
      }
      mismatch = true;
    }
    if (mismatch) {
      if (!backtrack) return false;
      p = savedPattern;
      v = savedValue;
      // Cleared until the saved "%" is read again, which sets it. If the value runs out before
      // that, the next mismatch returns false, so the loop ends.
      backtrack = false;
      NextChar(true, v);
    }
  }
}

}  // namespace kolvex

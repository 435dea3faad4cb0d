// Filter preparation, constant folding and the conversion of folded constants.
#include "engine/expr/expr_filter_prepare.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/core/data_types.h"
#include "engine/core/storage/rounding.h"
#include "engine/expr/expr_token_values.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"
#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

using Token = TKOLVEXExprToken;
using Tree = TKOLVEXExprTree;

// Widens a stored whole number or boolean to 64 bits. An unlisted type is read as an eight-byte
// integer, so callers check the type first.
int64_t ReadWhole(uint8_t type, const uint8_t* v) {
  switch (type) {
    case dtBoolean: return ReadWord(v) != 0 ? 1 : 0;
    case dtSmallInt: return ReadSmallInt(v);
    case dtWord: return ReadWord(v);
    case dtInteger: return ReadInteger(v);
    default: return ReadLargeInt(v);
  }
}

// A value read for an integer target: its whole part, and whether a fraction was dropped
// or the value is no number.
struct Whole {
  long double value = 0;
  bool inexact = false;
};

// Cuts toward zero: 2.7 yields 2 with inexact set, -2.0 yields -2 without it. False means the type
// has no whole part to read, and the caller then leaves its result alone.
bool ReadForInteger(uint8_t type, const uint8_t* v, Whole& w) {
  if (type == dtBoolean || IsWholeDataType(type)) {
    w.value = static_cast<long double>(ReadWhole(type, v));
  } else if (type == dtFloat) {
    const long double x = ReadFloat(v);
    // NaN leaves value at 0. Passed on, it would slip through both range comparisons in Hold, and
    // casting it to an integer is undefined.
    if (std::isnan(x)) {
      w.inexact = true;
      return true;
    }
    w.value = std::trunc(x);
    w.inexact = w.value != x;
  } else if (type == dtBCD) {
    const int64_t c = BCDToCurrency(v);
    w.value = static_cast<long double>(c / 10000);
    w.inexact = c % 10000 != 0;
  } else {
    return false;
  }
  return true;
}

// Holds X within [Low, High]; Invalid when it had to.
long double Hold(long double x, long double low, long double high, bool& invalid) {
  if (x < low) {
    invalid = true;
    return low;
  }
  if (x > high) {
    invalid = true;
    return high;
  }
  return x;
}

bool ToInteger(uint8_t st, const uint8_t* v, uint8_t tt, bool& invalid, uint8_t* r) {
  Whole w;
  // Nothing is written to r before this check, so a refused pair of types leaves the result
  // untouched. Equal types are refused too.
  if (st == tt || !ReadForInteger(st, v, w)) return false;
  invalid = w.inexact;
  switch (tt) {
    case dtSmallInt:
      WriteSmallInt(r, static_cast<int16_t>(Hold(w.value, -32768.0L, 32767.0L, invalid)));
      break;
    case dtInteger:
      WriteInteger(r, static_cast<int32_t>(Hold(w.value, -2147483648.0L, 2147483647.0L, invalid)));
      break;
    case dtWord:
      if (st == dtSmallInt) {
        // The same 16 bits; a negative number reads as another one.
        WriteWord(r, static_cast<uint16_t>(ReadSmallInt(v)));
        invalid = ReadSmallInt(v) < 0;
      } else {
        WriteWord(r, static_cast<uint16_t>(Hold(w.value, 0.0L, 65535.0L, invalid)));
      }
      break;
    default:  // dtLargeInt
      // Whole sources are copied as 64-bit integers, not taken from w.value, because long double
      // has only 53 bits of precision on some platforms and a large number could change.
      if (IsWholeDataType(st) || st == dtBoolean) {
        WriteLargeInt(r, ReadWhole(st, v));
      } else if (!(w.value >= -9223372036854775808.0L && w.value < 9223372036854775808.0L)) {
        invalid = true;
        WriteLargeInt(r, w.value < 0 ? std::numeric_limits<int64_t>::min()
                                     : std::numeric_limits<int64_t>::max());
      } else {
        WriteLargeInt(r, static_cast<int64_t>(w.value));
      }
      break;
  }
  return true;
}

bool ToBCD(uint8_t st, const uint8_t* v, bool& invalid, uint8_t* r, uint8_t decimals) {
  constexpr long double kLimit = 9223372036854775807.0L;
  long double scaled;
  if (IsWholeDataType(st))
    scaled = static_cast<long double>(ReadWhole(st, v)) * 10000.0L;
  else if (st == dtFloat)
    scaled = std::nearbyint(static_cast<long double>(ReadFloat(v)) * 10000.0L);  // ties to even
  else
    return false;
  int64_t c;
  if (std::isnan(scaled)) {
    invalid = true;
    c = 0;
  } else {
    c = static_cast<int64_t>(Hold(scaled, -kLimit, kLimit, invalid));
  }
  // Places the target does not keep are cut off: the value would change.
  int64_t unit = 1;
  // c counts ten-thousandths, and unit is how many of them make up the last kept place. With 2
  // decimals it is 100, so 1.255 (12550) leaves 50 and is invalid, while 1.25 (12500) divides
  // evenly. With 4 or more decimals it stays 1 and nothing is flagged here.
  for (int i = decimals; i < 4; ++i) unit *= 10;
  if (c % unit != 0) invalid = true;
  CurrencyToBCD(decimals, r, c);
  return true;
}

// --- preparation -----------------------------------------------------------------------

bool IsCaseFunction(const Token* t) { return TKOLVEXExprVerifier::ExpressionIsCaseFunction(t); }

bool IsCaseFunctionOfField(const Token* t) {
  return TKOLVEXExprVerifier::ExpressionIsCaseFunctionOfField(t);
}

// Relies on the comparison operators standing together in the enumeration from eoEQ to eoLE; an
// operator inserted between them would be prepared as a comparison.
bool IsComparison(TKOLVEXExprOperator op) { return op >= eoEQ && op <= eoLE; }

// Returns a view into the token's own buffer, without the terminator, usable only while the token
// lives and its buffer is not resized. NULL and empty both give an empty view.
std::string_view ConstantText(const Token* t) {
  if (t->FIsNull || t->FDataSize <= 0) return {};
  const char* s = reinterpret_cast<const char*>(t->FValue);
  return std::string_view(s, strnlen(s, static_cast<size_t>(t->FDataSize)));
}

// Keeps the first Length bytes of a string constant.
void CutConstant(Token* t, int32_t Length) {
  // The size includes the terminating zero: cutting "Sm*" to 2 bytes sets a size of 3 and puts the
  // zero over the star. FTokenLiteral is not touched, so the printed filter still shows the full
  // constant.
  t->SetDataSize(Length + 1);
  t->FValue[Length] = 0;
}

// Held by its tree until the caller links it: nothing leaks when a later step fails.
Tree NewBooleanConstant(bool value) {
  Tree t(new Token);
  t->FTokenLiteral = value ? "TRUE" : "FALSE";
  t->FTokenType = etCONST;
  t->FDataType = dtBoolean;
  t->SetDataSize(2);
  WriteWord(t->FValue, value ? 1 : 0);
  return t;
}

// Walks the verified tree from the root down and builds a second tree beside it. Each step copies
// one node without its links, then hangs prepared or folded operands under the copy. New nodes sit
// in a Tree until they are linked, so an error thrown by an evaluation frees what was built so
// far. The source keeps its links, but folding evaluates its subtrees in place and so changes
// their stored values.
class Preparer {
 public:
  Preparer(TKOLVEXExprObject* clientData, pKOLVEXEvaluateFieldCallback fieldCallback, int32_t localeID,
           bool caseInsensitive, bool noPartialMatch)
      : client_(clientData),
        callback_(fieldCallback),
        locale_(localeID),
        caseInsensitive_(caseInsensitive),
        noPartialMatch_(noPartialMatch) {}

  Tree Prepare(Token* t) {
    if (t == nullptr) return nullptr;
    switch (t->FTokenType) {
      case etUNARY:
        // Folded with itself as reference, the expression keeps its own type: NOT (1 = 2) becomes
        // the constant TRUE.
        if (!ExpressionContainsField(t->FLeftExpToken)) return Fold(t, t);
        {
          Tree c = CopyNode(t);
          c->FLeftExpToken = Prepare(t->FLeftExpToken).release();
          return c;
        }
      case etBINARY:
        return IsComparison(t->FTokenOperator) ? Comparison(t) : Binary(t);
      case etEXTBINARY:
        return Predicate(t);
      case etFIELD:
      case etCONST:
        return CopyNode(t);
      case etFUNC:
        return Function(t);
      default:
        return nullptr;
    }
  }

 private:
  // A copy of the node's own attributes, without children or arguments yet.
  static Tree CopyNode(const Token* t) {
    Tree c(new Token);
    c->Copy(*t);
    c->FLeftExpToken = nullptr;
    c->FRightExpToken = nullptr;
    c->FArgumentExpTokens.clear();
    return c;
  }

  Tree Fold(const Token* reference, Token* expression) {
    // No record is passed, so the expression must be free of columns; the callers test this with
    // ExpressionContainsField first.
    return Tree(ExpressionFoldConstant(reference, expression, nullptr, client_, callback_, locale_));
  }

  // The reference matters only when t is folded: it supplies the type the constant should take. An
  // operand with a column is prepared and keeps its type.
  Tree PrepareOrFold(const Token* reference, Token* t) {
    if (t == nullptr) return nullptr;
    return ExpressionContainsField(t) ? Prepare(t) : Fold(reference, t);
  }

  // AND, OR and arithmetic.
  Tree Binary(Token* t) {
    Tree c = CopyNode(t);
    c->FLeftExpToken = PrepareOrFold(t->FLeftExpToken, t->FLeftExpToken).release();
    c->FRightExpToken = PrepareOrFold(t->FRightExpToken, t->FRightExpToken).release();
    return c;
  }

  Tree Comparison(Token* t) {
    Tree c = CopyNode(t);
    // Must be asked of the source nodes: folding turns UPPER('smith') into a plain constant, and
    // the function is gone. Only the same function on both sides counts, so UPPER against LOWER
    // does not set the flag.
    if (IsCaseFunctionOfField(t->FLeftExpToken) && IsCaseFunction(t->FRightExpToken) &&
        t->FRightExpToken->FTokenOperator == t->FLeftExpToken->FTokenOperator)
      c->FCaseInsensitive = true;
    c->FLeftExpToken = Prepare(t->FLeftExpToken).release();
    // A constant takes the type of the operand it is compared with.
    c->FRightExpToken = PrepareOrFold(t->FLeftExpToken, t->FRightExpToken).release();
    if ((t->FTokenOperator != eoEQ && t->FTokenOperator != eoNE) || !IsStringConstantToken(c->FRightExpToken))
      return c;
    Token* constant = c->FRightExpToken;
    const std::string_view text = ConstantText(constant);
    const bool wildcard = StrEndsWithWildcard(text, '*', 0);
    // A wildcard makes a compare node even when noPartialMatch_ is set; the partial length then
    // stays 0 and the whole text, star included, is compared.
    if (caseInsensitive_ || wildcard) {
      c->FTokenType = etCOMPARE;
      c->FCaseInsensitive = caseInsensitive_;
    }
    c->FPartialLength = 0;
    if (wildcard && !noPartialMatch_) {
      int32_t length = static_cast<int32_t>(text.size());
      while (length > 0 && text[static_cast<size_t>(length) - 1] == '*') --length;
      if (length == 0) return AlwaysTrue(std::move(c));
      c->FPartialLength = length;
      CutConstant(constant, length);
    }
    return c;
  }

  // col = '*' holds for every record and col <> '*' for none: both operands become TRUE.
  static Tree AlwaysTrue(Tree c) {
    // Both constants first: a failure leaves the node with its own operands.
    Tree left = NewBooleanConstant(true);
    Tree right = NewBooleanConstant(true);
    ExpressionFree(c->FLeftExpToken);
    ExpressionFree(c->FRightExpToken);
    // The caller has already made this a compare node, and with two boolean operands it has to be
    // a plain binary one again. The operator is kept: TRUE = TRUE holds, TRUE <> TRUE does not.
    // The column is no longer read, so NULL gets the same answer as any text.
    c->FTokenType = etBINARY;
    c->FPartialLength = 0;
    c->FLeftExpToken = left.release();
    c->FRightExpToken = right.release();
    return c;
  }

  Tree Predicate(Token* t) {
    switch (t->FTokenOperator) {
      case eoLIKE:
      case eoNOTLIKE:
        return Like(t);
      case eoSUBIN:
      case eoNOTSUBIN: {
        Tree c = CopyNode(t);
        for (int i = 0; i < t->ArgumentCount(); ++i)
          c->SetArgumentExpToken(i, Prepare(t->GetArgumentExpToken(i)).release());
        return c;
      }
      default: {  // IN, NOT IN, BETWEEN, NOT BETWEEN
        Tree c = CopyNode(t);
        Token* value = t->GetArgumentExpToken(0);
        bool caseInsensitive = IsCaseFunctionOfField(value);
        // One item without the same function ends the loop with false, as in LOWER(Name) IN
        // (LOWER('A'), 'B'). This is checked before the items are folded, since folding removes
        // the functions.
        for (int i = 1; i < t->ArgumentCount() && caseInsensitive; ++i) {
          const Token* item = t->GetArgumentExpToken(i);
          caseInsensitive = IsCaseFunction(item) && item->FTokenOperator == value->FTokenOperator;
        }
        if (caseInsensitive) c->FCaseInsensitive = true;
        c->SetArgumentExpToken(0, Prepare(value).release());
        // The items take the type of the tested value. In Small BETWEEN 1 AND 100000 the 1 becomes
        // a smallint, while 100000 does not fit and keeps its own type with FInvalidValue set.
        for (int i = 1; i < t->ArgumentCount(); ++i)
          c->SetArgumentExpToken(i, PrepareOrFold(value, t->GetArgumentExpToken(i)).release());
        return c;
      }
    }
  }

  // Ends in one of three forms: a prefix compare, a NULL test when the pattern is only "%" signs,
  // or the LIKE node with its arguments prepared. The operands are prepared up front and linked
  // later because the forms link them differently.
  Tree Like(Token* t) {
    Tree c = CopyNode(t);
    Token* value = t->GetArgumentExpToken(0);
    Token* pattern = t->GetArgumentExpToken(1);
    if (IsCaseFunctionOfField(value) && IsCaseFunction(pattern) &&
        pattern->FTokenOperator == value->FTokenOperator)
      c->FCaseInsensitive = true;
    Tree preparedValue = Prepare(value);
    Tree preparedPattern = PrepareOrFold(value, pattern);
    Tree escape;
    if (Token* e = t->GetArgumentExpToken(2)) escape = PrepareOrFold(e, e);
    char escapeChar = 0;
    if (escape && !escape->FIsNull && escape->FDataSize > 0) escapeChar = static_cast<char>(escape->FValue[0]);

    const std::string_view text =
        IsStringConstantToken(preparedPattern.get()) ? ConstantText(preparedPattern.get()) : std::string_view();
    // Any "_" keeps the LIKE node, even an escaped one, since the search looks at the bytes alone.
    if (!StrEndsWithWildcard(text, '%', escapeChar) || text.find('_') != std::string_view::npos) {
      c->SetArgumentExpToken(0, preparedValue.release());
      c->SetArgumentExpToken(1, preparedPattern.release());
      if (escape) c->SetArgumentExpToken(2, escape.release());
      return c;
    }
    // A prefix: the pattern up to its trailing run of "%", an escaped "%" before the run
    // becoming a literal one.
    const bool like = t->FTokenOperator == eoLIKE;
    char* p = reinterpret_cast<char*>(preparedPattern->FValue);
    int32_t length = static_cast<int32_t>(text.size());
    // With 'A!%%' and escape "!", the first step drops the last "%" (length 3). The second drops
    // the next one (length 2) and finds "!" before it, which is overwritten with "%". The loop
    // stops there, leaving "A%" as a prefix of 2 bytes.
    while (length > 0 && p[length - 1] == '%') {
      --length;
      if (escapeChar != 0 && length > 0 && p[length - 1] == escapeChar) {
        p[length - 1] = '%';
        break;
      }
    }
    if (length == 0) {
      // Every text matches "%", a NULL none: the predicate is IS [NOT] NULL.
      c->FTokenType = etBINARY;
      c->FTokenOperator = like ? eoNE : eoEQ;
      c->FTokenLiteral = like ? "IS NOT NULL" : "IS NULL";
      Tree null(new Token);
      null->FTokenType = etCONST;
      null->FIsNull = true;
      c->FLeftExpToken = preparedValue.release();
      c->FRightExpToken = null.release();
      return c;
    }
    c->FTokenType = etCOMPARE;
    c->FTokenOperator = like ? eoEQ : eoNE;
    // From here the node has the form Comparison builds for Name = 'Sm*'. The escape constant is
    // not linked: its work is done, and it is freed on return.
    c->FPartialLength = length;
    CutConstant(preparedPattern.get(), length);
    c->FLeftExpToken = preparedValue.release();
    c->FRightExpToken = preparedPattern.release();
    return c;
  }

  // The node itself is kept even if it holds no column; a caller that wants it as a constant goes
  // through PrepareOrFold. An absent argument stays absent at its position.
  Tree Function(Token* t) {
    Tree c = CopyNode(t);
    for (int i = 0; i < t->ArgumentCount(); ++i) {
      Token* arg = t->GetArgumentExpToken(i);
      // The condition and result lists of CASE are no values of their own: they are
      // prepared item by item, never folded as a whole.
      const bool caseList = arg != nullptr && arg->FTokenType == etFUNC &&
                            (arg->FTokenOperator == eoCASEOPTION || arg->FTokenOperator == eoCASERESULT);
      c->SetArgumentExpToken(i, (caseList ? Prepare(arg) : PrepareOrFold(arg, arg)).release());
    }
    return c;
  }

  TKOLVEXExprObject* client_;
  pKOLVEXEvaluateFieldCallback callback_;
  int32_t locale_;
  bool caseInsensitive_;
  bool noPartialMatch_;
};

}  // namespace

bool ExpressionConvertConstant(uint8_t SourceType, const uint8_t* Value, uint8_t TargetType,
                               bool& Invalid, uint8_t* Result, uint8_t TargetDecimals) {
  Invalid = false;
  switch (TargetType) {
    case dtBoolean:
      if (!IsWholeDataType(SourceType)) return false;
      WriteWord(Result, ReadWhole(SourceType, Value) != 0 ? 1 : 0);
      return true;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      return ToInteger(SourceType, Value, TargetType, Invalid, Result);
    case dtFloat:
      if (IsWholeDataType(SourceType)) {
        const int64_t v = ReadWhole(SourceType, Value);
        const double d = static_cast<double>(v);
        // Beyond 2^53 a double no longer holds every whole number.
        Invalid = static_cast<long double>(d) != static_cast<long double>(v);
        WriteFloat(Result, d);
        return true;
      }
      if (SourceType == dtBCD) {
        WriteFloat(Result, static_cast<long double>(BCDToCurrency(Value)) / 10000.0L);
        return true;
      }
      return false;
    case dtBCD:
      return ToBCD(SourceType, Value, Invalid, Result, TargetDecimals);
    case dtDate: {
      if (SourceType != dtTimeStamp) return false;
      const long double ms = std::nearbyint(static_cast<long double>(ReadFloat(Value)));
      // Timestamps count milliseconds, dates whole days. 730000 * 86400000 + 1 gives day 730000
      // and is invalid for the extra millisecond.
      const long double day = std::floor(ms / rtl::MSecsPerDay);
      // NaN fails the first comparison, so it is written as 0 and never cast.
      const bool inRange = day >= 0 && day <= 2147483647.0L;
      // A time of day would be lost: the date is not the same value.
      Invalid = !inRange || ms != day * rtl::MSecsPerDay;
      WriteInteger(Result, inRange ? static_cast<int32_t>(day) : 0);
      return true;
    }
    case dtTimeStamp:
      if (SourceType != dtDate) return false;
      WriteFloat(Result, static_cast<double>(ReadInteger(Value)) * rtl::MSecsPerDay);
      return true;
    default:
      return false;
  }
}

TKOLVEXExprToken* ExpressionFoldConstant(const TKOLVEXExprToken* Reference,
                                         TKOLVEXExprToken* Expression, const uint8_t* RecordData,
                                         TKOLVEXExprObject* ClientData,
                                         pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID) {
  Tree node(new Token);
  node->FTokenType = etCONST;
  node->FTokenLiteral = ExpressionToText(Expression);
  node->FLine = Expression->FLine;
  node->FColumn = Expression->FColumn;
  // The evaluation stores its result in Expression itself, which is why that tree is not const;
  // the new node then takes its value from there. If the evaluation throws, the Tree frees node.
  ExpressionEvaluate(Expression, RecordData, ClientData, FieldCallback, LocaleID);
  node->CopyValue(*Expression);
  node->FInvalidValue = false;
  const uint8_t target = Reference->FDataType;
  if (node->FDataType == dtString || node->FDataType == target || target == dtUnknown ||
      Reference->FDataSize <= 0)
    return node.release();
  if (!node->FIsNull) {
    // Larger than the 34 bytes a conversion may need, and zeroed, so all 64 bytes can be copied
    // below whatever the target type. The node's buffer is grown to that size first for the same
    // reason.
    uint8_t converted[64] = {};
    bool invalid = false;
    if (!ExpressionConvertConstant(node->FDataType, node->FValue, target, invalid, converted,
                                   Reference->FDataDecimals)) {
      return node.release();  // no conversion between the two: compared as it is
    }
    if (invalid) {
      // The column's type cannot hold this value: keep it as it is, so that evaluation
      // compares exactly, and tell the optimizer.
      node->FInvalidValue = true;
      return node.release();
    }
    if (node->FValueBufferSize < static_cast<int32_t>(sizeof converted)) node->SizeValueBuffer(sizeof converted);
    std::memcpy(node->FValue, converted, sizeof converted);
  }
  node->FDataType = target;
  node->FSubType = Reference->FSubType;
  node->SetDataSize(Reference->FDataSize);
  node->FDataDecimals = Reference->FDataDecimals;
  // NULL skipped the conversion, so its bytes are cleared here rather than left over from the
  // evaluated type.
  if (node->FIsNull && node->FDataSize > 0) std::memset(node->FValue, 0, static_cast<size_t>(node->FDataSize));
  return node.release();
}

TKOLVEXExprToken* ExpressionPrepareFilter(TKOLVEXExprToken* Token, TKOLVEXExprObject* ClientData,
                                          pKOLVEXEvaluateFieldCallback FieldCallback,
                                          int32_t LocaleID, bool CaseInsensitive,
                                          bool NoPartialMatch) {
  return Preparer(ClientData, FieldCallback, LocaleID, CaseInsensitive, NoPartialMatch)
      .Prepare(Token)
      .release();
}

}  // namespace kolvex

// The expression verifier: the walk over the tree, operand rules, result types and
// sizes, common types, casts, type tokens, date literals and the error messages.
#include "engine/expr/expr_verifier.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/value_convert.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_functions_eval.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_sql_eval.h"
#include "engine/expr/expr_token_values.h"

namespace kolvex {
namespace {

using Set = TKOLVEXTypeCodeSet;

// Type sets of the named checks and operand rules.
constexpr Set kNumeric{dtSmallInt, dtInteger, dtFloat, dtBCD, dtWord, dtLargeInt};
// CheckTypes tests the data type against one set and the sub-type against another, independently
// of each other. A pair of sets therefore accepts every combination of its members, which matters
// when a type or sub-type is added to one of them.
constexpr Set kNumericSub{sdtNone, sdtMoney, sdtAutoInc};
constexpr Set kInteger{dtSmallInt, dtInteger, dtWord, dtLargeInt};
constexpr Set kIntegerSub{sdtNone, sdtAutoInc};
// Whole numbers may stand where a condition is expected. TransformBoolean uses the same set to
// choose the nodes it rewrites as a comparison with TRUE.
constexpr Set kBooleanish{dtBoolean, dtSmallInt, dtInteger, dtWord, dtLargeInt};
constexpr Set kDateTime{dtDate, dtTime, dtTimeStamp};
constexpr Set kNone{sdtNone};
constexpr Set kNumericDateTime{dtDate,  dtSmallInt, dtInteger, dtFloat,   dtBCD,
                               dtTime,  dtTimeStamp, dtWord,   dtLargeInt};
constexpr Set kStringNumericDateTime{dtString, dtDate,      dtSmallInt, dtInteger, dtFloat,
                                     dtBCD,    dtTime,      dtTimeStamp, dtWord,   dtLargeInt};
constexpr Set kStringNumericDateTimeSub{sdtNone, sdtMoney, sdtAutoInc, sdtFixedChar, sdtGUID};
constexpr Set kBlobSub{sdtNone, sdtMemo, sdtGraphic};
constexpr Set kTextStringSub{sdtNone, sdtFixedChar, sdtGUID};
constexpr Set kTextPartner{dtString, dtBlob};
constexpr Set kTextPartnerSub{sdtNone, sdtMemo, sdtFixedChar, sdtGUID};
// Every stored type, with every sub-type but the two-byte-character string.
constexpr Set kAnyValue{dtString,   dtDate, dtBlob,      dtBoolean, dtSmallInt, dtInteger,
                        dtFloat,    dtBCD,  dtBytes,     dtTime,    dtTimeStamp, dtWord,
                        dtVarBytes, dtLargeInt};
constexpr Set kAnyValueSub{sdtNone, sdtMoney, sdtMemo, sdtGraphic, sdtAutoInc, sdtFixedChar,
                           sdtGUID};
constexpr Set kBytesTypes{dtBytes, dtVarBytes};
constexpr Set kDateOrStamp{dtDate, dtTimeStamp};
// No type is a member, so a check against this set fails for every known type. It refuses any
// partner for a BLOB that is not a memo, and the message then names NULL alone. A type of 0 still
// passes where unknown types are allowed.
constexpr Set kEmpty{};

bool IsMemo(const TKOLVEXExprToken* t) { return t->FDataType == dtBlob && t->FSubType == sdtMemo; }
// CAST and CommonType treat a NULL constant apart from other arguments, since it fits any target
// type but cannot decide one.
bool IsNullConstant(const TKOLVEXExprToken* t) { return t->FTokenType == etCONST && t->FIsNull; }

constexpr int32_t kMaxStringLength = 512;
const std::string kTooLargeMessage =
    "Expression result is larger than " + std::to_string(kMaxComputedValueSize) + " bytes";

// Names of the types in messages, in the order they are listed.
struct TypeName {
  const char* name;
  uint8_t type;
  int sub;  // -1: named by its data type alone
};
// ExpectedTypesError walks this table from top to bottom, so its order is the order of the names
// in messages. An entry with sub-type -1 is listed whenever its data type is expected, whatever
// the sub-types are. Names must not contain a blank, because the last blank in the list is where
// the word "or" goes.
constexpr TypeName kTypeNames[] = {
    {"FixedChar", dtString, sdtFixedChar}, {"GUID", dtString, sdtGUID},
    {"String", dtString, sdtNone},         {"Bytes", dtBytes, -1},
    {"VarBytes", dtVarBytes, -1},          {"Boolean", dtBoolean, -1},
    {"SmallInt", dtSmallInt, -1},          {"Word", dtWord, -1},
    {"AutoInc", dtInteger, sdtAutoInc},    {"Integer", dtInteger, sdtNone},
    {"LargeInt", dtLargeInt, -1},          {"Currency", dtFloat, sdtMoney},
    {"Float", dtFloat, sdtNone},           {"BCD", dtBCD, -1},
    {"Date", dtDate, -1},                  {"Time", dtTime, -1},
    {"Timestamp", dtTimeStamp, -1},        {"Memo", dtBlob, sdtMemo},
    {"Graphic", dtBlob, sdtGraphic},       {"BLOB", dtBlob, sdtNone},
};

struct TokenKindName {
  TKOLVEXExprTokenType type;
  const char* name;
};
constexpr TokenKindName kTokenKindNames[] = {
    {etUNARY, "unary operator"},   {etBINARY, "binary operator"},
    {etCOMPARE, "compare operator"}, {etEXTBINARY, "extended binary operator"},
    {etFIELD, "column name"},      {etCONST, "constant value"},
    {etFUNC, "function name"},
};

// The node that stands last in the source text: a unary node answers for its operand, a
// binary or compare node for the later of its operands' answers.
const TKOLVEXExprToken* LastSourceToken(const TKOLVEXExprToken* t) {
  if (t == nullptr) return nullptr;
  switch (t->FTokenType) {
    case etUNARY:
      return t->FLeftExpToken != nullptr ? LastSourceToken(t->FLeftExpToken) : t;
    case etBINARY:
    case etCOMPARE: {
      const TKOLVEXExprToken* a = LastSourceToken(t->FLeftExpToken);
      const TKOLVEXExprToken* b = LastSourceToken(t->FRightExpToken);
      if (a == nullptr) return b != nullptr ? b : t;
      if (b == nullptr) return a;
      // The right answer wins only when it stands strictly later, by line first and by column
      // within a line. Equal positions give the left one.
      if (b->FLine > a->FLine || (b->FLine == a->FLine && b->FColumn > a->FColumn)) return b;
      return a;
    }
    // Extended binary nodes, functions, columns and constants answer for themselves, so their
    // arguments are not searched. For x BETWEEN 1 AND 5 the BETWEEN node itself is the answer.
    default:
      return t;
  }
}

// Sets a verified size. A size of 0 (a type not yet known) keeps the value buffer, which
// evaluation writes into.
void SetSize(TKOLVEXExprToken* t, int32_t size) {
  if (size > 0)
    t->SetDataSize(size);
  else
    t->FDataSize = 0;
}

void TakeType(TKOLVEXExprToken* t, uint8_t type, uint8_t sub, int32_t size, uint8_t decimals) {
  t->FDataType = type;
  t->FSubType = sub;
  SetSize(t, size);
  t->FDataDecimals = decimals;
}

void TakeTypeOf(TKOLVEXExprToken* t, const TKOLVEXExprToken* from) {
  TakeType(t, from->FDataType, from->FSubType, from->FDataSize, from->FDataDecimals);
}

// "From argument k": the argument's type and size, a BLOB giving a memo, decimals 0.
void TakeTextTypeOf(TKOLVEXExprToken* t, const TKOLVEXExprToken* from) {
  // A result taken from any BLOB is typed as a memo, whatever the BLOB's sub-type, so that text
  // functions above it accept it. Strings keep their sub-type.
  if (from->FDataType == dtBlob)
    TakeType(t, dtBlob, sdtMemo, from->FDataSize, 0);
  else
    TakeType(t, from->FDataType, from->FSubType, from->FDataSize, 0);
}

// Gives the size of types whose width does not depend on the operands. Strings, bytes and the
// unknown type give 0, and callers must find the size of those elsewhere; passed on to SetSize, 0
// marks the size as not known.
int32_t SizeOfResultType(uint8_t type) {
  switch (type) {
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBlob:
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtBCD:
      return 34;
    default:
      return 0;
  }
}

// The integer value of a length, precision or scale constant.
int32_t ConstantInteger(const TKOLVEXExprToken* t) {
  // A constant without a value counts as 0. For a length that is out of range and raises the
  // length error, while for a scale it is a valid value.
  if (t->FValue == nullptr) return 0;
  return ValueAsInteger(t->FDataType, t->FValue);
}

// Reads an ANSI literal as a value of the type (8 bytes written); false when it is none.
bool LiteralValue(const std::string& text, uint8_t type, uint8_t* out) {
  std::vector<uint8_t> buffer(text.begin(), text.end());
  // The conversion works in place: the text goes in and the value is read from the same bytes. The
  // buffer needs room for a terminating zero and for the 8 bytes copied out below, so a text of 5
  // characters gets 8 bytes and one of 10 gets 11.
  buffer.resize(std::max<size_t>(text.size() + 1, 8), 0);
  if (!LiteralToDateTimeValue(buffer.data(), type)) return false;
  std::memcpy(out, buffer.data(), 8);
  return true;
}

std::string ConstantString(const TKOLVEXExprToken* t) {
  if (t->FValue == nullptr || t->FDataSize <= 0) return std::string();
  // The search for the end of the text is bounded by both the data size and the buffer size, so a
  // value without a terminating zero is not read past its end.
  size_t n = strnlen(reinterpret_cast<const char*>(t->FValue),
                     static_cast<size_t>(std::min(t->FDataSize, t->FValueBufferSize)));
  return std::string(reinterpret_cast<const char*>(t->FValue), n);
}

}  // namespace

// Text sizes include the terminating zero, so the repeated unit is one byte less. A size of 4
// repeated 5 times gives 3 * 5 + 1 = 16. A count of zero or below, or an empty text, gives 1. When
// the result would exceed kMaxComputedValueSize the function returns false and leaves Size
// untouched.
bool RepeatResultSize(int32_t TextSize, int64_t Count, int32_t& Size) {
  const int64_t unit = TextSize > 1 ? TextSize - 1 : 0;
  const int64_t count = Count > 0 ? Count : 0;
  // unit < 2^31 and count < 2^63: compare by division so the product never overflows.
  if (unit != 0 && count > (kMaxComputedValueSize - 1) / unit) return false;
  Size = static_cast<int32_t>(unit * count + 1);
  return true;
}

// --- settings and entry points ------------------------------------------------------

void TKOLVEXExprVerifier::SetFieldCallback(TKOLVEXExprObject* ClientData,
                                           pKOLVEXVerifyFieldCallback FieldCallback) {
  // The client data serves two purposes: it is passed to the callback for each column, and
  // VerifyFunction asks it for an extra table when it also is a TKOLVEXExprVerifyQuery.
  FFieldClientData = ClientData;
  FFieldCallback = FieldCallback;
}

void TKOLVEXExprVerifier::VerifyExpression(TKOLVEXExprToken* Expression, bool TransformBooleans,
                                           bool AllowUnknownTypes) {
  if (Expression == nullptr) return;
  // Both settings are kept in members because the whole recursive walk reads them. They hold until
  // the next call sets them again. The root is verified with no parent, which TransformBoolean
  // takes as a place where a condition stands.
  FTransformBooleans = TransformBooleans;
  FAllowUnknownTypes = AllowUnknownTypes;
  VerifyToken(Expression, nullptr);
}

// Fetches an argument that has to be there. Callers use the result without testing it, so they
// depend on the error call for a missing argument not returning.
TKOLVEXExprToken* TKOLVEXExprVerifier::Argument(TKOLVEXExprToken* Token, int32_t Index) {
  TKOLVEXExprToken* a = Token->GetArgumentExpToken(Index);
  if (a == nullptr) ExpectedExpressionError(Token, "expression");
  return a;
}

TKOLVEXExprToken* TKOLVEXExprVerifier::Operand(TKOLVEXExprToken* Token, TKOLVEXExprToken* Child) {
  if (Child == nullptr) ExpectedExpressionError(Token, "expression");
  return Child;
}

void TKOLVEXExprVerifier::VerifyToken(TKOLVEXExprToken* Token, TKOLVEXExprToken* Parent) {
  // The link to the parent is set before anything else, since VerifyField looks at it to judge a
  // star and TransformBoolean to find out whether the node stands as a condition.
  Token->FUpperExpToken = Parent;
  switch (Token->FTokenType) {
    case etUNARY:
      VerifyUnary(Token);
      break;
    case etBINARY:
    case etCOMPARE:
      VerifyBinary(Token);
      break;
    case etEXTBINARY:
      VerifyExtBinary(Token);
      break;
    case etFIELD:
      // The callback called here may fill in the column's type, and TransformBoolean decides by
      // that type, so the two calls must stay in this order.
      VerifyField(Token);
      TransformBoolean(Token);
      break;
    case etCONST:
      // A constant comes with its type already set, so the only work left is to wrap it when it
      // stands as a condition. A date literal is dealt with later, when its partner's type is
      // known.
      TransformBoolean(Token);
      break;
    case etFUNC:
      VerifyFunction(Token);
      break;
    default:
      break;
  }
}

void TKOLVEXExprVerifier::VerifyUnary(TKOLVEXExprToken* Token) {
  TKOLVEXExprToken* operand = Operand(Token, Token->FLeftExpToken);
  // The operand is verified before its type is checked. With boolean transformation on, an integer
  // column under NOT has by then become a comparison with TRUE and passes the check for Boolean;
  // with it off, the same column raises an error.
  VerifyToken(operand, Token);
  CheckUnaryTypes(Token->FTokenOperator, operand, FAllowUnknownTypes);
  if (Token->FTokenOperator == eoNOT)
    TakeType(Token, dtBoolean, sdtNone, 2, 0);
  else
    TakeType(Token, operand->FDataType, operand->FSubType, operand->FDataSize,
             operand->FDataDecimals);
}

void TKOLVEXExprVerifier::VerifyBinary(TKOLVEXExprToken* Token) {
  TKOLVEXExprToken* left = Operand(Token, Token->FLeftExpToken);
  TKOLVEXExprToken* right = Operand(Token, Token->FRightExpToken);
  VerifyToken(left, Token);
  VerifyToken(right, Token);
  // A text constant next to a date, time or timestamp is read as that type. It is tried in both
  // directions because the literal may stand on either side, and before the type check, which
  // would refuse text beside a date.
  VerifyDateTimeLiteral(left, right);
  VerifyDateTimeLiteral(right, left);
  const TKOLVEXExprOperator op = Token->FTokenOperator;
  CheckBinaryTypes(op, left, right, FAllowUnknownTypes);
  // The range test relies on the comparison operators lying next to each other in the enumeration,
  // from eoEQ to eoLE. BinaryResultType uses the same range, so a new operator placed between them
  // would count as a comparison in both.
  const bool logical = (op >= eoEQ && op <= eoLE) || op == eoAND || op == eoOR;
  if (logical) {
    TakeType(Token, dtBoolean, sdtNone, 2, 0);
    return;
  }
  const uint8_t type = BinaryResultType(op, left->FDataType, right->FDataType);
  Token->FSubType =
      BinaryResultSubType(op, left->FDataType, left->FSubType, right->FDataType, right->FSubType);
  if (type == 0) {  // not yet known: size and decimals stay
    Token->FDataType = 0;
    return;
  }
  Token->FDataType = type;
  if (op == eoADD && IsTextDataType(left->FDataType) && IsTextDataType(right->FDataType)) {
    // Both sizes include a terminating zero and the result needs one, so sizes 11 and 6 give 16.
    // The sum is made in 64 bits so that it cannot overflow before it is compared with the limit.
    const int64_t size = int64_t{left->FDataSize} + right->FDataSize - 1;
    if (size > kMaxComputedValueSize) GeneralError(Token, kTooLargeMessage);
    SetSize(Token, static_cast<int32_t>(size));
    Token->FDataDecimals = 0;
    return;
  }
  SetSize(Token, SizeOfResultType(type));
  // Among the results only a BCD keeps decimals, and it takes the larger number of the two
  // operands: 2 decimals with an integer's 0 give 2. This holds for every arithmetic operator,
  // multiplication included.
  Token->FDataDecimals =
      type == dtBCD ? std::max(left->FDataDecimals, right->FDataDecimals) : uint8_t{0};
}

void TKOLVEXExprVerifier::VerifyExtBinary(TKOLVEXExprToken* Token) {
  switch (Token->FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: {
      // The lower bound makes Argument raise an error when the value or the pattern is missing.
      // The optional third argument is the escape text, and anything beyond it is not looked at.
      const int32_t count = std::max(2, std::min(Token->ArgumentCount(), 3));
      for (int32_t i = 0; i < count; ++i) {
        TKOLVEXExprToken* a = Argument(Token, i);
        VerifyToken(a, Token);
        CheckStringTypes(a, FAllowUnknownTypes);
      }
      break;
    }
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN:
    case eoSUBIN:
    case eoNOTSUBIN: {
      TKOLVEXExprToken* value = Argument(Token, 0);
      VerifyToken(value, Token);
      // Argument 0 is the tested value, and each later argument is checked against it as if the
      // two were compared with =. The minimum of 2 turns an empty list into a missing-expression
      // error.
      const int32_t count = std::max(2, Token->ArgumentCount());
      for (int32_t i = 1; i < count; ++i) {
        TKOLVEXExprToken* a = Argument(Token, i);
        VerifyToken(a, Token);
        VerifyDateTimeLiteral(value, a);
        // The tested value may itself be a literal. In '...' BETWEEN d AND e with date columns d
        // and e, the value becomes a date at the first bound, and the second bound is then checked
        // against a date.
        VerifyDateTimeLiteral(a, value);
        CheckBinaryTypes(eoEQ, value, a, FAllowUnknownTypes);
      }
      break;
    }
    default:
      break;
  }
  TakeType(Token, dtBoolean, sdtNone, 2, 0);
}

void TKOLVEXExprVerifier::VerifyField(TKOLVEXExprToken* Token) {
  if (Token->FFieldName == "*") {
    // Every column at once, as COUNT(*) counts rows; anywhere else (a quoted name "*" is
    // one too) it names no column, and evaluating it would read no field at all.
    const TKOLVEXExprToken* parent = Token->FUpperExpToken;
    if (parent == nullptr || parent->FTokenType != etFUNC || parent->FTokenOperator != eoCOUNT)
      ExpectedTokenTypesError(Token, {etFIELD});
    return;
  }
  // Without a callback a column is accepted with the type it already has. With one, a false return
  // means that the column could not be resolved and raises the column name error.
  if (FFieldCallback == nullptr) return;
  if (!FFieldCallback(FFieldClientData, Token)) ExpectedTokenTypesError(Token, {etFIELD});
}

// --- functions ------------------------------------------------------------------------

namespace {

// What one argument of a function must be.
enum class TArgumentRule : uint8_t {
  Numeric,
  Integer,
  String,       // text or memo
  DateTime,     // a date, time or timestamp; a text constant is read as one first
  StringField,  // text or memo, and a column (the full-text functions' field)
};
// The type a function's result takes once its arguments are checked.
enum class TResultRule : uint8_t {
  Integer,
  LargeInt,
  Float,
  Condition,  // Boolean, and a condition where booleans become comparisons
  Memo,
  TypeOfFirst,
  // These three must stay adjacent and in this order, because VerifyFunction subtracts TextOfFirst
  // from the rule to get the argument's index: TextOfThird gives 2.
  TextOfFirst,  // the text type of the first, second or third argument
  TextOfSecond,
  TextOfThird,
};
struct TArgumentSpec {
  TArgumentRule Rule = TArgumentRule::Numeric;
  bool Optional = false;
};
// A function whose result type follows from its arguments' kinds alone: each argument
// checked in order (a missing one that is not optional is an error), then the result.
struct TFunctionSignature {
  TKOLVEXExprOperator Operator;
  // The array below has three slots whatever the function takes. Slots past Count hold default
  // specifications and are not read, since the checking loop stops at Count.
  uint8_t Count;
  std::array<TArgumentSpec, 3> Arguments;
  TResultRule Result;
};

constexpr TArgumentSpec kNum{TArgumentRule::Numeric};
constexpr TArgumentSpec kInt{TArgumentRule::Integer};
constexpr TArgumentSpec kOptionalInt{TArgumentRule::Integer, true};
constexpr TArgumentSpec kStr{TArgumentRule::String};
constexpr TArgumentSpec kOptionalStr{TArgumentRule::String, true};
constexpr TArgumentSpec kDateTimeArg{TArgumentRule::DateTime};
constexpr TArgumentSpec kStrField{TArgumentRule::StringField};
constexpr TResultRule kToInteger = TResultRule::Integer, kToLargeInt = TResultRule::LargeInt,
                      kToFloat = TResultRule::Float, kToCondition = TResultRule::Condition,
                      kToMemo = TResultRule::Memo, kToTypeOfFirst = TResultRule::TypeOfFirst,
                      kToTextOfFirst = TResultRule::TextOfFirst,
                      kToTextOfSecond = TResultRule::TextOfSecond,
                      kToTextOfThird = TResultRule::TextOfThird;

// An operator listed here is handled by its signature alone, and VerifyFunction returns before
// reaching its switch. COUNT lists no arguments, so any type may be counted. The TRIM functions
// take the characters to trim first and the text second, which is why their result follows the
// second argument.
constexpr TFunctionSignature kFunctionSignatures[] = {
    {eoCOUNT, 0, {}, kToInteger},
    {eoSTDDEV, 1, {kNum}, kToFloat},
    {eoLIST, 2, {kStr, kOptionalStr}, kToMemo},
    {eoUPPER, 1, {kStr}, kToTextOfFirst},
    {eoLOWER, 1, {kStr}, kToTextOfFirst},
    {eoSUBSTRING, 3, {kStr, kInt, kOptionalInt}, kToTextOfFirst},
    {eoREPLACE, 3, {kStr, kStr, kStr}, kToTextOfThird},
    {eoPOS, 2, {kStr, kStr}, kToInteger},
    {eoOCCURS, 2, {kStr, kStr}, kToInteger},
    {eoTRIMLEADING, 2, {kStr, kStr}, kToTextOfSecond},
    {eoTRIMTRAILING, 2, {kStr, kStr}, kToTextOfSecond},
    {eoTRIMBOTH, 2, {kStr, kStr}, kToTextOfSecond},
    {eoLENGTH, 1, {kStr}, kToInteger},
    {eoLEFT, 2, {kStr, kInt}, kToTextOfFirst},
    {eoRIGHT, 2, {kStr, kInt}, kToTextOfFirst},
    {eoEXTRACTYEAR, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTMONTH, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTWEEK, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTDAY, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTDAYOFWEEK, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTDAYOFYEAR, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTHOUR, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTMINUTE, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTSECOND, 1, {kDateTimeArg}, kToInteger},
    {eoEXTRACTMSECOND, 1, {kDateTimeArg}, kToInteger},
    {eoMSECSYEARS, 1, {kNum}, kToInteger},
    {eoMSECSDAYS, 1, {kNum}, kToInteger},
    {eoMSECSHOURS, 1, {kNum}, kToInteger},
    {eoMSECSMINS, 1, {kNum}, kToInteger},
    {eoMSECSSECS, 1, {kNum}, kToInteger},
    {eoMSECSMSECS, 1, {kNum}, kToInteger},
    {eoABS, 1, {kNum}, kToTypeOfFirst},
    {eoROUND, 2, {kNum, kOptionalInt}, kToTypeOfFirst},
    {eoTRUNCATE, 2, {kNum, kOptionalInt}, kToTypeOfFirst},
    {eoACOS, 1, {kNum}, kToFloat},
    {eoASIN, 1, {kNum}, kToFloat},
    {eoATAN, 1, {kNum}, kToFloat},
    {eoCOS, 1, {kNum}, kToFloat},
    {eoCOT, 1, {kNum}, kToFloat},
    {eoDEGREES, 1, {kNum}, kToFloat},
    {eoEXP, 1, {kNum}, kToFloat},
    {eoLOG, 1, {kNum}, kToFloat},
    {eoLOG10, 1, {kNum}, kToFloat},
    {eoRADIANS, 1, {kNum}, kToFloat},
    {eoSIN, 1, {kNum}, kToFloat},
    {eoSQRT, 1, {kNum}, kToFloat},
    {eoTAN, 1, {kNum}, kToFloat},
    {eoATAN2, 2, {kNum, kNum}, kToFloat},
    {eoPOWER, 2, {kNum, kNum}, kToFloat},
    {eoCEILING, 1, {kNum}, kToLargeInt},
    {eoFLOOR, 1, {kNum}, kToLargeInt},
    {eoPI, 0, {}, kToFloat},
    {eoRAND, 1, {kOptionalInt}, kToFloat},
    {eoSIGN, 1, {kNum}, kToInteger},
    {eoTEXTSEARCH, 2, {kStr, kStrField}, kToCondition},
    {eoTEXTOCCURS, 2, {kStr, kStrField}, kToInteger},
};

// A null result is normal and means that the operator has its own case in VerifyFunction or keeps
// the type it came with.
const TFunctionSignature* FindFunctionSignature(TKOLVEXExprOperator Operator) {
  for (const TFunctionSignature& signature : kFunctionSignatures)
    if (signature.Operator == Operator) return &signature;
  return nullptr;
}

}  // namespace

// Arguments are verified first, so that their types are known, then checked by signature or in the
// switch, and the function's own type is set last. Argument types can still change on the way, as
// date literals are converted during the checks.
void TKOLVEXExprVerifier::VerifyFunction(TKOLVEXExprToken* Token) {
  const TKOLVEXExprOperator op = Token->FTokenOperator;
  const bool allow = FAllowUnknownTypes;
  // NULLIF's third argument is its own work value, never verified.
  const int32_t verified = op == eoNULLIF ? std::min(Token->ArgumentCount(), 2)
                           : op == eoCUSTOMFUNC ? 0
                                                : Token->ArgumentCount();
  // Missing arguments are skipped here without an error. The checks that follow raise one where an
  // argument is required, so optional ones may simply be absent.
  for (int32_t i = 0; i < verified; ++i)
    if (TKOLVEXExprToken* a = Token->GetArgumentExpToken(i)) VerifyToken(a, Token);

  if (const TFunctionSignature* signature = FindFunctionSignature(op)) {
    for (uint8_t i = 0; i < signature->Count; ++i) {
      const TArgumentSpec& spec = signature->Arguments[i];
      TKOLVEXExprToken* a = spec.Optional ? Token->GetArgumentExpToken(i) : Argument(Token, i);
      if (a == nullptr) continue;
      switch (spec.Rule) {
        case TArgumentRule::Numeric:
          CheckNumericTypes(a, allow);
          break;
        case TArgumentRule::Integer:
          CheckIntegerTypes(a, allow);
          break;
        case TArgumentRule::String:
          CheckStringTypes(a, allow);
          break;
        case TArgumentRule::DateTime:
          // A text constant is turned into a date, time or timestamp before the check, which
          // accepts only those three types. Text that comes from a column is not converted and
          // fails the check.
          if (IsStringConstantToken(a)) VerifyExtractArgument(a);
          CheckDateTimeTypes(a, allow);
          break;
        case TArgumentRule::StringField:
          CheckStringTypes(a, allow);
          CheckFieldTokenType(a);
          break;
      }
    }
    switch (signature->Result) {
      case TResultRule::Integer:
        TakeType(Token, dtInteger, sdtNone, 4, 0);
        break;
      case TResultRule::LargeInt:
        TakeType(Token, dtLargeInt, sdtNone, 8, 0);
        break;
      case TResultRule::Float:
        TakeType(Token, dtFloat, sdtNone, 8, 0);
        break;
      case TResultRule::Condition:
        TakeType(Token, dtBoolean, sdtNone, 2, 0);
        // TEXTSEARCH yields a Boolean, so at the root or below AND, OR or NOT it is rewritten as a
        // comparison with TRUE. The type has to be set first, as TransformBoolean tests it.
        TransformBoolean(Token);
        break;
      case TResultRule::Memo:  // size and decimals stay
        Token->FDataType = dtBlob;
        Token->FSubType = sdtMemo;
        break;
      case TResultRule::TypeOfFirst:
        TakeTypeOf(Token, Argument(Token, 0));
        break;
      case TResultRule::TextOfFirst:
      case TResultRule::TextOfSecond:
      case TResultRule::TextOfThird:
        TakeTextTypeOf(Token, Argument(Token, int32_t(signature->Result) -
                                                  int32_t(TResultRule::TextOfFirst)));
        break;
    }
    return;
  }

  // The functions whose result depends on more than their arguments' kinds.
  switch (op) {
    case eoSUM:
    case eoRUNSUM:
    case eoAVG: {
      TKOLVEXExprToken* a = Argument(Token, 0);
      if (op == eoAVG)
        CheckNumericDateTimeTypes(a, allow);
      else
        CheckNumericTypes(a, allow);
      // Totals get a wider type than their input: small integers and words give Integer, and
      // Integer gives LargeInt. The other types keep their own, so an average over dates is a
      // date. The unknown type gets past the check above only when it is allowed, and is then
      // taken as Float.
      if (a->FDataType == dtSmallInt || a->FDataType == dtWord)
        TakeType(Token, dtInteger, sdtNone, 4, 0);
      else if (a->FDataType == dtInteger)
        TakeType(Token, dtLargeInt, sdtNone, 8, 0);
      else if (a->FDataType == 0)
        TakeType(Token, dtFloat, sdtNone, 8, 0);
      else
        TakeTypeOf(Token, a);
      break;
    }
    case eoMIN:
    case eoMAX: {
      TKOLVEXExprToken* a = Argument(Token, 0);
      CheckStringNumericDateTimeTypes(a, allow);
      if (a->FDataType == 0) {
        TakeType(Token, dtFloat, sdtNone, 8, 0);
      } else {
        TakeTypeOf(Token, a);
        // The lowest or highest value of an auto-increment column is a plain Integer, so the
        // sub-type is dropped while type, size and decimals stay.
        if (Token->FSubType == sdtAutoInc) Token->FSubType = sdtNone;
      }
      break;
    }
    case eoREPEAT: {
      TKOLVEXExprToken* text = Argument(Token, 0);
      TKOLVEXExprToken* count = Argument(Token, 1);
      CheckStringTypes(text, allow);
      CheckIntegerTypes(count, allow);
      TakeTextTypeOf(Token, text);
      // A constant count gives the size; a computed one leaves the text's.
      if (count->FTokenType == etCONST && !count->FIsNull && count->FValue != nullptr) {
        int32_t size = 0;
        if (!RepeatResultSize(text->FDataSize, ValueAsInteger(count->FDataType, count->FValue),
                              size))
          GeneralError(Token, kTooLargeMessage);
        // The constant count replaces the size taken from the text above. A text of 10 characters,
        // size 11, repeated 3 times gets 10 * 3 + 1 = 31.
        SetSize(Token, size);
      }
      break;
    }
    case eoCONCAT: {
      TKOLVEXExprToken* a = Argument(Token, 0);
      TKOLVEXExprToken* b = Argument(Token, 1);
      CheckStringTypes(a, allow);
      CheckStringTypes(b, allow);
      // CONCAT follows the rules of + for text: two strings give a string, and a BLOB on either
      // side gives a memo. The size below is again the sum of both less one terminating zero.
      const uint8_t type = BinaryResultType(eoADD, a->FDataType, b->FDataType);
      Token->FDataType = type;
      Token->FSubType = BinaryResultSubType(eoADD, a->FDataType, a->FSubType, b->FDataType,
                                            b->FSubType);
      const int64_t size = int64_t{a->FDataSize} + b->FDataSize - 1;
      if (size > kMaxComputedValueSize) GeneralError(Token, kTooLargeMessage);
      SetSize(Token, static_cast<int32_t>(size));
      Token->FDataDecimals = 0;
      break;
    }
    case eoCAST: {
      TKOLVEXExprToken* source = Argument(Token, 0);
      // The node already holds the target type when it gets here, so it serves as the destination
      // of the check. A NULL constant casts to any type and skips it. The size is worked out next,
      // and TransformBoolean comes last because it copies the finished node.
      if (!IsNullConstant(source)) CheckCastTypes(source, Token, allow);
      VerifyDataTypeToken(Token);
      TransformBoolean(Token);
      break;
    }
    case eoIF:
      CheckBooleanTypes(Argument(Token, 0), allow);
      CommonType(Token, "IF", 1, 2);
      break;
    case eoIFNULL:
      // The first argument has to be present, but its type is not compared with the other two. The
      // result type comes from arguments 1 and 2, the values to choose from.
      Argument(Token, 0);
      CommonType(Token, "IFNULL", 1, 2);
      break;
    case eoCOALESCE:
      // With no arguments at all the range becomes 0 to 0, so CommonType asks for argument 0 and
      // raises the missing-expression error.
      CommonType(Token, "COALESCE", 0, std::max(Token->ArgumentCount(), 1) - 1);
      break;
    case eoNULLIF:
      CommonType(Token, "NULLIF", 0, 1);
      if (Token->ArgumentCount() < 3) {
        // Held until the node takes it (which it does also when that fails).
        auto work = std::make_unique<TKOLVEXExprToken>();
        work->FDataType = dtBoolean;
        work->SetDataSize(2);
        work->FUpperExpToken = Token;
        work->FLine = Token->FLine;
        work->FColumn = Token->FColumn;
        Token->SetArgumentExpToken(2, work.release());
      }
      break;
    case eoMOD: {
      TKOLVEXExprToken* a = Argument(Token, 0);
      TKOLVEXExprToken* b = Argument(Token, 1);
      CheckIntegerTypes(a, allow);
      CheckIntegerTypes(b, allow);
      const uint8_t type = BinaryResultType(eoMOD, a->FDataType, b->FDataType);
      // With operands of unknown type there is no result type yet, and the node's present size is
      // kept. Otherwise the size follows from the result type.
      TakeType(Token, type,
               BinaryResultSubType(eoMOD, a->FDataType, a->FSubType, b->FDataType, b->FSubType),
               type == 0 ? Token->FDataSize : SizeOfResultType(type), 0);
      break;
    }
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: {
      TKOLVEXExprToken* name = Argument(Token, 0);
      CheckStringTypes(name, allow);
      // The name has to be a constant because the table is registered while the expression is
      // verified, before any row could supply a value.
      CheckConstantTokenType(name);
      // A node that already has its data source is left alone, so verifying the same expression
      // again does not add the table twice. When the client data is no query, the source stays
      // unset.
      if (Token->FDataSource == nullptr)
        if (auto* query = dynamic_cast<TKOLVEXExprVerifyQuery*>(FFieldClientData))
          Token->FDataSource = query->AddExtraTable(ConstantString(name));
      TakeType(Token, dtInteger, sdtNone, 4, 0);
      break;
    }
    case eoCUSTOMFUNC:
      VerifyCustomFunction(Token);
      TransformBoolean(Token);
      break;
    case eoCASE: {
      Argument(Token, 0);
      TKOLVEXExprToken* results = Argument(Token, 1);
      // The walk at the top has verified the node that holds the results, and its eoCASERESULT
      // case gave it their common type. CASE just takes that type over.
      TakeTypeOf(Token, results);
      break;
    }
    case eoCASEOPTION:
      // Each condition must be Boolean or a whole number. This node lists the conditions and is no
      // value of its own, so its type is left as it is.
      for (int32_t i = 0; i < Token->ArgumentCount(); ++i)
        CheckBooleanTypes(Argument(Token, i), allow);
      break;
    case eoCASERESULT:
      CommonType(Token, "CASE..THEN", 0, std::max(Token->ArgumentCount(), 1) - 1);
      break;
    default:  // current date, time, timestamp and GUID keep the parser's presets
      break;
  }
}

void TKOLVEXExprVerifier::VerifyCustomFunction(TKOLVEXExprToken* Token) {
  TKOLVEXCustomFunctionSignature signature;
  // VerifyFunction leaves a custom function's arguments unverified, so this method does it and
  // each is walked once. For an unknown function nothing counts as declared: the arguments get
  // their types but are compared with nothing.
  const bool known = FindCustomFunction(Token->FTokenLiteral, signature);
  // Arguments beyond the declaration, or of an unknown function, are still typed.
  const int32_t declared = known ? signature.ParamCount : 0;
  for (int32_t j = 0; j < Token->ArgumentCount(); ++j) {
    TKOLVEXExprToken* a = j < declared ? Argument(Token, j) : Token->GetArgumentExpToken(j);
    if (a == nullptr) continue;
    VerifyToken(a, Token);
    if (j >= declared) continue;
    // CheckArgumentTypes compares two nodes, so the declared parameter is put into a temporary one
    // as the left side. It takes the argument's position, so an error about it still points into
    // the source text.
    TKOLVEXExprToken scratch;
    scratch.FDataType = signature.ParamDefinitions[j].first;
    scratch.FSubType = signature.ParamDefinitions[j].second;
    scratch.FLine = a->FLine;
    scratch.FColumn = a->FColumn;
    CheckArgumentTypes(&scratch, a, FAllowUnknownTypes);
  }
  // The loop covers declared parameters that the call does not supply. With 3 declared and 2 given
  // it asks for argument 2, and Argument raises the error.
  for (int32_t j = Token->ArgumentCount(); j < declared; ++j) Argument(Token, j);
}

void TKOLVEXExprVerifier::VerifyExtractArgument(TKOLVEXExprToken* Argument) {
  const std::string text = ConstantString(Argument);
  // The text decides its own type here, since there is no partner to take one from. Date is tried
  // before time and time before timestamp, and the first that can read the text wins. A NULL
  // constant fits none of them and raises the error below.
  for (uint8_t type : {dtDate, dtTime, dtTimeStamp}) {
    uint8_t value[8] = {};
    if (!Argument->FIsNull && LiteralValue(text, type, value)) {
      Argument->FDataType = type;
      Argument->FSubType = sdtNone;
      Argument->SetDataSize(type == dtTimeStamp ? 8 : 4);
      Argument->FDataDecimals = 0;
      std::memcpy(Argument->FValue, value, 8);
      return;
    }
  }
  ExpectedTypesError(Argument, kDateTime, kNone);
}

void TKOLVEXExprVerifier::CommonType(TKOLVEXExprToken* Token, const char* Name, int32_t First,
                                     int32_t Last) {
  bool anyValue = false;
  for (int32_t i = First; i <= Last; ++i)
    if (!IsNullConstant(Argument(Token, i))) anyValue = true;
  // NULL constants alone offer no type to settle on. The error is placed at the first argument of
  // the range, not at the function.
  if (!anyValue) {
    const TKOLVEXExprToken* at = Argument(Token, First);
    GeneralError(at->FLine, at->FColumn,
                 std::string("At least one of the ") + Name +
                     " expression arguments must be a non-NULL value");
  }
  // Neighbours are compared in pairs: 0 with 1, then 1 with 2, and so on. A date literal takes its
  // type from the argument beside it before the pair is checked. Unknown types pass here even when
  // the caller of the verifier did not allow them, so an untyped NULL does not stop the check.
  for (int32_t i = First; i < Last; ++i) {
    TKOLVEXExprToken* a = Argument(Token, i);
    TKOLVEXExprToken* b = Argument(Token, i + 1);
    VerifyDateTimeLiteral(a, b);
    VerifyDateTimeLiteral(b, a);
    CheckArgumentTypes(a, b, true);
  }
  const TKOLVEXExprToken* chosen = Argument(Token, First);
  for (int32_t i = First + 1; i <= Last; ++i) {
    const TKOLVEXExprToken* a = Argument(Token, i);
    // A larger size or more decimals is enough to take over, and ties keep the earlier argument.
    // Sizes 4, 11 and 6 without decimals choose the second. Type, sub-type, size and decimals are
    // then taken together from that one argument.
    if (a->FDataSize > chosen->FDataSize || a->FDataDecimals > chosen->FDataDecimals) chosen = a;
  }
  TakeTypeOf(Token, chosen);
  TransformBoolean(Token);
}

// --- type tokens and literals ------------------------------------------------------------

void TKOLVEXExprVerifier::VerifyDataTypeToken(TKOLVEXExprToken* ExpToken) {
  // The arguments are the value to convert, the length or precision, and the scale, and each may
  // be missing. The data type and sub-type are set already; this method works out the size and,
  // for a BCD, the decimals.
  TKOLVEXExprToken* value = ExpToken->GetArgumentExpToken(0);
  TKOLVEXExprToken* length = ExpToken->GetArgumentExpToken(1);
  TKOLVEXExprToken* scale = ExpToken->GetArgumentExpToken(2);
  const std::string lengthError = "Length argument must be greater than 0 and less than or equal to " +
                                  std::to_string(kMaxStringLength);
  switch (ExpToken->FDataType) {
    case dtString:
      // A GUID has one fixed size, so a given length is not looked at.
      if (ExpToken->FSubType == sdtGUID) {
        SetSize(ExpToken, 39);
      } else if (length != nullptr) {
        CheckIntegerTypes(length, false);
        const int64_t n = ConstantInteger(length);
        const int64_t bytes = ExpToken->FSubType == sdtWideString ? 2 * n : n;
        // The limit is tested on the length before the terminating zero is added. A string of 20
        // gets size 21, 512 is the longest accepted, and 0 or 513 raises the error.
        if (bytes < 1 || bytes > kMaxStringLength) GeneralError(ExpToken, lengthError);
        SetSize(ExpToken, static_cast<int32_t>(n + 1));
      } else {
        // Without a length the result is as large as the source value, and 10 when there is no
        // value to take a size from.
        SetSize(ExpToken, value != nullptr ? value->FDataSize : 10);
      }
      break;
    case dtBytes:
    case dtVarBytes: {
      int64_t size;
      if (length != nullptr) {
        CheckIntegerTypes(length, false);
        size = ConstantInteger(length);
      } else {
        size = value != nullptr ? value->FDataSize : 10;
      }
      // Bytes have no terminating zero, so a length of 16 gives size 16. The limit also applies to
      // a size taken from the source, so a long source needs an explicit length.
      if (size < 1 || size > kMaxStringLength) GeneralError(ExpToken, lengthError);
      SetSize(ExpToken, static_cast<int32_t>(size));
      break;
    }
    case dtBCD:
      SetSize(ExpToken, 34);
      // The scale is read when a length is given too, and has to lie between 0 and 4. DECIMAL(10,
      // 2) sets 2 decimals; the precision of 10 does not change the size, which is the same for
      // every BCD.
      if (length != nullptr && scale != nullptr) {
        CheckIntegerTypes(scale, false);
        const int32_t places = ConstantInteger(scale);
        if (places < 0 || places > 4)
          GeneralError(scale,
                       "Scale argument must be an integer less than or equal to 4 but greater "
                       "than or equal to 0");
        ExpToken->FDataDecimals = static_cast<uint8_t>(places);
      }
      break;
    case dtBlob:
      if (value != nullptr) SetSize(ExpToken, value->FDataSize);
      break;
    default:
      if (int32_t size = SizeOfResultType(ExpToken->FDataType); size > 0) SetSize(ExpToken, size);
      break;
  }
}

void TKOLVEXExprVerifier::VerifyDateTimeLiteral(TKOLVEXExprToken* LeftToken,
                                                TKOLVEXExprToken* RightToken) {
  // Only the second node is ever changed, and only when it is a text constant beside a date, time
  // or timestamp. In all other cases the call does nothing, which lets callers try both directions
  // without testing first.
  if (!kDateTime.Contains(LeftToken->FDataType) || !IsStringConstantToken(RightToken)) return;
  const uint8_t type = LeftToken->FDataType;
  uint8_t value[8] = {};
  // '' is a NULL constant: it takes the type and stays NULL.
  if (!RightToken->FIsNull && !LiteralValue(ConstantString(RightToken), type, value))
    ExpectedTypesError(RightToken, kDateTime, kNone);
  // The literal takes type, size and decimals from its partner, so the two can be compared
  // directly. If the partner's size is not known, the usual 8 or 4 bytes are used. For a NULL
  // literal the copied value is all zeros.
  RightToken->FDataType = type;
  RightToken->FSubType = sdtNone;
  SetSize(RightToken, LeftToken->FDataSize > 0 ? LeftToken->FDataSize : (type == dtTimeStamp ? 8 : 4));
  RightToken->FDataDecimals = LeftToken->FDataDecimals;
  std::memcpy(RightToken->FValue, value, 8);
}

// --- checks ---------------------------------------------------------------------------

void TKOLVEXExprVerifier::CheckTypes(const TKOLVEXExprToken* ExpToken,
                                     const TKOLVEXDataTypeSet& ValidDataTypes,
                                     const TKOLVEXSubTypeSet& ValidSubTypes,
                                     bool AllowUnknownTypes) {
  // Type 0 means not known yet. It passes any check when the caller allows it and otherwise fails
  // like a wrong type, since none of the sets contains it.
  if (ExpToken->FDataType == 0 && AllowUnknownTypes) return;
  if (ValidDataTypes.Contains(ExpToken->FDataType) && ValidSubTypes.Contains(ExpToken->FSubType))
    return;
  ExpectedTypesError(ExpToken, ValidDataTypes, ValidSubTypes);
}

void TKOLVEXExprVerifier::CheckNumericTypes(const TKOLVEXExprToken* t, bool allow) {
  CheckTypes(t, kNumeric, kNumericSub, allow);
}
void TKOLVEXExprVerifier::CheckIntegerTypes(const TKOLVEXExprToken* t, bool allow) {
  CheckTypes(t, kInteger, kIntegerSub, allow);
}
void TKOLVEXExprVerifier::CheckBooleanTypes(const TKOLVEXExprToken* t, bool allow) {
  CheckTypes(t, kBooleanish, kIntegerSub, allow);
}
void TKOLVEXExprVerifier::CheckDateTimeTypes(const TKOLVEXExprToken* t, bool allow) {
  CheckTypes(t, kDateTime, kNone, allow);
}
void TKOLVEXExprVerifier::CheckNumericDateTimeTypes(const TKOLVEXExprToken* t, bool allow) {
  CheckTypes(t, kNumericDateTime, kNumericSub, allow);
}
void TKOLVEXExprVerifier::CheckStringNumericDateTimeTypes(const TKOLVEXExprToken* t, bool allow) {
  CheckTypes(t, kStringNumericDateTime, kStringNumericDateTimeSub, allow);
}
void TKOLVEXExprVerifier::CheckBlobTypes(const TKOLVEXExprToken* t, bool allow) {
  CheckTypes(t, {dtBlob}, kBlobSub, allow);
}
void TKOLVEXExprVerifier::CheckStringTypes(const TKOLVEXExprToken* t, bool allow) {
  // Strings and BLOBs are checked apart because their sub-types differ. A single check with both
  // types and all text sub-types would let a BLOB without a sub-type through, as sdtNone is valid
  // for strings.
  if (t->FDataType == dtString)
    CheckTypes(t, {dtString}, kTextStringSub, allow);
  else
    CheckTypes(t, {dtBlob}, {sdtMemo}, allow);
}

void TKOLVEXExprVerifier::CheckStringOperand(const TKOLVEXExprToken* Right, bool allow) {
  if (Right->FDataType == dtString)
    CheckTypes(Right, {dtString}, kTextStringSub, allow);
  else
    CheckTypes(Right, kTextPartner, kTextPartnerSub, allow);
}

void TKOLVEXExprVerifier::CheckUnaryTypes(TKOLVEXExprOperator Operator,
                                          const TKOLVEXExprToken* LeftExpToken,
                                          bool AllowUnknownTypes) {
  // NOT insists on Boolean and does not take whole numbers itself. Those get here already
  // rewritten as comparisons when boolean transformation is on.
  if (Operator == eoNOT)
    CheckTypes(LeftExpToken, {dtBoolean}, kNone, AllowUnknownTypes);
  else
    CheckNumericTypes(LeftExpToken, AllowUnknownTypes);
}

void TKOLVEXExprVerifier::CheckBinaryTypes(TKOLVEXExprOperator Operator,
                                           const TKOLVEXExprToken* L, const TKOLVEXExprToken* R,
                                           bool allow) {
  const uint8_t lt = L->FDataType;
  // A memo takes part in comparisons and in + like a string. The left type picks the branch: L is
  // checked against what the operator takes at all, then R against what fits L. An unknown but
  // allowed left type matches no branch, and R is then not checked except by the operators that
  // check both sides alike.
  const bool textLeft = lt == dtString || IsMemo(L);
  switch (Operator) {
    case eoEQ:
    case eoNE:
      CheckTypes(L, kAnyValue, kAnyValueSub, allow);
      if (textLeft)
        CheckStringOperand(R, allow);
      else if (lt == dtBlob)
        CheckTypes(R, kEmpty, kEmpty, allow);
      else if (lt == dtDate || lt == dtTimeStamp)
        CheckTypes(R, kDateOrStamp, kNone, allow);
      else if (lt == dtBoolean)
        CheckTypes(R, kBooleanish, kIntegerSub, allow);
      else if (IsWholeDataType(lt))
        CheckTypes(R, {dtBoolean, dtSmallInt, dtInteger, dtFloat, dtBCD, dtWord, dtLargeInt},
                   kNumericSub, allow);
      else if (lt == dtFloat || lt == dtBCD)
        CheckTypes(R, kNumeric, kNumericSub, allow);
      else if (kBytesTypes.Contains(lt))
        CheckTypes(R, kBytesTypes, kNone, allow);
      else if (lt == dtTime)
        CheckTypes(R, {dtTime}, kNone, allow);
      break;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      // Unlike equality, the order comparisons leave out Boolean on the left, as truth values have
      // no order here, and also graphic BLOBs.
      CheckTypes(L,
                 {dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtBCD, dtBytes, dtTime,
                  dtTimeStamp, dtWord, dtVarBytes, dtLargeInt},
                 {sdtNone, sdtMoney, sdtMemo, sdtAutoInc, sdtFixedChar, sdtGUID}, allow);
      if (textLeft)
        CheckStringOperand(R, allow);
      else if (lt == dtBlob)
        CheckTypes(R, kEmpty, kEmpty, allow);
      else if (lt == dtDate || lt == dtTimeStamp)
        CheckTypes(R, kDateOrStamp, kNone, allow);
      else if (IsNumericDataType(lt))
        CheckTypes(R, kNumeric, kNumericSub, allow);
      else if (lt == dtTime)
        CheckTypes(R, {dtTime}, kNone, allow);
      break;
    case eoAND:
    case eoOR:
      CheckTypes(L, {dtBoolean}, kNone, allow);
      CheckTypes(R, {dtBoolean}, kNone, allow);
      break;
    case eoADD:
      CheckTypes(L,
                 {dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtBCD, dtTime,
                  dtTimeStamp, dtWord, dtLargeInt},
                 {sdtNone, sdtMoney, sdtMemo, sdtAutoInc, sdtFixedChar, sdtGUID}, allow);
      // A date, time or timestamp may have a whole number added to it. The reverse order works as
      // well, since a whole number on the left accepts the date types on its right, but a Float or
      // BCD accepts numbers only.
      if (kDateTime.Contains(lt))
        CheckTypes(R, kInteger, kIntegerSub, allow);
      else if (textLeft)
        CheckStringOperand(R, allow);
      else if (lt == dtBlob)
        CheckTypes(R, kEmpty, kEmpty, allow);
      else if (IsWholeDataType(lt))
        CheckTypes(R, kNumericDateTime, kNumericSub, allow);
      else if (lt == dtFloat || lt == dtBCD)
        CheckTypes(R, kNumeric, kNumericSub, allow);
      break;
    case eoSUB:
      CheckTypes(L, kNumericDateTime, kNumericSub, allow);
      // Subtraction is not symmetric, so each type has its own list. A date minus a date or a
      // whole number is valid, and a timestamp also takes dates, times and timestamps. A number
      // minus a date is refused.
      if (lt == dtDate)
        CheckTypes(R, {dtDate, dtSmallInt, dtInteger, dtWord, dtLargeInt}, kIntegerSub, allow);
      else if (IsNumericDataType(lt))
        CheckTypes(R, kNumeric, kNumericSub, allow);
      else if (lt == dtTime)
        CheckTypes(R, {dtSmallInt, dtInteger, dtTime, dtWord, dtLargeInt}, kIntegerSub, allow);
      else if (lt == dtTimeStamp)
        CheckTypes(R, {dtDate, dtSmallInt, dtInteger, dtTime, dtTimeStamp, dtWord, dtLargeInt},
                   kIntegerSub, allow);
      break;
    case eoMUL:
    case eoDIV:
      CheckNumericTypes(L, allow);
      CheckNumericTypes(R, allow);
      break;
    case eoMOD:
      CheckIntegerTypes(L, allow);
      CheckIntegerTypes(R, allow);
      break;
    default:
      break;
  }
}

void TKOLVEXExprVerifier::CheckArgumentTypes(const TKOLVEXExprToken* L, const TKOLVEXExprToken* R,
                                             bool allow) {
  // The rules are close to those of = but serve arguments that must share a type, not be compared.
  // That is why a BLOB that is no memo may stand beside another BLOB here, while = refuses it.
  CheckTypes(L, kAnyValue, kAnyValueSub, allow);
  const uint8_t lt = L->FDataType;
  if (lt == dtString) {
    CheckStringOperand(R, allow);
  } else if (lt == dtDate || lt == dtTimeStamp) {
    CheckTypes(R, kDateOrStamp, kNone, allow);
  } else if (lt == dtBlob && IsMemo(L)) {
    if (R->FDataType == dtString)
      CheckTypes(R, {dtString}, kTextStringSub, allow);
    else
      CheckTypes(R, {dtBlob}, {sdtMemo}, allow);
  } else if (lt == dtBlob) {
    CheckTypes(R, {dtBlob}, kBlobSub, allow);
  } else if (lt == dtBoolean) {
    CheckTypes(R, kBooleanish, kIntegerSub, allow);
  } else if (IsWholeDataType(lt)) {
    CheckTypes(R, {dtBoolean, dtSmallInt, dtInteger, dtFloat, dtBCD, dtWord, dtLargeInt},
               kNumericSub, allow);
  } else if (lt == dtFloat || lt == dtBCD) {
    CheckTypes(R, kNumeric, kNumericSub, allow);
  } else if (kBytesTypes.Contains(lt)) {
    CheckTypes(R, kBytesTypes, kNone, allow);
  } else if (lt == dtTime) {
    CheckTypes(R, {dtTime}, kNone, allow);
  }
}

void TKOLVEXExprVerifier::CheckCastTypes(const TKOLVEXExprToken* SourceToken,
                                         const TKOLVEXExprToken* DestToken, bool allow) {
  // The target has to be a storable type, and the source is then checked against what converts to
  // it. A number does not convert to a date, and a date does not convert to a time, while a
  // timestamp can be made from either a date or a time.
  CheckTypes(DestToken, kAnyValue, kAnyValueSub, allow);
  switch (DestToken->FDataType) {
    case dtDate:
      CheckTypes(SourceToken, {dtString, dtDate, dtBytes, dtTimeStamp, dtVarBytes},
                 {sdtNone, sdtFixedChar}, allow);
      break;
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtWord:
    case dtLargeInt:
      CheckTypes(SourceToken,
                 {dtString, dtBoolean, dtSmallInt, dtInteger, dtFloat, dtBCD, dtBytes, dtWord,
                  dtVarBytes, dtLargeInt},
                 {sdtNone, sdtMoney, sdtAutoInc, sdtFixedChar}, allow);
      break;
    case dtTime:
      CheckTypes(SourceToken, {dtString, dtBytes, dtTime, dtTimeStamp, dtVarBytes},
                 {sdtNone, sdtFixedChar}, allow);
      break;
    case dtTimeStamp:
      CheckTypes(SourceToken, {dtString, dtDate, dtBytes, dtTime, dtTimeStamp, dtVarBytes},
                 {sdtNone, sdtFixedChar}, allow);
      break;
    default:  // string, BLOB, bytes and var-bytes take any source
      break;
  }
}

void TKOLVEXExprVerifier::CheckFieldTokenType(const TKOLVEXExprToken* ExpToken) {
  if (ExpToken->FTokenType != etFIELD) ExpectedTokenTypesError(ExpToken, {etFIELD});
}
void TKOLVEXExprVerifier::CheckConstantTokenType(const TKOLVEXExprToken* ExpToken) {
  if (ExpToken->FTokenType != etCONST) ExpectedTokenTypesError(ExpToken, {etCONST});
}
void TKOLVEXExprVerifier::CheckFieldConstantTokenType(const TKOLVEXExprToken* ExpToken) {
  if (ExpToken->FTokenType != etFIELD && ExpToken->FTokenType != etCONST)
    ExpectedTokenTypesError(ExpToken, {etFIELD, etCONST});
}

// --- result types -------------------------------------------------------------------------

namespace {

// The rules are written for one order of operands, and 0 means that none applies. BinaryResultType
// tries the other order, so a rule need not be repeated for it.
uint8_t ResultTypeOneWay(TKOLVEXExprOperator op, uint8_t l, uint8_t r) {
  const bool lInt = IsIntegerDataType(l), rInt = IsIntegerDataType(r);
  const bool rWhole = IsWholeDataType(r);
  switch (op) {
    case eoADD:
      if (l == dtString && r == dtString) return dtString;
      if (l == dtString && r == dtBlob) return dtBlob;
      if (l == dtBlob && (r == dtString || r == dtBlob)) return dtBlob;
      if ((l == dtDate || l == dtTime || l == dtTimeStamp) && rWhole) return l;
      // Sums of numbers follow the same rules as products, so after the text and date cases the
      // code goes on into the next one.
      [[fallthrough]];
    case eoMUL:
      if (lInt && rInt) return dtInteger;
      if (lInt && r == dtFloat) return dtFloat;
      if (lInt && r == dtBCD) return dtBCD;
      if ((lInt || l == dtLargeInt) && r == dtLargeInt) return dtLargeInt;
      if (l == dtLargeInt && rWhole) return dtLargeInt;
      if (l == dtFloat && IsNumericDataType(r)) return dtFloat;
      if (l == dtBCD && (rWhole || r == dtBCD)) return dtBCD;
      // Float wins over BCD in either order, so a product of the two is a Float. BCD survives
      // beside whole numbers and other BCDs.
      if (l == dtBCD && r == dtFloat) return dtFloat;
      return 0;
    case eoSUB:
      // The difference of two dates or of two times is an Integer, while a timestamp minus any of
      // the three types is a Float. Taking a whole number away keeps the left type. What remains
      // is numeric and follows the product rules.
      if (l == dtDate && r == dtDate) return dtInteger;
      if ((l == dtDate || l == dtTime || l == dtTimeStamp) && rWhole) return l;
      if (l == dtTime && r == dtTime) return dtInteger;
      if (l == dtTimeStamp && (r == dtDate || r == dtTime || r == dtTimeStamp)) return dtFloat;
      return ResultTypeOneWay(eoMUL, l, r);
    case eoDIV:
      // Dividing whole numbers gives a Float, so 7 / 2 is typed for a fraction. A BCD on either
      // side keeps the result a BCD, unless the other side is a Float.
      if (IsWholeDataType(l) && (rWhole || r == dtFloat)) return dtFloat;
      if (IsWholeDataType(l) && r == dtBCD) return dtBCD;
      if (l == dtFloat && IsNumericDataType(r)) return dtFloat;
      if (l == dtBCD && (rWhole || r == dtBCD)) return dtBCD;
      if (l == dtBCD && r == dtFloat) return dtFloat;
      return 0;
    case eoMOD:
      if (lInt && rInt) return dtInteger;
      if (lInt && r == dtLargeInt) return dtLargeInt;
      if (l == dtLargeInt && rWhole) return dtLargeInt;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

uint8_t TKOLVEXExprVerifier::BinaryResultType(TKOLVEXExprOperator Operator, uint8_t LeftType,
                                              uint8_t RightType) {
  if ((Operator >= eoEQ && Operator <= eoLE) || Operator == eoAND || Operator == eoOR)
    return dtBoolean;
  // For 5 + d with a date column d the first attempt finds no rule, and the swapped one gives
  // Date. The swap would also give 5 - d a type, so callers rely on CheckBinaryTypes having
  // refused that expression before.
  if (uint8_t t = ResultTypeOneWay(Operator, LeftType, RightType)) return t;
  return ResultTypeOneWay(Operator, RightType, LeftType);
}

uint8_t TKOLVEXExprVerifier::BinaryResultSubType(TKOLVEXExprOperator Operator, uint8_t LeftType,
                                                 uint8_t LeftSubType, uint8_t RightType,
                                                 uint8_t RightSubType) {
  if (Operator == eoADD &&
      (LeftType == dtBlob || (LeftType == dtString && RightType == dtBlob)))
    return sdtMemo;
  // The money sub-type is carried through the four basic operations alone. A remainder, for
  // instance, has no sub-type.
  if (Operator != eoADD && Operator != eoSUB && Operator != eoMUL && Operator != eoDIV)
    return sdtNone;
  const bool money = LeftSubType == sdtMoney || RightSubType == sdtMoney;
  // Money on either side marks the result as money, so a price times a quantity is again a price.
  if (money && IsNumericDataType(RightType)) return sdtMoney;
  if ((Operator == eoADD || Operator == eoMUL) &&
      ((LeftSubType == sdtMoney && RightSubType == sdtNone) ||
       (RightSubType == sdtMoney && LeftSubType == sdtNone)))
    return sdtMoney;
  return sdtNone;
}

// --- boolean transformation ------------------------------------------------------------

void TKOLVEXExprVerifier::TransformBoolean(TKOLVEXExprToken* Token) {
  // Rewrites a bare Boolean or whole number that stands as a condition into a comparison with
  // TRUE. The node must have its final type when this is called, because both the test below and
  // the copy depend on it.
  if (!FTransformBooleans) return;
  if (!kBooleanish.Contains(Token->FDataType)) return;
  const TKOLVEXExprToken* parent = Token->FUpperExpToken;
  // A node counts as a condition at the root and directly below NOT, AND or OR. Below any other
  // operator it is a plain value and stays. This also keeps a second run from wrapping again: the
  // copy then stands below =, which is none of the three.
  if (parent != nullptr && parent->FTokenOperator != eoNOT && parent->FTokenOperator != eoAND &&
      parent->FTokenOperator != eoOR)
    return;

  // The node keeps its identity (its parent and the caller point at it) and becomes
  // "copy = TRUE"; the copy takes over the node's children. Both new nodes are made in
  // full before the tree changes: a failure on the way leaves the tree as it was and
  // frees them (a token frees no children of its own).
  auto copy = std::make_unique<TKOLVEXExprToken>();
  // For a short time the node and its copy point at the same children. That ends when the node's
  // own pointers are cleared or replaced further down.
  copy->Copy(*Token);
  copy->FLine = Token->FLine;
  copy->FColumn = Token->FColumn;
  copy->FParamExpToken = Token->FParamExpToken;
  copy->FFunctionDefinition = Token->FFunctionDefinition;
  copy->FUpperExpToken = Token;

  auto truth = std::make_unique<TKOLVEXExprToken>();
  truth->FTokenType = etCONST;
  truth->FTokenLiteral = "TRUE";
  truth->FDataType = dtBoolean;
  truth->SetDataSize(2);
  truth->FValue[0] = 1;
  truth->FLine = Token->FLine;
  truth->FColumn = Token->FColumn;
  truth->FSourceObject = Token->FSourceObject;
  truth->FUpperExpToken = Token;

  // From here nothing allocates until the node's type is taken.
  for (TKOLVEXExprToken* child : {copy->FLeftExpToken, copy->FRightExpToken})
    if (child != nullptr) child->FUpperExpToken = copy.get();
  // The children were linked to the node that now becomes the comparison. Without the new links
  // they would skip a level, and code that goes upward would take = for their parent.
  for (TKOLVEXExprToken* a : copy->FArgumentExpTokens)
    if (a != nullptr) a->FUpperExpToken = copy.get();
  Token->FTokenType = etBINARY;
  Token->FTokenOperator = eoEQ;
  Token->FTokenLiteral = "=";
  // Everything that described the column or function moves to the copy and is cleared here, so
  // that the comparison is not mistaken for a column or taken to have a data source of its own.
  Token->FFieldName.clear();
  Token->FFieldNumber = 0;
  Token->FSourceAlias.clear();
  Token->FDataSource = nullptr;
  Token->FParamExpToken = nullptr;
  Token->FFunctionDefinition = nullptr;
  Token->FPartialLength = 0;
  Token->FCaseInsensitive = false;
  // This drops the pointers and not the argument nodes, which belong to the copy from now on.
  Token->FArgumentExpTokens.clear();
  Token->FLeftExpToken = copy.release();
  Token->FRightExpToken = truth.release();
  Token->FIsNull = false;
  TakeType(Token, dtBoolean, sdtNone, 2, 0);
  // The buffer may still hold the value of the original node, such as that of a constant, which
  // the copy carries now. The comparison starts out with a false result.
  std::memset(Token->FValue, 0, 2);
}

// --- token tests ------------------------------------------------------------------------

bool TKOLVEXExprVerifier::ExpressionIsCaseFunction(const TKOLVEXExprToken* ExpToken) {
  return ExpToken != nullptr && ExpToken->FTokenType == etFUNC &&
         (ExpToken->FTokenOperator == eoUPPER || ExpToken->FTokenOperator == eoLOWER);
}

bool TKOLVEXExprVerifier::ExpressionIsCaseFunctionOfField(const TKOLVEXExprToken* ExpToken) {
  // The single argument must be the column itself. UPPER(LOWER(x)) or UPPER(a + b) is a case
  // function but does not qualify here.
  if (!ExpressionIsCaseFunction(ExpToken) || ExpToken->ArgumentCount() != 1) return false;
  const TKOLVEXExprToken* a = ExpToken->GetArgumentExpToken(0);
  return a != nullptr && a->FTokenType == etFIELD;
}

bool TKOLVEXExprVerifier::ExpressionIsTextSearch(const TKOLVEXExprToken* ExpToken) {
  return ExpToken != nullptr && ExpToken->FTokenType == etFUNC &&
         ExpToken->FTokenOperator == eoTEXTSEARCH;
}

// --- errors -------------------------------------------------------------------------------

void TKOLVEXExprVerifier::Raise(const std::string& Message, int32_t Line, int32_t Column) {
  // Every error of the verifier ends here. Database, table and error code come from members, so
  // they have to be set before an expression is verified, as does FErrorContext, which the callers
  // build into their messages.
  ErrorContext context;
  context.DatabaseName = FErrorDBName;
  context.TableName = FErrorTableName;
  context.Message = Message;
  context.Line = Line;
  context.Column = Column;
  GetEngineManager()->RaiseError(FErrorCode, context);
}

void TKOLVEXExprVerifier::ExpectedTypesError(const TKOLVEXExprToken* ExpToken,
                                             const TKOLVEXDataTypeSet& ExpectedDataTypes,
                                             const TKOLVEXSubTypeSet& ExpectedSubTypes) {
  // NULL is listed first in every message. For the date and time types the text becomes "NULL,
  // Date, Time, or Timestamp", and with a single type it is just "NULL, Boolean".
  std::string names = "NULL";
  int added = 0;
  for (const TypeName& n : kTypeNames) {
    if (!ExpectedDataTypes.Contains(n.type)) continue;
    if (n.sub >= 0 && !ExpectedSubTypes.Contains(static_cast<uint8_t>(n.sub))) continue;
    names += ", ";
    names += n.name;
    ++added;
  }
  if (added >= 2) {
    // The last blank is the one before the last name, because no name contains a blank. The comma
    // in front of it stays.
    const size_t blank = names.rfind(' ');
    names.replace(blank, 1, " or ");
  }
  Raise("Expected " + names + " expression but instead found " + ExpToken->FTokenLiteral +
            " in " + FErrorContext,
        ExpToken->FLine, ExpToken->FColumn);
}

void TKOLVEXExprVerifier::ExpectedExpressionError(const TKOLVEXExprToken* ExpToken,
                                                  const std::string& ExpectedExpression) {
  Raise("Expected " + ExpectedExpression + " but instead found " + ExpToken->FTokenLiteral +
            " in " + FErrorContext,
        ExpToken->FLine, ExpToken->FColumn);
}

void TKOLVEXExprVerifier::ExpectedTokenTypesError(const TKOLVEXExprToken* ExpToken,
                                                  const TKOLVEXExprTokenTypeSet& ExpectedTokenTypes) {
  std::vector<const char*> names;
  for (const TokenKindName& k : kTokenKindNames)
    if (ExpectedTokenTypes.Contains(k.type)) names.push_back(k.name);
  std::string kinds;
  // Two kinds read "column name, or constant value": the comma is written before every name but
  // the first, and the word "or" before the last of several.
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) kinds += ", ";
    if (i > 0 && i + 1 == names.size()) kinds += "or ";
    kinds += names[i];
  }
  Raise("Expected " + kinds + " but instead found " + ExpToken->FTokenLiteral + " in " +
            FErrorContext,
        ExpToken->FLine, ExpToken->FColumn);
}

void TKOLVEXExprVerifier::GeneralError(int32_t Line, int32_t Column,
                                       const std::string& ErrorMessage) {
  Raise(ErrorMessage + " in " + FErrorContext, Line, Column);
}

void TKOLVEXExprVerifier::GeneralError(const TKOLVEXExprToken* ExpToken,
                                       const std::string& ErrorMessage) {
  // The error is placed at the node that stands last in the source text, which for a + b is
  // normally b. The other error methods use the position of the node they are given, so this one
  // can point further to the right.
  const TKOLVEXExprToken* at = LastSourceToken(ExpToken);
  GeneralError(at->FLine, at->FColumn, ErrorMessage);
}

}  // namespace kolvex

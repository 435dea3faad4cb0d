// The expression verifier: types a parsed tree before it is evaluated. It resolves every
// column through the owner's field callback, checks each operand's type against what its
// operator or function accepts, sets the result type, sub-type, size and decimals of
// every node and links every node to its parent. On request it rewrites boolean-valued
// leaves that stand as conditions into comparisons with TRUE, and it turns string
// constants that meet a date, time or timestamp into values of that type.
//
// A cursor verifies its filters with error code 10051 and the context "filter
// expression"; a statement verifies SQL with 11949 and its own context. Every error is
// the engine error of that code, with the database and table names set here.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/core/data_types.h"
#include "engine/expr/expr_sql.h"
#include "engine/expr/expr_token.h"

namespace kolvex {

// A set of node kinds.
class TKOLVEXExprTokenTypeSet {
 public:
  constexpr TKOLVEXExprTokenTypeSet(std::initializer_list<TKOLVEXExprTokenType> Types) {
    for (TKOLVEXExprTokenType t : Types) FBits = static_cast<uint16_t>(FBits | (1u << t));
  }
  constexpr bool Contains(TKOLVEXExprTokenType Type) const { return (FBits >> Type) & 1u; }

 private:
  uint16_t FBits = 0;
};

// Resolves a column token: true when the column exists, having set the token's
// FFieldNumber, FDataType, FSubType, data size (SetDataSize) and FDataDecimals.
using pKOLVEXVerifyFieldCallback = bool (*)(TKOLVEXExprObject* ClientData,
                                            TKOLVEXExprToken* FieldToken);

class TKOLVEXExprVerifier {
 public:
  explicit TKOLVEXExprVerifier(TKOLVEXExprObject* Owner = nullptr) : FOwner(Owner) {}
  virtual ~TKOLVEXExprVerifier() = default;
  TKOLVEXExprVerifier(const TKOLVEXExprVerifier&) = delete;
  TKOLVEXExprVerifier& operator=(const TKOLVEXExprVerifier&) = delete;

  // --- settings, filled in by the owner before each use ---------------------------
  TKOLVEXExprObject* FOwner = nullptr;  // the cursor or statement; not owned
  uint16_t FErrorCode = 0;              // code of every error raised
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;  // ends every message: "filter expression", ...
  TKOLVEXExprObject* FFieldClientData = nullptr;  // the cursor or query; not owned
  pKOLVEXVerifyFieldCallback FFieldCallback = nullptr;

  void SetFieldCallback(TKOLVEXExprObject* ClientData, pKOLVEXVerifyFieldCallback FieldCallback);

  // Verifies the whole tree. TransformBooleans: boolean-valued leaves standing as
  // conditions become comparisons with TRUE (the nodes are rewritten in place, so the
  // root stays the same object). AllowUnknownTypes: a node whose type is not yet known (a
  // NULL constant, a parameter) passes every type check. The first failing check raises;
  // the caller still owns and frees the tree.
  void VerifyExpression(TKOLVEXExprToken* Expression, bool TransformBooleans,
                        bool AllowUnknownTypes);
  // Sizes a type token (a CAST node, or a column definition of the SQL layer): argument 1
  // is the length or precision, argument 2 the scale.
  void VerifyDataTypeToken(TKOLVEXExprToken* ExpToken);
  // When LeftToken is a date, time or timestamp and RightToken a string constant, turns
  // the constant into a value of LeftToken's type (ANSI literal forms).
  void VerifyDateTimeLiteral(TKOLVEXExprToken* LeftToken, TKOLVEXExprToken* RightToken);

  // --- type checks: each raises the expected-types error on failure ----------------
  void CheckTypes(const TKOLVEXExprToken* ExpToken, const TKOLVEXDataTypeSet& ValidDataTypes,
                  const TKOLVEXSubTypeSet& ValidSubTypes, bool AllowUnknownTypes);
  void CheckNumericTypes(const TKOLVEXExprToken* ExpToken, bool AllowUnknownTypes);
  void CheckIntegerTypes(const TKOLVEXExprToken* ExpToken, bool AllowUnknownTypes);
  void CheckBooleanTypes(const TKOLVEXExprToken* ExpToken, bool AllowUnknownTypes);
  void CheckDateTimeTypes(const TKOLVEXExprToken* ExpToken, bool AllowUnknownTypes);
  void CheckNumericDateTimeTypes(const TKOLVEXExprToken* ExpToken, bool AllowUnknownTypes);
  void CheckStringNumericDateTimeTypes(const TKOLVEXExprToken* ExpToken, bool AllowUnknownTypes);
  void CheckBlobTypes(const TKOLVEXExprToken* ExpToken, bool AllowUnknownTypes);
  // A string of sub-type 0, 31 or 50, or a memo.
  void CheckStringTypes(const TKOLVEXExprToken* ExpToken, bool AllowUnknownTypes);
  void CheckUnaryTypes(TKOLVEXExprOperator Operator, const TKOLVEXExprToken* LeftExpToken,
                       bool AllowUnknownTypes);
  void CheckBinaryTypes(TKOLVEXExprOperator Operator, const TKOLVEXExprToken* LeftExpToken,
                        const TKOLVEXExprToken* RightExpToken, bool AllowUnknownTypes);
  // Two values that must be able to stand for one another (conditional functions,
  // custom-function parameters).
  void CheckArgumentTypes(const TKOLVEXExprToken* LeftExpToken,
                          const TKOLVEXExprToken* RightExpToken, bool AllowUnknownTypes);
  void CheckCastTypes(const TKOLVEXExprToken* SourceToken, const TKOLVEXExprToken* DestToken,
                      bool AllowUnknownTypes);
  void CheckFieldTokenType(const TKOLVEXExprToken* ExpToken);
  void CheckConstantTokenType(const TKOLVEXExprToken* ExpToken);
  void CheckFieldConstantTokenType(const TKOLVEXExprToken* ExpToken);

  // --- errors (the SQL layer raises them too) ---------------------------------------
  [[noreturn]] void ExpectedTypesError(const TKOLVEXExprToken* ExpToken,
                                       const TKOLVEXDataTypeSet& ExpectedDataTypes,
                                       const TKOLVEXSubTypeSet& ExpectedSubTypes);
  [[noreturn]] void ExpectedExpressionError(const TKOLVEXExprToken* ExpToken,
                                            const std::string& ExpectedExpression);
  [[noreturn]] void ExpectedTokenTypesError(const TKOLVEXExprToken* ExpToken,
                                            const TKOLVEXExprTokenTypeSet& ExpectedTokenTypes);
  [[noreturn]] void GeneralError(int32_t Line, int32_t Column, const std::string& ErrorMessage);
  // At the node that stands last in the source among ExpToken and its operands.
  [[noreturn]] void GeneralError(const TKOLVEXExprToken* ExpToken, const std::string& ErrorMessage);

  // --- token tests of filter preparation and the optimizer ------------------------------
  static bool ExpressionIsCaseFunction(const TKOLVEXExprToken* ExpToken);
  static bool ExpressionIsCaseFunctionOfField(const TKOLVEXExprToken* ExpToken);
  static bool ExpressionIsTextSearch(const TKOLVEXExprToken* ExpToken);

  // --- typing rules of two-operand operators --------------------------------------------
  // Result type of (Left op Right), looked up both ways round; 0 when there is none.
  static uint8_t BinaryResultType(TKOLVEXExprOperator Operator, uint8_t LeftType,
                                  uint8_t RightType);
  static uint8_t BinaryResultSubType(TKOLVEXExprOperator Operator, uint8_t LeftType,
                                     uint8_t LeftSubType, uint8_t RightType,
                                     uint8_t RightSubType);

 private:
  void VerifyToken(TKOLVEXExprToken* Token, TKOLVEXExprToken* Parent);
  void VerifyUnary(TKOLVEXExprToken* Token);
  void VerifyBinary(TKOLVEXExprToken* Token);
  void VerifyExtBinary(TKOLVEXExprToken* Token);
  void VerifyField(TKOLVEXExprToken* Token);
  void VerifyFunction(TKOLVEXExprToken* Token);
  void VerifyCustomFunction(TKOLVEXExprToken* Token);
  void VerifyExtractArgument(TKOLVEXExprToken* Argument);
  // Types Token from its arguments First.. Last (inclusive) by the common-type rule.
  void CommonType(TKOLVEXExprToken* Token, const char* Name, int32_t First, int32_t Last);
  // The partner of a string or memo: a string of sub-type 0, 31 or 50, a memo or a BLOB.
  void CheckStringOperand(const TKOLVEXExprToken* Right, bool AllowUnknownTypes);
  void TransformBoolean(TKOLVEXExprToken* Token);
  // The argument at Index; raises the expected-expression error when it is missing.
  TKOLVEXExprToken* Argument(TKOLVEXExprToken* Token, int32_t Index);
  TKOLVEXExprToken* Operand(TKOLVEXExprToken* Token, TKOLVEXExprToken* Child);
  [[noreturn]] void Raise(const std::string& Message, int32_t Line, int32_t Column);

  // Settings of the running VerifyExpression.
  bool FTransformBooleans = false;
  bool FAllowUnknownTypes = false;
};

}  // namespace kolvex

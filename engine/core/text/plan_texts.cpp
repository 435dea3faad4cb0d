/*
 * Turns plan enumerators and stored type codes into the words SQL uses for them. Each function is
 * a switch without state and can be called in any order. Values without a wording give an empty
 * string rather than an error, so callers can test for that.
 */
#include "engine/core/text/plan_texts.h"

#include "engine/core/data_types.h"

namespace kolvex {

std::string OptimizeLevelName(TKOLVEXOptimizeLevel Level) {
  switch (Level) {
    case olNone: return "UN-OPTIMIZED";
    case olPartial: return "PARTIALLY-OPTIMIZED";
    case olFull: return "OPTIMIZED";
  }
  // Reached only when Level holds a value outside the three enumerators. Leaving out a default
  // label lets compilers warn when a new level has no case.
  return std::string();
}

std::string JoinTypeName(TKOLVEXJoinType JoinType) {
  switch (JoinType) {
    case jtNone: return "CARTESIAN JOIN";
    case jtInner: return "INNER JOIN";
    case jtLeftOuter: return "LEFT OUTER JOIN";
    // Right and full outer joins end here too and give an empty text.
    default: return std::string();
  }
}

std::string MergeTypeName(TKOLVEXMergeType MergeType) {
  switch (MergeType) {
    case mtUnion: return "UNION";
    case mtUnionAll: return "UNION ALL";
    case mtIntersect: return "INTERSECT";
    case mtIntersectAll: return "INTERSECT ALL";
    case mtExcept: return "EXCEPT";
    case mtExceptAll: return "EXCEPT ALL";
    default: return std::string();
  }
}

std::string SQLDataTypeName(uint8_t DataType, uint8_t SubType, uint16_t Size, uint16_t Decimals) {
  // A string's size counts one more than its declared length, so 41 gives VARCHAR(40). Types
  // without a length, such as a blob of size 0, never use this text.
  const std::string chars = std::to_string(static_cast<int>(Size) - 1);
  switch (DataType) {
    case dtString:
      switch (SubType) {
        case sdtFixedChar: return "CHAR(" + chars + ")";
        case sdtWideString: return "WIDECHAR(" + chars + ")";
        case sdtGUID: return "GUID";
        default: return "VARCHAR(" + chars + ")";
      }
    case dtDate: return "DATE";
    case dtBlob:
      return SubType == sdtMemo ? "MEMO" : (SubType == sdtGraphic ? "GRAPHIC" : "BLOB");
    case dtBoolean: return "BOOLEAN";
    case dtSmallInt: return "SMALLINT";
    case dtInteger: return SubType == sdtAutoInc ? "AUTOINC" : "INTEGER";
    case dtFloat: return SubType == sdtMoney ? "MONEY" : "FLOAT";
    // The first number is a constant and Size plays no part: size 34 with 2 decimals gives
    // DECIMAL(0,2).
    case dtBCD: return "DECIMAL(0," + std::to_string(Decimals) + ")";
    case dtBytes: return "BYTES(" + std::to_string(Size) + ")";
    case dtTime: return "TIME";
    case dtTimeStamp: return "TIMESTAMP";
    case dtWord: return "WORD";
    case dtVarBytes: return "VARBYTES(" + std::to_string(Size) + ")";
    case dtLargeInt: return "LARGEINT";
    default: return std::string();
  }
}

}  // namespace kolvex

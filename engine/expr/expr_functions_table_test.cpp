// The one-record table of the function and filter tests: compiling, evaluating and
// printing (no tests of its own).
#include "engine/core/error_codes.h"
#include "engine/core/text/ansi_literals.h"
#include "engine/expr/expr_functions_test_table.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_verifier.h"

namespace kolvex::funcs_test {

TKOLVEXExprTree Compile(Table& table, const std::string& text, bool transformBooleans) {
  TKOLVEXExprParser parser;
  parser.FErrorCode = KOLVEX_INVALIDFILTER;
  parser.FErrorTableName = "test";
  parser.FErrorContext = "filter expression";
  TKOLVEXExprTree tree(parser.ParseFilter(text));
  TKOLVEXExprVerifier verifier;
  verifier.FErrorCode = KOLVEX_INVALIDFILTER;
  verifier.FErrorTableName = "test";
  verifier.FErrorContext = "filter expression";
  verifier.SetFieldCallback(&table, &Table::Verify);
  verifier.VerifyExpression(tree.get(), transformBooleans, true);
  return tree;
}

void Evaluate(Table& table, TKOLVEXExprToken* tree, int32_t locale) {
  ExpressionEvaluate(tree, nullptr, &table, &Table::Read, locale);
}

// The value of a node as text: NULL, a string as it is, numbers in their ANSI forms,
// dates as yyyy-mm-dd, booleans as TRUE or FALSE.
std::string ValueText(const TKOLVEXExprToken* t) {
  if (t->FIsNull) return "NULL";
  const uint8_t* v = t->FValue;
  switch (t->FDataType) {
    case dtString:
    case dtBlob:
      return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), t->FDataSize));
    case dtBoolean: return ReadWord(v) != 0 ? "TRUE" : "FALSE";
    case dtSmallInt: return std::to_string(ReadSmallInt(v));
    case dtWord: return std::to_string(ReadWord(v));
    case dtInteger: return std::to_string(ReadInteger(v));
    case dtLargeInt: return std::to_string(ReadLargeInt(v));
    case dtFloat: return FloatToAnsiStr(ReadFloat(v));
    case dtBCD: return CurrToAnsiStr(rtl::Currency{BCDToCurrency(v)}) + "/" + std::to_string(v[1] & 0x3F);
    case dtDate: return DateToAnsiStr(ReadInteger(v) - rtl::DateDelta);
    case dtTime: return TimeToAnsiStr(ReadInteger(v) / 86400000.0, true);
    case dtTimeStamp: return DateTimeToAnsiStr(ReadFloat(v) / 86400000.0 - rtl::DateDelta, true);
    default: return "?";
  }
}

// Compiles, evaluates and prints.
std::string Result(Table& table, const std::string& text, int32_t locale) {
  TKOLVEXExprTree tree = Compile(table, text);
  Evaluate(table, tree.get(), locale);
  return ValueText(tree.get());
}

}  // namespace kolvex::funcs_test

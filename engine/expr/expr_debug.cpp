// The compact printed form of expression trees.
#include "engine/expr/expr_debug.h"

#include <charconv>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/expr/expr_text.h"

namespace kolvex {
namespace {

// Prints an expression tree as one line of text by walking it recursively and appending to a
// single string. Print treats null, columns and constants as leaves and puts other nodes in
// parentheses, operator name first; PrintConstant reads a constant's value buffer by its data
// type. The tree is only read, so printing leaves evaluated results intact. The table here is
// indexed by the operator's numeric value, so its order must follow the enumeration: a name
// inserted in the wrong place shifts those after it, and a missing one leaves a null pointer at
// the end.
constexpr const char* kOperatorNames[kExprOperatorCount] = {
    "NOTDEFINED", "ISBLANK", "NOTBLANK", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT",
    "AND", "OR", "TUPLE", "FIELD", "CONST", "MINUS", "PLUS", "ADD", "SUB", "MUL",
    "DIV", "SUM", "RUNSUM", "COUNT", "MIN", "MAX", "AVG", "STDDEV", "LIKE", "IN",
    "SUBIN", "UPPER", "LOWER", "BETWEEN", "NOTBETWEEN", "NOTLIKE", "NOTIN", "NOTSUBIN",
    "SUBSTRING", "REPLACE",
    "POS", "OCCURS", "TRIMLEADING", "TRIMTRAILING", "TRIMBOTH", "LENGTH", "LEFT", "RIGHT",
    "REPEAT", "CONCAT",
    "CAST", "EXTRACTYEAR", "EXTRACTMONTH", "EXTRACTWEEK", "EXTRACTDAY", "EXTRACTDAYOFWEEK",
    "EXTRACTDAYOFYEAR", "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTSECOND",
    "EXTRACTMSECOND", "MSECSYEARS", "MSECSDAYS", "MSECSHOURS", "MSECSMINS", "MSECSSECS",
    "MSECSMSECS", "IF", "COALESCE", "IFNULL",
    "ABS", "ROUND", "MOD", "ACOS", "ASIN", "ATAN", "ATAN2", "CEILING", "COS", "COT",
    "DEGREES", "EXP", "FLOOR", "LOG", "LOG10", "PI", "POWER", "RADIANS", "RAND", "SIGN",
    "SIN", "SQRT", "TAN", "TRUNCATE", "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC",
    "IDENTCURRENT", "CUSTOMFUNC", "CURDATE",
    "CURTIME", "CURTIMESTAMP", "CURGUID", "SUBEXISTS", "NOTSUBEXISTS", "NULLIF", "CASE",
    "CASEOPTION", "CASERESULT", "LIST",
};

// An empty name is not a plain word, so it would print as []. The casts to unsigned char keep
// bytes above 127 from turning negative.
bool IsPlainWord(const std::string& s) {
  if (s.empty() || !expr_text::IsIdentStartChar(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!expr_text::IsIdentChar(c) && !expr_text::IsIdentExtraChar(c)) return false;
  return true;
}

void PrintConstant(const TKOLVEXExprToken* t, std::string& out) {
  // The null flag is tested before the value, so the buffer of a NULL constant is not read.
  if (t->FIsNull) {
    out += t->FTokenLiteral == "?" ? "?" : "NULL";
    return;
  }
  const uint8_t* v = t->FValue;
  switch (t->FDataType) {
    // strnlen stops at the first zero byte or at FDataSize, so a text that fills its buffer is not
    // read past the end.
    case dtString: {
      std::string s(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v),
                                                              static_cast<size_t>(t->FDataSize)));
      out += '\'';
      for (char c : s) {
        // A quote inside the text is doubled: it's prints as 'it''s'.
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
      return;
    }
    case dtBoolean:
      // Either byte of the 16-bit value makes it true, so 1 and 256 both print TRUE.
      out += (v[0] | v[1]) != 0 ? "TRUE" : "FALSE";
      return;
    case dtInteger: {
      int32_t i;
      std::memcpy(&i, v, 4);
      out += std::to_string(i);
      return;
    }
    case dtLargeInt: {
      int64_t i;
      std::memcpy(&i, v, 8);
      out += std::to_string(i) + "L";
      return;
    }
    case dtFloat: {
      double d;
      std::memcpy(&d, v, 8);
      char buffer[64];
      // Without a format, to_chars gives the shortest text that reads back as the same double: 1.5
      // becomes 1.5F and 2.0 becomes 2F.
      auto r = std::to_chars(buffer, buffer + sizeof(buffer), d);
      out.append(buffer, r.ptr) += "F";
      return;
    }
    default:
      out.append("<").append(std::to_string(t->FDataType)).append(":").append(t->FTokenLiteral).append(">");
      return;
  }
}

void Print(const TKOLVEXExprToken* t, std::string& out) {
  if (t == nullptr) {
    out += "_";
    return;
  }
  switch (t->FTokenType) {
    case etFIELD:
      if (t->FFieldName.empty() && t->FSourceObject != nullptr) {
        out += "<" + t->FTokenLiteral + ">";
        return;
      }
      if (!t->FSourceAlias.empty())
        out += (IsPlainWord(t->FSourceAlias) ? t->FSourceAlias : "[" + t->FSourceAlias + "]") + ".";
      // The star is let through unbracketed, since IsPlainWord may refuse it.
      out += IsPlainWord(t->FFieldName) || t->FFieldName == "*" ? t->FFieldName
                                                                 : "[" + t->FFieldName + "]";
      return;
    case etCONST:
      PrintConstant(t, out);
      return;
    default:
      break;
  }
  out += "(";
  out += ExprOperatorName(t->FTokenOperator);
  if (t->FTokenOperator == eoCAST)
    out.append(":").append(std::to_string(t->FDataType)).append("/").append(std::to_string(t->FSubType));
  if (t->FTokenOperator == eoCUSTOMFUNC) out += ":" + t->FTokenLiteral;
  // These kinds keep their operands in the left and right links, a unary node in the left one
  // alone.
  if (t->FTokenType == etUNARY || t->FTokenType == etBINARY || t->FTokenType == etCOMPARE) {
    out += " ";
    Print(t->FLeftExpToken, out);
    if (t->FTokenType != etUNARY) {
      out += " ";
      Print(t->FRightExpToken, out);
    }
  }
  for (const TKOLVEXExprToken* arg : t->FArgumentExpTokens) {
    out += " ";
    Print(arg, out);
  }
  out += ")";
}

}  // namespace

const char* ExprOperatorName(TKOLVEXExprOperator Operator) {
  // The range check keeps an unknown operator value from reading past the table.
  return Operator < kExprOperatorCount ? kOperatorNames[Operator] : "?";
}

std::string ExpressionDebugString(const TKOLVEXExprToken* Token) {
  std::string out;
  Print(Token, out);
  return out;
}

}  // namespace kolvex

// The grammar of the expression language: eight levels of precedence, the comparisons
// and extended predicates, the sub-select of IN, and the primaries other than function
// calls (literals, names, parameters, parenthesised expressions).
#include "engine/expr/expr_parser.h"

#include <charconv>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_text.h"

namespace kolvex {

using namespace expr_text;

// Counts the parse levels on the stack. The outermost one remembers where its expression
// starts and, once the tree is built, refuses a tree deeper than the engine accepts
// anywhere (long chains of operators build depth without recursion of the parser).
class TKOLVEXExprParser::LevelScope {
 public:
  explicit LevelScope(TKOLVEXExprParser& p) : p_(p) {
    // The test and the increment are one step, so only the level that finds zero stores the start.
    // A plain name climbs from level 1 to level 8 and stores its position once.
    if (p_.FActiveLevels++ == 0) {
      p_.FOuterStartPtr = p_.FTokenPtr;
      p_.FOuterStartLine = p_.FCurLine;
      p_.FOuterStartLinePtr = p_.FLinePtr;
      p_.FOuterStartColumnOffset = p_.FColumnOffset;
    }
  }
  // The count also drops when an error unwinds the stack, so after a failed parse the next one
  // starts from zero again.
  ~LevelScope() { --p_.FActiveLevels; }
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;

  // Takes the tree and hands out a bare pointer, which the caller must own or link at once. Depth
  // is measured only when this is the last level left, so the tree is not walked again at each
  // level. The chain 1+2+3 becomes ((1+2)+3), depth 3, although the parser never nested for it.
  TKOLVEXExprToken* Finish(TKOLVEXExprTree tree) {
    if (p_.FActiveLevels == 1 && ExpressionDepth(tree.get()) > kMaxExpressionDepth) {
      tree.reset();
      // By now the saved mark stands somewhere inside the expression. It is moved back to the
      // start so that the error, raised with true for the saved position, points at the whole
      // expression.
      p_.FSaveTokenPtr = p_.FOuterStartPtr;
      p_.FCurSaveTokenLine = p_.FOuterStartLine;
      p_.FSaveLinePtr = p_.FOuterStartLinePtr;
      p_.FSaveColumnOffset = p_.FOuterStartColumnOffset;
      p_.InvalidExpressionError(true);
    }
    return tree.release();
  }

 private:
  TKOLVEXExprParser& p_;
};

// The new node takes its literal from the saved mark up to the current token, so callers call
// MarkSaveToken before this and advance with NextToken after it.
TKOLVEXExprTree TKOLVEXExprParser::NewNode(TKOLVEXExprTokenType Type,
                                           TKOLVEXExprOperator Operator) {
  TKOLVEXExprTree node(GetNewExpToken());
  node->FTokenType = Type;
  node->FTokenOperator = Operator;
  return node;
}

// The first operand is parsed before the parser knows whether an operator follows, so "*" may
// already have been accepted as a whole expression. In "* = 1" it is refused here once "=" is
// seen. Callers do this before MarkSaveToken, while the mark still belongs to the operand.
void TKOLVEXExprParser::RejectAllFieldsOperand(const TKOLVEXExprToken* Token) {
  if (Token != nullptr && Token->FTokenType == etFIELD && Token->FFieldName == "*")
    InvalidExpressionError(true);
}

// Enters with the operator as the current token and leaves after the right operand. Next is the
// level that binds one step tighter; the callers' loops feed the result back as Left, so a - b - c
// becomes (a - b) - c.
TKOLVEXExprTree TKOLVEXExprParser::BinaryNode(TKOLVEXExprTree Left, TKOLVEXExprOperator Operator,
                                              Level Next, TKOLVEXParseOptions ParseOptions) {
  RejectAllFieldsOperand(Left.get());
  MarkSaveToken();
  if (Operator == eoADD && CheckToken('|')) {
    // Concatenation: two vertical bars, blanks between them allowed.
    NextToken();
    // Only checks the second bar without passing it; the NextToken shared by all operators below
    // does that.
    ErrorIfNotToken('|');
  }
  TKOLVEXExprTree node = NewNode(etBINARY, Operator);
  const bool logical = Operator == eoAND || Operator == eoOR;
  // Must read Left before the release below empties it. Arithmetic simply takes the left operand's
  // type, so 1 + 2.5 leaves the parser marked as integer.
  node->FDataType = logical ? static_cast<uint8_t>(dtBoolean) : Left->FDataType;
  // The node owns the left operand before the right one is parsed, so an error in the right
  // operand frees both.
  node->FLeftExpToken = Left.release();
  NextToken();
  node->FRightExpToken = (this->*Next)(ParseOptions - pmAllowAllFields);
  return node;
}

// The loosest level: operands come from the AND level, so a OR b AND c becomes OR(a, AND(b, c)).
TKOLVEXExprToken* TKOLVEXExprParser::ParseExpression1(TKOLVEXParseOptions ParseOptions) {
  LevelScope scope(*this);
  TKOLVEXExprTree left(ParseExpression2(ParseOptions));
  while (CheckTokenSymbol("OR"))
    left = BinaryNode(std::move(left), eoOR, &TKOLVEXExprParser::ParseExpression2, ParseOptions);
  return scope.Finish(std::move(left));
}

TKOLVEXExprToken* TKOLVEXExprParser::ParseExpression2(TKOLVEXParseOptions ParseOptions) {
  LevelScope scope(*this);
  TKOLVEXExprTree left(ParseExpression3(ParseOptions));
  while (CheckTokenSymbol("AND"))
    left = BinaryNode(std::move(left), eoAND, &TKOLVEXExprParser::ParseExpression3, ParseOptions);
  return scope.Finish(std::move(left));
}

// NOT covers one whole comparison but stops before AND: NOT a = 1 AND b becomes AND(NOT(a = 1),
// b).
TKOLVEXExprToken* TKOLVEXExprParser::ParseExpression3(TKOLVEXParseOptions ParseOptions) {
  LevelScope scope(*this);
  if (!CheckTokenSymbol("NOT")) return scope.Finish(TKOLVEXExprTree(ParseExpression4(ParseOptions)));
  MarkSaveToken();
  TKOLVEXExprTree node = NewNode(etUNARY, eoNOT);
  node->FDataType = dtBoolean;
  NextToken();
  node->FLeftExpToken = ParseExpression4(ParseOptions - pmAllowAllFields);
  return scope.Finish(std::move(node));
}

// There is no loop here, so comparisons do not chain: in a = b = c the second "=" stays unread,
// and ParseFilter then refuses it as text after the expression.
TKOLVEXExprToken* TKOLVEXExprParser::ParseExpression4(TKOLVEXParseOptions ParseOptions) {
  LevelScope scope(*this);
  TKOLVEXExprTree left(ParseExpression5(ParseOptions));
  const TKOLVEXParseOptions operandOptions = ParseOptions - pmAllowAllFields;
  TKOLVEXExprTree node;
  if (CheckToken('=')) {
    RejectAllFieldsOperand(left.get());
    MarkSaveToken();
    node = NewNode(etBINARY, eoEQ);
    NextToken();
  } else if (CheckToken('<') || CheckToken('>')) {
    RejectAllFieldsOperand(left.get());
    const bool less = CheckToken('<');
    MarkSaveToken();
    node = NewNode(etBINARY, less ? eoLT : eoGT);
    NextToken();
    // A second character may complete the operator. Both <> and >< give eoNE; if neither it nor
    // "=" follows, the node keeps the eoLT or eoGT it was made with.
    TKOLVEXExprOperator op = eoNOTDEFINED;
    if (CheckToken(less ? '>' : '<'))
      op = eoNE;
    else if (CheckToken('='))
      op = less ? eoLE : eoGE;
    if (op != eoNOTDEFINED) {
      // The literal spans both characters and whatever stands between them.
      node->FTokenOperator = op;
      node->FTokenLiteral = SaveTokenLiteralString();
      NextToken();
    }
  } else if (CheckTokenSymbol("NOT") || CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") ||
             CheckTokenSymbol("IN")) {
    // Predicates and IS build their complete node themselves, so they return before the shared
    // lines below that attach a right operand.
    return scope.Finish(ParsePredicate(std::move(left), ParseOptions));
  } else if (CheckTokenSymbol("IS")) {
    return scope.Finish(ParseIsNull(std::move(left), ParseOptions));
  } else {
    return scope.Finish(std::move(left));
  }
  node->FDataType = dtBoolean;
  node->FLeftExpToken = left.release();
  node->FRightExpToken = ParseExpression5(operandOptions);
  return scope.Finish(std::move(node));
}

// The tested value becomes argument 0 and the rest follow in order: the two bounds of BETWEEN, the
// pattern and optional escape of LIKE, the list or sub-select of IN. The left and right links are
// not used.
TKOLVEXExprTree TKOLVEXExprParser::ParsePredicate(TKOLVEXExprTree Left,
                                                  TKOLVEXParseOptions ParseOptions) {
  const TKOLVEXParseOptions operandOptions = ParseOptions - pmAllowAllFields;
  RejectAllFieldsOperand(Left.get());
  MarkSaveToken();
  const bool negated = CheckTokenSymbol("NOT");
  if (negated) {
    NextToken();
    if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN"))
      ExpectedExpressionError("expression", false);
    // With NOT the current token is already the second keyword, so the error goes to the mark on
    // NOT; without it the current token is the keyword itself.
    if (!ParseOptions.Contains(pmAllowExtPredicates)) InvalidExpressionError(true);
  } else if (!ParseOptions.Contains(pmAllowExtPredicates)) {
    InvalidExpressionError(false);
  }
  // The literal holds the keyword, or both keywords and what stands between them.
  TKOLVEXExprTree node = NewNode(etEXTBINARY, eoNOTDEFINED);
  node->FDataType = dtBoolean;
  node->SetArgumentExpToken(0, Left.release());
  if (CheckTokenSymbol("BETWEEN")) {
    node->FTokenOperator = negated ? eoNOTBETWEEN : eoBETWEEN;
    NextToken();
    // The bounds are parsed at level 5, which does not know AND. In x BETWEEN 1 AND 2 AND y the
    // first AND therefore separates the bounds and the second is left for ParseExpression2.
    node->SetArgumentExpToken(1, ParseExpression5(operandOptions));
    ErrorIfNotSymbol("AND");
    NextToken();
    node->SetArgumentExpToken(2, ParseExpression5(operandOptions));
  } else if (CheckTokenSymbol("LIKE")) {
    node->FTokenOperator = negated ? eoNOTLIKE : eoLIKE;
    NextToken();
    node->SetArgumentExpToken(1, ParseExpression5(operandOptions));
    if (CheckTokenSymbol("ESCAPE")) {
      NextToken();
      // The escape is a single primary, without sign or operator. A LIKE node has three arguments
      // when it is given and two otherwise.
      node->SetArgumentExpToken(2, ParseExpression8(operandOptions));
    }
  } else {  // IN
    NextToken();
    ErrorIfNotSkipToken('(');
    if (CheckTokenSymbol("SELECT")) {
      ParseSubSelect(node.get(), negated, ParseOptions);
    } else {
      node->FTokenOperator = negated ? eoNOTIN : eoIN;
      do {
        // Argument 0 is already set, so the count is the next free index: x IN (5, 6) gives x, 5,
        // 6. The list needs at least one entry, since the loop parses before it looks for a comma.
        node->SetArgumentExpToken(node->ArgumentCount(), ParseExpression5(operandOptions));
      } while (SkipToken(','));
    }
    ErrorIfNotSkipToken(')');
  }
  return node;
}

void TKOLVEXExprParser::ParseSubSelect(TKOLVEXExprToken* Node, bool Negated,
                                       TKOLVEXParseOptions ParseOptions) {
  // Both casts give null when the parser has no such owner or context, as may be the case for a
  // plain filter; the check below then refuses the SELECT.
  auto* statement = dynamic_cast<TKOLVEXExprStatement*>(FOwner);
  auto* callingQuery = dynamic_cast<TKOLVEXExprQuery*>(FObjectContext);
  // Without a statement and its query there is nothing that could read the SELECT.
  if (!ParseOptions.Contains(pmAllowSubSelects) || statement == nullptr || callingQuery == nullptr)
    InvalidExpressionError(false);
  MarkSaveToken();
  Node->FTokenOperator = Negated ? eoNOTSUBIN : eoSUBIN;
  TKOLVEXExprTree field = NewNode(etFIELD, eoNOTDEFINED);
  std::unique_ptr<TKOLVEXExprQuery> created = statement->CreateQuery();
  TKOLVEXExprQuery* subQuery = created.get();
  // A plain pointer: the calling query takes ownership in the next step, and the field node only
  // refers to the sub-query.
  field->FSourceObject = subQuery;
  callingQuery->AddSubQuery(std::move(created));
  subQuery->PrepareSubSelect();
  // While the inner SELECT is parsed, the sub-query is the context, so a SELECT nested inside it
  // is attached to it and not to the outer query. The context is put back on success and on
  // failure alike.
  FObjectContext = subQuery;
  try {
    subQuery->ParseQuery(callingQuery);
  } catch (...) {
    FObjectContext = callingQuery;
    throw;
  }
  FObjectContext = callingQuery;
  field->FTokenLiteral = subQuery->GetStatementText();
  Node->SetArgumentExpToken(1, field.release());
}

// IS NULL has no operator of its own: x IS NOT NULL becomes x eoNE a null constant. The tree has
// the same shape as for x <> NULL; the literals differ.
TKOLVEXExprTree TKOLVEXExprParser::ParseIsNull(TKOLVEXExprTree Left,
                                               TKOLVEXParseOptions ParseOptions) {
  RejectAllFieldsOperand(Left.get());
  MarkSaveToken();
  NextToken();
  TKOLVEXExprOperator op = eoEQ;
  if (CheckTokenSymbol("NOT")) {
    op = eoNE;
    NextToken();
    if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL", false);
  } else if (!CheckTokenSymbol("NULL")) {
    ExpectedExpressionError("NULL or NOT", false);
  }
  if (!ParseOptions.Contains(pmAllowExtPredicates)) InvalidExpressionError(true);
  TKOLVEXExprTree node = NewNode(etBINARY, op);
  node->FDataType = dtBoolean;
  TKOLVEXExprToken* null = GetNewExpToken();
  // A new node starts with the literal of the marked text, here the IS keywords, which belong to
  // the comparison and not to its constant.
  null->FTokenLiteral.clear();
  null->FTokenType = etCONST;
  null->FIsNull = true;
  node->FLeftExpToken = Left.release();
  node->FRightExpToken = null;
  NextToken();
  return node;
}

TKOLVEXExprToken* TKOLVEXExprParser::ParseExpression5(TKOLVEXParseOptions ParseOptions) {
  LevelScope scope(*this);
  TKOLVEXExprTree left(ParseExpression6(ParseOptions));
  for (;;) {
    TKOLVEXExprOperator op;
    if (CheckToken('+') || CheckToken('|'))
      op = eoADD;
    else if (CheckToken('-'))
      op = eoSUB;
    else
      break;
    left = BinaryNode(std::move(left), op, &TKOLVEXExprParser::ParseExpression6, ParseOptions);
  }
  return scope.Finish(std::move(left));
}

// A "*" seen here follows a complete operand and so means multiplication; only at the start of a
// primary does it mean all fields.
TKOLVEXExprToken* TKOLVEXExprParser::ParseExpression6(TKOLVEXParseOptions ParseOptions) {
  LevelScope scope(*this);
  TKOLVEXExprTree left(ParseExpression7(ParseOptions));
  for (;;) {
    TKOLVEXExprOperator op;
    if (CheckToken('*'))
      op = eoMUL;
    else if (CheckToken('/'))
      op = eoDIV;
    else if (CheckTokenSymbol("MOD"))
      op = eoMOD;
    else
      break;
    left = BinaryNode(std::move(left), op, &TKOLVEXExprParser::ParseExpression7, ParseOptions);
  }
  return scope.Finish(std::move(left));
}

// Takes one sign, and the sign binds tighter than the operators: -a * b becomes (-a) * b.
TKOLVEXExprToken* TKOLVEXExprParser::ParseExpression7(TKOLVEXParseOptions ParseOptions) {
  LevelScope scope(*this);
  if (!CheckToken('+') && !CheckToken('-'))
    return scope.Finish(TKOLVEXExprTree(ParseExpression8(ParseOptions)));
  MarkSaveToken();
  // Kept now because parsing the operand moves FTokenPtr; the literal of a longer operand is cut
  // from the text starting here.
  const int32_t signStart = FTokenPtr;
  TKOLVEXExprTree node = NewNode(etUNARY, CheckToken('-') ? eoMINUS : eoPLUS);
  NextToken();
  TKOLVEXExprToken* operand = ParseExpression8(ParseOptions - pmAllowAllFields);
  node->FLeftExpToken = operand;
  node->FDataType = operand->FDataType;
  // The sign and its operand's literal; an operand that is more than one token (a call,
  // a parenthesised expression) is shown as written.
  if (operand->FTokenType == etFIELD || operand->FTokenType == etCONST)
    node->FTokenLiteral += operand->FTokenLiteral;
  else
    node->FTokenLiteral = FExpression.substr(signStart, FLastPtr - signStart);
  return scope.Finish(std::move(node));
}

// Each parenthesis or nested call that comes back here uses more stack, so the nesting is limited
// while parsing, before there is a tree whose depth could be measured. The guard counts down on
// errors too.
TKOLVEXExprToken* TKOLVEXExprParser::ParseExpression8(TKOLVEXParseOptions ParseOptions) {
  LevelScope scope(*this);
  struct NestingGuard {
    int32_t& n;
    ~NestingGuard() { --n; }
  } guard{++FPrimaryNesting};
  if (FPrimaryNesting > kMaxParseNesting) InvalidExpressionError(false);
  const TKOLVEXParseOptions inner = ParseOptions - pmAllowAllFields;
  switch (FToken) {
    case ltIdentifier:
      return scope.Finish(ParseIdentifier(ParseOptions));
    case ltBracketName:
    case ltQuotedName:
      return scope.Finish(ParseColumn(ParseOptions));
    case ltString:
    case ltCharCode:
    case ltInteger:
    case ltReal:
      return scope.Finish(ParseConstant());
    case '(': {
      NextToken();
      // Parentheses leave no node behind; the grouping survives only in the shape of the tree.
      TKOLVEXExprTree expression(ParseExpression1(inner));
      ErrorIfNotSkipToken(')');
      return scope.Finish(std::move(expression));
    }
    case '*': {
      if (!ParseOptions.Contains(pmAllowAllFields)) InvalidExpressionError(false);
      MarkSaveToken();
      TKOLVEXExprTree node = NewNode(etFIELD, eoNOTDEFINED);
      node->FFieldName = "*";
      NextToken();
      return scope.Finish(std::move(node));
    }
    case '?': {
      if (!ParseOptions.Contains(pmAllowParameters)) InvalidExpressionError(false);
      MarkSaveToken();
      TKOLVEXExprTree node = NewNode(etCONST, eoNOTDEFINED);
      node->FIsNull = true;
      // The statement is given a pointer to the node, while the tree keeps owning it. Without a
      // statement the parameter stays a null constant.
      if (auto* statement = dynamic_cast<TKOLVEXExprStatement*>(FOwner))
        statement->AddConstantParameter(node.get());
      NextToken();
      return scope.Finish(std::move(node));
    }
    default:
      ExpectedExpressionError("expression", false);
  }
}

// The order decides what a name means: built-in function, TRUE or FALSE, NULL, custom function,
// and a column only when none of these matched. An empty result from a function parser means the
// name is not one of its own.
TKOLVEXExprTree TKOLVEXExprParser::ParseIdentifier(TKOLVEXParseOptions ParseOptions) {
  TKOLVEXExprTree function = ParseFunction(ParseOptions);
  if (function) return function;
  const bool isTrue = CheckTokenSymbol("TRUE");
  if (isTrue || CheckTokenSymbol("FALSE")) {
    MarkSaveToken();
    TKOLVEXExprTree node = NewNode(etCONST, eoNOTDEFINED);
    node->FDataType = dtBoolean;
    // A boolean takes two bytes, low byte first, so TRUE is stored as 1, 0.
    node->SetDataSize(2);
    node->FValue[0] = isTrue ? 1 : 0;
    node->FValue[1] = 0;
    NextToken();
    return node;
  }
  if (CheckTokenSymbol("NULL")) {
    MarkSaveToken();
    TKOLVEXExprTree node = NewNode(etCONST, eoNOTDEFINED);
    node->FTokenLiteral = "NULL";
    node->FIsNull = true;
    NextToken();
    return node;
  }
  TKOLVEXExprTree custom = ParseCustomFunction(ParseOptions);
  if (custom) return custom;
  return ParseColumn(ParseOptions);
}

TKOLVEXExprTree TKOLVEXExprParser::ParseColumn(TKOLVEXParseOptions ParseOptions) {
  MarkSaveToken();
  TKOLVEXExprTree node = NewNode(etFIELD, eoNOTDEFINED);
  // Taken as the column for now. If a dot follows, it was the qualifier: Orders.Amount ends with
  // alias Orders and field Amount.
  node->FFieldName = TrimBlanks(TokenAsString());
  NextToken();
  if (!CheckToken('.')) return node;
  if (!ParseOptions.Contains(pmAllowTableQualifier)) InvalidExpressionError(false);
  NextToken();
  std::string fieldName;
  if (TokenIsSymbol()) {
    fieldName = TrimBlanks(TokenAsString());
  } else if (CheckToken('*')) {
    if (!ParseOptions.Contains(pmAllowAllFields)) InvalidExpressionError(false);
    fieldName = "*";
  } else {
    ExpectedExpressionError("identifier", false);
  }
  // Taken before NextToken, while the current token is still the last part, so that the literal
  // spans the qualifier, the dot and the name.
  node->FTokenLiteral = SaveTokenLiteralString();
  // A qualifier written as a path or file name names its table.
  node->FSourceAlias = ExtractBaseFileName(node->FFieldName, GetExprDataExtension());
  node->FFieldName = fieldName;
  NextToken();
  return node;
}

TKOLVEXExprTree TKOLVEXExprParser::ParseConstant() {
  MarkSaveToken();
  TKOLVEXExprTree node = NewNode(etCONST, eoNOTDEFINED);
  const std::string text = TokenLiteralString();
  const char* begin = text.data();
  const char* end = begin + text.size();
  switch (FToken) {
    case ltString: {
      std::string value = TokenAsString();
      node->FDataType = dtString;
      // One byte more for the closing zero: 'abc' takes 4 bytes.
      node->SetDataSize(static_cast<int32_t>(value.size()) + 1);
      if (value.empty()) {
        node->FIsNull = true;  // '' is NULL, not an empty text
      } else {
        std::memcpy(node->FValue, value.data(), value.size());
        node->FValue[value.size()] = 0;
      }
      break;
    }
    case ltCharCode: {
      uint32_t code = 0;
      auto [ptr, ec] = std::from_chars(begin + 1, end, code);
      // The first character is the prefix; everything after it must be one number from 0 to 255.
      // The digits 65 give the bytes 65, 0.
      if (text.size() < 2 || ec != std::errc() || ptr != end || code > 255)
        ExpectedExpressionError("character constant", false);
      node->FDataType = dtString;
      node->SetDataSize(2);
      node->FValue[0] = static_cast<uint8_t>(code);
      node->FValue[1] = 0;
      break;
    }
    case ltInteger: {
      int32_t i32;
      int64_t i64;
      double f;
      // The smallest type that holds all the digits wins: 2147483647 is dtInteger, 2147483648 is
      // dtLargeInt, 9223372036854775808 is dtFloat. The sign is a node of its own, so -2147483648
      // holds a dtLargeInt constant.
      if (auto r = std::from_chars(begin, end, i32); r.ec == std::errc() && r.ptr == end) {
        node->FDataType = dtInteger;
        node->SetDataSize(4);
        std::memcpy(node->FValue, &i32, 4);
      } else if (auto r = std::from_chars(begin, end, i64); r.ec == std::errc() && r.ptr == end) {
        node->FDataType = dtLargeInt;
        node->SetDataSize(8);
        std::memcpy(node->FValue, &i64, 8);
      } else if (auto r = std::from_chars(begin, end, f); r.ec == std::errc() && r.ptr == end) {
        node->FDataType = dtFloat;
        node->SetDataSize(8);
        std::memcpy(node->FValue, &f, 8);
      } else {
        ExpectedExpressionError("numeric expression", false);
      }
      break;
    }
    default: {  // ltReal: "." is the decimal separator whatever the locale
      double f;
      auto r = std::from_chars(begin, end, f);
      if (r.ec != std::errc() || r.ptr != end) ExpectedExpressionError("numeric expression", false);
      node->FDataType = dtFloat;
      node->SetDataSize(8);
      std::memcpy(node->FValue, &f, 8);
      break;
    }
  }
  // Comes last because the text and the value are both read from the current token.
  NextToken();
  return node;
}

// The caller owns the returned tree. Only extended predicates are enabled, so parameters,
// sub-selects, table qualifiers and "*" as a field are refused in a filter.
TKOLVEXExprToken* TKOLVEXExprParser::ParseFilter(const std::string& FilterText) {
  SetExpression(FilterText, 1, 1);
  NextToken();
  TKOLVEXExprTree tree(ParseExpression1({pmAllowExtPredicates}));
  // A filter is one expression: text after it is a mistake, never something to ignore.
  if (!CheckToken(ltEnd)) ExpectedExpressionError("end of expression", false);
  return tree.release();
}

}  // namespace kolvex

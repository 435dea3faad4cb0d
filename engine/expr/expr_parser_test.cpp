// The parser against the corpus of expressions, the exact error messages with their
// positions, the sub-select and parameter interface of the SQL layer, custom functions,
// data types and the limits on nesting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/expr/expr_debug.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_test_corpus.h"

namespace kolvex {
namespace {

using test_corpus::kCorpus;
using test_corpus::kFilter;

using test_corpus::ParseWith;

// Sets the three fields that the parser's errors are built from. The context text closes each
// filter message in this file ("... in filter expression"), and the table name appears in the full
// text that what() returns.
void SetFilterContext(TKOLVEXExprParser& parser) {
  parser.FErrorCode = KOLVEX_INVALIDFILTER;
  parser.FErrorTableName = "customer";
  parser.FErrorContext = "filter expression";
}

// Clears the table name because the tests reuse one parser for filter and SQL cases; without this,
// "customer" from an earlier filter case would stay in the parser.
void SetSqlContext(TKOLVEXExprParser& parser) {
  parser.FErrorCode = KOLVEX_SQLPARSE;
  parser.FErrorTableName.clear();
  parser.FErrorContext = "SQL statement";
}

// One parser reads the whole corpus, so the test also shows that nothing left over from one text
// changes the tree of the next.
TEST(ExprParser, CorpusParsesToExpectedTrees) {
  TKOLVEXExprParser parser;
  for (const auto& c : kCorpus) {
    // The context is set anew for each entry, because filter and SQL entries go through the same
    // parser.
    if (c.options == kFilter)
      SetFilterContext(parser);
    else
      SetSqlContext(parser);
    // A throw is turned into a failure that names the text, so one bad entry does not hide the
    // results of those after it.
    try {
      TKOLVEXExprTree tree = ParseWith(parser, c.options, c.text);
      EXPECT_EQ(ExpressionDebugString(tree.get()), c.tree) << c.text;
    } catch (const EKOLVEXEngineError& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(ExprParser, NodesCarryLiteralPositionTypeAndContext) {
  TKOLVEXExprParser parser;
  SetFilterContext(parser);
  TKOLVEXExprObject context;
  parser.FObjectContext = &context;
  TKOLVEXExprTree tree(parser.ParseFilter("a < \n = 1 AND\r\n  科目名 IS  NOT NULL AND x NOT  IN (-5)"));
  // (AND (AND (LE a 1) (NE 科目名 NULL)) (NOTIN x (MINUS 5)))
  const TKOLVEXExprToken* le = tree->FLeftExpToken->FLeftExpToken;
  // An operator written in parts is one node. Its literal keeps the raw text between the parts,
  // line break included, and its position is that of the first part.
  EXPECT_EQ(le->FTokenLiteral, "< \n =");
  EXPECT_EQ(le->FDataType, dtBoolean);
  EXPECT_EQ(le->FLine, 1);
  EXPECT_EQ(le->FColumn, 3);
  EXPECT_EQ(le->FSourceObject, &context);
  const TKOLVEXExprToken* isNotNull = tree->FLeftExpToken->FRightExpToken;
  EXPECT_EQ(isNotNull->FTokenLiteral, "IS  NOT NULL");
  EXPECT_EQ(isNotNull->FLine, 3);
  EXPECT_EQ(isNotNull->FColumn, 7);  // columns count characters, not bytes
  EXPECT_EQ(isNotNull->FLeftExpToken->FTokenLiteral, "科目名");
  EXPECT_EQ(isNotNull->FLeftExpToken->FColumn, 3);
  // The NULL operand has no text of its own and takes the position of the operator: column 7,
  // where IS starts, not column 15, where the word NULL stands.
  EXPECT_EQ(isNotNull->FRightExpToken->FTokenLiteral, "");
  EXPECT_EQ(isNotNull->FRightExpToken->FColumn, 7);
  const TKOLVEXExprToken* notIn = tree->FRightExpToken;
  EXPECT_EQ(notIn->FTokenLiteral, "NOT  IN");
  // Argument 0 is the value being tested, so the list items start at argument 1. The sign belongs
  // to the item's literal, although the tree shows it as (MINUS 5).
  EXPECT_EQ(notIn->GetArgumentExpToken(1)->FTokenLiteral, "-5");
  EXPECT_EQ(notIn->GetArgumentExpToken(1)->FDataType, dtInteger);
  EXPECT_EQ(tree->FTokenLiteral, "AND");
  EXPECT_EQ(tree->FLine, 3);

  TKOLVEXExprTree sum(parser.ParseFilter("Price * 2 + -ABS(x) > 0"));
  // The literal of a signed operand runs from the sign to the closing parenthesis of the call.
  EXPECT_EQ(sum->FLeftExpToken->FRightExpToken->FTokenLiteral, "-ABS(x)");
  // Operand order decides the type of a product: "Price * 2" takes 0 from the column on its left,
  // while "2 * Price" below takes dtInteger from the constant.
  EXPECT_EQ(sum->FLeftExpToken->FLeftExpToken->FDataType, 0);  // from the unresolved column
  TKOLVEXExprTree typed(parser.ParseFilter("2 * Price > LENGTH(Name)"));
  EXPECT_EQ(typed->FLeftExpToken->FDataType, dtInteger);
  EXPECT_EQ(typed->FRightExpToken->FDataSize, 4);
}

// Each WHEN becomes a comparison of its own with the selector, here x = 1 and x = 2. The two x
// nodes must be different objects, because a shared node would belong to two parents in a tree
// that owns its nodes.
TEST(ExprParser, CaseConditionsOwnTheirCopiesOfTheSelector) {
  TKOLVEXExprParser parser;
  SetFilterContext(parser);
  TKOLVEXExprTree tree(parser.ParseFilter("CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END = 'a'"));
  // The left side of the outer comparison is the CASE node, and its argument 0 gathers the
  // conditions, one for each WHEN.
  const TKOLVEXExprToken* options = tree->FLeftExpToken->GetArgumentExpToken(0);
  ASSERT_EQ(options->ArgumentCount(), 2);
  EXPECT_NE(options->GetArgumentExpToken(0)->FLeftExpToken,
            options->GetArgumentExpToken(1)->FLeftExpToken);
  // The text has no = between x and 1; the parser gives the condition it builds the literal "="
  // itself.
  EXPECT_EQ(options->GetArgumentExpToken(0)->FTokenLiteral, "=");
}

// One bad text with the error it must raise. The option bits choose both the parse entry and the
// context, and so also the error code that is expected.
struct ErrorCase {
  uint8_t options;  // kFilter: parsed as a filter, otherwise as an SQL expression
  const char* text;
  const char* message;
  int line;
  // Counted from 1 in characters, not bytes: in "科目名 = '現金" the quote is at column 7. When
  // something is missing at the end of the text, the column is one past the last character, so
  // "Amount >" with its 8 characters gives 9.
  int column;
};

// The rows pin exact wording, so a changed message in the parser needs a change here. Some rows
// differ only in options: SUM is refused in a filter and in kWhere, while kSelect refuses just the
// * inside SUM(*). The rows with the bare bit 32 show that LIKE, NOT BETWEEN, IS NULL and IN are
// then refused, with the operator quoted as written, double space included. A quoted string ends
// at a line break, so 'abc\r\n' counts as unclosed.
const ErrorCase kErrors[] = {
    {kFilter, "", "Missing expression in filter expression", 1, 1},
    {kFilter, "Amount >", "Missing expression in filter expression", 1, 9},
    {kFilter, "(a = 1", "Missing ) in filter expression", 1, 7},
    {kFilter, "'abc", "Expected ' but instead found 'ab in filter expression", 1, 1},
    {kFilter, "a = 'abc\r\n'", "Expected ' but instead found 'ab in filter expression", 1, 5},
    {kFilter, "[abc", "Expected ] but instead found [ab in filter expression", 1, 1},
    {kFilter, "\"abc", "Expected \" but instead found \"ab in filter expression", 1, 1},
    {kFilter, "'", "Expected ' but instead found  in filter expression", 1, 1},
    {kFilter, "科目名 = '現金", "Expected ' but instead found '現 in filter expression", 1, 7},
    {kFilter, "a = 1 /* open", "Expected / but instead found 1 /* open in filter expression", 1, 5},
    {kFilter, "/* open", "Expected / but instead found /* open in filter expression", 1, 1},
    {kFilter, "Amount > 100 AMD Code = 5",
     "Expected end of expression but instead found AMD in filter expression", 1, 14},
    {kFilter, "a = b = c", "Expected end of expression but instead found = in filter expression", 1, 7},
    {kFilter, "a = 1)", "Expected end of expression but instead found ) in filter expression", 1, 6},
    {kFilter, "NOT NOT x", "Expected end of expression but instead found x in filter expression", 1, 9},
    {kFilter, "a IS 5", "Expected NULL or NOT but instead found 5 in filter expression", 1, 6},
    {kFilter, "a IS NOT 5", "Expected NULL but instead found 5 in filter expression", 1, 10},
    {kFilter, "a NOT x", "Expected expression but instead found x in filter expression", 1, 7},
    {kFilter, "a BETWEEN 1 OR 2", "Expected AND but instead found OR in filter expression", 1, 13},
    {kFilter, "a IN 1", "Expected ( but instead found 1 in filter expression", 1, 6},
    {kFilter, "a IN (1, 2", "Missing ) in filter expression", 1, 11},
    {kFilter, "a | b = 'x'", "Expected | but instead found b in filter expression", 1, 5},
    {kFilter, "t.a = 1", "Invalid expression . found  in filter expression", 1, 2},
    {kFilter, "#", "Expected character constant but instead found # in filter expression", 1, 1},
    {kFilter, "c = #256", "Expected character constant but instead found #256 in filter expression", 1, 5},
    {kFilter, "c = #99999999999",
     "Expected character constant but instead found #99999999999 in filter expression", 1, 5},
    {kFilter, "x = 1.2.3", "Expected numeric expression but instead found 1.2.3 in filter expression", 1, 5},
    {kFilter, "x = 1e", "Expected numeric expression but instead found 1e in filter expression", 1, 5},
    {kFilter, "x = 12east", "Expected numeric expression but instead found 12e in filter expression", 1, 5},
    {kFilter, "* = 1", "Invalid expression * found  in filter expression", 1, 1},
    {kFilter, "a = ?", "Invalid expression ? found  in filter expression", 1, 5},
    {kFilter, "SUM(Amount) > 1", "Invalid expression SUM found  in filter expression", 1, 1},
    {kFilter, "a IN (SELECT x FROM t)", "Invalid expression SELECT found  in filter expression", 1, 7},
    {kFilter, "a = - - b", "Expected expression but instead found - in filter expression", 1, 7},
    {kFilter, "EXTRACT(QUARTER FROM d) = 1",
     "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but "
     "instead found QUARTER in filter expression",
     1, 9},
    {kFilter, "EXTRACT(YEAR d) = 1", "Expected FROM or , but instead found d in filter expression", 1, 14},
    {kFilter, "CAST(x AS VARCHAR) = 'a'", "Expected ( but instead found ) in filter expression", 1, 18},
    {kFilter, "CAST(x AS NUMBERISH) = 1", "Expected SQL data type but instead found NUMBERISH in filter expression", 1, 11},
    {kFilter, "CAST(x INTEGER) = 1", "Expected AS or , but instead found INTEGER in filter expression", 1, 8},
    {kFilter, "CAST(x AS DECIMAL(10)) = 1", "Expected , but instead found ) in filter expression", 1, 21},
    {kFilter, "Left Name = 1", "Expected ( but instead found Name in filter expression", 1, 6},
    {kFilter, "LEFT(Name 2) = 'a'", "Expected FOR or , but instead found 2 in filter expression", 1, 11},
    {kFilter, "CONCAT(a b) = 'a'", "Expected WITH or , but instead found b in filter expression", 1, 10},
    {kFilter, "POWER(2 10) = 1", "Expected TO or , but instead found 10 in filter expression", 1, 9},
    {kFilter, "POS('a' Name) = 1", "Expected IN or , but instead found Name in filter expression", 1, 9},
    {kFilter, "REPLACE('a' WITH 'b' Name) = 'b'", "Expected IN or , but instead found Name in filter expression", 1, 22},
    {kFilter, "SUBSTRING(a 1) = 'b'", "Expected FROM or , but instead found 1 in filter expression", 1, 13},
    {kFilter, "TRIM(a FROM b) = 'b'", "Expected LEADING, TRAILING, or BOTH but instead found a in filter expression", 1, 6},
    {kFilter, "MOD(a 2) = 1", "Expected , but instead found 2 in filter expression", 1, 7},
    {kFilter, "NULLIF(a 1) = 1", "Expected , but instead found 1 in filter expression", 1, 10},
    {kFilter, "IF(a > 1 'x' ELSE 'y') = 'x'", "Expected THEN or , but instead found 'x' in filter expression", 1, 10},
    {kFilter, "IFNULL(a, 1 'y') = 'x'", "Expected ELSE or , but instead found 'y' in filter expression", 1, 13},
    {kFilter, "CASE x 1 END = 1", "Expected WHEN but instead found 1 in filter expression", 1, 8},
    {kFilter, "CASE WHEN a = 1 'x' END = 'x'", "Expected THEN but instead found 'x' in filter expression", 1, 17},
    {kFilter, "CASE WHEN a = 1 THEN 'x'", "Missing END in filter expression", 1, 25},
    {kFilter, "PI( = 1", "Expected ) but instead found = in filter expression", 1, 5},
    {kFilter, "a = 1\nAND b = ", "Missing expression in filter expression", 2, 9},
    {kFilter, "a = 1\r\n\r\n  AND b = 2 x", "Expected end of expression but instead found x in filter expression", 3, 13},
    {test_corpus::kSelect, "* + 1", "Invalid expression * + found  in SQL statement", 1, 1},
    {test_corpus::kSelect, "SUM(*)", "Invalid expression * found  in SQL statement", 1, 5},
    {test_corpus::kSelect, "a = ?", "Invalid expression ? found  in SQL statement", 1, 5},
    {test_corpus::kWhere, "SUM(a)", "Invalid expression SUM found  in SQL statement", 1, 1},
    {test_corpus::kWhere, "t.* = 1", "Invalid expression * found  in SQL statement", 1, 3},
    {test_corpus::kWhere, "t. = 1", "Expected identifier but instead found = in SQL statement", 1, 4},
    {test_corpus::kWhere, "a IN (SELECT x FROM t)", "Invalid expression SELECT found  in SQL statement", 1, 7},
    {32, "Name LIKE 'A%'", "Invalid expression LIKE found  in SQL statement", 1, 6},
    {32, "a NOT BETWEEN 1 AND 2", "Invalid expression NOT BETWEEN found  in SQL statement", 1, 3},
    {32, "a IS  NULL", "Invalid expression IS  NULL found  in SQL statement", 1, 3},
    {32, "a IN (1)", "Invalid expression IN found  in SQL statement", 1, 3},
};

// All rows share one parser, so each error must also leave it fit to read the next text.
TEST(ExprParser, BadInputsGiveExactMessagesAndPositions) {
  TKOLVEXExprParser parser;
  for (const auto& c : kErrors) {
    const bool filter = c.options == kFilter;
    if (filter)
      SetFilterContext(parser);
    else
      SetSqlContext(parser);
    try {
      TKOLVEXExprTree tree = ParseWith(parser, c.options, c.text);
      // Reached only when nothing was thrown; the tree is printed to show how the bad text was
      // understood.
      ADD_FAILURE() << c.text << " parsed as " << ExpressionDebugString(tree.get());
    } catch (const EKOLVEXEngineError& e) {
      // The code is the one that the context put in FErrorCode, so a syntax error is reported as a
      // filter or an SQL error depending on who called the parser.
      EXPECT_EQ(e.ErrorCode, filter ? KOLVEX_INVALIDFILTER : KOLVEX_SQLPARSE) << c.text;
      EXPECT_EQ(e.ErrorMessage, c.message) << c.text;
      EXPECT_EQ(e.ErrorLine, c.line) << c.text;
      EXPECT_EQ(e.ErrorColumn, c.column) << c.text;
    }
  }
}

TEST(ExprParser, FilterErrorReadsAsTheUserSeesIt) {
  TKOLVEXExprParser parser;
  SetFilterContext(parser);
  try {
    TKOLVEXExprTree tree(parser.ParseFilter("Amount > 100 AMD Code = 5"));
    FAIL() << "trailing text accepted";
  } catch (const EKOLVEXEngineError& e) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(e.what(),
                 "KOLVEX Engine Error # 10051 Filter error for the table 'customer' - Expected end of "
                 "expression but instead found AMD in filter expression at line 1, column 14");
  }
  // The parser survives the error and parses the next text.
  TKOLVEXExprTree tree(parser.ParseFilter("Amount > 100 AND Code = 5"));
  EXPECT_EQ(ExpressionDebugString(tree.get()), "(AND (GT Amount 100) (EQ Code 5))");
}

TEST(ExprParser, ParseExpressionLeavesTheRestToTheCaller) {
  // The levels stop at the first token they cannot use; only ParseFilter insists on the end.
  TKOLVEXExprParser parser;
  SetFilterContext(parser);
  // Reading by hand takes two steps before any parse level: SetExpression supplies the text and
  // NextToken loads the first token, which the level expects to be current.
  parser.SetExpression("Amount > 100 AMD Code = 5", 1, 1);
  parser.NextToken();
  TKOLVEXExprTree tree(parser.ParseExpression1({pmAllowExtPredicates}));
  EXPECT_EQ(ExpressionDebugString(tree.get()), "(GT Amount 100)");
  // AMD is still the current token, so the caller can decide what to do with it. ParseFilter
  // throws on this same text.
  EXPECT_TRUE(parser.CheckTokenSymbol("AMD"));
  parser.SetExpression("x AS alias", 1, 1);
  parser.NextToken();
  // Entering at level 8 reads just the operand x and leaves AS, which is how an SQL layer can pick
  // up an alias itself.
  TKOLVEXExprTree alias(parser.ParseExpression8(TKOLVEXParseOptions::FromBits(32)));
  EXPECT_EQ(ExpressionDebugString(alias.get()), "x");
  // The text has AS in capitals, so this also shows that symbols are matched without regard to
  // case.
  EXPECT_TRUE(parser.CheckTokenSymbol("as"));
}

// Two separate limits are tested: one on the recursion of the parser, reached by parentheses, and
// one on the depth of the finished tree, reached by long chains of operators.
TEST(ExprParser, NestingAndDepthLimitsRefuseHostileInput) {
  TKOLVEXExprParser parser;
  SetFilterContext(parser);
  auto nested = [](int n) { return std::string(n, '(') + "a = 1" + std::string(n, ')'); };
  TKOLVEXExprTree ok(parser.ParseFilter(nested(200)));
  // Parentheses leave no nodes behind, so 200 pairs give the same tree as none.
  EXPECT_EQ(ExpressionDebugString(ok.get()), "(EQ a 1)");
  try {
    TKOLVEXExprTree tree(parser.ParseFilter(nested(100000)));
    FAIL() << "deep nesting accepted";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorMessage, "Invalid expression ( found  in filter expression");
    // Each parenthesis takes one column, so the first one beyond the limit stands at
    // kMaxParseNesting + 1. The error comes there, long before the 100000th level could exhaust
    // the stack.
    EXPECT_EQ(e.ErrorColumn, kMaxParseNesting + 1);
  }

  // A flat chain builds depth without recursion; past the engine's limit it is refused
  // as a whole, positioned at its start.
  auto chain = [](int terms) {
    std::string s = "a = 0";
    for (int i = 1; i < terms; ++i) s += " OR a = " + std::to_string(i);
    return s;
  };
  TKOLVEXExprTree shallow(parser.ParseFilter(chain(500)));
  // The chain nests to the left: 500 terms make 499 OR levels, then one comparison and one operand
  // below it, 501 in all.
  EXPECT_EQ(ExpressionDepth(shallow.get()), 501);
  try {
    TKOLVEXExprTree tree(parser.ParseFilter(chain(3000)));
    FAIL() << "over-deep tree accepted";
  } catch (const EKOLVEXEngineError& e) {
    // rfind with position 0 can match only at the start, so this tests a prefix. The message
    // quotes the expression itself, and the test does not depend on how much of it is quoted.
    EXPECT_EQ(e.ErrorMessage.rfind("Invalid expression a = 0 OR a = 1 OR", 0), 0u);
    EXPECT_EQ(e.ErrorColumn, 1);
  }
  // Long IN lists are flat and welcome.
  std::string list = "a IN (0";
  for (int i = 1; i < 5000; ++i) list += "," + std::to_string(i);
  TKOLVEXExprTree in(parser.ParseFilter(list + ")"));
  // The 5000 items, 0 to 4999, and the tested value a are all direct arguments of one node, so a
  // long list adds no depth.
  EXPECT_EQ(in->ArgumentCount(), 5001);
}

// A minimal SQL layer: "SELECT item FROM table [WHERE condition]" read with the statement's
// parser, which is what the real query objects do with theirs.
class TestQuery : public TKOLVEXExprQuery {
 public:
  // Keeps a reference only; the parser belongs to the statement and must outlive the query.
  explicit TestQuery(TKOLVEXExprParser& parser) : parser_(parser) {}
  // Takes ownership, so a sub-query lives as long as the query that contains it, and its index
  // follows the order of registration.
  void AddSubQuery(std::unique_ptr<TKOLVEXExprQuery> NewSubQuery) override {
    subQueries.push_back(std::move(NewSubQuery));
  }
  void PrepareSubSelect() override { subSelect = true; }
  // Starts with SELECT as the current token and returns with the first token the query cannot use
  // as current, such as the closing parenthesis of IN (...). Errors are thrown through to the
  // caller.
  void ParseQuery(TKOLVEXExprQuery* CallingQuery) override {
    parent = CallingQuery;
    parser_.MarkStatement();
    // The parser holds a single statement mark, and a sub-select in the WHERE condition overwrites
    // it when it runs this same method. The local copy lets the outer query put its own start
    // back.
    const int32_t start = parser_.GetStatementMark();
    parser_.ErrorIfNotSymbol("SELECT");
    parser_.NextToken();
    item.reset(parser_.ParseExpression1(TKOLVEXParseOptions::FromBits(39)));
    parser_.ErrorIfNotSymbol("FROM");
    parser_.NextToken();
    parser_.NextToken();  // the table
    if (parser_.CheckTokenSymbol("WHERE")) {
      parser_.NextToken();
      where.reset(parser_.ParseExpression1(TKOLVEXParseOptions::FromBits(60)));
    }
    parser_.SetStatementMark(start);  // a nested sub-select marked its own start
    // Taken now, while the parser still stands at the end of this query; further reading would
    // move it on. The text runs from the mark up to the current token, without the closing
    // parenthesis.
    text = parser_.StatementAsString();
  }
  std::string GetStatementText() const override { return text; }
  // The cast holds because CreateQuery makes TestQuery objects, and at() throws on an index that
  // does not exist.
  TestQuery* Sub(size_t i) const { return static_cast<TestQuery*>(subQueries.at(i).get()); }

  std::vector<std::unique_ptr<TKOLVEXExprQuery>> subQueries;
  bool subSelect = false;
  // Not owned: the calling query owns this one, not the reverse.
  TKOLVEXExprQuery* parent = nullptr;
  // where stays null when the query has no WHERE.
  TKOLVEXExprTree item, where;
  std::string text;

 private:
  TKOLVEXExprParser& parser_;
};

class TestStatement : public TKOLVEXExprStatement {
 public:
  // Member order matters: parser is declared before query, so it exists when query takes its
  // reference and is destroyed after it. Setting FObjectContext makes nodes outside any sub-select
  // point at query.
  TestStatement() : parser(this), query(parser) {
    parser.FObjectContext = &query;
    SetSqlContext(parser);
  }
  // Each new query gets the statement's own parser, so a sub-select is read from the same run of
  // tokens as the text around it.
  std::unique_ptr<TKOLVEXExprQuery> CreateQuery() override {
    return std::make_unique<TestQuery>(parser);
  }
  // The pointers are not owned. They point into the trees, so they may be used only while the tree
  // returned by Parse and the sub-queries are alive.
  void AddConstantParameter(TKOLVEXExprToken* Parameter) override {
    parameters.push_back(Parameter);
  }
  TKOLVEXExprTree Parse(const std::string& text) {
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    // These are the same option bits that TestQuery uses for its WHERE condition, so sub-selects
    // and ? work alike at the top level and inside a sub-select.
    TKOLVEXExprTree tree(parser.ParseExpression1(TKOLVEXParseOptions::FromBits(60)));
    // ParseExpression1 stops quietly at a token it cannot use, so without this check trailing text
    // would go unnoticed. ASSERT_TRUE would not compile here, as it needs a function returning
    // void.
    EXPECT_TRUE(parser.CheckToken(ltEnd));
    return tree;
  }

  TKOLVEXExprParser parser;
  TestQuery query;
  std::vector<TKOLVEXExprToken*> parameters;
};

TEST(ExprParser, SubSelectsAreParsedByTheSqlLayerAndRegistered) {
  TestStatement statement;
  TKOLVEXExprTree tree = statement.Parse(
      "a NOT IN (SELECT x FROM t WHERE y IN (SELECT z FROM u)) AND b IN (SELECT w FROM v)");
  EXPECT_EQ(ExpressionDebugString(tree.get()),
            "(AND (NOTSUBIN a <SELECT x FROM t WHERE y IN (SELECT z FROM u)>) "
            "(SUBIN b <SELECT w FROM v>))");
  // Two, not three: the sub-select on u is nested and is not listed here. ASSERT is used because
  // Sub(0) is needed below.
  ASSERT_EQ(statement.query.subQueries.size(), 2u);
  TestQuery* first = statement.query.Sub(0);
  EXPECT_TRUE(first->subSelect);
  EXPECT_EQ(first->parent, &statement.query);
  // The nested sub-select belongs to the sub-query that contains it.
  ASSERT_EQ(first->subQueries.size(), 1u);
  EXPECT_EQ(first->Sub(0)->parent, first);
  EXPECT_EQ(first->Sub(0)->text, "SELECT z FROM u");
  // Nodes made inside a sub-select point at that sub-query; outside, at the statement's query.
  EXPECT_EQ(first->item->FSourceObject, first);
  const TKOLVEXExprToken* subIn = tree->FLeftExpToken;
  // The context changes before the sub-select's own node is made, so that node already points at
  // the sub-query, while the operator around it points at the outer query.
  EXPECT_EQ(subIn->GetArgumentExpToken(1)->FSourceObject, first);
  EXPECT_EQ(subIn->FSourceObject, &statement.query);
  EXPECT_EQ(subIn->ArgumentCount(), 2);
  EXPECT_EQ(statement.parser.FObjectContext, &statement.query);
}

TEST(ExprParser, FailedSubSelectRestoresTheObjectContext) {
  TestStatement statement;
  try {
    // The error arises inside ParseQuery of the sub-query, while the parser's context is that
    // sub-query.
    statement.Parse("a IN (SELECT x FROM t WHERE y = )");
    FAIL() << "bad sub-select accepted";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorMessage, "Expected expression but instead found ) in SQL statement");
  }
  // If the context stayed on the sub-query, nodes from the next parse would name the wrong source.
  EXPECT_EQ(statement.parser.FObjectContext, &statement.query);
  // Only the query that registered the sub-query frees it.
  EXPECT_EQ(statement.query.subQueries.size(), 1u);
}

TEST(ExprParser, ParametersAreHandedToTheStatementInMarkerOrder) {
  TestStatement statement;
  TKOLVEXExprTree tree =
      statement.Parse("a = ? AND b IN (SELECT x FROM t WHERE y = ?) AND c BETWEEN ? AND 5");
  ASSERT_EQ(statement.parameters.size(), 3u);
  // The conditions nest as ((a = ? AND b IN ...) AND c BETWEEN ...), so the first marker is two
  // levels down on the left. The second sits in the sub-query's own tree, and the third is
  // argument 1 of BETWEEN, after c.
  EXPECT_EQ(statement.parameters[0], tree->FLeftExpToken->FLeftExpToken->FRightExpToken);
  EXPECT_EQ(statement.parameters[1], statement.query.Sub(0)->where->FRightExpToken);
  EXPECT_EQ(statement.parameters[2], tree->FRightExpToken->GetArgumentExpToken(1));
  for (const TKOLVEXExprToken* p : statement.parameters) {
    // A marker is a constant node that starts out as null, so the statement can fill in the value
    // through the pointer it was given.
    EXPECT_TRUE(p->FIsNull);
    EXPECT_EQ(p->FTokenType, etCONST);
  }
}

class CustomFunctions : public ::testing::Test {
 protected:
  // The lookup is set by a free function, not on a parser, so it applies to every parser created
  // while it is in place.
  void SetUp() override {
    SetCustomFunctionLookup([](const std::string& name, TKOLVEXCustomFunctionSignature& s) {
      if (SameTextIgnoringCase(name, "MyFunc")) {
        // Data type, subtype and number of arguments. The lookup returns true once it has filled
        // the signature, and false for a name it does not know.
        s = {dtFloat, sdtMoney, 2};
        return true;
      }
      if (SameTextIgnoringCase(name, "Stamp")) {
        s = {dtString, sdtNone, 0};
        return true;
      }
      return false;
    });
  }
  // Removes the lookup so that tests run later in the same process do not see these functions.
  void TearDown() override { SetCustomFunctionLookup(nullptr); }
};

TEST_F(CustomFunctions, AreCalledWithTheirDeclaredArguments) {
  TKOLVEXExprParser parser;
  SetFilterContext(parser);
  // The name matches in any case and the tree keeps the spelling of the text. In brackets,
  // [MyFunc] is a plain column even though a function of that name exists.
  TKOLVEXExprTree tree(parser.ParseFilter("myfunc(a, b + 1) > 0 AND Stamp() = 'x' AND [MyFunc] = 1"));
  EXPECT_EQ(ExpressionDebugString(tree.get()),
            "(AND (AND (GT (CUSTOMFUNC:myfunc a (ADD b 1)) 0) (EQ (CUSTOMFUNC:Stamp) 'x')) "
            "(EQ MyFunc 1))");
  const TKOLVEXExprToken* call = tree->FLeftExpToken->FLeftExpToken->FLeftExpToken;
  EXPECT_EQ(call->FDataType, dtFloat);
  EXPECT_EQ(call->FSubType, sdtMoney);
  // The lookup gives no size, so the parser sets one from the type: 8 for this float call and 513
  // for the string returned by Stamp.
  EXPECT_EQ(call->FDataSize, 8);
  EXPECT_EQ(tree->FLeftExpToken->FRightExpToken->FLeftExpToken->FDataSize, 513);

  try {
    TKOLVEXExprTree bad(parser.ParseFilter("MyFunc(a) > 0"));
    FAIL() << "missing argument accepted";
  } catch (const EKOLVEXEngineError& e) {
    // With two declared arguments a comma must follow the first, so the closing parenthesis at
    // column 9 is the error, not the call as a whole.
    EXPECT_EQ(e.ErrorMessage, "Expected , but instead found ) in filter expression");
    EXPECT_EQ(e.ErrorColumn, 9);
  }
}

TEST(ExprParser, DataTypeWords) {
  struct Case {
    const char* text;
    // A subType of 99 in the table means that the type word must leave the field as it was;
    // sdtNone means that the word sets it.
    uint8_t type, subType;
    // Each argument is written with a space before it, so NUMERIC(12, 4) gives " 12 4" and a type
    // without a size gives "".
    const char* arguments;  // arguments 1 and 2
  };
  const Case cases[] = {
      {"SMALLINT", dtSmallInt, 99, ""},     {"WORD", dtWord, 99, ""},
      {"INTEGER", dtInteger, 99, ""},       {"int IDENTITY", dtInteger, sdtAutoInc, ""},
      {"LARGEINT", dtLargeInt, 99, ""},     {"AUTOINC", dtInteger, sdtAutoInc, ""},
      {"DECIMAL", dtBCD, 99, ""},           {"NUMERIC(12, 4)", dtBCD, 99, " 12 4"},
      {"FLOAT(8,2)", dtFloat, 99, " 8 2"},  {"MONEY", dtFloat, sdtMoney, ""},
      {"CHARACTER(5)", dtString, sdtFixedChar, " 5"},
      {"CHAR(5)", dtString, sdtFixedChar, " 5"},
      {"VARCHAR(40)", dtString, sdtNone, " 40"},
      {"WIDECHAR(10)", dtString, sdtWideString, " 10"},
      {"GUID", dtString, sdtGUID, ""},      {"BYTES(16)", dtBytes, 99, " 16"},
      {"BINARY(16)", dtBytes, 99, " 16"},   {"VARBYTES(16)", dtVarBytes, 99, " 16"},
      {"VARBINARY(16)", dtVarBytes, 99, " 16"},
      {"DATE", dtDate, 99, ""},             {"TIME", dtTime, 99, ""},
      {"TIMESTAMP", dtTimeStamp, 99, ""},   {"BOOLEAN", dtBoolean, 99, ""},
      {"BOOL", dtBoolean, 99, ""},          {"BIT", dtBoolean, 99, ""},
      {"BLOB", dtBlob, sdtNone, ""},        {"LONGVARBINARY", dtBlob, sdtNone, ""},
      {"LONGVARCHAR", dtBlob, sdtMemo, ""}, {"MEMO", dtBlob, sdtMemo, ""},
      {"GRAPHIC", dtBlob, sdtGraphic, ""},
  };
  TKOLVEXExprParser parser;
  SetSqlContext(parser);
  for (const auto& c : cases) {
    TKOLVEXExprTree column(new TKOLVEXExprToken);
    column->FSubType = 99;  // kept unless the type word sets one
    // The added NOT NULL shows where reading stops: after the type, its size and IDENTITY, with
    // NOT as the current token.
    parser.SetExpression(std::string(c.text) + " NOT NULL", 1, 1);
    parser.NextToken();
    EXPECT_TRUE(parser.ParseDataTypeExpression(column.get(), {}, false)) << c.text;
    EXPECT_EQ(column->FDataType, c.type) << c.text;
    EXPECT_EQ(column->FSubType, c.subType) << c.text;
    std::string arguments;
    // Starts at 1 because argument 0 is not part of the size; the loop does not run when the type
    // has none.
    for (int i = 1; i < column->ArgumentCount(); ++i) {
      arguments += ' ';
      arguments += ExpressionDebugString(column->GetArgumentExpToken(i));
    }
    EXPECT_EQ(arguments, c.arguments) << c.text;
    EXPECT_TRUE(parser.CheckTokenSymbol("NOT")) << c.text;
  }
  TKOLVEXExprTree column(new TKOLVEXExprToken);
  parser.SetExpression("NOTATYPE", 1, 1);
  parser.NextToken();
  // An unknown word gives false here without a throw, and both the current token and the column
  // are left untouched, so the caller can try another reading.
  EXPECT_FALSE(parser.ParseDataTypeExpression(column.get(), {}, true));
  EXPECT_TRUE(parser.CheckTokenSymbol("NOTATYPE"));
  EXPECT_EQ(column->FDataType, 0);
}

}  // namespace
}  // namespace kolvex

// Expressions of every form the parser knows, with the tree each must give in the
// compact printed form. Shared by the parser and the packed-form tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/expr/expr_parser.h"

namespace kolvex::test_corpus {

// Option sets as the callers pass them.
inline constexpr uint8_t kFilter = 4;   // extended predicates
// Built from the bits 1, 2, 4 and 32 in the order named, so 39 = 1 + 2 + 4 + 32. The parameter
// bit, 8, is not in it, and no kSelect row of the corpus holds a "?".
inline constexpr uint8_t kSelect = 39;  // aggregates, all fields, extended predicates, qualifier
// 44 = 4 + 8 + 32. A condition parsed this way gets neither the aggregate bit, 1, nor the
// all-fields bit, 2. Bit 8 is the one the rows with "?" rely on.
inline constexpr uint8_t kWhere = 44;   // extended predicates, parameters, qualifier

// Parses Text as one expression with the options; the whole text must be used.
inline TKOLVEXExprTree ParseWith(TKOLVEXExprParser& parser, uint8_t options, const std::string& text) {
  // The exact value 4 alone takes the filter entry point. Other sets, including the bare 32 of the
  // last corpus row, go through ParseExpression1 below. The ltEnd check belongs to that second
  // path, so for a filter the use of the whole text is left to ParseFilter.
  if (options == kFilter) return TKOLVEXExprTree(parser.ParseFilter(text));
  parser.SetExpression(text, 1, 1);
  // One NextToken after SetExpression makes the first token current, which is where the expression
  // routine starts; test_record::Parse keeps the same order. The parser belongs to the caller and
  // may serve many texts, so both calls are made again for each one.
  parser.NextToken();
  // FromBits turns the plain byte of a corpus row into the parser's option set, which lets the
  // table store its options as numbers.
  TKOLVEXExprTree tree(parser.ParseExpression1(TKOLVEXParseOptions::FromBits(options)));
  // After the parse the current token is the first one the expression did not use. Without this
  // check a text with a valid start and leftover words would still give a plausible tree.
  // EXPECT_TRUE does not stop the test: the tree is returned either way, and the message names the
  // text and the token where parsing stopped.
  EXPECT_TRUE(parser.CheckToken(ltEnd)) << text << " stopped at " << parser.TokenLiteralString();
  return tree;
}
// 37 = 1 + 4 + 32, which is kSelect less the all-fields bit. test_record::kSqlOptions names the
// same three options through their pm constants.
inline constexpr uint8_t kHaving = 37;  // aggregates, extended predicates, qualifier

// One row: what to parse, with which options, and the tree to expect. A byte and two plain
// pointers allow the table to be constexpr. The pointers refer to string literals, which live as
// long as the program, so a row owns nothing.
struct CorpusCase {
  // Meant for ParseWith as it stands. A kFilter row therefore exercises ParseFilter itself, while
  // other values exercise ParseExpression1 with just those bits.
  uint8_t options;
  // The parser sees the text after C++ has resolved the escapes: "[c:\\data\\customer.dat]" holds
  // single backslashes, and "\r\n" is a real line break inside the expression. Names outside ASCII
  // have to arrive as UTF-8 bytes, which IsIdentStartChar accepts one by one.
  const char* text;
  // Prefix form: the operator, then its operands in order, in one pair of parentheses. A function
  // without arguments keeps the parentheses, as in (CURDATE), while columns and constants stand
  // bare. L marks an integer beyond the 32-bit range, such as 2147483648L, and F a floating
  // constant, such as 1000F for 1e3. Names with a blank or a dot inside are put in brackets. CAST
  // carries two type numbers after a colon, 1/0 for VARCHAR and 1/31 for CHAR, and the length and
  // decimals follow the operand.
  const char* tree;
};

// Many rows pin a rewriting done by the parser, where several spellings share one tree: IS NULL
// becomes EQ with NULL, || becomes ADD, CEIL and CEILING agree, and LTRIM is TRIMLEADING with ' '
// as its first argument. A CASE with an operand turns into conditions: CASE x WHEN 1 THEN 'a' WHEN
// 2 THEN 'b' END gives the options (EQ x 1) and (EQ x 2) and the results 'a', 'b' and NULL, the
// NULL standing for the absent ELSE. A sign is not folded into its constant: -5 stays MINUS over
// 5.
inline constexpr CorpusCase kCorpus[] = {
    // precedence and grouping
    {kFilter, "Amount > 100", "(GT Amount 100)"},
    {kFilter, "a + b * c = 1", "(EQ (ADD a (MUL b c)) 1)"},
    {kFilter, "a - b - c = 1", "(EQ (SUB (SUB a b) c) 1)"},
    {kFilter, "(a + b) * c = 1", "(EQ (MUL (ADD a b) c) 1)"},
    {kFilter, "a / 2 * 3 = 1", "(EQ (MUL (DIV a 2) 3) 1)"},
    {kFilter, "a MOD 2 = 0", "(EQ (MOD a 2) 0)"},
    {kFilter, "NOT a = b", "(NOT (EQ a b))"},
    {kFilter, "NOT a AND b", "(AND (NOT a) b)"},
    {kFilter, "a = 1 OR b = 2 AND c = 3", "(OR (EQ a 1) (AND (EQ b 2) (EQ c 3)))"},
    {kFilter, "(a = 1 OR b = 2) AND NOT (c = 3)", "(AND (OR (EQ a 1) (EQ b 2)) (NOT (EQ c 3)))"},
    // comparisons
    {kFilter, "a <> 1", "(NE a 1)"},
    {kFilter, "a >< 1", "(NE a 1)"},
    {kFilter, "a < = 1", "(LE a 1)"},
    {kFilter, "a <= 1", "(LE a 1)"},
    {kFilter, "a >= 1", "(GE a 1)"},
    {kFilter, "a < 1", "(LT a 1)"},
    {kFilter, "a > 1", "(GT a 1)"},
    // extended predicates
    {kFilter, "x BETWEEN 1 AND 5 AND y = 2", "(AND (BETWEEN x 1 5) (EQ y 2))"},
    {kFilter, "x NOT BETWEEN a + 1 AND b", "(NOTBETWEEN x (ADD a 1) b)"},
    {kFilter, "Name LIKE 'A%'", "(LIKE Name 'A%')"},
    {kFilter, "Name NOT LIKE 'A!%%' ESCAPE '!'", "(NOTLIKE Name 'A!%%' '!')"},
    {kFilter, "a IN (1, 2, 3)", "(IN a 1 2 3)"},
    {kFilter, "a NOT IN ('x', b + 1)", "(NOTIN a 'x' (ADD b 1))"},
    {kFilter, "a IS NULL", "(EQ a NULL)"},
    {kFilter, "a IS NOT NULL OR b is null", "(OR (NE a NULL) (EQ b NULL))"},
    {kFilter, "a between 1 and 2 or b like 'x'", "(OR (BETWEEN a 1 2) (LIKE b 'x'))"},
    // constants
    {kFilter, "Name = ''", "(EQ Name NULL)"},
    {kFilter, "Name = 'It''s'", "(EQ Name 'It''s')"},
    {kFilter, "Code = #65", "(EQ Code 'A')"},
    {kFilter, "x = 2147483647", "(EQ x 2147483647)"},
    {kFilter, "x = 2147483648", "(EQ x 2147483648L)"},
    {kFilter, "x = 10000000000", "(EQ x 10000000000L)"},
    {kFilter, "x = 99999999999999999999", "(EQ x 1e+20F)"},
    {kFilter, "x = 1e3", "(EQ x 1000F)"},
    {kFilter, "x = 1.5", "(EQ x 1.5F)"},
    {kFilter, "x = .25", "(EQ x 0.25F)"},
    {kFilter, "x = 1.5e+3", "(EQ x 1500F)"},
    {kFilter, "-5 < x", "(LT (MINUS 5) x)"},
    {kFilter, "a = -b", "(EQ a (MINUS b))"},
    {kFilter, "a = +(b - 1)", "(EQ a (PLUS (SUB b 1)))"},
    {kFilter, "Active = TRUE AND Closed = false", "(AND (EQ Active TRUE) (EQ Closed FALSE))"},
    {kFilter, "a = NULL", "(EQ a NULL)"},
    // names
    {kFilter, "[Order Date] > 5", "(GT [Order Date] 5)"},
    {kFilter, "[  Order Date  ] > 5", "(GT [Order Date] 5)"},
    {kFilter, "\"Quoted \"\"Name\"\"\" = 1", "(EQ [Quoted \"Name\"] 1)"},
    {kFilter, "[Left] = 1", "(EQ Left 1)"},
    {kFilter, "\"NOT\" = 1", "(EQ NOT 1)"},
    {kFilter, "科目名 = '現金'", "(EQ 科目名 '現金')"},
    {kFilter, "補助科目名 LIKE '普通%' AND 金額 >= 1000",
     "(AND (LIKE 補助科目名 '普通%') (GE 金額 1000))"},
    {kFilter, "[会計 期首] <= 自期日", "(LE [会計 期首] 自期日)"},
    {kFilter, "a!$@b = 1", "(EQ a!$@b 1)"},
    // concatenation
    {kFilter, "Name || 'x' = 'ax'", "(EQ (ADD Name 'x') 'ax')"},
    {kFilter, "a | | b = c", "(EQ (ADD a b) c)"},
    // comments and line breaks
    {kFilter, "a = 1 -- rest of the line", "(EQ a 1)"},
    {kFilter, "/* first */ a = /* inner\r\n */ 1", "(EQ a 1)"},
    {kFilter, "a = 1\r\nAND\nb = 2", "(AND (EQ a 1) (EQ b 2))"},
    // string functions
    {kFilter, "UPPER(Name) = 'SMITH'", "(EQ (UPPER Name) 'SMITH')"},
    {kFilter, "lcase(Name) = ucase(Name)", "(EQ (LOWER Name) (UPPER Name))"},
    {kFilter, "SUBSTRING(Name FROM 2 FOR 3) = 'abc'", "(EQ (SUBSTRING Name 2 3) 'abc')"},
    {kFilter, "SUBSTRING(Name, 2, 3) = 'abc'", "(EQ (SUBSTRING Name 2 3) 'abc')"},
    {kFilter, "SUBSTRING(Name FROM 2) = 'abc'", "(EQ (SUBSTRING Name 2) 'abc')"},
    {kFilter, "TRIM(BOTH ' ' FROM Name) = 'a'", "(EQ (TRIMBOTH ' ' Name) 'a')"},
    {kFilter, "TRIM(LEADING '0', Code) = '1'", "(EQ (TRIMLEADING '0' Code) '1')"},
    {kFilter, "TRIM(TRAILING 'x' FROM Code) = '1'", "(EQ (TRIMTRAILING 'x' Code) '1')"},
    {kFilter, "ALLTRIM(Name) = 'a'", "(EQ (TRIMBOTH ' ' Name) 'a')"},
    {kFilter, "LTRIM(Name) = RTRIM(Name)", "(EQ (TRIMLEADING ' ' Name) (TRIMTRAILING ' ' Name))"},
    {kFilter, "POSITION('a' IN Name) > POS('b', Name)", "(GT (POS 'a' Name) (POS 'b' Name))"},
    {kFilter, "OCCURS('a' IN Name) = 2", "(EQ (OCCURS 'a' Name) 2)"},
    {kFilter, "REPLACE('a' WITH 'b' IN Name) = 'b'", "(EQ (REPLACE 'a' 'b' Name) 'b')"},
    {kFilter, "REPLACE('a', 'b', Name) = 'b'", "(EQ (REPLACE 'a' 'b' Name) 'b')"},
    {kFilter, "LEFT(Name FOR 2) = RIGHT(Name, 2)", "(EQ (LEFT Name 2) (RIGHT Name 2))"},
    {kFilter, "REPEAT('-' FOR 3) = CONCAT(a WITH b)", "(EQ (REPEAT '-' 3) (CONCAT a b))"},
    {kFilter, "LENGTH(Name) > 3", "(GT (LENGTH Name) 3)"},
    // date and time
    {kFilter, "EXTRACT(WEEK FROM d) = 3", "(EQ (EXTRACTWEEK d) 3)"},
    {kFilter, "EXTRACT(DAYOFYEAR, d) = EXTRACT(MSECOND FROM t)",
     "(EQ (EXTRACTDAYOFYEAR d) (EXTRACTMSECOND t))"},
    {kFilter, "d < CURRENT_DATE AND t < CURRENT_TIME()",
     "(AND (LT d (CURDATE)) (LT t (CURTIME)))"},
    {kFilter, "ts < CURRENT_TIMESTAMP AND g <> CURRENT_GUID()",
     "(AND (LT ts (CURTIMESTAMP)) (NE g (CURGUID)))"},
    {kFilter, "YEARSFROMMSECS(x) + DAYSFROMMSECS(x) + HOURSFROMMSECS(x) = 1",
     "(EQ (ADD (ADD (MSECSYEARS x) (MSECSDAYS x)) (MSECSHOURS x)) 1)"},
    {kFilter, "MINSFROMMSECS(x) + SECSFROMMSECS(x) + MSECSFROMMSECS(x) = 1",
     "(EQ (ADD (ADD (MSECSMINS x) (MSECSSECS x)) (MSECSMSECS x)) 1)"},
    // numeric functions
    {kFilter, "ABS(-a) = ROUND(b TO 2)", "(EQ (ABS (MINUS a)) (ROUND b 2))"},
    {kFilter, "ROUND(b) = TRUNC(b, 0)", "(EQ (ROUND b) (TRUNCATE b 0))"},
    {kFilter, "TRUNCATE(b) = MOD(a, 3)", "(EQ (TRUNCATE b) (MOD a 3))"},
    {kFilter, "ACOS(a) + ASIN(a) + ATAN(a) + ATAN2(a, b) = 0",
     "(EQ (ADD (ADD (ADD (ACOS a) (ASIN a)) (ATAN a)) (ATAN2 a b)) 0)"},
    {kFilter, "CEILING(a) + CEIL(a) + FLOOR(a) = 0",
     "(EQ (ADD (ADD (CEILING a) (CEILING a)) (FLOOR a)) 0)"},
    {kFilter, "COS(a) + COT(a) + DEGREES(a) + EXP(a) = 0",
     "(EQ (ADD (ADD (ADD (COS a) (COT a)) (DEGREES a)) (EXP a)) 0)"},
    {kFilter, "LOG(a) + LOG10(a) + RADIANS(a) + SIGN(a) = 0",
     "(EQ (ADD (ADD (ADD (LOG a) (LOG10 a)) (RADIANS a)) (SIGN a)) 0)"},
    {kFilter, "SIN(a) + SQRT(a) + TAN(a) = POWER(2 TO 10)",
     "(EQ (ADD (ADD (SIN a) (SQRT a)) (TAN a)) (POWER 2 10))"},
    {kFilter, "PI = PI()", "(EQ (PI) (PI))"},
    {kFilter, "RAND + RAND() + RAND(10) + RAND(RANGE 10) > 0",
     "(GT (ADD (ADD (ADD (RAND) (RAND)) (RAND 10)) (RAND 10)) 0)"},
    // conditional functions
    {kFilter, "IF(a > 1 THEN 'x' ELSE 'y') = 'x'", "(EQ (IF (GT a 1) 'x' 'y') 'x')"},
    {kFilter, "IFNULL(a THEN 0 ELSE a) = NULLIF(b, 0)", "(EQ (IFNULL a 0 a) (NULLIF b 0))"},
    {kFilter, "COALESCE(a, b, 0) = COALESCE(c)", "(EQ (COALESCE a b 0) (COALESCE c))"},
    {kFilter, "CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END = 'a'",
     "(EQ (CASE (CASEOPTION (EQ x 1) (EQ x 2)) (CASERESULT 'a' 'b' NULL)) 'a')"},
    {kFilter, "CASE WHEN a > 1 THEN 'big' ELSE 'small' END = 'big'",
     "(EQ (CASE (CASEOPTION (GT a 1)) (CASERESULT 'big' 'small')) 'big')"},
    {kFilter, "CASE a + 1 WHEN b THEN CASE WHEN c THEN 1 END END = 1",
     "(EQ (CASE (CASEOPTION (EQ (ADD a 1) b)) (CASERESULT (CASE (CASEOPTION c) (CASERESULT 1 "
     "NULL)) NULL)) 1)"},
    // casts
    {kFilter, "CAST(Amount AS DECIMAL(10, 2)) > 0", "(GT (CAST:8/0 Amount 10 2) 0)"},
    {kFilter, "CAST(x AS VARCHAR(20)) = CAST(y, CHAR(3))", "(EQ (CAST:1/0 x 20) (CAST:1/31 y 3))"},
    {kFilter, "CAST(a AS INTEGER) = CAST(b AS MONEY)", "(EQ (CAST:6/0 a) (CAST:7/21 b))"},
    {kFilter, "CAST(d AS DATE) < CAST(t AS TIMESTAMP)", "(LT (CAST:2/0 d) (CAST:11/0 t))"},
    {kFilter, "CAST(m AS MEMO) = CAST(g AS GUID)", "(EQ (CAST:3/22 m) (CAST:1/50 g))"},
    {kFilter, "CAST(a = 1 AS BOOLEAN) = TRUE", "(EQ (CAST:4/0 (EQ a 1)) TRUE)"},
    // text search and tables
    {kFilter, "TEXTSEARCH('abc def' IN Notes)", "(TEXTSEARCH 'abc def' Notes)"},
    {kFilter, "TEXTOCCURS('abc', Notes) > 1", "(GT (TEXTOCCURS 'abc' Notes) 1)"},
    {kFilter, "ID = LASTAUTOINC('customer') OR ID = IDENT_CURRENT('orders')",
     "(OR (EQ ID (LASTAUTOINC 'customer')) (EQ ID (IDENTCURRENT 'orders')))"},
    // nesting
    {kFilter, "UPPER(SUBSTRING(TRIM(BOTH ' ' FROM Name) FROM 1 FOR LENGTH(Code))) = 'ABC'",
     "(EQ (UPPER (SUBSTRING (TRIMBOTH ' ' Name) 1 (LENGTH Code))) 'ABC')"},
    // select items, conditions and HAVING
    {kSelect, "*", "*"},
    {kSelect, "t.*", "t.*"},
    {kSelect, "COUNT(*)", "(COUNT *)"},
    {kSelect, "COUNT(t.*)", "(COUNT t.*)"},
    {kSelect, "SUM(Amount) + MIN(a) - MAX(a)", "(SUB (ADD (SUM Amount) (MIN a)) (MAX a))"},
    {kSelect, "AVG(x) * STDDEV(x) / RUNSUM(x)", "(DIV (MUL (AVG x) (STDDEV x)) (RUNSUM x))"},
    {kSelect, "LIST(Name, ',')", "(LIST Name ',')"},
    {kSelect, "LIST(Name)", "(LIST Name)"},
    {kSelect, "t.Amount", "t.Amount"},
    {kSelect, "[c:\\data\\customer.dat].Amount", "customer.Amount"},
    {kSelect, "[data/customer.DAT].[Order Date]", "customer.[Order Date]"},
    {kSelect, "[customer.idx].x", "[customer.idx].x"},
    {kSelect, "\"my table\".\"my column\"", "[my table].[my column]"},
    {kSelect, "SUM(IF(a IN (1, 2) THEN b ELSE 0))", "(SUM (IF (IN a 1 2) b 0))"},
    {kWhere, "t.a = s.b AND c = ?", "(AND (EQ t.a s.b) (EQ c ?))"},
    {kWhere, "a BETWEEN ? AND ?", "(BETWEEN a ? ?)"},
    {kHaving, "SUM(Amount) > 100", "(GT (SUM Amount) 100)"},
    // IF adds extended predicates to its arguments even where the context has none
    {32, "IF(a IN (1, 2), 1, 0)", "(IF (IN a 1 2) 1 0)"},
};

}  // namespace kolvex::test_corpus

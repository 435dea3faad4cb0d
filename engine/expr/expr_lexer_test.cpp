// The lexer: token kinds and values, lines and columns, keyword tests and the texts the
// SQL layer reads back.
#include <gtest/gtest.h>

#include <string>

#include "engine/expr/expr_parser.h"

namespace kolvex {
namespace {

// Every token of the text as "kind:value", kinds of single characters as their code.
std::string Tokens(const std::string& text) {
  TKOLVEXExprParser parser;
  parser.SetExpression(text, 1, 1);
  std::string out;
  // Token kinds are printed as numbers: 1 to 5 are identifier, bracket name, string, quoted name
  // and character code, 6 and 7 are integer and real, and anything else is the character's own
  // code, such as 61 for =.
  while (parser.NextToken() != ltEnd) {
    if (!out.empty()) out += " ";
    out += std::to_string(parser.Token()) + ":" + parser.TokenAsString();
  }
  return out;
}

TEST(ExprLexer, TokenKindsAndValues) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // The less obvious rows pin down where tokens end: a closing bracket is never doubled, 12east
  // splits after the exponent letter, 12.5.3 stays one real while .5.5 splits in two, and
  // two-character operators come out as separate characters.
  const Case cases[] = {
      {"", ""},
      {"  \t\r\n -- only a comment", ""},
      {"/* a */ /* b\n */", ""},
      {"Amount", "1:Amount"},
      {"a!$@b _x9", "1:a!$@b 1:_x9"},
      {"科目名=x", "1:科目名 61:= 1:x"},
      {"[Order Date]", "2:Order Date"},
      {"[a]]", "2:a 93:]"},
      {"'It''s'", "3:It's"},
      {"''''", "3:'"},
      {"\"a\"\"b\"", "4:a\"b"},
      {"[a''b]", "2:a'b"},
      {"#65 #", "5:#65 5:#"},
      {"12 12.5 1e5 1E-5 12. 12.5.3", "6:12 7:12.5 7:1e5 7:1E-5 7:12. 7:12.5.3"},
      {"1.5e+3", "7:1.5e+3"},
      {"1.5+3", "7:1.5 43:+ 6:3"},
      {"12+3", "6:12 43:+ 6:3"},
      {"12east", "7:12e 1:ast"},
      {".5 .5.5 .5e-2", "7:.5 7:.5 7:.5 7:.5e-2"},
      {"<> <= || ?", "60:< 62:> 60:< 61:= 124:| 124:| 63:?"},
      {"a--b\nc", "1:a 1:c"},
      {"a/*x*/b", "1:a 1:b"},
      {"a / b", "1:a 47:/ 1:b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(ExprLexer, LinesAndColumns) {
  TKOLVEXExprParser parser;
  parser.SetExpression("a\r\n  b\n\rc /* x\ny */ d 金額 e", 1, 1);
  std::string positions;
  while (parser.NextToken() != ltEnd)
    positions += parser.TokenLiteralString() + "@" + std::to_string(parser.CurLine()) + ":" +
                 std::to_string(parser.CurColumn()) + " ";
  EXPECT_EQ(positions, "a@1:1 b@2:3 c@4:1 d@5:6 金額@5:8 e@5:11 ");

  // The column offset applies to the first line only.
  parser.SetExpression("ab cd\nef", 3, 10);
  parser.NextToken();
  EXPECT_EQ(parser.CurLine(), 3);
  EXPECT_EQ(parser.CurColumn(), 10);
  parser.NextToken();
  // The a of the text sits at column 10, so c, three characters on, is at 13.
  EXPECT_EQ(parser.CurColumn(), 13);
  parser.MarkSaveToken();
  parser.NextToken();
  EXPECT_EQ(parser.CurLine(), 4);
  EXPECT_EQ(parser.CurColumn(), 1);
  // The saved token keeps its own line and column.
  EXPECT_EQ(parser.CurSaveTokenLine(), 3);
  EXPECT_EQ(parser.CurSaveTokenColumn(), 13);
  // The saved text reaches to the end of the current token, so it spans the line break.
  EXPECT_EQ(parser.SaveTokenLiteralString(), "cd\nef");
}

TEST(ExprLexer, KeywordsAreBareIdentifiersInAnyCase) {
  TKOLVEXExprParser parser;
  // The same word in five forms: only the first is a keyword, and the bracketed and quoted ones
  // are still symbols, which may serve as names.
  parser.SetExpression("and [AND] \"AND\" 'AND' Andy", 1, 1);
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenSymbol("AND"));
  EXPECT_TRUE(parser.TokenIsSymbol());
  parser.NextToken();
  EXPECT_FALSE(parser.CheckTokenSymbol("AND"));
  EXPECT_TRUE(parser.TokenIsSymbol());
  parser.NextToken();
  EXPECT_FALSE(parser.CheckTokenSymbol("AND"));
  parser.NextToken();
  EXPECT_FALSE(parser.CheckTokenSymbol("AND"));
  EXPECT_TRUE(parser.CheckTokenString("and"));
  EXPECT_FALSE(parser.TokenIsSymbol());
  parser.NextToken();
  EXPECT_FALSE(parser.CheckTokenSymbol("AND"));
  EXPECT_TRUE(parser.SkipToken(ltIdentifier));
  // The first skip moved on to the end of the text, so a second one finds no identifier and leaves
  // the lexer where it is.
  EXPECT_FALSE(parser.SkipToken(ltIdentifier));
  EXPECT_TRUE(parser.CheckToken(ltEnd));
  EXPECT_EQ(parser.NextToken(), ltEnd);  // stays at the end
}

TEST(ExprLexer, StatementAndExpressionTexts) {
  TKOLVEXExprParser parser;
  parser.SetExpression("SELECT a +\r\n b\n FROM t", 1, 1);
  parser.NextToken();
  parser.MarkStatement();
  parser.NextToken();
  parser.MarkExpression();
  while (!parser.CheckTokenSymbol("FROM")) parser.NextToken();
  // FROM is the current token here, and both texts stop at the end of the token before it. The
  // expression has its line break removed, while the statement keeps it.
  EXPECT_EQ(parser.ExpressionAsString(), "a + b");
  EXPECT_EQ(parser.StatementAsString(), "SELECT a +\r\n b");
  EXPECT_EQ(parser.GetExpression(), "SELECT a +\r\n b\n FROM t");

  // The text ends at its first zero byte.
  parser.SetExpression(std::string("a\0b", 3), 1, 1);
  // The string was built with an explicit length of 3, so the b after the zero byte is really
  // passed in and must not be read.
  EXPECT_EQ(parser.NextToken(), ltIdentifier);
  EXPECT_EQ(parser.NextToken(), ltEnd);
}

}  // namespace
}  // namespace kolvex

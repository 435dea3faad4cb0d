// The import tokenizer: tokens and their values, line and column bookkeeping, and the
// texts and positions of its errors.
#include "engine/core/text/import_parser.h"

#include <gtest/gtest.h>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"

namespace kolvex {
namespace {

// Exercises the import tokenizer through Parser, a subclass with fixed error settings. The token
// tests mostly go through Tokens, which reads a text to its end and returns kinds and values for
// comparison as a whole list. The error tests run a parser step inside Catch, which turns the
// exception into a plain value that can be compared field by field. Line counting is shared work:
// the reader has to call IncLine after each LF token, and the helpers and tests here do so
// wherever a later line number matters.
struct Token {
  int kind;
  std::string value;
  bool operator==(const Token&) const = default;
};

// Lets a failed comparison print kinds and values in readable form. The kind appears as a number,
// so a comma token shows as 44.
std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << "{" << t.kind << ", \"" << t.value << "\"}";
}

// A parser set up as the importer sets it up.
class Parser : public TKOLVEXImportParser {
 public:
  // The error fields set here come back in the Errors test: the context ends each message as "in
  // import data", and the table and database names are compared too. Changing one means changing
  // the expected rows.
  explicit Parser(char delimiter = ',') : TKOLVEXImportParser(nullptr) {
    FFieldDelimiter = delimiter;
    FErrorCode = KOLVEX_IMPORTERROR;
    FErrorTableName = "customer";
    FErrorDBName = "AAA";
    FErrorContext = "import data";
  }
};

// Every token up to the end of the text, calling IncLine after each LF.
std::vector<Token> Tokens(const char* text, char delimiter = ',') {
  Parser p(delimiter);
  p.SetExpression(text);
  std::vector<Token> out;
  for (;;) {
    const char kind = p.NextToken();
    // Recorded before the check for the end, so each list closes with {0, ""} and a table row must
    // include that token.
    out.push_back({kind, p.TokenAsString()});
    if (kind == 0) break;
    if (kind == '\n') p.IncLine();
  }
  return out;
}

TEST(ImportParser, TokenTable) {
  const int V = TKOLVEXImportParser::tkValue, S = TKOLVEXImportParser::tkSingleQuoted,
            D = TKOLVEXImportParser::tkDoubleQuoted;
  struct Case {
    const char* text;
    char delimiter;
    std::vector<Token> tokens;
  };
  // A delimiter or line-end character is its own kind, while values carry one of the three tk
  // kinds. An empty field gives no value token, just two delimiters in a row, but '' gives a
  // quoted token with an empty value. Leading blanks go and trailing ones stay ("   x  " gives "x
  // "). A quote inside an unquoted value is plain text, yet a doubled one still shrinks to one.
  const Case cases[] = {
      {"a,'b,c',\"d\"\"e\"", ',',
       {{V, "a"}, {',', ","}, {S, "b,c"}, {',', ","}, {D, "d\"e"}, {0, ""}}},
      {"a,,b", ',', {{V, "a"}, {',', ","}, {',', ","}, {V, "b"}, {0, ""}}},
      {"   x  ,y", ',', {{V, "x  "}, {',', ","}, {V, "y"}, {0, ""}}},
      {"'it''s',''", ',', {{S, "it's"}, {',', ","}, {S, ""}, {0, ""}}},
      {"a\r\nb", ',', {{V, "a"}, {'\r', "\r"}, {'\n', "\n"}, {V, "b"}, {0, ""}}},
      {"ab'c\"d", ',', {{V, "ab'c\"d"}, {0, ""}}},
      {"a''b", ',', {{V, "a'b"}, {0, ""}}},
      {"1\t2", '\t', {{V, "1"}, {'\t', "\t"}, {V, "2"}, {0, ""}}},
      {"", ',', {{0, ""}}},
      // Blank-delimited text: the blanks are delimiters, not skipped.
      {"a  b", ' ', {{V, "a"}, {' ', " "}, {' ', " "}, {V, "b"}, {0, ""}}},
      // Japanese values stay whole.
      {"\xE5\x8F\x8E\xE5\x85\xA5,'\xE6\x94\xAF,\xE5\x87\xBA'", ',',
       {{V, "\xE5\x8F\x8E\xE5\x85\xA5"}, {',', ","}, {S, "\xE6\x94\xAF,\xE5\x87\xBA"}, {0, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text, c.delimiter), c.tokens) << c.text;
}

TEST(ImportParser, DelimiterByteInsideACharacterIsNoDelimiter) {
  // With the byte 0x81 as delimiter, あ (E3 81 82) stays one value; a stray 0x81 splits.
  const std::vector<Token> tokens = Tokens("\xE3\x81\x82\x81x", '\x81');
  // Value, delimiter, x and the end token make four. This has to be an ASSERT, because the lines
  // below index the vector and must not run on a shorter one.
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0], (Token{1, "\xE3\x81\x82"}));
  // Both sides come from a char, so the comparison holds whether the platform's char is signed or
  // not.
  EXPECT_EQ(tokens[1].kind, '\x81');
  EXPECT_EQ(tokens[2], (Token{1, "x"}));
}

TEST(ImportParser, EndOfTextStaysPut) {
  Parser p;
  p.SetExpression("a");
  EXPECT_EQ(p.NextToken(), TKOLVEXImportParser::tkValue);
  // Reading past the end is harmless and repeatable: kind 0, no text, and a column that stays at
  // 2, one past the single character.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.NextToken(), 0);
    EXPECT_EQ(p.TokenLiteralString(), "");
    EXPECT_EQ(p.CurColumn(), 2);
  }
}

TEST(ImportParser, LinesAndColumns) {
  Parser p;
  p.SetExpression("\xE6\x97\xA5\xE4\xBB\x98,ab\nc");  // 日付,ab LF c
  EXPECT_EQ(p.NextToken(), TKOLVEXImportParser::tkValue);
  EXPECT_EQ(p.CurColumn(), 1);
  p.NextToken();
  EXPECT_EQ(p.CurColumn(), 3);  // characters, not bytes
  p.NextToken();
  EXPECT_EQ(p.CurColumn(), 4);
  // The symbol check ignores case, whereas the string check below fails even on the exact text,
  // the token being an unquoted value.
  EXPECT_TRUE(p.CheckTokenSymbol("AB"));
  EXPECT_FALSE(p.CheckTokenString("ab"));
  EXPECT_EQ(p.NextToken(), '\n');
  p.IncLine();
  EXPECT_EQ(p.CurLine(), 2);
  p.NextToken();
  EXPECT_EQ(p.CurColumn(), 1);
  EXPECT_TRUE(p.CheckToken(TKOLVEXImportParser::tkValue));
}

struct RaisedError {
  uint16_t code;
  std::string message;
  int32_t line, column;
  std::string table, database;
  bool operator==(const RaisedError&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RaisedError& e) {
  return os << e.code << " \"" << e.message << "\" line " << e.line << " column " << e.column
            << " " << e.table << " " << e.database;
}

// Exceptions of other types pass through and fail the test. When nothing is thrown the result is
// an empty RaisedError, whose blank message matches no expected row.
template <typename F>
RaisedError Catch(F&& f) {
  try {
    f();
  } catch (const EKOLVEXEngineError& e) {
    return {e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn, e.ErrorTableName,
            e.ErrorDatabaseName};
  }
  return {};
}

TEST(ImportParser, Errors) {
  struct Case {
    const char* text;
    int tokensBefore;  // tokens read before the failing step
    int step;          // 0 NextToken, 1 ExpectedToken(','), 2 ExpectedExpression, 3 Invalid
                       // expression, 4 Invalid
    RaisedError error;
  };
  // The position is that of the current token's start: in "x,'abc" the open quote is at column 3.
  // At the end of the text or at a CR the wording is "Missing ...", otherwise "Expected ... but
  // instead found ...". In the second row the doubled quote counts as text, so the string never
  // closes.
  const Case cases[] = {
      {"x,'abc\ny", 2, 0,
       {KOLVEX_IMPORTERROR, "Expected ' but instead found 'abc in import data", 1, 3, "customer", "AAA"}},
      {"\"ab\"\"", 0, 0,
       {KOLVEX_IMPORTERROR, "Expected \" but instead found \"ab\"\" in import data", 1, 1, "customer", "AAA"}},
      {"a\nb c", 3, 1,
       {KOLVEX_IMPORTERROR, "Expected , but instead found b c in import data", 2, 1, "customer", "AAA"}},
      {"a", 2, 1, {KOLVEX_IMPORTERROR, "Missing , in import data", 1, 2, "customer", "AAA"}},
      {"a\r", 2, 1, {KOLVEX_IMPORTERROR, "Missing , in import data", 1, 2, "customer", "AAA"}},
      {"a", 2, 2, {KOLVEX_IMPORTERROR, "Missing value in import data", 1, 2, "customer", "AAA"}},
      {"a,b", 2, 2,
       {KOLVEX_IMPORTERROR, "Expected value but instead found , in import data", 1, 2, "customer", "AAA"}},
      {"zz", 1, 3,
       {KOLVEX_IMPORTERROR, "Invalid expression zz found  in import data", 1, 1, "customer", "AAA"}},
      {"zz", 1, 4, {KOLVEX_IMPORTERROR, "Too many fields in import data", 1, 1, "customer", "AAA"}},
  };
  for (const Case& c : cases) {
    Parser p;
    p.SetExpression(c.text);
    // The preparatory reads run inside Catch as well, so an error raised too early shows up as a
    // mismatch in its row.
    RaisedError e = Catch([&] {
      for (int i = 0; i < c.tokensBefore; ++i)
        if (p.NextToken() == '\n') p.IncLine();
      switch (c.step) {
        case 0: p.NextToken(); break;
        case 1: p.ExpectedTokenError(','); break;
        case 2: p.ExpectedExpressionError("value"); break;
        case 3: p.InvalidExpressionError(); break;
        default: p.InvalidError("Too many fields"); break;
      }
    });
    EXPECT_EQ(e, c.error) << c.text;
  }
}

TEST(ImportParser, UnterminatedStringStopsAtTheLineEnd) {
  Parser p;
  p.SetExpression("'it''s\nnext");
  // The throw leaves the token filled in: its literal keeps the quotes as written, its value has
  // them resolved.
  EXPECT_THROW(p.NextToken(), EKOLVEXEngineError);
  EXPECT_EQ(p.Token(), TKOLVEXImportParser::tkSingleQuoted);
  EXPECT_EQ(p.TokenLiteralString(), "'it''s");
  EXPECT_EQ(p.TokenAsString(), "it's");
  // The line end is still there for the importer.
  EXPECT_EQ(p.NextToken(), '\n');
}

}  // namespace
}  // namespace kolvex

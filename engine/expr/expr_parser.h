// The lexer and recursive-descent parser of the engine's expression language, one object
// for both halves: the SQL layer drives the same token tests to parse whole statements.
// The lexer is in expr_lexer.cpp, the grammar in expr_parser.cpp and the function and
// data-type syntax in expr_parser_functions.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/expr/expr_sql.h"
#include "engine/expr/expr_token.h"
#include "engine/expr/expr_tree.h"

namespace kolvex {

// Kinds of the current token. Any other kind is a single character whose code is the
// kind; characters 1 to 32 are blanks, so they never collide with these.
enum : uint8_t {
  ltEnd = 0,
  ltIdentifier = 1,
  ltBracketName = 2,
  ltString = 3,
  ltQuotedName = 4,
  ltCharCode = 5,
  ltInteger = 6,
  ltReal = 7,
};

enum TKOLVEXParseModifiers : uint8_t {
  pmAllowAggregates = 0,      // SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT, LIST
  pmAllowAllFields = 1,       // "*" and qualifier."*" as a column
  pmAllowExtPredicates = 2,   // BETWEEN, LIKE, IN, IS NULL and their NOT forms
  pmAllowParameters = 3,      // the "?" marker
  pmAllowSubSelects = 4,      // IN (SELECT ...) and NOT IN (SELECT ...)
  pmAllowTableQualifier = 5,  // qualifier.column
};

// A set of parse modifiers; bit n is modifier n (a filter passes 4, a select item 39).
class TKOLVEXParseOptions {
 public:
  constexpr TKOLVEXParseOptions() = default;
  constexpr TKOLVEXParseOptions(std::initializer_list<TKOLVEXParseModifiers> Modifiers) {
    for (TKOLVEXParseModifiers m : Modifiers) FBits = static_cast<uint8_t>(FBits | (1u << m));
  }
  static constexpr TKOLVEXParseOptions FromBits(uint8_t Bits) {
    TKOLVEXParseOptions o;
    o.FBits = Bits;
    return o;
  }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool Contains(TKOLVEXParseModifiers m) const { return (FBits >> m) & 1u; }
  constexpr TKOLVEXParseOptions operator+(TKOLVEXParseModifiers m) const {
    return FromBits(static_cast<uint8_t>(FBits | (1u << m)));
  }
  constexpr TKOLVEXParseOptions operator-(TKOLVEXParseModifiers m) const {
    return FromBits(static_cast<uint8_t>(FBits & ~(1u << m)));
  }
  constexpr bool operator==(const TKOLVEXParseOptions&) const = default;

 private:
  uint8_t FBits = 0;
};

// Deepest nesting of parentheses and function calls the parser follows; deeper input is
// refused rather than allowed to exhaust the stack.
inline constexpr int32_t kMaxParseNesting = 256;

class TKOLVEXExprParser {
 public:
  explicit TKOLVEXExprParser(TKOLVEXExprObject* Owner = nullptr);
  virtual ~TKOLVEXExprParser();
  TKOLVEXExprParser(const TKOLVEXExprParser&) = delete;
  TKOLVEXExprParser& operator=(const TKOLVEXExprParser&) = delete;

  // --- settings, filled in by the owner before each use ---------------------------
  TKOLVEXExprObject* FOwner = nullptr;  // the cursor or statement; not owned
  uint16_t FErrorCode = 0;              // code of every error raised
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;                    // ends every message: "filter expression", ...
  TKOLVEXExprObject* FObjectContext = nullptr;  // stored in every new node; not owned

  // --- lexer --------------------------------------------------------------------------
  void ClearExpression();
  // Takes a private copy of the text (up to its first zero byte) and starts before its
  // first token; lines count from LineOffset, columns of line 1 from ColumnOffset.
  void SetExpression(const std::string& ExpressionBuffer, int32_t LineOffset,
                     int32_t ColumnOffset);
  // Reads the next token and returns its kind.
  uint8_t NextToken();
  std::string GetExpression() const;
  uint8_t Token() const { return FToken; }
  int32_t CurLine() const { return FCurLine; }
  // Column of the current token; columns count characters, not bytes.
  int32_t CurColumn() const;
  int32_t CurSaveTokenLine() const { return FCurSaveTokenLine; }
  int32_t CurSaveTokenColumn() const;

  void MarkStatement() { FStatementPtr = FTokenPtr; }
  void MarkExpression() { FExpressionPtr = FTokenPtr; }
  // The marks as positions, so that a caller whose parse nests another statement (a
  // sub-select) can put its own mark back before reading its text.
  int32_t GetStatementMark() const { return FStatementPtr; }
  void SetStatementMark(int32_t Mark) { FStatementPtr = Mark; }
  int32_t GetExpressionMark() const { return FExpressionPtr; }
  void SetExpressionMark(int32_t Mark) { FExpressionPtr = Mark; }
  void MarkSaveToken();

  std::string TokenLiteralString() const;      // raw text of the current token
  std::string SaveTokenLiteralString() const;  // raw text from the saved token on
  std::string TokenAsString() const;           // value: delimiters off, doubled quotes undone
  std::string StatementAsString() const;       // statement start to the previous token's end
  std::string ExpressionAsString() const;      // the same from the expression mark, no CR/LF

  bool TokenIsSymbol() const;  // a name: identifier, bracketed or double-quoted
  bool TokenIsString() const { return FToken == ltString; }
  // Keyword test: a bare identifier equal to Value ignoring case.
  bool CheckTokenSymbol(const char* Value) const;
  bool CheckTokenString(const char* Value) const;
  bool CheckToken(uint8_t Value) const { return FToken == Value; }
  bool SkipToken(uint8_t Value);
  void ErrorIfNotToken(uint8_t Value);
  void ErrorIfNotSkipToken(uint8_t Value);
  void ErrorIfNotSymbol(const char* Value);

  // A new node carrying the saved token's literal, line and column and the object context.
  TKOLVEXExprToken* GetNewExpToken();

  [[noreturn]] void ExpectedTokenError(uint8_t ExpectedToken);
  [[noreturn]] void ExpectedExpressionError(const std::string& ExpectedExpression, bool Saved);
  [[noreturn]] void InvalidExpressionError(bool Saved);

  // --- grammar --------------------------------------------------------------------------
  // Each level starts at the current token and returns a new tree owned by the caller,
  // leaving the first token that cannot continue it as the current token.
  TKOLVEXExprToken* ParseExpression1(TKOLVEXParseOptions ParseOptions);  // OR
  TKOLVEXExprToken* ParseExpression2(TKOLVEXParseOptions ParseOptions);  // AND
  TKOLVEXExprToken* ParseExpression3(TKOLVEXParseOptions ParseOptions);  // NOT
  TKOLVEXExprToken* ParseExpression4(TKOLVEXParseOptions ParseOptions);  // comparison, predicate
  TKOLVEXExprToken* ParseExpression5(TKOLVEXParseOptions ParseOptions);  // + - ||
  TKOLVEXExprToken* ParseExpression6(TKOLVEXParseOptions ParseOptions);  // * / MOD
  TKOLVEXExprToken* ParseExpression7(TKOLVEXParseOptions ParseOptions);  // unary sign
  TKOLVEXExprToken* ParseExpression8(TKOLVEXParseOptions ParseOptions);  // primary
  // Reads an SQL data type into FieldToken (type, sub-type, length or precision as
  // argument 1, scale as argument 2). No type word: false when IgnoreMissing, else error.
  bool ParseDataTypeExpression(TKOLVEXExprToken* FieldToken, TKOLVEXParseOptions ParseOptions,
                               bool IgnoreMissing);
  // Refuses "*" as an operand of an operator.
  void RejectAllFieldsOperand(const TKOLVEXExprToken* Token);

  // A whole filter: sets the text at line 1, column 1, parses it with the filter options
  // and requires the end of the text after it.
  TKOLVEXExprToken* ParseFilter(const std::string& FilterText);

 private:
  class LevelScope;

  char At(int32_t Pos) const { return FExpression.c_str()[Pos]; }
  int32_t ColumnOf(int32_t LineStart, int32_t Pos, int32_t ColumnOffset) const;
  void NewLine();
  void SkipBlanksAndComments();
  void ReadDelimited(char Close, uint8_t Kind);
  void ReadNumber();
  [[noreturn]] void RaiseParseError(const std::string& Message, int32_t Line, int32_t Column);

  // A node of the given kind made from the saved token.
  TKOLVEXExprTree NewNode(TKOLVEXExprTokenType Type, TKOLVEXExprOperator Operator);
  using Level = TKOLVEXExprToken* (TKOLVEXExprParser::*)(TKOLVEXParseOptions);
  TKOLVEXExprTree BinaryNode(TKOLVEXExprTree Left, TKOLVEXExprOperator Operator, Level Next,
                             TKOLVEXParseOptions ParseOptions);
  TKOLVEXExprTree ParsePredicate(TKOLVEXExprTree Left, TKOLVEXParseOptions ParseOptions);
  TKOLVEXExprTree ParseIsNull(TKOLVEXExprTree Left, TKOLVEXParseOptions ParseOptions);
  void ParseSubSelect(TKOLVEXExprToken* Node, bool Negated, TKOLVEXParseOptions ParseOptions);
  TKOLVEXExprTree ParseIdentifier(TKOLVEXParseOptions ParseOptions);
  TKOLVEXExprTree ParseColumn(TKOLVEXParseOptions ParseOptions);
  TKOLVEXExprTree ParseConstant();
  // Aggregates and built-in functions; an empty tree when the identifier names none.
  TKOLVEXExprTree ParseFunction(TKOLVEXParseOptions ParseOptions);
  TKOLVEXExprTree ParseCustomFunction(TKOLVEXParseOptions ParseOptions);
  TKOLVEXExprTree ParseCase(TKOLVEXParseOptions ParseOptions);
  // The keyword or a comma, else the expected-expression error with Expected.
  void SkipKeywordOrComma(const char* Keyword, const char* Expected);

  // --- text and positions (byte offsets into FExpression) ---------------------------
  int32_t FSize = 0;            // length of the copy with its terminating zero; 0: none
  std::string FExpression;      // private copy of the text
  int32_t FPtr = 0;             // read position: after the current token
  int32_t FTokenPtr = 0;        // start of the current token
  int32_t FSaveTokenPtr = 0;    // start of the saved token
  uint8_t FToken = ltEnd;       // kind of the current token
  int32_t FStringPtr = 0;       // after the closing delimiter of a delimited token
  int32_t FStatementPtr = 0;
  int32_t FExpressionPtr = 0;
  int32_t FLastPtr = 0;         // end of the previous token
  int32_t FCurLine = 0;         // line of the read position
  int32_t FLinePtr = 0;         // start of the current line
  int32_t FCurSaveTokenLine = 0;
  int32_t FSaveLinePtr = 0;
  int32_t FColumnOffset = 0;    // added to a position's character offset in its line
  int32_t FSaveColumnOffset = 0;
  // Last column count: line start, position and characters from the one to the other.
  mutable int32_t FColumnCacheLine = -1, FColumnCachePos = 0, FColumnCacheCount = 0;

  // --- recursion bookkeeping -------------------------------------------------------------
  int32_t FActiveLevels = 0;    // ParseExpression calls on the stack
  int32_t FPrimaryNesting = 0;  // ParseExpression8 calls on the stack
  int32_t FOuterStartPtr = 0, FOuterStartLine = 0, FOuterStartLinePtr = 0,
          FOuterStartColumnOffset = 0;
};

}  // namespace kolvex

// The tokenizer of delimited import text: quoted strings, bare values, the field
// delimiter and line ends, with line and column bookkeeping for the import's errors.
//
// It reads a zero-terminated UTF-8 text that the importer owns and never writes to it.
// Columns count characters, not bytes, from 1 at the start of the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

class TKOLVEXImportParser {
 public:
  // Token kinds; any other kind is the code of the terminator that forms the token:
  // 0 (end of text), 10 (LF), 13 (CR) or the field delimiter.
  static constexpr char tkValue = 1;          // a bare value
  static constexpr char tkSingleQuoted = 3;   // a string in single quotes
  static constexpr char tkDoubleQuoted = 4;   // a string in double quotes

  explicit TKOLVEXImportParser(void* Owner);
  ~TKOLVEXImportParser();
  TKOLVEXImportParser(const TKOLVEXImportParser&) = delete;
  TKOLVEXImportParser& operator=(const TKOLVEXImportParser&) = delete;

  // Starts on a zero-terminated text: line 1, no token.
  void SetExpression(const char* ExpressionBuffer);
  // Reads the next token and returns its kind. An unterminated quoted string raises
  // the import error naming the missing quote.
  char NextToken();
  // Called by the importer after it consumed a line end.
  void IncLine();
  int32_t CurColumn() const;
  int32_t CurLine() const { return FCurLine; }
  char Token() const { return FToken; }
  void SkipBlanks();

  bool CheckToken(char Value) const { return FToken == Value; }
  // A bare value (CheckTokenSymbol) or a quoted string (CheckTokenString) whose value
  // equals Value without regard to case.
  bool CheckTokenSymbol(std::string_view Value) const;
  bool CheckTokenString(std::string_view Value) const;
  // The raw characters of the token.
  std::string TokenLiteralString() const;
  // A quoted string's characters between its quotes with doubled quotes made single;
  // any other token's raw text with doubled quotes of both kinds made single.
  std::string TokenAsString() const;

  // Each raises the engine error FErrorCode with the message, the column and line of the
  // current token, FErrorTableName and FErrorDBName.
  [[noreturn]] void ExpectedTokenError(char ExpectedToken) const;
  [[noreturn]] void ExpectedExpressionError(const std::string& ExpectedExpression) const;
  [[noreturn]] void InvalidExpressionError() const;
  [[noreturn]] void InvalidError(const std::string& InvalidMessage) const;

  // Set by the importer.
  void* FOwner;
  char FFieldDelimiter = ',';
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;

 private:
  bool IsTerminator(const char* P) const;
  [[noreturn]] void Raise(const std::string& Message) const;

  const char* FExpression = nullptr;  // start of the text
  const char* FPtr = nullptr;         // scan position
  const char* FTokenPtr = nullptr;    // start of the current token
  char FToken = 0;                    // kind of the current token
  const char* FStringPtr = nullptr;   // just behind the closing quote of a string
  bool FStringClosed = false;         // the current string has its closing quote
  int32_t FCurLine = 0;
  const char* FLinePtr = nullptr;     // start of the current line
};

}  // namespace kolvex

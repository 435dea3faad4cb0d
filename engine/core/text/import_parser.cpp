// The delimited-text import tokenizer.
#include "engine/core/text/import_parser.h"

#include "engine/core/engine_error.h"
#include "engine/core/text/locale.h"

namespace kolvex {
namespace {

// Doubled quotes of both kinds made single.
std::string UndoubleQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if ((s[i] == '\'' || s[i] == '"') && i + 1 < s.size() && s[i + 1] == s[i]) ++i;
  }
  return out;
}

}  // namespace

TKOLVEXImportParser::TKOLVEXImportParser(void* Owner) : FOwner(Owner) {}

TKOLVEXImportParser::~TKOLVEXImportParser() {
  FExpression = FPtr = FTokenPtr = FStringPtr = FLinePtr = nullptr;
}

void TKOLVEXImportParser::SetExpression(const char* ExpressionBuffer) {
  FExpression = FPtr = FTokenPtr = FStringPtr = FLinePtr = ExpressionBuffer;
  FToken = 0;
  FCurLine = 1;
}

void TKOLVEXImportParser::IncLine() {
  ++FCurLine;
  FLinePtr = FPtr;
}

int32_t TKOLVEXImportParser::CurColumn() const {
  int32_t column = 1;
  for (const char* p = FLinePtr; p < FTokenPtr && *p != 0; NextChar(true, p)) ++column;
  return column;
}

void TKOLVEXImportParser::SkipBlanks() {
  // A blank that is the field delimiter is a token, not a blank.
  while (*FPtr == ' ' && FFieldDelimiter != ' ') ++FPtr;
}

bool TKOLVEXImportParser::IsTerminator(const char* P) const {
  const char c = *P;
  if (c == 0 || c == '\n' || c == '\r') return true;
  // The delimiter counts only as a character of its own, never as a byte of a longer one.
  return c == FFieldDelimiter && Utf8CharLength(P) == 1;
}

char TKOLVEXImportParser::NextToken() {
  SkipBlanks();
  FTokenPtr = FPtr;
  const char c = *FPtr;
  if (c == '\'' || c == '"') {
    FToken = c == '\'' ? tkSingleQuoted : tkDoubleQuoted;
    // Quotes, line ends and the terminator are ASCII, and no byte of a longer UTF-8
    // sequence equals them, so the scan may go byte by byte.
    const char* p = FPtr + 1;
    for (;;) {
      if (*p == c) {
        if (p[1] == c) {
          p += 2;
          continue;
        }
        FPtr = FStringPtr = p + 1;
        FStringClosed = true;
        return FToken;
      }
      if (*p == 0 || *p == '\n' || *p == '\r') {
        FPtr = FStringPtr = p;
        FStringClosed = false;
        ExpectedTokenError(c);
      }
      ++p;
    }
  }
  if (IsTerminator(FPtr)) {
    FToken = c;
    if (c != 0) ++FPtr;
    return FToken;
  }
  // A bare value keeps its trailing blanks and any quotes inside it.
  while (!IsTerminator(FPtr)) NextChar(true, FPtr);
  FToken = tkValue;
  return FToken;
}

std::string TKOLVEXImportParser::TokenLiteralString() const {
  return std::string(FTokenPtr, static_cast<size_t>(FPtr - FTokenPtr));
}

std::string TKOLVEXImportParser::TokenAsString() const {
  if (FToken == tkSingleQuoted || FToken == tkDoubleQuoted) {
    const char quote = FToken == tkSingleQuoted ? '\'' : '"';
    // Between the opening quote and the closing one (or where an unterminated string
    // stopped).
    const char* end = FStringClosed ? FStringPtr - 1 : FStringPtr;
    std::string out;
    for (const char* p = FTokenPtr + 1; p < end; ++p) {
      out += *p;
      if (*p == quote && p + 1 < end && p[1] == quote) ++p;
    }
    return out;
  }
  return UndoubleQuotes(TokenLiteralString());
}

bool TKOLVEXImportParser::CheckTokenSymbol(std::string_view Value) const {
  return FToken == tkValue && CompareNames(TokenAsString(), Value) == 0;
}

bool TKOLVEXImportParser::CheckTokenString(std::string_view Value) const {
  return (FToken == tkSingleQuoted || FToken == tkDoubleQuoted) &&
         CompareNames(TokenAsString(), Value) == 0;
}

void TKOLVEXImportParser::Raise(const std::string& Message) const {
  ErrorContext c;
  c.Message = Message;
  c.Column = CurColumn();
  c.Line = FCurLine;
  c.TableName = FErrorTableName;
  c.DatabaseName = FErrorDBName;
  RaiseEngineError(FErrorCode, c);
}

void TKOLVEXImportParser::ExpectedTokenError(char ExpectedToken) const {
  const char at = *FTokenPtr;
  const std::string expected(1, ExpectedToken);
  if (at == 0 || at == '\n' || at == '\r') Raise("Missing " + expected + " in " + FErrorContext);
  Raise("Expected " + expected + " but instead found " + TokenLiteralString() + " in " + FErrorContext);
}

void TKOLVEXImportParser::ExpectedExpressionError(const std::string& ExpectedExpression) const {
  if (*FTokenPtr == 0) Raise("Missing " + ExpectedExpression + " in " + FErrorContext);
  Raise("Expected " + ExpectedExpression + " but instead found " + TokenLiteralString() + " in " +
        FErrorContext);
}

void TKOLVEXImportParser::InvalidExpressionError() const {
  Raise("Invalid expression " + TokenLiteralString() + " found " + " in " + FErrorContext);
}

void TKOLVEXImportParser::InvalidError(const std::string& InvalidMessage) const {
  Raise(InvalidMessage + " in " + FErrorContext);
}

}  // namespace kolvex

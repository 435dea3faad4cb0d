// The lexer half of the expression parser: tokens, blanks and comments, lines and
// columns, the token tests the SQL layer shares, and the three error forms.
#include <cstring>

#include "engine/core/sessions/engine_manager.h"
#include "engine/expr/expr_parser.h"

#include <memory>
#include "engine/expr/expr_text.h"

namespace kolvex {

using namespace expr_text;

namespace {

// Turns expression text into tokens on demand and reports parse errors with their line and column.
// All positions are byte offsets into one owned copy of the text: SetExpression resets them,
// NextToken moves them past blanks and comments and over one token, and the text functions cut
// substrings between them. A token can be marked with MarkSaveToken so that later messages and
// tree nodes refer to where a construct began. The error functions read the current or marked
// token, so they must be called before the lexer moves on.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

TKOLVEXExprParser::TKOLVEXExprParser(TKOLVEXExprObject* Owner) : FOwner(Owner) {}

TKOLVEXExprParser::~TKOLVEXExprParser() { ClearExpression(); }

void TKOLVEXExprParser::ClearExpression() {
  // FSize counts the terminating zero, so even an empty text that was set has size 1; 0 means that
  // no text is set and there is nothing to clear.
  if (FSize == 0) return;
  FExpression.clear();
  FPtr = FTokenPtr = FStringPtr = FStatementPtr = FExpressionPtr = FLastPtr = 0;
  FToken = ltEnd;
  FSize = 0;
  FLinePtr = 0;
  FCurLine = 0;
  FColumnCacheLine = -1;
}

void TKOLVEXExprParser::SetExpression(const std::string& ExpressionBuffer, int32_t LineOffset,
                                      int32_t ColumnOffset) {
  ClearExpression();
  // The text ends at its first zero byte, as every reader of it expects.
  FExpression.assign(ExpressionBuffer.c_str());
  FSize = static_cast<int32_t>(FExpression.size()) + 1;
  FPtr = FTokenPtr = FStringPtr = FLinePtr = 0;
  FSaveTokenPtr = FSaveLinePtr = FStatementPtr = FExpressionPtr = FLastPtr = 0;
  FToken = ltEnd;
  // Line starts are offsets from 0 up, so -1 matches none and forces a fresh count. Without this,
  // a new text whose line starts at the same offset would reuse the old text's count.
  FColumnCacheLine = -1;
  FCurLine = FCurSaveTokenLine = LineOffset;
  FColumnOffset = FSaveColumnOffset = ColumnOffset;
}

std::string TKOLVEXExprParser::GetExpression() const { return FExpression; }

int32_t TKOLVEXExprParser::ColumnOf(int32_t LineStart, int32_t Pos, int32_t ColumnOffset) const {
  // Characters, not bytes: a Japanese name is as many columns as it has characters.
  // Positions asked for move along the line, so counting starts from the last answer.
  if (Pos < LineStart) {
    int32_t count = 0;
    for (int32_t i = Pos; i < LineStart; ++i)
      if (!IsContinuationByte(At(i))) ++count;
    return ColumnOffset - count;
  }
  // The cached count leaves out the column offset, which is added on return, so only a change of
  // line makes it stale.
  if (LineStart != FColumnCacheLine) {
    FColumnCacheLine = LineStart;
    FColumnCachePos = LineStart;
    FColumnCacheCount = 0;
  }
  for (; FColumnCachePos < Pos; ++FColumnCachePos)
    if (!IsContinuationByte(At(FColumnCachePos))) ++FColumnCacheCount;
  for (; FColumnCachePos > Pos; --FColumnCachePos)
    if (!IsContinuationByte(At(FColumnCachePos - 1))) --FColumnCacheCount;
  return FColumnCacheCount + ColumnOffset;
}

int32_t TKOLVEXExprParser::CurColumn() const {
  return ColumnOf(FLinePtr, FTokenPtr, FColumnOffset);
}

int32_t TKOLVEXExprParser::CurSaveTokenColumn() const {
  return ColumnOf(FSaveLinePtr, FSaveTokenPtr, FSaveColumnOffset);
}

// Records the line start and column offset along with the position, because NewLine changes both
// and the saved column could not be worked out afterwards.
void TKOLVEXExprParser::MarkSaveToken() {
  FSaveTokenPtr = FTokenPtr;
  FCurSaveTokenLine = FCurLine;
  FSaveLinePtr = FLinePtr;
  FSaveColumnOffset = FColumnOffset;
}

// Must be called after FPtr has passed the line break, as the new line starts at FPtr. The
// caller's column offset holds for the first line only, so it falls back to 1 here.
void TKOLVEXExprParser::NewLine() {
  ++FCurLine;
  FLinePtr = FPtr;
  FColumnOffset = 1;
}

void TKOLVEXExprParser::SkipBlanksAndComments() {
  for (;;) {
    char c = At(FPtr);
    // Every character from 1 to 32 is a blank. Zero is left out because it marks the end of the
    // text.
    if (c >= 1 && static_cast<unsigned char>(c) <= 32) {
      ++FPtr;
      if (c == '\r') {
        // CR LF is taken as one line break, while LF CR counts as two.
        if (At(FPtr) == '\n') ++FPtr;
        NewLine();
      } else if (c == '\n') {
        NewLine();
      }
    } else if (c == '-' && At(FPtr + 1) == '-') {
      // The line break itself is left for the next round of the loop, which counts the line.
      FPtr += 2;
      while (At(FPtr) != 0 && At(FPtr) != '\r' && At(FPtr) != '\n') ++FPtr;
    } else if (c == '/' && At(FPtr + 1) == '*') {
      FPtr += 2;
      for (;;) {
        char d = At(FPtr);
        if (d == 0) {
          // The token start is still that of the token before the comment.
          ExpectedTokenError('/');
        }
        if (d == '*' && At(FPtr + 1) == '/') {
          FPtr += 2;
          break;
        }
        ++FPtr;
        if (d == '\r') {
          if (At(FPtr) == '\n') ++FPtr;
          NewLine();
        } else if (d == '\n') {
          NewLine();
        }
      }
    } else {
      return;
    }
  }
}

void TKOLVEXExprParser::ReadDelimited(char Close, uint8_t Kind) {
  // A doubled quote stands for one quote inside quoted text, but a bracket name ends at its first
  // closing bracket: [a]] gives the name a and then a single ] token.
  const bool doubles = Close != ']';
  ++FPtr;  // the opening delimiter
  for (;;) {
    char c = At(FPtr);
    if (c == 0 || c == '\r' || c == '\n') {
      // Unterminated: stop one character before the terminator, never inside a character.
      int32_t p = FPtr - 1;
      while (p > FTokenPtr && IsContinuationByte(At(p))) --p;
      // The positions and the kind are set before the error is raised, because the message quotes
      // the current token.
      FPtr = FStringPtr = p;
      FToken = Kind;
      ExpectedTokenError(static_cast<uint8_t>(Close));
    }
    if (c == Close) {
      if (doubles && At(FPtr + 1) == Close) {
        FPtr += 2;
        continue;
      }
      ++FPtr;
      break;
    }
    ++FPtr;
  }
  // FStringPtr stands just past the closing delimiter; TokenAsString relies on this when it strips
  // one character from each end.
  FStringPtr = FPtr;
  FToken = Kind;
}

void TKOLVEXExprParser::ReadNumber() {
  auto isExp = [](char c) { return c == 'E' || c == 'e'; };
  // A number that starts with a point takes no second point, so .5.5 is read as two tokens. The
  // branch below does accept further points: 12.5.3 is one real token.
  if (At(FPtr) == '.') {
    FToken = ltReal;
    ++FPtr;
    for (;;) {
      char c = At(FPtr);
      if (IsDigitChar(c) || isExp(c)) {
        ++FPtr;
      } else if ((c == '+' || c == '-') && isExp(At(FPtr - 1))) {
        ++FPtr;
      } else {
        return;
      }
    }
  }
  FToken = ltInteger;
  while (IsDigitChar(At(FPtr))) ++FPtr;
  for (;;) {
    char c = At(FPtr);
    if (IsDigitChar(c)) {
      ++FPtr;
    } else if (c == '+' || c == '-') {
      // In 1.5+3 the sign follows a 5, so the number ends and + becomes a token of its own; in
      // 1.5e+3 it follows the e and is taken in.
      if (!isExp(At(FPtr - 1))) return;
      FToken = ltReal;
      ++FPtr;
    } else if (c == '.' || isExp(c)) {
      FToken = ltReal;
      ++FPtr;
    } else {
      return;
    }
  }
}

uint8_t TKOLVEXExprParser::NextToken() {
  // Remembers where the previous token ended, before the blanks are skipped. StatementAsString and
  // ExpressionAsString cut there, so their text holds neither the current token nor the space
  // before it.
  FLastPtr = FPtr;
  SkipBlanksAndComments();
  FTokenPtr = FPtr;
  unsigned char c = static_cast<unsigned char>(At(FPtr));
  if (c == 0) {
    // FPtr does not move at the end of the text, so further calls keep returning ltEnd.
    FToken = ltEnd;
  } else if (IsIdentStartChar(c)) {
    ++FPtr;
    while (IsIdentChar(At(FPtr)) || IsIdentExtraChar(At(FPtr))) ++FPtr;
    FToken = ltIdentifier;
  } else if (c == '#') {
    ++FPtr;
    while (IsDigitChar(At(FPtr))) ++FPtr;
    FToken = ltCharCode;
  } else if (c == '\'') {
    ReadDelimited('\'', ltString);
  } else if (c == '"') {
    ReadDelimited('"', ltQuotedName);
  } else if (c == '[') {
    ReadDelimited(']', ltBracketName);
  } else if (IsDigitChar(c) || (c == '.' && IsDigitChar(At(FPtr + 1)))) {
    ReadNumber();
  } else {
    ++FPtr;
    // A character that starts no longer token is its own kind. Operators such as <= therefore
    // arrive as two tokens, 60 and 61, for the parser to join.
    FToken = c;
  }
  return FToken;
}

std::string TKOLVEXExprParser::TokenLiteralString() const {
  return FExpression.substr(FTokenPtr, FPtr > FTokenPtr ? FPtr - FTokenPtr : 0);
}

std::string TKOLVEXExprParser::SaveTokenLiteralString() const {
  // Runs from the marked token to the end of the current one, with everything in between, line
  // breaks included.
  return FExpression.substr(FSaveTokenPtr, FPtr > FSaveTokenPtr ? FPtr - FSaveTokenPtr : 0);
}

std::string TKOLVEXExprParser::TokenAsString() const {
  if (FToken == ltBracketName || FToken == ltString || FToken == ltQuotedName) {
    int32_t begin = FTokenPtr + 1, end = FStringPtr - 1;
    std::string inner = end > begin ? FExpression.substr(begin, end - begin) : std::string();
    // Strings pass their own quote character and names pass a blank, under which both a""b and
    // a''b lose one of the doubled quotes.
    return UndoubleQuotes(FToken == ltString ? '\'' : ' ', inner);
  }
  return UndoubleQuotes(' ', TokenLiteralString());
}

std::string TKOLVEXExprParser::StatementAsString() const {
  return FExpression.substr(FStatementPtr, FLastPtr > FStatementPtr ? FLastPtr - FStatementPtr : 0);
}

std::string TKOLVEXExprParser::ExpressionAsString() const {
  return RemoveLineBreaks(
      FExpression.substr(FExpressionPtr, FLastPtr > FExpressionPtr ? FLastPtr - FExpressionPtr : 0));
}

bool TKOLVEXExprParser::TokenIsSymbol() const {
  return FToken == ltIdentifier || FToken == ltBracketName || FToken == ltQuotedName;
}

// Only bare identifiers count as keywords, so [AND] and "AND" can serve as names. The length is
// compared first, which keeps Andy from matching AND.
bool TKOLVEXExprParser::CheckTokenSymbol(const char* Value) const {
  if (FToken != ltIdentifier) return false;
  // An identifier holds no quotes, so its raw text is its value.
  size_t length = std::strlen(Value);
  if (static_cast<size_t>(FPtr - FTokenPtr) != length) return false;
  return SameTextIgnoringCase(FExpression.substr(FTokenPtr, length), Value);
}

bool TKOLVEXExprParser::CheckTokenString(const char* Value) const {
  return FToken == ltString && SameTextIgnoringCase(TokenAsString(), Value);
}

bool TKOLVEXExprParser::SkipToken(uint8_t Value) {
  if (!CheckToken(Value)) return false;
  NextToken();
  return true;
}

void TKOLVEXExprParser::ErrorIfNotToken(uint8_t Value) {
  if (!CheckToken(Value)) ExpectedTokenError(Value);
}

void TKOLVEXExprParser::ErrorIfNotSkipToken(uint8_t Value) {
  ErrorIfNotToken(Value);
  NextToken();
}

void TKOLVEXExprParser::ErrorIfNotSymbol(const char* Value) {
  if (!CheckTokenSymbol(Value)) ExpectedExpressionError(Value, false);
}

// The literal, line and column are those of the marked token, so MarkSaveToken must have been
// called where the construct began. The caller owns the returned token.
TKOLVEXExprToken* TKOLVEXExprParser::GetNewExpToken() {
  // Held until it is complete: copying the literal may fail.
  auto token = std::make_unique<TKOLVEXExprToken>();
  token->FTokenLiteral = SaveTokenLiteralString();
  token->FLine = FCurSaveTokenLine;
  token->FColumn = CurSaveTokenColumn();
  token->FSourceObject = FObjectContext;
  return token.release();
}

// Callers rely on this not returning: the error forms below would otherwise run on from their
// Missing message into the Expected one.
void TKOLVEXExprParser::RaiseParseError(const std::string& Message, int32_t Line,
                                        int32_t Column) {
  ErrorContext context;
  context.DatabaseName = FErrorDBName;
  context.TableName = FErrorTableName;
  context.Message = Message;
  context.Line = Line;
  context.Column = Column;
  GetEngineManager()->RaiseError(FErrorCode, context);
}

void TKOLVEXExprParser::ExpectedTokenError(uint8_t ExpectedToken) {
  // The kind is printed as a character, so callers pass the code of a single-character token.
  std::string expected(1, static_cast<char>(ExpectedToken));
  if (At(FTokenPtr) == 0)
    RaiseParseError("Missing " + expected + " in " + FErrorContext, FCurLine, CurColumn());
  RaiseParseError("Expected " + expected + " but instead found " + TokenLiteralString() + " in " +
                      FErrorContext,
                  FCurLine, CurColumn());
}

void TKOLVEXExprParser::ExpectedExpressionError(const std::string& ExpectedExpression,
                                                bool Saved) {
  int32_t line = Saved ? FCurSaveTokenLine : FCurLine;
  int32_t column = Saved ? CurSaveTokenColumn() : CurColumn();
  // Whether something is missing depends on the current token even when the reported position is
  // the saved one.
  if (At(FTokenPtr) == 0)
    RaiseParseError("Missing " + ExpectedExpression + " in " + FErrorContext, line, column);
  std::string found = Saved ? SaveTokenLiteralString() : TokenLiteralString();
  RaiseParseError("Expected " + ExpectedExpression + " but instead found " + found + " in " +
                      FErrorContext,
                  line, column);
}

void TKOLVEXExprParser::InvalidExpressionError(bool Saved) {
  int32_t line = Saved ? FCurSaveTokenLine : FCurLine;
  int32_t column = Saved ? CurSaveTokenColumn() : CurColumn();
  std::string found = Saved ? SaveTokenLiteralString() : TokenLiteralString();
  RaiseParseError("Invalid expression " + found + " found " + " in " + FErrorContext, line, column);
}

}  // namespace kolvex

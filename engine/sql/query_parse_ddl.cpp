// The grammar of SQL statements, second half: CREATE TABLE, CREATE INDEX, ALTER TABLE and
// DROP INDEX with their column, key and table options, the single-table maintenance
// statements with their file options, and the transaction statements.
#include <charconv>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_text.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {

// Reads DDL, maintenance and transaction statements token by token and stores what they ask for in
// the query manager's own members, such as FCreateFields, FCreateIndexes and the option values
// with their Set flags. The methods share one parser with one current token: a helper starts on
// the first token of its clause and leaves the parser on the token after it, so the order of the
// calls is the grammar itself. Optional clauses are tested in a fixed order. One that stands out
// of order stays unread, until the check for a closing parenthesis or ParseEndOfStatement rejects
// it.
constexpr TKOLVEXParseOptions kNoOptions{};

// The text value of an evaluated string constant ("" for NULL).
std::string StringValue(const TKOLVEXExprToken* Token) {
  // FDataSize is the size of the buffer, not of the text. The copy below ends at the first zero
  // byte, and strnlen keeps the scan within the buffer when there is no terminator.
  if (Token->FIsNull || Token->FValue == nullptr || Token->FDataSize <= 0) return std::string();
  const char* text = reinterpret_cast<const char*>(Token->FValue);
  return std::string(text, strnlen(text, static_cast<size_t>(Token->FDataSize)));
}

}  // namespace

// Without IF no token is consumed and the result is false, so callers can store the result
// directly as their flag. Once IF has been read, EXISTS is mandatory.
bool TKOLVEXQueryManager::ParseIfExists() {
  TKOLVEXExprParser& p = Parser();
  if (!p.CheckTokenSymbol("IF")) return false;
  p.NextToken();
  p.ErrorIfNotSymbol("EXISTS");
  p.NextToken();
  return true;
}

bool TKOLVEXQueryManager::ParseIfNotExists() {
  TKOLVEXExprParser& p = Parser();
  if (!p.CheckTokenSymbol("IF")) return false;
  p.NextToken();
  p.ErrorIfNotSymbol("NOT");
  p.NextToken();
  p.ErrorIfNotSymbol("EXISTS");
  p.NextToken();
  return true;
}

// --- columns ---------------------------------------------------------------------------------

bool TKOLVEXQueryManager::ParseColumnType(TKOLVEXCreateField* Field, bool IgnoreMissing,
                                          bool Apply) {
  // The type is parsed into the field's own name token, so FExpressionTokens must be set before
  // this call. With IgnoreMissing a missing type gives false instead of an error. With Apply off
  // the type is still parsed and verified, but the field's type members stay untouched.
  TKOLVEXExprParser& p = Parser();
  TKOLVEXExprToken* token = Field->FExpressionTokens.get();
  if (!p.ParseDataTypeExpression(token, kNoOptions, IgnoreMissing)) return false;
  Verifier().VerifyDataTypeToken(token);
  if (!Apply) return true;
  Field->FDataType = token->FDataType;
  Field->FSubType = token->FSubType;
  // Only the size that matters for the type is kept. A string token of size 21 gives FLength 20.
  // The test for a size above zero keeps an empty size at 0, where 0 - 1 cast to uint16_t would
  // become 65535.
  switch (token->FDataType) {
    case dtString:
      // The stored size keeps one byte for the terminator.
      Field->FLength = static_cast<uint16_t>(token->FDataSize > 0 ? token->FDataSize - 1 : 0);
      break;
    case dtBCD:
      Field->FDecimals = token->FDataDecimals;
      break;
    case dtBytes:
    case dtVarBytes:
      Field->FLength = static_cast<uint16_t>(token->FDataSize);
      break;
    default:
      break;
  }
  return true;
}

// Reads a column name and its type, and for REDEFINE also an optional new name. "REDEFINE a INT"
// finds the type at once and returns. "REDEFINE a b INT" finds no type after a, takes b as the new
// name and then looks for the type again.
void TKOLVEXQueryManager::ParseColumnDefinition(TKOLVEXCreateField* Field, bool TypeRequired,
                                                bool Redefine) {
  TKOLVEXExprParser& p = Parser();
  p.MarkExpression();
  TKOLVEXExprTree name(ParsePrimary(kNoOptions));
  Verifier().CheckFieldTokenType(name.get());
  // The name is copied out here because the tree is moved into the field two lines below, after
  // which the local pointer is empty. The move must in turn come before ParseColumnType, which
  // writes into that tree.
  Field->FFieldName = name->FFieldName;
  Field->FExpressionLiteral = p.ExpressionAsString();
  Field->FExpressionTokens = std::move(name);
  // A DROP item may carry a type, but it is not applied to the field.
  const bool typed = ParseColumnType(Field, !TypeRequired, !Field->FDropField);
  if (!Redefine) return;
  // These words can follow a column in ALTER TABLE as the start of a position, a column option or
  // a table option. Without the list, "REDEFINE a NOT NULL" would take NOT as the new name of a. A
  // new option word that may follow a column directly has to be added here too.
  static const char* const kNotANewName[] = {
      "AT",   "DESCRIPTION", "NOT",  "NULLABLE", "DEFAULT", "MIN",     "MINIMUM", "MAX",
      "MAXIMUM", "CHARCASE", "COMPRESS", "TEXT", "STOP",   "SPACE",   "INCLUDE", "INDEX",
      "BLOB", "LOCALE",      "ENCRYPTED", "USER", "LAST",   "NOBACKUP"};
  if (typed || p.CheckToken(ltEnd) || p.CheckToken(';') || p.CheckToken(',')) return;
  for (const char* word : kNotANewName)
    if (p.CheckTokenSymbol(word)) return;
  TKOLVEXExprTree newName(ParsePrimary(kNoOptions));
  Verifier().CheckFieldTokenType(newName.get());
  Field->FNewFieldName = newName->FFieldName;
  Field->FNewExpressionTokens = std::move(newName);
  // The type after a new name is optional, so a plain rename passes. It is stored on the same
  // field and the same token as a type after the old name would be.
  ParseColumnType(Field, true, true);
}

// Returns the constant as text without converting it to the column's type. A sign and its number
// are two tokens that are joined here, so - followed by 5 gives "-5". Expected only words the
// error message.
std::string TKOLVEXQueryManager::ParseConstantOption(const char* Expected) {
  TKOLVEXExprParser& p = Parser();
  std::string text;
  if (p.CheckTokenSymbol("CURRENT_DATE") || p.CheckTokenSymbol("CURRENT_TIME") ||
      p.CheckTokenSymbol("CURRENT_TIMESTAMP") || p.CheckTokenSymbol("CURRENT_GUID") ||
      p.CheckTokenSymbol("TRUE") || p.CheckTokenSymbol("FALSE") || p.CheckToken(ltString) ||
      p.CheckToken(ltInteger) || p.CheckToken(ltReal)) {
    text = p.TokenAsString();
  } else if (p.CheckToken('-') || p.CheckToken('+')) {
    // A sign goes with a number only: "-)" or "-'x'" is no value.
    text = p.TokenLiteralString();
    p.NextToken();
    if (!p.CheckToken(ltInteger) && !p.CheckToken(ltReal)) p.ExpectedExpressionError(Expected, false);
    text += p.TokenAsString();
  } else {
    p.ExpectedExpressionError(Expected, false);
  }
  // Moves past the constant. In the signed case this is the number, since the sign was already
  // passed above.
  p.NextToken();
  return text;
}

std::string TKOLVEXQueryManager::ParseDescriptionToken() {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckToken(ltEnd)) p.ExpectedExpressionError("description", false);
  std::string text = p.TokenAsString();
  p.NextToken();
  return text;
}

// Each option is tested once, in the order written here. In "DEFAULT 1 NOT NULL" the word NOT
// stays unread after the default, and the caller then fails on it. The Set flags tell an option
// that was given from one that was left out, which matters for values such as 0 or false.
void TKOLVEXQueryManager::ParseColumnOptions(TKOLVEXCreateField* Field) {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckTokenSymbol("DESCRIPTION")) {
    p.NextToken();
    Field->FDescription = ParseDescriptionToken();
    Field->FDescriptionSet = true;
  }
  if (p.CheckTokenSymbol("NOT")) {
    p.NextToken();
    p.ErrorIfNotSymbol("NULL");
    p.NextToken();
    Field->FRequired = true;
    Field->FRequiredSet = true;
  } else if (p.CheckTokenSymbol("NULLABLE")) {
    p.NextToken();
    Field->FRequired = false;
    Field->FRequiredSet = true;
  }
  if (p.CheckTokenSymbol("PRIMARY") || p.CheckTokenSymbol("UNIQUE")) {
    // A key written on the column becomes an ordinary entry in FCreateIndexes with this single
    // column, just as a separate key clause would. UNIQUE makes a unique index named after the
    // column, while PRIMARY KEY sets neither a name nor FUnique.
    auto index = std::make_unique<TKOLVEXCreateIndex>(this);
    index->FLine = p.CurLine();
    index->FColumn = p.CurColumn();
    if (p.CheckTokenSymbol("PRIMARY")) {
      p.NextToken();
      p.ErrorIfNotSymbol("KEY");
    } else {
      index->FUnique = true;
      index->FIndexName = Field->FFieldName;
    }
    p.NextToken();
    auto column = std::make_unique<TKOLVEXCreateIndexField>(this);
    column->FFieldName = Field->FFieldName;
    column->FExpressionLiteral = Field->FExpressionLiteral;
    // The field and the index column each own their token tree, so the index needs a copy of its
    // own. Line and column are then set from the original so that the copy points at the same
    // place in the text.
    column->FExpressionTokens.reset(ExpressionCopy(Field->FExpressionTokens.get()));
    column->FExpressionTokens->FLine = Field->FExpressionTokens->FLine;
    column->FExpressionTokens->FColumn = Field->FExpressionTokens->FColumn;
    index->FFieldsList.push_back(std::move(column));
    FCreateIndexes.push_back(std::move(index));
  }
  if (p.CheckTokenSymbol("DEFAULT")) {
    p.NextToken();
    Field->FDefaultValue = ParseConstantOption("default expression");
    Field->FDefaultValueSet = true;
  }
  if (p.CheckTokenSymbol("MIN") || p.CheckTokenSymbol("MINIMUM")) {
    p.NextToken();
    Field->FMinimumValue = ParseConstantOption("minimum expression");
    Field->FMinimumValueSet = true;
  }
  if (p.CheckTokenSymbol("MAX") || p.CheckTokenSymbol("MAXIMUM")) {
    p.NextToken();
    Field->FMaximumValue = ParseConstantOption("maximum expression");
    Field->FMaximumValueSet = true;
  }
  if (p.CheckTokenSymbol("CHARCASE")) {
    p.NextToken();
    if (p.CheckTokenSymbol("UPPER"))
      Field->FCharCase = 2;
    else if (p.CheckTokenSymbol("LOWER"))
      Field->FCharCase = 1;
    else if (p.CheckTokenSymbol("NOCHANGE"))
      Field->FCharCase = 0;
    else
      p.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE", false);
    p.NextToken();
    Field->FCharCaseSet = true;
  }
  if (p.CheckTokenSymbol("COMPRESS")) {
    p.NextToken();
    // The bounds passed here make the narrowing to uint8_t lossless.
    Field->FCompression = static_cast<uint8_t>(ParseIntegerLiteral(0, 255));
    Field->FCompressionSet = true;
  }
}

// --- keys and indexes ---------------------------------------------------------------------

void TKOLVEXQueryManager::ParseIndexColumns(TKOLVEXCreateIndex* Index, bool AllowEmpty) {
  TKOLVEXExprParser& p = Parser();
  p.ErrorIfNotSkipToken('(');
  // With AllowEmpty, "()" is accepted and leaves FFieldsList empty. Otherwise the loop below
  // requires at least one column.
  if (AllowEmpty && p.SkipToken(')')) return;
  do {
    p.MarkExpression();
    TKOLVEXExprTree tree(ParsePrimary(kNoOptions));
    auto column = std::make_unique<TKOLVEXCreateIndexField>(this);
    // The literal is taken before ASC or DESC is read, so it holds the column alone. ASC is only
    // skipped, because ascending is what an entry means when FDescending is not set.
    column->FExpressionLiteral = p.ExpressionAsString();
    if (p.CheckTokenSymbol("ASC") || p.CheckTokenSymbol("ASCENDING")) {
      p.NextToken();
    } else if (p.CheckTokenSymbol("DESC") || p.CheckTokenSymbol("DESCENDING")) {
      column->FDescending = true;
      p.NextToken();
    }
    Verifier().CheckFieldTokenType(tree.get());
    column->FFieldName = tree->FFieldName;
    column->FExpressionTokens = std::move(tree);
    Index->FFieldsList.push_back(std::move(column));
  } while (p.SkipToken(','));
  p.ErrorIfNotSkipToken(')');
}

// The levels are not in the order of the words: NONE is 0, DUPBYTE 1, TRAILBYTE 2 and FULL 3.
// NOKEYSTATS is independent of COMPRESS but must come after it.
void TKOLVEXQueryManager::ParseIndexOptions(TKOLVEXCreateIndex* Index) {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckTokenSymbol("COMPRESS")) {
    p.NextToken();
    if (p.CheckTokenSymbol("FULL"))
      Index->FCompressionLevel = 3;
    else if (p.CheckTokenSymbol("DUPBYTE"))
      Index->FCompressionLevel = 1;
    else if (p.CheckTokenSymbol("TRAILBYTE"))
      Index->FCompressionLevel = 2;
    else if (p.CheckTokenSymbol("NONE"))
      Index->FCompressionLevel = 0;
    else
      p.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
    p.NextToken();
  }
  if (p.CheckTokenSymbol("NOKEYSTATS")) {
    Index->FNoKeyStats = true;
    p.NextToken();
  }
}

// Reads "[CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (columns)" with its index options.
// PRIMARY KEY is mandatory even after UNIQUE or NOCASE. The caller owns the result and decides
// whether it is an added or a redefined key.
std::unique_ptr<TKOLVEXCreateIndex> TKOLVEXQueryManager::ParseKeyClause() {
  TKOLVEXExprParser& p = Parser();
  auto index = std::make_unique<TKOLVEXCreateIndex>(this);
  index->FLine = p.CurLine();
  index->FColumn = p.CurColumn();
  if (p.CheckTokenSymbol("CONSTRAINT")) {
    p.NextToken();
    // The constraint's name is not kept.
    if (!p.TokenIsSymbol()) p.ExpectedExpressionError("constraint name", false);
    p.NextToken();
  }
  if (p.CheckTokenSymbol("UNIQUE")) {
    index->FUnique = true;
    p.NextToken();
  }
  if (p.CheckTokenSymbol("NOCASE")) {
    index->FCaseInsensitive = true;
    p.NextToken();
  }
  p.ErrorIfNotSymbol("PRIMARY");
  p.NextToken();
  p.ErrorIfNotSymbol("KEY");
  p.NextToken();
  ParseIndexColumns(index.get(), false);
  ParseIndexOptions(index.get());
  return index;
}

// --- table options ---------------------------------------------------------------------------

std::string TKOLVEXQueryManager::EvaluateConstantText(TKOLVEXExprToken* Expression) {
  if (TKOLVEXExprToken* column = ExpressionFirstField(Expression))
    Verifier().ExpectedTokenTypesError(column, {etCONST});
  Verifier().VerifyExpression(Expression, false, false);
  Verifier().CheckStringTypes(Expression, true);
  ExpressionEvaluate(Expression, nullptr, nullptr, nullptr, 0);
  return StringValue(Expression);
}

void TKOLVEXQueryManager::ParseTableOptions(bool Alter) {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckTokenSymbol("TEXT")) {
    p.NextToken();
    p.ErrorIfNotSymbol("INDEX");
    p.NextToken();
    FCreateTextIndex = std::make_unique<TKOLVEXCreateIndex>(this);
    ParseIndexColumns(FCreateTextIndex.get(), true);
    // Returns a string of its own, because the tree holding the evaluated value is freed when the
    // lambda ends.
    auto constantText = [&]() {
      TKOLVEXExprTree tree(p.ParseExpression5(kNoOptions));
      return EvaluateConstantText(tree.get());
    };
    if (p.CheckTokenSymbol("STOP")) {
      p.NextToken();
      p.ErrorIfNotSymbol("WORDS");
      p.NextToken();
      const std::string words = constantText();
      // The given list replaces the earlier one instead of adding to it.
      FStopWords.clear();
      size_t i = 0;
      // Splits at blanks only; runs of blanks and blanks at either end give no empty words. For "
      // the  of " the first pass has i = 1 and j = 4 and stores "the", the second has i = 6 and j
      // = 8 and stores "of", and the last finds j equal to i and stores nothing.
      while (i < words.size()) {
        while (i < words.size() && words[i] == ' ') ++i;
        size_t j = i;
        while (j < words.size() && words[j] != ' ') ++j;
        if (j > i) FStopWords.push_back(words.substr(i, j - i));
        i = j;
      }
      FStopWordsSet = true;
    }
    if (p.CheckTokenSymbol("SPACE")) {
      p.NextToken();
      p.ErrorIfNotSymbol("CHARS");
      p.NextToken();
      FSpaceChars = TKOLVEXCharSet();
      // The set is filled byte by byte. The cast matters where char is signed: the byte 0xE9 would
      // otherwise arrive as -23 instead of 233.
      for (char c : constantText()) FSpaceChars.Include(static_cast<uint8_t>(c));
      FSpaceCharsSet = true;
    }
    if (p.CheckTokenSymbol("INCLUDE")) {
      p.NextToken();
      p.ErrorIfNotSymbol("CHARS");
      p.NextToken();
      FIncludeChars = TKOLVEXCharSet();
      for (char c : constantText()) FIncludeChars.Include(static_cast<uint8_t>(c));
      FIncludeCharsSet = true;
    }
  }
  if (p.CheckTokenSymbol("DESCRIPTION")) {
    p.NextToken();
    FDescription = ParseDescriptionToken();
    FDescriptionSet = true;
  }
  if (p.CheckTokenSymbol("INDEX")) {
    p.NextToken();
    p.ErrorIfNotSymbol("PAGE");
    p.NextToken();
    p.ErrorIfNotSymbol("SIZE");
    p.NextToken();
    FIndexPageSize = ParseIntegerLiteral();
    FIndexPageSizeSet = true;
  }
  if (p.CheckTokenSymbol("BLOB")) {
    p.NextToken();
    p.ErrorIfNotSymbol("BLOCK");
    p.NextToken();
    p.ErrorIfNotSymbol("SIZE");
    p.NextToken();
    FBlobBlockSize = ParseIntegerLiteral();
    FBlobBlockSizeSet = true;
  }
  if (p.CheckTokenSymbol("LOCALE")) ParseLocale();
  if (p.CheckTokenSymbol("ENCRYPTED")) ParseEncryption();
  // USER MAJOR VERSION and USER MINOR VERSION may both be given.
  for (int i = 0; i < 2 && p.CheckTokenSymbol("USER"); ++i) {
    p.NextToken();
    const bool major = p.CheckTokenSymbol("MAJOR");
    if (!major && !p.CheckTokenSymbol("MINOR")) p.ExpectedExpressionError("MAJOR or MINOR", false);
    p.NextToken();
    p.ErrorIfNotSymbol("VERSION");
    p.NextToken();
    const int32_t version = ParseIntegerLiteral(0, 65535);
    // The two versions may come in either order. If the same one is given twice, the later number
    // stays. A third USER clause is not read by the loop.
    if (major) {
      FUserMajorVersion = static_cast<uint16_t>(version);
      FUserMajorVersionSet = true;
    } else {
      FUserMinorVersion = static_cast<uint16_t>(version);
      FUserMinorVersionSet = true;
    }
  }
  if (p.CheckTokenSymbol("LAST")) {
    p.NextToken();
    p.ErrorIfNotSymbol("AUTOINC");
    p.NextToken();
    FLastAutoInc = ParseIntegerLiteral();
    // This option has no Set flag of its own; it marks the structure as altered instead.
    FStructureAltered = true;
  }
  // Only ALTER TABLE takes NOBACKUP. In CREATE TABLE the word stays unread and the check for the
  // closing parenthesis fails on it.
  if (Alter && p.CheckTokenSymbol("NOBACKUP")) {
    FNoBackups = true;
    p.NextToken();
  }
}

// --- statements ------------------------------------------------------------------------------

void TKOLVEXQueryManager::ParseCreateTable() {
  TKOLVEXExprParser& p = Parser();
  FOnlyIfNotExists = ParseIfNotExists();
  FResultTableName = ParseTableName();
  p.ErrorIfNotSkipToken('(');
  static const char* const kEndOfColumns[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE",
                                              "TEXT",       "DESCRIPTION", "BLOB", "LOCALE",
                                              "ENCRYPTED",  "USER"};
  auto endOfColumns = [&]() {
    if (p.CheckToken(')')) return true;
    for (const char* word : kEndOfColumns)
      if (p.CheckTokenSymbol(word)) return true;
    return false;
  };
  // The comma decides who gets a word that both levels know. In "a INT DESCRIPTION 'x'" the text
  // goes to the column, while in "a INT, DESCRIPTION 'x'" the loop stops at the word and
  // ParseTableOptions takes it for the table.
  while (!endOfColumns()) {
    auto field = std::make_unique<TKOLVEXCreateField>(this);
    // The raw pointer stays good after the move, since the list takes over ownership of the field
    // without relocating it.
    TKOLVEXCreateField* column = field.get();
    FCreateFields.push_back(std::move(field));
    ParseColumnDefinition(column, true, false);
    ParseColumnOptions(column);
    if (!p.SkipToken(',')) break;
  }
  if (p.CheckTokenSymbol("CONSTRAINT") || p.CheckTokenSymbol("PRIMARY") ||
      p.CheckTokenSymbol("UNIQUE") || p.CheckTokenSymbol("NOCASE"))
    FCreateIndexes.push_back(ParseKeyClause());
  ParseTableOptions(false);
  p.ErrorIfNotSkipToken(')');
  ParseEndOfStatement();
}

void TKOLVEXQueryManager::ParseCreateIndex() {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckTokenSymbol("UNIQUE")) {
    FUniqueIndex = true;
    p.NextToken();
  }
  if (p.CheckTokenSymbol("NOCASE")) {
    FNoCaseIndex = true;
    p.NextToken();
  }
  // For a plain CREATE INDEX the word INDEX has already been read when this method starts. After
  // UNIQUE or NOCASE it is still ahead and has to be consumed here.
  if (FUniqueIndex || FNoCaseIndex) {
    p.ErrorIfNotSymbol("INDEX");
    p.NextToken();
  }
  FOnlyIfNotExists = ParseIfNotExists();
  auto index = std::make_unique<TKOLVEXCreateIndex>(this);
  // The position recorded is that of the index name, not of the CREATE word.
  index->FLine = p.CurLine();
  index->FColumn = p.CurColumn();
  if (!p.TokenIsSymbol()) p.ExpectedExpressionError("index name", false);
  index->FIndexName = p.TokenAsString();
  index->FUnique = FUniqueIndex;
  index->FCaseInsensitive = FNoCaseIndex;
  p.NextToken();
  p.ErrorIfNotSymbol("ON");
  p.NextToken();
  FResultTableName = ParseTableName();
  TKOLVEXCreateIndex* item = index.get();
  FCreateIndexes.push_back(std::move(index));
  ParseIndexColumns(item, false);
  ParseIndexOptions(item);
  ParseEndOfStatement();
}

// Reads a comma-separated list of ADD, REDEFINE and DROP actions, then the table options. Column
// actions go to FCreateFields and key actions to FCreateIndexes, each with a flag for what to do,
// so the relative order of column and key actions is not kept.
void TKOLVEXQueryManager::ParseAlterTable() {
  TKOLVEXExprParser& p = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  while (p.CheckTokenSymbol("ADD") || p.CheckTokenSymbol("REDEFINE") || p.CheckTokenSymbol("DROP")) {
    const bool add = p.CheckTokenSymbol("ADD");
    const bool redefine = p.CheckTokenSymbol("REDEFINE");
    // The position of the action word is saved before moving on, because a dropped key has no
    // column or name of its own to point at.
    const int32_t line = p.CurLine(), column = p.CurColumn();
    p.NextToken();
    if (!add && !redefine) {
      if (p.CheckTokenSymbol("CONSTRAINT") || p.CheckTokenSymbol("PRIMARY")) {
        auto index = std::make_unique<TKOLVEXCreateIndex>(this);
        index->FLine = line;
        index->FColumn = column;
        if (p.CheckTokenSymbol("CONSTRAINT")) {
          p.NextToken();
          if (!p.TokenIsSymbol()) p.ExpectedExpressionError("constraint name", false);
          p.NextToken();
        }
        p.ErrorIfNotSymbol("PRIMARY");
        p.NextToken();
        p.ErrorIfNotSymbol("KEY");
        p.NextToken();
        // A dropped key is an entry with no columns; FDropIndex alone tells it from a key to be
        // built.
        index->FDropIndex = true;
        FCreateIndexes.push_back(std::move(index));
      } else {
        if (p.CheckTokenSymbol("COLUMN")) p.NextToken();
        auto field = std::make_unique<TKOLVEXCreateField>(this);
        field->FDropField = true;
        field->FOnlyIfExists = ParseIfExists();
        TKOLVEXCreateField* item = field.get();
        FCreateFields.push_back(std::move(field));
        ParseColumnDefinition(item, false, false);
      }
    } else if (p.CheckTokenSymbol("CONSTRAINT") || p.CheckTokenSymbol("PRIMARY") ||
               p.CheckTokenSymbol("UNIQUE") || p.CheckTokenSymbol("NOCASE")) {
      std::unique_ptr<TKOLVEXCreateIndex> index = ParseKeyClause();
      index->FAddIndex = add;
      index->FRedefineIndex = redefine;
      FCreateIndexes.push_back(std::move(index));
    } else {
      if (p.CheckTokenSymbol("COLUMN")) p.NextToken();
      auto field = std::make_unique<TKOLVEXCreateField>(this);
      field->FAddField = add;
      field->FRedefineField = redefine;
      if (add)
        field->FOnlyIfNotExists = ParseIfNotExists();
      else
        field->FOnlyIfExists = ParseIfExists();
      TKOLVEXCreateField* item = field.get();
      FCreateFields.push_back(std::move(field));
      // ADD requires a type, while REDEFINE may leave it out and may give a new name instead.
      ParseColumnDefinition(item, add, redefine);
      if (p.CheckTokenSymbol("AT")) {
        p.NextToken();
        const int32_t at = ParseIntegerLiteral();
        // Positions are clamped, not rejected: -3 becomes 0 and 70000 becomes 65535. A bare cast
        // would wrap 70000 to 4464.
        item->FAtPos = static_cast<uint16_t>(at < 0 ? 0 : (at > 65535 ? 65535 : at));
      }
      ParseColumnOptions(item);
    }
    // Without a comma no further action is read, so "ADD a INT DROP b" fails at DROP. A comma may
    // also stand before the table options, because the loop condition then ends the list.
    if (!p.SkipToken(',')) break;
  }
  ParseTableOptions(true);
  ParseEndOfStatement();
}

void TKOLVEXQueryManager::ParseDropIndex() {
  TKOLVEXExprParser& p = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  // The index is named as table.index. Without the dot FResultIndexName is left as it was.
  if (p.SkipToken('.')) {
    if (!p.TokenIsSymbol()) p.ExpectedExpressionError("index name", false);
    FResultIndexName = p.TokenAsString();
    p.NextToken();
  }
  ParseEndOfStatement();
}

// --- maintenance statements ------------------------------------------------------------------

char TKOLVEXQueryManager::ParseCharacterConstant() {
  TKOLVEXExprTree tree(ParsePrimary(kNoOptions));
  Verifier().CheckConstantTokenType(tree.get());
  Verifier().CheckStringTypes(tree.get(), false);
  // '' is a NULL constant: there is no character to take.
  if (tree->FIsNull) Verifier().ExpectedExpressionError(tree.get(), "character");
  // Only the first byte counts, so ';,' gives the semicolon. The NULL test above must come first,
  // as it keeps this from reading a value that is not there.
  return static_cast<char>(tree->FValue[0]);
}

// Reads the options shared by EXPORT and IMPORT, in the order DELIMITER, WITH HEADERS, COLUMNS,
// DATE, TIME, DECIMAL. An option that is left out does not touch its member, so values set
// beforehand act as defaults.
void TKOLVEXQueryManager::ParseFileOptions() {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckTokenSymbol("DELIMITER")) {
    p.NextToken();
    FDelimiter = ParseCharacterConstant();
  }
  if (p.CheckTokenSymbol("WITH")) {
    p.NextToken();
    p.ErrorIfNotSymbol("HEADERS");
    p.NextToken();
    FHeaders = true;
  }
  if (p.CheckTokenSymbol("COLUMNS")) {
    p.NextToken();
    p.ErrorIfNotSkipToken('(');
    // The list is created only when COLUMNS is given, and then holds at least one name. A repeated
    // name is kept as often as it is written.
    FFields = std::make_unique<std::vector<std::string>>();
    do {
      if (!p.TokenIsSymbol()) p.ExpectedExpressionError("column name", false);
      FFields->push_back(expr_text::TrimBlanks(p.TokenAsString()));
      p.NextToken();
    } while (p.SkipToken(','));
    p.ErrorIfNotSkipToken(')');
  }
  if (p.CheckTokenSymbol("DATE")) {
    p.NextToken();
    if (!p.TokenIsString()) p.ExpectedExpressionError("date format string", false);
    FDateFormat = p.TokenAsString();
    p.NextToken();
  }
  if (p.CheckTokenSymbol("TIME")) {
    p.NextToken();
    if (!p.TokenIsString()) p.ExpectedExpressionError("time format string", false);
    FTimeFormat = p.TokenAsString();
    p.NextToken();
  }
  if (p.CheckTokenSymbol("DECIMAL")) {
    p.NextToken();
    FDecSeparator = ParseCharacterConstant();
  }
}

// Reads the part these statements share, IF EXISTS and the table name, and then the clauses that
// belong to FQueryType, which must be set before the call. Types without a case of their own allow
// nothing after the table name.
void TKOLVEXQueryManager::ParseSingleTable() {
  TKOLVEXExprParser& p = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  auto fileName = [&]() {
    if (!p.TokenIsSymbol()) p.ExpectedExpressionError("file name", false);
    FResultFile = p.TokenAsString();
    p.NextToken();
  };
  switch (FQueryType) {
    case qtOptimizeTable:
      if (p.CheckTokenSymbol("ON")) {
        p.NextToken();
        if (!p.TokenIsSymbol()) p.ExpectedExpressionError("index name", false);
        FResultIndexName = p.TokenAsString();
        p.NextToken();
      } else {
        // Without ON no index is chosen, so a name left from before must not remain.
        FResultIndexName.clear();
      }
      if (p.CheckTokenSymbol("NOBACKUP")) {
        FNoBackups = true;
        p.NextToken();
      }
      break;
    case qtExportTable:
    case qtImportTable:
      if (p.CheckTokenSymbol("EXCLUSIVE")) {
        FResultExclusive = true;
        p.NextToken();
      }
      // EXPORT and IMPORT differ only in this word; EXCLUSIVE, the file name and the file options
      // are read alike.
      p.ErrorIfNotSymbol(FQueryType == qtExportTable ? "TO" : "FROM");
      p.NextToken();
      fileName();
      ParseFileOptions();
      break;
    case qtRepairTable:
      if (p.CheckTokenSymbol("FORCEINDEXREBUILD")) {
        FForceIndexRebuild = true;
        p.NextToken();
      }
      break;
    case qtRenameTable:
      p.ErrorIfNotSymbol("TO");
      p.NextToken();
      FNewResultTableName = ParseTableName();
      break;
    default:
      break;
  }
  ParseEndOfStatement();
}

// START TRANSACTION may name its tables after WITH, and at least one must then follow. The other
// types accept an optional WORK, and FLUSH only for COMMIT, so "ROLLBACK FLUSH" fails at the
// end-of-statement check.
void TKOLVEXQueryManager::ParseTransaction() {
  TKOLVEXExprParser& p = Parser();
  if (FQueryType == qtStartTransaction) {
    if (p.CheckTokenSymbol("WITH")) {
      p.NextToken();
      // An existing list is emptied and reused, so tables named by an earlier parse do not carry
      // over.
      if (FTransactionTables == nullptr)
        FTransactionTables = std::make_unique<std::vector<std::string>>();
      else
        FTransactionTables->clear();
      do {
        FTransactionTables->push_back(ParseTableName());
      } while (p.SkipToken(','));
    }
  } else {
    if (p.CheckTokenSymbol("WORK")) p.NextToken();
    if (FQueryType == qtCommit && p.CheckTokenSymbol("FLUSH")) {
      FCommitFlush = true;
      p.NextToken();
    }
  }
  ParseEndOfStatement();
}

}  // namespace kolvex

// The grammar of SQL statements, first half: the dispatch on a statement's first words,
// SELECT with its FROM list, joins, clauses, options and merge chain, and INSERT, UPDATE
// and DELETE. Recursive descent with one token of look-ahead over the expression
// parser's tokens; every expression is handed to that parser with its clause's
// permissions. Table, index, maintenance and transaction statements are in
// query_parse_ddl.cpp.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/text/locale.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_text.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {

using expr_text::TrimBlanks;
using Words = std::vector<const char*>;

// Permissions of each clause.
constexpr TKOLVEXParseOptions kSelectItemOptions{pmAllowAggregates, pmAllowAllFields,
                                                 pmAllowExtPredicates, pmAllowTableQualifier};
// Field names are read with this set: result names, GROUP BY and ORDER BY items, and the columns
// of INSERT and UPDATE. A table qualifier is the one extra permitted.
constexpr TKOLVEXParseOptions kQualifierOnly{pmAllowTableQualifier};
// Unlike WHERE, an ON condition has no permission for sub-selects.
constexpr TKOLVEXParseOptions kJoinOptions{pmAllowExtPredicates, pmAllowParameters,
                                           pmAllowTableQualifier};
constexpr TKOLVEXParseOptions kWhereOptions{pmAllowExtPredicates, pmAllowParameters,
                                            pmAllowSubSelects, pmAllowTableQualifier};
// HAVING gains aggregates over WHERE but gives up parameters and sub-selects.
constexpr TKOLVEXParseOptions kHavingOptions{pmAllowAggregates, pmAllowExtPredicates,
                                             pmAllowTableQualifier};
// VALUES has no table qualifier because no source row stands behind the values. The right side of
// an UPDATE assignment keeps it, since it may refer to a table of the statement.
constexpr TKOLVEXParseOptions kValuesOptions{pmAllowExtPredicates, pmAllowParameters};
constexpr TKOLVEXParseOptions kUpdateValueOptions{pmAllowExtPredicates, pmAllowParameters,
                                                  pmAllowTableQualifier};

// Words that end a table reference instead of naming it. FULL is among them so that
// FULL [OUTER] JOIN is refused at FULL rather than read as a correlation name, and INTO
// so that an INTO after FROM is refused at INTO.
const Words kSelectTableExclusions = {
    "EXCLUSIVE", "LEFT",  "RIGHT",          "INNER",          "JOIN",
    "WHERE",     "ORDER", "GROUP",          "HAVING",         "TOP",
    "RANGE",     "ENCRYPTED", "LOCALE",     "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS",
    "NOWHEREJOINS", "UNION", "INTERSECT",   "EXCEPT",         "FULL",
    "INTO"};
// COMMIT is listed because UPDATE and DELETE read their commit clause after the tables. Without
// it, DELETE FROM t COMMIT FLUSH would take COMMIT as a correlation name for t.
const Words kDmlTableExclusions = {"EXCLUSIVE", "LEFT",  "RIGHT",          "INNER",
                                   "JOIN",      "WHERE", "COMMIT",         "NOJOINOPTIMIZE",
                                   "JOINOPTIMIZECOSTS", "NOWHEREJOINS", "FULL"};

// Tests the current token without consuming it, so a caller that stops on an excluded word leaves
// it for the next clause.
bool IsOneOf(const TKOLVEXExprParser& p, const Words& Excluded) {
  return std::any_of(Excluded.begin(), Excluded.end(),
                     [&p](const char* w) { return p.CheckTokenSymbol(w); });
}

// Touches the letters a to z alone, so the result does not depend on the C locale and the bytes of
// multi-byte characters pass through unchanged.
std::string UpperAscii(std::string Text) {
  for (char& c : Text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Text;
}

// Integer value of a constant node of an integer type.
int64_t IntegerConstant(const TKOLVEXExprToken* Token) {
  // The value is stored as raw bytes whose width follows the type, so each case copies exactly
  // that many and then widens to 64 bits. dtWord goes through an unsigned type: the bytes FF FF
  // give 65535 there and -1 as dtSmallInt. A type outside the four cases gives 0.
  switch (Token->FDataType) {
    case dtSmallInt: {
      int16_t v;
      std::memcpy(&v, Token->FValue, 2);
      return v;
    }
    case dtWord: {
      uint16_t v;
      std::memcpy(&v, Token->FValue, 2);
      return v;
    }
    case dtInteger: {
      int32_t v;
      std::memcpy(&v, Token->FValue, 4);
      return v;
    }
    case dtLargeInt: {
      int64_t v;
      std::memcpy(&v, Token->FValue, 8);
      return v;
    }
    default:
      return 0;
  }
}

// Holds one level of statement nesting for the running parse.
class ParseNestingScope {
 public:
  // The limit is tested before the counter is raised. When the error leaves the constructor the
  // destructor does not run, so a refused level must not have been counted. With a counter equal
  // to kMaxParseNesting the next statement is refused.
  explicit ParseNestingScope(TKOLVEXStatementManager& s) : s_(s) {
    if (s_.FParseNesting >= kMaxParseNesting) s_.FExpressionParser->InvalidExpressionError(false);
    ++s_.FParseNesting;
  }
  ~ParseNestingScope() { --s_.FParseNesting; }
  ParseNestingScope(const ParseNestingScope&) = delete;
  ParseNestingScope& operator=(const ParseNestingScope&) = delete;

 private:
  TKOLVEXStatementManager& s_;
};

// Puts the parser's object context back when a nested parse ends, also on errors.
class ObjectContextScope {
 public:
  // The outer context is saved in the initializer list, before the body replaces it. Scopes must
  // therefore end in the reverse order of their creation, which block scoping gives.
  ObjectContextScope(TKOLVEXExprParser& p, TKOLVEXExprObject* Inner)
      : p_(p), outer_(p.FObjectContext) {
    p_.FObjectContext = Inner;
  }
  ~ObjectContextScope() { p_.FObjectContext = outer_; }
  ObjectContextScope(const ObjectContextScope&) = delete;
  ObjectContextScope& operator=(const ObjectContextScope&) = delete;

 private:
  TKOLVEXExprParser& p_;
  TKOLVEXExprObject* outer_;
};

}  // namespace

// --- dispatch ---------------------------------------------------------------------------------

void TKOLVEXQueryManager::ParseQuery(TKOLVEXExprQuery* CallingQuery) {
  // An open query keeps the state of its earlier parse; nothing below runs for it.
  if (FIsOpen) return;
  TKOLVEXExprParser& p = Parser();
  ParseNestingScope nesting(*FStatementManager);
  // The cast gives null for a top-level statement, where no calling query is passed, and for a
  // caller of another class. ParseSelect uses this pointer to refuse INTO in a nested SELECT and
  // to recognise SELECTs merged into that of an INSERT.
  FParentQuery = dynamic_cast<TKOLVEXQueryManager*>(CallingQuery);
  const std::string callerContext = p.FErrorContext;
  FStatementText.clear();
  FStatementTextTaken = false;
  // A caller that has already read the "(" of a parenthesised SELECT sets
  // FUsingParentheses first (INSERT INTO t (SELECT ...)).
  const bool openTaken = FUsingParentheses;
  // In both parenthesised forms the marks are set after the "(", so the statement text starts at
  // SELECT. FUsingParentheses then tells ParseSelect that it has to consume the matching ")"
  // itself.
  if (openTaken || p.CheckToken('(')) {
    if (!openTaken) p.NextToken();
    p.MarkStatement();
    p.MarkExpression();
    FUsingParentheses = true;
    if (!p.CheckTokenSymbol("SELECT")) p.ExpectedExpressionError("SELECT", false);
    FQueryType = qtSelect;
  } else {
    p.MarkStatement();
    p.MarkExpression();
    struct Single {
      const char* word;
      uint8_t kind;
    };
    // These words decide the statement alone. Those in the next table must be followed by TABLE,
    // and CREATE, DROP and START branch on their second word further down.
    static constexpr Single kSingle[] = {{"SELECT", qtSelect},     {"INSERT", qtInsert},
                                         {"UPDATE", qtUpdate},     {"DELETE", qtDelete},
                                         {"ROLLBACK", qtRollback}, {"COMMIT", qtCommit}};
    static constexpr Single kTableWord[] = {
        {"ALTER", qtAlterTable},     {"EMPTY", qtEmptyTable},     {"OPTIMIZE", qtOptimizeTable},
        {"EXPORT", qtExportTable},   {"IMPORT", qtImportTable},   {"VERIFY", qtVerifyTable},
        {"REPAIR", qtRepairTable},   {"UPGRADE", qtUpgradeTable}, {"RENAME", qtRenameTable}};
    // Zero stands for "not recognised yet" and lets each later group of words run when the earlier
    // ones found nothing.
    FQueryType = 0;
    for (const Single& s : kSingle)
      if (p.CheckTokenSymbol(s.word)) FQueryType = s.kind;
    if (FQueryType == 0) {
      for (const Single& s : kTableWord) {
        if (p.CheckTokenSymbol(s.word)) {
          p.NextToken();
          if (!p.CheckTokenSymbol("TABLE")) p.ExpectedExpressionError("TABLE", false);
          FQueryType = s.kind;
          break;
        }
      }
    }
    if (FQueryType == 0) {
      if (p.CheckTokenSymbol("CREATE")) {
        p.NextToken();
        if (p.CheckTokenSymbol("TABLE")) {
          FQueryType = qtCreateTable;
        } else if (p.CheckTokenSymbol("INDEX")) {
          FQueryType = qtCreateIndex;
        } else if (p.CheckTokenSymbol("UNIQUE")) {
          // For UNIQUE and NOCASE the flag is set from the word itself and that word is the one
          // skipped after the dispatch. ParseCreateIndex therefore starts at whatever follows it,
          // and has to read the rest of the index words.
          FQueryType = qtCreateIndex;
          FUniqueIndex = true;
        } else if (p.CheckTokenSymbol("NOCASE")) {
          FQueryType = qtCreateIndex;
          FNoCaseIndex = true;
        } else {
          p.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
        }
      } else if (p.CheckTokenSymbol("DROP")) {
        p.NextToken();
        if (p.CheckTokenSymbol("TABLE"))
          FQueryType = qtDropTable;
        else if (p.CheckTokenSymbol("INDEX"))
          FQueryType = qtDropIndex;
        else
          p.ExpectedExpressionError("TABLE or INDEX", false);
      } else if (p.CheckTokenSymbol("START")) {
        p.NextToken();
        if (!p.CheckTokenSymbol("TRANSACTION")) p.ExpectedExpressionError("TRANSACTION", false);
        FQueryType = qtStartTransaction;
      } else {
        p.ExpectedExpressionError(
            "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
            "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT",
            false);
      }
    }
  }
  // The mark is kept in this object because a nested statement sets the parser's single mark anew;
  // CaptureStatementText needs the original to cut out the text of this statement.
  FStatementMark = p.GetStatementMark();
  // Each branch above stops on the last keyword it recognised. This step passes it, so the parse
  // methods below begin at the first token after SELECT, INSERT, CREATE TABLE and so on.
  p.NextToken();
  // The words read so far name the statement in error messages. For "create table" the context
  // becomes "CREATE TABLE SQL statement", and RaiseExpectedAt puts it after "in". Line breaks are
  // taken out so that the message stays on one line.
  const std::string context =
      UpperAscii(expr_text::RemoveLineBreaks(p.StatementAsString())) + " SQL statement";
  p.FErrorContext = context;
  Verifier().FErrorContext = context;

  switch (FQueryType) {
    case qtSelect:
      ParseSelect();
      break;
    case qtInsert:
      ParseInsert();
      break;
    case qtUpdate:
      ParseUpdate();
      break;
    case qtDelete:
      ParseDelete();
      break;
    case qtCreateTable:
      ParseCreateTable();
      break;
    case qtCreateIndex:
      ParseCreateIndex();
      break;
    case qtAlterTable:
      ParseAlterTable();
      break;
    case qtDropIndex:
      ParseDropIndex();
      break;
    case qtStartTransaction:
    case qtRollback:
    case qtCommit:
      ParseTransaction();
      break;
    // Reached by DROP TABLE and by the words of the second table other than ALTER. They share one
    // parser, which can tell them apart by FQueryType.
    default:
      ParseSingleTable();
      break;
  }
  // A nested SELECT without parentheses does not pass through ParseEndOfStatement, so its text is
  // still to be taken here. In the other SELECT forms it has been captured already, and capturing
  // again after the ")" would change it.
  if (!FStatementTextTaken) CaptureStatementText();
  // Errors after a nested statement belong to the statement around it again.
  if (CallingQuery != nullptr) {
    p.FErrorContext = callerContext;
    Verifier().FErrorContext = callerContext;
  }
}

void TKOLVEXQueryManager::CaptureStatementText() {
  // A nested statement moved the parser's mark; this statement's own start is put back.
  TKOLVEXExprParser& p = Parser();
  p.SetStatementMark(FStatementMark);
  FStatementText = p.StatementAsString();
  FStatementTextTaken = true;
}

void TKOLVEXQueryManager::ParseEndOfStatement() {
  TKOLVEXExprParser& p = Parser();
  // The text is taken while the ";" is still the current token. The semicolon is then consumed,
  // which leaves the parser at the start of the next statement of a script; without one, the input
  // has to end here.
  CaptureStatementText();
  if (p.CheckToken(';')) {
    p.NextToken();
  } else if (!p.CheckToken(ltEnd)) {
    p.ExpectedExpressionError("end of statement", false);
  }
}

// --- shared pieces -----------------------------------------------------------------------------

TKOLVEXExprToken* TKOLVEXQueryManager::ParseClauseExpression(TKOLVEXParseOptions Options) {
  TKOLVEXExprParser& p = Parser();
  p.MarkSaveToken();
  // The position is noted before parsing, because a depth error is found after the whole
  // expression has been read and should still point at its beginning.
  const int32_t line = p.CurLine(), column = p.CurColumn();
  TKOLVEXExprTree tree(p.ParseExpression1(Options));
  // The parser checks the depth of a tree only at its outermost level; a clause of a
  // sub-select is parsed inside another expression, so its depth is checked here.
  if (ExpressionDepth(tree.get()) > kMaxExpressionDepth) {
    tree.reset();
    Verifier().GeneralError(line, column, "Invalid expression");
  }
  return tree.release();
}

// Reads a single operand and leaves any operator after it unread. ParseUpdate depends on this: in
// SET a = 5 the "=" must remain as the assignment sign instead of being taken into a comparison.
TKOLVEXExprToken* TKOLVEXQueryManager::ParsePrimary(TKOLVEXParseOptions Options) {
  return Parser().ParseExpression8(Options);
}

// Accepts a literal whose whole text converts and whose value lies between Minimum and Maximum,
// both included. For 99999999999 from_chars reports out of range, since it does not fit 32 bits,
// and the statement is refused at that token. The token is consumed after the checks, so the error
// position is the number itself.
int32_t TKOLVEXQueryManager::ParseIntegerLiteral(int32_t Minimum, int32_t Maximum) {
  TKOLVEXExprParser& p = Parser();
  int32_t value = 0;
  const std::string text = p.TokenLiteralString();
  if (!p.CheckToken(ltInteger)) p.ExpectedExpressionError("Integer", false);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number its field cannot hold is refused rather than wrapped.
  if (ec != std::errc() || ptr != text.data() + text.size() || value < Minimum || value > Maximum)
    p.ExpectedExpressionError("Integer", false);
  p.NextToken();
  return value;
}

// Reads "table" or one prefix and a table, separated by either slash. The returned name has a
// forward slash in both cases, so db\orders comes back as db/orders, while the literal keeps the
// text as typed for the error message. With MustEqual, the base name has to match it.
std::string TKOLVEXQueryManager::ParseTableName(const std::string* MustEqual) {
  TKOLVEXExprParser& p = Parser();
  if (!p.TokenIsSymbol()) p.ExpectedExpressionError("table name", false);
  // Position and texts are taken before the look-ahead moves on. A mismatch with MustEqual is
  // discovered after the name has been passed, and needs them to report the right place.
  const int32_t line = p.CurLine(), column = p.CurColumn();
  std::string name = p.TokenAsString();
  std::string literal = p.TokenLiteralString();
  if (p.NextToken() == '\\' || p.CheckToken('/')) {
    // A database or directory, then the table.
    literal += p.TokenLiteralString();
    p.NextToken();
    if (!p.TokenIsSymbol()) p.ExpectedExpressionError("table name", false);
    name += "/" + p.TokenAsString();
    literal += p.TokenLiteralString();
    p.NextToken();
  }
  if (MustEqual != nullptr &&
      CompareNames(expr_text::ExtractBaseFileName(name, GetExprDataExtension()), *MustEqual) != 0)
    RaiseExpectedAt("UPDATE table name", literal, line, column);
  return name;
}

// Raises the "Expected ... but instead found ..." error for a token that has already been passed.
// The parser's own error calls report the current token, so position and found text are handed in
// here.
void TKOLVEXQueryManager::RaiseExpectedAt(const std::string& Expected, const std::string& Found,
                                          int32_t Line, int32_t Column) {
  const TKOLVEXExprParser& p = Parser();
  ErrorContext context;
  context.DatabaseName = p.FErrorDBName;
  context.TableName = p.FErrorTableName;
  context.Message = "Expected " + Expected + " but instead found " + Found + " in " + p.FErrorContext;
  context.Line = Line;
  context.Column = Column;
  GetEngineManager()->RaiseError(p.FErrorCode, context);
}

// Returns false, with Alias untouched and nothing consumed, when no correlation name follows.
// After AS a symbol is required and the excluded words are not consulted, so FROM t AS left names
// the table "left", while FROM t LEFT JOIN u leaves LEFT to the join loop.
bool TKOLVEXQueryManager::ParseCorrelationName(const Words& Excluded, std::string& Alias,
                                               const std::string* MustEqual) {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckTokenSymbol("AS")) {
    p.NextToken();
    if (!p.TokenIsSymbol()) p.ExpectedExpressionError("table correlation name", false);
  } else if (!p.TokenIsSymbol() || IsOneOf(p, Excluded)) {
    return false;
  }
  Alias = TrimBlanks(p.TokenAsString());
  if (MustEqual != nullptr && CompareNames(Alias, *MustEqual) != 0)
    p.ExpectedExpressionError("UPDATE table correlation name", false);
  p.NextToken();
  return true;
}

// Appends the table and returns a pointer that this query owns. The vector holds unique_ptrs, so
// the pointer stays valid when later tables make the vector grow.
TKOLVEXSourceTable* TKOLVEXQueryManager::AddSourceTable(const std::string& Name, int32_t Line,
                                                        int32_t Column) {
  auto table = std::make_unique<TKOLVEXSourceTable>(this);
  // Numbered from 1 in the order written: the first table gets 1 because the vector is still
  // empty.
  table->FOutputOrder = static_cast<uint16_t>(FSourceTables.size() + 1);
  table->FLine = Line;
  table->FColumn = Column;
  table->SetTableName(Name);
  FSourceTables.push_back(std::move(table));
  return FSourceTables.back().get();
}

void TKOLVEXQueryManager::ParseFromList(const Words& Excluded, bool UpdateTarget) {
  TKOLVEXExprParser& p = Parser();
  // UpdateTarget goes to the first reference alone. In UPDATE t SET ... FROM t, u the first t
  // repeats the target, while u is a new source table.
  ParseTableReference(Excluded, UpdateTarget);
  while (p.SkipToken(',')) {
    FJoinedResult = true;
    ParseTableReference(Excluded, false);
  }
}

void TKOLVEXQueryManager::ParseTableReference(const Words& Excluded, bool UpdateTarget) {
  TKOLVEXExprParser& p = Parser();
  // Counts the "(" before the first table; they are closed one by one after the join conditions.
  // In ((a JOIN b ON x) JOIN c ON y) the count starts at 2, falls to 1 after x and to 0 after y.
  int32_t open = 0;
  while (p.SkipToken('(')) ++open;
  const int32_t line = p.CurLine(), column = p.CurColumn();
  TKOLVEXSourceTable* table = nullptr;
  if (UpdateTarget) {
    // The first table of an UPDATE's FROM names the UPDATE table again.
    table = MasterSourceTable();
    ParseTableName(&table->FTableName);
    // The alias here is a check and is not stored. If one is written, it has to match the alias
    // already on the UPDATE table.
    std::string alias;
    ParseCorrelationName(Excluded, alias, &table->FAliasName);
  } else {
    const std::string name = ParseTableName();
    std::string alias;
    const bool hasAlias = ParseCorrelationName(Excluded, alias);
    table = AddSourceTable(name, line, column);
    if (hasAlias) table->SetAliasName(alias);
  }
  if (p.CheckTokenSymbol("EXCLUSIVE")) {
    table->FExclusive = true;
    p.NextToken();
  }
  // The UPDATE target was added by ParseUpdate and is not added again, so the check is for newly
  // added tables.
  if (!UpdateTarget) CheckDuplicateAlias(table);

  static const Words kJoinTargetExclusions = {"EXCLUSIVE", "ON"};
  // Each pass reads one join, and the joins of a reference chain to the left: the condition of a
  // JOIN b ON x JOIN c ON y is split at JOIN, which the expression parser leaves unread.
  for (;;) {
    TKOLVEXJoinType type;
    if (p.CheckTokenSymbol("JOIN")) {
      type = jtInner;
    } else if (p.CheckTokenSymbol("INNER")) {
      type = jtInner;
      p.NextToken();
    } else if (p.CheckTokenSymbol("LEFT") || p.CheckTokenSymbol("RIGHT")) {
      type = p.CheckTokenSymbol("LEFT") ? jtLeftOuter : jtRightOuter;
      p.NextToken();
      // OUTER is optional and accepted after LEFT and RIGHT alone; INNER OUTER JOIN is refused at
      // OUTER by the JOIN check below.
      if (p.CheckTokenSymbol("OUTER")) p.NextToken();
    } else {
      break;
    }
    if (!p.CheckTokenSymbol("JOIN")) p.ExpectedExpressionError("JOIN", false);
    p.NextToken();
    const int32_t targetLine = p.CurLine(), targetColumn = p.CurColumn();
    const std::string name = ParseTableName();
    std::string alias;
    const bool hasAlias = ParseCorrelationName(kJoinTargetExclusions, alias);
    // The target enters FSourceTables before its ON condition is parsed, and the join expression
    // later keeps a plain pointer to it.
    TKOLVEXSourceTable* target = AddSourceTable(name, targetLine, targetColumn);
    if (hasAlias) target->SetAliasName(alias);
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
      target->FExclusive = true;
      p.NextToken();
    }
    CheckDuplicateAlias(target);
    if (!p.CheckTokenSymbol("ON")) p.ExpectedExpressionError("ON", false);
    p.NextToken();
    TKOLVEXExprTree condition(ParseClauseExpression(kJoinOptions));
    FJoinedResult = true;
    FJoinExpressions.push_back(
        std::make_unique<TKOLVEXJoinExpression>(this, target, condition.release(), type));
    while (open > 0 && p.SkipToken(')')) --open;
  }
  if (p.CheckTokenSymbol("FULL")) p.InvalidExpressionError(false);
  if (open > 0) p.ExpectedTokenError(')');
}

// All three words are optional but must come in this order. One written out of order stays unread,
// and at the end of a top-level statement ParseEndOfStatement refuses it.
void TKOLVEXQueryManager::ParseJoinOptions() {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    FNoJoinOptimizations = true;
    p.NextToken();
  }
  if (p.CheckTokenSymbol("JOINOPTIMIZECOSTS")) {
    FJoinOptimizeCosts = true;
    p.NextToken();
  }
  if (p.CheckTokenSymbol("NOWHEREJOINS")) {
    FNoWhereJoins = true;
    p.NextToken();
  }
}

// Called with LOCALE as the current token. CODE introduces a number, any other symbol has to be
// one of the engine's locale constants, and both forms end as a checked id in FLocaleID.
void TKOLVEXQueryManager::ParseLocale() {
  TKOLVEXExprParser& p = Parser();
  p.NextToken();
  if (p.CheckTokenSymbol("CODE")) {
    p.NextToken();
    int32_t id = 0;
    const std::string text = p.TokenLiteralString();
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (!p.CheckToken(ltInteger) || ec != std::errc() || ptr != text.data() + text.size() ||
        !IsValidLocale(id))
      p.ExpectedExpressionError("locale code", false);
    FLocaleID = id;
  } else {
    const TKOLVEXEngineManager& engine = *GetEngineManager();
    if (!p.TokenIsSymbol() || !IsValidLocaleConstant(engine.Locales(), p.TokenAsString()))
      p.ExpectedExpressionError("locale constant", false);
    FLocaleID = ConvertLocaleConstantToID(engine.Locales(), p.TokenAsString());
  }
  FLocaleIDSet = true;
  p.NextToken();
}

void TKOLVEXQueryManager::ParseEncryption() {
  TKOLVEXExprParser& p = Parser();
  p.NextToken();
  p.ErrorIfNotSymbol("WITH");
  p.NextToken();
  if (!p.TokenIsString()) p.ExpectedExpressionError("String", false);
  // FEncryptedSet records that the clause was written, FEncrypted that it gave a password. They
  // differ when the string is empty: the clause is set and the result is not encrypted.
  FEncryptionPassword = p.TokenAsString();
  FEncrypted = !FEncryptionPassword.empty();
  FEncryptedSet = true;
  p.NextToken();
}

// --- SELECT ------------------------------------------------------------------------------------

void TKOLVEXQueryManager::ParseSelect() {
  TKOLVEXExprParser& p = Parser();
  // FMergeType and FSubSelectType are set by whoever created this query before ParseQuery is
  // called. A nested SELECT must stop at the first token it does not know, because the enclosing
  // statement continues there.
  const bool merged = FMergeType != mtNone;
  const bool nested = FSubSelectType != stNone || merged;
  // @@IDENTITY arrives as two "@" tokens and a symbol. It takes no FROM or other clause, so the
  // method ends here after closing the parenthesis and, at top level, the statement.
  if (p.CheckToken('@')) {
    p.NextToken();
    p.ErrorIfNotSkipToken('@');
    p.ErrorIfNotSymbol("IDENTITY");
    p.NextToken();
    FIdentityOnly = true;
    if (FUsingParentheses) {
      CaptureStatementText();
      p.ErrorIfNotSkipToken(')');
    }
    if (!nested) ParseEndOfStatement();
    return;
  }
  if (p.CheckTokenSymbol("ALL")) p.NextToken();
  if (p.CheckTokenSymbol("DISTINCT")) {
    FDistinctResult = true;
    p.NextToken();
  }
  // At least one item is required; an empty list fails inside the expression parser's first call.
  do {
    ParseSelectItem();
  } while (p.SkipToken(','));
  // An aggregate over "*" (COUNT(*)) names "*" as its column but selects one value.
  if (FResultFields.size() == 1 && FResultFields[0]->FFieldName == "*" &&
      FResultFields[0]->FCalculationType == rcNone)
    FSelectAllColumns = true;

  if (p.CheckTokenSymbol("INTO")) {
    // A nested or merged SELECT delivers its rows to the statement around it, so it may not name a
    // result table.
    if (FParentQuery != nullptr) p.InvalidExpressionError(false);
    p.NextToken();
    FWantLiveResult = false;
    FResultTableName = ParseTableName();
  }
  p.ErrorIfNotSymbol("FROM");
  p.NextToken();
  // In the SELECT of an INSERT (and the SELECTs merged into it) COMMIT begins the
  // INSERT's commit clause.
  const bool ofInsert = FSubSelectType == stInsertSelect ||
                        (merged && FParentQuery != nullptr &&
                         FParentQuery->FSubSelectType == stInsertSelect);
  if (ofInsert) {
    // A copy is extended so that the shared list stays as it is for ordinary SELECTs. In INSERT
    // INTO t SELECT * FROM s COMMIT FLUSH, COMMIT would otherwise become the correlation name of
    // s, and the clause would be lost.
    Words excluded = kSelectTableExclusions;
    excluded.push_back("COMMIT");
    ParseFromList(excluded, false);
  } else {
    ParseFromList(kSelectTableExclusions, false);
  }

  if (p.CheckTokenSymbol("WHERE")) {
    p.NextToken();
    FWhereExpressionTokens.reset(ParseClauseExpression(kWhereOptions));
    FHasWhereExpression = true;
  }
  if (p.CheckTokenSymbol("GROUP")) {
    p.NextToken();
    p.ErrorIfNotSymbol("BY");
    p.NextToken();
    do {
      auto item = std::make_unique<TKOLVEXGroupByField>(this);
      ParseOrderedItem(item->FExpressionTokens, item->FAliasName, item->FFieldName,
                       item->FFieldNum, item->FExpressionLiteral);
      FGroupByFields.push_back(std::move(item));
    } while (p.SkipToken(','));
    FGroupedResult = true;
  }
  // HAVING is read whether or not GROUP BY came before it; the syntax stage does not tie the two
  // together.
  if (p.CheckTokenSymbol("HAVING")) {
    p.NextToken();
    FHavingExpressionTokens.reset(ParseClauseExpression(kHavingOptions));
    FHasHavingExpression = true;
    FHavingResult = true;
  }
  // A merged SELECT leaves ORDER BY unread. In SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 it
  // returns at ORDER, and ParseMergeChain of the first SELECT applies the order to the combined
  // result.
  if (!merged) {
    if (p.CheckTokenSymbol("ORDER")) {
      ParseOrderBy();
    } else if (FSubSelectType == stSubSelect) {
      // An IN sub-select is read in the order of its one column.
      auto item = std::make_unique<TKOLVEXOrderByField>(this);
      item->FExpressionLiteral = "1";
      // The token is built by hand to match what the parser gives for ORDER BY 1: an integer
      // constant with literal, type and a four-byte value. The item owns it from the next line on,
      // and its size is set before the value is copied in.
      auto* one = new TKOLVEXExprToken;
      item->FExpressionTokens.reset(one);
      one->FTokenType = etCONST;
      one->FTokenLiteral = "1";
      one->FDataType = dtInteger;
      one->SetDataSize(4);
      const int32_t value = 1;
      std::memcpy(one->FValue, &value, 4);
      one->FSourceObject = this;
      item->FFieldNum = 1;
      FOrderByFields.push_back(std::move(item));
      FOrderedResult = true;
      // Marks the order as a default, which has two effects: a merge chain may still follow, and
      // an explicit ORDER BY after that chain replaces it.
      FAutoOrderedResult = true;
    }
  }
  ParseSelectOptions();
  // The text is captured before the ")" is passed, so the closing parenthesis stays out of it.
  // Whatever follows it belongs to a merge chain or to the enclosing statement.
  if (FUsingParentheses) {
    CaptureStatementText();
    p.ErrorIfNotSkipToken(')');
  }
  // An explicit ORDER BY ends the possibility of merging, so at top level a UNION after it is
  // refused by ParseEndOfStatement. A merged SELECT does not start a chain of its own; the first
  // SELECT collects all of them, which keeps the chain flat.
  if (!merged && (!FOrderedResult || FAutoOrderedResult)) ParseMergeChain();
  if (!nested) ParseEndOfStatement();
}

// Reads one expression with its optional result name and sorts it into one of four kinds: a plain
// field, a lone aggregate such as SUM(qty), an expression around aggregates such as SUM(qty) / 2,
// or any other expression.
void TKOLVEXQueryManager::ParseSelectItem() {
  TKOLVEXExprParser& p = Parser();
  p.MarkExpression();
  TKOLVEXExprTree tree(ParseClauseExpression(kSelectItemOptions));
  // Taken before the result name is read, so for "price * 2 AS total" the literal covers the
  // expression and leaves out AS total.
  const std::string literal = p.ExpressionAsString();
  TKOLVEXExprTree name;
  if (p.CheckTokenSymbol("AS")) {
    p.NextToken();
    name.reset(ParsePrimary(kQualifierOnly));
  } else if (p.TokenIsSymbol() && !p.CheckTokenSymbol("INTO") && !p.CheckTokenSymbol("FROM")) {
    name.reset(ParsePrimary(kQualifierOnly));
  }
  if (name != nullptr) Verifier().CheckFieldTokenType(name.get());

  auto field = std::make_unique<TKOLVEXResultField>(this);
  // The raw pointer stays usable after the tree has moved into the field, since the move hands
  // over ownership and leaves the nodes in place.
  TKOLVEXExprToken* root = tree.get();
  field->FExpressionTokens = std::move(tree);
  if (root->FTokenType == etFIELD) {
    field->FIsExpression = false;
    field->FAliasName = root->FSourceAlias;
    field->SetFieldName(root->FFieldName);
    field->FExpressionLiteral = literal;
  } else if (ExpressionContainsAggregate(root)) {
    // The root itself is the aggregate, so the whole item is one calculation. If it lies deeper,
    // as in SUM(qty) / 2, the aggregates inside are added separately by AddHiddenAggregates and
    // the item remains an expression over them.
    if (root->FTokenType == etFUNC && IsAggregateOperator(root->FTokenOperator)) {
      SetAggregateCalculation(field.get(), literal);
    } else {
      AddHiddenAggregates(root);
      field->FIsExpression = true;
      field->FIsAggregateExpression = true;
      field->FExpressionLiteral = literal;
      FHasExpressions = true;
      FHasAggregateCalcs = true;
    }
  } else {
    field->FIsExpression = true;
    field->FExpressionLiteral = literal;
    FHasExpressions = true;
  }
  if (name != nullptr) {
    // The texts are copied out of the name's tree before the last statement moves that tree away.
    field->FResultName = name->FFieldName;
    field->FAutoResultName = false;
    field->FResultExpressionLiteral = name->FTokenLiteral;
    field->FResultExpressionTokens = std::move(name);
  }
  FResultFields.push_back(std::move(field));
}

// Shared by GROUP BY and ORDER BY. The caller passes the members of its own item, and either
// AliasName and FieldName or FieldNum is filled, depending on whether a name or a column number
// was written. Literal and Tokens are set for both.
void TKOLVEXQueryManager::ParseOrderedItem(TKOLVEXExprTree& Tokens, std::string& AliasName,
                                           std::string& FieldName, uint16_t& FieldNum,
                                           std::string& Literal) {
  TKOLVEXExprParser& p = Parser();
  p.MarkExpression();
  TKOLVEXExprTree tree(ParsePrimary(kQualifierOnly));
  Literal = p.ExpressionAsString();
  // After this check the token is a field or a constant, which is why the else branch can go
  // straight to the integer check.
  Verifier().CheckFieldConstantTokenType(tree.get());
  if (tree->FTokenType == etFIELD) {
    AliasName = tree->FSourceAlias;
    FieldName = tree->FFieldName;
  } else {
    Verifier().CheckIntegerTypes(tree.get(), false);
    // A column number; one beyond every column is refused when the list is known.
    const int64_t n = IntegerConstant(tree.get());
    // Clamping keeps an oversized number out of range: 65537 becomes 65535, where a bare cast
    // would wrap it to 1 and silently choose the first column. Negative values become 0.
    FieldNum = static_cast<uint16_t>(std::clamp<int64_t>(n, 0, 65535));
  }
  Tokens = std::move(tree);
}

// Called with ORDER as the current token, by ParseSelect for a SELECT's own order and by
// ParseMergeChain for the order of the combined result.
void TKOLVEXQueryManager::ParseOrderBy() {
  TKOLVEXExprParser& p = Parser();
  p.NextToken();
  p.ErrorIfNotSymbol("BY");
  p.NextToken();
  // An explicit order replaces the one an IN sub-select gets by default.
  if (FAutoOrderedResult) {
    FOrderByFields.clear();
    FAutoOrderedResult = false;
  }
  do {
    auto item = std::make_unique<TKOLVEXOrderByField>(this);
    ParseOrderedItem(item->FExpressionTokens, item->FAliasName, item->FFieldName, item->FFieldNum,
                     item->FExpressionLiteral);
    // The direction belongs to the item just read: in ORDER BY a DESC, b the second item stays
    // ascending.
    if (p.CheckTokenSymbol("ASC") || p.CheckTokenSymbol("ASCENDING")) {
      p.NextToken();
    } else if (p.CheckTokenSymbol("DESC") || p.CheckTokenSymbol("DESCENDING")) {
      item->FDescending = true;
      p.NextToken();
    }
    FOrderByFields.push_back(std::move(item));
  } while (p.SkipToken(','));
  // NOCASE is read once after the last item and covers the whole list, unlike the direction words.
  if (p.CheckTokenSymbol("NOCASE")) {
    FOrderByCaseInsensitive = true;
    p.NextToken();
  }
  FOrderedResult = true;
}

// The options are optional but have a fixed order: TOP, LOCALE, ENCRYPTED, then the join options.
// This runs for each SELECT that has a FROM list, and once more on the first SELECT after a merge
// chain.
void TKOLVEXQueryManager::ParseSelectOptions() {
  TKOLVEXExprParser& p = Parser();
  if (p.CheckTokenSymbol("TOP")) {
    p.NextToken();
    FTopRows = ParseIntegerLiteral();
  }
  if (p.CheckTokenSymbol("LOCALE")) ParseLocale();
  if (p.CheckTokenSymbol("ENCRYPTED")) ParseEncryption();
  ParseJoinOptions();
}

// Collects every UNION, INTERSECT and EXCEPT after the first SELECT as queries owned by this one,
// in the order written. It returns without consuming anything when none follows.
void TKOLVEXQueryManager::ParseMergeChain() {
  TKOLVEXExprParser& p = Parser();
  bool any = false;
  for (;;) {
    TKOLVEXMergeType type;
    if (p.CheckTokenSymbol("UNION"))
      type = mtUnion;
    else if (p.CheckTokenSymbol("INTERSECT"))
      type = mtIntersect;
    else if (p.CheckTokenSymbol("EXCEPT"))
      type = mtExcept;
    else
      break;
    p.NextToken();
    if (p.CheckTokenSymbol("ALL")) {
      type = static_cast<TKOLVEXMergeType>(type + 1);  // the ALL form follows each kind
      p.NextToken();
    } else if (p.CheckTokenSymbol("DISTINCT")) {
      p.NextToken();
    }
    // Checked before a query object is created, so a wrong word after UNION leaves no half-made
    // entry in the merge list.
    if (!p.CheckTokenSymbol("SELECT") && !p.CheckToken('('))
      p.ExpectedExpressionError("SELECT", false);
    auto merge = std::make_unique<TKOLVEXQueryManager>(FStatementManager);
    merge->FWantLiveResult = true;
    // The type must be set before ParseQuery, because ParseSelect tells by it that it is a merged
    // SELECT and leaves ORDER BY and the end of the statement alone.
    merge->FMergeType = type;
    TKOLVEXQueryManager* query = merge.get();
    // Ownership passes to this query before the parse, so a syntax error inside the merged SELECT
    // leaves the object with an owner. The raw pointer taken above is used from here on.
    AddMergeQuery(std::move(merge));
    {
      // While the merged SELECT is parsed, new tokens belong to it. The block ends before the next
      // pass, which restores this query's context and brings the nesting count back, so a long
      // chain stays one level deep.
      ObjectContextScope context(p, query);
      query->ParseQuery(this);
    }
    any = true;
  }
  // With no merged SELECT, ParseSelect has already read the options, and a second reading would
  // accept them twice.
  if (!any) return;
  // ORDER BY and options after the last merged SELECT apply to the whole result.
  if (p.CheckTokenSymbol("ORDER")) ParseOrderBy();
  ParseSelectOptions();
}

// --- INSERT, UPDATE, DELETE ----------------------------------------------------------------

void TKOLVEXQueryManager::ParseUpdateColumn() {
  TKOLVEXExprParser& p = Parser();
  p.MarkExpression();
  TKOLVEXExprTree tree(ParsePrimary(kQualifierOnly));
  Verifier().CheckFieldTokenType(tree.get());
  auto field = std::make_unique<TKOLVEXUpdateField>(this);
  field->FExpressionLiteral = p.ExpressionAsString();
  field->FAliasName = tree->FSourceAlias;
  field->FFieldName = tree->FFieldName;
  field->FExpressionTokens = std::move(tree);
  FUpdateFields.push_back(std::move(field));
}

// Appends to FUpdateValues, which runs parallel to FUpdateFields. In an UPDATE each assignment
// adds one entry to both, so SET a = 1, b = 2 gives b and 2 the same index.
void TKOLVEXQueryManager::ParseUpdateValue(TKOLVEXParseOptions Options) {
  TKOLVEXExprParser& p = Parser();
  p.MarkExpression();
  TKOLVEXExprTree tree(ParseClauseExpression(Options));
  auto value = std::make_unique<TKOLVEXUpdateValue>(this);
  value->FExpressionLiteral = p.ExpressionAsString();
  value->FExpressionTokens = std::move(tree);
  FUpdateValues.push_back(std::move(value));
}

// Accepts COMMIT INTERVAL n, COMMIT INTERVAL n FLUSH and COMMIT FLUSH; COMMIT alone is refused.
// Without COMMIT it returns with the commit settings untouched.
void TKOLVEXQueryManager::ParseDmlCommit() {
  TKOLVEXExprParser& p = Parser();
  if (!p.CheckTokenSymbol("COMMIT")) return;
  p.NextToken();
  if (p.CheckTokenSymbol("INTERVAL")) {
    p.NextToken();
    FCommitInterval = ParseIntegerLiteral();
    FCommitIntervalSet = true;
    if (p.CheckTokenSymbol("FLUSH")) {
      FCommitFlush = true;
      p.NextToken();
    }
  } else if (p.CheckTokenSymbol("FLUSH")) {
    FCommitFlush = true;
    p.NextToken();
  } else {
    p.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
  }
}

void TKOLVEXQueryManager::ParseInsert() {
  TKOLVEXExprParser& p = Parser();
  FWantLiveResult = true;
  p.ErrorIfNotSymbol("INTO");
  p.NextToken();
  const int32_t line = p.CurLine(), column = p.CurColumn();
  const std::string name = ParseTableName();
  std::string alias;
  // SELECT and VALUES have to be excluded because they may directly follow the table name: in
  // INSERT INTO t SELECT ... the word SELECT would otherwise be read as the correlation name.
  static const Words kInsertExclusions = {"EXCLUSIVE", "VALUES", "SELECT"};
  const bool hasAlias = ParseCorrelationName(kInsertExclusions, alias);
  TKOLVEXSourceTable* table = AddSourceTable(name, line, column);
  if (hasAlias) table->SetAliasName(alias);
  if (p.CheckTokenSymbol("EXCLUSIVE")) {
    table->FExclusive = true;
    p.NextToken();
  }

  bool sourceOpen = false;  // "(" of a parenthesised SELECT already read
  const int32_t allLine = p.CurLine(), allColumn = p.CurColumn();
  // A "(" after the table can open a column list or a SELECT, and with one token of look-ahead it
  // has to be consumed to find out. sourceOpen remembers that the "(" of a SELECT is gone, so
  // ParseQuery is told not to look for it.
  if (p.SkipToken('(')) {
    if (p.CheckTokenSymbol("SELECT")) {
      sourceOpen = true;
    } else {
      do {
        ParseUpdateColumn();
      } while (p.SkipToken(','));
      p.ErrorIfNotSkipToken(')');
    }
  }
  if (FUpdateFields.empty()) {
    // No column list: one item stands for every column.
    auto field = std::make_unique<TKOLVEXUpdateField>(this);
    field->FFieldName = "*";
    field->FExpressionLiteral = "*";
    // The field takes ownership at once, so the token is freed if a later step throws. It carries
    // the position noted before the "(" test, which gives errors about the implied list a place in
    // the text.
    auto* all = new TKOLVEXExprToken;
    field->FExpressionTokens.reset(all);
    all->FTokenType = etFIELD;
    all->FFieldName = "*";
    all->FTokenLiteral = "*";
    all->FLine = allLine;
    all->FColumn = allColumn;
    all->FSourceObject = this;
    FUpdateFields.push_back(std::move(field));
  }

  // A SELECT already opened rules out VALUES. The list holds a single row of values, since nothing
  // repeats after the closing parenthesis.
  if (!sourceOpen && p.CheckTokenSymbol("VALUES")) {
    p.NextToken();
    p.ErrorIfNotSkipToken('(');
    do {
      ParseUpdateValue(kValuesOptions);
    } while (p.SkipToken(','));
    p.ErrorIfNotSkipToken(')');
  } else if (sourceOpen || p.CheckTokenSymbol("SELECT") || p.CheckToken('(')) {
    if (!sourceOpen && p.CheckToken('(')) {
      // "(" after a column list: only a parenthesised SELECT may follow.
      p.NextToken();
      if (!p.CheckTokenSymbol("SELECT")) p.ExpectedExpressionError("SELECT", false);
      sourceOpen = true;
    }
    auto created = std::make_unique<TKOLVEXQueryManager>(FStatementManager);
    created->FWantLiveResult = true;
    // All of this must be set before ParseQuery. stInsertSelect makes the SELECT stop at COMMIT
    // and leave the end of the statement to this method, and FUsingParentheses makes it start
    // after the "(" and consume the ")".
    created->FSubSelectType = stInsertSelect;
    created->FUsingParentheses = sourceOpen;
    TKOLVEXQueryManager* query = created.get();
    FSubQueries.push_back(std::move(created));
    // The scope ends with this branch, so the commit clause is read with the INSERT's own context
    // back in place.
    ObjectContextScope context(p, query);
    query->ParseQuery(this);
  } else {
    p.ExpectedExpressionError("VALUES or SELECT", false);
  }
  ParseDmlCommit();
  ParseEndOfStatement();
}

void TKOLVEXQueryManager::ParseUpdate() {
  TKOLVEXExprParser& p = Parser();
  FWantLiveResult = true;
  const int32_t line = p.CurLine(), column = p.CurColumn();
  const std::string name = ParseTableName();
  std::string alias;
  // SET must be excluded: in UPDATE t SET a = 1 it would otherwise become the correlation name of
  // t.
  static const Words kUpdateExclusions = {"EXCLUSIVE", "SET"};
  const bool hasAlias = ParseCorrelationName(kUpdateExclusions, alias);
  TKOLVEXSourceTable* table = AddSourceTable(name, line, column);
  if (hasAlias) table->SetAliasName(alias);
  if (p.CheckTokenSymbol("EXCLUSIVE")) {
    table->FExclusive = true;
    p.NextToken();
  }
  p.ErrorIfNotSymbol("SET");
  p.NextToken();
  do {
    ParseUpdateColumn();
    p.ErrorIfNotSkipToken('=');
    ParseUpdateValue(kUpdateValueOptions);
  } while (p.SkipToken(','));
  if (p.CheckTokenSymbol("FROM")) {
    p.NextToken();
    // The target table was added above, so the first name after FROM has to repeat it; the tables
    // joined or listed after it are new.
    ParseFromList(kDmlTableExclusions, true);
  }
  if (p.CheckTokenSymbol("WHERE")) {
    p.NextToken();
    FWhereExpressionTokens.reset(ParseClauseExpression(kWhereOptions));
    FHasWhereExpression = true;
  }
  // The commit clause precedes the join options here and in DELETE. In the reverse order, COMMIT
  // stays unread and the end of statement check refuses it.
  ParseDmlCommit();
  ParseJoinOptions();
  ParseEndOfStatement();
}

void TKOLVEXQueryManager::ParseDelete() {
  TKOLVEXExprParser& p = Parser();
  FWantLiveResult = true;
  p.ErrorIfNotSymbol("FROM");
  p.NextToken();
  // The list is read as in a SELECT, joins included. The flag is false because no table has been
  // added before FROM, so the first name creates a new source table instead of repeating one.
  ParseFromList(kDmlTableExclusions, false);
  if (p.CheckTokenSymbol("WHERE")) {
    p.NextToken();
    FWhereExpressionTokens.reset(ParseClauseExpression(kWhereOptions));
    FHasWhereExpression = true;
  }
  ParseDmlCommit();
  ParseJoinOptions();
  ParseEndOfStatement();
}

}  // namespace kolvex

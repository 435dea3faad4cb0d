// Function-call syntax of the expression language (aggregates, built-in functions, CASE,
// CAST, custom functions) and the SQL data type words.
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/storage/field_def.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_parser.h"

namespace kolvex {
namespace {

// How the arguments of a function are written.
enum class Syntax : uint8_t {
  // In these notations e1, e5 and p are operands read by ParseExpression1, ParseExpression5 and
  // ParseExpression8, "KW|," is the keyword or a comma in its place, and square brackets enclose
  // an optional part.
  One,          // (e5)
  Count,        // (e5) with "*" allowed
  List,         // (e5 [, e5])
  TwoKeyword,   // (e5 KW|, e5)
  TwoComma,     // (e5, e5)
  Substring,    // (e5 FROM|, e5 [FOR|, e5])
  Replace,      // (e5 WITH|, e5 IN|, e5)
  Cast,         // (e1 AS|, data type)
  // The leading word is required here; the forms without one have their own names and use
  // TrimBlank.
  Trim,         // (LEADING|TRAILING|BOTH p FROM|, e5)
  TrimBlank,    // (e5) with a built-in blank as the trim characters
  Extract,      // (part FROM|, e5)
  Places,       // (e5 [TO|, p])
  NoArguments,  // NAME or NAME()
  Rand,         // RAND, RAND(), RAND(e5), RAND(RANGE e5)
  If,           // (e1 THEN|, e1 ELSE|, e1), extended predicates allowed
  IfNull,       // (e1 THEN|, e1 ELSE|, e1)
  NullIf,       // (e1, e1)
  // Handled by ParseCase before ParseFunction builds a node, as it has no parentheses and makes
  // its own tree shape.
  Case,         // CASE ... END
  Coalesce,     // (e1 [, e1] ...)
  InPrimary,    // (e5 IN|, p)
  Primary,      // (p)
};

// One row ties a function name to the way its arguments are read and to the operator its node
// carries. Synonyms are separate rows with the same operator, as LCASE and LOWER, so code that
// reads the tree sees no difference except the literal.
struct FunctionEntry {
  const char* name;
  Syntax syntax;
  // The operator the node starts with. Trim and Extract overwrite it once their first word is
  // read: EXTRACT starts as eoEXTRACTYEAR and MONTH turns it into eoEXTRACTMONTH.
  TKOLVEXExprOperator op;
  // With 0 the node keeps the data type that NewNode gave it, as for ABS or MIN.
  uint8_t presetType;   // 0: none
  // Applied independently of presetType: LOWER fixes the type as dtString but leaves the size
  // alone.
  int32_t presetSize;   // 0: none
  // Must not be null in a TwoKeyword row, because ParseFunction builds a std::string from it; the
  // other syntaxes do not read it.
  const char* keyword;  // of TwoKeyword
  // True makes ParseFunction refuse the name unless the options contain pmAllowAggregates.
  bool aggregate;
};

// In the order the names are tried.
constexpr FunctionEntry kFunctions[] = {
    {"SUM", Syntax::One, eoSUM, 0, 0, nullptr, true},
    {"RUNSUM", Syntax::One, eoRUNSUM, 0, 0, nullptr, true},
    {"AVG", Syntax::One, eoAVG, 0, 0, nullptr, true},
    {"STDDEV", Syntax::One, eoSTDDEV, 0, 0, nullptr, true},
    {"MIN", Syntax::One, eoMIN, 0, 0, nullptr, true},
    {"MAX", Syntax::One, eoMAX, 0, 0, nullptr, true},
    {"COUNT", Syntax::Count, eoCOUNT, 0, 0, nullptr, true},
    {"LIST", Syntax::List, eoLIST, 0, 0, nullptr, true},
    {"LOWER", Syntax::One, eoLOWER, dtString, 0, nullptr, false},
    {"LCASE", Syntax::One, eoLOWER, dtString, 0, nullptr, false},
    {"UPPER", Syntax::One, eoUPPER, dtString, 0, nullptr, false},
    {"UCASE", Syntax::One, eoUPPER, dtString, 0, nullptr, false},
    {"LEFT", Syntax::TwoKeyword, eoLEFT, dtString, 0, "FOR", false},
    {"RIGHT", Syntax::TwoKeyword, eoRIGHT, dtString, 0, "FOR", false},
    {"REPEAT", Syntax::TwoKeyword, eoREPEAT, dtString, 0, "FOR", false},
    {"CONCAT", Syntax::TwoKeyword, eoCONCAT, dtString, 0, "WITH", false},
    {"LENGTH", Syntax::One, eoLENGTH, dtInteger, 4, nullptr, false},
    {"SUBSTRING", Syntax::Substring, eoSUBSTRING, dtString, 0, nullptr, false},
    {"REPLACE", Syntax::Replace, eoREPLACE, dtString, 0, nullptr, false},
    {"POS", Syntax::TwoKeyword, eoPOS, dtInteger, 4, "IN", false},
    {"POSITION", Syntax::TwoKeyword, eoPOS, dtInteger, 4, "IN", false},
    {"OCCURS", Syntax::TwoKeyword, eoOCCURS, dtInteger, 4, "IN", false},
    {"CAST", Syntax::Cast, eoCAST, 0, 0, nullptr, false},
    {"TRIM", Syntax::Trim, eoTRIMBOTH, dtString, 0, nullptr, false},
    {"ALLTRIM", Syntax::TrimBlank, eoTRIMBOTH, dtString, 0, nullptr, false},
    {"LTRIM", Syntax::TrimBlank, eoTRIMLEADING, dtString, 0, nullptr, false},
    {"RTRIM", Syntax::TrimBlank, eoTRIMTRAILING, dtString, 0, nullptr, false},
    {"EXTRACT", Syntax::Extract, eoEXTRACTYEAR, dtInteger, 4, nullptr, false},
    {"YEARSFROMMSECS", Syntax::One, eoMSECSYEARS, dtInteger, 4, nullptr, false},
    {"DAYSFROMMSECS", Syntax::One, eoMSECSDAYS, dtInteger, 4, nullptr, false},
    {"HOURSFROMMSECS", Syntax::One, eoMSECSHOURS, dtInteger, 4, nullptr, false},
    {"MINSFROMMSECS", Syntax::One, eoMSECSMINS, dtInteger, 4, nullptr, false},
    {"SECSFROMMSECS", Syntax::One, eoMSECSSECS, dtInteger, 4, nullptr, false},
    {"MSECSFROMMSECS", Syntax::One, eoMSECSMSECS, dtInteger, 4, nullptr, false},
    {"ABS", Syntax::One, eoABS, 0, 0, nullptr, false},
    {"ROUND", Syntax::Places, eoROUND, 0, 0, nullptr, false},
    {"MOD", Syntax::TwoComma, eoMOD, 0, 0, nullptr, false},
    {"ACOS", Syntax::One, eoACOS, dtFloat, 8, nullptr, false},
    {"ASIN", Syntax::One, eoASIN, dtFloat, 8, nullptr, false},
    {"ATAN", Syntax::One, eoATAN, dtFloat, 8, nullptr, false},
    {"ATAN2", Syntax::TwoComma, eoATAN2, dtFloat, 8, nullptr, false},
    {"CEILING", Syntax::One, eoCEILING, dtLargeInt, 8, nullptr, false},
    {"CEIL", Syntax::One, eoCEILING, dtLargeInt, 8, nullptr, false},
    {"COS", Syntax::One, eoCOS, dtFloat, 8, nullptr, false},
    {"COT", Syntax::One, eoCOT, dtFloat, 8, nullptr, false},
    {"DEGREES", Syntax::One, eoDEGREES, dtFloat, 8, nullptr, false},
    {"EXP", Syntax::One, eoEXP, dtFloat, 8, nullptr, false},
    {"FLOOR", Syntax::One, eoFLOOR, dtLargeInt, 8, nullptr, false},
    {"LOG", Syntax::One, eoLOG, dtFloat, 8, nullptr, false},
    {"LOG10", Syntax::One, eoLOG10, dtFloat, 8, nullptr, false},
    {"PI", Syntax::NoArguments, eoPI, dtFloat, 8, nullptr, false},
    {"POWER", Syntax::TwoKeyword, eoPOWER, dtFloat, 8, "TO", false},
    {"RADIANS", Syntax::One, eoRADIANS, dtFloat, 8, nullptr, false},
    {"RAND", Syntax::Rand, eoRAND, dtFloat, 8, nullptr, false},
    {"SIGN", Syntax::One, eoSIGN, dtInteger, 4, nullptr, false},
    {"SIN", Syntax::One, eoSIN, dtFloat, 8, nullptr, false},
    {"SQRT", Syntax::One, eoSQRT, dtFloat, 8, nullptr, false},
    {"TAN", Syntax::One, eoTAN, dtFloat, 8, nullptr, false},
    {"TRUNCATE", Syntax::Places, eoTRUNCATE, 0, 0, nullptr, false},
    {"TRUNC", Syntax::Places, eoTRUNCATE, 0, 0, nullptr, false},
    {"IF", Syntax::If, eoIF, 0, 0, nullptr, false},
    {"IFNULL", Syntax::IfNull, eoIFNULL, 0, 0, nullptr, false},
    {"NULLIF", Syntax::NullIf, eoNULLIF, 0, 0, nullptr, false},
    {"CASE", Syntax::Case, eoCASE, 0, 0, nullptr, false},
    {"COALESCE", Syntax::Coalesce, eoCOALESCE, 0, 0, nullptr, false},
    {"TEXTSEARCH", Syntax::InPrimary, eoTEXTSEARCH, dtBoolean, 0, nullptr, false},
    {"TEXTOCCURS", Syntax::InPrimary, eoTEXTOCCURS, dtWord, 0, nullptr, false},
    {"LASTAUTOINC", Syntax::Primary, eoLASTAUTOINC, dtInteger, 4, nullptr, false},
    {"IDENT_CURRENT", Syntax::Primary, eoIDENTCURRENT, dtInteger, 4, nullptr, false},
    {"CURRENT_DATE", Syntax::NoArguments, eoCURDATE, dtDate, 4, nullptr, false},
    {"CURRENT_TIME", Syntax::NoArguments, eoCURTIME, dtTime, 4, nullptr, false},
    {"CURRENT_TIMESTAMP", Syntax::NoArguments, eoCURTIMESTAMP, dtTimeStamp, 8, nullptr, false},
    {"CURRENT_GUID", Syntax::NoArguments, eoCURGUID, dtString, 39, nullptr, false},
};

struct ExtractPart {
  const char* name;
  TKOLVEXExprOperator op;
};
// A part added here also has to be added to the error text in ParseFunction, which spells out the
// accepted words by hand.
constexpr ExtractPart kExtractParts[] = {
    {"YEAR", eoEXTRACTYEAR},     {"MONTH", eoEXTRACTMONTH},         {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY},       {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR},     {"MINUTE", eoEXTRACTMINUTE},       {"SECOND", eoEXTRACTSECOND},
    {"MSECOND", eoEXTRACTMSECOND},
};

// None leaves a following "(" unread for the caller, Required insists on one value in parentheses,
// and Optional reads a parenthesized pair only if a "(" follows.
enum class TypeParameters : uint8_t { None, Optional, Required };
// Sub-types are stored in a uint8_t, so -1 cannot equal a real one. It differs from sdtNone, which
// is a value that gets written and replaces the sub-type the token had.
constexpr int kKeepSubType = -1;

struct TypeWord {
  const char* name;
  uint8_t type;
  // An int rather than a uint8_t so that it can hold the negative marker; it is narrowed only
  // after the marker has been ruled out.
  int subType;  // kKeepSubType: the token's sub-type stays
  TypeParameters parameters;
};

// In the order the words are tried.
constexpr TypeWord kTypeWords[] = {
    {"SMALLINT", dtSmallInt, kKeepSubType, TypeParameters::None},
    {"WORD", dtWord, kKeepSubType, TypeParameters::None},
    {"INTEGER", dtInteger, kKeepSubType, TypeParameters::None},
    {"INT", dtInteger, kKeepSubType, TypeParameters::None},
    {"LARGEINT", dtLargeInt, kKeepSubType, TypeParameters::None},
    {"AUTOINC", dtInteger, sdtAutoInc, TypeParameters::None},
    {"DECIMAL", dtBCD, kKeepSubType, TypeParameters::Optional},
    {"NUMERIC", dtBCD, kKeepSubType, TypeParameters::Optional},
    {"FLOAT", dtFloat, kKeepSubType, TypeParameters::Optional},
    {"MONEY", dtFloat, sdtMoney, TypeParameters::None},
    {"CHARACTER", dtString, sdtFixedChar, TypeParameters::Required},
    {"CHAR", dtString, sdtFixedChar, TypeParameters::Required},
    {"VARCHAR", dtString, sdtNone, TypeParameters::Required},
    {"WIDECHAR", dtString, sdtWideString, TypeParameters::Required},
    {"GUID", dtString, sdtGUID, TypeParameters::None},
    {"BYTES", dtBytes, kKeepSubType, TypeParameters::Required},
    {"BINARY", dtBytes, kKeepSubType, TypeParameters::Required},
    {"VARBYTES", dtVarBytes, kKeepSubType, TypeParameters::Required},
    {"VARBINARY", dtVarBytes, kKeepSubType, TypeParameters::Required},
    {"DATE", dtDate, kKeepSubType, TypeParameters::None},
    {"TIME", dtTime, kKeepSubType, TypeParameters::None},
    {"TIMESTAMP", dtTimeStamp, kKeepSubType, TypeParameters::None},
    {"BOOLEAN", dtBoolean, kKeepSubType, TypeParameters::None},
    {"BOOL", dtBoolean, kKeepSubType, TypeParameters::None},
    {"BIT", dtBoolean, kKeepSubType, TypeParameters::None},
    {"BLOB", dtBlob, sdtNone, TypeParameters::None},
    {"LONGVARBINARY", dtBlob, sdtNone, TypeParameters::None},
    {"LONGVARCHAR", dtBlob, sdtMemo, TypeParameters::None},
    {"MEMO", dtBlob, sdtMemo, TypeParameters::None},
    {"GRAPHIC", dtBlob, sdtGraphic, TypeParameters::None},
};

// The size the engine gives a value of a type and sub-type.
int32_t DataSizeOfType(uint8_t type, uint8_t subType) { return GetDataTypeMaxSize(type, subType); }

}  // namespace

// Lets LEFT(Name FOR 3) and LEFT(Name, 3) share one code path and give the same arguments. The
// separator leaves no trace in the tree.
void TKOLVEXExprParser::SkipKeywordOrComma(const char* Keyword, const char* Expected) {
  if (!CheckTokenSymbol(Keyword) && !CheckToken(',')) ExpectedExpressionError(Expected, false);
  NextToken();
}

// Finds the name in kFunctions, makes the node from the name token, then reads arguments as the
// row's syntax says, appending them in written order. The node is held by an owning tree from the
// start, so arguments already attached are released with it if a later step raises an error.
TKOLVEXExprTree TKOLVEXExprParser::ParseFunction(TKOLVEXParseOptions ParseOptions) {
  const FunctionEntry* entry = nullptr;
  for (const FunctionEntry& f : kFunctions) {
    if (CheckTokenSymbol(f.name)) {
      entry = &f;
      break;
    }
  }
  // Nothing has been consumed or marked yet, so the caller can try the same token as something
  // else.
  if (entry == nullptr) return nullptr;
  if (entry->aggregate && !ParseOptions.Contains(pmAllowAggregates)) InvalidExpressionError(false);
  // CASE must still be the current token here, since ParseCase marks it and steps over it itself.
  if (entry->syntax == Syntax::Case) return ParseCase(ParseOptions);

  // NewNode reads the saved token, and parsing an argument can move that mark. The mark and the
  // node therefore have to come before the first argument.
  MarkSaveToken();
  TKOLVEXExprTree node = NewNode(etFUNC, entry->op);
  if (entry->presetType != 0) node->FDataType = entry->presetType;
  if (entry->presetSize != 0) node->SetDataSize(entry->presetSize);
  // Takes away "*" for arguments: options 39 (bits 0, 1, 2 and 5) become 37. The other permissions
  // pass through unchanged.
  const TKOLVEXParseOptions a = ParseOptions - pmAllowAllFields;
  // Appends at the current count, so the argument numbers follow the order of the calls below. The
  // argument has been fully parsed by the time the count is read.
  auto add = [&node](TKOLVEXExprToken* argument) {
    node->SetArgumentExpToken(node->ArgumentCount(), argument);
  };

  // LTRIM(Name) gets the same arguments and operator as TRIM(LEADING ' ' FROM Name): the blank is
  // argument 0 and Name becomes argument 1. The blank must be added before the operand is parsed
  // to keep that order.
  if (entry->syntax == Syntax::TrimBlank) {
    // TRIM with one blank as the characters to trim, made from the name token.
    TKOLVEXExprToken* blank = GetNewExpToken();
    // Attached before it is filled in, so the node already owns it if one of the next steps fails.
    add(blank);
    // Replaces the function name that GetNewExpToken took over as the literal.
    blank->FTokenLiteral = " ";
    blank->FTokenType = etCONST;
    blank->FDataType = dtString;
    // Two bytes: the blank and its terminating zero, which are written just below.
    blank->SetDataSize(2);
    blank->FValue[0] = ' ';
    blank->FValue[1] = 0;
  }
  NextToken();

  // The parentheses are optional, but once opened they must be closed with nothing between them.
  if (entry->syntax == Syntax::NoArguments) {
    if (SkipToken('(')) ErrorIfNotSkipToken(')');
    return node;
  }
  if (entry->syntax == Syntax::Rand) {
    if (SkipToken('(')) {
      if (!CheckToken(')')) {
        // RANGE is only a filler word: RAND(RANGE 10) and RAND(10) give the same single argument,
        // while RAND and RAND() give none.
        if (CheckTokenSymbol("RANGE")) NextToken();
        add(ParseExpression5(a));
      }
      ErrorIfNotSkipToken(')');
    }
    return node;
  }

  // From here on a parenthesis is mandatory. A matched name has no way back to being a column, so
  // a bare LEFT without "(" ends in an error.
  ErrorIfNotSkipToken('(');
  switch (entry->syntax) {
    case Syntax::One:
    case Syntax::TrimBlank:
      add(ParseExpression5(a));
      break;
    case Syntax::Count:
      // Puts the "*" permission in even when the caller's options lack it: 33 becomes 35.
      add(ParseExpression5(ParseOptions + pmAllowAllFields));
      break;
    case Syntax::List:
      add(ParseExpression5(a));
      if (SkipToken(',')) add(ParseExpression5(a));
      break;
    case Syntax::TwoKeyword: {
      // Level 5 is used because it stops before predicates, which belong to ParseExpression4. In
      // POS('a' IN Name) a higher level could take IN as the start of an IN predicate and the
      // separator would be lost.
      add(ParseExpression5(a));
      // A named string, so that the text behind c_str() stays alive during the call that may
      // report it.
      const std::string expected = std::string(entry->keyword) + " or ,";
      SkipKeywordOrComma(entry->keyword, expected.c_str());
      add(ParseExpression5(a));
      break;
    }
    case Syntax::TwoComma:
      add(ParseExpression5(a));
      ErrorIfNotSkipToken(',');
      add(ParseExpression5(a));
      break;
    case Syntax::Substring:
      add(ParseExpression5(a));
      SkipKeywordOrComma("FROM", "FROM or ,");
      add(ParseExpression5(a));
      // Without this part the node has two arguments, so the argument count tells whether a length
      // was given.
      if (CheckTokenSymbol("FOR") || CheckToken(',')) {
        NextToken();
        add(ParseExpression5(a));
      }
      break;
    case Syntax::Replace:
      add(ParseExpression5(a));
      SkipKeywordOrComma("WITH", "WITH or ,");
      add(ParseExpression5(a));
      SkipKeywordOrComma("IN", "IN or ,");
      add(ParseExpression5(a));
      break;
    case Syntax::Cast:
      // The value has to become argument 0 first, because ParseDataTypeExpression puts its values
      // at 1 and 2 of the same node. CAST(Price AS DECIMAL(10, 2)) yields Price, 10 and 2, with
      // the target type written on the node itself.
      add(ParseExpression1(a));
      SkipKeywordOrComma("AS", "AS or ,");
      ParseDataTypeExpression(node.get(), a, false);
      break;
    case Syntax::Trim:
      if (CheckTokenSymbol("LEADING"))
        node->FTokenOperator = eoTRIMLEADING;
      else if (CheckTokenSymbol("TRAILING"))
        node->FTokenOperator = eoTRIMTRAILING;
      else if (CheckTokenSymbol("BOTH"))
        node->FTokenOperator = eoTRIMBOTH;
      else
        ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
      NextToken();
      // The trim characters are a primary, so a compound expression here needs its own
      // parentheses.
      add(ParseExpression8(a));
      SkipKeywordOrComma("FROM", "FROM or ,");
      add(ParseExpression5(a));
      break;
    case Syntax::Extract: {
      const ExtractPart* part = nullptr;
      // The loop runs on after a match; the names are distinct, so at most one part is found.
      for (const ExtractPart& p : kExtractParts)
        if (CheckTokenSymbol(p.name)) part = &p;
      if (part == nullptr)
        ExpectedExpressionError(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
      node->FTokenOperator = part->op;
      NextToken();
      SkipKeywordOrComma("FROM", "FROM or ,");
      add(ParseExpression5(a));
      break;
    }
    case Syntax::Places:
      add(ParseExpression5(a));
      if (CheckTokenSymbol("TO") || CheckToken(',')) {
        NextToken();
        add(ParseExpression8(a));
      }
      break;
    case Syntax::If:
    case Syntax::IfNull: {
      // IF switches on predicates such as IS NULL for all three operands, even where the
      // surrounding expression forbids them. IFNULL keeps whatever the caller allowed.
      const TKOLVEXParseOptions o =
          entry->syntax == Syntax::If ? ParseOptions + pmAllowExtPredicates : a;
      add(ParseExpression1(o));
      SkipKeywordOrComma("THEN", "THEN or ,");
      add(ParseExpression1(o));
      SkipKeywordOrComma("ELSE", "ELSE or ,");
      add(ParseExpression1(o));
      break;
    }
    case Syntax::NullIf:
      add(ParseExpression1(a));
      // Only a comma separates the operands here; there is no keyword form.
      if (!CheckToken(',')) ExpectedExpressionError(",", false);
      NextToken();
      add(ParseExpression1(a));
      break;
    case Syntax::Coalesce:
      // At least one operand is required, and there is no upper limit in this loop.
      do {
        add(ParseExpression1(a));
      } while (SkipToken(','));
      break;
    case Syntax::InPrimary:
      add(ParseExpression5(a));
      SkipKeywordOrComma("IN", "IN or ,");
      add(ParseExpression8(a));
      break;
    case Syntax::Primary:
      add(ParseExpression8(a));
      break;
    // These returned or were handed on before the switch; they are listed so that it names every
    // Syntax value.
    case Syntax::NoArguments:
    case Syntax::Rand:
    case Syntax::Case:
      break;
  }
  // Shared by all the syntaxes of the switch, so a case must stop with ")" as the current token
  // and not consume it.
  ErrorIfNotSkipToken(')');
  return node;
}

// Builds a node with two lists: argument 0 holds the conditions, argument 1 the results, matched
// by index. The result list ends with one extra entry, the ELSE value. CASE X WHEN 1 THEN 'a' WHEN
// 2 THEN 'b' END gives the conditions X = 1 and X = 2 and the results 'a', 'b' and NULL.
TKOLVEXExprTree TKOLVEXExprParser::ParseCase(TKOLVEXParseOptions ParseOptions) {
  const TKOLVEXParseOptions a = ParseOptions - pmAllowAllFields;
  MarkSaveToken();
  TKOLVEXExprTree node = NewNode(etFUNC, eoCASE);
  // Both list nodes are made while CASE is still the saved token, and attached at once so that the
  // outer node owns them.
  TKOLVEXExprToken* options = GetNewExpToken();
  node->SetArgumentExpToken(0, options);
  options->FTokenType = etFUNC;
  options->FTokenOperator = eoCASEOPTION;
  TKOLVEXExprToken* results = GetNewExpToken();
  node->SetArgumentExpToken(1, results);
  results->FTokenType = etFUNC;
  results->FTokenOperator = eoCASERESULT;
  NextToken();

  TKOLVEXExprTree selector;
  // Any token but WHEN after CASE starts the selector. The tree stays empty in the searched form,
  // and that is what the loop tests.
  if (!CheckTokenSymbol("WHEN")) selector.reset(ParseExpression1(a));
  // Guarantees that the loop runs at least once, so a CASE without branches is refused.
  if (!CheckTokenSymbol("WHEN")) ExpectedExpressionError("WHEN", false);
  while (CheckTokenSymbol("WHEN")) {
    MarkSaveToken();
    NextToken();
    TKOLVEXExprTree condition(ParseExpression1(a));
    if (selector) {
      // The simple form compares its own copy of the selector with each value.
      TKOLVEXExprTree equal = NewNode(etBINARY, eoEQ);
      // Overwrites the literal copied from the saved token, since no "=" stands in the source
      // text.
      equal->FTokenLiteral.assign(1, '=');
      equal->FDataType = dtBoolean;
      // Each comparison owns its operands, so sharing one selector between branches would release
      // it more than once. The original stays with the local tree and is freed when this method
      // ends.
      equal->FLeftExpToken = ExpressionCopy(selector.get());
      equal->FRightExpToken = condition.release();
      condition = std::move(equal);
    }
    options->SetArgumentExpToken(options->ArgumentCount(), condition.release());
    if (!CheckTokenSymbol("THEN")) ExpectedExpressionError("THEN", false);
    NextToken();
    // A CASE nested in the result fills its own lists, so the count read here is not affected by
    // that parse.
    results->SetArgumentExpToken(results->ArgumentCount(), ParseExpression1(a));
  }
  if (CheckTokenSymbol("ELSE")) {
    NextToken();
    results->SetArgumentExpToken(results->ArgumentCount(), ParseExpression1(a));
  } else {
    // The added NULL takes its position from the current token, which must turn out to be END just
    // below.
    MarkSaveToken();
    TKOLVEXExprToken* null = GetNewExpToken();
    results->SetArgumentExpToken(results->ArgumentCount(), null);
    null->FTokenLiteral = "NULL";
    null->FTokenType = etCONST;
    // Marks the constant as null explicitly; the literal "NULL" is only its text.
    null->FIsNull = true;
  }
  if (!CheckTokenSymbol("END")) ExpectedExpressionError("END", false);
  NextToken();
  return node;
}

// Uses the signature found under the token's value to fix the result type and the number of
// arguments. An unknown name gives an empty tree with the token still unread.
TKOLVEXExprTree TKOLVEXExprParser::ParseCustomFunction(TKOLVEXParseOptions ParseOptions) {
  TKOLVEXCustomFunctionSignature signature;
  if (!FindCustomFunction(TokenAsString(), signature)) return nullptr;
  MarkSaveToken();
  TKOLVEXExprTree node = NewNode(etFUNC, eoCUSTOMFUNC);
  node->FDataType = signature.ResultType;
  node->FSubType = signature.ResultSubType;
  node->SetDataSize(DataSizeOfType(signature.ResultType, signature.ResultSubType));
  NextToken();
  ErrorIfNotSkipToken('(');
  // The count must match exactly: two parameters need one comma, and a function with none still
  // needs "()".
  for (int i = 0; i < signature.ParamCount; ++i) {
    if (i > 0) ErrorIfNotSkipToken(',');
    node->SetArgumentExpToken(i, ParseExpression1(ParseOptions - pmAllowAllFields));
  }
  ErrorIfNotSkipToken(')');
  return node;
}

// Writes straight into the caller's token, which must not be null, and leaves argument 0 alone for
// the caller's use. When it returns false, neither the token nor the read position has changed.
bool TKOLVEXExprParser::ParseDataTypeExpression(TKOLVEXExprToken* FieldToken,
                                                TKOLVEXParseOptions ParseOptions,
                                                bool IgnoreMissing) {
  const TypeWord* word = nullptr;
  for (const TypeWord& w : kTypeWords) {
    if (CheckTokenSymbol(w.name)) {
      word = &w;
      break;
    }
  }
  if (word == nullptr) {
    if (IgnoreMissing) return false;
    ExpectedExpressionError("SQL data type", false);
  }
  FieldToken->FDataType = word->type;
  if (word->subType != kKeepSubType) FieldToken->FSubType = static_cast<uint8_t>(word->subType);
  NextToken();
  // IDENTITY is accepted only after INTEGER and INT. AUTOINC is also dtInteger but carries its own
  // sub-type, so the word stays unread after it, as it does after LARGEINT.
  if (word->type == dtInteger && word->subType == kKeepSubType && CheckTokenSymbol("IDENTITY")) {
    FieldToken->FSubType = sdtAutoInc;
    NextToken();
  }
  switch (word->parameters) {
    case TypeParameters::None:
      break;
    case TypeParameters::Required:
      ErrorIfNotSkipToken('(');
      // In VARCHAR(30) the 30 becomes argument 1 as an expression node; no data size is set from
      // it here.
      FieldToken->SetArgumentExpToken(1, ParseExpression8(ParseOptions));
      ErrorIfNotSkipToken(')');
      break;
    case TypeParameters::Optional:
      if (SkipToken('(')) {
        FieldToken->SetArgumentExpToken(1, ParseExpression8(ParseOptions));
        ErrorIfNotSkipToken(',');
        FieldToken->SetArgumentExpToken(2, ParseExpression8(ParseOptions));
        ErrorIfNotSkipToken(')');
      }
      break;
  }
  return true;
}

}  // namespace kolvex

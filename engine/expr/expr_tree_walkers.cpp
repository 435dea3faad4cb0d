// Walkers, operator flips, node exchange, AND chaining, the wildcard test and the text of
// a tree.
#include "engine/expr/expr_tree_walkers.h"

#include <charconv>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/text/ansi_literals.h"
#include "engine/core/text/plan_texts.h"
#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

using Token = TKOLVEXExprToken;

// Looks for a node that Match accepts, descending as the walkers do. Stop tells where
// the search must not go below a node (it is asked after Match).
template <typename Match, typename Stop>
bool Contains(const Token* t, const Match& match, const Stop& stop) {
  // A null child or argument counts as "not found", so incomplete nodes can be searched. The
  // search ends at the first match, trying left before right and arguments in order.
  if (t == nullptr) return false;
  if (match(t)) return true;
  // Match has to be asked first. ExpressionContainsNot stops at every unary node, and NOT is
  // itself unary, so asking Stop first would hide each NOT from it.
  if (stop(t)) return false;
  switch (t->FTokenType) {
    case etUNARY:
      return Contains(t->FLeftExpToken, match, stop);
    case etBINARY:
    case etCOMPARE:
      return Contains(t->FLeftExpToken, match, stop) || Contains(t->FRightExpToken, match, stop);
    case etEXTBINARY:
    case etFUNC:
      for (const Token* arg : t->FArgumentExpTokens)
        if (Contains(arg, match, stop)) return true;
      return false;
    default:
      return false;
  }
}

constexpr auto kNeverStop = [](const Token*) { return false; };

bool IsFunction(const Token* t, TKOLVEXExprOperator op) {
  return t->FTokenType == etFUNC && t->FTokenOperator == op;
}

bool IsLater(const Token* a, const Token* b) {
  return a->FLine > b->FLine || (a->FLine == b->FLine && a->FColumn > b->FColumn);
}

// --- text --------------------------------------------------------------------------

// How tightly a node binds when it is written out, by the parser's levels: 1 OR, 2 AND,
// 3 NOT, 4 comparisons and predicates, 5 + - ||, 6 * / MOD, 7 unary sign, 8 primary.
int Level(const Token* t) {
  // Write compares this level with the weakest one its surroundings accept. An OR (1) below an
  // AND, which asks for at least 2, therefore comes out as (a OR b) AND c.
  switch (t->FTokenType) {
    case etUNARY:
      return t->FTokenOperator == eoNOT ? 3 : 7;
    case etBINARY:
      switch (t->FTokenOperator) {
        case eoOR: return 1;
        case eoAND: return 2;
        case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE: return 4;
        case eoADD: case eoSUB: return 5;
        case eoMUL: case eoDIV: case eoMOD: return 6;
        default: return 4;
      }
    case etCOMPARE:
    case etEXTBINARY:
      return 4;
    default:
      // Nothing asks for more than 8, so these nodes are never put in parentheses.
      return 8;
  }
}

bool IsBlankText(const std::string& s) {
  // The cast matters where char is signed: bytes above 127 would turn negative and pass for
  // blanks. An empty string counts as blank too.
  for (char c : s)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

std::string Quoted(const char* text) {
  std::string out = "'";
  for (const char* p = text; *p != 0; ++p) {
    // A quote inside the text is doubled, so it's becomes 'it''s'.
    if (*p == '\'') out += '\'';
    out += *p;
  }
  return out + "'";
}

template <typename T>
T Read(const uint8_t* p) {
  T v;
  // Copied byte by byte because the value buffer need not be aligned for T. The caller must make
  // sure that sizeof(T) bytes are there.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A constant without a literal of its own (made by the engine, not read from a text) is
// written from its value.
std::string ValueText(const Token* t) {
  // Tested before the buffer, so a null constant reads NULL whatever its buffer holds.
  if (t->FIsNull) return "NULL";
  if (t->FValue == nullptr) return t->FTokenLiteral;
  const uint8_t* v = t->FValue;
  switch (t->FDataType) {
    case dtString: {
      // The length is bounded by the buffer size because a full buffer may have no terminating
      // zero. The std::string copy adds the one that the loop in Quoted runs to.
      std::string text(reinterpret_cast<const char*>(v),
                       strnlen(reinterpret_cast<const char*>(v), t->FValueBufferSize));
      return Quoted(text.c_str());
    }
    case dtBoolean: return Read<uint16_t>(v) != 0 ? "TRUE" : "FALSE";
    case dtSmallInt: return std::to_string(Read<int16_t>(v));
    case dtWord: return std::to_string(Read<uint16_t>(v));
    case dtInteger: return std::to_string(Read<int32_t>(v));
    case dtLargeInt: return std::to_string(Read<int64_t>(v));
    case dtFloat: return FloatToAnsiStr(Read<double>(v));
    case dtBCD: return CurrToAnsiStr(rtl::Currency{BCDToCurrency(v)});
    case dtDate: return "'" + DateToAnsiStr(Read<int32_t>(v) - rtl::DateDelta) + "'";
    // Milliseconds since midnight become a fraction of a day: 43200000 gives 0.5, which is noon.
    // The double keeps the division from being done in integers, which would cut every time of day
    // to 0.
    case dtTime: return "'" + TimeToAnsiStr(Read<int32_t>(v) / double(rtl::MSecsPerDay), true) + "'";
    case dtTimeStamp: {
      // Milliseconds are turned into days first, and only then is the origin shifted by DateDelta,
      // which counts days just as in the dtDate case.
      double ms = Read<double>(v);
      return "'" + DateTimeToAnsiStr(ms / rtl::MSecsPerDay - rtl::DateDelta, true) + "'";
    }
    default: return t->FTokenLiteral;
  }
}

class TextWriter {
 public:
  // minLevel is the weakest binding the surrounding text can take without parentheses; 0 accepts
  // everything. The helpers below write their children through this method, so the choice of
  // parentheses is made only here.
  std::string Write(const Token* t, int minLevel) {
    if (t == nullptr) return std::string();
    std::string s = Node(t);
    return Level(t) < minLevel ? "(" + s + ")" : s;
  }

 private:
  std::string Node(const Token* t) {
    switch (t->FTokenType) {
      case etUNARY: return Unary(t);
      case etBINARY:
      case etCOMPARE: return Binary(t);
      case etEXTBINARY: return Predicate(t);
      case etFUNC: return Function(t);
      case etCONST: return IsBlankText(t->FTokenLiteral) ? ValueText(t) : t->FTokenLiteral;
      case etFIELD:
        // The spelling in the literal wins. Without one the name is put together, so alias t and
        // field id give t.id.
        if (!t->FTokenLiteral.empty()) return t->FTokenLiteral;
        return t->FSourceAlias.empty() ? t->FFieldName : t->FSourceAlias + "." + t->FFieldName;
      default: return t->FTokenLiteral;
    }
  }

  std::string Unary(const Token* t) {
    // Asking for 4 leaves a comparison bare, as in NOT a = b, but encloses AND, OR and another
    // NOT: NOT (a AND b).
    if (t->FTokenOperator == eoNOT) return t->FTokenLiteral + " " + Write(t->FLeftExpToken, 4);
    // The sign binds to a primary: anything larger is written in parentheses.
    return std::string(t->FTokenOperator == eoMINUS ? "-" : "+") + Write(t->FLeftExpToken, 8);
  }

  std::string Binary(const Token* t) {
    // Operators group to the left, so the left operand may have the node's own level while the
    // right one must bind tighter. For minus (5, 6), (a - b) - c is written a - b - c, but a - (b
    // - c) keeps its parentheses. Comparisons ask for 5 on both sides, so a comparison inside
    // another is always enclosed.
    int left = 8, right = 8;
    switch (Level(t)) {
      case 1: left = 1; right = 2; break;
      case 2: left = 2; right = 3; break;
      case 4: left = 5; right = 5; break;
      case 5: left = 5; right = 6; break;
      case 6: left = 6; right = 7; break;
    }
    std::string text = Write(t->FLeftExpToken, left) + " " + t->FTokenLiteral;
    // IS [NOT] NULL carries its whole predicate in the literal; its NULL constant has no
    // text of its own.
    const Token* r = t->FRightExpToken;
    // Without this test x IS NULL would come out as x IS NULL NULL, since ValueText writes a null
    // constant as NULL. Setting bit 0x20 lowers an ASCII letter, so IS and is both match. A NULL
    // that has its own literal, as in a = NULL, is still written.
    bool isNullPredicate = r != nullptr && r->FTokenType == etCONST && r->FIsNull &&
                           r->FTokenLiteral.empty() && t->FTokenLiteral.size() > 2 &&
                           (t->FTokenLiteral[0] | 0x20) == 'i' &&
                           (t->FTokenLiteral[1] | 0x20) == 's';
    if (isNullPredicate) return text;
    return text + " " + Write(r, right);
  }

  std::string Predicate(const Token* t) {
    // Argument 0 is the operand being tested; the list, bounds or pattern start at index 1.
    const Token* arg0 = t->GetArgumentExpToken(0);
    std::string text = Write(arg0, 5) + " " + t->FTokenLiteral;
    const int n = t->ArgumentCount();
    switch (t->FTokenOperator) {
      case eoIN:
      case eoNOTIN:
        text += " (";
        for (int i = 1; i < n; ++i) text += (i > 1 ? " , " : "") + Write(t->GetArgumentExpToken(i), 5);
        return text + ")";
      case eoBETWEEN:
      case eoNOTBETWEEN:
        // Level 5 puts parentheses around an AND inside a bound; otherwise it would read as the
        // AND that separates the two bounds.
        text += " " + Write(t->GetArgumentExpToken(1), 5);
        for (int i = 2; i < n; ++i) text += " AND " + Write(t->GetArgumentExpToken(i), 5);
        return text;
      case eoSUBIN:
      case eoNOTSUBIN:
        // The parentheses are already written here, so level 0 keeps Write from adding a second
        // pair.
        return text + " (" + Write(t->GetArgumentExpToken(1), 0) + ")";
      case eoLIKE:
      case eoNOTLIKE:
        text += " " + Write(t->GetArgumentExpToken(1), 5);
        if (n > 2) text += " ESCAPE " + Write(t->GetArgumentExpToken(2), 8);
        return text;
      default:
        for (int i = 1; i < n; ++i) text += " " + Write(t->GetArgumentExpToken(i), 5);
        return text;
    }
  }

  std::string Arguments(const Token* t, int count, int firstLevel, int otherLevel) {
    std::string text;
    // The first argument can have a looser level than the others, and count lets a caller leave
    // trailing arguments out.
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += Write(t->GetArgumentExpToken(i), i == 0 ? firstLevel : otherLevel);
    }
    return text;
  }

  std::string Function(const Token* t) {
    const int n = t->ArgumentCount();
    const std::string& name = t->FTokenLiteral;
    switch (t->FTokenOperator) {
      case eoTRIMLEADING:
      case eoTRIMTRAILING:
      case eoTRIMBOTH: {
        // ALLTRIM, LTRIM and RTRIM are TRIM with a blank: written in the long form.
        const char* where = t->FTokenOperator == eoTRIMLEADING    ? "LEADING"
                            : t->FTokenOperator == eoTRIMTRAILING ? "TRAILING"
                                                                  : "BOTH";
        return std::string("TRIM(") + where + " " + Write(t->GetArgumentExpToken(0), 8) + "," +
               Write(t->GetArgumentExpToken(1), 5) + ")";
      }
      case eoCAST:
        return name + "(" + Write(t->GetArgumentExpToken(0), 0) + "," + CastTypeText(t) + ")";
      case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
      case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR:
      case eoEXTRACTMINUTE: case eoEXTRACTSECOND: case eoEXTRACTMSECOND: {
        // Indexed by the distance from eoEXTRACTYEAR, so MONTH is entry 1. The enumerators must be
        // consecutive and in this order; a new part needs its entry here and its case label above.
        static const char* const kParts[] = {"YEAR",      "MONTH",     "WEEK", "DAY",
                                             "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE",
                                             "SECOND",    "MSECOND"};
        return name + "(" + kParts[t->FTokenOperator - eoEXTRACTYEAR] + "," +
               Write(t->GetArgumentExpToken(0), 5) + ")";
      }
      case eoCASE:
        // A malformed CASE gives an empty text and falls through to the plain call form at the end
        // of the switch.
        if (const std::string text = CaseText(t); !text.empty()) return text;
        break;
      case eoROUND:
      case eoTRUNCATE:
      case eoTEXTSEARCH:
      case eoTEXTOCCURS:
        // Only the first argument may be a bare sum; later ones must be primaries: ROUND(a + b,(c
        // + d)).
        return name + "(" + Arguments(t, n, 5, 8) + ")";
      case eoLASTAUTOINC:
      case eoIDENTCURRENT:
        return name + "(" + Arguments(t, n, 8, 8) + ")";
      case eoNULLIF:
        // The verifier's work token after the two operands is no part of the text.
        return name + "(" + Arguments(t, n < 2 ? n : 2, 0, 0) + ")";
      case eoIF:
      case eoIFNULL:
      case eoCOALESCE:
      case eoCUSTOMFUNC:
        return name + "(" + Arguments(t, n, 0, 0) + ")";
      default:
        break;
    }
    return name + "(" + Arguments(t, n, 5, 5) + ")";
  }

  // The target type of a CAST: the type's SQL name, with the length or precision and
  // scale as written when the node carries them.
  std::string CastTypeText(const Token* t) {
    std::string type = SQLDataTypeName(t->FDataType, t->FSubType, static_cast<uint16_t>(t->FDataSize),
                                       t->FDataDecimals);
    // Cuts the type name before its parenthesis, so VARCHAR(20) leaves VARCHAR. When there is
    // none, find gives npos and substr keeps the whole name.
    const std::string keyword = type.substr(0, type.find('('));
    const Token* length = t->GetArgumentExpToken(1);
    // With no length argument, a dtBCD target is written as the bare keyword, without the
    // precision and scale; other types keep the name built from the node's own size.
    if (length == nullptr) return t->FDataType == dtBCD ? keyword : type;
    std::string text = keyword + "(" + Write(length, 8);
    if (const Token* scale = t->GetArgumentExpToken(2)) text += "," + Write(scale, 8);
    return text + ")";
  }

  // Both forms of CASE are written in the searched form: the simple form's conditions
  // already compare their own copies of the selector. Empty for a malformed node.
  std::string CaseText(const Token* t) {
    // Argument 0 holds the conditions and argument 1 the results, paired by index. With fewer
    // results than conditions some THEN would have no value, so such a node is refused.
    const Token* options = t->GetArgumentExpToken(0);
    const Token* results = t->GetArgumentExpToken(1);
    if (options == nullptr || results == nullptr || !IsFunction(options, eoCASEOPTION) ||
        !IsFunction(results, eoCASERESULT) || results->ArgumentCount() < options->ArgumentCount())
      return std::string();
    std::string text = t->FTokenLiteral;
    const int n = options->ArgumentCount();
    for (int i = 0; i < n; ++i)
      text += " WHEN " + Write(options->GetArgumentExpToken(i), 0) + " THEN " +
              Write(results->GetArgumentExpToken(i), 0);
    // A surplus result is the ELSE value: with 2 conditions and 3 results, results 0 and 1 follow
    // the THENs and result 2 follows ELSE.
    if (results->ArgumentCount() > n)
      text += " ELSE " + Write(results->GetArgumentExpToken(results->ArgumentCount() - 1), 0);
    return text + " END";
  }
};

}  // namespace

bool ExpressionContainsNot(const TKOLVEXExprToken* Token) {
  return Contains(
      Token, [](const TKOLVEXExprToken* t) { return t->FTokenType == etUNARY && t->FTokenOperator == eoNOT; },
      [](const TKOLVEXExprToken* t) { return t->FTokenType == etUNARY; });
}

bool ExpressionContainsField(const TKOLVEXExprToken* Token) {
  return Contains(Token, [](const TKOLVEXExprToken* t) { return t->FTokenType == etFIELD; }, kNeverStop);
}

bool ExpressionContainsNonAggregateField(const TKOLVEXExprToken* Token) {
  // SUM(a) alone gives false, while SUM(a) + b gives true because of b.
  return Contains(
      Token, [](const TKOLVEXExprToken* t) { return t->FTokenType == etFIELD; },
      [](const TKOLVEXExprToken* t) {
        return t->FTokenType == etFUNC && IsAggregateOperator(t->FTokenOperator);
      });
}

bool ExpressionContainsConstant(const TKOLVEXExprToken* Token) {
  return Contains(Token, [](const TKOLVEXExprToken* t) { return t->FTokenType == etCONST; }, kNeverStop);
}

bool ExpressionContainsTextSearch(const TKOLVEXExprToken* Token) {
  return Contains(
      Token, [](const TKOLVEXExprToken* t) { return IsFunction(t, eoTEXTSEARCH); }, kNeverStop);
}

bool ExpressionContainsAggregate(const TKOLVEXExprToken* Token) {
  // Only nodes of type etCOMPARE act as the barrier; a comparison held in an etBINARY node is
  // searched like any other binary node.
  return Contains(
      Token,
      [](const TKOLVEXExprToken* t) {
        return t->FTokenType == etFUNC && IsAggregateOperator(t->FTokenOperator);
      },
      [](const TKOLVEXExprToken* t) { return t->FTokenType == etCOMPARE; });
}

TKOLVEXExprToken* ExpressionFirstField(TKOLVEXExprToken* Token) {
  // Descends in the same order as Contains but hands back the node itself. A new node type with
  // children has to be added to both.
  if (Token == nullptr) return nullptr;
  switch (Token->FTokenType) {
    case etFIELD:
      return Token;
    case etUNARY:
      return ExpressionFirstField(Token->FLeftExpToken);
    case etBINARY:
    case etCOMPARE:
      if (TKOLVEXExprToken* f = ExpressionFirstField(Token->FLeftExpToken)) return f;
      return ExpressionFirstField(Token->FRightExpToken);
    case etEXTBINARY:
    case etFUNC:
      for (TKOLVEXExprToken* arg : Token->FArgumentExpTokens)
        if (TKOLVEXExprToken* f = ExpressionFirstField(arg)) return f;
      return nullptr;
    default:
      return nullptr;
  }
}

const TKOLVEXExprToken* ExpressionLastSourceToken(const TKOLVEXExprToken* Token) {
  if (Token == nullptr) return nullptr;
  switch (Token->FTokenType) {
    case etUNARY:
      if (Token->FLeftExpToken == nullptr) return Token;
      return ExpressionLastSourceToken(Token->FLeftExpToken);
    case etBINARY:
    case etCOMPARE: {
      const TKOLVEXExprToken* left = ExpressionLastSourceToken(Token->FLeftExpToken);
      const TKOLVEXExprToken* right = ExpressionLastSourceToken(Token->FRightExpToken);
      // Missing operands are tolerated: the one present answers, and with neither the node answers
      // for itself. At equal positions the left answer is kept.
      if (left == nullptr) return right != nullptr ? right : Token;
      if (right == nullptr) return left;
      return IsLater(right, left) ? right : left;
    }
    default:
      // Functions and extended predicates end here as well; their arguments are not looked at.
      return Token;
  }
}

bool IsAggregateOperator(TKOLVEXExprOperator Operator) {
  // Relies on the enumerators from eoSUM to eoSTDDEV being consecutive and all aggregates. One
  // placed outside that range must be named here, as eoLIST is, and in the name table below.
  return (Operator >= eoSUM && Operator <= eoSTDDEV) || Operator == eoLIST;
}

TKOLVEXExprOperator AggregateOperatorByName(std::string_view Name) {
  static constexpr struct {
    const char* name;
    TKOLVEXExprOperator op;
  } kNames[] = {{"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
                {"MIN", eoMIN}, {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST}};
  for (const auto& n : kNames) {
    // Equal length is required first, so SUMX does not match SUM and the loop below stays within
    // both strings.
    if (Name.size() != std::strlen(n.name)) continue;
    bool same = true;
    for (size_t i = 0; i < Name.size() && same; ++i) {
      char c = Name[i];
      // Folds ASCII letters only, so the result does not depend on the locale.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == n.name[i];
    }
    if (same) return n.op;
  }
  return eoNOTDEFINED;
}

void ExpressionMirrorOperator(TKOLVEXExprToken* Token) {
  // This is the operator for exchanged operands, not the negation: GT becomes LT, not LE. EQ and
  // NE read the same both ways and need no change.
  switch (Token->FTokenOperator) {
    case eoGT: Token->FTokenOperator = eoLT; break;
    case eoLT: Token->FTokenOperator = eoGT; break;
    case eoGE: Token->FTokenOperator = eoLE; break;
    case eoLE: Token->FTokenOperator = eoGE; break;
    default: break;
  }
}

TKOLVEXExprToken* ExpressionSwapOperands(TKOLVEXExprToken* Token) {
  // Both operands keep the same parent, so their FUpperExpToken links stay right.
  std::swap(Token->FLeftExpToken, Token->FRightExpToken);
  return Token;
}

void ExpressionFlipCompare(TKOLVEXExprToken* Token) {
  // Meant for comparisons only: an operator such as eoSUB would stay as it is while its operands
  // change places, giving a different value.
  ExpressionMirrorOperator(Token);
  ExpressionSwapOperands(Token);
}

void ExpressionExchangeNodes(TKOLVEXExprToken* A, TKOLVEXExprToken* B) {
  // Neither node may lie inside the other's tree, since the exchange would then link a node below
  // itself.
  if (A == nullptr || B == nullptr || A == B) return;
  TKOLVEXExprToken* parentA = A->FUpperExpToken;
  TKOLVEXExprToken* parentB = B->FUpperExpToken;
  // The slots first: writing one before finding the other would, for two operands of one
  // parent, find the node just written and undo the exchange.
  TKOLVEXExprToken** slotA = nullptr;
  TKOLVEXExprToken** slotB = nullptr;
  // A node that is not the left operand is taken to be the right one, so both must hang from
  // FLeftExpToken or FRightExpToken, not from an argument list.
  if (parentA != nullptr)
    slotA = parentA->FLeftExpToken == A ? &parentA->FLeftExpToken : &parentA->FRightExpToken;
  if (parentB != nullptr)
    slotB = parentB->FLeftExpToken == B ? &parentB->FLeftExpToken : &parentB->FRightExpToken;
  if (slotA != nullptr) *slotA = B;
  if (slotB != nullptr) *slotB = A;
  A->FUpperExpToken = parentB;
  B->FUpperExpToken = parentA;
}

void ExpressionAddAnd(TKOLVEXExprToken*& Expression, TKOLVEXExprToken* Condition) {
  if (Expression == nullptr) {
    Expression = Condition;
    return;
  }
  // Repeated calls grow the chain to the left: adding a, b and c gives (a AND b) AND c, which
  // TextWriter writes without parentheses. The operands' FUpperExpToken links are not touched
  // here.
  auto* node = new TKOLVEXExprToken;
  node->FTokenLiteral = "AND";
  node->FTokenType = etBINARY;
  node->FTokenOperator = eoAND;
  node->FDataType = dtBoolean;
  // Two bytes, the width in which ValueText reads a boolean.
  node->SetDataSize(2);
  node->FLeftExpToken = Expression;
  node->FRightExpToken = Condition;
  Expression = node;
}

bool StrEndsWithWildcard(std::string_view Text, char Wildcard, char EscapeChar) {
  // Ends up as the index of the first wildcard in the closing run: for "Sm**" it goes from 4 to 2.
  size_t run = Text.size();
  while (run > 0 && Text[run - 1] == Wildcard) --run;
  if (run == Text.size()) return false;  // empty, or not ending in a wildcard
  size_t prefixEnd = run;
  if (EscapeChar != 0 && run > 0 && Text[run - 1] == EscapeChar) {
    // The first wildcard of the run is literal: a wildcard must still follow it.
    if (Text.size() - run < 2) return false;
    prefixEnd = run - 1;
  }
  // "S*m*" fails here at index 1. "Sm!!%%" fails at the first !, as only the escape directly
  // before the run was taken off.
  for (size_t i = 0; i < prefixEnd; ++i) {
    if (Text[i] == Wildcard) return false;
    if (EscapeChar != 0 && Text[i] == EscapeChar) return false;
  }
  return true;
}

void ExpressionToText(const TKOLVEXExprToken* Token, std::string& Text) {
  // Level 0 keeps the outermost node free of parentheses. Earlier content of Text is replaced, not
  // extended.
  Text = TextWriter().Write(Token, 0);
}

std::string ExpressionToText(const TKOLVEXExprToken* Token) { return TextWriter().Write(Token, 0); }

}  // namespace kolvex

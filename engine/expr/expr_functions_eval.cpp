// The built-in functions: ExpressionEvaluateFunction computes an evaluated function node
// (etFUNC) from its arguments, evaluating only the arguments each function needs.
//
// String results are sized to the text they hold (length + 1) and an empty result of
// SUBSTRING, REPLACE, TRIM, LEFT, RIGHT and REPEAT is NULL; UPPER, LOWER and CONCAT keep
// an empty text.
#include "engine/expr/expr_functions_eval.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <optional>
#include <string_view>

#include "engine/core/data_types.h"
#include "engine/core/os/os_system.h"
#include "engine/core/os/random.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/text/locale.h"
#include "engine/expr/expr_functions_custom.h"
#include "engine/expr/expr_functions_strings.h"
#include "engine/expr/expr_functions_values.h"
#include "engine/expr/expr_token_values.h"
#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

using Token = TKOLVEXExprToken;

// The text of a string or memo value: up to its terminator, never past its size.
std::string_view TextOf(const Token* t) {
  // A missing argument, a value without storage and a size of zero or less all read as empty text,
  // so callers need no checks of their own. The view borrows the token's bytes and must be
  // consumed before that token is resized.
  if (t == nullptr || t->FDataSize <= 0 || t->FValue == nullptr) return {};
  const char* s = reinterpret_cast<const char*>(t->FValue);
  // The terminator may be missing when the text fills its value, hence the bounded scan.
  return std::string_view(s, strnlen(s, static_cast<size_t>(t->FDataSize)));
}

// Sizes the node for Length bytes of text and its terminator. A text beyond what a value
// can hold fails as an allocation would.
void SizeForText(Token* t, int64_t Length) {
  // The limit counts the terminator too, so the longest text is one byte below
  // kMaxComputedValueSize. The length arrives as 64 bits so that an oversized sum is caught here,
  // before it is narrowed.
  if (Length < 0 || Length > kMaxComputedValueSize - 1) throw std::bad_alloc();
  t->SetDataSize(static_cast<int32_t>(Length) + 1);
}

// Copies the text and its terminator: "abc" gives a size of 4 with FValue[3] = 0. An empty text
// still gets one byte, the terminator, and becomes NULL only when the caller asks for it;
// otherwise FIsNull stays as it was found.
void PutText(Token* t, std::string_view text, bool emptyIsNull) {
  SizeForText(t, static_cast<int64_t>(text.size()));
  if (!text.empty()) std::memmove(t->FValue, text.data(), text.size());
  t->FValue[text.size()] = 0;
  if (text.empty() && emptyIsNull) t->FIsNull = true;
}

// Whether a condition value holds: any value other than 0 of its own width.
bool IsTrue(const Token* t) {
  // Only the value bytes are read, not FIsNull. Reading at the value's own width matters: the
  // LargeInt 4294967296 has its low 32 bits all zero and would pass for false in a narrower read.
  switch (t->FDataType) {
    case dtInteger: return ReadInteger(t->FValue) != 0;
    case dtLargeInt: return ReadLargeInt(t->FValue) != 0;
    // Booleans are stored as 16-bit words, as CastValue leaves them, and share this branch with
    // the other types.
    default: return ReadWord(t->FValue) != 0;
  }
}

// BCD amounts are worked on as 64-bit integers scaled by 10,000, so 1.25 is 12,500 and needs no
// floating point.
int64_t CurrencyOf(const Token* t) { return BCDToCurrency(t->FValue); }

// Whole currency units (value x 10,000) up or down to whole numbers.
int64_t CurrencyCeilingUnits(int64_t c) {
  // Division truncates toward zero, which is already the ceiling for negative amounts. 12,500
  // gives 1 with remainder 2,500 and becomes 2; -12,500 gives -1 and stays there.
  int64_t q = c / 10000;
  return c % 10000 > 0 ? q + 1 : q;
}
int64_t CurrencyFloorUnits(int64_t c) {
  // The mirror case: truncation is already the floor for positive amounts. -12,500 gives -1 with
  // remainder -2,500 and becomes -2, while 12,500 stays 1.
  int64_t q = c / 10000;
  return c % 10000 < 0 ? q - 1 : q;
}

// Computes one function node. Run picks a method by the node's operator; the method evaluates the
// arguments it needs through Eval or Evaluate, which go back into ExpressionEvaluate with the same
// record, callback and locale, and then writes its result into the node. Arguments are not
// evaluated beforehand, so a method must evaluate one before reading its value. The pointers are
// borrowed and must outlive the run.
class FunctionEvaluator {
 public:
  FunctionEvaluator(Token* node, const uint8_t* recordData, TKOLVEXExprObject* clientData,
                    pKOLVEXEvaluateFieldCallback fieldCallback, int32_t localeID)
      : t_(node), record_(recordData), client_(clientData), callback_(fieldCallback), locale_(localeID) {}

  void Run();

 private:
  // Returns the argument without evaluating it; Case needs this to walk its lists one entry at a
  // time.
  Token* Arg(int i) const { return t_->GetArgumentExpToken(i); }
  // Evaluates argument i (when there is one) and returns it.
  Token* Eval(int i) {
    Token* a = Arg(i);
    if (a != nullptr) Evaluate(a);
    return a;
  }
  void Evaluate(Token* a) { ExpressionEvaluate(a, record_, client_, callback_, locale_); }
  // A missing argument counts as 0, so an omitted count behaves like a count of zero unless the
  // caller tests for it first, as Substring does.
  int32_t IntegerOf(const Token* a) const { return a == nullptr ? 0 : ValueAsInteger(a->FDataType, a->FValue); }

  void Aggregate();
  void CaseMapping();
  void Substring();
  void Replace();
  void Search();
  void Trim();
  void LeftRight();
  void Repeat();
  void Concat();
  void MSecsPart();
  void If();
  void IfNull();
  void Coalesce();
  void NullIf();
  void Case();
  void Abs();
  void RoundOrTruncate(bool round);
  void GuardedFloat();
  void Float();
  void Float2();
  void CeilingOrFloor(bool ceiling);
  void Sign();
  void Rand();
  void TextSearch();
  void LastAutoInc();
  void Current();

  // Both input and output: its operator and data type steer the computation, and its value and
  // null flag receive the result.
  Token* t_;
  const uint8_t* record_;
  TKOLVEXExprObject* client_;
  pKOLVEXEvaluateFieldCallback callback_;
  int32_t locale_;
};

// Chooses the method from the operator alone. An operator without a case leaves the node's value
// and null flag untouched.
void FunctionEvaluator::Run() {
  switch (t_->FTokenOperator) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV:
    case eoLIST:
      return Aggregate();
    case eoUPPER: case eoLOWER:
      return CaseMapping();
    case eoSUBSTRING:
      return Substring();
    case eoREPLACE:
      return Replace();
    case eoPOS: case eoOCCURS:
      return Search();
    case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH:
      return Trim();
    case eoLENGTH: {
      const Token* a = Eval(0);
      // The length is in bytes, so a two-byte UTF-8 character counts as 2. A NULL or missing
      // argument writes 0 and does not make the node NULL here.
      WriteInteger(t_->FValue, a == nullptr || a->FIsNull ? 0 : static_cast<int32_t>(TextOf(a).size()));
      return;
    }
    case eoLEFT: case eoRIGHT:
      return LeftRight();
    case eoREPEAT:
      return Repeat();
    case eoCONCAT:
      return Concat();
    case eoCAST:
      // The target type is read from the node itself, so it must be set before evaluation.
      CastValue(t_, Eval(0));
      return;
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
      // The node's own operator tells the extraction which part to take.
      ExpressionEvaluateExtract(Eval(0), t_);
      return;
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
    case eoMSECSMSECS:
      return MSecsPart();
    case eoIF:
      return If();
    case eoIFNULL:
      return IfNull();
    case eoCOALESCE:
      return Coalesce();
    case eoNULLIF:
      return NullIf();
    case eoCASE:
      return Case();
    case eoCASEOPTION: case eoCASERESULT:
      // Reached when a CASE list is evaluated as a node in its own right. Case does not come this
      // way: it walks the lists itself so that unused entries stay unevaluated.
      for (int i = 0; i < t_->ArgumentCount(); ++i) Eval(i);
      return;
    case eoABS:
      return Abs();
    case eoROUND:
      return RoundOrTruncate(true);
    case eoTRUNCATE:
      return RoundOrTruncate(false);
    case eoMOD: {
      const Token* left = Eval(0);
      const Token* right = Eval(1);
      ExpressionEvaluateBinary(eoMOD, left, right, t_, locale_);
      return;
    }
    case eoACOS: case eoASIN: case eoEXP: case eoLOG: case eoLOG10: case eoCOT:
      return GuardedFloat();
    case eoATAN: case eoCOS: case eoSIN: case eoSQRT: case eoTAN: case eoDEGREES: case eoRADIANS:
      return Float();
    case eoATAN2: case eoPOWER:
      return Float2();
    case eoCEILING:
      return CeilingOrFloor(true);
    case eoFLOOR:
      return CeilingOrFloor(false);
    case eoSIGN:
      return Sign();
    case eoPI:
      WriteFloat(t_->FValue, std::numbers::pi);
      return;
    case eoRAND:
      return Rand();
    case eoTEXTSEARCH: case eoTEXTOCCURS:
      return TextSearch();
    case eoLASTAUTOINC: case eoIDENTCURRENT:
      return LastAutoInc();
    case eoCUSTOMFUNC:
      ExpressionEvaluateCustomFunction(t_, record_, client_, callback_, locale_);
      return;
    case eoCURDATE: case eoCURTIME: case eoCURTIMESTAMP: case eoCURGUID:
      return Current();
    default:
      return;  // never built, or not a function
  }
}

// Aggregates as the evaluator sees them: the value of their argument. LIST's separator is
// evaluated for the SQL layer, which does the accumulation.
void FunctionEvaluator::Aggregate() {
  const Token* value = Eval(0);
  if (t_->FTokenOperator == eoLIST) Eval(1);
  if (value != nullptr) t_->CopyValue(*value);
}

void FunctionEvaluator::CaseMapping() {
  const Token* a = Eval(0);
  // The mapping works in place, so it runs on the node's copy and leaves the argument's value as
  // it was.
  t_->CopyValue(*a);
  // Without this test a size of 0 would put the terminator at index -1.
  if (t_->FDataSize <= 0) return;
  // Terminated within its size, so that the mapping never runs past the value.
  t_->FValue[t_->FDataSize - 1] = 0;
  char* text = reinterpret_cast<char*>(t_->FValue);
  if (t_->FTokenOperator == eoUPPER)
    LocaleUpperCase(locale_, text);
  else
    LocaleLowerCase(locale_, text);
}

void FunctionEvaluator::Substring() {
  const Token* text = Eval(0);
  const Token* start = Eval(1);
  const Token* count = Eval(2);
  std::string_view s = TextOf(text);
  // Positions start at 1, and a smaller start is raised to 1 without shortening the count. The
  // arithmetic is in 64 bits so that no start value can overflow it.
  int64_t from = IntegerOf(start);
  if (from < 1) from = 1;
  // What remains from the start is the upper limit, also used when no count is given. For "abcdef"
  // from 3 with count 2, 6 - 3 + 1 = 4 is cut to 2 and gives "cd". From 9 it is -2, held at 0, and
  // the result is NULL.
  int64_t n = static_cast<int64_t>(s.size()) - from + 1;
  if (count != nullptr && IntegerOf(count) < n) n = IntegerOf(count);
  if (n < 0) n = 0;
  PutText(t_, StrSubstring(s, from, n), true);
}

void FunctionEvaluator::Replace() {
  // The argument order is search text, replacement, source text, so the text being changed is the
  // last one.
  const Token* text = Eval(2);
  const Token* replacement = Eval(1);
  const Token* search = Eval(0);
  const std::string_view s = TextOf(text), r = TextOf(replacement), f = TextOf(search);
  // The size is computed first because StrReplace writes straight into the node's value. Replacing
  // "a" by "xyz" in "banana" leaves 3 bytes and adds 9: 12 bytes of text in a value of 13.
  const int64_t size = StrReplacedSize(f, r, s);
  SizeForText(t_, size);
  StrReplace(f, r, s, reinterpret_cast<char*>(t_->FValue));
  if (size == 0) t_->FIsNull = true;
}

void FunctionEvaluator::Search() {
  const Token* sub = Eval(0);
  const Token* text = Eval(1);
  int32_t result = 0;
  // A NULL text gives 0, the same answer as a text without a match.
  if (!text->FIsNull)
    result = t_->FTokenOperator == eoPOS ? StrPosition(TextOf(sub), TextOf(text))
                                         : StrOccurs(TextOf(sub), TextOf(text));
  WriteInteger(t_->FValue, result);
}

// The trim character is the first character of argument 0: a whole UTF-8 sequence, so
// that trimming never leaves part of a character behind.
void FunctionEvaluator::Trim() {
  const Token* what = Eval(0);
  const Token* text = Eval(1);
  // The character and the trimmed text are views into the arguments; nothing is copied until
  // PutText fills the node.
  const std::string_view c = StrFirstChar(TextOf(what));
  const std::string_view s = TextOf(text);
  std::string_view trimmed;
  switch (t_->FTokenOperator) {
    case eoTRIMLEADING: trimmed = StrTrimLeft(s, c); break;
    case eoTRIMTRAILING: trimmed = StrTrimRight(s, c); break;
    default: trimmed = StrTrimBoth(s, c); break;
  }
  PutText(t_, trimmed, true);
}

void FunctionEvaluator::LeftRight() {
  const Token* text = Eval(0);
  const Token* count = Eval(1);
  int64_t n = IntegerOf(count);
  // A negative count means no characters, so LEFT('abc', -1) ends as an empty text and therefore
  // NULL.
  if (n < 0) n = 0;
  const std::string_view s = TextOf(text);
  PutText(t_, t_->FTokenOperator == eoLEFT ? StrLeft(s, n) : StrRight(s, n), true);
}

void FunctionEvaluator::Repeat() {
  const Token* text = Eval(0);
  const Token* count = Eval(1);
  int64_t n = IntegerOf(count);
  if (n < 0) n = 0;
  const std::string_view s = TextOf(text);
  int32_t size = 0;
  // Sizes here include the terminator, both going in and coming out. 'ab' repeated 3 times goes in
  // as 3 and comes out as 2 x 3 + 1 = 7. A result too large to hold fails like an allocation.
  if (!RepeatResultSize(static_cast<int32_t>(s.size()) + 1, n, size)) throw std::bad_alloc();
  SizeForText(t_, size - 1);
  StrRepeat(s, n, reinterpret_cast<char*>(t_->FValue));
  // A size of 1 is the terminator alone: the text was empty or the count was 0.
  if (size == 1) t_->FIsNull = true;
}

void FunctionEvaluator::Concat() {
  const Token* left = Eval(0);
  const Token* right = Eval(1);
  // Each side holds at least its terminator, also an untyped NULL of size 0.
  const int64_t size = std::max<int64_t>(left->FDataSize, 1) + std::max<int64_t>(right->FDataSize, 1) - 1;
  SizeForText(t_, size - 1);
  t_->FDataDecimals = 0;
  // The join itself is the + operator on strings, writing into the node that was sized above.
  ExpressionEvaluateBinary(eoADD, left, right, t_, locale_);
}

void FunctionEvaluator::MSecsPart() {
  const Token* a = Eval(0);
  if (a->FIsNull) {
    t_->FIsNull = true;
    // The value is zeroed as well as flagged, so the bytes of a NULL result are defined.
    WriteInteger(t_->FValue, 0);
    return;
  }
  // Any numeric operand is accepted: it is read as a float and cut to whole milliseconds before
  // being split.
  const int64_t m = TruncToLargeInt(ValueAsFloat(a->FDataType, a->FValue));
  int64_t part = 0;
  switch (t_->FTokenOperator) {
    case eoMSECSYEARS: part = MSecsYears(m); break;
    case eoMSECSDAYS: part = MSecsDays(m); break;
    case eoMSECSHOURS: part = MSecsHours(m); break;
    case eoMSECSMINS: part = MSecsMinutes(m); break;
    case eoMSECSSECS: part = MSecsSeconds(m); break;
    default: part = MSecsMSecs(m); break;
  }
  WriteInteger(t_->FValue, static_cast<int32_t>(part));
}

void FunctionEvaluator::If() {
  const Token* condition = Eval(0);
  // Only the chosen branch is evaluated, so an error the other branch would raise cannot occur.
  // The cast brings either branch to the node's type, since the two may differ.
  CastValue(t_, Eval(IsTrue(condition) ? 1 : 2));
}

void FunctionEvaluator::IfNull() {
  const Token* tested = Eval(0);
  // Takes three arguments: the tested value, the result when it is NULL and the result when it is
  // not. The tested value itself is not returned, and the unused result is not evaluated.
  CastValue(t_, Eval(tested->FIsNull ? 1 : 2));
}

void FunctionEvaluator::Coalesce() {
  for (int i = 0; i < t_->ArgumentCount(); ++i) {
    const Token* a = Eval(i);
    if (a != nullptr && !a->FIsNull) {
      // The first value that is not NULL decides, and later arguments stay unevaluated. If it does
      // not convert to the node's type the result is NULL; the search does not go on to the next
      // argument.
      CastValue(t_, a);
      return;
    }
  }
  SetTokenNull(t_);
}

void FunctionEvaluator::NullIf() {
  const Token* left = Eval(0);
  const Token* right = Eval(1);
  // The verifier appends a work token for the comparison; an unverified node gets one.
  std::optional<Token> local;
  // The optional lives until the end of the method, so the pointer to a local work token stays
  // valid for the comparison and the read after it.
  Token* work = Arg(2);
  if (work == nullptr) work = &local.emplace();
  // The comparison's answer is read back as a 16-bit word, so the work token is made a two-byte
  // boolean each time before it is used.
  work->FDataType = dtBoolean;
  work->SetDataSize(2);
  ExpressionEvaluateBinary(eoEQ, left, right, work, locale_);
  // Nonzero means the two are equal. Otherwise the left value is taken over with CopyValue, not
  // converted as in If and Coalesce.
  if (ReadWord(work->FValue) != 0)
    SetTokenNull(t_);
  else
    t_->CopyValue(*left);
}

void FunctionEvaluator::Case() {
  // The two arguments are parallel lists: condition i in the first belongs to result i in the
  // second. They are fetched without evaluation so that conditions run in order, stop at the first
  // true one, and only the winning result is computed.
  Token* options = Arg(0);
  Token* results = Arg(1);
  if (options == nullptr || results == nullptr) return;
  const int n = options->ArgumentCount();
  for (int i = 0; i < n; ++i) {
    Token* condition = options->GetArgumentExpToken(i);
    Evaluate(condition);
    if (IsTrue(condition)) {
      Token* result = results->GetArgumentExpToken(i);
      Evaluate(result);
      CastValue(t_, result);
      return;
    }
  }
  // An ELSE is one extra entry at the end of the results. With two conditions and three results,
  // the entry at index 2 is the ELSE; with two results there is none and the node becomes NULL.
  if (results->ArgumentCount() > n) {
    Token* otherwise = results->GetArgumentExpToken(results->ArgumentCount() - 1);
    Evaluate(otherwise);
    CastValue(t_, otherwise);
    return;
  }
  SetTokenNull(t_);
}

void FunctionEvaluator::Abs() {
  const Token* a = Eval(0);
  if (a->FIsNull) {
    t_->FIsNull = true;
    return;
  }
  // Integers wrap as the hardware does: the smallest value stays itself.
  switch (a->FDataType) {
    case dtSmallInt: {
      const uint16_t v = static_cast<uint16_t>(ReadSmallInt(a->FValue));
      // Negating in unsigned arithmetic avoids signed overflow. For -5, v is 65531 and the low 16
      // bits of 0 - 65531 are 5; for -32768 they are 32768 again, which reads back as -32768.
      WriteSmallInt(t_->FValue, static_cast<int16_t>(ReadSmallInt(a->FValue) < 0 ? 0u - v : v));
      break;
    }
    case dtInteger: {
      const uint32_t v = static_cast<uint32_t>(ReadInteger(a->FValue));
      WriteInteger(t_->FValue, static_cast<int32_t>(ReadInteger(a->FValue) < 0 ? 0u - v : v));
      break;
    }
    case dtLargeInt: {
      const uint64_t v = static_cast<uint64_t>(ReadLargeInt(a->FValue));
      WriteLargeInt(t_->FValue, static_cast<int64_t>(ReadLargeInt(a->FValue) < 0 ? 0u - v : v));
      break;
    }
    case dtWord:
      // Words are unsigned, so the value is already its own absolute value.
      WriteWord(t_->FValue, ReadWord(a->FValue));
      break;
    case dtFloat:
      WriteFloat(t_->FValue, std::fabs(ReadFloat(a->FValue)));
      break;
    case dtBCD: {
      const int64_t c = CurrencyOf(a);
      CurrencyToBCD(a->FDataDecimals, t_->FValue, c < 0 ? -c : c);
      break;
    }
    default:
      break;
  }
}

void FunctionEvaluator::RoundOrTruncate(bool round) {
  const Token* a = Eval(0);
  const Token* placesToken = Eval(1);
  if (a->FIsNull) {
    t_->FIsNull = true;
    return;
  }
  // The places are read as an unsigned byte: 300 is 44 and -1 is 255, both then held at
  // the type's most places by the rounding routines.
  const uint8_t places = static_cast<uint8_t>(IntegerOf(placesToken));
  switch (a->FDataType) {
    case dtSmallInt: case dtWord: case dtInteger: case dtLargeInt:
      // Integers have no decimal places, so the value is copied unchanged at its own width,
      // whatever number of places was asked for.
      std::memcpy(t_->FValue, a->FValue, a->FDataType == dtLargeInt ? 8 : a->FDataType == dtInteger ? 4 : 2);
      break;
    case dtFloat: {
      // The work is done in long double and narrowed to the stored float only at the end.
      const long double x = ReadFloat(a->FValue);
      WriteFloat(t_->FValue, round ? RoundFloat(places, x) : TruncateFloat(places, x));
      break;
    }
    case dtBCD: {
      const int64_t c = CurrencyOf(a);
      if (round)
        CurrencyToBCD(t_->FDataDecimals, t_->FValue, RoundCurrency(places, c));
      else
        CurrencyToBCD(a->FDataDecimals, t_->FValue, TruncateCurrency(places, c));
      break;
    }
    default:
      break;
  }
}

// Functions whose failures are part of their answer: outside their domain they are NULL.
void FunctionEvaluator::GuardedFloat() {
  const Token* a = Eval(0);
  if (a->FIsNull) {
    t_->FIsNull = true;
    return;
  }
  const long double x = ValueAsFloat(a->FDataType, a->FValue);
  long double y = 0;
  // Outside their domain these library functions return NaN or infinity and do not throw, so the
  // switch needs no guard.
  switch (t_->FTokenOperator) {
    case eoACOS: y = std::acos(x); break;
    case eoASIN: y = std::asin(x); break;
    case eoEXP: y = std::exp(x); break;
    case eoLOG: y = std::log(x); break;
    case eoLOG10: y = std::log10(x); break;
    // There is no library cotangent; at 0 the division gives infinity, which is then handled like
    // any other domain failure.
    default: y = 1.0L / std::tan(x); break;  // eoCOT
  }
  try {
    // The fault surfaces when the value is stored, which is why only the write is inside the try.
    // LOG(-1) computes NaN, WriteFloat raises the error and the node becomes NULL.
    WriteFloat(t_->FValue, y);
  } catch (const EKOLVEXMathError&) {
    SetTokenNull(t_);
  }
}

// Functions whose floating-point faults reach the caller.
void FunctionEvaluator::Float() {
  const Token* a = Eval(0);
  if (a->FIsNull) {
    t_->FIsNull = true;
    return;
  }
  const long double x = ValueAsFloat(a->FDataType, a->FValue);
  long double y = 0;
  switch (t_->FTokenOperator) {
    case eoATAN: y = std::atan(x); break;
    case eoCOS: y = std::cos(x); break;
    case eoSIN: y = std::sin(x); break;
    case eoSQRT: y = std::sqrt(x); break;
    case eoTAN: y = std::tan(x); break;
    case eoDEGREES: y = x * 180.0L / std::numbers::pi_v<long double>; break;
    default: y = x * std::numbers::pi_v<long double> / 180.0L; break;  // eoRADIANS
  }
  // Not caught here, unlike in GuardedFloat: SQRT(-1) computes NaN, and the error raised by the
  // write ends the evaluation for the caller to handle.
  WriteFloat(t_->FValue, y);
}

void FunctionEvaluator::Float2() {
  const Token* a = Eval(0);
  const Token* b = Eval(1);
  if (a->FIsNull || b->FIsNull) {
    t_->FIsNull = true;
    return;
  }
  const long double x = ValueAsFloat(a->FDataType, a->FValue);
  const long double y = ValueAsFloat(b->FDataType, b->FValue);
  // Argument order matters: the first argument of ATAN2 is the y coordinate, so ATAN2(1, 0) is pi
  // / 2, and POWER(2, 10) is 1024. Errors from the write reach the caller, as in Float.
  WriteFloat(t_->FValue, t_->FTokenOperator == eoATAN2 ? std::atan2(x, y) : std::pow(x, y));
}

// Computed in 64 bits throughout: amounts beyond 2,147,483,647 stay whole and exact.
void FunctionEvaluator::CeilingOrFloor(bool ceiling) {
  const Token* a = Eval(0);
  if (a->FIsNull) {
    t_->FIsNull = true;
    return;
  }
  int64_t result;
  // Integer types are already whole and pass through, and BCD amounts are handled in scaled
  // integers. Only the remaining types go through floating point, where -1.2 has the ceiling -1
  // and the floor -2.
  switch (a->FDataType) {
    case dtSmallInt: case dtWord: case dtInteger:
      result = ValueAsInteger(a->FDataType, a->FValue);
      break;
    case dtLargeInt:
      result = ReadLargeInt(a->FValue);
      break;
    case dtBCD:
      result = ceiling ? CurrencyCeilingUnits(CurrencyOf(a)) : CurrencyFloorUnits(CurrencyOf(a));
      break;
    default: {
      const long double x = ValueAsFloat(a->FDataType, a->FValue);
      result = ceiling ? CeilingToLargeInt(x) : FloorToLargeInt(x);
      break;
    }
  }
  // The result is written as 8 bytes whatever the operand's type, so the node must be a LargeInt.
  WriteLargeInt(t_->FValue, result);
}

void FunctionEvaluator::Sign() {
  const Token* a = Eval(0);
  if (a->FIsNull) {
    t_->FIsNull = true;
    return;
  }
  const long double x = ValueAsFloat(a->FDataType, a->FValue);
  // The result is an integer for every operand type.
  WriteInteger(t_->FValue, x < 0 ? -1 : (x > 0 ? 1 : 0));
}

void FunctionEvaluator::Rand() {
  const Token* range = Eval(0);
  // Without a range, or with a NULL one, the result is a fraction rather than NULL.
  if (range == nullptr || range->FIsNull) {
    // 52 random bits: a float in [0, 1).
    const double high = Random(1 << 26), low = Random(1 << 26);
    // 67108864 is 2^26 and the divisor is 2^52, so high supplies the upper 26 bits and low the
    // lower 26. A high of 33554432 with a low of 0 gives 0.5; the largest numerator is 2^52 - 1,
    // which keeps the result below 1.
    WriteFloat(t_->FValue, (high * 67108864.0 + low) / 4503599627370496.0);
    return;
  }
  WriteFloat(t_->FValue, Random(IntegerOf(range)));
}

void FunctionEvaluator::TextSearch() {
  const Token* words = Eval(0);
  const Token* column = Eval(1);
  TKOLVEXExprFunctionCursor* cursor = nullptr;
  if (column != nullptr) {
    // A column's data source is either a cursor itself or a query's source table that hands out
    // its open cursor. If neither yields a cursor the result stays 0.
    cursor = dynamic_cast<TKOLVEXExprFunctionCursor*>(column->FDataSource);
    if (cursor == nullptr)
      if (auto* table = dynamic_cast<TKOLVEXExprFunctionSourceTable*>(column->FDataSource))
        cursor = table->FunctionCursor();
  }
  const bool search = t_->FTokenOperator == eoTEXTSEARCH;
  int32_t result = 0;
  if (cursor != nullptr) {
    const std::string_view w = TextOf(words);
    const char* text = reinterpret_cast<const char*>(column->FValue);
    if (search)
      result = cursor->TextSearch(column->FFieldNumber, column->FFieldName, w.data(),
                                  static_cast<int32_t>(w.size()), text, column->FDataSize - 1)
                   ? 1
                   : 0;
    else
      result = cursor->TextOccurs(column->FFieldNumber, column->FFieldName, w.data(),
                                  static_cast<int32_t>(w.size()), text,
                                  static_cast<int32_t>(TextOf(column).size()));
  }
  // The result is written at the width of the node's type: 32 bits for an integer, a 16-bit word
  // otherwise.
  if (t_->FDataType == dtInteger)
    WriteInteger(t_->FValue, result);
  else
    WriteWord(t_->FValue, static_cast<uint16_t>(result));
}

void FunctionEvaluator::LastAutoInc() {
  int32_t last = 0;
  // The table is named by the node's own data source, not by an argument. Without a table or an
  // open cursor the answer is 0, not NULL.
  if (auto* table = dynamic_cast<TKOLVEXExprFunctionSourceTable*>(t_->FDataSource))
    if (TKOLVEXExprFunctionCursor* cursor = table->FunctionCursor()) last = cursor->LastAutoIncID();
  WriteInteger(t_->FValue, last);
}

void FunctionEvaluator::Current() {
  if (t_->FTokenOperator == eoCURGUID) {
    PutText(t_, NewGUIDString(), false);
    return;
  }
  // The clock is read once, so date and time belong to the same moment even around midnight.
  const rtl::TimeStamp now = rtl::DateTimeToTimeStamp(LocalNow());
  switch (t_->FTokenOperator) {
    case eoCURDATE: WriteInteger(t_->FValue, now.Date); break;
    case eoCURTIME: WriteInteger(t_->FValue, now.Time); break;
    // A timestamp is days times 86,400,000 plus the milliseconds of the day: day 2 at 1,000 ms is
    // 172,801,000. The date is widened to double first because the product soon exceeds 32 bits.
    default: WriteFloat(t_->FValue, static_cast<double>(now.Date) * rtl::MSecsPerDay + now.Time); break;
  }
}

}  // namespace

void ExpressionEvaluateFunction(TKOLVEXExprToken* Token, const uint8_t* RecordData,
                                TKOLVEXExprObject* ClientData, pKOLVEXEvaluateFieldCallback FieldCallback,
                                int32_t LocaleID) {
  // The evaluator is a temporary that lives for this call; the result stays behind in Token.
  FunctionEvaluator(Token, RecordData, ClientData, FieldCallback, LocaleID).Run();
}

// Expects an operand that has already been evaluated. Node supplies the operator that selects the
// part and receives the result.
void ExpressionEvaluateExtract(const TKOLVEXExprToken* Operand, TKOLVEXExprToken* Node) {
  int32_t part = 0;
  if (Operand == nullptr || Operand->FIsNull) {
    Node->FIsNull = true;
  } else {
    const TKOLVEXExprOperator op = Node->FTokenOperator;
    switch (Operand->FDataType) {
      case dtDate: {
        const int32_t day = ReadInteger(Operand->FValue);
        // A day number outside this range is not split at all; the part stays 0 and the node is
        // not made NULL.
        if (day >= 1 && day <= 3652059) part = ExtractFromDate(op, day);
        break;
      }
      case dtTime:
        part = ExtractFromTime(op, ReadInteger(Operand->FValue));
        break;
      case dtTimeStamp:
        part = ExtractFromTimeStamp(op, ReadFloat(Operand->FValue));
        break;
      default:
        break;
    }
  }
  // Reached on every path, so a NULL node, too, holds a defined 0.
  WriteInteger(Node->FValue, part);
}

}  // namespace kolvex

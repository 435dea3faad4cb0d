// Parsing and evaluation of memo texts. The grammar, names ignoring case:
//   text     := { literal | "[" expr "]" }
//   expr     := term { ("+" | "-") term }
//   term     := unary { ("*" | "/") unary }
//   unary    := "-" unary | primary
//   primary  := number | quoted text | "(" expr ")" | "<" ref ">" | ref
//             | "SUM" "(" expr [ "," band-name ] ")"
//   ref      := name [ "." ( quoted-name | name ) ]
// A name alone is a variable: DATE, TIME, PAGE, PAGE#, TOTALPAGES, TOTALPAGES#, LINE,
// LINE#; a dotted name is a field of a report data set. Nesting is bounded so that a
// hostile text cannot exhaust the stack.
#include "platform/report/report_expression.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace report {
namespace {

// Turns memo texts into expression trees and evaluates them against a context that supplies
// fields, variables and sums. TTextTemplate::Parse cuts a text into literals and bracketed
// expressions, and hands each expression to Parser, a recursive-descent parser with one method per
// grammar level. Eval later walks the tree, asking the TExprContext for whatever the text itself
// cannot tell, and FormatValue turns the result into printed text. Syntax errors therefore surface
// while parsing, but a division by zero only when the expression is evaluated. Both are raised as
// EReportError.
constexpr int kMaxDepth = 64;

// Bytes from 0x80 up count as name characters, so a multi-byte Japanese name stays in one piece.
// The parameter is unsigned because std::isalnum is undefined for negative values.
bool IsNameChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '#' || c >= 0x80;
}

// Holds the text by reference, so the string must outlive the parser. Each method starts at pos_
// and leaves it just after what it consumed.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  std::unique_ptr<TExprNode> ParseAll() {
    auto node = Expr(0);
    Skip();
    // Expr stops at the first character it cannot use, so leftovers such as the second number in
    // "1 2" are caught here.
    if (pos_ != s_.size()) Fail("unexpected '" + s_.substr(pos_, 1) + "'");
    return node;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) {
    throw EReportError("式「" + s_ + "」: " + why);
  }
  void Skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
      ++pos_;
  }
  // Blanks are skipped even when the character does not match; a failed Accept consumes nothing
  // else, so callers can try one operator after another.
  bool Accept(char c) {
    Skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Accept(c)) Fail(std::string("'") + c + "' expected");
  }
  static std::unique_ptr<TExprNode> Binary(TExprNode::Op op, std::unique_ptr<TExprNode> a,
                                           std::unique_ptr<TExprNode> b) {
    auto n = std::make_unique<TExprNode>();
    n->op = op;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
  }

  std::unique_ptr<TExprNode> Expr(int depth) {
    // Depth grows by one per parenthesis, SUM or minus sign: 64 nested parentheses still parse,
    // the 65th fails here.
    if (depth > kMaxDepth) Fail("nested too deeply");
    auto left = Term(depth);
    // Looping rather than recursing makes operators of equal rank group from the left: 10-4-3
    // becomes (10-4)-3, which is 3.
    for (;;) {
      if (Accept('+')) left = Binary(TExprNode::Add, std::move(left), Term(depth));
      else if (Accept('-')) left = Binary(TExprNode::Sub, std::move(left), Term(depth));
      else return left;
    }
  }
  std::unique_ptr<TExprNode> Term(int depth) {
    auto left = Unary(depth);
    for (;;) {
      if (Accept('*')) left = Binary(TExprNode::Mul, std::move(left), Unary(depth));
      else if (Accept('/')) {
        left = Binary(TExprNode::Div, std::move(left), Unary(depth));
        left->text = s_;  // a division by zero is found only when it runs: it names its expression
      }
      else return left;
    }
  }
  std::unique_ptr<TExprNode> Unary(int depth) {
    if (depth > kMaxDepth) Fail("nested too deeply");
    // The minus binds tighter than "*" and "/". A run of minus signs recurses here without passing
    // through Expr, hence the separate depth check above.
    if (Accept('-')) {
      auto n = std::make_unique<TExprNode>();
      n->op = TExprNode::Neg;
      n->a = Unary(depth + 1);
      return n;
    }
    return Primary(depth);
  }

  // Expects pos_ on the opening quote. There is no escape character, so a text holding one kind of
  // quote must be enclosed in the other.
  std::string Quoted() {
    char q = s_[pos_++];
    size_t end = s_.find(q, pos_);
    if (end == std::string::npos) Fail("unterminated text");
    std::string out = s_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return out;
  }
  std::string Name() {
    Skip();
    size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (start == pos_) Fail(pos_ < s_.size() ? "unexpected '" + s_.substr(pos_, 1) + "'" : "name expected");
    return s_.substr(start, pos_ - start);
  }

  std::unique_ptr<TExprNode> Ref() {
    std::string name = Name();
    auto n = std::make_unique<TExprNode>();
    // The dot must follow the name directly, with no blank between. A quoted field name may hold
    // characters that Name would stop at, such as blanks.
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      n->op = TExprNode::Field;
      n->text = name;
      if (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'')) n->field = Quoted();
      else n->field = Name();
      return n;
    }
    std::string up = rtl::UpperCase(name);
    n->op = TExprNode::Var;
    if (up == "DATE") n->var = TVariable::Date;
    else if (up == "TIME") n->var = TVariable::Time;
    else if (up == "PAGE" || up == "PAGE#") n->var = TVariable::Page;
    else if (up == "TOTALPAGES" || up == "TOTALPAGES#") n->var = TVariable::TotalPages;
    else if (up == "LINE" || up == "LINE#") n->var = TVariable::Line;
    else Fail("unknown name '" + name + "'");
    return n;
  }

  std::unique_ptr<TExprNode> Primary(int depth) {
    Skip();
    if (pos_ >= s_.size()) Fail("value expected");
    char c = s_[pos_];
    // Tested before names, so a primary that starts with a digit is read as a number. A lone "."
    // passes this test but gives strtod nothing to convert, and fails below.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      const char* begin = s_.c_str() + pos_;
      char* end = nullptr;
      double v = std::strtod(begin, &end);
      if (end == begin) Fail("number expected");
      pos_ += static_cast<size_t>(end - begin);
      auto n = std::make_unique<TExprNode>();
      n->num = v;
      return n;
    }
    if (c == '"' || c == '\'') {
      auto n = std::make_unique<TExprNode>();
      n->op = TExprNode::Text;
      n->text = Quoted();
      return n;
    }
    if (Accept('(')) {
      auto n = Expr(depth + 1);
      Expect(')');
      return n;
    }
    if (Accept('<')) {
      auto n = Ref();
      Expect('>');
      return n;
    }
    // SUM is special only when "(" follows. Otherwise the position is rewound and Ref reads the
    // name again, so a data set named SUM can still be used in a dotted name.
    size_t save = pos_;
    std::string name = Name();
    if (rtl::SameText(name, "SUM") && Accept('(')) {
      auto n = std::make_unique<TExprNode>();
      n->op = TExprNode::Sum;
      n->a = Expr(depth + 1);
      // The optional band name travels in the field member, which stays empty when none is given.
      if (Accept(',')) n->field = Name();
      Expect(')');
      return n;
    }
    pos_ = save;
    return Ref();
  }

  const std::string& s_;
  size_t pos_ = 0;
};

double AsNumber(const TExprValue& v) {
  switch (v.kind) {
    case TExprValue::Number: case TExprValue::Date: return v.num;
    // Text counts as the number it begins with: "12abc" gives 12, "abc" gives 0. A null value also
    // counts as 0.
    case TExprValue::Text: {
      char* end = nullptr;
      double d = std::strtod(v.text.c_str(), &end);
      return end == v.text.c_str() ? 0 : d;
    }
    default: return 0;
  }
}

TExprValue Eval(const TExprNode& n, TExprContext& ctx) {
  TExprValue out;
  switch (n.op) {
    case TExprNode::Number: out.kind = TExprValue::Number; out.num = n.num; return out;
    case TExprNode::Text: out.kind = TExprValue::Text; out.text = n.text; return out;
    case TExprNode::Field: return ctx.FieldValue(n.text, n.field);
    case TExprNode::Var: return ctx.Variable(n.var);
    // The whole node goes to the context, which needs both the operand and the band name; the
    // operand is not evaluated here.
    case TExprNode::Sum: out.kind = TExprValue::Number; out.num = ctx.SumValue(n); return out;
    case TExprNode::Neg: out.kind = TExprValue::Number; out.num = -AsNumber(Eval(*n.a, ctx)); return out;
    default: break;
  }
  // Only binary operators get this far, so both operands exist.
  TExprValue a = Eval(*n.a, ctx), b = Eval(*n.b, ctx);
  // Text on either side turns "+" into joining: "No." + 5 gives "No.5". A null operand adds
  // nothing.
  if (n.op == TExprNode::Add && (a.kind == TExprValue::Text || b.kind == TExprValue::Text)) {
    out.kind = TExprValue::Text;
    out.text = FormatValue(a, "", false) + FormatValue(b, "", false);
    return out;
  }
  double x = AsNumber(a), y = AsNumber(b);
  out.kind = TExprValue::Number;
  switch (n.op) {
    case TExprNode::Add:
      out.num = x + y;
      // A date plus a number remains a date, so FormatValue prints it as one and not as a bare day
      // count.
      if (a.kind == TExprValue::Date || b.kind == TExprValue::Date) out.kind = TExprValue::Date;
      break;
    case TExprNode::Sub: out.num = x - y; break;
    case TExprNode::Mul: out.num = x * y; break;
    default:
      // A null divisor, or a text without a leading number, has become 0 by now and raises this
      // too.
      if (y == 0) throw EReportError("式「" + n.text + "」: 0 で割ることはできません。");
      out.num = x / y;
  }
  return out;
}

void WalkNode(const TExprNode& n, const std::function<void(const TExprNode&)>& visit) {
  // Parents come before their operands, and the operand of a SUM is visited as well.
  visit(n);
  if (n.a) WalkNode(*n.a, visit);
  if (n.b) WalkNode(*n.b, visit);
}

// The conversion letter of the first "%" conversion of a Format pattern.
char ConversionOf(const std::string& fmt) {
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    // "%%" is a literal percent sign, so in "%%%d" the conversion found is d.
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') { ++i; continue; }
    // Flags, width and precision are not letters and are passed over: "%8.2f" gives f.
    for (size_t j = i + 1; j < fmt.size(); ++j)
      if (std::isalpha(static_cast<unsigned char>(fmt[j]))) return static_cast<char>(std::tolower(fmt[j]));
    return 0;
  }
  return 0;
}

}  // namespace

TExprValue EvaluateNode(const TExprNode& node, TExprContext& context) { return Eval(node, context); }
double ValueAsNumber(const TExprValue& value) { return AsNumber(value); }

std::unique_ptr<TExpression> TExpression::Parse(const std::string& text) {
  auto e = std::unique_ptr<TExpression>(new TExpression());
  // ParseAll either returns a complete tree or raises, so no expression leaves here without a
  // root.
  e->root_ = Parser(text).ParseAll();
  return e;
}

TExprValue TExpression::Evaluate(TExprContext& context) const { return Eval(*root_, context); }

void TExpression::Walk(const std::function<void(const TExprNode&)>& visit) const {
  WalkNode(*root_, visit);
}

std::unique_ptr<TTextTemplate> TTextTemplate::Parse(const std::string& text) {
  auto t = std::make_unique<TTextTemplate>();
  std::string literal;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      literal += text[i++];
      continue;
    }
    // The matching "]", skipping quoted names and nested brackets.
    size_t j = i + 1;
    int depth = 1;
    // Inside double quotes brackets are ordinary characters, so a field name containing "]" does
    // not end the expression.
    char quote = 0;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        break;
      }
    }
    if (j >= text.size()) {  // no closing bracket: the rest is text
      literal += text.substr(i);
      break;
    }
    // Empty literals are not stored: "[PAGE]/[TOTALPAGES]" gives three parts, "[DATE][TIME]" two.
    if (!literal.empty()) t->parts.push_back({std::move(literal), nullptr});
    // A moved-from string has unspecified contents, so it is cleared before collecting the next
    // literal.
    literal.clear();
    t->parts.push_back({"", TExpression::Parse(text.substr(i + 1, j - i - 1))});
    i = j + 1;
  }
  if (!literal.empty()) t->parts.push_back({std::move(literal), nullptr});
  return t;
}

std::string FormatValue(const TExprValue& v, const std::string& fmt, bool hideZeros) {
  if (v.kind == TExprValue::Null) return "";
  // Only an exact zero is hidden; 0.001 under "%.2f" still prints as "0.00".
  if (hideZeros && v.kind == TExprValue::Number && v.num == 0) return "";
  try {
    if (fmt.empty()) {
      // Without a format the field's own display text wins over the general number and date forms
      // below.
      if (v.field) return v.field->DisplayText();
      switch (v.kind) {
        case TExprValue::Number: return rtl::FloatToStr(v.num);
        case TExprValue::Date:
          // The whole part counts days and the fraction is the time: 45000 prints a date, 0.5 a
          // time, 45000.5 both.
          if (v.num == std::floor(v.num)) return rtl::DateToStr(v.num);
          if (v.num >= 0 && v.num < 1) return rtl::TimeToStr(v.num);  // a time of day alone
          return rtl::DateTimeToStr(v.num);
        default: return v.text;
      }
    }
    if (fmt.find('%') != std::string::npos) {
      // Text is formatted only by an s conversion; under a numeric one it is returned unchanged.
      if (v.kind == TExprValue::Text) {
        if (ConversionOf(fmt) == 's') return rtl::Format(fmt, {v.text});
        return v.text;
      }
      char conv = ConversionOf(fmt);
      // Integer conversions get a rounded integer, so 2.5 prints as 3; other conversions receive
      // the double itself.
      if (conv == 'd' || conv == 'u' || conv == 'x')
        return rtl::Format(fmt, {static_cast<int64_t>(std::llround(v.num))});
      return rtl::Format(fmt, {v.num});
    }
    // A format without "%" is a date or number picture, chosen by the kind of value; text ignores
    // it.
    if (v.kind == TExprValue::Date) return rtl::FormatDateTime(fmt, v.num);
    if (v.kind == TExprValue::Number) return rtl::FormatFloat(fmt, v.num);
    return v.text;
  } catch (const rtl::Exception& e) {
    // A format the runtime rejects thus reaches the caller as EReportError, like the parser's
    // errors, with the message kept.
    throw EReportError(e.Message());
  }
}

}  // namespace report

// The texts of report memos: literal text with bracketed expressions such as
// "[frxDBDatasetHead."法人名"]", "[PAGE#] / [TOTALPAGES#]", "[<page>+5-1]" and
// "[SUM(<ds."kin">, MasterData1)]". Names ignore case. Parsing checks the syntax only;
// the layout checks data set and field names before it prints anything.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/field.h"

namespace report {

struct TExprValue {
  enum Kind { Null, Number, Text, Date };
  Kind kind = Null;
  double num = 0;
  std::string text;
  db::TField* field = nullptr;  // set when the value is a field's, for its DisplayText
};

enum class TVariable { Date, Time, Page, TotalPages, Line };

struct TExprNode {
  enum Op { Number, Text, Field, Var, Neg, Add, Sub, Mul, Div, Sum };
  Op op = Number;
  double num = 0;
  std::string text;      // literal text; a field's data set name; a division's whole expression
  std::string field;     // a field's name; a sum's band name
  TVariable var = TVariable::Page;
  std::unique_ptr<TExprNode> a, b;
};

// What an expression reads while it is evaluated.
class TExprContext {
 public:
  virtual ~TExprContext() = default;
  virtual TExprValue FieldValue(const std::string& dataSet, const std::string& field) = 0;
  virtual TExprValue Variable(TVariable var) = 0;
  virtual double SumValue(const TExprNode& sum) = 0;
};

// A raised error of a report: a template that names something it lacks, an expression
// that does not parse.
class EReportError : public std::exception {
 public:
  explicit EReportError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
 private:
  std::string message_;
};

class TExpression {
 public:
  // Raises EReportError naming the expression when it does not parse.
  static std::unique_ptr<TExpression> Parse(const std::string& text);
  TExprValue Evaluate(TExprContext& context) const;
  const TExprNode& Root() const { return *root_; }
  // Calls back for every node of the tree (fields to check, sums to register).
  void Walk(const std::function<void(const TExprNode&)>& visit) const;

 private:
  std::unique_ptr<TExprNode> root_;
};

// One node of a parsed expression (a sum's argument) and a value read as a number
// (texts that are no number count as 0, Null as 0).
TExprValue EvaluateNode(const TExprNode& node, TExprContext& context);
double ValueAsNumber(const TExprValue& value);

// A memo text cut into literal parts and expressions. A "[" without its "]" is text.
struct TTextTemplate {
  struct Part {
    std::string literal;
    std::unique_ptr<TExpression> expr;  // null for a literal part
  };
  std::vector<Part> parts;
  static std::unique_ptr<TTextTemplate> Parse(const std::string& text);
};

// The text of one value: DisplayFormat "%…" through Format, a number picture through
// FormatFloat, a date pattern through FormatDateTime; without a format a field prints
// its DisplayText. HideZeros prints a zero as empty.
std::string FormatValue(const TExprValue& value, const std::string& displayFormat, bool hideZeros);

}  // namespace report

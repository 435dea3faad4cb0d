// Memo texts: parsing of bracketed expressions and the formatting of their values.
#include "platform/report/report_expression.h"

#include <gtest/gtest.h>

namespace report {
namespace {

struct FixedContext : TExprContext {
  TExprValue FieldValue(const std::string& ds, const std::string& field) override {
    TExprValue v;
    if (field == "kin") { v.kind = TExprValue::Number; v.num = 1234; }
    else { v.kind = TExprValue::Text; v.text = ds + "." + field; }
    return v;
  }
  TExprValue Variable(TVariable var) override {
    TExprValue v;
    v.kind = TExprValue::Number;
    v.num = var == TVariable::Page ? 1 : var == TVariable::TotalPages ? 7 : 0;
    return v;
  }
  double SumValue(const TExprNode&) override { return 99; }
};

std::string Render(const std::string& text, const std::string& fmt = "", bool hideZeros = false) {
  FixedContext ctx;
  std::string out;
  auto parsed = TTextTemplate::Parse(text);
  for (auto& part : parsed->parts)
    out += part.expr ? FormatValue(part.expr->Evaluate(ctx), fmt, hideZeros) : part.literal;
  return out;
}

TEST(ReportExpressionTest, TextsEvaluate) {
  struct Case { const char* text; const char* fmt; const char* want; };
  const Case cases[] = {
      {"[PAGE#] / [TOTALPAGES#]", "", "1 / 7"},
      {"- [<page>+5-1] -", "", "- 5 -"},
      {"[<Page#>*2]", "", "2"},
      {"[frxDBDatasetHead.\"法人名\"]", "", "frxDBDatasetHead.法人名"},
      {"[<ds.\"kin\">]", "%2.0n", "1,234"},
      {"[ds.\"kin\" - 6234]", "#,0;△#,0;#,0", "△5,000"},
      {"[SUM(<ds.\"kin\">, MasterData1)]", "", "99"},
      {"line one\n[page]", "", "line one\n1"},
      {"a [ b", "", "a [ b"},           // no closing bracket: text
      {"[\"x]y\"]", "", "x]y"},          // a bracket inside quotes does not close
      {"[(2+3)*-2]", "", "-10"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text, c.fmt), c.want) << c.text;
}

TEST(ReportExpressionTest, BadExpressionsNameThemselves) {
  for (const char* bad : {"[PAGE +]", "[nosuch]", "[ds.]", "[SUM(ds.\"x\"]", "[)]", "[1/0]"}) {
    try {
      Render(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const EReportError& e) {
      // The message quotes the expression between its brackets, so the designer finds it.
      const std::string text(bad);
      const std::string inner = text.substr(1, text.size() - 2);
      EXPECT_NE(std::string(e.what()).find("「" + inner + "」"), std::string::npos) << bad << ": " << e.what();
    }
  }
  // A division by zero is found only when the expression runs; its message tells that too.
  try {
    Render("[1/0]");
    ADD_FAILURE() << "[1/0] was accepted";
  } catch (const EReportError& e) {
    EXPECT_NE(std::string(e.what()).find("0 で割る"), std::string::npos) << e.what();
  }
  // So does one inside a sum, whose argument the layout evaluates on its own for each row.
  try {
    FixedContext ctx;
    auto sum = TExpression::Parse("SUM(PAGE / (PAGE - 1))");
    EvaluateNode(*sum->Root().a, ctx);
    ADD_FAILURE() << "a sum's division by zero was accepted";
  } catch (const EReportError& e) {
    EXPECT_NE(std::string(e.what()).find("「SUM(PAGE / (PAGE - 1))」"), std::string::npos) << e.what();
  }
  // Nesting is bounded instead of exhausting the stack.
  EXPECT_THROW(Render("[" + std::string(100000, '(') + "1" + std::string(100000, ')') + "]"), EReportError);
}

TEST(ReportExpressionTest, FormatsFollowTheValue) {
  TExprValue zero;
  zero.kind = TExprValue::Number;
  EXPECT_EQ(FormatValue(zero, "%2.0n", true), "");
  EXPECT_EQ(FormatValue(zero, "%2.0n", false), " 0");
  TExprValue date;
  date.kind = TExprValue::Date;
  date.num = 45383;  // 2024-04-01
  EXPECT_EQ(FormatValue(date, "yy-mm-dd", false), "24-04-01");
  EXPECT_EQ(FormatValue(date, "ggee年mm月dd日", false), "令和06年04月01日");
  TExprValue n;
  n.kind = TExprValue::Number;
  n.num = 12;
  EXPECT_EQ(FormatValue(n, "-  %2g", false), "-  12");
  EXPECT_EQ(FormatValue(TExprValue{}, "%2.0n", false), "") << "Null prints nothing";
}

}  // namespace
}  // namespace report

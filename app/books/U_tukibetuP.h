// TtukibetuPForm: the print dialog of the monthly tables (form ID 210). It prints the
// balance sheet, the activity statement or (in the editions that have one) the fund
// statement month by month: a 70 mm name column, then one column per month and the total,
// as wide as the chosen paper and margin allow. Where the widest figure does not fit at 5
// points the name column narrows, a portrait page turns, and at last the months print in
// two parts.
#pragma once

#include <memory>
#include <string>

#include "app/books/U_PrintOption.h"

namespace kolvex::comp {
class TKOLVEXQuery;
}
namespace report {
class TReport;
class TReportDataSet;
struct TReportFont;
}  // namespace report
namespace ui {
class TButton;
class TLabel;
}  // namespace ui

namespace app {

class TtukibetuPForm : public TPrintOptionForm {
 public:
  static constexpr int kFormID = 210;
  // The shading of a heading row in this print.
  static constexpr ui::TColor kHeadingShade = 0x00DFDFDF;
  // The months and 計 the template has columns for.
  static constexpr int kMaxColumns = 13;

  explicit TtukibetuPForm(db::TComponent* Owner);
  ~TtukibetuPForm() override;

  // Stored options: zero accounts (P1), print range (P2), heading accounts' zeros (P3,
  // offered only while zero accounts are left out), zero display (P4), shading (P8),
  // orientation (P10), paper (P11).
  ui::TRadioGroup* RadioGroup1;
  ui::TRadioGroup* RadioGroup1B;
  ui::TRadioGroup* RadioGroup2;
  ui::TRadioGroup* RadioGroup4;
  ui::TRadioGroup* RadioGroup8;
  ui::TRadioGroup* RadioGroup10;
  ui::TRadioGroup* RadioGroup11;
  // The statement (not stored; set from the screen's tab) and the screen's Mode (hidden).
  ui::TRadioGroup* RadioGroupK;
  ui::TRadioGroup* RadioGroupMode;
  // Line spacing (S1), font size (S2), a width text nothing reads (S3, hidden) and the
  // left margin (S4).
  ui::TLabel* Label1;
  ui::TEdit* Edit1;
  ui::TLabel* Label2;
  ui::TEdit* Edit2;
  ui::TLabel* Label3;
  ui::TEdit* Edit3;
  ui::TLabel* Label4;
  ui::TEdit* Edit4;
  // Print and close.
  ui::TButton* Button1;
  ui::TButton* Button2;

  kolvex::comp::TKOLVEXQuery* Query1;
  std::unique_ptr<report::TReport> frxReport2;

  // What the screen hands over before showing the dialog: its active tab and its Mode.
  void SetStatement(int TabIndex) { FStatement = TabIndex; }
  void SetMode(int Mode) { FMode = Mode; }

  void FormShow();
  void FormClose();
  void RadioGroup1Click();
  void Button1Click();

  // The options as a part of the query's WHERE: the zero part, then the range part.
  std::string SetSQL() const;
  // Prepares the template for the title and the SQL text: title, period, the month
  // columns laid out over the free width, rules, font, paper and shading. False, after the
  // monthly tables' period message, when the query has more columns than the template.
  bool SetListLayout(report::TReport& Report, const std::string& Title, const std::string& SQL);

  std::string ClassName() const override { return "TtukibetuPForm"; }

 private:
  // Shrinks Font until the widest month figure of the open query, formatted as its memo
  // shows it, fits in Room report units; false when it still does not at the smallest size.
  bool ShrinkToWidestFigure(report::TReportFont& Font, double Room, int Columns, const std::string& Format);

  std::unique_ptr<report::TReportDataSet> FData;
  int FStatement = 0;
  int FMode = 0;
};

}  // namespace app

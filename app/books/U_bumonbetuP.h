// TBumonPForm: the print dialog of the by-department breakdown (form ID 205). It prints
// the breakdown chosen on the screen either as a list with one column per department
// (at most 20 columns) or as a cross-tab for any number of departments, choosing the
// department columns by their BUMON marks and levels.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/books/U_PrintOption.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace ui {
class TButton;
class TLabel;
}  // namespace ui

namespace app {

// The fields of a department table before its amount block (code, 科目名, FlgA .. kubun).
inline constexpr int kBumonAmountStart = 8;

class TBumonPForm : public TPrintOptionForm {
 public:
  static constexpr int kFormID = 205;
  // Cells of heading-account rows in the cross-tab.
  static constexpr ui::TColor kCrossHeadingShade = 0x00F0FFF5;
  static constexpr int kMaxListColumns = 20;
  static const char* const kTooManyColumns;
  static const char* const kNothingToPrint;

  explicit TBumonPForm(db::TComponent* Owner);
  ~TBumonPForm() override;

  // The breakdown to print (set by the screen) and which departments.
  ui::TRadioGroup* RadioGroup3;  // report choice 0 .. 6
  ui::TRadioGroup* RadioGroup7;  // depth: "指定しない", "任意指定"
  ui::TRadioGroup* RadioGroup5;  // "表示部門"
  // Stored options: zero accounts (P1), range (P2), heading zeros (P3), zero display
  // (P4), department colours (P8, never shown), orientation (P10), paper (P11).
  ui::TRadioGroup* RadioGroup1;
  ui::TRadioGroup* RadioGroup1B;
  ui::TRadioGroup* RadioGroup2;
  ui::TRadioGroup* RadioGroup4;
  ui::TRadioGroup* RadioGroup8;
  ui::TRadioGroup* RadioGroup10;
  ui::TRadioGroup* RadioGroup11;
  // Not stored: heading shading and page numbers.
  ui::TRadioGroup* RadioGroup6;
  ui::TRadioGroup* RadioGroup9;
  // Line spacing (S1), font size (S2), width (S3, never shown), left margin (S4), first
  // page number (not stored).
  ui::TLabel* Label1;
  ui::TEdit* Edit1;
  ui::TLabel* Label2;
  ui::TEdit* Edit2;
  ui::TEdit* Edit3;
  ui::TLabel* Label4;
  ui::TEdit* Edit4;
  ui::TLabel* Label5;
  ui::TEdit* Edit5;
  // The list print, the cross-tab print, close.
  ui::TButton* Button1;
  ui::TButton* Button2;
  ui::TButton* BitBtn1;

  kolvex::comp::TKOLVEXQuery* Query1;  // the breakdown rows
  kolvex::comp::TKOLVEXTable* WKTBL;   // the cross-tab's flattened rows
  std::unique_ptr<report::TReport> frxReport2;  // the list
  std::unique_ptr<report::TReport> frxReport1;  // the cross-tab

  void FormShow();
  void FormClose();
  void RadioGroup1Click();
  void RadioGroup3Click();
  void RadioGroup7Click();
  void Button1Click();
  void Button2Click();

  // The filter clauses of the list and of the cross-tab.
  std::string SetSQL() const;
  std::string SetCrossSQL() const;
  // Marks the amount columns (block positions 0 .. N + 1) to print for the SQL text and
  // the column mode (1: departments and the total; 0: also the elimination and the
  // corporate total) and counts them.
  void SelectColumns(const std::string& SQL, int Mode);
  // Lays the list out for the marked columns.
  void SetListLayout(const std::string& Title, const std::string& Start, const std::string& End,
                     const std::string& FormNumber);
  // Fills WKTBL with one row per breakdown row and printed column; counts the columns.
  void FillCrossTable(const std::string& SQL, int Mode);
  // Header texts, the cross-tab's settings, paper and margins.
  void MakeCrossScript(const std::string& Title, const std::string& Start, const std::string& End,
                       const std::string& FormNumber);

  // What the last print worked out: the printed columns' count, their marks by block
  // position, the column width in mm, the breakdown rows read.
  int PrintedColumns() const { return FCount; }
  const std::array<int, 101>& ColumnMarks() const { return FMarks; }
  int ColumnWidthMm() const { return FWidth; }
  int BreakdownRows() const { return FRows; }
  // The per-report titles and column modes FormShow set.
  const std::array<std::string, 7>& Titles() const { return FTitles; }
  const std::array<int, 7>& Modes() const { return FModes; }

  std::string ClassName() const override { return "TBumonPForm"; }

 private:
  // "表示部門" from the breakdown when the depth is not chosen, and the level limit it
  // gives (0: none).
  int DepthLimit();
  // The period texts of the choice.
  void PeriodTexts(std::string& Start, std::string& End) const;
  // The choice's SQL text with a filter clause.
  std::string ChoiceSQL(const std::string& Clause, bool Cross) const;
  // Whether block position I prints under the mode and the depth limit.
  bool ColumnPrints(int I, int Mode, int Limit);
  // The paper's width in mm for the orientation and paper options.
  int PaperWidthMm() const;
  void SetPage(report::TReport& Report, double RightMargin) const;
  void RecreateWKTBL();

  std::array<std::string, 7> FTitles;
  std::array<int, 7> FModes{};
  std::array<int, 101> FMarks{};
  int FCount = 0;
  int FWidth = 0;
  int FRows = 0;
  int FLimit = 0;
  std::unique_ptr<report::TReportDataSet> frxDBDataset2;
  std::unique_ptr<report::TReportDataSet> frxDBDataset1;
  std::unique_ptr<kolvex::comp::TKOLVEXTable> FBumon;
};

}  // namespace app

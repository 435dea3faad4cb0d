// The budget prints. TBudgetPrintForm holds what both budget print dialogs share: their
// stored options, the WHERE text of the options, the title band (budget year period,
// corporation, department, time stamp) and the column layout of the notes. TyosanPForm
// (form ID 203) prints the budget statement of this year or next year (print A) and the
// initial budget with its revisions (print B).
#pragma once

#include <memory>
#include <string>

#include "app/books/U_PrintOption.h"
#include "platform/rtl/date_time.h"

namespace kolvex::comp {
class TKOLVEXQuery;
}
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace ui {
class TButton;
class TLabel;
}  // namespace ui

namespace app {

class TBudgetPrintForm : public TPrintOptionForm {
 public:
  TBudgetPrintForm(db::TComponent* Owner, int FormID, int FormWidth, int FormHeight);
  ~TBudgetPrintForm() override;

  // Stored options: zero accounts (P1), print range (P2), zero display (P4), notes (P6),
  // shading (P8), corporation (P12), department (P13), time stamp (P14); line spacing
  // (S1) and font size (S2). The heading accounts' zeros (RadioGroup1B) are not stored.
  ui::TRadioGroup* RadioGroup1;
  ui::TRadioGroup* RadioGroup1B;
  ui::TRadioGroup* RadioGroup2;
  ui::TRadioGroup* RadioGroup4;
  ui::TRadioGroup* RadioGroup10;
  ui::TRadioGroup* RadioGroup8;
  ui::TRadioGroup* RadioGroup12;
  ui::TRadioGroup* RadioGroup13;
  ui::TRadioGroup* RadioGroup14;
  ui::TLabel* Label1;
  ui::TEdit* Edit1;
  ui::TLabel* Label2;
  ui::TEdit* Edit2;

  void FormShow();
  void FormClose();
  // "０円の科目" and "０円の表示": the heading accounts' zero option is offered only while
  // zero accounts are left out.
  void RadioGroup1Click();

 protected:
  // The zero part of the WHERE text: " " when zero accounts print, else Test followed by
  // the heading accounts' clause.
  std::string ZeroPart(const std::string& Test) const;
  // The range part; CloseSpaced writes the two narrower ranges with a blank before the
  // closing parenthesis.
  std::string RangePart(bool CloseSpaced) const;
  // Title, row height, body font, the whole budget year from Start in "memoStartEnd",
  // and the corporation, department and time stamp as chosen. Raises rtl::EConvertError
  // for a line spacing or font size that is not a whole number, before anything changes.
  void SetReportTitle(report::TReport& Report, const std::string& Title, rtl::TDateTime Start) const;
  // The notes column shown or hidden, the name and amount columns widened without it.
  void SetColumnLayout(report::TReport& Report) const;
  // The fiscal-year start of the work header.
  static rtl::TDateTime FiscalYearStart();
};

class TyosanPForm : public TBudgetPrintForm {
 public:
  static constexpr int kFormID = 203;

  explicit TyosanPForm(db::TComponent* Owner);
  ~TyosanPForm() override;

  // The statement: 0 this year, 1 next year (set by the budget form to its tab).
  ui::TRadioGroup* RadioGroup3;
  // "印　刷　Ａ", "印　刷　Ｂ" (this year only), close.
  ui::TButton* Button1;
  ui::TButton* Button3;
  ui::TButton* Button2;

  kolvex::comp::TKOLVEXQuery* Query1;
  kolvex::comp::TKOLVEXQuery* Query2;
  kolvex::comp::TKOLVEXQuery* Query3;
  std::unique_ptr<report::TReport> frxReport1;
  std::unique_ptr<report::TReport> frxReport2;
  std::unique_ptr<report::TReport> frxReport3;

  void FormShow();
  void RadioGroup3Click();
  void Button1Click();
  void Button3Click();

  // The options as a part of the WHERE clause, for the statement chosen (print B: Kind 2).
  std::string SetSQL(int Kind) const;
  // "2023年度 収 支 予 算 書", or with era dates "令和5年度 収 支 予 算 書".
  static std::string BudgetTitle(rtl::TDateTime Start);

  std::string ClassName() const override { return "TyosanPForm"; }

 private:
  std::unique_ptr<report::TReportDataSet> FData1, FData2, FData3;
};

}  // namespace app

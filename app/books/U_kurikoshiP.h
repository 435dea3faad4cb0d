// TkurikoshiPForm: the print dialog of the opening balances (form ID 206). It prints the
// current department's opening balance sheet from the year folder, the debit accounts on
// the left and the credit accounts on the right, each with its carried-forward balance.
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
}  // namespace report
namespace ui {
class TButton;
class TLabel;
}  // namespace ui

namespace app {

class TkurikoshiPForm : public TPrintOptionForm {
 public:
  static constexpr int kFormID = 206;
  // The shading of a level-3 account's row.
  static constexpr ui::TColor kHeadingShade = 0x00F0FFF5;

  explicit TkurikoshiPForm(db::TComponent* Owner);
  ~TkurikoshiPForm() override;

  // Stored options: zero accounts (P1), print range (P2), level-3 accounts' zeros (P3,
  // offered only while zero accounts are left out), zero display (P4), shading (P8).
  ui::TRadioGroup* RadioGroup1;
  ui::TRadioGroup* RadioGroup1B;
  ui::TRadioGroup* RadioGroup2;
  ui::TRadioGroup* RadioGroup4;
  ui::TRadioGroup* RadioGroup8;
  // Line spacing (S1) and font size (S2).
  ui::TLabel* Label1;
  ui::TEdit* Edit1;
  ui::TLabel* Label2;
  ui::TEdit* Edit2;
  // Print and close.
  ui::TButton* Button1;
  ui::TButton* Button2;

  // The debit and credit accounts of the current department.
  kolvex::comp::TKOLVEXQuery* BSLQry;
  kolvex::comp::TKOLVEXQuery* BSRQry;
  std::unique_ptr<report::TReport> frxReportBS;

  void FormShow();
  void FormClose();
  void RadioGroup1Click();
  void Button1Click();

  // The options as a part of the queries' WHERE: the zero part, then the range part.
  std::string SetSQL() const;

  std::string ClassName() const override { return "TkurikoshiPForm"; }

 private:
  // Title, row height and font size, and the balance date; raises rtl::EConvertError for
  // a line spacing or font size that is not a whole number, before anything changes.
  void SetTitle();
  std::unique_ptr<report::TReportDataSet> FLeftData, FRightData;
};

}  // namespace app

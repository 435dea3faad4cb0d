// TkessansyoPForm: the print dialog of the financial statements screen (form ID 201). It
// prints the balance sheet and the income-and-expenditure statement plain (print A), with
// the sub-accounts under each account (print B) or with the description totals under
// each account (print C), and the stock-type net-asset statement and the contents of the
// balance carried forward plain; the balance sheet's print A carries the notes.
#pragma once

#include <memory>
#include <string>

#include "app/books/BooksShared.h"
#include "app/books/U_PrintOption.h"

namespace db {
class TDataSource;
}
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
class TPanel;
}  // namespace ui

namespace app {

class TkessansyoPForm : public TPrintOptionForm {
 public:
  static constexpr int kFormID = 201;

  explicit TkessansyoPForm(db::TComponent* Owner);
  ~TkessansyoPForm() override;

  // The statement printed (unstored): balance sheet, income-and-expenditure statement,
  // stock-type net-asset statement, contents of the balance carried forward.
  ui::TRadioGroup* RadioGroup3;
  // The zero options: zero accounts (P1), heading accounts' zeros (P7), zero display (P4).
  ui::TPanel* Panel1;
  ui::TRadioGroup* RadioGroup1;
  ui::TRadioGroup* RadioGroup1B;
  ui::TRadioGroup* RadioGroup4;
  // The print range (P2) and the shading (P8).
  ui::TPanel* Panel2;
  ui::TRadioGroup* RadioGroup2;
  ui::TRadioGroup* RadioGroup8;
  // Page break (P5, stored only) and page numbers (P6).
  ui::TRadioGroup* RadioGroup5;
  ui::TRadioGroup* RadioGroup6;
  // Line spacing (S1), font size (S2), first page number (S3), left margin (unstored).
  ui::TLabel* Label1;
  ui::TEdit* Edit1;
  ui::TLabel* Label2;
  ui::TEdit* Edit2;
  ui::TLabel* Label3;
  ui::TEdit* Edit3;
  ui::TLabel* Label4;
  ui::TEdit* Edit4;
  // Corporation, department and print date shown (unstored).
  ui::TRadioGroup* RadioGroup12;
  ui::TRadioGroup* RadioGroup13;
  ui::TRadioGroup* RadioGroup14;
  // Prints A, B, C and close.
  ui::TButton* Button1;
  ui::TButton* Button2;
  ui::TButton* Button3;
  ui::TButton* Button4;

  // Balance sheet (and print B of both statements) with its sub-accounts.
  kolvex::comp::TKOLVEXQuery* Query5a;
  db::TDataSource* DataSource5a;
  kolvex::comp::TKOLVEXQuery* Query5b;
  // Income-and-expenditure statement, the two statement tables.
  kolvex::comp::TKOLVEXQuery* Query3;
  kolvex::comp::TKOLVEXQuery* Query5;
  kolvex::comp::TKOLVEXQuery* Query6;
  // Print C with its description totals.
  kolvex::comp::TKOLVEXQuery* Query1Ca;
  db::TDataSource* DataSource1Ca;
  kolvex::comp::TKOLVEXQuery* Query1Cb;

  std::unique_ptr<report::TReport> frxReport5a;
  std::unique_ptr<report::TReport> frxReport3;
  std::unique_ptr<report::TReport> frxReport5;
  std::unique_ptr<report::TReport> frxReport6;
  std::unique_ptr<report::TReport> frxReportC1;

  void FormShow();
  void FormClose();
  void RadioGroup3Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Query6CalcFields(db::TDataSet& DataSet);

  // Title, page numbers, headings and bindings (with Headings), left margin, row height,
  // body font, period and the header memos shown. Raises rtl::EConvertError, before
  // anything changes, when the line spacing or the font size is not a whole number.
  void SetReportTitle(report::TReport& Report, const std::string& Title, bool Headings) const;

  std::string ClassName() const override { return "TkessansyoPForm"; }

 private:
  // The notes file's text into the balance sheet's notes memo (empty without a file).
  void LoadNotes();
  // Runs a print's preview over its body and detail queries and closes them after.
  void Preview(report::TReport& Report, kolvex::comp::TKOLVEXQuery& Body, kolvex::comp::TKOLVEXQuery* Detail);
  void PrepareQuery6();

  std::unique_ptr<report::TReportDataSet> F5a, F5b, F3, F5, F6, FC1a, FC1b;
  TTotalsAhead FTotalsAhead;  // of the body of the print under way (see Preview)
};

}  // namespace app

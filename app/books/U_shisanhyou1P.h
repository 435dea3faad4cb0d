// Tshisanhyou1PForm: the trial-balance print dialog (form ID 202). Print A lists the
// accounts, print B each account with its sub-accounts, print C each account with its
// totals by description; each for the balance sheet or the income statement chosen.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
}  // namespace ui

namespace app {

class Tshisanhyou1PForm : public TPrintOptionForm {
 public:
  static constexpr int kFormID = 202;

  explicit Tshisanhyou1PForm(db::TComponent* Owner);
  ~Tshisanhyou1PForm() override;

  // The statement printed: the edition's balance sheet and income statement (unstored).
  ui::TRadioGroup* RadioGroup3;
  // Stored options: zero accounts (P1), heading accounts' zeros (P7), print range (P2),
  // shading (P8).
  ui::TRadioGroup* RadioGroup1;
  ui::TRadioGroup* RadioGroup7;
  ui::TRadioGroup* RadioGroup2;
  ui::TRadioGroup* RadioGroup8;
  // Unstored options: zero display (print A) and the time stamp.
  ui::TRadioGroup* RadioGroup4;
  ui::TRadioGroup* RadioGroup5;
  // Line spacing (S1) and font size (S2).
  ui::TLabel* Label1;
  ui::TEdit* Edit1;
  ui::TLabel* Label2;
  ui::TEdit* Edit2;
  // Prints A, B, C and close.
  ui::TButton* Button1;
  ui::TButton* Button2;
  ui::TButton* Button3;
  ui::TButton* Button4;

  // The body query over the work kamoku and the detail queries over the work
  // hojokamoku and WTBL7, following the body through DataSource1.
  kolvex::comp::TKOLVEXQuery* Query1;
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXQuery* Query2;
  kolvex::comp::TKOLVEXQuery* Query3;
  // The templates: balance sheet, income statement, description totals.
  std::unique_ptr<report::TReport> frxReport1;
  std::unique_ptr<report::TReport> frxReport2;
  std::unique_ptr<report::TReport> frxReport3;

  void FormShow();
  void FormClose();
  void RadioGroup1Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();

  // The statement the dialog opens on (0 balance sheet, 1 income statement).
  void SetStatement(int Index);

  std::string ClassName() const override { return "Tshisanhyou1PForm"; }

 private:
  enum class TPrintKind { A, B, C };
  void Print(TPrintKind Kind);
  // The income statement's 比 column widened, from the name column, to hold the widest
  // ratio of the year at the smallest size a figure prints at.
  void FitRatioColumn();

  // The income statement's name and amount columns as the template lays them out: each
  // print starts from them.
  struct TColumnPlace {
    std::string Memo;
    double Left, Width;
  };
  std::vector<TColumnPlace> FIncomeColumns;

  std::unique_ptr<report::TReportDataSet> FBodyData, FDetailData;
  TTotalsAhead FTotalsAhead;  // of the print's body, Query1
};

}  // namespace app

// TyosanPForm2 ("補正予算書", form ID 204): the supplementary budget statement after the
// first to fourth revision. It builds the work table WKTBL from the department's budget
// rows (budget before the revision, the revision, budget after it) and prints it.
#pragma once

#include <memory>
#include <string>

#include "app/books/U_yosanP.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TDateEdit;
}

namespace app {

class TyosanPForm2 : public TBudgetPrintForm {
 public:
  static constexpr int kFormID = 204;

  explicit TyosanPForm2(db::TComponent* Owner);
  ~TyosanPForm2() override;

  // The revision: "１次補正予算書" .. "４次補正予算書".
  ui::TRadioGroup* RadioGroup3;
  // The print date, today at every activation.
  ui::TLabel* Label3;
  ui::TDateEdit* DateEdit1;
  // "実　　行" and close.
  ui::TButton* Button1;
  ui::TButton* Button2;

  // The budget rows (Mkamoku of the year folder, filtered by the budget form), the work
  // table and its query.
  kolvex::comp::TKOLVEXTable* Table1;
  kolvex::comp::TKOLVEXTable* WKTBL;
  kolvex::comp::TKOLVEXQuery* Query1;
  std::unique_ptr<report::TReport> frxReport1;

  void FormShow();
  void FormActivate();
  void Button1Click();

  // The options as a part of the WHERE clause.
  std::string SetSQL() const;
  // Re-creates WKTBL and fills it for revision R (0 to 3): rows numbered 1, 2, 3 .. in
  // code order.
  void MakeWorkTable(int R);

  std::string ClassName() const override { return "TyosanPForm2"; }

 private:
  std::unique_ptr<report::TReportDataSet> FData1;
};

}  // namespace app

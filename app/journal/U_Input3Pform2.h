// The journal book dialog TInput3Pform2 ("仕訳日記帳の集計期間"): prints every voucher line
// of one department for a period in date order, one line a row, with day totals and a
// grand total. It shares the department list and choice, the work journal's preparation
// and settings row 1 of Regist with the voucher print dialog (U_Input3Pform).
#pragma once

#include <memory>
#include <string>

#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace ui {
class TBitBtn;
class TButton;
class TComboBox;
class TLabel;
class TRadioGroup;
class TSpinEdit;
}  // namespace ui

namespace app {

class TInput3Pform2 : public ui::TForm {
 public:
  explicit TInput3Pform2(db::TComponent* Owner);
  ~TInput3Pform2() override;

  // ---- the department
  ui::TLabel* Label1;        // "会計部門の選択"
  ui::TComboBox* ComboBox1;  // item k: department k - 1 (0 automatic apportionment)
  // ---- the period: year, month, day of "自" and of "至"
  ui::TSpinEdit* SpinEdit1;
  ui::TSpinEdit* SpinEdit2;
  ui::TSpinEdit* SpinEdit3;
  ui::TSpinEdit* SpinEdit4;
  ui::TSpinEdit* SpinEdit5;
  ui::TSpinEdit* SpinEdit6;
  // ---- the choices
  ui::TRadioGroup* RadioGroup1;  // "改ページの選択"
  ui::TRadioGroup* RadioGroup2;  // "部門名の表示"
  ui::TRadioGroup* RadioGroup7;  // "自動按分"
  ui::TRadioGroup* RadioGroup3;  // "ページ数印刷"
  ui::TRadioGroup* RadioGroup8;  // "伝票番号の印刷"
  // ---- the commands
  ui::TButton* Button1;   // "実　　行"
  ui::TBitBtn* BitBtn1;   // "閉じる"
  ui::TButton* Button2;   // "全 集 計", hidden

  // ---- datasets and the template
  kolvex::comp::TKOLVEXTable* BumonTB;  // the departments' names for bumonmei
  kolvex::comp::TKOLVEXQuery* RepQry = nullptr;  // made by each run
  std::unique_ptr<report::TReportDataSet> frxDBDataset1;
  std::unique_ptr<report::TReport> frxReport1;

  // ---- events
  void FormShow();
  void FormClose();
  void ComboBox1Change();
  void ComboBox1MouseEnter();
  void DayChange();
  void Button1Click();
  void Button2Click();

  std::string ClassName() const override { return "TInput3Pform2"; }

 private:
  rtl::TDateTime PeriodFrom() const;
  rtl::TDateTime PeriodTo() const;
  // RepQry made anew on Database with the statement, its lookup and calculated fields.
  void MakeRepQry(const std::string& Database);

  int FMouseItem = 0;
};

}  // namespace app

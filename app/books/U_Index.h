// TIndex: the account index labels of the general ledger ("Index"). The account names of
// the work kamoku, chosen by statement class and level, print on sheets of 42 adhesive
// tab labels (six columns filled top to bottom), each name twice, written vertically.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
}
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace ui {
class TBitBtn;
class TButton;
class TCheckBox;
class TEdit;
class TLabel;
class TRadioGroup;
}  // namespace ui

namespace app {

class TIndex : public ui::TForm {
 public:
  explicit TIndex(db::TComponent* Owner);
  ~TIndex() override;

  // Classes: assets, liabilities, income, expenditure.
  ui::TCheckBox* CheckBox1;
  ui::TCheckBox* CheckBox2;
  ui::TCheckBox* CheckBox3;
  ui::TCheckBox* CheckBox4;
  // Levels: FlgA 3, 2, 1, 0.
  ui::TCheckBox* CheckBox5;
  ui::TCheckBox* CheckBox6;
  ui::TCheckBox* CheckBox7;
  ui::TCheckBox* CheckBox8;
  ui::TRadioGroup* RadioGroup4;  // "全ての科目", "使用科目のみ"
  ui::TRadioGroup* RadioGroup1;  // "用紙規格"
  ui::TLabel* Label1;            // "フォント数"
  ui::TEdit* Edit1;
  ui::TLabel* Label2;            // the supported label sheet
  ui::TButton* Button2;          // "実　　行"
  ui::TBitBtn* BitBtn2;

  kolvex::comp::TKOLVEXQuery* Query1;
  // The label sheets: "LBP-T691B-R" (frxReport1) and "KPC-T691B-R" (frxReport2).
  std::unique_ptr<report::TReport> frxReport1, frxReport2;

  void Button2Click();
  // The query text of the options.
  std::string LabelSQL() const;

  std::string ClassName() const override { return "TIndex"; }

 private:
  std::unique_ptr<report::TReportDataSet> FData;
};

}  // namespace app

// The department change window Tdenpyo_Bhenkou: moves the journal lines of a
// voucher-number range to another department (with one voucher-number sequence only the
// lines of a chosen source department). The voucher tools renumber the journal by date
// after it closes when a change was run (Gflg 1), which moves changed vouchers into
// their new department's number range.
#pragma once

#include <string>

#include "app/core/FormRegistry.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXTable;
}
namespace ui {
class TButton;
class TComboBox;
class TEdit;
class TPanel;
}  // namespace ui

namespace app {

class Tdenpyo_Bhenkou : public ui::TForm, public TFormResults {
 public:
  explicit Tdenpyo_Bhenkou(db::TComponent* Owner);
  ~Tdenpyo_Bhenkou() override;

  // ---- the source department (one sequence only)
  ui::TPanel* Panel2;
  ui::TComboBox* ComboBox1;   // "変更前部門"
  // ---- the voucher-number range
  ui::TEdit* Edit1;
  ui::TEdit* Edit2;
  // ---- the target department and the command
  ui::TComboBox* ComboBox2;   // "変更後部門"
  ui::TButton* Button7;       // "部門変更の実行"
  // ---- datasets
  kolvex::comp::TKOLVEXTable* Adenpyou1TB;  // denpyou1, index hizuke
  kolvex::comp::TKOLVEXTable* BumonTB;      // BUMON, for the lists

  // ---- events
  void FormShow();
  void FormActivate();
  void ComboBox1CloseUp();
  void ComboBox2CloseUp();
  void Edit1KeyPress(char32_t& Key);
  void Button7Click();

  // 0 from showing, 1 once a change was run.
  int Gflg = 0;
  int IntResult(const std::string& Name) const override;

  std::string ClassName() const override { return "Tdenpyo_Bhenkou"; }

 private:
  // Refuses a list's choice of a department that is not an input department.
  void CheckChoice(ui::TComboBox& List);
  // Sets FlgT := Target on every line the filter selects, in one transaction.
  void MoveLines(const std::string& Filter, int Target);
};

}  // namespace app

// The load window Tdenpyo_Load ("伝票の読込"): appends the vouchers of a period from
// another data folder's journal to the current year journal. While a copy of the data
// folder is with the accounting office the user goes on entering vouchers in a second
// folder; when the office's folder comes back it becomes the current data folder, and
// this window brings over what was entered meanwhile.
//
// A source voucher becomes a new voucher wherever the source number changes in date
// order; new vouchers take their numbers as the voucher form's save gives them (per
// department with numbering per department, each source line going to the department of
// its own number). Everything is written in one transaction.
#pragma once

#include <string>

#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TButton;
class TDateEdit;
class TEdit;
class TMemo;
}  // namespace ui

namespace app {

class Tdenpyo_Load : public ui::TForm {
 public:
  explicit Tdenpyo_Load(db::TComponent* Owner);
  ~Tdenpyo_Load() override;

  // ---- the source folder
  ui::TEdit* Edit1;          // "読込先のデータフォルダの指定"
  ui::TButton* Button2;      // "参　照"
  // ---- the period
  ui::TDateEdit* DateEdit1;
  ui::TDateEdit* DateEdit2;
  // ---- the explanation and the command
  ui::TMemo* Memo1;
  ui::TButton* Button1;      // "実　　行"
  // ---- datasets
  kolvex::comp::TKOLVEXTable* denpyou1TB;  // the target journal
  kolvex::comp::TKOLVEXQuery* Query1;      // the source journal, on the source folder
  kolvex::comp::TKOLVEXTable* BumonTB;     // the current folder's departments

  // ---- events
  void FormShow();
  void FormClose();
  void Button1Click();
  void Button2Click();

  std::string ClassName() const override { return "Tdenpyo_Load"; }
};

}  // namespace app

// TInput_Work3 ("予算・累計額等の情報"): the budget pop-up of voucher entry. For one account
// and one department it shows the budget, what the saved journal lines of the year
// booked and the difference; for a balance-sheet account the opening balance, the change
// and the balance. Created at program start and kept.
//
// The caller sets keyCode (the account code) and BumonNo (the department) and shows it
// modally; any character key closes it.
#pragma once

#include <string>

#include "platform/rtl/currency.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TLabel;
}

namespace app {

class TInput_Work3 : public ui::TForm {
 public:
  explicit TInput_Work3(db::TComponent* Owner);
  ~TInput_Work3() override;

  // ---- department and account lines
  ui::TLabel* Label1;   // 部　　　門
  ui::TLabel* Label2;   // the department: number and name
  ui::TLabel* Label3;   // 科　　　目
  ui::TLabel* Label4;   // the account: code and name
  // ---- the three amounts with their captions
  ui::TLabel* Label5;   // 予　　　算 / 期首繰越
  ui::TLabel* Kin1;
  ui::TLabel* Label6;   // 累　計　額 / 執　行　額 / 増 減 額
  ui::TLabel* Kin2;
  ui::TLabel* Label7;   // 予 算 差 異 / 差　　　異 / 残高合計
  ui::TLabel* Kin3;
  ui::TLabel* Label8;   // エンターキーを押すと閉じます。
  // ---- data of the year folder
  kolvex::comp::TKOLVEXTable* BumonTB;     // BUMON
  kolvex::comp::TKOLVEXTable* MkamokuTB;   // Mkamoku by (B_ID, code)
  kolvex::comp::TKOLVEXTable* Mkamoku2TB;  // Mkamoku2 by (B_ID, FlgC, code)
  kolvex::comp::TKOLVEXQuery* LSumQ;       // the debits of the account
  kolvex::comp::TKOLVEXQuery* RSumQ;       // the credits of the account

  void FormActivate();
  void FormKeyPress(char32_t& Key);

  // ---- set by the caller before showing
  std::string keyCode;
  int BumonNo = 0;

  std::string ClassName() const override { return "TInput_Work3"; }

 private:
  // The saved lines' sum of SumQ for the account and department.
  rtl::Currency LineSum(kolvex::comp::TKOLVEXQuery& SumQ);
};

}  // namespace app

// Tshisanhyou2: the sub-account totals of one account, or of every account, over the
// work hojokamoku the aggregation filled, with grand totals, a print and an export.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/form.h"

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
class TDBLookupComboBox;
class TLabel;
}  // namespace ui

namespace app {

class TLibEdit;
class TLibXGrid;

class Tshisanhyou2 : public ui::TForm {
 public:
  // The choice that stands for every account.
  static constexpr const char* kAllAccounts = "00000";

  explicit Tshisanhyou2(db::TComponent* Owner);
  ~Tshisanhyou2() override;

  // The account chosen.
  ui::TLabel* Label1;
  ui::TDBLookupComboBox* DBLookupComboBox1;
  // Print, export, close.
  ui::TButton* Button2;
  ui::TButton* Button3;
  ui::TButton* Button1;
  // The sub-accounts and their totals.
  TLibXGrid* DBGrid1;
  ui::TLabel* Label2;
  TLibEdit* LibEdit1;  // 前残高
  TLibEdit* LibEdit2;  // 借方
  TLibEdit* LibEdit3;  // 貸方
  TLibEdit* LibEdit4;  // 残高合計

  kolvex::comp::TKOLVEXQuery* Query1;  // the account list
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXQuery* Query2;  // the rows
  db::TDataSource* DataSource2;
  kolvex::comp::TKOLVEXQuery* Query3;  // the totals
  std::unique_ptr<report::TReport> frxReport1;

  void FormShow();
  void DBLookupComboBox1Click();
  void Button2Click();
  void Button3Click();
  void FormClose();

  // The account the window opens on: a code, or kAllAccounts.
  void SetAccount(const std::string& Code);

  std::string ClassName() const override { return "Tshisanhyou2"; }

 private:
  std::string FAccount = kAllAccounts;
  std::unique_ptr<report::TReportDataSet> FRowsData;
};

}  // namespace app

// Tzaisan: the property list, the corporation's assets and liabilities with a note per
// line and the net assets at the end. The lines live in the year folder's table zaisan so
// that the notes survive; every opening refreshes the accounts and their balances from
// the current department's work accounts. The user edits the notes, adds or removes
// lines, exports the grid and prints the list.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/form.h"

namespace db {
class TDataSet;
class TDataSource;
}  // namespace db
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace ui {
class TButton;
class TDBNavigator;
class TEdit;
class TLabel;
class TPanel;
class TRadioGroup;
}  // namespace ui

namespace app {

class TLibXGrid;

class Tzaisan : public ui::TForm {
 public:
  explicit Tzaisan(db::TComponent* Owner);
  ~Tzaisan() override;

  // The top panel: navigator with its hints, commands and print options.
  ui::TPanel* Panel1;
  ui::TDBNavigator* DBNavigator1;
  ui::TLabel* Label1;  // "行を追加する場合"
  ui::TLabel* Label2;  // "[+]を押して、行挿入をしてください。"
  ui::TButton* Button2;  // "印　刷"
  ui::TButton* Button3;  // "エクセル出力"
  ui::TLabel* Label3;
  ui::TEdit* Edit1;              // line spacing (mm)
  ui::TRadioGroup* RadioGroup5;  // "ページ数の印刷"
  ui::TPanel* Panel2;
  ui::TLabel* Label4;
  ui::TEdit* Edit3;              // first page number
  ui::TRadioGroup* RadioGroup1;  // "法人名の印刷"
  ui::TRadioGroup* RadioGroup2;  // "部門名の印刷"
  ui::TButton* Button1;          // close
  // The lines.
  TLibXGrid* LibXGrid1;

  kolvex::comp::TKOLVEXTable* zaisanTB;
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXTable* kamokuTB;  // the work accounts of the refresh
  kolvex::comp::TKOLVEXQuery* RepQry;
  std::unique_ptr<report::TReport> frxReport1;
  std::unique_ptr<report::TReport> frxReport2;

  void FormShow();
  void FormClose();
  void LibXGrid1KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void Button2Click();
  void Button3Click();
  void RadioGroup5Click();

  // The refresh of every opening: creation when missing, the accounts and balances from
  // the work accounts, the clean-up and the net-assets line.
  void RefreshLines();
  void SetReportTitle(report::TReport& Report, const std::string& Title);
  void ReportPreview(report::TReport& Report, db::TDataSet& Query);

  std::string ClassName() const override { return "Tzaisan"; }

 private:
  void CreateTableIfMissing();
  void zaisanTBBeforeEdit();
  void zaisanTBBeforePost();

  std::unique_ptr<report::TReportDataSet> FRepData;
  // The code of the row when its edit began: a code the user changes is checked.
  std::string FEditCode;
};

}  // namespace app

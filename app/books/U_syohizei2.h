// Tsyohizei2: the consumption tax by the simplified method. Asks for a period, stores it
// in the work header, rebuilds the work journal and fills two work tables — WTBL9 per
// income account with the tax-inclusive amount, the net base and the tax payable of each
// deemed-rate class, WTBL9b per side on an account with a default tax class — then
// prints the summary by account or the list of sides.
#pragma once

#include <memory>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace db {
class TDataSet;
}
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
class TLabel;
class TPanel;
class TRadioGroup;
class TSpinEdit;
}  // namespace ui

namespace app {

// The figures of one side of the simplified method: the net base b = R(a / (1 + ρ)) and
// the tax payable t = R(b × m × ρ), in whole yen, where R rounds halves away from zero
// (so that an entry and its reversal cancel), ρ is 8 % for classes 1 to 6 and 10 %
// otherwise, and m is the class's share of the tax on sales that is payable (0.1 to 0.6;
// 0 for class 0). Exact: no floating point between. Classes outside 0 to 12 have none.
struct TSimplifiedFigures {
  rtl::Currency base, tax;
};
bool HasSimplifiedFigures(int Class);
TSimplifiedFigures SimplifiedFigures(rtl::Currency Amount, int Class);

// The journal list's text of a class ("仕入率90％(8%)" … "仕入率40％(10%)"), empty for
// anything but 1 to 12.
std::string SimplifiedClassText(const std::string& FlgS);

// Lays the summary's figure columns out for figures Widest report units wide at the
// smallest figure size: as the template stands where each column holds them, else in two
// parts on pages of their own (the untaxed, the total and the classes of 8 %, then those
// of 10 %), each column as wide as the larger part leaves room for.
void LayOutTaxSummary(report::TReport& Report, double Widest);

class Tsyohizei2 : public ui::TForm {
 public:
  explicit Tsyohizei2(db::TComponent* Owner);
  ~Tsyohizei2() override;

  // 自 year, month, day; 至 year, month, day.
  ui::TSpinEdit* SpinEdit1;
  ui::TSpinEdit* SpinEdit2;
  ui::TSpinEdit* SpinEdit3;
  ui::TSpinEdit* SpinEdit4;
  ui::TSpinEdit* SpinEdit5;
  ui::TSpinEdit* SpinEdit6;
  // 選　択: 消費税集計一覧表 (0), 消費税取引明細書 (1).
  ui::TRadioGroup* RadioGroup3;
  // The notice, on two lines.
  ui::TLabel* Label1;
  ui::TLabel* Label2;
  ui::TPanel* Panel8;    // 操作説明
  ui::TBitBtn* BitBtn1;  // 実　行 (default)
  ui::TBitBtn* BitBtn2;  // close

  kolvex::comp::TKOLVEXQuery* Query1;    // the period's journal lines (WWW)
  kolvex::comp::TKOLVEXQuery* BumonQry;  // the departments a summary gathers (AAA)
  kolvex::comp::TKOLVEXTable* WTBL9;
  kolvex::comp::TKOLVEXTable* WTBL9b;
  kolvex::comp::TKOLVEXQuery* syouhizeiQry;  // "Select * From WTBL9"
  kolvex::comp::TKOLVEXQuery* syohizeiQry2;  // WTBL9B by code and date, with 消費税区分
  std::unique_ptr<report::TReport> frxReport1;  // the summary by account
  std::unique_ptr<report::TReport> frxReport2;  // the list of sides

  // The period of the activation or of the last run.
  rtl::TDateTime TaxPeriodStart = 0;
  rtl::TDateTime TaxPeriodEnd = 0;

  void FormActivate();
  void SpinEdit3Change();
  void SpinEdit6Change();
  void BitBtn1Click();
  void Panel8Click();
  void syohizeiQry2CalcFields(db::TDataSet& DataSet);
  void SetReportTitle(report::TReport& Report, const std::string& Title);

  // Steps 6 and 7 of a run: WTBL9 and WTBL9b anew from the period's work journal.
  void BuildSimplifiedTables();

  // Whether a run is under way (the dialog's controls are disabled meanwhile).
  bool Running() const { return FRunning; }

  std::string ClassName() const override { return "Tsyohizei2"; }

 private:
  void CreateTables();
  void ShowChosenReport();
  void SetControlsEnabled(bool Enabled);
  std::unique_ptr<report::TReportDataSet> FSummaryData, FListData, FHeadData;
  bool FRunning = false;
  bool FActivated = false;
  bool FListFieldsDefined = false;
};

}  // namespace app

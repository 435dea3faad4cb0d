// Tsyohizei_fm: the result of the consumption tax by the general method. On five tabs it
// shows the income and the expense accounts of the tax work tables with their amounts by
// class, the computation sheet (ratios X, Y, Z, the tax on sales, the deductible purchase
// tax by the lump-sum or the individual method, the tax due, each at the standard and the
// reduced rate) and the two journal detail lists; each tab prints, the lists go to the
// spreadsheet. The form changes no table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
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
class TBitBtn;
class TButton;
class TEdit;
class TLabel;
class TPageControl;
class TPanel;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibXGrid;

// ---- the computation, apart from the form ----------------------------------------------

// An exact rate: Num / Den.
struct TTaxFraction {
  int64_t Num = 0, Den = 1;
  double ToDouble() const { return static_cast<double>(Num) / static_cast<double>(Den); }
};

// The constants of a period, chosen by its first day: f, k, l of the standard rate and
// f', k', l' of the reduced one (fr.Num 0: the period has no reduced rate).
struct TGeneralTaxRates {
  TTaxFraction f, k, l;
  TTaxFraction fr, kr, lr;
  bool HasReduced() const { return fr.Num > 0; }
};
TGeneralTaxRates GeneralTaxRates(rtl::TDateTime PeriodStart);

// The sums the computation starts from (income accounts aa, expense accounts bb).
struct TGeneralTaxBasis {
  rtl::Currency aa0, aa1, aa1gen, aa7, aa7gen, aa3, aa3gen, aa4;
  rtl::Currency bb1, bb1gen, bb6, bb6gen;
};

// The figures of one rate: F10 (taxable base) and ① .. ⑧ with the parts of method B.
struct TGeneralTaxFigures {
  rtl::Currency F10, t1, t2, t2a, t2b, t3, t3a, t3b, t4, t5, t6, t7, t8;
};

enum TGeneralTaxMethod { gtLumpSum = 0, gtIndividual = 1 };

struct TGeneralTaxResult {
  rtl::Currency aa1gen, aa1a, aa1agen;  // aa1gen 0 without a reduced rate
  rtl::Currency B, T;
  // The ratios as computed (four decimals), before the thresholds.
  rtl::Currency X, Y, Z;
  // E2, E3, E5, E6, E8, E9 of the sheet.
  rtl::Currency XNum, XDen, YNum, YDen, ZNum, ZDen;
  bool XRaised = false;  // X was 0.95 or more and counted as 1
  bool YSmall = false;   // Y was 0.05 or less: Z and ③ counted as 0
  TGeneralTaxFigures Standard, Reduced;
};

// Every quantity of the sheet from the basis, the rates and the method. Exact: amounts
// are currency values, the constants fractions, and nothing passes through a double.
TGeneralTaxResult ComputeGeneralTax(const TGeneralTaxBasis& Basis, const TGeneralTaxRates& Rates,
                                    TGeneralTaxMethod Method);

// Lays the list of classed sides (仕訳明細書（１）) out for figures Widest report units wide
// at the smallest figure size: as the template stands where each amount column holds them,
// else in two parts on pages of their own, each with the voucher, the account and the
// description (the amount, the untaxed and the classes of the standard rate; then those of
// the reduced rate and the rest), the columns as wide as the larger part leaves room for.
void LayOutTaxLines(report::TReport& Report, double Widest);

// ---- the form ---------------------------------------------------------------------------

class Tsyohizei_fm : public ui::TForm {
 public:
  explicit Tsyohizei_fm(db::TComponent* Owner);
  ~Tsyohizei_fm() override;

  // Buttons above the tabs: the spreadsheet export (on Panel2), print, close.
  ui::TPanel* Panel2;
  ui::TButton* Button1;  // エクセル出力
  ui::TButton* Button2;  // 印    刷
  ui::TBitBtn* BitBtn1;  // close

  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;  // 収入科目の集計
  ui::TTabSheet* TabSheet2;  // 支出科目の集計
  ui::TTabSheet* TabSheet3;  // 消費税計算
  ui::TTabSheet* TabSheet4;  // 仕訳明細一覧１
  ui::TTabSheet* TabSheet5;  // 仕訳明細一覧２
  // Tab 0: income accounts and their totals; tab 1: expense accounts and theirs.
  TLibXGrid* LibXGrid1;
  TLibXGrid* LibXGrid4;
  TLibXGrid* LibXGrid3;
  TLibXGrid* LibXGrid5;
  // Tabs 3 and 4.
  TLibXGrid* LibXGrid2;
  TLibXGrid* LibXGrid6;

  // Tab 2, the sheet. The basis, standard and reduced side by side.
  ui::TEdit *aa0, *aa1, *aa1a, *aa1gen, *aa1agen, *aa7, *aa7gen, *aa3, *aa3gen, *aa4;
  ui::TEdit *bb1, *bb1gen, *bb6, *bb6gen;
  ui::TLabel *L0, *L1, *L1a, *L7, *L3, *L4, *Lb1, *Lb6;
  // The ratios: X (E1 = E2 / E3), Y (E4 = E5 / E6), Z (E7 = E8 / E9).
  ui::TEdit *E1, *E2, *E3, *E4, *E5, *E6, *E7, *E8, *E9;
  // The taxable base.
  ui::TLabel* LF10;
  ui::TEdit *F10, *F10gen;
  ui::TRadioGroup* RadioGroup1;  // 課税売上95%未満の場合の選択
  // Method A.
  ui::TPanel* Panel4;
  ui::TLabel *LF11, *LF12, *LF13, *LF14, *LF15;
  ui::TEdit *F11, *F12, *F13, *F14, *F15, *F11gen, *F12gen, *F13gen, *F14gen, *F15gen;
  // Method B.
  ui::TPanel* Panel3;
  ui::TLabel *LE11, *LE12, *LE12a, *LE12b, *LE13, *LE13a, *LE13b, *LE14, *LE15;
  ui::TEdit *E11, *E12, *E12a, *E12b, *E13, *E13a, *E13b, *E14, *E15;
  ui::TEdit *E11gen, *E12gen, *E12agen, *E12bgen, *E13gen, *E13agen, *E13bgen, *E15gen;
  // The tax due.
  ui::TLabel *LE21, *LE22, *LE23;
  ui::TEdit *E21, *E22, *E23, *E21gen, *E22gen, *E23gen;
  // The formula captions FormShow writes.
  ui::TLabel *Label11, *Label12, *Label13, *Label14, *Label27, *Label28, *Label29, *Label30, *Label39, *Label41,
      *Label42;

  kolvex::comp::TKOLVEXQuery* Query1;  // income or expense accounts, by the tab
  kolvex::comp::TKOLVEXQuery* Sum;     // income totals
  kolvex::comp::TKOLVEXQuery* Sum2;    // expense totals
  kolvex::comp::TKOLVEXQuery* Query2;  // WTBL9b
  kolvex::comp::TKOLVEXQuery* Query3;  // WTBL9
  db::TDataSource *DataSource1, *DataSource2, *DataSource3, *DataSource4, *DataSource5;

  std::unique_ptr<report::TReport> frxReport1;  // tabs 0 and 1
  std::unique_ptr<report::TReport> frxReport3;  // the sheet
  std::unique_ptr<report::TReport> frxReport4;  // tab 3
  std::unique_ptr<report::TReport> frxReport5;  // tab 4

  void FormShow();
  void Calc();
  void RadioGroup1Click();
  void PageControl1Change();
  void Button1Click();
  void Button2Click();
  void FormClose();

  static void SetReportMemo(report::TReport& Report, const std::string& MemoName, const std::string& Text);
  void SetReportTitle(report::TReport& Report, const std::string& Title);
  void ShowTaxReport(report::TReport& Report);

  // The result of the last Calc.
  const TGeneralTaxResult& Result() const { return FResult; }

  std::string ClassName() const override { return "Tsyohizei_fm"; }

 private:
  void BuildSheet(ui::TTabSheet* Sheet);
  void SetMemos(const TGeneralTaxBasis& Basis);
  TGeneralTaxRates FRates;
  TGeneralTaxResult FResult;
  std::unique_ptr<report::TReportDataSet> FAccounts, FLines, FDetails;
};

}  // namespace app

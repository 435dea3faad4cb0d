// The voucher print dialog TInput3Pform ("印刷する伝票番号の範囲"): prints the vouchers of
// one department, chosen by a period or by a range of voucher numbers, as printed
// vouchers in one of ten layouts. The run lays the voucher lines out into page groups in
// the work table WTBL8 (a fixed number of line slots per group, blank slots filling a
// short voucher), marks every line with a voucher kind and prints WTBL8 with the
// layout's template.
//
// U_Input3Pform.cpp holds the controls, the opening, the department choice and the
// closing; U_Input3Pform_Run.cpp the run: the selection of the lines, WTBL8 and the
// common print step. The journal book's dialog (U_Input3Pform2) shares the department
// choice and the dropping of repeated apportioned lines declared at the end.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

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
class TButton;
class TCheckBox;
class TComboBox;
class TControl;
class TEdit;
class TLabel;
class TPanel;
class TRadioGroup;
}  // namespace ui

namespace app {

// Builds the work journal of the departments consolidated into a summary department
// after the user chose the consolidation (the aggregation's TCalc5.WDenpyou1Calc); it
// leaves department 0 current with BumonKind 0. The aggregation, which the journal
// cannot link, sets it when its forms are registered.
extern std::function<void()> WDenpyou1Calc;

class TInput3Pform;
// A layout whose lines and template another unit provides (the cash-in/cash-out/transfer
// layouts 6 and 8, the request form 9): it runs in place of the dialog's own branch after
// the lines are selected (run steps 1-4), with the journal query open on them.
using TPformLayoutRun = std::function<void(TInput3Pform& Form)>;
void RegisterPformLayout(int Layout, TPformLayoutRun Run);

// The layouts as RadioGroup1 lists them.
enum TPformLayout {
  kLayoutA4One = 0, kLayoutA4Two = 1, kLayoutA4Twenty = 2, kLayoutA5 = 3, kLayoutB5 = 4,
  kLayoutA5Single = 5, kLayoutKinds = 6, kLayoutB4Two = 7, kLayoutKindsBudget = 8, kLayoutRequest = 9
};

// Lines per page group of a layout: 0 means up to 20 lines without blank slots.
int PformLinesPerGroup(int Layout);

class TInput3Pform : public ui::TForm {
 public:
  explicit TInput3Pform(db::TComponent* Owner);
  ~TInput3Pform() override;

  // ---- the department, the layout and the order
  ui::TLabel* Label1;            // "会計部門の選択"
  ui::TComboBox* ComboBox1;      // item k: department k - 1 (0 automatic apportionment)
  ui::TRadioGroup* RadioGroup1;  // layout "選　　　　択"
  ui::TRadioGroup* RadioGroup2;  // order "整列順"
  // ---- the period ("期間範囲") and the voucher numbers ("伝票番号範囲")
  ui::TPanel* Panel2;
  ui::TEdit* Edit1;  // from: year, month, day
  ui::TEdit* Edit2;
  ui::TEdit* Edit3;
  ui::TEdit* Edit4;  // to: year, month, day
  ui::TEdit* Edit5;
  ui::TEdit* Edit6;
  ui::TPanel* Panel3;
  ui::TEdit* REdit1;
  ui::TEdit* REdit2;
  // ---- the choices
  ui::TRadioGroup* RadioGroup3;  // "相手方表示" (layout 6)
  ui::TRadioGroup* RadioGroup5;  // "摘要欄の部門名表示"
  ui::TRadioGroup* RadioGroup8;  // "伝票番号の印刷"
  ui::TRadioGroup* RadioGroup6;  // "領収書表示" (layout 2)
  ui::TRadioGroup* RadioGroup4;  // "入金・出金・振替別表示" (layouts 0-5)
  ui::TRadioGroup* RadioGroup7;  // "自動按分表示"
  ui::TRadioGroup* RadioGroup9;  // "法人名の表示"
  ui::TCheckBox* CheckBox1;      // "伺い日付を空白にする" (layout 9)
  // ---- the commands and the help
  ui::TButton* Button1;          // "実　　行"
  ui::TBitBtn* BitBtn1;          // "閉じる"
  ui::TPanel* Panel1;            // help "仕訳印刷について"

  // ---- datasets and templates
  kolvex::comp::TKOLVEXQuery* Query1;  // the journal query
  kolvex::comp::TKOLVEXTable* WTBL8TB;
  kolvex::comp::TKOLVEXQuery* RepQry;  // "Select * From WTBL8 order By SNo1, SNo2"
  std::unique_ptr<report::TReportDataSet> frxDBDataset1;
  std::unique_ptr<report::TReport> frxReport1;    // 210 × 148 mm landscape
  std::unique_ptr<report::TReport> frxReport2;    // 257 × 182 mm landscape
  std::unique_ptr<report::TReport> frxReport3;    // A4, two groups a page
  std::unique_ptr<report::TReport> frxReport3B5;  // 182 × 257 mm portrait
  std::unique_ptr<report::TReport> frxReport5;    // A4, 20 lines, receipt footer

  // ---- events
  void FormCreate();
  void FormShow();
  void FormClose();
  void RadioGroup1Click();
  void RadioGroup2Click();
  void ComboBox1Change();
  void ComboBox1MouseEnter();
  void Button1Click();
  void Panel1Click();

  // ---- what the voucher form sets before showing: print the single voucher TanpyoNo
  bool TanpyoF = false;
  std::string TanpyoNo;

  // ---- what the run and the layouts of another unit use
  // Builds WTBL8 from the journal query with n lines per group (0: up to 20, no blank
  // slots), then the voucher kinds (the backward walk except for layout 5).
  void BuildWTBL8(int Layout);
  // Opens the header and RepQry, sets the memos every layout shares and shows the report.
  void PrintCommon(report::TReport& Report);
  // The department name of the printed vouchers (run step 1).
  std::string PrintBumonName;

  std::string ClassName() const override { return "TInput3Pform"; }

 private:
  void MakeReports();
  void ReadSettings();
  void WriteSettings();
  // The period fields as dates; raises the date conversion error for a field
  // combination that is no date.
  rtl::TDateTime PeriodFrom() const;
  rtl::TDateTime PeriodTo() const;
  // Why the period cannot be taken, naming the date that is no day of the calendar, as
  // the voucher save names it; empty when both ends are dates.
  std::string ImpossiblePeriod() const;
  void WritePeriodToHead();
  // Run steps 3-4: the journal query open on the lines to print.
  void SelectLines();
  void CreateWTBL8();
  void DefineRepFields();
  void PrintLayout(int Layout);

  int FMouseItem = 0;       // the list's item when the mouse entered it
  int FPrintedLayout = 0;   // for RepQry's PageNo
  bool FRepFieldsDefined = false;
};

// ---- shared with the journal book ------------------------------------------------------

// The department list of the print dialogs: "自動按分", "合　　計", then the names of
// the BUMON rows from code 1 upwards.
void FillPrintDepartments(ui::TComboBox& List);
// Opening step 3: the list's item for the current department (an empty BumonCode taken
// as department 1, department 0 as the automatic apportionment).
int PrintDepartmentItem();

// The department choice of the print dialogs for list item Item: the current department
// set, a summary department's work journal built after the consolidation was chosen, and
// Apportionment (the apportionment choice) shown where it applies; false, with the
// current department as it was, when the department is refused.
bool ChoosePrintDepartment(int Item, bool JournalBook, ui::TControl& Apportionment);

// The statement of the print dialogs' lines: the journal with the names of the accounts
// and sub-accounts, the period (:PM1 to :PM2) in date order, or the voucher numbers
// :PM1 to :PM2 in number order.
std::string PrintJournalSQL(bool ByNumber);

// The rows that printing an apportioned line once drops: walking the open dataset from
// its first row, a row with the same SNo and Sub_No as the row before it (and, with
// NonZeroFlgTOnly, a FlgT other than 0). Keyed by (SNo, Sub_No, FlgT).
using TLineKey = std::tuple<int, int, int>;
std::set<TLineKey> RepeatedLines(db::TDataSet& Lines, bool NonZeroFlgTOnly);
// Filters the dataset so that the rows Drop names are left out (its tables unchanged);
// an empty set clears that filter.
void DropLines(db::TDataSet& Lines, std::set<TLineKey> Drop);

}  // namespace app

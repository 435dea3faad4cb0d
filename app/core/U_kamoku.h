// Tkamoku: the account settings form ("勘定科目の設定"). It edits the chart of the open
// data folder (kamoku, the fund-statement accounts kamoku2 and the sub-accounts
// hojokamoku), prints and exports it, exchanges it as CSV, starts the chart maintenance
// forms, and when it closes brings every department's copy of the chart (Mkamoku,
// Mkamoku2, Mhojokamoku) in step with it. Pointed at a template chart folder
// (UseTemplateChart) it edits that chart instead and touches nothing else.
#pragma once

#include <functional>
#include <string>

#include "app/core/LibXGrid.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
}
namespace kolvex::comp {
class TKOLVEXTable;
class TKOLVEXQuery;
}  // namespace kolvex::comp
namespace ui {
class TButton;
class TBitBtn;
class TDBNavigator;
class TEdit;
class TLabel;
class TListBox;
class TMemo;
class TPageControl;
class TPanel;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

// The account check list of aggregation: fills the work table WTBL from the chart tables
// of the two databases given (kamoku's, kamoku2's). The aggregation library sets it at
// start; while it is unset the check-list button stays disabled.
extern std::function<void(const std::string& KamokuDatabase, const std::string& Kamoku2Database)>
    KamokuCheck;

// A template chart folder ("<program folder>/KM/Data1/"): when it has no kamoku table,
// the table is created with the year layout and filled from the folder's "kamoku.CSV";
// likewise hojokamoku from "hojokamoku.CSV" (empty when the file is missing).
void PrepareTemplateChart(const std::string& Folder);

class Tkamoku : public ui::TForm {
 public:
  explicit Tkamoku(db::TComponent* Owner);
  ~Tkamoku() override;

  // ---- the top panel: the guides, the access code and the label that reveals the
  // maintenance controls
  ui::TPanel* Panel1;
  ui::TLabel* Label1;
  ui::TPanel* Panel8;       // 操作説明
  ui::TPanel* Panel4;       // 認定こども園への対応
  ui::TLabel* Label7;       // 暗証番号を入れてエンターキー (hidden)
  ui::TEdit* Edit1;         // the access code (hidden)
  ui::TLabel* Label6;
  // ---- the navigator and the two pages
  ui::TDBNavigator* DBNavigator1;
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;  // 勘定科目(B/S,P/L)
  TLibXGrid* DBGrid1;
  ui::TTabSheet* TabSheet2;  // 資金収支の科目(C/F)
  TLibXGrid* DBGrid2;
  // ---- the buttons beside the grid
  ui::TButton* Button1;       // 科目印刷
  ui::TButton* Button2;       // 補助科目印刷
  ui::TButton* Button14;      // エクセル出力
  ui::TButton* Button5;       // 前方検索
  ui::TButton* Button6;       // 後方検索
  ui::TButton* Button8;       // チェック表印刷
  ui::TButton* Button7;       // 属性説明 (hidden)
  ui::TButton* btnChenge;     // 科目コードの付替え
  ui::TButton* btnkamokuAdd;  // 科目の一括追加
  // ---- the sub-account panel, shown for an account with sub-accounts
  ui::TPanel* Panel3;
  ui::TButton* Button10;        // 補助科目の設定
  ui::TRadioGroup* RadioGroup2; // 部門別の名称
  ui::TButton* Button13;        // 部門別名称変更
  ui::TLabel* Label8;
  // ---- the hidden maintenance controls: the red panel and the CSV exchange
  ui::TPanel* Panel2;
  ui::TButton* Button4;   // 科目設定作業
  ui::TButton* Button9;   // ＣＳＶ出力
  ui::TButton* Button11;  // ＣＳＶ入力
  ui::TButton* Button3;   // 補助科目出力
  ui::TButton* Button12;  // 補助科目入力
  ui::TRadioGroup* RadioGroup1;  // 空白部門の削除 (hidden; stays on "削除しない")
  // ---- the notes and the tax-class lists
  ui::TMemo* Memo1;       // 【消費税の簡易計算】
  ui::TMemo* Memo2;       // small accounts and sub-accounts
  ui::TListBox* ListBox1; // tax classes, general method
  ui::TListBox* ListBox2; // tax classes, simplified method
  ui::TBitBtn* BitBtn1;   // close

  // ---- the chart (database "AAA", or the template folder) and the department copies
  TKOLVEXTable* kamokuTB;
  TKOLVEXTable* kamoku2TB;
  TKOLVEXTable* hojoTB;
  db::TDataSource* DataSource1;
  db::TDataSource* DataSource2;
  TKOLVEXTable* BumonTB;
  TKOLVEXTable* MkamokuTB;
  TKOLVEXTable* Mkamoku2TB;
  TKOLVEXTable* MhojoTB;
  TKOLVEXTable* CBumonbetuTB;
  TKOLVEXTable* CBumonbetu2TB;
  TKOLVEXTable* PrintTB;  // the chart a print reads
  TKOLVEXQuery* Query1;   // the sub-account list a print reads
  TKOLVEXQuery* Query2;   // the clean-up statements of the close

  // ---- events
  void FormShow();
  void FormClose();
  void PageControl1Change();
  void DBGrid1KeyPress(char32_t& Key);
  void DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                             ui::TGridDrawState State);
  void DBGrid1DblClick();
  void DBGrid2KeyPress(char32_t& Key);
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();
  void Button9Click();
  void Button10Click();
  void Button11Click();
  void Button12Click();
  void Button13Click();
  void Button14Click();
  void btnChengeClick();
  void btnkamokuAddClick();
  void Edit1KeyPress(char32_t& Key);
  void Label6DblClick();
  void Panel8Click();
  void Panel4Click();
  void RadioGroup2Click();

  // ---- for the callers
  // Template mode: the chart, its sub-accounts (and the fund-statement chart of the
  // editions that have one) are those of the template chart folder Folder. Set before
  // the form is shown.
  void UseTemplateChart(const std::string& Folder);
  bool TemplateMode() const;
  // Where the chart CSV files are exchanged: DataDir, or the template folder.
  std::string ChartFolder() const;

  std::string ClassName() const override { return "Tkamoku"; }

 private:
  void BuildTables();
  void BuildControls();
  void BuildGrids();
  // Shows the sub-account panel for the current account.
  void ShowSubAccountPanel();
  // Recomputes FlgJ of the statement rows of one chart table (edition Brimex2).
  void RecomputeFlgJ(TKOLVEXTable& Table);
  // Both account tables written, closed, opened again.
  void PostAccounts();
  void ReopenAccounts();
  // The chart maintenance form Name, shown modally with the settings it takes; the grids
  // show the chart again afterwards.
  void RunChartForm(const std::string& Name);
  // Enables each button whose form is registered.
  void EnableChartForms();
  // The forward or backward search for the fund-statement account of the current code.
  void SearchLinked(bool Backward);
  // Previews a report over the data set.
  void Preview(const std::string& Template, db::TDataSet& Data);
  // The close's per-department copies.
  void SyncDepartments();
  void SyncAccounts(TKOLVEXTable& Source, TKOLVEXTable& Target, const std::string& Key,
                    int Bumon);
  void SyncSubAccounts(int Bumon, bool Totals);
  void DeleteDepartmentRows(const std::string& Table, int Bumon);
  void RunSQL(const std::string& DatabaseName, const std::string& SQL);
  // Before the per-department names are edited: each named department gets the
  // sub-accounts it lacks and master names where its own are empty.
  void FillDepartmentSubAccounts();
  // The sub-accounts the journal's lines carry that the close would delete (their account
  // no longer keeps sub-accounts), one line each with its vouchers' count; empty when none.
  std::string SubAccountsTheCloseWouldDelete();
  // The import of the chart files, all or nothing where the tables share a database.
  void ImportChart();
  // Edition Ezpenz1: every account code of an imported four-digit chart gets a "0".
  void WidenImportedCodes();

  std::string FTemplateFolder;
};

// Registers Tkamoku in the form registry under its class name.
void RegisterTkamoku();

}  // namespace app

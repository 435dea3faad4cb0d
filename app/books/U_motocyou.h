// The general ledger: the ledger state the screen and its prints share between builds,
// and the builder that turns the work journal of the period into the ledger table WTBL2
// of the work folder (an opening row, one row per journal line of the account, month
// rows, a running balance and a total row per ledger).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/format_settings.h"
#include "platform/ui/form.h"

namespace db {
class TDataSet;
class TDataSource;
}  // namespace db
namespace report {
class TReport;
class TReportDataSet;
}  // namespace report
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TButton;
class TEdit;
class TLabel;
class TPanel;
}  // namespace ui

namespace app {

// What the ledger screen keeps between builds for as long as the program runs.
struct TLedgerState {
  std::string KamokuCode;   // the current account (5 characters)
  std::string HojoCode;     // the current sub-account (3 characters)
  std::string FlgC = "0";   // the current account's side: "0" debit, "1" credit
  int Mode = 0;             // 0 one account or sub-account, 1 all, 2 an account range
  std::string FromCode, ToCode;  // the account range of mode 2
  // The sub-account range of mode 1.
  std::string HojoFromKamoku, HojoFromHojo, HojoToKamoku, HojoToHojo;
  int Kind = 0;                  // the kind last built: 1 account, 2 sub-account
  std::string LevelCaption;      // the enclosing accounts' names of the current account
};
extern TLedgerState LedgerState;

// The sub-accounts of a key range (KS, KE: account code followed by sub-account code),
// each with its account's code, FlgC and name, in key order; over the work tables.
extern const char* const kSubAccountRangeSQL;

// The figures of one ledger's total row and its number of line rows.
struct TLedgerTotals {
  rtl::Currency Debit, Credit, Balance;
  int Lines = 0;
};
// An amount as the screen's totals show it ("%.0n").
std::string LedgerAmountText(rtl::Currency Amount);

// Builds WTBL2. The builder owns its components; the screen gives it the period dialog's
// choices before each build and takes the totals of every ledger built.
class TLedgerBuilder {
 public:
  TLedgerBuilder();
  ~TLedgerBuilder();
  TLedgerBuilder(const TLedgerBuilder&) = delete;
  TLedgerBuilder& operator=(const TLedgerBuilder&) = delete;

  // The period dialog's choices: internal transactions left out ("除く"), and the
  // automatic apportionment lines shown at once ("一括表示", 1) or per department (0).
  bool naitoriF = false;
  int ZAhyoji = 1;
  // The account and sub-account ledgers read the account's lines alone and name their
  // accounts and sub-accounts from the work tables read once per build; true reads them
  // through the joins of the full query instead (the group ledger always does), which
  // gives the same rows.
  bool NamesByJoin = false;
  // Called after each ledger with its totals; the last call is the last ledger built.
  std::function<void(const TLedgerTotals&)> OnTotals;

  // The account ledger(s) of LedgerState.Mode: 0 the current account, 1 every posting
  // account, 2 the posting accounts of the range. Afterwards Mode is 0 and Kind 1.
  void MakeLedgerTable();
  // The sub-account ledger(s): mode 1 every sub-account of the sub-account range, else
  // the current account and sub-account. WTBL2 is emptied, not re-created. Afterwards
  // Mode is 0 and Kind 2.
  void MakeSubLedgerTable();
  // The ledger of a group account (FlgG 12 or 13) of the edition Sovrav2 over the lines
  // of its member accounts (FlgG 2 or 3); MakeLedgerTable hands over to it.
  void MakeGroupLedgerTable();

  kolvex::comp::TKOLVEXTable& WTBL2() { return *FWTBL2; }
  // True when WTBL2 has the account ledger's columns; the group ledger's lacks FlgT and
  // FlgU. WTBL2 is left closed.
  bool HasLineColumns();
  // Makes WTBL2 anew, empty, with the account ledger's columns, and leaves it closed.
  void ResetLedgerTable();

 private:
  struct Line;
  struct Ledger;
  void CreateLedgerTable(bool Group);
  void OpenLedgerTable();
  void BuildLedger(const Ledger& L);
  void OpenLinesQuery(const Ledger& L);
  void FilterLinesQuery(bool Sub);
  // The shown lines of a ledger in the order of the date, the voucher, the line and the
  // department: through the lines query with its joins, or the account's lines alone.
  void ReadLinesByQuery(const Ledger& L, std::vector<Line>& Lines);
  void ReadLinesAlone(const Ledger& L, std::vector<Line>& Lines);
  bool PassesLinesFilter(const Line& L, bool Sub) const;
  bool DropsRepeats() const;
  void ReadNames();
  void CloseAll();

  std::unique_ptr<kolvex::comp::TKOLVEXTable> FWTBL2;
  std::unique_ptr<kolvex::comp::TKOLVEXTable> FKamoku;
  std::unique_ptr<kolvex::comp::TKOLVEXQuery> FQuery;
  int FLastMode = 0;  // the build mode of the ledger being built
  // The work tables' account names by code and sub-account names by account code and
  // sub-account code, read once per build; FNamesRead tells they are.
  std::map<std::string, std::string> FAccountNames;
  std::map<std::pair<std::string, std::string>, std::string> FSubAccountNames;
  bool FNamesRead = false;
};

class TLibEdit;
class TLibXGrid;
class Tmotocyou_P;

// Tmotocyou: the general ledger screen ("勘定元帳"): the ledger of the chosen account or
// sub-account for the period last aggregated.
class Tmotocyou : public ui::TForm {
 public:
  explicit Tmotocyou(db::TComponent* Owner);
  ~Tmotocyou() override;

  // The commands along the top.
  ui::TButton* Button1;   // "科目選択"
  ui::TButton* Button3;   // "補助科目"
  ui::TButton* Button2;   // "期間変更"
  ui::TButton* Button4;   // "伝票の訂正"
  ui::TLabel* Label6;     // the note beside it
  ui::TButton* Button5;   // "エクセル出力"
  ui::TButton* Button10;  // "全科目エクセル"
  ui::TButton* Button6;   // "インデックス"
  ui::TButton* Button7;   // "印　　刷"
  ui::TButton* Button11;  // "一括印刷"
  ui::TPanel* Panel8;     // "総勘定元帳について"
  // The header: period, account, sub-account, line count, level caption, tax legend.
  ui::TEdit* Edit1;       // 自期日
  ui::TLabel* Label1;     // "～"
  ui::TEdit* Edit2;       // 至期日
  ui::TEdit* Edit3;       // the account's name
  ui::TEdit* Edit4;       // the sub-account's name
  ui::TLabel* Label2;     // "件数"
  ui::TEdit* Edit5;
  ui::TLabel* Label3;     // the level caption
  ui::TLabel* Label4;     // the tax legend
  // The ledger.
  TLibXGrid* DBGrid1;
  db::TDataSource* DataSource1;
  // The footer "累計合計".
  ui::TLabel* Label5;
  TLibEdit* LibEdit1;  // debits
  TLibEdit* LibEdit2;  // credits
  TLibEdit* LibEdit3;  // balance

  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button10Click();
  void Panel8Click();
  // The prints: the ledgers the dialog chooses (Button7), every posting account's ledger
  // with the sub-account ledgers in place of an account that has sub-accounts (Button11).
  void Button7Click();
  void Button11Click();
  // The heading of each ledger as the report reaches its opening row.
  void Table1AfterScroll();
  // The bulk print's steps: the current account's ledger, or the ledgers of each of its
  // sub-accounts, appended to WTBL2C.
  void AppendLedgerToBulk();
  void AppendSubLedgersToBulk();

  // The ledger template over WTBL2 as frxDBDataset1.
  report::TReport& frxReport1() { return *FReport; }

  // Builds the account ledger (kind 1) or the sub-account ledger (kind 2) with the grid
  // detached and every command disabled; a build asked for while one runs (the builder's
  // pause handles window events) is refused. False when refused.
  bool BuildLedger(int Kind);
  TLedgerBuilder& Builder() { return FBuilder; }
  bool Building() const { return FBuilding; }

  std::string ClassName() const override { return "Tmotocyou"; }

 private:
  struct Department;
  void ShowTotals(const TLedgerTotals& T);
  void SetCommandsEnabled(bool Enabled);
  void ShowHeadPeriod();
  // After the voucher form: the remembered department current again, the work header
  // naming it, the ledger window shown.
  void RestoreDepartment(const Department& D);
  // The work journal and work tables brought up to the corrected journal.
  void RefreshWorkData();

  // The print of Button7 (Bulk false) and Button11 (Bulk true).
  void PrintLedgers(bool Bulk);
  void PresetHeading();
  void CommonPrintSettings(const Tmotocyou_P& Dialog);
  // Every line of the print shows its day's date where it opens a page.
  void CarryDayDate(report::TReport& R);
  // Deletes from WTBL2 the ledger keyed Key when the dialog's rules leave it out; Rule3
  // for account ranges and the bulk print.
  void DeleteUnprinted(const std::string& Key, const Tmotocyou_P& Dialog, bool Rule3);
  void DeleteUnprintedAccounts(const Tmotocyou_P& Dialog, bool Rule3);
  void ExecWork(const std::string& SQL);

  TLedgerBuilder FBuilder;
  std::unique_ptr<report::TReport> FReport;
  std::unique_ptr<report::TReportDataSet> FReportData;
  bool FBuilding = false;
  // The date of the line the print is on and the template's format for it.
  std::optional<rtl::TDateTime> FCarriedDate;
  std::string FDateFormat;
  int FShown = 0;  // the first-show mark
};

}  // namespace app

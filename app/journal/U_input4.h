// The cash and deposit book Tinput4 ("input4"): the journal lines of one cash or deposit
// account, one department and one period, seen from the cash side as receipts and
// payments. The lines are copied into the work table InputMoto, edited there in the list,
// and written back to denpyou1 before every action that leaves or reloads the list.
//
// U_input4.cpp holds the form, its opening, the selectors and the commands;
// U_input4_List.cpp loading, numbering new rows, the write-back and deletion;
// U_input4_Keys.cpp the Enter walk through a row, the pickers, the derived names and the
// row checks; U_input4_Print.cpp the balances, the print, the export and the help link.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/variant.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace db {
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
class TComboBox;
class TDateEdit;
class TDBEdit;
class TDBLookupComboBox;
class TEdit;
class TLabel;
class TPanel;
}  // namespace ui

namespace app {

class TLibMail;
class TLibXGrid;

// ---- the unit's state (one instance of the form at a time) ------------------------------
extern std::string CashCode;       // the chosen cash or deposit account
extern std::string CashHojoCode;   // its chosen sub-account; empty when it has none
extern std::string CashBumonCode;  // the list's department, as text
extern std::string LastBCode;      // the other-side account last entered
extern rtl::TDateTime NewRowDate;  // the date of the next new row; 0: none (today)
extern int ChecksOn;               // 1 after a load: the row checks run only then
extern int Loading;                // 1 while the program itself fills or inserts rows
extern int BranchMode;             // 1 while a line is added to a stored voucher
extern int InsertFromSNo;          // voucher of the row current when an insert began; 0 none
extern int BranchSNo;              // the voucher a line is added to
extern int BranchLastSubNo;        // its highest Sub_No in denpyou1
extern int RowIncomplete;          // 1: the last write-back stopped at an incomplete row
extern int HojoCodeError;          // 1: it stopped at a sub-account marked "???"
extern std::string SavedSelection; // the selector's value when the user entered it

class Tinput4 : public ui::TForm {
 public:
  explicit Tinput4(db::TComponent* Owner);
  ~Tinput4() override;

  // ---- the selectors (top panel)
  ui::TPanel* Panel1;
  ui::TLabel* Label1;                        // "会計部門"
  ui::TComboBox* ComboBox1;                  // the departments; item index = code
  ui::TLabel* Label2;                        // "現預金科目"
  ui::TDBLookupComboBox* DBLookupComboBox1;  // cash and deposit accounts
  ui::TEdit* Edit1;                          // the account's code (read-only)
  ui::TLabel* Label3;                        // "補助科目"
  ui::TDBLookupComboBox* DBLookupComboBox2;  // the account's sub-accounts
  ui::TEdit* Edit2;                          // the sub-account's code (read-only)
  ui::TLabel* Label4;                        // "期　間"
  ui::TDateEdit* DateEdit1;                  // from
  ui::TLabel* Label5;                        // "～"
  ui::TDateEdit* DateEdit2;                  // to
  // ---- the list: columns 0-10 SNo, Sub_No, hizuke, BCode, kamokumei, BHcode, hojomei,
  // Ikingaku, Okingaku, tekiyou1, tekiyou2
  TLibXGrid* DBGrid1;
  // ---- the commands and the row count (bottom panel)
  ui::TPanel* Panel2;
  ui::TButton* Button1;  // "新規伝票"
  ui::TButton* Button2;  // "枝番追加"
  ui::TButton* Button3;  // "削　除"
  ui::TButton* Button4;  // "振替仕訳画面へ"
  ui::TButton* Button5;  // "データ書込（F7)"
  ui::TButton* Button6;  // "閉じる"
  ui::TButton* Button7;  // "再  計  算"
  ui::TButton* Button8;  // "印　　刷"
  ui::TButton* Button9;  // "エクセル出力"
  ui::TLabel* Label7;    // the help link: "現預金入力の操作の説明はここをダブルクリック"
  // ---- the balance area: each caption with its figure under it
  ui::TLabel* Label6;    // "件数"
  ui::TDBEdit* DBEdit1;  // the row count of InputMoto
  ui::TLabel* Label8;    // "繰越金"
  ui::TLabel* Label12;   // carried forward
  ui::TLabel* Label9;    // "収入"
  ui::TLabel* Label13;   // receipts of the period
  ui::TLabel* Label10;   // "支出"
  ui::TLabel* Label14;   // payments of the period
  ui::TLabel* Label11;   // "残高"
  ui::TLabel* Label15;   // balance at the end of the period
  // ---- datasets
  kolvex::comp::TKOLVEXTable* InputMoto;  // the list's rows (work folder)
  db::TDataSource* DataSource1;
  kolvex::comp::TKOLVEXQuery* SumQuery;   // "件数"
  db::TDataSource* DataSource2;
  kolvex::comp::TKOLVEXTable* KamokuTB;   // work kamoku, filter "FlgG=1"
  db::TDataSource* DataSource3;
  kolvex::comp::TKOLVEXTable* HojoTB;     // work hojokamoku, ranged on the account
  db::TDataSource* DataSource4;
  kolvex::comp::TKOLVEXTable* BumonTB;    // the year's BUMON, for the department names
  kolvex::comp::TKOLVEXTable* Denpyou1TB; // the year journal
  kolvex::comp::TKOLVEXQuery* BranchQry;  // the lines of one voucher
  kolvex::comp::TKOLVEXQuery* DateQry;    // the lines of a voucher, for the date rule
  kolvex::comp::TKOLVEXTable* YKamokuTB;  // the year's kamoku: names and flags of the other side
  kolvex::comp::TKOLVEXTable* YHojoTB;    // the year's hojokamoku
  kolvex::comp::TKOLVEXTable* AnbunTB;    // the year's anbunwari
  kolvex::comp::TKOLVEXQuery* SumQry;     // the balance sums
  // ---- the print of the list and the help link
  std::unique_ptr<report::TReport> frxReport1;
  std::unique_ptr<report::TReportDataSet> frxDBDataset1;  // the shown rows of the list
  TLibMail* LibMail1;

  // ---- events
  void FormShow();
  void FitToNarrowScreen();
  void FormActivate();
  void FormCloseQuery(bool& CanClose);
  void FormClose();
  void ComboBox1Change();
  void DBLookupComboBox1CloseUp();
  void DBLookupComboBox2CloseUp();
  // Leaving a period box whose date was changed.
  void DateEditCloseUp(ui::TDateEdit& Box);
  void Button1Click();  // new voucher
  void Button2Click();  // add a line to the current voucher
  void Button3Click();  // delete
  void Button4Click();  // to the voucher form
  void Button5Click();  // write now
  void Button6Click();  // close
  void Button7Click();  // recalculate the balances
  void Button8Click();  // print
  void Button9Click();  // to the spreadsheet program
  void Label7DblClick();  // the help document
  void DBGrid1KeyDown(uint16_t& Key);
  void DBGrid1CellClick(int Column);
  void InputMotoBeforeInsert();
  void InputMotoAfterInsert();
  // The row checks, while ChecksOn is 1; the post goes on whatever they find.
  void InputMotoBeforePost();
  void InputMotoCalcFields();
  void InputMotoBeforeDelete();
  // A row posted to the list by the user: the row count follows.
  void InputMotoAfterPost();

  // ---- the list's routines
  // Loads the lines of the account, department and period into InputMoto.
  void getdata();
  // Writes the shown rows back to denpyou1; a faulty row stops it with its message.
  void putdata();
  // Fills the row just appended or inserted: a new voucher's number (BranchMode 0), or
  // line Sub_LNo + 1 of voucher LNo. False when no number could be given.
  bool append(int LNo, int Sub_LNo);
  // Reopens the row count.
  void Sum();
  // Tells every incomplete row of the list (no caller in this edition).
  void WTBCheck();
  // Whether the last write-back stopped (a faulty row, or writing failed): the action that
  // asked for it must not go on.
  bool WriteBackStopped() const;

  // The figures of the last recalculation, in whole yen.
  struct TBalances {
    int64_t Opening = 0, Carried = 0, Receipts = 0, Payments = 0, Balance = 0;
  };
  const TBalances& Balances() const { return FBalances; }

  std::string ClassName() const override { return "Tinput4"; }

 private:
  using TKey = std::pair<int, int>;  // (SNo, Sub_No)
  struct TListRow;

  void DefineListFields();
  void CreateEntryParts();
  void CreatePrintParts();
  // The Enter walk of the list: what Enter does in the selected column.
  void EnterInColumn(int Column);
  // Enter's last step: column 10 goes back to 0, any other on to the next.
  void NextColumn();
  // The other-side account: taken as typed (5 characters or more) or chosen in the
  // account picker; then checked and the cursor sent on.
  void TakeOtherAccount();
  // The other-side sub-account chosen in the sub-account picker among BCode's.
  void SubAccountStep();
  // The description of the row chosen in the description box for its account pair.
  void DescriptionStep();
  // Positions the year's kamoku on Code; false when it is no account.
  bool FindAccount(const std::string& Code);
  int AccountFlag(const char* Name);
  // Puts the current row into edit mode when it is not.
  void EditRow();
  // The balance figures of the account, sub-account, department and period shown, from
  // the journal as it stands.
  void ShowBalances();
  int64_t SumOf(const std::string& SQL, const std::vector<std::pair<std::string, db::Variant>>& Params);
  void FillDepartments();
  // Limits the sub-account list to the account's sub-accounts and selects the first
  // (CashHojoCode); with Limit false, or none there, no sub-account is chosen.
  void ChooseFirstSubAccount(bool Limit);
  void SelectCashAccount(const std::string& Code);
  void ShowCodes();
  void ReloadList();
  // Puts InputMoto into the state a write-back starts from: a row being edited posted, a
  // new row the user typed nothing into dropped.
  void CloseRowBeingEdited();
  // Writes Rows in one transaction; false (told) when it failed and nothing was written.
  // Moves gets the new key of each row that had to take another number.
  bool WriteRows(const std::vector<TListRow>& Rows, std::map<TKey, TKey>& Moves);
  // The vouchers Rows[0, Stop) reach, checked as the voucher save checks them: the
  // refusal's message naming the row that fails its voucher (Stop moved to it), or empty.
  std::string CheckedVouchersStop(const std::vector<TListRow>& Rows, size_t& Stop);
  // The voucher number SNo has in the list after the last write-back (a new voucher
  // whose number was taken meanwhile has moved on).
  int NumberAfterWriteBack(int SNo) const;
  // Gives the list rows that moved their new keys.
  void MoveListRows(const std::map<TKey, TKey>& Moves);
  // Renumbers the lines of a voucher 1, 2, 3 … in one transaction.
  void RenumberVoucher(int SNo);
  bool LocateRow(int SNo, int Sub_No);

  // Keys of the denpyou1 lines this list loaded or wrote: the only lines it may edit.
  std::set<TKey> FListedKeys;
  // New vouchers numbered in the list and not written yet.
  std::set<int> FNewVouchers;
  bool FWriteFailed = false;
  // The rows the last write-back gave other keys.
  std::map<TKey, TKey> FLastMoves;
  // "閉じる" wrote the list back: the close that follows writes nothing more.
  bool FClosingWritten = false;
  bool FFieldsDefined = false;
  TBalances FBalances;
};

}  // namespace app

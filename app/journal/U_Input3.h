// The voucher entry form TInput3 ("伝票入力"): the one place where a user enters and
// corrects the transfer vouchers of the year journal denpyou1. The voucher on screen
// lives twice: in the line array VoucherLineArray and in the work table wkdenpyo that
// the line grid edits. New mode prepares an empty voucher under the next free number;
// correction mode loads the voucher under the cursor of the voucher list QrySNo.
//
// U_Input3.cpp holds the form, its preparation and the loading (DataGet);
// U_Input3_Save.cpp the save (DataPut), delete and copy.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace db {
class TDataSource;
class TDataSet;
}  // namespace db
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TBitBtn;
class TButton;
class TCheckBox;
class TComboBox;
class TEdit;
class TLabel;
class TRadioGroup;
}  // namespace ui

namespace app {

struct TJournalRow;

// One voucher line on screen. Amounts, tax classes, tax flags and the department are
// held as text: an empty text means nothing was entered.
struct TDenpyou3 {
  int SNo = 0;
  int SuB_No = 0;
  rtl::TDateTime hizuke = 0;
  std::string LCode, RCode, LHCode, RHCode;
  std::string Lkingaku, Rkingaku;
  std::string Lkamoku, Rkamoku, LHkamoku, RHkamoku;
  std::string tekiyou1, tekiyou2;
  std::string Bumonmei;         // the line's department, "自動按分" for department 0
  std::string naitoriBumonmei;  // the partner department of an internal transaction
  std::string LflgS, RflgS;     // consumption-tax classes
  std::string flgT;             // the line's department number
  int flgU = 0, flgV = 0, flgW = 0;
  int LflgD = 0, RflgD = 0;     // the accounts' kamoku.FlgD
  std::string LflgF, RflgF;     // the accounts' kamoku.FlgF
};

// ---- the unit's globals ------------------------------------------------------------------
// The voucher on screen: entries 1 .. VoucherLines (entry 0 is not used).
extern std::vector<TDenpyou3> VoucherLineArray;
// The form's department: number, number as text, name; 0 is automatic apportionment.
extern int FormBumonID;
extern std::string FormBumonCode, FormBumonName;
// The voucher date as shown in the date fields; year 0: the next new voucher takes today.
extern int VoucherYear, VoucherMonth, VoucherDay;
// The number (as text) of the voucher to show next: set by the list, search and check
// pages and by the general ledger's voucher jump.
extern std::string DenpyoNoToOpen;
// 1 when the next show must prepare the form completely.
extern int FullShowPending;

class TInput3 : public ui::TForm {
 public:
  explicit TInput3(db::TComponent* Owner);
  ~TInput3() override;

  // ---- the voucher header: number, mode, date, marks, department
  ui::TEdit* EditEx1;       // the voucher number (read-only)
  ui::TLabel* Label12;      // the mode
  ui::TEdit* Edit4;         // year
  ui::TEdit* Edit5;         // month
  ui::TEdit* Edit6;         // day
  ui::TLabel* Label2;       // "書込完了" after a save
  ui::TCheckBox* CheckBox1; // "整理伝票"
  ui::TCheckBox* CheckBox2; // "未決済伝票"
  ui::TComboBox* ComboBox1; // the form's department (numbering per department)
  ui::TEdit* EditEx14;      // the number of vouchers in the list (read-only)
  ui::TRadioGroup* RadioGroup1;  // "整列"
  // ---- the commands
  ui::TBitBtn* BitBtn6;     // save "書込（F7)"
  ui::TButton* Button1;     // new voucher "新規登録(F5)"
  ui::TBitBtn* BitBtn5;     // revert "編集前に戻す"
  ui::TBitBtn* BitBtn7;     // delete "伝票削除"
  ui::TBitBtn* BitBtn_cpy;  // copy "伝票複写"
  ui::TBitBtn* BitBtn8;     // templates
  ui::TButton* Button6;     // single-voucher print "単票印刷"
  // ---- the totals under the line grid
  ui::TEdit* Lkei;          // debit total
  ui::TEdit* Rkei;          // credit total
  ui::TEdit* sagaku;        // difference
  // ---- datasets
  kolvex::comp::TKOLVEXQuery* MakeQry;    // creates wkdenpyo
  kolvex::comp::TKOLVEXTable* DenpyoWTB;  // wkdenpyo, the lines on screen
  db::TDataSource* DSDenpyoW;
  kolvex::comp::TKOLVEXTable* BumonWTB;   // the work folder's BUMON, for BumonLup
  kolvex::comp::TKOLVEXQuery* DenpyoSum;  // the totals of wkdenpyo
  kolvex::comp::TKOLVEXQuery* QrySNo;     // the voucher list
  db::TDataSource* DSSNo;
  kolvex::comp::TKOLVEXQuery* Query1;     // one stored voucher with its names
  kolvex::comp::TKOLVEXTable* TBLIns;     // denpyou1, for the save's inserts
  kolvex::comp::TKOLVEXQuery* DelQry;     // deletes a stored voucher's lines

  // ---- events
  void FormCreate();
  void FormShow();
  void FormKeyDown(uint16_t& Key, ui::TShiftState Shift);
  void BitBtn6CliCk();
  void BitBtn7CliCk();
  void BitBtn_cpyClick();

  // ---- templates and the budget pop-up (U_Input3_Templates.cpp)
  void BitBtn8Click();
  // Shows the budget pop-up for an account code of the line under the grid's cursor:
  // the form's department in new mode, the line's department (FlgT) when correcting.
  void ShowBudgetPopup(const std::string& Code);

  // ---- what the other parts of the form call
  // Loads the voucher under the list's cursor (correction mode) or prepares an empty
  // voucher under the next number (new mode).
  void DataGet();
  // Tax-class captions of the work table's current line.
  void DataGet2();
  // Checks the voucher on screen and stores it in one transaction.
  void DataPut();
  // Recomputes the totals under the grid.
  void ShowVoucherTotals();
  // The part of a department change that shows the department's vouchers: the list
  // filtered to the form's department (numbering per department) and its last voucher
  // loaded; with one sequence only new mode prepares a new voucher.
  void ShowDepartmentVouchers();

  std::string ClassName() const override { return "TInput3"; }

 private:
  void SetModeCaptions(bool NewMode);
  void DataGetNew();
  void DataGetCorrection();
  // Empties wkdenpyo and writes one row per entry of the line array.
  void FillWorkTable();
  // Creates DenpyoWTB's fields once the work table exists.
  void DefineWorkFields();
  // Reopens the list and walks it from its first row to the voucher Number; false when
  // the list does not hold it (the cursor is then past its end).
  bool WalkListTo(int Number);
  // The lines on screen as the journal rows they are saved as: position, date, the
  // department by the numbering, the marks of the two check boxes.
  std::vector<TJournalRow> ScreenRows(rtl::TDateTime Date);
  // Empties on screen the sub-account codes (and names) the checks emptied in Rows, and
  // copies the lines into the line array.
  void StoreCheckedLines(const std::vector<TJournalRow>& Rows);
  // T1-T6: true when the voucher was committed.
  bool WriteVoucher(std::vector<TJournalRow>& Rows);
  bool FFieldsDefined = false;
};

}  // namespace app

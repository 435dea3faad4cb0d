// The voucher entry form TInput3 ("伝票入力"): the one place where a user enters and
// corrects the transfer vouchers of the year journal denpyou1. The voucher on screen
// lives twice: in the line array VoucherLineArray and in the work table wkdenpyo that
// the line grid edits. New mode prepares an empty voucher under the next free number;
// correction mode loads the voucher under the cursor of the voucher list QrySNo.
//
// U_Input3.cpp holds the form's controls and its preparation, activation and closing;
// U_Input3_Load.cpp the work table and the loading (DataGet); U_Input3_Pages.cpp moving
// through the list, the department change, the page change and the header's routines;
// U_Input3_Save.cpp the save (DataPut), delete and copy.
#pragma once

#include <functional>
#include <string>
#include <utility>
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
class TDateEdit;
class TDBCheckBox;
class TDBCtrlGrid;
class TDBEdit;
class TDBGrid;
class TDBNavigator;
class TEdit;
class TLabel;
class TListBox;
class TPageControl;
class TPanel;
class TRadioGroup;
class TTabSheet;
}  // namespace ui

namespace app {

class TLibXGrid;
class TVoucherList;
struct TJournalRow;
class TSearchParts;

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
// The search page: 1 while its result table holds a finished search, and 1 while edited
// result rows wait to be written back.
extern int SearchLoaded, SearchEdited;

// The names the pickers and auxiliary forms are registered under; the form makes those
// that are registered when it is prepared, owns them and releases them when it closes.
inline constexpr const char* kAuxiliaryForms[] = {"Thojo_SEL", "Tkamoku_SEL", "TWKTBL0", "TWKTBL1",
                                                  "Ttekiyou",  "TBumon_SEL",  "TShiwakeMem3"};

// The accounting title of an edition ("宗教法人会計" for this one), as the journal
// examples panel names it; empty for an edition without journal examples.
std::string AccountingTitle(const std::string& Edition);

class TInput3 : public ui::TForm {
 public:
  explicit TInput3(db::TComponent* Owner);
  ~TInput3() override;

  // ---- the header: the voucher list's navigator, templates, the entry page's commands
  //      (tools, prints, documents, the budget pop-up switch, help) and the list pages'
  ui::TPanel* Panel1;
  ui::TDBNavigator* DBNavigator1;  // the voucher list (entry page) or the journal list
  ui::TBitBtn* BitBtn8;            // templates: "雛型読出" / "雛型登録"
  ui::TPanel* PanelH1;             // the entry page's commands
  ui::TButton* Button7;            // tools "補助作業"
  ui::TButton* Button5;            // voucher print "伝票印刷"
  ui::TButton* Button6;            // single-voucher print "単票印刷"
  ui::TButton* Button8;            // journal book "日記帳印刷"
  ui::TButton* Button9;            // voucher documents "調　書"
  ui::TCheckBox* CheckBox3;        // "予算差異等のポップアップ"
  ui::TPanel* Panel8;              // help "仕訳入力について"
  ui::TPanel* Panel9;              // help: the edition's journal examples
  ui::TPanel* Panel10;             // help "ひな型登録・読込"
  ui::TPanel* PanelH2;             // the list and search pages' commands
  ui::TPanel* Panel11;             // help "仕訳一覧表及び仕訳検索について"

  // ---- the pages
  ui::TPageControl* PageControl1;
  ui::TTabSheet* TabSheet1;  // "仕訳入力"
  ui::TTabSheet* TabSheet2;  // "仕訳一覧表"
  ui::TTabSheet* TabSheet3;  // "仕訳検索"
  ui::TTabSheet* TabSheet4;  // "仕訳点検"

  // ---- the entry page: number, mode, number search, date, marks, department
  ui::TEdit* EditEx1;       // the voucher number (read-only)
  ui::TLabel* Label12;      // the mode
  ui::TLabel* Label3;       // "伝票番号検索"
  ui::TEdit* Edit3;         // the voucher number to look for
  ui::TEdit* Edit4;         // year
  ui::TEdit* Edit5;         // month
  ui::TEdit* Edit6;         // day
  ui::TLabel* Label2;       // "書込完了" after a save
  ui::TCheckBox* CheckBox1; // "整理伝票"
  ui::TCheckBox* CheckBox2; // "未決済伝票"
  ui::TComboBox* ComboBox1; // the form's department (numbering per department)
  ui::TEdit* EditEx14;      // the number of vouchers in the list (read-only)
  ui::TRadioGroup* RadioGroup1;  // "整列"
  // ---- the line grid: column captions, one panel per line, the department list
  ui::TLabel* LabelBumon;   // "部門"
  ui::TLabel* LabelNaitori; // "内部取引の相手部門"
  ui::TDBCtrlGrid* DBCtrlGrid1;
  ui::TDBEdit* Sub_No;
  ui::TDBEdit *L1, *L2, *L3, *L4, *L5, *L6, *L7;  // debit: code, name, sub-account code
  ui::TDBEdit *R1, *R2, *R3, *R4, *R5, *R6, *R7;  // and name, amount, tax class, caption
  ui::TDBEdit* teki1;
  ui::TDBEdit* teki2;
  ui::TDBEdit* bumonF;      // the line's department
  ui::TDBEdit* DBEdit1;     // its name
  ui::TDBEdit* naitoriW1;   // the internal transaction's partner department
  ui::TDBEdit* DBEdit3;     // its name
  ui::TDBCheckBox* naitoriW0;  // internal transaction (partner departments not named)
  ui::TListBox* ListBox1;
  // ---- the entry page's commands and the totals under the grid
  ui::TBitBtn* BitBtn6;     // save "書込（F7)"
  ui::TButton* Button1;     // new voucher "新規登録(F5)"
  ui::TBitBtn* BitBtn5;     // revert "編集前に戻す"
  ui::TBitBtn* BitBtn7;     // delete "伝票削除"
  ui::TBitBtn* BitBtn_cpy;  // copy "伝票複写"
  ui::TEdit* Lkei;          // debit total
  ui::TEdit* Rkei;          // credit total
  ui::TEdit* sagaku;        // difference

  // ---- the search page (its conditions and result grid; the search fills them)
  ui::TDateEdit* DateEdit1;      // period from
  ui::TDateEdit* DateEdit2;      // period to
  ui::TRadioGroup* RadioGroup3;  // "部門選択": "すべて", "部門別"
  ui::TComboBox* ComboBox2;      // the department searched
  TLibXGrid* LibXGrid1;          // the result rows; column 20 is the department
  ui::TPanel* Panel13;           // help "仕訳検索について"
  // ---- the check page
  ui::TPanel* Panel12;           // help "仕訳点検について"

  // ---- datasets
  kolvex::comp::TKOLVEXQuery* MakeQry;    // creates wkdenpyo
  kolvex::comp::TKOLVEXTable* DenpyoWTB;  // wkdenpyo, the lines on screen
  db::TDataSource* DSDenpyoW;
  kolvex::comp::TKOLVEXTable* BumonWTB;   // the work folder's BUMON, for BumonLup
  kolvex::comp::TKOLVEXQuery* DenpyoSum;  // the totals of wkdenpyo
  TVoucherList* QrySNo;                   // the voucher list
  db::TDataSource* DSSNo;
  kolvex::comp::TKOLVEXQuery* Query1;     // one stored voucher with its names
  kolvex::comp::TKOLVEXTable* TBLIns;     // denpyou1, for the save's inserts
  kolvex::comp::TKOLVEXQuery* DelQry;     // deletes a stored voucher's lines
  // The journal list of the list page and the search page's commit button "変更を確定":
  // null until those pages make them.
  kolvex::comp::TKOLVEXQuery* Query5 = nullptr;
  ui::TButton* Button10 = nullptr;

  // ---- events
  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose(ui::TCloseAction& Action);
  void FormKeyDown(uint16_t& Key, ui::TShiftState Shift);
  void BitBtn6CliCk();
  void BitBtn7CliCk();
  void BitBtn_cpyClick();
  void Button1Click();
  void DBNavigator1Click();
  void Edit3KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void ComBoBox1Change();
  // The user chose a department in ComboBox1: typed lines are offered for saving first.
  void ComboBox1Chosen();
  void PageControl1Changing(bool& AllowChange);
  void PageControl1Change();
  void HelpPanelClick(ui::TPanel* Panel);

  // ---- templates and the budget pop-up (U_Input3_Templates.cpp)
  void BitBtn8Click();
  // Shows the budget pop-up for an account code of the line under the grid's cursor:
  // the form's department in new mode, the line's department (FlgT) when correcting.
  void ShowBudgetPopup(const std::string& Code);
  // "調　書": the voucher documents of the voucher shown.
  void Button9Click();

  // ---- the voucher tools (U_Input3_Tools.cpp)
  // Saves first, closes what reads the journal, shows TInput_Work2 and restarts the form
  // in new mode, since the tools may have renumbered, moved or deleted vouchers.
  void Button7Click();

  // ---- the line fields' keys and the line editing (U_Input3_Keys.cpp, U_Input3_Lines.cpp)
  ui::TBitBtn* BitBtn3 = nullptr;  // insert a line "行挿入"
  ui::TBitBtn* BitBtn4 = nullptr;  // delete a line "行削除"
  ui::TLabel* LabelLineKeys = nullptr;  // the keys of the two, over the lines
  // The code field's text when it was entered (debit or credit), and the code the last
  // Enter in a code field took; CodeTakenText is the field's text right after that entry,
  // so that leaving the field looks up only a code typed since.
  std::string CodeOnEnter, CodeAfterEntry, CodeTakenText;
  // The amount field's text when it was entered, and whether Enter took it since: leaving
  // it takes only an amount typed and not yet taken.
  std::string AmountOnEnter;
  bool AmountTaken = false;
  // Hints, keys, exits and the two line buttons wired to the handlers below.
  void WireLineFields();
  void Edit4KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void Edit5KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void Edit6KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void Edit4Exit();
  void Edit5Exit();
  void Edit6Exit();
  // The keys of the line fields (Enter, the arrows, Ctrl with Left and Right).
  void LineFieldKeyDown(ui::TDBEdit* Field, uint16_t& Key, ui::TShiftState Shift);
  void L1KeyPress(char32_t& Key);      // "*" copies the line above
  void AmountKeyPress(ui::TDBEdit* Field, char32_t& Key);  // "." ignored, "/" appends "000"
  void CodeFieldEnter(ui::TDBEdit* Field);
  void L1Exit();
  void R1Exit();
  void AmountFieldExit(bool Credit);
  void R5Exit();
  // Enter in the code, sub-account, amount and tax-class fields of one side. Leaving:
  // the code field is being left (Tab, Shift+Tab, a click), so the focus goes where it
  // was sent unless the code is unknown.
  void AccountEntry(bool Credit, bool Leaving = false);
  // A code typed and not yet taken is taken when its field is left, as Enter takes it.
  void TakeCodeOnLeaving(bool Credit);
  void SubAccountEntry(bool Credit);
  // Leaving: as for AccountEntry, the focus goes where it was sent.
  void AmountEntry(bool Credit, bool Leaving = false);
  void TaxClassEntry(bool Credit);
  void Description1Entry();
  void Description2Entry();
  void DepartmentEntry();
  void PartnerEntry();
  void naitoriW1DblClick();
  void CopyPreviousLine();
  void BitBtn3Click();
  void BitBtn4Click();
  void BitBtn5Click();
  void DenpyoWTBBeforeInsert();
  void DenpyoWTBAfterScroll();
  // Handlers no control of this edition uses: a former voucher-number field's keys, a
  // description's Enter to the next line, the date fields' and the partner field's
  // change and enter notifications.
  void EditEx2KeyDown(uint16_t& Key, ui::TShiftState Shift);
  void tekiyouKeyDown(uint16_t& Key, ui::TShiftState Shift);
  void Edit4Change();
  void Edit5Change();
  void naitoriW1Change();
  void naitoriW1Enter();

  // ---- the voucher prints and the journal book (U_Input3_Print.cpp)
  void Button5Click();
  void Button6Click();
  void Button8Click();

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
  // In new mode with a debit total shown, asks whether the voucher is to be saved: true
  // for Yes (the caller then presses the save button).
  bool ConfirmSaveUnsaved();
  // What a command does before it leaves the voucher: a Yes to ConfirmSaveUnsaved
  // presses the save button. True when the voucher may be left: nothing was typed, the
  // user answered No, or the save took it; false when the save refused it.
  bool SaveFirst();
  // Notes the voucher list's position, for RefreshAfterwards.
  void RememberListPosition();
  // What a command does after the form it opened closed: the department change again,
  // the sub-account picker's table reopened, the current directory back at ProgramDir,
  // and the voucher at the remembered list position shown.
  void RefreshAfterwards();
  // Waits the given milliseconds while events run.
  void Dlay(int Ms);

  // A picker or auxiliary form the preparation made (kAuxiliaryForms); null when that
  // form is not registered.
  ui::TForm* AuxiliaryForm(const std::string& Name) const;
  // A dataset of such a form by its component name; null when either is missing.
  db::TDataSet* AuxiliaryDataSet(const std::string& Form, const std::string& DataSet) const;

  // Shows the content of the list, search and check pages (1-3) when one of them
  // becomes the active page; those pages set it.
  std::function<void(int Page)> OtherPageShown;

  // ---- the journal list, search and check pages (U_Input3_List.cpp, U_Input3_Search.cpp,
  //      U_Input3_Check.cpp); made by MakeJournalPages, shown through OtherPageShown
  // The list page: order, the day's lines, the export, the list.
  ui::TRadioGroup* RadioGroup5;  // "すべての一覧表": "伝票番号", "日　付"
  ui::TButton* Button11;         // "当日絞込"
  ui::TButton* Button12;         // "エクセル出力"
  TLibXGrid* DBGrid5;
  db::TDataSource* DataSource5;
  // The search page's conditions (the period, department choice and result grid above).
  ui::TEdit* Lcode;              // debit code, its name beside it
  ui::TLabel* Lkamokumei;
  ui::TEdit* Rcode;              // credit code
  ui::TLabel* Rkamokumei;
  ui::TEdit* LHcode;             // debit sub-account
  ui::TLabel* LHkamokumei;
  ui::TEdit* RHcode;             // credit sub-account
  ui::TLabel* RHkamokumei;
  ui::TEdit* tekiyo;             // description
  ui::TEdit* kinA;               // amount from
  ui::TEdit* kinB;               // amount to ("0": no upper bound)
  ui::TRadioGroup* RadioGroup6;  // voucher kind
  ui::TRadioGroup* RadioGroup2;  // order: "伝票番号", "日付"
  ui::TButton* Button15;         // "検索実行"
  ui::TCheckBox* CheckBox4;      // "複合仕訳も編集可にする"
  ui::TButton* Button2;          // "印　刷"
  ui::TButton* Button3;          // "エクセル出力"
  ui::TButton* Button4;          // "編集　可／不可" (no action)
  ui::TEdit* Edit1;              // 借方合計
  ui::TEdit* Edit2;              // 貸方合計
  ui::TEdit* Edit7;              // 件数
  kolvex::comp::TKOLVEXTable* wdenpyo;   // the search result (work folder)
  db::TDataSource* DSwdenpyo;
  kolvex::comp::TKOLVEXQuery* SearchQry;  // the search over denpyou1
  std::string SearchSelectText, SearchWhereText;
  // The check page.
  ui::TLabel* Label20;           // what the check does
  ui::TBitBtn* BitBtn10;         // "仕訳の点検"
  ui::TDBGrid* DBGrid6;
  kolvex::comp::TKOLVEXTable* WTBL10;    // the check result (work folder)
  db::TDataSource* DataSource6;
  // Lists no command of this edition opens: the lines of a period (PM1..PM2) as the list
  // page shows them, and the count and sums per department of a period.
  kolvex::comp::TKOLVEXQuery* Query2;
  kolvex::comp::TKOLVEXQuery* Query3;

  void MakeJournalPages();
  void ShowJournalPage(int Page);
  void ShowListPage();
  void RadioGroup5Click();
  void Button11Click();
  void Query5AfterScroll();
  void DBGrid5CellClick();
  void DBGrid5DblClick();
  void Button12Click();
  void ShowSearchPage();
  void CodeFieldKeyDown(ui::TEdit* Field, uint16_t& Key);
  void SubCodeFieldKeyDown(ui::TEdit* Field, uint16_t& Key);
  void RadioGroup3Click();
  void ComboBox2Change();
  void Button15Click();
  void kensakuGokei();
  void LibXGrid1KeyDown(uint16_t& Key);
  void Button10Click();
  void LibXGrid1CellClick();
  void LibXGrid1DblClick();
  void Button2Click();
  void Button3Click();
  void ShowCheckPage();
  void BitBtn10Click();
  void DBGrid6CellClick();
  // The voucher (as text) of department Bumon opened on the entry page.
  void OpenOnEntryPage(const std::string& SNo, int Bumon);
  TSearchParts* FSearch = nullptr;  // owned as a component: the search print, the edit bookkeeping

  std::string ClassName() const override { return "TInput3"; }

  // New mode with anything typed on a line (a code without an amount too).
  bool HasTypedLines();

 private:
  // Layout of the grid's panel by numbering, internal-transaction mode and edition.
  void SetLineGridLayout();
  // The grid's row count and height for the screen, and the controls below it moved.
  void PlaceLineGrid();
  // The other pages' grids end above the screen's bottom; on a screen narrower than the
  // form's design (1024 × 768) the header, the entry page and those grids are drawn in,
  // so that every control stays on the screen.
  void FitToScreen();
  bool NarrowScreen() const;
  // The department lists filled from BUMON (item index = department number).
  void FillDepartmentLists();
  void CreateAuxiliaryForms();
  void ReleaseAuxiliaryForms();
  // The form's (and the data module's) department taken from ComboBox1; BumonKind too
  // when WithKind.
  void TakeComboDepartment(bool WithKind);
  // Refreshes the work sub-account names with the sub-account picker's table closed.
  void RefreshSubAccountNames();
  void ShowEntryPage();
  // New mode with a debit total shown: lines typed and not saved.
  bool HasUnsavedLines() const;
  // Before the form closes: true when nothing typed would be lost, or the user chose to
  // close without saving it.
  bool ConfirmDiscardTypedLines();
  // Puts the list's cursor on the voucher Number (as text), or past its last row.
  void WalkListToText(const std::string& Number);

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
  // After a refused save: the first line the refusal is about becomes current and shows.
  void ShowRefusedLine(const std::vector<TJournalRow>& Rows, int Check);
  // T1-T6: true when the voucher was committed.
  bool WriteVoucher(std::vector<TJournalRow>& Rows);

  bool FFieldsDefined = false;
  std::vector<std::pair<std::string, ui::TForm*>> FAuxiliaryForms;  // by registered name
  int FRememberedListPosition = 0;
  // The command buttons below the grid and the totals, moved with the grid's height.
  std::vector<ui::TControl*> FBelowGrid;
};

}  // namespace app

// The journal's CSV exchange window TCSV_Out ("ＣＳＶ入力・出力"): writes the lines of a
// voucher-number range in the journal's own column layout, and reads such files back,
// either over the lines of the same numbers (mode 0) or as new vouchers of the current
// department (mode 1).
//
// The journal CSV layout: a header line, then one line per journal line with the
// seventeen columns of denpyou1 in table order (SNo, Sub_No, hizuke, Lcode, Rcode,
// LHcode, RHcode, Lkingaku, Rkingaku, tekiyou1, tekiyou2, LflgS, RflgS, FlgT, FlgU,
// FlgV, FlgW). Numbers stand bare, texts and the date ("yyyy/mm/dd") between double
// quotes with an inner quote doubled; an empty field is a column without value. Written
// Shift_JIS with CR LF.
//
// Reading checks the whole file before writing anything: every line must give a journal
// row, and every voucher as it will stand (in mode 0 with its stored lines) must pass
// the voucher form's checks; then all of it is written in one transaction.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/journal/VoucherImport.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TButton;
class TEdit;
class TOpenDialog;
class TRadioGroup;
class TSaveDialog;
}  // namespace ui

namespace app {

// The header texts of the seventeen columns, also the output query's field labels.
extern const std::array<const char*, 17> kJournalCsvHeaders;

// One data line of a journal CSV file: its line in the file (1-based) and its fields.
struct TJournalCsvLine {
  int Line = 0;
  std::vector<std::string> Fields;
  // A quoted field ran to the end of the text without its closing quote.
  bool OpenQuote = false;
  // The first field with a quote the layout does not allow (inside an unquoted field, or
  // after a field's closing quote), else -1.
  int StrayQuote = -1;
};

// The data lines of a journal CSV text (UTF-8): the first line is the header; reading
// ends at an empty line (its line to StoppedAt when text follows it) or the end of the
// text. Lines end with CR LF, LF or CR; a line is split at commas, a field that begins
// with a double quote running to its closing quote, over line ends too, with a doubled
// quote inside standing for one.
std::vector<TJournalCsvLine> SplitJournalCsv(std::string_view Text, int* StoppedAt = nullptr);

// The journal row of fields 2-16 (SNo and Sub_No left 0). A sub-account code that is
// not empty is written with three digits of its integer value (0 when it is none).
// Raises rtl::EConvertError naming the line for other than seventeen fields, a quote
// left open or out of place, an empty or unreadable date, an amount or a number that cannot be read, a code longer than
// the journal's codes (5, sub-accounts 3) and a description with a line break (a quoted
// field that ran over a line end).
TJournalRow JournalCsvRow(const TJournalCsvLine& Line);
// Field 0 (voucher) or 1 (line) as a number from 1; rtl::EConvertError naming the line
// otherwise.
int JournalCsvNumber(const TJournalCsvLine& Line, int Field);
// Whether the line is read: it has a department (field 13), and with numbering per
// department it is the department BumonCode (compared as text). Only a line JournalCsvRow
// reads is ever passed over: any other is read, so that JournalCsvRow refuses it.
bool JournalCsvLineTaken(const TJournalCsvLine& Line, bool PerBumon, const std::string& BumonCode);
// The lines of a department the year does not have (Departments: the year's codes): they
// are passed over, whatever the numbering, and moved from Lines to Passed with their
// department, to be named. As for JournalCsvLineTaken, only a line JournalCsvRow reads is
// passed over.
void JournalCsvPassLackingDepartments(std::vector<TJournalCsvLine>& Lines, const std::set<int>& Departments,
                                      TDepartmentLines& Passed);
// Why a file gave no voucher to write, in a sentence for the user: no data lines, or
// none of the department (BumonCode with numbering per department) or with a department.
std::string JournalCsvNothingRead(const std::vector<TJournalCsvLine>& Lines, bool PerBumon,
                                  const std::string& BumonCode);
// Mode 1: the taken lines as new vouchers of department Bumon, a voucher ending where
// field 0 changes from one taken line to the next; Sub_No 1, 2, ... Raises as
// JournalCsvRow.
std::vector<TImportVoucher> JournalCsvNewVouchers(const std::vector<TJournalCsvLine>& Lines, bool PerBumon,
                                                  const std::string& BumonCode, int Bumon);

class TCSV_Out : public ui::TForm {
 public:
  explicit TCSV_Out(db::TComponent* Owner);
  ~TCSV_Out() override;

  // ---- output: the voucher-number range
  ui::TEdit* Edit1;        // "始点伝票番号"
  ui::TEdit* Edit2;        // "終点伝票番号"
  ui::TButton* Button1;    // "CSV出力の実行"
  // ---- input: the mode, the department, the command
  ui::TRadioGroup* RadioGroup1;  // "選　　択"
  ui::TEdit* Edit3;        // the department the lines are read into (numbering per department)
  ui::TButton* Button5;    // "ＣＳＶ入力"
  // ---- dialogs and datasets
  ui::TSaveDialog* SaveDialog1;
  ui::TOpenDialog* OpenDialog1;
  kolvex::comp::TKOLVEXQuery* Query1;   // the output
  kolvex::comp::TKOLVEXTable* Table2;   // denpyou1

  // ---- events
  void FormActivate();
  void FormClose();
  void Button1Click();
  void Button5Click();
  void Edit1KeyDown(uint16_t& Key);

  // ---- set by the caller before showing: the voucher form's department
  std::string aBID;        // its code as text
  int aBBID = 0;           // its code
  std::string aBumonmei;   // its name

  std::string ClassName() const override { return "TCSV_Out"; }

 private:
  // Reads the file into the vouchers to write; empty when a refusal was shown.
  bool ReadVouchers(const std::string& FileName, int Mode, std::vector<TImportVoucher>& Vouchers);
  // Mode 0: the vouchers the file's lines give, each checked with its stored lines.
  std::string KeptVouchers(const std::vector<TJournalCsvLine>& Lines, bool PerBumon,
                           std::vector<TImportVoucher>& Vouchers);
  ui::TControl* Label3;    // the caption of Edit3
  // Where the last file's reading stopped before its end, told with the count read.
  std::string FNote;
  bool FSettingsRead = false;
};

}  // namespace app

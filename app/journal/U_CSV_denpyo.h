// The accountant-office CSV window TCSV_denpyo ("CSV伝票入力"): reads the journal lines
// an accountant office exports and appends those of the chosen department as new
// vouchers, a new voucher starting at each change of date.
//
// The accountant-office layout, fields counted from 0: 0 department number, 1 its name,
// 2 date ("yyyy/mm/dd"), 3 debit account code, 4 its name, 5 debit amount, 6 credit
// account code, 7 its name, 8 credit amount, 9 description, 10 the read marker (a line
// with a value there was read before), 11 voucher number, 12 line number. A header
// line comes first. Quotes only protect commas: "1,234,567" is the amount 1234567.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/journal/VoucherImport.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp
namespace ui {
class TButton;
class TComboBox;
class TEdit;
class TOpenDialog;
class TPanel;
class TSaveDialog;
}  // namespace ui

namespace app {

// What the reader holds of one line, in display columns: a whole line after the
// cleaning, its number of fields, one field.
inline constexpr int kOfficeLineWidth = 499;
inline constexpr int kOfficeFields = 301;
inline constexpr int kOfficeFieldWidth = 100;

// The cleaning of a line: each double quote switches a quoted part on or off and is
// dropped, a comma inside a quoted part is dropped, every other character is kept.
std::string CleanOfficeCsvLine(std::string_view Line);

// What a file gives: the vouchers to append (department BumonCode, Sub_No counting the
// skipped lines too) and the count of lines read with a debit code, skipped ones
// included.
struct TOfficeCsvResult {
  std::vector<TImportVoucher> Vouchers;
  int Count = 0;
  // When no voucher was found: why, in a sentence for the user (no data lines, not the
  // layout, no line of the department left to read).
  std::string NothingRead;
  // When the reading stopped before the end of the text (an empty line, a line without a
  // debit code): where and why, to tell with the count read.
  std::string Note;
  // The lines left for another department: their line and department code as written.
  std::vector<std::pair<int, std::string>> OtherDepartmentLines;
};

// Reads an accountant-office text (UTF-8). The first line is the header; reading ends at
// an empty line, a line with an empty debit code (field 3) or the end of the text (told
// in Note when lines follow). A line end inside a quoted part belongs to the field. A new
// voucher starts wherever the date changes from the previous line read (an empty date
// is Today); a line of another department than BumonCode (compared
// as text) or with a read marker is skipped. Raises rtl::EConvertError naming the file's
// line for a line past the reader's limits, a quote left open to the end of the text, a
// line of more fields than the layout and the header (a comma that split a value), a
// control character in any value, a date that is given but is no day of the calendar, an
// amount that is not a number, has more decimals than the journal keeps or is past the
// limit of a line's amount, a code longer than 5 and a description with a line break.
TOfficeCsvResult ReadOfficeCsv(std::string_view Text, const std::string& BumonCode, rtl::TDateTime Today);

class TCSV_denpyo : public ui::TForm {
 public:
  explicit TCSV_denpyo(db::TComponent* Owner);
  ~TCSV_denpyo() override;

  // ---- the header
  ui::TPanel* Panel1;
  // ---- the department and the command
  ui::TComboBox* ComboBox1;  // "会計部門の選択": item k is department k
  ui::TButton* Button2;      // "実　　行"
  // ---- the export of the same layout (no flow shows it)
  ui::TEdit* Edit1;          // first voucher number
  ui::TEdit* Edit2;          // last voucher number
  ui::TButton* Button1;      // "CSV出力の実行"
  // ---- dialogs and datasets
  ui::TOpenDialog* OpenDialog1;
  ui::TSaveDialog* SaveDialog1;
  kolvex::comp::TKOLVEXTable* Table2;   // denpyou1
  kolvex::comp::TKOLVEXTable* bumonTB;  // BUMON
  kolvex::comp::TKOLVEXQuery* Query1;   // the export

  // ---- events
  void FormShow();
  void Button2Click();
  void Button1Click();
  void Edit1KeyDown(uint16_t& Key);

  // ---- set by the caller before showing: the voucher form's department
  std::string aBID;
  int aBBID = 0;
  std::string aBumonmei;

  std::string ClassName() const override { return "TCSV_denpyo"; }

 private:
  // The file name the dialogs propose: the corporation's name.
  static std::string ProposedFileName();
};

}  // namespace app

// Vouchers that enter the year journal in bulk (the CSV readers, the load from another
// data folder): each is checked as the voucher form checks a voucher before anything is
// written, and all of them are written in one transaction of "AAA", new ones numbered
// under that transaction as the save numbers a voucher (TVoucherNumbering). A refusal names the line of the file
// the voucher begins on, and nothing of the file is written.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/journal/VoucherRules.h"

namespace kolvex::comp {
class TKOLVEXTable;
}

namespace app {

// The lines of one voucher as a bulk reader hands them over.
struct TImportVoucher {
  // The line of the file the voucher begins on (named in refusals).
  int FirstLine = 0;
  // true: the voucher takes the next free number of department Bumon when written and
  // its rows are appended; false: each row keeps its SNo and Sub_No and is written over
  // the stored line of that key, or appended when there is none.
  bool NewNumber = true;
  int Bumon = 0;
  std::vector<TJournalRow> Rows;
  // The line of the file each row comes from, by its Sub_No (named in refusals).
  std::map<int, int> FileLines;
};

// One record of a CSV text: the line it begins on (1-based) and its text, which holds
// the line ends of quoted parts that run over them.
struct TTextLine {
  int Line = 0;
  std::string_view Text;
  // A quoted part ran to the end of the text without its closing quote.
  bool OpenQuote = false;
};
// How a layout quotes. Fields: a double quote opens a quoted field only at the start of
// a field, a doubled quote inside stands for one and any other quote closes it (the
// journal layout). Toggle: every double quote switches a quoted part on or off (the
// accountant-office layout).
enum class TCsvQuotes { Fields, Toggle };
// The records of a CSV text as the readers read them: the first (the header) and the
// data records after it, up to an empty line or the end of the text. Lines end with CR
// LF, LF or CR; a line end inside a quoted part belongs to the record.
struct TCsvText {
  TTextLine Header;
  std::vector<TTextLine> Lines;
  // The empty line the reading stopped at while more text follows it, else 0.
  int StoppedAt = 0;
};
TCsvText CsvDataLines(std::string_view Text, TCsvQuotes Quotes);
// The note that reading stopped at line StoppedAt with text after it, or empty for 0.
std::string StoppedReadingNote(int StoppedAt, const std::string& Why);

// "CSVファイルの" Line "行目…" followed by the reason, for a refusal of a file's line.
std::string FileLineRefusal(int Line, const std::string& Reason);

// The lines of a file passed over as another department's: the file's line and the
// department as the file gives it.
using TDepartmentLines = std::vector<std::pair<int, std::string>>;
// Whether Code (as a file gives it) is the code of a department of the open year (BUMON
// of "AAA", read once by the caller into Codes).
bool YearHasDepartment(const std::set<int>& Codes, const std::string& Code);
std::set<int> YearDepartmentCodes();
// What to tell of the lines of Lines whose department the year does not have (no choice
// of department ever reads them): their count and the first ten lines with the code, the
// column named by Column ("部門コード"); empty when there is none.
std::string UnknownDepartmentNote(const TDepartmentLines& Lines, const std::string& Column);

// The save's checks on Rows (the voucher as it will stand), plus the journal's rules
// that every line of a voucher carries the voucher's date and marks and that a voucher
// holds no more lines than the year's lines per voucher (VoucherLines): the refusal's
// message naming FirstLine and, for a refusal about one line, that line's line of the
// file (FileLines, by Sub_No), or empty when the voucher passes. Rows get the emptied
// sub-account codes the check makes (accounts not kept by sub-accounts).
std::string CheckImportRows(std::vector<TJournalRow>& Rows, int FirstLine, const TVoucherFacts& Facts,
                            rtl::TDateTime FiscalStart, const std::map<int, int>& FileLines = {});

// The same checks for a voucher named by the caller its own way (another folder's
// voucher number): the reason it is refused, or empty.
std::string CheckWholeVoucher(std::vector<TJournalRow>& Rows, const TVoucherFacts& Facts,
                              rtl::TDateTime FiscalStart);

// The check of the department import: every voucher of department Bumon in the journal
// of Database (another data folder), as CheckImportRows checks a file's voucher, against
// the chart and the year of the open folder ("AAA"). The refusal names the department,
// the voucher number and its line; empty when every voucher passes.
std::string CheckFolderVouchers(const std::string& Database, int Bumon);

// What a bulk write did: the lines posted, or the refusal that rolled everything back.
struct TImportResult {
  int Posted = 0;
  std::string Refusal;
};

// Writes every voucher through Journal (denpyou1 of "AAA", closed, on its primary key) in
// one transaction of "AAA" (numbering by PerBumon: year PM1)
// and commits with a forced flush. A voucher number the department's range cannot give
// rolls back and is returned as the refusal; any other failure rolls back and is raised
// again. The rows of a new voucher get its number as SNo and keep their Sub_No. The
// failure point FailurePointName (U_DM) is passed before every line.
TImportResult WriteImportVouchers(kolvex::comp::TKOLVEXTable& Journal, std::vector<TImportVoucher>& Vouchers,
                                  int PerBumon,
                                  const std::string& FailurePointName);

}  // namespace app

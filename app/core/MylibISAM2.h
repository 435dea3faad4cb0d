// Moving rows between tables and CSV files: a table copied into another table of the
// engine (created from the source's definitions when missing), a table or query written
// as CSV, and a CSV file read into a table.
//
// A CSV file written here: line 1 holds every field's display label in double quotes;
// each further line one row. Fields of a number type (small integer, integer, word,
// float, currency, auto-increment) stand bare, all others between double quotes with an
// inner quote doubled. Values are separated by commas, lines end with CR LF. The file
// is Shift_JIS, or UTF-8 behind a byte-order mark when a character has no Shift_JIS code.
//
// A CSV file read here: UTF-8 or UTF-16 with a byte-order mark, UTF-8 without one when
// the bytes are valid UTF-8, else Shift_JIS. Line 1 is skipped, so are empty lines.
// Values are separated by commas only (blanks belong to the value). A value that starts
// with a double quote is quoted: inside it a doubled quote is one quote, commas and line
// breaks belong to the value, and a quote that is not followed by a comma or the end of
// the line is taken as text (files of writers that do not double quotes). Separators
// inside a value are dropped for fields of a number type, so "1,234" reads as 1234. A
// line holds at most 1001 values; more are ignored.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class TDataSet;
}
namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp

namespace app {

// The values one line may hold.
inline constexpr size_t kMaxCsvValues = 1001;

// One record of a CSV text: its values and the line of the text it starts on (1-based).
struct CsvRecord {
  int Line = 0;
  std::vector<std::string> Values;
  // The value (1-based) whose opening quote its line did not close: the value ran over
  // a line end and was closed by a quote of a later line, or not at all; 0 for none.
  int UnclosedQuote = 0;
};

// The records of a CSV text (already UTF-8), header included, empty lines left out.
std::vector<CsvRecord> ParseCsvText(std::string_view Text);
// The records of the CSV file FileName read strictly, as CsvToTable reads it: raises
// rtl::EConvertError "CSVファイル（name）：" with the line and column of a byte sequence
// that reads in neither Shift_JIS nor UTF-8, of a NUL character and of a quote left
// unclosed (UnclosedQuote), and rtl::Exception for a file that cannot be read.
std::vector<CsvRecord> ReadCsvFile(const std::string& FileName);
// A value between double quotes with every inner quote doubled.
std::string QuoteCsvValue(std::string_view Value);

// Copies every row of Source into Target. A Target whose table does not exist is first
// created with Source's field and index definitions. Mode 0 writes each row over
// Target's current row (appending when Target is empty), for one-row tables; modes 1, 2
// and 3 look Target up by its primary index with the first one, two or three values of
// the row and edit the row found, or append one. Fields are copied by position as text.
// Both tables are closed afterwards.
void CopyToIsamTable(kolvex::comp::TKOLVEXTable& Source, kolvex::comp::TKOLVEXTable& Target,
                     int Mode);

// Writes DataSet from its first row as CSV into FileName. An existing file is replaced
// only when the question "同名のファイルがあります。上書をしてもよいですか？" is answered
// Yes; true when the file was written. The data set is closed afterwards. A file that
// cannot be written raises rtl::Exception and leaves an earlier file whole.
bool TableToCsv(db::TDataSet& DataSet, const std::string& FileName);
// The same for a query's result, replacing an existing file without a question, with the
// query's controls detached while it writes.
void QueryToCsv(kolvex::comp::TKOLVEXQuery& Query, const std::string& FileName);

// A caller's own rule for the values of a file: the reason (a Japanese sentence, without
// the line and column, which CsvToTable puts before it) that the text Text is refused for
// the field FieldName, or empty when it is taken.
using TCsvValueCheck = std::function<std::string(const std::string& FieldName, const std::string& Text)>;

// Reads the CSV file FileName into Table; nothing happens when the file does not exist.
// Mode 0 empties the table and appends every line; modes 1, 2 and 3 look each line up
// by the primary index with its first one, two or three values and edit the row found
// or append one; on a filtered table a line whose key is not found is left out. Value i
// goes to field i (from the second field and value when the first field is an
// auto-increment field); fields past the line's last value keep their contents.
//
// Every line is converted before anything is written: a value a field cannot take, or
// that Check refuses, raises rtl::EConvertError naming its line and column and saying
// why in Japanese, and the table stays as it was.
// The rows are then written in one transaction of the table's database (inside the
// caller's when one is active). The table is closed afterwards.
// Confirm, when given, is asked once every line has passed, before anything is written:
// false leaves the table as it was. True when the rows were written.
bool CsvToTable(const std::string& FileName, kolvex::comp::TKOLVEXTable& Table, int Mode,
                const TCsvValueCheck& Check = {}, const std::function<bool()>& Confirm = {});

}  // namespace app

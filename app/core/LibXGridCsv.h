// The text side of the grid's CSV exchange, apart from any grid or dataset: a value
// quoted for a line, a line split back into its values, the file's bytes to lines and
// back, and a value read as a number the way a spreadsheet reads one from a CSV file.
//
// A line is values separated by TAB, each in double quotes with an inner quote doubled:
//   "code"<TAB>"name"<TAB>"amount"
//   "00123"<TAB>"5""x ""a"" b"<TAB>"¥1,234"
// A first grid column of width 0 leaves its value out but not the TAB after it, so such
// a line starts with a TAB. A line read back may use commas instead of TABs.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/strings.h"

namespace app {

// The value in double quotes, inner double quotes doubled.
std::string CsvQuoted(const std::string& Value);

// The values of a line: with a TAB in it every TAB separates values, else the comma
// does; a value in double quotes may hold commas, blanks and doubled quotes. Blanks
// inside a value stay (unquoted blanks do not split).
std::vector<std::string> CsvLineValues(const std::string& Line);

// The file's bytes for the lines: UTF-16 little-endian with a byte-order mark, each line
// ended by CR LF.
std::string CsvFileBytes(const db::TStrings& Lines);
// The lines of a file's bytes: UTF-16 (either order) or UTF-8 by their byte-order mark,
// else UTF-8 when the bytes are valid UTF-8, else Shift_JIS; split at CR LF, CR or LF.
void CsvFileLines(const std::string& Bytes, db::TStrings& Lines);

// A value a spreadsheet takes as a number: an optional sign and currency sign ("¥",
// "\" or "￥"), digits with or without thousands separators in their places, and an
// optional decimal part. Decimals and Grouped say how it was written.
struct TCsvNumber {
  double Value = 0;
  int Decimals = 0;
  bool Grouped = false;
};
bool CsvNumber(const std::string& Text, TCsvNumber& Number);

}  // namespace app

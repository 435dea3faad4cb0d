// Quoted fields that run over line ends, in both voucher CSV layouts: the bytes are a
// whole file. The journal layout's records begin on rising lines, each one line past the
// line ends its quoted fields hold, and a field holds a line end only inside quotes; a
// line is passed over only when it reads whole, and every refusal names a line. The
// accountant office's reader refuses with a line or gives vouchers whose lines begin on
// rising lines of the file, a line end kept only in a description.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/journal/U_CSV_Out.h"
#include "app/journal/U_CSV_denpyo.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_encoding.h"

namespace {

int LineEnds(std::string_view Text) {
  int n = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    if (Text[i] == '\r' || Text[i] == '\n') ++n;
  }
  return n;
}

bool HasLineEnd(const std::string& Text) { return Text.find_first_of("\r\n") != std::string::npos; }

void CheckJournalLayout(const std::string& Text) {
  int stoppedAt = 0;
  const std::vector<app::TJournalCsvLine> lines = app::SplitJournalCsv(Text, &stoppedAt);
  int next = -1;
  for (const app::TJournalCsvLine& line : lines) {
    if (next >= 0 && line.Line != next) __builtin_trap();
    int ends = 0;
    for (const std::string& f : line.Fields) ends += LineEnds(f);
    next = line.Line + ends + 1;
    try {
      (void)app::JournalCsvRow(line);
      if (line.OpenQuote || line.StrayQuote >= 0 || line.Fields.size() != 17) __builtin_trap();
    } catch (const rtl::EConvertError& e) {
      if (e.Message().find(std::to_string(line.Line) + "行目") == std::string::npos) __builtin_trap();
      // A line that does not read is never passed over.
      if (!app::JournalCsvLineTaken(line, true, "3") || !app::JournalCsvLineTaken(line, false, "3")) __builtin_trap();
    }
  }
  if (stoppedAt != 0 && !lines.empty() && stoppedAt < lines.back().Line) __builtin_trap();
}

void CheckOfficeLayout(const std::string& Text) {
  try {
    const app::TOfficeCsvResult r = app::ReadOfficeCsv(Text, "3", rtl::EncodeDate(2025, 3, 31));
    int last = 1;  // the header
    for (const app::TImportVoucher& v : r.Vouchers)
      for (const app::TJournalRow& row : v.Rows) {
        const int line = v.FileLines.at(row.Sub_No);
        if (line <= last) __builtin_trap();
        last = line;
        if (HasLineEnd(row.Lcode) || HasLineEnd(row.Rcode)) __builtin_trap();
      }
  } catch (const rtl::EConvertError& e) {
    if (e.Message().find("行目") == std::string::npos) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 16)) return 0;
  std::string text;
  try {
    text = rtl::DecodeImportText(std::string_view(reinterpret_cast<const char*>(Data), Size));
  } catch (const rtl::EConvertError&) {
    return 0;
  }
  CheckJournalLayout(text);
  CheckOfficeLayout(text);
  return 0;
}

// Exchanged CSV files: the bytes are a whole file. Decoding must give valid UTF-8 (a
// file behind a UTF-8 mark passes through as it is), the records must hold at most 1001
// values, what the writer makes of the records must read back as the same values, and
// what is written for the text must read back as the same text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/MylibISAM2.h"
#include "platform/rtl/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 18)) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  const rtl::TextEncoding kind = rtl::DetectTextEncoding(bytes);
  const std::string text = rtl::DecodeExchangeText(bytes);
  if (kind != rtl::TextEncoding::Utf8Bom && !rtl::IsValidUtf8(text)) __builtin_trap();
  if (rtl::EncodeUtf8(rtl::DecodeUtf8(text)) != text) __builtin_trap();

  const std::vector<app::CsvRecord> records = app::ParseCsvText(text);
  std::string written;
  int lastLine = 0;
  for (const app::CsvRecord& record : records) {
    if (record.Values.empty() || record.Values.size() > app::kMaxCsvValues) __builtin_trap();
    if (record.Line <= lastLine) __builtin_trap();
    lastLine = record.Line;
    for (size_t i = 0; i < record.Values.size(); ++i) {
      if (i > 0) written += ',';
      written += app::QuoteCsvValue(record.Values[i]);
    }
    written += "\r\n";
  }
  const std::vector<app::CsvRecord> again = app::ParseCsvText(written);
  if (again.size() != records.size()) __builtin_trap();
  for (size_t r = 0; r < records.size(); ++r)
    if (again[r].Values != records[r].Values) __builtin_trap();

  if (rtl::DecodeExchangeText(rtl::EncodeExchangeText(text)) != text) __builtin_trap();
  return 0;
}

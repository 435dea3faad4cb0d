// Statement text cut into statements and parameters, as the query component does with
// the SQL the application (or a stored form) gives it: every statement is cut in turn
// until the text ends; each cut must move forward, keep its positions inside the text and
// never split a UTF-8 sequence. The parameters found are then given texts from the input
// and packed, and the packed form is unpacked again to the same values.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/components/params.h"

using namespace kolvex;
using namespace kolvex::comp;

namespace {

constexpr size_t kMaxText = 16384;

[[noreturn]] void Fault(const char* What) {
  std::fprintf(stderr, "params fuzz: %s\n", What);
  __builtin_trap();
}

// Whether byte I continues a well-formed UTF-8 sequence that starts before it (a stray
// continuation byte of broken text is a character of its own).
bool InsideCharacter(const std::string& S, size_t I) {
  auto byte = [&](size_t K) { return static_cast<unsigned char>(S[K]); };
  if ((byte(I) & 0xC0) != 0x80) return false;
  for (size_t k = 1; k <= 3 && k <= I; ++k) {
    const unsigned char lead = byte(I - k);
    if ((lead & 0xC0) == 0x80) continue;
    const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return n > k;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string sql(reinterpret_cast<const char*>(Data), Size < kMaxText ? Size : kMaxText);
  int32_t pos = 1, line = 1, column = 1, lastLine = 0, lastColumn = 0;
  const int32_t end = static_cast<int32_t>(sql.size()) + 1;
  int statements = 0;
  while (pos < end) {
    TKOLVEXParams params;
    const int32_t before = pos;
    const int32_t lineBefore = line;
    const std::string text = params.ParseStatement(sql, pos, line, column, lastLine, lastColumn, true);
    if (pos <= before || pos > end) Fault("position did not move forward inside the text");
    if (line < lineBefore || column < 1 || lastLine != lineBefore) Fault("line or column out of order");
    if (text.size() > size_t(pos - before)) Fault("statement longer than its text");
    if (pos < end && InsideCharacter(sql, size_t(pos) - 1)) Fault("next statement starts inside a character");
    // Values: each parameter takes a slice of the input as text (some of them long).
    for (int i = 0; i < params.Count(); ++i) {
      const size_t from = size_t(i) * 7 % (sql.size() + 1);
      const size_t length = (i % 5 == 4) ? 600 : size_t(i % 11);
      params[i]->SetAsString(sql.substr(from, length));
    }
    TKOLVEXPackedParams packed;
    try {
      params.PackParams(packed);
    } catch (const std::exception&) {
      ++statements;
      continue;  // refused (too many or too large): nothing to unpack
    }
    TKOLVEXParams back;
    back.UnpackParams(packed.Count(), packed.Definitions.data(), packed.Buffer.data());
    if (back.Count() != params.Count()) Fault("unpacked count differs");
    for (int i = 0; i < back.Count(); ++i) {
      // Names travel cut to 60 bytes: two long names may become one, sharing a value.
      if (back.RawItems(i)->ParamRef() != back.RawItems(i)) continue;
      std::string value = params[i]->AsString();
      const bool text = value.size() <= 512;
      if (text) {
        // Strings end at their first zero byte and blank ones travel as NULL.
        value = value.substr(0, std::strlen(value.c_str()));
        std::string trimmed = value;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        if (trimmed.empty()) {
          if (!back[i]->IsNull()) Fault("blank string not NULL");
          continue;
        }
      }
      if (back[i]->AsString() != value) Fault("value changed through packing");
    }
    if (++statements > 100000) break;
  }
  return 0;
}

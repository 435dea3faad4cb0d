// The journal search's condition from the typed search fields: no typed byte may reach
// the statement text. The condition built from the input must be the one built from
// stand-ins that keep only what the condition depends on (which fields are given, which
// pairs are equal, whether an amount is a number, an upper bound of "0"), and every typed
// value must come back as a parameter.
//
// Input: one byte of voucher kind, then the fields L, R, LH, RH, T, A, B separated by
// newlines.
#include <cstdint>
#include <string>
#include <vector>

#include "app/journal/U_Input3_Search.h"
#include "platform/rtl/strings.h"

namespace {

std::vector<std::string> Fields(const uint8_t* Data, size_t Size) {
  std::vector<std::string> fields(7);
  size_t f = 0;
  for (size_t i = 0; i < Size && f < fields.size(); ++i) {
    if (Data[i] == '\n') ++f;
    else fields[f] += static_cast<char>(Data[i]);
  }
  return fields;
}

// A one-letter stand-in for a field that is given, empty for one that is not.
std::string Mark(bool Given, char Letter) { return Given ? std::string(1, Letter) : std::string(); }

// A stand-in for a pair of codes that keeps which are given and whether they are equal.
void StandInPair(const std::string& A, const std::string& B, std::string& OutA, std::string& OutB) {
  OutA = Mark(!A.empty(), 'a');
  OutB = Mark(!B.empty(), B == A ? 'a' : 'b');
}

// A stand-in for an amount: given or not, a number or not, "0" kept.
std::string StandInAmount(const std::string& Text, bool Upper) {
  const std::string t = rtl::Trim(Text);
  if (t.empty()) return "";
  if (Upper && t == "0") return "0";
  app::TSearchConditions alone;
  alone.A = t;
  return app::BuildSearchWhere(alone).Error.empty() ? "1" : "x";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::vector<std::string> f = Fields(Data + 1, Size - 1);
  app::TSearchConditions typed;
  typed.Kind = Data[0] % 4;
  typed.L = f[0], typed.R = f[1], typed.LH = f[2], typed.RH = f[3], typed.T = f[4], typed.A = f[5], typed.B = f[6];
  app::TSearchConditions standIn;
  standIn.Kind = typed.Kind;
  StandInPair(typed.L, typed.R, standIn.L, standIn.R);
  StandInPair(typed.LH, typed.RH, standIn.LH, standIn.RH);
  standIn.T = Mark(!typed.T.empty(), 't');
  standIn.A = StandInAmount(typed.A, false);
  standIn.B = StandInAmount(typed.B, true);

  const app::TSearchWhere w = app::BuildSearchWhere(typed);
  const app::TSearchWhere s = app::BuildSearchWhere(standIn);
  if (w.Where != s.Where || w.Error != s.Error || w.Params.size() != s.Params.size()) __builtin_trap();
  if (w.Where.find('\'') != std::string::npos || w.Where.find(';') != std::string::npos) __builtin_trap();
  // Every typed code and description comes back whole as a parameter.
  for (size_t i = 0; i < w.Params.size(); ++i) {
    const auto& [name, value] = w.Params[i];
    if (name != s.Params[i].first) __builtin_trap();
    if (value.Type() != db::varString) continue;
    const std::string text = value.AsString();
    const bool known = text == typed.L || text == typed.R || text == typed.LH || text == typed.RH ||
                       text == "%" + typed.T + "%";
    if (!known) __builtin_trap();
  }
  return 0;
}

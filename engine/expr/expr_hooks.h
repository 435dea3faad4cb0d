// The two engine-wide facts the parser needs from the engine manager: the custom
// functions registered with the engine and the data file extension of tables (a
// qualifier written as a file name names its table). Both come from the engine manager
// unless a lookup or extension is installed in their place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace kolvex {

// What the parser and the verifier need of a custom function's definition.
struct TKOLVEXCustomFunctionSignature {
  static constexpr int MaxParams = 64;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;
  // (data type, sub-type) of each parameter; the verifier checks the arguments by them.
  std::array<std::pair<uint8_t, uint8_t>, MaxParams> ParamDefinitions{};
};

// Finds a custom function by name, ignoring case; false when there is none.
using pKOLVEXCustomFunctionLookup =
    std::function<bool(const std::string& Name, TKOLVEXCustomFunctionSignature& Signature)>;

// Installs the lookup (an empty function removes it).
void SetCustomFunctionLookup(pKOLVEXCustomFunctionLookup Lookup);
// Looks a name up through the installed lookup, else among the engine's custom functions.
bool FindCustomFunction(const std::string& Name, TKOLVEXCustomFunctionSignature& Signature);

// The data file extension with its dot.
void SetExprDataExtension(const std::string& Extension);
std::string GetExprDataExtension();

}  // namespace kolvex

// The two engine-wide facts the parser needs from the engine manager: the custom
// functions registered with the engine and the data file extension of tables (a
// qualifier written as a file name names its table). The engine installs them once,
// while it is inactive; until then no custom function exists and the extension is ".dat".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kolvex {

// What the parser needs of a custom function's definition.
struct TKOLVEXCustomFunctionSignature {
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;
};

// Finds a custom function by name, ignoring case; false when there is none.
using pKOLVEXCustomFunctionLookup =
    std::function<bool(const std::string& Name, TKOLVEXCustomFunctionSignature& Signature)>;

// Installs the lookup (an empty function removes it).
void SetCustomFunctionLookup(pKOLVEXCustomFunctionLookup Lookup);
// Looks a name up through the installed lookup; false when none is installed.
bool FindCustomFunction(const std::string& Name, TKOLVEXCustomFunctionSignature& Signature);

// The data file extension with its dot.
void SetExprDataExtension(const std::string& Extension);
std::string GetExprDataExtension();

}  // namespace kolvex

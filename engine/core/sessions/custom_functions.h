// Custom functions that filters and SQL may call: the definition record the
// application's hook hands to the engine manager, and the lookups and the call over the
// engine manager's definitions (FFunctionDefinitions, loaded by Initialize through the
// get-custom-functions hook and freed by Reset).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kolvex {

class TKOLVEXEngineManager;
struct TKOLVEXEngineParts;
struct TKOLVEXFieldDefinition;

// One custom function: its name, result type and parameter types (data type and
// sub-type codes of data_types.h). The get-custom-functions hook allocates each with new;
// the engine frees it with FreeFunctionDefinition.
struct TKOLVEXFunctionDefinition {
  static constexpr size_t MaxNameLength = 128;  // bytes
  static constexpr int MaxParams = 64;

  std::string FunctionName;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;  // at most MaxParams
  // (data type, sub-type) per parameter; pairs beyond ParamCount are zero.
  std::array<std::pair<uint8_t, uint8_t>, MaxParams> ParamDefinitions{};
};

// The routine the engine manager's Reset calls to free a definition (TKOLVEXEngineParts).
void InstallFunctionParts(TKOLVEXEngineParts& Parts);
void FreeFunctionDefinition(TKOLVEXFunctionDefinition* Definition);

// Positions 1 .. FFunctionCount; nil for 0 or a position above the count.
const TKOLVEXFunctionDefinition* GetFunctionDefinitionByPos(const TKOLVEXEngineManager& Manager,
                                                            uint16_t FunctionIndex);
// The first definition, in position order, whose name equals NameOfFunction without
// regard to case; nil when none.
const TKOLVEXFunctionDefinition* GetFunctionDefinitionByName(const TKOLVEXEngineManager& Manager,
                                                             std::string_view NameOfFunction);

// Sets ResultBuffer to nil, then calls the custom-function hook when there is one. The
// hook allocates ResultBuffer with std::malloc (the caller frees it with std::free); a
// nil ResultBuffer is NULL. The hook's exceptions pass to the caller.
void CustomFunction(const TKOLVEXEngineManager& Manager, const std::string& FunctionName,
                    int32_t ParamCount, const TKOLVEXFieldDefinition* ParamDefinitions,
                    const uint8_t* ParamValues, uint8_t ResultType, uint8_t ResultSubType,
                    int32_t& ResultSize, uint8_t*& ResultBuffer);

}  // namespace kolvex

// The registry of custom functions that filters and SQL may call: their definitions,
// read through the application's hook when the engine starts, and the call itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvex {

struct TKOLVEXFieldDefinition;

// One custom function: its name, result type and parameter types (data type and
// sub-type codes of data_types.h).
struct TKOLVEXFunctionDefinition {
  static constexpr size_t MaxNameLength = 128;  // bytes
  static constexpr int MaxParams = 64;

  std::string FunctionName;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;
  // (data type, sub-type) per parameter; pairs beyond ParamCount are zero.
  std::array<std::pair<uint8_t, uint8_t>, MaxParams> ParamDefinitions{};
};

// Calls a custom function. The hook allocates ResultBuffer (and sets ResultSize) for a
// value; a ResultBuffer left empty means NULL.
using pKOLVEXCustomFunctionCallback = void (*)(
    void* ClientData, const std::string& FunctionName, uint8_t ParamCount,
    const TKOLVEXFieldDefinition* ParamDefinitions, const uint8_t* ParamValues,
    uint8_t ResultType, uint8_t ResultSubType, uint32_t& ResultSize,
    std::unique_ptr<uint8_t[]>& ResultBuffer);
// Appends one definition per function, at most MaxCount.
using pKOLVEXGetCustomFunctionsCallback = void (*)(void* ClientData,
                                                   std::vector<TKOLVEXFunctionDefinition>& Definitions,
                                                   uint16_t MaxCount);

// The engine manager's custom functions. The engine manager holds one: Initialize calls
// LoadFunctionDefinitions, Reset calls FreeFunctionDefinitions.
class TKOLVEXCustomFunctions {
 public:
  static constexpr uint16_t MaxFunctionDefinitions = 1023;

  TKOLVEXCustomFunctions() = default;
  TKOLVEXCustomFunctions(const TKOLVEXCustomFunctions&) = delete;
  TKOLVEXCustomFunctions& operator=(const TKOLVEXCustomFunctions&) = delete;

  // A nil Callback removes the hook.
  void SetCustomFunctionCallback(void* ClientData, pKOLVEXCustomFunctionCallback Callback);
  void SetGetCustomFunctionsCallback(void* ClientData, pKOLVEXGetCustomFunctionsCallback Callback);

  // Clears the result, then calls the hook when there is one. The hook's exceptions pass
  // to the caller.
  void CustomFunction(const std::string& FunctionName, uint8_t ParamCount,
                      const TKOLVEXFieldDefinition* ParamDefinitions, const uint8_t* ParamValues,
                      uint8_t ResultType, uint8_t ResultSubType, uint32_t& ResultSize,
                      std::unique_ptr<uint8_t[]>& ResultBuffer) const;

  // Reads the definitions through the get-custom-functions hook (none without a hook).
  // Names are cut to 128 bytes at a character boundary, parameter counts to 64, and at
  // most 1,023 definitions are kept.
  void LoadFunctionDefinitions();
  void FreeFunctionDefinitions();

  uint16_t FunctionCount() const { return static_cast<uint16_t>(FFunctionDefinitions.size()); }
  // Positions 1 .. FunctionCount; nil for 0 or a position above the count.
  const TKOLVEXFunctionDefinition* GetFunctionDefinitionByPos(uint16_t FunctionIndex) const;
  // The first definition whose name equals NameOfFunction without regard to case.
  const TKOLVEXFunctionDefinition* GetFunctionDefinitionByName(std::string_view NameOfFunction) const;

 private:
  void* FCustomFunctionClient = nullptr;
  pKOLVEXCustomFunctionCallback FCustomFunction = nullptr;
  void* FGetCustomFunctionsClient = nullptr;
  pKOLVEXGetCustomFunctionsCallback FGetCustomFunctions = nullptr;
  std::vector<TKOLVEXFunctionDefinition> FFunctionDefinitions;
};

}  // namespace kolvex

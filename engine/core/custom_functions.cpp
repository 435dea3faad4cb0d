// The custom-function registry: definitions read through the application's hook and
// the dispatch of a call.
#include "engine/core/custom_functions.h"

#include <algorithm>

#include "engine/core/locale.h"

namespace kolvex {

// Keeps two application hooks and a list of function definitions. LoadFunctionDefinitions fills
// the list through one hook and the two lookups read it, while CustomFunction passes a call to the
// other hook without consulting the list. Pointers returned by the lookups go stale once
// definitions are loaded again or freed.
void TKOLVEXCustomFunctions::SetCustomFunctionCallback(void* ClientData,
                                                       pKOLVEXCustomFunctionCallback Callback) {
  FCustomFunctionClient = ClientData;
  FCustomFunction = Callback;
}

void TKOLVEXCustomFunctions::SetGetCustomFunctionsCallback(
    void* ClientData, pKOLVEXGetCustomFunctionsCallback Callback) {
  FGetCustomFunctionsClient = ClientData;
  FGetCustomFunctions = Callback;
}

void TKOLVEXCustomFunctions::CustomFunction(const std::string& FunctionName, uint8_t ParamCount,
                                            const TKOLVEXFieldDefinition* ParamDefinitions,
                                            const uint8_t* ParamValues, uint8_t ResultType,
                                            uint8_t ResultSubType, uint32_t& ResultSize,
                                            std::unique_ptr<uint8_t[]>& ResultBuffer) const {
  // Cleared first, so that without a hook the caller sees NULL and not an earlier result.
  ResultBuffer.reset();
  ResultSize = 0;
  if (FCustomFunction == nullptr) return;
  FCustomFunction(FCustomFunctionClient, FunctionName, ParamCount, ParamDefinitions, ParamValues,
                  ResultType, ResultSubType, ResultSize, ResultBuffer);
}

void TKOLVEXCustomFunctions::LoadFunctionDefinitions() {
  FFunctionDefinitions.clear();
  if (FGetCustomFunctions == nullptr) return;
  // The hook fills a local list, so if it throws, the registry stays empty and not half filled.
  std::vector<TKOLVEXFunctionDefinition> defs;
  FGetCustomFunctions(FGetCustomFunctionsClient, defs, MaxFunctionDefinitions);
  if (defs.size() > MaxFunctionDefinitions) defs.resize(MaxFunctionDefinitions);
  for (TKOLVEXFunctionDefinition& d : defs) {
    d.FunctionName.resize(Utf8CutLength(d.FunctionName, TKOLVEXFunctionDefinition::MaxNameLength));
    // A count of 70 becomes 64, which keeps later walks over ParamDefinitions inside the array.
    d.ParamCount = std::min<uint8_t>(d.ParamCount, TKOLVEXFunctionDefinition::MaxParams);
    for (int i = d.ParamCount; i < TKOLVEXFunctionDefinition::MaxParams; ++i)
      d.ParamDefinitions[i] = {0, 0};
  }
  FFunctionDefinitions = std::move(defs);
}

void TKOLVEXCustomFunctions::FreeFunctionDefinitions() { FFunctionDefinitions.clear(); }

const TKOLVEXFunctionDefinition* TKOLVEXCustomFunctions::GetFunctionDefinitionByPos(
    uint16_t FunctionIndex) const {
  if (FunctionIndex == 0 || FunctionIndex > FFunctionDefinitions.size()) return nullptr;
  // Positions start at 1: with three definitions, position 3 reads index 2 and position 4 has
  // already returned nullptr.
  return &FFunctionDefinitions[FunctionIndex - 1];
}

const TKOLVEXFunctionDefinition* TKOLVEXCustomFunctions::GetFunctionDefinitionByName(
    std::string_view NameOfFunction) const {
  // Loading does not reject duplicate names, so the order in which the hook delivers them decides
  // which one is found.
  for (const TKOLVEXFunctionDefinition& d : FFunctionDefinitions)
    if (CompareNames(d.FunctionName, NameOfFunction) == 0) return &d;
  return nullptr;
}

}  // namespace kolvex

// Custom functions: freeing, looking up and calling the engine manager's definitions.
#include "engine/core/sessions/custom_functions.h"

#include "engine/core/sessions/engine_manager.h"
#include "engine/core/text/locale.h"

namespace kolvex {

// Gives the engine manager its routine for freeing function definitions, and finds and calls the
// functions it holds. Both lookups read the manager's slots, the one by name going through the one
// by position, and a call is passed straight on to the manager.
void InstallFunctionParts(TKOLVEXEngineParts& Parts) {
  Parts.FreeFunctionDefinition = FreeFunctionDefinition;
}

void FreeFunctionDefinition(TKOLVEXFunctionDefinition* Definition) { delete Definition; }

// Positions start at 1 and slots at 0, so position 1 reads slot 0. Position 0 must be turned away
// before the subtraction. The result still belongs to the manager.
const TKOLVEXFunctionDefinition* GetFunctionDefinitionByPos(const TKOLVEXEngineManager& Manager,
                                                            uint16_t FunctionIndex) {
  if (FunctionIndex == 0 || FunctionIndex > Manager.FunctionCount() ||
      FunctionIndex > TKOLVEXEngineManager::MAX_FUNCTIONS)
    return nullptr;
  return Manager.FunctionDefinition(FunctionIndex - 1);
}

// Scans from position 1 upwards, so the earlier of two equal names wins.
const TKOLVEXFunctionDefinition* GetFunctionDefinitionByName(const TKOLVEXEngineManager& Manager,
                                                             std::string_view NameOfFunction) {
  for (uint16_t i = 1; i <= Manager.FunctionCount(); ++i) {
    const TKOLVEXFunctionDefinition* d = GetFunctionDefinitionByPos(Manager, i);
    // A hook may leave a slot empty; it holds no function.
    if (d != nullptr && CompareNames(d->FunctionName, NameOfFunction) == 0) return d;
  }
  return nullptr;
}

void CustomFunction(const TKOLVEXEngineManager& Manager, const std::string& FunctionName,
                    int32_t ParamCount, const TKOLVEXFieldDefinition* ParamDefinitions,
                    const uint8_t* ParamValues, uint8_t ResultType, uint8_t ResultSubType,
                    int32_t& ResultSize, uint8_t*& ResultBuffer) {
  Manager.CustomFunction(FunctionName, ParamCount, ParamDefinitions, ParamValues, ResultType,
                         ResultSubType, ResultSize, ResultBuffer);
}

}  // namespace kolvex

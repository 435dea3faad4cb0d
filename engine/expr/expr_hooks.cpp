// The engine-wide custom-function lookup and data extension the parser reads.
#include "engine/expr/expr_hooks.h"

#include <mutex>

#include "engine/core/sessions/custom_functions.h"
#include "engine/core/sessions/engine_manager.h"

namespace kolvex {
namespace {

// Serves the two engine-wide settings of expression parsing, the custom-function lookup and the
// data extension, each from an installed override or else from the engine manager. Both overrides
// sit in function-local statics, created on first use, and one shared mutex guards them. The
// setters store under that mutex; the readers copy the override out under it and turn to the
// lookup or the engine manager only after releasing it.
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
pKOLVEXCustomFunctionLookup& LookupSlot() {
  static pKOLVEXCustomFunctionLookup lookup;
  return lookup;
}
// Empty: the engine manager's data extension.
std::string& ExtensionSlot() {
  static std::string extension;
  return extension;
}

// The functions the application registered with the engine (loaded by Initialize).
bool FindEngineFunction(const std::string& Name, TKOLVEXCustomFunctionSignature& Signature) {
  const TKOLVEXFunctionDefinition* d = GetFunctionDefinitionByName(*GetEngineManager(), Name);
  // The caller's signature is left untouched when the name is unknown.
  if (d == nullptr) return false;
  Signature.ResultType = d->ResultType;
  Signature.ResultSubType = d->ResultSubType;
  Signature.ParamCount = d->ParamCount;
  // All slots are copied, not just ParamCount of them, so a reused signature keeps no parameter
  // from an earlier lookup.
  for (int i = 0; i < TKOLVEXCustomFunctionSignature::MaxParams; ++i)
    Signature.ParamDefinitions[i] = d->ParamDefinitions[i];
  return true;
}

}  // namespace

void SetCustomFunctionLookup(pKOLVEXCustomFunctionLookup Lookup) {
  std::lock_guard<std::mutex> guard(HookMutex());
  LookupSlot() = std::move(Lookup);
}

bool FindCustomFunction(const std::string& Name, TKOLVEXCustomFunctionSignature& Signature) {
  pKOLVEXCustomFunctionLookup lookup;
  {
    std::lock_guard<std::mutex> guard(HookMutex());
    // The lookup is copied and then called without the mutex. The mutex is not recursive, so a
    // lookup that called back into these functions under it would deadlock.
    lookup = LookupSlot();
  }
  return lookup ? lookup(Name, Signature) : FindEngineFunction(Name, Signature);
}

void SetExprDataExtension(const std::string& Extension) {
  std::lock_guard<std::mutex> guard(HookMutex());
  ExtensionSlot() = Extension;
}

std::string GetExprDataExtension() {
  {
    std::lock_guard<std::mutex> guard(HookMutex());
    // The returned string is built before the guard unlocks, so a concurrent setter cannot change
    // it halfway.
    if (!ExtensionSlot().empty()) return ExtensionSlot();
  }
  return GetEngineManager()->Settings().DataExtension;
}

}  // namespace kolvex

// The engine-wide custom-function lookup and data extension the parser reads.
#include "engine/expr/expr_hooks.h"

#include <mutex>

namespace kolvex {
namespace {

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
pKOLVEXCustomFunctionLookup& LookupSlot() {
  static pKOLVEXCustomFunctionLookup lookup;
  return lookup;
}
std::string& ExtensionSlot() {
  static std::string extension = ".dat";
  return extension;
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
    lookup = LookupSlot();
  }
  return lookup && lookup(Name, Signature);
}

void SetExprDataExtension(const std::string& Extension) {
  std::lock_guard<std::mutex> guard(HookMutex());
  ExtensionSlot() = Extension;
}

std::string GetExprDataExtension() {
  std::lock_guard<std::mutex> guard(HookMutex());
  return ExtensionSlot();
}

}  // namespace kolvex

// Custom functions the application registers with the engine are known to filters
// without any further set-up.
#include "engine/expr/expr_hooks.h"

#include <gtest/gtest.h>

#include "engine/core/data_types.h"
#include "engine/core/engine_error.h"
#include "engine/core/sessions/custom_functions.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/expr/expr_parser.h"

namespace kolvex {
namespace {

// Registers one function, TaxOf, through the engine's callback and checks that name lookup and the
// filter parser both find it with no lookup installed. The callback hands its definition over when
// the manager is initialized, and the test ends by resetting the manager.
void OneFunction(void*, uint16_t& Count, TKOLVEXFunctionDefinition** Definitions, int32_t) {
  auto* d = new TKOLVEXFunctionDefinition;
  d->FunctionName = "TaxOf";
  d->ResultType = dtFloat;
  d->ResultSubType = sdtMoney;
  d->ParamCount = 1;
  d->ParamDefinitions[0] = {dtFloat, sdtMoney};
  Definitions[0] = d;
  Count = 1;
}

TEST(ExprHooks, RegisteredFunctionsAreFoundThroughTheEngine) {
  TKOLVEXEngineManager* m = GetEngineManager();
  m->Reset();
  m->SetGetCustomFunctionsCallback(nullptr, OneFunction);
  m->Initialize("kolvex.lck");

  TKOLVEXCustomFunctionSignature s;
  // The name was registered as TaxOf, so this also covers the case-insensitive match.
  ASSERT_TRUE(FindCustomFunction("TAXOF", s));
  EXPECT_EQ(s.ResultType, dtFloat);
  EXPECT_EQ(s.ParamCount, 1);
  EXPECT_EQ(s.ParamDefinitions[0].second, sdtMoney);
  EXPECT_FALSE(FindCustomFunction("NoSuchFunction", s));
  TKOLVEXExprParser parser;
  TKOLVEXExprTree tree(parser.ParseFilter("TaxOf(Amount) > 100"));
  EXPECT_NE(tree.get(), nullptr);
  // No extension was installed, so this value comes from the engine manager's settings.
  EXPECT_EQ(GetExprDataExtension(), ".dat");

  // After the reset the same name is unknown again, so nothing was cached on the expression side.
  m->Reset();
  m->SetGetCustomFunctionsCallback(nullptr, nullptr);
  EXPECT_FALSE(FindCustomFunction("TaxOf", s));
}

}  // namespace
}  // namespace kolvex

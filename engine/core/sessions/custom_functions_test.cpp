// Custom functions: the definitions the engine manager's hook hands over, their lookup and
// the calls through the custom-function hook.
#include "engine/core/sessions/custom_functions.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/data_types.h"
#include "engine/core/sessions/engine_manager.h"

namespace kolvex {
namespace {

// An engine manager that frees the definitions its hook hands over.
class FunctionManager : public TKOLVEXEngineManager {
 public:
  // The parts are set before Initialize loads the definitions. The second test calls through the
  // hook alone and does without them.
  FunctionManager() {
    TKOLVEXEngineParts parts;
    InstallFunctionParts(parts);
    SetEngineParts(parts);
  }
};

// Fills slots 0 and 2 but reports 3, so the count covers slots, gaps included. Lookup positions
// start at one: slot 0 is position 1 and slot 2 is position 3.
void TwoFunctions(void*, uint16_t& count, TKOLVEXFunctionDefinition** defs, int32_t capacity) {
  EXPECT_EQ(capacity, 1023);
  auto* f = new TKOLVEXFunctionDefinition;
  f->FunctionName = "MyFunc";
  f->ResultType = dtInteger;
  f->ParamCount = 1;
  f->ParamDefinitions[0] = {dtString, 0};
  defs[0] = f;
  // Copied before the rename, so both definitions share the result type and the parameter. Both
  // objects pass to the manager.
  defs[2] = new TKOLVEXFunctionDefinition(*f);
  defs[2]->FunctionName = "Other";
  count = 3;  // the second slot left empty
}

void Doubler(void* client, const std::string& name, int32_t count, const TKOLVEXFieldDefinition*,
             const uint8_t* values, uint8_t type, uint8_t, int32_t& size, uint8_t*& result) {
  *static_cast<std::string*>(client) = name;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(type, dtSmallInt);
  // Returning with the result untouched is how this hook reports NULL.
  if (values[0] == 0) return;  // NULL
  size = 1;
  // Allocated with malloc because the test releases it with std::free.
  result = static_cast<uint8_t*>(std::malloc(1));
  result[0] = static_cast<uint8_t>(values[0] * 2);
}

TEST(CustomFunctions, DefinitionsLoadedAndFound) {
  FunctionManager m;
  m.SetGetCustomFunctionsCallback(nullptr, TwoFunctions);
  m.Initialize("kolvex.lck");
  ASSERT_EQ(m.FunctionCount(), 3);
  EXPECT_EQ(GetFunctionDefinitionByPos(m, 0), nullptr);
  EXPECT_EQ(GetFunctionDefinitionByPos(m, 2), nullptr);
  // One past the three reported slots.
  EXPECT_EQ(GetFunctionDefinitionByPos(m, 4), nullptr);
  const TKOLVEXFunctionDefinition* f = GetFunctionDefinitionByName(m, "myfunc");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, GetFunctionDefinitionByPos(m, 1));
  EXPECT_EQ(f->ResultType, dtInteger);
  EXPECT_EQ(GetFunctionDefinitionByName(m, "OTHER"), GetFunctionDefinitionByPos(m, 3));
  EXPECT_EQ(GetFunctionDefinitionByName(m, "none"), nullptr);
  m.Reset();  // frees the definitions (the address sanitizer sees a leak otherwise)
  EXPECT_EQ(GetFunctionDefinitionByPos(m, 1), nullptr);
  EXPECT_EQ(GetFunctionDefinitionByName(m, "myfunc"), nullptr);
}

TEST(CustomFunctions, CallPassesThroughAndNilMeansNull) {
  TKOLVEXEngineManager m;
  int32_t size = 99;
  uint8_t dummy = 7;
  // Starts out non-null, so the check after the call shows that it is cleared even with no hook
  // installed.
  uint8_t* result = &dummy;
  const uint8_t value[] = {21};
  CustomFunction(m, "MYFUNC", 1, nullptr, value, dtSmallInt, 0, size, result);
  EXPECT_EQ(result, nullptr);

  std::string seen;
  m.SetCustomFunctionCallback(&seen, Doubler);
  CustomFunction(m, "MYFUNC", 1, nullptr, value, dtSmallInt, 0, size, result);
  EXPECT_EQ(seen, "MYFUNC");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(result[0], 42);
  std::free(result);
  const uint8_t null[] = {0};
  // The pointer still holds the freed address here. Doubler returns early on the zero byte, so the
  // null expected next has to come from CustomFunction itself.
  CustomFunction(m, "MYFUNC", 1, nullptr, null, dtSmallInt, 0, size, result);
  EXPECT_EQ(result, nullptr);
}

}  // namespace
}  // namespace kolvex

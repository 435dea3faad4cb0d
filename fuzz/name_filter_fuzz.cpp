// The account picker's name filter: whatever the user types, the filter made of it must
// parse, verify and evaluate, and an account whose name is exactly the typed text must
// pass it (texts ending in a blank aside: stored names lose trailing blanks).
#include <cstdint>
#include <string>

#include "app/core/U_kamoku_SEL.h"
#include "engine/expr/expr_test_record.h"
#include "fuzz/fuzz_support.h"
#include "platform/rtl/text_encoding.h"

using namespace kolvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // An edit box holds one line of a name's width; the engine takes filters as C strings.
  std::string text(reinterpret_cast<const char*>(Data), std::min<size_t>(Size, 240));
  text = text.substr(0, text.find('\0'));
  test_record::Record record;
  record.columns.push_back({"科目名", dtString, 0, static_cast<int32_t>(text.size() + 1), 0, false,
                            test_record::TextBytes(text)});
  TKOLVEXExprParser parser;
  parser.FErrorCode = KOLVEX_INVALIDFILTER;
  parser.FErrorContext = "filter expression";
  TKOLVEXExprTree tree;
  bool passed = false;
  const bool refused = fuzz::Refused([&] {
    tree = TKOLVEXExprTree(parser.ParseFilter(app::KamokuNameFilter(text)));
    TKOLVEXExprVerifier verifier;
    test_record::SetFilterVerifier(verifier, record);
    verifier.VerifyExpression(tree.get(), false, true);
    ExpressionEvaluate(tree.get(), nullptr, &record, &test_record::Record::EvaluateField, 0);
    passed = test_record::Show(tree.get()) == "bool TRUE";
  });
  if (refused) __builtin_trap();
  if (!passed && rtl::IsValidUtf8(text) && (text.empty() || text.back() != ' ')) __builtin_trap();
  return 0;
}

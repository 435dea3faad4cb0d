// Filter and SQL-expression text. The first byte picks the settings, the rest is the text:
//  - as an SQL expression (the option set of a select list, a WHERE or a HAVING clause):
//    parsed, packed and unpacked again to the same tree (but for table qualifiers);
//  - as a filter against a record of every column type: parsed, verified, evaluated;
//  - as a filter of a cursor on a real table: added (with or without costs, case and
//    partial matching as the byte says), activated, and the table walked through it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_test_record.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_verifier.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

namespace {

// Texts past this length are cut: a filter or a clause is not a document.
constexpr size_t kMaxText = 4096;

// The packed form carries no table qualifier (peers rely on the format as it is).
void ClearAliases(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  Token->FSourceAlias.clear();
  ClearAliases(Token->FLeftExpToken);
  ClearAliases(Token->FRightExpToken);
  for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) ClearAliases(argument);
}

void AsSqlExpression(const std::string& Text, uint8_t Options) {
  TKOLVEXExprParser parser;
  parser.FErrorCode = KOLVEX_SQLPARSE;
  parser.FErrorContext = "SQL statement";
  parser.SetExpression(Text, 1, 1);
  parser.NextToken();
  TKOLVEXExprTree tree(parser.ParseExpression1(TKOLVEXParseOptions::FromBits(Options)));
  if (!tree) return;
  // What a client packs, a server must unpack to the same tree.
  std::vector<uint8_t> packed;
  const int32_t size = ExpressionPack(tree.get(), packed);
  TKOLVEXExprToken* back = nullptr;
  const int32_t used = ExpressionUnpack(packed.data(), size, back);
  TKOLVEXExprTree copy(back);
  ClearAliases(tree.get());
  if (used != size || !ExpressionEquals(tree.get(), copy.get())) __builtin_trap();
}

void AgainstRecord(const std::string& Text) {
  test_record::Record record;
  TKOLVEXExprParser parser;
  parser.FErrorCode = KOLVEX_INVALIDFILTER;
  parser.FErrorContext = "filter expression";
  TKOLVEXExprTree tree(parser.ParseFilter(Text));
  if (!tree) return;
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  verifier.VerifyExpression(tree.get(), false, true);
  ExpressionEvaluate(tree.get(), nullptr, &record, &test_record::Record::EvaluateField, 0);
}

// The table is made once; each input opens its own cursor on it.
fuzz::ScratchDatabase& Items() {
  static fuzz::ScratchDatabase* db = [] {
    auto* d = new fuzz::ScratchDatabase(fuzz::KeptFolder("filter"));
    fuzz::MakeItems(d->Db(), 14);
    return d;
  }();
  return *db;
}

void OnCursor(const std::string& Text, uint8_t Settings) {
  std::unique_ptr<TKOLVEXCursor> c = Items().Cursor("items");
  c->OpenCursor();
  int32_t handle = 0;
  fuzz::Refused([&] {
    c->FilterSet().AddFilter(nullptr, Text.c_str(), nullptr, false, nullptr, false,
                             (Settings & 2) != 0, (Settings & 4) != 0, (Settings & 8) != 0, handle);
    c->FilterSet().ActivateFilter(handle);
    fuzz::WalkTable(*c);
    c->FilterSet().DropFilter(handle);
  });
  fuzz::Refused([&] { c->CloseCursor(false); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t settings = Data[0];
  std::string text(reinterpret_cast<const char*>(Data) + 1, std::min(Size - 1, kMaxText));
  // The engine takes filter text as a C string.
  text = text.substr(0, text.find('\0'));
  static const uint8_t kOptionSets[] = {4, 39, 44, 37};
  fuzz::Refused([&] { AsSqlExpression(text, kOptionSets[settings & 3]); });
  fuzz::Refused([&] { AgainstRecord(text); });
  if ((settings & 0x10) == 0) OnCursor(text, settings);
  return 0;
}

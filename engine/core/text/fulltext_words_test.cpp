// Full-text words and custom functions: default parameters, word cutting in both modes,
// the text hooks, and the custom-function registry.
#include "engine/core/text/fulltext_words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "engine/core/sessions/custom_functions.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/data_types.h"

namespace kolvex {
namespace {

struct Word {
  std::string text;
  intptr_t object;
  bool operator==(const Word&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Word& w) {
  return os << "{" << w.text << ", " << w.object << "}";
}

std::vector<Word> Words(const TKOLVEXLocaleStringList& list) {
  std::vector<Word> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back({list.Strings(i), list.Objects(i)});
  return out;
}

std::vector<Word> Build(const TKOLVEXEngineManager& m, std::string_view text, bool occurrences,
                        bool partial, int32_t locale = 0) {
  TKOLVEXLocaleStringList list;
  list.SetLocaleID(locale);
  list.Add("stale");
  BuildWordList(m, "T", "F", text.data(), static_cast<uint32_t>(text.size()), list,
                GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars(), occurrences,
                partial);
  return Words(list);
}

TEST(FullTextDefaults, StopWordsAndCharacterSets) {
  TKOLVEXLocaleStringList stop;
  stop.Add("KEEP");
  TKOLVEXCharSet space, include;
  GetDefaultTextIndexParams(stop, space, include);
  ASSERT_EQ(stop.Count(), 23);  // not cleared first
  EXPECT_EQ(stop.Strings(0), "A");
  EXPECT_EQ(stop.Strings(22), "WILL");
  EXPECT_EQ(DefaultStopWords().size(), 22u);

  EXPECT_EQ(space, GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(include, GetDefaultTextIndexIncludeChars());
  for (int c = 0; c < 256; ++c) {
    const bool inSpace = (c >= 1 && c <= 32) || (c >= 42 && c <= 47) || (c >= 58 && c <= 62) ||
                         c == 92 || c == 96;
    const bool inInclude = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || (c >= 128 && c <= 254);
    EXPECT_EQ(space.Contains(static_cast<uint8_t>(c)), inSpace) << c;
    EXPECT_EQ(include.Contains(static_cast<uint8_t>(c)), inInclude) << c;
  }
}

TEST(BuildWordList, Cases) {
  TKOLVEXEngineManager hooks;
  const std::string long70(70, 'x');
  const std::string jp = "\xE4\xBC\x9A\xE8\xA8\x88";  // 会計
  std::string jp21;  // 21 characters of three bytes: 63 bytes
  for (int i = 0; i < 21; ++i) jp21 += "\xE3\x81\x82";
  struct Case {
    std::string text;
    bool occurrences, partial;
    std::vector<Word> words;
  };
  const Case cases[] = {
      {"Hello, world-wide WEB!", false, false,
       {{"Hello", 0}, {"WEB", 18}, {"wide", 13}, {"world", 7}}},
      {"data*", false, true, {{"data*", 0}}},
      {"data*", false, false, {{"data", 0}}},
      {long70, false, false, {{std::string(61, 'x'), 0}}},
      {"a b A", true, false, {{"a", 2}, {"b", 1}}},
      {"  ", false, false, {}},
      {"x.y x", false, false, {{"x", 0}, {"y", 2}}},  // a later equal word keeps the first
      // Japanese: a whole run of kana is one word, cut at the last whole character.
      {jp + " " + jp21, false, false, {{std::string(jp21, 0, 60), 7}, {jp, 0}}},
      // A stray byte of 255 is in neither set and is skipped inside the word.
      {"ab\xFF" "cd", false, false, {{"abcd", 0}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Build(hooks, c.text, c.occurrences, c.partial), c.words) << c.text;
}

TEST(BuildWordList, OccurrenceCountStopsAt65535) {
  TKOLVEXEngineManager hooks;
  std::string text;
  for (int i = 0; i < 70000; ++i) text += "w ";
  EXPECT_EQ(Build(hooks, text, true, false), (std::vector<Word>{{"w", 65535}}));
}

TEST(BuildWordList, CustomSetsNeverSplitACharacter) {
  TKOLVEXEngineManager hooks;
  // A continuation byte among the space characters must not cut あ (E3 81 82) apart:
  // the whole character separates words instead.
  TKOLVEXCharSet space = GetDefaultTextIndexSpaceChars();
  space.Include(0x81);
  TKOLVEXCharSet include = GetDefaultTextIndexIncludeChars();
  TKOLVEXLocaleStringList list;
  const std::string text = "ab\xE3\x81\x82" "cd";
  BuildWordList(hooks, "T", "F", text.data(), static_cast<uint32_t>(text.size()), list, space,
                include, false, false);
  EXPECT_EQ(Words(list), (std::vector<Word>{{"ab", 0}, {"cd", 5}}));
  // A character with a byte outside the include set is left out whole.
  include = GetDefaultTextIndexIncludeChars();
  include.Exclude(0x82);
  BuildWordList(hooks, "T", "F", text.data(), static_cast<uint32_t>(text.size()), list,
                GetDefaultTextIndexSpaceChars(), include, false, false);
  EXPECT_EQ(Words(list), (std::vector<Word>{{"abcd", 0}}));
  // The buffer ends inside a character: the cut piece is no part of the word.
  BuildWordList(hooks, "T", "F", text.data(), 4, list, GetDefaultTextIndexSpaceChars(),
                GetDefaultTextIndexIncludeChars(), false, false);
  EXPECT_EQ(Words(list), (std::vector<Word>{{"ab", 0}}));
}

// --- hooks ------------------------------------------------------------------------------

void DropShortWords(void* client, const std::string& table, const std::string& field,
                    const std::string& token, bool& include) {
  ++*static_cast<int*>(client);
  EXPECT_EQ(table, "T");
  EXPECT_EQ(field, "F");
  include = token.size() > 2;
}

void RaisingTokenFilter(void*, const std::string&, const std::string&, const std::string&, bool& include) {
  include = false;
  throw std::runtime_error("hook failed");
}

void UntouchedTokenFilter(void*, const std::string&, const std::string&, const std::string&, bool&) {}

void Prefix(void* client, const std::string&, const std::string&, std::string& text) {
  text = *static_cast<std::string*>(client) + text;
}

void RaisingFilter(void*, const std::string&, const std::string&, std::string& text) {
  text = "changed";
  throw 42;
}

TEST(TextIndexHooks, TokenFilter) {
  TKOLVEXEngineManager hooks;
  int calls = 0;
  hooks.SetTextIndexTokenFilterCallback(&calls, DropShortWords);
  EXPECT_EQ(Build(hooks, "an apple is red", false, false),
            (std::vector<Word>{{"apple", 3}, {"red", 12}}));
  EXPECT_EQ(calls, 4);
  hooks.SetTextIndexTokenFilterCallback(nullptr, RaisingTokenFilter);
  EXPECT_EQ(Build(hooks, "an apple", false, false), (std::vector<Word>{{"an", 0}, {"apple", 3}}));
  hooks.SetTextIndexTokenFilterCallback(nullptr, UntouchedTokenFilter);
  EXPECT_EQ(Build(hooks, "an apple", false, false), (std::vector<Word>{{"an", 0}, {"apple", 3}}));
  hooks.SetTextIndexTokenFilterCallback(nullptr, nullptr);
  bool include = false;
  TextIndexTokenFilter(hooks, "T", "F", "x", include);
  EXPECT_TRUE(include);
}

TEST(TextIndexHooks, TextFilter) {
  TKOLVEXEngineManager hooks;
  std::string out = "untouched";
  EXPECT_FALSE(TextIndexFilter(hooks, "T", "F", "abc", out));
  EXPECT_EQ(out, "untouched");
  std::string prefix = "pre-";
  hooks.SetTextIndexFilterCallback(&prefix, Prefix);
  EXPECT_TRUE(TextIndexFilter(hooks, "T", "F", std::string_view("abc\0d", 5), out));
  EXPECT_EQ(out, std::string("pre-abc\0d", 9));
  hooks.SetTextIndexFilterCallback(nullptr, RaisingFilter);
  out = "untouched";
  EXPECT_FALSE(TextIndexFilter(hooks, "T", "F", "abc", out));
  EXPECT_EQ(out, "untouched");
}

// --- custom functions -------------------------------------------------------------------

// An engine manager that frees the definitions its hook hands over.
class FunctionManager : public TKOLVEXEngineManager {
 public:
  FunctionManager() {
    TKOLVEXEngineParts parts;
    InstallFunctionParts(parts);
    SetEngineParts(parts);
  }
};

void TwoFunctions(void*, uint16_t& count, TKOLVEXFunctionDefinition** defs, int32_t capacity) {
  EXPECT_EQ(capacity, 1023);
  auto* f = new TKOLVEXFunctionDefinition;
  f->FunctionName = "MyFunc";
  f->ResultType = dtInteger;
  f->ParamCount = 1;
  f->ParamDefinitions[0] = {dtString, 0};
  defs[0] = f;
  defs[2] = new TKOLVEXFunctionDefinition(*f);
  defs[2]->FunctionName = "Other";
  count = 3;  // the second slot left empty
}

void Doubler(void* client, const std::string& name, int32_t count, const TKOLVEXFieldDefinition*,
             const uint8_t* values, uint8_t type, uint8_t, int32_t& size, uint8_t*& result) {
  *static_cast<std::string*>(client) = name;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(type, dtSmallInt);
  if (values[0] == 0) return;  // NULL
  size = 1;
  result = static_cast<uint8_t*>(std::malloc(1));
  result[0] = static_cast<uint8_t>(values[0] * 2);
}

TEST(CustomFunctions, DefinitionsLoadedAndFound) {
  FunctionManager m;
  m.SetGetCustomFunctionsCallback(nullptr, TwoFunctions);
  m.Initialize("kolvex.lck");
  ASSERT_EQ(m.FFunctionCount, 3);
  EXPECT_EQ(GetFunctionDefinitionByPos(m, 0), nullptr);
  EXPECT_EQ(GetFunctionDefinitionByPos(m, 2), nullptr);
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
  CustomFunction(m, "MYFUNC", 1, nullptr, null, dtSmallInt, 0, size, result);
  EXPECT_EQ(result, nullptr);
}

}  // namespace
}  // namespace kolvex

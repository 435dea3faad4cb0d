// Full-text words: default parameters, word cutting in both modes and the text hooks.
#include "engine/core/text/fulltext_words.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kolvex {
namespace {

// One list entry as a comparable value, so that a whole word list can be checked in a single
// expectation, order included.
struct Word {
  std::string text;
  intptr_t object;
  bool operator==(const Word&) const = default;
};

// Lets the test library print the entries readably when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Word& w) {
  return os << "{" << w.text << ", " << w.object << "}";
}

std::vector<Word> Words(const TKOLVEXLocaleStringList& list) {
  std::vector<Word> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back({list.Strings(i), list.Objects(i)});
  return out;
}

// Cuts the text with the default sets and returns the resulting entries in list order. The "stale"
// entry added beforehand must vanish, so each test built on this helper also checks that the list
// is emptied first.
std::vector<Word> Build(const TKOLVEXTextIndexHooks& m, std::string_view text, bool occurrences,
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
  // One entry kept plus 22 added. The list orders its words, so KEEP falls between A and WILL,
  // which remain first and last.
  ASSERT_EQ(stop.Count(), 23);  // not cleared first
  EXPECT_EQ(stop.Strings(0), "A");
  EXPECT_EQ(stop.Strings(22), "WILL");
  EXPECT_EQ(DefaultStopWords().size(), 22u);

  EXPECT_EQ(space, GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(include, GetDefaultTextIndexIncludeChars());
  // Goes through all 256 codes against ranges written out by number, so an extra character fails
  // the test as well as a missing one. Codes 0 and 255 belong to neither set.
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
  TKOLVEXTextIndexHooks hooks;
  const std::string long70(70, 'x');
  const std::string jp = "\xE4\xBC\x9A\xE8\xA8\x88";  // 会計
  std::string jp21;  // 21 characters of three bytes: 63 bytes
  for (int i = 0; i < 21; ++i) jp21 += "\xE3\x81\x82";
  struct Case {
    std::string text;
    bool occurrences, partial;
    std::vector<Word> words;
  };
  // Expected words stand in list order, not text order, and the offsets count bytes. In the first
  // case "world" starts at 7, behind the comma and the blank; the exclamation mark is in neither
  // set and leaves WEB whole. In the Japanese case the kana word starts at 7, after two three-byte
  // characters and a blank, and 20 of its 21 characters fit into 61 bytes.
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
  TKOLVEXTextIndexHooks hooks;
  std::string text;
  // 70000 occurrences exceed the limit, so the count must stop there and not run on or wrap
  // around.
  for (int i = 0; i < 70000; ++i) text += "w ";
  EXPECT_EQ(Build(hooks, text, true, false), (std::vector<Word>{{"w", 65535}}));
}

TEST(BuildWordList, CustomSetsNeverSplitACharacter) {
  TKOLVEXTextIndexHooks hooks;
  // A continuation byte among the space characters must not cut あ (E3 81 82) apart:
  // the whole character separates words instead.
  TKOLVEXCharSet space = GetDefaultTextIndexSpaceChars();
  // 0x81 is the middle byte of the character in the text, so a cutter working byte by byte would
  // leave stray pieces of it in the words.
  space.Include(0x81);
  TKOLVEXCharSet include = GetDefaultTextIndexIncludeChars();
  TKOLVEXLocaleStringList list;
  const std::string text = "ab\xE3\x81\x82" "cd";
  BuildWordList(hooks, "T", "F", text.data(), static_cast<uint32_t>(text.size()), list, space,
                include, false, false);
  // "cd" starts at 5: two letters and then the three bytes of the separating character.
  EXPECT_EQ(Words(list), (std::vector<Word>{{"ab", 0}, {"cd", 5}}));
  // A character with a byte outside the include set is left out whole.
  include = GetDefaultTextIndexIncludeChars();
  include.Exclude(0x82);
  BuildWordList(hooks, "T", "F", text.data(), static_cast<uint32_t>(text.size()), list,
                GetDefaultTextIndexSpaceChars(), include, false, false);
  // Here the character is only skipped, not a separator, so the letters on both sides join into
  // one word that starts at 0.
  EXPECT_EQ(Words(list), (std::vector<Word>{{"abcd", 0}}));
  // The buffer ends inside a character: the cut piece is no part of the word.
  BuildWordList(hooks, "T", "F", text.data(), 4, list, GetDefaultTextIndexSpaceChars(),
                GetDefaultTextIndexIncludeChars(), false, false);
  EXPECT_EQ(Words(list), (std::vector<Word>{{"ab", 0}}));
}

// --- hooks ------------------------------------------------------------------------------

void DropShortWords(void* client, const std::string& table, const std::string& field,
                    const std::string& token, bool& include) {
  // The client object is the test's call counter, which also shows that the pointer is handed back
  // unchanged.
  ++*static_cast<int*>(client);
  EXPECT_EQ(table, "T");
  EXPECT_EQ(field, "F");
  include = token.size() > 2;
}

void RaisingTokenFilter(void*, const std::string&, const std::string&, const std::string&, bool& include) {
  // Vetoes the word before raising, so the word can only survive if the caller discards this
  // value.
  include = false;
  throw std::runtime_error("hook failed");
}

void UntouchedTokenFilter(void*, const std::string&, const std::string&, const std::string&, bool&) {}

void Prefix(void* client, const std::string&, const std::string&, std::string& text) {
  // Takes the prefix from the client object, so the result shows that both the object and the text
  // reached the hook.
  text = *static_cast<std::string*>(client) + text;
}

void RaisingFilter(void*, const std::string&, const std::string&, std::string& text) {
  // Changes the text first and then throws an int, which a handler for std::exception alone would
  // not catch.
  text = "changed";
  throw 42;
}

TEST(TextIndexHooks, TokenFilter) {
  TKOLVEXTextIndexHooks hooks;
  int calls = 0;
  hooks.TokenFilterClientData = &calls;
  hooks.TokenFilterCallback = DropShortWords;
  EXPECT_EQ(Build(hooks, "an apple is red", false, false),
            (std::vector<Word>{{"apple", 3}, {"red", 12}}));
  // The hook is asked once for each of the four words, including "an" and "is", which it drops for
  // having only two characters.
  EXPECT_EQ(calls, 4);
  hooks.TokenFilterClientData = nullptr;
  hooks.TokenFilterCallback = RaisingTokenFilter;
  EXPECT_EQ(Build(hooks, "an apple", false, false), (std::vector<Word>{{"an", 0}, {"apple", 3}}));
  hooks.TokenFilterClientData = nullptr;
  hooks.TokenFilterCallback = UntouchedTokenFilter;
  // The hook never sets the flag, so the words stay only because the cutter starts it as true.
  EXPECT_EQ(Build(hooks, "an apple", false, false), (std::vector<Word>{{"an", 0}, {"apple", 3}}));
  hooks.TokenFilterClientData = nullptr;
  hooks.TokenFilterCallback = nullptr;
  // Starts as false so that the true result must come from the function itself.
  bool include = false;
  TextIndexTokenFilter(hooks, "T", "F", "x", include);
  EXPECT_TRUE(include);
}

TEST(TextIndexHooks, TextFilter) {
  TKOLVEXTextIndexHooks hooks;
  std::string out = "untouched";
  EXPECT_FALSE(TextIndexFilter(hooks, "T", "F", "abc", out));
  EXPECT_EQ(out, "untouched");
  std::string prefix = "pre-";
  hooks.FilterClientData = &prefix;
  hooks.FilterCallback = Prefix;
  // The explicit length carries the zero byte along: 4 characters of prefix and 5 of text make the
  // 9 expected below.
  EXPECT_TRUE(TextIndexFilter(hooks, "T", "F", std::string_view("abc\0d", 5), out));
  EXPECT_EQ(out, std::string("pre-abc\0d", 9));
  hooks.FilterClientData = nullptr;
  hooks.FilterCallback = RaisingFilter;
  // Reset so that the last check can tell an untouched output from the "changed" text the hook
  // wrote before raising.
  out = "untouched";
  EXPECT_FALSE(TextIndexFilter(hooks, "T", "F", "abc", out));
  EXPECT_EQ(out, "untouched");
}

}  // namespace
}  // namespace kolvex

// Locales: the locale table, character maps, byte and collator comparisons, case
// mapping, character stepping and the locale-sorted string list.
#include "engine/core/text/locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/core/text/locale_string_list.h"
#include "platform/rtl/format_settings.h"

namespace kolvex {
namespace {

constexpr int32_t kJapanese = 1041;
constexpr int32_t kEnglishUS = 1033;

// A locale table as an engine keeps it: Populate fills it, Reset frees it again.
class LocaleTable : public TKOLVEXLocaleList {
 public:
  ~LocaleTable() { Reset(); }
  void Populate() { PopulateLocales(*this); }
  void Reset() {
    for (TKOLVEXLocale* l : Items) FreeLocale(l);
    Items.clear();
  }
  int Count() const { return static_cast<int>(Items.size()); }
  const TKOLVEXLocale* Locale(int i) const { return Items[i]; }
};

class LocaleTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_ = new LocaleTable();
    m_->Populate();
  }
  static void TearDownTestSuite() {
    delete m_;
    m_ = nullptr;
  }
  static LocaleTable* m_;
};
LocaleTable* LocaleTableTest::m_ = nullptr;

TEST_F(LocaleTableTest, ListStartsWithAnsiStandardAndIsSortedByName) {
  ASSERT_GT(m_->Count(), 50);
  EXPECT_EQ(m_->Locale(0)->FID, 0);
  EXPECT_EQ(m_->Locale(0)->FName, "ANSI Standard");
  EXPECT_EQ(m_->Locale(0)->FShortName, "ANSI");
  for (int i = 2; i < m_->Count(); ++i)
    EXPECT_LE(m_->Locale(i - 1)->FName, m_->Locale(i)->FName);
  EXPECT_EQ(ConvertIDToLocaleConstant(*m_, kJapanese), "Japanese (Japan)");
  EXPECT_EQ(ConvertIDToLocaleConstant(*m_, MakeLCID(MakeLangID(7, 1), 1)),
            "German (German Phone Book)");
}

TEST_F(LocaleTableTest, NamesAndIds) {
  EXPECT_EQ(ConvertLocaleConstantToID(*m_, "ansi standard"), 0);
  EXPECT_EQ(ConvertLocaleConstantToID(*m_, "japanese (JAPAN)"), kJapanese);
  EXPECT_EQ(ConvertLocaleConstantToID(*m_, "No Such Language"), 0);
  EXPECT_EQ(ConvertIDToLocaleConstant(*m_, 0x7777), "");
  EXPECT_TRUE(IsValidLocaleConstant(*m_, "ENGLISH (United States)"));
  EXPECT_FALSE(IsValidLocaleConstant(*m_, "Klingon"));
  EXPECT_TRUE(IsValidLocale(0));
  EXPECT_TRUE(IsValidLocale(kJapanese));
  EXPECT_FALSE(IsValidLocale(0x7777));
  EXPECT_FALSE(IsValidLocale(MakeLCID(kJapanese, 5)));  // no such sort order
  EXPECT_FALSE(IsLocaleInstalled(0));

  std::vector<std::pair<std::string, int32_t>> names{{"stale", 9}};
  GetLocaleNames(*m_, names);
  ASSERT_EQ(static_cast<int>(names.size()), m_->Count());
  EXPECT_EQ(names[0], std::make_pair(std::string("ANSI Standard"), 0));
}

TEST_F(LocaleTableTest, RestartGivesTheSameListWithoutDuplicates) {
  LocaleTable t;
  t.Populate();
  t.Reset();
  EXPECT_EQ(t.Count(), 0);
  t.Populate();
  t.Populate();  // filling again replaces, never adds
  ASSERT_EQ(t.Count(), m_->Count());
  EXPECT_EQ(GetLocaleCharMap(t, 0x7777)[200], 200);  // the first locale's map
  std::vector<int32_t> ids;
  for (int i = 0; i < t.Count(); ++i) ids.push_back(t.Locale(i)->FID);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST_F(LocaleTableTest, CharacterMaps) {
  const TKOLVEXLocaleCharMap& ansi = GetLocaleCharMap(*m_, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ansi[i], i);
  // An unknown id gets the first locale's map, the identity.
  EXPECT_EQ(&GetLocaleCharMap(*m_, 0x7777), &ansi);

  const TKOLVEXLocaleCharMap& en = GetLocaleCharMap(*m_, kEnglishUS);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(en[i], i);
  std::vector<uint8_t> sorted(en.begin() + 32, en.end());
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 224; ++i) ASSERT_EQ(sorted[i], i + 32) << "map is no permutation";
  for (int i = 33; i < 256; ++i) EXPECT_LE(CompareLocaleChars(kEnglishUS, en[i - 1], en[i]), 0);
  // Letters sort by the language, not by code: a before B before c.
  auto pos = [&](char c) { return std::find(en.begin(), en.end(), static_cast<uint8_t>(c)) - en.begin(); };
  EXPECT_LT(pos('a'), pos('B'));
  EXPECT_LT(pos('B'), pos('c'));
  // Element 255 is the highest: lone bytes of UTF-8 sequences sort above every character.
  EXPECT_EQ(en[255], 255);
  EXPECT_LT(CompareLocaleStrings(kJapanese, "\xE6\xBC\xA2", "\xFF", 0, false), 0);  // 漢
}

TEST_F(LocaleTableTest, CharacterMapBuiltOnceAcrossThreads) {
  LocaleTable t;
  t.Populate();
  std::vector<const TKOLVEXLocaleCharMap*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = &GetLocaleCharMap(t, kJapanese); });
  for (auto& th : threads) th.join();
  for (const auto* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(*seen[0], GetLocaleCharMap(*m_, kJapanese));
}

TEST(LocaleSettings, Defaults) {
  TKOLVEXLocaleSettings s;
  GetDefaultLocaleSettings(0, s);
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");

  GetDefaultLocaleSettings(kJapanese, s);
  EXPECT_EQ(s.CurrencyString, "\xEF\xBF\xA5");  // ￥
  EXPECT_EQ(s.CurrencyDecimals, 0);
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.ShortDateFormat, "yyyy/MM/dd");
  EXPECT_EQ(s.LongTimeFormat, "h:mm:ss");  // 24-hour, no AM/PM part
  EXPECT_EQ(s.LongMonthNames[0], "1\xE6\x9C\x88");  // 1月
  EXPECT_EQ(s.LongDayNames[0], "\xE6\x97\xA5\xE6\x9B\x9C\xE6\x97\xA5");  // 日曜日

  GetDefaultLocaleSettings(kEnglishUS, s);
  EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(s.NegCurrFormat, 1);  // -$1.1
  GetDefaultLocaleSettings(1031, s);  // German
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.CurrencyFormat, 3);  // 1 €
  EXPECT_EQ(s.ShortDayNames[0], "So.");

  GetDefaultLocaleSettings(0x7777, s);  // unknown: every fallback
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
}

TEST(LocaleSettings, ProcessSettingsSwitchAndRestore) {
  TKOLVEXLocaleList m;
  TKOLVEXLocaleSettings saved, german, now;
  LockLocaleSettings(m);
  GetLocaleSettings(saved);
  GetDefaultLocaleSettings(1031, german);
  SetLocaleSettings(german);
  EXPECT_EQ(rtl::DefaultFormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(rtl::DefaultFormatSettings().ShortDateFormat, "dd.MM.yy");
  EXPECT_EQ(rtl::DefaultFormatSettings().LongMonthNames[2], "M\xC3\xA4rz");  // März
  GetLocaleSettings(now);
  EXPECT_EQ(now.ShortDayNames, german.ShortDayNames);
  SetLocaleSettings(saved);
  UnlockLocaleSettings(m);
  EXPECT_EQ(rtl::DefaultFormatSettings().DecimalSeparator, saved.DecimalSeparator);
  EXPECT_EQ(rtl::DefaultFormatSettings().ShortDateFormat, saved.ShortDateFormat);
}

// --- comparisons ------------------------------------------------------------------------

TEST(CompareLocaleStrings, ByteOrderCases) {
  struct Case {
    const char* a;
    const char* b;
    uint16_t max;
    bool ci;
    int expected;
  };
  const Case cases[] = {
      {"abc", "ABD", 0, true, -1},
      {"abc", "ABC", 0, true, 0},
      {"abc", "ABC", 0, false, 1},
      {"abc", "abcd", 3, true, 0},
      {"abc", "abcd", 3, false, 0},
      {"abc", "abcd", 0, false, -1},
      {"abc", "abc", 10, false, 0},
      {"", "", 0, false, 0},
      {"", "a", 0, false, -1},
      {"\xC3\xA9", "\xC3\x89", 0, true, 1},  // é, É: locale 0 maps ASCII only
      {"Z", "a", 0, false, -1},
      {"z", "\xE3\x81\x82", 0, false, -1},  // code-point order: ASCII before あ
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareLocaleStrings(0, c.a, c.b, c.max, c.ci), c.expected)
        << c.a << " / " << c.b << " max " << c.max << " ci " << c.ci;
}

TEST(CompareLocaleStrings, OrdersMixedAsciiAndJapanese) {
  // あ U+3042, ア U+30A2, 漢 U+6F22, ｶ U+FF76 (half-width katakana)
  const std::vector<std::string> input = {"\xE6\xBC\xA2", "Beta", "\xEF\xBD\xB6", "alpha",
                                          "\xE3\x82\xA2\xE3\x82\xA4", "\xE3\x81\x82\xE3\x81\x84",
                                          "Alpha", "10", "9"};
  auto sorted = [&](int32_t locale) {
    std::vector<std::string> v = input;
    std::stable_sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) {
      return CompareLocaleStrings(locale, a, b, 0, false) < 0;
    });
    return v;
  };
  // Locale 0: code points; upper case before lower, all ASCII before kana and kanji,
  // the half-width katakana (U+FF76) last.
  EXPECT_EQ(sorted(0), (std::vector<std::string>{"10", "9", "Alpha", "Beta", "alpha",
                                                 "\xE3\x81\x82\xE3\x81\x84",
                                                 "\xE3\x82\xA2\xE3\x82\xA4", "\xE6\xBC\xA2",
                                                 "\xEF\xBD\xB6"}));
  // Japanese: letters alphabetically with lower case first, then kana in kana order
  // (あい and アイ are the same word to the collator and keep their input order, as do
  // the kana カ and ｶ by width), kanji last.
  EXPECT_EQ(sorted(kJapanese), (std::vector<std::string>{"10", "9", "alpha", "Alpha", "Beta",
                                                         "\xE3\x82\xA2\xE3\x82\xA4",
                                                         "\xE3\x81\x82\xE3\x81\x84",
                                                         "\xEF\xBD\xB6", "\xE6\xBC\xA2"}));
}

TEST(CompareLocaleStrings, JapaneseCaseAndWidth) {
  struct Case {
    const char* a;
    const char* b;
    int sensitive;
    int insensitive;
  };
  const Case cases[] = {
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", -1, 0},  // ａ / Ａ full-width: case decides
      {"a", "\xEF\xBD\x81", 0, 0},               // a / ａ: width is no difference
      {"A", "\xEF\xBD\x81", 1, 0},               // A / ａ: case is
      {"abc", "ABD", -1, -1},
      {"\xE3\x81\x8B", "\xE3\x81\x8C", 0, 0},    // か / が: voiced marks are ignored
      {"\xE3\x81\x81", "\xE3\x81\x82", -1, 0},   // ぁ / あ: small kana count as case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareLocaleStrings(kJapanese, c.a, c.b, 0, false), c.sensitive) << c.a << c.b;
    EXPECT_EQ(CompareLocaleStrings(kJapanese, c.a, c.b, 0, true), c.insensitive) << c.a << c.b;
  }
}

TEST(CompareLocaleStrings, CutSequencesAreNeverReadPast) {
  // Each string sits at the very end of its own heap block, so a read past the
  // terminator or past MaxLength shows under the address sanitizer.
  auto exact = [](const char* bytes, size_t n) {
    auto p = std::make_unique<char[]>(n);
    std::memcpy(p.get(), bytes, n);
    return p;
  };
  auto cut = exact("ab\xE3\x81", 5);                 // あ cut after two bytes, then 0
  auto full = exact("ab\xE3\x81\x82", 6);            // あ whole
  auto noTerminator = exact("ab\xE3\x81\x82x", 6);   // six bytes, no terminator
  for (int32_t locale : {0, kJapanese}) {
    for (bool ci : {false, true}) {
      EXPECT_NE(CompareLocaleStrings(locale, cut.get(), full.get(), 0, ci), 0);
      EXPECT_EQ(CompareLocaleStrings(locale, full.get(), full.get(), 0, ci), 0);
      EXPECT_EQ(CompareLocaleStrings(locale, noTerminator.get(), full.get(), 5, ci), 0);
    }
  }
  // A cut that lands inside a character compares the whole characters before it.
  EXPECT_EQ(CompareLocaleStrings(kJapanese, "ab\xE3\x81\x82", "ab\xE3\x81\x84", 4, false), 0);
  EXPECT_NE(CompareLocaleStrings(kJapanese, "ab\xE3\x81\x82", "ab\xE3\x81\x84", 5, false), 0);
}

TEST(CompareLocaleStrings, UnknownLocaleStillOrders) {
  EXPECT_EQ(CompareLocaleStrings(0x7777, "a", "b", 0, false), -1);
  EXPECT_EQ(CompareLocaleStrings(0x7777, "b", "a", 0, false), 1);
  EXPECT_EQ(CompareLocaleStrings(0x7777, "a", "A", 0, true), 0);
}

TEST(CompareBytes, Cases) {
  const uint8_t a[] = {1, 2, 200}, b[] = {1, 2, 100};
  EXPECT_EQ(CompareBytes(nullptr, b, 3, false), 1);
  EXPECT_EQ(CompareBytes(a, b, 0, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 2, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 3, false), 1);
  EXPECT_EQ(CompareBytes(b, a, 3, false), -1);
  EXPECT_EQ(CompareBytes(a, b, 3, true), -1);
}

TEST(CompareNames, CaseFoldingOnly) {
  EXPECT_EQ(CompareNames("Customer", "CUSTOMER"), 0);
  EXPECT_EQ(CompareNames("abc", "ABD"), -1);
  EXPECT_EQ(CompareNames("abcd", "ABC"), 1);
  EXPECT_EQ(CompareNames("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"), 0);  // Été / éTÉ
  // Different names stay different even where a collator calls them equal.
  EXPECT_NE(CompareNames("\xE3\x81\x82", "\xE3\x82\xA2"), 0);  // あ / ア
  EXPECT_NE(CompareNames("\xEF\xBC\xA1", "A"), 0);             // Ａ / A
  EXPECT_EQ(CompareNames("\xEF\xBC\xA1", "\xEF\xBD\x81"), 0);  // Ａ / ａ
  EXPECT_NE(CompareNames("stra\xC3\x9F" "e", "STRASSE"), 0);  // one character is not two
  EXPECT_EQ(CompareNames("a\xFF", "A\xFF"), 0);                // broken bytes compare as bytes
  EXPECT_EQ(CompareNames("a\xFF", "a\xE3\x81\x82"), 1);       // and after every character
  EXPECT_EQ(CompareNames("\xE6\x97\xA5\xE4\xBB\x98", "\xE6\x97\xA5"), 1);
}

TEST(CompareCharsMB, WholeCharacters) {
  EXPECT_EQ(CompareCharsMB(0, "\xE3\x81\x82z", "\xE3\x81\x82q"), 0);
  EXPECT_EQ(CompareCharsMB(0, "\xE3\x81\x82", "\xE3\x81\x84"), -1);
  EXPECT_EQ(CompareCharsMB(0, "", "a"), -1);
  EXPECT_EQ(CompareCharsMB(0, "a", ""), 1);
  EXPECT_EQ(CompareCharsMB(kJapanese, "a", "A"), -1);
  EXPECT_EQ(CompareCharsMB(kJapanese, "\xE3\x81\x82", "\xE3\x81\x82"), 0);
  EXPECT_EQ(CompareCharsMB(kJapanese, "\xE3\x81", "\xE3\x81\x82"), 1);  // broken before whole
}

TEST(NextChar, StepsOverWholeSequencesAndStopsAtTheEnd) {
  const char text[] = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\x80z\xE3\x81";
  const int expected[] = {1, 2, 3, 4, 1, 1, 1, 1};  // ..., stray 0x80, z, cut E3, cut 81
  const char* p = text;
  for (int n : expected) {
    const char* before = p;
    NextChar(true, p);
    EXPECT_EQ(p - before, n);
  }
  EXPECT_EQ(*p, 0);
  NextChar(true, p);
  EXPECT_EQ(*p, 0);
  const char* q = text + 1;
  NextChar(false, q);
  EXPECT_EQ(q, text + 2);
  const std::string jp = "a\xE3\x81\x82";  // aあ
  EXPECT_EQ(Utf8CutLength(jp, 3), 1u);
  EXPECT_EQ(Utf8CutLength(jp, 4), 4u);
  EXPECT_EQ(Utf8CutLength(jp, 9), 4u);
  EXPECT_EQ(Utf8SequenceLength(jp.data() + 1, 2), 0);  // cut by the end of the bytes
  EXPECT_EQ(Utf8SequenceLength(jp.data() + 1, 3), 3);
  EXPECT_EQ(Utf8SequenceLength(jp.data() + 2, 2), 1);  // a stray continuation byte
  EXPECT_EQ(Utf8CharLength("\xED\xA0\x80"), 1);  // a surrogate is no character
  EXPECT_EQ(Utf8CharLength("\xC0\x80"), 1);      // nor an overlong form
}

TEST(LocaleCase, MapsInPlaceWithoutGrowing) {
  struct Case {
    int32_t locale;
    const char* in;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {0, "abc\xC3\xA9Z", "ABC\xC3\xA9Z", "abc\xC3\xA9z"},           // ASCII only
      {kEnglishUS, "abc\xC3\xA9Z", "ABC\xC3\x89Z", "abc\xC3\xA9z"},  // é ↔ É
      {kEnglishUS, "\xEF\xBD\x81", "\xEF\xBC\xA1", "\xEF\xBD\x81"},  // ａ → Ａ
      {kEnglishUS, "stra\xC3\x9F" "e", "STRASSE", "strasse"},  // ß → SS fits
      {kEnglishUS, "\xC5\x89", "\xC5\x89", "\xC5\x89"},  // ŉ → ʼN would grow: kept
      // Turkish İ would not fit in the byte of i: the simple mapping takes its place.
      {1055, "i", "I", "i"},
  };
  for (const Case& c : cases) {
    char buf[32] = {};
    std::strcpy(buf, c.in);
    const size_t len = std::strlen(buf);
    std::memset(buf + len + 1, 'x', sizeof buf - len - 1);
    LocaleUpperCase(c.locale, buf);
    EXPECT_STREQ(buf, c.upper) << c.in;
    for (size_t i = std::strlen(buf); i <= len; ++i) EXPECT_EQ(buf[i], 0);
    EXPECT_EQ(buf[len + 1], 'x') << "wrote past the terminator";
    LocaleLowerCase(c.locale, buf);
    EXPECT_STREQ(buf, c.lower) << c.in;
  }
  EXPECT_EQ(LocaleUpperCase(kEnglishUS, std::string("\xC5\x89")), "\xCA\xBCN");
  EXPECT_EQ(LocaleUpperCase(1055, std::string("i")), "\xC4\xB0");  // Turkish İ
  EXPECT_EQ(LocaleUpperCase(0, std::string("i\xC3\xA9")), "I\xC3\xA9");
}

// --- string list ------------------------------------------------------------------------

TEST(LocaleStringList, SortedAndWithoutDuplicates) {
  TKOLVEXLocaleStringList list;
  EXPECT_EQ(list.AddObject("Apple", 7), 0);
  EXPECT_EQ(list.AddObject("APPLE", 9), 0);
  list.Add("cherry");
  list.Add("Banana");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), "Apple");
  EXPECT_EQ(list.Objects(0), 7);
  EXPECT_EQ(list.Strings(1), "Banana");
  EXPECT_EQ(list.IndexOf("CHERRY"), 2);
  EXPECT_EQ(list.IndexOf("date"), -1);
}

TEST(LocaleStringList, PartialSearches) {
  TKOLVEXLocaleStringList list;
  for (const char* s : {"ACCOUNTS", "CUST*", "INVOICE", "ORDERS", "*"}) list.Add(s);
  int index = 0;
  EXPECT_TRUE(list.FindUsingPartials("CUSTOMERS", index));
  EXPECT_EQ(list.Strings(index), "CUST*");
  EXPECT_FALSE(list.FindUsingPartials("CUS", index));
  EXPECT_TRUE(list.FindUsingPartials("*", index));
  EXPECT_FALSE(list.Find("CUSTOMERS", index));
  index = 0;
  EXPECT_TRUE(list.FindPartial("INV", index, 3));
  EXPECT_EQ(list.Strings(index), "INVOICE");
  index = 0;
  EXPECT_TRUE(list.FindPartial("inv", index, 3));
  EXPECT_FALSE(list.FindPartial("INX", index, 3));
}

TEST(LocaleStringList, ListsEqual) {
  TKOLVEXLocaleStringList a, b;
  EXPECT_TRUE(LocaleStringListsEqual(0, nullptr, nullptr));
  EXPECT_FALSE(LocaleStringListsEqual(0, &a, nullptr));
  EXPECT_TRUE(LocaleStringListsEqual(0, &a, &b));
  a.Add("the");
  a.Add("and");
  b.Add("AND");
  EXPECT_FALSE(LocaleStringListsEqual(0, &a, &b));
  b.Add("The");
  EXPECT_TRUE(LocaleStringListsEqual(0, &a, &b));
}

TEST(LocaleStringList, SortFollowsTheLocale) {
  TKOLVEXLocaleStringList list;
  list.Add("f");
  list.Add("\xC3\xA9");  // é sorts after f by bytes
  list.Add("a");
  EXPECT_EQ(list.Strings(2), "\xC3\xA9");
  list.SetLocaleID(kEnglishUS);
  list.Sort();
  EXPECT_EQ(list.Strings(1), "\xC3\xA9");  // a, é, f
  int index;
  EXPECT_TRUE(list.Find("E", index));  // accents ignored, case too
  EXPECT_EQ(index, 1);
}

}  // namespace
}  // namespace kolvex

// Encodings of exchanged text files: Shift_JIS bytes worked out from the code page 932
// table, UTF-16 in both byte orders, malformed input, and which encoding a file is read
// and written in.
#include "platform/rtl/text_encoding.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {

TEST(TextEncoding, ShiftJisBothWays) {
  // UTF-8 text and its code page 932 bytes, from the code table.
  const struct {
    const char* utf8;
    std::string sjis;
  } cases[] = {
      {"abc,1\\~", "abc,1\\~"},                            // ASCII, backslash and tilde kept
      {"\u4F1A\u8CBB", "\x89\xEF\x94\xEF"},                // 会費
      {"\uFF76\uFF9E", "\xB6\xDE"},                        // half-width ka + voiced mark
      {"\u3000\uFF5E\u2015\uFFE5", "\x81\x40\x81\x60\x81\x5C\x81\x8F"},  // ideographic space, ～, ―, ￥
      {"\u2460\u9AD9", "\x87\x40\xFB\xFC"},                // NEC and IBM extensions
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_TRUE(FitsShiftJis(c.utf8));
    EXPECT_EQ(Utf8ToShiftJis(c.utf8), c.sjis);
    EXPECT_EQ(ShiftJisToUtf8(c.sjis), c.utf8);
  }
}

TEST(TextEncoding, CharactersWithoutShiftJisCodeAreRefusedNotQuestionMarked) {
  for (const char* text : {"\u301C", "caf\u00E9", "\U0001F600", "a\u2212b", "\xFF\xFE", "a\uFEFFb"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(FitsShiftJis(text));
    EXPECT_THROW(Utf8ToShiftJis(text), EConvertError);
  }
  try {
    Utf8ToShiftJis("\u4F1Ax\uFEFF");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("U+FEFF"), std::string::npos) << e.what();
  }
}

TEST(TextEncoding, MalformedShiftJisReadsAsReplacementCharacter) {
  EXPECT_EQ(ShiftJisToUtf8("a\x81"), "a\uFFFD");        // lead byte at the end
  EXPECT_EQ(ShiftJisToUtf8("\x81\x20x"), "\uFFFD x");   // bad trail byte, kept as text
  EXPECT_EQ(ShiftJisToUtf8("\x85\x40"), "\uFFFD");      // unassigned code
  EXPECT_EQ(ShiftJisToUtf8("\xA0"), "\uFFFD");
}

TEST(TextEncoding, Utf16BothByteOrders) {
  const std::string text = "A\u4F1A\U0001F600";
  const std::string le("A\0\x1A\x4F\x3D\xD8\x00\xDE", 8);
  EXPECT_EQ(Utf8ToUtf16LE(text), le);
  EXPECT_EQ(Utf16LEToUtf8(le), text);
  EXPECT_EQ(Utf16BEToUtf8(std::string("\0A\x4F\x1A\xD8\x3D\xDE\x00", 8)), text);
  // A lone surrogate and an odd last byte.
  EXPECT_EQ(Utf16LEToUtf8(std::string("\x00\xD8" "A\0" "B", 5)), "\uFFFDA\uFFFD");
}

TEST(TextEncoding, Utf8CharactersKeepMalformedBytes) {
  EXPECT_TRUE(IsValidUtf8("a\u00E9\u4F1A\U0001F600"));
  // Overlong, surrogate, above U+10FFFF, cut sequence, lone continuation.
  for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xBC", "\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad));
    EXPECT_EQ(EncodeUtf8(DecodeUtf8(bad)), bad);
  }
  EXPECT_EQ(DecodeUtf8("a\u4F1A\xFF"), (std::u32string{U'a', U'\u4F1A', 0xDCFF}));
  EXPECT_EQ(EncodeUtf8(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
}

TEST(TextEncoding, FilesAreDetectedByMarkThenByValidity) {
  const std::string text = "\u4F1A\u8CBB,1";
  const struct {
    std::string bytes;
    TextEncoding kind;
  } cases[] = {
      {"\xEF\xBB\xBF" + text, TextEncoding::Utf8Bom},
      {"\xFF\xFE" + Utf8ToUtf16LE(text), TextEncoding::Utf16LE},
      {std::string("\xFE\xFF\x4F\x1A\x8C\xBB\0,\0" "1", 10), TextEncoding::Utf16BE},
      {text, TextEncoding::Utf8},
      {Utf8ToShiftJis(text), TextEncoding::ShiftJis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectTextEncoding(c.bytes), c.kind);
    EXPECT_EQ(DecodeExchangeText(c.bytes), text);
  }
  EXPECT_EQ(DecodeExchangeText(""), "");
}

// What an import reads: Shift_JIS first, the way the program writes; a byte sequence
// that reads in neither encoding and a NUL are refused with their place, never replaced.
TEST(TextEncoding, ImportTextPrefersShiftJisAndRefusesWhatItCannotKeep) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;  // empty: refused with Refusal
    std::string refusal;
  } cases[] = {
      {"half-width katakana in Shift_JIS that is also valid UTF-8", "code,name\r\n1,\xC3\xBD\r\n",
       "code,name\r\n1,\uFF83\uFF7D\r\n", ""},
      {"UTF-8 behind a byte-order mark", "\xEF\xBB\xBF\xC3\xBD", "\u00FD", ""},
      {"UTF-8 that is no Shift_JIS (a lead byte before a line end)", "a\r\n\xE4\xBC\x9A\xE8\xB2\xBB\xE3\x81\x82\n",
       "a\r\n\u4F1A\u8CBB\u3042\n", ""},
      {"a broken Shift_JIS pair on line 2", "ab\r\n\x82\xA0x\x82\x20y", "",
       "ファイルの2行目3文字目のバイト（0x82 0x20）はShift_JISとしてもUTF-8としても読めません。"},
      {"a NUL in a text", std::string("a,b\r\n\x89\xEF\0c", 9), "", "ファイルの2行目2文字目にNUL文字（0x00）があります。"},
      {"broken UTF-8 behind a byte-order mark", "\xEF\xBB\xBFok\n\xC3", "",
       "ファイルの2行目1文字目にUTF-8として読めないバイトがあります。"},
  };
  for (const auto& c : cases) {
    if (c.refusal.empty()) {
      EXPECT_EQ(DecodeImportText(c.bytes), c.text) << c.name;
      continue;
    }
    try {
      DecodeImportText(c.bytes);
      ADD_FAILURE() << c.name << ": read";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.refusal) << c.name;
    }
  }
}

TEST(TextEncoding, WritingChoosesShiftJisUnlessACharacterHasNoCode) {
  TextEncoding used;
  EXPECT_EQ(EncodeExchangeText("\u4F1A\u8CBB", &used), "\x89\xEF\x94\xEF");
  EXPECT_EQ(used, TextEncoding::ShiftJis);
  EXPECT_EQ(EncodeExchangeText("\u4F1A\u301C", &used), "\xEF\xBB\xBF\u4F1A\u301C");
  EXPECT_EQ(used, TextEncoding::Utf8Bom);
  EXPECT_EQ(DecodeExchangeText(EncodeExchangeText("\u4F1A\u301C")), "\u4F1A\u301C");
  // Half-width "ﾃｩ" is 0xC3 0xA9 in Shift_JIS, which reads as UTF-8 "é".
  EXPECT_EQ(EncodeExchangeText("a,\uFF83\uFF69", &used), "\xEF\xBB\xBF" "a,\uFF83\uFF69");
  EXPECT_EQ(used, TextEncoding::Utf8Bom);
  EXPECT_EQ(EncodeExchangeText("a,\uFF83\uFF69\u4F1A", &used), "a,\xC3\xA9\x89\xEF");
  EXPECT_EQ(used, TextEncoding::ShiftJis);
  EXPECT_EQ(EncodeExchangeText("plain,1\r\n", &used), "plain,1\r\n");
  EXPECT_EQ(used, TextEncoding::ShiftJis);
}

}  // namespace
}  // namespace rtl

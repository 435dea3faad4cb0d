// Index keys: encoders, the sort order of keys of every type, key sizes and comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/storage/index_key.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/text/locale.h"

namespace kolvex {
namespace {

// Checks that index keys have known bytes, sort as the values they were built from and obey the
// size rules. The ordering tests share one path: field definitions get sizes and offsets, a record
// is filled, BuildKey encodes it under a layout from MakeKeyLayout, and CompareKeys is held
// against an order worked out separately. Sample and TypeCase feed that path with random values of
// many types, while TwoFieldTable supplies a small integer and string table. Random values come
// from fixed seeds, so a failure repeats. Hex prints bytes as spaced pairs to keep expected keys
// readable.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(IndexKeyEncoders, KnownBytes) {
  uint8_t b[8];
  struct Case { std::function<void(uint8_t*)> encode; size_t n; const char* hex; };
  // Inverting the top bit puts negative integers below zero in unsigned byte order: -1 is FF FF FF
  // FF and becomes 7F FF FF FF, just under 80 00 00 00 for 0. A negative float has all its bits
  // inverted, so a larger magnitude sorts lower. Both float zeros must give one key, since they
  // are equal as values.
  const Case cases[] = {
      {[](uint8_t* p) { IntegerToKey(-1, p); }, 4, "7F FF FF FF"},
      {[](uint8_t* p) { IntegerToKey(0, p); }, 4, "80 00 00 00"},
      {[](uint8_t* p) { IntegerToKey(2147483647, p); }, 4, "FF FF FF FF"},
      {[](uint8_t* p) { SmallIntToKey(-32768, p); }, 2, "00 00"},
      {[](uint8_t* p) { SmallIntToKey(1, p); }, 2, "80 01"},
      {[](uint8_t* p) { WordToKey(1, p); }, 2, "00 01"},
      {[](uint8_t* p) { FloatToKey(p, 1.0); }, 8, "BF F0 00 00 00 00 00 00"},
      {[](uint8_t* p) { FloatToKey(p, -1.0); }, 8, "40 0F FF FF FF FF FF FF"},
      {[](uint8_t* p) { FloatToKey(p, 0.0); }, 8, "80 00 00 00 00 00 00 00"},
      {[](uint8_t* p) { FloatToKey(p, -0.0); }, 8, "80 00 00 00 00 00 00 00"},
      {[](uint8_t* p) { LargeIntToKey(p, -2); }, 8, "7F FF FF FF FF FF FF FE"},
      {[](uint8_t* p) { CurrencyToKey(p, 15000); }, 8, "80 00 00 00 00 00 3A 98"},
  };
  for (const Case& c : cases) {
    // The 0xEE fill exposes a write past the end: for an encoder of 2 or 4 bytes, the byte right
    // after its output must still hold it. The 8-byte encoders fill the whole array and leave no
    // byte to check.
    std::fill(std::begin(b), std::end(b), 0xEE);
    c.encode(b);
    EXPECT_EQ(Hex(b, c.n), c.hex);
    if (c.n < 8) {
      EXPECT_EQ(b[c.n], 0xEE) << "wrote past its bytes";
    }
  }
}

TEST(IndexKeyEncoders, BcdKeysAsCurrency) {
  TKOLVEXFieldDefinition f;
  f.DataType = dtBCD;
  f.DataSize = 34;
  EXPECT_EQ(GetFieldKeySize(f), 8);
  // The key needs 9 bytes, the not-null byte and the 8-byte encoding, although the stored BCD
  // value takes 34.
  uint8_t raw[34], key[9] = {};
  CurrencyToBCD(2, raw, 15000);  // 1.5
  FieldValueToKey(f, raw, key, 0, 0, false);
  EXPECT_EQ(key[0], 0) << "the not-null byte is the caller's";
  // These are the bytes CurrencyToKey gives for 15000, so a BCD field sorts as its value scaled by
  // 10000.
  EXPECT_EQ(Hex(key + 1, 8), "80 00 00 00 00 00 3A 98");
}

// --- sort order of every type -----------------------------------------------------------------

struct Sample {
  std::vector<uint8_t> bytes;  // the value as it lies in a record
  // Set by the test loop, not by make: a blank sample keeps its value here, but the value is not
  // copied into the record.
  bool blank = false;
  // Has to be exact as a double, or two different values would be expected to compare equal.
  double num = 0;             // order of numeric types
  std::string text;           // order of byte-ordered types
};

struct TypeCase {
  const char* name;
  uint8_t type;
  // Nonzero only for string (12) and bytes (5); SetFieldDataSize works out the stored size from it
  // and the type.
  uint16_t length;
  std::function<Sample(std::mt19937_64&)> make;
  // Selects the expected order: text compared as unsigned bytes when true, num when false.
  bool byText;
};

// Copies the value's bytes in the machine's own order, as the record is to hold them, and takes
// the expected order separately because a double cannot stand for every T exactly.
template <typename T>
Sample Num(T v, double order) {
  Sample s;
  s.bytes.resize(sizeof(T));
  std::memcpy(s.bytes.data(), &v, sizeof(T));
  s.num = order;
  return s;
}

std::vector<TypeCase> TypeCases() {
  auto i32 = [](std::mt19937_64& r) {
    int32_t v = static_cast<int32_t>(r());
    // A quarter of the values shrink to -9..9, which brings equal pairs and sign changes close to
    // zero into the sample.
    if (r() % 4 == 0) v %= 10;
    return Num(v, v);
  };
  return {
      {"integer", dtInteger, 0, i32, false},
      {"date", dtDate, 0, i32, false},
      {"time", dtTime, 0, [](std::mt19937_64& r) { int32_t v = r() % 86400000; return Num(v, v); }, false},
      {"smallint", dtSmallInt, 0, [](std::mt19937_64& r) { int16_t v = static_cast<int16_t>(r()); return Num(v, v); }, false},
      {"word", dtWord, 0, [](std::mt19937_64& r) { uint16_t v = static_cast<uint16_t>(r()); return Num(v, v); }, false},
      {"boolean", dtBoolean, 0, [](std::mt19937_64& r) { uint16_t v = r() % 2; return Num(v, v); }, false},
      {"largeint", dtLargeInt, 0,
       [](std::mt19937_64& r) {
         int64_t v = static_cast<int64_t>(r());
         // The shift keeps the sign and leaves a third of the values in -8388608..8388607, so
         // small numbers of both signs occur beside huge ones.
         if (r() % 3 == 0) v >>= 40;
         // The order of 0 goes unused because this case is compared by text: a double has 53
         // significant bits and would merge 2^53 with 2^53 + 1.
         Sample s = Num(v, 0);
         s.text.resize(8);  // order by the exact value: biased to unsigned, big-endian
         uint64_t u = static_cast<uint64_t>(v) ^ 0x8000000000000000ull;
         // The first character takes the highest byte. std::string compares characters as
         // unsigned, so bytes from 0x80 up sort above the rest and the text orders as the number
         // does.
         for (int i = 0; i < 8; ++i) s.text[i] = static_cast<char>(u >> (56 - 8 * i));
         return s;
       },
       true},
      {"float", dtFloat, 0,
       [](std::mt19937_64& r) {
         // The list covers both zeros, which must compare equal, tiny values on either side of
         // them, and the infinities, which must sort outside every finite value.
         double choices[] = {0.0, -0.0, 1e-300, -1e-300, 1e300, -1e300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
         double v = r() % 5 == 0 ? choices[r() % 8]
                                 : std::ldexp(static_cast<double>(static_cast<int32_t>(r())), static_cast<int>(r() % 80) - 40);
         return Num(v, v);
       },
       false},
      {"timestamp", dtTimeStamp, 0,
       [](std::mt19937_64& r) { double v = static_cast<double>(r() % 100000000000000ull); return Num(v, v); }, false},
      {"bcd", dtBCD, 0,
       [](std::mt19937_64& r) {
         // Spans -1000000000000 to 999999999999, well inside the range a double holds exactly, so
         // num can serve as the expected order.
         int64_t c = static_cast<int64_t>(r() % 2000000000000ull) - 1000000000000ll;
         Sample s;
         s.bytes.resize(34);
         CurrencyToBCD(4, s.bytes.data(), c);
         s.num = static_cast<double>(c);
         return s;
       },
       false},
      {"string", dtString, 12,
       [](std::mt19937_64& r) {
         std::string t;
         size_t n = r() % 13;
         // With only three letters, samples often share a prefix or are prefixes of one another,
         // the case where zero padding decides: "ab" sorts before "abc" because 00 is below the
         // byte of "c".
         for (size_t i = 0; i < n; ++i) t += static_cast<char>('a' + r() % 3);
         Sample s;
         // Twelve characters and a terminating zero. An empty text that is not marked blank stays
         // a value here, and must sort after nulls and before other strings.
         s.bytes.assign(13, 0);
         std::memcpy(s.bytes.data(), t.data(), t.size());
         s.text = t;
         return s;
       },
       true},
      {"bytes", dtBytes, 5,
       [](std::mt19937_64& r) {
         Sample s;
         // The bytes are 0, 120 or 240. A zero must not end the value as it would a string, and
         // 240 would sort below 0 if bytes were compared as signed.
         for (int i = 0; i < 5; ++i) s.bytes.push_back(static_cast<uint8_t>(r() % 3 * 120));
         s.text.assign(s.bytes.begin(), s.bytes.end());
         return s;
       },
       true},
  };
}

// Gives 0 for 0.0 against -0.0, which is why their keys have to match.
int Sign(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

TEST(IndexKeyOrder, KeysOfEveryTypeSortAsTheirValuesWithNullsFirstAscending) {
  std::mt19937_64 rng(20240611);
  for (const TypeCase& tc : TypeCases()) {
    TKOLVEXFieldDefinition f;
    f.FieldNum = 1;
    f.FieldName = "F";
    f.DataType = tc.type;
    f.Length = tc.length;
    // The size must be set before the offsets are assigned, and the record length is taken last,
    // once the fields are laid out.
    SetFieldDataSize(f);
    std::vector<TKOLVEXFieldDefinition> fields = {f};
    AssignFieldOffsets(fields);
    const uint32_t recLen = RecordLengthOf(fields);

    std::vector<Sample> samples;
    for (int i = 0; i < 80; ++i) {
      Sample s = tc.make(rng);
      // Marks samples 0, 11, 22 and so on to 77, eight of 80, so null against null and null
      // against value both occur.
      s.blank = i % 11 == 0;
      samples.push_back(s);
    }
    for (bool descending : {false, true}) {
      TKOLVEXKeyLayout layout;
      const uint16_t keyFields[] = {1, 0};
      const bool desc[] = {descending, false};
      // A unique layout has no record-ID suffix, which leaves the key as the not-null byte and the
      // encoded value.
      ASSERT_TRUE(MakeKeyLayout(keyFields, desc, fields, true, false, 0, layout));
      ASSERT_EQ(layout.KeySize, GetFieldKeySize(f) + 1);
      std::vector<std::vector<uint8_t>> keys;
      for (const Sample& s : samples) {
        std::vector<uint8_t> rec(recLen, 0);
        SetFieldBlank(rec.data(), fields[0], s.blank);
        if (!s.blank) std::memcpy(FieldValuePtr(rec.data(), fields[0]), s.bytes.data(), s.bytes.size());
        keys.emplace_back(KeyBufferSize, 0);
        BuildKey(layout, rec.data(), keys.back().data());
      }
      // Runs over ordered pairs, the equal indexes included, so each result is also checked with
      // its arguments swapped and each key against itself.
      for (size_t i = 0; i < samples.size(); ++i) {
        for (size_t j = 0; j < samples.size(); ++j) {
          const Sample &a = samples[i], &b = samples[j];
          int want;
          if (a.blank || b.blank)
            want = a.blank == b.blank ? 0 : a.blank ? -1 : 1;
          else if (tc.byText)
            want = a.text < b.text ? -1 : a.text > b.text ? 1 : 0;
          else
            want = Sign(a.num, b.num);
          // The negation covers nulls too: they come first in an ascending index and last in a
          // descending one.
          if (descending) want = -want;
          // Blank fields still key the bytes their slot holds: compare only the flag then.
          int got = CompareKeys(layout, keys[i].data(), keys[j].data(),
                                (a.blank && b.blank) ? 1 : layout.KeySize);
          ASSERT_EQ(got, want) << tc.name << (descending ? " desc " : " asc ") << i << " vs " << j;
          // With an ascending field and no locale, the bytes alone must carry the order. A
          // descending field needs CompareKeys to apply its direction.
          if (!descending) {
            int m = memcmp(keys[i].data(), keys[j].data(), (a.blank && b.blank) ? 1 : layout.KeySize);
            // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before
            // the comparison.
            ASSERT_EQ(m < 0 ? -1 : m > 0 ? 1 : 0, want) << tc.name << " memcmp " << i << " vs " << j;
          }
        }
      }
    }
  }
}

// A table with an integer and a string field and a non-unique index on both.
struct TwoFieldTable {
  std::vector<TKOLVEXFieldDefinition> fields;
  uint32_t recLen;
  TwoFieldTable() {
    TKOLVEXFieldDefinition a, b;
    a.FieldNum = 1;
    a.DataType = dtInteger;
    b.FieldNum = 2;
    b.DataType = dtString;
    // Eight characters take 9 bytes with the terminator, so the key segment is 10 with its
    // not-null byte. The integer segment is 4 + 1 = 5.
    b.Length = 8;
    fields = {a, b};
    for (auto& f : fields) SetFieldDataSize(f);
    AssignFieldOffsets(fields);
    recLen = RecordLengthOf(fields);
  }
  // Builds a zero-filled record, so the bytes behind a short string are the same in every key. An
  // empty s makes the string field null. s may have at most 8 characters, since strcpy does not
  // check the room in the slot.
  std::vector<uint8_t> Record(int32_t id, int32_t n, const char* s) const {
    std::vector<uint8_t> r(recLen, 0);
    SetRecordID(r.data(), id);
    SetFieldBlank(r.data(), fields[0], false);
    PutLE32(FieldValuePtr(r.data(), fields[0]), static_cast<uint32_t>(n));
    SetFieldBlank(r.data(), fields[1], s[0] == 0);
    std::strcpy(reinterpret_cast<char*>(FieldValuePtr(r.data(), fields[1])), s);
    return r;
  }
};

TEST(IndexKeyOrder, EqualValuesInANonUniqueIndexOrderByRecordIDWhateverTheDirection) {
  TwoFieldTable t;
  const uint16_t keyFields[] = {1, 2, 0};
  const bool desc[] = {true, true};
  TKOLVEXKeyLayout layout;
  ASSERT_TRUE(MakeKeyLayout(keyFields, desc, t.fields, false, false, 0, layout));
  // Integer segment, string segment and record-ID suffix: 19 bytes in all.
  EXPECT_EQ(layout.KeySize, 5 + 10 + 4);
  std::vector<uint8_t> k1(KeyBufferSize), k2(KeyBufferSize), k3(KeyBufferSize);
  BuildKey(layout, t.Record(7, 5, "abc").data(), k1.data());
  BuildKey(layout, t.Record(3, 5, "abc").data(), k2.data());
  BuildKey(layout, t.Record(1, 3, "abc").data(), k3.data());
  // Both segments descend, yet record 3 comes before record 7: the suffix is compared ascending
  // whatever the directions of the fields.
  EXPECT_EQ(CompareKeys(layout, k2.data(), k1.data(), layout.KeySize), -1);
  EXPECT_EQ(CompareKeys(layout, k2.data(), k1.data(), layout.KeySize - 4), 0) << "without the suffix";
  EXPECT_EQ(CompareKeys(layout, k1.data(), k3.data(), layout.KeySize), -1) << "5 before 3 descending";
  EXPECT_EQ(CompareKeys(layout, k3.data(), k1.data(), 1), 0) << "only the first flag compared";
  // The suffix starts after the 5 + 10 bytes of segments and holds the record ID in the integer
  // encoding, top bit inverted.
  EXPECT_EQ(Hex(k1.data() + 15, 4), "80 00 00 07");
}

TEST(IndexKeyOrder, ByteOrderedLayoutsCompareAsTheSegmentWalkDoes) {
  TwoFieldTable t;
  const uint16_t keyFields[] = {1, 2, 0};
  const bool ascending[] = {false, false}, mixed[] = {false, true};
  TKOLVEXKeyLayout plain, walk, other;
  ASSERT_TRUE(MakeKeyLayout(keyFields, ascending, t.fields, false, false, 0, plain));
  ASSERT_TRUE(MakeKeyLayout(keyFields, mixed, t.fields, false, false, 0, other));
  // Made with a locale only to see PlainBytes turned off for a string segment; the layout is
  // replaced by a copy of plain below.
  ASSERT_TRUE(MakeKeyLayout(keyFields, ascending, t.fields, false, false, 1041, walk));
  EXPECT_TRUE(plain.PlainBytes);
  EXPECT_FALSE(other.PlainBytes);  // a descending segment
  EXPECT_FALSE(walk.PlainBytes);   // strings in locale order
  walk = plain;
  walk.PlainBytes = false;  // the same layout compared segment by segment
  std::vector<std::vector<uint8_t>> keys;
  // Records 1 and 6 differ only in record ID, and records 1 and 2 only in the last letter; the
  // others bring in a negative number, a null string and zero.
  for (const auto& [id, n, s] : std::vector<std::tuple<int32_t, int32_t, const char*>>{
           {1, 5, "abc"}, {2, 5, "abd"}, {3, -5, "abc"}, {4, 5, ""}, {5, 0, "b"}, {6, 5, "abc"}}) {
    keys.emplace_back(KeyBufferSize, 0);
    BuildKey(plain, t.Record(id, n, s).data(), keys.back().data());
  }
  for (const auto& a : keys)
    for (const auto& b : keys)
      for (uint32_t length : {1u, 3u, 5u, 9u, 15u, uint32_t(plain.KeySize)})
        ASSERT_EQ(CompareKeys(plain, a.data(), b.data(), length),
                  CompareKeys(walk, a.data(), b.data(), length)) << length;
}

// The word-at-a-time comparison orders as memcmp does, whichever byte differs first: in a
// whole word, in the four-byte step or in the tail, with the lower or the higher value,
// with bytes above 0x7F, and never reading a difference past Length.
TEST(IndexKeyOrder, KeyBytesCompareAsMemcmp) {
  // Lengths up to 21 reach every step of the comparison: 21 is two 8-byte words, one 4-byte step
  // and one tail byte, and 15 leaves a tail of three.
  for (uint32_t length = 0; length <= 21; ++length) {
    // The last two positions lie at Length and just past it, where the difference must be ignored
    // and the result be 0. The highest position is 22, inside the 24-byte buffers.
    for (uint32_t at = 0; at < length + 2; ++at) {
      // The pair 0x7F and 0x80 would come out reversed in a signed comparison; the pair 0xFF and
      // 0x00 makes the first buffer the greater.
      for (const auto& [x, y] : {std::pair<uint8_t, uint8_t>{0x10, 0x11}, {0x7F, 0x80}, {0xFF, 0x00}}) {
        std::vector<uint8_t> a(24), b(24);
        for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = uint8_t(0x31 * i + 0x40);
        a[at] = x;
        b[at] = y;
        const int m = std::memcmp(a.data(), b.data(), length);
        const int expected = m < 0 ? -1 : (m > 0 ? 1 : 0);
        ASSERT_EQ(CompareKeyBytes(a.data(), b.data(), length), expected) << length << " at " << at;
        ASSERT_EQ(CompareKeyBytes(b.data(), a.data(), length), -expected) << length << " at " << at;
      }
    }
  }
}

TEST(IndexKeyOrder, PartialLengthStopsInsideAStringField) {
  TwoFieldTable t;
  const uint16_t keyFields[] = {2, 1, 0};
  const bool desc[] = {false, false};
  TKOLVEXKeyLayout layout;
  ASSERT_TRUE(MakeKeyLayout(keyFields, desc, t.fields, true, false, 0, layout));
  std::vector<uint8_t> a(KeyBufferSize), b(KeyBufferSize);
  BuildKey(layout, t.Record(1, 1, "INVOICE").data(), a.data());
  BuildKey(layout, t.Record(2, 2, "INV").data(), b.data());
  // The not-null byte and "INV" are equal in both keys. One byte more sets "O" against the zero
  // padding, so the longer string is greater. The integers behind the string are never reached.
  EXPECT_EQ(CompareKeys(layout, a.data(), b.data(), 1 + 3), 0);
  EXPECT_EQ(CompareKeys(layout, a.data(), b.data(), 1 + 4), 1);
}

TEST(IndexKeyOrder, CaseInsensitiveKeysOfBothSpellingsAreIdentical) {
  TwoFieldTable t;
  const uint16_t keyFields[] = {2, 0};
  const bool desc[] = {false};
  TKOLVEXKeyLayout layout;
  ASSERT_TRUE(MakeKeyLayout(keyFields, desc, t.fields, true, true, 0, layout));
  std::vector<uint8_t> a(KeyBufferSize), b(KeyBufferSize);
  BuildKey(layout, t.Record(1, 0, "Word").data(), a.data());
  BuildKey(layout, t.Record(2, 0, "wORD").data(), b.data());
  // The record IDs differ, but a unique key does not hold them, so the two spellings must agree in
  // every byte.
  EXPECT_EQ(0, memcmp(a.data(), b.data(), layout.KeySize));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + 1)), "WORD");
  // The record buffer is left as it was.
  auto r = t.Record(1, 0, "Word");
  BuildKey(layout, r.data(), a.data());
  EXPECT_STREQ(reinterpret_cast<const char*>(FieldValuePtr(r.data(), t.fields[1])), "Word");
}

TEST(IndexKeyOrder, SystemFieldsKeyFromTheRecordHeader) {
  TwoFieldTable t;
  // Neither system field appears in the table's definitions; MakeKeyLayout has to recognise their
  // numbers by itself.
  const uint16_t keyFields[] = {RecordIDFieldNum, RecordHashFieldNum, 0};
  const bool desc[] = {false, false};
  TKOLVEXKeyLayout layout;
  ASSERT_TRUE(MakeKeyLayout(keyFields, desc, t.fields, true, false, 0, layout));
  EXPECT_EQ(layout.KeySize, 5 + 17);
  auto r = t.Record(258, 0, "");
  // The record hash takes 16 bytes from offset 9 of the record; distinct values show that none is
  // moved or lost.
  for (int i = 0; i < 16; ++i) r[9 + i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> k(KeyBufferSize);
  BuildKey(layout, r.data(), k.data());
  // 258 is 0x0102, stored big-endian with the top bit inverted after a not-null byte of 1.
  EXPECT_EQ(Hex(k.data(), 5), "01 80 00 01 02");
  EXPECT_EQ(k[5], 1);
  EXPECT_EQ(Hex(k.data() + 6, 3), "01 02 03");
  // The hash segment starts at 5 with its not-null byte, so the 16 hash bytes lie unchanged at 6
  // to 21.
  EXPECT_EQ(k[21], 16);
}

// --- key sizes ------------------------------------------------------------------------------

TEST(IndexKeySize, RulesOfTheSum) {
  struct Case { int32_t size; uint32_t page; bool valid; };
  // On a 4096-byte page 4083 bytes remain after the 13-byte header: three keys of 1361 fill them
  // exactly, and three of 1362 need 4086. 4107 would fit its page three times but passes the limit
  // of 4106. A page of 12 bytes is smaller than the header, where an unsigned subtraction would
  // wrap to a huge room.
  const Case cases[] = {{0, 4096, false},    {1, 4096, true},     {1361, 4096, true},
                        {1362, 4096, false}, {4106, 16384, true}, {4107, 16384, false},
                        {-1, 4096, false},   {5, 12, false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsValidKeyFieldsSize(c.size, c.page), c.valid) << c.size << " on " << c.page;

  TwoFieldTable t;
  int count = 0;
  // The 0 ends the list, so the last 1 is not counted. The system fields count without a
  // definition in the table.
  const uint16_t keyFields[] = {2, RecordIDFieldNum, RecordHashFieldNum, 1, 0, 1};
  EXPECT_EQ(CalcKeyFieldsSize(keyFields, t.fields, &count), 10 + 5 + 17 + 5);
  EXPECT_EQ(count, 4);
  const uint16_t unknown[] = {3, 0};
  EXPECT_EQ(CalcKeyFieldsSize(unknown, t.fields), -1);
  // There is no 0 here, so counting must stop at 128 entries; a repeated field adds its 5 bytes
  // each time.
  std::vector<uint16_t> many(200, 1);
  EXPECT_EQ(CalcKeyFieldsSize(many, t.fields, &count), 128 * 5);
  EXPECT_EQ(count, 128);
}

TEST(IndexKeySize, TheLargestNonUniqueKeyFitsAKeyBuffer) {
  // Seven strings of 512 and one of 506 characters: 7 x 514 + 508 = 4106 bytes of fields.
  std::vector<TKOLVEXFieldDefinition> fields;
  std::vector<uint16_t> keyFields;
  for (uint16_t i = 1; i <= 8; ++i) {
    TKOLVEXFieldDefinition f;
    f.FieldNum = i;
    f.DataType = dtString;
    f.Length = i < 8 ? 512 : 506;
    SetFieldDataSize(f);
    fields.push_back(f);
    keyFields.push_back(i);
  }
  AssignFieldOffsets(fields);
  int32_t size = CalcKeyFieldsSize(keyFields, fields);
  ASSERT_EQ(size, 4106);
  ASSERT_TRUE(IsValidKeyFieldsSize(size, 16384));
  EXPECT_EQ(StoredKeySize(size, false), 4110);
  EXPECT_GE(KeyBufferSize, StoredKeySize(size, false));

  TKOLVEXKeyLayout layout;
  // The list has no closing 0, so it ends with the span itself.
  ASSERT_TRUE(MakeKeyLayout(keyFields, {}, fields, false, false, 0, layout));
  ASSERT_EQ(layout.KeySize, 4110);
  std::vector<uint8_t> rec(RecordLengthOf(fields), 'x');
  SetRecordID(rec.data(), -5);
  for (auto& f : fields) {
    SetFieldBlank(rec.data(), f, false);
    // Ends each string with a zero, since the whole record was filled with "x".
    rec[f.Offset + f.DataSize] = 0;
  }
  // Exactly KeyBufferSize bytes on the heap: a smaller buffer is an overflow the sanitizer
  // reports.
  auto key = std::make_unique<uint8_t[]>(KeyBufferSize);
  BuildKey(layout, rec.data(), key.get());
  // -5 is FF FF FF FB; with the top bit inverted it ends the buffer as its last four bytes.
  EXPECT_EQ(Hex(key.get() + 4106, 4), "7F FF FF FB");
}

// A damaged stored size (an integer field claiming 16,961 bytes) neither makes a layout
// nor, in a layout whose key size comes from the index definition, writes past that key.
TEST(IndexKeySize, ADamagedFieldSizeStaysInsideTheKey) {
  std::vector<TKOLVEXFieldDefinition> fields(2);
  fields[0].FieldNum = 1;
  fields[0].DataType = dtInteger;
  fields[1].FieldNum = 2;
  fields[1].DataType = dtString;
  fields[1].Length = 10;
  for (auto& f : fields) SetFieldDataSize(f);
  AssignFieldOffsets(fields);
  const uint16_t keyFields[] = {1, 2, 0};
  TKOLVEXKeyLayout sound;
  ASSERT_TRUE(MakeKeyLayout(keyFields, {}, fields, false, false, 0, sound));
  // Damages the definition only after the sound layout was made. The claimed size alone is far
  // over the 4106 bytes a key's fields may take.
  fields[0].DataSize = 16961;
  TKOLVEXKeyLayout damaged;
  EXPECT_FALSE(MakeKeyLayout(keyFields, {}, fields, false, false, 0, damaged));
  // The same damage in a layout made before the check: the key keeps to its size.
  TKOLVEXKeyLayout layout = sound;
  // Only the segment is changed; layout.KeySize keeps its sound value of 5 + 12 + 4 = 21, the
  // bound BuildKey has to respect.
  layout.Segments[0].Field.DataSize = 16961;
  layout.Segments[0].KeySize = 16961;
  // Longer than the claimed 16961 bytes, so a read of that many bytes from the record would still
  // end inside it.
  std::vector<uint8_t> rec(20000, 'x');
  SetRecordID(rec.data(), 7);
  std::vector<uint8_t> key(20000, 0xAB);
  BuildKey(layout, rec.data(), key.data());
  // Any byte past the key that no longer holds 0xAB shows a write beyond its size.
  EXPECT_TRUE(std::all_of(key.begin() + layout.KeySize, key.end(), [](uint8_t b) { return b == 0xAB; }));
  // Record ID 7 would appear as 80 00 00 07; the zeros show that the suffix is left as the initial
  // fill made it.
  EXPECT_EQ(Hex(key.data() + layout.KeySize - 4, 4), "00 00 00 00");
}

// --- full-text keys and helpers --------------------------------------------------------------

TEST(IndexKeyText, LayoutAndOrder) {
  uint8_t a[TextIndexKeySize], b[TextIndexKeySize], c[TextIndexKeySize];
  BuildTextKey(5, "tax", 9, 0, a);
  // The flag, the field number 5 in big-endian order, the upper-cased word and the start of its
  // zero padding.
  EXPECT_EQ(Hex(a, 7), "01 00 05 54 41 58 00");
  EXPECT_EQ(Hex(a + 64, 4), "80 00 00 09");
  BuildTextKey(5, "TAX", 2, 0, b);
  BuildTextKey(4, "zebra", 100, 0, c);
  TKOLVEXKeyLayout text = MakeTextKeyLayout(0);
  // The Length of 0 has no effect on full-text keys; an ordinary key compared over 0 bytes would
  // be equal.
  EXPECT_EQ(CompareKeys(text, b, a, 0), -1) << "same word: record ID decides";
  // "ZEBRA" is above "TAX" and 100 above 9, so only the lower field number can put this key first.
  EXPECT_EQ(CompareKeys(text, c, a, 0), -1) << "field number first";
  uint8_t longWord[TextIndexKeySize];
  // Each Japanese character takes three bytes in UTF-8. A plain cut at 60 would keep one byte of
  // the first, so the word ends at 59.
  BuildTextKey(1, std::string(59, 'a') + "日本", 1, 0, longWord);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(longWord + 3)), std::string(59, 'A'));
}

TEST(IndexKeyHelpers, PrefixZerosAndCounters) {
  std::vector<uint8_t> k1(300, 7), k2(300, 7), z(300, 0);
  // The count is returned in a byte and stops at 254 even though all 300 bytes match.
  EXPECT_EQ(CommonPrefixLength(k1.data(), k2.data(), 300), 254);
  EXPECT_EQ(CommonPrefixLength(k1.data(), k2.data(), 10), 10);
  k2[3] = 8;
  EXPECT_EQ(CommonPrefixLength(k1.data(), k2.data(), 300), 3);
  EXPECT_EQ(TrailingZeroCount(&z[299], 300), 254);
  z[296] = 1;
  // Counting back from index 299 finds zeros at 299, 298 and 297, then stops at the 1.
  EXPECT_EQ(TrailingZeroCount(&z[299], 300), 3);
  EXPECT_EQ(TrailingZeroCount(&z[299], 2), 2);
  // Clears indexes 0 to 254, the most a one-byte Count can ask for, and must leave index 255
  // alone.
  ClearKey(k1.data(), 255);
  EXPECT_EQ(k1[254], 0);
  EXPECT_EQ(k1[255], 7);

  struct Case { int32_t in, out; };
  // The largest integer wraps to 1 instead of overflowing, and a negative input restarts at 1, so
  // the result is always positive.
  for (Case c : {Case{2147483647, 1}, Case{0, 1}, Case{1, 2}, Case{41, 42}, Case{-7, 1}})
    EXPECT_EQ(IncrementCounter(c.in), c.out) << c.in;
  EXPECT_EQ(NegateInteger(12), -12);
  EXPECT_EQ(NegateInteger(NegateInteger(-99)), -99);
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// Under a locale, string keys compare by the locale's collation; a case-insensitive key
// holds the upper-cased text and so agrees with the locale's case-insensitive comparison.
TEST(IndexKeyLocale, KeysAgreeWithTheLocaleComparison) {
  // Mixes case, accents, both kana scripts, small, half-width and full-width forms, and
  // punctuation, where locale order and byte order can part.
  const char* pieces[] = {"a", "b", "A", "B", "é", "É", "ア", "あ", "ｱ", "ａ", "Ａ", "1", "-", "ß", "ぁ"};
  std::mt19937_64 rng(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 120; ++i) {
    std::string t;
    // Up to three pieces of at most three bytes make 9 bytes, well within the field length of 20.
    // No pieces at all gives an empty text.
    for (size_t n = rng() % 4; n > 0; --n) t += pieces[rng() % std::size(pieces)];
    texts.push_back(t);
  }
  TKOLVEXFieldDefinition f;
  f.FieldNum = 1;
  f.DataType = dtString;
  f.Length = 20;
  SetFieldDataSize(f);
  std::vector<TKOLVEXFieldDefinition> fields = {f};
  AssignFieldOffsets(fields);
  for (int32_t locale : {1041, 1033}) {
    for (bool insensitive : {false, true}) {
      const uint16_t keyFields[] = {1, 0};
      TKOLVEXKeyLayout layout;
      // No directions are passed, and the segment counts as ascending.
      ASSERT_TRUE(MakeKeyLayout(keyFields, {}, fields, true, insensitive, locale, layout));
      std::vector<std::vector<uint8_t>> keys;
      for (const std::string& t : texts) {
        std::vector<uint8_t> rec(RecordLengthOf(fields), 0);
        SetFieldBlank(rec.data(), fields[0], t.empty());
        // Copies no terminator; the zero-filled record already supplies it.
        std::memcpy(FieldValuePtr(rec.data(), fields[0]), t.data(), t.size());
        keys.emplace_back(KeyBufferSize, 0);
        BuildKey(layout, rec.data(), keys.back().data());
      }
      for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = 0; j < texts.size(); ++j) {
          // Empty texts were stored as nulls, which the not-null byte orders, so they say nothing
          // about collation.
          if (texts[i].empty() || texts[j].empty()) continue;
          // Case is ignored here by a parameter but in the keys by their upper-cased text; the two
          // ways must agree for every pair.
          int want = CompareLocaleStrings(locale, texts[i].c_str(), texts[j].c_str(), 0, insensitive);
          EXPECT_EQ(CompareKeys(layout, keys[i].data(), keys[j].data(), layout.KeySize), want)
              << locale << (insensitive ? " ci '" : " cs '") << texts[i] << "' vs '" << texts[j] << "'";
        }
    }
  }
}

}  // namespace
}  // namespace kolvex

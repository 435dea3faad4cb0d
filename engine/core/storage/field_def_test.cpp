// Field definitions: the stored 768-byte form, data sizes, record offsets, system fields.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/storage/field_def.h"
#include "engine/core/storage/record_layout.h"

namespace kolvex {
namespace {

// Pins down how field definitions are stored, sized, validated and placed in a record, by
// comparing the engine's functions with literal bytes, sizes and offsets. Def builds a definition
// and derives its data size and decimals, and EveryType uses it to make a varied list for the
// round trip. The definition tests write to a raw buffer, then either inspect single bytes or read
// the buffer back and compare. The layout tests work on whole lists, since a field's offset
// depends on the stored fields before it.
TKOLVEXFieldDefinition Def(uint16_t num, const std::string& name, uint8_t type, uint8_t sub = 0,
                           uint16_t length = 0, uint8_t decimals = 0) {
  TKOLVEXFieldDefinition d;
  d.FieldNum = num;
  d.FieldName = name;
  d.DataType = type;
  d.SubType = sub;
  d.Length = length;
  d.Decimals = decimals;
  // Both setters come after the assignments above because they derive DataSize and DataDecimals
  // from the type, subtype, length and decimals.
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
  return d;
}

// One definition of every type, with every stored field filled.
std::vector<TKOLVEXFieldDefinition> EveryType() {
  // The field numbers run from 1 to 19 without gaps, and the loop below uses them to vary the
  // remaining members.
  std::vector<TKOLVEXFieldDefinition> v = {
      Def(1, "名前", dtString, sdtNone, 40),      Def(2, "Fixed", dtString, sdtFixedChar, 5),
      Def(3, "Wide", dtString, sdtWideString, 8), Def(4, "Guid", dtString, sdtGUID, 38),
      Def(5, "hizuke", dtDate),                   Def(6, "Memo", dtBlob, sdtMemo),
      Def(7, "Pic", dtBlob, sdtGraphic),          Def(8, "Flag", dtBoolean),
      Def(9, "Small", dtSmallInt),                Def(10, "Counter", dtInteger, sdtAutoInc),
      Def(11, "Lkingaku", dtFloat, sdtMoney),     Def(12, "Rate", dtFloat),
      Def(13, "Amount", dtBCD, 0, 0, 4),          Def(14, "Raw", dtBytes, 0, 16),
      Def(15, "At", dtTime),                      Def(16, "Stamp", dtTimeStamp),
      Def(17, "W", dtWord),                       Def(18, "VB", dtVarBytes, 0, 100),
      Def(19, "Big", dtLargeInt)};
  for (auto& d : v) {
    d.Description = "説明 of " + d.FieldName;
    // Values follow the field number so that neighbours differ: field 5 gets Required false and
    // CharCase 2, field 6 gets true and 0.
    d.Required = d.FieldNum % 2 == 0;
    d.CharCase = static_cast<uint8_t>(d.FieldNum % 3);
    d.Minimum = "min" + std::to_string(d.FieldNum);
    // 100 bytes fill the room of this text exactly, so a limit that is one byte short would show
    // up in the round trip.
    d.Maximum = std::string(100, 'x');
    d.Default = "既定";
    d.Compression = d.DataType == dtBlob ? 6 : 0;
    d.Hidden = d.FieldNum == 7;
  }
  // Offsets come last because they add up the data sizes; without this step the round trip would
  // not cover assigned offsets.
  AssignFieldOffsets(v);
  return v;
}

TEST(FieldDefinition, EveryTypeRoundTripsThroughItsStoredForm) {
  for (const TKOLVEXFieldDefinition& d : EveryType()) {
    uint8_t buf[FieldDefinitionSize];
    WriteFieldDefinition(d, buf);
    TKOLVEXFieldDefinition back;
    ReadFieldDefinition(buf, back);
    EXPECT_EQ(back, d) << d.FieldName;
    uint8_t again[FieldDefinitionSize];
    // Writing the definition again compares the stored bytes themselves, not just the members that
    // operator== looks at. Neither buffer is cleared beforehand, so the comparison counts on
    // WriteFieldDefinition filling all 768 bytes.
    WriteFieldDefinition(back, again);
    EXPECT_EQ(0, memcmp(buf, again, FieldDefinitionSize)) << d.FieldName;
  }
}

TEST(FieldDefinition, StoredFieldsSitAtTheirOffsets) {
  // Numbers with two different bytes make the byte order visible: 0x0203 must appear as 0x03 at
  // offset 0 and 0x02 at offset 1. The length 0x0150 gives a data size of 0x0151, one byte more,
  // at offsets 169 and 170.
  TKOLVEXFieldDefinition d = Def(0x0203, "Abc", dtString, sdtFixedChar, 0x0150);
  d.Description = "D";
  d.Decimals = 0;
  // Set by hand to differ from Decimals, so that offsets 168 and 171 cannot be swapped unnoticed.
  d.DataDecimals = 7;
  d.Offset = 0x1234;
  d.Required = true;
  d.CharCase = ccUpperCase;
  d.Minimum = "m";
  d.Maximum = "MX";
  d.Default = "def";
  d.Compression = 9;
  d.Hidden = true;
  uint8_t b[FieldDefinitionSize];
  WriteFieldDefinition(d, b);
  struct Byte { size_t off; uint8_t value; };
  // A text is a length byte followed by its characters: "MX" puts 2 at 277, 'M' at 278 and 'X' at
  // 279. Checking the last character as well as the length catches a text that starts one byte
  // off.
  const Byte expected[] = {
      {0, 0x03},   {1, 0x02},          {2, 3},     {3, 'A'},  {5, 'c'},   {63, 1},    {64, 'D'},
      {164, dtString}, {165, sdtFixedChar}, {166, 0x50}, {167, 0x01}, {168, 0}, {169, 0x51},
      {170, 0x01}, {171, 7},           {172, 0x34}, {173, 0x12}, {174, 1}, {175, 2},  {176, 1},
      {177, 'm'},  {277, 2},           {279, 'X'}, {378, 3},  {381, 'f'}, {479, 9},   {485, 1}};
  for (const Byte& e : expected) EXPECT_EQ(b[e.off], e.value) << "offset " << e.off;
}

TEST(FieldDefinition, MemoryOnlyFieldsAreZeroOnDiskButTravelWhenAsked) {
  TKOLVEXFieldDefinition d = Def(3, "Total", dtFloat);
  d.ExpressionField = true;
  d.FieldOrigin = "kamoku.Total";
  d.OriginFieldNum = 12;
  d.FieldPos = 3;
  d.FieldDatabaseOrigin = "AAA";
  uint8_t b[FieldDefinitionSize];
  WriteFieldDefinition(d, b);
  // Offset 485 is left out of the two loops because it holds the Hidden flag, which is stored.
  for (size_t i = 480; i < 485; ++i) EXPECT_EQ(b[i], 0) << i;
  for (size_t i = 486; i < FieldDefinitionSize; ++i) ASSERT_EQ(b[i], 0) << i;
  TKOLVEXFieldDefinition back;
  ReadFieldDefinition(b, back);
  EXPECT_FALSE(back.ExpressionField);
  EXPECT_TRUE(back.FieldOrigin.empty());

  // With the third argument true on both calls, the members that were dropped above survive and
  // the whole definition compares equal. That extended part must end before offset 692.
  WriteFieldDefinition(d, b, true);
  ReadFieldDefinition(b, back, true);
  EXPECT_EQ(back, d);
  for (size_t i = 692; i < FieldDefinitionSize; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(FieldDefinition, OverlongTextsAreCutOnACharacterBoundary) {
  // The name has room for 60 bytes. One byte is left after the 59 letters and the next character
  // needs three, so the cut falls at 59 and not in the middle of that character.
  TKOLVEXFieldDefinition d = Def(1, std::string(59, 'a') + "日本", dtInteger);  // 65 bytes
  d.Default = std::string(99, '1') + "é";  // 101 bytes: the two-byte é does not fit
  uint8_t b[FieldDefinitionSize];
  WriteFieldDefinition(d, b);
  TKOLVEXFieldDefinition back;
  ReadFieldDefinition(b, back);
  EXPECT_EQ(back.FieldName, std::string(59, 'a'));
  EXPECT_EQ(back.Default, std::string(99, '1'));
  // A damaged length byte reads no further than the text's room.
  b[2] = 200;
  ReadFieldDefinition(b, back);
  EXPECT_EQ(back.FieldName.size(), 60u);
}

TEST(FieldDefinition, DataSizesAndBufferSizesOfTheTypes) {
  struct Case { uint8_t type, sub; uint16_t length, size, maxSize; };
  // Plain strings take one byte more than their length (20 gives 21) and wide strings two per
  // character plus one (20 gives 41), while byte types take the length itself. BCD is 34 whether
  // the length is 0 or 18. The maximum depends on type and subtype alone, so a fixed string of
  // length 1 still has 513.
  const Case cases[] = {
      {dtString, 0, 20, 21, 513},       {dtString, sdtWideString, 20, 41, 256},
      {dtString, sdtGUID, 38, 39, 39},  {dtString, sdtFixedChar, 1, 2, 513},
      {dtDate, 0, 0, 4, 4},             {dtBlob, sdtMemo, 0, 8, 513},
      {dtBoolean, 0, 0, 2, 2},          {dtSmallInt, 0, 0, 2, 2},
      {dtInteger, sdtAutoInc, 0, 4, 4}, {dtFloat, sdtMoney, 0, 8, 8},
      {dtBCD, 0, 0, 34, 34},            {dtBCD, 0, 18, 34, 34},
      {dtBytes, 0, 16, 16, 513},        {dtTime, 0, 0, 4, 4},
      {dtTimeStamp, 0, 0, 8, 8},        {dtWord, 0, 0, 2, 2},
      {dtVarBytes, 0, 300, 300, 513},   {dtLargeInt, 0, 0, 8, 8},
      {13, 0, 7, 7, 0},                 {dtUnknown, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    TKOLVEXFieldDefinition d;
    d.DataType = c.type;
    d.SubType = c.sub;
    d.Length = c.length;
    d.Decimals = 2;
    SetFieldDataSize(d);
    SetFieldDataDecimals(d);
    // The casts to int make the type print as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(d.DataSize, c.size) << int(c.type) << "/" << int(c.sub);
    EXPECT_EQ(d.DataDecimals, 2);
    EXPECT_EQ(GetDataTypeMaxSize(c.type, c.sub), c.maxSize) << int(c.type) << "/" << int(c.sub);
  }
}

TEST(FieldDefinition, DefaultMinimumAndMaximumTexts) {
  struct Case { uint8_t type; const char* text; bool valid; };
  // Integer types are tried at their limits and just past them. Keywords match in any case but
  // must suit the type: a date refuses CURRENT_TIME, while a time stamp takes a date, a time or
  // both. An empty text is valid even for an integer or a BLOB.
  const Case cases[] = {
      {dtString, "anything at all", true}, {dtBytes, "x", true},           {dtVarBytes, "", true},
      {dtDate, "current_date", true},      {dtDate, "2021-02-28", true},   {dtDate, "2021-02-30", false},
      {dtDate, "CURRENT_TIME", false},     {dtBlob, "", true},             {dtBlob, "x", false},
      {dtBoolean, "tRuE", true},           {dtBoolean, "yes", false},      {dtSmallInt, "-32768", true},
      {dtSmallInt, "32768", false},        {dtInteger, "-2147483648", true}, {dtInteger, "2147483648", false},
      {dtWord, "65535", true},             {dtWord, "-1", false},          {dtLargeInt, "9223372036854775807", true},
      {dtLargeInt, "1.5", false},          {dtFloat, "-1.5e3", true},      {dtFloat, "1,5", false},
      {dtBCD, "123.4567", true},           {dtBCD, "abc", false},          {dtTime, "Current_Time", true},
      {dtTime, "13:07:09.250", true},      {dtTime, "25:00", false},       {dtTimeStamp, "current_time", true},
      {dtTimeStamp, "CURRENT_TIMESTAMP", true}, {dtTimeStamp, "10:30", true}, {dtTimeStamp, "2021-02-03", true},
      {dtTimeStamp, "2021-02-03 14:00", true},  {dtTimeStamp, "noon", false}, {13, "whatever", true},
      {dtInteger, "", true}};
  for (const Case& c : cases)
    EXPECT_EQ(IsValidFieldValueText(c.text, c.type), c.valid) << int(c.type) << " '" << c.text << "'";
}

TEST(RecordLayout, OffsetsFollowTheStoredFieldsAndTheLengthIsRoundedTo8) {
  std::vector<TKOLVEXFieldDefinition> two = {Def(1, "code", dtInteger), Def(2, "name", dtString, 0, 10)};
  // Fields start at 25 and each takes its data size plus one byte: 25 + 5 = 30 for the integer,
  // then 30 + 12 = 42 for the ten-character string. Rounding 42 up to a multiple of 8 gives 48.
  EXPECT_EQ(AssignFieldOffsets(two), 42u);
  EXPECT_EQ(two[0].Offset, 25);
  EXPECT_EQ(two[1].Offset, 30);
  EXPECT_EQ(RecordLengthOf(two), 48u);

  // Several types, with a computed field in the middle taking no room.
  std::vector<TKOLVEXFieldDefinition> v = {
      Def(1, "SNo", dtInteger),           Def(2, "hizuke", dtDate),
      Def(3, "Lkingaku", dtFloat, sdtMoney), Def(4, "Calc", dtFloat),
      Def(5, "tekiyou1", dtString, 0, 30), Def(6, "Amount", dtBCD, 0, 0, 2),
      Def(7, "Memo", dtBlob, sdtMemo),    Def(8, "FlgT", dtBoolean)};
  v[3].ExpressionField = true;
  // A marker value, to prove that AssignFieldOffsets leaves the offset of a computed field
  // untouched.
  v[3].Offset = 999;
  AssignFieldOffsets(v);
  // Field 5 starts at 44, directly after the 9 bytes of field 3 at 35, as if field 4 were absent.
  // The last field takes 3 bytes from 120, so the fields end at 123 and the record is 128 long.
  const uint16_t offsets[] = {25, 30, 35, 999, 44, 76, 111, 120};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].Offset, offsets[i]) << v[i].FieldName;
  EXPECT_EQ(StoredFieldsEnd(v), 123u);
  EXPECT_EQ(RecordLengthOf(v), 128u);
}

TEST(RecordLayout, SystemFieldsAreFoundByNameInAnyCaseAndAreNeverBlank) {
  const TKOLVEXFieldDefinition* h = FindSystemFieldDefinition("recordHASH");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->FieldNum, 0xFFFE);
  EXPECT_EQ(static_cast<int16_t>(h->FieldNum), -2);
  // The system fields lie back to back without an extra byte: RecordID covers 5 to 8 and
  // RecordHash 9 to 24, which is why the first ordinary field starts at 25.
  EXPECT_EQ(h->Offset, 9);
  EXPECT_EQ(h->DataType, dtBytes);
  EXPECT_EQ(h->SubType, sdtRecordHash);
  EXPECT_EQ(h->DataSize, 16);
  const TKOLVEXFieldDefinition* id = FindSystemFieldDefinition("RECORDID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(static_cast<int16_t>(id->FieldNum), -1);
  EXPECT_EQ(id->Offset, 5);
  EXPECT_EQ(id->DataSize, 4);
  EXPECT_EQ(FindSystemFieldDefinition("RecordIDs"), nullptr);
  // Comparing pointers shows that lookup by number and lookup by name return the same definition
  // object.
  EXPECT_EQ(SystemFieldDefinition(static_cast<uint16_t>(-1)), id);

  // 32 bytes are enough here, as the system fields end before offset 25.
  uint8_t rec[32] = {};
  SetRecordID(rec, 77);
  EXPECT_FALSE(IsFieldBlank(rec, *id));
  EXPECT_EQ(GetLEInt32(FieldValuePtr(rec, *id)), 77);
  EXPECT_EQ(FieldValuePtr(rec, *h), rec + 9);
}

}  // namespace
}  // namespace kolvex

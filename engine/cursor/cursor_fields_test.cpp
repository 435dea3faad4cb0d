// Field values in record buffers: every type written and read back with the NULL rules,
// strings cut on character boundaries, trimmed and cased, booleans normalised, BLOB
// references; the definition look-ups with their errors; the table's figures and header
// facts, open and closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;
using testing_cursor::TableOf;

// The numbers are the 1-based positions of the columns in AllTypes(), so both lists must keep the
// same order: fText is 1 and fLarge is 17. A column put into one list alone shifts the numbers
// after it, and the tests would then read a neighbouring field.
enum : uint16_t {
  fText = 1, fFixed, fUpper, fLower, fDate, fBlob, fBool, fSmall, fInt, fFloat, fBCD, fBytes,
  fTime, fStamp, fWord, fVarBytes, fLarge,
};

// Upper and Lower are built ahead of the list because their CharCase has to be set before TableOf
// takes them.
TKOLVEXTableDefinition AllTypes() {
  TKOLVEXFieldDefinition upper = Field("Upper", dtString, 8), lower = Field("Lower", dtString, 8);
  upper.CharCase = ccUpperCase;
  lower.CharCase = ccLowerCase;
  TKOLVEXTableDefinition d = TableOf({
      Field("Text", dtString, 10), Field("Fixed", dtString, 6, sdtFixedChar), upper, lower,
      Field("Day", dtDate), Field("Memo", dtBlob, 0, sdtMemo), Field("Flag", dtBoolean),
      Field("Small", dtSmallInt), Field("Int", dtInteger), Field("Real", dtFloat, 0, sdtMoney),
      Field("Dec", dtBCD), Field("Bytes", dtBytes, 4), Field("Clock", dtTime),
      Field("Stamp", dtTimeStamp), Field("Word", dtWord), Field("VarBytes", dtVarBytes, 6),
      Field("Large", dtLargeInt),
  });
  // These values come back in HeaderFactsOpenAndClosed, which expects exactly them, so change both
  // places together.
  d.Description = "all the types";
  d.UserMajorVersion = 3;
  d.IndexPageSize = 8192;
  d.BlobBlockSize = 1024;
  return d;
}

// Each test gets a freshly created table, an open cursor on it and one loose record buffer. Fields
// are put into and read from that buffer directly; no record is inserted into the table.
class CursorFieldTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("types", AllTypes());
    cursor_ = Open("types");
    record_.assign(cursor_->RecordSize(), 0xEE);  // stale bytes a NULL must not leave behind
  }
  void TearDown() override {
    // The members of a fixture are destroyed after TearDown has run, so the cursor is released
    // here, while what the base class set up still exists.
    cursor_.reset();
    CursorTestBase::TearDown();
  }
  // The stored text of a string field and whether it is NULL.
  std::string Text(uint16_t FieldNum, bool& Blank) {
    // One zeroed byte beyond DataSize ends the text even when the value fills the whole field.
    std::vector<char> value(cursor_->GetFieldDefinition(FieldNum)->DataSize + 1, 0);
    cursor_->GetField(FieldNum, record_.data(), value.data(), Blank);
    return value.data();
  }

  std::unique_ptr<TKOLVEXCursor> cursor_;
  std::vector<uint8_t> record_;
};

TEST_F(CursorFieldTest, StringsFollowTheNullTrimmingCaseAndCutRules) {
  // Five characters of three bytes each, 15 bytes in all. In the 10 bytes of Text the fourth
  // character would end at byte 12, so the cut falls back to byte 9, after the third.
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99";  // 日本語です
  const struct {
    uint16_t FieldNum;
    std::string Value;
    bool Trimming;
    std::string Stored;
    bool Blank;
  } cases[] = {
      {fText, "abc  ", true, "abc", false},
      {fText, "   ", true, "", true},
      {fText, "", true, "", true},
      {fText, "abcdefghijkl", true, "abcdefghij", false},      // 10 bytes of room
      {fText, nihon, true, nihon.substr(0, 9), false},         // never half a character
      {fText, "ab  ", false, "ab  ", false},                   // trimming switched off
      {fFixed, "   ", true, "   ", false},                     // fixed CHAR keeps its blanks
      {fFixed, "", true, "", true},
      {fFixed, "ab  ", true, "ab  ", false},
      {fUpper, "abc x", true, "ABC X", false},
      {fLower, "ABC  ", true, "abc", false},
  };
  for (const auto& c : cases) {
    // The setting stays on the cursor from row to row, so each row sets it anew; otherwise the row
    // without trimming would change the results of those after it.
    cursor_->SetSuppressFieldTrimming(!c.Trimming);
    cursor_->PutField(c.FieldNum, record_.data(), c.Value.c_str());
    bool blank = false;
    // This call also fills blank, which the next check reads.
    EXPECT_EQ(Text(c.FieldNum, blank), c.Stored) << c.Value;
    EXPECT_EQ(blank, c.Blank) << c.Value;
    // The value bytes after the text are zero.
    const TKOLVEXFieldDefinition& f = *cursor_->GetFieldDefinition(c.FieldNum);
    // The byte at Offset is the null flag and the value starts one behind it. The rows share one
    // buffer, so leftovers show: after "abcdefghij" the nine bytes of the Japanese text must leave
    // a zero where the "j" was.
    for (size_t i = c.Stored.size(); i < f.DataSize; ++i)
      ASSERT_EQ(record_[f.Offset + 1 + i], 0) << c.Value;
  }
}

TEST_F(CursorFieldTest, EveryTypeRoundTripsAndNullClearsItsValue) {
  std::vector<uint8_t> bcd(34, 0);
  bcd[0] = 10;
  bcd[1] = 2;
  bcd[2] = 0x12;
  const int16_t small = -12;
  const int32_t day = 738000, clock = 3600000, integer = -7;
  const double real = 1234.5, stamp = 6.37e13;
  const uint16_t word = 65535;
  // Too large for 32 bits, so a value cut to an integer on the way would not compare equal.
  const int64_t large = -9000000000LL;
  const uint8_t bytes[4] = {0, 1, 0xFF, 2}, varBytes[6] = {3, 0, 0, 'a', 'b', 'c'};
  // The value behind each pointer must be at least DataSize bytes long, since the comparison below
  // reads that many. Strings, booleans and BLOBs are missing here because what they return can
  // differ from what was put; they have tests of their own.
  const struct {
    uint16_t FieldNum;
    const void* Value;
  } cases[] = {
      {fDate, &day}, {fSmall, &small}, {fInt, &integer}, {fFloat, &real}, {fBCD, bcd.data()},
      {fBytes, bytes}, {fTime, &clock}, {fStamp, &stamp}, {fWord, &word}, {fVarBytes, varBytes},
      {fLarge, &large},
  };
  for (const auto& c : cases) {
    const TKOLVEXFieldDefinition& f = *cursor_->GetFieldDefinition(c.FieldNum);
    cursor_->PutField(c.FieldNum, record_.data(), c.Value);
    // The 0xAA filling exposes bytes that GetField fails to write.
    std::vector<uint8_t> out(f.DataSize, 0xAA);
    bool blank = true;
    cursor_->GetField(c.FieldNum, record_.data(), out.data(), blank);
    EXPECT_FALSE(blank) << f.FieldName;
    EXPECT_EQ(std::memcmp(out.data(), c.Value, f.DataSize), 0) << f.FieldName;

    cursor_->PutField(c.FieldNum, record_.data(), nullptr);
    cursor_->GetField(c.FieldNum, record_.data(), out.data(), blank);
    EXPECT_TRUE(blank) << f.FieldName;
    // The buffer still held the value of the first read, so zeros here prove that reading a NULL
    // clears the caller's buffer too.
    EXPECT_EQ(out, std::vector<uint8_t>(f.DataSize, 0)) << f.FieldName;
  }
}

TEST_F(CursorFieldTest, BooleansAreStoredAsZeroOrOne) {
  for (const uint16_t value : {uint16_t(0), uint16_t(1), uint16_t(5), uint16_t(0xFFFF)}) {
    cursor_->PutField(fBool, record_.data(), &value);
    // Starts as neither 0 nor 1, so a read that writes nothing is noticed.
    uint16_t stored = 99;
    bool blank = true;
    cursor_->GetField(fBool, record_.data(), &stored, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(stored, value != 0 ? 1 : 0) << value;
  }
}

TEST_F(CursorFieldTest, BlobFieldsKeepTheirBlocksThroughNull) {
  const TKOLVEXFieldDefinition& f = *cursor_->GetFieldDefinition(fBlob);
  // The 0xEE filling of SetUp would make the null flag non-zero. This test needs it to start as
  // zero, that is NULL, to see which calls change it.
  std::fill(record_.begin(), record_.end(), 0);
  // A stored value's first block keeps the flag as it is.
  const int32_t block = 17;
  cursor_->PutField(fBlob, record_.data(), &block);
  cursor_->PutBlobSignature(fBlob, record_.data(), false, 4711);
  bool blank = false;
  int32_t read = 0;
  cursor_->GetField(fBlob, record_.data(), &read, blank);
  EXPECT_TRUE(blank);
  // Unlike the other types, a NULL BLOB still hands out its reference instead of zeros.
  EXPECT_EQ(read, 17);
  cursor_->ResetBlobNull(fBlob, record_.data(), false);
  cursor_->GetField(fBlob, record_.data(), &read, blank);
  EXPECT_FALSE(blank);
  // An open BLOB (negated handle) has a value unless it is empty.
  const int32_t handle = -3;
  // The last argument tells whether the open BLOB is empty. The flag was set just before, so this
  // call has to clear it, and the same handle with false has to set it again.
  cursor_->PutField(fBlob, record_.data(), &handle, false, true);
  cursor_->GetField(fBlob, record_.data(), &read, blank);
  EXPECT_TRUE(blank);
  cursor_->PutField(fBlob, record_.data(), &handle, false, false);
  cursor_->GetField(fBlob, record_.data(), &read, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(read, -3);
  // NULL clears the flag alone: block reference and signature stay.
  cursor_->PutField(fBlob, record_.data(), nullptr);
  cursor_->GetField(fBlob, record_.data(), &read, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(read, -3);
  EXPECT_EQ(cursor_->GetBlobSignature(fBlob, record_.data(), true), 4711);
  // Pins the layout in the record: one flag byte, four bytes of block reference, then the
  // signature in little-endian order, hence Offset + 5.
  EXPECT_EQ(GetLEInt32(record_.data() + f.Offset + 5), 4711);
}

TEST_F(CursorFieldTest, TheSystemFieldsAreNeverNullAndNeverWritten) {
  TKOLVEXCursor::PutRecordID(record_.data(), 1234);
  const int32_t other = 99;
  // Writing to a system field is ignored without an error: 99 is dropped and the ID stays 1234.
  cursor_->PutField(RecordIDFieldNum, record_.data(), &other);
  int32_t id = 0;
  bool blank = true;
  cursor_->GetField(RecordIDFieldNum, record_.data(), &id, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(id, 1234);
  EXPECT_EQ(TKOLVEXCursor::GetRecordID(record_.data()), 1234);
  TMD5Digest hash = MD5String("record");
  TKOLVEXCursor::PutRecordHash(record_.data(), hash);
  uint8_t read[16] = {};
  cursor_->GetPhysicalField(RecordHashFieldNum, record_.data(), read, blank);
  EXPECT_FALSE(blank);
  EXPECT_TRUE(MD5DigestEqual(MD5DigestFromBytes(read), hash));
}

TEST_F(CursorFieldTest, DefinitionLookUpsAndTheirErrors) {
  const uint16_t count = cursor_->FieldCount();
  // Names are found regardless of case: "memo" finds Memo, as "LARGE" and "stamp" find theirs
  // below.
  EXPECT_EQ(cursor_->GetFieldDefinitionByName("memo")->FieldNum, fBlob);
  EXPECT_EQ(cursor_->GetFieldDefinitionByNumber(fWord)->FieldName, "Word");
  EXPECT_TRUE(cursor_->FieldExists("LARGE"));
  EXPECT_FALSE(cursor_->FieldExists("Missing"));
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinitionForFieldName("Int")->FieldNum, fInt);
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinitionByName("stamp")->FieldNum, fStamp);
  EXPECT_EQ(cursor_->GetPhysicalFieldNumber("Clock"), fTime);
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinition(RecordIDFieldNum)->FieldName, "RecordID");

  std::string context;
  // Returns the error code of the engine error Body throws, or 0 if it throws none, and leaves the
  // field name of the error in context. Without an error context keeps its former text, so it is
  // checked right after the call it belongs to.
  auto fieldOf = [&](const std::function<void()>& Body) {
    try {
      Body();
    } catch (const EKOLVEXEngineError& e) {
      context = e.ErrorFieldName;
      return e.ErrorCode;
    }
    // The cast keeps both returns of the lambda at one type, which its deduced return type
    // requires.
    return uint16_t(0);
  };
  // Positions run from 1 to count, so 0 and count + 1 are the nearest values outside. The error
  // carries the position as text, or the name when the look-up was by name.
  EXPECT_EQ(fieldOf([&] { cursor_->GetFieldDefinitionByPos(0); }), KOLVEX_OUTOFRANGE);
  EXPECT_EQ(context, "0");
  EXPECT_EQ(fieldOf([&] { cursor_->GetFieldDefinitionByPos(count + 1); }), KOLVEX_OUTOFRANGE);
  EXPECT_EQ(context, std::to_string(count + 1));
  EXPECT_EQ(fieldOf([&] { cursor_->GetFieldDefinitionByName("Missing"); }), KOLVEX_OUTOFRANGE);
  EXPECT_EQ(context, "Missing");
  EXPECT_EQ(fieldOf([&] { cursor_->GetPhysicalFieldDefinitionByPos(count + 1); }), KOLVEX_OUTOFRANGE);
  // A copy by value: the change to Description reaches the cursor's definition through
  // UpdateFieldDefinitionByPos, not through this variable.
  TKOLVEXFieldDefinition copy = *cursor_->GetFieldDefinitionByPos(1);
  EXPECT_EQ(fieldOf([&] { cursor_->UpdateFieldDefinitionByPos(0, copy); }), KOLVEX_OUTOFRANGE);
  copy.Description = "changed";
  cursor_->UpdateFieldDefinitionByPos(1, copy);
  EXPECT_EQ(cursor_->GetFieldDefinitionByPos(1)->Description, "changed");
}

TEST_F(CursorFieldTest, HeaderFactsOpenAndClosed) {
  EXPECT_EQ(cursor_->Description(), "all the types");
  EXPECT_EQ(cursor_->IndexPageSize(), 8192);
  EXPECT_EQ(cursor_->IndexPageBufferSize(), 8192 - 13);
  EXPECT_EQ(cursor_->BlobBlockSize(), 1024);
  EXPECT_EQ(cursor_->BlobBlockBufferSize(), 1024 - 18);
  EXPECT_EQ(cursor_->UserMajorVersion(), 3);
  EXPECT_EQ(cursor_->VersionNum(), "4.00");
  EXPECT_EQ(cursor_->BlobFieldCount(), 1);
  // Counts the 17 columns of AllTypes(); the record ID and record hash fields are not among them.
  EXPECT_EQ(cursor_->PhysicalFieldCount(), 17);
  EXPECT_EQ(cursor_->TableSize(),
            cursor_->DataFileSize() + cursor_->IndexFileSize() + cursor_->BlobFileSize());
  // The sum above would also hold if all the sizes were zero.
  EXPECT_GT(cursor_->TableSize(), 0);
  const double updated = cursor_->LastUpdated();

  // The cursor object outlives the closing. From here on TableSize answers 0, while the header
  // facts must match those seen when it was open.
  cursor_->CloseCursor(true);
  EXPECT_EQ(cursor_->TableSize(), 0);
  EXPECT_EQ(cursor_->Description(), "all the types");
  EXPECT_EQ(cursor_->IndexPageSize(), 8192);
  EXPECT_EQ(cursor_->BlobBlockSize(), 1024);
  EXPECT_EQ(cursor_->UserMajorVersion(), 3);
  EXPECT_EQ(cursor_->LocaleID(), 0);
  EXPECT_FALSE(cursor_->Encrypted());
  EXPECT_DOUBLE_EQ(cursor_->LastUpdated(), updated);
  EXPECT_EQ(db_->OpenTableCount(), 0u);  // the header was read through a short open
}

}  // namespace
}  // namespace kolvex

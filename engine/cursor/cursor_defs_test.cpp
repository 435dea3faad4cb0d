// The checks of a new table definition, one table of bad definitions with the code each
// raises; the completion of good ones; the page size that suits a set of indexes; and the
// logical field list of a result set with a computed field.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/expr/expr_token.h"
#include "engine/expr/expr_tree.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;

// Carries the arguments of one CheckTableDefinition call, so that a test can change a single
// member and leave the others as they were. The defaults alone make no valid table, because the
// field list starts empty; Valid() fills it.
struct Definition {
  bool Encrypted = false;
  std::string Password;
  int32_t LocaleID = 0;
  std::vector<TKOLVEXFieldDefinition> Fields;
  int32_t PageSize = 4096;
  uint8_t IndexCount = 0;
  // The position in this array decides the role of an index: 0 is the primary index, 1 and up are
  // secondary, and 31 is the full text index. IndexCount covers the secondary ones only, so
  // Valid() sets it to 1 while position 0 stays blank.
  std::array<TKOLVEXIndexDefinition, IndexPositionCount> Indexes{};
  int32_t BlobBlockSize = 512;
  bool AllowExpressions = false;
};

// Code, ID integer, Name string(20), Memo memo; a secondary index "ByName" on Name.
Definition Valid() {
  Definition d;
  // The spaces around this name, and around the index name below, are deliberate: the completion
  // test expects both to come back trimmed.
  d.Fields = {Field("Code", dtString, 5), Field("ID", dtInteger), Field(" Name ", dtString, 20),
              Field("Memo", dtBlob, 0, sdtMemo)};
  // Numbers the fields 1 to 4 in order. Key fields refer to these numbers and not to vector
  // indexes, so the 3 in the index below means Name, which is Fields[2].
  for (size_t i = 0; i < d.Fields.size(); ++i) d.Fields[i].FieldNum = uint16_t(i + 1);
  d.IndexCount = 1;
  d.Indexes[1].IndexName = " ByName ";
  d.Indexes[1].KeyFields[0] = 3;
  return d;
}

// Replaces the whole key. The fill removes what Valid() had put there and leaves 0 in the unused
// places, so {1, 0, 3} is a real gap and not a leftover. The list must not be longer than the
// KeyFields array.
void SetKey(TKOLVEXIndexDefinition& Index, std::vector<uint16_t> Fields) {
  Index.KeyFields.fill(0);
  for (size_t i = 0; i < Fields.size(); ++i) Index.KeyFields[i] = Fields[i];
}

class CursorDefinitionTest : public testing_cursor::CursorTestBase {
 protected:
  // Runs the check on a fresh cursor and returns the engine code it raised, or 0 if it raised
  // none. The definition is taken by non-const reference because the check writes trimmed names,
  // offsets, sizes and key facts back into its fields and indexes, which the completion tests then
  // read.
  uint16_t Check(Definition& d) {
    TKOLVEXCursor cursor(db_.get(), false);
    cursor.SetTableName("newtable");
    return EngineCode([&] {
      cursor.CheckTableDefinition(d.Encrypted, d.Password, d.LocaleID, uint16_t(d.Fields.size()),
                                  d.Fields.data(), d.PageSize, d.IndexCount, d.Indexes.data(),
                                  d.BlobBlockSize, d.AllowExpressions);
    });
  }
};

// Each case breaks one rule in an otherwise valid definition, so the code that comes back can be
// tied to that rule. Several rules share a code, which is why the case text is printed when a
// comparison fails.
TEST_F(CursorDefinitionTest, BadDefinitionsAreRefusedWithTheirCodes) {
  const struct {
    const char* What;
    std::function<void(Definition&)> Spoil;
    uint16_t Code;
  } cases[] = {
      {"no password", [](Definition& d) { d.Encrypted = true; d.Password = "  "; }, KOLVEX_INVALIDPASSWORD},
      {"long password", [](Definition& d) { d.Encrypted = true; d.Password = std::string(129, 'p'); }, KOLVEX_INVALIDPASSWORD},
      {"unknown locale", [](Definition& d) { d.LocaleID = 0x7FFF; }, KOLVEX_CANNOTLOADLDDRV},
      {"no fields", [](Definition& d) { d.Fields.clear(); }, KOLVEX_FLDLIMIT},
      {"1025 fields", [](Definition& d) {
         d.Fields.clear();
         // Every field has its own name, number and a valid type, so only their count is left to
         // be refused.
         for (int i = 1; i <= 1025; ++i) {
           d.Fields.push_back(Field(testing_support::NumberedName("F", i).c_str(), dtInteger));
           d.Fields.back().FieldNum = uint16_t(i);
         }
         // Takes the secondary index out of the check, so that the case rests on the fields alone.
         d.IndexCount = 0;
       }, KOLVEX_FLDLIMIT},
      {"page size 1000", [](Definition& d) { d.PageSize = 1000; }, KOLVEX_INDEXLIMIT},
      {"page size 16385", [](Definition& d) { d.PageSize = 16385; }, KOLVEX_INDEXLIMIT},
      {"31 secondary indexes", [](Definition& d) { d.IndexCount = 31; }, KOLVEX_INDEXLIMIT},
      {"block size 63", [](Definition& d) { d.BlobBlockSize = 63; }, KOLVEX_BLOBLIMIT},
      {"block size 65537", [](Definition& d) { d.BlobBlockSize = 65537; }, KOLVEX_BLOBLIMIT},
      {"RecordID", [](Definition& d) { d.Fields[1].FieldName = "recordid"; }, KOLVEX_INVALIDFIELDNAME},
      {"RecordHash", [](Definition& d) { d.Fields[1].FieldName = "RECORDHASH"; }, KOLVEX_INVALIDFIELDNAME},
      {"61 characters", [](Definition& d) { d.Fields[1].FieldName = std::string(61, 'n'); }, KOLVEX_INVALIDFIELDNAME},
      {"blank name", [](Definition& d) { d.Fields[1].FieldName = "   "; }, KOLVEX_INVALIDFIELDNAME},
      {"starts with a digit", [](Definition& d) { d.Fields[1].FieldName = "1st"; }, KOLVEX_INVALIDFIELDNAME},
      {"same name in another case", [](Definition& d) { d.Fields[1].FieldName = "code"; }, KOLVEX_INVALIDFIELDNAME},
      {"same number", [](Definition& d) { d.Fields[1].FieldNum = 1; }, KOLVEX_INVALIDFLDTYPE},
      {"no type", [](Definition& d) { d.Fields[1].DataType = dtUnknown; }, KOLVEX_INVALIDFLDTYPE},
      {"string of 513", [](Definition& d) { d.Fields[0].Length = 513; }, KOLVEX_INVALIDFLDTYPE},
      {"string of 0", [](Definition& d) { d.Fields[0].Length = 0; }, KOLVEX_INVALIDFLDTYPE},
      {"wide string of 257", [](Definition& d) { d.Fields[0].SubType = sdtWideString; d.Fields[0].Length = 257; }, KOLVEX_INVALIDFLDTYPE},
      {"bad default", [](Definition& d) { d.Fields[1].Default = "twelve"; }, KOLVEX_INVALIDVCHKSTRUCT},
      {"bad maximum", [](Definition& d) { d.Fields[1].Maximum = "1.5.3"; }, KOLVEX_INVALIDVCHKSTRUCT},
      {"compression 10", [](Definition& d) { d.Fields[3].Compression = 10; }, KOLVEX_INVALIDFLDTYPE},
      {"compressed integer", [](Definition& d) { d.Fields[1].Compression = 1; }, KOLVEX_INVALIDFLDTYPE},
      {"computed field", [](Definition& d) { d.Fields[1].ExpressionField = true; }, KOLVEX_INVALIDFLDTYPE},
      {"index without name", [](Definition& d) { d.Indexes[1].IndexName = std::string(1, ' '); }, KOLVEX_INVALIDINDEXNAME},
      {"index name of 61", [](Definition& d) { d.Indexes[1].IndexName = std::string(61, 'i'); }, KOLVEX_INVALIDINDEXNAME},
      {"two indexes of one name", [](Definition& d) {
         // The count must rise to 2, or the copy in position 2 would not be among the counted
         // indexes. The names " ByName " and "byname" differ in case and outer spaces, so the
         // clash shows only when names are compared trimmed and without regard to case.
         d.IndexCount = 2;
         d.Indexes[2] = d.Indexes[1];
         d.Indexes[2].IndexName = "byname";
       }, KOLVEX_INDEXEXISTS},
      {"index on a memo", [](Definition& d) { SetKey(d.Indexes[1], {4}); }, KOLVEX_SEARCHCOLREQD},
      {"gap in the key fields", [](Definition& d) { SetKey(d.Indexes[1], {1, 0, 3}); }, KOLVEX_INVALIDIDXDESC},
      {"unknown key field", [](Definition& d) { SetKey(d.Indexes[1], {9}); }, KOLVEX_INVALIDIDXDESC},
      {"primary on unknown field", [](Definition& d) { SetKey(d.Indexes[0], {9}); }, KOLVEX_INVALIDIDXDESC},
      {"full text on an integer", [](Definition& d) { SetKey(d.Indexes[31], {2}); }, KOLVEX_SEARCHCOLREQD},
  };
  for (const auto& c : cases) {
    // A new definition is built for each case, because both the spoiling and the check modify it.
    Definition d = Valid();
    c.Spoil(d);
    EXPECT_EQ(Check(d), c.Code) << c.What;
  }
  // The unspoiled definition has to pass; otherwise a code expected above could come from Valid()
  // itself.
  Definition good = Valid();
  EXPECT_EQ(Check(good), 0);
}

TEST_F(CursorDefinitionTest, AGoodDefinitionIsCompleted) {
  Definition d = Valid();
  // 9 is accepted on a memo, while the table of bad definitions has 10 refused.
  d.Fields[3].Compression = 9;
  d.Fields[1].Decimals = 3;  // only BCD keeps decimals
  // Name and Memo together form the full text key. A memo is allowed here, although an ordinary
  // secondary index on it is refused.
  SetKey(d.Indexes[31], {3, 4});
  // The lines below read what the check has filled in, so the test stops here if the definition
  // was refused.
  ASSERT_EQ(Check(d), 0);
  EXPECT_EQ(d.Fields[2].FieldName, "Name");  // trimmed
  // 25 bytes of the record come before the first field.
  EXPECT_EQ(d.Fields[0].Offset, 25);
  // Code is a string of 5, so it takes 6 bytes with its terminator and 1 flag byte before them: ID
  // starts at 25 + 7 = 32.
  EXPECT_EQ(d.Fields[1].Offset, 25 + 6 + 1);
  EXPECT_EQ(d.Fields[2].DataSize, 21);
  EXPECT_EQ(d.Fields[1].Decimals, 0);
  EXPECT_EQ(d.Fields[3].Length, 0);
  const TKOLVEXIndexDefinition& primary = d.Indexes[0];
  // Valid() leaves position 0 without key fields, and the check then supplies an automatic primary
  // index.
  EXPECT_TRUE(IsAutoPrimaryIndex(primary));
  EXPECT_TRUE(primary.KeyUnique);
  EXPECT_EQ(primary.KeySize, 5);
  EXPECT_EQ(d.Indexes[1].IndexName, "ByName");
  EXPECT_EQ(d.Indexes[1].KeySize, 21 + 1 + 4);  // field and flag, and the record ID
  EXPECT_EQ(d.Indexes[31].IndexName, FullTextIndexName);
  EXPECT_EQ(d.Indexes[31].KeySize, TextIndexKeySize);
  EXPECT_EQ(d.Indexes[31].KeyCompressionType, icFull);
  // The count is worked out by the check from the nonzero key fields, here 3 and 4; the test never
  // sets it.
  EXPECT_EQ(d.Indexes[31].KeyFieldCount, 2);

  // String and wide-string lengths at their limits are accepted.
  Definition longest = Valid();
  longest.Fields[0].Length = 512;
  longest.Fields[2].SubType = sdtWideString;
  longest.Fields[2].Length = 256;
  // Without the index on Name, the longer field is tested for its own length and not for the key
  // it would make.
  longest.IndexCount = 0;
  EXPECT_EQ(Check(longest), 0);
}

TEST_F(CursorDefinitionTest, KeyLengthsAreBoundByThreeKeysAPage) {
  // Three byte fields: 513 + 513 + (n + 1) key bytes.
  auto withKeyLength = [](int32_t Length, bool Unique) {
    // The page size stays at its default of 4096, which the limit of 1361 worked out below depends
    // on.
    Definition d;
    // Each byte field adds its length and a flag byte to the key. For a Length of 1362, C gets
    // 1362 - 1026 - 1 = 335 bytes, and the key is 513 + 513 + 336 = 1362.
    d.Fields = {Field("A", dtBytes, 512), Field("B", dtBytes, 512),
                Field("C", dtBytes, uint16_t(Length - 2 * 513 - 1))};
    for (size_t i = 0; i < d.Fields.size(); ++i) d.Fields[i].FieldNum = uint16_t(i + 1);
    d.IndexCount = 1;
    d.Indexes[1].IndexName = "Wide";
    d.Indexes[1].KeyUnique = Unique;
    SetKey(d.Indexes[1], {1, 2, 3});
    return d;
  };
  // A unique key carries no record ID, so the refusal comes from the field bytes alone, one over
  // the limit.
  Definition tooLong = withKeyLength(1362, true);
  EXPECT_EQ(Check(tooLong), KOLVEX_INVALIDKEY);  // (4096 - 13) div 3 = 1361
  // This index is not unique, so 4 bytes of record ID are added and the key size becomes 1365. It
  // is still accepted, which shows that the limit of 1361 applies to the field bytes before the
  // record ID is added.
  Definition fits = withKeyLength(1361, false);
  EXPECT_EQ(Check(fits), 0);
  EXPECT_EQ(fits.Indexes[1].KeySize, 1365);
  EXPECT_EQ(fits.Indexes[1].KeyFieldCount, 3);
}

TEST_F(CursorDefinitionTest, PageSizeSuitsTheLongestKey) {
  // Builds one string field with one secondary index on it. Its key takes the length, a terminator
  // and a flag byte, and 4 more bytes for the record ID unless the index is unique.
  auto pageSizeFor = [](uint16_t StringLength, bool Unique) {
    std::vector<TKOLVEXFieldDefinition> fields = {Field("S", dtString, StringLength)};
    fields[0].FieldNum = 1;
    std::array<TKOLVEXIndexDefinition, IndexPositionCount> indexes{};
    indexes[1].KeyUnique = Unique;
    indexes[1].KeyFields[0] = 1;
    return TKOLVEXCursor::GetMaxPageSize(1, fields.data(), indexes.data(), 1);
  };
  EXPECT_EQ(pageSizeFor(251, false), 8192);  // 251 + 1 + 1 + 4 = 257
  // 250 + 1 + 1 + 4 = 256 is the longest key here that stays on the 4096 page; one more character
  // moves it to 8192.
  EXPECT_EQ(pageSizeFor(250, false), 4096);
  // A unique key has no record ID: 510 + 2 = 512 still suits 8192, while 511 + 2 = 513 needs
  // 16384. Both tested edges lie at a sixteenth of the page size.
  EXPECT_EQ(pageSizeFor(510, true), 8192);
  EXPECT_EQ(pageSizeFor(511, true), 16384);
}

// Tells the changes that touch stored records from those that do not: a new name, or a default
// that differs only in case, leaves the data as it is.
TEST_F(CursorDefinitionTest, FieldChangesThatAlterStoredData) {
  TKOLVEXFieldDefinition old = Field("Amount", dtInteger);
  old.FieldNum = 3;
  old.Default = "abc";
  // Fills in DataSize before the copies are made, so that the copies start equal to the old
  // definition and the "size" case differs by its own change.
  SetFieldDataSize(old);
  const struct {
    const char* What;
    std::function<void(TKOLVEXFieldDefinition&)> Change;
    bool Changed;
  } cases[] = {
      {"nothing", [](TKOLVEXFieldDefinition&) {}, false},
      {"name", [](TKOLVEXFieldDefinition& f) { f.FieldName = "Total"; }, false},
      {"default in another case", [](TKOLVEXFieldDefinition& f) { f.Default = "ABC"; }, false},
      {"number", [](TKOLVEXFieldDefinition& f) { f.FieldNum = 4; }, true},
      {"size", [](TKOLVEXFieldDefinition& f) { f.DataSize = 8; }, true},
      {"required", [](TKOLVEXFieldDefinition& f) { f.Required = true; }, true},
      {"becomes auto-increment", [](TKOLVEXFieldDefinition& f) { f.SubType = sdtAutoInc; }, true},
      {"minimum", [](TKOLVEXFieldDefinition& f) { f.Minimum = std::to_string(1); }, true},
  };
  for (const auto& c : cases) {
    TKOLVEXFieldDefinition changed = old;
    c.Change(changed);
    EXPECT_EQ(TKOLVEXCursor::FieldDefinitionChanged(old, changed), c.Changed) << c.What;
  }
}

TEST_F(CursorDefinitionTest, AComputedFieldFollowsTheRecordAndFollowsItsSource) {
  auto cursor = Open();
  // A result column computed as the ID column.
  TKOLVEXExprToken* tree = new TKOLVEXExprToken;
  // The whole expression is a single node that reads field 1, so the computed column should equal
  // ID in both value and NULL state.
  tree->FTokenType = etFIELD;
  tree->FTokenOperator = eoFIELD;
  tree->FFieldNumber = 1;
  tree->FDataType = dtInteger;
  tree->SetDataSize(4);
  std::vector<TKOLVEXFieldDefinition> fields;
  // The definitions are copied by value, so the list handed back to the cursor is separate from
  // the cursor's own.
  for (uint16_t pos = 1; pos <= 2; ++pos) fields.push_back(*cursor->GetFieldDefinitionByPos(pos));
  TKOLVEXFieldDefinition computed = Field("IDCopy", dtInteger);
  computed.FieldNum = 3;
  computed.ExpressionField = true;
  computed.ExpressionTokens = tree;
  fields.push_back(computed);

  // Taken before the mapping, because the record then grows by the computed field: 1 flag byte and
  // 4 bytes of integer.
  const uint16_t physical = cursor->RecordSize();
  cursor->SetFieldMapping(3, fields.data());
  EXPECT_EQ(cursor->FieldCount(), 3);
  EXPECT_TRUE(cursor->HasExpressionFields());
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(3)->Offset, physical);
  EXPECT_EQ(cursor->RecordSize(), physical + 5);
  // The look-up raises an error for an unknown name, so nullptr means that the name was found,
  // without regard to case, but has no field of the table behind it.
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionForFieldName("idcopy"), nullptr);

  // Allocated after the mapping, so that the buffer has room for the computed field past the
  // stored record.
  std::vector<uint8_t> record(cursor->RecordSize());
  const int32_t id = 42;
  // Only ID is written here; PutField then recalculates the computed fields, and that puts 42 into
  // field 3.
  cursor->PutField(1, record.data(), &id);
  int32_t copy = 0;
  bool blank = true;
  cursor->GetField(3, record.data(), &copy, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(copy, 42);
  // A computed field is written only when asked.
  const int32_t other = 7;
  cursor->PutField(3, record.data(), &other);
  cursor->GetField(3, record.data(), &copy, blank);
  EXPECT_EQ(copy, 42);
  // A null pointer sets ID to NULL, and the recalculation passes that on to the copy.
  cursor->PutField(1, record.data(), nullptr);
  cursor->GetField(3, record.data(), &copy, blank);
  EXPECT_TRUE(blank);
  cursor->CloseCursor(true);
  // The definition given to the cursor points at this tree, so the tree is freed by the test, and
  // only after the cursor is closed.
  ExpressionFree(tree);
}

// A field mapping from outside (a server's result-set fields) whose field lies past the
// record is refused, and the cursor keeps the fields it had.
TEST_F(CursorDefinitionTest, AMappedFieldPastTheRecordIsRefused) {
  auto cursor = Open();
  std::vector<TKOLVEXFieldDefinition> fields;
  for (uint16_t pos = 1; pos <= 2; ++pos) fields.push_back(*cursor->GetFieldDefinitionByPos(pos));
  const uint16_t size = cursor->RecordSize();
  fields[1].Offset = uint16_t(size + 900);
  EXPECT_EQ(testing_cursor::EngineCode([&] { cursor->SetFieldMapping(2, fields.data()); }),
            KOLVEX_INVALIDFLDTYPE);
  // The refusal has to come before the cursor takes anything over: neither the record size nor the
  // old offset may change.
  EXPECT_EQ(cursor->RecordSize(), size);
  EXPECT_NE(cursor->GetFieldDefinitionByPos(2)->Offset, size + 900);
  fields[1].Offset = uint16_t(size - 1);  // its value would run past the end
  EXPECT_EQ(testing_cursor::EngineCode([&] { cursor->SetFieldMapping(2, fields.data()); }),
            KOLVEX_INVALIDFLDTYPE);
  cursor->CloseCursor(true);
}

}  // namespace
}  // namespace kolvex

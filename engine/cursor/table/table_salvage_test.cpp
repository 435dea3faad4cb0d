// A table rebuilt behind a header made from its definition: what the damaged data file
// still holds comes back through a repair, and a template of another layout is refused
// before anything is written.
#include "engine/cursor/table/table_salvage.h"

#include <cstdio>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/table/table_old_format_testing.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_old::ReadWholeFile;
using testing_old::WriteWholeFile;

std::vector<int32_t> SalvageRange(int32_t From, int32_t To) {
  std::vector<int32_t> v;
  for (int32_t i = From; i <= To; ++i) v.push_back(i);
  return v;
}

class SalvageTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    std::vector<std::pair<int32_t, std::string>> people;
    for (int32_t i = 1; i <= 30; ++i) people.emplace_back(i, "person" + std::to_string(i));
    AddPeople(people);
    model_ = std::make_unique<testing_cursor::TestCursorDatabase>(modelDir_.str());
  }
  void TearDown() override {
    model_.reset();
    CursorTestBase::TearDown();
  }
  std::string Data() const { return dir_.str() + "/people.dat"; }
  // The people the table reads back after a repair that rebuilds its indexes, in ID order.
  std::vector<int32_t> RepairedIDs() {
    {
      TKOLVEXCursor c(db_.get(), false);
      c.SetTableName("people");
      c.SetExclusive(true);
      c.Structure().RepairTable(false, false, false, false, true, false);
    }
    auto c = Open();
    const std::vector<int32_t> ids = testing_cursor::Ids(*c);
    c->CloseCursor(true);
    return ids;
  }
  testing_support::TempDir modelDir_;
  std::unique_ptr<testing_cursor::TestCursorDatabase> model_;
};

struct SalvageCase {
  const char* Name;
  std::function<void(std::vector<uint8_t>&)> Damage;
  std::vector<int32_t> Kept;
  int32_t Slots;
  bool BytesDropped;
};

class SalvageCaseTest : public SalvageTest, public ::testing::WithParamInterface<SalvageCase> {};

TEST_P(SalvageCaseTest, TheRecordsBehindTheHeaderComeBack) {
  const SalvageCase& c = GetParam();
  model_->CreateTable("people", testing_cursor::PeopleTable());
  std::vector<uint8_t> bytes = ReadWholeFile(Data());
  c.Damage(bytes);
  WriteWholeFile(Data(), bytes);
  const TKOLVEXSalvageResult result = SalvageTableFiles(modelDir_.str(), dir_.str(), "people");
  EXPECT_EQ(result.Slots, c.Slots);
  EXPECT_EQ(result.BytesDropped > 0, c.BytesDropped);
  EXPECT_EQ(RepairedIDs(), c.Kept);
}

// The people table: header 512 bytes, two field definitions of 768 bytes, slots after.
constexpr size_t kSalvageSlots = 512 + 2 * 768;

INSTANTIATE_TEST_SUITE_P(
    Damage, SalvageCaseTest,
    ::testing::Values(
        SalvageCase{"HeaderOverwritten",
                    [](std::vector<uint8_t>& B) { std::fill(B.begin() + 16, B.begin() + 80, uint8_t(0xFF)); },
                    SalvageRange(1, 30), 30, false},
        SalvageCase{"SecondFieldDefinitionFlipped",
                    [](std::vector<uint8_t>& B) {
                      for (size_t i = 512 + 768; i < 512 + 768 + 64; ++i) B[i] = uint8_t(~B[i]);
                    },
                    SalvageRange(1, 30), 30, false},
        SalvageCase{"CutInsideTheEleventhSlot",
                    [](std::vector<uint8_t>& B) {
                      const size_t length = size_t(B[45]) | size_t(B[46]) << 8;
                      B.resize(kSalvageSlots + 10 * length + length / 2);
                    },
                    SalvageRange(1, 10), 10, true},
        SalvageCase{"Emptied", [](std::vector<uint8_t>& B) { B.clear(); }, {}, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SalvageTest, ATemplateOfAnotherLayoutIsRefusedBeforeAnythingIsWritten) {
  model_->CreateTable("people", testing_cursor::TableOf({testing_cursor::Field("ID", dtInteger)}, 1));
  std::vector<uint8_t> bytes = ReadWholeFile(Data());
  std::fill(bytes.begin() + 16, bytes.begin() + 80, uint8_t(0xFF));
  // The definitions too: the table's own cannot be taken instead of the template's.
  for (size_t i = 512; i < 512 + 64; ++i) bytes[i] = uint8_t(~bytes[i]);
  WriteWholeFile(Data(), bytes);
  // Refused because the records do not fit, not for any other failure on the way.
  std::string refusal;
  try {
    SalvageTableFiles(modelDir_.str(), dir_.str(), "people");
  } catch (const std::runtime_error& e) {
    refusal = e.what();
  }
  EXPECT_EQ(refusal, "the records of table people do not fit its definition");
  EXPECT_EQ(ReadWholeFile(Data()), bytes);
}

TEST_F(SalvageTest, TheSlotsOfAFileAreCountedAndReadByItsHeader) {
  const TKOLVEXDataSlots slots = CountDataSlots(dir_.str(), "people");
  EXPECT_TRUE(slots.HeaderReadable);
  EXPECT_EQ(slots.Named, 30);
  EXPECT_EQ(slots.OnDisk, 30);
  const std::string slot = ReadStoredSlot(dir_.str(), "people", 7);
  ASSERT_FALSE(slot.empty());
  EXPECT_NE(slot.find("person7"), std::string::npos);
  EXPECT_TRUE(ReadStoredSlot(dir_.str(), "people", 31).empty());
  std::vector<uint8_t> bytes = ReadWholeFile(Data());
  bytes.resize(bytes.size() - 1);
  WriteWholeFile(Data(), bytes);
  EXPECT_EQ(CountDataSlots(dir_.str(), "people").OnDisk, 29);
  WriteWholeFile(Data(), {});
  EXPECT_FALSE(CountDataSlots(dir_.str(), "people").HeaderReadable);
}

// "keyed": ID integer, the unique primary key, and Name string(20), with the secondary
// index ByName on it.
TKOLVEXTableDefinition SalvageKeyedTable() {
  TKOLVEXTableDefinition d =
      testing_cursor::TableOf({testing_cursor::Field("ID", dtInteger), testing_cursor::Field("Name", dtString, 20)});
  TKOLVEXIndexDefinition primary;
  primary.KeyFields[0] = 1;
  primary.KeyFieldCount = 1;
  primary.KeyUnique = true;
  primary.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(primary.KeyFields, d.Fields)), true);
  d.Indexes[0] = primary;
  TKOLVEXIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.KeyFields[0] = 2;
  byName.KeyFieldCount = 1;
  byName.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(byName.KeyFields, d.Fields)), false);
  d.Indexes[1] = byName;
  d.SecondaryIndexCount = 1;
  return d;
}

// The keys of a primary index over several leaf pages are read from the index file alone,
// in key order with the slots they point to, also when the data file is gone and the
// definitions come from a table made like it.
TEST_F(SalvageTest, ThePrimaryKeysAreReadFromTheIndexFileAlone) {
  db_->CreateTable("keyed", SalvageKeyedTable());
  model_->CreateTable("keyed", SalvageKeyedTable());
  {
    auto writer = Open("keyed");
    for (int32_t i = 600; i >= 1; --i)
      testing_cursor::AppendRaw(*writer, [&](uint8_t* r) {
        writer->PutField(1, r, &i);
        char name[8];
        std::snprintf(name, sizeof name, "p%04d", int(i));
        writer->PutField(2, r, name);
      });
    writer->CloseCursor(true);
  }
  std::vector<TKOLVEXIndexedKey> keys = ReadPrimaryIndexKeys(dir_.str(), dir_.str(), "keyed");
  ASSERT_EQ(keys.size(), 600u);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(keys[i].Fields.size(), 1u);
    EXPECT_EQ(keys[i].Fields[0], std::make_pair(std::string("ID"), std::to_string(i + 1)));
    EXPECT_EQ(keys[i].RecordNumber, int32_t(600 - i));  // appended from the highest ID down
  }
  // A secondary index is read by its name, in any letter case; one the file lacks gives nothing.
  keys = ReadIndexKeys(dir_.str(), dir_.str(), "keyed", "byname");
  ASSERT_EQ(keys.size(), 600u);
  for (size_t i = 0; i < keys.size(); i += 97) {
    char name[8];
    std::snprintf(name, sizeof name, "p%04d", int(i + 1));
    EXPECT_EQ(keys[i].Fields.at(0), std::make_pair(std::string("Name"), std::string(name)));
    EXPECT_EQ(keys[i].RecordNumber, int32_t(600 - i));
  }
  EXPECT_TRUE(ReadIndexKeys(dir_.str(), dir_.str(), "keyed", "ByDate").empty());
  WriteWholeFile(dir_.str() + "/keyed.dat", {});
  EXPECT_TRUE(ReadPrimaryIndexKeys(dir_.str(), dir_.str(), "keyed").empty());
  EXPECT_EQ(ReadPrimaryIndexKeys(dir_.str(), modelDir_.str(), "keyed").size(), 600u);
  // The automatic primary index has no keys of the table's own.
  EXPECT_TRUE(ReadPrimaryIndexKeys(dir_.str(), dir_.str(), "people").empty());
}

}  // namespace
}  // namespace kolvex

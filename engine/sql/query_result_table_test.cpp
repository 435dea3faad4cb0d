// The origins of a query's result fields: the source table and the whole folder of its
// database, for a canned result table and for a live result over the source's cursor.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/sql/select_testing.h"

namespace kolvex {
namespace {

class ResultOrigins : public select_testing::SelectFixture {};

// A folder deeper than the 100 bytes a field definition's stored form holds, of
// three-byte characters, so that a cut would also have to land on a character boundary.
TEST_F(ResultOrigins, AResultFieldNamesTheWholeFolderOfItsDatabase) {
  std::filesystem::path deep = dir.path();
  for (int i = 0; i < 8; ++i) deep /= "会計データの保管場所" + std::to_string(i);
  std::filesystem::create_directories(deep);
  db = session->OpenDatabase("DEEP", deep.string() + "/", false, false, false);
  const std::string folder = db->GetDirectory();
  ASSERT_GT(folder.size(), 250u);
  CreateTable("vals", {Column("i", dtInteger), Column("name", dtString, 20)});
  {
    auto writer = Writer("vals");
    std::vector<uint8_t> row(writer->RecordSize());
    const int32_t one = 1;
    writer->InitRecord(row.data());
    Put(*writer, row, 1, &one);
    Put(*writer, row, 2, "一");
    writer->AppendRecord(row.data());
  }
  const struct {
    const char* sql;
    bool live;
  } cases[] = {
      {"SELECT name, i FROM vals ORDER BY name", false},
      {"SELECT name, i FROM vals", true},
  };
  for (const auto& c : cases) {
    auto s = Run(c.sql, c.live);
    TKOLVEXCursor& result = *s->ResultCursor();
    const TKOLVEXFieldDefinition& name = *result.GetFieldDefinition(1);
    EXPECT_EQ(name.FieldOrigin, "vals.name") << c.sql;
    EXPECT_EQ(name.FieldDatabaseOrigin, folder) << c.sql;
  }
}

}  // namespace
}  // namespace kolvex

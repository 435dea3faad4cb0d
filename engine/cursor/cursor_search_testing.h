// The fixture the search, range and index-definition tests share: a table "stock" of
// (Grp integer, Code string(10), Name string(20), Qty integer) with a unique primary index
// on (Grp, Code), a case-insensitive index "ByName" on Name and an index "ByQty" on Qty
// descending, holding seven records appended through a cursor. Used only by tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/storage/index_key.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"

namespace kolvex::testing_cursor {

struct StockRow {
  int32_t Grp;
  std::string Code;
  std::string Name;
  std::optional<int32_t> Qty;
};

// In primary order; appended in this order, so the record IDs run 1..7.
inline const std::vector<StockRow>& StockRows() {
  static const std::vector<StockRow> rows = {
      {1, "A01", "apple", 10},  {1, "A02", "Apricot", 5},  {1, "B01", "banana", 10},
      {2, "A01", "avocado", 7}, {2, "C10", "cherry", std::nullopt},
      {3, "B05", "Blueberry", 3}, {3, "B50", "blackberry", 12},
  };
  return rows;
}

inline constexpr uint16_t GrpField = 1, CodeField = 2, NameField = 3, QtyField = 4;
inline constexpr uint8_t ByNamePos = 1, ByQtyPos = 2;

inline TKOLVEXTableDefinition StockTable() {
  TKOLVEXTableDefinition d = TableOf({Field("Grp", dtInteger), Field("Code", dtString, 10),
                                      Field("Name", dtString, 20), Field("Qty", dtInteger)});
  auto define = [&](int Pos, const char* Name, std::vector<uint16_t> Keys, bool Unique) {
    TKOLVEXIndexDefinition& index = d.Indexes[size_t(Pos)];
    index = TKOLVEXIndexDefinition{};
    index.IndexName = Name;
    for (size_t i = 0; i < Keys.size(); ++i) index.KeyFields[i] = Keys[i];
    index.KeyFieldCount = uint8_t(Keys.size());
    index.KeyUnique = Unique;
    index.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(index.KeyFields, d.Fields)), Unique);
    return &index;
  };
  define(0, "", {GrpField, CodeField}, true);
  define(ByNamePos, "ByName", {NameField}, false)->KeyCaseInsensitive = true;
  define(ByQtyPos, "ByQty", {QtyField}, false)->KeyDescendingFields[0] = true;
  d.SecondaryIndexCount = 2;
  return d;
}

class StockTestBase : public CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("stock", StockTable());
  }

  std::unique_ptr<TKOLVEXCursor> OpenStock(bool Exclusive = false) {
    auto cursor = std::make_unique<TKOLVEXCursor>(db_.get(), false);
    cursor->SetTableName("stock");
    cursor->SetExclusive(Exclusive);
    cursor->OpenCursor();
    return cursor;
  }
  // A record buffer of the cursor holding these values (absent ones NULL).
  static std::vector<uint8_t> Buffer(TKOLVEXCursor& Cursor, std::optional<int32_t> Grp,
                                     const char* Code, const char* Name,
                                     std::optional<int32_t> Qty) {
    std::vector<uint8_t> record(Cursor.RecordSize(), 0);
    if (Grp) Cursor.PutField(GrpField, record.data(), &*Grp);
    if (Code != nullptr) Cursor.PutField(CodeField, record.data(), Code);
    if (Name != nullptr) Cursor.PutField(NameField, record.data(), Name);
    if (Qty) Cursor.PutField(QtyField, record.data(), &*Qty);
    return record;
  }
  static void Append(TKOLVEXCursor& Cursor, const StockRow& Row) {
    std::vector<uint8_t> record =
        Buffer(Cursor, Row.Grp, Row.Code.c_str(), Row.Name.c_str(), Row.Qty);
    Cursor.AppendRecord(record.data());
  }
  void AddStock(const std::vector<StockRow>& Rows = StockRows()) {
    auto writer = OpenStock();
    for (const StockRow& row : Rows) Append(*writer, row);
  }
  static std::string NameOf(TKOLVEXCursor& Cursor, const uint8_t* Record) {
    char name[32] = {};
    bool blank = true;
    Cursor.GetField(NameField, Record, name, blank);
    return blank ? std::string("<null>") : std::string(name);
  }
  static std::string CurrentName(TKOLVEXCursor& Cursor) {
    return NameOf(Cursor, Cursor.CurrentRecordBuffer());
  }
  // The names of the records the cursor shows, in its order.
  static std::vector<std::string> Names(TKOLVEXCursor& Cursor) {
    std::vector<std::string> names;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) names.push_back(NameOf(Cursor, record.data()));
    return names;
  }
  // Selects an index the way the component layer does.
  static void UseIndex(TKOLVEXCursor& Cursor, uint8_t Position) {
    Cursor.SetIndexPos(Position);
    Cursor.SetToBegin();
  }
  // Every primary and secondary index of the table is a sound tree holding one key per
  // live record.
  static void ExpectIndexesSound(TKOLVEXCursor& Cursor) {
    const uint8_t saved = Cursor.IndexPos();
    for (int32_t pos = 0; pos <= Cursor.IndexCount(); ++pos) {
      Cursor.SwitchIndexPos(uint8_t(pos));
      const int32_t root = Cursor.RootPageNumber();
      const int32_t records = Cursor.TotalRecordCount();
      if (records == 0) {
        EXPECT_EQ(root, 0) << "index " << pos;
        continue;
      }
      EXPECT_TRUE(Cursor.BTree().VerifyIndexPage(root, nullptr, records)) << "index " << pos;
      int32_t internalCount = 0, externalCount = 0;
      int64_t internalSpace = 0, externalSpace = 0, keys = 0;
      Cursor.IndexStats().GetIndexSpaceStats(uint8_t(pos), internalCount, internalSpace,
                                             externalCount, externalSpace, keys);
      EXPECT_EQ(keys, records) << "index " << pos;
    }
    Cursor.SwitchIndexPos(saved);
  }
  // What a reader sees of the table: its definitions and every index's order.
  static std::string Snapshot(TKOLVEXCursor& Cursor) {
    std::string text = "indexes " + std::to_string(Cursor.IndexCount()) + " records " +
                       std::to_string(Cursor.TotalRecordCount()) + " slots " +
                       std::to_string(Cursor.PhysicalRecordsUsed()) + "\n";
    const uint8_t saved = Cursor.IndexPos();
    for (int32_t pos = 0; pos <= Cursor.IndexCount(); ++pos) {
      const TKOLVEXIndexDefinition& d = Cursor.GetIndexDefinition(pos);
      text += d.IndexName + " size " + std::to_string(d.KeySize) + ":";
      UseIndex(Cursor, uint8_t(pos));
      for (const std::string& name : Names(Cursor)) text += " " + name;
      text += "\n";
    }
    UseIndex(Cursor, saved);
    return text;
  }
};

}  // namespace kolvex::testing_cursor

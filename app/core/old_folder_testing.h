// Tables of the application in the engine's old table format "3.00", as the program's
// oldest versions left them, for the tests of the conversion: a few columns each, a
// unique primary index on the first column.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/table/table_old_format_testing.h"

namespace app::testing {

struct OldColumn {
  std::string Name;
  uint8_t Type;         // kolvex::dtString, dtSmallInt, dtInteger
  uint16_t Length = 0;  // strings
};

// One value of a row; nullopt is NULL.
using OldValue = std::optional<std::string>;

inline OldValue OldText(const std::string& V, uint16_t Length) {
  return kolvex::testing_old::StringValue(V, Length);
}
inline OldValue OldSmall(int V) { return kolvex::testing_old::Int16Value(int16_t(V)); }
inline OldValue OldInt(int V) { return kolvex::testing_old::Int32Value(V); }

// Writes Folder + Name (".dat", ".idx") in the format 3.00.
inline void WriteOldTable(const std::string& Folder, const std::string& Name,
                          const std::vector<OldColumn>& Columns,
                          const std::vector<std::vector<OldValue>>& Rows) {
  using namespace kolvex;
  testing_old::OldTable t;
  t.Version = tvVersion300;
  t.Description = Name;
  for (const OldColumn& c : Columns) {
    TKOLVEXFieldDefinition f;
    f.FieldName = c.Name;
    f.DataType = c.Type;
    f.Length = c.Length;
    SetFieldDataSize(f);
    t.Fields.push_back(f);
  }
  int32_t id = 0;
  for (const auto& row : Rows) t.Records.push_back({false, ++id, row});

  std::vector<TKOLVEXFieldDefinition> numbered = t.Fields;
  for (size_t i = 0; i < numbered.size(); ++i) numbered[i].FieldNum = uint16_t(i + 1);
  std::array<uint16_t, 128> key{};
  key[0] = 1;
  TKOLVEXOldIndexDefinition primary;
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  primary.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(key, numbered)), true);
  t.Indexes = {primary};
  t.IndexCount = 0;
  t.AutoPrimary = false;
  testing_old::WriteOldTable(Folder + Name, t);
}

// Departments of an old BUMON with their old levels (F1): members come before their
// summary department; code 3 has no name.
struct OldDepartment {
  int Code;
  std::string Name;
  int Level;
};
inline const std::vector<OldDepartment> kOldDepartments = {
    {0, "合計", 0}, {1, "宗教会計", 3}, {2, "本院", 2}, {3, "", 1},
    {4, "本堂", 1}, {5, "墓地", 1},     {6, "別院", 2}, {7, "別院本堂", 1}};

// The books of the oldest versions in Folder: kamoku with the old flags (no FlgM, FlgN,
// FlgP, no SNo) and the ratios A00 (total) to A07 by department position, BUMON with the
// old levels, and head without owner.
//   11100 現金        FlgB 0
//   52300 建物賃借料  FlgB 2, ratios 1000 | 300 200 500
//   52400 修繕費      FlgB 3, ratios 100 | 50 50
inline void WriteOldBooks(const std::string& Folder) {
  using kolvex::dtInteger;
  using kolvex::dtSmallInt;
  using kolvex::dtString;
  std::vector<OldColumn> kamoku = {{"code", dtString, 5}, {"科目名", dtString, 40}};
  for (const char* flag : {"FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG", "FlgH", "FlgI",
                           "FlgJ", "FlgK", "FlgL", "FlgAN"})
    kamoku.push_back({flag, dtSmallInt});
  for (int i = 0; i < 8; ++i) kamoku.push_back({"A0" + std::to_string(i), dtSmallInt});
  auto account = [](const char* Code, const char* Name, int B, std::vector<int> Ratios) {
    std::vector<OldValue> row = {OldText(Code, 5), OldText(Name, 40), OldSmall(1), OldSmall(B),
                                 OldSmall(1)};
    for (int flag = 3; flag < 13; ++flag) row.push_back(OldSmall(0));
    for (size_t i = 0; i < 8; ++i) row.push_back(i < Ratios.size() ? OldSmall(Ratios[i]) : OldValue());
    return row;
  };
  WriteOldTable(Folder, "kamoku", kamoku,
                {account("11100", "現金", 0, {}),
                 account("52300", "建物賃借料", 2, {1000, 300, 200, 500}),
                 account("52400", "修繕費", 3, {100, 50, 50})});
  std::vector<std::vector<OldValue>> departments;
  for (const OldDepartment& d : kOldDepartments)
    departments.push_back({OldInt(d.Code), OldText(d.Name, 40), OldInt(d.Level), OldInt(0)});
  WriteOldTable(Folder, "BUMON",
                {{"code", dtInteger}, {"Bumonmei", dtString, 40}, {"F1", dtInteger}, {"F2", dtInteger}},
                departments);
  WriteOldTable(Folder, "head", {{"法人名", dtString, 40}, {"PassWord", dtString, 10}},
                {{OldText("宗教法人　古寺", 40), OldText("", 10)}});
}

}  // namespace app::testing

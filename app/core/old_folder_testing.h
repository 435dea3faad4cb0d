// Tables of the application in the engine's old table format "3.00", as the program's
// oldest versions left them, for the tests of the conversion: a few columns each, a
// unique primary index on the first column.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/storage/data_types.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/table_old_format_testing.h"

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

}  // namespace app::testing

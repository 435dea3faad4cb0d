/*
 * Turns the raw bytes of one record slot into text, field by field. StoredRecordValues opens a
 * cursor only to look up each field's physical definition, and StoredValueText decodes the
 * caller's bytes by that offset, type and size. A value that fails a check becomes an empty
 * string, while a failure to open the table reaches the caller as an exception.
 */
#include "engine/components/table_salvage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "platform/rtl/date_time_text.h"

namespace kolvex::comp {

namespace {

// Days of a stored date before the date-time's day 0 (1899-12-30).
constexpr int32_t kStoredDayOffset = 693594;
constexpr int32_t kLastStoredDay = 3652059;  // 9999-12-31

std::string StoredValueText(const TKOLVEXFieldDefinition& Field, const std::string& Bytes) {
  // A field takes one flag byte and then DataSize bytes: at offset 10 with size 4 it needs 15
  // bytes.
  if (size_t(Field.Offset) + 1 + Field.DataSize > Bytes.size()) return "";
  const auto* at = reinterpret_cast<const uint8_t*>(Bytes.data()) + Field.Offset;
  if (at[0] != 1) return "";  // NULL, or a flag that is no flag
  const uint8_t* value = at + 1;
  switch (Field.DataType) {
    case dtSmallInt:
      return std::to_string(int16_t(GetLE16(value)));
    case dtInteger:
      return std::to_string(GetLEInt32(value));
    case dtDate: {
      const int32_t day = GetLEInt32(value);
      if (day < 1 || day > kLastStoredDay) return "";
      // Stored day 693595 becomes 1, which is 1899-12-31.
      return rtl::FormatDateTime("yyyy/mm/dd", double(day - kStoredDayOffset));
    }
    case dtFloat: {
      double number = 0;
      std::memcpy(&number, value, sizeof number);
      // The limit also keeps "%.0f" within text: 1e15 prints 16 digits, 1e300 would need 301.
      if (!std::isfinite(number) || std::fabs(number) > 1e15) return "";
      char text[40];
      if (number == std::floor(number)) std::snprintf(text, sizeof text, "%.0f", number);
      else std::snprintf(text, sizeof text, "%.4g", number);
      return text;
    }
    case dtString: {
      // Without a terminator inside the field, the copy would have no end.
      const void* end = std::memchr(value, 0, Field.DataSize);
      if (end == nullptr) return "";
      return std::string(reinterpret_cast<const char*>(value),
                         size_t(static_cast<const uint8_t*>(end) - value));
    }
    default:
      return "";
  }
}

}  // namespace

std::vector<std::string> StoredRecordValues(TKOLVEXTable& Table, const std::string& Bytes,
                                            const std::vector<std::string>& Fields) {
  std::vector<std::string> values(Fields.size());
  TKOLVEXDatabase* database = Table.OpenDatabase();
  try {
    TKOLVEXCursor cursor(database->GetHandle(), false);
    cursor.SetTableName(Table.GetTableName());
    cursor.SetReadOnly(true);
    cursor.OpenCursor();
    // An unknown name leaves its entry empty, so values stay in step with Fields.
    for (size_t i = 0; i < Fields.size(); ++i)
      if (const TKOLVEXFieldDefinition* field = cursor.GetPhysicalFieldDefinitionForFieldName(Fields[i]))
        values[i] = StoredValueText(*field, Bytes);
    cursor.CloseCursor(true);
  } catch (...) {
    // Unwinding has already destroyed the cursor here, before its database is released.
    Table.CloseDatabase(database);
    throw;
  }
  Table.CloseDatabase(database);
  return values;
}

}  // namespace kolvex::comp

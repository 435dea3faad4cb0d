// The description of one column (TKOLVEXFieldDefinition): its in-memory form, its fixed
// 768-byte stored form, the data sizes of the types, the two system fields every table
// carries, and the check of default, minimum and maximum texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/data_types.h"

namespace kolvex {

class TKOLVEXExprToken;

// Sets of type and sub-type codes, with which operators state what they accept.

inline constexpr size_t FieldDefinitionSize = 768;
inline constexpr size_t FieldNameMaxLength = 60;
inline constexpr size_t FieldDescriptionMaxLength = 100;
inline constexpr size_t FieldValueTextMaxLength = 100;  // Minimum, Maximum, Default
inline constexpr size_t FieldOriginMaxLength = 100;

// Field numbers of the system fields as 16-bit values (-1 and -2).
inline constexpr uint16_t RecordIDFieldNum = 0xFFFF;
inline constexpr uint16_t RecordHashFieldNum = 0xFFFE;
inline constexpr const char* RecordIDFieldName = "RecordID";
inline constexpr const char* RecordHashFieldName = "RecordHash";

// Limits of a table's fields.
inline constexpr int MaxFieldCount = 1024;
inline constexpr int MaxBlobFieldCount = 256;
// Longest string, bytes or var-bytes field: characters for two-byte strings, else bytes.
inline constexpr uint16_t MaxWideStringLength = 256;
inline constexpr uint16_t MaxStringLength = 512;

// Case rule of a string field (CharCase).
enum : uint8_t { ccNormal = 0, ccLowerCase = 1, ccUpperCase = 2 };

struct TKOLVEXFieldDefinition {
  // --- stored in the data file ---
  uint16_t FieldNum = 0;  // 1-based position; RecordIDFieldNum / RecordHashFieldNum
  std::string FieldName;  // at most 60 bytes when stored
  std::string Description;  // at most 100
  uint8_t DataType = dtUnknown;
  uint8_t SubType = sdtNone;
  uint16_t Length = 0;  // characters (strings), bytes (bytes, var-bytes), else 0
  uint8_t Decimals = 0;  // BCD only
  uint16_t DataSize = 0;  // bytes of the value in a record, without the null flag
  uint8_t DataDecimals = 0;
  uint16_t Offset = 0;  // null-flag byte in the record buffer (system fields: the value)
  bool Required = false;
  uint8_t CharCase = ccNormal;
  std::string Minimum, Maximum, Default;  // texts in the ANSI literal forms; empty = none
  uint8_t Compression = 0;  // 0-9, BLOB fields only
  bool Hidden = false;
  // --- in memory only (zero in the data file) ---
  bool ExpressionField = false;  // computed: no room in the stored record
  TKOLVEXExprToken* ExpressionTokens = nullptr;  // borrowed; owned by the cursor
  std::string FieldOrigin;  // source column of a result-set field
  uint16_t OriginFieldNum = 0;
  uint16_t FieldPos = 0;  // noted by the look-ups by number and by name
  std::string FieldDatabaseOrigin;

  bool IsSystemField() const { return FieldNum == RecordIDFieldNum || FieldNum == RecordHashFieldNum; }
  bool operator==(const TKOLVEXFieldDefinition&) const = default;
};

// Writes the 768-byte form. Texts longer than their room are cut on a character boundary.
// The in-memory-only fields are written as zeros unless MemoryFieldsToo (definitions that
// travel to a client, where a result set's origins matter); ExpressionTokens is never
// written. Dest must hold FieldDefinitionSize bytes.
void WriteFieldDefinition(const TKOLVEXFieldDefinition& Definition, uint8_t* Dest,
                          bool MemoryFieldsToo = false);
// Reads the 768-byte form. A length byte above a text's room is taken as that room.
// Without MemoryFieldsToo the in-memory-only fields are left at their defaults.
void ReadFieldDefinition(const uint8_t* Source, TKOLVEXFieldDefinition& Definition,
                         bool MemoryFieldsToo = false);

// DataSize from DataType, SubType and Length.
void SetFieldDataSize(TKOLVEXFieldDefinition& Definition);
// DataDecimals := Decimals.
void SetFieldDataDecimals(TKOLVEXFieldDefinition& Definition);
// Size of a value buffer able to hold any value of the type (0 for unknown codes).
uint16_t GetDataTypeMaxSize(uint8_t DataType, uint8_t SubType);

// Whether a default, minimum or maximum text suits a data type (texts in the ANSI forms).
bool IsValidFieldValueText(std::string_view Text, uint8_t DataType);

// The two system field definitions every table answers to.
const TKOLVEXFieldDefinition& RecordIDFieldDefinition();
const TKOLVEXFieldDefinition& RecordHashFieldDefinition();
// The system definition of a field number (RecordIDFieldNum, RecordHashFieldNum), or null.
const TKOLVEXFieldDefinition* SystemFieldDefinition(uint16_t FieldNum);
// The system definition named Name without regard to case, or null.
const TKOLVEXFieldDefinition* FindSystemFieldDefinition(std::string_view Name);

}  // namespace kolvex

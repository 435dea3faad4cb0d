// The table questions of TKOLVEXFilterCursor: figures and physical field definitions from
// the table manager the open cursor uses.
#include "engine/cursor/filter/filter_cursor.h"

#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/table_manager.h"

namespace kolvex {

// Answers questions about the table by asking the table manager on each call, so no result is kept
// here. Without a manager the figures come back as 0, while a field lookup raises an error.
int32_t TKOLVEXFilterCursor::PhysicalRecordSize() const {
  return FTableManager != nullptr ? FTableManager->RecordSize() : 0;
}

int32_t TKOLVEXFilterCursor::PhysicalRecordsUsed() const {
  return FTableManager != nullptr ? FTableManager->PhysicalRecordsUsed() : 0;
}

int32_t TKOLVEXFilterCursor::TotalRecordCount() const {
  // Tested first, so a remote cursor gets its own FRecordCount even when a table manager is
  // present.
  if (IsRemote()) return FRecordCount;
  return FTableManager != nullptr ? FTableManager->RecordCount() : 0;
}

TKOLVEXFieldDefinition* TKOLVEXFilterCursor::GetPhysicalFieldDefinition(uint16_t FieldNum) {
  if (FAlteringStructure && !IsRemote()) return GetPhysicalFieldDefinitionByNumber(FieldNum);
  // The two system numbers must be caught before the fallback below, which would take them as
  // positions in the field list.
  if (FieldNum == RecordIDFieldNum || FieldNum == RecordHashFieldNum)
    return GetPhysicalFieldDefinitionByNumber(FieldNum);
  return GetPhysicalFieldDefinitionByPos(FieldNum);
}

TKOLVEXFieldDefinition* TKOLVEXFilterCursor::GetPhysicalFieldDefinitionByPos(int32_t FieldIndex) {
  TKOLVEXFieldDefinition* field =
      FTableManager != nullptr ? FTableManager->GetFieldDefinitionByPos(FieldIndex) : nullptr;
  // A missing table manager and an unknown position both end here; RaiseCursorError never returns,
  // so callers need no null check.
  if (field == nullptr) RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(FieldIndex));
  return field;
}

TKOLVEXFieldDefinition* TKOLVEXFilterCursor::GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum) {
  TKOLVEXFieldDefinition* field =
      FTableManager != nullptr ? FTableManager->GetFieldDefinitionByNumber(FieldNum) : nullptr;
  if (field == nullptr) RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(FieldNum));
  return field;
}

}  // namespace kolvex

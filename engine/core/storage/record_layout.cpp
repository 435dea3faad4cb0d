// Field offsets and record length of a table's record buffer (layout drawn in the header).
#include "engine/core/storage/record_layout.h"

namespace kolvex {

uint32_t AssignFieldOffsets(std::span<TKOLVEXFieldDefinition> Definitions) {
  uint32_t offset = RecordHeaderSize;
  for (TKOLVEXFieldDefinition& d : Definitions) {
    if (d.ExpressionField) continue;
    // An Offset beyond 16 bits belongs to a record the data file refuses anyway.
    d.Offset = static_cast<uint16_t>(offset);
    offset += d.DataSize + 1u;
  }
  return offset;
}

uint32_t StoredFieldsEnd(std::span<const TKOLVEXFieldDefinition> Definitions) {
  uint32_t offset = RecordHeaderSize;
  for (const TKOLVEXFieldDefinition& d : Definitions)
    if (!d.ExpressionField) offset += d.DataSize + 1u;
  return offset;
}

}  // namespace kolvex

// The search filter of a locate by fields that no index begins with: a temporary filter
// "field1 = value1 AND field2 = value2 ..." over the physical fields, built from the
// values of a record buffer. The cursor's locate walks to its first record and drops it
// again (cursor_search.cpp).
#include <cstring>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/filter/filter_set.h"
#include "engine/expr/expr_token.h"
#include "engine/expr/expr_tree.h"

namespace kolvex {

namespace {

// A boolean node of the filter form: 16-bit result. Held by its tree from the start.
TKOLVEXExprTree BooleanNode(TKOLVEXExprTokenType Type, TKOLVEXExprOperator Operator,
                            const char* Literal) {
  TKOLVEXExprTree node(new TKOLVEXExprToken);
  node->FTokenType = Type;
  node->FTokenOperator = Operator;
  node->FTokenLiteral = Literal;
  node->FDataType = dtBoolean;
  node->SetDataSize(2);
  return node;
}

void TakeFieldType(TKOLVEXExprToken& Node, const TKOLVEXFieldDefinition& Field) {
  Node.FDataType = Field.DataType;
  Node.FSubType = Field.SubType;
  Node.SetDataSize(int32_t(Field.DataSize));
  Node.FDataDecimals = Field.DataDecimals;
}

void Link(TKOLVEXExprToken& Parent, TKOLVEXExprToken* Left, TKOLVEXExprToken* Right) {
  Parent.FLeftExpToken = Left;
  Parent.FRightExpToken = Right;
  Left->FUpperExpToken = &Parent;
  Right->FUpperExpToken = &Parent;
}

}  // namespace

int32_t TKOLVEXCursorFilterSet::AddSearchFilter(uint16_t NumberOfFields, const TKOLVEXKeyFields& Fields,
                                                const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                                                uint16_t LastPartialLength) {
  // field = value for each field in the given order, chained left-deep with AND.
  TKOLVEXExprTree condition;
  const size_t count = std::min<size_t>(NumberOfFields, Fields.size());
  for (size_t i = 0; i < count; ++i) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetPhysicalFieldDefinition(Fields[i]);
    TKOLVEXExprTree compare(BooleanNode(etCOMPARE, eoEQ, "="));
    compare->FCaseInsensitive = IsCaseInsensitive;
    TKOLVEXExprTree column(new TKOLVEXExprToken);
    column->FTokenType = etFIELD;
    column->FTokenOperator = eoFIELD;
    column->FFieldName = field.FieldName;
    column->FFieldNumber = field.FieldNum;
    TakeFieldType(*column, field);
    TKOLVEXExprTree value(new TKOLVEXExprToken);
    value->FTokenType = etCONST;
    value->FTokenOperator = eoCONST;
    TakeFieldType(*value, field);
    // The system fields have no null byte and always hold a value.
    if (field.IsSystemField() || RecordBuffer[field.Offset] != 0) {
      std::memcpy(value->FValue, FieldValuePtr(RecordBuffer, field), field.DataSize);
      if (field.DataType == dtString && i + 1 == count) compare->FPartialLength = LastPartialLength;
    } else {
      value->FIsNull = true;
    }
    Link(*compare, column.release(), value.release());
    if (!condition) {
      condition = std::move(compare);
    } else {
      TKOLVEXExprTree both(BooleanNode(etBINARY, eoAND, "AND"));
      Link(*both, condition.release(), compare.release());
      condition = std::move(both);
    }
  }
  if (!condition) return 0;

  int32_t handle = 0;
  // The filter owns the tree from here on.
  AddFilter(nullptr, nullptr, condition.release(), true, nullptr, true, true, IsCaseInsensitive,
            false, handle);
  return handle;
}

}  // namespace kolvex

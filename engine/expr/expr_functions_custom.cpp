// The call of a custom function: its parameters marshalled for the application's hook.
//
// Definitions: one TKOLVEXFieldDefinition per parameter, in parameter order: FieldNum 1..n,
// FieldName ("<table or alias>_<column>_<n>" for a column argument, else "Param_<n>", at
// most 60 bytes), DataType, SubType, DataSize, DataDecimals, and Offset, where the
// parameter starts in the values buffer.
//
// Values buffer: the parameters one after the other, each at its definition's Offset:
//
//   | flag | value: DataSize bytes | flag | value | ...
//
//   flag   1 byte: 1 when the parameter has a value; 0 for NULL, and for a string (other
//          than a fixed-length one) left empty once its trailing blanks are cut
//   value  the record-buffer form of the value (numbers little-endian, strings
//          zero-terminated). A BLOB, and a string longer than 512 bytes (which travels as
//          a memo), is a descriptor of kParamBlobDescriptorSize = 12 bytes:
//            | length: 4 bytes, little-endian | address of the bytes: 8 bytes, native |
//          The length of a memo leaves out its terminator. The address points into the
//          argument's own value and is valid for the duration of the call only.
//
// Invariants: the first Offset is 0; each next Offset is the previous Offset + DataSize
// + 1; the buffer's size is the sum of DataSize + 1 over the parameters. With at most 64
// parameters of at most 513 bytes every Offset fits its 16 bits.
#include "engine/expr/expr_functions_custom.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/sessions/custom_functions.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/text/locale.h"
#include "engine/expr/expr_token_values.h"

namespace kolvex {
namespace {

// The table part of a column parameter's name, chosen by what the function node itself
// belongs to.
std::string NamePrefix(const TKOLVEXExprToken* Function, const TKOLVEXExprToken* Argument) {
  if (dynamic_cast<TKOLVEXExprFunctionSourceTable*>(Function->FDataSource) != nullptr) {
    if (auto* table = dynamic_cast<TKOLVEXExprFunctionSourceTable*>(Argument->FDataSource))
      return table->FunctionTableName();
  } else if (dynamic_cast<TKOLVEXExprFunctionCursor*>(Function->FDataSource) != nullptr) {
    if (auto* cursor = dynamic_cast<TKOLVEXExprFunctionCursor*>(Argument->FDataSource))
      return cursor->FunctionTableName();
  }
  return Argument->FSourceAlias;
}

// Cuts the trailing blanks of a string argument in place; true when text remains.
bool TrimTrailingBlanks(TKOLVEXExprToken* Argument) {
  if (Argument->FDataSize <= 0) return false;
  char* text = reinterpret_cast<char*>(Argument->FValue);
  size_t length = strnlen(text, static_cast<size_t>(Argument->FDataSize));
  while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
  return length > 0;
}

// Takes the hook's bytes as the node's value. A text is kept zero-terminated, and a
// value shorter than its type reads as zeros beyond what the hook gave.
void TakeResult(TKOLVEXExprToken* Token, const uint8_t* Buffer, int32_t Size) {
  const bool text = Token->FDataType == dtString || (Token->FDataType == dtBlob && Token->FSubType == sdtMemo);
  const bool terminate = text && (Size == 0 || Buffer[Size - 1] != 0);
  Token->SetDataSize(Size + (terminate ? 1 : 0));
  if (Size > 0) std::memcpy(Token->FValue, Buffer, Size);
  if (terminate) Token->FValue[Size] = 0;
  const int32_t natural = GetDataTypeMaxSize(Token->FDataType, Token->FSubType);
  if (Token->FDataType != dtString && Token->FDataType != dtBlob && Token->FDataSize < natural)
    std::memset(Token->FValue + Token->FDataSize, 0, static_cast<size_t>(natural - Token->FDataSize));
}

}  // namespace

void ExpressionEvaluateCustomFunction(TKOLVEXExprToken* Token, const uint8_t* RecordData,
                                      TKOLVEXExprObject* ClientData,
                                      pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID) {
  const TKOLVEXEngineManager& manager = *GetEngineManager();
  if (Token->FFunctionDefinition == nullptr) {
    // The engine manager hands out read-only definitions; the node only remembers which.
    Token->FFunctionDefinition =
        const_cast<TKOLVEXFunctionDefinition*>(GetFunctionDefinitionByName(manager, Token->FTokenLiteral));
  }
  const TKOLVEXFunctionDefinition* definition = Token->FFunctionDefinition;
  if (definition == nullptr) {
    SetTokenNull(Token);
    return;
  }
  const int count = std::min<int>(definition->ParamCount, Token->ArgumentCount());
  for (int i = 0; i < count; ++i)
    ExpressionEvaluate(Token->GetArgumentExpToken(i), RecordData, ClientData, FieldCallback, LocaleID);

  std::vector<TKOLVEXFieldDefinition> definitions(static_cast<size_t>(count));
  std::vector<bool> hasValue(static_cast<size_t>(count));
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    TKOLVEXExprToken* argument = Token->GetArgumentExpToken(i);
    TKOLVEXFieldDefinition& d = definitions[static_cast<size_t>(i)];
    const std::string number = std::to_string(i + 1);
    d.FieldNum = static_cast<uint16_t>(i + 1);
    d.FieldName = argument->FTokenType == etFIELD
                      ? NamePrefix(Token, argument) + "_" + argument->FFieldName + "_" + number
                      : "Param_" + number;
    d.FieldName.resize(Utf8CutLength(d.FieldName, FieldNameMaxLength));
    d.DataType = argument->GetParamDataType();
    d.SubType = argument->GetParamSubType();
    d.DataSize = static_cast<uint16_t>(argument->GetParamDataSize());
    d.DataDecimals = argument->FDataDecimals;
    d.Offset = static_cast<uint16_t>(total);
    bool present = !argument->FIsNull;
    if (present && argument->FDataType == dtString && argument->FSubType != sdtFixedChar)
      present = TrimTrailingBlanks(argument);
    hasValue[static_cast<size_t>(i)] = present;
    total += static_cast<size_t>(d.DataSize) + 1;
  }
  std::vector<uint8_t> values(total, 0);
  for (int i = 0; i < count; ++i) {
    const TKOLVEXFieldDefinition& d = definitions[static_cast<size_t>(i)];
    values[d.Offset] = hasValue[static_cast<size_t>(i)] ? 1 : 0;
    Token->GetArgumentExpToken(i)->GetParamValue(&values[d.Offset + 1u]);
  }

  int32_t resultSize = 0;
  uint8_t* buffer = nullptr;
  try {
    CustomFunction(manager, LocaleUpperCase(0, Token->FTokenLiteral), count, definitions.data(),
                   values.data(), Token->FDataType, Token->FSubType, resultSize, buffer);
  } catch (...) {
    // The application's function failed: its value is unknown, and the filter or
    // statement goes on.
    std::free(buffer);
    SetTokenNull(Token);
    return;
  }
  // The hook allocated the buffer with malloc; it is the evaluator's to free.
  std::unique_ptr<uint8_t, decltype(&std::free)> result(buffer, &std::free);
  if (result == nullptr || resultSize < 0 || resultSize > INT32_MAX - 1) {
    SetTokenNull(Token);
    return;
  }
  TakeResult(Token, result.get(), resultSize);
}

}  // namespace kolvex

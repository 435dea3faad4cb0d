// Loads a stored field's value into an expression field node: the form in which filters
// and computed fields read a column (texts up to their terminator, memos terminated).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/storage/field_def.h"
#include "engine/expr/expr_token.h"

namespace kolvex {

// `value` points at the field's bytes in the record; `blobContent` holds a BLOB field's
// value, read by the caller.
inline void LoadFieldToken(TKOLVEXExprToken& Token, const TKOLVEXFieldDefinition& Field,
                           const uint8_t* Value, bool Blank,
                           const std::vector<uint8_t>& BlobContent) {
  if (Field.DataType == dtBlob) {
    const bool memo = Field.SubType == sdtMemo;
    Token.SetDataSize(int32_t(BlobContent.size()) + (memo ? 1 : 0));
    if (!BlobContent.empty()) std::memcpy(Token.FValue, BlobContent.data(), BlobContent.size());
    if (memo) Token.FValue[BlobContent.size()] = 0;
  } else if (Field.DataType == dtString) {
    const size_t length = Blank ? 0 : strnlen(reinterpret_cast<const char*>(Value), Field.DataSize);
    Token.SetDataSize(int32_t(length) + 1);
    if (length > 0) std::memcpy(Token.FValue, Value, length);
    Token.FValue[length] = 0;
  } else {
    Token.SetDataSize(Field.DataSize);
    std::memcpy(Token.FValue, Value, Field.DataSize);
  }
  Token.FIsNull = Blank;
}

}  // namespace kolvex

// CastValue: a value converted into the type already set on the target node.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/value_convert.h"
#include "engine/core/text/locale.h"
#include "engine/expr/expr_functions_values.h"
#include "engine/expr/expr_token_values.h"

namespace kolvex {
namespace {

// The conversion's work buffer: room for the larger value, the widest type and a
// terminator. Ordinary values fit the inline part.
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t size) {
    if (size > sizeof(inline_)) heap_.resize(size);
    data_ = size > sizeof(inline_) ? heap_.data() : inline_;
    std::memset(data_, 0, size);
  }
  uint8_t* data() { return data_; }

 private:
  uint8_t inline_[1040];
  std::vector<uint8_t> heap_;
  uint8_t* data_;
};

size_t TextLength(const TKOLVEXExprToken* t) {
  return t->FDataSize > 0 ? strnlen(reinterpret_cast<const char*>(t->FValue), static_cast<size_t>(t->FDataSize))
                          : 0;
}

// Text into a string target: as much as fits before the terminator, never splitting a
// character.
void PutCastText(TKOLVEXExprToken* Target, const char* Text, size_t Length) {
  if (Target->FDataSize <= 0) return;
  const size_t room = static_cast<size_t>(Target->FDataSize) - 1;
  const size_t n = Length <= room ? Length : Utf8CutLength(std::string_view(Text, Length), room);
  std::memmove(Target->FValue, Text, n);
  std::memset(Target->FValue + n, 0, static_cast<size_t>(Target->FDataSize) - n);
}

// Converts between two types that are not BLOBs; false when the value does not convert.
bool ConvertScalar(TKOLVEXExprToken* Target, const TKOLVEXExprToken* Source) {
  if (Target->FDataType == dtString && Source->FDataType == dtString) {
    PutCastText(Target, reinterpret_cast<const char*>(Source->FValue), TextLength(Source));
    return true;
  }
  // Sizes travel as 16 bits: a text longer than that is no number, date or time anyway.
  const int32_t sourceSize = std::min<int32_t>(std::max(Source->FDataSize, 0), 65534);
  const int32_t targetSize = std::max(Target->FDataSize, 0);
  if (targetSize > 65534) return false;
  WorkBuffer work(static_cast<size_t>(std::max({sourceSize, targetSize, 513})) + 1);
  std::memcpy(work.data(), Source->FValue, static_cast<size_t>(sourceSize));
  if (!ConvertFieldValue(Source->FDataType, static_cast<uint16_t>(sourceSize), Source->FDataDecimals,
                         Target->FDataType, static_cast<uint16_t>(targetSize), Target->FDataDecimals,
                         work.data()))
    return false;
  if (Target->FDataType == dtString) {
    PutCastText(Target, reinterpret_cast<const char*>(work.data()),
            strnlen(reinterpret_cast<const char*>(work.data()), static_cast<size_t>(targetSize)));
  } else {
    std::memcpy(Target->FValue, work.data(), static_cast<size_t>(targetSize));
  }
  return true;
}

// Any value into a BLOB target: the bytes of a text or BLOB as they are; a memo receives
// other values as their text, so that CAST(n AS MEMO) reads as the number.
bool ConvertToBlob(TKOLVEXExprToken* Target, const TKOLVEXExprToken* Source) {
  const bool memo = Target->FSubType == sdtMemo;
  const bool sourceIsBlob = Source->FDataType == dtBlob;
  if (memo && !sourceIsBlob && Source->FDataType != dtString) {
    TKOLVEXExprToken text;
    text.FDataType = dtString;
    text.SetDataSize(GetDataTypeMaxSize(dtString, sdtNone));
    if (!ConvertScalar(&text, Source)) return false;
    const int32_t length = static_cast<int32_t>(TextLength(&text));
    Target->SetDataSize(length + 1);
    std::memcpy(Target->FValue, text.FValue, static_cast<size_t>(length) + 1);
    return true;
  }
  int32_t size = std::max(Source->FDataSize, 0);
  const bool addTerminator = memo && sourceIsBlob && Source->FSubType != sdtMemo;
  Target->SetDataSize(size + (addTerminator ? 1 : 0));
  if (size > 0) std::memcpy(Target->FValue, Source->FValue, static_cast<size_t>(size));
  if (addTerminator) Target->FValue[size] = 0;
  if (memo && Target->FDataSize > 0) {
    // The text ends at the last byte at the latest, on a character boundary.
    const size_t length = TextLength(Target);
    const size_t keep = Utf8CutLength(std::string_view(reinterpret_cast<const char*>(Target->FValue), length),
                                      static_cast<size_t>(Target->FDataSize) - 1);
    std::memset(Target->FValue + keep, 0, static_cast<size_t>(Target->FDataSize) - keep);
  }
  return true;
}

}  // namespace

void CastValue(TKOLVEXExprToken* Target, const TKOLVEXExprToken* Source) {
  if (Source->FIsNull) {
    if (Target->FDataType == dtBlob) Target->SetDataSize(1);
    SetTokenNull(Target);
    return;
  }
  bool ok;
  if (Target->FDataType == dtBlob) {
    ok = ConvertToBlob(Target, Source);
  } else if (Source->FDataType == dtBlob) {
    // A BLOB read as text (only string targets accept one).
    ok = Target->FDataType == dtString;
    if (ok) PutCastText(Target, reinterpret_cast<const char*>(Source->FValue), TextLength(Source));
  } else {
    ok = ConvertScalar(Target, Source);
  }
  if (!ok) {
    SetTokenNull(Target);
    return;
  }
  Target->FIsNull = false;
  if (Target->FDataType == dtBoolean && Target->FDataSize >= 2) {
    const uint16_t b = (Target->FValue[0] | Target->FValue[1]) != 0 ? 1 : 0;
    Target->FValue[0] = static_cast<uint8_t>(b);
    Target->FValue[1] = 0;
  }
}

}  // namespace kolvex

// The expression node: value buffer, copy, compare, the custom-function view of a value
// and the packed form of one node.
//
// Packed node: 19 items, each a 32-bit signed little-endian length n followed by n bytes.
//
//   | n | literal      |  item 1   FTokenLiteral, characters without terminator
//   | 1 | token type   |  item 2   (old numbering for peers of version 4.05 and older)
//   | 1 | operator     |  item 3
//   | 1 | optimize lvl |  item 4   0, 1 or 2
//   | n | field name   |  item 5
//   | 2 | field number |  item 6   u16
//   | 4 | data size    |  item 7   i32, >= 0
//   | n | value        |  item 8   n = data size: the first FDataSize bytes of FValue
//   | 1 | is null      |  item 9   0 or 1
//   | 4 | partial len  |  item 10  i32
//   | 1 | case insens. |  item 11  0 or 1
//   | 1 | descending   |  item 12  0 or 1
//   | 1 | data type    |  item 13
//   | 1 | sub-type     |  item 14
//   | 1 | decimals     |  item 15
//   | 4 | left offset  |  item 16  where the left subtree starts, 0 when absent
//   | 4 | right offset |  item 17  where the right subtree starts, 0 when absent
//   | 4 | arg count    |  item 18  number of argument subtrees
//   | 4 | args offset  |  item 19  where the first argument starts, 0 when none
//
// Invariants the reader enforces: every fixed item has exactly its width; every length
// is non-negative and lies inside the bytes given; the value item is as long as item 7
// says; the enumerations and flags hold values that exist; an argument count has an
// argument offset and vice versa, and the count cannot exceed the nodes that the
// remaining bytes could hold. A node's size is 111 + literal + field name + data size.
#include "engine/expr/expr_token.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/expr/expr_tree.h"

namespace kolvex {
namespace {

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Appends items to a growable buffer at a running position.
class ItemWriter {
 public:
  ItemWriter(std::vector<uint8_t>& buffer, int32_t pos) : buffer_(buffer), pos_(pos) {}
  int32_t pos() const { return pos_; }

  // Item of n bytes; `data` may be shorter than n (available bytes), the rest is zero.
  void Bytes(const uint8_t* data, int32_t available, int32_t n) {
    size_t need = static_cast<size_t>(pos_) + 4 + static_cast<size_t>(n);
    if (buffer_.size() < need) buffer_.resize(need, 0);
    PutLE32(&buffer_[pos_], static_cast<uint32_t>(n));
    pos_ += 4;
    int32_t copy = std::min(std::max(available, 0), n);
    if (copy > 0) std::memcpy(&buffer_[pos_], data, copy);
    if (n > copy) std::memset(&buffer_[pos_ + copy], 0, n - copy);
    pos_ += n;
  }
  void Text(const std::string& s) {
    Bytes(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size()),
          static_cast<int32_t>(s.size()));
  }
  void U8(uint8_t v) { Bytes(&v, 1, 1); }
  void U16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Bytes(b, 2, 2);
  }
  void I32(int32_t v) {
    uint8_t b[4];
    PutLE32(b, static_cast<uint32_t>(v));
    Bytes(b, 4, 4);
  }

 private:
  std::vector<uint8_t>& buffer_;
  int32_t pos_;
};

// Reads items from a bounded buffer; every failure leaves ok() false and reads nothing.
class ItemReader {
 public:
  ItemReader(const uint8_t* data, int32_t size, int32_t pos) : data_(data), size_(size), pos_(pos) {
    ok_ = data != nullptr && pos >= 0 && pos <= size;
  }
  bool ok() const { return ok_; }
  int32_t pos() const { return pos_; }
  int32_t remaining() const { return size_ - pos_; }

  // The next item's bytes; nullptr (and not ok) when its length does not fit.
  const uint8_t* Item(int32_t& n) {
    n = 0;
    if (!ok_ || remaining() < 4) return Fail();
    int64_t len = static_cast<int32_t>(GetLE32(data_ + pos_));
    if (len < 0 || len > remaining() - 4) return Fail();
    const uint8_t* p = data_ + pos_ + 4;
    pos_ += 4 + static_cast<int32_t>(len);
    n = static_cast<int32_t>(len);
    return p;
  }
  // An item that must be exactly `width` bytes.
  const uint8_t* Fixed(int32_t width) {
    int32_t n;
    const uint8_t* p = Item(n);
    if (p != nullptr && n != width) return Fail();
    return p;
  }
  bool Text(std::string& s) {
    int32_t n;
    const uint8_t* p = Item(n);
    if (p == nullptr) return false;
    s.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool U8(uint8_t& v, uint8_t max = 255) {
    const uint8_t* p = Fixed(1);
    if (p == nullptr) return false;
    if (*p > max) {
      Fail();
      return false;
    }
    v = *p;
    return true;
  }
  bool Flag(bool& v) {
    uint8_t b;
    if (!U8(b, 1)) return false;
    v = b != 0;
    return true;
  }
  bool U16(uint16_t& v) {
    const uint8_t* p = Fixed(2);
    if (p == nullptr) return false;
    v = static_cast<uint16_t>(p[0] | p[1] << 8);
    return true;
  }
  bool I32(int32_t& v) {
    const uint8_t* p = Fixed(4);
    if (p == nullptr) return false;
    v = static_cast<int32_t>(GetLE32(p));
    return true;
  }

 private:
  const uint8_t* Fail() {
    ok_ = false;
    return nullptr;
  }
  const uint8_t* data_;
  int32_t size_;
  int32_t pos_;
  bool ok_;
};

// Token type codes that may arrive: the current ones and those of old peers (the tree is
// renumbered after unpacking, so both are legitimate here).
bool IsKnownPackedTokenType(uint8_t t) { return t <= etFUNC || t == 10 || t == 12; }

bool IsAsciiOnly(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

bool SameTextIgnoringCase(const std::string& A, const std::string& B) {
  if (A == B) return true;
  if (IsAsciiOnly(A) && IsAsciiOnly(B)) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
      unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
      if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
      if (a != b) return false;
    }
    return true;
  }
  return icu::UnicodeString::fromUTF8(A).caseCompare(icu::UnicodeString::fromUTF8(B),
                                                     U_FOLD_CASE_DEFAULT) == 0;
}

TKOLVEXExprToken::TKOLVEXExprToken() { SizeValueBuffer(kExprValueBufferSize); }

TKOLVEXExprToken::~TKOLVEXExprToken() { delete[] FValue; }

void TKOLVEXExprToken::SetDataSize(int32_t Value) {
  if (Value != FDataSize) {
    SizeValueBuffer(Value);
    FDataSize = Value;
  }
}

void TKOLVEXExprToken::SizeValueBuffer(int32_t Size) {
  if (Size <= 0) {
    delete[] FValue;
    FValue = nullptr;
    FValueBufferSize = 0;
    return;
  }
  int32_t target;
  if (Size <= kExprValueBufferSize)
    target = kExprValueBufferSize;
  else
    target = std::max(Size, FValueBufferSize);
  if (target == FValueBufferSize && FValue != nullptr) return;
  uint8_t* fresh = new uint8_t[target];
  int32_t keep = FValue != nullptr ? std::min(FValueBufferSize, target) : 0;
  if (keep > 0) std::memcpy(fresh, FValue, keep);
  std::memset(fresh + keep, 0, target - keep);
  delete[] FValue;
  FValue = fresh;
  FValueBufferSize = target;
}

void TKOLVEXExprToken::Copy(const TKOLVEXExprToken& Other) {
  if (&Other == this) return;
  FTokenLiteral = Other.FTokenLiteral;
  FTokenType = Other.FTokenType;
  FTokenOperator = Other.FTokenOperator;
  FOptimizeLevel = Other.FOptimizeLevel;
  FOptimizeCount = Other.FOptimizeCount;
  FOptimizeCost = Other.FOptimizeCost;
  FLevel = Other.FLevel;
  FFieldName = Other.FFieldName;
  FFieldNumber = Other.FFieldNumber;
  FSourceAlias = Other.FSourceAlias;
  FDataSource = Other.FDataSource;
  FSourceObject = Other.FSourceObject;
  CopyValue(Other);
  FPartialLength = Other.FPartialLength;
  FCaseInsensitive = Other.FCaseInsensitive;
  FDescending = Other.FDescending;
  FUpperExpToken = Other.FUpperExpToken;
  FLeftExpToken = Other.FLeftExpToken;
  FRightExpToken = Other.FRightExpToken;
  FArgumentExpTokens = Other.FArgumentExpTokens;
}

void TKOLVEXExprToken::CopyValue(const TKOLVEXExprToken& Other) {
  if (&Other == this) return;
  SizeValueBuffer(Other.FValueBufferSize);
  if (Other.FValueBufferSize > 0) std::memcpy(FValue, Other.FValue, Other.FValueBufferSize);
  FIsNull = Other.FIsNull;
  FInvalidValue = Other.FInvalidValue;
  FDataType = Other.FDataType;
  FSubType = Other.FSubType;
  FDataSize = Other.FDataSize;
  FDataDecimals = Other.FDataDecimals;
}

TKOLVEXExprToken* TKOLVEXExprToken::GetArgumentExpToken(int32_t Index) const {
  if (Index < 0 || Index >= ArgumentCount()) return nullptr;
  return FArgumentExpTokens[Index];
}

void TKOLVEXExprToken::SetArgumentExpToken(int32_t Index, TKOLVEXExprToken* Token) {
  if (Index < 0) return;
  if (Index >= ArgumentCount()) {
    try {
      FArgumentExpTokens.resize(Index + 1, nullptr);
    } catch (...) {
      ExpressionFree(Token);
      throw;
    }
  }
  FArgumentExpTokens[Index] = Token;
}

bool TKOLVEXExprToken::Compare(const TKOLVEXExprToken& Other) const {
  if (FTokenType != Other.FTokenType || FTokenOperator != Other.FTokenOperator ||
      FPartialLength != Other.FPartialLength || FCaseInsensitive != Other.FCaseInsensitive ||
      FDescending != Other.FDescending || FDataType != Other.FDataType ||
      FSubType != Other.FSubType || FDataSize != Other.FDataSize ||
      FDataDecimals != Other.FDataDecimals)
    return false;
  if (!SameTextIgnoringCase(FFieldName, Other.FFieldName) ||
      !SameTextIgnoringCase(FSourceAlias, Other.FSourceAlias))
    return false;
  if (FTokenType != etCONST) return true;
  if (FIsNull != Other.FIsNull) return false;
  // The value bytes count even when both are NULL.
  for (int32_t i = 0; i < FDataSize; ++i)
    if (ValueByte(i) != Other.ValueByte(i)) return false;
  return true;
}

int32_t TKOLVEXExprToken::GetTotalPackSize() const {
  return kPackedTokenFixedSize + static_cast<int32_t>(FTokenLiteral.size()) +
         static_cast<int32_t>(FFieldName.size()) + std::max(FDataSize, 0);
}

int32_t TKOLVEXExprToken::CopyToBuffer(std::vector<uint8_t>& DestBuffer, int32_t DestBufferPos) {
  FPackPos = DestBufferPos;
  ItemWriter w(DestBuffer, FPackPos);
  int32_t size = std::max(FDataSize, 0);
  w.Text(FTokenLiteral);
  w.U8(FTokenType);
  w.U8(FTokenOperator);
  w.U8(FOptimizeLevel);
  w.Text(FFieldName);
  w.U16(FFieldNumber);
  w.I32(size);
  w.Bytes(FValue, FValueBufferSize, size);
  w.U8(FIsNull ? 1 : 0);
  w.I32(FPartialLength);
  w.U8(FCaseInsensitive ? 1 : 0);
  w.U8(FDescending ? 1 : 0);
  w.U8(FDataType);
  w.U8(FSubType);
  w.U8(FDataDecimals);
  w.I32(FLeftPackOffset);
  w.I32(FRightPackOffset);
  w.I32(ArgumentCount());
  w.I32(FArgumentsPackOffset);
  FPackPos = w.pos();
  return FPackPos;
}

int32_t TKOLVEXExprToken::CopyFromBuffer(const uint8_t* SourceBuffer, int32_t SourceBufferSize,
                                         int32_t SourceBufferPos) {
  ItemReader r(SourceBuffer, SourceBufferSize, SourceBufferPos);
  uint8_t type = 0, op = 0, level = 0;
  int32_t dataSize = 0, argCount = 0;
  if (!r.Text(FTokenLiteral) || !r.U8(type) || !IsKnownPackedTokenType(type) ||
      !r.U8(op, kExprOperatorCount - 1) || !r.U8(level, olFull) || !r.Text(FFieldName) ||
      !r.U16(FFieldNumber) || !r.I32(dataSize) || dataSize < 0)
    return -1;
  int32_t valueLength;
  const uint8_t* value = r.Item(valueLength);
  if (value == nullptr || valueLength != dataSize) return -1;
  // One byte more than the value, so that a text value is always terminated in memory
  // whatever the sender put into it.
  SizeValueBuffer(dataSize + 1);
  if (dataSize > 0) std::memcpy(FValue, value, dataSize);
  std::memset(FValue + dataSize, 0, FValueBufferSize - dataSize);
  FDataSize = dataSize;
  if (!r.Flag(FIsNull) || !r.I32(FPartialLength) || !r.Flag(FCaseInsensitive) ||
      !r.Flag(FDescending) || !r.U8(FDataType) || !r.U8(FSubType) || !r.U8(FDataDecimals) ||
      !r.I32(FLeftPackOffset) || !r.I32(FRightPackOffset) || !r.I32(argCount) ||
      !r.I32(FArgumentsPackOffset))
    return -1;
  if (FLeftPackOffset < 0 || FRightPackOffset < 0 || FArgumentsPackOffset < 0 || argCount < 0)
    return -1;
  if ((argCount > 0) != (FArgumentsPackOffset != 0)) return -1;
  if (argCount > r.remaining() / kPackedTokenFixedSize) return -1;
  FTokenType = static_cast<TKOLVEXExprTokenType>(type);
  FTokenOperator = static_cast<TKOLVEXExprOperator>(op);
  FOptimizeLevel = static_cast<TKOLVEXOptimizeLevel>(level);
  FArgumentExpTokens.assign(argCount, nullptr);
  FUnpackPos = r.pos();
  return FUnpackPos;
}

uint8_t TKOLVEXExprToken::GetParamDataType() const {
  if (FDataType == dtString && FDataSize - 1 > kParamMaxStringLength) return dtBlob;
  return FDataType;
}

uint8_t TKOLVEXExprToken::GetParamSubType() const {
  if (FDataType == dtString && FDataSize - 1 > kParamMaxStringLength) return sdtMemo;
  return FSubType;
}

int32_t TKOLVEXExprToken::GetParamDataSize() const {
  if (GetParamDataType() == dtBlob) return kParamBlobDescriptorSize;
  return FDataSize;
}

void TKOLVEXExprToken::GetParamValue(uint8_t* Dest) const {
  if (GetParamDataType() == dtBlob) {
    int32_t length = FSubType == sdtMemo ? FDataSize - 1 : FDataSize;
    PutLE32(Dest, static_cast<uint32_t>(length));
    const uint8_t* address = FValue;
    std::memcpy(Dest + 4, &address, sizeof(address));
    return;
  }
  for (int32_t i = 0; i < FDataSize; ++i) Dest[i] = ValueByte(i);
}

}  // namespace kolvex

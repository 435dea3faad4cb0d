// The expression node: value buffer, arguments, copy and compare, the packed layout of
// nodes and trees, the old token numbering and the custom-function view of a value.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/expr/expr_debug.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_tree.h"

namespace kolvex {
namespace {

// Checks single nodes built on the stack, then whole trees parsed from filter text and packed to
// bytes. The two helpers open the packed bytes: one reads a little-endian 32-bit number, the other
// walks a node's length-prefixed items to the one asked for, so expectations can name items by
// number. Offsets in the packed nodes exist only after ExpressionPack has run, because packing
// computes them. Trees from the parser or from unpacking go straight into a TKOLVEXExprTree, which
// owns them; nodes on the stack are linked by address only.
int32_t ReadI32(const std::vector<uint8_t>& b, size_t pos) {
  return static_cast<int32_t>(b[pos] | b[pos + 1] << 8 | b[pos + 2] << 16 |
                              static_cast<uint32_t>(b[pos + 3]) << 24);
}

// The bytes of item `item` (1-based) of the packed node at `pos`.
std::vector<uint8_t> PackedItem(const std::vector<uint8_t>& b, size_t pos, int item) {
  // Each hop skips a 4-byte length and the bytes it counts, so pos must be the start of a
  // well-formed node.
  for (int i = 1; i < item; ++i) pos += 4 + ReadI32(b, pos);
  int32_t n = ReadI32(b, pos);
  return std::vector<uint8_t>(b.begin() + pos + 4, b.begin() + pos + 4 + n);
}

TEST(ExprToken, FreshNodeAndValueBuffer) {
  TKOLVEXExprToken t;
  EXPECT_EQ(t.FDataSize, 0);
  ASSERT_EQ(t.FValueBufferSize, 1024);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(t.FValue[i], 0);
  EXPECT_EQ(t.ArgumentCount(), 0);
  // 19 length prefixes of 4 bytes make 76, plus 35 fixed bytes; the names and the value add
  // nothing yet.
  EXPECT_EQ(t.GetTotalPackSize(), 111);
  std::vector<uint8_t> buffer;
  EXPECT_EQ(t.CopyToBuffer(buffer, 0), 111);
  // The value item follows FDataSize, which is 0 here, and not the 1024 bytes allocated.
  EXPECT_TRUE(PackedItem(buffer, 0, 8).empty());  // empty value item

  t.SetDataSize(2000);
  EXPECT_EQ(t.FValueBufferSize, 2000);
  t.FValue[1999] = 7;
  t.SetDataSize(3000);
  EXPECT_EQ(t.FValue[1999], 7);  // growing keeps the bytes
  EXPECT_EQ(t.FValue[2999], 0);
  t.SetDataSize(2500);
  EXPECT_EQ(t.FValueBufferSize, 3000);  // never shrunk above 1024
  // Any size from 1 to 1024 brings the buffer back to exactly 1024 bytes, so even the grown one of
  // 3000 is given up.
  t.SetDataSize(10);
  EXPECT_EQ(t.FValueBufferSize, 1024);
  t.SetDataSize(0);
  EXPECT_EQ(t.FValueBufferSize, 0);
  EXPECT_EQ(t.FValue, nullptr);
  t.SetDataSize(4);
  EXPECT_EQ(t.FValueBufferSize, 1024);
}

TEST(ExprToken, ArgumentList) {
  TKOLVEXExprToken t, a;
  EXPECT_EQ(t.GetArgumentExpToken(0), nullptr);
  t.SetArgumentExpToken(3, &a);
  ASSERT_EQ(t.ArgumentCount(), 4);
  EXPECT_EQ(t.GetArgumentExpToken(0), nullptr);
  EXPECT_EQ(t.GetArgumentExpToken(2), nullptr);
  EXPECT_EQ(t.GetArgumentExpToken(3), &a);
  EXPECT_EQ(t.GetArgumentExpToken(4), nullptr);
  t.FArgumentExpTokens.clear();  // the stack nodes are not the list's to free
}

TEST(ExprToken, CompareLooksAtKindTypeNamesAndConstantBytes) {
  auto constant = [](int32_t v) {
    auto* t = new TKOLVEXExprToken;
    t->FTokenType = etCONST;
    t->FDataType = dtInteger;
    t->SetDataSize(4);
    std::memcpy(t->FValue, &v, 4);
    return TKOLVEXExprTree(t);
  };
  // The temporary trees live to the end of the full expression, so both nodes still exist while
  // they are compared.
  EXPECT_TRUE(constant(5)->Compare(*constant(5)));
  EXPECT_FALSE(constant(5)->Compare(*constant(6)));
  TKOLVEXExprTree nullA = constant(5), nullB = constant(6);
  nullA->FIsNull = nullB->FIsNull = true;
  EXPECT_FALSE(nullA->Compare(*nullB));  // NULL constants still compare their bytes

  TKOLVEXExprToken f1, f2;
  f1.FTokenType = f2.FTokenType = etFIELD;
  f1.FFieldName = "Amount";
  f2.FFieldName = "AMOUNT";
  // The first letter is outside ASCII and takes two bytes in UTF-8, so folding ASCII letters alone
  // would not match these.
  f1.FSourceAlias = "Ärger";
  f2.FSourceAlias = "äRGER";
  EXPECT_TRUE(f1.Compare(f2));
  // Fields do not compare their values.
  f1.FValue[0] = 1;
  EXPECT_TRUE(f1.Compare(f2));
  f2.FFieldName = "Amount2";
  EXPECT_FALSE(f1.Compare(f2));
  // Restoring the name leaves the match flag as the only difference.
  f2.FFieldName = "Amount";
  f2.FCaseInsensitive = true;
  EXPECT_FALSE(f1.Compare(f2));
}

TEST(ExprToken, CopySharesChildrenAndCopiesTheWholeBuffer) {
  TKOLVEXExprToken source, left, arg;
  source.FTokenType = etFUNC;
  source.FTokenOperator = eoUPPER;
  source.FTokenLiteral = "UPPER";
  source.FLine = 4;
  source.SetDataSize(1500);
  // Byte 1400 lies beyond the initial 1024, so it arrives only if the copy's buffer grows as well.
  source.FValue[1400] = 9;
  source.FLeftExpToken = &left;
  source.SetArgumentExpToken(0, &arg);
  TKOLVEXExprToken copy;
  copy.FLine = 1;
  copy.Copy(source);
  EXPECT_EQ(copy.FLeftExpToken, &left);
  EXPECT_EQ(copy.GetArgumentExpToken(0), &arg);
  EXPECT_EQ(copy.FValueBufferSize, 1500);
  EXPECT_EQ(copy.FValue[1400], 9);
  EXPECT_EQ(copy.FLine, 1);  // positions are not copied
  EXPECT_TRUE(copy.Compare(source));
  source.FArgumentExpTokens.clear();
  copy.FArgumentExpTokens.clear();
}

TEST(ExprToken, ComparisonPacksAsThreeNodesInPreOrder) {
  TKOLVEXExprParser parser;
  TKOLVEXExprTree tree(parser.ParseFilter("Code = 1"));
  std::vector<uint8_t> buffer;
  const int32_t rootSize = tree->GetTotalPackSize();
  const int32_t fieldSize = tree->FLeftExpToken->GetTotalPackSize();
  // The root adds one byte of literal to 111, making 112. The field adds "Code" twice, as literal
  // and as name, making 119. The constant adds its literal and a 4-byte integer, making 116, so
  // the tree takes 347 bytes with the left node at 112 and the right at 231.
  EXPECT_EQ(rootSize, 111 + 1 + 0 + 0);
  EXPECT_EQ(fieldSize, 111 + 4 + 4 + 0);
  const int32_t size = ExpressionPack(tree.get(), buffer);
  EXPECT_EQ(size, rootSize + fieldSize + 111 + 1 + 4);
  EXPECT_EQ(static_cast<int32_t>(buffer.size()), size);
  EXPECT_EQ(ReadI32(PackedItem(buffer, 0, 16), 0), rootSize);             // left
  EXPECT_EQ(ReadI32(PackedItem(buffer, 0, 17), 0), rootSize + fieldSize);  // right
  EXPECT_EQ(ReadI32(PackedItem(buffer, 0, 19), 0), 0);
  EXPECT_EQ(PackedItem(buffer, rootSize, 5), (std::vector<uint8_t>{'C', 'o', 'd', 'e'}));
  EXPECT_EQ(ReadI32(PackedItem(buffer, rootSize, 19), 0), 0);
  EXPECT_EQ(PackedItem(buffer, rootSize + fieldSize, 8), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(ReadI32(PackedItem(buffer, rootSize + fieldSize, 19), 0), 0);
}

TEST(ExprToken, ArgumentsPackRightAfterTheirNode) {
  TKOLVEXExprParser parser;
  TKOLVEXExprTree tree(parser.ParseFilter("a IN (3, 1, 2)"));
  std::vector<uint8_t> buffer;
  ExpressionPack(tree.get(), buffer);
  // The tested value is argument 0, not a left operand, so the count below is 4: a, 3, 1 and 2.
  EXPECT_EQ(ReadI32(PackedItem(buffer, 0, 16), 0), 0);
  EXPECT_EQ(ReadI32(PackedItem(buffer, 0, 18), 0), 4);
  // With no left or right subtree in between, the first argument starts where the root ends.
  EXPECT_EQ(ReadI32(PackedItem(buffer, 0, 19), 0), tree->GetTotalPackSize());
  TKOLVEXExprToken* raw = nullptr;
  EXPECT_EQ(ExpressionUnpack(buffer.data(), static_cast<int32_t>(buffer.size()), raw),
            static_cast<int32_t>(buffer.size()));
  TKOLVEXExprTree unpacked(raw);
  EXPECT_EQ(ExpressionDebugString(unpacked.get()), "(IN a 3 1 2)");
}

TEST(ExprToken, OldPeersGetTheOldTypeNumbers) {
  TKOLVEXExprParser parser;
  TKOLVEXExprTree tree(parser.ParseFilter("UPPER(Name) LIKE 'A%' AND -x = 1"));
  // Renumbering changes the tree in place and has to come before packing, which does no
  // translation.
  ExpressionToOldTokenTypes(tree.get());
  std::vector<uint8_t> buffer;
  ExpressionPack(tree.get(), buffer);
  // Pre-order: AND, LIKE, UPPER, Name, 'A%', EQ, MINUS, x, 1.
  std::vector<uint8_t> types;
  size_t pos = 0;
  while (pos < buffer.size()) {
    // Nodes lie back to back in pre-order, so reading one at a time visits the whole tree without
    // using offsets. A new node is needed each time because CopyFromBuffer expects a fresh one.
    TKOLVEXExprToken node;
    int32_t next = node.CopyFromBuffer(buffer.data(), static_cast<int32_t>(buffer.size()),
                                       static_cast<int32_t>(pos));
    ASSERT_GT(next, 0);
    types.push_back(PackedItem(buffer, pos, 2)[0]);
    pos = next;
  }
  // Unary 1 and binary 2 keep their numbers, while etEXTBINARY goes from 4 to 12, etFUNC from 8 to
  // 10, etFIELD from 5 to 4 and etCONST from 6 to 5.
  EXPECT_EQ(types, (std::vector<uint8_t>{2, 12, 10, 4, 5, 2, 1, 4, 5}));
  TKOLVEXExprToken* raw = nullptr;
  ExpressionUnpack(buffer.data(), static_cast<int32_t>(buffer.size()), raw);
  TKOLVEXExprTree unpacked(raw);
  // This must run just once per tree: old 5 becomes 6 (etCONST), and a second pass would turn that
  // 6 into 7 (etTUPLE).
  ExpressionFromOldTokenTypes(unpacked.get());
  EXPECT_EQ(unpacked->FLeftExpToken->FTokenType, etEXTBINARY);
  // The source tree still carries old numbers, and equality compares kinds, so it is converted
  // back first.
  ExpressionFromOldTokenTypes(tree.get());
  EXPECT_TRUE(ExpressionEquals(tree.get(), unpacked.get()));
  ExpressionToOldTokenTypes(nullptr);
}

TEST(ExprToken, LongStringReachesCustomFunctionsAsMemo) {
  TKOLVEXExprToken t;
  t.FTokenType = etCONST;
  t.FDataType = dtString;
  t.SetDataSize(601);
  std::memset(t.FValue, 'x', 600);
  EXPECT_EQ(t.GetParamDataType(), dtBlob);
  EXPECT_EQ(t.GetParamSubType(), sdtMemo);
  // GetParamValue writes this many bytes, so the size has to be right before the vector is filled.
  ASSERT_EQ(t.GetParamDataSize(), kParamBlobDescriptorSize);
  std::vector<uint8_t> descriptor(kParamBlobDescriptorSize);
  t.GetParamValue(descriptor.data());
  EXPECT_EQ(ReadI32(descriptor, 0), 601);
  const uint8_t* address;
  // The address starts at offset 4, which need not be aligned for a pointer, hence the memcpy. It
  // points into the node's own buffer, so it holds only while that buffer is neither resized nor
  // freed.
  std::memcpy(&address, descriptor.data() + 4, sizeof(address));
  EXPECT_EQ(address, t.FValue);

  TKOLVEXExprToken shortText;
  shortText.FDataType = dtString;
  // A data size of 513 is still passed as a string: the limit of 512 leaves out the final byte.
  shortText.SetDataSize(513);
  EXPECT_EQ(shortText.GetParamDataType(), dtString);
  EXPECT_EQ(shortText.GetParamDataSize(), 513);
  shortText.FValue[0] = 'a';
  std::vector<uint8_t> value(513);
  shortText.GetParamValue(value.data());
  EXPECT_EQ(value[0], 'a');
}

}  // namespace
}  // namespace kolvex

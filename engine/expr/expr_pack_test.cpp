// The packed tree form: every tree of the corpus survives the trip, and damaged input
// (cut short, altered, too deep, counts beyond the bytes) is refused without reading past
// the buffer. Meant to be run under the sanitizers as well.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/expr/expr_debug.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_test_corpus.h"

namespace kolvex {
namespace {

using test_corpus::kCorpus;

TKOLVEXExprTree ParseCorpusCase(TKOLVEXExprParser& parser, const test_corpus::CorpusCase& c) {
  if (c.options == test_corpus::kFilter) return TKOLVEXExprTree(parser.ParseFilter(c.text));
  parser.SetExpression(c.text, 1, 1);
  parser.NextToken();
  return TKOLVEXExprTree(parser.ParseExpression1(TKOLVEXParseOptions::FromBits(c.options)));
}

std::vector<uint8_t> Pack(TKOLVEXExprToken* tree) {
  std::vector<uint8_t> buffer;
  ExpressionPack(tree, buffer);
  return buffer;
}

// Unpacks; true with the tree, or false when the input was refused with the given code.
bool Unpack(const std::vector<uint8_t>& bytes, TKOLVEXExprTree& tree,
            uint16_t code = KOLVEX_REMOTEINVREQUEST) {
  TKOLVEXExprToken* raw = reinterpret_cast<TKOLVEXExprToken*>(1);
  try {
    // A copy of exactly the given length, so that the sanitizers see any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    int32_t end = ExpressionUnpack(exact.get(), static_cast<int32_t>(bytes.size()), raw, code);
    tree.reset(raw);
    EXPECT_LE(end, static_cast<int32_t>(bytes.size()));
    return true;
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, code);
    EXPECT_EQ(raw, nullptr);
    return false;
  }
}

void PutI32(std::vector<uint8_t>& b, size_t pos, int32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

int32_t GetI32(const std::vector<uint8_t>& b, size_t pos) {
  return static_cast<int32_t>(b[pos] | b[pos + 1] << 8 | b[pos + 2] << 16 |
                              static_cast<uint32_t>(b[pos + 3]) << 24);
}

// Position of the length prefix of item `item` (1-based) of the node at `pos`.
size_t ItemPos(const std::vector<uint8_t>& b, size_t pos, int item) {
  for (int i = 1; i < item; ++i) pos += 4 + GetI32(b, pos);
  return pos;
}

// The packed form carries no table qualifier (peers rely on the format as it is), so a
// qualified column arrives unqualified.
void ClearAliases(TKOLVEXExprToken* t) {
  if (t == nullptr) return;
  t->FSourceAlias.clear();
  ClearAliases(t->FLeftExpToken);
  ClearAliases(t->FRightExpToken);
  for (TKOLVEXExprToken* arg : t->FArgumentExpTokens) ClearAliases(arg);
}

TEST(ExprPack, EveryCorpusTreeSurvivesTheTrip) {
  TKOLVEXExprParser parser;
  for (const auto& c : kCorpus) {
    TKOLVEXExprTree tree = ParseCorpusCase(parser, c);
    std::vector<uint8_t> bytes = Pack(tree.get());
    TKOLVEXExprTree back;
    ASSERT_TRUE(Unpack(bytes, back)) << c.text;
    ClearAliases(tree.get());
    EXPECT_TRUE(ExpressionEquals(tree.get(), back.get())) << c.text;
    EXPECT_EQ(ExpressionDebugString(back.get()), ExpressionDebugString(tree.get())) << c.text;
    EXPECT_EQ(Pack(back.get()), bytes) << c.text;
    // A changed constant or name makes the trees differ.
    TKOLVEXExprTree copy(ExpressionCopy(tree.get()));
    EXPECT_TRUE(ExpressionEquals(tree.get(), copy.get())) << c.text;
  }
  TKOLVEXExprToken* none = nullptr;
  std::vector<uint8_t> empty;
  EXPECT_EQ(ExpressionPack(nullptr, empty), 0);
  EXPECT_EQ(ExpressionUnpack(nullptr, 0, none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(ExprPack, EqualityNoticesChangedConstantsAndShapes) {
  TKOLVEXExprParser parser;
  TKOLVEXExprTree a(parser.ParseFilter("a IN (1, 2, 3) AND b = 'x'"));
  TKOLVEXExprTree b(ExpressionCopy(a.get()));
  b->FRightExpToken->FRightExpToken->FValue[0] = 'y';
  EXPECT_FALSE(ExpressionEquals(a.get(), b.get()));
  TKOLVEXExprTree c(ExpressionCopy(a.get()));
  TKOLVEXExprToken* last = c->FLeftExpToken->FArgumentExpTokens.back();
  c->FLeftExpToken->FArgumentExpTokens.pop_back();
  ExpressionFree(last);
  EXPECT_FALSE(ExpressionEquals(a.get(), c.get()));
}

TEST(ExprPack, EveryTruncationIsRefused) {
  TKOLVEXExprParser parser;
  const char* texts[] = {
      "a IN (1, 2, 3) AND UPPER(Name) LIKE 'X%'",
      "CASE x WHEN 1 THEN '科目' ELSE NULL END = 'a'",
      "CAST(Amount AS DECIMAL(10, 2)) > -5",
  };
  for (const char* text : texts) {
    TKOLVEXExprTree tree(parser.ParseFilter(text));
    std::vector<uint8_t> bytes = Pack(tree.get());
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
      TKOLVEXExprTree back;
      EXPECT_FALSE(Unpack(cut, back)) << text << " cut to " << n;
    }
  }
}

TEST(ExprPack, AlteredBytesNeverReadPastTheBuffer) {
  TKOLVEXExprParser parser;
  TKOLVEXExprTree tree(parser.ParseFilter("a IN (1, 'two') AND SUBSTRING(b FROM 2 FOR 3) = 'xy'"));
  const std::vector<uint8_t> bytes = Pack(tree.get());
  int refused = 0, accepted = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
      if (bytes[i] == value) continue;
      std::vector<uint8_t> altered = bytes;
      altered[i] = value;
      TKOLVEXExprTree back;
      if (Unpack(altered, back)) {
        ++accepted;  // a changed character or number; the tree is still whole
        EXPECT_FALSE(ExpressionDebugString(back.get()).empty());
      } else {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

TEST(ExprPack, SpecificDamageIsRefused) {
  TKOLVEXExprParser parser;
  TKOLVEXExprTree tree(parser.ParseFilter("a IN (1, 2) AND b = 'x'"));
  const std::vector<uint8_t> bytes = Pack(tree.get());
  const size_t in = tree->GetTotalPackSize();  // the IN node follows the AND node
  struct Damage {
    const char* what;
    size_t pos;
    int width;  // 1: one byte, 4: a 32-bit number
    int32_t value;
  };
  const Damage damages[] = {
      {"literal longer than the buffer", ItemPos(bytes, 0, 1), 4, 0x7FFFFFFF},
      {"negative literal length", ItemPos(bytes, 0, 1), 4, -1},
      {"token type that does not exist", ItemPos(bytes, 0, 2) + 4, 1, 9},
      {"operator that does not exist", ItemPos(bytes, 0, 3) + 4, 1, 110},
      {"optimize level that does not exist", ItemPos(bytes, 0, 4) + 4, 1, 3},
      {"field number item of the wrong width", ItemPos(bytes, 0, 6), 4, 3},
      {"negative data size", ItemPos(bytes, 0, 7) + 4, 4, -5},
      {"data size beyond its value item", ItemPos(bytes, 0, 7) + 4, 4, 4},
      {"flag that is neither 0 nor 1", ItemPos(bytes, 0, 9) + 4, 1, 2},
      {"argument count beyond the bytes", ItemPos(bytes, in, 18) + 4, 4, 0x7FFFFFFF},
      {"negative argument count", ItemPos(bytes, in, 18) + 4, 4, -1},
      {"arguments without their offset", ItemPos(bytes, in, 19) + 4, 4, 0},
      {"binary node without its left operand", ItemPos(bytes, 0, 16) + 4, 4, 0},
      {"binary node without its right operand", ItemPos(bytes, 0, 17) + 4, 4, 0},
  };
  for (const auto& d : damages) {
    std::vector<uint8_t> altered = bytes;
    if (d.width == 1)
      altered[d.pos] = static_cast<uint8_t>(d.value);
    else
      PutI32(altered, d.pos, d.value);
    TKOLVEXExprTree back;
    EXPECT_FALSE(Unpack(altered, back)) << d.what;
  }
  // The caller chooses the code it reports.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 10);
  TKOLVEXExprTree back;
  EXPECT_FALSE(Unpack(cut, back, KOLVEX_INVALIDFILTER));
}

// A function node that arrives without the arguments its function reads (a client's
// filter, a server's computed field) is refused before anything evaluates it; the shapes
// the parser builds all pass (EveryCorpusTreeSurvivesTheTrip).
TEST(ExprPack, FunctionNodesWithoutTheirArgumentsAreRefused) {
  auto function = [](TKOLVEXExprOperator Operator, int32_t Arguments) {
    TKOLVEXExprTree node(new TKOLVEXExprToken);
    node->FTokenType = etFUNC;
    node->FTokenOperator = Operator;
    for (int32_t i = 0; i < Arguments; ++i) {
      auto* argument = new TKOLVEXExprToken;
      argument->FTokenType = etCONST;
      node->SetArgumentExpToken(i, argument);
    }
    return node;
  };
  struct Shape {
    TKOLVEXExprOperator op;
    int32_t arguments;
    bool accepted;
  };
  const Shape shapes[] = {
      {eoREPEAT, 0, false},    {eoREPEAT, 1, false},    {eoREPEAT, 2, true},
      {eoABS, 0, false},       {eoUPPER, 2, false},     {eoREPLACE, 2, false},
      {eoSUBSTRING, 1, false}, {eoSUBSTRING, 3, true},  {eoIF, 2, false},
      {eoCAST, 0, false},      {eoPI, 1, false},        {eoCOALESCE, 0, false},
      {eoCASE, 0, false},      {eoRAND, 0, true},       {eoCUSTOMFUNC, 0, true},
  };
  for (const Shape& shape : shapes) {
    TKOLVEXExprTree node = function(shape.op, shape.arguments);
    TKOLVEXExprTree back;
    EXPECT_EQ(Unpack(Pack(node.get()), back), shape.accepted)
        << int(shape.op) << " with " << shape.arguments;
    // Peers of the old numbering send the same node as type 10.
    ExpressionToOldTokenTypes(node.get());
    EXPECT_EQ(Unpack(Pack(node.get()), back), shape.accepted) << int(shape.op) << " old";
  }
  // CASE with more conditions than results.
  TKOLVEXExprTree caseNode = function(eoCASE, 0);
  TKOLVEXExprTree options = function(eoCASEOPTION, 3);
  TKOLVEXExprTree results = function(eoCASERESULT, 1);
  caseNode->SetArgumentExpToken(0, options.release());
  caseNode->SetArgumentExpToken(1, results.release());
  TKOLVEXExprTree back;
  EXPECT_FALSE(Unpack(Pack(caseNode.get()), back));
}

// A chain of `depth` nodes: unary minus nodes down to a constant.
TKOLVEXExprTree Chain(int depth) {
  TKOLVEXExprTree leaf(new TKOLVEXExprToken);
  leaf->FTokenType = etCONST;
  TKOLVEXExprToken* top = leaf.release();
  for (int i = 1; i < depth; ++i) {
    auto* node = new TKOLVEXExprToken;
    node->SizeValueBuffer(0);  // keeps long chains small
    node->FTokenType = etUNARY;
    node->FTokenOperator = eoMINUS;
    node->FLeftExpToken = top;
    top = node;
  }
  return TKOLVEXExprTree(top);
}

TEST(ExprPack, DepthIsLimited) {
  TKOLVEXExprTree deepest = Chain(kMaxExpressionDepth);
  TKOLVEXExprTree back;
  EXPECT_TRUE(Unpack(Pack(deepest.get()), back));
  EXPECT_EQ(ExpressionDepth(back.get()), kMaxExpressionDepth);

  // One node more is refused; so is a hand-made chain far deeper than any stack could
  // follow, built from one packed node repeated.
  TKOLVEXExprTree tooDeep = Chain(kMaxExpressionDepth + 1);
  EXPECT_FALSE(Unpack(Pack(tooDeep.get()), back));
  TKOLVEXExprTree one = Chain(2);
  std::vector<uint8_t> pair = Pack(one.get());
  const size_t nodeSize = one->GetTotalPackSize();
  std::vector<uint8_t> bomb;
  for (int i = 0; i < 20000; ++i) bomb.insert(bomb.end(), pair.begin(), pair.begin() + nodeSize);
  EXPECT_FALSE(Unpack(bomb, back));

  // Freeing walks without recursion, whatever the depth.
  TKOLVEXExprTree huge = Chain(300000);
  EXPECT_EQ(ExpressionDepth(huge.get()), 300000);
}

TEST(ExprPack, NullArgumentTravelsAsAnEmptyNode) {
  TKOLVEXExprTree column(new TKOLVEXExprToken);
  column->FTokenType = etFIELD;
  column->FFieldName = "Amount";
  TKOLVEXExprToken* length = new TKOLVEXExprToken;
  length->FTokenType = etCONST;
  column->SetArgumentExpToken(1, length);
  TKOLVEXExprTree back;
  ASSERT_TRUE(Unpack(Pack(column.get()), back));
  ASSERT_EQ(back->ArgumentCount(), 2);
  EXPECT_EQ(back->GetArgumentExpToken(0)->FTokenType, etNULL);
  EXPECT_EQ(back->GetArgumentExpToken(1)->FTokenType, etCONST);
}

}  // namespace
}  // namespace kolvex

// Whole-tree routines: free, copy, equality, depth, packing and old token numbering.
//
// Packed tree: the nodes in pre-order, the root at position 0; each node in the packed
// node form of expr_token.cpp.
//
//   | node | left subtree | right subtree | argument 0 subtree | argument 1 subtree | ...
//
// A node's left and right offsets are non-zero exactly when the subtree is present and
// then hold where it starts; its argument count says how many argument subtrees follow
// the right subtree, and its argument offset where the first starts (0 when none). The
// layout is strictly sequential, so the reader uses the offsets only as presence flags.
// Invariants the reader enforces besides those of a node: the tree is no deeper than
// kMaxExpressionDepth, unary nodes have their operand and binary and compare nodes both,
// and nothing is read past the bytes given.
#include "engine/expr/expr_tree.h"

#include <climits>
#include <utility>

#include "engine/core/sessions/engine_manager.h"

namespace kolvex {
namespace {

int32_t PackTree(TKOLVEXExprToken* t, std::vector<uint8_t>& buffer, int32_t p) {
  int32_t e = p + t->GetTotalPackSize();
  t->FLeftPackOffset = 0;
  t->FRightPackOffset = 0;
  t->FArgumentsPackOffset = 0;
  if (t->FLeftExpToken != nullptr) {
    t->FLeftPackOffset = e;
    e = PackTree(t->FLeftExpToken, buffer, e);
  }
  if (t->FRightExpToken != nullptr) {
    t->FRightPackOffset = e;
    e = PackTree(t->FRightExpToken, buffer, e);
  }
  if (!t->FArgumentExpTokens.empty()) {
    t->FArgumentsPackOffset = e;
    for (TKOLVEXExprToken* arg : t->FArgumentExpTokens) {
      if (arg != nullptr) {
        e = PackTree(arg, buffer, e);
      } else {
        TKOLVEXExprToken placeholder;
        e = PackTree(&placeholder, buffer, e);
      }
    }
  }
  t->CopyToBuffer(buffer, p);
  return e;
}

// Old peers number function nodes 10 (see ToOldType); the check runs before renumbering.
constexpr uint8_t kOldFunctionType = 10;

// Whether a function node holds as many arguments as its function takes in the forms the
// parser builds. The evaluation reads the arguments it needs without looking: a node from
// outside with fewer must be refused here. Operators that are not functions pass.
bool FunctionArgumentsFit(const TKOLVEXExprToken& Node) {
  const int32_t count = Node.ArgumentCount();
  auto within = [count](int32_t Low, int32_t High) { return count >= Low && count <= High; };
  constexpr int32_t kAny = INT32_MAX;
  switch (Node.FTokenOperator) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV:
    case eoUPPER: case eoLOWER: case eoLENGTH:
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
    case eoMSECSMSECS:
    case eoABS: case eoACOS: case eoASIN: case eoATAN: case eoCEILING: case eoCOS: case eoCOT:
    case eoDEGREES: case eoEXP: case eoFLOOR: case eoLOG: case eoLOG10: case eoRADIANS:
    case eoSIGN: case eoSIN: case eoSQRT: case eoTAN: case eoLASTAUTOINC: case eoIDENTCURRENT:
      return within(1, 1);
    case eoLIST: case eoROUND: case eoTRUNCATE:
      return within(1, 2);
    case eoLEFT: case eoRIGHT: case eoREPEAT: case eoCONCAT: case eoPOS: case eoOCCURS:
    case eoMOD: case eoATAN2: case eoPOWER: case eoTRIMLEADING: case eoTRIMTRAILING:
    case eoTRIMBOTH: case eoTEXTSEARCH: case eoTEXTOCCURS:
      return within(2, 2);
    case eoSUBSTRING: case eoNULLIF:
      return within(2, 3);
    case eoREPLACE: case eoIF: case eoIFNULL:
      return within(3, 3);
    case eoCAST:
      return within(1, 3);
    case eoRAND:
      return within(0, 1);
    case eoPI: case eoCURDATE: case eoCURTIME: case eoCURTIMESTAMP: case eoCURGUID:
      return within(0, 0);
    case eoCOALESCE: case eoCASERESULT:
      return within(1, kAny);
    case eoCASE: {
      // Its conditions and, one more when there is an ELSE, its results.
      if (!within(2, 2)) return false;
      const TKOLVEXExprToken* options = Node.FArgumentExpTokens[0];
      const TKOLVEXExprToken* results = Node.FArgumentExpTokens[1];
      if (options == nullptr || results == nullptr || options->FTokenOperator != eoCASEOPTION ||
          results->FTokenOperator != eoCASERESULT)
        return false;
      const int32_t n = options->ArgumentCount();
      return results->ArgumentCount() == n || results->ArgumentCount() == n + 1;
    }
    default:
      return true;
  }
}

// Reads the subtree at pos into `out`; returns the position after it, or -1 on damage.
int32_t UnpackTree(const uint8_t* buffer, int32_t size, int32_t pos, int32_t depth,
                   TKOLVEXExprTree& out) {
  if (depth > kMaxExpressionDepth) return -1;
  TKOLVEXExprTree node(new TKOLVEXExprToken);
  pos = node->CopyFromBuffer(buffer, size, pos);
  if (pos < 0) return -1;
  TKOLVEXExprTree child;
  if (node->FLeftPackOffset != 0) {
    pos = UnpackTree(buffer, size, pos, depth + 1, child);
    if (pos < 0) return -1;
    node->FLeftExpToken = child.release();
  }
  if (node->FRightPackOffset != 0) {
    pos = UnpackTree(buffer, size, pos, depth + 1, child);
    if (pos < 0) return -1;
    node->FRightExpToken = child.release();
  }
  if (node->FArgumentsPackOffset != 0) {
    for (int32_t i = 0; i < node->ArgumentCount(); ++i) {
      pos = UnpackTree(buffer, size, pos, depth + 1, child);
      if (pos < 0) return -1;
      node->FArgumentExpTokens[i] = child.release();
    }
  }
  // Types 1 to 3 are numbered alike by old and new peers, so their shape can be checked here.
  switch (node->FTokenType) {
    case etUNARY:
      if (node->FLeftExpToken == nullptr) return -1;
      break;
    case etBINARY:
    case etCOMPARE:
      if (node->FLeftExpToken == nullptr || node->FRightExpToken == nullptr) return -1;
      break;
    default:
      if ((node->FTokenType == etFUNC || node->FTokenType == kOldFunctionType) &&
          !FunctionArgumentsFit(*node))
        return -1;
      break;
  }
  out = std::move(node);
  return pos;
}

uint8_t ToOldType(uint8_t t) {
  switch (t) {
    case etEXTBINARY: return 12;
    case etFIELD: return 4;
    case etCONST: return 5;
    case etTUPLE: return 6;
    case etFUNC: return 10;
    default: return t;
  }
}

uint8_t FromOldType(uint8_t t) {
  switch (t) {
    case 12: return etEXTBINARY;
    case 4: return etFIELD;
    case 5: return etCONST;
    case 6: return etTUPLE;
    case 10: return etFUNC;
    default: return t;
  }
}

template <typename Renumber>
void RenumberTree(TKOLVEXExprToken* t, Renumber renumber) {
  if (t == nullptr) return;
  RenumberTree(t->FLeftExpToken, renumber);
  RenumberTree(t->FRightExpToken, renumber);
  for (TKOLVEXExprToken* arg : t->FArgumentExpTokens) RenumberTree(arg, renumber);
  t->FTokenType = static_cast<TKOLVEXExprTokenType>(renumber(t->FTokenType));
}

}  // namespace

void ExpressionFree(TKOLVEXExprToken*& Token) {
  // Neither recursion (a deep tree would run out of stack) nor a work list (freeing runs
  // in destructors and while a failure unwinds, so it must not allocate): the nodes still
  // to free are chained through their own parent links, which are not needed any more.
  TKOLVEXExprToken* pending = Token;
  Token = nullptr;
  if (pending != nullptr) pending->FUpperExpToken = nullptr;
  auto later = [&pending](TKOLVEXExprToken* Child) {
    if (Child == nullptr) return;
    Child->FUpperExpToken = pending;
    pending = Child;
  };
  while (pending != nullptr) {
    TKOLVEXExprToken* t = pending;
    pending = t->FUpperExpToken;
    later(t->FLeftExpToken);
    later(t->FRightExpToken);
    for (TKOLVEXExprToken* arg : t->FArgumentExpTokens) later(arg);
    delete t;
  }
}

TKOLVEXExprToken* ExpressionCopy(const TKOLVEXExprToken* Token) {
  if (Token == nullptr) return nullptr;
  TKOLVEXExprTree copy(new TKOLVEXExprToken);
  copy->Copy(*Token);
  // Until its own children are in place the copy must not own the original's.
  copy->FLeftExpToken = nullptr;
  copy->FRightExpToken = nullptr;
  copy->FArgumentExpTokens.assign(Token->FArgumentExpTokens.size(), nullptr);
  copy->FLeftExpToken = ExpressionCopy(Token->FLeftExpToken);
  copy->FRightExpToken = ExpressionCopy(Token->FRightExpToken);
  for (size_t i = 0; i < Token->FArgumentExpTokens.size(); ++i)
    copy->FArgumentExpTokens[i] = ExpressionCopy(Token->FArgumentExpTokens[i]);
  return copy.release();
}

bool ExpressionEquals(const TKOLVEXExprToken* A, const TKOLVEXExprToken* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (!ExpressionEquals(A->FLeftExpToken, B->FLeftExpToken) ||
      !ExpressionEquals(A->FRightExpToken, B->FRightExpToken) ||
      A->ArgumentCount() != B->ArgumentCount())
    return false;
  for (int32_t i = 0; i < A->ArgumentCount(); ++i)
    if (!ExpressionEquals(A->FArgumentExpTokens[i], B->FArgumentExpTokens[i])) return false;
  return A->Compare(*B);
}

int32_t ExpressionDepth(const TKOLVEXExprToken* Token) {
  int32_t deepest = 0;
  std::vector<std::pair<const TKOLVEXExprToken*, int32_t>> pending;
  if (Token != nullptr) pending.emplace_back(Token, 1);
  while (!pending.empty()) {
    auto [t, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    if (t->FLeftExpToken != nullptr) pending.emplace_back(t->FLeftExpToken, depth + 1);
    if (t->FRightExpToken != nullptr) pending.emplace_back(t->FRightExpToken, depth + 1);
    for (const TKOLVEXExprToken* arg : t->FArgumentExpTokens)
      if (arg != nullptr) pending.emplace_back(arg, depth + 1);
  }
  return deepest;
}

int32_t ExpressionPack(TKOLVEXExprToken* Token, std::vector<uint8_t>& Buffer) {
  Buffer.clear();
  if (Token == nullptr) return 0;
  return PackTree(Token, Buffer, 0);
}

int32_t ExpressionUnpack(const uint8_t* Buffer, int32_t BufferSize, TKOLVEXExprToken*& Token,
                         uint16_t ErrorCode) {
  Token = nullptr;
  if (Buffer == nullptr) return 0;
  TKOLVEXExprTree tree;
  int32_t end = BufferSize >= 0 ? UnpackTree(Buffer, BufferSize, 0, 1, tree) : -1;
  if (end < 0) {
    ErrorContext context;
    context.Message = "Damaged packed expression";
    GetEngineManager()->RaiseError(ErrorCode, context);
  }
  Token = tree.release();
  return end;
}

void ExpressionToOldTokenTypes(TKOLVEXExprToken* Token) { RenumberTree(Token, ToOldType); }

void ExpressionFromOldTokenTypes(TKOLVEXExprToken* Token) { RenumberTree(Token, FromOldType); }

}  // namespace kolvex

// Whole-tree routines over expression nodes: free, deep copy, structural equality,
// depth, the packed tree form that travels between processes, and the renumbering of
// token types for old peers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/expr/expr_token.h"

namespace kolvex {

// Deepest tree the engine builds or accepts: far beyond any real expression, and
// shallow enough that every recursive walk over a tree stays well inside a thread's stack.
inline constexpr int32_t kMaxExpressionDepth = 1024;

// Frees the tree (children, arguments, then the node) and sets Token to nullptr.
// Walks without recursion, so any depth is safe. nullptr-safe.
void ExpressionFree(TKOLVEXExprToken*& Token);

struct TKOLVEXExprTreeDeleter {
  void operator()(TKOLVEXExprToken* Token) const { ExpressionFree(Token); }
};
// Owner of a whole tree: frees it with ExpressionFree.
using TKOLVEXExprTree = std::unique_ptr<TKOLVEXExprToken, TKOLVEXExprTreeDeleter>;

// Deep copy: every node copied with Copy, then its own children and arguments (a nullptr
// argument stays nullptr). nullptr gives nullptr.
TKOLVEXExprToken* ExpressionCopy(const TKOLVEXExprToken* Token);

// Structural equality: same shape, and each pair of nodes equal by Compare.
bool ExpressionEquals(const TKOLVEXExprToken* A, const TKOLVEXExprToken* B);

// Number of nodes on the longest path from Token down (0 for nullptr). Walks without
// recursion.
int32_t ExpressionDepth(const TKOLVEXExprToken* Token);

// Packs the tree into Buffer (replacing its content) and returns the number of bytes;
// nullptr packs nothing and returns 0. A nullptr argument travels as an empty etNULL node.
int32_t ExpressionPack(TKOLVEXExprToken* Token, std::vector<uint8_t>& Buffer);

// Rebuilds a tree from BufferSize bytes of packed form and returns the position after
// it; Token receives the new tree (owned by the caller). A nullptr buffer gives nullptr
// and 0. Damaged input (a length, count or offset that does not fit the bytes, an
// unknown code, a tree deeper than kMaxExpressionDepth, an operator node without its
// operands, a function node whose argument count its function does not take) raises
// ErrorCode and leaves Token nullptr.
int32_t ExpressionUnpack(const uint8_t* Buffer, int32_t BufferSize, TKOLVEXExprToken*& Token,
                         uint16_t ErrorCode = KOLVEX_REMOTEINVREQUEST);

// Renumber the token types of every node to and from the numbering of peers of engine
// version 4.05 and older. nullptr-safe.
void ExpressionToOldTokenTypes(TKOLVEXExprToken* Token);
void ExpressionFromOldTokenTypes(TKOLVEXExprToken* Token);

}  // namespace kolvex

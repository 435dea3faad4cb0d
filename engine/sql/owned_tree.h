// The SQL layer's objects own their expression trees in TKOLVEXExprTree fields. The tree
// routines that may replace a root take it as TKOLVEXExprToken*&; these helpers lend them
// the root of an owned tree and keep whatever root they leave, also when they throw.
#pragma once

#include <utility>

#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"

namespace kolvex {

// Runs Step(Root) with the tree's root as a TKOLVEXExprToken*& and returns what Step
// returns. Step may free, replace or take the root; the tree owns what Step leaves there.
// While Step runs the tree is empty: Step reaches the root only through its argument.
template <typename TStep>
decltype(auto) WithTreeRoot(TKOLVEXExprTree& Tree, TStep&& Step) {
  struct TKeep {
    TKOLVEXExprTree& FTree;
    TKOLVEXExprToken* FRoot;
    ~TKeep() { FTree.reset(FRoot); }
  } keep{Tree, Tree.release()};
  return std::forward<TStep>(Step)(keep.FRoot);
}

// Tree := Condition when it is empty, else Tree AND Condition. Takes Condition.
inline void ExpressionAddAnd(TKOLVEXExprTree& Tree, TKOLVEXExprToken* Condition) {
  WithTreeRoot(Tree, [Condition](TKOLVEXExprToken*& Root) { ExpressionAddAnd(Root, Condition); });
}

}  // namespace kolvex

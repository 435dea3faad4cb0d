// Who holds an expression node while a parse, a verify or a filter preparation builds the
// tree: every allocation on the way is made to fail in turn, and each failure must leave
// nothing allocated behind and a tree whose links still hold (a node freed twice or a
// child pointing at a freed parent shows as a crash here and in the sanitizer build).
//
// Allocation failures come from this test program's replacement operator new below
// (expr_allocation_testing.h), which also serves the evaluator's test of evaluation
// without allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/expr/expr_allocation_testing.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_filter_prepare.h"
#include "engine/expr/expr_functions_test_table.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_verifier.h"

namespace kolvex::allocation_testing {

thread_local bool Counting = false;
thread_local long Allocations = 0;
thread_local long FailAt = 0;
thread_local long Alive = 0;

}  // namespace kolvex::allocation_testing

#ifndef KOLVEX_ALLOCATIONS_NOT_COUNTED
namespace {

using namespace kolvex::allocation_testing;

// Each block carries a header that says whether it was counted.
constexpr size_t kHeader = 16;
constexpr uint64_t kCounted = 0x436F756E74656421ull;

void* Allocate(size_t size, bool nothrow) {
  if (Counting && ++Allocations == FailAt) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (base == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  *reinterpret_cast<uint64_t*>(base) = Counting ? kCounted : 0;
  if (Counting) ++Alive;
  return base + kHeader;
}

void Release(void* p) {
  if (p == nullptr) return;
  auto* base = static_cast<unsigned char*>(p) - kHeader;
  if (*reinterpret_cast<uint64_t*>(base) == kCounted) {
    *reinterpret_cast<uint64_t*>(base) = 0;
    --Alive;
  }
  std::free(base);
}

}  // namespace

// Kept out of line, so that the compiler pairs each allocation with its own release.
[[gnu::noinline]] void* operator new(size_t size) { return Allocate(size, false); }
[[gnu::noinline]] void* operator new[](size_t size) { return Allocate(size, false); }
// The library's temporary buffers ask for the nothrow form; it must come from the same heap.
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
[[gnu::noinline]] void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { Release(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { Release(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { Release(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { Release(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
#endif  // KOLVEX_ALLOCATIONS_NOT_COUNTED

namespace kolvex {
namespace {

using funcs_test::Table;
using namespace allocation_testing;

// Every node of the tree is reached once: no node hangs in two places (it would be freed
// twice) and the walk ends (no loop).
bool EachNodeOnce(const TKOLVEXExprToken* Root) {
  const bool counting = Counting;
  Counting = false;
  std::set<const TKOLVEXExprToken*> seen;
  std::vector<const TKOLVEXExprToken*> pending{Root};
  bool once = true;
  while (!pending.empty() && once) {
    const TKOLVEXExprToken* t = pending.back();
    pending.pop_back();
    if (t == nullptr) continue;
    once = seen.insert(t).second;
    pending.push_back(t->FLeftExpToken);
    pending.push_back(t->FRightExpToken);
    pending.insert(pending.end(), t->FArgumentExpTokens.begin(), t->FArgumentExpTokens.end());
  }
  Counting = counting;
  return once;
}

// Runs Step with the n-th allocation failing, for n = 1, 2, ... until Step completes;
// after each failing run and After, nothing Step allocated may be left. Answers the
// number of failing runs.
int FailEachAllocation(const std::function<void()>& Step, const std::function<void()>& After) {
  // Without the counting operator new no allocation would fail, and the checks below
  // would pass without having tried anything: the callers skip first.
  if (!kCounted) ADD_FAILURE() << kNotCountedWhy;
  // Once without failures, for what the process makes once and keeps (the engine
  // manager, the function tables).
  Step();
  After();
  for (long n = 1;; ++n) {
    Allocations = 0;
    Alive = 0;
    FailAt = n;
    Counting = true;
    bool failed = false;
    try {
      Step();
    } catch (const std::bad_alloc&) {
      failed = true;
    } catch (const EKOLVEXEngineError&) {
      failed = true;  // a failure the engine reported as its own error
    }
    Counting = false;
    FailAt = 0;
    After();
    const long alive = Alive;
    if (!failed) return int(n - 1);
    EXPECT_EQ(alive, 0) << "allocation " << n << " failed and left blocks behind";
    if (alive != 0 || n > 100000) return int(n);
  }
}

constexpr const char* kOwnershipFilter =
    "B AND NULLIF(Qty, 1) = 42 AND Name LIKE '%' AND Name = '*' AND Name LIKE 'Sm%'";

void SetUpParser(TKOLVEXExprParser& Parser) {
  Parser.FErrorCode = KOLVEX_INVALIDFILTER;
  Parser.FErrorContext = "filter expression";
}

TEST(ExprOwnership, AFailingParseFreesEveryNodeItMade) {
  if (!kCounted) GTEST_SKIP() << kNotCountedWhy;
  TKOLVEXExprTree tree;
  const int failures = FailEachAllocation(
      [&] {
        TKOLVEXExprParser parser;
        SetUpParser(parser);
        tree.reset(parser.ParseFilter(kOwnershipFilter));
      },
      [] {});
  EXPECT_GT(failures, 10);
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(EachNodeOnce(tree.get()));
}

TEST(ExprOwnership, AFailingVerifyLeavesTheTreeWhole) {
  if (!kCounted) GTEST_SKIP() << kNotCountedWhy;
  Table table;
  TKOLVEXExprParser parser;
  SetUpParser(parser);
  TKOLVEXExprTree tree;
  const int failures = FailEachAllocation(
      [&] {
        TKOLVEXExprVerifier verifier;
        verifier.FErrorCode = KOLVEX_INVALIDFILTER;
        verifier.SetFieldCallback(&table, &Table::Verify);
        // The blocks of the fresh tree are the caller's: only the verify is counted.
        Counting = false;
        tree.reset(parser.ParseFilter(kOwnershipFilter));
        Counting = true;
        verifier.VerifyExpression(tree.get(), true, true);
      },
      [&] {
        // Whatever the verify rewrote before it failed is part of the tree, once.
        EXPECT_TRUE(EachNodeOnce(tree.get()));
        tree.reset();
      });
  EXPECT_GT(failures, 0);
}

TEST(ExprOwnership, AFailingFilterPreparationFreesItsCopy) {
  if (!kCounted) GTEST_SKIP() << kNotCountedWhy;
  Table table;
  TKOLVEXExprTree verified = funcs_test::Compile(table, kOwnershipFilter, true);
  const TKOLVEXExprTree original(ExpressionCopy(verified.get()));
  TKOLVEXExprTree prepared;
  const int failures = FailEachAllocation(
      [&] {
        prepared.reset(
            ExpressionPrepareFilter(verified.get(), &table, &Table::Read, 0, false, false));
      },
      // The filter's own tree is only read.
      [&] { EXPECT_TRUE(ExpressionEquals(verified.get(), original.get())); });
  EXPECT_GT(failures, 10);
  ASSERT_NE(prepared, nullptr);
  funcs_test::Evaluate(table, prepared.get());
  EXPECT_EQ(ReadWord(prepared->FValue), 1);
}

}  // namespace
}  // namespace kolvex

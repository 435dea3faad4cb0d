// The expression tests' replacement of operator new (expr_ownership_test.cpp): it counts
// the allocations of the running thread while asked to, can make one of them fail, and
// knows how many of the blocks it counted are still alive.
#pragma once

namespace kolvex::allocation_testing {

extern thread_local bool Counting;     // count (and maybe fail) this thread's allocations
extern thread_local long Allocations;  // allocations counted
extern thread_local long FailAt;       // 0: none fails; else the counted one that fails
extern thread_local long Alive;        // counted blocks not freed yet

}  // namespace kolvex::allocation_testing

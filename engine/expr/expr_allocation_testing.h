// The expression tests' replacement of operator new (expr_ownership_test.cpp): it counts
// the allocations of the running thread while asked to, can make one of them fail, and
// knows how many of the blocks it counted are still alive.
#pragma once

// clang's race detector runtime defines operator new itself (it is linked whole into the
// program), so such a build keeps the runtime's operator new and counts nothing; gcc's
// runtime lets the replacement stand.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOLVEX_ALLOCATIONS_NOT_COUNTED 1
#endif
#endif

namespace kolvex::allocation_testing {

#ifdef KOLVEX_ALLOCATIONS_NOT_COUNTED
inline constexpr bool kCounted = false;
#else
inline constexpr bool kCounted = true;  // operator new is the counting one
#endif
inline constexpr const char* kNotCountedWhy =
    "the race detector's runtime brings its own operator new, so allocations are not counted";

extern thread_local bool Counting;     // count (and maybe fail) this thread's allocations
extern thread_local long Allocations;  // allocations counted
extern thread_local long FailAt;       // 0: none fails; else the counted one that fails
extern thread_local long Alive;        // counted blocks not freed yet

}  // namespace kolvex::allocation_testing

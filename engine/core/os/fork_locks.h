// Locks the engine holds across a fork (pthread_atfork) and makes afresh in the child.
//
// The child cannot simply unlock such a lock: a reader-writer lock knows its writer by
// thread id, and the child's only thread has another, so its unlock would be taken for a
// reader's. The child builds the lock anew over the old one instead. The race detector
// follows a lock through its lock and unlock calls only and never sees the lock built
// anew: to it the lock stays held by the forking thread, and the child's first read of a
// reader-writer lock would be a read of a write-locked lock. So in a race-detector build
// the child first tells it the thread that held the lock for the fork has let go.
#pragma once

#include <new>

#if defined(__SANITIZE_THREAD__)
#define KOLVEX_FORK_LOCKS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOLVEX_FORK_LOCKS_TSAN 1
#endif
#endif

#ifdef KOLVEX_FORK_LOCKS_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace kolvex {

// In a child made by fork: makes Lock, held (exclusively) by this thread across the fork,
// afresh and free.
template <class Lock>
void RemakeHeldLockAfterFork(Lock& lock) {
#ifdef KOLVEX_FORK_LOCKS_TSAN
  __tsan_mutex_pre_unlock(&lock, 0);
  __tsan_mutex_post_unlock(&lock, 0);
#endif
  new (&lock) Lock;
}

}  // namespace kolvex

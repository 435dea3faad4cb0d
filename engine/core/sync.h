// Threads and locks of the engine.
#pragma once

#include <mutex>

namespace kolvex {

// A re-entrant critical section: the thread that holds it may enter it again.
class TKOLVEXCriticalSection {
 public:
  TKOLVEXCriticalSection() = default;
  TKOLVEXCriticalSection(const TKOLVEXCriticalSection&) = delete;
  TKOLVEXCriticalSection& operator=(const TKOLVEXCriticalSection&) = delete;
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  // So that std::lock_guard / std::unique_lock work on it.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace kolvex

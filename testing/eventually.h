// Waiting for what another thread or process brings about when it offers nothing to wait
// on (a file that appears, a session that is let go): the condition is polled, and the
// deadline is far beyond any real wait, so that it only ends a hang, however slow a
// loaded machine makes the rest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {

inline constexpr std::chrono::seconds kHangBound{60};

// Calls Holds until it returns true (true) or Limit has passed (the result of one
// last call).
template <class Condition>
bool Eventually(Condition&& Holds, std::chrono::milliseconds Limit = kHangBound) {
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  auto pause = std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Holds()) return true;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  return Holds();
}

// True while the thread of this process sleeps in the kernel (a wait for a lock or a
// condition), as /proc tells it: the third field of its stat line is "S". A test waits
// with Eventually for a thread to be asleep in a wait before it lets the wait end.
inline bool ThreadSleeps(pid_t Thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(Thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');  // the name in parentheses may hold blanks
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace testing_support

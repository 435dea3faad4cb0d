// Runs a function in a forked child process, for tests of what must hold between
// processes (byte-range locks, shared table files). The child's exit code is the
// function's result; an exception or a crash in the child is a failure.
#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// A child process that runs `body` and exits with its return value (0..255).
// The parent can wait for it, with a bound, or talk to it through Signal/Wait.
class ChildProcess {
 public:
  explicit ChildProcess(std::function<int()> body);
  ~ChildProcess();  // kills a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits at most `limit` for the child to end; returns its exit code, or -1 when it
  // crashed, was killed or did not end in time (it is killed then).
  int Join(std::chrono::milliseconds limit = std::chrono::seconds(60));

  // A one-byte pipe each way, so parent and child can take turns.
  // In the child: ToParent / FromParent. In the parent: ToChild / FromChild.
  // The child waits for its parent as long as a test may run: what the parent does in
  // between (a repair of every table, under a sanitizer on a loaded machine) may take
  // minutes, and a child that gave up would leave the parent's byte to a closed pipe.
  void ToParent();
  bool FromParent(std::chrono::milliseconds limit = std::chrono::minutes(15));
  void ToChild();
  bool FromChild(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  int pid_ = -1;
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
};

// Runs `body` in a child process and returns its exit code (-1 on a crash or time-out).
int RunInChild(std::function<int()> body, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace testing_support

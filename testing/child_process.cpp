// Runs a function in a forked child process for tests between processes.
#include "testing/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

bool WaitByte(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  // Zero means that the time ran out and a negative value an error; both count as no byte.
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  // A closed far end also wakes poll, but read then returns 0, so the wait ends early with false.
  return read(fd, &c, 1) == 1;
}

void SendByte(int fd) {
  char c = 1;
  if (write(fd, &c, 1) != 1) std::perror("child_process: write");
}

}  // namespace

ChildProcess::ChildProcess(std::function<int()> body) {
  if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) throw std::runtime_error("pipe failed");
  // Buffered output would be copied by fork and printed by both processes.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(to_child_[1]);
    close(to_parent_[0]);
    // The parent sees only the low eight bits, so a body returning 256 looks like 0.
    int rc = 255;
    try {
      rc = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child process: exception: %s\n", e.what());
      rc = 254;
    } catch (...) {
      rc = 253;
    }
    // _exit does not flush stdio, so the child's output would be lost without this.
    std::fflush(nullptr);
    _exit(rc);  // no atexit handlers or gtest teardown in the child
  }
  close(to_child_[0]);
  close(to_parent_[1]);
  // Marks the ends as closed, so the destructor does not close numbers that may since belong to
  // other files.
  to_child_[0] = to_parent_[1] = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]})
    if (fd >= 0) close(fd);
}

int ChildProcess::Join(std::chrono::milliseconds limit) {
  // Join clears pid_ once the child is reaped, so a second call returns -1 and the destructor
  // signals nobody.
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(pause);
    // The pause runs 1, 2, 4, 8, 16, 32 milliseconds and stays at 32.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

void ChildProcess::ToParent() { SendByte(to_parent_[1]); }
bool ChildProcess::FromParent(std::chrono::milliseconds limit) { return WaitByte(to_child_[0], limit); }
void ChildProcess::ToChild() { SendByte(to_child_[1]); }
bool ChildProcess::FromChild(std::chrono::milliseconds limit) { return WaitByte(to_parent_[0], limit); }

int RunInChild(std::function<int()> body, std::chrono::milliseconds limit) {
  ChildProcess child(std::move(body));
  return child.Join(limit);
}

}  // namespace testing_support

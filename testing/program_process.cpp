// A program of the build as a child process with its output read line by line.
#include "testing/program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {

// Starts a child whose standard output goes into a pipe and collects that output as lines. A
// reader thread fills lines_ under mutex_ and signals changed_, on which WaitForLine sleeps;
// ended_ tells it that no more lines will come. The child is reaped once, in Join, which keeps the
// exit code for later calls, and the destructor kills a child not yet joined before it waits for
// the reader.
ProgramProcess::ProgramProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                               const std::string& WorkingDirectory) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{Program};
  args.insert(args.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    // The folder changes before execv, so a relative Program path is resolved from
    // WorkingDirectory. Codes 126 and 127 tell a failed chdir from a failed execv.
    if (chdir(WorkingDirectory.c_str()) != 0) _exit(126);
    execv(Program.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's write end left open, the reader would never see the end of the output.
  close(pipeFds[1]);
  out_ = pipeFds[0];
  reader_ = std::thread([this] { ReadOutput(); });
}

ProgramProcess::~ProgramProcess() {
  if (!joined_) {
    kill(pid_, SIGKILL);
    Join(std::chrono::seconds(10));
  }
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
}

void ProgramProcess::ReadOutput() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    size_t end;
    // One read may hold several lines or part of one: "ab\ncd" stores "ab" and keeps "cd" for the
    // next read.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A last line without a newline still counts.
  if (!pending.empty()) lines_.push_back(pending);
  ended_ = true;
  changed_.notify_all();
}

// Condition runs with mutex_ held, so it must not call Lines, CountLines or WaitForLine on this
// object.
std::string ProgramProcess::WaitForLine(const std::function<bool(const std::string&)>& Condition,
                                        std::chrono::milliseconds Limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size(); ++checked)
      if (Condition(lines_[checked])) return lines_[checked];
    if (ended_) return "";
    // Lines that arrived just as the time ran out are still checked before giving up.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && checked == lines_.size())
      return "";
  }
}

int ProgramProcess::CountLines(const std::function<bool(const std::string&)>& Condition) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const auto& line : lines_)
    if (Condition(line)) ++count;
  return count;
}

std::vector<std::string> ProgramProcess::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void ProgramProcess::Signal(int Number) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (!joined_) kill(pid_, Number);
}

int ProgramProcess::Join(std::chrono::milliseconds Limit) {
  if (joined_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // This wait can block because SIGKILL cannot be caught; it reaps the child so that no zombie
      // stays.
      waitpid(pid_, &status, 0);
      joined_ = true;
      exit_code_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  joined_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

}  // namespace testing_support

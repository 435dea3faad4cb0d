// Runs a program of the build as a child process with its standard output read line by
// line, for tests of whole programs (the database server). Every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ProgramProcess {
 public:
  // Starts Program with Arguments in the folder WorkingDirectory; standard error is
  // passed through to the test's.
  ProgramProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                 const std::string& WorkingDirectory);
  // Kills a program still running and waits for it.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  int Pid() const { return pid_; }
  // The first line (from the start) that Condition accepts, or "" when none came
  // within Limit or the output ended first.
  std::string WaitForLine(const std::function<bool(const std::string&)>& Condition,
                          std::chrono::milliseconds Limit = std::chrono::seconds(20));
  // How many lines so far Condition accepts.
  int CountLines(const std::function<bool(const std::string&)>& Condition);
  std::vector<std::string> Lines();
  // Sends a signal to the program.
  void Signal(int Number);
  // Waits at most Limit for the program to end: its exit code, or -1 when it was ended
  // by a signal or did not end in time (it is killed then).
  int Join(std::chrono::milliseconds Limit = std::chrono::seconds(20));

 private:
  void ReadOutput();

  int pid_ = -1;
  int out_ = -1;
  bool joined_ = false;
  int exit_code_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace testing_support

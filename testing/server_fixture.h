// The database server program as a child process for load, kill and hostile-input
// tests: a temporary folder with a configuration file written beforehand through the
// configuration store (a database, a user with every right and one that may only read,
// room for 200 connections and a dead-session sweep every second for sessions idle two
// seconds, or as many as the test asks), dbsrvr listening on 127.0.0.1 on ports the
// system picks, and its log kept after it stops. Header-only; users link the server
// library.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/server_config.h"
#include "testing/program_process.h"
#include "testing/temp_dir.h"

namespace testing_support {

class ServerFixture {
 public:
  static constexpr const char* DatabaseName = "LoadData";
  static constexpr const char* WriterUser = "Writer";
  static constexpr const char* WriterPassword = "WriterPw1";
  static constexpr const char* ReaderUser = "Reader";
  static constexpr const char* ReaderPassword = "ReaderPw1";

  // DeadSessionExpires: the whole seconds a session may stay idle after its connection
  // broke before the sweep lets it go (it goes one to two seconds later than that).
  // Limits a test may set apart from the fixture's own.
  struct Limits {
    uint16_t MaxConnections = 200;
    // Milliseconds; 0 keeps the server's default.
    uint32_t LoginTimeout = 0;
    // Seconds between the server's sweeps of dead sessions.
    uint16_t DeadSessionInterval = 1;
    // The connections the reading user may have at once.
    uint16_t ReaderMaxConnections = 200;
    // The dead sessions the server keeps at most; 0 keeps the server's default.
    uint16_t MaxDeadSessions = 0;
    // Further command-line arguments of the server.
    std::vector<std::string> Arguments = {};
  };

  explicit ServerFixture(const std::string& Program, uint16_t DeadSessionExpires = 2)
      : ServerFixture(Program, DeadSessionExpires, Limits{}) {}
  ServerFixture(const std::string& Program, uint16_t DeadSessionExpires, const Limits& Limits) {
    std::filesystem::create_directories(DataPath());
    WriteConfiguration(DeadSessionExpires, Limits);
    std::vector<std::string> arguments{"--main-port", "0", "--admin-port", "0", "--config", ConfigFile()};
    arguments.insert(arguments.end(), Limits.Arguments.begin(), Limits.Arguments.end());
    process_ = std::make_unique<ProgramProcess>(Program, arguments, dir_.path().string());
    const std::string line = process_->WaitForLine(
        [](const std::string& l) { return l.rfind("listening on ", 0) == 0; });
    // "listening on 127.0.0.1:PORT, admin on 127.0.0.1:PORT"
    const size_t colon = line.find(':');
    const size_t adminColon = line.rfind(':');
    if (colon == std::string::npos || adminColon == colon) return;
    port_ = uint16_t(std::stoi(line.substr(colon + 1)));
    adminPort_ = uint16_t(std::stoi(line.substr(adminColon + 1)));
  }
  ~ServerFixture() { Stop(); }
  ServerFixture(const ServerFixture&) = delete;
  ServerFixture& operator=(const ServerFixture&) = delete;

  uint16_t Port() const { return port_; }
  uint16_t AdminPort() const { return adminPort_; }
  int Pid() const { return process_ ? process_->Pid() : -1; }
  std::string DataPath() const { return dir_.file("data"); }
  std::string ConfigFile() const { return dir_.file("dbsrvr.scf"); }
  const TempDir& Dir() const { return dir_; }

  // Stops the program with SIGTERM; its exit code (-1 when it crashed or hung). The log
  // stays readable through Log().
  int Stop() {
    if (!process_ || stopped_) return exitCode_;
    stopped_ = true;
    log_ = process_->Lines();
    process_->Signal(SIGTERM);
    exitCode_ = process_->Join(std::chrono::seconds(20));
    log_ = process_->Lines();
    return exitCode_;
  }
  bool Running() const { return process_ && !stopped_; }
  std::vector<std::string> Log() const { return stopped_ ? log_ : process_->Lines(); }
  // The program's resident memory in bytes (0 when it cannot be read).
  uint64_t ResidentBytes() const {
    std::ifstream status("/proc/" + std::to_string(Pid()) + "/status");
    std::string word;
    while (status >> word)
      if (word == "VmRSS:") {
        uint64_t kib = 0;
        status >> kib;
        return kib * 1024;
      }
    return 0;
  }

 private:
  void WriteConfiguration(uint16_t DeadSessionExpires, const Limits& Limits) {
    kolvex::TKOLVEXServerConfiguration config;
    config.SetConfigFileName(ConfigFile());
    config.SetDefault();
    bool deny;
    uint16_t maxConnect, timeout, deadInterval, deadExpires, maxDead;
    std::string temp;
    std::vector<std::string> auth, block;
    config.GetServer(deny, maxConnect, timeout, deadInterval, deadExpires, maxDead, temp, auth,
                     block);
    if (Limits.MaxDeadSessions != 0) maxDead = Limits.MaxDeadSessions;
    config.ModifyServer(false, Limits.MaxConnections, timeout, Limits.DeadSessionInterval, DeadSessionExpires, maxDead,
                        dir_.file("temp"), auth, block);
    if (Limits.LoginTimeout != 0) config.ModifyLoginTimeout(Limits.LoginTimeout);
    config.AddUser(WriterUser, WriterPassword, "writes everything", false, 200);
    config.AddUser(ReaderUser, ReaderPassword, "reads only", false, Limits.ReaderMaxConnections);
    bool directoryError = false;
    config.AddDatabase(DatabaseName, "load test data", DataPath(), directoryError);
    config.AddDatabaseUser(DatabaseName, WriterUser, kolvex::KOLVEXAllDatabaseRights);
    const kolvex::TDatabaseRights read = 1u << kolvex::drRead;
    config.AddDatabaseUser(DatabaseName, ReaderUser, read);
    config.WriteToFile();
  }

  TempDir dir_;
  std::unique_ptr<ProgramProcess> process_;
  uint16_t port_ = 0, adminPort_ = 0;
  bool stopped_ = false;
  int exitCode_ = -1;
  std::vector<std::string> log_;
};

}  // namespace testing_support

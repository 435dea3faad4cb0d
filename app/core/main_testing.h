// Test helpers of the main window: stand-ins for the forms of later libraries, put under
// their names for one test; a recording desktop opener; an HTTP server whose downloads
// are programs that write down the arguments they were started with.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/FormRegistry.h"
#include "app/core/ProgramStart.h"
#include "app/core/U_DM.h"
#include "platform/ui/form.h"
#include "testing/temp_dir.h"

namespace app::testing {

// What a stand-in saw when it was shown (or, for TReIndex, when its work ran).
struct OpenedForm {
  std::string Name;
  int BumonID = 0;
  int LedgerMode = 0;
  int VoucherEntryFlag = 0;
};

// A form of a later library: showing it records the moment and gives Result at once;
// it publishes Flags as its results and records its unseen work.
class StandIn : public ui::TForm, public TFormResults, public TFormWork {
 public:
  using TFlags = std::map<std::string, int>;
  StandIn(db::TComponent* Owner, std::string FormName, std::vector<OpenedForm>& Log,
          ui::TModalResult ModalResult, TFlags Flags)
      : ui::TForm(Owner),
        Result(ModalResult),
        FFormName(std::move(FormName)),
        FLog(Log),
        FFlags(std::move(Flags)) {}

  ui::TModalResult ShowModal() override {
    Record(FFormName);
    return Result;
  }
  int IntResult(const std::string& Name) const override { return FFlags.at(Name); }
  void Work() override { Record(FFormName + ".Work"); }

  ui::TModalResult Result;

 private:
  void Record(const std::string& Name) {
    FLog.push_back({Name, BumonID, LedgerMode, VoucherEntryFlag});
  }
  std::string FFormName;
  std::vector<OpenedForm>& FLog;
  TFlags FFlags;
};

// The stand-ins of one test: registered (and start windows) until it ends.
class StandIns {
 public:
  StandIns() = default;
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;
  ~StandIns() {
    for (auto it = FStartForms.rbegin(); it != FStartForms.rend(); ++it) {
      SetStartForm(it->first, nullptr);
      it->second->Release();
    }
    while (!FRegistrations.empty()) FRegistrations.pop_back();
  }

  void Register(const std::string& Name, ui::TModalResult Result = ui::mrOk,
                StandIn::TFlags Flags = {}) {
    FRegistrations.push_back(std::make_unique<TScopedFormRegistration>(
        Name, [this, Name, Result, Flags](db::TComponent* Owner) -> ui::TForm* {
          return ui::TForm::Create<StandIn>(Owner, Name, FLog, Result, Flags);
        }));
  }
  // A window the start makes (a period dialog): registered and among the start's windows.
  StandIn* StartForm(const std::string& Name, ui::TModalResult Result) {
    Register(Name, Result);
    auto* form = ui::TForm::Create<StandIn>(nullptr, Name, FLog, Result, StandIn::TFlags{});
    FStartForms.emplace_back(Name, form);
    SetStartForm(Name, form);
    return form;
  }
  const std::vector<OpenedForm>& Log() const { return FLog; }

 private:
  std::vector<OpenedForm> FLog;
  std::vector<std::unique_ptr<TScopedFormRegistration>> FRegistrations;
  std::vector<std::pair<std::string, StandIn*>> FStartForms;
};

// An "xdg-open" first on PATH for one test that writes each argument on a line.
class LineRecordingOpener {
 public:
  LineRecordingOpener() {
    const std::string script = FDir.file("xdg-open");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << Record() << "'\n";
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    FOldPath = path ? path : "";
    ::setenv("PATH", (FDir.path().string() + ":" + FOldPath).c_str(), 1);
  }
  ~LineRecordingOpener() { ::setenv("PATH", FOldPath.c_str(), 1); }
  std::string Record() const { return FDir.file("record"); }
  std::string Recorded() const {
    std::ifstream in(Record(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testing_support::TempDir FDir;
  std::string FOldPath;
};

// An HTTP server on 127.0.0.1 that answers every GET with a shell script: started, the
// script writes its arguments (each ended by a NUL) into "<its file name>.args" of a
// folder of the test.
class ScriptServer {
 public:
  ScriptServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FListen, 8);
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~ScriptServer() {
    FStop = true;
    FThread.join();
    ::close(FListen);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRequests;
  }
  // The arguments the program File was started with, once it has written them (the
  // program runs detached); fails the test when it never does.
  std::vector<std::string> WaitForArguments(const std::string& File) {
    const std::string record = FRecords.file(File + ".args");
    for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(record)) << File << " was not started";
    std::ifstream in(record, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> arguments;
    for (size_t at = 0; at < bytes.size();) {
      const size_t end = bytes.find('\0', at);
      arguments.push_back(bytes.substr(at, end - at));
      at = end + 1;
    }
    return arguments;
  }

 private:
  std::string Script() const {
    const std::string dir = FRecords.path().string();
    return "#!/bin/sh\nn=$(basename \"$0\")\n"
           "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > '" + dir + "/'\"$n\"'.part'\n"
           "mv '" + dir + "/'\"$n\"'.part' '" + dir + "/'\"$n\"'.args'\n";
  }
  void Serve() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, size_t(n));
      }
      const size_t from = request.find(' ') + 1;
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FRequests.push_back(request.substr(from, request.find(' ', from) - from));
      }
      const std::string body = Script();
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
      for (size_t done = 0; done < reply.size();) {
        const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(fd);
    }
  }

  testing_support::TempDir FRecords;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FMutex;
  std::vector<std::string> FRequests;
};

}  // namespace app::testing

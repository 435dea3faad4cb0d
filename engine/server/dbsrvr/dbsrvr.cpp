// dbsrvr: the database server as a program. It starts a server engine with the default
// server settings, except that it listens on 127.0.0.1 unless told otherwise, prints
// every log line, keeps the last 10,000 for the log queries, and ends on SIGINT or
// SIGTERM with exit code 0.
//
//   dbsrvr [--main-address A] [--main-port P] [--admin-address A] [--admin-port P]
//          [--config FILE] [--encrypted-only]
//
// Port 0 lets the system choose; the line "listening on ADDRESS:PORT, admin on
// ADDRESS:PORT" tells the ports taken.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "engine/components/engine_instance.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/server/server_config.h"
#include "engine/server/server_manager.h"
#include "platform/rtl/date_time.h"

namespace {

using namespace kolvex;

constexpr size_t kKeptLogLines = 10000;

const char* CategoryName(uint8_t Category) {
  static const char* const names[] = {"lcInformation", "lcWarning", "lcError"};
  return Category < 3 ? names[Category] : "lcUnknown";
}

const char* EventTypeName(uint8_t EventType) {
  static const char* const names[] = {
      "leNone",         "leServerStart",     "leServerStop",       "leConnect",
      "leReconnect",    "leDisconnect",      "leLogin",            "leLogout",
      "leDeadSession",  "leNoSession",       "leAddressBlock",     "leMaxConnect",
      "leInvalidLogin", "leLoginDenied",     "leConfiguration",    "leScheduledEvent",
      "leEncryptionMismatch", "leVersionMismatch"};
  return EventType < 18 ? names[EventType] : "leUnknown";
}

// The log lines the server sent, the newest last.
struct ServerLog {
  std::mutex mutex;
  std::deque<TKOLVEXLogRecord> records;
};

void PrintRecord(const TKOLVEXLogRecord& r) {
  int y, mo, d, h, mi, s, ms;
  rtl::DecodeDateTime(r.DateTime, y, mo, d, h, mi, s, ms);
  std::printf("%04d-%02d-%02d %02d:%02d:%02d %s %s session %d thread %d request \"%s\" "
              "address \"%s\" user \"%s\": %s\n",
              y, mo, d, h, mi, s, CategoryName(r.Category), EventTypeName(r.EventType),
              r.ClientSession, r.ClientThread, r.ClientRequestName.c_str(),
              r.ClientAddress.c_str(), r.ClientUser.c_str(), r.Text.c_str());
  std::fflush(stdout);
}

void OnLogEvent(void* ClientData, const TKOLVEXLogRecord& LogRecord) {
  auto* log = static_cast<ServerLog*>(ClientData);
  std::lock_guard<std::mutex> guard(log->mutex);
  PrintRecord(LogRecord);
  log->records.push_back(LogRecord);
  if (log->records.size() > kKeptLogLines) log->records.pop_front();
}

void OnLogCount(void* ClientData, int32_t& LogCount) {
  auto* log = static_cast<ServerLog*>(ClientData);
  std::lock_guard<std::mutex> guard(log->mutex);
  LogCount = int32_t(log->records.size());
}

// Number 1 is the oldest line kept.
void OnLogRecord(void* ClientData, int32_t Number, TKOLVEXLogRecord& LogRecord) {
  auto* log = static_cast<ServerLog*>(ClientData);
  std::lock_guard<std::mutex> guard(log->mutex);
  if (Number >= 1 && size_t(Number) <= log->records.size()) LogRecord = log->records[size_t(Number - 1)];
}

int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gStopPipe[1], &byte, 1);
}

int Usage(const char* Message) {
  std::fprintf(stderr,
               "dbsrvr: %s\nusage: dbsrvr [--main-address A] [--main-port P] [--admin-address A] "
               "[--admin-port P] [--config FILE] [--encrypted-only] [--request-floor-rate BYTES] "
               "[--request-floor-window MS]\n",
               Message);
  return 2;
}

bool ParsePort(const char* Text, int32_t& Port) {
  char* end = nullptr;
  const long value = std::strtol(Text, &end, 10);
  if (end == Text || *end != '\0' || value < 0 || value > 65535) return false;
  Port = int32_t(value);
  return true;
}

// A whole number; its range is the setting's own (clamped with a log line later).
bool ParseNumber(const char* Text, int64_t& Value) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(Text, &end, 10);
  if (end == Text || *end != '\0' || errno == ERANGE) return false;
  Value = value;
  return true;
}

int32_t ToInt32(int64_t Value) {
  return int32_t(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread allocates: the server's memory follows its connections.
  OSBoundFreedMemory();
  std::string mainAddress = "127.0.0.1", adminAddress = "127.0.0.1";
  int32_t mainPort = 12005, adminPort = 12006;
  std::string config = KOLVEXDefaultConfigFileName;
  bool encryptedOnly = false;
  int64_t floorRate = KOLVEXFrameFloorRate, floorWindow = FrameStallTimeout;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--encrypted-only") {
      encryptedOnly = true;
    } else if (arg == "--main-address" && hasValue) {
      mainAddress = argv[++i];
    } else if (arg == "--admin-address" && hasValue) {
      adminAddress = argv[++i];
    } else if (arg == "--main-port" && hasValue) {
      if (!ParsePort(argv[++i], mainPort)) return Usage("bad main port");
    } else if (arg == "--admin-port" && hasValue) {
      if (!ParsePort(argv[++i], adminPort)) return Usage("bad admin port");
    } else if (arg == "--config" && hasValue) {
      config = argv[++i];
    } else if (arg == "--request-floor-rate" && hasValue) {
      if (!ParseNumber(argv[++i], floorRate)) return Usage("bad request floor rate");
    } else if (arg == "--request-floor-window" && hasValue) {
      if (!ParseNumber(argv[++i], floorWindow)) return Usage("bad request floor window");
    } else {
      return Usage(("unknown or incomplete option " + arg).c_str());
    }
  }

  // Whichever thread a stop signal reaches, its handler only writes a byte to a pipe the
  // main thread waits on.
  if (pipe2(gStopPipe, O_CLOEXEC) != 0) return Usage("cannot create a pipe");
  struct sigaction action{};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  static ServerLog log;
  try {
    InstallServerParts();
    TKOLVEXEngineInstance* instance = GetEngineInstance();
    TKOLVEXEngineManager* engine = GetEngineManager();
    engine->SetServerLogEventCallback(&log, &OnLogEvent);
    engine->SetServerLogCountCallback(&log, &OnLogCount);
    engine->SetServerLogRecordCallback(&log, &OnLogRecord);
    instance->SetEngineType(etServer);
    instance->SetServerMainAddress(mainAddress);
    instance->SetServerMainPort(mainPort);
    instance->SetServerAdminAddress(adminAddress);
    instance->SetServerAdminPort(adminPort);
    instance->SetServerEncryptedOnly(encryptedOnly);
    instance->SetServerConfigFileName(config);
    instance->SetActive(true);
    engine->StartMainServer();
    engine->StartAdminServer();
    auto* server = engine->Server();
    server->SetFrameFloor(ToInt32(floorRate), ToInt32(floorWindow));
    // The log says it too; the one who started the server is told at once.
    if (server->Configuration().Damaged())
      std::fprintf(stderr,
                   "dbsrvr: the configuration file %s is damaged: nobody can log in until it is "
                   "repaired\n",
                   config.c_str());
    std::printf("listening on %s:%d, admin on %s:%d\n", mainAddress.c_str(),
                server->MainListenPort(), adminAddress.c_str(), server->AdminListenPort());
    std::fflush(stdout);

    char byte = 0;
    while (read(gStopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    instance->SetActive(false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbsrvr: %s\n", e.what());
    return 1;
  }
  return 0;
}

// The database server inside an engine started as a server: the main and admin listeners,
// the configuration store, the table of server and admin sessions with its locks, the
// dead-session sweep, the transport cipher state every connection copies, and the log.
//
//   listener --accept--> connection thread (server_thread.h) --handle--> session
//                                   |                                       |
//                                   +---- LogEvent ----> engine log hook    +-- engine session
//
// Lock order: a session's lock, then FSessionsLock (read for lookups and counts, write to
// add or free). A thread holding FSessionsLock takes a session's lock only by attempts of
// 1 ms and leaves FSessionsLock between attempts. The configuration's lock and FLogSection
// are innermost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/core/crypto/md5.h"
#include "engine/core/os/sync.h"
#include "engine/core/os/threads.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/handle_table.h"
#include "engine/server/server_config.h"
#include "engine/server/server_door.h"
#include "engine/server/socket_components.h"

namespace kolvex {

class TKOLVEXBaseSession;
class TKOLVEXServerSession;
class TKOLVEXAdminSession;
class TKOLVEXBaseServerThread;
class TKOLVEXServerAdmin;
class TKOLVEXScheduledEvents;

// This engine's version and build, as the server reports them.
inline constexpr int64_t KOLVEXServerVersion = 44500;
inline constexpr int32_t KOLVEXServerBuild = 4;
inline constexpr const char* KOLVEXServerEdition = "KOLVEXVCLSTD";
// How long a session lookup tries for a busy session, in milliseconds.
inline constexpr uint32_t KOLVEXSessionWait = 30;
// "Cannot lock the session (ID: %u)".
inline constexpr uint16_t KOLVEXSessionLockError = 10243;

// The doors (server_door.h): connections that have not logged in yet, one door for each
// listener, so that a crowd at the main port keeps no administrator out. So many may be
// inside, from one address and in all; a connection beyond that waits in line for a
// place up to twice the login time-out, then it is closed. Once in, it has the login
// time-out to log in.
inline constexpr int32_t KOLVEXMaxWaitingLoginsPerAddress = 32;
inline constexpr int32_t KOLVEXMaxWaitingLogins = 256;
// Connections in line for a place at the door; more are closed at once.
inline constexpr int32_t KOLVEXMaxQueuedAtDoor = 1024;
// The admin port's door: administrators are few.
inline constexpr int32_t KOLVEXMaxWaitingAdminLoginsPerAddress = 8;
inline constexpr int32_t KOLVEXMaxWaitingAdminLogins = 32;
inline constexpr int32_t KOLVEXMaxQueuedAtAdminDoor = 128;
// The places of the sessions table, for live and dead sessions together.
inline constexpr int32_t KOLVEXSessionPlaces = 4096;
// The largest frame taken before login: a handshake or a login with room to spare.
inline constexpr int32_t KOLVEXMaxFrameBeforeLogin = 4096;
// What the request buffers of all connections may hold at once beyond their first step:
// one frame of the largest size and some to spare for the others.
inline constexpr int64_t KOLVEXRequestMemoryBudget = int64_t(FrameMaxSize) + (int64_t(64) << 20);
// Requests larger than this are large ones: together they hold no more than one frame of
// the largest size, so that the rest of the budget stays for everyone's ordinary requests
// whatever a few users sending large frames hold.
inline constexpr int64_t KOLVEXLargeRequestFrom = int64_t(4) << 20;
// What one user's connections may hold together of the budget's ordinary part (frames
// below the large size): half of what is there beside the large frames, so that one
// user sending many frames slowly leaves the other half for everyone else.
inline constexpr int64_t KOLVEXRequestShare = int64_t(32) << 20;
// What one user's connections may hold together of the large frames' part: half of it,
// for the same reason, so that one user's frame near the largest size, however slowly
// sent, leaves room for other users' large saves. (A user's frame is thus at most this
// plus the large size; a larger one is refused as over his share.)
inline constexpr int64_t KOLVEXLargeRequestShare = int64_t(FrameMaxSize) / 2;
// The slowest a request may come once it has begun: bytes per second over each window
// (a window's bytes past its floor count for the next ones, up to one window's floor).
// Slower ones are given up, so that a frame held open a byte at a time holds its memory
// no longer than two windows. The window is the stall time-out of every frame.
inline constexpr int32_t KOLVEXFrameFloorRate = 8192;
inline constexpr int32_t KOLVEXMinFrameFloorRate = 1024;
inline constexpr int32_t KOLVEXMaxFrameFloorRate = 1 << 20;
inline constexpr int32_t KOLVEXMinFrameFloorWindow = 1000;
inline constexpr int32_t KOLVEXMaxFrameFloorWindow = 60000;

// Lines of one kind (a client address and an event type) that come again and again, as a
// client guessing passwords makes them: in each interval the first few are written and the
// rest counted, and the count is written as one line once the interval is over (at the
// next line of the kind, or when Flush finds it over). Refusals (warnings and errors) are
// cut sooner than information. Not thread-safe: the server manager's log lock guards it.
class TKOLVEXRepeatedLines {
 public:
  struct TSummary {
    std::string Address;
    uint8_t Category = 0, EventType = 0;
    std::string Text;  // the summary line
  };
  TKOLVEXRepeatedLines(double IntervalSeconds, int32_t RefusalsPerInterval, int32_t LinesPerInterval,
                       size_t MaxKinds)
      : FInterval(IntervalSeconds), FRefusals(RefusalsPerInterval), FLines(LinesPerInterval),
        FMaxKinds(MaxKinds) {}
  // Whether the line (Now in days) is written; Summaries gets the lines of the counts
  // whose intervals ended. Lines without an address are always written.
  bool Admit(double Now, const std::string& Address, uint8_t Category, uint8_t EventType,
             const std::string& Text, std::vector<TSummary>& Summaries);
  // The lines of the counts whose intervals ended by Now (of all, with Everything); those
  // kinds are forgotten.
  void Flush(double Now, bool Everything, std::vector<TSummary>& Summaries);

 private:
  struct TKind {
    double Start = 0;
    int32_t Written = 0;
    int64_t Counted = 0;
    uint8_t Category = 0;
    std::string Text;
  };
  TSummary SummaryOf(const std::string& Key, const TKind& Kind, double Now) const;
  const double FInterval;
  const int32_t FRefusals, FLines;
  const size_t FMaxKinds;
  std::map<std::string, TKind> FKinds;  // address, a 0 byte, the event type
};

// Repeated lines: per address and event type a minute; 5 refusals and 60 other lines each.
inline constexpr double KOLVEXRepeatedLinesInterval = 60;
inline constexpr int32_t KOLVEXRepeatedRefusals = 5;
inline constexpr int32_t KOLVEXRepeatedLines = 60;
inline constexpr size_t KOLVEXRepeatedKinds = 4096;

class TKOLVEXServerManager {
 public:
  TKOLVEXServerManager(TKOLVEXEngineManager& Engine, const TKOLVEXServerSettings& Settings);
  ~TKOLVEXServerManager();
  TKOLVEXServerManager(const TKOLVEXServerManager&) = delete;
  TKOLVEXServerManager& operator=(const TKOLVEXServerManager&) = delete;

  const std::string& Name() const { return FName; }
  const std::string& Description() const { return FDescription; }
  bool EncryptedOnly() const { return FEncryptedOnly; }
  TKOLVEXServerConfiguration& Configuration() { return *FConfiguration; }
  TKOLVEXEngineManager& Engine() { return FEngine; }
  const void* EncryptionData() const { return FEncryptionData; }
  const std::string& MainAddress() const { return FMainAddress; }
  const std::string& AdminAddress() const { return FAdminAddress; }
  int32_t MainThreadCacheSize() const { return FMainThreadCacheSize; }
  int32_t AdminThreadCacheSize() const { return FAdminThreadCacheSize; }
  // The port a listener is bound to while open, else the one it was given.
  int32_t MainPort();
  int32_t AdminPort();
  // Administration and scheduled events (server_admin.cpp, scheduled_events.cpp).
  TKOLVEXServerAdmin& Administration() { return *FAdministration; }
  TKOLVEXScheduledEvents& ScheduledEvents() { return *FScheduledEvents; }
  void CheckScheduledEvents();
  void StartScheduledEvent(const std::string& EventName);
  void SetDeadSessionTimerInterval(uint32_t Milliseconds);
  int32_t EncryptionDataSize() const { return FEncryptionDataSize; }

  // --- listeners ---------------------------------------------------------------------
  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();
  // The port a listener is bound to (the chosen one when 0 was asked), 0 when closed.
  int32_t MainListenPort();
  int32_t AdminListenPort();
  bool Stopped() const { return FStopped.load(); }

  // --- log and clock -------------------------------------------------------------------
  void LogEvent(double LogTime, TLogCategory LogCategory, TLogEventType LogEventType,
                const std::string& LogText, int64_t SrvVersion, int64_t CliVersion,
                const std::string& CliUniqueID, const std::string& CliAddress, bool CliEncrypted,
                const std::string& CliUser, uint16_t CliRequest, int32_t CliThread,
                int32_t CliSession, bool Summarised = true);
  // A server-level line: no client data.
  void LogServer(TLogCategory LogCategory, TLogEventType LogEventType, const std::string& LogText);
  int32_t GetLogCount();
  TKOLVEXLogRecord GetLogRecord(int32_t Number);
  double GetUTCDateTime() const;
  // -1 while stopped, else whole seconds since the main listener started.
  int64_t GetUpTime() const;
  double GetMemoryUsage() const { return 0; }

  // --- server sessions ---------------------------------------------------------------------
  // A new session attached to the thread, locked; the caller unlocks it.
  TKOLVEXServerSession* ConnectServerSession(TKOLVEXBaseServerThread* SessionThread);
  TKOLVEXServerSession* AcquireServerSession(int32_t Handle, bool AcquireLock);
  // The session of Handle re-attached to the thread (unlocked again), or null.
  TKOLVEXServerSession* ReconnectServerSession(TKOLVEXBaseServerThread* SessionThread,
                                               int32_t Handle);
  void LoginServerSession(TKOLVEXServerSession* Session, const std::string& User);
  // CountedUser false: the connection never counted as one of the user's connections.
  // With Owner (a connection ending) only a session still attached to Owner is touched,
  // and the busy session of a newer connection is not cancelled.
  bool DisconnectServerSession(int32_t Handle, bool CountedUser = true,
                               TKOLVEXBaseServerThread* Owner = nullptr);
  bool RemoveServerSession(int32_t Handle);
  // Ends every server session of the user (a user deleted from the configuration): each
  // is rolled back and gives back its locks, its connection closes. A session busy with
  // a request ends when that request ends. Answers how many ended here.
  int32_t RemoveUserSessions(const std::string& UserName);

  TKOLVEXAdminSession* ConnectAdminSession(TKOLVEXBaseServerThread* SessionThread);
  TKOLVEXAdminSession* AcquireAdminSession(int32_t Handle, bool AcquireLock);
  TKOLVEXAdminSession* ReconnectAdminSession(TKOLVEXBaseServerThread* SessionThread,
                                             int32_t Handle);
  void LoginAdminSession(TKOLVEXAdminSession* Session, const std::string& User);
  bool DisconnectAdminSession(int32_t Handle, TKOLVEXBaseServerThread* Owner = nullptr,
                              bool CountedUser = true);
  bool RemoveAdminSession(int32_t Handle);

  int32_t GetServerSessionCount();
  int32_t GetConnectedServerSessionCount();
  bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                            double& LastConnectedOn, std::string& SessionUserName,
                            std::string& SessionUserAddress, bool& IsEncryptedSession,
                            std::string& LastUserAddress);
  // True while fewer connections are logged in than MaxConnections allows.
  bool CheckMaxConnections();
  // A place among the MaxConnections logged-in connections, taken at a login or at the
  // reconnect of a session with a user, and given back wherever the user's connection
  // count is (ReleaseUserConnection). False when all are taken.
  bool TakeConnectionPlace();
  void GiveBackConnectionPlace();
  int32_t LoggedInConnections() const { return FLoggedInConnections.load(); }

  // --- the doors (see KOLVEXMaxWaitingLogins) ------------------------------------------
  // Waits for a place at its listener's door for a connection from Address, up to twice
  // the login time-out or until the connection is terminated or PeerGone says the peer
  // left; false: the connection is to close.
  bool EnterDoor(TKOLVEXBaseServerThread* Thread, const std::string& Address,
                 const std::function<bool()>& PeerGone);
  // The connection logged in or ended: its place goes to the next one waiting.
  void LeaveDoor(TKOLVEXBaseServerThread* Thread);
  int32_t WaitingLogins();
  // A connection's thread starts and ends serving it; when the last one ends the freed
  // memory goes back to the system.
  void ConnectionStarted();
  void ConnectionEnded();
  // What every connection's request buffer takes its growth from.
  TKOLVEXFrameBudget& RequestBudget() { return FRequestBudget; }
  // The floor rate of requests (see KOLVEXFrameFloorRate), each value clamped to its
  // range with a log line.
  void SetFrameFloor(int32_t BytesPerSecond, int32_t WindowMilliseconds);
  int32_t FrameFloorRate() const { return FFrameFloorRate.load(); }
  int32_t FrameFloorWindow() const { return FFrameFloorWindow.load(); }
  // The dead-session timer's work (also called directly).
  void RemoveDeadSessions();
  // True when a session in the table (connected or waiting to reconnect) has this
  // in-memory directory (case-insensitive).
  bool ProcessInUse(const std::string& Directory);

  // --- engine events --------------------------------------------------------------------
  void* DisplayConnect(bool IsEncrypted, const std::string& ConnectAddress);
  void DisplayReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData);
  void DisplayLogin(const std::string& UserName, void* UserData);
  void DisplayLogout(void*& UserData);
  void DisplayDisconnect(void* UserData, const std::string& LastConnectAddress);

  // --- session table primitives ------------------------------------------------------------
  void AddSession(TKOLVEXBaseSession* Session, bool AcquireLock);
  void RemoveSession(TKOLVEXBaseSession* Session, bool ReleaseLock);
  void LockSession(TKOLVEXBaseSession* Session, uint32_t WaitTimeout);
  bool TryLockSession(TKOLVEXBaseSession* Session, uint32_t WaitTimeout);
  void UnlockSession(TKOLVEXBaseSession* Session);
  // Sets a session's process text where other threads can read it safely; the session's
  // first process text names its in-memory directory, noted for the sweep.
  void SetSessionProcess(TKOLVEXBaseSession* Session, const std::string& Process);

  // --- thread factories ----------------------------------------------------------------------
  TKOLVEXServerClientThread* GetServerThread(TKOLVEXServerSocketWrapper* Wrapper);
  TKOLVEXServerClientThread* GetAdminThread(TKOLVEXServerSocketWrapper* Wrapper);

 private:
  TKOLVEXBaseSession* FindSession(int32_t Handle, bool AcquireLock, uint32_t Timeout, bool Cancel,
                                  const std::string& UniqueID);
  // The session after Handle in handle order; server sessions are locked (1 ms attempts
  // up to Timeout, 10243 after) unless it is ExcludeHandle. Admin sessions never.
  bool NextSession(int32_t& Handle, TKOLVEXBaseSession*& Session, bool AcquireLock,
                   uint32_t Timeout, int32_t ExcludeHandle, bool& Locked);
  void BeginReadSessions() { FSessionsLock.EnterRead(kWaitForever); }
  void EndReadSessions() { FSessionsLock.LeaveRead(); }
  void BeginWriteSessions() { FSessionsLock.EnterWrite(kWaitForever); }
  void EndWriteSessions() { FSessionsLock.LeaveWrite(); }
  [[noreturn]] void RaiseSessionLockError(int32_t Handle);
  // The session's user stops counting as connected: the user's count and, for a server
  // session, the logged-in connections.
  void ReleaseUserConnection(TKOLVEXBaseSession* Session);
  void ReturnFreedMemory();
  // Frees a session this thread holds locked (its lock goes with it).
  void FreeLockedSession(TKOLVEXBaseSession* Session);
  // Disconnect and Remove for both kinds; Admin chooses the texts.
  bool DoDisconnectSession(int32_t Handle, bool Admin, bool CountedUser,
                           TKOLVEXBaseServerThread* Owner);
  bool DoRemoveSession(int32_t Handle, bool Admin);
  // A session of every kind whose connection ended without a logout, as the table holds it.
  struct TDeadSession {
    int32_t Handle = 0;
    double Since = 0;  // its last connection's end, in days
    std::string User;
  };
  std::vector<TDeadSession> DeadSessions();
  // Ends the session of Handle if it is dead still, with a log line; true when it ended.
  // Sweep: the sweep's own line (its pace is the sweep's, not a client's: never summarised).
  bool EndDeadSession(int32_t Handle, bool Sweep);
  // A session of User has just become dead: his dead sessions beyond his own connection
  // limit, then every one beyond the server's cap on dead sessions, go now, oldest first,
  // so that nobody fills the sessions table (or the server's memory) by dropping
  // connections faster than the sweep comes.
  void TrimDeadSessions(const std::string& User);
  void LogSession(TKOLVEXBaseSession* Session, TLogCategory Category, TLogEventType EventType,
                  const std::string& Text, bool WithClient);
  void DeleteUnusedMemoryDirectories();
  void ListenerInternalError(const std::string& Text, TLogEventType EventType,
                             const std::exception& E);

  TKOLVEXEngineManager& FEngine;
  std::string FName, FDescription;
  std::unique_ptr<TKOLVEXServerSocket> FMainServer, FAdminServer;
  std::string FMainAddress;
  int32_t FMainPort, FMainThreadCacheSize;
  std::string FAdminAddress;
  int32_t FAdminPort, FAdminThreadCacheSize;
  bool FEncryptedOnly;
  std::string FEncryptionPassword;
  TMD5Digest FEncryptionDigest;
  void* FEncryptionData = nullptr;
  int32_t FEncryptionDataSize = 0;
  std::unique_ptr<TKOLVEXServerConfiguration> FConfiguration;
  std::unique_ptr<TKOLVEXThreadTimer> FDeadSessionTimer;
  std::unique_ptr<TKOLVEXServerAdmin> FAdministration;
  // Its timer and running event threads end before the configuration goes.
  std::unique_ptr<TKOLVEXScheduledEvents> FScheduledEvents;
  std::atomic<double> FStartTime{0};
  std::atomic<bool> FStopped{true};
  std::unique_ptr<TKOLVEXHandleObjects> FSessions;
  TKOLVEXReadWriteLock FSessionsLock;
  TKOLVEXCriticalSection FLogSection;
  // Under FLogSection.
  TKOLVEXRepeatedLines FRepeatedLines{KOLVEXRepeatedLinesInterval, KOLVEXRepeatedRefusals,
                                      KOLVEXRepeatedLines, KOLVEXRepeatedKinds};
  void WriteLogRecord(TKOLVEXLogRecord& Record);
  // Writes the summaries of repeated lines whose intervals ended (all with Everything).
  void FlushRepeatedLines(bool Everything);
  // The count lines of repeated refusals, one log line each.
  void WriteSummaries(const std::vector<TKOLVEXRepeatedLines::TSummary>& Summaries, double When,
                      decltype(TKOLVEXLogRecord::ServerVersion) Version);
  std::mutex FListenerSection;  // serialises starting and stopping the listeners
  std::mutex FMemorySection;    // guards FMemoryDirectories and the sessions' process texts
  std::set<std::string> FMemoryDirectories;  // upper-cased in-memory directories

  std::atomic<int32_t> FLoggedInConnections{0};
  TKOLVEXDoor FMainDoor{KOLVEXMaxWaitingLogins, KOLVEXMaxWaitingLoginsPerAddress, KOLVEXMaxQueuedAtDoor};
  TKOLVEXDoor FAdminDoor{KOLVEXMaxWaitingAdminLogins, KOLVEXMaxWaitingAdminLoginsPerAddress,
                         KOLVEXMaxQueuedAtAdminDoor};
  std::atomic<int32_t> FLiveConnections{0};
  std::atomic<int32_t> FPeakConnections{0};  // since the freed memory last went back
  TKOLVEXFrameBudget FRequestBudget{KOLVEXRequestMemoryBudget, FrameMaxSize, KOLVEXLargeRequestFrom,
                                    KOLVEXRequestShare, KOLVEXLargeRequestShare};
  std::atomic<int32_t> FFrameFloorRate{KOLVEXFrameFloorRate};
  std::atomic<int32_t> FFrameFloorWindow{FrameStallTimeout};
};

// Installs CreateServer, FreeServer and the listener operations in the engine parts of
// the process's engine manager (and in Parts when given).
void InstallServerParts(TKOLVEXEngineParts& Parts);
void InstallServerParts();

}  // namespace kolvex

// Scheduled events of the database server. The configuration holds named events, each
// with a run type, date and time windows, an interval, week days, a day of the month,
// months and its last run. Once a minute the server's event timer runs the due test over
// all of them; a due event gets a thread of its own that hands its name to the engine's
// scheduled-event hook and records the run when the hook reports it completed.
//
//   timer (60 s) -> CheckScheduledEvents: for each event, under the configuration's lock:
//                     not in progress and due -> mark in progress -> StartScheduledEvent
//   event thread:  log "started" -> hook(name, Completed) -> completed: LastRun := start
//                  -> clear the mark (always)
//
// The mark is set by the check itself in the same locked step that found it clear, so an
// event whose thread has not run yet is never started a second time. The server keeps
// its event threads and waits for them when it ends, before the configuration goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/os/threads.h"
#include "engine/server/server_config_records.h"

namespace kolvex {

class TKOLVEXServerManager;

// The local date-time the due test reads. Tests replace it; null puts the clock back.
using TScheduledEventClock = double (*)();
void SetScheduledEventClock(TScheduledEventClock Clock);
double ScheduledEventNow();

// True when Event is due at Now by its run type, windows, interval and days.
bool ScheduledEventDue(const TKOLVEXConfigEvent& Event, double Now);

// The event threads that a stopping server found still running and waited for, over the
// whole process: the ones it waits for right now and all it has waited for. They outlive
// the server, so a watcher can read them while a stop is under way or after it is done.
struct TScheduledEventStopWaits {
  int32_t Waiting = 0;
  int64_t Waited = 0;
};
TScheduledEventStopWaits ScheduledEventStopWaits();

class TKOLVEXScheduledEventThread final : public TKOLVEXThread {
 public:
  TKOLVEXScheduledEventThread(TKOLVEXServerManager* AServerManager,
                              const std::string& ANameOfEvent);
  ~TKOLVEXScheduledEventThread() override;
  const std::string& EventName() const { return FEventName; }

 protected:
  void Execute() override;

 private:
  TKOLVEXServerManager* FServerManager;
  std::string FEventName;
};

class TKOLVEXScheduledEvents {
 public:
  static constexpr uint32_t CheckInterval = 60000;

  // Starts the event timer.
  explicit TKOLVEXScheduledEvents(TKOLVEXServerManager& Server);
  // Stops the timer, then waits for every event still running (counted in
  // ScheduledEventStopWaits).
  ~TKOLVEXScheduledEvents();
  TKOLVEXScheduledEvents(const TKOLVEXScheduledEvents&) = delete;
  TKOLVEXScheduledEvents& operator=(const TKOLVEXScheduledEvents&) = delete;

  void CheckScheduledEvents();
  // A thread for the event (whose in-progress mark the caller has set).
  void StartScheduledEvent(const std::string& EventName);
  // Event threads not yet finished.
  int32_t RunningCount();

 private:
  // Frees the threads that have finished.
  void Reap();

  TKOLVEXServerManager& FServer;
  std::unique_ptr<TKOLVEXThreadTimer> FTimer;
  std::mutex FThreadsSection;
  std::vector<std::unique_ptr<TKOLVEXScheduledEventThread>> FThreads;
  bool FClosing = false;  // guarded by FThreadsSection
};

}  // namespace kolvex

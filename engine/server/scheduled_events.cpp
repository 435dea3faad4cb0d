// Scheduled events: the due test, the event timer's check and the event threads (see
// scheduled_events.h).
#include "engine/server/scheduled_events.h"

#include <atomic>
#include <exception>

#include "engine/core/sessions/engine_manager.h"
#include "engine/core/text/date_arithmetic.h"
#include "engine/server/server_manager.h"
#include "platform/rtl/date_time.h"

namespace kolvex {

namespace {

// Decides when a configured event is due and runs each due event on a thread of its own. A check,
// made by the timer or on request, walks the configured names, claims a due event by setting its
// in-progress mark under the configuration's lock, and hands the name to a new thread. That thread
// calls the engine's hook, records a completed run and then clears the mark. The thread list and
// the closing flag share one mutex, and stopping ends the timer before it waits for the threads.
std::atomic<TScheduledEventClock> gClock{nullptr};
std::atomic<int32_t> gStopWaiting{0};
std::atomic<int64_t> gStopWaited{0};

// 17:00:00.000 gives 61,200,000; the last millisecond of a day, 86,399,999, still fits 32 bits.
int32_t MillisecondOfDay(double Value) {
  int h, m, s, ms;
  rtl::DecodeTime(Value, h, m, s, ms);
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// The calendar date as one comparable number.
int32_t DateKey(double Value) {
  int y, mo, d;
  rtl::DecodeDate(Value, y, mo, d);
  // March 1, 2026 becomes 20260301. Keys compare in calendar order, but their difference is not a
  // number of days.
  return (y * 100 + mo) * 100 + d;
}

// Both ends count. A window that starts later than it ends, such as 22:00 to 02:00, matches no
// time at all, since it does not wrap over midnight.
bool InTimeWindow(const TKOLVEXConfigEvent& Event, double Now) {
  const int32_t now = MillisecondOfDay(Now);
  return now >= MillisecondOfDay(Event.StartTime) && now <= MillisecondOfDay(Event.EndTime);
}

// Only the calendar days are compared, so an event can still be due late on its end date.
bool InDateWindow(const TKOLVEXConfigEvent& Event, double Now) {
  const int32_t today = DateKey(Now);
  return today >= DateKey(Event.StartDate) && today <= DateKey(Event.EndDate);
}

bool MonthlyDay(const TKOLVEXConfigEvent& Event, double Now) {
  int y, mo, d;
  rtl::DecodeDate(Now, y, mo, d);
  if (!Event.FMonths[size_t(mo - 1)]) return false;
  const int dayOfMonth = Event.DayOfMonth;
  // A value from 1 to 31 must equal today's day, so 31 skips shorter months instead of moving to
  // their last day. Other values go to the weekday rule.
  if (dayOfMonth >= 1 && dayOfMonth <= 31) return dayOfMonth == d;
  return IsNthWeekdayOfMonth(dayOfMonth, Event.DayOfWeek, Now);
}

}  // namespace

void SetScheduledEventClock(TScheduledEventClock Clock) { gClock = Clock; }

TScheduledEventStopWaits ScheduledEventStopWaits() {
  TScheduledEventStopWaits waits;
  waits.Waiting = gStopWaiting.load();
  waits.Waited = gStopWaited.load();
  return waits;
}

double ScheduledEventNow() {
  const TScheduledEventClock clock = gClock.load();
  return clock != nullptr ? clock() : rtl::Now();
}

bool ScheduledEventDue(const TKOLVEXConfigEvent& Event, double Now) {
  try {
    const int64_t interval = Event.Interval;
    bool due = false;
    switch (Event.RunType) {
      // A last run of 0 stands for never run.
      case rtOnce: due = Event.LastRun == 0; break;
      case rtMinute: due = MinutesDiff(Event.LastRun, Now) >= interval; break;
      case rtHourly: due = HoursDiff(Event.LastRun, Now) >= interval; break;
      case rtDaily: due = DaysDiff(Event.LastRun, Now) >= interval; break;
      case rtWeekly:
        // DayOfWeek counts from 1 for Sunday, so a Monday gives 2 and reads FDays[1].
        due = WeeksDiff(Event.LastRun, Now) >= interval &&
              Event.FDays[size_t(rtl::DayOfWeek(Now) - 1)];
        break;
      case rtMonthly:
        // Interval is not used here. A run at 01:00 blocks the rest of that day, since the date
        // must be later than that of the last run.
        due = DateKey(Now) > DateKey(Event.LastRun) && MonthlyDay(Event, Now);
        break;
      default: return false;
    }
    return due && InDateWindow(Event, Now) && InTimeWindow(Event, Now);
  } catch (const std::exception&) {
    return false;  // a date the calendar cannot hold is never due
  }
}

// --- the event thread ------------------------------------------------------------------------

TKOLVEXScheduledEventThread::TKOLVEXScheduledEventThread(TKOLVEXServerManager* AServerManager,
                                                         const std::string& ANameOfEvent)
    : TKOLVEXThread(tpLower), FServerManager(AServerManager), FEventName(ANameOfEvent) {
  // Started in the body, once both fields that Execute reads are set.
  Start();
}

TKOLVEXScheduledEventThread::~TKOLVEXScheduledEventThread() {
  // Execute uses this object's fields until it returns, so they must outlive it. A thread waiting
  // for itself would never end.
  if (Started() && !IsCurrentThread()) WaitFor();
}

void TKOLVEXScheduledEventThread::Execute() {
  TKOLVEXServerConfiguration& config = FServerManager->Configuration();
  const std::string prefix = "Scheduled event " + FEventName;
  try {
    FServerManager->LogServer(lcInformation, leScheduledEvent, prefix + " started");
    bool completed = false;
    FServerManager->Engine().ServerScheduledEvent(FEventName, completed);
    if (completed) {
      // Recorded while the mark is still set; cleared first, a check in between could find the old
      // last run and start the event again.
      config.ModifyEventLastRun(FEventName);
      FServerManager->LogServer(lcInformation, leScheduledEvent, prefix + " completed");
    } else {
      // The last run stays: the event is due again at the next check.
      FServerManager->LogServer(lcWarning, leScheduledEvent, prefix + " did not complete");
    }
  } catch (const std::exception& e) {
    FServerManager->LogServer(lcError, leScheduledEvent, prefix + " error [" + e.what() + "]");
  } catch (...) {
    FServerManager->LogServer(lcError, leScheduledEvent, prefix + " error [unknown]");
  }
  try {
    // Reached after a completed, an incomplete and a raising run alike: while the mark stays set,
    // CheckScheduledEvents skips the event.
    config.ModifyEventInProgress(FEventName, false);
  } catch (...) {
    // Nothing is written; the mark cannot fail to clear.
  }
}

// --- the event timer and its threads ---------------------------------------------------------

TKOLVEXScheduledEvents::TKOLVEXScheduledEvents(TKOLVEXServerManager& Server) : FServer(Server) {
  FTimer = std::make_unique<TKOLVEXThreadTimer>();
  FTimer->SetOnTimer([this](TKOLVEXThreadTimer*) {
    try {
      CheckScheduledEvents();
    } catch (...) {
      // A timer thread must not end with an exception; the next check tries again.
    }
  });
  FTimer->SetInterval(CheckInterval);
  FTimer->SetEnabled(true);
}

TKOLVEXScheduledEvents::~TKOLVEXScheduledEvents() {
  FTimer.reset();  // no check runs or starts after this
  std::vector<std::unique_ptr<TKOLVEXScheduledEventThread>> threads;
  {
    std::lock_guard<std::mutex> guard(FThreadsSection);
    FClosing = true;
    // The threads are taken out under the lock but waited for without it, so RunningCount and a
    // late StartScheduledEvent are not held up by a long run.
    threads.swap(FThreads);
  }
  for (std::unique_ptr<TKOLVEXScheduledEventThread>& thread : threads) {
    if (thread->Finished()) continue;
    ++gStopWaiting;
    thread.reset();  // waits for the run to end
    --gStopWaiting;
    ++gStopWaited;
  }
  threads.clear();
}

void TKOLVEXScheduledEvents::CheckScheduledEvents() {
  TKOLVEXServerConfiguration& config = FServer.Configuration();
  std::vector<std::string> names;
  config.GetEventList(names);
  for (const std::string& name : names) {
    bool start = false;
    {
      // Reading the event, testing the mark and setting it are one step, so that no
      // second check starts an event whose thread has not run yet.
      std::lock_guard<TKOLVEXCriticalSection> guard(config.Section());
      // The names were listed before this lock was taken, so an event may be gone by now and is
      // looked up again.
      const auto found = config.Events().find(name);
      if (found == config.Events().end() || found->second->InProgress) continue;
      if (!ScheduledEventDue(*found->second, ScheduledEventNow())) continue;
      start = config.ModifyEventInProgress(name, true);
    }
    if (!start) continue;
    try {
      // The configuration's lock is released here, so this method does not hold it while waiting
      // for FThreadsSection.
      StartScheduledEvent(name);
    } catch (const std::exception& e) {
      // No thread came to be that would clear the mark, so it is cleared here and the event can be
      // tried again.
      config.ModifyEventInProgress(name, false);
      FServer.LogServer(lcError, leScheduledEvent,
                        "Scheduled event " + name + " error [" + e.what() + "]");
    }
  }
}

void TKOLVEXScheduledEvents::StartScheduledEvent(const std::string& EventName) {
  std::lock_guard<std::mutex> guard(FThreadsSection);
  // After the destructor has taken the list, a thread added here would miss its wait loop. The
  // caller's mark is given back instead.
  if (FClosing) {
    FServer.Configuration().ModifyEventInProgress(EventName, false);
    return;
  }
  // Finished threads stay in the list until the next start removes them.
  Reap();
  FThreads.push_back(std::make_unique<TKOLVEXScheduledEventThread>(&FServer, EventName));
}

int32_t TKOLVEXScheduledEvents::RunningCount() {
  std::lock_guard<std::mutex> guard(FThreadsSection);
  int32_t count = 0;
  for (const auto& thread : FThreads)
    if (!thread->Finished()) ++count;
  return count;
}

// The caller must hold FThreadsSection. Erasing runs the thread's destructor, which has no run
// left to wait for.
void TKOLVEXScheduledEvents::Reap() {
  std::erase_if(FThreads, [](const std::unique_ptr<TKOLVEXScheduledEventThread>& Thread) {
    return Thread->Finished();
  });
}

// --- the server manager's part -----------------------------------------------------------------

void TKOLVEXServerManager::CheckScheduledEvents() { FScheduledEvents->CheckScheduledEvents(); }

void TKOLVEXServerManager::StartScheduledEvent(const std::string& EventName) {
  FScheduledEvents->StartScheduledEvent(EventName);
}

}  // namespace kolvex

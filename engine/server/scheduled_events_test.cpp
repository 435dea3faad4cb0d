// Scheduled events: the due test as one table over a fixed clock, and the event threads of
// a server engine inside this process, driven by a hook held on a latch.
#include "engine/server/scheduled_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/sessions/engine_manager.h"
#include "engine/server/server_host_testing.h"
#include "engine/server/server_manager.h"
#include "engine/server/socket_testing.h"
#include "platform/rtl/date_time.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_sockets::Eventually;

// Checks the due test against fixed dates, then runs event threads in a real server engine within
// the process. The fixture fixes the clock, installs a log collector and a hook as callbacks, and
// adds one event, Tick, that is due every minute. The tests call the check themselves instead of
// waiting for the timer, hold or fail the hook to choose how a run goes, and read the outcome from
// the hook's count, the log and the stored last run. Callbacks and clock are set before the server
// starts and removed after it stops, because its threads use them.
double At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return rtl::EncodeDate(y, mo, d) + rtl::EncodeTime(h, mi, s, 0);
}

// An event that may run at any time of any day of 2026, every day and month set.
TKOLVEXConfigEvent Event(TEventRunType RunType, uint16_t Interval, double LastRun) {
  TKOLVEXConfigEvent e(nullptr);
  e.RunType = RunType;
  e.Interval = Interval;
  e.LastRun = LastRun;
  e.StartDate = At(2026, 1, 1);
  e.EndDate = At(2026, 12, 31);
  e.StartTime = 0;
  // The window's end is inclusive to the millisecond, so this covers the whole day.
  e.EndTime = rtl::EncodeTime(23, 59, 59, 999);
  e.FDays.fill(true);
  e.FMonths.fill(true);
  return e;
}

// Each row pairs an event with a moment and the expected answer. The rows sit on both sides of a
// limit where they can: an interval of 2 hours from 10:00 is not over at 11:59:59 and is over at
// 12:00.
TEST(ScheduledEventDue, ByRunTypeWindowsAndInterval) {
  TKOLVEXConfigEvent once = Event(rtOnce, 0, 0);
  once.StartTime = rtl::EncodeTime(8, 0, 0, 0);
  once.EndTime = rtl::EncodeTime(17, 0, 0, 0);
  TKOLVEXConfigEvent overnight = Event(rtOnce, 0, 0);
  // 22:00 to 02:00 is refused at both 23:00 and 01:00: the first is past the end, the second
  // before the start.
  overnight.StartTime = rtl::EncodeTime(22, 0, 0, 0);
  overnight.EndTime = rtl::EncodeTime(2, 0, 0, 0);
  TKOLVEXConfigEvent ranOnce = once;
  ranOnce.LastRun = At(2026, 3, 1, 9);
  TKOLVEXConfigEvent noDay = Event(rtWeekly, 1, 0);
  noDay.FDays.fill(false);
  TKOLVEXConfigEvent monday = noDay;
  // Index 0 is Sunday, so 1 is Monday; March 2, 2026 is a Monday and March 3 is not.
  monday.FDays[1] = true;
  TKOLVEXConfigEvent day31 = Event(rtMonthly, 0, 0);
  day31.DayOfMonth = TEventDayOfMonth(31);
  TKOLVEXConfigEvent lastFriday = Event(rtMonthly, 0, 0);
  lastFriday.DayOfMonth = mdLastDayOfWeek;
  lastFriday.DayOfWeek = wdFriday;
  TKOLVEXConfigEvent lastFridayRanToday = lastFriday;
  // Ran at 01:00 on the Friday that is tested at 10:00: the day and the month match, and only the
  // last run's date refuses it.
  lastFridayRanToday.LastRun = At(2026, 1, 30, 1);
  TKOLVEXConfigEvent noJanuary = lastFriday;
  noJanuary.FMonths[0] = false;
  TKOLVEXConfigEvent day0 = Event(rtMonthly, 0, 0);
  // 0 and 37 lie outside the days 1 to 31 and so reach the weekday rule, which must match neither.
  day0.DayOfMonth = TEventDayOfMonth(0);
  TKOLVEXConfigEvent day37 = day0;
  day37.DayOfMonth = TEventDayOfMonth(37);

  struct Case {
    const char* what;
    TKOLVEXConfigEvent event;
    double now;
    bool due;
  } cases[] = {
      {"once, inside the windows", once, At(2026, 3, 1, 10), true},
      {"once, after its time window", once, At(2026, 3, 1, 17, 0, 1), false},
      {"once, at the window's last second", once, At(2026, 3, 1, 17), true},
      {"once, before its date window", once, At(2025, 12, 31, 10), false},
      {"once, after its date window", once, At(2027, 1, 1, 10), false},
      {"once, already run", ranOnce, At(2026, 3, 2, 10), false},
      {"once across midnight, late", overnight, At(2026, 3, 1, 23), false},
      {"once across midnight, early", overnight, At(2026, 3, 1, 1), false},
      {"hourly 2, 1:59 after", Event(rtHourly, 2, At(2026, 3, 1, 10)), At(2026, 3, 1, 11, 59, 59), false},
      {"hourly 2, 2:00 after", Event(rtHourly, 2, At(2026, 3, 1, 10)), At(2026, 3, 1, 12), true},
      {"minute 5, 4:59 after", Event(rtMinute, 5, At(2026, 3, 1, 10)), At(2026, 3, 1, 10, 4, 59), false},
      {"minute 5, 5:00 after", Event(rtMinute, 5, At(2026, 3, 1, 10)), At(2026, 3, 1, 10, 5), true},
      {"never run, due at once", Event(rtMinute, 60000, 0), At(2026, 3, 1, 10), true},
      {"last run in the future", Event(rtMinute, 0, At(2026, 3, 2)), At(2026, 3, 1, 10), false},
      {"daily, next calendar day but 23:59 later", Event(rtDaily, 1, At(2026, 3, 1, 10)),
       At(2026, 3, 2, 9, 59), false},
      {"daily, 24 hours later", Event(rtDaily, 1, At(2026, 3, 1, 10)), At(2026, 3, 2, 10), true},
      {"weekly with no day", noDay, At(2026, 3, 2, 10), false},  // a Monday
      {"weekly on its day", monday, At(2026, 3, 2, 10), true},
      {"weekly, not its day", monday, At(2026, 3, 3, 10), false},
      {"weekly, a week not yet over", Event(rtWeekly, 1, At(2026, 2, 24, 11)), At(2026, 3, 2, 10),
       false},
      {"day 31 on April 30", day31, At(2026, 4, 30, 10), false},
      {"day 31 on May 1", day31, At(2026, 5, 1, 10), false},
      {"day 31 on May 31", day31, At(2026, 5, 31, 10), true},
      {"last Friday, Jan 30", lastFriday, At(2026, 1, 30, 10), true},
      {"last Friday, Jan 23", lastFriday, At(2026, 1, 23, 10), false},
      {"last Friday, ran that day", lastFridayRanToday, At(2026, 1, 30, 10), false},
      {"last Friday, month not set", noJanuary, At(2026, 1, 30, 10), false},
      {"day of month 0", day0, At(2026, 1, 1, 10), false},
      {"day of month 37", day37, At(2026, 1, 1, 10), false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the expectation itself is the same line for each of
    // them.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScheduledEventDue(c.event, c.now), c.due);
  }
  // No day of a 30-day month matches day 31.
  for (int d = 1; d <= 30; ++d) EXPECT_FALSE(ScheduledEventDue(day31, At(2026, 6, d, 12))) << d;
  // A last run the calendar cannot hold is never due.
  EXPECT_FALSE(ScheduledEventDue(Event(rtMinute, 0, 1e12), At(2026, 3, 1, 10)));
}

// --- the event threads ---------------------------------------------------------------------

double gNow = 0;
// The clock is a plain function pointer that can carry no state, so the time comes from a global.
double FixedNow() { return gNow; }

// The scheduled-event hook: counts its runs, and while held waits for the latch.
struct Hook {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  // The tests set these three while no event thread runs; Release clears hold under the mutex,
  // since a run may then be waiting on it.
  bool hold = false;
  bool complete = true;
  bool raise = false;

  // The callback is a plain function, so the Hook arrives through the data pointer that was
  // registered with it.
  static void Run(void* data, const std::string& EventName, bool& Completed) {
    auto* h = static_cast<Hook*>(data);
    std::unique_lock<std::mutex> lock(h->mutex);
    // Counted and announced before the wait, so that WaitEntered can see a run that is still held.
    ++h->entered;
    h->changed.notify_all();
    // Waiting gives up the mutex, which lets Release and Entered take it while the run is held.
    h->changed.wait(lock, [&] { return !h->hold; });
    // Raised before Completed is set, so the event thread goes to its error branch and records no
    // last run.
    if (h->raise) throw std::runtime_error("boom in " + EventName);
    Completed = h->complete;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    changed.notify_all();
  }
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The limit turns a run that never comes into a failed test instead of a hang. A run that
    // entered earlier satisfies the condition at once.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= n; });
  }
  int Entered() {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
  }
};

struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  static void Event(void* data, const TKOLVEXLogRecord& r) {
    auto* log = static_cast<LogLines*>(data);
    // Event threads log while the test's own thread counts, so both sides take the mutex.
    std::lock_guard<std::mutex> lock(log->mutex);
    log->lines.push_back(r.Text);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    // Whole lines are compared, so the expected text must match the log's wording exactly.
    for (const auto& l : lines) n += l == text ? 1 : 0;
    return n;
  }
};

// The members outlive TearDown, which matters because the server holds raw pointers to log and
// hook until the engine has stopped.
class EventThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the engine starts, as the server's timer thread may read it from then on.
    gNow = At(2026, 3, 1, 10);
    SetScheduledEventClock(&FixedNow);
    InstallServerParts();
    TKOLVEXEngineManager* e = GetEngineManager();
    e->SetServerLogEventCallback(&log, &LogLines::Event);
    e->SetServerScheduledEventCallback(&hook, &Hook::Run);
    TestServerHost host;
    host.MainPort = 0;
    host.AdminPort = 0;
    host.ConfigFileName = dir.file("events.scf");
    StartTestServerEngine(host);
    TKOLVEXAdminDays days;
    days.fill(true);
    TKOLVEXAdminMonths months;
    months.fill(true);
    // Every minute, any time of 2026.
    e->AddServerEvent("Tick", "", rtMinute, At(2026, 1, 1), At(2026, 12, 31), 0,
                      rtl::EncodeTime(23, 59, 59, 999), 1, days, 1, 1, months);
  }
  void TearDown() override {
    // Comes first: stopping waits for running events, so a test that failed with the hook held
    // would otherwise block here for good.
    hook.Release();
    StopTestServerEngine();
    GetEngineManager()->SetServerScheduledEventCallback(nullptr, nullptr);
    GetEngineManager()->SetServerLogEventCallback(nullptr, nullptr);
    SetScheduledEventClock(nullptr);
  }
  static TKOLVEXServerManager& Server() { return *GetEngineManager()->Server(); }
  static double LastRun() {
    std::string description;
    uint8_t runType, dayOfMonth, dayOfWeek;
    // Starts at -1, which differs from the 0 of an event that never ran.
    double startDate, endDate, startTime, endTime, lastRun = -1;
    uint16_t interval;
    TKOLVEXAdminDays days;
    TKOLVEXAdminMonths months;
    GetEngineManager()->GetServerEvent("Tick", description, runType, startDate, endDate,
                                       startTime, endTime, interval, days, dayOfMonth, dayOfWeek,
                                       months, lastRun);
    return lastRun;
  }
  // A check adds its thread to the list before it returns, so a count of 0 afterwards means that
  // the run is over, with its mark cleared and its last line logged.
  bool AllDone() {
    return Eventually([] { return Server().ScheduledEvents().RunningCount() == 0; });
  }

  testing_support::TempDir dir;
  LogLines log;
  Hook hook;
};

// Holding the hook keeps Tick in progress over three checks. The clock stands still and no last
// run is recorded meanwhile, so only the mark stops the second and third check from starting it
// again.
TEST_F(EventThreadTest, TwoChecksWhileTheEventRunsStartItOnce) {
  hook.hold = true;
  Server().CheckScheduledEvents();
  Server().CheckScheduledEvents();  // the first run's thread may not have started yet
  ASSERT_TRUE(hook.WaitEntered(1));
  Server().CheckScheduledEvents();
  hook.Release();
  ASSERT_TRUE(AllDone());
  EXPECT_EQ(hook.Entered(), 1);
  EXPECT_EQ(log.Count("Scheduled event Tick started"), 1);
  EXPECT_EQ(log.Count("Scheduled event Tick completed"), 1);
  EXPECT_GT(LastRun(), 0);
}

// The clock stays at 10:00 throughout, so whether Tick is due again depends on its last run alone.
TEST_F(EventThreadTest, ARunThatDidNotCompleteRunsAgainAtTheNextCheck) {
  hook.complete = false;
  Server().CheckScheduledEvents();
  ASSERT_TRUE(AllDone());
  EXPECT_EQ(LastRun(), 0) << "the last run is recorded only for a completed run";
  EXPECT_EQ(log.Count("Scheduled event Tick did not complete"), 1);
  Server().CheckScheduledEvents();
  ASSERT_TRUE(AllDone());
  EXPECT_EQ(hook.Entered(), 2);

  // A hook that raises: logged, the mark cleared, tried again next time.
  hook.raise = true;
  Server().CheckScheduledEvents();
  ASSERT_TRUE(AllDone());
  EXPECT_EQ(log.Count("Scheduled event Tick error [boom in Tick]"), 1);
  hook.raise = false;
  hook.complete = true;
  Server().CheckScheduledEvents();
  ASSERT_TRUE(AllDone());
  // Two incomplete runs, one that raised and one that completed make four.
  EXPECT_EQ(hook.Entered(), 4);
  EXPECT_GT(LastRun(), 0);
  // Just completed: the next check finds its interval not over.
  Server().CheckScheduledEvents();
  ASSERT_TRUE(AllDone());
  EXPECT_EQ(hook.Entered(), 4);
}

// The hook is held so that the stop must meet a running event; the wait counters then show from
// outside that it is waiting.
TEST_F(EventThreadTest, FreeingTheServerWaitsForARunningEvent) {
  hook.hold = true;
  Server().CheckScheduledEvents();
  ASSERT_TRUE(hook.WaitEntered(1));
  // The counter covers the whole process and may already hold waits of earlier tests, so only its
  // growth is compared.
  const int64_t waitedBefore = ScheduledEventStopWaits().Waited;
  std::atomic<bool> stopped{false};
  // The stop blocks until the hook is released, so it needs a thread of its own while this one
  // watches and releases.
  std::thread stopper([&] {
    StopTestServerEngine();  // frees the server and its configuration
    stopped = true;
  });
  // The stop reaches the running event and waits for it; a server that did not wait
  // would never be seen waiting.
  EXPECT_TRUE(Eventually([] { return ScheduledEventStopWaits().Waiting == 1; }))
      << "the stop never waited for the running event";
  // Checked before the release: the held run cannot have ended yet, so a finished stop would mean
  // the server did not wait.
  EXPECT_FALSE(stopped.load()) << "the server went while its event still ran";
  hook.Release();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(ScheduledEventStopWaits().Waiting, 0);
  EXPECT_EQ(ScheduledEventStopWaits().Waited - waitedBefore, 1);
  // The thread finished its run (logging, recording) before the server went.
  EXPECT_EQ(log.Count("Scheduled event Tick completed"), 1);
}

}  // namespace
}  // namespace kolvex

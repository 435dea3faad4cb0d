// Threads, timers and stacks: start gate, terminate and free-on-terminate, the timer's
// restarts, a handler that stops or frees its own timer, and the stacks. Every wait is
// bounded, so a lost wake-up or a deadlock fails the test instead of hanging it.
#include "engine/core/os/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <set>
#include <stdexcept>

#include "engine/core/os/os_system.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

constexpr uint32_t kThreadWaitBound = 10000;  // ms

// A thread whose body is a function; it signals `done` from its destructor.
class FnThread final : public TKOLVEXThread {
 public:
  FnThread(std::function<void(FnThread&)> body, bool terminate_first = false,
           TKOLVEXEvent* destroyed = nullptr, bool free_on_terminate = false)
      : TKOLVEXThread(tpNormal), body_(std::move(body)), destroyed_(destroyed) {
    if (terminate_first) Terminate();
    SetFreeOnTerminate(free_on_terminate);
    Start();
  }
  ~FnThread() override {
    Terminate();
    if (!IsCurrentThread()) WaitFor();
    if (destroyed_) destroyed_->Signal();
  }
  void Terminate() override {
    TKOLVEXThread::Terminate();
    wake.Signal();
  }
  using TKOLVEXThread::SetReturnValue;
  std::atomic<bool> ran{false};
  std::atomic<uint32_t> terminate_thread{0};
  TKOLVEXEvent wake;

 protected:
  void Execute() override {
    ran = true;
    body_(*this);
  }
  void DoTerminate() override {
    terminate_thread = OSThreadID();
    TKOLVEXThread::DoTerminate();
  }

 private:
  std::function<void(FnThread&)> body_;
  TKOLVEXEvent* destroyed_;
};

TEST(Thread, RunsAndReturnsItsExitCode) {
  TKOLVEXEvent terminated;
  FnThread t([](FnThread& self) { self.SetReturnValue(42); });
  EXPECT_EQ(t.WaitFor(), 42u);
  EXPECT_TRUE(t.ran);
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.terminate_thread, t.ThreadID());  // DoTerminate ran on the thread itself
  EXPECT_NE(t.ThreadID(), OSThreadID());
}

TEST(Thread, TerminatedBeforeStartSkipsExecuteButNotDoTerminate) {
  TKOLVEXEvent on_terminate;
  FnThread t([](FnThread&) {}, true);
  t.WaitFor();
  EXPECT_FALSE(t.ran);
  EXPECT_NE(t.terminate_thread, 0u);
}

TEST(Thread, OnTerminateRunsAfterAnException) {
  TKOLVEXEvent called;
  FnThread t([&](FnThread& self) {
    self.SetOnTerminate([&](TKOLVEXThread*) { called.Signal(); });
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(called.WaitFor(kThreadWaitBound), wrSignaled);
  t.WaitFor();
}

// An Execute that raises is not lost: the owner learns it when it waits for the result.
TEST(Thread, AnExceptionOfExecuteReachesTheOwnerThatWaits) {
  FnThread t([](FnThread&) { throw std::runtime_error("disk gone"); });
  try {
    t.WaitForResult();
    ADD_FAILURE() << "the thread's failure was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }
  EXPECT_NE(t.FatalException(), nullptr);
  FnThread fine([](FnThread& self) { self.SetReturnValue(3); });
  EXPECT_EQ(fine.WaitForResult(), 3u);
  EXPECT_EQ(fine.FatalException(), nullptr);
}

TEST(Thread, DestroyTerminatesAndWaits) {
  std::atomic<bool> left{false};
  TKOLVEXEvent running;
  {
    FnThread t([&](FnThread& self) {
      running.Signal();
      while (!self.Terminated()) self.wake.WaitFor(kThreadWaitBound);
      left = true;
    });
    ASSERT_EQ(running.WaitFor(kThreadWaitBound), wrSignaled);
  }
  EXPECT_TRUE(left);
}

TEST(Thread, FreesItselfOnTerminate) {
  TKOLVEXEvent destroyed;
  new FnThread([](FnThread&) {}, false, &destroyed, true);
  EXPECT_EQ(destroyed.WaitFor(kThreadWaitBound), wrSignaled);
}

TEST(Thread, WaitingForItselfRaisesInsteadOfHanging) {
  std::atomic<bool> raised{false};
  FnThread t([&](FnThread& self) {
    try {
      self.WaitFor();
    } catch (const rtl::Exception& e) {
      raised = std::string(e.what()).rfind("Thread error: ", 0) == 0;
    }
  });
  t.WaitFor();
  EXPECT_TRUE(raised);
}

TEST(Thread, PriorityChangesAreBestEffort) {
  FnThread t([](FnThread& self) {
    while (!self.Terminated()) self.wake.WaitFor(kThreadWaitBound);
  });
  for (auto p : {tpIdle, tpTimeCritical, tpNormal}) {
    EXPECT_NO_THROW(t.SetPriority(p));
    EXPECT_EQ(t.Priority(), p);
  }
}

// A timer whose handler counts ticks and reports each one.
struct TickingTimer {
  TKOLVEXThreadTimer timer;
  std::atomic<int> ticks{0};
  std::atomic<uint32_t> thread{0};
  TKOLVEXEvent ticked;
  std::function<void(TKOLVEXThreadTimer*)> extra;

  void Handler(TKOLVEXThreadTimer* sender) {
    ++ticks;
    thread = OSThreadID();
    if (extra) extra(sender);
    ticked.Signal();
  }
  void Install() {
    timer.SetOnTimer([this](TKOLVEXThreadTimer* s) { Handler(s); });
  }
};

TEST(Timer, TicksOnItsOwnThreadUntilDisabled) {
  TickingTimer t;
  t.timer.SetInterval(5);
  t.Install();
  EXPECT_FALSE(t.timer.Running());  // not yet enabled
  t.timer.SetEnabled(true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.ticked.WaitFor(kThreadWaitBound), wrSignaled);
  EXPECT_NE(t.thread, OSThreadID());
  t.timer.SetEnabled(false);
  EXPECT_FALSE(t.timer.Running());
  int after = t.ticks;
  // The thread is gone once SetEnabled returns: no handler runs later. A tick between the
  // last wait and the disabling may have left its signal.
  t.ticked.WaitFor(0);
  EXPECT_EQ(t.ticked.WaitFor(30), wrTimeout);
  EXPECT_EQ(t.ticks, after);
}

TEST(Timer, NoThreadWithoutIntervalOrHandler) {
  TKOLVEXThreadTimer a;
  a.SetEnabled(true);  // no handler
  EXPECT_FALSE(a.Running());
  TickingTimer b;
  b.timer.SetInterval(0);
  b.Install();
  b.timer.SetEnabled(true);
  EXPECT_FALSE(b.timer.Running());
  b.timer.SetInterval(5);
  EXPECT_TRUE(b.timer.Running());
}

TEST(Timer, SameIntervalKeepsTheThreadNewHandlerRestartsIt) {
  TickingTimer t;
  t.timer.SetInterval(5);
  t.Install();
  t.timer.SetEnabled(true);
  ASSERT_EQ(t.ticked.WaitFor(kThreadWaitBound), wrSignaled);
  uint32_t first = t.thread;
  t.timer.SetInterval(5);
  ASSERT_EQ(t.ticked.WaitFor(kThreadWaitBound), wrSignaled);
  EXPECT_EQ(t.thread, first);
  t.Install();
  // The old thread is gone once Install returns; a tick of it may have left its signal.
  t.ticked.WaitFor(0);
  ASSERT_EQ(t.ticked.WaitFor(kThreadWaitBound), wrSignaled);
  EXPECT_NE(t.thread, first);
}

TEST(Timer, HandlerMayStopItsOwnTimer) {
  // The handler's UpdateTimer runs on the timer thread, which must not wait for itself.
  TickingTimer t;
  t.extra = [](TKOLVEXThreadTimer* s) { s->SetEnabled(false); };
  t.timer.SetInterval(5);
  t.Install();
  t.timer.SetEnabled(true);
  ASSERT_EQ(t.ticked.WaitFor(kThreadWaitBound), wrSignaled);
  EXPECT_FALSE(t.timer.Enabled());
  EXPECT_FALSE(t.timer.Running());
  EXPECT_EQ(t.ticked.WaitFor(30), wrTimeout);
  EXPECT_EQ(t.ticks, 1);
}

TEST(Timer, HandlerMayChangeItsOwnInterval) {
  TickingTimer t;
  t.extra = [](TKOLVEXThreadTimer* s) { s->SetInterval(s->Interval() == 5 ? 6 : 5); };
  t.timer.SetInterval(5);
  t.Install();
  t.timer.SetEnabled(true);
  std::set<uint32_t> threads;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(t.ticked.WaitFor(kThreadWaitBound), wrSignaled);
    threads.insert(t.thread);
  }
  EXPECT_GE(threads.size(), 2u);  // every change started a new thread
  t.timer.SetEnabled(false);
}

TEST(Timer, HandlerMayDestroyItsOwnTimer) {
  TKOLVEXEvent done;
  auto* timer = new TKOLVEXThreadTimer;
  timer->SetInterval(5);
  timer->SetOnTimer([&](TKOLVEXThreadTimer* s) {
    delete s;
    done.Signal();
  });
  timer->SetEnabled(true);
  EXPECT_EQ(done.WaitFor(kThreadWaitBound), wrSignaled);
}

// A handler that raises ends the timer's thread: the timer must not look running
// afterwards, keeps the exception, and starts again when told to.
TEST(Timer, AHandlerThatRaisesStopsTheTimerAndIsReported) {
  TickingTimer t;
  t.extra = [&t](TKOLVEXThreadTimer*) {
    t.ticked.Signal();
    throw std::runtime_error("handler failed");
  };
  t.timer.SetInterval(5);
  t.Install();
  t.timer.SetEnabled(true);
  ASSERT_EQ(t.ticked.WaitFor(kThreadWaitBound), wrSignaled);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadWaitBound);
  while (t.timer.Running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(t.timer.Running());
  ASSERT_NE(t.timer.FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(t.timer.FatalException()), std::runtime_error);
  // No thread is left to tick.
  EXPECT_EQ(t.ticked.WaitFor(30), wrTimeout);
  EXPECT_EQ(t.ticks, 1);

  t.extra = nullptr;
  t.timer.SetInterval(6);
  EXPECT_TRUE(t.timer.Running());
  EXPECT_EQ(t.timer.FatalException(), nullptr);
  ASSERT_EQ(t.ticked.WaitFor(kThreadWaitBound), wrSignaled);
}

TEST(ObjectStack, GrowsInStepsAndFreesFromTheTop) {
  struct Counted {
    std::vector<int>* order;
    int id;
    ~Counted() { order->push_back(id); }
  };
  std::vector<int> order;
  TKOLVEXObjectStack<Counted> s;
  EXPECT_EQ(s.Pop(), nullptr);
  EXPECT_EQ(s.Peek(), nullptr);
  for (int i = 0; i < 300; ++i) s.Push(std::unique_ptr<Counted>(new Counted{&order, i}));
  EXPECT_EQ(s.Capacity(), 512);
  EXPECT_EQ(s.Count(), 300);
  std::unique_ptr<Counted> more[2] = {std::unique_ptr<Counted>(new Counted{&order, 300}),
                                      std::unique_ptr<Counted>(new Counted{&order, 301})};
  s.Push(std::span<std::unique_ptr<Counted>>(more));
  EXPECT_EQ(s.Peek()->id, 301);
  std::unique_ptr<Counted> top = s.Pop();
  EXPECT_EQ(top->id, 301);
  top.reset();
  order.clear();
  s.Clear();
  ASSERT_EQ(order.size(), 301u);
  EXPECT_EQ(order.front(), 300);
  EXPECT_EQ(order.back(), 0);
}

TEST(ThreadStack, ClearEndsAndFreesIdleThreads) {
  TKOLVEXThreadStack stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  TKOLVEXEvent freed1, freed2;
  auto idle = [](FnThread& self) {
    while (!self.Terminated()) self.wake.WaitFor(kThreadWaitBound);
  };
  stack.Push(new FnThread(idle, false, &freed1));
  stack.Push(new FnThread(idle, false, &freed2));
  TKOLVEXThread* popped = stack.Pop();
  EXPECT_EQ(stack.Count(), 1);
  stack.Push(popped);
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_EQ(freed1.WaitFor(0), wrSignaled);
  EXPECT_EQ(freed2.WaitFor(0), wrSignaled);
}

}  // namespace
}  // namespace kolvex

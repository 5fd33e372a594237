/*
 * Checks how an auto-reset event and a thread timer behave under real threads and short real
 * delays. The event tests poll with WaitFor(0), which both reports a pending signal and uses it
 * up. The timer tests hand the timer a handler made by TickLog; it runs on the timer's thread and
 * sets atomics that the test thread reads. Each log or counter is declared before the timer that
 * uses it, so it is destroyed later and the handler never holds a dangling pointer.
 */
#include "engine/foundation/zdbcommon_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "foundation_test_util.h"
#include "platform/sysinfo.h"

namespace zdb {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testutil::WaitUntil;

// ---------------------------------------------------------------------------------------------
// Events

TEST(TZDBEvent, AutoResetsAfterOneWait) {
  TZDBEvent event;
  EXPECT_FALSE(event.GetManualReset());
  auto start = Clock::now();
  EXPECT_FALSE(event.WaitFor(0));
  // The bound is wide on purpose: it tells a poll from a blocking wait without failing on a loaded
  // machine.
  EXPECT_LT(Clock::now() - start, 500ms);
  event.Signal();
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(0));

  event.Signal();
  event.Signal();  // signals do not add up
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(0));

  // Reset withdraws a signal that no wait has taken yet, so the next poll finds nothing.
  event.Signal();
  event.Reset();
  EXPECT_FALSE(event.WaitFor(0));
}

TEST(TZDBEvent, AWaiterMayFreeTheEventOnceItSawTheSignal) {
  // A one-shot event: the waiter frees it as soon as its wait succeeds, while the signalling thread
  // may still be inside Signal. Signal must not touch the event after the waiter can see the signal.
  for (int i = 0; i < 2000; ++i) {
    auto event = std::make_unique<TZDBEvent>();
    TZDBEvent* raw = event.get();
    std::thread signaller([raw] { raw->Signal(); });
    while (!event->WaitFor(0)) {
    }
    // Freed before the join. Joining first would guarantee that Signal had returned, and the
    // overlap under test could not happen.
    event.reset();
    signaller.join();
  }
}

TEST(TZDBEvent, TimedWaitExpires) {
  TZDBEvent event;
  auto start = Clock::now();
  EXPECT_FALSE(event.WaitFor(40));
  // Only the lower bound is checked, since the scheduler may wake the thread arbitrarily late.
  EXPECT_GE(Clock::now() - start, 40ms);
}

TEST(TZDBEvent, OneSignalWakesOneWaiter) {
  TZDBEvent event;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.WaitFor(TZDBEvent::Infinite)) ++woken;
    });
  }
  // Gives the three threads time to block, so that the count of 0 shows nobody passes without a
  // signal.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken, 0);
  for (int expected = 1; expected <= 3; ++expected) {
    event.Signal();
    // The wait accepts more than expected, so a signal that wakes two threads ends it at once. The
    // exact comparison after the pause then reports the surplus.
    ASSERT_TRUE(WaitUntil([&] { return woken >= expected; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken, expected);
  }
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(event.WaitFor(0));
}

TEST(TZDBEvent, MinusOneWaitsWithoutLimit) {
  TZDBEvent event;
  std::thread signaller([&] {
    std::this_thread::sleep_for(30ms);
    event.Signal();
  });
  // The cast gives 4294967295, the largest 32-bit value. The wait has to outlast the 30 ms before
  // the signal.
  EXPECT_TRUE(event.WaitFor(static_cast<uint32_t>(-1)));
  signaller.join();
}

// ---------------------------------------------------------------------------------------------
// Timers

struct TickLog {
  std::atomic<int> ticks{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> wrongSender{false};
  std::atomic<bool> onCallerThread{false};
  // Taken when the log is constructed, so the log must be created on the thread that owns the
  // timer.
  uint32_t callerThread = platform::ThreadId();

  TZDBNotifyEvent<TZDBThreadTimer> Handler(TZDBThreadTimer* expected, std::chrono::milliseconds work = 0ms) {
    return [this, expected, work](TZDBThreadTimer* sender) {
      // fetch_add returns the count before the call: 0 for a lone call, 1 or more while another
      // one is still inside.
      if (inside.fetch_add(1) != 0) overlapped = true;
      if (sender != expected) wrongSender = true;
      if (platform::ThreadId() == callerThread) onCallerThread = true;
      if (work > 0ms) std::this_thread::sleep_for(work);
      // Raised after the sleep, so it counts finished work, while inside stays above 0 for the
      // whole sleep.
      ++ticks;
      inside.fetch_sub(1);
    };
  }
};

// Interval, enabled flag and handler must all be set for a thread to exist. The test completes the
// set with the interval, then takes away the handler and the flag in turn.
TEST(TZDBThreadTimer, StartsOnlyWithIntervalEnabledAndHandler) {
  TickLog log;
  TZDBThreadTimer timer;
  EXPECT_EQ(timer.GetInterval(), 1000u);
  EXPECT_FALSE(timer.GetEnabled());
  EXPECT_EQ(timer.GetThread(), nullptr);

  timer.SetInterval(0);
  timer.SetEnabled(true);
  timer.SetOnTimer(log.Handler(&timer));
  EXPECT_EQ(timer.GetThread(), nullptr);  // interval 0: no thread

  timer.SetInterval(500);
  ASSERT_NE(timer.GetThread(), nullptr);
  EXPECT_EQ(timer.GetThread()->GetInterval(), 500u);
  EXPECT_EQ(timer.GetThread()->GetTimer(), &timer);
  EXPECT_EQ(timer.GetThread()->GetPriority(), tpLower);

  timer.SetOnTimer(nullptr);
  EXPECT_EQ(timer.GetThread(), nullptr);
  timer.SetOnTimer(log.Handler(&timer));
  EXPECT_NE(timer.GetThread(), nullptr);
  timer.SetEnabled(false);
  EXPECT_EQ(timer.GetThread(), nullptr);
}

TEST(TZDBThreadTimer, OnlyRealChangesRestartTheThread) {
  TickLog log;
  TZDBThreadTimer timer;
  timer.SetOnTimer(log.Handler(&timer));
  timer.SetEnabled(true);
  ASSERT_NE(timer.GetThread(), nullptr);
  // The handle identifies the thread. A pointer could mislead, because a new thread object may get
  // the address of the freed one.
  const uint32_t first = timer.GetThread()->GetThreadHandle();

  timer.SetEnabled(true);
  // 1000 is already the default interval, so this changes nothing and the thread lives on.
  timer.SetInterval(1000);
  EXPECT_EQ(timer.GetThread()->GetThreadHandle(), first);

  timer.SetOnTimer(timer.GetOnTimer());  // the same handler again restarts it
  const uint32_t second = timer.GetThread()->GetThreadHandle();
  EXPECT_NE(second, first);
  timer.SetInterval(900);
  EXPECT_NE(timer.GetThread()->GetThreadHandle(), second);
}

TEST(TZDBThreadTimer, FiresOnItsOwnThreadWithoutOverlap) {
  TickLog log;
  TZDBThreadTimer timer;
  timer.SetInterval(5);
  timer.SetOnTimer(log.Handler(&timer, 15ms));  // slower than the period
  timer.SetEnabled(true);
  auto start = Clock::now();
  // The clock starts after the timer does, so only seven full waits are certain: 8 x 15 + 7 x 5 =
  // 155 ms.
  ASSERT_TRUE(WaitUntil([&] { return log.ticks >= 8; }));
  const auto elapsed = Clock::now() - start;
  timer.SetEnabled(false);
  // The period counts from the end of the previous call: at least 8 x (15 + 5) ms minus the first wait.
  EXPECT_GE(elapsed, 8 * 15ms + 7 * 5ms);
  EXPECT_FALSE(log.overlapped);
  EXPECT_FALSE(log.wrongSender);
  EXPECT_FALSE(log.onCallerThread);
}

TEST(TZDBThreadTimer, DestroyingWaitsForTheThreadAndStopsTheHandler) {
  TickLog log;
  auto timer = std::make_unique<TZDBThreadTimer>();
  timer->SetInterval(1);
  // The 10 ms of work keep the handler inside long enough for the poll below to catch it there.
  timer->SetOnTimer(log.Handler(timer.get(), 10ms));
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return log.inside > 0; }));  // destroy during a call
  timer.reset();
  EXPECT_EQ(log.inside, 0);
  const int ticks = log.ticks;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(log.ticks, ticks);
}

TEST(TZDBThreadTimer, StopIsPromptEvenWithALongInterval) {
  TickLog log;
  TZDBThreadTimer timer;
  timer.SetInterval(60000);
  timer.SetOnTimer(log.Handler(&timer));
  timer.SetEnabled(true);
  ASSERT_NE(timer.GetThread(), nullptr);
  auto start = Clock::now();
  timer.SetEnabled(false);
  // A stop that slept out the interval would take a minute, far above this bound.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(log.ticks, 0);
}

TEST(TZDBThreadTimer, AWriterCalledFromItsOwnHandlerRaisesInsteadOfHanging) {
  std::atomic<int> errors{0};
  std::atomic<int> calls{0};
  TZDBThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TZDBThreadTimer* sender) {
    ++calls;
    try {
      // Changing the interval would mean ending the thread that runs this very call, so the setter
      // raises instead of waiting for itself.
      sender->SetInterval(2);
    } catch (const EZDBRuntimeError&) {
      ++errors;
    }
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return errors >= 3; }));  // refused, and the timer runs on
  timer.SetEnabled(false);
  EXPECT_EQ(timer.GetThread(), nullptr);
  // Compared after the timer has stopped, when no call is halfway between the two counters. Every
  // call was refused.
  EXPECT_EQ(errors, calls);
  EXPECT_EQ(timer.GetInterval(), 1u);
}

TEST(TZDBTimerThread, SignalEndsTheThread) {
  std::atomic<int> ticks{0};
  TZDBThreadTimer timer;
  timer.SetOnTimer([&](TZDBThreadTimer*) { ++ticks; });
  {
    // Built directly, not by the timer, which is never enabled here and so has no thread of its
    // own.
    TZDBTimerThread thread(&timer, 60000);
    EXPECT_FALSE(thread.GetSuspended());
    thread.Stop();
    thread.WaitFor();
    EXPECT_TRUE(thread.GetFinished());
  }
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace zdb

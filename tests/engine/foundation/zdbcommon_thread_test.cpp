/*
 * Tests the thread wrapper, the critical section, the reader-writer lock and the small byte, hash
 * and atomic helpers. The thread tests share one subclass that takes its body as a function and
 * reports into a Log owned by the test, so results can be read after the thread object is gone.
 * Where a test needs another thread to get somewhere it polls with WaitUntil; where it shows that
 * nothing happens it sleeps briefly and checks again. The reader-writer tests first drive the free
 * functions on a bare atomic, where a positive value counts readers and -1 means one writer, and
 * then load the section class from several threads.
 */
#include "engine/foundation/zdbcommon_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "foundation_test_util.h"
#include "platform/sysinfo.h"

namespace zdb {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testutil::WaitUntil;

// Cuts to whole milliseconds, so 1.9 ms gives 1. The steady clock keeps the result independent of
// changes to the wall time.
int64_t ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// Threads

// A thread whose body is a function; records what happened to it.
class FuncThread final : public TZDBThread {
 public:
  // Kept outside the thread object because a thread may free itself before the test looks at the
  // results. It must outlive the thread, and its fields are atomic because the worker writes them
  // while the test polls.
  struct Log {
    std::atomic<int> executed{0};
    std::atomic<int> terminateCalls{0};
    std::atomic<uint32_t> terminateThreadId{0};
    std::atomic<bool> destroyed{false};
  };

  // AfterConstruction comes last because a thread created unsuspended has already started when the
  // constructor returns; the handler, FLog and FBody must be in place by then.
  FuncThread(bool createSuspended, Log& log, std::function<void(FuncThread&)> body)
      : TZDBThread(createSuspended), FLog(log), FBody(std::move(body)) {
    SetOnTerminate([this](TZDBThread* sender) {
      EXPECT_EQ(sender, this);
      // The id is taken inside the handler, so it tells which thread made the call. It is stored
      // before the count goes up, so whoever sees the new count also sees the id.
      FLog.terminateThreadId = platform::ThreadId();
      ++FLog.terminateCalls;
    });
    AfterConstruction();
  }
  // The wait has to happen in this destructor: once it is left, FBody and the Execute override are
  // gone, and a body still running would use them. Setting destroyed is the last use of the log
  // here, so a test that sees it may let the log go.
  ~FuncThread() override {
    TerminateAndWait();
    FLog.destroyed = true;
  }

  using TZDBThread::PausePoint;
  using TZDBThread::SetReturnValue;

 protected:
  // Counts before the body runs, so a test can wait for executed == 1 to know that the thread has
  // got past its start.
  void Execute() override {
    ++FLog.executed;
    // A null body gives a thread that ends at once; calling the empty function would throw
    // std::bad_function_call.
    if (FBody) FBody(*this);
  }

 private:
  Log& FLog;
  std::function<void(FuncThread&)> FBody;
};

// A thread created suspended has neither handle nor id until the first Resume, and WaitFor then
// hands back what the body passed to SetReturnValue.
TEST(TZDBThread, CreatedSuspendedStartsOnFirstResumeOnly) {
  FuncThread::Log log;
  FuncThread thread(true, log, [](FuncThread& t) { t.SetReturnValue(7); });
  EXPECT_EQ(thread.GetThreadHandle(), 0u);
  EXPECT_EQ(thread.GetThreadID(), 0u);
  EXPECT_TRUE(thread.GetSuspended());
  // Gives a thread that was started by mistake time to show up in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.executed, 0);

  thread.Resume();
  EXPECT_NE(thread.GetThreadHandle(), 0u);
  EXPECT_NE(thread.GetThreadID(), 0u);
  EXPECT_NE(thread.GetThreadID(), platform::ThreadId());
  EXPECT_FALSE(thread.GetSuspended());
  EXPECT_EQ(thread.WaitFor(), 7);
  EXPECT_EQ(log.executed, 1);
  EXPECT_TRUE(thread.GetFinished());

  // A second Resume does nothing: the count stays at 0, so one Suspend counts as suspended again.
  const uint32_t handle = thread.GetThreadHandle();
  thread.Resume();
  EXPECT_EQ(thread.GetThreadHandle(), handle);
  thread.Suspend();
  EXPECT_TRUE(thread.GetSuspended());
  EXPECT_EQ(log.executed, 1);
}

TEST(TZDBThread, CreatedNotSuspendedRunsAfterConstruction) {
  FuncThread::Log log;
  FuncThread thread(false, log, nullptr);
  EXPECT_FALSE(thread.GetSuspended());
  EXPECT_NE(thread.GetThreadHandle(), 0u);
  thread.WaitFor();
  EXPECT_EQ(log.executed, 1);
}

// Suspensions are counted: creation makes 1, Suspend makes 2, Resume goes back to 1 and starts
// nothing, and SetSuspended(false) acts as the second Resume, reaching 0 and starting the thread.
TEST(TZDBThread, SuspendedThreadsNeedOneResumePerSuspension) {
  FuncThread::Log log;
  FuncThread thread(true, log, nullptr);
  thread.Suspend();
  thread.Resume();
  EXPECT_EQ(thread.GetThreadHandle(), 0u);
  EXPECT_TRUE(thread.GetSuspended());
  thread.SetSuspended(false);
  EXPECT_NE(thread.GetThreadHandle(), 0u);
  thread.WaitFor();
  EXPECT_EQ(log.executed, 1);
}

// WaitFor on a thread that was never started returns 0 instead of blocking, and freeing such a
// thread calls neither Execute nor OnTerminate. The inner block ends the object before the log is
// read.
TEST(TZDBThread, FreedBeforeResumeNeverRuns) {
  FuncThread::Log log;
  {
    FuncThread thread(true, log, nullptr);
    EXPECT_EQ(thread.WaitFor(), 0);
  }
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(log.executed, 0);
  EXPECT_EQ(log.terminateCalls, 0);
}

// Unlike a thread that is never resumed, one terminated first and then resumed does go through its
// ending: the body is skipped, but OnTerminate is still called once.
TEST(TZDBThread, TerminateBeforeStartSkipsExecuteButStillEnds) {
  FuncThread::Log log;
  FuncThread thread(true, log, nullptr);
  thread.Terminate();
  thread.Resume();
  thread.WaitFor();
  EXPECT_EQ(log.executed, 0);
  EXPECT_EQ(log.terminateCalls, 1);
}

TEST(TZDBThread, OnTerminateRunsInTheEndingThreadAlsoAfterAnException) {
  for (bool throws : {false, true}) {
    FuncThread::Log log;
    // The return value is set before the throw, so WaitFor must give 3 in both rounds. The
    // exception has to stay inside the thread, since one leaving a thread function would end the
    // process.
    FuncThread thread(true, log, [throws](FuncThread& t) {
      t.SetReturnValue(3);
      if (throws) throw EZDBRuntimeError(u"boom");
    });
    thread.Resume();
    EXPECT_EQ(thread.WaitFor(), 3) << throws;
    EXPECT_EQ(log.terminateCalls, 1) << throws;
    EXPECT_EQ(log.terminateThreadId.load(), thread.GetThreadID()) << throws;
  }
}

TEST(TZDBThread, DestructorTerminatesAndWaitsForARunningThread) {
  FuncThread::Log log;
  std::atomic<bool> loopEnded{false};
  auto* thread = new FuncThread(true, log, [&loopEnded](FuncThread& t) {
    while (!t.GetTerminated()) std::this_thread::sleep_for(1ms);
    loopEnded = true;
  });
  thread->Resume();
  // Without this wait Terminate could come before the body starts; Execute would then be skipped
  // and loopEnded would stay false.
  ASSERT_TRUE(WaitUntil([&] { return log.executed == 1; }));
  delete thread;
  EXPECT_TRUE(loopEnded);
  EXPECT_EQ(log.terminateCalls, 1);
}

// After Resume the test touches only the log, since the object may be deleted at any moment. The
// log shows destroyed last, so the other two counts are final by then.
TEST(TZDBThread, FreeOnTerminateFreesItself) {
  FuncThread::Log log;
  auto* thread = new FuncThread(true, log, [](FuncThread&) { std::this_thread::sleep_for(5ms); });
  thread->SetFreeOnTerminate(true);
  thread->Resume();
  EXPECT_TRUE(WaitUntil([&] { return log.destroyed.load(); }));
  EXPECT_EQ(log.executed, 1);
  EXPECT_EQ(log.terminateCalls, 1);
}

TEST(TZDBThread, ThreadsThatFreeThemselvesAtOnceLeaveTheirStarterAlone) {
  // The body may end and free the object while Resume is still returning: Resume must not touch
  // the object by then (the address sanitizer sees it when it does).
  constexpr int kThreads = 200;
  // Each log has its own heap block, because the threads keep references to them while the vector
  // grows and moves its elements.
  std::vector<std::unique_ptr<FuncThread::Log>> logs;
  for (int i = 0; i < kThreads; ++i) {
    logs.push_back(std::make_unique<FuncThread::Log>());
    auto* thread = new FuncThread(true, *logs.back(), nullptr);
    thread->SetFreeOnTerminate(true);
    // Must be set before Resume, as the object may be gone afterwards.
    thread->SetPriority(i % 2 ? tpLower : tpNormal);
    thread->Resume();
  }
  for (auto& log : logs) EXPECT_TRUE(WaitUntil([&] { return log->destroyed.load(); }));
}

TEST(TZDBThread, TerminateLeavesAThreadThatFreesItselfAlone) {
  // A self-freeing thread that polls its flag may end and be gone as soon as Terminate has set it:
  // Terminate must not touch the object after that (the sanitizers see it when it does).
  constexpr int kThreads = 300;
  std::vector<std::unique_ptr<FuncThread::Log>> logs;
  for (int i = 0; i < kThreads; ++i) {
    logs.push_back(std::make_unique<FuncThread::Log>());
    auto* thread = new FuncThread(true, *logs.back(), [](FuncThread& self) {
      // Spins without sleeping, so that the thread ends as soon as possible after the flag is set
      // and the time Terminate has left to touch the object is shortest.
      while (!self.GetTerminated()) {
      }
    });
    thread->SetFreeOnTerminate(true);
    thread->Resume();
    // Makes sure that Terminate meets the polling loop and not a thread that has yet to enter its
    // body, which would skip the loop.
    ASSERT_TRUE(WaitUntil([&] { return logs.back()->executed.load() == 1; }));
    thread->Terminate();
  }
  for (auto& log : logs) EXPECT_TRUE(WaitUntil([&] { return log->destroyed.load(); }));
}

// Suspending a running thread is cooperative: the body goes on until it calls PausePoint and
// blocks there, so a body without pause points would not stop.
TEST(TZDBThread, SuspendPausesAtTheNextPausePointUntilResume) {
  FuncThread::Log log;
  std::atomic<int64_t> rounds{0};
  FuncThread thread(true, log, [&rounds](FuncThread& t) {
    while (!t.GetTerminated()) {
      t.PausePoint();
      ++rounds;
      std::this_thread::sleep_for(100us);
    }
  });
  thread.Resume();
  ASSERT_TRUE(WaitUntil([&] { return rounds > 10; }));

  thread.Suspend();
  EXPECT_TRUE(thread.GetSuspended());
  std::this_thread::sleep_for(20ms);  // at most one round may still be under way
  const int64_t paused = rounds;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rounds, paused);

  thread.Resume();
  EXPECT_FALSE(thread.GetSuspended());
  EXPECT_TRUE(WaitUntil([&] { return rounds > paused + 10; }));

  // Terminate frees a paused thread, so that its owner's wait ends.
  thread.Suspend();
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.GetFinished());
}

TEST(TZDBThread, WaitForFromItsOwnThreadRaisesInsteadOfHanging) {
  FuncThread::Log log;
  // A plain string is enough, because the test reads it only after WaitFor has seen the thread
  // end.
  std::string message;
  FuncThread thread(true, log, [&message](FuncThread& t) {
    try {
      t.WaitFor();
    } catch (const EZDBRuntimeError& e) {
      message = ToUtf8(e.GetMessage());
    }
  });
  thread.Resume();
  thread.WaitFor();
  EXPECT_EQ(message, "Thread error: " + std::string(strerror(EDEADLK)) + " (" + std::to_string(EDEADLK) + ")");
}

// Code 0 means success and raises nothing. The expected text uses the Linux number and wording for
// EAGAIN.
TEST(TZDBThread, ThreadErrorText) {
  EXPECT_NO_THROW(RaiseThreadError(0));
  try {
    RaiseThreadError(EAGAIN);
    FAIL() << "no error raised";
  } catch (const EZDBRuntimeError& e) {
    EXPECT_EQ(e.GetMessage(), u"Thread error: Resource temporarily unavailable (11)");
  }
}

TEST(TZDBThread, PriorityBecomesTheThreadsNiceValue) {
  // getpriority may return -1 as a valid nice value, so errno has to be cleared first and checked
  // afterwards to tell an error apart.
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  ASSERT_EQ(errno, 0);
  FuncThread::Log log;
  // The body keeps running because the nice value can be looked up only while the thread exists.
  FuncThread thread(true, log, [](FuncThread& t) {
    while (!t.GetTerminated()) std::this_thread::sleep_for(1ms);
  });
  thread.SetPriority(tpLower);  // applied when it starts
  thread.Resume();
  // On Linux the nice value belongs to the single thread, so its thread id can be passed where a
  // process id is expected.
  auto niceOf = [&] { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread.GetThreadID())); };
  EXPECT_EQ(niceOf(), std::min(base + 1, 19));
  thread.SetPriority(tpIdle);
  EXPECT_EQ(thread.GetPriority(), tpIdle);
  // 19 is the highest nice value, so the sum is capped: a base of 0 gives 15, a base of 10 gives
  // 19 and not 25. Both priorities used here only raise the value, which needs no privilege.
  EXPECT_EQ(niceOf(), std::min(base + 15, 19));
  thread.Terminate();
  thread.WaitFor();
}

// ---------------------------------------------------------------------------------------------
// Critical section

TEST(TZDBCriticalSection, ReentrantForItsOwnerExclusiveForOthers) {
  TZDBCriticalSection section;
  // Two calls from the same thread must not block each other, and each needs its own Leave: the
  // first brings the hold from 2 to 1, the second frees the section for the other thread.
  section.Enter();
  section.Enter();
  std::atomic<bool> otherEntered{false};
  std::thread other([&] {
    section.Enter();
    otherEntered = true;
    section.Leave();
  });
  section.Leave();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(otherEntered);  // still held once
  section.Leave();
  other.join();
  EXPECT_TRUE(otherEntered);
}

// ---------------------------------------------------------------------------------------------
// Reader-writer counters and section

TEST(ReadWriteCounter, BlockedRequestsGiveUpAfterWaitCount) {
  std::atomic<int32_t> counter{1};  // one reader
  auto start = Clock::now();
  // The large wait time makes a sleep show up: a single one would most likely push the total over
  // the 1000 ms limit below.
  EXPECT_FALSE(BeginWriteCounter(counter, 1, 5000));
  EXPECT_FALSE(BeginWriteCounter(counter, 2, 5000));  // the first two attempts never sleep
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_EQ(counter, 1);

  counter = -1;  // one writer
  EXPECT_FALSE(BeginReadCounter(counter, 2, 5000));
  EXPECT_FALSE(BeginWriteCounter(counter, 2, 5000));
  EXPECT_EQ(counter, -1);
}

TEST(ReadWriteCounter, LaterAttemptsSleepBelowFourTimesWaitTime) {
  // WaitCount 5, WaitTime 3: three sleeps per call, each in 0..11 ms (mean 5.5). Over 20 calls the
  // sleeps add up to about 330 ms; far below that means no sleeping, far above too long a sleep.
  std::atomic<int32_t> counter{1};
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(BeginWriteCounter(counter, 5, 3));
  const int64_t elapsed = ElapsedMs(start);
  // The limits are wide on purpose: 60 random sleeps averaging 5.5 ms practically never add up to
  // as little as 120 ms, and the upper limit leaves room for a busy machine.
  EXPECT_GT(elapsed, 120);
  EXPECT_LT(elapsed, 3000);
}

// Each release works only in its own state: EndReadCounter needs a positive counter,
// EndWriteCounter needs -1. Otherwise they return false and leave the value alone, so an unmatched
// release cannot turn 0 into -1 or free the other side's hold.
TEST(ReadWriteCounter, StatesAndReleases) {
  std::atomic<int32_t> counter{0};
  EXPECT_TRUE(BeginReadCounter(counter, 1, 0));
  EXPECT_TRUE(BeginReadCounter(counter, 1, 0));
  EXPECT_EQ(counter, 2);
  EXPECT_FALSE(BeginWriteCounter(counter, 1, 0));
  EXPECT_FALSE(EndWriteCounter(counter));  // readers hold it
  EXPECT_EQ(counter, 2);
  EXPECT_TRUE(EndReadCounter(counter));
  EXPECT_TRUE(EndReadCounter(counter));
  EXPECT_EQ(counter, 0);
  EXPECT_FALSE(EndReadCounter(counter));  // nothing to release
  EXPECT_EQ(counter, 0);
  EXPECT_FALSE(EndWriteCounter(counter));

  EXPECT_TRUE(BeginWriteCounter(counter, 1, 0));
  EXPECT_EQ(counter, -1);
  EXPECT_FALSE(EndReadCounter(counter));
  EXPECT_EQ(counter, -1);
  EXPECT_TRUE(EndWriteCounter(counter));
  EXPECT_EQ(counter, 0);
}

TEST(ReadWriteCounter, UnlimitedWaitEndsWhenTheHolderLeaves) {
  std::atomic<int32_t> counter{1};
  std::thread reader([&] {
    std::this_thread::sleep_for(30ms);
    EndReadCounter(counter);
  });
  // A wait count of -1 sets no limit on the attempts, so the call returns only after the reader
  // has taken the counter from 1 to 0.
  EXPECT_TRUE(BeginWriteCounter(counter, -1, 1));
  EXPECT_EQ(counter, -1);
  reader.join();
}

TEST(TZDBReadWriteSection, ReadersAndWritersHammering) {
  TZDBReadWriteSection section;
  // Guarded by the section, deliberately plain: a writer changes both, a reader must see them equal.
  int64_t first = 0;
  int64_t second = 0;
  std::atomic<int> writersInside{0};
  std::atomic<int> maxReadersSeen{0};
  std::atomic<bool> failed{false};
  constexpr int kReaders = 6;
  constexpr int kWriters = 2;
  constexpr int kRounds = 3000;

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        section.BeginWrite(0);
        // fetch_add returns the count before this writer, so anything but 0 means that a second
        // writer is inside.
        if (writersInside.fetch_add(1) != 0 || section.GetValue() != -1) failed = true;
        ++first;
        ++second;
        // Must come before EndWrite; otherwise the next holder could enter and still find this
        // writer counted.
        writersInside.fetch_sub(1);
        section.EndWrite();
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        section.BeginRead(0);
        const int32_t holders = section.GetValue();
        // The reader counts itself, so the value is at least 1 while it holds the section. Unequal
        // numbers would mean that it saw a writer halfway through its change.
        if (holders < 1 || writersInside != 0 || first != second) failed = true;
        int seen = maxReadersSeen;
        while (holders > seen && !maxReadersSeen.compare_exchange_weak(seen, holders)) {
        }
        section.EndRead();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  // Two writers with 3000 rounds each give 6000; a smaller number would mean that increments were
  // lost because writers overlapped.
  EXPECT_EQ(first, int64_t{kWriters} * kRounds);
  EXPECT_EQ(second, first);
  EXPECT_EQ(section.GetValue(), 0);
}

// Attempt 0 returns the wait time itself, attempt 1 a random value below it, and attempt 5 one
// below four times it: with 3 that is 0 to 2 and 0 to 11. A wait time of 0 gives 0.
TEST(RandomBackoff, Ranges) {
  EXPECT_EQ(RandomBackoff(0, 3), 3u);
  EXPECT_EQ(RandomBackoff(0, 0), 0u);
  EXPECT_EQ(RandomBackoff(4, 0), 0u);
  std::set<uint32_t> first;
  std::set<uint32_t> later;
  // With 2000 draws the chance of missing one of the twelve values is negligible, so the sets can
  // be compared exactly.
  for (int i = 0; i < 2000; ++i) {
    first.insert(RandomBackoff(1, 3));
    later.insert(RandomBackoff(5, 3));
  }
  EXPECT_EQ(first, (std::set<uint32_t>{0, 1, 2}));
  EXPECT_EQ(*later.begin(), 0u);
  EXPECT_EQ(*later.rbegin(), 11u);
  EXPECT_EQ(later.size(), 12u);
}

// ---------------------------------------------------------------------------------------------
// Small helpers

TEST(SmallHelpers, RoundUpToMultiple) {
  // 4098 lies above 16 * 256 = 4096, so it goes to 17 * 256 = 4352, while exact multiples stay.
  // Negative values are pinned too: -5 with step 4 gives 0, not -4, and -8 stays -8.
  struct Case { int32_t value, step, expected; };
  const Case cases[] = {
      {4098, 256, 4352}, {4096, 256, 4096}, {0, 256, 0},  {1, 128, 128},
      {129, 128, 256},   {128, 128, 128},   {-5, 4, 0},   {-8, 4, -8},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundUpToMultiple(c.value, c.step), c.expected) << c.value << "," << c.step;
  // The value does not fit in 32 bits, so this covers the 64-bit form: 1220704 * 4096 =
  // 5000003584.
  EXPECT_EQ(RoundUpToMultiple(int64_t{5000000001}, int64_t{4096}), int64_t{5000003584});
}

TEST(SmallHelpers, CompareBuffersAndBytes) {
  // The first differing byte decides, whatever the lengths; if one side is a prefix of the other,
  // the shorter one is smaller. Results are exactly -1, 0 or 1, which lets the swapped call be
  // checked by negation.
  struct Case { TZDBBytes left, right; int32_t expected; };
  const Case cases[] = {
      {{0x01, 0x02}, {0x01, 0x02, 0x03}, -1},
      {{0x02}, {0x01, 0xFF}, 1},
      {{0x80}, {0x7F}, 1},  // unsigned bytes
      {{0x01, 0x02}, {0x01, 0x02}, 0},
      {{}, {}, 0},
      {{}, {0x00}, -1},
      {{0x00, 0x00}, {0x00}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareBytes(c.left, c.right), c.expected);
    EXPECT_EQ(CompareBuffers(c.left.data(), BytesLength(c.left), c.right.data(), BytesLength(c.right)), c.expected);
    EXPECT_EQ(CompareBytes(c.right, c.left), -c.expected);
  }
}

TEST(SmallHelpers, CopyIntoBytes) {
  const uint8_t source[] = {1, 2, 3, 4, 5};
  TZDBBytes dest(6, 0xEE);
  // The fourth argument is the count and the fifth the index in dest: three bytes from source[1]
  // on, 2 3 4, land in dest[2] to dest[4].
  CopyIntoBytes(source, 1, dest, 3, 2);
  EXPECT_EQ(dest, (TZDBBytes{0xEE, 0xEE, 2, 3, 4, 0xEE}));
  // A zero or negative count copies nothing and is not an error.
  CopyIntoBytes(source, 0, dest, 0, 0);
  CopyIntoBytes(source, 0, dest, -2, 0);
  EXPECT_EQ(dest, (TZDBBytes{0xEE, 0xEE, 2, 3, 4, 0xEE}));
  TZDBBytes empty;
  // An empty destination is left alone without an exception, although three bytes would not fit.
  CopyIntoBytes(source, 0, empty, 3, 0);
  EXPECT_TRUE(empty.empty());
  // A range past the end of Dest is refused before anything is written.
  EXPECT_THROW(CopyIntoBytes(source, 0, dest, 3, 4), std::out_of_range);
  // A negative index is refused as well. The call before it asks for 4 + 3 = 7 bytes in a
  // destination of 6.
  EXPECT_THROW(CopyIntoBytes(source, 0, dest, 1, -1), std::out_of_range);
  EXPECT_EQ(dest, (TZDBBytes{0xEE, 0xEE, 2, 3, 4, 0xEE}));
}

TEST(SmallHelpers, ZeroFills) {
  TZDBBytes bytes(5, 0xFF);
  // The arguments are start index and count, and for the wider types both are in elements, not
  // bytes.
  ZeroBytes(bytes, 1, 3);
  EXPECT_EQ(bytes, (TZDBBytes{0xFF, 0, 0, 0, 0xFF}));
  std::vector<uint16_t> words(4, 0xFFFF);
  ZeroWords(words, 2, 2);
  EXPECT_EQ(words, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0, 0}));
  std::vector<uint32_t> longWords(3, 0xFFFFFFFF);
  ZeroLongWords(longWords, 0, 1);
  EXPECT_EQ(longWords, (std::vector<uint32_t>{0, 0xFFFFFFFF, 0xFFFFFFFF}));
  ZeroLongWords(longWords, 0, 0);
  EXPECT_EQ(longWords[1], 0xFFFFFFFFu);
  TZDBBytes empty;
  // As with CopyIntoBytes, an empty array is accepted whatever the count, while a non-empty one
  // that is too short raises: below, 3 + 2 = 5 words are asked of 4.
  ZeroBytes(empty, 0, 4);
  EXPECT_THROW(ZeroWords(words, 3, 2), std::out_of_range);
  EXPECT_THROW(ZeroBytes(bytes, -1, 1), std::out_of_range);
}

TEST(SmallHelpers, FreeAndNilClearsTheVariableBeforeFreeing) {
  // Looks at the caller's variable from inside the destructor, so sawNil becomes true only if the
  // variable was cleared before the object was deleted.
  struct Probe {
    Probe** variable;
    bool* sawNil;
    ~Probe() { *sawNil = *variable == nullptr; }
  };
  bool sawNil = false;
  Probe* probe = nullptr;
  probe = new Probe{&probe, &sawNil};
  FreeAndNilObject(probe);
  EXPECT_EQ(probe, nullptr);
  EXPECT_TRUE(sawNil);
  FreeAndNilObject(probe);  // nil is allowed

  auto owned = std::make_unique<int>(5);
  FreeAndNilObject(owned);
  EXPECT_EQ(owned, nullptr);
}

TEST(SmallHelpers, AtomicCounters) {
  std::atomic<int32_t> value{5};
  EXPECT_EQ(AtomicIncrement(value), 6);
  EXPECT_EQ(AtomicDecrement(value), 5);
  // The new value comes before the expected one. The old value is returned either way, so a caller
  // learns whether the exchange took place by comparing the result with what it expected.
  EXPECT_EQ(AtomicCompareExchange(value, 9, 4), 5);  // no match: unchanged
  EXPECT_EQ(value, 5);
  EXPECT_EQ(AtomicCompareExchange(value, 9, 5), 5);
  EXPECT_EQ(value, 9);

  std::atomic<int32_t> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        AtomicIncrement(shared);
        // Odd rounds undo their increment, so each thread adds 10000 - 5000 = 5000.
        if (i % 2) AtomicDecrement(shared);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared, 4 * 5000);
}

TEST(SmallHelpers, RaiseAbortError) {
  try {
    RaiseAbortError(u"Invalid backup file");
    FAIL() << "no error raised";
  } catch (const EZDBAbortException& e) {
    EXPECT_EQ(e.GetMessage(), u"Invalid backup file");
  }
}

// The published 32-bit MurmurHash2, over any bytes.
uint32_t MurmurHash2(const uint8_t* data, size_t length, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995;
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    uint32_t k;
    // memcpy reads the word without needing data to be aligned.
    std::memcpy(&k, data, 4);  // little-endian host
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    length -= 4;
  }
  // Takes the one to three bytes left over. The cases fall through so that all of them are mixed
  // in before the single multiplication; with nothing left, h stays as it is.
  switch (length) {
    case 3: h ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

TEST(SmallHelpers, HashBufferNumberIsMurmurHash2) {
  // Fixed results tie the hash down independently of the function above, so a mistake shared by
  // both implementations would still show.
  EXPECT_EQ(HashBufferNumber(0), 0xADDF6EF3u);
  EXPECT_EQ(HashBufferNumber(1), 0x7882D4B9u);
  for (uint32_t value : {2u, 255u, 256u, 4096u, 123456789u, 0x80000000u, 0xFFFFFFFFu}) {
    // Lowest byte first, so that the little-endian read in MurmurHash2 gives back the same number:
    // 256 becomes 00 01 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    EXPECT_EQ(HashBufferNumber(value), MurmurHash2(bytes, 4, 0xC58F1A7B)) << value;
  }
}

}  // namespace
}  // namespace zdb

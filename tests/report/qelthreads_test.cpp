/*
 * Tests the process-wide list of thread records with real threads that start, name themselves and
 * end. Records are kept under the kernel's thread id and hold name, creator and class;
 * DescribeThread turns them into text, or into the plain "thread $id" when it finds no record or
 * cannot get the list in time. The list outlives each test and later records clear ended threads
 * from it, so the tests clear the ids they use and restore the clean-up setting.
 */
#include "report/qelthreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sysinfo.h"

namespace {

using qel::WStr;

std::string Utf8(const WStr& s) { return qel::WideStrToUtf8(s); }

// A record with nothing in it removes the entry. The tests need this because the list is shared
// and the system may give an old id to a new thread.
void Clear(uint32_t id) { qel::RecordThreadInfo(id, qel::TThreadHandle(), WStr(), 0, 0, WStr()); }

WStr Hex(uint32_t id) { return u"$" + qel::UIntToHexW(id); }

// A thread that stays alive until the object goes away; its kernel id is known at once.
class TParkedThread {
 public:
  // Returns only when the new thread has stored its id, so Id() needs no lock afterwards. The
  // thread notifies while it holds the lock, and its own wait then releases it; if it ran first,
  // the predicate is already true and the constructor does not block.
  TParkedThread() {
    FThread = std::thread([this] {
      std::unique_lock<std::mutex> lock(FLock);
      FId = platform::ThreadId();
      FChanged.notify_all();
      FChanged.wait(lock, [this] { return FRelease; });
    });
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FId != 0; });
  }
  ~TParkedThread() { End(); }
  void End() {
    // Makes a second call harmless: a test may end the thread early, and the destructor calls this
    // again.
    if (!FThread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Set under the lock, so the change cannot slip between the thread's check of the predicate
      // and its wait, which would lose the wake-up and hang the join.
      FRelease = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  uint32_t Id() const { return FId; }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  uint32_t FId = 0;
  bool FRelease = false;
  std::thread FThread;
};

TEST(QelThreads, ListAndHandles) {
  TParkedThread other;
  const std::vector<uint32_t> ids = qel::ListOwnThreadIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), platform::ThreadId()), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), other.Id()), ids.end());
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // Opened while the thread lives, since an ended id can no longer be opened; the handle then
  // still tells that the thread has ended.
  const qel::TThreadHandle handle = qel::OpenThreadHandle(other.Id());
  ASSERT_TRUE(handle);
  EXPECT_FALSE(qel::ThreadHasEnded(handle));
  const uint32_t ended = other.Id();
  other.End();
  EXPECT_TRUE(qel::ThreadHasEnded(handle));
  const std::vector<uint32_t> after = qel::ListOwnThreadIds();
  EXPECT_EQ(std::find(after.begin(), after.end(), ended), after.end());
  EXPECT_FALSE(qel::OpenThreadHandle(ended));
  // An empty handle counts as ended.
  EXPECT_TRUE(qel::ThreadHasEnded(qel::TThreadHandle()));
}

TEST(QelThreads, DescribeTexts) {
  TParkedThread t;
  const uint32_t id = t.Id();
  const WStr plain = u"thread " + Hex(id);
  struct Case {
    const char16_t* name;
    const char16_t* className;
    bool showAll;
    WStr expected;
  };
  // A name hides the class. The name "-" hides the thread, and with showAll it is described as if
  // unnamed, with its class. The three constant names are hidden as well, but showAll gives them
  // like ordinary names.
  const Case cases[] = {
      {u"worker", u"", false, u"worker (" + Hex(id) + u")"},
      {u"worker", u"TWorker", true, u"worker (" + Hex(id) + u")"},
      {u"-", u"", false, u""},
      {u"-", u"", true, plain},
      {u"-", u"TWorker", true, plain + u" (TWorker)"},
      {qel::kAntiFreezeThreadName, u"", false, u""},
      {qel::kHandleExceptionThreadName, u"", false, u""},
      {qel::kTraceProcessThreadName, u"", false, u""},
      {qel::kTraceProcessThreadName, u"", true, WStr(qel::kTraceProcessThreadName) + u" (" + Hex(id) + u")"},
      {u"qelExcept - Something else", u"", false, u"qelExcept - Something else (" + Hex(id) + u")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name) + " / " + Utf8(c.className) + (c.showAll ? " / all" : ""));
    // Recording merges into an existing entry, so without this a value from the previous case
    // could remain.
    Clear(id);
    qel::RecordThreadInfo(id, qel::TThreadHandle(), c.name, 0, 0, c.className);
    EXPECT_EQ(Utf8(qel::DescribeThread(id, c.showAll)), Utf8(c.expected));
  }
  // Unnamed, with only a creator and class recorded.
  Clear(id);
  qel::RecordThreadInfo(id, qel::TThreadHandle(), WStr(), platform::ThreadId(), 0x1234, u"TWorker");
  uintptr_t creator = 0;
  uint32_t creatorId = 0;
  WStr text;
  // This overload also returns the recorded creator address and the creator's thread id.
  qel::DescribeThread(id, false, creator, text, creatorId);
  EXPECT_EQ(Utf8(text), Utf8(plain + u" (TWorker)"));
  EXPECT_EQ(creator, 0x1234u);
  EXPECT_EQ(creatorId, platform::ThreadId());
  // Unknown threads: the plain text, no creator.
  Clear(id);
  // The outputs still hold the values of the call before; they must be overwritten with 0, not
  // left as they are.
  qel::DescribeThread(id, false, creator, text, creatorId);
  EXPECT_EQ(Utf8(text), Utf8(plain));
  EXPECT_EQ(creator, 0u);
  EXPECT_EQ(creatorId, 0u);
  EXPECT_EQ(Hex(0x1a2b), u"$1a2b");
}

TEST(QelThreads, NamingAgainKeepsCreatorAndClass) {
  TParkedThread t;
  const uint32_t id = t.Id();
  Clear(id);
  qel::RecordThreadInfo(id, qel::TThreadHandle(), u"first", 77, 0xABCD, u"TWorker");
  // Replaces the name alone, so 0xABCD and 77 must still be there.
  qel::SetThreadName(id, u"second");
  uintptr_t creator = 0;
  uint32_t creatorId = 0;
  WStr text;
  qel::DescribeThread(id, true, creator, text, creatorId);
  EXPECT_EQ(Utf8(text), Utf8(u"second (" + Hex(id) + u")"));
  EXPECT_EQ(creator, 0xABCDu);
  EXPECT_EQ(creatorId, 77u);
  // A new creator replaces the old one with its id; the name stays.
  qel::RecordThreadInfo(id, qel::TThreadHandle(), WStr(), 88, 0x5555, WStr());
  qel::DescribeThread(id, true, creator, text, creatorId);
  EXPECT_EQ(Utf8(text), Utf8(u"second (" + Hex(id) + u")"));
  EXPECT_EQ(creator, 0x5555u);
  EXPECT_EQ(creatorId, 88u);
  // Clearing forgets everything.
  Clear(id);
  qel::DescribeThread(id, true, creator, text, creatorId);
  EXPECT_EQ(creator, 0u);
  EXPECT_EQ(Utf8(text), Utf8(u"thread " + Hex(id)));
}

TEST(QelThreads, ThreadsOfNobodyAreNotRecorded) {
  uint32_t ended = 0;
  // Joined at once, so the id belongs to a thread that has already ended when it is named below.
  std::thread([&] { ended = platform::ThreadId(); }).join();
  const size_t before = qel::ThreadNameCount();
  qel::SetThreadName(ended, u"ghost");
  EXPECT_EQ(qel::ThreadNameCount(), before);
  EXPECT_EQ(Utf8(qel::DescribeThread(ended)), Utf8(u"thread " + Hex(ended)));
}

TEST(QelThreads, EndedThreadsAreClearedByLaterRecords) {
  uint32_t ended = 0;
  {
    TParkedThread t;
    ended = t.Id();
    // Must happen inside the block, while the thread is alive, because an ended thread would not
    // be recorded at all.
    qel::SetThreadName(ended, u"short-lived");
    EXPECT_EQ(Utf8(qel::DescribeThread(ended)), Utf8(u"short-lived (" + Hex(ended) + u")"));
  }
  const uint32_t self = platform::ThreadId();
  // Each record clears one ended thread; a few are enough for whatever earlier tests left.
  for (int i = 0; i < 64; ++i) qel::SetThreadName(self, u"main");
  EXPECT_EQ(Utf8(qel::DescribeThread(ended)), Utf8(u"thread " + Hex(ended)));
  Clear(self);

  // With the clean-up switched off the node stays.
  qel::SetThreadNameCleanup(false);
  {
    TParkedThread t;
    ended = t.Id();
    qel::SetThreadName(ended, u"kept");
  }
  // Eight records would normally be enough to clear this one ended thread; with the clean-up off,
  // its entry must remain.
  for (int i = 0; i < 8; ++i) qel::SetThreadName(self, u"main");
  EXPECT_EQ(Utf8(qel::DescribeThread(ended)), Utf8(u"kept (" + Hex(ended) + u")"));
  // The switch applies to the whole process, so later tests depend on it being on again.
  qel::SetThreadNameCleanup(true);
  Clear(ended);
  Clear(self);
}

TEST(QelThreads, ABusyListGivesThePlainTextWithinItsWait) {
  const uint32_t self = platform::ThreadId();
  qel::RecordThreadInfo(self, qel::TThreadHandle(), u"main", 5, 0x99, WStr());
  WStr text;
  // Start at 1, so that the zeros expected below prove that the call wrote them.
  uintptr_t creator = 1;
  uint32_t creatorId = 1;
  std::chrono::milliseconds took{};
  {
    // The describing call runs in a second thread because a timed_mutex must not be locked again
    // by its owner. The join inside the block keeps the lock held for the whole call.
    std::lock_guard<std::timed_mutex> hold(qel::ThreadNameListLock());
    std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      qel::DescribeThread(self, false, creator, text, creatorId);
      took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }).join();
  }
  EXPECT_EQ(Utf8(text), Utf8(u"thread " + Hex(self)));
  EXPECT_EQ(creator, 0u);
  EXPECT_EQ(creatorId, 0u);
  // The lower bound shows that the call waited for the list, the generous upper one that it gave
  // up instead of blocking.
  EXPECT_GE(took.count(), 45);
  EXPECT_LT(took.count(), 5000);
  // With the lock free again the record is found unchanged: the failed attempt did not harm it.
  EXPECT_EQ(Utf8(qel::DescribeThread(self)), Utf8(u"main (" + Hex(self) + u")"));
  Clear(self);
}

// Threads come and go, name themselves and describe each other while others list and describe.
TEST(QelThreads, StressNamingWhileThreadsComeAndGo) {
  std::atomic<bool> stop{false};
  std::atomic<int> described{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The ids are a snapshot, so a thread may end before it is described. With showAll the
        // text is never empty even then.
        for (uint32_t id : qel::ListOwnThreadIds()) {
          const WStr text = qel::DescribeThread(id, true);
          EXPECT_FALSE(text.empty());
          described.fetch_add(1);
        }
      }
    });
  std::vector<std::thread> spawners;
  // Each spawner joins a worker before starting the next, so at most four workers live at once,
  // 160 in total. The index s is copied because the loop moves on while the threads run.
  for (int s = 0; s < 4; ++s)
    spawners.emplace_back([s] {
      const uint32_t parent = platform::ThreadId();
      for (int i = 0; i < 40; ++i) {
        std::thread([&] {
          const uint32_t me = platform::ThreadId();
          qel::RecordThreadInfo(me, qel::TThreadHandle(), u"w" + qel::IntToDecW(s * 100 + i), parent,
                                0x1000 + static_cast<uintptr_t>(i), u"TWorker");
          // Renaming must keep the creator data recorded just before, even while other threads use
          // the list.
          qel::SetThreadName(me, u"renamed");
          uintptr_t creator = 0;
          uint32_t creatorId = 0;
          WStr text;
          qel::DescribeThread(me, false, creator, text, creatorId);
          // On a loaded machine the list may stay busy beyond the describer's wait: then the plain
          // text without creator is the answer.
          if (text == u"thread $" + qel::UIntToHexW(me)) {
            EXPECT_EQ(creator, 0u);
          } else {
            EXPECT_EQ(text, u"renamed ($" + qel::UIntToHexW(me) + u")");
            EXPECT_EQ(creatorId, parent);
            EXPECT_EQ(creator, 0x1000 + static_cast<uintptr_t>(i));
          }
        }).join();
      }
    });
  // The spawners are joined first so that the readers run during all their work; only then are the
  // readers told to stop.
  for (std::thread& t : spawners) t.join();
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_GT(described.load(), 0);
  // Every worker has ended: records clear them one by one until only live threads are named.
  const uint32_t self = platform::ThreadId();
  // One record clears one ended thread, so 400 leave room for the 160 workers and for entries from
  // earlier tests.
  for (int i = 0; i < 400; ++i) qel::SetThreadName(self, u"main");
  EXPECT_LE(qel::ThreadNameCount(), qel::ListOwnThreadIds().size());
  Clear(self);
}

TEST(QelThreads, ProcessLocksFollowTheModuleState) {
  EXPECT_FALSE(qel::ProcessLocksHeld(0));
  // While this flag is set the locks are reported as held. It is process-wide state, so it is
  // switched off again before the last check.
  qel::SetModuleInitOrFinal(true);
  EXPECT_TRUE(qel::ProcessLocksHeld(250));
  qel::SetModuleInitOrFinal(false);
  EXPECT_FALSE(qel::ProcessLocksHeld(250));
}

}  // namespace

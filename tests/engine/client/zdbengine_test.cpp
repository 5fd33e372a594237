// Engine manager: versions, file managers, the session table and its locks, timestamps.

#include "engine/client/zdbengine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdberror.h"
#include "tests/engine/client/engine_test_session.h"

namespace zdb {
namespace {

using clienttest::TEngineTestSession;

// A session registered in Engine's table, which owns it from now on.
TEngineTestSession* NewSession(TZDBEngineManager& Engine, bool AcquireLock = false, bool UserSession = true,
                               int* Freed = nullptr) {
  // The unique_ptr gives up the session because the engine frees it, either in Close or in its
  // destructor. The returned pointer is valid only until then, and a Freed counter has to outlive
  // the engine.
  return std::make_unique<TEngineTestSession>(Engine, AcquireLock, UserSession, Freed).release();
}

TEST(EngineManager, VersionsAndFileManagers) {
  TZDBEngineManager engine;
  EXPECT_EQ(engine.GetVersion().Raw, 22400);
  EXPECT_EQ(engine.GetBuildNumber(), 3);
  EXPECT_EQ(engine.GetCatalogVersion().Raw, 20500);
  EXPECT_FALSE(engine.GetOpened());

  // The expectations compare addresses, so they prove which of the four managers is chosen and not
  // merely that it behaves alike.
  TZDBFileManager* memoryDb = &engine.GetMemoryDatabaseFileManager();
  TZDBFileManager* memory = &engine.GetMemoryFileManager();
  TZDBFileManager* os = &engine.GetOSFileManager();
  TZDBFileManager* large = &engine.GetLargeOSFileManager();
  struct Case {
    bool InMemory;
    const char16_t* Name;
    bool Large;
    TZDBFileManager* Expected;
  };
  // The rows show an order of precedence. The in-memory flag wins even over the name
  // Configuration. Next come the two special names, which go to the memory manager whatever the
  // large-file flag says. Only an ordinary name such as Sales lets that flag choose between the
  // two OS managers.
  const Case cases[] = {
      {true, u"Sales", false, memoryDb},       {true, u"Configuration", true, memoryDb},
      {false, u"configuration", false, memory}, {false, u"__CURSOR__CACHE", true, memory},
      {false, u"Sales", false, os},            {false, u"Sales", true, large},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(&engine.GetFileManagerForDatabase(c.InMemory, c.Name, c.Large), c.Expected) << ToUtf8(c.Name);
  }
  // The same through the catalog's definitions.
  TZDBDatabaseContainer database(nullptr);
  // The large-file flag is true in all three database calls, but it decides only the last one,
  // where the database is neither in memory nor specially named.
  database.SetName(u"Configuration");
  EXPECT_EQ(&engine.GetFileManagerForDatabase(database, true), memory);
  database.SetInMemory(true);
  EXPECT_EQ(&engine.GetFileManagerForDatabase(database, true), memoryDb);
  database.SetInMemory(false);
  database.SetName(u"Sales");
  EXPECT_EQ(&engine.GetFileManagerForDatabase(database, true), large);
  TZDBStore store(nullptr);
  // A store built without an owner falls through to the plain OS manager when large files are off.
  EXPECT_EQ(&engine.GetFileManagerForStore(store, false), os);

  // The first argument asks for a configuration in memory and overrides the large-file flag, which
  // is also true here.
  EXPECT_EQ(&engine.GetConfigFileManager(true, true), memory);
  EXPECT_EQ(&engine.GetConfigFileManager(false, false), os);
  EXPECT_EQ(&engine.GetConfigFileManager(false, true), large);
  EXPECT_EQ(&engine.GetFileManagerForStore(false), os);
  EXPECT_EQ(&engine.GetFileManagerForStore(true), large);

  // The plain manager has the same limit for file size and for locking. The large one allows files
  // of 1000000000000 but locks only up to 128000000000. All four numbers exceed 32 bits signed,
  // hence the LL suffixes.
  EXPECT_EQ(engine.GetOSFileManager().GetMaximumFileSize(), 4000000000LL);
  EXPECT_EQ(engine.GetOSFileManager().GetMaximumLockedFileSize(), 4000000000LL);
  EXPECT_EQ(engine.GetLargeOSFileManager().GetMaximumFileSize(), 1000000000000LL);
  EXPECT_EQ(engine.GetLargeOSFileManager().GetMaximumLockedFileSize(), 128000000000LL);
  EXPECT_FALSE(engine.GetOSFileManager().GetExclusiveFileAccess());
  // The setting is written after both OS managers were fetched and checked, and it must reach each
  // of them without the engine being opened again.
  engine.GetSettings().SetExclusiveFileAccess(true);
  EXPECT_TRUE(engine.GetOSFileManager().GetExclusiveFileAccess());
  EXPECT_TRUE(engine.GetLargeOSFileManager().GetExclusiveFileAccess());
}

TEST(EngineManager, TimestampsStrictlyIncrease) {
  TZDBEngineManager engine;
  const int64_t first = engine.GetNextTimeStamp();
  // The clock is read after the timestamp was taken and may have moved on by then; the 1000 units
  // of slack absorb that.
  EXPECT_GE(first, CurrentTimestamp(false) - 1000);
  const int64_t second = engine.GetNextTimeStamp();
  EXPECT_GT(second, first);

  // A value ahead of the clock: the clock stands still behind it, so each call adds exactly one.
  const int64_t ahead = CurrentTimestamp(false) + 3600000;
  // With N for this value, the next calls give N+1 and N+2. Setting N-10 must not turn the
  // sequence back, so the call after it gives N+3.
  engine.SetTimeStamp(ahead);
  EXPECT_EQ(engine.GetNextTimeStamp(), ahead + 1);
  EXPECT_EQ(engine.GetNextTimeStamp(), ahead + 2);
  // An earlier value changes nothing.
  engine.SetTimeStamp(ahead - 10);
  EXPECT_EQ(engine.GetNextTimeStamp(), ahead + 3);
}

TEST(EngineManager, TimestampsAreUniqueAcrossThreads) {
  TZDBEngineManager engine;
  constexpr int kThreads = 8;
  constexpr int kCalls = 20000;
  // The outer vector gets its full size before a thread starts, and each thread fills only its own
  // element, so the test needs no lock that could hide a race in the engine.
  std::vector<std::vector<int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while threads are running. The
    // rest is captured by reference and lives until the joins.
    threads.emplace_back([&, t] {
      seen[t].reserve(kCalls);
      for (int i = 0; i < kCalls; ++i) seen[t].push_back(engine.GetNextTimeStamp());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const auto& values : seen) {
    // Within one thread the values must rise strictly: less_equal makes is_sorted reject equal
    // neighbours as well, and adjacent_find looks for those once more.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), std::less_equal<int64_t>()) &&
                std::adjacent_find(values.begin(), values.end()) == values.end());
    all.insert(values.begin(), values.end());
  }
  // A set drops duplicates, so a value handed to two threads would leave fewer than 8 * 20000 =
  // 160000 entries.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
}

TEST(EngineManager, SessionsRegisterAndLeave) {
  TZDBEngineManager engine;
  int freed = 0;
  // Here the test keeps ownership so that it can free the session while the engine lives on.
  // Building the session is enough to register it.
  auto owned = std::make_unique<TEngineTestSession>(engine, false, true, &freed);
  const int32_t handle = owned->GetHandle();
  EXPECT_EQ(handle, 1);
  EXPECT_TRUE(engine.SessionManagerExists(handle));
  owned.reset();
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(engine.SessionManagerExists(handle));
  // The freed handle is given again, and its lock was released with it.
  TEngineTestSession* again = NewSession(engine, true);
  EXPECT_EQ(again->GetHandle(), handle);
  // Gives back the lock that the session took on being built.
  again->Unlock();
}

TEST(EngineManager, CloseFreesEverySession) {
  // Declared outside the block because the engine's destructor still counts into it. Close brings
  // it to 2, and the session added afterwards makes it 3 when the block ends.
  int freed = 0;
  {
    TZDBEngineManager engine;
    engine.Open();
    EXPECT_TRUE(engine.GetOpened());
    NewSession(engine, true, true, &freed);
    // One user session holding its lock and one system session without it: Close has to free both
    // kinds.
    NewSession(engine, false, false, &freed);
    engine.Close();
    EXPECT_FALSE(engine.GetOpened());
    EXPECT_EQ(freed, 2);
    EXPECT_FALSE(engine.SessionManagerExists(1));
    // The locked entry was released: a new session may take it locked.
    TEngineTestSession* next = NewSession(engine, true, true, &freed);
    EXPECT_EQ(next->GetHandle(), 1);
  }
  // Never opened again: the destructor frees what is left.
  EXPECT_EQ(freed, 3);
}

// Makes opening fail through the virtual hook that Open calls, and counts how often the closing
// hook runs.
class FailingOpenEngine : public TZDBEngineManager {
 public:
  int Closes = 0;

 protected:
  void InternalOpen() override { throw std::runtime_error("listener refused"); }
  void InternalClose() override {
    ++Closes;
    TZDBEngineManager::InternalClose();
  }
};

TEST(EngineManager, FailedOpenRunsTheClosingWork) {
  FailingOpenEngine engine;
  // The exception from the hook reaches the caller with its own type, but only after the closing
  // work has run once and the engine counts as closed.
  EXPECT_THROW(engine.Open(), std::runtime_error);
  EXPECT_FALSE(engine.GetOpened());
  EXPECT_EQ(engine.Closes, 1);
  engine.Close();  // closed already: nothing more
  EXPECT_EQ(engine.Closes, 1);
}

TEST(EngineManager, SessionLockIsTheEntryLock) {
  TZDBEngineManager engine;
  TEngineTestSession* session = NewSession(engine);
  session->Lock(1, 0);
  // The lock isn't re-entrant: even the thread that holds it is turned down. TryLock reports this
  // with false, whereas Lock raises error 506, naming the session's handle, once its tries are
  // used up.
  EXPECT_FALSE(session->TryLock(1, 0));
  try {
    session->Lock(2, 1);
    FAIL() << "a held session was locked";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 506);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "Cannot lock the session manager (ID: 1)");
  }
  session->Unlock();
  // The two failed attempts left nothing behind, so a single Unlock was enough to free the entry.
  EXPECT_TRUE(session->TryLock(1, 0));
  session->Unlock();
}

TEST(EngineManager, FindSessionManager) {
  TZDBEngineManager engine;
  TEngineTestSession* session = NewSession(engine);
  session->Open(u"Billing", u"Night run", u"");
  session->ThreadID = 42;
  TZDBEngineSessionManager* found = nullptr;

  // An unknown handle is an ordinary answer of false, not an exception, and the pointer stays null
  // even though a lock was asked for.
  EXPECT_FALSE(engine.FindSessionManager(7, found, true, 5, 1, false, u"", u"", u"", 0));
  EXPECT_EQ(found, nullptr);
  ASSERT_TRUE(engine.FindSessionManager(1, found, false, 5, 1, false, u"", u"", u"", 0));
  EXPECT_EQ(found, session);
  EXPECT_TRUE(session->TryLock(1, 0));  // found without its lock
  session->Unlock();

  struct Case {
    const char16_t* UniqueID;
    const char16_t* ProcessName;
    const char16_t* Name;
    int32_t ThreadID;
    bool Found;
  };
  const String upperID = UpperText(session->GetUniqueID());
  // The unique ID, the process name and the session name are compared without regard to case. An
  // unknown ID fails even when every other value fits. A thread ID of 0 matches the session's 42,
  // so zero isn't compared, while 41 is a mismatch.
  const Case cases[] = {
      {u"", u"", u"", 0, true},
      {upperID.c_str(), u"", u"", 0, true},
      {u"{00000000-0000-0000-0000-000000000000}", u"Billing", u"Night run", 42, false},
      {u"", u"billing", u"NIGHT RUN", 42, true},
      {u"", u"Billing", u"Night run", 41, false},
      {u"", u"Billing", u"Day run", 42, false},
  };
  for (const Case& c : cases) {
    found = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.FindSessionManager(1, found, true, 50, 20, false, c.UniqueID, c.ProcessName, c.Name, c.ThreadID),
              c.Found)
        << ToUtf8(c.UniqueID) << " " << ToUtf8(c.ProcessName);
    // A mismatch answers at once, without waiting out the retries.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // Found sessions come back locked; the others are left unlocked.
    EXPECT_EQ(session->TryLock(1, 0), !c.Found);
    // The lock is held at this point in both cases, by the finder when the session was found and
    // by the TryLock above when it wasn't, so one Unlock settles either.
    session->Unlock();
  }
}

TEST(EngineManager, FindSessionHeldElsewhereRaisesAndCancels) {
  TZDBEngineManager engine;
  TEngineTestSession* session = NewSession(engine);
  // The two flags fix the order: the search starts only once the holder has the lock, and the
  // holder keeps it until told to let go. The holder thread does both its Lock and its Unlock
  // itself.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    session->Lock(1, 0);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    session->Unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TZDBEngineSessionManager* found = nullptr;
  try {
    // Four tries with the cancel flag set. Each failed try asks the session to cancel, which is
    // why the count below is 4, and after the last one error 506 is raised.
    engine.FindSessionManager(1, found, true, 4, 2, true, u"", u"", u"", 0);
    FAIL() << "a held session was found locked";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 506);
  }
  EXPECT_EQ(session->Cancels.load(), 4);
  // Without the cancel flag the holder is left alone.
  EXPECT_THROW(engine.FindSessionManager(1, found, true, 2, 1, false, u"", u"", u"", 0), EZDBException);
  // The two tries without the flag added nothing to the count.
  EXPECT_EQ(session->Cancels.load(), 4);

  // Released while the finder waits: the finder gets it.
  std::thread releaser([&] {
    // The release comes from a thread of its own because the main thread is busy searching. The
    // short sleep lets the search run into the held lock first, and 100000 tries leave it ample
    // time to outlast the sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  EXPECT_TRUE(engine.FindSessionManager(1, found, true, 100000, 1, false, u"", u"", u"", 0));
  EXPECT_EQ(found, session);
  releaser.join();
  holder.join();
  // This lock is the one the successful search took for the main thread; the holder has already
  // released its own.
  session->Unlock();
}

TEST(EngineManager, NextSessionManagerWalksUserSessions) {
  TZDBEngineManager engine;
  TEngineTestSession* first = NewSession(engine);
  NewSession(engine, false, false);  // a system session: skipped
  TEngineTestSession* third = NewSession(engine);
  // The handle is the cursor of the walk. Zero starts before the first entry, and each call stores
  // the handle it found and goes on behind it: 0 leads to 1, then past the system session 2 to 3,
  // and then the answer is false.
  int32_t handle = 0;
  TZDBEngineSessionManager* session = nullptr;
  // With 0 tries the call answers false and raises nothing, although sessions are registered.
  EXPECT_FALSE(engine.NextSessionManager(handle, session, 0, true, 0, 1));

  std::vector<int32_t> walked;
  engine.BeginSessionManagerLoop();
  while (engine.NextSessionManager(handle, session, first->GetHandle(), true, 5, 1)) walked.push_back(handle);
  engine.EndSessionManagerLoop();
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 3}));
  // The caller's own session was not locked; the other one was.
  EXPECT_TRUE(first->TryLock(1, 0));
  // The walk leaves each session it locked in that state, so the caller has to unlock it. The
  // Unlock of the first session below only undoes the TryLock just above.
  EXPECT_FALSE(third->TryLock(1, 0));
  third->Unlock();
  first->Unlock();

  third->Lock(1, 0);
  // Starting from handle 1, the walk comes next to the third session, which is held. The caller's
  // own handle is given as 0, so no session is exempt from locking, and the walk raises an error
  // instead of skipping the held one.
  handle = 1;
  EXPECT_THROW(engine.NextSessionManager(handle, session, 0, true, 3, 1), EZDBException);
  third->Unlock();
}


// What another thread's look-ups made of a session while it was being freed.
struct TLookupsWhileFreed {
  // The starting values are the opposite of what the test expects, so a look-up that never ran
  // can't pass for a success.
  bool Found = true;
  bool Raised = true;
  bool Walked = true;
  int Cancels = -1;
};

// Frees itself the way every session does (locked by its own thread, its parts going first), and
// halfway lets another thread look for it.
class TWatchedSession : public TEngineTestSession {
 public:
  TWatchedSession(TZDBEngineManager& Engine, TLookupsWhileFreed& Outcome)
      : TEngineTestSession(Engine, true), FOutcome(Outcome) {}
  ~TWatchedSession() override {
    // Must come before the look-ups: it takes the session out of their reach while the object
    // still exists. Without it the finder would meet a session that is locked by the freeing
    // thread.
    Retire();
    // A second thread is needed because the one running the destructor holds the session's lock.
    // The base class is still whole here, so the handle and the cancel count can be read.
    std::thread finder([this] {
      TZDBEngineManager& engine = GetEngineManager();
      TZDBEngineSessionManager* found = nullptr;
      try {
        FOutcome.Found = engine.FindSessionManager(GetHandle(), found, true, 3, 1, true, u"", u"", u"", 0);
        // Reached only if the search returned. After an exception both Found and Raised keep their
        // failing values.
        FOutcome.Raised = false;
      } catch (const EZDBException&) {
      }
      int32_t handle = 0;
      FOutcome.Walked = engine.NextSessionManager(handle, found, 0, false, 3, 1);
    });
    // The finder uses this object, so it has to finish before the destructor goes on to the base
    // class.
    finder.join();
    FOutcome.Cancels = Cancels.load();
  }

 private:
  // Refers to a struct owned by the test, since the results are read after the session is gone.
  TLookupsWhileFreed& FOutcome;
};

TEST(EngineManager, ASessionBeingFreedIsNoLongerFound) {
  // Before, a finder met the half-freed session held by its freeing thread, asked it to cancel
  // (calling into freed parts) and waited out its retries for error 506.
  TZDBEngineManager engine;
  TLookupsWhileFreed outcome;
  auto* session = new TWatchedSession(engine, outcome);
  // Copied now because the session can't be asked for its handle after the delete, which itself
  // runs the look-ups.
  const int32_t handle = session->GetHandle();
  delete session;
  EXPECT_FALSE(outcome.Found);
  EXPECT_FALSE(outcome.Raised);
  EXPECT_FALSE(outcome.Walked);
  EXPECT_EQ(outcome.Cancels, 0);
  EXPECT_FALSE(engine.SessionManagerExists(handle));
}

}  // namespace
}  // namespace zdb

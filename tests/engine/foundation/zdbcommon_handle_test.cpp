#include "engine/foundation/zdbcommon_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/zdbcommon_thread.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

// Records its destruction (and the order of destructions) in a shared log.
class Tracked : public TZDBHandleObject {
 public:
  explicit Tracked(std::vector<int>* log = nullptr, int id = 0) : FLog(log), FId(id) {}
  ~Tracked() override {
    if (FLog) FLog->push_back(FId);
  }

 private:
  std::vector<int>* FLog;
  int FId;
};

std::string RuntimeErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EZDBRuntimeError& e) {
    return ToUtf8(e.GetMessage());
  }
  return "(no error)";
}

TEST(TZDBHandleObjects, GivesTheLowestFreeHandle) {
  TZDBHandleObjects table(256, false);
  auto* a = new Tracked;
  auto* b = new Tracked;
  table.AddObject(a, false);
  table.AddObject(b, false);
  EXPECT_EQ(a->GetHandle(), 1);
  EXPECT_EQ(b->GetHandle(), 2);

  EXPECT_TRUE(table.RemoveObject(a, false));
  EXPECT_EQ(a->GetHandle(), 0);
  EXPECT_FALSE(table.ObjectExists(1));
  auto* c = new Tracked;
  table.AddObject(c, false);
  EXPECT_EQ(c->GetHandle(), 1);
  EXPECT_EQ(table.FindObject(1), c);
  delete a;  // removed objects are the caller's again
}

TEST(TZDBHandleObjects, FullTableRaisesTheCapacityError) {
  for (int32_t maximum : {256, 5, 1}) {
    std::vector<int> freed;
    TZDBHandleObjects table(maximum, true);
    for (int32_t i = 1; i <= maximum; ++i) {
      auto* object = new Tracked(&freed, i);
      table.AddObject(object, true);
      EXPECT_EQ(object->GetHandle(), i);
    }
    auto extra = std::make_unique<Tracked>();
    EXPECT_EQ(RuntimeErrorOf([&] { table.AddObject(extra.get(), true); }),
              "Handle objects container capacity (" + std::to_string(maximum) + ") exceeded");
    EXPECT_EQ(extra->GetHandle(), 0);  // not taken: still the caller's
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(table.GetNumObjects(), maximum + 1);
    EXPECT_GE(table.GetObjectCapacity(), maximum + 1);
    EXPECT_EQ(table.GetObjectCapacity() % table.GetObjectExpandCount(), 0);
  }
}

TEST(TZDBHandleObjects, LookUpsOutOfRangeAndUnregistered) {
  TZDBHandleObjects table(256, false);
  auto* object = new Tracked;
  table.AddObject(object, false);
  for (int32_t handle : {0, -1, 2, 256, 257, 1 << 30}) {
    EXPECT_EQ(table.FindObject(handle), nullptr) << handle;
    EXPECT_FALSE(table.ObjectExists(handle)) << handle;
  }
  EXPECT_EQ(table.FindObject(1), object);

  // An object whose handle is 0 is not in any table: nothing changes.
  Tracked stranger;
  EXPECT_FALSE(table.RemoveObject(&stranger, true));
  EXPECT_EQ(table.FindObject(1), object);
  // A handle that is not registered: false, and the handle is reset all the same.
  stranger.SetHandle(7);
  EXPECT_FALSE(table.RemoveObject(&stranger, false));
  EXPECT_EQ(stranger.GetHandle(), 0);
  EXPECT_EQ(table.FindObject(1), object);
}

TEST(TZDBHandleObjects, NextObjectWalksInHandleOrder) {
  TZDBHandleObjects table(300, false);
  std::vector<Tracked*> objects;
  for (int i = 0; i < 200; ++i) {
    objects.push_back(new Tracked);
    table.AddObject(objects.back(), false);
  }
  // Leave gaps across 64-bit words of the bitmap.
  for (int handle : {1, 2, 64, 65, 66, 128, 199}) {
    Tracked* object = objects[static_cast<size_t>(handle - 1)];
    ASSERT_TRUE(table.RemoveObject(object, false));
    delete object;
  }
  std::vector<int32_t> seen;
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  while (table.NextObject(handle, object)) {
    EXPECT_EQ(object, table.FindObject(handle));
    seen.push_back(handle);
  }
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(seen.size(), 193u);
  EXPECT_EQ(seen.front(), 3);
  EXPECT_EQ(seen[60], 63);
  EXPECT_EQ(seen[61], 67);
  EXPECT_EQ(seen.back(), 200);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  TZDBHandleObjects empty(10, false);
  handle = 0;
  EXPECT_FALSE(empty.NextObject(handle, object));
}

TEST(TZDBHandleObjects, FreeObjectsAndTheDestructorFreeInHandleOrder) {
  std::vector<int> freed;
  {
    TZDBHandleObjects table(64, false);
    for (int i = 1; i <= 5; ++i) table.AddObject(new Tracked(&freed, i), false);
    auto* removed = new Tracked(&freed, 99);
    table.AddObject(removed, false);
    table.RemoveObject(removed, false);
    table.FreeObjects();
    EXPECT_EQ(freed, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(table.ObjectExists(1));
    EXPECT_FALSE(table.GetFreeing());
    table.AddObject(new Tracked(&freed, 6), false);
    table.AddObject(new Tracked(&freed, 7), false);
    delete removed;
  }
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 3, 4, 5, 99, 6, 7}));
}

// A manager that unregisters itself when it is freed, as the engine's managers do.
class SelfRemoving : public TZDBHandleObject {
 public:
  SelfRemoving(TZDBHandleObjects& table, std::vector<bool>& results) : FTable(table), FResults(results) {}
  ~SelfRemoving() override { FResults.push_back(FTable.RemoveObject(this, true)); }

 private:
  TZDBHandleObjects& FTable;
  std::vector<bool>& FResults;
};

TEST(TZDBHandleObjects, ObjectsFreedByTheTableFindThemselvesGone) {
  std::vector<bool> results;
  TZDBHandleObjects table(16, true);
  for (int i = 0; i < 3; ++i) table.AddObject(new SelfRemoving(table, results), true);
  table.FreeObjects();
  EXPECT_EQ(results, (std::vector<bool>{false, false, false}));
}

TEST(TZDBHandleObjects, ClearAndSetKeepTheHandle) {
  TZDBHandleObjects sessionCursors(64, false);
  TZDBHandleObjects databaseCursors(64, false);
  auto* cursor = new Tracked;
  sessionCursors.AddObject(cursor, false);
  sessionCursors.AddObject(new Tracked, false);
  sessionCursors.RemoveObject(cursor, false);
  sessionCursors.AddObject(cursor, false);  // handle 1 again
  sessionCursors.ClearObject(cursor);
  EXPECT_EQ(cursor->GetHandle(), 1);  // kept
  EXPECT_FALSE(sessionCursors.ObjectExists(1));
  cursor->SetHandle(3);
  sessionCursors.SetObject(cursor);
  EXPECT_EQ(sessionCursors.FindObject(3), cursor);
  EXPECT_EQ(sessionCursors.GetNumObjects(), 4);

  // The second table records it under the same handle without owning a second copy of it.
  databaseCursors.SetObject(cursor);
  EXPECT_EQ(databaseCursors.FindObject(3), cursor);
  databaseCursors.ClearObject(cursor);
  EXPECT_EQ(databaseCursors.FindObject(3), nullptr);

  // Out of range: nothing happens.
  Tracked outside;
  outside.SetHandle(65);
  sessionCursors.SetObject(&outside);
  sessionCursors.ClearObject(&outside);
  EXPECT_EQ(sessionCursors.GetNumObjects(), 4);
}

TEST(TZDBHandleObjects, LockWords) {
  TZDBHandleObjects table(256, true);
  auto* a = new Tracked;
  auto* b = new Tracked;
  table.AddObject(a, true);
  table.AddObject(b, false);
  EXPECT_FALSE(table.LockObject(a, 1, 0));  // taken by AddObject
  EXPECT_TRUE(table.LockObject(b, 1, 0));
  EXPECT_FALSE(table.LockObject(b, 2, 0));
  EXPECT_TRUE(table.UnlockObject(a));
  EXPECT_FALSE(table.UnlockObject(a));
  EXPECT_TRUE(table.LockObject(a, 1, 0));

  // RemoveObject with ReleaseLock frees the word for the next object under that handle.
  EXPECT_TRUE(table.RemoveObject(a, true));
  auto* c = new Tracked;
  table.AddObject(c, true);
  EXPECT_EQ(c->GetHandle(), 1);
  delete a;

  // Without ReleaseLock the word stays taken: the next object under the handle cannot be locked,
  // and stays registered.
  EXPECT_TRUE(table.RemoveObject(c, false));
  delete c;
  auto* d = new Tracked;
  EXPECT_EQ(RuntimeErrorOf([&] { table.AddObject(d, true); }), "Cannot lock new handle object (1)");
  EXPECT_EQ(table.FindObject(1), d);

  // A handle in range that was never stored has no lock word yet.
  Tracked never;
  never.SetHandle(200);
  EXPECT_FALSE(table.LockObject(&never, 1, 0));
  EXPECT_FALSE(table.UnlockObject(&never));
  never.SetHandle(0);
  EXPECT_FALSE(table.LockObject(&never, 1, 0));

  TZDBHandleObjects plain(16, false);
  auto* e = new Tracked;
  plain.AddObject(e, true);  // AcquireLock means nothing in a table without lock words
  EXPECT_FALSE(plain.LockObject(e, 1, 0));
  EXPECT_FALSE(plain.UnlockObject(e));
}

TEST(TZDBHandleObjects, ArraysGrowInExpandSteps) {
  TZDBHandleObjects table(4098, true);
  EXPECT_EQ(table.GetObjectExpandCount(), 256);
  EXPECT_EQ(table.GetObjectCapacity(), 0);
  table.AddObject(new Tracked, false);
  EXPECT_EQ(table.GetNumObjects(), 2);
  EXPECT_EQ(table.GetObjectCapacity(), 256);
  table.SetNumObjects(4099);
  EXPECT_EQ(table.GetObjectCapacity(), 4352);
  table.SetNumObjects(10);  // only raises
  EXPECT_EQ(table.GetNumObjects(), 4099);
  Tracked last;
  last.SetHandle(4098);
  EXPECT_TRUE(table.LockObject(&last, 1, 0));
  EXPECT_TRUE(table.UnlockObject(&last));
}

// The engine instance's pattern: a reader-writer section guards the table (writers add and remove,
// readers look up), while the objects' lock words are taken and released by any thread, also
// outside the section and while the arrays grow.
TEST(TZDBHandleObjects, SharedBetweenThreadsUnderAReadWriteSection) {
  struct Session : TZDBHandleObject {
    int64_t work = 0;  // guarded by the object's lock word
    std::atomic<int> users{0};
  };
  TZDBHandleObjects table(4098, true);
  TZDBReadWriteSection section;
  std::atomic<bool> failed{false};
  std::atomic<int64_t> workDone{0};
  std::atomic<bool> stop{false};
  constexpr int kWriters = 2;
  constexpr int kReaders = 6;

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w));
      std::vector<Session*> mine;
      for (int i = 0; i < 4000; ++i) {
        section.BeginWrite(0);
        if (mine.size() < 1500 && (mine.empty() || random() % 3 != 0)) {
          auto* session = new Session;
          table.AddObject(session, true);  // locked while it is set up
          mine.push_back(session);
          table.UnlockObject(session);
        } else {
          const size_t index = random() % mine.size();
          Session* session = mine[index];
          // Only an object nobody is using may go.
          if (table.LockObject(session, 1, 0)) {
            if (!table.RemoveObject(session, true)) failed = true;
            mine[index] = mine.back();
            mine.pop_back();
            delete session;
          }
        }
        section.EndWrite();
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 random(static_cast<unsigned>(100 + r));
      // A steady flow of readers can keep a writer waiting (the section has no fairness): the
      // readers pause now and then so that the writers get their turns.
      for (int i = 0; i < 20000 && !stop; ++i) {
        if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        const int32_t handle = static_cast<int32_t>(random() % 3100) + 1;
        section.BeginRead(0);
        auto* session = static_cast<Session*>(table.FindObject(handle));
        const bool locked = session != nullptr && table.LockObject(session, 3, 0);
        section.EndRead();
        if (!locked) continue;
        if (session->users.fetch_add(1) != 0) failed = true;
        session->work++;
        workDone++;
        session->users.fetch_sub(1);
        if (!table.UnlockObject(session)) failed = true;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[static_cast<size_t>(w)].join();
  stop = true;  // enough overlap: the writers are done
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_FALSE(failed);
  EXPECT_GT(workDone, 0);
  int64_t remaining = 0;
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  while (table.NextObject(handle, object)) {
    ++remaining;
    EXPECT_TRUE(table.LockObject(object, 1, 0)) << handle;  // every lock was given back
  }
  EXPECT_GT(remaining, 0);
}

}  // namespace
}  // namespace zdb

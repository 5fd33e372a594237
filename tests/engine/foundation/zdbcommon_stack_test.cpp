/*
 * Checks a stack that owns its objects, and the thread-safe variant that parks idle threads. Push
 * takes ownership through a unique_ptr, Pop hands it back, and whatever is left is freed by Clear
 * or the destructor. Item records frees in a vector, and IdleThread counts them in an atomic. Both
 * recorders are declared before the stack because destructors write to them.
 */
#include "engine/foundation/zdbcommon_stack.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/foundation/zdbcommon_event.h"

namespace zdb {
namespace {

struct Item {
  Item(int i, std::vector<int>* f) : id(i), freed(f) {}
  int id;
  std::vector<int>* freed;
  ~Item() {
    if (freed) freed->push_back(id);
  }
};

TEST(TZDBObjectStack, EmptyStackGivesNothing) {
  TZDBObjectStack<Item> stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(stack.Peek(), nullptr);
  EXPECT_EQ(stack.GetCount(), 0);
  EXPECT_EQ(stack.GetCapacity(), 0);
}

TEST(TZDBObjectStack, GrowsInStepsOf128AndPopsInReverseOrder) {
  TZDBObjectStack<Item> stack;
  // 128 pushes fill the first step exactly; the 129th then raises the capacity to 256.
  for (int i = 1; i <= 128; ++i) stack.Push(std::make_unique<Item>(i, nullptr));
  EXPECT_EQ(stack.GetCapacity(), 128);
  stack.Push(std::make_unique<Item>(129, nullptr));
  EXPECT_EQ(stack.GetCount(), 129);
  EXPECT_EQ(stack.GetCapacity(), 256);
  EXPECT_EQ(stack.Peek()->id, 129);
  EXPECT_EQ(stack.GetCount(), 129);
  for (int expected = 129; expected >= 1; --expected) {
    auto item = stack.Pop();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id, expected);
  }
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(stack.GetCapacity(), 256);  // capacity is kept
}

TEST(TZDBObjectStack, DestroyFreesWhatIsStillOnItFromTheTop) {
  std::vector<int> freed;
  // Declared outside the block so that it outlives the stack, but after freed, which its
  // destructor still writes to.
  std::unique_ptr<Item> popped;
  {
    TZDBObjectStack<Item> stack;
    for (int i = 1; i <= 4; ++i) stack.Push(std::make_unique<Item>(i, &freed));
    popped = stack.Pop();
  }
  // Item 4 is missing because popping it moved ownership to the test.
  EXPECT_EQ(freed, (std::vector<int>{3, 2, 1}));
  ASSERT_NE(popped, nullptr);
  EXPECT_EQ(popped->id, 4);
}

// A parked connection thread: idles on its event until it is given work or terminated.
class IdleThread final : public TZDBThread {
 public:
  // The base is created suspended and resumed in the body, because Execute uses FWake, which is
  // built only after the base constructor has run.
  explicit IdleThread(std::atomic<int>& freed) : TZDBThread(true), FFreed(freed) { Resume(); }
  // The thread must end here, while FWake and the overrides still exist. The base destructor would
  // be too late.
  ~IdleThread() override {
    TerminateAndWait();
    ++FFreed;
  }
  // The flag is set before the signal. The other way round, the thread could wake, find the flag
  // unset and wait again with the signal used up.
  void Terminate() override {
    TZDBThread::Terminate();
    FWake.Signal();
  }
  std::atomic<bool> idling{false};

 protected:
  void Execute() override {
    while (!GetTerminated()) {
      idling = true;
      FWake.WaitFor(TZDBEvent::Infinite);
    }
  }

 private:
  TZDBEvent FWake;
  std::atomic<int>& FFreed;
};

TEST(TZDBThreadStack, ClearEndsAndFreesEveryParkedThread) {
  std::atomic<int> freed{0};
  TZDBThreadStack pool;
  std::vector<IdleThread*> parked;
  for (int i = 0; i < 3; ++i) {
    auto thread = std::make_unique<IdleThread>(freed);
    parked.push_back(thread.get());
    pool.Push(std::move(thread));
  }
  parked[1]->SetFreeOnTerminate(true);  // the pool frees it, not the thread itself
  // Makes sure each thread has reached its loop, so that Clear has to wake running threads and not
  // just fresh ones.
  for (auto* thread : parked) {
    while (!thread->idling) std::this_thread::yield();
  }
  EXPECT_EQ(pool.GetCount(), 3);
  pool.Clear();
  EXPECT_EQ(pool.GetCount(), 0);
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(pool.Pop(), nullptr);
}

TEST(TZDBThreadStack, TakesTheMostRecentlyParkedAndFreesTheRestWhenDestroyed) {
  std::atomic<int> freed{0};
  {
    TZDBThreadStack pool;
    auto first = std::make_unique<IdleThread>(freed);
    auto second = std::make_unique<IdleThread>(freed);
    IdleThread* secondPtr = second.get();
    pool.Push(std::move(first));
    pool.Push(std::move(second));
    auto taken = pool.Pop();
    EXPECT_EQ(taken.get(), secondPtr);
    EXPECT_EQ(pool.GetCount(), 1);
    taken.reset();
    EXPECT_EQ(freed, 1);
  }
  EXPECT_EQ(freed, 2);
}

TEST(TZDBThreadStack, ParkAndTakeFromSeveralThreads) {
  // These threads are never resumed, so the test exercises the stack alone and frees threads that
  // never ran.
  struct Parked final : TZDBThread {
    Parked() : TZDBThread(true) {}
    void Execute() override {}
  };
  TZDBThreadStack pool;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        pool.Push(std::make_unique<Parked>());
        if (i % 2 == 0 && pool.Pop() != nullptr) ++taken;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Whatever the interleaving, each of the 2000 pushed threads is either popped or still parked.
  EXPECT_EQ(pool.GetCount() + taken, 4 * 500);
  pool.Clear();
  EXPECT_EQ(pool.GetCount(), 0);
}

}  // namespace
}  // namespace zdb

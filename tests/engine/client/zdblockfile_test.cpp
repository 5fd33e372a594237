// Lock file protocol: session slots, object locks and their retries, across managers of one process and
// across real processes.

#include "engine/client/zdblockfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdberror.h"
#include "tests/engine/client/lock_test_objects.h"

namespace zdb {
namespace {

using clienttest::LockFolderTest;
using clienttest::TTestLockable;
using clienttest::TTestLockManager;
using Clock = std::chrono::steady_clock;

// The real file system, counting the byte-range lock attempts.
class TCountingFileSystem : public platform::TPosixFileSystem {
 public:
  std::atomic<int> LockCalls{0};
  std::atomic<int> UnlockCalls{0};
  int LockRange(int Handle, int64_t Offset, int64_t Length) override {
    ++LockCalls;
    return platform::TPosixFileSystem::LockRange(Handle, Offset, Length);
  }
  int UnlockRange(int Handle, int64_t Offset, int64_t Length) override {
    ++UnlockCalls;
    return platform::TPosixFileSystem::UnlockRange(Handle, Offset, Length);
  }
};

// A child process running Body; it reports through its exit code. Go() lets it past its first
// Wait(); Ready() waits for its first Signal().
class TChild {
 public:
  explicit TChild(const std::function<int(TChild&)>& Body) {
    if (pipe(FToChild) != 0 || pipe(FToParent) != 0) ADD_FAILURE() << "pipe";
    FPid = fork();
    if (FPid == 0) {
      close(FToChild[1]);
      close(FToParent[0]);
      _exit(Body(*this));
    }
    close(FToChild[0]);
    close(FToParent[1]);
  }
  ~TChild() {
    if (FPid > 0 && !FWaited) {
      kill(FPid, SIGKILL);
      Wait();
    }
    close(FToChild[1]);
    close(FToParent[0]);
  }
  // In the child.
  void Signal() {
    char c = 1;
    if (write(FToParent[1], &c, 1) != 1) _exit(90);
  }
  void WaitForParent() {
    char c = 0;
    if (read(FToChild[0], &c, 1) != 1) _exit(91);
  }
  // In the parent.
  bool Ready() {
    char c = 0;
    return read(FToParent[0], &c, 1) == 1;
  }
  void Go() {
    char c = 1;
    EXPECT_EQ(write(FToChild[1], &c, 1), 1);
  }
  int Wait() {
    int status = 0;
    waitpid(FPid, &status, 0);
    FWaited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Kill() { kill(FPid, SIGKILL); }

 private:
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  pid_t FPid = -1;
  bool FWaited = false;
};

class LockFileTest : public LockFolderTest {
 protected:
  // Config object of the configuration lock file: read/write and transaction ranges.
  static std::unique_ptr<TTestLockable> Config() {
    return std::make_unique<TTestLockable>(TZDBLockKind::Config, u"configuration", u"Main");
  }
  // A user object: shared and exclusive ranges.
  static std::unique_ptr<TTestLockable> User(int32_t Slot = 1) {
    return std::make_unique<TTestLockable>(TZDBLockKind::User, u"user", u"Ann", Slot);
  }
  std::unique_ptr<TTestLockManager> Manager(TZDBLockableConfigObject* Object, TZDBFileManager& Files) {
    return std::make_unique<TTestLockManager>(Object, Files, Path("Main.ZDBLck"));
  }
};

TEST_F(LockFileTest, SlotsAreTheLowestFreeAcrossManagersAndProcesses) {
  TZDBOSFileManager files(nullptr);
  TZDBOSFileManager otherFiles(nullptr);  // a second open of the file, as another engine would have
  auto config = Config();
  auto a = Manager(config.get(), files);
  auto b = Manager(config.get(), otherFiles);
  a->Open();
  b->Open();
  EXPECT_EQ(a->GetSessionLockSlot(), 1);
  EXPECT_EQ(b->GetSessionLockSlot(), 2);
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/Main.ZDBLck"), 0u);  // nothing is written into it

  // Another process sees both slots taken.
  TChild child([&](TChild&) {
    TZDBOSFileManager mine(nullptr);
    auto object = Config();
    auto c = Manager(object.get(), mine);
    c->Open();
    return c->GetSessionLockSlot();
  });
  EXPECT_EQ(child.Wait(), 3);

  a->Close();
  EXPECT_EQ(a->GetSessionLockSlot(), 1);  // kept by a closed manager
  auto c = Manager(config.get(), files);
  c->Open();
  EXPECT_EQ(c->GetSessionLockSlot(), 1);
  // A manager given its slot takes that one.
  auto d = Manager(config.get(), files);
  d->SetSessionLockSlot(7);
  d->Open();
  EXPECT_EQ(d->GetSessionLockSlot(), 7);
  EXPECT_FALSE(c->LockSessionSlot(7));
}

TEST_F(LockFileTest, AllSlotsTakenIsError504) {
  // Another open holds every slot byte.
  const int holder = open((dir_ + "/Main.ZDBLck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 4096;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);

  TZDBOSFileManager files(nullptr);
  auto config = Config();
  auto manager = Manager(config.get(), files);
  try {
    manager->Open();
    FAIL() << "a slot was taken";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 504);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The maximum number of concurrent sessions (4096) has been reached");
  }
  EXPECT_FALSE(manager->GetOpened());
  EXPECT_EQ(manager->GetFileStream(), nullptr);
  close(holder);
  manager->Open();
  EXPECT_EQ(manager->GetSessionLockSlot(), 1);
}

TEST_F(LockFileTest, ExclusiveIsRefusedWhileASharedByteIsHeld) {
  TZDBOSFileManager files(nullptr);
  TZDBOSFileManager otherFiles(nullptr);
  auto config = Config();
  auto a = Manager(config.get(), files);
  auto b = Manager(config.get(), otherFiles);
  auto c = Manager(config.get(), files);  // shares a's open: kept apart by the in-process list
  a->Open();
  b->Open();
  c->Open();
  auto userA = User(), userB = User(), userC = User();
  userB->Retries = 0;
  userC->Retries = 0;
  EXPECT_TRUE(a->LockObject(*userA, ltShared, -1));
  EXPECT_EQ(userA->GetLockState(), static_cast<uint32_t>(lsSharedLocked));
  for (TTestLockManager* other : {b.get(), c.get()}) {
    TTestLockable& object = other == b.get() ? *userB : *userC;
    try {
      other->LockObject(object, ltExclusive, -1);
      ADD_FAILURE() << "exclusive beside a shared byte";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 300);
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "Cannot lock the user Ann for exclusive access");
    }
    EXPECT_EQ(object.GetLockState(), 0u);
    // Shared bytes of other slots mix freely.
    EXPECT_TRUE(other->LockObject(object, ltShared, -1));
    other->UnlockObject(object, ltShared);
  }
  // The same session's own shared byte keeps its exclusive out too.
  EXPECT_THROW(a->LockObject(*userA, ltExclusive, -1), EZDBException);
  a->UnlockObject(*userA, ltShared);
  EXPECT_EQ(userA->GetLockState(), 0u);
  EXPECT_TRUE(b->LockObject(*userB, ltExclusive, -1));
  // ... and while it is held, no shared byte can be taken.
  EXPECT_THROW(c->LockObject(*userC, ltShared, -1), EZDBException);
  b->UnlockObject(*userB, ltExclusive);
  EXPECT_TRUE(c->LockObject(*userC, ltShared, -1));
}

TEST_F(LockFileTest, RetriesAndTimeouts) {
  TCountingFileSystem counting;
  TZDBOSFileManager files(nullptr, counting);
  TZDBOSFileManager otherFiles(nullptr);
  auto config = Config();
  auto holder = Manager(config.get(), otherFiles);
  auto waiter = Manager(config.get(), files);
  holder->Open();
  waiter->Open();
  auto held = User();
  ASSERT_TRUE(holder->LockObject(*held, ltExclusive, -1));

  struct Case {
    int32_t Retries;
    int32_t Wait;
    int32_t Timeout;
    int MinAttempts;
    int MaxAttempts;
    int64_t MaxMillis;
  };
  const Case cases[] = {
      {0, 500, -1, 1, 1, 400},    // one attempt, and no sleep of its 500 ms wait
      {5, 1, -1, 6, 6, 1000},     // the retry count alone bounds it
      {256, 3, 10, 2, 11, 1000},  // stops once 10 ms were slept in total (256 retries take ~1.5 s)
  };
  for (const Case& c : cases) {
    auto object = User();
    object->Retries = c.Retries;
    object->WaitTime = c.Wait;
    counting.LockCalls = 0;
    const auto start = Clock::now();
    EXPECT_THROW(waiter->LockObject(*object, ltExclusive, c.Timeout), EZDBException);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(counting.LockCalls.load(), c.MinAttempts) << c.Retries << "/" << c.Timeout;
    EXPECT_LE(counting.LockCalls.load(), c.MaxAttempts) << c.Retries << "/" << c.Timeout;
    EXPECT_LE(millis, c.MaxMillis) << c.Retries << "/" << c.Timeout;
    if (c.Timeout > 0) {
      EXPECT_GE(millis, c.Timeout);
    }
  }

  // Released by the other side while the waiter backs off: the waiter gets it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    holder->UnlockObject(*held, ltExclusive);
  });
  auto object = User();
  EXPECT_TRUE(waiter->LockObject(*object, ltExclusive, -1));
  releaser.join();
}

TEST_F(LockFileTest, LockTypeRules) {
  TZDBOSFileManager files(nullptr);
  auto config = Config();
  auto manager = Manager(config.get(), files);
  manager->Open();
  auto log = clienttest::MakeTestLog();

  // Write needs exactly one transaction lock.
  EXPECT_FALSE(manager->LockObject(*log, ltWrite, -1));
  EXPECT_TRUE(manager->LockObject(*log, ltTransaction, -1));
  EXPECT_EQ(log->GetTransactionLockCount(), 1);
  EXPECT_FALSE(manager->LockObject(*log, ltTransaction, -1));  // nested: only counted
  EXPECT_EQ(log->GetTransactionLockCount(), 2);
  EXPECT_FALSE(manager->LockObject(*log, ltWrite, -1));
  manager->UnlockObject(*log, ltTransaction);
  EXPECT_EQ(log->GetTransactionLockCount(), 1);
  EXPECT_EQ(log->GetLockState(), static_cast<uint32_t>(lsTransactionLocked));
  EXPECT_TRUE(manager->LockObject(*log, ltWrite, -1));
  EXPECT_FALSE(manager->LockObject(*log, ltWrite, -1));
  // A read lock on a write-locked object does nothing.
  EXPECT_FALSE(manager->LockObject(*log, ltRead, -1));
  EXPECT_EQ(log->GetLockState(), static_cast<uint32_t>(lsTransactionLocked | lsWriteLocked));
  manager->UnlockObject(*log, ltWrite);
  manager->UnlockObject(*log, ltTransaction);
  EXPECT_EQ(log->GetLockState(), 0u);
  EXPECT_EQ(log->GetTransactionLockCount(), 0);
  // Once released, the byte ranges are free for another open.
  TZDBOSFileManager otherFiles(nullptr);
  auto other = Manager(config.get(), otherFiles);
  other->Open();
  auto otherLog = clienttest::MakeTestLog();
  EXPECT_TRUE(other->LockObject(*otherLog, ltTransaction, -1));
  other->UnlockObject(*otherLog, ltTransaction);

  EXPECT_TRUE(manager->LockObject(*log, ltRead, -1));
  EXPECT_FALSE(manager->LockObject(*log, ltRead, -1));
  manager->UnlockObject(*log, ltRead);
  EXPECT_FALSE(manager->LockObject(*log, ltNone, -1));

  // Shared twice does nothing; exclusive-locked refuses shared.
  auto user = User();
  EXPECT_TRUE(manager->LockObject(*user, ltShared, -1));
  EXPECT_FALSE(manager->LockObject(*user, ltShared, -1));
  manager->UnlockObject(*user, ltShared);
  manager->UnlockObject(*user, ltShared);  // not held: nothing
  EXPECT_TRUE(manager->LockObject(*user, ltExclusive, -1));
  EXPECT_THROW(manager->LockObject(*user, ltShared, -1), EZDBException);
  EXPECT_THROW(manager->LockObject(*user, ltExclusive, -1), EZDBException);
  manager->UnlockObject(*user, ltExclusive);

  // A read-only object takes no read, write or transaction lock.
  log->SetReadOnly(true);
  EXPECT_FALSE(manager->LockObject(*log, ltRead, -1));
  EXPECT_FALSE(manager->LockObject(*log, ltTransaction, -1));
  EXPECT_EQ(log->GetTransactionLockCount(), 0);
}

// A change that took an object's transaction and write locks gives both back with one release of the
// lock file when both ranges go and nothing else this process holds lies between them; otherwise as
// the two UnlockObject calls would. Either way another open can take exactly what was let go.
TEST_F(LockFileTest, WriteAndTransactionLocksGoTogether) {
  // Tables of slots 1 to 3: each one's transaction byte lies below every read/write range, and the
  // ranges of slot 1 lie between the transaction byte and the range of slot 2.
  const auto table = [](int32_t Slot) {
    return std::make_unique<TTestLockable>(TZDBLockKind::VirtualTable, u"table", u"Lines", Slot);
  };
  struct TCase {
    const char* What;
    int32_t Slot;
    // Transaction locks asked for: above one, only the write lock goes.
    int32_t TransactionLocks;
    bool WriteLocked;
    // Another manager sharing the open holds a lock of this table (by slot) meanwhile: 0 for none.
    int32_t BetweenSlot;
    int32_t BetweenType;
    int UnlockCalls;
  };
  const TCase cases[] = {
      {"both ranges go", 2, 1, true, 0, ltNone, 1},
      {"the first slot", 1, 1, true, 0, ltNone, 1},
      {"a nested transaction keeps its lock", 2, 2, true, 0, ltNone, 1},
      {"no write lock was taken", 2, 1, false, 0, ltNone, 1},
      {"a read byte of this process lies between", 2, 1, true, 1, ltRead, 2},
      {"a transaction byte of this process lies between", 2, 1, true, 3, ltTransaction, 2},
      {"a lock of this process lies outside the span", 2, 1, true, 3, ltRead, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TCountingFileSystem counting;
    TZDBOSFileManager files(nullptr, counting);
    TZDBOSFileManager otherFiles(nullptr);
    auto config = Config();
    auto manager = Manager(config.get(), files);
    auto sharing = Manager(config.get(), files);
    auto other = Manager(config.get(), otherFiles);
    manager->Open();
    sharing->Open();
    other->Open();
    auto object = table(c.Slot);
    auto between = table(c.BetweenSlot);
    // The write lock is taken under the first transaction lock only; a nested one counts after it.
    ASSERT_TRUE(manager->LockObject(*object, ltTransaction, -1));
    if (c.WriteLocked) {
      ASSERT_TRUE(manager->LockObject(*object, ltWrite, -1));
    }
    for (int32_t i = 1; i < c.TransactionLocks; ++i) manager->LockObject(*object, ltTransaction, -1);
    if (c.BetweenSlot != 0) {
      ASSERT_TRUE(sharing->LockObject(*between, c.BetweenType, -1));
    }
    counting.UnlockCalls = 0;

    manager->UnlockWriteAndTransaction(*object);
    EXPECT_EQ(counting.UnlockCalls.load(), c.UnlockCalls);
    const bool transactionKept = c.TransactionLocks > 1;
    EXPECT_EQ(object->GetLockState(), transactionKept ? static_cast<uint32_t>(lsTransactionLocked) : 0u);
    EXPECT_EQ(object->GetTransactionLockCount(), c.TransactionLocks - 1);
    if (c.BetweenSlot != 0) {
      EXPECT_NE(between->GetLockState(), 0u);
    }

    // Another open sees what went and what stayed.
    auto seen = table(c.Slot);
    seen->Retries = 0;
    if (transactionKept) {
      EXPECT_THROW(other->LockObject(*seen, ltTransaction, -1), EZDBException);
      EXPECT_TRUE(other->LockObject(*seen, ltRead, -1));
      other->UnlockObject(*seen, ltRead);
    } else {
      EXPECT_TRUE(other->LockObject(*seen, ltTransaction, -1));
      EXPECT_TRUE(other->LockObject(*seen, ltWrite, -1));
      other->UnlockWriteAndTransaction(*seen);
    }
    if (c.BetweenSlot != 0) {
      // The lock between is still held.
      auto held = table(c.BetweenSlot);
      held->Retries = 0;
      if (c.BetweenType == ltTransaction) {
        EXPECT_THROW(other->LockObject(*held, ltTransaction, -1), EZDBException);
      } else {
        ASSERT_TRUE(other->LockObject(*held, ltTransaction, -1));
        EXPECT_THROW(other->LockObject(*held, ltWrite, -1), EZDBException);
        other->UnlockObject(*held, ltTransaction);
      }
    }
  }
}

TEST_F(LockFileTest, LockingOffForReadOnlyAndTemporaryObjects) {
  struct Case {
    const char* What;
    std::function<void(TTestLockable&)> Prepare;
  };
  const Case cases[] = {
      {"read-only configuration", [](TTestLockable& c) { c.SetReadOnly(true); }},
      {"temporary configuration", [](TTestLockable& c) { c.SetTemporary(true); }},
  };
  for (const Case& c : cases) {
    TCountingFileSystem counting;
    TZDBOSFileManager files(nullptr, counting);
    auto config = Config();
    c.Prepare(*config);
    auto a = Manager(config.get(), files);
    auto b = Manager(config.get(), files);
    a->Open();
    b->Open();
    auto userA = User(), userB = User();
    EXPECT_TRUE(a->LockObject(*userA, ltExclusive, -1)) << c.What;
    EXPECT_TRUE(b->LockObject(*userB, ltExclusive, -1)) << c.What;
    EXPECT_EQ(counting.LockCalls.load(), 0) << c.What;
  }
  // A temporary object to lock, in a locking configuration.
  TZDBOSFileManager files(nullptr);
  auto config = Config();
  auto a = Manager(config.get(), files);
  auto b = Manager(config.get(), files);
  a->Open();
  b->Open();
  auto userA = User(), userB = User();
  userA->SetTemporaryForSession(true);
  userB->SetTemporaryForSession(true);
  EXPECT_TRUE(a->LockObject(*userA, ltExclusive, -1));
  EXPECT_TRUE(b->LockObject(*userB, ltExclusive, -1));
}

TEST_F(LockFileTest, ReadOnlyOrUncreatableLockFileMakesTheObjectReadOnly) {
  TZDBOSFileManager files(nullptr);
  {
    auto config = Config();
    TTestLockManager manager(config.get(), files, Path("missing-folder/Main.ZDBLck"));
    manager.Open();
    EXPECT_TRUE(manager.GetOpened());
    EXPECT_TRUE(config->GetReadOnly());
    EXPECT_EQ(manager.GetFileStream(), nullptr);
  }
  { std::ofstream(dir_ + "/Main.ZDBLck"); }
  std::filesystem::permissions(dir_ + "/Main.ZDBLck", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read);
  auto config = Config();
  auto manager = Manager(config.get(), files);
  manager->Open();
  EXPECT_TRUE(config->GetReadOnly());
  auto user = User();
  EXPECT_TRUE(manager->LockObject(*user, ltExclusive, -1));
}

TEST_F(LockFileTest, AcrossProcessesAndADeadHoldersLocksAreGone) {
  TZDBOSFileManager files(nullptr);
  auto config = Config();
  auto manager = Manager(config.get(), files);
  manager->Open();
  auto user = User(3);
  user->Retries = 0;

  // The child takes an exclusive lock and a shared one, then dies holding them.
  TChild child([&](TChild& self) {
    TZDBOSFileManager mine(nullptr);
    auto object = Config();
    auto other = Manager(object.get(), mine);
    other->Open();
    auto childUser = User(3);
    auto childLog = clienttest::MakeTestLog();
    if (!other->LockObject(*childUser, ltExclusive, -1)) return 10;
    if (!other->LockObject(*childLog, ltRead, -1)) return 11;
    self.Signal();
    self.WaitForParent();
    return 0;
  });
  ASSERT_TRUE(child.Ready());
  EXPECT_THROW(manager->LockObject(*user, ltShared, -1), EZDBException);
  auto log = clienttest::MakeTestLog();
  log->Retries = 0;
  ASSERT_TRUE(manager->LockObject(*log, ltTransaction, -1));
  EXPECT_THROW(manager->LockObject(*log, ltWrite, -1), EZDBException);  // the child's read byte
  child.Kill();
  child.Wait();
  EXPECT_TRUE(manager->LockObject(*user, ltExclusive, -1));
  EXPECT_TRUE(manager->LockObject(*log, ltWrite, -1));
  // The dead child's slot is free again.
  TZDBOSFileManager otherFiles(nullptr);
  auto second = Manager(config.get(), otherFiles);
  second->Open();
  EXPECT_EQ(second->GetSessionLockSlot(), 2);
}

TEST_F(LockFileTest, DropDeletesTheFile) {
  TZDBOSFileManager files(nullptr);
  auto config = Config();
  auto manager = Manager(config.get(), files);
  manager->Open();
  manager->Drop();
  EXPECT_FALSE(manager->GetOpened());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Main.ZDBLck"));
  manager->Drop();  // nothing left to delete: ignored
  manager->SetFileName(u"other.lock");
  EXPECT_EQ(ToUtf8(manager->GetFileName()), "other.lock");
}

// Processes taking and releasing shared and exclusive locks on one object; a shared page counts the
// holders, and no exclusive holder ever has company.
TEST_F(LockFileTest, FourProcessesNeverShareAnExclusiveLock) {
  struct Witness {
    std::atomic<int> Exclusive;
    std::atomic<int> Shared;
    std::atomic<int> Violations;
    std::atomic<int> ExclusiveTaken;
  };
  void* page = mmap(nullptr, sizeof(Witness), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* witness = new (page) Witness{};
  const auto until = Clock::now() + std::chrono::seconds(60);
  std::vector<std::unique_ptr<TChild>> children;
  for (int p = 0; p < 4; ++p) {
    children.push_back(std::make_unique<TChild>([&, p](TChild&) {
      TZDBOSFileManager mine(nullptr);
      auto object = Config();
      auto manager = Manager(object.get(), mine);
      manager->Open();
      std::mt19937 random(static_cast<unsigned>(p) * 7919u + 1u);
      while (Clock::now() < until) {
        auto user = User(5);
        const bool exclusive = random() % 3 == 0;
        try {
          manager->LockObject(*user, exclusive ? ltExclusive : ltShared, 50);
        } catch (const EZDBException&) {
          continue;
        }
        if (exclusive) {
          if (witness->Exclusive.fetch_add(1) != 0 || witness->Shared.load() != 0) ++witness->Violations;
          ++witness->ExclusiveTaken;
        } else {
          witness->Shared.fetch_add(1);
          if (witness->Exclusive.load() != 0) ++witness->Violations;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        if (exclusive) {
          witness->Exclusive.fetch_sub(1);
          manager->UnlockObject(*user, ltExclusive);
        } else {
          witness->Shared.fetch_sub(1);
          manager->UnlockObject(*user, ltShared);
        }
      }
      return 0;
    }));
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(witness->Violations.load(), 0);
  EXPECT_GT(witness->ExclusiveTaken.load(), 0);
  munmap(page, sizeof(Witness));
}

}  // namespace
}  // namespace zdb

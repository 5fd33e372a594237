// Row locks between sessions, the change check of one row, writing, transactions and batch updates of
// the table manager, on real files shared by two sessions (and by processes).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// The rows that the running transaction of M keeps locked, in ascending order.
std::vector<int32_t> TransactionRows(const TZDBTableManager& M) {
  std::vector<int32_t> rows;
  for (int32_t row = 0; M.FindNextTransactionRow(row);) rows.push_back(row);
  return rows;
}

// A session whose file calls are counted and another whose locks reach the system too, as another
// process's would, over one table of rows 1 to LastID; neither retries a lock.
struct TCountedPair {
  TCountedPair(TZDBEngineManager& Engine, int32_t LastID)
      : Files(&Engine.GetEnvironment(), Fs),
        Counted(Engine, "C", &Files),
        OtherFiles(&Engine.GetEnvironment()),
        Other(Engine, "D", &OtherFiles) {
    Counted.Manager().Open(false);
    Other.Manager().Open(false);
    for (int32_t id = 4; id <= LastID; ++id) Counted.Insert(id, u"row");
    Counted.Session().RowLockRetries = 0;
    Other.Session().RowLockRetries = 0;
  }
  THookFileSystem Fs;
  TZDBOSFileManager Files;
  TTableWorld Counted;
  TZDBOSFileManager OtherFiles;
  TTableWorld Other;
};

// A session whose file calls are counted (and can be made to fail), its table open.
struct TCountedSession {
  explicit TCountedSession(TZDBEngineManager& Engine)
      : Files(&Engine.GetEnvironment(), Fs), World(Engine, "C", &Files) {
    World.Manager().Open(false);
  }
  THookFileSystem Fs;
  TZDBOSFileManager Files;
  TTableWorld World;
};

class TableLocksTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    a_ = std::make_unique<TTableWorld>(*engine_, "A");
    b_ = std::make_unique<TTableWorld>(*engine_, "B");
    a_->Manager().Open(false);
    b_->Manager().Open(false);
    for (int32_t id : {1, 2, 3}) a_->Insert(id, u"row");
  }
  void TearDown() override {
    b_.reset();
    a_.reset();
    StorageTest::TearDown();
  }
  TZDBTableManager& A() { return a_->Manager(); }
  TZDBTableManager& B() { return b_->Manager(); }
  // The version and update counter of a row as a cursor would have cached them.
  std::pair<int32_t, int32_t> Cached(TZDBTableManager& M, int32_t RowNumber) {
    M.CheckForChanges(false);
    TZDBRowsetRow* row = M.GetRow(RowNumber, 0);
    const std::pair<int32_t, int32_t> cached{row->GetVersion(), row->GetUpdateCounter()};
    M.PutRow(row);
    M.UnlockObject(ltRead);
    return cached;
  }
  // Another session takes Row and lets it go at once; false when it could not take it.
  bool TakenElsewhere(TZDBTableManager& Other, int32_t Row) {
    if (!Other.LockRow(&owner2_, Row, false)) return false;
    Other.Unlock(Row);
    return true;
  }

  std::unique_ptr<TTableWorld> a_;
  std::unique_ptr<TTableWorld> b_;
  int owner1_ = 0;
  int owner2_ = 0;
};

// ---- row locks ----

TEST_F(TableLocksTest, ALockHeldElsewhereIsTriedRetriesPlusOneTimes) {
  ASSERT_TRUE(B().LockRow(&owner2_, 2, false));
  struct TCase {
    int32_t Retries;
    int32_t Wait;
    int64_t AtLeast;
    int64_t Below;
  };
  // No retry: one attempt and no sleep. Retries: the first wait is the wait itself.
  for (const TCase& c : {TCase{0, 1000, 0, 500}, TCase{2, 150, 150, 5000}}) {
    SCOPED_TRACE(c.Retries);
    a_->Session().RowLockRetries = c.Retries;
    a_->Session().RowLockWait = c.Wait;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(A().LockRow(&owner1_, 2, false));
    const int64_t elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, c.AtLeast);
    EXPECT_LT(elapsed, c.Below);
    EXPECT_FALSE(A().IsRowLocked(2, true));
  }
  EXPECT_TRUE(A().LockRow(&owner1_, 3, false)) << "another row is free";
  B().Unlock(2);
  a_->Session().RowLockRetries = 0;
  EXPECT_TRUE(A().LockRow(&owner1_, 2, false));
  EXPECT_FALSE(B().LockRow(&owner2_, 2, false));
  A().UnlockAll(&owner1_);
  EXPECT_FALSE(A().IsRowLocked(2, true));
  EXPECT_TRUE(B().LockRow(&owner2_, 2, false));
  const EZDBException e = EngineError([&] { A().Unlock(2); });
  EXPECT_EQ(e.GetErrorCode(), 1006);
  EXPECT_EQ(e.GetErrorMsg(), u"Cannot unlock the row in the table Orders");
}

TEST_F(TableLocksTest, ALockKeptForTheTransactionStaysInTheFileUntilTheCommit) {
  a_->Session().RowLockRetries = 0;
  b_->Session().RowLockRetries = 0;
  a_->StartTransaction();
  ASSERT_TRUE(A().LockRow(&owner1_, 1, true));
  ASSERT_TRUE(A().LockRow(&owner1_, 2, false));
  EXPECT_TRUE(A().UnlockRow(1));
  EXPECT_TRUE(A().UnlockRow(2));
  EXPECT_FALSE(A().IsRowLocked(1, false));
  EXPECT_TRUE(A().IsRowLocked(1, true)) << "kept by the transaction";
  EXPECT_FALSE(A().IsRowLocked(2, true));
  EXPECT_FALSE(B().LockRow(&owner2_, 1, false));
  EXPECT_TRUE(B().LockRow(&owner2_, 2, false));
  B().Unlock(2);

  // Locked again in the same transaction by another holder: taken back from the transaction's list,
  // still kept for it.
  ASSERT_TRUE(A().LockRow(&owner2_, 1, false));
  EXPECT_TRUE(A().IsRowLocked(1, false));
  EXPECT_EQ(A().GetTransactionRowLocks().TotalBitsSet(), 0);
  TZDBRowLock* lock = nullptr;
  ASSERT_TRUE(A().GetRowLocks().Find(1, lock));
  EXPECT_EQ(lock->GetOwner(), &owner2_);
  EXPECT_TRUE(lock->GetKeepTransaction());

  // During a transaction only a release of everything does anything, and only to the kept rows.
  A().UnlockAll(&owner2_);
  EXPECT_TRUE(A().IsRowLocked(1, false));
  EXPECT_TRUE(A().UnlockRow(1));
  ASSERT_TRUE(A().LockRow(&owner1_, 3, false));
  A().UnlockAll(nullptr);
  EXPECT_FALSE(A().IsRowLocked(1, true));
  EXPECT_TRUE(A().IsRowLocked(3, false)) << "a lock that is not kept is its holder's to release";
  A().Unlock(3);
  EXPECT_TRUE(B().LockRow(&owner2_, 1, false));
  B().Unlock(1);

  ASSERT_TRUE(A().LockRow(&owner1_, 1, true));
  A().Unlock(1);
  EXPECT_FALSE(B().LockRow(&owner2_, 1, false));
  a_->Commit(false);
  EXPECT_TRUE(B().LockRow(&owner2_, 1, false));
}

TEST_F(TableLocksTest, AnExclusivelyLockedTableTakesNoRowLocks) {
  b_.reset();
  A().ForceClose();
  A().LockObject(ltExclusive);
  A().Open(false);
  EXPECT_TRUE(A().LockRow(&owner1_, 1, false));
  EXPECT_FALSE(A().IsRowLocked(1, true));
  EXPECT_TRUE(A().UnlockRow(1));
  EXPECT_TRUE(A().UnlockRow(7)) << "nothing to release either";
}

// ---- the change check of one row ----

TEST_F(TableLocksTest, TheRowCheckFindsDeletedRowsAlwaysAndModifiedOnesWhenAsked) {
  const auto [version, counter] = Cached(A(), 2);
  b_->Rename(2, u"renamed");
  struct TCase {
    const char* Name;
    bool Detect;
    bool Skip;
    bool Force;
    int32_t Expected;
  };
  const TCase modified[] = {
      {"detection off", false, false, false, 0},
      {"detection on", true, false, false, 3},
      {"forced", false, false, true, 3},
      {"skipped", true, true, true, 0},
  };
  for (const TCase& c : modified) {
    SCOPED_TRACE(c.Name);
    a_->Session().DetectRowChanges = c.Detect;
    EXPECT_EQ(A().CheckRowChanged(2, version, counter, c.Skip, c.Force), c.Expected);
    EXPECT_EQ(A().GetTable().GetLockState() & lsReadLocked, 0u);
    EXPECT_EQ(A().GetRowsetNavigator().GetRow().GetNumber(), 2) << "the navigator stays on the row";
  }
  // Deleted, then the slot reused by a new row: another version, caught whatever the settings.
  a_->Session().DetectRowChanges = false;
  b_->DeleteRow(2);
  EXPECT_EQ(A().CheckRowChanged(2, version, counter, true, false), 1);
  EXPECT_EQ(b_->Insert(9, u"reused"), 2);
  EXPECT_EQ(A().CheckRowChanged(2, version, counter, true, false), 1);
  EXPECT_EQ(A().CheckRowChanged(40, version, counter, false, false), 1) << "a row that never was";

  const EZDBException deleted = EngineError([&] { A().Refresh(2, version, counter, false, false); });
  EXPECT_EQ(deleted.GetErrorCode(), 1007);
  EXPECT_EQ(deleted.GetErrorMsg(), u"The row has been deleted since last cached for the table Orders");
  const auto [v3, c3] = Cached(A(), 3);
  b_->Rename(3, u"again");
  const EZDBException changed = EngineError([&] { A().Refresh(3, v3, c3, false, true); });
  EXPECT_EQ(changed.GetErrorCode(), 1008);
  EXPECT_EQ(changed.GetErrorMsg(), u"The row has been modified since last cached for the table Orders");
}

TEST_F(TableLocksTest, LockAndRefreshLocksChecksAndLetsGoOfAChangedRow) {
  a_->Session().RowLockRetries = 0;
  b_->Session().RowLockRetries = 0;
  const auto [version, counter] = Cached(A(), 1);
  EXPECT_TRUE(A().LockAndRefresh(&owner1_, 1, version, counter, false, false, false));
  EXPECT_FALSE(B().LockRow(&owner2_, 1, false));
  // Already held by the same owner: no new lock and no second look at the row.
  b_->Session().RowLockRetries = 0;
  EXPECT_FALSE(A().LockAndRefresh(&owner1_, 1, version + 1, counter, false, true, false));
  const EZDBException other = EngineError([&] { A().LockAndRefresh(&owner2_, 1, version, counter, false, false, false); });
  EXPECT_EQ(other.GetErrorCode(), 1005);
  EXPECT_EQ(other.GetErrorMsg(), u"Cannot lock the row in the table Orders");
  A().Unlock(1);

  // A row changed since it was cached: the new lock goes again with the error.
  b_->Rename(1, u"changed");
  const EZDBException changed =
      EngineError([&] { A().LockAndRefresh(&owner1_, 1, version, counter, false, true, false); });
  EXPECT_EQ(changed.GetErrorCode(), 1008);
  EXPECT_FALSE(A().IsRowLocked(1, true));
  EXPECT_TRUE(B().LockRow(&owner2_, 1, false));
  const EZDBException locked = EngineError([&] { A().LockAndRefresh(&owner1_, 1, version, counter, true, false, false); });
  EXPECT_EQ(locked.GetErrorCode(), 1005);
  B().Unlock(1);

  ASSERT_TRUE(A().LockRow(&owner1_, 2, false));
  A().CheckLockVisibility(2, 2);
  EXPECT_TRUE(A().IsRowLocked(2, false));
  const EZDBException gone = EngineError([&] { A().CheckLockVisibility(2, 3); });
  EXPECT_EQ(gone.GetErrorCode(), 1010);
  EXPECT_EQ(gone.GetErrorMsg(), u"The row is no longer visible in the table Orders");
  EXPECT_FALSE(A().IsRowLocked(2, true));
}

// A pessimistic change checks its row as it locks it, evaluates its new values, and checks the row
// again before it writes. Whatever changed or deleted the row in between is found by the second check:
// another cursor of the session (in a transaction, where the files only count the change, and with
// the table held exclusively, where they do not even do that), or another session while the lock was
// let go.
TEST_F(TableLocksTest, TheCheckBeforeAChangeFindsWhatChangedTheRowSinceItsLock) {
  enum TMode { mdTransaction, mdExclusive, mdShared };
  enum TChange { chNone, chRenamed, chDeleted, chRenamedElsewhere };
  struct TCase {
    const char* Name;
    TMode Mode;
    TChange Change;
    int32_t Error;
  };
  const TCase cases[] = {
      {"transaction, unchanged", mdTransaction, chNone, 0},
      {"transaction, renamed by another cursor", mdTransaction, chRenamed, 1008},
      {"transaction, deleted by another cursor", mdTransaction, chDeleted, 1007},
      {"exclusive, unchanged", mdExclusive, chNone, 0},
      {"exclusive, renamed by another cursor", mdExclusive, chRenamed, 1008},
      {"exclusive, deleted by another cursor", mdExclusive, chDeleted, 1007},
      {"shared, renamed by another session while unlocked", mdShared, chRenamedElsewhere, 1008},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    a_->Session().RowLockRetries = 0;
    if (c.Mode == mdExclusive) {
      b_.reset();
      A().ForceClose();
      A().LockObject(ltExclusive);
      A().Open(false);
    }
    const auto [version, counter] = Cached(A(), 2);
    if (c.Mode == mdTransaction) a_->StartTransaction();
    ASSERT_TRUE(A().LockAndRefresh(&owner1_, 2, version, counter, false, true, true));
    switch (c.Change) {
      case chNone:
        break;
      case chRenamed:
        a_->Rename(2, u"renamed");
        break;
      case chDeleted:
        a_->DeleteRow(2);
        break;
      case chRenamedElsewhere:
        A().Unlock(2);
        b_->Rename(2, u"renamed");
        ASSERT_TRUE(A().LockRow(&owner1_, 2, false));
        break;
    }
    if (c.Error == 0) {
      EXPECT_NO_THROW(A().Refresh(2, version, counter, false, true));
    } else {
      EXPECT_EQ(EngineError([&] { A().Refresh(2, version, counter, false, true); }).GetErrorCode(), c.Error);
    }
    if (c.Mode != mdExclusive) A().Unlock(2);
    if (c.Mode == mdTransaction) a_->Rollback();
  }
}

// ---- transactions and writing ----

TEST_F(TableLocksTest, ATransactionReachesTheFilesAtTheCommitAndARollbackLeavesThemAsTheyWere) {
  a_->StartTransaction();
  a_->Insert(10, u"ten");
  b_->Session().RowLockRetries = 0;
  EXPECT_EQ(b_->Rows().size(), 3u) << "nothing on disk before the commit";
  EXPECT_TRUE(A().IsRowLocked(4, true)) << "a row inserted in a transaction stays locked";
  a_->Rollback();
  EXPECT_FALSE(A().IsRowLocked(4, true));
  EXPECT_EQ(a_->Rows().size(), 3u);
  EXPECT_EQ(a_->IndexWalk(0), (std::vector<int32_t>{1, 2, 3}));

  a_->StartTransaction();
  a_->Insert(11, u"eleven");
  a_->Insert(12, u"twelve");
  a_->Commit(false);
  EXPECT_EQ(b_->Rows().size(), 5u);
  EXPECT_EQ(b_->IndexWalk(0), (std::vector<int32_t>{1, 2, 3, 11, 12}));
  EXPECT_TRUE(B().LockRow(&owner2_, 4, false));
}

// A transaction of many more rows than the rows cache holds, which reads, renames and deletes rows it
// inserted and inserts again into the rows it deleted: its own session sees each change at once,
// another session sees none of them before the commit and all of them after it. A rollback of such
// a transaction leaves the table as it was, to the next transaction as to another session.
TEST_F(TableLocksTest, ALongTransactionSeesItsOwnRowsAndOthersSeeThemFromItsCommit) {
  b_->Session().RowLockRetries = 0;
  a_->Table().SetMaxRowBufferSize(4096);
  A().GetRowsetManager()->ResetCache();
  std::map<int32_t, std::string> committed = a_->Rows();
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    std::map<int32_t, std::string> expected = committed;
    std::map<int32_t, int32_t> numbers;
    a_->StartTransaction();
    for (int32_t i = 0; i < 3000; ++i) {
      const int32_t id = 1000 + i;
      numbers[id] = a_->Insert(id, u"new" + FromUtf8(std::to_string(i)));
      expected[id] = "new" + std::to_string(i);
      if (i % 1000 == 999) {
        ASSERT_EQ(a_->Rows(), expected) << i;
      }
    }
    for (int32_t i = 0; i < 3000; i += 7) {
      a_->Rename(numbers[1000 + i], u"renamed");
      expected[1000 + i] = "renamed";
    }
    for (int32_t i = 3; i < 3000; i += 11) {
      a_->DeleteRow(numbers[1000 + i]);
      expected.erase(1000 + i);
    }
    // Into the free rows first, the last deleted first.
    for (int32_t i = 0; i < 300; ++i) {
      const int32_t number = a_->Insert(5000 + i, u"again");
      if (i < 273) {
        EXPECT_EQ(number, numbers[1000 + 3 + (272 - i) * 11]) << i;
      }
      expected[5000 + i] = "again";
    }
    EXPECT_EQ(a_->Rows(), expected);
    EXPECT_EQ(b_->Rows(), committed) << "nothing on disk before the end";
    if (commit) {
      a_->Commit(false);
      committed = expected;
    } else {
      a_->Rollback();
    }
    EXPECT_EQ(a_->Rows(), committed);
    EXPECT_EQ(b_->Rows(), committed);
    TTableWorld c(*engine_, "C");
    c.Manager().Open(false);
    EXPECT_EQ(c.Rows(), committed);
  }
}

// The end of a transaction lets go of every row it holds: rows it inserted (recorded without a file
// lock), rows it locked and kept (with one), and an inserted row that a holder locked again (which took
// a file lock then), whatever their order.
TEST_F(TableLocksTest, TheEndOfATransactionReleasesItsInsertedAndItsKeptRows) {
  a_->Session().RowLockRetries = 0;
  b_->Session().RowLockRetries = 0;
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    a_->StartTransaction();
    const int32_t first = A().GetRowsetManager()->GetNextFreeNumber();
    for (int32_t i = 0; i < 300; ++i) a_->Insert(100 + i, u"new");
    const int32_t taken = first + 150;
    ASSERT_TRUE(A().LockRow(&owner1_, 2, true));
    A().Unlock(2);
    EXPECT_TRUE(A().IsRowLocked(first, true));
    EXPECT_TRUE(A().IsRowLocked(first + 299, true));
    EXPECT_FALSE(A().IsRowLocked(first + 300, true));
    ASSERT_TRUE(A().LockRow(&owner1_, taken, false));
    TZDBRowLock* lock = nullptr;
    ASSERT_TRUE(A().GetRowLocks().Find(taken, lock));
    EXPECT_EQ(lock->GetOwner(), &owner1_);
    EXPECT_TRUE(lock->GetKeepTransaction()) << "an inserted row stays the transaction's";
    A().Unlock(taken);
    const std::vector<int32_t> kept = TransactionRows(A());
    ASSERT_EQ(kept.size(), 301u);
    EXPECT_EQ(kept.front(), 2);
    EXPECT_EQ(kept[1], first);
    EXPECT_EQ(kept.back(), first + 299);
    EXPECT_FALSE(B().LockRow(&owner2_, 2, false));
    EXPECT_FALSE(B().LockRow(&owner2_, taken, false)) << "locked again: a file lock now";
    if (commit) {
      a_->Commit(false);
    } else {
      a_->Rollback();
    }
    EXPECT_EQ(TransactionRows(A()).size(), 0u);
    for (int32_t n : {2, first, taken, first + 299}) {
      EXPECT_FALSE(A().IsRowLocked(n, true)) << n;
      EXPECT_TRUE(B().LockRow(&owner2_, n, false)) << n;
      B().Unlock(n);
    }
    // The next transaction starts with nothing recorded: its rows are its own again.
    a_->StartTransaction();
    a_->Insert(1000, u"later");
    EXPECT_EQ(TransactionRows(A()).size(), 1u);
    a_->Rollback();
  }
}

// The end of a transaction releases each run of consecutive kept rows with one unlock of the file,
// and only those rows: a kept row that a holder took back in between stays its holder's.
TEST_F(TableLocksTest, TheEndOfATransactionReleasesARunOfKeptRowsAtOnce) {
  TCountedPair pair(*engine_, 12);
  TTableWorld& c = pair.Counted;
  THookFileSystem& fs = pair.Fs;
  TZDBTableManager& m = c.Manager();
  TZDBTableManager& other = pair.Other.Manager();
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    c.StartTransaction();
    for (int32_t row : {2, 3, 4, 5, 6, 8, 9, 11}) {
      ASSERT_TRUE(m.LockRow(&owner1_, row, true));
      m.Unlock(row);
    }
    ASSERT_TRUE(m.LockRow(&owner2_, 4, false)) << "taken back from the transaction";
    for (int32_t row : {2, 4, 6, 8, 9, 11}) EXPECT_FALSE(other.LockRow(&owner2_, row, false)) << row;
    fs.Unlocks = 0;
    if (commit) {
      m.Commit(false);
    } else {
      m.Rollback();
    }
    // 2-3, 5-6 and 8-9 at once, 11 alone.
    EXPECT_EQ(fs.Unlocks, 4);
    c.Table().EndTransaction();
    m.UnlockObject(ltTransaction);
    for (int32_t row : {2, 3, 5, 6, 8, 9, 11}) {
      EXPECT_FALSE(m.IsRowLocked(row, true)) << row;
      EXPECT_TRUE(TakenElsewhere(other, row)) << row;
    }
    EXPECT_TRUE(m.IsRowLocked(4, false));
    EXPECT_FALSE(other.LockRow(&owner2_, 4, false)) << "its holder's to release";
    m.Unlock(4);
    EXPECT_TRUE(TakenElsewhere(other, 4));
  }
}

// An insert outside a transaction holds the table's transaction and write locks through its writes and
// gives both back with one unlock of the lock file; once it returns another process finds both free
// and inserts in turn. A failed insert gives them back as well.
TEST_F(TableLocksTest, AnInsertHoldsBothTableLocksThroughItsWritesAndGivesThemBackAtOnce) {
  TCountedPair pair(*engine_, 3);
  THookFileSystem& fs = pair.Fs;
  TZDBTableManager& m = pair.Counted.Manager();
  TZDBBaseTable& table = pair.Counted.Table();
  const std::string lockFile = ToUtf8(pair.Counted.Db().GetDatabaseLockManager().GetFullFileName());
  const int probe = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  // Whether another open would be refused a lock over the range of the table's lock of LockType.
  const auto heldElsewhere = [&](int32_t LockType) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = table.GetLockOffset(LockType);
    lock.l_len = table.GetLockRange(LockType);
    return ::fcntl(probe, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  };
  std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
  TZDBRowsetRowValues values(*m.GetRowsetManager(), CharacterSetUnicode);
  values.SetRow(row.get());
  int32_t number = 0, version = 0, counter = 0;
  m.CheckForChanges(false);
  m.UnlockObject(ltRead);
  const int32_t before = m.GetRowCount();
  const auto insert = [&](int32_t ID) {
    values.Clear();
    values.GetItem(1)->SetAsInteger(ID);
    values.GetItem(2)->SetAsString(u"new");
    m.InsertRow(values, number, version, counter, false);
  };

  int writes = 0;
  bool heldAtEveryWrite = true;
  fs.BeforeWrite = [&](int64_t, int64_t) {
    ++writes;
    heldAtEveryWrite = heldAtEveryWrite && heldElsewhere(ltTransaction) && heldElsewhere(ltWrite);
    return 0;
  };
  fs.Locks = 0;
  fs.Unlocks = 0;
  insert(10);
  EXPECT_GT(writes, 0);
  EXPECT_TRUE(heldAtEveryWrite);
  EXPECT_EQ(fs.Locks, 2);
  EXPECT_EQ(fs.Unlocks, 1);
  EXPECT_EQ(table.GetLockState(), 0u);
  EXPECT_EQ(table.GetTransactionLockCount(), 0);
  EXPECT_FALSE(heldElsewhere(ltTransaction));
  EXPECT_FALSE(heldElsewhere(ltWrite));
  pair.Other.Insert(11, u"other");

  // A write that fails: the insert reports it and leaves neither lock behind.
  fs.BeforeWrite = [](int64_t, int64_t) { return EIO; };
  EXPECT_THROW(insert(12), EZDBException);
  fs.BeforeWrite = nullptr;
  EXPECT_EQ(table.GetLockState(), 0u);
  EXPECT_EQ(table.GetTransactionLockCount(), 0);
  EXPECT_FALSE(heldElsewhere(ltTransaction));
  EXPECT_FALSE(heldElsewhere(ltWrite));
  pair.Other.Insert(13, u"other");
  insert(14);
  m.CheckForChanges(false);
  m.UnlockObject(ltRead);
  EXPECT_EQ(m.GetRowCount(), before + 4);
  ::close(probe);
}

TEST_F(TableLocksTest, ACommitAskedToFlushReachesTheDiskWhateverTheSessionSetting) {
  TCountedSession counted(*engine_);
  THookFileSystem& fs = counted.Fs;
  TTableWorld& c = counted.World;
  c.Session().FlushWrites = false;
  int flushes = 0;
  fs.BeforeFlush = [&] {
    ++flushes;
    return 0;
  };
  for (bool flush : {false, true}) {
    SCOPED_TRACE(flush);
    flushes = 0;
    c.StartTransaction();
    c.Insert(flush ? 21 : 20, u"x");
    c.Manager().Commit(flush);
    c.Table().EndTransaction();
    c.Manager().UnlockObject(ltTransaction);
    EXPECT_EQ(flushes, flush ? 2 : 0) << "rows and index file";
  }
  fs.BeforeFlush = nullptr;
}

// A write that fails before any file's header counts new buffers leaves every file as its header on
// disk describes it, and memory with it: the table opens without asking for repair and goes on
// working. So for a manager's first write, which reads the headers it marks and fails at the second
// mark, and for a later one, which finds them as it last wrote them and reads nothing: the rows file,
// which only appends, then goes unmarked, and the write fails at its header, the row's bytes already
// past the end that header names.
TEST_F(TableLocksTest, AFailedWriteDiscardsTheChangesOfEveryFile) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "a later write" : "the first write");
    THookFileSystem fs;
    TZDBOSFileManager files(&engine_->GetEnvironment(), fs);
    TTableWorld c(*engine_, "C", &files);
    c.Manager().Open(false);
    std::vector<int32_t> ids = b_->IndexWalk(0);
    if (later) {
      for (int32_t i = 0; i <= TZDBOSFile::PeeksBeforeView; ++i) {
        c.Insert(100 + i, u"more");
        ids.push_back(100 + i);
      }
      const int64_t reads = fs.Reads;
      c.Insert(200, u"unread");
      ids.push_back(200);
      EXPECT_EQ(fs.Reads, reads) << "the files hold what this session wrote";
    }
    const int32_t rows = c.Manager().GetRowCount();
    int headerWrites = 0;
    fs.BeforeWrite = [&](int64_t Offset, int64_t) { return Offset == 0 && ++headerWrites == 2 ? ENOSPC : 0; };
    EXPECT_THROW(c.Insert(30, u"lost"), std::exception);
    fs.BeforeWrite = nullptr;
    EXPECT_EQ(c.Manager().GetRowCount(), rows);
    EXPECT_FALSE(c.Manager().GetRowsetManager()->GetWriting());
    {
      TTableWorld d(*engine_, "D");
      d.Manager().Open(false);
      EXPECT_EQ(d.Rows().size(), ids.size());
      EXPECT_EQ(d.IndexWalk(0), ids);
    }
    c.Insert(later ? 32 : 31, u"kept");
    ids.insert(ids.begin() + (later ? 4 : 3), later ? 32 : 31);
    EXPECT_EQ(b_->Rows().size(), ids.size());
    EXPECT_EQ(b_->IndexWalk(0), ids);
  }
}

// A commit whose write fails raises the failure and keeps the transaction going with all its changes:
// the commit made again once the disk takes the writes reports success, and another session then reads
// every change, by number and through the index. So whichever write failed: the rows appended in the
// transaction, a changed row, or the index's pages.
TEST_F(TableLocksTest, ACommitMadeAgainAfterAFailedWriteWritesEveryChange) {
  struct TCase {
    const char* Name;
    int FailingWrite;  // the buffer write that fails, counted from 1 (header writes are not counted)
    int32_t FirstID;   // of the rows the transaction appends
  };
  const TCase cases[] = {{"the appended rows", 1, 50}, {"the changed row", 2, 60}, {"the index pages", 3, 70}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TCountedSession counted(*engine_);
    THookFileSystem& fs = counted.Fs;
    TTableWorld& c = counted.World;
    std::map<int32_t, std::string> expected = b_->Rows();
    std::vector<int32_t> ids = b_->IndexWalk(0);
    c.StartTransaction();
    c.Rename(1, FromUtf8(t.Name));
    expected[1] = t.Name;
    for (int32_t id = t.FirstID; id < t.FirstID + 5; ++id) {
      c.Insert(id, u"new");
      expected[id] = "new";
      ids.push_back(id);
    }
    int writes = 0;
    fs.BeforeWrite = [&](int64_t Offset, int64_t) { return Offset != 0 && ++writes == t.FailingWrite ? ENOSPC : 0; };
    EXPECT_THROW(c.Commit(false), std::exception);
    EXPECT_EQ(writes, t.FailingWrite);
    fs.BeforeWrite = nullptr;
    c.Commit(false);
    EXPECT_EQ(b_->Rows(), expected);
    EXPECT_EQ(b_->IndexWalk(0), ids);
    // The table is whole on disk: a session opening it now finds no interrupted write.
    TTableWorld d(*engine_, "D");
    d.Manager().Open(false);
    EXPECT_EQ(d.Rows(), expected);
    EXPECT_EQ(d.IndexWalk(0), ids);
  }
}

TEST_F(TableLocksTest, ABatchUpdateWritesInChunksAndAnAbortDropsWhatIsNotWritten) {
  A().BeginBatchUpdate();
  EXPECT_NE(A().GetTable().GetObjectState() & osInBatchUpdate, 0u);
  a_->Insert(40, u"a");
  A().FlushBatchUpdate();
  EXPECT_EQ(b_->Rows().size(), 4u) << "the chunk is on disk";
  a_->Insert(41, u"b");
  A().AbortBatchUpdate();
  EXPECT_EQ(A().GetTable().GetObjectState() & (osInBatchUpdate | osInTransaction), 0u);
  EXPECT_EQ(A().GetTable().GetLockState() & lsTransactionLocked, 0u);
  EXPECT_EQ(a_->Rows().size(), 4u);
  A().BeginBatchUpdate();
  a_->Insert(42, u"c");
  A().EndBatchUpdate();
  EXPECT_EQ(b_->IndexWalk(0), (std::vector<int32_t>{1, 2, 3, 40, 42}));
}

// A statement's batch keeps each row it locked for a change until the flush that writes the changes:
// another session cannot take a row whose change the file does not show yet, and the flush releases a
// run of consecutive rows at once. After the flush a row is taken and released as before.
TEST_F(TableLocksTest, ABatchKeepsTheRowsItChangesLockedUntilItsFlush) {
  TCountedPair pair(*engine_, 9);
  TTableWorld& c = pair.Counted;
  THookFileSystem& fs = pair.Fs;
  TZDBTableManager& m = c.Manager();
  TZDBTableManager& other = pair.Other.Manager();
  const std::vector<int32_t> changed{2, 3, 4, 5, 6, 8};
  // The table's own locks that a flush and an end release, whatever the rows.
  m.BeginBatchUpdate();
  fs.Unlocks = 0;
  m.FlushBatchUpdate();
  const int32_t flushOwn = fs.Unlocks;
  fs.Unlocks = 0;
  m.EndBatchUpdate();
  const int32_t endOwn = fs.Unlocks;
  for (const bool end : {false, true}) {
    SCOPED_TRACE(end ? "end" : "flush");
    m.BeginBatchUpdate();
    for (int32_t row : changed) {
      const auto [version, counter] = Cached(m, row);
      ASSERT_TRUE(m.LockAndRefresh(&owner1_, row, version, counter, false, true, false));
      m.Unlock(row);
    }
    for (int32_t row : changed) EXPECT_FALSE(other.LockRow(&owner2_, row, false)) << row;
    EXPECT_TRUE(TakenElsewhere(other, 7)) << "a row the batch did not change";
    fs.Unlocks = 0;
    if (end) {
      m.EndBatchUpdate();
    } else {
      m.FlushBatchUpdate();
    }
    // 2-6 at once, 8 alone.
    EXPECT_EQ(fs.Unlocks - (end ? endOwn : flushOwn), 2);
    for (int32_t row : changed) {
      EXPECT_FALSE(m.IsRowLocked(row, true)) << row;
      EXPECT_TRUE(TakenElsewhere(other, row)) << row;
    }
    if (!end) m.EndBatchUpdate();
  }
  // Outside a batch the row goes as soon as its holder lets it go.
  const auto [version, counter] = Cached(m, 2);
  ASSERT_TRUE(m.LockAndRefresh(&owner1_, 2, version, counter, false, true, false));
  m.Unlock(2);
  EXPECT_TRUE(TakenElsewhere(other, 2));
}

// A batch told which rows its statement goes on to change takes the run of them that follows a row it
// locks with one call to the file, and holds the run as it holds the rows it changed, until its flush.
// A run is refused whole when another session holds one of its rows (the batch then locks row by row
// up to the run's end, and fails on that row as before), and ends before a row this table holds
// already; without the set, or in a transaction (which would hold a run until its commit), each row
// is a call of its own.
TEST_F(TableLocksTest, ABatchLocksTheRunOfRowsItGoesOnToChangeAtOnce) {
  TCountedPair pair(*engine_, 40);
  TZDBTableManager& m = pair.Counted.Manager();
  TZDBTableManager& other = pair.Other.Manager();
  THookFileSystem& fs = pair.Fs;
  TZDBSparseBitmap toChange(true, 0, false);
  toChange.SetBitCount(40);
  std::vector<int32_t> rows;
  for (int32_t row = 5; row <= 30; ++row) rows.push_back(row);
  rows.push_back(33);
  rows.push_back(34);
  for (int32_t row : rows) toChange.SetBit(row);
  struct TCase {
    const char* Name;
    bool Batch;
    bool Set;
    int32_t HeldElsewhere;
    int32_t HeldHere;
    int64_t LockCalls;
  };
  const TCase cases[] = {
      {"runs", true, true, 0, 0, 2},
      // The refused run 5-30, rows 5-19 one by one, 20 refused, 21-30 one by one, the run 33-34.
      {"a row held elsewhere", true, true, 20, 0, 28},
      // 5-11, 13-30, 33-34.
      {"a row held here", true, true, 0, 12, 3},
      {"no set", true, false, 0, 0, 28},
      {"a transaction", false, true, 0, 0, 28},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<int32_t, std::pair<int32_t, int32_t>> cached;
    for (int32_t row : rows) cached[row] = Cached(m, row);
    if (c.HeldElsewhere != 0) {
      ASSERT_TRUE(other.LockRow(&owner2_, c.HeldElsewhere, false));
    }
    if (c.HeldHere != 0) {
      ASSERT_TRUE(m.LockRow(&owner2_, c.HeldHere, false));
    }
    if (c.Batch) {
      m.BeginBatchUpdate();
    } else {
      pair.Counted.StartTransaction();
    }
    if (c.Set) m.SetRowsToChange(&toChange);
    const int64_t before = fs.Locks;
    for (int32_t row : rows) {
      const auto [version, counter] = cached[row];
      if (row == c.HeldElsewhere || row == c.HeldHere) {
        const EZDBException e =
            EngineError([&] { m.LockAndRefresh(&owner1_, row, version, counter, false, true, !c.Batch); });
        EXPECT_EQ(e.GetErrorCode(), 1005) << row;
        continue;
      }
      ASSERT_TRUE(m.LockAndRefresh(&owner1_, row, version, counter, false, true, !c.Batch)) << row;
      if (row == 5 && c.Batch && c.Set && c.HeldElsewhere == 0) {
        EXPECT_FALSE(other.LockRow(&owner2_, 11, false)) << "held by the run before the batch reaches it";
      }
      m.Unlock(row);
    }
    EXPECT_EQ(fs.Locks - before, c.LockCalls);
    for (int32_t row : rows) {
      if (row != c.HeldElsewhere && row != c.HeldHere) {
        EXPECT_FALSE(other.LockRow(&owner2_, row, false)) << row;
      }
    }
    for (int32_t row : {4, 31, 32, 35}) {
      EXPECT_TRUE(TakenElsewhere(other, row)) << "not to change: " << row;
    }
    m.SetRowsToChange(nullptr);
    if (c.Batch) {
      m.FlushBatchUpdate();
      m.EndBatchUpdate();
    } else {
      pair.Counted.Commit(false);
    }
    if (c.HeldElsewhere != 0) other.Unlock(c.HeldElsewhere);
    if (c.HeldHere != 0) m.Unlock(c.HeldHere);
    for (int32_t row : rows) {
      EXPECT_FALSE(m.IsRowLocked(row, true)) << row;
      EXPECT_TRUE(TakenElsewhere(other, row)) << row;
    }
  }
}

// The rows of a run stay kept for the batch however they are taken: in the walk's order, with rows
// passed over, by another holder in the middle of the run, or held still at the flush. Until the flush
// every row of the run is locked for the table and no other session takes one; the transaction lists
// those that no holder has; the flush releases them all but a held one, which its holder keeps until
// it lets it go and the batch ends, and the rows of the last run the walk has not reached yet.
TEST_F(TableLocksTest, TheRowsOfARunStayKeptWhateverTakesThem) {
  TCountedPair pair(*engine_, 20);
  TZDBTableManager& m = pair.Counted.Manager();
  TZDBTableManager& other = pair.Other.Manager();
  // Two runs: 5-8 and 10-13.
  const std::vector<int32_t> rows{5, 6, 7, 8, 10, 11, 12, 13};
  TZDBSparseBitmap toChange(true, 0, false);
  toChange.SetBitCount(20);
  for (int32_t row : rows) toChange.SetBit(row);
  struct TCase {
    const char* Name;
    std::vector<int32_t> Taken;  // by owner1_, each given back at once
    int32_t Middle;              // taken by owner2_ after them (0: none)
    bool HeldAtFlush;            // owner2_ lets Middle go only after the flush
    std::vector<int32_t> Kept;   // by the transaction before the flush, Middle apart
    std::vector<int32_t> Ahead;  // still kept after the flush
  };
  const TCase cases[] = {
      {"in order", rows, 0, false, rows, {}},
      {"rows passed over", {5, 7, 11, 13}, 0, false, {5, 6, 7, 8, 11, 12, 13}, {}},
      {"the next run with rows of the last one left", {5, 6, 10, 11}, 0, false, rows, {12, 13}},
      {"another holder in the middle", {5, 6}, 8, false, {5, 6, 7}, {}},
      {"held at the flush", {5, 6, 10}, 12, true, {5, 6, 7, 8, 10, 11, 13}, {}},
      {"the next row held at the flush", {5}, 6, true, {5, 7, 8}, {}},
  };
  const auto has = [](const std::vector<int32_t>& Rows, int32_t Row) {
    return std::count(Rows.begin(), Rows.end(), Row) > 0;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<int32_t, std::pair<int32_t, int32_t>> cached;
    for (int32_t row : rows) cached[row] = Cached(m, row);
    m.BeginBatchUpdate();
    m.SetRowsToChange(&toChange);
    for (int32_t row : c.Taken) {
      ASSERT_TRUE(m.LockAndRefresh(&owner1_, row, cached[row].first, cached[row].second, false, true, false)) << row;
      m.Unlock(row);
    }
    if (c.Middle != 0) {
      ASSERT_TRUE(m.LockRow(&owner2_, c.Middle, false));
    }
    EXPECT_EQ(TransactionRows(m), c.Kept);
    for (int32_t row = 1; row <= 20; ++row) {
      const bool held = row == c.Middle || has(c.Kept, row);
      EXPECT_EQ(m.IsRowLocked(row, true), held) << row;
      EXPECT_EQ(TakenElsewhere(other, row), !held) << row;
    }
    if (c.Middle != 0 && !c.HeldAtFlush) m.Unlock(c.Middle);
    m.SetRowsToChange(nullptr);
    m.FlushBatchUpdate();
    EXPECT_EQ(TransactionRows(m), c.Ahead);
    for (int32_t row = 1; row <= 20; ++row) {
      const bool held = (c.HeldAtFlush && row == c.Middle) || has(c.Ahead, row);
      EXPECT_EQ(m.IsRowLocked(row, true), held) << row;
      EXPECT_EQ(TakenElsewhere(other, row), !held) << row;
    }
    if (c.HeldAtFlush) {
      m.Unlock(c.Middle);
      EXPECT_EQ(TransactionRows(m), std::vector<int32_t>{c.Middle});
    }
    m.EndBatchUpdate();
    EXPECT_TRUE(TransactionRows(m).empty());
    for (int32_t row : rows) {
      EXPECT_TRUE(TakenElsewhere(other, row)) << row;
    }
  }
}

// A run reaches past a flush: the flush releases the rows the batch changed and keeps the rest of
// the run, which the batch goes on to take without asking the file again; its end, or its abort,
// releases them. A run is at most 256 rows.
TEST_F(TableLocksTest, ARunOutlastsAFlushForTheRowsNotReachedYet) {
  TCountedPair pair(*engine_, 300);
  TZDBTableManager& m = pair.Counted.Manager();
  TZDBTableManager& other = pair.Other.Manager();
  THookFileSystem& fs = pair.Fs;
  TZDBSparseBitmap toChange(true, 0, false);
  toChange.SetBitCount(300);
  for (int32_t row = 5; row <= 290; ++row) toChange.SetBit(row);
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "end");
    std::map<int32_t, std::pair<int32_t, int32_t>> cached;
    for (int32_t row = 5; row <= 290; ++row) cached[row] = Cached(m, row);
    m.BeginBatchUpdate();
    m.SetRowsToChange(&toChange);
    // The lock calls of the rows alone (a flush takes the table's write lock as well).
    int64_t rowLockCalls = 0;
    const auto take = [&](int32_t From, int32_t To) {
      const int64_t before = fs.Locks;
      for (int32_t row = From; row <= To; ++row) {
        ASSERT_TRUE(m.LockAndRefresh(&owner1_, row, cached[row].first, cached[row].second, false, true, false))
            << row;
        m.Unlock(row);
      }
      rowLockCalls += fs.Locks - before;
    };
    take(5, 70);
    m.FlushBatchUpdate();
    for (int32_t row : {5, 70}) {
      EXPECT_TRUE(TakenElsewhere(other, row)) << row;
    }
    for (int32_t row : {71, 150, 260}) EXPECT_FALSE(other.LockRow(&owner2_, row, false)) << row;
    EXPECT_TRUE(TakenElsewhere(other, 261)) << "past the run";
    take(71, 200);
    m.FlushBatchUpdate();
    // 5-260 with one call to the file, and 261-290.
    take(201, 290);
    EXPECT_EQ(rowLockCalls, 2);
    m.SetRowsToChange(nullptr);
    if (abort) {
      m.AbortBatchUpdate();
    } else {
      m.EndBatchUpdate();
    }
    EXPECT_TRUE(TransactionRows(m).empty());
    for (int32_t row : {5, 200, 201, 260, 261, 290}) {
      EXPECT_TRUE(TakenElsewhere(other, row)) << row;
    }
  }
}

// A flush in the middle of a batch writes the chunk but keeps what the caches hold up to their
// capacity: walking the same rows and keys again reads nothing from the files. (The largest flush so
// far, one row of an autocommit insert, is no measure of what the batch goes on to read.)
TEST_F(TableLocksTest, ABatchFlushKeepsTheCachedBuffersUpToTheCapacity) {
  for (int32_t id = 4; id <= 60; ++id) a_->Insert(id, u"row");
  A().BeginBatchUpdate();
  std::vector<int32_t> ids(60);
  for (int32_t i = 0; i < 60; ++i) ids[static_cast<size_t>(i)] = i + 1;
  ASSERT_EQ(a_->IndexWalk(0), ids);
  a_->Insert(61, u"b");
  ids.push_back(61);
  A().FlushBatchUpdate();
  const int64_t rowReads = A().GetRowsetManager()->GetReads();
  const int64_t indexReads = A().GetIndexManager()->GetReads();
  EXPECT_EQ(a_->IndexWalk(0), ids);
  EXPECT_EQ(A().GetRowsetManager()->GetReads(), rowReads);
  EXPECT_EQ(A().GetIndexManager()->GetReads(), indexReads);
  A().EndBatchUpdate();
  EXPECT_EQ(b_->IndexWalk(0), ids);
}

// ---- read holds ----

bool ReadLocked(TZDBTableManager& M) { return (M.GetTable().GetLockState() & lsReadLocked) != 0; }

// The first checks over unchanged files read their headers; later ones look through a view of each
// file. A test that counts lock calls or reads starts past them.
void CheckPastThePeeks(TZDBTableManager& M) {
  for (int32_t i = 0; i < TZDBOSFile::PeeksBeforeView; ++i) {
    EXPECT_FALSE(M.CheckForChanges(false));
    M.UnlockObject(ltRead);
  }
}

// A write of another session, on a thread of its own: done says when it went through.
class TBackgroundInsert {
 public:
  TBackgroundInsert(TTableWorld& World, int32_t ID)
      : FThread([this, &World, ID] {
          World.Insert(ID, u"late");
          FDone = true;
        }) {}
  ~TBackgroundInsert() {
    if (FThread.joinable()) FThread.join();
  }
  bool Done() const { return FDone; }
  void Wait() { FThread.join(); }

 private:
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// A hold keeps the read lock that a change check took until the hold ends: the check sees what was
// written before, a write of another session waits until the end, and the next check sees it.
TEST_F(TableLocksTest, AReadHoldKeepsTheReadLockUntilItEnds) {
  b_->Insert(10, u"before");
  A().BeginReadHold();
  EXPECT_TRUE(A().CheckForChanges(false));
  EXPECT_EQ(A().GetRowCount(), 4);
  A().UnlockObject(ltRead);
  EXPECT_TRUE(ReadLocked(A()));
  EXPECT_FALSE(A().CheckForChanges(false)) << "nobody can have written";
  {
    TBackgroundInsert writer(*b_, 11);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(writer.Done());
    A().EndReadHold();
    EXPECT_FALSE(ReadLocked(A()));
    writer.Wait();
    EXPECT_TRUE(writer.Done());
  }
  EXPECT_TRUE(A().CheckForChanges(false));
  A().UnlockObject(ltRead);
  EXPECT_EQ(A().GetRowCount(), 5);
}

// After ReadHoldChecks checks the hold lets the lock go at the end of each of the next ReadHoldPauses
// checks, then holds it again; a read lock taken before the hold stays with its holder.
// (Another session's write before the first check and during the pause makes each check that follows
// take the lock: files as last seen would let the hold go without one.)
TEST_F(TableLocksTest, AReadHoldLetsGoNowAndThenAndLeavesAnEarlierLockToItsHolder) {
  b_->Insert(10, u"before");
  A().BeginReadHold();
  std::vector<int32_t> released;
  const int32_t cycle = TZDBTableManager::ReadHoldChecks + TZDBTableManager::ReadHoldPauses;
  for (int32_t i = 0; i < cycle + 2; ++i) {
    if (i == cycle) b_->Insert(11, u"paused");
    EXPECT_EQ(A().CheckForChanges(false), i == 0 || i == cycle) << "check " << i;
    A().UnlockObject(ltRead);
    if (!ReadLocked(A())) released.push_back(i);
  }
  std::vector<int32_t> expected;
  for (int32_t i = TZDBTableManager::ReadHoldChecks; i < cycle; ++i) expected.push_back(i);
  EXPECT_EQ(released, expected);
  A().EndReadHold();
  EXPECT_FALSE(ReadLocked(A()));

  ASSERT_TRUE(A().LockObject(ltRead));
  A().BeginReadHold();
  A().CheckForChanges(false);
  A().EndReadHold();
  EXPECT_TRUE(ReadLocked(A())) << "the earlier holder gives it back";
  A().UnlockObject(ltRead);
  EXPECT_FALSE(ReadLocked(A()));
}

// A cycle of the hold costs the file one unlock, at the end of the paused check's operation, and one
// lock, at the next check: the paused check goes on under the lock it finds, the checks in between
// make no lock call. An operation of the paused check that gives nothing back still sees the lock go
// before the next check takes it.
TEST_F(TableLocksTest, AReadHoldCycleMakesOneUnlockAndOneLock) {
  TCountedSession counted(*engine_);
  THookFileSystem& fs = counted.Fs;
  TTableWorld& c = counted.World;
  c.Insert(1, u"row");
  TZDBTableManager& m = c.Manager();
  // The first looks at the headers read them; later ones look through a view of the file.
  for (int32_t i = 0; i < TZDBOSFile::PeeksBeforeView; ++i) {
    m.CheckForChanges(false);
    m.UnlockObject(ltRead);
  }
  const int32_t cycle = TZDBTableManager::ReadHoldChecks + TZDBTableManager::ReadHoldPauses;
  for (const bool givesBack : {true, false}) {
    SCOPED_TRACE(givesBack ? "the paused operation gives the lock back" : "it gives nothing back");
    // Another session's writes make the hold's checks take the lock (see the test above).
    b_->Insert(givesBack ? 50 : 52, u"before the hold");
    m.BeginReadHold();
    m.CheckForChanges(false);
    m.UnlockObject(ltRead);
    ASSERT_TRUE(ReadLocked(m));
    fs.Locks = 0;
    fs.Unlocks = 0;
    for (int32_t i = 1; i < cycle; ++i) {
      EXPECT_FALSE(m.CheckForChanges(false));
      EXPECT_TRUE(ReadLocked(m)) << "check " << i;
      if (givesBack || i != TZDBTableManager::ReadHoldChecks) m.UnlockObject(ltRead);
    }
    EXPECT_EQ(fs.Locks, 0);
    EXPECT_EQ(fs.Unlocks, givesBack ? 1 : 0);
    EXPECT_EQ(ReadLocked(m), !givesBack);
    // The next cycle's first check gives back a lock the paused operation kept; it takes the lock
    // afresh and keeps it when another session wrote in the gap, and goes without one while the
    // files are as last seen.
    if (givesBack) b_->Insert(51, u"paused");
    EXPECT_EQ(m.CheckForChanges(false), givesBack);
    m.UnlockObject(ltRead);
    EXPECT_EQ(ReadLocked(m), givesBack);
    EXPECT_EQ(fs.Locks, givesBack ? 1 : 0);
    EXPECT_EQ(fs.Unlocks, 1);
    m.EndReadHold();
    EXPECT_FALSE(ReadLocked(m));
  }
}

// A write of the hold's own manager is not shut out by the held read lock; the next check takes the
// read lock afresh, so another session still waits for the end of the hold.
TEST_F(TableLocksTest, AnOwnWriteDuringAReadHoldDoesNotLeaveTheTableUnlocked) {
  b_->Insert(19, u"before");
  A().BeginReadHold();
  A().CheckForChanges(false);
  a_->Insert(20, u"own");
  // The own write left the files as the manager last saw them: a read from a file takes the lock.
  A().CheckForChanges(false);
  A().GetIndexManager()->DiscardBuffers(true);
  bool changes = false;
  A().GetIndexNavigator(0).First(changes);
  EXPECT_FALSE(changes);
  A().UnlockObject(ltRead);
  EXPECT_TRUE(ReadLocked(A()));
  {
    TBackgroundInsert writer(*b_, 21);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(writer.Done()) << "the read lock is held again";
    A().EndReadHold();
    writer.Wait();
  }
  EXPECT_TRUE(A().CheckForChanges(false));
  A().UnlockObject(ltRead);
  EXPECT_EQ(A().GetRowCount(), 6);
}

// A hold over files as the manager last saw them takes no lock while its reads come from the cache:
// a short query served from memory makes no lock call. The first read that must go to a file takes
// the lock, reports another session's write that came in between as found changes, and the hold
// keeps the lock to its end; a check that finds a file changed takes it too. After the hold, reads go
// on as before it.
TEST_F(TableLocksTest, AReadHoldOverUnchangedFilesTakesTheLockAtTheFirstReadFromAFile) {
  THookFileSystem fs;
  TZDBOSFileManager files(&engine_->GetEnvironment(), fs);
  size_t expectedRows = 3;
  for (const char* how : {"cache only", "written, then a page from the file", "written, then a check"}) {
    SCOPED_TRACE(how);
    const std::string h = how;
    TTableWorld c(*engine_, "C", &files);
    c.Manager().Open(false);
    TZDBTableManager& m = c.Manager();
    // The rows come into the cache, the index pages stay in the file.
    EXPECT_EQ(c.Rows().size(), expectedRows);
    CheckPastThePeeks(m);
    fs.Locks = 0;
    fs.Unlocks = 0;
    m.BeginReadHold();
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_FALSE(m.CheckForChanges(false));
      bool changes = false;
      TZDBRowsetRow* row = m.GetRowsetManager()->GetRow(2, false, 0, 0, changes);
      ASSERT_NE(row, nullptr);
      EXPECT_FALSE(changes);
      m.PutRow(row);
      m.UnlockObject(ltRead);
    }
    EXPECT_FALSE(ReadLocked(m));
    EXPECT_EQ(fs.Locks, 0);
    if (h != "cache only") b_->Insert(h == "written, then a check" ? 60 : 61, u"between");
    bool changes = false;
    if (h == "written, then a check") {
      EXPECT_TRUE(m.CheckForChanges(false));
    } else if (h != "cache only") {
      m.GetIndexNavigator(0).First(changes);
      EXPECT_TRUE(changes);
    }
    m.UnlockObject(ltRead);
    EXPECT_EQ(ReadLocked(m), h != "cache only") << "the hold keeps the lock a read took";
    if (h != "cache only") {
      EXPECT_FALSE(m.CheckForChanges(false)) << "the lock keeps writers out";
      TBackgroundInsert writer(*b_, h == "written, then a check" ? 70 : 71);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(writer.Done());
      m.EndReadHold();
      writer.Wait();
    } else {
      m.EndReadHold();
    }
    EXPECT_FALSE(ReadLocked(m));
    EXPECT_EQ(fs.Locks, h == "cache only" ? 0 : 1);
    EXPECT_EQ(fs.Unlocks, h == "cache only" ? 0 : 1);
    // After the hold, a read from a file without a check takes no lock, as before the hold; the
    // write that waited for the hold's end is found.
    changes = false;
    m.GetIndexNavigator(1).First(changes);
    EXPECT_FALSE(ReadLocked(m));
    const bool seen = changes || m.CheckForChanges(false);
    m.UnlockObject(ltRead);
    EXPECT_EQ(seen, h != "cache only");
    // Each case that writes adds two rows to the ones before.
    expectedRows += h == "cache only" ? 0 : 2;
    EXPECT_EQ(c.Rows().size(), expectedRows);
  }
}

// A long walk under a hold over unchanged files takes the lock once, past its first checks, and keeps
// it: every later check finds it held instead of looking at each file's header again. Another
// session's write waits for the hold's end and is seen at the next check.
TEST_F(TableLocksTest, ALongReadHoldOverUnchangedFilesTakesTheLockOnceAndKeepsIt) {
  TCountedSession counted(*engine_);
  THookFileSystem& fs = counted.Fs;
  TTableWorld& c = counted.World;
  TZDBTableManager& m = c.Manager();
  EXPECT_EQ(c.Rows().size(), 3u);
  CheckPastThePeeks(m);
  fs.Locks = 0;
  fs.Unlocks = 0;
  m.BeginReadHold();
  int32_t firstLocked = -1;
  // Up to the hold's first pause, each check an operation that gives its lock back.
  for (int32_t i = 0; i < TZDBTableManager::ReadHoldChecks; ++i) {
    EXPECT_FALSE(m.CheckForChanges(false)) << "check " << i;
    m.UnlockObject(ltRead);
    if (firstLocked < 0 && ReadLocked(m)) firstLocked = i;
    if (firstLocked >= 0) {
      EXPECT_TRUE(ReadLocked(m)) << "check " << i;
    }
  }
  EXPECT_GE(firstLocked, 3) << "a short walk takes no lock";
  EXPECT_EQ(fs.Locks, 1);
  EXPECT_EQ(fs.Unlocks, 0);
  {
    TBackgroundInsert writer(*b_, 80);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(writer.Done());
    m.EndReadHold();
    writer.Wait();
  }
  EXPECT_FALSE(ReadLocked(m));
  EXPECT_TRUE(m.CheckForChanges(false)) << "the write is seen at the next check";
  m.UnlockObject(ltRead);
  EXPECT_EQ(c.Rows().size(), 4u);
}

// A hold told how many checks its walk makes takes the lock at its first check when the walk is longer
// than the checks it would go without it, and only then; outside a hold, or once its first checks are
// past, being told changes nothing. Either way the walk takes the lock once at most and keeps it.
TEST_F(TableLocksTest, AReadHoldToldItsWalkIsLongTakesTheLockAtItsFirstCheck) {
  TCountedSession counted(*engine_);
  THookFileSystem& fs = counted.Fs;
  TZDBTableManager& m = counted.World.Manager();
  struct TCase {
    const char* Name;
    bool Hold;
    int32_t ChecksBefore;  // checks made before the walk is told
    int32_t Told;          // -1: not told
    bool LockedAtFirst;    // after the first check once told
  };
  const TCase cases[] = {
      {"not told", true, 0, -1, false},
      {"a short walk", true, 0, 5, false},
      {"a walk of as many checks as go without the lock", true, 0, TZDBTableManager::ReadHoldDeferrals, false},
      {"one check more", true, 0, TZDBTableManager::ReadHoldDeferrals + 1, true},
      {"a long walk", true, 0, 10000, true},
      {"a long walk told after a few checks", true, 3, 10000, true},
      {"outside a hold", false, 0, 10000, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CheckPastThePeeks(m);
    fs.Locks = 0;
    fs.Unlocks = 0;
    if (c.Hold) m.BeginReadHold();
    auto check = [&] {
      EXPECT_FALSE(m.CheckForChanges(false));
      m.UnlockObject(ltRead);
    };
    for (int32_t i = 0; i < c.ChecksBefore; ++i) check();
    EXPECT_FALSE(ReadLocked(m));
    if (c.Told >= 0) m.ExpectReadHoldChecks(c.Told);
    check();
    EXPECT_EQ(ReadLocked(m), c.LockedAtFirst);
    if (c.Hold) {
      // The rest of a long walk: the lock is taken once and kept.
      for (int32_t i = 0; i < TZDBTableManager::ReadHoldDeferrals + 8; ++i) check();
      EXPECT_TRUE(ReadLocked(m));
      EXPECT_EQ(fs.Locks, 1);
      EXPECT_EQ(fs.Unlocks, 0);
      m.EndReadHold();
    }
    EXPECT_FALSE(ReadLocked(m));
  }
}

// A walk past its first pause is a long one. A later stretch over files as last seen goes its first
// ReadHoldDeferrals checks without the lock, as the hold's first stretch does, takes it back at the
// next and keeps it for ReadHoldCachedChecks checks, to the stretch's pause: a walk the cache serves
// pauses a sixteenth as often, each gap as many checks long. A stretch that finds a write made in the
// gap takes the lock at its first check and pauses after ReadHoldChecks checks, as before. Every cycle
// costs one lock and one unlock, whether another session wrote in the gap or not.
TEST_F(TableLocksTest, EachStretchOfALongReadHoldTakesTheLockBackAfterItsFirstChecks) {
  TCountedSession counted(*engine_);
  THookFileSystem& fs = counted.Fs;
  TTableWorld& c = counted.World;
  TZDBTableManager& m = c.Manager();
  EXPECT_EQ(c.Rows().size(), 3u);
  const int32_t cycle = TZDBTableManager::ReadHoldChecks + TZDBTableManager::ReadHoldPauses;
  size_t rows = 3;
  for (const bool writeInGap : {false, true}) {
    SCOPED_TRACE(writeInGap ? "another session writes in each gap" : "nothing written");
    CheckPastThePeeks(m);
    m.BeginReadHold();
    // Up to the first pause, as the test above shows; the pause's operation lets the lock go.
    for (int32_t i = 0; i < cycle; ++i) {
      EXPECT_FALSE(m.CheckForChanges(false)) << "check " << i;
      m.UnlockObject(ltRead);
    }
    EXPECT_FALSE(ReadLocked(m));
    fs.Locks = 0;
    fs.Unlocks = 0;
    constexpr int32_t Stretches = 3;
    for (int32_t s = 0; s < Stretches; ++s) {
      if (writeInGap) {
        b_->Insert(90 + s, u"gap");
        ++rows;
      }
      // The checks of the stretch before its paused one.
      const int32_t stretch = writeInGap ? TZDBTableManager::ReadHoldChecks : TZDBTableManager::ReadHoldCachedChecks;
      for (int32_t i = 0; i <= stretch; ++i) {
        EXPECT_EQ(m.CheckForChanges(false), writeInGap && i == 0) << "stretch " << s << ", check " << i;
        m.UnlockObject(ltRead);
        // Held from the first check after a write, from the first past the deferred ones otherwise, up
        // to the pause's operation.
        const bool held = i < stretch && (writeInGap || i >= TZDBTableManager::ReadHoldDeferrals);
        EXPECT_EQ(ReadLocked(m), held) << "stretch " << s << ", check " << i;
      }
    }
    EXPECT_EQ(fs.Locks, Stretches);
    EXPECT_EQ(fs.Unlocks, Stretches);
    m.EndReadHold();
    EXPECT_FALSE(ReadLocked(m));
    EXPECT_EQ(c.Rows().size(), rows);
  }
}

// ---- change checks before reads ----

// A check before reads takes no read lock while every file holds what this session last saw: reads
// the cache serves need none, the first read from a file takes it first and reports a write that came
// in between as found changes, and the caller's release ends the wait for a read from a file.
TEST_F(TableLocksTest, ACheckBeforeReadsLeavesTheReadLockToTheFirstReadFromAFile) {
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "written in between" : "nothing written");
    // A fresh manager: the rows come into its cache, the index pages stay in the file.
    a_->RenewManager();
    A().Open(false);
    EXPECT_EQ(a_->Rows().size(), 3u);
    CheckPastThePeeks(A());
    EXPECT_FALSE(A().CheckForChangesBeforeReads(false));
    EXPECT_FALSE(ReadLocked(A()));
    bool changes = false;
    TZDBRowsetRow* row = A().GetRowsetManager()->GetRow(2, false, 0, 0, changes);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(changes);
    A().PutRow(row);
    EXPECT_FALSE(ReadLocked(A())) << "a row from the cache";
    if (written) b_->Insert(0, u"between");
    A().GetIndexNavigator(0).First(changes);
    EXPECT_TRUE(ReadLocked(A())) << "a page from the file";
    EXPECT_EQ(changes, written);
    EXPECT_FALSE(A().CheckForChanges(false)) << "the lock keeps writers out";
    A().UnlockObject(ltRead);
    EXPECT_FALSE(ReadLocked(A()));
    // Without a check the reads go on as before: another index's page comes from the file unlocked.
    A().GetIndexNavigator(1).First(changes);
    EXPECT_FALSE(ReadLocked(A()));
    EXPECT_EQ(a_->IndexWalk(0), written ? (std::vector<int32_t>{0, 1, 2, 3}) : (std::vector<int32_t>{1, 2, 3}));
  }
  // A session whose transaction lock covers reading, and a hold, check as before.
  a_->StartTransaction();
  EXPECT_FALSE(A().CheckForChangesBeforeReads(false));
  a_->Rollback();
  A().BeginReadHold();
  EXPECT_FALSE(A().CheckForChangesBeforeReads(false));
  EXPECT_FALSE(ReadLocked(A())) << "a hold defers the lock as well";
  A().EndReadHold();
  A().UnlockObject(ltRead);
  EXPECT_FALSE(ReadLocked(A()));
}

// A cursor's refresh over files as the session last saw them makes no lock call; another session's
// write since is found under the read lock, which the refresh gives back, and the cursor counts the
// new row.
TEST_F(TableLocksTest, ARefreshTakesTheReadLockOnlyForWhatWasWrittenSince) {
  TCountedSession counted(*engine_);
  THookFileSystem& fs = counted.Fs;
  TTableWorld& c = counted.World;
  TZDBTableManager& m = c.Manager();
  std::unique_ptr<TZDBCursor> cursor = m.CreateCursor(u"C", false, false, false);
  m.Open(false);
  EXPECT_EQ(cursor->GetRowCount(), 3);
  for (int32_t i = 0; i < TZDBOSFile::PeeksBeforeView; ++i) cursor->Refresh();
  int32_t rows = 3;
  for (const bool written : {false, true, false, true}) {
    SCOPED_TRACE(rows);
    if (written) {
      b_->Insert(60 + rows, u"since");
      ++rows;
    }
    fs.Locks = 0;
    fs.Unlocks = 0;
    EXPECT_EQ(cursor->Refresh(), written);
    EXPECT_EQ(fs.Locks, written ? 1 : 0);
    EXPECT_EQ(fs.Unlocks, written ? 1 : 0);
    EXPECT_FALSE(ReadLocked(m));
    EXPECT_EQ(cursor->GetRowCount(), rows);
  }
}

}  // namespace
}  // namespace zdb::tablemanagertest

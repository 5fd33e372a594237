// The row operations of the open table without triggers: read-only and privilege checks, the row
// lock and change checks around an update or delete under both lock protocols, releasing what an
// operation took when the change fails, and the row-level error texts, over the real table manager
// and its files.
// (The trigger firing rules are tested with the real evaluator, in tests/engine/exec.)

#include "engine/storage/zdbvirtual_table_manager.h"

#include "recording_table_test_util.h"

namespace zdb::storagetest {
namespace {

// Gives every test an open manager over a new table Orders with columns A and B. The session
// starts out as the system user, so privilege checks pass until a test switches to another user.
class VirtualTableManagerTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    session_ = NewSession();
    session_->OpenConfiguration();
    db_ = std::make_unique<TSchemaDatabase>(*session_, engine_->GetOSFileManager());
    table_ = db_->AddTable(u"Orders", 1, {u"A", u"B"});
    // The recording manager notes the row locks, refreshes and changes in Calls as text such as
    // "lock 1", where the number is the row. Tests compare that list to prove both which steps ran
    // and their order.
    manager_ = std::make_unique<TRecordingTableManager>(*db_->Database, *table_);
    manager_->Open(false);
    session_->SetCurrentUser(session_->GetConfig().GetSystemUser());
  }
  void TearDown() override {
    // The manager was built on the database and table of db_, and db_ on the session, so they go
    // in the reverse order of their creation, all before the base class tears down the engine.
    manager_.reset();
    db_.reset();
    session_.reset();
    StorageTest::TearDown();
  }

  // Inserts a row (A, B); gives its number.
  int32_t Insert(int32_t A, int32_t B) {
    std::unique_ptr<TZDBRowsetRow> row;
    auto values = manager_->NewValues(row);
    // Row values count from 1 in column order, so 1 is A and 2 is B in all the tests below.
    values->GetRowValue(1)->SetAsInteger(A);
    values->GetRowValue(2)->SetAsInteger(B);
    int32_t number = 0, version = 0, counter = 0;
    EXPECT_TRUE(manager_->Insert(*values, number, version, counter));
    return number;
  }
  // Hands over the recorded calls and leaves the list empty, so a check sees only what happened
  // since the last take. Tests also call it just to drop the calls of their own setup.
  std::vector<std::string> TakeCalls() { return std::exchange(manager_->Calls, {}); }

  std::unique_ptr<TStorageTestSession> session_;
  std::unique_ptr<TSchemaDatabase> db_;
  TZDBBaseTable* table_ = nullptr;
  std::unique_ptr<TRecordingTableManager> manager_;
  // The address is what identifies the owner, not the value: another int that also holds 0 counts
  // as a different owner.
  int owner_ = 0;  // the row-lock owner (a cursor in the engine)
};

using Calls = std::vector<std::string>;

TEST_F(VirtualTableManagerTest, RowErrorsNameTheTable) {
  struct TCase {
    // A pointer to a const member function, so one loop can raise each error on the same manager
    // through the ->* operator.
    void (TZDBVirtualTableManager::*Raise)() const;
    int32_t Code;
    const char* Text;
  };
  const TCase cases[] = {
      {&TZDBVirtualTableManager::LockRowError, 1005, "Cannot lock the row in the table Orders"},
      {&TZDBVirtualTableManager::UnlockRowError, 1006, "Cannot unlock the row in the table Orders"},
      {&TZDBVirtualTableManager::RowDeletedError, 1007, "The row has been deleted since last cached for the table Orders"},
      {&TZDBVirtualTableManager::RowModifiedError, 1008,
       "The row has been modified since last cached for the table Orders"},
      {&TZDBVirtualTableManager::RowNotVisibleError, 1010, "The row is no longer visible in the table Orders"},
  };
  for (const TCase& c : cases) {
    const EZDBException e = EngineError([&] { (manager_.get()->*c.Raise)(); });
    EXPECT_EQ(e.GetErrorCode(), c.Code);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), c.Text);
  }
  // This one stands outside the table because it takes an argument, the name of the refused
  // operation, which ends up in parentheses at the end of the text.
  const EZDBException e = EngineError([&] { manager_->ReadOnlyError(u"LOAD UPDATES"); });
  EXPECT_EQ(e.GetErrorCode(), 403);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The table Orders is read-only and this operation cannot be performed (LOAD UPDATES)");
}

TEST_F(VirtualTableManagerTest, ReadOnlyTablesRefuseChangesUnlessTheyAreSystemTables) {
  // The row has to exist before the table turns read-only, since an insert into it would then be
  // refused.
  const int32_t row = Insert(1, 2);
  table_->SetReadOnly(true);
  // The refused pass runs first, so the row must come out of it unchanged for the system pass to
  // update it.
  for (bool system : {false, true}) {
    SCOPED_TRACE(system);
    table_->SetSystemObject(system);
    table_->SetReadOnly(true);
    auto cached = manager_->Cache(row);
    // The two passes write different values, so the final check can tell them apart: 21 belongs to
    // the refused update and must never be stored, 20 to the permitted one.
    cached.Values->GetRowValue(2)->SetAsInteger(system ? 20 : 21);
    struct TCase {
      const char* Operation;
      std::function<bool()> Call;
    };
    int32_t number = 0, version = 0, counter = 0;
    std::unique_ptr<TZDBRowsetRow> newRow;
    auto values = manager_->NewValues(newRow);
    const TCase cases[] = {
        {"INSERT", [&] { return manager_->Insert(*values, number, version, counter); }},
        {"UPDATE",
         [&] {
           return manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, cached.Number);
         }},
    };
    for (const TCase& c : cases) {
      if (system) {
        EXPECT_TRUE(c.Call()) << c.Operation;
      } else {
        const EZDBException e = EngineError([&] { c.Call(); });
        EXPECT_EQ(e.GetErrorCode(), 403) << c.Operation;
        EXPECT_EQ(ToUtf8(e.GetErrorMsg()), std::string("The table Orders is read-only and this operation cannot be "
                                                       "performed (") + c.Operation + ")");
      }
    }
    // Delete is tried here only where it must be refused. The system pass still needs its row for
    // the check of the stored 20, so the permitted delete waits until after the loop.
    if (!system) {
      auto again = manager_->Cache(row);
      EXPECT_EQ(EngineError([&] { manager_->Delete(&owner_, *again.Values, again.UpdateCounter, again.Version, row); })
                    .GetErrorCode(),
                403);
    }
  }
  EXPECT_EQ(manager_->Stored(row, 2), "20");
  auto last = manager_->Cache(row);
  EXPECT_TRUE(manager_->Delete(&owner_, *last.Values, last.UpdateCounter, last.Version, row));
  EXPECT_EQ(manager_->Stored(row, 1), "deleted");
}

TEST_F(VirtualTableManagerTest, ChangesNeedThePrivilegeOfTheCurrentUser) {
  const int32_t row = Insert(1, 2);
  session_->GetConfigManager().BeginUpdate();
  // The new user is granted nothing here, so each of the three operations below fails with its own
  // name as the message text.
  AddUser(session_->GetConfig(), u"Clerk");
  session_->GetConfigManager().EndUpdate();
  session_->SetCurrentUser(static_cast<TZDBUser*>(session_->GetConfig().GetUsers().FindByName(u"Clerk", true)));
  // Drops the calls of the setup insert, because the check at the end expects an empty list.
  TakeCalls();
  auto cached = manager_->Cache(row);
  // An update without a modified value returns false early, so a value has to change for the
  // privilege check to be what stops it.
  cached.Values->GetRowValue(1)->SetAsInteger(5);
  const EZDBException update =
      EngineError([&] { manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, row); });
  EXPECT_EQ(update.GetErrorCode(), 503);
  EXPECT_EQ(ToUtf8(update.GetErrorMsg()), "UPDATE");
  EXPECT_EQ(EngineError([&] { manager_->Delete(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, row); })
                .GetErrorMsg(),
            u"DELETE");
  std::unique_ptr<TZDBRowsetRow> newRow;
  auto values = manager_->NewValues(newRow);
  int32_t number = 0, version = 0, counter = 0;
  EXPECT_EQ(EngineError([&] { manager_->Insert(*values, number, version, counter); }).GetErrorMsg(), u"INSERT");
  // Nothing was locked or changed.
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(manager_->StoredRowCount(), 1);
}

// Update returns false, rather than raising an error, when no value of the cached row was set.
// Neither a lock nor a pessimistic refresh may be recorded, and one cached copy serves both passes
// because nothing in the row moves.
TEST_F(VirtualTableManagerTest, AnUpdateThatModifiesNothingTakesNoLock) {
  const int32_t row = Insert(1, 2);
  TakeCalls();
  auto cached = manager_->Cache(row);
  for (TZDBRowLockProtocol protocol : {rpOptimistic, rpPessimistic}) {
    session_->RowLockProtocol = protocol;
    EXPECT_FALSE(manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, row));
  }
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(VirtualTableManagerTest, TheRowLockOfAnUpdateOrDeleteFollowsTheProtocol) {
  struct TCase {
    TZDBRowLockProtocol Protocol;
    bool Delete;
    // The full list of calls in order; an extra, missing or misplaced step fails the comparison.
    Calls Expected;
  };
  const TCase cases[] = {
      // An optimistic session locks for the change only.
      {rpOptimistic, false, {"lock 1", "update 1", "unlock 1"}},
      // A pessimistic one locked when the edit began: the row is checked, no lock taken or released.
      {rpPessimistic, false, {"refresh 1", "update 1"}},
      // A delete locks under both, and always detects a modified row.
      {rpOptimistic, true, {"lock 1 force", "delete 1", "unlock 1"}},
      {rpPessimistic, true, {"lock 1 force", "delete 1", "unlock 1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Protocol) + (c.Delete ? " delete" : " update"));
    session_->RowLockProtocol = c.Protocol;
    const int32_t row = Insert(1, 2);
    // The expected calls name row 1, so each pass depends on its insert getting that number. This
    // works because the row of the previous pass has been deleted and its number is used again.
    ASSERT_EQ(row, 1);
    TakeCalls();
    auto cached = manager_->Cache(row);
    // Gives the update something to write; otherwise it would return false without reaching the
    // lock.
    cached.Values->GetRowValue(2)->SetAsInteger(7);
    const bool changed =
        c.Delete ? manager_->Delete(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, row)
                 : manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, row);
    EXPECT_TRUE(changed);
    EXPECT_EQ(TakeCalls(), c.Expected);
    EXPECT_EQ(manager_->Stored(row, 2), c.Delete ? "deleted" : "7");
    // The lock of the change is gone from the rows file.
    EXPECT_TRUE(manager_->Rows().LockRow(row));
    // Gives back the lock that the probe above has just taken, or the next change of this row
    // would find it locked.
    manager_->Rows().UnlockRow(row);
    // An update leaves the row in place, so it is removed here to free number 1 for the next
    // insert. The delete cases have already done so.
    if (!c.Delete) {
      auto again = manager_->Cache(row);
      manager_->Delete(&owner_, *again.Values, again.UpdateCounter, again.Version, row);
    }
  }
}

TEST_F(VirtualTableManagerTest, ARowChangedSinceItWasCachedIsRefused) {
  const int32_t row = Insert(1, 2);
  // Another change of the row after Stale was cached.
  const auto changeBehind = [&](TRecordingTableManager::TCachedRow& Stale) {
    // The order matters: Stale is read first and the row is then changed through a second copy, so
    // the counter and version in Stale describe an earlier state of the row.
    Stale = manager_->Cache(row);
    auto fresh = manager_->Cache(row);
    // Adding one to the current value guarantees a real modification on every call, where a fixed
    // value could equal what is already stored.
    fresh.Values->GetRowValue(1)->SetAsInteger(fresh.Values->GetRowValue(1)->GetAsInteger() + 1);
    // The previous case may have left other settings in the session. The change made behind the
    // stale copy always runs as an optimistic update without detection, and the case sets its own
    // protocol and detection afterwards.
    session_->RowLockProtocol = rpOptimistic;
    session_->DetectRowChanges = false;
    // A failed ASSERT returns from this lambda only, not from the test that called it.
    ASSERT_TRUE(manager_->Update(&owner_, *fresh.Values, fresh.UpdateCounter, fresh.Version, row));
    // Makes the stale copy modified too, so that an update with it goes on to the row checks
    // instead of stopping as an empty change.
    Stale.Values->GetRowValue(2)->SetAsInteger(9);
  };
  struct TCase {
    TZDBRowLockProtocol Protocol;
    // Has an effect on updates only: the two delete cases have it off and still expect 1008.
    bool Detect;
    bool Delete;
    int32_t Code;
  };
  const TCase cases[] = {
      // Updates see another session's change only when the session asks for it.
      {rpOptimistic, false, false, 0},
      {rpOptimistic, true, false, 1008},
      {rpPessimistic, true, false, 1008},
      // Deletes always.
      {rpOptimistic, false, true, 1008},
      {rpPessimistic, false, true, 1008},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Protocol) + " " + std::to_string(c.Detect) + " " + std::to_string(c.Delete));
    TRecordingTableManager::TCachedRow stale;
    changeBehind(stale);
    const std::string before = manager_->Stored(row, 2);
    session_->RowLockProtocol = c.Protocol;
    session_->DetectRowChanges = c.Detect;
    int32_t counter = stale.UpdateCounter;
    const auto call = [&] {
      return c.Delete ? manager_->Delete(&owner_, *stale.Values, counter, stale.Version, row)
                      : manager_->Update(&owner_, *stale.Values, counter, stale.Version, row);
    };
    // Without detection the later change goes unnoticed and the stale update succeeds, so there is
    // no error or leftover lock to examine.
    if (c.Code == 0) {
      EXPECT_TRUE(call());
      continue;
    }
    const EZDBException e = EngineError(call);
    EXPECT_EQ(e.GetErrorCode(), c.Code);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The row has been modified since last cached for the table Orders");
    EXPECT_EQ(manager_->Stored(row, 2), before);
    // Refused rows are not left locked.
    EXPECT_TRUE(manager_->Rows().LockRow(row));
    manager_->Rows().UnlockRow(row);
  }
  // A row deleted since (or holding another version) is reported deleted.
  TRecordingTableManager::TCachedRow stale = manager_->Cache(row);
  // Two copies of the same row are needed: this one deletes it, while the stale one still carries
  // the old version and counter.
  auto fresh = manager_->Cache(row);
  ASSERT_TRUE(manager_->Delete(&owner_, *fresh.Values, fresh.UpdateCounter, fresh.Version, row));
  stale.Values->GetRowValue(2)->SetAsInteger(9);
  // The last case left the session pessimistic. Detection is still off from that case, which shows
  // that a deleted row is reported even when modified rows are not looked for.
  session_->RowLockProtocol = rpOptimistic;
  const EZDBException deleted =
      EngineError([&] { manager_->Update(&owner_, *stale.Values, stale.UpdateCounter, stale.Version, row); });
  EXPECT_EQ(deleted.GetErrorCode(), 1007);
  EXPECT_EQ(ToUtf8(deleted.GetErrorMsg()), "The row has been deleted since last cached for the table Orders");
}

TEST_F(VirtualTableManagerTest, AFailedChangeReleasesTheLockItTookAndKeepsTheCallersLock) {
  // Under the optimistic protocol the update takes its own lock, so there is one to release when
  // the change fails.
  session_->RowLockProtocol = rpOptimistic;
  const int32_t row = Insert(1, 2);
  // Makes the recorded update step fail with code 1004. It hits the first update only; the later
  // one with the same copy goes through.
  manager_->Failures["update"] = {1004, 1};
  auto cached = manager_->Cache(row);
  cached.Values->GetRowValue(1)->SetAsInteger(5);
  TakeCalls();
  EXPECT_EQ(EngineError([&] { manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, row); })
                .GetErrorCode(),
            1004);
  // The failing step is recorded as well, and the unlock comes after it, so the release runs on
  // the error path.
  EXPECT_EQ(TakeCalls(), (Calls{"lock 1", "update 1", "unlock 1"}));
  EXPECT_EQ(manager_->Stored(row, 1), "1");

  // A lock the owner already held (its edit began earlier) stays after the change.
  ASSERT_TRUE(manager_->LockAndRefresh(&owner_, row, cached.Version, cached.UpdateCounter, false, false, false));
  // Drops the calls of taking the lock, so only those of the update itself are compared.
  TakeCalls();
  EXPECT_TRUE(manager_->Update(&owner_, *cached.Values, cached.UpdateCounter, cached.Version, row));
  // Neither lock nor unlock appears, because the owner already holds the row and must still hold
  // it after the change.
  EXPECT_EQ(TakeCalls(), Calls{"update 1"});
  // Another owner cannot change the locked row.
  int other = 0;
  // A fresh copy rules out a stale row as the cause, so the refusal can come only from the lock of
  // the first owner.
  auto again = manager_->Cache(row);
  again.Values->GetRowValue(1)->SetAsInteger(6);
  const EZDBException e =
      EngineError([&] { manager_->Update(&other, *again.Values, again.UpdateCounter, again.Version, row); });
  EXPECT_EQ(e.GetErrorCode(), 1005);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "Cannot lock the row in the table Orders");
  // The update left the caller's lock alone, so the test has to release it itself.
  manager_->Unlock(row);
}

}  // namespace
}  // namespace zdb::storagetest

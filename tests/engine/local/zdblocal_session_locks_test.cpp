// Lock listing and cache statistics of real local sessions: a database on disk opened through the
// session, a table made through CREATE TABLE, rows written, read and locked through real cursors,
// and a second session on the same configuration whose locks must stay out of the first one's list.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdblockfile.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/storage/zdbtable_manager.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

using TLockRow = std::tuple<std::string, std::string, std::string, int32_t, int32_t>;

std::vector<TLockRow> LockRows(const TZDBLocalSessionManager& Session) {
  std::vector<TLockRow> rows;
  for (const auto& lock : Session.Locks()) {
    rows.emplace_back(Utf8(lock->DatabaseName), Utf8(lock->ObjectName), Utf8(lock->ObjectType), lock->LockType,
                      lock->Number);
  }
  return rows;
}

class SessionLocksTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    first_ = &LoggedInSession(u"S1");
    AddDatabase(*first_, u"Sales");
  }
  void TearDown() override {
    delete cursor_;
    cursor_ = nullptr;
    LocalSessionTest::TearDown();
  }

  static void AddDatabase(TZDBLocalSessionManager& Session, StringView Name) {
    TZDBConfig& config = Session.GetConfig();
    Session.GetConfigManager().BeginUpdate();
    auto database = std::make_unique<TZDBDatabaseContainer>(&config);
    database->SetName(Name);
    database->SetPath(Name);
    database->GrantDefaultPrivileges();
    config.GetDatabases().AddOwned(std::move(database));
    config.SetModified(true);
    Session.GetConfigManager().EndUpdate();
  }
  static TZDBLocalDatabaseManager& Open(TZDBLocalSessionManager& Session) {
    return dynamic_cast<TZDBLocalDatabaseManager&>(*Session.OpenDatabase(u"Sales", ltShared));
  }
  // Orders (ID Integer) with rows 1, 2, 3, left open in cursor_.
  void CreateOrders(TZDBLocalDatabaseManager& Db) {
    TZDBBaseTable* table = Db.BeginCreateTable(u"Orders");
    try {
      table->CreateSystemColumns();
      table->GetColumns().AddColumn(u"ID", DataTypeInteger);
      table->DynamicCreate();
      Db.EndCreateTable(table);
    } catch (...) {
      Db.CancelCreateTable(table);
      throw;
    }
    cursor_ = Db.OpenTable(u"", u"Orders", false, false);
    std::unique_ptr<TZDBCursorRow> row = cursor_->CreateRow(false);
    for (int32_t id : {1, 2, 3}) {
      cursor_->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(id);
      ASSERT_TRUE(cursor_->Insert(*row));
    }
  }

  TZDBLocalSessionManager* first_ = nullptr;
  TZDBCursor* cursor_ = nullptr;
};

TEST_F(SessionLocksTest, ASessionWithoutOpenDatabasesListsNothing) {
  // The session is logged in, so it holds a shared lock on its user: that lock is not listed.
  first_->GetLocks();
  first_->GetStatistics();
  EXPECT_EQ(first_->NumLocks(), 0);
  EXPECT_EQ(first_->NumStatistics(), 0);
}

TEST_F(SessionLocksTest, RowLocksFollowTheEntryLocksAndStayWithTheirSession) {
  TZDBLocalDatabaseManager& db = Open(*first_);
  CreateOrders(db);
  cursor_->LockRow(3, 0, 0);
  cursor_->LockRow(2, 0, 0);

  TZDBLocalSessionManager& second = LoggedInSession(u"S2");
  Open(second);

  first_->GetLocks();
  // The database and the open table are held shared; the row locks come last, ascending.
  EXPECT_EQ(LockRows(*first_), (std::vector<TLockRow>{{"Sales", "Sales", "Database", ltShared, 0},
                                                       {"Sales", "Orders", "Table", ltShared, 0},
                                                       {"Sales", "Orders", "Table", ZDB_ROW_LOCK_TYPE, 2},
                                                       {"Sales", "Orders", "Table", ZDB_ROW_LOCK_TYPE, 3}}));

  // The second session on the same files holds the database shared but no row of the table.
  second.GetLocks();
  const std::vector<TLockRow> secondRows = LockRows(second);
  EXPECT_EQ(secondRows, (std::vector<TLockRow>{{"Sales", "Sales", "Database", ltShared, 0}}));

  // Unlocked rows leave the list.
  cursor_->UnlockRow(2);
  first_->FreeLocks();
  first_->GetLocks();
  EXPECT_EQ(LockRows(*first_), (std::vector<TLockRow>{{"Sales", "Sales", "Database", ltShared, 0},
                                                       {"Sales", "Orders", "Table", ltShared, 0},
                                                       {"Sales", "Orders", "Table", ZDB_ROW_LOCK_TYPE, 3}}));
}

TEST_F(SessionLocksTest, InATransactionTheKeptRowLocksFollowTheHeldOnes) {
  TZDBLocalDatabaseManager& db = Open(*first_);
  CreateOrders(db);
  db.StartTransaction(TZDBStringsList(), TZDBLockManager::NoTimeout);
  // Row 3 is locked to be kept by the transaction and given back: the transaction still holds it.
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  ASSERT_TRUE(db.GetTableManagers()->NextManager(handle, manager));
  auto& table = dynamic_cast<TZDBTableManager&>(*manager);
  ASSERT_TRUE(table.LockRow(this, 3, true));
  table.UnlockRow(3);
  ASSERT_TRUE(table.GetTransactionRowLocks().BitSet(3));
  cursor_->LockRow(2, 0, 0);
  // A row inserted in the transaction is the transaction's too, listed among its rows in order.
  std::unique_ptr<TZDBCursorRow> row = cursor_->CreateRow(false);
  cursor_->InitializeRow(*row);
  row->GetValues().GetItem(1)->SetAsInteger(4);
  ASSERT_TRUE(cursor_->Insert(*row));
  first_->GetLocks();
  EXPECT_EQ(LockRows(*first_), (std::vector<TLockRow>{{"Sales", "Sales", "Database", ltShared, 0},
                                                      {"Sales", "Sales", "Database", ltTransaction, 0},
                                                      {"Sales", "Orders", "Table", ltShared, 0},
                                                      {"Sales", "Orders", "Table", ltTransaction, 0},
                                                      {"Sales", "Orders", "Table", ZDB_ROW_LOCK_TYPE, 2},
                                                      {"Sales", "Orders", "Table", ZDB_ROW_LOCK_TYPE, 3},
                                                      {"Sales", "Orders", "Table", ZDB_ROW_LOCK_TYPE, 4}}));
  db.Rollback();
  // Without the transaction lock only the held row locks are listed.
  first_->FreeLocks();
  first_->GetLocks();
  for (const TLockRow& row : LockRows(*first_)) EXPECT_NE(std::get<4>(row), 3);
}

TEST_F(SessionLocksTest, ListsAppendAndTheirCapacityGrowsBy256AndNeverShrinks) {
  TZDBLocalDatabaseManager& db = Open(*first_);
  CreateOrders(db);
  cursor_->LockRow(1, 0, 0);
  first_->GetLocks();
  const int32_t once = first_->NumLocks();
  ASSERT_GT(once, 0);
  EXPECT_EQ(first_->GetLocksCapacity(), 256);
  first_->GetLocks();
  EXPECT_EQ(first_->NumLocks(), 2 * once);
  EXPECT_EQ(LockRows(*first_)[static_cast<size_t>(once)], LockRows(*first_)[0]);
  while (first_->NumLocks() <= 256) first_->GetLocks();
  EXPECT_EQ(first_->GetLocksCapacity(), 512);
  first_->FreeLocks();
  EXPECT_EQ(first_->NumLocks(), 0);
  EXPECT_EQ(first_->GetLocksCapacity(), 512);

  first_->GetStatistics();
  EXPECT_EQ(first_->GetStatisticsCapacity(), 256);
  first_->FreeStatistics();
  EXPECT_EQ(first_->NumStatistics(), 0);
}

TEST_F(SessionLocksTest, StatisticsOfAnOpenTableAndTheirReset) {
  TZDBLocalDatabaseManager& db = Open(*first_);
  CreateOrders(db);
  for (cursor_->First(); !cursor_->GetEoF(); cursor_->Next()) {
  }

  first_->GetStatistics();
  ASSERT_EQ(first_->NumStatistics(), 2);  // no BLOB columns, not published
  const TZDBStatistics& rows = *first_->Statistics()[0];
  const TZDBStatistics& index = *first_->Statistics()[1];
  EXPECT_EQ(Utf8(rows.DatabaseName), "Sales");
  EXPECT_EQ(Utf8(rows.TableName), "Orders");
  EXPECT_EQ(Utf8(rows.BufferManagerName), "Row");
  EXPECT_EQ(Utf8(index.BufferManagerName), "Index Page");
  for (const TZDBStatistics* s : {&rows, &index}) {
    SCOPED_TRACE(Utf8(s->BufferManagerName));
    EXPECT_GT(s->MaxBufferSize, 0);
    EXPECT_GT(s->CurrentBufferSize, 0);
    EXPECT_LE(s->CurrentBufferSize, s->MaxBufferSize);
    EXPECT_EQ(s->HitRatio.Raw, CacheHitRatio(s->Hits, s->Misses).Raw);
  }
  EXPECT_GT(rows.Hits + rows.Misses, 0);
  EXPECT_GT(rows.Writes + index.Writes, 0);
  first_->FreeStatistics();

  first_->ClearStatisticsLocked();
  first_->GetStatistics();
  ASSERT_EQ(first_->NumStatistics(), 2);
  for (const auto& s : first_->Statistics()) {
    EXPECT_EQ(std::make_tuple(s->Hits, s->Misses, s->Reads, s->BytesRead, s->Writes, s->BytesWritten),
              std::make_tuple(int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}));
    EXPECT_EQ(s->HitRatio.Raw, 0);
  }
  // The session's lock was given back: another step can take it at once.
  EXPECT_TRUE(first_->TryLock(1, 0));
  first_->Unlock();
}

TEST(CacheHitRatio, RoundsToFourThenToTwoDecimals) {
  struct TCase {
    int64_t Hits;
    int64_t Misses;
    int64_t Raw;
  };
  const TCase cases[] = {
      {2, 1, 6700},         // 0.6667 -> 0.67
      {0, 0, 0},            // no retrieval
      {0, 5, 0},            //
      {5, 0, 10000},        // every retrieval a hit
      {1, 7, 1300},         // 0.125 -> 0.13: halves away from zero
      {4999, 995001, 100},  // 0.004999 -> 0.0050 -> 0.01: the four-decimal step decides
      {1, 2, 3300},         // 0.3333 -> 0.33
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Hits) + "/" + std::to_string(c.Misses));
    EXPECT_EQ(CacheHitRatio(c.Hits, c.Misses).Raw, c.Raw);
  }
}

}  // namespace
}  // namespace zdb::localtest

// Cached updates through a real local session: the session's cache manager and its private cache
// session, edits kept in the copy until they are applied in one step, a refused apply that loses
// nothing, cancelling, and the primary-key check.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_cached_updates.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using localtest::EngineError;
using localtest::Rows;

class CachedUpdatesManagerTest : public localtest::OpenedSalesTest {
 protected:
  void SetUp() override {
    OpenedSalesTest::SetUp();
    if (HasFatalFailure()) return;
    Run("CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    Run("CREATE TABLE Notes (ID INTEGER, Body VARCHAR(20))");
    Run("INSERT INTO Items (ID, Name) VALUES (1, 'nut'), (2, 'bolt'), (3, 'gear')");
  }
  void TearDown() override {
    cursor_.reset();
    OpenedSalesTest::TearDown();
  }

  Rows Table() { return Query("SELECT ID, Name FROM Items ORDER BY ID"); }
  TZDBCursor& OpenItems() {
    cursor_.reset(db_->OpenTable(u"", u"Items", false, false));
    return *cursor_;
  }
  static int32_t Slot(TZDBCursor& Cursor, StringView Column) {
    return Cursor.GetColumns().IndexOf(Cursor.GetColumns().FindColumn(Column, true));
  }
  // The cursor's current row after it was moved onto ID (locked for an update when LockIt).
  static std::unique_ptr<TZDBCursorRow> RowOf(TZDBCursor& Cursor, int32_t ID, bool LockIt) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*row, false);
      if (row->GetValues().GetItem(Slot(Cursor, u"ID"))->GetAsInteger() == ID) {
        if (LockIt) Cursor.GetCurrentRow(*row, true);
        return row;
      }
    }
    ADD_FAILURE() << "no row " << ID;
    return row;
  }
  static void Insert(TZDBCursor& Cursor, int32_t ID, StringView Name) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.InitializeRow(*row);
    row->GetValues().GetItem(Slot(Cursor, u"ID"))->SetAsInteger(ID);
    row->GetValues().GetItem(Slot(Cursor, u"Name"))->SetAsString(Name);
    ASSERT_TRUE(Cursor.Insert(*row));
  }
  static void Rename(TZDBCursor& Cursor, int32_t ID, StringView Name) {
    std::unique_ptr<TZDBCursorRow> row = RowOf(Cursor, ID, true);
    row->GetValues().GetItem(Slot(Cursor, u"Name"))->SetAsString(Name);
    ASSERT_TRUE(Cursor.Update(*row));
  }
  static void Remove(TZDBCursor& Cursor, int32_t ID) {
    std::unique_ptr<TZDBCursorRow> row = RowOf(Cursor, ID, false);
    ASSERT_TRUE(Cursor.Delete(*row));
  }
  static int64_t CachedBytes(TZDBCursor& Cache) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    TZDBCachedUpdatesManager::GetUpdatesForCursor(Cache, stream, false);
    return stream.GetSize();
  }
  // The tables of the cache database (internal temporary tables).
  int32_t CacheTables() {
    TZDBCachedUpdatesManager* manager = session_->GetCachedUpdatesManager();
    TZDBLocalDatabaseManager* cache = manager->GetCacheSessionManager().GetCacheDatabaseManager();
    return cache->GetCatalogObject().GetDefaultSchema()->GetTemporaryTables().GetCount();
  }

  std::unique_ptr<TZDBCursor> cursor_;
  const Rows Original{"1|nut", "2|bolt", "3|gear"};
};

TEST_F(CachedUpdatesManagerTest, EditsInTheCopyApplyInOneStep) {
  TZDBCursor& cursor = OpenItems();
  TZDBCursor* cache = cursor.StartCachedUpdates();
  ASSERT_NE(cache, nullptr);
  TZDBCachedUpdatesManager* manager = session_->GetCachedUpdatesManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->GetOpened());
  EXPECT_EQ(ToUtf8(manager->GetCacheSessionManager().GetName()), "CacheManager");
  EXPECT_EQ(CacheTables(), 1);
  EXPECT_EQ(localtest::ReadRows(*cache), Original);
  EXPECT_EQ(CachedBytes(*cache), 0) << "filling the copy records nothing";

  Insert(*cache, 9, u"cog");
  Rename(*cache, 2, u"screw");
  Remove(*cache, 3);
  EXPECT_EQ(localtest::ReadRows(*cache), (Rows{"1|nut", "2|screw", "9|cog"}));
  EXPECT_EQ(Table(), Original) << "the table is untouched before the apply";

  cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(Table(), (Rows{"1|nut", "2|screw", "9|cog"}));
  EXPECT_EQ(CachedBytes(*cache), 0) << "applied records are forgotten";

  // A second start keeps the one cache table and refills it from the table as it now is.
  EXPECT_EQ(cursor.StartCachedUpdates(), cache);
  EXPECT_EQ(CacheTables(), 1);
  EXPECT_EQ(localtest::ReadRows(*cache), (Rows{"1|nut", "2|screw", "9|cog"}));
  EXPECT_EQ(session_->GetCachedUpdatesManager(), manager) << "one manager per session";
}

TEST_F(CachedUpdatesManagerTest, ARefusedApplyLosesNothing) {
  TZDBCursor& cursor = OpenItems();
  TZDBCursor* cache = cursor.StartCachedUpdates();
  Rename(*cache, 1, u"washer");
  Insert(*cache, 7, u"pin");
  const int64_t cached = CachedBytes(*cache);
  ASSERT_GT(cached, 0);
  // Another statement takes the new row's key first: the apply fails on the duplicate key.
  Run("INSERT INTO Items (ID, Name) VALUES (7, 'rival')");
  EXPECT_NE(EngineError([&] { cursor.ApplyCachedUpdates(false); }).GetErrorCode(), 0);
  EXPECT_EQ(Table(), (Rows{"1|nut", "2|bolt", "3|gear", "7|rival"})) << "none of the records reached the table";
  EXPECT_EQ(CachedBytes(*cache), cached) << "every record is still cached";

  // The cause removed, the same records apply.
  Run("DELETE FROM Items WHERE ID = 7");
  cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(Table(), (Rows{"1|washer", "2|bolt", "3|gear", "7|pin"}));
  EXPECT_EQ(CachedBytes(*cache), 0);
}

// A live query's rows are the table's own: their copy takes edits and applies them to the table.
TEST_F(CachedUpdatesManagerTest, ALiveQueryCachesItsRowsLikeATable) {
  std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(u"SELECT * FROM Items WHERE ID >= 2"));
  statement->WantLiveResult = true;
  cursor_.reset(statement->Execute());
  ASSERT_NE(cursor_, nullptr);
  ASSERT_FALSE(cursor_->GetReadOnly());
  TZDBCursor* cache = cursor_->StartCachedUpdates();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(localtest::ReadRows(*cache), (Rows{"2|bolt", "3|gear"}));
  Rename(*cache, 2, u"screw");
  Insert(*cache, 8, u"cog");
  cursor_->ApplyCachedUpdates(false);
  EXPECT_EQ(Table(), (Rows{"1|nut", "2|screw", "3|gear", "8|cog"}));
  cursor_.reset();
}

TEST_F(CachedUpdatesManagerTest, CancellingLeavesTheTableAndAnApplyAfterwardsWritesNothing) {
  TZDBCursor& cursor = OpenItems();
  TZDBCursor* cache = cursor.StartCachedUpdates();
  Remove(*cache, 1);
  Rename(*cache, 2, u"x");
  cursor.CancelCachedUpdates();
  EXPECT_EQ(CachedBytes(*cache), 0);
  EXPECT_EQ(localtest::ReadRows(*cache), (Rows{"2|x", "3|gear"})) << "the copy keeps its rows as edited";
  cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(Table(), Original);
}

TEST_F(CachedUpdatesManagerTest, ACursorWithoutAPrimaryKeyIsRefusedAndMakesNoTable) {
  cursor_.reset(db_->OpenTable(u"", u"Notes", false, false));
  const EZDBException error = EngineError([&] { cursor_->StartCachedUpdates(); });
  EXPECT_EQ(error.GetErrorCode(), ZDB_ERROR_CACHE_UPDATES);
  EXPECT_NE(ToUtf8(error.GetErrorMsg()).find("primary key"), std::string::npos) << ToUtf8(error.GetErrorMsg());
  // Refused before the manager is asked: no table, and a manager made later holds none.
  EXPECT_EQ(CacheTables(), 0);
}

TEST_F(CachedUpdatesManagerTest, TheCacheSessionGoesWithItsSession) {
  TZDBCursor& cursor = OpenItems();
  TZDBCursor* cache = cursor.StartCachedUpdates();
  Insert(*cache, 4, u"rivet");
  // Cursors go before their session closes; closing the session closes the manager and drops the cache
  // database with the edits never applied.
  cursor_.reset();
  db_.reset();
  session_->Close();
  TZDBLocalSessionManager& again = LoggedInSession(u"S2");
  TZDBDatabaseManager* sales = again.OpenDatabase(u"Sales", ltShared);
  std::unique_ptr<TZDBCursor> items(sales->OpenTable(u"", u"Items", true, false));
  EXPECT_EQ(items->GetRowCount(), 3);
  items.reset();
  again.CloseDatabase(sales);
}

}  // namespace
}  // namespace zdb

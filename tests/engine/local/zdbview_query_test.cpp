// Views and derived tables end to end: tables made through CREATE TABLE's Begin and End, views put
// into the database's catalog, statements prepared through the real database manager of a real local
// session and run by its query, insert, update and delete managers; cursors opened on views through
// the database's OpenTable.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/exec/zdbview_query_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/local/local_schema_fixture.h"

namespace zdb {
namespace {

using localtest::Rows;

class ViewQueryTest : public localtest::SchemaObjectsTest {
 protected:
  void SetUp() override {
    SchemaObjectsTest::SetUp();
    AddView(u"BigOrders", u"SELECT ID, CustomerID, Qty FROM Orders WHERE ID >= 11");
    AddView(u"AnnsBigOrders", u"SELECT ID, Qty FROM BigOrders WHERE CustomerID = 1");
    AddView(u"OrderCounts", u"SELECT CustomerID, COUNT(*) AS N, SUM(Qty) AS Total FROM Orders GROUP BY CustomerID");
  }
};

TEST_F(ViewQueryTest, ViewsAndDerivedTablesReadLikeTables) {
  const struct {
    const char* Sql;
    Rows Expected;
  } cases[] = {
      {"SELECT ID, CustomerID FROM BigOrders ORDER BY ID", {"11|1", "12|3", "13|9"}},
      {"SELECT Qty, ID FROM BigOrders WHERE Qty > 3 ORDER BY ID", {"7|11", "4|13"}},
      // A view over a view over a table.
      {"SELECT ID, Qty FROM AnnsBigOrders", {"11|7"}},
      // A view joined with a table, on either side.
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN BigOrders o ON o.CustomerID = c.ID ORDER BY o.ID",
       {"Ann|11", "Cid|12"}},
      {"SELECT o.ID, c.Name FROM BigOrders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID ORDER BY o.ID",
       {"11|Ann", "12|Cid", "13|NULL"}},
      // A view whose query groups: its rows are made, not read from the table.
      {"SELECT CustomerID, N, Total FROM OrderCounts ORDER BY CustomerID", {"1|2|12", "3|1|2", "9|1|4"}},
      {"SELECT c.Name, v.N FROM OrderCounts v INNER JOIN Customers c ON c.ID = v.CustomerID WHERE v.N > 1",
       {"Ann|2"}},
      // Derived tables, alone, grouped and joined.
      {"SELECT d.ID FROM (SELECT ID, Qty FROM Orders WHERE Qty < 5) d ORDER BY d.ID", {"12", "13"}},
      {"SELECT d.CustomerID, d.N FROM (SELECT CustomerID, COUNT(*) AS N FROM Orders GROUP BY CustomerID) d "
       "WHERE d.N = 1 ORDER BY d.CustomerID",
       {"3|1", "9|1"}},
      {"SELECT c.Name, d.Total FROM Customers c INNER JOIN (SELECT CustomerID, SUM(Qty) AS Total FROM Orders "
       "GROUP BY CustomerID) d ON d.CustomerID = c.ID ORDER BY c.Name",
       {"Ann|12", "Cid|2"}},
      // A derived table over a view.
      {"SELECT d.ID FROM (SELECT ID FROM BigOrders WHERE CustomerID <> 1) d ORDER BY d.ID", {"12", "13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Query(c.Sql), c.Expected);
    EXPECT_EQ(Query(c.Sql, true), c.Expected);
  }
  // Every derived table and every open of a view went with its statement.
  EXPECT_EQ(TemporaryViews(), 0);
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (db_->GetViewManagers().NextManager(handle, manager)) EXPECT_EQ(manager->GetUseCount(), 0);
}

TEST_F(ViewQueryTest, ViewResultFollowsChangesOfItsTable) {
  TZDBLocalStatementManager& statement = Prepare("SELECT CustomerID, N FROM OrderCounts ORDER BY CustomerID");
  std::unique_ptr<TZDBLocalStatementManager> owned(&statement);
  statement.WantLiveResult = false;
  {
    std::unique_ptr<TZDBCursor> cursor(statement.Execute());
    EXPECT_EQ(Read(*cursor), (Rows{"1|2", "3|1", "9|1"}));
  }
  Run("INSERT INTO Orders (ID, CustomerID, Qty) VALUES (14, 3, 1), (15, 2, 1)");
  std::unique_ptr<TZDBCursor> cursor(statement.Execute());
  EXPECT_EQ(Read(*cursor), (Rows{"1|2", "2|1", "3|2", "9|1"}));
}

TEST_F(ViewQueryTest, ChangesThroughAViewReachTheBaseTable) {
  const struct {
    const char* Sql;
    int32_t Affected;
    Rows Orders;
  } steps[] = {
      {"UPDATE BigOrders SET Qty = Qty + 100 WHERE CustomerID = 1", 1, {"10|1|5", "11|1|107", "12|3|2", "13|9|4"}},
      // Through a view over a view: only the rows both conditions let through.
      {"UPDATE AnnsBigOrders SET Qty = 1", 1, {"10|1|5", "11|1|1", "12|3|2", "13|9|4"}},
      {"DELETE FROM AnnsBigOrders", 1, {"10|1|5", "12|3|2", "13|9|4"}},
      {"INSERT INTO BigOrders (ID, CustomerID, Qty) VALUES (20, 2, 3)", 1, {"10|1|5", "12|3|2", "13|9|4", "20|2|3"}},
      {"DELETE FROM BigOrders WHERE Qty < 3", 1, {"10|1|5", "13|9|4", "20|2|3"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Sql);
    EXPECT_EQ(Run(step.Sql), step.Affected);
    EXPECT_EQ(Query("SELECT ID, CustomerID, Qty FROM Orders ORDER BY ID"), step.Orders);
  }
}

TEST_F(ViewQueryTest, CursorsOnOneViewKeepTheirFiltersApart) {
  std::unique_ptr<TZDBCursor> first(db_->OpenTable(u"", u"BigOrders", false, false));
  std::unique_ptr<TZDBCursor> second(db_->OpenTable(u"", u"BigOrders", false, false));
  auto* view = dynamic_cast<TZDBViewManager*>(db_->GetViewManagers().Get(
      *static_cast<TZDBView*>(db_->GetCatalogObject().GetDefaultSchema()->GetViews().FindByName(u"BigOrders", true)),
      false));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetUseCount(), 2);
  // Each cursor reads the base table's manager, under a layer of its own above the view's condition.
  auto* local = dynamic_cast<TZDBLocalCursor*>(first.get());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(&local->GetTableManager(), view->GetBaseTableManager());
  EXPECT_EQ(local->GetFilterLayerCount(), 2);
  const int32_t filter = first->CreateFilter(u"Qty > 3", false, false, 0);
  first->ActivateFilter(filter);
  EXPECT_EQ(Read(*first), (Rows{"11|1|7", "13|9|4"}));
  EXPECT_EQ(Read(*second), (Rows{"11|1|7", "12|3|2", "13|9|4"}));
  first.reset();
  second.reset();
  EXPECT_EQ(view->GetUseCount(), 0);
}

}  // namespace
}  // namespace zdb

namespace zdb {
namespace {

TEST_F(ViewQueryTest, RowLockedThroughAViewOverAViewLocksTheTableRow) {
  std::unique_ptr<TZDBCursor> outer(db_->OpenTable(u"", u"AnnsBigOrders", false, false));
  std::unique_ptr<TZDBCursorRow> row = outer->CreateRow(true);
  EXPECT_EQ(Read(*outer), (Rows{"11|7"}));
  outer->First();
  ASSERT_FALSE(outer->GetEoF());
  outer->GetCurrentRow(*row, false);
  outer->GetCurrentRow(*row, true);

  // Another cursor on the table itself meets the lock on the same row.
  std::unique_ptr<TZDBCursor> table(db_->OpenTable(u"", u"Orders", false, false));
  std::unique_ptr<TZDBCursorRow> other = table->CreateRow(true);
  // The primary key orders the rows 10, 11, ...: the second is the one locked.
  table->First();
  table->Next();
  table->GetCurrentRow(*other, false);
  ASSERT_EQ(other->GetValues().GetItem(1)->GetAsInteger(), 11);
  EXPECT_EQ(localtest::EngineError([&] { table->GetCurrentRow(*other, true); }).GetErrorCode(), 1005);
}

}  // namespace
}  // namespace zdb

namespace zdb {
namespace {

TEST_F(ViewQueryTest, ARowLockedThroughAViewCursorIsReportedLockedAsThroughTheTable) {
  const struct {
    const char16_t* Source;
    int32_t Moves;  // Next calls after First to reach the order 11
  } sources[] = {{u"Orders", 1}, {u"BigOrders", 0}, {u"AnnsBigOrders", 0}};
  for (const auto& source : sources) {
    SCOPED_TRACE(localtest::Utf8(source.Source));
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", source.Source, false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(true);
    cursor->First();
    for (int32_t i = 0; i < source.Moves; ++i) cursor->Next();
    cursor->GetCurrentRow(*row, false);
    ASSERT_EQ(row->GetValues().GetItem(1)->GetAsInteger(), 11);
    const int32_t number = cursor->GetRowNumber();
    EXPECT_FALSE(cursor->GetRowLocked());

    cursor->LockRow(number, 0, 0);
    EXPECT_TRUE(cursor->GetRowLocked());
    // The lock is on the table's row: a cursor on the table meets it.
    std::unique_ptr<TZDBCursor> table(db_->OpenTable(u"", u"Orders", false, false));
    std::unique_ptr<TZDBCursorRow> other = table->CreateRow(true);
    table->First();
    table->Next();
    ASSERT_EQ(table->GetRowNumber(), number);
    EXPECT_EQ(localtest::EngineError([&] { table->GetCurrentRow(*other, true); }).GetErrorCode(), 1005);

    cursor->UnlockRow(number);
    EXPECT_FALSE(cursor->GetRowLocked());
    // Released: the table's own cursor may lock it now.
    table->LockRow(number, 0, 0);
    EXPECT_TRUE(table->GetRowLocked());
    table->UnlockRow(number);
  }
}

TEST_F(ViewQueryTest, AViewRedefinedAfterUseReadsByItsNewQuery) {
  EXPECT_EQ(Query("SELECT ID FROM AnnsBigOrders"), (Rows{"11"}));
  Run("DROP VIEW AnnsBigOrders");
  Run("DROP VIEW BigOrders");
  AddView(u"BigOrders", u"SELECT ID, CustomerID, Qty FROM Orders WHERE ID < 12");
  AddView(u"AnnsBigOrders", u"SELECT ID, Qty FROM BigOrders WHERE CustomerID = 1");
  EXPECT_EQ(Query("SELECT ID FROM AnnsBigOrders ORDER BY ID"), (Rows{"10", "11"}));
}

TEST_F(ViewQueryTest, WithCheckOptionRefusesRowsOutsideTheView) {
  AddView(u"SmallOrders", u"SELECT ID, CustomerID, Qty FROM Orders WHERE Qty < 6", true);
  EXPECT_EQ(Run("UPDATE SmallOrders SET Qty = 3 WHERE ID = 10"), 1);
  EXPECT_NE(localtest::EngineError([&] { Run("UPDATE SmallOrders SET Qty = 9 WHERE ID = 10"); }).GetErrorCode(), 0);
  EXPECT_EQ(Query("SELECT Qty FROM Orders WHERE ID = 10"), (Rows{"3"}));
}

}  // namespace
}  // namespace zdb

namespace zdb {
namespace {

TEST_F(ViewQueryTest, ADerivedTableOverAParameterRunsAgainAtEachExecution) {
  std::unique_ptr<TZDBLocalStatementManager> statement(
      &Prepare("SELECT d.ID FROM (SELECT ID FROM Orders WHERE Qty > ?) d ORDER BY d.ID"));
  statement->WantLiveResult = false;
  const struct {
    int32_t MinQty;
    Rows Expected;
  } runs[] = {{4, {"10", "11"}}, {1, {"10", "11", "12", "13"}}, {6, {"11"}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.MinQty);
    statement->GetParamValues().GetParam(0)->SetAsInteger(run.MinQty);
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), run.Expected);
  }
}

}  // namespace
}  // namespace zdb

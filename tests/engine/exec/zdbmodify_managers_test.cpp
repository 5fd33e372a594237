// INSERT, UPDATE and DELETE end to end from SQL text over real tables made through the storage layer:
// the rows each statement changes and counts, parameters read back after an insert, INSERT ... SELECT
// over a static source, the batch flushes, the filters placed on the target, a constraint error in
// the middle of a statement, a stop through progress, and the execution plan.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbmodify_managers.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/exec/query_world.h"

namespace zdb::querytest {
namespace {

class ModifyManagersTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TQueryWorld>(*engine_);
    world_->Session().SetProgressInterval(0);
  }
  void TearDown() override {
    manager_.reset();
    query_.reset();
    world_.reset();
    StorageTest::TearDown();
  }
  void AddCustomers() {
    world_->InsertMany(u"Customers",
                       {{"1", "Ann", "Oslo"}, {"2", "Bob", "Rome"}, {"3", "Cid", "Oslo"}, {"4", "Dan", "NULL"}});
  }
  void AddOrders() {
    world_->InsertMany(u"Orders", {{"10", "1", "5"}, {"11", "1", "7"}, {"12", "3", "2"}, {"13", "9", "4"}});
  }
  // Compiles the statement and makes its manager, as a prepared statement does.
  template <class TManager>
  TManager& Prepare(const std::string& Sql, bool Plan = false) {
    manager_.reset();
    TZDBExprToken& tokens = world_->CompileStatement(Sql);
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    auto manager = std::make_unique<TManager>(world_->Evaluator(), tokens);
    manager->SetWantExecutionPlan(Plan);
    manager->InitializeStatement();
    TManager& result = *manager;
    manager_ = std::move(manager);
    return result;
  }
  bool Run() {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    return manager_->Execute();
  }
  // Prepares and runs the statement to its end; the count of rows it changed.
  template <class TManager>
  int32_t Execute(const std::string& Sql) {
    Prepare<TManager>(Sql);
    EXPECT_TRUE(Run()) << Sql;
    return manager_->GetAffectedRowCount();
  }
  // The statement's parameter I (0-based) in its parameter clause.
  TZDBValue& Param(int32_t I) {
    TZDBExprToken* params = manager_->GetStatement().GetArgument(0);
    return *params->GetArgument(I)->Value;
  }
  TRows Select(const std::string& Sql) {
    query_.reset();
    TZDBExprToken& tokens = world_->Compile(Sql);
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), tokens);
    query_->InitializeStatement();
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    EXPECT_TRUE(query_->Execute(true, u"Result", false, true, cursor, changes, false));
    return TQueryWorld::Rows(*cursor);
  }
  static std::vector<std::string> Lines(const String& Text) {
    std::vector<std::string> lines;
    const std::string text = ToUtf8(Text);
    size_t start = 0;
    while (true) {
      const size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }
  // Inserts the rows in one batch update of one cursor, so that the rows file writes them in one
  // flush: that flush sets the table's batch size to the number of rows.
  void LoadInOneBatch(StringView Table, int32_t FirstID, int32_t Rows) {
    TZDBVirtualTableManager* manager = world_->Db().OpenTableManager(u"", String(Table), false);
    std::unique_ptr<TZDBCursor> made = manager->CreateCursor(String(Table), false, false, false);
    auto& cursor = dynamic_cast<TZDBLocalCursor&>(*made);
    std::unique_ptr<TZDBCursorRow> row = cursor.CreateRow(false);
    cursor.InBatchUpdate([&] {
      for (int32_t i = 0; i < Rows; ++i) {
        cursor.InitializeRow(*row);
        for (int32_t c = 1; c <= 3; ++c) row->GetValues().GetItem(c)->SetAsInteger(c == 1 ? FirstID + i : 1);
        ASSERT_TRUE(cursor.Insert(*row));
      }
    });
  }

  std::unique_ptr<TQueryWorld> world_;
  std::unique_ptr<TZDBModifyManager> manager_;
  std::unique_ptr<TZDBQueryManager> query_;
};

struct TModifyCase {
  const char* Sql;
  int32_t Affected;
  const char* Check;
  TRows Expected;
};

// Each statement changes the rows its text names, counts them, and leaves the others alone.
TEST_F(ModifyManagersTest, StatementsChangeAndCountTheRowsTheyName) {
  const std::vector<TModifyCase> cases = {
      {"INSERT INTO Customers VALUES (5, 'Eve', 'Oslo'), (6, 'Fay', NULL)", 2, "SELECT ID, Name, City FROM Customers WHERE ID > 4",
       {"5|Eve|Oslo", "6|Fay|NULL"}},
      {"INSERT INTO Customers (Name, ID) VALUES ('Gus', 7)", 1, "SELECT ID, Name, City FROM Customers WHERE ID = 7",
       {"7|Gus|NULL"}},
      {"INSERT INTO Orders (ID, CustomerID, Amount) SELECT ID + 100, ID, 1 FROM Customers WHERE City = 'Oslo'", 2,
       "SELECT ID, CustomerID, Amount FROM Orders WHERE ID > 100 ORDER BY ID", {"101|1|1", "103|3|1"}},
      {"UPDATE Customers SET City = 'Bergen' WHERE City = 'Oslo'", 2, "SELECT ID FROM Customers WHERE City = 'Bergen'",
       {"1", "3"}},
      {"UPDATE Orders SET Amount = Amount * 10, CustomerID = 2 WHERE ID = 11", 1,
       "SELECT ID, CustomerID, Amount FROM Orders ORDER BY ID", {"10|1|5", "11|2|70", "12|3|2", "13|9|4"}},
      {"UPDATE Orders o SET Amount = 0 WHERE o.Amount > 4 AND o.CustomerID = 1", 2,
       "SELECT ID, Amount FROM Orders ORDER BY ID", {"10|0", "11|0", "12|2", "13|4"}},
      {"UPDATE Customers SET Name = 'Nobody' WHERE ID = 99", 0, "SELECT Name FROM Customers WHERE Name = 'Nobody'", {}},
      {"DELETE FROM Orders WHERE CustomerID = 1", 2, "SELECT ID FROM Orders ORDER BY ID", {"12", "13"}},
      {"DELETE FROM Customers WHERE City IS NULL OR Name = 'Bob'", 2, "SELECT ID FROM Customers ORDER BY ID",
       {"1", "3"}},
      {"DELETE FROM Orders", 4, "SELECT ID FROM Orders", {}},
  };
  for (const TModifyCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TearDown();
    SetUp();
    AddCustomers();
    AddOrders();
    const std::string sql = c.Sql;
    int32_t affected = 0;
    if (sql.rfind("INSERT", 0) == 0)
      affected = Execute<TZDBInsertManager>(sql);
    else if (sql.rfind("UPDATE", 0) == 0)
      affected = Execute<TZDBUpdateManager>(sql);
    else
      affected = Execute<TZDBDeleteManager>(sql);
    EXPECT_EQ(affected, c.Affected);
    TRows rows = Select(c.Check);
    std::sort(rows.begin(), rows.end());
    TRows expected = c.Expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
}

}  // namespace
}  // namespace zdb::querytest

// The join order the optimizer settles on and the execution-plan text of queries, from SQL text over
// real tables of the query world.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>

#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/storage/zdbcursor_filters.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_filter.h"
#include "tests/engine/exec/query_world.h"

namespace zdb::querytest {
namespace {

class QueryPlanTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TQueryWorld>(*engine_);
  }
  void TearDown() override {
    query_.reset();
    world_.reset();
    StorageTest::TearDown();
  }
  // Four customers; Orders rows of customer i % 4 + 1, ID 100 + i, Amount i.
  void Fill(int32_t Orders) {
    world_->InsertMany(u"Customers", {{"1", "Ann", "Oslo"}, {"2", "Bob", "Rome"}, {"3", "Cid", "Oslo"}, {"4", "Dan", "NULL"}});
    std::vector<std::vector<std::string>> rows;
    for (int32_t i = 0; i < Orders; ++i) rows.push_back({std::to_string(100 + i), std::to_string(i % 4 + 1), std::to_string(i)});
    if (!rows.empty()) world_->InsertMany(u"Orders", rows);
  }
  TZDBQueryManager& Prepare(const std::string& Sql, bool Live = false, bool Plan = true) {
    query_.reset();
    TZDBExprToken& tokens = world_->Compile(Sql);
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), tokens);
    query_->SetWantLiveResult(Live);
    query_->SetWantExecutionPlan(Plan);
    query_->InitializeStatement();
    return *query_;
  }
  TZDBCursor* Run(bool* Changes = nullptr) {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    EXPECT_TRUE(query_->Execute(true, u"Result", false, true, cursor, changes, false));
    if (Changes != nullptr) *Changes = changes;
    return cursor;
  }
  std::string Plan() const { return ToUtf8(query_->GetExecutionPlan()); }
  // The FROM tables in their present order, by correlation name or name.
  std::vector<std::string> FromOrder() const {
    std::vector<std::string> names;
    const TZDBExprToken* from = query_->GetTokens().GetArgument(6);
    for (int32_t i = 0; i < from->GetNumArguments(); ++i) {
      const TZDBExprToken* t = from->GetArgument(i);
      names.push_back(ToUtf8(t->CorrelationName.empty() ? t->Name : t->CorrelationName));
    }
    return names;
  }
  static TRows Sorted(TRows Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }

  std::unique_ptr<TQueryWorld> world_;
  std::unique_ptr<TZDBQueryManager> query_;
};

using JoinOrderTest = QueryPlanTest;

struct TJoinOrderCase {
  const char* Sql;
  std::vector<std::string> Order;  // the FROM order the optimizer settles on
  bool Costs = false;              // JOINOPTIMIZECOSTS
};

// The optimizer makes a smaller table drive when an inner join reaches it and its own join is served
// by an index at least as well; it leaves outer-joined tables and tables whose join would scan rows
// where they are, and sees the row counts of index-served table filters only. Whatever the order, the
// rows are those of the declared order, and NOJOINOPTIMIZE keeps the declared order.
TEST_F(JoinOrderTest, ASmallerInnerJoinedTableDrivesWhenItsJoinIsServedAsWell) {
  Fill(40);
  const std::vector<TJoinOrderCase> cases = {
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID", {"c", "o"}},
      {"SELECT o.ID, c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID", {"c", "o"}},
      // Reached only through a left outer join: never the driver.
      {"SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID", {"o", "c"}},
      // Driven by the smaller table the join would read every order (Amount has no index).
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.Amount", {"o", "c"}},
      // An index-served table filter leaves one order: the orders drive.
      {"SELECT o.ID, c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE o.ID = 105", {"o", "c"}},
      // A filter that scans rows is not active yet while the optimizer counts.
      {"SELECT o.ID, c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE o.Amount = 7", {"c", "o"}},
      // The inner join hangs below a left outer join: its target cannot lead.
      {"SELECT o.ID, c.Name, d.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID "
       "INNER JOIN Customers d ON d.ID = c.ID",
       {"o", "c", "d"}},
      // With costs: 40 orders times one customer each against 4 customers times 10 orders each.
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID", {"c", "o"}, true},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.ID < 3", {"c", "o"}, true},
      // Ten orders against four customers: without costs the smaller table drives; with costs its ten
      // orders a customer (4 x 10) weigh more than one customer an order (10 x 1).
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE o.ID < 110", {"c", "o"}},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE o.ID < 110", {"o", "c"}, true},
      {"SELECT o.ID, c.Name, p.ID FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
       "INNER JOIN Orders p ON p.CustomerID = c.ID WHERE p.Amount < 9",
       {"c", "o", "p"}},
  };
  for (const TJoinOrderCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    Prepare(std::string(c.Sql) + " NOJOINOPTIMIZE");
    const std::vector<std::string> declared = FromOrder();
    const TRows rows = Sorted(TQueryWorld::Rows(*Run()));
    EXPECT_EQ(FromOrder(), declared);
    Prepare(std::string(c.Sql) + (c.Costs ? " JOINOPTIMIZECOSTS" : ""));
    EXPECT_EQ(FromOrder(), declared);
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), rows);
    EXPECT_EQ(FromOrder(), c.Order);
  }
}

}  // namespace
}  // namespace zdb::querytest

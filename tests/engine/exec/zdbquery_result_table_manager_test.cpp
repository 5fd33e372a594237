// The read holds a query puts on its source tables while it fills its result: the source keeps its
// read lock between the moves of the walk and gives it back when the result is complete, also when
// the walk fails; the rows are those of the table, over more moves than one hold period.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/exec/zdbquery_manager.h"
#include "tests/engine/exec/query_world.h"

namespace zdb::querytest {
namespace {

class QueryReadHoldTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TQueryWorld>(*engine_);
    std::vector<std::vector<std::string>> rows;
    for (int32_t i = 1; i <= Rows; ++i) rows.push_back({std::to_string(i), i == 500 ? "M" : "N", "C"});
    world_->InsertMany(u"Customers", rows);
  }
  void TearDown() override {
    world_.reset();
    StorageTest::TearDown();
  }
  // Runs the query for a cursor and gives its rows; the source's lock state is taken while the
  // result is read.
  TRows Run(const std::string& Sql) {
    TZDBExprToken& tokens = world_->Compile(Sql);
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    TZDBQueryManager query(world_->Evaluator(), tokens);
    query.InitializeStatement();
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    query.Execute(true, u"Result", false, true, cursor, changes, false);
    lockedAfter_ = SourceReadLocked();
    return cursor != nullptr ? TQueryWorld::Rows(*cursor) : TRows{};
  }
  bool SourceReadLocked() const { return (world_->Table(u"Customers").GetLockState() & lsReadLocked) != 0; }

  // More rows than one hold period checks.
  static constexpr int32_t Rows = 700;
  std::unique_ptr<TQueryWorld> world_;
  bool lockedAfter_ = true;
};

TEST_F(QueryReadHoldTest, TheSourceGivesBackItsReadLockWhenTheResultIsComplete) {
  const TRows rows = Run("SELECT ID FROM Customers WHERE Name = 'N' ORDER BY ID DESC");
  ASSERT_EQ(rows.size(), static_cast<size_t>(Rows - 1));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "500"), 0);
  EXPECT_EQ(rows.front(), "700");
  EXPECT_EQ(rows.back(), "1");
  EXPECT_FALSE(lockedAfter_);
  // A walk that fails gives the lock back too.
  EXPECT_THROW(Run("SELECT CAST(Name AS INTEGER) FROM Customers WHERE ID > 300"), EZDBException);
  EXPECT_FALSE(SourceReadLocked());
}

}  // namespace
}  // namespace zdb::querytest

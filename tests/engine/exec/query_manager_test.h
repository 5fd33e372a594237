#pragma once
// The fixture of the query manager tests: a storage test with the query world, and one query at a
// time prepared from SQL text and run for a cursor as a prepared SELECT is.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/exec/zdbquery_manager.h"
#include "tests/engine/exec/query_world.h"

namespace zdb::querytest {

class QueryManagerTest : public StorageTest {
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
  // Compiles and prepares the query (under the world's context) without running it.
  TZDBQueryManager& Prepare(const std::string& Sql, bool Live = false, bool Plan = false) {
    query_.reset();
    TZDBExprToken& tokens = world_->Compile(Sql);
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), tokens);
    query_->SetWantLiveResult(Live);
    query_->SetWantExecutionPlan(Plan);
    query_->InitializeStatement();
    return *query_;
  }
  // Runs the prepared query for a cursor, as a prepared SELECT does.
  TZDBCursor* Run(bool* Changes = nullptr) {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    EXPECT_TRUE(query_->Execute(true, u"Result", false, true, cursor, changes, false));
    if (Changes != nullptr) *Changes = changes;
    return cursor;
  }
  static TRows Sorted(TRows Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }

  std::unique_ptr<TQueryWorld> world_;
  std::unique_ptr<TZDBQueryManager> query_;
};

}  // namespace zdb::querytest

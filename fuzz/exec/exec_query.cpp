// Runs arbitrary text as a SELECT over two small real tables (Customers and Orders of the query
// tests, in a folder of its own made once): compiled against the catalog, prepared, executed for a
// cursor whose rows are all read, executed once more, then freed. First byte: bit 0 asks for a live
// result, bit 1 for the execution plan. Runs are bounded: progress stops a generation after 200 ms.
// Beyond not crashing: a compile failure is error 700; an execution ends normally or with an engine
// error; afterwards every open of the database has been given back, no temporary result table is
// left and no evaluation context is installed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdberror.h"
// The query tests' world, compiled into this target.
#include "tests/engine/exec/query_world.h"
#include "fuzz/exec/exec_fuzz_world.h"

using namespace zdb;
using namespace zdb::querytest;
using namespace zdb::execfuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TQueryWorld& w = MakeWorld("/tmp/fuzz_exec_query.XXXXXX");
  w.Insert(u"Customers", {"1", "Ann", "Oslo"});
  w.Insert(u"Customers", {"2", "Bob", "NULL"});
  w.Insert(u"Customers", {"3", "Cid", "Oslo"});
  w.Insert(u"Orders", {"10", "1", "5"});
  w.Insert(u"Orders", {"11", "1", "NULL"});
  w.Insert(u"Orders", {"12", "7", "2"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (gWorld == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  TQueryWorld& w = *gWorld->World;
  const bool live = (data[0] & 1) != 0;
  const bool plan = (data[0] & 2) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  TZDBExprToken* tokens = nullptr;
  try {
    tokens = &w.Compile(text);
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE);
    return 0;
  }
  if (tokens->TokenType != ttQUERY) return 0;
  BoundRun(w);
  {
    TZDBEvaluatorContextScope scope(w.Evaluator(), w.Context());
    try {
      TZDBQueryManager query(w.Evaluator(), *tokens);
      query.SetWantLiveResult(live);
      query.SetWantExecutionPlan(plan);
      query.InitializeStatement();
      for (int run = 0; run < 2; ++run) {
        TZDBCursor* cursor = nullptr;
        bool changes = false;
        query.Execute(true, u"Result", false, run == 0, cursor, changes, true);
        if (cursor != nullptr) TQueryWorld::Rows(*cursor);
        // A plan never starts with a line break.
        if (plan) Check(query.GetExecutionPlan().empty() || query.GetExecutionPlan()[0] != u'\r');
        // A cursor on a live result reads the source table and stays the caller's; one on an
        // insensitive result is left open on purpose: the query frees it with its result.
        if (run == 0 && query.GetLiveResult()) delete cursor;
      }
    } catch (const EZDBException&) {
    } catch (const EZDBRuntimeError&) {
    }
  }
  w.Session().OnProgress = nullptr;
  // The tree goes with its table references, which give their opens back.
  w.Compile("SELECT ID FROM Customers");
  Check(w.Evaluator().GetContext() == nullptr);
  Check(w.Db().UseCount == 0);
  Check(w.Db().TemporaryTablesInUse() == 0);
  return 0;
}

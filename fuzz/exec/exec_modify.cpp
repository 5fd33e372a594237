// Runs arbitrary text as INSERT, UPDATE or DELETE over the two small real tables of the query tests
// (Customers and Orders, in a folder of their own made once): compiled against the catalog, prepared,
// executed twice with its parameters NULL, then freed, and the tables put back as they were. First
// byte: bit 0 asks for the execution plan, bit 1 for the optimistic row lock protocol. Runs are
// bounded: progress stops a statement after 200 ms.
// Beyond not crashing: a compile failure is error 700; an execution ends normally or with an engine
// error; afterwards no evaluation context is installed, every open of the database has been given
// back, no row lock is left and no batch update is still open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/exec/zdbmodify_managers.h"
#include "engine/foundation/zdberror.h"
// The query tests' world, compiled into this target.
#include "tests/engine/exec/query_world.h"
#include "fuzz/exec/exec_fuzz_world.h"

namespace {

using namespace zdb;
using namespace zdb::querytest;
using namespace zdb::execfuzz;

std::unique_ptr<TZDBModifyManager> MakeManager(TQueryWorld& W, TZDBExprToken& Tokens) {
  if (Tokens.TokenType != ttDYNSTATEMENT) return nullptr;
  switch (Tokens.TokenOperator) {
    case toINSERT: return std::make_unique<TZDBInsertManager>(W.Evaluator(), Tokens);
    case toUPDATE: return std::make_unique<TZDBUpdateManager>(W.Evaluator(), Tokens);
    case toDELETE: return std::make_unique<TZDBDeleteManager>(W.Evaluator(), Tokens);
    default: return nullptr;
  }
}

// Empties both tables through DELETE statements and inserts the rows every input starts from.
void ResetTables(TQueryWorld& W) {
  for (const char* sql : {"DELETE FROM Customers", "DELETE FROM Orders"}) {
    TZDBExprToken& tokens = W.CompileStatement(sql);
    TZDBEvaluatorContextScope scope(W.Evaluator(), W.Context());
    TZDBDeleteManager manager(W.Evaluator(), tokens);
    manager.InitializeStatement();
    manager.Execute();
  }
  W.InsertMany(u"Customers", {{"1", "Ann", "Oslo"}, {"2", "Bob", "NULL"}, {"3", "Cid", "Oslo"}});
  W.InsertMany(u"Orders", {{"10", "1", "5"}, {"11", "1", "NULL"}, {"12", "7", "2"}});
  // The last tree goes with its table reference, which gives its open back.
  W.CompileStatement("DELETE FROM Orders WHERE ID = 0");
}

bool TableIsClean(TQueryWorld& W, StringView Name) {
  auto* table = dynamic_cast<TZDBTableManager*>(W.Db().OpenTableManager(u"", String(Name), false));
  Check(table != nullptr);
  const bool clean = table->GetRowLocks().GetCount() == 0 &&
                     (table->GetVirtualTable().GetObjectState() & osInBatchUpdate) == 0;
  table->Close(false, true, true);
  return clean;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ResetTables(MakeWorld("/tmp/fuzz_exec_modify.XXXXXX"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (gWorld == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  TQueryWorld& w = *gWorld->World;
  const bool plan = (data[0] & 1) != 0;
  w.Session().RowLockProtocol = (data[0] & 2) != 0 ? rpOptimistic : rpPessimistic;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  TZDBExprToken* tokens = nullptr;
  try {
    tokens = &w.CompileStatement(text);
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE);
    return 0;
  }
  BoundRun(w);
  bool ran = false;
  {
    TZDBEvaluatorContextScope scope(w.Evaluator(), w.Context());
    try {
      std::unique_ptr<TZDBModifyManager> manager = MakeManager(w, *tokens);
      if (manager) {
        ran = true;
        manager->SetWantExecutionPlan(plan);
        manager->InitializeStatement();
        for (int run = 0; run < 2; ++run) {
          manager->Execute();
          Check(manager->GetAffectedRowCount() >= 0);
        }
      }
    } catch (const EZDBException&) {
    } catch (const EZDBRuntimeError&) {
    }
  }
  w.Session().OnProgress = nullptr;
  w.Session().RowLockProtocol = rpPessimistic;
  // The tree goes with its table references, which give their opens back.
  w.CompileStatement("DELETE FROM Orders WHERE ID = 0");
  Check(w.Evaluator().GetContext() == nullptr);
  Check(w.Db().UseCount == 0);
  if (ran) {
    Check(TableIsClean(w, u"Customers"));
    Check(TableIsClean(w, u"Orders"));
    ResetTables(w);
    Check(w.Db().UseCount == 0);
  }
  return 0;
}

#pragma once
// TZDBExecutionManager: what every statement run by the local engine has in common. It binds one
// compiled token tree to the session's evaluator, keeps an evaluation context of its own (made on the
// database that was current when the manager was created), collects the execution-plan text line by
// line and carries the two figures every statement reports: rows affected and milliseconds taken.
//
// The plan text survives from one execution to the next: a subclass clears it only when it writes a
// new plan, so a reused result still reports the plan of the execution that made it.
//
// Not thread-safe: used by the thread of the session that prepared the statement.

#include <cstdint>
#include <memory>

#include "engine/exec/zdblocal_context.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring_builder.h"

namespace zdb {

class TZDBCatalog;
class TZDBExprToken;
class TZDBLocalExprEvaluator;

class TZDBExecutionManager {
 public:
  // Width at which a wrapped plan line is broken.
  static constexpr int32_t ExecutionPlanWidth = 80;
  // Capacity the plan text gets at its first line.
  static constexpr int32_t ExecutionPlanCapacity = 2048;

  // Neither is owned: the evaluator is the session's, the tokens the statement's.
  TZDBExecutionManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse);
  virtual ~TZDBExecutionManager();
  TZDBExecutionManager(const TZDBExecutionManager&) = delete;
  TZDBExecutionManager& operator=(const TZDBExecutionManager&) = delete;

  TZDBLocalExprEvaluator& GetEvaluator() const { return FEvaluator; }
  TZDBEvaluatorContext& GetContext() const { return *FContext; }
  TZDBExprToken& GetTokens() const { return FTokens; }
  // The catalog of the context's database; null when the manager was made with no database current.
  TZDBCatalog* GetCatalog() const;

  // Appends one line: CR LF first when the plan already holds text (so the plan never starts or
  // ends with a line break), then the value, broken at blanks and commas to lines of 80 when Wrap.
  virtual void AddToExecutionPlan(StringView Value, bool Wrap);
  // Empties the plan and keeps its capacity.
  virtual void ClearExecutionPlan();
  virtual void InitializeStatement() {}
  virtual bool HasParams() { return false; }
  virtual void EvaluateParams() {}
  // Every execution starts here: both figures 0 and the parameter tokens evaluated.
  virtual bool Execute();

  String GetExecutionPlan() const { return FExecutionPlanBuilder->ToString(); }
  void SetExecutionPlan(StringView Value);
  int32_t GetExecutionPlanCapacity() const { return FExecutionPlanBuilder->GetCapacity(); }

  int32_t GetAffectedRowCount() const { return FAffectedRowCount; }
  uint32_t GetElapsedTime() const { return FElapsedTime; }

 protected:
  TZDBLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TZDBEvaluatorContext> FContext;
  TZDBExprToken& FTokens;
  std::unique_ptr<TZDBStringBuilder> FExecutionPlanBuilder;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
};

}  // namespace zdb

#pragma once
// TZDBQueryManager: the execution manager of one SELECT. This unit holds what the manager settles
// around the production of rows: the RANGE, the source tables the result depends on, and the rules by
// which a later execution reuses, continues or rebuilds the result it made before. Producing rows is
// the subclass's Execute.
//
// States of the result: none (no result table manager yet); being filled (FCreatingResult); complete
// (FResultCreated); and, for a ranged plain query, stopped at its range end (complete, with
// FLastMaxRows the end it reached). PrepareExistingResult decides the move of a later execution.
//
// Not thread-safe: used by the thread of the session that prepared the statement.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/exec/zdbexecution_manager.h"

namespace zdb {

class TZDBBaseTable;
class TZDBCursor;
class TZDBQueryManager;
class TZDBTableManager;
class TZDBVirtualTableManager;

using TZDBReferencedTableManagers = std::vector<TZDBTableManager*>;
using TZDBReferencedTableManagerEvent = std::function<void(TZDBQueryManager& QueryManager, TZDBTableManager& TableManager)>;

class TZDBQueryManager : public TZDBExecutionManager {
 public:
  // Buffer limits of a temporary result table: they bound the memory of one result.
  static constexpr int32_t ResultRowBufferSize = 1048576;
  static constexpr int32_t ResultIndexBufferSize = 2097152;
  static constexpr int32_t ResultBlobBufferSize = 2097152;
  // Growth step of the referenced table managers.
  static constexpr int32_t ReferencedTableManagersDelta = 16;
  // The end of a cursor range when the RANGE has none.
  static constexpr int32_t OpenRangeEnd = 2147483647;
  // Prefix of the result columns made for select items that are not plain column references.
  static constexpr StringView LiveColumnPrefix = u"__Column";

  // A query without a FROM list, and a correlated sub-query, always run again.
  TZDBQueryManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse);
  ~TZDBQueryManager() override;

  bool GetWantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  bool GetWantConstrained() const { return FWantConstrained; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }
  bool GetWantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

  // The parameter clause (argument 0) has arguments; each is evaluated.
  bool HasParams() override;
  void EvaluateParams() override;

  using TZDBExecutionManager::Execute;
  // Runs the query; FoundChanges is true when the result was made again. The result table of the
  // query calls it with no cursor wanted when a cursor on the result is refreshed.
  virtual bool Execute(bool GenerateCursor, StringView ResultCursorName, bool ReadOnlyCursor, bool IndexedCursor,
                       TZDBCursor*& ResultCursor, bool& FoundChanges, bool ShowProgress) = 0;
  // Hook called while a temporary result table is being defined.
  virtual void InitializeResultTable(TZDBBaseTable& /*ResultTable*/) {}
  // True for the query of a view, whose result is made again whenever a cursor on it is refreshed.
  virtual bool IsViewQuery() const { return false; }

  // ---- RANGE ----
  // The first RANGE option of the query (arguments from 12 on), evaluated: start at least 1, end -1
  // without one. A query without RANGE keeps 1 and -1.
  void EvaluateRange();
  // The range from evaluated values (End: none for an open end).
  void SetRange(int64_t Start, std::optional<int64_t> End);
  int32_t GetStartRange() const { return FStartRange; }
  int32_t GetEndRange() const { return FEndRange; }
  int32_t GetLastMaxRows() const { return FLastMaxRows; }
  // The cursor's sequence range: the RANGE, with an open end as 2,147,483,647.
  void SetRangeOnCursor(TZDBCursor& Cursor) const;

  // ---- the source tables ----
  // Adds the manager unless it is there already, and reports it to OnReferencedTableManager.
  void AddReferencedTableManager(TZDBTableManager& TableManager);
  int32_t GetNumReferencedTableManagers() const { return FNumReferencedTableManagers; }
  int32_t GetReferencedTableManagersCapacity() const { return FReferencedTableManagersCapacity; }
  TZDBTableManager& GetReferencedTableManager(int32_t Index) const {
    return *FReferencedTableManagers[static_cast<size_t>(Index)];
  }
  // The sum of the sources' update counters, as they stand now.
  int32_t SumReferencedUpdateCounters() const;
  // Takes the current sum as the one the result was made from.
  void RecordUpdateCounter() { FUpdateCounter = SumReferencedUpdateCounters(); }
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  // True when a source reports a change of its files or the sum of the counters moved (the new sum
  // is then kept). The read lock each check leaves is released.
  bool CheckSources();
  TZDBReferencedTableManagerEvent OnReferencedTableManager;

  // ---- the result ----
  bool GetCreatingResult() const { return FCreatingResult; }
  bool GetResultCreated() const { return FResultCreated; }
  bool GetContinuingResult() const { return FContinuingResult; }
  bool GetExecutionPlanCopied() const { return FExecutionPlanCopied; }
  int32_t GetExecutionCount() const { return FExecutionCount; }
  bool GetAlwaysExecute() const { return FAlwaysExecute; }
  TZDBVirtualTableManager* GetResultTableManager() const { return FResultTableManager; }
  // Gives a new temporary result table its buffer limits, marks it as a result set and encrypts it
  // when the result must be.
  void InitializeTemporaryResultTable(TZDBBaseTable& Table) const;
  // A later execution, once a result exists: true when rows must be produced (the result emptied
  // when it is rebuilt, FContinuingResult set when a ranged result goes on from where it stopped),
  // for a live result whether a source changed.
  bool PrepareExistingResult(bool GenerateCursor);

 protected:
  bool FWantLiveResult = false;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
  int32_t FStartRange = 1;
  int32_t FEndRange = -1;
  int32_t FLastMaxRows = -1;
  bool FLiveResult = false;
  bool FLiveOrderedResult = false;
  int32_t FLiveIndex = -1;
  bool FAlwaysExecute = false;
  bool FAlwaysExecuteOnce = false;
  int32_t FExecutionCount = 0;
  bool FAlwaysExecuteCursor = false;
  bool FNoTableResult = false;
  bool FParamsResult = false;
  bool FGroupedResult = false;
  bool FOrderedResult = false;
  bool FDistinctResult = false;
  bool FMergedResult = false;
  bool FMergedInputResult = false;
  bool FSingleRowResult = false;
  bool FFunctionResult = false;
  bool FRangedResult = false;
  bool FEncryptedResult = false;
  // The source table's manager (live) or the result table's (insensitive); not owned.
  TZDBVirtualTableManager* FResultTableManager = nullptr;
  bool FCreatingResult = false;
  bool FResultCreated = false;
  bool FContinuingResult = false;
  int32_t FUpdateCounter = 0;
  TZDBReferencedTableManagers FReferencedTableManagers;
  int32_t FReferencedTableManagersCapacity = 0;
  int32_t FNumReferencedTableManagers = 0;
  bool FGenerateExecutionPlan = false;
  bool FExecutionPlanCopied = false;
};

}  // namespace zdb

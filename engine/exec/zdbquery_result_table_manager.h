#pragma once
// TZDBQueryResultTableManager: the table manager of the temporary table into which a query writes an
// insensitive result. Its update counter is the sum of the query's source tables' counters, so a
// cursor on the result sees a change whenever a source changed; a refresh of such a cursor (or any
// refresh of a view's result) makes the query run again.
//
// A result table that a caller named and owns has no query: it behaves as a plain table manager for
// its counter, and never reports changes.
//
// Not thread-safe: the result table is private to its session.

#include "engine/storage/zdbtable_manager.h"

namespace zdb {

class TZDBQueryManager;

class TZDBQueryResultTableManager : public TZDBTableManager {
 public:
  using TZDBTableManager::TZDBTableManager;

  TZDBQueryManager* GetQueryManager() const { return FQueryManager; }
  // Not owned; the query attaches itself after opening the manager.
  void SetQueryManager(TZDBQueryManager* Value) { FQueryManager = Value; }

  // The table's own counter while the query fills it or when no query is attached; otherwise the sum
  // of the counters of every table the query reads, taken now.
  int32_t GetUpdateCounter() override;
  // Runs the query again (no cursor wanted) when one is attached and not filling the table, and the
  // refresh is a manual one or the query is a view's; true when the result was made again.
  bool CheckForChanges(bool ManualRefresh) override;
  // The same check: a result's change is its query's, never a first look at the files.
  bool CheckForChangesBeforeReads(bool ManualRefresh) override { return CheckForChanges(ManualRefresh); }
  // While the attached query fills the table, its source tables keep their read locks between the
  // moves of the walk (TZDBTableManager::BeginReadHold): the batch update of the result brackets
  // the whole generation.
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;

 private:
  void HoldSources();
  void ReleaseSources();
  // Gives the held sources back, then ends (Commit) or aborts the base class's batch even when that fails.
  void FinishBatchUpdate(bool Commit);

  TZDBQueryManager* FQueryManager = nullptr;
  std::vector<TZDBTableManager*> FHeldSources;
};

// The table manager a database makes for a table: a result table manager for a table marked as a
// result set, a plain one otherwise.
std::unique_ptr<TZDBTableManager> CreateLocalTableManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                          TZDBBaseTable& Table);

}  // namespace zdb

#include "engine/exec/zdbquery_result_table_manager.h"

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/exec/zdbquery_manager.h"

namespace zdb {

int32_t TZDBQueryResultTableManager::GetUpdateCounter() {
  if (FQueryManager == nullptr || FQueryManager->GetCreatingResult()) return TZDBTableManager::GetUpdateCounter();
  return FQueryManager->SumReferencedUpdateCounters();
}

bool TZDBQueryResultTableManager::CheckForChanges(bool ManualRefresh) {
  if (FQueryManager == nullptr || FQueryManager->GetCreatingResult()) return false;
  if (!ManualRefresh && !FQueryManager->IsViewQuery()) return false;
  TZDBCursor* cursor = nullptr;
  bool foundChanges = false;
  FQueryManager->Execute(false, u"", false, false, cursor, foundChanges, false);
  return foundChanges;
}

void TZDBQueryResultTableManager::BeginBatchUpdate() {
  TZDBTableManager::BeginBatchUpdate();
  HoldSources();
}

void TZDBQueryResultTableManager::EndBatchUpdate() { FinishBatchUpdate(true); }

void TZDBQueryResultTableManager::AbortBatchUpdate() { FinishBatchUpdate(false); }

void TZDBQueryResultTableManager::FinishBatchUpdate(bool Commit) {
  // Qualified calls: the base class's own step, not this class's override.
  auto finish = [&] { Commit ? TZDBTableManager::EndBatchUpdate() : TZDBTableManager::AbortBatchUpdate(); };
  try {
    ReleaseSources();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TZDBQueryResultTableManager::HoldSources() {
  if (FQueryManager == nullptr || !FQueryManager->GetCreatingResult() || !FHeldSources.empty()) return;
  for (int32_t i = 0; i < FQueryManager->GetNumReferencedTableManagers(); ++i) {
    TZDBTableManager& source = FQueryManager->GetReferencedTableManager(i);
    if (&source == this) continue;
    source.BeginReadHold();
    FHeldSources.push_back(&source);
  }
}

void TZDBQueryResultTableManager::ReleaseSources() { EndReadHolds(FHeldSources); }

std::unique_ptr<TZDBTableManager> CreateLocalTableManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                          TZDBBaseTable& Table) {
  if (Table.GetResultSet()) return std::make_unique<TZDBQueryResultTableManager>(DatabaseManager, Table);
  return std::make_unique<TZDBTableManager>(DatabaseManager, Table);
}

}  // namespace zdb

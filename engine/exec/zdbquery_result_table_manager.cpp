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

std::unique_ptr<TZDBTableManager> CreateLocalTableManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                          TZDBBaseTable& Table) {
  if (Table.GetResultSet()) return std::make_unique<TZDBQueryResultTableManager>(DatabaseManager, Table);
  return std::make_unique<TZDBTableManager>(DatabaseManager, Table);
}

}  // namespace zdb

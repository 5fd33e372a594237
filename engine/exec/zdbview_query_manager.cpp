#include "engine/exec/zdbview_query_manager.h"

#include "engine/catalog/zdbcatalog_table.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/storage/zdblocal_cursor.h"

namespace zdb {

TZDBViewQueryManager::TZDBViewQueryManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse,
                                           TZDBViewManager& OwnerViewManager)
    : TZDBQueryManager(EvaluatorToUse, TokensToUse), FViewManager(OwnerViewManager) {}

void TZDBViewQueryManager::InitializeResultTable(TZDBBaseTable& ResultTable) {
  FViewManager.GetView().CreateResultTableIndexes(ResultTable);
}

std::unique_ptr<TZDBLocalCursor> TZDBViewQueryManager::CreateResultCursor(StringView ResultCursorName,
                                                                         bool ReadOnlyCursor, bool IndexedCursor) {
  std::unique_ptr<TZDBLocalCursor> cursor = TZDBQueryManager::CreateResultCursor(ResultCursorName, ReadOnlyCursor,
                                                                                IndexedCursor);
  if (cursor) cursor->AddViewManager(&FViewManager);
  return cursor;
}

}  // namespace zdb

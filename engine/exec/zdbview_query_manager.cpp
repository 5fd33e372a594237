#include "engine/exec/zdbview_query_manager.h"

#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/storage/zdblocal_cursor.h"

namespace zdb {

TZDBViewQueryManager::TZDBViewQueryManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse,
                                           TZDBViewManager& OwnerViewManager)
    : TZDBQueryManager(EvaluatorToUse, TokensToUse), FViewManager(OwnerViewManager) {
  // A derived table reads the values of its statement's run (parameters among them): it runs once
  // for each run of the statement.
  if (FViewManager.GetView().GetTemporary()) FAlwaysExecuteOnce = true;
}

void TZDBViewQueryManager::InitializeResultTable(TZDBBaseTable& ResultTable) {
  FViewManager.GetView().CreateResultTableIndexes(ResultTable);
}

bool TZDBViewQueryManager::Execute(bool GenerateCursor, StringView ResultCursorName, bool ReadOnlyCursor,
                                   bool IndexedCursor, TZDBCursor*& ResultCursor, bool& FoundChanges,
                                   bool ShowProgress) {
  if (FExecuting && !GenerateCursor) {
    FoundChanges = false;
    return true;
  }
  const bool outer = !FExecuting;
  FExecuting = true;
  try {
    const bool completed = TZDBQueryManager::Execute(GenerateCursor, ResultCursorName, ReadOnlyCursor, IndexedCursor,
                                                     ResultCursor, FoundChanges, ShowProgress);
    if (outer) FExecuting = false;
    return completed;
  } catch (...) {
    if (outer) FExecuting = false;
    throw;
  }
}

std::unique_ptr<TZDBLocalCursor> TZDBViewQueryManager::CreateResultCursor(StringView ResultCursorName,
                                                                         bool ReadOnlyCursor, bool IndexedCursor) {
  std::unique_ptr<TZDBLocalCursor> cursor = TZDBQueryManager::CreateResultCursor(ResultCursorName, ReadOnlyCursor,
                                                                                IndexedCursor);
  if (cursor) cursor->AddViewManager(&FViewManager);
  // The cursor is its caller's (a table reference, a cursor on the view, a query over the view):
  // one view hands out several, and none may go with the view's query.
  FResultCursorReference = nullptr;
  return cursor;
}

}  // namespace zdb

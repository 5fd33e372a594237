#pragma once
// TZDBViewQueryManager: the query of one open view. It runs over the view's compiled definition (or,
// for a derived table, over the part of the statement that stands in for it) with the evaluator of
// the view's manager, asks for a live result so that changes through the view reach the base table,
// and ties every cursor it hands out to the view manager, so that the view stays open as long as a
// cursor reads it.
//
// Not thread-safe: used by the thread of the session that opened the view.

#include <memory>

#include "engine/exec/zdbquery_manager.h"

namespace zdb {

class TZDBViewManager;

class TZDBViewQueryManager : public TZDBQueryManager {
 public:
  // The evaluator's installed context must be the view manager's own (its database is the query's).
  TZDBViewQueryManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse,
                       TZDBViewManager& OwnerViewManager);

  TZDBViewManager& GetViewManager() const { return FViewManager; }

  // The view's visible indexes go onto a temporary result table.
  void InitializeResultTable(TZDBBaseTable& ResultTable) override;
  // The inherited cursor, to which the view manager is added: the cursor gives back one open of the
  // view manager when it goes.
  std::unique_ptr<TZDBLocalCursor> CreateResultCursor(StringView ResultCursorName, bool ReadOnlyCursor,
                                                      bool IndexedCursor) override;
  bool IsViewQuery() const override { return true; }
  // The inherited run; a run asked for from inside one (its result table's change check while the
  // result is emptied or read) finds no change.
  using TZDBQueryManager::Execute;
  bool Execute(bool GenerateCursor, StringView ResultCursorName, bool ReadOnlyCursor, bool IndexedCursor,
               TZDBCursor*& ResultCursor, bool& FoundChanges, bool ShowProgress) override;

 private:
  TZDBViewManager& FViewManager;
  bool FExecuting = false;
};

}  // namespace zdb

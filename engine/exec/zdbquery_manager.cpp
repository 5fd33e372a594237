#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdbquery_manager.h"

#include <algorithm>
#include <typeinfo>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/client/zdbcursor.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/exec/zdbview_query_manager.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

using namespace exec_tokens;

// The source query of an INSERT ... SELECT: the compiler marks it as an uncorrelated sub-query of the
// statement, yet each execution of the INSERT asks it for a cursor of its own.
bool IsInsertSource(const TZDBExprToken& Query) {
  const TZDBExprToken* body = Query.UpperToken;
  const TZDBExprToken* statement = body != nullptr ? body->UpperToken : nullptr;
  return statement != nullptr && statement->TokenType == ttDYNSTATEMENT && statement->TokenOperator == toINSERT &&
         Argument(*body, SourceQuery) == &Query;
}

int32_t ClampRange(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

// The table at the foot of a chain of stored views whose queries each read the rows below them live:
// the table a live cursor over the first view reads. Null when Manager is no such view. No class
// derives from the view manager: comparing classes tells a view without a walk of the class tree.
const TZDBVirtualTableManager* TableUnderLiveViews(const TZDBVirtualTableManager* Manager) {
  const auto isView = [](const TZDBVirtualTableManager* M) {
    return M != nullptr && typeid(*M) == typeid(TZDBViewManager);
  };
  if (!isView(Manager)) return nullptr;
  do {
    const auto& view = static_cast<const TZDBViewManager&>(*Manager);
    const TZDBViewQueryManager* query = view.GetQueryManager();
    if (view.GetView().GetTemporary() || query == nullptr || !query->GetLiveResult()) return nullptr;
    Manager = query->GetResultTableManager();
  } while (isView(Manager));
  return Manager;
}

}  // namespace

TZDBQueryManager::TZDBQueryManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse)
    : TZDBExecutionManager(EvaluatorToUse, TokensToUse) {}

void TZDBQueryManager::SettleExecutionRule() const {
  if (FExecutionRuleSettled) return;
  FExecutionRuleSettled = true;
  // Each rule only adds to what a subclass asked for.
  if (ReferencesInputParams(&FTokens)) {
    // The result depends on values the caller passes in: it is made again when they can change.
    const TZDBExprToken* setClause = Argument(FTokens, SetOperationClause);
    const TZDBExprToken* upper = FTokens.UpperToken;
    if ((setClause != nullptr && setClause->TokenOperator != toNONE) ||
        (upper != nullptr && upper->TokenType == ttTABLEREF))
      FAlwaysExecuteOnce = true;
    else if (FTokens.TokenOperator == toCORRELATED)
      FAlwaysExecute = true;
    else if (FTokens.TokenOperator == toUNCORRELATED && !IsInsertSource(FTokens))
      FAlwaysExecuteOnce = true;
    else
      FAlwaysExecuteCursor = true;
    return;
  }
  TZDBExprToken* from = Argument(FTokens, FromClause);
  if (from == nullptr || from->GetNumArguments() == 0 || FTokens.TokenOperator == toCORRELATED)
    FAlwaysExecute = true;
}

bool TZDBQueryManager::HasParams() {
  TZDBExprToken* params = Argument(FTokens, ParamsClause);
  return params != nullptr && params->GetNumArguments() > 0;
}

void TZDBQueryManager::EvaluateParams() {
  TZDBExprToken* params = Argument(FTokens, ParamsClause);
  if (params == nullptr) return;
  for (int32_t i = 0; i < params->GetNumArguments(); ++i)
    if (TZDBExprToken* param = params->GetArgument(i)) FEvaluator.Evaluate(param);
}

void TZDBQueryManager::EvaluateRange() {
  for (int32_t i = FirstOption; i < FTokens.GetNumArguments(); ++i) {
    TZDBExprToken* option = FTokens.GetArgument(i);
    if (option == nullptr || option->TokenOperator != toRANGE) continue;
    auto bound = [this](TZDBExprToken* Token) -> std::optional<int64_t> {
      if (Token == nullptr) return std::nullopt;
      FEvaluator.Evaluate(Token);
      if (!Token->Value || Token->Value->GetNull()) return std::nullopt;
      return Token->Value->GetAsInteger();
    };
    const std::optional<int64_t> start = bound(Argument(*option, 0));
    SetRange(start.value_or(1), bound(Argument(*option, 1)));
    return;
  }
}

void TZDBQueryManager::SetRange(int64_t Start, std::optional<int64_t> End) {
  FStartRange = ClampRange(std::max<int64_t>(1, Start));
  FEndRange = End ? ClampRange(*End) : -1;
}

void TZDBQueryManager::SetRangeOnCursor(TZDBCursor& Cursor) const {
  Cursor.SetSequenceRange(FStartRange, FEndRange == -1 ? OpenRangeEnd : FEndRange);
}

void TZDBQueryManager::AddReferencedTableManager(TZDBTableManager& TableManager) {
  TZDBTableManager** const end = FReferencedData + FNumReferencedTableManagers;
  if (std::find(FReferencedData, end, &TableManager) != end) return;
  if (FNumReferencedTableManagers == FReferencedTableManagersCapacity) {
    const int32_t capacity = FReferencedTableManagersCapacity + ReferencedTableManagersDelta;
    if (capacity > static_cast<int32_t>(FReferencedInline.size())) {
      TZDBReferencedTableManagers grown(static_cast<size_t>(capacity), nullptr);
      std::copy(FReferencedData, end, grown.begin());
      FReferencedTableManagers = std::move(grown);
      FReferencedData = FReferencedTableManagers.data();
    }
    FReferencedTableManagersCapacity = capacity;
  }
  FReferencedData[FNumReferencedTableManagers++] = &TableManager;
  if (OnReferencedTableManager) OnReferencedTableManager(*this, TableManager);
}

int32_t TZDBQueryManager::SumReferencedUpdateCounters() const {
  // Counters wrap; the sum wraps with them, as each file's counter does.
  uint32_t sum = 0;
  for (int32_t i = 0; i < FNumReferencedTableManagers; ++i)
    sum += static_cast<uint32_t>(GetReferencedTableManager(i).GetUpdateCounter());
  return static_cast<int32_t>(sum);
}

bool TZDBQueryManager::CheckSources() {
  bool changed = false;
  uint32_t sum = 0;
  FResultSourceLooked = false;
  // A live result through stored views reads the table under them: the look at that table is the
  // look its cursor's filter would make again. Found at the first table that is not the result's.
  bool underFound = false;
  const TZDBVirtualTableManager* under = nullptr;
  for (int32_t i = 0; i < FNumReferencedTableManagers; ++i) {
    TZDBTableManager& manager = GetReferencedTableManager(i);
    if (!changed) {
      // Only a read lock that the check took is given back: one held before belongs to the caller.
      const bool heldBefore = (manager.GetTable().GetLockState() & lsReadLocked) != 0;
      changed = manager.CheckForChanges(true);
      if (!heldBefore && (manager.GetTable().GetLockState() & lsReadLocked) != 0) manager.UnlockObject(ltRead);
      bool read = FResultTableManager == &manager;
      if (!read && FResultTableManager != nullptr) {
        if (!underFound) {
          under = TableUnderLiveViews(FResultTableManager);
          underFound = true;
        }
        read = under == &manager;
      }
      if (read && manager.GetTable().GetTableLoadMethod() == nullptr) FResultSourceLooked = true;
    }
    sum += static_cast<uint32_t>(manager.GetUpdateCounter());
  }
  if (static_cast<int32_t>(sum) != FUpdateCounter) {
    FUpdateCounter = static_cast<int32_t>(sum);
    changed = true;
  }
  return changed;
}

void TZDBQueryManager::InitializeTemporaryResultTable(TZDBBaseTable& Table) const {
  Table.SetMaxRowBufferSize(ResultRowBufferSize);
  Table.SetMaxIndexBufferSize(ResultIndexBufferSize);
  Table.SetMaxBlobBufferSize(ResultBlobBufferSize);
  Table.SetResultSet(true);
  Table.SetEncrypted(FEncryptedResult);
}

bool TZDBQueryManager::PrepareExistingResult(bool GenerateCursor) {
  SettleExecutionRule();
  FContinuingResult = false;
  if (FRangedResult) {
    EvaluateRange();
    FExecutionPlanCopied = true;
  }
  auto rebuild = [this] {
    FResultTableManager->Empty(false);
    FResultCreated = false;
    FResultFailed = false;
    return true;
  };
  if (FAlwaysExecute || (FAlwaysExecuteOnce && FExecutionCount == 0) || (GenerateCursor && FAlwaysExecuteCursor)) {
    if (FLiveResult) {
      CheckSources();
      return true;
    }
    return rebuild();
  }
  if (FLiveResult) return CheckSources();
  if ((GenerateCursor && !FResultCreated) || FResultFailed || (FResultCreated && CheckSources())) return rebuild();
  if (FGroupedResult || FOrderedResult || FDistinctResult || FMergedResult || FSingleRowResult || FNoTableResult ||
      !FResultCreated)
    return false;
  if (FLastMaxRows >= FEndRange && (FEndRange != -1 || FLastMaxRows == -1)) return false;
  FContinuingResult = true;
  FExecutionPlanCopied = false;
  return true;
}

}  // namespace zdb

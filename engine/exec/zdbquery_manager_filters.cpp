// TZDBQueryManager: where each condition of a query is applied and in which order its tables are
// joined. Conditions the compiler attached to one FROM table become query filters on that table's
// cursor; join conditions become query filters on the joined table's cursor, activated again for
// every row of the driving table by the join navigation; what remains of WHERE is evaluated for each
// combination of rows by the generation.
//
// Every filter made here is held in the filter object slot of the token it was made from (a
// condition or a join token) and belongs to the cursor it was added to; the slot is cleared when the
// filter is dropped.

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_filter.h"

namespace zdb {

namespace {

constexpr int32_t FromClause = 6;
constexpr int32_t ConditionList = 1;
constexpr int32_t JoinList = 2;

TZDBExprToken* Argument(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

int32_t Count(const TZDBExprToken* Token) { return Token != nullptr ? Token->GetNumArguments() : 0; }

TZDBQueryFilter* FilterOf(const TZDBExprToken* Token) {
  return Token != nullptr ? static_cast<TZDBQueryFilter*>(Token->FilterObject) : nullptr;
}

}  // namespace

void TZDBQueryManager::DropTableFilters() {
  // A live result's condition holds the filter of its result cursor, not one of a FROM table.
  if (FLiveResult) return;
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  for (int32_t t = 0; t < Count(from); ++t) {
    TZDBExprToken* conditions = Argument(from->GetArgument(t), ConditionList);
    TZDBCursorValue* value = GetSourceTable(t);
    for (int32_t c = 0; c < Count(conditions); ++c) {
      TZDBExprToken* condition = conditions->GetArgument(c);
      TZDBQueryFilter* filter = FilterOf(condition);
      if (filter == nullptr) continue;
      condition->FilterObject = nullptr;
      if (value != nullptr && value->GetCursor() != nullptr) value->GetCursor()->DropQueryFilter(filter->GetHandle());
    }
  }
}

void TZDBQueryManager::DropJoinFilters() {
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  for (int32_t t = 0; t < Count(from); ++t) {
    TZDBExprToken* joins = Argument(from->GetArgument(t), JoinList);
    for (int32_t j = 0; j < Count(joins); ++j) {
      TZDBExprToken* join = joins->GetArgument(j);
      TZDBQueryFilter* filter = FilterOf(join);
      if (filter == nullptr) continue;
      join->FilterObject = nullptr;
      auto* target = join->TargetToken != nullptr ? dynamic_cast<TZDBCursorValue*>(join->TargetToken->Value.get()) : nullptr;
      if (target != nullptr && target->GetCursor() != nullptr) target->GetCursor()->DropQueryFilter(filter->GetHandle());
    }
  }
}

void TZDBQueryManager::ActivateTableFilters(int32_t FromLevel, int32_t ToLevel) {
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  for (int32_t t = 0; t < Count(from); ++t) {
    TZDBExprToken* conditions = Argument(from->GetArgument(t), ConditionList);
    TZDBCursorValue* value = GetSourceTable(t);
    for (int32_t c = 0; c < Count(conditions); ++c) {
      TZDBQueryFilter* filter = FilterOf(conditions->GetArgument(c));
      if (filter == nullptr) continue;
      const TZDBExprToken* root = filter->GetQueryExpr().GetTokens();
      const int32_t level = root != nullptr ? root->OptimizeType : 0;
      if (level >= FromLevel && level <= ToLevel) value->GetCursor()->ActivateQueryFilter(filter->GetHandle());
    }
  }
}

void TZDBQueryManager::PlaceSourceFilters() {
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  for (int32_t t = 0; t < Count(from); ++t) {
    FEvaluator.Evaluate(from->GetArgument(t));
    const TZDBCursorValue* value = GetSourceTable(t);
    const auto* base = value != nullptr && value->GetCursor() != nullptr
                           ? dynamic_cast<const TZDBBaseTable*>(&value->GetCursor()->GetTable())
                           : nullptr;
    if (base != nullptr && base->GetEncrypted()) FEncryptedResult = true;
  }
  DropJoinFilters();
  DropTableFilters();
  const bool conditions = HasConditions(&FTokens);
  if (conditions) {
    for (int32_t t = 0; t < Count(from); ++t) {
      TZDBExprToken* table = from->GetArgument(t);
      TZDBExprToken* list = Argument(table, ConditionList);
      TZDBLocalCursor* cursor = GetSourceTable(t)->GetCursor();
      for (int32_t c = 0; c < Count(list); ++c) {
        if (list->GetArgument(c)->FilterObject != nullptr) continue;
        TZDBQueryFilter& filter =
            cursor->AddQueryFilter(FContext.get(), list->GetArgument(c), false, true, true, table, true);
        // Normalising may have put a new root in the list's place.
        list->GetArgument(c)->FilterObject = &filter;
      }
    }
  }
  if (HasJoins(&FTokens)) {
    // The tables are joined in their declared order: choosing another driver is the join
    // optimizer's, which this build does not have yet.
    if (conditions) {
      ActivateTableFilters(1, 2);
      ActivateTableFilters(0, 0);
    }
    const bool costs = HasJoinOptimizeCosts(&FTokens);
    for (int32_t t = 0; t < Count(from); ++t) {
      TZDBExprToken* joins = Argument(from->GetArgument(t), JoinList);
      for (int32_t j = 0; j < Count(joins); ++j) {
        TZDBExprToken* join = joins->GetArgument(j);
        if (join->TokenOperator == toCROSSJOIN || join->TargetToken == nullptr) continue;
        auto* target = dynamic_cast<TZDBCursorValue*>(join->TargetToken->Value.get());
        if (target == nullptr || target->GetCursor() == nullptr) continue;
        TZDBQueryFilter& filter =
            target->GetCursor()->AddQueryFilter(FContext.get(), Argument(join, 0), false, true, costs, join->TargetToken, false);
        join->FilterObject = &filter;
      }
    }
  } else if (conditions) {
    ActivateTableFilters(0, 2);
  }
}

bool TZDBQueryManager::SetUpLiveFilter(TZDBLocalCursor& Cursor) {
  TZDBExprToken* table = Argument(Argument(&FTokens, FromClause), 0);
  TZDBExprToken* list = Argument(table, ConditionList);
  if (Count(list) == 0) return true;
  list->GetArgument(0)->FilterObject = nullptr;
  if (!HasConditions(&FTokens)) return true;
  TZDBQueryFilter& filter = Cursor.AddQueryFilter(FContext.get(), list->GetArgument(0), false, true, true, table, true);
  list->GetArgument(0)->FilterObject = &filter;
  Cursor.ActivateQueryFilter(filter.GetHandle());
  return true;
}

void TZDBQueryManager::ReactivateLiveFilter(TZDBLocalCursor& Cursor) {
  TZDBExprToken* list = Argument(Argument(Argument(&FTokens, FromClause), 0), ConditionList);
  if (TZDBQueryFilter* filter = FilterOf(Argument(list, 0))) Cursor.ActivateQueryFilter(filter->GetHandle());
}

}  // namespace zdb

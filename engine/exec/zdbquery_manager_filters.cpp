// TZDBQueryManager: where each condition of a query is applied and in which order its tables are
// joined. Conditions the compiler attached to one FROM table become query filters on that table's
// cursor; join conditions become query filters on the joined table's cursor, activated again for
// every row of the driving table by the join navigation; what remains of WHERE is evaluated for each
// combination of rows by the generation.
//
// Every filter made here is held in the filter object slot of the token it was made from (a
// condition or a join token) and belongs to the cursor it was added to; the slot is cleared when the
// filter is dropped.

#include <algorithm>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_normalize.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_filter.h"

namespace zdb {

namespace {

using namespace exec_tokens;

TZDBQueryFilter* FilterOf(const TZDBExprToken* Token) {
  return Token != nullptr ? static_cast<TZDBQueryFilter*>(Token->FilterObject) : nullptr;
}

TZDBCursorValue* ValueOf(const TZDBExprToken* Table) {
  return Table != nullptr ? ExactOrDynamicCast<TZDBCursorValue>(Table->Value.get()) : nullptr;
}

TZDBLocalCursor* CursorOf(const TZDBExprToken* Table) {
  TZDBCursorValue* value = ValueOf(Table);
  return value != nullptr ? value->GetCursor() : nullptr;
}

int32_t RowCountOf(const TZDBExprToken* Table) {
  TZDBLocalCursor* cursor = CursorOf(Table);
  return cursor != nullptr ? cursor->GetRowCount() : 0;
}

int32_t LevelOf(const TZDBQueryFilter& Filter) {
  const TZDBExprToken* root = Filter.GetQueryExpr().GetTokens();
  return root != nullptr ? root->OptimizeType : 0;
}

// An operand whose placement reads nothing: a column (of either table), a constant, a parameter, or
// arithmetic of those.
bool PlainOperand(const TZDBExprToken* Node) {
  if (Node == nullptr) return false;
  switch (Node->TokenType) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttCONST:
    case ttDYNPARAMREF:
    case ttPARAMREF: return true;
    case ttBINARY:
      switch (Node->TokenOperator) {
        case toADD:
        case toSUB:
        case toMUL:
        case toDIV:
        case toMOD: return PlainOperand(Node->GetLeftToken()) && PlainOperand(Node->GetRightToken());
        default: return false;
      }
    default: return false;
  }
}

// Placing the filter of a join whose condition is one comparison of plain operands reads no row of
// another table. A condition with more terms may: a term of an AND that names no column of the
// joined table is evaluated once as the filter is placed, from the rows the other tables stand on
// (and the placement that weighs the costs evaluates the compared values for its estimate).
bool PlacedWithoutRows(const TZDBExprToken& Join) {
  if (Join.TokenOperator == toCROSSJOIN || Join.TargetToken == nullptr) return true;
  const TZDBExprToken* condition = Argument(&Join, 0);
  return condition != nullptr && condition->TokenType == ttBINARY && IsComparisonOperator(condition->TokenOperator) &&
         PlainOperand(condition->GetLeftToken()) && PlainOperand(condition->GetRightToken());
}

// Every join of the query places its filter without reading a row of another table, nor weighs the
// costs.
bool JoinsPlacedWithoutRows(const TZDBExprToken& Query) {
  if (HasJoinOptimizeCosts(&Query)) return false;
  TZDBExprToken* from = Argument(&Query, FromClause);
  for (int32_t t = 0; t < Count(from); ++t) {
    TZDBExprToken* joins = Argument(from->GetArgument(t), JoinList);
    for (int32_t j = 0; j < Count(joins); ++j)
      if (!PlacedWithoutRows(*joins->GetArgument(j))) return false;
  }
  return true;
}

}  // namespace

// ---- table filters of one table (shared with the data-changing managers) ----------------------------

void TZDBExecutionManager::AddTableFilters(TZDBExprToken& Table, TZDBLocalCursor& Cursor, bool Plan) {
  TZDBExprToken* list = Argument(&Table, ConditionList);
  // The table's name is written only into a plan.
  const String tableText = Plan ? PlanTableName(Table) : String();
  for (int32_t c = 0; c < Count(list); ++c) {
    if (list->GetArgument(c)->FilterObject != nullptr) continue;
    TZDBQueryFilter& filter =
        Cursor.AddQueryFilter(FContext, list->GetArgument(c), false, true, true, &Table, true, !Plan);
    // Normalising may have put a new root in the list's place.
    list->GetArgument(c)->FilterObject = &filter;
    if (Plan) AddFilterPlan(tableText, filter);
  }
}

void TZDBExecutionManager::ActivateTableFilters(const TZDBExprToken& Table, TZDBLocalCursor& Cursor, int32_t FromLevel,
                                                int32_t ToLevel, bool Look) {
  const TZDBExprToken* list = Argument(&Table, ConditionList);
  for (int32_t c = 0; c < Count(list); ++c) {
    TZDBQueryFilter* filter = FilterOf(list->GetArgument(c));
    if (filter == nullptr) continue;
    const int32_t level = LevelOf(*filter);
    if (level >= FromLevel && level <= ToLevel) Cursor.ActivateQueryFilter(filter->GetHandle(), Look, Look);
  }
}

void TZDBExecutionManager::DropTableFilters(const TZDBExprToken& Table, TZDBLocalCursor* Cursor, bool Settle,
                                            bool Leave) {
  const TZDBExprToken* list = Argument(&Table, ConditionList);
  for (int32_t c = 0; c < Count(list); ++c) {
    TZDBExprToken* condition = list->GetArgument(c);
    TZDBQueryFilter* filter = FilterOf(condition);
    if (filter == nullptr) continue;
    condition->FilterObject = nullptr;
    if (Cursor == nullptr) continue;
    if (Leave) {
      Cursor->LeaveQueryFilter(filter->GetHandle());
    } else {
      Cursor->DropQueryFilter(filter->GetHandle(), Settle);
    }
  }
}

// ---- the filters of a query ---------------------------------------------------------------------------

void TZDBQueryManager::DropTableFilters(bool Leave) {
  // A live result's condition holds the filter of its result cursor, not one of a FROM table.
  if (FLiveResult) return;
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  for (int32_t t = 0; t < Count(from); ++t)
    DropTableFilters(*from->GetArgument(t), CursorOf(from->GetArgument(t)), true, Leave);
}

void TZDBQueryManager::DropJoinFilters(bool Leave) {
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  for (int32_t t = 0; t < Count(from); ++t) {
    TZDBExprToken* joins = Argument(from->GetArgument(t), JoinList);
    for (int32_t j = 0; j < Count(joins); ++j) {
      TZDBExprToken* join = joins->GetArgument(j);
      TZDBQueryFilter* filter = FilterOf(join);
      if (filter == nullptr) continue;
      join->FilterObject = nullptr;
      TZDBLocalCursor* target = CursorOf(join->TargetToken);
      if (target == nullptr) continue;
      if (Leave) {
        target->LeaveQueryFilter(filter->GetHandle());
      } else {
        target->DropQueryFilter(filter->GetHandle());
      }
    }
  }
}

void TZDBQueryManager::ActivateTableFilters(int32_t FromLevel, int32_t ToLevel) {
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  for (int32_t t = 0; t < Count(from); ++t) {
    const TZDBExprToken* table = from->GetArgument(t);
    if (TZDBLocalCursor* cursor = CursorOf(table)) ActivateTableFilters(*table, *cursor, FromLevel, ToLevel);
  }
}

void TZDBQueryManager::PlaceSourceFilters() {
  FSourceJustLooked = false;
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  const bool plan = FGenerateExecutionPlan;
  const bool joins = HasJoins(&FTokens);
  // Stored tables are only refreshed: the walk, or the single read of a COUNT, MIN or MAX, positions
  // each under its filters next (a joined table at every row of the table driving it), so the first
  // row that opening it again would read is never looked at. Unless placing a join's filter reads the
  // rows the tables stand on, which then are those an open leaves.
  const bool unpositioned = !joins || JoinsPlacedWithoutRows(FTokens);
  // The one table of a query without joins when its refresh looked at its files.
  TZDBExprToken* refreshed = nullptr;
  for (int32_t t = 0; t < Count(from); ++t) {
    TZDBExprToken* table = from->GetArgument(t);
    TZDBCursorValue* value = unpositioned ? ValueOf(table) : nullptr;
    if (value == nullptr || !value->RefreshUnpositioned()) {
      FEvaluator.Evaluate(table);
    } else if (Count(from) == 1) {
      refreshed = table;
    }
  }
  DropJoinFilters();
  DropTableFilters();
  if (plan) {
    // The sizes before any filter of this execution.
    for (int32_t t = 0; t < Count(from); ++t)
      if (TZDBLocalCursor* cursor = CursorOf(from->GetArgument(t))) WriteSourceTableLine(*from->GetArgument(t), *cursor);
    WriteInsensitiveResultPlan();
  }
  const bool conditions = HasConditions(&FTokens);
  if (conditions) {
    if (plan) {
      AddPlanHeading(u"Filtering");
      AddToExecutionPlan(u"", true);
    }
    for (int32_t t = 0; t < Count(from); ++t) {
      TZDBExprToken* table = from->GetArgument(t);
      if (TZDBLocalCursor* cursor = CursorOf(table)) AddTableFilters(*table, *cursor, plan);
    }
    // The rest of WHERE is no filter: the generation tests it on every combination of rows.
    const TZDBExprToken* where = Argument(Argument(&FTokens, WhereClause), 0);
    if (plan && where != nullptr) AddResidualConditionPlan(*where);
  }
  if (!HasJoins(&FTokens)) {
    FSourceJustLooked = refreshed != nullptr;
    if (!conditions) return;
    TZDBLocalCursor* cursor = CursorOf(refreshed);
    if (cursor == nullptr) {
      ActivateTableFilters(0, 2);
      return;
    }
    // The refresh looked at the table's files a moment before, under the execution's read hold, and
    // the walk or the single read positions the cursor next: each activation neither looks again nor
    // settles a position that would only be left.
    ActivateTableFilters(*refreshed, *cursor, 0, 2, false);
    return;
  }
  if (plan) {
    AddPlanHeading(u"Joins");
    AddToExecutionPlan(u"", true);
    WriteJoinList();
    AddToExecutionPlan(u"", true);
  }
  // Only the filters an index serves are active while the optimizer compares row counts; those that
  // scan rows wait until the order is fixed.
  if (conditions) ActivateTableFilters(1, 2);
  if (!HasNoJoinOptimize(&FTokens)) {
    const bool reordered = ReorderJoins();
    if (plan) {
      AddToExecutionPlan(u"The optimizer attempted to re-order the joins to a more optimal order", true);
      AddToExecutionPlan(u"", true);
      if (reordered) {
        AddToExecutionPlan(u"The optimizer successfully re-ordered the joins into this more optimal order:", true);
        AddToExecutionPlan(u"", true);
        WriteJoinList();
        AddToExecutionPlan(u"", true);
      } else {
        AddToExecutionPlan(u"The joins were already in the most optimal order", true);
        AddToExecutionPlan(u"", true);
      }
    }
  } else if (plan) {
    AddToExecutionPlan(u"The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared order",
                       true);
    AddToExecutionPlan(u"", true);
  }
  if (conditions) ActivateTableFilters(0, 0);
  const bool costs = HasJoinOptimizeCosts(&FTokens);
  for (int32_t t = 0; t < Count(from); ++t) {
    TZDBExprToken* joins = Argument(from->GetArgument(t), JoinList);
    for (int32_t j = 0; j < Count(joins); ++j) {
      TZDBExprToken* join = joins->GetArgument(j);
      if (join->TokenOperator == toCROSSJOIN || join->TargetToken == nullptr) continue;
      TZDBLocalCursor* target = CursorOf(join->TargetToken);
      if (target == nullptr) continue;
      TZDBQueryFilter& filter =
          target->AddQueryFilter(FContext, Argument(join, 0), false, true, costs, join->TargetToken, false);
      join->FilterObject = &filter;
      if (plan) {
        AddToExecutionPlan(SubstituteArgs(u"The following join condition was applied to the %s table:",
                                          {PlanTableName(*join->TargetToken)}),
                           true);
        AddToExecutionPlan(u"", true);
        AddToExecutionPlan(filter.GetExpr().GetPlan(), true);
        AddToExecutionPlan(u"", true);
      }
    }
  }
}

// ---- the join optimizer -------------------------------------------------------------------------------

void TZDBQueryManager::CostJoins(TZDBExprToken& Table, bool Costs, bool AsDriver) {
  if (AsDriver) {
    Table.OptimizeType = 2;
    Table.OptimizeCount = Costs ? RowCountOf(&Table) : 0;
    Table.OptimizeCost = 0;
  }
  int32_t level = 2;
  int64_t sum = 0;
  TZDBExprToken* joins = Argument(&Table, JoinList);
  for (int32_t j = 0; j < Count(joins); ++j) {
    TZDBExprToken* join = joins->GetArgument(j);
    TZDBExprToken* target = join->TargetToken;
    if (join->TokenOperator == toCROSSJOIN || target == nullptr) continue;
    if (TZDBLocalCursor* cursor = CursorOf(target)) {
      // What an index makes of the join condition on the target, measured by a filter made for the
      // purpose and dropped again at once.
      TZDBQueryFilter& filter = cursor->AddQueryFilter(FContext, Argument(join, 0), false, true, Costs, target, false);
      const TZDBExprToken* root = filter.GetQueryExpr().GetTokens();
      target->OptimizeType = root != nullptr ? root->OptimizeType : 0;
      target->OptimizeCount = Costs && root != nullptr ? root->OptimizeCount : 0;
      cursor->DropQueryFilter(filter.GetHandle());
    }
    if (Count(Argument(target, JoinList)) > 0) CostJoins(*target, Costs, false);
    level = CombineOptimizeTypes(level, target->OptimizeType);
    sum += target->OptimizeCount;
  }
  Table.OptimizeType = CombineOptimizeTypes(Table.OptimizeType, level);
  if (Costs)
    Table.OptimizeCount = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(Table.OptimizeCount) * sum, 0, INT32_MAX));
}

bool TZDBQueryManager::ReorderJoins() {
  // The trials move join tokens about the tree (and back when a trial is not kept).
  gQueryTreeChanges.fetch_add(1, std::memory_order_relaxed);
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  const bool costs = HasJoinOptimizeCosts(&FTokens);
  bool reordered = false;
  // Every kept change puts a table with strictly fewer rows first, so the restarts come to an end.
  bool restart = true;
  while (restart) {
    restart = false;
    TZDBExprToken* driver = Argument(from, 0);
    int32_t bound = RowCountOf(driver);
    for (int32_t i = 1; i < Count(from) && !restart; ++i) {
      TZDBExprToken* candidate = from->GetArgument(i);
      if (!IsInnerJoinTarget(&FTokens, candidate)) continue;
      // A table whose inner join hangs below an outer join cannot lead: its rows would lose the outer
      // join's NULL rows.
      TZDBExprToken* source = FindJoinSource(&FTokens, toINNERJOIN, candidate);
      if (source == nullptr || IsJoinedBy(&FTokens, toLEFTOUTERJOIN, source)) continue;
      const int32_t rows = RowCountOf(candidate);
      if (rows >= bound) continue;
      bound = rows;
      CostJoins(*driver, costs, true);
      const int32_t level0 = driver->OptimizeType;
      const int32_t count0 = driver->OptimizeCount;
      if (!ReverseJoin(&FTokens, toINNERJOIN, candidate, false)) continue;
      NumberTables(&FTokens, false);
      CostJoins(*candidate, costs, true);
      const int32_t level1 = candidate->OptimizeType;
      const int32_t count1 = candidate->OptimizeCount;
      if (count0 >= count1 && level1 >= level0 && CheckJoinOrder(&FTokens)) {
        NumberTables(&FTokens, true);
        reordered = true;
        restart = true;
      } else {
        ReverseJoin(&FTokens, toINNERJOIN, driver, true);
        NumberTables(&FTokens, false);
        bound = RowCountOf(driver);
      }
    }
  }
  return reordered;
}

// ---- the filter of a live result ----------------------------------------------------------------------

bool TZDBQueryManager::SetUpLiveFilter(TZDBLocalCursor& Cursor, bool Looked) {
  TZDBExprToken* table = Argument(Argument(&FTokens, FromClause), 0);
  TZDBExprToken* list = Argument(table, ConditionList);
  const bool plan = FGenerateExecutionPlan && table != nullptr;
  // The parked cursor kept the last execution's point look-up placed: it looks the new key up where
  // it stands, when placing the filter again would place it as it is. A plan counts the rows of the
  // cursor as a new one's, before any filter.
  if (Cursor.GetPointKept()) {
    if (!plan && Count(list) > 0 && HasConditions(&FTokens)) {
      if (TZDBQueryFilter* kept = Cursor.TakeUpKeptPoint(FContext, list->GetArgument(0), false, true, true, table,
                                                         true, !Looked)) {
        list->GetArgument(0)->FilterObject = kept;
        return true;
      }
    }
    Cursor.SettleKeptPoint();
  }
  if (plan) {
    WriteSourceTableLine(*table, Cursor);
    WriteLiveResultPlan(Cursor);
  }
  if (Count(list) == 0) return false;
  list->GetArgument(0)->FilterObject = nullptr;
  if (!HasConditions(&FTokens)) return false;
  TZDBQueryFilter& filter =
      Cursor.AddQueryFilter(FContext, list->GetArgument(0), false, true, true, table, true, !plan);
  list->GetArgument(0)->FilterObject = &filter;
  if (plan) {
    AddPlanHeading(u"Filtering");
    AddToExecutionPlan(u"", true);
    AddFilterPlan(PlanTableName(*table), filter);
  }
  // The cursor is new and the execution moves it to its first row next: a position settled here
  // would only be left again.
  Cursor.ActivateQueryFilter(filter.GetHandle(), false, !Looked);
  return true;
}

void TZDBQueryManager::ReactivateLiveFilter(TZDBLocalCursor& Cursor) {
  TZDBExprToken* list = Argument(Argument(Argument(&FTokens, FromClause), 0), ConditionList);
  if (TZDBQueryFilter* filter = FilterOf(Argument(list, 0))) Cursor.ActivateQueryFilter(filter->GetHandle());
}

}  // namespace zdb

// TZDBQueryManager: the execution-plan text of a query. An execution that makes rows and either
// hands out a cursor or is the right operand of a set operation writes it: the head (title, note,
// the query as SQL), the source tables with their sizes, the kind of result, the filters and joins
// (written by the filter placement as it goes), the plan of a merged query, the cache statistics of
// the result table and the closing line. An execution that reuses its result writes nothing, so the
// text stays that of the last execution that made rows.
//
// Shape of a plan of a filtered single-table query (CR LF between lines, "=" and "-" rules of 80):
//
//   ====...
//   SQL Query (Executed by ZenvolyDB 2.24 Build 3)
//   (blank)
//   Note: The SQL  shown here ...
//   ====...
//   (blank)
//   SELECT ALL ...            the query written back
//   (blank)
//   Source Tables / ------------- / (blank) / Customers: 4 rows
//   (blank) / Result Set / ---------- / (blank) / the result's kind / (blank)
//   Filtering / --------- / (blank) / the filter blocks
//   (blank) / Result set I/O statistics / ... / the buffer manager blocks
//   ====... / 2 row(s) returned in 0.01 secs / ====... / (blank)

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/client/zdbcursor.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

using namespace exec_tokens;

constexpr StringView CachedPlanNote =
    u"Cached Execution Plan:  The query result set was cached from the last execution and this is a copy of the "
    u"execution plan from the last actual execution of the query.  This is due to the fact that the source tables "
    u"referenced by the query had not changed since the last execution.";

// The internal indexes of a result table order it as the table's natural order does.
bool IsNaturalOrderIndex(StringView Name) {
  for (StringView internal : {u"__PrimaryKey", u"__Distinct", u"__GroupBy", u"__OrderBy"})
    if (TextEqualsIgnoreCase(Name, internal)) return true;
  return false;
}

String JoinKindText(TZDBTokenOperator Operator) {
  switch (Operator) {
    case toLEFTOUTERJOIN: return u"left outer join";
    case toRIGHTOUTERJOIN: return u"right outer join";
    default: return u"inner join";
  }
}

}  // namespace

bool TZDBQueryManager::IsSetOperand() const {
  const TZDBExprToken* set = Argument(&FTokens, SetOperationClause);
  return set != nullptr && set->TokenOperator != toNONE;
}

void TZDBQueryManager::WritePlanHead() {
  ClearExecutionPlan();
  if (!IsSetOperand()) {
    AddPlanTitle(u"Query");
    AddPlanRule(u'=');
    AddToExecutionPlan(u"", true);
  }
  AddPlanStatement(FTokens);
  AddToExecutionPlan(u"", true);
  if (Count(Argument(&FTokens, FromClause)) > 0) {
    AddPlanHeading(u"Source Tables");
    AddToExecutionPlan(u"", true);
  }
}

void TZDBQueryManager::WriteCachedPlanHead() {
  const String previous = GetExecutionPlan();
  ClearExecutionPlan();
  AddPlanRule(u'=');
  AddToExecutionPlan(CachedPlanNote, true);
  AddPlanRule(u'=');
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(u"", true);
  FExecutionPlanBuilder.Append(previous);
}

void TZDBQueryManager::WriteSourceTableLine(const TZDBExprToken& Table, TZDBCursor& Cursor) {
  AddToExecutionPlan(PlanTableName(Table) + u": " + IntToText(Cursor.GetRowCount()) + u" rows", true);
}

void TZDBQueryManager::WriteLiveResultPlan(TZDBCursor& Cursor) {
  AddToExecutionPlan(u"", true);
  AddPlanHeading(u"Result Set");
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(u"The result set was sensitive", true);
  AddToExecutionPlan(u"The result set consisted of zero or more rows", true);
  const TZDBIndex* index = Cursor.GetActiveIndexObject();
  // A cursor that reads in no index at all reads in the table's natural order too.
  if (index == nullptr || IsNaturalOrderIndex(index->GetName()))
    AddToExecutionPlan(u"The result set was ordered using the table's natural order", true);
  else
    AddToExecutionPlan(SubstituteArgs(u"The result set was ordered using the index %s", {index->GetName()}), true);
  AddToExecutionPlan(u"", true);
}

void TZDBQueryManager::WriteInsensitiveResultPlan() {
  AddToExecutionPlan(u"", true);
  AddPlanHeading(u"Result Set");
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(u"The result set was insensitive and read-only", true);
  AddToExecutionPlan(FSingleRowResult ? u"The result set consisted of one row"
                                      : u"The result set consisted of zero or more rows",
                     true);
  AddToExecutionPlan(u"", true);
}

void TZDBQueryManager::WriteJoinList() {
  const TZDBExprToken* from = Argument(&FTokens, FromClause);
  if (Count(from) == 0) return;
  AddToExecutionPlan(SubstituteArgs(u"The driver table was the %s table", {PlanTableName(*from->GetArgument(0))}), true);
  for (int32_t t = 0; t < Count(from); ++t) {
    const TZDBExprToken* table = from->GetArgument(t);
    const TZDBExprToken* joins = Argument(table, JoinList);
    for (int32_t j = 0; j < Count(joins); ++j) {
      const TZDBExprToken* join = joins->GetArgument(j);
      if (join == nullptr || join->TokenOperator == toCROSSJOIN || join->TargetToken == nullptr) continue;
      AddToExecutionPlan(u"", true);
      AddToExecutionPlan(SubstituteArgs(u"The %s table was joined to the %s table with the %s expression:",
                                        {PlanTableName(*table), PlanTableName(*join->TargetToken),
                                         JoinKindText(join->TokenOperator)}),
                         true);
      AddToExecutionPlan(u"", true);
      if (const TZDBExprToken* condition = Argument(join, 0)) AddToExecutionPlan(BuildPlanCondition(*condition), true);
    }
  }
}

void TZDBQueryManager::WriteMergedQueryPlan(StringView MergedPlan) {
  AddPlanRule(u'-');
  AddToExecutionPlan(u"Merged Query Plan", true);
  AddPlanRule(u'-');
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(MergedPlan, false);
  AddPlanRule(u'-');
}

void TZDBQueryManager::WriteResultIOStatistics() {
  AddToExecutionPlan(u"", true);
  AddPlanHeading(u"Result set I/O statistics");
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(u"Total rows visited: " + IntToText(FVisitedCount), true);
  AddToExecutionPlan(u"", true);
  auto* manager = LikelyOrDynamicCast<TZDBTableManager, TZDBQueryResultTableManager>(FResultTableManager);
  if (manager == nullptr) return;
  if (const TZDBRowsetManager* rows = manager->GetRowsetManager()) AddTableFilePlan(*rows);
  if (const TZDBIndexManager* index = manager->GetIndexManager()) AddTableFilePlan(*index);
  if (manager->UsesBlobFile())
    if (const TZDBBlobManager* blobs = manager->GetBlobManager()) AddTableFilePlan(*blobs);
}

void TZDBQueryManager::WritePlanFoot(bool Completed) { AddPlanFoot(Completed, u"returned"); }

}  // namespace zdb

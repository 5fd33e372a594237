// TZDBQueryManager: the result of a query (live or insensitive), the generation of an insensitive
// result by the nested-loop walk of the FROM tables, and the cursor handed back. Where the filters
// stand and the join order are zdbquery_manager_filters.cpp.
//
// Ownership of what a result holds: one open of the result database (FResultDatabaseManager), one
// open of the result table manager (the source table's for a live result, the temporary result
// table's otherwise), and the temporary table itself, which the database's temporary tables own.
// CloseResult gives all three back; a small temporary result may instead stay with the database as a
// spare, its manager's open kept, for the next result of the same definition to take over (see
// zdbquery_result_table_manager.h). Every cursor handed out holds one more open of the result table
// manager and is registered with the result database, which frees it when it closes.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_result_plan.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_procedure_manager.h"
#include "engine/exec/zdblocal_values.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/exec/zdbroutine_value.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/exec/zdbview_query_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_filter.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

using namespace exec_tokens;

// A read hold on the sources of a result for the length of one execution. The steps of an execution
// (the source check, the generation or the new live cursor's index, its filter, its first row) each
// ask the table for changes; under the hold the early ones compare the file headers with what the
// manager last saw and take no lock while they agree, and once a read must go to a file or the walk
// shows itself long the table's read lock is taken and kept, and the later ones find it held and read
// nothing (see TZDBTableManager::BeginReadHold). That is sound because no other session or process can
// write the table while this process holds its read lock (a writer needs the write range, which covers
// every read byte); the lock goes at the end of the execution, so that the next execution, and every
// later move of the cursor handed out, checks for changes again.
class TSourceReadHold {
 public:
  TSourceReadHold() = default;
  TSourceReadHold(const TSourceReadHold&) = delete;
  TSourceReadHold& operator=(const TSourceReadHold&) = delete;
  ~TSourceReadHold() {
    try {
      End();
    } catch (...) {
      // An unlock failure while an exception is already on its way: the first failure is the one
      // reported.
    }
  }
  // One hold of each source the query holds now. The query's list only grows, each source staying
  // where it was added, so the held ones are its first FCount: nothing is listed (an allocation for
  // every execution).
  void Begin(const TZDBQueryManager& Query) {
    if (FQuery != nullptr) return;
    FQuery = &Query;
    for (const int32_t count = Query.GetNumReferencedTableManagers(); FCount < count; ++FCount)
      Query.GetReferencedTableManager(FCount).BeginReadHold();
  }
  // Gives every hold back; the first failure passes on after all are given back.
  void End() {
    const TZDBQueryManager* query = std::exchange(FQuery, nullptr);
    const int32_t count = std::exchange(FCount, 0);
    if (query == nullptr) return;
    EndReadHolds(count, [query](int32_t I) -> TZDBTableManager& { return query->GetReferencedTableManager(I); });
  }

 private:
  const TZDBQueryManager* FQuery = nullptr;
  int32_t FCount = 0;
};

// The spares a database keeps: a few (one for each shape of query that runs again and again), each
// from a result small enough that keeping its files and buffers costs next to nothing.
constexpr int32_t MaxSpareResults = 4;
constexpr int64_t MaxSpareResultBytes = 65536;

// What a result table holds in memory or on disk: its files, the buffers its caches keep and the
// images of the rows parked outside them.
int64_t HeldBytes(TZDBTableManager& Manager) {
  int64_t bytes = Manager.GetTotalFileSize(true);
  for (const TZDBTableFileManager* file :
       {static_cast<const TZDBTableFileManager*>(Manager.GetRowsetManager()),
        static_cast<const TZDBTableFileManager*>(Manager.GetIndexManager()),
        Manager.UsesBlobFile() ? static_cast<const TZDBTableFileManager*>(Manager.GetBlobManager()) : nullptr})
    if (file != nullptr)
      bytes += int64_t{file->BufferSize()} * (int64_t{file->GetBufferCount()} + file->GetParkedCount());
  return bytes;
}

// The plan of a new insensitive result, taken at every execution of a plain query only to be compared
// with the spares' (see CreateInsensitiveResult): the thread's last one lends its room, so that
// planning allocates nothing once a query of that shape has run. A planning that finds it lent (a
// query made while another one's result is being made) has its own.
struct TResultPlanRoom {
  TZDBResultTablePlan Plan;
  bool Lent = false;
};

class TResultPlanLease {
 public:
  TResultPlanLease() {
    static thread_local TResultPlanRoom kept;
    if (!kept.Lent) {
      FKept = &kept;
      kept.Lent = true;
    } else {
      FOwn = std::make_unique<TResultPlanRoom>();
    }
  }
  ~TResultPlanLease() {
    if (FKept != nullptr) FKept->Lent = false;
  }
  TResultPlanLease(const TResultPlanLease&) = delete;
  TResultPlanLease& operator=(const TResultPlanLease&) = delete;
  TZDBResultTablePlan& Plan() { return Room().Plan; }

 private:
  TResultPlanRoom& Room() { return FKept != nullptr ? *FKept : *FOwn; }
  TResultPlanRoom* FKept = nullptr;
  std::unique_ptr<TResultPlanRoom> FOwn;
};

// The file was emptied and nothing happened to it since: no buffer cached, no page or row
// allocated, nothing changed (a change marks it modified, a write clears the emptied mark), and its
// cache has the capacity an empty would give it now (the table's buffer size rounded up to even).
bool LeftAsEmptied(const TZDBTableFileManager& File) {
  if (!File.GetEmptied() || File.GetModified() || File.GetBufferCount() != 0 || File.GetNextNumber() != 1 ||
      File.GetNextFreeNumber() != 1)
    return false;
  const int32_t capacity = File.GetCacheBufferCount();
  return File.GetBufferBucketCount() == capacity + capacity % 2;
}

// Removes a result table's manager (which force-closes it; the files go with it) and drops the table.
void DropResultTable(TZDBLocalDatabaseManagerBase& Database, TZDBBaseTable*& Table) {
  std::exception_ptr failure;
  try {
    if (Database.GetTableManagers() != nullptr) Database.GetTableManagers()->Remove(*Table);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    Database.RemoveTemporaryTable(Table);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Equal texts, unit for unit, compared as bytes: the string's own comparison steps through the units
// one at a time, and the checks of a cursor handed out again compare every shown column's name and
// description at each execution.
bool SameText(StringView A, StringView B) {
  return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(char16_t)) == 0);
}

// The cursor shows the visible columns of its definitions, each as the default mapping made it
// (TZDBCursor::MapDefaultTableColumns): its caller renamed, described, hid or replaced none of them.
bool ShowsDefaultColumns(const TZDBCursor& Cursor) {
  const TZDBCursorColumns& shown = Cursor.GetCursorColumns();
  const TZDBColumns& columns = Cursor.GetColumns();
  int32_t at = 0;
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    TZDBColumn* column = columns.GetColumn(i);
    if (column->GetHidden()) continue;
    if (at >= shown.GetCount()) return false;
    const TZDBCursorColumn* made = shown.GetCursorColumn(at);
    if (made->GetParent() != &shown || made->GetPosition() != at || made->GetID() != 0 ||
        made->GetSourceColumnID() != column->GetID() || made->GetSourceColumn() != column || made->GetHidden() ||
        made->GetReadOnly() != column->GetReadOnly() || made->GetSystemObject() || made->GetTemporary() ||
        made->GetTemporaryForSession() || !SameText(made->GetName(), column->GetName()) ||
        !made->GetInternalName().empty() || !SameText(made->GetDescription(), column->GetDescription()))
      return false;
    ++at;
  }
  return at == shown.GetCount();
}

// The evaluator's Initialize, in the same order (left, right, each argument, then the token itself),
// without the two virtual calls per token that the evaluator's walk makes: a plain query's set-up
// walks every token of every clause at each execution, and most of them have nothing to set up.
void InitializeQueryTree(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken* Token) {
  if (Token == nullptr) return;
  InitializeQueryTree(Evaluator, Token->GetLeftToken());
  InitializeQueryTree(Evaluator, Token->GetRightToken());
  for (int32_t i = 0, count = Token->GetNumArguments(); i < count; ++i)
    InitializeQueryTree(Evaluator, Token->GetArgument(i));
  if (TZDBLocalExprEvaluator::InitializesToken(*Token)) Evaluator.InitializeToken(*Token);
}

}  // namespace

// ---- initialization ------------------------------------------------------------------------------

TZDBQueryManager::~TZDBQueryManager() {
  // A destructor cannot raise: what fails here was logged by the part that failed, or is lost.
  try {
    // The last cursor on a temporary insensitive result may go spare with it: CloseResult frees or
    // keeps it.
    if (FLiveResult || FResultTable == nullptr || FResultTable == FNamedResultTable) {
      FreeLastCursor();
    } else {
      DropParkedCursor();
    }
    DropCursorParts();
  } catch (...) {
  }
  try {
    DropJoinFilters(true);
    // Whoever runs the query again refreshes its tables and places their filters anew before the
    // first read, and the first move positions the cursors: the drop need not settle them.
    DropTableFilters(true);
  } catch (...) {
  }
  try {
    CloseResult();
  } catch (...) {
  }
}

void TZDBQueryManager::InitializeStatement() {
  TZDBEvaluatorContextScope scope(FEvaluator, *FContext);
  const uint64_t subQueries = FEvaluator.GetPreparedSubQueries();
  InitializeQueryTree(FEvaluator, Argument(&FTokens, SelectClause));
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  InitializeQueryTree(FEvaluator, from);
  // Each execution refreshes and positions the FROM tables before it reads a row: their cursors are
  // only made here, without the read of the first row (and, for a cursor made before, the refresh
  // and its read lock) that the execution would do again at once.
  for (int32_t i = 0; i < Count(from); ++i) {
    TZDBExprToken& table = *from->GetArgument(i);
    if (table.TokenType == ttTABLEREF && !table.Value) FEvaluator.InitializeTokenValue(table);
    TZDBCursorValue* value = table.TokenType == ttTABLEREF ? AsCursorValue(table.Value.get()) : nullptr;
    if (value == nullptr || !value->OpenUnpositioned()) FEvaluator.Evaluate(&table);
  }
  for (int32_t clause : {WhereClause, GroupByClause, HavingClause, OrderByClause})
    InitializeQueryTree(FEvaluator, Argument(&FTokens, clause));
  // The next query of a set-operation chain is bound and prepared here; its own preparation goes on
  // down the chain.
  TZDBExprToken* merged = Argument(&FTokens, MergedQueryClause);
  if (merged != nullptr) FEvaluator.InitializeToken(*merged);
  // The walks above reached every token the collection below would, and more: where they prepared no
  // sub-query, only the FROM tables themselves have sources, since a table reference stands nowhere
  // else outside a sub-query.
  CollectReferencedTableManagers(merged == nullptr && FEvaluator.GetPreparedSubQueries() == subQueries);
}

void TZDBQueryManager::CollectReferencedTableManagers(bool FromTablesOnly) {
  if (FromTablesOnly) {
    TZDBExprToken* from = Argument(&FTokens, FromClause);
    for (int32_t i = 0; i < Count(from); ++i) AddReferencedTables(from->GetArgument(i));
    RecordUpdateCounter();
    return;
  }
  // The select items, each FROM table with its conditions and joins, WHERE, GROUP BY, HAVING, ORDER BY
  // and the next query of a set operation: sub-queries anywhere in them count with their own sources.
  TZDBExprToken* select = Argument(&FTokens, SelectClause);
  for (int32_t i = 0; i < Count(select); ++i) AddReferencedTables(Argument(select->GetArgument(i), 0));
  TZDBExprToken* from = Argument(&FTokens, FromClause);
  for (int32_t i = 0; i < Count(from); ++i) {
    TZDBExprToken* table = from->GetArgument(i);
    AddReferencedTables(table);
    AddReferencedTables(Argument(table, ConditionList));
    AddReferencedTables(Argument(table, JoinList));
  }
  for (int32_t clause : {WhereClause, GroupByClause, HavingClause, OrderByClause, MergedQueryClause})
    AddReferencedTables(Argument(&FTokens, clause));
  RecordUpdateCounter();
}

TZDBCursorValue* TZDBQueryManager::GetSourceTable(int32_t Index) const {
  TZDBExprToken* table = Argument(Argument(&FTokens, FromClause), Index);
  if (table == nullptr || Index < 0) return nullptr;
  return ExactOrDynamicCast<TZDBCursorValue>(table->Value.get());
}

// ---- the result --------------------------------------------------------------------------------

TZDBVirtualTable* TZDBQueryManager::OpenSourceTable() const {
  const TZDBExprToken* first = Argument(Argument(&FTokens, FromClause), 0);
  if (first == nullptr || first->TokenType != ttTABLEREF || first->TokenOperator == toDERIVED) return nullptr;
  const TZDBCursorValue* value = AsCursorValue(first->Value.get());
  const TZDBLocalCursor* cursor = value != nullptr ? value->GetCursor() : nullptr;
  if (cursor == nullptr || cursor->GetNumViewManagers() > 0) return nullptr;
  return ExactOrDynamicCast<TZDBBaseTable>(&cursor->GetTable());
}

void TZDBQueryManager::SettleResultShape() {
  TZDBCatalog* catalog = GetCatalog();
  if (catalog == nullptr) throw EZDBRuntimeError(u"A query was executed without a database catalog");
  TZDBExprToken* query = &FTokens;
  // What the catalog asks of the first FROM table, the open cursor has at hand: no look-up by name.
  TZDBVirtualTable* source = OpenSourceTable();
  // A view's columns were laid out by the catalog for the shape it decided (updatable: the table's
  // columns, then the computed items): its query must give that shape.
  FLiveResult = FWantLiveResult && FNamedResultTable == nullptr &&
                catalog->ReturnsLiveResult(query, FLiveIndex, source) &&
                (IsViewQuery() || SelectsLiveItemsOnly());
  if (FWantLiveResult) FLiveOrderedResult = TZDBCatalog::ReturnsOrderedResult(query);
  FParamsResult = TZDBCatalog::ReturnsParamsResult(query);
  FFunctionIndexTable = nullptr;
  if (FLiveResult) {
    FSingleRowResult = false;
  } else {
    FNoTableResult = TZDBCatalog::ReturnsNoTableResult(query);
    FSingleRowResult = TZDBCatalog::ReturnsSingleRowResult(query);
    if (FNoTableResult) {
      FFunctionResult = FDistinctResult = FGroupedResult = FOrderedResult = false;
    } else if (FSingleRowResult) {
      FFunctionResult = catalog->ReturnsFunctionResult(query, source, &FFunctionIndex);
      FFunctionIndexTable = source;
      FDistinctResult = FGroupedResult = FOrderedResult = false;
    } else {
      FDistinctResult = TZDBCatalog::ReturnsDistinctResult(query);
      FGroupedResult = TZDBCatalog::ReturnsGroupedResult(query);
      FOrderedResult = TZDBCatalog::ReturnsOrderedResult(query);
    }
    FMergedResult = TZDBCatalog::ReturnsMergedResult(query);
    FMergedInputResult = TZDBCatalog::ReturnsMergedInputResult(query);
  }
  FRangedResult = TZDBCatalog::ReturnsRangedResult(query);
  if (FRangedResult) EvaluateRange();
}

bool TZDBQueryManager::PrepareResultTable(bool GenerateCursor) {
  if (FResultTableManager != nullptr) return PrepareExistingResult(GenerateCursor);
  SettleResultShape();
  if (FLiveResult)
    OpenLiveResult();
  else
    CreateInsensitiveResult();
  return true;
}

void TZDBQueryManager::OpenLiveResult() {
  TZDBExprToken* first = Argument(Argument(&FTokens, FromClause), 0);
  TZDBLocalDatabaseManagerBase* database = nullptr;
  if (!first->DatabaseName.empty()) {
    if (!FEvaluator.OnOpenDatabase) RaiseNotAvailable(*first, u"Opening another database");
    database = FEvaluator.OnOpenDatabase(first->DatabaseName);
  } else {
    database = FContext->CurrentDatabaseManager;
    database->Open(ltShared);
  }
  try {
    FResultTableManager = database->OpenTableManager(first->SourceName, first->Name, false);
  } catch (...) {
    database->Close(false);
    throw;
  }
  FResultDatabaseManager = database;
}

bool TZDBQueryManager::ReadsEncryptedTable() const {
  // Every table whose values can reach the result: the FROM tables, the sources of sub-queries and
  // of the rest of a set-operation chain (its rows are merged into this result), views and derived
  // tables through their own results.
  for (int32_t i = 0; i < FNumReferencedTableManagers; ++i) {
    if (GetReferencedTableManager(i).GetTable().GetEncrypted()) return true;
  }
  return false;
}

void TZDBQueryManager::CreateInsensitiveResult() {
  TZDBLocalDatabaseManagerBase* database = FContext->CurrentDatabaseManager;
  database->Open(ltShared);
  TZDBBaseTable* table = FNamedResultTable;
  TResultPlanLease lease;
  // The catalog whose definition the result bears, when another result may take it over.
  const TZDBCatalog* home = nullptr;
  TZDBQueryResultTableManager* spare = nullptr;
  try {
    if (table == nullptr) {
      // Settled before the table is made and its definition compared: the rows of an encrypted source
      // must never reach the temporary files in the clear.
      FEncryptedResult = ReadsEncryptedTable();
      TZDBCatalog& catalog = *GetCatalog();
      TZDBResultTablePlan& plan = lease.Plan();
      PlanResultTableInto(catalog, &FTokens, false, OpenSourceTable(), plan);
      // A view's result takes the view's own indexes, which its plan does not hold: it is never
      // taken over.
      // The result's table is made in the catalog of the result's database, which sizes it.
      if (!IsViewQuery()) home = ExactOrDynamicCast<TZDBCatalog>(&database->GetCatalog());
      // What the visit reads, behind one pointer: a wider capture would make the visitor allocate.
      struct TLook {
        const TZDBCatalog* Home;
        const TZDBResultTablePlan* Plan;
        bool Encrypted;
        TZDBQueryResultTableManager** Found;
      } look{home, &plan, FEncryptedResult, &spare};
      if (home != nullptr) ForEachSpareResult(*database, [&look](TZDBQueryResultTableManager& Candidate) {
        // A spare that the database closed meanwhile waits for the database's own close; one inside
        // a transaction would write its empty only at the transaction's end.
        if (!Candidate.MadeFrom(*look.Home, *look.Plan, look.Encrypted) || !Candidate.GetOpened() ||
            Candidate.GetUseCountBesidesKeptCursor() != 1 || (Candidate.GetTable().GetObjectState() & osInTransaction) != 0)
          return false;
        *look.Found = &Candidate;
        return true;
      });
      if (spare != nullptr) {
        // The spare's table is the one this plan would make, validated as it joined the tables.
        table = &spare->GetTable();
        AdoptSpareResult(*database, *spare);
      } else {
        table = database->BeginCreateTemporaryTable(u"", false);
        try {
          InitializeTemporaryResultTable(*table);
          // Validated once, as it joins the temporary tables below.
          catalog.BuildResultTable(plan, *table, true, false);
          InitializeResultTable(*table);
          database->EndCreateTemporaryTable(table);
        } catch (...) {
          database->CancelCreateTemporaryTable(table);
          throw;
        }
      }
    }
    try {
      if (spare == nullptr) FResultTableManager = database->OpenTableManager(u"", table->GetName(), true);
    } catch (...) {
      if (table != FNamedResultTable) DropResultTable(*database, table);
      throw;
    }
  } catch (...) {
    FResultTableManager = nullptr;
    database->Close(false);
    throw;
  }
  if (table != FNamedResultTable) {
    if (auto* result = ExactOrDynamicCast<TZDBQueryResultTableManager>(FResultTableManager)) {
      result->SetQueryManager(this);
      // A result without its definition is never taken over: a failure to keep it costs only that.
      if (spare == nullptr && home != nullptr) {
        try {
          result->SetDefinition(*home, lease.Plan(), FEncryptedResult);
        } catch (...) {
        }
      }
    }
  }
  FResultDatabaseManager = database;
  FResultTable = table;
  FResultIndex = ResultIndexNamed(TZDBResultIndex::OrderBy);
}

void TZDBQueryManager::AdoptSpareResult(TZDBLocalDatabaseManagerBase& Database, TZDBQueryResultTableManager& Spare) {
  Spare.SetSpare(false);
  try {
    // What a transaction's rollback may have put back goes too; no row of another table can refer
    // to a result's rows, so none is checked as a delete. A new table's files hold their header
    // only, with nothing pending and nothing counted: the empty is written at once and the counters
    // start again, so that the cache figures of a plan are those of a new table.
    TZDBTableFileManager* const files[] = {Spare.GetRowsetManager(), Spare.GetIndexManager(),
                                           Spare.UsesBlobFile() ? Spare.GetBlobManager() : nullptr};
    if (Spare.GetTemporary() && Spare.GetExclusiveLocked() && !Spare.GetTableEncrypted() &&
        !Spare.UsesPublishedUpdatesFile()) {
      // Nothing but this manager reads or locks a result's plain files: each is emptied as the
      // table's empty would, without its locks. A file still as its last empty left it (nothing
      // cached, allocated or changed since: the index of a result read in its row order, whose keys
      // stayed owed) is left so; emptying it again only reset its header to what it holds.
      for (TZDBTableFileManager* file : files)
        if (file != nullptr && !LeftAsEmptied(*file)) file->Empty();
      // Every write of an emptied file cuts it to its header first: the cut and the header wait for
      // the first write the cache makes room with, as a new table's rows do, and a small result never
      // writes at all. Until then the files count as unchanged, as a new table's do, so that a flush
      // with nothing to write writes nothing.
      for (TZDBTableFileManager* file : files)
        if (file != nullptr) file->SetModified(false);
    } else {
      Spare.Empty(true);
      Spare.Write(false);
    }
    for (TZDBTableFileManager* file : files)
      if (file != nullptr) file->ResetCacheStatistics();
  } catch (...) {
    TZDBBaseTable* table = &Spare.GetTable();
    try {
      DropResultTable(Database, table);
    } catch (...) {
    }
    throw;
  }
  FResultTableManager = &Spare;
}

bool TZDBQueryManager::ParkResult(TZDBLocalDatabaseManagerBase& Database) {
  auto* result = ExactOrDynamicCast<TZDBQueryResultTableManager>(FResultTableManager);
  // Only a result whose filling ended, with no cursor or other open left on it, and small.
  if (result == nullptr || FCreatingResult || FResultFailed || !result->HasDefinition() ||
      !result->GetOpened() || result->GetUseCountBesidesKeptCursor() != 1 || &result->GetTable() != FResultTable ||
      HeldBytes(*result) > MaxSpareResultBytes)
    return false;
  // The spare let go longest ago makes room: the shapes of query run lately are those likely to come
  // again. The spares are among the tables that could be spares: while there are too few of those
  // for a full set, there is room, and the spares need not be looked for.
  int32_t spares = 0;
  TZDBQueryResultTableManager* oldest = nullptr;
  if (SpareResultRoom(Database) >= MaxSpareResults)
    ForEachSpareResult(Database, [&](TZDBQueryResultTableManager& Spare) {
      ++spares;
      if (oldest == nullptr || Spare.GetSpareSince() < oldest->GetSpareSince()) oldest = &Spare;
      return false;
    });
  if (spares >= MaxSpareResults) {
    TZDBBaseTable* table = &oldest->GetTable();
    try {
      DropResultTable(Database, table);
    } catch (...) {
      return false;
    }
  }
  static std::atomic<uint64_t> parked{0};
  result->SetQueryManager(nullptr);
  result->SetSpare(true);
  result->SetSpareSince(++parked);
  return true;
}

void TZDBQueryManager::KeepLastCursor(TZDBQueryResultTableManager& Result) {
  TZDBLocalCursor* cursor = FResultCursorReference;
  if (cursor == nullptr || FResultDatabaseManager == nullptr || !FHandedCursor.Keepable || IsViewQuery() ||
      Result.HasKeptCursor())
    return;
  // Alive (its freeing would have told this manager), but its database may have let it go already.
  const int32_t handle = cursor->GetHandle();
  if (handle == 0 || FResultDatabaseManager->GetCursors().FindObject(handle) != cursor) return;
  // Only a cursor still as it was handed out serves again: one its caller moved to another index, took
  // out of synchronization or showed other columns with is not the one the next query would make.
  if (&cursor->GetTableManager() != &Result || cursor->GetDefinitions() != Result.CursorDefinitions() ||
      cursor->GetActiveIndex() != FHandedCursor.ActiveIndex ||
      cursor->GetSynchronized() != FHandedCursor.Synchronized || !ShowsDefaultColumns(*cursor))
    return;
  // Parked or not, it no longer comes back to this manager; one that stays is freed with the result's
  // other cursors.
  ForgetRecycledCursor();
  if (!cursor->Park()) return;
  FResultCursorReference = nullptr;
  Result.KeepCursor(std::unique_ptr<TZDBLocalCursor>(cursor), FHandedCursor.Indexed);
}

std::unique_ptr<TZDBLocalCursor> TZDBQueryManager::TakeUpKeptCursor(TZDBQueryResultTableManager& Result,
                                                                   StringView ResultCursorName, bool Indexed) {
  bool keptIndexed = false;
  std::unique_ptr<TZDBLocalCursor> kept = Result.TakeKeptCursor(keptIndexed);
  // A new cursor would share the result's definitions as they stand, of the class the indexed state
  // gives, its active index this result's.
  if (!kept || keptIndexed != Indexed || !SameText(kept->GetName(), ResultCursorName) ||
      kept->GetDefinitions() != Result.CursorDefinitions() || (Indexed && kept->GetActiveIndex() != FResultIndex) ||
      !kept->Unpark())
    return nullptr;
  FHandedCursor = {Indexed, true, kept->GetSynchronized(), kept->GetActiveIndex(), -1, true, false};
  return kept;
}

void TZDBQueryManager::FreeLastCursor() {
  DropParkedCursor();
  // The live filter belongs to the result cursor, which goes now.
  if (FResultCursorReference != nullptr) ClearLiveFilterMark();
  ReleaseResultCursor();
}

void TZDBQueryManager::ClearLiveFilterMark() {
  if (!FLiveResult) return;
  TZDBExprToken* list = Argument(Argument(Argument(&FTokens, FromClause), 0), ConditionList);
  if (Count(list) > 0) list->GetArgument(0)->FilterObject = nullptr;
}

void TZDBQueryManager::ReleaseResultCursor() {
  ForgetRecycledCursor();
  TZDBLocalCursor* cursor = FResultCursorReference;
  FResultCursorReference = nullptr;
  if (cursor == nullptr || FResultDatabaseManager == nullptr) return;
  // Alive (its freeing would have told this manager), but its database may have let it go already.
  const int32_t handle = cursor->GetHandle();
  if (handle != 0 && FResultDatabaseManager->GetCursors().FindObject(handle) == cursor) delete cursor;
}

void TZDBQueryManager::ForgetRecycledCursor() {
  // Alive: a cursor's freeing tells this manager, which then no longer holds it as its last.
  if (FResultCursorRecycled && FResultCursorReference != nullptr) FResultCursorReference->SetRecycler(nullptr);
  FResultCursorRecycled = false;
  FResultCursorParkable = false;
}

void TZDBQueryManager::DropParkedCursor() {
  if (!FParkedCursor) return;
  ClearLiveFilterMark();
  FParkedCursor.reset();
}

bool TZDBQueryManager::TakeBack(TZDBLocalCursor& Cursor) noexcept {
  if (&Cursor != FResultCursorReference) return false;
  FResultCursorReference = nullptr;
  FResultCursorRecycled = false;
  const bool parkable = FResultCursorParkable;
  FResultCursorParkable = false;
  // Only a cursor still as it was handed out serves again: one its caller moved to another index or
  // took out of synchronization is not the one the next execution would make.
  if (!parkable || FParkedCursor || !FLiveResult || !ReadsLiveResult(Cursor) ||
      Cursor.GetActiveIndex() != FHandedCursor.ActiveIndex || Cursor.GetSynchronized() != FHandedCursor.Synchronized)
    return false;
  try {
    // A point look-up's filter stays placed for the next execution to look its key up in place.
    if (!Cursor.Park(true)) return false;
  } catch (...) {
    return false;
  }
  FParkedCursor.reset(&Cursor);
  return true;
}

std::unique_ptr<TZDBLocalCursor> TZDBQueryManager::ReuseParkedCursor(StringView ResultCursorName, bool ReadOnlyCursor,
                                                                    bool Indexed) {
  std::unique_ptr<TZDBLocalCursor> parked = std::move(FParkedCursor);
  // A cursor through a view has definitions of its own, made from the table's under the view and the
  // shown items: they are those a new cursor would get while neither changed.
  const bool throughView = FHandedCursor.ThroughView;
  const bool source = throughView ? &parked->GetTableManager() != FResultTableManager && ReadsLiveResult(*parked)
                                  : &parked->GetTableManager() == FResultTableManager;
  const auto definitionsCurrent = [&] {
    if (!throughView) return LiveDefinitions(*FResultTableManager) == parked->GetDefinitions();
    return parked->GetTableManager().GetDefinitionStamp() == FViewCursorStamp && ItemsAsMade(FViewCursorItems);
  };
  if (!FLiveResult || IsViewQuery() || !source || Indexed != FHandedCursor.Indexed ||
      ReadOnlyCursor != FHandedCursor.ReadOnly || FLiveIndex != FHandedCursor.LiveIndex ||
      !SameText(parked->GetName(), ResultCursorName) || !definitionsCurrent() || !parked->Unpark(true)) {
    ClearLiveFilterMark();
    return nullptr;
  }
  parked->SetConstrained(FWantConstrained);
  // Its caller may have changed the columns it showed.
  if (!ShowsMappedColumns(*parked)) MapHandedColumns(*parked, throughView ? FViewCursorItems : FLiveItems);
  return parked;
}

void TZDBQueryManager::FreeResultCursors() {
  // Every cursor on the result holds an open of its manager besides the query's own: with none there
  // is no cursor to look for among the database's. A cursor the result keeps is not among them.
  if (FResultTableManager == nullptr) return;
  auto* result = ExactOrDynamicCast<TZDBQueryResultTableManager>(FResultTableManager);
  if ((result != nullptr ? result->GetUseCountBesidesKeptCursor() : FResultTableManager->GetUseCount()) <= 1) return;
  TZDBHandleObjects& cursors = FResultDatabaseManager->GetCursors();
  std::vector<TZDBLocalCursor*> onResult;
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  while (cursors.NextObject(handle, object)) {
    auto* cursor = LikelyOrDynamicCast<TZDBLocalCursor, TZDBIndexedLocalCursor>(object);
    // A cursor giving back its result (a view's cursor closing its view) is freed by its owner.
    if (cursor != nullptr && &cursor->GetTableManager() == FResultTableManager && !cursor->GetResetting())
      onResult.push_back(cursor);
  }
  for (TZDBLocalCursor* cursor : onResult) {
    if (cursor == FResultCursorReference) FResultCursorReference = nullptr;
    delete cursor;
  }
}

void TZDBQueryManager::CloseResultTable() {
  if (FResultTableManager != nullptr) FResultTableManager->Close(false, true, true);
}

void TZDBQueryManager::DropCursorParts() {
  std::shared_ptr<TZDBCursorPartsOwner> owner = std::move(FCursorPartsOwner);
  if (owner && FResultTableManager != nullptr) FResultTableManager->DropCursorParts(owner.get());
}

void TZDBQueryManager::CloseResult() {
  DropParkedCursor();
  DropCursorParts();
  if (FResultDatabaseManager == nullptr) return;
  TZDBLocalDatabaseManagerBase* database = FResultDatabaseManager;
  std::exception_ptr failure;
  auto step = [&](auto&& Work) {
    try {
      Work();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (!FLiveResult && FResultTableManager != nullptr) {
    auto* result = ExactOrDynamicCast<TZDBQueryResultTableManager>(FResultTableManager);
    if (result != nullptr) result->SetQueryManager(nullptr);
    // The last cursor goes with the result, spare or dropped, when it can serve the next query.
    if (result != nullptr && FResultTable != nullptr && FResultTable != FNamedResultTable)
      step([&] { KeepLastCursor(*result); });
    // Cursors handed out earlier and still open cannot outlive the table they read: they go first.
    step([&] { FreeResultCursors(); });
    if (FResultTable != nullptr && FResultTable != FNamedResultTable) {
      // Kept as a spare when it can be; otherwise dropped.
      bool parked = false;
      if (!failure) step([&] { parked = ParkResult(*database); });
      if (!parked) step([&] { DropResultTable(*database, FResultTable); });
    } else {
      step([&] { FResultTableManager->Close(false, true, true); });
    }
  } else if (FResultTableManager != nullptr) {
    step([&] { FResultTableManager->Close(false, true, true); });
  }
  FResultTableManager = nullptr;
  FResultTable = nullptr;
  FResultCreated = false;
  FResultDatabaseManager = nullptr;
  step([&] { database->Close(false); });
  if (failure) std::rethrow_exception(failure);
}

// ---- the cursor on the result ---------------------------------------------------------------------

void TZDBQueryManager::AttachResultCursor(TZDBLocalCursor& Cursor) {
  ForgetRecycledCursor();
  FResultCursorReference = &Cursor;
  // A view query's cursors are its callers' alone (see TZDBViewQueryManager::CreateResultCursor).
  if (!IsViewQuery()) {
    Cursor.SetRecycler(this);
    FResultCursorRecycled = true;
  }
}

std::unique_ptr<TZDBLocalCursor> TZDBQueryManager::CreateResultCursor(StringView ResultCursorName, bool ReadOnlyCursor,
                                                                     bool IndexedCursor) {
  if (FResultTableManager == nullptr) return nullptr;
  const bool indexed = IndexedCursor || FRangedResult;
  FHandedCursor.Keepable = false;
  if (!FLiveResult && FResultTable != nullptr && FResultTable != FNamedResultTable) {
    auto* result = ExactOrDynamicCast<TZDBQueryResultTableManager>(FResultTableManager);
    if (result != nullptr && result->HasKeptCursor()) {
      if (std::unique_ptr<TZDBLocalCursor> again = TakeUpKeptCursor(*result, ResultCursorName, indexed)) {
        AttachResultCursor(*again);
        return again;
      }
    }
  }
  if (FParkedCursor) {
    if (std::unique_ptr<TZDBLocalCursor> again = ReuseParkedCursor(ResultCursorName, ReadOnlyCursor, indexed)) {
      AttachResultCursor(*again);
      FResultCursorParkable = true;
      return again;
    }
  }
  // The cursor gives this open back when it goes.
  FResultTableManager->Open(false);
  std::unique_ptr<TZDBCursor> made;
  // A live cursor straight over a table shares the query's definitions, made once, instead of copying
  // the table's and changing the copy each time. A view's query makes cursors that the query over the
  // view changes again: those make their own copies, whether the view's result is live or a table of
  // its own. The cursors of any other query on a temporary result share the result table's.
  std::shared_ptr<TZDBCursorDefinitions> live;
  std::shared_ptr<TZDBCursorDefinitions> shared;
  bool throughView = false;
  try {
    if (FLiveResult && !IsViewQuery()) {
      live = LiveDefinitions(*FResultTableManager);
      if (live) {
        FResultTableManager->OfferCursorDefinitions(live);
        // The cursor takes what the last one left, and leaves its own for the next.
        if (!FCursorPartsOwner) FCursorPartsOwner = std::make_shared<TZDBCursorPartsOwner>();
        FResultTableManager->OfferCursorPartsOwner(FCursorPartsOwner);
      }
    } else if (!FLiveResult && !IsViewQuery() && FResultTable != nullptr && FResultTable != FNamedResultTable) {
      if (auto* result = ExactOrDynamicCast<TZDBQueryResultTableManager>(FResultTableManager)) {
        shared = result->CursorDefinitions();
        FResultTableManager->OfferCursorDefinitions(shared);
        FResultTableManager->OfferCursorPartsOwner(result->CursorPartsOwner());
      }
    }
    made = FResultTableManager->CreateCursor(String(ResultCursorName), FLiveResult ? ReadOnlyCursor : true, indexed,
                                             false);
    FResultTableManager->TakeCursorDefinitions();
    FResultTableManager->TakeCursorPartsOwner();
  } catch (...) {
    FResultTableManager->TakeCursorDefinitions();
    FResultTableManager->TakeCursorPartsOwner();
    FResultTableManager->Close(false, true, true);
    throw;
  }
  // A result cursor is usually indexed: one comparison of classes answers for it.
  auto* local = LikelyOrDynamicCast<TZDBLocalCursor, TZDBIndexedLocalCursor>(made.get());
  if (local == nullptr) throw EZDBRuntimeError(u"A query result needs a local cursor");
  made.release();
  std::unique_ptr<TZDBLocalCursor> cursor(local);
  if (FLiveResult) {
    cursor->SetIssuer(this);
    if (indexed && (cursor->GetActiveIndex() == -1 || FLiveOrderedResult)) cursor->SetActiveIndex(FLiveIndex);
    cursor->SetConstrained(FWantConstrained);
    if (live && cursor->GetDefinitions() == live) {
      MapHandedColumns(*cursor, FLiveItems);
      // Freed by its caller, it may serve the next execution.
      FHandedCursor = {indexed, ReadOnlyCursor, cursor->GetSynchronized(), cursor->GetActiveIndex(), FLiveIndex, false,
                       false};
    } else {
      live.reset();
      std::vector<TLiveItem> items;
      BuildLiveColumns(*cursor, items);
      if (ParkableThroughView(*cursor)) {
        // Freed by its caller, it may serve the next execution as well.
        FViewCursorItems = std::move(items);
        FViewCursorStamp = cursor->GetTableManager().GetDefinitionStamp();
        RememberMappedColumns(*cursor);
        FHandedCursor = {indexed, ReadOnlyCursor, cursor->GetSynchronized(), cursor->GetActiveIndex(), FLiveIndex,
                         false, true};
        throughView = true;
      }
    }
  } else {
    // A cursor sharing its creator's definitions shows the columns its creator maps.
    const bool sharing = shared && cursor->GetDefinitions() == shared;
    if (sharing) cursor->MapDefaultTableColumns();
    if (indexed) cursor->SetActiveIndex(FResultIndex);
    FHandedCursor = {indexed, true, cursor->GetSynchronized(), cursor->GetActiveIndex(), -1, sharing, false};
  }
  AttachResultCursor(*cursor);
  FResultCursorParkable = live != nullptr || throughView;
  return cursor;
}

namespace {

// Every stored function the expression calls is prepared and computes from its arguments alone.
bool CallsOnlyArgumentFunctions(const TZDBExprToken* Node) {
  if (Node == nullptr) return true;
  if (Node->TokenType == ttFUNCREF && Node->TokenOperator == toUDF) {
    const auto* routine = dynamic_cast<const TZDBRoutineValue*>(Node->Value.get());
    const TZDBLocalProcedureManager* manager = routine != nullptr ? routine->GetProcedureManager() : nullptr;
    if (manager == nullptr || !manager->ComputesFromArgumentsAlone()) return false;
  }
  if (!CallsOnlyArgumentFunctions(Node->GetLeftToken()) || !CallsOnlyArgumentFunctions(Node->GetRightToken()))
    return false;
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i)
    if (!CallsOnlyArgumentFunctions(Node->GetArgument(i))) return false;
  return true;
}

}  // namespace

bool TZDBQueryManager::SelectsLiveItemsOnly() const {
  // A session of a remote client describes its cursors to the client, which compiles their computed
  // items again and knows no stored function: there, an item that calls one is worked out here.
  const TZDBLocalDatabaseManagerBase* database = FContext != nullptr ? FContext->DatabaseManager : nullptr;
  const bool computesFunctions = database != nullptr && !database->GetSessionManager().IsUserSession();
  const TZDBExprToken* select = Argument(&FTokens, SelectClause);
  for (int32_t i = 0; i < Count(select); ++i) {
    const TZDBExprToken* item = select->GetArgument(i);
    if (item == nullptr || item->Hidden) continue;
    const TZDBExprToken* expression = Argument(item, 0);
    if (expression == nullptr) return false;
    if (expression->TokenType == ttCOLUMNREF) continue;
    // The row the cursor stands on is all a computed column sees; a stored function called from it is
    // evaluated whenever the row is read, so only one whose value its arguments alone decide.
    if ((ContainsUDF(expression) && (!computesFunctions || !CallsOnlyArgumentFunctions(expression))) ||
        ContainsQuery(expression) || ReferencesJoinedTable(expression) || !ContainsColumnRef(expression))
      return false;
  }
  return true;
}

String TZDBQueryManager::CursorExpressionText(const TZDBExprToken& Expression, const TZDBColumns& Columns) const {
  // A copy is renamed, so that the query's own tokens (and the plan written from them) keep their names.
  TZDBExprToken* copy = CopyTree(const_cast<TZDBExprToken*>(&Expression));
  String text;
  WithCleanUp([&] {
    std::vector<TZDBExprToken*> pending{copy};
    while (!pending.empty()) {
      TZDBExprToken* node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      if (node->TokenType == ttCOLUMNREF && node->Position >= 0 && node->Position < Columns.GetCount()) {
        node->Name = Columns.GetColumn(node->Position)->GetName();
        node->SourceName.clear();
        node->DatabaseName.clear();
        node->SourceToken = nullptr;
      }
      pending.push_back(node->GetLeftToken());
      pending.push_back(node->GetRightToken());
      for (int32_t i = 0; i < node->GetNumArguments(); ++i) pending.push_back(node->GetArgument(i));
    }
    text = BuildPlanCondition(*copy);
  }, [&] { FreeTokenTree(copy); });
  return text;
}

void TZDBQueryManager::BuildLiveColumns(TZDBLocalCursor& Cursor, std::vector<TLiveItem>& Items) {
  // Definitions shared with other cursors are never changed.
  if (Cursor.GetDefinitionsShared()) throw EZDBRuntimeError(u"A live cursor's shared definitions cannot change");
  BuildLiveDefinitions(Cursor.GetColumns(), Cursor.GetTable(), Items);
  MapLiveColumns(Cursor, Items);
}

bool TZDBQueryManager::ReadsLiveResult(const TZDBLocalCursor& Cursor) const {
  if (&Cursor.GetTableManager() == FResultTableManager) return true;
  const int32_t views = Cursor.GetNumViewManagers();
  return views > 0 && Cursor.GetViewManager(views - 1) == FResultTableManager;
}

bool TZDBQueryManager::ParkableThroughView(const TZDBLocalCursor& Cursor) const {
  if (!FLiveResult || IsViewQuery() || &Cursor.GetTableManager() == FResultTableManager || !ReadsLiveResult(Cursor) ||
      Cursor.GetFilterLayerCount() != 1)
    return false;
  // Down to the table, every view a stored one whose query reads the rows below it live: a derived
  // table's query reads the values of the statement's run, and an insensitive view result is a table
  // of the view's own, made again by its query.
  const auto* view = dynamic_cast<const TZDBViewManager*>(FResultTableManager);
  if (view == nullptr) return false;
  while (view != nullptr) {
    const TZDBViewQueryManager* query = view->GetQueryManager();
    if (view->GetView().GetTemporary() || query == nullptr || !query->GetLiveResult()) return false;
    view = dynamic_cast<const TZDBViewManager*>(query->GetResultTableManager());
  }
  return true;
}

void TZDBQueryManager::BuildLiveDefinitions(TZDBColumns& Columns, TZDBVirtualTable& Table,
                                            std::vector<TLiveItem>& Items) {
  // The cursor shows the select items under their names, in the items' order: a plain column
  // reference shows the table's column, any other item a computed column the cursor evaluates from
  // the row it stands on.
  TZDBExprToken* select = Argument(&FTokens, SelectClause);
  TZDBColumns& columns = Columns;
  Items.clear();
  if (TZDBCatalog* catalog = GetCatalog(); catalog != nullptr && catalog->GetConfig() != nullptr)
    columns.Builder = &catalog->GetConfig()->GetBuilder();
  // New columns count down from -1, below every identifier the cursor already has.
  int32_t nextID = -1;
  for (int32_t i = 0; i < columns.GetCount(); ++i) nextID = std::min(nextID, columns.GetColumn(i)->GetID() - 1);
  for (int32_t i = 0; i < Count(select); ++i) {
    TZDBExprToken* item = select->GetArgument(i);
    if (item == nullptr || item->Hidden) continue;
    TZDBExprToken* expression = Argument(item, 0);
    TZDBColumn* column = nullptr;
    if (expression->TokenType == ttCOLUMNREF) {
      column = expression->Position >= 0 && expression->Position < columns.GetCount()
                   ? columns.GetColumn(expression->Position)
                   : nullptr;
      if (column == nullptr) {
        Items.push_back({item, expression, -1});
        continue;
      }
      if (column->GetID() > 0) {
        if (!expression->CorrelationDescription.empty()) column->SetDescription(expression->CorrelationDescription);
        // The database is named only when the table lives in another database than the query's.
        const TZDBExprToken* table = expression->SourceToken;
        const bool elsewhere = table != nullptr && !table->DatabaseName.empty() && FResultDatabaseManager != nullptr &&
                               !TextEqualsIgnoreCase(table->DatabaseName, FContext->DatabaseManager->GetDatabase().GetName());
        column->SetOrigin(BuildQualifiedName(elsewhere ? StringView(table->DatabaseName) : StringView(),
                                             table != nullptr ? StringView(table->SourceName) : StringView(),
                                             table != nullptr ? StringView(table->Name) : StringView(),
                                             column->GetName(), u"Default"));
        SetOriginInfo(*column, Table, i);
      }
    } else {
      const int32_t id = nextID--;
      column = columns.AddColumn(u"__Column" + IntToText(id), item->GetDataType(), item->GetSubType(),
                                 item->GetLength(), item->GetScale(), item->Collation);
      column->SetID(id);
      column->SetComputed(true);
      // The expression stays the query's: the cursor's rows evaluate the select item's own tokens.
      // Its text, in the cursor's own column names, is written back into the item, whose text the
      // column takes as that of its expression: what a client is shown and could compile again.
      item->TokenConstant = CursorExpressionText(*expression, columns);
      TZDBComputedColumnExpr* computed = column->GetComputeExpr();
      computed->OwnsExprTokens = false;
      computed->SetTokens(expression);
      Items.push_back({item, expression, column->GetPosition(), item->GetDataType(), item->GetSubType(),
                       item->GetLength(), item->GetScale(), item->Collation});
      continue;
    }
    Items.push_back({item, expression, column->GetPosition()});
  }
  columns.Validate();
}

void TZDBQueryManager::SetOriginInfo(TZDBColumn& Column, TZDBVirtualTable& Table, int32_t Item) {
  // The flags are found by name down the origin chain, tables looked up in the catalog. A view's query
  // makes its cursors' definitions anew at each execution (the query over the view changes them): for
  // a query straight over a table, whose columns name that table itself, the flags found are kept
  // while the table's manager's definition stamp tells that none of its indexes changed.
  auto* manager = FResultTableManager != nullptr && &FResultTableManager->GetVirtualTable() == &Table
                      ? dynamic_cast<TZDBTableManager*>(FResultTableManager)
                      : nullptr;
  if (manager == nullptr || Item < 0) {
    Column.SetOriginConstraintInfo(&Table);
    return;
  }
  if (FOriginInfos.size() <= static_cast<size_t>(Item)) FOriginInfos.resize(static_cast<size_t>(Item) + 1);
  TOriginInfo& kept = FOriginInfos[static_cast<size_t>(Item)];
  const uint64_t stamp = manager->GetDefinitionStamp();
  if (kept.Table == &Table && kept.Stamp == stamp && kept.Origin == Column.GetOrigin()) {
    Column.SetOriginKey(kept.Key);
    Column.SetOriginUnique(kept.Unique);
    return;
  }
  kept = TOriginInfo();
  Column.SetOriginConstraintInfo(&Table);
  // Kept only when the origin names Table itself, in this database: the flags then come from its
  // indexes alone.
  TZDBCatalog* catalog = Table.GetCatalog();
  if (catalog == nullptr || Column.GetOrigin().empty()) return;
  String database, schemaName, tableName, columnName;
  SplitQualifiedName(Column.GetOrigin(), database, schemaName, tableName, columnName);
  if (!database.empty()) return;
  TZDBSchema* schema = catalog->GetSchemaByName(schemaName.empty() ? String(u"Default") : schemaName, true);
  if (catalog->FindVirtualTable(schema, tableName, nullptr, true, true) != &Table) return;
  kept = {Column.GetOrigin(), &Table, stamp, Column.GetOriginKey(), Column.GetOriginUnique()};
}

void TZDBQueryManager::MapLiveColumns(TZDBLocalCursor& Cursor, const std::vector<TLiveItem>& Items) {
  TZDBCursorColumns& cursorColumns = Cursor.GetCursorColumns();
  TZDBColumns& columns = Cursor.GetColumns();
  cursorColumns.Clear();
  for (const TLiveItem& shown : Items)
    if (shown.Position >= 0) cursorColumns.AddCursorColumn(shown.Item->CorrelationName, columns.GetColumn(shown.Position));
}

void TZDBQueryManager::MapHandedColumns(TZDBLocalCursor& Cursor, const std::vector<TLiveItem>& Items) {
  MapLiveColumns(Cursor, Items);
  RememberMappedColumns(Cursor);
}

void TZDBQueryManager::RememberMappedColumns(const TZDBLocalCursor& Cursor) {
  FMappedColumns.clear();
  const TZDBCursorColumns& shown = Cursor.GetCursorColumns();
  FMappedColumns.reserve(static_cast<size_t>(shown.GetCount()));
  for (int32_t i = 0; i < shown.GetCount(); ++i) {
    const TZDBCursorColumn* column = shown.GetCursorColumn(i);
    FMappedColumns.push_back({column, column->GetID(), column->GetName(), column->GetInternalName(),
                              column->GetDescription(), column->GetHidden(), column->GetReadOnly(),
                              column->GetSystemObject(), column->GetTemporary(), column->GetTemporaryForSession(),
                              column->GetSourceColumnID(), column->GetSourceColumn()});
  }
}

bool TZDBQueryManager::ShowsMappedColumns(const TZDBLocalCursor& Cursor) const {
  // Compared field by field rather than mapped again: the mapping makes every column anew.
  const TZDBCursorColumns& shown = Cursor.GetCursorColumns();
  if (FMappedColumns.empty() || shown.GetCount() != static_cast<int32_t>(FMappedColumns.size())) return false;
  for (int32_t i = 0; i < shown.GetCount(); ++i) {
    const TZDBCursorColumn* column = shown.GetCursorColumn(i);
    const TMappedColumn& made = FMappedColumns[static_cast<size_t>(i)];
    if (column != made.Column || column->GetParent() != &shown || column->GetPosition() != i ||
        column->GetID() != made.ID || column->GetSourceColumnID() != made.SourceID ||
        column->GetSourceColumn() != made.Source || column->GetHidden() != made.Hidden ||
        column->GetReadOnly() != made.ReadOnly || column->GetSystemObject() != made.SystemObject ||
        column->GetTemporary() != made.Temporary || column->GetTemporaryForSession() != made.TemporaryForSession ||
        !SameText(column->GetName(), made.Name) || !SameText(column->GetInternalName(), made.InternalName) ||
        !SameText(column->GetDescription(), made.Description))
      return false;
  }
  return true;
}

bool TZDBQueryManager::ItemsAsMade(const std::vector<TLiveItem>& Items) const {
  TZDBExprToken* select = Argument(&FTokens, SelectClause);
  size_t at = 0;
  for (int32_t i = 0; i < Count(select); ++i) {
    TZDBExprToken* item = select->GetArgument(i);
    if (item == nullptr || item->Hidden) continue;
    const TZDBExprToken* expression = Argument(item, 0);
    if (at >= Items.size() || Items[at].Item != item || Items[at].Expression != expression) return false;
    if (expression != nullptr && expression->TokenType != ttCOLUMNREF) {
      const TLiveItem& made = Items[at];
      if (made.DataType != item->GetDataType() || made.SubType != item->GetSubType() ||
          made.Length != item->GetLength() || made.Scale != item->GetScale() || made.Collation != item->Collation)
        return false;
    }
    ++at;
  }
  return at == Items.size();
}

const std::shared_ptr<TZDBCursorDefinitions>& TZDBQueryManager::LiveDefinitions(TZDBVirtualTableManager& Manager) {
  // The items are checked too: a query whose tokens were made again shows other ones, and a computed
  // item whose type changed (a parameter's) needs a column of the new type.
  const bool current = FLiveDefinitions && FLiveDefinitionsManager == &Manager &&
                       FLiveDefinitionsStamp == Manager.GetDefinitionStamp() && ItemsAsMade(FLiveItems);
  if (current) return FLiveDefinitions;
  FLiveDefinitions.reset();
  FLiveDefinitionsManager = nullptr;
  FLiveItems.clear();
  // A view's manager hands out the cursors of its own query, over the definitions of the table below.
  if (dynamic_cast<TZDBTableManager*>(&Manager) == nullptr) return FLiveDefinitions;
  auto made = std::make_shared<TZDBCursorDefinitions>(Manager.GetSessionManager().GetSettings().GetCharacterSet());
  made->Columns.Assign(Manager.GetColumns(), true);
  made->Indexes.Assign(Manager.GetIndexes(), true);
  std::vector<TLiveItem> items;
  BuildLiveDefinitions(made->Columns, Manager.GetVirtualTable(), items);
  FLiveItems = std::move(items);
  FLiveDefinitions = std::move(made);
  FLiveDefinitionsManager = &Manager;
  FLiveDefinitionsStamp = Manager.GetDefinitionStamp();
  return FLiveDefinitions;
}

// ---- generation --------------------------------------------------------------------------------

void TZDBQueryManager::EvaluateAllItems() {
  if (FItemsAllSourced && CopyAllItemSources()) return;
  TZDBExprToken* select = Argument(&FTokens, SelectClause);
  FResultRowValues->Clear();
  const int32_t count = Count(select);
  const bool finding = !FItemSourcesFound;
  if (finding) FItemSources.assign(static_cast<size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    if (const TZDBValue* source = FItemSources[static_cast<size_t>(i)]) {
      FResultRowValues->GetItem(i + 1)->Assign(*source);
      continue;
    }
    TZDBExprToken* expression = Argument(select->GetArgument(i), 0);
    if (expression == nullptr) continue;
    FEvaluator.Evaluate(expression);
    if (!expression->Value) continue;
    const TZDBValue& from = AssignedFrom(*expression->Value);
    // A column of a FROM table read straight from its stored value (of the reference's own type).
    if (finding && expression->TokenType == ttCOLUMNREF && &from != expression->Value.get())
      FItemSources[static_cast<size_t>(i)] = &from;
    FResultRowValues->GetItem(i + 1)->Assign(from);
  }
  FItemSourcesFound = true;
  if (finding) {
    TZDBRowsetRowValues& values = *FResultRowValues;
    bool all = values.GetCount() == count + 1;
    for (int32_t i = 0; i < count && all; ++i) all = FItemSources[static_cast<size_t>(i)] != nullptr;
    for (int32_t i = 0; i < values.GetCount() && all; ++i) {
      const TZDBRowValue& value = *values.GetRowValue(i);
      all = typeid(value) == typeid(TZDBStaticRowValue) && value.GetDataType() != DataTypeLargeObject;
    }
    FItemsAllSourced = all;
    // How each slot is copied is worked out by the first copy, at the second row: a result of one row
    // (a look-up by a key) never copies so.
    FItemSlotCopies.clear();
  }
}

bool TZDBQueryManager::CopyAllItemSources() {
  // The reset of Clear only takes the values' marks and loaded content away. Every item's copy marks
  // its value as it would after a reset, and the one other column, the RowID's, is written and marked
  // by the insert: a reset would change nothing but the marks the insert writes over. So only the
  // image is zeroed, unless a value holds loaded content, which the reset lets go.
  TZDBRowsetRowValues& values = *FResultRowValues;
  const int32_t count = values.GetCount();
  // Every value is a stored one (FItemsAllSourced).
  for (int32_t i = 0; i < count; ++i)
    if (static_cast<const TZDBStaticRowValue*>(values.GetRowValue(i))->GetBlobStreamLoaded()) return false;
  TZDBMemoryStream* image = values.GetBufferStream();
  if (image == nullptr || image->GetMemory() == nullptr) return false;
  std::memset(image->GetMemory(), 0, static_cast<size_t>(image->GetSize()));
  // A row that goes in as its image is read for nothing but its bytes (see InsertResultRow): a stored
  // value of its column's own shape is copied slot to slot, without the marks its assignment sets. The
  // slots keep their places in the images the values are bound to, row after row.
  bool slots = FInsertsImages && FItemSlotCopies.size() + 1 == static_cast<size_t>(count);
  if (FInsertsImages && !slots) {
    FItemSlotCopies.assign(static_cast<size_t>(count - 1), TItemSlotCopy{});
    for (int32_t i = 1; i < count; ++i)
      FItemSlotCopies[static_cast<size_t>(i - 1)] = SlotCopyOf(*FItemSources[static_cast<size_t>(i - 1)], *values.GetRowValue(i));
    slots = true;
  }
  for (int32_t i = 1; i < count; ++i) {
    const TZDBValue& source = *FItemSources[static_cast<size_t>(i - 1)];
    if (slots) {
      const TItemSlotCopy& copy = FItemSlotCopies[static_cast<size_t>(i - 1)];
      if (copy.Copy != 0 && CopySlot(copy, static_cast<const TZDBStaticRowValue&>(source), *image)) continue;
    }
    values.GetItem(i)->Assign(source);
  }
  return true;
}

TZDBQueryManager::TItemSlotCopy TZDBQueryManager::SlotCopyOf(const TZDBValue& From, const TZDBRowValue& To) {
  // What TZDBStaticRowValue::Assign copies as it is: a fixed-width value of the same type whose slots
  // both have room for it, or Unicode text between columns of the same shape.
  if (typeid(From) != typeid(TZDBStaticRowValue) || typeid(To) != typeid(TZDBStaticRowValue)) return {};
  const auto& from = static_cast<const TZDBStaticRowValue&>(From);
  const auto& to = static_cast<const TZDBStaticRowValue&>(To);
  const int32_t slotSize = to.GetColumn()->GetRowsetSize();
  const int32_t length = to.GetColumn()->GetLength();
  if (from.GetDataType() != to.GetDataType() || from.GetSubType() != to.GetSubType() ||
      from.GetCharacterSet() != to.GetCharacterSet() || from.GetCodePage() != to.GetCodePage() ||
      from.GetColumn()->GetLength() != length || from.GetColumn()->GetRowsetSize() != slotSize)
    return {};
  TItemSlotCopy copy;
  switch (to.GetDataType()) {
    case DataTypeSmallInt: copy.Copy = 2; break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime: copy.Copy = 4; break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeFloat: copy.Copy = 8; break;
    case DataTypeCharacter:
      if (to.GetCharacterSet() != CharacterSetUnicode) return {};
      copy.Copy = TextSlotCopy;
      copy.Varying = to.GetSubType() == SubTypeVarying;
      // As the value reads its units: a count cut to the column and to the slot's room, or the room of
      // a fixed column, in whole units.
      copy.Units = copy.Varying ? std::min(std::max(length, 0), std::max(slotSize - 3, 0) / 2)
                                : std::min(std::max(length, 0) * 2, slotSize - 1) / 2;
      break;
    default: return {};
  }
  if (copy.Copy != TextSlotCopy && slotSize <= copy.Copy) return {};
  const TZDBMemoryStream* fromImage = from.GetRowValues() != nullptr ? from.GetRowValues()->GetBufferStream() : nullptr;
  const TZDBMemoryStream* toImage = to.GetRowValues() != nullptr ? to.GetRowValues()->GetBufferStream() : nullptr;
  const uint8_t* fromSlot = fromImage != nullptr ? from.SlotIn(fromImage->GetMemory(), fromImage->GetSize()) : nullptr;
  const uint8_t* toSlot = toImage != nullptr ? to.SlotIn(toImage->GetMemory(), toImage->GetSize()) : nullptr;
  if (fromSlot == nullptr || toSlot == nullptr) return {};
  copy.From = static_cast<int32_t>(fromSlot - fromImage->GetMemory());
  copy.To = static_cast<int32_t>(toSlot - toImage->GetMemory());
  copy.SlotSize = slotSize;
  return copy;
}

bool TZDBQueryManager::CopySlot(const TItemSlotCopy& Copy, const TZDBStaticRowValue& From, TZDBMemoryStream& Image) {
  // The source's row values stay the same, the image they are bound to changes with the row.
  const TZDBMemoryStream* fromImage = From.GetRowValues()->GetBufferStream();
  if (fromImage == nullptr || fromImage->GetMemory() == nullptr ||
      fromImage->TZDBMemoryStream::GetSize() < int64_t{Copy.From} + Copy.SlotSize ||
      Image.TZDBMemoryStream::GetSize() < int64_t{Copy.To} + Copy.SlotSize)
    return false;
  const uint8_t* source = fromImage->GetMemory() + Copy.From;
  // NULL: the assignment, which marks it as the general way does.
  if (source[0] == 0) return false;
  uint8_t* slot = Image.GetMemory() + Copy.To;
  slot[0] = 1;
  switch (Copy.Copy) {
    case 2: std::memcpy(slot + 1, source + 1, 2); return true;
    case 4: std::memcpy(slot + 1, source + 1, 4); return true;
    case 8: std::memcpy(slot + 1, source + 1, 8); return true;
    default: break;
  }
  if (!Copy.Varying) {
    std::memcpy(slot + 1, source + 1, static_cast<size_t>(Copy.Units) * 2);
    return true;
  }
  // The count as read (cut to the column's room), as the assignment stores it again.
  uint16_t count = 0;
  std::memcpy(&count, source + 1, 2);
  count = static_cast<uint16_t>(std::min<int32_t>(count, Copy.Units));
  std::memcpy(slot + 1, &count, 2);
  if (count > 0) std::memcpy(slot + 3, source + 3, static_cast<size_t>(count) * 2);
  return true;
}

std::unique_ptr<TZDBResultRowSort> TZDBQueryManager::OrderedRowSort() const {
  TZDBTableManager& manager = ResultManager();
  const int32_t orderBy = ResultIndexNamed(TZDBResultIndex::OrderBy);
  if (orderBy < 0 || manager.GetIndexManager() == nullptr ||
      manager.GetIndexNavigatorCount() != manager.GetIndexes().GetCount())
    return nullptr;
  const TZDBColumns& columns = manager.GetColumns();
  // Besides the order's index only the system key on the RowID may be kept, whose keys come in
  // ascending in any order of the rows.
  for (int32_t i = 0; i < manager.GetIndexes().GetCount(); ++i) {
    if (i == orderBy) continue;
    const TZDBIndex& index = *manager.GetIndexes().GetIndex(i);
    if (index.GetIndexType() != itPrimaryKey || index.GetColumns().GetCount() != 1 ||
        index.GetColumns().GetIndexColumn(0)->GetSourceColumn() != columns.GetColumn(0))
      return nullptr;
  }
  for (int32_t p = 0; p < columns.GetCount(); ++p)
    if (columns.GetColumn(p)->GetDataType() == DataTypeLargeObject) return nullptr;
  const TZDBIndexColumns& keyColumns = manager.GetIndexes().GetIndex(orderBy)->GetColumns();
  std::vector<int32_t> positions;
  for (int32_t k = 0; k < keyColumns.GetCount(); ++k)
    positions.push_back(columns.IndexOf(keyColumns.GetIndexColumn(k)->GetSourceColumn()));
  return TZDBResultRowSort::ForIndex(manager.GetIndexManager()->GetLayout(orderBy), std::move(positions),
                                     *FResultRowValues);
}

void TZDBQueryManager::WalkOrderedRows(bool WantProgress, bool& Continue, std::unique_ptr<TZDBResultRowSort> Sort) {
  // The rows held back take at most this much memory; beyond it they go in a run at a time, each
  // run in order.
  constexpr size_t MaxSortBytes = size_t{64} << 20;
  TZDBMemoryStream& image = FResultRow->GetBufferStream();
  auto size = [&] { return static_cast<size_t>(image.GetSize()); };
  auto insertHeld = [&] {
    // Every image held has the size of the work row's, which does not change.
    if (Sort->GetCount() > 0 && Sort->GetImageSize() != size())
      throw EZDBRuntimeError(u"A row image of an ordered result changed its size");
    // The rows held all go in now, each kept by the cache until the result is read.
    TZDBTableManager& manager = ResultManager();
    if (TZDBRowsetManager* rows = manager.GetRowsetManager())
      rows->ReserveBuffers(static_cast<int32_t>(std::min<size_t>(Sort->GetCount(), INT32_MAX)));
    // Keys owed and no BLOB: of each row only its image is read, and the values need no reset.
    if (manager.TakesBatchImages()) {
      Sort->Drain([&](const uint8_t* Image) {
        std::memcpy(image.GetMemory(), Image, size());
        manager.InsertBatchImage(*FResultRowValues);
      });
      return;
    }
    Sort->Drain([&](const uint8_t* Image) {
      std::memcpy(image.GetMemory(), Image, size());
      FResultRowValues->Reset();
      InsertResultRow();
    });
  };
  WalkSourceRows(WantProgress, Continue, nullptr, [&] {
    EvaluateAllItems();
    if (Sort) {
      if (Sort->Add(*FResultRowValues, image.GetMemory(), size())) {
        if (Sort->GetBytes() >= MaxSortBytes) insertHeld();
        return;
      }
      // A row the sort cannot hold: the rows held go in first, and every row from here on as it
      // comes.
      std::vector<uint8_t> row(image.GetMemory(), image.GetMemory() + size());
      insertHeld();
      Sort.reset();
      std::memcpy(image.GetMemory(), row.data(), row.size());
      FResultRowValues->Reset();
    }
    InsertResultRow();
  });
  // A walk stopped early (progress) keeps what it made: the rows held go in all the same.
  if (Sort) insertHeld();
}

void TZDBQueryManager::OweResultIndexKeys(TZDBTableManager& Manager) {
  // A result made from nothing in a table of its own owes the keys of every index: those of the index
  // it is read by (the ORDER BY one, else the DISTINCT or GROUP BY one) are built in one sorted pass
  // when the result is first read, the others, read seldom, most often never. A generation that must
  // search its index as it goes (groups or distinct rows not kept in memory) has it built by its first
  // search, from the rows there are then, and puts each later row's key in as the row goes in.
  const int32_t count = Manager.GetIndexManager() != nullptr ? Manager.GetIndexManager()->GetIndexCount() : 0;
  for (int32_t n = 0; n < count; ++n) Manager.OweIndexKeys(n);
}

void TZDBQueryManager::GenerateResult(bool WantProgress, bool& Continue, const std::function<void()>& Then) {
  TZDBTableManager& manager = ResultManager();
  FResultKeys.reset();
  // A temporary result table of the query's own, not one its caller gave to receive the result.
  const bool ownTable = FResultTable != nullptr && FResultTable != FNamedResultTable;
  if (!FContinuingResult && ownTable) OweResultIndexKeys(manager);
  // A result of one row (aggregates over the whole source, no set operation merging more rows into
  // it) takes its row as any insert into a temporary table the query holds alone, which writes
  // nothing and takes no lock of another session's: a batch would open a transaction on each file
  // around that one row and commit it after.
  const bool batch = !(FSingleRowResult && !FNoTableResult && !FMergedResult && ownTable);
  if (batch) manager.BeginBatchUpdate();
  WithCleanUp(
      [&] {
        CreateWorkRows();
        WithCleanUp(
            [&] {
              TZDBEvaluatorContextScope scope(FEvaluator, *FContext);
              if (!FContinuingResult) {
                PlaceSourceFilters();
                FVisitedCount = 0;
              }
              if (GenerateShapedResult(WantProgress, Continue)) return;
              if (std::unique_ptr<TZDBResultRowSort> sort = FOrderedResult ? OrderedRowSort() : nullptr) {
                WalkOrderedRows(WantProgress, Continue, std::move(sort));
                return;
              }
              // An unordered result needs no more rows than the range's end.
              WalkSourceRows(
                  WantProgress, Continue,
                  [&] { return !FOrderedResult && FEndRange != -1 && manager.GetRowCount() >= FEndRange; },
                  [&] {
                    EvaluateAllItems();
                    InsertResultRow();
                  });
            },
            [this] {
              // A look is good for the walk of this generation only.
              FSourceJustLooked = false;
              FreeWorkRows();
            });
        const int32_t orderBy = ResultIndexNamed(TZDBResultIndex::OrderBy);
        if (orderBy >= 0) FResultIndex = orderBy;
        // Within the same batch: a new batch would first write out every row made so far, so that
        // it could go back to them.
        if (Continue && Then) Then();
      },
      [&] { if (batch) manager.EndBatchUpdate(); });
}

// ---- Execute -------------------------------------------------------------------------------------

bool TZDBQueryManager::Execute(bool GenerateCursor, StringView ResultCursorName, bool ReadOnlyCursor,
                               bool IndexedCursor, TZDBCursor*& ResultCursor, bool& FoundChanges, bool ShowProgress) {
  if (GenerateCursor) {
    TZDBExecutionManager::Execute();
    ResultCursor = nullptr;
    // A cursor of an earlier execution that its caller still holds stays with its holder for good.
    ForgetRecycledCursor();
    FResultCursorReference = nullptr;
  }
  FoundChanges = false;
  TZDBQueryRunScope run(FEvaluator);
  TZDBProgress& progress = FEvaluator.GetSessionManager().GetProgress();
  if (ShowProgress) progress.Start();
  std::unique_ptr<TZDBLocalCursor> cursor;
  bool completed = true;
  TSourceReadHold hold;
  try {
    // The source check of a result made before and the generation of a new one share the hold, so
    // that a result made again takes its sources' read lock once instead of once for each. It is the
    // only hold of a generation: the sources keep their lock between the moves of its walk, and the
    // result's batch update holds nothing of its own.
    hold.Begin(*this);
    FResultSourceLooked = false;
    const bool produce = PrepareResultTable(GenerateCursor);
    // Only a new live cursor made right after the source check, under the same hold, goes by it.
    const bool looked = FLiveResult && GenerateCursor && FResultSourceLooked;
    // The live cursor's filter was activated just now: its first move does not look again.
    bool activated = false;
    if (produce) {
      FGenerateExecutionPlan = FWantExecutionPlan && (GenerateCursor || IsSetOperand());
      if (FGenerateExecutionPlan) {
        if (!FContinuingResult) {
          WritePlanHead();
        } else if (!FExecutionPlanCopied) {
          WriteCachedPlanHead();
          FExecutionPlanCopied = true;
        }
      }
      FoundChanges = true;
      struct TCreating {
        bool& Flag;
        explicit TCreating(bool& F) : Flag(F) { Flag = true; }
        ~TCreating() { Flag = false; }
      } creating(FCreatingResult);
      if (FLiveResult) {
        if (GenerateCursor) {
          cursor = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
          activated = SetUpLiveFilter(*cursor, looked);
        } else if (auto* given = dynamic_cast<TZDBLocalCursor*>(ResultCursor)) {
          ReactivateLiveFilter(*given);
        }
      } else if (FNamedResultTable == nullptr || FIncludeNamedResultRows) {
        bool Continue = true;
        bool merged = false;
        FResultFailed = true;
        GenerateResult(GenerateCursor, Continue, [&] { merged = MergeNextQuery(); });
        FResultFailed = false;
        completed = Continue;
        if (completed) {
          // A result that lacks the rest of its set-operation chain is not complete.
          FResultCreated = merged;
          FLastMaxRows = FEndRange;
        }
        // Held for the merge only.
        FResultKeys.reset();
        // The statistics close the plan of the whole chain, after the merged query's plan.
        if (FGenerateExecutionPlan && !IsSetOperand()) WriteResultIOStatistics();
        if (GenerateCursor) cursor = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
      }
    } else {
      FGenerateExecutionPlan = false;
      if (GenerateCursor) {
        cursor = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
        if (FLiveResult) activated = SetUpLiveFilter(*cursor, looked);
      }
    }
    RecordUpdateCounter();
    // A cursor passed back in reads the result made again now, from its first row.
    TZDBCursor* active = cursor ? cursor.get() : (GenerateCursor ? nullptr : ResultCursor);
    if (active != nullptr) {
      if (FRangedResult) SetRangeOnCursor(*active);
      if (activated && !FRangedResult) {
        cursor->FirstAfterActivation();
      } else {
        active->First();
      }
      FAffectedRowCount = active->GetRowCount();
      CheckScalarResult(*active);
      if (FParamsResult) {
        AssignIntoTargets(*active);
        // The targets hold the row: no cursor goes back.
        if (cursor) {
          if (FResultCursorReference == cursor.get()) FResultCursorReference = nullptr;
          cursor.reset();
        }
      }
    }
    hold.End();
  } catch (...) {
    if (ShowProgress) {
      progress.Finish();
      FElapsedTime = FEvaluator.GetSessionManager().GetTotalProgressTime();
    }
    if (cursor && FResultCursorReference == cursor.get()) FResultCursorReference = nullptr;
    cursor.reset();
    throw;
  }
  if (completed) ++FExecutionCount;
  if (ShowProgress) {
    progress.Finish();
    FElapsedTime = FEvaluator.GetSessionManager().GetTotalProgressTime();
  }
  if (GenerateCursor && FGenerateExecutionPlan) WritePlanFoot(completed);
  if (cursor) ResultCursor = cursor.release();
  return completed;
}

}  // namespace zdb

#pragma once
// TZDBQueryManager: the execution manager of one SELECT. This unit holds what the manager settles
// around the production of rows: the RANGE, the source tables the result depends on, and the rules by
// which a later execution reuses, continues or rebuilds the result it made before. Producing rows is
// the subclass's Execute.
//
// States of the result: none (no result table manager yet); being filled (FCreatingResult); complete
// (FResultCreated); and, for a ranged plain query, stopped at its range end (complete, with
// FLastMaxRows the end it reached). PrepareExistingResult decides the move of a later execution.
//
// Not thread-safe: used by the thread of the session that prepared the statement.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/exec/zdbexecution_manager.h"
#include "engine/exec/zdbquery_row_keys.h"
#include "engine/exec/zdbquery_row_sort.h"
#include "engine/storage/zdbcursor_recycler.h"

namespace zdb {

class TZDBBaseTable;
class TZDBColumn;
class TZDBColumns;
class TZDBCursor;
class TZDBCursorColumn;
class TZDBCursorValue;
class TZDBCursorDefinitions;
struct TZDBCursorPartsOwner;
class TZDBLocalCursor;
class TZDBLocalDatabaseManagerBase;
class TZDBQueryManager;
class TZDBQueryResultTableManager;
class TZDBRowsetRow;
class TZDBRowsetRowValues;
class TZDBTableManager;
class TZDBVirtualTable;
class TZDBVirtualTableManager;
enum TZDBTokenOperator : uint16_t;
enum class TZDBResultIndex : int32_t;

using TZDBReferencedTableManagers = std::vector<TZDBTableManager*>;
using TZDBReferencedTableManagerEvent = std::function<void(TZDBQueryManager& QueryManager, TZDBTableManager& TableManager)>;

class TZDBQueryManager : public TZDBExecutionManager, private TZDBCursorRecycler {
 public:
  // Buffer limits of a temporary result table: they bound the memory of one result.
  static constexpr int32_t ResultRowBufferSize = 1048576;
  static constexpr int32_t ResultIndexBufferSize = 2097152;
  static constexpr int32_t ResultBlobBufferSize = 2097152;
  // Growth step of the referenced table managers.
  static constexpr int32_t ReferencedTableManagersDelta = 16;
  // The end of a cursor range when the RANGE has none.
  static constexpr int32_t OpenRangeEnd = 2147483647;
  // Prefix of the result columns made for select items that are not plain column references.
  static constexpr StringView LiveColumnPrefix = u"__Column";

  // Reuse policy. A query that refers to an input parameter runs again once (the right operand of a
  // set operation, a derived table, an uncorrelated sub-query), always (a correlated sub-query) or
  // whenever a cursor is asked for (any other query, the source of an INSERT ... SELECT among them).
  // Otherwise a query without a FROM list, and a correlated sub-query, always run again.
  TZDBQueryManager(TZDBLocalExprEvaluator& EvaluatorToUse, TZDBExprToken& TokensToUse);
  // Frees the cursor last handed out (when its database still lists it), drops the filters placed
  // on the FROM tables' cursors and gives the result back.
  ~TZDBQueryManager() override;

  bool GetWantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  bool GetWantConstrained() const { return FWantConstrained; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }
  bool GetWantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

  // The parameter clause (argument 0) has arguments; each is evaluated.
  bool HasParams() override;
  void EvaluateParams() override;

  // Under the manager's context: binds the values of the select list, the FROM list (opening each
  // FROM table's cursor), WHERE, GROUP BY, HAVING and ORDER BY, then collects the source tables.
  void InitializeStatement() override;

  using TZDBExecutionManager::Execute;
  // Runs the query; FoundChanges is true when the result was made again (for a live result: when a
  // source changed). With GenerateCursor the cursor on the result comes back in ResultCursor (named
  // ResultCursorName); it stays registered with the result database, and the manager frees the last
  // one it handed out when it is destroyed. Without GenerateCursor a live cursor passed in
  // ResultCursor gets its filter activated again. The result table of the query calls it with no
  // cursor wanted when a cursor on the result is refreshed. False when progress stopped it.
  virtual bool Execute(bool GenerateCursor, StringView ResultCursorName, bool ReadOnlyCursor, bool IndexedCursor,
                       TZDBCursor*& ResultCursor, bool& FoundChanges, bool ShowProgress);
  // Hook called while a temporary result table is being defined.
  virtual void InitializeResultTable(TZDBBaseTable& /*ResultTable*/) {}
  // The cursor on the result (null without a result table manager): on the source table for a live
  // result, its columns rebuilt for the select list; a read-only cursor on the result table
  // otherwise. The cursor takes one open of the result table manager of its own.
  virtual std::unique_ptr<TZDBLocalCursor> CreateResultCursor(StringView ResultCursorName, bool ReadOnlyCursor,
                                                              bool IndexedCursor);
  // True for the query of a view, whose result is made again whenever a cursor on it is refreshed.
  virtual bool IsViewQuery() const { return false; }

  // ---- RANGE ----
  // The first RANGE option of the query (arguments from 12 on), evaluated: start at least 1, end -1
  // without one. A query without RANGE keeps 1 and -1.
  void EvaluateRange();
  // The range from evaluated values (End: none for an open end).
  void SetRange(int64_t Start, std::optional<int64_t> End);
  int32_t GetStartRange() const { return FStartRange; }
  int32_t GetEndRange() const { return FEndRange; }
  int32_t GetLastMaxRows() const { return FLastMaxRows; }
  // The cursor's sequence range: the RANGE, with an open end as 2,147,483,647.
  void SetRangeOnCursor(TZDBCursor& Cursor) const;

  // ---- the source tables ----
  // Adds the manager unless it is there already, and reports it to OnReferencedTableManager.
  void AddReferencedTableManager(TZDBTableManager& TableManager);
  int32_t GetNumReferencedTableManagers() const { return FNumReferencedTableManagers; }
  int32_t GetReferencedTableManagersCapacity() const { return FReferencedTableManagersCapacity; }
  TZDBTableManager& GetReferencedTableManager(int32_t Index) const { return *FReferencedData[Index]; }
  // The sum of the sources' update counters, as they stand now.
  int32_t SumReferencedUpdateCounters() const;
  // Takes the current sum as the one the result was made from.
  void RecordUpdateCounter() { FUpdateCounter = SumReferencedUpdateCounters(); }
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  // True when a source reports a change of its files or the sum of the counters moved (the new sum
  // is then kept). The read lock each check leaves is released.
  bool CheckSources();
  TZDBReferencedTableManagerEvent OnReferencedTableManager;

  // ---- the result ----
  bool GetCreatingResult() const { return FCreatingResult; }
  bool GetResultCreated() const { return FResultCreated; }
  bool GetContinuingResult() const { return FContinuingResult; }
  bool GetExecutionPlanCopied() const { return FExecutionPlanCopied; }
  int32_t GetExecutionCount() const { return FExecutionCount; }
  // A prepared statement sets it back to 0 at each of its runs, so that a query run once per
  // execution runs again.
  void SetExecutionCount(int32_t Value) { FExecutionCount = Value; }
  bool GetAlwaysExecute() const {
    SettleExecutionRule();
    return FAlwaysExecute;
  }
  bool GetAlwaysExecuteOnce() const {
    SettleExecutionRule();
    return FAlwaysExecuteOnce;
  }
  bool GetAlwaysExecuteCursor() const {
    SettleExecutionRule();
    return FAlwaysExecuteCursor;
  }
  TZDBVirtualTableManager* GetResultTableManager() const { return FResultTableManager; }
  // Gives a new temporary result table its buffer limits, marks it as a result set and encrypts it
  // when the result must be.
  void InitializeTemporaryResultTable(TZDBBaseTable& Table) const;
  // A later execution, once a result exists: true when rows must be produced (the result emptied
  // when it is rebuilt, FContinuingResult set when a ranged result goes on from where it stopped),
  // for a live result whether a source changed.
  bool PrepareExistingResult(bool GenerateCursor);
  // Which parameters and clauses make a result made before be made again: read from the tokens at the
  // first ask, since a query executed once only (a plain query) never asks.
  void SettleExecutionRule() const;
  // Settles the result for one execution. First call: the shape of the result, then for a live
  // result the source table's manager (shared), for an insensitive one a new temporary result table
  // and its manager (exclusive); any failure gives back what was taken. Later calls:
  // PrepareExistingResult. True when rows must be produced.
  bool PrepareResultTable(bool GenerateCursor);
  // Frees the cursor last handed out, when its caller has not freed it and the result database still
  // lists it.
  void ReleaseResultCursor();
  // Frees the cursor last handed out as ReleaseResultCursor does, its live filter's mark on the
  // condition taken off first, and the live cursor kept to be handed out again. A live cursor handed
  // out earlier and still held by its caller stays; it carries this manager as its issuer
  // (TZDBLocalCursor::GetIssuer).
  void FreeLastCursor();
  // Closes the result table manager (not the result).
  void CloseResultTable();
  // Gives the result back: cursors still open on an insensitive result are freed, its manager is
  // closed and removed and its temporary table dropped (not a named one), or the table is left to the
  // database as a spare result; a live result's source manager is closed; the database open is
  // given back. Nothing when no result is held.
  void CloseResult();
  // The table reference value of the Index-th FROM table; null outside the list.
  TZDBCursorValue* GetSourceTable(int32_t Index) const;
  // A table given by the caller to receive the result (not owned); null for a temporary table.
  void SetNamedResultTable(TZDBBaseTable* Value, bool IncludeRows) {
    FNamedResultTable = Value;
    FIncludeNamedResultRows = IncludeRows;
  }
  bool GetLiveResult() const { return FLiveResult; }
  bool GetSingleRowResult() const { return FSingleRowResult; }
  TZDBLocalDatabaseManagerBase* GetResultDatabaseManager() const { return FResultDatabaseManager; }
  TZDBBaseTable* GetResultTable() const { return FResultTable; }
  TZDBLocalCursor* GetResultCursorReference() const { return FResultCursorReference; }
  int32_t GetResultIndex() const { return FResultIndex; }
  // Combinations of source rows that the last generation visited.
  int32_t GetVisitedCount() const { return FVisitedCount; }
  // This execution writes plan text (asked for, and the execution makes a cursor or is the right
  // operand of a set operation).
  bool GetGenerateExecutionPlan() const { return FGenerateExecutionPlan; }
  // The query is the right operand of a set operation (argument 1 carries the operator).
  bool IsSetOperand() const;

  // ---- where the conditions go and the join order (zdbquery_manager_filters.cpp) ----
  // The filters of an insensitive result, placed at the start of each generation that does not go on
  // from an earlier one: table filters from the conditions attached to each FROM table, the join
  // order (ReorderJoins unless NOJOINOPTIMIZE), join filters on the joined tables' cursors. Writes
  // the source part of the plan when this execution writes one. A query without FROM only writes
  // its "Result Set" block.
  void PlaceSourceFilters();
  // The join optimizer: makes a smaller table, reached by an inner join, drive the nested loop when
  // its joins are served at least as well by indexes (and, with JOINOPTIMIZECOSTS, the estimated
  // count does not grow). True when the order changed.
  bool ReorderJoins();
  using TZDBExecutionManager::ActivateTableFilters;
  using TZDBExecutionManager::DropTableFilters;
  // Activates the table filters of every FROM table whose compiled root has a level between the bounds.
  void ActivateTableFilters(int32_t FromLevel, int32_t ToLevel);
  // Drop every table filter, or join filter, still held in a filter object and clear the object.
  // Leave: at the end of the query's life (see TZDBExecutionManager::DropTableFilters).
  void DropTableFilters(bool Leave = false);
  // Leave: as for DropTableFilters, the filters are taken off the joined tables' cursors without
  // settling them or looking at their files (see TZDBLocalCursor::LeaveQueryFilter): whoever runs the
  // tree again refreshes and positions those cursors before a read.
  void DropJoinFilters(bool Leave = false);

  // ---- plan text (zdbquery_manager_plan.cpp) ----
  // The head: the title and note (not for a set-operation operand), the query as SQL, and the
  // "Source Tables" heading when the query has a FROM list. Clears the plan first.
  void WritePlanHead();
  // A continued execution: the rules and the cached-plan note before the text of the last plan.
  void WriteCachedPlanHead();
  // "<table>: <n> rows" of the Index-th FROM table, the count from Cursor.
  void WriteSourceTableLine(const TZDBExprToken& Table, TZDBCursor& Cursor);
  // The "Result Set" block of a live result on Cursor.
  void WriteLiveResultPlan(TZDBCursor& Cursor);
  // The "Result Set" block of an insensitive result.
  void WriteInsensitiveResultPlan();
  // The driver table and every join that is not a cross join, with its condition as SQL.
  void WriteJoinList();
  // The plan of the next query of a set operation, between rules, appended as it stands.
  void WriteMergedQueryPlan(StringView MergedPlan);
  // The visited count and the cache statistics of the result table's files.
  void WriteResultIOStatistics();
  // The closing lines: rows returned and seconds taken, or the aborted form.
  void WritePlanFoot(bool Completed);

  // ---- set operations, the scalar check and INTO (zdbquery_manager_merge.cpp) ----
  // Code 1011 when the cursor holds two or more rows and the query is a sub-query used as a single
  // value (not under IN, NOT IN, EXISTS, a derived table or another query).
  void CheckScalarResult(TZDBCursor& Cursor);
  // Each INTO target (argument 5), bound by evaluating it, takes the cursor's column of the same
  // position from the cursor's current row (NULL when the result is empty).
  void AssignIntoTargets(TZDBCursor& Cursor);
  // The next query of a set-operation chain (argument 10): run through its value (which merges the
  // rest of the chain into its own result first), its plan copied, and, when it completed, its result
  // merged into this one by the operator it carries. False when it did not complete.
  bool MergeNextQuery();
  // UNION (rows of Right not yet here added), UNION ALL (every row added), EXCEPT [ALL] (each row of
  // Right removes one equal row of this result), INTERSECT [ALL] (rows without an equal row in Right
  // removed). Rows are equal on every visible item, NULL equal to NULL. Runs within the result's
  // batch update.
  void MergeResult(TZDBQueryManager& Right, TZDBTokenOperator Operator);
  // Where the right operand's plan text joins this one.
  void CopyMergedQueryPlan(TZDBQueryManager& Right);

 protected:
  bool FWantLiveResult = false;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
  int32_t FStartRange = 1;
  int32_t FEndRange = -1;
  int32_t FLastMaxRows = -1;
  bool FLiveResult = false;
  bool FLiveOrderedResult = false;
  int32_t FLiveIndex = -1;
  // When a result made before is made again (see SettleExecutionRule); a subclass may ask for a run
  // once per run of its statement before they are settled.
  mutable bool FAlwaysExecute = false;
  mutable bool FAlwaysExecuteOnce = false;
  int32_t FExecutionCount = 0;
  mutable bool FAlwaysExecuteCursor = false;
  mutable bool FExecutionRuleSettled = false;
  bool FNoTableResult = false;
  bool FParamsResult = false;
  bool FGroupedResult = false;
  bool FOrderedResult = false;
  bool FDistinctResult = false;
  bool FMergedResult = false;
  bool FMergedInputResult = false;
  bool FSingleRowResult = false;
  bool FFunctionResult = false;
  // The index a MIN or MAX function result reads, as this execution settled the shape, and the table it
  // was found in; the generation takes it (null: not known, or settled by an earlier execution, whose
  // table's indexes may have changed since: looked up again).
  int32_t FFunctionIndex = -1;
  const TZDBVirtualTable* FFunctionIndexTable = nullptr;
  bool FRangedResult = false;
  bool FEncryptedResult = false;
  // The source table's manager (live) or the result table's (insensitive); not owned.
  TZDBVirtualTableManager* FResultTableManager = nullptr;
  // One select item of a live cursor: the position of the column it shows in the cursor's definitions
  // (-1: it shows none), and the type a computed item had when its column was made.
  struct TLiveItem {
    TZDBExprToken* Item;
    TZDBExprToken* Expression;
    int32_t Position;
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Length = 0;
    int32_t Scale = 0;
    int32_t Collation = 0;
  };
  // LiveDefinitions' definitions, the manager and its definition stamp they were made at, and the
  // shown items.
  std::shared_ptr<TZDBCursorDefinitions> FLiveDefinitions;
  // Whom the live cursors of this result leave their parts for (see
  // TZDBVirtualTableManager::KeepCursorParts); made with the first cursor that shares FLiveDefinitions.
  std::shared_ptr<TZDBCursorPartsOwner> FCursorPartsOwner;
  TZDBVirtualTableManager* FLiveDefinitionsManager = nullptr;
  uint64_t FLiveDefinitionsStamp = 0;
  std::vector<TLiveItem> FLiveItems;
  // What SetOriginInfo worked out for the column of each select item (by position) last time: the
  // origin, the table it names and reaches in one step, that table's manager's definition stamp then,
  // and the key flags found.
  struct TOriginInfo {
    String Origin;
    const TZDBVirtualTable* Table = nullptr;
    uint64_t Stamp = 0;
    bool Key = false;
    bool Unique = false;
  };
  std::vector<TOriginInfo> FOriginInfos;
  // The last CheckSources looked at the files of the live result's own table, one that no loader
  // fills (see SetUpLiveFilter).
  bool FResultSourceLooked = false;
  // The one FROM table of a query without joins was refreshed, and its filters activated, just now
  // under the execution's read hold: the walk's first move need not look again (see
  // PlaceSourceFilters). Taken by that move.
  bool FSourceJustLooked = false;
  bool FCreatingResult = false;
  bool FResultCreated = false;
  bool FContinuingResult = false;
  // The last filling of the result ended in an error: its rows are a fragment, never to be reused as
  // an incomplete result that a passed-back cursor reads (a set operand's or sub-query's would
  // otherwise stand as its result at the next run).
  bool FResultFailed = false;
  int32_t FUpdateCounter = 0;
  // The sources are held in place while there are ReferencedTableManagersDelta at most (a query most
  // often reads one or two tables, and a statement that is not prepared makes its manager at every
  // execution); beyond that they move to the vector. FReferencedData points at whichever holds them.
  std::array<TZDBTableManager*, ReferencedTableManagersDelta> FReferencedInline{};
  TZDBReferencedTableManagers FReferencedTableManagers;
  TZDBTableManager** FReferencedData = FReferencedInline.data();
  int32_t FReferencedTableManagersCapacity = 0;
  int32_t FNumReferencedTableManagers = 0;
  bool FGenerateExecutionPlan = false;
  bool FExecutionPlanCopied = false;
  // One open of it is held while a result exists.
  TZDBLocalDatabaseManagerBase* FResultDatabaseManager = nullptr;
  // The temporary result table (insensitive results); owned by the database's temporary tables.
  TZDBBaseTable* FResultTable = nullptr;
  TZDBBaseTable* FNamedResultTable = nullptr;
  bool FIncludeNamedResultRows = false;
  // The cursor last handed out, while its caller has not freed it: every one but a view query's tells
  // this manager when it goes (TakeBack), so that a pointer held here is always to a living cursor,
  // never to one freed whose memory and handle a later cursor took.
  TZDBLocalCursor* FResultCursorReference = nullptr;
  // The live cursor last handed out, freed by its caller and kept for the next execution, and what the
  // last live cursor was handed out with: the parked one serves only while a new one would be the same.
  std::unique_ptr<TZDBLocalCursor> FParkedCursor;
  // The cursor last handed out comes back to this manager when freed (see TakeBack); parkable: it is a
  // live one made over the shared definitions, which may serve the next execution.
  bool FResultCursorRecycled = false;
  bool FResultCursorParkable = false;
  struct THandedCursor {
    bool Indexed = false;
    bool ReadOnly = false;
    bool Synchronized = false;
    int32_t ActiveIndex = -1;
    int32_t LiveIndex = -1;
    // An insensitive result's cursor over the result's shared definitions, showing its columns as
    // mapped by default: it may be kept with the result (see KeepLastCursor).
    bool Keepable = false;
    // A live cursor through the view that is the result's source (see ParkableThroughView).
    bool ThroughView = false;
  } FHandedCursor;
  // The live cursor last handed out through a view: the items it shows, and the definition stamp of
  // the table manager under the view, as its definitions were made.
  std::vector<TLiveItem> FViewCursorItems;
  uint64_t FViewCursorStamp = 0;
  // The shown columns MapLiveColumns gave the live cursor last handed out, as it left them: a parked
  // cursor whose columns still are these shows what mapping them again would show.
  struct TMappedColumn {
    const TZDBCursorColumn* Column = nullptr;
    int32_t ID = 0;
    String Name;
    String InternalName;
    String Description;
    bool Hidden = false;
    bool ReadOnly = false;
    bool SystemObject = false;
    bool Temporary = false;
    bool TemporaryForSession = false;
    int32_t SourceID = 0;
    const TZDBColumn* Source = nullptr;
  };
  std::vector<TMappedColumn> FMappedColumns;
  int32_t FResultIndex = -1;
  int32_t FVisitedCount = 0;
  // Work rows of one generation: a new row of the result table and the values bound to it, and a
  // second row into which rows of the result are read for comparison.
  std::unique_ptr<TZDBRowsetRow> FResultRow;
  std::unique_ptr<TZDBRowsetRowValues> FResultRowValues;
  std::unique_ptr<TZDBRowsetRow> FResultCompareRow;
  std::unique_ptr<TZDBRowsetRowValues> FResultCompareRowValues;
  // The result's table manager the work rows belong to, found once for the rows written through them.
  TZDBTableManager* FWorkManager = nullptr;
  // The result table's columns stamp as the work rows were made, which the parts they leave bear.
  uint64_t FWorkPartsStamp = 0;
  // Per select item, the stored value of the source row that a plain column reference reads, found at
  // the first row of a generation: the FROM tables' active rows stay the same objects for the whole
  // walk, so every later row assigns it without evaluating the reference again. Null for any other item.
  std::vector<const TZDBValue*> FItemSources;
  bool FItemSourcesFound = false;
  // Every select item has its stored value above and the work row has no other column but the RowID
  // one, each a stored value: EvaluateAllItems then needs no reset of the values before it copies.
  bool FItemsAllSourced = false;
  // Per select item of such a row, how CopyAllItemSources copies its stored value where the row goes
  // in as an image, found by its first copy (at the second row): the slots keep their places in their
  // images.
  struct TItemSlotCopy {
    // 0: by the value's assignment; TextSlotCopy: Unicode text; else the bytes of a fixed-width value.
    uint8_t Copy = 0;
    bool Varying = false;
    // The source's slot in its row's image, and the column's in the work row's.
    int32_t From = 0;
    int32_t To = 0;
    int32_t SlotSize = 0;
    // The most units of a text the value reads: its column's length, cut to its slot's room.
    int32_t Units = 0;
  };
  std::vector<TItemSlotCopy> FItemSlotCopies;
  // The result's table took its rows as images when the work rows were made (TakesBatchImages):
  // InsertResultRow puts them in so while every index still owes its keys.
  bool FInsertsImages = false;
  // The keys of a distinct result's rows as its generation held them in memory, kept for the merge of
  // a UNION that follows the generation at once; null otherwise.
  std::unique_ptr<TZDBResultRowKeys> FResultKeys;

  // ---- generation paths (zdbquery_manager_generate.cpp) ----
  // The result table's manager; a run-time error while the result has none.
  TZDBTableManager& ResultManager() const;
  // The number of the result table's index Which names; -1 when it has none.
  int32_t ResultIndexNamed(TZDBResultIndex Which) const;
  // Makes the work rows over the result table and binds FContext's result row to them; FreeWorkRows
  // gives them back (also when they were never made).
  void CreateWorkRows();
  void FreeWorkRows();
  // The duplicate test: true when no row of the result equals the work row's values on every visible
  // select item (NULL equals NULL). The row is searched in FResultIndex; a key that leaves items out
  // (it holds the first 128 at most) is only a candidate, confirmed on the remaining items, and every
  // row sharing the key is tried. With CopyFound the duplicate found is copied into the work row.
  bool IsNewRow(bool CopyFound);
  // Inserts the work row into the result; writes back a work row read from the result.
  void InsertResultRow();
  void UpdateResultRow();

 private:
  // Settles the shape flags from the catalog's analysis of the query.
  void SettleResultShape();
  // The base table the first FROM table's cursor reads, which is the one the catalog would find by
  // its name; null for a view, a derived table or a table not open yet, which the catalog looks up.
  TZDBVirtualTable* OpenSourceTable() const;
  // Every visible select item is a plain column reference or an expression the live cursor can
  // compute from the row it stands on. Other items (sub-queries, user-defined functions, items that
  // read no column of the table) need an insensitive result.
  bool SelectsLiveItemsOnly() const;
  void OpenLiveResult();
  void CreateInsensitiveResult();
  // The generation of an insensitive result by the nested-loop walk of the FROM tables (the plain
  // and ordered path); Continue turns false when progress stops it. Then, when the generation
  // completed, runs in the result's batch update after it (the merge of a set operation).
  void GenerateResult(bool WantProgress, bool& Continue, const std::function<void()>& Then);
  // Before a result is made from nothing: every index of its table owes its keys
  // (TZDBTableManager::OweIndexKeys), built when something first reads the index.
  void OweResultIndexKeys(TZDBTableManager& Manager);
  void EvaluateAllItems();
  // EvaluateAllItems' copy of every item from its source (FItemsAllSourced); false, having done
  // nothing, where the values must be cleared first.
  bool CopyAllItemSources();
  // How an item's stored value is copied into its column (FItemSlotCopies), taken from the images the
  // two are bound to now; and the copy itself into the work row's Image, false, having done nothing,
  // where the value's assignment must do it.
  static constexpr uint8_t TextSlotCopy = 255;
  static TItemSlotCopy SlotCopyOf(const TZDBValue& From, const TZDBRowValue& To);
  static bool CopySlot(const TItemSlotCopy& Copy, const TZDBStaticRowValue& From, TZDBMemoryStream& Image);
  // The nested-loop walk of the FROM tables: from the driver's first row, or on from where the last
  // walk stopped when the execution continues a result. Each combination counts as visited; OnRow
  // runs for those that pass the remaining WHERE condition. Stop, asked before each combination,
  // ends the walk early (the walk still counts as complete).
  void WalkSourceRows(bool WantProgress, bool& Continue, const std::function<bool()>& Stop,
                      const std::function<void()>& OnRow);
  // The paths of a table-less, grouped, distinct or single-row result; false for any other shape,
  // which the plain or ordered walk makes.
  bool GenerateShapedResult(bool WantProgress, bool& Continue);
  void GenerateTablelessResult();
  void GenerateGroupedResult(bool WantProgress, bool& Continue);
  void GenerateDistinctResult(bool WantProgress, bool& Continue);
  // Whether the keys of the result's rows may be held in memory (FromNothing: by a generation, which
  // must then start from an empty result), and their columns: the work row's items at Positions, each
  // under the collation of the index numbered IndexNumber where the index holds it (that of the
  // result column otherwise).
  bool KeysHeldInMemory(int32_t IndexNumber, const std::vector<int32_t>& Positions,
                        std::vector<TZDBResultRowKeys::TColumn>& Columns, bool FromNothing);
  // A sort that presorts the rows of an ordered walk for the result's "__OrderBy" index; null when
  // the result has another index than that and the system key on the RowID, large objects (which
  // live outside the row image) or key columns the sort does not compare as the index does.
  std::unique_ptr<TZDBResultRowSort> OrderedRowSort() const;
  // The ordered walk's rows: each visited row evaluated and put into the result, through Sort when
  // there is one.
  void WalkOrderedRows(bool WantProgress, bool& Continue, std::unique_ptr<TZDBResultRowSort> Sort);
  // The positions of the result's visible columns (after the system column), as the work row holds them.
  std::vector<int32_t> VisibleResultColumns() const;
  void GenerateSingleRowResult(bool WantProgress, bool& Continue);
  // COUNT(*) from the driver's row count, MIN or MAX from one filtered positioning on the index led
  // by the column; false when the query has joins or a remaining WHERE, which the walk must see.
  bool GenerateFunctionResult();
  // Select items that refer to no other select item (aggregates collect into the work row); with
  // ConstantOnly those that also refer to no column; with SkipAggregates those without aggregates.
  void EvaluatePlainItems(bool ConstantOnly, bool SkipAggregates);
  // Items that refer to other select items, for every result row, HAVING over every row, and for a
  // grouped DISTINCT query the removal of rows equal to another.
  void PostProcessResult();
  // Deletes the result row read into the work row.
  void DeleteWorkRow(int32_t Number);
  void RemoveDuplicateRows();
  // The cost of Table as the driver of its joins (AsDriver) or as a join target whose level and count
  // its join filter gave: OptimizeType combined with the levels its join targets reach, and with
  // Costs OptimizeCount multiplied by the sum of their counts.
  void CostJoins(TZDBExprToken& Table, bool Costs, bool AsDriver);
  // The filter of a live result on a newly made live cursor. Looked: this execution's source check
  // looked at the cursor's table a moment before (FResultSourceLooked), and the activation does not
  // look again. True when the filter was activated: the execution's move to the first row then need
  // not look either (see TZDBLocalCursor::FirstAfterActivation).
  bool SetUpLiveFilter(TZDBLocalCursor& Cursor, bool Looked);
  // Activates again the live filter the first attached condition holds, on a cursor made earlier.
  void ReactivateLiveFilter(TZDBLocalCursor& Cursor);
  // The live cursor's columns for the select list (descriptions, origins, computed columns); Items
  // gets the columns the cursor shows.
  void BuildLiveColumns(TZDBLocalCursor& Cursor, std::vector<TLiveItem>& Items);
  // The cursor reads the live result: over its table manager, or through the view whose manager it
  // is, the last view the cursor was opened through.
  bool ReadsLiveResult(const TZDBLocalCursor& Cursor) const;
  // A new live cursor through the stored view that is the result's source may be parked for the next
  // execution as one over a table is: the views left it the one layer a table's cursor has (none has a
  // condition or a range of its own to place again), and nothing but its table's definitions and the
  // select items shapes its definitions, the views staying open with it. Each execution over a derived
  // table makes its cursor anew.
  bool ParkableThroughView(const TZDBLocalCursor& Cursor) const;
  // The select items are still those Items were made for, a computed one of the same type.
  bool ItemsAsMade(const std::vector<TLiveItem>& Items) const;
  // What BuildLiveColumns does to the definitions of a live cursor over Table; Items gets the columns
  // the cursor shows.
  void BuildLiveDefinitions(TZDBColumns& Columns, TZDBVirtualTable& Table, std::vector<TLiveItem>& Items);
  // The key flags of the column of the Item-th select item, whose origin was just set, over Table
  // (TZDBColumn::SetOriginConstraintInfo); taken from FOriginInfos while nothing they came from changed.
  void SetOriginInfo(TZDBColumn& Column, TZDBVirtualTable& Table, int32_t Item);
  // The cursor's shown columns, one per item.
  void MapLiveColumns(TZDBLocalCursor& Cursor, const std::vector<TLiveItem>& Items);
  // MapLiveColumns for the live cursor handed out (a new one, or the parked one whose caller changed
  // its shown columns), remembered in FMappedColumns.
  void MapHandedColumns(TZDBLocalCursor& Cursor, const std::vector<TLiveItem>& Items);
  // The cursor's shown columns as they are now, in FMappedColumns.
  void RememberMappedColumns(const TZDBLocalCursor& Cursor);
  // The cursor's shown columns are still those FMappedColumns holds, each as it was made.
  bool ShowsMappedColumns(const TZDBLocalCursor& Cursor) const;
  // The definitions every live cursor of this query over Manager shares, made again when the table's
  // definitions or the select items changed since they were made; null when Manager is not a table's.
  // Handed as the query's own pointer: the check of a parked cursor compares it at every execution,
  // where a copy would count a reference up and down again.
  const std::shared_ptr<TZDBCursorDefinitions>& LiveDefinitions(TZDBVirtualTableManager& Manager);
  // The text of a computed item with its column references named as the cursor's columns, unqualified.
  String CursorExpressionText(const TZDBExprToken& Expression, const TZDBColumns& Columns) const;
  // FromTablesOnly: the query has no sub-query and no set operation, so that only its FROM tables
  // are looked at.
  void CollectReferencedTableManagers(bool FromTablesOnly);
  // A table the query reads from, directly or through a sub-query, view or later query of its chain,
  // is encrypted.
  bool ReadsEncryptedTable() const;
  // The base tables below Node: a table reference's own (not a derived table's), and every table
  // that a sub-query or a set-operation operand below it depends on.
  void AddReferencedTables(TZDBExprToken* Node);
  void MergeRows(TZDBQueryManager& Right, TZDBTokenOperator Operator, TZDBTableManager& Manager,
                 TZDBTableManager& Other, int32_t CharacterSet);
  // Frees every cursor of the result database that reads the insensitive result's table.
  void FreeResultCursors();
  // Takes over a spare result of the database (see TZDBQueryResultTableManager): emptied, its open
  // becomes the one this query holds. A failure drops the spare.
  void AdoptSpareResult(TZDBLocalDatabaseManagerBase& Database, TZDBQueryResultTableManager& Spare);
  // Leaves the insensitive result, its cursors freed, to the database as a spare instead of dropping
  // it; false when it does not qualify (still filling, failed, opened elsewhere, large, enough spares).
  bool ParkResult(TZDBLocalDatabaseManagerBase& Database);
  // The cursor last handed out on the insensitive result, when its caller left it to this query and it
  // is still as it was handed out, parked and kept by the result, to go spare with it (see
  // TZDBQueryResultTableManager::KeepCursor); it is dropped with the result otherwise.
  void KeepLastCursor(TZDBQueryResultTableManager& Result);
  // The cursor the result keeps, in use again as this execution's new cursor on it; null (the kept one
  // destroyed) when a new cursor would differ from it: another name, indexed state or definitions, or
  // a table whose rows or indexes are no longer those it was made for.
  std::unique_ptr<TZDBLocalCursor> TakeUpKeptCursor(TZDBQueryResultTableManager& Result, StringView ResultCursorName,
                                                    bool Indexed);
  // Makes the cursor the one last handed out.
  void AttachResultCursor(TZDBLocalCursor& Cursor);
  // The live cursor last handed out, freed by its caller: kept (parked) when it is still as it was
  // handed out, to be handed out again by the next execution (see TZDBLocalCursor::Park).
  bool TakeBack(TZDBLocalCursor& Cursor) noexcept override;
  // The parked cursor in use again for this execution's new cursor; null (the parked one destroyed)
  // when a new cursor would differ from it: another table manager, definitions, index, class, name or
  // read-only state.
  std::unique_ptr<TZDBLocalCursor> ReuseParkedCursor(StringView ResultCursorName, bool ReadOnlyCursor, bool Indexed);
  // Destroys the parked cursor (before the result it holds an open of is closed), the condition's mark
  // of the live filter that goes with it taken off.
  void DropParkedCursor();
  // The live filter's mark on the first FROM table's condition taken off.
  void ClearLiveFilterMark();
  // The cursor last handed out no longer comes back to this manager when freed.
  void ForgetRecycledCursor();
  // The parts the result's cursors left are freed, and cursors still held leave none from now on.
  void DropCursorParts();
};

}  // namespace zdb

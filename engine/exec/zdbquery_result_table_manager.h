#pragma once
// TZDBQueryResultTableManager: the table manager of the temporary table into which a query writes an
// insensitive result. Its update counter is the sum of the query's source tables' counters, so a
// cursor on the result sees a change whenever a source changed; a refresh of such a cursor (or any
// refresh of a view's result) makes the query run again.
//
// A result table that a caller named and owns has no query: it behaves as a plain table manager for
// its counter, and never reports changes.
//
// States of a temporary result: attached (its query holds the manager's first open and fills or
// reads the table) and spare (its query let it go; the table stays among the database's temporary
// tables and the manager keeps that one open, so that the next query of the same definition in the
// database takes the table over, emptied, instead of making an equal one and dropping this). A spare
// has no query and no open but its own and that of the cursor it may keep (the last one its query
// handed out, parked, for the next query to hand out again); the database's own close drops it as
// any temporary table, the kept cursor first. TZDBQueryManager::ParkResult and AdoptSpareResult move
// between the states.
//
// Not thread-safe: the result table is private to its session.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/storage/zdbtable_manager.h"

namespace zdb {

class TZDBCatalog;
class TZDBCursorDefinitions;
class TZDBLocalCursor;
class TZDBQueryManager;
struct TZDBResultTablePlan;

// The indexes a result's plan names, by which its query reads or searches the result: "__OrderBy",
// "__Distinct" and "__GroupBy".
enum class TZDBResultIndex : int32_t { OrderBy, Distinct, GroupBy };
// The name of the index.
StringView ResultIndexName(TZDBResultIndex Which);

class TZDBQueryResultTableManager : public TZDBTableManager {
 public:
  TZDBQueryResultTableManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBBaseTable& TableToManage);
  // The kept cursor goes first, while the files it reads through are still open.
  ~TZDBQueryResultTableManager() override;

  TZDBQueryManager* GetQueryManager() const { return FQueryManager; }
  // Not owned; the query attaches itself after opening the manager.
  void SetQueryManager(TZDBQueryManager* Value) { FQueryManager = Value; }

  // ---- spare state ----
  bool GetSpare() const { return FSpare; }
  // What the table was made from (see the unit below): none for a result no other may take over.
  bool HasDefinition() const { return FDefinition != nullptr; }
  // The table was made from Plan in Catalog, encrypted or not as given.
  void SetDefinition(const TZDBCatalog& Catalog, const TZDBResultTablePlan& Plan, bool Encrypted);
  // Whether the table was made from that definition: a new result of it may take the table over.
  bool MadeFrom(const TZDBCatalog& Catalog, const TZDBResultTablePlan& Plan, bool Encrypted) const;
  void SetSpare(bool Value) { FSpare = Value; }
  // When it last became a spare, on a running count of the process: the oldest makes room first.
  uint64_t GetSpareSince() const { return FSpareSince; }
  void SetSpareSince(uint64_t Value) { FSpareSince = Value; }

  // The column and index definitions that the cursors on the result share instead of each copying
  // the table's: made at the first cursor, and again once the manager's definition stamp moved. They
  // outlive a query that lets the result go, for the queries that take the spare over.
  std::shared_ptr<TZDBCursorDefinitions> CursorDefinitions();
  // Whom the cursors on the result leave their parts for (see TZDBVirtualTableManager::KeepCursorParts):
  // the result itself, so that the next cursor on it, of the same query or of one that takes the spare
  // over, starts from the navigators and filter layer the last one left instead of making them again.
  const std::shared_ptr<TZDBCursorPartsOwner>& CursorPartsOwner();
  // The number of the table's index Which names (-1 when it has none), looked up once while the
  // manager's definition stamp stays: every execution of a query asks for the indexes of its result,
  // and a spare table serves query after query.
  int32_t ResultIndexNumber(TZDBResultIndex Which);

  // ---- the cursor kept with the result ----
  // A cursor on the result that its query handed out and parked (see TZDBLocalCursor::Park) as it let
  // the result go, Indexed as it was asked for; the next query that takes the result over hands it out
  // again where a new cursor would be the same. It holds one open of the manager, and goes before the
  // files close.
  void KeepCursor(std::unique_ptr<TZDBLocalCursor> Cursor, bool Indexed);
  bool HasKeptCursor() const { return FKeptCursor != nullptr; }
  // The kept cursor, no longer kept (null when none), and whether it was asked for indexed.
  std::unique_ptr<TZDBLocalCursor> TakeKeptCursor(bool& Indexed);
  // The opens of the manager but for the kept cursor's.
  int32_t GetUseCountBesidesKeptCursor() const { return GetUseCount() - (FKeptCursor ? 1 : 0); }
  // The kept cursor goes before the files do.
  void CloseObject() override;

  // The table's own counter while the query fills it or when no query is attached; otherwise the sum
  // of the counters of every table the query reads, taken now.
  int32_t GetUpdateCounter() override;
  // Runs the query again (no cursor wanted) when one is attached and not filling the table, and the
  // refresh is a manual one or the query is a view's; true when the result was made again.
  bool CheckForChanges(bool ManualRefresh) override;
  // The same check: a result's change is its query's, never a first look at the files.
  bool CheckForChangesBeforeReads(bool ManualRefresh) override { return CheckForChanges(ManualRefresh); }

 private:
  void DropKeptCursor() noexcept;

  TZDBQueryManager* FQueryManager = nullptr;
  std::shared_ptr<TZDBCursorDefinitions> FCursorDefinitions;
  uint64_t FCursorDefinitionsStamp = 0;
  int32_t FResultIndexNumbers[3] = {-1, -1, -1};
  uint64_t FResultIndexNumbersStamp = 0;
  std::shared_ptr<TZDBCursorPartsOwner> FCursorPartsOwner;
  bool FSpare = false;
  uint64_t FSpareSince = 0;
  struct TDefinition;
  std::unique_ptr<TDefinition> FDefinition;
  std::unique_ptr<TZDBLocalCursor> FKeptCursor;
  bool FKeptCursorIndexed = false;
};

// Every field of every column and index of the two plans is the same.
bool SameResultPlan(const TZDBResultTablePlan& A, const TZDBResultTablePlan& B);
// Visits the spare results of the database (engine temporary tables of the Default schema whose
// manager is a spare) until Visit returns true.
void ForEachSpareResult(TZDBLocalDatabaseManagerBase& Database,
                        const std::function<bool(TZDBQueryResultTableManager& Spare)>& Visit);
// The spare results the database keeps now.
int32_t SpareResultCount(TZDBLocalDatabaseManagerBase& Database);
// The tables ForEachSpareResult looks at (those among which the spares are), whether spares or not:
// counted without looking at any of them.
int32_t SpareResultRoom(TZDBLocalDatabaseManagerBase& Database);

// The table manager a database makes for a table: a result table manager for a table marked as a
// result set, a plain one otherwise.
std::unique_ptr<TZDBTableManager> CreateLocalTableManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                          TZDBBaseTable& Table);

}  // namespace zdb

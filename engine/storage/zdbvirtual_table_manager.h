#pragma once
// The abstract open table: the common base of the table manager (a base table over its four files)
// and the view manager (an updatable view that forwards to its base table). Cursors, statements and
// the loading of updates reach rows only through it.
//
// What this class builds itself: cursor creation, the row operations Insert, Update and Delete with
// their read-only and privilege checks, the row lock around an update or delete, the BEFORE, AFTER
// and ERROR triggers with the old row they see, and the row-level errors. Every other operation is
// the descendants' (pure virtual here, or a default that does nothing).
//
// Row operations, as a caller sees them:
//   Insert   CheckReadOnly, insert privilege; passes of BEFORE triggers, InsertRow, AFTER triggers
//   Update   CheckReadOnly, update privilege; nothing modified: false, nothing else; row lock
//            (optimistic sessions: LockAndRefresh, which may take a new lock; pessimistic: Refresh);
//            trigger state of the old row; passes of BEFORE, UpdateRow, AFTER; then the trigger state
//            and a lock taken here are released, also on failure
//   Delete   as Update with the delete privilege, always LockAndRefresh (detecting modified rows),
//            no new row
// A pass that raises an engine error goes to the event's ERROR triggers when the table has any: none
// ran, the error goes on; one aborted, the call ends; else the error is dropped and the call ends,
// or starts a new pass when a trigger asked for a retry. Retry and Aborted start false on each pass.
//
// Triggers run as the configuration's System user, under the manager's own evaluator context with
// the row operation and (ERROR triggers) the exception set, the routine's old and new row variables
// bound to the rows. A trigger that fails is logged by the session (function code 153) and its error
// goes on.
//
// Not thread-safe: one session uses a manager at a time.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbrowvalues.h"
#include "engine/foundation/zdbcommon_stack.h"
#include "engine/storage/zdbschema_object_manager.h"

namespace zdb {

class EZDBException;
class TZDBBlobManager;
class TZDBIndexManager;
class TZDBMemoryStream;
class TZDBPublishedUpdatesManager;
class TZDBRowsetManager;
class TZDBRowsetRow;
class TZDBRowsetRowValues;
class TZDBVirtualTableManager;
struct TZDBLocalCursorParts;

// Whom the parts a cursor leaves are kept for (see TZDBVirtualTableManager::KeepCursorParts): a
// prepared query holds one while it has a result; its cursors only refer to it, so that a cursor the
// caller frees after the query has gone leaves nothing.
struct TZDBCursorPartsOwner {};

// Function code of a failed trigger in the session's event log.
inline constexpr int32_t ZDB_FUNCTION_EXECUTE_TRIGGER = 153;

// The events of the trigger lists (FIXED values: the loading of updates passes them on).
enum TZDBTriggerEvent : int32_t { teInsert = 0, teUpdate = 1, teDelete = 2, teLoad = 3 };

// The old row that the triggers of one update or delete see: the columns any trigger of the table
// reads as old row, copied from the stored row before the change.
class TZDBTriggerState {
 public:
  explicit TZDBTriggerState(TZDBVirtualTableManager& Manager);
  ~TZDBTriggerState();
  TZDBTriggerState(const TZDBTriggerState&) = delete;
  TZDBTriggerState& operator=(const TZDBTriggerState&) = delete;

  TZDBRowsetRow& GetOldRow() const { return *FOldRow; }
  TZDBRowsetRowValues& GetOldRowValues() const { return *FOldRowValues; }
  // The stored row, held only during Initialize.
  TZDBRowsetRow* GetTriggerRow() const { return FTriggerRow; }
  TZDBRowsetRowValues& GetTriggerRowValues() const { return *FTriggerRowValues; }

  // Fetches the stored row, copies the referenced old-row columns and releases the row (also on
  // failure).
  void Initialize(int32_t ExistingRowNumber);

 private:
  TZDBVirtualTableManager& FManager;
  std::unique_ptr<TZDBRowsetRow> FOldRow;
  std::unique_ptr<TZDBRowsetRowValues> FOldRowValues;
  TZDBRowsetRow* FTriggerRow = nullptr;
  std::unique_ptr<TZDBRowsetRowValues> FTriggerRowValues;
};

class TZDBVirtualTableManager : public TZDBSchemaObjectManager {
 public:
  TZDBVirtualTableManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBVirtualTable& TableToManage);
  ~TZDBVirtualTableManager() override;

  TZDBVirtualTable& GetVirtualTable() const { return FVirtualTable; }
  // The current trigger state (null outside an update or delete of a table with triggers).
  TZDBTriggerState* GetTriggerState() const { return FTriggerState.get(); }
  int32_t GetSavedTriggerStateCount() const { return FTriggerStates ? FTriggerStates->GetCount() : 0; }

  // Changes whenever the definitions a cursor copies from the manager may have changed (the table
  // opened or closed, an index made, changed or dropped); never the same value for two managers, so
  // that whoever keeps a copy of them made at one stamp knows it is still the table's.
  uint64_t GetDefinitionStamp() const { return FDefinitionStamp; }
  // Definitions for the next local cursor made on this manager to share in place of a copy of the
  // table's: its creator built them from the table's at the current stamp, and maps the cursor's
  // shown columns itself (CreateCursor maps none). The cursor takes them.
  void OfferCursorDefinitions(std::shared_ptr<TZDBCursorDefinitions> Definitions) {
    FOfferedDefinitions = std::move(Definitions);
  }
  std::shared_ptr<TZDBCursorDefinitions> TakeCursorDefinitions() { return std::move(FOfferedDefinitions); }
  // A new stamp: to be called whenever the table's definitions change under the open manager. The
  // cursor parts kept are dropped: they were made for the definitions as they were.
  void RenewDefinitionStamp();

  // ---- the parts a prepared query's cursors leave ----
  // A query executed again makes a new cursor each time, and its caller mostly frees the last one
  // before: what that cursor made for its rows (its filter layer, with the query's filter over the
  // statement's own condition) serves the next one instead of being freed and made again. The next
  // local cursor made on this manager belongs to the owner offered; a cursor that belongs to an owner
  // takes, as it is made, what that owner's last cursor left, and leaves its own parts here when it
  // goes, back in the state they were made in. One set is kept per owner. Parts belong to the
  // definitions they were made at: a new stamp, and the table's files going, drop them all; the owner
  // drops its own when its result goes.
  void OfferCursorPartsOwner(const std::shared_ptr<TZDBCursorPartsOwner>& Owner) { FOfferedPartsOwner = Owner; }
  std::weak_ptr<TZDBCursorPartsOwner> TakeCursorPartsOwner() { return std::move(FOfferedPartsOwner); }
  // Parts of a cursor made at the present stamp: those of an earlier one are not offered.
  void KeepCursorParts(const TZDBCursorPartsOwner& Owner, std::unique_ptr<TZDBLocalCursorParts> Parts);
  // Null when the owner has none kept.
  std::unique_ptr<TZDBLocalCursorParts> TakeCursorParts(const TZDBCursorPartsOwner& Owner);
  // The owner's parts (every owner's when null) freed.
  void DropCursorParts(const TZDBCursorPartsOwner* Owner);
  size_t GetKeptCursorPartsCount() const { return FKeptCursorParts.size(); }

  // ---- the slots after those of the schema object manager, in order ----
  // A cursor over the table: read-only when asked or when the table is; indexed on its first primary
  // key (no index when it has none); its default columns mapped unless it shares offered definitions.
  // A failure frees the cursor.
  virtual std::unique_ptr<TZDBCursor> CreateCursor(const String& CursorName, bool ReadOnly, bool Indexed,
                                                   bool Exclusive);
  // The four table files (null while they do not exist).
  virtual TZDBRowsetManager* GetRowsetManager() const = 0;
  virtual TZDBIndexManager* GetIndexManager() const = 0;
  virtual TZDBBlobManager* GetBlobManager() const = 0;
  virtual TZDBPublishedUpdatesManager* GetPublishedUpdatesManager() const = 0;
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetPhysicalRowCount() = 0;
  virtual int32_t GetRowSize() = 0;
  virtual int32_t GetUpdateCounter() = 0;
  virtual int32_t GetBatchSize() = 0;
  virtual bool GetEncrypted() const = 0;
  virtual TZDBColumns& GetColumns() const = 0;
  virtual TZDBIndexes& GetIndexes() const = 0;
  // The token trees of every trigger's condition and routine (nothing under maintenance).
  virtual void InitializeTriggers();
  virtual void ResetTriggers();
  // 1005, 1006, 1007, 1008, 1010 with the table's type name and name.
  [[noreturn]] virtual void LockRowError() const;
  [[noreturn]] virtual void UnlockRowError() const;
  [[noreturn]] virtual void RowDeletedError() const;
  [[noreturn]] virtual void RowModifiedError() const;
  [[noreturn]] virtual void RowNotVisibleError() const;
  // 403 naming the operation.
  [[noreturn]] virtual void ReadOnlyError(StringView Operation) const;
  virtual void AssignDefaultValues(TZDBRowValues& /*RowValues*/) {}
  // The raw row changes with constraint enforcement. KeepExistingValues keeps the RowID already in
  // the values and logs nothing for publishing.
  virtual void InsertRow(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                         int32_t& NewRowUpdateCounter, bool KeepExistingValues) = 0;
  virtual void UpdateRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                         int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) = 0;
  virtual void DeleteRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                         int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) = 0;
  // True when another process changed the files; leaves the read lock held (see the table manager).
  virtual bool CheckForChanges(bool ManualRefresh) = 0;
  // The same check for a caller whose every read reports found changes (a cursor's change loop): a
  // table whose files nobody wrote since they were last seen takes its read lock only when a read
  // must go to a file, and a write found then is reported by that read. The caller releases the read
  // lock as after CheckForChanges.
  virtual bool CheckForChangesBeforeReads(bool ManualRefresh) { return CheckForChanges(ManualRefresh); }
  virtual void BeginBatchUpdate() = 0;
  virtual void FlushBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void AbortBatchUpdate() = 0;
  virtual void Flush() = 0;
  // The row check: 1007 when the row is gone or holds another version, 1008 when it was modified
  // (detected as the session's setting and the two flags say).
  virtual void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
                       bool ForceRowModifiedCheck) = 0;
  // Locks the row for RowOwner, then the row check; true when a new lock was taken (the caller
  // releases it after its change).
  virtual bool LockAndRefresh(void* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                              bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool KeepTransactionLock) = 0;
  virtual void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) = 0;
  virtual void Unlock(int32_t RowNumber) = 0;
  virtual void UnlockAll(void* LockOwner) = 0;
  // Row buffers of the rows file: every row fetched with GetRow goes back with PutRow.
  virtual std::unique_ptr<TZDBRowsetRow> CreateNewRow() = 0;
  virtual TZDBRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) = 0;
  virtual void PutRow(TZDBRowsetRow* Row) = 0;
  virtual bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) = 0;
  virtual void BeginAlterIndex(int32_t IndexNumber) = 0;
  virtual bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) = 0;
  virtual void CancelAlterIndex(int32_t IndexNumber) = 0;
  virtual bool DropIndex(int32_t IndexNumber, bool CreateBackup) = 0;
  virtual bool Empty(bool /*IgnoreConstraints*/) { return true; }
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream,
                              bool Decompress) = 0;
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream,
                               int32_t BlobCompression, int32_t& CompressedSize) = 0;
  virtual void ReadPublishedUpdatesStream(int32_t& BlockNumber, TZDBMemoryStream& PublishedUpdatesStream,
                                          bool Decompress) = 0;
  virtual void WritePublishedUpdatesStream(TZDBMemoryStream& PublishedUpdatesStream,
                                           int32_t PublishedUpdatesCompression) = 0;

  // ---- operations of this class ----
  // The read-only error when the table or view is read-only and not a system object.
  void CheckReadOnly(StringView Operation) const;
  // True when the row was inserted.
  bool Insert(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion, int32_t& NewRowUpdateCounter,
              bool KeepExistingValues = false);
  // True when the row was changed. ExistingRowOwner is the owner of the row lock (a cursor).
  bool Update(void* ExistingRowOwner, TZDBRowValues& ExistingRowValues, int32_t& ExistingRowUpdateCounter,
              int32_t ExistingRowVersion, int32_t ExistingRowNumber);
  bool Delete(void* ExistingRowOwner, TZDBRowValues& ExistingRowValues, int32_t& ExistingRowUpdateCounter,
              int32_t ExistingRowVersion, int32_t ExistingRowNumber);

  // The trigger states of an open table (made and freed by the descendant's open and close).
  void CreateTriggerStates();
  void FreeTriggerStates();
  // For tables with triggers: saves the current state and makes and initializes a new one for the
  // row; PopTriggerState frees it and gives back the saved one.
  void PushTriggerState(int32_t ExistingRowNumber);
  void PopTriggerState();

  // The BEFORE or AFTER list of Event, in list order, stopping after the first trigger that aborts.
  // For teLoad, LoadOperation is the operation of the loaded change; otherwise the event is the
  // operation.
  void ExecuteBeforeTriggers(TZDBRowValues* OldRowValues, TZDBRowValues* NewRowValues, bool& Aborted,
                             TZDBTableOperation LoadOperation, TZDBTriggerEvent Event);
  void ExecuteAfterTriggers(TZDBRowValues* OldRowValues, TZDBRowValues* NewRowValues, bool& Aborted,
                            TZDBTableOperation LoadOperation, TZDBTriggerEvent Event);
  // The ERROR list of Event for Exception, stopping after the first trigger that sets Retry or
  // Aborted; true when any trigger ran.
  bool ExecuteErrorTriggers(const EZDBException& Exception, TZDBRowValues* OldRowValues, bool& Aborted, bool& Retry,
                            TZDBTableOperation LoadOperation, TZDBTriggerEvent Event, TZDBRowValues* NewRowValues);
  // One trigger; true when it ran.
  bool ExecuteTrigger(TZDBTrigger& Trigger, TZDBTableOperation Operation, bool& Aborted, bool& Retry,
                      const EZDBException* Exception, TZDBRowValues* NewRowValues, TZDBRowValues* OldRowValues);

 protected:
  // The cursor of CreateCursor: an indexed cursor whose active index is IndexNumber (-1: none), or a
  // plain one in physical order.
  virtual std::unique_ptr<TZDBCursor> NewCursor(const String& CursorName, bool ReadOnly, bool Indexed,
                                                int32_t IndexNumber, bool Exclusive);

 private:
  // A BEFORE or AFTER list of Event.
  void ExecuteTriggerList(int32_t ActionTime, TZDBRowValues* OldRowValues, TZDBRowValues* NewRowValues,
                          bool& Aborted, TZDBTableOperation LoadOperation, TZDBTriggerEvent Event);
  // The passes shared by Insert, Update and Delete; Change is the raw change of one pass.
  template <class TChange>
  bool RunPasses(TZDBTriggerEvent Event, TZDBRowValues* OldRowValues, TZDBRowValues* NewRowValues,
                 TChange&& Change);
  // The part of Update and Delete after the row lock: the trigger state of the old row (tables with
  // triggers), the passes, then the state and a lock taken by the caller (NewLock) released, also on
  // failure.
  template <class TChange>
  bool ChangeLockedRow(TZDBTriggerEvent Event, TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                       bool NewLock, TChange&& Change);
  // Whether an update with a trigger column list fires the trigger.
  bool ColumnListFires(TZDBTrigger& Trigger, TZDBRowValues* OldRowValues, TZDBRowValues* NewRowValues) const;
  [[noreturn]] void RaiseRowError(int32_t Code, StringView Template) const;

  TZDBVirtualTable& FVirtualTable;
  std::unique_ptr<TZDBTriggerState> FTriggerState;
  std::unique_ptr<TZDBObjectStack<TZDBTriggerState>> FTriggerStates;
  uint64_t FDefinitionStamp = 0;
  std::shared_ptr<TZDBCursorDefinitions> FOfferedDefinitions;
  std::weak_ptr<TZDBCursorPartsOwner> FOfferedPartsOwner;
  // At most MaxKeptCursorParts owners' parts, the latest kept last.
  static constexpr size_t MaxKeptCursorParts = 8;
  std::vector<std::pair<const TZDBCursorPartsOwner*, std::unique_ptr<TZDBLocalCursorParts>>> FKeptCursorParts;
};

}  // namespace zdb

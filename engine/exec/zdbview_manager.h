#pragma once
// TZDBViewManager: the open form of one view (or derived table) inside one local database manager.
// It makes the view look like a table: its query runs as a live query, and every table operation
// goes to the manager of the base table under the query's result, so that cursors read, change and
// lock rows of an updatable view exactly as rows of that table. A view over a view forwards to the
// innermost table's manager.
//
// Steps (see TZDBSchemaObjectManager for when they run), all but CloseObject as the configuration's
// System user and under the manager's own evaluator context:
//   OpenObject        compile the view, make its query manager (live; constrained WITH CHECK)
//   InitializeObject  the query's statement and result table; FBaseTableManager found
//   FinalizeObject    a stored view's token values reset, FBaseTableManager cleared, result closed
//   CloseObject       query manager freed, the view's compiled form released
// FBaseTableManager is set only between InitializeObject and FinalizeObject; every forwarded
// operation needs it (a run-time error otherwise).
//
// Rights: the query runs as System, so the view answers for it with its owner's rights, checked at each
// use: opening needs the owner's Select on every table and view the query reads and Execute on every
// function it calls; a row inserted, updated or deleted through the view needs the owner's privilege
// of that change on the table or view under it (each view of a chain for its own source). A user
// reads or changes through a view no more than the view's owner could at that moment.
//
// Each cursor on the view gets a filter layer of its own above the view's condition, so that filters
// and ranges set on one cursor touch neither the view's condition nor another cursor.
//
// Not thread-safe: one session uses a manager at a time.

#include <cstdint>
#include <memory>

#include "engine/storage/zdbschema_object_manager.h"
#include "engine/storage/zdbvirtual_table_manager.h"

namespace zdb {

class TZDBLocalCursor;
class TZDBView;
class TZDBViewQueryManager;

class TZDBViewManager : public TZDBVirtualTableManager {
 public:
  TZDBViewManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBView& ViewToManage);
  ~TZDBViewManager() override;
  TZDBViewManager(const TZDBViewManager&) = delete;
  TZDBViewManager& operator=(const TZDBViewManager&) = delete;

  TZDBView& GetView() const { return FView; }
  TZDBViewQueryManager* GetQueryManager() const { return FQueryManager.get(); }
  // The table manager every operation goes to (null outside initialization).
  TZDBVirtualTableManager* GetBaseTableManager() const { return FBaseTableManager; }

  void OpenObject() override;
  void InitializeObject() override;
  void FinalizeObject() override;
  void CloseObject() override;

  // The view's query run with cursor generation; the cursor gets a filter layer of its own.
  std::unique_ptr<TZDBCursor> CreateCursor(const String& CursorName, bool ReadOnly, bool Indexed,
                                           bool Exclusive) override;

  // ---- forwarded unchanged to the base table's manager ----
  TZDBRowsetManager* GetRowsetManager() const override;
  TZDBIndexManager* GetIndexManager() const override;
  TZDBBlobManager* GetBlobManager() const override;
  TZDBPublishedUpdatesManager* GetPublishedUpdatesManager() const override;
  int32_t GetRowCount() override;
  int32_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  int32_t GetUpdateCounter() override;
  int32_t GetBatchSize() override;
  bool GetEncrypted() const override;
  TZDBColumns& GetColumns() const override;
  TZDBIndexes& GetIndexes() const override;
  void InsertRow(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  void UpdateRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                 int32_t ExistingRowVersion) override;
  void DeleteRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                 int32_t ExistingRowVersion) override;
  bool CheckForChanges(bool ManualRefresh) override;
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  void Flush() override;
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
               bool ForceRowModifiedCheck) override;
  bool LockAndRefresh(void* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool KeepTransactionLock) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  void Unlock(int32_t RowNumber) override;
  void UnlockAll(void* LockOwner) override;
  std::unique_ptr<TZDBRowsetRow> CreateNewRow() override;
  TZDBRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override;
  void PutRow(TZDBRowsetRow* Row) override;
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override;
  void BeginAlterIndex(int32_t IndexNumber) override;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override;
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override;
  // The inherited Empty, then, when that answers true, the base manager's.
  bool Empty(bool IgnoreConstraints) override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream, int32_t BlobCompression,
                       int32_t& CompressedSize) override;
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TZDBMemoryStream& PublishedUpdatesStream,
                                  bool Decompress) override;
  void WritePublishedUpdatesStream(TZDBMemoryStream& PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;

 private:
  // The base table's manager; a run-time error outside initialization.
  TZDBVirtualTableManager& Base() const;
  // 503 unless the view's owner may read everything its query reads (a stored view only).
  void CheckOwnerReads();
  // 503 unless the owner of each view down the chain holds Privilege on the object under it.
  void CheckOwnerChanges(int32_t Privilege, StringView Operation);

  TZDBView& FView;
  std::unique_ptr<TZDBViewQueryManager> FQueryManager;
  TZDBVirtualTableManager* FBaseTableManager = nullptr;
};

// The view managers of one database (4096 at most).
class TZDBViewManagers : public TZDBSchemaObjectManagers {
 public:
  using TZDBSchemaObjectManagers::TZDBSchemaObjectManagers;
  std::unique_ptr<TZDBSchemaObjectManager> CreateManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                         TZDBPrivilegedSchemaObject& SchemaObject) override;
  // The view's registered manager, or null.
  TZDBViewManager* FindViewManager(const TZDBView& View) const;
};

// The temporary views standing in for derived tables that Cursor reads through run their queries again
// at their next execution, for the values of a new run of their statement; with RefreshLive, the
// cursor filters a live one's rows anew.
void ResetDerivedTableQueries(TZDBLocalCursor& Cursor, bool RefreshLive);

}  // namespace zdb

#pragma once
// The open form of one base table inside one local session's database: its four table files (rows,
// index, BLOB, published updates), the rows navigator, one navigator and one key buffer per index,
// the three row-lock lists and the work streams for BLOB values.
//
// Life cycle: created (no file objects) -> OpenObject (files opened; created at the first open of
// the table by whichever session gets there first) -> open -> CloseObject -> closed. The whole-file
// operations (Rename, backup copies, Drop) work on a closed manager with file objects of their own.
//
// Which files a table uses: rows and index always; the BLOB file only with BLOB columns; the
// published-updates file only when the table is published. The four file objects exist while the
// manager is open, used or not.
//
// Locks (database lock file): ltRead around opening existing files and from CheckForChanges to the
// caller's release; ltTransaction (with ltWrite inside) around creating missing files; ltTransaction
// for a batch update with ltWrite around its flushes. Row locks are one-byte locks of the rows file,
// mirrored here in three lists: held now, kept by the running transaction, and taken for foreign-key
// checks. While the table is exclusively locked by this session no row lock is taken at all.
//
// Commits of several files: every file with changes first marks its header as being written, then
// each file writes its buffers and clears its mark. A process that dies anywhere in between leaves at
// least one file marked, so the table asks for repair instead of opening with rows that its indexes
// never got.
//
// Not thread-safe: a table manager belongs to one session and is used by that session's thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/client/zdbrowlocks.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbindex_file_navigator.h"
#include "engine/storage/zdbpublish_file.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_file_owner.h"
#include "engine/storage/zdbtable_published.h"

namespace zdb {

class TZDBLocalDatabaseManagerBase;
class TZDBLocalSessionManagerBase;

// Results of the row check.
enum TZDBRowCheck : int32_t { rcUnchanged = 0, rcDeleted = 1, rcModified = 3 };

class TZDBTableManager : public TZDBTableFileOwner, public TZDBRowsetOwner {
 public:
  TZDBTableManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBBaseTable& TableToManage);
  // Drops the files of a table temporary for its session.
  ~TZDBTableManager() override;
  TZDBTableManager(const TZDBTableManager&) = delete;
  TZDBTableManager& operator=(const TZDBTableManager&) = delete;

  TZDBBaseTable& GetTable() const { return FTable; }
  TZDBLocalDatabaseManagerBase& GetDatabaseManager() const { return FDatabaseManager; }
  TZDBLocalSessionManagerBase& GetSessionManager() const;
  TZDBFileManager& GetFileManager() const override { return *FFileManager; }
  bool GetOpened() const { return FOpened; }
  // Rows and index files exist, and the BLOB and published-updates files where the table uses them.
  bool Exists() const;
  bool UsesBlobFile() const { return FTable.GetColumns().HasBlobColumns(); }
  bool UsesPublishedUpdatesFile() const { return FTable.GetIsPublished(); }

  // ---- life cycle ----
  bool GetDefaultKeepOpen() const;
  // Opens the files (creating them at the table's first open) and joins a running transaction.
  void OpenObject();
  // Every used file re-reads its header (outside a transaction), under the read lock.
  void RefreshObject();
  // Releases every row lock, closes the used files and frees the file objects.
  void CloseObject();
  // OpenObject with CloseObject after a failure.
  void Open();
  void Close() { CloseObject(); }
  bool GetKeepOpen() const { return FKeepOpen; }
  void SetKeepOpen(bool Value) { FKeepOpen = Value; }
  void SaveKeepOpen() { FSavedKeepOpen = FKeepOpen; }
  void RestoreKeepOpen() { FKeepOpen = FSavedKeepOpen; }

  // ---- the table lock (database lock file) ----
  // True when this call took a new lock.
  bool LockObject(int32_t LockType);
  void UnlockObject(int32_t LockType);

  // ---- the files ----
  TZDBRowsetManager& GetRowsetManager() const { return *FRowsetManager; }
  TZDBIndexManager& GetIndexManager() const { return *FIndexManager; }
  TZDBBlobManager& GetBlobManager() const { return *FBlobManager; }
  TZDBPublishedUpdatesManager& GetPublishedUpdatesManager() const { return *FPublishedUpdatesManager; }
  TZDBRowsetNavigator& GetRowsetNavigator() const { return *FRowsetNavigator; }
  int32_t GetIndexNavigatorCount() const { return static_cast<int32_t>(FIndexNavigators.size()); }
  TZDBIndexNavigator& GetIndexNavigator(int32_t IndexNumber) const {
    return *FIndexNavigators[static_cast<size_t>(IndexNumber)];
  }
  TZDBIndexKeyValues& GetKeyValues(int32_t IndexNumber) const { return *FKeyValues[static_cast<size_t>(IndexNumber)]; }

  int32_t GetRowCount() const { return FRowsetManager->GetRowCount(); }
  int32_t GetPhysicalRowCount() const { return FRowsetManager->GetLastNumber(); }
  int32_t GetRowSize() const { return FRowsetManager->BufferSize(); }
  int32_t GetUpdateCounter() const;
  bool GetEncrypted() const { return FTable.GetEncrypted(); }
  TZDBColumns& GetColumns() const override { return FTable.GetColumns(); }
  TZDBIndexes& GetIndexes() const { return FTable.GetIndexes(); }
  int64_t GetPublishedUpdatesSize() const;
  int64_t GetTotalFileSize(bool IncludeUpdates) const;

  // ---- change detection ----
  // Takes the read lock when the session holds none that covers reading, and leaves it held for the
  // caller to release; true when another process changed a file (its cache is then empty). False at
  // once when no new read lock was taken: nobody else can have written.
  bool CheckForChanges(bool ManualRefresh);
  // Asks each used file for changes, without a lock.
  void BeginBatchRead();

  // ---- rows ----
  std::unique_ptr<TZDBRowsetRow> CreateNewRow() { return FRowsetManager->CreateNewRow(); }
  // Direction 0: only that row; else read ahead in that direction. Every row fetched is put back.
  TZDBRowsetRow* GetRow(int32_t RowNumber, int32_t Direction);
  void PutRow(TZDBRowsetRow* Row) { FRowsetManager->PutRow(Row); }

  // ---- indexes ----
  // Fills the key buffer of the index from the row's values and adds the key with RowNumber.
  void InsertIndexKey(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  // The key buffer of the index over Values, with the row's RowID.
  void BuildIndexKey(TZDBRowValues& Values, int32_t IndexNumber);
  // False when the user cancelled (the index file is then as it was).
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty);
  void BeginAlterIndex(int32_t IndexNumber);
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows);
  void CancelAlterIndex(int32_t IndexNumber);
  bool DropIndex(int32_t IndexNumber, bool CreateBackup);
  bool BuildIndex(int32_t IndexNumber, bool StopOnCancel, bool RemoveDuplicateRows);
  bool GetIndexBuildDeletedRows() const { return FIndexBuildDeletedRows; }
  int64_t CalculateIndexSpace(int32_t IndexNumber) { return FIndexManager->CalculateSpace(IndexNumber); }
  int64_t CalculateIndexSlackSpace(int32_t IndexNumber) { return FIndexManager->CalculateSlackSpace(IndexNumber); }
  int32_t CalculateIndexInternalPages(int32_t IndexNumber) {
    return FIndexManager->CalculateInternalPages(IndexNumber);
  }
  String DumpIndex(int32_t IndexNumber, bool RowIDs) { return FIndexManager->DumpIndex(IndexNumber, RowIDs); }

  // ---- whole-file operations (on a closed manager, or with UseRename false on the open files) ----
  void Rename(StringView NewName, bool RenameRows, bool RenameIndexes, bool RenameBlobs, bool RenameUpdates);
  void CreateBackupCopy(bool UseRename, bool BackupRows, bool BackupIndexes, bool BackupBlobs, bool BackupUpdates);
  void RestoreBackupCopy(bool UseRename, bool RestoreRows, bool RestoreIndexes, bool RestoreBlobs,
                         bool RestoreUpdates);
  // Both ignore every error.
  void DropBackupCopy();
  void Drop();
  void MarkFilesModified();
  void RereadFiles();
  void RevertIndexFile();
  void CopyHeadersFrom(const TZDBTableManager& Source);
  void UpdateCheckSum(uint32_t NewCheckSum);

  // ---- row locks ----
  bool IsRowLocked(int32_t RowNumber, bool CheckTransaction) const;
  bool LockRow(void* Owner, int32_t RowNumber, bool KeepTransaction);
  bool UnlockRow(int32_t RowNumber);
  bool UnlockAllRows(void* Owner);
  bool UnlockTransactionRows();
  TZDBRowLocks& GetRowLocks() const { return *FRowLocks; }
  TZDBRowLocks& GetTransactionRowLocks() const { return *FTransactionRowLocks; }
  TZDBRowLocks& GetConstraintRowLocks() const { return *FConstraintRowLocks; }

  // ---- change detection of one row ----
  // 0 unchanged, 1 deleted (gone, free or another version), 3 modified (same version, other update
  // counter, when asked to look). The rows navigator stays on the row.
  int32_t CheckRowChanged(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
                          bool ForceRowModifiedCheck);
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
               bool ForceRowModifiedCheck);
  // True when a new lock was taken (the caller releases it after its change).
  bool LockAndRefresh(void* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool KeepTransactionLock);
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber);
  void Unlock(int32_t RowNumber);
  void UnlockAll(void* LockOwner);

  // ---- writing and transactions ----
  // Lets every used file refresh its cache before a change (outside a transaction).
  void StartWriting();
  // In a transaction only the update counters move; outside one every used file writes its changes.
  // A failure discards the unwritten changes of every file and is raised again.
  void Write(bool FlushAfterWrite);
  void Flush() { Write(true); }
  void StartTransaction(bool RequireOpen);
  void Commit(bool FlushAfterCommit);
  void Rollback();
  void BeginBatchUpdate();
  void FlushBatchUpdate();
  void EndBatchUpdate();
  void AbortBatchUpdate();

  // ---- BLOB values ----
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;

  // ---- published and loaded updates (zdbtable_published.cpp) ----
  // Both run on a closed manager while the caller holds the table exclusively: the flag, the file and
  // the checksum. Unpublish keeps the log as the published-updates file's backup copy.
  void Publish(int32_t PublishBy);
  void Unpublish();
  // Logs one row change of a published table (Operation 0 insert, 1 update, 2 delete; nothing for an
  // unpublished table). An update or delete reads the stored row RowNumber for its key, so it comes
  // before the row changes; Values are the new values of an insert or update.
  void LogUpdate(int32_t RowNumber, TZDBRowValues& Values, int32_t Operation);
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TZDBMemoryStream& PublishedUpdatesStream, bool Decompress);
  void WritePublishedUpdatesStream(TZDBMemoryStream& PublishedUpdatesStream, int32_t PublishedUpdatesCompression);
  // Copies every logged record into an update file as Size and Data; false when the progress check
  // last answered false (the copy still goes to the end).
  bool SaveUpdates(TZDBFileStream& TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                   int64_t& LastTimeStamp, int32_t UpdatesCompression);
  void SaveUpdatesToStream(TZDBStream& TargetStream, bool WriteSize);
  void EmptyUpdates();
  void BeginLoadUpdates(bool NoTriggers);
  void EndLoadUpdates(bool NoTriggers);
  // Reads the next record of an update file into the load stream; the result is Size + 4.
  int32_t LoadNextUpdate(TZDBFileStream& SourceFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                         int32_t UpdatesCompression);
  int64_t GetNextUpdateTimestamp();
  TZDBMemoryStream& GetPublishedUpdatesStream() { return PublishedWork().PublishedUpdatesStream; }
  void SetTimeStamp(int64_t Value) override;

  // 1304 and 1305 through the database, with the table's reason.
  [[noreturn]] void NotPublishedError() const;
  [[noreturn]] void UpdateFileWriteError() const;
  [[noreturn]] void SaveUpdatesUnknownError(StringView Msg) const;
  [[noreturn]] void NoPrimaryKeyError() const;
  [[noreturn]] void UpdatesBufferSizeError() const;
  [[noreturn]] void UpdateFileReadError() const;
  [[noreturn]] void UpdateMetadataMismatchError(const TZDBColumn& Column) const;
  [[noreturn]] void UpdateRowNotFoundError(StringView KeyText) const;
  [[noreturn]] void LoadUpdatesUnknownError(StringView Msg) const;

  // ---- row-level errors ----
  [[noreturn]] void LockRowError() const;
  [[noreturn]] void UnlockRowError() const;
  [[noreturn]] void RowDeletedError() const override;
  [[noreturn]] void RowModifiedError() const;
  [[noreturn]] void RowNotVisibleError() const;

  // ---- TZDBTableFileOwner ----
  String GetTableName() const override;
  String GetTableTypeName() const override;
  uint32_t GetTableCheckSum() const override { return FTable.GetCheckSum(); }
  bool GetTableEncrypted() const override { return FTable.GetEncrypted(); }
  bool GetSystemObject() const override { return FTable.GetSystemObject(); }
  bool GetTemporary() const override { return FTable.GetTemporary(); }
  bool GetTemporaryForSession() const override { return FTable.GetTemporaryForSession(); }
  bool GetReadOnly() const override { return FTable.GetReadOnly(); }
  void SetReadOnly(bool Value) override { FTable.SetReadOnly(Value); }
  bool GetSuppressCreateWarning() const override { return FTable.GetSuppressCreateWarning(); }
  bool GetInRepair() const override { return (FTable.GetObjectState() & osInRepair) != 0; }
  bool GetUpdatingCheckSum() const override { return (FTable.GetObjectState() & osUpdatingCheckSum) != 0; }
  int32_t GetMaxBufferSize(TZDBTableFileKind Kind) const override;
  bool GetExclusiveLocked() const override { return (FTable.GetLockState() & lsExclusiveLocked) != 0; }
  bool GetTransactionLocked() const override { return (FTable.GetLockState() & lsTransactionLocked) != 0; }
  TZDBTableFilePlace GetPlace() const override;
  const TZDBEngineManagerSettings& GetSettings() const override;
  TZDBCompressionManager& GetCompressionManager() const override;
  // A cache miss asks whether another process wrote: not while this session holds a lock that keeps
  // writers out.
  bool CheckForChanges() override;
  void LogEvent(int32_t Category, int32_t FunctionCode, StringView Description, int32_t ErrorCode) override;
  void LogMessage(StringView Msg) override;
  bool CheckProgress(int32_t Percent) override;
  void VerifyStatusMessage(StringView Detail) override;

  // ---- TZDBRowsetOwner ----
  int32_t GetRowsetRowSize() const override { return FTable.GetRowsetRowSize(); }
  void ComputeColumn(TZDBRowValues& Values, TZDBExprToken* Tokens, TZDBValue& ResultValue) override;
  bool RowIDInUse(int32_t RowID) override;

 private:
  // Each used file in the order rows, index, BLOB, published updates.
  std::vector<TZDBTableFileManager*> UsedFiles() const;
  // The four file objects named after the table.
  void CreateFileObjects();
  void FreeFileObjects();
  void CreateIndexObjects(int32_t IndexNumber);
  void FreeIndexObjects(int32_t IndexNumber);
  std::vector<TZDBIndexLayout> Layouts() const;
  void SetIndexLayouts(std::vector<TZDBIndexLayout> NewLayouts);
  void OpenFiles(bool Create);
  // After a failed or cancelled CreateIndex: the layouts and objects without the index, and the index
  // file from its backup copy.
  void RevertCreatedIndex(int32_t IndexNumber);
  void DropIndexBackupCopy();
  void BackupIndexFile();
  // Writes every used file as one step (see the file comment); FlushToDisk adds an operating-system
  // flush, Commit ends each file's transaction as well.
  void WriteFiles(bool FlushToDisk, bool Commit, bool TrimCache);
  // Every used file rolls back (errors of the roll-back itself do not hide the first error).
  void RollbackFiles();
  bool InTransaction() const { return (FTable.GetObjectState() & osInTransaction) != 0; }
  bool InBatchUpdate() const { return (FTable.GetObjectState() & osInBatchUpdate) != 0; }
  // Runs Work on a temporary set of file objects while the manager is closed (the open ones when
  // UseOpen).
  template <class F>
  void WithFileObjects(bool UseOpen, F&& Work);
  [[noreturn]] void RowError(int32_t Code, const char16_t* Template) const;
  // The work streams and rows of the published updates, made on first use.
  TZDBPublishedUpdatesWork& PublishedWork();
  [[noreturn]] void UpdatesError(int32_t Code, StringView Reason) const;
  // Runs Work with the errors of one save (1304) or load (1305) operation wrapped.
  template <class F>
  void Wrapped(int32_t Code, F&& Work);
  // Runs Work on a set of file objects of its own (the manager is closed).
  template <class F>
  void WithClosedFiles(F&& Work);

  TZDBLocalDatabaseManagerBase& FDatabaseManager;
  TZDBBaseTable& FTable;
  TZDBFileManager* FFileManager;
  std::unique_ptr<TZDBRowsetManager> FRowsetManager;
  std::unique_ptr<TZDBIndexManager> FIndexManager;
  std::unique_ptr<TZDBBlobManager> FBlobManager;
  std::unique_ptr<TZDBPublishedUpdatesManager> FPublishedUpdatesManager;
  std::unique_ptr<TZDBRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TZDBIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TZDBIndexKeyValues>> FKeyValues;
  std::unique_ptr<TZDBRowLocks> FRowLocks;
  std::unique_ptr<TZDBRowLocks> FTransactionRowLocks;
  std::unique_ptr<TZDBRowLocks> FConstraintRowLocks;
  std::unique_ptr<TZDBMemoryStream> FBlobCompressStream;
  std::unique_ptr<TZDBRowsetRowValues> FBuildRowValues;
  bool FOpened = false;
  bool FKeepOpen = false;
  bool FSavedKeepOpen = false;
  bool FIndexBuildDeletedRows = false;
  // Last: its rows belong to the rows file and go before it.
  std::unique_ptr<TZDBPublishedUpdatesWork> FPublished;
};

}  // namespace zdb

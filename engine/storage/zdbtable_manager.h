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
#include <exception>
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
#include "engine/storage/zdbvirtual_table_manager.h"

namespace zdb {

class TZDBLocalDatabaseManagerBase;
class TZDBLocalSessionManagerBase;

class TZDBTableManager;

// Kinds of constraint check (FIXED values).
enum TZDBConstraintCheck : int32_t { ckInsert = 0, ckUpdate = 1, ckDelete = 2, ckVerify = 4 };

// The table managers of one database: a table's manager is made at its first use and kept for the
// session's use of the database. Transactions run over every manager in handle order.
class TZDBTableManagers : public TZDBSchemaObjectManagers {
 public:
  using TZDBSchemaObjectManagers::TZDBSchemaObjectManagers;
  std::unique_ptr<TZDBSchemaObjectManager> CreateManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                         TZDBPrivilegedSchemaObject& SchemaObject) override;
  // The manager of the table; made when absent and Create, else null.
  TZDBTableManager* GetTableManager(TZDBBaseTable& Table, bool Create = true);
  void StartTransaction();
  void Commit(bool FlushAfterCommit);
  void Rollback();
};

// Results of the row check.
enum TZDBRowCheck : int32_t { rcUnchanged = 0, rcDeleted = 1, rcModified = 3 };

class TZDBTableManager : public TZDBVirtualTableManager, public TZDBTableFileOwner, public TZDBRowsetOwner {
 public:
  TZDBTableManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBBaseTable& TableToManage);
  // Closes the manager; drops the files of a table temporary for its session.
  ~TZDBTableManager() override;
  TZDBTableManager(const TZDBTableManager&) = delete;
  TZDBTableManager& operator=(const TZDBTableManager&) = delete;

  TZDBBaseTable& GetTable() const { return FTable; }
  TZDBFileManager& GetFileManager() const override { return *FFileManager; }
  // Rows and index files exist, and the BLOB and published-updates files where the table uses them.
  bool Exists() const;
  bool UsesBlobFile() const { return FTable.GetColumns().HasBlobColumns(); }
  bool UsesPublishedUpdatesFile() const { return FTable.GetIsPublished(); }

  // ---- life cycle (the steps of the schema object manager's Open and Close) ----
  bool GetDefaultKeepOpen() const override;
  // Opens the files (creating them at the table's first open) and joins a running transaction.
  void OpenObject() override;
  // Every used file re-reads its header (outside a transaction), under the read lock.
  void RefreshObject() override;
  // Opens the tables that the table's constraints name (shared; exclusive for a table whose
  // constraint is being altered), as the System user; a failure closes those opened so far.
  void OpenReferencedObjects() override;
  // The token trees of defaults, generated columns, check constraints and triggers.
  void InitializeObject() override;
  void FinalizeObject() override;
  void CloseReferencedObjects() override;
  // Releases every row lock, closes the used files and frees the file objects.
  void CloseObject() override;

  // ---- the files (null while the manager is closed) ----
  TZDBRowsetManager* GetRowsetManager() const override { return FRowsetManager.get(); }
  TZDBIndexManager* GetIndexManager() const override { return FIndexManager.get(); }
  // Most tables have no BLOB column and are not published: those two file objects are made at first
  // use, in the state CreateFileObjects would have left them.
  TZDBBlobManager* GetBlobManager() const override { return FRowsetManager ? &BlobFile() : nullptr; }
  TZDBPublishedUpdatesManager* GetPublishedUpdatesManager() const override {
    return FRowsetManager ? &UpdatesFile() : nullptr;
  }
  TZDBRowsetNavigator& GetRowsetNavigator() const { return *FRowsetNavigator; }
  int32_t GetIndexNavigatorCount() const { return static_cast<int32_t>(FIndexNavigators.size()); }
  TZDBIndexNavigator& GetIndexNavigator(int32_t IndexNumber) const {
    return *FIndexNavigators[static_cast<size_t>(IndexNumber)];
  }
  TZDBIndexKeyValues& GetKeyValues(int32_t IndexNumber) const { return *FKeyValues[static_cast<size_t>(IndexNumber)]; }

  int32_t GetRowCount() override { return FRowsetManager->GetRowCount(); }
  int32_t GetPhysicalRowCount() override { return FRowsetManager->GetLastNumber(); }
  int32_t GetRowSize() override { return FRowsetManager->BufferSize(); }
  int32_t GetUpdateCounter() override;
  // The rows a batch writes at a time: as many as the rows file keeps modified before it writes.
  int32_t GetBatchSize() override { return FRowsetManager->GetMaxWriteBufferCount(); }
  bool GetEncrypted() const override { return FTable.GetEncrypted(); }
  TZDBColumns& GetColumns() const override { return FTable.GetColumns(); }
  TZDBIndexes& GetIndexes() const override { return FTable.GetIndexes(); }
  int64_t GetPublishedUpdatesSize() const;
  int64_t GetTotalFileSize(bool IncludeUpdates) const;

  // ---- change detection ----
  // Takes the read lock when the session holds none that covers reading, and leaves it held for the
  // caller to release; true when another process changed a file (its cache is then empty). False at
  // once when no new read lock was taken: nobody else can have written.
  bool CheckForChanges(bool ManualRefresh) override;
  // When no file was written since it was last seen, the read lock waits until a read must go to a
  // file (CheckForChanges()); the caller's release of the read lock ends the wait either way.
  bool CheckForChangesBeforeReads(bool ManualRefresh) override;
  // A read hold keeps the read lock that a change check takes until the hold ends, so that a walk of
  // many moves (a query filling its result) reads the file headers once instead of at every move.
  // While every file holds what the manager last saw, the first checks after the lock was let go take
  // none, as a check before reads does, until a read must go to a file or the walk shows itself long;
  // the check that ends the wait takes the lock (see CheckForChanges), and the hold then keeps it.
  // Holds nest. After ReadHoldChecks checks the hold lets go for ReadHoldPauses checks, each of which
  // takes and gives back the lock as without a hold, so that writers of other sessions find it free
  // now and then; the next stretch of checks goes without it while the files are as last seen, up to
  // ReadHoldDeferrals checks, and then takes it afresh (the headers read again). A stretch that went
  // through those checks without it holds it for ReadHoldCachedChecks checks before its pause instead.
  // A write of the manager's own during the hold gives back the read lock with the write range: the
  // next check takes it afresh. A read lock held before the hold began stays with its holder. One
  // paused check is enough to let a waiting writer in: each one costs a header read and two lock calls
  // (the paused check keeps the lock it finds; the operation's own release is the gap).
  void BeginReadHold();
  void EndReadHold();
  // The hold's walk is known to make Checks checks (its rows counted before it starts): past the checks
  // a hold goes without its lock, the next check takes the lock at once, where it would look at every
  // file's header at each of those checks first and then take it all the same. Nothing outside a hold,
  // for a shorter walk or once the hold's first checks are past.
  void ExpectReadHoldChecks(int32_t Checks);
  static constexpr int32_t ReadHoldChecks = 256;
  static constexpr int32_t ReadHoldCachedChecks = 4096;
  static constexpr int32_t ReadHoldPauses = 1;
  // The checks of a hold's stretch that may go without the lock while the files are as last seen: a
  // short query's walk stays within them.
  static constexpr int32_t ReadHoldDeferrals = 32;
  // Asks each used file for changes, without a lock.
  void BeginBatchRead();

  // ---- system tables filled on demand (zdbtable_system.cpp) ----
  // Tables of the Configuration database's default schema and of the database's Information schema
  // hold no rows of their own: the session or the database manager fills them from the
  // configuration or the catalog. Each check answers true when it filled the table. The rows show
  // what one user may see, so a table filled for one user counts as not loaded for any other.
  bool CheckConfigurationLoad(bool ManualRefresh);
  bool CheckInformationLoad(bool ManualRefresh);
  // The user whose view of the source the rows show (set by the filler after a fill). Only compared,
  // never followed: the name guards against a new user that took a dropped one's place.
  void SetSystemTableUser(const TZDBUser* User);
  bool LoadedForUser(const TZDBUser* User) const;

  // ---- rows ----
  std::unique_ptr<TZDBRowsetRow> CreateNewRow() override { return FRowsetManager->CreateNewRow(); }
  // Direction 0: only that row; else read ahead in that direction. Every row fetched is put back.
  TZDBRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override;
  void PutRow(TZDBRowsetRow* Row) override { FRowsetManager->PutRow(Row); }

  // ---- row changes and constraints (zdbtable_rows.cpp) ----
  // Every NULL value of a column with a default gets the default's value (Values as current row).
  void AssignDefaultValues(TZDBRowValues& Values) override;
  // The raw changes: identity, generated and default values, the constraints, the rows file and
  // every index, then the write-out. The update and delete expect the rows navigator on the row
  // (the inherited Update and Delete put it there through their row check).
  void InsertRow(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  // InsertRow of a new row (KeepExistingValues false) with the same outcome, for a table filled in a
  // batch update: when no column is filled in or checked and nothing is logged, the row goes in without
  // InsertRow's locks and checks, each of which would do nothing.
  void InsertBatchRow(TZDBRowValues& NewRowValues);
  // Whether InsertBatchImage may put the batch's next rows in: InsertBatchRow takes them as they come,
  // no index wants a key of them yet (each owes its keys) and no column holds a BLOB.
  bool TakesBatchImages() const;
  // InsertBatchRow of values of which nothing but their row image's bytes is read, for a batch that
  // TakesBatchImages(): the RowID goes into the image and the image into a new row. The values' marks
  // are left as they are, and no key is put in.
  void InsertBatchImage(TZDBRowValues& NewRowValues);
  void UpdateRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                 int32_t ExistingRowVersion) override;
  void DeleteRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                 int32_t ExistingRowVersion) override;
  // Removes every row. Unless IgnoreConstraints, refused while a foreign key of another table (or of
  // this one, from a row of another table) refers to a key of a row; false when cancelled.
  bool Empty(bool IgnoreConstraints) override;
  // NOT NULL, then each constraint in list order for one row (Kind: ckInsert, ckUpdate, ckDelete,
  // ckVerify). Delayed checks foreign keys only. On failure the referenced-key row locks are released.
  void CheckConstraints(TZDBRowValues& Values, int32_t RowNumber, int32_t Kind, bool Delayed);
  // CheckConstraints over every live row; false when the user cancelled.
  bool CheckAllConstraints(int32_t Kind, StringView StatusText, StringView ErrorTemplate);
  // The rows of other tables locked for this table's foreign-key checks are released (in a
  // transaction they stay locked until its end).
  void ReleaseConstraintRowLocks();
  // 1004 (or the column's own code and message).
  [[noreturn]] virtual void NullColumnError(TZDBColumn& Column) const;
  // 402 naming the table that must be open.
  [[noreturn]] virtual void ConstraintNotOpenError(TZDBBaseTable& Table) const;
  // 1004 (or the constraint's own code and message).
  [[noreturn]] virtual void ConstraintViolationError(TZDBConstraint& Constraint, StringView Reason) const;

  // ---- index keys ----
  // The key buffer of the index over Values; the row's RowID goes with it for plain, foreign-key and
  // unique indexes when WithRowID, else 0.
  void BuildIndexKey(TZDBRowValues& Values, int32_t IndexNumber, bool WithRowID = true);
  // The same with the row's RowID already read (0 when the key takes none).
  void BuildIndexKeyOf(TZDBRowValues& Values, int32_t IndexNumber, int32_t RowID);
  // The positions in Values of the index's key columns (looked up once for the table's definitions
  // as they stand); a metadata error when a column is not the table's or not among Values.
  const std::vector<int32_t>& KeyColumnPositions(int32_t IndexNumber, const TZDBValues& Values);
  // Whether Values marks modified a column that is a key column of any index but a text index (whose
  // words are compared apart). True, for the caller to look index by index, when Values is too short
  // for the kept columns.
  bool KeyColumnModified(TZDBRowValues& Values);
  // Forgets the kept key columns when the table's definitions changed since they were found.
  void KeepKeyColumnsCurrent();
  // The text of the key buffer's values joined by commas.
  String KeyText(int32_t IndexNumber) const;
  // Adds the row's key (with RowID) with RowNumber.
  void InsertIndexKey(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  void InsertIndexKey(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber, int32_t RowID);
  // One key per word of the row's text.
  void InsertTextIndexKeys(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  // True when the index holds the row's key (every word's key for a text index).
  bool VerifyIndexKey(TZDBRowValues& Values, int32_t ExistingNumber, int32_t IndexNumber);
  bool VerifyTextIndexKeys(TZDBRowValues& Values, int32_t ExistingNumber, int32_t IndexNumber);
  // The words of the row's text for a text index (filtered by its filter type column when it has one).
  std::vector<String> GetRowWordList(TZDBRowValues& Values, int32_t IndexNumber);
  TZDBIndexKeyValues& GetIndexKeyValues(int32_t IndexNumber) const { return GetKeyValues(IndexNumber); }
  // The position of a catalog index among the table's indexes (-1: not one of them).
  int32_t IndexNumberOf(const TZDBIndex* Index) const;

  // ---- rows for query execution: each copy puts the fetched buffer back, also after an error ----
  bool GotoRowNumber(int32_t RowNumber);
  // False when RowNumber lies beyond the last row.
  bool ReadRowCopy(int32_t RowNumber, TZDBRowsetRow& Row);
  bool ReadFirstIndexRow(TZDBRowsetRow& Row, int32_t IndexNumber);
  bool ReadNextIndexRow(TZDBRowsetRow& Row, int32_t IndexNumber);
  void ReadCurrentIndexRow(TZDBRowsetRow& Row, int32_t IndexNumber);
  // Searches the index for the key of Values (no RowID); copies the found row when CopyRow.
  bool SearchIndexRow(TZDBRowsetRow& Row, TZDBRowValues& Values, bool CopyRow, int32_t IndexNumber);

  // ---- indexes ----
  // False when the user cancelled (the index file is then as it was).
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override;
  void BeginAlterIndex(int32_t IndexNumber) override;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override;
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override;
  bool BuildIndex(int32_t IndexNumber, bool StopOnCancel, bool RemoveDuplicateRows);
  // From now on the keys of the index are owed (TZDBIndexManager::OweKeys): rows inserted leave it
  // out until something first reads or changes it, which then gets the keys of every live row. A
  // table a query fills with a result that is read in another order, or only once, never makes them.
  // Only an empty open engine-internal temporary table, and not a text index; false otherwise
  // (nothing changes then). OweRowIDKeys owes those of the hidden primary key on the RowID.
  bool OweIndexKeys(int32_t IndexNumber);
  bool OweRowIDKeys();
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
  // The same by renaming, on a closed manager, for every file a table can have (rows, indexes, BLOBs,
  // published updates) whether or not the definition uses it now: a restore that replaces the catalog
  // can change whether the table has BLOB columns or is published, and the files of the definition
  // before it must be kept until the restore succeeds, then go.
  // Only files that exist are moved aside, and MovedFiles gets each one's bit (see ForEveryFile) as it
  // goes, so that it is right also after a failure halfway. An older backup copy of a missing file is
  // not the restore's to replace: the log that UNPUBLISH keeps as the published-updates file's copy
  // survives a restore. Putting back and dropping act on the moved files only; putting back also
  // deletes a file of the others that the restore created. Dropping ignores every error.
  void CreateBackupCopyOfEveryFile(uint32_t& MovedFiles);
  void RestoreBackupCopyOfEveryFile(uint32_t MovedFiles);
  void DropBackupCopyOfEveryFile(uint32_t MovedFiles);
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
  // The rows the running transaction keeps locked in the rows file after their holders let them go,
  // apart from those of the runs a batch locked (see FKeptRuns).
  const TZDBSparseBitmap& GetTransactionRowLocks() const { return *FTransactionRowLocks; }
  // Moves Row to the next row above it that the running transaction keeps locked (its set and the
  // rows it inserted); false when there is none.
  bool FindNextTransactionRow(int32_t& Row) const;
  TZDBRowLocks& GetConstraintRowLocks() const { return *FConstraintRowLocks; }
  // The rows the running batch's statement goes on to change, every one of them (the walk of an
  // UPDATE or DELETE that changes each row of its filter); null when not known. While it is set, a
  // row lock taken in the batch takes the rows of the set that follow the row in the same call to
  // the file, kept for the batch as the rows it changed are: a statement that changes a range of
  // rows asks the system once per run instead of once per row (a system call costs more than the
  // change of a row). The caller sets it back to null before the set goes.
  void SetRowsToChange(const TZDBSparseBitmap* Rows) {
    FRowsToChange = Rows;
    FRowRunRefusedBelow = 0;
  }

  // ---- change detection of one row ----
  // 0 unchanged, 1 deleted (gone, free or another version), 3 modified (same version, other update
  // counter, when asked to look). The rows navigator stays on the row.
  int32_t CheckRowChanged(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
                          bool ForceRowModifiedCheck);
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
               bool ForceRowModifiedCheck) override;
  // True when a new lock was taken (the caller releases it after its change).
  bool LockAndRefresh(void* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool KeepTransactionLock) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  void Unlock(int32_t RowNumber) override;
  void UnlockAll(void* LockOwner) override;

  // ---- writing and transactions ----
  // Lets every used file refresh its cache before a change (outside a transaction).
  void StartWriting();
  // In a transaction only the update counters move; outside one every used file writes its changes.
  // A failure discards the unwritten changes of every file and is raised again.
  void Write(bool FlushAfterWrite);
  void Flush() override { Write(true); }
  void StartTransaction(bool RequireOpen);
  void Commit(bool FlushAfterCommit);
  void Rollback();
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;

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
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TZDBMemoryStream& PublishedUpdatesStream,
                                  bool Decompress) override;
  void WritePublishedUpdatesStream(TZDBMemoryStream& PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;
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
  // Applies the record in the load stream by primary key (see zdbtable_published.cpp).
  void LoadUpdate(bool IgnoreMissingUpdates);
  // The record in the load stream as one new row of an updates table.
  void LoadUpdatesIntoTable(TZDBTableManager& TargetTableManager);
  // Applies the records of a stream whose sizes add up to TotalTableUpdatesSize.
  void LoadUpdatesFromStream(TZDBStream& SourceStream, int64_t TotalTableUpdatesSize, bool IgnoreMissingUpdates);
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

  // ---- backup sections, verification, repair (zdbtable_backup.cpp, zdbtable_verify.cpp) ----
  // The table's section of a backup: rows, index, BLOB (with BLOB columns) and published-updates
  // (published tables; an empty part unless BackupUpdates) files as chunk streams. False when the
  // user cancelled: the part under way is still ended, the later files are left out.
  bool Backup(TZDBStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize, int32_t BackupCompression,
              bool BackupUpdates);
  // Replaces the open files with the section's parts; a BLOB or published-updates file the table no
  // longer uses is dropped. False when cancelled (the files are then partly restored).
  bool Restore(TZDBStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
               int32_t BackupCompression);
  // The files' structure, then (unless StructureOnly) every row's contents: string lengths, BLOB
  // references, constraints and index keys. Findings are logged and set FoundErrors; RepairErrors
  // also mends them, deleting rows that break a constraint and rebuilding indexes whose keys do not
  // match the rows. False when the rows file's structure could not be verified or the user cancelled.
  bool Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly);
  // Each used file verifies itself (the others only after the rows file did); the rows file's answer.
  bool VerifyFiles(bool& FoundErrors, bool RepairErrors);
  // A finding about a column (Column given) or about the table, with "Fixed" or "Not Fixed".
  void LogVerificationError(StringView Text, const TZDBColumn* Column, bool Fixed);
  bool GetConstraintsDeletedRows() const { return FConstraintsDeletedRows; }
  // Copies every live row, in the order of IndexToUse, into NewTableManager (open, empty, of the same
  // definition, under maintenance), keeping RowIDs; then the published updates, and the new files
  // take over this table's header counters. False when cancelled.
  bool Optimize(TZDBTableManager& NewTableManager, TZDBIndex& IndexToUse);
  // Copies every record of the published updates into the new table's file (compressed as the new
  // table asks); the new file takes over the old one's header counters. False when cancelled.
  bool AlterPublishedUpdates(TZDBTableManager& NewTableManager);

  // ---- ALTER TABLE (zdbtable_alter.cpp) ----
  // This is the manager of the existing table; NewTableManager that of the new definition on a fresh
  // set of files, open exclusively and under maintenance. Columns of the new table map to the old
  // ones through OldPosition, indexes and constraints by ID. Every step answers false when the user
  // cancelled; an error in a row is logged with the row's key and raised. Either way the caller then
  // drops the new files, and the existing ones are as they were.
  // Every live row inserted into the new table as a new row (its RowID kept): all its indexes and
  // constraints are built on the way. The result-set indexes are dropped first.
  bool Alter(TZDBTableManager& NewTableManager);
  // Every row copied into the same row number of the new rows file, a deleted row as it lies (its
  // free-chain link included): row numbers, RowIDs, versions, the free chain and the row count stay.
  // No index is touched.
  bool AlterRows(TZDBTableManager& NewTableManager);
  // The new index file: every index built from the rows, or a copy of the existing index file with
  // the result-set indexes dropped and the altered plain and text indexes rebuilt.
  bool AlterIndexes(TZDBTableManager& NewTableManager);
  // Key constraints dropped, added (an enforcing index made for each) and altered in the new index
  // file; new and altered keys are checked against every row.
  bool AlterConstraints(TZDBTableManager& NewTableManager);
  // Every live row of the existing files checked against NewTable's required columns and new or
  // altered check constraints (no rebuild). Always true.
  bool AlterCheckConstraints(TZDBBaseTable& NewTable);
  // The last value of every identity column of NewTable marked for a restart goes back to its seed
  // in the existing rows file. Always true.
  bool AlterIdentityColumns(TZDBBaseTable& NewTable);
  // The existing index file copied whole into the new one, whose header is then read again.
  bool CopyIndexFile(TZDBTableManager& NewTableManager);
  // Run on the new manager: the keys of every live row of RowsManager's rows file (read as rows of
  // this table) added to the index.
  bool BuildIndexFromRows(TZDBTableManager& RowsManager, int32_t IndexNumber);
  // Run on the new manager: Index made the enforcing index of a new key constraint (name, type, owner
  // and one column per constraint column).
  void BuildConstraintIndex(TZDBConstraint& Constraint, TZDBIndex& Index);
  // Run on the new manager: every live row of RowsManager checked against the constraint and its key
  // added to the enforcing index; checks waiting for a table under maintenance run in a second pass.
  bool BuildConstraint(TZDBTableManager& RowsManager, TZDBConstraint& Constraint);
  // NullColumnError for the first required column of Table that is NULL in Values.
  void CheckRequiredColumns(TZDBBaseTable& Table, TZDBRowValues& Values);
  // When Table's alteration adds or alters check constraints: each visible one evaluated over Values;
  // False (not NULL) is a violation.
  void CheckNewCheckConstraints(TZDBBaseTable& Table, TZDBRowValues& Values);

  // The rows file's deleted-row error is the open table's.
  [[noreturn]] void RowDeletedError() const override { TZDBVirtualTableManager::RowDeletedError(); }

  // ---- TZDBTableFileOwner ----
  String GetTableName() const override;
  // The internal name: temporary tables keep files under a name unique to their session, which a
  // rename of the table leaves alone.
  String GetTableFileName() const override;
  String GetTableTypeName() const override;
  uint32_t GetTableCheckSum() const override { return FTable.GetCheckSum(); }
  bool GetTableEncrypted() const override { return FTable.GetEncrypted(); }
  bool GetSystemObject() const override { return FTable.GetSystemObject(); }
  // Engine-internal only: the temporary-tables container marks every table it holds temporary, but a
  // session's own table keeps its files until it is dropped, not until its last close.
  bool GetTemporary() const override { return FTable.GetTemporary() && !FTable.GetTemporaryForSession(); }
  // A maintenance copy (ALTER TABLE's new definition) is filed where its source is, so that its files
  // can take the source's place by a rename: it counts as temporary for the session only when its
  // source does.
  bool GetTemporaryForSession() const override {
    return FTable.GetMaintenance() ? FTable.GetTemporaryMaintenance() : FTable.GetTemporaryForSession();
  }
  bool GetReadOnly() const override { return FTable.GetReadOnly(); }
  void SetReadOnly(bool Value) override { FTable.SetReadOnly(Value); }
  bool GetSuppressCreateWarning() const override { return FTable.GetSuppressCreateWarning(); }
  bool GetInRepair() const override { return (FTable.GetObjectState() & osInRepair) != 0; }
  bool GetUpdatingCheckSum() const override { return (FTable.GetObjectState() & osUpdatingCheckSum) != 0; }
  int32_t GetMaxBufferSize(TZDBTableFileKind Kind) const override;
  bool GetExclusiveLocked() const override { return (FTable.GetLockState() & lsExclusiveLocked) != 0; }
  bool GetTransactionLocked() const override { return (FTable.GetLockState() & lsTransactionLocked) != 0; }
  TZDBTableFilePlace GetPlace() const override;
  bool GetInInformationSchema() const override;
  const TZDBEngineManagerSettings& GetSettings() const override;
  TZDBCompressionManager& GetCompressionManager() const override;
  // A cache miss asks whether another process wrote: not while this session holds a lock that keeps
  // writers out. An operation whose change check deferred the read lock takes it here, before the
  // file is read.
  bool CheckForChanges() override;
  void LogEvent(int32_t Category, int32_t FunctionCode, StringView Description, int32_t ErrorCode) override;
  void LogMessage(StringView Msg) override;
  bool CheckProgress(int32_t Percent) override;
  void VerifyStatusMessage(StringView Detail) override;

  // ---- TZDBRowsetOwner ----
  int32_t GetRowsetRowSize() const override { return FTable.GetRowsetRowSize(); }
  void ComputeColumn(TZDBRowValues& Values, TZDBExprToken* Tokens, TZDBValue& ResultValue) override;
  bool RowIDInUse(int32_t RowID) override;
  uint64_t GetColumnsStamp() const override { return GetDefinitionStamp(); }

 private:
  // The number of the hidden primary key on the RowID; -1 without one.
  int32_t RowIDKeyIndex() const;
  // Puts the key of every live row into the index, in the order of the rows.
  void PayIndexKeys(int32_t IndexNumber);
  // The used files, held in place: every row change walks them, and a list on the heap cost an
  // allocation per change.
  class TUsedFiles {
   public:
    void Add(TZDBTableFileManager* File) { FFiles[FCount++] = File; }
    TZDBTableFileManager* const* begin() const { return FFiles; }
    TZDBTableFileManager* const* end() const { return FFiles + FCount; }

   private:
    TZDBTableFileManager* FFiles[4] = {};
    int32_t FCount = 0;
  };
  // Each used file in the order rows, index, BLOB, published updates.
  TUsedFiles UsedFiles() const;
  // The four file objects named after the table.
  void CreateFileObjects();
  void FreeFileObjects();
  // The BLOB and published-updates file objects, made when first asked for (file objects exist).
  TZDBBlobManager& BlobFile() const;
  TZDBPublishedUpdatesManager& UpdatesFile() const;
  void CreateIndexObjects(int32_t IndexNumber);
  void FreeIndexObjects(int32_t IndexNumber);
  std::vector<TZDBIndexLayout> Layouts() const;
  void SetIndexLayouts(std::vector<TZDBIndexLayout> NewLayouts);
  // HeadersInitialized: the file objects were made just now (their headers as InitializeHeader left
  // them), so creating a file does not initialize its header again.
  void OpenFiles(bool Create, bool HeadersInitialized = false);
  // After a failed or cancelled CreateIndex: the layouts and objects without the index, and the index
  // file from its backup copy.
  void RevertCreatedIndex(int32_t IndexNumber);
  void DropIndexBackupCopy();
  void BackupIndexFile();
  // The manager of a table that a constraint names: this one for the table itself, else the one of
  // the database's list (null when there is none).
  TZDBTableManager* ConstraintTableManager(TZDBBaseTable* Table);
  // One constraint of CheckConstraints.
  void CheckConstraint(TZDBConstraint& Constraint, TZDBRowValues& Values, int32_t RowNumber, int32_t Kind,
                       bool Delayed);
  void CheckKeyConstraint(TZDBConstraint& Constraint, TZDBRowValues& Values, int32_t RowNumber, int32_t Kind);
  void CheckReferencedKey(TZDBConstraint& Constraint, TZDBRowValues& Values, int32_t RowNumber, int32_t Kind);
  void CheckForeignKey(TZDBConstraint& Constraint, TZDBRowValues& Values, int32_t Kind, bool Delayed);
  // Whether an update changes a column of the index (a modified value that compares differently
  // from the stored row's with the index column's collation).
  bool KeyChanged(TZDBRowValues& Values, int32_t IndexNumber);
  // The stored values of the row being changed (its old keys), which the table's navigator holds: an
  // update or delete moves the navigator to its row only when something reads them (see
  // FStoredRowOwed); else the values the navigator stands on.
  TZDBRowsetRowValues& StoredRowValues();
  // Owes the move of the navigator to RowNumber to the first reader of the stored values while alive.
  class TStoredRowScope;
  // Fills this manager's key buffer of IndexNumber with Source's values, no RowID.
  void CopyKey(const TZDBIndexKeyValues& Source, int32_t IndexNumber);
  // The row at the index navigator's position locked in this (target) table for a foreign-key check.
  bool LockKeyRow(int32_t IndexNumber);
  // Whether InsertBatchRow may leave InsertRow's locks and checks out (see there).
  bool TakesBatchRowsAsTheyCome() const;
  // The new row of a batch that takes its rows as they come, with its keys (InsertBatchRow) or without
  // them (InsertBatchImage: every index owes its keys).
  void PutBatchRow(TZDBRowValues& NewRowValues, bool WithKeys);
  void GenerateColumns(TZDBRowValues& Values, bool All);
  // Evaluates Root with Values as the current row, under the manager's own context.
  void EvaluateInto(TZDBExprToken* Root, TZDBRowValues& Values, TZDBValue& Result);
  // Whether a column's value is filled in during maintenance (only new columns of a rebuild).
  bool FillsDuringMaintenance(const TZDBColumn& Column) const;
  void WriteAfterChange();
  // Holds the table's transaction lock for a row change and lets the files catch up first.
  class TChangeScope;
  // Every index's key of a new row (RowID: the row's, read once), owed indexes left for their payment.
  void InsertRowKeys(TZDBRowValues& Values, int32_t RowNumber, int32_t RowID);
  void DeleteIndexKeys(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  // The same with the row's RowID already read.
  void DeleteIndexKeys(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber, int32_t RowID);
  // Takes a row whose insert failed halfway out again: its keys from every index that holds them, then
  // the row itself. Failures are passed over (the insert's own error goes on).
  void UndoInsert(TZDBRowValues& Values, int32_t RowNumber) noexcept;
  // Gives a row whose update or delete failed halfway its keys back: in each index up to Last, the
  // keys of Failed (the new values of an update; nullptr for a delete) that went in come out, and the
  // keys of Values (the row as it stays) that went are put back. Each key is looked up first, so that
  // what the change never reached is left alone. Failures are passed over (the change's own error goes on).
  void RestoreRowKeys(TZDBRowValues& Values, TZDBRowValues* Failed, int32_t RowNumber, int32_t Last) noexcept;
  // Publishing hook of the row changes (operation 0 insert, 1 update, 2 delete): asked of every row
  // changed, it looks no further for a table that is not published.
  void LogChange(int32_t RowNumber, TZDBRowValues& Values, int32_t Operation) {
    if (UsesPublishedUpdatesFile()) LogUpdate(RowNumber, Values, Operation);
  }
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
  // Work(File, Bit) on each of the four file objects (made for the call), used by the definition or
  // not; Bit names the file in a set of them: 1 rows, 2 indexes, 4 BLOBs, 8 published updates.
  template <class F>
  void ForEveryFile(F&& Work);
  // The work streams and rows of the published updates, made on first use.
  TZDBPublishedUpdatesWork& PublishedWork();
  [[noreturn]] void UpdatesError(int32_t Code, StringView Reason) const;
  // Finds the row of the loaded key by the primary-key index and copies it into the new row of the
  // load; false when there is none. KeyText: the key's values for the messages.
  bool LocateLoadedRow(int32_t& RowNumber, int32_t& RowVersion, int32_t& RowUpdateCounter, String& KeyText);
  // Runs Work with the errors of one save (1304) or load (1305) operation wrapped.
  template <class F>
  void Wrapped(int32_t Code, F&& Work);
  // Runs Work on a set of file objects of its own (the manager is closed).
  template <class F>
  void WithClosedFiles(F&& Work);

  TZDBBaseTable& FTable;
  TZDBFileManager* FFileManager;
  std::unique_ptr<TZDBRowsetManager> FRowsetManager;
  std::unique_ptr<TZDBIndexManager> FIndexManager;
  mutable std::unique_ptr<TZDBBlobManager> FBlobManager;
  mutable std::unique_ptr<TZDBPublishedUpdatesManager> FPublishedUpdatesManager;
  std::unique_ptr<TZDBRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TZDBIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TZDBIndexKeyValues>> FKeyValues;
  // By index number, the row positions of each index's key columns and the highest of them, found at
  // the definition stamp FKeyColumnStamp: every change of the table's columns or indexes moves the
  // stamp, and they are found again. (Checking each against its column before every use cost a key
  // of every row changed more than building it.)
  struct TKeyColumnPositions {
    std::vector<int32_t> Positions;
    int32_t Highest = -1;
    bool Found = false;
  };
  std::vector<TKeyColumnPositions> FKeyColumnPositions;
  uint64_t FKeyColumnStamp = 0;
  // By column position, 1 for a key column of an index that is not a text index, up to the highest
  // such column; found with the positions, at the same stamp. An UPDATE of other columns changes no
  // key: asking each index whether its key changed cost every changed row a look at every index.
  std::vector<uint8_t> FKeyColumnMask;
  bool FKeyColumnMaskFound = false;
  std::unique_ptr<TZDBRowLocks> FRowLocks;
  // Rows released by their holders during the running transaction and kept locked in the rows file
  // until it ends. Only the row numbers: every such row's record would say the same (kept for the
  // transaction, no holder), and a record per row cost an allocation, a move and a free on every row
  // a statement changed. A holder that takes one back gets a record of its own.
  std::unique_ptr<TZDBSparseBitmap> FTransactionRowLocks;
  // The rows a batch locked in runs (LockRowRun) past each run's first row, [First, End), in
  // ascending order: kept for the transaction as the rows of FTransactionRowLocks are, but without a
  // bit each. The batch's walk takes them one after another from the front of the last run
  // (FRunNext, 0 when it is all taken) and gives each back right after its change (FRunHeld, the one
  // it holds, 0 for none): setting a run's bits, then clearing and setting each again as it was taken
  // and given back, and finding them again at the flush, cost more than the change of the row. Any
  // other use of a run's rows turns the runs into bits first (SpillKeptRuns).
  struct TKeptRun {
    int32_t First;
    int32_t End;
  };
  std::vector<TKeptRun> FKeptRuns;
  int32_t FRunNext = 0;
  int32_t FRunHeld = 0;
  bool InKeptRun(int32_t RowNumber) const;
  void SpillKeptRuns();
  void ClearKeptRuns() {
    FKeptRuns.clear();
    FRunNext = 0;
    FRunHeld = 0;
  }
  bool KeptForTransaction(int32_t RowNumber) const {
    return RowNumber >= 1 && (InKeptRun(RowNumber) || FTransactionRowLocks->BitSet(RowNumber));
  }
  // See SetRowsToChange. A run that was refused (another session holds one of its rows) is not asked
  // for again below its end: the rows up to there are locked one by one, as without the set.
  const TZDBSparseBitmap* FRowsToChange = nullptr;
  int32_t FRowRunRefusedBelow = 0;
  // Locks RowNumber with the rows of FRowsToChange that follow it (up to MaxRowRun), those kept for
  // the transaction; false, with nothing taken, when there is no such run or the file refuses it.
  bool LockRowRun(void* Owner, int32_t RowNumber, bool KeepTransaction);
  std::unique_ptr<TZDBRowLocks> FConstraintRowLocks;
  // Rows inserted in the running transaction: they are recorded as locked, but no byte-range lock is
  // taken in the rows file, because the transaction's table lock keeps every other writer out until
  // the commit and no other session can see the rows before it (the same reason a referenced key
  // needs no lock in a table locked for a transaction). Releasing such a row touches no file lock.
  // Only the row numbers, apart from the transaction's set: a record per row would cost an
  // allocation on every insert of a long transaction, and each such row's record would say the same
  // (held by the table for the transaction). A row leaves this set when a holder takes it.
  std::unique_ptr<TZDBSparseBitmap> FUnfiledRowLocks;
  // The last row check of LockAndRefresh that found its row as cached, under the lock it took, and
  // what the row's state was read against. A pessimistic change checks its row once more after
  // locking it (the statement evaluates its new values in between): while that lock is held, the
  // table is kept from other writers and no stamp has moved, no row of the table changed since, and
  // the second check would give the same answer (see PassedRowCheckHolds). Number 0: none.
  struct TPassedRowCheck {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    // The update counter was compared as well.
    bool Modified = false;
    uint64_t RowChangeStamp = 0;
    uint32_t RowsCacheStamp = 0;
    int32_t FilesCounter = 0;
  };
  TPassedRowCheck FPassedRowCheck;
  // The row an update or delete changes whose stored values the navigator has not taken yet (0: none
  // owed). Most changes never read them: their keys stay as they were, and moving the navigator
  // copied the row's image at every changed row.
  int32_t FStoredRowOwed = 0;
  // Whether the last passed check of LockAndRefresh answers a check of the same row with these
  // arguments now.
  bool PassedRowCheckHolds(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool ModifiedCheck);
  // Whether a row check with these arguments compares the row's update counter as well as its version.
  bool ComparesUpdateCounter(bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) const;
  std::unique_ptr<TZDBMemoryStream> FBlobCompressStream;
  std::unique_ptr<TZDBRowsetRowValues> FBuildRowValues;
  bool FIndexBuildDeletedRows = false;
  // RowIDInUse's knowledge of the RowIDs above the counter: the highest RowID the hidden primary key
  // held when last looked at (valid while FHighestRowIDKnown), and the counter at the last call (the
  // counter only goes down when it comes round, here or in another process).
  bool FHighestRowIDKnown = false;
  int32_t FHighestRowID = 0;
  int32_t FRowIDCounterSeen = 0;
  // Set while Empty checks its rows: references among the table's own rows do not count then.
  bool FEmptying = false;
  // Guards of the system-table checks against their own re-entry (the fill reads the table).
  bool FCheckingConfigLoad = false;
  bool FCheckingInformationLoad = false;
  const TZDBUser* FSystemTableUser = nullptr;
  String FSystemTableUserName;
  // The shared part of the two system-table checks: RefreshSource brings the source up to date,
  // Populate fills the table.
  template <class TRefresh, class TPopulate>
  bool CheckSystemTableLoad(bool ManualRefresh, TRefresh&& RefreshSource, TPopulate&& Populate);
  // The rows, index and (when used) BLOB files' headers hold the bytes last seen (no read, no lock).
  bool FilesUnchangedAtFirstLook();
  // Marks the read lock deferred (FReadLockDeferred) when nothing holds or covers reading yet, the
  // table is one whose reads may go without the lock, and its files are as last seen; false, with
  // nothing changed, otherwise.
  bool DeferReadLock();
  // Change checks of the hold's present stretch, the checks it holds the lock for before its pause, and
  // whether the hold paused yet.
  int32_t FReadHoldCheckCount = 0;
  int32_t FReadHoldStretch = ReadHoldChecks;
  bool FReadHoldPastPause = false;
  // Gives back the held read lock when the hold may (see BeginReadHold).
  void ReleaseHeldReadLock();
  // ---- verification and backup helpers (zdbtable_verify.cpp, zdbtable_backup.cpp) ----
  bool RestoreFile(TZDBTableFileManager& File, TZDBStream& SourceFileStream, int64_t TotalBackupSize,
                   int64_t& CurrentSize, int32_t BackupCompression);
  // The text of the row's primary-key index key (its RowID when the table has no primary key).
  String RowKeyText(TZDBRowValues& Values);
  // The logical pass over every row; false when cancelled.
  bool VerifyContents(bool& FoundErrors, bool RepairErrors);
  // Rebuilds every index marked for rebuild; false when cancelled.
  bool RebuildMarkedIndexes();
  bool FConstraintsDeletedRows = false;
  // ---- ALTER TABLE helpers (zdbtable_alter.cpp) ----
  // The ALTER status message of the table with Text as its detail.
  void AlterStatus(StringView Text);
  // A column value from a row of another rows file: a BLOB's content goes along (its chain belongs
  // to the other BLOB file), every other value is assigned (and converted).
  static void CopyColumnValue(TZDBRowValue& From, TZDBRowValue& To);
  // The old values at each new column's OldPosition; a value that cannot be converted becomes NULL
  // with a log message naming the column and the row.
  void AssignAlteredValues(TZDBRowValues& OldValues, TZDBRowValues& NewValues, TZDBBaseTable& NewTable);
  // Logs the row that stopped an alteration (key text from this table's primary key).
  void LogAlterRowError(TZDBRowValues& Values, const std::exception& Error);
  // Drops the table's result-set indexes from its index file and its definition, last first.
  void DropResultSetIndexes();
  // Frees the pages of an index that were laid out by OldLayout and leaves the index empty.
  void ResetIndexPages(int32_t IndexNumber, const TZDBIndexLayout& OldLayout);
  // One pass of BuildConstraint; InsertKeys adds the keys as well.
  bool ConstraintPass(TZDBTableManager& RowsManager, TZDBConstraint& Constraint, bool Delayed, bool InsertKeys,
                      bool ReportProgress);
  // Last: its rows belong to the rows file and go before it.
  std::unique_ptr<TZDBPublishedUpdatesWork> FPublished;
};

// Gives back one read hold of each of the Count tables TableAt(0) ... TableAt(Count - 1); every table
// gets its hold back even when one fails, and the first failure passes on afterwards.
template <typename TTableAt>
void EndReadHolds(int32_t Count, TTableAt&& TableAt) {
  std::exception_ptr first;
  for (int32_t i = 0; i < Count; ++i) {
    try {
      TableAt(i).EndReadHold();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// The same for a list of held tables. Held is left empty.
void EndReadHolds(std::vector<TZDBTableManager*>& Held);

}  // namespace zdb

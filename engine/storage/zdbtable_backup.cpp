// The section of one table in a backup file: the chunk streams of its files, one after the other.
//
// Section layout (FIXED, part of every backup file): the rows file's part, then the index file's,
// then the BLOB file's only when the table has BLOB columns, then the published-updates file's only
// when the table is published. Each part is the chunk stream of zdbtable_file_copy.cpp (int32 length
// and piece, ..., int32 0). A published table backed up without its updates has an empty part there:
// just the four zero bytes of the terminator. Nothing else is stored: the table's name, sizes and
// where its section lies stand in the backup's directory.
//
// Example: a table with no BLOB columns, not published, whose rows file is 20,000 bytes and index
// file 70,000 bytes, backed up without compression, gives 20000 <20,000 bytes> 0 65536 <65,536 bytes>
// 4464 <4,464 bytes> 0.

#include "engine/storage/zdbtable_manager.h"

namespace zdb {

bool TZDBTableManager::Backup(TZDBStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                              int32_t BackupCompression, bool BackupUpdates) {
  // The copy of the index file holds every key.
  FIndexManager->PayOwedKeys();
  bool result = FRowsetManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false);
  if (result) result = FIndexManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false);
  if (result && UsesBlobFile()) {
    result = BlobFile().Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false);
  }
  if (result && UsesPublishedUpdatesFile()) {
    result = UpdatesFile().Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression,
                                              !BackupUpdates);
  }
  return result;
}

bool TZDBTableManager::RestoreFile(TZDBTableFileManager& File, TZDBStream& SourceFileStream, int64_t TotalBackupSize,
                                   int64_t& CurrentSize, int32_t BackupCompression) {
  // Buffers cached from the file being replaced must never be written into the restored one.
  File.DiscardBuffers(false);
  return File.Restore(SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression);
}

bool TZDBTableManager::Restore(TZDBStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                               int32_t BackupCompression) {
  bool result = RestoreFile(*FRowsetManager, SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression);
  if (result) {
    result = RestoreFile(*FIndexManager, SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression);
  }
  if (result) {
    if (UsesBlobFile()) {
      result = RestoreFile(BlobFile(), SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression);
    } else if (!BlobFile().GetOpened()) {
      // A BLOB file left from an older definition of the table would be taken up again by a later
      // definition with BLOB columns, with chains that no row refers to.
      BlobFile().Drop();
    }
  }
  if (result) {
    if (UsesPublishedUpdatesFile()) {
      result = RestoreFile(UpdatesFile(), SourceFileStream, TotalBackupSize, CurrentSize,
                           BackupCompression);
      if (result && UpdatesFile().GetFileStream()->GetSize() == 0) {
        // A backup without the updates: the file starts afresh, with a valid header and no records.
        UpdatesFile().Empty();
        UpdatesFile().SetModified(true);
        UpdatesFile().FlushTableFile(false);
      }
    } else if (!UpdatesFile().GetOpened()) {
      UpdatesFile().Drop();
    }
  }
  // The open files go on with the restored headers (a cancelled restore leaves them for the caller
  // to drop).
  if (result) RereadFiles();
  return result;
}

}  // namespace zdb

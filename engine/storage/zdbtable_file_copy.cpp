// Whole-file operations of a table file (empty, rename, drop, backup copies), the chunk stream of a
// table backup, and the structure check.
//
// Chunk stream (little-endian; FIXED, part of every backup file): the file's bytes from offset 0 in
// pieces of 65,536 bytes (the last one shorter), each as an int32 length followed by the piece as it
// lies on disk, or, in a compressed backup, by the piece compressed alone as one zlib stream. An
// int32 0 ends the part. Example: a file of 150,000 bytes gives lengths 65,536, 65,536, 18,928, 0.

#include <algorithm>
#include <cstring>

#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbtable_file.h"

namespace zdb {

namespace {

// Error operations never return; an override that does is stopped here.
[[noreturn]] void ReturnedError() { throw EZDBRuntimeError(u"An error operation returned"); }

String Decimal(int64_t Value) { return FromUtf8(std::to_string(Value)); }

// Gives progress as a whole percentage, cut off rather than rounded: 65,536 of 150,000 bytes is
// 43.69 and yields 43. A total of zero or less counts as finished, which also avoids the division
// by zero. The result is not capped, so it passes 100 if CurrentSize outgrows the total.
int32_t Percent(int64_t CurrentSize, int64_t TotalSize) {
  if (TotalSize <= 0) return 100;
  return static_cast<int32_t>(static_cast<double>(CurrentSize) / static_cast<double>(TotalSize) * 100.0);
}

// A compressed piece of at most 65,536 bytes never needs more than this; a larger length in a backup
// is damage, refused before anything is allocated.
constexpr int32_t MaxCompressedPiece = 2 * TZDBTableFileManager::BackupPieceSize;

// Picks the message by the exception's dynamic type: the two engine types supply their own through
// GetMessage, and any other falls back to what(), converted from UTF-8.
String ErrorText(const std::exception& Error) {
  if (const auto* engine = dynamic_cast<const EZDBException*>(&Error)) return engine->GetMessage();
  if (const auto* runtime = dynamic_cast<const EZDBRuntimeError*>(&Error)) return runtime->GetMessage();
  return FromUtf8(Error.what());
}

// Tells an error that already carries the backup or restore code from a foreign one. The catch
// blocks of Backup and Restore rethrow the former unchanged; otherwise a specific read or write
// error raised inside their own try block would be wrapped again as an unknown one.
bool PassesThrough(const std::exception& Error) {
  const auto* engine = dynamic_cast<const EZDBException*>(&Error);
  return engine != nullptr &&
         (engine->GetErrorCode() == ZDB_ERROR_BACKUP || engine->GetErrorCode() == ZDB_ERROR_RESTORE);
}

}  // namespace

// ---- whole-file operations ----

void TZDBTableFileManager::Empty() {
  // The file is not cut in this method: the buffers are dropped, the header is set up anew, and
  // FEmptied and FModified record the change.
  DiscardBuffers(false, true);
  InitializeHeaderKeepingWriteMode();
  FEmptied = true;
  FModified = true;
}

// NewName comes without extension; FFileExtension is added before the check, so the complete name
// is tested before the disk is touched. The renamed file stays in the same path, and a table
// without a file is no error.
void TZDBTableFileManager::Rename(StringView NewName) {
  InitializeHeader();
  const String newFileName = String(NewName) + FFileExtension;
  CheckPlainFileName(newFileName);
  if (FileExists()) FTableManager.GetFileManager().RenameFile(GetFullFileName(), GetPath() + newFileName);
}

void TZDBTableFileManager::Drop() {
  InitializeHeader();
  if (FileExists()) FTableManager.GetFileManager().DeleteFile(GetFullFileName());
}

void TZDBTableFileManager::DropBackupCopy() {
  InitializeHeader();
  TZDBFileManager& files = FTableManager.GetFileManager();
  if (files.FileExists(GetFullBackupCopyFileName(), false)) files.DeleteFile(GetFullBackupCopyFileName());
}

// With UseRename the table file itself becomes the backup copy, so nothing is left under its own
// name; otherwise the bytes are duplicated and the table file stays in place.
void TZDBTableFileManager::CreateBackupCopy(bool UseRename) {
  TZDBFileManager& files = FTableManager.GetFileManager();
  if (UseRename) {
    InitializeHeader();
    // An older copy is removed first so that its name is free for the rename.
    if (files.FileExists(GetFullBackupCopyFileName(), false)) files.DeleteFile(GetFullBackupCopyFileName());
    if (FileExists()) files.RenameFile(GetFullFileName(), GetFullBackupCopyFileName());
    return;
  }
  TZDBFileStream& source = Stream();
  std::unique_ptr<TZDBFileStream> copy = files.CreateFile(GetFullBackupCopyFileName(), true, false, false);
  {
    // Both locks live in this inner block, so they are released before the flush and before the
    // copy's stream is destroyed. The size is read under the lock, so it can be compared with the
    // count of bytes copied.
    TZDBFileStreamLock sourceLock(source);
    TZDBFileStreamLock copyLock(*copy);
    const int64_t size = source.GetSize();
    // A short copy would stand in for the table later: it is an error, not a copy.
    if (copy->CopyFrom(source, 0) != size) RaiseOSError(5);
  }
  copy->Flush();
}

// Counterpart of CreateBackupCopy. The rename way uses up the backup copy, while the byte copy
// leaves it in place for another restore.
void TZDBTableFileManager::RestoreBackupCopy(bool UseRename) {
  // The file's bytes are replaced: its header is read afresh at the next look.
  FHeaderOnDisk.clear();
  TZDBFileManager& files = FTableManager.GetFileManager();
  if (UseRename) {
    InitializeHeader();
    if (FileExists()) files.DeleteFile(GetFullFileName());
    if (files.FileExists(GetFullBackupCopyFileName(), false)) {
      files.RenameFile(GetFullBackupCopyFileName(), GetFullFileName());
    }
    return;
  }
  // Without a backup copy the table file's contents stay as they are.
  if (!files.FileExists(GetFullBackupCopyFileName(), false)) return;
  std::unique_ptr<TZDBFileStream> copy = files.OpenFile(GetFullBackupCopyFileName(), true, true, false);
  {
    TZDBFileStreamLock copyLock(*copy);
    TZDBFileStreamLock fileLock(Stream());
    // Cutting the file to zero first keeps old bytes from surviving behind a shorter copy: 9,000
    // old bytes under a copy of 6,000 would otherwise leave a tail of 3,000.
    FFileStream->SetSize(0);
    FFileStream->SetPosition(0);
    const int64_t size = copy->GetSize();
    if (FFileStream->CopyFrom(*copy, 0) != size) RaiseOSError(5);
  }
  FFileStream->Flush();
}

// ---- the backup chunk stream ----

void TZDBTableFileManager::BackupReadError() const {
  FTableManager.BackupError(SubstituteArgs(ZDB_DETAIL_BACKUP_READ, {GetFullFileName()}));
  ReturnedError();
}
// The message names the table file being backed up, although the write that failed was to the
// backup stream.
void TZDBTableFileManager::BackupWriteError() const {
  FTableManager.BackupError(SubstituteArgs(ZDB_DETAIL_BACKUP_WRITE, {GetFullFileName()}));
  ReturnedError();
}
void TZDBTableFileManager::BackupUnknownError(StringView Msg) const {
  FTableManager.BackupError(SubstituteArgs(ZDB_DETAIL_UNKNOWN_FILE_ERROR, {GetFullFileName(), Msg}));
  ReturnedError();
}
void TZDBTableFileManager::RestoreReadError() const {
  FTableManager.RestoreError(SubstituteArgs(ZDB_DETAIL_RESTORE_READ, {GetFullFileName()}));
  ReturnedError();
}
void TZDBTableFileManager::RestoreWriteError() const {
  FTableManager.RestoreError(SubstituteArgs(ZDB_DETAIL_RESTORE_WRITE, {GetFullFileName()}));
  ReturnedError();
}
void TZDBTableFileManager::RestoreUnknownError(StringView Msg) const {
  FTableManager.RestoreError(SubstituteArgs(ZDB_DETAIL_UNKNOWN_FILE_ERROR, {GetFullFileName(), Msg}));
  ReturnedError();
}

// Appends this file's part to TargetFileStream. CurrentSize is carried on from the caller's value,
// so progress can run over several parts against one TotalBackupSize. Returns false when
// CheckProgress asks to stop; failures leave as exceptions.
bool TZDBTableFileManager::Backup(TZDBStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                                  int32_t BackupCompression, bool WriteEmpty) {
  bool result = true;
  try {
    auto writeAll = [&](const void* Data, int32_t Count) {
      if (TargetFileStream.Write(Data, Count) != Count) BackupWriteError();
    };
    // With WriteEmpty the table file is not read at all, and the part consists of the closing 0
    // alone.
    if (!WriteEmpty) {
      const int32_t characterSet = FTableManager.GetSettings().GetCharacterSet();
      TZDBMemoryStream piece(characterSet);
      TZDBMemoryStream work(characterSet);
      work.SetBlockSize(BackupPieceSize);
      TZDBFileStream& file = Stream();
      TZDBFileStreamLock lock(file);
      file.SetPosition(0);
      const int64_t size = file.GetSize();
      while (file.GetPosition() < size) {
        const auto wanted = static_cast<int32_t>(std::min<int64_t>(BackupPieceSize, size - file.GetPosition()));
        piece.SetSize(wanted);
        const int32_t got = file.Read(piece.GetMemory(), wanted);
        if (got <= 0) BackupReadError();
        // A read may return less than wanted. The piece shrinks to what arrived, its length is
        // written accordingly, and the next round goes on from the file's actual position.
        piece.SetSize(got);
        if (BackupCompression > 0) {
          TZDBCompressionManager& compression = FTableManager.GetCompressionManager();
          compression.SetCompressionLevel(BackupCompression);
          // The work stream is reused for each piece, so it is emptied and both streams are
          // rewound; every piece then compresses on its own and can be restored without the ones
          // before it.
          work.SetSize(0);
          work.SetCapacity(got);
          piece.SetPosition(0);
          work.SetPosition(0);
          compression.Compress(piece, work);
          const auto length = static_cast<int32_t>(work.GetSize());
          writeAll(&length, 4);
          writeAll(work.GetMemory(), length);
        } else {
          writeAll(&got, 4);
          writeAll(piece.GetMemory(), got);
        }
        // Counts table bytes, not compressed ones, to match Restore, which adds the decompressed
        // size.
        CurrentSize += got;
        result = FTableManager.CheckProgress(Percent(CurrentSize, TotalBackupSize));
        if (!result) break;
      }
    }
    // Also written after a stop by CheckProgress, so even a part cut short is closed by its end
    // mark.
    const int32_t end = 0;
    writeAll(&end, 4);
  } catch (const std::exception& e) {
    if (PassesThrough(e)) throw;
    BackupUnknownError(ErrorText(e));
  }
  return result;
}

// Replaces the file's contents with one part read from SourceFileStream, leaving that stream just
// behind the end mark when the part is read through. BackupCompression must agree with the backup
// on being zero or above zero, since the stream itself does not say whether pieces are compressed.
bool TZDBTableFileManager::Restore(TZDBStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                                   int32_t BackupCompression) {
  FHeaderOnDisk.clear();
  bool result = true;
  try {
    const int32_t characterSet = FTableManager.GetSettings().GetCharacterSet();
    TZDBMemoryStream chunk(characterSet);
    TZDBMemoryStream piece(characterSet);
    TZDBFileStream& file = Stream();
    TZDBFileStreamLock lock(file);
    file.SetSize(0);
    file.SetPosition(0);
    int32_t length = 0;
    do {
      length = 0;
      if (SourceFileStream.Read(&length, 4) != 4) length = 0;
      // Stays 0 for the end mark, so the last round adds nothing to CurrentSize but still reports
      // progress.
      int32_t appended = 0;
      // Only a length of 0 ends a part: a negative one is damage, not the end.
      if (length < 0) RestoreReadError();
      if (length > 0) {
        // Uncompressed pieces can't exceed 65,536 bytes, while compressed ones may, because zlib
        // slightly enlarges data it can't shrink; hence the wider limit of 131,072. The test comes
        // before SetSize so that a damaged length allocates nothing.
        if (length > (BackupCompression > 0 ? MaxCompressedPiece : BackupPieceSize)) RestoreReadError();
        chunk.SetSize(length);
        if (SourceFileStream.Read(chunk.GetMemory(), length) != length) RestoreReadError();
        const uint8_t* data = chunk.GetMemory();
        appended = length;
        if (BackupCompression > 0) {
          piece.SetSize(0);
          piece.SetPosition(0);
          chunk.SetPosition(0);
          FTableManager.GetCompressionManager().Decompress(chunk, piece, BackupPieceSize);
          data = piece.GetMemory();
          appended = static_cast<int32_t>(piece.GetSize());
        }
        if (appended > 0 && file.Write(data, appended) != appended) RestoreWriteError();
      }
      CurrentSize += appended;
      result = FTableManager.CheckProgress(Percent(CurrentSize, TotalBackupSize));
    } while (result && length != 0);
  } catch (const std::exception& e) {
    if (PassesThrough(e)) throw;
    RestoreUnknownError(ErrorText(e));
  }
  return result;
}

// ---- verification ----

void TZDBTableFileManager::LogVerificationError(StringView Msg, StringView ObjTypeName, StringView ObjName,
                                                bool Repaired) {
  const String fixed = FTableManager.FixedStateText(Repaired);
  if (!ObjTypeName.empty() || !ObjName.empty()) {
    FTableManager.LogMessage(SubstituteArgs(ZDB_MSG_VERIFY_OBJECT,
                                            {ObjTypeName, ObjName, FTableManager.GetTableName(),
                                             FTableManager.GetTableTypeName(), GetFullFileName(), Msg, fixed}));
  } else {
    FTableManager.LogMessage(SubstituteArgs(ZDB_MSG_VERIFY_TABLE, {FTableManager.GetTableName(),
                                                                  FTableManager.GetTableTypeName(), GetFullFileName(),
                                                                  Msg, fixed}));
  }
}

// Checks the header's counters against the file size. Findings are reported through FoundErrors,
// which is only ever set to true here, and the return value stays true even when errors are found.
bool TZDBTableFileManager::VerifyStructure(bool& FoundErrors, bool RepairErrors) {
  FHeaderOnDisk.clear();
  const String name = BufferName();
  auto finding = [&](const String& Msg) {
    FoundErrors = true;
    LogVerificationError(Msg, u"", u"", RepairErrors);
  };
  TZDBFileStream& file = Stream();
  TZDBFileStreamLock lock(file);
  if (FWriting) {
    finding(ZDB_DETAIL_WRITE_INTERRUPTED);
    if (RepairErrors) {
      FWriting = false;
      FModified = true;
    }
  }
  const int64_t available = AvailableHeaderSize();
  const int64_t size = file.GetSize();
  int32_t expectedNext = 1;
  if (size > available) {
    // Example: with 1,000 header bytes, buffers of 500 and a file of 2,700 bytes, there are 3
    // whole buffers and 200 stray bytes. A repair cuts the file to 2,500, and the next number must
    // be 4, as numbering starts at 1.
    const int64_t buffers = (size - available) / BufferSize();
    if ((size - available) % BufferSize() != 0) {
      finding(SubstituteArgs(ZDB_DETAIL_BOUNDARY, {name}));
      if (RepairErrors) file.SetSize(available + buffers * BufferSize());
    }
    expectedNext = static_cast<int32_t>(std::min<int64_t>(buffers + 1, INT32_MAX));
  }
  // The message gives FNextNumber - 1, the count of buffers the header claims.
  if (FNextNumber != expectedNext) {
    finding(SubstituteArgs(ZDB_DETAIL_TOTAL_COUNT, {name, Decimal(int64_t{FNextNumber} - 1)}));
    if (RepairErrors) {
      FNextNumber = expectedNext;
      FModified = true;
    }
  }
  // Tested after the next number, so in a repair the range is judged by the corrected value. With
  // 3 buffers, 0 to 3 are accepted; a file without bytes behind the header allows only 0.
  const bool freeBad = size > available ? (FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber) : FNextFreeNumber != 0;
  if (freeBad) {
    finding(SubstituteArgs(ZDB_DETAIL_FREE_POINTER, {name, Decimal(FNextFreeNumber)}));
    if (RepairErrors) {
      FNextFreeNumber = 0;
      FModified = true;
    }
  }
  return true;
}

// The buffers are checked after the structure, so with RepairErrors set VerifyBuffers works with a
// corrected file size and counters.
bool TZDBTableFileManager::Verify(bool& FoundErrors, bool RepairErrors) {
  bool result = VerifyStructure(FoundErrors, RepairErrors);
  if (result) result = VerifyBuffers(FoundErrors, RepairErrors);
  return result;
}

}  // namespace zdb

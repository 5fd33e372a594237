/*
 * Gives one session the use of a store's folder, from opening and locking through listing,
 * streaming and copying to dropping the entry. Reading, writing, copying, renaming and deleting a
 * file need an earlier Open and raise the not-open error without it. A transfer lives in one
 * stream and two flags and runs as Begin, repeated ReadFile or WriteFile calls, then End or
 * Cancel. File names from callers pass through GetStoreFileName, which refuses one that is not
 * plain before the file manager sees it. Drop and Rename act on the store entry and take the
 * exclusive lock themselves.
 */
#include "engine/local/zdblocal_store.h"

#include <algorithm>
#include <vector>

#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/local/zdblocal_store_header.h"

namespace zdb {

namespace {

// The most one ReadFile or WriteFile call moves; callers loop over larger files.
constexpr int32_t MaxTransferSize = 16 * 1024 * 1024;
constexpr StringView TmpExtension = u".Tmp";

bool SameText(StringView A, StringView B) { return TextCompareIgnoreCase(A, B) == 0; }

}  // namespace

TZDBLocalStoreManager::TZDBLocalStoreManager(TZDBStore& StoreToManage, TZDBLocalSessionManager& SessionManagerToUse,
                                             TZDBFileManager& FileManagerToUse)
    : FSessionManager(SessionManagerToUse), FStore(StoreToManage), FFileManager(FileManagerToUse) {}

TZDBLocalStoreManager::~TZDBLocalStoreManager() {
  try {
    // Virtual calls made during destruction reach this class's versions, so a derived
    // InternalClose does not run from here.
    Close(true);
  } catch (...) {
    // Logged by Close; a destructor cannot pass it on.
  }
}

// ---- errors -----------------------------------------------------------------------------------------

void TZDBLocalStoreManager::NotOpenError(StringView Text) const {
  throw EZDBException(ZDB_ERROR_NOT_OPEN, SubstituteArgs(ZDB_MSG_NOT_OPEN, {FStore.GetTypeName(), FStore.GetName(), Text}));
}

void TZDBLocalStoreManager::ReadOnlyError(StringView Text) const {
  throw EZDBException(ZDB_ERROR_READ_ONLY,
                      SubstituteArgs(ZDB_MSG_READ_ONLY, {FStore.GetTypeName(), FStore.GetName(), Text}));
}

void TZDBLocalStoreManager::PathNotFoundError(StringView Text) const {
  throw EZDBException(ZDB_ERROR_DOES_NOT_EXIST,
                      SubstituteArgs(ZDB_MSG_PATH_DOES_NOT_EXIST, {FStore.GetTypeName(), FStore.GetName(), Text}));
}

void TZDBLocalStoreManager::StoreError(StringView Message) const { FSessionManager.StoreError(FStore, Message); }

void TZDBLocalStoreManager::CheckFileName(StringView FileName) const {
  if (!IsPlainFileName(FileName)) StoreError(SubstituteArgs(u"The file name %s is not a plain file name", {FileName}));
}

// ---- locks and paths ----------------------------------------------------------------------------------

bool TZDBLocalStoreManager::LockStore(TZDBLockType StoreLockType) {
  // Answering false for ltNone lets callers that release only what they took skip the unlock
  // without a special case.
  if (StoreLockType == ltNone) return false;
  return FSessionManager.GetConfigLockManager().LockObject(FStore, StoreLockType, TZDBLockManager::NoTimeout);
}

void TZDBLocalStoreManager::UnlockStore(TZDBLockType StoreLockType) {
  if (StoreLockType == ltNone) return;
  FSessionManager.GetConfigLockManager().UnlockObject(FStore, StoreLockType);
}

String TZDBLocalStoreManager::GetStorePath() const {
  const String& path = FStore.GetPath();
  // With the configuration folder C:\Data, the store path Backups becomes C:\Data\Backups, while
  // an absolute path is used as it stands.
  if (IsRelativePath(path)) return AddTrailingBackslash(FSessionManager.GetSettings().GetConfigPath()) + path;
  return path;
}

String TZDBLocalStoreManager::GetStoreFileName(StringView FileName) const {
  CheckFileName(FileName);
  return AddTrailingBackslash(GetStorePath()) + String(FileName);
}

// ---- open and close -----------------------------------------------------------------------------------

void TZDBLocalStoreManager::Open(TZDBLockType StoreLockType) {
  // Asked for on every call, also when the store is already open, so a later Open can still
  // request another lock type.
  const bool locked = LockStore(StoreLockType);
  if (!GetOpened()) {
    localsteps::Guarded(
        [&] {
          // The folder is made ready before the base class opens; when this throws, the base Open
          // is not reached.
          InternalOpen();
          TZDBStoreManager::Open(StoreLockType);
        },
        [&] {
          // Only a lock this call took: an earlier Open's lock belongs to its own user.
          if (locked) UnlockStore(StoreLockType);
        });
  }
  // Reached only when opening succeeded, so a failed Open needs no matching Close. After two Opens
  // the count is 2: the first Close(false) makes it 1 and changes nothing else, the second makes
  // it 0 and closes.
  ++FUseCount;
}

void TZDBLocalStoreManager::InternalOpen() {
  // A remote store needs a session that speaks to its server.
  if (FStore.GetStoreType() != StoreTypeLocal) FSessionManager.RemoteStoreTargetError(FStore);
  const String folder = GetStorePath();
  if (!FFileManager.PathExists(folder) && !FFileManager.CreatePath(folder)) PathNotFoundError(folder);
}

void TZDBLocalStoreManager::Close(bool ForceClose) {
  // A Close that arrives while one is running returns at once, so the steps below are not entered
  // twice.
  if (FClosing) return;
  FClosing = true;
  try {
    if (GetOpened()) {
      if (FUseCount > 0) --FUseCount;
      if (ForceClose || FUseCount == 0) {
        // Every step runs, so that the lock goes even when the transfer cannot be cancelled.
        localsteps::TAllSteps steps;
        // Runs first, while the store lock is still held, so a half-written file is gone before
        // the lock is given up.
        steps.Run([&] { InternalClose(); });
        steps.Run([&] { TZDBStoreManager::Close(ForceClose); });
        steps.Run([&] {
          // Close is not told which lock type was asked for, so the type is taken from the entry's
          // present lock state.
          UnlockStore((FStore.GetLockState() & lsExclusiveLocked) != 0 ? ltExclusive : ltShared);
        });
        // A forced close can come while several users are counted; their later Close calls then
        // find the store closed and do nothing.
        FUseCount = 0;
        steps.RaiseFirst();
      }
    }
  } catch (const std::exception& e) {
    FUseCount = 0;
    // Without this reset every later Close would return at the check on top and the store could
    // not be closed again.
    FClosing = false;
    FSessionManager.LogException(e, ZDB_EVENT_CLOSE_STORE);
    throw;
  }
  FClosing = false;
}

void TZDBLocalStoreManager::InternalClose() { CancelFileOperation(); }

void TZDBLocalStoreManager::CancelFileOperation() {
  if (FReading) {
    CancelReadFile();
  } else if (FWriting) {
    CancelWriteFile();
  }
}

// ---- listing ------------------------------------------------------------------------------------------

void TZDBLocalStoreManager::RefreshFiles(const String& FilesToList) {
  TZDBStoreFilesList& list = GetFilesList();
  // Cleared before the mask is checked, so a refused mask leaves an empty list and not the earlier
  // one.
  list.Clear();
  // "*.*" means every file, also one without an extension.
  const String mask = GetStoreFileName(FilesToList == u"*.*" ? String(u"*") : FilesToList);
  TZDBStringsList names;
  FFileManager.GetFileNames(mask, true, names);
  for (int32_t i = 0; i < names.GetCount(); ++i) {
    auto entry = std::make_unique<TZDBStoreFile>();
    entry->Name = names.GetStrings(i);
    try {
      // Opened by full path without the name check, because the name comes from the folder's own
      // listing and not from a caller.
      std::unique_ptr<TZDBFileStream> stream =
          FFileManager.OpenFile(AddTrailingBackslash(GetStorePath()) + entry->Name, false, true, false);
      ReadStoreFileInfo(*entry, *stream);
    } catch (const std::exception&) {
      // A file that cannot be opened (gone, in exclusive use, no access) is not listed.
      continue;
    }
    list.AddStoreFile(std::move(entry));
  }
}

void TZDBLocalStoreManager::ReadStoreFileInfo(TZDBStoreFile& Entry, TZDBFileStream& Stream) const {
  // Held until the function returns, so the size, the times and the header are read under one lock
  // on the stream.
  TZDBFileStreamLock lock(Stream);
  const auto& settings = FSessionManager.GetSettings();
  const String extension = GetFileExtension(Entry.Name);
  int32_t type = ZDB_STORE_FILE_PLAIN;
  // The extension only decides which header to try; the type is final once that header has been
  // read without an error.
  if (SameText(extension, settings.GetBackupExtension())) {
    type = ZDB_STORE_FILE_BACKUP;
  } else if (SameText(extension, settings.GetUpdateExtension())) {
    type = ZDB_STORE_FILE_UPDATE;
  }
  const int64_t size = Stream.GetSize();
  const int64_t modified = Stream.GetModified();
  if (type != ZDB_STORE_FILE_PLAIN) {
    try {
      ReadStoreFileHeader(Stream, type, settings.GetSignatureDigest(), FSessionManager.GetCharacterSet(), Entry);
      Entry.Size = size;
      Entry.ModifiedOn = modified;
      return;
    } catch (const std::exception&) {
      // Not one of ours, or damaged: listed as a plain file below.
    }
  }
  // A header that fails part-way may have filled some fields already. The entry is therefore
  // rebuilt from empty, keeping only the name, so that no header detail shows on a plain file.
  const String name = Entry.Name;
  Entry = TZDBStoreFile();
  Entry.Name = name;
  Entry.FileType = ZDB_STORE_FILE_PLAIN;
  Entry.CreatedOn = Stream.GetCreated();
  Entry.ModifiedOn = modified;
  Entry.Size = size;
}

// ---- streaming ----------------------------------------------------------------------------------------

void TZDBLocalStoreManager::FreeFileStream() {
  FFileStream.reset();
  FReading = false;
  FWriting = false;
}

int64_t TZDBLocalStoreManager::BeginReadFile(const String& FileToRead) {
  if (!GetOpened()) NotOpenError(SubstituteArgs(u"READ FILE %s", {FileToRead}));
  CancelFileOperation();
  // The flag below is set only after this succeeds, so a failed open leaves the manager idle.
  FFileStream = FFileManager.OpenFile(GetStoreFileName(FileToRead), false, true, false);
  FReading = true;
  return FFileStream->GetSize();
}

int32_t TZDBLocalStoreManager::ReadFile(TZDBStream& DestStream, int32_t BytesToRead) {
  if (!FReading || !FFileStream) StoreError(u"No file is being read");
  // A negative request becomes 0 and a large one is cut: 20971520 bytes asked for become 16777216.
  // The caller must go by the returned count and not by what it asked for.
  const int32_t count = std::clamp(BytesToRead, 0, MaxTransferSize);
  if (count == 0) return 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  const int32_t read = FFileStream->Read(buffer.data(), count);
  // Nothing more to read, or a failed read, is answered as 0 and leaves the transfer open until
  // End or Cancel.
  if (read <= 0) return 0;
  return DestStream.Write(buffer.data(), read);
}

void TZDBLocalStoreManager::CancelReadFile() { FreeFileStream(); }

void TZDBLocalStoreManager::EndReadFile() { FreeFileStream(); }

void TZDBLocalStoreManager::BeginWriteFile(const String& FileToWrite) {
  if (!GetOpened()) NotOpenError(SubstituteArgs(u"WRITE FILE %s", {FileToWrite}));
  // Resolved before the running transfer is cancelled, so a refused name does not cost the caller
  // a file that is half written.
  const String name = GetStoreFileName(FileToWrite);
  CancelFileOperation();
  FFileStream = FFileManager.CreateFile(name, true, false, false);
  FWriting = true;
}

int32_t TZDBLocalStoreManager::WriteFile(TZDBStream& SourceStream, int32_t BytesToWrite) {
  if (!FWriting || !FFileStream) StoreError(u"No file is being written");
  const int32_t count = std::clamp(BytesToWrite, 0, MaxTransferSize);
  if (count == 0) return 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  const int32_t taken = SourceStream.Read(buffer.data(), count);
  if (taken <= 0) return 0;
  // The count is what the file accepted, which may be less than what was taken from SourceStream.
  return FFileStream->Write(buffer.data(), taken);
}

void TZDBLocalStoreManager::CancelWriteFile() {
  String name;
  // The name has to be taken now, since it is known only to the stream that the next line frees.
  if (FFileStream) name = FFileStream->GetFileName();
  FreeFileStream();
  // Runs after the stream is freed, so the file is no longer held open by this manager when it is
  // deleted.
  if (!name.empty() && FFileManager.FileExists(name, false)) FFileManager.DeleteFile(name);
}

// Differs from CancelWriteFile only in keeping the file: ending accepts what has been written so
// far.
void TZDBLocalStoreManager::EndWriteFile() { FreeFileStream(); }

// ---- file operations ----------------------------------------------------------------------------------

void TZDBLocalStoreManager::CopyFile(const String& FileToCopy, const String& NewFileName) {
  if (!GetOpened()) NotOpenError(SubstituteArgs(u"COPY FILE %s TO %s", {FileToCopy, NewFileName}));
  const String sourceName = GetStoreFileName(FileToCopy);
  const String targetName = GetStoreFileName(NewFileName);
  // The source is opened before the target is created, so a missing source raises its error
  // without leaving an empty target behind.
  std::unique_ptr<TZDBFileStream> source = FFileManager.OpenFile(sourceName, false, true, false);
  std::unique_ptr<TZDBFileStream> target = FFileManager.CreateFile(targetName, true, false, false);
  const String typeName = FStore.GetTypeName();
  FSessionManager.StatusMessage(
      SubstituteArgs(u"%s the file %s in the %s %s...", {u"Copying", FileToCopy, typeName, FStore.GetName()}), false);

  bool proceed = true;
  // The first error is kept here and thrown at the very end, so that progress is ended, the
  // closing message sent and the partial target removed before the caller sees it.
  std::exception_ptr failure;
  try {
    FSessionManager.StartProgress();
    try {
      TZDBMemoryStream buffer(FSessionManager.GetCharacterSet());
      buffer.SetSize(ZDB_STORE_COPY_BUFFER_SIZE);
      const int64_t total = source->GetSize();
      int64_t copied = 0;
      while (proceed && copied < total) {
        // A file of 150000 bytes goes in pieces of 65536, 65536 and 18928, with progress reported
        // as 43, 87 and 100. The division by total is sound because an empty file never enters the
        // loop.
        const auto wanted = static_cast<int32_t>(std::min<int64_t>(ZDB_STORE_COPY_BUFFER_SIZE, total - copied));
        buffer.SetPosition(0);
        const int32_t read = buffer.CopyFromStream(*source, wanted);
        // Without this error, a source that ends before the size taken at the start would keep the
        // loop running with copied unchanged.
        if (read <= 0) FSessionManager.StoreReadError(FStore, FileToCopy);
        copied += read;
        // A stop does not break off here: the piece just read is still written, then the loop
        // ends. A stop answered on the last piece also counts as not completed.
        proceed = FSessionManager.CheckProgressInterval(static_cast<int32_t>(copied * 100 / total));
        // Reading left the position behind the piece; the write has to start from its first byte.
        buffer.SetPosition(0);
        if (buffer.CopyToStream(*target, read) != read) FSessionManager.StoreWriteError(FStore, NewFileName);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Reached after a failed copy too, because the inner catch has stored the error and let
    // control go on.
    FSessionManager.EndProgress();
  } catch (...) {
    // An error from ending the progress must not replace the copy error that came before it.
    if (!failure) failure = std::current_exception();
  }

  if (!failure && proceed) {
    FSessionManager.StatusMessage(SubstituteArgs(u"The file %s in the %s %s was %s successfully",
                                                 {FileToCopy, typeName, FStore.GetName(), u"copied"}),
                                  false);
  } else {
    FSessionManager.StatusMessage(SubstituteArgs(u"The %s of the file %s in the %s %s did not complete",
                                                 {u"copy", FileToCopy, typeName, FStore.GetName()}),
                                  false);
  }
  // Closed before the deletion below, which would otherwise meet a file this function still holds
  // open.
  target.reset();
  // A copy that did not complete, stopped or failed, leaves no half-written target that would pass
  // for a whole one.
  if (failure || !proceed) {
    try {
      if (FFileManager.FileExists(targetName, false)) FFileManager.DeleteFile(targetName);
    } catch (...) {
      // A failed clean-up is reported only when the copy was stopped without an error; otherwise
      // the copy's own error matters more.
      if (!failure) failure = std::current_exception();
    }
  }
  source.reset();
  if (failure) std::rethrow_exception(failure);
}

void TZDBLocalStoreManager::RenameFile(const String& FileToRename, const String& NewFileName) {
  if (!GetOpened()) NotOpenError(SubstituteArgs(u"RENAME FILE %s TO %s", {FileToRename, NewFileName}));
  // Both names are checked, so a rename can neither take a file from outside the folder nor move
  // one out of it.
  FFileManager.RenameFile(GetStoreFileName(FileToRename), GetStoreFileName(NewFileName));
}

void TZDBLocalStoreManager::DeleteFile(const String& FileToDelete) {
  if (!GetOpened()) NotOpenError(SubstituteArgs(u"DELETE FILE %s", {FileToDelete}));
  const String name = GetStoreFileName(FileToDelete);
  if (FFileManager.FileExists(name, false)) FFileManager.DeleteFile(name);
}

// ---- the store entry ----------------------------------------------------------------------------------

void TZDBLocalStoreManager::Drop(bool KeepContents) {
  // False when the lock was held already; it then stays with whoever took it, and neither unlock
  // below runs.
  const bool locked = LockStore(ltExclusive);
  localsteps::Guarded(
      [&] {
        // Leaves only the lambda, so the unlock at the end still runs.
        if (KeepContents || FStore.GetStoreType() != StoreTypeLocal) return;
        const String folder = GetStorePath();
        if (!FFileManager.PathExists(folder)) return;
        const auto& settings = FSessionManager.GetSettings();
        auto engineWritten = [&](StringView Name) {
          String name(Name);
          // One trailing .Tmp is taken off before the test. If the backup extension were .bkp,
          // Sales.bkp.Tmp would be tested as Sales.bkp and deleted, while notes.txt.Tmp would be
          // tested as notes.txt and kept.
          if (SameText(GetFileExtension(name), TmpExtension)) name = RemoveFileExtension(name);
          const String extension = GetFileExtension(name);
          return SameText(extension, settings.GetBackupExtension()) ||
                 SameText(extension, settings.GetUpdateExtension());
        };
        TZDBStringsList names;
        FFileManager.GetFileNames(AddTrailingBackslash(folder) + u"*", true, names);
        for (int32_t i = 0; i < names.GetCount(); ++i) {
          const String& name = names.GetStrings(i);
          if (engineWritten(name)) FFileManager.DeleteFile(AddTrailingBackslash(folder) + name);
        }
        // Removes the folder only when it is empty now.
        FFileManager.DeletePath(folder);
      },
      [&] {
        if (locked) UnlockStore(ltExclusive);
      });
  if (locked) UnlockStore(ltExclusive);
}

void TZDBLocalStoreManager::Rename(const String& NewName) {
  const bool locked = LockStore(ltExclusive);
  // Changes the name on the entry only; the store's path is not touched.
  localsteps::Guarded([&] { FStore.SetName(NewName); },
                      [&] {
                        if (locked) UnlockStore(ltExclusive);
                      });
  if (locked) UnlockStore(ltExclusive);
}

}  // namespace zdb

#pragma once
// TZDBLocalStoreManager: one local store (a folder on this machine) as one session uses it. It holds
// the store entry's lock in the configuration lock file, makes the folder on first open, lists the
// folder's files with the header details of backup and update files, streams one file in or out at a
// time, and copies, renames and deletes files inside the folder.
//
// States and the operations that move between them:
//   closed (UseCount 0) --Open(lock type)--> open (UseCount n >= 1; each Open counts once more)
//   open --Close(false)--> UseCount - 1; the close that reaches 0, or Close(true), closes fully: an
//        unfinished transfer is cancelled (a half-written file is deleted), the store entry unlocked.
//   While open: idle --BeginReadFile--> reading --End/CancelReadFile--> idle, and likewise writing
//        with BeginWriteFile / EndWriteFile / CancelWriteFile. Beginning a transfer cancels the one
//        in progress.
//
// File names given to the manager come from statements and from remote clients: every one must be a
// plain name (no separator, not "." or "..", no NUL), so nothing outside the store's folder is reached;
// any other name is refused with error 1306.
//
// Not thread-safe: belongs to one session and is used by the thread that holds it. The store entry
// and the file manager outlive it; the session owns it through its store-manager table.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/files/zdbfile.h"

namespace zdb {

class TZDBLocalSessionManager;

// Function code under which a failing close is logged.
inline constexpr int32_t ZDB_EVENT_CLOSE_STORE = 39;
// Files move through the store in pieces of this many bytes.
inline constexpr int32_t ZDB_STORE_COPY_BUFFER_SIZE = 65536;

class TZDBLocalStoreManager : public TZDBStoreManager {
 public:
  TZDBLocalStoreManager(TZDBStore& StoreToManage, TZDBLocalSessionManager& SessionManagerToUse,
                        TZDBFileManager& FileManagerToUse);
  // Closes with ForceClose; a failure there is dropped.
  ~TZDBLocalStoreManager() override;

  TZDBLocalSessionManager& GetSessionManager() const { return FSessionManager; }
  TZDBStore& GetStore() const { return FStore; }
  TZDBFileManager& GetFileManager() const { return FFileManager; }
  // The file being read or written; null between transfers.
  TZDBFileStream* GetFileStream() const { return FFileStream.get(); }
  int32_t GetUseCount() const { return FUseCount; }
  bool GetReading() const { return FReading; }
  bool GetWriting() const { return FWriting; }

  // Takes the store lock of the type (none for ltNone), opens on the first call and counts every
  // call. When the opening fails, a lock this call took is released again.
  void Open(TZDBLockType StoreLockType) override;
  void Close(bool ForceClose) override;
  // The files (never folders) of the store's folder matching the mask, with the header details of
  // backup and update files; a file that cannot be opened is left out, one whose header cannot be
  // read is listed as a plain file.
  void RefreshFiles(const String& FilesToList) override;
  int64_t BeginReadFile(const String& FileToRead) override;
  int32_t ReadFile(TZDBStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(const String& FileToWrite) override;
  int32_t WriteFile(TZDBStream& SourceStream, int32_t BytesToWrite) override;
  // Deletes the file being written.
  void CancelWriteFile() override;
  void EndWriteFile() override;
  // A copy the user stops through the progress event, or one that fails part-way, leaves no target.
  void CopyFile(const String& FileToCopy, const String& NewFileName) override;
  void RenameFile(const String& FileToRename, const String& NewFileName) override;
  // A missing file is no error.
  void DeleteFile(const String& FileToDelete) override;

  // Under the store's exclusive lock, for a local store whose folder exists and unless KeepContents:
  // deletes the files that the engine writes into stores (backup and update files, and the ".Tmp"
  // files of unfinished ones) from the folder itself, and the folder when nothing else is left in
  // it. Other files and sub-folders are never touched: a store's folder may be shared.
  virtual void Drop(bool KeepContents);
  // Under the store's exclusive lock; the folder keeps its name.
  virtual void Rename(const String& NewName);

  // 402, 403 and 401 naming the store; Text fills the parenthesis (the folder for 401).
  [[noreturn]] virtual void NotOpenError(StringView Text) const;
  [[noreturn]] virtual void ReadOnlyError(StringView Text) const;
  [[noreturn]] virtual void PathNotFoundError(StringView Text) const;

  // True when a lock was newly taken; ltNone takes none.
  bool LockStore(TZDBLockType StoreLockType);
  void UnlockStore(TZDBLockType StoreLockType);
  // The folder: a relative store path lies under the configuration folder.
  String GetStorePath() const;
  // The full name of a file of the store (1306 for a name that is not plain).
  String GetStoreFileName(StringView FileName) const;
  // Fills Entry from the open file: header details of a backup or update file (by the extension,
  // ignoring case), else, and when the header is not valid, a plain file's times and size.
  void ReadStoreFileInfo(TZDBStoreFile& Entry, TZDBFileStream& Stream) const;
  void CancelFileOperation();

 protected:
  virtual void InternalOpen();
  virtual void InternalClose();

 private:
  // 1306 naming the store.
  [[noreturn]] void StoreError(StringView Message) const;
  void CheckFileName(StringView FileName) const;
  // Frees the transfer's stream; the flags are cleared also when that fails.
  void FreeFileStream();

  TZDBLocalSessionManager& FSessionManager;
  TZDBStore& FStore;
  TZDBFileManager& FFileManager;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FReading = false;
  bool FWriting = false;
  std::unique_ptr<TZDBFileStream> FFileStream;
};

}  // namespace zdb

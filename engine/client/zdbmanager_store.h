#pragma once
// The abstract store manager: one open file store of a session, its list of files and the file
// operations on it. The local engine and the remote client implement it.
//
// States: closed -> open (Open) -> closed (Close). While open, reading a file goes BeginReadFile ->
// ReadFile rounds -> EndReadFile or CancelReadFile, and writing one BeginWriteFile -> WriteFile rounds
// -> EndWriteFile or CancelWriteFile; one such transfer at a time per manager. CancelWriteFile leaves
// no file behind.

#include <cstdint>

#include "engine/client/zdbclient_forward.h"
#include "engine/client/zdbstorefiles.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_handle.h"

namespace zdb {

class TZDBStream;

class TZDBStoreManager : public TZDBHandleObject {
 public:
  TZDBStoreManager() = default;
  ~TZDBStoreManager() override = default;

  bool GetOpened() const { return FOpened; }
  TZDBStoreFilesList& GetFilesList() { return FFilesList; }
  const TZDBStoreFilesList& GetFilesList() const { return FFilesList; }

  virtual void Open(TZDBLockType StoreLockType);
  virtual void Close(bool ForceClose);
  // Fills FilesList with the files matching a name pattern ("*.*" lists all).
  virtual void RefreshFiles(const String& FilesToList) = 0;
  // Starts reading a file; the result is its size in bytes.
  virtual int64_t BeginReadFile(const String& FileToRead) = 0;
  // Reads up to BytesToRead bytes of the file into DestStream at its Position; the result is the
  // number read (0 at the end of the file).
  virtual int32_t ReadFile(TZDBStream& DestStream, int32_t BytesToRead) = 0;
  virtual void CancelReadFile() = 0;
  virtual void EndReadFile() = 0;
  virtual void BeginWriteFile(const String& FileToWrite) = 0;
  // Writes BytesToWrite bytes taken from SourceStream at its Position; the result is the number written.
  virtual int32_t WriteFile(TZDBStream& SourceStream, int32_t BytesToWrite) = 0;
  virtual void CancelWriteFile() = 0;
  virtual void EndWriteFile() = 0;
  virtual void CopyFile(const String& FileToCopy, const String& NewFileName) = 0;
  virtual void RenameFile(const String& FileToRename, const String& NewFileName) = 0;
  virtual void DeleteFile(const String& FileToDelete) = 0;

 protected:
  void SetOpened(bool Value) { FOpened = Value; }

 private:
  bool FOpened = false;
  TZDBStoreFilesList FFilesList;
};

}  // namespace zdb

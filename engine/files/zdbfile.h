#pragma once
// The file managers' common layer: every file the engine touches (configuration and catalog files,
// table files, lock and log files, backup, update and store files) is reached through a file manager.
// A manager keeps one shared file object per file name, hands out streams over it (each with its own
// position), decides who may share a file, and offers byte-range locks. The concrete kinds are the
// operating-system files (zdbfile_os.h) and the memory files (zdbfile_memory.h).
//
// Every failure a caller sees is EZDBException 600, "File manager error (%s)", with one of the inner
// texts below. Lock and unlock never raise: they answer false.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbcommon_thread.h"
#include "engine/foundation/zdberror.h"

namespace platform {
struct TWritePiece;
}

namespace zdb {

class TZDBEnvironment;
class TZDBFileManager;
class TZDBFileStream;
class TZDBStringsList;

// Inner texts of error 600.
inline constexpr char16_t ZDB_DETAIL_CREATE_FILE[] = u"Cannot create file %s (OS Error: %s)";
inline constexpr char16_t ZDB_DETAIL_OPEN_FILE[] = u"Cannot open file %s (OS Error: %s)";
inline constexpr char16_t ZDB_DETAIL_ACCESS_DENIED[] = u"Access denied to the file %s";
inline constexpr char16_t ZDB_DETAIL_FILE_NOT_FOUND[] = u"File %s not found";
inline constexpr char16_t ZDB_DETAIL_RENAME_FILE[] = u"Cannot rename the file %s to %s (OS Error: %s)";
inline constexpr char16_t ZDB_DETAIL_DELETE_FILE[] = u"Cannot delete the file %s (OS Error: %s)";

// A failure of the operating system inside a file object: its message is the system's text for the
// error. Creating, opening, renaming and deleting turn it into error 600; sizing, flushing and
// closing let it reach the caller as it is.
class EZDBOSError : public EZDBRuntimeError {
 public:
  EZDBOSError(int32_t ErrorCode, const String& Message);
  int32_t GetErrorCode() const { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// The system's text for an error code, without the line break that ends it.
String OSErrorText(int32_t Code);
[[noreturn]] void RaiseOSError(int32_t Code);

// One byte-range lock held in-process. EndOffset is inclusive: BeginOffset + ByteLength - 1.
struct TZDBFileLock {
  int64_t BeginOffset = 0;
  int64_t EndOffset = 0;
  int64_t ByteLength = 0;
};

// Sorted by BeginOffset; no two locks overlap.
using TZDBFileLocks = std::vector<TZDBFileLock>;

// One object per file name known to a manager, shared by every stream on that name.
//
// States: unused (UseCount 0; an operating-system file has no handle) <-> in use (UseCount > 0).
// CreateNew and Open each add one stream and one use; Close takes one away. The manager decides what
// happens to an unused object (see TZDBFileManager::ReleaseFile).
//
// Locking: FFileSection guards the use count, the lock list, the shared position and every read,
// write, seek and size change; every operation below takes it for its duration. It is re-entrant,
// so a stream that holds it through LockStream may go on calling. The flags and the name are set by
// the manager under its table lock while the object is unused.
class TZDBFile {
 public:
  static constexpr int32_t InitialLocksCapacity = 2048;
  static constexpr int32_t LocksCapacityStep = 1024;

  explicit TZDBFile(TZDBFileManager& Owner);
  virtual ~TZDBFile();
  TZDBFile(const TZDBFile&) = delete;
  TZDBFile& operator=(const TZDBFile&) = delete;

  TZDBFileManager& GetFileManager() const { return FFileManager; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  // Open for reading only: the read-only attribute is set, or opening for writing failed.
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // The file carries the read-only attribute.
  bool GetMarkedReadOnly() const { return FMarkedReadOnly; }
  void SetMarkedReadOnly(bool Value) { FMarkedReadOnly = Value; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool GetHidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  // A file that CreateNew makes is readable by its owner only (files that hold secrets).
  bool GetOwnerOnly() const { return FOwnerOnly; }
  void SetOwnerOnly(bool Value) { FOwnerOnly = Value; }
  const String& GetFileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  int32_t GetUseCount() const { return FUseCount; }
  int32_t GetNumLocks() const { return static_cast<int32_t>(FLocks.size()); }
  int32_t GetLocksCapacity() const { return FLocksCapacity; }
  const TZDBFileLocks& GetFileLocks() const { return FLocks; }

  virtual int64_t GetFileSize() = 0;
  virtual void SetFileSize(int64_t Value) = 0;
  // Engine timestamps (milliseconds); 0 when unknown.
  virtual int64_t GetFileCreated() = 0;
  virtual int64_t GetFileModified() = 0;

  // One more use; a stream that may write, exclusive when the object is.
  virtual std::unique_ptr<TZDBFileStream> CreateNew();
  // One more use; a stream that is read-only when the object or the caller says so.
  virtual std::unique_ptr<TZDBFileStream> Open(bool IsReadOnly);
  // One use less.
  virtual void Close();
  virtual void Rename(const String& NewFileName);
  virtual void Delete();
  virtual void Flush();
  // Transfers at the shared position and move it; the result is the number of bytes moved, negative
  // when the system failed. The array forms use the bytes from Offset and raise std::out_of_range
  // for a range outside the array or a negative Count.
  virtual int32_t Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Writes the pieces one after another at the shared position, as one Write of them joined would
  // (the result is the bytes moved, negative when the system failed). By default one Write a piece,
  // stopping at the first that falls short.
  virtual int32_t WriteGather(const platform::TWritePiece* Pieces, int32_t PieceCount);
  // Moves the shared position; the result is the new position, or -1 when the move was refused (the
  // position then stays).
  virtual int64_t Seek(int64_t Offset, int32_t Origin) = 0;
  // The in-process byte-range lock: refused (false) when a lock begins at Offset or the range overlaps
  // a held one, and for a length below 1 or a range that passes the largest offset.
  virtual bool Lock(int64_t Offset, int64_t LockLength);
  // Releases the lock that begins at Offset (LockLength is not compared); false when there is none.
  virtual bool Unlock(int64_t Offset, int64_t LockLength);
  // Releases a run of Count locks of LockLength bytes each, laid end to end from Offset (a run of row
  // locks), as Unlock would one at a time but at once. All or nothing: false, with every lock still
  // held, when one of them is not held exactly so or the release fails; the caller then goes lock
  // by lock, so that the one that cannot be released is the one it reports.
  virtual bool UnlockRun(int64_t Offset, int64_t LockLength, int32_t Count);
  // Releases two locks, each beginning at its offset with its length, as Unlock would one after the
  // other but at once (an object's write and transaction ranges, which every change outside a
  // transaction gives back together). All or nothing: false, with both still held, when one of them
  // is not held exactly so, when the two are one lock, or when the release fails; the caller then
  // goes lock by lock.
  virtual bool UnlockPair(int64_t FirstOffset, int64_t FirstLength, int64_t SecondOffset, int64_t SecondLength);
  // Takes a run of Count locks of LockLength bytes each, laid end to end from Offset, as Lock would
  // one at a time: each is then released on its own or with the others (Unlock, UnlockRun). All or
  // nothing: false, with none of them taken, when one of them would be refused. By default one Lock
  // each.
  virtual bool LockRun(int64_t Offset, int64_t LockLength, int32_t Count);
  // Whether a run of Count pieces of LockLength bytes from Offset has pieces and ends below the
  // largest offset.
  static bool RunFits(int64_t Offset, int64_t LockLength, int32_t Count);
  // Whether the file's first Count bytes, as a read at 0 would give them now, are those at Expected,
  // where the object can tell without a system call; false when it cannot (the caller reads as
  // usual). The bytes are compared where they lie, not copied out. The base cannot.
  virtual bool StartEquals(const void* Expected, int32_t Count);

  void LockFileSection() { FFileSection.Enter(); }
  void UnlockFileSection() { FFileSection.Leave(); }

 protected:
  // Holds the file section for a scope.
  class TSectionGuard {
   public:
    explicit TSectionGuard(TZDBFile& File) : FFile(File) { FFile.LockFileSection(); }
    ~TSectionGuard() { FFile.UnlockFileSection(); }
    TSectionGuard(const TSectionGuard&) = delete;
    TSectionGuard& operator=(const TSectionGuard&) = delete;

   private:
    TZDBFile& FFile;
  };

  // Binary search of the lock list: true when a lock begins at Offset; Index is its index, or on a
  // miss the index of the first lock beginning after Offset.
  bool FindLock(int64_t Offset, int32_t& Index) const;
  // True when the lock list holds, from Index on, Count locks of LockLength bytes laid end to end
  // from Offset (nothing else can lie between them: locks never overlap).
  bool HoldsRun(int64_t Offset, int64_t LockLength, int32_t Count, int32_t& Index) const;
  // Forgets Count locks from Index on.
  void ForgetLocks(int32_t Index, int32_t Count);
  // True when two different locks are held beginning at the offsets with exactly the lengths given;
  // Low and High are their indexes, the lower first.
  bool HoldsPair(int64_t FirstOffset, int64_t FirstLength, int64_t SecondOffset, int64_t SecondLength, int32_t& Low,
                 int32_t& High) const;
  // Lists a run that RunFits as Lock would list its pieces one at a time, with one search and one
  // insertion: the pieces lie end to end, so one of them meets a held lock exactly when the whole
  // range does. False, nothing listed, when it does.
  bool ListRun(int64_t Offset, int64_t LockLength, int32_t Count);
  // Raises std::out_of_range unless 0 <= Count and Offset .. Offset + Count lies inside Buffer.
  static void CheckBufferRange(size_t BufferSize, int32_t Offset, int32_t Count);

 private:
  TZDBFileManager& FFileManager;
  TZDBCriticalSection FFileSection;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  bool FOwnerOnly = false;
  String FFileName;
  int32_t FUseCount = 0;
  int32_t FLocksCapacity = 0;
  TZDBFileLocks FLocks;
};

// The abstract manager: the sorted table of file objects and the sharing rules.
//
// Table: sorted by file name under the engine's case-insensitive comparison (collation 0, trailing
// blanks ignored), so names differing only in case share one object. Ownership: the manager owns
// every object in its table and frees them when it is destroyed; every stream must be freed before
// its manager.
//
// Locking: FFilesSection (reader-writer) guards the table. CreateFile, OpenFile, RenameFile,
// DeleteFile and ReleaseFile write; the table queries of the base class read. The order is always
// the table first, then a file's section.
class TZDBFileManager {
 public:
  static constexpr int32_t InitialFilesCapacity = 512;
  static constexpr int32_t FilesCapacityStep = 128;
  static constexpr uint32_t TableWaitTime = 1;  // milliseconds between attempts on the table lock

  explicit TZDBFileManager(TZDBEnvironment* EnvironmentToUse);
  virtual ~TZDBFileManager();
  TZDBFileManager(const TZDBFileManager&) = delete;
  TZDBFileManager& operator=(const TZDBFileManager&) = delete;

  // The engine uses every file alone: files open unshared, byte-range locks live in-process only,
  // and unused objects stay in the table.
  virtual bool GetExclusiveFileAccess() const { return false; }
  // Only the table exists: a name not in it is not found.
  virtual bool GetVirtualOnly() const { return true; }
  virtual bool GetCaseInsensitive() const { return true; }
  // The sizes that growing table files are held to.
  virtual int64_t GetMaximumLockedFileSize() const { return 2000000000; }
  virtual int64_t GetMaximumFileSize() const { return 2000000000; }

  virtual std::unique_ptr<TZDBFile> CreateFileObject() = 0;
  virtual std::unique_ptr<TZDBFileStream> CreateFileStream(TZDBFile& FileToUse);

  // Error 600 with Msg inside "File manager error (%s)".
  [[noreturn]] virtual void FileManagerError(const String& Msg);
  [[noreturn]] virtual void CreateFileError(const String& FileName, const String& OSMsg);
  [[noreturn]] virtual void OpenFileError(const String& FileName, const String& OSMsg);
  [[noreturn]] virtual void AccessDeniedError(const String& FileName);
  [[noreturn]] virtual void FileNotFoundError(const String& FileName);
  [[noreturn]] virtual void RenameFileError(const String& FileName, const String& NewFileName, const String& OSMsg);
  [[noreturn]] virtual void DeleteFileError(const String& FileName, const String& OSMsg);

  // Adds the file part of every name matching the '*' Mask, without its extension unless
  // IncludeExtensions. The base answers from the table.
  virtual void GetFileNames(const String& Mask, bool IncludeExtensions, TZDBStringsList& FileNames);
  // The base answers from the table: false or 0 for a name not in it. IsHidden does not change the
  // name looked up.
  virtual bool FileExists(const String& Value, bool IsHidden);
  virtual int64_t FileCreation(const String& Value, bool IsHidden);
  virtual int64_t FileModification(const String& Value, bool IsHidden);
  virtual int64_t FileSize(const String& Value, bool IsHidden);
  // Folders: the base has none, and answers true.
  virtual bool PathExists(const String& Value);
  virtual bool CreatePath(const String& Value);
  virtual bool DeletePath(const String& Value);

  // A stream on a newly created (truncated) file. Refused while the name is in use. IsOwnerOnly: the
  // file is readable by its owner only (where the manager's files have owners).
  std::unique_ptr<TZDBFileStream> CreateFile(const String& Value, bool IsExclusive, bool IsTemporary,
                                             bool IsHidden, bool IsOwnerOnly = false);
  // A stream on an existing file. A name in use is shared unless its object or the caller wants
  // exclusive access.
  std::unique_ptr<TZDBFileStream> OpenFile(const String& Value, bool IsExclusive, bool IsReadOnly, bool IsHidden);
  // Refused when NewFileName is in the table (in use or not) or Value is in use.
  void RenameFile(const String& Value, const String& NewFileName);
  // Refused while the name is in use.
  void DeleteFile(const String& Value);
  // Binary search of the table (the caller holds the table lock): true when the name is in it;
  // IndexPos is its index, or on a miss the index of the first greater name.
  bool FindFile(StringView Value, int32_t& IndexPos) const;
  // Called when a stream is freed: one use less; an unused temporary file is deleted and leaves the
  // table; any other unused file leaves it unless the manager is virtual-only or exclusive.
  void ReleaseFile(TZDBFile& FileObject);

  TZDBEnvironment* GetEnvironment() const { return FEnvironment; }
  int32_t GetNumFiles() const { return static_cast<int32_t>(FFiles.size()); }
  int32_t GetFilesCapacity() const { return FFilesCapacity; }
  TZDBFile& GetFiles(int32_t Index) const { return *FFiles[static_cast<size_t>(Index)]; }

 protected:
  // Hold the table lock for a scope.
  class TTableReadGuard {
   public:
    explicit TTableReadGuard(TZDBFileManager& Manager) : FManager(Manager) {
      FManager.FFilesSection.BeginRead(TableWaitTime);
    }
    ~TTableReadGuard() { FManager.FFilesSection.EndRead(); }
    TTableReadGuard(const TTableReadGuard&) = delete;
    TTableReadGuard& operator=(const TTableReadGuard&) = delete;

   private:
    TZDBFileManager& FManager;
  };
  class TTableWriteGuard {
   public:
    explicit TTableWriteGuard(TZDBFileManager& Manager) : FManager(Manager) {
      FManager.FFilesSection.BeginWrite(TableWaitTime);
    }
    ~TTableWriteGuard() { FManager.FFilesSection.EndWrite(); }
    TTableWriteGuard(const TTableWriteGuard&) = delete;
    TTableWriteGuard& operator=(const TTableWriteGuard&) = delete;

   private:
    TZDBFileManager& FManager;
  };

 private:
  [[noreturn]] void RaiseThrough(const String& Msg);
  void InsertFile(int32_t Index, std::unique_ptr<TZDBFile> File);
  std::unique_ptr<TZDBFile> RemoveFile(int32_t Index);

  TZDBEnvironment* FEnvironment;
  int32_t FFilesCapacity = 0;
  std::vector<std::unique_ptr<TZDBFile>> FFiles;
  TZDBReadWriteSection FFilesSection;
};

// A stream over a shared file object with a position of its own. Freeing it is how a file is closed.
//
// Every transfer re-positions the shared object to this stream's position inside the file section,
// so streams on one object never see each other's positions. A caller that seeks and then transfers
// several times in a row may bracket the calls with LockStream / UnlockStream; inside the bracket no
// other stream can move the shared position and transfers skip the re-positioning.
//
// The stream's Exclusive and ReadOnly flags inform its user; a transfer does not consult them (a disk
// file opened read-only refuses writes itself).
class TZDBFileStream : public TZDBStream {
 public:
  explicit TZDBFileStream(TZDBFile& FileToUse);
  // Leaves the section for every LockStream still held, then hands the file back to its manager.
  ~TZDBFileStream() override;

  TZDBFile& GetFileObject() const { return FFileObject; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  int32_t GetLockCount() const { return FLockCount; }

  const String& GetFileName() const { return FFileObject.GetFileName(); }
  bool GetMarkedReadOnly() const { return FFileObject.GetMarkedReadOnly(); }
  bool GetHidden() const { return FFileObject.GetHidden(); }
  bool GetTemporary() const { return FFileObject.GetTemporary(); }
  int64_t GetCreated() const { return FFileObject.GetFileCreated(); }
  int64_t GetModified() const { return FFileObject.GetFileModified(); }

  int64_t GetPosition() const override { return FPosition; }
  // Seeks from the beginning.
  void SetPosition(int64_t Value) override;
  int64_t GetSize() const override { return FFileObject.GetFileSize(); }
  // Sets the file's size and pulls this stream's position back to it when it lay beyond.
  void SetSize(int64_t Value) override;
  // Makes the file Size bytes long and writes the Count bytes of Buffer at its start, in one hold of
  // the file's section (a file emptied down to its header); the stream stands after what was written.
  // False when the write fell short.
  bool CutAndWriteStart(int64_t Size, const void* Buffer, int32_t Count);
  // Positions the shared object and keeps the result as this stream's position (-1 when the object
  // refused the move). soCurrent counts from this stream's own position.
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  // A transfer at a negative position moves nothing: a read gives 0, a write -1.
  int32_t Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // The file object's WriteGather at this stream's position (-1 at a negative one).
  int32_t WriteGather(const platform::TWritePiece* Pieces, int32_t PieceCount);
  using TZDBStream::ReadInteger;
  using TZDBStream::ReadLongWord;
  using TZDBStream::WriteInteger;
  using TZDBStream::WriteLongWord;

  // Lock (LockIt) or Unlock on the file object; never waits, never raises.
  bool LockRegion(int64_t Offset, int64_t LockLength, bool LockIt);
  // The file object's UnlockRun.
  bool UnlockRun(int64_t Offset, int64_t LockLength, int32_t Count) {
    return FFileObject.UnlockRun(Offset, LockLength, Count);
  }
  // The file object's UnlockPair.
  bool UnlockPair(int64_t FirstOffset, int64_t FirstLength, int64_t SecondOffset, int64_t SecondLength) {
    return FFileObject.UnlockPair(FirstOffset, FirstLength, SecondOffset, SecondLength);
  }
  // The file object's LockRun.
  bool LockRun(int64_t Offset, int64_t LockLength, int32_t Count) {
    return FFileObject.LockRun(Offset, LockLength, Count);
  }
  // The file object's StartEquals: the stream's position does not move.
  bool StartEquals(const void* Expected, int32_t Count) { return FFileObject.StartEquals(Expected, Count); }
  void Flush();
  void LockStream();
  void UnlockStream();

 private:
  template <class TTransfer>
  int32_t Transfer(bool Writing, TTransfer Move);

  TZDBFile& FFileObject;
  bool FExclusive = false;
  bool FReadOnly = false;
  int64_t FPosition = 0;
  int32_t FLockCount = 0;
};

// Holds a stream's LockStream bracket for a scope, so that no other stream moves the shared position
// and an exception never leaves the bracket open.
class TZDBFileStreamLock {
 public:
  explicit TZDBFileStreamLock(TZDBFileStream& Stream) : FStream(Stream) { FStream.LockStream(); }
  ~TZDBFileStreamLock() { FStream.UnlockStream(); }
  TZDBFileStreamLock(const TZDBFileStreamLock&) = delete;
  TZDBFileStreamLock& operator=(const TZDBFileStreamLock&) = delete;

 private:
  TZDBFileStream& FStream;
};

}  // namespace zdb

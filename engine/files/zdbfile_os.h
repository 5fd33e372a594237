#pragma once
// Operating-system files and their manager: files on disk through the platform's file layer
// (platform/filesystem.h). One descriptor serves every stream on a file object; it is opened with the
// first stream and closed when the last one is freed.
//
// Sharing: a file object that is exclusive, or any file of a manager in exclusive mode, is opened
// unshared (no other open of it may exist, in this process or another); other files are opened shared.
// Byte-range locks: in exclusive mode only the in-process list of the file object; otherwise the
// in-process list (which keeps two streams of this process apart, as they share one descriptor) and
// a lock of the open file description, which keeps every other open and every other process out and
// vanishes with the process that holds it.

#include <memory>
#include <vector>

#include "engine/files/zdbfile.h"
#include "engine/files/zdbfile_image.h"
#include "platform/filesystem.h"

namespace zdb {

class TZDBOSFileManager;

// The local time of a file as an engine timestamp; 0 when the parts do not form a valid time.
int64_t EncodeFileTime(const platform::TLocalDateTime& Time);

// A file on disk.
//
// States: closed (FPhysicalHandle -1) -> open (a descriptor, UseCount > 0) -> closed at UseCount 0.
// FHandlePosition is the shared position of the descriptor: Seek moves it, transfers start at it and
// move it by what they moved. All of it is guarded by the file section.
//
// A temporary file (one its manager deletes when its last stream goes) is kept in memory while it is
// smaller than DeferredLimit: most of them are the results of small queries, freed at once, and the
// disk file's creation, writes and removal would cost more than the query. The first transfer or size
// change that makes it larger creates the disk file, writes the image there and takes over its
// in-process locks; from then on it is an ordinary file. A deferred file has no times, and only the
// in-process lock list keeps its ranges apart (no other open of it can exist: it is not on disk).
// A failure to create the disk file then is error 600 "Cannot create file", as at creation.
class TZDBOSFile : public TZDBFile {
 public:
  static constexpr int64_t DeferredLimit = int64_t{8} << 20;

  explicit TZDBOSFile(TZDBOSFileManager& Owner);
  // Closes a descriptor still open (its manager is being destroyed under live streams).
  ~TZDBOSFile() override;

  int GetPhysicalHandle() const { return FPhysicalHandle; }
  // Still in memory only (a temporary file below DeferredLimit).
  bool GetDeferred() const { return FDeferred; }

  // Raise EZDBOSError when the system fails.
  int64_t GetFileSize() override;
  void SetFileSize(int64_t Value) override;
  int64_t GetFileCreated() override;
  int64_t GetFileModified() override;

  // Creates (or truncates) the file on disk; a failure is error 600 "Cannot create file".
  std::unique_ptr<TZDBFileStream> CreateNew() override;
  // With no stream on the object: reads the read-only attribute, opens for writing unless it is
  // set, and retries once for reading only when that fails; a failure is error 600 "Cannot open file".
  std::unique_ptr<TZDBFileStream> Open(bool IsReadOnly) override;
  void Close() override;
  // Never replaces an existing file.
  void Rename(const String& NewFileName) override;
  void Delete() override;
  void Flush() override;
  int32_t Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // One gathered write of the file system for a file on disk.
  int32_t WriteGather(const platform::TWritePiece* Pieces, int32_t PieceCount) override;
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  bool Lock(int64_t Offset, int64_t LockLength) override;
  // Outside exclusive mode, the range must be exactly one that was locked.
  bool Unlock(int64_t Offset, int64_t LockLength) override;
  // Outside exclusive mode one system call releases the whole run.
  bool UnlockRun(int64_t Offset, int64_t LockLength, int32_t Count) override;
  // Outside exclusive mode one system call releases both, over the span from the first byte of the
  // lower to the last of the higher, when no other lock of this descriptor lies between them (the
  // bytes between are then held by nobody through it); false, both still held, when one does.
  bool UnlockPair(int64_t FirstOffset, int64_t FirstLength, int64_t SecondOffset, int64_t SecondLength) override;
  // Outside exclusive mode one system call takes the whole run, once every piece is listed.
  bool LockRun(int64_t Offset, int64_t LockLength, int32_t Count) override;
  // A file on disk answers from a shared read-only view of its start, kept until the handle closes
  // or the size is set: a change of the file by another process shows in the view as it would in a
  // read, with no system call per peek. Making and dropping a view costs far more than a read (the
  // unmapping above all), so a handle answers false to its first PeeksBeforeView peeks and makes the
  // view at the next: a file opened for one statement and closed again never gets one. The view is
  // made only while the file holds at least Count bytes; this process drops it whenever it sets the
  // size, and the table files it serves are never cut below their header by another process while
  // this one has them open (that takes the table's exclusive lock). A deferred file answers from its
  // image at once.
  static constexpr int32_t PeeksBeforeView = 16;
  bool StartEquals(const void* Expected, int32_t Count) override;

 private:
  platform::TFileSystem& FileSystem() const { return FFileSystem; }
  bool ExclusiveMode() const;
  // Gives 0 or the system's error.
  int OpenHandle(bool Create);
  void CloseHandle();
  int32_t ReadAtPosition(void* Buffer, int32_t Count);
  int32_t WriteAtPosition(const void* Buffer, int32_t Count);
  // A deferred file that would reach Size moves to disk first.
  void MaterializeFor(int64_t Size);
  // Creates the disk file and writes the image there; error 600 when the system refuses.
  void Materialize();
  // No longer deferred: the image is freed.
  void LeaveMemory();
  // Unmaps the view of StartEquals, if any.
  void DropStartView();

  // Held here rather than reached through the manager, which may be half destroyed when this is.
  platform::TFileSystem& FFileSystem;
  int FPhysicalHandle = -1;
  int64_t FHandlePosition = 0;
  bool FDeferred = false;
  // The deferred file's bytes: FImage.size() is its size.
  TZDBFileImage FImage;
  // The view of StartEquals (null when none), the length mapped, and the bytes the file held when it
  // was made (the most a peek may read from it).
  const void* FStartView = nullptr;
  int64_t FStartViewLength = 0;
  int64_t FStartViewHeld = 0;
  // Peeks of the handle answered without a view so far.
  int32_t FStartPeeks = 0;
};

// The manager of files on disk. Unused files leave its table, unless it is in exclusive mode; its
// queries answer from the disk. Names with '*' in their file part are masks, matched ignoring case;
// other names are looked up exactly.
class TZDBOSFileManager : public TZDBFileManager {
 public:
  explicit TZDBOSFileManager(TZDBEnvironment* EnvironmentToUse,
                             platform::TFileSystem& FileSystemToUse = platform::PosixFileSystem());

  bool GetVirtualOnly() const override { return false; }
  bool GetCaseInsensitive() const override { return true; }
  std::unique_ptr<TZDBFile> CreateFileObject() override;

  // Files only (no folders), sorted by name ignoring case.
  void GetFileNames(const String& Mask, bool IncludeExtensions, TZDBStringsList& FileNames) override;
  // A folder counts.
  bool FileExists(const String& Value, bool IsHidden) override;
  // 0 for a folder or a missing file.
  int64_t FileCreation(const String& Value, bool IsHidden) override;
  int64_t FileModification(const String& Value, bool IsHidden) override;
  int64_t FileSize(const String& Value, bool IsHidden) override;
  bool PathExists(const String& Value) override;
  // Creates the folder and every missing parent; true when it exists at the end.
  bool CreatePath(const String& Value) override;
  // Removes one empty folder; an empty value gives true.
  bool DeletePath(const String& Value) override;

  platform::TFileSystem& GetFileSystem() const { return FFileSystem; }

 private:
  // The entries that Value names: the one entry of a plain name, or every entry matching a mask.
  std::vector<platform::TFileEntry> FindEntries(const String& Value, bool FirstOnly);
  bool FindFirst(const String& Value, platform::TFileEntry& Entry);

  platform::TFileSystem& FFileSystem;
};

}  // namespace zdb

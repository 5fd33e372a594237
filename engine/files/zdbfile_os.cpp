/*
 * Serves files from the file system through platform::TFileSystem, and keeps a temporary file in
 * memory until it has to reach disk. While FDeferred is set the bytes live in FImage, no
 * descriptor is open, and reads, writes and locks stay inside the process. A write or resize past
 * DeferredLimit, or a rename, runs Materialize, which makes the disk file, copies the image, takes
 * the listed locks and clears FDeferred, after which calls go to FPhysicalHandle. FHandlePosition
 * is the position in both states. The manager at the end creates these file objects and looks up,
 * lists, makes and removes names and folders.
 */
#include "engine/files/zdbfile_os.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {

// Gives 0 when the parts cannot be encoded, the same value the callers give for a file whose times
// are not to be had.
int64_t EncodeFileTime(const platform::TLocalDateTime& Time) {
  int64_t timestamp = 0;
  const TZDBTimestampParts parts{Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute, Time.Second,
                                 Time.Millisecond};
  return EncodeTimestamp(parts, false, timestamp) ? timestamp : 0;
}

// ---- TZDBOSFile ---------------------------------------------------------------------------------

TZDBOSFile::TZDBOSFile(TZDBOSFileManager& Owner) : TZDBFile(Owner), FFileSystem(Owner.GetFileSystem()) {}

// Closes directly rather than through CloseHandle, which raises on an error: a destructor must not
// throw, so the result of Close is dropped.
TZDBOSFile::~TZDBOSFile() {
  DropStartView();
  if (FPhysicalHandle >= 0) FileSystem().Close(FPhysicalHandle);
}

bool TZDBOSFile::ExclusiveMode() const { return GetFileManager().GetExclusiveFileAccess(); }

// Returns the system's error instead of raising it, so that Open can try again read-only and each
// caller can report the failure in its own way. An earlier handle is closed first, and the
// position goes back to 0; a caller that needs the old position must save it.
int TZDBOSFile::OpenHandle(bool Create) {
  CloseHandle();
  platform::TFileOpenRequest request;
  request.ReadOnly = GetReadOnly();
  request.Exclusive = GetExclusive() || ExclusiveMode();
  request.Create = Create;
  request.OwnerOnly = Create && GetOwnerOnly();
  const int error = FileSystem().Open(ToUtf8(GetFileName()), request, FPhysicalHandle);
  FHandlePosition = 0;
  return error;
}

// Clearing FStartViewHeld makes the next StartEquals map afresh. FStartPeeks is left alone, so a
// file already peeked often enough need not earn its view again; only CloseHandle resets that
// count.
void TZDBOSFile::DropStartView() {
  if (FStartView == nullptr) return;
  FileSystem().UnmapStart(FStartView, FStartViewLength);
  FStartView = nullptr;
  FStartViewLength = 0;
  FStartViewHeld = 0;
}

void TZDBOSFile::CloseHandle() {
  DropStartView();
  FStartPeeks = 0;
  if (FPhysicalHandle < 0) return;
  const int handle = FPhysicalHandle;
  // The handle is forgotten before it is closed: if Close fails and the error is raised, the
  // destructor must not close the same descriptor a second time, as its number may by then belong
  // to another file.
  FPhysicalHandle = -1;
  FHandlePosition = 0;
  if (const int error = FileSystem().Close(handle)) RaiseOSError(error);
}

// Call before growing the file, with the size it is about to have. A size of exactly DeferredLimit
// still stays in memory.
void TZDBOSFile::MaterializeFor(int64_t Size) {
  if (FDeferred && Size > DeferredLimit) Materialize();
}

// Moves a deferred file to disk in an order that can be undone: open, contents, locks, and only
// then the release of the image. Until LeaveMemory runs, FDeferred and FImage are untouched, so a
// failure leaves a file that still works from memory.
void TZDBOSFile::Materialize() {
  // OpenHandle sets the position to 0, so it is kept here and put back on success and failure
  // alike.
  const int64_t position = FHandlePosition;
  if (const int error = OpenHandle(true)) {
    FPhysicalHandle = -1;
    FHandlePosition = position;
    GetFileManager().CreateFileError(GetFileName(), OSErrorText(error));
  }
  auto undo = [&] {
    // The file stays in memory as it was: the disk file made here goes again.
    const int handle = FPhysicalHandle;
    FPhysicalHandle = -1;
    FileSystem().Close(handle);
    FileSystem().Remove(ToUtf8(GetFileName()));
    FHandlePosition = position;
  };
  int64_t done = 0;
  if (!FImage.empty() &&
      (FileSystem().WriteAt(FPhysicalHandle, FImage.data(), static_cast<int64_t>(FImage.size()), 0, done) != 0 ||
       done != static_cast<int64_t>(FImage.size()))) {
    undo();
    GetFileManager().CreateFileError(GetFileName(), u"the file's contents could not be written");
  }
  if (!ExclusiveMode()) {
    for (const TZDBFileLock& lock : GetFileLocks()) {
      // EndOffset is the last byte locked, hence the + 1: a lock on bytes 100 to 109 has a length
      // of 109 - 100 + 1 = 10. These locks were so far known only to the process's own list, as
      // Lock skips the system while the file is deferred.
      if (FileSystem().LockRange(FPhysicalHandle, lock.BeginOffset, lock.EndOffset - lock.BeginOffset + 1) != 0) {
        undo();
        GetFileManager().CreateFileError(GetFileName(), u"the file's locks could not be taken");
      }
    }
  }
  LeaveMemory();
  FHandlePosition = position;
}

void TZDBOSFile::LeaveMemory() {
  FDeferred = false;
  FImage.Release();
}

int64_t TZDBOSFile::GetFileSize() {
  TSectionGuard guard(*this);
  if (FDeferred) return static_cast<int64_t>(FImage.size());
  int64_t size = 0;
  if (const int error = FileSystem().GetSize(FPhysicalHandle, size)) RaiseOSError(error);
  return size;
}

void TZDBOSFile::SetFileSize(int64_t Value) {
  TSectionGuard guard(*this);
  // A view past a cut end would fault on its next peek: the next peek makes one afresh.
  DropStartView();
  // A negative size never passes the limit, so for a deferred file it arrives at the EINVAL below,
  // before the cast to size_t could turn it into a huge one.
  MaterializeFor(Value);
  if (FDeferred) {
    if (Value < 0) RaiseOSError(EINVAL);
    FImage.Resize(static_cast<size_t>(Value));
    // Resizing moves the position to the new end, in memory as on disk.
    FHandlePosition = Value;
    return;
  }
  if (const int error = FileSystem().SetSize(FPhysicalHandle, Value)) RaiseOSError(error);
  FHandlePosition = Value;
}

int64_t TZDBOSFile::GetFileCreated() {
  if (FDeferred) return 0;
  platform::TLocalDateTime created, modified;
  if (FileSystem().GetTimes(FPhysicalHandle, created, modified) != 0) return 0;
  return EncodeFileTime(created);
}

int64_t TZDBOSFile::GetFileModified() {
  if (FDeferred) return 0;
  platform::TLocalDateTime created, modified;
  if (FileSystem().GetTimes(FPhysicalHandle, created, modified) != 0) return 0;
  return EncodeFileTime(modified);
}

std::unique_ptr<TZDBFileStream> TZDBOSFile::CreateNew() {
  TSectionGuard guard(*this);
  // A file created anew is writable, whatever an earlier open of the object found.
  SetReadOnly(false);
  SetMarkedReadOnly(false);
  // Clear keeps the image's memory, so a temporary file created again can fill it without a new
  // allocation.
  FImage.Clear();
  // Only a temporary file with a use count of 0 starts in memory. CloseHandle lets go of any disk
  // file first, since a deferred file must have no descriptor.
  if (GetTemporary() && GetUseCount() == 0) {
    CloseHandle();
    FDeferred = true;
    return TZDBFile::CreateNew();
  }
  FDeferred = false;
  if (const int error = OpenHandle(true)) GetFileManager().CreateFileError(GetFileName(), OSErrorText(error));
  return TZDBFile::CreateNew();
}

std::unique_ptr<TZDBFileStream> TZDBOSFile::Open(bool IsReadOnly) {
  TSectionGuard guard(*this);
  // Only the first open touches the disk; later ones share the handle. A deferred file has no disk
  // file to look up, and as Close leaves FDeferred and FImage alone, opening it again finds its
  // contents in memory.
  if (GetUseCount() == 0 && !FDeferred) {
    SetReadOnly(false);
    SetMarkedReadOnly(false);
    platform::TFileEntry entry;
    if (const int error = FileSystem().Stat(ToUtf8(GetFileName()), entry)) {
      GetFileManager().OpenFileError(GetFileName(), OSErrorText(error));
    }
    if (entry.ReadOnly) {
      SetReadOnly(true);
      SetMarkedReadOnly(true);
    }
    int error = OpenHandle(false);
    // A file that could not be opened for writing gets a second try read-only. Only ReadOnly is
    // set then: MarkedReadOnly is kept for files whose entry itself says so. If both tries fail,
    // the error reported is the second one.
    if (error != 0 && !GetReadOnly()) {
      SetReadOnly(true);
      error = OpenHandle(false);
    }
    if (error != 0) GetFileManager().OpenFileError(GetFileName(), OSErrorText(error));
  }
  return TZDBFile::Open(IsReadOnly);
}

void TZDBOSFile::Close() {
  TSectionGuard guard(*this);
  TZDBFile::Close();
  // The count is tested after the base class has closed its part, so the handle goes with the last
  // use.
  if (GetUseCount() == 0) CloseHandle();
}

void TZDBOSFile::Rename(const String& NewFileName) {
  TSectionGuard guard(*this);
  // The system can rename only a file that exists on disk. Materialize creates it under the old
  // name, and the object takes the new name only once the system's rename has succeeded.
  if (FDeferred) Materialize();
  if (const int error = FileSystem().Rename(ToUtf8(GetFileName()), ToUtf8(NewFileName))) {
    GetFileManager().RenameFileError(GetFileName(), NewFileName, OSErrorText(error));
  }
  TZDBFile::Rename(NewFileName);
}

void TZDBOSFile::Delete() {
  TSectionGuard guard(*this);
  if (FDeferred) {
    // Never written to disk: nothing is there to remove.
    LeaveMemory();
    return;
  }
  if (const int error = FileSystem().Remove(ToUtf8(GetFileName()))) {
    GetFileManager().DeleteFileError(GetFileName(), OSErrorText(error));
  }
}

void TZDBOSFile::Flush() {
  TSectionGuard guard(*this);
  if (FDeferred) return;
  if (const int error = FileSystem().Flush(FPhysicalHandle)) RaiseOSError(error);
}

int32_t TZDBOSFile::ReadAtPosition(void* Buffer, int32_t Count) {
  if (FDeferred) {
    const int64_t size = static_cast<int64_t>(FImage.size());
    // A position past the end must give 0 here: at 120 in a 100-byte image the difference would be
    // -20 and would pull the position back.
    const int64_t moved = FHandlePosition >= size ? 0 : std::min<int64_t>(Count, size - FHandlePosition);
    if (moved > 0) std::memcpy(Buffer, FImage.data() + FHandlePosition, static_cast<size_t>(moved));
    FHandlePosition += moved;
    return static_cast<int32_t>(moved);
  }
  int64_t done = 0;
  if (FileSystem().ReadAt(FPhysicalHandle, Buffer, Count, FHandlePosition, done) != 0) return -1;
  FHandlePosition += done;
  return static_cast<int32_t>(done);
}

int32_t TZDBOSFile::WriteAtPosition(const void* Buffer, int32_t Count) {
  // The end of the write is the size the file needs. This comes before the test of FDeferred
  // because it may clear it, and the same write then goes to disk.
  if (Count > 0) MaterializeFor(FHandlePosition + Count);
  if (FDeferred) {
    if (Count <= 0) return Count < 0 ? -1 : 0;
    FImage.Write(static_cast<size_t>(FHandlePosition), Buffer, static_cast<size_t>(Count));
    FHandlePosition += Count;
    return Count;
  }
  int64_t done = 0;
  if (FileSystem().WriteAt(FPhysicalHandle, Buffer, Count, FHandlePosition, done) != 0) return -1;
  FHandlePosition += done;
  return static_cast<int32_t>(done);
}

int32_t TZDBOSFile::WriteGather(const platform::TWritePiece* Pieces, int32_t PieceCount) {
  TSectionGuard guard(*this);
  int64_t total = 0;
  for (int32_t i = 0; i < PieceCount; ++i) total += Pieces[i].Count;
  // The total of all pieces is tested before the first is written, so the choice between memory
  // and disk is made once for the whole gather.
  if (total > 0) MaterializeFor(FHandlePosition + total);
  if (FDeferred) return TZDBFile::WriteGather(Pieces, PieceCount);
  int64_t done = 0;
  if (FileSystem().WriteGatherAt(FPhysicalHandle, Pieces, PieceCount, FHandlePosition, done) != 0) return -1;
  FHandlePosition += done;
  return static_cast<int32_t>(done);
}

int32_t TZDBOSFile::Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckBufferRange(Buffer.size(), Offset, Count);
  TSectionGuard guard(*this);
  return ReadAtPosition(Buffer.data() + Offset, Count);
}

int32_t TZDBOSFile::Read(void* Buffer, int32_t Count) {
  // A raw pointer brings no size, so Count stands in for it, and only a negative Count is left for
  // the check to catch.
  CheckBufferRange(static_cast<size_t>(std::max(Count, 0)), 0, Count);
  TSectionGuard guard(*this);
  return ReadAtPosition(Buffer, Count);
}

int32_t TZDBOSFile::Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckBufferRange(Buffer.size(), Offset, Count);
  TSectionGuard guard(*this);
  return WriteAtPosition(Buffer.data() + Offset, Count);
}

int32_t TZDBOSFile::Write(const void* Buffer, int32_t Count) {
  CheckBufferRange(static_cast<size_t>(std::max(Count, 0)), 0, Count);
  TSectionGuard guard(*this);
  return WriteAtPosition(Buffer, Count);
}

int64_t TZDBOSFile::Seek(int64_t Offset, int32_t Origin) {
  TSectionGuard guard(*this);
  int64_t base = 0;
  switch (Origin) {
    case soBeginning:
      break;
    case soCurrent:
      base = FHandlePosition;
      break;
    case soEnd:
      if (FDeferred) {
        base = static_cast<int64_t>(FImage.size());
        break;
      }
      if (FileSystem().GetSize(FPhysicalHandle, base) != 0) return -1;
      break;
    default:
      return -1;
  }
  int64_t position = 0;
  // Unlike a memory file, a negative position is refused and the old one stays. A position past
  // the end is allowed; in memory, a later write there fills the gap with zeros.
  if (__builtin_add_overflow(base, Offset, &position) || position < 0) return -1;
  FHandlePosition = position;
  return position;
}

bool TZDBOSFile::Lock(int64_t Offset, int64_t LockLength) {
  TSectionGuard guard(*this);
  // The process's own list decides first, and its entry is taken back if the system then refuses.
  // In exclusive mode and for a deferred file the list alone is enough.
  if (!TZDBFile::Lock(Offset, LockLength)) return false;
  if (ExclusiveMode() || FDeferred) return true;
  if (FileSystem().LockRange(FPhysicalHandle, Offset, LockLength) != 0) {
    TZDBFile::Unlock(Offset, LockLength);
    return false;
  }
  return true;
}

bool TZDBOSFile::Unlock(int64_t Offset, int64_t LockLength) {
  TSectionGuard guard(*this);
  if (ExclusiveMode() || FDeferred) return TZDBFile::Unlock(Offset, LockLength);
  int32_t index = 0;
  // The list is only looked at here. The entry goes after the system has released the range, so a
  // refusal leaves the lock held in both places.
  if (!FindLock(Offset, index) || GetFileLocks()[static_cast<size_t>(index)].ByteLength != LockLength) return false;
  if (FileSystem().UnlockRange(FPhysicalHandle, Offset, LockLength) != 0) return false;
  return TZDBFile::Unlock(Offset, LockLength);
}

bool TZDBOSFile::UnlockRun(int64_t Offset, int64_t LockLength, int32_t Count) {
  TSectionGuard guard(*this);
  if (ExclusiveMode() || FDeferred) return TZDBFile::UnlockRun(Offset, LockLength, Count);
  int32_t index = 0;
  if (!HoldsRun(Offset, LockLength, Count, index)) return false;
  // The run covers its whole range and no other lock of this descriptor lies inside it.
  const int64_t end = GetFileLocks()[static_cast<size_t>(index + Count - 1)].EndOffset;
  // One system call frees the whole run: five locks of 1 byte from offset 100 end at 104, so 5
  // bytes are released from 100.
  if (FileSystem().UnlockRange(FPhysicalHandle, Offset, end - Offset + 1) != 0) return false;
  ForgetLocks(index, Count);
  return true;
}

bool TZDBOSFile::UnlockPair(int64_t FirstOffset, int64_t FirstLength, int64_t SecondOffset, int64_t SecondLength) {
  TSectionGuard guard(*this);
  if (ExclusiveMode() || FDeferred) return TZDBFile::UnlockPair(FirstOffset, FirstLength, SecondOffset, SecondLength);
  int32_t low = 0;
  int32_t high = 0;
  // A lock of this descriptor between the two would go with the span: they are released apart then.
  if (!HoldsPair(FirstOffset, FirstLength, SecondOffset, SecondLength, low, high) || high != low + 1) return false;
  const int64_t begin = GetFileLocks()[static_cast<size_t>(low)].BeginOffset;
  const int64_t end = GetFileLocks()[static_cast<size_t>(high)].EndOffset;
  // The span includes the gap between the two locks: locks on byte 10 and byte 20 are released as
  // 11 bytes from 10.
  if (FileSystem().UnlockRange(FPhysicalHandle, begin, end - begin + 1) != 0) return false;
  ForgetLocks(low, 2);
  return true;
}

bool TZDBOSFile::LockRun(int64_t Offset, int64_t LockLength, int32_t Count) {
  TSectionGuard guard(*this);
  if (ExclusiveMode() || FDeferred) return TZDBFile::LockRun(Offset, LockLength, Count);
  if (!RunFits(Offset, LockLength, Count)) return false;
  // Each piece is listed as Lock lists it, so that one held here or overlapping a held one is refused
  // as Lock would refuse it; the system then takes the whole range at once.
  if (!ListRun(Offset, LockLength, Count)) return false;
  if (FileSystem().LockRange(FPhysicalHandle, Offset, LockLength * Count) == 0) return true;
  // The system refused the range, so the pieces just listed are taken off again, Count of them
  // from the one at Offset.
  int32_t index = 0;
  if (FindLock(Offset, index)) ForgetLocks(index, Count);
  return false;
}

// Tells whether the file's first Count bytes equal Expected, without moving the position. True
// comes only from a full comparison; false may also mean that no view could be had or that it is
// too early for one, so it does not prove that the bytes differ.
bool TZDBOSFile::StartEquals(const void* Expected, int32_t Count) {
  if (Count <= 0) return false;
  TSectionGuard guard(*this);
  if (FDeferred) {
    return static_cast<int64_t>(FImage.size()) >= Count &&
           std::memcmp(FImage.data(), Expected, static_cast<size_t>(Count)) == 0;
  }
  if (FPhysicalHandle < 0) return false;
  // The first PeeksBeforeView calls on a handle only count, so that a file peeked at just a few
  // times never pays for a mapping.
  if (FStartView == nullptr && FStartPeeks < PeeksBeforeView) {
    ++FStartPeeks;
    return false;
  }
  // Covers both a missing view, for which FStartViewHeld is 0, and one that holds too few bytes
  // for this Count.
  if (FStartViewHeld < Count) {
    DropStartView();
    int64_t size = 0;
    if (FileSystem().GetSize(FPhysicalHandle, size) != 0 || size < Count) return false;
    constexpr int64_t viewUnit = 4096;
    // Rounds up to whole units: a Count of 100 maps 4096 bytes, and 5000 maps 8192.
    const int64_t length = (int64_t{Count} + viewUnit - 1) / viewUnit * viewUnit;
    const void* view = nullptr;
    if (FileSystem().MapStart(FPhysicalHandle, length, view) != 0 || view == nullptr) return false;
    FStartView = view;
    FStartViewLength = length;
    // Only bytes the file really had count as held. A 300-byte file gives 300 though 4096 are
    // mapped, so a later Count of 400 looks at the size again.
    FStartViewHeld = std::min(size, length);
  }
  return std::memcmp(FStartView, Expected, static_cast<size_t>(Count)) == 0;
}

// ---- TZDBOSFileManager --------------------------------------------------------------------------

TZDBOSFileManager::TZDBOSFileManager(TZDBEnvironment* EnvironmentToUse, platform::TFileSystem& FileSystemToUse)
    : TZDBFileManager(EnvironmentToUse), FFileSystem(FileSystemToUse) {}

std::unique_ptr<TZDBFile> TZDBOSFileManager::CreateFileObject() { return std::make_unique<TZDBOSFile>(*this); }

// A name without an asterisk is looked up directly and gives at most one entry. A mask lists its
// folder and keeps the matching names; a folder that cannot be listed gives the same empty result
// as no match.
std::vector<platform::TFileEntry> TZDBOSFileManager::FindEntries(const String& Value, bool FirstOnly) {
  std::vector<platform::TFileEntry> found;
  const String mask = FileNameOnly(Value);
  if (mask.find(u'*') == String::npos) {
    platform::TFileEntry entry;
    if (FFileSystem.Stat(ToUtf8(Value), entry) == 0) {
      entry.Name = ToUtf8(mask);
      found.push_back(std::move(entry));
    }
    return found;
  }
  const bool hasFolder = Value.find(PathSeparator) != String::npos;
  std::vector<platform::TFileEntry> entries;
  if (FFileSystem.List(hasFolder ? ToUtf8(PathWithoutFileName(Value)) : std::string(), entries) != 0) return found;
  std::vector<std::pair<String, platform::TFileEntry>> matches;
  for (platform::TFileEntry& entry : entries) {
    String name = FromUtf8(entry.Name);
    if (MatchesWildcardMask(name, mask, 0, !GetCaseInsensitive())) matches.emplace_back(std::move(name), std::move(entry));
  }
  // Sorted before FirstOnly cuts the result, so the first match does not depend on the order in
  // which the system lists the folder. Names that differ only in case are ordered by their exact
  // characters: A.txt comes before a.txt.
  std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
    const int32_t compared = TextCompareIgnoreCase(a.first, b.first);
    return compared != 0 ? compared < 0 : a.first < b.first;
  });
  for (auto& match : matches) {
    found.push_back(std::move(match.second));
    if (FirstOnly) break;
  }
  return found;
}

bool TZDBOSFileManager::FindFirst(const String& Value, platform::TFileEntry& Entry) {
  std::vector<platform::TFileEntry> found = FindEntries(Value, true);
  if (found.empty()) return false;
  Entry = std::move(found.front());
  return true;
}

void TZDBOSFileManager::GetFileNames(const String& Mask, bool IncludeExtensions, TZDBStringsList& FileNames) {
  // Names are added to whatever FileNames already holds, in the sorted order of FindEntries.
  for (const platform::TFileEntry& entry : FindEntries(Mask, false)) {
    if (entry.Directory) continue;
    const String name = FromUtf8(entry.Name);
    FileNames.Add(IncludeExtensions ? name : RemoveFileExtension(name));
  }
}

bool TZDBOSFileManager::FileExists(const String& Value, bool /*IsHidden*/) {
  platform::TFileEntry entry;
  return FindFirst(Value, entry);
}

int64_t TZDBOSFileManager::FileCreation(const String& Value, bool /*IsHidden*/) {
  platform::TFileEntry entry;
  return FindFirst(Value, entry) && !entry.Directory ? EncodeFileTime(entry.Created) : 0;
}

int64_t TZDBOSFileManager::FileModification(const String& Value, bool /*IsHidden*/) {
  platform::TFileEntry entry;
  return FindFirst(Value, entry) && !entry.Directory ? EncodeFileTime(entry.Modified) : 0;
}

// An empty file gives 0 just as a missing one or a folder does, so 0 says nothing about whether
// the file exists.
int64_t TZDBOSFileManager::FileSize(const String& Value, bool /*IsHidden*/) {
  platform::TFileEntry entry;
  return FindFirst(Value, entry) && !entry.Directory ? entry.Size : 0;
}

bool TZDBOSFileManager::PathExists(const String& Value) {
  platform::TFileEntry entry;
  return FFileSystem.Stat(ToUtf8(Value), entry) == 0 && entry.Directory;
}

// Works upwards until it meets a folder that exists, then makes the missing ones on the way back
// down. For /a/b/c with only /a there, b is made before c. If a later step fails, folders already
// made stay.
bool TZDBOSFileManager::CreatePath(const String& Value) {
  if (Value.empty()) return true;
  String path = Value;
  if (path.size() > 1 && path.back() == PathSeparator) path.pop_back();
  if (path == u"/" || PathExists(path)) return true;
  // A name without a separator lies in the current folder, which exists.
  const String parent = path.find(PathSeparator) == String::npos ? String() : PathWithoutFileName(path);
  // A path that is its own parent would recurse without end.
  if (parent == path) return true;
  if (!parent.empty() && !CreatePath(parent)) return false;
  const int error = FFileSystem.MakeFolder(ToUtf8(path));
  // Someone else may have made it in between.
  return error == 0 || (error == EEXIST && PathExists(path));
}

bool TZDBOSFileManager::DeletePath(const String& Value) {
  if (Value.empty()) return true;
  return FFileSystem.RemoveFolder(ToUtf8(RemoveTrailingBackslash(Value))) == 0;
}

}  // namespace zdb

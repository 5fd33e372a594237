/*
 * Shares named files among streams: a manager keeps a table of file objects sorted by name, and
 * each create or open hands out a separate stream on the object for that name. The object counts
 * its uses, lists its byte-range locks and has one shared position; a stream remembers its own
 * position and sets the shared one from it, under the object's section, before moving data. A
 * stream that goes gives its use back to the manager, which decides whether the object stays in
 * the table. The table lock must be taken before a file's section, never after.
 */
#include "engine/files/zdbfile.h"

#include <algorithm>
#include <stdexcept>

#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "platform/filesystem.h"

namespace zdb {

// ---- OS errors ----------------------------------------------------------------------------------

EZDBOSError::EZDBOSError(int32_t ErrorCode, const String& Message)
    : EZDBRuntimeError(Message), FErrorCode(ErrorCode) {}

// The system's message text is trimmed at its ends so that it can be set into the longer messages
// of the file manager.
String OSErrorText(int32_t Code) { return TrimBlanksAndLineBreaks(SystemErrorMessage(Code)); }

void RaiseOSError(int32_t Code) { throw EZDBOSError(Code, OSErrorText(Code)); }

// ---- TZDBFile -----------------------------------------------------------------------------------

TZDBFile::TZDBFile(TZDBFileManager& Owner) : FFileManager(Owner) {
  // The room is taken with the first lock: many files (those of a query's result) never hold one,
  // and the room of a file's locks is too large an allocation to make and free for nothing.
  FLocksCapacity = InitialLocksCapacity;
}

TZDBFile::~TZDBFile() = default;

// The use is counted only once the stream exists, so a failed allocation leaves the count
// unchanged. The stream is writable even when the file object carries a read-only mark.
std::unique_ptr<TZDBFileStream> TZDBFile::CreateNew() {
  TSectionGuard guard(*this);
  std::unique_ptr<TZDBFileStream> stream = FFileManager.CreateFileStream(*this);
  stream->SetExclusive(FExclusive);
  stream->SetReadOnly(false);
  ++FUseCount;
  return stream;
}

std::unique_ptr<TZDBFileStream> TZDBFile::Open(bool IsReadOnly) {
  TSectionGuard guard(*this);
  std::unique_ptr<TZDBFileStream> stream = FFileManager.CreateFileStream(*this);
  stream->SetExclusive(FExclusive);
  // One read-only source is enough: either of the file's two marks or the caller's wish makes the
  // stream read-only.
  stream->SetReadOnly(FMarkedReadOnly || FReadOnly || IsReadOnly);
  ++FUseCount;
  return stream;
}

// The count stops at zero, so a surplus Close cannot make it negative. The object itself stays
// alive; removing it is the work of ReleaseFile.
void TZDBFile::Close() {
  TSectionGuard guard(*this);
  if (FUseCount > 0) --FUseCount;
}

// Changes the name only. The manager's table is sorted by this name, so an object in the table
// must also be moved to its new place, as RenameFile does.
void TZDBFile::Rename(const String& NewFileName) {
  TSectionGuard guard(*this);
  FFileName = NewFileName;
}

// There is nothing to remove here; the manager takes the object out of its table separately.
void TZDBFile::Delete() {}

void TZDBFile::Flush() {}

// Binary search by first byte, which needs FLocks sorted by BeginOffset. An offset inside a lock
// but not at its start is a miss. On a miss Index is where a lock at Offset belongs: with locks
// beginning at 10 and 30, offset 20 gives index 1.
bool TZDBFile::FindLock(int64_t Offset, int32_t& Index) const {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(FLocks.size()) - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int64_t begin = FLocks[static_cast<size_t>(middle)].BeginOffset;
    if (begin == Offset) {
      Index = middle;
      return true;
    }
    if (begin < Offset) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  Index = low;
  return false;
}

// The end is the last byte held, not the one after it, so a lock of one byte at the largest offset
// is still accepted.
bool TZDBFile::Lock(int64_t Offset, int64_t LockLength) {
  int64_t endOffset = 0;
  // A range of no bytes, or one whose end does not fit in 64 bits, cannot be held.
  if (LockLength < 1 || __builtin_add_overflow(Offset, LockLength - 1, &endOffset)) return false;
  return ListRun(Offset, LockLength, 1);
}

// Answers false without comparing, so false does not prove that the contents differ.
bool TZDBFile::StartEquals(const void*, int32_t) { return false; }

// The lock is found by its first byte alone and goes whole, whatever length is passed. UnlockRun
// and UnlockPair do compare lengths.
bool TZDBFile::Unlock(int64_t Offset, int64_t /*LockLength*/) {
  TSectionGuard guard(*this);
  int32_t index = 0;
  if (!FindLock(Offset, index)) return false;
  FLocks.erase(FLocks.begin() + index);
  return true;
}

// True only when Count locks of exactly LockLength bytes lie end to end from Offset, each a
// separate entry. One lock of 20 bytes is not a run of two locks of 10. Index is meaningful only
// when the answer is true.
bool TZDBFile::HoldsRun(int64_t Offset, int64_t LockLength, int32_t Count, int32_t& Index) const {
  if (Count < 1 || LockLength < 1 || !FindLock(Offset, Index) || Count > GetNumLocks() - Index) return false;
  for (int32_t i = 0; i < Count; ++i) {
    const TZDBFileLock& lock = FLocks[static_cast<size_t>(Index + i)];
    if (lock.ByteLength != LockLength) return false;
    // A lock that follows another ends below the largest offset, so the next offset fits.
    if (i > 0 && lock.BeginOffset != FLocks[static_cast<size_t>(Index + i - 1)].EndOffset + 1) return false;
  }
  return true;
}

// The caller must hold the section and have checked that the entries exist, as HoldsRun and
// HoldsPair do.
void TZDBFile::ForgetLocks(int32_t Index, int32_t Count) {
  FLocks.erase(FLocks.begin() + Index, FLocks.begin() + Index + Count);
}

// Lists Count adjoining locks in one step, or none if the range touches a lock already held.
// Callers must have checked that Count and LockLength are at least 1 and that the end fits in 64
// bits.
bool TZDBFile::ListRun(int64_t Offset, int64_t LockLength, int32_t Count) {
  TSectionGuard guard(*this);
  // Grouped so that a range ending at the largest offset does not overflow on its way there (the
  // callers checked that the end fits).
  const int64_t endOffset = Offset + (LockLength * Count - 1);
  int32_t index = 0;
  if (FindLock(Offset, index)) return false;
  // The listed locks are sorted and never overlap, so checking the two neighbours is enough. With
  // locks 10 to 19 and 30 to 39, a range from 20 of 10 bytes ends at 29 and fits; with 11 bytes it
  // ends at 30 and is refused.
  if (index > 0 && FLocks[static_cast<size_t>(index) - 1].EndOffset >= Offset) return false;
  if (index < GetNumLocks() && endOffset >= FLocks[static_cast<size_t>(index)].BeginOffset) return false;
  // The capacity grows as Count calls of Lock would have grown it.
  if (FLocks.capacity() == 0) FLocks.reserve(static_cast<size_t>(FLocksCapacity));
  const int32_t needed = GetNumLocks() + Count;
  if (needed > FLocksCapacity) {
    FLocksCapacity = RoundUpToMultiple(needed, LocksCapacityStep);
    FLocks.reserve(static_cast<size_t>(FLocksCapacity));
  }
  // The whole gap is opened at once, so later locks move a single time; the loop then fills the
  // blank entries in ascending order, which keeps the list sorted.
  const auto at = FLocks.insert(FLocks.begin() + index, static_cast<size_t>(Count), TZDBFileLock{});
  for (int32_t i = 0; i < Count; ++i) {
    const int64_t begin = Offset + i * LockLength;
    at[i] = TZDBFileLock{begin, begin + (LockLength - 1), LockLength};
  }
  return true;
}

// Sends the pieces through Write one after another under a single hold of the section, so that no
// other stream's transfer comes between them. Returns the bytes written in total.
int32_t TZDBFile::WriteGather(const platform::TWritePiece* Pieces, int32_t PieceCount) {
  TSectionGuard guard(*this);
  int32_t moved = 0;
  for (int32_t i = 0; i < PieceCount; ++i) {
    const int32_t count = static_cast<int32_t>(Pieces[i].Count);
    const int32_t written = Write(Pieces[i].Bytes, count);
    // Bytes already written must be reported, so an error is returned only when nothing went out
    // before it. If 100 bytes were written and the next piece fails, the result is 100.
    if (written < 0) return moved > 0 ? moved : written;
    moved += written;
    // A short write ends the loop, as the next piece would otherwise land directly after the part
    // that was written. Pieces of 100 and 50 bytes, with 20 of the second written, give 120.
    if (written < count) break;
  }
  return moved;
}

// All or nothing: unless the whole run is held exactly as described, no lock is released.
bool TZDBFile::UnlockRun(int64_t Offset, int64_t LockLength, int32_t Count) {
  TSectionGuard guard(*this);
  int32_t index = 0;
  if (!HoldsRun(Offset, LockLength, Count, index)) return false;
  ForgetLocks(index, Count);
  return true;
}

// Finds two separate locks by offset and exact length and returns their indexes in list order,
// whichever was named first. Equal offsets are refused, since they would name one lock twice.
bool TZDBFile::HoldsPair(int64_t FirstOffset, int64_t FirstLength, int64_t SecondOffset, int64_t SecondLength,
                         int32_t& Low, int32_t& High) const {
  int32_t first = 0;
  int32_t second = 0;
  if (FirstOffset == SecondOffset || !FindLock(FirstOffset, first) || !FindLock(SecondOffset, second) ||
      FLocks[static_cast<size_t>(first)].ByteLength != FirstLength ||
      FLocks[static_cast<size_t>(second)].ByteLength != SecondLength) {
    return false;
  }
  Low = std::min(first, second);
  High = std::max(first, second);
  return true;
}

bool TZDBFile::UnlockPair(int64_t FirstOffset, int64_t FirstLength, int64_t SecondOffset, int64_t SecondLength) {
  TSectionGuard guard(*this);
  int32_t low = 0;
  int32_t high = 0;
  if (!HoldsPair(FirstOffset, FirstLength, SecondOffset, SecondLength, low, high)) return false;
  // The higher index goes first, because erasing an entry shifts those after it. With indexes 2
  // and 5, erasing 2 first would leave the other lock at 4.
  ForgetLocks(high, 1);
  ForgetLocks(low, 1);
  return true;
}

// Checks both the product and the last offset for overflow, so that the offsets worked out later
// for each lock are sound. Three locks of 4 bytes from offset 100 have length 12 and end at 111.
bool TZDBFile::RunFits(int64_t Offset, int64_t LockLength, int32_t Count) {
  int64_t length = 0;
  int64_t last = 0;
  return Count >= 1 && LockLength >= 1 && !__builtin_mul_overflow(LockLength, int64_t{Count}, &length) &&
         !__builtin_add_overflow(Offset, length - 1, &last);
}

// Takes the locks one at a time through Lock, under one hold of the section. Lock enters the
// section again on the same thread, so the section must be re-entrant.
bool TZDBFile::LockRun(int64_t Offset, int64_t LockLength, int32_t Count) {
  if (!RunFits(Offset, LockLength, Count)) return false;
  TSectionGuard guard(*this);
  for (int32_t i = 0; i < Count; ++i) {
    // When a lock is refused, those already taken are released in reverse order, so the caller
    // holds either the full run or nothing new. A refusal at i = 2 releases 1, then 0.
    if (Lock(Offset + i * LockLength, LockLength)) continue;
    while (i-- > 0) Unlock(Offset + i * LockLength, LockLength);
    return false;
  }
  return true;
}

// The sum is formed in size_t after the signs are checked, so it cannot wrap. In a buffer of 10
// bytes, offset 8 with count 2 passes and count 3 throws; count 0 at offset 10 passes.
void TZDBFile::CheckBufferRange(size_t BufferSize, int32_t Offset, int32_t Count) {
  if (Count < 0 || Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > BufferSize) {
    throw std::out_of_range("file transfer outside its buffer");
  }
}

// ---- TZDBFileManager ----------------------------------------------------------------------------

TZDBFileManager::TZDBFileManager(TZDBEnvironment* EnvironmentToUse) : FEnvironment(EnvironmentToUse) {
  FFilesCapacity = InitialFilesCapacity;
  FFiles.reserve(static_cast<size_t>(FFilesCapacity));
}

TZDBFileManager::~TZDBFileManager() = default;

std::unique_ptr<TZDBFileStream> TZDBFileManager::CreateFileStream(TZDBFile& FileToUse) {
  return std::make_unique<TZDBFileStream>(FileToUse);
}

namespace {

[[noreturn]] void RaiseFileManagerError(const String& Msg) {
  throw EZDBException(ZDB_ERROR_FILE_MANAGER, SubstituteArgs(ZDB_MSG_FILE_MANAGER, {Msg}));
}

}  // namespace

void TZDBFileManager::FileManagerError(const String& Msg) { RaiseFileManagerError(Msg); }

// Each raiser goes through the overridable FileManagerError; should an override return, the base
// error is raised all the same, as no caller is prepared to go on.
void TZDBFileManager::RaiseThrough(const String& Msg) {
  // Callers rely on an exception leaving this method: code after the error methods goes on as if
  // the refused case could not occur.
  FileManagerError(Msg);
  RaiseFileManagerError(Msg);
}

void TZDBFileManager::CreateFileError(const String& FileName, const String& OSMsg) {
  RaiseThrough(SubstituteArgs(ZDB_DETAIL_CREATE_FILE, {FileName, OSMsg}));
}

void TZDBFileManager::OpenFileError(const String& FileName, const String& OSMsg) {
  RaiseThrough(SubstituteArgs(ZDB_DETAIL_OPEN_FILE, {FileName, OSMsg}));
}

void TZDBFileManager::AccessDeniedError(const String& FileName) {
  RaiseThrough(SubstituteArgs(ZDB_DETAIL_ACCESS_DENIED, {FileName}));
}

void TZDBFileManager::FileNotFoundError(const String& FileName) {
  RaiseThrough(SubstituteArgs(ZDB_DETAIL_FILE_NOT_FOUND, {FileName}));
}

void TZDBFileManager::RenameFileError(const String& FileName, const String& NewFileName, const String& OSMsg) {
  RaiseThrough(SubstituteArgs(ZDB_DETAIL_RENAME_FILE, {FileName, NewFileName, OSMsg}));
}

void TZDBFileManager::DeleteFileError(const String& FileName, const String& OSMsg) {
  RaiseThrough(SubstituteArgs(ZDB_DETAIL_DELETE_FILE, {FileName, OSMsg}));
}

void TZDBFileManager::GetFileNames(const String& Mask, bool IncludeExtensions, TZDBStringsList& FileNames) {
  TTableReadGuard guard(*this);
  for (const auto& file : FFiles) {
    // The mask is compared with the full stored name, while the list receives only the last part
    // of it. Case counts here according to the manager's setting, unlike in FindFile, which
    // ignores it.
    if (!MatchesWildcardMask(file->GetFileName(), Mask, 0, !GetCaseInsensitive())) continue;
    const String name = FileNameOnly(file->GetFileName());
    FileNames.Add(IncludeExtensions ? name : RemoveFileExtension(name));
  }
}

bool TZDBFileManager::FileExists(const String& Value, bool /*IsHidden*/) {
  TTableReadGuard guard(*this);
  int32_t index = 0;
  return FindFile(Value, index);
}

// Only the table is consulted, and 0 stands for a name not found there. FileModification and
// FileSize answer in the same way.
int64_t TZDBFileManager::FileCreation(const String& Value, bool /*IsHidden*/) {
  TTableReadGuard guard(*this);
  int32_t index = 0;
  return FindFile(Value, index) ? GetFiles(index).GetFileCreated() : 0;
}

int64_t TZDBFileManager::FileModification(const String& Value, bool /*IsHidden*/) {
  TTableReadGuard guard(*this);
  int32_t index = 0;
  return FindFile(Value, index) ? GetFiles(index).GetFileModified() : 0;
}

int64_t TZDBFileManager::FileSize(const String& Value, bool /*IsHidden*/) {
  TTableReadGuard guard(*this);
  int32_t index = 0;
  return FindFile(Value, index) ? GetFiles(index).GetFileSize() : 0;
}

// No directories are kept here, so any path counts as present, and creating or deleting one
// succeeds without doing anything.
bool TZDBFileManager::PathExists(const String& /*Value*/) { return true; }

bool TZDBFileManager::CreatePath(const String& /*Value*/) { return true; }

bool TZDBFileManager::DeletePath(const String& /*Value*/) { return true; }

// Reuses the object of an idle entry of that name or makes a new one. A file with an open stream
// is refused, because its flags would change under that stream.
std::unique_ptr<TZDBFileStream> TZDBFileManager::CreateFile(const String& Value, bool IsExclusive, bool IsTemporary,
                                                            bool IsHidden, bool IsOwnerOnly) {
  TTableWriteGuard guard(*this);
  int32_t index = 0;
  if (FindFile(Value, index)) {
    TZDBFile& file = GetFiles(index);
    if (file.GetUseCount() > 0) AccessDeniedError(Value);
    file.SetExclusive(IsExclusive);
    file.SetTemporary(IsTemporary);
    file.SetHidden(IsHidden);
    file.SetOwnerOnly(IsOwnerOnly);
    return file.CreateNew();
  }
  std::unique_ptr<TZDBFile> file = CreateFileObject();
  file->SetFileName(Value);
  file->SetExclusive(IsExclusive);
  file->SetTemporary(IsTemporary);
  file->SetHidden(IsHidden);
  file->SetOwnerOnly(IsOwnerOnly);
  // The file is created before it enters the table, so a failure here leaves no entry behind. The
  // stream keeps a reference to the object, which stays valid because moving the pointer does not
  // move the object.
  std::unique_ptr<TZDBFileStream> stream = file->CreateNew();
  InsertFile(index, std::move(file));
  return stream;
}

std::unique_ptr<TZDBFileStream> TZDBFileManager::OpenFile(const String& Value, bool IsExclusive, bool IsReadOnly,
                                                          bool IsHidden) {
  TTableWriteGuard guard(*this);
  int32_t index = 0;
  if (FindFile(Value, index)) {
    TZDBFile& file = GetFiles(index);
    // An idle entry takes its flags from this open. Once a stream is open, later opens share the
    // object with the flags already set.
    if (file.GetUseCount() == 0) {
      file.SetExclusive(IsExclusive);
      file.SetHidden(IsHidden);
      return file.Open(IsReadOnly);
    }
    // Sharing needs both sides to agree: neither the streams already open nor the new one may be
    // exclusive.
    if (file.GetExclusive() || IsExclusive) AccessDeniedError(Value);
    return file.Open(IsReadOnly);
  }
  // With virtual files the table is the complete set, so a miss is final. Otherwise a new object
  // tries to open the file, and it enters the table only if that succeeds.
  if (GetVirtualOnly()) FileNotFoundError(Value);
  std::unique_ptr<TZDBFile> file = CreateFileObject();
  file->SetFileName(Value);
  file->SetExclusive(IsExclusive);
  file->SetHidden(IsHidden);
  std::unique_ptr<TZDBFileStream> stream = file->Open(IsReadOnly);
  InsertFile(index, std::move(file));
  return stream;
}

void TZDBFileManager::RenameFile(const String& Value, const String& NewFileName) {
  TTableWriteGuard guard(*this);
  int32_t index = 0;
  // The target name must be free in the table, and names differing only in case count as the same.
  // The index found here is overwritten by the next search.
  if (FindFile(NewFileName, index)) AccessDeniedError(NewFileName);
  if (FindFile(Value, index)) {
    if (GetFiles(index).GetUseCount() > 0) AccessDeniedError(Value);
    GetFiles(index).Rename(NewFileName);
    std::unique_ptr<TZDBFile> file = RemoveFile(index);
    // The entry was taken out by index because its new name no longer matched its old place. This
    // search is expected to miss; it is run for the insertion point it yields.
    FindFile(NewFileName, index);
    InsertFile(index, std::move(file));
    return;
  }
  if (GetVirtualOnly()) FileNotFoundError(Value);
  // A file outside the table is renamed through an object made for this call alone, which is never
  // inserted.
  std::unique_ptr<TZDBFile> file = CreateFileObject();
  file->SetFileName(Value);
  file->Rename(NewFileName);
}

void TZDBFileManager::DeleteFile(const String& Value) {
  TTableWriteGuard guard(*this);
  int32_t index = 0;
  if (FindFile(Value, index)) {
    if (GetFiles(index).GetUseCount() > 0) AccessDeniedError(Value);
    GetFiles(index).Delete();
    // The returned owner is dropped at once, which destroys the object. This comes after Delete,
    // so a failed deletion keeps the entry.
    RemoveFile(index);
    return;
  }
  if (GetVirtualOnly()) FileNotFoundError(Value);
  std::unique_ptr<TZDBFile> file = CreateFileObject();
  file->SetFileName(Value);
  file->Delete();
}

// Binary search over names compared without case, so one table cannot hold two names that differ
// only in case. On a miss IndexPos is the insertion point: among a, c and e, searching for d gives
// 2.
bool TZDBFileManager::FindFile(StringView Value, int32_t& IndexPos) const {
  int32_t low = 0;
  int32_t high = GetNumFiles() - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int32_t compared = TextCompareIgnoreCase(FFiles[static_cast<size_t>(middle)]->GetFileName(), Value);
    if (compared == 0) {
      IndexPos = middle;
      return true;
    }
    if (compared < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  IndexPos = low;
  return false;
}

// Takes back one use of a file when its stream goes. The object's identity is compared as well as
// its name, since another object may now stand under the same name.
void TZDBFileManager::ReleaseFile(TZDBFile& FileObject) {
  TTableWriteGuard guard(*this);
  int32_t index = 0;
  if (!FindFile(FileObject.GetFileName(), index) || &GetFiles(index) != &FileObject) {
    // Not in the table (it never is once its manager let it go): only the use is given back.
    FileObject.Close();
    return;
  }
  // With no use left to give back, a surplus release must not close or delete the file again.
  if (FileObject.GetUseCount() <= 0) return;
  // The object leaves the table even when closing or deleting fails, so that the table never holds a
  // half-closed file; the first failure is passed on afterwards.
  std::exception_ptr failure;
  try {
    FileObject.Close();
  } catch (...) {
    failure = std::current_exception();
  }
  // Only the last use settles the entry: a temporary file is deleted and removed, and others are
  // removed unless files are virtual or held with exclusive access. Those stay in the table idle,
  // for CreateFile or OpenFile to reuse.
  if (FileObject.GetUseCount() == 0) {
    if (FileObject.GetTemporary()) {
      try {
        FileObject.Delete();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      // Dropping the returned owner destroys FileObject, so nothing after this may touch it.
      RemoveFile(index);
    } else if (!GetVirtualOnly() && !GetExclusiveFileAccess()) {
      RemoveFile(index);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Index must come from a missed FindFile under the same table write guard; any other place would
// break the sort order on which the search depends.
void TZDBFileManager::InsertFile(int32_t Index, std::unique_ptr<TZDBFile> File) {
  if (GetNumFiles() >= FFilesCapacity) {
    FFilesCapacity = RoundUpToMultiple(GetNumFiles() + 1, FilesCapacityStep);
    FFiles.reserve(static_cast<size_t>(FFilesCapacity));
  }
  FFiles.insert(FFiles.begin() + Index, std::move(File));
}

// Ownership passes to the caller: keeping the result preserves the object, as RenameFile does, and
// ignoring it destroys the object.
std::unique_ptr<TZDBFile> TZDBFileManager::RemoveFile(int32_t Index) {
  std::unique_ptr<TZDBFile> file = std::move(FFiles[static_cast<size_t>(Index)]);
  FFiles.erase(FFiles.begin() + Index);
  return file;
}

// ---- TZDBFileStream -----------------------------------------------------------------------------

TZDBFileStream::TZDBFileStream(TZDBFile& FileToUse) : FFileObject(FileToUse) {}

TZDBFileStream::~TZDBFileStream() {
  // A bracket left open would keep the section held by this thread forever, and holding it while
  // waiting for the table lock would reverse the lock order.
  while (FLockCount > 0) UnlockStream();
  try {
    // The file object may be destroyed during this call, so the stream must not use it afterwards.
    FFileObject.GetFileManager().ReleaseFile(FFileObject);
  } catch (...) {
    // A failed close or delete has nobody left to report to: the stream is gone either way.
  }
}

void TZDBFileStream::SetPosition(int64_t Value) { Seek(Value, soBeginning); }

void TZDBFileStream::SetSize(int64_t Value) {
  FFileObject.LockFileSection();
  try {
    FFileObject.SetFileSize(Value);
  } catch (...) {
    FFileObject.UnlockFileSection();
    throw;
  }
  // A position beyond the new end is pulled back to it: cutting to 100 bytes moves a position of
  // 150 to 100, while one of 40 stays.
  if (FPosition > Value) FPosition = Value;
  FFileObject.UnlockFileSection();
}

// Cuts the file and rewrites its start under one hold of the section, so no other stream sees the
// step between. True means that all Count bytes were written; the stream's position is then just
// after them.
bool TZDBFileStream::CutAndWriteStart(int64_t Size, const void* Buffer, int32_t Count) {
  FFileObject.LockFileSection();
  // Starts at -1 so that a failed move to the start cannot pass for a complete write, even when
  // Count is 0.
  int32_t written = -1;
  try {
    FFileObject.SetFileSize(Size);
    FPosition = std::min(FPosition, Size);
    if (FFileObject.Seek(0, soBeginning) == 0) {
      written = FFileObject.Write(Buffer, Count);
      FPosition = std::max(written, 0);
    }
  } catch (...) {
    FFileObject.UnlockFileSection();
    throw;
  }
  FFileObject.UnlockFileSection();
  return written == Count;
}

// Returns the new position. From position 100, a move of 20 relative to the current one becomes an
// absolute 120.
int64_t TZDBFileStream::Seek(int64_t Offset, int32_t Origin) {
  if (Origin == soCurrent) {
    // The shared position may belong to another stream: count from this one's.
    Origin = soBeginning;
    // A sum that overflows is turned into -1, which the shortcut below does not accept, so the
    // file object gets to judge it.
    if (__builtin_add_overflow(FPosition, Offset, &Offset)) Offset = -1;
  }
  // Outside a LockStream bracket every transfer positions the shared object itself, so a move to a
  // place that any file accepts only needs to be remembered.
  if (Origin == soBeginning && Offset >= 0 && FLockCount == 0) {
    FPosition = Offset;
    return FPosition;
  }
  FFileObject.LockFileSection();
  FPosition = FFileObject.Seek(Offset, Origin);
  FFileObject.UnlockFileSection();
  return FPosition;
}

// Common path of the reads and writes: sets the shared position, runs Move and advances the
// stream's own position, all under the section, so that streams on one object do not disturb each
// other's place.
template <class TTransfer>
int32_t TZDBFileStream::Transfer(bool Writing, TTransfer Move) {
  FFileObject.LockFileSection();
  int32_t result = 0;
  try {
    // Inside a bracket the seek is skipped, as LockStream has already positioned the object. A
    // position that cannot be reached gives -1 for a write and 0 for a read, without calling Move.
    if (FPosition < 0 || (FLockCount == 0 && FFileObject.Seek(FPosition, soBeginning) != FPosition)) {
      result = Writing ? -1 : 0;
    } else {
      result = Move();
      // Only bytes really moved count: a read of 50 that yields 30 at position 100 leaves 130, and
      // an error leaves the position alone.
      if (result > 0) FPosition += result;
    }
  } catch (...) {
    FFileObject.UnlockFileSection();
    throw;
  }
  FFileObject.UnlockFileSection();
  return result;
}

int32_t TZDBFileStream::Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  return Transfer(false, [&] { return FFileObject.Read(Buffer, Offset, Count); });
}

int32_t TZDBFileStream::Read(void* Buffer, int32_t Count) {
  return Transfer(false, [&] { return FFileObject.Read(Buffer, Count); });
}

int32_t TZDBFileStream::Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  return Transfer(true, [&] { return FFileObject.Write(Buffer, Offset, Count); });
}

int32_t TZDBFileStream::Write(const void* Buffer, int32_t Count) {
  return Transfer(true, [&] { return FFileObject.Write(Buffer, Count); });
}

int32_t TZDBFileStream::WriteGather(const platform::TWritePiece* Pieces, int32_t PieceCount) {
  return Transfer(true, [&] { return FFileObject.WriteGather(Pieces, PieceCount); });
}

// Lock ranges are given by absolute offset, so the stream's position plays no part and stays
// unchanged.
bool TZDBFileStream::LockRegion(int64_t Offset, int64_t LockLength, bool LockIt) {
  return LockIt ? FFileObject.Lock(Offset, LockLength) : FFileObject.Unlock(Offset, LockLength);
}

void TZDBFileStream::Flush() { FFileObject.Flush(); }

// Opens a bracket that keeps other streams' transfers out until the matching UnlockStream.
// Brackets may nest: each takes the section once more, but only the outermost sets the position.
void TZDBFileStream::LockStream() {
  FFileObject.LockFileSection();
  // Transfers inside the bracket use the shared position as it stands, and a move made before the
  // bracket was only remembered: the shared object goes there now.
  if (FLockCount == 0 && FPosition >= 0) {
    try {
      FPosition = FFileObject.Seek(FPosition, soBeginning);
    } catch (...) {
      FFileObject.UnlockFileSection();
      throw;
    }
  }
  // Counted only after the seek succeeded, so a bracket that failed to open, whose section was
  // given back, needs no UnlockStream.
  ++FLockCount;
}

// Releases one level of the section. A call without an open bracket does nothing, so it cannot
// release a section that this stream did not take through LockStream.
void TZDBFileStream::UnlockStream() {
  if (FLockCount > 0) {
    FFileObject.UnlockFileSection();
    --FLockCount;
  }
}

}  // namespace zdb

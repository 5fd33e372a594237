// Table files: names and places, the header, opening, the flush protocol, change detection and the
// write modes. The cache is in zdbtable_file_cache.cpp, whole-file operations, the backup chunk stream
// and verification in zdbtable_file_copy.cpp.

#include "engine/storage/zdbtable_file.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbconfig_file.h"

namespace zdb {

namespace {

// Where the header keeps the next buffer number and the Writing byte (a flush that only appends reads
// them from the stored bytes, see FlushWritesOnlyPastEnd).
constexpr int32_t HeaderNextNumberAt = 49;
constexpr int32_t HeaderWritingAt = 53;

constexpr int32_t CategoryWarning = 2;

TZDBDigest DigestAt(TZDBMemoryStream& Stream, int32_t Offset) {
  TZDBDigest digest;
  Stream.SetPosition(Offset);
  digest.Load(Stream);
  return digest;
}

}  // namespace

TZDBTableFileManager::TZDBTableFileManager(TZDBTableFileOwner& Owner, TZDBTableFileKind Kind)
    : FTableManager(Owner), FKind(Kind) {
  const int32_t characterSet = Owner.GetSettings().GetCharacterSet();
  FFileName = Owner.GetTableFileName();
  FHeaderStream = std::make_unique<TZDBMemoryStream>(characterSet);
  FCharacterSet = characterSet;
}

TZDBTableFileManager::~TZDBTableFileManager() {
  // The kind is gone by now, so nothing can be written any more: each kind closes the file (which
  // flushes an exclusive table) in its own destructor, and here the file is only let go.
  FFileStream.reset();
  DiscardBuffers(false);
  ReleaseRunMemory();
}

TZDBFileStream& TZDBTableFileManager::Stream() const {
  if (!FFileStream) throw EZDBRuntimeError(u"The table file " + GetFullFileName() + u" is not open");
  return *FFileStream;
}

// ---- names and places ----

void TZDBTableFileManager::SetFileExtension(StringView Value) {
  if (GetOpened() || Value == FFileExtension) return;
  FFileName = ReplaceFileExtension(FFileName, FFileExtension, Value);
  FFileExtension = String(Value);
}

String TZDBTableFileManager::GetDefaultFileExtension() const {
  const TZDBEngineManagerSettings& settings = FTableManager.GetSettings();
  switch (FKind) {
    case TZDBTableFileKind::tfRows: return settings.GetRowExtension();
    case TZDBTableFileKind::tfIndex: return settings.GetIndexExtension();
    case TZDBTableFileKind::tfBlob: return settings.GetBlobExtension();
    case TZDBTableFileKind::tfPublish: return settings.GetPublishExtension();
  }
  return settings.GetRowExtension();
}

String TZDBTableFileManager::GetPath() const {
  const bool virtualOnly = FTableManager.GetFileManager().GetVirtualOnly();
  // A temporary file on disk goes to the settings' folder: nothing else of the place is needed (a
  // query's result table opens two files each time).
  if (!virtualOnly && IsTemporaryFile() && !FTableManager.GetInInformationSchema())
    return AddTrailingBackslash(FTableManager.GetSettings().GetTempTablesPath());
  const TZDBTableFilePlace place = FTableManager.GetPlace();
  auto handle = [&place] { return FromUtf8(std::to_string(place.SessionHandle)); };
  if (place.InformationSchema) {
    return AddTrailingBackslash(place.ProcessName) + AddTrailingBackslash(handle()) +
           AddTrailingBackslash(place.SessionName) + AddTrailingBackslash(place.DatabaseName) +
           AddTrailingBackslash(u"Information");
  }
  if (IsTemporaryFile()) {
    if (virtualOnly) {
      return AddTrailingBackslash(place.ProcessName) + AddTrailingBackslash(place.DatabaseName) +
             AddTrailingBackslash(u"Temporary");
    }
    return AddTrailingBackslash(FTableManager.GetSettings().GetTempTablesPath());
  }
  if (!virtualOnly) return AddTrailingBackslash(place.DatabasePath);
  if (place.SessionIsolation) {
    return AddTrailingBackslash(place.ProcessName) + AddTrailingBackslash(handle()) +
           AddTrailingBackslash(place.SessionName) + AddTrailingBackslash(place.DatabaseName);
  }
  return AddTrailingBackslash(place.DatabaseName);
}

String TZDBTableFileManager::GetFullBackupCopyFileName() const {
  return GetFullFileName() + FTableManager.GetSettings().GetCopyExtension();
}

bool TZDBTableFileManager::FileExists() const {
  if (FTableManager.GetTemporary()) return false;
  return FTableManager.GetFileManager().FileExists(GetFullFileName(), false);
}

void TZDBTableFileManager::CheckPlainFileName(StringView Name) const {
  // A table's name becomes a file name inside the database's folder: it must not lead elsewhere.
  if (!IsPlainFileName(Name)) {
    FTableManager.GetFileManager().FileManagerError(SubstituteArgs(ZDB_DETAIL_ACCESS_DENIED, {Name}));
  }
}

// ---- errors ----

void TZDBTableFileManager::CorruptError(StringView Msg) const {
  throw EZDBException(ZDB_ERROR_CORRUPT, SubstituteArgs(ZDB_MSG_CORRUPT, {FTableManager.GetTableTypeName(),
                                                                         FTableManager.GetTableName(), Msg}));
}

void TZDBTableFileManager::CheckFileFull() {
  const int64_t size = int64_t{AvailableHeaderSize()} + int64_t{FNextNumber} * BufferSize();
  if (size > FTableManager.GetFileManager().GetMaximumFileSize()) {
    throw EZDBException(ZDB_ERROR_FULL, SubstituteArgs(ZDB_MSG_FULL, {FTableManager.GetTableTypeName(),
                                                                     FTableManager.GetTableName(), GetFullFileName()}));
  }
}

// ---- opening and closing ----

void TZDBTableFileManager::CreateAndOpen() {
  if (GetOpened()) return;
  InitializeHeader();
  CreateAndOpenInitialized();
}

void TZDBTableFileManager::CreateAndOpenInitialized() {
  if (GetOpened()) return;
  if (FileExists() && !FTableManager.GetTemporary()) {
    Open();
    return;
  }
  CheckPlainFileName(FFileName);
  TZDBFileManager& files = FTableManager.GetFileManager();
  const bool temporary = IsTemporaryFile();
  FFileStream = files.CreateFile(GetFullFileName(), temporary, FTableManager.GetTemporary(), false);
  if (!files.GetVirtualOnly() && !temporary && !FTableManager.GetSuppressCreateWarning()) {
    FTableManager.LogEvent(CategoryWarning, OpenTableFunction,
                           SubstituteArgs(ZDB_MSG_TABLE_FILE_CREATED, {GetFullFileName()}), 0);
  }
  // The header was initialized above: creating the file changed nothing it is made of.
  FModified = true;
  try {
    FlushTableFile(!temporary);
  } catch (...) {
    FFileStream.reset();
    throw;
  }
}

void TZDBTableFileManager::Open() {
  if (GetOpened()) return;
  InitializeHeader();
  CheckPlainFileName(FFileName);
  const bool readOnly = FTableManager.GetReadOnly();
  FFileStream = FTableManager.GetFileManager().OpenFile(GetFullFileName(), false, readOnly, false);
  if (!readOnly) FTableManager.SetReadOnly(FFileStream->GetMarkedReadOnly());
  try {
    InitializeHeader();
    ReadTableFileHeader(true);
  } catch (...) {
    // A refused file is not left open.
    FFileStream.reset();
    throw;
  }
}

void TZDBTableFileManager::Close() {
  FHeaderOnDisk.clear();
  if (!GetOpened()) return;
  // An engine's temporary file is deleted as its stream goes: what it has not written yet is dropped.
  if (FWriteBehavior == TZDBWriteBehavior::wbWhenFull && !FTableManager.GetTemporary()) FlushTableFile(false);
  FFileStream.reset();
  DiscardBuffers(false);
  ReleaseRunMemory();
}

void TZDBTableFileManager::Reopen() {
  CheckForChanges();
  ResetWriteBehavior();
}

// ---- the header ----

void TZDBTableFileManager::KeyStreams() {
  FHeaderStream->InitEncryption(FPasswordDigest);
  RunReadStream().InitEncryption(FPasswordDigest);
  RunWriteStream().InitEncryption(FPasswordDigest);
}

TZDBMemoryStream& TZDBTableFileManager::RunReadStream() {
  if (!FReadStream) FReadStream = std::make_unique<TZDBMemoryStream>(FCharacterSet);
  return *FReadStream;
}

TZDBMemoryStream& TZDBTableFileManager::RunWriteStream() {
  if (!FWriteStream) FWriteStream = std::make_unique<TZDBMemoryStream>(FCharacterSet);
  return *FWriteStream;
}

void TZDBTableFileManager::InitializeHeader() {
  InitializeHeaderKeepingWriteMode();
  ResetWriteBehavior();
}

void TZDBTableFileManager::InitializeHeaderKeepingWriteMode() {
  const TZDBEngineManagerSettings& settings = FTableManager.GetSettings();
  // An open file keeps its name (SetFileExtension changes nothing then): a result table emptied for
  // every execution of its query would make and free the extension's text twice per execution.
  if (!GetOpened()) SetFileExtension(GetDefaultFileExtension());
  FCheckSum = FTableManager.GetTableCheckSum();
  FSignatureDigest = settings.GetSignatureDigest();
  FEncrypted = FTableManager.GetTableEncrypted();
  FPasswordDigest = settings.GetEncryptionPasswordDigest();
  if (FEncrypted) KeyStreams();
  FNextNumber = 1;
  FNextFreeNumber = 0;
  FWriting = false;
  FEmptied = false;
  FWritingMarked = false;
  FUnmarkedFlushing = false;
  FHeaderOnDisk.clear();
  FHeaderStream->SetSize(ActualHeaderSize());
  ResetCache();
}

bool TZDBTableFileManager::LoadHeaderImage() {
  const int32_t size = ActualHeaderSize();
  TZDBFileStream& stream = *FFileStream;
  TZDBMemoryStream image(FTableManager.GetSettings().GetCharacterSet());
  image.SetSize(size);
  FHeaderOnDisk.clear();
  {
    TZDBFileStreamLock lock(stream);
    stream.SetPosition(0);
    const int32_t read = stream.GetPosition() == 0 ? stream.Read(image.GetMemory(), size) : -1;
    if (read < MinimumHeaderSize()) CorruptError(ZDB_DETAIL_READ_HEADER);
    // An older, shorter header is read zero-extended: only a whole one is kept for comparison.
    if (read == size) FHeaderOnDisk.assign(image.GetMemory(), image.GetMemory() + size);
  }
  bool plain = true;
  if (FTableManager.GetTableEncrypted()) {
    // A plain header (Encrypted 0 and a signature the engine knows) is taken as it is, so that the
    // check of the encryption status reports it instead of deciphering noise.
    plain = image.GetMemory()[24] == 0 &&
            FTableManager.GetSettings().ValidateSignature(DigestAt(image, 4));
    if (!plain) {
      image.InitEncryption(FTableManager.GetSettings().GetEncryptionPasswordDigest());
      image.SetPosition(0);
      image.Decrypt(size);
    }
  }
  std::memcpy(FHeaderStream->GetMemory(), image.GetMemory(), static_cast<size_t>(size));
  return plain;
}

void TZDBTableFileManager::ReadTableFileHeader(bool Validate) {
  try {
    LoadHeaderImage();
    FHeaderStream->SetPosition(0);
    LoadHeader();
    FModified = false;
    if (Validate) ValidateHeader();
    if (FWriting && !FTableManager.GetInRepair()) FTableManager.RepairRequiredError();
  } catch (...) {
    // A header refused is refused again at the next look, not taken as seen.
    FHeaderOnDisk.clear();
    throw;
  }
}

void TZDBTableFileManager::LoadHeader() {
  TZDBMemoryStream& s = *FHeaderStream;
  const uint8_t* p = s.GetMemory();
  s.SetPosition(0);
  FCheckSum = s.ReadLongWord();
  FSignatureDigest = DigestAt(s, 4);
  s.SetPosition(20);
  FCharacterSet = s.ReadInteger();
  FEncrypted = p[24] != 0;
  FPasswordDigest = DigestAt(s, 25);
  s.SetPosition(41);
  FUpdateCounter = s.ReadInteger();
  FNextFreeNumber = s.ReadInteger();
  FNextNumber = s.ReadInteger();
  FWriting = p[HeaderWritingAt] != 0;
  s.SetPosition(BaseHeaderSize);
}

void TZDBTableFileManager::ValidateHeader() {
  const TZDBEngineManagerSettings& settings = FTableManager.GetSettings();
  const bool tableEncrypted = FTableManager.GetTableEncrypted();
  // Either way round: a plain table whose header says enciphered would read its rows through a
  // cipher that was never keyed.
  if (tableEncrypted != FEncrypted) FTableManager.MetadataError(ZDB_DETAIL_ENCRYPTION_STATUS);
  if (tableEncrypted && !FPasswordDigest.Compare(settings.GetEncryptionPasswordDigest())) {
    FTableManager.MetadataError(ZDB_DETAIL_ENCRYPTION_PASSWORD);
  }
  if (FCharacterSet != settings.GetCharacterSet()) FTableManager.MetadataError(ZDB_DETAIL_CHARACTER_SET);
  if (!settings.ValidateSignature(FSignatureDigest)) FTableManager.MetadataError(ZDB_DETAIL_SIGNATURE);
  if (!FTableManager.GetUpdatingCheckSum() && FCheckSum != FTableManager.GetTableCheckSum()) {
    FTableManager.MetadataError(ZDB_DETAIL_TABLE_CHECKSUM);
  }
}

void TZDBTableFileManager::SaveHeader(bool IncrementCounter) {
  FCheckSum = FTableManager.GetTableCheckSum();
  FEncrypted = FTableManager.GetTableEncrypted();
  if (IncrementCounter) IncrementWrapping(FUpdateCounter, 1);
  TZDBMemoryStream& s = *FHeaderStream;
  s.SetSize(ActualHeaderSize());
  std::memset(s.GetMemory(), 0, static_cast<size_t>(BaseHeaderSize));
  s.SetPosition(0);
  s.WriteLongWord(FCheckSum);
  std::memcpy(s.GetMemory() + 4, FSignatureDigest.GetAsBytes().data(), TZDBDigest::DigestSize);
  s.SetPosition(20);
  s.WriteInteger(FCharacterSet);
  s.GetMemory()[24] = FEncrypted ? 1 : 0;
  // The digest is the key of every enciphered file: a plain file does not carry it.
  if (FEncrypted) std::memcpy(s.GetMemory() + 25, FPasswordDigest.GetAsBytes().data(), TZDBDigest::DigestSize);
  s.SetPosition(41);
  s.WriteInteger(FUpdateCounter);
  s.WriteInteger(FNextFreeNumber);
  s.WriteInteger(FNextNumber);
  s.GetMemory()[HeaderWritingAt] = FWriting ? 1 : 0;
  s.SetPosition(BaseHeaderSize);
}

void TZDBTableFileManager::WriteHeaderImage() {
  const int32_t size = ActualHeaderSize();
  // Only an encrypted header needs a copy to encrypt; a plain one goes out from the header stream (every
  // result table writes the headers of two new files).
  const uint8_t* bytes = FHeaderStream->GetMemory();
  std::optional<TZDBMemoryStream> image;
  if (FEncrypted) {
    image.emplace(FTableManager.GetSettings().GetCharacterSet());
    image->SetSize(size);
    std::memcpy(image->GetMemory(), bytes, static_cast<size_t>(size));
    image->InitEncryption(FPasswordDigest);
    image->SetPosition(0);
    image->Encrypt(size);
    bytes = image->GetMemory();
  }
  TZDBFileStream& stream = *FFileStream;
  TZDBFileStreamLock lock(stream);
  FHeaderOnDisk.clear();
  stream.SetPosition(0);
  if (stream.GetPosition() != 0 || stream.Write(bytes, size) != size) CorruptError(ZDB_DETAIL_FLUSH_HEADER);
  // The stored bytes are kept for the look for other writers, which a temporary file never has.
  if (!IsTemporaryFile()) FHeaderOnDisk.assign(bytes, bytes + size);
}

void TZDBTableFileManager::IncrementUpdateCounter() {
  if (FModified || HasUnwrittenBuffers()) IncrementWrapping(FUpdateCounter, 1);
}

void TZDBTableFileManager::IncrementNextNumber() {
  ++FNextNumber;
  FModified = true;
}

void TZDBTableFileManager::SetNextFreeNumber(int32_t Value) {
  if (Value != FNextFreeNumber) {
    FNextFreeNumber = Value;
    FModified = true;
  }
}

// ---- flushing and change detection ----

void TZDBTableFileManager::WriteWritingMark() {
  const int32_t counter = FUpdateCounter;
  FWriting = true;
  try {
    SaveHeader(true);
    WriteHeaderImage();
  } catch (...) {
    FWriting = false;
    FUpdateCounter = counter;
    throw;
  }
}

void TZDBTableFileManager::MarkWriting() {
  if (FWritingMarked || (!FModified && !HasUnwrittenBuffers()) || IsTemporaryFile()) return;
  TZDBFileStreamLock lock(Stream());
  // The header as the file holds it now: a flush that stops before any buffer is written puts it back.
  // Most often the file still starts with the bytes this manager last read or wrote, which a look
  // through the view of its start tells without a system call: they need not be read again.
  // It goes into the room the last mark's copy took (a flush of every insert marks): nothing reads it
  // unless the mark below is written.
  const int32_t size = ActualHeaderSize();
  std::vector<uint8_t>& held = FHeaderBeforeMark;
  if (FHeaderOnDisk.size() == static_cast<size_t>(size) && FFileStream->StartEquals(FHeaderOnDisk.data(), size)) {
    held.assign(FHeaderOnDisk.begin(), FHeaderOnDisk.end());
  } else {
    held.resize(static_cast<size_t>(size));
    FFileStream->SetPosition(0);
    const int64_t read = FFileStream->GetPosition() == 0 ? FFileStream->Read(held.data(), size) : 0;
    held.resize(static_cast<size_t>(std::max<int64_t>(read, 0)));
  }
  WriteWritingMark();
  FWritingMarked = true;
}

void TZDBTableFileManager::FlushTableFile(bool FlushToDisk) { Flush(FlushToDisk, true); }

void TZDBTableFileManager::FlushUnmarked(bool FlushToDisk) { Flush(FlushToDisk, false); }

bool TZDBTableFileManager::FlushWritesOnlyPastEnd() {
  const int32_t size = ActualHeaderSize();
  // The header's next number and Writing byte are read from its stored bytes, which only a plain file
  // keeps as the fields: an enciphered one goes the marked way.
  if (IsTemporaryFile() || FEncrypted || FTableManager.GetTableEncrypted() || FWritingMarked || FEmptied ||
      FParkCount > 0 || FWriteBehavior != TZDBWriteBehavior::wbNormal ||
      FHeaderOnDisk.size() != static_cast<size_t>(size) || size <= HeaderWritingAt ||
      FHeaderOnDisk[HeaderWritingAt] != 0 ||
      !FFileStream->StartEquals(FHeaderOnDisk.data(), size)) {
    return false;
  }
  int32_t end = 0;
  std::memcpy(&end, FHeaderOnDisk.data() + HeaderNextNumberAt, sizeof(end));
  for (const auto& entry : FBuffersToWrite) {
    if (entry.first < end) return false;
  }
  return true;
}

void TZDBTableFileManager::Flush(bool FlushToDisk, bool Mark) {
  if (!FModified && !HasUnwrittenBuffers() && !FWritingMarked) return;
  const bool temporary = IsTemporaryFile();
  if (temporary && FEmptied && !FWritingMarked && FBuffersToWrite.empty() && !HasUnwrittenBuffers() &&
      !FTableManager.GetTableEncrypted()) {
    WriteEmptiedHeader();
    return;
  }
  TZDBFileStreamLock lock(Stream());
  // Unmarked, the one header write below raises the counter, the change signal to other processes.
  const bool unmarked = !temporary && !FWritingMarked && !Mark;
  if (!temporary && !FWritingMarked && Mark) WriteWritingMark();
  // From here on the file may hold buffers of two versions: only a repair may clear the mark.
  FWritingMarked = false;
  FUnmarkedFlushing = unmarked;
  WriteDirtyBuffers();
  FWriting = false;
  SaveHeader(unmarked);
  WriteHeaderImage();
  FUnmarkedFlushing = false;
  if (FlushToDisk && !temporary) FFileStream->Flush();
  FModified = false;
}

void TZDBTableFileManager::WriteEmptiedHeader() {
  // What the whole flush does for an emptied plain temporary file with nothing queued: the file is cut
  // to its header (a write, as the flush counts it) and the new header goes out, in one hold of the
  // file's section instead of a bracket, a cut and a positioned write each taking it again (a query
  // taking a spare result over writes its emptied files so).
  ReleaseRunMemory();
  FWriting = false;
  SaveHeader(false);
  ++FCacheStamp;
  FHeaderOnDisk.clear();
  if (!Stream().CutAndWriteStart(AvailableHeaderSize(), FHeaderStream->GetMemory(), ActualHeaderSize()))
    CorruptError(ZDB_DETAIL_FLUSH_HEADER);
  FEmptied = false;
  ++FWrites;
  FModified = false;
}

bool TZDBTableFileManager::HeaderAsLastSeen() {
  const size_t size = FHeaderOnDisk.size();
  if (size == 0 || size != static_cast<size_t>(ActualHeaderSize()) || FModified || HasUnwrittenBuffers() ||
      FWritingMarked || FWriting || FEmptied) {
    return false;
  }
  return FFileStream->StartEquals(FHeaderOnDisk.data(), static_cast<int32_t>(size));
}

bool TZDBTableFileManager::CheckForChanges() {
  // Nothing but this manager writes a temporary file: its header in memory is the file's.
  if (!GetOpened() || IsTemporaryFile()) return false;
  // Every writer raises the header's update counter with each flush, so a header whose stored bytes
  // are those this manager last read or wrote means nobody wrote since; the fields in memory came
  // from those same bytes and were not changed (nothing modified, no mark), so reading and decoding
  // the header again would give them back unchanged. The look costs no system call (a view of the
  // file's start, which shows another process's writes as a read does).
  if (HeaderAsLastSeen()) return false;
  const int32_t counter = FUpdateCounter;
  ReadTableFileHeader(false);
  if (FUpdateCounter == counter) return false;
  DiscardBuffers(false);
  return true;
}

bool TZDBTableFileManager::UnchangedAtFirstLook() {
  return !GetOpened() || IsTemporaryFile() || HeaderAsLastSeen();
}

void TZDBTableFileManager::DiscardChanges() {
  FEmptied = false;
  FHeaderOnDisk.clear();
  const bool modifiedOnly = !FUnmarkedFlushing;
  FUnmarkedFlushing = false;
  try {
    if (FWritingMarked) {
      // Marked but nothing else written: the file still holds its last whole version, whose header
      // goes back as it was.
      FWritingMarked = false;
      TZDBFileStreamLock lock(Stream());
      const int64_t size = static_cast<int64_t>(FHeaderBeforeMark.size());
      FFileStream->SetPosition(0);
      if (FFileStream->GetPosition() != 0 || FFileStream->Write(FHeaderBeforeMark.data(), size) != size) {
        CorruptError(ZDB_DETAIL_FLUSH_HEADER);
      }
    }
    ReadTableFileHeader(false);
  } catch (...) {
    DiscardBuffers(modifiedOnly);
    throw;
  }
  DiscardBuffers(modifiedOnly);
}

// ---- write modes ----

void TZDBTableFileManager::ResetWriteBehavior() {
  FWriteBehavior = FTableManager.GetExclusiveLocked() ? TZDBWriteBehavior::wbWhenFull : TZDBWriteBehavior::wbNormal;
}

void TZDBTableFileManager::StartWriting() {
  if (FWriteBehavior == TZDBWriteBehavior::wbNormal) CheckForChanges();
}

void TZDBTableFileManager::StartTransaction() {
  if (FWriteBehavior == TZDBWriteBehavior::wbNever) return;
  if (FWriteBehavior == TZDBWriteBehavior::wbWhenFull) {
    FlushTableFile(false);
  } else {
    CheckForChanges();
  }
  FWriteBehavior = TZDBWriteBehavior::wbNever;
}

void TZDBTableFileManager::Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit) {
  if (KeepsChangesInCache()) {
    // The changes stay in the cache, written as room is needed or at the start of the next
    // transaction (which a rollback then goes back to); the list is made again by the flush that
    // writes them.
    FBuffersToWrite.clear();
  } else {
    FlushTableFile(FlushAfterCommit);
  }
  if (AdjustBuffersAfterCommit) TrimCache(false);
  ResetWriteBehavior();
}

void TZDBTableFileManager::Rollback() {
  DiscardChanges();
  ResetWriteBehavior();
}

}  // namespace zdb

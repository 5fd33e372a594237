#include "engine/storage/zdbconfig_file.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/foundation/zdbcommon_crc32.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

constexpr int32_t HeaderDataSize = 49;
constexpr uint8_t CheckMark[3] = {0x5A, 0x43, 0x31};  // "ZC1"


// Empties a memory stream when the scope ends, whatever happens inside.
class TEmptyOnExit {
 public:
  explicit TEmptyOnExit(TZDBMemoryStream& Stream) : FStream(Stream) {}
  ~TEmptyOnExit() {
    FStream.SetSize(0);
    FStream.SetPosition(0);
  }
  TEmptyOnExit(const TEmptyOnExit&) = delete;
  TEmptyOnExit& operator=(const TEmptyOnExit&) = delete;

 private:
  TZDBMemoryStream& FStream;
};

// Takes a lock of the object when constructed and gives it back at the end of the scope.
class TObjectLock {
 public:
  TObjectLock(TZDBLockManager& Manager, TZDBLockableConfigObject& Object, int32_t LockType)
      : FManager(Manager), FObject(Object), FLockType(LockType) {
    // A transaction lock is counted even when this call did not take the range, so it is always
    // given back; the other types only when this call took them.
    FHeld = FManager.LockObject(FObject, FLockType, TZDBConfigObjectManager::LockTimeout) || FLockType == ltTransaction;
  }
  ~TObjectLock() {
    if (!FHeld) return;
    try {
      FManager.UnlockObject(FObject, FLockType);
    } catch (...) {
      // The release of a lock after a failure must not hide that failure; the lock goes with the
      // lock file at the latest.
    }
  }
  TObjectLock(const TObjectLock&) = delete;
  TObjectLock& operator=(const TObjectLock&) = delete;

 private:
  TZDBLockManager& FManager;
  TZDBLockableConfigObject& FObject;
  int32_t FLockType;
  bool FHeld = false;
};

const TZDBDigest& ZeroDigest() {
  static const TZDBDigest digest;
  return digest;
}

void WriteExactly(TZDBFileStream& Stream, const void* Data, int32_t Count) {
  if (Count > 0 && Stream.Write(Data, Count) != Count) RaiseOSError(EIO);
}

}  // namespace

struct TZDBConfigObjectManager::THeader {
  TZDBDigest SignatureDigest;
  int32_t CharacterSet = 0;
  bool Encrypted = false;
  TZDBDigest PasswordDigest;
  int32_t UpdateCounter = 0;
  int32_t CompressionLevel = 0;
  int32_t ObjectSize = 0;
  bool HasImageCheck = false;
  uint32_t ImageCheck = 0;
};

TZDBConfigObjectManager::TZDBConfigObjectManager(TZDBLockableConfigObject& ConfigObjectToManage,
                                                 TZDBLockManager& LockManagerToUse, TZDBFileManager& FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FLockManager(LockManagerToUse), FFileManager(FileManagerToUse) {
  const int32_t charset = FConfigObject.GetConfigCharacterSet() == csAnsi ? csAnsi : csUnicode;
  FHeaderStream = std::make_unique<TZDBMemoryStream>(charset);
  FConfigObjectStream = std::make_unique<TZDBMemoryStream>(charset);
  FConfigObjectStream->SetBlockSize(ImageBlockSize);
}

TZDBConfigObjectManager::~TZDBConfigObjectManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; closing a stream does not fail in practice.
  }
}

void TZDBConfigObjectManager::MetadataError(StringView Msg) const {
  FConfigObject.MetadataError(Msg);
  // Should an override of the object's raiser return, the error is raised all the same.
  throw EZDBException(ZDB_ERROR_METADATA,
                      SubstituteArgs(ZDB_MSG_METADATA, {FConfigObject.GetTypeName(), FConfigObject.GetName(), Msg}));
}

void TZDBConfigObjectManager::DamagedError() {
  FDamageSeen = true;
  MetadataError(ZDB_DETAIL_FILE_DAMAGED);
}

void TZDBConfigObjectManager::ReadOnlyError() const {
  throw EZDBException(ZDB_ERROR_UPDATE, SubstituteArgs(ZDB_MSG_UPDATE, {FConfigObject.GetTypeName(),
                                                                        FConfigObject.GetName(), ZDB_DETAIL_FILE_READ_ONLY}));
}

void TZDBConfigObjectManager::Initialize() {
  FSignatureDigest.Assign(GetSignatureDigest());
  FCharacterSet = FConfigObject.GetConfigCharacterSet();
  FPasswordDigest.Assign(GetEncryptionPasswordDigest());
  FEncrypted = GetEncrypted();
  // The streams follow the object's character set, which the owner may have changed since creation.
  const int32_t charset = FCharacterSet == csAnsi ? csAnsi : csUnicode;
  FHeaderStream = std::make_unique<TZDBMemoryStream>(charset);
  FHeaderStream->SetSize(HeaderSize);
  FConfigObjectStream = std::make_unique<TZDBMemoryStream>(charset);
  FConfigObjectStream->SetBlockSize(ImageBlockSize);
  FKeyed = false;
  if (FEncrypted) EnsureKeyed();
  Initialized();
}

void TZDBConfigObjectManager::EnsureKeyed() {
  if (FKeyed) return;
  FHeaderStream->InitEncryption(FPasswordDigest);
  FConfigObjectStream->InitEncryption(FPasswordDigest);
  FKeyed = true;
}

TZDBFileStream& TZDBConfigObjectManager::Stream() const {
  if (FFileStream == nullptr) MetadataError(ZDB_DETAIL_FILE_DAMAGED);
  return *FFileStream;
}

// ---- open and close ------------------------------------------------------------------------------

void TZDBConfigObjectManager::Open() {
  if (!FOpened) {
    OpenOrCreateFile();
    FOpened = true;
    return;
  }
  BeginRead();
  EndRead();
}

void TZDBConfigObjectManager::Close() {
  if (!FOpened) return;
  CloseFile();
  FOpened = false;
}

void TZDBConfigObjectManager::CloseFile() { FFileStream.reset(); }

void TZDBConfigObjectManager::OpenExistingFile() {
  FFileStream = FFileManager.OpenFile(GetFullFileName(), false, false, false);
  if (!FConfigObject.GetReadOnly() && FFileStream->GetMarkedReadOnly()) FConfigObject.SetReadOnly(true);
  BeginRead();
  EndRead();
}

void TZDBConfigObjectManager::OpenOrCreateFile() {
  if (Temporary()) return;
  try {
    if (FFileManager.FileExists(GetFullFileName(), false)) {
      OpenExistingFile();
      return;
    }
    TObjectLock transaction(FLockManager, FConfigObject, ltTransaction);
    // Another process may have created the file while this one waited for the lock.
    if (FFileManager.FileExists(GetFullFileName(), false)) {
      OpenExistingFile();
      return;
    }
    TObjectLock write(FLockManager, FConfigObject, ltWrite);
    FFileStream = FFileManager.CreateFile(GetFullFileName(), false, false, false, true);
    try {
      WriteImage();
      WriteHeader();
    } catch (...) {
      // A file without a whole first version holds nothing: it goes, so that the next open
      // creates it again instead of refusing it for ever.
      FFileStream.reset();
      try {
        FFileManager.DeleteFile(GetFullFileName());
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    FFileStream.reset();
    FUpdateCounter = 0;
    throw;
  }
}

// ---- reading the file ----------------------------------------------------------------------------

TZDBConfigObjectManager::THeader TZDBConfigObjectManager::ReadHeader() {
  TZDBFileStream& file = Stream();
  TZDBMemoryStream& stream = *FHeaderStream;
  stream.SetSize(HeaderSize);
  stream.SetPosition(0);
  int64_t fileSize = 0;
  {
    TZDBFileStreamLock guard(file);
    fileSize = file.GetSize();
    file.Seek(0, soBeginning);
    if (fileSize < HeaderSize || file.Read(stream.GetMemory(), HeaderSize) != HeaderSize) DamagedError();
  }
  const bool expectEncrypted = GetEncrypted();
  // A plain header where an enciphered one is expected would decipher into noise and be refused for
  // its password; it is recognised before deciphering, so that the refusal names the real cause.
  bool plainHeader = false;
  if (expectEncrypted) {
    int32_t rawCharacterSet = 0;
    std::memcpy(&rawCharacterSet, stream.GetMemory() + 16, 4);
    plainHeader = stream.GetMemory()[20] == 0 && (rawCharacterSet == csAnsi || rawCharacterSet == csUnicode);
  }
  if (plainHeader) MetadataError(ZDB_DETAIL_ENCRYPTION_STATUS);
  if (expectEncrypted) {
    EnsureKeyed();
    stream.SetPosition(0);
    stream.Decrypt(HeaderSize);
  }
  stream.SetPosition(0);
  THeader header;
  header.SignatureDigest.Load(stream);
  header.CharacterSet = stream.ReadInteger();
  header.Encrypted = stream.ReadBoolean();
  header.PasswordDigest.Load(stream);
  header.UpdateCounter = stream.ReadInteger();
  header.CompressionLevel = stream.ReadInteger();
  header.ObjectSize = stream.ReadInteger();
  header.ImageCheck = stream.ReadLongWord();
  header.HasImageCheck = std::memcmp(stream.GetMemory() + HeaderDataSize + 4, CheckMark, sizeof(CheckMark)) == 0;

  if (expectEncrypted != header.Encrypted) MetadataError(ZDB_DETAIL_ENCRYPTION_STATUS);
  if (expectEncrypted && !header.PasswordDigest.Compare(GetEncryptionPasswordDigest())) {
    MetadataError(ZDB_DETAIL_ENCRYPTION_PASSWORD);
  }
  if (header.CharacterSet != FConfigObject.GetConfigCharacterSet()) MetadataError(ZDB_DETAIL_CHARACTER_SET);
  if (!ValidateSignature(header.SignatureDigest)) MetadataError(ZDB_DETAIL_SIGNATURE);
  // The sizes are checked against what the file holds before anything is read or allocated.
  if (header.ObjectSize < 0 || header.ObjectSize % 8 != 0 || header.ObjectSize > fileSize - HeaderSize) DamagedError();
  return header;
}

void TZDBConfigObjectManager::LoadImage(const THeader& Header) {
  TZDBMemoryStream& image = *FConfigObjectStream;
  TEmptyOnExit empty(image);
  image.SetSize(Header.ObjectSize);
  image.SetPosition(0);
  if (Header.ObjectSize > 0) {
    TZDBFileStream& file = Stream();
    TZDBFileStreamLock guard(file);
    file.Seek(HeaderSize, soBeginning);
    if (file.Read(image.GetMemory(), Header.ObjectSize) != Header.ObjectSize) DamagedError();
  }
  if (Header.HasImageCheck && CRC32(image.GetMemory(), static_cast<size_t>(Header.ObjectSize)) != Header.ImageCheck) {
    DamagedError();
  }
  if (Header.Encrypted) {
    EnsureKeyed();
    image.SetPosition(0);
    image.Decrypt(Header.ObjectSize);
  }
  image.SetPosition(0);
  if (OnLoadConfigObject) OnLoadConfigObject(FConfigObject);
  // Load takes a whole form or nothing, but Validate may refuse what Load took: the object then gets
  // its previous contents back, so that a refused file never leaves it half-changed.
  TZDBMemoryStream previous(image.GetCharacterSet());
  bool havePrevious = false;
  try {
    FConfigObject.Save(previous, false);
    havePrevious = true;
  } catch (const EZDBException&) {
    // An object that cannot be saved as it stands has nothing to go back to.
  }
  FConfigObject.Load(image);
  try {
    FConfigObject.Validate();
  } catch (...) {
    if (havePrevious) {
      previous.SetPosition(0);
      FConfigObject.Load(previous);
    }
    throw;
  }
  FConfigObject.SetLoaded(true);
  // The header's values are taken only once the object holds the image they describe.
  FUpdateCounter = Header.UpdateCounter;
  FCompressionLevel = Header.CompressionLevel;
  FConfigObjectSize = Header.ObjectSize;
  FImageCheck = Header.ImageCheck;
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
}

bool TZDBConfigObjectManager::CheckForChanges() {
  if (Temporary()) return false;
  const THeader header = ReadHeader();
  // A counter equal to the one held means nothing changed, unless this manager never loaded the
  // object at all.
  if (header.UpdateCounter == FUpdateCounter && (FConfigObjectSize != 0 || FConfigObject.GetLoaded())) return false;
  LoadImage(header);
  return true;
}

// A writer holds the write lock while it writes, so a file that fails its checks under this
// manager's read or transaction lock was left so by a process that died inside its write. The copy
// made before that write holds the previous version whole: it is put back, under the transaction
// and write locks, once the file still fails when read again with them held (another process may
// have put it back meanwhile).
bool TZDBConfigObjectManager::CheckForChangesOrRecover(bool HoldsReadLock) {
  FDamageSeen = false;
  try {
    return CheckForChanges();
  } catch (const EZDBException&) {
    if (!FDamageSeen || Temporary() || FFileManager.GetVirtualOnly() ||
        !FFileManager.FileExists(GetFullBackupCopyFileName(), false)) {
      throw;
    }
  }
  // The write lock waits for every read lock, this manager's too.
  if (HoldsReadLock) FLockManager.UnlockObject(FConfigObject, ltRead);
  try {
    std::optional<TObjectLock> transaction;
    if (HoldsReadLock) transaction.emplace(FLockManager, FConfigObject, ltTransaction);
    TObjectLock write(FLockManager, FConfigObject, ltWrite);
    FDamageSeen = false;
    try {
      Reload();
    } catch (const EZDBException&) {
      // A writer writes its image first and its header last, in one piece: only while the header
      // is still the one the copy holds was the write cut short. Any other damage is refused, since
      // the copy would give back a version older than the last one written whole.
      if (!FDamageSeen || !HeaderMatchesBackupCopy()) throw;
      RestoreBackupCopy();
      Reload();
    }
  } catch (...) {
    // The caller gives back the read lock it took.
    if (HoldsReadLock) FLockManager.LockObject(FConfigObject, ltRead, LockTimeout);
    throw;
  }
  if (HoldsReadLock) FLockManager.LockObject(FConfigObject, ltRead, LockTimeout);
  return true;
}

bool TZDBConfigObjectManager::HeaderMatchesBackupCopy() {
  std::unique_ptr<TZDBFileStream> copy = FFileManager.OpenFile(GetFullBackupCopyFileName(), true, true, false);
  TZDBFileStream& file = Stream();
  char fileHeader[HeaderSize];
  char copyHeader[HeaderSize];
  TZDBFileStreamLock fileGuard(file);
  TZDBFileStreamLock copyGuard(*copy);
  file.Seek(0, soBeginning);
  copy->Seek(0, soBeginning);
  return file.Read(fileHeader, HeaderSize) == HeaderSize && copy->Read(copyHeader, HeaderSize) == HeaderSize &&
         std::memcmp(fileHeader, copyHeader, HeaderSize) == 0;
}

void TZDBConfigObjectManager::Reload() {
  const THeader header = ReadHeader();
  LoadImage(header);
}

// ---- writing the file ----------------------------------------------------------------------------

void TZDBConfigObjectManager::WriteImage() {
  TZDBMemoryStream& image = *FConfigObjectStream;
  TEmptyOnExit empty(image);
  image.SetSize(0);
  image.SetPosition(0);
  if (OnSaveConfigObject) OnSaveConfigObject(FConfigObject);
  FConfigObject.Save(image, false);
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
  const int64_t size = image.GetSize();
  const int64_t padded = (size + 7) / 8 * 8;
  image.SetSize(padded);  // growth is zero-filled
  const bool encrypted = GetEncrypted();
  if (encrypted) {
    EnsureKeyed();
    image.SetPosition(0);
    image.Encrypt(static_cast<int32_t>(padded));
  }
  const int32_t objectSize = static_cast<int32_t>(padded);
  const uint32_t check = CRC32(image.GetMemory(), static_cast<size_t>(objectSize));
  TZDBFileStream& file = Stream();
  {
    TZDBFileStreamLock guard(file);
    file.SetSize(HeaderSize);
    file.Seek(HeaderSize, soBeginning);
    WriteExactly(file, image.GetMemory(), objectSize);
  }
  FConfigObjectSize = objectSize;
  FImageCheck = check;
}

void TZDBConfigObjectManager::WriteHeader() {
  FEncrypted = GetEncrypted();
  int32_t counter = FUpdateCounter;
  IncrementWrapping(counter, 1);
  TZDBMemoryStream& stream = *FHeaderStream;
  stream.SetSize(HeaderSize);
  stream.SetPosition(0);
  stream.Clear(HeaderSize);
  stream.SetPosition(0);
  FSignatureDigest.Save(stream);
  stream.WriteInteger(FCharacterSet);
  stream.WriteBoolean(FEncrypted);
  // The digest is the key itself: only an enciphered file, which needs it to be checked, carries it.
  (FEncrypted ? FPasswordDigest : ZeroDigest()).Save(stream);
  stream.WriteInteger(counter);
  stream.WriteInteger(FCompressionLevel);
  stream.WriteInteger(FConfigObjectSize);
  stream.WriteLongWord(FImageCheck);
  stream.Write(CheckMark, sizeof(CheckMark));
  if (FEncrypted) {
    EnsureKeyed();
    stream.SetPosition(0);
    stream.Encrypt(HeaderSize);
  }
  TZDBFileStream& file = Stream();
  {
    TZDBFileStreamLock guard(file);
    file.Seek(0, soBeginning);
    WriteExactly(file, stream.GetMemory(), HeaderSize);
    file.Flush();
  }
  FUpdateCounter = counter;
}

// ---- updates and reads ---------------------------------------------------------------------------

void TZDBConfigObjectManager::BeginUpdate() {
  if (FConfigObject.GetReadOnly()) ReadOnlyError();
  if (FUpdating) return;
  FLockManager.LockObject(FConfigObject, ltTransaction, LockTimeout);
  try {
    CheckForChangesOrRecover(false);
  } catch (...) {
    FLockManager.UnlockObject(FConfigObject, ltTransaction);
    throw;
  }
  FConfigObject.SetModified(false);
  FUpdating = true;
}

void TZDBConfigObjectManager::EndUpdate() {
  if (!FUpdating) return;
  if (FConfigObject.GetModified() && !Temporary()) {
    TObjectLock write(FLockManager, FConfigObject, ltWrite);
    CreateBackupCopy();
    try {
      WriteImage();
      WriteHeader();
    } catch (...) {
      // The object's Save may have cleared its Modified flag: the cancel that follows must reload
      // all the same, since memory now holds what the file does not.
      FReloadOnCancel = true;
      // The file is put back as it was before this write. Should that fail too, the backup copy
      // stays on disk: it is then the only whole copy of the previous version.
      bool restored = false;
      try {
        RestoreBackupCopy();
        restored = true;
      } catch (...) {
      }
      if (restored) {
        try {
          DropBackupCopy();
        } catch (...) {
        }
      }
      throw;
    }
  }
  FConfigObject.Reset();
  FUpdating = false;
  FReloadOnCancel = false;
  FLockManager.UnlockObject(FConfigObject, ltTransaction);
}

void TZDBConfigObjectManager::CancelUpdate() {
  if (!FUpdating) return;
  const bool reload = (FConfigObject.GetModified() || FReloadOnCancel) && !Temporary();
  FReloadOnCancel = false;
  try {
    if (reload) {
      Reload();
    } else {
      FConfigObject.Reset();
    }
  } catch (...) {
    FUpdating = false;
    FLockManager.UnlockObject(FConfigObject, ltTransaction);
    throw;
  }
  FUpdating = false;
  FLockManager.UnlockObject(FConfigObject, ltTransaction);
}

void TZDBConfigObjectManager::BeginRead() {
  const bool taken = FLockManager.LockObject(FConfigObject, ltRead, LockTimeout);
  if (taken || FConfigObjectSize == 0) {
    ++FReadLockCounter;
    try {
      // Without the lock taken here, this manager already reads under its own update or read.
      if (taken) {
        CheckForChangesOrRecover(true);
      } else {
        CheckForChanges();
      }
    } catch (...) {
      --FReadLockCounter;
      if (taken) FLockManager.UnlockObject(FConfigObject, ltRead);
      throw;
    }
  } else {
    ++FReadLockCounter;
  }
  FConfigObject.SetModified(false);
}

void TZDBConfigObjectManager::EndRead() {
  if (FReadLockCounter <= 0) return;
  --FReadLockCounter;
  if (FReadLockCounter == 0) FLockManager.UnlockObject(FConfigObject, ltRead);
}

// ---- backup copies and drop ----------------------------------------------------------------------

void TZDBConfigObjectManager::CreateBackupCopy() {
  if (FFileManager.GetVirtualOnly()) return;
  TZDBFileStream& file = Stream();
  std::unique_ptr<TZDBFileStream> copy = FFileManager.CreateFile(GetFullBackupCopyFileName(), true, false, false, true);
  {
    TZDBFileStreamLock fileGuard(file);
    TZDBFileStreamLock copyGuard(*copy);
    const int64_t size = file.GetSize();
    if (copy->CopyFrom(file, 0) != size) RaiseOSError(EIO);
  }
  copy->Flush();
}

void TZDBConfigObjectManager::RestoreBackupCopy() {
  if (FFileManager.GetVirtualOnly()) return;
  const String name = GetFullBackupCopyFileName();
  if (!FFileManager.FileExists(name, false)) return;
  std::unique_ptr<TZDBFileStream> copy = FFileManager.OpenFile(name, true, true, false);
  TZDBFileStream& file = Stream();
  {
    TZDBFileStreamLock fileGuard(file);
    TZDBFileStreamLock copyGuard(*copy);
    file.SetSize(0);
    file.Seek(0, soBeginning);
    const int64_t size = copy->GetSize();
    if (file.CopyFrom(*copy, 0) != size) RaiseOSError(EIO);
  }
  file.Flush();
}

void TZDBConfigObjectManager::DropBackupCopy() {
  if (FFileManager.GetVirtualOnly()) return;
  const String name = GetFullBackupCopyFileName();
  if (FFileManager.FileExists(name, false)) FFileManager.DeleteFile(name);
}

void TZDBConfigObjectManager::Drop() {
  if (Temporary()) return;
  try {
    if (FFileStream != nullptr) CreateBackupCopy();
  } catch (...) {
  }
  try {
    Close();
  } catch (...) {
  }
  try {
    FFileManager.DeleteFile(GetFullFileName());
  } catch (...) {
  }
}

}  // namespace zdb

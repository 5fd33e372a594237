#pragma once
// The configuration file and the catalog files: one catalog-object tree (a configuration, or one
// database's catalog) kept in one file that any number of processes share.
//
// File layout (little-endian; FIXED, shared with every engine that opens the file):
//
//   offset  size        field
//   0       16          SignatureDigest   MD5 digest of the engine signature
//   16      4           CharacterSet      signed: 0 ANSI, 1 Unicode
//   20      1           Encrypted         1 when header and image are enciphered
//   21      16          PasswordDigest    MD5 digest of the encryption password; 16 zero bytes in a
//                                         file that is not enciphered (the digest is the key)
//   37      4           UpdateCounter     signed; raised by every header write, wrapping to 1
//   41      4           CompressionLevel  signed; kept as it is (the image is not compressed)
//   45      4           ObjectSize        length of the image in bytes, a multiple of 8
//   49      4           ImageCheck        CRC-32 of the ObjectSize image bytes as stored
//   53      3           CheckMark         "ZC1" when ImageCheck is present; an engine that leaves the
//                                         seven bytes 49..55 as padding writes zeros and reads nothing
//   56      ObjectSize  image             the tree's Save (CRCOnly false) form, zero-padded to 8
//
// An enciphered file holds the 56 header bytes and the image as two Blowfish-CBC messages, each with
// a zero vector, keyed with the 16 bytes of the password digest. Nothing follows the image.
//
// Worked example: a new Unicode configuration, not enciphered, whose Save form is 13 bytes:
//   00..0F signature digest, 01 00 00 00, 00, 16 x 00, 01 00 00 00 (counter 1 after the first write),
//   00 00 00 00, 10 00 00 00 (16: 13 rounded up), CRC-32 of the 16 image bytes, 5A 43 31, then the
//   13 bytes of the form and 3 zero bytes.
//
// Writing order and what a crash leaves: the file is cut to 56 bytes, the image written at 56, then
// the header at 0 and the file flushed. A writer that dies before the header is written leaves the old
// header before the new image; its ImageCheck no longer matches (or the image is shorter than the
// header says), so the next reader refuses the file with error 100 instead of reading half of one
// version. The backup copy (the file name + ".Old") taken before each write holds the previous version.
//
// States: closed -> Open -> opened (file open, or the object temporary) -> Close -> closed. While
// opened: idle; reading (read counter above 0, the object's ltRead lock held by the outermost
// BeginRead); updating (BeginUpdate .. EndUpdate/CancelUpdate: ltTransaction held, ltWrite only while
// the file is rewritten). The UpdateCounter held is that of the last header read or written (0 after
// a failed open); a header whose counter differs makes the next check reload the object. A temporary
// object never touches a file.
//
// Concurrency: processes and sessions meet in the object's locks in the lock file; every lock waits
// without a time limit of its own. One manager belongs to one session and is used by one thread at a
// time.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/client/zdblockfile.h"
#include "engine/files/zdbfile.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

using TZDBConfigObjectNotifyEvent = std::function<void(TZDBLockableConfigObject& ConfigObject)>;

// Reasons of error 100 when a header is refused, in the order they are checked.
inline constexpr char16_t ZDB_DETAIL_ENCRYPTION_STATUS[] =
    u"The encryption status does not match the encryption status in the configuration or catalog";
inline constexpr char16_t ZDB_DETAIL_ENCRYPTION_PASSWORD[] =
    u"The encryption password does not match the default or current engine encryption password, which may be "
    u"caused by the character set not matching the character set in use by the engine";
inline constexpr char16_t ZDB_DETAIL_CHARACTER_SET[] = u"The character set does not match the character set in use by the engine";
inline constexpr char16_t ZDB_DETAIL_SIGNATURE[] = u"The signature does not match the default or current engine signature";
// A file shorter than its header says, or whose image does not match its header.
inline constexpr char16_t ZDB_DETAIL_FILE_DAMAGED[] = u"The file is incomplete or damaged";

class TZDBConfigObjectManager {
 public:
  static constexpr int32_t HeaderSize = 56;
  static constexpr int32_t ImageBlockSize = 65536;
  // Every lock is requested so (see TZDBLockManager::NoTimeout).
  static constexpr int32_t LockTimeout = TZDBLockManager::NoTimeout;

  TZDBConfigObjectManager(TZDBLockableConfigObject& ConfigObjectToManage, TZDBLockManager& LockManagerToUse,
                          TZDBFileManager& FileManagerToUse);
  // Closes the file.
  virtual ~TZDBConfigObjectManager();
  TZDBConfigObjectManager(const TZDBConfigObjectManager&) = delete;
  TZDBConfigObjectManager& operator=(const TZDBConfigObjectManager&) = delete;

  TZDBLockableConfigObject& GetConfigObject() const { return FConfigObject; }
  TZDBLockManager& GetLockManager() const { return FLockManager; }
  TZDBFileManager& GetFileManager() const { return FFileManager; }
  const String& GetFileName() const { return FFileName; }
  void SetFileName(StringView Value) { FFileName = String(Value); }
  const String& GetBackupCopyFileName() const { return FBackupCopyFileName; }
  void SetBackupCopyFileName(StringView Value) { FBackupCopyFileName = String(Value); }
  bool GetOpened() const { return FOpened; }
  bool GetUpdating() const { return FUpdating; }
  int32_t GetHeaderSize() const { return HeaderSize; }
  // The header's fields as Initialize took them and the last header read or write left them (the
  // subclass's answers are the Get... operations below, which these names must not hide).
  bool GetEncryptedHeader() const { return FEncrypted; }
  const TZDBDigest& GetHeaderSignatureDigest() const { return FSignatureDigest; }
  int32_t GetCharacterSet() const { return FCharacterSet; }
  const TZDBDigest& GetPasswordDigest() const { return FPasswordDigest; }
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  int32_t GetConfigObjectSize() const { return FConfigObjectSize; }
  int32_t GetCompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(int32_t Value) { FCompressionLevel = Value; }
  int32_t GetReadLockCounter() const { return FReadLockCounter; }

  // After each load and each save.
  TZDBConfigObjectNotifyEvent ConfigObjectChanged;
  // Before each load, before each save.
  TZDBConfigObjectNotifyEvent OnLoadConfigObject;
  TZDBConfigObjectNotifyEvent OnSaveConfigObject;

  // ---- virtual operations ----
  // Reads the header; when its counter differs from the one held, loads the image into the object
  // (true). False for a temporary object. A refused header or image leaves the object as it was.
  virtual bool CheckForChanges();
  virtual String GetFullFileName() const { return FFileName; }
  virtual String GetFullBackupCopyFileName() const { return FBackupCopyFileName; }
  // Error 100 "There is an error in the metadata for the <type> <name> (<Msg>)".
  [[noreturn]] virtual void MetadataError(StringView Msg) const;
  // Error 101 "There was an error updating the <type> <name> (The file is read-only)".
  [[noreturn]] virtual void ReadOnlyError() const;

  // Takes the keys and the character set from the subclass; called by the owner before Open.
  void Initialize();
  // The first time opens (or creates) the file; afterwards brings the object up to date.
  void Open();
  void Close();
  // Updates do not nest: a second BeginUpdate does nothing and one EndUpdate ends the update.
  void BeginUpdate();
  // Writes a modified object (the backup copy first); a failed write puts the file back from the
  // copy and leaves the update open for CancelUpdate.
  void EndUpdate();
  // Reloads a modified object from the file.
  void CancelUpdate();
  // Nested reads are counted; only the outermost takes the read lock and looks for changes.
  void BeginRead();
  void EndRead();
  // Keeps a backup copy, closes and deletes the file; never raises.
  void Drop();
  void CreateBackupCopy();
  void RestoreBackupCopy();
  void DropBackupCopy();

 protected:
  virtual void OpenOrCreateFile();
  virtual void CloseFile();
  virtual const TZDBDigest& GetSignatureDigest() const = 0;
  virtual bool ValidateSignature(const TZDBDigest& DigestToValidate) const = 0;
  virtual bool GetEncrypted() const = 0;
  virtual const TZDBDigest& GetEncryptionPasswordDigest() const = 0;
  // Called at the end of Initialize.
  virtual void Initialized() {}

 private:
  struct THeader;
  // The file's header, checked; error 100 when refused.
  THeader ReadHeader();
  // Loads the image that Header describes into the object; error 100 when it does not match.
  void LoadImage(const THeader& Header);
  // Reads the header and loads the image whatever the counter says.
  void Reload();
  // CheckForChanges; a file left damaged by a writer that died is first put back from its backup
  // copy. HoldsReadLock: the caller took the read lock (else it holds the transaction lock).
  bool CheckForChangesOrRecover(bool HoldsReadLock);
  // The file still starts with the header the backup copy holds.
  bool HeaderMatchesBackupCopy();
  // Error 100 for a file whose contents fail their checks (raises always).
  void DamagedError();
  void WriteImage();
  void WriteHeader();
  void OpenExistingFile();
  TZDBFileStream& Stream() const;
  // Keys both streams with the password digest taken at Initialize, once.
  void EnsureKeyed();
  bool Temporary() const { return FConfigObject.GetTemporary(); }

  TZDBLockableConfigObject& FConfigObject;
  TZDBLockManager& FLockManager;
  TZDBFileManager& FFileManager;
  String FFileName;
  String FBackupCopyFileName;
  std::unique_ptr<TZDBFileStream> FFileStream;
  std::unique_ptr<TZDBMemoryStream> FHeaderStream;
  int32_t FConfigObjectSize = 0;
  uint32_t FImageCheck = 0;
  std::unique_ptr<TZDBMemoryStream> FConfigObjectStream;
  TZDBDigest FSignatureDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  TZDBDigest FPasswordDigest;
  bool FOpened = false;
  int32_t FReadLockCounter = 0;
  int32_t FUpdateCounter = 0;
  int32_t FCompressionLevel = 0;
  bool FUpdating = false;
  bool FKeyed = false;
  // A write of this update failed: the object no longer matches the file.
  bool FReloadOnCancel = false;
  // The last error raised while reading was a failed check of the file's contents.
  bool FDamageSeen = false;
};

}  // namespace zdb

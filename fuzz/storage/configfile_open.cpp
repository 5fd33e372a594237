// Opens outside bytes as a configuration file (first input byte: bit 0 set when the file is expected
// enciphered; the rest is the file). A refused file must raise an engine error, leave the
// configuration as it was and hold no counter; an accepted one must take an update, and what that
// update writes a second manager must read back to the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/client/zdblockfile.h"
#include "engine/files/zdbfile_memory.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbconfig_file.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

class TFuzzLockManager : public TZDBLockManager {
 public:
  using TZDBLockManager::TZDBLockManager;
  int32_t GetSessionLockSlot() const override { return FSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSlot = Value; }

 private:
  int32_t FSlot = 0;
};

class TFuzzConfigManager : public TZDBConfigObjectManager {
 public:
  TFuzzConfigManager(TZDBConfig& Config, TZDBLockManager& Locks, TZDBFileManager& Files, bool Encrypted)
      : TZDBConfigObjectManager(Config, Locks, Files),
        FEncrypted(Encrypted),
        FSignature(EngineDigestOf(ZDB_ENGINE_SIGNATURE, 1)),
        FPassword(EngineDigestOf(ZDB_DEFAULT_ENCRYPTION_PASSWORD, 1)) {
    SetFileName(u"ZDBConfig.ZDBCfg");
    SetBackupCopyFileName(u"ZDBConfig.ZDBCfg.Old");
  }

 protected:
  const TZDBDigest& GetSignatureDigest() const override { return FSignature; }
  bool ValidateSignature(const TZDBDigest& Digest) const override { return Digest.Compare(FSignature); }
  bool GetEncrypted() const override { return FEncrypted; }
  const TZDBDigest& GetEncryptionPasswordDigest() const override { return FPassword; }

 private:
  bool FEncrypted;
  TZDBDigest FSignature;
  TZDBDigest FPassword;
};

std::vector<uint8_t> Saved(const TZDBConfig& Config) {
  TZDBMemoryStream stream(Config.GetCharacterSet());
  Config.Save(stream, false);
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

// A configuration and its two managers over the shared memory files.
struct TSide {
  TSide(TZDBFileManager& Files, bool Encrypted)
      : Locks(&Config, Files), Manager(Config, Locks, Files, Encrypted) {
    Config.SetName(u"Config");
    Locks.SetFileName(u"ZDBConfig.ZDBLck");
    Locks.Open();
    Manager.Initialize();
  }
  TZDBConfig Config;
  TFuzzLockManager Locks;
  TFuzzConfigManager Manager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const bool encrypted = (data[0] & 1) != 0;
  ++data;
  --size;
  TZDBEnvironment environment;
  TZDBMemoryFileManager files(&environment);
  {
    std::unique_ptr<TZDBFileStream> file = files.CreateFile(u"ZDBConfig.ZDBCfg", false, false, false);
    if (size > 0 && file->Write(data, static_cast<int32_t>(size)) != static_cast<int32_t>(size)) std::abort();
  }
  TSide first(files, encrypted);
  const std::vector<uint8_t> before = Saved(first.Config);
  try {
    first.Manager.Open();
  } catch (const EZDBException&) {
    if (Saved(first.Config) != before) std::abort();
    if (first.Manager.GetUpdateCounter() != 0) std::abort();
    return 0;
  }
  first.Manager.BeginUpdate();
  try {
    auto user = std::make_unique<TZDBUser>(&first.Config);
    user->SetName(u"Fuzzed");
    user->SetLockSlot(first.Config.GetNewUserLockSlot());
    first.Config.GetUsers().AddOwned(std::move(user));
    first.Config.SetModified(true);
    first.Config.SetVersion(CurrentConfigVersion);
    first.Manager.EndUpdate();
  } catch (const EZDBException&) {
    // A configuration that cannot take one more user (full, say) is left as the file has it.
    first.Manager.CancelUpdate();
    return 0;
  }
  const std::vector<uint8_t> written = Saved(first.Config);

  TSide second(files, encrypted);
  second.Manager.Open();
  if (Saved(second.Config) != written) std::abort();
  if (second.Manager.GetUpdateCounter() != first.Manager.GetUpdateCounter()) std::abort();
  return 0;
}

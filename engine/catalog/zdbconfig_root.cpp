#include "engine/catalog/zdbconfig_root.h"

#include "engine/foundation/zdbnumeric.h"

namespace zdb {

TZDBConfig::TZDBConfig() : TZDBLockableConfigObject(nullptr) {}

void TZDBConfig::SetVersion(Currency Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

int32_t TZDBConfig::GetNextID() {
  IncrementWrapping(FLastID);
  FModified = true;
  return FLastID;
}

int32_t TZDBConfig::GetLockOffset(int32_t LockType) const { return LockOffsetOf(TZDBLockKind::Config, LockType, 1); }
int32_t TZDBConfig::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::Config, LockType); }

void TZDBConfig::DoObjectRemoved(TZDBConfigObject* ConfigObject) {
  if (OnObjectRemoved) OnObjectRemoved(ConfigObject);
}

}  // namespace zdb

#pragma once
// The root of a server configuration: it hands out object IDs, carries the format version, the
// character set and the modified flag that every object of the configuration reports to, and tells
// the session layer about objects that a load removed.

#include <functional>

#include "engine/catalog/zdbconfig_lockable.h"

namespace zdb {

class TZDBConfig : public TZDBLockableConfigObject {
 public:
  using TZDBObjectRemovedEvent = std::function<void(TZDBConfigObject* ConfigObject)>;

  TZDBConfig();

  Currency GetVersion() const { return FVersion; }
  // Marks the configuration modified when the value differs.
  void SetVersion(Currency Value);
  int32_t GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value) { FCharacterSet = Value; }
  int32_t GetLastID() const { return FLastID; }
  void SetLastID(int32_t Value) { FLastID = Value; }
  // The next object ID (2147483647 is followed by 1); marks the configuration modified.
  int32_t GetNextID();

  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  Currency GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  String GetTypeName() const override { return u"configuration"; }
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;

  void DoObjectRemoved(TZDBConfigObject* ConfigObject);
  TZDBObjectRemovedEvent OnObjectRemoved;

 protected:
  int32_t FLastID = 2;
  Currency FVersion = CurrentConfigVersion;
  int32_t FCharacterSet = csUnicode;
  bool FModified = false;
};

}  // namespace zdb

#pragma once
// Lockable objects for the lock and log tests: a configuration-file object of any kind with the
// catalog's offsets, and the log object with the log's offsets, plus a lock manager that keeps its
// slot as the engine's configuration lock manager does.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/client/zdblockfile.h"

namespace zdb::clienttest {

class TTestLockable : public TZDBLockableConfigObject {
 public:
  TTestLockable(TZDBLockKind Kind, StringView TypeName, StringView Name, int32_t LockSlot = 1,
                int32_t CharacterSet = 1)
      : TZDBLockableConfigObject(nullptr), FKind(Kind), FTypeName(TypeName), FLockSlot(LockSlot),
        FCharacterSet(CharacterSet) {
    SetName(Name);
  }

  std::optional<int32_t> Retries;  // replaces the base's retry count
  std::optional<int32_t> WaitTime;

  String GetTypeName() const override { return FTypeName; }
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  int32_t GetLockOffset(int32_t LockType) const override { return LockOffsetOf(FKind, LockType, FLockSlot); }
  int32_t GetLockRange(int32_t LockType) const override { return LockRangeOf(FKind, LockType); }
  int32_t GetLockRetries(int32_t LockType) const override {
    return Retries ? *Retries : TZDBLockableConfigObject::GetLockRetries(LockType);
  }
  int32_t GetLockWaitTime(int32_t LockType) const override {
    return WaitTime ? *WaitTime : TZDBLockableConfigObject::GetLockWaitTime(LockType);
  }

 private:
  TZDBLockKind FKind;
  String FTypeName;
  int32_t FLockSlot;
  int32_t FCharacterSet;
};

// The event log's object, with the log's offsets.
inline std::unique_ptr<TTestLockable> MakeTestLog(int32_t CharacterSet = 1) {
  return std::make_unique<TTestLockable>(TZDBLockKind::Log, u"log", u"Events", 1, CharacterSet);
}

class TTestLockManager : public TZDBLockManager {
 public:
  TTestLockManager(TZDBLockableConfigObject* Object, TZDBFileManager& Files, String FullName)
      : TZDBLockManager(Object, Files), FFullName(std::move(FullName)) {}

  String GetFullFileName() const override { return FFullName; }
  int32_t GetSessionLockSlot() const override { return FSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSlot = Value; }

 private:
  String FFullName;
  int32_t FSlot = 0;
};

class LockFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lock_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  String Path(const std::string& Name) const { return FromUtf8(dir_ + "/" + Name); }

  std::string dir_;
};

}  // namespace zdb::clienttest

#pragma once
// A session manager of an engine, with nothing behind it but what the engine's table needs: it
// counts its frees and cancellations so that tests see what the engine did to it.

#include <atomic>

#include "engine/client/zdbengine.h"

namespace zdb::clienttest {

class TEngineTestSession : public TZDBEngineSessionManager {
 public:
  TEngineTestSession(TZDBEngineManager& Engine, bool AcquireLock, bool UserSession = true,
                     int* FreedCounter = nullptr)
      : TZDBEngineSessionManager(Engine, AcquireLock), FUserSession(UserSession), FFreed(FreedCounter) {}
  ~TEngineTestSession() override {
    if (FFreed != nullptr) ++*FFreed;
  }

  std::atomic<int> Cancels{0};
  int32_t ThreadID = 0;

  bool IsUserSession() const override { return FUserSession; }
  int32_t GetThreadID() const override { return ThreadID; }
  void CancelProgress() override { ++Cancels; }
  int32_t GetCharacterSet() const override { return 1; }
  String GetCurrentUserName() const override { return u"Administrator"; }
  uint32_t GetTickCount() override { return 0; }
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  String GetCollationName(int32_t) const override { return u"UNI"; }
  void Login(const String&, const String&) override {}
  void Logout() override {}
  TZDBDatabaseManager* OpenDatabase(const String&, TZDBLockType) override { return nullptr; }
  TZDBStoreManager* OpenStore(const String&, TZDBLockType, bool) override { return nullptr; }

 private:
  bool FUserSession;
  int* FFreed;
};

}  // namespace zdb::clienttest

#pragma once
// The session component: one engine session of the application, local or remote. It registers with
// the engine instance for its whole life, creates and owns its session manager while connected, and
// reports engine failures as EZDBError.
//
// States: closed (no session manager) and connected (a session manager exists, opened and logged in).
// No state in between outlives a call: a failed connect always ends closed. Closed-only properties
// refuse a change while connected ("Cannot perform this operation on an open session").
//
// This is the part of the session that the engine component relies on (names, the registry, the
// auto-session numbers, connecting and disconnecting); database lists and the convenience operations
// build on it.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/client/zdbmanager_session.h"
#include "engine/components/zdbcomponent_types.h"
#include "engine/components/zdbdata_classes.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

using TZDBSessionLoginEvent =
    std::function<void(TComponent* Sender, String& UserName, String& Password, bool& Continue)>;

class TZDBSession : public TComponent {
 public:
  // "This auto-session already exists" when the owner holds an auto-session.
  explicit TZDBSession(TComponent* AOwner);
  ~TZDBSession() override;

  bool GetConnected() const { return FHandle != nullptr; }
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // The session manager; connects first.
  TZDBSessionManager& GetHandle();
  String GetCurrentUser() const;

  const String& GetSessionName() const { return FSessionName; }
  void SetSessionName(StringView Value);
  const String& GetSessionDescription() const { return FSessionDescription; }
  void SetSessionDescription(StringView Value);
  TZDBSessionType GetSessionType() const { return FSessionType; }
  void SetSessionType(TZDBSessionType Value);
  const String& GetLoginUser() const { return FLoginUser; }
  void SetLoginUser(StringView Value);
  const String& GetLoginPassword() const { return FLoginPassword; }
  void SetLoginPassword(StringView Value);
  const String& GetRemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(StringView Value);
  int32_t GetRemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  bool GetRemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);

  bool GetAutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  // The auto-session number held, -1 when none.
  int32_t GetSessionNumber() const { return FSessionNumber; }
  void SetName(StringView NewName) override;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TZDBSessionLoginEvent OnLogin;

  // "Cannot perform this operation on a closed session" / "... on an open session".
  void CheckActive() const;
  void CheckInactive() const;

 protected:
  void Loaded() override;

 private:
  void Connect();
  void Disconnect();
  void ValidateAutoSession(TComponent* Owner, bool AllSessions) const;
  void UpdateAutoSessionName();
  void HandleLogin(bool& Handled, String& UserName, String& Password, bool& Continue);
  template <class T>
  void SetClosedOnly(T& Field, T Value) {
    if (Field == Value) return;
    CheckInactive();
    Field = Value;
  }

  std::unique_ptr<TZDBSessionManager> FHandle;
  bool FStreamedConnected = false;
  bool FUpdatingAutoSessionName = false;
  bool FAutoSessionName = false;
  int32_t FSessionNumber = -1;
  String FSessionName;
  String FSessionDescription;
  TZDBSessionType FSessionType = stLocal;
  String FLoginUser;
  String FLoginPassword;
  String FRemoteAddress = u"127.0.0.1";
  int32_t FRemotePort = 12010;
  bool FRemoteEncryption = false;
};

}  // namespace zdb

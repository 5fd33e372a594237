#pragma once
// The sessions of the database server. Every one is a mixed session (a local session that also reaches
// remote stores); the server adds:
//   TZDBServerSessionManager        creation time, an application object, the session events, and
//                                   DISCONNECT / REMOVE SERVER SESSION through the server.
//   TZDBServerUserSessionManager    the session of one client: attached to a connection thread while
//                                   connected, a dead session (logged in, holding its databases,
//                                   cursors and transactions) after its connection is lost.
//   TZDBServerSystemSessionManager  the server's own log and job-manager sessions: the System user
//                                   without a login.
//   TZDBServerJobSessionManager     the session of one scheduled job run.
//   TZDBServerEngineManagerProcedure  what an application's server procedure sees of its request.
//
// States of a user session (Connect and Disconnect run while the session's table lock is held):
//   created by a connect request: opened, attached (Connect) and locked -> logged in (Login)
//   attached <-> dead: Disconnect (connection ended, logout, administrator, takeover) / Connect
//   (reconnect, possibly taking the session over from a connection the server has not yet found dead)
//   -> Logout, Close and freed by a logout request, a remove, the dead-session check or the server's stop.
//
// Threads: FThread is read by threads that do not hold the session lock (CancelProgress, the
// engine's identity checks); FThreadLock guards it. The event handlers are the local session's and
// change only under the session lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/foundation/zdbparam.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdbmixed_session.h"
#include "engine/local/zdbserver_handlers.h"

namespace zdb {

class TZDBServerEngineManager;
class TZDBServerThread;

// Stored values, FIXED (the application's event handler receives them).
enum TZDBServerSessionManagerEventType : int32_t {
  meOpen = 0,
  meConnect = 1,
  meLogin = 2,
  meLogout = 3,
  meDisconnect = 4,
  meClose = 5
};

// Function codes of the server's own log events.
inline constexpr int32_t ZDB_EVENT_CONNECT = 2;
inline constexpr int32_t ZDB_EVENT_RECONNECT = 5;
inline constexpr int32_t ZDB_EVENT_DISCONNECT = 6;
inline constexpr int32_t ZDB_EVENT_REMOVE = 7;
inline constexpr int32_t ZDB_EVENT_START_SERVER = 305;
inline constexpr int32_t ZDB_EVENT_STOP_SERVER = 306;
inline constexpr int32_t ZDB_EVENT_CHECK_DEAD_SESSIONS = 307;

// The detail of a refused login on the server.
inline constexpr char16_t ZDB_DETAIL_LOGIN_NOT_ALLOWED[] = u"Login not allowed";

// What the Configuration database's ServerSessions table shows of a user session. Administrators'
// sessions read it while the session's own thread may be logging in or reconnecting, so the session
// keeps this copy under a lock of its own instead of having its live fields read across threads.
struct TZDBServerSessionSummary {
  int32_t ID = 0;
  String Name;
  String Description;
  int64_t Created = 0;
  int64_t LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  String Address;
  String User;
  String Process;
};

class TZDBServerSessionManager : public TZDBMixedSessionManager {
 public:
  TZDBServerSessionManager(TZDBServerEngineManager& EngineManagerToUse, bool AcquireLock,
                           bool CreateConfigInformation);

  TZDBServerEngineManager& GetServerEngineManager() const { return FServerEngineManager; }
  // Local timestamp (ms) of the creation.
  int64_t GetCreated() const { return FCreated; }
  // One object of the application's; the server never touches it.
  void* GetUserObject() const { return FUserObject; }
  void SetUserObject(void* Value) { FUserObject = Value; }

  // The server's DisconnectServerSession / RemoveServerSession; 1107 when the handle is unknown.
  void DisconnectServerSession(int32_t SessionHandle) override;
  void RemoveServerSession(int32_t SessionHandle) override;
  // 1107 "The session ID <handle> is no longer present on the server".
  [[noreturn]] void SessionNotFoundError(int32_t SessionHandle) const;

  // Moves the six event handlers into their saved copies and clears them; RestoreEvents puts the copies
  // back.
  void SaveEvents();
  void RestoreEvents();
  void ClearSavedDebugEvents();

 protected:
  // The server's session event with this session.
  void RaiseEvent(TZDBServerSessionManagerEventType EventType);
  // Local Open, then meOpen; local Close (when open), then meClose (also when closing raised). For the
  // kinds of session whose opening and closing the server reports.
  void OpenRaisingEvent(const String& SessionProcessName, const String& SessionName,
                        const String& SessionDescription);
  void CloseRaisingEvent();

 private:
  TZDBServerEngineManager& FServerEngineManager;
  int64_t FCreated = 0;
  void* FUserObject = nullptr;
  TZDBHandledLoginEvent FSavedOnLogin;
  TZDBProgressEvent FSavedOnProgress;
  TZDBStatusMessageEvent FSavedOnStatusMessage;
  TZDBLogMessageEvent FSavedOnLogMessage;
  TZDBDebugNotificationEvent FSavedOnDebugNotification;
  TZDBDebugCompletionEvent FSavedOnDebugCompletion;
};

class TZDBServerUserSessionManager : public TZDBServerSessionManager {
 public:
  TZDBServerUserSessionManager(TZDBServerEngineManager& EngineManagerToUse, bool AcquireLock,
                               bool CreateConfigInformation);
  ~TZDBServerUserSessionManager() override;

  // Local Open, then meOpen.
  void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription) override;
  // Local Close, then meClose (also when closing raised).
  void Close() override;
  // Local Login, then meLogin.
  void Login(const String& UserName, const String& Password) override;
  // When logged in: local Logout, then meLogout.
  void Logout() override;
  // Closes the attached connection, so that a request running on it stops at its next callback and
  // the session's lock comes free. Runs on a thread that does not hold the session lock.
  void CancelProgress() override;
  int32_t GetThreadID() const override { return FThreadID; }
  bool IsUserSession() const override { return true; }
  // Own handle: 1108; else as the server session.
  void DisconnectServerSession(int32_t SessionHandle) override;
  void RemoveServerSession(int32_t SessionHandle) override;
  // 1108 "The current session ID <handle> cannot be disconnected or removed".
  [[noreturn]] void CurrentSessionError() const;

  // Attaches the session to a connection thread (taking it over from another one); nothing when it
  // is attached to this very thread.
  void Connect(TZDBServerThread& ConnectThread);
  // Detaches it and closes its connection; nothing when not connected.
  void Disconnect();
  bool GetConnected() const;
  TZDBServerThread* GetThread() const;

  int64_t GetLastConnected() const { return FLastConnected; }
  const String& GetAddress() const { return FAddress; }
  Currency GetVersion() const { return FVersion; }
  int32_t GetBuild() const { return FBuild; }
  bool GetEncrypted() const { return FEncrypted; }
  // The handles of the session's objects its client was given; they outlive a lost connection.
  TZDBServerClientHandles& GetClientHandles() { return FClientHandles; }
  // A consistent copy of what the session shows of itself; any thread may call it.
  TZDBServerSessionSummary GetSummary() const;

 protected:
  void FillLogEvent() override;

 private:
  mutable std::mutex FThreadLock;
  TZDBServerThread* FThread = nullptr;  // guarded by FThreadLock
  int64_t FLastConnected = 0;
  String FAddress;
  int32_t FThreadID = 0;
  Currency FVersion;
  int32_t FBuild = 0;
  bool FEncrypted = false;
  TZDBServerClientHandles FClientHandles;
  // Refreshes FSummary from the session's fields; runs on the thread that changed them.
  void UpdateSummary();
  mutable std::mutex FSummaryLock;
  TZDBServerSessionSummary FSummary;  // guarded by FSummaryLock; Connected is read from FThread
};

class TZDBServerSystemSessionManager : public TZDBServerSessionManager {
 public:
  using TZDBServerSessionManager::TZDBServerSessionManager;
  ~TZDBServerSystemSessionManager() override { Retire(); }

  // The configuration's System user becomes the current user (no login, no event).
  void LoginSystemUser();
  void LogoutSystemUser();
  // The named user becomes the current user (the configuration's not-found error when there is
  // none), then meLogin; LogoutJobUser: no user, then meLogout.
  void LoginJobUser(const String& UserName);
  void LogoutJobUser();
};

class TZDBServerJobSessionManager : public TZDBServerSystemSessionManager {
 public:
  using TZDBServerSystemSessionManager::TZDBServerSystemSessionManager;
  ~TZDBServerJobSessionManager() override { Retire(); }

  // Asks the job to stop: every later progress check and report answers "stop" (a running statement
  // ends, a routine sees ABORTED()). Any thread may call it.
  void CancelProgress() override;
  bool DoProgress(int32_t PercentDone) override;
  bool SetProgress(int32_t PercentDone) override;
  bool CheckProgressInterval(int32_t PercentDone) override;
  bool CheckProgressInterval() override;

  // Local Open, then meOpen; local Close, then meClose (also when closing raised).
  void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription) override;
  void Close() override;

 private:
  std::atomic<bool> FCancelled{false};
};

// The one object through which every user-defined request of a connection reaches the application.
class TZDBServerEngineManagerProcedure {
 public:
  TZDBServerEngineManagerProcedure(TZDBServerThread& Thread, int32_t CharacterSet);
  TZDBServerEngineManagerProcedure(const TZDBServerEngineManagerProcedure&) = delete;
  TZDBServerEngineManagerProcedure& operator=(const TZDBServerEngineManagerProcedure&) = delete;

  // Sets the name and removes every parameter.
  void Initialize(const String& NameOfProcedure);
  const String& GetName() const { return FName; }
  TZDBParamValues& GetParamValues() { return *FParamValues; }
  TZDBServerThread& GetThread() const { return FThread; }

  // Callbacks 9001 to 9003 to the client. A failing callback is absorbed: Continue false, nothing.
  void SendProgress(int32_t PercentDone, bool& Continue);
  void SendStatusMessage(const String& StatusMsg);
  void SendLogMessage(const String& LogMsg);

 private:
  TZDBServerThread& FThread;
  String FName;
  std::unique_ptr<TZDBParamValues> FParamValues;
};

}  // namespace zdb

// The server's sessions: events, attaching and detaching connections, the system and job users, and
// the server procedure object.

#include "engine/local/zdbserver_session.h"

#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdbserver_engine.h"
#include "engine/local/zdbserver_thread.h"

namespace zdb {

// ---- TZDBServerSessionManager ------------------------------------------------------------------------

TZDBServerSessionManager::TZDBServerSessionManager(TZDBServerEngineManager& EngineManagerToUse, bool AcquireLock,
                                                   bool CreateConfigInformation)
    : TZDBMixedSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FServerEngineManager(EngineManagerToUse),
      FCreated(CurrentTimestamp(false)) {}

void TZDBServerSessionManager::RaiseEvent(TZDBServerSessionManagerEventType EventType) {
  FServerEngineManager.DoSessionManagerEvent(EventType, *this);
}

// The event follows a successful open; if the base class throws, no meOpen is raised.
void TZDBServerSessionManager::OpenRaisingEvent(const String& SessionProcessName, const String& SessionName,
                                                const String& SessionDescription) {
  TZDBLocalSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  RaiseEvent(meOpen);
}

// A session that is not open is left alone, so closing it again raises no second meClose. When the
// base class throws, the event is still raised before the error goes on to the caller, so
// listeners hear of the close in both cases.
void TZDBServerSessionManager::CloseRaisingEvent() {
  if (!GetOpened()) return;
  try {
    TZDBLocalSessionManager::Close();
  } catch (...) {
    RaiseEvent(meClose);
    throw;
  }
  RaiseEvent(meClose);
}

// Does not return: callers use it as the last step when the engine manager reports that it has no
// session with the handle.
void TZDBServerSessionManager::SessionNotFoundError(int32_t SessionHandle) const {
  throw EZDBException(ZDB_ERROR_SESSION_NOT_PRESENT, SubstituteArgs(ZDB_MSG_SESSION_NOT_PRESENT, {IntToText(SessionHandle)}));
}

void TZDBServerSessionManager::DisconnectServerSession(int32_t SessionHandle) {
  if (!FServerEngineManager.DisconnectServerSession(SessionHandle)) SessionNotFoundError(SessionHandle);
}

void TZDBServerSessionManager::RemoveServerSession(int32_t SessionHandle) {
  if (!FServerEngineManager.RemoveServerSession(SessionHandle)) SessionNotFoundError(SessionHandle);
}

// Pairs with RestoreEvents. A second save without a restore between them would overwrite the saved
// handlers with the empty ones left by the first.
void TZDBServerSessionManager::SaveEvents() {
  FSavedOnLogin = std::move(OnLogin);
  FSavedOnProgress = std::move(OnProgress);
  FSavedOnStatusMessage = std::move(OnStatusMessage);
  FSavedOnLogMessage = std::move(OnLogMessage);
  FSavedOnDebugNotification = std::move(OnDebugNotification);
  FSavedOnDebugCompletion = std::move(OnDebugCompletion);
  // Moving from a handler does not promise to leave it empty, so each one is cleared explicitly.
  OnLogin = nullptr;
  OnProgress = nullptr;
  OnStatusMessage = nullptr;
  OnLogMessage = nullptr;
  OnDebugNotification = nullptr;
  OnDebugCompletion = nullptr;
}

void TZDBServerSessionManager::ClearSavedDebugEvents() {
  FSavedOnDebugNotification = nullptr;
  FSavedOnDebugCompletion = nullptr;
}

// Replaces whatever is installed, also where the saved handler is empty. Connect calls this for a
// session without a connection, so on a first connect, with nothing saved, handlers set beforehand
// are cleared.
void TZDBServerSessionManager::RestoreEvents() {
  OnLogin = std::move(FSavedOnLogin);
  OnProgress = std::move(FSavedOnProgress);
  OnStatusMessage = std::move(FSavedOnStatusMessage);
  OnLogMessage = std::move(FSavedOnLogMessage);
  OnDebugNotification = std::move(FSavedOnDebugNotification);
  OnDebugCompletion = std::move(FSavedOnDebugCompletion);
  FSavedOnLogin = nullptr;
  FSavedOnProgress = nullptr;
  FSavedOnStatusMessage = nullptr;
  FSavedOnLogMessage = nullptr;
  FSavedOnDebugNotification = nullptr;
  FSavedOnDebugCompletion = nullptr;
}

// ---- TZDBServerUserSessionManager --------------------------------------------------------------------

TZDBServerUserSessionManager::TZDBServerUserSessionManager(TZDBServerEngineManager& EngineManagerToUse,
                                                           bool AcquireLock, bool CreateConfigInformation)
    : TZDBServerSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FLastConnected(CurrentTimestamp(false)) {
  // Gives the summary its handle and creation time before the session is opened.
  UpdateSummary();
}

TZDBServerUserSessionManager::~TZDBServerUserSessionManager() {
  Retire();
  // A session freed while attached (the server's stop) must not leave its thread pointing at it.
  std::lock_guard<std::mutex> lock(FThreadLock);
  // The thread may have moved on to another session. If this session is 7 and the thread now names
  // 12, the 12 must stay.
  if (FThread != nullptr && FThread->GetSessionHandle() == GetHandle()) FThread->SetSessionHandle(0);
  FThread = nullptr;
}

void TZDBServerUserSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                                        const String& SessionDescription) {
  OpenRaisingEvent(SessionProcessName, SessionName, SessionDescription);
  // Name, description and process name are set by the open, so the summary is refreshed after it.
  UpdateSummary();
}

void TZDBServerUserSessionManager::Close() { CloseRaisingEvent(); }

void TZDBServerUserSessionManager::Login(const String& UserName, const String& Password) {
  // A logged-in session stays as it is: no second login event.
  if (GetLoggedIn()) return;
  // A failed login throws here, which leaves the summary unchanged and raises no event.
  TZDBLocalSessionManager::Login(UserName, Password);
  // Refreshed before the event, so a handler that reads the summary already finds the new user.
  // Logout keeps the same order.
  UpdateSummary();
  RaiseEvent(meLogin);
}

void TZDBServerUserSessionManager::Logout() {
  if (!GetLoggedIn()) return;
  TZDBLocalSessionManager::Logout();
  UpdateSummary();
  RaiseEvent(meLogout);
}

// Copies the session's details so that other threads can read them under FSummaryLock alone,
// without touching the live fields. Any method that changes one of these values has to call this
// afterwards, or GetSummary goes on returning the old one.
void TZDBServerUserSessionManager::UpdateSummary() {
  std::lock_guard<std::mutex> lock(FSummaryLock);
  FSummary.ID = GetHandle();
  FSummary.Name = GetName();
  FSummary.Description = GetDescription();
  FSummary.Created = GetCreated();
  FSummary.LastConnected = FLastConnected;
  FSummary.Encrypted = FEncrypted;
  FSummary.Address = FAddress;
  // Empty when nobody is logged in, which is how a reader of the summary can tell.
  FSummary.User = GetLoggedIn() ? GetCurrentUserName() : String();
  FSummary.Process = GetProcessName();
}

TZDBServerSessionSummary TZDBServerUserSessionManager::GetSummary() const {
  TZDBServerSessionSummary summary;
  {
    std::lock_guard<std::mutex> lock(FSummaryLock);
    summary = FSummary;
  }
  // Connected is not stored but asked for at the time of the call. FSummaryLock is released first,
  // so it is never held together with FThreadLock here.
  summary.Connected = GetConnected();
  return summary;
}

// For a user session cancelling means closing its connection, where a job session only sets a
// flag. The lock keeps the thread attached during the call; a session without a connection has
// nothing to cancel.
void TZDBServerUserSessionManager::CancelProgress() {
  std::lock_guard<std::mutex> lock(FThreadLock);
  if (FThread != nullptr) FThread->CloseConnection();
}

bool TZDBServerUserSessionManager::GetConnected() const {
  std::lock_guard<std::mutex> lock(FThreadLock);
  return FThread != nullptr;
}

// The lock covers only the read. The session can be detached or taken over right after the return,
// so the result tells what was attached, not what still is.
TZDBServerThread* TZDBServerUserSessionManager::GetThread() const {
  std::lock_guard<std::mutex> lock(FThreadLock);
  return FThread;
}

void TZDBServerUserSessionManager::CurrentSessionError() const {
  throw EZDBException(ZDB_ERROR_CURRENT_SESSION, SubstituteArgs(ZDB_MSG_CURRENT_SESSION, {IntToText(GetHandle())}));
}

void TZDBServerUserSessionManager::DisconnectServerSession(int32_t SessionHandle) {
  // Tested before the engine manager is asked, so a session cannot end its own connection or
  // remove itself through these two methods.
  if (SessionHandle == GetHandle()) CurrentSessionError();
  TZDBServerSessionManager::DisconnectServerSession(SessionHandle);
}

void TZDBServerUserSessionManager::RemoveServerSession(int32_t SessionHandle) {
  if (SessionHandle == GetHandle()) CurrentSessionError();
  TZDBServerSessionManager::RemoveServerSession(SessionHandle);
}

// Three cases: the same thread again changes nothing and raises no event; a session without a
// thread is connected and gets its saved handlers back; a session on another thread is taken over,
// and that thread's connection is closed.
void TZDBServerUserSessionManager::Connect(TZDBServerThread& ConnectThread) {
  TZDBServerThread* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(FThreadLock);
    if (FThread == &ConnectThread) return;
    previous = FThread;
    FThread = &ConnectThread;
    // The connection the session is taken from ends now, and its thread no longer names the session:
    // when that thread ends it leaves the session to its new connection.
    if (previous != nullptr) {
      // Cleared only while the old thread still names this session; a handle it has since taken
      // for another one is left as it is.
      if (previous->GetSessionHandle() == GetHandle()) previous->SetSessionHandle(0);
      previous->CloseConnection();
    }
  }
  // Handlers installed through the old connection would still reach its thread.
  if (previous != nullptr) ClearServerSessionHandlers(*this);
  ConnectThread.SetSessionHandle(GetHandle());
  // The client's details are copied into the session, so log events and the summary can use them
  // without going back to the thread.
  FAddress = ConnectThread.GetClientAddress();
  FVersion = ConnectThread.GetClientVersion();
  FBuild = ConnectThread.GetClientBuild();
  FThreadID = ConnectThread.GetClientThreadID();
  FEncrypted = ConnectThread.GetClientEncrypted();
  FLastConnected = CurrentTimestamp(false);
  UpdateSummary();
  // The handlers the server installs reach the client through the session's current thread, so the
  // ones saved at the last disconnect serve the new connection as they are. A takeover keeps those in
  // place.
  if (previous == nullptr) RestoreEvents();
  // The debugger's handlers belong to the connection that started the debugging, which is gone: a
  // script still being debugged must not send to a client that did not ask for it.
  OnDebugNotification = nullptr;
  OnDebugCompletion = nullptr;
  // Logged after the fields above are set, because FillLogEvent stamps the entry with the address,
  // version and encryption of the new connection.
  WriteLogEvent(lcInformation, ZDB_EVENT_CONNECT, u"", 0);
  RaiseEvent(meConnect);
}

void TZDBServerUserSessionManager::Disconnect() {
  TZDBServerThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(FThreadLock);
    thread = FThread;
  }
  // A session that is already detached logs nothing and raises no second meDisconnect.
  if (thread == nullptr) return;
  // Written before the session is detached, while FEncrypted still describes the connection that
  // is ending; it is reset further down.
  WriteLogEvent(lcInformation, ZDB_EVENT_DISCONNECT, u"", 0);
  // The handlers the request handlers install reach their own connection thread, which may serve
  // another client by the time this session is reconnected: they go now. The login handler, which
  // reaches the session's current connection, is kept for the reconnect.
  ClearServerSessionHandlers(*this);
  // Runs after the handlers of the old connection are cleared, so that only the remaining ones are
  // stored and come back at the next Connect.
  SaveEvents();
  // A debugged script outlives no connection: its handlers are dropped, not kept for a reconnect.
  ClearSavedDebugEvents();
  {
    std::lock_guard<std::mutex> lock(FThreadLock);
    // Looked at again because the lock was released since the first read, and the thread may have
    // changed or gone in the meantime.
    if (FThread != nullptr) {
      FThread->CloseConnection();
      if (FThread->GetSessionHandle() == GetHandle()) FThread->SetSessionHandle(0);
    }
    FThread = nullptr;
  }
  // While attached, this is the time of the connect; from here on it is the time the connection
  // ended. The address is not cleared, so the summary of a detached session still shows its last
  // client.
  FLastConnected = CurrentTimestamp(false);
  FEncrypted = false;
  UpdateSummary();
  RaiseEvent(meDisconnect);
}

void TZDBServerUserSessionManager::FillLogEvent() {
  // The base class fills the record first; the values set below then replace whatever it put in
  // these fields.
  TZDBLocalSessionManager::FillLogEvent();
  TZDBLogEvent& event = EventRecord();
  // Version and build go only into the connection events, while thread, address and encryption are
  // set for every entry.
  if (event.FunctionCode == ZDB_EVENT_CONNECT || event.FunctionCode == ZDB_EVENT_RECONNECT ||
      event.FunctionCode == ZDB_EVENT_DISCONNECT) {
    event.Version = FVersion;
    event.Build = FBuild;
  }
  event.ThreadID = FThreadID;
  event.Address = FAddress;
  event.Encrypted = FEncrypted;
}

// ---- TZDBServerSystemSessionManager ------------------------------------------------------------------

void TZDBServerSystemSessionManager::LoginSystemUser() {
  GetConfigManager().BeginRead();
  try {
    SetCurrentUser(GetConfig().GetSystemUser());
  } catch (...) {
    GetConfigManager().EndRead();
    throw;
  }
  GetConfigManager().EndRead();
}

void TZDBServerSystemSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

// The job's run user is looked up by name and made current without a password. If the look-up
// throws, the read is closed, the current user stays as it was and no event is raised.
void TZDBServerSystemSessionManager::LoginJobUser(const String& UserName) {
  GetConfigManager().BeginRead();
  try {
    auto* user = static_cast<TZDBUser*>(GetConfig().GetUsers().FindByName(UserName, true));
    SetCurrentUser(user);
  } catch (...) {
    GetConfigManager().EndRead();
    throw;
  }
  GetConfigManager().EndRead();
  // Raised after EndRead, so event handlers do not run inside the configuration read.
  RaiseEvent(meLogin);
}

void TZDBServerSystemSessionManager::LogoutJobUser() {
  SetCurrentUser(nullptr);
  RaiseEvent(meLogout);
}

// ---- TZDBServerJobSessionManager ---------------------------------------------------------------------

void TZDBServerJobSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                                       const String& SessionDescription) {
  OpenRaisingEvent(SessionProcessName, SessionName, SessionDescription);
}

void TZDBServerJobSessionManager::Close() { CloseRaisingEvent(); }

// ---- TZDBServerEngineManagerProcedure ----------------------------------------------------------------

TZDBServerEngineManagerProcedure::TZDBServerEngineManagerProcedure(TZDBServerThread& Thread, int32_t CharacterSet)
    : FThread(Thread), FParamValues(std::make_unique<TZDBParamValues>(CharacterSet)) {}

// Lets one object serve several calls: the values of the previous procedure are dropped, so
// parameters have to be filled in after this.
void TZDBServerEngineManagerProcedure::Initialize(const String& NameOfProcedure) {
  FName = NameOfProcedure;
  FParamValues->Clear();
}

// An exception from the callback does not reach the procedure but turns Continue to false, which
// asks it to stop.
void TZDBServerEngineManagerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  try {
    FThread.DoProgressCallback(PercentDone, Continue);
  } catch (...) {
    Continue = false;
  }
}

// A message that cannot be delivered is dropped and the procedure goes on; only SendProgress can
// ask it to stop. SendLogMessage behaves the same.
void TZDBServerEngineManagerProcedure::SendStatusMessage(const String& StatusMsg) {
  try {
    FThread.DoStatusMessageCallback(StatusMsg);
  } catch (...) {
  }
}

void TZDBServerEngineManagerProcedure::SendLogMessage(const String& LogMsg) {
  try {
    FThread.DoLogMessageCallback(LogMsg);
  } catch (...) {
  }
}

}  // namespace zdb

/*
 * Connects an engine instance of the component layer with the local server engine. ServerEngine
 * owns the engine manager, copies the instance's settings into it and answers the bridge's queries
 * from it. In the other direction, the manager's session, login and procedure events are
 * translated into component types and passed to the instance. The two functions at the end create
 * the bridge and get the manager back out of it.
 */
#include "engine/components/zdbcomponent_server.h"

#include "engine/foundation/zdbdate.h"
#include "engine/local/zdbserver_engine.h"
#include "engine/local/zdbserver_session.h"

namespace zdb {

namespace {

// The running procedure as the components' wrapper sees it.
class RunningProcedure : public TZDBRunningServerProcedure {
 public:
  // Keeps only a reference, so the wrapper must not outlive the engine's procedure object.
  // ServerEngine creates one on the stack for each procedure event, and it ends with that event.
  explicit RunningProcedure(TZDBServerEngineManagerProcedure& Procedure) : FProcedure(Procedure) {}
  String GetProcedureName() const override { return FProcedure.GetName(); }
  TZDBParamValues& GetProcedureParams() override { return FProcedure.GetParamValues(); }
  void SendProgress(int32_t PercentDone, bool& Continue) override { FProcedure.SendProgress(PercentDone, Continue); }
  void SendStatusMessage(StringView StatusMsg) override { FProcedure.SendStatusMessage(String(StatusMsg)); }
  void SendLogMessage(StringView LogMsg) override { FProcedure.SendLogMessage(String(LogMsg)); }

 private:
  TZDBServerEngineManagerProcedure& FProcedure;
};

// The default branch reports seClose for every type without a case of its own, so a new engine
// event needs its own case here or it will look like a close.
TZDBServerSessionEventType EventTypeOf(TZDBServerSessionManagerEventType Type) {
  switch (Type) {
    case meOpen: return TZDBServerSessionEventType::seOpen;
    case meConnect: return TZDBServerSessionEventType::seConnect;
    case meLogin: return TZDBServerSessionEventType::seLogin;
    case meLogout: return TZDBServerSessionEventType::seLogout;
    case meDisconnect: return TZDBServerSessionEventType::seDisconnect;
    default: return TZDBServerSessionEventType::seClose;
  }
}

class ServerEngine : public TZDBServerEngineBridge {
 public:
  // The handlers capture this and use FInstance. The object must therefore stay at one address,
  // which the unique_ptr from CreateServerEngine provides, and the instance must outlive it.
  explicit ServerEngine(TZDBEngineInstance& Instance)
      : FInstance(Instance), FManager(std::make_unique<TZDBServerEngineManager>()) {
    FManager->OnSessionManagerEvent = [this](TZDBServerSessionManagerEventType Type,
                                             TZDBServerSessionManager& Session) { SessionEvent(Type, Session); };
    FManager->OnSessionManagerLoginEvent = [this](const String& UserName, const String& UserPassword,
                                                  const String& ProcessName, int32_t ThreadID, Currency ReleaseNumber,
                                                  int32_t BuildNumber, bool& AllowLogin) {
      // The instance's answer alone decides: its return value overwrites whatever AllowLogin held
      // on entry.
      AllowLogin = FInstance.DoServerSessionLogin(UserName, UserPassword, ProcessName, ThreadID, ReleaseNumber,
                                                  BuildNumber);
    };
    FManager->OnServerEngineManagerProcedureEvent = [this](TZDBServerEngineManagerProcedure& Procedure) {
      RunningProcedure running(Procedure);
      FInstance.DoServerProcedure(running);
    };
  }

  TZDBEngineManager& GetEngineManager() override { return *FManager; }
  TZDBServerEngineManager& GetServerManager() { return *FManager; }

  // Copies the settings as they stand at the time of the call. The constructor does not do this,
  // and a later change to the instance reaches the manager only through another call. The values
  // come from the argument, not from FInstance.
  void ApplySettings(const TZDBEngineInstance& Instance) override {
    TZDBServerEngineManager& m = *FManager;
    m.Name = Instance.GetServerName();
    m.Description = Instance.GetServerDescription();
    m.Timeout = Instance.GetServerSessionTimeout();
    m.DeadSessionInterval = Instance.GetServerDeadSessionInterval();
    m.SetDeadSessionExpiration(Instance.GetServerDeadSessionExpiration());
    m.SetMaxDeadSessions(Instance.GetServerMaxDeadSessions());
    m.SetAuthorizedAddresses(Instance.GetServerAuthorizedAddresses().GetItems());
    m.SetBlockedAddresses(Instance.GetServerBlockedAddresses().GetItems());
    m.RunJobs = Instance.GetServerRunJobs();
    m.JobRunCategory = Instance.GetServerJobCategory();
    m.Address = Instance.GetServerAddress();
    m.Port = Instance.GetServerPort();
    m.ThreadCacheSize = Instance.GetServerThreadCacheSize();
    m.GetSettings().SetCommsEncryptionPassword(Instance.GetServerEncryptionPassword());
    m.SetEncryptedOnly(Instance.GetServerEncryptedOnly());
  }

  void SetTracing(bool Value) override { FManager->Tracing = Value; }
  TDateTime GetUTCDateTime() override { return EngineTimestampToDateTime(CurrentTimestamp(true)); }
  int64_t GetUpTime() override { return FManager->GetUpTime(); }
  int32_t GetSessionCount() override { return FManager->GetSessionCount(); }
  int32_t GetConnectedSessionCount() override { return FManager->GetConnectedSessionCount(); }
  bool DisconnectSession(int32_t SessionID) override { return FManager->DisconnectServerSession(SessionID); }
  bool RemoveSession(int32_t SessionID) override { return FManager->RemoveServerSession(SessionID); }

 private:
  // Builds a snapshot of the session for the instance's event. Changes a handler makes to the
  // record do not reach the engine; only the user object is written back.
  void SessionEvent(TZDBServerSessionManagerEventType Type, TZDBServerSessionManager& Session) {
    TZDBServerSession record;
    record.ID = Session.GetHandle();
    record.Name = Session.GetName();
    record.Description = Session.GetDescription();
    record.UserName = Session.GetCurrentUserName();
    record.ProcessName = Session.GetProcessName();
    record.Created = EngineTimestampToDateTime(Session.GetCreated());
    // Only user sessions carry connection details, so the cast decides which source fills the rest
    // of the record. It yields null for the server's own sessions, which are reported as connected
    // and unencrypted, with Address left at its default.
    if (auto* user = dynamic_cast<TZDBServerUserSessionManager*>(&Session)) {
      // A timestamp of 0 is passed on as a date of 0 without conversion, so a session with no
      // connection time does not show a converted date that looks real.
      record.LastConnected = user->GetLastConnected() != 0 ? EngineTimestampToDateTime(user->GetLastConnected()) : 0;
      record.Connected = user->GetConnected();
      record.Encrypted = user->GetEncrypted();
      record.Address = user->GetAddress();
    } else {
      // The server's own sessions.
      record.LastConnected = 0;
      record.Connected = true;
      record.Encrypted = false;
    }
    void* userObject = Session.GetUserObject();
    FInstance.DoServerSessionEvent(EventTypeOf(Type), record, userObject);
    // Stores the pointer as it stands after the event, which lets a handler attach its own data to
    // the session and find it again at the next event. If the event throws, the session keeps its
    // earlier pointer.
    Session.SetUserObject(userObject);
  }

  TZDBEngineInstance& FInstance;
  std::unique_ptr<TZDBServerEngineManager> FManager;
};

}  // namespace

std::unique_ptr<TZDBServerEngineBridge> CreateServerEngine(TZDBEngineInstance& Instance) {
  return std::make_unique<ServerEngine>(Instance);
}

// Gives null when the instance has no server engine, since dynamic_cast of a null pointer is null,
// and also when the bridge is of another class. ServerEngine is local to its source file, so the
// cast has to be done here. The manager still belongs to the bridge: callers must not delete it or
// keep the pointer longer than the bridge lives.
TZDBServerEngineManager* GetServerEngineManager(TZDBEngineInstance& Instance) {
  auto* server = dynamic_cast<ServerEngine*>(Instance.GetServerEngine());
  return server != nullptr ? &server->GetServerManager() : nullptr;
}

}  // namespace zdb

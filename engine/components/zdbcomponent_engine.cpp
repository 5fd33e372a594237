/*
 * Keeps one engine instance per process, holding the engine settings, either a client manager or a
 * server bridge, and the registry of sessions. TZDBEngine components are counted handles on it:
 * the first creates it and the last one destroyed shuts it down. Settings are collected in fields
 * while the engine is stopped and copied to the manager by Start just before it opens. Stopping
 * closes the sessions before the manager. The session list, the default session's removal and the
 * session numbers are guarded by one critical section.
 */
#include "engine/components/zdbcomponent_engine.h"

#include <algorithm>

#include "engine/client/zdbengine_settings.h"
#include "engine/components/zdbcomponent_server.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

// Created by the first TZDBEngine and reset by the last, as counted in gEngineComponents.
std::unique_ptr<TZDBEngineInstance> gInstance;
int32_t gEngineComponents = 0;
std::unique_ptr<TZDBEngine> gGlobalEngine;

String TrimTrailingBlanks(StringView Value) { return TrimRightChar(Value, u' '); }

// Trailing blanks and letter case do not count: "Main  " and "main" are the same name. Leading
// blanks do count.
bool SameNameIgnoringCase(StringView A, StringView B) {
  return TextCompareIgnoreCase(TrimTrailingBlanks(A), TrimTrailingBlanks(B)) == 0;
}

// Holds the instance's session section for one scope.
class SessionLock {
 public:
  explicit SessionLock(TZDBCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~SessionLock() { FSection.Leave(); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  TZDBCriticalSection& FSection;
};

}  // namespace

// ---- TZDBEngineInstance -------------------------------------------------------------------------

TZDBEngineInstance::TZDBEngineInstance() : FClientHandle(std::make_unique<TZDBEngineManager>()) { ResetToDefaults(); }

// After TZDBEngine has already called Shutdown, this second call finds a stopped engine and an
// empty session list.
TZDBEngineInstance::~TZDBEngineInstance() { Shutdown(); }

void TZDBEngineInstance::Shutdown() {
  try {
    SetActive(false);
  } catch (...) {
    // Freeing the engine goes on: the sessions and the manager are freed below in any case.
  }
  FreeAllSessions();
}

TZDBEngineInstance* TZDBEngineInstance::Get() { return gInstance.get(); }

TZDBEngineInstance& TZDBEngineInstance::GetRequired() {
  if (!gInstance) throw EComponentLibraryError(u"The engine components have not been started");
  return *gInstance;
}

// One of FServer and FClientHandle is set at a time, and the server wins. Code that swaps them
// must not call this while both are empty.
TZDBEngineManager& TZDBEngineInstance::GetHandle() const {
  return FServer ? FServer->GetEngineManager() : *FClientHandle;
}

// Writes the fields directly, without the CheckStopped test of the setters, so the engine should
// be stopped before the call.
void TZDBEngineInstance::ResetToDefaults() {
  if (FEngineType != etClient) {
    FServer.reset();
    FClientHandle = std::make_unique<TZDBEngineManager>();
    FEngineType = etClient;
  }
  FUseLocalSessionEngineSettings = false;
  FSignature = ZDB_ENGINE_SIGNATURE;
  FEncryptionPassword = ZDB_DEFAULT_ENCRYPTION_PASSWORD;
  FLargeFileSupport = false;
  FExclusiveFileAccess = false;
  FCharacterSet = csUnicode;
  FStandardNullBehavior = true;
  FConfigMemory = false;
  FConfigPath.clear();
  FConfigName = u"ZDBConfig";
  FConfigExtension = u".ZDBCfg";
  FLockExtension = u".ZDBLck";
  FLogExtension = u".ZDBLog";
  FMaxLogFileSize = 1048576;
  FLogCategories = AllLogCategories;
  FCatalogName = u"ZDBDatabase";
  FCatalogExtension = u".ZDBCat";
  FBackupExtension = u".ZDBBkp";
  FUpdateExtension = u".ZDBUpd";
  FTableExtension = u".ZDBTbl";
  FTableIndexExtension = u".ZDBIdx";
  FTableBlobExtension = u".ZDBBlb";
  FTablePublishExtension = u".ZDBPbl";
  // Read from the manager, so it has to follow the switch back to a client manager above.
  FTempTablesPath = GetHandle().GetEnvironment().GetTempDirectory();
  FShowUserPasswords = true;
  FShowDatabaseCatalogInfo = true;
  FCacheModules = false;
  FServerName = u"ZDBSrvr";
  FServerDescription = u"ZenvolyDB Server";
  FServerAddress.clear();
  FServerPort = 12010;
  FServerThreadCacheSize = 10;
  FServerEncryptionPassword = ZDB_DEFAULT_ENCRYPTION_PASSWORD;
  FServerEncryptedOnly = false;
  FServerSessionTimeout = 180;
  FServerDeadSessionInterval = 30;
  FServerDeadSessionExpiration = 300;
  FServerMaxDeadSessions = 64;
  // Cleared before the default entry is added, so repeated resets do not pile up entries.
  FServerAuthorizedAddresses.Clear();
  FServerAuthorizedAddresses.Add(u"*");
  FServerBlockedAddresses.Clear();
  FServerRunJobs = true;
  FServerJobCategory.clear();
  StoreActive = true;
  FBeforeStart = {};
  FBeforeStop = {};
  FAfterStart = {};
  FAfterStop = {};
  FOnServerSessionEvent = {};
}

void TZDBEngineInstance::CheckStopped() const {
  if (GetActive()) throw EDatabaseError(ZDB_MSG_ENGINE_STARTED);
}

void TZDBEngineInstance::CheckStarted() const {
  if (!GetActive()) throw EDatabaseError(ZDB_MSG_ENGINE_NOT_STARTED);
}

// An equal value returns before CheckStopped, so assigning the current value to a running engine
// is no error. The other setters here follow the same order.
void TZDBEngineInstance::SetText(String& Field, StringView Value) {
  if (Field == Value) return;
  CheckStopped();
  Field = String(Value);
}

// The comparison ignores trailing blanks, but a new value is stored as given, blanks included.
void TZDBEngineInstance::SetSecret(String& Field, StringView Value) {
  if (TrimTrailingBlanks(Field) == TrimTrailingBlanks(Value)) return;
  CheckStopped();
  Field = String(Value);
}

void TZDBEngineInstance::SetExtension(String& Field, StringView Value) {
  if (Value.empty()) return;
  // The dot is added before comparing, so "ZDBLog" and ".ZDBLog" are the same setting. An empty
  // value is ignored and keeps the current extension.
  String extension = Value.front() == u'.' ? String(Value) : u"." + String(Value);
  if (extension == Field) return;
  CheckStopped();
  Field = std::move(extension);
}

void TZDBEngineInstance::SetLines(TStrings& Field, const TStrings& Value) {
  if (&Field == &Value || Field.GetItems() == Value.GetItems()) return;
  CheckStopped();
  Field.Assign(Value);
}

void TZDBEngineInstance::SetMaxLogFileSize(int32_t Value) {
  // A value that is too small is raised to the minimum, not refused.
  SetPlain(FMaxLogFileSize, Value < MinimumLogFileSize ? MinimumLogFileSize : Value);
}

void TZDBEngineInstance::SetServerJobCategory(StringView Value) {
  if (SameNameIgnoringCase(FServerJobCategory, Value)) return;
  CheckStopped();
  FServerJobCategory = String(Value);
}

void TZDBEngineInstance::SetServerTrace(bool Value) {
  // Takes effect on a running server, as there is no CheckStopped. Without a server the value is
  // not recorded; SetEngineType applies the last recorded one to a new server.
  if (!FServer || Value == FServerTrace) return;
  FServerTrace = Value;
  FServer->SetTracing(Value);
}

void TZDBEngineInstance::SetEngineType(TZDBEngineType Value) {
  if (Value == FEngineType) return;
  CheckStopped();
  if (Value == etServer) {
    // The new engine is built before the old one is released, here and in the client branch, so a
    // failure while creating it leaves the instance as it was.
    std::unique_ptr<TZDBServerEngineBridge> server = CreateServerEngine(*this);
    FClientHandle.reset();
    FServer = std::move(server);
    if (FServerTrace) FServer->SetTracing(true);
  } else {
    auto client = std::make_unique<TZDBEngineManager>();
    FServer.reset();
    FClientHandle = std::move(client);
  }
  FEngineType = Value;
}

void TZDBEngineInstance::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value)
    Start();
  else
    Stop();
}

// Start calls this before opening the manager. Most setters refuse changes on a started engine, so
// the copied values stay in step with the fields until the next start.
void TZDBEngineInstance::CopySettingsToEngine() {
  TZDBEngineManagerSettings& settings = GetHandle().GetSettings();
  settings.SetSignature(FSignature);
  settings.SetEncryptionPassword(FEncryptionPassword);
  // The same password serves for both encryption settings; there is no separate field for
  // communications.
  settings.SetCommsEncryptionPassword(FEncryptionPassword);
  settings.SetLargeFileSupport(FLargeFileSupport);
  settings.SetExclusiveFileAccess(FExclusiveFileAccess);
  settings.SetCharacterSet(FCharacterSet);
  settings.SetStandardNullBehavior(FStandardNullBehavior);
  settings.SetConfigMemory(FConfigMemory);
  settings.SetConfigPath(FConfigPath);
  settings.SetConfigName(FConfigName);
  settings.SetConfigExtension(FConfigExtension);
  settings.SetLockExtension(FLockExtension);
  settings.SetLogExtension(FLogExtension);
  settings.SetMaximumLogFileSize(FMaxLogFileSize);
  // The set's bits are the categories' values: information bit 0, warning bit 1, error bit 2.
  settings.SetLogCategories(static_cast<int32_t>(FLogCategories & AllLogCategories));
  settings.SetCatalogName(FCatalogName);
  settings.SetCatalogExtension(FCatalogExtension);
  settings.SetBackupExtension(FBackupExtension);
  settings.SetUpdateExtension(FUpdateExtension);
  settings.SetRowExtension(FTableExtension);
  settings.SetIndexExtension(FTableIndexExtension);
  settings.SetBlobExtension(FTableBlobExtension);
  settings.SetPublishExtension(FTablePublishExtension);
  settings.SetTempTablesPath(FTempTablesPath);
  settings.SetShowPasswords(FShowUserPasswords);
  settings.SetShowCatalogInfo(FShowDatabaseCatalogInfo);
  settings.SetCacheModuleDLLs(FCacheModules);
}

// BeforeStart runs ahead of the copy, so its handler can still change settings that this start
// will use. It is also outside the try: if it throws, nothing has been opened and no stop event
// fires.
void TZDBEngineInstance::Start() {
  Fire(FBeforeStart);
  try {
    CopySettingsToEngine();
    if (FServer) FServer->ApplySettings(*this);
    GetHandle().Open();
    Fire(FAfterStart);
  } catch (const std::exception& e) {
    // A start that fails never leaves the engine started, also when only AfterStart failed.
    try {
      GetHandle().Close();
    } catch (...) {
    }
    // The stop events fire after a failed start too, so handlers can undo what they did in
    // BeforeStart.
    Fire(FBeforeStop);
    Fire(FAfterStop);
    throw EZDBError(e);
  }
}

// BeforeStop runs while the sessions are still connected. They are closed before the manager they
// work on, and AfterStop fires only when both steps succeeded.
void TZDBEngineInstance::Stop() {
  Fire(FBeforeStop);
  CloseAllSessions();
  GetHandle().Close();
  Fire(FAfterStop);
}

// ---- server operations --------------------------------------------------------------------------

TDateTime TZDBEngineInstance::GetServerUTCDateTime() {
  CheckStarted();
  return FServer ? FServer->GetUTCDateTime() : 0;
}

int64_t TZDBEngineInstance::GetServerUpTime() {
  CheckStarted();
  // A client engine has no up time and gives -1, which cannot be mistaken for a server that has
  // just started. The other server calls give 0 or false there.
  return FServer ? FServer->GetUpTime() : -1;
}

int32_t TZDBEngineInstance::GetServerSessionCount() {
  CheckStarted();
  return FServer ? FServer->GetSessionCount() : 0;
}

int32_t TZDBEngineInstance::GetServerConnectedSessionCount() {
  CheckStarted();
  return FServer ? FServer->GetConnectedSessionCount() : 0;
}

bool TZDBEngineInstance::DisconnectServerSession(int32_t SessionID) {
  CheckStarted();
  return FServer ? FServer->DisconnectSession(SessionID) : false;
}

bool TZDBEngineInstance::RemoveServerSession(int32_t SessionID) {
  CheckStarted();
  return FServer ? FServer->RemoveSession(SessionID) : false;
}

// ---- server callbacks ---------------------------------------------------------------------------

void TZDBEngineInstance::DoServerSessionEvent(TZDBServerSessionEventType EventType, const TZDBServerSession& Session,
                                              void*& UserObject) {
  if (FOnServerSessionEvent.Handler)
    FOnServerSessionEvent.Handler(FOnServerSessionEvent.Sender, EventType, Session, UserObject);
}

bool TZDBEngineInstance::DoServerSessionLogin(const String& UserName, const String& UserPassword,
                                              const String& ProcessName, int32_t ThreadID, Currency ReleaseNumber,
                                              int32_t BuildNumber) {
  // The login is allowed unless a handler changes this value; with no handler assigned the answer
  // is true.
  bool allowLogin = true;
  if (FOnServerSessionLogin.Handler)
    FOnServerSessionLogin.Handler(FOnServerSessionLogin.Sender, UserName, UserPassword, ProcessName, ThreadID,
                                  ReleaseNumber, BuildNumber, allowLogin);
  return allowLogin;
}

void TZDBEngineInstance::DoServerProcedure(TZDBRunningServerProcedure& ServerProcedure) {
  if (!FOnServerProcedure.Handler) return;
  TZDBServerProcedure wrapper(ServerProcedure);
  FOnServerProcedure.Handler(FOnServerProcedure.Sender, wrapper);
  // Output parameters are copied back only after the handler returns; if it throws, the copy is
  // skipped.
  wrapper.CopyOutputParams();
}

// ---- sessions -----------------------------------------------------------------------------------

void TZDBEngineInstance::AddSession(TZDBSession& Session) {
  SessionLock lock(FSessionSection);
  FSessions.push_back(&Session);
}

void TZDBEngineInstance::RemoveSession(TZDBSession& Session) {
  SessionLock lock(FSessionSection);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), &Session), FSessions.end());
  // Without this, a lookup with a blank name would return a pointer to a destroyed session.
  if (FDefaultSession == &Session) FDefaultSession = nullptr;
}

int32_t TZDBEngineInstance::GetSessionCount() {
  SessionLock lock(FSessionSection);
  return static_cast<int32_t>(FSessions.size());
}

TZDBSession* TZDBEngineInstance::FindSession(StringView SessionName) {
  SessionLock lock(FSessionSection);
  // A name that is empty or all blanks means the default session, which may be null.
  if (TrimTrailingBlanks(SessionName).empty()) return FDefaultSession;
  // The first match in registration order wins if two sessions share a name.
  for (TZDBSession* session : FSessions)
    if (SameNameIgnoringCase(session->GetSessionName(), SessionName)) return session;
  return nullptr;
}

TZDBSession& TZDBEngineInstance::GetSession(StringView SessionName) {
  TZDBSession* session = FindSession(SessionName);
  if (session == nullptr) throw EDatabaseError(SubstituteArgs(ZDB_MSG_SESSION_NAME_INVALID, {SessionName}));
  return *session;
}

void TZDBEngineInstance::GetSessionNames(TStrings& List) {
  SessionLock lock(FSessionSection);
  List.BeginUpdate();
  List.Clear();
  for (TZDBSession* session : FSessions) List.Add(session->GetSessionName());
  List.EndUpdate();
}

// Finding a number and marking it used happen under one lock, so two threads cannot be given the
// same one.
int32_t TZDBEngineInstance::TakeSessionNumber() {
  SessionLock lock(FSessionSection);
  const int32_t number = FSessionNumbers.OpenBit();
  FSessionNumbers.Set(number, true);
  return number;
}

void TZDBEngineInstance::ReturnSessionNumber(int32_t Number) {
  // A negative number stands for none taken and is ignored.
  if (Number < 0) return;
  SessionLock lock(FSessionSection);
  FSessionNumbers.Set(Number, false);
}

void TZDBEngineInstance::CloseAllSessions() {
  SessionLock lock(FSessionSection);
  // The loop runs over a copy, so a session that leaves the registry while it closes does not
  // invalidate the iterators.
  std::vector<TZDBSession*> sessions = FSessions;
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) (*it)->SetConnected(false);
}

void TZDBEngineInstance::FreeAllSessions() {
  // The list is read afresh on each round, because deleting one session may remove others as well.
  // The loop ends only because each destructor takes its session off the list.
  for (;;) {
    TZDBSession* last = nullptr;
    {
      // The lock covers only the lookup and is released before the delete, whose destructor goes
      // back to the registry.
      SessionLock lock(FSessionSection);
      if (FSessions.empty()) return;
      last = FSessions.back();
    }
    // The session unregisters itself in its destructor. A session with an owner also leaves it.
    delete last;  // the registry frees what is left of the sessions when the engine goes
  }
}

// ---- TZDBEngine ---------------------------------------------------------------------------------

TZDBEngine::TZDBEngine(TComponent* AOwner) : TComponent(AOwner) {
  ++gEngineComponents;
  if (!gInstance) {
    // With an instance already there, the count tells whether this is the second component. If its
    // owner is being designed, the shared instance is stopped and returned to its defaults; a
    // third component leaves the settings alone.
    gInstance = std::make_unique<TZDBEngineInstance>();
  } else if (AOwner != nullptr && AOwner->IsDesigning() && gEngineComponents == 2) {
    try {
      gInstance->SetActive(false);
    } catch (...) {
    }
    gInstance->ResetToDefaults();
  }
}

TZDBEngine::~TZDBEngine() {
  BeginDestroy();
  // With the global engine and one component on a form the count is 2. Destroying the form's
  // component leaves 1 and the instance stays; ShutdownComponents then brings it to 0 and frees
  // it.
  if (--gEngineComponents == 0 && gInstance) {
    // Stopped and emptied while Get() still finds it: its sessions unregister from it as they go.
    gInstance->Shutdown();
    gInstance.reset();
  }
}

int32_t TZDBEngine::GetEngineComponentCount() { return gEngineComponents; }

void TZDBEngine::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    // Kept stopped during loading, since setters called for the streamed properties would fail on
    // a started engine. Loaded applies the remembered state once all of them are in.
    GetInstance().SetActive(false);
    return;
  }
  GetInstance().SetActive(Value);
}

void TZDBEngine::Loaded() {
  TComponent::Loaded();
  try {
    SetActive(FStreamedActive);
  } catch (...) {
    // A designer shows the failure and keeps the form; a running program gets it.
    if (!IsDesigning()) throw;
  }
}

// An unknown name is not an error here, unlike in GetSession: a session with that name is created
// and connected.
TZDBSession& TZDBEngine::OpenSession(StringView SessionName) {
  TZDBSession* session = FindSession(SessionName);
  if (session == nullptr) {
    // Registered with the instance, which frees it when the engine goes.
    session = std::make_unique<TZDBSession>(nullptr).release();
    session->SetSessionName(SessionName);
  }
  session->SetConnected(true);
  return *session;
}

String TZDBEngine::GetTempTablesPath() const { return GetHandle().GetEnvironment().GetTempDirectory(); }

// ---- start-up and exit --------------------------------------------------------------------------

void StartupComponents() {
  // A second call does nothing while the global engine exists.
  if (gGlobalEngine) return;
  // The engine comes first because it creates the instance with which the session registers.
  gGlobalEngine = std::make_unique<TZDBEngine>(nullptr);
  TZDBSession* session = std::make_unique<TZDBSession>(nullptr).release();  // freed by the instance
  session->SetSessionName(ZDB_DEFAULT_SESSION_NAME);
  session->SetSessionDescription(ZDB_DEFAULT_SESSION_DESCRIPTION);
  gGlobalEngine->GetInstance().SetDefaultSession(session);
}

// The instance goes too only if no other TZDBEngine is left. StartupComponents can be called again
// afterwards.
void ShutdownComponents() { gGlobalEngine.reset(); }

TZDBEngine* GetGlobalEngine() { return gGlobalEngine.get(); }

}  // namespace zdb

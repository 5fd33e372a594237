/*
 * Wraps an engine session manager as an application component: settings are gathered while closed,
 * Connect builds a local or remote manager from them, opens it and logs in, and Disconnect takes
 * it down again. FHandle is the whole connection state; the session counts as connected exactly
 * while it is set. Most operations either connect first through Open or refuse a closed session
 * through CheckActive. FDatabases lists the database components using the session, guarded by a
 * recursive lock because closing or freeing one can call back into the list. Temporary components
 * made by OpenDatabase are counted by use and freed here.
 */
#include "engine/components/zdbcomponent_session.h"

#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_script.h"

#include "engine/client/zdbremote_session.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/client/zdbcursor.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdbmixed_session.h"

namespace zdb {

// Settings start as a copy of the engine instance's values, so a later change to the engine does
// not reach a session that already exists. The engine's signature and encryption password seed
// both the local and the remote pair.
TZDBSession::TZDBSession(TComponent* AOwner) : TComponent(AOwner) {
  // Runs before AddSession, so a session refused here is never registered with the engine. With
  // false as the second argument only an existing auto-session of the owner causes a refusal;
  // ordinary sessions may share an owner.
  ValidateAutoSession(AOwner, false);
  TZDBEngineInstance& engine = TZDBEngineInstance::GetRequired();
  engine.AddSession(*this);
  FCharacterSet = engine.GetCharacterSet();
  FLocalSignature = engine.GetSignature();
  FRemoteSignature = engine.GetSignature();
  FLocalEncryptionPassword = engine.GetEncryptionPassword();
  FRemoteEncryptionPassword = engine.GetEncryptionPassword();
  FLocalLargeFileSupport = engine.GetLargeFileSupport();
  FLocalStandardNullBehavior = engine.GetStandardNullBehavior();
  FLocalConfigMemory = engine.GetConfigMemory();
  FLocalConfigPath = engine.GetConfigPath();
  FLocalConfigName = engine.GetConfigName();
  FLocalConfigExtension = engine.GetConfigExtension();
  FLocalLockExtension = engine.GetLockExtension();
  FLocalLogExtension = engine.GetLogExtension();
  FLocalMaxLogFileSize = engine.GetMaxLogFileSize();
  FLocalLogCategories = engine.GetLogCategories();
  FLocalCatalogName = engine.GetCatalogName();
  FLocalCatalogExtension = engine.GetCatalogExtension();
  FLocalBackupExtension = engine.GetBackupExtension();
  FLocalUpdateExtension = engine.GetUpdateExtension();
  FLocalTableExtension = engine.GetTableExtension();
  FLocalTableIndexExtension = engine.GetTableIndexExtension();
  FLocalTableBlobExtension = engine.GetTableBlobExtension();
  FLocalTablePublishExtension = engine.GetTablePublishExtension();
  FLocalTempTablesPath = engine.GetTempTablesPath();
  FLocalShowUserPasswords = engine.GetShowUserPasswords();
  FLocalShowDatabaseCatalogInfo = engine.GetShowDatabaseCatalogInfo();
  FLocalCacheModules = engine.GetCacheModules();
}

// Teardown order matters: log out first, then drop the manager, then detach the remaining database
// components, and leave the engine last, while the session number and registration are still held.
TZDBSession::~TZDBSession() {
  BeginDestroy();
  try {
    SetConnected(false);
  } catch (...) {
    // A session that is freed goes whatever its logout says.
  }
  // Disconnect can leave the manager in place after an abort or a failed logout, so it is dropped
  // here in any case.
  FHandle.reset();
  // The database components that remain (owned by others, or owned by this one and freed right after
  // this) let go of the session now, while it is still whole.
  std::vector<TZDBDatabase*> remaining;
  {
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    // The list is emptied under the lock and walked from a private copy, so SessionGone runs
    // without the lock held and cannot disturb the iteration.
    remaining.swap(FDatabases);
  }
  for (TZDBDatabase* database : remaining) database->SessionGone(*this);
  // Uses Get and not GetRequired because the engine instance may already be gone at this point;
  // then there is nothing to give back or leave.
  if (TZDBEngineInstance* instance = TZDBEngineInstance::Get()) {
    if (FAutoSessionName) instance->ReturnSessionNumber(FSessionNumber);
    instance->RemoveSession(*this);
  }
}

void TZDBSession::CheckActive() const {
  if (!GetConnected()) throw EDatabaseError(u"Cannot perform this operation on a closed session");
}

void TZDBSession::CheckInactive() const {
  if (GetConnected()) throw EDatabaseError(u"Cannot perform this operation on an open session");
}

// While the component is being loaded the value is only remembered; Loaded acts on it once the
// other properties are in. Setting the state the session already has does nothing and raises no
// events.
void TZDBSession::SetConnected(bool Value) {
  if (IsLoading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value)
    Connect();
  else
    Disconnect();
}

// Calls Connect directly and not through SetConnected, so a manager is made even during loading,
// when SetConnected would only record the wish.
TZDBSessionManager& TZDBSession::GetHandle() {
  if (!FHandle) Connect();
  return *FHandle;
}

// Does not connect: a closed session gives the empty string.
String TZDBSession::GetCurrentUser() const { return FHandle ? FHandle->GetCurrentUserName() : String(); }

// An auto-named session refuses any name from outside; only UpdateAutoSessionName gets through, by
// raising FUpdatingAutoSessionName around its call. The empty name is accepted here, but Connect
// refuses it.
void TZDBSession::SetSessionName(StringView Value) {
  if (FSessionName == Value) return;
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    throw EDatabaseError(u"Cannot perform this operation on the open auto-session");
  CheckInactive();
  if (!Value.empty()) {
    // The lookup may return this very session, for instance when the new name is a variant of the
    // present one, so only a different session counts as a clash.
    TZDBSession* other = TZDBEngineInstance::GetRequired().FindSession(Value);
    if (other != nullptr && other != this)
      throw EDatabaseError(SubstituteArgs(u"Session name '%s' already exists", {Value}));
  }
  FSessionName = String(Value);
}

// The setters built on SetClosedOnly share one rule: assigning the value already held is accepted
// at any time, while a real change throws on an open session. The new values take effect at the
// next Connect.
void TZDBSession::SetSessionDescription(StringView Value) { SetClosedOnly(FSessionDescription, String(Value)); }
void TZDBSession::SetSessionType(TZDBSessionType Value) { SetClosedOnly(FSessionType, Value); }
void TZDBSession::SetLoginUser(StringView Value) { SetClosedOnly(FLoginUser, String(Value)); }
void TZDBSession::SetLoginPassword(StringView Value) { SetClosedOnly(FLoginPassword, String(Value)); }
void TZDBSession::SetRemoteAddress(StringView Value) { SetClosedOnly(FRemoteAddress, String(Value)); }
void TZDBSession::SetRemotePort(int32_t Value) { SetClosedOnly(FRemotePort, Value); }
void TZDBSession::SetRemoteEncryption(bool Value) { SetClosedOnly(FRemoteEncryption, Value); }
void TZDBSession::SetRemoteHost(StringView Value) { SetClosedOnly(FRemoteHost, String(Value)); }
void TZDBSession::SetRemoteService(StringView Value) { SetClosedOnly(FRemoteService, String(Value)); }
// Trailing blanks are cut before the comparison, so with "abc" stored, assigning "abc  " to an
// open session is no change and does not throw.
void TZDBSession::SetRemoteSignature(StringView Value) { SetClosedOnlyText(FRemoteSignature, Value, true); }
void TZDBSession::SetRemoteEncryptionPassword(StringView Value) {
  SetClosedOnlyText(FRemoteEncryptionPassword, Value, true);
}
void TZDBSession::SetForceBufferFlush(bool Value) { SetClosedOnly(FForceBufferFlush, Value); }
void TZDBSession::SetKeepTablesOpen(bool Value) { SetClosedOnly(FKeepTablesOpen, Value); }
void TZDBSession::SetRecordLockProtocol(TZDBRecordLockProtocol Value) { SetClosedOnly(FRecordLockProtocol, Value); }
// Clamping happens before the comparison: with 0 stored, -5 becomes 0 and passes even on an open
// session.
void TZDBSession::SetRecordLockRetryCount(int32_t Value) { SetClosedOnly(FRecordLockRetryCount, std::max(Value, 0)); }
void TZDBSession::SetRecordLockWaitTime(int32_t Value) { SetClosedOnly(FRecordLockWaitTime, std::max(Value, 0)); }
void TZDBSession::SetRecordChangeDetection(bool Value) { SetClosedOnly(FRecordChangeDetection, Value); }
// Values under 100 are raised, so 50 is stored as 100.
void TZDBSession::SetProgressTimeInterval(int32_t Value) { SetClosedOnly(FProgressTimeInterval, std::max(Value, 100)); }
void TZDBSession::SetCharacterSet(TZDBCharacterSet Value) { SetClosedOnly(FCharacterSet, Value); }
void TZDBSession::SetLocalSignature(StringView Value) { SetClosedOnlyText(FLocalSignature, Value, true); }
void TZDBSession::SetLocalEncryptionPassword(StringView Value) {
  SetClosedOnlyText(FLocalEncryptionPassword, Value, true);
}
void TZDBSession::SetLocalLargeFileSupport(bool Value) { SetClosedOnly(FLocalLargeFileSupport, Value); }
void TZDBSession::SetLocalStandardNullBehavior(bool Value) { SetClosedOnly(FLocalStandardNullBehavior, Value); }
void TZDBSession::SetLocalConfigMemory(bool Value) { SetClosedOnly(FLocalConfigMemory, Value); }
void TZDBSession::SetLocalConfigPath(StringView Value) { SetClosedOnly(FLocalConfigPath, String(Value)); }
void TZDBSession::SetLocalConfigName(StringView Value) { SetClosedOnly(FLocalConfigName, String(Value)); }
// The extension setters go through SetExtension, which adds the leading dot and ignores an empty
// value; the path and name setters store the text as given, empty included.
void TZDBSession::SetLocalConfigExtension(StringView Value) { SetExtension(FLocalConfigExtension, Value); }
void TZDBSession::SetLocalLockExtension(StringView Value) { SetExtension(FLocalLockExtension, Value); }
void TZDBSession::SetLocalLogExtension(StringView Value) { SetExtension(FLocalLogExtension, Value); }
void TZDBSession::SetLocalMaxLogFileSize(int32_t Value) { SetClosedOnly(FLocalMaxLogFileSize, Value); }
void TZDBSession::SetLocalLogCategories(TZDBLogCategories Value) { SetClosedOnly(FLocalLogCategories, Value); }
void TZDBSession::SetLocalCatalogName(StringView Value) { SetClosedOnly(FLocalCatalogName, String(Value)); }
void TZDBSession::SetLocalCatalogExtension(StringView Value) { SetExtension(FLocalCatalogExtension, Value); }
void TZDBSession::SetLocalBackupExtension(StringView Value) { SetExtension(FLocalBackupExtension, Value); }
void TZDBSession::SetLocalUpdateExtension(StringView Value) { SetExtension(FLocalUpdateExtension, Value); }
void TZDBSession::SetLocalTableExtension(StringView Value) { SetExtension(FLocalTableExtension, Value); }
void TZDBSession::SetLocalTableIndexExtension(StringView Value) { SetExtension(FLocalTableIndexExtension, Value); }
void TZDBSession::SetLocalTableBlobExtension(StringView Value) { SetExtension(FLocalTableBlobExtension, Value); }
void TZDBSession::SetLocalTablePublishExtension(StringView Value) {
  SetExtension(FLocalTablePublishExtension, Value);
}
void TZDBSession::SetLocalTempTablesPath(StringView Value) { SetClosedOnly(FLocalTempTablesPath, String(Value)); }
void TZDBSession::SetLocalShowUserPasswords(bool Value) { SetClosedOnly(FLocalShowUserPasswords, Value); }
void TZDBSession::SetLocalShowDatabaseCatalogInfo(bool Value) {
  SetClosedOnly(FLocalShowDatabaseCatalogInfo, Value);
}
void TZDBSession::SetLocalCacheModules(bool Value) { SetClosedOnly(FLocalCacheModules, Value); }

void TZDBSession::SetClosedOnlyText(String& Field, StringView Value, bool IgnoreTrailingBlanks) {
  SetClosedOnly(Field, IgnoreTrailingBlanks ? TrimRightChar(Value, u' ') : String(Value));
}

// Stores the extension with its leading dot: "abc" becomes ".abc", and ".abc" stays as it is. Both
// spellings of the stored value count as unchanged, so either can be assigned to an open session.
void TZDBSession::SetExtension(String& Field, StringView Value) {
  if (Value.empty()) return;
  String extension = Value[0] == u'.' ? String(Value) : u"." + String(Value);
  if (Field == Value || Field == extension) return;
  CheckInactive();
  Field = std::move(extension);
}

// ---- live remote settings -----------------------------------------------------------------------

TZDBRemoteSessionManager* TZDBSession::RemoteManager() const {
  // Null for a closed session as well as for a local one, since the cast of a null pointer gives
  // null. Callers that must tell the two apart call CheckActive first.
  return dynamic_cast<TZDBRemoteSessionManager*>(FHandle.get());
}

// Stores the value whether or not the session is open and passes it on only when it changed and a
// remote manager exists. Otherwise Connect hands the stored value to the next manager. Value must
// already be clamped by the caller.
void TZDBSession::SetLive(int32_t& Field, int32_t Value, void (*Apply)(TZDBRemoteSessionManager&, int32_t)) {
  const bool changed = Field != Value;
  Field = Value;
  if (!changed) return;
  if (TZDBRemoteSessionManager* remote = RemoteManager()) Apply(*remote, Value);
}

void TZDBSession::SetRemoteCompression(int32_t Value) {
  // Out-of-range levels are pulled to the nearest end: 12 is stored as 9 and -1 as 0.
  SetLive(FRemoteCompression, std::clamp(Value, 0, 9),
          [](TZDBRemoteSessionManager& M, int32_t V) { M.SetCompression(V); });
}
void TZDBSession::SetRemoteConnectionTimeout(int32_t Value) {
  SetLive(FRemoteConnectionTimeout, std::max(Value, 1),
          [](TZDBRemoteSessionManager& M, int32_t V) { M.ConnectionTimeout = V; });
}
void TZDBSession::SetRemotePingInterval(int32_t Value) {
  // A request for 10 seconds is stored and applied as 30.
  SetLive(FRemotePingInterval, std::max(Value, 30),
          [](TZDBRemoteSessionManager& M, int32_t V) { M.SetPingInterval(V); });
}
void TZDBSession::SetRemoteTimeout(int32_t Value) {
  SetLive(FRemoteTimeout, std::max(Value, 60), [](TZDBRemoteSessionManager& M, int32_t V) { M.SetTimeout(V); });
}
// Follows the same store-then-apply pattern as SetLive, which takes only int32_t fields.
void TZDBSession::SetRemoteTrace(bool Value) {
  const bool changed = FRemoteTrace != Value;
  FRemoteTrace = Value;
  if (TZDBRemoteSessionManager* remote = RemoteManager(); changed && remote != nullptr) remote->Tracing = Value;
}
void TZDBSession::SetRemotePing(bool Value) {
  const bool changed = FRemotePing != Value;
  FRemotePing = Value;
  if (TZDBRemoteSessionManager* remote = RemoteManager(); changed && remote != nullptr) remote->SetPing(Value);
}

int32_t TZDBSession::GetCurrentRemoteID() const {
  TZDBRemoteSessionManager* remote = RemoteManager();
  return remote != nullptr ? remote->GetServerHandle() : 0;
}

// ---- auto-session naming ------------------------------------------------------------------------

void TZDBSession::ValidateAutoSession(TComponent* Owner, bool AllSessions) const {
  // Without an owner there are no sibling components to compare with, so an ownerless session
  // passes.
  if (Owner == nullptr) return;
  for (int32_t i = 0; i < Owner->GetComponentCount(); ++i) {
    TComponent* component = Owner->GetComponent(i);
    // The session being checked can itself be among the owner's components and must not be taken
    // for a rival.
    if (component == static_cast<const TComponent*>(this)) continue;
    const auto* session = dynamic_cast<const TZDBSession*>(component);
    if (session == nullptr) continue;
    // In this mode any other session of the same owner is a refusal, whether it is connected or
    // not. SetAutoSessionName uses it when turning the feature on.
    if (AllSessions) throw EDatabaseError(u"The open auto-session can be the only open session");
    if (session->FAutoSessionName) throw EDatabaseError(u"This auto-session already exists");
  }
}

// Turning the feature on needs a closed session and no sibling session. Turning it off returns the
// number but leaves the last generated name in place, which can then be changed freely while the
// session is closed.
void TZDBSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    ValidateAutoSession(GetOwner(), true);
    FSessionNumber = TZDBEngineInstance::GetRequired().TakeSessionNumber();
    // The flag is set before the name is built and undone together with the number if naming
    // fails, for example because another session holds the generated name. Without the rollback
    // the number would stay taken.
    FAutoSessionName = true;
    try {
      UpdateAutoSessionName();
    } catch (...) {
      FAutoSessionName = false;
      TZDBEngineInstance::GetRequired().ReturnSessionNumber(FSessionNumber);
      FSessionNumber = -1;
      throw;
    }
  } else {
    TZDBEngineInstance::GetRequired().ReturnSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

// Lifts the guard in SetSessionName for one call and puts it back on both paths; left raised after
// a failure, it would let outside code rename an auto-session.
void TZDBSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // The number is shown one higher than it is held: a component named Main holding number 0 gets
    // the session name "Main_1".
    SetSessionName(GetName() + u"_" + IntToText(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  UpdateSessionNames();
}

// Keeps the owner's database components pointing at this session after its generated name changes.
// Components whose session name differs only in case are left alone.
void TZDBSession::UpdateSessionNames() {
  TComponent* owner = GetOwner();
  if (owner == nullptr) return;
  for (int32_t i = 0; i < owner->GetComponentCount(); ++i) {
    auto* database = dynamic_cast<TZDBDatabase*>(owner->GetComponent(i));
    if (database != nullptr && !TextEqualsIgnoreCase(database->GetSessionName(), FSessionName))
      database->SetSessionName(FSessionName);
  }
}

void TZDBSession::SetName(StringView NewName) {
  TComponent::SetName(NewName);
  // The generated name is built from the component name, so it has to follow a rename. As a
  // session name it can change only while the session is closed.
  if (FAutoSessionName) UpdateAutoSessionName();
}

// Naming comes before connecting because Connect refuses an empty session name. In the designer a
// failure of either step is swallowed, so a form still loads when, say, a server is unreachable.
void TZDBSession::Loaded() {
  TComponent::Loaded();
  try {
    if (FAutoSessionName) UpdateAutoSessionName();
    if (FStreamedConnected) SetConnected(true);
  } catch (...) {
    if (!IsDesigning()) throw;
  }
}

// ---- connecting and disconnecting ---------------------------------------------------------------

void TZDBSession::HandleLogin(bool& Handled, String& UserName, String& Password, bool& Continue) {
  // Handled tells the manager whether an application handler was there to answer; the names and
  // Continue are then whatever that handler left in them.
  if (OnLogin) {
    Handled = true;
    OnLogin(this, UserName, Password, Continue);
  } else {
    // No login dialog exists in this system: the login is reported as not handled.
    Handled = false;
  }
}

// Builds the manager, hands it the stored settings, opens it and logs in. A failure at any step
// after the manager is made ends with no manager, so GetConnected is false again.
void TZDBSession::Connect() {
  TZDBEngineInstance& instance = TZDBEngineInstance::GetRequired();
  // The type can be set freely while closed, so the combination is checked here, before the engine
  // is activated or any event is raised.
  if (instance.GetEngineType() == etServer && FSessionType == stRemote)
    throw EDatabaseError(u"Cannot connect a remote session with the server engine");
  instance.SetActive(true);
  // Runs before the name check and before settings are read, so the handler can still change
  // closed-only properties, the session name included.
  if (BeforeConnect) BeforeConnect(this);
  if (FSessionName.empty()) throw EDatabaseError(u"Session name is missing");
  try {
    TZDBEngineManager& engine = instance.GetHandle();
    if (FSessionType == stRemote) {
      // The concrete type chosen here is what RemoteManager later tests to tell a remote session
      // from a local one.
      auto remote = std::make_unique<TZDBRemoteSessionManager>(engine, false);
      FHandle = std::move(remote);
    } else {
      FHandle = std::make_unique<TZDBMixedSessionManager>(engine, false, true);
    }
    // These settings apply to both kinds of manager; the ones that differ by kind follow below,
    // and all of them are in place before Open.
    FHandle->KeepTablesOpen = FKeepTablesOpen;
    FHandle->RowLockProtocol = FRecordLockProtocol == lpOptimistic ? rpOptimistic : rpPessimistic;
    FHandle->RowLockRetries = FRecordLockRetryCount;
    FHandle->RowLockWait = FRecordLockWaitTime;
    FHandle->DetectRowChanges = FRecordChangeDetection;
    FHandle->FlushWrites = FForceBufferFlush;
    // The setter keeps the interval at 100 or more, so the cast to unsigned cannot wrap.
    FHandle->SetProgressInterval(static_cast<uint32_t>(FProgressTimeInterval));
    if (TZDBRemoteSessionManager* remote = RemoteManager()) {
      remote->GetSettings().SetCharacterSet(FCharacterSet);
      remote->SetCompression(FRemoteCompression);
      remote->GetSettings().SetSignature(FRemoteSignature);
      remote->SetEncrypted(FRemoteEncryption);
      remote->GetSettings().SetCommsEncryptionPassword(FRemoteEncryptionPassword);
      remote->Host = FRemoteHost;
      remote->Address = FRemoteAddress;
      remote->Port = FRemotePort;
      remote->Service = FRemoteService;
      remote->Tracing = FRemoteTrace;
      remote->ConnectionTimeout = FRemoteConnectionTimeout;
      remote->SetPing(FRemotePing);
      remote->SetPingInterval(FRemotePingInterval);
      remote->SetTimeout(FRemoteTimeout);
      // Without a handler a timeout means disconnect; a handler has to set StayConnected to true
      // to keep the session.
      remote->OnTimeout = [this](bool& StayConnected) {
        StayConnected = false;
        if (OnRemoteTimeout) OnRemoteTimeout(this, StayConnected);
      };
      // Without a handler the event is reported as not handled, and Continue and StopAsking stay
      // as the manager passed them.
      remote->OnReconnect = [this](bool& Handled, bool& Continue, bool& StopAsking) {
        Handled = static_cast<bool>(OnRemoteReconnect);
        if (Handled) OnRemoteReconnect(this, Continue, StopAsking);
      };
    } else if (instance.GetUseLocalSessionEngineSettings()) {
      // RemoteManager gave null, so the manager is the mixed one made above, and it can be
      // addressed through its local part. When the engine's switch is off, this block is skipped
      // and the FLocal values have no effect.
      auto& local = static_cast<TZDBLocalSessionManager&>(*FHandle);
      TZDBEngineManagerSettings& settings = local.GetSettings();
      settings.SetCharacterSet(FCharacterSet);
      settings.SetSignature(FLocalSignature);
      settings.SetEncryptionPassword(FLocalEncryptionPassword);
      // A local session has one password property, which serves for both stored data and
      // communication.
      settings.SetCommsEncryptionPassword(FLocalEncryptionPassword);
      settings.SetLargeFileSupport(FLocalLargeFileSupport);
      settings.SetStandardNullBehavior(FLocalStandardNullBehavior);
      settings.SetConfigMemory(FLocalConfigMemory);
      settings.SetConfigPath(FLocalConfigPath);
      settings.SetConfigName(FLocalConfigName);
      settings.SetConfigExtension(FLocalConfigExtension);
      settings.SetLockExtension(FLocalLockExtension);
      settings.SetLogExtension(FLocalLogExtension);
      settings.SetMaximumLogFileSize(FLocalMaxLogFileSize);
      settings.SetLogCategories(static_cast<int32_t>(FLocalLogCategories));
      settings.SetCatalogName(FLocalCatalogName);
      settings.SetCatalogExtension(FLocalCatalogExtension);
      settings.SetBackupExtension(FLocalBackupExtension);
      settings.SetUpdateExtension(FLocalUpdateExtension);
      settings.SetRowExtension(FLocalTableExtension);
      settings.SetIndexExtension(FLocalTableIndexExtension);
      settings.SetBlobExtension(FLocalTableBlobExtension);
      settings.SetPublishExtension(FLocalTablePublishExtension);
      settings.SetTempTablesPath(FLocalTempTablesPath);
      settings.SetShowPasswords(FLocalShowUserPasswords);
      settings.SetShowCatalogInfo(FLocalShowDatabaseCatalogInfo);
      settings.SetCacheModuleDLLs(FLocalCacheModules);
    }
    TZDBEnvironment& environment = engine.GetEnvironment();
    // Computer name and process ID together, such as "PC1:4242", identify the process to the
    // engine.
    const String processName = environment.GetComputerName() + u":" + IntToText(environment.GetProcessID());
    FHandle->Open(processName, FSessionName, FSessionDescription);
    // Set before Login, so the handler is already there if the login needs to ask for a name and
    // password.
    FHandle->OnLogin = [this](bool& Handled, String& UserName, String& Password, bool& Continue) {
      HandleLogin(Handled, UserName, Password, Continue);
    };
    FHandle->Login(FLoginUser, FLoginPassword);
  } catch (...) {
    // Disconnect also raises the disconnect events here. Whatever it throws is dropped, so the
    // caller hears of the original failure.
    try {
      Disconnect();
    } catch (...) {
    }
    // A failed connect always ends closed, also when the logout of the half-made session failed.
    FHandle.reset();
    // The inner handler has ended by now, so the exception being handled is again the one that
    // broke the connect; it is reported as a component error.
    RaiseComponentError();
  }
  // An exception from the handler undoes the finished connect. It is rethrown unchanged, since it
  // comes from the application and not from the engine.
  try {
    if (AfterConnect) AfterConnect(this);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    FHandle.reset();
    throw;
  }
}

// Closes the databases before the manager they work through. An exception from BeforeDisconnect
// stops the call with everything still open. If logout or close fails, the manager stays and
// AfterDisconnect is not raised.
void TZDBSession::Disconnect() {
  if (BeforeDisconnect) BeforeDisconnect(this);
  {
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    // Walks backwards and checks the index again, because closing or freeing one component can
    // shorten the list by more than that entry.
    for (size_t i = FDatabases.size(); i-- > 0;) {
      if (i >= FDatabases.size()) continue;
      TZDBDatabase* database = FDatabases[i];
      if (database->GetTemporary()) {
        // Out of the list first: a session that is being freed ignores RemoveDatabase.
        FDatabases.erase(FDatabases.begin() + static_cast<std::ptrdiff_t>(i));
        delete database;
      } else {
        // Components made by the application are only closed; they stay in the list and can be
        // opened again.
        database->Close();
      }
    }
  }
  if (FHandle) {
    try {
      FHandle->Logout();
      FHandle->Close();
      // Reached only after both calls succeed. After an abort FHandle is still set, so the session
      // goes on counting as connected although AfterDisconnect is raised.
      FHandle.reset();
    } catch (const EZDBAbortException&) {
      // A user abort leaves the manager in place.
    } catch (...) {
      RaiseComponentError();
    }
  }
  if (AfterDisconnect) AfterDisconnect(this);
}

// ---- convenience operations --------------------------------------------------------------------

namespace {

// Gives the database manager one Execute opened back to the session, in every case (after the
// statement and cursor prepared on it are freed).
struct ConfigurationDatabase {
  // Held by reference, so the session manager must outlive this guard; in Execute the guard is a
  // local that ends before the call returns.
  TZDBSessionManager& Session;
  TZDBDatabaseManager* Database = nullptr;
  ~ConfigurationDatabase() {
    try {
      // Database stays null when the open itself failed, and then there is nothing to give back.
      if (Database != nullptr) Session.CloseDatabase(Database);
    } catch (...) {
      // The statement's own failure is the one the caller hears of.
    }
  }
};

}  // namespace

// Either runs the statement directly on a database manager of its own or hands it to the caller's
// query. Both routes connect first and work on the "Configuration" database.
int32_t TZDBSession::Execute(StringView SQL, TParams* Params, TZDBQuery* Query) {
  Open();
  if (Query == nullptr) {
    // No query component of the caller's: the statement runs directly, as a temporary one would run
    // it, and leaves no database component behind in this session.
    ConfigurationDatabase configuration{*FHandle};
    // The guard is declared outside this block, so the database is closed only after the statement
    // has finished or its failure has been turned into a component error.
    try {
      configuration.Database = FHandle->OpenDatabase(u"Configuration", ltShared);
      return ExecuteStatementText(*FHandle, *configuration.Database, SQL, Params, *this, OnProgress,
                                  OnStatusMessage, OnLogMessage);
    } catch (...) {
      RaiseComponentError();
    }
  }
  // The query is given the session by name, so this session must be findable under FSessionName.
  return ExecuteInQuery(*Query, FSessionName, u"Configuration", SQL, Params);
}

void TZDBSession::ExecuteScript(StringView SQL, TParams* Params, TZDBScript* Script) {
  Open();
  ExecuteAsScript(Script, FSessionName, u"Configuration", SQL, Params, OnProgress, OnStatusMessage, OnLogMessage);
}

// Points the manager's events at the component's handlers, or clears them where no handler is set,
// so nothing from an earlier call remains. FHandle must exist; the callers check with CheckActive.
// Handlers are tested when hooking, so one must not be cleared while the operation runs.
void TZDBSession::HookMessages(bool Logs) {
  TZDBSessionManager& manager = *FHandle;
  if (OnProgress) {
    manager.WantProgress = true;
    manager.OnProgress = [this](int32_t PercentDone, bool& Continue) { OnProgress(this, PercentDone, Continue); };
  } else {
    manager.WantProgress = false;
    manager.OnProgress = nullptr;
  }
  if (OnStatusMessage) {
    manager.WantStatusMessages = true;
    manager.OnStatusMessage = [this](const String& Msg) { OnStatusMessage(this, Msg); };
  } else {
    manager.WantStatusMessages = false;
    manager.OnStatusMessage = nullptr;
  }
  manager.WantLogMessages = false;
  manager.OnLogMessage = nullptr;
  // Log messages are hooked without raising WantLogMessages. Both callers in this class pass
  // false, so store file copies do not report them.
  if (Logs && OnLogMessage) manager.OnLogMessage = [this](const String& Msg) { OnLogMessage(this, Msg); };
}

void TZDBSession::UnhookMessages() {
  // A handler may have closed the session during the operation, which leaves no manager to unhook.
  // The Want flags are left as they are until the next HookMessages.
  if (!FHandle) return;
  FHandle->OnProgress = nullptr;
  FHandle->OnStatusMessage = nullptr;
  FHandle->OnLogMessage = nullptr;
}

// Unlike Execute this does not connect by itself; a closed session is refused. The wrapper
// presents the application's stream to the engine and lives only for this call.
void TZDBSession::SaveStoreFileToStream(StringView StoreName, StringView FileName, TStream& DestStream) {
  CheckActive();
  TZDBStreamWrapper wrapper(DestStream);
  try {
    HookMessages(false);
    FHandle->SaveStoreFileToStream(String(StoreName), String(FileName), wrapper);
  } catch (...) {
    // Unhooking comes first because RaiseComponentError leaves by throwing, so the line after the
    // handler is not reached on failure.
    UnhookMessages();
    RaiseComponentError();
  }
  UnhookMessages();
}

// The reverse copy, with the same hooking and failure handling as SaveStoreFileToStream.
void TZDBSession::SaveStreamToStoreFile(StringView StoreName, StringView FileName, TStream& SourceStream) {
  CheckActive();
  TZDBStreamWrapper wrapper(SourceStream);
  try {
    HookMessages(false);
    FHandle->SaveStreamToStoreFile(String(StoreName), String(FileName), wrapper);
  } catch (...) {
    UnhookMessages();
    RaiseComponentError();
  }
  UnhookMessages();
}

uint32_t TZDBSession::CalculateCRC32ForStream(TStream& Stream) {
  // The sum is worked out from the stream alone, yet a closed session is still refused, as with
  // the other stream operations.
  CheckActive();
  TZDBStreamWrapper wrapper(Stream);
  try {
    return wrapper.CalculateCRC32(0);
  } catch (...) {
    RaiseComponentError();
  }
}

// RemoteParams travel both ways: copied to the manager before the call, and the output values
// copied back after it. If the call throws, the output step is skipped and the parameters keep
// their earlier values.
void TZDBSession::CallRemoteProcedure(StringView NameOfProcedure) {
  CheckActive();
  TZDBRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) throw EDatabaseError(u"This method requires a remote session");
  // Unhooks on every way out, including an exception. It acts through UnhookMessages, which copes
  // with a session closed in the meantime.
  struct Unhook {
    TZDBSession& Session;
    ~Unhook() { Session.UnhookMessages(); }
  } unhook{*this};
  // Only events with a handler are hooked, and the manager's Want flags are not touched here,
  // unlike in HookMessages.
  if (OnProgress)
    remote->OnProgress = [this](int32_t PercentDone, bool& Continue) { OnProgress(this, PercentDone, Continue); };
  if (OnStatusMessage) remote->OnStatusMessage = [this](const String& Msg) { OnStatusMessage(this, Msg); };
  if (OnLogMessage) remote->OnLogMessage = [this](const String& Msg) { OnLogMessage(this, Msg); };
  ParamsToEngineValues(FRemoteParams, remote->GetParamValues());
  remote->CallServerProcedure(String(NameOfProcedure));
  OutputParamsFromEngine(FRemoteParams, remote->GetParamValues());
}

// A local session gives the empty string, while a closed one throws.
String TZDBSession::GetRemoteServerVersion() {
  CheckActive();
  TZDBRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return String();
  const int64_t raw = remote->GetServerEngineVersion().Raw;  // ten-thousandths
  // The last two digits of the raw value are dropped. Raw 20500 gives 205 hundredths, so 2, then a
  // padding zero, then 5: "2.05". With build 3 the result is "2.05 Build 3".
  const int64_t hundredths = raw / 100;
  String text = IntToText(hundredths / 100) + u"." + (hundredths % 100 < 10 ? u"0" : u"") + IntToText(hundredths % 100);
  return text + u" Build " + IntToText(remote->GetServerEngineBuild());
}

namespace {

// Shared shape of the server queries below: a local session and a user abort both give the default
// value of T, and other failures become component errors. A caller therefore cannot tell an abort
// from a local session by the result.
template <class T, class Call>
T AskServer(TZDBRemoteSessionManager* Remote, Call&& Ask) {
  if (Remote == nullptr) return T();
  try {
    return Ask(*Remote);
  } catch (const EZDBAbortException&) {
    return T();
  } catch (...) {
    RaiseComponentError();
  }
}

}  // namespace

TDateTime TZDBSession::GetRemoteDateTime() {
  // The check has to come first, because RemoteManager is null for a closed session too and
  // AskServer would then quietly answer with the default value.
  CheckActive();
  return AskServer<TDateTime>(RemoteManager(), [](TZDBRemoteSessionManager& R) { return R.GetRemoteDateTime(); });
}

TDateTime TZDBSession::GetRemoteUTCDateTime() {
  CheckActive();
  return AskServer<TDateTime>(RemoteManager(), [](TZDBRemoteSessionManager& R) { return R.GetRemoteUTCDateTime(); });
}

String TZDBSession::GetRemoteServerName() {
  CheckActive();
  return AskServer<String>(RemoteManager(), [](TZDBRemoteSessionManager& R) { return R.GetRemoteServerName(); });
}

String TZDBSession::GetRemoteServerDescription() {
  CheckActive();
  return AskServer<String>(RemoteManager(),
                           [](TZDBRemoteSessionManager& R) { return R.GetRemoteServerDescription(); });
}

// ---- database components -----------------------------------------------------------------------

int32_t TZDBSession::GetDatabaseCount() {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  return static_cast<int32_t>(FDatabases.size());
}

TZDBDatabase* TZDBSession::GetDatabase(int32_t Index) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // An index out of range throws std::out_of_range; a negative one becomes a huge unsigned value
  // and is caught the same way.
  return FDatabases.at(static_cast<size_t>(Index));
}

void TZDBSession::AddDatabase(TZDBDatabase& Database) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // Adding a component twice has no effect, so each one is closed or told of the session's end
  // once.
  if (std::find(FDatabases.begin(), FDatabases.end(), &Database) != FDatabases.end()) return;
  // The list grows in steps of 8.
  if (FDatabases.size() == FDatabases.capacity()) FDatabases.reserve((FDatabases.size() + 8) / 8 * 8);
  FDatabases.push_back(&Database);
}

void TZDBSession::RemoveDatabase(TZDBDatabase& Database) {
  // While the session is being freed, its own teardown empties the list, so components going away
  // then need not leave it.
  if (IsDestroying()) return;
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), &Database), FDatabases.end());
}

// Names are not checked for uniqueness here; among equal names the component added first wins.
TZDBDatabase* TZDBSession::FindDatabase(StringView DatabaseName) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  for (TZDBDatabase* database : FDatabases)
    if (TextEqualsIgnoreCase(database->GetDatabaseName(), DatabaseName)) return database;
  return nullptr;
}

// Each successful call must be matched by one CloseDatabase, since the use count decides when the
// component may be closed or freed.
TZDBDatabase& TZDBSession::OpenDatabase(StringView DatabaseName) {
  Open();
  TZDBDatabase* database = FindDatabase(DatabaseName);
  // Owns a newly made component until it is open, so a failure in naming or opening frees it again
  // and leaves nothing behind.
  std::unique_ptr<TZDBDatabase> made;
  if (database == nullptr) {
    made = std::make_unique<TZDBDatabase>(this);
    made->FTemporary = true;
    made->SetDatabaseName(DatabaseName);
    made->SetDatabase(DatabaseName);
    // Copied once at creation: changing the session's KeepConnections later does not affect
    // temporary components that exist already.
    made->SetKeepConnection(FKeepConnections);
    database = made.get();
  }
  database->Open();
  // Counted after Open, so a failed open leaves no use behind. Opening the same name twice gives a
  // count of 2, and two closes are needed to bring it back to 0.
  ++database->FRefCount;
  made.release();  // the session owns it now
  return *database;
}

// The reference may be dead on return, because a temporary component with no use left is freed.
// With KeepConnection set, the component stays open at count 0 for the next OpenDatabase, until
// DropConnections or Disconnect.
void TZDBSession::CloseDatabase(TZDBDatabase& Database) {
  // The count stops at 0, so closing a component that was not opened through OpenDatabase does not
  // drive it negative.
  if (Database.FRefCount > 0) --Database.FRefCount;
  if (Database.FRefCount > 0 || Database.FKeepConnection) return;
  if (!Database.FTemporary)
    Database.Close();
  else if (!Database.IsDestroying())
    delete &Database;
}

// Frees idle temporary components even when KeepConnection held them open. Those still in use and
// those made by the application are left alone.
void TZDBSession::DropConnections() {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  for (size_t i = FDatabases.size(); i-- > 0;) {
    // Freeing a component can take entries out of the list, so the index is checked again before
    // use.
    if (i >= FDatabases.size()) continue;
    TZDBDatabase* database = FDatabases[i];
    if (database->FTemporary && database->FRefCount == 0) delete database;
  }
}

void TZDBSession::GetDatabaseNames(TStrings& List) {
  // Names are gathered in a sorted list of its own and handed over after the lock is released, so
  // List is not touched while the list of components is locked.
  TStrings names;
  names.SetSorted(true);
  {
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    for (TZDBDatabase* database : FDatabases) names.Add(database->GetDatabaseName());
  }
  List.Assign(names);
}

void TZDBSession::GetDatabases(TStrings& List) {
  List.Clear();
  Open();
  // Opened on the manager directly and not through OpenDatabase, so no database component joins
  // the session for this query.
  TZDBDatabaseManager* configuration = FHandle->OpenDatabase(u"Configuration", ltShared);
  std::vector<String> found;
  try {
    CollectFirstColumn(*configuration, u"SELECT * FROM Databases", found);
  } catch (...) {
    // The manager has to be given back on the failing path too. List was cleared at the start, so
    // the caller then finds it empty.
    FHandle->CloseDatabase(configuration);
    throw;
  }
  FHandle->CloseDatabase(configuration);
  TStrings names;
  names.SetSorted(true);
  for (const String& name : found) names.Add(name);
  List.Assign(names);
}

// Runs two queries on one database and merges the first column of both into a single sorted list.
// Nothing in the result tells which query a name came from.
void TZDBSession::NamesOf(StringView DatabaseName, StringView First, StringView Second, TStrings& List) {
  List.Clear();
  // Counts one use, given back on both paths. With KeepConnections at its default of true, a
  // temporary component made here stays open afterwards, so the next listing of the same database
  // reuses it.
  TZDBDatabase& database = OpenDatabase(DatabaseName);
  std::vector<String> found;
  try {
    CollectFirstColumn(*database.GetHandle(), First, found);
    CollectFirstColumn(*database.GetHandle(), Second, found);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  // Results are already copied into found, so the database can be let go before the list is built;
  // it must not be used after this.
  CloseDatabase(database);
  TStrings names;
  names.SetSorted(true);
  for (const String& name : found) names.Add(name);
  List.Assign(names);
}

void TZDBSession::GetTableNames(StringView DatabaseName, TStrings& List) {
  NamesOf(DatabaseName, u"SELECT * FROM Information.Tables", u"SELECT * FROM Information.Views", List);
}

void TZDBSession::GetStoredProcNames(StringView DatabaseName, TStrings& List) {
  NamesOf(DatabaseName, u"SELECT * FROM Information.Procedures", u"SELECT * FROM Information.Functions", List);
}

}  // namespace zdb

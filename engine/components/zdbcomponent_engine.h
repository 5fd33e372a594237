#pragma once
// The engine of the process and the engine component.
//
// TZDBEngineInstance exists once per process. It owns the engine manager (a plain client engine
// manager, or a server engine manager for a server engine), keeps every engine-wide setting until the
// engine is started, starts and stops the engine manager, registers every session component of the
// process, hands out auto-session numbers and relays a server engine's callbacks to the application's
// events. TZDBEngine is the component applications place: every property, event and method of it reads
// or writes the one instance, so any number of engine components show the same engine. The first
// engine component creates the instance; freeing the last one frees it (which stops the engine and
// frees every session still registered, last first).
//
// States: stopped -> started by Active := true (or implicitly by the first session that connects);
// started -> stopped by Active := false, by freeing the instance, or by a failed start (which never
// leaves it started). "Started" is exactly "the engine manager reports itself opened". Settings other
// than StoreActive, ServerTrace and the events change only while stopped.
//
// Threads: the session list and the auto-session numbers are guarded by FSessionSection (add, remove,
// find, names, count, numbers, disconnect-all, free-all); everything else belongs to the application's
// thread. Server callbacks arrive on the server's connection threads and fire the events there.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/client/zdbengine.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_literals.h"
#include "engine/components/zdbcomponent_types.h"
#include "engine/components/zdbdata_classes.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_thread.h"

namespace zdb {

class TZDBSession;
class TZDBEngine;
class TZDBEngineInstance;

inline constexpr char16_t ZDB_COMPONENT_ENGINE_VERSION[] = u"2.24 Build 3";
inline constexpr char16_t ZDB_DEFAULT_SESSION_NAME[] = u"Default";
inline constexpr char16_t ZDB_DEFAULT_SESSION_DESCRIPTION[] = u"Auto-Created Default Session";

inline constexpr char16_t ZDB_MSG_ENGINE_STARTED[] = u"Cannot perform this operation when the engine has been started";
inline constexpr char16_t ZDB_MSG_ENGINE_NOT_STARTED[] =
    u"Cannot perform this operation when the engine has not been started";
inline constexpr char16_t ZDB_MSG_SESSION_NAME_INVALID[] = u"Session name '%s' is not valid";

// ---- Server sessions and server callbacks -------------------------------------------------------

// Scoped: the socket layer's events use two of the same names.
enum class TZDBServerSessionEventType { seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose };

// What an application learns of a server session.
struct TZDBServerSession {
  int32_t ID = 0;  // the server session's handle
  String Name;
  String Description;
  TDateTime Created = 0;
  TDateTime LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  String Address;
  String UserName;
  String ProcessName;
};

// UserObject: what the application attached to the server session (null at first); kept by the
// server session from one event to the next.
using TZDBServerSessionEvent = std::function<void(TComponent* Sender, TZDBServerSessionEventType EventType,
                                                  const TZDBServerSession& Session, void*& UserObject)>;
using TZDBServerSessionLoginEvent =
    std::function<void(TComponent* Sender, const String& UserName, const String& UserPassword,
                       const String& ProcessName, int32_t ThreadID, Currency ReleaseNumber, int32_t BuildNumber,
                       bool& AllowLogin)>;
using TZDBServerProcedureEvent = std::function<void(TComponent* Sender, TZDBServerProcedure& ServerProcedure)>;

// What the engine instance needs of a server engine: the server engine manager behind it, its
// settings written at start, and its figures. The server engine calls back into the instance
// (DoServerSessionEvent, DoServerSessionLogin, DoServerProcedure). CreateServerEngine
// (zdbcomponent_server.h) makes the one over the engine's server engine manager.
class TZDBServerEngineBridge {
 public:
  virtual ~TZDBServerEngineBridge() = default;
  virtual TZDBEngineManager& GetEngineManager() = 0;
  // Step 3 of starting: name, description, time-outs, dead sessions, address lists, jobs, address,
  // port, thread cache, the comms password and encrypted-only, from the instance's settings.
  virtual void ApplySettings(const TZDBEngineInstance& Instance) = 0;
  virtual void SetTracing(bool Value) = 0;
  virtual TDateTime GetUTCDateTime() = 0;
  virtual int64_t GetUpTime() = 0;
  virtual int32_t GetSessionCount() = 0;
  virtual int32_t GetConnectedSessionCount() = 0;
  virtual bool DisconnectSession(int32_t SessionID) = 0;
  virtual bool RemoveSession(int32_t SessionID) = 0;
};


// ---- The engine instance ------------------------------------------------------------------------

class TZDBEngineInstance {
 public:
  TZDBEngineInstance();
  // Stops the engine, frees every session still registered (last first), then the engine manager.
  ~TZDBEngineInstance();
  TZDBEngineInstance(const TZDBEngineInstance&) = delete;
  TZDBEngineInstance& operator=(const TZDBEngineInstance&) = delete;

  // Stops the engine (errors ignored) and frees every session still registered, last first.
  void Shutdown();

  // The instance of the process; null while no engine component exists.
  static TZDBEngineInstance* Get();
  // The instance of the process; EComponentLibraryError while no engine component exists.
  static TZDBEngineInstance& GetRequired();

  TZDBEngineManager& GetHandle() const;
  bool GetActive() const { return GetHandle().GetOpened(); }
  void SetActive(bool Value);
  // The default settings and event state; EngineType back to etClient.
  void ResetToDefaults();

  // ---- settings -------------------------------------------------------------------------------------
  bool StoreActive = true;
  TZDBEngineType GetEngineType() const { return FEngineType; }
  void SetEngineType(TZDBEngineType Value);
  bool GetUseLocalSessionEngineSettings() const { return FUseLocalSessionEngineSettings; }
  void SetUseLocalSessionEngineSettings(bool Value) { SetPlain(FUseLocalSessionEngineSettings, Value); }
  const String& GetSignature() const { return FSignature; }
  void SetSignature(StringView Value) { SetSecret(FSignature, Value); }
  const String& GetEncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(StringView Value) { SetSecret(FEncryptionPassword, Value); }
  bool GetLargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value) { SetPlain(FLargeFileSupport, Value); }
  bool GetExclusiveFileAccess() const { return FExclusiveFileAccess; }
  void SetExclusiveFileAccess(bool Value) { SetPlain(FExclusiveFileAccess, Value); }
  TZDBCharacterSet GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(TZDBCharacterSet Value) { SetPlain(FCharacterSet, Value); }
  bool GetStandardNullBehavior() const { return FStandardNullBehavior; }
  void SetStandardNullBehavior(bool Value) { SetPlain(FStandardNullBehavior, Value); }
  bool GetConfigMemory() const { return FConfigMemory; }
  void SetConfigMemory(bool Value) { SetPlain(FConfigMemory, Value); }
  const String& GetConfigPath() const { return FConfigPath; }
  void SetConfigPath(StringView Value) { SetText(FConfigPath, Value); }
  const String& GetConfigName() const { return FConfigName; }
  void SetConfigName(StringView Value) { SetText(FConfigName, Value); }
  const String& GetConfigExtension() const { return FConfigExtension; }
  void SetConfigExtension(StringView Value) { SetExtension(FConfigExtension, Value); }
  const String& GetLockExtension() const { return FLockExtension; }
  void SetLockExtension(StringView Value) { SetExtension(FLockExtension, Value); }
  const String& GetLogExtension() const { return FLogExtension; }
  void SetLogExtension(StringView Value) { SetExtension(FLogExtension, Value); }
  int32_t GetMaxLogFileSize() const { return FMaxLogFileSize; }
  void SetMaxLogFileSize(int32_t Value);
  TZDBLogCategories GetLogCategories() const { return FLogCategories; }
  void SetLogCategories(TZDBLogCategories Value) { SetPlain(FLogCategories, Value); }
  const String& GetCatalogName() const { return FCatalogName; }
  void SetCatalogName(StringView Value) { SetText(FCatalogName, Value); }
  const String& GetCatalogExtension() const { return FCatalogExtension; }
  void SetCatalogExtension(StringView Value) { SetExtension(FCatalogExtension, Value); }
  const String& GetBackupExtension() const { return FBackupExtension; }
  void SetBackupExtension(StringView Value) { SetExtension(FBackupExtension, Value); }
  const String& GetUpdateExtension() const { return FUpdateExtension; }
  void SetUpdateExtension(StringView Value) { SetExtension(FUpdateExtension, Value); }
  const String& GetTableExtension() const { return FTableExtension; }
  void SetTableExtension(StringView Value) { SetExtension(FTableExtension, Value); }
  const String& GetTableIndexExtension() const { return FTableIndexExtension; }
  void SetTableIndexExtension(StringView Value) { SetExtension(FTableIndexExtension, Value); }
  const String& GetTableBlobExtension() const { return FTableBlobExtension; }
  void SetTableBlobExtension(StringView Value) { SetExtension(FTableBlobExtension, Value); }
  const String& GetTablePublishExtension() const { return FTablePublishExtension; }
  void SetTablePublishExtension(StringView Value) { SetExtension(FTablePublishExtension, Value); }
  const String& GetTempTablesPath() const { return FTempTablesPath; }
  void SetTempTablesPath(StringView Value) { SetText(FTempTablesPath, Value); }
  bool GetShowUserPasswords() const { return FShowUserPasswords; }
  void SetShowUserPasswords(bool Value) { SetPlain(FShowUserPasswords, Value); }
  bool GetShowDatabaseCatalogInfo() const { return FShowDatabaseCatalogInfo; }
  void SetShowDatabaseCatalogInfo(bool Value) { SetPlain(FShowDatabaseCatalogInfo, Value); }
  bool GetCacheModules() const { return FCacheModules; }
  void SetCacheModules(bool Value) { SetPlain(FCacheModules, Value); }

  // ---- server settings ------------------------------------------------------------------------------
  const String& GetServerName() const { return FServerName; }
  void SetServerName(StringView Value) { SetText(FServerName, Value); }
  const String& GetServerDescription() const { return FServerDescription; }
  void SetServerDescription(StringView Value) { SetText(FServerDescription, Value); }
  const String& GetServerAddress() const { return FServerAddress; }
  void SetServerAddress(StringView Value) { SetText(FServerAddress, Value); }
  int32_t GetServerPort() const { return FServerPort; }
  void SetServerPort(int32_t Value) { SetPlain(FServerPort, Value); }
  int32_t GetServerThreadCacheSize() const { return FServerThreadCacheSize; }
  void SetServerThreadCacheSize(int32_t Value) { SetPlain(FServerThreadCacheSize, Value < 1 ? 1 : Value); }
  const String& GetServerEncryptionPassword() const { return FServerEncryptionPassword; }
  void SetServerEncryptionPassword(StringView Value) { SetSecret(FServerEncryptionPassword, Value); }
  bool GetServerEncryptedOnly() const { return FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value) { SetPlain(FServerEncryptedOnly, Value); }
  int32_t GetServerSessionTimeout() const { return FServerSessionTimeout; }
  void SetServerSessionTimeout(int32_t Value) { SetPlain(FServerSessionTimeout, Value < 60 ? 60 : Value); }
  int32_t GetServerDeadSessionInterval() const { return FServerDeadSessionInterval; }
  void SetServerDeadSessionInterval(int32_t Value) { SetPlain(FServerDeadSessionInterval, Value < 30 ? 30 : Value); }
  int32_t GetServerDeadSessionExpiration() const { return FServerDeadSessionExpiration; }
  void SetServerDeadSessionExpiration(int32_t Value) {
    SetPlain(FServerDeadSessionExpiration, Value < 10 ? 10 : Value);
  }
  int32_t GetServerMaxDeadSessions() const { return FServerMaxDeadSessions; }
  void SetServerMaxDeadSessions(int32_t Value) { SetPlain(FServerMaxDeadSessions, Value < 1 ? 1 : Value); }
  const TStrings& GetServerAuthorizedAddresses() const { return FServerAuthorizedAddresses; }
  void SetServerAuthorizedAddresses(const TStrings& Value) { SetLines(FServerAuthorizedAddresses, Value); }
  const TStrings& GetServerBlockedAddresses() const { return FServerBlockedAddresses; }
  void SetServerBlockedAddresses(const TStrings& Value) { SetLines(FServerBlockedAddresses, Value); }
  bool GetServerRunJobs() const { return FServerRunJobs; }
  void SetServerRunJobs(bool Value) { SetPlain(FServerRunJobs, Value); }
  const String& GetServerJobCategory() const { return FServerJobCategory; }
  void SetServerJobCategory(StringView Value);
  // Acts on a server engine only, started or not, and reaches its engine manager at once.
  bool GetServerTrace() const { return FServerTrace; }
  void SetServerTrace(bool Value);

  // ---- events (the sender is the engine component that last assigned each) ---------------------
  void SetBeforeStart(TComponent* Sender, TNotifyEvent Value) { Assign(FBeforeStart, Sender, std::move(Value)); }
  void SetBeforeStop(TComponent* Sender, TNotifyEvent Value) { Assign(FBeforeStop, Sender, std::move(Value)); }
  void SetAfterStart(TComponent* Sender, TNotifyEvent Value) { Assign(FAfterStart, Sender, std::move(Value)); }
  void SetAfterStop(TComponent* Sender, TNotifyEvent Value) { Assign(FAfterStop, Sender, std::move(Value)); }
  void SetOnServerSessionEvent(TComponent* Sender, TZDBServerSessionEvent Value) {
    Assign(FOnServerSessionEvent, Sender, std::move(Value));
  }
  void SetOnServerSessionLogin(TComponent* Sender, TZDBServerSessionLoginEvent Value) {
    Assign(FOnServerSessionLogin, Sender, std::move(Value));
  }
  void SetOnServerProcedure(TComponent* Sender, TZDBServerProcedureEvent Value) {
    Assign(FOnServerProcedure, Sender, std::move(Value));
  }

  // ---- server operations (a started engine only) ----------------------------------------------
  TDateTime GetServerUTCDateTime();
  int64_t GetServerUpTime();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);
  // The server engine behind a server engine instance; null for a client engine.
  TZDBServerEngineBridge* GetServerEngine() const { return FServer.get(); }

  // ---- server callbacks (called by the server engine on its connection threads) -----------------
  void DoServerSessionEvent(TZDBServerSessionEventType EventType, const TZDBServerSession& Session,
                            void*& UserObject);
  bool DoServerSessionLogin(const String& UserName, const String& UserPassword, const String& ProcessName,
                            int32_t ThreadID, Currency ReleaseNumber, int32_t BuildNumber);
  void DoServerProcedure(TZDBRunningServerProcedure& ServerProcedure);

  // ---- sessions -------------------------------------------------------------------------------------
  void AddSession(TZDBSession& Session);
  void RemoveSession(TZDBSession& Session);
  int32_t GetSessionCount();
  // Registered session whose name equals SessionName ignoring case and trailing blanks, first in
  // registration order; an empty name gives the default session. Null when none.
  TZDBSession* FindSession(StringView SessionName);
  // As FindSession; none raises "Session name '%s' is not valid".
  TZDBSession& GetSession(StringView SessionName);
  void GetSessionNames(TStrings& List);
  // The lowest free auto-session number (from 0), marked used.
  int32_t TakeSessionNumber();
  // A negative number is ignored.
  void ReturnSessionNumber(int32_t Number);
  // Disconnects every registered session, last first.
  void CloseAllSessions();
  // The session of the process named "Default" (null before the components are started).
  TZDBSession* GetDefaultSession() const { return FDefaultSession; }
  void SetDefaultSession(TZDBSession* Session) { FDefaultSession = Session; }

  // "Cannot perform this operation when the engine has been started" when started.
  void CheckStopped() const;

 private:
  template <class T>
  void SetPlain(T& Field, T Value) {
    if (Field == Value) return;
    CheckStopped();
    Field = Value;
  }
  void SetText(String& Field, StringView Value);
  void SetSecret(String& Field, StringView Value);
  void SetExtension(String& Field, StringView Value);
  void SetLines(TStrings& Field, const TStrings& Value);
  template <class E>
  struct Event {
    E Handler;
    TComponent* Sender = nullptr;
  };
  template <class E>
  static void Assign(Event<E>& Target, TComponent* Sender, E Value) {
    Target.Handler = std::move(Value);
    Target.Sender = Sender;
  }
  static void Fire(const Event<TNotifyEvent>& E) {
    if (E.Handler) E.Handler(E.Sender);
  }

  void Start();
  void Stop();
  void CopySettingsToEngine();
  void CheckStarted() const;
  void FreeAllSessions();
  friend class TZDBEngine;

  std::unique_ptr<TZDBEngineManager> FClientHandle;  // a client engine's manager
  std::unique_ptr<TZDBServerEngineBridge> FServer;   // a server engine and its manager
  TZDBEngineType FEngineType = etClient;
  bool FUseLocalSessionEngineSettings = false;
  String FSignature;
  String FEncryptionPassword;
  bool FConfigMemory = false;
  String FConfigPath;
  String FConfigName;
  String FConfigExtension;
  String FLockExtension;
  String FLogExtension;
  int32_t FMaxLogFileSize = 0;
  TZDBLogCategories FLogCategories = AllLogCategories;
  String FCatalogName;
  String FCatalogExtension;
  String FBackupExtension;
  String FUpdateExtension;

  TZDBCriticalSection FSessionSection;
  std::vector<TZDBSession*> FSessions;  // registered, not owned (freed by FreeAllSessions at the end)
  TBits FSessionNumbers;
  TZDBSession* FDefaultSession = nullptr;

  bool FLargeFileSupport = false;
  bool FExclusiveFileAccess = false;
  TZDBCharacterSet FCharacterSet = csUnicode;
  bool FStandardNullBehavior = true;
  String FTableExtension;
  String FTableIndexExtension;
  String FTableBlobExtension;
  String FTablePublishExtension;
  String FTempTablesPath;
  bool FShowUserPasswords = true;
  bool FShowDatabaseCatalogInfo = true;
  bool FCacheModules = false;

  String FServerName;
  String FServerDescription;
  String FServerAddress;
  int32_t FServerPort = 0;
  int32_t FServerThreadCacheSize = 0;
  String FServerEncryptionPassword;
  bool FServerEncryptedOnly = false;
  int32_t FServerSessionTimeout = 0;
  int32_t FServerDeadSessionInterval = 0;
  int32_t FServerDeadSessionExpiration = 0;
  int32_t FServerMaxDeadSessions = 0;
  TStrings FServerAuthorizedAddresses;
  TStrings FServerBlockedAddresses;
  bool FServerRunJobs = true;
  String FServerJobCategory;
  bool FServerTrace = false;

  Event<TNotifyEvent> FBeforeStart, FBeforeStop, FAfterStart, FAfterStop;
  Event<TZDBServerSessionEvent> FOnServerSessionEvent;
  Event<TZDBServerSessionLoginEvent> FOnServerSessionLogin;
  Event<TZDBServerProcedureEvent> FOnServerProcedure;
};

// ---- The engine component -----------------------------------------------------------------------

class TZDBEngine : public TComponent {
 public:
  // Creates the instance when none exists. In a designer, while exactly one other engine component
  // exists, the instance is stopped and put back to its defaults.
  explicit TZDBEngine(TComponent* AOwner);
  // The last engine component frees the instance.
  ~TZDBEngine() override;

  TZDBEngineInstance& GetInstance() const { return *TZDBEngineInstance::Get(); }
  TZDBEngineManager& GetHandle() const { return GetInstance().GetHandle(); }
  static int32_t GetEngineComponentCount();

  // Read from a stream: recorded, the engine stopped; Loaded applies it.
  bool GetActive() const { return GetInstance().GetActive(); }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  String GetEngineVersion() const { return ZDB_COMPONENT_ENGINE_VERSION; }
  int32_t GetSessionCount() const { return GetInstance().GetSessionCount(); }

  // Events: this component becomes the sender.
  void SetBeforeStart(TNotifyEvent Value) { GetInstance().SetBeforeStart(this, std::move(Value)); }
  void SetBeforeStop(TNotifyEvent Value) { GetInstance().SetBeforeStop(this, std::move(Value)); }
  void SetAfterStart(TNotifyEvent Value) { GetInstance().SetAfterStart(this, std::move(Value)); }
  void SetAfterStop(TNotifyEvent Value) { GetInstance().SetAfterStop(this, std::move(Value)); }
  void SetOnServerSessionEvent(TZDBServerSessionEvent Value) {
    GetInstance().SetOnServerSessionEvent(this, std::move(Value));
  }
  void SetOnServerSessionLogin(TZDBServerSessionLoginEvent Value) {
    GetInstance().SetOnServerSessionLogin(this, std::move(Value));
  }
  void SetOnServerProcedure(TZDBServerProcedureEvent Value) {
    GetInstance().SetOnServerProcedure(this, std::move(Value));
  }

  // Sessions.
  TZDBSession* FindSession(StringView SessionName) const { return GetInstance().FindSession(SessionName); }
  // FindSession; when none, a new session without owner gets the name (the instance frees it at the
  // end); then it is connected.
  TZDBSession& OpenSession(StringView SessionName);
  void GetSessionNames(TStrings& List) const { GetInstance().GetSessionNames(List); }

  String GetTempTablesPath() const;
  TDateTime GetServerUTCDateTime() const { return GetInstance().GetServerUTCDateTime(); }
  int64_t GetServerUpTime() const { return GetInstance().GetServerUpTime(); }
  int32_t GetServerSessionCount() const { return GetInstance().GetServerSessionCount(); }
  int32_t GetServerConnectedSessionCount() const { return GetInstance().GetServerConnectedSessionCount(); }
  bool DisconnectServerSession(int32_t SessionID) const { return GetInstance().DisconnectServerSession(SessionID); }
  bool RemoveServerSession(int32_t SessionID) const { return GetInstance().RemoveServerSession(SessionID); }

  // The SQL literal helpers.
  String QuotedSQLStr(StringView Value) const { return zdb::QuotedSQLStr(Value); }
  String DateToSQLStr(TDateTime Value) const { return zdb::DateToSQLStr(Value); }
  String TimeToSQLStr(TDateTime Value, bool MilitaryTime) const { return zdb::TimeToSQLStr(Value, MilitaryTime); }
  String DateTimeToSQLStr(TDateTime Value, bool MilitaryTime) const {
    return zdb::DateTimeToSQLStr(Value, MilitaryTime);
  }
  TDateTime SQLStrToDate(StringView Value) const { return zdb::SQLStrToDate(Value); }
  TDateTime SQLStrToTime(StringView Value) const { return zdb::SQLStrToTime(Value); }
  TDateTime SQLStrToDateTime(StringView Value) const { return zdb::SQLStrToDateTime(Value); }
  String YearMonthIntervalToSQLStr(int32_t Value, TZDBYearMonthIntervalType Type) const {
    return zdb::YearMonthIntervalToSQLStr(Value, Type);
  }
  int32_t SQLStrToYearMonthInterval(StringView Value, TZDBYearMonthIntervalType Type) const {
    return zdb::SQLStrToYearMonthInterval(Value, Type);
  }
  String DayTimeIntervalToSQLStr(int64_t Value, TZDBDayTimeIntervalType Type) const {
    return zdb::DayTimeIntervalToSQLStr(Value, Type);
  }
  int64_t SQLStrToDayTimeInterval(StringView Value, TZDBDayTimeIntervalType Type) const {
    return zdb::SQLStrToDayTimeInterval(Value, Type);
  }
  String BooleanToSQLStr(bool Value) const { return zdb::BooleanToSQLStr(Value); }
  bool SQLStrToBoolean(StringView Value) const { return zdb::SQLStrToBoolean(Value); }
  String FloatToSQLStr(double Value) const { return zdb::FloatToSQLStr(Value); }
  double SQLStrToFloat(StringView Value) const { return zdb::SQLStrToFloat(Value); }
  String CurrToSQLStr(Currency Value, int32_t Scale) const { return zdb::CurrToSQLStr(Value, Scale); }
  Currency SQLStrToCurr(StringView Value) const { return zdb::SQLStrToCurr(Value); }
  String BinaryToSQLStr(const TZDBBytes& Value) const { return zdb::BinaryToSQLStr(Value); }
  TZDBBytes SQLStrToBinary(StringView Value) const { return zdb::SQLStrToBinary(Value); }

 protected:
  void Loaded() override;

 private:
  bool FStreamedActive = false;
};

// ---- Start-up and exit of the components ---------------------------------------------------------

// Creates the global engine component and the default session "Default" ("Auto-Created Default
// Session"). Call once after the foundation is started; a second call does nothing.
void StartupComponents();
// Frees the global engine component (and with it, as the last one, the instance and every session).
void ShutdownComponents();
// The global engine component; null outside StartupComponents/ShutdownComponents.
TZDBEngine* GetGlobalEngine();

}  // namespace zdb

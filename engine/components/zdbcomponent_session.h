#pragma once
// The session component: one engine session of the application, local or remote. It registers with
// the engine instance for its whole life, creates and owns its session manager while connected, and
// reports engine failures as EZDBError.
//
// States: closed (no session manager) and connected (a session manager exists, opened and logged in).
// No state in between outlives a call: a failed connect always ends closed. Closed-only properties
// refuse a change while connected ("Cannot perform this operation on an open session").
//
// Live properties (the Remote* timing, compression and trace settings) never refuse: they are stored
// after clamping and reach a connected remote session manager at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/client/zdbmanager_session.h"
#include "engine/components/zdbcomponent_types.h"
#include "engine/components/zdbdata_classes.h"
#include "engine/components/zdbdata_params.h"
#include "engine/components/zdbdata_stream.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

using TZDBSessionLoginEvent =
    std::function<void(TComponent* Sender, String& UserName, String& Password, bool& Continue)>;

class TZDBRemoteSessionManager;
class TZDBDatabase;
class TZDBScript;
class TZDBQuery;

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
  const String& GetRemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(StringView Value);
  const String& GetRemoteService() const { return FRemoteService; }
  void SetRemoteService(StringView Value);
  const String& GetRemoteSignature() const { return FRemoteSignature; }
  void SetRemoteSignature(StringView Value);
  const String& GetRemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(StringView Value);
  // Live: 0..9.
  int32_t GetRemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(int32_t Value);
  bool GetRemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  // Live, in seconds: at least 1.
  int32_t GetRemoteConnectionTimeout() const { return FRemoteConnectionTimeout; }
  void SetRemoteConnectionTimeout(int32_t Value);
  bool GetRemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);
  // Live, in seconds: at least 30.
  int32_t GetRemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(int32_t Value);
  // Live, in seconds: at least 60.
  int32_t GetRemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(int32_t Value);

  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  // Read when OpenDatabase makes a temporary database component.
  bool GetKeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  bool GetKeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);
  TZDBRecordLockProtocol GetRecordLockProtocol() const { return FRecordLockProtocol; }
  void SetRecordLockProtocol(TZDBRecordLockProtocol Value);
  // Negative values become 0.
  int32_t GetRecordLockRetryCount() const { return FRecordLockRetryCount; }
  void SetRecordLockRetryCount(int32_t Value);
  int32_t GetRecordLockWaitTime() const { return FRecordLockWaitTime; }
  void SetRecordLockWaitTime(int32_t Value);
  bool GetRecordChangeDetection() const { return FRecordChangeDetection; }
  void SetRecordChangeDetection(bool Value);
  // Milliseconds, at least 100.
  int32_t GetProgressTimeInterval() const { return FProgressTimeInterval; }
  void SetProgressTimeInterval(int32_t Value);
  TZDBCharacterSet GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(TZDBCharacterSet Value);

  // The local engine settings; a local session uses them only when the engine's
  // UseLocalSessionEngineSettings is true. Extensions: an empty value is ignored, a missing leading
  // "." is added.
  const String& GetLocalSignature() const { return FLocalSignature; }
  void SetLocalSignature(StringView Value);
  const String& GetLocalEncryptionPassword() const { return FLocalEncryptionPassword; }
  void SetLocalEncryptionPassword(StringView Value);
  bool GetLocalLargeFileSupport() const { return FLocalLargeFileSupport; }
  void SetLocalLargeFileSupport(bool Value);
  bool GetLocalStandardNullBehavior() const { return FLocalStandardNullBehavior; }
  void SetLocalStandardNullBehavior(bool Value);
  bool GetLocalConfigMemory() const { return FLocalConfigMemory; }
  void SetLocalConfigMemory(bool Value);
  const String& GetLocalConfigPath() const { return FLocalConfigPath; }
  void SetLocalConfigPath(StringView Value);
  const String& GetLocalConfigName() const { return FLocalConfigName; }
  void SetLocalConfigName(StringView Value);
  const String& GetLocalConfigExtension() const { return FLocalConfigExtension; }
  void SetLocalConfigExtension(StringView Value);
  const String& GetLocalLockExtension() const { return FLocalLockExtension; }
  void SetLocalLockExtension(StringView Value);
  const String& GetLocalLogExtension() const { return FLocalLogExtension; }
  void SetLocalLogExtension(StringView Value);
  int32_t GetLocalMaxLogFileSize() const { return FLocalMaxLogFileSize; }
  void SetLocalMaxLogFileSize(int32_t Value);
  TZDBLogCategories GetLocalLogCategories() const { return FLocalLogCategories; }
  void SetLocalLogCategories(TZDBLogCategories Value);
  const String& GetLocalCatalogName() const { return FLocalCatalogName; }
  void SetLocalCatalogName(StringView Value);
  const String& GetLocalCatalogExtension() const { return FLocalCatalogExtension; }
  void SetLocalCatalogExtension(StringView Value);
  const String& GetLocalBackupExtension() const { return FLocalBackupExtension; }
  void SetLocalBackupExtension(StringView Value);
  const String& GetLocalUpdateExtension() const { return FLocalUpdateExtension; }
  void SetLocalUpdateExtension(StringView Value);
  const String& GetLocalTableExtension() const { return FLocalTableExtension; }
  void SetLocalTableExtension(StringView Value);
  const String& GetLocalTableIndexExtension() const { return FLocalTableIndexExtension; }
  void SetLocalTableIndexExtension(StringView Value);
  const String& GetLocalTableBlobExtension() const { return FLocalTableBlobExtension; }
  void SetLocalTableBlobExtension(StringView Value);
  const String& GetLocalTablePublishExtension() const { return FLocalTablePublishExtension; }
  void SetLocalTablePublishExtension(StringView Value);
  const String& GetLocalTempTablesPath() const { return FLocalTempTablesPath; }
  void SetLocalTempTablesPath(StringView Value);
  bool GetLocalShowUserPasswords() const { return FLocalShowUserPasswords; }
  void SetLocalShowUserPasswords(bool Value);
  bool GetLocalShowDatabaseCatalogInfo() const { return FLocalShowDatabaseCatalogInfo; }
  void SetLocalShowDatabaseCatalogInfo(bool Value);
  bool GetLocalCacheModules() const { return FLocalCacheModules; }
  void SetLocalCacheModules(bool Value);

  String GetEngineVersion() const { return u"2.24 Build 3"; }
  // The server's handle of this session for a connected remote session, else 0.
  int32_t GetCurrentRemoteID() const;
  TParams& GetRemoteParams() { return FRemoteParams; }

  // ---- database components ----
  int32_t GetDatabaseCount();
  TZDBDatabase* GetDatabase(int32_t Index);
  // Joining and leaving the list (the database component does this itself).
  void AddDatabase(TZDBDatabase& Database);
  void RemoveDatabase(TZDBDatabase& Database);
  // The first component whose DatabaseName matches ignoring case and trailing blanks, or null.
  TZDBDatabase* FindDatabase(StringView DatabaseName);
  // Connects; finds the component of that name or makes a temporary one (Database = DatabaseName),
  // opens it and counts one use.
  TZDBDatabase& OpenDatabase(StringView DatabaseName);
  // Counts one use off; with none left and KeepConnection false, a temporary component is freed and
  // another closed.
  void CloseDatabase(TZDBDatabase& Database);
  // Frees every temporary component with no use left.
  void DropConnections();
  // The DatabaseName of every component of the session, sorted.
  void GetDatabaseNames(TStrings& List);
  // The databases of the configuration, sorted.
  void GetDatabases(TStrings& List);
  // The tables and then the views of a database, sorted together.
  void GetTableNames(StringView DatabaseName, TStrings& List);
  // The procedures and the functions of a database, sorted together.
  void GetStoredProcNames(StringView DatabaseName, TStrings& List);

  // Runs one statement against the "Configuration" database (connecting first) and gives the rows
  // affected. The text may name its parameters (":name"). Params, when given, go in and the output
  // values come back in them. In Query when given (which keeps a result's rows open); otherwise
  // directly, reporting this session's progress and messages, and what it prepares is freed whether
  // the statement succeeds or fails.
  int32_t Execute(StringView SQL, TParams* Params = nullptr, TZDBQuery* Query = nullptr);
  // Runs a script against the "Configuration" database (connecting first) in Script, or in a temporary
  // one that reports this session's progress and messages. Params, when given, go in and the output
  // values come back in them.
  void ExecuteScript(StringView SQL, TParams* Params = nullptr, TZDBScript* Script = nullptr);
  // Copies between a file of a store and an application stream; the session must be connected.
  void SaveStoreFileToStream(StringView StoreName, StringView FileName, TStream& DestStream);
  void SaveStreamToStoreFile(StringView StoreName, StringView FileName, TStream& SourceStream);
  // The engine's CRC-32 of the whole stream; its position is kept.
  uint32_t CalculateCRC32ForStream(TStream& Stream);
  // Calls a server procedure with RemoteParams; "This method requires a remote session" locally.
  void CallRemoteProcedure(StringView NameOfProcedure);
  // The server's identity; a local session gets the empty string or 0.
  String GetRemoteServerVersion();
  TDateTime GetRemoteDateTime();
  TDateTime GetRemoteUTCDateTime();
  String GetRemoteServerName();
  String GetRemoteServerDescription();

  bool GetAutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  // The auto-session number held, -1 when none.
  int32_t GetSessionNumber() const { return FSessionNumber; }
  void SetName(StringView NewName) override;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TZDBSessionLoginEvent OnLogin;
  std::function<void(TComponent* Sender, int32_t PercentDone, bool& Continue)> OnProgress;
  std::function<void(TComponent* Sender, const String& StatusMessage)> OnStatusMessage;
  std::function<void(TComponent* Sender, const String& LogMessage)> OnLogMessage;
  std::function<void(TComponent* Sender, bool& StayConnected)> OnRemoteTimeout;
  std::function<void(TComponent* Sender, bool& Continue, bool& StopAsking)> OnRemoteReconnect;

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
  TZDBRemoteSessionManager* RemoteManager() const;
  // Where the manager's progress and message events go while a store file or server call runs.
  void HookMessages(bool Logs);
  void UnhookMessages();
  void SetLive(int32_t& Field, int32_t Value, void (*Apply)(TZDBRemoteSessionManager&, int32_t));
  void SetClosedOnlyText(String& Field, StringView Value, bool IgnoreTrailingBlanks);
  void SetExtension(String& Field, StringView Value);
  void HandleLogin(bool& Handled, String& UserName, String& Password, bool& Continue);
  template <class T>
  void SetClosedOnly(T& Field, T Value) {
    if (Field == Value) return;
    CheckInactive();
    Field = Value;
  }

  void NamesOf(StringView DatabaseName, StringView First, StringView Second, TStrings& List);
  // Every database component of the owner takes this session's name.
  void UpdateSessionNames();

  std::unique_ptr<TZDBSessionManager> FHandle;
  std::recursive_mutex FDatabaseSection;
  std::vector<TZDBDatabase*> FDatabases;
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
  String FRemoteHost;
  String FRemoteService;
  String FRemoteSignature;
  String FRemoteEncryptionPassword;
  int32_t FRemoteCompression = 0;
  bool FRemoteTrace = false;
  int32_t FRemoteConnectionTimeout = 15;
  bool FRemotePing = true;
  int32_t FRemotePingInterval = 60;
  int32_t FRemoteTimeout = 180;
  bool FForceBufferFlush = false;
  bool FKeepConnections = true;
  bool FKeepTablesOpen = false;
  TZDBRecordLockProtocol FRecordLockProtocol = lpPessimistic;
  int32_t FRecordLockRetryCount = 15;
  int32_t FRecordLockWaitTime = 100;
  bool FRecordChangeDetection = false;
  int32_t FProgressTimeInterval = 1000;
  TZDBCharacterSet FCharacterSet = csUnicode;
  String FLocalSignature;
  String FLocalEncryptionPassword;
  bool FLocalLargeFileSupport = false;
  bool FLocalStandardNullBehavior = true;
  bool FLocalConfigMemory = false;
  String FLocalConfigPath;
  String FLocalConfigName;
  String FLocalConfigExtension;
  String FLocalLockExtension;
  String FLocalLogExtension;
  int32_t FLocalMaxLogFileSize = 1048576;
  TZDBLogCategories FLocalLogCategories = AllLogCategories;
  String FLocalCatalogName;
  String FLocalCatalogExtension;
  String FLocalBackupExtension;
  String FLocalUpdateExtension;
  String FLocalTableExtension;
  String FLocalTableIndexExtension;
  String FLocalTableBlobExtension;
  String FLocalTablePublishExtension;
  String FLocalTempTablesPath;
  bool FLocalShowUserPasswords = true;
  bool FLocalShowDatabaseCatalogInfo = true;
  bool FLocalCacheModules = false;
  TParams FRemoteParams;
};

}  // namespace zdb

#pragma once
// The client side of the engine's protocol: a session manager whose every operation is carried out by
// a server of this engine over TCP, and the request helpers that every remote manager uses.
//
// Session messages (bodies in field order; strings are an int32 count and UTF-16 units, or code-page
// bytes in an ANSI engine; versions are Currency, 2.24 travels as 22400):
//   2 connect    -> Currency 2.24, Integer build 3, String "ZDBPLAINCLT", Boolean Encrypted, String process,
//                   String session name, String description, Integer ThreadID, Boolean KeepTablesOpen,
//                   Byte RowLockProtocol, Integer RowLockRetries, Integer RowLockWait,
//                   Boolean DetectRowChanges, Boolean FlushWrites, LongWord progress interval (ms),
//                   Integer ODBCVersion
//                <- Currency version, Integer build, String engine type, Integer session handle,
//                   String unique ID (servers 2.16 and later)
//   5 reconnect  -> Currency 2.24, Integer 3, String "ZDBPLAINCLT", Boolean Encrypted, String process,
//                   String session name, Integer ThreadID, Integer ServerHandle,
//                   String ServerUniqueID (servers 2.16 and later); reply empty
//   3 login      -> String user, String password (always enciphered); reply empty
//   4 logout, 800 ping: empty, no reply awaited
//   error reply  <- code = engine error code, String message, then Integer line and column from
//                   servers 1.09 and later
// Callbacks the server sends while a request waits (9000 login, 9001 progress, 9002 status, 9003 log,
// 9004 debug notification, 9005 debug completion) are answered with 9998 (login) or 9999; a 9500
// frame is skipped. Connect and reconnect frames are never enciphered.
//
// States: Created -> Connected (Open) -> Logged in (Login) -> Connected (Logout disconnects, so in
// practice Closed) ; a lost connection leaves "Disconnected while logged in" until the next request
// or ping reconnects with request 5 (the server resumes the session named by ServerHandle and
// ServerUniqueID); Close frees the connection objects.
//
// Locking: every public operation and every remote manager request holds the session lock (the
// engine manager's lock word of this session) for its whole exchange. The lock is not re-entrant:
// an operation never calls another locking operation while it holds it. The ping thread only pings
// when it gets the lock at its first try. FPinging is written by the ping thread under the lock and
// read by the events that run under it.
//
// Secrets: the login password never reaches a trace, a log or an error text; the frames and strings
// that carried it are zeroed once the exchange is over.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/client/zdbcomms.h"
#include "engine/client/zdbcomms_settings.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/client/zdbsocket_component.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbchecked_reader.h"
#include "engine/foundation/zdbparam.h"

namespace zdb {

class TZDBExprParser;
class TZDBExprValidater;
class TZDBExprBuilder;
class TZDBRemoteExprEvaluator;
class TZDBRemoteSessionManager;

inline constexpr Currency ZDB_CLIENT_VERSION = Currency::FromRaw(22400);
inline constexpr int32_t ZDB_CLIENT_BUILD = 3;
inline constexpr char16_t ZDB_CLIENT_TYPE[] = u"ZDBPLAINCLT";

// Reasons carried inside 1100 and 1101.
inline constexpr char16_t ZDB_DETAIL_RECEIVE_TIMEOUT[] = u"Timed out while receiving stream";
inline constexpr char16_t ZDB_DETAIL_RECONNECT_CANCELLED[] = u"The reconnection was cancelled";
inline constexpr char16_t ZDB_DETAIL_REPLY_DAMAGED[] = u"The reply received is incomplete or damaged";
inline constexpr char16_t ZDB_DETAIL_SESSION_CLOSED[] = u"The session is closed";

// Server versions at which message bodies change.
namespace remote_version {
inline constexpr int64_t ErrorPosition = 10900;  // 1.09: error replies carry line and column
inline constexpr int64_t UniqueID = 21600;       // 2.16: the session's unique ID travels
}  // namespace remote_version

using TZDBRemoteSessionTimeoutEvent = std::function<void(bool& StayConnected)>;
using TZDBRemoteSessionProgressEvent = std::function<void(int32_t NumBytes, int32_t PercentDone)>;
using TZDBHandledRemoteSessionReconnectEvent = std::function<void(bool& Handled, bool& Continue, bool& StopAsking)>;

// A new session identifier: 128 bits from the system's cryptographic source, in the braced GUID
// text form. Anyone who knows a session's identifier and handle can resume it after a lost
// connection, so none of its bits may be guessable.
String NewSessionUniqueID();
// Overwrites a text's units before it is released.
void ClearSecret(String& Secret);

// The session's own copy of the engine settings: it may change whenever its session is not opened,
// even while the engine is. It also gives the frames what they need of it.
class TZDBRemoteSessionEngineManagerSettings : public TZDBEngineManagerSettings, public TZDBCommsSettings {
 public:
  TZDBRemoteSessionEngineManagerSettings(TZDBEngineManager* EngineManager, TZDBRemoteSessionManager& SessionManager);

  void CheckEngineClosed(StringView Operation) const override;
  TZDBRemoteSessionManager& GetSessionManager() const { return FSessionManager; }

  int32_t GetCharacterSet() const override { return TZDBEngineManagerSettings::GetCharacterSet(); }
  const TZDBDigest& GetSignatureDigest() const override { return TZDBEngineManagerSettings::GetSignatureDigest(); }
  const TZDBDigest& GetCommsEncryptionPasswordDigest() const override {
    return TZDBEngineManagerSettings::GetCommsEncryptionPasswordDigest();
  }
  bool ValidateSignature(const TZDBDigest& DigestToValidate) const override {
    return TZDBEngineManagerSettings::ValidateSignature(DigestToValidate);
  }
  int32_t GetMaxFrameSize() const override { return MaxFrameSize; }

  // The largest frame a reply may have.
  int32_t MaxFrameSize = TZDBCommsDefaultSettings::DefaultMaxFrameSize;

 private:
  TZDBRemoteSessionManager& FSessionManager;
};

// Turns the frame layer's notifications into the session's events and errors.
class TZDBRemoteCommsManager : public TZDBCommsManager {
 public:
  TZDBRemoteCommsManager(TZDBEnvironment& EnvironmentToUse, const TZDBCommsSettings& EngineManagerSettingsToUse,
                         TZDBCompressionManager& CompressionManagerToUse, TZDBRemoteSessionManager& SessionManagerToUse);

  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  // 1100 while the connection is being set up, else 1101 (disconnecting).
  void DoConnectionError(const String& Msg) override;
  void DoTrace(const TZDBCommsTrace& Trace) override;

  TZDBRemoteSessionManager& GetSessionManager() const { return FSessionManager; }

 private:
  TZDBRemoteSessionManager& FSessionManager;
};

// Checked reads of a reply body: a field that the bytes left cannot hold is a damaged reply (1101,
// the session disconnected), never a zero or a short text.
class TZDBRemoteReader final : public TZDBCheckedReader {
 public:
  TZDBRemoteReader(TZDBRemoteSessionManager& Session, TZDBMemoryStream& Stream)
      : TZDBCheckedReader(Stream), FSession(Session) {}

  // Raises the damaged-reply error.
  [[noreturn]] void Damaged() const;
  // Runs a loader over the stream; any failure it raises, or a position past the end, is a damaged
  // reply.
  void Load(const std::function<void(TZDBMemoryStream&)>& Loader);

 private:
  [[noreturn]] void Fail() const override { Damaged(); }

  TZDBRemoteSessionManager& FSession;
};

// A repeating timer on its own thread.
class TZDBRemotePingTimer {
 public:
  explicit TZDBRemotePingTimer(std::function<void()> Handler) : FHandler(std::move(Handler)) {}
  ~TZDBRemotePingTimer() { Stop(); }
  TZDBRemotePingTimer(const TZDBRemotePingTimer&) = delete;
  TZDBRemotePingTimer& operator=(const TZDBRemotePingTimer&) = delete;

  // (Re)starts with the given interval; the first call comes one interval from now.
  void Start(uint32_t IntervalMS);
  // Waits for a running handler to end.
  void Stop();
  bool GetEnabled() const { return FEnabled; }

 private:
  std::function<void()> FHandler;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::thread FThread;
  bool FEnabled = false;
  bool FStopping = false;
};

class TZDBRemoteSessionManager : public TZDBEngineSessionManager {
 public:
  static constexpr int32_t DefaultPort = 12010;
  static constexpr int32_t DefaultConnectionTimeout = 15;
  static constexpr int32_t DefaultPingInterval = 60;
  static constexpr int32_t DefaultTimeout = 180;
  static constexpr uint32_t LockWaitTime = 10;

  TZDBRemoteSessionManager(TZDBEngineManager& EngineManagerToUse, bool AcquireLock);
  // Closes first.
  ~TZDBRemoteSessionManager() override;

  // ---- plain settings, read when the connection objects are made or when connecting ----
  String Host;
  String Address = u"127.0.0.1";
  int32_t Port = DefaultPort;
  String Service;
  bool Tracing = false;
  int32_t ConnectionTimeout = DefaultConnectionTimeout;

  // ---- events ----
  TZDBRemoteSessionTimeoutEvent OnTimeout;
  TZDBRemoteSessionProgressEvent OnSendProgress;
  TZDBRemoteSessionProgressEvent OnReceiveProgress;
  TZDBCommsTraceEvent OnTrace;
  TZDBHandledRemoteSessionReconnectEvent OnReconnect;

  // ---- settings with writers ----
  bool GetEncrypted() const { return FEncrypted; }
  // Changes only while not connected.
  void SetEncrypted(bool Value);
  int32_t GetCompression() const { return FCompression; }
  void SetCompression(int32_t Value);
  int32_t GetTimeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  bool GetPing() const { return FPing; }
  void SetPing(bool Value);
  int32_t GetPingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value);

  // ---- read-only views ----
  String GetServerName() const { return Host.empty() ? Address : Host; }
  bool GetConnected() const { return FConnected; }
  bool GetLoggedIn() const { return FLoggedIn; }
  bool GetPinging() const { return FPinging; }
  bool GetInitialized() const { return FInitialized; }
  int32_t GetServerHandle() const { return FServerHandle; }
  const String& GetServerUniqueID() const { return FServerUniqueID; }
  Currency GetServerEngineVersion() const { return FServerEngineVersion; }
  int32_t GetServerEngineBuild() const { return FServerEngineBuild; }
  const String& GetServerEngineType() const { return FServerEngineType; }
  TZDBRemoteSessionEngineManagerSettings& GetSettings() const { return *FSettings; }
  TZDBParamValues& GetParamValues() const { return *FParamValues; }
  int32_t GetLockWaitCount() const { return FLockWaitCount; }
  int32_t GetThreadID() const override { return FThreadID; }
  bool GetReconnectStopAsking() const { return FReconnectStopAsking; }
  // True when the server's engine version is at least Version (the 64-bit scaled form: 2.16 is 21600).
  bool ServerAtLeast(int64_t Version) const { return FServerEngineVersion.Raw >= Version; }

  // The objects made by Initialize (null before Open and after Close).
  TZDBCommsManager* GetCommsManager() const { return FCommsManager.get(); }
  TZDBClientSocket* GetSocket() const { return FSocket.get(); }
  TZDBExprParser* GetParser() const { return FParser.get(); }
  TZDBExprValidater* GetValidater() const { return FValidater.get(); }
  TZDBExprBuilder* GetBuilder() const { return FBuilder.get(); }
  TZDBRemoteExprEvaluator* GetEvaluator() const { return FEvaluator.get(); }

  // ---- overrides ----
  int32_t GetCharacterSet() const override;
  String GetCurrentUserName() const override;
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  String GetCollationName(int32_t CollationID) const override;
  bool IsUserSession() const override { return true; }
  // The session lock, remembering which thread holds it.
  void Lock(int32_t WaitCount, uint32_t WaitTime) override;
  bool TryLock(int32_t WaitCount, uint32_t WaitTime) override;
  void Unlock() override;
  // True on the thread that holds the session lock: a request cannot start in the middle of another.
  bool LockedByCurrentThread() const { return FLockOwner.load() == std::this_thread::get_id(); }
  void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription) override;
  void Close() override;
  void Login(const String& UserName, const String& Password) override;
  // Never raises.
  void Logout() override;
  TZDBDatabaseManager* OpenDatabase(const String& DatabaseName, TZDBLockType DatabaseLockType) override;
  void CloseDatabase(TZDBDatabaseManager*& DatabaseManagerToClose) override;
  TZDBStoreManager* OpenStore(const String& StoreName, TZDBLockType StoreLockType, bool LocalOnly) override;
  void CloseStore(TZDBStoreManager*& StoreManagerToClose) override;

  String GetRemoteServerName();
  String GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  void CallServerProcedure(const String& NameOfProcedure);

  // ---- notifications (the comms manager forwards the frame layer's) ----
  virtual void DoTimeout(bool& StayConnected);
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoTrace(const TZDBCommsTrace& Trace);
  virtual bool DoReconnect(bool& Continue, bool& StopAsking);
  // 1100 with the server name and Msg.
  [[noreturn]] virtual void RaiseConnectError(const String& Msg);
  // 1101 after disconnecting; with Abort the abort exception and the connection untouched.
  [[noreturn]] virtual void RaiseConnectionLost(const String& Msg, bool Abort);

  // ---- the request pattern ----
  void LockSession() { Lock(FLockWaitCount, LockWaitTime); }
  // Reconnects (asking OnReconnect) when not connected.
  void CheckConnected();
  void SendRequest(TZDBCommsRequest& Request, const String& TraceInfo);
  // False when the wait was given up.
  bool ReceiveReply(std::unique_ptr<TZDBCommsRequest>& Request);
  // Sends the finished request and waits for its reply, serving callbacks. When an engine error ends
  // the exchange, the session reconnects once and sends again, but only when the request never fully
  // left (nothing reached the server) or it is Idempotent: a request whose reply was lost may have run
  // on the server, and running it twice could, say, insert a row twice; it fails with 1101 instead.
  void SendAndReceive(std::unique_ptr<TZDBCommsRequest>& Request, const String& TraceInfo, bool Idempotent);
  // Raises the error reply in Request; nothing for code 0.
  void CheckReply(TZDBCommsRequest& Request);

  // The whole pattern for one request: lock, CheckConnected, write (WriteBody), exchange, check, read
  // (ReadReply), give the request back, unlock; the request and the lock are released on failure too.
  // Bracket runs around the exchange: its first call (true) after writing, its second (false) when the
  // reply has arrived or the exchange failed, before the reply is checked.
  void Execute(int32_t Code, const std::function<void(TZDBCommsMemoryStream&)>& WriteBody, const String& TraceInfo,
               const std::function<void(TZDBRemoteReader&)>& ReadReply, bool Idempotent = false,
               const std::function<void(bool)>& Bracket = nullptr);
  // Sends a request whose reply nobody reads: the request goes out with the next one this session
  // sends (one socket send for both, which the server answers in one send as well), the server answers
  // requests in order, so its reply is read and dropped before the reply of the next exchange, and the
  // caller saves the wait. Only for requests whose failure the caller ignores, and whose effect nobody
  // else needs to see until this session's next request. A connection lost before then drops it (the
  // server frees what the session holds with the session). Nothing is sent when not connected.
  void SendWithoutWaiting(int32_t Code, const std::function<void(TZDBCommsMemoryStream&)>& WriteBody,
                          const String& TraceInfo);
  // Replies still owed for requests sent without waiting.
  int32_t GetRepliesOwed() const { return FRepliesOwed; }

  // The ping timer's handler.
  void PingServer();

 protected:
  virtual void Initialize();
  virtual void Uninitialize();
  virtual void OpenConnection();
  virtual void CloseConnection();
  void Connect();
  void Reconnect();
  void Disconnect();
  void TryReconnect();
  void StartPingTimer();
  void StopPingTimer();

 private:
  void WriteVersionHeader(TZDBCommsMemoryStream& Body, bool Reconnecting);
  void AnswerCallback(std::unique_ptr<TZDBCommsRequest>& Request);
  // Runs Body under the session lock, released also on failure.
  template <class F>
  auto Locked(F&& Body) -> decltype(Body());
  // Sends a request that has no reply (logout, ping); the request goes back to the pool also on failure.
  void SendWithoutReply(int32_t Code);

  bool FInitialized = false;
  int32_t FServerHandle = 0;
  String FServerUniqueID;
  int32_t FThreadID = 0;
  int32_t FLockWaitCount = 0;
  std::unique_ptr<TZDBRemoteSessionEngineManagerSettings> FSettings;
  std::unique_ptr<TZDBCompressionManager> FCompressionManager;
  std::unique_ptr<TZDBExprParser> FParser;
  std::unique_ptr<TZDBExprValidater> FValidater;
  std::unique_ptr<TZDBExprBuilder> FBuilder;
  std::unique_ptr<TZDBRemoteExprEvaluator> FEvaluator;
  Currency FServerEngineVersion;
  int32_t FServerEngineBuild = 0;
  String FServerEngineType;
  bool FConnected = false;
  // Guarded by the session lock; a new connection owes nothing.
  int32_t FRepliesOwed = 0;
  bool FLoggedIn = false;
  bool FReconnectStopAsking = false;
  String FCurrentUserName;
  std::unique_ptr<TZDBClientSocket> FSocket;
  std::unique_ptr<TZDBRemoteCommsManager> FCommsManager;
  bool FEncrypted = false;
  int32_t FCompression = 0;
  bool FPing = true;
  int32_t FPingInterval = DefaultPingInterval;
  std::atomic<bool> FPinging{false};
  std::unique_ptr<TZDBRemotePingTimer> FPingTimer;
  int32_t FTimeout = DefaultTimeout;
  std::unique_ptr<TZDBParamValues> FParamValues;
  std::atomic<std::thread::id> FLockOwner{};
};

}  // namespace zdb

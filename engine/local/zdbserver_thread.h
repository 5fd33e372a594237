#pragma once
// The server's connection thread: one per connected client, pooled by the listener. It binds its
// connection to one server user session (connect or reconnect), reads request frames, dispatches
// them by function code, writes one reply per request, and sends callbacks (login, progress, status
// and log messages, debugger notifications) to the client in the middle of a running request. Frames
// and request objects are the client layer's (zdbcomms.h); the data requests are answered by
// HandleServerRequest (zdbserver_handlers.h); sessions are zdbserver_session.h; the listener and
// the session table are zdbserver_engine.h.
//
// One connection (ClientExecute): Setup -> loop { Receive one frame; ProcessReceive: StartReading,
// HandleReceive, FinishWriting and Send the reply unless there is none (ping, logout, a closed
// connection) } -> Reset (the bound session is detached: freed when not logged in, else left dead).
//
// Dispatch: 2 connect, 5 reconnect and 800 ping need no session; every other code needs the bound
// session, fetched and locked for the whole request (a nested request inside a callback uses it
// without locking again); none bound: 1103. 3 login and 4 logout are handled here, 10000 needs a
// logged-in user, every other code goes to HandleServerRequest (zdbserver_handlers.h) with the
// request's body and the reply's body (the reply restarted with code 0); it answers false for a code it
// does not serve (1103). The thread seals (FinishWriting) and sends the reply; an exception becomes the
// error reply instead (WriteErrorReply restarts the frame).
//
// Threads: the connection's socket and comms manager are used by this thread, or by the script
// debugger's thread while this one waits in WaitForDebugEvent. Other threads only ever close the
// connection (CloseConnection: a shutdown of the socket, which this thread then notices); the
// session handle is atomic because a takeover clears it from another thread.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/client/zdbcomms.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbsocket_server.h"
#include "engine/foundation/zdbcommon_event.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/local/zdbserver_handlers.h"

namespace zdb {

class EZDBException;
class TZDBServerEngineManager;
class TZDBServerEngineManagerProcedure;
class TZDBServerThread;
class TZDBServerUserSessionManager;

// The longest user name or password a login request may carry.
inline constexpr int32_t ZDB_SERVER_MAX_LOGIN_TEXT = 40;

// The frame layer of one server connection: its notifications go to the thread.
class TZDBServerCommsManager : public TZDBCommsManager {
 public:
  TZDBServerCommsManager(TZDBEnvironment& EnvironmentToUse, const TZDBCommsSettings& SettingsToUse,
                         TZDBCompressionManager& CompressionManagerToUse, TZDBServerThread& ThreadToUse);

  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoConnectionError(const String& Msg) override;
  void DoTrace(const TZDBCommsTrace& Trace) override;
  TZDBServerThread& GetThread() const { return FThread; }

 private:
  TZDBServerThread& FThread;
};

class TZDBServerThread : public TZDBServerClientThread, public TZDBServerRequestContext {
 public:
  // Created suspended around the accepted connection; the listener sets the priority and resumes it.
  TZDBServerThread(TZDBServerEngineManager& Owner, std::unique_ptr<TZDBServerClientSocketWrapper> Socket);
  ~TZDBServerThread() override;

  // Wakes a request waiting for the debugger, then the inherited Terminate.
  void Terminate() override;

  TZDBServerEngineManager& GetEngineManager() const { return FEngineManager; }
  TZDBServerCommsManager& GetCommsManager() const { return *FCommsManager; }
  int32_t GetSessionHandle() const { return FSessionHandle.load(); }
  void SetSessionHandle(int32_t Value) { FSessionHandle.store(Value); }
  Currency GetClientVersion() const { return ClientVersion; }
  int32_t GetClientBuild() const { return FClientBuild; }
  const String& GetClientType() const { return FClientType; }
  const String& GetClientAddress() const { return FClientAddress; }
  const String& GetClientUniqueID() const { return FClientUniqueID; }
  const String& GetClientProcessName() const { return FClientProcessName; }
  const String& GetClientName() const { return FClientName; }
  const String& GetClientDescription() const { return FClientDescription; }
  int32_t GetClientThreadID() const { return FClientThreadID; }
  bool GetClientEncrypted() const { return FClientEncrypted; }
  int32_t GetClientRequestCode() const { return FClientRequestCode; }
  // True while the connection is open.
  bool GetConnectionOpen() const;

  TZDBServerEngineManagerProcedure& GetServerProcedure() const { return *FServerProcedure; }

  // Closes the connection: on this thread the socket and the comms manager; from any other thread a
  // shutdown of the socket, which this thread notices at once. Never raises.
  void CloseConnection();

  // The two reply forms of failure: the reply frame restarted with the error code (9999 for an
  // exception that is not an engine exception) and the message, then, for clients from 1.09 on, the
  // line and column.
  void WriteErrorReply(TZDBCommsRequest& Request, const std::exception& E);
  void WriteInvalidRequest(TZDBCommsRequest& Request);
  // Traces the request being handled with Info when the server's Tracing is on.
  void TraceRequest(const String& Info) override;
  void TraceRequest(TZDBCommsRequest& Request, const String& Info);

  // ---- what the handlers get (TZDBServerRequestContext) ----
  // The handles the bound session's client was given; an empty set while none is bound.
  TZDBServerClientHandles& GetClientHandles() override;
  bool GetConnected() const override { return GetConnectionOpen(); }
  bool GetTracing() const override;
  String GetServerName() const override;
  String GetServerDescription() const override;
  // Callbacks 9000 to 9005. The login callback never sends the password it was given back: its
  // password field is empty.
  void DoLoginCallback(bool& Handled, String& UserName, String& Password, bool& Continue);
  void DoProgressCallback(int32_t PercentDone, bool& Continue) override;
  void DoStatusMessageCallback(const String& StatusMessage) override;
  void DoLogMessageCallback(const String& LogMessage) override;
  void DoDebugNotificationCallback(int32_t SourceLine, const EZDBException* Exception,
                                   bool& PauseOnException) override;
  void DoDebugCompletionCallback(bool Stopped) override;
  void CallServerProcedure(const String& ProcedureName, TZDBParamValues& Params) override;

  // ---- frame layer notifications ----
  virtual void DoTimeout(bool& StayConnected);
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  // 1102 "The client connection has been lost ('<Msg>')".
  [[noreturn]] virtual void DoConnectionError(const String& Msg);
  virtual void DoTrace(const TZDBCommsTrace& Trace);

 protected:
  void ClientExecute() override;
  virtual void Setup();
  virtual void Reset();
  virtual void HandleReceive(TZDBCommsRequest& Request, bool Callback);

 private:
  void ProcessReceive(TZDBCommsRequest& Request);
  // Seals and sends the reply the request holds, when it holds one.
  // With MayHold, a reply to a client that already sent its next request goes out together with the
  // next reply (see ProcessReceive).
  void SendReply(TZDBCommsRequest& Request, bool MayHold = false);
  bool HandleConnect(TZDBCommsRequest& Request);
  bool HandleReconnect(TZDBCommsRequest& Request);
  void HandlePing(TZDBCommsRequest& Request);
  void HandleLogin(TZDBCommsRequest& Request, TZDBServerUserSessionManager& Session);
  void HandleLogout(TZDBCommsRequest& Request, TZDBServerUserSessionManager*& Session);
  void ReadClientIdentity(TZDBServerRequestReader& Reader, bool WithDescription);
  // Refuses a connect or reconnect (1105 / 1104) when the server's rules say so; true when refused.
  bool RefuseConnection(TZDBCommsRequest& Request, int32_t FunctionCode);
  void WriteError(TZDBCommsRequest& Request, int32_t Code, const String& Msg, int32_t Line, int32_t Column);
  // One callback: sends Code with WriteBody, waits for the answer (serving nested requests) and reads
  // it with ReadAnswer. False when no answer came or the exchange failed.
  bool Callback(int32_t Code, const std::function<void(TZDBMemoryStream&)>& WriteBody,
                const std::function<void(TZDBServerRequestReader&)>& ReadAnswer);
  bool CallbackReceive(std::unique_ptr<TZDBCommsRequest>& Request);
  bool OnOwnThread() const { return std::this_thread::get_id() == FConnectionThreadID.load(); }

  TZDBServerEngineManager& FEngineManager;
  std::atomic<int32_t> FSessionHandle{0};
  std::unique_ptr<TZDBCompressionManager> FCompressionManager;
  std::unique_ptr<TZDBServerCommsManager> FCommsManager;
  std::unique_ptr<TZDBServerEngineManagerProcedure> FServerProcedure;
  bool FCloseAfterSend = false;
  int32_t FClientBuild = 0;
  String FClientType;
  String FClientAddress;
  String FClientUniqueID;
  String FClientProcessName;
  String FClientName;
  String FClientDescription;
  int32_t FClientThreadID = 0;
  bool FClientEncrypted = false;
  int32_t FClientRequestCode = 0;
  // Guards the connection against closes from other threads around the start and end of a connection.
  mutable std::mutex FConnectionLock;
  bool FConnectionActive = false;  // guarded by FConnectionLock
  std::atomic<std::thread::id> FConnectionThreadID{};
  // The request being handled (for TraceRequest); the connection thread's own.
  TZDBCommsRequest* FCurrentRequest = nullptr;
  // Handed out while no session is bound.
  TZDBServerClientHandles FNoHandles;
};

}  // namespace zdb

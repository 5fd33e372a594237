/*
 * Runs a client session over one socket: requests go out as frames, and callbacks that the server
 * sends before its reply are answered from the receive loop. Most public operations pass through
 * Execute, which takes the session lock, reconnects when the connection is down, sends, waits, and
 * turns an error code into an exception. Open builds the parts and connects, so it has to precede
 * requests; Close tears them down again. A timer thread pings under the same lock, which guards
 * the connection flag and the count of owed replies.
 */
#include "engine/client/zdbremote_session.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_evaluator.h"
#include "engine/client/zdbrequest.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_validate.h"

namespace zdb {

namespace {

// Rethrows the stored exception to find its type, so the pointer must not be null. The first
// matching handler wins: the engine's own types stand before std::exception, which would otherwise
// take those derived from it.
String ExceptionMessage(std::exception_ptr Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const EZDBException& e) {
    return e.GetErrorMsg();
  } catch (const EZDBSocketException& e) {
    return e.GetMessage();
  } catch (const EZDBRuntimeError& e) {
    return e.GetMessage();
  } catch (const EZDBAbortException& e) {
    return e.GetMessage();
  } catch (const std::exception& e) {
    return FromUtf8(e.what());
  } catch (...) {
    return String(u"Unknown error");
  }
}

// Stores through a volatile pointer must be carried out; a plain memset on memory that is about to
// be released may be dropped as dead.
void SecureZero(void* Memory, size_t Count) {
  auto* p = static_cast<volatile uint8_t*>(Memory);
  for (size_t i = 0; i < Count; ++i) p[i] = 0;
}

// Zeroes both frames of a request that carried a secret.
void WipeRequest(TZDBCommsRequest& Request) {
  for (TZDBCommsMemoryStream* frame : {Request.WriteStream.get(), Request.ReadStream.get()}) {
    // The whole capacity is wiped, not just the current size, because bytes of an earlier and
    // longer content can lie beyond the end. A frame without memory is skipped.
    if (frame != nullptr && frame->GetMemory() != nullptr && frame->GetCapacity() > 0)
      SecureZero(frame->GetMemory(), static_cast<size_t>(frame->GetCapacity()));
  }
}

// Gives a request back to the pool when it goes out of scope, also on failure, unless the connection
// objects were freed meanwhile; one that carried a secret is wiped first.
class RequestReturn {
 public:
  // Keeps references to the two pointers, not to their objects, so the destructor sees how things
  // stand at scope exit: a request that was moved away is null by then. Declare the guard after
  // the request, so that it is destroyed first.
  RequestReturn(std::unique_ptr<TZDBRemoteCommsManager>& Comms, std::unique_ptr<TZDBCommsRequest>& Request,
                bool Wipe = false)
      : FComms(Comms), FRequest(Request), FWipe(Wipe) {}
  RequestReturn(const RequestReturn&) = delete;
  RequestReturn& operator=(const RequestReturn&) = delete;
  ~RequestReturn() {
    if (!FRequest) return;
    // Wiping comes before the move, which leaves FRequest null, and it happens even when there is
    // no comms manager left to take the frame back.
    if (FWipe) WipeRequest(*FRequest);
    if (FComms) FComms->PutRequest(std::move(FRequest));
  }

 private:
  std::unique_ptr<TZDBRemoteCommsManager>& FComms;
  std::unique_ptr<TZDBCommsRequest>& FRequest;
  bool FWipe;
};

}  // namespace

// ---- helpers ---------------------------------------------------------------------------------------

String NewSessionUniqueID() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked for: after 10 of 16, the next round asks for 6
    // at offset 10. A call interrupted by a signal is simply repeated.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EZDBRuntimeError(u"The system's random source cannot be read");
    }
    got += static_cast<size_t>(n);
  }
  String out = GuidText(bytes);
  SecureZero(bytes, sizeof bytes);
  return out;
}

void ClearSecret(String& Secret) {
  // The characters are overwritten before clear(), which sets the length to zero but need not
  // touch the buffer. The count is in bytes: 8 characters are 16.
  if (!Secret.empty()) SecureZero(Secret.data(), Secret.size() * sizeof(char16_t));
  Secret.clear();
}

// ---- settings ----------------------------------------------------------------------------------------

TZDBRemoteSessionEngineManagerSettings::TZDBRemoteSessionEngineManagerSettings(
    TZDBEngineManager* EngineManager, TZDBRemoteSessionManager& SessionManager)
    : TZDBEngineManagerSettings(EngineManager), FSessionManager(SessionManager) {}

void TZDBRemoteSessionEngineManagerSettings::CheckEngineClosed(StringView Operation) const {
  // Judges by this session, not by the engine manager, since these settings belong to one session.
  if (FSessionManager.GetOpened()) RaiseEngineOpenError(Operation);
}

// ---- comms manager -------------------------------------------------------------------------------------

TZDBRemoteCommsManager::TZDBRemoteCommsManager(TZDBEnvironment& EnvironmentToUse,
                                               const TZDBCommsSettings& EngineManagerSettingsToUse,
                                               TZDBCompressionManager& CompressionManagerToUse,
                                               TZDBRemoteSessionManager& SessionManagerToUse)
    : TZDBCommsManager(EnvironmentToUse, EngineManagerSettingsToUse, CompressionManagerToUse),
      FSessionManager(SessionManagerToUse) {}

void TZDBRemoteCommsManager::DoTimeout(bool& StayConnected) {
  // Starting from false means that waiting goes on only if the session's handler asks for it.
  // While a connection is being set up the session is not asked at all.
  StayConnected = false;
  if (!InitializingConnection) FSessionManager.DoTimeout(StayConnected);
}

void TZDBRemoteCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager.DoSendProgress(NumBytes, PercentDone);
}

void TZDBRemoteCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager.DoReceiveProgress(NumBytes, PercentDone);
}

void TZDBRemoteCommsManager::DoConnectionError(const String& Msg) {
  // RaiseConnectError throws, so the line below is reached only outside set-up. It does not
  // disconnect; the catch blocks in Connect and Reconnect do that.
  if (InitializingConnection) FSessionManager.RaiseConnectError(Msg);
  FSessionManager.RaiseConnectionLost(Msg, false);
}

void TZDBRemoteCommsManager::DoTrace(const TZDBCommsTrace& Trace) { FSessionManager.DoTrace(Trace); }

// ---- checked reply reads -------------------------------------------------------------------------------

void TZDBRemoteReader::Damaged() const {
  // Passing false for Abort drops the connection before the throw: after a reply that cannot be
  // decoded, nothing more should be read from it.
  FSession.RaiseConnectionLost(ZDB_DETAIL_REPLY_DAMAGED, false);
  // Not reached: an override of RaiseConnectionLost raises too.
  throw EZDBException(ZDB_ERROR_CONNECTION_LOST, ZDB_DETAIL_REPLY_DAMAGED);
}

void TZDBRemoteReader::Load(const std::function<void(TZDBMemoryStream&)>& Loader) {
  TZDBMemoryStream& stream = GetStream();
  try {
    Loader(stream);
  } catch (const EZDBException& e) {
    // A lost connection keeps its own error. Damaged throws from inside a handler, and the catch
    // (...) next to it does not catch that exception again.
    if (e.GetErrorCode() == ZDB_ERROR_CONNECTION_LOST) throw;
    Damaged();
  } catch (...) {
    Damaged();
  }
  // Covers a loader that runs past the end without raising: in a reply of 100 bytes, position 120
  // is damage, while 100 means it was read to its end.
  if (stream.GetPosition() > stream.GetSize()) Damaged();
}

// ---- ping timer ------------------------------------------------------------------------------------------

void TZDBRemotePingTimer::Start(uint32_t IntervalMS) {
  // The old thread has to be gone before FThread is assigned below, because assigning to a
  // joinable std::thread ends the program. It also makes Start usable for changing the interval.
  Stop();
  // Held until Start returns, so the new thread waits at its own lock and cannot run the handler
  // before FThread is set.
  std::lock_guard<std::mutex> guard(FMutex);
  FEnabled = true;
  FStopping = false;
  FThread = std::thread([this, IntervalMS] {
    std::unique_lock<std::mutex> lock(FMutex);
    while (!FStopping) {
      // The wait gives the predicate's value: true means stop, false means the interval has
      // passed. A spurious wake-up does neither, and the first ping comes one full interval after
      // the start.
      if (FWake.wait_for(lock, std::chrono::milliseconds(IntervalMS), [this] { return FStopping; })) break;
      // The handler runs without FMutex, so Stop can set its flag while a ping is under way, and a
      // handler that calls Stop itself does not block on the mutex.
      lock.unlock();
      FHandler();
      lock.lock();
    }
  });
}

void TZDBRemotePingTimer::Stop() {
  {
    // Setting the flag under the mutex keeps it from falling between the thread's check of the
    // predicate and its wait, where the notification would be missed.
    std::lock_guard<std::mutex> guard(FMutex);
    FStopping = true;
    FEnabled = false;
  }
  FWake.notify_all();
  if (FThread.joinable()) {
    // A thread cannot join itself, so a Stop called from the handler detaches instead. From other
    // threads the join also waits for a running ping to finish.
    if (FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();
    } else {
      FThread.join();
    }
  }
}

// ---- the session ------------------------------------------------------------------------------------------

TZDBRemoteSessionManager::TZDBRemoteSessionManager(TZDBEngineManager& EngineManagerToUse, bool AcquireLock)
    : TZDBEngineSessionManager(EngineManagerToUse, AcquireLock) {
  FSettings = std::make_unique<TZDBRemoteSessionEngineManagerSettings>(&EngineManagerToUse, *this);
  // The settings are filled before FParamValues is created, because that takes its character set
  // from them.
  FSettings->Assign(&EngineManagerToUse.GetSettings());
  FParamValues = std::make_unique<TZDBParamValues>(FSettings->GetCharacterSet());
}

TZDBRemoteSessionManager::~TZDBRemoteSessionManager() {
  Retire();
  try {
    Close();
  } catch (...) {
    // Close swallows its errors; nothing may leave a destructor.
  }
  // Close has normally done this already; the second call covers a Close that threw before the
  // managers were all freed.
  FreeManagers();
}

template <class F>
auto TZDBRemoteSessionManager::Locked(F&& Body) -> decltype(Body()) {
  // The lock is taken before the release object exists, so a failure to get it releases nothing.
  // After that the destructor unlocks on return and on an exception alike.
  LockSession();
  struct Release {
    TZDBRemoteSessionManager& Session;
    ~Release() { Session.Unlock(); }
  } release{*this};
  return Body();
}

void TZDBRemoteSessionManager::Lock(int32_t WaitCount, uint32_t WaitTime) {
  TZDBEngineSessionManager::Lock(WaitCount, WaitTime);
  // The owner is recorded after the lock is held, so a thread that is still waiting does not
  // overwrite the holder's id.
  FLockOwner = std::this_thread::get_id();
}

bool TZDBRemoteSessionManager::TryLock(int32_t WaitCount, uint32_t WaitTime) {
  if (!TZDBEngineSessionManager::TryLock(WaitCount, WaitTime)) return false;
  FLockOwner = std::this_thread::get_id();
  return true;
}

void TZDBRemoteSessionManager::Unlock() {
  // Cleared while the lock is still held; after the base Unlock another thread may already have
  // stored its own id here.
  FLockOwner = std::thread::id();
  TZDBEngineSessionManager::Unlock();
}

int32_t TZDBRemoteSessionManager::GetCharacterSet() const { return FSettings->GetCharacterSet(); }

// Login stores the name before the server has accepted it, hence the test: until the login
// succeeds the result is empty.
String TZDBRemoteSessionManager::GetCurrentUserName() const { return FLoggedIn ? FCurrentUserName : String(); }

uint32_t TZDBRemoteSessionManager::GetTickCount() { return GetEngineManager().GetEnvironment().GetTickCount(); }

uint32_t TZDBRemoteSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return TZDBEnvironment::CalcElapsedTime(BeginTicks, EndTicks);
}

String TZDBRemoteSessionManager::GetCollationName(int32_t CollationID) const {
  return GetEngineManager().GetEnvironment().GetCollationName(CollationID, FSettings->GetCharacterSet());
}

void TZDBRemoteSessionManager::SetEncrypted(bool Value) {
  // A change while connected is ignored, as the server was told at connect whether the session is
  // encrypted. A new value takes effect when Initialize hands it to the comms manager.
  if (!FConnected) FEncrypted = Value;
}

void TZDBRemoteSessionManager::SetCompression(int32_t Value) {
  FCompression = Value;
  if (FConnected && FCommsManager) FCommsManager->Compression = Value;
}

void TZDBRemoteSessionManager::SetTimeout(int32_t Value) {
  // The field serves the next Initialize; a live comms manager has to be told as well. The lock
  // wait count derived from the time-out is not recomputed here.
  FTimeout = Value;
  if (FConnected && FCommsManager) FCommsManager->Timeout = Value;
}

void TZDBRemoteSessionManager::SetPing(bool Value) {
  if (FPing == Value) return;
  FPing = Value;
  // Before Open there is no timer, so just the flag is kept, and Login starts the pings later.
  // StartPingTimer itself checks that the session is logged in.
  if (!FPingTimer) return;
  if (FPing) {
    StartPingTimer();
  } else {
    FPingTimer->Stop();
  }
}

void TZDBRemoteSessionManager::SetPingInterval(int32_t Value) {
  if (FPingInterval == Value) return;
  FPingInterval = Value;
  // Only a running timer is restarted, and the new interval then counts from this moment.
  if (FPingTimer && FPingTimer->GetEnabled()) StartPingTimer();
}

// ---- open and close ----

void TZDBRemoteSessionManager::Initialize() {
  // The thread id travels in the version header. The wait count below uses integer division: a
  // time-out of 180 gives (18 + 180) / 10 = 19, while 5 gives 0, which is raised to 1.
  FThreadID = GetEngineManager().GetEnvironment().GetThreadID();
  // A time-out under 10 s would give no attempt at all, and no request could ever take the lock.
  FLockWaitCount = std::max(1, (FTimeout / 10 + FTimeout) / 10);
  try {
    FSocket = std::make_unique<TZDBClientSocket>();
    // Every request waits for its reply, and a deferred reply lets two requests go out in a row.
    FSocket->NoDelay = true;
    FCompressionManager = std::make_unique<TZDBCompressionManager>();
    // Holds references to the settings, the compression manager and this session, so those must
    // exist first and outlive it.
    FCommsManager = std::make_unique<TZDBRemoteCommsManager>(GetEngineManager().GetEnvironment(), *FSettings,
                                                             *FCompressionManager, *this);
    FCommsManager->Encrypted = FEncrypted;
    FCommsManager->Compression = FCompression;
    FCommsManager->Timeout = FTimeout;
    FParser = std::make_unique<TZDBExprParser>();
    FValidater = std::make_unique<TZDBExprValidater>(FSettings->GetStandardNullBehavior());
    FBuilder = std::make_unique<TZDBExprBuilder>();
    FEvaluator =
        std::make_unique<TZDBRemoteExprEvaluator>(FSettings->GetCharacterSet(), FSettings->GetStandardNullBehavior());
    // Created but not started: pings begin after a successful login.
    FPingTimer = std::make_unique<TZDBRemotePingTimer>([this] { PingServer(); });
  } catch (...) {
    // Works on a half-built session too, since resetting an empty pointer does nothing.
    Uninitialize();
    throw;
  }
  FInitialized = true;
}

void TZDBRemoteSessionManager::Uninitialize() {
  // The timer goes first because its handler uses the comms manager, and the comms manager goes
  // before the compression manager and the socket it works with.
  FPingTimer.reset();
  FParser.reset();
  FValidater.reset();
  FBuilder.reset();
  FEvaluator.reset();
  FCommsManager.reset();
  FCompressionManager.reset();
  FSocket.reset();
  FInitialized = false;
}

void TZDBRemoteSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                                    const String& SessionDescription) {
  TZDBSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    Initialize();
    OpenConnection();
  } catch (...) {
    try {
      // Has to run before Uninitialize, as Disconnect still needs the comms manager and the
      // socket.
      CloseConnection();
    } catch (...) {
      // The first error is the one that counts.
    }
    // The inner handler has ended here, so the throw below passes on the error of Initialize or
    // OpenConnection, not one from CloseConnection.
    TZDBSessionManager::Close();
    Uninitialize();
    throw;
  }
}

void TZDBRemoteSessionManager::Close() {
  // Stopped directly, not through StopPingTimer, which does nothing unless the session is logged
  // in. No ping can then run into the teardown.
  if (FPingTimer) FPingTimer->Stop();
  // What the session handed out goes first, while the connection can still free it on the server.
  FreeManagers();
  TZDBSessionManager::Close();
  try {
    CloseConnection();
  } catch (...) {
    // A session that closes has nobody to report a failing goodbye to.
  }
  Uninitialize();
  FLoggedIn = false;
}

void TZDBRemoteSessionManager::OpenConnection() { Connect(); }

void TZDBRemoteSessionManager::CloseConnection() { Disconnect(); }

void TZDBRemoteSessionManager::WriteVersionHeader(TZDBCommsMemoryStream& Body, bool Reconnecting) {
  // The order of these writes is the wire format, shared by the connect and reconnect requests. A
  // reconnect leaves out the description and goes straight on to the thread id.
  Body.WriteCurrency(ZDB_CLIENT_VERSION);
  Body.WriteInteger(ZDB_CLIENT_BUILD);
  Body.WriteString(ZDB_CLIENT_TYPE);
  Body.WriteBoolean(FCommsManager->Encrypted);
  Body.WriteString(GetProcessName());
  Body.WriteString(GetName());
  if (!Reconnecting) Body.WriteString(GetDescription());
  Body.WriteInteger(FThreadID);
}

void TZDBRemoteSessionManager::Connect() {
  if (FConnected) return;
  // A fresh connection forgets the identity of the previous one and an earlier wish not to be
  // asked about reconnecting. Reconnect keeps the handle and unique id, because it has to send
  // them.
  FReconnectStopAsking = false;
  FServerHandle = 0;
  FServerUniqueID.clear();
  try {
    FSocket->SetPort(Port);
    FSocket->SetHost(Host);
    FSocket->SetAddress(Address);
    FSocket->SetService(Service);
    // The time-out is kept in seconds and the socket takes milliseconds: 15 becomes 15000.
    FSocket->SetConnectTimeout(ConnectionTimeout * 1000);
    FSocket->Open();
  } catch (...) {
    RaiseConnectError(ExceptionMessage(std::current_exception()));
  }
  try {
    FCommsManager->Open(FSocket->GetSocketWrapper());
    // Set before the handshake, since Disconnect returns at once when the flag is false and the
    // catch below would then close nothing.
    FConnected = true;
    FCommsManager->InitializingConnection = true;
    struct EndSetUp {
      TZDBCommsManager& Comms;
      // Runs during unwinding, before the catch block, so the set-up mode is over by the time
      // Disconnect is called.
      ~EndSetUp() { Comms.InitializingConnection = false; }
    } endSetUp{*FCommsManager};
    std::unique_ptr<TZDBCommsRequest> request = FCommsManager->GetNewRequest();
    request->StartWriting(ZDB_REQUEST_CONNECT_SESSION);
    TZDBCommsMemoryStream& body = request->GetStream();
    WriteVersionHeader(body, false);
    body.WriteBoolean(KeepTablesOpen);
    body.WriteByte(static_cast<uint8_t>(RowLockProtocol));
    body.WriteInteger(RowLockRetries);
    body.WriteInteger(RowLockWait);
    body.WriteBoolean(DetectRowChanges);
    body.WriteBoolean(FlushWrites);
    body.WriteLongWord(GetProgressInterval());
    body.WriteInteger(GetODBCVersion());
    request->FinishWriting();
    // The handshake uses SendRequest and ReceiveReply directly; SendAndReceive would answer a
    // failure with TryReconnect, which makes no sense before a session exists.
    SendRequest(*request, String());
    if (!ReceiveReply(request)) RaiseConnectionLost(ZDB_DETAIL_RECEIVE_TIMEOUT, false);
    CheckReply(*request);
    TZDBRemoteReader reply(*this, request->GetStream());
    // The reply is read in wire order, and the version has to come first: it decides whether a
    // unique id follows.
    FServerEngineVersion = reply.ReadCurrency();
    FServerEngineBuild = reply.ReadInteger();
    FServerEngineType = reply.ReadString();
    FServerHandle = reply.ReadInteger();
    if (ServerAtLeast(remote_version::UniqueID)) FServerUniqueID = reply.ReadString();
    FCommsManager->PutRequest(std::move(request));
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TZDBRemoteSessionManager::Reconnect() {
  if (FConnected) return;
  try {
    // The socket still has the address, port and time-out that Connect gave it.
    FSocket->Open();
  } catch (...) {
    RaiseConnectError(ExceptionMessage(std::current_exception()));
  }
  try {
    FCommsManager->Open(FSocket->GetSocketWrapper());
    FConnected = true;
    FCommsManager->InitializingConnection = true;
    struct EndSetUp {
      TZDBCommsManager& Comms;
      ~EndSetUp() { Comms.InitializingConnection = false; }
    } endSetUp{*FCommsManager};
    std::unique_ptr<TZDBCommsRequest> request = FCommsManager->GetNewRequest();
    request->StartWriting(ZDB_REQUEST_RECONNECT_SESSION);
    TZDBCommsMemoryStream& body = request->GetStream();
    WriteVersionHeader(body, true);
    // The handle, together with the unique id on servers that have one, names the existing server
    // session to resume. Nothing but the reply's code is evaluated afterwards.
    body.WriteInteger(FServerHandle);
    if (ServerAtLeast(remote_version::UniqueID)) body.WriteString(FServerUniqueID);
    request->FinishWriting();
    SendRequest(*request, String());
    if (!ReceiveReply(request)) RaiseConnectionLost(ZDB_DETAIL_RECEIVE_TIMEOUT, false);
    CheckReply(*request);
    FCommsManager->PutRequest(std::move(request));
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TZDBRemoteSessionManager::Disconnect() {
  if (!FConnected) return;
  // Cleared before the closing calls, so that a nested Disconnect returns at once.
  FConnected = false;
  // Owed replies belong to the old connection. With 2 left over, ReceiveReply would throw away the
  // first two genuine replies of the next one.
  FRepliesOwed = 0;
  if (FCommsManager) FCommsManager->Close();
  if (FSocket) FSocket->Close();
}

void TZDBRemoteSessionManager::TryReconnect() {
  // An earlier answer not to ask again ends the attempt with an abort exception and without
  // calling the handler.
  if (FReconnectStopAsking) RaiseConnectionLost(ZDB_DETAIL_RECONNECT_CANCELLED, true);
  bool proceed = true;
  bool handled = false;
  // A ping does not raise the event. It then skips the next branch and, with proceed still true,
  // reconnects in the one after it.
  if (!FPinging) handled = DoReconnect(proceed, FReconnectStopAsking);
  if (!handled && !FPinging) {
    Reconnect();
    return;
  }
  if (proceed) {
    FReconnectStopAsking = false;
    Reconnect();
  } else {
    RaiseConnectionLost(ZDB_DETAIL_RECONNECT_CANCELLED, false);
  }
}

void TZDBRemoteSessionManager::CheckConnected() {
  // A closed session has no socket to reconnect with, so this is an error and not a case for
  // TryReconnect.
  if (!FInitialized) RaiseConnectionLost(ZDB_DETAIL_SESSION_CLOSED, false);
  if (!FConnected) TryReconnect();
}

// ---- events and errors ----

void TZDBRemoteSessionManager::DoTimeout(bool& StayConnected) {
  if (OnTimeout) OnTimeout(StayConnected);
}

void TZDBRemoteSessionManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  // Pings run on the timer's thread and are not an operation of the application, so their progress
  // stays silent.
  if (!FPinging && OnSendProgress) OnSendProgress(NumBytes, PercentDone);
}

void TZDBRemoteSessionManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (!FPinging && OnReceiveProgress) OnReceiveProgress(NumBytes, PercentDone);
}

void TZDBRemoteSessionManager::DoTrace(const TZDBCommsTrace& Trace) {
  if (OnTrace) OnTrace(Trace);
}

bool TZDBRemoteSessionManager::DoReconnect(bool& Continue, bool& StopAsking) {
  bool handled = false;
  // Without a handler the result stays false, and TryReconnect reconnects without asking.
  if (OnReconnect) OnReconnect(handled, Continue, StopAsking);
  return handled;
}

void TZDBRemoteSessionManager::RaiseConnectError(const String& Msg) {
  throw EZDBException(ZDB_ERROR_CONNECT, SubstituteArgs(ZDB_MSG_CONNECT, {GetServerName(), Msg}));
}

void TZDBRemoteSessionManager::RaiseConnectionLost(const String& Msg, bool Abort) {
  const String text = SubstituteArgs(ZDB_MSG_CONNECTION_LOST, {GetServerName(), Msg});
  // The abort form leaves the connection state as it is. The other form disconnects first, so the
  // next CheckConnected tries to reconnect.
  if (Abort) throw EZDBAbortException(text);
  Disconnect();
  throw EZDBException(ZDB_ERROR_CONNECTION_LOST, text);
}

// ---- the request pattern ----

void TZDBRemoteSessionManager::SendRequest(TZDBCommsRequest& Request, const String& TraceInfo) {
  FCommsManager->Send(Request);
  if (Tracing) FCommsManager->TraceRequest(Request, TraceInfo);
}

bool TZDBRemoteSessionManager::ReceiveReply(std::unique_ptr<TZDBCommsRequest>& Request) {
  // Loops until a frame arrives that is the awaited reply, which Request then holds. False means
  // that waiting ended without one.
  bool stayConnected = true;
  while (stayConnected) {
    FCommsManager->Receive(Request, stayConnected);
    if (!stayConnected) break;
    Request->StartReading();
    if (Tracing) FCommsManager->TraceReply(*Request);
    const int32_t code = Request->GetStream().Code;
    // Callbacks are recognised by one range of codes. One request may cause several, so after each
    // answer the loop waits again.
    if (code >= ZDB_CALLBACK_LOGIN && code <= ZDB_CALLBACK_DEBUG_COMPLETION) {
      AnswerCallback(Request);
      continue;
    }
    if (code == ZDB_REPLY_SKIP) continue;
    // The reply of a request sent without waiting comes before that of any later request.
    if (FRepliesOwed > 0) {
      --FRepliesOwed;
      continue;
    }
    break;
  }
  return stayConnected;
}

void TZDBRemoteSessionManager::AnswerCallback(std::unique_ptr<TZDBCommsRequest>& Request) {
  TZDBCommsRequest& request = *Request;
  TZDBRemoteReader in(*this, request.GetStream());
  const int32_t code = request.GetStream().Code;
  // The answer travels in a frame of its own, so that the request's frame stays as it was sent.
  std::unique_ptr<TZDBCommsRequest> answer = FCommsManager->GetNewRequest();
  RequestReturn giveBack(FCommsManager, answer);
  // The event runs without the session lock, which is taken again before answering, also when the
  // event fails.
  auto Unlocked = [this](const std::function<void()>& Event) {
    Unlock();
    try {
      Event();
    } catch (...) {
      // Callers such as Execute unlock while the exception passes through, so the lock must be
      // held again before it leaves here.
      LockSession();
      throw;
    }
    LockSession();
  };
  switch (code) {
    case ZDB_CALLBACK_LOGIN: {
      String userName = in.ReadString();
      String password = in.ReadString();
      bool proceed = in.ReadBoolean();
      // The received frame holds the password too, so it is wiped as soon as the fields are read
      // and before the application's handler runs.
      WipeRequest(request);
      bool handled = false;
      try {
        Unlocked([&] { handled = DoLogin(userName, password, proceed); });
        answer->StartWriting(ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE);
        TZDBCommsMemoryStream& out = answer->GetStream();
        out.WriteBoolean(handled);
        out.WriteString(userName);
        out.WriteString(password);
        out.WriteBoolean(proceed);
        answer->FinishWriting();
        SendRequest(*answer, String());
      } catch (...) {
        ClearSecret(password);
        WipeRequest(*answer);
        throw;
      }
      ClearSecret(password);
      WipeRequest(*answer);
      // The handler may have changed the name, and the one sent is kept. The return matters: a
      // break would finish and send the same answer a second time.
      FCurrentUserName = userName;
      return;
    }
    case ZDB_CALLBACK_PROGRESS: {
      const int32_t percentDone = in.ReadInteger();
      bool proceed = true;
      // The handler's result goes back to the server as the answer; the message and debug
      // callbacks below have nothing to refuse and answer true.
      Unlocked([&] { proceed = DoProgress(percentDone); });
      answer->StartWriting(ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE);
      answer->GetStream().WriteBoolean(proceed);
      break;
    }
    case ZDB_CALLBACK_STATUS_MESSAGE: {
      const String msg = in.ReadString();
      Unlocked([&] { DoStatusMessage(msg); });
      answer->StartWriting(ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE);
      answer->GetStream().WriteBoolean(true);
      break;
    }
    case ZDB_CALLBACK_LOG_MESSAGE: {
      const String msg = in.ReadString();
      Unlocked([&] { DoLogMessage(msg); });
      answer->StartWriting(ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE);
      answer->GetStream().WriteBoolean(true);
      break;
    }
    case ZDB_CALLBACK_DEBUG_NOTIFICATION: {
      const int32_t lineNumber = in.ReadInteger();
      const int32_t errorCode = in.ReadInteger();
      std::unique_ptr<EZDBException> error;
      // Code 0 means there is no error and no further fields follow; otherwise message, line and
      // column come next. The event borrows the exception, which is freed at the end of this case.
      if (errorCode != 0) {
        String msg = in.ReadString();
        const int32_t line = in.ReadInteger();
        const int32_t column = in.ReadInteger();
        error = std::make_unique<EZDBException>(errorCode, std::move(msg), line, column);
      }
      Unlocked([&] {
        bool pause = false;
        DebugNotification(lineNumber, error.get(), pause);
      });
      answer->StartWriting(ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE);
      answer->GetStream().WriteBoolean(true);
      break;
    }
    // ReceiveReply admits just the callback range, so what is left here is the debug completion. A
    // new code inside that range would land here too and needs its own case.
    default: {  // debug completion
      const bool stopped = in.ReadBoolean();
      Unlocked([&] { DebugCompletion(stopped); });
      answer->StartWriting(ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE);
      answer->GetStream().WriteBoolean(true);
      break;
    }
  }
  answer->FinishWriting();
  SendRequest(*answer, String());
}

void TZDBRemoteSessionManager::SendAndReceive(std::unique_ptr<TZDBCommsRequest>& Request, const String& TraceInfo,
                                              bool Idempotent) {
  // Allows one repeat. A send that fails is repeated for any request, a reply lost after sending
  // only for an idempotent one, and a second failure goes to the caller.
  bool retried = false;
  for (;;) {
    bool sent = false;
    try {
      SendRequest(*Request, TraceInfo);
      sent = true;
      // A time-out is not retried, even for an idempotent request. The raise below disconnects, so
      // a late reply cannot be taken for that of the next request.
      if (!ReceiveReply(Request)) break;
      return;
    } catch (const EZDBException&) {
      if (retried) throw;
      // A request that reached the server whole may have run there: only a harmless one goes again.
      if (sent && !Idempotent) throw;
    }
    // Stands outside the try block, so a failing reconnect ends the operation with its own error.
    TryReconnect();
    retried = true;
  }
  RaiseConnectionLost(ZDB_DETAIL_RECEIVE_TIMEOUT, false);
}

void TZDBRemoteSessionManager::CheckReply(TZDBCommsRequest& Request) {
  TZDBCommsMemoryStream& stream = Request.GetStream();
  // Zero is success; another code is the error number itself, with its details in the body.
  if (stream.Code == 0) return;
  TZDBErrorReply reply;
  reply.ErrorCode = stream.Code;
  // For a failed login on an encrypted session the body is not read, and the error is built from
  // the code and the encryption flag alone.
  if (!(stream.Code == ZDB_ERROR_LOGIN_FAILED && FEncrypted)) {
    TZDBRemoteReader in(*this, stream);
    reply.ErrorMsg = in.ReadString();
    // Older servers end the body after the message, so reading a position from them would run past
    // the end.
    if (ServerAtLeast(remote_version::ErrorPosition)) {
      reply.ErrorLine = in.ReadInteger();
      reply.ErrorColumn = in.ReadInteger();
    }
  }
  throw ErrorFromReply(reply, ServerAtLeast(remote_version::ErrorPosition), FEncrypted);
}

void TZDBRemoteSessionManager::Execute(int32_t Code, const std::function<void(TZDBCommsMemoryStream&)>& WriteBody,
                                       const String& TraceInfo, const std::function<void(TZDBRemoteReader&)>& ReadReply,
                                       bool Idempotent, const std::function<void(bool)>& Bracket) {
  Locked([&] {
    CheckConnected();
    std::unique_ptr<TZDBCommsRequest> request = FCommsManager->GetNewRequest();
    RequestReturn giveBack(FCommsManager, request);
    request->StartWriting(Code);
    if (WriteBody) WriteBody(request->GetStream());
    request->FinishWriting();
    if (Bracket) {
      // The bracket encloses just the exchange with the server. It is closed on failure too, and
      // before CheckReply, so an error code from the server finds it already closed.
      Bracket(true);
      try {
        SendAndReceive(request, TraceInfo, Idempotent);
      } catch (...) {
        Bracket(false);
        throw;
      }
      Bracket(false);
    } else {
      SendAndReceive(request, TraceInfo, Idempotent);
    }
    CheckReply(*request);
    if (ReadReply) {
      // The reply is read while the lock is held and before the guard returns the frame to the
      // pool, so ReadReply must not keep references into the stream.
      TZDBRemoteReader reader(*this, request->GetStream());
      ReadReply(reader);
    }
  });
}

void TZDBRemoteSessionManager::SendWithoutWaiting(int32_t Code,
                                                  const std::function<void(TZDBCommsMemoryStream&)>& WriteBody,
                                                  const String& TraceInfo) {
  Locked([&] {
    // Unlike Execute, this does not reconnect: without a connection the request is silently
    // dropped.
    if (!FConnected) return;
    std::unique_ptr<TZDBCommsRequest> request = FCommsManager->GetNewRequest();
    RequestReturn giveBack(FCommsManager, request);
    request->StartWriting(Code);
    if (WriteBody) WriteBody(request->GetStream());
    request->FinishWriting();
    FCommsManager->Hold(*request);
    if (Tracing) FCommsManager->TraceRequest(*request, TraceInfo);
    // Counted once Hold has accepted the request, so a failure there leaves no debt. ReceiveReply
    // pays it off when the reply arrives.
    ++FRepliesOwed;
  });
}

// The caller must hold the session lock. FRepliesOwed is not raised, so this suits just requests
// the server does not answer; a reply would be mistaken for that of the next request.
void TZDBRemoteSessionManager::SendWithoutReply(int32_t Code) {
  std::unique_ptr<TZDBCommsRequest> request = FCommsManager->GetNewRequest();
  RequestReturn giveBack(FCommsManager, request);
  request->StartWriting(Code);
  request->FinishWriting();
  SendRequest(*request, String());
}

// ---- public operations ----

void TZDBRemoteSessionManager::Login(const String& UserName, const String& Password) {
  Locked([&] {
    CheckConnected();
    std::unique_ptr<TZDBCommsRequest> request = FCommsManager->GetNewRequest();
    RequestReturn giveBack(FCommsManager, request, true);
    // Stored before sending, because a login callback during the exchange may replace it with the
    // name the handler chose.
    FCurrentUserName = UserName;
    request->StartWriting(ZDB_REQUEST_LOGIN);
    request->GetStream().WriteString(UserName);
    request->GetStream().WriteString(Password);
    request->FinishWriting();
    // Logging in twice does no harm: a lost reply may be retried.
    SendAndReceive(request, UserName, true);
    CheckReply(*request);
    FLoggedIn = true;
  });
  // Comes after FLoggedIn is set, which StartPingTimer requires.
  StartPingTimer();
}

void TZDBRemoteSessionManager::Logout() {
  if (!FLoggedIn) return;
  // Must precede the sending step, which clears FLoggedIn; StopPingTimer does nothing once that is
  // false.
  StopPingTimer();
  try {
    Locked([&] {
      try {
        CheckConnected();
        auto Send = [&] {
          SendWithoutReply(ZDB_REQUEST_LOGOUT);
          // Reached only when the send succeeded. After a failure the session reconnects and tries
          // once more.
          FLoggedIn = false;
        };
        try {
          Send();
        } catch (const EZDBException&) {
          TryReconnect();
          Send();
        }
      } catch (...) {
        // Logging out never fails: the session is disconnected below in any case.
      }
      // The parts built by Initialize stay, so a later Login can reconnect through CheckConnected.
      Disconnect();
    });
  } catch (...) {
    // The lock could not be had: nothing was sent.
  }
}

// Reading a value changes nothing on the server, so this request and the three getters below are
// marked idempotent and may be sent again after a lost reply.
String TZDBRemoteSessionManager::GetRemoteServerName() {
  String result;
  Execute(ZDB_REQUEST_GET_SERVER_NAME, nullptr, String(), [&](TZDBRemoteReader& in) { result = in.ReadString(); },
          true);
  return result;
}

String TZDBRemoteSessionManager::GetRemoteServerDescription() {
  String result;
  Execute(ZDB_REQUEST_GET_SERVER_DESCRIPTION, nullptr, String(),
          [&](TZDBRemoteReader& in) { result = in.ReadString(); }, true);
  return result;
}

double TZDBRemoteSessionManager::GetRemoteDateTime() {
  double result = 0;
  Execute(ZDB_REQUEST_GET_SERVER_DATE_TIME, nullptr, String(), [&](TZDBRemoteReader& in) { result = in.ReadDouble(); },
          true);
  return result;
}

double TZDBRemoteSessionManager::GetRemoteUTCDateTime() {
  double result = 0;
  Execute(ZDB_REQUEST_GET_SERVER_UTC_DATE_TIME, nullptr, String(),
          [&](TZDBRemoteReader& in) { result = in.ReadDouble(); }, true);
  return result;
}

namespace {

// Opens a database or store on the server and registers its manager in the session's table.
template <class Manager>
Manager* OpenOnServer(TZDBRemoteSessionManager& Session, TZDBHandleObjects& Managers, int32_t Code,
                      const String& Name, TZDBLockType LockType) {
  int32_t handle = 0;
  // Not marked idempotent: if the reply is lost, a second request could open the object twice on
  // the server.
  Session.Execute(
      Code,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteString(Name);
        out.WriteByte(static_cast<uint8_t>(LockType));
      },
      Name, [&](TZDBRemoteReader& in) { handle = in.ReadInteger(); });
  // The unique_ptr owns the manager until the table has taken it, so a failing AddObject does not
  // leak it.
  auto manager = std::make_unique<Manager>(Session, handle);
  Managers.AddObject(manager.get(), false);
  Manager* result = manager.release();
  result->Open(LockType);
  return result;
}

// Closes a database or store manager, frees it on the server and forgets it; never raises.
template <class Manager>
void CloseOnServer(TZDBRemoteSessionManager& Session, TZDBHandleObjects& Managers, int32_t Code,
                   Manager* ManagerToClose) {
  try {
    // Closing frees its statements and cursors, each of which tells the server, under the lock.
    ManagerToClose->Close(false);
  } catch (...) {
    // Closing a manager never fails.
  }
  // Read now because the manager is deleted below. Neither a failing Close nor a failing request
  // keeps the local object alive.
  const int32_t handle = ManagerToClose->GetServerHandle();
  try {
    Session.Execute(
        Code, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(handle); }, IntToText(handle), nullptr, true);
  } catch (...) {
    // The server forgets the manager with the session in any case.
  }
  // Removed before the delete, so the table does not hold a dangling pointer.
  Managers.RemoveObject(ManagerToClose, false);
  delete ManagerToClose;
}

}  // namespace

TZDBDatabaseManager* TZDBRemoteSessionManager::OpenDatabase(const String& DatabaseName,
                                                            TZDBLockType DatabaseLockType) {
  return OpenOnServer<TZDBRemoteDatabaseManager>(*this, GetDatabaseManagers(), ZDB_REQUEST_OPEN_DATABASE,
                                                 DatabaseName, DatabaseLockType);
}

void TZDBRemoteSessionManager::CloseDatabase(TZDBDatabaseManager*& DatabaseManagerToClose) {
  if (DatabaseManagerToClose == nullptr) return;
  // The cast relies on OpenDatabase creating managers of exactly this type; one from another kind
  // of session must not be passed in.
  auto* manager = static_cast<TZDBRemoteDatabaseManager*>(DatabaseManagerToClose);
  // The caller's pointer is cleared before the manager is freed, so a second call with it does
  // nothing.
  DatabaseManagerToClose = nullptr;
  CloseOnServer(*this, GetDatabaseManagers(), ZDB_REQUEST_CLOSE_DATABASE, manager);
}

TZDBStoreManager* TZDBRemoteSessionManager::OpenStore(const String& StoreName, TZDBLockType StoreLockType,
                                                      bool /*LocalOnly*/) {
  return OpenOnServer<TZDBRemoteStoreManager>(*this, GetStoreManagers(), ZDB_REQUEST_OPEN_STORE, StoreName,
                                              StoreLockType);
}

void TZDBRemoteSessionManager::CloseStore(TZDBStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose == nullptr) return;
  auto* manager = static_cast<TZDBRemoteStoreManager*>(StoreManagerToClose);
  // As in CloseDatabase, the caller's pointer is null before the object goes.
  StoreManagerToClose = nullptr;
  CloseOnServer(*this, GetStoreManagers(), ZDB_REQUEST_CLOSE_STORE, manager);
}

void TZDBRemoteSessionManager::CallServerProcedure(const String& NameOfProcedure) {
  // The parameters travel after the name, and output values from the reply are loaded into the
  // same FParamValues. The request is not marked idempotent, since running a procedure twice may
  // do its work twice.
  Execute(
      ZDB_REQUEST_USER_DEFINED, [&](TZDBCommsMemoryStream& out) {
        out.WriteString(NameOfProcedure);
        FParamValues->Save(out);
      },
      NameOfProcedure,
      [&](TZDBRemoteReader& in) { in.Load([&](TZDBMemoryStream& s) { FParamValues->LoadOutputParams(s); }); });
}

// ---- pings ----

void TZDBRemoteSessionManager::StartPingTimer() {
  // The interval is in seconds and the timer takes milliseconds: 60 becomes 60000.
  if (FLoggedIn && FPing && FPingTimer) FPingTimer->Start(static_cast<uint32_t>(FPingInterval) * 1000);
}

void TZDBRemoteSessionManager::StopPingTimer() {
  if (FLoggedIn && FPingTimer) FPingTimer->Stop();
}

void TZDBRemoteSessionManager::PingServer() {
  try {
    // Gives up when the lock is not to be had: a busy session is already using its connection. It
    // also keeps a thread that holds the lock and joins the timer from waiting on a ping that
    // waits for it.
    if (!TryLock(1, 0)) return;
  } catch (...) {
    return;
  }
  // Set under the lock; it silences progress events and the reconnect event for the length of the
  // ping.
  FPinging = true;
  try {
    CheckConnected();
    SendWithoutReply(ZDB_REQUEST_PING);
  } catch (...) {
    // A ping that fails tells nobody: the next request finds the connection lost.
  }
  // Reset before unlocking, so the next holder of the lock is not treated as a ping.
  FPinging = false;
  Unlock();
}

}  // namespace zdb

// The server's connection thread: set-up, the request loop, dispatch, the session requests (connect,
// reconnect, login, logout, ping), error replies and callbacks to the client.

#include "engine/local/zdbserver_thread.h"

#include <cstring>

#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdbserver_engine.h"
#include "engine/local/zdbserver_session.h"

namespace zdb {

namespace {

// Client versions at which request bodies change.
constexpr int64_t kVersionErrorPosition = 10900;  // 1.09: error replies carry line and column
// Raw holds the version times 10000, so 2.16 is 21600. A 2.15 client has 21500, falls below the
// mark, and neither receives nor sends the identifier.
constexpr int64_t kVersionUniqueID = 21600;       // 2.16: the session's unique identifier travels

// Restores a value when the scope ends.
template <class T>
class TRestore {
 public:
  // Value is taken by copy and the old content is saved before the target is overwritten. Passing
  // the target itself as the new value therefore works: nothing changes at first, and the scope's
  // end undoes whatever was written in between.
  TRestore(T& Target, T Value) : FTarget(Target), FSaved(Target) { FTarget = std::move(Value); }
  ~TRestore() { FTarget = std::move(FSaved); }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FTarget;
  T FSaved;
};

}  // namespace

// ---- TZDBServerCommsManager -------------------------------------------------------------------------

TZDBServerCommsManager::TZDBServerCommsManager(TZDBEnvironment& EnvironmentToUse, const TZDBCommsSettings& SettingsToUse,
                                               TZDBCompressionManager& CompressionManagerToUse,
                                               TZDBServerThread& ThreadToUse)
    : TZDBCommsManager(EnvironmentToUse, SettingsToUse, CompressionManagerToUse), FThread(ThreadToUse) {}

// The frame layer knows nothing of sessions, so its notifications are handed to the connection
// thread. That thread decides what they mean: a timeout ends the connection and a connection error
// becomes an exception.
void TZDBServerCommsManager::DoTimeout(bool& StayConnected) { FThread.DoTimeout(StayConnected); }
void TZDBServerCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  FThread.DoSendProgress(NumBytes, PercentDone);
}
void TZDBServerCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  FThread.DoReceiveProgress(NumBytes, PercentDone);
}
void TZDBServerCommsManager::DoConnectionError(const String& Msg) { FThread.DoConnectionError(Msg); }
void TZDBServerCommsManager::DoTrace(const TZDBCommsTrace& Trace) { FThread.DoTrace(Trace); }

// ---- TZDBServerThread: life -------------------------------------------------------------------------

TZDBServerThread::TZDBServerThread(TZDBServerEngineManager& Owner, std::unique_ptr<TZDBServerClientSocketWrapper> Socket)
    : TZDBServerClientThread(true, std::move(Socket)), FEngineManager(Owner) {
  // Has to exist before the comms manager, whose constructor is given a reference to it.
  FCompressionManager = std::make_unique<TZDBCompressionManager>();
  FCommsManager = std::make_unique<TZDBServerCommsManager>(Owner.GetEnvironment(), Owner.GetCommsSettings(),
                                                           *FCompressionManager, *this);
  FCommsManager->Timeout = Owner.Timeout;
  FCommsManager->AdaptiveCompression = true;
  FServerProcedure = std::make_unique<TZDBServerEngineManagerProcedure>(*this, Owner.GetSettings().GetCharacterSet());
}

TZDBServerThread::~TZDBServerThread() {
  // The thread must be gone before the objects it uses.
  TerminateAndWait();
}

void TZDBServerThread::Terminate() {
  SignalDebugEvent();
  TZDBServerClientThread::Terminate();
}

// FConnectionActive is tested first, under the lock, because the base class frees the socket once
// ClientExecute has cleared the flag. Open means that the socket is connected and the frame layer
// is opened too.
bool TZDBServerThread::GetConnectionOpen() const {
  std::lock_guard<std::mutex> lock(FConnectionLock);
  if (!FConnectionActive) return false;
  TZDBServerClientSocketWrapper* socket = GetClientSocketWrapper();
  return socket != nullptr && socket->GetConnected() && FCommsManager->GetOpened();
}

// Can be called from the connection's own thread or from another one, for example when a session
// cancels its progress. Another thread only shuts the socket down. The connection's thread then
// wakes from its receive, fails and comes here itself to do the full close.
void TZDBServerThread::CloseConnection() {
  const bool own = OnOwnThread();
  {
    std::lock_guard<std::mutex> lock(FConnectionLock);
    if (!FConnectionActive) return;
    TZDBServerClientSocketWrapper* socket = GetClientSocketWrapper();
    if (socket != nullptr) {
      try {
        // A shutdown never waits for the socket's lock: this thread, blocked in a receive, wakes up.
        socket->Shutdown();
        if (own && socket->GetConnected()) socket->Disconnect();
      } catch (...) {
      }
    }
  }
  // Only the owning thread closes the frame layer, since that thread may be in the middle of a
  // receive or a send on it. It happens after FConnectionLock has been released.
  if (own) FCommsManager->Close();
}

void TZDBServerThread::Setup() {
  // Stays true until ProcessReceive has dealt with the first request. Encryption starts switched
  // off because the client says only inside its connect or reconnect request whether it wants it.
  FCommsManager->InitializingConnection = true;
  FCommsManager->Encrypted = false;
  FCommsManager->Timeout = FEngineManager.Timeout;
  FCommsManager->Open(*GetClientSocketWrapper());
  // Zero means that this connection has no session. HandleConnect and HandleReconnect go ahead
  // only while it is zero, and Reset skips the detach in that case.
  FSessionHandle.store(0);
  FCloseAfterSend = false;
  try {
    FClientAddress = GetClientSocketWrapper()->GetRemoteAddress();
  } catch (...) {
    // A failed address lookup does not end the connection here. The address stays empty, and
    // RefuseConnection later passes that empty text to the address check.
    FClientAddress.clear();
  }
  ClientVersion = Currency();
  FClientBuild = 0;
  FClientType.clear();
  FClientUniqueID.clear();
  FClientProcessName.clear();
  FClientName.clear();
  FClientDescription.clear();
  FClientThreadID = 0;
  FClientEncrypted = false;
  FClientRequestCode = 0;
  RowsToRead = 0;
  RowsStream.Clear();
  ResetDebugEvent();
}

void TZDBServerThread::Reset() {
  FCommsManager->InitializingConnection = false;
  FCloseAfterSend = false;
  // The handle is read before it is zeroed, because the engine needs it to find the session.
  // Detaching comes before the frame layer is closed and the handle forgotten.
  const int32_t handle = FSessionHandle.load();
  // Only a session still attached to this thread is detached: one that a reconnect has moved to
  // another connection meanwhile stays with it.
  if (handle != 0) FEngineManager.DisconnectServerSession(handle, this);
  FSessionHandle.store(0);
  FCommsManager->Close();
  RowsStream.Clear();
}

void TZDBServerThread::ClientExecute() {
  TZDBServerClientSocketWrapper* socket = GetClientSocketWrapper();
  if (GetTerminated() || socket == nullptr || !socket->GetConnected()) return;
  FConnectionThreadID.store(std::this_thread::get_id());
  {
    std::lock_guard<std::mutex> lock(FConnectionLock);
    // Until this is set, GetConnectionOpen answers false and CloseConnection does nothing, so
    // other threads cannot act on a connection that has not started.
    FConnectionActive = true;
  }
  try {
    Setup();
    while (!GetTerminated() && socket->GetConnected() && FCommsManager->GetOpened()) {
      std::unique_ptr<TZDBCommsRequest> request;
      // A failure while receiving or handling ends this connection but not the loop body.
      // CloseConnection makes the loop condition false, and the request frame still goes back to
      // the pool below.
      try {
        bool stayConnected = false;
        FCommsManager->Receive(request, stayConnected);
        if (stayConnected && request != nullptr)
          ProcessReceive(*request);
        else
          CloseConnection();
      } catch (...) {
        CloseConnection();
      }
      if (request != nullptr) FCommsManager->PutRequest(std::move(request));
    }
  } catch (...) {
  }
  // Reset has its own try block so that it runs after a failed Setup as well, and so that an
  // exception from it cannot skip clearing FConnectionActive.
  try {
    Reset();
  } catch (...) {
  }
  // From here on the base class closes and frees the socket: nobody else may reach it.
  std::lock_guard<std::mutex> lock(FConnectionLock);
  FConnectionActive = false;
}

// ---- requests ----------------------------------------------------------------------------------------

void TZDBServerThread::ProcessReceive(TZDBCommsRequest& Request) {
  // One round of the request loop: handle the request, send or hold its reply, then close if the
  // handler asked for it. Requests that arrive during a callback do not come through here but
  // through CallbackReceive.
  Request.StartReading();
  HandleReceive(Request, false);
  // A handler may have ended the connection itself. A logout does so when it disconnects its
  // session, and then there is nobody left to reply to.
  if (GetTerminated() || !GetConnectionOpen()) return;
  // A client that sent another request without waiting for this reply (it frees a cursor and goes
  // on) needs no reply before the next one: both go in one send, which the client reads in one
  // receive. Replies keep their order, and none stays back once no whole request is waiting.
  SendReply(Request, !FCloseAfterSend);
  // Needed when the last waiting request produces no reply. If a cursor request is followed by a
  // ping, the first reply is held because the ping is already waiting; the ping sends nothing, so
  // the held reply has to be pushed out here.
  if (FCommsManager->HasHeld() && !FCommsManager->HasFrameAhead()) FCommsManager->SendHeld();
  // Set when a connect or reconnect was refused. The error reply is sent without holding, so the
  // client gets the reason before the connection goes down.
  if (FCloseAfterSend) CloseConnection();
  // From the first reply on, an encrypted connection enciphers every frame.
  FCommsManager->InitializingConnection = false;
}

void TZDBServerThread::SendReply(TZDBCommsRequest& Request, bool MayHold) {
  // A ping, a logout and a handler that wrote nothing leave the request in its reading state: no reply.
  if (Request.State != cmWriting) return;
  Request.FinishWriting();
  // The reply is held only when another complete frame has already arrived, so the client never
  // waits for a reply while the server waits for its next request.
  if (MayHold && FCommsManager->HasFrameAhead()) {
    FCommsManager->Hold(Request);
  } else {
    FCommsManager->Send(Request);
  }
  if (FEngineManager.Tracing) {
    // The comms manager's reply trace reads a reply that came in; the server's went out.
    TZDBCommsTrace trace;
    trace.DateTime = CurrentTimestamp(false);
    trace.ElapsedTime = Request.SendTime;
    trace.Compression = Request.WriteStream->Compression;
    trace.FunctionCode = Request.ReadStream->Code;
    trace.ResultCode = Request.WriteStream->Code;
    trace.Size = Request.WriteStream->AlignedSize;
    DoTrace(trace);
  }
}

// Callback is true when the request arrived while an outer request on this same thread is waiting
// for the client's answer. The outer request already holds the session's lock, so the nested one
// must neither take nor release it.
void TZDBServerThread::HandleReceive(TZDBCommsRequest& Request, bool Callback) {
  const int32_t code = Request.GetStream().Code;
  // Overwritten by nested requests too, which is why CallbackReceive saves and restores it around
  // its call.
  FClientRequestCode = code;
  switch (code) {
    case ZDB_REQUEST_CONNECT_SESSION:
      if (!HandleConnect(Request)) FCloseAfterSend = true;
      return;
    case ZDB_REQUEST_RECONNECT_SESSION:
      if (!HandleReconnect(Request)) FCloseAfterSend = true;
      return;
    // Handled before the session is acquired, so a ping needs no session and does not wait for a
    // session lock held elsewhere.
    case ZDB_REQUEST_PING:
      HandlePing(Request);
      return;
    default:
      break;
  }
  TZDBServerUserSessionManager* session = nullptr;
  bool locked = false;
  try {
    session = FEngineManager.AcquireServerSession(FSessionHandle.load(), !Callback);
    // Records whether this call owes an unlock. It stays false inside a callback, where the lock
    // belongs to the outer request.
    locked = session != nullptr && !Callback;
    // A session that a reconnect has moved to another connection is no longer this one's.
    if (session != nullptr && session->GetThread() != this) {
      if (locked) session->Unlock();
      session = nullptr;
      locked = false;
    }
    // Covers both a handle for which the engine returns no session and a session that now belongs
    // to another connection. The client gets an error reply and the connection stays open.
    if (session == nullptr) {
      WriteInvalidRequest(Request);
    } else if (code == ZDB_REQUEST_LOGIN || code == ZDB_REQUEST_LOGOUT) {
      // Not inside a callback: the request that made the callback is still using the session.
      if (Callback)
        WriteInvalidRequest(Request);
      else if (code == ZDB_REQUEST_LOGIN)
        HandleLogin(Request, *session);
      else
        HandleLogout(Request, session);
    } else if (code == ZDB_REQUEST_USER_DEFINED && !session->GetLoggedIn()) {
      session->NotLoggedInError(FunctionCodeName(code));
    } else {
      // Opens the reply with result code 0 before the handler runs, so the handler only adds its
      // body. When the handler fails or does not know the code, WriteError starts the reply again
      // with the error code.
      Request.StartWriting(0);
      // Lets the TraceRequest overload that takes only a text find the request being served. A
      // request nested in a callback replaces the pointer for its own duration, and the outer
      // request gets its own back afterwards.
      TRestore<TZDBCommsRequest*> current(FCurrentRequest, &Request);
      if (!HandleServerRequest(*this, *session, code, *Request.ReadStream, *Request.WriteStream))
        WriteInvalidRequest(Request);
    }
  } catch (const std::exception& e) {
    // The session is released before the error reply is written, since the reply no longer uses
    // it. Clearing the flag first keeps the unlock at the end from running a second time.
    if (locked && session != nullptr) {
      locked = false;
      session->Unlock();
    }
    WriteErrorReply(Request, e);
  }
  // After a logout the session is null here, because HandleLogout takes the pointer by reference
  // and clears it once the session is deleted. Without that, this line would unlock a freed
  // object.
  if (locked && session != nullptr) session->Unlock();
}

// The reads follow the order of the fields in the request body, so moving one shifts all that come
// after it. A connect carries a description; a reconnect does not and goes on with the session
// handle, which its caller reads.
void TZDBServerThread::ReadClientIdentity(TZDBServerRequestReader& Reader, bool WithDescription) {
  ClientVersion = Reader.ReadCurrency();
  FClientBuild = Reader.ReadInteger();
  FClientType = Reader.ReadString();
  FClientEncrypted = Reader.ReadBoolean();
  FClientProcessName = Reader.ReadString();
  FClientName = Reader.ReadString();
  if (WithDescription) FClientDescription = Reader.ReadString();
  FClientThreadID = Reader.ReadInteger();
  FClientUniqueID.clear();
}

// True means refused: the event is logged and the error reply is already written, so the caller
// just returns false to have the connection closed. FunctionCode only tells the log whether it was
// a connect or a reconnect.
bool TZDBServerThread::RefuseConnection(TZDBCommsRequest& Request, int32_t FunctionCode) {
  if (FEngineManager.GetEncryptedOnly() && !FClientEncrypted) {
    FEngineManager.LogServerEvent(2, FunctionCode, ZDB_ERROR_ENCRYPTION_REQUIRED, ZDB_MSG_ENCRYPTION_REQUIRED);
    WriteError(Request, ZDB_ERROR_ENCRYPTION_REQUIRED, ZDB_MSG_ENCRYPTION_REQUIRED, 0, 0);
    return true;
  }
  if (!FEngineManager.CheckAddress(FClientAddress)) {
    const String text = SubstituteArgs(ZDB_MSG_ADDRESS_BLOCKED, {FClientAddress});
    FEngineManager.LogServerEvent(2, FunctionCode, ZDB_ERROR_ADDRESS_BLOCKED, text);
    WriteError(Request, ZDB_ERROR_ADDRESS_BLOCKED, text, 0, 0);
    return true;
  }
  return false;
}

// The result tells HandleReceive whether to keep the connection after the reply. A second connect
// gets an error but returns true, because the session already running on this connection must go
// on.
bool TZDBServerThread::HandleConnect(TZDBCommsRequest& Request) {
  try {
    // A connection serves one session: a second connect would leave the first one orphaned.
    if (FSessionHandle.load() != 0) {
      WriteInvalidRequest(Request);
      return true;
    }
    TZDBServerRequestReader reader(Request.GetStream());
    ReadClientIdentity(reader, true);
    TraceRequest(Request, FClientName);
    FCommsManager->Encrypted = FClientEncrypted;
    if (RefuseConnection(Request, ZDB_EVENT_CONNECT)) return false;
    // The rest of the request body, after the identity fields, is left for the engine to read. The
    // session comes back locked, and the lock is kept until its handle, version and identifier
    // have been read for the reply.
    TZDBServerUserSessionManager* session = FEngineManager.ConnectServerSession(reader.GetStream(), *this);
    FClientUniqueID = session->GetUniqueID();
    Request.StartWriting(0);
    TZDBMemoryStream& reply = Request.GetStream();
    reply.WriteCurrency(FEngineManager.GetVersion());
    reply.WriteInteger(FEngineManager.GetBuildNumber());
    reply.WriteString(ZDB_CLIENT_TYPE);
    reply.WriteInteger(session->GetHandle());
    if (session->GetVersion().Raw >= kVersionUniqueID) reply.WriteString(FClientUniqueID);
    session->Unlock();
    return true;
  } catch (const std::exception& e) {
    FEngineManager.HandleServerException(e, ZDB_EVENT_CONNECT);
    WriteErrorReply(Request, e);
    return false;
  }
}

bool TZDBServerThread::HandleReconnect(TZDBCommsRequest& Request) {
  int32_t handle = 0;
  try {
    if (FSessionHandle.load() != 0) {
      WriteInvalidRequest(Request);
      return true;
    }
    TZDBServerRequestReader reader(Request.GetStream());
    ReadClientIdentity(reader, false);
    handle = reader.ReadInteger();
    // An older client does not send this field, so reading it unconditionally would run past what
    // its request contains.
    if (ClientVersion.Raw >= kVersionUniqueID) FClientUniqueID = reader.ReadString();
    TraceRequest(Request, IntToText(handle));
    FCommsManager->Encrypted = FClientEncrypted;
    if (RefuseConnection(Request, ZDB_EVENT_RECONNECT)) return false;
    // A client without a process name or thread ID is turned away before the engine is asked. It
    // gets the same session-not-present error as one whose handle is unknown, and the connection
    // closes after the reply.
    if (!FClientProcessName.empty() && FClientThreadID != 0 && FEngineManager.ReconnectServerSession(*this, handle)) {
      Request.StartWriting(0);
      return true;
    }
    const String text = SubstituteArgs(ZDB_MSG_SESSION_NOT_PRESENT, {IntToText(handle)});
    FEngineManager.LogServerEvent(2, ZDB_EVENT_RECONNECT, ZDB_ERROR_SESSION_NOT_PRESENT, text);
    WriteError(Request, ZDB_ERROR_SESSION_NOT_PRESENT, text, 0, 0);
    return false;
  } catch (const std::exception& e) {
    FEngineManager.HandleServerException(e, ZDB_EVENT_RECONNECT);
    WriteErrorReply(Request, e);
    return false;
  }
}

void TZDBServerThread::HandlePing(TZDBCommsRequest& Request) { TraceRequest(Request, String()); }

void TZDBServerThread::HandleLogin(TZDBCommsRequest& Request, TZDBServerUserSessionManager& Session) {
  TraceRequest(Request, String());
  TZDBServerRequestReader reader(Request.GetStream());
  bool allowed = true;
  String userName;
  String password;
  // The length is examined before the text is read, so an oversized or negative length never leads
  // to reading the string. A refused name also leaves the password unread.
  const int32_t nameLength = reader.PeekStringLength();
  if (nameLength < 0 || nameLength > ZDB_SERVER_MAX_LOGIN_TEXT) {
    allowed = false;
  } else {
    userName = reader.ReadString();
    const int32_t passwordLength = reader.PeekStringLength();
    if (passwordLength < 0 || passwordLength > ZDB_SERVER_MAX_LOGIN_TEXT)
      allowed = false;
    else
      password = reader.ReadString();
  }
  try {
    if (allowed) {
      // The application's login handler can withdraw permission through allowed. Its refusal and
      // an over-long text both end in the same LoginError, so the client cannot tell them apart.
      FEngineManager.DoSessionManagerLogin(userName, password, FClientProcessName, FClientThreadID, ClientVersion,
                                           FClientBuild, allowed);
    }
    if (!allowed) Session.LoginError(ZDB_DETAIL_LOGIN_NOT_ALLOWED);
    TZDBServerUserSessionManager* session = &Session;
    // The handler stays on the session after this request, and the session may later move to
    // another connection. It therefore looks up the thread at the time of the call instead of
    // capturing this one, and does nothing while the session is detached.
    Session.OnLogin = [session](bool& Handled, String& UserName, String& Password, bool& Continue) {
      if (TZDBServerThread* thread = session->GetThread())
        thread->DoLoginCallback(Handled, UserName, Password, Continue);
    };
    Session.Login(userName, password);
  } catch (...) {
    // The password is wiped on the failing path as well as on the normal one. The rethrow lets
    // HandleReceive release the session and write the error reply.
    ClearSecret(password);
    throw;
  }
  ClearSecret(password);
  Request.StartWriting(0);
}

void TZDBServerThread::HandleLogout(TZDBCommsRequest& Request, TZDBServerUserSessionManager*& Session) {
  TraceRequest(Request, String());
  // The order matters: log out while the session is still attached, then detach, which closes the
  // connection, then close and free. If a step throws, Session is still set, so HandleReceive can
  // unlock it.
  Session->Logout();
  Session->Disconnect();
  Session->Close();
  // HandleReceive took the session's lock, and after the delete there is no object left to unlock.
  // Freeing the session has to give the lock back.
  Session->SetReleaseLockOnFree(true);
  delete Session;
  Session = nullptr;
}

// ---- replies -----------------------------------------------------------------------------------------

void TZDBServerThread::WriteError(TZDBCommsRequest& Request, int32_t Code, const String& Msg, int32_t Line,
                                  int32_t Column) {
  Request.StartWriting(Code);
  TZDBMemoryStream& reply = Request.GetStream();
  reply.WriteString(Msg);
  // A 1.08 client has Raw 10800 and gets the message alone. Sending it the two extra integers
  // would add fields it does not expect.
  if (ClientVersion.Raw >= kVersionErrorPosition) {
    reply.WriteInteger(Line);
    reply.WriteInteger(Column);
  }
}

void TZDBServerThread::WriteErrorReply(TZDBCommsRequest& Request, const std::exception& E) {
  const TZDBErrorReply reply = ErrorReplyOf(E, true);
  WriteError(Request, reply.ErrorCode, reply.ErrorMsg, reply.ErrorLine, reply.ErrorColumn);
}

void TZDBServerThread::WriteInvalidRequest(TZDBCommsRequest& Request) {
  // Clients that read positions in error replies read them here too.
  WriteError(Request, ZDB_ERROR_INVALID_REQUEST, ZDB_MSG_INVALID_REQUEST, 0, 0);
}

void TZDBServerThread::TraceRequest(TZDBCommsRequest& Request, const String& Info) {
  if (!FEngineManager.Tracing) return;
  // The trace reads the frame that came in as the request.
  TZDBCommsTrace trace;
  trace.DateTime = CurrentTimestamp(false);
  trace.ElapsedTime = Request.ReceiveTime;
  trace.Compression = Request.ReadStream->Compression;
  trace.FunctionCode = Request.ReadStream->Code;
  // Marks the entry as a request, which has no result yet. The entry for a reply carries the
  // reply's own code here.
  trace.ResultCode = -1;
  trace.Size = Request.ReadStream->AlignedSize;
  trace.Info = Info;
  DoTrace(trace);
}

// ---- frame layer notifications -----------------------------------------------------------------------

void TZDBServerThread::DoTimeout(bool& StayConnected) { StayConnected = false; }
void TZDBServerThread::DoSendProgress(int32_t, int32_t) {}
void TZDBServerThread::DoReceiveProgress(int32_t, int32_t) {}

void TZDBServerThread::DoConnectionError(const String& Msg) {
  // The exception unwinds to the nearest handler in ClientExecute or CallbackReceive, and both
  // close the connection.
  throw EZDBException(ZDB_ERROR_CLIENT_CONNECTION_LOST, SubstituteArgs(ZDB_MSG_CLIENT_CONNECTION_LOST, {Msg}));
}

void TZDBServerThread::DoTrace(const TZDBCommsTrace& Trace) { FEngineManager.DoServerTrace(*this, Trace); }

// ---- callbacks ---------------------------------------------------------------------------------------

bool TZDBServerThread::CallbackReceive(std::unique_ptr<TZDBCommsRequest>& Request) {
  // Reads frames until the client's answer arrives. On true, Request holds that answer, ready for
  // reading; false means the thread was terminated or the connection was lost. The same Request
  // object is reused for each frame received meanwhile.
  while (!GetTerminated() && GetConnectionOpen()) {
    try {
      bool stayConnected = false;
      FCommsManager->Receive(Request, stayConnected);
      if (!stayConnected) {
        CloseConnection();
        break;
      }
      Request->StartReading();
      const int32_t code = Request->GetStream().Code;
      if (code == ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE || code == ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE) return true;
      // A request of the same client while it is being asked something: served at once on the same
      // session, which the request that made the callback holds.
      {
        TRestore<int32_t> keep(FClientRequestCode, FClientRequestCode);
        HandleReceive(*Request, true);
      }
      if (!GetConnectionOpen()) break;
      if (code != ZDB_REQUEST_PING) SendReply(*Request);
    } catch (...) {
      CloseConnection();
      break;
    }
  }
  return false;
}

bool TZDBServerThread::Callback(int32_t Code, const std::function<void(TZDBMemoryStream&)>& WriteBody,
                                const std::function<void(TZDBServerRequestReader&)>& ReadAnswer) {
  // Common path of the callbacks to the client. It uses a frame of its own from the pool, so the
  // request being served keeps its half-written reply. The thread then blocks until the answer
  // comes, even when ReadAnswer is null and the answer's body is ignored.
  if (!GetConnectionOpen()) return false;
  std::unique_ptr<TZDBCommsRequest> request = FCommsManager->GetNewRequest();
  bool answered = false;
  try {
    request->StartWriting(Code);
    WriteBody(request->GetStream());
    request->FinishWriting();
    FCommsManager->Send(*request);
    if (FEngineManager.Tracing) FCommsManager->TraceRequest(*request, String());
    answered = CallbackReceive(request);
    if (answered && ReadAnswer) {
      TZDBServerRequestReader reader(request->GetStream());
      ReadAnswer(reader);
    }
  } catch (...) {
    // A failure while writing, sending or reading the answer counts as no answer. Callers see only
    // false, never an exception from this block.
    answered = false;
  }
  // Nothing of a login exchange stays in the pooled frames.
  if (Code == ZDB_CALLBACK_LOGIN) {
    request->WriteStream->Reset();
    request->ReadStream->Reset();
  }
  FCommsManager->PutRequest(std::move(request));
  return answered;
}

void TZDBServerThread::DoLoginCallback(bool& Handled, String& UserName, String& Password, bool& Continue) {
  Handled = false;
  String name = UserName;
  bool go = Continue;
  // The password the session holds is never sent back to the client: it gets an empty one to fill in.
  const bool answered = Callback(
      ZDB_CALLBACK_LOGIN,
      [&](TZDBMemoryStream& Body) {
        Body.WriteString(name);
        Body.WriteString(String());
        Body.WriteBoolean(go);
      },
      [&](TZDBServerRequestReader& Answer) {
        // All four fields are read into locals before any output is changed. An answer that breaks
        // off or holds an over-long text throws during the reads, and the caller's name and
        // password stay as they were.
        const bool handled = Answer.ReadBoolean();
        String user = Answer.ReadString(ZDB_SERVER_MAX_LOGIN_TEXT);
        String password = Answer.ReadString(ZDB_SERVER_MAX_LOGIN_TEXT);
        const bool proceed = Answer.ReadBoolean();
        Handled = handled;
        UserName = std::move(user);
        ClearSecret(Password);
        Password = std::move(password);
        Continue = proceed;
      });
  // Without an answer the login must not go on, whatever Continue was on entry.
  if (!answered) {
    Handled = false;
    Continue = false;
  }
}

void TZDBServerThread::DoProgressCallback(int32_t PercentDone, bool& Continue) {
  bool go = false;
  const bool answered = Callback(
      ZDB_CALLBACK_PROGRESS, [&](TZDBMemoryStream& Body) { Body.WriteInteger(PercentDone); },
      [&](TZDBServerRequestReader& Answer) { go = Answer.ReadBoolean(); });
  // A lost connection counts as a request to stop. Only an answer that arrived and says true lets
  // the work continue, and the incoming value of Continue is not used.
  Continue = answered && go;
}

void TZDBServerThread::DoStatusMessageCallback(const String& StatusMessage) {
  Callback(ZDB_CALLBACK_STATUS_MESSAGE, [&](TZDBMemoryStream& Body) { Body.WriteString(StatusMessage); }, nullptr);
}

void TZDBServerThread::DoLogMessageCallback(const String& LogMessage) {
  Callback(ZDB_CALLBACK_LOG_MESSAGE, [&](TZDBMemoryStream& Body) { Body.WriteString(LogMessage); }, nullptr);
}

void TZDBServerThread::DoDebugNotificationCallback(int32_t SourceLine, const EZDBException* Exception,
                                                   bool& /*PauseOnException*/) {
  // The handlers signal the waiting request themselves once this returns.
  Callback(
      ZDB_CALLBACK_DEBUG_NOTIFICATION,
      [&](TZDBMemoryStream& Body) {
        Body.WriteInteger(SourceLine);
        if (Exception != nullptr) {
          Body.WriteInteger(Exception->GetErrorCode());
          Body.WriteString(Exception->GetErrorMsg());
          Body.WriteInteger(Exception->GetErrorLine());
          Body.WriteInteger(Exception->GetErrorColumn());
        } else {
          Body.WriteInteger(0);
        }
      },
      nullptr);
}

void TZDBServerThread::DoDebugCompletionCallback(bool Stopped) {
  Callback(ZDB_CALLBACK_DEBUG_COMPLETION, [&](TZDBMemoryStream& Body) { Body.WriteBoolean(Stopped); }, nullptr);
}

void TZDBServerThread::CallServerProcedure(const String& ProcedureName, TZDBParamValues& Params) {
  // The one procedure object of the connection carries the request's parameters to the application
  // and its output values back.
  TZDBServerEngineManagerProcedure& procedure = *FServerProcedure;
  procedure.Initialize(ProcedureName);
  // Initialize leaves the list empty and Assign copies only over existing items, so the request's
  // parameters (names, directions, types and values) go across in their stream form.
  TZDBMemoryStream copy(Params.GetCharacterSet());
  Params.Save(copy);
  // Save leaves the position at the end of what it wrote, so Load would find nothing without going
  // back to the start.
  copy.SetPosition(0);
  procedure.GetParamValues().Load(copy);
  FEngineManager.DoServerProcedure(procedure);
  // Params still has the items the request came with, so Assign can copy the application's output
  // values over them.
  Params.Assign(procedure.GetParamValues());
}

TZDBServerClientHandles& TZDBServerThread::GetClientHandles() {
  // Acquired without locking, because the request that asks for the handles already holds the
  // session's lock. If there is no session, the caller gets an emptied list, so nothing put into
  // it earlier can be found again.
  TZDBServerUserSessionManager* session = FEngineManager.AcquireServerSession(FSessionHandle.load(), false);
  if (session == nullptr) {
    FNoHandles.Clear();
    return FNoHandles;
  }
  return session->GetClientHandles();
}

bool TZDBServerThread::GetTracing() const { return FEngineManager.Tracing; }
String TZDBServerThread::GetServerName() const { return FEngineManager.Name; }
String TZDBServerThread::GetServerDescription() const { return FEngineManager.Description; }

void TZDBServerThread::TraceRequest(const String& Info) {
  // Has an effect only while HandleReceive is running a server request, which is when
  // FCurrentRequest is set.
  if (FCurrentRequest != nullptr) TraceRequest(*FCurrentRequest, Info);
}

}  // namespace zdb

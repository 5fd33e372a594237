// The server engine manager: start and stop, the listener, address checks, the session-table
// operations of server sessions, the dead-session check, the server log and the events.

#include "engine/local/zdbserver_engine.h"

#include <algorithm>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdbserver_thread.h"

namespace zdb {

namespace {

// Folds only the 26 ASCII capitals, so Q becomes q while an accented capital comes back unchanged.
// The result does not depend on the locale of the server.
char16_t LowerAscii(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C - u'A' + u'a') : C; }

String ExceptionText(const std::exception& E) {
  const TZDBErrorReply reply = ErrorReplyOf(E, false);
  return reply.ErrorMsg;
}

}  // namespace

// ---- TZDBServerEngineManager: life ---------------------------------------------------------------------

TZDBServerEngineManager::TZDBServerEngineManager()
    : FCommsSettings(GetSettings()),
      FServerSocket(std::make_unique<TZDBServerSocket>()),
      FDeadSessionTimer(std::make_unique<TZDBThreadTimer>()),
      FJobTimer(std::make_unique<TZDBThreadTimer>()) {}

// Frees in the order of dependence: the server is stopped, the last jobs end, the system sessions
// those jobs use go, and then the timers and the socket.
TZDBServerEngineManager::~TZDBServerEngineManager() {
  try {
    Close();
  } catch (...) {
  }
  // Jobs a stop left running (cancelled) use this object until they end.
  WaitForRunningJobs(-1);
  // These two do nothing after a complete Close, which has already emptied both pointers. They
  // matter when Close left the sessions in place for a job that was still running.
  FreeSystemSession(FJobSessionManager);
  FreeSystemSession(FLogSessionManager);
  // The timers and the socket stop their threads before anything they use goes.
  FJobTimer.reset();
  FDeadSessionTimer.reset();
  FServerSocket.reset();
}

String TZDBServerEngineManager::GetProcessName() const {
  return GetEnvironment().GetComputerName() + u":" + IntToText(GetEnvironment().GetProcessID());
}

std::unique_ptr<TZDBServerSystemSessionManager> TZDBServerEngineManager::NewSystemSession(
    const String& SessionName, const String& SessionDescription) {
  auto session = std::make_unique<TZDBServerSystemSessionManager>(*this, false, false);
  // When Open or the login raises, the unique_ptr frees the half-made session and the caller's
  // field is not assigned, so it never points to a session that is not logged in.
  session->Open(GetProcessName(), SessionName, SessionDescription);
  session->LoginSystemUser();
  return session;
}

// Accepts an empty pointer, so it can be called again for a session already freed. Errors of
// logout and close are dropped, because the session is freed in any case.
void TZDBServerEngineManager::FreeSystemSession(std::unique_ptr<TZDBServerSystemSessionManager>& Session) {
  if (Session == nullptr) return;
  try {
    Session->LogoutSystemUser();
    Session->Close();
  } catch (...) {
  }
  Session.reset();
}

// The order matters: the log session comes first so that later steps can log, and the job session
// comes before ScheduleJobs, which works with it. The timers start last, when everything their
// handlers use exists.
void TZDBServerEngineManager::InternalOpen() {
  TZDBEngineManager::InternalOpen();
  FLogSessionManager = NewSystemSession(u"LogManager", u"Log Manager Session");
  FJobSessionManager = NewSystemSession(u"JobManager", u"Job Manager Session");
  // True marks the pass made at startup; the passes of the job timer give false.
  ScheduleJobs(true);
  StartListening();
  FDeadSessionTimer->SetOnTimer([this](TZDBThreadTimer*) { CheckDeadSessions(); });
  // The interval is raised to at least one second before the cast, as a negative value would turn
  // into a huge unsigned one. 30 gives 30000 ms, while 0 or -5 gives 1000 ms.
  FDeadSessionTimer->SetInterval(static_cast<uint32_t>(std::max(1, DeadSessionInterval)) * 1000u);
  FDeadSessionTimer->SetEnabled(true);
  FJobTimer->SetOnTimer([this](TZDBThreadTimer*) { ScheduleJobs(false); });
  FJobTimer->SetInterval(JobTimerInterval);
  FJobTimer->SetEnabled(true);
}

// The job timer goes off first so that no new scheduling pass begins while running jobs are waited
// for. The listener closes before the user sessions are freed, because connection threads work
// with those sessions.
void TZDBServerEngineManager::InternalClose() {
  FJobTimer->SetEnabled(false);
  // The job session is missing when an opening failed before it was made, and then there are no
  // jobs to wait for.
  if (FJobSessionManager != nullptr) WaitForJobs();
  FDeadSessionTimer->SetEnabled(false);
  StopListening();
  FreeUserSessions();
  // A job that did not stop in time still uses its own session, the job-manager session and the log:
  // they stay until it ends (the destructor waits for it).
  if (GetRunningJobs() == 0) {
    FreeSystemSession(FJobSessionManager);
    FreeSystemSession(FLogSessionManager);
    TZDBEngineManager::InternalClose();
  }
}

// Each round looks for one user session, leaves the table loop, then locks and frees that session.
// The search starts again from handle 0, because freeing a session changes the table being walked.
void TZDBServerEngineManager::FreeUserSessions() {
  for (;;) {
    int32_t handle = 0;
    TZDBEngineSessionManager* found = nullptr;
    TZDBServerUserSessionManager* session = nullptr;
    BeginSessionManagerLoop();
    while (NextSessionManager(handle, found, 0, false, 1, 0)) {
      // The table also holds sessions of other kinds. The cast gives null for them and the walk
      // goes on.
      session = dynamic_cast<TZDBServerUserSessionManager*>(found);
      if (session != nullptr) break;
    }
    // The loop is ended before Lock is called, so that a long wait for a busy session does not
    // happen inside it.
    EndSessionManagerLoop();
    if (session == nullptr) return;
    try {
      // FreeLockedSession needs the lock to be held by this thread.
      session->Lock(static_cast<int32_t>(SessionWaitCount), SessionWaitTime);
    } catch (const std::exception& e) {
      HandleServerException(e, ZDB_EVENT_REMOVE);
      // Held by a thread that never let go: leave it to the engine's own clean-up.
      return;
    }
    try {
      session->Disconnect();
      session->Close();
    } catch (const std::exception& e) {
      HandleServerException(e, ZDB_EVENT_REMOVE);
    }
    // Freed even when disconnecting or closing failed. If it stayed in the table, the next round
    // would find the same session again and the loop would not end.
    FreeLockedSession(session);
  }
}

// Does nothing when the socket is already open. Address, port and cache size are copied to the
// socket here, so later changes to those fields wait for the next start.
void TZDBServerEngineManager::StartListening() {
  if (FServerSocket->GetOpened()) return;
  try {
    FServerSocket->SetAddress(Address);
    FServerSocket->SetPort(Port);
    // Clients wait for every reply and may send two frames in a row: none may wait for an ACK.
    FServerSocket->NoDelay = true;
    FServerSocket->SetThreadCacheSize(ThreadCacheSize);
    // Called for a new connection. The client socket moves into the connection thread, and the
    // thread is handed back through SocketThread, so the socket wrapper owns it afterwards. The
    // lambda holds this object, which therefore has to outlive the server socket.
    FServerSocket->GetSocketWrapper().OnGetThread =
        [this](TZDBServerSocketWrapper*, std::unique_ptr<TZDBServerClientSocketWrapper>& ClientSocket,
               std::unique_ptr<TZDBServerClientThread>& SocketThread) {
          auto thread = std::make_unique<TZDBServerThread>(*this, std::move(ClientSocket));
          thread->SetPriority(tpLower);
          SocketThread = std::move(thread);
        };
    // Opened only after the thread handler is set, because a client may connect at once.
    FServerSocket->Open();
  } catch (const std::exception& e) {
    const String text = SubstituteArgs(ZDB_MSG_CANNOT_START, {ZDB_SUBJECT_PRODUCT, ZDB_SUBJECT_SERVER, ExceptionText(e)});
    // Logged before raising, so the reason is in the server log even if the caller drops the
    // exception.
    LogServerEvent(2, ZDB_EVENT_START_SERVER, ZDB_ERROR_SERVER_START_STOP, text);
    throw EZDBException(ZDB_ERROR_SERVER_START_STOP, text);
  }
  // The start time is stored before the listening flag. GetUpTime reads the flag first, so it
  // cannot see the flag set together with the start time of an earlier run.
  FStartTime.store(CurrentTimestamp(false));
  FListening.store(true);
  LogServerEvent(0, ZDB_EVENT_START_SERVER, 0, u"");
}

void TZDBServerEngineManager::StopListening() {
  if (!FServerSocket->GetOpened()) return;
  try {
    // Cleared before the socket closes, so up time reads -1 and the port reads 0 while the
    // connections are still being ended.
    FListening.store(false);
    FServerSocket->Close();
  } catch (const std::exception& e) {
    const String text = SubstituteArgs(ZDB_MSG_CANNOT_STOP, {ZDB_SUBJECT_PRODUCT, ZDB_SUBJECT_SERVER, ExceptionText(e)});
    LogServerEvent(2, ZDB_EVENT_STOP_SERVER, ZDB_ERROR_SERVER_START_STOP, text);
    throw EZDBException(ZDB_ERROR_SERVER_START_STOP, text);
  }
  LogServerEvent(0, ZDB_EVENT_STOP_SERVER, 0, u"");
}

int64_t TZDBServerEngineManager::GetUpTime() const {
  if (!FListening.load()) return -1;
  // Timestamps are in milliseconds and the division drops the fraction: 61999 ms gives 61 seconds.
  return (CurrentTimestamp(false) - FStartTime.load()) / 1000;
}

int32_t TZDBServerEngineManager::GetListeningPort() const {
  if (!FListening.load()) return 0;
  try {
    // Asks the socket and not the Port field, which may be 0. The socket may close between the
    // flag test and this call; that error also gives 0.
    return FServerSocket->GetSocketWrapper().GetLocalPort();
  } catch (...) {
    return 0;
  }
}

// ---- settings ------------------------------------------------------------------------------------------

std::vector<String> TZDBServerEngineManager::GetAuthorizedAddresses() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  // The copy is made under the lock, so the caller can walk it while another thread sets a new
  // list.
  return FAuthorizedAddresses;
}

void TZDBServerEngineManager::SetAuthorizedAddresses(std::vector<String> Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  // A check sees either the old list or the new one, never a mixture. The two lists are set
  // separately, though, so a check made between two calls can pair a new authorized list with the
  // old blocked one.
  FAuthorizedAddresses = std::move(Value);
}

std::vector<String> TZDBServerEngineManager::GetBlockedAddresses() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FBlockedAddresses;
}

void TZDBServerEngineManager::SetBlockedAddresses(std::vector<String> Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FBlockedAddresses = std::move(Value);
}

// ---- address checks ------------------------------------------------------------------------------------

bool TZDBServerEngineManager::MaskMatches(StringView Mask, StringView Text) {
  // Iterative wildcard match: a star remembers where to resume when a later literal fails.
  size_t m = 0;
  size_t t = 0;
  size_t starMask = StringView::npos;
  size_t starText = 0;
  // Example with mask a*b and text acbb: a matches, the star first stands for nothing, b fails
  // against c, and the star grows to take c. Then b matches but one character is left, so the star
  // grows once more and the last b matches: true. For acbd the text ends with the b of the mask
  // still open: false.
  while (t < Text.size()) {
    if (m < Mask.size() && Mask[m] == u'*') {
      // The star is first tried as an empty run: the mask moves past it and the text stays where
      // it is. A later star replaces the remembered one, which is enough, since lengthening an
      // earlier star could not match anything the later one cannot.
      starMask = m++;
      starText = t;
    } else if (m < Mask.size() && LowerAscii(Mask[m]) == LowerAscii(Text[t])) {
      ++m;
      ++t;
    } else if (starMask != StringView::npos) {
      // Starts again just after the star, which now covers one more character of the text.
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == u'*') ++m;
  // Once the text is used up, only stars may remain in the mask. An empty mask therefore matches
  // only an empty text.
  return m == Mask.size();
}

String TZDBServerEngineManager::NormalizeAddress(StringView RemoteAddress) {
  // An IPv4 peer seen through an IPv6 socket: the masks are written for a.b.c.d.
  static constexpr char16_t kMapped[] = u"::ffff:";
  constexpr size_t kMappedLength = 7;
  String address(RemoteAddress);
  // Strictly longer, so that something follows the prefix and the loop below stays inside the
  // string.
  if (address.size() > kMappedLength) {
    bool mapped = true;
    for (size_t i = 0; i < kMappedLength; ++i) {
      if (LowerAscii(address[i]) != kMapped[i]) {
        mapped = false;
        break;
      }
    }
    // The dot tells a mapped IPv4 address from other addresses with the same beginning:
    // ::ffff:a.b.c.d becomes a.b.c.d, while ::ffff:1:2 stays as it is.
    if (mapped && address.find(u'.', kMappedLength) != String::npos) address.erase(0, kMappedLength);
  }
  return address;
}

bool TZDBServerEngineManager::CheckAddress(const String& RemoteAddress) const {
  const String address = NormalizeAddress(RemoteAddress);
  std::lock_guard<std::mutex> lock(FSettingsLock);
  // An empty authorized list admits nobody, as any_of over nothing is false. An empty blocked list
  // refuses nobody. An address matched by both lists is refused.
  const bool authorized = std::any_of(FAuthorizedAddresses.begin(), FAuthorizedAddresses.end(),
                                      [&](const String& Mask) { return MaskMatches(Mask, address); });
  if (!authorized) return false;
  return std::none_of(FBlockedAddresses.begin(), FBlockedAddresses.end(),
                      [&](const String& Mask) { return MaskMatches(Mask, address); });
}

// ---- the server log ------------------------------------------------------------------------------------

void TZDBServerEngineManager::LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                                             StringView EventDescription) {
  // The section is left by hand below, so no exception may escape between the two calls; the
  // catch-all sees to that.
  FLogSection.Enter();
  try {
    if (FLogSessionManager != nullptr) {
      FLogSessionManager->WriteLogEvent(static_cast<TZDBLogCategory>(EventCategory), EventFunctionCode,
                                        EventDescription, EventErrorCode);
    }
  } catch (...) {
    // The server goes on when its log cannot take an event.
  }
  FLogSection.Leave();
}

// Writes the exception as an error event, category 2, with the code and message ErrorReplyOf finds
// for it. It does not raise, so it can be called from catch blocks and timer handlers.
void TZDBServerEngineManager::HandleServerException(const std::exception& E, int32_t FunctionCode) {
  const TZDBErrorReply reply = ErrorReplyOf(E, false);
  LogServerEvent(2, FunctionCode, reply.ErrorCode, reply.ErrorMsg);
}

// ---- sessions ------------------------------------------------------------------------------------------

TZDBServerUserSessionManager* TZDBServerEngineManager::ConnectServerSession(TZDBMemoryStream& Settings,
                                                                            TZDBServerThread& SessionThread) {
  auto session = std::make_unique<TZDBServerUserSessionManager>(*this, true, true);
  try {
    // The values are read in the order the client wrote them. Moving one read would shift the
    // meaning of all that follow.
    TZDBServerRequestReader reader(Settings);
    session->KeepTablesOpen = reader.ReadBoolean();
    const uint8_t protocol = reader.ReadByte();
    // Checked before the cast, so the session cannot be given a lock protocol outside the
    // enumeration.
    if (protocol > rpOptimistic) TZDBServerRequestReader::Invalid();
    session->RowLockProtocol = static_cast<TZDBRowLockProtocol>(protocol);
    session->RowLockRetries = reader.ReadInteger();
    session->RowLockWait = reader.ReadInteger();
    session->DetectRowChanges = reader.ReadBoolean();
    session->FlushWrites = reader.ReadBoolean();
    session->SetProgressInterval(reader.ReadLongWord());
    // Read only for clients new enough to send it; for an older client there is no such value in
    // the stream.
    if (SessionThread.ClientAtLeast(20100)) session->SetODBCVersion(reader.ReadInteger());
    session->Open(SessionThread.GetClientProcessName(), SessionThread.GetClientName(),
                  SessionThread.GetClientDescription());
    session->Connect(SessionThread);
  } catch (...) {
    // Errors of this clean-up are dropped so that the throw below passes on the failure that
    // caused it.
    try {
      session->Disconnect();
      session->Close();
    } catch (...) {
    }
    // The thread must not keep the handle of a session that is about to be freed.
    SessionThread.SetSessionHandle(0);
    // The unique_ptr deletes the session as the exception leaves, and its lock has to go with it.
    session->SetReleaseLockOnFree(true);
    throw;
  }
  return session.release();
}

TZDBServerUserSessionManager* TZDBServerEngineManager::AcquireServerSession(int32_t Handle, bool AcquireLock) {
  if (Handle == 0) return nullptr;
  TZDBEngineSessionManager* found = nullptr;
  // The false asks for a busy session to be waited for and not cancelled, unlike the reconnect and
  // remove operations.
  if (!FindSessionManager(Handle, found, AcquireLock, SessionWaitCount, SessionWaitTime, false, u"", u"", u"", 0))
    return nullptr;
  auto* session = dynamic_cast<TZDBServerUserSessionManager*>(found);
  // The handle named a session of another kind. The caller gets null and could not unlock it, so
  // it is unlocked here.
  if (session == nullptr && AcquireLock) found->Unlock();
  return session;
}

bool TZDBServerEngineManager::ReconnectServerSession(TZDBServerThread& SessionThread, int32_t Handle) {
  if (Handle == 0) return false;
  const bool byUniqueID = !SessionThread.GetClientUniqueID().empty();
  // Without the unique identifier the client can only name the session by values other clients may
  // know: refused unless the site allows it.
  if (!byUniqueID && !AllowLegacyReconnect) return false;
  TZDBEngineSessionManager* found = nullptr;
  // Passing true cancels a request still running for the old connection, since the client has come
  // back on a new one. The process name, session name and thread identifier are compared only when
  // there is no unique identifier.
  const bool located =
      byUniqueID ? FindSessionManager(Handle, found, true, SessionWaitCount, SessionWaitTime, true,
                                      SessionThread.GetClientUniqueID(), u"", u"", 0)
                 : FindSessionManager(Handle, found, true, SessionWaitCount, SessionWaitTime, true, u"",
                                      SessionThread.GetClientProcessName(), SessionThread.GetClientName(),
                                      SessionThread.GetClientThreadID());
  if (!located) return false;
  auto* session = dynamic_cast<TZDBServerUserSessionManager*>(found);
  if (session == nullptr) {
    found->Unlock();
    return false;
  }
  try {
    // The session stays locked while it is attached to the new thread, and both ways out release
    // it.
    session->Connect(SessionThread);
  } catch (...) {
    session->Unlock();
    throw;
  }
  session->Unlock();
  return true;
}

void TZDBServerEngineManager::FreeLockedSession(TZDBServerUserSessionManager* Session) {
  Session->SetReleaseLockOnFree(true);
  delete Session;
}

void TZDBServerEngineManager::RemoveLockedSession(TZDBServerUserSessionManager* Session, bool Disconnect) {
  std::exception_ptr failure;
  try {
    // Logout has its own try block, so a failure here still lets the session be closed and freed.
    Session->Logout();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (Disconnect) Session->Disconnect();
    Session->Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Freed before the failure is raised, so the caller must not use the pointer again even when
  // this method throws.
  FreeLockedSession(Session);
  if (failure) std::rethrow_exception(failure);
}

bool TZDBServerEngineManager::DisconnectServerSession(int32_t Handle, TZDBServerThread* OnlyThread) {
  if (Handle == 0) return false;
  bool result = false;
  try {
    TZDBEngineSessionManager* found = nullptr;
    // A connection thread that ends detaches the session only if it still serves it. A reconnect may
    // have moved the session to another connection, busy with a request: that one is waited for,
    // never cancelled, as cancelling would close the connection the client has just made.
    const bool cancelBusy = OnlyThread == nullptr;
    if (!FindSessionManager(Handle, found, true, SessionWaitCount, SessionWaitTime, cancelBusy, u"", u"", u"", 0))
      return false;
    auto* session = dynamic_cast<TZDBServerUserSessionManager*>(found);
    // Tested while the session is locked, so a reconnect cannot move it to another thread between
    // this test and the Disconnect below.
    if (session == nullptr || (OnlyThread != nullptr && session->GetThread() != OnlyThread)) {
      found->Unlock();
      return false;
    }
    // Set before the work: an error from here on is logged and the result is still true, as the
    // session was found.
    result = true;
    try {
      session->Disconnect();
    } catch (...) {
      // A logged-in session is kept even after a failed detach, so its client may still reconnect
      // to it.
      if (session->GetLoggedIn()) session->Unlock();
      else FreeLockedSession(session);
      throw;
    }
    // A session with a login stays in the table without a connection, until its client reconnects
    // or it is removed, for instance by CheckDeadSessions.
    if (session->GetLoggedIn()) {
      session->Unlock();
    } else {
      try {
        session->Close();
      } catch (...) {
        FreeLockedSession(session);
        throw;
      }
      FreeLockedSession(session);
    }
  } catch (const std::exception& e) {
    HandleServerException(e, ZDB_EVENT_DISCONNECT);
  }
  return result;
}

bool TZDBServerEngineManager::RemoveServerSession(int32_t Handle) {
  if (Handle == 0) return false;
  bool result = false;
  try {
    TZDBEngineSessionManager* found = nullptr;
    if (!FindSessionManager(Handle, found, true, SessionWaitCount, SessionWaitTime, true, u"", u"", u"", 0))
      return false;
    auto* session = dynamic_cast<TZDBServerUserSessionManager*>(found);
    if (session == nullptr) {
      found->Unlock();
      return false;
    }
    result = true;
    // Frees the session even when it raises, so the true result stands after a logged error.
    RemoveLockedSession(session, true);
  } catch (const std::exception& e) {
    HandleServerException(e, ZDB_EVENT_REMOVE);
  }
  return result;
}

void TZDBServerEngineManager::CheckDeadSessions() {
  // A session busy for longer than the lock tries (a long request) abandons a pass; a few fresh passes
  // are tried, then the check waits for its next turn instead of holding its thread (and a stop).
  constexpr int32_t kMaxAbandonedPasses = 3;
  int32_t abandoned = 0;
  bool removed = true;
  // A removal ends the pass and the walk begins again at handle 0 with a fresh count. The method
  // ends after a pass that removed nothing, or after too many abandoned ones.
  while (removed) {
    removed = false;
    int32_t dead = 0;
    int32_t handle = 0;
    try {
      for (;;) {
        TZDBEngineSessionManager* found = nullptr;
        // The session found comes back locked, so each path below has to unlock or free it. When
        // the lock cannot be had in time this raises, and the outer catch counts an abandoned
        // pass.
        if (!NextSessionManager(handle, found, 0, true, DeadSessionWaitCount, SessionWaitTime)) break;
        auto* session = dynamic_cast<TZDBServerUserSessionManager*>(found);
        if (session == nullptr) {
          found->Unlock();
          continue;
        }
        bool remove = false;
        try {
          if (!session->GetConnected()) {
            ++dead;
            const int32_t expiration = GetDeadSessionExpiration();
            const int64_t age = (CurrentTimestamp(false) - session->GetLastConnected()) / 1000;
            // With the defaults of 64 sessions and 300 seconds, the 65th dead session met in a
            // pass is removed whatever its age, and one of the first 64 goes at 301 seconds but
            // not at 300. An expiration of 0 or less leaves only the limit on the number.
            remove = dead > GetMaxDeadSessions() || (expiration > 0 && age > expiration);
          }
        } catch (const std::exception& e) {
          HandleServerException(e, ZDB_EVENT_CHECK_DEAD_SESSIONS);
        }
        if (!remove) {
          session->Unlock();
          continue;
        }
        try {
          // False skips Disconnect, because only sessions found without a connection get this far.
          RemoveLockedSession(session, false);
        } catch (const std::exception& e) {
          HandleServerException(e, ZDB_EVENT_REMOVE);
        }
        removed = true;
        break;
      }
    } catch (const std::exception& e) {
      // A session that could not be locked in time: a fresh pass.
      HandleServerException(e, ZDB_EVENT_CHECK_DEAD_SESSIONS);
      // The count runs over the whole call and is not reset by a removal, so the third failure
      // ends the check.
      if (++abandoned >= kMaxAbandonedPasses) return;
      removed = true;
    }
  }
}

int32_t TZDBServerEngineManager::GetSessionCount() {
  int32_t count = 0;
  BeginSessionManagerLoop();
  int32_t handle = 0;
  TZDBEngineSessionManager* found = nullptr;
  // Sessions are visited without being locked, so counting does not wait for a busy session. The
  // result is a snapshot that may be out of date as soon as it is returned.
  while (NextSessionManager(handle, found, 0, false, 1, 0)) {
    if (dynamic_cast<TZDBServerUserSessionManager*>(found) != nullptr) ++count;
  }
  EndSessionManagerLoop();
  return count;
}

int32_t TZDBServerEngineManager::GetConnectedSessionCount() {
  int32_t count = 0;
  BeginSessionManagerLoop();
  int32_t handle = 0;
  TZDBEngineSessionManager* found = nullptr;
  while (NextSessionManager(handle, found, 0, false, 1, 0)) {
    auto* session = dynamic_cast<TZDBServerUserSessionManager*>(found);
    if (session != nullptr && session->GetConnected()) ++count;
  }
  EndSessionManagerLoop();
  return count;
}

// ---- events --------------------------------------------------------------------------------------------

void TZDBServerEngineManager::DoSessionManagerEvent(TZDBServerSessionManagerEventType EventType,
                                                    TZDBServerSessionManager& SessionManager) {
  // Calling an empty std::function raises an exception, so the event is tested first, here and in
  // the methods below.
  if (OnSessionManagerEvent) OnSessionManagerEvent(EventType, SessionManager);
}

void TZDBServerEngineManager::DoSessionManagerLogin(const String& UserName, const String& UserPassword,
                                                    const String& ProcessName, int32_t ThreadID, Currency ReleaseNumber,
                                                    int32_t BuildNumber, bool& AllowLogin) {
  // AllowLogin goes by reference, so the handler can change the decision. Without a handler the
  // caller's value stands.
  if (OnSessionManagerLoginEvent)
    OnSessionManagerLoginEvent(UserName, UserPassword, ProcessName, ThreadID, ReleaseNumber, BuildNumber, AllowLogin);
}

void TZDBServerEngineManager::DoServerProcedure(TZDBServerEngineManagerProcedure& ServerProcedure) {
  if (OnServerEngineManagerProcedureEvent) OnServerEngineManagerProcedureEvent(ServerProcedure);
}

void TZDBServerEngineManager::DoServerTrace(TZDBServerThread& Thread, const TZDBCommsTrace& Trace) {
  // Returns before the client's details are gathered, so an unset trace event costs only this
  // test.
  if (!OnServerEngineManagerTraceEvent) return;
  OnServerEngineManagerTraceEvent(Thread.GetClientVersion(), Thread.GetClientBuild(), Thread.GetClientType(),
                                  Thread.GetClientAddress(), Thread.GetClientProcessName(), Thread.GetClientName(),
                                  Thread.GetClientDescription(), Thread.GetClientThreadID(), Thread.GetClientEncrypted(),
                                  Trace);
}

}  // namespace zdb

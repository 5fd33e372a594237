/*
 * Accepts connections and runs each one on a connection thread, reusing idle threads where it can.
 * Accept wraps the descriptor and passes it to GetThread, which stores the thread in FOwned with
 * Adopt before the thread may run. Execute then registers the thread, runs ClientExecute, closes
 * the connection and unregisters, which moves the thread to the idle stack or lets it end.
 * FThreadsSection guards the ownership map and the busy count, while FDisconnecting changes what
 * Accept and UnregisterThread do during a stop. FLive keeps the server in memory until the last
 * connection thread has finished with it.
 */
#include "engine/client/zdbsocket_server.h"

#include <vector>

#include "engine/foundation/zdbenv.h"
#include "platform/socket.h"

namespace zdb {

namespace {

// The section's writers wait this long between attempts.
constexpr uint32_t kSectionWait = 1;

// Holds the section for writing during a scope, so early returns and exceptions release it too.
class TWriteSection {
 public:
  explicit TWriteSection(TZDBReadWriteSection& Section) : FSection(Section) { FSection.BeginWrite(kSectionWait); }
  ~TWriteSection() { FSection.EndWrite(); }
  TWriteSection(const TWriteSection&) = delete;
  TWriteSection& operator=(const TWriteSection&) = delete;

 private:
  TZDBReadWriteSection& FSection;
};

// The reading counterpart, for code that looks at FOwned or FNumThreads without changing them.
class TReadSection {
 public:
  explicit TReadSection(TZDBReadWriteSection& Section) : FSection(Section) { FSection.BeginRead(kSectionWait); }
  ~TReadSection() { FSection.EndRead(); }
  TReadSection(const TReadSection&) = delete;
  TReadSection& operator=(const TReadSection&) = delete;

 private:
  TZDBReadWriteSection& FSection;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZDBServerClientSocketWrapper

TZDBServerClientSocketWrapper::TZDBServerClientSocketWrapper(int32_t Socket, TZDBServerSocketWrapper* ServerSocketWrapper)
    : TZDBSocketWrapper(Socket), FServerSocketWrapper(ServerSocketWrapper) {
  // Paired with the fetch_sub in the destructor, so a wrapper counts for as long as it exists,
  // even after its connection has closed.
  if (FServerSocketWrapper != nullptr) FServerSocketWrapper->FNumConnections.fetch_add(1);
  if (Socket != -1) DoSocketEvent(this, seConnect);
}

TZDBServerClientSocketWrapper::~TZDBServerClientSocketWrapper() {
  {
    TZDBSectionLock lock(SocketLock);
    if (FSocket.load() != -1) CloseDescriptor();
  }
  if (FServerSocketWrapper != nullptr) FServerSocketWrapper->FNumConnections.fetch_sub(1);
}

// ---------------------------------------------------------------------------------------------
// TZDBServerAcceptThread

TZDBServerAcceptThread::TZDBServerAcceptThread(bool CreateSuspended, TZDBServerSocketWrapper* ASocketWrapper)
    : TZDBThread(true), FServerSocketWrapper(ASocketWrapper) {
  // The base is always created suspended, so Execute cannot start before FServerSocketWrapper is
  // set.
  if (!CreateSuspended) Resume();
}

// Waits here, not in the base, because Execute uses this class's members and they are gone once
// this destructor ends.
TZDBServerAcceptThread::~TZDBServerAcceptThread() { TerminateAndWait(); }

void TZDBServerAcceptThread::Execute() {
  while (!GetTerminated()) {
    // A failing accept (no descriptors left, say) must not spin the processor.
    if (FServerSocketWrapper->Accept() == -1 && !GetTerminated()) SleepMilliseconds(10);
  }
}

// ---------------------------------------------------------------------------------------------
// TZDBServerClientThread

TZDBServerClientThread::TZDBServerClientThread(bool CreateSuspended,
                                               std::unique_ptr<TZDBServerClientSocketWrapper> ASocketWrapper)
    : TZDBThread(true) {
  // Read before the wrapper is moved away below.
  if (ASocketWrapper != nullptr) FServerSocketWrapper = ASocketWrapper->GetServerSocketWrapper();
  if (FServerSocketWrapper != nullptr) FServerSocketWrapper->ThreadCreated();
  AttachConnection(std::move(ASocketWrapper));
  if (!CreateSuspended) Resume();
}

TZDBServerClientThread::~TZDBServerClientThread() {
  TerminateAndWait();
  {
    // The wrapper goes before ThreadGone is called, because its destructor still lowers the
    // server's connection count.
    std::lock_guard<std::mutex> lock(FClientLock);
    FClientSocketWrapper.reset();
  }
  // The last use of the server: it may be freed as soon as it has been told.
  if (FServerSocketWrapper != nullptr) FServerSocketWrapper->ThreadGone();
}

void TZDBServerClientThread::AttachConnection(std::unique_ptr<TZDBServerClientSocketWrapper> ASocketWrapper) {
  TZDBServerClientSocketWrapper* wrapper = nullptr;
  {
    // The lock covers the pointer swap alone. A connect handler that terminates this thread takes
    // the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(FClientLock);
    FClientSocketWrapper = std::move(ASocketWrapper);
    wrapper = FClientSocketWrapper.get();
  }
  if (wrapper != nullptr) {
    wrapper->SetOnSocketEvent([this](TZDBSocketWrapper*, TZDBSocketWrapper*, TZDBSocketEvent SocketEvent) {
      DoSocketEvent(SocketEvent);
    });
    wrapper->SetOnErrorEvent([this](TZDBSocketWrapper*, TZDBSocketWrapper*, TZDBSocketError Error, int32_t& ErrorCode) {
      DoErrorEvent(Error, ErrorCode);
    });
    // The wrapper reported its connection before anyone listened: the server hears of it now.
    try {
      if (wrapper->GetConnected()) DoSocketEvent(seConnect);
    } catch (...) {
    }
  }
  // For the first connection FNewThread is still true and Execute skips its wait, so no signal is
  // needed. For a reused thread this signal is what ends the wait.
  if (!FNewThread.load()) FEvent.Signal();
}

void TZDBServerClientThread::DoSocketEvent(TZDBSocketEvent SocketEvent) {
  if (FServerSocketWrapper == nullptr) return;
  if (SocketEvent == seConnect) FServerSocketWrapper->DoClientConnect(GetClientSocketWrapper());
  if (SocketEvent == seDisconnect) FServerSocketWrapper->DoClientDisconnect(GetClientSocketWrapper());
}

void TZDBServerClientThread::DoErrorEvent(TZDBSocketError Error, int32_t& ErrorCode) {
  if (FServerSocketWrapper != nullptr) FServerSocketWrapper->DoClientError(GetClientSocketWrapper(), Error, ErrorCode);
}

void TZDBServerClientThread::Terminate() {
  // The flag comes first, so that whichever wait ends below, the blocked receive or FEvent, the
  // loop in Execute finds it set.
  TZDBThread::Terminate();
  {
    std::lock_guard<std::mutex> lock(FClientLock);
    if (FClientSocketWrapper != nullptr && FClientSocketWrapper->GetConnected()) {
      // Shut down first: a receive blocked on the connection holds its lock until it returns.
      FClientSocketWrapper->Shutdown();
      try {
        FClientSocketWrapper->Disconnect();
      } catch (...) {
      }
    }
  }
  // An idle thread waits without a time limit and has no connection to shut down, so this is what
  // lets it end.
  FEvent.Signal();
}

void TZDBServerClientThread::CloseConnection() {
  std::unique_ptr<TZDBServerClientSocketWrapper> wrapper;
  {
    std::lock_guard<std::mutex> lock(FClientLock);
    // Taken out under the lock but closed outside it, so Terminate on another thread finds either
    // the wrapper or null and is not held up by the disconnect.
    wrapper = std::move(FClientSocketWrapper);
  }
  if (wrapper == nullptr) return;
  try {
    wrapper->Disconnect();
  } catch (...) {
  }
}

void TZDBServerClientThread::Execute() {
  TZDBServerSocketWrapper* server = FServerSocketWrapper;
  if (server == nullptr) return;
  try {
    server->DoThreadStart(this);
    while (!GetTerminated()) {
      if (FNewThread.load())
        FNewThread.store(false);
      else
        FEvent.WaitFor(TZDBEvent::Infinite);
      // Terminate signals the same event as a new connection does, so the flag is tested again
      // after waking.
      if (GetTerminated()) break;
      if (GetClientSocketWrapper() == nullptr) continue;
      server->RegisterThread(this);
      // An exception from one connection's work stops here; the thread still closes the
      // connection, unregisters and can serve another.
      try {
        ClientExecute();
      } catch (...) {
      }
      // Must come before UnregisterThread. Once on the idle stack the thread can be given its next
      // connection at once, and a later close would hit that one.
      CloseConnection();
      server->UnregisterThread(this);
    }
  } catch (...) {
  }
  // Outside the main try block, so the end is reported even when the start handler threw.
  try {
    server->DoThreadEnd(this);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------------
// TZDBServerSocketWrapper

TZDBServerSocketWrapper::TZDBServerSocketWrapper(int32_t AThreadCacheSize) : FThreadCacheSize(AThreadCacheSize) {}

TZDBServerSocketWrapper::~TZDBServerSocketWrapper() {
  try {
    Disconnect();
  } catch (...) {
  }
  // Frees the cached threads, which Disconnect leaves alone. They must be gone before the wait
  // below, since each one still counts in FLive.
  FThreadStack.Clear();
  {
    TWriteSection section(FThreadsSection);
    // Threads that never started (a failed start) are all that can be left here.
    FOwned.clear();
  }
  std::unique_lock<std::mutex> lock(FLiveLock);
  // Threads beyond the cache limit free themselves and are in no container, so this count is the
  // one way to know that they have finished.
  FLiveChanged.wait(lock, [this] { return FLive == 0; });
}

void TZDBServerSocketWrapper::ThreadCreated() {
  std::lock_guard<std::mutex> lock(FLiveLock);
  ++FLive;
}

void TZDBServerSocketWrapper::ThreadGone() {
  std::lock_guard<std::mutex> lock(FLiveLock);
  --FLive;
  // Notified with the lock held: the waiting destructor cannot return, and destroy the condition
  // variable, before this call is done.
  FLiveChanged.notify_all();
}

void TZDBServerSocketWrapper::Listen(const String& Name, const String& Address, const String& Service, uint16_t Port,
                                     bool NoDelay) {
  // The socket listens before the accept thread exists; if this throws, no thread is started.
  TZDBSocketWrapper::Listen(Name, Address, Service, Port, NoDelay);
  FDataServerAcceptThread = std::make_unique<TZDBServerAcceptThread>(false, this);
}

int32_t TZDBServerSocketWrapper::Accept() {
  if (FDisconnecting.load()) return -1;
  int32_t socket = -1;
  try {
    socket = TZDBSocketWrapper::Accept();
    if (socket == -1) return -1;
    // Tested a second time because a stop may have begun while the accept was blocking.
    if (FDisconnecting.load()) {
      platform::CloseSocket(socket);
      return -1;
    }
    // Clearing socket keeps the catch below from closing a descriptor that the wrapper's
    // destructor has already closed, whose number could by then belong to another connection.
    const int32_t accepted = socket;
    socket = -1;  // from here on a wrapper owns it
    std::unique_ptr<TZDBServerClientSocketWrapper> wrapper = GetSocketWrapper(accepted);
    if (wrapper == nullptr) {
      platform::CloseSocket(accepted);
      return -1;
    }
    // Reported before the hand-over, because afterwards the connection thread owns the wrapper and
    // may already have freed it.
    DoSocketEvent(wrapper.get(), seAccept);
    GetThread(std::move(wrapper));
    return accepted;
  } catch (...) {
    if (socket != -1) platform::CloseSocket(socket);
    return -1;
  }
}

std::unique_ptr<TZDBServerClientSocketWrapper> TZDBServerSocketWrapper::GetSocketWrapper(int32_t Socket) {
  std::unique_ptr<TZDBServerClientSocketWrapper> wrapper;
  if (OnGetSocketWrapper) OnGetSocketWrapper(this, Socket, wrapper);
  if (wrapper == nullptr) wrapper = std::make_unique<TZDBServerClientSocketWrapper>(Socket, this);
  return wrapper;
}

void TZDBServerSocketWrapper::Adopt(std::unique_ptr<TZDBServerClientThread> Thread) {
  TWriteSection section(FThreadsSection);
  // Each adoption takes a fresh key: a thread adopted as 1 that goes idle and is reused next comes
  // back as 2. UnregisterThread looks it up by the current key.
  Thread->FOwnerKey = FNextKey++;
  FOwned.emplace(Thread->FOwnerKey, std::move(Thread));
}

void TZDBServerSocketWrapper::GetThread(std::unique_ptr<TZDBServerClientSocketWrapper> ClientSocket) {
  // An idle thread that has ended (the server was disconnected while it served) cannot serve again.
  while (std::unique_ptr<TZDBThread> idle = FThreadStack.Pop()) {
    // The cast holds because UnregisterThread, which does the pushing, pushes connection threads.
    // An ended one is freed by idle when the loop goes on.
    auto* thread = static_cast<TZDBServerClientThread*>(idle.get());
    if (thread->GetTerminated() || thread->GetFinished()) continue;
    idle.release();
    std::unique_ptr<TZDBServerClientThread> owned(thread);
    // Adopted before the connection is attached: once woken, the thread may finish quickly, and
    // UnregisterThread must find it in FOwned.
    Adopt(std::move(owned));
    thread->AttachConnection(std::move(ClientSocket));
    return;
  }
  std::unique_ptr<TZDBServerClientThread> thread;
  if (OnGetThread) OnGetThread(this, ClientSocket, thread);
  if (thread == nullptr) thread = CreateThread(std::move(ClientSocket));
  // Kept because Adopt empties the unique_ptr.
  TZDBServerClientThread* started = thread.get();
  Adopt(std::move(thread));
  if (started->GetSuspended()) started->Resume();
}

std::unique_ptr<TZDBServerClientThread> TZDBServerSocketWrapper::CreateThread(
    std::unique_ptr<TZDBServerClientSocketWrapper> ClientSocket) {
  // Started by GetThread once the server holds it.
  return std::make_unique<TZDBServerClientThread>(true, std::move(ClientSocket));
}

void TZDBServerSocketWrapper::RegisterThread(TZDBServerClientThread* Thread) {
  TWriteSection section(FThreadsSection);
  // The flag makes a repeated call harmless to the count.
  if (!Thread->FRegistered) {
    Thread->FRegistered = true;
    ++FNumThreads;
  }
}

void TZDBServerSocketWrapper::UnregisterThread(TZDBServerClientThread* Thread) {
  TWriteSection section(FThreadsSection);
  if (!Thread->FRegistered) return;
  Thread->FRegistered = false;
  --FNumThreads;
  auto found = FOwned.find(Thread->FOwnerKey);
  if (found == FOwned.end()) return;
  std::unique_ptr<TZDBServerClientThread> owned = std::move(found->second);
  FOwned.erase(found);
  // With a cache size of 10, a thread that finds 9 idle becomes the tenth, and one that finds 10
  // ends. During a disconnect the limit is ignored, because Disconnect still holds a raw pointer
  // to wait on.
  if (FDisconnecting.load() || FThreadStack.GetCount() < FThreadCacheSize.load()) {
    FThreadStack.Push(std::move(owned));
  } else {
    // The thread is running this itself, so nobody here can wait for it and delete it. It takes
    // over its own ownership, and Terminate makes the loop in Execute stop.
    owned->SetFreeOnTerminate(true);
    owned.release()->Terminate();
  }
}

int32_t TZDBServerSocketWrapper::GetActiveThreads() {
  TReadSection section(FThreadsSection);
  return FNumThreads;
}

void TZDBServerSocketWrapper::Disconnect() {
  TZDBSectionLock lock(SocketLock);
  FDisconnecting.store(true);
  try {
    if (FDataServerAcceptThread != nullptr) {
      // Terminated before the shutdown, so the accept that then fails finds the flag set and the
      // thread leaves its loop.
      FDataServerAcceptThread->Terminate();
      Shutdown();
      // After this wait no new connection can arrive from the accept thread, so the list of busy
      // threads taken below is complete.
      FDataServerAcceptThread->WaitFor();
      FDataServerAcceptThread.reset();
    }
    TZDBSocketWrapper::Disconnect();
    std::vector<TZDBServerClientThread*> busy;
    {
      // Released before the waits below: the ending threads need this section for writing in
      // UnregisterThread, and holding it would block both sides for good.
      TReadSection section(FThreadsSection);
      for (auto& entry : FOwned) busy.push_back(entry.second.get());
    }
    // Terminate them all first, so their connections close together, then wait for each. While
    // Disconnecting a thread that ends its connection goes to the idle stack, so none is freed here.
    for (TZDBServerClientThread* thread : busy) thread->Terminate();
    for (TZDBServerClientThread* thread : busy) thread->WaitFor();
  } catch (...) {
    // Cleared on failure too, since Accept would otherwise refuse every later connection.
    FDisconnecting.store(false);
    throw;
  }
  FDisconnecting.store(false);
}

void TZDBServerSocketWrapper::DoThreadEnd(TZDBServerClientThread* Thread) {
  if (OnThreadEnd) OnThreadEnd(this, Thread);
}

// Runs on the connection thread, once in its life and not once per connection, as does the end
// notice.
void TZDBServerSocketWrapper::DoThreadStart(TZDBServerClientThread* Thread) {
  if (OnThreadStart) OnThreadStart(this, Thread);
}

// Called during AttachConnection, before the thread is woken or resumed, so the handler runs ahead
// of ClientExecute.
void TZDBServerSocketWrapper::DoClientConnect(TZDBSocketWrapper* Socket) {
  if (OnClientConnect) OnClientConnect(this, Socket);
}

// Runs on whichever thread closes the connection: its own, or the one that called Terminate.
void TZDBServerSocketWrapper::DoClientDisconnect(TZDBSocketWrapper* Socket) {
  if (OnClientDisconnect) OnClientDisconnect(this, Socket);
}

// ErrorCode is a reference all the way through, so a handler's change reaches the wrapper that
// raised the error.
void TZDBServerSocketWrapper::DoClientError(TZDBSocketWrapper* Socket, TZDBSocketError Error, int32_t& ErrorCode) {
  if (OnClientError) OnClientError(this, Socket, Error, ErrorCode);
}

}  // namespace zdb

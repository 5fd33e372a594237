#pragma once
// The server side of the engine's TCP transport: a listening wrapper with an accept thread that hands
// every accepted connection to a connection thread, and a cache of idle connection threads that wait
// for their next connection instead of ending.
//
// Threads of one listening wrapper:
//   accept thread   Accept again and again until terminated; a connection becomes a client wrapper
//                   (OnGetSocketWrapper or a plain one) and goes to GetThread.
//   connection      one connection at a time: registered as busy, ClientExecute (a descendant's
//   threads         work), the connection closed, then unregistered: back to the idle stack while fewer
//                   than ThreadCacheSize threads wait there (or while the server disconnects), else it
//                   ends and frees itself.
//
// Ownership: the server owns every connection thread. A thread that is not idle is held in FOwned
// (guarded by ThreadsSection, written by register, unregister and GetThread); an idle one is held by
// the idle stack. A thread that is left to end frees itself; the server's destructor waits until the
// last such thread has let go of it (FLive).
//
// Disconnect: Disconnecting set; the accept thread is terminated, the listening socket shut down
// (which ends its blocking accept) and the thread waited for; the listening socket closed; then every
// busy thread is terminated (which shuts its connection down) and waited for. So the server stops
// promptly however many clients are connected. Idle threads stay cached until the server is freed.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbcommon_event.h"
#include "engine/foundation/zdbcommon_stack.h"
#include "engine/foundation/zdbcommon_thread.h"

namespace zdb {

class TZDBServerSocketWrapper;
class TZDBServerClientThread;

// The wrapper of one accepted connection; counts itself in its server's ActiveConnections while it lives.
class TZDBServerClientSocketWrapper : public TZDBSocketWrapper {
 public:
  TZDBServerClientSocketWrapper(int32_t Socket, TZDBServerSocketWrapper* ServerSocketWrapper);
  ~TZDBServerClientSocketWrapper() override;
  TZDBServerSocketWrapper* GetServerSocketWrapper() const { return FServerSocketWrapper; }

 private:
  TZDBServerSocketWrapper* FServerSocketWrapper;
};

using TZDBGetSocketWrapperEvent = std::function<void(TZDBServerSocketWrapper* Sender, int32_t Socket,
                                                     std::unique_ptr<TZDBServerClientSocketWrapper>& ClientSocket)>;
// The handler may move ClientSocket into a thread of its own class, created suspended.
using TZDBGetThreadEvent = std::function<void(TZDBServerSocketWrapper* Sender,
                                              std::unique_ptr<TZDBServerClientSocketWrapper>& ClientSocket,
                                              std::unique_ptr<TZDBServerClientThread>& SocketThread)>;
using TZDBThreadNotifyEvent = std::function<void(TZDBServerSocketWrapper* Sender, TZDBServerClientThread* Thread)>;
using TZDBClientNotifyEvent = std::function<void(TZDBServerSocketWrapper* Sender, TZDBSocketWrapper* Socket)>;
using TZDBClientErrorEvent = std::function<void(TZDBServerSocketWrapper* Sender, TZDBSocketWrapper* Socket,
                                                TZDBSocketError Error, int32_t& ErrorCode)>;

class TZDBServerAcceptThread : public TZDBThread {
 public:
  TZDBServerAcceptThread(bool CreateSuspended, TZDBServerSocketWrapper* ASocketWrapper);
  ~TZDBServerAcceptThread() override;

 protected:
  void Execute() override;

 private:
  TZDBServerSocketWrapper* FServerSocketWrapper;
};

class TZDBServerClientThread : public TZDBThread {
 public:
  // Created suspended, the thread starts on Resume; otherwise at once.
  TZDBServerClientThread(bool CreateSuspended, std::unique_ptr<TZDBServerClientSocketWrapper> ASocketWrapper);
  ~TZDBServerClientThread() override;

  // Sets the flag, shuts the connection down and closes it, and wakes the thread.
  void Terminate() override;

  TZDBServerClientSocketWrapper* GetClientSocketWrapper() const { return FClientSocketWrapper.get(); }
  TZDBServerSocketWrapper* GetServerSocketWrapper() const { return FServerSocketWrapper; }

  // Takes the next connection; wakes the thread unless it has not served one yet.
  void AttachConnection(std::unique_ptr<TZDBServerClientSocketWrapper> ASocketWrapper);

 protected:
  void Execute() override;
  // The work for one connection; returns when it is over. Empty here.
  virtual void ClientExecute() {}
  virtual void DoSocketEvent(TZDBSocketEvent SocketEvent);
  virtual void DoErrorEvent(TZDBSocketError Error, int32_t& ErrorCode);

 private:
  void CloseConnection();

  std::mutex FClientLock;  // guards FClientSocketWrapper between the thread and Terminate
  std::unique_ptr<TZDBServerClientSocketWrapper> FClientSocketWrapper;
  TZDBServerSocketWrapper* FServerSocketWrapper = nullptr;
  TZDBEvent FEvent;
  std::atomic<bool> FNewThread{true};
  bool FRegistered = false;  // the thread's own
  uint64_t FOwnerKey = 0;    // guarded by the server's ThreadsSection

  friend class TZDBServerSocketWrapper;
};

class TZDBServerSocketWrapper : public TZDBSocketWrapper {
 public:
  explicit TZDBServerSocketWrapper(int32_t AThreadCacheSize = 64);
  ~TZDBServerSocketWrapper() override;

  void Listen(const String& Name, const String& Address, const String& Service, uint16_t Port, bool NoDelay) override;
  // On the accept thread: the next connection handed to a thread; -1 when there was none (every
  // failure inside is swallowed).
  int32_t Accept() override;
  void Disconnect() override;

  virtual std::unique_ptr<TZDBServerClientThread> CreateThread(std::unique_ptr<TZDBServerClientSocketWrapper> ClientSocket);
  virtual void DoThreadEnd(TZDBServerClientThread* Thread);
  virtual void DoThreadStart(TZDBServerClientThread* Thread);
  virtual std::unique_ptr<TZDBServerClientSocketWrapper> GetSocketWrapper(int32_t Socket);
  virtual void GetThread(std::unique_ptr<TZDBServerClientSocketWrapper> ClientSocket);
  virtual void DoClientConnect(TZDBSocketWrapper* Socket);
  virtual void DoClientDisconnect(TZDBSocketWrapper* Socket);
  virtual void DoClientError(TZDBSocketWrapper* Socket, TZDBSocketError Error, int32_t& ErrorCode);

  int32_t GetThreadCacheSize() const { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize.store(Value); }
  int32_t GetActiveConnections() const { return FNumConnections.load(); }
  int32_t GetActiveThreads();
  int32_t GetIdleThreads() const { return FThreadStack.GetCount(); }
  bool GetDisconnecting() const { return FDisconnecting.load(); }

  TZDBGetSocketWrapperEvent OnGetSocketWrapper;
  TZDBGetThreadEvent OnGetThread;
  TZDBThreadNotifyEvent OnThreadStart;
  TZDBThreadNotifyEvent OnThreadEnd;
  TZDBClientNotifyEvent OnClientConnect;
  TZDBClientNotifyEvent OnClientDisconnect;
  TZDBClientErrorEvent OnClientError;

 private:
  friend class TZDBServerClientSocketWrapper;
  friend class TZDBServerClientThread;

  void Adopt(std::unique_ptr<TZDBServerClientThread> Thread);
  void RegisterThread(TZDBServerClientThread* Thread);
  void UnregisterThread(TZDBServerClientThread* Thread);
  void ThreadCreated();
  void ThreadGone();

  std::atomic<int32_t> FThreadCacheSize;
  std::atomic<int32_t> FNumConnections{0};
  TZDBThreadStack FThreadStack;
  TZDBReadWriteSection FThreadsSection;
  std::map<uint64_t, std::unique_ptr<TZDBServerClientThread>> FOwned;  // guarded by FThreadsSection
  uint64_t FNextKey = 1;                                                // guarded by FThreadsSection
  int32_t FNumThreads = 0;                                              // guarded by FThreadsSection
  std::atomic<bool> FDisconnecting{false};
  std::unique_ptr<TZDBServerAcceptThread> FDataServerAcceptThread;

  std::mutex FLiveLock;
  std::condition_variable FLiveChanged;
  int32_t FLive = 0;  // connection threads in existence; guarded by FLiveLock
};

}  // namespace zdb

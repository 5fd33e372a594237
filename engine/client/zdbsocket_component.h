#pragma once
// The two socket components: a client socket and a server socket, each owning one wrapper and exposing
// its settings and events. Opened follows the wrapper's events, so it turns false by itself when the
// wrapper disconnects after an error. The connection settings cannot change while the socket is open.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/client/zdbsocket.h"
#include "engine/client/zdbsocket_server.h"

namespace zdb {

class TZDBCustomSocket;

using TZDBSocketNotifyEvent = std::function<void(TZDBCustomSocket* Sender, TZDBSocketWrapper* Socket)>;
using TZDBCustomSocketErrorEvent = std::function<void(TZDBCustomSocket* Sender, TZDBSocketWrapper* SocketWrapper,
                                                      TZDBSocketError Error, int32_t& ErrorCode)>;

class TZDBCustomSocket {
 public:
  static constexpr int32_t DefaultConnectTimeout = 15000;

  TZDBCustomSocket() = default;
  virtual ~TZDBCustomSocket() = default;
  TZDBCustomSocket(const TZDBCustomSocket&) = delete;
  TZDBCustomSocket& operator=(const TZDBCustomSocket&) = delete;

  bool GetOpened() const { return FOpened; }
  // DoOpen when the value differs.
  void SetOpened(bool Value);
  void Open() { SetOpened(true); }
  void Close() { SetOpened(false); }

  // Each writer raises "Cannot perform this operation when the socket is open" when the value changes
  // while the socket is open.
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value);
  const String& GetAddress() const { return FAddress; }
  void SetAddress(const String& Value);
  const String& GetHost() const { return FHost; }
  void SetHost(const String& Value);
  const String& GetService() const { return FService; }
  void SetService(const String& Value);
  // Milliseconds.
  int32_t GetConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t Value);

  // TCP no-delay on the connections (off unless the owner asks): an owner whose peers answer every
  // frame at once, or that sends two frames before reading a reply, turns it on so that no frame
  // waits for the peer's acknowledgement of the one before.
  bool NoDelay = false;

  TZDBSocketNotifyEvent OnConnect;
  TZDBSocketNotifyEvent OnConnecting;
  TZDBSocketNotifyEvent OnDisconnect;
  TZDBSocketNotifyEvent OnListen;
  TZDBSocketNotifyEvent OnAccept;
  TZDBCustomSocketErrorEvent OnError;

 protected:
  virtual void DoOpen(bool Value) = 0;
  virtual void DoSocketEvent(TZDBSocketWrapper* SocketWrapper, TZDBSocketEvent SocketEvent);
  virtual void DoErrorEvent(TZDBSocketWrapper* SocketWrapper, TZDBSocketError Error, int32_t& ErrorCode);
  void CheckClosed(bool Changed) const;
  // Points the wrapper's events at this component.
  void Bind(TZDBSocketWrapper& Wrapper);

  bool FOpened = false;
  int32_t FPort = 0;
  String FAddress;
  String FHost;
  String FService;
  int32_t FConnectTimeout = DefaultConnectTimeout;
};

class TZDBClientSocket : public TZDBCustomSocket {
 public:
  TZDBClientSocket();
  ~TZDBClientSocket() override;
  TZDBClientSocketWrapper& GetSocketWrapper() { return *FSocketWrapper; }

 protected:
  void DoOpen(bool Value) override;

 private:
  std::unique_ptr<TZDBClientSocketWrapper> FSocketWrapper;
};

class TZDBServerSocket : public TZDBCustomSocket {
 public:
  static constexpr int32_t DefaultThreadCacheSize = 10;

  TZDBServerSocket();
  // Closes the socket first.
  ~TZDBServerSocket() override;
  TZDBServerSocketWrapper& GetSocketWrapper() { return *FSocketWrapper; }
  int32_t GetThreadCacheSize() const { return FSocketWrapper->GetThreadCacheSize(); }
  void SetThreadCacheSize(int32_t Value) { FSocketWrapper->SetThreadCacheSize(Value); }

 protected:
  void DoOpen(bool Value) override;

 private:
  std::unique_ptr<TZDBServerSocketWrapper> FSocketWrapper;
};

}  // namespace zdb

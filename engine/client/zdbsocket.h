#pragma once
// The engine's TCP transport: a socket wrapper that resolves an address, connects with a time-out,
// listens, sends and receives slices of a memory stream and waits for readable data. The remote
// session's frames (zdbcomms.h) travel over it; the server side is in zdbsocket_server.h.
//
// States: closed (Socket -1, not Connected) -> open (Open connected it as a client, Listen made it a
// listening socket, or it was created around an accepted socket) -> closed again by Disconnect, which a
// failed send or receive calls itself before it raises.
//
// Locking: SocketLock (recursive) serialises send, receive, disconnect and the address queries, so one
// thread may close a wrapper while another uses it. A thread blocked in a receive is freed by Shutdown,
// which does not wait for SocketLock; FCloseLock keeps it from touching a descriptor that Disconnect is
// closing (so it never shuts down a reused descriptor).
//
// Errors are EZDBSocketException: "Socket error: %s (%s), on API '%s'" with the system's text, the
// engine's error number (10060 timed out, 10061 refused, 10054 reset, ...; see platform/socket.h) and
// the failing call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_handle.h"
#include "engine/foundation/zdbcommon_thread.h"

namespace zdb {

class TZDBMemoryStream;
class TZDBSocketWrapper;

// Holds a critical section for one scope.
class TZDBSectionLock {
 public:
  explicit TZDBSectionLock(TZDBCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TZDBSectionLock() { FSection.Leave(); }
  TZDBSectionLock(const TZDBSectionLock&) = delete;
  TZDBSectionLock& operator=(const TZDBSectionLock&) = delete;

 private:
  TZDBCriticalSection& FSection;
};

// Stored values are fixed (0 to 4 and 0 to 5).
enum TZDBSocketEvent : int32_t { seConnecting, seConnect, seDisconnect, seListen, seAccept };
enum TZDBSocketError : int32_t { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

using TZDBSocketEventEvent =
    std::function<void(TZDBSocketWrapper* Sender, TZDBSocketWrapper* SocketWrapper, TZDBSocketEvent SocketEvent)>;
using TZDBSocketErrorEvent = std::function<void(TZDBSocketWrapper* Sender, TZDBSocketWrapper* SocketWrapper,
                                                TZDBSocketError Error, int32_t& ErrorCode)>;

// The socket layer's exception; not an engine exception (the remote session turns it into one).
class EZDBSocketException : public std::runtime_error {
 public:
  explicit EZDBSocketException(const String& Message);
  EZDBSocketException(const String& Message, int32_t ErrorCode);
  const String& GetMessage() const { return FMessage; }
  // The engine's socket error number; 0 for the texts that carry none.
  int32_t GetErrorCode() const { return FErrorCode; }

 private:
  String FMessage;
  int32_t FErrorCode = 0;
};

// "Socket error: <system text> (<code>), on API '<api>'".
[[noreturn]] void RaiseSocketError(int32_t ErrorCode, const char* Api);

// An IPv4 end point; Port and Address in network byte order.
struct TZDBSocketAddr {
  uint16_t Family = 2;  // AF_INET
  uint16_t Port = 0;
  uint32_t Address = 0;
};

class TZDBSocketWrapper : public TZDBHandleObject {
 public:
  // At most this many bytes move in one send or receive.
  static constexpr int32_t MaxTransfer = 65536;

  // ASocket: an open socket to wrap (then Connected), or -1.
  explicit TZDBSocketWrapper(int32_t ASocket = -1);
  ~TZDBSocketWrapper() override;

  // ---- virtual operations ----
  virtual void DoSocketEvent(TZDBSocketWrapper* SocketWrapper, TZDBSocketEvent SocketEvent);
  virtual void DoErrorEvent(TZDBSocketWrapper* SocketWrapper, TZDBSocketError Error, int32_t& ErrorCode);
  // A listening socket on Name / Address (none: every local address) and Service / Port.
  virtual void Listen(const String& Name, const String& Address, const String& Service, uint16_t Port, bool NoDelay);
  // The next connection of a listening socket, or -1.
  virtual int32_t Accept();
  // Connects the created socket to Addr within Timeout milliseconds.
  virtual void Connect(int32_t Timeout, bool NoDelay);
  virtual void Disconnect();

  // Client connect to Name (looked up) or Address (dotted), Service (looked up) or Port.
  void Open(const String& Name, const String& Address, const String& Service, uint16_t Port, int32_t Timeout,
            bool NoDelay);
  void Close() { Disconnect(); }
  // Ends both directions of the connection without waiting for SocketLock: a thread blocked on the
  // socket returns, and the next receive gives 0. The wrapper stays open until Disconnect.
  void Shutdown();

  // One send (receive) of at most min(Count, MaxTransfer) bytes from (into) Stream at its Position, which
  // moves by the bytes moved; the result is that number. 0 when not connected; 0 from a receive when the
  // peer closed. A failure disconnects and raises with API "send" / "recv", unless the error handler sets
  // ErrorCode to 0: then the result is -1. A receive grows Stream only by the bytes that arrived.
  int32_t SendStream(TZDBMemoryStream& Stream, int32_t Count);
  int32_t ReceiveStream(TZDBMemoryStream& Stream, int32_t Count);
  // ReceiveStream as one blocking call that also does the waiting: when TimeoutMs (> 0) passes without
  // data, TimedOut is set and the result is 0, and the connection stays as it is.
  int32_t ReceiveStreamWithin(TZDBMemoryStream& Stream, int32_t Count, int32_t TimeoutMs, bool& TimedOut);
  // True when the socket became readable (data or a closed connection) within Timeout milliseconds.
  bool WaitForData(int32_t Timeout);

  // 0.0.0.0 when the name cannot be resolved.
  static uint32_t LookupName(const String& Name);
  // The port of a TCP service in host order; 0 when unknown.
  static uint16_t LookupService(const String& Service);

  String GetLocalHost();
  String GetLocalAddress();
  int32_t GetLocalPort();
  String GetRemoteHost();
  String GetRemoteAddress();
  int32_t GetRemotePort();
  bool GetConnected() const { return FConnected.load(); }
  TZDBSocketAddr GetAddr() const { return FAddr; }
  int32_t GetSocket() const { return FSocket.load(); }
  int32_t GetLastErrorCode() const { return FLastErrorCode.load(); }
  const TZDBSocketEventEvent& GetOnSocketEvent() const { return FOnSocketEvent; }
  void SetOnSocketEvent(TZDBSocketEventEvent Value) { FOnSocketEvent = std::move(Value); }
  const TZDBSocketErrorEvent& GetOnErrorEvent() const { return FOnErrorEvent; }
  void SetOnErrorEvent(TZDBSocketErrorEvent Value) { FOnErrorEvent = std::move(Value); }

 protected:
  // Fills Addr for Open (a missing address is an error) or Listen (a missing address is any address).
  void ResolveAddress(const String& Name, const String& Address, const String& Service, uint16_t Port,
                      bool ForListen);
  void CreateSocket();
  // Closes the descriptor (under FCloseLock) and clears the state; the caller holds SocketLock.
  void CloseDescriptor();
  // Records the error, tells the handler, disconnects and raises unless the handler cleared the code;
  // Result becomes -1.
  void TransferFailed(TZDBSocketError Error, const char* Api, int32_t& Result);
  // The body of both receives; TimeoutMs 0: ReceiveStream's plain receive.
  int32_t Receive(TZDBMemoryStream& Stream, int32_t Count, int32_t TimeoutMs, bool& TimedOut);

  TZDBCriticalSection SocketLock;
  std::atomic<int32_t> FSocket{-1};
  std::atomic<bool> FConnected{false};
  TZDBSocketAddr FAddr;
  std::atomic<int32_t> FLastErrorCode{0};
  TZDBSocketEventEvent FOnSocketEvent;
  TZDBSocketErrorEvent FOnErrorEvent;
  // The receive time-out last set on the descriptor (-1: none); guarded by SocketLock.
  int FReceiveTimeout = -1;
  // Listen's NoDelay, given to every accepted connection too.
  bool FNoDelay = false;

 private:
  std::mutex FCloseLock;
};

class TZDBClientSocketWrapper : public TZDBSocketWrapper {
 public:
  using TZDBSocketWrapper::TZDBSocketWrapper;
};

}  // namespace zdb

/*
 * Carries bytes between memory streams and a TCP descriptor, and turns failed system calls into
 * exceptions that name the call. Open and Listen share one course: create the descriptor, resolve
 * the address, set it up, mark the wrapper connected, and on any exception disconnect again.
 * Transfers cap the count, move the stream position by what was really moved, and pass failures to
 * one common routine. A descriptor of -1 means closed, and FConnected becomes true only once the
 * set-up has succeeded. Accept, WaitForData and Shutdown work without SocketLock, so they do not
 * wait for a transfer in another thread.
 */
#include "engine/client/zdbsocket.h"

#include <arpa/inet.h>

#include <algorithm>

#include "engine/foundation/zdbcommon_stream.h"
#include "platform/socket.h"

namespace zdb {

// The text is kept twice: as UTF-8 for what() and in its original form for GetMessage.
EZDBSocketException::EZDBSocketException(const String& Message)
    : std::runtime_error(ToUtf8(Message)), FMessage(Message) {}

EZDBSocketException::EZDBSocketException(const String& Message, int32_t ErrorCode)
    : std::runtime_error(ToUtf8(Message)), FMessage(Message), FErrorCode(ErrorCode) {}

// Api is only text for the message and need not match the platform function called; a failed
// SetSocketBlocking, for example, is reported as "ioctlsocket".
void RaiseSocketError(int32_t ErrorCode, const char* Api) {
  const std::string text = "Socket error: " + platform::SocketErrorText(ErrorCode) + " (" +
                           std::to_string(ErrorCode) + "), on API '" + Api + "'";
  throw EZDBSocketException(FromUtf8(text), ErrorCode);
}

// A descriptor passed in counts as connected at once, and no event is raised for it.
TZDBSocketWrapper::TZDBSocketWrapper(int32_t ASocket) {
  FSocket.store(ASocket);
  FConnected.store(ASocket != -1);
}

TZDBSocketWrapper::~TZDBSocketWrapper() {
  TZDBSectionLock lock(SocketLock);
  // Closes directly instead of through Disconnect, so no seDisconnect event is raised and no
  // handler can throw out of the destructor.
  if (FSocket.load() != -1) CloseDescriptor();
}

void TZDBSocketWrapper::DoSocketEvent(TZDBSocketWrapper* SocketWrapper, TZDBSocketEvent SocketEvent) {
  if (FOnSocketEvent) FOnSocketEvent(this, SocketWrapper, SocketEvent);
}

// The handler gets the code by reference and may change it; without a handler it stays as it was,
// and TransferFailed raises.
void TZDBSocketWrapper::DoErrorEvent(TZDBSocketWrapper* SocketWrapper, TZDBSocketError Error, int32_t& ErrorCode) {
  if (FOnErrorEvent) FOnErrorEvent(this, SocketWrapper, Error, ErrorCode);
}

void TZDBSocketWrapper::CreateSocket() {
  const int s = platform::CreateTcpSocket();
  if (s == platform::InvalidSocket) throw EZDBSocketException(u"Cannot create new socket");
  FSocket.store(s);
}

// Name wins over Address, and Service wins over Port; the losing argument is ignored, not checked.
// Both results are stored in network byte order.
void TZDBSocketWrapper::ResolveAddress(const String& Name, const String& Address, const String& Service,
                                       uint16_t Port, bool ForListen) {
  FAddr = TZDBSocketAddr{};
  if (!Name.empty()) {
    // An unknown host is an error: 0.0.0.0 would connect to this machine instead.
    int code = 0;
    std::string text;
    uint32_t address = 0;
    // The resolver supplies its own code and text, so the message is put together here instead of
    // by RaiseSocketError, which looks the text up from the code.
    if (!platform::ResolveHostName(ToUtf8(Name), address, code, text))
      throw EZDBSocketException(FromUtf8("Socket error: " + text + " (" + std::to_string(code) +
                                         "), on API 'gethostbyname'"),
                                code);
    FAddr.Address = address;
  } else if (!Address.empty()) {
    uint32_t address = 0;
    if (!platform::ParseAddress(ToUtf8(Address), address))
      RaiseSocketError(platform::SocketErrorInvalidArgument, "inet_addr");
    FAddr.Address = address;
  } else if (ForListen) {
    FAddr.Address = htonl(INADDR_ANY);
  } else {
    throw EZDBSocketException(u"No socket address specified");
  }
  // LookupService answers in host order, as Port is given, so one htons serves both. Port 8080
  // (0x1F90) is stored as the bytes 1F 90.
  FAddr.Port = htons(Service.empty() ? Port : LookupService(Service));
}

void TZDBSocketWrapper::Open(const String& Name, const String& Address, const String& Service, uint16_t Port,
                             int32_t Timeout, bool NoDelay) {
  TZDBSectionLock lock(SocketLock);
  // Tested before the try block, so a second Open fails without closing the connection that is
  // already there.
  if (FConnected.load()) throw EZDBSocketException(u"Socket already open");
  CreateSocket();
  try {
    ResolveAddress(Name, Address, Service, Port, false);
    Connect(Timeout, NoDelay);
  } catch (...) {
    // Handlers see seDisconnect here even when seConnect was never raised.
    Disconnect();
    throw;
  }
}

void TZDBSocketWrapper::Connect(int32_t Timeout, bool NoDelay) {
  DoSocketEvent(this, seConnecting);
  const int s = FSocket.load();
  // Non-blocking for the start only, so that StartConnect returns at once and the waiting is left
  // to WaitForConnect with its Timeout. Line order matters: blocking mode is restored before the
  // wait, and later transfers rely on it.
  int error = platform::SetSocketBlocking(s, false);
  if (error != 0) RaiseSocketError(error, "ioctlsocket");
  if (NoDelay && (error = platform::SetSocketNoDelay(s, true)) != 0) RaiseSocketError(error, "setsockopt");
  // A connect that fails at once (a refused loopback port) must not pass for one under way.
  error = platform::StartConnect(s, FAddr.Address, FAddr.Port);
  if (error != 0) RaiseSocketError(error, "connect");
  if ((error = platform::SetSocketBlocking(s, true)) != 0) RaiseSocketError(error, "ioctlsocket");
  if ((error = platform::WaitForConnect(s, Timeout)) != 0) RaiseSocketError(error, "connect");
  // Set before the event, so a seConnect handler already finds the wrapper connected. If that
  // handler throws, Open disconnects.
  FConnected.store(true);
  DoSocketEvent(this, seConnect);
}

void TZDBSocketWrapper::Listen(const String& Name, const String& Address, const String& Service, uint16_t Port,
                               bool NoDelay) {
  TZDBSectionLock lock(SocketLock);
  if (FConnected.load()) throw EZDBSocketException(u"Cannot listen on an open socket");
  CreateSocket();
  try {
    ResolveAddress(Name, Address, Service, Port, true);
    const int s = FSocket.load();
    // A restarted server must be able to take its port back while old connections linger.
    platform::SetSocketReuseAddress(s);
    int error = platform::BindSocket(s, FAddr.Address, FAddr.Port);
    if (error != 0) RaiseSocketError(error, "bind");
    if ((error = platform::SetSocketBlocking(s, true)) != 0) RaiseSocketError(error, "ioctlsocket");
    if (NoDelay && (error = platform::SetSocketNoDelay(s, true)) != 0) RaiseSocketError(error, "setsockopt");
    FNoDelay = NoDelay;
    // Raised after the bind but before the socket listens, so GetConnected is still false in the
    // handler; an exception from it abandons the Listen.
    DoSocketEvent(this, seListen);
    if ((error = platform::ListenSocket(s, 5)) != 0) RaiseSocketError(error, "listen");
    FConnected.store(true);
  } catch (...) {
    Disconnect();
    throw;
  }
}

// Takes no SocketLock, since a blocked accept would otherwise hold up Disconnect. The new
// descriptor is not stored here; the caller has to wrap or close it.
int32_t TZDBSocketWrapper::Accept() {
  const int s = FSocket.load();
  if (s == -1) return -1;
  const int accepted = platform::AcceptSocket(s);
  // Set on the connection itself rather than trusting the system to pass the listener's option on; a
  // connection without it still works, only slower.
  if (accepted != platform::InvalidSocket && FNoDelay) platform::SetSocketNoDelay(accepted, true);
  return accepted;
}

void TZDBSocketWrapper::CloseDescriptor() {
  std::lock_guard<std::mutex> closing(FCloseLock);
  // The exchange leaves -1 behind before the close, so a repeated call finds nothing to close and
  // Shutdown cannot pick up the old number.
  const int s = FSocket.exchange(-1);
  if (s != -1) platform::CloseSocket(s);
  FAddr = TZDBSocketAddr{};
  FConnected.store(false);
  // The remembered time-out belonged to the closed descriptor; a new one starts with none set.
  FReceiveTimeout = -1;
}

void TZDBSocketWrapper::Disconnect() {
  TZDBSectionLock lock(SocketLock);
  // Makes repeated calls harmless: a closed wrapper raises no second event. TransferFailed, Open
  // and Listen call this with SocketLock already held, which works because the lock is recursive.
  if (FSocket.load() == -1) return;
  // The handler runs first, so the connection is still there for it to look at.
  try {
    DoSocketEvent(this, seDisconnect);
  } catch (...) {
    // A throwing handler cannot keep the descriptor open; its exception goes on to the caller
    // after the close.
    CloseDescriptor();
    throw;
  }
  CloseDescriptor();
}

void TZDBSocketWrapper::Shutdown() {
  std::lock_guard<std::mutex> closing(FCloseLock);
  // Neither FSocket nor FConnected changes here, so the descriptor still has to be closed by
  // Disconnect.
  const int s = FSocket.load();
  if (s != -1) platform::ShutdownSocket(s);
}

void TZDBSocketWrapper::TransferFailed(TZDBSocketError Error, const char* Api, int32_t& Result) {
  // Read first, because the handler and the close below may make system calls that replace the
  // last error.
  const int32_t code = platform::LastSocketError();
  FLastErrorCode.store(code);
  // The handler works on a copy. If it turns 10054 into 0, the caller gets -1 without an
  // exception, while GetLastErrorCode still reports 10054.
  int32_t errorCode = code;
  DoErrorEvent(this, Error, errorCode);
  Disconnect();
  Result = -1;
  if (errorCode != 0) RaiseSocketError(errorCode, Api);
}

int32_t TZDBSocketWrapper::SendStream(TZDBMemoryStream& Stream, int32_t Count) {
  TZDBSectionLock lock(SocketLock);
  if (!FConnected.load()) return 0;
  const int64_t position = Stream.GetPosition();
  // The smallest of request, cap and remaining bytes. With Count 100000, size 70000 and position
  // 10000 that is min(100000, 65536, 60000) = 60000.
  const int64_t count = std::min<int64_t>({int64_t{Count}, MaxTransfer, Stream.GetSize() - position});
  if (count <= 0 || position < 0) return 0;
  const long sent = platform::SendBytes(FSocket.load(), Stream.GetMemory() + position, static_cast<size_t>(count));
  int32_t result = static_cast<int32_t>(sent);
  if (sent < 0) {
    TransferFailed(eeSend, "send", result);
    return result;
  }
  // The system may take fewer bytes than offered. The position moves by that number only, so
  // calling again continues with the rest.
  Stream.SetPosition(position + sent);
  return result;
}

int32_t TZDBSocketWrapper::ReceiveStream(TZDBMemoryStream& Stream, int32_t Count) {
  bool timedOut = false;
  return Receive(Stream, Count, 0, timedOut);
}

int32_t TZDBSocketWrapper::ReceiveStreamWithin(TZDBMemoryStream& Stream, int32_t Count, int32_t TimeoutMs,
                                               bool& TimedOut) {
  // Receive reads a time-out of 0 as the plain receive without one, so 0 and negative values are
  // raised to 1.
  return Receive(Stream, Count, std::max(TimeoutMs, 1), TimedOut);
}

int32_t TZDBSocketWrapper::Receive(TZDBMemoryStream& Stream, int32_t Count, int32_t TimeoutMs, bool& TimedOut) {
  TimedOut = false;
  TZDBSectionLock lock(SocketLock);
  if (!FConnected.load()) return 0;
  const int64_t position = Stream.GetPosition();
  const int64_t count = std::min<int64_t>(Count, MaxTransfer);
  if (count <= 0 || position < 0) return 0;
  const int64_t oldSize = Stream.GetSize();
  // Room for the slice; what did not arrive is given back below, so the stream grows with the data.
  if (position + count > oldSize) Stream.SetSize(position + count);
  const int s = FSocket.load();
  const long received =
      TimeoutMs > 0
          ? platform::ReceiveBytesWithin(s, Stream.GetMemory() + position, static_cast<size_t>(count), TimeoutMs,
                                         FReceiveTimeout)
          : platform::ReceiveBytes(s, Stream.GetMemory() + position, static_cast<size_t>(count));
  // Negative results count as no bytes, so end falls back to position. The max in the next step
  // keeps old data lying beyond the received slice.
  const int64_t end = position + std::max<long>(received, 0);
  if (Stream.GetSize() != oldSize) Stream.SetSize(std::max(oldSize, end));
  int32_t result = static_cast<int32_t>(received);
  // -2 reports a time-out and must be tested before the general negative case, which would
  // disconnect.
  if (received == -2) {
    Stream.SetPosition(position);
    TimedOut = true;
    return 0;
  }
  if (received < 0) {
    Stream.SetPosition(position);
    TransferFailed(eeReceive, "recv", result);
    return result;
  }
  Stream.SetPosition(end);
  return result;
}

bool TZDBSocketWrapper::WaitForData(int32_t Timeout) {
  const int s = FSocket.load();
  if (s == -1) return false;
  // A negative Timeout becomes 0, a check without waiting, not an endless wait.
  return platform::WaitReadable(s, Timeout < 0 ? 0 : Timeout) != 0;
}

uint32_t TZDBSocketWrapper::LookupName(const String& Name) {
  uint32_t address = 0;
  int code = 0;
  std::string text;
  // Code and text of a failed lookup are dropped; ResolveAddress calls the resolver itself because
  // it needs them for its exception.
  return platform::ResolveHostName(ToUtf8(Name), address, code, text) ? address : 0;
}

uint16_t TZDBSocketWrapper::LookupService(const String& Service) {
  return ntohs(platform::ServicePort(ToUtf8(Service)));
}

String TZDBSocketWrapper::GetLocalHost() {
  TZDBSectionLock lock(SocketLock);
  return FromUtf8(platform::LocalHostName());
}

String TZDBSocketWrapper::GetLocalAddress() {
  TZDBSectionLock lock(SocketLock);
  uint32_t address = 0;
  uint16_t port = 0;
  const int s = FSocket.load();
  // Tests the descriptor and not FConnected, so a socket that is bound but not yet listening can
  // be asked too. Failure gives an empty string, not an exception.
  if (s == -1 || !platform::SocketLocalEnd(s, address, port)) return String();
  return FromUtf8(platform::AddressText(address));
}

int32_t TZDBSocketWrapper::GetLocalPort() {
  TZDBSectionLock lock(SocketLock);
  uint32_t address = 0;
  uint16_t port = 0;
  const int s = FSocket.load();
  // Returns -1 for a closed socket or a failed query, unlike GetRemotePort, which returns 0 when
  // not connected and raises when the query fails.
  if (s == -1 || !platform::SocketLocalEnd(s, address, port)) return -1;
  return ntohs(port);
}

String TZDBSocketWrapper::GetRemoteHost() {
  TZDBSectionLock lock(SocketLock);
  if (!FConnected.load()) return String();
  uint32_t address = 0;
  uint16_t port = 0;
  // A listening socket also counts as connected but has no peer, so asking it ends in this
  // exception and not in an empty string.
  if (!platform::SocketPeerEnd(FSocket.load(), address, port))
    RaiseSocketError(platform::LastSocketError(), "getpeername");
  return FromUtf8(platform::AddressHostName(address));
}

String TZDBSocketWrapper::GetRemoteAddress() {
  TZDBSectionLock lock(SocketLock);
  if (!FConnected.load()) return String();
  uint32_t address = 0;
  uint16_t port = 0;
  if (!platform::SocketPeerEnd(FSocket.load(), address, port))
    RaiseSocketError(platform::LastSocketError(), "getpeername");
  return FromUtf8(platform::AddressText(address));
}

int32_t TZDBSocketWrapper::GetRemotePort() {
  TZDBSectionLock lock(SocketLock);
  if (!FConnected.load()) return 0;
  uint32_t address = 0;
  uint16_t port = 0;
  if (!platform::SocketPeerEnd(FSocket.load(), address, port))
    RaiseSocketError(platform::LastSocketError(), "getpeername");
  return ntohs(port);
}

}  // namespace zdb

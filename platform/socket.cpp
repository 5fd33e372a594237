/*
 * Wraps the system's IPv4 socket calls and translates errno into the engine's numbers through one
 * table. Addresses and ports pass through in network byte order and are not swapped here, so
 * callers convert. Setup calls return 0 or such a number; transfers return a byte count or a
 * negative value, after which LastSocketError must be read before another call changes errno.
 * Connecting takes two steps, StartConnect and then WaitForConnect. Accepting, sending, receiving
 * and waiting start again when a signal interrupts them.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

struct ErrorPair {
  int errnoValue;
  int code;
};

// errno values that have an engine number.
constexpr ErrorPair kErrors[] = {
    {EINTR, 10004},        {EBADF, 10009},         {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},        {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},      {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},     {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {ENOBUFS, 10055},      {EISCONN, 10056},       {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},  {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
    // A write to a connection the peer has reset.
    {EPIPE, 10054},
};

// The reverse lookup takes the first match: 10054 stands in the table twice and gives ECONNRESET,
// not EPIPE. A code without an entry is returned as it came.
int ErrnoFromCode(int code) {
  for (const ErrorPair& e : kErrors)
    if (e.code == code) return e.errnoValue;
  return code;
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = port;
  a.sin_addr.s_addr = address;
  return a;
}

// Must wrap the system call directly, as it reads errno.
int Result(int r) { return r == 0 ? 0 : LastSocketError(); }

}  // namespace

int SocketErrorFromErrno(int errnoValue) {
  for (const ErrorPair& e : kErrors)
    if (e.errnoValue == errnoValue) return e.code;
  return errnoValue;
}

int LastSocketError() { return SocketErrorFromErrno(errno); }

std::string SocketErrorText(int code) {
  if (code == SocketErrorHostNotFound) return "No such host is known";
  char buffer[256] = {};
  // The GNU strerror_r gives its text, which need not be in buffer.
  const char* text = strerror_r(ErrnoFromCode(code), buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

int CreateTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int CloseSocket(int socket) { return Result(::close(socket)); }

int ShutdownSocket(int socket) { return Result(::shutdown(socket, SHUT_RDWR)); }

int SetSocketBlocking(int socket, bool blocking) {
  // The current flags are read first so that the others survive the change.
  const int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return LastSocketError();
  return Result(::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK));
}

int SetSocketNoDelay(int socket, bool noDelay) {
  const int value = noDelay ? 1 : 0;
  return Result(::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value));
}

// Matters to a later bind, so it must come before BindSocket.
int SetSocketReuseAddress(int socket) {
  const int value = 1;
  return Result(::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value));
}

int StartConnect(int socket, uint32_t address, uint16_t port) {
  const sockaddr_in a = MakeAddress(address, port);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
  // Zero means started, not connected. After EINTR the system goes on connecting by itself, just
  // as with EINPROGRESS, so connect is not repeated; WaitForConnect gets the outcome.
  return errno == EINPROGRESS || errno == EINTR ? 0 : LastSocketError();
}

int WaitForConnect(int socket, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A fixed deadline, so that a wait restarted after a signal does not begin afresh. A negative
  // timeout counts as 0 here, unlike in WaitReadable.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{socket, POLLOUT, 0};
    const int r = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return SocketErrorTimedOut;
    // Writable only says that the attempt is over; SO_ERROR tells how it ended. A refused
    // connection leaves ECONNREFUSED there, returned as 10061.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return LastSocketError();
    return pending == 0 ? 0 : SocketErrorFromErrno(pending);
  }
}

int BindSocket(int socket, uint32_t address, uint16_t port) {
  const sockaddr_in a = MakeAddress(address, port);
  return Result(::bind(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a));
}

int ListenSocket(int socket, int backlog) { return Result(::listen(socket, backlog)); }

int AcceptSocket(int socket) {
  for (;;) {
    // The accepted socket does not inherit close-on-exec from the listener, so the flag is asked
    // for again.
    const int s = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0 || errno != EINTR) return s < 0 ? InvalidSocket : s;
  }
}

long SendBytes(int socket, const void* data, size_t count) {
  for (;;) {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into EPIPE. Fewer bytes than count may
    // be taken, so the caller must send the rest.
    const ssize_t n = ::send(socket, data, count, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long ReceiveBytes(int socket, void* data, size_t count) {
  for (;;) {
    const ssize_t n = ::recv(socket, data, count, 0);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long ReceiveBytesWithin(int socket, void* data, size_t count, int timeoutMs, int& appliedMs) {
  // appliedMs remembers the limit already set on this socket, which saves a system call while the
  // limit stays the same. The caller must keep one per socket, starting at 0 for a fresh one,
  // because 0 means no limit to the system. A timeout of 1500 becomes 1 second and 500000
  // microseconds.
  if (timeoutMs != appliedMs) {
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return -1;
    appliedMs = timeoutMs;
  }
  // One call both waits and reads: no readiness poll before it. An interrupted receive starts its
  // wait again, as the poll it replaces did.
  for (;;) {
    const ssize_t n = ::recv(socket, data, count, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // -2 is a timeout; a non-blocking socket gives it at once when nothing has arrived.
    return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
  }
}

int WaitReadable(int socket, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    pollfd p{socket, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // Also 1 when the peer has closed or the socket has an error; the receive that follows then
    // reports it.
    return r == 0 ? 0 : 1;
  }
}

bool ResolveHostName(const std::string& name, uint32_t& address, int& errorCode, std::string& errorText) {
  addrinfo hints{};
  // Restricted to IPv4, which is what makes the sockaddr_in cast below valid; only the first
  // address found is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int r = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (r != 0 || found == nullptr) {
    errorCode = SocketErrorHostNotFound;
    errorText = r == EAI_SYSTEM ? SocketErrorText(LastSocketError()) : std::string(::gai_strerror(r));
    if (found != nullptr) ::freeaddrinfo(found);
    return false;
  }
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool ParseAddress(const std::string& text, uint32_t& address) {
  in_addr a{};
  // Accepts only the full form of four decimal parts; a shortened "10.1" is refused.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = a.s_addr;
  return true;
}

uint16_t ServicePort(const std::string& service) {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(service.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return 0;
  // Still in network byte order, as StartConnect and BindSocket take it; 0 stands for an unknown
  // service.
  return static_cast<uint16_t>(found->s_port);
}

std::string AddressHostName(uint32_t address) {
  const sockaddr_in a = MakeAddress(address, 0);
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail instead of returning its digits as text.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return std::string();
  return host;
}

std::string AddressText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &a, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

std::string LocalHostName() {
  char name[257] = {};
  // One byte less than the buffer is offered, so a cut-off name still ends in a zero.
  if (::gethostname(name, 256) != 0) return std::string();
  return name;
}

bool SocketLocalEnd(int socket, uint32_t& address, uint16_t& port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
  address = a.sin_addr.s_addr;
  port = a.sin_port;
  return true;
}

bool SocketPeerEnd(int socket, uint32_t& address, uint16_t& port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // Fails on a socket that is not connected, leaving address and port as they were.
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
  address = a.sin_addr.s_addr;
  port = a.sin_port;
  return true;
}

}  // namespace platform

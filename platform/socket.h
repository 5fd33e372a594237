#pragma once
// The engine's TCP transport over POSIX sockets (IPv4 only, as the engine's protocol is).
//
// Errors are reported with the engine's socket error numbers, which are the numbers the engine's peers
// and logs have always used (10000 + the historic BSD value): 10060 timed out, 10061 refused, 10054
// reset, 10051 network unreachable, 10065 host unreachable, and so on. An errno without such a number is
// given as it is. SocketErrorText gives the operating system's own text for either kind.
//
// Addresses and ports are in network byte order wherever they are a uint32_t / uint16_t pair; texts are
// UTF-8. Every call is a thin wrapper: none keeps state, all are safe from any thread on distinct sockets.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

constexpr int InvalidSocket = -1;

// The engine's numbers for the errors it names.
constexpr int SocketErrorTimedOut = 10060;
constexpr int SocketErrorRefused = 10061;
constexpr int SocketErrorReset = 10054;
constexpr int SocketErrorNetUnreachable = 10051;
constexpr int SocketErrorHostUnreachable = 10065;
constexpr int SocketErrorInvalidArgument = 10022;
constexpr int SocketErrorHostNotFound = 11001;

// errno -> the engine's number (errno itself when it has none).
int SocketErrorFromErrno(int errnoValue);
// The calling thread's errno as the engine's number.
int LastSocketError();
// The operating system's text for an engine number (or a plain errno), without a line break.
std::string SocketErrorText(int code);

// A new TCP socket, close-on-exec, blocking; InvalidSocket on failure (LastSocketError tells why).
int CreateTcpSocket();
// 0 or the engine's error number.
int CloseSocket(int socket);
// Ends both directions at once; a thread blocked in AcceptSocket, ReceiveBytes or WaitReadable on this
// socket returns. The descriptor stays valid until CloseSocket.
int ShutdownSocket(int socket);
int SetSocketBlocking(int socket, bool blocking);
int SetSocketNoDelay(int socket, bool noDelay);
int SetSocketReuseAddress(int socket);

// Starts a connect on a non-blocking socket: 0 when it completed or is under way, else the error.
int StartConnect(int socket, uint32_t address, uint16_t port);
// Waits up to timeoutMs for the connect to finish: 0 when connected, SocketErrorTimedOut when the time
// passed, else the connection's pending error.
int WaitForConnect(int socket, int timeoutMs);

int BindSocket(int socket, uint32_t address, uint16_t port);
int ListenSocket(int socket, int backlog);
// The accepted socket (close-on-exec, blocking) or InvalidSocket.
int AcceptSocket(int socket);

// One send or receive of at most count bytes (interrupted calls are retried); the bytes moved, 0 from
// ReceiveBytes when the peer closed, -1 on failure (LastSocketError tells why). Sending never raises
// SIGPIPE.
long SendBytes(int socket, const void* data, size_t count);
long ReceiveBytes(int socket, void* data, size_t count);
// A blocking receive that waits at most timeoutMs (> 0) for data: the bytes moved, 0 when the peer
// closed, -1 on failure, and -2 when the time passed without data. The limit stays on the socket (it
// is set again only when timeoutMs differs from the last call's, which appliedMs remembers; -1 at
// first) and makes no difference to a receive that finds data waiting.
long ReceiveBytesWithin(int socket, void* data, size_t count, int timeoutMs, int& appliedMs);

// 1 when the socket is readable (data, a closed connection or an error to read), 0 when timeoutMs passed,
// -1 when the wait itself failed. A negative timeout waits without limit.
int WaitReadable(int socket, int timeoutMs);

// The first IPv4 address of a host name; false with the engine's error number and text when it has none.
bool ResolveHostName(const std::string& name, uint32_t& address, int& errorCode, std::string& errorText);
// Dotted IPv4 text to an address; false when the text is not one.
bool ParseAddress(const std::string& text, uint32_t& address);
// The TCP port of a service name in network order; 0 when unknown.
uint16_t ServicePort(const std::string& service);
// The host name of an address; empty when it has none.
std::string AddressHostName(uint32_t address);
std::string AddressText(uint32_t address);
// This machine's host name; empty on failure.
std::string LocalHostName();

// The local or the peer's end of a socket; false (with LastSocketError) when unknown.
bool SocketLocalEnd(int socket, uint32_t& address, uint16_t& port);
bool SocketPeerEnd(int socket, uint32_t& address, uint16_t& port);

}  // namespace platform

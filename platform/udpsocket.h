#pragma once
// UDP datagrams over POSIX sockets (IPv4), and the name servers the system resolver is set up with.
// Addresses and ports are in network byte order, as in socket.h; errors are the engine's socket error
// numbers (LastSocketError).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A new UDP socket, close-on-exec, bound to any local address and a port of the system's choosing;
// InvalidSocket on failure. Close it with CloseSocket.
int CreateUdpSocket();
// Binds to a given address and port instead (a test's responder); InvalidSocket on failure.
int CreateUdpSocketAt(uint32_t address, uint16_t port);
// One datagram; the bytes sent or -1.
long SendDatagram(int socket, uint32_t address, uint16_t port, const void* data, size_t count);
// One datagram of at most count bytes (the rest of a longer one is lost) and where it came from; the
// bytes received or -1.
long ReceiveDatagram(int socket, void* data, size_t count, uint32_t& fromAddress, uint16_t& fromPort);

// The "nameserver" entries of a resolver configuration file (IPv4 addresses only, in file order);
// empty when the file cannot be read.
std::vector<std::string> ResolverNameServers(const std::string& path = "/etc/resolv.conf");

}  // namespace platform

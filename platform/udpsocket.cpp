/*
 * Wraps the POSIX calls for IPv4 datagrams and reads name server entries from a resolver
 * configuration. A descriptor from either create function is already bound, then goes to the send
 * and receive functions, which keep no state between calls.
 */
#include "platform/udpsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/socket.h"

namespace platform {

int CreateUdpSocketAt(uint32_t address, uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return InvalidSocket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  local.sin_port = port;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // close may overwrite errno, so the bind error is carried across it for the caller.
    const int saved = errno;
    close(s);
    errno = saved;
    return InvalidSocket;
  }
  return s;
}

int CreateUdpSocket() { return CreateUdpSocketAt(htonl(INADDR_ANY), 0); }

long SendDatagram(int socket, uint32_t address, uint16_t port, const void* data, size_t count) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = port;
  for (;;) {
    const ssize_t n = sendto(socket, data, count, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // A signal that interrupts the call is no failure; the same datagram is tried again.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long ReceiveDatagram(int socket, void* data, size_t count, uint32_t& fromAddress, uint16_t& fromPort) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  for (;;) {
    const ssize_t n = recvfrom(socket, data, count, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0 && errno == EINTR) continue;
    // The sender is filled in on success only. Zero bytes is an empty datagram, not an end of
    // stream.
    if (n >= 0) {
      fromAddress = from.sin_addr.s_addr;
      fromPort = from.sin_port;
    }
    return n;
  }
}

std::vector<std::string> ResolverNameServers(const std::string& path) {
  std::vector<std::string> servers;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, value;
    // Blank lines, comments and other keywords end here; words after the address are ignored.
    if (!(words >> keyword >> value) || keyword != "nameserver") continue;
    in_addr parsed{};
    if (inet_pton(AF_INET, value.c_str(), &parsed) == 1) servers.push_back(value);
  }
  return servers;
}

}  // namespace platform

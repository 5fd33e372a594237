/*
 * Runs a scripted HTTP server in a thread of its own, so that a client can be tested without a
 * network. Serve takes one connection at a time: it reads the request, records it under the lock,
 * asks the handler for the reply, sends that and closes. Reply builds such an answer, while
 * HeaderOf and BodyOf take a recorded request apart.
 */
#pragma once
// A small HTTP server on loopback for the HTTP client and tracker tests.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace qeltest {

// A small HTTP server on 127.0.0.1: every connection carries one request, which is recorded whole and
// answered by the handler; the reply closes the connection.
class TScriptedServer {
 public:
  using THandler = std::function<std::string(const std::string& Request)>;

  explicit TScriptedServer(THandler Handler) : FHandler(std::move(Handler)) {
    FListen = platform::CreateTcpSocket();
    uint32_t loopback = 0;
    platform::ParseAddress("127.0.0.1", loopback);
    // Port 0 lets the system pick a free one, which is asked for below.
    EXPECT_EQ(0, platform::BindSocket(FListen, loopback, 0));
    EXPECT_EQ(0, platform::ListenSocket(FListen, 8));
    uint32_t address = 0;
    uint16_t port = 0;
    platform::SocketLocalEnd(FListen, address, port);
    // The port arrives in network byte order, so its two bytes are swapped: 8080 is 0x1F90 and is
    // read as 0x901F on a little-endian machine.
    FPort = static_cast<uint16_t>((port >> 8) | (port << 8));
    // Started last, as Serve needs the listening socket from its first step.
    FThread = std::thread([this] { Serve(); });
  }
  ~TScriptedServer() {
    FStop = true;
    // Wakes the thread out of a waiting accept; without it the join could wait forever. The socket
    // is closed only after the join, so its number cannot be reused while the thread still holds
    // it.
    platform::ShutdownSocket(FListen);
    FThread.join();
    platform::CloseSocket(FListen);
  }
  uint16_t Port() const { return FPort; }
  // Returns a copy, since the server thread may append at any time.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }

 private:
  static std::string ReadRequest(int s) {
    std::string data;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t length = 0;
    while (true) {
      // The search runs until the blank line is found, then headEnd is set once, just past it. The
      // 16 used below is the length of "Content-Length: ", which must be spelt exactly so.
      if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
        headEnd += 4;
        std::string head = data.substr(0, headEnd);
        size_t at = head.find("Content-Length: ");
        if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
      }
      // Without a length header, length stays 0 and the request ends with its head.
      if (headEnd != std::string::npos && data.size() >= headEnd + length) return data;
      // After five seconds of silence, the part received so far counts as the request.
      if (platform::WaitReadable(s, 5000) != 1) return data;
      long got = platform::ReceiveBytes(s, buffer, sizeof buffer);
      if (got <= 0) return data;
      data.append(buffer, static_cast<size_t>(got));
    }
  }
  void Serve() {
    while (!FStop) {
      int s = platform::AcceptSocket(FListen);
      if (s == platform::InvalidSocket) return;
      std::string request = ReadRequest(s);
      {
        std::lock_guard<std::mutex> lock(FLock);
        // Recorded before the reply goes out, so a client that has its answer finds the request in
        // the list. The handler runs outside the lock and may call Requests itself.
        FRequests.push_back(request);
      }
      std::string reply = FHandler(request);
      // One send may take only part of the reply, so the rest is offered again.
      for (size_t sent = 0; sent < reply.size();) {
        long n = platform::SendBytes(s, reply.data() + sent, reply.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      platform::ShutdownSocket(s);
      platform::CloseSocket(s);
    }
  }

  THandler FHandler;
  int FListen = platform::InvalidSocket;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

// Each line in Headers must bring its own line break, because Content-Length follows directly.
inline std::string Reply(const std::string& Status, const std::string& Headers, const std::string& Body) {
  return "HTTP/1.1 " + Status + "\r\n" + Headers + "Content-Length: " + std::to_string(Body.size()) +
         "\r\nConnection: close\r\n\r\n" + Body;
}

inline std::string HeaderOf(const std::string& Request, const std::string& Name) {
  // The line break in front stops a match inside another header's name; it and ": " are the 4
  // skipped.
  size_t at = Request.find("\r\n" + Name + ": ");
  if (at == std::string::npos) return {};
  at += Name.size() + 4;
  return Request.substr(at, Request.find("\r\n", at) - at);
}

inline std::string BodyOf(const std::string& Request) {
  size_t at = Request.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : Request.substr(at + 4);
}

}  // namespace qeltest

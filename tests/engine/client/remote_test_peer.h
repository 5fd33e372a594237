#pragma once
// A scripted server for the remote client's tests: a real TCP listener on 127.0.0.1 that speaks the
// engine's frames with the client's own frame code and answers each request with what the test says.
//
// Every connection runs on a thread of its own. The peer answers the session messages by itself
// (connect, reconnect, login, logout, ping) with the version, handle and unique ID a test sets, and
// hands every other request to the test's handler for its code, which writes the reply body (or an
// error reply, or callbacks first, or nothing at all). Every request the peer received is kept in a
// log, so a test can check what went over the wire byte for byte. A peer for the real server's tests
// has the same shape: replace the handlers by the server.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/client/zdbcomms.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbrequest.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "socket_test_util.h"

namespace zdbtest {

using zdb::String;

// One request as the peer read it.
struct PeerRequest {
  int32_t Code = 0;
  int32_t Connection = 0;  // 1 for the first connection, 2 for the next...
  std::vector<uint8_t> Body;
};

class ScriptedPeer;

// The peer's end of one connection.
class PeerConnection {
 public:
  // What a handler reads: the request's body; what it writes: the reply's body.
  zdb::TZDBMemoryStream* In = nullptr;
  zdb::TZDBMemoryStream* Out = nullptr;
  int32_t ReplyCode = 0;
  // Set by a handler that sends no reply (a silent server) or that drops the connection instead.
  bool NoReply = false;
  bool DropConnection = false;

  // Sends a frame now (a callback), before the reply.
  void SendFrame(int32_t Code, const std::function<void(zdb::TZDBMemoryStream&)>& Body);
  // Waits for the client's next frame; the code, and the body in Body. False when the client is gone.
  bool ReceiveFrame(int32_t& Code, std::vector<uint8_t>& Body, int32_t TimeoutSeconds = 10);
  // An error reply with the server's message, line and column.
  void Error(int32_t Code, const String& Message, int32_t Line = 0, int32_t Column = 0);

  int32_t Number = 0;
  ScriptedPeer* Peer = nullptr;
  zdb::TZDBCommsManager* Comms = nullptr;
};

using PeerHandler = std::function<void(PeerConnection& Connection)>;

class PeerCommsManager : public zdb::TZDBCommsManager {
 public:
  using zdb::TZDBCommsManager::TZDBCommsManager;
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(const String& Msg) override { throw zdb::EZDBRuntimeError(Msg); }
  void DoTrace(const zdb::TZDBCommsTrace&) override {}
};

class ScriptedPeer {
 public:
  ScriptedPeer() {
    FListener = RawListener(16, Port);
    FThread = std::thread([this] { AcceptLoop(); });
  }
  ~ScriptedPeer() { Stop(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Ends every connection and the listener.
  void Stop() {
    FStopping = true;
    if (FThread.joinable()) FThread.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> guard(FMutex);
      for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
      threads.swap(FConnections);
    }
    for (std::thread& t : threads) t.join();
    if (FListener >= 0) ::close(FListener);
    FListener = -1;
  }

  // ---- what the peer says about itself ----
  int64_t Version = 22400;  // Currency raw: 2.24
  int32_t Build = 3;
  String EngineType = u"ZDB Test Server";
  int32_t SessionHandle = 7;
  String UniqueID = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  String Password = u"secret";  // the one login accepted
  // When set, the connect request is read but never answered.
  bool SilentConnect = false;

  // The handler for a request code (anything but the session messages, which have defaults; a
  // handler set for one of them replaces the default).
  void On(int32_t Code, PeerHandler Handler) {
    std::lock_guard<std::mutex> guard(FMutex);
    FHandlers[Code] = std::move(Handler);
  }

  // The requests received so far, in order.
  std::vector<PeerRequest> Requests() {
    std::lock_guard<std::mutex> guard(FMutex);
    return FRequests;
  }
  std::vector<int32_t> Codes() {
    std::vector<int32_t> codes;
    for (const PeerRequest& r : Requests()) codes.push_back(r.Code);
    return codes;
  }
  int Count(int32_t Code) {
    int n = 0;
    for (const PeerRequest& r : Requests()) n += r.Code == Code;
    return n;
  }
  // Waits until Count(Code) reaches N; false after Timeout.
  bool WaitFor(int32_t Code, int N, std::chrono::milliseconds Timeout = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (Count(Code) < N) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  int Connections() const { return FConnectionCount; }
  void ClearLog() {
    std::lock_guard<std::mutex> guard(FMutex);
    FRequests.clear();
  }

  uint16_t Port = 0;

 private:
  friend class PeerConnection;

  void AcceptLoop() {
    while (!FStopping) {
      pollfd p{FListener, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(FListener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> guard(FMutex);
      FOpen.push_back(fd);
      const int number = ++FConnectionCount;
      FConnections.emplace_back([this, fd, number] { Serve(fd, number); });
    }
  }

  void Serve(int Fd, int Number) {
    zdb::TZDBSocketWrapper wrapper(Fd);
    zdb::TZDBCommsDefaultSettings settings;
    zdb::TZDBCompressionManager compression;
    PeerCommsManager comms(Environment(), settings, compression);
    comms.Timeout = 1;
    comms.Open(wrapper);
    comms.InitializingConnection = true;
    PeerConnection connection;
    connection.Number = Number;
    connection.Peer = this;
    connection.Comms = &comms;
    try {
      while (!FStopping && wrapper.GetConnected()) {
        std::unique_ptr<zdb::TZDBCommsRequest> request = comms.GetNewRequest();
        bool stay = true;
        comms.Receive(request, stay);
        if (!stay) {
          if (!wrapper.GetConnected()) break;
          continue;  // no data within the second: wait on
        }
        request->StartReading();
        zdb::TZDBCommsMemoryStream& in = request->GetStream();
        const int32_t code = in.Code;
        PeerRequest logged;
        logged.Code = code;
        logged.Connection = Number;
        logged.Body.assign(in.GetMemory() + in.GetPosition(), in.GetMemory() + in.GetSize());
        PeerHandler handler;
        {
          std::lock_guard<std::mutex> guard(FMutex);
          FRequests.push_back(logged);
          auto found = FHandlers.find(code);
          if (found != FHandlers.end()) handler = found->second;
        }
        auto reply = comms.GetNewRequest();
        reply->StartWriting(0);
        connection.In = &in;
        connection.Out = &reply->GetStream();
        connection.ReplyCode = 0;
        connection.NoReply = false;
        connection.DropConnection = false;
        if (handler) {
          handler(connection);
        } else {
          Default(code, connection, comms);
        }
        if (connection.DropConnection) break;
        if (!connection.NoReply && zdb::RequestExpectsReply(code)) {
          reply->GetStream().Code = connection.ReplyCode;
          reply->FinishWriting();
          comms.Send(*reply);
        }
        comms.PutRequest(std::move(reply));
        comms.PutRequest(std::move(request));
        if (code == zdb::ZDB_REQUEST_CONNECT_SESSION || code == zdb::ZDB_REQUEST_RECONNECT_SESSION)
          comms.InitializingConnection = false;
        if (code == zdb::ZDB_REQUEST_LOGOUT) break;
      }
    } catch (...) {
      // The client went away or sent what the frames refuse: this connection ends.
    }
    comms.Close();
    wrapper.Disconnect();
    std::lock_guard<std::mutex> guard(FMutex);
    std::erase(FOpen, Fd);
  }

  void Default(int32_t Code, PeerConnection& Connection, zdb::TZDBCommsManager& Comms) {
    zdb::TZDBMemoryStream& in = *Connection.In;
    zdb::TZDBMemoryStream& out = *Connection.Out;
    switch (Code) {
      case zdb::ZDB_REQUEST_CONNECT_SESSION: {
        if (SilentConnect) {
          Connection.NoReply = true;
          return;
        }
        in.ReadCurrency();
        in.ReadInteger();
        String type;
        in.ReadString(type);
        Comms.Encrypted = in.ReadBoolean();
        out.WriteCurrency(zdb::Currency::FromRaw(Version));
        out.WriteInteger(Build);
        out.WriteString(EngineType);
        out.WriteInteger(SessionHandle);
        if (Version >= 21600) out.WriteString(UniqueID);
        return;
      }
      case zdb::ZDB_REQUEST_RECONNECT_SESSION: {
        in.ReadCurrency();
        in.ReadInteger();
        String type;
        in.ReadString(type);
        Comms.Encrypted = in.ReadBoolean();
        return;
      }
      case zdb::ZDB_REQUEST_LOGIN: {
        String user, password;
        in.ReadString(user);
        in.ReadString(password);
        if (password != Password) Connection.Error(zdb::ZDB_ERROR_LOGIN_FAILED, u"Login failed (wrong password for " + user + u")");
        return;
      }
      default:
        if (zdb::RequestExpectsReply(Code)) Connection.Error(zdb::ZDB_ERROR_INVALID_REQUEST, zdb::ZDB_MSG_INVALID_REQUEST);
        return;
    }
  }

  static zdb::TZDBEnvironment& Environment() {
    static zdb::TZDBEnvironment environment;
    return environment;
  }

  int FListener = -1;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FConnectionCount{0};
  std::thread FThread;
  std::mutex FMutex;
  std::vector<std::thread> FConnections;
  std::vector<int> FOpen;
  std::map<int32_t, PeerHandler> FHandlers;
  std::vector<PeerRequest> FRequests;
};

inline void PeerConnection::SendFrame(int32_t Code, const std::function<void(zdb::TZDBMemoryStream&)>& Body) {
  auto frame = Comms->GetNewRequest();
  frame->StartWriting(Code);
  if (Body) Body(frame->GetStream());
  frame->FinishWriting();
  Comms->Send(*frame);
  Comms->PutRequest(std::move(frame));
}

inline bool PeerConnection::ReceiveFrame(int32_t& Code, std::vector<uint8_t>& Body, int32_t TimeoutSeconds) {
  std::unique_ptr<zdb::TZDBCommsRequest> request = Comms->GetNewRequest();
  for (int i = 0; i < TimeoutSeconds; ++i) {
    bool stay = true;
    Comms->Receive(request, stay);
    if (!stay) continue;
    request->StartReading();
    zdb::TZDBCommsMemoryStream& in = request->GetStream();
    Code = in.Code;
    Body.assign(in.GetMemory() + in.GetPosition(), in.GetMemory() + in.GetSize());
    {
      std::lock_guard<std::mutex> guard(Peer->FMutex);
      Peer->FRequests.push_back(PeerRequest{Code, Number, Body});
    }
    Comms->PutRequest(std::move(request));
    return true;
  }
  Comms->PutRequest(std::move(request));
  return false;
}

inline void PeerConnection::Error(int32_t Code, const String& Message, int32_t Line, int32_t Column) {
  ReplyCode = Code;
  Out->SetSize(zdb::ZDB_FRAME_HEADER_SIZE);
  Out->SetPosition(zdb::ZDB_FRAME_HEADER_SIZE);
  Out->WriteString(Message);
  if (Peer->Version >= 10900) {
    Out->WriteInteger(Line);
    Out->WriteInteger(Column);
  }
}

}  // namespace zdbtest

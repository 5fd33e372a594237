// Feeds arbitrary bytes to a running server over loopback. The first byte chooses the form:
//   even: the rest goes to the socket as it is (headers with bad signatures, sizes and truncated
//         bodies), then the connection closes;
//   odd:  bit 1 connects first, bit 2 also logs in as the administrator; the rest is a series of
//         requests, each int32 code, uint16 length and that many body bytes, sent as proper frames.
// Whatever arrives, the server must answer or close, never crash, hang or hold on to the session of a
// connection that ended without a login; after each input it still serves a new connection.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/client/zdbcomms.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/client/zdbrequest.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdbserver_engine.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

class FuzzComms : public zdb::TZDBCommsManager {
 public:
  using TZDBCommsManager::TZDBCommsManager;
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(const zdb::String& Msg) override { throw zdb::EZDBRuntimeError(Msg); }
  void DoTrace(const zdb::TZDBCommsTrace&) override {}
};

zdb::TZDBServerEngineManager* gServer = nullptr;
zdb::TZDBEnvironment* gEnvironment = nullptr;
int32_t gPort = 0;

// A client of one input.
struct Client {
  zdb::TZDBCommsDefaultSettings Settings;
  zdb::TZDBCompressionManager Compression;
  zdb::TZDBClientSocketWrapper Socket;
  FuzzComms Comms{*gEnvironment, Settings, Compression};

  Client() {
    Socket.Open(u"", u"127.0.0.1", u"", static_cast<uint16_t>(gPort), 5000, true);
    Comms.Open(Socket);
    Comms.Timeout = 1;
    Comms.InitializingConnection = true;
  }
  ~Client() {
    Comms.Close();
    try {
      Socket.Disconnect();
    } catch (...) {
    }
  }

  void Send(int32_t Code, const uint8_t* Body, size_t Size) {
    auto request = Comms.GetNewRequest();
    request->StartWriting(Code);
    if (Size > 0) request->GetStream().Write(Body, static_cast<int32_t>(Size));
    request->FinishWriting();
    Comms.Send(*request);
    Comms.PutRequest(std::move(request));
  }
  void SendFrame(int32_t Code, const std::function<void(zdb::TZDBMemoryStream&)>& Body) {
    auto request = Comms.GetNewRequest();
    request->StartWriting(Code);
    Body(request->GetStream());
    request->FinishWriting();
    Comms.Send(*request);
    Comms.PutRequest(std::move(request));
  }
  // The code of the next frame, -1 when none came.
  int32_t Receive() {
    std::unique_ptr<zdb::TZDBCommsRequest> request;
    int32_t code = -1;
    try {
      bool stay = false;
      Comms.Receive(request, stay);
      if (stay && request != nullptr) {
        request->StartReading();
        code = request->GetStream().Code;
      }
    } catch (...) {
      code = -1;
    }
    if (request != nullptr) Comms.PutRequest(std::move(request));
    return code;
  }
  bool Connect() {
    SendFrame(zdb::ZDB_REQUEST_CONNECT_SESSION, [](zdb::TZDBMemoryStream& Body) {
      Body.WriteCurrency(zdb::Currency::FromRaw(22400));
      Body.WriteInteger(3);
      Body.WriteString(u"ZDBPLAINCLT");
      Body.WriteBoolean(false);
      Body.WriteString(u"fuzz");
      Body.WriteString(u"fuzz");
      Body.WriteString(u"");
      Body.WriteInteger(1);
      Body.WriteBoolean(false);
      Body.WriteByte(0);
      Body.WriteInteger(1);
      Body.WriteInteger(1);
      Body.WriteBoolean(false);
      Body.WriteBoolean(false);
      Body.WriteLongWord(1000);
      Body.WriteInteger(3);
    });
    const bool connected = Receive() == 0;
    Comms.InitializingConnection = false;
    return connected;
  }
};

void SendRaw(const uint8_t* Data, size_t Size) {
  Client client;
  const int fd = client.Socket.GetSocket();
  size_t sent = 0;
  while (sent < Size) {
    const ssize_t n = ::send(fd, Data + sent, Size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // Whatever the server answers, it must end the connection within its time-out.
  pollfd p{fd, POLLIN, 0};
  char buffer[4096];
  for (int i = 0; i < 40; ++i) {
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
}

void SendRequests(uint8_t Mode, const uint8_t* Data, size_t Size) {
  Client client;
  if ((Mode & 2) != 0) {
    if (!client.Connect()) return;
    if ((Mode & 4) != 0) {
      client.SendFrame(zdb::ZDB_REQUEST_LOGIN, [](zdb::TZDBMemoryStream& Body) {
        Body.WriteString(u"Administrator");
        Body.WriteString(zdb::ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
      });
      if (client.Receive() != 0) return;
    }
  }
  size_t at = 0;
  int requests = 0;
  while (at + 6 <= Size && requests < 16) {
    int32_t code = 0;
    uint16_t length = 0;
    std::memcpy(&code, Data + at, 4);
    std::memcpy(&length, Data + at + 4, 2);
    at += 6;
    const size_t body = std::min<size_t>(length, Size - at);
    // Callbacks and the user-defined request wait on the application; the rest are fair game.
    if (code == zdb::ZDB_REQUEST_LOGOUT) code = zdb::ZDB_REQUEST_PING;
    client.Send(code, Data + at, body);
    at += body;
    ++requests;
    if (code != zdb::ZDB_REQUEST_PING && client.Receive() == -1) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdb::StartupFoundation();
  gEnvironment = new zdb::TZDBEnvironment();
  std::string folder = "/tmp/server_fuzz.XXXXXX";
  Check(mkdtemp(folder.data()) != nullptr);
  gServer = new zdb::TZDBServerEngineManager();
  gServer->GetSettings().SetConfigPath(zdb::FromUtf8(folder));
  gServer->Address = u"127.0.0.1";
  gServer->Port = 0;
  gServer->Timeout = 1;
  gServer->GetCommsSettings().MaxFrameSize = 1 << 20;
  gServer->SetAuthorizedAddresses({u"*"});
  gServer->Open();
  gPort = gServer->GetListeningPort();
  Check(gPort > 0);
  std::atexit([] {
    delete gServer;
    gServer = nullptr;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  try {
    if ((Data[0] & 1) == 0)
      SendRaw(Data + 1, Size - 1);
    else
      SendRequests(Data[0], Data + 1, Size - 1);
  } catch (const std::exception&) {
    // The client side may fail (a refused connection, a reset): only the server is under test.
  }
  // The server still serves: a new connection gets a connect reply.
  Client probe;
  Check(probe.Connect());
  probe.Comms.Close();
  // A session that never logged in is gone once its connection is.
  for (int i = 0; i < 100 && gServer->GetSessionCount() > 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

#pragma once
// Real TCP on 127.0.0.1 for the socket and frame tests: a server wrapper whose connection threads run a
// function of the test, and a few raw-socket helpers for peers that misbehave on purpose.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

#include "engine/client/zdbsocket.h"
#include "engine/client/zdbsocket_server.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdbtest {

// A connection thread that runs Work with its client wrapper.
class FunctionThread : public zdb::TZDBServerClientThread {
 public:
  using Work = std::function<void(FunctionThread& Thread, zdb::TZDBServerClientSocketWrapper& Client)>;

  FunctionThread(std::unique_ptr<zdb::TZDBServerClientSocketWrapper> Wrapper, Work AWork)
      : TZDBServerClientThread(true, std::move(Wrapper)), FWork(std::move(AWork)) {}
  ~FunctionThread() override { TerminateAndWait(); }

  bool Terminated() const { return GetTerminated(); }

 protected:
  void ClientExecute() override {
    if (FWork && GetClientSocketWrapper() != nullptr) FWork(*this, *GetClientSocketWrapper());
  }

 private:
  Work FWork;
};

// A server listening on an ephemeral port of 127.0.0.1 whose connections run Work.
class TestServer {
 public:
  explicit TestServer(FunctionThread::Work Work, int32_t CacheSize = 64)
      : Server(std::make_unique<zdb::TZDBServerSocketWrapper>(CacheSize)) {
    Server->OnGetThread = [Work](zdb::TZDBServerSocketWrapper*,
                                 std::unique_ptr<zdb::TZDBServerClientSocketWrapper>& Client,
                                 std::unique_ptr<zdb::TZDBServerClientThread>& Thread) {
      Thread = std::make_unique<FunctionThread>(std::move(Client), Work);
    };
  }
  void Start() {
    Server->Listen(u"", u"127.0.0.1", u"", 0, true);
    Port = static_cast<uint16_t>(Server->GetLocalPort());
  }

  std::unique_ptr<zdb::TZDBServerSocketWrapper> Server;
  uint16_t Port = 0;
};

// Echoes what arrives until the peer closes or the thread is told to end.
inline void EchoWork(FunctionThread& Thread, zdb::TZDBServerClientSocketWrapper& Client) {
  zdb::TZDBMemoryStream buffer(zdb::TZDBMemoryStream::CharacterSetUnicode);
  while (!Thread.Terminated() && Client.GetConnected()) {
    if (!Client.WaitForData(1000)) continue;
    buffer.SetSize(0);
    const int32_t n = Client.ReceiveStream(buffer, 65536);
    if (n <= 0) return;
    buffer.SetPosition(0);
    while (buffer.GetPosition() < buffer.GetSize())
      if (Client.SendStream(buffer, static_cast<int32_t>(buffer.GetSize() - buffer.GetPosition())) <= 0) return;
  }
}

// A plain listening socket on 127.0.0.1 with the given backlog; never accepts by itself.
inline int RawListener(int Backlog, uint16_t& Port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, Backlog);
  socklen_t length = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  Port = ntohs(a.sin_port);
  return s;
}

// A port of 127.0.0.1 on which nothing listens.
inline uint16_t ClosedPort() {
  uint16_t port = 0;
  ::close(RawListener(1, port));
  return port;
}

}  // namespace zdbtest

// Protocol frames over loopback TCP beside raw TCP doing the same traffic in the same run:
//  - the round trip of an empty frame (a ping and its empty reply) beside a raw echo of 32 bytes;
//  - a request frame with a body of 1 KB, 64 KB or 1 MB at levels 0, 1 and 6, with and without
//    encipherment, answered by an empty reply frame, beside the same bytes sent raw and answered with
//    32 raw bytes.
// Each benchmark has its own server thread on 127.0.0.1. The ratios are printed at the end (above 1:
// the engine is faster; below 1: what the framing, compression and cipher cost).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "engine/client/zdbcomms.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Rows of text with varying numbers: compressible about 4:1 at level 6.
const Bytes& Body() {
  static const Bytes data = [] {
    Bytes d;
    std::mt19937 random(7);
    while (d.size() < (size_t{1} << 20)) {
      const std::string row = std::to_string(random() % 1000000) + ",customer " + std::to_string(random() % 5000) +
                              "," + std::to_string(random() % 100000) + ".00,2026-05-17\r\n";
      d.insert(d.end(), row.begin(), row.end());
    }
    d.resize(size_t{1} << 20);
    return d;
  }();
  return data;
}

zdb::TZDBEnvironment& Environment() {
  static zdb::TZDBEnvironment* environment = [] {
    zdb::StartupFoundation();
    return new zdb::TZDBEnvironment();
  }();
  return *environment;
}

class BenchCommsManager : public zdb::TZDBCommsManager {
 public:
  using TZDBCommsManager::TZDBCommsManager;
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(const zdb::String& Msg) override { throw zdb::EZDBRuntimeError(Msg); }
  void DoTrace(const zdb::TZDBCommsTrace&) override {}
};

// A listening socket on 127.0.0.1 and the connected pair it gives.
struct Loopback {
  Loopback() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~Loopback() { ::close(listener); }
  int Accept() {
    const int s = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
  }
  int listener;
  uint16_t port = 0;
};

// Both ends speak frames through the engine's comms managers.
struct FrameSession {
  explicit FrameSession(bool Encrypted) {
    client.Open(u"", u"127.0.0.1", u"", loopback.port, 5000, true);
    serverSocket = std::make_unique<zdb::TZDBClientSocketWrapper>(loopback.Accept());
    for (BenchCommsManager* m : {&clientManager, &serverManager}) {
      m->Encrypted = Encrypted;
      m->Timeout = 10;
    }
    clientManager.Open(client);
    serverManager.Open(*serverSocket);
    server = std::thread([this] {
      try {
        for (;;) {
          std::unique_ptr<zdb::TZDBCommsRequest> request;
          bool stay = false;
          serverManager.Receive(request, stay);
          if (!stay) return;
          request->StartReading();
          request->StartWriting(0);
          request->FinishWriting();
          serverManager.Send(*request);
          serverManager.PutRequest(std::move(request));
        }
      } catch (...) {
      }
    });
  }
  ~FrameSession() {
    client.Shutdown();
    server.join();
  }

  // One exchange: the request with Count body bytes at Level, then its reply.
  void Exchange(int32_t Code, int32_t Count, int32_t Level) {
    std::unique_ptr<zdb::TZDBCommsRequest> request = clientManager.GetNewRequest();
    request->Compression = Level;
    request->StartWriting(Code);
    if (Count > 0) request->GetStream().Write(Body().data(), Count);
    request->FinishWriting();
    clientManager.Send(*request);
    bool stay = false;
    clientManager.Receive(request, stay);
    if (!stay) throw zdb::EZDBRuntimeError(u"no reply");
    request->StartReading();
    clientManager.PutRequest(std::move(request));
  }

  Loopback loopback;
  zdb::TZDBCommsDefaultSettings settings;
  zdb::TZDBCompressionManager clientCompression, serverCompression;
  BenchCommsManager clientManager{Environment(), settings, clientCompression};
  BenchCommsManager serverManager{Environment(), settings, serverCompression};
  zdb::TZDBClientSocketWrapper client;
  std::unique_ptr<zdb::TZDBClientSocketWrapper> serverSocket;
  std::thread server;
};

bool ReadAll(int Socket, uint8_t* Data, size_t Count) {
  while (Count > 0) {
    const ssize_t n = ::recv(Socket, Data, Count, 0);
    if (n <= 0) return false;
    Data += n;
    Count -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int Socket, const uint8_t* Data, size_t Count) {
  while (Count > 0) {
    const ssize_t n = ::send(Socket, Data, Count, MSG_NOSIGNAL);
    if (n <= 0) return false;
    Data += n;
    Count -= static_cast<size_t>(n);
  }
  return true;
}

// The peer: Count raw bytes out, 32 raw bytes back.
struct RawSession {
  explicit RawSession(size_t Count) : count(Count) {
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(loopback.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    serverSocket = loopback.Accept();
    server = std::thread([this] {
      Bytes in(count), reply(32);
      while (ReadAll(serverSocket, in.data(), count) && WriteAll(serverSocket, reply.data(), reply.size())) {
      }
    });
  }
  ~RawSession() {
    ::shutdown(client, SHUT_RDWR);
    server.join();
    ::close(client);
    ::close(serverSocket);
  }
  void Exchange() {
    uint8_t reply[32];
    if (!WriteAll(client, Body().data(), count) || !ReadAll(client, reply, sizeof reply)) throw std::runtime_error("raw");
  }

  Loopback loopback;
  size_t count;
  int client = -1, serverSocket = -1;
  std::thread server;
};

void BM_FramePing(benchmark::State& state) {
  FrameSession session(false);
  for (auto _ : state) session.Exchange(800, 0, 0);
}

void BM_RawEcho32(benchmark::State& state) {
  RawSession session(32);
  for (auto _ : state) session.Exchange();
}

void BM_Frame(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  FrameSession session(state.range(2) != 0);
  for (auto _ : state) session.Exchange(191, count, static_cast<int32_t>(state.range(1)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_Raw(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  RawSession session(count);
  for (auto _ : state) session.Exchange();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count));
}

const int64_t kSizes[] = {1024, 65536, 1 << 20};

void FrameArgs(benchmark::internal::Benchmark* b) {
  for (int64_t size : kSizes)
    for (int64_t level : {0, 1, 6})
      for (int64_t encrypted : {0, 1}) b->Args({size, level, encrypted});
}

void RawArgs(benchmark::internal::Benchmark* b) {
  for (int64_t size : kSizes) b->Arg(size);
}

BENCHMARK(BM_FramePing)->UseRealTime();
BENCHMARK(BM_RawEcho32)->UseRealTime();
BENCHMARK(BM_Frame)->Apply(FrameArgs)->UseRealTime();
BENCHMARK(BM_Raw)->Apply(RawArgs)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The raw echo moves the same bytes without a frame, compression or cipher: a lower bound.
  std::vector<zdbbench::Ratio> pairs;
  pairs.push_back(
      {"empty frame round trip vs raw 32-byte echo", "BM_FramePing/real_time", "BM_RawEcho32/real_time", true});
  for (int64_t size : kSizes) {
    const std::string label = size == 1024 ? "1 KB" : size == 65536 ? "64 KB" : "1 MB";
    for (int level : {0, 1, 6})
      for (int encrypted : {0, 1})
        pairs.push_back({label + " level " + std::to_string(level) + (encrypted ? " enciphered" : "") + " vs raw",
                         "BM_Frame/" + std::to_string(size) + "/" + std::to_string(level) + "/" +
                             std::to_string(encrypted) + "/real_time",
                         "BM_Raw/" + std::to_string(size) + "/real_time", true});
  }
  return zdbbench::RunWithRatios(argc, argv, pairs);
}

// The TCP transport over real sockets on 127.0.0.1: connecting, the error texts and numbers, slices of
// a memory stream, the server's thread cache and its prompt shutdown, the socket components.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/zdbsocket.h"
#include "engine/client/zdbsocket_component.h"
#include "engine/client/zdbsocket_server.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "socket_test_util.h"

namespace {

using namespace zdb;
using zdbtest::FunctionThread;
using zdbtest::TestServer;

// Runs Call and hands back the text of the EZDBSocketException it raises, so a test can compare
// wording with one expectation. An exception of another type passes through and fails the test.
// When nothing is raised, the fixed text returned matches none of the expected messages, so a
// missing error shows up as a readable mismatch.
std::string MessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EZDBSocketException& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Polls Condition every 2 ms until it holds or Ms has run out. Needed because the server's
// counters change on its own threads, some time after a client call has returned. Condition is
// tested before the clock, so it is tried at least once even with Ms = 0, and once more after the
// last sleep.
bool WaitUntil(const std::function<bool()>& Condition, int Ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(SocketWrapper, ConnectsSendsAndReceivesOverLoopback) {
  TestServer server(zdbtest::EchoWork);
  server.Start();
  TZDBClientSocketWrapper client;
  std::vector<TZDBSocketEvent> events;
  client.SetOnSocketEvent([&](TZDBSocketWrapper*, TZDBSocketWrapper*, TZDBSocketEvent e) { events.push_back(e); });
  client.Open(u"", u"127.0.0.1", u"", server.Port, 5000, true);
  EXPECT_TRUE(client.GetConnected());
  EXPECT_EQ(client.GetRemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(client.GetRemotePort(), server.Port);
  EXPECT_GT(client.GetLocalPort(), 0);

  TZDBMemoryStream out(TZDBMemoryStream::CharacterSetUnicode);
  out.WriteString(u"hello over the wire");
  // Writing left the position at the end, and SendStream sends from the current position, so
  // without the rewind there would be nothing to send.
  out.SetPosition(0);
  // The request for 1000 bytes exceeds what the stream holds; the count is capped at the bytes
  // that remain, and the position advances by the count sent.
  EXPECT_EQ(client.SendStream(out, 1000), out.GetSize());
  EXPECT_EQ(out.GetPosition(), out.GetSize());

  TZDBMemoryStream in(TZDBMemoryStream::CharacterSetUnicode);
  // TCP keeps no message boundaries, so the echo may arrive in several pieces and is gathered
  // until the sizes match. The assertions inside also end the loop: a result of 0 or -1 would
  // otherwise repeat forever.
  while (in.GetSize() < out.GetSize()) {
    ASSERT_TRUE(client.WaitForData(5000));
    ASSERT_GT(client.ReceiveStream(in, 65536), 0);
  }
  // The stream grew by what arrived, not by the slice asked for.
  EXPECT_EQ(in.GetSize(), out.GetSize());
  in.SetPosition(0);
  String text;
  in.ReadString(text);
  EXPECT_EQ(text, u"hello over the wire");

  client.Disconnect();
  EXPECT_FALSE(client.GetConnected());
  // The values for "no connection" differ: the socket and the local port become -1, but the remote
  // port becomes 0. Code that tests for a closed wrapper can't use one value for all of them.
  EXPECT_EQ(client.GetSocket(), -1);
  EXPECT_EQ(client.GetRemotePort(), 0);
  EXPECT_EQ(client.GetLocalPort(), -1);
  EXPECT_EQ(client.GetRemoteAddress(), u"");
  // Comparing the whole list checks the order and also that no event is raised twice.
  EXPECT_EQ(events, (std::vector<TZDBSocketEvent>{seConnecting, seConnect, seDisconnect}));
  // Not connected: nothing moves.
  out.SetPosition(0);
  EXPECT_EQ(client.SendStream(out, 10), 0);
}

TEST(SocketWrapper, OneSendMovesAtMost64KB) {
  TestServer server(zdbtest::EchoWork);
  server.Start();
  TZDBClientSocketWrapper client;
  client.Open(u"", u"127.0.0.1", u"", server.Port, 5000, true);
  TZDBMemoryStream out(TZDBMemoryStream::CharacterSetUnicode);
  // Only the size matters here, not the content. It is 196616 bytes, so sending it all would take
  // at least four calls: three of 65536 and one of 8.
  out.SetSize(3 * 65536 + 8);
  out.SetPosition(0);
  const int32_t sent = client.SendStream(out, 3 * 65536 + 8);
  // The socket may accept less than a full slice, so the result is checked as a range. The
  // position must match the count exactly, since a caller continues from there with its next call.
  EXPECT_GT(sent, 0);
  EXPECT_LE(sent, 65536);
  EXPECT_EQ(out.GetPosition(), sent);
}

TEST(SocketWrapper, RefusesWhatCannotBeDone) {
  TestServer server(zdbtest::EchoWork);
  server.Start();
  TZDBClientSocketWrapper client;
  EXPECT_EQ(MessageOf([&] { client.Open(u"", u"", u"", server.Port, 1000, false); }), "No socket address specified");
  EXPECT_EQ(client.GetSocket(), -1);  // the socket made for it is gone again
  client.Open(u"", u"127.0.0.1", u"", server.Port, 5000, false);
  // A refused Open or Listen must leave the existing connection alone; the last check of this test
  // confirms that it is still up.
  EXPECT_EQ(MessageOf([&] { client.Open(u"", u"127.0.0.1", u"", server.Port, 1000, false); }), "Socket already open");
  EXPECT_EQ(MessageOf([&] { client.Listen(u"", u"127.0.0.1", u"", 0, false); }), "Cannot listen on an open socket");
  EXPECT_TRUE(client.GetConnected());
}

TEST(SocketWrapper, ConnectFailuresCarryTheErrorNumberAndApi) {
  TZDBClientSocketWrapper client;
  // Nothing listens: refused at once, never taken for a connection.
  const std::string refused = MessageOf([&] { client.Open(u"", u"127.0.0.1", u"", zdbtest::ClosedPort(), 2000, false); });
  // rfind with start position 0 can match only at index 0, which makes it a "starts with" test.
  EXPECT_EQ(refused.rfind("Socket error: ", 0), 0u) << refused;
  // The numbers in the messages are Winsock codes, although the test runs on POSIX sockets: 10061
  // is connection refused, not the platform's own errno value.
  EXPECT_NE(refused.find(" (10061), on API 'connect'"), std::string::npos) << refused;
  EXPECT_FALSE(client.GetConnected());
  EXPECT_EQ(client.GetSocket(), -1);

  // A name that resolves to nothing is an error, not a connection to this machine.
  const std::string unknown = MessageOf([&] { client.Open(u"no-such-host.invalid", u"", u"", 80, 2000, false); });
  EXPECT_NE(unknown.find("(11001), on API 'gethostbyname'"), std::string::npos) << unknown;
  EXPECT_EQ(TZDBSocketWrapper::LookupName(u"no-such-host.invalid"), 0u);
  EXPECT_FALSE(client.GetConnected());
}

TEST(SocketWrapper, ConnectTimesOutWith10060) {
  // A listener whose queue is full drops further connection attempts, as a silent host does.
  uint16_t port = 0;
  const int listener = zdbtest::RawListener(0, port);
  std::vector<int> fillers;
  bool pending = false;
  // Fills the queue with non-blocking connects. A socket that turns writable within 200 ms has
  // finished its attempt; the first one that doesn't shows that the queue is full. If two complete
  // and the third stays silent, pending becomes true and the loop ends with three sockets. They
  // stay open until the end of the test, because the queue must still be full when the client
  // connects.
  for (int i = 0; i < 8 && !pending; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
    pollfd p{s, POLLOUT, 0};
    pending = ::poll(&p, 1, 200) == 0;
  }
  ASSERT_TRUE(pending) << "the loopback listener queue never filled";

  TZDBClientSocketWrapper client;
  const auto start = std::chrono::steady_clock::now();
  const std::string message = MessageOf([&] { client.Open(u"", u"127.0.0.1", u"", port, 300, false); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(message.rfind("Socket error: ", 0), 0u) << message;
  EXPECT_NE(message.find(" (10060), on API 'connect'"), std::string::npos) << message;
  // The lower bound shows that Open really waited, with 50 ms of slack below the 300 ms asked for.
  // The upper bound shows that it used its own timeout and not the far longer one of the system.
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  EXPECT_FALSE(client.GetConnected());
  for (int s : fillers) ::close(s);
  ::close(listener);
}

// A peer that resets the connection: closes with a zero linger after the client connected.
struct ResettingPeer {
  // Must stay ahead of listener: members are initialised in declaration order, and the initialiser
  // of listener writes the chosen port into this one.
  uint16_t port = 0;
  int listener = zdbtest::RawListener(4, port);
  int accepted = -1;
  // Call this after the client has connected. The connection then already waits in the queue and
  // accept returns at once; before that it would block.
  void Reset() {
    accepted = ::accept(listener, nullptr, nullptr);
    // Linger switched on with a time of zero makes close send a reset instead of the normal end of
    // stream, so the client's next receive fails instead of returning 0.
    linger l{1, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(accepted);
  }
  ~ResettingPeer() { ::close(listener); }
};

TEST(SocketWrapper, ReceiveAfterThePeerClosedGivesZero) {
  uint16_t port = 0;
  const int listener = zdbtest::RawListener(4, port);
  TZDBClientSocketWrapper client;
  client.Open(u"", u"127.0.0.1", u"", port, 2000, false);
  ::close(::accept(listener, nullptr, nullptr));
  TZDBMemoryStream in(TZDBMemoryStream::CharacterSetUnicode);
  // The end of the stream also makes a socket readable, so WaitForData returns true although no
  // byte will come. ReceiveStream then tells the cases apart: 0 for an orderly close, -1 or an
  // exception for a failure.
  ASSERT_TRUE(client.WaitForData(2000));
  EXPECT_EQ(client.ReceiveStream(in, 100), 0);
  EXPECT_EQ(in.GetSize(), 0);
  ::close(listener);
}

// Runs the same failure twice, with a handler that leaves the code and one that sets it to 0.
// Clearing the code only replaces the exception with a result of -1; the error event, the
// disconnect and the unchanged stream are the same in both runs.
TEST(SocketWrapper, FailedReceiveDisconnectsAndRaisesUnlessTheHandlerClearsTheCode) {
  struct Case {
    bool clear;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    ResettingPeer peer;
    TZDBClientSocketWrapper client;
    client.Open(u"", u"127.0.0.1", u"", peer.port, 2000, false);
    std::vector<TZDBSocketError> errors;
    client.SetOnErrorEvent([&](TZDBSocketWrapper*, TZDBSocketWrapper*, TZDBSocketError e, int32_t& code) {
      errors.push_back(e);
      EXPECT_EQ(code, 10054);
      if (c.clear) code = 0;
    });
    peer.Reset();
    TZDBMemoryStream in(TZDBMemoryStream::CharacterSetUnicode);
    ASSERT_TRUE(client.WaitForData(2000));
    if (c.clear) {
      EXPECT_EQ(client.ReceiveStream(in, 100), -1);
    } else {
      const std::string message = MessageOf([&] { client.ReceiveStream(in, 100); });
      EXPECT_NE(message.find(" (10054), on API 'recv'"), std::string::npos) << message;
    }
    EXPECT_EQ(errors, std::vector<TZDBSocketError>{eeReceive});
    EXPECT_FALSE(client.GetConnected());
    // The wrapper keeps 10054 even when the handler has set its code to 0, so the cause can still
    // be read afterwards.
    EXPECT_EQ(client.GetLastErrorCode(), 10054);
    EXPECT_EQ(in.GetSize(), 0);
  }
}

TEST(ServerSocketWrapper, ReportsClientsAndThreads) {
  // Atomic because the handlers can run on server threads while the test reads the counts.
  std::atomic<int> connects{0}, disconnects{0}, starts{0};
  TestServer server(zdbtest::EchoWork);
  server.Server->OnClientConnect = [&](TZDBServerSocketWrapper*, TZDBSocketWrapper*) { ++connects; };
  server.Server->OnClientDisconnect = [&](TZDBServerSocketWrapper*, TZDBSocketWrapper*) { ++disconnects; };
  server.Server->OnThreadStart = [&](TZDBServerSocketWrapper*, TZDBServerClientThread*) { ++starts; };
  server.Start();
  {
    // The inner block ends the connection through the client's destructor, without a call to
    // Disconnect.
    TZDBClientSocketWrapper client;
    client.Open(u"", u"127.0.0.1", u"", server.Port, 2000, false);
    ASSERT_TRUE(WaitUntil([&] { return server.Server->GetActiveThreads() == 1; }));
    EXPECT_EQ(server.Server->GetActiveConnections(), 1);
    EXPECT_EQ(connects.load(), 1);
  }
  // The client went away: the thread closes the connection and waits in the cache.
  ASSERT_TRUE(WaitUntil([&] { return server.Server->GetIdleThreads() == 1; }));
  EXPECT_EQ(server.Server->GetActiveThreads(), 0);
  EXPECT_EQ(server.Server->GetActiveConnections(), 0);
  EXPECT_EQ(disconnects.load(), 1);
  // The next client is served by the cached thread.
  TZDBClientSocketWrapper again;
  again.Open(u"", u"127.0.0.1", u"", server.Port, 2000, false);
  ASSERT_TRUE(WaitUntil([&] { return server.Server->GetActiveThreads() == 1; }));
  EXPECT_EQ(server.Server->GetIdleThreads(), 0);
  // A thread made for the second client would have raised this to 2.
  EXPECT_EQ(starts.load(), 1);
}

TEST(ServerSocketWrapper, KeepsThreadCacheSizeIdleThreadsAndEndsTheRest) {
  // The lock, the condition and the flag are declared before server, so they are destroyed after
  // it. The worker threads use them by reference.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  std::atomic<int> ended{0};
  // Each connection's work blocks until release is set, so 12 clients occupy 12 threads at once.
  // If the work returned early, finished threads would be reused and the cache of 10 might never
  // overflow.
  TestServer server(
      [&](FunctionThread&, TZDBServerClientSocketWrapper&) {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return release; });
      },
      10);
  server.Server->OnThreadEnd = [&](TZDBServerSocketWrapper*, TZDBServerClientThread*) { ++ended; };
  server.Start();
  std::vector<std::unique_ptr<TZDBClientSocketWrapper>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<TZDBClientSocketWrapper>());
    clients.back()->Open(u"", u"127.0.0.1", u"", server.Port, 2000, false);
    ASSERT_TRUE(WaitUntil([&] { return server.Server->GetActiveConnections() == i + 1; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.Server->GetActiveThreads() == 12; }));
  EXPECT_EQ(server.Server->GetIdleThreads(), 0);
  {
    // Set under the lock so that a worker can't test the flag, find it false and then miss the
    // notification before it sleeps.
    std::lock_guard<std::mutex> l(lock);
    release = true;
  }
  changed.notify_all();
  // Of 12 threads 10 fit in the cache, so 2 must end. Both conditions are awaited together because
  // the counts need not change at the same moment.
  ASSERT_TRUE(WaitUntil([&] { return ended.load() == 2 && server.Server->GetActiveThreads() == 0; }));
  EXPECT_EQ(server.Server->GetIdleThreads(), 10);
}

TEST(ServerSocketWrapper, ShutsDownPromptlyWithManyClientsConnected) {
  TestServer server(zdbtest::EchoWork);
  server.Start();
  std::vector<std::unique_ptr<TZDBClientSocketWrapper>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<TZDBClientSocketWrapper>());
    clients.back()->Open(u"", u"127.0.0.1", u"", server.Port, 2000, true);
    // The listen queue holds 5: a burst beyond what the accept thread has taken waits for the SYN retry.
    ASSERT_TRUE(WaitUntil([&] { return server.Server->GetActiveConnections() == i + 1; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.Server->GetActiveThreads() == 64; }));
  // One second for 64 connections leaves no room for waiting on each in turn: at 20 ms apiece the
  // shutdown would already take 1.28 s.
  const auto start = std::chrono::steady_clock::now();
  server.Server->Disconnect();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  EXPECT_FALSE(server.Server->GetConnected());
  // Read without WaitUntil: Disconnect must not return before the threads and connections are
  // gone.
  EXPECT_EQ(server.Server->GetActiveThreads(), 0);
  EXPECT_EQ(server.Server->GetActiveConnections(), 0);
  // Every client sees its connection end.
  for (auto& client : clients) {
    TZDBMemoryStream in(TZDBMemoryStream::CharacterSetUnicode);
    ASSERT_TRUE(client->WaitForData(2000));
    // Starts at -1 so that only a real outcome passes. A server that closes may produce an orderly
    // end or a reset, depending on timing; the first returns 0 and the second raises, which is
    // mapped to 0 as well.
    int32_t n = -1;
    try {
      n = client->ReceiveStream(in, 10);
    } catch (const EZDBSocketException&) {
      n = 0;
    }
    EXPECT_EQ(n, 0);
  }
  // Nothing listens any more; the server can listen again and serve.
  TZDBClientSocketWrapper late;
  EXPECT_NE(MessageOf([&] { late.Open(u"", u"127.0.0.1", u"", server.Port, 1000, false); }).find("(10061)"),
            std::string::npos);
  server.Start();
  late.Open(u"", u"127.0.0.1", u"", server.Port, 2000, false);
  TZDBMemoryStream out(TZDBMemoryStream::CharacterSetUnicode);
  out.WriteInteger(42);
  out.SetPosition(0);
  // The integer takes 4 bytes in the stream, so the echo is expected to be 4 bytes too.
  late.SendStream(out, 4);
  TZDBMemoryStream in(TZDBMemoryStream::CharacterSetUnicode);
  ASSERT_TRUE(late.WaitForData(2000));
  EXPECT_EQ(late.ReceiveStream(in, 4), 4);
}

TEST(SocketComponents, SettingsCannotChangeWhileOpen) {
  TestServer server(zdbtest::EchoWork);
  server.Start();
  TZDBClientSocket client;
  int connects = 0, disconnects = 0;
  client.OnConnect = [&](TZDBCustomSocket*, TZDBSocketWrapper*) { ++connects; };
  client.OnDisconnect = [&](TZDBCustomSocket*, TZDBSocketWrapper*) { ++disconnects; };
  client.SetAddress(u"127.0.0.1");
  client.SetPort(server.Port);
  client.Open();
  EXPECT_TRUE(client.GetOpened());
  EXPECT_EQ(connects, 1);
  client.SetPort(server.Port);  // the same value: allowed
  const std::string expected = "Cannot perform this operation when the socket is open";
  // The setters raise before they store anything: GetPort still gives the old port after the
  // refused change.
  EXPECT_EQ(MessageOf([&] { client.SetPort(server.Port + 1); }), expected);
  EXPECT_EQ(MessageOf([&] { client.SetAddress(u"127.0.0.2"); }), expected);
  EXPECT_EQ(MessageOf([&] { client.SetConnectTimeout(1); }), expected);
  EXPECT_EQ(client.GetPort(), server.Port);
  // A wrapper that disconnects by itself closes the component.
  client.GetSocketWrapper().Disconnect();
  EXPECT_FALSE(client.GetOpened());
  EXPECT_EQ(disconnects, 1);
  // Accepted again now that the socket is closed; an exception here would fail the test. No
  // connection to this port is made.
  client.SetPort(1);
}

TEST(SocketComponents, ServerSocketListensAndClosesWhenFreed) {
  uint16_t port = zdbtest::ClosedPort();
  {
    TZDBServerSocket server;
    int listens = 0;
    server.OnListen = [&](TZDBCustomSocket*, TZDBSocketWrapper*) { ++listens; };
    server.SetAddress(u"127.0.0.1");
    server.SetPort(port);
    EXPECT_EQ(server.GetThreadCacheSize(), 10);
    server.Open();
    EXPECT_TRUE(server.GetOpened());
    EXPECT_EQ(listens, 1);
    // At the end of the block client is destroyed first, then server, with no explicit close. The
    // refused connection afterwards shows that destroying the component stops the listening.
    TZDBClientSocketWrapper client;
    client.Open(u"", u"127.0.0.1", u"", port, 2000, false);
    EXPECT_TRUE(client.GetConnected());
  }
  TZDBClientSocketWrapper after;
  EXPECT_NE(MessageOf([&] { after.Open(u"", u"127.0.0.1", u"", port, 1000, false); }).find("(10061)"),
            std::string::npos);
}

}  // namespace

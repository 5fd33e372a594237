// The remote session against a scripted server on 127.0.0.1: the connect, reconnect and login
// exchanges byte for byte, the errors 1100, 1101 and 501, callbacks, one retry after a lost connection
// (and never for a request whose reply was lost), pings, and the store and transaction requests.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/zdbengine.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_evaluator.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/sql/zdbsql_token.h"
#include "remote_test_peer.h"

namespace {

using namespace zdb;
using zdbtest::PeerConnection;
using zdbtest::PeerRequest;
using zdbtest::ScriptedPeer;

// A body the peer logged, read back field by field.
struct Body {
  // An empty body skips the write, since data() of an empty vector may be null. The rewind to 0 is
  // what lets the reads below start at the first field rather than after the last one written.
  explicit Body(const std::vector<uint8_t>& Bytes) : Stream(TZDBMemoryStream::CharacterSetUnicode) {
    if (!Bytes.empty()) Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Stream.SetPosition(0);
  }
  // Str, Int and Bool advance the one shared stream position, so a test has to read the fields in
  // the order the sender wrote them. One wrong read shifts the ones after it.
  String Str() {
    String s;
    Stream.ReadString(s);
    return s;
  }
  int32_t Int() { return Stream.ReadInteger(); }
  bool Bool() { return Stream.ReadBoolean(); }
  // Bytes not read yet. Expecting 0 after the last field proves that the sender added nothing
  // beyond the fields a test knows about.
  int64_t Left() const { return Stream.GetSize() - Stream.GetPosition(); }
  TZDBMemoryStream Stream;
};

// Walks the whole log and keeps overwriting the result, so the latest request with this code wins.
// With no match it returns a default-constructed PeerRequest rather than failing, so the mistake
// shows up in the field checks that follow.
PeerRequest Last(ScriptedPeer& Peer, int32_t Code) {
  PeerRequest found;
  for (const PeerRequest& r : Peer.Requests())
    if (r.Code == Code) found = r;
  return found;
}

struct Fixture {
  // Versions are raw numbers, and the test names drop their last two digits: 21600 is "216", 10900
  // is "109". The peer's version is set before any connection is made, because the client picks
  // its message layouts by it.
  explicit Fixture(int64_t Version = 22400) {
    Peer.Version = Version;
    Session = new TZDBRemoteSessionManager(Engine, false);
    Session->Port = Peer.Port;
    // The time-out is in seconds. Pings are switched off so that the peer's log holds just the
    // requests a test causes; the ping test turns them on again.
    Session->SetTimeout(2);
    Session->SetPing(false);
  }
  // The session is a raw pointer owned here. The destructor body runs before the members are
  // destroyed, so the session goes while the engine it was built on and the peer it talks to still
  // exist.
  ~Fixture() { delete Session; }
  void Open() { Session->Open(u"proc", u"sess", u"desc"); }
  void OpenAndLogin() {
    Open();
    Session->Login(u"Administrator", u"secret");
  }

  ScriptedPeer Peer;
  TZDBEngineManager Engine;
  TZDBRemoteSessionManager* Session;
};

// Turns the outcome of a call into one comparable string: code and text for an engine error,
// "abort " and the text for an abort, which has no code here, and "(no error)" when nothing is
// thrown. Other exception types pass through and fail the test.
std::string CodeAndText(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EZDBException& e) {
    return std::to_string(e.GetErrorCode()) + " " + ToUtf8(e.GetErrorMsg());
  } catch (const EZDBAbortException& e) {
    return "abort " + ToUtf8(e.GetMessage());
  }
  return "(no error)";
}

TEST(RemoteSession, ConnectExchangesVersionsAndSessionSettings) {
  Fixture f;
  // These are set before Open because they travel inside the connect request. They are read back
  // below as true, 1 for rpOptimistic, 9 and 250, with the ODBC version 2 as the last field.
  f.Session->KeepTablesOpen = true;
  f.Session->RowLockProtocol = rpOptimistic;
  f.Session->RowLockRetries = 9;
  f.Session->RowLockWait = 250;
  f.Session->SetODBCVersion(2);
  f.Open();
  EXPECT_TRUE(f.Session->GetConnected());
  EXPECT_EQ(f.Session->GetServerEngineVersion().Raw, 22400);
  EXPECT_EQ(f.Session->GetServerEngineBuild(), 3);
  EXPECT_EQ(f.Session->GetServerEngineType(), u"ZDB Test Server");
  EXPECT_EQ(f.Session->GetServerHandle(), 7);
  EXPECT_EQ(f.Session->GetServerUniqueID(), f.Peer.UniqueID);
  // In the sum quoted here the second 2 is the time-out itself, not a constant: 2 div 10 is 0,
  // plus 2 is 2, and 2 div 10 is 0, which is then raised to 1.
  EXPECT_EQ(f.Session->GetLockWaitCount(), 1) << "(2 div 10 + 2) div 10 is 0: one attempt at least";

  Body b(Last(f.Peer, ZDB_REQUEST_CONNECT_SESSION).Body);
  EXPECT_EQ(b.Stream.ReadCurrency().Raw, 22400);
  EXPECT_EQ(b.Int(), 3);
  EXPECT_EQ(b.Str(), u"ZDBPLAINCLT");
  EXPECT_FALSE(b.Bool());
  EXPECT_EQ(b.Str(), u"proc");
  EXPECT_EQ(b.Str(), u"sess");
  EXPECT_EQ(b.Str(), u"desc");
  EXPECT_EQ(b.Int(), f.Session->GetThreadID());
  EXPECT_TRUE(b.Bool());
  EXPECT_EQ(b.Stream.ReadByte(), 1);
  EXPECT_EQ(b.Int(), 9);
  EXPECT_EQ(b.Int(), 250);
  EXPECT_FALSE(b.Bool());
  EXPECT_FALSE(b.Bool());
  EXPECT_EQ(b.Stream.ReadLongWord(), f.Session->GetProgressInterval());
  EXPECT_EQ(b.Int(), 2);
  EXPECT_EQ(b.Left(), 0);
}

TEST(RemoteSession, LockWaitCountFollowsTheTimeout) {
  TZDBEngineManager engine;
  TZDBRemoteSessionManager session(engine, false);
  session.Port = zdbtest::ClosedPort();
  session.SetTimeout(180);
  // The port has no listener, so Open fails, and the session must then be neither opened nor
  // initialized. The lock wait count is still worked out from the time-out.
  EXPECT_THROW(session.Open(u"p", u"s", u"d"), EZDBException);
  EXPECT_FALSE(session.GetOpened());
  EXPECT_FALSE(session.GetInitialized());
  // The time-out plus a tenth of it, divided by 10: 180 div 10 is 18, 18 + 180 is 198, and 198 div
  // 10 is 19.
  EXPECT_EQ(session.GetLockWaitCount(), 19);
}

TEST(RemoteSession, UniqueIDTravelsOnlyWithServersFrom216) {
  // One version just below the limit and one exactly on it, so a comparison that is off by one
  // step fails for one of the two.
  for (int64_t version : {21500, 21600}) {
    Fixture f(version);
    f.OpenAndLogin();
    EXPECT_EQ(f.Session->GetServerUniqueID(), version >= 21600 ? f.Peer.UniqueID : String()) << version;
    // Lose the connection: the next request reconnects naming the old session.
    f.Peer.On(ZDB_REQUEST_GET_SERVER_NAME, [&](PeerConnection& c) {
      // Number counts the peer's connections from 1. Only the first is dropped, so the repeated
      // request is answered on the second, and the caller sees a normal result instead of an
      // error.
      if (c.Number == 1) {
        c.DropConnection = true;
        return;
      }
      c.Out->WriteString(u"Server One");
    });
    EXPECT_EQ(f.Session->GetRemoteServerName(), u"Server One");
    // The reconnect body is shorter than the connect body: it has no description and no session
    // settings, but it names the server's session by its handle, 7.
    Body b(Last(f.Peer, ZDB_REQUEST_RECONNECT_SESSION).Body);
    EXPECT_EQ(b.Stream.ReadCurrency().Raw, 22400);
    EXPECT_EQ(b.Int(), 3);
    EXPECT_EQ(b.Str(), u"ZDBPLAINCLT");
    EXPECT_FALSE(b.Bool());
    EXPECT_EQ(b.Str(), u"proc");
    EXPECT_EQ(b.Str(), u"sess");
    EXPECT_EQ(b.Int(), f.Session->GetThreadID());
    EXPECT_EQ(b.Int(), 7);
    // The field is read only where it is expected; the Left check below then shows that an older
    // server really gets nothing after the handle.
    if (version >= 21600) {
      EXPECT_EQ(b.Str(), f.Peer.UniqueID);
    }
    EXPECT_EQ(b.Left(), 0) << version;
  }
}

TEST(RemoteSession, NothingListeningIs1100WithTheSocketText) {
  TZDBEngineManager engine;
  TZDBRemoteSessionManager session(engine, false);
  session.Port = zdbtest::ClosedPort();
  const std::string error = CodeAndText([&] { session.Open(u"p", u"s", u"d"); });
  // rfind with start position 0 matches only at the beginning, so this is a prefix test. The
  // wording that follows the prefix is left open, apart from the number checked next.
  EXPECT_EQ(error.rfind("1100 A connection to the server at '127.0.0.1' cannot be established ('Socket error: ", 0), 0u)
      << error;
  // 10061 is the Winsock code for a refused connection.
  EXPECT_NE(error.find("(10061)"), std::string::npos) << error;
  session.Host = u"dbhost";
  EXPECT_EQ(session.GetServerName(), u"dbhost");
}

TEST(RemoteSession, SilentServerIs1101TimedOutWithoutAskingOnTimeout) {
  Fixture f;
  f.Peer.SilentConnect = true;
  f.Session->SetTimeout(1);
  int asked = 0;
  // The handler would agree to wait on. If the connect exchange consulted it, the call would
  // outlast the five-second bound below, so the short run and the count of 0 back each other up.
  f.Session->OnTimeout = [&](bool& Stay) {
    ++asked;
    Stay = true;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CodeAndText([&] { f.Open(); }),
            "1101 The connection to the server at '127.0.0.1' has been lost ('Timed out while receiving stream')");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(f.Session->GetConnected());
}

TEST(RemoteSession, OnTimeoutCanKeepWaitingElseTheRequestFailsOnce) {
  Fixture f;
  f.Session->SetTimeout(1);
  f.OpenAndLogin();
  f.Peer.On(ZDB_REQUEST_GET_SERVER_DESCRIPTION, [](PeerConnection& c) {
    // 1500 ms is longer than the one-second time-out but shorter than two of them, so the client
    // has to ask at least once before the answer comes. The check below uses "at least" because a
    // slow machine may cause more rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    c.Out->WriteString(u"slow");
  });
  int asked = 0;
  f.Session->OnTimeout = [&](bool& Stay) {
    ++asked;
    Stay = true;
  };
  EXPECT_EQ(f.Session->GetRemoteServerDescription(), u"slow");
  EXPECT_GE(asked, 1);

  // With no handler the first time-out ends the request. The count of 2 below is one request from
  // the successful call and one from this failing call, with no resend, unlike a dropped
  // connection on the same kind of request.
  f.Session->OnTimeout = nullptr;
  EXPECT_EQ(CodeAndText([&] { f.Session->GetRemoteServerDescription(); }),
            "1101 The connection to the server at '127.0.0.1' has been lost ('Timed out while receiving stream')");
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_GET_SERVER_DESCRIPTION), 2) << "a time-out is not retried";
}

TEST(RemoteSession, LoginRefusalsAndPasswordsStayOutOfTraces) {
  // Both modes fail with code 501; only the text in brackets depends on whether the session is
  // encrypted.
  struct Case {
    bool encrypted;
    std::string expected;
  } cases[] = {
      {false, "501 Login failed (wrong password for Administrator)"},
      {true, "501 Login failed (The user name or password is incorrect)"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Session->SetEncrypted(c.encrypted);
    // Tracing starts before Open so that the frames of both logins, the refused one and the
    // accepted one, pass through the trace handler.
    f.Session->Tracing = true;
    std::vector<TZDBCommsTrace> traces;
    f.Session->OnTrace = [&](const TZDBCommsTrace& t) { traces.push_back(t); };
    f.Open();
    const std::string error = CodeAndText([&] { f.Session->Login(u"Administrator", u"wrong-pass"); });
    EXPECT_EQ(error, c.expected);
    EXPECT_FALSE(f.Session->GetLoggedIn());
    // A refused login leaves the session usable: the second attempt needs no new Open.
    f.Session->Login(u"Administrator", u"secret");
    EXPECT_TRUE(f.Session->GetLoggedIn());
    EXPECT_EQ(f.Session->GetCurrentUserName(), u"Administrator");
    // Without this check an empty list would let the loop below pass while testing nothing.
    ASSERT_FALSE(traces.empty());
    for (const TZDBCommsTrace& t : traces) {
      EXPECT_EQ(t.Info.find(u"secret"), String::npos);
      EXPECT_EQ(t.Info.find(u"wrong-pass"), String::npos);
    }
    // The frame that carried the password is zeroed before it goes back to the pool.
    auto pooled = f.Session->GetCommsManager()->GetNewRequest();
    // The whole capacity is searched, not just the current size, because leftover bytes can lie
    // beyond the end of a stream that has been reset.
    const std::string frame(reinterpret_cast<const char*>(pooled->WriteStream->GetMemory()),
                            static_cast<size_t>(pooled->WriteStream->GetCapacity()));
    // "secret" as UTF-16 with the low byte first: 6 characters, 12 bytes. The explicit length is
    // needed because the constructor would otherwise stop at the first zero byte.
    EXPECT_EQ(frame.find(std::string("s\0e\0c\0r\0e\0t\0", 12)), std::string::npos);
    f.Session->GetCommsManager()->PutRequest(std::move(pooled));
  }
}

TEST(RemoteSession, ErrorRepliesCarryPositionsFromServers109) {
  for (int64_t version : {10500, 10900}) {
    Fixture f(version);
    f.OpenAndLogin();
    f.Peer.On(ZDB_REQUEST_GET_SERVER_NAME, [](PeerConnection& c) { c.Error(700, u"Bad SQL", 3, 14); });
    try {
      f.Session->GetRemoteServerName();
      // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 700);
      EXPECT_EQ(e.GetErrorMsg(), u"Bad SQL");
      EXPECT_EQ(e.GetErrorLine(), version >= 10900 ? 3 : 0);
      EXPECT_EQ(e.GetErrorColumn(), version >= 10900 ? 14 : 0);
    }
    EXPECT_TRUE(f.Session->GetConnected()) << "an error reply keeps the connection";
    EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_GET_SERVER_NAME), 1) << "an error reply is never retried";
  }
}

TEST(RemoteSession, AnIdempotentRequestIsSentAgainOnceAfterAReconnect) {
  Fixture f;
  f.OpenAndLogin();
  f.Peer.On(ZDB_REQUEST_GET_SERVER_UTC_DATE_TIME, [](PeerConnection& c) {
    // Connections 1 and 2 are dropped and the third is answered. That outlasts the single resend
    // of the first call, so the first call fails and the second one succeeds.
    if (c.Number < 3) {
      c.DropConnection = true;
      return;
    }
    // 45000.5 has an exact binary form, so the test can compare it with plain equality.
    c.Out->WriteDouble(45000.5);
  });
  // First connection drops: one reconnect and one resend, which the second connection drops too.
  EXPECT_EQ(CodeAndText([&] { f.Session->GetRemoteUTCDateTime(); }).substr(0, 5), "1101 ");
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_GET_SERVER_UTC_DATE_TIME), 2);
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_RECONNECT_SESSION), 1);
  EXPECT_TRUE(f.Session->GetLoggedIn()) << "a lost connection keeps the login";
  // The next request reconnects (third connection) and succeeds.
  EXPECT_EQ(f.Session->GetRemoteUTCDateTime(), 45000.5);
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_RECONNECT_SESSION), 2);
}

TEST(RemoteSession, ARequestWhoseReplyWasLostIsNeverRunTwice) {
  Fixture f;
  f.OpenAndLogin();
  TZDBDatabaseManager* database = nullptr;
  // 21 becomes the handle of the database; the commit body read at the end of the test must start
  // with it.
  f.Peer.On(ZDB_REQUEST_OPEN_DATABASE, [](PeerConnection& c) { c.Out->WriteInteger(21); });
  database = f.Session->OpenDatabase(u"Sales", ltShared);
  // The server commits, then the connection breaks before the reply.
  f.Peer.On(ZDB_REQUEST_COMMIT_TRANSACTION, [](PeerConnection& c) { c.DropConnection = c.Number == 1; });
  const std::string error = CodeAndText([&] { database->Commit(true, false); });
  // 62 characters reach exactly to the end of "has been lost", so the cause given in brackets
  // after it is not checked.
  EXPECT_EQ(error.substr(0, 62), "1101 The connection to the server at '127.0.0.1' has been lost") << error;
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_COMMIT_TRANSACTION), 1);
  // The failing call does not even reconnect. That is left to the next request, which is why the
  // count becomes 1 only after the second commit.
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_RECONNECT_SESSION), 0);
  EXPECT_FALSE(f.Session->GetConnected());
  // The caller decides: asked again, it runs again on a resumed session.
  database->Commit(true, false);
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_COMMIT_TRANSACTION), 2);
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_RECONNECT_SESSION), 1);
  Body b(Last(f.Peer, ZDB_REQUEST_COMMIT_TRANSACTION).Body);
  EXPECT_EQ(b.Int(), 21);
  EXPECT_TRUE(b.Bool());
  EXPECT_FALSE(b.Bool());
}

TEST(RemoteSession, AReconnectionRefusedStopsAskingAndAbortsLaterRequests) {
  Fixture f;
  f.OpenAndLogin();
  f.Peer.On(ZDB_REQUEST_GET_SERVER_NAME, [](PeerConnection& c) { c.DropConnection = true; });
  int asked = 0;
  // Continue = false refuses the reconnection, and StopAsking = true makes that answer stand for
  // later requests.
  f.Session->OnReconnect = [&](bool& Handled, bool& Continue, bool& StopAsking) {
    ++asked;
    Handled = true;
    Continue = false;
    StopAsking = true;
  };
  EXPECT_EQ(CodeAndText([&] { f.Session->GetRemoteServerName(); }),
            "1101 The connection to the server at '127.0.0.1' has been lost ('The reconnection was cancelled')");
  EXPECT_EQ(asked, 1);
  // The second call fails with an abort instead of error 1101, and the handler is not asked again.
  // No reconnect request reaches the server in either call.
  EXPECT_EQ(CodeAndText([&] { f.Session->GetRemoteServerName(); }),
            "abort The connection to the server at '127.0.0.1' has been lost ('The reconnection was cancelled')");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_RECONNECT_SESSION), 0);
}

TEST(RemoteSession, CallbacksRaiseEventsAndAreAnsweredWhileTheRequestWaits) {
  Fixture f;
  f.OpenAndLogin();
  std::vector<std::string> events;
  f.Session->OnProgress = [&](int32_t Percent, bool& Continue) {
    events.push_back("progress " + std::to_string(Percent));
    // Saying stop only changes the answer sent back, a single 0 byte. The request itself runs on
    // until the server replies, and this script carries on regardless.
    Continue = false;
  };
  f.Session->OnStatusMessage = [&](const String& Msg) { events.push_back("status " + ToUtf8(Msg)); };
  f.Session->OnLogMessage = [&](const String& Msg) { events.push_back("log " + ToUtf8(Msg)); };
  // User arrives holding the name the server sent, which is what gets logged, and is then
  // replaced. The new name and password go back in the answer.
  f.Session->OnLogin = [&](bool& Handled, String& User, String& Password, bool& Continue) {
    events.push_back("login " + ToUtf8(User));
    Handled = true;
    User = u"Guest";
    Password = u"guest-pw";
    Continue = true;
  };
  // E is null when the notification carries error code 0, so it is tested before use.
  f.Session->OnDebugNotification = [&](int32_t Line, const EZDBException* E, bool&) {
    events.push_back("debug " + std::to_string(Line) + (E ? " " + std::to_string(E->GetErrorCode()) + " " +
                                                               ToUtf8(E->GetErrorMsg()) + " " +
                                                               std::to_string(E->GetErrorLine())
                                                         : std::string(" none")));
  };
  f.Session->OnDebugCompletion = [&](bool Stopped) { events.push_back(Stopped ? "done stopped" : "done"); };
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> answers;
  f.Peer.On(ZDB_REQUEST_GET_SERVER_NAME, [&](PeerConnection& c) {
    // Sends one callback and waits for the client's answer before the next, so the index in
    // answers follows the order of the Ask calls: 0 is progress, 3 is login. The list is read only
    // after the client's call has returned.
    auto Ask = [&](int32_t Code, const std::function<void(TZDBMemoryStream&)>& Write) {
      c.SendFrame(Code, Write);
      int32_t code = 0;
      std::vector<uint8_t> body;
      if (c.ReceiveFrame(code, body)) answers.emplace_back(code, body);
    };
    Ask(ZDB_CALLBACK_PROGRESS, [](TZDBMemoryStream& s) { s.WriteInteger(40); });
    // Sent directly, not through Ask, because the client does not answer a skip frame. This is why
    // the seven Ask calls give exactly seven answers.
    c.SendFrame(ZDB_REPLY_SKIP, nullptr);
    Ask(ZDB_CALLBACK_STATUS_MESSAGE, [](TZDBMemoryStream& s) { s.WriteString(u"Working"); });
    Ask(ZDB_CALLBACK_LOG_MESSAGE, [](TZDBMemoryStream& s) { s.WriteString(u"Logged"); });
    Ask(ZDB_CALLBACK_LOGIN, [](TZDBMemoryStream& s) {
      s.WriteString(u"Administrator");
      s.WriteString(u"");
      s.WriteBoolean(true);
    });
    Ask(ZDB_CALLBACK_DEBUG_NOTIFICATION, [](TZDBMemoryStream& s) {
      s.WriteInteger(12);
      s.WriteInteger(0);
    });
    Ask(ZDB_CALLBACK_DEBUG_NOTIFICATION, [](TZDBMemoryStream& s) {
      s.WriteInteger(13);
      s.WriteInteger(901);
      s.WriteString(u"Routine failed");
      s.WriteInteger(13);
      s.WriteInteger(2);
    });
    Ask(ZDB_CALLBACK_DEBUG_COMPLETION, [](TZDBMemoryStream& s) { s.WriteBoolean(true); });
    c.Out->WriteString(u"After callbacks");
  });
  EXPECT_EQ(f.Session->GetRemoteServerName(), u"After callbacks");
  EXPECT_EQ(events, (std::vector<std::string>{"progress 40", "status Working", "log Logged", "login Administrator",
                                              "debug 12 none", "debug 13 901 Routine failed 13", "done stopped"}));
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[0].first, ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE);
  EXPECT_EQ(answers[0].second, std::vector<uint8_t>{0}) << "the progress handler said stop";
  EXPECT_EQ(answers[1].second, std::vector<uint8_t>{1});
  EXPECT_EQ(answers[3].first, ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE);
  // The login answer holds the handler's four values in order: handled, user, password, continue.
  Body login(answers[3].second);
  EXPECT_TRUE(login.Bool());
  EXPECT_EQ(login.Str(), u"Guest");
  EXPECT_EQ(login.Str(), u"guest-pw");
  EXPECT_TRUE(login.Bool());
  // The name supplied in the callback also becomes the session's current user, replacing the one
  // from the original login.
  EXPECT_EQ(f.Session->GetCurrentUserName(), u"Guest");
}

TEST(RemoteSession, LogoutSendsWithoutWaitingAndDisconnects) {
  Fixture f;
  f.OpenAndLogin();
  f.Session->Logout();
  EXPECT_FALSE(f.Session->GetLoggedIn());
  EXPECT_FALSE(f.Session->GetConnected());
  // Logout does not wait for a reply, so the request may reach the peer after the call returns.
  // The test has to wait for it instead of reading the count at once.
  EXPECT_TRUE(f.Peer.WaitFor(ZDB_REQUEST_LOGOUT, 1));
  // Logging out of a server that is gone reports nothing.
  Fixture g;
  g.OpenAndLogin();
  g.Peer.Stop();
  g.Session->Logout();
  EXPECT_FALSE(g.Session->GetConnected());
}

TEST(RemoteSession, PingsGoOnlyWhileTheSessionLockIsFree) {
  Fixture f;
  f.Session->SetPingInterval(1);
  f.Session->SetPing(true);
  f.OpenAndLogin();
  // The rest of the test means nothing unless pings flow at all, so a failure here stops it. 3000
  // ms leaves room for several one-second intervals.
  ASSERT_TRUE(f.Peer.WaitFor(ZDB_REQUEST_PING, 1, std::chrono::milliseconds(3000)));
  // A request in progress holds the lock: no ping while it lasts. A ping may hold the lock at this
  // very moment, so wait for it as a request would.
  f.Session->Lock(200, 10);
  // The count is taken once the lock is held, so a ping that was under way is already included.
  // The 2300 ms sleep then covers two full intervals in which a ping would have been due.
  const int before = f.Peer.Count(ZDB_REQUEST_PING);
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_PING), before);
  f.Session->Unlock();
  EXPECT_TRUE(f.Peer.WaitFor(ZDB_REQUEST_PING, before + 1, std::chrono::milliseconds(3000)));
  f.Session->SetPing(false);
  const int stopped = f.Peer.Count(ZDB_REQUEST_PING);
  // Longer than one interval, so a ping thread still at work would have sent another by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_PING), stopped);
}

TEST(RemoteSession, SessionSettingsChangeOnlyWhileTheSessionIsClosed) {
  Fixture f;
  f.Engine.Open();
  f.Session->GetSettings().SetCommsEncryptionPassword(u"another");
  EXPECT_EQ(f.Session->GetSettings().GetCommsEncryptionPassword(), u"another");
  f.Session->GetSettings().SetCommsEncryptionPassword(u"quillframes");
  f.Open();
  EXPECT_EQ(CodeAndText([&] { f.Session->GetSettings().SetCommsEncryptionPassword(u"third"); }).substr(0, 4), "408 ");
}

TEST(RemoteSession, SessionIdentifiersAreFullyRandom) {
  std::set<String> seen;
  // One set of characters for each of the 38 positions: two braces, four hyphens and 32 digits.
  std::vector<std::set<char16_t>> digits(38);
  for (int i = 0; i < 200; ++i) {
    const String id = NewSessionUniqueID();
    ASSERT_EQ(id.size(), 38u);
    EXPECT_EQ(id[0], u'{');
    EXPECT_EQ(id[37], u'}');
    // The usual 8-4-4-4-12 grouping, moved on by one for the opening brace.
    for (size_t p : {9, 14, 19, 24}) EXPECT_EQ(id[p], u'-');
    seen.insert(id);
    // Collects what appears at each position. In a standard random GUID position 15 would hold one
    // fixed digit and position 20 one of four, so asking for more than 8 different characters
    // there shows that neither is fixed.
    for (size_t p = 0; p < id.size(); ++p) digits[p].insert(id[p]);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Every hexadecimal position varies, the version and variant positions of a GUID too.
  for (size_t p : {1, 15, 20, 36}) EXPECT_GT(digits[p].size(), 8u) << p;
  String secret = u"pass";
  ClearSecret(secret);
  EXPECT_TRUE(secret.empty());
}

TEST(RemoteStore, RequestsCarryTheHandleAndRepliesAreChecked) {
  Fixture f;
  f.OpenAndLogin();
  f.Peer.On(ZDB_REQUEST_OPEN_STORE, [](PeerConnection& c) { c.Out->WriteInteger(5); });
  std::string content = "0123456789";
  size_t offset = 0;
  f.Peer.On(ZDB_REQUEST_BEGIN_READ_FILE, [&](PeerConnection& c) {
    offset = 0;
    c.Out->WriteLargeInt(static_cast<int64_t>(content.size()));
  });
  f.Peer.On(ZDB_REQUEST_READ_FILE, [&](PeerConnection& c) {
    // Skips the store handle, which comes before the byte count in the request.
    c.In->ReadInteger();
    const int32_t asked = c.In->ReadInteger();
    // The reply is cut to what is left of the ten bytes: asking for 4 gives 4 and moves offset to
    // 4, asking for 100 gives the last 6, and asking again gives 0.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(asked), content.size() - offset));
    c.Out->WriteInteger(n);
    c.Out->Write(content.data() + offset, n);
    offset += static_cast<size_t>(n);
  });
  TZDBStoreManager* store = f.Session->OpenStore(u"Backups", ltShared, false);
  EXPECT_EQ(f.Session->GetStoreManagers().FindObject(store->GetHandle()), store);
  EXPECT_EQ(store->BeginReadFile(u"a.bin"), 10);
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  EXPECT_EQ(store->ReadFile(dest, 4), 4);
  EXPECT_EQ(store->ReadFile(dest, 100), 6);
  EXPECT_EQ(store->ReadFile(dest, 100), 0) << "the end of the file";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.GetMemory()), 10), content);
  Body open(Last(f.Peer, ZDB_REQUEST_OPEN_STORE).Body);
  EXPECT_EQ(open.Str(), u"Backups");
  EXPECT_EQ(open.Stream.ReadByte(), static_cast<uint8_t>(ltShared));
  Body read(Last(f.Peer, ZDB_REQUEST_READ_FILE).Body);
  EXPECT_EQ(read.Int(), 5);
  EXPECT_EQ(read.Int(), 100);

  // A server that answers more than was asked, or a count the reply cannot hold, is refused.
  f.Peer.On(ZDB_REQUEST_READ_FILE, [](PeerConnection& c) {
    // The reply claims 8 bytes but carries only the 4 of one integer. Asked for 2, the claim
    // exceeds the request; asked for 20, it fits the request but not the reply. The two reads
    // below hit one check each.
    c.Out->WriteInteger(8);
    c.Out->WriteInteger(1);
  });
  const std::string error = CodeAndText([&] { store->ReadFile(dest, 2); });
  EXPECT_EQ(error, "1101 The connection to the server at '127.0.0.1' has been lost ('The reply received is "
                   "incomplete or damaged')");
  EXPECT_EQ(CodeAndText([&] { store->ReadFile(dest, 20); }).substr(0, 5), "1101 ");
  EXPECT_EQ(dest.GetSize(), 10) << "nothing of a refused reply is copied";

  f.Session->CloseStore(store);
  // CloseStore clears the caller's pointer, so the handle can be checked only in the request that
  // was sent.
  EXPECT_EQ(store, nullptr);
  Body close(Last(f.Peer, ZDB_REQUEST_CLOSE_STORE).Body);
  EXPECT_EQ(close.Int(), 5);
}

TEST(RemoteDatabase, StartTransactionSendsTheLockTimeoutFromServers203) {
  for (int64_t version : {20200, 20300}) {
    Fixture f(version);
    f.OpenAndLogin();
    f.Peer.On(ZDB_REQUEST_OPEN_DATABASE, [](PeerConnection& c) { c.Out->WriteInteger(3); });
    // An empty handler gives a successful reply without a body, which is all this request needs.
    f.Peer.On(ZDB_REQUEST_START_TRANSACTION, [](PeerConnection&) {});
    TZDBDatabaseManager* database = f.Session->OpenDatabase(u"Sales", ltShared);
    TZDBStringsList names;
    // The list is still empty, so the request carries a count of 0 with no names after it. The
    // same list is then filled for the second request, which carries 2 and both names.
    database->StartTransaction(names, 5000);
    names.Add(u"Orders");
    names.Add(u"Items");
    database->StartTransaction(names, 5000);
    const auto requests = f.Peer.Requests();
    std::vector<PeerRequest> starts;
    for (const PeerRequest& r : requests)
      if (r.Code == ZDB_REQUEST_START_TRANSACTION) starts.push_back(r);
    ASSERT_EQ(starts.size(), 2u);
    Body empty(starts[0].Body);
    EXPECT_EQ(empty.Int(), 3);
    EXPECT_EQ(empty.Int(), 0);
    // The lock time-out is the last field. The Left check after it catches a client that sends it
    // to an older server.
    if (version >= 20300) {
      EXPECT_EQ(empty.Int(), 5000);
    }
    EXPECT_EQ(empty.Left(), 0) << version;
    Body two(starts[1].Body);
    EXPECT_EQ(two.Int(), 3);
    EXPECT_EQ(two.Int(), 2);
    EXPECT_EQ(two.Str(), u"Orders");
    EXPECT_EQ(two.Str(), u"Items");
    if (version >= 20300) {
      EXPECT_EQ(two.Int(), 5000);
    }
    EXPECT_EQ(two.Left(), 0) << version;
    f.Session->CloseDatabase(database);
    EXPECT_EQ(database, nullptr);
    EXPECT_EQ(Body(Last(f.Peer, ZDB_REQUEST_CLOSE_DATABASE).Body).Int(), 3);
  }
}

TEST(RemoteEvaluator, ColumnReferencesReadTheCurrentRowOrNothing) {
  TZDBRemoteExprEvaluator evaluator(TZDBMemoryStream::CharacterSetUnicode, true);
  TZDBExprToken token;
  token.TokenType = ttCOLUMNREF;
  token.Position = 0;
  evaluator.InitializeTokenValue(token);
  // The cast both checks that the token was given a column reference value and allows access to
  // it. The token keeps ownership, so the pointer must not be deleted here.
  auto* value = dynamic_cast<TZDBRemoteColumnReferenceValue*>(token.Value.get());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetReferencedValue(), nullptr) << "no current row";
}

}  // namespace

// The database server over real TCP on 127.0.0.1: the engine's own remote session as its client, and a
// raw client for what that client never sends (requests out of order, long names, reconnects by hand).

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/client/zdbengine_settings.h"
#include "engine/local/zdbserver_thread.h"
#include "server_test_util.h"

namespace zdb::servertest {
namespace {

constexpr char16_t kAdmin[] = u"Administrator";

String Repeat(char16_t C, size_t Count) { return String(Count, C); }

// Connects and logs in as the administrator through the raw client.
void RawLogin(RawClient& Client) {
  // ASSERT_ macros return only from the function they stand in, so this helper must return void,
  // and after a failure here the calling test still runs on.
  ASSERT_EQ(Client.Connect().Code, 0);
  ASSERT_EQ(Client.Login(kAdmin, ZDB_DEFAULT_ADMINISTRATOR_PASSWORD).Code, 0);
}

// ---- the engine's own client against the server ----------------------------------------------------------

TEST_F(ServerTest, RemoteSessionConnectsLogsInPingsAndLogsOut) {
  Start();
  TZDBRemoteSessionManager& client = NewClient();
  client.Open(u"proc", u"alpha", u"first client");
  // Raw holds the release times 10000, so 22400 is 2.24, and the 21500 used further down is 2.15,
  // just below the 2.16 limit for the unique identifier.
  EXPECT_EQ(client.GetServerEngineVersion().Raw, 22400);
  EXPECT_EQ(client.GetServerEngineBuild(), 3);
  EXPECT_EQ(client.GetServerEngineType(), u"ZDBPLAINCLT");
  ASSERT_GT(client.GetServerHandle(), 0);
  // The server runs in the test's own process, so the session object can be looked up by the
  // handle the client received and both ends compared directly.
  TZDBServerUserSessionManager* session = Session(client.GetServerHandle());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetUniqueID(), client.GetServerUniqueID()) << "the connect reply carries the unique identifier";
  EXPECT_EQ(session->GetName(), u"alpha");
  EXPECT_EQ(session->GetDescription(), u"first client");
  EXPECT_EQ(session->GetVersion().Raw, 22400);
  EXPECT_EQ(session->GetAddress(), u"127.0.0.1");
  EXPECT_EQ(server_->GetSessionCount(), 1);
  // The two counts differ once a logged-in session loses its connection: it still counts as a
  // session but no longer as a connected one.
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);

  client.Login(kAdmin, ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  EXPECT_TRUE(session->GetLoggedIn());
  client.PingServer();
  EXPECT_TRUE(client.GetConnected());

  client.Logout();
  // The server frees the session on its own thread, possibly after Logout has returned to the
  // client, so the count has to be polled.
  EXPECT_TRUE(WaitUntil([&] { return server_->GetSessionCount() == 0; })) << "logout frees the session";
  // The name given to Open is the key for the recorded events. This is the full life of a session
  // that ends by logout, and the order is part of the check.
  EXPECT_EQ(EventsOf("alpha"),
            (std::vector<TZDBServerSessionManagerEventType>{meOpen, meConnect, meLogin, meLogout, meDisconnect, meClose}));
}

TEST_F(ServerTest, RemoteSessionWrongPasswordIs501AndTheConnectionStays) {
  Start();
  TZDBRemoteSessionManager& client = NewClient();
  client.Open(u"proc", u"beta", u"");
  try {
    client.Login(kAdmin, u"wrong");
    // FAIL returns from the test, so a login that wrongly succeeds cannot run on into the checks
    // below.
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 501);
    EXPECT_EQ(Utf8(e.GetErrorMsg()), "Login failed (The user name or password is incorrect)");
  }
  EXPECT_TRUE(client.GetConnected());
  client.Login(kAdmin, ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  // The handle is the one from the first connect: the second attempt logs in the same session and
  // needs no new connection.
  EXPECT_TRUE(Session(client.GetServerHandle())->GetLoggedIn());
}

// Login decides what a lost connection leaves behind: without one the session goes with its
// connection, while a logged-in session stays behind for a reconnect.
TEST_F(ServerTest, ClosingAClientThatIsNotLoggedInFreesItsSession) {
  Start();
  TZDBRemoteSessionManager& client = NewClient();
  client.Open(u"proc", u"gamma", u"");
  EXPECT_EQ(server_->GetSessionCount(), 1);
  client.Close();
  EXPECT_TRUE(WaitUntil([&] { return server_->GetSessionCount() == 0; }));
  // Neither meLogin nor meLogout may appear here, because the session never got as far as a login.
  EXPECT_EQ(EventsOf("gamma"), (std::vector<TZDBServerSessionManagerEventType>{meOpen, meConnect, meDisconnect, meClose}));
}

// ---- the connect exchange and requests out of order -------------------------------------------------------

TEST_F(ServerTest, ConnectReplyCarriesVersionBuildTypeHandleAndUniqueID) {
  Start();
  RawClient raw(port_);
  RawFrame reply = raw.Connect();
  ASSERT_EQ(reply.Code, 0);
  auto in = reply.Reader();
  // The fields must be read in the order they were written: version, build, type, handle, unique
  // identifier. One read out of step would garble the ones after it.
  EXPECT_EQ(in->ReadCurrency().Raw, 22400);
  EXPECT_EQ(in->ReadInteger(), 3);
  String type;
  in->ReadString(type);
  EXPECT_EQ(type, u"ZDBPLAINCLT");
  const int32_t handle = in->ReadInteger();
  String uniqueID;
  in->ReadString(uniqueID);
  // Reading must end exactly at the end of the body, which shows that the reply has no further
  // fields.
  EXPECT_EQ(in->GetPosition(), in->GetSize());
  ASSERT_NE(Session(handle), nullptr);
  EXPECT_EQ(uniqueID, Session(handle)->GetUniqueID());
  // 38 is the length of a GUID in braces: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(uniqueID.size(), 38u);

  // A client before 2.16 gets no unique identifier.
  RawClient old(port_);
  // The older reply adds up to 42 bytes: 8 for the version, 4 for the build, 4 for the length of
  // the type string, 22 for its 11 two-byte characters and 4 for the handle. An identifier would
  // make it longer.
  RawFrame oldReply = old.Connect(21500);
  ASSERT_EQ(oldReply.Code, 0);
  EXPECT_EQ(oldReply.Body.size(), 8u + 4u + 4u + 22u + 4u);
}

TEST_F(ServerTest, RequestsBeforeConnectAre1103AndPingsGetNoReply) {
  Start();
  RawClient raw(port_);
  // A ping needs no session and is not answered: the first reply is the one to the open table.
  raw.Send(ZDB_REQUEST_PING);
  RawFrame reply = raw.Exchange(ZDB_REQUEST_OPEN_TABLE, [](TZDBMemoryStream& Body) { Body.WriteInteger(1); });
  EXPECT_EQ(reply.Code, 1103);
  EXPECT_EQ(Utf8(reply.ErrorText()), "An invalid or unknown request was sent to the server");
  // Without a session even a login is refused as an unknown request and not as a failed login, so
  // the code here is 1103 and not 501.
  for (int32_t code : {ZDB_REQUEST_LOGIN, ZDB_REQUEST_USER_DEFINED, ZDB_REQUEST_GET_SERVER_NAME}) {
    EXPECT_EQ(raw.Exchange(code).Code, 1103) << code;
  }
  // The connection stays usable.
  EXPECT_EQ(raw.Connect().Code, 0);
}

// Requests that arrive together (a client that did not wait for a reply before sending on) are
// answered in order, one reply each, and the answers to what came in whole never wait for a request
// that has not arrived whole: a ping last, or a next request cut short, lets every reply go at once.
TEST_F(ServerTest, RequestsThatArriveTogetherAreAnsweredInOrderWithoutWaitingForMore) {
  Start();
  RawClient raw(port_, 3);
  RawLogin(raw);
  // This reply is the yardstick for the rest of the test. Several requests here answer with code
  // 0, so only a body equal to this one shows which request a reply belongs to.
  const RawFrame name = raw.Exchange(ZDB_REQUEST_GET_SERVER_NAME);
  ASSERT_EQ(name.Code, 0);
  // Builds a frame with the client's own communication code but does not send it. The bytes are
  // copied out before the request object is handed back, because the stream memory belongs to that
  // object.
  auto frameBytes = [&](int32_t Code) {
    std::unique_ptr<TZDBCommsRequest> request = raw.Comms().GetNewRequest();
    request->StartWriting(Code);
    // This connection has opened no cursor, so 12345 names nothing and the server answers 1103.
    // That gives the cases a request that fails without ending the connection.
    if (Code == ZDB_REQUEST_FREE_CURSOR) request->GetStream().WriteInteger(12345);
    request->FinishWriting();
    const TZDBCommsMemoryStream& out = *request->WriteStream;
    std::vector<uint8_t> bytes(out.GetMemory(), out.GetMemory() + out.GetSize());
    raw.Comms().PutRequest(std::move(request));
    return bytes;
  };
  auto sendBytes = [&](const std::vector<uint8_t>& Bytes) {
    TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
    stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    // Writing leaves the position at the end, so without the rewind the loop below would find
    // nothing to send.
    stream.SetPosition(0);
    // One call may send only part of the data, so the loop goes on until the position reaches the
    // end. A result of zero or less fails the assertion, which leaves the lambda and so prevents
    // an endless loop.
    while (stream.GetPosition() < stream.GetSize())
      ASSERT_GT(raw.Socket().SendStream(stream, static_cast<int32_t>(stream.GetSize() - stream.GetPosition())), 0);
  };
  // ReplyCodes has one entry for each request that is answered, so pings are left out: "a ping
  // between" sends three requests and expects the two codes 1103 and 0.
  const struct Case {
    const char* What;
    std::vector<int32_t> Requests;
    std::vector<int32_t> ReplyCodes;
  } cases[] = {
      {"two requests", {ZDB_REQUEST_GET_SERVER_NAME, ZDB_REQUEST_GET_SERVER_DATE_TIME}, {0, 0}},
      {"an error first", {ZDB_REQUEST_FREE_CURSOR, ZDB_REQUEST_GET_SERVER_NAME, ZDB_REQUEST_GET_SERVER_NAME}, {1103, 0, 0}},
      {"a ping last", {ZDB_REQUEST_GET_SERVER_NAME, ZDB_REQUEST_PING}, {0}},
      {"a ping between", {ZDB_REQUEST_FREE_CURSOR, ZDB_REQUEST_PING, ZDB_REQUEST_GET_SERVER_NAME}, {1103, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> together;
    for (int32_t code : c.Requests) {
      const std::vector<uint8_t> bytes = frameBytes(code);
      together.insert(together.end(), bytes.begin(), bytes.end());
    }
    // All frames go out from one buffer and no reply is read before this, so the server can find
    // several requests waiting at once.
    sendBytes(together);
    // A ping gets no reply.
    std::vector<int32_t> answered;
    for (int32_t code : c.Requests) {
      if (code != ZDB_REQUEST_PING) answered.push_back(code);
    }
    // Guards the table itself: a case whose codes do not match its answered requests stops here,
    // before the loop can read past the end or wait for a reply that never comes.
    ASSERT_EQ(answered.size(), c.ReplyCodes.size());
    for (size_t i = 0; i < answered.size(); ++i) {
      const RawFrame reply = raw.Receive();
      ASSERT_EQ(reply.Code, c.ReplyCodes[i]) << i;
      if (answered[i] == ZDB_REQUEST_GET_SERVER_NAME) {
        // Only the server name is compared, since its reply stays the same. The date and time
        // change from one request to the next.
        EXPECT_EQ(reply.Body, name.Body) << i;
      }
    }
    // Nothing else came: the next exchange gets its own reply.
    const RawFrame next = raw.Exchange(ZDB_REQUEST_GET_SERVER_NAME);
    // Had the server sent one reply too many, this exchange would read that one and be out of step
    // from here on.
    EXPECT_EQ(next.Code, 0);
    EXPECT_EQ(next.Body, name.Body);
  }
  // A whole request followed by the start of the next: its reply comes before the rest is sent.
  std::vector<uint8_t> first = frameBytes(ZDB_REQUEST_GET_SERVER_NAME);
  const std::vector<uint8_t> second = frameBytes(ZDB_REQUEST_GET_SERVER_DATE_TIME);
  // Adds only the first 20 bytes of the second frame. The rest is sent further down from the same
  // offset, so the two numbers must stay equal and below the length of the frame.
  first.insert(first.end(), second.begin(), second.begin() + 20);
  sendBytes(first);
  // The rest of the second frame has not been sent at this point. A server that waited for it
  // before answering the first request would leave both sides waiting for each other.
  const RawFrame reply = raw.Receive();
  EXPECT_EQ(reply.Code, 0);
  EXPECT_EQ(reply.Body, name.Body);
  sendBytes(std::vector<uint8_t>(second.begin() + 20, second.end()));
  EXPECT_EQ(raw.Receive().Code, 0);
  EXPECT_TRUE(raw.Connected());
}

TEST_F(ServerTest, CodesThatAreNotServedGive1103AndTheConnectionStays) {
  Start();
  RawClient raw(port_);
  RawLogin(raw);
  // The list mixes named codes that the server does not take from a client with 999 and -5, so
  // that a number out of range and a negative one are refused in the same way.
  for (int32_t code : {ZDB_REQUEST_OPEN_SESSION, ZDB_REQUEST_DISCONNECT_SESSION, ZDB_REQUEST_CLOSE_SESSION,
                       ZDB_REQUEST_CREATE_STORE, ZDB_REQUEST_COPY_CURSOR, 999, -5}) {
    RawFrame reply = raw.Exchange(code);
    // The body is 116 bytes: 4 for the length of the message, 104 for its 52 two-byte characters,
    // and 8 for the line and the column. Changing the message text changes this sum.
    EXPECT_EQ(reply.Code, 1103) << code;
    // From 1.09 on an error reply carries a line and a column.
    EXPECT_EQ(reply.Body.size(), 4u + 2u * 52u + 8u) << code;
  }
  // A second connect on a bound connection would orphan its session: refused, the session kept.
  EXPECT_EQ(raw.Exchange(ZDB_REQUEST_CONNECT_SESSION, [](TZDBMemoryStream& Body) {
                  RawClient::WriteIdentity(Body, 22400, false);
                  RawClient::WriteSessionSettings(Body);
                }).Code,
            1103);
  // The refused connect must neither add a session nor drop the bound one.
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(raw.Login(kAdmin, ZDB_DEFAULT_ADMINISTRATOR_PASSWORD).Code, 0) << "still bound, still logged in";
}

TEST_F(ServerTest, UserDefinedRequestNeedsALoggedInSession) {
  Start();
  bool called = false;
  // The handler only records that it ran. The request must be refused before any procedure is
  // called, so the flag has to stay false.
  server_->OnServerEngineManagerProcedureEvent = [&](TZDBServerEngineManagerProcedure&) { called = true; };
  RawClient raw(port_);
  ASSERT_EQ(raw.Connect().Code, 0);
  RawFrame reply = raw.Exchange(ZDB_REQUEST_USER_DEFINED, [](TZDBMemoryStream& Body) { Body.WriteString(u"Proc"); });
  // The connection has a session here, so the refusal is 500 for the missing login. The same
  // request before any connect gives 1103.
  EXPECT_EQ(reply.Code, 500);
  EXPECT_FALSE(called);
}

TEST_F(ServerTest, LogoutClosesTheConnectionWithoutAReply) {
  Start();
  RawClient raw(port_);
  RawLogin(raw);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  // Send is used and not Exchange because a logout has no reply. Receive then reports the closed
  // connection as code -1.
  raw.Send(ZDB_REQUEST_LOGOUT);
  EXPECT_EQ(raw.Receive().Code, -1) << "no reply, the connection is closed";
  EXPECT_TRUE(WaitUntil([&] { return server_->GetSessionCount() == 0; }));
}

// ---- login ---------------------------------------------------------------------------------------------------

// Sends a login and answers login callbacks with Answer until the reply comes; the callbacks' password
// fields are collected in Passwords.
RawFrame LoginWithCallbacks(RawClient& Raw, const String& User, const String& Password,
                            const std::function<void(TZDBMemoryStream&)>& Answer, std::vector<String>& Passwords) {
  Raw.Send(ZDB_REQUEST_LOGIN, [&](TZDBMemoryStream& Body) {
    Body.WriteString(User);
    Body.WriteString(Password);
  });
  // The server may ask more than once, so the loop answers each callback and ends at the first
  // frame of another kind: the login's own reply, or -1 when the connection is gone.
  for (;;) {
    RawFrame frame = Raw.Receive();
    if (frame.Code != ZDB_CALLBACK_LOGIN) return frame;
    auto in = frame.Reader();
    String name;
    String password;
    // The name comes first in the frame and must be read even though it is not used, because the
    // password follows it.
    in->ReadString(name);
    in->ReadString(password);
    Passwords.push_back(password);
    // Answer runs again for each callback and must write the whole response body: a boolean, a
    // user name, a password and a second boolean.
    Raw.Send(ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE, Answer);
  }
}

TEST_F(ServerTest, LoginNamesAndPasswordsLongerThan40AreNotAllowed) {
  Start();
  struct Case {
    String User;
    String Password;
    // Tells whether the login got as far as the login event. Names and passwords that are too long
    // must be turned away before it, so the application never sees them.
    bool EventRaised;
    const char* Message;
  };
  // The cases sit on both sides of the limit. A name of 40 characters passes the length check,
  // raises the event and fails on the password; 41 characters in either field fail earlier and
  // with a different message.
  const Case cases[] = {
      {Repeat(u'a', 40), u"pw", true, "Login failed (The user name or password is incorrect)"},
      {Repeat(u'a', 41), u"pw", false, "Login failed (Login not allowed)"},
      {kAdmin, Repeat(u'p', 41), false, "Login failed (Login not allowed)"},
  };
  for (const Case& c : cases) {
    int32_t raised = 0;
    // The handler is set anew in each round because it captures that round's counter by reference.
    server_->OnSessionManagerLoginEvent = [&](const String&, const String&, const String&, int32_t, Currency, int32_t,
                                              bool&) { ++raised; };
    RawClient raw(port_);
    ASSERT_EQ(raw.Connect().Code, 0);
    std::vector<String> passwords;
    RawFrame reply = LoginWithCallbacks(
        raw, c.User, c.Password,
        [](TZDBMemoryStream& Body) {
          // A false first value with empty fields offers no new credentials, so the login ends
          // with its error.
          Body.WriteBoolean(false);
          Body.WriteString(u"");
          Body.WriteString(u"");
          Body.WriteBoolean(false);
        },
        passwords);
    EXPECT_EQ(reply.Code, 501) << Utf8(c.User);
    EXPECT_EQ(Utf8(reply.ErrorText()), c.Message) << Utf8(c.User);
    // One login raises the event exactly once, even when a callback follows it.
    EXPECT_EQ(raised, c.EventRaised ? 1 : 0) << Utf8(c.User);
  }
}

TEST_F(ServerTest, LoginEventCanRefuseAndTheCallbackNeverSendsThePasswordBack) {
  Start();
  server_->OnSessionManagerLoginEvent = [](const String& User, const String&, const String& Process, int32_t ThreadID,
                                           Currency Release, int32_t Build, bool& Allow) {
    // These values come from the raw client's connect request and not from the login: the server
    // keeps them with the session and passes them to the event.
    EXPECT_EQ(Process, u"proc");
    EXPECT_EQ(ThreadID, 77);
    EXPECT_EQ(Release.Raw, 22400);
    EXPECT_EQ(Build, 3);
    // The name alone decides here, so the refused login below fails for this reason, as its
    // message shows, and not for its password.
    Allow = User != u"Blocked";
  };
  {
    RawClient raw(port_);
    ASSERT_EQ(raw.Connect().Code, 0);
    RawFrame reply = raw.Login(u"Blocked", u"x");
    EXPECT_EQ(reply.Code, 501);
    EXPECT_EQ(Utf8(reply.ErrorText()), "Login failed (Login not allowed)");
  }
  RawClient raw(port_);
  ASSERT_EQ(raw.Connect().Code, 0);
  std::vector<String> passwords;
  // The wrong password makes the session ask the client; the answer carries the right one.
  RawFrame reply = LoginWithCallbacks(
      raw, kAdmin, u"SecretButWrong",
      [](TZDBMemoryStream& Body) {
        Body.WriteBoolean(true);
        Body.WriteString(kAdmin);
        Body.WriteString(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
        Body.WriteBoolean(true);
      },
      passwords);
  EXPECT_EQ(reply.Code, 0);
  // Exactly one callback is expected, because the first answer already carries the right password.
  ASSERT_EQ(passwords.size(), 1u);
  // The client sent "SecretButWrong", and the callback must come back with an empty password
  // field.
  EXPECT_TRUE(passwords[0].empty());
  EXPECT_TRUE(Session(raw.Handle)->GetLoggedIn());
}

TEST_F(ServerTest, RequestsSentWhileTheServerWaitsForACallbackAnswerAreServedFirst) {
  Start();
  RawClient raw(port_);
  ASSERT_EQ(raw.Connect().Code, 0);
  // The wrong password makes the server ask back. The test then holds its answer, which keeps the
  // server in the middle of this login for all the steps below.
  raw.Send(ZDB_REQUEST_LOGIN, [](TZDBMemoryStream& Body) {
    Body.WriteString(kAdmin);
    Body.WriteString(u"wrong");
  });
  ASSERT_EQ(raw.Receive().Code, ZDB_CALLBACK_LOGIN);
  // The session is busy with the login; these are served on it at once, each answered before the
  // server waits for the callback's answer again.
  RawFrame name = raw.Exchange(ZDB_REQUEST_GET_SERVER_NAME);
  ASSERT_EQ(name.Code, 0);
  String text;
  name.Reader()->ReadString(text);
  EXPECT_EQ(text, u"ZDBSrvr");
  // The ping stays unanswered in this state too: if it had a reply, the next exchange would
  // receive that and not its own 1103.
  raw.Send(ZDB_REQUEST_PING);
  EXPECT_EQ(raw.Exchange(ZDB_REQUEST_LOGIN, [](TZDBMemoryStream& Body) {
                  Body.WriteString(kAdmin);
                  Body.WriteString(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
                }).Code,
            1103)
      << "a login inside the login's own callback";
  // Exchange fits here, unlike for an ordinary logout, because the refusal is sent as a reply and
  // the connection stays open.
  EXPECT_EQ(raw.Exchange(ZDB_REQUEST_LOGOUT).Code, 1103) << "a logout would free the session the login is using";
  // This is the frame the server has been waiting for. It resumes the first login, so the next
  // reply is that login's and not one to a request sent in between.
  raw.Send(ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE, [](TZDBMemoryStream& Body) {
    Body.WriteBoolean(true);
    Body.WriteString(kAdmin);
    Body.WriteString(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    Body.WriteBoolean(true);
  });
  EXPECT_EQ(raw.Receive().Code, 0) << "the login's own reply";
  EXPECT_TRUE(Session(raw.Handle)->GetLoggedIn());
}

TEST_F(ServerTest, AClientGoneWhileTheServerWaitsForACallbackAnswerEndsTheRequest) {
  Start();
  {
    RawClient raw(port_);
    ASSERT_EQ(raw.Connect().Code, 0);
    raw.Send(ZDB_REQUEST_LOGIN, [](TZDBMemoryStream& Body) {
      Body.WriteString(kAdmin);
      Body.WriteString(u"wrong");
    });
    // Makes sure that the server is already waiting for an answer before the scope ends and the
    // client's destructor drops the connection.
    ASSERT_EQ(raw.Receive().Code, ZDB_CALLBACK_LOGIN);
  }
  // No answer: the login fails, and the session, never logged in, goes with its connection.
  EXPECT_TRUE(WaitUntil([&] { return server_->GetSessionCount() == 0; }));
  RawClient next(port_);
  EXPECT_EQ(next.Connect().Code, 0) << "the server goes on";
}

TEST_F(ServerTest, TracingReportsEveryRequestAndReplyWithTheClientsIdentity) {
  server_->Tracing = true;
  // The trace event is raised on a server thread while the test thread reads the lists, so each
  // access to them takes this lock.
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> traces;  // function code, result code
  std::vector<std::string> names;
  server_->OnServerEngineManagerTraceEvent = [&](Currency Version, int32_t, const String&, const String& Address,
                                                 const String& Process, const String& Name, const String&, int32_t,
                                                 bool, const TZDBCommsTrace& Trace) {
    std::lock_guard<std::mutex> guard(lock);
    traces.emplace_back(Trace.FunctionCode, Trace.ResultCode);
    names.push_back(Utf8(Name) + "@" + Utf8(Address) + "/" + Utf8(Process) + "/" + std::to_string(Version.Raw));
  };
  Start();
  RawClient raw(port_);
  ASSERT_EQ(raw.Connect().Code, 0);
  raw.Send(ZDB_REQUEST_PING);
  EXPECT_EQ(raw.Exchange(ZDB_REQUEST_GET_SERVER_NAME).Code, 0);
  // The reply is traced once it has gone out, so possibly after the client has it.
  EXPECT_TRUE(WaitUntil([&] {
    // The lock is held for one look at a time. Holding it across the whole wait would block the
    // handler, and the awaited entry could never be added.
    std::lock_guard<std::mutex> guard(lock);
    return !traces.empty() && traces.back() == std::make_pair(ZDB_REQUEST_GET_SERVER_NAME, 0);
  }));
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GE(traces.size(), 4u);
  // A request is traced with -1 because it has no result yet, and its reply with the real code.
  // The connect therefore fills entries 0 and 1, and the unanswered ping adds just one entry, at
  // index 2.
  EXPECT_EQ(traces[0], std::make_pair(ZDB_REQUEST_CONNECT_SESSION, -1));
  EXPECT_EQ(traces[1].second, 0) << "the connect's reply";
  EXPECT_EQ(traces[2], std::make_pair(ZDB_REQUEST_PING, -1));
  EXPECT_EQ(names[0], "raw@127.0.0.1/proc/22400");
}

// ---- dead sessions and reconnects -----------------------------------------------------------------------------

TEST_F(ServerTest, IdleTimeoutLeavesADeadLoggedInSessionThatAReconnectTakesOver) {
  // Set before Start, and far below the default of 180, so that the idle connection ends within
  // the test's wait.
  server_->Timeout = 1;
  Start();
  RawClient first(port_, 5);
  RawLogin(first);
  const int32_t handle = first.Handle;
  EXPECT_TRUE(WaitUntil([&] { return server_->GetConnectedSessionCount() == 0; }, 5))
      << "the server closes an idle connection";
  EXPECT_EQ(first.Receive().Code, -1);
  ASSERT_EQ(server_->GetSessionCount(), 1) << "a logged-in session survives its connection";
  // The object outlives its connection, so this pointer is used again after the reconnect to show
  // that the same session was taken over and no copy was made.
  TZDBServerUserSessionManager* session = Session(handle);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->GetConnected());
  EXPECT_TRUE(session->GetLoggedIn());

  RawClient second(port_, 5);
  EXPECT_EQ(second.Reconnect(handle, first.UniqueID).Code, 0);
  EXPECT_TRUE(session->GetConnected());
  EXPECT_TRUE(session->GetLoggedIn());
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
  EXPECT_EQ(second.Login(kAdmin, ZDB_DEFAULT_ADMINISTRATOR_PASSWORD).Code, 0) << "bound to the session again";
  std::vector<TZDBServerSessionManagerEventType> types = EventsOf("raw");
  // The list was read after the second login and still ends with meConnect. Logging in a session
  // that is already logged in raises no second meLogin, and a reconnect raises no second meOpen.
  EXPECT_EQ(types, (std::vector<TZDBServerSessionManagerEventType>{meOpen, meConnect, meLogin, meDisconnect, meConnect}));
}

TEST_F(ServerTest, AReconnectNeedsTheSessionsUniqueID) {
  Start();
  RawClient first(port_);
  RawLogin(first);
  first.Close();
  // The server must have noticed the closed connection first, since this test is about a dead
  // session and not about taking over one that is still connected.
  ASSERT_TRUE(WaitUntil([&] { return server_->GetConnectedSessionCount() == 0; }));
  struct Case {
    const char* What;
    int32_t Handle;
    String UniqueID;
    int64_t Version;
  };
  // Each case gets one thing wrong. The last one has the right handle but a version before 2.16,
  // so it has no identifier to offer, and this is refused by default.
  const Case refused[] = {
      {"a guessed unique identifier", first.Handle, u"{00000000-0000-0000-0000-000000000000}", 22400},
      {"another handle", first.Handle + 1000, first.UniqueID, 22400},
      {"handle 0", 0, first.UniqueID, 22400},
      {"the legacy identity alone", first.Handle, u"", 21500},
  };
  // A new client is needed for each case, because a refused reconnect also closes its connection.
  for (const Case& c : refused) {
    RawClient raw(port_);
    RawFrame reply = raw.Reconnect(c.Handle, c.UniqueID, c.Version);
    EXPECT_EQ(reply.Code, 1107) << c.What;
    EXPECT_EQ(Utf8(reply.ErrorText()), "The session ID " + std::to_string(c.Handle) + " is no longer present on the server")
        << c.What;
    EXPECT_EQ(raw.Receive().Code, -1) << c.What << ": a refused reconnect closes the connection";
  }
  EXPECT_FALSE(Session(first.Handle)->GetConnected());

  // A site that still serves clients before 2.16 may allow the legacy identity.
  server_->AllowLegacyReconnect = true;
  RawClient wrongThread(port_);
  // The legacy identity includes the client's thread number. Only that differs between the two
  // attempts: the session belongs to thread 77, so 78 is refused and 77 is accepted.
  EXPECT_EQ(wrongThread.Reconnect(first.Handle, u"", 21500, 78).Code, 1107);
  RawClient legacy(port_);
  EXPECT_EQ(legacy.Reconnect(first.Handle, u"", 21500, 77).Code, 0);
  EXPECT_TRUE(Session(first.Handle)->GetConnected());
}

TEST_F(ServerTest, AnEndingOldConnectionLeavesTheSessionToTheReconnectedOne) {
  // The old connection is still open when the reconnect takes the session over; its thread ends only
  // afterwards, and must not cut the session away from the new connection.
  Start();
  RawClient first(port_);
  RawLogin(first);
  TZDBServerUserSessionManager* session = Session(first.Handle);
  // The pointer is used again at the end of the test, after this connection is gone, so the test
  // relies on the listener keeping the idle thread in its cache.
  TZDBServerThread* oldThread = session->GetThread();
  ASSERT_NE(oldThread, nullptr);

  RawClient second(port_);
  ASSERT_EQ(second.Reconnect(first.Handle, first.UniqueID).Code, 0);
  EXPECT_NE(session->GetThread(), oldThread);
  EXPECT_EQ(first.Receive().Code, -1) << "the takeover closes the old connection";
  // The old thread has ended its connection (its Reset ran) once it is idle again.
  EXPECT_TRUE(WaitUntil([&] { return server_->GetServerSocket().GetSocketWrapper().GetActiveConnections() == 1; }));
  // The connection count can fall before the old thread has finished clearing up. The pause gives
  // a late disconnect time to show itself in the checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(session->GetConnected());
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
  EXPECT_EQ(second.Login(kAdmin, ZDB_DEFAULT_ADMINISTRATOR_PASSWORD).Code, 0) << "the new connection is still bound";
  // And requests of the old connection's client, had any arrived, would find no session.
  EXPECT_EQ(oldThread->GetSessionHandle(), 0);
}

TEST_F(ServerTest, ASessionCannotDisconnectOrRemoveItself) {
  Start();
  RawClient a(port_);
  RawLogin(a);
  RawClient b(port_);
  RawLogin(b);
  // The calls below are made directly on the server's session object and not through requests, so
  // errors arrive as exceptions and not as reply codes.
  TZDBServerUserSessionManager* session = Session(a.Handle);
  struct Case {
    const char* What;
    std::function<void()> Call;
    int32_t Code;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"disconnect own", [&] { session->DisconnectServerSession(a.Handle); }, 1108,
       "The current session ID " + std::to_string(a.Handle) + " cannot be disconnected or removed"},
      {"remove own", [&] { session->RemoveServerSession(a.Handle); }, 1108,
       "The current session ID " + std::to_string(a.Handle) + " cannot be disconnected or removed"},
      {"disconnect unknown", [&] { session->DisconnectServerSession(4000); }, 1107,
       "The session ID 4000 is no longer present on the server"},
  };
  for (const Case& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.What << ": no error";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), c.Code) << c.What;
      EXPECT_EQ(Utf8(e.GetErrorMsg()), c.Message) << c.What;
    }
  }
  // Another session's handle: it is disconnected, logged in, and stays as a dead session.
  session->DisconnectServerSession(b.Handle);
  EXPECT_EQ(b.Receive().Code, -1);
  // Disconnecting only cuts the connection: both sessions remain and one of them is dead.
  // RemoveServerSession then takes the dead one off the list as well.
  EXPECT_EQ(server_->GetSessionCount(), 2);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
  session->RemoveServerSession(b.Handle);
  EXPECT_EQ(server_->GetSessionCount(), 1);
}

TEST_F(ServerTest, DisconnectingASessionThatIsNotLoggedInFreesIt) {
  Start();
  RawClient raw(port_);
  ASSERT_EQ(raw.Connect().Code, 0);
  EXPECT_TRUE(server_->DisconnectServerSession(raw.Handle));
  // No waiting is needed here: the call itself frees the session before it returns, and the same
  // handle is unknown on the next call.
  EXPECT_EQ(server_->GetSessionCount(), 0);
  EXPECT_FALSE(server_->DisconnectServerSession(raw.Handle)) << "gone";
  EXPECT_FALSE(server_->RemoveServerSession(0));
}

TEST_F(ServerTest, DeadSessionCheckKeepsTheFirstMaxInHandleOrderAndRemovesExpiredOnes) {
  // The first check is about the number of dead sessions alone; the age limit comes into play only
  // when it is raised to 1 further down.
  server_->SetMaxDeadSessions(2);
  server_->SetDeadSessionExpiration(0);
  Start();
  // No session's last contact is older than this.
  const auto firstLogin = std::chrono::steady_clock::now();
  std::vector<int32_t> handles;
  for (int i = 0; i < 3; ++i) {
    // The client is destroyed at the end of each round, which leaves one dead session per round.
    // The handles are kept in the order of login.
    RawClient raw(port_);
    RawLogin(raw);
    handles.push_back(raw.Handle);
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->GetConnectedSessionCount() == 0; }));
  // Three dead sessions are over the limit of two and still present, because the limit is applied
  // by the check and not at the moment a session dies.
  EXPECT_EQ(server_->GetSessionCount(), 3);
  // A connected session does not count towards the limit. Four sessions exist before the check,
  // and only the third dead one goes, which leaves three.
  RawClient live(port_);
  RawLogin(live);
  server_->CheckDeadSessions();
  EXPECT_EQ(server_->GetSessionCount(), 3) << "two dead and the connected one";
  EXPECT_NE(Session(handles[0]), nullptr);
  EXPECT_NE(Session(handles[1]), nullptr);
  EXPECT_EQ(Session(handles[2]), nullptr);

  server_->SetDeadSessionExpiration(1);
  server_->CheckDeadSessions();
  // Ages count in whole seconds and go when above the expiration; a loaded machine can take that
  // long to get here, and then the sessions are rightly gone already.
  if (std::chrono::steady_clock::now() - firstLogin < std::chrono::milliseconds(1900)) {
    // An age of 1.9 seconds counts as 1, which is not above the expiration of 1. From 2.0 seconds
    // on it counts as 2, hence the bound of 1900 milliseconds.
    EXPECT_EQ(server_->GetSessionCount(), 3) << "not older than the expiration yet";
  }
  // After 2.1 seconds each dead session has an age of at least 2 whole seconds, so the next check
  // must remove both.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  server_->CheckDeadSessions();
  EXPECT_EQ(server_->GetSessionCount(), 1) << "only the connected session is left";
  EXPECT_NE(Session(live.Handle), nullptr);
}

TEST_F(ServerTest, ConnectionChurnAboveTheThreadCacheLeavesNoSessionAndFewThreads) {
  // Sixteen clients at a time against a cache of two make the server start and end threads in
  // every round, while a few are reused.
  server_->ThreadCacheSize = 2;
  Start();
  constexpr int kClients = 16;
  constexpr int kRounds = 3;
  std::atomic<int> failures{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        // An exception that leaves a std::thread function ends the whole process, so everything is
        // caught and counted. The counter is atomic because all clients share it.
        try {
          RawClient raw(port_);
          if (raw.Connect().Code != 0 || raw.Login(kAdmin, ZDB_DEFAULT_ADMINISTRATOR_PASSWORD).Code != 0) ++failures;
          if (raw.Exchange(ZDB_REQUEST_GET_SERVER_DESCRIPTION).Code != 0) ++failures;
          raw.Send(ZDB_REQUEST_LOGOUT);
          if (raw.Receive().Code != -1) ++failures;
        } catch (...) {
          ++failures;
        }
      });
    }
    // Every thread must be joined before the vector goes out of scope, since destroying a joinable
    // std::thread terminates the program.
    for (std::thread& client : clients) client.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(WaitUntil([&] { return server_->GetSessionCount() == 0; }));
  TZDBServerSocketWrapper& listener = server_->GetServerSocket().GetSocketWrapper();
  // A server thread goes idle only some time after its client has seen the connection close, so
  // the idle count means something only once no thread is active.
  EXPECT_TRUE(WaitUntil([&] { return listener.GetActiveThreads() == 0; }));
  EXPECT_LE(listener.GetIdleThreads(), 2) << "threads beyond the cache end";
  // A cached thread serves a new client from a clean state.
  RawClient again(port_);
  EXPECT_EQ(again.Exchange(ZDB_REQUEST_GET_SERVER_NAME).Code, 1103) << "no session carried over";
  EXPECT_EQ(again.Connect().Code, 0);
}

// ---- the engine manager --------------------------------------------------------------------------------------

TEST(ServerEngine, DefaultsAndUpTimeWhileStopped) {
  TZDBServerEngineManager server;
  EXPECT_EQ(server.Name, u"ZDBSrvr");
  EXPECT_EQ(server.Description, u"ZenvolyDB Server");
  EXPECT_EQ(server.Port, 12010);
  EXPECT_EQ(server.ThreadCacheSize, 10);
  EXPECT_EQ(server.Timeout, 180);
  EXPECT_EQ(server.DeadSessionInterval, 30);
  EXPECT_EQ(server.GetDeadSessionExpiration(), 300);
  EXPECT_EQ(server.GetMaxDeadSessions(), 64);
  EXPECT_TRUE(server.GetAuthorizedAddresses().empty());
  EXPECT_FALSE(server.GetEncryptedOnly());
  EXPECT_FALSE(server.AllowLegacyReconnect);
  // An up time of -1 marks a stopped server; while it runs the value is 0 or more.
  EXPECT_EQ(server.GetUpTime(), -1);
  EXPECT_EQ(server.GetSessionCount(), 0);
}

TEST(ServerEngine, AddressMasks) {
  struct Case {
    const char16_t* Mask;
    const char16_t* Address;
    bool Matches;
  };
  const Case cases[] = {
      {u"*", u"10.1.2.3", true},          {u"10.1.*", u"10.1.2.3", true},    {u"10.1.*", u"10.10.2.3", false},
      {u"10.1.2.3", u"10.1.2.3", true},   {u"10.1.2.3", u"10.1.2.33", false}, {u"*.3", u"10.1.2.3", true},
      {u"FE80::*", u"fe80::1", true},     {u"", u"", true},                   {u"", u"1.2.3.4", false},
      {u"1*2*3", u"1.2.3", true},         {u"1*2*3", u"1.2.4", false},        {u"?.1", u"1.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TZDBServerEngineManager::MaskMatches(c.Mask, c.Address), c.Matches)
        << Utf8(c.Mask) << " / " << Utf8(c.Address);
  }
  TZDBServerEngineManager server;
  EXPECT_FALSE(server.CheckAddress(u"127.0.0.1")) << "an empty authorized list admits nobody";
  server.SetAuthorizedAddresses({u"*"});
  // The authorized mask "*" covers these addresses too, so the refusals below show that a blocked
  // mask outweighs an authorized one.
  server.SetBlockedAddresses({u"192.168.*"});
  EXPECT_TRUE(server.CheckAddress(u"127.0.0.1"));
  EXPECT_FALSE(server.CheckAddress(u"192.168.0.7"));
  EXPECT_FALSE(server.CheckAddress(u"::ffff:192.168.0.7")) << "IPv4-mapped addresses are compared as IPv4";
  EXPECT_FALSE(server.CheckAddress(u"::FFFF:192.168.0.7"));
  server.SetAuthorizedAddresses({u"10.*"});
  server.SetBlockedAddresses({});
  EXPECT_TRUE(server.CheckAddress(u"::ffff:10.0.0.1"));
  EXPECT_FALSE(server.CheckAddress(u"::ffff:11.0.0.1"));
  // The loopback address ::1 is not an IPv4-mapped one, so it must come back unchanged.
  EXPECT_EQ(TZDBServerEngineManager::NormalizeAddress(u"::1"), u"::1");
}

TEST_F(ServerTest, RefusedAddressesGet1104AndTheConnectionCloses) {
  server_->SetAuthorizedAddresses({});
  Start();
  for (bool reconnect : {false, true}) {
    RawClient raw(port_);
    // No session 1 exists, so a lookup would give 1107. The expected 1104 shows that the address
    // is judged before the session is looked for.
    RawFrame reply = reconnect ? raw.Reconnect(1, u"{x}") : raw.Connect();
    EXPECT_EQ(reply.Code, 1104);
    EXPECT_EQ(Utf8(reply.ErrorText()), "The IP address 127.0.0.1 is blocked");
    EXPECT_EQ(raw.Receive().Code, -1);
  }
  // The lists are changed while the server runs, and the next connection is already judged by the
  // new ones.
  server_->SetAuthorizedAddresses({u"*"});
  server_->SetBlockedAddresses({u"127.*"});
  RawClient blocked(port_);
  EXPECT_EQ(blocked.Connect().Code, 1104);
  EXPECT_EQ(server_->GetSessionCount(), 0);
}

TEST_F(ServerTest, EncryptedOnlyRefusesPlainConnections) {
  server_->SetEncryptedOnly(true);
  Start();
  RawClient raw(port_);
  RawFrame reply = raw.Connect();
  EXPECT_EQ(reply.Code, 1105);
  EXPECT_EQ(Utf8(reply.ErrorText()), "An encrypted connection is required");
  TZDBRemoteSessionManager& client = NewClient();
  // Encryption has to be chosen before Open, because the server refuses a plain connection at the
  // connect request.
  client.SetEncrypted(true);
  client.Open(u"proc", u"secure", u"");
  client.Login(kAdmin, ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  EXPECT_TRUE(Session(client.GetServerHandle())->GetEncrypted());
}

TEST_F(ServerTest, APortInUseIs505AndTheServerStaysStopped) {
  Start();
  TZDBServerEngineManager second;
  second.GetSettings().SetConfigPath(FromUtf8(dir_));
  second.Address = u"127.0.0.1";
  // The first server is already listening on this port, so the second one must fail to open.
  second.Port = port_;
  try {
    second.Open();
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 505);
    // rfind with position 0 tests only whether the message starts with this text. The reason in
    // the parentheses is left out of the comparison.
    EXPECT_EQ(Utf8(e.GetErrorMsg()).rfind("The ZenvolyDB server cannot be started (", 0), 0u) << Utf8(e.GetErrorMsg());
  }
  EXPECT_FALSE(second.GetOpened());
  EXPECT_EQ(second.GetUpTime(), -1);
}

TEST_F(ServerTest, StartAndStopAreLoggedAndStopEndsOpenConnections) {
  EXPECT_EQ(server_->GetUpTime(), -1);
  Start();
  EXPECT_GE(server_->GetUpTime(), 0);
  RawClient a(port_);
  // One client is logged in and the other only connected, so the stop is checked for both kinds.
  // Even the logged-in session must not survive as a dead one.
  RawLogin(a);
  RawClient b(port_);
  ASSERT_EQ(b.Connect().Code, 0);
  const auto before = std::chrono::steady_clock::now();
  server_->Close();
  // The clients keep their connections open, so Close has to end them itself and not wait for the
  // clients to leave.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(server_->GetUpTime(), -1);
  EXPECT_EQ(a.Receive().Code, -1);
  EXPECT_EQ(b.Receive().Code, -1);
  EXPECT_EQ(server_->GetSessionCount(), 0);

  // The log, read through a session of the same configuration: started, then stopped.
  TZDBEngineManager reader;
  reader.GetSettings().SetConfigPath(FromUtf8(dir_));
  TZDBLocalSessionManager session(reader, false, false);
  session.Open(u"P", u"reader", u"");
  std::vector<int32_t> codes;
  TZDBLogManager& log = session.GetLogManager();
  TZDBLogEvent event(log);
  log.BeginRead();
  for (bool more = log.First(event); more; more = log.Next(event)) {
    // Other entries in the log are passed over, so the test depends only on exactly one 305
    // followed by exactly one 306.
    if (event.FunctionCode == 305 || event.FunctionCode == 306) codes.push_back(event.FunctionCode);
  }
  log.EndRead();
  EXPECT_EQ(codes, (std::vector<int32_t>{305, 306}));
}

}  // namespace
}  // namespace zdb::servertest

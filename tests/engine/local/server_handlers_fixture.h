#pragma once
// The fixture of the server request handler tests: a real local session (the server's side) behind a
// scripted peer on 127.0.0.1 whose request handlers are the server's own, and the engine's remote
// session as the client. Every data request the client sends goes through HandleServerRequest; an
// exception becomes the error reply the client reads, as a server connection writes it. The bytes
// of the last reply are kept so that a test can check a layout byte for byte.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/client/zdbengine.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdbserver_handlers.h"
#include "tests/engine/client/remote_test_peer.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::servertest {

// The data request codes a server connection hands to HandleServerRequest.
inline std::vector<int32_t> DataRequestCodes() {
  std::vector<int32_t> codes = {33, 34, 38, 39, 40, 41, 42, 123, 180, 181, 183, 184, 190, 200, 241, 243,
                                250, 251, 252, 260, 261, 262, 300, 301, 303, 304, 240, 10000};
  for (int32_t c = 210; c <= 225; ++c) codes.push_back(c);
  for (int32_t c = 230; c <= 238; ++c) codes.push_back(c);
  for (int32_t c = 360; c <= 374; ++c) codes.push_back(c);
  for (int32_t c = 401; c <= 412; ++c) codes.push_back(c);
  return codes;
}

// The server connection's side of the handlers, over the peer's connection of the running request.
class TPeerContext : public TZDBServerRequestContext {
 public:
  zdbtest::PeerConnection* Connection = nullptr;
  TZDBServerClientHandles Handles;
  bool Connected = true;
  std::mutex Lock;
  std::vector<std::string> Callbacks;  // "9001 50", "9002 text" ... as sent
  std::function<void(const String&, TZDBParamValues&)> ServerProcedure;
  // Called on the server's side before each callback goes out ("9002 text" ...): what a connection
  // serves of the client's nested requests while it waits for the answer.
  std::function<void(const std::string&)> BeforeCallback;

  bool Tracing = false;
  std::vector<std::string> Traces;

  TZDBServerClientHandles& GetClientHandles() override { return Handles; }
  bool GetTracing() const override { return Tracing; }
  void TraceRequest(const String& TraceInfo) override {
    std::lock_guard<std::mutex> guard(Lock);
    Traces.push_back(ToUtf8(TraceInfo));
  }
  bool GetConnected() const override { return Connected; }
  String GetServerName() const override { return u"ZDBSrvr"; }
  String GetServerDescription() const override { return u"ZenvolyDB Server"; }
  void DoProgressCallback(int32_t PercentDone, bool& Continue) override {
    Continue = false;
    std::vector<uint8_t> answer;
    if (Callback(ZDB_CALLBACK_PROGRESS, std::to_string(PercentDone),
                 [&](TZDBMemoryStream& s) { s.WriteInteger(PercentDone); }, answer))
      Continue = !answer.empty() && answer[0] != 0;
  }
  void DoStatusMessageCallback(const String& Msg) override {
    std::vector<uint8_t> answer;
    Callback(ZDB_CALLBACK_STATUS_MESSAGE, ToUtf8(Msg), [&](TZDBMemoryStream& s) { s.WriteString(Msg); }, answer);
  }
  void DoLogMessageCallback(const String& Msg) override {
    std::vector<uint8_t> answer;
    Callback(ZDB_CALLBACK_LOG_MESSAGE, ToUtf8(Msg), [&](TZDBMemoryStream& s) { s.WriteString(Msg); }, answer);
  }
  void DoDebugNotificationCallback(int32_t SourceLine, const EZDBException* Exception, bool&) override {
    std::vector<uint8_t> answer;
    Callback(ZDB_CALLBACK_DEBUG_NOTIFICATION, std::to_string(SourceLine),
             [&](TZDBMemoryStream& s) {
               s.WriteInteger(SourceLine);
               if (Exception != nullptr) {
                 s.WriteInteger(Exception->GetErrorCode());
                 s.WriteString(Exception->GetErrorMsg());
                 s.WriteInteger(Exception->GetErrorLine());
                 s.WriteInteger(Exception->GetErrorColumn());
               } else {
                 s.WriteInteger(0);
               }
             },
             answer);
  }
  void DoDebugCompletionCallback(bool Stopped) override {
    std::vector<uint8_t> answer;
    Callback(ZDB_CALLBACK_DEBUG_COMPLETION, Stopped ? "stopped" : "done",
             [&](TZDBMemoryStream& s) { s.WriteBoolean(Stopped); }, answer);
  }
  void CallServerProcedure(const String& ProcedureName, TZDBParamValues& Params) override {
    if (!ServerProcedure) throw EZDBException(ZDB_ERROR_INVALID_REQUEST, ZDB_MSG_INVALID_REQUEST);
    ServerProcedure(ProcedureName, Params);
  }

  std::vector<std::string> TakeCallbacks() {
    std::lock_guard<std::mutex> guard(Lock);
    return std::exchange(Callbacks, {});
  }

 private:
  bool Callback(int32_t Code, const std::string& Text, const std::function<void(TZDBMemoryStream&)>& Body,
                std::vector<uint8_t>& Answer) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Callbacks.push_back(std::to_string(Code) + " " + Text);
    }
    if (BeforeCallback) BeforeCallback(std::to_string(Code) + " " + Text);
    if (Connection == nullptr) return false;
    Connection->SendFrame(Code, Body);
    int32_t code = 0;
    return Connection->ReceiveFrame(code, Answer, 5) &&
           (code == ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE || code == ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE);
  }
};

// Writes the reply of an exception as a server connection does.
inline void ReplyError(zdbtest::PeerConnection& Connection, std::exception_ptr Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const EZDBException& e) {
    Connection.Error(e.GetErrorCode(), e.GetErrorMsg(), e.GetErrorLine(), e.GetErrorColumn());
  } catch (const std::exception& e) {
    Connection.Error(9999, FromUtf8(e.what()));
  }
}

class ServerHandlersTest : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    server_ = &LoggedInSession(u"Server");
    context_.ClientVersion = ZDB_CLIENT_VERSION;
    AddDatabase(u"Sales");
    for (int32_t code : DataRequestCodes()) {
      peer_.On(code, [this, code](zdbtest::PeerConnection& c) { Serve(code, c); });
    }
    client_ = std::make_unique<TZDBRemoteSessionManager>(clientEngine_, false);
    client_->Port = peer_.Port;
    client_->SetTimeout(10);
    client_->SetPing(false);
    client_->Open(u"proc", u"client", u"desc");
    client_->Login(u"Administrator", u"secret");
    db_ = static_cast<TZDBRemoteDatabaseManager*>(client_->OpenDatabase(u"Sales", ltShared));
  }
  void TearDown() override {
    client_.reset();
    peer_.Stop();
    ClearServerSessionHandlers(*server_);
    LocalSessionTest::TearDown();
  }

  void AddDatabase(const String& Name) {
    TZDBConfig& config = server_->GetConfig();
    server_->GetConfigManager().BeginUpdate();
    auto database = std::make_unique<TZDBDatabaseContainer>(&config);
    database->SetName(Name);
    database->SetPath(Name);
    database->GrantDefaultPrivileges();
    config.GetDatabases().AddOwned(std::move(database));
    config.SetModified(true);
    server_->GetConfigManager().EndUpdate();
  }

  void Serve(int32_t Code, zdbtest::PeerConnection& Connection) {
    context_.Connection = &Connection;
    const int64_t bodyAt = Connection.Out->GetPosition();
    try {
      if (!HandleServerRequest(context_, *server_, Code, *Connection.In, *Connection.Out))
        Connection.Error(ZDB_ERROR_INVALID_REQUEST, ZDB_MSG_INVALID_REQUEST);
    } catch (...) {
      ReplyError(Connection, std::current_exception());
    }
    context_.Connection = nullptr;
    std::lock_guard<std::mutex> guard(replyLock_);
    lastCode_ = Connection.ReplyCode;
    lastReply_.assign(Connection.Out->GetMemory() + bodyAt, Connection.Out->GetMemory() + Connection.Out->GetSize());
  }

  // The body of the last reply the server wrote.
  std::vector<uint8_t> LastReply() {
    std::lock_guard<std::mutex> guard(replyLock_);
    return lastReply_;
  }

  // Runs a statement through the client (its cursor, if any, is freed).
  void Run(const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(FromUtf8(Sql)));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }

  // Handles a request on the test's thread, straight into the handlers: the error code it raised, 0
  // for none; Reply gets the body written.
  int32_t Direct(int32_t Code, const std::function<void(TZDBMemoryStream&)>& Body, TZDBMemoryStream* Reply = nullptr) {
    TZDBMemoryStream in(TZDBMemoryStream::CharacterSetUnicode);
    if (Body) Body(in);
    in.SetPosition(0);
    TZDBMemoryStream out(TZDBMemoryStream::CharacterSetUnicode);
    try {
      if (!HandleServerRequest(context_, *server_, Code, in, out)) return -1;
    } catch (const EZDBException& e) {
      return e.GetErrorCode();
    }
    if (Reply != nullptr) {
      Reply->SetSize(0);
      Reply->Write(out.GetMemory(), static_cast<int32_t>(out.GetSize()));
      Reply->SetPosition(0);
    }
    return 0;
  }

  TPeerContext context_;
  zdbtest::ScriptedPeer peer_;
  TZDBLocalSessionManager* server_ = nullptr;
  TZDBEngineManager clientEngine_;
  std::unique_ptr<TZDBRemoteSessionManager> client_;
  TZDBRemoteDatabaseManager* db_ = nullptr;
  std::mutex replyLock_;
  int32_t lastCode_ = 0;
  std::vector<uint8_t> lastReply_;
};

}  // namespace zdb::servertest

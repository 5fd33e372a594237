#pragma once
// Helpers of the server tests: a real server engine on an ephemeral port of 127.0.0.1 over a fresh
// configuration folder, the engine's own remote session as its client, and a raw client that sends
// frames of the test's choosing (requests out of order, bad lengths, garbage) with the client's own
// frame code.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbcomms.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbrequest.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/local/zdbserver_engine.h"
#include "engine/local/zdbserver_session.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::servertest {

using localtest::AddSalesDatabase;

inline std::string Utf8(const String& Text) { return ToUtf8(Text); }

// Waits up to Seconds for Condition; true when it held.
inline bool WaitUntil(const std::function<bool()>& Condition, double Seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(Seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Condition();
}

class RawCommsManager : public TZDBCommsManager {
 public:
  using TZDBCommsManager::TZDBCommsManager;
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(const String& Msg) override { throw EZDBRuntimeError(Msg); }
  void DoTrace(const TZDBCommsTrace&) override {}
};

// One frame as it arrived.
struct RawFrame {
  int32_t Code = -1;
  std::vector<uint8_t> Body;

  // A reader over the body.
  std::unique_ptr<TZDBMemoryStream> Reader() const {
    auto stream = std::make_unique<TZDBMemoryStream>(1);
    if (!Body.empty()) stream->Write(Body.data(), static_cast<int32_t>(Body.size()));
    stream->SetPosition(0);
    return stream;
  }
  String ErrorText() const {
    String text;
    Reader()->ReadString(text);
    return text;
  }
};

// A client that speaks frames but nothing else of the protocol: the test says what goes out.
class RawClient {
 public:
  static TZDBEnvironment& Environment() {
    static TZDBEnvironment environment;
    return environment;
  }

  explicit RawClient(int32_t Port, int32_t TimeoutSeconds = 5) : FComms(Environment(), FSettings, FCompression) {
    FSocket.Open(u"", u"127.0.0.1", u"", static_cast<uint16_t>(Port), 5000, true);
    FComms.Open(FSocket);
    FComms.Timeout = TimeoutSeconds;
    // As the engine's client: no frame of the set-up is enciphered.
    FComms.InitializingConnection = true;
  }
  ~RawClient() { Close(); }

  void Close() {
    FComms.Close();
    try {
      FSocket.Disconnect();
    } catch (...) {
    }
  }
  bool Connected() const { return FSocket.GetConnected(); }
  TZDBCommsManager& Comms() { return FComms; }
  TZDBClientSocketWrapper& Socket() { return FSocket; }

  void Send(int32_t Code, const std::function<void(TZDBMemoryStream&)>& Body = nullptr) {
    std::unique_ptr<TZDBCommsRequest> request = FComms.GetNewRequest();
    request->StartWriting(Code);
    if (Body) Body(request->GetStream());
    request->FinishWriting();
    FComms.Send(*request);
    FComms.PutRequest(std::move(request));
  }

  // The next frame; Code -1 when the connection ended or nothing came in time.
  RawFrame Receive() {
    RawFrame frame;
    std::unique_ptr<TZDBCommsRequest> request;
    try {
      bool stay = false;
      FComms.Receive(request, stay);
      if (!stay || request == nullptr) return frame;
      request->StartReading();
      TZDBCommsMemoryStream& in = request->GetStream();
      frame.Code = in.Code;
      frame.Body.assign(in.GetMemory() + in.GetPosition(), in.GetMemory() + in.GetSize());
    } catch (...) {
      frame.Code = -1;
    }
    if (request != nullptr) FComms.PutRequest(std::move(request));
    return frame;
  }

  RawFrame Exchange(int32_t Code, const std::function<void(TZDBMemoryStream&)>& Body = nullptr) {
    Send(Code, Body);
    return Receive();
  }

  // The client identity of a connect or reconnect.
  static void WriteIdentity(TZDBMemoryStream& Body, int64_t Version, bool Reconnecting, const String& Process = u"proc",
                            const String& Name = u"raw", int32_t ThreadID = 77) {
    Body.WriteCurrency(Currency::FromRaw(Version));
    Body.WriteInteger(3);
    Body.WriteString(u"ZDBPLAINCLT");
    Body.WriteBoolean(false);
    Body.WriteString(Process);
    Body.WriteString(Name);
    if (!Reconnecting) Body.WriteString(u"raw client");
    Body.WriteInteger(ThreadID);
  }
  static void WriteSessionSettings(TZDBMemoryStream& Body) {
    Body.WriteBoolean(false);
    Body.WriteByte(0);
    Body.WriteInteger(15);
    Body.WriteInteger(100);
    Body.WriteBoolean(false);
    Body.WriteBoolean(false);
    Body.WriteLongWord(1000);
    Body.WriteInteger(3);
  }

  // Connect (version 2.24 unless told): the reply frame; Handle and UniqueID from a successful one.
  RawFrame Connect(int64_t Version = 22400) {
    RawFrame reply = Exchange(ZDB_REQUEST_CONNECT_SESSION, [&](TZDBMemoryStream& Body) {
      WriteIdentity(Body, Version, false);
      WriteSessionSettings(Body);
    });
    FComms.InitializingConnection = false;
    if (reply.Code == 0) {
      auto in = reply.Reader();
      in->ReadCurrency();
      in->ReadInteger();
      String type;
      in->ReadString(type);
      Handle = in->ReadInteger();
      if (Version >= 21600) in->ReadString(UniqueID);
    }
    return reply;
  }

  RawFrame Reconnect(int32_t ToHandle, const String& WithUniqueID, int64_t Version = 22400, int32_t ThreadID = 77) {
    RawFrame reply = Exchange(ZDB_REQUEST_RECONNECT_SESSION, [&](TZDBMemoryStream& Body) {
      WriteIdentity(Body, Version, true, u"proc", u"raw", ThreadID);
      Body.WriteInteger(ToHandle);
      if (Version >= 21600) Body.WriteString(WithUniqueID);
    });
    FComms.InitializingConnection = false;
    return reply;
  }

  RawFrame Login(const String& User, const String& Password) {
    return Exchange(ZDB_REQUEST_LOGIN, [&](TZDBMemoryStream& Body) {
      Body.WriteString(User);
      Body.WriteString(Password);
    });
  }

  int32_t Handle = 0;
  String UniqueID;

 private:
  TZDBCommsDefaultSettings FSettings;
  TZDBCompressionManager FCompression;
  TZDBClientSocketWrapper FSocket;
  RawCommsManager FComms;
};

// A started server on a fresh configuration folder; every session event it raises is recorded.
class ServerTest : public ::testing::Test {
 protected:
  struct Event {
    TZDBServerSessionManagerEventType Type;
    std::string SessionName;
    int32_t Handle;
  };

  void SetUp() override {
    char pattern[] = "/tmp/server_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    server_ = std::make_unique<TZDBServerEngineManager>();
    server_->GetSettings().SetConfigPath(FromUtf8(dir_));
    server_->Address = u"127.0.0.1";
    server_->Port = 0;
    server_->SetAuthorizedAddresses({u"*"});
    server_->OnSessionManagerEvent = [this](TZDBServerSessionManagerEventType Type, TZDBServerSessionManager& Session) {
      std::lock_guard<std::mutex> lock(eventsLock_);
      events_.push_back({Type, Utf8(Session.GetName()), Session.GetHandle()});
    };
  }
  void TearDown() override {
    clients_.clear();
    server_.reset();
    clientEngine_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void Start() {
    server_->Open();
    port_ = server_->GetListeningPort();
    ASSERT_GT(port_, 0);
  }

  // Before Start: the folder tmp of the test's folder takes the temporary tables, and Prepare makes
  // the configuration through a local session of the server's engine, logged in as Administrator.
  void PrepareBeforeStart(const std::function<void(TZDBLocalSessionManager&)>& Prepare) {
    std::filesystem::create_directory(dir_ + "/tmp");
    server_->GetSettings().SetTempTablesPath(FromUtf8(dir_ + "/tmp"));
    TZDBLocalSessionManager setup(*server_, false, false);
    setup.Open(u"P", u"setup", u"");
    setup.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    Prepare(setup);
    setup.Close();
  }
  // Adds the local store Files over the folder Files of the test's folder.
  void AddFilesStore(TZDBLocalSessionManager& Session) {
    std::filesystem::create_directory(dir_ + "/Files");
    TZDBStore* store = Session.BeginCreateStore(u"Files");
    store->SetStoreType(StoreTypeLocal);
    store->SetPath(FromUtf8(dir_ + "/Files"));
    Session.EndCreateStore(store);
  }

  // A remote session of the engine's own client, not yet opened.
  TZDBRemoteSessionManager& NewClient() {
    if (!clientEngine_) clientEngine_ = std::make_unique<TZDBEngineManager>();
    clients_.push_back(std::make_unique<TZDBRemoteSessionManager>(*clientEngine_, false));
    TZDBRemoteSessionManager& client = *clients_.back();
    client.Address = u"127.0.0.1";
    client.Port = port_;
    client.SetPing(false);
    return client;
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(eventsLock_);
    return events_;
  }
  // The types of the events of the session named Name, in order.
  std::vector<TZDBServerSessionManagerEventType> EventsOf(const std::string& Name) {
    std::vector<TZDBServerSessionManagerEventType> types;
    for (const Event& e : Events())
      if (e.SessionName == Name) types.push_back(e.Type);
    return types;
  }

  // The user session of a handle (not locked): only while nothing else frees it.
  TZDBServerUserSessionManager* Session(int32_t Handle) { return server_->AcquireServerSession(Handle, false); }

  std::string dir_;
  std::unique_ptr<TZDBServerEngineManager> server_;
  int32_t port_ = 0;
  std::unique_ptr<TZDBEngineManager> clientEngine_;
  std::vector<std::unique_ptr<TZDBRemoteSessionManager>> clients_;
  std::mutex eventsLock_;
  std::vector<Event> events_;
};

}  // namespace zdb::servertest

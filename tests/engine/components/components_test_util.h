#pragma once
// Helpers of the component tests: the global engine put back to its defaults around each test, with
// its configuration in a fresh temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/local/zdbserver_engine.h"

namespace zdb::componenttest {

inline std::string Utf8(const String& Text) { return ToUtf8(Text); }

// The message of the library error that Call raises; fails the test when it raises none.
template <class E = EComponentLibraryError>
std::string ErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const E& e) {
    return Utf8(e.GetMessage());
  }
  ADD_FAILURE() << "no error was raised";
  return {};
}

// The engine error code that Call raises; fails the test (and gives -1) when it raises none.
inline int32_t ErrorCodeOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EZDBError& e) {
    return e.GetErrorCode();
  }
  ADD_FAILURE() << "no error was raised";
  return -1;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetGlobalEngine(), nullptr);
    char pattern[] = "/tmp/components_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Engine().Close();
    Instance().ResetToDefaults();
    Instance().SetConfigPath(FromUtf8(dir_));
  }
  void TearDown() override {
    Engine().Close();
    Instance().ResetToDefaults();
    std::filesystem::remove_all(dir_);
  }

  static TZDBEngine& Engine() { return *GetGlobalEngine(); }
  static TZDBEngineInstance& Instance() { return Engine().GetInstance(); }

  std::string dir_;
};

// Which kind of session a component test runs over.
enum class SessionKind { Local, Remote };

inline std::string SessionKindName(const ::testing::TestParamInfo<SessionKind>& Info) {
  return Info.param == SessionKind::Local ? "Local" : "Remote";
}

// A component test over a session of either kind. For Remote, a server engine of its own (with its
// configuration in a folder of its own) listens on 127.0.0.1 at a port the system picks; the
// components' client engine reaches it over loopback. NewSession gives a closed session set up to
// log in as the administrator.
class SessionKindTest : public EngineTest, public ::testing::WithParamInterface<SessionKind> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (GetParam() != SessionKind::Remote) return;
    char pattern[] = "/tmp/components_server.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    serverDir_ = pattern;
    server_ = std::make_unique<TZDBServerEngineManager>();
    server_->GetSettings().SetConfigPath(FromUtf8(serverDir_));
    server_->Address = u"127.0.0.1";
    server_->Port = 0;
    server_->SetAuthorizedAddresses({u"*"});
    server_->Open();
    port_ = server_->GetListeningPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    sessions_.clear();
    Engine().Close();
    server_.reset();
    if (!serverDir_.empty()) std::filesystem::remove_all(serverDir_);
    EngineTest::TearDown();
  }

  bool Remote() const { return GetParam() == SessionKind::Remote; }
  // The folder where the engine that runs the statements keeps its files.
  const std::string& DataDir() const { return Remote() ? serverDir_ : dir_; }

  TZDBSession& NewSession(const std::u16string& Name = u"Work") {
    sessions_.push_back(std::make_unique<TZDBSession>(nullptr));
    TZDBSession& session = *sessions_.back();
    session.SetSessionName(Name);
    session.SetLoginUser(u"Administrator");
    session.SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    if (Remote()) {
      session.SetSessionType(stRemote);
      session.SetRemoteAddress(u"127.0.0.1");
      session.SetRemotePort(port_);
      session.SetRemotePing(false);
    }
    return session;
  }

  // A new session with the database Name made in a folder of its own under DataDir(); Statements run
  // in that database, which is closed again before the session is returned.
  TZDBSession& SessionWithDatabase(const String& Name, const std::vector<String>& Statements = {}) {
    TZDBSession& session = NewSession();
    const std::string path = DataDir() + "/" + Utf8(Name);
    std::filesystem::create_directories(path);
    session.Execute(u"CREATE DATABASE " + Name + u" PATH '" + FromUtf8(path) + u"'");
    if (Statements.empty()) return session;
    TZDBDatabase& database = session.OpenDatabase(Name);
    for (const String& statement : Statements) database.Execute(statement);
    session.CloseDatabase(database);
    return session;
  }

  std::string serverDir_;
  std::unique_ptr<TZDBServerEngineManager> server_;
  int32_t port_ = 0;
  std::vector<std::unique_ptr<TZDBSession>> sessions_;
};

}  // namespace zdb::componenttest

#pragma once
// Helpers of the local-session tests: a fresh configuration folder per test, an engine whose
// configuration lies in it, real local sessions over it, users added through a real configuration
// update, and the event log read back through a session's log manager.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdberror.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"

namespace zdb::localtest {

// Runs Call and gives back the engine error it raised; fails the test when it raised none.
template <class TCall>
EZDBException EngineError(TCall&& Call) {
  try {
    Call();
  } catch (const EZDBException& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error was raised";
  return EZDBException(0, u"");
}

inline std::string Utf8(const String& Text) { return ToUtf8(Text); }

// Adds the database Sales (folder Sales, default privileges) through a configuration update of Session.
inline void AddSalesDatabase(TZDBLocalSessionManager& Session) {
  TZDBConfig& config = Session.GetConfig();
  Session.GetConfigManager().BeginUpdate();
  auto database = std::make_unique<TZDBDatabaseContainer>(&config);
  database->SetName(u"Sales");
  database->SetPath(u"Sales");
  database->GrantDefaultPrivileges();
  config.GetDatabases().AddOwned(std::move(database));
  config.SetModified(true);
  Session.GetConfigManager().EndUpdate();
}

// One event of the log as read back.
struct TReadEvent {
  int32_t Category;
  int32_t FunctionCode;
  int32_t ErrorCode;
  std::string Description;
  std::string UserName;
  std::string ProductType;
  int64_t Version;
  int32_t Build;
  std::string ProcessName;
  std::string SessionName;
  std::string SessionDescription;
  int32_t SessionID;
  int32_t ThreadID;
  std::string Address;
  bool Encrypted;
};

// Every event of the session's log, oldest first.
inline std::vector<TReadEvent> ReadEvents(TZDBLocalSessionManager& Session) {
  std::vector<TReadEvent> events;
  TZDBLogManager& log = Session.GetLogManager();
  TZDBLogEvent event(log);
  log.BeginRead();
  for (bool more = log.First(event); more; more = log.Next(event)) {
    events.push_back({event.Category, event.FunctionCode, event.ErrorCode, Utf8(event.Description),
                      Utf8(event.UserName), Utf8(event.ProductType), event.Version.Raw, event.Build,
                      Utf8(event.ProcessName), Utf8(event.SessionName), Utf8(event.SessionDescription),
                      event.SessionID, event.ThreadID, Utf8(event.Address), event.Encrypted});
  }
  log.EndRead();
  return events;
}

// A database opened through its session: the session's own manager, the one that the session's
// configuration commands and statements reach (a manager made apart from the session would stand
// beside it, each with a catalog of its own). reset, or the end of the holder, closes it through the
// session, which keeps the manager until the session ends. Reset it before its session goes.
class TOpenedDatabase {
 public:
  TOpenedDatabase() = default;
  TOpenedDatabase(TZDBLocalSessionManager& Session, TZDBDatabaseManager* Manager)
      : FSession(&Session), FManager(Manager) {
    if (get() == nullptr) ADD_FAILURE() << "the session opened no local database";
  }
  TOpenedDatabase(TOpenedDatabase&& Other) noexcept
      : FSession(Other.FSession), FManager(std::exchange(Other.FManager, nullptr)) {}
  TOpenedDatabase& operator=(TOpenedDatabase&& Other) noexcept {
    if (this != &Other) {
      reset();
      FSession = Other.FSession;
      FManager = std::exchange(Other.FManager, nullptr);
    }
    return *this;
  }
  TOpenedDatabase(const TOpenedDatabase&) = delete;
  TOpenedDatabase& operator=(const TOpenedDatabase&) = delete;
  ~TOpenedDatabase() {
    try {
      reset();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "closing the database failed: " << e.what();
    }
  }

  void reset() {
    TZDBDatabaseManager* manager = std::exchange(FManager, nullptr);
    if (manager != nullptr) FSession->CloseDatabase(manager);
  }
  TZDBLocalDatabaseManager* get() const { return dynamic_cast<TZDBLocalDatabaseManager*>(FManager); }
  TZDBLocalDatabaseManager* operator->() const { return get(); }
  TZDBLocalDatabaseManager& operator*() const { return *get(); }
  explicit operator bool() const { return FManager != nullptr; }

 private:
  TZDBLocalSessionManager* FSession = nullptr;
  TZDBDatabaseManager* FManager = nullptr;
};

class LocalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/local_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    engine_ = std::make_unique<TZDBEngineManager>();
    engine_->GetSettings().SetConfigPath(FromUtf8(dir_));
  }
  void TearDown() override {
    sessions_.clear();
    engine_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool DiskFileExists(const std::string& Name) const { return std::filesystem::exists(dir_ + "/" + Name); }
  // The bytes of the configuration file (the one file of the folder whose name ends in "Cfg").
  std::string ConfigBytes() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 3 && name.compare(name.size() - 3, 3, "Cfg") == 0) {
        std::ifstream in(entry.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    ADD_FAILURE() << "no configuration file";
    return {};
  }

  // A new session of the engine (closed); the fixture frees it before the engine.
  TZDBLocalSessionManager& NewSession() {
    sessions_.push_back(std::make_unique<TZDBLocalSessionManager>(*engine_, false, false));
    return *sessions_.back();
  }
  // A new session, opened as process "P" with the given name.
  TZDBLocalSessionManager& OpenSession(const String& Name = u"S1") {
    TZDBLocalSessionManager& session = NewSession();
    session.Open(u"P", Name, u"Test session");
    return session;
  }
  TZDBLocalSessionManager& LoggedInSession(const String& Name = u"S1") {
    TZDBLocalSessionManager& session = OpenSession(Name);
    session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    return session;
  }
  // Temporary tables go to the folder tmp of the test's folder.
  void UseTemporaryTablesFolder() {
    std::filesystem::create_directory(dir_ + "/tmp");
    engine_->GetSettings().SetTempTablesPath(FromUtf8(dir_ + "/tmp"));
  }
  // Adds the database Sales (folder Sales, default privileges) through a configuration update of
  // Session and opens it shared through Session, as a client opens it.
  TOpenedDatabase OpenSalesDatabase(TZDBLocalSessionManager& Session) {
    AddSalesDatabase(Session);
    return TOpenedDatabase(Session, Session.OpenDatabase(u"Sales", ltShared));
  }
  // Adds a user through a configuration update of Session; Administrators role when Admin.
  static void AddUser(TZDBLocalSessionManager& Session, StringView Name, StringView Password, bool Admin) {
    TZDBConfig& config = Session.GetConfig();
    Session.GetConfigManager().BeginUpdate();
    auto user = std::make_unique<TZDBUser>(&config);
    user->SetName(Name);
    user->SetPassword(Password);
    user->SetLockSlot(config.GetNewUserLockSlot());
    TZDBUser* added = config.GetUsers().AddOwned(std::move(user));
    if (Admin) added->GrantRole(config.GetSystemUser(), config.GetAdminRole());
    config.SetModified(true);
    Session.GetConfigManager().EndUpdate();
  }

  std::string dir_;
  std::unique_ptr<TZDBEngineManager> engine_;
  std::vector<std::unique_ptr<TZDBLocalSessionManager>> sessions_;
};

}  // namespace zdb::localtest

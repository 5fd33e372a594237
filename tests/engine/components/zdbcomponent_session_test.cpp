// The session component over local sessions: the first connect starts the engine, BeforeConnect may
// still set closed-only properties, failed connects end closed and keep the engine's error code, and
// stopping the engine disconnects every session.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_session.h"

namespace zdb::componenttest {
namespace {

using SessionComponent = EngineTest;

TEST_F(SessionComponent, FirstConnectStartsTheEngineAndStopDisconnects) {
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Work");
  session->SetLoginUser(u"Administrator");
  session->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  // An assertion, because if the engine were already running, the check after Open would prove
  // nothing about who started it.
  ASSERT_FALSE(Engine().GetActive());
  session->Open();
  EXPECT_TRUE(Engine().GetActive());
  EXPECT_TRUE(session->GetConnected());
  EXPECT_EQ(Utf8(session->GetCurrentUser()), "Administrator");
  // The component's session name is handed on to the session manager.
  EXPECT_EQ(Utf8(session->GetHandle().GetName()), "Work");
  // The configuration was made in the engine's folder.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/ZDBConfig.ZDBCfg"));
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session->SetLoginUser(u"Other"); }),
            "Cannot perform this operation on an open session");
  // The engine's settings have a lock of their own: it depends on the engine being started, not on
  // a session being open, and has a different message.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Instance().SetConfigName(u"Other"); }),
            "Cannot perform this operation when the engine has been started");
  // Only the engine is closed here; the session has to follow without a call of its own.
  Engine().Close();
  EXPECT_FALSE(session->GetConnected());
  EXPECT_EQ(Utf8(session->GetCurrentUser()), "");
  // The same write was refused above. It has no expectation because an exception would fail the
  // test.
  session->SetLoginUser(u"Other");
}

// The session starts with a name but no credentials, so the login can succeed only if the handler
// runs before they are read and while the session still counts as closed.
TEST_F(SessionComponent, BeforeConnectSetsClosedOnlyPropertiesForThatConnect) {
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Work");
  std::vector<std::string> fired;
  session->BeforeConnect = [&](TComponent* Sender) {
    fired.push_back("BeforeConnect");
    auto* s = dynamic_cast<TZDBSession*>(Sender);
    s->SetLoginUser(u"Administrator");
    s->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  };
  session->AfterConnect = [&](TComponent*) { fired.push_back("AfterConnect"); };
  session->BeforeDisconnect = [&](TComponent*) { fired.push_back("BeforeDisconnect"); };
  session->AfterDisconnect = [&](TComponent*) { fired.push_back("AfterDisconnect"); };
  session->Open();
  EXPECT_EQ(Utf8(session->GetCurrentUser()), "Administrator");
  // Closed by hand to record the last two events. The list is also declared after the session and
  // destroyed before it, so no handler may be left to fire from the session's destructor.
  session->Close();
  EXPECT_EQ(fired, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect", "AfterDisconnect"}));
}

// The name is checked after the event, not before, so a handler gets its turn before the missing
// name is reported.
TEST_F(SessionComponent, MissingNameIsReportedAfterBeforeConnect) {
  auto session = std::make_unique<TZDBSession>(nullptr);
  bool before = false;
  session->BeforeConnect = [&](TComponent*) { before = true; };
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session->Open(); }), "Session name is missing");
  EXPECT_TRUE(before);
  EXPECT_FALSE(session->GetConnected());
}

TEST_F(SessionComponent, RefusedLoginKeepsTheCodeAndLeavesTheSessionClosed) {
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Work");
  session->SetLoginUser(u"Administrator");
  session->SetLoginPassword(u"wrong");
  EXPECT_EQ(ErrorCodeOf([&] { session->Open(); }), 501);
  EXPECT_FALSE(session->GetConnected());
  // The same session object is used again: the refusal left it closed, so the right password can
  // be set and the next Open succeeds.
  session->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  session->Open();
  EXPECT_TRUE(session->GetConnected());
}

TEST_F(SessionComponent, OnLoginSuppliesTheCredentials) {
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Work");
  session->SetLoginUser(u"Administrator");
  int asked = 0;
  // The name and password come in as references, and what the handler writes there is used for the
  // login. The session itself was given a user but no password.
  session->OnLogin = [&](TComponent* Sender, String& UserName, String& Password, bool& Continue) {
    EXPECT_EQ(Sender, session.get());
    ++asked;
    UserName = u"Administrator";
    Password = ZDB_DEFAULT_ADMINISTRATOR_PASSWORD;
    Continue = true;
  };
  session->Open();
  // At least once, not exactly once: how often the handler is asked is left open.
  EXPECT_GE(asked, 1);
  EXPECT_EQ(Utf8(session->GetCurrentUser()), "Administrator");
}

TEST_F(SessionComponent, AfterConnectFailureDisconnects) {
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Work");
  session->SetLoginUser(u"Administrator");
  session->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  // By the time this runs the connection has been made, so Open must undo it before letting the
  // exception out. The caller still gets it as a std::runtime_error.
  session->AfterConnect = [](TComponent*) { throw std::runtime_error("not today"); };
  EXPECT_THROW(session->Open(), std::runtime_error);
  EXPECT_FALSE(session->GetConnected());
}

TEST_F(SessionComponent, OpenSessionFindsOrMakesAndConnects) {
  // Set before the first OpenSession call, as that one starts the engine.
  Instance().SetConfigMemory(true);
  auto reports = std::make_unique<TZDBSession>(nullptr);
  reports->SetSessionName(u"Reports");
  reports->SetLoginUser(u"Administrator");
  reports->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  // The addresses are compared to prove that the existing component was found and no second one
  // made. The lookup ignores case: "REPORTS" finds "Reports".
  EXPECT_EQ(&Engine().OpenSession(u"REPORTS"), reports.get());
  EXPECT_TRUE(reports->GetConnected());
  // An unknown name makes a new session of that name; without credentials its login is refused,
  // and it stays registered, closed.
  EXPECT_EQ(ErrorCodeOf([&] { Engine().OpenSession(u"Adhoc"); }), 501);
  TZDBSession* made = Engine().FindSession(u"adhoc");
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->GetConnected());
  delete made;  // the registry would free it when the engine goes; the test frees it now
  // Deleting the component also takes it out of the registry, so the lookup does not return a
  // dangling pointer.
  EXPECT_EQ(Engine().FindSession(u"Adhoc"), nullptr);
}

// While the owner is loading, a write to Connected is only remembered; EndLoading then carries it
// out. This way a stored Connected cannot open the session before its other properties have been
// read.
TEST_F(SessionComponent, StreamedConnectedIsAppliedByLoaded) {
  auto form = std::make_unique<TComponent>(nullptr);
  // The form owns the session and frees it, so the test holds a reference and does not delete it.
  TZDBSession& session = TComponent::CreateOwned<TZDBSession>(*form);
  session.SetSessionName(u"Streamed");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  form->BeginLoading();
  session.SetConnected(true);
  EXPECT_FALSE(session.GetConnected());
  form->EndLoading();
  EXPECT_TRUE(session.GetConnected());
}

TEST_F(SessionComponent, RemoteSessionRefusedOnAServerEngine) {
  // Only meaningful where a server engine exists; the client engine lets the type change wait.
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionType(stRemote);
  session->SetSessionName(u"Far");
  session->SetRemotePort(1);  // nothing listens there
  // With nobody listening on the port, the failed connection must surface as engine code 1100 and
  // leave the session closed, as a refused login does with 501.
  EXPECT_EQ(ErrorCodeOf([&] { session->Open(); }), 1100);
  EXPECT_FALSE(session->GetConnected());
}

}  // namespace
}  // namespace zdb::componenttest

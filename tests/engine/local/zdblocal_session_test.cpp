// The local session on a real configuration folder: open and its set-up, login (right, wrong, login
// handlers, System), logout and close, the rights checks and the user stack.

#include <set>
#include <utility>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

using SessionOpenTest = LocalSessionTest;

// The empty path is set on the engine's settings before the session is made, and the session takes
// it from there. The check has to come before the folder, the lock file or the log is touched, so
// the test folder must still be empty after the failure.
TEST_F(SessionOpenTest, EmptyConfigurationPathFailsBeforeAnythingIsMade) {
  engine_->GetSettings().SetConfigPath(u"");
  TZDBLocalSessionManager& session = NewSession();
  EZDBException e = EngineError([&] { session.Open(u"P", u"S1", u""); });
  EXPECT_EQ(e.GetErrorCode(), 409);
  EXPECT_EQ(Utf8(e.GetErrorMsg()), "The configuration path is empty");
  // A refused open leaves the session fully closed, not opened halfway: neither flag is set.
  EXPECT_FALSE(session.GetOpened());
  EXPECT_FALSE(session.GetInitialized());
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  // An in-memory configuration needs no path.
  TZDBLocalSessionManager& memory = NewSession();
  // This is set on the session's own settings, while the engine's path is still empty. The login
  // that follows shows that a configuration in memory is set up with its Administrator as one on
  // disk is.
  memory.GetSettings().SetConfigMemory(true);
  memory.Open(u"P", u"M1", u"");
  EXPECT_TRUE(memory.GetOpened());
  memory.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  EXPECT_TRUE(memory.GetLoggedIn());
  memory.Close();
  // Neither the login nor the close wrote to the folder, so the in-memory session kept its log off
  // the disk as well.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(SessionOpenTest, OpenCreatesTheThreeFilesAndClosingKeepsThem) {
  TZDBLocalSessionManager& session = OpenSession();
  EXPECT_TRUE(session.GetOpened());
  EXPECT_TRUE(session.GetInitialized());
  // The configuration, its lock file and its event log lie side by side in the folder and share
  // the base name ZDBConfig.
  for (const char* name : {"ZDBConfig.ZDBCfg", "ZDBConfig.ZDBLck", "ZDBConfig.ZDBLog"}) {
    EXPECT_TRUE(DiskFileExists(name)) << name;
  }
  // The configuration file holds the users' passwords: its owner alone may read it.
  EXPECT_EQ(std::filesystem::status(dir_ + "/ZDBConfig.ZDBCfg").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The session's own Configuration database lies under its process, handle and name.
  EXPECT_EQ(Utf8(session.GetConfig().GetConfigDatabase()->GetPath()),
            "P/" + std::to_string(session.GetHandle()) + "/S1/Configuration");
  session.Close();
  EXPECT_FALSE(session.GetOpened());
  EXPECT_FALSE(session.GetInitialized());
  EXPECT_TRUE(DiskFileExists("ZDBConfig.ZDBCfg"));
  // Open on an open session and Close on a closed one do nothing.
  session.Open(u"P", u"S1", u"");
  // Had this second open been carried out, the name would now be S2.
  session.Open(u"Q", u"S2", u"");
  EXPECT_EQ(Utf8(session.GetName()), "S1");
  session.Close();
  session.Close();
}

// With both memory settings the configuration file lies under the session's process name, handle
// and session name instead of a shared place. That makes it the session's own, and Close removes
// it, whereas a configuration on disk stays.
TEST_F(SessionOpenTest, InMemoryIsolatedConfigurationGoesWithItsSession) {
  TZDBLocalSessionManager& a = NewSession();
  a.GetSettings().SetConfigMemory(true);
  a.GetSettings().SetConfigMemorySessionIsolation(true);
  a.Open(u"P", u"A", u"");
  // The name and the file manager are fetched while the session is open, because they are needed
  // after Close to ask whether the file is gone.
  const String file = a.GetConfigManager().GetFullFileName();
  EXPECT_EQ(Utf8(file), "P/" + std::to_string(a.GetHandle()) + "/A/ZDBConfig.ZDBCfg");
  TZDBFileManager& memory = *a.GetConfigFileManager();
  // Without this check the one after Close would also pass if the file had never been made.
  EXPECT_TRUE(memory.FileExists(file, false));
  a.Close();
  EXPECT_FALSE(memory.FileExists(file, false));
}

// Runs the same checks for both character sets. The setting decides the name and description of
// the binary collation and the IDs that locale names convert to, but not the list of data types.
TEST_F(SessionOpenTest, DataTypesAndCollationsAreBuiltInOrder) {
  struct TCase {
    int32_t CharacterSet;
    const char* Binary;
    const char* BinaryDescription;
  };
  for (const TCase& c : {TCase{1, "UNI", "Unicode (Binary)"}, TCase{0, "ANSI", "ANSI (Binary)"}}) {
    SCOPED_TRACE(c.Binary);
    TZDBLocalSessionManager& session = NewSession();
    // An isolated configuration in memory lies under the session's own handle and goes with Close,
    // so the second pass builds its lists anew instead of finding those of the first.
    session.GetSettings().SetConfigMemory(true);
    session.GetSettings().SetConfigMemorySessionIsolation(true);
    session.GetSettings().SetCharacterSet(c.CharacterSet);
    session.Open(u"P", u"Types", u"");
    TZDBDataTypes& types = session.GetConfig().GetDataTypes();
    // Fatal on a mismatch, since the entries below are fetched by index up to 33, the last of 34.
    ASSERT_EQ(types.GetCount(), 34);
    struct TType {
      int32_t Index;
      const char* Name;
      int32_t DataType;
      int32_t SubType;
    };
    // The sample takes the first and last index and some between, so an entry missing or added in
    // the middle shows as a shift. The interval subtypes contain one another bitwise as the range
    // widens: 8 is part of 120 (8 + 16 + 32 + 64), and 120 is part of 248 (120 + 128).
    for (const TType& t : {TType{0, "Char", 1, 130}, TType{2, "GUID", 1, 140}, TType{6, "CLOB", 3, 150},
                           TType{17, "Interval Year To Month", 13, 6}, TType{23, "Interval Day To MSecond", 14, 248},
                           TType{27, "Interval Hour To MSecond", 14, 120}, TType{33, "Interval MSecond", 14, 8}}) {
      TZDBDataType* type = types.GetDataType(t.Index);
      EXPECT_EQ(Utf8(type->GetName()), t.Name);
      EXPECT_EQ(type->GetDataType(), t.DataType) << t.Name;
      EXPECT_EQ(type->GetSubType(), t.SubType) << t.Name;
    }
    EXPECT_EQ(Utf8(types.GetDataType(12)->GetDescription()), "Fixed-point numeric type with a maximum scale of 4");
    TZDBCollations& collations = session.GetConfig().GetCollations();
    // There must be at least one locale after the binary collation, or the loops below would prove
    // nothing.
    ASSERT_GT(collations.GetCount(), 1);
    // The binary collation comes first and has ID 0 under both character sets; its name alone
    // tells UNI from ANSI.
    EXPECT_EQ(collations.GetCollation(0)->GetID(), 0);
    EXPECT_EQ(Utf8(collations.GetCollation(0)->GetName()), c.Binary);
    EXPECT_EQ(Utf8(collations.GetCollation(0)->GetDescription()), c.BinaryDescription);
    // One entry per short name: the first locale with a name wins.
    std::set<std::string> names;
    for (int32_t i = 0; i < collations.GetCount(); ++i) {
      // insert() reports false in its second value when the name is already in the set, which
      // marks a repeated entry.
      EXPECT_TRUE(names.insert(Utf8(collations.GetCollation(i)->GetName())).second)
          << Utf8(collations.GetCollation(i)->GetName());
    }
    const TZDBEnvironment& environment = engine_->GetEnvironment();
    // Looks up each locale by its short name, also one that got no entry because an earlier locale
    // has the same name. The lookup then finds the earlier one's entry, and the conversion from
    // name to ID has to agree with it.
    for (int32_t i = 0; i < environment.GetNumLocales(); ++i) {
      const TZDBLocale& locale = environment.GetLocale(i);
      // The lookup gives the base type, hence the cast. A null result stays null through it, so
      // the check on the next line still works.
      auto* entry = static_cast<TZDBCollation*>(collations.FindByName(locale.GetShortName(), false));
      ASSERT_NE(entry, nullptr) << Utf8(locale.GetShortName());
      EXPECT_EQ(entry->GetID(), environment.ConvertLocaleNameToID(locale.GetShortName(), c.CharacterSet));
    }
    // The whole list: the binary collation, then the locales in the environment's order, each short
    // name once.
    std::vector<std::pair<int32_t, std::string>> expected{{0, c.Binary}};
    // Builds the expected list by the rule itself. The scan starts with the binary collation
    // already in the list, so a locale of that name would be left out too, and names that differ
    // in case alone count as the same.
    for (int32_t i = 0; i < environment.GetNumLocales(); ++i) {
      const TZDBLocale& locale = environment.GetLocale(i);
      bool seen = false;
      for (const auto& e : expected) seen = seen || TextEqualsIgnoreCase(FromUtf8(e.second), locale.GetShortName());
      // The ID stored is that of the first locale with the name; later ones are dropped and their
      // IDs do not appear.
      if (!seen) expected.emplace_back(locale.GetID(), Utf8(locale.GetShortName()));
    }
    std::vector<std::pair<int32_t, std::string>> listed;
    for (int32_t i = 0; i < collations.GetCount(); ++i)
      listed.emplace_back(collations.GetCollation(i)->GetID(), Utf8(collations.GetCollation(i)->GetName()));
    // Comparing the lists as a whole checks order, IDs, names and length at once, where the
    // lookups above would miss an extra entry or a swapped pair.
    EXPECT_EQ(listed, expected);
    session.Close();
  }
}

// The settings object refuses a change while its session is open and takes it again once the
// session is closed.
TEST_F(SessionOpenTest, SettingsChangeOnlyWhileTheSessionIsClosed) {
  TZDBLocalSessionManager& session = OpenSession();
  EZDBException e = EngineError([&] { session.GetSettings().SetCharacterSet(0); });
  EXPECT_EQ(e.GetErrorCode(), 408);
  // Looks for the operation alone, so the rest of the wording may change without breaking this
  // test.
  EXPECT_NE(Utf8(e.GetErrorMsg()).find("(MODIFY ENGINE)"), std::string::npos);
  session.GetSettings().SetCharacterSet(1);  // its own value: nothing to refuse
  session.Close();
  session.GetSettings().SetCharacterSet(0);
  // The session reads its character set from the settings, so the new value shows without another
  // open.
  EXPECT_EQ(session.GetCharacterSet(), 0);
}

// ---- login ---------------------------------------------------------------------------------------

using SessionLoginTest = LocalSessionTest;

// Each case opens a session, logs in once and checks four things: the outcome, the user left in
// the session, how often the login handler was asked and the event written to the log.
TEST_F(SessionLoginTest, LoginCases) {
  // Handler answers, one per call, cycling on the last; "" leaves the name and password as they came.
  struct TAnswer {
    const char16_t* UserName;
    const char16_t* Password;
    // False makes the session give up at once with "Login aborted", however many attempts are
    // left.
    bool Continue;
  };
  struct TCase {
    const char* Name;
    const char16_t* UserName;
    const char16_t* Password;
    std::vector<TAnswer> Handler;  // empty: no handler
    const char* Error;             // nullptr: logged in
    // A login has three attempts when there is a handler. With an empty name and password the
    // handler supplies them all, so a handler that stays wrong is asked 3 times. A wrong pair
    // given by the caller uses up the first attempt, which leaves 2 calls. Without a handler there
    // is one attempt and no call.
    int32_t HandlerCalls;
  };
  const TAnswer wrong{u"Administrator", u"nope", true};
  const TAnswer right{u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD, true};
  // An unknown user, a wrong or empty password and the System user get the same message, so the
  // caller cannot tell them apart. System is refused from a handler as well, where it counts as
  // one more wrong attempt until the three are used up.
  const std::vector<TCase> cases = {
      {"right, no handler", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD, {}, nullptr, 0},
      {"name in another case", u"administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD, {}, nullptr, 0},
      {"wrong password", u"Administrator", u"QLMTRELLIS", {}, "Login failed (The user name or password is incorrect)", 0},
      {"unknown user", u"Nobody", u"x", {}, "Login failed (The user name or password is incorrect)", 0},
      {"empty password", u"Administrator", u"", {}, "Login failed (The user name or password is incorrect)", 0},
      {"System", u"System", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD, {}, "Login failed (The user name or password is incorrect)", 0},
      {"System, empty password", u"System", u"", {}, "Login failed (The user name or password is incorrect)", 0},
      {"handler always wrong", u"", u"", {wrong}, "Login failed (The maximum number of login attempts has been exceeded)", 3},
      {"wrong given, handler wrong", u"Administrator", u"bad", {wrong},
       "Login failed (The maximum number of login attempts has been exceeded)", 2},
      {"handler right at the second", u"", u"", {wrong, right}, nullptr, 2},
      {"handler aborts", u"", u"", {{u"Administrator", u"x", false}}, "Login failed (Login aborted)", 1},
      {"handler gives System", u"", u"", {{u"System", u"", true}}, "Login failed (The maximum number of login attempts has been exceeded)", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZDBLocalSessionManager& session = OpenSession();
    int32_t calls = 0;
    if (!c.Handler.empty()) {
      // The handler holds references to the case and the counter of this pass, so it must not be
      // called after the pass ends; the session is closed before that.
      session.OnLogin = [&](bool& Handled, String& UserName, String& Password, bool& Continue) {
        // Calls beyond the last answer repeat it: with {wrong, right} call 0 takes index 0 and
        // later calls index 1. The subtraction needs at least one answer, which the test for an
        // empty Handler ensures; on an empty list it would wrap around.
        const TAnswer& answer = c.Handler[std::min<size_t>(static_cast<size_t>(calls), c.Handler.size() - 1)];
        ++calls;
        Handled = true;
        UserName = answer.UserName;
        Password = answer.Password;
        Continue = answer.Continue;
      };
    }
    if (c.Error == nullptr) {
      session.Login(c.UserName, c.Password);
      EXPECT_TRUE(session.GetLoggedIn());
      // The name is the one stored in the configuration, not the one typed: a login as
      // "administrator" also reads back "Administrator".
      EXPECT_EQ(Utf8(session.GetCurrentUserName()), "Administrator");
      EXPECT_EQ(session.GetCurrentUserID(), session.GetConfig().GetAdminUser()->GetID());
    } else {
      EZDBException e = EngineError([&] { session.Login(c.UserName, c.Password); });
      EXPECT_EQ(e.GetErrorCode(), 501);
      EXPECT_EQ(Utf8(e.GetErrorMsg()), c.Error);
      // A failed login leaves no trace of the user that was tried: ID 0 and an empty name.
      EXPECT_FALSE(session.GetLoggedIn());
      EXPECT_EQ(session.GetCurrentUserID(), 0);
      EXPECT_EQ(session.GetCurrentUserName(), u"");
    }
    EXPECT_EQ(calls, c.HandlerCalls);
    // One event: the login (information) or its failure (error with the message).
    std::vector<TReadEvent> events = ReadEvents(session);
    // The log in the folder is kept from case to case and also holds set-up warnings, so the test
    // looks at the last event instead of counting them.
    ASSERT_FALSE(events.empty());
    const TReadEvent& last = events.back();
    EXPECT_EQ(last.FunctionCode, 3);
    EXPECT_EQ(last.Category, c.Error == nullptr ? lcInformation : lcError);
    EXPECT_EQ(last.ErrorCode, c.Error == nullptr ? 0 : 501);
    // A successful login has an empty description; a failed one carries the message of the
    // exception.
    EXPECT_EQ(last.Description, c.Error == nullptr ? "" : c.Error);
    // Closing comes after the event check, because closing a logged-in session logs out first and
    // would put a logout event at the end.
    session.Close();
  }
}

TEST_F(SessionLoginTest, NoHandlerMeansOneAttemptAndLoggedInSessionKeepsItsUser) {
  TZDBLocalSessionManager& session = OpenSession();
  // The user is added through the session before anyone has logged in to it.
  AddUser(session, u"Clerk", u"clerk-pw", false);
  session.Login(u"Clerk", u"clerk-pw");
  // Another login does not switch users.
  session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  // The second login had the right password and raised no error, yet it changed nothing: a session
  // keeps its user until it logs out.
  EXPECT_EQ(Utf8(session.GetCurrentUserName()), "Clerk");
  // The password is compared case-sensitively, trailing blanks ignored.
  TZDBLocalSessionManager& other = OpenSession(u"S2");
  // The second session finds the user that the first one added, since both open the same
  // configuration folder.
  other.Login(u"Clerk", u"clerk-pw  ");
  EXPECT_TRUE(other.GetLoggedIn());
}

TEST_F(SessionLoginTest, AdministratorPasswordOfANewConfigurationComesFromTheSettings) {
  // Has to be set before the first open, because that open creates the configuration and stores
  // the password in it.
  engine_->GetSettings().SetAdministratorPassword(u"Fresh-Secret-1");
  TZDBLocalSessionManager& session = OpenSession();
  EZDBException e = EngineError([&] { session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD); });
  EXPECT_EQ(e.GetErrorCode(), 501);
  // The refused attempt with the built-in password did not spoil the session: the next login on it
  // goes through.
  session.Login(u"Administrator", u"Fresh-Secret-1");
  EXPECT_TRUE(session.GetLoggedIn());
  session.Close();
  // The password was stored with the configuration: a session with other settings finds it there.
  engine_->GetSettings().SetAdministratorPassword(u"Another");
  // The configuration exists by now, so opening it does not apply the changed setting, and the
  // password stored at its creation still holds.
  TZDBLocalSessionManager& later = OpenSession(u"S2");
  later.Login(u"Administrator", u"Fresh-Secret-1");
  EXPECT_TRUE(later.GetLoggedIn());
}

// A login takes a shared lock on its user and keeps it until logout. An exclusive lock on the same
// user therefore fails while somebody is logged in, and a login fails while somebody holds the
// exclusive lock. Both give error 300.
TEST_F(SessionLoginTest, LoggedInUserIsSharedLockedUntilLogout) {
  TZDBLocalSessionManager& a = OpenSession(u"A");
  TZDBLocalSessionManager& b = OpenSession(u"B");
  a.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  // This is B's own entry for the user, not the object that is current in A. That the two still
  // conflict shows that the lock stands for the user and not for the object in one session's
  // memory.
  TZDBUser& adminInB = *b.GetConfig().GetAdminUser();
  // What ALTER, DROP and RENAME USER need is refused while the user is logged in elsewhere.
  EZDBException e = EngineError([&] { b.GetConfigLockManager().LockObject(adminInB, ltExclusive, 50); });
  EXPECT_EQ(e.GetErrorCode(), 300);
  a.Logout();
  // The same request that was refused above succeeds after A's logout. B now holds the lock, which
  // sets up the opposite case.
  EXPECT_TRUE(b.GetConfigLockManager().LockObject(adminInB, ltExclusive, 50));
  // ... and then a login of that user waits in vain.
  EZDBException refused = EngineError([&] { a.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD); });
  EXPECT_EQ(refused.GetErrorCode(), 300);
  // The password was right, but without the shared lock the login does not count: no user is left
  // current.
  EXPECT_FALSE(a.GetLoggedIn());
  EXPECT_EQ(a.GetCurrentUserID(), 0);
  // Released with the type it was taken with; A can then log in again, so the refusal left nothing
  // behind.
  b.GetConfigLockManager().UnlockObject(adminInB, ltExclusive);
  a.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  EXPECT_TRUE(a.GetLoggedIn());
}

TEST_F(SessionLoginTest, LogoutWhileWorkingAsSystemReleasesTheLoggedInUser) {
  TZDBLocalSessionManager& a = LoggedInSession(u"A");
  TZDBLocalSessionManager& b = OpenSession(u"B");
  // Makes the System user current and saves the Administrator on the stack, so at the logout the
  // current user is not the one who logged in.
  a.PushCurrentUser();
  a.Logout();
  EXPECT_FALSE(a.GetLoggedIn());
  // Logout empties the stack of saved users itself; the caller need not pop first.
  EXPECT_EQ(a.GetNumCurrentUsers(), 0);
  // The Administrator's shared lock went with the logout, not the System user's.
  TZDBUser& adminInB = *b.GetConfig().GetAdminUser();
  EXPECT_TRUE(b.GetConfigLockManager().LockObject(adminInB, ltExclusive, 50));
  b.GetConfigLockManager().UnlockObject(adminInB, ltExclusive);
  std::vector<TReadEvent> events = ReadEvents(b);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, 4);
  // The logout is recorded under the name that logged in, not under System. It can be read through
  // B because both sessions write to the log of the same folder.
  EXPECT_EQ(events.back().UserName, "Administrator");
}

TEST_F(SessionLoginTest, LogoutAndCloseWriteTheirEventsInOrder) {
  TZDBLocalSessionManager& session = OpenSession();
  // Opening may already have written warnings, so the logout without a user is measured against
  // this count rather than against zero.
  const size_t before = ReadEvents(session).size();
  session.Logout();  // nobody logged in: nothing written
  EXPECT_EQ(ReadEvents(session).size(), before);
  session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  session.Logout();
  EXPECT_FALSE(session.GetLoggedIn());
  session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  // Fetched before Close, to compare with the session ID stored in the events.
  const int32_t handle = session.GetHandle();
  session.Close();  // logs out first
  TZDBLocalSessionManager& reader = OpenSession(u"Reader");
  // The session's own events (the others are the set-up warnings of the two sessions).
  std::vector<TReadEvent> events;
  // The set-up warnings carry function code 0 and are dropped here. The reader does not log in, so
  // it adds no login or logout of its own.
  for (const TReadEvent& event : ReadEvents(reader))
    if (event.FunctionCode != 0) events.push_back(event);
  ASSERT_EQ(events.size(), 4u);
  // Login is 3 and logout is 4. The second 4 comes from Close, which logged the session out
  // without being asked.
  const int32_t codes[] = {3, 4, 3, 4};
  for (size_t i = 0; i < events.size(); ++i) {
    const TReadEvent& event = events[i];
    EXPECT_EQ(event.FunctionCode, codes[i]);
    EXPECT_EQ(event.Category, lcInformation);
    EXPECT_EQ(event.ErrorCode, 0);
    EXPECT_EQ(event.Description, "");
    EXPECT_EQ(event.UserName, "Administrator");
    EXPECT_EQ(event.ProductType, "PLAINCLT");
    EXPECT_EQ(event.Version, 22400);
    EXPECT_EQ(event.Build, 3);
    EXPECT_EQ(event.ProcessName, "P");
    EXPECT_EQ(event.SessionName, "S1");
    EXPECT_EQ(event.SessionDescription, "Test session");
    EXPECT_EQ(event.SessionID, handle);
    // The events carry the ID of the thread that made the calls, which is this test's own.
    EXPECT_EQ(event.ThreadID, engine_->GetEnvironment().GetThreadID());
    EXPECT_EQ(event.Address, "");
    EXPECT_FALSE(event.Encrypted);
  }
}

// ---- rights ----------------------------------------------------------------------------------------

using SessionRightsTest = LocalSessionTest;

// Checks the error code and exact text of the rights checks. The caller passes the operation as
// text, and it comes back in parentheses at the end of the message.
TEST_F(SessionRightsTest, ChecksRaiseTheirCodesWithTheOperationText) {
  TZDBLocalSessionManager& admin = LoggedInSession(u"Admin");
  // The last argument decides whether the user is granted the Administrators role. Both users are
  // added before the sessions that log in as them are opened.
  AddUser(admin, u"Clerk", u"clerk-pw", false);
  AddUser(admin, u"Boss", u"boss-pw", true);
  TZDBLocalSessionManager& nobody = OpenSession(u"Nobody");
  TZDBLocalSessionManager& clerk = OpenSession(u"Clerk");
  clerk.Login(u"Clerk", u"clerk-pw");
  TZDBLocalSessionManager& boss = OpenSession(u"Boss");
  boss.Login(u"Boss", u"boss-pw");

  struct TCase {
    const char* Name;
    std::function<void()> Check;
    int32_t Code;  // 0: passes
    const char* Message;
  };
  // CheckAdministrator does not ask for a login first: a session without a user gets 502 like an
  // ordinary user, not 500. A caller that wants the 500 has to call CheckLoggedIn before it.
  const std::vector<TCase> cases = {
      {"not logged in", [&] { nobody.CheckLoggedIn(u"CREATE DATABASE DB1"); }, 500,
       "A user must be logged in in order to perform this operation (CREATE DATABASE DB1)"},
      {"logged in", [&] { clerk.CheckLoggedIn(u"CREATE DATABASE DB1"); }, 0, ""},
      {"not an administrator", [&] { clerk.CheckAdministrator(u"CREATE USER U1"); }, 502,
       "Administrator privileges are required to perform this operation (CREATE USER U1)"},
      {"granted Administrators", [&] { boss.CheckAdministrator(u"CREATE USER U1"); }, 0, ""},
      {"nobody is no administrator", [&] { nobody.CheckAdministrator(u"CREATE USER U1"); }, 502,
       "Administrator privileges are required to perform this operation (CREATE USER U1)"},
      {"privilege", [&] { clerk.PrivilegeError(u"DELETE FILE F IN STORE S"); }, 503,
       "The current user does not have the proper privileges to perform this operation (DELETE FILE F IN STORE S)"},
      {"writable", [&] { clerk.CheckConfigurationWritable(u"CREATE ROLE R"); }, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Code == 0) {
      EXPECT_NO_THROW(c.Check());
      continue;
    }
    EZDBException e = EngineError(c.Check);
    EXPECT_EQ(e.GetErrorCode(), c.Code);
    EXPECT_EQ(Utf8(e.GetErrorMsg()), c.Message);
  }
  // Comes after the table, whose "writable" case needs the same configuration still open for
  // changes.
  clerk.GetConfig().SetReadOnly(true);
  EZDBException e = EngineError([&] { clerk.CheckConfigurationWritable(u"CREATE ROLE R"); });
  // The refusal names the configuration as well as the operation, unlike the rights errors above.
  EXPECT_EQ(e.GetErrorCode(), 403);
  EXPECT_EQ(Utf8(e.GetErrorMsg()),
            "The configuration ZDBConfig is read-only and this operation cannot be performed (CREATE ROLE R)");
}

// PushCurrentUser saves the current user on a stack and makes System current; PopCurrentUser
// brings the saved one back. The rights follow the current user, while the reported name stays
// that of the logged-in user as long as something is saved.
TEST_F(SessionRightsTest, WorkingAsSystemKeepsTheLoggedInName) {
  TZDBLocalSessionManager& session = LoggedInSession();
  TZDBUser* admin = session.GetCurrentUser();
  EXPECT_FALSE(session.IsSystemUser());
  session.PushCurrentUser();
  // A second push while already working as System saves System itself, so the stack now holds
  // Administrator and, above it, System.
  session.PushCurrentUser();
  EXPECT_TRUE(session.IsSystemUser());
  EXPECT_TRUE(session.IsAdministrator());
  EXPECT_EQ(session.GetNumCurrentUsers(), 2);
  // The saved user is the top of the stack. It is System, from the second push, and not the
  // Administrator below it.
  EXPECT_EQ(session.GetSavedCurrentUser(), session.GetConfig().GetSystemUser());
  // The name does not come from the current user here, nor from the top of the stack, as both are
  // System.
  EXPECT_EQ(Utf8(session.GetCurrentUserName()), "Administrator");
  session.PopCurrentUser();
  EXPECT_EQ(Utf8(session.GetCurrentUserName()), "Administrator");
  session.PopCurrentUser();
  // A surplus pop on an empty stack is harmless: it must not clear the logged-in user.
  session.PopCurrentUser();  // nothing saved: nothing happens
  EXPECT_EQ(session.GetCurrentUser(), admin);
  EXPECT_EQ(session.GetSavedCurrentUser(), nullptr);
  EXPECT_EQ(Utf8(session.GetCurrentUserName()), "Administrator");
  // A user made current outright names the session only while no user is saved.
  session.PushCurrentUser();
  // The Administrator is still saved from the push above, so the name does not follow this change;
  // after the pop the stack is empty, and the same call further down does change the name to
  // System.
  session.SetCurrentUser(session.GetConfig().GetSystemUser());
  EXPECT_EQ(Utf8(session.GetCurrentUserName()), "Administrator");
  session.PopCurrentUser();
  EXPECT_EQ(Utf8(session.GetCurrentUserName()), "Administrator");
  session.SetCurrentUser(session.GetConfig().GetSystemUser());
  EXPECT_EQ(Utf8(session.GetCurrentUserName()), "System");
  // Puts the logged-in user back, so the session ends with the user whose login it has to undo.
  session.SetCurrentUser(admin);
  EXPECT_EQ(Utf8(session.GetCurrentUserName()), "Administrator");
  // Nobody logged in: the stack keeps the empty name.
  TZDBLocalSessionManager& nobody = OpenSession(u"S2");
  // Pushing works without a login too: what is saved is the absence of a user, and the pop brings
  // that back.
  nobody.PushCurrentUser();
  EXPECT_EQ(nobody.GetCurrentUserName(), u"");
  // Given a user, IsSystemUser judges that user instead of the current one. This session is
  // working as System at the moment, yet the answer for the Administrator is no.
  EXPECT_FALSE(nobody.IsSystemUser(session.GetConfig().GetAdminUser()));
  nobody.PopCurrentUser();
  // With no current user the answer is plainly no; the check does not fail on the missing user.
  EXPECT_FALSE(nobody.IsAdministrator());
}

TEST_F(SessionRightsTest, OpenDatabaseNeedsALoginAndAnExistingVisibleDatabase) {
  TZDBLocalSessionManager& nobody = OpenSession(u"Nobody");
  // The database does not exist either, so getting 500 and not 401 shows that the login is checked
  // before the name is looked up.
  EZDBException e = EngineError([&] { nobody.OpenDatabase(u"Sales", ltShared); });
  EXPECT_EQ(e.GetErrorCode(), 500);
  EXPECT_EQ(Utf8(e.GetErrorMsg()), "A user must be logged in in order to perform this operation (OPEN DATABASE Sales)");
  TZDBLocalSessionManager& session = LoggedInSession();
  EZDBException missing = EngineError([&] { session.OpenDatabase(u"Sales", ltShared); });
  EXPECT_EQ(missing.GetErrorCode(), 401);
  std::vector<TReadEvent> events = ReadEvents(session);
  ASSERT_FALSE(events.empty());
  // A failed open is logged as an error under function code 33 with the code of the exception,
  // 401.
  EXPECT_EQ(events.back().FunctionCode, 33);
  EXPECT_EQ(events.back().ErrorCode, 401);
  EXPECT_EQ(events.back().Category, lcError);
}

// ---- databases ------------------------------------------------------------------------------------

using SessionDatabaseTest = LocalSessionTest;

// Follows one database through open, close, reopening, sharing with a second session and the
// closing of its session, and checks which locks and files are left at each stage.
TEST_F(SessionDatabaseTest, OpenDatabaseGivesOneRegisteredManagerThatCloseForcesShut) {
  TZDBLocalSessionManager& session = LoggedInSession();
  // The session's own Configuration database is open (in memory, under the session's path).
  TZDBLocalDatabaseManagerBase* configDatabase = session.GetConfigDatabaseManager();
  ASSERT_NE(configDatabase, nullptr);
  EXPECT_TRUE(configDatabase->GetOpened());
  {
    // The inner block keeps this settings name to itself, as the same name is declared again at
    // the end of the test.
    const TZDBEngineManagerSettings& settings = engine_->GetSettings();
    EXPECT_TRUE(engine_->GetMemoryFileManager().FileExists(session.GetConfig().GetConfigDatabase()->GetPath() + u"/" +
                                                               settings.GetCatalogName() + settings.GetCatalogExtension(),
                                                           false));
  }
  AddSalesDatabase(session);
  // The lower-case name finds the database that is opened as "Sales" further down.
  TZDBDatabaseManager* first = session.OpenDatabase(u"sales", ltShared);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->GetOpened());
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Sales"));
  // CloseDatabase takes the pointer by reference and sets it to null. Closing through a copy keeps
  // first, which is still needed to look at the manager afterwards.
  TZDBDatabaseManager* closing = first;
  session.CloseDatabase(closing);
  EXPECT_EQ(closing, nullptr);
  // The pointer may still be used here because closing does not destroy the manager: it stays with
  // the session, closed.
  EXPECT_FALSE(first->GetOpened());
  // The manager stays registered with its entry: the next open gives the same one.
  TZDBDatabaseManager* second = session.OpenDatabase(u"Sales", ltShared);
  EXPECT_EQ(second, first);
  EXPECT_TRUE(second->GetOpened());
  // Another session can still open it shared, not exclusively while this one holds it.
  TZDBLocalSessionManager& other = LoggedInSession(u"S2");
  TZDBDatabaseManager* shared = other.OpenDatabase(u"Sales", ltShared);
  EXPECT_TRUE(shared->GetOpened());
  // The second session gives up its own shared open first, so the exclusive open on the next line
  // can fail only because of the first session's.
  other.CloseDatabase(shared);
  EXPECT_THROW(other.OpenDatabase(u"Sales", ltExclusive), EZDBException);
  // Copied before Close, since the session's configuration is needed to find the path.
  const String memoryPath = session.GetConfig().GetConfigDatabase()->GetPath();
  session.Close();  // closes the open database with the session
  // The request refused a few lines above now succeeds, which shows that Close also released the
  // lock of the database its caller had left open.
  TZDBDatabaseManager* exclusive = other.OpenDatabase(u"Sales", ltExclusive);
  EXPECT_TRUE(exclusive->GetOpened());
  // The closed session's Configuration database left nothing behind in memory.
  const TZDBEngineManagerSettings& settings = engine_->GetSettings();
  // The same name that was found in memory near the start of the test, so its absence now is due
  // to the close and not to a wrong path.
  const String catalogFile = memoryPath + u"/" + settings.GetCatalogName() + settings.GetCatalogExtension();
  EXPECT_FALSE(engine_->GetMemoryFileManager().FileExists(catalogFile, false)) << Utf8(catalogFile);
}

}  // namespace
}  // namespace zdb::localtest

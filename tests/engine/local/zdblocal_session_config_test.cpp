// Configuration commands of real local sessions on a configuration on disk: the status messages each
// step sends, what a second session reads back from the file, and that failing commands leave the
// configuration file exactly as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/catalog/zdbconfig_user.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

// Drives role, user and grant commands through session managers and compares three observable
// results: the error code, the status texts collected in sent_, and the bytes of the configuration
// file. The first fixture keeps a logged-in administrator session in admin_ and funnels the
// messages of watched sessions into one vector, so a test clears that vector before the step it
// measures. Persistence is checked by opening another session that loads the configuration itself,
// not by asking the session that made the change. The derived fixture adds a user, a role, a
// database and a store as grantees and targets for the privilege tests.
class ConfigCommandTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    admin_ = &LoggedInSession(u"S1");
    Watch(*admin_);
  }
  // The handler captures this and appends to the shared sent_, so messages of several watched
  // sessions land in one list in the order they are sent, with nothing to tell which session sent
  // them.
  void Watch(TZDBLocalSessionManager& Session) {
    Session.OnStatusMessage = [this](const String& Text) { sent_.push_back(Utf8(Text)); };
  }
  // Begin stands outside the try because a failure there yields no role to cancel. If End throws,
  // the pending role is cancelled first and the same exception is rethrown, so callers still see
  // the original error code.
  void CreateRole(TZDBLocalSessionManager& Session, const String& Name) {
    TZDBRole* role = Session.BeginCreateRole(Name);
    try {
      Session.EndCreateRole(role);
    } catch (...) {
      Session.CancelCreateRole(role);
      throw;
    }
  }
  // Whether a fresh session reads the role from the file.
  bool RoleOnDisk(const String& Name) {
    // The reader is neither logged in nor watched, so looking up a role needs no rights and adds
    // nothing to sent_. Passing false makes a missing role come back as nullptr, which is the
    // answer wanted here.
    TZDBLocalSessionManager& reader = OpenSession(u"Reader");
    const bool found = reader.GetConfig().GetRoles().FindByName(Name, false) != nullptr;
    reader.Close();
    return found;
  }

  // A command that fails with Code, sending the status messages Sent.
  struct TFailure {
    const char* Label;
    std::function<void()> Call;
    int32_t Code;
    // An empty list is an expectation too: the command must fail before it announces itself.
    std::vector<std::string> Sent;
  };
  // Runs each failing command and checks its code and messages, and that the file still holds Before.
  void ExpectEachFails(const std::vector<TFailure>& Cases, const std::string& Before) {
    for (const TFailure& c : Cases) {
      SCOPED_TRACE(c.Label);
      // Without this, the messages of earlier cases would pile up and the exact comparison below
      // would fail from the second case on.
      sent_.clear();
      EXPECT_EQ(EngineError(c.Call).GetErrorCode(), c.Code);
      EXPECT_EQ(sent_, c.Sent);
      // Compared after each case and not once at the end, so the trace label names the first
      // command that touched the file.
      EXPECT_EQ(ConfigBytes(), Before);
    }
  }

  // Not owned here. A test that clears the session list must reset this pointer first, as the
  // restart test does.
  TZDBLocalSessionManager* admin_ = nullptr;
  std::vector<std::string> sent_;
};

TEST_F(ConfigCommandTest, RoleCreateRenameDropReachTheFileWithTheirMessages) {
  CreateRole(*admin_, u"Clerks");
  EXPECT_EQ(sent_, (std::vector<std::string>{"Creating the role Clerks...", "The role Clerks was created successfully"}));
  EXPECT_TRUE(RoleOnDisk(u"Clerks"));

  sent_.clear();
  admin_->RenameRole(u"Clerks", u"Staff");
  // The opening message carries the old name and the closing one the new name, because the role
  // already bears the new name when success is reported.
  EXPECT_EQ(sent_, (std::vector<std::string>{"Renaming the role Clerks...", "The role Staff was renamed successfully"}));
  EXPECT_FALSE(RoleOnDisk(u"Clerks"));
  EXPECT_TRUE(RoleOnDisk(u"Staff"));

  sent_.clear();
  // Altering is a bracket like creating: Begin hands out the role to edit, and End completes the
  // command and sends the second message.
  TZDBRole* role = admin_->BeginAlterRole(u"Staff");
  role->SetDescription(u"Front office");
  admin_->EndAlterRole(role);
  EXPECT_EQ(sent_, (std::vector<std::string>{"Altering the role Staff...", "The role Staff was altered successfully"}));

  sent_.clear();
  admin_->DropRole(u"Staff");
  EXPECT_EQ(sent_, (std::vector<std::string>{"Dropping the role Staff...", "The role Staff was dropped successfully"}));
  EXPECT_FALSE(RoleOnDisk(u"Staff"));
}

TEST_F(ConfigCommandTest, FailedCommandsLeaveTheFileByteIdentical) {
  CreateRole(*admin_, u"Clerks");
  AddUser(*admin_, u"Ann", u"pw", false);
  // Taken after the setup commands, since those write the file themselves. The later comparisons
  // then measure the failing commands alone.
  const std::string before = ConfigBytes();
  // "clerks" collides with "Clerks", so names are compared without regard to letter case, while
  // the message repeats the spelling the caller gave. The first two cases fail after the command
  // has announced itself and so send a start and a did-not-complete message. The last two fail
  // while looking up the name, before the first message.
  const std::vector<TFailure> cases = {
      {"duplicate create", [&] { CreateRole(*admin_, u"clerks"); }, ZDB_ERROR_ALREADY_EXISTS,
       {"Creating the role clerks...", "The creation of the role clerks did not complete"}},
      {"rename onto another", [&] { admin_->RenameUser(u"Ann", u"Administrator"); }, ZDB_ERROR_ALREADY_EXISTS,
       {"Renaming the user Ann...", "The rename of the user Ann did not complete"}},
      {"drop missing", [&] { admin_->DropRole(u"Nobody"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
      {"alter missing", [&] { admin_->BeginAlterRole(u"Nobody"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
  };
  ExpectEachFails(cases, before);
  // The update bracket was closed each time: a following command goes through.
  CreateRole(*admin_, u"Staff");
  EXPECT_TRUE(RoleOnDisk(u"Staff"));
}

TEST_F(ConfigCommandTest, ACheckFailureSendsNoStatusMessage) {
  AddUser(*admin_, u"Ann", u"pw", false);
  TZDBLocalSessionManager& ann = OpenSession(u"S2");
  Watch(ann);
  TZDBLocalSessionManager& nobody = OpenSession(u"S3");
  Watch(nobody);
  ann.Login(u"Ann", u"pw");
  const std::string before = ConfigBytes();
  // Drops whatever the setup sent, so that the emptiness check covers just the three refused
  // calls.
  sent_.clear();
  EXPECT_EQ(EngineError([&] { ann.BeginCreateRole(u"Clerks"); }).GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  // The administrator's own session is logged in as this user and holds a lock on it. Getting the
  // rights error here and not ZDB_ERROR_LOCK shows that rights are checked before the lock is
  // tried.
  EXPECT_EQ(EngineError([&] { ann.DropUser(u"Administrator"); }).GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  // This session never logged in, so it is stopped by the login check and does not get as far as
  // the administrator check that stops Ann.
  EXPECT_EQ(EngineError([&] { nobody.RenameRole(u"Public", u"All"); }).GetErrorCode(), ZDB_ERROR_LOGIN_REQUIRED);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(ConfigBytes(), before);
  // A user may alter itself without being an administrator.
  TZDBUser* self = ann.BeginAlterUser(u"Ann");
  self->SetDescription(u"Accounts");
  ann.EndAlterUser(self);
  EXPECT_EQ(sent_, (std::vector<std::string>{"Altering the user Ann...", "The user Ann was altered successfully"}));
}

TEST_F(ConfigCommandTest, ANewUserCanLogInWithThePublicRoleAndBeDropped) {
  TZDBUser* user = admin_->BeginCreateUser(u"Bob");
  user->SetPassword(u"secret");
  admin_->EndCreateUser(user);
  TZDBLocalSessionManager& bob = OpenSession(u"S2");
  bob.Login(u"Bob", u"secret");
  // The test never grants this role. Creating the user is enough to make it a holder of Public.
  EXPECT_TRUE(bob.GetCurrentUser()->HasBeenGrantedRole(bob.GetConfig().GetPublicRole()));
  // Needed before the drop: while Bob is logged in, his session holds a lock on the user and
  // DropUser would fail with ZDB_ERROR_LOCK.
  bob.Logout();
  sent_.clear();
  admin_->DropUser(u"Bob");
  EXPECT_EQ(sent_, (std::vector<std::string>{"Dropping the user Bob...", "The user Bob was dropped successfully"}));
}

TEST_F(ConfigCommandTest, AUserInUseByAnotherSessionCannotBeAlteredOrDropped) {
  AddUser(*admin_, u"Ann", u"pw", false);
  TZDBLocalSessionManager& ann = OpenSession(u"S2");
  ann.Login(u"Ann", u"pw");
  const std::string before = ConfigBytes();
  sent_.clear();
  // Begin itself throws, so there is no user object to end or cancel. The lock is tried after the
  // first message, which is why a pair of messages is expected, unlike for a failed rights check.
  EXPECT_EQ(EngineError([&] { admin_->BeginAlterUser(u"Ann"); }).GetErrorCode(), ZDB_ERROR_LOCK);
  EXPECT_EQ(sent_, (std::vector<std::string>{"Altering the user Ann...", "The alteration of the user Ann did not complete"}));
  sent_.clear();
  EXPECT_EQ(EngineError([&] { admin_->DropUser(u"Ann"); }).GetErrorCode(), ZDB_ERROR_LOCK);
  EXPECT_EQ(sent_, (std::vector<std::string>{"Dropping the user Ann...", "The drop of the user Ann did not complete"}));
  EXPECT_EQ(ConfigBytes(), before);
  // Once Ann has logged out, the change goes through.
  ann.Logout();
  TZDBUser* user = admin_->BeginAlterUser(u"Ann");
  user->SetDescription(u"Accounts");
  admin_->EndAlterUser(user);
  admin_->DropUser(u"Ann");
  EXPECT_EQ(admin_->GetConfig().GetUsers().FindByName(u"Ann", false), nullptr);
}

// ---- users: edge cases of the rights model ---------------------------------------------------------------

TEST_F(ConfigCommandTest, ANewUserHoldsPublicGrantedByItsCreator) {
  // The last argument makes Boss an administrator, which BeginCreateUser requires. A creator other
  // than Administrator is used so that the name of the granter tells who really created Bob.
  AddUser(*admin_, u"Boss", u"pw", true);
  TZDBLocalSessionManager& boss = OpenSession(u"S2");
  boss.Login(u"Boss", u"pw");
  TZDBUser* user = boss.BeginCreateUser(u"Bob");
  user->SetPassword(u"secret");
  boss.EndCreateUser(user);
  // Left open, unlike in RoleOnDisk, because bob and held point into this session's configuration
  // for the rest of the test.
  TZDBLocalSessionManager& reader = OpenSession(u"Reader");
  auto* bob = static_cast<TZDBUser*>(reader.GetConfig().GetUsers().FindByName(u"Bob", true));
  // An assertion and not an expectation, since the next line reads entry 0 and is meaningless if
  // the list is empty.
  ASSERT_EQ(bob->GetUserRoles().GetCount(), 1);
  const TZDBUserRole* held = bob->GetUserRoles().GetUserRole(0);
  EXPECT_EQ(held->GetRoleID(), reader.GetConfig().GetPublicRole()->GetID());
  EXPECT_EQ(Utf8(held->GetGrantedByName()), "Boss");
}

TEST_F(ConfigCommandTest, TheSessionsOwnUserCannotBeDroppedOrRenamed) {
  const std::string before = ConfigBytes();
  // Cleared once for both commands, so the list checked below holds four messages, two per
  // command.
  sent_.clear();
  // The session's own shared lock on its user forbids the exclusive lock both need.
  EXPECT_EQ(EngineError([&] { admin_->DropUser(u"Administrator"); }).GetErrorCode(), ZDB_ERROR_LOCK);
  // The name is passed in lower case but the messages show "Administrator": for an existing object
  // they use the stored spelling. A create has no stored name and repeats the caller's.
  EXPECT_EQ(EngineError([&] { admin_->RenameUser(u"administrator", u"Chief"); }).GetErrorCode(), ZDB_ERROR_LOCK);
  EXPECT_EQ(sent_, (std::vector<std::string>{"Dropping the user Administrator...",
                                             "The drop of the user Administrator did not complete",
                                             "Renaming the user Administrator...",
                                             "The rename of the user Administrator did not complete"}));
  EXPECT_EQ(ConfigBytes(), before);
  EXPECT_NE(admin_->GetConfig().GetUsers().FindByName(u"Administrator", false), nullptr);
  // The session stays logged in and usable.
  CreateRole(*admin_, u"Clerks");
  EXPECT_TRUE(RoleOnDisk(u"Clerks"));
}

TEST_F(ConfigCommandTest, AUserAltersItselfInAnyLetterCaseButNoOtherUser) {
  AddUser(*admin_, u"Ann", u"pw", false);
  AddUser(*admin_, u"Bob", u"pw", false);
  TZDBLocalSessionManager& ann = OpenSession(u"S2");
  Watch(ann);
  ann.Login(u"Ann", u"pw");
  // Its own password, through its own name in another case: no exclusive lock is needed on itself.
  TZDBUser* self = ann.BeginAlterUser(u"ANN ");
  self->SetPassword(u"new");
  ann.EndAlterUser(self);
  // Ann must be logged out before the passwords can be tried. The old one must now fail and the
  // new one succeed, which proves that the alteration took effect for logins.
  ann.Logout();
  EXPECT_EQ(EngineError([&] { ann.Login(u"Ann", u"pw"); }).GetErrorCode(), ZDB_ERROR_LOGIN_FAILED);
  ann.Login(u"Ann", u"new");
  const std::string before = ConfigBytes();
  sent_.clear();
  // The exception is kept so that both its code and its text can be checked. The text must name
  // the refused statement with its target.
  const EZDBException refused = EngineError([&] { ann.BeginAlterUser(u"Bob"); });
  EXPECT_EQ(refused.GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  EXPECT_NE(Utf8(refused.GetErrorMsg()).find("(ALTER USER Bob)"), std::string::npos);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(ConfigBytes(), before);
  // An administrator altering itself takes no exclusive lock either: its own shared one stays.
  TZDBUser* adminSelf = admin_->BeginAlterUser(u"Administrator");
  adminSelf->SetDescription(u"Chief");
  admin_->EndAlterUser(adminSelf);
  // A second login on the same account takes its own shared lock on the user. It could not succeed
  // if the alteration had left an exclusive lock behind.
  TZDBLocalSessionManager& second = LoggedInSession(u"S3");
  EXPECT_TRUE(second.GetLoggedIn());
}

// ---- grants -------------------------------------------------------------------------------------------

class GrantCommandTest : public ConfigCommandTest {
 protected:
  // The base setup comes first because it sets admin_, which the rest uses. Ann is created without
  // administrator rights and no privilege is granted here, so what a test later finds comes from
  // its own grants or from defaults.
  void SetUp() override {
    ConfigCommandTest::SetUp();
    AddUser(*admin_, u"Ann", u"pw", false);
    CreateRole(*admin_, u"Clerks");
    TZDBDatabaseContainer* sales = admin_->BeginCreateDatabase(u"Sales");
    sales->SetPath(u"Sales");
    admin_->EndCreateDatabase(sales);
    TZDBStore* store = admin_->BeginCreateStore(u"Archive");
    store->SetStoreType(StoreTypeLocal);
    store->SetPath(u"Archive");
    admin_->EndCreateStore(store);
    // Removes the messages of the setup commands, letting tests compare sent_ directly after their
    // first command.
    sent_.clear();
  }
  // What a fresh session reads from the file.
  template <class TRead>
  void ReadBack(TRead&& Read) {
    // The configuration passed to Read belongs to a session that is closed right afterwards, so
    // Read must do its checks inside the call and keep no pointer or reference to it.
    TZDBLocalSessionManager& reader = OpenSession(u"Reader");
    Read(reader.GetConfig());
    reader.Close();
  }
  // The result is dereferenced without a null test, relying on the true argument to make a missing
  // name an error and not a nullptr.
  static TZDBUser& UserOf(TZDBConfig& Config, const String& Name) {
    return *static_cast<TZDBUser*>(Config.GetUsers().FindByName(Name, true));
  }
  static TZDBPrivilegedConfigObject& DatabaseOf(TZDBConfig& Config, const String& Name) {
    return *static_cast<TZDBPrivilegedConfigObject*>(Config.GetDatabases().FindByName(Name, true));
  }
};

TEST_F(GrantCommandTest, ARoleIsGrantedAndRevokedThroughTheFile) {
  // Lower-case names find both objects, and the messages then show the stored spellings "Clerks"
  // and "Ann".
  admin_->GrantRole(u"ann", u"clerks");
  EXPECT_EQ(sent_, (std::vector<std::string>{"Granting the role Clerks on the user Ann...",
                                             "The role Clerks was granted successfully on the user Ann"}));
  ReadBack([](TZDBConfig& Config) {
    TZDBUser& ann = UserOf(Config, u"Ann");
    EXPECT_TRUE(ann.HasBeenGrantedRole(static_cast<TZDBRole*>(Config.GetRoles().FindByName(u"Clerks", true))));
  });
  sent_.clear();
  admin_->RevokeRole(u"Ann", u"Clerks");
  EXPECT_EQ(sent_, (std::vector<std::string>{"Revoking the role Clerks on the user Ann...",
                                             "The role Clerks was revoked successfully on the user Ann"}));
  ReadBack([](TZDBConfig& Config) {
    EXPECT_FALSE(UserOf(Config, u"Ann").HasBeenGrantedRole(
        static_cast<TZDBRole*>(Config.GetRoles().FindByName(u"Clerks", true))));
  });

  // The Administrators role makes Ann an administrator at her next login.
  admin_->GrantRole(u"Ann", u"Administrators");
  // Opened and logged in after the grant, because the new right counts from a login made once the
  // role is held.
  TZDBLocalSessionManager& ann = OpenSession(u"S2");
  ann.Login(u"Ann", u"pw");
  EXPECT_TRUE(ann.IsAdministrator());
  // Creating a role is refused to other users, so this shows that the right works in a command and
  // is not merely reported by IsAdministrator.
  CreateRole(ann, u"Staff");
  EXPECT_TRUE(RoleOnDisk(u"Staff"));
}

TEST_F(GrantCommandTest, AllPrivilegesOfADatabaseOrStoreGoInOneStep) {
  admin_->GrantPrivilege(u"Ann", u"Sales", otDatabase, PrivilegeAll);
  EXPECT_EQ(sent_, (std::vector<std::string>{"Granting the privilege All on the database Sales...",
                                             "The privilege All was granted successfully on the database Sales"}));
  ReadBack([](TZDBConfig& Config) {
    TZDBPrivilegedConfigObject& sales = DatabaseOf(Config, u"Sales");
    // The privileges a database has: row privileges and Execute do not apply to it.
    for (int32_t p : {PrivilegeSelect, PrivilegeCreate, PrivilegeAlter, PrivilegeDrop, PrivilegeMaintain,
                      PrivilegeBackup, PrivilegeRestore}) {
      SCOPED_TRACE(p);
      EXPECT_TRUE(sales.CheckPrivilege(&UserOf(Config, u"Ann"), p));
    }
  });
  admin_->RevokePrivilege(u"Ann", u"Sales", otDatabase, PrivilegeAll);
  // Only what Public holds is left: the database's default privileges.
  ReadBack([](TZDBConfig& Config) {
    TZDBPrivilegedConfigObject& sales = DatabaseOf(Config, u"Sales");
    // Drop and Backup serve as probes because the default privileges do not include them. A
    // privilege that Public also holds would still check true after the revoke and prove nothing.
    EXPECT_FALSE(sales.CheckPrivilege(&UserOf(Config, u"Ann"), PrivilegeDrop));
    EXPECT_FALSE(sales.CheckPrivilege(&UserOf(Config, u"Ann"), PrivilegeBackup));
  });

  // A single privilege on a store, to a role: Ann holds it through the role.
  admin_->GrantRole(u"Ann", u"Clerks");
  // The same parameter takes a user or a role as grantee. The check below asks about Ann, who was
  // granted nothing on the store directly, so a true answer must come through Clerks.
  admin_->GrantPrivilege(u"Clerks", u"Archive", otStore, PrivilegeDrop);
  ReadBack([](TZDBConfig& Config) {
    auto& archive = *static_cast<TZDBPrivilegedConfigObject*>(Config.GetStores().FindByName(u"Archive", true));
    EXPECT_TRUE(archive.CheckPrivilege(&UserOf(Config, u"Ann"), PrivilegeDrop));
    // Restore was not granted to the role, which shows that a single privilege does not bring
    // others along.
    EXPECT_FALSE(archive.CheckPrivilege(&UserOf(Config, u"Ann"), PrivilegeRestore));
  });
  admin_->RevokePrivilege(u"Clerks", u"Archive", otStore, PrivilegeDrop);
  ReadBack([](TZDBConfig& Config) {
    auto& archive = *static_cast<TZDBPrivilegedConfigObject*>(Config.GetStores().FindByName(u"Archive", true));
    EXPECT_FALSE(archive.CheckPrivilege(&UserOf(Config, u"Ann"), PrivilegeDrop));
  });
}

TEST_F(GrantCommandTest, FailedGrantsLeaveTheFileByteIdentical) {
  TZDBLocalSessionManager& ann = OpenSession(u"S2");
  Watch(ann);
  ann.Login(u"Ann", u"pw");
  TZDBLocalSessionManager& nobody = OpenSession(u"S3");
  const std::string before = ConfigBytes();
  // Sales exists as a database but not as a store, so the object type decides which list is
  // searched and the store case fails as missing. Most refusals come before the first message. The
  // Configuration database is refused later, after the grant has been announced, and therefore
  // expects two messages.
  const std::vector<TFailure> cases = {
      {"role to a missing user", [&] { admin_->GrantRole(u"Nobody", u"Clerks"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
      {"missing role", [&] { admin_->GrantRole(u"Ann", u"Nobody"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
      {"role to System", [&] { admin_->GrantRole(u"System", u"Clerks"); }, ZDB_ERROR_SYSTEM_OBJECT, {}},
      {"revoke from System", [&] { admin_->RevokeRole(u"System", u"Public"); }, ZDB_ERROR_SYSTEM_OBJECT, {}},
      {"role by a non-administrator", [&] { ann.GrantRole(u"Ann", u"Administrators"); },
       ZDB_ERROR_ADMINISTRATOR_REQUIRED, {}},
      {"role without a login", [&] { nobody.RevokeRole(u"Ann", u"Public"); }, ZDB_ERROR_LOGIN_REQUIRED, {}},
      {"privilege to a missing grantee", [&] { admin_->GrantPrivilege(u"Nobody", u"Sales", otDatabase, 0); },
       ZDB_ERROR_DOES_NOT_EXIST, {}},
      {"privilege on a missing store", [&] { admin_->GrantPrivilege(u"Ann", u"Sales", otStore, 0); },
       ZDB_ERROR_DOES_NOT_EXIST, {}},
      {"privilege by a non-administrator", [&] { ann.GrantPrivilege(u"Ann", u"Sales", otDatabase, PrivilegeAll); },
       ZDB_ERROR_ADMINISTRATOR_REQUIRED, {}},
      {"the Configuration database",
       [&] { admin_->GrantPrivilege(u"Ann", u"Configuration", otDatabase, PrivilegeSelect); },
       ZDB_ERROR_SYSTEM_OBJECT,
       {"Granting the privilege Select on the database Configuration...",
        "The grant of the privilege Select on the database Configuration did not complete"}},
  };
  ExpectEachFails(cases, before);
  // A privilege number outside 0 to 11 is refused before anything is looked at.
  for (int32_t number : {-1, 12}) {
    SCOPED_TRACE(number);
    // Any std::exception is accepted here, so this pins down the refusal itself but no error code.
    // The values -1 and 12 are the nearest ones outside the range on either side.
    EXPECT_THROW(admin_->GrantPrivilege(u"Ann", u"Sales", otDatabase, number), std::exception);
    EXPECT_THROW(admin_->RevokePrivilege(u"Ann", u"Sales", otDatabase, number), std::exception);
  }
  EXPECT_EQ(ConfigBytes(), before);
  // The update bracket was closed every time: the next grant goes through.
  admin_->GrantPrivilege(u"Ann", u"Sales", otDatabase, PrivilegeBackup);
  // A changed file is the proof that this grant was written. It also shows that the byte
  // comparison does notice a successful grant.
  EXPECT_NE(ConfigBytes(), before);
}

TEST_F(GrantCommandTest, GrantsHoldAfterTheEngineRestartsOnTheSameFolder) {
  admin_->GrantPrivilege(u"Ann", u"Sales", otDatabase, PrivilegeBackup);
  admin_->GrantPrivilege(u"Clerks", u"Archive", otStore, PrivilegeDrop);
  admin_->GrantRole(u"Ann", u"Clerks");
  // Nobody but System grants on the Configuration database, whose entry the engine builds anew at
  // each start and never writes: an administrator is refused rather than told of a grant that a
  // restart would lose.
  EXPECT_EQ(EngineError([&] { admin_->GrantPrivilege(u"Ann", u"Configuration", otDatabase, PrivilegeSelect); })
                .GetErrorCode(),
            ZDB_ERROR_SYSTEM_OBJECT);

  // Order matters: the pointer is reset before the sessions it refers into are removed, and the
  // sessions go before the engine they were opened on is replaced.
  admin_ = nullptr;
  sessions_.clear();
  engine_ = std::make_unique<TZDBEngineManager>();
  // The new engine is pointed at the same folder, so the grants can reach it only through what the
  // first engine wrote there.
  engine_->GetSettings().SetConfigPath(FromUtf8(dir_));
  TZDBLocalSessionManager& ann = OpenSession(u"Again");
  ann.Login(u"Ann", u"pw");
  TZDBConfig& config = ann.GetConfig();
  TZDBUser& user = UserOf(config, u"Ann");
  EXPECT_TRUE(DatabaseOf(config, u"Sales").CheckPrivilege(&user, PrivilegeBackup));
  // The counterpart to the line above: Restore was never granted, so the restored entry must hold
  // exactly the right given and not all of them.
  EXPECT_FALSE(DatabaseOf(config, u"Sales").CheckPrivilege(&user, PrivilegeRestore));
  auto& archive = *static_cast<TZDBPrivilegedConfigObject*>(config.GetStores().FindByName(u"Archive", true));
  EXPECT_TRUE(archive.CheckPrivilege(&user, PrivilegeDrop)) << "through the role granted";
  EXPECT_FALSE(DatabaseOf(config, u"Configuration").CheckPrivilege(&user, PrivilegeSelect));
}

TEST_F(GrantCommandTest, OnlyTheSystemUserGrantsOnTheConfigurationDatabase) {
  admin_->PushCurrentUser();
  // Pushing without a name makes the session act as the System user. The test stops here if that
  // did not happen, since the grant below would then be refused.
  ASSERT_TRUE(admin_->IsSystemUser());
  admin_->GrantPrivilege(u"Ann", u"Configuration", otDatabase, PrivilegeSelect);
  admin_->PopCurrentUser();
  // Read from the granting session's own configuration and not through ReadBack, because the entry
  // for this database is not written to the file.
  TZDBConfig& config = admin_->GetConfig();
  EXPECT_TRUE(DatabaseOf(config, u"Configuration").CheckPrivilege(&UserOf(config, u"Ann"), PrivilegeSelect));
}

}  // namespace
}  // namespace zdb::localtest

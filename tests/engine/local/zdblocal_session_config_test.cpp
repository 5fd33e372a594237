// Configuration commands of real local sessions on a configuration on disk: the status messages each
// step sends, what a second session reads back from the file, and that failing commands leave the
// configuration file exactly as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_user.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

class ConfigCommandTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    admin_ = &LoggedInSession(u"S1");
    Watch(*admin_);
  }
  void Watch(TZDBLocalSessionManager& Session) {
    Session.OnStatusMessage = [this](const String& Text) { sent_.push_back(Utf8(Text)); };
  }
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
    TZDBLocalSessionManager& reader = OpenSession(u"Reader");
    const bool found = reader.GetConfig().GetRoles().FindByName(Name, false) != nullptr;
    reader.Close();
    return found;
  }

  TZDBLocalSessionManager* admin_ = nullptr;
  std::vector<std::string> sent_;
};

TEST_F(ConfigCommandTest, RoleCreateRenameDropReachTheFileWithTheirMessages) {
  CreateRole(*admin_, u"Clerks");
  EXPECT_EQ(sent_, (std::vector<std::string>{"Creating the role Clerks...", "The role Clerks was created successfully"}));
  EXPECT_TRUE(RoleOnDisk(u"Clerks"));

  sent_.clear();
  admin_->RenameRole(u"Clerks", u"Staff");
  EXPECT_EQ(sent_, (std::vector<std::string>{"Renaming the role Clerks...", "The role Staff was renamed successfully"}));
  EXPECT_FALSE(RoleOnDisk(u"Clerks"));
  EXPECT_TRUE(RoleOnDisk(u"Staff"));

  sent_.clear();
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
  const std::string before = ConfigBytes();
  struct TCase {
    const char* Label;
    std::function<void()> Call;
    int32_t Code;
    std::vector<std::string> Sent;
  };
  const std::vector<TCase> cases = {
      {"duplicate create", [&] { CreateRole(*admin_, u"clerks"); }, ZDB_ERROR_ALREADY_EXISTS,
       {"Creating the role clerks...", "The creation of the role clerks did not complete"}},
      {"rename onto another", [&] { admin_->RenameUser(u"Ann", u"Administrator"); }, ZDB_ERROR_ALREADY_EXISTS,
       {"Renaming the user Ann...", "The rename of the user Ann did not complete"}},
      {"drop missing", [&] { admin_->DropRole(u"Nobody"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
      {"alter missing", [&] { admin_->BeginAlterRole(u"Nobody"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    sent_.clear();
    EXPECT_EQ(EngineError(c.Call).GetErrorCode(), c.Code);
    EXPECT_EQ(sent_, c.Sent);
    EXPECT_EQ(ConfigBytes(), before);
  }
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
  sent_.clear();
  EXPECT_EQ(EngineError([&] { ann.BeginCreateRole(u"Clerks"); }).GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  EXPECT_EQ(EngineError([&] { ann.DropUser(u"Administrator"); }).GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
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
  EXPECT_TRUE(bob.GetCurrentUser()->HasBeenGrantedRole(bob.GetConfig().GetPublicRole()));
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

}  // namespace
}  // namespace zdb::localtest

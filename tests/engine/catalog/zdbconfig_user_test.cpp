// Users and roles: passwords and logins, granted roles, the shared namespace, the SQL texts, the
// stream forms with their version gate, dependencies and the tables.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"

namespace zdbtest {
namespace {

// The name is set before the password because a refused password raises an error that quotes the
// user's name. AddOwned checks the name, so a clash or a full list surfaces as an exception from
// this helper, and the tests wrap the whole call in Raised.
TZDBUser* NewUser(TZDBConfig& Config, StringView Name, StringView Password = u"secret") {
  auto user = std::make_unique<TZDBUser>(&Config);
  user->SetName(Name);
  user->SetPassword(Password);
  user->SetLockSlot(Config.GetNewUserLockSlot());
  return Config.GetUsers().AddOwned(std::move(user));
}

TZDBRole* NewRole(TZDBConfig& Config, StringView Name) {
  auto role = std::make_unique<TZDBRole>(&Config);
  role->SetName(Name);
  return Config.GetRoles().AddOwned(std::move(role));
}

TEST(UserPassword, BlankIsRefusedAndChangesAreTimed) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob", u"abc");
  const auto e = Raised([&] { bob->SetPassword(u""); });
  EXPECT_EQ(e.GetErrorCode(), 100);
  EXPECT_EQ(e.GetErrorMsg(), u"There is an error in the metadata for the user Bob (The user password cannot be blank)");
  // A refused password leaves the old one in place.
  EXPECT_EQ(bob->GetPassword(), u"abc");
  EXPECT_GT(bob->GetPasswordChanged(), 0);
  const int64_t changed = bob->GetPasswordChanged();
  config.SetModified(false);
  // Setting the same password again is no change: the configuration stays unmodified and the time
  // of the last change is kept.
  bob->SetPassword(u"abc");
  EXPECT_FALSE(config.GetModified());
  EXPECT_EQ(bob->GetPasswordChanged(), changed);
  // Passwords are compared with case, so ABC after abc is a change.
  bob->SetPassword(u"ABC");
  EXPECT_TRUE(config.GetModified());
  EXPECT_EQ(bob->GetPassword(), u"ABC");
}

TEST(UserLogin, Rules) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob", u"Pass word");
  struct Case {
    std::u16string Offered;
    bool Accepted;
  };
  // Trailing spaces in the offered password are ignored, but leading spaces, case and any missing
  // or extra character make the login fail.
  const Case cases[] = {{u"Pass word", true}, {u"Pass word   ", true}, {u"pass word", false},
                        {u"Pass wor", false}, {u"Pass word!", false}, {u"", false},
                        {u" Pass word", false}};
  for (const Case& c : cases) EXPECT_EQ(bob->Login(c.Offered), c.Accepted) << Utf8(c.Offered);
  bob->SetDisabled(true);
  // The password is right here, so the refusal comes from the disabled flag alone.
  EXPECT_FALSE(bob->Login(u"Pass word"));
  TZDBUser* system = config.GetSystemUser();
  // The system user cannot log in at all, not even with its own stored password.
  EXPECT_FALSE(system->Login(system->GetPassword()));
  EXPECT_FALSE(system->Login(u""));
}

TEST(UserNames, DottedNamesAndTheSharedNamespace) {
  TZDBConfig config;
  EXPECT_NO_THROW(NewUser(config, u"a.b"));
  // A dot is accepted within a name but not as its first character.
  EXPECT_EQ(Raised([&] { NewUser(config, u".ab"); }).GetErrorCode(), 406);
  NewRole(config, u"Staff");
  // Users and roles share one set of names, compared without case. The message gives the kind and
  // spelling of the one that already exists.
  const auto clash = Raised([&] { NewUser(config, u"STAFF"); });
  EXPECT_EQ(clash.GetErrorCode(), 400);
  EXPECT_EQ(clash.GetErrorMsg(), u"The role Staff already exists");
  // The same rule holds the other way round: the user a.b added above blocks a role named a.B.
  EXPECT_EQ(Raised([&] { NewRole(config, u"a.B"); }).GetErrorMsg(), u"The user a.b already exists");
  EXPECT_EQ(config.GetAuthorizations().GetCount(), config.GetUsers().GetCount() + config.GetRoles().GetCount());
}

TEST(UserNames, The4097thUserIsRefused) {
  TZDBConfig config;
  // A new configuration already has users of its own, so the loop starts at their count and ends
  // with exactly 4096 in total.
  for (int32_t i = config.GetUsers().GetCount(); i < 4096; ++i) {
    auto user = std::make_unique<TZDBUser>(&config);
    user->SetName(u"U" + IntToText(i));
    config.GetUsers().AddOwned(std::move(user));
  }
  // A full list is still valid. The limit applies to adding one more, which fails below with error
  // 405.
  EXPECT_NO_THROW(config.GetUsers().Validate());
  const auto e = Raised([&] { NewUser(config, u"OneTooMany"); });
  EXPECT_EQ(e.GetErrorCode(), 405);
  EXPECT_EQ(e.GetErrorMsg(), u"The maximum number of users has been reached (4096)");
}

TEST(UserRoles, GrantTwiceKeepsTheFirstGrantorRevokeMissingDoesNothing) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob");
  TZDBUser* ann = NewUser(config, u"Ann");
  TZDBRole* staff = NewRole(config, u"Staff");
  TZDBRole* other = NewRole(config, u"Other");
  bob->GrantRole(ann, staff);
  // The second grant finds the role already held and is ignored, so there is still one entry and
  // Ann remains its grantor.
  bob->GrantRole(config.GetSystemUser(), staff);
  ASSERT_EQ(bob->GetUserRoles().GetCount(), 1);
  EXPECT_EQ(bob->GetUserRoles().GetUserRole(0)->GetGrantedByName(), u"Ann");
  EXPECT_TRUE(bob->HasBeenGrantedRole(staff));
  // Revoking a role that Bob does not hold raises no error and leaves his other grant alone.
  bob->RevokeRole(other);
  EXPECT_EQ(bob->GetUserRoles().GetCount(), 1);
  EXPECT_EQ(bob->GetUserRoles().GetUserRole(0)->GetCreateSQL(false, false, false), u"GRANT \"Staff\" TO \"Bob\"");
  EXPECT_EQ(bob->GetUserRoles().GetUserRole(0)->GetDropSQL(false, false), u"REVOKE \"Staff\" FROM \"Bob\"");
  bob->RevokeRole(staff);
  EXPECT_FALSE(bob->HasBeenGrantedRole(staff));
  EXPECT_TRUE(config.IsAdministrator(config.GetSystemUser()));
  EXPECT_TRUE(config.IsAdministrator(config.GetAdminUser()));
  EXPECT_FALSE(config.IsAdministrator(bob));
}

TEST(UserSQL, CreateTextsNeverCarryThePassword) {
  TZDBConfig config;
  TZDBUser* user = NewUser(config, u"Neil", u"TopSecret");
  user->SetName(u"O\"Neil");  // not a valid identifier, but the text must still quote it
  user->SetDescription(u"It's me\r\n\r\n  ");
  user->SetAttributes(u"a=1");
  // The password clause shows a fixed placeholder in place of TopSecret. Quotes in the name and
  // apostrophes in the description are doubled, and the blank end of the description is gone.
  EXPECT_EQ(user->GetCreateSQL(false, false, false),
            u"CREATE USER \"O\"\"Neil\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'It''s me'\r\nATTRIBUTES 'a=1'");
  EXPECT_EQ(user->GetDropSQL(false, false), u"DROP USER \"O\"\"Neil\"");
  EXPECT_EQ(TZDBUser::GetDisplayedPassword(), u"<Password>");
  TZDBRole* role = NewRole(config, u"R");
  EXPECT_EQ(role->GetCreateSQL(false, false, false), u"CREATE ROLE \"R\"");
  EXPECT_EQ(role->GetDropSQL(false, false), u"DROP ROLE \"R\"");
}

TEST(UserStream, RoundTripAndTheOlderFormWithoutChangeTime) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob");
  // A granted role is included so that the nested list of roles goes through the stream as well.
  bob->GrantRole(config.GetSystemUser(), config.GetAdminRole());
  bob->SetMaxSessionCount(7);
  TZDBMemoryStream stream(csUnicode);
  bob->Save(stream, false);
  stream.SetPosition(0);
  TZDBUser copy(&config);
  copy.Load(stream);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_EQ(copy.GetPassword(), u"secret");
  EXPECT_EQ(copy.GetPasswordChanged(), bob->GetPasswordChanged());
  EXPECT_EQ(copy.GetLockSlot(), bob->GetLockSlot());
  EXPECT_EQ(copy.GetMaxSessionCount(), 7);
  ASSERT_EQ(copy.GetUserRoles().GetCount(), 1);
  // The loaded grant still points to its role by ID.
  EXPECT_EQ(copy.GetUserRoles().GetUserRole(0)->GetRoleID(), config.GetAdminRole()->GetID());

  // 2.03: no attributes and no change time.
  config.SetVersion(Currency::FromRaw(20300));
  // The raw value 20300 stands for 2.03, as Currency keeps four decimals. The version has to be
  // set before Load, which uses it to decide which fields to expect. The values below must be
  // written in the order Load reads them.
  TZDBMemoryStream old(csUnicode);
  old.WriteInteger(77);
  old.WriteString(u"Old");
  old.WriteString(u"");
  old.WriteBoolean(false);
  old.WriteBoolean(false);
  old.WriteString(u"pw");
  old.WriteBoolean(false);
  // This value comes back as the lock slot, which shows that the fields before it were read in
  // step.
  old.WriteInteger(3);
  old.WriteInteger(10);
  old.WriteInteger(0);
  old.SetPosition(0);
  TZDBUser older(&config);
  older.Load(old);
  // Reaching the end exactly shows that Load did not look for the fields this version lacks. The
  // change time then stays 0.
  EXPECT_EQ(old.GetPosition(), old.GetSize());
  EXPECT_EQ(older.GetPasswordChanged(), 0);
  EXPECT_EQ(older.GetLockSlot(), 3);
}

// The session layer reads a database's catalog when asked; here every catalog is empty.
void GiveEmptyCatalogs(TZDBConfig& Config) {
  // The handler keeps a reference to Config, so it must not be called after Config is gone. A
  // catalog that is already there is left as it is.
  Config.OnBeginReadCatalog = [&Config](TZDBDatabaseContainer* database) {
    if (database->GetCatalog() == nullptr) database->SetCatalog(std::make_unique<TZDBConfigObject>(&Config));
  };
  Config.OnBeginUpdateCatalog = Config.OnBeginReadCatalog;
}

TEST(UserDependencies, GrantorsHoldersOwnersAndRenames) {
  TZDBConfig config;
  // The handlers are set before any dependency call, since those calls may need the databases'
  // catalogs.
  GiveEmptyCatalogs(config);
  TZDBUser* ann = NewUser(config, u"Ann");
  TZDBUser* bob = NewUser(config, u"Bob");
  TZDBRole* staff = NewRole(config, u"Staff");
  bob->GrantRole(ann, staff);
  // The role is held by Bob; Ann granted it.
  staff->UpdateDependencies();
  // The role depends on its holder, so Bob is listed and Ann, who merely granted it, is not.
  ASSERT_EQ(staff->GetDependencies().GetCount(), 1);
  EXPECT_EQ(staff->GetDependencies().GetObject(0), bob);
  // Ann holds no role, but Bob's grant names her as grantor, and that reference is enough to block
  // the drop.
  const auto e = Raised([&] { ann->CheckDependencies(u"dropped"); });
  EXPECT_EQ(e.GetErrorCode(), 201);
  EXPECT_EQ(e.GetErrorMsg(), u"The user Ann cannot be dropped because it is still referenced by the user Bob");
  // This renames Ann inside the grants that mention her, and her own name is then set by a
  // separate call.
  ann->AlterDependencies(u"Anne");
  EXPECT_EQ(bob->GetUserRoles().GetUserRole(0)->GetGrantedByName(), u"Anne");
  ann->SetName(u"Anne");
  // Dropping the dependencies does not take the role away from Bob. The grant stays and System
  // takes Ann's place as grantor.
  ann->DropDependencies();
  EXPECT_EQ(bob->GetUserRoles().GetUserRole(0)->GetGrantedByName(), u"System");
}

TEST(UserTables, LayoutsAsData) {
  // Each table is reduced to column names and case rules, so a failure here points to one of those
  // and not to a type or length.
  auto shape = [](const TZDBInfoTableDef& table) {
    std::vector<std::pair<std::u16string, bool>> columns;
    for (const auto& column : table.Columns) columns.emplace_back(column.Name, column.IgnoreCase);
    return columns;
  };
  TZDBInfoTableDef users;
  TZDBUsers::BuildTable(csUnicode, users);
  EXPECT_EQ(shape(users), (std::vector<std::pair<std::u16string, bool>>{
                              {u"Name", true}, {u"Password", false}, {u"PasswordLastChanged", false},
                              {u"Description", false}, {u"Attributes", false}, {u"CreateSQL", true},
                              {u"DropSQL", true}}));
  EXPECT_EQ(users.Columns[2].DataType, 12);
  EXPECT_EQ(users.Indexes.size(), 1u);
  TZDBInfoTableDef roles, authorizations, userRoles;
  TZDBRoles::BuildTable(csAnsi, roles);
  TZDBAuthorizations::BuildTable(csAnsi, authorizations);
  // Roles and authorizations must keep identical columns, so a change to one layout has to be made
  // in the other too.
  EXPECT_EQ(roles.Columns, authorizations.Columns);
  EXPECT_EQ(roles.BlobBlockSize, 64);
  TZDBUserRoles::BuildTable(csUnicode, userRoles);
  EXPECT_EQ(userRoles.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}, {u"GrantedTo", 2}}));
  EXPECT_EQ(TZDBUsers::GetTableName(), u"Users");
  EXPECT_EQ(TZDBUserRoles::GetTableName(), u"UserRoles");
}

}  // namespace
}  // namespace zdbtest

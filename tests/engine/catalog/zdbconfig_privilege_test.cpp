// Privileges: names and numbers, default grants, grant and revoke, effective privileges and their
// cache, visibility, and what renaming or dropping a user or role does to owners and entries.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"

namespace zdbtest {
namespace {

// A privileged kind with the base grants (all eleven, restricted Select/Insert/Update/Delete).
class TSecured : public TZDBPrivilegedConfigObject {
 public:
  using TZDBPrivilegedConfigObject::TZDBPrivilegedConfigObject;
  // The type name ends up in error messages, such as "The secured 12 does not exist".
  String GetTypeName() const override { return u"secured"; }
};

class TSecuredObjects : public TZDBPrivilegedConfigObjects {
 public:
  explicit TSecuredObjects(TZDBConfig* Config) : TZDBPrivilegedConfigObjects(Config) {}
  String GetTypeName() const override { return u"secured"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TSecured>(FConfig); }
  // Both factories must yield the same class. This one passes the owner to the constructor, while
  // CreateObject leaves it to the default.
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* Owner) override {
    return std::make_unique<TSecured>(FConfig, Owner);
  }
};

// Entries are matched by the grantee's name, so users and roles are looked up alike. The numbers
// come in entry order, which lets tests compare them with a plain list.
std::vector<int32_t> Held(TZDBPrivilegedConfigObject& Object, StringView Grantee) {
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < Object.GetPrivileges().GetCount(); ++i) {
    const TZDBPrivilege* entry = Object.GetPrivileges().GetPrivilege(i);
    if (TextEqualsIgnoreCase(entry->GetGrantedToName(), Grantee)) numbers.push_back(entry->GetNumber());
  }
  return numbers;
}

TZDBUser* NewUser(TZDBConfig& Config, StringView Name) {
  auto user = std::make_unique<TZDBUser>(&Config);
  user->SetName(Name);
  user->SetPassword(u"pw");
  // The slot is requested just before the user is added. Once in the container the user occupies
  // it, so the next call gets a different one.
  user->SetLockSlot(Config.GetNewUserLockSlot());
  return Config.GetUsers().AddOwned(std::move(user));
}

TZDBRole* NewRole(TZDBConfig& Config, StringView Name) {
  auto role = std::make_unique<TZDBRole>(&Config);
  role->SetName(Name);
  return Config.GetRoles().AddOwned(std::move(role));
}

TEST(PrivilegeNames, NumbersAndNames) {
  // The single privileges run from 0 to 10, and ALL is the number after them. Parsing ignores case
  // and trailing spaces and gives -1 for an unknown word.
  EXPECT_EQ(PrivilegeNumber(u"ALL"), 11);
  EXPECT_EQ(PrivilegeNumber(u"execute  "), 10);
  EXPECT_EQ(PrivilegeNumber(u"Everything"), -1);
  EXPECT_EQ(PrivilegeName(0), u"Select");
  EXPECT_EQ(PrivilegeName(12), u"");
  EXPECT_EQ(PrivilegeName(-1), u"");
  int32_t set = 0;
  IncludePrivilege(set, 10);
  // The number is reduced modulo 32 before it selects a bit: 42 - 32 = 10. The set therefore stays
  // at 1 << 10, or 1024.
  IncludePrivilege(set, 42);  // bit 10 again
  EXPECT_TRUE(PrivilegeInSet(set, 10));
  EXPECT_FALSE(PrivilegeInSet(set, 0));
  EXPECT_EQ(set, 1 << 10);
}

TEST(DefaultPrivileges, OrdinaryObjectOwnedBySystem) {
  TZDBConfig config;
  TSecured object(&config);
  object.GrantDefaultPrivileges();
  const std::vector<int32_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(Held(object, u"System"), all);
  EXPECT_EQ(Held(object, u"Administrators"), all);
  EXPECT_EQ(Held(object, u"Public"), (std::vector<int32_t>{0, 1, 2, 3}));
  // The System user is both owner and a standing grantee here but gets its eleven entries only
  // once, which makes 26 in all.
  EXPECT_EQ(object.GetPrivileges().GetCount(), 11 + 11 + 4);
}

TEST(DefaultPrivileges, SystemObjectAndOtherOwner) {
  TZDBConfig config;
  TSecured system(&config);
  // The flag has to be set before the default grants are made, since it decides whether
  // Administrators receive all eleven privileges or only the restricted four.
  system.SetSystemObject(true);
  system.GrantDefaultPrivileges();
  EXPECT_EQ(Held(system, u"System").size(), 11u);
  EXPECT_EQ(Held(system, u"Administrators"), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Held(system, u"Public"), (std::vector<int32_t>{0, 1, 2, 3}));

  TZDBUser* bob = NewUser(config, u"Bob");
  TSecured owned(&config, bob);
  EXPECT_EQ(owned.GetOwnerName(), u"Bob");
  owned.GrantDefaultPrivileges();
  EXPECT_EQ(Held(owned, u"Bob").size(), 11u);
  // An owner other than System gets the full set in addition to the System user, not in its place.
  EXPECT_EQ(Held(owned, u"System").size(), 11u);
}

TEST(GrantRevoke, DuplicatesIgnoredAndCacheFollows) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob");
  TZDBUser* ann = NewUser(config, u"Ann");
  TSecured object(&config);
  object.GrantPrivilege(ann, bob, PrivilegeInsert);
  // An entry is identified by grantee and privilege, not by grantor. Granting the same privilege
  // again through another user adds nothing, and Ann stays recorded as the grantor.
  object.GrantPrivilege(config.GetSystemUser(), bob, PrivilegeInsert);
  ASSERT_EQ(object.GetPrivileges().GetCount(), 1);
  EXPECT_EQ(object.GetPrivileges().GetPrivilege(0)->GetGrantedByName(), u"Ann");
  EXPECT_TRUE(object.CheckPrivilege(bob, PrivilegeInsert));
  // Holding Insert alone does not make an object visible, whereas Execute does, as the next grant
  // shows.
  EXPECT_FALSE(object.ObjectVisible(bob));
  // The checks above have already worked out Bob's privileges for this object, so the grant must
  // discard that cached result for the next check to see Execute. Revoking has to do the same.
  object.GrantPrivilege(ann, bob, PrivilegeExecute);
  EXPECT_TRUE(object.ObjectVisible(bob));
  object.RevokePrivilege(bob, PrivilegeExecute);
  object.RevokePrivilege(bob, PrivilegeDelete);  // not held: nothing
  EXPECT_FALSE(object.ObjectVisible(bob));
  object.RevokeAllPrivileges(bob);
  EXPECT_EQ(object.GetPrivileges().GetCount(), 0);
}

TEST(EffectivePrivileges, RolesCountAndTheCacheStaysUntilCleared) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob");
  TZDBRole* readers = NewRole(config, u"Readers");
  TSecured object(&config);
  object.GrantPrivilege(config.GetSystemUser(), readers, PrivilegeSelect);
  // Besides finding nothing, this check fills the object's cache for Bob, which the next steps
  // depend on.
  EXPECT_FALSE(object.CheckPrivilege(bob, PrivilegeSelect));
  // Granting a role changes the user and not the object, so the object's cache is not told. Code
  // that changes role membership has to clear the dependencies itself.
  bob->GrantRole(config.GetSystemUser(), readers);
  EXPECT_FALSE(object.CheckPrivilege(bob, PrivilegeSelect));  // cached before the role was granted
  object.ClearDependencies();
  EXPECT_TRUE(object.CheckPrivilege(bob, PrivilegeSelect));
  // The System user holds everything only through its grants.
  EXPECT_FALSE(object.CheckPrivilege(config.GetSystemUser(), PrivilegeDelete));
}

TEST(PrivilegeReferences, RenameUpdatesOwnersGranteesAndGrantorsWhereTheyMatch) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob");
  TZDBUser* ann = NewUser(config, u"Ann");
  TSecuredObjects objects(&config);
  objects.SetParent(&config);
  auto first = std::make_unique<TSecured>(&config, bob);
  first->SetName(u"First");
  TSecured* owned = objects.AddOwned(std::move(first));
  // The two entries are crossed, Ann by Bob and Bob by Ann, so that each has exactly one side to
  // change. An update that touched the wrong side would be noticed.
  owned->GrantPrivilege(bob, ann, PrivilegeSelect);
  owned->GrantPrivilege(ann, bob, PrivilegeInsert);
  // The user still bears the old name at this point, and the new one is passed as text. References
  // are matched against the old name, so the call belongs before the user's own renaming.
  owned->RenameReference(bob, u"Robert");
  EXPECT_EQ(owned->GetOwnerName(), u"Robert");
  EXPECT_EQ(owned->GetPrivileges().GetPrivilege(0)->GetGrantedToName(), u"Ann");
  EXPECT_EQ(owned->GetPrivileges().GetPrivilege(0)->GetGrantedByName(), u"Robert");
  EXPECT_EQ(owned->GetPrivileges().GetPrivilege(1)->GetGrantedToName(), u"Robert");
  EXPECT_EQ(owned->GetPrivileges().GetPrivilege(1)->GetGrantedByName(), u"Ann");
}

TEST(PrivilegeReferences, DropHandsOverToSystemAndDeletesGrantsToIt) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob");
  TZDBRole* staff = NewRole(config, u"Staff");
  TSecured object(&config, bob);
  object.GrantPrivilege(bob, staff, PrivilegeSelect);
  object.GrantPrivilege(bob, bob, PrivilegeSelect);
  // Staff now has two entries from different grantors, and both must go when the role is dropped,
  // whoever granted them.
  object.GrantPrivilege(config.GetSystemUser(), staff, PrivilegeUpdate);
  object.DropReference(staff);
  EXPECT_TRUE(Held(object, u"Staff").empty());
  // Only Bob's grant to himself is left by now. Dropping him deletes it and passes the ownership
  // to System without adding any grants, so the list ends up empty.
  object.DropReference(bob);
  EXPECT_EQ(object.GetOwnerName(), u"System");
  EXPECT_EQ(object.GetOwner(), config.GetSystemUser());
  EXPECT_EQ(object.GetPrivileges().GetCount(), 0);
}

TEST(PrivilegedContainer, UserAwareFindsHideAndHonourRaiseException) {
  TZDBConfig config;
  TZDBUser* bob = NewUser(config, u"Bob");
  TSecuredObjects objects(&config);
  objects.SetParent(&config);
  auto secret = objects.GetNewObject(config.GetSystemUser());
  secret->SetName(u"Secret");
  TZDBPrivilegedConfigObject* object = objects.AddOwned(std::move(secret));
  object->GrantDefaultPrivileges();
  EXPECT_EQ(objects.FindByName(u"secret", config.GetSystemUser(), true), object);
  // A null user means that no visibility check is made.
  EXPECT_EQ(objects.FindByName(u"Secret", nullptr, true), object);
  // Public holds Select on new objects, so revoke it to hide the object from Bob.
  object->RevokePrivilege(config.GetPublicRole(), PrivilegeSelect);
  // Public still holds Insert, Update and Delete, but these do not make an object visible, so
  // losing Select is enough to hide it.
  EXPECT_EQ(objects.FindByName(u"Secret", bob, false), nullptr);
  EXPECT_EQ(objects.FindByID(object->GetID(), bob, false), nullptr);
  // An ID that does not exist gives the same null as the hidden object above, so a caller cannot
  // tell the two apart.
  EXPECT_EQ(objects.FindByID(12345, bob, false), nullptr);
  try {
    objects.FindByID(object->GetID(), bob, true);
    // Reached only if the call returns instead of raising; without it a missing exception would
    // let the test pass.
    ADD_FAILURE();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 401);
    // The message for a hidden object reads like that for a missing one. It names no schema
    // because the container's parent is the configuration itself.
    EXPECT_EQ(e.GetErrorMsg(), u"The secured " + IntToText(object->GetID()) + u" does not exist");
  }
}

// A stream that names no owner used to leave the name empty; every later save then looked the owner
// up by ID 0 and failed. The object now goes to the System user.
TEST(PrivilegeStream, AnEmptyOwnerNameMeansTheSystemUser) {
  TZDBConfig config;
  TZDBMemoryStream stream(csUnicode);
  // The fields are written by hand in the order Load reads them: ID, name, description, two flags,
  // attributes, owner and the number of privileges.
  stream.WriteInteger(50);
  stream.WriteString(u"Orphan");
  stream.WriteString(u"");
  stream.WriteBoolean(false);
  stream.WriteBoolean(false);
  stream.WriteString(u"");  // attributes
  stream.WriteString(u"");  // owner
  stream.WriteInteger(0);   // privileges
  stream.SetPosition(0);
  TSecured object(&config);
  object.Load(stream);
  EXPECT_EQ(object.GetOwnerName(), u"System");
  EXPECT_EQ(object.GetOwner(), config.GetSystemUser());
  // Saving needs an owner that can be resolved, so it confirms that the replaced name is usable
  // and not merely displayed.
  EXPECT_NO_THROW(SaveOf(object));
}

TEST(PrivilegeStream, EntryFormBytes) {
  TZDBConfig config;
  TZDBPrivilege entry(&config);
  entry.SetID(9);
  entry.SetNumber(PrivilegeExecute);
  entry.SetGrantedTo(config.GetPublicRole());
  entry.SetGrantedBy(config.GetSystemUser());
  // Fourteen bytes come before the first name: the ID 9 in four, two flags in one each, the
  // privilege 10 in four and the name length 6 in four. Integers are little-endian.
  std::vector<uint8_t> expected = {9, 0, 0, 0, 0, 0, 10, 0, 0, 0, 6, 0, 0, 0};
  // Each character takes two bytes with the low one first, so a zero follows every ASCII letter.
  // The length counts characters, not bytes.
  for (char c : std::string("Public")) expected.insert(expected.end(), {static_cast<uint8_t>(c), 0});
  expected.insert(expected.end(), {6, 0, 0, 0});
  for (char c : std::string("System")) expected.insert(expected.end(), {static_cast<uint8_t>(c), 0});
  EXPECT_EQ(SaveOf(entry), expected);
  const std::vector<uint8_t> crc = SaveOf(entry, true);
  // With the second argument true the form begins with one flag byte and then the number, so the
  // ID and the other flag are left out. Entries that differ only in their ID can thus give equal
  // bytes.
  EXPECT_EQ(std::vector<uint8_t>(crc.begin(), crc.begin() + 5), (std::vector<uint8_t>{0, 10, 0, 0, 0}));
}

}  // namespace
}  // namespace zdbtest

// The configuration root: the system objects of a new configuration and their fixed IDs, the stream
// form with its version gates, loads that drop what the stream lacks, all-or-nothing loads, owners of
// old streams, lock slots.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"

namespace zdbtest {
namespace {

// The stream takes its character set from the configuration, as LoadBytes does, so that texts are
// written and read in the same form.
std::vector<uint8_t> Saved(const TZDBConfig& Config) {
  TZDBMemoryStream stream(Config.GetCharacterSet());
  Config.Save(stream, false);
  return Bytes(stream);
}

void LoadBytes(TZDBConfig& Config, const std::vector<uint8_t>& Data) {
  TZDBMemoryStream stream(Config.GetCharacterSet());
  // The data pointer of an empty vector may be null, so the write is skipped. This is the case of
  // a stream cut at byte 0.
  if (!Data.empty()) stream.Write(Data.data(), static_cast<int32_t>(Data.size()));
  stream.SetPosition(0);
  Config.Load(stream);
}

TEST(ConfigRoot, NewConfigurationHoldsTheSystemObjects) {
  TZDBConfig config;
  EXPECT_EQ(config.GetID(), 1);
  EXPECT_EQ(config.GetUsers().GetCount(), 2);
  EXPECT_EQ(config.GetRoles().GetCount(), 2);
  EXPECT_EQ(config.GetDatabases().GetCount(), 2);
  EXPECT_EQ(config.GetWordGenerators().GetCount(), 1);
  EXPECT_EQ(config.GetAuthorizations().GetCount(), 4);
  struct Case {
    TZDBConfigObject* Object;
    int32_t ID;
    const char16_t* Name;
    bool System;
  };
  // The IDs follow from the order in which the objects are created, so adding a step to that
  // creation or reordering it shifts the numbers after it and breaks this table.
  const Case cases[] = {{config.GetDefaultWordGenerator(), 3, u"Default", true},
                        {config.GetSystemUser(), 4, u"System", true},
                        {config.GetAdminRole(), 5, u"Administrators", true},
                        {config.GetPublicRole(), 6, u"Public", true},
                        {config.GetAdminUser(), 8, u"Administrator", false},
                        {config.GetConfigDatabase(), 18, u"Configuration", true},
                        {config.GetCacheDatabase(), 34, u"__Cursor__Cache", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.Object->GetID(), c.ID) << Utf8(c.Name);
    EXPECT_EQ(c.Object->GetName(), c.Name);
    EXPECT_EQ(c.Object->GetSystemObject(), c.System) << Utf8(c.Name);
  }
  // The granted role has ID 7 and its user has 8, so the entry is numbered before the user that
  // contains it.
  EXPECT_EQ(config.GetAdminUser()->GetUserRoles().GetUserRole(0)->GetID(), 7);
  EXPECT_EQ(config.GetSystemUser()->GetLockSlot(), 1);
  EXPECT_EQ(config.GetAdminUser()->GetLockSlot(), 2);
  EXPECT_TRUE(config.GetAdminUser()->Login(u"QLMTrellis"));
  EXPECT_TRUE(config.GetConfigDatabase()->GetReadOnly());
  EXPECT_TRUE(config.GetCacheDatabase()->GetSessionIsolation());
  EXPECT_TRUE(config.GetConfigDatabase()->CheckPrivilege(config.GetAdminUser(), PrivilegeSelect));
  // The configuration database is a system object, so Administrators have only the restricted four
  // privileges on it: Select is held, Create is not.
  EXPECT_FALSE(config.GetConfigDatabase()->CheckPrivilege(config.GetAdminUser(), PrivilegeCreate));
  EXPECT_TRUE(config.GetCacheDatabase()->ObjectVisible(config.GetAdminUser()));
  // Creating the system objects adds elements, which would normally mark the configuration as
  // modified; a new one must nevertheless start unmodified.
  EXPECT_FALSE(config.GetModified());
}

TEST(ConfigRoot, TheAdministratorPasswordIsASetting) {
  TZDBConfig config(u"Chosen at install");
  EXPECT_FALSE(config.GetAdminUser()->Login(u"QLMTrellis"));
  EXPECT_TRUE(config.GetAdminUser()->Login(u"Chosen at install"));
}

TEST(ConfigRoot, NewConfigurationStreamBytes) {
  TZDBConfig config;
  const std::vector<uint8_t> bytes = Saved(config);
  // The version takes eight bytes: 0x5014 is 20500, or 2.05 with four decimals. Then come the last
  // ID 34, three empty containers and a user count of 1, each in four bytes, 28 bytes in total.
  const std::vector<uint8_t> head = {0x14, 0x50, 0, 0, 0, 0, 0, 0, 34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 1, 0, 0, 0};
  // An assertion and not an expectation, because the iterator ranges below would run outside a
  // shorter vector.
  ASSERT_GT(bytes.size(), head.size() + 20);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
  // Five zero counts close the stream, for roles, databases, jobs, stores and modules. The system
  // roles and databases exist but are not saved.
  const std::vector<uint8_t> tail(5 * 4, 0);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 20, bytes.end()), tail);
  // The user in between is the Administrator's own form.
  const std::vector<uint8_t> admin = SaveOf(*config.GetAdminUser());
  EXPECT_EQ(bytes.size(), head.size() + admin.size() + tail.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(head.size()), bytes.end() - 20), admin);
}

TEST(ConfigRoot, LoadKeepsIdentityAndDropsWhatTheStreamLacks) {
  TZDBConfig source;
  auto carol = std::make_unique<TZDBUser>(&source);
  carol->SetName(u"Carol");
  carol->SetPassword(u"pw");
  source.GetUsers().AddOwned(std::move(carol));
  // The source loses its Administrator while the target still has one, which gives the load
  // something to remove.
  source.GetUsers().DeleteAndFree(source.GetAdminUser());
  const std::vector<uint8_t> bytes = Saved(source);

  TZDBConfig target;
  TZDBUser* system = target.GetSystemUser();
  std::vector<std::u16string> removed;
  // The names are copied inside the callback, while the object is certain to be alive.
  target.OnObjectRemoved = [&](TZDBConfigObject* object) { removed.push_back(object->GetName()); };
  LoadBytes(target, bytes);
  EXPECT_EQ(removed, (std::vector<std::u16string>{u"Administrator"}));
  // The same pointer must survive the load, because other code may hold on to the system objects.
  EXPECT_EQ(target.GetSystemUser(), system);
  ASSERT_EQ(target.GetUsers().GetCount(), 2);
  EXPECT_EQ(target.GetUsers().GetUser(1)->GetName(), u"Carol");
  EXPECT_EQ(target.GetRoles().GetCount(), 2);
  EXPECT_EQ(target.GetDatabases().GetCount(), 2);
  // The last ID comes from the stream and not from the number of objects loaded, so IDs that were
  // used and deleted in the source are not handed out again.
  EXPECT_EQ(target.GetLastID(), source.GetLastID());
  EXPECT_FALSE(target.GetModified());
  EXPECT_EQ(target.GetAuthorizations().GetCount(), 4);
  EXPECT_EQ(Saved(target), bytes);
}

TEST(ConfigRoot, VersionGatesOfTheContainers) {
  // version, then what follows the three first containers and the users: roles, databases, jobs,
  // and stores and modules only where the version admits them.
  struct Case {
    int64_t Version;
    bool Migrators, Stores, Modules;
  };
  // Each gate is tested from both sides: migrators appear between 1.02 and 1.03, stores between
  // 1.99 and 2.00, modules between 2.03 and 2.04.
  const Case cases[] = {{10200, false, false, false}, {10300, true, false, false},
                        {19900, true, false, false},  {20000, true, true, false},
                        {20300, true, true, false},   {20400, true, true, true}};
  for (const Case& c : cases) {
    TZDBMemoryStream stream(csUnicode);
    stream.WriteCurrency(Currency::FromRaw(c.Version));
    stream.WriteInteger(40);
    // Two containers come before the migrators and four, users to jobs, after them. Version 10200
    // thus has 2 + 4 = 6 counts and 20400 has 2 + 1 + 4 + 1 + 1 = 9.
    const int32_t containers = 2 + (c.Migrators ? 1 : 0) + 4 + (c.Stores ? 1 : 0) + (c.Modules ? 1 : 0);
    for (int32_t i = 0; i < containers; ++i) stream.WriteInteger(0);
    stream.SetPosition(0);
    TZDBConfig config;
    config.Load(stream);
    // Ending exactly at the end of the stream proves the gate: a container read without being
    // admitted would run out of data, and one skipped would leave four bytes over.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize()) << c.Version;
    EXPECT_EQ(config.GetVersion().Raw, c.Version);
    EXPECT_EQ(config.GetLastID(), 40);
    EXPECT_EQ(config.GetUsers().GetCount(), 1) << "only System stays";
  }
}

TEST(ConfigRoot, NewerVersionIsRefusedBeforeAnythingIsRead) {
  TZDBConfig config;
  TZDBMemoryStream stream(csUnicode);
  // One step above the current 20500, the smallest version that must be refused.
  stream.WriteCurrency(Currency::FromRaw(20501));
  stream.WriteInteger(99);
  stream.SetPosition(0);
  const auto e = Raised([&] { config.Load(stream); });
  EXPECT_EQ(e.GetErrorCode(), 100);
  EXPECT_EQ(e.GetErrorMsg(),
            u"There is an error in the metadata for the configuration  (The object has been updated by a newer "
            u"version of the engine)");
  EXPECT_EQ(config.GetVersion(), CurrentConfigVersion);
  // The stream offers 99 as its last ID. The value of a new configuration, 34, shows that it was
  // not taken over.
  EXPECT_EQ(config.GetLastID(), 34);
}

TEST(ConfigRoot, CutAtEveryByteIsRefusedAndChangesNothing) {
  TZDBConfig source;
  auto store = source.GetStores().GetNewObject(source.GetAdminUser());
  store->SetName(u"Backups");
  source.GetStores().AddOwned(std::move(store));
  auto database = source.GetDatabases().GetNewObject(source.GetAdminUser());
  database->SetName(u"Sales");
  // The default grants put privilege entries into the stream, so the cuts also fall inside nested
  // lists.
  source.GetDatabases().AddOwned(std::move(database))->GrantDefaultPrivileges();
  const std::vector<uint8_t> bytes = Saved(source);

  TZDBConfig target;
  const std::vector<uint8_t> before = Saved(target);
  int32_t removed = 0;
  target.OnObjectRemoved = [&](TZDBConfigObject*) { ++removed; };
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    // Every cut must end in 100, wherever it falls, and the saved form after it must match the one
    // taken before the first attempt.
    EXPECT_EQ(Raised([&] { LoadBytes(target, part); }).GetErrorCode(), 100) << cut;
    EXPECT_EQ(Saved(target), before) << cut;
  }
  EXPECT_EQ(removed, 0);
  LoadBytes(target, bytes);
  // Saving the target again gives the source's bytes, so the complete stream is loaded without
  // loss, the store and the granted privileges included.
  EXPECT_EQ(Saved(target), bytes);
}

// A 1.99 configuration written field by field: no attributes, no password-change time, no default
// collation, owners as user IDs, no stores and no modules. It holds the Administrator (ID 8) and the
// database "Old" owned by the user of OwnerID.
std::vector<uint8_t> OldConfiguration(int32_t OwnerID) {
  TZDBMemoryStream s(csUnicode);
  s.WriteCurrency(Currency::FromRaw(19900));
  s.WriteInteger(40);
  for (int i = 0; i < 3; ++i) s.WriteInteger(0);  // text filters, word generators, migrators
  s.WriteInteger(1);                              // users
  s.WriteInteger(8);
  s.WriteString(u"Administrator");
  s.WriteString(u"Administrator User");
  s.WriteBoolean(false);
  s.WriteBoolean(false);
  s.WriteString(u"pw");
  s.WriteBoolean(false);
  s.WriteInteger(2);
  s.WriteInteger(4096);
  s.WriteInteger(1);  // granted role: Administrators by System
  s.WriteInteger(7);
  s.WriteBoolean(false);
  s.WriteBoolean(false);
  // The entry refers to the role by its ID, 5, but to the grantor by name.
  s.WriteInteger(5);
  s.WriteString(u"System");
  // No roles are listed, yet the Administrators role stays because it is a system object, so the
  // reference to ID 5 above can still be resolved.
  s.WriteInteger(0);  // roles
  s.WriteInteger(1);  // databases
  s.WriteInteger(39);
  s.WriteString(u"Old");
  s.WriteString(u"");
  s.WriteBoolean(false);
  s.WriteBoolean(false);
  // In this version the owner is an integer, where newer streams carry a name. The reader has to
  // look it up among the users, including those from the same stream.
  s.WriteInteger(OwnerID);
  s.WriteInteger(0);  // privileges
  s.WriteString(u"/data/old");
  s.WriteBoolean(false);
  s.WriteBoolean(true);  // encrypted catalog (read from 1.06 on)
  s.WriteInteger(4096);
  s.WriteInteger(0);  // jobs
  return Bytes(s);
}

TEST(ConfigRoot, OwnersOfOldStreamsAreMappedFromTheirIDs) {
  TZDBConfig reader;
  LoadBytes(reader, OldConfiguration(8));
  auto* old = static_cast<TZDBDatabaseContainer*>(reader.GetDatabases().FindByName(u"Old", true));
  // Owner ID 8 belongs to the Administrator listed earlier in the stream, so the number is turned
  // into that user's name.
  EXPECT_EQ(old->GetOwnerName(), u"Administrator");
  EXPECT_EQ(old->GetOwner(), reader.GetAdminUser());
  EXPECT_TRUE(old->GetEncryptedCatalog());
  // Fields that the old version lacks must come out as neutral values: collation 0, empty
  // attributes and a password-change time of 0.
  EXPECT_EQ(old->GetDefaultCollation(), 0);
  EXPECT_EQ(old->GetAttributes(), u"");
  EXPECT_EQ(reader.GetAdminUser()->GetPasswordChanged(), 0);
  EXPECT_TRUE(reader.GetAdminUser()->Login(u"pw"));

  // An owner ID that names no user is refused, and nothing changes.
  TZDBConfig strict;
  const std::vector<uint8_t> before = Saved(strict);
  const auto e = Raised([&] { LoadBytes(strict, OldConfiguration(99)); });
  // The stream is complete, so the error is the 401 of a failed lookup and not 100. The owner
  // comes after the users in the stream, so whatever was read by then must not have reached the
  // configuration.
  EXPECT_EQ(e.GetErrorCode(), 401);
  EXPECT_EQ(e.GetErrorMsg(), u"The user 99 does not exist");
  EXPECT_EQ(Saved(strict), before);
}

TEST(ConfigRoot, LockSlotsAndLockOffsets) {
  TZDBConfig config;
  for (int32_t slot : {4}) {
    auto user = std::make_unique<TZDBUser>(&config);
    user->SetName(u"U");
    user->SetLockSlot(slot);
    config.GetUsers().AddOwned(std::move(user));
  }
  // System and Administrator occupy slots 1 and 2 and the new user 4, so the lowest free slot is
  // 3, not one past the highest.
  EXPECT_EQ(config.GetNewUserLockSlot(), 3);
  // Stores have a numbering of their own: with none present the first slot is 1, although a user
  // already holds that number.
  EXPECT_EQ(config.GetNewStoreLockSlot(), 1);
  EXPECT_EQ(config.GetAdminUser()->GetLockOffset(ltExclusive), 12290 + 4096);
  EXPECT_EQ(config.GetConfigDatabase()->GetLockOffset(ltWrite), 16793601);
  EXPECT_EQ(config.GetLockOffset(ltTransaction), 4096);
}

}  // namespace
}  // namespace zdbtest

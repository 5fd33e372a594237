// Store definitions: defaults, writers and their comparisons, the CREATE STORE texts full and
// Restricted (and who sees which), the stream form, Assign and the tables.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/catalog/zdbconfig_root.h"

namespace zdbtest {
namespace {

// GetNewObject is given a user, and a store made this way starts with the default field values. A
// TZDBStore constructed from the configuration alone starts with port 0 and an empty address. The
// returned pointer is borrowed, since the configuration's list owns the store.
TZDBStore* NewStore(TZDBConfig& Config, StringView Name, int32_t Type) {
  auto store = Config.GetStores().GetNewObject(Config.GetAdminUser());
  store->SetName(Name);
  auto* typed = static_cast<TZDBStore*>(store.get());
  typed->SetStoreType(Type);
  typed->SetLockSlot(Config.GetNewStoreLockSlot());
  return static_cast<TZDBStore*>(Config.GetStores().AddOwned(std::move(store)));
}

TEST(StoreSQL, MinimalRemoteStoreAndItsRestrictedForm) {
  TZDBConfig config;
  TZDBStore* store = NewStore(config, u"Cloud", StoreTypeRemote);
  store->SetAddress(u"10.0.0.5");
  store->SetUserName(u"Admin");
  // The apostrophe must come out doubled inside the SQL literal, as 'p''w'.
  store->SetPassword(u"p'w");
  store->SetRemoteStore(u"Files");
  // PORT appears although it was never set, while compression, timeout and ping are left out
  // because they still have their default values.
  EXPECT_EQ(store->GetCreateSQL(false, false, false),
            u"CREATE STORE \"Cloud\" AS\r\nREMOTE ADDRESS '10.0.0.5'\r\nPORT 12010\r\nUSER \"Admin\"\r\n"
            u"PASSWORD 'p''w'\r\nSTORE \"Files\"");
  // The restricted form keeps the store's name and the shape of the statement but blanks the
  // connection details, with the port shown as 0.
  EXPECT_EQ(store->GetCreateSQL(false, false, true),
            u"CREATE STORE \"Cloud\" AS\r\nREMOTE ADDRESS ''\r\nPORT 0\r\nUSER \"\"\r\nPASSWORD ''\r\nSTORE \"\"");
  EXPECT_EQ(store->GetDropSQL(false, false), u"DROP STORE \"Cloud\"");
}

TEST(StoreSQL, OptionalClauses) {
  TZDBConfig config;
  TZDBStore* store = NewStore(config, u"S", StoreTypeRemote);
  // With the address empty the text uses HOST, and with port 0 it uses SERVICE in place of PORT.
  store->SetAddress(u"");
  store->SetHostName(u"files.example");
  store->SetPort(0);
  store->SetService(u"zdb");
  store->SetSignature(u"QRS_WATERMARK");  // the default in other letters: no clause
  store->SetEncrypted(true);
  store->SetEncryptionPassword(u"other");
  store->SetCompression(9);
  store->SetTimeout(30);
  store->SetPingInterval(15);
  // The line breaks at the end are dropped from the text, but the two spaces before them stay.
  store->SetDescription(u"Backups  \r\n\r\n");
  const String full = store->GetCreateSQL(false, false, false);
  EXPECT_EQ(full,
            u"CREATE STORE \"S\" AS\r\nREMOTE HOST 'files.example'\r\nSERVICE 'zdb'\r\nUSER \"\"\r\nPASSWORD ''\r\n"
            u"STORE \"\"\r\nENCRYPTED\r\nENCRYPTION PASSWORD 'other'\r\nCOMPRESSION 9\r\nTIMEOUT 30\r\nPING 15\r\n"
            u"DESCRIPTION 'Backups  '");
  // The service and the encryption password are blanked too, while plain settings such as the
  // compression keep their values.
  const String restricted = store->GetCreateSQL(false, false, true);
  EXPECT_NE(restricted.find(u"SERVICE ''"), String::npos);
  EXPECT_NE(restricted.find(u"ENCRYPTION PASSWORD ''"), String::npos);
  EXPECT_NE(restricted.find(u"COMPRESSION 9"), String::npos);
  store->SetPing(false);
  // An interval of 30 differs from the default of 60 and would give a PING clause, but none is
  // written while ping is off.
  store->SetPingInterval(30);
  EXPECT_EQ(store->GetCreateSQL(false, false, false).find(u"PING"), String::npos);

  TZDBStore* local = NewStore(config, u"L", StoreTypeLocal);
  local->SetPath(u"/backups/o'neil");
  // A local store writes its path and none of the remote clauses. The path is quoted like other
  // literals and is blanked in the restricted form.
  EXPECT_EQ(local->GetCreateSQL(false, false, false), u"CREATE STORE \"L\" AS\r\nLOCAL PATH '/backups/o''neil'");
  EXPECT_EQ(local->GetCreateSQL(false, false, true), u"CREATE STORE \"L\" AS\r\nLOCAL PATH ''");
}

TEST(StoreSQL, OnlyAdministratorsSeeTheSecrets) {
  TZDBConfig config;
  TZDBStore* store = NewStore(config, u"Cloud", StoreTypeRemote);
  store->SetPassword(u"hidden");
  auto user = std::make_unique<TZDBUser>(&config);
  user->SetName(u"Clerk");
  TZDBUser* clerk = config.GetUsers().AddOwned(std::move(user));
  EXPECT_TRUE(store->SecretsVisibleTo(config.GetAdminUser()));
  EXPECT_FALSE(store->SecretsVisibleTo(clerk));
  // Without a user the secrets stay hidden.
  EXPECT_FALSE(store->SecretsVisibleTo(nullptr));
  EXPECT_NE(store->GetCreateSQLFor(config.GetAdminUser()).find(u"'hidden'"), String::npos);
  // The search leaves out the quotes, so the password must not appear anywhere in the clerk's
  // text.
  EXPECT_EQ(store->GetCreateSQLFor(clerk).find(u"hidden"), String::npos);
}

TEST(StoreFields, DefaultsWritersAndComparisons) {
  TZDBConfig config;
  TZDBStore* store = NewStore(config, u"S", StoreTypeRemote);
  EXPECT_EQ(store->GetAddress(), u"127.0.0.1");
  EXPECT_EQ(store->GetPort(), 12010);
  EXPECT_EQ(store->GetSignature(), u"qrs_watermark");
  EXPECT_EQ(store->GetEncryptionPassword(), u"quillframes");
  EXPECT_EQ(store->GetCompression(), 6);
  EXPECT_EQ(store->GetTimeout(), 180);
  EXPECT_TRUE(store->GetPing());
  EXPECT_EQ(store->GetPingInterval(), 60);
  // This constructor gets no user and sets no defaults, so the fields stay blank until Load fills
  // them.
  TZDBStore loaded(&config);
  EXPECT_EQ(loaded.GetPort(), 0);
  EXPECT_EQ(loaded.GetAddress(), u"");

  store->SetAddress(u"Host.Example");
  // The flag is cleared first so that the check below reflects the next call alone.
  config.SetModified(false);
  // The address is compared without regard to case or trailing spaces. This counts as the same
  // value, so the old spelling stays and nothing is marked as modified.
  store->SetAddress(u"HOST.EXAMPLE ");
  EXPECT_EQ(store->GetAddress(), u"Host.Example");
  EXPECT_FALSE(config.GetModified());
  store->SetPath(u"/a");
  config.SetModified(false);
  // Paths are compared exactly, so a change of case alone is a real change.
  store->SetPath(u"/A");
  EXPECT_EQ(store->GetPath(), u"/A");
  EXPECT_TRUE(config.GetModified());
}

TEST(StoreStream, RoundTripKeepsEveryFieldAssignLeavesTheLockSlot) {
  TZDBConfig config;
  TZDBStore* store = NewStore(config, u"S", StoreTypeRemote);
  store->SetPath(u"/p");
  store->SetInMemory(true);
  store->SetHostName(u"h");
  store->SetService(u"svc");
  store->SetEncrypted(true);
  store->SetUserName(u"u");
  store->SetPassword(u"pw");
  store->SetRemoteStore(u"r");
  store->SetLockSlot(9);
  TZDBMemoryStream stream(csUnicode);
  store->Save(stream, false);
  stream.SetPosition(0);
  TZDBStore copy(&config);
  copy.Load(stream);
  // Load must read just as much as Save wrote. A field missing on either side would leave the
  // position short of the end or shift the fields after it.
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_EQ(SaveOf(copy), SaveOf(*store));
  EXPECT_EQ(copy.GetLockSlot(), 9);
  // Slots count from one and lie 4096 apart, so slot 9 is 8 steps past the first: 33566722 + 32768
  // = 33599490.
  EXPECT_EQ(copy.GetLockOffset(ltExclusive), 33566722 + 8 * 4096);
  TZDBStore assigned(&config, config.GetAdminUser());
  assigned.Assign(*store, false);
  // Assign copies the definition, including the password, but not the lock slot, which would
  // otherwise give two stores the same lock position.
  EXPECT_EQ(assigned.GetLockSlot(), 0);
  EXPECT_EQ(assigned.GetPassword(), u"pw");
  EXPECT_EQ(assigned.GetService(), u"svc");
  // The checksum form carries the same store fields.
  EXPECT_EQ(SaveOf(*store, true).size(), SaveOf(copy, true).size());
}

TEST(StoreTables, LayoutsAsData) {
  TZDBInfoTableDef stores;
  TZDBStores::BuildTable(csUnicode, stores);
  EXPECT_EQ(stores.Columns.size(), 21u);
  // Collecting the exact-match character columns by name makes the test fail both when one is lost
  // and when another is added.
  std::vector<std::u16string> caseSensitive;
  for (const auto& column : stores.Columns)
    if (!column.IgnoreCase && column.DataType == 1) caseSensitive.push_back(column.Name);
  EXPECT_EQ(caseSensitive, (std::vector<std::u16string>{u"Password", u"Signature", u"EncryptionPassword"}));
  TZDBInfoTableDef files;
  TZDBStoreFiles::BuildTable(csAnsi, files);
  EXPECT_EQ(files.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}, {u"CreatedOn", 2}, {u"ModifiedOn", 3}}));
  EXPECT_EQ(files.Columns[3].DataType, 7);
  EXPECT_EQ(TZDBStorePrivileges::GetTableName(), u"StorePrivileges");
}

}  // namespace
}  // namespace zdbtest

// Database definitions: CREATE and DROP texts, the stream form with its version gates, the grants of
// a database, the catalog events around reference checks, locks passed to the default schema, tables.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"

namespace zdbtest {
namespace {

// The list takes ownership through std::move, so the returned pointer is borrowed and stays usable
// only while Config keeps the database. The Administrator passed here is the owner that the tests
// below look for.
TZDBDatabaseContainer* NewDatabase(TZDBConfig& Config, StringView Name) {
  auto database = Config.GetDatabases().GetNewObject(Config.GetAdminUser());
  database->SetName(Name);
  return static_cast<TZDBDatabaseContainer*>(Config.GetDatabases().AddOwned(std::move(database)));
}

TEST(DatabaseSQL, CreateTextLines) {
  TZDBConfig config;
  TZDBDatabaseContainer* kiwi = NewDatabase(config, u"DBKIWI");
  kiwi->SetPath(u"/srv/data/o'brien");
  EXPECT_EQ(kiwi->GetCreateSQL(false, false, false),
            u"CREATE DATABASE \"DBKIWI\"\r\nPATH '/srv/data/o''brien'\r\nUNENCRYPTED CATALOG");
  // With the third argument true the path is written as an empty literal although the database
  // still holds one; the PATH line itself stays.
  EXPECT_EQ(kiwi->GetCreateSQL(false, false, true), u"CREATE DATABASE \"DBKIWI\"\r\nPATH ''\r\nUNENCRYPTED CATALOG");
  kiwi->SetEncryptedCatalog(true);
  kiwi->SetInMemory(true);
  // The trailing blank goes first and then both line-break pairs, so the text shows 'Fruit' alone.
  kiwi->SetDescription(u"Fruit\r\n\r\n ");
  kiwi->SetAttributes(u"x=1");
  kiwi->SetName(u"Say \"hi\"");
  // IN MEMORY takes the place of the PATH line, even though the path set earlier was not cleared.
  EXPECT_EQ(kiwi->GetCreateSQL(false, false, false),
            u"CREATE DATABASE \"Say \"\"hi\"\"\"\r\nIN MEMORY\r\nENCRYPTED CATALOG\r\nDESCRIPTION 'Fruit'\r\nATTRIBUTES 'x=1'");
  EXPECT_EQ(kiwi->GetDropSQL(false, false), u"DROP DATABASE \"Say \"\"hi\"\"\"");
  EXPECT_EQ(kiwi->GetParentName(), u"");
}

// The first half saves and reloads in the current form; the second lays out a 1.05 stream by hand,
// because Load decides which fields to expect from the version held by the configuration.
TEST(DatabaseStream, RoundTripAndVersionGates) {
  TZDBConfig config;
  TZDBDatabaseContainer* sales = NewDatabase(config, u"Sales");
  sales->SetPath(u"/data");
  sales->SetEncryptedCatalog(true);
  sales->SetDefaultCollation(1033 | (1 << 20));
  sales->SetMaxSessionCount(10);
  sales->GrantDefaultPrivileges();
  TZDBMemoryStream stream(csUnicode);
  sales->Save(stream, false);
  stream.SetPosition(0);
  TZDBDatabaseContainer copy(&config);
  copy.Load(stream);
  // Ending exactly at the size shows that Load consumed what Save wrote; leftover bytes would mean
  // that the two disagree on a field or a version gate.
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_TRUE(copy.Compare(*sales, true));
  EXPECT_EQ(copy.GetPath(), u"/data");
  EXPECT_TRUE(copy.GetEncryptedCatalog());
  EXPECT_EQ(copy.GetDefaultCollation(), 1033 | (1 << 20));
  EXPECT_EQ(copy.GetMaxSessionCount(), 10);
  EXPECT_EQ(copy.GetOwnerName(), u"Administrator");
  EXPECT_EQ(copy.GetPrivileges().GetCount(), sales->GetPrivileges().GetCount());

  // 1.05: owner by ID, no attributes, no EncryptedCatalog, no DefaultCollation.
  config.SetVersion(Currency::FromRaw(10500));
  TZDBMemoryStream old(csUnicode);
  old.WriteInteger(60);
  old.WriteString(u"Old");
  old.WriteString(u"");
  old.WriteBoolean(false);
  old.WriteBoolean(false);
  // The owner goes in as an ID here, and Load has to turn it back into the name Administrator
  // checked at the end.
  old.WriteInteger(config.GetAdminUser()->GetID());
  old.WriteInteger(0);
  old.WriteString(u"/old");
  old.WriteBoolean(false);
  old.WriteInteger(4096);
  old.SetPosition(0);
  TZDBDatabaseContainer older(&config);
  older.Load(old);
  // The stream holds no bytes for the gated fields, so trying to read one would shift the later
  // values or run past the end.
  EXPECT_EQ(old.GetPosition(), old.GetSize());
  EXPECT_FALSE(older.GetEncryptedCatalog());
  EXPECT_EQ(older.GetDefaultCollation(), 0);
  EXPECT_EQ(older.GetOwnerName(), u"Administrator");
}

// Granting all yields number 0 plus 4 to 9, seven entries; the restricted grant yields number 0
// alone.
TEST(DatabaseGrants, AllIsSelectAndCreateToRestoreRestrictedIsSelect) {
  TZDBConfig config;
  TZDBDatabaseContainer* sales = NewDatabase(config, u"Sales");
  sales->GrantAllPrivileges(config.GetSystemUser(), config.GetAdminUser());
  sales->GrantRestrictedPrivileges(config.GetSystemUser(), config.GetPublicRole());
  std::vector<std::pair<std::u16string, int32_t>> entries;
  for (int32_t i = 0; i < sales->GetPrivileges().GetCount(); ++i)
    entries.emplace_back(sales->GetPrivileges().GetPrivilege(i)->GetGrantedToName(),
                         sales->GetPrivileges().GetPrivilege(i)->GetNumber());
  EXPECT_EQ(entries, (std::vector<std::pair<std::u16string, int32_t>>{
                         {u"Administrator", 0}, {u"Administrator", 4}, {u"Administrator", 5}, {u"Administrator", 6},
                         {u"Administrator", 7}, {u"Administrator", 8}, {u"Administrator", 9}, {u"Public", 0}}));
}

// The handlers only record the calls and read nothing, so the check still finds the catalog unread
// and raises error 100.
TEST(DatabaseCatalogEvents, ReadAroundChecksAndTheCatalogNotReadError) {
  TZDBConfig config;
  TZDBDatabaseContainer* sales = NewDatabase(config, u"Sales");
  std::vector<std::string> events;
  config.OnBeginReadCatalog = [&](TZDBDatabaseContainer* d) { events.push_back("begin " + Utf8(d->GetName())); };
  config.OnEndReadCatalog = [&](TZDBDatabaseContainer* d) { events.push_back("end " + Utf8(d->GetName())); };
  try {
    sales->CheckReference(config.GetAdminUser());
    ADD_FAILURE();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 100);
    EXPECT_EQ(e.GetErrorMsg(), u"There is an error in the metadata for the database Sales (The catalog was not read properly)");
  }
  // The end event arrives although the check raised, so a handler that opens something at begin
  // gets its chance to close it.
  EXPECT_EQ(events, (std::vector<std::string>{"begin Sales", "end Sales"}));
  // The owner is found before the catalog is needed.
  EXPECT_EQ(config.GetAdminUser()->GetDependencies().GetCount(), 1);

  // A rename goes on when the catalog cannot be updated, and the update is cancelled.
  int32_t cancelled = 0;
  config.OnCancelUpdateCatalog = [&](TZDBDatabaseContainer*) { ++cancelled; };
  sales->RenameReference(config.GetAdminUser(), u"Boss");
  EXPECT_EQ(sales->GetOwnerName(), u"Boss");
  EXPECT_EQ(cancelled, 1);
}

// Lock state, transaction lock count and transaction state are three separate things, and each has
// to be passed on to the default schema both when taken and when released.
TEST(DatabaseLocks, DefaultSchemaFollows) {
  TZDBConfig config;
  TZDBDatabaseContainer* sales = NewDatabase(config, u"Sales");
  TZDBPrivilegedConfigObject schema(&config);
  sales->SetDefaultSchema(&schema);
  sales->Lock(ltWrite);
  sales->IncTransactionLockCount();
  sales->StartTransaction();
  EXPECT_EQ(schema.GetLockState(), static_cast<uint32_t>(lsWriteLocked));
  EXPECT_EQ(schema.GetTransactionLockCount(), 1);
  EXPECT_EQ(schema.GetObjectState(), static_cast<uint32_t>(osInTransaction));
  sales->Unlock(ltWrite);
  sales->DecTransactionLockCount();
  sales->EndTransaction();
  EXPECT_EQ(schema.GetLockState(), 0u);
  EXPECT_EQ(sales->GetLockState(), 0u);
  EXPECT_EQ(schema.GetObjectState(), 0u);
  // 16777216 is 4096 * 4096: the database's read lock spans one range of 4096 for each of the 4096
  // table slots.
  EXPECT_EQ(sales->GetLockRange(ltRead), 16777216);
}

TEST(DatabaseTables, LayoutsAsData) {
  TZDBInfoTableDef databases;
  TZDBDatabaseContainers::BuildTable(csUnicode, databases);
  std::vector<std::u16string> names;
  for (const auto& column : databases.Columns) names.push_back(column.Name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Name", u"Description", u"Attributes", u"Path", u"InMemory",
                                                u"EncryptedCatalog", u"DefaultCollation", u"CatalogCharacterSet",
                                                u"CatalogVersion", u"CreateSQL", u"DropSQL"}));
  // Positions count from 0 in the list just compared: 8 is CatalogVersion and 3 is Path. Inserting
  // a column ahead of them means moving these indexes.
  EXPECT_EQ(databases.Columns[8].DataType, 9);
  EXPECT_EQ(databases.Columns[8].Scale, 2);
  EXPECT_EQ(databases.Columns[3].Length, 255);
  TZDBInfoTableDef privileges;
  TZDBDatabasePrivileges::BuildTable(csAnsi, privileges);
  EXPECT_EQ(privileges.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}, {u"GrantedTo", 3}}));
  EXPECT_EQ(TZDBDatabasePrivileges::GetTableName(), u"DatabasePrivileges");
}

}  // namespace
}  // namespace zdbtest

// A database's lock and catalog files: the database folder, where the files lie on disk and in
// memory, the session's lock slot, the schema file managers, and the catalog's keys.

#include <cstring>

#include "storage_test_util.h"

namespace zdb::storagetest {
namespace {

class CatalogManagersTest : public StorageTest {
 protected:
  // A database entry of the session's configuration (not added to it: the tests only name files).
  TZDBDatabaseContainer& NewDatabase(TStorageTestSession& Session, StringView Name, StringView DatabasePath) {
    auto database = std::make_unique<TZDBDatabaseContainer>(&Session.GetConfig());
    database->SetName(Name);
    database->SetPath(DatabasePath);
    databases_.push_back(std::move(database));
    return *databases_.back();
  }

  std::vector<std::unique_ptr<TZDBDatabaseContainer>> databases_;
};

TEST_F(CatalogManagersTest, TheDatabaseFolderLiesUnderTheConfigurationFolderWhenRelative) {
  struct TCase {
    String DatabasePath;
    String Expected;
  };
  const String config = FromUtf8(dir_);
  const TCase cases[] = {
      {u"", config + u"/"},
      {u"Data/Sales", config + u"/Data/Sales"},
      {u"/srv/sales", u"/srv/sales"},
      {u"/", u"/"},
  };
  auto session = NewSession();
  session->OpenConfiguration();
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.DatabasePath));
    TTestDatabaseManager db(*session, NewDatabase(*session, u"Sales", c.DatabasePath), engine_->GetOSFileManager());
    EXPECT_EQ(db.GetDatabasePath(), c.Expected);
    const String folder = AddTrailingBackslash(c.Expected);
    EXPECT_EQ(db.GetDatabaseLockManager().GetFullFileName(), folder + u"ZDBDatabase.ZDBLck");
    EXPECT_EQ(db.GetCatalogManager().GetFullFileName(), folder + u"ZDBDatabase.ZDBCat");
    EXPECT_EQ(db.GetCatalogManager().GetFullBackupCopyFileName(), folder + u"ZDBDatabase.ZDBCat.Old");
  }
}

TEST_F(CatalogManagersTest, InMemoryDatabasesAreNamedByDatabaseAndWithIsolationBySession) {
  auto first = NewSession();
  first->OpenConfiguration(u"P", u"S1");
  auto second = NewSession();
  second->OpenConfiguration(u"P", u"S2");
  TZDBFileManager& memory = engine_->GetMemoryDatabaseFileManager();
  for (bool isolated : {true, false}) {
    SCOPED_TRACE(isolated);
    TZDBDatabaseContainer& one = NewDatabase(*first, u"Sales", u"Data");
    one.SetSessionIsolation(isolated);
    TZDBDatabaseContainer& two = NewDatabase(*second, u"Sales", u"Data");
    two.SetSessionIsolation(isolated);
    TTestDatabaseManager a(*first, one, memory);
    TTestDatabaseManager b(*second, two, memory);
    const String prefixA = isolated ? u"P/" + IntToText(first->GetHandle()) + u"/S1/" : u"";
    EXPECT_EQ(a.GetDatabaseLockManager().GetFullFileName(), prefixA + u"Sales/ZDBDatabase.ZDBLck");
    EXPECT_EQ(a.GetCatalogManager().GetFullFileName(), prefixA + u"Sales/ZDBDatabase.ZDBCat");
    // The backup copy keeps the disk rule (a memory file manager makes none).
    EXPECT_EQ(a.GetCatalogManager().GetFullBackupCopyFileName(), FromUtf8(dir_) + u"/Data/ZDBDatabase.ZDBCat.Old");

    a.OpenFiles();
    a.GetCatalogManager().BeginUpdate();
    a.Catalog().Add(u"orders");
    a.GetCatalogManager().EndUpdate();
    b.OpenFiles();
    EXPECT_EQ(b.Catalog().Texts.size(), isolated ? 0u : 1u);
    EXPECT_EQ(a.GetCatalogManager().GetFullFileName() == b.GetCatalogManager().GetFullFileName(), !isolated);
    EXPECT_FALSE(memory.FileExists(a.GetCatalogManager().GetFullBackupCopyFileName(), false));
    b.GetCatalogManager().Drop();
    a.GetCatalogManager().Drop();
    b.CloseFiles();
    a.CloseFiles();
  }
}

TEST_F(CatalogManagersTest, ADatabaseUsesTheSessionsSlotUnlessTheConfigurationIsSharedInMemory) {
  struct TCase {
    bool Memory;
    bool Isolated;
    bool SameSlot;
  };
  for (const TCase& c : {TCase{false, false, true}, TCase{true, true, true}, TCase{true, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.Memory << c.Isolated);
    engine_->GetSettings().SetConfigMemory(c.Memory);
    engine_->GetSettings().SetConfigMemorySessionIsolation(c.Isolated);
    auto blocker = NewSession();  // takes slot 1 of the configuration lock file
    blocker->OpenConfiguration(u"P", u"B");
    auto session = NewSession();
    session->OpenConfiguration(u"P", u"S");
    const int32_t slot = session->GetConfigLockManager().GetSessionLockSlot();
    ASSERT_GT(slot, 0);
    TTestDatabaseManager db(*session, NewDatabase(*session, u"Sales", u"Sales"), engine_->GetOSFileManager());
    EXPECT_EQ(db.GetDatabaseLockManager().GetSessionLockSlot(), c.SameSlot ? slot : 0);
    db.OpenFiles();
    EXPECT_EQ(db.GetDatabaseLockManager().GetSessionLockSlot(), c.SameSlot ? slot : 1);
    db.CloseFiles();
    db.GetDatabaseLockManager().AssignSessionLockSlot();
    EXPECT_EQ(db.GetDatabaseLockManager().GetSessionLockSlot(), c.SameSlot ? slot : 0);
  }
}

TEST_F(CatalogManagersTest, SchemasSelectTheirFileManager) {
  auto session = NewSession();
  session->OpenConfiguration();
  TZDBFileManager& own = engine_->GetOSFileManager();
  TTestDatabaseManager db(*session, NewDatabase(*session, u"Sales", u"Sales"), own);
  TZDBFileManager* information =
      &engine_->GetFileManagerForDatabase(*session->GetConfig().GetConfigDatabase(), false);
  struct TCase {
    String Schema;
    TZDBFileManager* Expected;
  };
  const TCase cases[] = {
      {u"", &own},          {u"Default", &own},          {u"default", &own},    {u"DEFAULT   ", &own},
      {u"Information", information}, {u"information ", information}, {u"Info", nullptr}, {u"Other", nullptr},
  };
  EXPECT_NE(information, &own);
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Schema));
    EXPECT_EQ(db.GetSchemaFileManager(c.Schema), c.Expected);
  }
}

TEST_F(CatalogManagersTest, TheCatalogIsEncipheredOnlyWhenTheDatabaseAsks) {
  auto session = NewSession();
  session->GetSettings().SetSignature(u"ours");
  session->GetSettings().SetEncryptionPassword(u"a secret of ours");
  session->OpenConfiguration();
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TZDBDatabaseContainer& database = NewDatabase(*session, u"Sales", encrypted ? u"Secret" : u"Plain");
    database.SetEncryptedCatalog(encrypted);
    {
      TTestDatabaseManager db(*session, database, engine_->GetOSFileManager());
      db.OpenFiles();
      db.GetCatalogManager().BeginUpdate();
      db.Catalog().Add(u"Zebedee");
      db.GetCatalogManager().EndUpdate();
      db.CloseFiles();
    }
    const std::string file = ReadDiskFile(encrypted ? "Secret/ZDBDatabase.ZDBCat" : "Plain/ZDBDatabase.ZDBCat");
    const std::string text("Z\0e\0b\0e\0d\0e\0e\0", 14);
    EXPECT_EQ(file.find(text) != std::string::npos, !encrypted);
    if (!encrypted) {
      EXPECT_EQ(file[20], 0);
      EXPECT_EQ(file.substr(21, 16), std::string(16, '\0'));  // no key in a plain file
    }
    TTestDatabaseManager again(*session, database, engine_->GetOSFileManager());
    again.OpenFiles();
    ASSERT_EQ(again.Catalog().Texts.size(), 1u);
    EXPECT_EQ(again.Catalog().Texts[0], u"Zebedee");
    again.CloseFiles();

    // The same file where the database says otherwise is refused.
    database.SetEncryptedCatalog(!encrypted);
    TTestDatabaseManager wrong(*session, database, engine_->GetOSFileManager());
    const EZDBException e = EngineError([&] { wrong.OpenFiles(); });
    EXPECT_EQ(e.GetErrorCode(), 100);
    EXPECT_EQ(e.GetErrorMsg(), u"There is an error in the metadata for the catalog Sales (" +
                                   String(ZDB_DETAIL_ENCRYPTION_STATUS) + u")");
    wrong.CloseFiles();
    database.SetEncryptedCatalog(encrypted);
  }
}

TEST_F(CatalogManagersTest, CatalogRefusalsFollowTheirOrder) {
  struct TCase {
    const char* Name;
    int32_t ReaderCharacterSet;
    String ReaderSignature;
    const char16_t* Refusal;
  };
  const TCase cases[] = {
      {"character set", 0, u"ours", ZDB_DETAIL_CHARACTER_SET},
      {"signature", 1, u"theirs", ZDB_DETAIL_SIGNATURE},
      {"both: the character set is named first", 0, u"theirs", ZDB_DETAIL_CHARACTER_SET},
  };
  {
    auto writer = NewSession();
    writer->GetSettings().SetSignature(u"ours");
    writer->OpenConfiguration();
    TTestDatabaseManager db(*writer, NewDatabase(*writer, u"Sales", u"Sales"), engine_->GetOSFileManager());
    db.OpenFiles();
    db.CloseFiles();
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto reader = NewSession();
    // The reader's own configuration lies in memory: only the catalog file is shared.
    reader->GetSettings().SetConfigMemory(true);
    reader->GetSettings().SetConfigMemorySessionIsolation(true);
    reader->GetSettings().SetSignature(c.ReaderSignature);
    reader->GetSettings().SetCharacterSet(c.ReaderCharacterSet);
    reader->OpenConfiguration(u"P", FromUtf8(c.Name));
    TTestDatabaseManager db(*reader, NewDatabase(*reader, u"Sales", u"Sales"), engine_->GetOSFileManager());
    const EZDBException e = EngineError([&] { db.OpenFiles(); });
    EXPECT_EQ(e.GetErrorCode(), 100);
    EXPECT_EQ(e.GetErrorMsg(), u"There is an error in the metadata for the catalog Sales (" + String(c.Refusal) + u")");
    db.CloseFiles();
  }
}

TEST_F(CatalogManagersTest, AnotherSessionsCatalogUpdateIsLoadedThroughTheDatabaseLockFile) {
  auto first = NewSession();
  first->OpenConfiguration(u"P", u"S1");
  auto second = NewSession();
  second->OpenConfiguration(u"P", u"S2");
  TTestDatabaseManager a(*first, NewDatabase(*first, u"Sales", u"Sales"), engine_->GetOSFileManager());
  TTestDatabaseManager b(*second, NewDatabase(*second, u"Sales", u"Sales"), engine_->GetOSFileManager());
  a.OpenFiles();
  b.OpenFiles();
  a.GetCatalogManager().BeginUpdate();
  a.Catalog().Add(u"orders");
  EXPECT_NE(a.GetCatalog().GetLockState() & lsTransactionLocked, 0u);
  a.GetCatalogManager().EndUpdate();
  EXPECT_TRUE(b.Catalog().Texts.empty());
  b.GetCatalogManager().BeginRead();
  EXPECT_EQ(b.Catalog().Texts, std::vector<String>{u"orders"});
  b.GetCatalogManager().EndRead();
  b.CloseFiles();
  a.CloseFiles();
}

TEST_F(CatalogManagersTest, AFileThatLoadsButDoesNotValidateLeavesTheCatalogAsItWas) {
  auto first = NewSession();
  first->OpenConfiguration(u"P", u"S1");
  auto second = NewSession();
  second->OpenConfiguration(u"P", u"S2");
  TTestDatabaseManager a(*first, NewDatabase(*first, u"Sales", u"Sales"), engine_->GetOSFileManager());
  TTestDatabaseManager b(*second, NewDatabase(*second, u"Sales", u"Sales"), engine_->GetOSFileManager());
  a.OpenFiles();
  a.GetCatalogManager().BeginUpdate();
  a.Catalog().Add(u"orders");
  a.GetCatalogManager().EndUpdate();
  b.OpenFiles();
  const int32_t counter = b.GetCatalogManager().GetUpdateCounter();
  a.GetCatalogManager().BeginUpdate();
  a.Catalog().Add(u"invalid");
  a.GetCatalogManager().EndUpdate();

  const EZDBException e = EngineError([&] { b.GetCatalogManager().BeginRead(); });
  EXPECT_EQ(e.GetErrorCode(), 100);
  EXPECT_EQ(b.Catalog().Texts, std::vector<String>{u"orders"});
  EXPECT_EQ(b.GetCatalogManager().GetUpdateCounter(), counter);
  EXPECT_EQ(b.GetCatalog().GetLockState() & lsReadLocked, 0u);
  b.CloseFiles();
  a.CloseFiles();
}

}  // namespace
}  // namespace zdb::storagetest

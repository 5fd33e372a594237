// The configuration-file container: layout, updates and backup copies, reloads between sessions and
// processes, refusals of foreign or damaged files, and what a writer that dies half-way leaves and how the next reader puts it back.

#include <cerrno>
#include <cstring>

#include "engine/foundation/zdbcommon_crc32.h"
#include "storage_test_util.h"

namespace zdb::storagetest {
namespace {

int32_t IntAt(const std::string& Bytes, size_t Offset) {
  int32_t value = 0;
  std::memcpy(&value, Bytes.data() + Offset, 4);
  return value;
}

// The 56 header bytes of a configuration file, deciphered with the default password's key.
std::string ConfigHeader(const std::string& File, StringView Password = ZDB_DEFAULT_ENCRYPTION_PASSWORD) {
  TZDBMemoryStream stream(1);
  stream.Write(File.data(), 56);
  stream.InitEncryption(EngineDigestOf(Password, 1));
  stream.SetPosition(0);
  stream.Decrypt(56);
  return std::string(reinterpret_cast<const char*>(stream.GetMemory()), 56);
}

using ConfigFileTest = StorageTest;

TEST_F(ConfigFileTest, ANewFileHoldsItsHeaderAndThePaddedImageWithCounterOne) {
  auto session = NewSession();
  session->OpenConfiguration();
  const std::string file = ReadDiskFile("ZDBConfig.ZDBCfg");
  ASSERT_GT(file.size(), 56u);
  const std::string header = ConfigHeader(file);
  const TZDBDigest& signature = session->GetSettings().GetSignatureDigest();
  EXPECT_EQ(header.substr(0, 16), std::string(signature.GetAsBytes().begin(), signature.GetAsBytes().end()));
  EXPECT_EQ(IntAt(header, 16), 1);   // Unicode
  EXPECT_EQ(header[20], 1);          // enciphered
  const TZDBDigest& password = session->GetSettings().GetEncryptionPasswordDigest();
  EXPECT_EQ(header.substr(21, 16), std::string(password.GetAsBytes().begin(), password.GetAsBytes().end()));
  EXPECT_EQ(IntAt(header, 37), 1);   // counter after the first write
  const int32_t objectSize = IntAt(header, 45);
  EXPECT_EQ(objectSize % 8, 0);
  EXPECT_EQ(file.size(), 56u + static_cast<size_t>(objectSize));
  EXPECT_EQ(static_cast<uint32_t>(IntAt(header, 49)), CRC32(file.data() + 56, static_cast<size_t>(objectSize)));
  EXPECT_EQ(header.substr(53, 3), "ZC1");
  EXPECT_EQ(session->GetConfigManager().GetUpdateCounter(), 1);
  EXPECT_FALSE(DiskFileExists("ZDBConfig.ZDBCfg.Old"));
}

TEST_F(ConfigFileTest, AnUpdateRaisesTheCounterAndTheBackupCopyHoldsThePreviousVersion) {
  auto session = NewSession();
  session->OpenConfiguration();
  TZDBConfigManager& manager = session->GetConfigManager();
  const std::string before = ReadDiskFile("ZDBConfig.ZDBCfg");
  manager.BeginUpdate();
  AddUser(session->GetConfig(), u"Bob");
  manager.EndUpdate();
  EXPECT_FALSE(manager.GetUpdating());
  EXPECT_EQ(manager.GetUpdateCounter(), 2);
  EXPECT_EQ(ReadDiskFile("ZDBConfig.ZDBCfg.Old"), before);
  EXPECT_NE(ReadDiskFile("ZDBConfig.ZDBCfg"), before);
  EXPECT_EQ(IntAt(ConfigHeader(ReadDiskFile("ZDBConfig.ZDBCfg")), 37), 2);
  EXPECT_EQ(session->GetConfig().GetLockState() & lsTransactionLocked, 0u);

  // A fresh session reads the new version whole.
  auto other = NewSession();
  other->OpenConfiguration(u"P", u"S2");
  EXPECT_TRUE(HasUser(other->GetConfig(), u"Bob"));
}

TEST_F(ConfigFileTest, UpdatesWithoutChangeWriteNothingAndDoNotNest) {
  auto session = NewSession();
  session->OpenConfiguration();
  TZDBConfigManager& manager = session->GetConfigManager();
  const std::string before = ReadDiskFile("ZDBConfig.ZDBCfg");
  manager.BeginUpdate();
  manager.EndUpdate();
  EXPECT_EQ(ReadDiskFile("ZDBConfig.ZDBCfg"), before);
  EXPECT_EQ(manager.GetUpdateCounter(), 1);
  EXPECT_FALSE(DiskFileExists("ZDBConfig.ZDBCfg.Old"));

  manager.BeginUpdate();
  manager.BeginUpdate();
  AddUser(session->GetConfig(), u"Bob");
  manager.EndUpdate();
  EXPECT_FALSE(manager.GetUpdating());
  EXPECT_EQ(session->GetConfig().GetTransactionLockCount(), 0);
  EXPECT_EQ(manager.GetUpdateCounter(), 2);
  manager.EndUpdate();  // nothing open any more
  EXPECT_EQ(manager.GetUpdateCounter(), 2);
}

TEST_F(ConfigFileTest, CancelUpdateReloadsTheFile) {
  auto session = NewSession();
  session->OpenConfiguration();
  TZDBConfigManager& manager = session->GetConfigManager();
  manager.BeginUpdate();
  AddUser(session->GetConfig(), u"Bob");
  manager.CancelUpdate();
  EXPECT_FALSE(manager.GetUpdating());
  EXPECT_FALSE(HasUser(session->GetConfig(), u"Bob"));
  EXPECT_EQ(session->GetConfig().GetLockState() & lsTransactionLocked, 0u);
}

TEST_F(ConfigFileTest, AnotherSessionsUpdateIsLoadedAtTheNextOutermostRead) {
  auto writer = NewSession();
  writer->OpenConfiguration(u"P", u"W");
  auto reader = NewSession();
  reader->OpenConfiguration(u"P", u"R");
  TZDBConfigManager& readerFile = reader->GetConfigManager();
  int loads = 0;
  readerFile.OnLoadConfigObject = [&](TZDBLockableConfigObject&) { ++loads; };

  // Two versions of the file: with Bob (2), with Bob and Carol (3).
  writer->GetConfigManager().BeginUpdate();
  AddUser(writer->GetConfig(), u"Bob");
  writer->GetConfigManager().EndUpdate();
  const std::string second = ReadDiskFile("ZDBConfig.ZDBCfg");
  writer->GetConfigManager().BeginUpdate();
  AddUser(writer->GetConfig(), u"Carol");
  writer->GetConfigManager().EndUpdate();
  const std::string third = ReadDiskFile("ZDBConfig.ZDBCfg");

  WriteDiskFile("ZDBConfig.ZDBCfg", second);
  readerFile.BeginRead();
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(HasUser(reader->GetConfig(), u"Bob"));
  EXPECT_FALSE(HasUser(reader->GetConfig(), u"Carol"));

  // The file changes under the outer read: a nested read does not look again.
  WriteDiskFile("ZDBConfig.ZDBCfg", third);
  readerFile.BeginRead();
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(HasUser(reader->GetConfig(), u"Carol"));
  readerFile.EndRead();
  readerFile.EndRead();
  EXPECT_EQ(reader->GetConfig().GetLockState() & lsReadLocked, 0u);

  readerFile.BeginRead();
  EXPECT_EQ(loads, 2);
  EXPECT_TRUE(HasUser(reader->GetConfig(), u"Carol"));
  readerFile.EndRead();

  // Unchanged: nothing is loaded.
  readerFile.BeginRead();
  readerFile.EndRead();
  EXPECT_EQ(loads, 2);
}

TEST_F(ConfigFileTest, AnUpdateInAnotherProcessIsLoadedAtTheNextRead) {
  auto session = NewSession();
  session->OpenConfiguration();
  const std::string dir = dir_;
  const int status = RunChild([dir] {
    TZDBEngineManager engine;
    engine.GetSettings().SetConfigPath(FromUtf8(dir));
    TStorageTestSession child(engine);
    child.OpenConfiguration(u"Child", u"S");
    child.GetConfigManager().BeginUpdate();
    AddUser(child.GetConfig(), u"FromChild");
    child.GetConfigManager().EndUpdate();
    return child.GetConfigManager().GetUpdateCounter() == 2 ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(HasUser(session->GetConfig(), u"FromChild"));
  session->GetConfigManager().BeginRead();
  EXPECT_TRUE(HasUser(session->GetConfig(), u"FromChild"));
  EXPECT_EQ(session->GetConfigManager().GetUpdateCounter(), 2);
  session->GetConfigManager().EndRead();

  // An update here starts from the other process's version.
  session->GetConfigManager().BeginUpdate();
  AddUser(session->GetConfig(), u"FromParent");
  session->GetConfigManager().EndUpdate();
  auto other = NewSession();
  other->OpenConfiguration(u"P", u"S2");
  EXPECT_TRUE(HasUser(other->GetConfig(), u"FromChild"));
  EXPECT_TRUE(HasUser(other->GetConfig(), u"FromParent"));
}

TEST_F(ConfigFileTest, AFailedWriteRestoresTheFileAndLeavesTheUpdateOpen) {
  THookFileSystem fs;
  TZDBOSFileManager files(&engine_->GetEnvironment(), fs);
  auto session = NewSession(&files);
  session->OpenConfiguration();
  TZDBConfigManager& manager = session->GetConfigManager();
  const std::string before = ReadDiskFile("ZDBConfig.ZDBCfg");
  manager.BeginUpdate();
  AddUser(session->GetConfig(), u"Bob");
  bool failed = false;
  fs.BeforeWrite = [&](int64_t Offset, int64_t) {
    if (Offset != 56 || failed) return 0;
    failed = true;
    return ENOSPC;
  };
  EXPECT_THROW(manager.EndUpdate(), std::exception);
  fs.BeforeWrite = nullptr;
  EXPECT_TRUE(manager.GetUpdating());
  EXPECT_EQ(ReadDiskFile("ZDBConfig.ZDBCfg"), before);
  EXPECT_FALSE(DiskFileExists("ZDBConfig.ZDBCfg.Old"));
  manager.CancelUpdate();
  EXPECT_FALSE(HasUser(session->GetConfig(), u"Bob"));
  EXPECT_FALSE(manager.GetUpdating());

  // The next update goes through.
  manager.BeginUpdate();
  AddUser(session->GetConfig(), u"Carol");
  manager.EndUpdate();
  auto other = NewSession();
  other->OpenConfiguration(u"P", u"S2");
  EXPECT_TRUE(HasUser(other->GetConfig(), u"Carol"));
}

TEST_F(ConfigFileTest, AFailedFirstWriteLeavesNoFileBehind) {
  THookFileSystem fs;
  TZDBOSFileManager files(&engine_->GetEnvironment(), fs);
  fs.BeforeWrite = [](int64_t Offset, int64_t) { return Offset == 0 ? ENOSPC : 0; };  // the header
  {
    auto session = NewSession(&files);
    EXPECT_THROW(session->OpenConfiguration(), std::exception);
    EXPECT_EQ(session->GetConfigManager().GetUpdateCounter(), 0);
  }
  EXPECT_FALSE(DiskFileExists("ZDBConfig.ZDBCfg"));
  fs.BeforeWrite = nullptr;
  auto session = NewSession(&files);
  session->OpenConfiguration();
  EXPECT_EQ(session->GetConfigManager().GetUpdateCounter(), 1);
}

// A writer killed at each moment of a write: the next open reads a whole version or refuses the
// file with error 100, and the backup copy always holds the version before.
TEST_F(ConfigFileTest, AWriterKilledMidWayLeavesAWholeVersionOrARefusal) {
  enum class TMoment { BeforeImage, BeforeHeader, BeforeFlush };
  struct TCase {
    TMoment Moment;
    bool NewVersionRead;  // else refused with 100
  };
  const TCase cases[] = {{TMoment::BeforeImage, false}, {TMoment::BeforeHeader, false}, {TMoment::BeforeFlush, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Moment));
    std::filesystem::remove(PathUtf8("ZDBConfig.ZDBCfg"));
    std::filesystem::remove(PathUtf8("ZDBConfig.ZDBCfg.Old"));
    {
      auto session = NewSession();
      session->OpenConfiguration();
      session->GetConfigManager().BeginUpdate();
      AddUser(session->GetConfig(), u"Before");
      session->GetConfigManager().EndUpdate();
    }
    const std::string previous = ReadDiskFile("ZDBConfig.ZDBCfg");
    const std::string dir = dir_;
    const int status = RunChild([dir, c] {
      THookFileSystem fs;
      TZDBEngineManager engine;
      engine.GetSettings().SetConfigPath(FromUtf8(dir));
      TZDBOSFileManager files(&engine.GetEnvironment(), fs);
      TStorageTestSession child(engine, &files);
      child.OpenConfiguration(u"Child", u"S");
      child.GetConfigManager().BeginUpdate();
      AddUser(child.GetConfig(), u"Killed");
      for (int i = 0; i < 40; ++i) AddUser(child.GetConfig(), FromUtf8("Padding" + std::to_string(i)));
      bool imageWritten = false;
      fs.BeforeWrite = [&](int64_t Offset, int64_t Count) {
        if (Offset == 56 && c.Moment == TMoment::BeforeImage) raise(SIGKILL);
        if (Offset == 56) imageWritten = true;
        if (Offset == 0 && Count == 56 && imageWritten && c.Moment == TMoment::BeforeHeader) raise(SIGKILL);
        return 0;
      };
      fs.BeforeFlush = [&] {
        if (imageWritten && c.Moment == TMoment::BeforeFlush) raise(SIGKILL);
        return 0;
      };
      child.GetConfigManager().EndUpdate();
      return 0;
    });
    ASSERT_EQ(status, 128 + SIGKILL);
    EXPECT_EQ(ReadDiskFile("ZDBConfig.ZDBCfg.Old"), previous);

    auto reader = NewSession();
    if (c.NewVersionRead) {
      reader->OpenConfiguration(u"P", u"R");
      EXPECT_TRUE(HasUser(reader->GetConfig(), u"Killed"));
      EXPECT_TRUE(HasUser(reader->GetConfig(), u"Padding39"));
    } else {
      // The next reader puts the previous version back from the backup copy.
      reader->OpenConfiguration(u"P", u"R");
      EXPECT_TRUE(HasUser(reader->GetConfig(), u"Before"));
      EXPECT_FALSE(HasUser(reader->GetConfig(), u"Killed"));
      EXPECT_EQ(ReadDiskFile("ZDBConfig.ZDBCfg"), previous);
      // And the file takes updates again.
      reader->GetConfigManager().BeginUpdate();
      AddUser(reader->GetConfig(), u"After");
      reader->GetConfigManager().EndUpdate();
      reader.reset();
      auto later = NewSession();
      later->OpenConfiguration(u"P", u"R2");
      EXPECT_TRUE(HasUser(later->GetConfig(), u"After"));
    }
  }
}

// Damage that no cut-short write explains (the header is not the one the backup copy holds) is
// refused: the copy would give back a version older than the last one written whole.
TEST_F(ConfigFileTest, DamageAfterAWholeWriteIsRefusedNotRolledBack) {
  {
    auto session = NewSession();
    session->OpenConfiguration();
    session->GetConfigManager().BeginUpdate();
    AddUser(session->GetConfig(), u"Bob");
    session->GetConfigManager().EndUpdate();
  }
  ASSERT_TRUE(std::filesystem::exists(PathUtf8("ZDBConfig.ZDBCfg.Old")));
  std::string damaged = ReadDiskFile("ZDBConfig.ZDBCfg");
  damaged[60] = static_cast<char>(damaged[60] ^ 0x20);
  WriteDiskFile("ZDBConfig.ZDBCfg", damaged);
  auto session = NewSession();
  EXPECT_EQ(EngineError([&] { session->OpenConfiguration(); }).GetErrorCode(), 100);
  EXPECT_EQ(ReadDiskFile("ZDBConfig.ZDBCfg"), damaged);
}

TEST_F(ConfigFileTest, AFileCutAtAnyByteIsRefused) {
  {
    auto session = NewSession();
    session->OpenConfiguration();
    session->GetConfigManager().BeginUpdate();
    AddUser(session->GetConfig(), u"Bob");
    session->GetConfigManager().EndUpdate();
  }
  const std::string whole = ReadDiskFile("ZDBConfig.ZDBCfg");
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    WriteDiskFile("ZDBConfig.ZDBCfg", whole.substr(0, length));
    auto session = NewSession();
    const EZDBException e = EngineError([&] { session->OpenConfiguration(); });
    EXPECT_EQ(e.GetErrorCode(), 100);
  }
  WriteDiskFile("ZDBConfig.ZDBCfg", whole);
  auto session = NewSession();
  session->OpenConfiguration();
  EXPECT_TRUE(HasUser(session->GetConfig(), u"Bob"));
}

TEST_F(ConfigFileTest, AnyChangedByteOfTheImageIsRefused) {
  {
    auto session = NewSession();
    session->OpenConfiguration();
  }
  const std::string whole = ReadDiskFile("ZDBConfig.ZDBCfg");
  for (size_t offset = 56; offset < whole.size(); ++offset) {
    SCOPED_TRACE(offset);
    std::string damaged = whole;
    damaged[offset] = static_cast<char>(damaged[offset] ^ 0x20);
    WriteDiskFile("ZDBConfig.ZDBCfg", damaged);
    auto session = NewSession();
    EXPECT_EQ(EngineError([&] { session->OpenConfiguration(); }).GetErrorCode(), 100);
  }
}

TEST_F(ConfigFileTest, AFileMarkedReadOnlyIsReadButNotUpdated) {
  {
    auto session = NewSession();
    session->OpenConfiguration();
  }
  ASSERT_EQ(::chmod(PathUtf8("ZDBConfig.ZDBCfg").c_str(), 0400), 0);
  auto session = NewSession();
  session->OpenConfiguration();
  EXPECT_TRUE(session->GetConfig().GetReadOnly());
  const EZDBException e = EngineError([&] { session->GetConfigManager().BeginUpdate(); });
  EXPECT_EQ(e.GetErrorCode(), 101);
  EXPECT_EQ(e.GetErrorMsg(), u"There was an error updating the configuration Config (The file is read-only)");
}

TEST_F(ConfigFileTest, AMemoryConfigurationMakesNoBackupCopy) {
  engine_->GetSettings().SetConfigMemory(true);
  auto session = NewSession();
  session->OpenConfiguration();
  TZDBFileManager& memory = session->FileManager();
  ASSERT_TRUE(memory.GetVirtualOnly());
  EXPECT_TRUE(memory.FileExists(u"ZDBConfig.ZDBCfg", false));
  session->GetConfigManager().BeginUpdate();
  AddUser(session->GetConfig(), u"Bob");
  session->GetConfigManager().EndUpdate();
  EXPECT_FALSE(memory.FileExists(u"ZDBConfig.ZDBCfg.Old", false));
  EXPECT_FALSE(DiskFileExists("ZDBConfig.ZDBCfg"));
  auto other = NewSession();
  other->OpenConfiguration(u"P", u"S2");
  EXPECT_TRUE(HasUser(other->GetConfig(), u"Bob"));
}

TEST_F(ConfigFileTest, DropKeepsABackupCopyAndRemovesTheFile) {
  auto session = NewSession();
  session->OpenConfiguration();
  const std::string before = ReadDiskFile("ZDBConfig.ZDBCfg");
  session->GetConfigManager().Drop();
  EXPECT_FALSE(session->GetConfigManager().GetOpened());
  EXPECT_FALSE(DiskFileExists("ZDBConfig.ZDBCfg"));
  EXPECT_EQ(ReadDiskFile("ZDBConfig.ZDBCfg.Old"), before);
  session->GetConfigManager().Drop();  // never raises
}

TEST_F(ConfigFileTest, FilesAreCreatedForTheirOwnerOnlyWhateverTheUmask) {
  const mode_t old = ::umask(0);
  {
    auto session = NewSession();
    session->OpenConfiguration();
    session->GetConfigManager().BeginUpdate();
    AddUser(session->GetConfig(), u"Bob");
    session->GetConfigManager().EndUpdate();
    TZDBDatabaseContainer& database = *session->GetConfig().GetConfigDatabase();
    TTestDatabaseManager db(*session, database, session->GetEngineManager().GetOSFileManager());
    database.SetPath(u"Sales");
    db.OpenFiles();
    db.GetCatalogManager().BeginUpdate();
    db.Catalog().Add(u"orders");
    db.GetCatalogManager().EndUpdate();
    db.CloseFiles();
  }
  ::umask(old);
  for (const char* name : {"ZDBConfig.ZDBCfg", "ZDBConfig.ZDBCfg.Old", "ZDBConfig.ZDBLck", "ZDBConfig.ZDBLog",
                           "Sales/ZDBDatabase.ZDBCat", "Sales/ZDBDatabase.ZDBCat.Old", "Sales/ZDBDatabase.ZDBLck"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(DiskFileExists(name));
    EXPECT_EQ(Mode(name), 0600u);
  }
}

}  // namespace
}  // namespace zdb::storagetest

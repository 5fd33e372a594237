// The session's configuration managers: where the three files lie, the keys and signature of the
// configuration file, the warnings about built-in secrets, and the session's own settings.

#include "storage_test_util.h"

namespace zdb::storagetest {
namespace {

using ConfigManagersTest = StorageTest;

// Each row sets the location settings on a new session and compares the paths its managers
// compute. The backup, lock and log names are checked against the folder taken from the same row,
// so one expected path covers four files.
TEST_F(ConfigManagersTest, FilesLieWhereTheSettingsSay) {
  struct TCase {
    const char* Name;
    bool Memory;
    bool Isolated;
    String ConfigPath;
    String Expected;  // "<h>" stands for the session's handle
  };
  const TCase cases[] = {
      {"disk", false, false, u"/data", u"/data/ZDBConfig.ZDBCfg"},
      {"disk, trailing separator", false, false, u"/data/", u"/data/ZDBConfig.ZDBCfg"},
      {"disk, blanks around", false, false, u"  /data  ", u"/data/ZDBConfig.ZDBCfg"},
      {"disk, no path", false, false, u"", u"ZDBConfig.ZDBCfg"},
      {"memory, isolated", true, true, u"/data", u"P/<h>/S1/ZDBConfig.ZDBCfg"},
      {"memory, shared", true, false, u"/data", u"ZDBConfig.ZDBCfg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto session = NewSession();
    TZDBLocalSessionEngineManagerSettings& settings = session->GetSettings();
    settings.SetConfigMemory(c.Memory);
    settings.SetConfigMemorySessionIsolation(c.Isolated);
    settings.SetConfigPath(c.ConfigPath);
    // The qualified name calls the base class's own Open and bypasses any override. The names
    // given here, P and S1, come back as folders in the isolated memory path.
    session->TZDBSessionManager::Open(u"P", u"S1", u"");
    session->PrepareConfiguration();
    String expected = c.Expected;
    // The handle exists only once the session does, so the table holds a three-character mark that
    // is replaced here. With handle 7, P/<h>/S1/ZDBConfig.ZDBCfg becomes P/7/S1/ZDBConfig.ZDBCfg.
    // Rows without the mark pass through unchanged.
    if (const size_t at = expected.find(u"<h>"); at != String::npos) {
      expected.replace(at, 3, IntToText(session->GetHandle()));
    }
    // Cutting the 16 characters of the file name keeps the trailing separator:
    // /data/ZDBConfig.ZDBCfg leaves /data/. With no path the folder is empty and the bare names
    // are expected.
    const String folder = expected.substr(0, expected.size() - String(u"ZDBConfig.ZDBCfg").size());
    EXPECT_EQ(session->GetConfigManager().GetFullFileName(), expected);
    // The backup appends .Old to the whole configuration file name, while the lock and log files
    // replace its extension.
    EXPECT_EQ(session->GetConfigManager().GetFullBackupCopyFileName(), folder + u"ZDBConfig.ZDBCfg.Old");
    EXPECT_EQ(session->GetConfigLockManager().GetFullFileName(), folder + u"ZDBConfig.ZDBLck");
    EXPECT_EQ(session->GetLogManager().GetFullFileName(), folder + u"ZDBConfig.ZDBLog");
    session->CloseConfiguration();
  }
}

TEST_F(ConfigManagersTest, IsolatedMemoryConfigurationsAreSeparateAndSharedOnesAreNot) {
  engine_->GetSettings().SetConfigMemory(true);
  for (bool isolated : {true, false}) {
    SCOPED_TRACE(isolated);
    // This must come before the sessions are made, because a session starts with its own copy of
    // the engine's settings.
    engine_->GetSettings().SetConfigMemorySessionIsolation(isolated);
    auto first = NewSession();
    auto second = NewSession();
    // Both sessions open with the same two names, so in the isolated round only the handle in the
    // path can keep them apart.
    first->OpenConfiguration(u"P", u"S1");
    first->GetConfigManager().BeginUpdate();
    AddUser(first->GetConfig(), u"Bob");
    first->GetConfigManager().EndUpdate();
    // The second session opens after the first has ended its update, so a shared configuration
    // must already show Bob and an isolated one must not.
    second->OpenConfiguration(u"P", u"S1");
    EXPECT_EQ(HasUser(second->GetConfig(), u"Bob"), !isolated);
    EXPECT_EQ(first->GetConfigManager().GetFullFileName() == second->GetConfigManager().GetFullFileName(), !isolated);
    EXPECT_FALSE(DiskFileExists("ZDBConfig.ZDBCfg"));
  }
}

TEST_F(ConfigManagersTest, TheConfigurationFileIsEncipheredEvenWithTheDefaultSettings) {
  auto session = NewSession();
  session->OpenConfiguration();
  session->GetConfigManager().BeginUpdate();
  AddUser(session->GetConfig(), u"Zebedee");
  session->GetConfigManager().EndUpdate();
  const std::string file = ReadDiskFile("ZDBConfig.ZDBCfg");
  // The length is given because the text contains zero bytes: seven letters of two bytes make 14.
  // Without it the string would end at the first zero and hold only Z.
  const std::string utf16("Z\0e\0b\0e\0d\0e\0e\0", 14);
  EXPECT_EQ(file.find(utf16), std::string::npos);
  EXPECT_EQ(file.find("Zebedee"), std::string::npos);
}

// Which session may read a configuration written by which, and the refusal's text.
TEST_F(ConfigManagersTest, SignaturesPasswordsAndCharacterSetsMustMatch) {
  struct TSecrets {
    String Signature;
    String Password;
    int32_t CharacterSet;
  };
  struct TCase {
    const char* Name;
    TSecrets Writer;
    TSecrets Reader;
    const char16_t* Refusal;  // null: read
  };
  const String builtIn = ZDB_ENGINE_SIGNATURE;
  const String password = ZDB_DEFAULT_ENCRYPTION_PASSWORD;
  // In each refused row writer and reader differ in a single setting, so the refusal has one
  // possible cause. A different character set is reported as a password error even though both
  // sides use the same password.
  const TCase cases[] = {
      {"same settings", {u"alpha", u"pw", 1}, {u"alpha", u"pw", 1}, nullptr},
      {"built-in signature read by any", {builtIn, u"pw", 1}, {u"beta", u"pw", 1}, nullptr},
      {"other signature", {u"alpha", u"pw", 1}, {u"beta", u"pw", 1}, ZDB_DETAIL_SIGNATURE},
      {"other password", {u"alpha", u"pw", 1}, {u"alpha", u"other", 1}, ZDB_DETAIL_ENCRYPTION_PASSWORD},
      {"other character set", {u"alpha", password, 1}, {u"alpha", password, 0}, ZDB_DETAIL_ENCRYPTION_PASSWORD},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous case's file would otherwise be opened by the next writer, whose secrets may not
    // match it. Removing a file that does not exist is no error, so the first case passes too.
    std::filesystem::remove(PathUtf8("ZDBConfig.ZDBCfg"));
    // The settings must be made before the configuration is opened, since an open session refuses
    // to change them.
    auto configure = [](TStorageTestSession& Session, const TSecrets& Secrets) {
      Session.GetSettings().SetSignature(Secrets.Signature);
      Session.GetSettings().SetEncryptionPassword(Secrets.Password);
      Session.GetSettings().SetCharacterSet(Secrets.CharacterSet);
    };
    {
      // The inner block destroys the writer before the reader opens the file.
      auto writer = NewSession();
      configure(*writer, c.Writer);
      writer->OpenConfiguration();
      writer->GetConfigManager().BeginUpdate();
      AddUser(writer->GetConfig(), u"Bob");
      writer->GetConfigManager().EndUpdate();
    }
    auto reader = NewSession();
    configure(*reader, c.Reader);
    if (c.Refusal == nullptr) {
      reader->OpenConfiguration();
      // Finding Bob shows that the writer's file was really read and not replaced by a new, empty
      // configuration.
      EXPECT_TRUE(HasUser(reader->GetConfig(), u"Bob"));
    } else {
      const EZDBException e = EngineError([&] { reader->OpenConfiguration(); });
      // Signature and password refusals share code 100, so only the text in parentheses tells them
      // apart.
      EXPECT_EQ(e.GetErrorCode(), 100);
      EXPECT_EQ(e.GetErrorMsg(),
                u"There is an error in the metadata for the configuration Config (" + String(c.Refusal) + u")");
    }
  }
}

TEST_F(ConfigManagersTest, BuiltInSecretsInUseAreLoggedAsWarningsWithoutTheSecrets) {
  {
    auto session = NewSession();
    session->OpenConfiguration();
    // This is an assertion that stops the test, because the first two events are indexed below.
    ASSERT_EQ(session->Events.size(), 2u);
    for (const TLoggedEvent& event : session->Events) {
      EXPECT_EQ(event.Category, LogCategoryWarning);
      EXPECT_NE(event.Description.find(session->GetConfigManager().GetFullFileName()), String::npos);
      EXPECT_EQ(event.Description.find(ZDB_ENGINE_SIGNATURE), String::npos);
      EXPECT_EQ(event.Description.find(ZDB_DEFAULT_ENCRYPTION_PASSWORD), String::npos);
    }
    EXPECT_NE(session->Events[0].Description.find(u"signature"), String::npos);
    EXPECT_NE(session->Events[1].Description.find(u"encryption password"), String::npos);
  }
  // A file left by the first session would be under the built-in password, which the next session,
  // with a password of its own, could not read.
  std::filesystem::remove(PathUtf8("ZDBConfig.ZDBCfg"));
  auto session = NewSession();
  session->GetSettings().SetSignature(u"ours");
  session->GetSettings().SetEncryptionPassword(u"a secret of ours");
  session->OpenConfiguration();
  EXPECT_TRUE(session->Events.empty());
}

TEST_F(ConfigManagersTest, ASessionsSettingsAreItsOwnAndRefuseChangesWhileItIsOpen) {
  // The name is set on the engine before the session exists, so finding it in the session shows
  // that the settings were taken over.
  engine_->GetSettings().SetConfigName(u"Shop");
  auto session = NewSession();
  EXPECT_EQ(session->GetSettings().GetConfigName(), u"Shop");
  EXPECT_EQ(session->GetSettings().GetConfigPath(), FromUtf8(dir_));

  // While another session of the engine is open, this closed one may change its own copy.
  auto other = NewSession();
  other->OpenConfiguration(u"P", u"Other");
  session->GetSettings().SetCharacterSet(0);
  EXPECT_EQ(session->GetSettings().GetCharacterSet(), 0);
  EXPECT_EQ(engine_->GetSettings().GetCharacterSet(), 1);

  // Its configuration lies in memory, since the one on disk is Unicode.
  session->GetSettings().SetConfigMemory(true);
  session->GetSettings().SetConfigMemorySessionIsolation(true);
  session->OpenConfiguration(u"P", u"S1");
  session->GetSettings().SetCharacterSet(0);  // its current value: nothing to refuse
  // The value differs from the current 0, so this is a real change and is refused. The check after
  // it shows that the refused value was not stored.
  const EZDBException e = EngineError([&] { session->GetSettings().SetCharacterSet(1); });
  EXPECT_EQ(e.GetErrorCode(), 408);
  EXPECT_EQ(e.GetErrorMsg(), u"The ZenvolyDB engine cannot be open when performing this operation (MODIFY ENGINE)");
  EXPECT_EQ(session->GetSettings().GetCharacterSet(), 0);
  EXPECT_EQ(EngineError([&] { session->GetSettings().SetConfigName(u"Other"); }).GetErrorCode(), 408);

  // Closing lifts the refusal: the same change to 1 that raised 408 now succeeds.
  session->CloseConfiguration();
  session->GetSettings().SetCharacterSet(1);
  EXPECT_EQ(session->GetSettings().GetCharacterSet(), 1);
}

TEST_F(ConfigManagersTest, TheLogFileTakesItsSizeAndNameFromTheSettings) {
  engine_->GetSettings().SetMaximumLogFileSize(300000);
  // The extension includes its own dot and replaces the default one, giving ZDBConfig.Events.
  engine_->GetSettings().SetLogExtension(u".Events");
  auto session = NewSession();
  session->OpenConfiguration();
  EXPECT_EQ(session->GetLogManager().GetMaximumFileSize(), 300000);
  EXPECT_TRUE(DiskFileExists("ZDBConfig.Events"));
  EXPECT_TRUE(session->GetLogManager().GetOpened());
}

}  // namespace
}  // namespace zdb::storagetest

// The local session's event log written and read back, its category filter, and the services the
// session gives modules and information tables (module callbacks, information collation).

#include <stdexcept>

#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

using SessionLogTest = LocalSessionTest;

TEST_F(SessionLogTest, CategoriesAndRowWarnings) {
  struct TCase {
    const char* Name;
    int32_t Categories;  // LogCategories setting
    int32_t Category;    // as given
    int32_t ErrorCode;
    bool Written;
    int32_t StoredCategory;
  };
  const TCase cases[] = {
      {"error kept", LogCategoryError, lcError, 1000, true, lcError},
      {"1008 becomes a warning", LogCategoryWarning | LogCategoryError, lcError, 1008, true, lcWarning},
      {"1010 becomes a warning", LogCategoryWarning, lcInformation, 1010, true, lcWarning},
      {"1008 skipped without warnings", LogCategoryError, lcError, 1008, false, 0},
      {"information skipped", LogCategoryError, lcInformation, 0, false, 0},
      {"warning kept", LogCategoryWarning, lcWarning, 0, true, lcWarning},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZDBLocalSessionManager& session = NewSession();
    session.GetSettings().SetLogCategories(c.Categories);
    session.Open(u"P", u"Log", u"");
    const size_t before = ReadEvents(session).size();
    session.WriteLogEvent(static_cast<TZDBLogCategory>(c.Category), 77, u"Something happened", c.ErrorCode);
    std::vector<TReadEvent> events = ReadEvents(session);
    ASSERT_EQ(events.size(), before + (c.Written ? 1 : 0));
    if (c.Written) {
      EXPECT_EQ(events.back().Category, c.StoredCategory);
      EXPECT_EQ(events.back().FunctionCode, 77);
      EXPECT_EQ(events.back().ErrorCode, c.ErrorCode);
      EXPECT_EQ(events.back().Description, "Something happened");
    }
    session.Close();
  }
}

TEST_F(SessionLogTest, OnlyErrorsLoggedMeansOnlyFailedLoginsAppear) {
  engine_->GetSettings().SetLogCategories(LogCategoryError);
  TZDBLocalSessionManager& session = OpenSession();
  session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  session.Logout();
  EXPECT_TRUE(ReadEvents(session).empty());
  EXPECT_THROW(session.Login(u"Administrator", u"wrong"), EZDBException);
  std::vector<TReadEvent> events = ReadEvents(session);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Category, lcError);
  EXPECT_EQ(events[0].FunctionCode, 3);
  EXPECT_EQ(events[0].ErrorCode, 501);
  // The user of a failed login is nobody.
  EXPECT_EQ(events[0].UserName, "");
}

TEST_F(SessionLogTest, ExceptionsAreLoggedWithTheirCodeAndMessage) {
  TZDBLocalSessionManager& session = LoggedInSession();
  session.LogException(EZDBException(404, u"The transaction failed"), 12);
  session.LogException(std::runtime_error("disk on fire"), 13);
  // The storage layer's interface gives the category as a setting bit.
  session.LogEvent(LogCategoryWarning, 14, u"A warning", 0);
  std::vector<TReadEvent> events = ReadEvents(session);
  ASSERT_GE(events.size(), 3u);
  const TReadEvent& engine = events[events.size() - 3];
  EXPECT_EQ(engine.Category, lcError);
  EXPECT_EQ(engine.FunctionCode, 12);
  EXPECT_EQ(engine.ErrorCode, 404);
  EXPECT_EQ(engine.Description, "The transaction failed");  // without the "ZenvolyDB Error #" prefix
  const TReadEvent& other = events[events.size() - 2];
  EXPECT_EQ(other.ErrorCode, 9999);
  EXPECT_EQ(other.Description, "disk on fire");
  EXPECT_EQ(events.back().Category, lcWarning);
  EXPECT_EQ(events.back().FunctionCode, 14);
  // Two events in a row of a local session: no address, not encrypted.
  for (size_t i = events.size() - 2; i < events.size(); ++i) {
    EXPECT_EQ(events[i].Address, "");
    EXPECT_FALSE(events[i].Encrypted);
  }
}

TEST_F(SessionLogTest, WarningsOfTheSetUpReachTheLogOnceItIsOpen) {
  // The built-in signature and password are public: the configuration file's set-up says so before
  // the log file is open, and the warnings are written when it is.
  TZDBLocalSessionManager& session = OpenSession();
  // (The configuration file's signature and password, the Configuration database catalog's signature.)
  std::vector<TReadEvent> events = ReadEvents(session);
  ASSERT_GE(events.size(), 2u);
  for (const TReadEvent& event : events) EXPECT_EQ(event.Category, lcWarning);
  session.Close();
  engine_->GetSettings().SetSignature(u"own-signature");
  engine_->GetSettings().SetEncryptionPassword(u"own-password");
  TZDBLocalSessionManager& own = NewSession();
  own.GetSettings().SetConfigPath(FromUtf8(dir_ + "/own"));
  std::filesystem::create_directory(dir_ + "/own");
  own.Open(u"P", u"Own", u"");
  EXPECT_TRUE(ReadEvents(own).empty());
}

TEST_F(SessionLogTest, ModuleCallbacksGiveThePathsInTheConfigurationCharacterSet) {
  for (int32_t characterSet : {1, 0}) {
    SCOPED_TRACE(characterSet);
    TZDBLocalSessionManager& session = NewSession();
    session.GetSettings().SetCharacterSet(characterSet);
    session.GetSettings().SetConfigPath(FromUtf8(dir_ + "/cs" + std::to_string(characterSet)));
    std::filesystem::create_directory(dir_ + "/cs" + std::to_string(characterSet));
    session.Open(u"P", u"Mod", u"");
    const std::string path = dir_ + "/cs" + std::to_string(characterSet);
    const int32_t needed = static_cast<int32_t>(path.size()) * (characterSet == 1 ? 2 : 1);
    int32_t size = 0;
    session.ModuleCallback(1, size, 0);
    EXPECT_EQ(size, needed);
    std::vector<char> buffer(static_cast<size_t>(needed) + 4, 'x');
    size = needed - 1;  // one byte too small: nothing copied
    session.ModuleCallback(1, size, reinterpret_cast<intptr_t>(buffer.data()));
    EXPECT_EQ(buffer[0], 'x');
    size = needed;
    session.ModuleCallback(1, size, reinterpret_cast<intptr_t>(buffer.data()));
    EXPECT_EQ(buffer[static_cast<size_t>(needed)], 'x');  // no terminating zero
    if (characterSet == 0) {
      EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(needed)), path);
    } else {
      EXPECT_EQ(buffer[0], path[0]);
      EXPECT_EQ(buffer[1], '\0');
    }
    // Progress: the handler's answer comes back in Size.
    session.OnProgress = [](int32_t PercentDone, bool& Continue) { Continue = PercentDone < 50; };
    session.StartProgress();
    session.ModuleCallback(3, size, 10);
    EXPECT_EQ(size, 1);
    session.ModuleCallback(3, size, 60);
    EXPECT_EQ(size, 0);
    session.EndProgress();
    session.Close();
  }
}

TEST_F(SessionLogTest, InformationCollation) {
  TZDBLocalSessionManager& session = LoggedInSession();
  std::vector<String> messages;
  session.OnStatusMessage = [&](const String& Message) { messages.push_back(Message); };
  session.WantStatusMessages = true;
  const String own = session.GetInformationCollationName(0);
  EXPECT_EQ(Utf8(own), "UNI");
  session.SetInformationCollation(u"ansi");
  EXPECT_EQ(session.GetInformationCollationID(), 0);
  EXPECT_EQ(Utf8(session.GetInformationCollationName(0)), "ANSI");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(Utf8(messages.back()), "The information collation setting was set successfully");
  // A collation of the configuration, with the insensitivity bits of the column's collation.
  TZDBCollations& collations = session.GetConfig().GetCollations();
  ASSERT_GT(collations.GetCount(), 1);
  TZDBCollation* locale = collations.GetCollation(1);
  session.SetInformationCollation(locale->GetName());
  EXPECT_EQ(session.GetInformationCollationID(), locale->GetID());
  const int32_t caseInsensitive = 1 << 20;
  EXPECT_EQ(session.GetInformationCollationName(caseInsensitive),
            engine_->GetEnvironment().GetCollationName(locale->GetID() | caseInsensitive, 1));
  // An unknown name changes nothing.
  EXPECT_THROW(session.SetInformationCollation(u"NoSuchCollation"), EZDBException);
  EXPECT_EQ(session.GetInformationCollation(), locale->GetName());
  session.SetInformationCollation(u"");
  EXPECT_EQ(Utf8(session.GetInformationCollationName(0)), "UNI");
}

}  // namespace
}  // namespace zdb::localtest

// The installer's own uses of the components, on a local session and against a real server on
// loopback: creating a database (and the error of creating it again), a login with a wrong password,
// copying a store file with its CRC.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/components/zdbcomponent_database.h"

namespace zdb::componenttest {
namespace {

class InstallerFlow : public SessionKindTest {};

TEST_P(InstallerFlow, CreatingADatabaseTwiceGivesError400) {
  TZDBSession& session = NewSession();
  const std::string path = DataDir() + "/DB9999";
  std::filesystem::create_directories(path);
  const String create = u"CREATE DATABASE DB9999 PATH '" + FromUtf8(path) + u"'";
  EXPECT_EQ(session.Execute(create), 0);
  EXPECT_EQ(ErrorCodeOf([&] { session.Execute(create); }), 400);
  EXPECT_TRUE(session.GetConnected()) << "the session stays usable";
  EXPECT_EQ(session.Execute(u"DROP DATABASE DB9999"), 0);
}

TEST_P(InstallerFlow, AWrongPasswordGivesError501) {
  TZDBSession& session = NewSession();
  session.SetLoginPassword(u"not the password");
  EXPECT_EQ(ErrorCodeOf([&] { session.Open(); }), 501);
  EXPECT_FALSE(session.GetConnected());
}

TEST_P(InstallerFlow, AStoreFileCopiedToAStreamHasTheCRCOfTheSource) {
  TZDBSession& session = NewSession();
  const std::string path = DataDir() + "/Updates";
  std::filesystem::create_directories(path);
  session.Execute(u"CREATE STORE Updates AS LOCAL PATH '" + FromUtf8(path) + u"'");
  TMemoryStream source;
  std::vector<uint8_t> bytes(150001);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  source.SetPosition(0);
  session.SaveStreamToStoreFile(u"Updates", u"setup-120.bin", source);
  TMemoryStream copy;
  session.SaveStoreFileToStream(u"Updates", u"setup-120.bin", copy);
  EXPECT_EQ(copy.GetBytes(), bytes);
  EXPECT_EQ(session.CalculateCRC32ForStream(copy), session.CalculateCRC32ForStream(source));
}

INSTANTIATE_TEST_SUITE_P(Both, InstallerFlow, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest

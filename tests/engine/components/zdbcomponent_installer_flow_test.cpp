// The installer's own uses of the components, on a local session and against a real server on
// loopback: creating a database (and the error of creating it again), a login with a wrong password,
// copying a store file with its CRC, a query whose third line is replaced before it is opened, and a
// table row added through four fields.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_table.h"

namespace zdb::componenttest {
namespace {

// Supplies the tests with a connected session whose Setup database already holds a filled Versions
// table and an empty Settings table. The query and table tests start from that database, while the
// others take a bare session from NewSession and create what they need. Components find their
// session by name, so each test sets the session name and the database name before it opens one.
// The suite is instantiated for both session kinds, so every test runs once locally and once
// remotely.
class InstallerFlow : public SessionKindTest {
 protected:
  // Connected to the server, with a database Setup holding Versions and Settings.
  TZDBSession& SetupSession() {
    // The versions go in as 100, 120, 110, so a descending result that starts with 120 cannot be
    // mere insertion order.
    return SessionWithDatabase(u"Setup", {u"CREATE TABLE Versions (FileName VARCHAR(60), Version INTEGER)",
                                          u"INSERT INTO Versions VALUES ('setup-100.bin', 100)",
                                          u"INSERT INTO Versions VALUES ('setup-120.bin', 120)",
                                          u"INSERT INTO Versions VALUES ('setup-110.bin', 110)",
                                          u"CREATE TABLE Settings (Name VARCHAR(30) NOT NULL, Value VARCHAR(60), "
                                          u"Kind VARCHAR(10), Owner VARCHAR(30), CONSTRAINT Key PRIMARY KEY (Name))"});
  }
};

TEST_P(InstallerFlow, CreatingADatabaseTwiceGivesError400) {
  TZDBSession& session = NewSession();
  const std::string path = DataDir() + "/DB9999";
  std::filesystem::create_directories(path);
  const String create = u"CREATE DATABASE DB9999 PATH '" + FromUtf8(path) + u"'";
  EXPECT_EQ(session.Execute(create), 0);
  // The same statement a second time, with the database now present. The error has to arrive with
  // its own code 400 and leave the connection open.
  EXPECT_EQ(ErrorCodeOf([&] { session.Execute(create); }), 400);
  EXPECT_TRUE(session.GetConnected()) << "the session stays usable";
  // Dropping the database shows that the session still executes statements after the error.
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
  // The term i * 7 repeats every 256 bytes, so i >> 9 shifts the pattern by one every 512 bytes:
  // byte 0 is 0 and byte 512 is 1. Blocks that were swapped or repeated in the copy would
  // therefore show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, so the stream is rewound before it is handed over to
  // be read.
  source.SetPosition(0);
  session.SaveStreamToStoreFile(u"Updates", u"setup-120.bin", source);
  TMemoryStream copy;
  session.SaveStoreFileToStream(u"Updates", u"setup-120.bin", copy);
  EXPECT_EQ(copy.GetBytes(), bytes);
  EXPECT_EQ(session.CalculateCRC32ForStream(copy), session.CalculateCRC32ForStream(source));
}

TEST_P(InstallerFlow, AQueryWithItsThirdLineReplacedReadsItsFirstField) {
  TZDBSession& session = SetupSession();
  TZDBQuery query(nullptr);
  query.SetSessionName(session.GetSessionName());
  query.SetDatabaseName(u"Setup");
  query.GetSQL().Add(u"SELECT FileName FROM Versions");
  query.GetSQL().Add(u"WHERE Version >= 0");
  query.GetSQL().Add(u"ORDER BY Version DESC");
  query.Open();
  EXPECT_EQ(Utf8(query.GetField(0).GetAsString()), "setup-120.bin");
  // Lines count from 0, so index 2 is the third line. Changing the SQL closes the open query, and
  // it has to be opened again to show the new order.
  query.GetSQL().Put(2, u"ORDER BY Version");
  EXPECT_FALSE(query.GetActive());
  query.Open();
  EXPECT_EQ(Utf8(query.GetField(0).GetAsString()), "setup-100.bin");
  query.Close();
}

TEST_P(InstallerFlow, ATableRowAddedThroughFourFields) {
  TZDBSession& session = SetupSession();
  TZDBTable table(nullptr);
  table.SetSessionName(session.GetSessionName());
  // Closing a table that was never opened must do no harm.
  table.Close();
  table.SetTableName(u"Settings");
  table.SetDatabaseName(u"Setup");
  table.Open();
  // Insert starts a new row, the field assignments fill it, and Post stores it, so the assignments
  // have to stand between the two.
  table.Insert();
  table.FieldByName(u"Name").SetAsString(u"Path");
  table.FieldByName(u"Value").SetAsString(u"/opt/app");
  table.FieldByName(u"Kind").SetAsString(u"dir");
  table.FieldByName(u"Owner").SetAsString(u"setup");
  table.Post();
  table.Close();

  // Reads the row back through a separate query, so the check does not rest on what the table
  // component still holds.
  TZDBQuery check(nullptr);
  check.SetSessionName(session.GetSessionName());
  check.SetDatabaseName(u"Setup");
  check.GetSQL().SetText(u"SELECT Name, Value, Kind, Owner FROM Settings");
  check.Open();
  ASSERT_FALSE(check.GetEof());
  EXPECT_EQ(Utf8(check.FieldByName(u"Value").GetAsString()), "/opt/app");
  EXPECT_EQ(Utf8(check.FieldByName(u"Owner").GetAsString()), "setup");
  check.Next();
  // Reaching the end after one step proves that exactly one row was added.
  EXPECT_TRUE(check.GetEof());
  check.Close();
}

INSTANTIATE_TEST_SUITE_P(Both, InstallerFlow, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest

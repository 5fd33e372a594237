// The cloud fixture as the installer meets it: scripts/cloud-fixture.sh builds a cloud in a temporary
// folder and serves it on 127.0.0.2; a remote session logs in as TVNAdmin, reads the KIWI comment,
// lists and copies the store files; the DBKIWI backup restores in a local engine; the failure options
// leave the cloud the way the installer's failure tests need it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/foundation/zdbcommon_crc32.h"

namespace {

namespace fs = std::filesystem;
using zdb::String;

std::string ReadFile(const fs::path& Name) {
  std::ifstream in(Name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output of a shell command line and its exit status.
std::pair<std::string, int> Shell(const std::string& Command) {
  std::string out;
  FILE* pipe = popen((Command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string Quote(const std::string& Text) {
  std::string q = "'";
  for (char c : Text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(Text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> FilesIn(const fs::path& Folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The name and SHA-256 of every file listed in digests.txt.
std::map<std::string, std::string> Digests(const fs::path& File) {
  std::map<std::string, std::string> digests;
  for (const std::string& line : Lines(ReadFile(File)))
    if (line.size() > 66) digests[line.substr(66)] = line.substr(0, 64);
  return digests;
}

// True while Pid runs a program (a zombie does not count).
bool Runs(const std::string& Pid) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + Pid + "/exe", error);
  return !error && !exe.empty();
}

std::string Sha256Of(const fs::path& File) {
  auto [out, status] = Shell("sha256sum -- " + Quote(File.string()));
  return status == 0 ? out.substr(0, 64) : "";
}

class CloudFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cloudfixture_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    cloud_ = dir_ + "/cloud";
    zdb::TZDBEngine& engine = *zdb::GetGlobalEngine();
    engine.Close();
    engine.GetInstance().ResetToDefaults();
    engine.GetInstance().SetConfigPath(zdb::FromUtf8(dir_ + "/local"));
    fs::create_directories(dir_ + "/local");
  }
  void TearDown() override {
    sessions_.clear();
    zdb::GetGlobalEngine()->Close();
    zdb::GetGlobalEngine()->GetInstance().ResetToDefaults();
    if (started_) Script("stop " + Quote(cloud_));
    fs::remove_all(dir_);
  }

  std::pair<std::string, int> Script(const std::string& Arguments) {
    return Shell("bash " + Quote(std::string(ZDB_SOURCE_DIR) + "/scripts/cloud-fixture.sh") + " " + Arguments);
  }

  // Starts the fixture on 127.0.0.2 at a port the system picks (tests run side by side).
  void Start(const std::string& Options = "") {
    auto [out, status] = Script("start " + Quote(cloud_) + " --port 0 --fixture-program " +
                                Quote(CLOUDFIXTURE_PROGRAM) + " --server-program " + Quote(ZDBSRV_PROGRAM) + " " +
                                Options);
    ASSERT_EQ(status, 0) << out;
    started_ = true;
    if (fs::exists(cloud_ + "/server.port")) port_ = std::stoi(ReadFile(cloud_ + "/server.port"));
  }

  zdb::TZDBSession& CloudSession(const std::string& Password = "R7zq T0ngu3s1") {
    sessions_.push_back(std::make_unique<zdb::TZDBSession>(nullptr));
    zdb::TZDBSession& session = *sessions_.back();
    session.SetSessionName(u"TVNAdminSession" + zdb::FromUtf8(std::to_string(sessions_.size())));
    session.SetSessionType(zdb::stRemote);
    session.SetRemoteAddress(u"127.0.0.2");
    session.SetRemotePort(port_);
    session.SetRemoteSignature(u"qrs_watermark");
    session.SetRemoteEncryption(true);
    session.SetRemoteEncryptionPassword(u"quillframes");
    session.SetLoginUser(u"TVNAdmin");
    session.SetLoginPassword(zdb::FromUtf8(Password));
    return session;
  }

  // An open session of this process's own engine, as its administrator.
  zdb::TZDBSession& LocalSession() {
    sessions_.push_back(std::make_unique<zdb::TZDBSession>(nullptr));
    zdb::TZDBSession& session = *sessions_.back();
    session.SetSessionName(u"Local");
    session.SetLoginUser(u"Administrator");
    session.SetLoginPassword(zdb::ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    session.Open();
    return session;
  }

  // The one column of a SELECT's rows, as text, run in Database.
  static std::vector<std::string> Column(zdb::TZDBSession& Session, const String& Database, const String& SQL) {
    zdb::TZDBDatabase db(&Session);
    db.SetDatabaseName(Database + u"Query");
    db.SetDatabase(Database);
    db.Open();
    std::vector<std::string> texts;
    std::unique_ptr<zdb::TZDBStatementManager> statement(db.GetHandle()->PrepareStatement(String(SQL)));
    // A result table of the selected column alone (a live result would show the whole table row).
    statement->WantLiveResult = false;
    std::unique_ptr<zdb::TZDBCursor> cursor(statement->Execute());
    if (cursor != nullptr) {
      std::unique_ptr<zdb::TZDBCursorRow> row = cursor->CreateRow(false);
      for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
        cursor->GetCurrentRow(*row, false);
        texts.push_back(zdb::ToUtf8(row->GetValues().GetItem(1)->GetAsString()));
      }
    }
    cursor.reset();
    statement.reset();
    db.Close();
    return texts;
  }

  static std::string KiwiComment(zdb::TZDBSession& Session) {
    std::vector<std::string> rows =
        Column(Session, u"DB9999", u"SELECT \"InternalComment\" FROM \"Tenants\" WHERE TenantCode = 'KIWI'");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? "" : rows[0];
  }

  std::string dir_;
  std::string cloud_;
  int port_ = 0;
  bool started_ = false;
  std::vector<std::unique_ptr<zdb::TZDBSession>> sessions_;
};

const std::vector<std::string> kPrograms{"TVNUninstall.exe", "TVNZDBsrvr.exe", "tvn v1.exe", "tvnstart v1.exe"};

TEST_F(CloudFixture, ServesTheInstallersCloudToTVNAdmin) {
  Start();
  ASSERT_GT(port_, 0);

  // Only TVNAdmin's password opens the cloud.
  zdb::TZDBSession& refused = CloudSession("wrong");
  try {
    refused.Open();
    ADD_FAILURE() << "a wrong password logged in";
  } catch (const zdb::EZDBError& e) {
    EXPECT_EQ(e.GetErrorCode(), 501);
  }

  // The cloud speaks with the installer settings' signature and encryption password only.
  for (const std::string which : {"signature", "encryption password"}) {
    zdb::TZDBSession& other = CloudSession();
    if (which == "signature") other.SetRemoteSignature(u"other_watermark");
    else other.SetRemoteEncryptionPassword(u"otherframes");
    EXPECT_THROW(other.Open(), zdb::EZDBError) << which;
    EXPECT_FALSE(other.GetConnected()) << which;
  }

  zdb::TZDBSession& session = CloudSession();
  session.Open();
  ASSERT_TRUE(session.GetConnected());
  const std::vector<std::string> comment = Lines(KiwiComment(session));
  EXPECT_NE(std::find(comment.begin(), comment.end(), "Build=7"), comment.end()) << KiwiComment(session);
  for (const std::string& line : comment) EXPECT_NE(line.rfind("TestVersion=", 0), 0u) << line;

  // The store listing that the installer's program query reads.
  session.Execute(u"SET FILES STORE TO \"STORE-Cloud-Programs\"");
  std::vector<std::string> listed = Column(session, u"Configuration", u"SELECT Name FROM Files");
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = kPrograms;
  expected.insert(expected.end(), {"TVNUninstall.ini", "TVNZDBsrvr.ini"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(Column(session, u"Configuration",
                   u"SELECT MAX(Name) FROM Configuration.\"Files\" WHERE Name LIKE 'tvnstart v%.exe'"),
            std::vector<std::string>{"tvnstart v1.exe"});

  // Copies arrive whole: the server program byte for byte, and every store file by its CRC-32.
  const std::map<std::string, fs::path> copies{
      {"STORE-Cloud-Programs/TVNZDBsrvr.exe", ZDBSRV_PROGRAM},
      {"STORE-Cloud-Programs/tvnstart v1.exe", cloud_ + "/stores/Programs/tvnstart v1.exe"},
      {"STORE-Install/DBKIWI.ZDBBkp", cloud_ + "/stores/Install/DBKIWI.ZDBBkp"},
      {"STORE-Install/Week 3 Tenant Receipts.CSV", cloud_ + "/stores/Install/Week 3 Tenant Receipts.CSV"}};
  for (const auto& [what, original] : copies) {
    const size_t slash = what.find('/');
    zdb::TMemoryStream copy;
    session.SaveStoreFileToStream(zdb::FromUtf8(what.substr(0, slash)), zdb::FromUtf8(what.substr(slash + 1)), copy);
    const std::string bytes = ReadFile(original);
    ASSERT_FALSE(bytes.empty()) << original;
    const std::vector<uint8_t>& got = copy.GetBytes();
    EXPECT_EQ(got.size(), bytes.size()) << what;
    EXPECT_EQ(zdb::CRC32(got.data(), got.size()), zdb::CRC32(bytes.data(), bytes.size())) << what;
  }
  session.Close();

  // The digests name every program of the store with its SHA-256.
  const std::map<std::string, std::string> digests = Digests(cloud_ + "/digests.txt");
  ASSERT_EQ(digests.size(), kPrograms.size());
  for (const std::string& name : kPrograms) EXPECT_EQ(digests.at(name), Sha256Of(cloud_ + "/stores/Programs/" + name)) << name;
  // The ready-made installer settings point at this cloud and carry the same digests.
  const std::string settings = ReadFile(cloud_ + "/tvninstall.ini");
  EXPECT_NE(settings.find("Address=127.0.0.2\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Port=" + std::to_string(port_) + "\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("tvn v1.exe=" + digests.at("tvn v1.exe")), std::string::npos) << settings;
  EXPECT_EQ(fs::status(cloud_ + "/tvninstall.ini").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

TEST_F(CloudFixture, DemoBackupRestoresLocallyWithItsThreeConfigRows) {
  Start("--no-server");
  zdb::TZDBSession& local = LocalSession();
  fs::create_directories(dir_ + "/KIWI");
  local.Execute(u"CREATE STORE \"Downloads\" AS LOCAL PATH '" + zdb::FromUtf8(cloud_ + "/stores/Install") + u"'");
  local.Execute(u"CREATE DATABASE \"DBKIWI\"\r\nPATH '" + zdb::FromUtf8(dir_ + "/KIWI") + u"'");
  local.Execute(u"RESTORE DATABASE DBKIWI\r\nFROM \"DBKIWI\" \r\nIN STORE \"Downloads\"\r\nINCLUDE CATALOG");
  std::vector<std::string> keys = Column(local, u"DBKIWI", u"SELECT \"ConfigKey\" FROM \"Config\" ORDER BY \"ConfigKey\"");
  EXPECT_EQ(keys, (std::vector<std::string>{"Backup Folder", "Remember Grid Column Changes", "Remember Screen Size"}));
  // The installer's own rows fit the table: text keys, empty names, a one-byte value.
  local.Execute(u"DELETE FROM \"DBKIWI\".\"Config\"");
  local.Execute(u"INSERT INTO \"DBKIWI\".\"Config\" VALUES ('Remember Screen Size','','',X'59')");
  EXPECT_EQ(Column(local, u"DBKIWI", u"SELECT \"ConfigKey\" FROM \"Config\""),
            std::vector<std::string>{"Remember Screen Size"});
  local.Close();
}

// What the installer's local server does with the cloud: a remote store over the cloud's store, with
// the signature and encryption of the installer settings, copies the demo backup to a local store.
TEST_F(CloudFixture, RemoteStoreOfAnotherEngineCopiesTheDemoBackup) {
  Start();
  zdb::TZDBSession& local = LocalSession();
  fs::create_directories(dir_ + "/Backups");
  local.Execute(u"CREATE STORE \"Backups\" AS LOCAL PATH '" + zdb::FromUtf8(dir_ + "/Backups") + u"'");
  local.Execute(u"CREATE STORE \"STORE-Install\"\r\nAS REMOTE ADDRESS '127.0.0.2'\r\nPORT " +
                zdb::FromUtf8(std::to_string(port_)) +
                u"\r\nUSER \"TVNAdmin\"\r\nPASSWORD 'R7zq T0ngu3s1'\r\nSTORE \"STORE-Install\"\r\n"
                u"SIGNATURE 'qrs_watermark'\r\nENCRYPTION PASSWORD 'quillframes'\r\nCOMPRESSION 0\r\nTIMEOUT 180\r\nPING 60");
  local.Execute(u"COPY FILE \"DBKIWI.ZDBBkp\" IN STORE \"STORE-Install\" \r\nTO \"DBKIWI.ZDBBkp\" IN STORE \"Backups\"");
  local.Close();
  EXPECT_EQ(ReadFile(dir_ + "/Backups/DBKIWI.ZDBBkp"), ReadFile(cloud_ + "/stores/Install/DBKIWI.ZDBBkp"));
}

TEST_F(CloudFixture, InstallStoreHoldsTheDemoFiles) {
  Start("--no-server");
  EXPECT_EQ(FilesIn(cloud_ + "/stores/Install"),
            (std::vector<std::string>{"British.adm", "DBKIWI.ZDBBkp", "Spell.cfg", "Week 1 Tenant Receipts.CSV",
                                      "Week 2 Tenant Receipts.CSV", "Week 3 Tenant Receipts.CSV",
                                      "Week 4 Tenant Receipts.CSV"}));
  EXPECT_FALSE(fs::exists(cloud_ + "/server.pid")) << "--no-server starts nothing";
  EXPECT_FALSE(fs::exists(cloud_ + "/data/DBKIWI")) << "the backup's database is gone from the cloud";
  // The shipped server ini keeps the local server on loopback, away from the cloud's address.
  const std::string ini = ReadFile(cloud_ + "/stores/Programs/TVNZDBsrvr.ini");
  EXPECT_NE(ini.find("Address=127.0.0.1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Port=12010"), std::string::npos) << ini;
}

TEST_F(CloudFixture, StandInProgramsRunAndReportThemselves) {
  Start("--no-server");
  const std::string log = dir_ + "/started.log";
  for (const std::string name : {"tvnstart v1.exe", "tvn v1.exe", "TVNUninstall.exe"}) {
    auto [out, status] = Shell("TVN_STANDIN_LOG=" + Quote(log) + " " + Quote(cloud_ + "/stores/Programs/" + name));
    EXPECT_EQ(status, 0) << name << out;
    EXPECT_EQ(out, name + " started\n");
  }
  EXPECT_EQ(ReadFile(log), "tvnstart v1.exe started\ntvn v1.exe started\nTVNUninstall.exe started\n");
}

// The options that the installer's failure tests use, each checked on what it leaves in the cloud.
TEST_F(CloudFixture, FailureOptionsShapeTheCloud) {
  struct Case {
    std::string options;
    std::vector<std::string> programs;  // *.exe files in STORE-Cloud-Programs
    std::string corrupted;              // the program whose digest no longer matches
  };
  const std::vector<Case> cases{
      {"--no-programs", {"TVNUninstall.exe", "TVNZDBsrvr.exe"}, ""},
      {"--corrupt 'tvn v1.exe'", kPrograms, "tvn v1.exe"},
      {"--corrupt TVNZDBsrvr.exe", kPrograms, "TVNZDBsrvr.exe"},
      {"--versions '1 2'",
       {"TVNUninstall.exe", "TVNZDBsrvr.exe", "tvn v1.exe", "tvn v2.exe", "tvnstart v1.exe", "tvnstart v2.exe"},
       ""},
      {"--test-version B",
       {"Btvn v1.exe", "Btvnstart v1.exe", "TVNUninstall.exe", "TVNZDBsrvr.exe", "tvn v1.exe", "tvnstart v1.exe"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(cloud_);
    Start("--no-server " + c.options);
    std::vector<std::string> programs;
    for (const std::string& name : FilesIn(cloud_ + "/stores/Programs"))
      if (name.ends_with(".exe")) programs.push_back(name);
    EXPECT_EQ(programs, c.programs);
    const std::map<std::string, std::string> digests = Digests(cloud_ + "/digests.txt");
    EXPECT_EQ(digests.size(), c.programs.size());
    for (const std::string& name : c.programs) {
      const fs::path file = cloud_ + "/stores/Programs/" + name;
      EXPECT_EQ(digests.at(name) == Sha256Of(file), name != c.corrupted) << name;
    }
    if (c.corrupted == "TVNZDBsrvr.exe") {
      EXPECT_EQ(fs::file_size(cloud_ + "/stores/Programs/TVNZDBsrvr.exe"), fs::file_size(ZDBSRV_PROGRAM))
          << "damaged in place, not cut short";
    }
  }
  // Bad uses are refused with a message and leave no server behind.
  for (const std::string bad : {"--corrupt missing.exe", "--test-version '*'", "--test-version AB",
                                "--versions '1/../x'", "--local-port 123456789012345678901", "--bogus"}) {
    fs::remove_all(cloud_);
    auto [out, status] = Script("start " + Quote(cloud_) + " --no-server --fixture-program " +
                                Quote(CLOUDFIXTURE_PROGRAM) + " --server-program " + Quote(ZDBSRV_PROGRAM) + " " + bad);
    EXPECT_NE(status, 0) << bad << out;
    EXPECT_FALSE(fs::exists(cloud_ + "/server.pid")) << bad;
  }
}

TEST_F(CloudFixture, TestVersionReachesTheKiwiComment) {
  Start("--test-version B");
  zdb::TZDBSession& session = CloudSession();
  session.Open();
  const std::vector<std::string> comment = Lines(KiwiComment(session));
  EXPECT_NE(std::find(comment.begin(), comment.end(), "TestVersion=B"), comment.end());
  session.Execute(u"SET FILES STORE TO \"STORE-Cloud-Programs\"");
  EXPECT_EQ(Column(session, u"Configuration",
                   u"SELECT MAX(Name) FROM Configuration.\"Files\" WHERE Name LIKE 'Btvn v%.exe'"),
            std::vector<std::string>{"Btvn v1.exe"});
  session.Close();
}

TEST_F(CloudFixture, StopEndsTheServerAndAStartOverAnExistingCloudIsRefused) {
  Start();
  std::string pid = ReadFile(cloud_ + "/server.pid");
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(Runs(pid));
  // The cloud folder is built once: a second start over it changes nothing and says why.
  auto [again, againStatus] = Script("start " + Quote(cloud_) + " --port 0 --fixture-program " +
                                     Quote(CLOUDFIXTURE_PROGRAM) + " --server-program " + Quote(ZDBSRV_PROGRAM));
  EXPECT_NE(againStatus, 0);
  EXPECT_NE(again.find("holds a cloud configuration already"), std::string::npos) << again;
  EXPECT_EQ(ReadFile(cloud_ + "/server.pid"), pid + "\n");

  auto [out, status] = Script("stop " + Quote(cloud_));
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(fs::exists(cloud_ + "/server.pid"));
  EXPECT_FALSE(Runs(pid)) << "the server still runs";
  zdb::TZDBSession& session = CloudSession();
  EXPECT_THROW(session.Open(), zdb::EZDBError);
  // A second stop has nothing to do.
  EXPECT_EQ(Script("stop " + Quote(cloud_)).second, 0);
  started_ = false;
}

}  // namespace

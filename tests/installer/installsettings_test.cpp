/*
 * Checks how the installer's settings are found, read and refused. The default path follows
 * XDG_CONFIG_HOME or else HOME, both under the fixture's control, so a test places its file in its
 * own folder. Loading starts from built-in values, which stay for keys that the file leaves out. A
 * bad value, or a file with the wrong owner or mode, ends in a runtime_error whose text must not
 * contain the password from the file; looser read permission gives a warning instead.
 */
#include "installer/installsettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "installer/installmain.h"
#include "installer_fixture.h"

namespace {

using installer::LoadInstallerSettings;
using installer::TInstallerSettings;
using installer_test::InstallerTest;

using SettingsTest = InstallerTest;

TEST_F(SettingsTest, BuiltInValuesWhenThereIsNoFile) {
  // The fixture has unset XDG_CONFIG_HOME, so the path falls back to .config below HOME.
  EXPECT_EQ(installer::DefaultInstallerSettingsPath(), dir_ + "/home/.config/tolvane/tvninstall.ini");
  const TInstallerSettings s = LoadInstallerSettings(installer::DefaultInstallerSettingsPath());
  EXPECT_EQ(s.CloudAddress, "127.0.0.2");
  EXPECT_EQ(s.CloudPort, 12010);
  EXPECT_EQ(s.CloudUser, "TVNAdmin");
  EXPECT_EQ(s.CloudPassword, "R7zq T0ngu3s1");
  EXPECT_EQ(s.CloudSignature, "qrs_watermark");
  EXPECT_EQ(s.CloudEncryptionPassword, "quillframes");
  EXPECT_EQ(s.LocalInitialAdminPassword, "QLMTrellis");
  EXPECT_EQ(s.LocalAdminPassword, "") << "made up per install";
  EXPECT_EQ(s.TVNAdminPassword, "") << "made up per install, never the cloud password";
  EXPECT_EQ(s.LocalPort, 12010);
  EXPECT_EQ(s.LocalConnectTimeout, 20);
  EXPECT_EQ(s.KiwiPassword, "KIWI");
  EXPECT_EQ(s.AlanBriskPassword, "RoamLeafs");
  EXPECT_EQ(s.NoraQuillPassword, "RoamBirds");
  EXPECT_TRUE(s.Digests.empty());
}

TEST_F(SettingsTest, FileOverridesSomeKeys) {
  // Moves the default path to this folder; the fixture's TearDown restores the variable.
  setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
  std::filesystem::create_directories(dir_ + "/cfg/tolvane");
  // Quotes keep the spaces around a value, while the spaces around the equals sign of a digest are
  // dropped. The entry under [Other] is no valid digest, yet it causes no error because that
  // section is not read as digests.
  std::ofstream(dir_ + "/cfg/tolvane/tvninstall.ini")
      << "[Cloud]\nAddress=cloud.example.test\nPort=12345\nPassword=\"  spaced  \"\n"
      << "[LocalServer]\nInitialAdministratorPassword=fresh\nPort=4000\nConnectTimeout=3\n"
      << "[Users]\nTVNAdmin=own one\nNora Quill=nq\n"
      << "[Digests]\ntvn v1.exe = " << std::string(63, 'A') << "B\nTVNZDBsrvr.exe=" << std::string(64, '0')
      << "\n; a comment\n[Other]\nx.exe=zz\n";
  const TInstallerSettings s = LoadInstallerSettings(installer::DefaultInstallerSettingsPath());
  EXPECT_EQ(s.CloudAddress, "cloud.example.test");
  EXPECT_EQ(s.CloudPort, 12345);
  EXPECT_EQ(s.CloudPassword, "  spaced  ");
  EXPECT_EQ(s.CloudUser, "TVNAdmin");
  EXPECT_EQ(s.LocalInitialAdminPassword, "fresh");
  EXPECT_EQ(s.LocalAdminPassword, "");
  EXPECT_EQ(s.LocalPort, 4000);
  EXPECT_EQ(s.LocalConnectTimeout, 3);
  EXPECT_EQ(s.TVNAdminPassword, "own one");
  EXPECT_EQ(s.NoraQuillPassword, "nq");
  EXPECT_EQ(s.AlanBriskPassword, "RoamLeafs");
  // File names keep their spaces and their case, but the digest is turned to lower case: 63 times
  // A and a B become 63 times a and a b.
  EXPECT_EQ(s.Digests, (std::map<std::string, std::string>{{"tvn v1.exe", std::string(63, 'a') + "b"},
                                                            {"TVNZDBsrvr.exe", std::string(64, '0')}}));

  // The main window starts with the local server's initial password from the settings.
  installer::TfrmInstallMain main(app_, s, clock_);
  // The form is built from the loaded settings, which ties the file's value to what the window
  // uses.
  EXPECT_EQ(main.GetPassword(), "fresh");
}

// Each case pairs a file text with a part of the message it must cause. For ports the message
// repeats the refused value and names its section, so the same port is tried in both sections.
TEST_F(SettingsTest, BadValuesAreRefusedWithoutShowingSecrets) {
  std::vector<std::pair<std::string, std::string>> cases;
  // 0 and 65536 lie just outside the valid range of 1 to 65535; 12010x shows that digits followed
  // by other text do not count as a number.
  for (const char* port : {"", "http", "0", "65536", "12010x", "-1"}) {
    cases.push_back({"[Cloud]\nPort=" + std::string(port), "Invalid Port \"" + std::string(port) + "\" in section [Cloud]"});
    cases.push_back(
        {"[LocalServer]\nPort=" + std::string(port), "Invalid Port \"" + std::string(port) + "\" in section [LocalServer]"});
  }
  for (const char* timeout : {"0", "3601", "ten"})
    cases.push_back({"[LocalServer]\nConnectTimeout=" + std::string(timeout), "Invalid ConnectTimeout"});
  // A digest is exactly 64 hexadecimal digits: these are one short, one too long, 64 characters
  // with a g among them, and empty.
  for (const std::string& digest : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()})
    cases.push_back({"[Digests]\ntvn v1.exe=" + digest, "Invalid digest for \"tvn v1.exe\" in section [Digests]"});
  for (const auto& [text, message] : cases) {
    // The password follows the bad value in every case, so that the check below has something to
    // find if a message quoted more of the file than it should.
    std::ofstream("s.ini") << text << "\n[Cloud]\nPassword=TopSecret\n";
    try {
      LoadInstallerSettings("s.ini");
      // ADD_FAILURE records the error without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("TopSecret"), std::string::npos);
    }
  }
}

// The file decides where programs come from and which server gets the passwords: a file another user
// owns or others may write is refused with a message naming the file and the fix; one that others
// may read is used with a warning.
TEST_F(SettingsTest, FileOwnershipAndModeAreChecked) {
  const std::string file = dir_ + "/run/s.ini";
  const struct {
    mode_t mode;
    uid_t owner;
    // Part of the expected error text.
    const char* refusal;  // nullptr: accepted
    bool warning;
  } cases[] = {
      {0600, geteuid(), nullptr, false},
      {0400, geteuid(), nullptr, false},
      {0640, geteuid(), nullptr, true},
      {0644, geteuid(), nullptr, true},
      {0620, geteuid(), "can be changed by other users", false},
      {0602, geteuid(), "can be changed by other users", false},
      {0600, geteuid() + 1, "belongs to another user", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " owner " << std::dec << c.owner);
    // Each case starts with a new file: an ordinary user could not reopen the one left with mode
    // 0400 for writing.
    std::filesystem::remove(file);
    std::ofstream(file) << "[Cloud]\nAddress=cloud.example.test\nPassword=TopSecret\n";
    // chmod sets the exact mode, which creating the file would not, as the umask takes bits away.
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    // A group of -1 leaves the group as it is, so the owner is the one thing that changes.
    if (c.owner != geteuid() && chown(file.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      continue;  // only the super-user can give a file away; the test suite runs as one in CI
    }
    // The text set here must be gone after an accepted load, so the loader has to clear the
    // warning even when it has nothing to report.
    std::string warning = "stale";
    try {
      const TInstallerSettings s = LoadInstallerSettings(file, &warning);
      EXPECT_EQ(c.refusal, nullptr) << "accepted";
      EXPECT_EQ(s.CloudAddress, "cloud.example.test");
      EXPECT_EQ(!warning.empty(), c.warning) << warning;
      if (c.warning) {
        EXPECT_NE(warning.find(file), std::string::npos) << warning;
        EXPECT_NE(warning.find("chmod 600"), std::string::npos) << warning;
      }
    } catch (const std::runtime_error& e) {
      // Stops the test if a file that should be accepted was refused; it also keeps the null
      // pointer out of the search below.
      ASSERT_NE(c.refusal, nullptr) << e.what();
      const std::string message = e.what();
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      EXPECT_NE(message.find(file), std::string::npos) << message;
      EXPECT_EQ(message.find("TopSecret"), std::string::npos) << message;
    }
  }
  // A missing file gives the built-in values and no warning.
  std::string warning = "stale";
  EXPECT_EQ(LoadInstallerSettings(dir_ + "/none.ini", &warning).CloudAddress, "127.0.0.2");
  EXPECT_EQ(warning, "");
}

}  // namespace

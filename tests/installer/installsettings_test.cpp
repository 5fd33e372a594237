#include "installer/installsettings.h"

#include <gtest/gtest.h>

#include "installer/installmain.h"
#include "installer_fixture.h"

namespace {

using installer::LoadInstallerSettings;
using installer::TInstallerSettings;
using installer_test::InstallerTest;

using SettingsTest = InstallerTest;

TEST_F(SettingsTest, BuiltInValuesWhenThereIsNoFile) {
  EXPECT_EQ(installer::DefaultInstallerSettingsPath(), dir_ + "/home/.config/tolvane/tvninstall.ini");
  const TInstallerSettings s = LoadInstallerSettings(installer::DefaultInstallerSettingsPath());
  EXPECT_EQ(s.CloudAddress, "127.0.0.1");
  EXPECT_EQ(s.CloudPort, 12010);
  EXPECT_EQ(s.CloudUser, "TVNAdmin");
  EXPECT_EQ(s.CloudPassword, "R7zq T0ngu3s1");
  EXPECT_EQ(s.CloudSignature, "qrs_watermark");
  EXPECT_EQ(s.CloudEncryptionPassword, "quillframes");
  EXPECT_EQ(s.LocalInitialAdminPassword, "QLMTrellis");
  EXPECT_EQ(s.LocalAdminPassword, "Bl4 k3nny f0x77");
}

TEST_F(SettingsTest, FileOverridesSomeKeys) {
  setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
  std::filesystem::create_directories(dir_ + "/cfg/tolvane");
  std::ofstream(dir_ + "/cfg/tolvane/tvninstall.ini")
      << "[Cloud]\nAddress=cloud.example.test\nPort=12345\nPassword=\"  spaced  \"\n"
      << "[LocalServer]\nInitialAdministratorPassword=fresh\n";
  const TInstallerSettings s = LoadInstallerSettings(installer::DefaultInstallerSettingsPath());
  EXPECT_EQ(s.CloudAddress, "cloud.example.test");
  EXPECT_EQ(s.CloudPort, 12345);
  EXPECT_EQ(s.CloudPassword, "  spaced  ");
  EXPECT_EQ(s.CloudUser, "TVNAdmin");
  EXPECT_EQ(s.LocalInitialAdminPassword, "fresh");
  EXPECT_EQ(s.LocalAdminPassword, "Bl4 k3nny f0x77");

  // The main window starts with the local server's initial password from the settings.
  installer::TfrmInstallMain main(app_, s, clock_);
  EXPECT_EQ(main.GetPassword(), "fresh");
}

TEST_F(SettingsTest, BadPortIsRefusedWithoutShowingSecrets) {
  for (const char* port : {"", "http", "0", "65536", "12010x", "-1"}) {
    std::ofstream("s.ini") << "[Cloud]\nPort=" << port << "\nPassword=TopSecret\n";
    try {
      LoadInstallerSettings("s.ini");
      ADD_FAILURE() << "accepted port " << port;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid Port \"" + std::string(port) + "\""), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("TopSecret"), std::string::npos);
    }
  }
}

}  // namespace

/*
 * Checks where the Desktop, Startup and Start Menu folders are looked up. The fixture points HOME
 * into the temporary folder and clears the XDG variables, so that the results depend only on what
 * a test sets or writes into user-dirs.dirs.
 */
#include "platform/userfolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform_test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::GetShellFolder;

// Sets environment variables for one test and restores them afterwards.
class UserFoldersTest : public platformtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // A fatal failure in the base only leaves the base's SetUp; without this check the code would
    // go on without a usable folder.
    if (HasFatalFailure()) return;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(name);
      // An unset variable is stored apart from an empty one, so that TearDown can unset the first
      // and set the second to an empty text.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    Set("HOME", dir_ + "/home");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    TempFolderTest::TearDown();
  }
  static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(UserFoldersTest, ShellFoldersFollowTheXdgDefaults) {
  EXPECT_EQ(GetShellFolder("Desktop"), dir_ + "/home/Desktop");
  EXPECT_EQ(GetShellFolder("Startup"), dir_ + "/home/.config/autostart");
  EXPECT_EQ(GetShellFolder("Start Menu"), dir_ + "/home/.local/share/applications");
  // The names are matched exactly, case included; anything else gives an empty text.
  for (const char* other : {"desktop", "startup", "Start menu", "Programs", ""}) EXPECT_EQ(GetShellFolder(other), "") << other;
}

TEST_F(UserFoldersTest, ShellFoldersFollowTheXdgVariables) {
  // The slash at the end must not show up doubled in the result.
  Set("XDG_CONFIG_HOME", dir_ + "/cfg/");
  Set("XDG_DATA_HOME", dir_ + "/data");
  EXPECT_EQ(GetShellFolder("Startup"), dir_ + "/cfg/autostart");
  EXPECT_EQ(GetShellFolder("Start Menu"), dir_ + "/data/applications");
  Set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  EXPECT_EQ(GetShellFolder("Start Menu"), dir_ + "/home/.local/share/applications");
}

TEST_F(UserFoldersTest, DesktopComesFromTheUserDirsFile) {
  fs::create_directories(dir_ + "/home/.config");
  // The first three rows give a folder: $HOME is expanded, leading blanks and a final slash are
  // dropped, escaped quotes are unescaped. A comment, an unquoted relative path or another key
  // leaves the default, home/Desktop.
  const struct {
    const char* line;
    std::string expected;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", dir_ + "/home/Schreibtisch"},
      {"  XDG_DESKTOP_DIR=\"/srv/desk/\"", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"", dir_ + "/home/My \"Desk\""},
      {"# XDG_DESKTOP_DIR=\"/commented\"", dir_ + "/home/Desktop"},
      {"XDG_DESKTOP_DIR=relative", dir_ + "/home/Desktop"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", dir_ + "/home/Desktop"},
  };
  for (const auto& c : cases) {
    // The temporary stream replaces the previous case's file and closes at the end of the
    // statement, so the lookup below finds the complete text.
    std::ofstream(dir_ + "/home/.config/user-dirs.dirs") << "# written by a test\n" << c.line << "\n";
    EXPECT_EQ(GetShellFolder("Desktop"), c.expected) << c.line;
  }
}

}  // namespace

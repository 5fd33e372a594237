/*
 * Saves and removes desktop entries in a temporary home folder and looks at what is then on disk.
 * The tests cover where each location leads, how the command line is quoted, which names are
 * refused and what removal leaves alone. Entries are read back through the platform's own
 * splitter, so most checks compare arguments and not raw text.
 */
#include "installer/shortcuts.h"

#include <gtest/gtest.h>

#include "installer_fixture.h"
#include "platform/shelllink.h"

namespace {

namespace fs = std::filesystem;
using installer::CreateShortcut;
using installer_test::InstallerTest;

class ShortcutsTest : public InstallerTest {
 protected:
  std::string home() const { return dir_ + "/home"; }
  std::string menu() const { return home() + "/.local/share/applications"; }
  // The arguments of the Exec line of a saved entry.
  static std::vector<std::string> Exec(const std::string& file) {
    // A file without an Exec line gives an empty list and a test failure. ASSERT cannot be used
    // here, as it needs a function that returns void.
    const std::string content = ReadFile(file);
    const size_t at = content.find("\nExec=");
    EXPECT_NE(at, std::string::npos) << file;
    if (at == std::string::npos) return {};
    const size_t end = content.find('\n', at + 1);
    std::vector<std::string> args;
    // "\nExec=" is six characters long, so the value starts at at + 6 and runs up to the line end.
    EXPECT_TRUE(platform::SplitExecValue(content.substr(at + 6, end - at - 6), args));
    return args;
  }
};

TEST_F(ShortcutsTest, LocationsAndSubFolders) {
  const std::string b = "/opt/CORVEL/Tolvmgr/";
  CreateShortcut(b + "TVNZDBsrvr", "", "Tolvane - ZDB Server", "Desktop", "", false);
  CreateShortcut(b + "TVNZDBsrvr", "", "Tolvane - ZDB Server", "Startup", "", false);
  CreateShortcut(b + "tvn", "", "Tolvane", "Start Menu", "Corvel Systems Ltd", false);
  CreateShortcut(b + "Utilities/TVNUninstall", "", "Tolvane - Uninstall", "Start Menu", "", false);
  // The whole tree is compared, so a stray file or folder fails the test as well. With an empty
  // subfolder the entry lies directly in the menu folder.
  EXPECT_EQ(Tree(home()), (std::vector<std::string>{
                              ".config", ".config/autostart", ".config/autostart/Tolvane - ZDB Server.desktop",
                              ".local", ".local/share", ".local/share/applications",
                              ".local/share/applications/Corvel Systems Ltd",
                              ".local/share/applications/Corvel Systems Ltd/Tolvane.desktop",
                              ".local/share/applications/Tolvane - Uninstall.desktop", "Desktop",
                              "Desktop/Tolvane - ZDB Server.desktop"}));
  EXPECT_EQ(Exec(menu() + "/Corvel Systems Ltd/Tolvane.desktop"), (std::vector<std::string>{b + "tvn", ""}))
      << "empty arguments become a pair of double quotes";
  EXPECT_NE(ReadFile(menu() + "/Corvel Systems Ltd/Tolvane.desktop").find("\nExec=\"/opt/CORVEL/Tolvmgr/tvn\" \"\"\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(home() + "/Desktop/Tolvane - ZDB Server.desktop").find("\nName=Tolvane - ZDB Server\n"),
            std::string::npos);
}

TEST_F(ShortcutsTest, TargetAndArgumentsAreEachOneArgument) {
  // The blanks, quotes and dollar sign have to survive the quoting. The arguments stay one single
  // string and are not split at their blanks.
  CreateShortcut("/opt/My \"Apps\"/tvn $1", "-user KIWI -x \"y\"", "Odd", "Desktop", "", false);
  EXPECT_EQ(Exec(home() + "/Desktop/Odd.desktop"),
            (std::vector<std::string>{"/opt/My \"Apps\"/tvn $1", "-user KIWI -x \"y\""}));
}

// Names are single path components: nothing lands outside the shell folder, nothing is removed there.
TEST_F(ShortcutsTest, NamesThatLeaveTheFolderAreRefused) {
  const std::string outside = dir_ + "/outside.desktop";
  std::ofstream(outside) << "keep";
  const struct {
    const char* linkName;
    const char* location;
    const char* subFolder;
  } cases[] = {
      {"../../../outside", "Desktop", ""}, {"a/b", "Desktop", ""},  {"..", "Startup", ""},
      {"", "Desktop", ""},                 {".", "Desktop", ""},    {"x", "Start Menu", "../../.."},
      {"x", "Start Menu", "a/b"},          {"x", "Start Menu", ".."}, {"/etc/x", "Start Menu", "Corvel"},
  };
  for (const auto& c : cases) {
    // Removal is tried with the same names, because a path that leaves the folder could otherwise
    // delete a file elsewhere.
    for (const bool remove : {false, true}) {
      EXPECT_THROW(CreateShortcut("/bin/true", "", c.linkName, c.location, c.subFolder, remove),
                   std::invalid_argument)
          << c.linkName << " in " << c.subFolder;
    }
  }
  EXPECT_EQ(ReadFile(outside), "keep");
  // The names are checked before anything is created: not even the shell folders may have been
  // made.
  EXPECT_FALSE(std::filesystem::exists(home() + "/Desktop"));
  EXPECT_FALSE(std::filesystem::exists(menu()));
}

TEST_F(ShortcutsTest, LocationIsCaseSensitive) {
  // An unknown location is no error: the call does nothing and does not throw, unlike a bad name.
  for (const char* location : {"desktop", "STARTUP", "start menu", "Programs", ""})
    CreateShortcut("/opt/tvn", "", "Tolvane", location, "Corvel Systems Ltd", false);
  EXPECT_TRUE(Tree(home()).empty());
}

TEST_F(ShortcutsTest, XdgFoldersStandInForTheShellFolders) {
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  fs::create_directories(home() + "/.config");
  // The desktop folder comes from this file with $HOME filled in. Bureau does not exist
  // beforehand, so it has to be created too.
  std::ofstream(home() + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  CreateShortcut("/opt/tvn", "", "Tolvane", "Desktop", "", false);
  CreateShortcut("/opt/tvn", "", "Tolvane", "Start Menu", "Corvel Systems Ltd", false);
  EXPECT_TRUE(fs::exists(home() + "/Bureau/Tolvane.desktop"));
  EXPECT_TRUE(fs::exists(dir_ + "/data/applications/Corvel Systems Ltd/Tolvane.desktop"));
}

TEST_F(ShortcutsTest, ReplaceAndRemove) {
  CreateShortcut("/opt/old", "", "Tolvane", "Desktop", "", false);
  CreateShortcut("/opt/new", "", "Tolvane", "Desktop", "", false);
  // The second call replaces the entry of the same name; element 0 is the target.
  EXPECT_EQ(Exec(home() + "/Desktop/Tolvane.desktop")[0], "/opt/new");

  CreateShortcut("/opt/new", "", "Tolvane", "Desktop", "", true);
  EXPECT_FALSE(fs::exists(home() + "/Desktop/Tolvane.desktop"));
  CreateShortcut("/opt/new", "", "Tolvane", "Desktop", "", true);  // removing what is not there: nothing happens

  // A link of that name to a folder goes, the folder stays; a real folder of that name stays too.
  fs::create_directories(dir_ + "/target");
  fs::create_directory_symlink(dir_ + "/target", home() + "/Desktop/Link.desktop");
  CreateShortcut("/opt/new", "", "Link", "Desktop", "", true);
  // is_symlink looks at the link itself, whereas exists would follow it to the folder.
  EXPECT_FALSE(fs::is_symlink(home() + "/Desktop/Link.desktop"));
  EXPECT_TRUE(fs::is_directory(dir_ + "/target"));
  fs::create_directories(home() + "/Desktop/Folder.desktop");
  // The entry's name belongs to a real folder here, and the call must neither remove it nor throw.
  CreateShortcut("/opt/new", "", "Folder", "Desktop", "", true);
  EXPECT_TRUE(fs::is_directory(home() + "/Desktop/Folder.desktop"));
}

}  // namespace

#include "installer/shortcuts.h"

#include <filesystem>

#include "platform/shelllink.h"
#include "platform/userfolders.h"

namespace installer {

void CreateShortcut(const std::string& Target, const std::string& Arguments, const std::string& LinkName,
                    const std::string& Location, const std::string& SubFolder, bool Remove) {
  if (Location != "Desktop" && Location != "Startup" && Location != "Start Menu") return;

  platform::TShellLink link;
  link.SetPath(platform::QuoteExecArgument(Target));
  link.SetArguments(platform::QuoteExecArgument(Arguments));

  const std::string folder = platform::GetShellFolder(Location);
  if (folder.empty()) return;

  std::error_code ec;
  std::string fileName;
  if (Location == "Start Menu" && !SubFolder.empty()) {
    const std::string dir = folder + "/" + SubFolder;
    std::filesystem::create_directories(dir, ec);
    fileName = dir + "/" + LinkName + ".desktop";
  } else {
    fileName = folder + "/" + LinkName + ".desktop";
  }

  if (Remove) {
    platform::DeleteShellLink(fileName);
    return;
  }
  // On this platform the shell folders need not exist yet (a fresh account has no autostart folder).
  std::filesystem::create_directories(folder, ec);
  link.Save(fileName);
}

}  // namespace installer

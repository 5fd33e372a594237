#include "installer/shortcuts.h"

#include <filesystem>
#include <stdexcept>

#include "platform/shelllink.h"
#include "platform/userfolders.h"

namespace installer {

namespace {

// A name that stays one entry inside its folder: no separator, no NUL, not "." or "..".
bool IsSingleComponent(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." &&
         Name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

void CreateShortcut(const std::string& Target, const std::string& Arguments, const std::string& LinkName,
                    const std::string& Location, const std::string& SubFolder, bool Remove) {
  if (Location != "Desktop" && Location != "Startup" && Location != "Start Menu") return;
  if (!IsSingleComponent(LinkName))
    throw std::invalid_argument("Invalid shortcut name \"" + LinkName + "\": it must be one name, without \"/\"");
  if (!SubFolder.empty() && !IsSingleComponent(SubFolder))
    throw std::invalid_argument("Invalid shortcut folder \"" + SubFolder + "\": it must be one name, without \"/\"");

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

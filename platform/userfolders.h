#pragma once
// The current user's folders: home and the freedesktop (XDG) folders that stand in
// for the shell folders of the user's profile (Desktop, Startup, Start Menu).
// Every function reads the environment at the time of the call; none of them creates a folder.
// A folder that cannot be determined (no home folder known) reads as empty text.

#include <string>

namespace platform {

// $HOME, or the home folder of the password database; empty when neither is known.
std::string GetHomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config.
std::string GetXdgConfigHome();

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share.
std::string GetXdgDataHome();

// A user directory of the xdg-user-dirs file (<config>/user-dirs.dirs), e.g. Name "DESKTOP" reads
// XDG_DESKTOP_DIR; when the file or the entry is missing, <home>/<DefaultName>.
std::string GetXdgUserDir(const std::string& Name, const std::string& DefaultName);

// The folder that stands in for one shell folder, by its exact (case-sensitive) name:
//   "Desktop"     the XDG desktop directory
//   "Startup"     <config>/autostart (programs started at log-in)
//   "Start Menu"  <data>/applications (the desktop menu's programs)
// Any other name, or a folder that cannot be determined, gives empty text. No trailing "/".
std::string GetShellFolder(const std::string& Name);

}  // namespace platform

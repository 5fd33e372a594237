#pragma once
// Shortcuts as freedesktop desktop entries (the launcher files that desktops, menus and the
// autostart folder read). This stands in for the shell's link object: set the command and its
// arguments, then save the entry to a file.
//
// File written by Save (UTF-8, LF line ends):
//   [Desktop Entry]
//   Type=Application
//   Version=1.0
//   Name=<the file's base name without ".desktop">
//   Exec=<Path> <Arguments>
// Example: Path "/opt/tvn/tvn" and empty Arguments, both quoted with QuoteExecArgument, saved as
// ".../Tolvane.desktop", give the lines Name=Tolvane and Exec="/opt/tvn/tvn" "".
// The Exec value is stored with the string escapes of desktop entries (a backslash is written "\\").

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One command-line argument in the quoting of an Exec key: wrapped in double quotes, with '"', '`',
// '$' and '\' escaped by a backslash and '%' doubled; an empty text becomes "".
std::string QuoteExecArgument(std::string_view Text);

// The inverse of the Exec quoting and value escaping, for reading a saved entry back: splits an Exec
// value as stored in the file into its arguments. Returns false for a malformed value.
bool SplitExecValue(std::string_view StoredValue, std::vector<std::string>& Arguments);

class TShellLink {
 public:
  // The command, already in Exec quoting (see QuoteExecArgument).
  void SetPath(std::string Path) { FPath = std::move(Path); }
  // The arguments, already in Exec quoting.
  void SetArguments(std::string Arguments) { FArguments = std::move(Arguments); }
  const std::string& GetPath() const { return FPath; }
  const std::string& GetArguments() const { return FArguments; }

  // Writes the entry to FileName, replacing an existing file (or a symbolic link of that name, whose
  // target stays untouched) in one step; the file is made executable, as desktops want for launchers
  // on the desktop (mode 0755 less the umask). Returns false when the file cannot be written.
  bool Save(const std::string& FileName) const;

 private:
  std::string FPath;
  std::string FArguments;
};

// Deletes a saved entry, or a symbolic link of that name (also one to a folder); never a real folder.
// Returns false when nothing was deleted.
bool DeleteShellLink(const std::string& FileName);

}  // namespace platform

#pragma once
// CreateShortcut: creates or removes one shortcut of the current user. Shortcuts are freedesktop
// desktop entries ("<LinkName>.desktop"); the shell folders are their XDG stand-ins:
//   "Desktop"     the XDG desktop directory
//   "Startup"     the autostart folder
//   "Start Menu"  the applications folder; with a SubFolder the entry goes into <applications>/<SubFolder>
// Location is compared exactly (case-sensitive); any other value does nothing, as does a folder that
// cannot be determined. Target and Arguments are each quoted as one argument of the entry's command
// (empty Arguments give ""). Remove deletes the entry (or a link of that name) when it exists.
// Failures to write or delete are not reported. LinkName and a non-empty SubFolder must each be one
// name (not empty, not "." or "..", no "/"): anything else raises std::invalid_argument, so that a
// shortcut never lands outside its shell folder.

#include <string>

namespace installer {

void CreateShortcut(const std::string& Target, const std::string& Arguments, const std::string& LinkName,
                    const std::string& Location, const std::string& SubFolder, bool Remove);

}  // namespace installer

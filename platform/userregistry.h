#pragma once
// A per-user store of named text values under key paths, standing in for the registry.
//
// Everything lives in one file, readable and writable by its owner only (mode 0600, in a folder of
// mode 0700): <config>/zdb/registry, where <config> is GetXdgConfigHome() at the time of the call.
// Each line holds one value:  <root>\<key path> TAB <value name> TAB <value> LF
// where a backslash, tab, carriage return or line feed inside a field is written as \\, \t, \r, \n.
// Roots and key paths compare without regard to ASCII case, as do value names; leading and trailing
// backslashes of a key path do not count. Machine-wide roots are kept in the same per-user file: a
// user process could not write a machine-wide store here.
//
// Writers hold an exclusive lock on <file>.lock and replace the file in one step (a temporary file
// renamed over it), so readers see the old or the new file, never half of one. A file that is not a
// regular file owned by the user, or larger than 16 MiB, is not read.

#include <string>

namespace platform {

std::string UserRegistryFileName();

// False when the value (or the file) does not exist or cannot be read.
bool ReadRegistryValue(const std::string& root, const std::string& keyPath, const std::string& valueName,
                       std::string& value);
// Creates or replaces the value. False when the store cannot be written.
bool WriteRegistryValue(const std::string& root, const std::string& keyPath, const std::string& valueName,
                        const std::string& value);
// False when there was no such value or the store cannot be written.
bool DeleteRegistryValue(const std::string& root, const std::string& keyPath, const std::string& valueName);

}  // namespace platform

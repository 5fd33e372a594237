#pragma once
// Module files and their version resources.
//
// A version resource is the block of named version strings (file description, file version, company
// name, ...) that a Windows module carries. ELF modules, the only modules on this platform, carry none:
// ReadVersionResource reports "no resource" for every file, and callers take their no-resource path.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The parts of a version resource that readers look up.
struct VersionResource {
  // The "\VarFileInfo\Translation" entries: language in the low 16 bits, code page in the high 16 bits.
  std::vector<uint32_t> Translations;
  // String values by their full query path, e.g. "\StringFileInfo\040904B0\FileVersion".
  std::map<std::string, std::string> Strings;
};

// The version resource of a module file, or nothing when the file has none.
std::optional<VersionResource> ReadVersionResource(const std::string& fileName);

// The full file name (UTF-8) of the loaded module (program or shared library) that holds the code at
// the address; the program's own file name when the address belongs to no module.
std::string ModuleFileNameOf(const void* address);

}  // namespace platform

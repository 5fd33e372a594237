#include "platform/module_version.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace platform {

namespace {

std::string ProgramFileName() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return std::string();
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace

std::optional<VersionResource> ReadVersionResource(const std::string& /*fileName*/) {
  // ELF files have no version resource.
  return std::nullopt;
}

std::string ModuleFileNameOf(const void* address) {
  Dl_info info{};
  // Shared libraries are reported by their full name; the program by the name it was started with,
  // which may be relative to a folder that is no longer current: the kernel knows its real file.
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/') {
    return info.dli_fname;
  }
  return ProgramFileName();
}

}  // namespace platform

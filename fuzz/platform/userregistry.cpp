// The registry stand-in over arbitrary file content: reading never fails in a way that loses the
// process, and a value written into any file reads back exactly, while every value that the file
// held before and that the write did not touch keeps its text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/platform/fuzz_input.h"
#include "platform/userregistry.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& ConfigFolder() {
  static const std::string folder = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = base + "/zdb_fuzz_registry." + std::to_string(getpid());
    std::filesystem::create_directories(path + "/zdb");
    chmod((path + "/zdb").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ConfigFolder();
  fuzzinput::TInput in(data, size);
  const std::string key(in.Bytes(40));
  const std::string name(in.Bytes(40));
  const std::string value(in.Bytes(200));
  const std::string probeKey(in.Bytes(40));
  const std::string probeName(in.Bytes(40));
  const std::string content(in.RestBytes());
  const std::string file = platform::UserRegistryFileName();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  chmod(file.c_str(), 0600);

  std::string before;
  const bool hadProbe = platform::ReadRegistryValue("HKEY_CURRENT_USER", probeKey, probeName, before);
  Check(platform::WriteRegistryValue("HKEY_CURRENT_USER", key, name, value));
  std::string back;
  Check(platform::ReadRegistryValue("HKEY_CURRENT_USER", key, name, back));
  Check(back == value);
  std::string after;
  const bool hasProbe = platform::ReadRegistryValue("HKEY_CURRENT_USER", probeKey, probeName, after);
  std::string probeBack;
  // The probe is the value just written when both name the same value (key and name compared
  // without ASCII case, backslashes at the ends of the key ignored).
  const bool same = platform::WriteRegistryValue("HKEY_CURRENT_USER", key, name, value + "#") &&
                    platform::ReadRegistryValue("HKEY_CURRENT_USER", probeKey, probeName, probeBack) &&
                    probeBack == value + "#";
  if (!same) {
    Check(hasProbe == hadProbe);
    if (hadProbe) Check(after == before);
  }
  Check(platform::DeleteRegistryValue("HKEY_CURRENT_USER", key, name));
  std::string gone;
  Check(!platform::ReadRegistryValue("HKEY_CURRENT_USER", key, name, gone));
  return 0;
}

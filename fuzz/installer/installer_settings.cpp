// The installer's settings file over arbitrary content: it is read or refused with std::runtime_error
// (nothing else escapes), and whatever it accepts holds a port from 1 to 65535, a time-out from 1 to
// 3600 and digests of 64 lower-case hex digits. The same bytes as a tenant comment give a test
// version of at most one character (two UTF-16 units for one outside the basic plane).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fuzz/platform/fuzz_input.h"
#include "installer/installmain.h"
#include "installer/installsettings.h"
#include "platform/utf16.h"

namespace {

using fuzzinput::Check;

std::string TempFileName() {
  static const std::string name = fuzzinput::ScratchFileName("zdb_fuzz_installer_settings");
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const std::string file = TempFileName();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(file.c_str(), 0600);
  try {
    const installer::TInstallerSettings s = installer::LoadInstallerSettings(file);
    Check(s.CloudPort >= 1 && s.CloudPort <= 65535 && s.LocalPort >= 1 && s.LocalPort <= 65535);
    Check(s.LocalConnectTimeout >= 1 && s.LocalConnectTimeout <= 3600);
    for (const auto& [name, digest] : s.Digests) {
      Check(digest.size() == 64);
      for (char c : digest) Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
  } catch (const std::runtime_error&) {
  }
  unlink(file.c_str());

  std::u16string comment(reinterpret_cast<const char16_t*>(Data), Size / 2);
  const std::u16string prefix = installer::ReadTestVersion(comment);
  Check(prefix.size() <= 2);
  const std::string utf8 = platform::ToUtf8(prefix);
  if (installer::IsValidTestVersion(utf8)) Check(utf8.size() <= 1);
  return 0;
}

#pragma once
// Helpers shared by the foundation tests: polling a condition another thread makes true, and a C
// locale whose decimal separator is ','.

#include <locale.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace zdb::testutil {

// True once Pred holds; false when Limit passes first.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A new locale of the categories in Mask that writes a decimal comma: an installed one, or one compiled
// with localedef into a temporary folder for the test. Null when neither is possible. The caller owns it.
inline locale_t NewCommaLocale(int mask) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
    if (locale_t found = newlocale(mask, name, static_cast<locale_t>(nullptr))) return found;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("zdb-locale-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  locale_t compiled = nullptr;
  if (std::system(command.c_str()) == 0 && setenv("LOCPATH", dir.c_str(), 1) == 0) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();  // the C library keeps its copy of LOCPATH for good
#endif
    compiled = newlocale(mask, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    unsetenv("LOCPATH");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return compiled;
}

}  // namespace zdb::testutil

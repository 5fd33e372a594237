// The ini reader over arbitrary file content, and the writer into it: a key that the writer accepts
// reads back with the value written (trimmed, and without a pair of enclosing quotes, as values read),
// while every other key of the file keeps the value it had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "fuzz/platform/fuzz_input.h"
#include "platform/inifile.h"

namespace {

using fuzzinput::Check;

std::string TempFileName() {
  static const std::string name = fuzzinput::ScratchFileName("zdb_fuzz_ini");
  return name;
}

std::string Expected(std::string_view value) {
  const size_t b = value.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  value = value.substr(b, value.find_last_not_of(" \t") - b + 1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool SameAsciiName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const std::string section(in.Bytes(12));
  const std::string key(in.Bytes(12));
  const std::string value(in.Bytes(24));
  const std::string otherSection(in.Bytes(12));
  const std::string otherKey(in.Bytes(12));
  const std::string content(in.RestBytes());
  const std::string file = TempFileName();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  const std::string before = platform::ReadProfileString(file, otherSection, otherKey, "\x01missing");
  platform::ReadProfileString(file, section, key, "");
  try {
    platform::WriteProfileString(file, section, key, value);
  } catch (const std::invalid_argument&) {
    unlink(file.c_str());
    return 0;  // a name or value the file could not hold
  }
  Check(platform::ReadProfileString(file, section, key, "\x01missing") == Expected(value));
  const std::string after = platform::ReadProfileString(file, otherSection, otherKey, "\x01missing");
  unlink(file.c_str());
  // A key of another name keeps its value (names compare trimmed and without regard to case; plain
  // ASCII letters and digits keep the comparison simple here).
  if (!SameAsciiName(key, otherKey) || !SameAsciiName(section, otherSection)) {
    if (IsPlainName(key) && IsPlainName(otherKey) && IsPlainName(section) && IsPlainName(otherSection))
      Check(after == before);
  }
  return 0;
}

// The zip writer on outside file contents and names: the archive it writes is read back here, entry by
// entry (local header, central directory, end record), and every entry gives the file's bytes again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "report/qelzip.h"

namespace {
// Set once before the first input; each input then reuses the same names in it, f0 to f2 and
// a.zip, overwriting what the last one left.
std::string gDir;

// Reads a little-endian number by starting at its highest byte: 50 4B 05 06 gives 0x06054B50.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  if (at + static_cast<size_t>(bytes) > s.size()) std::abort();
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz_report_zip.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  gDir = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to three files separated by 0x00 0x00; each begins with its name up to a 0x00.
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names, contents;
  size_t at = 0;
  // The <= lets empty input still give one part, with empty name and contents, so paths is never
  // empty below. The bytes "a", 0, "bc", 0, 0, "d" give the name "a" with contents "bc", then an
  // empty name with contents "d".
  while (at <= input.size() && names.size() < 3) {
    // The explicit length 2 is needed: without it the literal would end at its first zero and the
    // search text would be empty.
    size_t end = input.find(std::string("\0\0", 2), at);
    if (end == std::string::npos) end = input.size();
    const std::string part = input.substr(at, end - at);
    const size_t cut = part.find('\0');
    names.push_back(part.substr(0, cut == std::string::npos ? 0 : cut));
    contents.push_back(cut == std::string::npos ? part : part.substr(cut + 1));
    at = end + 2;
  }
  std::vector<std::u16string> paths, inside;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string path = gDir + "/f" + std::to_string(i);
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the archiver opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents[i];
    paths.push_back(platform::FromUtf8(path));
    inside.push_back(platform::FromUtf8(names[i]));
  }
  const std::string archive = gDir + "/a.zip";
  // The count argument is the last index, not the number of files.
  const bool ok = qel::CreateZipArchive(platform::FromUtf8(archive), paths, static_cast<int32_t>(paths.size()) - 1, inside);
  // Which files get an entry: those whose name is not empty after the UTF-8 round trip.
  std::vector<size_t> stored;
  for (size_t i = 0; i < inside.size(); ++i)
    if (!platform::ToUtf8(inside[i]).empty()) stored.push_back(i);
  if (ok != !stored.empty()) std::abort();
  if (!ok) {
    // Since the name is reused, an archive left by an earlier input must be gone too.
    if (access(archive.c_str(), F_OK) == 0) std::abort();
    return 0;
  }
  std::ifstream in(archive, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string z = buffer.str();
  // The end record is 22 bytes when it has no comment; the entry count is at +10 and the central
  // directory's offset at +16.
  const size_t end = z.size() - 22;
  if (Le(z, end, 4) != 0x06054B50 || Le(z, end + 10, 2) != stored.size()) std::abort();
  size_t central = Le(z, end + 16, 4);
  for (size_t k : stored) {
    if (Le(z, central, 4) != 0x02014B50) std::abort();
    const size_t local = Le(z, central + 42, 4);
    const uint32_t method = Le(z, local + 8, 2), packed = Le(z, local + 18, 4), length = Le(z, local + 22, 4);
    const uint32_t nameLength = Le(z, local + 26, 2);
    // The 26 bytes from the version needed to the extra field's length are laid out alike in both
    // headers, so one compare covers method, time, CRC, sizes and name length.
    if (Le(z, local, 4) != 0x04034B50 || z.compare(central + 6, 26, z, local + 4, 26) != 0) std::abort();
    if (z.substr(local + 30, nameLength) != platform::ToUtf8(inside[k]) || length != contents[k].size()) std::abort();
    const std::string body = z.substr(local + 30 + nameLength, packed);
    std::string back(length, '\0');
    if (method == 8) {
      if (qel::InflateBuffer(body.data(), back.data(), static_cast<int32_t>(body.size()), static_cast<int32_t>(length)) !=
          static_cast<int32_t>(length))
        std::abort();
    } else {
      back = body;
    }
    // Crc32Update works on the raw register, hence the all-ones start and the final inversion.
    if (back != contents[k] || Le(z, local + 14, 4) != ~qel::Crc32Update(0xFFFFFFFFu, back.data(), back.size()))
      std::abort();
    // Steps over the 46 fixed bytes and the name; an extra field or comment would make the next
    // signature check fail.
    central += 46 + nameLength;
  }
  return 0;
}

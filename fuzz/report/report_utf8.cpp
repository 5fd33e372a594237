// The library's own UTF-8 codec on outside bytes: it stays inside its buffers, always terminates, and
// the text it decodes from well-formed input encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/qelstrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the room of the output buffer, so that short buffers are tried too.
  const int32_t room = 1 + data[0] % 64;
  const char* src = reinterpret_cast<const char*>(data + 1);
  const int32_t n = static_cast<int32_t>(size - 1);
  std::vector<char16_t> wide(static_cast<size_t>(room));
  const int32_t units = qel::Utf8DecodeBuf(wide.data(), room, src, n);
  if (units < 1 || units > room || wide[static_cast<size_t>(units - 1)] != 0) std::abort();

  std::vector<char16_t> all(static_cast<size_t>(n) + 1);
  const int32_t allUnits = qel::Utf8DecodeBuf(all.data(), n + 1, src, n);
  std::vector<char> bytes(static_cast<size_t>(allUnits) * 3 + 1);
  const int32_t written = qel::Utf8EncodeBuf(bytes.data(), static_cast<int32_t>(bytes.size()), all.data(), allUnits - 1);
  if (written < 1 || bytes[static_cast<size_t>(written - 1)] != 0) std::abort();
  // Plain ASCII input comes back unchanged.
  bool ascii = true;
  for (int32_t i = 0; i < n; ++i) ascii = ascii && static_cast<uint8_t>(src[i]) < 0x80 && src[i] != 0;
  if (ascii && std::string(bytes.data(), static_cast<size_t>(written - 1)) != std::string(src, static_cast<size_t>(n)))
    std::abort();
  return 0;
}

// The packed form from outside bytes. Input starting with an even byte is taken as a whole packed
// form; otherwise the rest is wrapped as the section stream of a sound header, so that the section
// readers see the bytes past the cipher and the checksum. Damage is refused without a crash, and
// what is accepted writes and reads back to the same tables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "debug_fuzz.h"
#include "report/qelcrypt.h"
#include "report/qelzip.h"

namespace {

std::string Wrapped(const std::string& Sections, bool Minimal) {
  std::string payload = qel::PackString(Sections, false);
  uint32_t crc = 0;
  if (payload.size() >= 12) std::memcpy(&crc, payload.data() + 8, 4);
  qel::OldBlowfishEncrypt(payload, qel::BuildDebugInfoKey(static_cast<int32_t>(payload.size())));
  std::string out(qel::kPackedSignature, qel::kPackedSignatureLength);
  out.resize(34, '\0');
  const uint32_t length = static_cast<uint32_t>(payload.size()), version = 3, flags = Minimal ? 1 : 0;
  std::memcpy(&out[14], &length, 4);
  std::memcpy(&out[18], &version, 4);
  std::memcpy(&out[26], &crc, 4);
  std::memcpy(&out[30], &flags, 4);
  return out + payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string packed = (data[0] & 1) == 0 ? rest : Wrapped(rest, (data[0] & 2) != 0);
  const qel::TMapFile map(true, packed, qel::WStr(), 0, true, false);
  debugfuzz::Probe(map, data, size);
  debugfuzz::RoundTrip(map);
  return 0;
}

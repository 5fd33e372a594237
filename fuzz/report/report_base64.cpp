// Base64 from outside text: decoding never gives more than 3 bytes per 4 characters, and any bytes
// encode and decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/qelcrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string decoded = qel::Base64DecodeStr(input);
  if (decoded.size() > size / 4 * 3) std::abort();
  if (size % 4 != 0 && !decoded.empty()) std::abort();
  const std::string coded = qel::Base64EncodeStr(input);
  if (coded.size() != (size + 2) / 3 * 4 || qel::Base64DecodeStr(coded) != input) std::abort();
  return 0;
}

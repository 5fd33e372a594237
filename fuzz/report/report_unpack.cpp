// Packed strings and raw inflate from outside bytes: nothing crashes, whatever unpacks is sound data
// (it packs and unpacks to itself), and every input packs and unpacks back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/qelzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string unpacked = qel::UnpackString(input);
  if (!unpacked.empty() && qel::UnpackString(qel::PackString(unpacked, false)) != unpacked) std::abort();

  if (qel::UnpackString(qel::PackString(input, false)) != input) std::abort();
  const std::string smaller = qel::PackString(input, true);
  if (!smaller.empty() && (smaller.size() >= input.size() || qel::UnpackString(smaller) != input)) std::abort();

  // The raw stream alone, with the expected length taken from the first two bytes.
  if (size >= 2) {
    const int32_t expected = data[0] | (data[1] << 8);
    std::vector<uint8_t> out(static_cast<size_t>(expected) + 1);
    const int32_t got = qel::InflateBuffer(data + 2, out.data(), static_cast<int32_t>(size - 2), expected);
    if (got != 0 && got != expected) std::abort();
  }
  return 0;
}

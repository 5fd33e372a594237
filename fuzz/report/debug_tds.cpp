// Symbol-file data ("FB09", "FB0A") from outside bytes: nothing crashes or reads outside the data,
// and what was read survives the packed form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "debug_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qel::TMapFile map = debugfuzz::EmptyMap(true);
  if (!qel::ReadTdsData(bytes, map, false)) return 0;
  debugfuzz::Probe(map, data, size);
  debugfuzz::RoundTrip(map);
  return 0;
}

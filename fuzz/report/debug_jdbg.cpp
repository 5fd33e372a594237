// Compact debug files from outside bytes: nothing crashes or reads outside the data, and what was
// accepted survives the packed form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "debug_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes are copied so that the sanitizer sees a read past them.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qel::TMapFile map = debugfuzz::EmptyMap(true);
  if (!qel::ReadJdbgData(bytes, map)) return 0;
  map.SortPublics();
  debugfuzz::Probe(map, data, size);
  debugfuzz::RoundTrip(map);
  return 0;
}

// Linker map text from outside bytes: nothing crashes, look-ups stay inside what was read, and the
// tables the map gave survive the packed form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debug_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::TMapFile map = debugfuzz::EmptyMap(true);
  qel::ParseMapText(std::string_view(reinterpret_cast<const char*>(data), size), map);
  map.SortSegments();
  map.SortPublics();
  debugfuzz::Probe(map, data, size);
  debugfuzz::RoundTrip(map);
  return 0;
}

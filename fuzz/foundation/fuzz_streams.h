#pragma once
// Memory streams filled from fuzz bytes, and the byte image of a stream for round-trip checks.

#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"

namespace fuzzstreams {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

inline void Fill(zdb::TZDBMemoryStream& Stream, std::string_view Bytes) {
  if (!Bytes.empty()) Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
}

inline std::vector<uint8_t> Image(const zdb::TZDBMemoryStream& Stream) {
  const uint8_t* memory = Stream.GetMemory();
  return memory == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(memory, memory + Stream.GetSize());
}

}  // namespace fuzzstreams

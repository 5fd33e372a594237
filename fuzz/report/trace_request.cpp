// Requests arriving on the process-trace channel: exactly the 8-byte request is accepted, and what is
// accepted is what the asker's side writes for the size it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "report/qelstartup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t bufferSize = 0;
  const bool ok = qel::ParseTraceRequest(data, size, bufferSize);
  if (ok != (size == qel::kTraceRequestSize && std::memcmp(data, qel::kTraceRequestMagic, 4) == 0)) std::abort();
  if (!ok) {
    if (bufferSize != 0) std::abort();
    return 0;
  }
  uint8_t again[qel::kTraceRequestSize];
  qel::BuildTraceRequest(bufferSize, again);
  if (std::memcmp(again, data, size) != 0) std::abort();
  return 0;
}

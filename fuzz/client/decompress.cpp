// Decompresses arbitrary bytes with a bounded output: a refusal is the engine's error 1201, never a
// crash, and the output never passes the limit. The input is also compressed at a level it chooses
// and must come back unchanged, and anything that decompressed must survive a second round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/client/zdbcompress.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

namespace {

constexpr int32_t Limit = 1 << 20;

void Fill(zdb::TZDBMemoryStream& stream, const uint8_t* data, size_t size) {
  if (size > 0) stream.Write(data, static_cast<int32_t>(size));
  stream.SetPosition(0);
}

bool SameBytes(const zdb::TZDBMemoryStream& stream, const uint8_t* data, size_t size) {
  return stream.GetSize() == static_cast<int64_t>(size) &&
         (size == 0 || std::memcmp(stream.GetMemory(), data, size) == 0);
}

// Compresses Size bytes and decompresses them again: the bytes must come back.
void RoundTrip(zdb::TZDBCompressionManager& manager, const uint8_t* data, size_t size) {
  zdb::TZDBMemoryStream in(zdb::TZDBMemoryStream::CharacterSetUnicode);
  zdb::TZDBMemoryStream packed(zdb::TZDBMemoryStream::CharacterSetUnicode);
  zdb::TZDBMemoryStream out(zdb::TZDBMemoryStream::CharacterSetUnicode);
  Fill(in, data, size);
  manager.Compress(in, packed);
  packed.SetPosition(0);
  manager.Decompress(packed, out, static_cast<int32_t>(size));
  if (!SameBytes(out, data, size) || packed.GetPosition() != packed.GetSize()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdb::StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zdb::TZDBCompressionManager manager;
  zdb::TZDBMemoryStream in(zdb::TZDBMemoryStream::CharacterSetUnicode);
  zdb::TZDBMemoryStream out(zdb::TZDBMemoryStream::CharacterSetUnicode);
  Fill(in, data, size);
  try {
    manager.Decompress(in, out, Limit);
    if (out.GetSize() > Limit) std::abort();
    // What decompressed is data like any other.
    manager.SetCompressionLevel(size > 0 ? data[0] % 10 : 6);
    RoundTrip(manager, out.GetMemory(), static_cast<size_t>(out.GetSize()));
  } catch (const zdb::EZDBException& e) {
    if (e.GetErrorCode() != zdb::ZDB_ERROR_UNCOMPRESS || out.GetSize() > Limit) std::abort();
  }
  manager.SetCompressionLevel(size > 1 ? data[1] % 10 : 1);
  RoundTrip(manager, data, size);
  return 0;
}

// PE inspection of outside bytes laid out as an image: headers, directories, RVA mapping and every
// export look-up read only through safe reads, so any bytes give answers or nothing, never a fault.
// (A forwarder may lead into any loaded module, so a found address can lie anywhere.)
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "report/qeltools_pe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  // A mapping of its own, so that reads past the input meet an unmapped page, as in a real image.
  const size_t page = 4096, length = (size + page - 1) / page * page;
  auto* image = static_cast<uint8_t*>(mmap(nullptr, length + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (image == MAP_FAILED) return 0;
  munmap(image + length, page);
  std::memcpy(image, data, size);
  const qel::TModule base = reinterpret_cast<qel::TModule>(image);
  const uintptr_t nt = qel::PeNtHeaders(base);
  if (nt != 0) {
    qel::PeImageSize(nt);
    qel::RvaToFileOffset(nt, data[0] | data[1] << 8);
    for (uint32_t index = 0; index < 17; ++index) qel::PeDataDirectory(base, index);
    for (const char* name : {"Alpha", "Gamma", "Fwd", ""}) qel::ExportAddressByName(base, name, false);
    for (uint32_t ordinal = 0; ordinal < 8; ++ordinal) qel::ExportAddressByOrdinal(base, ordinal);
    qel::ExportNameOfAddressA(base, base + 0x1000, true);
  }
  munmap(image, length);
  return 0;
}

// Decodes arbitrary bytes as 64-bit x86 code at every offset: never reads outside the buffer, a valid
// instruction is 1 to 15 bytes long, an invalid one stops within 15 bytes, the text is never empty
// while a byte can be read, and the plain decode agrees with the text's. The whole buffer is then
// listed as one function, marked at an offset the first byte picks. The first byte also picks the
// address the buffer is seen at, so that code at the top of the address space is tried too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/qeldisasm64.h"

namespace {

// Names for every 16th address, so the comment and label paths run as well.
class TSomeNames : public qel::TCodeSymbols64 {
 public:
  std::string Label(qel::TCodeAddress64 address) const override { return (address & 0xF) == 0 ? "label" : std::string(); }
  bool HasLineNumbers() const override { return true; }
  int32_t LineNumber(qel::TCodeAddress64 address) const override { return static_cast<int32_t>(address & 0xFF); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1024) return 0;
  const qel::TCodeAddress64 base = data[0] < 64 ? UINT64_MAX - size + 1 : 0x0000555555554000ull;
  const qel::TBufferCodeReader64 reader(base, data, size);
  const TSomeNames symbols;
  for (size_t offset = 0; offset < size; ++offset) {
    const qel::TCodeAddress64 at = base + offset;
    qel::TInstructionInfo64 info;
    const std::string text = qel::DisassembleInstruction64(reader, &symbols, at, info);
    const uint64_t decoded = info.Next - info.This;
    if (info.This != at || decoded == 0 || decoded > 15 || decoded > size - offset) std::abort();
    if (text.empty()) std::abort();
    qel::TInstructionInfo64 plain;
    if (qel::DecodeInstruction64(reader, at, plain) != plain.IsValid || plain.IsValid != info.IsValid ||
        plain.Next != info.Next)
      std::abort();
  }
  if (base + size > base) {
    const qel::TCodeAddress64 marked = base + data[size / 2] % size;
    const std::string listing =
        qel::DisassembleFunction64(reader, &symbols, "", base, base + size, marked, (data[0] & 1) != 0, data[0] % 8);
    if (listing.empty()) std::abort();
  }
  return 0;
}

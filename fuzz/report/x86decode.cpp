// Decodes arbitrary bytes as 32-bit x86 code at every offset: never reads outside the buffer, a valid
// instruction is 1 to 15 bytes long, an invalid one stops within 15 bytes, and the text is empty
// exactly when nothing was decoded. The first byte picks the address the buffer is seen at, so that
// code near the top of the address space is tried too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/qeldisasm.h"

namespace {

// Every address reads as part of one module, so the comments look at the buffer as well.
class TWholeBuffer : public qel::TCodeSymbols {
 public:
  TWholeBuffer(qel::TCodeAddress base, uint32_t size) : FBase(base), FSize(size) {}
  bool ModuleOfAddress(qel::TCodeAddress address, qel::TCodeModule& module) const override {
    if (address - FBase >= FSize) return false;
    module = {FBase, FSize, "fuzz.exe", (address & 1) != 0};
    return true;
  }
  std::string FunctionLabel(qel::TCodeAddress address) const override {
    return (address & 0xF) == 0 ? "label" : std::string();
  }

 private:
  qel::TCodeAddress FBase;
  uint32_t FSize;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1024) return 0;
  const qel::TCodeAddress base = data[0] < 64 ? 0xFFFFFFFFu - static_cast<uint32_t>(size) + 1 : 0x00401000;
  const uint32_t length = static_cast<uint32_t>(size);
  const qel::TBufferCodeReader reader(base, data, length);
  const TWholeBuffer symbols(base, length);
  qel::TRegisterState registers;
  for (uint32_t offset = 0; offset < length; ++offset) {
    const qel::TCodeAddress at = base + offset;
    qel::TInstructionInfo info;
    const std::string text = qel::DisassembleInstruction(reader, &symbols, at, &registers, info, true);
    const uint32_t decoded = info.Next - info.This;
    if (info.This != at || decoded > 15 || decoded > length - offset) std::abort();
    if (info.IsValid && decoded == 0) std::abort();
    if (text.empty() != (decoded == 0)) std::abort();
    qel::TInstructionInfo plain;
    if (qel::DecodeInstruction(reader, at, plain) != (plain.IsValid) || plain.Next != info.Next) std::abort();
  }
  return 0;
}

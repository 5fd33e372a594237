// The 32-bit stack tracer over outside stack and code bytes: nothing crashes or reads outside the
// image, and the text always starts with the start item.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/qelstack_trace.h"

namespace {

constexpr uint32_t kCode = 0x00401000, kStack = 0x00120000;

// Code and stack from the input, seen as two regions; everything else is unreadable.
class Regions : public qel::TCodeReader {
 public:
  Regions(const std::vector<uint8_t>& Code, const std::vector<uint8_t>& Stack) : FCode(Code), FStack(Stack) {}
  bool Read(qel::TCodeAddress Address, void* Dest, uint32_t Count) const override {
    return ReadFrom(FCode, kCode, Address, Dest, Count) || ReadFrom(FStack, kStack, Address, Dest, Count);
  }

 private:
  static bool ReadFrom(const std::vector<uint8_t>& B, uint32_t Base, qel::TCodeAddress Address, void* Dest, uint32_t Count) {
    if (Address < Base || static_cast<uint64_t>(Address - Base) + Count > B.size()) return false;
    for (uint32_t i = 0; i < Count; ++i) static_cast<uint8_t*>(Dest)[i] = B[Address - Base + i];
    return true;
  }
  const std::vector<uint8_t>& FCode;
  const std::vector<uint8_t>& FStack;
};

}  // namespace

// Input: 2 bytes code length (at most 4 KB), 4 bytes start offset into the code, 4 bytes frame
// pointer, 1 byte of flags, then the code, then the stack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11) return 0;
  const size_t codeLen = std::min<size_t>((data[0] | (data[1] << 8)) & 0x0FFF, size - 11);
  const uint32_t startOffset = (data[2] | (data[3] << 8) | (data[4] << 16) | (static_cast<uint32_t>(data[5]) << 24)) % 0x1000;
  const uint32_t ebp = data[6] | (data[7] << 8) | (data[8] << 16) | (static_cast<uint32_t>(data[9]) << 24);
  const uint8_t flags = data[10];
  const std::vector<uint8_t> code(data + 11, data + 11 + codeLen);
  std::vector<uint8_t> stack(data + 11 + codeLen, data + size);
  stack.resize(stack.size() / 4 * 4);
  if (stack.empty()) return 0;
  const Regions memory(code, stack);
  qel::TTraceImage image;
  image.Memory = &memory;
  qel::TTraceImageModule module;
  module.Base = 0x00400000;
  module.Size = 0x10000;
  module.FileName = "fuzz.exe";
  module.IsMainModule = (flags & 1) != 0;
  module.CodeBase = kCode;
  module.CodeTop = kCode + 0x1000;
  module.EntryPoint = kCode;
  image.Modules.push_back(module);
  image.TryFinallyExit = (flags & 2) != 0 ? kCode : 0;
  qel::TStackTracer32 tracer(image);
  qel::TStackTrace records;
  qel::TTraceParams params;
  params.Callstack = &records;
  params.ExceptAddr = kCode + startOffset;
  params.ExceptThread = (flags & 4) != 0;
  params.ExtException = (flags & 8) != 0;
  params.SkipLinkChains = (flags & 16) != 0;
  params.CreatorAddr = (flags & 32) != 0 ? kCode + (startOffset ^ 0x5A5) : 0;
  params.StackBottom = kStack;
  params.StackTop = kStack + static_cast<uint32_t>(stack.size());
  params.Ebp = ebp;
  const qel::WStr text = tracer.TraceCallStack(params);
  if (text.rfind(u">> internal error", 0) == 0) std::abort();  // a phase failed
  // The start item is always listed, first; at the start address itself when that is the faulting
  // instruction.
  if (text.empty() || records.empty()) std::abort();
  if (params.ExtException && records.front().Addr != params.ExceptAddr) std::abort();
  // A second trace on the same tracer (functions kept, some ruled out) still works.
  (void)tracer.TraceCallStack(params);
  return 0;
}

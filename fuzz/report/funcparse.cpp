// Analyses arbitrary bytes as a 32-bit function image mapped at $00401000, with the run time's handler
// entries placed inside the image, and lists it. The analysis must end and give areas and tables
// inside the image (the only bytes the reader has); the listing must come out for every valid analysis
// and be empty for an invalid one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/qeldisasm_function.h"

namespace {

constexpr qel::TCodeAddress kBase = 0x00401000;

// The image as its own module, with names and line numbers so that the listing uses them.
class TImageSymbols : public qel::TCodeSymbols {
 public:
  explicit TImageSymbols(uint32_t size) : FSize(size) {}
  bool ModuleOfAddress(qel::TCodeAddress address, qel::TCodeModule& module) const override {
    if (address - kBase >= FSize) return false;
    module = {kBase, FSize, "fuzz.exe", true};
    return true;
  }
  std::string FunctionLabel(qel::TCodeAddress address) const override {
    return (address & 0x3F) == 0 ? "Unit.Routine" : std::string();
  }
  bool HasLineNumbers() const override { return true; }
  int32_t LineNumber(qel::TCodeAddress address) const override { return static_cast<int32_t>((address - kBase) / 7); }

 private:
  uint32_t FSize;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 4096) return 0;
  const uint32_t length = static_cast<uint32_t>(size);
  const qel::TBufferCodeReader reader(kBase, data, length);
  const TImageSymbols symbols(length);
  // The last bytes choose where the handler entries lie in the image.
  qel::TRunTimeEntries entries;
  entries.HandleAnyException = kBase + data[size - 1] % length;
  entries.HandleOnException = kBase + data[size - 2] % length;
  entries.HandleFinally = kBase + data[size - 3] % length;
  entries.HandleAutoException = kBase + data[size - 4] % length;
  entries.Halt0 = kBase + data[size - 5] % length;
  entries.CxxExceptionContext = kBase + data[size - 6] % length;
  qel::SetRunTimeEntries(entries);

  qel::TFunctionInfo info;
  const bool valid = qel::ParseFunction(reader, &symbols, kBase, info);
  if (valid != info.IsValid) std::abort();
  if (valid) {
    if (info.CodeLen <= 0 || info.CodeBegin > kBase || info.EntryPoint != kBase) std::abort();
    if (uint64_t{info.CodeBegin} + static_cast<uint32_t>(info.CodeLen) > uint64_t{kBase} + length) std::abort();
    for (const qel::TCodeArea& area : info.CodeAreas)
      if (area.AreaBegin < kBase || area.AreaEnd < area.AreaBegin || area.AreaEnd - kBase >= length) std::abort();
    if (!info.Copy.IsValid || info.Copy.BufferLen < info.CodeLen + 4) std::abort();
  } else if (info.LastErrorNo != qel::kInvalidCodeError) {
    std::abort();
  }

  std::string text;
  const qel::TCodeAddress except = kBase + data[size - 7] % length;
  qel::ParseFunction(reader, &symbols, kBase, text, except, info, (data[size - 8] & 1) != 0, data[size - 8] >> 4);
  if (valid != !text.empty()) std::abort();
  qel::SetRunTimeEntries({});
  return 0;
}

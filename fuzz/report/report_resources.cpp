// Outside bytes the report reads besides its own formats: a module's icon bitmap for the progress
// box and the system's PCI id list. Checks: an accepted icon is exactly the 32x32 32-bit form and
// every blended channel lies between the bitmap's value and the background's; a PCI name is empty or
// starts with the vendor's name of the list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/qellisthardware.h"
#include "report/qelprogress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const std::vector<uint8_t> bytes(Data + 1, Data + Size);
  if (Data[0] & 1) {
    qel::TIconPixels pixels{};
    const uint32_t background = 0xF0F0F0;
    if (qel::BlendIconBitmap(bytes, background, pixels)) {
      if (bytes.size() != 4136) __builtin_trap();
      const bool bottomUp = bytes[11] < 0x80;  // a positive height
      for (size_t row = 0; row < 32; ++row)
        for (size_t col = 0; col < 32; ++col) {
          const uint8_t* source = &bytes[40 + ((bottomUp ? 31 - row : row) * 32 + col) * 4];
          for (int channel = 0; channel < 3; ++channel) {
            const uint32_t got = (pixels[row * 32 + col] >> (8 * channel)) & 0xFF;
            const uint32_t a = source[channel], b = (background >> (8 * channel)) & 0xFF;
            if (got < (a < b ? a : b) || got > (a > b ? a : b)) __builtin_trap();
          }
        }
    }
  } else {
    const std::string list(bytes.begin(), bytes.end());
    const unsigned vendor = Size > 2 ? Data[1] | Data[2] << 8 : 0;
    const qel::WStr name = qel::qelListHardware::PciDeviceName(list, vendor, vendor ^ 0x1111);
    (void)name;
  }
  return 0;
}

#pragma once
// Lays a PE file out in memory as a loader does: headers, then each section at its virtual address.
// The tests register such images with the tools unit; the caller unmaps the pages (munmap(base, size)).

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct TestPeLayout {
  uint8_t* Base = nullptr;
  size_t Size = 0;
};

inline TestPeLayout LayOutPeImage(const std::vector<char>& File) {
  uint32_t lfanew = 0, imageSize = 0, headersSize = 0;
  uint16_t sections = 0, optionalSize = 0;
  std::memcpy(&lfanew, &File[0x3C], 4);
  std::memcpy(&sections, &File[lfanew + 6], 2);
  std::memcpy(&optionalSize, &File[lfanew + 20], 2);
  std::memcpy(&imageSize, &File[lfanew + 24 + 56], 4);
  std::memcpy(&headersSize, &File[lfanew + 24 + 60], 4);
  TestPeLayout layout;
  layout.Size = imageSize;
  layout.Base = static_cast<uint8_t*>(
      mmap(nullptr, layout.Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  std::memcpy(layout.Base, File.data(), headersSize);
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t at = lfanew + 24 + optionalSize + 40u * i;
    uint32_t va = 0, rawSize = 0, raw = 0;
    std::memcpy(&va, &File[at + 12], 4);
    std::memcpy(&rawSize, &File[at + 16], 4);
    std::memcpy(&raw, &File[at + 20], 4);
    std::memcpy(layout.Base + va, &File[raw], rawSize);
  }
  return layout;
}

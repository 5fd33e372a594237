#pragma once
// Splits a fuzz input into the parts a target needs: small numbers for choices, then texts and bytes.
// Reads past the end give zeros and empty parts, so every input is usable.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzzinput {

class TInput {
 public:
  TInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

  size_t Left() const { return FSize - FPos; }

  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Cardinal() { return static_cast<uint32_t>(Word()) | static_cast<uint32_t>(Word()) << 16; }
  bool Bool() { return (Byte() & 1) != 0; }
  // One of Count choices.
  size_t Choice(size_t Count) { return Count == 0 ? 0 : Byte() % Count; }

  // Up to MaxBytes bytes, length first (one byte, scaled when MaxBytes is larger).
  std::string_view Bytes(size_t MaxBytes) {
    size_t n = Byte();
    if (MaxBytes > 255) n = n * (MaxBytes / 255 + 1);
    if (n > MaxBytes) n = MaxBytes;
    return Take(n);
  }
  std::string_view RestBytes() { return Take(Left()); }

  // UTF-16 text of up to MaxUnits code units, length first.
  std::u16string Text(size_t MaxUnits) { return Units(Bytes(MaxUnits * 2)); }
  std::u16string RestText() { return Units(RestBytes()); }

 private:
  std::string_view Take(size_t n) {
    if (n > Left()) n = Left();
    std::string_view out(reinterpret_cast<const char*>(FData + FPos), n);
    FPos += n;
    return out;
  }
  static std::u16string Units(std::string_view bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
  }

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Ends the run where a target finds a broken promise, so that the fuzzer keeps the input.
inline void Check(bool Condition) {
  if (!Condition) std::abort();
}

// A scratch file of this process for targets that read files, named Stem.<pid>. Memory-backed when
// there is such a folder: every write ends with fsync.
inline std::string ScratchFileName(std::string_view Stem) {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir != nullptr && *dir != 0 ? dir : "/tmp";
  if (access("/dev/shm", W_OK) == 0) folder = "/dev/shm";
  return folder + "/" + std::string(Stem) + "." + std::to_string(getpid());
}

}  // namespace fuzzinput

#pragma once
// SHA-256 (FIPS 180-4): the installer checks every downloaded program against the digest its settings
// file names before the program is made executable or started.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace installer {

class TSha256 {
 public:
  TSha256();
  void Update(const void* Data, size_t Size);
  void Update(std::string_view Data) { Update(Data.data(), Data.size()); }
  // The digest of everything given so far; the object must not be updated afterwards.
  std::array<uint8_t, 32> Final();

 private:
  void Block(const uint8_t* Data);
  std::array<uint32_t, 8> FState;
  std::array<uint8_t, 64> FBuffer{};
  size_t FBuffered = 0;
  uint64_t FLength = 0;  // bytes
};

// The digest of Data as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view Data);

// The digest of the file's content as 64 lower-case hex digits; empty when it cannot be read.
std::string Sha256FileHex(const std::string& FileName);

}  // namespace installer

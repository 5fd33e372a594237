/*
 * Computes SHA-256 digests of data that arrives in pieces of any size. Update sends whole 64-byte
 * blocks to Block and keeps the remainder in FBuffer, so FBuffered stays below 64 between calls;
 * Final pads through Update and writes out the state. The two helpers at the end run this sequence
 * over a string or a file and return hex text.
 */
#include "installer/sha256.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace installer {

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be from 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

TSha256::TSha256()
    : FState{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void TSha256::Block(const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4], f = FState[5], g = FState[6],
           h = FState[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The shift runs from h down to a so that each variable takes its neighbour's old value.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  FState[4] += e;
  FState[5] += f;
  FState[6] += g;
  FState[7] += h;
}

void TSha256::Update(const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  FLength += Size;
  while (Size > 0) {
    // Whole blocks are hashed straight from the input, but only while nothing is buffered;
    // otherwise the bytes would be hashed out of order.
    if (FBuffered == 0 && Size >= 64) {
      Block(p);
      p += 64;
      Size -= 64;
      continue;
    }
    const size_t take = std::min(Size, 64 - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, p, take);
    FBuffered += take;
    p += take;
    Size -= take;
    if (FBuffered == 64) {
      Block(FBuffer.data());
      FBuffered = 0;
    }
  }
}

std::array<uint8_t, 32> TSha256::Final() {
  // Taken before the padding, because Update adds the padding to FLength as well.
  const uint64_t bits = FLength * 8;
  uint8_t pad[72] = {0x80};
  // Fills up to 8 bytes short of a block end. With 3 bytes buffered it is 53 (3 + 53 + 8 = 64);
  // with 56 the length no longer fits, so it is 64 and a second block follows (56 + 64 + 8 = 128),
  // which uses all 72 bytes of pad.
  const size_t padLength = (FBuffered < 56 ? 56 : 120) - FBuffered;
  for (int i = 0; i < 8; ++i) pad[padLength + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(pad, padLength + 8);
  std::array<uint8_t, 32> digest{};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(FState[i] >> (24 - 8 * j));
  return digest;
}

namespace {

std::string Hex(const std::array<uint8_t, 32>& Digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : Digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace

std::string Sha256Hex(std::string_view Data) {
  TSha256 sha;
  sha.Update(Data);
  return Hex(sha.Final());
}

std::string Sha256FileHex(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return {};
  TSha256 sha;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and ends the loop, so gcount, not the buffer size,
    // tells how much to hash.
    sha.Update(buffer, static_cast<size_t>(in.gcount()));
  }
  // A read error also ends the loop; without this test the digest of a partly read file would be
  // returned.
  if (in.bad()) return {};
  return Hex(sha.Final());
}

}  // namespace installer

/*
 * Computes the running CRC-32 by two routes that give the same value. CRC32Update sends the
 * leading multiple of 16 bytes of a long input through Folded when the processor allows it, and
 * Sliced finishes the tail or takes the whole input. The only state passed between them is the
 * 32-bit checksum, in the same uninverted form, so either route can continue from the other. The
 * tables are built at compile time, while the processor check runs during static initialization.
 */
#include "engine/foundation/zdbcommon_crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Folded, DetectClmul and kHasClmul exist only where this is defined, so every use of them needs
// the same guard.
#define ZDB_CRC32_CLMUL 1
#endif

namespace zdb {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Tables for slicing by 16: Tables[0] is the classic byte table; Tables[k][b] is the checksum
// contribution of byte b followed by k zero bytes.
struct CrcTables {
  uint32_t T[16][256];
};

constexpr CrcTables MakeTables() {
  CrcTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    // One step per bit, lowest first. Byte 0x80 shifts down to 1 in seven steps, and the eighth
    // gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t.T[0][b] = c;
  }
  // Row k is row k - 1 pushed through one more zero byte, so the rows must be filled in ascending
  // order.
  for (int k = 1; k < 16; ++k)
    for (uint32_t b = 0; b < 256; ++b) t.T[k][b] = (t.T[k - 1][b] >> 8) ^ t.T[0][t.T[k - 1][b] & 0xFF];
  return t;
}

constexpr CrcTables kTables = MakeTables();

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  // The copy allows p to have any alignment.
  std::memcpy(&v, p, 4);
  return v;  // the engine runs little-endian only
}

uint32_t Sliced(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& T = kTables.T;
  while (n >= 16) {
    // The old checksum is 32 bits wide, so it mixes into the first four bytes only.
    uint32_t a = Load32(p) ^ crc;
    uint32_t b = Load32(p + 4);
    uint32_t c = Load32(p + 8);
    uint32_t d = Load32(p + 12);
    // The table number is the count of bytes that follow within the step: byte 0 has 15 after it
    // and uses T[15], byte 15 has none and uses T[0].
    crc = T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24] ^
          T[11][b & 0xFF] ^ T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^
          T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^
          T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^ T[0][d >> 24];
    p += 16;
    n -= 16;
  }
  while (n--) crc = T[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef ZDB_CRC32_CLMUL
// Folding with carry-less multiplication (four 128-bit lanes, then one, then a Barrett reduction).
// The constants are powers of x modulo the polynomial in the bit-reflected domain:
// k1 = x^(4*128+32), k2 = x^(4*128-32), k3 = x^(128+32), k4 = x^(128-32), k5 = x^64,
// mu = floor(x^64 / P), P' = the polynomial with its x^32 term. Needs Count >= 64, a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t Folded(uint32_t crc, const uint8_t* buf, size_t len) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

  __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8, y5, y6, y7, y8;
  // These loads read 64 bytes without a length check, which is why shorter input must not get
  // here.
  x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
  x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
  x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
  x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  len -= 64;

  // Each pass moves every lane 64 bytes ahead. With len 160, 96 remain after the first loads, one
  // pass leaves 32, and the single-lane loop takes those in two steps.
  while (len >= 64) {
    // The low-half products come first because the high-half products below overwrite x1 to x4.
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    y5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    y6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    y7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
    buf += 64;
    len -= 64;
  }

  // Four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  // x1 holds the earliest bytes, so it is folded 16 bytes forward onto x2, then x3, then x4;
  // another order would give a different checksum.
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);

  while (len >= 16) {
    x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    buf += 16;
    len -= 16;
  }

  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  // Keeps the low 32 bits of each 64-bit half, so that the multiplications below see only 32 bits
  // of x1 or x2.
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  // Low 32 bits times mu give the quotient; its low 32 bits times P' then cancel the low word of
  // x1, leaving the remainder in word 1.
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool DetectClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// Reads as false until this initializer has run, so an earlier call from another static
// initializer takes the table route and gets the same result.
const bool kHasClmul = DetectClmul();
#endif

}  // namespace

uint32_t CRC32Update(uint32_t Crc, const void* Data, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Data);
#ifdef ZDB_CRC32_CLMUL
  if (Count >= 64 && kHasClmul) {
    // Rounds down to a multiple of 16: for Count 100, Folded takes 96 bytes and Sliced the last 4.
    size_t bulk = Count & ~size_t{15};
    Crc = Folded(Crc, p, bulk);
    p += bulk;
    Count -= bulk;
  }
#endif
  // With Count 0 no byte is read and Crc comes back unchanged.
  return Sliced(Crc, p, Count);
}

namespace detail {

uint32_t CRC32UpdateBytewise(uint32_t Crc, const void* Data, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Data);
  while (Count--) Crc = kTables.T[0][(Crc ^ *p++) & 0xFF] ^ (Crc >> 8);
  return Crc;
}

// Stays on the tables whatever the length or processor, unlike CRC32Update.
uint32_t CRC32UpdateSliced(uint32_t Crc, const void* Data, size_t Count) {
  return Sliced(Crc, static_cast<const uint8_t*>(Data), Count);
}

bool CRC32HasClmul() {
#ifdef ZDB_CRC32_CLMUL
  // Even when this is true, inputs under 64 bytes go through the tables.
  return kHasClmul;
#else
  return false;
#endif
}

}  // namespace detail

}  // namespace zdb

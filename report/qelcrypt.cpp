/*
 * Keys the engine's Blowfish with a password and runs it over a buffer block by block, and
 * converts bytes to and from Base64 text. The string cipher functions change their argument
 * through BlowfishCrypt, which keys a fresh cipher for each call, so no cipher state survives
 * between calls. The byte-order helpers fix how a block's 8 bytes become the cipher's two 32-bit
 * halves, whatever the machine's own order. The Base64 functions stand apart: they share one
 * alphabet and return new strings.
 */
#include "report/qelcrypt.h"

#include <cstring>
#include <memory>

#include "engine/foundation/zdbcommon_digest.h"

namespace qel {

namespace {

uint32_t LoadBE(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) << 24 | static_cast<uint32_t>(P[1]) << 16 | static_cast<uint32_t>(P[2]) << 8 | P[3];
}
void StoreBE(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V >> 24);
  P[1] = static_cast<uint8_t>(V >> 16);
  P[2] = static_cast<uint8_t>(V >> 8);
  P[3] = static_cast<uint8_t>(V);
}
uint32_t LoadLE(const uint8_t* P) { return ByteSwap32(LoadBE(P)); }
void StoreLE(uint8_t* P, uint32_t V) { StoreBE(P, ByteSwap32(V)); }

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a Base64 character, or -1 outside the alphabet.
constexpr int8_t kNotInAlphabet = -1;
// Filled from kAlphabet at compile time, so encoding and decoding cannot drift apart. Each of the
// 256 byte values has an entry, so an input byte can index the table without a range check.
struct DecodeTable {
  int8_t v[256];
  constexpr DecodeTable() : v() {
    for (int8_t& x : v) x = kNotInAlphabet;
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

uint32_t ByteSwap32(uint32_t Value) { return __builtin_bswap32(Value); }

void BlowfishCrypt(void* Buffer, int32_t Length, bool Encipher, bool OlderVariant, uint64_t Vector,
                   std::string_view Password) {
  if (Buffer == nullptr || Length < 8 || Password.empty()) return;
  // About 4 KB of keyed state: on the heap, wiped before it goes.
  auto cipher = std::make_unique<zdb::TZDBBlowfish>();
  cipher->Init(Password.data(), static_cast<int32_t>(Password.size()), nullptr);
  // In counter mode the direction applies to the counter, so both passes over the same data must
  // use the same Encipher value.
  auto run = [&](uint32_t& l, uint32_t& r) {
    if (Encipher)
      cipher->EncipherHalves(l, r);
    else
      cipher->DecipherHalves(l, r);
  };
  auto* p = static_cast<uint8_t*>(Buffer);
  const int32_t blocks = Length / 8;
  uint8_t counter[8];
  // Vector 1 gives the bytes 01 00 00 00 00 00 00 00. The increment starts at the last byte, so
  // the first block runs 01 00 00 00 00 00 00 01 through the cipher.
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(Vector >> (8 * i));
  for (int32_t b = 0; b < blocks; ++b, p += 8) {
    if (Vector != 0) {
      // The condition does the work: the carry moves one byte forward only while a byte wraps to
      // 0, so an ending of 00 FF becomes 01 00.
      for (int i = 7; i >= 0 && ++counter[i] == 0; --i) {
      }
      uint32_t l = LoadBE(counter), r = LoadBE(counter + 4);
      run(l, r);
      uint8_t key[8];
      StoreBE(key, l);
      StoreBE(key + 4, r);
      for (int i = 0; i < 8; ++i) p[i] ^= key[i];
    } else if (!OlderVariant) {
      uint32_t l = LoadBE(p), r = LoadBE(p + 4);
      run(l, r);
      StoreBE(p, l);
      StoreBE(p + 4, r);
    } else {
      // Block bytes 00 01 02 03 04 05 06 07 give the left half 07060504 and the right half
      // 03020100.
      uint32_t l = LoadLE(p + 4), r = LoadLE(p);
      run(l, r);
      StoreLE(p + 4, l);
      StoreLE(p, r);
    }
  }
  // The writes go through a volatile pointer because the compiler may drop a plain memset on
  // memory that is about to be freed.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(cipher.get());
  for (size_t i = 0; i < sizeof(zdb::TZDBBlowfish); ++i) wipe[i] = 0;
}

void BlowfishDecryptStr(std::string& Data, std::string_view Password, uint64_t Vector) {
  if (Data.empty()) return;
  // Counter mode deciphers by enciphering the counter.
  BlowfishCrypt(Data.data(), static_cast<int32_t>(Data.size()), Vector != 0, false, Vector, Password);
  const size_t n = static_cast<uint8_t>(Data.back());
  if (n < 1 || n > 8 || n > Data.size()) return;
  // Data ending in 03 03 03 loses three bytes; data ending in 05 03 03 fails here at i = 3 and
  // stays as deciphered.
  for (size_t i = 2; i <= n; ++i)
    if (static_cast<uint8_t>(Data[Data.size() - i]) != n) return;
  Data.resize(Data.size() - n);
}

void OldBlowfishEncrypt(std::string& Data, std::string_view Password) {
  BlowfishCrypt(Data.data(), static_cast<int32_t>(Data.size()), true, true, 0, Password);
}

void OldBlowfishDecrypt(std::string& Data, std::string_view Password) {
  BlowfishCrypt(Data.data(), static_cast<int32_t>(Data.size()), false, true, 0, Password);
}

std::string Base64EncodeBuf(const void* Buffer, int32_t Length) {
  std::string out;
  if (Buffer == nullptr || Length <= 0) return out;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  const size_t n = static_cast<size_t>(Length);
  // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = static_cast<uint32_t>(p[i]) << 16 | static_cast<uint32_t>(p[i + 1]) << 8 | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    // The byte 4D gives v = 4D0000 with the sextets 19 and 16, hence TQ==.
    const uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    const uint32_t v = static_cast<uint32_t>(p[i]) << 16 | static_cast<uint32_t>(p[i + 1]) << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

std::string Base64EncodeStr(std::string_view Data) {
  return Base64EncodeBuf(Data.data(), static_cast<int32_t>(Data.size()));
}

std::string Base64DecodeBuf(const void* Buffer, int32_t Length) {
  std::string out;
  if (Buffer == nullptr || Length <= 0 || Length % 4 != 0) return out;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  // Bytes behind a premature stop stay zero.
  out.assign(static_cast<size_t>(Length) / 4 * 3, '\0');
  uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
  for (int32_t g = 0; g < Length; g += 4, o += 3) {
    uint32_t v = 0;
    int stop = 4;
    for (int k = 0; k < 4; ++k) {
      const int8_t d = kDecode.v[p[g + k]];
      if (d == kNotInAlphabet) {
        stop = k;
        break;
      }
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    o[0] = static_cast<uint8_t>(v >> 16);
    if (stop == 4) {
      o[1] = static_cast<uint8_t>(v >> 8);
      o[2] = static_cast<uint8_t>(v);
      continue;
    }
    // The number of characters before the stop tells how many bytes are real: TWE= stops at 3 and
    // keeps 2 of the 3 bytes, TQ== stops at 2 and keeps 1.
    if (stop == 3) {
      o[1] = static_cast<uint8_t>(v >> 8);
      out.resize(out.size() - 1);
    } else {
      out.resize(out.size() - 2);
    }
    break;
  }
  return out;
}

std::string Base64DecodeStr(std::string_view Data) {
  return Base64DecodeBuf(Data.data(), static_cast<int32_t>(Data.size()));
}

}  // namespace qel

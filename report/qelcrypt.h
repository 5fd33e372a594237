#pragma once
// Blowfish in three block modes and Base64, on 8-bit strings and raw buffers, in place.
//
// The cipher is the engine's Blowfish (the published key schedule and 16 rounds); this unit adds the
// report library's block modes around it. Only whole 8-byte blocks are processed; a trailing partial
// block is left as it is.
//   - Vector != 0: counter mode. The vector's 8 bytes, little-endian as the 64-bit value holds them,
//     are incremented as one big-endian number before each block (the first block uses vector + 1),
//     run through the cipher (halves read big-endian) and XORed onto the block. Applying it twice
//     with the same password and vector restores the data. The caller's vector does not change.
//   - Vector == 0, standard variant: electronic codebook with big-endian halves (the published test
//     vectors).
//   - Vector == 0, older variant: the same with little-endian halves in swapped places, which equals
//     the standard block on the block's bytes reversed, the result reversed again.
// An empty password leaves the data unchanged (the cipher cannot be keyed with nothing).
//
// Base64: the standard alphabet with "=" padding (RFC 4648), no line breaks.

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

void BlowfishCrypt(void* Buffer, int32_t Length, bool Encipher, bool OlderVariant, uint64_t Vector,
                   std::string_view Password);
// Deciphers in the standard variant (counter mode when Vector != 0), then removes a valid pad: a last
// byte n of 1, or of 2..8 with the n - 1 bytes before it also n. Nothing happens to empty data.
void BlowfishDecryptStr(std::string& Data, std::string_view Password, uint64_t Vector);
void OldBlowfishEncrypt(std::string& Data, std::string_view Password);
void OldBlowfishDecrypt(std::string& Data, std::string_view Password);

std::string Base64EncodeBuf(const void* Buffer, int32_t Length);
std::string Base64EncodeStr(std::string_view Data);
// Empty unless the length is a positive multiple of 4. The first character outside the alphabet
// (normally "=") ends decoding.
std::string Base64DecodeBuf(const void* Buffer, int32_t Length);
std::string Base64DecodeStr(std::string_view Data);

uint32_t ByteSwap32(uint32_t Value);

}  // namespace qel

#pragma once
// MD5 digests of shared secrets and the Blowfish cipher of file contents and protocol payloads.
//
// TZDBDigest holds one MD5 digest (RFC 1321). A text is hashed as its UTF-16LE bytes (two bytes per
// code unit, low byte first) through AsString / AsUnicodeString, or as its one-byte code-page bytes
// through AsAnsiString. Each writer hashes its one input from scratch. The readers give the 16 bytes
// as 32 upper-case hexadecimal digits, byte 0 first:
//   AsAnsiString := "abc"  (hashes 61 62 63)           -> 900150983CD24FB0D6963F7D28E17F72
//   AsString     := u"abc" (hashes 61 00 62 00 63 00)  -> CE1473CF80C6B3FDA8E3DFC006ADC315
// The stream form of a digest (Save / Load) is the 16 raw digest bytes, with no prefix.
//
// TZDBBlowfish is Blowfish (16 rounds, the published key schedule) in CBC mode. A block's two 32-bit
// halves are read big-endian: bytes 0..3 are the left half. The chain (FLastBlock) starts at the
// initial vector and moves on with every enciphered block; Reset returns it to the vector. The engine
// keys it with the 16 bytes of the MD5 digest of the encryption password and a zero vector, and
// resets it after every stream call, so each call is a new chain.
//
// Neither class keeps the password; neither has a lock: one object belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBStream;

class TZDBDigest {
 public:
  static constexpr int32_t DigestSize = 16;

  TZDBDigest();

  // MD5 initial state, zero count, buffer and digest.
  void Initialize();
  // Hashes Count more bytes.
  void Update(const void* Data, size_t Count);
  // Pads, writes the digest into FData and clears the chaining state; the next hash needs Initialize.
  void Finalize();

  String GetAsString() const;
  void SetAsString(StringView Value);
  String GetAsUnicodeString() const { return GetAsString(); }
  void SetAsUnicodeString(StringView Value) { SetAsString(Value); }
  AnsiString GetAsAnsiString() const;
  void SetAsAnsiString(std::string_view Value);
  const TZDBBytes& GetAsBytes() const { return FData; }
  void SetAsBytes(const TZDBBytes& Value);

  void Assign(const TZDBDigest& FromObject);
  bool Compare(const TZDBDigest& ObjectToCompare) const;
  // The 16 raw digest bytes; Load keeps the bytes that a short stream could not give.
  void Save(TZDBStream& Stream) const;
  void Load(TZDBStream& Stream);

 private:
  void Transform(const uint8_t* Block);
  void Hash(const void* Data, size_t Count);

  TZDBBytes FData;
  uint32_t FState[4];
  uint32_t FCount[2];  // message length in bits, low word first
  uint8_t FBuffer[64];
};

class TZDBBlowfish {
 public:
  static constexpr int32_t BlockSize = 8;

  // Keys the cipher with Len (> 0) key bytes; IV points to 8 bytes that start the chain, or is null
  // for an all-zero vector.
  void Init(const void* Key, int32_t Len, const void* IV);

  // CBC over the 8 bytes at Offset, in place.
  void Encrypt(TZDBBytes& Block, int32_t Offset);
  void Encrypt(void* Block, int32_t Offset);
  void Decrypt(TZDBBytes& Block, int32_t Offset);
  void Decrypt(void* Block, int32_t Offset);

  // CBC over Blocks consecutive 8-byte blocks, in place, continuing the chain.
  void EncryptBlocks(void* Data, size_t Blocks);
  void DecryptBlocks(void* Data, size_t Blocks);

  // The next block starts a new chain from the initial vector.
  void Reset();

  // One bare block operation (16 rounds, no chain) on the left and right halves, for callers that
  // build other block modes on the keyed cipher.
  void EncipherHalves(uint32_t& L, uint32_t& R) const;
  void DecipherHalves(uint32_t& L, uint32_t& R) const;

 private:

  uint8_t FInitBlock[8] = {};
  uint8_t FLastBlock[8] = {};
  uint32_t FPBox[18] = {};
  uint32_t FSBox[4][256] = {};
};

}  // namespace zdb

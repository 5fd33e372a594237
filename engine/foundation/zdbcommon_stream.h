#pragma once
// The engine's streams. Every persistent and wire format of the engine is written and read with the
// primitives of TZDBMemoryStream, so the byte forms below are fixed: changing one breaks every file
// and every peer.
//
// Byte forms (all multi-byte numbers little-endian; no terminator, type tag or alignment pad anywhere)
//
//   primitive                      bytes
//   -----------------------------  ------------------------------------------------------------------
//   Byte                           1
//   Boolean                        1: 01 true, 00 false (reading: any non-zero byte is true)
//   SmallInt / Word                2, signed / unsigned
//   Integer / LongWord             4, signed / unsigned
//   LargeInt                       8, signed
//   Double                         8, IEEE 754 binary64
//   Currency                       8, the signed 64-bit value x 10000
//   Bytes (counted)                prefix (WordSized: 2 bytes unsigned, else 4 bytes signed) = Count,
//                                  then Count raw bytes
//   FixedBytes (Count)             exactly Count bytes, cut or padded with 00
//   String (counted)               prefix = number of character units, then the units:
//                                  Unicode stream: 2 bytes per UTF-16 code unit (UTF-16LE),
//                                  ANSI stream: 1 byte per code-page byte
//   FixedString (Count)            exactly Count units, no prefix, cut or padded with blanks
//                                  (20 in an ANSI stream, 20 00 in a Unicode stream)
//
// Worked example, WriteString(u"abc") (32-bit prefix, whole text):
//   Unicode stream:  03 00 00 00 61 00 62 00 63 00
//   ANSI stream:     03 00 00 00 61 62 63
// WriteBytes of the three bytes 01 02 03 with WordSized: 03 00 01 02 03.
//
// A counted form whose length does not fit its prefix (more than 65535 units with the 16-bit prefix)
// is refused with EZDBRuntimeError, never wrapped.
//
// Short reads (fewer bytes between Position and Size than the form needs) never fail: a fixed-width
// number reads as 0 (false, 0.0) and leaves Position where it was; a counted or fixed-length form
// takes what is left (whole characters only) and moves Position to Size.
//
// The stream's checksum is the engine's CRC-32 (zdbcommon_crc32.h) of the first Count bytes, and its
// cipher is Blowfish CBC over whole 8-byte blocks, a new chain from the zero vector at every call
// (zdbcommon_digest.h).

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_digest.h"

namespace zdb {

// Origins of Seek.
enum TZDBSeekOrigin : int32_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The abstract stream: the file streams of the storage layer and the host-stream wrapper of the
// client components derive from it. Position and Size are 64-bit.
class TZDBStream {
 public:
  TZDBStream() = default;
  TZDBStream(const TZDBStream&) = delete;
  TZDBStream& operator=(const TZDBStream&) = delete;
  virtual ~TZDBStream() = default;

  virtual int64_t GetPosition() const = 0;
  virtual void SetPosition(int64_t Value) = 0;
  virtual int64_t GetSize() const = 0;
  virtual void SetSize(int64_t Value) = 0;
  // Checksum of the first Count bytes from the start of the stream (0 = the whole Size), whatever
  // the Position; Position is the same afterwards, also when a read fails.
  virtual uint32_t CalculateCRC32(int32_t Count = 0);
  virtual int64_t Seek(int64_t Offset, int32_t Origin) = 0;
  // Reads up to Count bytes into Buffer at Offset; the result is the number read.
  virtual int32_t Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // 4 little-endian bytes; Value is 0 unless all 4 arrived. The result is the bytes read.
  virtual int32_t ReadInteger(int32_t& Value);
  virtual int32_t ReadLongWord(uint32_t& Value);
  virtual int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // 4 little-endian bytes; the result is the bytes written.
  virtual int32_t WriteInteger(int32_t Value);
  virtual int32_t WriteLongWord(uint32_t Value);
  // Copies Count bytes from Stream's position (0 = rewind Stream and copy all of it) in pieces of
  // at most 64 KB; stops early when Stream runs dry. The result is the bytes copied.
  virtual int64_t CopyFrom(TZDBStream& Stream, int64_t Count);
};

// The engine's growable buffer with the typed primitives.
//
// Invariants: 0 <= Size <= Capacity; Capacity is a multiple of BlockSize (or 0, and then Memory is
// null for an owned buffer); bytes between Size and Capacity that came in by growth are zero.
// Position may lie anywhere (Seek and SetPositionDirect do not clamp): reads beyond Size give
// nothing, a write beyond Size grows the stream, a write at a negative Position is refused.
// Ownership: the stream owns its buffer from creation until SetMemory adopts an outside one, which
// it then never reallocates or frees. It always owns its cipher.
class TZDBMemoryStream : public TZDBStream {
 public:
  static constexpr int32_t CharacterSetAnsi = 0;
  static constexpr int32_t CharacterSetUnicode = 1;

  // CharacterSetToUse: 0 ANSI (strings as one-byte code-page text), 1 Unicode (UTF-16LE); any other
  // value gives a stream without string forms.
  explicit TZDBMemoryStream(int32_t CharacterSetToUse);
  ~TZDBMemoryStream() override;

  int32_t GetCharacterSet() const { return FCharacterSet; }
  uint8_t* GetMemory() const { return FMemory; }
  bool GetOwnsMemory() const { return FOwnsMemory; }
  int32_t GetCapacity() const { return FCapacity; }
  // Rounds Value up to BlockSize; 0 frees the buffer and empties the stream; growth is zero-filled;
  // a smaller value only takes effect when ShrinkAllowed (and then cuts Size to Value).
  void SetCapacity(int32_t Value);
  int32_t GetBlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t Value);
  bool GetShrinkAllowed() const { return FShrinkAllowed; }
  void SetShrinkAllowed(bool Value) { FShrinkAllowed = Value; }
  // Size - Position (negative when Position lies beyond Size).
  int32_t GetAvailable() const {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{FSize} - FPosition, INT32_MIN, INT32_MAX));
  }
  // The Integer Position: written as it is, without clamping (the in-place helpers work so).
  void SetPositionDirect(int32_t Value) { FPosition = Value; }

  int64_t GetPosition() const override { return FPosition; }
  // Clamps to 0 ... Size.
  void SetPosition(int64_t Value) override;
  int64_t GetSize() const override { return FSize; }
  // A stream that does not own its memory cannot change its size. Position is pulled back to Size.
  void SetSize(int64_t Value) override;
  uint32_t CalculateCRC32(int32_t Count = 0) override;
  // No clamping; the result is the new Position.
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  int32_t Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t WriteInteger(int32_t Value) override {
    PutValue(Value);
    return 4;
  }
  int32_t WriteLongWord(uint32_t Value) override {
    PutValue(Value);
    return 4;
  }
  using TZDBStream::ReadInteger;
  using TZDBStream::ReadLongWord;

  // Grows Size to Position + Count when it is smaller.
  void EnsureSize(int32_t Count);
  void Truncate() { SetSize(0); }
  // Frees an owned buffer and adopts Value (Size and Capacity 0); the stream no longer owns memory.
  void SetMemory(void* Value);
  // As SetMemory, with Size bytes of it in use (Size and Capacity Size, Position 0): the stream reads
  // and writes them in place and cannot grow. The caller keeps the memory alive as long as the stream.
  void SetFixedMemory(void* Value, int32_t Size);

  // ---- typed primitives (see the byte forms at the top) ----
  void WriteByte(uint8_t Value) { PutValue(Value); }
  uint8_t ReadByte() { return GetValue<uint8_t>(); }
  void WriteBoolean(bool Value) { PutValue<uint8_t>(Value ? 1 : 0); }
  bool ReadBoolean() { return GetValue<uint8_t>() != 0; }
  void WriteSmallInt(int16_t Value) { PutValue(Value); }
  int16_t ReadSmallInt() { return GetValue<int16_t>(); }
  void WriteWord(uint16_t Value) { PutValue(Value); }
  uint16_t ReadWord() { return GetValue<uint16_t>(); }
  int32_t ReadInteger() { return GetValue<int32_t>(); }
  uint32_t ReadLongWord() { return GetValue<uint32_t>(); }
  void WriteLargeInt(int64_t Value) { PutValue(Value); }
  int64_t ReadLargeInt() { return GetValue<int64_t>(); }
  void WriteDouble(double Value) { PutValue(Value); }
  double ReadDouble() { return GetValue<double>(); }
  void WriteCurrency(Currency Value) { PutValue(Value.Raw); }
  Currency ReadCurrency() { return Currency::FromRaw(GetValue<int64_t>()); }

  // Count 0 writes the whole array.
  void WriteBytes(const TZDBBytes& Value, int32_t Count = 0, bool WordSized = false);
  void ReadBytes(TZDBBytes& Value, bool WordSized = false);
  void WriteFixedBytes(const TZDBBytes& Value, int32_t Count);
  void ReadFixedBytes(TZDBBytes& Value, int32_t Count);

  // Counted strings. CodePage is a Windows code-page number, 0 the system's ANSI code page; Count 0
  // writes the whole (converted) text, another Count that many units of it.
  void WriteString(StringView Value, int32_t Count = 0, int32_t CodePage = 0, bool WordSized = false);
  void WriteUnicodeString(StringView Value, int32_t Count = 0, int32_t CodePage = 0, bool WordSized = false);
  void WriteAnsiString(std::string_view Value, int32_t Count = 0, int32_t CodePage = 0, bool WordSized = false);
  void ReadString(String& Value, bool WordSized = false, int32_t CodePage = 0);
  void ReadUnicodeString(String& Value, bool WordSized = false, int32_t CodePage = 0);
  void ReadAnsiString(AnsiString& Value, bool WordSized = false, int32_t CodePage = 0);

  // Fixed-length strings of Count units; Count <= 0 writes and reads nothing.
  void WriteFixedString(StringView Value, int32_t Count, int32_t CodePage = 0);
  void WriteFixedUnicodeString(StringView Value, int32_t Count, int32_t CodePage = 0);
  void WriteFixedAnsiString(std::string_view Value, int32_t Count, int32_t CodePage = 0);
  void ReadFixedString(String& Value, int32_t Count, int32_t CodePage = 0);
  void ReadFixedUnicodeString(String& Value, int32_t Count, int32_t CodePage = 0);
  void ReadFixedAnsiString(AnsiString& Value, int32_t Count, int32_t CodePage = 0);

  // ---- moving bytes between streams ----
  // Zero-fills Count bytes (0 = Available, no more than Available) from Position and moves past them.
  void Clear(int32_t Count = 0);
  // Writes Count bytes (0 = Available) from Position to Stream; Position moves by the bytes written.
  int32_t CopyToStream(TZDBStream& Stream, int32_t Count = 0);
  // Writes the first Count bytes (0 = Size) to Stream; Position does not move.
  int32_t SaveToStream(TZDBStream& Stream, int32_t Count = 0);
  // Reads Count bytes (0 = what both streams have left) from Stream into this buffer at Position,
  // without growing it (the caller has sized it); Position moves by the bytes read.
  int32_t CopyFromStream(TZDBStream& Stream, int32_t Count = 0);
  // Reads Count bytes (0 = rewind Stream and take all of it) from Stream into the start of the
  // buffer, growing Size to Count when smaller; Position does not move.
  int32_t LoadFromStream(TZDBStream& Stream, int32_t Count = 0);

  // ---- in-place editing; none of these changes Size or either Position ----
  // Copies Count bytes (0 = Available) from Position into Destination's buffer at its Position.
  void MoveTo(TZDBMemoryStream& Destination, int32_t Count = 0);
  // Moves the bytes Position ... UsedSize - 1 up by Count; the gap keeps its old bytes.
  void InsertSpace(int32_t Count, int32_t UsedSize);
  // Moves the bytes Position + Count ... UsedSize - 1 down to Position and zero-fills the last Count
  // bytes before UsedSize.
  void DeleteSpace(int32_t Count, int32_t UsedSize);
  // Copies Count bytes from Position to MovePos.
  void MoveSpace(int32_t Count, int32_t MovePos);

  // ---- encryption ----
  // Keys the cipher with the 16 digest bytes and a zero vector.
  void InitEncryption(const TZDBDigest& PasswordDigest);
  // Whole 8-byte blocks of Count bytes (0 = Available) from Position, in place, as one CBC chain;
  // a tail under 8 bytes stays plain and Position stops before it.
  void Encrypt(int32_t Count = 0);
  void Decrypt(int32_t Count = 0);

 private:
  // The typed primitives work on the buffer directly; only a write that grows the stream (or one at
  // a negative Position) leaves the inline path, through Reserve.
  template <class T>
  void PutValue(T Value) {
    constexpr int32_t n = static_cast<int32_t>(sizeof(T));
    uint8_t* p = FPosition >= 0 && FSize - FPosition >= n ? FMemory + FPosition : Reserve(n);
    std::memcpy(p, &Value, sizeof(T));
    FPosition += n;
  }
  // A short read gives 0 and leaves Position alone.
  template <class T>
  T GetValue() {
    constexpr int32_t n = static_cast<int32_t>(sizeof(T));
    T value{};
    if (FPosition >= 0 && FSize - FPosition >= n) {
      std::memcpy(&value, FMemory + FPosition, sizeof(T));
      FPosition += n;
    }
    return value;
  }
  // Room for Count bytes at Position, growing the stream as needed; returns where they go.
  uint8_t* Reserve(int64_t Count);
  void GrowTo(int64_t NewSize);
  void CheckRange(int64_t Pos, int64_t Count, const char16_t* What) const;
  void CheckStrings() const;
  int32_t ReadPrefix(bool WordSized);
  void WriteCounted(const void* Data, int64_t Length, int32_t UnitSize, int32_t Count, bool WordSized);
  int32_t TakeBytes(int64_t Wanted);
  // Where the N bytes that TakeBytes granted start; with nothing granted Position may lie outside the
  // buffer (or there may be no buffer), so no address is formed from it.
  const uint8_t* Taken(int32_t N) const { return N > 0 ? FMemory + FPosition : FMemory; }
  void TakeUnicodeText(int64_t Units, String& Value, int32_t CodePage);
  void TakeAnsiText(int64_t Units, AnsiString& Value, int32_t CodePage);
  void WriteFixed(const void* Data, int64_t Length, int32_t UnitSize, int32_t Count);
  TZDBBlowfish& Cipher();
  void CipherBlocks(int32_t Count, bool Encrypting);
  void Reallocate(int64_t NewCapacity);

  int32_t FCharacterSet;
  uint8_t* FMemory = nullptr;
  bool FOwnsMemory = true;
  int32_t FBlockSize = 8;
  int32_t FSize = 0;
  int32_t FPosition = 0;
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  // Created on first use: most streams are never enciphered, and an unkeyed cipher behaves the same
  // whether it was made with the stream or later.
  std::unique_ptr<TZDBBlowfish> FBlowfish;
  // Bytes actually allocated for an owned buffer (>= Capacity): appends grow the allocation
  // geometrically so that a small BlockSize does not mean one reallocation per write.
  int64_t FAllocated = 0;
};

}  // namespace zdb

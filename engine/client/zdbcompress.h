#pragma once
// The engine's codec: complete zlib streams (RFC 1950 around RFC 1951 deflate data) between memory
// streams. Protocol frames compress their bodies with it; table files their BLOB values and published
// updates, backups their table sections.
//
// Stream form (written by Compress, read by Decompress):
//
//   offset  bytes  content
//   ------  -----  ---------------------------------------------------------------------------------
//   0       1      CMF = 0x78: method 8 (deflate), window 2^15
//   1       1      FLG: level bits 6-7, no preset dictionary, check bits so CMF * 256 + FLG is a
//                  multiple of 31
//   2       n      deflate blocks of the whole input, the last one final (level 0: stored blocks)
//   2 + n   4      Adler-32 of the uncompressed data, most significant byte first
//
// Worked example, the three bytes "abc" at level 6:
//   78 9C 4B 4C 4A 06 00 02 4D 01 27
// Level 1 writes 78 01, level 6 writes 78 9C, level 9 writes 78 DA. The level bits are informative
// only: zlib itself writes 78 01 for level 0 and 78 5E for levels 2 to 5, and every reader accepts any
// of them.
//
// Compression: 15-bit window, memory level 8, default strategy; levels 0 to 9 (default 6).
//
// States: between calls the manager holds no stream. Each call starts from a freshly reset codec, so
// its outcome never depends on an earlier call. The codec state is allocated on first use and reused.
// Not thread-safe: one call at a time (each owner uses its manager from one thread).

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBMemoryStream;

using TZDBCompressionLogEvent = std::function<void(const String& Msg)>;

class TZDBCompressionManager {
 public:
  static constexpr int32_t DefaultCompressionLevel = 6;

  TZDBCompressionManager();
  virtual ~TZDBCompressionManager();
  TZDBCompressionManager(const TZDBCompressionManager&) = delete;
  TZDBCompressionManager& operator=(const TZDBCompressionManager&) = delete;

  int32_t GetCompressionLevel() const { return FCompressionLevel; }
  // 0..9; anything else raises 1200 "... (Invalid compression level)" and keeps the level.
  void SetCompressionLevel(int32_t Value);

  const TZDBCompressionLogEvent& GetOnLog() const { return FOnLog; }
  void SetOnLog(TZDBCompressionLogEvent Value) { FOnLog = std::move(Value); }

  // Compresses the bytes of InStream from its Position to its end into one complete stream written at
  // OutStream's Position. Both Positions end after the bytes read and written; bytes of OutStream
  // beyond what is written stay. An empty input gives the valid stream of no data.
  void Compress(TZDBMemoryStream& InStream, TZDBMemoryStream& OutStream);

  // Reads one complete stream from InStream's Position and writes the data at OutStream's Position;
  // InStream ends after the stream, OutStream after the data. Refused with 1201:
  //   - a damaged stream, with the decoder's message ("Incorrect data check", "Invalid block type"...);
  //   - a stream that ends before its final block and check value ("Incomplete compressed data"),
  //     never taken as if it were whole;
  //   - data that would grow beyond MaxOutputSize bytes ("The uncompressed data exceeds %s bytes"):
  //     the caller states the largest size it accepts, so a few bytes that inflate without bound
  //     cannot exhaust memory. OutStream never grows by more than MaxOutputSize.
  // After a refusal OutStream holds what was decoded before it; the caller clears its buffers.
  void Decompress(TZDBMemoryStream& InStream, TZDBMemoryStream& OutStream, int32_t MaxOutputSize);

  // 1200 "An error occurred while compressing data (%s)" with Msg.
  [[noreturn]] virtual void RaiseCompressError(StringView Msg);
  // 1201 "An error occurred while uncompressing data (%s)" with Msg.
  [[noreturn]] virtual void RaiseUncompressError(StringView Msg);
  // Passes Msg to OnLog when assigned.
  virtual void DoLog(StringView Msg);

 private:
  struct TCodec;
  TCodec& Codec();

  int32_t FCompressionLevel = DefaultCompressionLevel;
  TZDBCompressionLogEvent FOnLog;
  std::unique_ptr<TCodec> FCodec;
};

}  // namespace zdb

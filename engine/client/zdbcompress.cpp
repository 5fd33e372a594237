/*
 * Turns a memory stream's unread bytes into one complete zlib stream and back, working directly in
 * the output stream's buffer. Both directions share a lazily made codec object whose zlib states
 * are reset, not rebuilt, between calls. Compression reserves the worst-case size first, deflates
 * once and trims; decompression checks the two header bytes itself, then inflates in a loop that
 * grows the buffer up to the caller's limit. Failures leave through the two raise methods, and the
 * input position moves only on success.
 */
#include "engine/client/zdbcompress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

constexpr int WindowBits = 15;
constexpr int MemoryLevel = 8;
// Decompression starts with room for this much (or four times the input) and doubles up to the limit.
constexpr int64_t InitialInflateRoom = 64 * 1024;

constexpr char16_t DetailInvalidLevel[] = u"Invalid compression level";
constexpr char16_t DetailIncomplete[] = u"Incomplete compressed data";
constexpr char16_t DetailTooLarge[] = u"The uncompressed data exceeds %s bytes";
constexpr char16_t DetailUnknownMethod[] = u"Unknown compression method";
constexpr char16_t DetailInvalidWindow[] = u"Invalid window size";
constexpr char16_t DetailHeaderCheck[] = u"Incorrect header check";
constexpr char16_t DetailMissingDictionary[] = u"Missing dictionary";
constexpr char16_t DetailStreamError[] = u"Stream error";
constexpr char16_t DetailBufferError[] = u"Buffer error";
constexpr char16_t DetailDataError[] = u"Data error";
constexpr char16_t DetailMemoryError[] = u"Memory error";
constexpr char16_t DetailOutputTooLarge[] = u"The compressed data would exceed the largest stream";

// zlib's message with its first letter in upper case, as the engine's details are written.
String ZlibDetail(const char* Msg) {
  String detail = FromUtf8(Msg);
  // Only ASCII a to z is shifted: "incorrect data check" starts with 105, which becomes 73, giving
  // "Incorrect data check". An empty text or another first character stays as it is.
  if (!detail.empty() && detail[0] >= u'a' && detail[0] <= u'z') detail[0] = static_cast<Char>(detail[0] - 32);
  return detail;
}

// Where the unread bytes of a stream start and how many there are (none when Position is outside).
const uint8_t* Unread(const TZDBMemoryStream& Stream, int32_t& Count) {
  Count = std::max(Stream.GetAvailable(), 0);
  // The null pointer is never read: deflate accepts it with a count of 0, and Decompress refuses
  // fewer than two bytes before it looks at the first.
  return Count == 0 ? nullptr : Stream.GetMemory() + Stream.GetPosition();
}

// The detail of a failed inflate call.
String InflateErrorDetail(int Result, const char* ZlibMsg) {
  switch (Result) {
    case Z_NEED_DICT:
      return DetailMissingDictionary;
    case Z_MEM_ERROR:
      return DetailMemoryError;
    case Z_BUF_ERROR:
      return DetailBufferError;
    case Z_DATA_ERROR:
      // zlib sets a message for most data errors but the pointer may be null, so a fixed text
      // stands in.
      return ZlibMsg != nullptr ? ZlibDetail(ZlibMsg) : String(DetailDataError);
    default:
      return DetailStreamError;
  }
}

}  // namespace

// The two zlib states live on the heap at a fixed address, which matters because zlib's internal
// state points back to its z_stream. Each Ready flag says that the matching Init call succeeded
// and that an End call is owed.
struct TZDBCompressionManager::TCodec {
  z_stream Deflater{};
  z_stream Inflater{};
  bool DeflaterReady = false;
  // The level the deflater was initialised with, meaningful only while DeflaterReady is true.
  // Compress compares it with the current setting.
  int DeflaterLevel = -1;
  bool InflaterReady = false;

  ~TCodec() {
    if (DeflaterReady) deflateEnd(&Deflater);
    if (InflaterReady) inflateEnd(&Inflater);
  }
};

// Constructor and destructor are defined here, after TCodec, because destroying the unique_ptr
// needs the complete type.
TZDBCompressionManager::TZDBCompressionManager() = default;
TZDBCompressionManager::~TZDBCompressionManager() = default;

TZDBCompressionManager::TCodec& TZDBCompressionManager::Codec() {
  if (!FCodec) FCodec = std::make_unique<TCodec>();
  return *FCodec;
}

void TZDBCompressionManager::SetCompressionLevel(int32_t Value) {
  // The test comes before the assignment, so a refused value changes nothing. zlib's own -1 for
  // "default level" is refused too.
  if (Value < 0 || Value > 9) RaiseCompressError(DetailInvalidLevel);
  FCompressionLevel = Value;
}

// An override must throw as well: Compress and SetCompressionLevel carry on as if this never
// returns.
void TZDBCompressionManager::RaiseCompressError(StringView Msg) {
  throw EZDBException(ZDB_ERROR_COMPRESS, SubstituteArgs(ZDB_MSG_COMPRESS, {Msg}));
}

void TZDBCompressionManager::RaiseUncompressError(StringView Msg) {
  throw EZDBException(ZDB_ERROR_UNCOMPRESS, SubstituteArgs(ZDB_MSG_UNCOMPRESS, {Msg}));
}

void TZDBCompressionManager::DoLog(StringView Msg) {
  if (FOnLog) FOnLog(String(Msg));
}

void TZDBCompressionManager::Compress(TZDBMemoryStream& InStream, TZDBMemoryStream& OutStream) {
  TCodec& codec = Codec();
  z_stream& z = codec.Deflater;
  // deflateReset keeps the level given at initialisation, so a changed level needs the old state
  // freed and a new one built.
  if (codec.DeflaterReady && codec.DeflaterLevel != FCompressionLevel) {
    deflateEnd(&z);
    codec.DeflaterReady = false;
  }
  if (!codec.DeflaterReady) {
    z = z_stream{};
    // On failure DeflaterReady is still false, so the destructor frees nothing and the next call
    // tries again.
    if (deflateInit2(&z, FCompressionLevel, Z_DEFLATED, WindowBits, MemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      RaiseCompressError(DetailMemoryError);
    codec.DeflaterReady = true;
    codec.DeflaterLevel = FCompressionLevel;
  } else {
    deflateReset(&z);
  }

  int32_t inCount = 0;
  const uint8_t* in = Unread(InStream, inCount);
  // deflateBound is exact for a single Z_FINISH call: the whole stream is written in one pass straight
  // into the out-stream's buffer.
  const int64_t outStart = std::max<int64_t>(OutStream.GetPosition(), 0);
  const int64_t bound = static_cast<int64_t>(deflateBound(&z, static_cast<uLong>(inCount)));
  // Tested in 64 bits and before OutStream is resized, so a refusal leaves it untouched. The
  // worst-case bound counts here, not the size the data would finally have.
  if (outStart + bound > INT32_MAX) RaiseCompressError(DetailOutputTooLarge);
  const int64_t oldSize = OutStream.GetSize();
  if (oldSize < outStart + bound) OutStream.SetSize(outStart + bound);

  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inCount);
  // The address is taken after SetSize, so that it belongs to the buffer as resized.
  z.next_out = OutStream.GetMemory() + outStart;
  z.avail_out = static_cast<uInt>(bound);
  const int result = deflate(&z, Z_FINISH);
  const int64_t written = static_cast<int64_t>(z.total_out);
  // Cuts off the unused reserve but never bytes that were there before. With 11 bytes written at
  // position 10, an old size of 100 stays 100, while an old size of 10 becomes 21; the position is
  // 21 in both cases.
  OutStream.SetSize(std::max(oldSize, outStart + written));
  OutStream.SetPosition(outStart + written);
  if (result != Z_STREAM_END) RaiseCompressError(z.msg != nullptr ? ZlibDetail(z.msg) : String(DetailStreamError));
  InStream.SetPosition(InStream.GetPosition() + inCount);
}

void TZDBCompressionManager::Decompress(TZDBMemoryStream& InStream, TZDBMemoryStream& OutStream,
                                        int32_t MaxOutputSize) {
  int32_t inCount = 0;
  const uint8_t* in = Unread(InStream, inCount);

  // The header is checked here, before zlib sees it, so that a damaged header reports the first thing
  // wrong with it in the engine's order: method, window, check, dictionary.
  if (inCount < 2) RaiseUncompressError(DetailIncomplete);
  const uint8_t cmf = in[0], flg = in[1];
  if ((cmf & 0x0F) != Z_DEFLATED) RaiseUncompressError(DetailUnknownMethod);
  // The high four bits hold the window exponent less 8: 0x78 gives 7 + 8 = 15 and passes, 0x88
  // gives 16 and is refused.
  if ((cmf >> 4) + 8 > WindowBits) RaiseUncompressError(DetailInvalidWindow);
  // For 78 9C the sum is 120 * 256 + 156 = 30876 = 31 * 996, so the check passes.
  if ((cmf * 256 + flg) % 31 != 0) RaiseUncompressError(DetailHeaderCheck);
  if ((flg & 0x20) != 0) RaiseUncompressError(DetailMissingDictionary);

  TCodec& codec = Codec();
  z_stream& z = codec.Inflater;
  if (!codec.InflaterReady) {
    z = z_stream{};
    if (inflateInit2(&z, WindowBits) != Z_OK) RaiseUncompressError(DetailMemoryError);
    codec.InflaterReady = true;
  } else {
    inflateReset(&z);
  }

  const int64_t outStart = std::max<int64_t>(OutStream.GetPosition(), 0);
  const int64_t oldSize = OutStream.GetSize();
  // A negative MaxOutputSize counts as 0, and the upper bound keeps outStart + limit within a
  // 32-bit size.
  const int64_t limit = std::clamp<int64_t>(MaxOutputSize, 0, INT32_MAX - outStart);
  // 10,000 input bytes start with 65,536 bytes of room, 100,000 with 400,000, unless the limit is
  // lower.
  int64_t room = std::min(limit, std::max(InitialInflateRoom, int64_t{inCount} * 4));
  // The out-stream is sized to outStart + room (never below its old size) and inflated into in place.
  auto provide = [&](int64_t produced) {
    if (oldSize < outStart + room) OutStream.SetSize(outStart + room);
    z.next_out = OutStream.GetMemory() + outStart + produced;
    z.avail_out = static_cast<uInt>(room - produced);
  };
  auto finish = [&](int64_t produced) {
    OutStream.SetSize(std::max(oldSize, outStart + produced));
    OutStream.SetPosition(outStart + produced);
  };

  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inCount);
  provide(0);
  uint8_t probe = 0;
  bool probing = false;
  for (;;) {
    // Also true on the first pass when the limit is 0: the probe then lets an empty stream finish
    // and refuses any other.
    if (z.avail_out == 0 && !probing) {
      const int64_t produced = static_cast<int64_t>(z.total_out);
      if (room < limit) {
        room = std::min(limit, room * 2);
        provide(produced);
      } else {
        // At the limit: one more byte of output would be too many. A stream that ends here is whole.
        z.next_out = &probe;
        z.avail_out = 1;
        probing = true;
      }
    }
    const int result = inflate(&z, Z_NO_FLUSH);
    // The probe byte was filled, so the data has at least limit + 1 bytes. total_out counts that
    // byte too, hence finish(limit) and not the produced count.
    if (probing && z.avail_out == 0) {
      finish(limit);
      RaiseUncompressError(SubstituteArgs(DetailTooLarge, {IntToText(static_cast<int32_t>(limit))}));
    }
    const int64_t produced = static_cast<int64_t>(z.total_out);
    if (result == Z_STREAM_END) {
      finish(produced);
      break;
    }
    // Z_OK means progress without the end. If the input has run out, the next call can make none
    // and returns Z_BUF_ERROR, so the loop ends.
    if (result == Z_OK) continue;
    finish(produced);
    if (result == Z_BUF_ERROR && z.avail_in == 0) RaiseUncompressError(DetailIncomplete);
    RaiseUncompressError(InflateErrorDetail(result, z.msg));
  }
  // avail_in is what zlib left unread, so bytes that follow the stream stay available to the
  // caller.
  InStream.SetPosition(InStream.GetPosition() + (inCount - static_cast<int32_t>(z.avail_in)));
}

}  // namespace zdb

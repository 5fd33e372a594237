/*
 * Implements copying and checksums for streams in general and a growable memory stream with
 * counted, fixed-width, editing and cipher operations on its buffer. The memory stream keeps its
 * size within a capacity rounded to blocks, and may hold a larger allocation behind that so that
 * appends seldom reallocate. Writers first make room through EnsureSize or Reserve, which end in
 * SetSize and SetCapacity, then copy and advance the position; readers are cut to the bytes left.
 * A stream on adopted memory can be read and overwritten in place, but changing its size raises an
 * error. Text is converted to the stream's character set on writing and back on reading.
 */
#include "engine/foundation/zdbcommon_stream.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "engine/foundation/zdbcommon_crc32.h"
#include "engine/foundation/zdbcommon_thread.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdberror.h"

static_assert(std::endian::native == std::endian::little, "the stream primitives copy numbers as they lie in memory");

namespace zdb {

namespace {

constexpr int32_t kCopyBufferSize = 65536;
constexpr int64_t kWordPrefixLimit = 65535;

// Widening char by char is enough, as a decimal number has only ASCII characters.
String Num(int64_t Value) {
  std::string text = std::to_string(Value);
  return String(text.begin(), text.end());
}

[[noreturn]] void Fail(const String& Message) { throw EZDBRuntimeError(Message); }

[[noreturn]] void Fail(StringView Template, std::initializer_list<StringView> Args) {
  throw EZDBRuntimeError(SubstituteArgs(Template, Args));
}

[[noreturn]] void FailNotOwned() { Fail(u"Cannot reallocate memory stream when stream does not own memory"); }

// Restores a stream's position when it goes out of scope, also after an error.
class PositionGuard {
 public:
  explicit PositionGuard(TZDBStream& Stream) : FStream(Stream), FPosition(Stream.GetPosition()) {}
  // An exception leaving a destructor during unwinding would end the program, so a failed restore
  // is swallowed then and raised otherwise. The comparison with FUncaught, rather than with 0,
  // keeps this right for a guard created while an earlier exception is already unwinding.
  ~PositionGuard() noexcept(false) {
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FStream.SetPosition(FPosition);
      } catch (...) {
      }
    } else {
      FStream.SetPosition(FPosition);
    }
  }

 private:
  TZDBStream& FStream;
  int64_t FPosition;
  int FUncaught = std::uncaught_exceptions();
};

}  // namespace

// ======================= TZDBStream =======================

namespace {

// A 4-byte little-endian number read through the stream's plain read; 0 on a short read.
template <typename T>
int32_t ReadFourBytes(TZDBStream& Stream, T& Value) {
  static_assert(sizeof(T) == 4);
  uint8_t bytes[4];
  const int32_t got = Stream.Read(bytes, 4);
  if (got == 4)
    std::memcpy(&Value, bytes, 4);
  else
    Value = 0;
  // The count lets a caller tell a stored 0 from a short read, which also gives 0 and has still
  // consumed the bytes it got.
  return got;
}

}  // namespace

int32_t TZDBStream::ReadInteger(int32_t& Value) { return ReadFourBytes(*this, Value); }

int32_t TZDBStream::ReadLongWord(uint32_t& Value) { return ReadFourBytes(*this, Value); }

int32_t TZDBStream::WriteInteger(int32_t Value) { return Write(&Value, 4); }

int32_t TZDBStream::WriteLongWord(uint32_t Value) { return Write(&Value, 4); }

// Count 0 rewinds the source and copies all of it, while any other Count starts at the source's
// current position. The copy goes through a buffer of at most 64 KB and ends early when the source
// runs dry, so the result can be less than Count.
int64_t TZDBStream::CopyFrom(TZDBStream& Stream, int64_t Count) {
  if (Count == 0) {
    Stream.SetPosition(0);
    Count = Stream.GetSize();
  }
  if (Count <= 0) return 0;
  TZDBBytes buffer(static_cast<size_t>(std::min<int64_t>(Count, kCopyBufferSize)));
  const auto bufferSize = static_cast<int32_t>(buffer.size());
  int64_t total = 0;
  while (Count > 0) {
    int32_t wanted = static_cast<int32_t>(std::min<int64_t>(Count, bufferSize));
    int32_t got = Stream.Read(buffer, 0, wanted);
    if (got <= 0) break;
    total += Write(buffer, 0, got);
    Count -= got;
  }
  return total;
}

// Reads from the start in 64 KB pieces and puts the position back through the guard, also when a
// read fails. Count 0 covers the whole stream; a Count beyond the end covers what there is.
uint32_t TZDBStream::CalculateCRC32(int32_t Count) {
  int64_t wanted = Count == 0 ? GetSize() : Count;
  uint32_t crc = CRC32Start;
  PositionGuard guard(*this);
  SetPosition(0);
  // The character set -1 gives a stream without string forms, which is enough for raw bytes.
  TZDBMemoryStream piece(-1);
  piece.SetCapacity(kCopyBufferSize);
  while (wanted > 0) {
    piece.SetPositionDirect(0);
    int64_t got = piece.CopyFrom(*this, std::min<int64_t>(wanted, kCopyBufferSize));
    if (got <= 0) break;
    // Uses got and not the size of piece: after a shorter last round piece still holds the tail of
    // the round before.
    crc = CRC32Update(crc, piece.GetMemory(), static_cast<size_t>(got));
    wanted -= got;
  }
  return crc;
}

// ======================= TZDBMemoryStream: buffer =======================

TZDBMemoryStream::TZDBMemoryStream(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

TZDBMemoryStream::~TZDBMemoryStream() {
  if (FOwnsMemory) std::free(FMemory);
}

void TZDBMemoryStream::SetBlockSize(int32_t Value) {
  if (Value <= 0) Fail(u"Memory stream block size must be positive (%s)", {Num(Value)});
  FBlockSize = Value;
}

// Throws before any field changes, so a failed request leaves the old buffer and its contents in
// use. With no buffer yet, realloc allocates a new one.
void TZDBMemoryStream::Reallocate(int64_t NewAllocated) {
  void* p = std::realloc(FMemory, static_cast<size_t>(NewAllocated));
  if (p == nullptr) throw std::bad_alloc();
  FMemory = static_cast<uint8_t*>(p);
  FAllocated = NewAllocated;
}

void TZDBMemoryStream::SetCapacity(int32_t Value) {
  if (Value < 0) Fail(u"Memory stream capacity must not be negative (%s)", {Num(Value)});
  // Drops the buffer and empties the stream, whether or not ShrinkAllowed is set. FPosition and
  // FOwnsMemory keep their values.
  if (Value == 0) {
    if (FOwnsMemory) std::free(FMemory);
    FMemory = nullptr;
    FAllocated = 0;
    FCapacity = 0;
    FSize = 0;
    return;
  }
  // Computed in 64 bits so that rounding up cannot wrap before the limit is tested. With a block
  // size of 512, a request for 1000 gives 1024.
  int64_t newCapacity = RoundUpToMultiple(int64_t{Value}, int64_t{FBlockSize});
  if (newCapacity > INT32_MAX) Fail(u"Memory stream capacity exceeds 2 GB (%s)", {Num(newCapacity)});
  if (newCapacity > FCapacity) {
    if (!FOwnsMemory) FailNotOwned();
    if (newCapacity > FAllocated) {
      // Appends grow by half again what they had, so a long run of small writes reallocates
      // only a logarithmic number of times.
      int64_t target = std::max<int64_t>(newCapacity, FAllocated + FAllocated / 2);
      Reallocate(std::min<int64_t>(target, INT32_MAX));
    }
    // Zeroes what the capacity gains, since realloc leaves new bytes undefined. FCapacity can stay
    // below FAllocated: at 4096 allocated, a need for 5120 allocates 6144, and the next 1024 bytes
    // of capacity come without a reallocation.
    std::memset(FMemory + FCapacity, 0, static_cast<size_t>(newCapacity - FCapacity));
    FCapacity = static_cast<int32_t>(newCapacity);
  } else if (newCapacity < FCapacity && FShrinkAllowed) {
    if (!FOwnsMemory) FailNotOwned();
    Reallocate(newCapacity);
    FCapacity = static_cast<int32_t>(newCapacity);
    // A shrink can cut into the data, so the size follows the requested value and not the rounded
    // capacity.
    if (Value < FSize) FSize = Value;
  }
}

// Setting the current size again is allowed even on adopted memory; any other value there raises
// an error. Size 0 frees the buffer through SetCapacity(0), whereas another smaller size keeps the
// capacity unless ShrinkAllowed is set.
void TZDBMemoryStream::SetSize(int64_t Value) {
  if (Value < 0 || Value > INT32_MAX) Fail(u"Memory stream size out of range (%s)", {Num(Value)});
  if (Value != FSize) {
    if (!FOwnsMemory) FailNotOwned();
    // Growth inside a capacity that is already a multiple of BlockSize leaves the capacity as it
    // is, and without ShrinkAllowed nothing else changes it either: the usual append.
    if (!(Value > FSize && Value <= FCapacity && !FShrinkAllowed && FCapacity % FBlockSize == 0))
      SetCapacity(static_cast<int32_t>(Value));
    FSize = static_cast<int32_t>(Value);
  }
  // Only the upper end is corrected here: a negative position left by Seek stays negative.
  if (FPosition > FSize) FPosition = FSize;
}

// Clamps into the stream, unlike Seek: with 10 bytes, SetPosition(20) gives 10.
void TZDBMemoryStream::SetPosition(int64_t Value) {
  FPosition = static_cast<int32_t>(std::clamp<int64_t>(Value, 0, FSize));
}

// May leave the position outside the stream: with 10 bytes, an offset of 5 from soEnd gives 15.
// Reads there return 0 bytes, a write of 2 bytes grows the stream to 17, and a write at a negative
// position raises an error.
int64_t TZDBMemoryStream::Seek(int64_t Offset, int32_t Origin) {
  int64_t base;
  switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = FSize; break;
    default: Fail(u"Invalid seek origin (%s)", {Num(Origin)});
  }
  int64_t target = base + Offset;
  if (target < INT32_MIN || target > INT32_MAX) Fail(u"Memory stream position out of range (%s)", {Num(target)});
  FPosition = static_cast<int32_t>(target);
  return FPosition;
}

// Frees the previous buffer if the stream owned it. The new one remains the caller's and must
// outlive its use here; size and capacity stay 0 because no length is given.
void TZDBMemoryStream::SetMemory(void* Value) {
  SetCapacity(0);
  FMemory = static_cast<uint8_t*>(Value);
  FOwnsMemory = false;
}

void TZDBMemoryStream::SetFixedMemory(void* Value, int32_t Size) {
  if (Size < 0 || (Value == nullptr && Size > 0)) Fail(u"Memory stream size out of range (%s)", {Num(Size)});
  SetMemory(Value);
  // Set after SetMemory, which resets size and capacity to 0. From here on, writes that end within
  // Size need no growth and succeed, and a longer one raises an error.
  FSize = Size;
  FCapacity = Size;
  FPosition = 0;
}

void TZDBMemoryStream::GrowTo(int64_t NewSize) {
  if (NewSize > INT32_MAX) Fail(u"Memory stream size exceeds 2 GB (%s)", {Num(NewSize)});
  SetSize(NewSize);
}

void TZDBMemoryStream::EnsureSize(int32_t Count) {
  if (Count < 0) Fail(u"Negative byte count (%s)", {Num(Count)});
  if (FPosition < 0) Fail(u"Cannot write at a negative stream position (%s)", {Num(FPosition)});
  // Added in 64 bits: near the 2 GB limit a 32-bit sum could overflow and look as if it fitted.
  int64_t end = int64_t{FPosition} + Count;
  if (end > FSize) GrowTo(end);
}

// Room for Count bytes at Position (the stream grows as needed); returns where they go.
uint8_t* TZDBMemoryStream::Reserve(int64_t Count) {
  // One test covers the usual case of enough room. The pointer returned is good only until the
  // stream next grows, as growth may move the buffer, and the caller advances FPosition itself.
  if (FPosition < 0 || int64_t{FPosition} + Count > FSize) {
    if (FPosition < 0) Fail(u"Cannot write at a negative stream position (%s)", {Num(FPosition)});
    GrowTo(int64_t{FPosition} + Count);
  }
  return FMemory + FPosition;
}

// Measures against the capacity and not the size, so the editing methods can work in the room
// behind the data.
void TZDBMemoryStream::CheckRange(int64_t Pos, int64_t Count, const char16_t* What) const {
  // An adopted buffer's length is unknown: only its start can be checked.
  if (Pos < 0 || Count < 0 || (FOwnsMemory && Pos + Count > FCapacity))
    Fail(u"%s: bytes %s to %s lie outside the memory stream's buffer (%s bytes)",
         {What, Num(Pos), Num(Pos + Count), Num(FCapacity)});
}

int32_t TZDBMemoryStream::Read(void* Buffer, int32_t Count) {
  // A position outside the stream, which Seek permits, reads as the end of the stream and not as
  // an error.
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int32_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TZDBMemoryStream::Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  // The sign of Offset is tested before the cast, which would turn a negative value into a huge
  // one.
  if (Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    Fail(u"Read of %s bytes at %s passes the end of a %s-byte array", {Num(Count), Num(Offset), Num(Buffer.size())});
  return Read(Buffer.data() + Offset, Count);
}

int32_t TZDBMemoryStream::Write(const void* Buffer, int32_t Count) {
  EnsureSize(Count);
  // FMemory is read only after EnsureSize, which may have moved the buffer. A Count of 0 copies
  // nothing, as both pointers may then be null.
  if (Count > 0) std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int32_t TZDBMemoryStream::Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  // A negative Count raises an error here, while the matching Read returns 0 for it.
  if (Count < 0) Fail(u"Negative byte count (%s)", {Num(Count)});
  if (Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    Fail(u"Write of %s bytes at %s passes the end of a %s-byte array", {Num(Count), Num(Offset), Num(Buffer.size())});
  return Write(Buffer.data() + Offset, Count);
}

uint32_t TZDBMemoryStream::CalculateCRC32(int32_t Count) {
  // Works on the buffer directly and leaves the position alone. With 40 bytes, a Count of 100
  // covers 40 and a negative one covers none.
  int32_t n = Count == 0 ? FSize : std::clamp(Count, 0, FSize);
  return CRC32Update(CRC32Start, FMemory, static_cast<size_t>(n));
}

// ======================= typed primitives =======================

// Typed primitives are inline in the header; their slow path is Reserve.

// ======================= counted and fixed forms =======================

int32_t TZDBMemoryStream::ReadPrefix(bool WordSized) {
  // A 16-bit prefix is unsigned and yields 0 to 65535. A 32-bit one can come out negative, which
  // TakeBytes turns into no data.
  return WordSized ? int32_t{GetValue<uint16_t>()} : GetValue<int32_t>();
}

// Prefix and Count units of Data (Length units long); Count 0 means all of it.
void TZDBMemoryStream::WriteCounted(const void* Data, int64_t Length, int32_t UnitSize, int32_t Count, bool WordSized) {
  // All checks come before Reserve, so a refused value leaves the stream as it was.
  if (Count < 0) Fail(u"Negative count (%s)", {Num(Count)});
  int64_t units = Count == 0 ? Length : Count;
  if (units > Length) Fail(u"Count (%s) exceeds the length of the value (%s)", {Num(units), Num(Length)});
  if (WordSized ? units > kWordPrefixLimit : units > INT32_MAX)
    Fail(u"Length (%s) does not fit a %s-bit count", {Num(units), WordSized ? u"16" : u"32"});
  int32_t prefixSize = WordSized ? 2 : 4;
  int64_t dataSize = units * UnitSize;
  // Prefix and data are reserved together, so the buffer moves at most once. The prefix counts
  // units, not bytes: three 2-byte characters with a 16-bit prefix store the number 3 and take 8
  // bytes.
  uint8_t* p = Reserve(prefixSize + dataSize);
  if (WordSized) {
    auto prefix = static_cast<uint16_t>(units);
    std::memcpy(p, &prefix, 2);
  } else {
    auto prefix = static_cast<int32_t>(units);
    std::memcpy(p, &prefix, 4);
  }
  if (dataSize > 0) std::memcpy(p + prefixSize, Data, static_cast<size_t>(dataSize));
  FPosition += static_cast<int32_t>(prefixSize + dataSize);
}

// Exactly Count units: Data cut at Count or padded (zero bytes for UnitSize 0, blanks otherwise).
void TZDBMemoryStream::WriteFixed(const void* Data, int64_t Length, int32_t UnitSize, int32_t Count) {
  if (Count <= 0) return;
  int32_t unit = UnitSize == 0 ? 1 : UnitSize;
  int64_t total = int64_t{Count} * unit;
  uint8_t* p = Reserve(total);
  // Three 2-byte characters written with Count 5 copy 6 of 10 bytes and leave 4 for two blanks;
  // with Count 2 only the first two characters are copied and nothing is padded.
  int64_t copied = std::min<int64_t>(Length, Count) * unit;
  if (copied > 0) std::memcpy(p, Data, static_cast<size_t>(copied));
  if (UnitSize == 0) {
    std::memset(p + copied, 0, static_cast<size_t>(total - copied));
  } else if (UnitSize == 1) {
    std::memset(p + copied, ' ', static_cast<size_t>(total - copied));
  } else {
    // Writes each blank as a 16-bit unit, low byte first, as the copied characters lie in memory.
    // Starting at copied is aligned, because that is a whole number of units.
    for (int64_t i = copied; i < total; i += 2) {
      p[i] = ' ';
      p[i + 1] = 0;
    }
  }
  FPosition += static_cast<int32_t>(total);
}

// The bytes a counted or fixed read may take: Wanted, but no more than what is left.
int32_t TZDBMemoryStream::TakeBytes(int64_t Wanted) {
  // Only computes the length; callers advance the position by it after copying. A prefix of 100
  // with 40 bytes left gives 40, so truncated data reads as a shorter value without an error.
  if (Wanted <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  return static_cast<int32_t>(std::min<int64_t>(Wanted, FSize - FPosition));
}

void TZDBMemoryStream::WriteBytes(const TZDBBytes& Value, int32_t Count, bool WordSized) {
  WriteCounted(Value.data(), static_cast<int64_t>(Value.size()), 1, Count, WordSized);
}

void TZDBMemoryStream::ReadBytes(TZDBBytes& Value, bool WordSized) {
  // The prefix is read first, so TakeBytes measures what is left from the position after that
  // read.
  int32_t n = TakeBytes(ReadPrefix(WordSized));
  Value.assign(Taken(n), Taken(n) + n);
  FPosition += n;
}

void TZDBMemoryStream::WriteFixedBytes(const TZDBBytes& Value, int32_t Count) {
  WriteFixed(Value.data(), static_cast<int64_t>(Value.size()), 0, Count);
}

void TZDBMemoryStream::ReadFixedBytes(TZDBBytes& Value, int32_t Count) {
  int32_t n = TakeBytes(Count);
  Value.assign(Taken(n), Taken(n) + n);
  FPosition += n;
}

// String methods call this before touching the stream, so a stream of another character set fails
// with nothing read or written.
void TZDBMemoryStream::CheckStrings() const {
  if (FCharacterSet != CharacterSetAnsi && FCharacterSet != CharacterSetUnicode)
    Fail(u"Memory stream of character set %s has no string forms", {Num(FCharacterSet)});
}

// Units characters of the stream's character set at Position (no more than are left), as text.
void TZDBMemoryStream::TakeUnicodeText(int64_t Units, String& Value, int32_t CodePage) {
  if (FCharacterSet == CharacterSetUnicode) {
    // Units is 64 bits wide, so doubling the largest 32-bit prefix does not overflow. If an odd
    // number of bytes is left, the last one is skipped: 5 units with 7 bytes left give 3
    // characters and move the position by 7.
    int32_t n = TakeBytes(Units * 2);
    Value.resize(static_cast<size_t>(n / 2));
    if (n >= 2) std::memcpy(Value.data(), FMemory + FPosition, static_cast<size_t>(n / 2) * 2);
    FPosition += n;
  } else {
    int32_t n = TakeBytes(Units);
    Value = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(Taken(n)), static_cast<size_t>(n)), CodePage);
    FPosition += n;
  }
}

void TZDBMemoryStream::TakeAnsiText(int64_t Units, AnsiString& Value, int32_t CodePage) {
  if (FCharacterSet == CharacterSetAnsi) {
    int32_t n = TakeBytes(Units);
    Value.assign(reinterpret_cast<const char*>(Taken(n)), static_cast<size_t>(n));
    FPosition += n;
  } else {
    // Text stored as UTF-16 is copied out first and then converted, so the result can have more or
    // fewer bytes than Units.
    int32_t n = TakeBytes(Units * 2);
    String text(static_cast<size_t>(n / 2), u'\0');
    if (n >= 2) std::memcpy(text.data(), FMemory + FPosition, static_cast<size_t>(n / 2) * 2);
    FPosition += n;
    Value = UnicodeToAnsi(text, CodePage);
  }
}

void TZDBMemoryStream::WriteString(StringView Value, int32_t Count, int32_t CodePage, bool WordSized) {
  WriteUnicodeString(Value, Count, CodePage, WordSized);
}

void TZDBMemoryStream::WriteUnicodeString(StringView Value, int32_t Count, int32_t CodePage, bool WordSized) {
  CheckStrings();
  if (FCharacterSet == CharacterSetUnicode) {
    WriteCounted(Value.data(), static_cast<int64_t>(Value.size()), 2, Count, WordSized);
  } else {
    // Converted before counting, so Count and the prefix are in bytes of the converted text. In a
    // multi-byte code page that can be more than the characters in Value.
    AnsiString text = UnicodeToAnsi(Value, CodePage);
    WriteCounted(text.data(), static_cast<int64_t>(text.size()), 1, Count, WordSized);
  }
}

void TZDBMemoryStream::WriteAnsiString(std::string_view Value, int32_t Count, int32_t CodePage, bool WordSized) {
  CheckStrings();
  if (FCharacterSet == CharacterSetAnsi) {
    WriteCounted(Value.data(), static_cast<int64_t>(Value.size()), 1, Count, WordSized);
  } else {
    String text = AnsiToUnicode(Value, CodePage);
    WriteCounted(text.data(), static_cast<int64_t>(text.size()), 2, Count, WordSized);
  }
}

void TZDBMemoryStream::ReadString(String& Value, bool WordSized, int32_t CodePage) {
  ReadUnicodeString(Value, WordSized, CodePage);
}

void TZDBMemoryStream::ReadUnicodeString(String& Value, bool WordSized, int32_t CodePage) {
  CheckStrings();
  TakeUnicodeText(ReadPrefix(WordSized), Value, CodePage);
}

void TZDBMemoryStream::ReadAnsiString(AnsiString& Value, bool WordSized, int32_t CodePage) {
  CheckStrings();
  TakeAnsiText(ReadPrefix(WordSized), Value, CodePage);
}

void TZDBMemoryStream::WriteFixedString(StringView Value, int32_t Count, int32_t CodePage) {
  WriteFixedUnicodeString(Value, Count, CodePage);
}

void TZDBMemoryStream::WriteFixedUnicodeString(StringView Value, int32_t Count, int32_t CodePage) {
  CheckStrings();
  if (FCharacterSet == CharacterSetUnicode) {
    WriteFixed(Value.data(), static_cast<int64_t>(Value.size()), 2, Count);
  } else {
    // Count is the width in bytes after conversion, so a cut at Count can fall inside a multi-byte
    // character.
    AnsiString text = UnicodeToAnsi(Value, CodePage);
    WriteFixed(text.data(), static_cast<int64_t>(text.size()), 1, Count);
  }
}

void TZDBMemoryStream::WriteFixedAnsiString(std::string_view Value, int32_t Count, int32_t CodePage) {
  CheckStrings();
  if (FCharacterSet == CharacterSetAnsi) {
    WriteFixed(Value.data(), static_cast<int64_t>(Value.size()), 1, Count);
  } else {
    String text = AnsiToUnicode(Value, CodePage);
    WriteFixed(text.data(), static_cast<int64_t>(text.size()), 2, Count);
  }
}

void TZDBMemoryStream::ReadFixedString(String& Value, int32_t Count, int32_t CodePage) {
  ReadFixedUnicodeString(Value, Count, CodePage);
}

void TZDBMemoryStream::ReadFixedUnicodeString(String& Value, int32_t Count, int32_t CodePage) {
  CheckStrings();
  // Padding is not trimmed: "AB" written with a width of 5 to a Unicode stream comes back with
  // three blanks after it.
  TakeUnicodeText(Count, Value, CodePage);
}

void TZDBMemoryStream::ReadFixedAnsiString(AnsiString& Value, int32_t Count, int32_t CodePage) {
  CheckStrings();
  TakeAnsiText(Count, Value, CodePage);
}

// ======================= moving bytes =======================

void TZDBMemoryStream::Clear(int32_t Count) {
  // Count 0 clears up to the size, and a larger Count than that raises an error even if the
  // capacity would hold it.
  int64_t available = int64_t{FSize} - FPosition;
  int64_t n = Count == 0 ? available : Count;
  if (n <= 0) return;
  if (n > available) Fail(u"Clear of %s bytes exceeds the %s bytes available", {Num(n), Num(std::max<int64_t>(available, 0))});
  // Catches a negative position, for which available comes out larger than the stream itself.
  CheckRange(FPosition, n, u"Clear");
  std::memset(FMemory + FPosition, 0, static_cast<size_t>(n));
  FPosition += static_cast<int32_t>(n);
}

int32_t TZDBMemoryStream::CopyToStream(TZDBStream& Stream, int32_t Count) {
  // Count 0 sends everything from the position to the size; an explicit Count may reach on to the
  // capacity. The position moves by what the target reports as written.
  int64_t n = Count == 0 ? int64_t{FSize} - FPosition : Count;
  if (n <= 0) return 0;
  CheckRange(FPosition, n, u"CopyToStream");
  int32_t written = Stream.Write(FMemory + FPosition, static_cast<int32_t>(n));
  FPosition += written;
  return written;
}

int32_t TZDBMemoryStream::SaveToStream(TZDBStream& Stream, int32_t Count) {
  // Always starts at the first byte and leaves this stream's position unchanged, in contrast to
  // CopyToStream.
  int64_t n = Count == 0 ? FSize : Count;
  if (n <= 0) return 0;
  CheckRange(0, n, u"SaveToStream");
  return Stream.Write(FMemory, static_cast<int32_t>(n));
}

int32_t TZDBMemoryStream::CopyFromStream(TZDBStream& Stream, int32_t Count) {
  int64_t n = Count;
  // Count 0 takes the smaller of what the source has left and the room up to this stream's size.
  // The buffer is never grown here, so the size must be set beforehand.
  if (Count == 0) n = std::min<int64_t>(Stream.GetSize() - Stream.GetPosition(), int64_t{FSize} - FPosition);
  if (n <= 0) return 0;
  CheckRange(FPosition, n, u"CopyFromStream");
  int32_t got = Stream.Read(FMemory + FPosition, static_cast<int32_t>(n));
  if (got > 0) FPosition += got;
  return std::max(got, 0);
}

int32_t TZDBMemoryStream::LoadFromStream(TZDBStream& Stream, int32_t Count) {
  int64_t n = Count;
  if (Count == 0) {
    Stream.SetPosition(0);
    n = Stream.GetSize();
  }
  if (n <= 0) return 0;
  if (n > INT32_MAX) Fail(u"Memory stream size exceeds 2 GB (%s)", {Num(n)});
  // Grows the stream when needed but never shrinks it: loading 10 bytes into a stream of 40 leaves
  // the size at 40. Data goes to the start of the buffer and FPosition does not move, so the
  // return value is what tells how much was loaded.
  if (n > FSize) SetSize(n);
  int32_t got = Stream.Read(FMemory, static_cast<int32_t>(n));
  return std::max(got, 0);
}

// ======================= in-place editing =======================

void TZDBMemoryStream::MoveTo(TZDBMemoryStream& Destination, int32_t Count) {
  int64_t n = Count == 0 ? int64_t{FSize} - FPosition : Count;
  if (n <= 0) return;
  CheckRange(FPosition, n, u"MoveTo");
  // The destination is not grown, so it must already have the capacity. Neither position moves.
  Destination.CheckRange(Destination.FPosition, n, u"MoveTo");
  // Copies with memmove because two streams can have adopted overlapping memory.
  std::memmove(Destination.FMemory + Destination.FPosition, FMemory + FPosition, static_cast<size_t>(n));
}

void TZDBMemoryStream::InsertSpace(int32_t Count, int32_t UsedSize) {
  if (Count <= 0) return;
  int64_t moved = int64_t{UsedSize} - FPosition;
  if (moved <= 0) return;
  // The shifted tail must still fit the buffer, as nothing grows here. With position 2, UsedSize 6
  // and Count 3, bytes 2 to 5 move to 5 to 8. The gap keeps its old contents for the caller to
  // overwrite, and size and position stay as they are.
  CheckRange(FPosition, moved + Count, u"InsertSpace");
  std::memmove(FMemory + FPosition + Count, FMemory + FPosition, static_cast<size_t>(moved));
}

void TZDBMemoryStream::DeleteSpace(int32_t Count, int32_t UsedSize) {
  if (Count <= 0) return;
  int64_t region = int64_t{UsedSize} - FPosition;
  if (region <= 0) return;
  CheckRange(FPosition, region, u"DeleteSpace");
  // Limits the deletion to the used region. With position 2 and UsedSize 10, a Count of 3 moves
  // bytes 5 to 9 down to 2 and zeroes 7 to 9; a Count of 20 moves nothing and zeroes 2 to 9.
  int64_t cleared = std::min<int64_t>(Count, region);
  int64_t moved = region - cleared;
  if (moved > 0) std::memmove(FMemory + FPosition, FMemory + FPosition + Count, static_cast<size_t>(moved));
  std::memset(FMemory + UsedSize - cleared, 0, static_cast<size_t>(cleared));
}

void TZDBMemoryStream::MoveSpace(int32_t Count, int32_t MovePos) {
  if (Count <= 0) return;
  CheckRange(FPosition, Count, u"MoveSpace");
  CheckRange(MovePos, Count, u"MoveSpace");
  // MovePos is an absolute offset. The ranges may overlap, and source bytes outside the target
  // keep their contents.
  std::memmove(FMemory + MovePos, FMemory + FPosition, static_cast<size_t>(Count));
}

// ======================= encryption =======================

TZDBBlowfish& TZDBMemoryStream::Cipher() {
  // Created on first use, so a stream that never encrypts carries no cipher object.
  if (!FBlowfish) FBlowfish = std::make_unique<TZDBBlowfish>();
  return *FBlowfish;
}

void TZDBMemoryStream::InitEncryption(const TZDBDigest& PasswordDigest) {
  const TZDBBytes& key = PasswordDigest.GetAsBytes();
  Cipher().Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
}

void TZDBMemoryStream::Encrypt(int32_t Count) { CipherBlocks(Count, true); }

void TZDBMemoryStream::Decrypt(int32_t Count) { CipherBlocks(Count, false); }

void TZDBMemoryStream::CipherBlocks(int32_t Count, bool Encrypting) {
  int64_t n = Count == 0 ? int64_t{FSize} - FPosition : Count;
  TZDBBlowfish& cipher = Cipher();
  if (n >= 8) {
    // Only whole 8-byte blocks are transformed. Of 20 bytes the first 16 change, the last 4 stay
    // as they are and the position stops in front of them. Decrypt has to start at the same offset
    // as Encrypt for the blocks to line up.
    int64_t blocks = n / 8;
    CheckRange(FPosition, blocks * 8, Encrypting ? u"Encrypt" : u"Decrypt");
    if (Encrypting) {
      cipher.EncryptBlocks(FMemory + FPosition, static_cast<size_t>(blocks));
    } else {
      cipher.DecryptBlocks(FMemory + FPosition, static_cast<size_t>(blocks));
    }
    FPosition += static_cast<int32_t>(blocks * 8);
  }
  // Runs for short input too, so each completed call leaves the cipher reset for the next.
  cipher.Reset();
}

}  // namespace zdb

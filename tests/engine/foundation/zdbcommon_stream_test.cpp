/*
 * Checks the byte layout, position rules and failure behaviour of the memory stream, and the base
 * stream's generic copy and checksum code. Most tests write values, compare the raw buffer with
 * literal bytes, then rewind and read back, so a layout error cannot hide behind a matching
 * reader. VectorStream implements the abstract operations over a vector, so the base class code
 * runs without the memory stream's own versions. The encryption tests compare the stream with the
 * bare cipher. A stream's character set decides whether its text takes one or two bytes per unit.
 */
#include "engine/foundation/zdbcommon_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/zdbcommon_crc32.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

constexpr int32_t kAnsi = TZDBMemoryStream::CharacterSetAnsi;
constexpr int32_t kUnicode = TZDBMemoryStream::CharacterSetUnicode;

// Copies everything from 0 to Size wherever Position is, and leaves the stream unchanged. Bytes
// between Size and Capacity are not included.
std::vector<uint8_t> Bytes(const TZDBMemoryStream& s) {
  return std::vector<uint8_t>(s.GetMemory(), s.GetMemory() + s.GetSize());
}

// A call that does not throw yields "(no error)", so a missing exception shows up as a plain text
// mismatch. Other exception types pass through and fail the test.
std::string RuntimeMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZDBRuntimeError& e) {
    return e.what();
  }
  return "(no error)";
}

// A stream that is not a memory stream, so that the base class's own CopyFrom, checksum and
// 4-byte reads run through the abstract operations. FailAfter makes a read fail past that offset.
class VectorStream : public TZDBStream {
 public:
  std::vector<uint8_t> Data;
  int64_t Pos = 0;
  // A negative value switches the failure off.
  int64_t FailAfter = -1;
  // The largest Count that was requested, not delivered. Tests use it to prove that the base class
  // works in pieces and not with one huge buffer.
  int32_t LargestRead = 0;

  int64_t GetPosition() const override { return Pos; }
  void SetPosition(int64_t Value) override { Pos = Value; }
  int64_t GetSize() const override { return static_cast<int64_t>(Data.size()); }
  void SetSize(int64_t Value) override { Data.resize(static_cast<size_t>(Value)); }
  // Does not clamp, so Pos may end up negative or beyond the data. An origin other than
  // soBeginning or soCurrent counts from the end.
  int64_t Seek(int64_t Offset, int32_t Origin) override {
    Pos = (Origin == soBeginning ? 0 : Origin == soCurrent ? Pos : GetSize()) + Offset;
    return Pos;
  }
  int32_t Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) override { return Read(Buffer.data() + Offset, Count); }
  int32_t Read(void* Buffer, int32_t Count) override {
    LargestRead = std::max(LargestRead, Count);
    // Thrown before anything is copied or Pos moves. With a limit of 100000, a request for 65536
    // bytes at 0 passes and the next one, ending at 131072, fails.
    if (FailAfter >= 0 && Pos + Count > FailAfter) throw EZDBRuntimeError(u"read failed");
    // With 10 bytes of data and Pos 8, a request for 4 gives 2. With Pos 20 the difference is -10,
    // which the clamp turns into 0.
    int32_t n = static_cast<int32_t>(std::clamp<int64_t>(GetSize() - Pos, 0, Count));
    std::memcpy(Buffer, Data.data() + Pos, static_cast<size_t>(n));
    Pos += n;
    return n;
  }
  int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) override { return Write(Buffer.data() + Offset, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override {
    // Only grows the data, so overwriting in the middle keeps the tail. A gap between the old end
    // and Pos is filled with zeros by resize.
    if (Pos + Count > GetSize()) Data.resize(static_cast<size_t>(Pos + Count));
    std::memcpy(Data.data() + Pos, Buffer, static_cast<size_t>(Count));
    Pos += Count;
    return Count;
  }
};

// ---------------- byte forms ----------------

TEST(MemoryStreamTest, StringAbcInBothCharacterSets) {
  TZDBMemoryStream unicode(kUnicode);
  unicode.WriteString(u"abc");
  // The prefix counts characters, not bytes: 3 stands before six bytes here and before three in
  // the ANSI stream.
  EXPECT_EQ(Bytes(unicode), (std::vector<uint8_t>{3, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}));
  TZDBMemoryStream ansi(kAnsi);
  ansi.WriteString(u"abc");
  EXPECT_EQ(Bytes(ansi), (std::vector<uint8_t>{3, 0, 0, 0, 0x61, 0x62, 0x63}));

  for (TZDBMemoryStream* s : {&unicode, &ansi}) {
    s->SetPosition(0);
    String text;
    s->ReadString(text);
    EXPECT_EQ(text, u"abc");
    // The read must use up the whole form, or a following value would be read from the wrong
    // offset.
    EXPECT_EQ(s->GetPosition(), s->GetSize());
  }
}

TEST(MemoryStreamTest, NumberForms) {
  TZDBMemoryStream s(kUnicode);
  s.WriteByte(0xAB);
  s.WriteBoolean(true);
  s.WriteBoolean(false);
  // Numbers are stored low byte first, so -2, which is 0xFFFE in 16 bits, becomes FE FF.
  s.WriteSmallInt(-2);
  s.WriteWord(0xBEEF);
  s.WriteInteger(-123456789);
  s.WriteLongWord(0xDEADBEEF);
  s.WriteLargeInt(-2);
  s.WriteDouble(1.5);
  // A currency is stored as its raw 64-bit integer, scaled by 10000: 12345 is 0x3039 and is
  // written as 39 30 and six zeros.
  s.WriteCurrency(Currency::FromRaw(12345));  // 1.2345
  const std::vector<uint8_t> expected = {
      0xAB, 0x01, 0x00,                                // byte, true, false
      0xFE, 0xFF, 0xEF, 0xBE,                          // -2, 0xBEEF
      0xEB, 0x32, 0xA4, 0xF8, 0xEF, 0xBE, 0xAD, 0xDE,  // -123456789, 0xDEADBEEF
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // -2 (64-bit)
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // 1.5
      0x39, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 12345
  };
  EXPECT_EQ(Bytes(s), expected);

  // The stream holds no type marks, so the reads must follow the order of the writes exactly.
  s.SetPosition(0);
  EXPECT_EQ(s.ReadByte(), 0xAB);
  EXPECT_TRUE(s.ReadBoolean());
  EXPECT_FALSE(s.ReadBoolean());
  EXPECT_EQ(s.ReadSmallInt(), -2);
  EXPECT_EQ(s.ReadWord(), 0xBEEF);
  EXPECT_EQ(s.ReadInteger(), -123456789);
  EXPECT_EQ(s.ReadLongWord(), 0xDEADBEEFu);
  EXPECT_EQ(s.ReadLargeInt(), -2);
  EXPECT_EQ(s.ReadDouble(), 1.5);
  EXPECT_EQ(s.ReadCurrency(), Currency::FromRaw(12345));
  EXPECT_EQ(s.GetAvailable(), 0);
}

TEST(MemoryStreamTest, AnyNonZeroByteReadsAsTrue) {
  TZDBMemoryStream s(kUnicode);
  s.WriteByte(0x80);
  s.SetPosition(0);
  EXPECT_TRUE(s.ReadBoolean());
}

// Every fixed-width read with one byte too few gives 0 and leaves Position alone.
TEST(MemoryStreamTest, ShortFixedWidthReadsGiveZeroAndStay) {
  struct Case {
    const char* name;
    int width;
    // Returns whether the read gave its zero value, which lets one table cover reads with
    // different result types.
    std::function<bool(TZDBMemoryStream&)> readsZero;
  };
  const Case cases[] = {
      {"Byte", 1, [](TZDBMemoryStream& s) { return s.ReadByte() == 0; }},
      {"Boolean", 1, [](TZDBMemoryStream& s) { return !s.ReadBoolean(); }},
      {"SmallInt", 2, [](TZDBMemoryStream& s) { return s.ReadSmallInt() == 0; }},
      {"Word", 2, [](TZDBMemoryStream& s) { return s.ReadWord() == 0; }},
      {"Integer", 4, [](TZDBMemoryStream& s) { return s.ReadInteger() == 0; }},
      {"LongWord", 4, [](TZDBMemoryStream& s) { return s.ReadLongWord() == 0; }},
      {"LargeInt", 8, [](TZDBMemoryStream& s) { return s.ReadLargeInt() == 0; }},
      {"Double", 8, [](TZDBMemoryStream& s) { return s.ReadDouble() == 0.0; }},
      {"Currency", 8, [](TZDBMemoryStream& s) { return s.ReadCurrency() == Currency{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZDBMemoryStream s(kUnicode);
    // Writes width + 1 bytes and starts at 2: for Integer that is 5 bytes with 3 left. The filler
    // is not zero, so a read that used the partial bytes would be noticed.
    for (int i = 0; i < c.width + 1; ++i) s.WriteByte(0x11);
    s.SetPosition(2);  // width - 1 bytes left
    EXPECT_TRUE(c.readsZero(s));
    EXPECT_EQ(s.GetPosition(), 2);
  }
}

TEST(MemoryStreamTest, ShortLargeIntThenByteReadsTheFirstLeftByte) {
  TZDBMemoryStream s(kUnicode);
  for (uint8_t b = 1; b <= 7; ++b) s.WriteByte(b);
  s.SetPosition(0);
  // Eight bytes are needed and seven are there, so nothing is consumed and the next read starts
  // again at the first byte.
  EXPECT_EQ(s.ReadLargeInt(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.ReadByte(), 1);
}

TEST(MemoryStreamTest, ShortCountedReadsTakeWhatIsLeft) {
  // Unicode: prefix 10, 7 bytes left: three whole characters, Position at Size.
  TZDBMemoryStream s(kUnicode);
  s.WriteInteger(10);
  // The count is passed because the text contains NUL bytes. The seventh byte is half a character:
  // it is dropped from the result, yet Position moves past it.
  s.Write("a\0b\0c\0d", 7);
  s.SetPosition(0);
  String text;
  s.ReadString(text);
  EXPECT_EQ(text, u"abc");
  EXPECT_EQ(s.GetPosition(), s.GetSize());

  // Bytes with a 16-bit prefix of 5 and 2 bytes left.
  TZDBMemoryStream b(kUnicode);
  b.WriteWord(5);
  // Stored as 01 02, which are the two bytes expected below.
  b.WriteWord(0x0201);
  b.SetPosition(0);
  // Filled beforehand with more bytes than will be read, so the test also shows that the old
  // content is replaced and not just overwritten in part.
  TZDBBytes value{9, 9, 9};
  b.ReadBytes(value, true);
  EXPECT_EQ(value, (TZDBBytes{1, 2}));
  EXPECT_EQ(b.GetPosition(), b.GetSize());

  // A negative 32-bit prefix reads nothing.
  TZDBMemoryStream n(kAnsi);
  n.WriteInteger(-4);
  n.WriteAnsiString("xyz", 0, 0, true);
  n.SetPosition(0);
  AnsiString ansi = "old";
  n.ReadAnsiString(ansi);
  EXPECT_EQ(ansi, "");
  // Only the 4-byte prefix is consumed; the word-prefixed "xyz" behind it stays unread.
  EXPECT_EQ(n.GetPosition(), 4);

  // Fixed forms also take what is left.
  TZDBMemoryStream f(kUnicode);
  f.WriteFixedString(u"xy", 2);
  f.SetPosition(0);
  f.ReadFixedString(text, 5);
  EXPECT_EQ(text, u"xy");
  // Two characters of two bytes each were left of the five requested.
  EXPECT_EQ(f.GetPosition(), 4);
}

TEST(MemoryStreamTest, FixedStringsAreCutOrPaddedWithBlanks) {
  TZDBMemoryStream ansi(kAnsi);
  ansi.WriteFixedAnsiString("ab", 4);
  EXPECT_EQ(Bytes(ansi), (std::vector<uint8_t>{0x61, 0x62, 0x20, 0x20}));
  TZDBMemoryStream unicode(kUnicode);
  unicode.WriteFixedAnsiString("ab", 4);
  // The width counts characters, so a width of 4 takes 8 bytes here and the padding blanks are two
  // bytes wide as well.
  EXPECT_EQ(Bytes(unicode), (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0x20, 0, 0x20, 0}));

  TZDBMemoryStream cut(kUnicode);
  cut.WriteFixedString(u"abcdef", 3);
  // A width of zero or less writes nothing at all, so only the six bytes of "abc" are in the
  // stream.
  cut.WriteFixedString(u"zz", 0);
  cut.WriteFixedString(u"zz", -1);
  EXPECT_EQ(Bytes(cut), (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0x63, 0}));

  // The blanks stay in the text that is read back.
  unicode.SetPosition(0);
  String text;
  unicode.ReadFixedString(text, 4);
  EXPECT_EQ(text, u"ab  ");
  ansi.SetPosition(0);
  AnsiString bytes;
  ansi.ReadFixedAnsiString(bytes, 4);
  EXPECT_EQ(bytes, "ab  ");
}

TEST(MemoryStreamTest, BytesForms) {
  TZDBMemoryStream s(kUnicode);
  // The last argument selects a 16-bit prefix instead of the 32-bit one, and a count of 0 means
  // the whole value.
  s.WriteBytes(TZDBBytes{7, 8, 9}, 0, true);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{3, 0, 7, 8, 9}));
  s.WriteBytes(TZDBBytes{7, 8, 9}, 2);
  // Fixed byte fields are padded with zeros, unlike fixed strings, which get blanks.
  s.WriteFixedBytes(TZDBBytes{1}, 3);
  s.WriteFixedBytes(TZDBBytes{1, 2, 3}, 2);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{3, 0, 7, 8, 9, 2, 0, 0, 0, 7, 8, 1, 0, 0, 1, 2}));
  s.SetPosition(0);
  TZDBBytes v;
  s.ReadBytes(v, true);
  EXPECT_EQ(v, (TZDBBytes{7, 8, 9}));
  s.ReadBytes(v);
  EXPECT_EQ(v, (TZDBBytes{7, 8}));
  s.ReadFixedBytes(v, 3);
  EXPECT_EQ(v, (TZDBBytes{1, 0, 0}));
  // Ten bytes are asked for and only the last two of the 16 are left, so the result has two bytes
  // and no padding.
  s.ReadFixedBytes(v, 10);
  EXPECT_EQ(v, (TZDBBytes{1, 2}));
}

TEST(MemoryStreamTest, CountedStringWithExplicitCountAndWordPrefix) {
  TZDBMemoryStream s(kUnicode);
  // The count of 2 cuts the text to "he", and the prefix records the 2 characters written, not the
  // 5 passed in.
  s.WriteString(u"hello", 2, 0, true);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{2, 0, 0x68, 0, 0x65, 0}));
  s.SetPosition(0);
  String text;
  s.ReadString(text, true);
  EXPECT_EQ(text, u"he");
}

// Lengths that do not fit their prefix, and counts beyond the value, are refused and leave the
// stream as it was.
TEST(MemoryStreamTest, LengthsThatDoNotFitAreRefused) {
  TZDBMemoryStream s(kUnicode);
  // One byte is present beforehand, so a refused call that wrote a prefix or moved Position would
  // show up in the checks below.
  s.WriteByte(0x55);
  // 65536 is one more than a 16-bit prefix can hold. Cut to 16 bits it would become 0, and the
  // data behind it could not be read back properly.
  const TZDBBytes big(65536, 1);
  const String longText(65536, u'x');
  // The first three entries are too long for a word prefix. The others ask for more than the value
  // holds, or for a negative count.
  const std::function<void()> refused[] = {
      [&] { s.WriteBytes(big, 0, true); },
      [&] { s.WriteString(longText, 0, 0, true); },
      [&] { s.WriteString(u"abc", 65536, 0, true); },
      [&] { s.WriteString(u"abc", 4); },
      [&] { s.WriteBytes(TZDBBytes{1, 2}, 3); },
      [&] { s.WriteBytes(TZDBBytes{1, 2}, -1); },
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(refused[i](), EZDBRuntimeError);
    EXPECT_EQ(s.GetSize(), 1);
    EXPECT_EQ(s.GetPosition(), 1);
  }
  // The largest length that fits is written.
  s.WriteBytes(TZDBBytes(65535, 2), 0, true);
  // That is 65538: the byte already there, the 2-byte prefix and the data. The prefix 0xFFFF
  // stands at offsets 1 and 2.
  EXPECT_EQ(s.GetSize(), 1 + 2 + 65535);
  EXPECT_EQ(s.GetMemory()[1], 0xFF);
  EXPECT_EQ(s.GetMemory()[2], 0xFF);
}

TEST(MemoryStreamTest, AnsiConversionStopsAtNul) {
  TZDBMemoryStream ansi(kAnsi);
  // The length is given because the literal contains a NUL. Four units go in but only "ab" is
  // converted, and the prefix says 2 to match the bytes written.
  ansi.WriteString(String(u"ab\0c", 4));
  EXPECT_EQ(Bytes(ansi), (std::vector<uint8_t>{2, 0, 0, 0, 0x61, 0x62}));
  // Unicode streams keep every code unit.
  TZDBMemoryStream unicode(kUnicode);
  // The explicit length keeps the trailing NUL, which the reader gets back as a counted character.
  unicode.WriteString(String(u"a\0", 2));
  EXPECT_EQ(Bytes(unicode), (std::vector<uint8_t>{2, 0, 0, 0, 0x61, 0, 0, 0}));
  // One-byte text in a Unicode stream is widened; in an ANSI stream it is written as it is.
  TZDBMemoryStream widened(kUnicode);
  widened.WriteAnsiString("hi");
  EXPECT_EQ(Bytes(widened), (std::vector<uint8_t>{2, 0, 0, 0, 0x68, 0, 0x69, 0}));
  widened.SetPosition(0);
  AnsiString back;
  widened.ReadAnsiString(back);
  EXPECT_EQ(back, "hi");
}

TEST(MemoryStreamTest, CodePagesAtTheStreamBoundary) {
  // UTF-16 text into an ANSI stream in the code page the caller names; the count is in bytes.
  TZDBMemoryStream ansi(kAnsi);
  // In code page 1252 these two characters are E9 and 80, one byte each, so the prefix is 2.
  ansi.WriteString(u"\u00E9\u20AC", 0, 1252);
  ansi.WriteString(u"\u0416", 0, 1251, true);
  ansi.WriteFixedString(u"\u00E9", 3, 1252);
  EXPECT_EQ(Bytes(ansi), (std::vector<uint8_t>{2, 0, 0, 0, 0xE9, 0x80, 1, 0, 0xC6, 0xE9, 0x20, 0x20}));
  ansi.SetPosition(0);
  String text;
  // The stream stores no code page, so each read must name the one used for writing. Byte C6, for
  // example, is U+0416 only under 1251.
  ansi.ReadString(text, false, 1252);
  EXPECT_EQ(text, u"\u00E9\u20AC");
  ansi.ReadString(text, true, 1251);
  EXPECT_EQ(text, u"\u0416");
  ansi.ReadFixedString(text, 3, 1252);
  EXPECT_EQ(text, u"\u00E9  ");

  // One-byte text into a Unicode stream is widened from its code page; the count is in code units.
  TZDBMemoryStream unicode(kUnicode);
  // Byte 80 in code page 1252 is U+20AC and is stored as AC 20. Byte C6 in 1251 is U+0416, stored
  // as 16 04 and followed by a two-byte blank.
  unicode.WriteAnsiString("\x80", 0, 1252);
  unicode.WriteFixedAnsiString("\xC6", 2, 1251);
  EXPECT_EQ(Bytes(unicode), (std::vector<uint8_t>{1, 0, 0, 0, 0xAC, 0x20, 0x16, 0x04, 0x20, 0}));
  unicode.SetPosition(0);
  AnsiString bytes;
  unicode.ReadAnsiString(bytes, false, 1252);
  EXPECT_EQ(bytes, "\x80");
  unicode.ReadFixedAnsiString(bytes, 2, 1251);
  EXPECT_EQ(bytes, "\xC6 ");
}

// Every string primitive in both character sets: the bytes written, the value read back and where
// the read leaves Position (at the end: no terminator or pad follows any form).
TEST(MemoryStreamTest, StringFormsInBothCharacterSets) {
  using Write = std::function<void(TZDBMemoryStream&)>;
  using Read = std::function<std::string(TZDBMemoryStream&)>;
  // These adapters turn each kind of read into a function that returns std::string, so one table
  // can hold them all. UTF-16 results are compared as UTF-8, while one-byte results keep their
  // code page bytes.
  const Read readString = [](TZDBMemoryStream& s) { String v; s.ReadString(v); return ToUtf8(v); };
  const Read readWordString = [](TZDBMemoryStream& s) { String v; s.ReadUnicodeString(v, true); return ToUtf8(v); };
  const Read readAnsi = [](TZDBMemoryStream& s) { AnsiString v; s.ReadAnsiString(v, false, 1252); return v; };
  const Read readWordAnsi = [](TZDBMemoryStream& s) { AnsiString v; s.ReadAnsiString(v, true, 1252); return v; };
  const auto readFixed = [](int32_t n) -> Read {
    return [n](TZDBMemoryStream& s) { String v; s.ReadFixedString(v, n); return ToUtf8(v); };
  };
  const auto readFixedUnicode = [](int32_t n) -> Read {
    return [n](TZDBMemoryStream& s) { String v; s.ReadFixedUnicodeString(v, n, 1252); return ToUtf8(v); };
  };
  const auto readFixedAnsi = [](int32_t n) -> Read {
    return [n](TZDBMemoryStream& s) { AnsiString v; s.ReadFixedAnsiString(v, n, 1252); return v; };
  };
  // One row gives the writer, the exact bytes it must produce, the matching reader and the value
  // that must come back. Cut and padded forms come back changed.
  struct Case {
    const char* name;
    int32_t characterSet;
    Write write;
    std::vector<uint8_t> bytes;
    Read read;
    std::string value;
  };
  const Case cases[] = {
      {"WriteString", kUnicode, [](TZDBMemoryStream& s) { s.WriteString(u"ab\u00E9"); },
       {3, 0, 0, 0, 0x61, 0, 0x62, 0, 0xE9, 0}, readString, "ab\u00E9"},
      {"WriteString", kAnsi, [](TZDBMemoryStream& s) { s.WriteString(u"ab\u00E9"); },
       {3, 0, 0, 0, 0x61, 0x62, 0xE9}, readString, "ab\u00E9"},
      {"WriteUnicodeString counted, word prefix", kUnicode,
       [](TZDBMemoryStream& s) { s.WriteUnicodeString(u"abc", 2, 0, true); }, {2, 0, 0x61, 0, 0x62, 0},
       readWordString, "ab"},
      {"WriteUnicodeString counted, word prefix", kAnsi,
       [](TZDBMemoryStream& s) { s.WriteUnicodeString(u"abc", 2, 0, true); }, {2, 0, 0x61, 0x62}, readWordString,
       "ab"},
      {"WriteUnicodeString empty", kUnicode, [](TZDBMemoryStream& s) { s.WriteUnicodeString(u""); }, {0, 0, 0, 0},
       readString, ""},
      {"WriteUnicodeString empty", kAnsi, [](TZDBMemoryStream& s) { s.WriteUnicodeString(u""); }, {0, 0, 0, 0},
       readString, ""},
      {"WriteAnsiString", kUnicode, [](TZDBMemoryStream& s) { s.WriteAnsiString("ab\xE9", 0, 1252); },
       {3, 0, 0, 0, 0x61, 0, 0x62, 0, 0xE9, 0}, readAnsi, "ab\xE9"},
      {"WriteAnsiString", kAnsi, [](TZDBMemoryStream& s) { s.WriteAnsiString("ab\xE9", 0, 1252); },
       {3, 0, 0, 0, 0x61, 0x62, 0xE9}, readAnsi, "ab\xE9"},
      {"WriteAnsiString counted, word prefix", kUnicode,
       [](TZDBMemoryStream& s) { s.WriteAnsiString("abc", 1, 0, true); }, {1, 0, 0x61, 0}, readWordAnsi, "a"},
      {"WriteAnsiString counted, word prefix", kAnsi,
       [](TZDBMemoryStream& s) { s.WriteAnsiString("abc", 1, 0, true); }, {1, 0, 0x61}, readWordAnsi, "a"},
      {"WriteFixedString padded", kUnicode, [](TZDBMemoryStream& s) { s.WriteFixedString(u"ab", 3); },
       {0x61, 0, 0x62, 0, 0x20, 0}, readFixed(3), "ab "},
      {"WriteFixedString padded", kAnsi, [](TZDBMemoryStream& s) { s.WriteFixedString(u"ab", 3); },
       {0x61, 0x62, 0x20}, readFixed(3), "ab "},
      {"WriteFixedUnicodeString cut", kUnicode, [](TZDBMemoryStream& s) { s.WriteFixedUnicodeString(u"abcd", 2); },
       {0x61, 0, 0x62, 0}, readFixedUnicode(2), "ab"},
      {"WriteFixedUnicodeString cut", kAnsi, [](TZDBMemoryStream& s) { s.WriteFixedUnicodeString(u"abcd", 2); },
       {0x61, 0x62}, readFixedUnicode(2), "ab"},
      {"WriteFixedAnsiString padded", kUnicode, [](TZDBMemoryStream& s) { s.WriteFixedAnsiString("ab", 4, 0); },
       {0x61, 0, 0x62, 0, 0x20, 0, 0x20, 0}, readFixedAnsi(4), "ab  "},
      {"WriteFixedAnsiString padded", kAnsi, [](TZDBMemoryStream& s) { s.WriteFixedAnsiString("ab", 4, 0); },
       {0x61, 0x62, 0x20, 0x20}, readFixedAnsi(4), "ab  "},
      {"WriteFixedAnsiString cut", kUnicode, [](TZDBMemoryStream& s) { s.WriteFixedAnsiString("abc\xE9", 2, 1252); },
       {0x61, 0, 0x62, 0}, readFixedAnsi(2), "ab"},
      {"WriteFixedAnsiString cut", kAnsi, [](TZDBMemoryStream& s) { s.WriteFixedAnsiString("abc\xE9", 2, 1252); },
       {0x61, 0x62}, readFixedAnsi(2), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.characterSet == kAnsi ? " (ANSI)" : " (Unicode)"));
    TZDBMemoryStream s(c.characterSet);
    s.WriteByte(0xEE);  // a form starts wherever Position is
    c.write(s);
    std::vector<uint8_t> expected{0xEE};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(Bytes(s), expected);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    s.WriteByte(0x77);  // the next form follows at once
    // Skips the leading byte, so the form is read from an odd offset and a reader that assumed
    // alignment or a start at 0 would fail.
    s.SetPosition(1);
    EXPECT_EQ(c.read(s), c.value);
    EXPECT_EQ(s.GetPosition(), 1 + static_cast<int64_t>(c.bytes.size()));
    // Reading the marker proves that the form was consumed exactly, neither a byte short nor a
    // byte too far.
    EXPECT_EQ(s.ReadByte(), 0x77);
  }
}

// Short reads of the counted and fixed string forms in both character sets: they take the whole units
// that are left and move Position to Size (also past an odd byte in a Unicode stream).
TEST(MemoryStreamTest, ShortStringReadsInBothCharacterSets) {
  struct Case {
    const char* name;
    int32_t characterSet;
    std::vector<uint8_t> bytes;
    std::function<std::string(TZDBMemoryStream&)> read;
    std::string value;
  };
  // The targets start with old content, so a short read that forgot to replace it would return the
  // wrong text.
  const auto readString = [](bool wordSized) {
    return [wordSized](TZDBMemoryStream& s) { String v = u"old"; s.ReadString(v, wordSized); return ToUtf8(v); };
  };
  const auto readAnsi = [](bool wordSized) {
    return [wordSized](TZDBMemoryStream& s) { AnsiString v = "old"; s.ReadAnsiString(v, wordSized); return v; };
  };
  const auto readFixed = [](int32_t n) {
    return [n](TZDBMemoryStream& s) { String v = u"old"; s.ReadFixedString(v, n); return ToUtf8(v); };
  };
  const auto readFixedAnsi = [](int32_t n) {
    return [n](TZDBMemoryStream& s) { AnsiString v = "old"; s.ReadFixedAnsiString(v, n); return v; };
  };
  const auto readBytes = [](bool wordSized) {
    return [wordSized](TZDBMemoryStream& s) {
      TZDBBytes v{1};
      s.ReadBytes(v, wordSized);
      return std::string(v.begin(), v.end());
    };
  };
  // The prefixes all promise more than is there. FF FF must count as 65535 and take what is left;
  // taken as a signed number it would be -1 and read nothing. In the Unicode rows with an odd byte
  // at the end, that byte is dropped.
  const Case cases[] = {
      {"ReadString", kUnicode, {10, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 'd'}, readString(false), "abc"},
      {"ReadString", kAnsi, {10, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, readString(false), "abcdefg"},
      {"ReadString word prefix", kUnicode, {9, 0, 'x', 0, 'y'}, readString(true), "x"},
      {"ReadString word prefix", kAnsi, {9, 0, 'x', 'y'}, readString(true), "xy"},
      {"ReadAnsiString", kUnicode, {5, 0, 0, 0, 'a', 0, 'b'}, readAnsi(false), "a"},
      {"ReadAnsiString", kAnsi, {5, 0, 0, 0, 'a', 'b'}, readAnsi(false), "ab"},
      {"ReadAnsiString word prefix", kUnicode, {0xFF, 0xFF, 'q', 0}, readAnsi(true), "q"},
      {"ReadAnsiString word prefix", kAnsi, {0xFF, 0xFF, 'q'}, readAnsi(true), "q"},
      {"ReadFixedString", kUnicode, {'a', 0, 'b'}, readFixed(5), "a"},
      {"ReadFixedString", kAnsi, {'a', 'b', ' '}, readFixed(5), "ab "},
      {"ReadFixedAnsiString", kUnicode, {'a', 0, ' ', 0, 'c'}, readFixedAnsi(4), "a "},
      {"ReadFixedAnsiString", kAnsi, {'a', ' ', 'c'}, readFixedAnsi(4), "a c"},
      {"ReadBytes", kAnsi, {4, 0, 0, 0, 'a', 'b'}, readBytes(false), "ab"},
      {"ReadBytes word prefix", kUnicode, {4, 0, 'a'}, readBytes(true), "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.characterSet == kAnsi ? " (ANSI)" : " (Unicode)"));
    TZDBMemoryStream s(c.characterSet);
    s.Write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(c.read(s), c.value);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
  }

  // A prefix that is itself cut short reads as the number 0: nothing is taken and Position stays.
  for (int32_t cs : {kUnicode, kAnsi}) {
    SCOPED_TRACE(cs);
    TZDBMemoryStream s(cs);
    // Three bytes cannot hold the 4-byte prefix. The first one is 5, so a reader that used the
    // partial prefix would not see 0.
    s.Write("\x05\x00\x00", 3);
    s.SetPosition(0);
    String text = u"old";
    s.ReadString(text);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(s.GetPosition(), 0);
    // One byte is left here, too few for a word prefix.
    s.SetPosition(2);
    AnsiString bytes = "old";
    s.ReadAnsiString(bytes, true);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(s.GetPosition(), 2);
  }
}

// Reads at a Position beyond Size (Seek does not clamp) or before the start give nothing and leave
// Position alone, also on a stream that has no buffer yet.
TEST(MemoryStreamTest, ReadsOutsideTheStreamGiveNothing) {
  // Size 0 covers a stream that never allocated a buffer. Positions 5 and -2 lie outside both
  // sizes.
  for (int32_t size : {0, 3}) {
    for (int32_t position : {5, -2}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, Position " + std::to_string(position));
      TZDBMemoryStream s(kUnicode);
      s.Write("abc", size);
      s.Seek(position, soBeginning);
      TZDBBytes bytes{1};
      s.ReadBytes(bytes);
      EXPECT_TRUE(bytes.empty());
      bytes = {1};
      s.ReadFixedBytes(bytes, 2);
      EXPECT_TRUE(bytes.empty());
      String text = u"old";
      s.ReadString(text);
      EXPECT_EQ(text, u"");
      text = u"old";
      s.ReadFixedString(text, 2);
      EXPECT_EQ(text, u"");
      AnsiString ansi = "old";
      s.ReadAnsiString(ansi);
      EXPECT_EQ(ansi, "");
      ansi = "old";
      s.ReadFixedAnsiString(ansi, 2);
      EXPECT_EQ(ansi, "");
      EXPECT_EQ(s.ReadLargeInt(), 0);
      char raw[2];
      EXPECT_EQ(s.Read(raw, 2), 0);
      // Checked once after all the reads: had one of them moved Position, the difference would
      // still be visible here.
      EXPECT_EQ(s.GetPosition(), position);
    }
  }
}

TEST(MemoryStreamTest, StreamWithoutStringForms) {
  // -1 is neither character set. String calls throw before even the prefix is written, which is
  // why Size is still 0 below.
  TZDBMemoryStream s(-1);
  EXPECT_THROW(s.WriteString(u"abc"), EZDBRuntimeError);
  String text;
  EXPECT_THROW(s.ReadString(text), EZDBRuntimeError);
  EXPECT_EQ(s.GetSize(), 0);
  s.WriteInteger(5);  // numbers still work
  EXPECT_EQ(s.GetSize(), 4);
}

// ---------------- position, size, capacity ----------------

TEST(MemoryStreamTest, PositionClampsButSeekDoesNot) {
  TZDBMemoryStream s(kUnicode);
  s.Write("0123456789", 10);
  s.SetPosition(-5);
  EXPECT_EQ(s.GetPosition(), 0);
  s.SetPosition(20);
  EXPECT_EQ(s.GetPosition(), 10);
  // Seek takes 20 as it is, although Size is 10. Reads there give nothing and do not pull Position
  // back.
  EXPECT_EQ(s.Seek(20, soBeginning), 20);
  char buffer[4];
  EXPECT_EQ(s.Read(buffer, 4), 0);
  EXPECT_EQ(s.GetPosition(), 20);
  // Counted from the end: 10 - 3 = 7. The next seek moves one further to 8, which leaves the two
  // bytes "89".
  EXPECT_EQ(s.Seek(-3, soEnd), 7);
  EXPECT_EQ(s.Seek(1, soCurrent), 8);
  EXPECT_EQ(s.Read(buffer, 4), 2);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(s.Seek(-100, soBeginning), -100);
  EXPECT_EQ(s.Read(buffer, 4), 0);
  EXPECT_EQ(s.ReadInteger(), 0);
  // Position is -100 here. Reads tolerate that, but a write has no place to go and throws without
  // changing Size.
  EXPECT_THROW(s.WriteByte(1), EZDBRuntimeError);
  EXPECT_EQ(s.GetSize(), 10);
}

TEST(MemoryStreamTest, WriteBeyondSizeGrowsToPositionPlusCount) {
  TZDBMemoryStream s(kUnicode);
  // Position may run ahead of Size. The write then makes Size 5 + 1 = 6, zeros fill the gap, and
  // Capacity is rounded up to 8.
  s.Seek(5, soBeginning);
  s.WriteByte(7);
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.GetCapacity(), 8);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0, 0, 0, 0, 0, 7}));
  s.SetBlockSize(100);
  // Size becomes 6 + 4 = 10, and the new block size rounds Capacity up to 100.
  s.WriteInteger(1);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.GetCapacity(), 100);
  EXPECT_THROW(s.SetBlockSize(0), EZDBRuntimeError);
}

TEST(MemoryStreamTest, CapacityRoundsUpAndZeroFills) {
  TZDBMemoryStream s(kUnicode);
  // Capacity is rounded up to 16 and the new bytes are zeroed, while Size stays 0 because nothing
  // has been written.
  s.SetCapacity(13);
  EXPECT_EQ(s.GetCapacity(), 16);
  EXPECT_EQ(s.GetSize(), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.GetMemory()[i], 0) << i;

  // Bytes that a shrink cut off come back as zeros when the capacity grows again.
  s.SetShrinkAllowed(true);
  s.Write("ABCDEFGHIJKLMNOP", 16);
  // Size is cut to the requested 4, but Capacity is rounded to 8. Bytes 4 to 7 therefore remain in
  // the buffer and are still there after the growth below; only the bytes from 8 on come back as
  // zeros.
  s.SetCapacity(4);
  EXPECT_EQ(s.GetCapacity(), 8);
  EXPECT_EQ(s.GetSize(), 4);
  s.SetCapacity(16);
  EXPECT_EQ(std::memcmp(s.GetMemory(), "ABCDEFGH\0\0\0\0\0\0\0\0", 16), 0);

  // A capacity of 0 releases the buffer, so GetMemory gives null and must not be dereferenced.
  s.SetCapacity(0);
  EXPECT_EQ(s.GetCapacity(), 0);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetMemory(), nullptr);
}

TEST(MemoryStreamTest, CapacityDoesNotShrinkUnlessAllowed) {
  TZDBMemoryStream s(kUnicode);
  s.SetCapacity(64);
  s.Write("abcdefgh", 8);
  // Shrinking was not allowed, so the request for a smaller buffer leaves Capacity as it was.
  s.SetCapacity(8);
  EXPECT_EQ(s.GetCapacity(), 64);
  s.SetSize(2);  // Size goes down, Capacity stays
  EXPECT_EQ(s.GetCapacity(), 64);
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(s.GetPosition(), 2);  // pulled back to Size
  // Truncate gives up the buffer even though shrinking was never allowed.
  s.Truncate();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetCapacity(), 0);
}

TEST(MemoryStreamTest, AdoptedMemoryCannotBeResized) {
  uint8_t outside[16] = {1, 2, 3, 4};
  TZDBMemoryStream s(kUnicode);
  s.Write("xyz", 3);
  // Only a pointer is passed, so the stream cannot know the length: Size becomes 0 and the caller
  // must know how far the buffer reaches.
  s.SetMemory(outside);
  EXPECT_FALSE(s.GetOwnsMemory());
  EXPECT_EQ(s.GetMemory(), outside);
  EXPECT_EQ(s.GetSize(), 0);
  s.SetPositionDirect(0);
  // Growing would mean replacing a buffer that belongs to the caller. Each attempt fails before
  // Size, Position or the caller's bytes change.
  EXPECT_EQ(RuntimeMessage([&] { s.SetSize(4); }), "Cannot reallocate memory stream when stream does not own memory");
  EXPECT_EQ(RuntimeMessage([&] { s.WriteByte(9); }), "Cannot reallocate memory stream when stream does not own memory");
  EXPECT_THROW(s.SetCapacity(32), EZDBRuntimeError);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(outside[0], 1);
  // The in-place helpers work on the adopted buffer.
  s.SetPositionDirect(1);
  // Removes one byte at Position 1 from the range that ends at 4: 1 2 3 4 becomes 1 3 4 0.
  // Position was set directly because SetPosition would clamp it to Size, which is 0.
  s.DeleteSpace(1, 4);
  EXPECT_EQ(std::memcmp(outside, "\1\3\4\0", 4), 0);
  s.SetSize(0);  // same size: allowed
}

TEST(MemoryStreamTest, FixedMemoryIsReadAndWrittenInPlaceAndNeverGrows) {
  uint8_t outside[12] = {};
  TZDBMemoryStream s(kUnicode);
  s.Write("xyz", 3);
  // Only 8 of the 12 bytes are handed over; the other four show whether a write runs past the end.
  s.SetFixedMemory(outside, 8);
  EXPECT_FALSE(s.GetOwnsMemory());
  EXPECT_EQ(s.GetMemory(), outside);
  EXPECT_EQ(s.GetSize(), 8);
  EXPECT_EQ(s.GetCapacity(), 8);
  EXPECT_EQ(s.GetPosition(), 0);
  // The two integers fill the 8 bytes exactly, low byte first. The last escape in the comparison,
  // \10, is octal for 8.
  s.WriteInteger(0x04030201);
  s.WriteInteger(0x08070605);
  EXPECT_EQ(std::memcmp(outside, "\1\2\3\4\5\6\7\10", 8), 0);
  // Writing past the room fails instead of touching the bytes beyond it.
  EXPECT_EQ(RuntimeMessage([&] { s.WriteByte(9); }), "Cannot reallocate memory stream when stream does not own memory");
  EXPECT_EQ(outside[8], 0);
  EXPECT_THROW(s.SetSize(12), EZDBRuntimeError);
  s.SetSize(8);  // same size: allowed
  s.SetPosition(4);
  EXPECT_EQ(s.ReadInteger(), 0x08070605);
  EXPECT_THROW(s.SetFixedMemory(nullptr, 4), EZDBRuntimeError);
}

// ---------------- raw reads and writes ----------------

TEST(MemoryStreamTest, RawReadWriteAndByteArrayBounds) {
  TZDBMemoryStream s(kUnicode);
  TZDBBytes source{1, 2, 3, 4, 5};
  EXPECT_EQ(s.Write(source, 1, 3), 3);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{2, 3, 4}));
  // Offset 3 plus count 3 makes 6, more than the 5 bytes of the array. The check covers the
  // caller's array, not the stream.
  EXPECT_THROW(s.Write(source, 3, 3), EZDBRuntimeError);
  s.SetPosition(0);
  TZDBBytes target(4, 0);
  EXPECT_EQ(s.Read(target, 1, 3), 3);
  EXPECT_EQ(target, (TZDBBytes{0, 2, 3, 4}));
  s.SetPosition(0);
  // 2 + 3 is past the 4 bytes of the target, although the stream itself has 3 bytes to give.
  EXPECT_THROW(s.Read(target, 2, 3), EZDBRuntimeError);
  EXPECT_EQ(s.Read(target, 0, 0), 0);
  EXPECT_EQ(s.Read(target, 0, -1), 0);
}

TEST(MemoryStreamTest, BaseIntegerReadsReportBytesRead) {
  TZDBMemoryStream s(kUnicode);
  s.WriteWord(0x1234);
  s.SetPosition(0);
  int32_t value = 99;
  // The base class's ReadInteger fills its argument and returns the number of bytes read, so a
  // short read can be told from a stored 0.
  TZDBStream& base = s;
  EXPECT_EQ(base.ReadInteger(value), 2);
  // The two bytes that were read do not leak into the value: it is 0 and not 0x1234.
  EXPECT_EQ(value, 0);
  s.SetPosition(0);
  s.WriteInteger(-7);
  s.SetPosition(0);
  EXPECT_EQ(base.ReadInteger(value), 4);
  EXPECT_EQ(value, -7);
}

// ---------------- checksum ----------------

TEST(MemoryStreamTest, ChecksumCoversLeadingBytesWhateverThePosition) {
  TZDBMemoryStream s(kUnicode);
  // With no data the result is the all-ones start value, so this checksum skips the final
  // inversion of the usual CRC-32. That makes its value for "abc" the complement of the common
  // 352441C2.
  EXPECT_EQ(s.CalculateCRC32(), 0xFFFFFFFFu);
  s.Write("abcdef", 6);
  s.SetPosition(4);
  EXPECT_EQ(s.CalculateCRC32(3), 0xCADBBE3Du);
  EXPECT_EQ(s.GetPosition(), 4);
  EXPECT_EQ(s.CalculateCRC32(), CRC32("abcdef", 6));
  EXPECT_EQ(s.CalculateCRC32(100), CRC32("abcdef", 6));  // no more than Size
}

TEST(StreamTest, BaseChecksumWorksInPiecesAndRestoresPosition) {
  VectorStream v;
  // Larger than three pieces of 65536 bytes, so the checksum has to be carried across several
  // reads.
  v.Data.resize(200000);
  // i * 7 alone repeats every 256 bytes, which would make neighbouring 65536-byte pieces equal.
  // The shifted term adds 128 from one piece to the next, so a piece read twice changes the
  // checksum.
  for (size_t i = 0; i < v.Data.size(); ++i) v.Data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  v.Pos = 1234;
  EXPECT_EQ(v.CalculateCRC32(), CRC32(v.Data.data(), v.Data.size()));
  EXPECT_EQ(v.Pos, 1234);
  EXPECT_LE(v.LargestRead, 65536);
  EXPECT_EQ(v.CalculateCRC32(3), CRC32(v.Data.data(), 3));
  EXPECT_EQ(v.CalculateCRC32(70000), CRC32(v.Data.data(), 70000));
  EXPECT_EQ(v.Pos, 1234);

  // The failure comes in the middle of the stream, after some data has been read. Position must be
  // restored on this path too.
  v.FailAfter = 100000;
  EXPECT_THROW(v.CalculateCRC32(), EZDBRuntimeError);
  EXPECT_EQ(v.Pos, 1234);
}

// ---------------- copies between streams ----------------

TEST(StreamTest, CopyFromWholeOrCounted) {
  VectorStream source;
  source.Data.resize(150000);
  for (size_t i = 0; i < source.Data.size(); ++i) source.Data[i] = static_cast<uint8_t>(i);
  // A count of 0 means the whole source, so this Position must be ignored and all 150000 bytes
  // copied.
  source.Pos = 500;
  TZDBMemoryStream target(kUnicode);
  EXPECT_EQ(target.CopyFrom(source, 0), 150000);  // rewinds the source
  EXPECT_EQ(Bytes(target), source.Data);
  EXPECT_LE(source.LargestRead, 65536);

  // A counted copy starts at the current Position. Ten bytes remain of the hundred asked for, and
  // the result says so.
  source.Pos = 149990;
  TZDBMemoryStream rest(kUnicode);
  EXPECT_EQ(rest.CopyFrom(source, 100), 10);  // stops when the source runs dry
  EXPECT_EQ(rest.GetSize(), 10);
  EXPECT_EQ(rest.GetMemory()[0], static_cast<uint8_t>(149990));
}

TEST(MemoryStreamTest, CopyToSaveToLoadFromAndCopyFromStream) {
  TZDBMemoryStream s(kUnicode);
  s.Write("0123456789", 10);
  // CopyToStream without a count takes everything from Position to the end and moves Position
  // along.
  s.SetPosition(6);
  VectorStream out;
  EXPECT_EQ(s.CopyToStream(out), 4);
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(std::string(out.Data.begin(), out.Data.end()), "6789");

  s.SetPosition(3);
  VectorStream saved;
  // Saves from the start of the stream whatever Position is, and leaves Position where it was,
  // unlike CopyToStream.
  EXPECT_EQ(s.SaveToStream(saved, 5), 5);
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_EQ(std::string(saved.Data.begin(), saved.Data.end()), "01234");

  TZDBMemoryStream loaded(kUnicode);
  loaded.Write("zz", 2);
  saved.Pos = 4;
  EXPECT_EQ(loaded.LoadFromStream(saved), 5);  // rewinds and takes all
  EXPECT_EQ(loaded.GetSize(), 5);
  // Position stays where the earlier two-byte write left it, so a caller who wants to read the
  // loaded data must rewind first.
  EXPECT_EQ(loaded.GetPosition(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded.GetMemory()), 5), "01234");

  // CopyFromStream fills the room this stream already has, no more.
  TZDBMemoryStream room(kUnicode);
  // The room is Size minus Position: 6 - 2 = 4 bytes, so Size must be set before the copy.
  room.SetSize(6);
  room.SetPosition(2);
  out.Pos = 0;
  EXPECT_EQ(room.CopyFromStream(out), 4);
  EXPECT_EQ(room.GetSize(), 6);
  EXPECT_EQ(room.GetPosition(), 6);
  // The literal is split because \0 followed directly by 6 would be read as a single octal escape.
  EXPECT_EQ(std::memcmp(room.GetMemory(), "\0\0" "6789", 6), 0);
  room.SetPosition(0);
  out.Pos = 0;
  EXPECT_EQ(room.CopyFromStream(out, 2), 2);
  EXPECT_EQ(std::memcmp(room.GetMemory(), "67" "6789", 6), 0);
  room.SetPosition(4);
  // From Position 4 only two bytes are left, so an explicit count of 100 raises instead of being
  // cut down.
  EXPECT_THROW(room.CopyFromStream(out, 100), EZDBRuntimeError);  // past the buffer
}

// ---------------- in-place editing ----------------

TEST(MemoryStreamTest, InsertDeleteMoveSpace) {
  TZDBMemoryStream s(kUnicode);
  s.SetSize(16);
  std::memcpy(s.GetMemory(), "ABCDEFGH", 8);
  // Position is where the edits apply, and their second argument is an absolute offset: the end of
  // the data for inserting and deleting, the destination for moving.
  s.SetPositionDirect(2);
  s.InsertSpace(3, 8);  // C..H move up by 3; the gap keeps its old bytes
  EXPECT_EQ(std::memcmp(s.GetMemory(), "ABCDECDEFGH", 11), 0);
  EXPECT_EQ(s.GetPosition(), 2);
  EXPECT_EQ(s.GetSize(), 16);
  s.DeleteSpace(3, 11);  // back again, the last 3 bytes before 11 become zero
  EXPECT_EQ(std::memcmp(s.GetMemory(), "ABCDEFGH\0\0\0", 11), 0);
  s.MoveSpace(2, 6);  // C, D to 6
  EXPECT_EQ(std::memcmp(s.GetMemory(), "ABCDEFCD", 8), 0);
  // A count of zero or less changes nothing.
  s.InsertSpace(0, 8);
  s.DeleteSpace(-1, 8);
  EXPECT_EQ(std::memcmp(s.GetMemory(), "ABCDEFCD", 8), 0);
  // Data ending at 8 and moved up by 10 would end at 18, but the buffer holds 16. The move below
  // fails likewise, as 14 + 4 is also 18.
  EXPECT_THROW(s.InsertSpace(10, 8), EZDBRuntimeError);  // would run past the buffer
  EXPECT_THROW(s.MoveSpace(4, 14), EZDBRuntimeError);
}

TEST(MemoryStreamTest, MoveToAndClear) {
  TZDBMemoryStream a(kUnicode), b(kUnicode);
  a.Write("abcdef", 6);
  b.SetSize(8);
  a.SetPosition(2);
  b.SetPosition(1);
  // Copies from Position in the source to Position in the target. Neither Position moves and the
  // target does not grow, so the caller must have made the room.
  a.MoveTo(b);  // Available: 4 bytes
  EXPECT_EQ(std::memcmp(b.GetMemory(), "\0cdef\0\0\0", 8), 0);
  EXPECT_EQ(a.GetPosition(), 2);
  EXPECT_EQ(b.GetPosition(), 1);
  EXPECT_EQ(b.GetSize(), 8);

  a.SetPosition(1);
  // Zeroes bytes 1 and 2 and moves Position to 3. Without a count it goes on to the end of the
  // stream.
  a.Clear(2);
  EXPECT_EQ(std::memcmp(a.GetMemory(), "a\0\0def", 6), 0);
  EXPECT_EQ(a.GetPosition(), 3);
  a.Clear();
  EXPECT_EQ(std::memcmp(a.GetMemory(), "a\0\0\0\0\0", 6), 0);
  EXPECT_EQ(a.GetPosition(), 6);
  a.SetPosition(5);
  // One byte is left before Size 6, so clearing two is refused.
  EXPECT_THROW(a.Clear(2), EZDBRuntimeError);
}

// ---------------- encryption ----------------

class StreamEncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    digest.SetAsString(u"secret");
    // Multiplying by an odd number makes all 32 bytes different, so no two 8-byte blocks are alike
    // and a mixed-up block would be noticed.
    for (uint8_t i = 0; i < 32; ++i) plain.push_back(static_cast<uint8_t>(i * 13 + 1));
  }
  // The same bytes through the cipher alone: one chain from the zero vector.
  TZDBBytes Reference(size_t offset, size_t length) {
    // A new cipher for each call, so every reference starts its own chain even when the range
    // begins in the middle of the data.
    TZDBBlowfish cipher;
    cipher.Init(digest.GetAsBytes().data(), 16, nullptr);
    TZDBBytes part(plain.begin() + static_cast<long>(offset), plain.begin() + static_cast<long>(offset + length));
    cipher.EncryptBlocks(part.data(), length / 8);
    return part;
  }
  TZDBDigest digest;
  TZDBBytes plain;
};

TEST_F(StreamEncryptionTest, WholeBlocksOnlyAndPositionStopsBeforeTheTail) {
  TZDBMemoryStream s(kUnicode);
  // 20 bytes are two blocks of 8 and a tail of 4. The tail stays plain, and Position stops at 16
  // in front of it.
  s.Write(plain, 0, 20);
  s.InitEncryption(digest);
  s.SetPosition(0);
  s.Encrypt(20);
  EXPECT_EQ(s.GetPosition(), 16);
  TZDBBytes out = Bytes(s);
  EXPECT_EQ(TZDBBytes(out.begin(), out.begin() + 16), Reference(0, 16));
  EXPECT_EQ(TZDBBytes(out.begin() + 16, out.end()), TZDBBytes(plain.begin() + 16, plain.begin() + 20));

  s.SetPosition(0);
  // Decrypting must start at the same offset as encrypting did, hence the rewind.
  s.Decrypt(20);
  EXPECT_EQ(s.GetPosition(), 16);
  EXPECT_EQ(Bytes(s), TZDBBytes(plain.begin(), plain.begin() + 20));
}

TEST_F(StreamEncryptionTest, EveryCallStartsANewChain) {
  TZDBMemoryStream whole(kUnicode), halves(kUnicode);
  for (TZDBMemoryStream* s : {&whole, &halves}) {
    s->Write(plain, 0, 32);
    s->InitEncryption(digest);
    s->SetPosition(0);
  }
  // One call covers four blocks in a single chain, while the two calls below make two chains of
  // two blocks each.
  whole.Encrypt();  // 0 = Available
  halves.Encrypt(16);
  halves.Encrypt(16);
  EXPECT_EQ(whole.GetPosition(), 32);
  EXPECT_EQ(halves.GetPosition(), 32);
  // The first 16 bytes agree. The difference begins at 16, where one stream continues its chain
  // and the other starts afresh.
  EXPECT_NE(Bytes(whole), Bytes(halves));
  TZDBBytes second = Reference(16, 16);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), halves.GetMemory() + 16));

  // Readers decrypt the same ranges the writer encrypted.
  halves.SetPosition(0);
  // The calls must be split as they were for encryption. A single call over 32 bytes would carry
  // the chain across offset 16 and get the third block wrong.
  halves.Decrypt(16);
  halves.Decrypt(16);
  EXPECT_EQ(Bytes(halves), plain);
  whole.SetPosition(0);
  whole.Decrypt(32);
  EXPECT_EQ(Bytes(whole), plain);
}

TEST_F(StreamEncryptionTest, FewerThanEightBytesStayPlain) {
  TZDBMemoryStream s(kUnicode);
  s.Write(plain, 0, 7);
  s.InitEncryption(digest);
  s.SetPosition(0);
  // Seven bytes hold no whole block, so the call changes nothing and does not move Position. A
  // caller cannot expect such short data to be hidden.
  s.Encrypt();
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(Bytes(s), TZDBBytes(plain.begin(), plain.begin() + 7));
}

}  // namespace
}  // namespace zdb

/*
 * Runs round trips, header checks, damaged or cut streams and size limits through
 * TZDBCompressionManager, with zlib itself as independent reader and writer. Small helpers build
 * the input, pack it and turn a failure into a returned exception, so tests can compare byte
 * vectors and messages. Compress and Decompress start at the current position of both streams and,
 * on success, leave it at the end of what they read or wrote. A stream just written must therefore
 * be rewound before it is read back.
 */
#include "engine/client/zdbcompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

using Bytes = std::vector<uint8_t>;

// A memory stream holding Data, positioned at its start.
class TBytesStream : public TZDBMemoryStream {
 public:
  explicit TBytesStream(const Bytes& data = {}) : TZDBMemoryStream(CharacterSetUnicode) {
    // An empty vector is not written, as its data() may be null. The rewind below is needed
    // because writing moves the position to the end, where a reader would find nothing.
    if (!data.empty()) Write(data.data(), static_cast<int32_t>(data.size()));
    SetPosition(0);
  }
};

Bytes BytesOf(const TZDBMemoryStream& stream, int64_t from = 0) {
  return Bytes(stream.GetMemory() + from, stream.GetMemory() + stream.GetSize());
}

Bytes TextData(size_t n) {
  Bytes data;
  // The line is 65 bytes, so TextData(1000) appends 16 of them (1040 bytes) and cuts the result
  // back to 1000. Its repetition makes it pack well.
  const std::string line = "SELECT Name, Total FROM Orders WHERE Total > 100 ORDER BY Name;\r\n";
  while (data.size() < n) data.insert(data.end(), line.begin(), line.end());
  data.resize(n);
  return data;
}

Bytes RandomData(size_t n, unsigned seed = 7) {
  Bytes data(n);
  std::mt19937 random(seed);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  return data;
}

Bytes Compressed(const Bytes& data, int32_t level) {
  TZDBCompressionManager manager;
  manager.SetCompressionLevel(level);
  TBytesStream in(data), out;
  manager.Compress(in, out);
  return BytesOf(out);
}

// The error of decompressing Data with the given limit; code 0 when it succeeds.
EZDBException DecompressError(const Bytes& data, int32_t limit = 1 << 24) {
  TZDBCompressionManager manager;
  TBytesStream in(data), out;
  try {
    // Handing the exception back lets callers check code and text in one expression. The default
    // limit of 1 << 24 bytes lies far above the data that tests use with it.
    manager.Decompress(in, out, limit);
  } catch (const EZDBException& e) {
    return e;
  }
  return EZDBException(0, u"");
}

String UncompressMsg(const char16_t* detail) {
  return String(u"An error occurred while uncompressing data (") + detail + u")";
}

TEST(Compression, EveryLevelRoundTripsAndZlibReadsIt) {
  const Bytes inputs[] = {{}, {0x41}, {'a', 'b', 'c'}, TextData(100000), RandomData(70000)};
  TZDBCompressionManager manager;  // one manager for every call: no call depends on an earlier one
  for (int32_t level = 0; level <= 9; ++level) {
    manager.SetCompressionLevel(level);
    for (const Bytes& data : inputs) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(data.size()) + " bytes");
      TBytesStream in(data), packed;
      manager.Compress(in, packed);
      EXPECT_EQ(in.GetPosition(), static_cast<int64_t>(data.size()));
      EXPECT_EQ(packed.GetPosition(), packed.GetSize());

      // One spare byte keeps the buffer non-empty for empty data and lets output that is a byte
      // too long show up as a difference. n goes in as the capacity and comes back as the length.
      Bytes viaZlib(data.size() + 1);
      uLongf n = viaZlib.size();
      ASSERT_EQ(uncompress(viaZlib.data(), &n, packed.GetMemory(), static_cast<uLong>(packed.GetSize())), Z_OK);
      viaZlib.resize(n);
      EXPECT_EQ(viaZlib, data);

      packed.SetPosition(0);
      TZDBMemoryStream unpacked(TZDBMemoryStream::CharacterSetUnicode);
      // The limit equals the exact size, 0 for the empty input, so this also proves that the limit
      // is inclusive.
      manager.Decompress(packed, unpacked, static_cast<int32_t>(data.size()));
      EXPECT_EQ(BytesOf(unpacked), data);
      EXPECT_EQ(packed.GetPosition(), packed.GetSize());
    }
  }
}

TEST(Compression, ReadsWhatZlibWrites) {
  const Bytes data = TextData(200000);
  Bytes packed(compressBound(data.size()));
  uLongf n = packed.size();
  ASSERT_EQ(compress2(packed.data(), &n, data.data(), data.size(), 9), Z_OK);
  packed.resize(n);
  TZDBCompressionManager manager;
  TBytesStream in(packed), out;
  manager.Decompress(in, out, 200000);
  EXPECT_EQ(BytesOf(out), data);
}

TEST(Compression, HeaderBytesOfTheLevels) {
  // Levels 1, 6 and 9 only: zlib writes its own level bits for 0, 2 and 5, which readers ignore.
  const struct {
    int32_t Level;
    uint8_t Flg;
  } cases[] = {{1, 0x01}, {6, 0x9C}, {9, 0xDA}};
  for (const auto& c : cases) {
    // The first byte and the flag byte, read as one big-endian number, must divide by 31: 0x789C
    // is 30876, or 996 times 31.
    const Bytes packed = Compressed(TextData(1000), c.Level);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78) << c.Level;
    EXPECT_EQ(packed[1], c.Flg) << c.Level;
  }
}

TEST(Compression, DefaultLevelGivesTheDocumentedBytes) {
  TZDBCompressionManager manager;
  EXPECT_EQ(manager.GetCompressionLevel(), 6);
  TBytesStream in({'a', 'b', 'c'}), out;
  manager.Compress(in, out);
  // The last four bytes are the Adler-32 of "abc", high byte first: its sums are 589 (0x024D) and
  // 295 (0x0127), giving 02 4D 01 27.
  EXPECT_EQ(BytesOf(out), (Bytes{0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}));
}

TEST(Compression, LevelZeroStoresItsData) {
  const Bytes data = RandomData(1000);
  const Bytes packed = Compressed(data, 0);
  // First block header after the two stream bytes: BTYPE (bits 1-2) 00 is a stored block.
  EXPECT_EQ((packed.at(2) >> 1) & 3, 0);
  // Stored data starts at offset 7: two stream bytes, one byte with the block header, then the
  // two-byte length and its two-byte complement. A thousand bytes fit one block, so they lie there
  // unbroken.
  EXPECT_EQ(Bytes(packed.begin() + 7, packed.begin() + 7 + 1000), data);
}

TEST(Compression, InvalidLevelIsRefusedAndKeepsTheLevel) {
  TZDBCompressionManager manager;
  manager.SetCompressionLevel(3);
  for (int32_t level : {10, -1, 100}) {
    try {
      manager.SetCompressionLevel(level);
      FAIL() << level;
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 1200);
      EXPECT_EQ(e.GetErrorMsg(), u"An error occurred while compressing data (Invalid compression level)");
    }
    EXPECT_EQ(manager.GetCompressionLevel(), 3);
  }
}

TEST(Compression, WorksFromTheStreamPositionsAndLeavesTheRest) {
  // A frame header before the data, and a tail after the compressed stream.
  const Bytes data = TextData(5000);
  Bytes framed(16, 0xEE);
  framed.insert(framed.end(), data.begin(), data.end());
  TZDBCompressionManager manager;
  TBytesStream in(framed), packed;
  in.SetPosition(16);
  packed.Write("HEAD", 4);
  manager.Compress(in, packed);
  const int64_t end = packed.GetPosition();
  packed.Write("TAIL", 4);

  packed.SetPosition(4);
  TZDBMemoryStream out(TZDBMemoryStream::CharacterSetUnicode);
  out.Write("xy", 2);
  // The limit counts just the bytes this call produces: 5000 is enough although the output ends at
  // 5002 with the two bytes already there.
  manager.Decompress(packed, out, 5000);
  EXPECT_EQ(packed.GetPosition(), end);
  EXPECT_EQ(out.GetPosition(), 5002);
  Bytes expected{'x', 'y'};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(BytesOf(out), expected);
}

TEST(Compression, DamagedHeadersAreRefusedInOrder) {
  // The first row also fails the divide-by-31 check (0x799C leaves 8), so it proves that the
  // method is tested first. The second passes that check but asks for a window above 32 KB. The
  // fourth has the dictionary bit set, and in the last 0x07 starts a final block of type 3.
  const struct {
    Bytes Data;
    const char16_t* Detail;
  } cases[] = {
      {{0x79, 0x9C, 0x03, 0x00}, u"Unknown compression method"},
      {{0x88, 0x1C, 0x03, 0x00}, u"Invalid window size"},
      {{0x78, 0x9D, 0x03, 0x00}, u"Incorrect header check"},
      {{0x78, 0xBB, 0x00, 0x00, 0x00, 0x01}, u"Missing dictionary"},
      {{0x78, 0x9C, 0x07, 0x00}, u"Invalid block type"},
  };
  for (const auto& c : cases) {
    const EZDBException e = DecompressError(c.Data);
    EXPECT_EQ(e.GetErrorCode(), 1201) << ToUtf8(c.Detail);
    EXPECT_EQ(e.GetErrorMsg(), UncompressMsg(c.Detail));
  }
}

TEST(Compression, ChangedBytesAreRefused) {
  const Bytes packed = Compressed(TextData(3000), 6);
  // The check value itself.
  Bytes badCheck = packed;
  badCheck.back() ^= 0x01;
  EXPECT_EQ(DecompressError(badCheck).GetErrorMsg(), UncompressMsg(u"Incorrect data check"));
  // Any byte of the deflate data but the last, whose high bits may be padding: a block error or a
  // wrong check, never success.
  for (size_t i = 2; i + 5 < packed.size(); ++i) {
    // For a 100-byte stream i runs from 2 to 94: 95 is the last deflate byte and 96 to 99 hold the
    // check. Which error comes depends on the byte hit, so the code alone is compared.
    Bytes damaged = packed;
    damaged[i] ^= 0x10;
    const EZDBException e = DecompressError(damaged);
    EXPECT_EQ(e.GetErrorCode(), 1201) << "byte " << i;
  }
}

TEST(Compression, TruncatedStreamIsRefusedNeverTakenAsWhole) {
  const Bytes data = TextData(20000);
  const Bytes packed = Compressed(data, 6);
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    TZDBCompressionManager manager;
    TBytesStream in(Bytes(packed.begin(), packed.begin() + cut));
    TZDBMemoryStream out(TZDBMemoryStream::CharacterSetUnicode);
    try {
      manager.Decompress(in, out, 20000);
      FAIL() << "cut at " << cut;
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorMsg(), UncompressMsg(u"Incomplete compressed data")) << "cut at " << cut;
    }
    // What was decoded before the end is a true prefix of the data.
    const Bytes partial = BytesOf(out);
    // Must stop the test here, because std::equal would otherwise read past the end of data.
    ASSERT_LE(partial.size(), data.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin())) << "cut at " << cut;
  }
}

TEST(Compression, DecompressionStopsAtTheCallersLimit) {
  const Bytes zeros(10 << 20, 0);
  const Bytes bomb = Compressed(zeros, 9);
  ASSERT_LT(bomb.size(), 20000u);
  const struct {
    // The limits around 10 << 20 pin the boundary: one byte less is refused, the exact size
    // accepted. INT32_MAX shows that the largest limit does not overflow when it is applied.
    int32_t Limit;
    bool Accepted;
  } cases[] = {{1 << 20, false}, {(10 << 20) - 1, false}, {10 << 20, true}, {INT32_MAX, true}, {0, false}};
  for (const auto& c : cases) {
    TZDBCompressionManager manager;
    TBytesStream in(bomb), out;
    if (c.Accepted) {
      manager.Decompress(in, out, c.Limit);
      EXPECT_EQ(out.GetSize(), 10 << 20);
      continue;
    }
    try {
      manager.Decompress(in, out, c.Limit);
      FAIL() << c.Limit;
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 1201);
      EXPECT_EQ(e.GetErrorMsg(), UncompressMsg((u"The uncompressed data exceeds " + FromUtf8(std::to_string(c.Limit)) +
                                                u" bytes").c_str()));
    }
    EXPECT_LE(out.GetSize(), c.Limit);
  }
  // No data at all fits a limit of 0.
  EXPECT_EQ(DecompressError(Compressed({}, 6), 0).GetErrorCode(), 0);
}

TEST(Compression, AFailedCallLeavesNothingForTheNext) {
  const Bytes data = TextData(4000);
  const Bytes good = Compressed(data, 6);
  Bytes bad = good;
  // Half the stream ends inside the deflate data, so the failing call stops midway. The same
  // manager must then decode the whole stream as if it were new.
  bad.resize(bad.size() / 2);
  TZDBCompressionManager manager;
  TBytesStream badIn(bad), scratch;
  EXPECT_THROW(manager.Decompress(badIn, scratch, 4000), EZDBException);
  TBytesStream in(good), out;
  manager.Decompress(in, out, 4000);
  EXPECT_EQ(BytesOf(out), data);
}

}  // namespace
}  // namespace zdb

/*
 * Pins a CRC-32 that starts from all ones and returns the register without the closing inversion.
 * Fixed values come first, then zlib serves as an independent reference over many lengths and
 * start offsets, and last a checksum carried across two updates must equal the one-shot result.
 */
#include "engine/foundation/zdbcommon_crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace zdb {
namespace {

TEST(CRC32Test, KnownValuesHaveNoFinalInversion) {
  struct Case {
    const char* text;
    uint32_t crc;
  };
  // The usual CRC-32 of "123456789" is CBF43926, and its complement is the 340BC6D9 expected here.
  // Empty input leaves the start value FFFFFFFF.
  const Case cases[] = {{"", 0xFFFFFFFFu}, {"abc", 0xCADBBE3Du}, {"123456789", 0x340BC6D9u}, {"a", 0x174841BCu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CRC32(c.text, std::strlen(c.text)), c.crc);
    EXPECT_EQ(detail::CRC32UpdateBytewise(CRC32Start, c.text, std::strlen(c.text)), c.crc);
  }
}

// zlib computes the usual CRC-32, which is the complement of ours: a real peer for every length
// and alignment that the folded and sliced paths split differently.
TEST(CRC32Test, AgreesWithZlibAcrossLengthsAndAlignments) {
  std::mt19937 random(7);
  // The furthest read ends at 7 + 4990 = 4997, so 5000 bytes cover the offsets and lengths below.
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511, 512, 513, 1023, 1024, 4095, 4096, 4990}) lengths.push_back(n);
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t n : lengths) {
      const uint8_t* p = data.data() + offset;
      uint32_t expected = ~static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
      ASSERT_EQ(CRC32(p, n), expected) << "offset " << offset << " length " << n;
      ASSERT_EQ(detail::CRC32UpdateSliced(CRC32Start, p, n), expected) << "offset " << offset << " length " << n;
    }
}

TEST(CRC32Test, RunningChecksumEqualsOneShot) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  uint32_t whole = CRC32(data.data(), data.size());
  // Splits 0 and 1000 make one of the two updates empty, which must return the running value
  // unchanged.
  for (size_t split : {0, 1, 15, 16, 63, 64, 65, 500, 999, 1000}) {
    uint32_t crc = CRC32Update(CRC32Start, data.data(), split);
    crc = CRC32Update(crc, data.data() + split, data.size() - split);
    EXPECT_EQ(crc, whole) << "split " << split;
  }
}

}  // namespace
}  // namespace zdb

/*
 * Checks raw deflate buffers, packed strings and zip archives against independent readers: zlib
 * for streams and checksums, Python's zipfile for whole archives, and fixed byte offsets for the
 * headers. The buffer and string tests work in memory on seeded random data, so a failure comes
 * back with the same bytes. The archive tests share a fixture that gives each test its own
 * temporary directory for input files, the archive and the Python listing, and removes it
 * afterwards.
 */
#include "report/qelzip.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/utf16.h"

namespace {

// The alphabet sets how well the data packs: 4 values need about 2 bits per byte, so deflate can
// shrink them to roughly a quarter, while 256 values leave it nothing to gain.
std::string Random(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % alphabet);
  return s;
}

// Each char goes through uint8_t first, or a byte above 0x7F would sign-extend over the others.
// The bytes 50 4B 03 04 give 0x04034B50. The caller must make sure that four bytes exist at the
// offset.
uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
uint32_t Le16(const std::string& s, size_t at) { return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8; }

TEST(QelZipBuffers, DeflateGivesARawStreamThatZlibReads) {
  for (const std::string& data : {std::string(), std::string(1, 'x'), Random(100000, 1, 4), Random(5000, 2)}) {
    // Noise grows a little when deflated, so the room must exceed the input: 5000 bytes get 5512,
    // and empty input still gets 12.
    std::string packed(data.size() * 11 / 10 + 12, '\0');
    const int32_t n = qel::DeflateBuffer(data.data(), packed.data(), static_cast<int32_t>(data.size()),
                                         static_cast<int32_t>(packed.size()));
    ASSERT_GT(n, 0);
    // zlib's own raw inflater agrees.
    z_stream z{};
    // Negative window bits make zlib expect a bare deflate stream without its own header and
    // checksum trailer.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    // The spare byte gives even empty data a non-empty buffer, and a stream that yields one byte
    // too many shows up in total_out.
    std::string back(data.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(back.data());
    z.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    back.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(back, data);

    std::string mine(data.size() + 1, '\0');
    // The last argument is the exact unpacked size and not a capacity, as the calls below with one
    // more and one less show.
    EXPECT_EQ(qel::InflateBuffer(packed.data(), mine.data(), n, static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_EQ(mine.substr(0, data.size()), data);
    // One byte more or less than the stream holds, or a cut stream: 0.
    EXPECT_EQ(qel::InflateBuffer(packed.data(), mine.data(), n, static_cast<int32_t>(data.size()) + 1), 0);
    // For empty data the size would become -1, so the shorter case is left out.
    if (!data.empty()) {
      EXPECT_EQ(qel::InflateBuffer(packed.data(), mine.data(), n, static_cast<int32_t>(data.size()) - 1), 0);
    }
    EXPECT_EQ(qel::InflateBuffer(packed.data(), mine.data(), n - 1, static_cast<int32_t>(data.size())), 0);
  }
  char tiny[4];
  const std::string noise = Random(1000, 3);
  EXPECT_EQ(qel::DeflateBuffer(noise.data(), tiny, 1000, sizeof tiny), 0) << "no room is a failure";
}

TEST(QelZipBuffers, Crc32IsTheStandardOne) {
  // Standard check value of "123456789" is 0xCBF43926 after the final inversion.
  EXPECT_EQ(~qel::Crc32Update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  const std::string data = Random(777, 4);
  // The running value passes between calls without inversion; only the start value and the final ~
  // do that. zlib's crc32 inverts internally, so the two agree over 300 + 477 = 777 bytes.
  EXPECT_EQ(~qel::Crc32Update(qel::Crc32Update(0xFFFFFFFFu, data.data(), 300), data.data() + 300, 477),
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), 777));
}

TEST(QelZipPackedString, HeaderRoundTripAndDamage) {
  const std::string twenty(20, 'q');
  const std::string packed = qel::PackString(twenty, false);
  // The header takes 12 bytes: length at 0, zero at 4, CRC at 8. Anything beyond that is the
  // deflate stream.
  ASSERT_GT(packed.size(), 12u);
  EXPECT_EQ(Le32(packed, 0), 20u);
  EXPECT_EQ(Le32(packed, 4), 0u);
  // The CRC covers the unpacked text, so it can only be checked after inflating.
  EXPECT_EQ(Le32(packed, 8), crc32(0, reinterpret_cast<const Bytef*>(twenty.data()), 20));
  EXPECT_EQ(qel::UnpackString(packed), twenty);

  const std::string text = Random(4000, 5, 16);
  const std::string p = qel::PackString(text, true);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(qel::UnpackString(p), text);
  // Every single flipped bit of the CRC, the length or the stream gives "" (never wrong bytes).
  for (size_t bit = 0; bit < p.size() * 8; bit += 7) {
    std::string damaged = p;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    const std::string out = qel::UnpackString(damaged);
    // The intact text is also accepted, because a flip may land where nothing is decoded, such as
    // the padding after the final deflate block.
    EXPECT_TRUE(out.empty() || out == text) << "bit " << bit;
    // The high half of the length field is not read; every other header bit matters.
    const size_t byte = bit / 8;
    if (byte < 4 || (byte >= 8 && byte < 12)) {
      EXPECT_TRUE(out.empty()) << "bit " << bit;
    }
  }
  EXPECT_EQ(qel::UnpackString(p.substr(0, 12)), "");
  EXPECT_EQ(qel::UnpackString(""), "");

  // Only-if-smaller: incompressible data and empty data give nothing; plain packing keeps them.
  const std::string noise = Random(300, 6);
  EXPECT_EQ(qel::PackString(noise, true), "");
  EXPECT_EQ(qel::UnpackString(qel::PackString(noise, false)), noise);
  EXPECT_EQ(qel::PackString("", true), "");
  EXPECT_EQ(qel::UnpackString(qel::PackString("", false)), "");
}

TEST(QelZipPackedString, AnImpossibleLengthIsRefusedBeforeAllocating) {
  // CRC and stream stay valid, so only the length is wrong: FF FF FF 7F reads little-endian as
  // 0x7FFFFFFF, or 2147483647.
  std::string p = qel::PackString(std::string(100, 'a'), false);
  // Claims 2 GB - 1 of output from a few bytes of stream.
  p[0] = '\xFF';
  p[1] = '\xFF';
  p[2] = '\xFF';
  p[3] = '\x7F';
  EXPECT_EQ(qel::UnpackString(p), "");
}

class QelZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/qelzip_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& data, time_t mtime) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement. The data must be on file before
    // the time is set below, or a late flush would move the modification time again.
    std::ofstream(path, std::ios::binary) << data;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Lists the archive with Python's zipfile, which first checks every entry's bytes against its CRC-32:
  // per entry "name|crc|size|y-m-d-h-m-s|flags".
  std::string PythonListing(const std::string& archive) {
    const std::string out = dir_ + "/listing.txt";
    // A failed assertion ends Python with a non-zero status, which becomes "python failed" and
    // matches no expected listing. The doubled backslash keeps \n as an escape for Python instead
    // of breaking its string literal.
    const std::string cmd =
        "python3 -c \"import sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "o=open(sys.argv[2],'w',encoding='utf-8')\n"
        "for i in z.infolist(): o.write('%s|%08x|%d|%s|%x\\n'%(i.filename,i.CRC,i.file_size,"
        "'-'.join(map(str,i.date_time)),i.flag_bits))\n"
        "\" '" + archive + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return "python failed";
    return ReadFile(out);
  }
  std::string dir_;
};

// Zip times are local and count seconds in steps of two, so odd seconds round down: 1700000001
// ends in second 21 and is listed as 20. Numbers carry no leading zeros, just as Python's str
// prints them.
std::string LocalStamp(time_t t) {
  struct tm l {};
  localtime_r(&t, &l);
  std::ostringstream s;
  s << l.tm_year + 1900 << '-' << l.tm_mon + 1 << '-' << l.tm_mday << '-' << l.tm_hour << '-' << l.tm_min << '-'
    << (l.tm_sec / 2 * 2);
  return s.str();
}

TEST_F(QelZipArchive, PythonReadsNamesBytesAndTimes) {
  if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const time_t t1 = 1700000001, t2 = 1500000000;
  const std::string a = Write("report.txt", std::string(5000, 'r') + Random(3000, 7, 8), t1);
  const std::string b = Write("shot.png", Random(20000, 8), t2);
  const std::string empty = Write("empty.log", "", t1);
  const std::string archive = dir_ + "/out.zip";
  // Names pair with paths by index. The missing file uses up "x" at index 1, so the name at index
  // 2 still belongs to shot.png.
  const std::vector<std::u16string> paths = {platform::FromUtf8(a), platform::FromUtf8(dir_ + "/missing.txt"),
                                             platform::FromUtf8(b), platform::FromUtf8(empty)};
  // Names given for the first three; the fourth comes from its path. The missing file gets no entry.
  ASSERT_TRUE(qel::CreateZipArchive(platform::FromUtf8(archive), paths, 3,
                                    {u"Bericht.txt", u"x", u"Bild \u00e4\u20ac.png"}));
  const std::string listing = PythonListing(archive);
  std::ostringstream want;
  auto crc = [](const std::string& data) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    return std::string(buf);
  };
  // Flag 800 is hexadecimal for bit 11, which marks names as UTF-8. The size is 5000 + 3000 bytes.
  want << "Bericht.txt|" << crc(ReadFile(a)) << "|8000|" << LocalStamp(t1) << "|800\n";
  want << "Bild \u00e4\u20ac.png|" << crc(ReadFile(b)) << "|20000|" << LocalStamp(t2) << "|800\n";
  want << "empty.log|00000000|0|" << LocalStamp(t1) << "|800\n";
  EXPECT_EQ(listing, want.str());
}

TEST_F(QelZipArchive, HeaderBytes) {
  const std::string a = Write("a.txt", "hello hello hello", 1600000000);
  const std::string archive = dir_ + "/out.zip";
  ASSERT_TRUE(qel::CreateZipArchive(platform::FromUtf8(archive), {platform::FromUtf8(a)}, 0));
  const std::string z = ReadFile(archive);
  // A local header has 30 fixed bytes, a central directory entry 46 and the end record 22.
  ASSERT_GT(z.size(), 30u + 46 + 22);
  EXPECT_EQ(Le32(z, 0), 0x04034B50u);
  EXPECT_EQ(Le16(z, 4), 20u);
  EXPECT_EQ(Le16(z, 6), 0x0800u);
  EXPECT_EQ(Le16(z, 8), 8u);
  EXPECT_EQ(Le32(z, 22), 17u);
  EXPECT_EQ(Le16(z, 26), 5u);
  EXPECT_EQ(Le16(z, 28), 0u);
  EXPECT_EQ(z.substr(30, 5), "a.txt");
  const size_t compressed = Le32(z, 18);
  // The central directory starts right after the only entry's data: header, five name bytes,
  // compressed bytes.
  const size_t central = 30 + 5 + compressed;
  EXPECT_EQ(Le32(z, central), 0x02014B50u);
  EXPECT_EQ(Le16(z, central + 4), 20u);
  // Both headers share the 26 bytes from the needed version to the extra field length. They sit
  // two bytes later in the central entry, which begins with an additional version field.
  EXPECT_EQ(z.substr(central + 6, 26), z.substr(4, 26));
  EXPECT_EQ(Le32(z, central + 38), 0x20u);
  EXPECT_EQ(Le32(z, central + 42), 0u);
  const size_t end = central + 46 + 5;
  ASSERT_EQ(z.size(), end + 22);
  EXPECT_EQ(Le32(z, end), 0x06054B50u);
  EXPECT_EQ(Le16(z, end + 8), 1u);
  EXPECT_EQ(Le16(z, end + 10), 1u);
  // The directory size is one entry: 46 fixed bytes plus the 5 of "a.txt".
  EXPECT_EQ(Le32(z, end + 12), 51u);
  EXPECT_EQ(Le32(z, end + 16), central);
}

TEST_F(QelZipArchive, NothingReadableLeavesNoArchive) {
  const std::string archive = dir_ + "/out.zip";
  // The second path is a directory, which counts as unreadable just like a missing file.
  EXPECT_FALSE(qel::CreateZipArchive(platform::FromUtf8(archive),
                                     {platform::FromUtf8(dir_ + "/nope1"), platform::FromUtf8(dir_)}, 1));
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_FALSE(qel::CreateZipArchive(platform::FromUtf8(archive), {}, -1));
  EXPECT_FALSE(std::filesystem::exists(archive));
  // An archive in a folder that does not exist.
  const std::string a = Write("a.txt", "x", 1600000000);
  EXPECT_FALSE(qel::CreateZipArchive(platform::FromUtf8(dir_ + "/no/out.zip"), {platform::FromUtf8(a)}, 0));
}

TEST_F(QelZipArchive, OnlyFilesUpToLastIndex) {
  const std::string a = Write("a.txt", "aaa", 1600000000);
  const std::string b = Write("b.txt", "bbb", 1600000000);
  const std::string archive = dir_ + "/out.zip";
  ASSERT_TRUE(qel::CreateZipArchive(platform::FromUtf8(archive), {platform::FromUtf8(a), platform::FromUtf8(b)}, 0));
  const std::string z = ReadFile(archive);
  // The index is inclusive, so 0 takes one file. Without an archive comment the end record is the
  // last 22 bytes, with the total entry count at offset 10.
  EXPECT_EQ(Le16(z, z.size() - 22 + 10), 1u);
}

}  // namespace

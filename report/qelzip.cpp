/*
 * Compresses data with raw deflate for two containers: a packed string with a 12-byte length and
 * checksum header, and a ZIP archive built from files on disk. Both go through DeflateBuffer and
 * the same CRC-32 helper, and reading a packed string back checks both length and checksum. The
 * archive writer loads one file at a time, writes its local entry at once and gathers the central
 * directory in memory, which goes out after the last entry. Failures show only as zero, false or
 * an empty string.
 */
#include "report/qelzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/foundation/zdbcommon_crc32.h"
#include "platform/utf16.h"
#include "report/qelstrings.h"

namespace qel {

namespace {

constexpr int kLevel = 2;
constexpr int kRawWindowBits = -15;  // negative: raw deflate, 32 KB window
// Eight bytes of little-endian source length, then four bytes of CRC-32; the deflate stream
// follows directly.
constexpr size_t kPackHeader = 12;
// Deflate cannot expand a byte count by more than this factor (a 258-byte match in about two bits).
constexpr uint64_t kMaxInflateRatio = 1032;

void Put16(std::string& Out, uint32_t V) {
  Out.push_back(static_cast<char>(V & 0xFF));
  Out.push_back(static_cast<char>((V >> 8) & 0xFF));
}
void Put32(std::string& Out, uint32_t V) {
  Put16(Out, V & 0xFFFF);
  Put16(Out, V >> 16);
}
// Assembles the value byte by byte, so neither alignment nor the host's byte order matters. The
// top byte is widened to unsigned first because shifting it as an int could reach the sign bit.
uint32_t Get32(const char* P) {
  const auto* b = reinterpret_cast<const uint8_t*>(P);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Crc32Update applies neither the all-ones seed nor the final complement, so both are supplied
// here. Empty data gives 0.
uint32_t Crc32Of(const void* Data, size_t Length) { return ~Crc32Update(0xFFFFFFFFu, Data, Length); }

// A file descriptor closed with its owner.
struct Fd {
  // Negative means nothing to close; CreateZipArchive sets it to -1 after closing by hand.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A write may take only part of the data, so it goes on from where the last one stopped. A result
// of zero counts as failure, or the loop might never end.
bool WriteAll(int Fd, const void* Data, size_t Length) {
  const char* p = static_cast<const char*>(Data);
  while (Length > 0) {
    const ssize_t n = write(Fd, p, Length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    Length -= static_cast<size_t>(n);
  }
  return true;
}

// The whole file, or false when it cannot be opened or read to its end.
bool ReadWholeFile(const std::string& Path, std::string& Data, struct stat& Info) {
  Fd f(open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0 || fstat(f.fd, &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
  // Keeps size * 11 / 10 + 12 within int32_t: the largest accepted size, 1952257847, needs a
  // buffer of 2147483643 bytes.
  if (Info.st_size < 0 || Info.st_size >= 0x7FFFFFFF / 11 * 10 - 12) return false;  // room for DeflateBuffer's buffer
  try {
    Data.resize(static_cast<size_t>(Info.st_size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < Data.size()) {
    const ssize_t n = read(f.fd, Data.data() + done, Data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Reaching the end early means the file shrank after fstat, and a partial copy is refused.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Packs local time into the two 16-bit ZIP fields, with seconds halved to fit five bits.
// 2024-03-15 13:45:30 gives Time 26624 + 1440 + 15 = 28079 and Date 22528 + 96 + 15 = 22639.
// Moments before 1980, where the format's years begin, become 1980-01-01 00:00.
void DosTime(time_t Moment, uint16_t& Time, uint16_t& Date) {
  struct tm local {};
  if (localtime_r(&Moment, &local) == nullptr || local.tm_year < 80) {
    Time = 0;
    Date = (1 << 5) | 1;
    return;
  }
  Time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  Date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

namespace {

// The MS-DOS attributes that stand for a file's mode: archive, plus read-only without a write bit.
uint32_t DosAttributes(const struct stat& Info) { return 0x20u | ((Info.st_mode & S_IWUSR) ? 0u : 0x01u); }

}  // namespace

// Compresses in a single call and returns the stream's size, or 0 on any failure, including a
// destination that is too small. Success is never 0, since even empty input yields a short stream.
int32_t DeflateBuffer(const void* Source, void* Destination, int32_t SourceLength, int32_t DestinationCapacity) {
  if (SourceLength < 0 || DestinationCapacity <= 0 || Destination == nullptr || (Source == nullptr && SourceLength > 0))
    return 0;
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(Source));
  z.avail_in = static_cast<uInt>(SourceLength);
  z.next_out = static_cast<Bytef*>(Destination);
  z.avail_out = static_cast<uInt>(DestinationCapacity);
  const int result = deflate(&z, Z_FINISH);
  const int32_t produced = static_cast<int32_t>(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END ? produced : 0;
}

// Succeeds only when the stream ends, uses up its whole input and yields exactly ExpectedLength
// bytes, so trailing bytes are refused too. With ExpectedLength 0, success and failure both return
// 0.
int32_t InflateBuffer(const void* Source, void* Destination, int32_t SourceLength, int32_t ExpectedLength) {
  if (Source == nullptr || SourceLength <= 0 || ExpectedLength < 0 || (Destination == nullptr && ExpectedLength > 0))
    return 0;
  z_stream z{};
  if (inflateInit2(&z, kRawWindowBits) != Z_OK) return 0;
  unsigned char spare = 0;  // zlib wants somewhere to write even when nothing is expected
  z.next_in = static_cast<Bytef*>(const_cast<void*>(Source));
  z.avail_in = static_cast<uInt>(SourceLength);
  z.next_out = ExpectedLength > 0 ? static_cast<Bytef*>(Destination) : &spare;
  z.avail_out = static_cast<uInt>(ExpectedLength);
  const int result = inflate(&z, Z_FINISH);
  const bool sound = result == Z_STREAM_END && z.avail_in == 0 && z.total_out == static_cast<uLong>(ExpectedLength);
  inflateEnd(&z);
  return sound ? ExpectedLength : 0;
}

uint32_t Crc32Update(uint32_t Crc, const void* Buffer, size_t Length) {
  return Length == 0 ? Crc : zdb::CRC32Update(Crc, Buffer, Length);
}

// Compresses behind a gap left for the header, which is filled in last. OnlyIfSmaller counts the
// header: 100 bytes packed to 88 make 100 and are refused, while 87 make 99 and are kept. An empty
// result means refusal or failure.
std::string PackString(std::string_view Data, bool OnlyIfSmaller) {
  if (Data.empty() && OnlyIfSmaller) return {};
  if (Data.size() > 0x7FFFFFFF / 11 * 10 - 24) return {};
  const int32_t length = static_cast<int32_t>(Data.size());
  std::string out(static_cast<size_t>(length) * 11 / 10 + 24, '\0');
  const int32_t packed = DeflateBuffer(Data.data(), out.data() + kPackHeader, length,
                                       static_cast<int32_t>(out.size() - kPackHeader));
  if (packed <= 0) return {};
  if (OnlyIfSmaller && kPackHeader + static_cast<size_t>(packed) >= Data.size()) return {};
  out.resize(kPackHeader + static_cast<size_t>(packed));
  std::string header;
  const int64_t wide = length;
  Put32(header, static_cast<uint32_t>(wide));
  Put32(header, static_cast<uint32_t>(static_cast<uint64_t>(wide) >> 32));
  Put32(header, Crc32Of(Data.data(), Data.size()));
  out.replace(0, kPackHeader, header);
  return out;
}

std::string UnpackString(std::string_view Data) {
  if (Data.size() <= kPackHeader || Data.size() - kPackHeader > 0x7FFFFFFF) return {};
  const int32_t length = static_cast<int32_t>(Get32(Data.data()));
  // Offset 8 skips the upper half of the length, which PackString writes as zero.
  const uint32_t crc = Get32(Data.data() + 8);
  const uint64_t streamLength = Data.size() - kPackHeader;
  // A length that the stream could never give is refused before anything is allocated.
  if (length < 0 || static_cast<uint64_t>(length) > streamLength * kMaxInflateRatio) return {};
  std::string out(static_cast<size_t>(length), '\0');
  // A failed inflate returns 0, so the length comparison below rejects it unless the expected
  // length is 0 as well.
  const int32_t got = InflateBuffer(Data.data() + kPackHeader, out.data(), static_cast<int32_t>(streamLength), length);
  out.resize(static_cast<size_t>(got));
  if (got != length || Crc32Of(out.data(), out.size()) != crc) return {};
  return out;
}

// LastIndex is inclusive: with five files, 2 takes three and 9 takes all five. A file that cannot
// be read is skipped without failing the call, but an archive with no entries fails. An existing
// file at ArchivePath is truncated at the start and removed on failure.
bool CreateZipArchive(const std::u16string& ArchivePath, const std::vector<std::u16string>& FilePaths,
                      int32_t LastIndex, const std::vector<std::u16string>& Names) {
  const std::string archivePath = platform::ToUtf8(ArchivePath);
  Fd archive(open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (archive.fd < 0) return false;
  std::string directory;
  uint32_t entries = 0;
  uint64_t position = 0;
  bool ok = true;
  const size_t count = LastIndex < 0 ? 0 : std::min(FilePaths.size(), static_cast<size_t>(LastIndex) + 1);
  for (size_t i = 0; i < count && ok; ++i) {
    const std::u16string name16 = i < Names.size() ? Names[i] : FileNameOfPath(FilePaths[i]);
    const std::string name = WideStrToUtf8(name16);
    std::string data;
    struct stat info {};
    // The name length and the entry count are 16-bit fields in the archive.
    if (name.empty() || name.size() > 0xFFFF || entries == 0xFFFF) continue;
    if (!ReadWholeFile(platform::ToUtf8(FilePaths[i]), data, info)) continue;

    const uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t crc = Crc32Of(data.data(), data.size());
    std::string packed(data.size() * 11 / 10 + 12, '\0');
    const int32_t packedSize = DeflateBuffer(data.data(), packed.data(), static_cast<int32_t>(data.size()),
                                             static_cast<int32_t>(packed.size()));
    // A file the compressor refuses is stored as it is, never written with a failed size.
    uint16_t method = 8;
    if (packedSize > 0) {
      packed.resize(static_cast<size_t>(packedSize));
    } else {
      method = 0;
      packed.swap(data);
    }
    uint16_t dosTime = 0, dosDate = 0;
    DosTime(info.st_mtim.tv_sec, dosTime, dosDate);

    // Local-header bytes 4..29, which the central entry repeats.
    std::string shared;
    // Format version 2.0 is needed to extract; the flag on the next line marks the name as UTF-8.
    Put16(shared, 20);
    Put16(shared, 0x0800);
    Put16(shared, method);
    Put16(shared, dosTime);
    Put16(shared, dosDate);
    Put32(shared, crc);
    Put32(shared, static_cast<uint32_t>(packed.size()));
    Put32(shared, size);
    Put16(shared, static_cast<uint32_t>(name.size()));
    Put16(shared, 0);

    const uint64_t entrySize = 30 + name.size() + packed.size();
    // Offsets are 32-bit. Unlike an unreadable file, passing that limit abandons the whole
    // archive.
    if (position + entrySize > 0xFFFFFFFFu) {
      ok = false;
      break;
    }
    std::string local;
    Put32(local, 0x04034B50);
    local += shared;
    local += name;
    Put32(directory, 0x02014B50);
    // The high byte of this creator version is 0, for MS-DOS, so readers take the external
    // attributes below as DOS attributes.
    Put16(directory, 20);
    directory += shared;
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, DosAttributes(info));
    // Must be taken before position advances, as it is where this entry's local header starts.
    Put32(directory, static_cast<uint32_t>(position));
    directory += name;
    ok = WriteAll(archive.fd, local.data(), local.size()) && WriteAll(archive.fd, packed.data(), packed.size());
    position += entrySize;
    ++entries;
  }
  // 22 is the size of the end record built below, which has no comment.
  if (ok && entries > 0 && position + directory.size() + 22 <= 0xFFFFFFFFu) {
    std::string end;
    Put32(end, 0x06054B50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, entries);
    Put16(end, entries);
    Put32(end, static_cast<uint32_t>(directory.size()));
    Put32(end, static_cast<uint32_t>(position));
    Put16(end, 0);
    ok = WriteAll(archive.fd, directory.data(), directory.size()) && WriteAll(archive.fd, end.data(), end.size());
  } else {
    ok = false;
  }
  // Some write errors surface only at close, so its result counts. Clearing the descriptor keeps
  // the destructor from closing it again.
  if (close(archive.fd) != 0) ok = false;
  archive.fd = -1;
  if (!ok) unlink(archivePath.c_str());
  return ok;
}

}  // namespace qel

#pragma once
// Raw deflate buffers, the library's packed-string format and the zip writer that packs bug reports
// and screenshots before they are sent.
//
// Deflate is zlib's, driven as raw deflate (RFC 1951: no zlib header, no trailer) at level 2 with a
// 32 KB window. Any conforming inflater reads what DeflateBuffer writes.
//
// Packed string (PackString / UnpackString), little-endian:
//   offset 0, 8 bytes  uncompressed length, signed 64-bit (a 32-bit length, sign-extended)
//   offset 8, 4 bytes  CRC-32 of the uncompressed bytes (initial 0xFFFFFFFF, final inversion)
//   offset 12          raw deflate stream
// Example: 20 bytes 'x' give 14 00 00 00 00 00 00 00, then the CRC-32 of the 20 bytes, then the stream.
//
// Zip archive (CreateZipArchive), PKWARE layout, little-endian; one local entry per file, then the
// central directory, then the end record:
//   local header, 30 bytes + name + data:
//     0 signature 0x04034B50 | 4 version needed 20 | 6 flags 0x0800 (UTF-8 name) | 8 method (8 deflate,
//     0 stored) | 10 DOS time | 12 DOS date | 14 CRC-32 | 18 compressed size | 22 size | 26 name length |
//     28 extra length 0
//   central entry, 46 bytes + name:
//     0 signature 0x02014B50 | 4 version made by 20 (MS-DOS attributes) | 6..31 copy of local bytes 4..29 |
//     32 comment length 0 | 34 disk 0 | 36 internal attributes 0 | 38 external attributes | 42 local header offset
//   end record, 22 bytes:
//     0 signature 0x06054B50 | 4 disk 0 | 6 directory disk 0 | 8 entries here | 10 entries total |
//     12 directory size | 16 directory offset | 20 comment length 0
// Time stamps are the file's last write in local time. Sizes and offsets are 32-bit: a file of 2 GB or
// more is skipped, an archive that would pass 4 GB fails.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Compresses SourceLength bytes into Destination; the number of bytes produced, or 0 when the engine
// fails or the room runs out. Size the destination as SourceLength * 11 / 10 + 12.
int32_t DeflateBuffer(const void* Source, void* Destination, int32_t SourceLength, int32_t DestinationCapacity);
// Inflates a raw deflate stream. ExpectedLength when the stream ended, every source byte was used and
// exactly ExpectedLength bytes came out; 0 in every other case.
int32_t InflateBuffer(const void* Source, void* Destination, int32_t SourceLength, int32_t ExpectedLength);
// Continues a CRC-32 (polynomial 0xEDB88320) without initial or final inversion: start with
// 0xFFFFFFFF and invert the result.
uint32_t Crc32Update(uint32_t Crc, const void* Buffer, size_t Length);

// MS-DOS time and date of a moment in local time; moments before 1980 become 1980-01-01 00:00.
void DosTime(time_t Moment, uint16_t& Time, uint16_t& Date);

// Packs bytes into the packed-string format. Empty when compression fails, or when OnlyIfSmaller is
// set and the packed form would not be shorter than the data.
std::string PackString(std::string_view Data, bool OnlyIfSmaller);
// The bytes of a packed string; empty when the data is not a sound packed string (short, damaged,
// foreign, wrong CRC-32).
std::string UnpackString(std::string_view Data);

// Writes a zip archive of FilePaths[0..LastIndex]. The name of a file in the archive is Names[i] when
// Names has that entry, else the file-name part of its path. A file that cannot be read is skipped; a
// file that does not compress is stored. True when the archive was written with at least one entry;
// otherwise no archive is left behind.
bool CreateZipArchive(const std::u16string& ArchivePath, const std::vector<std::u16string>& FilePaths,
                      int32_t LastIndex, const std::vector<std::u16string>& Names = {});

}  // namespace qel

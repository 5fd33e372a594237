#pragma once
// The engine's checksum: CRC-32 over the reflected polynomial 0xEDB88320, started from 0xFFFFFFFF and
// never inverted at the end. The result is therefore the bitwise complement of the usual CRC-32
// (zlib's crc32 of "abc" is 0x352441C2; ours is 0xCADBBE3D). Table structure checksums, file
// headers and frames store this value, so the missing final inversion is part of every format.
//
//   input          CRC32
//   (nothing)      0xFFFFFFFF
//   "abc"          0xCADBBE3D
//   "123456789"    0x340BC6D9
//
// A running checksum is folded piece by piece: CRC32Update(CRC32Update(CRC32Start, a), b) equals the
// checksum of a followed by b.

#include <cstddef>
#include <cstdint>

namespace zdb {

inline constexpr uint32_t CRC32Start = 0xFFFFFFFFu;

// Folds Count bytes into the running checksum Crc. Uses carry-less multiplication when the processor
// has it, table slicing (sixteen bytes a step) otherwise.
uint32_t CRC32Update(uint32_t Crc, const void* Data, size_t Count);

// The checksum of one byte range.
inline uint32_t CRC32(const void* Data, size_t Count) { return CRC32Update(CRC32Start, Data, Count); }

namespace detail {
// The table-driven path alone (one byte at a time and sliced); kept callable so that tests can
// check the fast path against it.
uint32_t CRC32UpdateBytewise(uint32_t Crc, const void* Data, size_t Count);
uint32_t CRC32UpdateSliced(uint32_t Crc, const void* Data, size_t Count);
// True when CRC32Update uses the carry-less multiplication path on this processor.
bool CRC32HasClmul();
}  // namespace detail

}  // namespace zdb

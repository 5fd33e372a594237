#pragma once
// Large blocks of memory straight from the system: LargeBlockSize bytes, aligned to their size, which
// the system is asked to back with large pages where it can. A cache that fills tens of megabytes
// one small object at a time otherwise pays a page fault (and the zeroing of a page) every few
// objects; a large page is one fault for the whole block.
//
// Thread-safe: the calls keep no state of their own.

#include <cstddef>

namespace platform {

// 2 MB: the large page of x86-64.
inline constexpr size_t LargeBlockSize = size_t{2} << 20;

// A zero-filled block of LargeBlockSize bytes whose address is a multiple of LargeBlockSize, or
// nullptr when the system has no memory for it.
void* AllocateLargeBlock();
// Gives back a block of AllocateLargeBlock (nullptr is ignored).
void FreeLargeBlock(void* block);

// As AllocateLargeBlock, for Size bytes rounded up to a whole number of blocks.
void* AllocateLargePages(size_t Size);
// Gives back memory of AllocateLargePages of the same Size (nullptr is ignored).
void FreeLargePages(void* Memory, size_t Size);

}  // namespace platform

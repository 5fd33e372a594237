#pragma once
// The process's own address space: which ranges are mapped and how, reads that report failure instead
// of faulting, and changes of page protection that can be undone. Stands in for the Windows virtual
// memory queries, protection changes and executable allocations.
//
// Reads go through process_vm_readv on our own process: the kernel copies only from pages that are
// mapped with read access, so unmapped, PROT_NONE and execute-only pages all give a failure, never a
// signal. Where the system refuses that call, the region list of /proc/self/maps decides instead.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Page access bits as the region list and the protection calls use them.
enum MemoryAccess : unsigned {
  maNone = 0,
  maRead = 1,
  maWrite = 2,
  maExecute = 4,
};

// One line of /proc/self/maps.
struct MemoryRegion {
  uintptr_t begin = 0;
  uintptr_t end = 0;  // exclusive
  unsigned access = maNone;
  bool shared = false;
  uint64_t offset = 0;  // offset of begin in the mapped file
  std::string path;     // the mapped file, or a pseudo name such as "[stack]"; empty for anonymous memory
};

// The mapped regions of the process in address order, gaps left out. Empty when /proc is unreadable.
std::vector<MemoryRegion> MappedRegions();

// The size of a page.
size_t PageSize();

// True when every byte of [address, address + count) can be read now. A count of 0 asks for the one
// byte at address. A range that wraps around the end of the address space is not readable.
bool IsReadable(const void* address, size_t count);

// Copies count bytes from our own memory. True when all of them were readable; otherwise false and
// destination is left untouched.
bool ReadOwnMemory(const void* source, void* destination, size_t count);

// Gives every page that touches [address, address + count) the access bits, and appends to previous
// what those pages had before (one entry per mapped piece), for RestoreAccess. False, with nothing
// changed, when a page of the range is not mapped or the system refuses the change.
bool ChangeAccess(const void* address, size_t count, unsigned access, std::vector<MemoryRegion>& previous);
// Puts back the access that ChangeAccess recorded.
void RestoreAccess(const std::vector<MemoryRegion>& previous);

// Readable, writable and executable memory of at least size bytes, 16-byte aligned, or nullptr.
void* AllocateExecutable(size_t size);
// Releases a block of AllocateExecutable (nullptr is ignored).
void FreeExecutable(void* block);

// Makes code written into [address, address + count) visible to the processor's instruction fetch.
void FlushInstructionCache(const void* address, size_t count);

}  // namespace platform

#pragma once
// Reads of process memory that never fault: the disassembler, the stack walker and the module tools
// read code and stacks that may be unmapped, guarded or execute-only.
//
// A snapshot (TDATryRead) is the address space taken once, as a sorted list of ranges that covers
// every address from 0 to the top without gaps, each with an access kind (fixed values):
//   0  daNotReadable   not mapped, or mapped without read access
//   1  daExecuteOnly   mapped for execution only
//   2  daReadable      mapped with read access
// Neighbouring ranges of one kind are merged. A snapshot answers "may this range be read?" by binary
// search without a system call; it goes stale when mappings change, so the copy itself still goes
// through a read that reports failure instead of faulting.
//
// Execute-only pages read as failures here: the system gives their bytes to nobody, and the library
// never changes protection just to look at code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel {

enum TDAAccess : uint8_t {
  daNotReadable = 0,
  daExecuteOnly = 1,
  daReadable = 2,
};

struct TDATryReadEntry {
  uintptr_t Begin = 0;
  uintptr_t End = 0;  // exclusive; the last entry ends at UINTPTR_MAX
  uint8_t Access = daNotReadable;
};

// Sorted by Begin; each entry's End is the next one's Begin.
struct TDATryRead {
  std::vector<TDATryReadEntry> Entries;
};

// The address space as it is now. Never null.
std::unique_ptr<TDATryRead> StartSafeReadSnapshot();
// Frees a snapshot (the unique_ptr does the same on its own).
void EndSafeReadSnapshot(std::unique_ptr<TDATryRead>& Snapshot);

// The access kind of the entry that holds the whole range [Address, Address + Count); 0 when no
// single entry holds it. A Count of 0 asks for the byte at Address.
uint8_t SnapshotAccess(const TDATryRead& Snapshot, const void* Address, size_t Count);

// Copies Count bytes from Source to Destination and returns true when all of them are readable;
// otherwise returns false and leaves Destination untouched. With a snapshot, ranges it does not show
// as readable fail at once.
bool SafeRead(const void* Source, void* Destination, size_t Count, const TDATryRead* Snapshot = nullptr);

// The same for a plain value at an address.
template <typename T>
bool SafeReadValue(uintptr_t Address, T& Value, const TDATryRead* Snapshot = nullptr) {
  return SafeRead(reinterpret_cast<const void*>(Address), &Value, sizeof(T), Snapshot);
}

// True unless every byte of [Address, Address + Count) can be read.
bool IsBadReadRange(const void* Address, size_t Count);

}  // namespace qel

#pragma once
// The code patch list: every change the report library makes to code or pointers of the running
// process (a jump at the start of a routine, a call displacement, a pointer in a table) is made here,
// so that it can be undone at shut-down. The list refuses a change that changes nothing.
//
// States of a record: written (the new bytes are in place) -> restored (RestorePatches put the old
// bytes back, or found that someone else has written over the place since and left it alone) ->
// released (ReleasePatches freed its owned block and dropped it).
//
// Thread safety: one mutex (the patch-list lock) guards the list and is held by every operation,
// including the memory writes, so two threads never patch or restore at the same time.
//
// x86-64 code: a jump or call is E9 / E8 and a 32-bit displacement from the end of the 5 bytes; a
// destination further than 2 GB away cannot be reached and the write is refused. A target that
// begins with FF 25 (jmp through a pointer at rip + 6 + disp32, as an import stub does) is followed
// to the routine the pointer holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct TPatchRecord {
  void* Address = nullptr;
  std::string OldBytes;
  std::string NewBytes;
  void* OwnedBlock = nullptr;  // from platform::AllocateExecutable; freed by ReleasePatches
};

// Writes Length bytes at Address and records what was there. False, with nothing written or
// recorded, when the place already holds these bytes, cannot be read, or cannot be made writable.
// OwnedBlock passes to the list only when the result is true.
bool RecordPatch(void* Address, const void* NewBytes, size_t Length, void* OwnedBlock = nullptr);
bool WriteJump(void* Target, const void* Destination);
bool WriteCall(void* Target, const void* Destination);
bool WriteInt32(void* Target, uint32_t Value);
bool WritePointer(void* Target, const void* Pointer, void* OwnedBlock = nullptr);

// Puts the old bytes back wherever the new bytes are still in place, newest patch first (so that
// patches stacked on one place unwind to the original), then flushes the instruction cache. The
// records stay.
void RestorePatches();
// RestorePatches, then frees every owned block and empties the list.
void ReleasePatches();

// A copy of the list, oldest first.
std::vector<TPatchRecord> PatchRecords();

}  // namespace qel

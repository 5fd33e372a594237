/*
 * Overwrites bytes of the running process and remembers what they replaced. The jump, call,
 * integer and pointer writers all build their bytes and hand them to RecordPatch, which saves the
 * old bytes, writes the new ones and appends a record. Restoring walks those records backwards and
 * leaves them in the list; releasing restores first, then frees the owned blocks and clears it.
 * One mutex covers the list and the writes.
 */
#include "report/qelpatches.h"

#include <cstring>
#include <mutex>

#include "platform/procmemory.h"
#include "report/qeltools_saferead.h"

namespace qel {

namespace {

std::mutex gPatchLock;
std::vector<TPatchRecord> gPatches;  // guarded by gPatchLock

constexpr unsigned kWritableCode = platform::maRead | platform::maWrite | platform::maExecute;

// Copies Bytes over Address with the pages made writable for the moment. Caller holds gPatchLock.
bool WriteOver(void* Address, const std::string& Bytes) {
  std::vector<platform::MemoryRegion> previous;
  if (!platform::ChangeAccess(Address, Bytes.size(), kWritableCode, previous)) return false;
  std::memcpy(Address, Bytes.data(), Bytes.size());
  platform::RestoreAccess(previous);
  return true;
}

// The routine an import stub (FF 25 disp32: jmp [rip + disp32]) jumps to, or the target itself.
uint8_t* FollowIndirectJump(uint8_t* Target) {
  uint8_t head[6];
  // An unreadable target is treated as an ordinary routine and returned unchanged.
  if (!SafeRead(Target, head, sizeof head) || head[0] != 0xFF || head[1] != 0x25) return Target;
  int32_t disp = 0;
  std::memcpy(&disp, head + 2, 4);
  // The displacement counts from the end of the 6-byte jump: a stub at 0x1000 with 0x20 reads the
  // slot at 0x1026.
  uintptr_t slot = reinterpret_cast<uintptr_t>(Target) + 6 + static_cast<intptr_t>(disp);
  uintptr_t routine = 0;
  if (!SafeReadValue(slot, routine)) return Target;
  return reinterpret_cast<uint8_t*>(routine);
}

bool WriteRelative(uint8_t Opcode, uint8_t* Target, const void* Destination) {
  // Target 0x1000 and destination 0x1100 give 0x100 - 5 = 0xFB.
  const int64_t distance =
      static_cast<int64_t>(reinterpret_cast<uintptr_t>(Destination) - reinterpret_cast<uintptr_t>(Target) - 5);
  if (distance < INT32_MIN || distance > INT32_MAX) return false;
  uint8_t code[5] = {Opcode};
  const int32_t d = static_cast<int32_t>(distance);
  std::memcpy(code + 1, &d, 4);
  return RecordPatch(Target, code, sizeof code);
}

// The mutex is not recursive, so the callers lock it and this helper must not.
void RestoreLocked() {
  for (auto it = gPatches.rbegin(); it != gPatches.rend(); ++it) {
    std::string now(it->NewBytes.size(), '\0');
    if (!SafeRead(it->Address, now.data(), now.size()) || now != it->NewBytes) continue;
    WriteOver(it->Address, it->OldBytes);
  }
  for (const TPatchRecord& r : gPatches) platform::FlushInstructionCache(r.Address, r.NewBytes.size());
}

}  // namespace

bool RecordPatch(void* Address, const void* NewBytes, size_t Length, void* OwnedBlock) {
  if (Address == nullptr || NewBytes == nullptr || Length == 0) return false;
  std::lock_guard<std::mutex> lock(gPatchLock);
  TPatchRecord record;
  record.Address = Address;
  record.OldBytes.assign(Length, '\0');
  // The old bytes must be read before the write, which destroys them in place.
  if (!SafeRead(Address, record.OldBytes.data(), Length)) return false;
  record.NewBytes.assign(static_cast<const char*>(NewBytes), Length);
  if (record.OldBytes == record.NewBytes) return false;
  if (!WriteOver(Address, record.NewBytes)) return false;
  record.OwnedBlock = OwnedBlock;
  gPatches.push_back(std::move(record));
  return true;
}

bool WriteJump(void* Target, const void* Destination) {
  if (Target == nullptr) return false;
  return WriteRelative(0xE9, FollowIndirectJump(static_cast<uint8_t*>(Target)), Destination);
}

// Unlike WriteJump this patches the call site itself, so a stub at Target is not followed.
bool WriteCall(void* Target, const void* Destination) {
  if (Target == nullptr) return false;
  return WriteRelative(0xE8, static_cast<uint8_t*>(Target), Destination);
}

bool WriteInt32(void* Target, uint32_t Value) { return RecordPatch(Target, &Value, sizeof Value); }

bool WritePointer(void* Target, const void* Pointer, void* OwnedBlock) {
  return RecordPatch(Target, &Pointer, sizeof Pointer, OwnedBlock);
}

void RestorePatches() {
  std::lock_guard<std::mutex> lock(gPatchLock);
  RestoreLocked();
}

void ReleasePatches() {
  std::lock_guard<std::mutex> lock(gPatchLock);
  // Bytes go back before the blocks are freed, so that patched places stop leading into them
  // first.
  RestoreLocked();
  for (TPatchRecord& r : gPatches) platform::FreeExecutable(r.OwnedBlock);
  gPatches.clear();
}

std::vector<TPatchRecord> PatchRecords() {
  std::lock_guard<std::mutex> lock(gPatchLock);
  return gPatches;
}

}  // namespace qel

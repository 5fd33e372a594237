/*
 * Two sources answer questions about our own memory: process_vm_readv, where the kernel reports a
 * bad page as an error, and the region list of /proc/self/maps, used once that call is refused.
 * gVmReadWorks carries the refusal from the read that met it to later IsReadable calls.
 * ChangeAccess records the old pieces from the region list before its mprotect, and RestoreAccess
 * replays that record. Executable blocks carry their mapping size in front, so AllocateExecutable
 * and FreeExecutable work only as a pair.
 */
#include "platform/procmemory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// Cleared for good once the system refuses process_vm_readv (seccomp, an old kernel).
std::atomic<bool> gVmReadWorks{true};

// Our process id, kept because every read names it and getpid is a system call. A forked child
// clears it, so that it never reads through its parent's id.
std::atomic<pid_t> gOwnPid{0};

pid_t OwnPid() {
  pid_t pid = gOwnPid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static std::once_flag once;
  // The fork handler is registered before the first id is stored, so no stored id can outlive a
  // fork in the child. Threads that race past this point store the same value.
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { gOwnPid.store(0, std::memory_order_relaxed); }); });
  pid = getpid();
  gOwnPid.store(pid, std::memory_order_relaxed);
  return pid;
}

// The four counted fields are the two bounds, the permissions and the offset; device and inode are
// skipped, and %n only notes where the path starts. "1000-3000 r-xs 2000 08:01 42 /tmp/a" gives
// begin 0x1000, end 0x3000, access 1 + 4 = 5, shared true and offset 0x2000.
bool ParseMapsLine(const char* line, MemoryRegion& region) {
  unsigned long long begin = 0, end = 0, offset = 0;
  char perms[8] = {};
  int pathAt = 0;
  if (std::sscanf(line, "%llx-%llx %7s %llx %*s %*s %n", &begin, &end, perms, &offset, &pathAt) < 4) return false;
  region.begin = static_cast<uintptr_t>(begin);
  region.end = static_cast<uintptr_t>(end);
  region.offset = offset;
  region.access = (perms[0] == 'r' ? maRead : 0u) | (perms[1] == 'w' ? maWrite : 0u) | (perms[2] == 'x' ? maExecute : 0u);
  region.shared = perms[3] == 's';
  // MappedRegions reuses one region for all its lines, so a path left from the line before must
  // go.
  region.path.clear();
  if (pathAt > 0) {
    region.path = line + pathAt;
    while (!region.path.empty() && (region.path.back() == '\n' || region.path.back() == ' ')) region.path.pop_back();
  }
  return true;
}

int ToProt(unsigned access) {
  return ((access & maRead) ? PROT_READ : 0) | ((access & maWrite) ? PROT_WRITE : 0) |
         ((access & maExecute) ? PROT_EXEC : 0);
}

// The range [begin, end) as whole pages; false when it wraps.
bool PageRange(const void* address, size_t count, uintptr_t& first, uintptr_t& last) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const uintptr_t n = count == 0 ? 1 : count;
  if (a + n < a) return false;
  const uintptr_t page = PageSize();
  // Both results are page starts, last being the start of the final page touched, not an end. With
  // 4096-byte pages, address 0x1FFF and count 2 give first 0x1000 and last 0x2000.
  first = a & ~(page - 1);
  last = (a + n - 1) & ~(page - 1);
  return true;
}

// The region list decides: every byte lies in readable mapped regions.
bool ReadableByMaps(uintptr_t a, uintptr_t n) {
  uintptr_t at = a;
  const uintptr_t end = a + n;
  for (const MemoryRegion& r : MappedRegions()) {
    // at is the first byte not yet shown to be readable. Since the list is in address order, a
    // region that starts beyond it means a gap.
    if (r.end <= at) continue;
    if (r.begin > at || !(r.access & maRead)) return false;
    at = r.end;
    if (at >= end) return true;
  }
  return false;
}

// One process_vm_readv pass over count bytes; true only when every byte arrived.
bool VmRead(const void* source, void* destination, size_t count) {
  size_t done = 0;
  while (done < count) {
    iovec local{static_cast<char*>(destination) + done, count - done};
    iovec remote{const_cast<char*>(static_cast<const char*>(source)) + done, count - done};
    const ssize_t n = process_vm_readv(OwnPid(), &local, 1, &remote, 1, 0);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
      gVmReadWorks = false;
      return ReadableByMaps(reinterpret_cast<uintptr_t>(source) + done, count - done) &&
             (std::memcpy(local.iov_base, remote.iov_base, count - done), true);
    }
    // A result of 0 must end the loop as well, since it would never advance done.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<MemoryRegion> MappedRegions() {
  std::vector<MemoryRegion> regions;
  std::unique_ptr<FILE, int (*)(FILE*)> maps(std::fopen("/proc/self/maps", "re"), &std::fclose);
  if (!maps) return regions;
  char line[4096 + 128];
  MemoryRegion region;
  while (std::fgets(line, sizeof line, maps.get()) != nullptr) {
    const bool whole = std::strchr(line, '\n') != nullptr;
    if (ParseMapsLine(line, region)) regions.push_back(region);
    // A path longer than the buffer: skip the rest of its line.
    while (!whole && std::fgets(line, sizeof line, maps.get()) != nullptr && std::strchr(line, '\n') == nullptr) {
    }
  }
  return regions;
}

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool IsReadable(const void* address, size_t count) {
  uintptr_t first = 0, last = 0;
  if (!PageRange(address, count, first, last)) return false;
  if (!gVmReadWorks) return ReadableByMaps(reinterpret_cast<uintptr_t>(address), count == 0 ? 1 : count);
  // One byte of every page is enough: access is given page by page.
  const uintptr_t page = PageSize();
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  constexpr size_t kBatch = 64;
  char scratch[kBatch];
  iovec local[kBatch], remote[kBatch];
  uintptr_t at = first;
  bool more = true;
  while (more) {
    size_t k = 0;
    while (more && k < kBatch) {
      local[k] = {&scratch[k], 1};
      // The first probe is address itself, later ones are page starts. A range of 100 pages takes
      // two calls, with 64 and 36 probes.
      remote[k] = {reinterpret_cast<void*>(at < a ? a : at), 1};
      ++k;
      // The test comes before the step, so the loop ends even when the last page is the topmost
      // one and at wraps to 0.
      more = at != last;
      at += page;
    }
    const ssize_t n = process_vm_readv(OwnPid(), local, k, remote, k, 0);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
      gVmReadWorks = false;
      return ReadableByMaps(a, count == 0 ? 1 : count);
    }
    // Each probe is one byte, so a count below k means that some page could not be read.
    if (n != static_cast<ssize_t>(k)) return false;
  }
  return true;
}

bool ReadOwnMemory(const void* source, void* destination, size_t count) {
  if (count == 0) return IsReadable(source, 0);
  const uintptr_t a = reinterpret_cast<uintptr_t>(source);
  if (a + count < a) return false;
  // Read into a buffer of our own first, so that a failure half-way leaves the destination as it was.
  constexpr size_t kStack = 256;
  if (count <= kStack) {
    char buffer[kStack];
    if (!VmRead(source, buffer, count)) return false;
    std::memcpy(destination, buffer, count);
    return true;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[count]);
  if (!buffer || !VmRead(source, buffer.get(), count)) return false;
  std::memcpy(destination, buffer.get(), count);
  return true;
}

bool ChangeAccess(const void* address, size_t count, unsigned access, std::vector<MemoryRegion>& previous) {
  uintptr_t first = 0, last = 0;
  if (!PageRange(address, count, first, last)) return false;
  const uintptr_t end = last + PageSize();
  // Collected aside and before mprotect: afterwards the list would show the new access, and on
  // failure previous must stay as it was.
  std::vector<MemoryRegion> pieces;
  uintptr_t at = first;
  for (const MemoryRegion& r : MappedRegions()) {
    if (r.end <= at) continue;
    if (r.begin > at) return false;  // a hole in the range
    MemoryRegion piece = r;
    // Clipped to the range, so that restoring does not touch neighbouring pages of the same
    // region.
    piece.begin = at;
    piece.end = r.end < end ? r.end : end;
    pieces.push_back(piece);
    at = piece.end;
    if (at >= end) break;
  }
  if (at < end) return false;
  if (mprotect(reinterpret_cast<void*>(first), end - first, ToProt(access)) != 0) return false;
  previous.insert(previous.end(), pieces.begin(), pieces.end());
  return true;
}

void RestoreAccess(const std::vector<MemoryRegion>& previous) {
  for (const MemoryRegion& r : previous) mprotect(reinterpret_cast<void*>(r.begin), r.end - r.begin, ToProt(r.access));
}

namespace {
// Sixteen bytes, more than the size needs, because the block behind it must stay 16-byte aligned;
// mmap itself returns a page start.
constexpr size_t kExecHeader = 16;  // the mapping's size, kept in front of the block
}

void* AllocateExecutable(size_t size) {
  const size_t total = size + kExecHeader;
  if (total < size) return nullptr;
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memcpy(p, &total, sizeof total);
  return static_cast<char*>(p) + kExecHeader;
}

// block must be the exact pointer AllocateExecutable returned, since the size is read from the 16
// bytes before it.
void FreeExecutable(void* block) {
  if (block == nullptr) return;
  char* base = static_cast<char*>(block) - kExecHeader;
  size_t total = 0;
  std::memcpy(&total, base, sizeof total);
  munmap(base, total);
}

void FlushInstructionCache(const void* address, size_t count) {
  char* p = const_cast<char*>(static_cast<const char*>(address));
  __builtin___clear_cache(p, p + count);
}

}  // namespace platform

/*
 * Turns readings of the machine and the process into short report texts, with an empty text
 * standing for a value that could not be read. Most values come in two layers: a routine that asks
 * the platform, and a rule that works only on its arguments and so can be run with chosen inputs.
 * Durations all pass through FormatUpTime, and memory sizes of the process through one scan of its
 * mapped regions. The only state kept between calls is the program's start time, an atomic that
 * can be replaced at run time.
 */
#include "report/qelsysinfo.h"

#include <algorithm>
#include <atomic>

#include "platform/machine.h"
#include "report/qelprocess.h"
#include "report/qeltools.h"

namespace qel {
namespace {

// Read during static initialization, so up time counts from the loading of this code unless
// SetProgramStartTime replaces it.
std::atomic<uint64_t> gProgramStart{platform::UpTimeMilliseconds()};

// The end of the user address space of x86-64 with four page-table levels.
constexpr uint64_t kUserAddressLimit = uint64_t{1} << 47;

// A count of 0 gives no text at all, and the others end in a blank, so two results can simply be
// joined: 1 day and 0 hours become "1 day ".
WStr CountText(int64_t Count, const char16_t* Unit) {
  if (Count <= 0) return {};
  if (Count == 1) return u"1 " + WStr(Unit) + u" ";
  return Int64ToDecW(Count) + u" " + Unit + u"s ";
}

bool IsKernelPseudoRegion(const std::string& Path) {
  return Path == "[vdso]" || Path == "[vvar]" || Path == "[vsyscall]" || Path == "[vvar_vclock]";
}

}  // namespace

bool UserIsAdministrator() { return platform::UserIsSuperUser(); }

WStr RemoteClientNameText() { return {}; }

WStr OsVersionText() {
  TOS os;
  GetOsInfo(os);
  if (os.description.empty()) return {};
  return os.description + u" build " + Int64ToDecW(os.build);
}

WStr OsLanguageText() {
  return Utf8ToWideStr(platform::LanguageNameInEnglish(platform::SystemLocaleName()));
}

// Smaller units are dropped, not rounded. 90061 seconds are 1 day and 25 % 24 = 1 hour, giving "1
// day 1 hour " without the minute and second left over.
WStr FormatUpTime(int64_t Seconds) {
  if (Seconds < 0) Seconds = 0;
  const int64_t days = Seconds / 86400;
  const int64_t hours = (Seconds / 3600) % 24;
  int64_t first = days, second = hours;
  const char16_t* firstUnit = u"day";
  const char16_t* secondUnit = u"hour";
  if (days == 0) {
    first = hours;
    second = (Seconds / 60) % 60;
    firstUnit = u"hour";
    secondUnit = u"minute";
    if (hours == 0) {
      first = (Seconds / 60) % 60;
      second = Seconds % 60;
      firstUnit = u"minute";
      secondUnit = u"second";
    }
  }
  return CountText(first, firstUnit) + CountText(second, secondUnit);
}

WStr SystemUpTimeText() {
  const uint64_t now = platform::UpTimeMilliseconds();
  if (now == 0) return {};
  return FormatUpTime(static_cast<int64_t>(now / 1000));
}

uint64_t ProgramStartTime() { return gProgramStart.load(); }
void SetProgramStartTime(uint64_t Milliseconds) { gProgramStart.store(Milliseconds); }

WStr ProgramUpTimeTextAt(uint64_t StartMilliseconds, uint64_t NowMilliseconds) {
  if (StartMilliseconds == 0 || NowMilliseconds == 0) return {};
  // The signed difference lets a start later than now come out negative; it is then shown as "0
  // milliseconds" and not as a huge duration.
  const int64_t elapsed = static_cast<int64_t>(NowMilliseconds - StartMilliseconds);
  WStr text = FormatUpTime(elapsed / 1000);
  // FormatUpTime is empty for anything below one second, so 999 is written as "999 milliseconds".
  if (text.empty()) text = Int64ToDecW(elapsed < 0 ? 0 : elapsed) + u" milliseconds";
  return text;
}

WStr ProgramUpTimeText() { return ProgramUpTimeTextAt(ProgramStartTime(), platform::UpTimeMilliseconds()); }

WStr TidyProcessorName(const WStr& Name) {
  WStr text = Name;
  ReplaceStrW(text, u"  ", u" ", true);
  TrimStrW(text);
  return text;
}

WStr ProcessorNameText() {
  const std::vector<std::string> names = platform::ProcessorNames();
  if (names.empty()) return {};
  // The first processor's name stands for all of them.
  return TidyProcessorName(Utf8ToWideStr(names[0]));
}

// Index 0 is never asked for, so the result is 1 even when no name is known. With names at 0 to 3,
// index 4 is the first empty one and the result is 4.
int32_t ProcessorCountOf(const std::function<WStr(int32_t Index)>& ProcessorName) {
  for (int32_t n = 1; n <= 15; ++n)
    if (ProcessorName(n).empty()) return n;
  return 16;
}

int32_t ProcessorCount() {
  const std::vector<std::string> names = platform::ProcessorNames();
  return ProcessorCountOf([&names](int32_t Index) {
    // An index past the list gives the empty name that ends the count.
    return static_cast<size_t>(Index) < names.size() ? Utf8ToWideStr(names[static_cast<size_t>(Index)]) : WStr();
  });
}

WStr PhysicalMemoryTextOf(uint64_t AvailableBytes, uint64_t TotalBytes) {
  // Adding half a megabyte before the division rounds to the nearest: 1572864 bytes, 1.5 MB, give
  // 2.
  auto megabytes = [](uint64_t bytes) { return static_cast<int64_t>((bytes + 524288) / 1048576); };
  return Int64ToDecW(megabytes(AvailableBytes)) + u"/" + Int64ToDecW(megabytes(TotalBytes)) + u" MB (free/total)";
}

WStr PhysicalMemoryText() {
  platform::TMemoryStatus status;
  if (!platform::PhysicalMemoryStatus(status)) return {};
  return PhysicalMemoryTextOf(status.AvailablePhysical, status.TotalPhysical);
}

WStr FreeResourcesText() { return {}; }

WStr DisplayModeText() {
  platform::TScreenMode mode;
  if (!platform::ScreenMode(mode)) return {};
  return Int64ToDecW(mode.Width) + u"x" + Int64ToDecW(mode.Height) + u", " + Int64ToDecW(mode.BitsPerPixel) + u" bit";
}

// Walks the regions once, with freeStart as the end of the space covered so far. Regions
// 0x1000-0x3000 and 0x8000-0x9000 under a limit of 0x10000 leave gaps of 0x1000, 0x5000 and
// 0x7000, so the last is reported. If both are accessible and outside modules, Committed is
// 0x3000.
TProcessMemory ScanProcessMemory(const std::vector<platform::MemoryRegion>& Regions,
                                 const std::set<std::string>& ModulePaths, uint64_t AddressLimit) {
  TProcessMemory result;
  uint64_t freeStart = 0;
  for (const platform::MemoryRegion& region : Regions) {
    // Stopping here relies on the address order of the list.
    if (region.begin >= AddressLimit) break;
    if (region.begin > freeStart) result.LargestFreeBlock = std::max<uint64_t>(result.LargestFreeBlock, region.begin - freeStart);
    // Must come before the filters below: a region left out of Committed still occupies addresses
    // and must not be taken for a gap.
    freeStart = std::max<uint64_t>(freeStart, region.end);
    // Reserved address space (no access) is not memory in use; module images and the kernel's own
    // pages are not the program's allocations.
    if (region.access == platform::maNone) continue;
    if (IsKernelPseudoRegion(region.path) || ModulePaths.count(region.path) != 0) continue;
    result.Committed += region.end - region.begin;
  }
  // The space after the last region is a gap too.
  if (AddressLimit > freeStart) result.LargestFreeBlock = std::max<uint64_t>(result.LargestFreeBlock, AddressLimit - freeStart);
  return result;
}

TProcessMemory ScanProcessMemory() {
  std::set<std::string> modules;
  // Region paths are byte strings, so the module paths are converted to UTF-8 to compare equal.
  for (const TModuleInfo& module : ListLoadedModules()) modules.insert(WideStrToUtf8(ModuleFilePath(module.handle)));
  return ScanProcessMemory(platform::MappedRegions(), modules, kUserAddressLimit);
}

// Makes its own scan, as LargestFreeBlockText does, so the two texts may describe slightly
// different moments.
WStr AllocatedMemoryText() {
  const TProcessMemory memory = ScanProcessMemory();
  return memory.Committed == 0 ? WStr() : ByteSizeToText(static_cast<int64_t>(memory.Committed));
}

WStr LargestFreeBlockText() {
  const TProcessMemory memory = ScanProcessMemory();
  return memory.LargestFreeBlock == 0 ? WStr() : ByteSizeToText(static_cast<int64_t>(memory.LargestFreeBlock));
}

}  // namespace qel

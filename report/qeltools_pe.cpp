/*
 * Finds loaded modules by name or address and resolves their exports, for PE images registered by
 * RegisterPeImage as well as for the ELF modules of the running program. Lookups try the
 * registered images first and then ask the dynamic loader. For PE images the path runs from the NT
 * headers through the data directory to the export tables, with memory read through the SafeRead
 * helpers so that damaged tables end in a failed lookup. ResolveExportRva and ExportAddressByName
 * call each other to follow forwarded exports. The list of images is the shared state, and its
 * lock is not held while headers or files are read.
 */
#include "report/qeltools_pe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/procmemory.h"
#include "platform/utf16.h"
#include "report/qeltools.h"
#include "report/qeltools_saferead.h"

namespace qel {

namespace {

// Size is 0 when the image had no readable headers. No address then falls inside it, but it is
// still found by name.
struct TPeImage {
  TModule Base = 0;
  uint32_t Size = 0;
  AStr FileName;
};
std::mutex gImagesLock;
std::vector<TPeImage> gImages;  // guarded by gImagesLock

// Sane limits for tables read from an image: beyond them the image is taken as damaged.
constexpr uint32_t kMaxExports = 1u << 20;
constexpr size_t kMaxNameLength = 4096;

template <typename T>
bool Rd(uintptr_t Address, T& Value) {
  return SafeReadValue(Address, Value);
}

// A zero-terminated string of at most kMaxNameLength bytes; false when it cannot be read or has no end.
bool ReadCString(uintptr_t Address, AStr& Out) {
  // On failure Out may hold the part read so far, so callers must not use it after false.
  Out.clear();
  const uintptr_t page = platform::PageSize();
  while (Out.size() < kMaxNameLength) {
    // Never across a page border in one read, so that a name ending just before an unreadable page reads.
    const size_t room = static_cast<size_t>(page - (Address % page));
    char chunk[256];
    const size_t n = std::min(room, sizeof chunk);
    if (!SafeRead(reinterpret_cast<const void*>(Address), chunk, n)) return false;
    for (size_t i = 0; i < n; ++i) {
      if (chunk[i] == '\0') return true;
      Out.push_back(chunk[i]);
    }
    Address += n;
  }
  return false;
}

bool IsElf(TModule Base) {
  uint32_t magic = 0;
  return Rd(Base, magic) && magic == 0x464C457Fu;  // "\x7F" "ELF"
}

// The table fields are RVAs, to be added to the module's base, or passed through RvaToFileOffset
// when a file is read.
struct TExportDir {
  uint32_t Rva = 0, Size = 0;
  uint32_t OrdinalBase = 0, Functions = 0, Names = 0;
  uint32_t FunctionTable = 0, NameTable = 0, OrdinalTable = 0;
};

// Data directory Index of the NT headers at Nt: its RVA and size.
bool DirectoryOf(uintptr_t Nt, uint32_t Index, uint32_t& Rva, uint32_t& Size) {
  uint16_t magic = 0;
  if (Index >= 16 || !Rd(Nt + 24, magic)) return false;
  // The optional header starts at 24, behind the 4-byte signature and the 20-byte file header. Its
  // directories start at 112 in a 64-bit image (0x20B) and at 96 in a 32-bit one, so directory 0
  // of a 64-bit image is at Nt + 136.
  const uintptr_t dirs = Nt + 24 + (magic == 0x20B ? 112 : 96);
  return Rd(dirs + 8 * Index, Rva) && Rd(dirs + 8 * Index + 4, Size);
}

// The export directory of an image laid out at Base (memory) or of the file whose NT headers are Nt
// (FileBase != 0: RVAs go through the section table).
bool ReadExports(uintptr_t Base, uintptr_t Nt, bool File, TExportDir& E) {
  if (!DirectoryOf(Nt, 0, E.Rva, E.Size) || E.Rva == 0) return false;
  const uintptr_t at = Base + (File ? RvaToFileOffset(Nt, E.Rva) : E.Rva);
  if (!Rd(at + 16, E.OrdinalBase) || !Rd(at + 20, E.Functions) || !Rd(at + 24, E.Names) ||
      !Rd(at + 28, E.FunctionTable) || !Rd(at + 32, E.NameTable) || !Rd(at + 36, E.OrdinalTable))
    return false;
  // The counts bound the loops of the callers, so a damaged directory must not get past this
  // point.
  return E.Functions <= kMaxExports && E.Names <= kMaxExports;
}

bool ExportsOf(TModule Module, TExportDir& E) {
  const uintptr_t nt = PeNtHeaders(Module);
  return nt != 0 && ReadExports(Module, nt, false, E);
}

// The function-table index of a name, or false.
bool IndexOfName(TModule Module, const TExportDir& E, std::string_view Name, uint32_t& Index) {
  AStr candidate;
  // A linear search also works when a damaged or unusual name table is not sorted. The first
  // unreadable name ends it without a result.
  for (uint32_t i = 0; i < E.Names; ++i) {
    uint32_t nameRva = 0;
    if (!Rd(Module + E.NameTable + 4 * i, nameRva) || !ReadCString(Module + nameRva, candidate)) return false;
    if (candidate != Name) continue;
    // The ordinal table holds indexes into the function table, without OrdinalBase added.
    uint16_t index = 0;
    if (!Rd(Module + E.OrdinalTable + 2 * i, index) || index >= E.Functions) return false;
    Index = index;
    return true;
  }
  return false;
}

// The function RVA of entry Index as the module's file holds it, when the file's export tables sit
// at the same RVAs as the image's.
bool FunctionRvaFromFile(TModule Module, const TExportDir& E, uint32_t Index, uint32_t& Rva) {
  const TMappedModuleFile file = MapModuleFile(Module);
  if (!file || file.Size() < 0x40) return false;
  const uintptr_t data = reinterpret_cast<uintptr_t>(file.Data());
  const size_t size = file.Size();
  uint32_t lfanew = 0;
  std::memcpy(&lfanew, file.Data() + 0x3C, 4);
  // 264 bytes are the NT headers of a 64-bit image: 24 plus an optional header of 240. The sum is
  // made in 64 bits so that a huge lfanew cannot wrap past the check.
  if (file.Data()[0] != 'M' || file.Data()[1] != 'Z' || static_cast<uint64_t>(lfanew) + 264 > size) return false;
  const uintptr_t nt = data + lfanew;
  TExportDir f;
  // Equal table positions are the sign that the file on disk belongs to the loaded image.
  // Otherwise Index could mean another function there.
  if (!ReadExports(data, nt, true, f) || f.NameTable != E.NameTable || f.FunctionTable != E.FunctionTable) return false;
  const uint64_t at = RvaToFileOffset(nt, E.FunctionTable + 4 * Index);
  if (at + 4 > size) return false;
  std::memcpy(&Rva, file.Data() + at, 4);
  return true;
}

AStr BaseName(const AStr& Path) {
  const size_t slash = Path.find_last_of("/\\");
  return slash == AStr::npos ? Path : Path.substr(slash + 1);
}

bool NameMatches(const AStr& Path, std::string_view Name) {
  const AStr base = BaseName(Path);
  if (TextEqualsA(base, Name)) return true;
  // The cut is at the first dot: "libc.so.6" is found as "libc" or by its full name, but not as
  // "libc.so".
  const size_t dot = base.find('.');
  return dot != AStr::npos && TextEqualsA(std::string_view(base).substr(0, dot), Name);
}

AStr OwnProgramPath() {
  char buffer[4096];
  // readlink adds no terminating zero, so the returned length sets the end of the string.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? AStr(buffer, static_cast<size_t>(n)) : AStr();
}

// The file of a module of the running program (dladdr's name, the program's own path for the program).
AStr ElfModuleFile(TModule Module) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(Module), &info) == 0 || info.dli_fname == nullptr) return {};
  const AStr name = info.dli_fname;
  // The loader may know the main program by a bare name or none, which could not be opened from
  // another directory.
  if (name.empty() || name.find('/') == AStr::npos) return OwnProgramPath();
  return name;
}

// dlsym in the module of the running program that starts at Module.
uintptr_t ElfSymbol(TModule Module, std::string_view Name) {
  Dl_info info{};
  // Module must be the exact start of a module; an address somewhere inside one is refused.
  if (dladdr(reinterpret_cast<void*>(Module), &info) == 0 || reinterpret_cast<TModule>(info.dli_fbase) != Module)
    return 0;
  const AStr file = ElfModuleFile(Module);
  // A null name opens the main program itself. RTLD_NOLOAD gives a handle only for what is already
  // loaded, so a lookup never brings in a new module.
  void* handle = dlopen(file == OwnProgramPath() ? nullptr : file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  const AStr name(Name);
  void* symbol = dlsym(handle, name.c_str());
  // This gives back the reference dlopen added. The module stays loaded through its earlier
  // references, so the symbol remains usable.
  dlclose(handle);
  // dlsym searches the module's dependencies too: only a symbol of this module counts.
  Dl_info where{};
  if (symbol == nullptr || dladdr(symbol, &where) == 0 || reinterpret_cast<TModule>(where.dli_fbase) != Module) return 0;
  return reinterpret_cast<uintptr_t>(symbol);
}

}  // namespace

void RegisterPeImage(TModule Base, const AStr& FileName) {
  const uintptr_t nt = PeNtHeaders(Base);
  const uint32_t size = nt != 0 ? PeImageSize(nt) : 0;
  std::lock_guard<std::mutex> lock(gImagesLock);
  // Registering a base again replaces its entry, which keeps one entry per base.
  std::erase_if(gImages, [&](const TPeImage& i) { return i.Base == Base; });
  gImages.push_back({Base, size, FileName});
}

void UnregisterPeImage(TModule Base) {
  std::lock_guard<std::mutex> lock(gImagesLock);
  std::erase_if(gImages, [&](const TPeImage& i) { return i.Base == Base; });
}

TModule FindLoadedModule(std::string_view Name) {
  if (Name.empty()) return 0;
  {
    std::lock_guard<std::mutex> lock(gImagesLock);
    for (const TPeImage& i : gImages)
      if (NameMatches(i.FileName, Name)) return i.Base;
  }
  // The callback has to be a plain function without captures, so its input and result travel
  // through this structure.
  struct Search {
    std::string_view Name;
    AStr Program;
    TModule Found = 0;
  } search{Name, OwnProgramPath()};
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Data) {
        auto* s = static_cast<Search*>(Data);
        // The loader lists the main program with an empty name, so its own path stands in.
        const AStr path = Info->dlpi_name != nullptr && Info->dlpi_name[0] != '\0' ? Info->dlpi_name : s->Program;
        // Returning 0 goes on to the next module, and 1 ends the walk.
        if (!NameMatches(path, s->Name)) return 0;
        // The module's first byte: the lowest address of its loaded segments.
        uintptr_t low = UINTPTR_MAX;
        for (int i = 0; i < Info->dlpi_phnum; ++i)
          if (Info->dlpi_phdr[i].p_type == PT_LOAD) low = std::min<uintptr_t>(low, Info->dlpi_addr + Info->dlpi_phdr[i].p_vaddr);
        if (low == UINTPTR_MAX) return 0;
        // Rounding down to the page gives the mapped start, for instance 0x400E10 to 0x400000 with
        // 4096-byte pages. ElfSymbol compares this value with the loader's base address.
        s->Found = low & ~(static_cast<uintptr_t>(platform::PageSize()) - 1);
        return 1;
      },
      &search);
  return search.Found;
}

bool ModuleOfAddress(const void* Address, TModule& Module, AStr& FileName) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(Address);
  {
    std::lock_guard<std::mutex> lock(gImagesLock);
    // The first comparison keeps the subtraction from wrapping for addresses below the base.
    for (const TPeImage& i : gImages)
      if (a >= i.Base && a - i.Base < i.Size) {
        Module = i.Base;
        FileName = i.FileName;
        return true;
      }
  }
  Dl_info info{};
  if (dladdr(Address, &info) != 0 && info.dli_fbase != nullptr) {
    Module = reinterpret_cast<TModule>(info.dli_fbase);
    FileName = ElfModuleFile(Module);
    return true;
  }
  // Memory the loader does not know is reported by its mapping: Module is then the start of that
  // region, not necessarily of a whole module. Names without a leading slash, such as "[heap]",
  // are not files and give an empty FileName.
  for (const platform::MemoryRegion& r : platform::MappedRegions())
    if (a >= r.begin && a < r.end) {
      Module = r.begin;
      FileName = !r.path.empty() && r.path[0] == '/' ? r.path : AStr();
      return true;
    }
  return false;
}

uintptr_t PeNtHeaders(TModule Base) {
  uint16_t mz = 0;
  uint32_t lfanew = 0, signature = 0;
  // The "MZ" mark, a bounded header offset and the "PE" signature must all fit; anything else, an
  // ELF module included, gives 0.
  if (Base == 0 || !Rd(Base, mz) || mz != 0x5A4D || !Rd(Base + 0x3C, lfanew) || lfanew > 0x10000000) return 0;
  if (!Rd(Base + lfanew, signature) || signature != 0x00004550) return 0;
  return Base + lfanew;
}

uintptr_t PeDataDirectory(TModule Base, uint32_t Index) {
  const uintptr_t nt = PeNtHeaders(Base);
  uint32_t rva = 0, size = 0;
  // An RVA of 0 marks a directory the image does not have.
  if (nt == 0 || !DirectoryOf(nt, Index, rva, size) || rva == 0) return 0;
  return Base + rva;
}

uintptr_t PeExportDirectory(TModule Base) { return PeDataDirectory(Base, 0); }

uint32_t PeImageSize(uintptr_t NtHeaders) {
  uint32_t size = 0;
  // The image size sits 56 bytes into the optional header in both 32-bit and 64-bit images, so the
  // format need not be checked.
  return NtHeaders != 0 && Rd(NtHeaders + 24 + 56, size) ? size : 0;
}

// A section at RVA 0x1000 with raw data at 0x400 maps RVA 0x1234 to 0x1234 - 0x1000 + 0x400 =
// 0x634. The sections are expected in ascending order.
uint32_t RvaToFileOffset(uintptr_t NtHeaders, uint32_t Rva) {
  uint16_t sections = 0, optionalSize = 0;
  if (!Rd(NtHeaders + 6, sections) || !Rd(NtHeaders + 20, optionalSize)) return Rva;
  const uintptr_t table = NtHeaders + 24 + optionalSize;
  for (uint16_t i = 0; i < sections; ++i) {
    uint32_t va = 0, raw = 0, nextVa = 0;
    if (!Rd(table + 40u * i + 12, va) || !Rd(table + 40u * i + 20, raw)) return Rva;
    // RVAs below the first section lie in the headers, which have the same offsets in file and
    // memory.
    if (i == 0 && Rva < va) return Rva;
    const bool last = i + 1 == sections;
    if (!last && !Rd(table + 40u * (i + 1) + 12, nextVa)) return Rva;
    // A section reaches up to the start of the next one, and the last takes everything above its
    // start. Its recorded size is not checked.
    if (va <= Rva && (last || nextVa > Rva)) return Rva - va + raw;
  }
  return Rva;
}

TMappedModuleFile::~TMappedModuleFile() {
  if (FData != nullptr) munmap(const_cast<uint8_t*>(FData), FSize);
}

// The source is emptied so that just one object unmaps the view.
TMappedModuleFile::TMappedModuleFile(TMappedModuleFile&& Other) noexcept : FData(Other.FData), FSize(Other.FSize) {
  Other.FData = nullptr;
  Other.FSize = 0;
}

TMappedModuleFile& TMappedModuleFile::operator=(TMappedModuleFile&& Other) noexcept {
  // Without this check, assigning an object to itself would unmap the view it is about to keep.
  if (this != &Other) {
    if (FData != nullptr) munmap(const_cast<uint8_t*>(FData), FSize);
    FData = Other.FData;
    FSize = Other.FSize;
    Other.FData = nullptr;
    Other.FSize = 0;
  }
  return *this;
}

TMappedModuleFile MapModuleFile(TModule Module) {
  TMappedModuleFile view;
  AStr file;
  {
    std::lock_guard<std::mutex> lock(gImagesLock);
    // The name is copied under the lock, so that the slow file work below runs without it.
    for (const TPeImage& i : gImages)
      if (i.Base == Module) file = i.FileName;
  }
  if (file.empty()) file = ElfModuleFile(Module);
  if (file.empty()) return view;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return view;
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    void* p = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      view.FData = static_cast<const uint8_t*>(p);
      view.FSize = static_cast<size_t>(info.st_size);
    }
  }
  // The mapping outlives the descriptor, so it can be closed whether or not mapping succeeded.
  close(fd);
  return view;
}

uintptr_t ResolveExportRva(TModule Base, uint32_t Rva) {
  TExportDir e;
  // An entry that points into the export directory itself is text, not code. With the directory at
  // 0x5000 and size 0x200, RVA 0x5080 is a forwarder and 0x5200 an ordinary address.
  if (!ExportsOf(Base, e) || Rva < e.Rva || Rva - e.Rva >= e.Size) return Base + Rva;
  // A forwarder "module.function": followed only into a module that is already loaded.
  AStr forwarder;
  if (!ReadCString(Base + Rva, forwarder)) return 0;
  const size_t dot = forwarder.find('.');
  if (dot == AStr::npos) return 0;
  const TModule target = FindLoadedModule(std::string_view(forwarder).substr(0, dot));
  // A forwarder back into the same module is refused, which stops it from leading to itself.
  if (target == 0 || target == Base) return 0;
  return ExportAddressByName(target, std::string_view(forwarder).substr(dot + 1), false);
}

uintptr_t ExportAddressByName(TModule Module, std::string_view Name, bool CheckFile) {
  if (Module == 0) return 0;
  if (IsElf(Module)) return ElfSymbol(Module, Name);
  TExportDir e;
  uint32_t index = 0, rva = 0;
  if (!ExportsOf(Module, e) || !IndexOfName(Module, e, Name, index) || !Rd(Module + e.FunctionTable + 4 * index, rva))
    return 0;
  // A table entry beyond the image has been redirected by someone: the file knows the real one.
  if (CheckFile || rva > PeImageSize(PeNtHeaders(Module))) {
    // When the file cannot be used, the value from memory stays in force.
    uint32_t fileRva = 0;
    if (FunctionRvaFromFile(Module, e, index, fileRva)) rva = fileRva;
  }
  // A function entry of 0 is an unused slot, and without this test the module's base would be
  // returned as its address.
  return rva == 0 ? 0 : ResolveExportRva(Module, rva);
}

uintptr_t ExportAddressByOrdinal(TModule Module, uint32_t Ordinal) {
  if (Module == 0 || IsElf(Module)) return 0;
  TExportDir e;
  uint32_t rva = 0;
  // With OrdinalBase 10 and 5 functions, ordinals 10 to 14 are valid and 12 is entry 2. Testing
  // the lower bound first keeps the subtraction from wrapping.
  if (!ExportsOf(Module, e) || Ordinal < e.OrdinalBase || Ordinal - e.OrdinalBase >= e.Functions) return 0;
  if (!Rd(Module + e.FunctionTable + 4 * (Ordinal - e.OrdinalBase), rva) || rva == 0) return 0;
  return ResolveExportRva(Module, rva);
}

AStr ExportNameOfAddressA(TModule Module, uintptr_t Address, bool Unmangle) {
  AStr name;
  if (Module == 0) return name;
  if (IsElf(Module)) {
    Dl_info info{};
    // dladdr reports the nearest symbol at or below the address, so an address inside a function
    // is turned down by comparing with the symbol's start.
    if (dladdr(reinterpret_cast<void*>(Address), &info) != 0 && reinterpret_cast<TModule>(info.dli_fbase) == Module &&
        reinterpret_cast<uintptr_t>(info.dli_saddr) == Address && info.dli_sname != nullptr)
      name = info.dli_sname;
  } else {
    TExportDir e;
    if (!ExportsOf(Module, e)) return name;
    for (uint32_t idx = 0; idx < e.Functions; ++idx) {
      uint32_t rva = 0;
      if (!Rd(Module + e.FunctionTable + 4 * idx, rva)) return name;
      if (rva == 0 || Module + rva != Address) continue;
      // The name table is ordered by name rather than by function, so it is searched for the entry
      // that refers back to idx.
      for (uint32_t i = 0; i < e.Names; ++i) {
        uint16_t ordinal = 0;
        uint32_t nameRva = 0;
        if (!Rd(Module + e.OrdinalTable + 2 * i, ordinal)) return name;
        if (ordinal == idx && Rd(Module + e.NameTable + 4 * i, nameRva) && ReadCString(Module + nameRva, name)) break;
        // Drops the partial text a failed ReadCString may leave, so that it is not taken as the
        // name below.
        name.clear();
      }
      // A function exported without a name is shown by its ordinal: base 1 and index 4 give "#5".
      if (name.empty()) name = "#" + IntToDecA(static_cast<int32_t>(e.OrdinalBase + idx));
      break;
    }
  }
  AStr unit;
  // "@Unit@TForm@Create$qqrv" ends as "Unit.TForm.Create". Without a unit, the name stays as
  // UnmangleNameA left it.
  if (Unmangle && !name.empty() && UnmangleNameA(name, unit) && !unit.empty()) name = unit + "." + name;
  return name;
}

WStr ExportNameOfAddress(TModule Module, uintptr_t Address, bool Unmangle) {
  return platform::FromUtf8(ExportNameOfAddressA(Module, Address, Unmangle));
}

}  // namespace qel

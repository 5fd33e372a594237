#pragma once
// Module inspection: which module holds an address, and the headers, data directories and exports
// of PE images in memory (exports by name and ordinal, "#5" for an export that has only an ordinal,
// forwarders followed only into modules that are loaded, the genuine address of an export from the
// module's file). Modules of the running program are ELF objects: for those the same routines answer
// through the dynamic linker (dladdr, dlsym, dl_iterate_phdr); ordinals and PE headers do not exist
// for them.
//
// A module is the address of its first byte (its image base). PE images that this process maps
// itself are made known with RegisterPeImage, so that forwarders and file checks find them.
//
// PE layout read here (offsets from the image base; little-endian):
//   0x00 "MZ"; 0x3C 32-bit offset of the NT headers
//   NT headers: "PE\0\0", 20-byte file header (number of sections at +6, size of the optional header
//   at +20), optional header (magic 0x10B PE32 / 0x20B PE32+; SizeOfImage at +56; data directories
//   at +96 (PE32) or +112 (PE32+), 8 bytes each: RVA, size), then the section table (40 bytes each:
//   virtual size +8, virtual address +12, raw size +16, raw pointer +20)
//   Export directory: ordinal base +16, function count +20, name count +24, function table +28,
//   name table +32, name-ordinal table +36 (RVAs)
// Every read goes through SafeRead, so a damaged or half-mapped image gives "not found", never a fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/qelstrings.h"

namespace qel {

using TModule = uintptr_t;

// The module that holds the address and its file name. An address in other mapped memory gives the
// start of its mapping (and the mapped file's name, if any); unmapped memory gives false.
bool ModuleOfAddress(const void* Address, TModule& Module, AStr& FileName);

// Makes a PE image mapped by this process known under its file name; forgets it again.
void RegisterPeImage(TModule Base, const AStr& FileName);
void UnregisterPeImage(TModule Base);
// A loaded module by its file name, with or without its extension, any case ("tiny64", "libc.so.6");
// 0 when none is loaded.
TModule FindLoadedModule(std::string_view Name);

// The address of the NT headers of the image at Base, or 0.
uintptr_t PeNtHeaders(TModule Base);
// Base + the RVA of data directory Index (PE32 or PE32+ layout), or 0.
uintptr_t PeDataDirectory(TModule Base, uint32_t Index);
uintptr_t PeExportDirectory(TModule Base);
uint32_t PeImageSize(uintptr_t NtHeaders);
// The file offset of an RVA: the section that holds it maps it; an RVA below the first section
// (the headers) is its own offset.
uint32_t RvaToFileOffset(uintptr_t NtHeaders, uint32_t Rva);

// The module's file mapped read-only as a whole; unmapped by the destructor.
class TMappedModuleFile {
 public:
  TMappedModuleFile() = default;
  ~TMappedModuleFile();
  TMappedModuleFile(TMappedModuleFile&& Other) noexcept;
  TMappedModuleFile& operator=(TMappedModuleFile&& Other) noexcept;
  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }
  explicit operator bool() const { return FData != nullptr; }

 private:
  friend TMappedModuleFile MapModuleFile(TModule Module);
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
};
TMappedModuleFile MapModuleFile(TModule Module);

// Base + Rva, or, for an RVA inside the export directory (a forwarder "module.function"), the
// function in that module when the module is loaded, else 0.
uintptr_t ResolveExportRva(TModule Base, uint32_t Rva);
// The export of that exact name. With CheckFile, or when the in-memory table points outside the image,
// the function RVA is taken from the module's file (when its export tables sit at the same RVAs).
// Falls back to the dynamic linker's look-up; 0 when nothing is found.
uintptr_t ExportAddressByName(TModule Module, std::string_view Name, bool CheckFile = false);
uintptr_t ExportAddressByOrdinal(TModule Module, uint32_t Ordinal);
// The name of the first export at Address: its name, "#" + ordinal when it has none, "" when no
// export is there. With Unmangle, a mangled name reads "Unit.Class.Method".
WStr ExportNameOfAddress(TModule Module, uintptr_t Address, bool Unmangle);
AStr ExportNameOfAddressA(TModule Module, uintptr_t Address, bool Unmangle);

}  // namespace qel

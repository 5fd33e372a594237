// The disassembly hook: this process's code, named through the modules' debug information.

#include "report/qeldisasm_link.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "report/qeldebug.h"
#include "report/qeldisasm64.h"
#include "report/qelexception.h"

namespace qel {
namespace {

// Finds the bounds and names of the function around a code address of this process and has the
// 64-bit disassembler turn it into listing text. LinkDisassembly puts DisassembleCodeAround into
// the exception hooks; each call of that builds a TProcessSymbols64 for the function's module,
// estimates the function's end from the module's map and passes both on to DisassembleFunction64.
// That routine gets only a pointer to the symbols, so they must live until it returns. The two
// limits here are byte counts for the estimate.
constexpr uintptr_t kMaxFunctionSize = 64 * 1024;
constexpr uintptr_t kUnknownEndReach = 256;

std::string FileNameOnly(const char* path) {
  const std::string text = path == nullptr ? std::string() : std::string(path);
  const size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

class TProcessSymbols64 : public TCodeSymbols64 {
 public:
  explicit TProcessSymbols64(uintptr_t function) : FMap(GetModuleMapFile(function)) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(function), &info) != 0) FModuleBase = reinterpret_cast<uintptr_t>(info.dli_fbase);
  }

  // An address inside a routine gets an empty label: both the map entry and the dynamic symbol
  // have to start exactly at Address.
  std::string Label(TCodeAddress64 Address) const override {
    const uintptr_t at = static_cast<uintptr_t>(Address);
    const std::shared_ptr<const TMapFile> map = SameModule(at) ? FMap : GetModuleMapFile(at);
    if (map && map->IsValid()) {
      const TMfPublic pub = map->FindPublic(at);
      if (pub.IsValid && pub.Address == at) return WideStrToUtf8(pub.Name) + ModuleSuffix(at);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(at), &info) == 0 || info.dli_sname == nullptr ||
        reinterpret_cast<uintptr_t>(info.dli_saddr) != at)
      return {};
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A symbol
    // that is not a mangled C++ name gives a nonzero status and is shown as it stands.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                     std::free);
    return std::string(status == 0 && demangled ? demangled.get() : info.dli_sname) + ModuleSuffix(at);
  }

  bool HasLineNumbers() const override { return FMap && FMap->IsValid() && FMap->LineCount() > 0; }

  // Negative results of FindLine become 0, the same answer as for a module without line numbers.
  int32_t LineNumber(TCodeAddress64 Address) const override {
    return HasLineNumbers() ? std::max(0, FMap->FindLine(static_cast<uintptr_t>(Address))) : 0;
  }

  const std::shared_ptr<const TMapFile>& Map() const { return FMap; }

 private:
  bool SameModule(uintptr_t at) const {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(at), &info) != 0 && reinterpret_cast<uintptr_t>(info.dli_fbase) == FModuleBase;
  }
  // Routines of other modules carry the module's file name.
  std::string ModuleSuffix(uintptr_t at) const {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(at), &info) == 0 || reinterpret_cast<uintptr_t>(info.dli_fbase) == FModuleBase)
      return {};
    return " (" + FileNameOnly(info.dli_fname) + ")";
  }

  std::shared_ptr<const TMapFile> FMap;
  uintptr_t FModuleBase = 0;
};

// Where the function ends: the next routine of the debug information.
uintptr_t FunctionEnd(const TMapFile* map, uintptr_t function, uintptr_t address) {
  // 0 means that no end has been found yet. The scan relies on no order among the publics: for a
  // function at $1000 and code publics at $1200 and $1100, end becomes $1200 and then $1100.
  uintptr_t end = 0;
  if (map != nullptr && map->IsValid()) {
    for (int32_t i = 0; i < map->PublicCount(); ++i) {
      const TMfPublic pub = map->FindPublic(i);
      if (pub.IsValid && pub.Code && pub.Address > function && (end == 0 || pub.Address < end)) end = pub.Address;
    }
    if (end == 0 && map->TopOfCode() > function) end = map->TopOfCode();
  }
  // An end at or below the marked address would leave that address out of the listing, so it is
  // replaced: without a map, address $1050 gives $1150. The size cap is applied last and overrides
  // this.
  if (end == 0 || end <= address) end = address + kUnknownEndReach;
  return std::min(end, function + kMaxFunctionSize);
}

}  // namespace

WStr DisassembleCodeAround(uintptr_t FunctionStart, uintptr_t Address, bool AutoDelimiters, int32_t MaxLines) {
  if (FunctionStart == 0 || FunctionStart > Address) return {};
  const TProcessSymbols64 symbols(FunctionStart);
  const uintptr_t end = FunctionEnd(symbols.Map().get(), FunctionStart, Address);
  std::string name;
  if (const auto& map = symbols.Map(); map && map->IsValid()) {
    const TMfPublic pub = map->FindPublic(FunctionStart);
    if (pub.IsValid && pub.Address == FunctionStart) name = WideStrToUtf8(pub.Name);
  }
  if (name.empty()) name = symbols.Label(FunctionStart);
  const TProcessCodeReader64 reader;
  return Utf8ToWideStr(
      DisassembleFunction64(reader, &symbols, name, FunctionStart, end, Address, AutoDelimiters, MaxLines));
}

void LinkDisassembly() {
  TExceptionHooks hooks = ExceptionHooks();
  // A disassembler that is already installed, whichever it is, stays in place.
  if (hooks.Disassemble) return;
  hooks.Disassemble = DisassembleCodeAround;
  SetExceptionHooks(std::move(hooks));
}

}  // namespace qel

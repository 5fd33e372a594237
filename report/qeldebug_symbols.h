#pragma once
// Names and line numbers for the disassembler's comments and listings, from debug information.
// The analysed code is 32-bit code seen through a reader; each module is registered with its debug
// information, whose addresses are relative to the module's code (a packed form read without a
// loaded module) or absolute.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/qeldebug.h"
#include "report/qeldisasm.h"

namespace qel {

// "Unit.Public" when a public of Map starts exactly at Address (the name alone without a unit); when
// the name comes from minimal information (holds "%"), " (" + the module's file name without path +
// ")" follows. Empty otherwise.
WStr ProcNameInMap(const TMapFile& Map, uintptr_t Address, const WStr& ModuleFileName);

class TDebugInfoSymbols : public TCodeSymbols {
 public:
  // CodeStart: the analysed address of the first byte of the module's code, which Map holds at its
  // own BaseOfCode.
  void AddModule(const TCodeModule& Module, TCodeAddress CodeStart, std::shared_ptr<const TMapFile> Map);

  bool ModuleOfAddress(TCodeAddress Address, TCodeModule& Module) const override;
  std::string FunctionLabel(TCodeAddress Address) const override;
  bool HasLineNumbers() const override;
  int32_t LineNumber(TCodeAddress Address) const override;

 private:
  struct Entry {
    TCodeModule Module;
    TCodeAddress CodeStart = 0;
    std::shared_ptr<const TMapFile> Map;
  };
  const Entry* Find(TCodeAddress Address) const;
  uintptr_t MapAddress(const Entry& E, TCodeAddress Address) const {
    return E.Map->BaseOfCode() + static_cast<uintptr_t>(Address - E.CodeStart);
  }
  std::vector<Entry> FEntries;
};

}  // namespace qel

/*
 * Answers symbol queries by translating an analysed address into the debug information of the
 * module that contains it. Find picks the module's entry, MapAddress rebases the address, and the
 * map supplies the name or line.
 */
#include "report/qeldebug_symbols.h"

#include <algorithm>

namespace qel {

WStr ProcNameInMap(const TMapFile& Map, uintptr_t Address, const WStr& ModuleFileName) {
  const TMfPublic pub = Map.FindPublic(Address);
  // A public that starts elsewhere is refused, so an address inside a routine gets no name.
  if (!pub.IsValid || pub.Address != Address) return {};
  const WStr unit = Map.FindSegment(true, Address).Unit_;
  WStr result = unit.empty() ? pub.Name : unit + u"." + pub.Name;
  if (result.find(u'%') != WStr::npos) result += u" (" + FileNameOfPath(ModuleFileName) + u")";
  return result;
}

void TDebugInfoSymbols::AddModule(const TCodeModule& Module, TCodeAddress CodeStart, std::shared_ptr<const TMapFile> Map) {
  // Dropping null maps here lets the queries dereference Map unchecked.
  if (Map) FEntries.push_back(Entry{Module, CodeStart, std::move(Map)});
}

const TDebugInfoSymbols::Entry* TDebugInfoSymbols::Find(TCodeAddress Address) const {
  // With Base 0x400000 and Size 0x1000, 0x400FFF matches and 0x401000 does not; if modules
  // overlap, the first added wins.
  for (const Entry& e : FEntries)
    if (Address >= e.Module.Base && Address - e.Module.Base < e.Module.Size) return &e;
  return nullptr;
}

bool TDebugInfoSymbols::ModuleOfAddress(TCodeAddress Address, TCodeModule& Module) const {
  const Entry* e = Find(Address);
  if (e == nullptr) return false;
  Module = e->Module;
  return true;
}

std::string TDebugInfoSymbols::FunctionLabel(TCodeAddress Address) const {
  const Entry* e = Find(Address);
  // Below CodeStart the offset in MapAddress would be negative.
  if (e == nullptr || Address < e->CodeStart) return {};
  return WideStrToUtf8(ProcNameInMap(*e->Map, MapAddress(*e, Address), Utf8ToWideStr(e->Module.FileName)));
}

bool TDebugInfoSymbols::HasLineNumbers() const {
  for (const Entry& e : FEntries)
    if (e.Map->IsValid() && e.Map->LineCount() > 0) return true;
  return false;
}

int32_t TDebugInfoSymbols::LineNumber(TCodeAddress Address) const {
  const Entry* e = Find(Address);
  if (e == nullptr || Address < e->CodeStart) return 0;
  // Negative results become 0, the same answer as for an unknown address.
  return std::max(0, e->Map->FindLine(MapAddress(*e, Address)));
}

}  // namespace qel

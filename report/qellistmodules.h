#pragma once
// The "modules" report plug-in: the modules loaded in this process, one line each.

#include <cstdint>
#include <vector>

#include "report/qelstrings.h"

namespace qel::qelListModules {

struct TModuleItem {
  uintptr_t Base = 0;
  WStr Name;     // the file name
  WStr Folder;   // the folder, with its trailing separator
  WStr Version;  // the file version text (empty for a file without one)
};

// The loaded modules in the dynamic linker's order (the program first).
std::vector<TModuleItem> CollectModules();
// One line per module, joined by CR LF: the base address as 16 lower-case hexadecimal digits, a
// blank, the name padded with blanks to the longest name + 1, the version padded to the longest
// version + 1, the folder.
WStr FormatModuleList(const std::vector<TModuleItem>& Items);
// The section text of the loaded modules.
WStr ListLoadedModules();

}  // namespace qel::qelListModules

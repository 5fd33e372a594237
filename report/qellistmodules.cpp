/*
 * Lists the modules of this process in two steps: CollectModules turns loader entries into items,
 * and FormatModuleList lays them out in columns.
 */
#include "report/qellistmodules.h"

#include <algorithm>

#include "report/qelprocess.h"
#include "report/qeltools.h"

namespace qel::qelListModules {
namespace {

// Fills sixteen zeros from the right, so 0x1a2b ends in "1a2b" behind twelve zeros.
WStr HexAddress(uintptr_t Value) {
  WStr text(16, u'0');
  for (int i = 15; i >= 0 && Value != 0; --i, Value >>= 4) text[i] = u"0123456789abcdef"[Value & 15];
  return text;
}

}  // namespace

std::vector<TModuleItem> CollectModules() {
  std::vector<TModuleItem> items;
  items.reserve(32);
  // The qualification is needed: unqualified, the name would find this namespace's own
  // ListLoadedModules, which returns text and itself calls this function.
  for (const TModuleInfo& module : qel::ListLoadedModules()) {
    const WStr path = ModuleFilePath(module.handle);
    // An entry without a file path has nothing to show and is skipped.
    if (path.empty()) continue;
    TModuleItem item;
    item.Base = module.handle;
    const size_t slash = path.find_last_of(u"/\\");
    item.Name = slash == WStr::npos ? path : path.substr(slash + 1);
    item.Folder = slash == WStr::npos ? WStr() : path.substr(0, slash + 1);
    item.Version = FileVersionText(path);
    items.push_back(std::move(item));
  }
  return items;
}

WStr FormatModuleList(const std::vector<TModuleItem>& Items) {
  // The widths need a pass of their own, before the first line is written.
  size_t nameWidth = 0, versionWidth = 0;
  for (const TModuleItem& item : Items) {
    nameWidth = std::max(nameWidth, item.Name.size());
    versionWidth = std::max(versionWidth, item.Version.size());
  }
  WStr text;
  for (const TModuleItem& item : Items) {
    if (!text.empty()) text += u"\r\n";
    text += HexAddress(item.Base);
    text += u' ';
    // A negative width pads on the right; the extra 1 is the blank between columns.
    text += PadToWidthW(item.Name, -static_cast<int32_t>(nameWidth + 1), u' ');
    text += PadToWidthW(item.Version, -static_cast<int32_t>(versionWidth + 1), u' ');
    text += item.Folder;
  }
  return text;
}

WStr ListLoadedModules() { return FormatModuleList(CollectModules()); }

}  // namespace qel::qelListModules

/*
 * Keeps the process-wide list of report plug-ins and turns a setting's names into the callbacks a
 * report runs. A static object adds the standard plug-ins at start-up and removes them at exit.
 * Registry builds the list on first use, so other units can register during their own start-up.
 * Look-ups return copies, so callbacks run without the lock held.
 */
#include "report/qelreportplugins.h"

#include <mutex>

#include "report/qellisthardware.h"
#include "report/qellistmodules.h"
#include "report/qellistprocesses.h"

namespace qel {
namespace {

struct TRegistry {
  std::mutex Lock;
  std::vector<TReportPlugin> Plugins;
};

TRegistry& Registry() {
  // Never destroyed: units that finalise after this one may still remove their plug-ins.
  static TRegistry* registry = new TRegistry;
  return *registry;
}

// The library's own plug-ins, registered when the library starts and removed when it ends. They live
// in this unit (not in their own) because a static library drops a unit nobody refers to.
struct TStandardPlugins {
  TStandardPlugins() {
    AddReportPlugin(u"hardware", u"list of installed hardware", &qelListHardware::ListHardware, true);
    AddReportPlugin(u"processes", u"list of running processes", &qelListProcesses::ListProcesses, true);
    AddReportPlugin(u"modules", u"list of loaded modules", &qelListModules::ListLoadedModules, true);
  }
  ~TStandardPlugins() {
    RemoveReportPlugin(u"modules");
    RemoveReportPlugin(u"processes");
    RemoveReportPlugin(u"hardware");
  }
};
const TStandardPlugins StandardPlugins;

}  // namespace

void AddReportPlugin(const WStr& Name, const WStr& Description, TBugReportPluginW Callback, bool OwnSection) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Plugins.push_back(TReportPlugin{Name, Description, std::move(Callback), OwnSection});
}

void RemoveReportPlugin(const WStr& Name) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  for (auto it = r.Plugins.begin(); it != r.Plugins.end(); ++it) {
    if (it->Name == Name) {
      // Only the first match goes; a later plug-in of the same name is then the one look-ups find.
      r.Plugins.erase(it);
      return;
    }
  }
}

std::optional<TReportPlugin> FindReportPlugin(const WStr& Name) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  for (const TReportPlugin& p : r.Plugins) {
    if (TextEqualsW(p.Name, Name)) return p;
  }
  return std::nullopt;
}

std::vector<TReportPlugin> ReportPlugins() {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  return r.Plugins;
}

std::vector<TPluginContribution> PluginsOfSetting(const WStr& PluginsSetting) {
  std::vector<TPluginContribution> result;
  const int32_t count = CountSubStrsW(PluginsSetting, u'|');
  // Parts are numbered from 1. "modules||HARDWARE" yields modules, then hardware under its
  // registered spelling; a name given twice contributes twice.
  for (int32_t i = 1; i <= count; ++i) {
    const WStr name = NthSubStrW(PluginsSetting, i, u'|');
    if (name.empty()) continue;
    if (auto plugin = FindReportPlugin(name)) {
      result.push_back(TPluginContribution{plugin->Name, plugin->OwnSection, plugin->Callback});
    }
  }
  return result;
}

std::optional<WStr> CallReportPlugin(const TBugReportPluginW& Callback) {
  // Calling an empty std::function would throw, so it is answered up front.
  if (!Callback) return std::nullopt;
  try {
    return Callback();
  } catch (...) {
    // Whatever the callback throws stops here, so one failing plug-in costs only its own text. An
    // empty text still counts as a result.
    return std::nullopt;
  }
}

}  // namespace qel

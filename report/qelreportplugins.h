#pragma once
// The report plug-ins: named routines that add a header line or a section of their own to every bug
// report. The registry is one process-wide list in registration order; which plug-ins a report uses,
// and in which order, is the module's "Plugins" setting, whose names are looked up here.
//
// The list is changed while the program starts and ends (the standard plug-ins "hardware",
// "processes" and "modules" register when the library starts and leave when it ends); a report only
// reads it. A lock guards it anyway, so a plug-in added by a running program never tears a look-up.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/qelstrings.h"

namespace qel {

// Returns the plug-in's text: one header value, or a whole section (lines joined by CR LF).
using TBugReportPluginW = std::function<WStr()>;

struct TReportPlugin {
  WStr Name;
  WStr Description;  // kept for the plug-in's owner; the report does not show it
  TBugReportPluginW Callback;
  bool OwnSection = false;
};

// Appends a plug-in, also when its name is taken already (look-up finds the first of that name).
void AddReportPlugin(const WStr& Name, const WStr& Description, TBugReportPluginW Callback, bool OwnSection);
// Removes the first plug-in whose name is exactly Name (letter case counts); nothing when none is.
void RemoveReportPlugin(const WStr& Name);
// The first plug-in whose name equals Name ignoring case (characters below 256), as a copy.
std::optional<TReportPlugin> FindReportPlugin(const WStr& Name);
// The registered plug-ins in order (copies).
std::vector<TReportPlugin> ReportPlugins();

// What one plug-in gives a report, for the report composer.
struct TPluginContribution {
  WStr Name;              // the registered name
  bool OwnSection = false;
  TBugReportPluginW Callback;
};
// The plug-ins a "Plugins" setting names, split at "|", in its order; names nobody registered are
// skipped.
std::vector<TPluginContribution> PluginsOfSetting(const WStr& PluginsSetting);
// Runs a callback: its text, or nothing when it raised.
std::optional<WStr> CallReportPlugin(const TBugReportPluginW& Callback);

}  // namespace qel

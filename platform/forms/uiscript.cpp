/*
 * Turns a tab-separated text into actions and plays them against the running program through the
 * user actions of its back end. Parsing checks the whole script before anything runs; the runner
 * then lives on timeouts alone, each Tick either polling for the current action's target or
 * performing it. FNext and FWaitingSince carry the state from tick to tick, and they are moved on
 * before an action is performed, since that action may start a nested message loop in which
 * further ticks run. A failure during the run ends the process instead of throwing through those
 * loops.
 */
#include "platform/forms/uiscript.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/forms/formsbackend.h"

namespace platform::forms {

namespace {

// The counts include the action's own name, so "click" with a form and a control is 3. Ready and
// Perform index the fields without checking because ParseUiScript enforces these numbers; a new
// action needs at least 2, as its form is always looked up.
const std::map<std::string, size_t>& FieldCounts() {
  static const std::map<std::string, size_t> counts = {
      {"wait", 2}, {"click", 3}, {"key", 3}, {"settext", 4}, {"expect", 4},
      {"mouseenter", 3}, {"mouseleave", 3}, {"close", 2}, {"selecttab", 4}};
  return counts;
}

// The first matching type decides. A control of another type, or a tab control with a negative
// index, reads as empty, which an "expect" with an empty last field accepts.
std::string ControlText(TControl& control) {
  if (auto* label = dynamic_cast<TLabel*>(&control)) return label->GetCaption();
  if (auto* edit = dynamic_cast<TEdit*>(&control)) return edit->GetText();
  if (auto* button = dynamic_cast<TButton*>(&control)) return button->GetCaption();
  if (auto* memo = dynamic_cast<TMemo*>(&control)) {
    std::string text = memo->GetText("\n");
    if (!text.empty()) text.pop_back();  // the lines joined by LF, no break after the last
    return text;
  }
  if (auto* form = dynamic_cast<TForm*>(&control)) return form->GetCaption();
  if (auto* tabs = dynamic_cast<TTabControl*>(&control)) {
    // The selected tab's caption.
    const int32_t index = tabs->GetTabIndex();
    return index >= 0 ? tabs->GetTabs()[static_cast<size_t>(index)] : std::string();
  }
  return {};
}

bool VisibleAndEnabled(const TControl& control) {
  for (const TControl* c = &control; c; c = c->GetParent())
    if (!c->GetVisible() || !c->GetEnabled()) return false;
  return true;
}

// Runs one action per tick of the message loop. The next tick is scheduled before an action runs,
// because the action may open a modal form whose own loop must carry the script on.
class TUiScriptRunner : public std::enable_shared_from_this<TUiScriptRunner> {
 public:
  TUiScriptRunner(TApplication& app, std::vector<TUiAction> actions, double waitSeconds)
      : FApp(app), FActions(std::move(actions)), FWait(waitSeconds) {}

  void Schedule(double seconds) {
    // The pending timeout holds the only lasting reference to the runner, so the runner lives
    // exactly as long as a tick is scheduled or running.
    auto self = shared_from_this();
    FApp.GetBackend().AddTimeout(seconds, [self] { self->Tick(); });
  }

 private:
  using Clock = std::chrono::steady_clock;

  [[noreturn]] void Fail(const TUiAction& action, const std::string& why) {
    std::fprintf(stderr, "ui-script: line %d: %s\n", action.Line, why.c_str());
    std::fflush(stderr);
    // Leaves at once, without unwinding or running destructors, even from deep inside nested modal
    // loops; hence the explicit flush before it.
    std::_Exit(3);
  }

  void Tick() {
    // The tick scheduled by the last action ends here and schedules no other, which releases the
    // runner.
    if (FNext >= FActions.size()) return;
    const TUiAction& action = FActions[FNext];
    if (!FWaitingSince) FWaitingSince = Clock::now();
    std::string why;
    // Readiness is tested before the time limit, so an action whose target appeared late still
    // runs if this tick finds it ready. Otherwise it polls again after 0.02 seconds.
    if (!Ready(action, why)) {
      if (Clock::now() - *FWaitingSince > std::chrono::duration<double>(FWait)) Fail(action, why);
      Schedule(0.02);
      return;
    }
    // Each action gets a full wait of its own. With actions 0 and 1, FNext is already 1 while
    // action 0 runs, so a tick inside a modal form opened by action 0 performs action 1 rather
    // than repeating action 0.
    FWaitingSince.reset();
    ++FNext;
    Schedule(0.05);
    std::string report;
    for (const std::string& f : action.Fields) report += (report.empty() ? "" : " ") + f;
    std::fprintf(stderr, "ui-script: %s\n", report.c_str());
    std::fflush(stderr);
    Perform(action);
  }

  bool Ready(const TUiAction& action, std::string& why) {
    const auto& f = action.Fields;
    TForm* form = FApp.FindForm(f[1]);
    if (!form || !form->IsShowing()) {
      why = "form " + f[1] + " is not on screen";
      return false;
    }
    // The third field of "key" is a key name, not a control. For "expect" and the mouse moves the
    // control only has to exist, so a hidden label can still be read.
    if (f.size() >= 3 && f[0] != "key") {
      TControl* control = form->FindControl(f[2]);
      if (!control) {
        why = "form " + f[1] + " has no control " + f[2];
        return false;
      }
      if ((f[0] == "click" || f[0] == "settext" || f[0] == "selecttab") && !VisibleAndEnabled(*control)) {
        why = "control " + f[2] + " is not visible and enabled";
        return false;
      }
    }
    return true;
  }

  void Perform(const TUiAction& action) {
    const auto& f = action.Fields;
    TFormsBackend& backend = FApp.GetBackend();
    // The pointers need no check: Ready found the form and control in this same tick, and no
    // events were processed since. Only the control's type is still open, and a wrong one goes to
    // Fail, which does not return.
    TForm& form = *FApp.FindForm(f[1]);
    TControl* control = f.size() >= 3 ? form.FindControl(f[2]) : nullptr;
    auto button = [&]() -> TButton& {
      auto* b = dynamic_cast<TButton*>(control);
      if (!b) Fail(action, f[2] + " is not a button");
      return *b;
    };
    if (f[0] == "wait") return;
    if (f[0] == "click") return backend.UserClick(button());
    if (f[0] == "mouseenter") return backend.UserMouseEnter(button());
    if (f[0] == "mouseleave") return backend.UserMouseLeave(button());
    if (f[0] == "close") return backend.UserClose(form);
    if (f[0] == "selecttab") {
      auto* tabs = dynamic_cast<TTabControl*>(control);
      if (!tabs) Fail(action, f[2] + " is not a tab control");
      const auto& names = tabs->GetTabs();
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == f[3]) return backend.UserSelectTab(*tabs, static_cast<int32_t>(i));
      Fail(action, f[2] + " has no tab " + f[3]);
    }
    if (f[0] == "key") {
      if (f[2] == "Return") return backend.UserKey(form, TKey::Return);
      if (f[2] == "Escape") return backend.UserKey(form, TKey::Escape);
      if (f[2] == "F1") return backend.UserKey(form, TKey::F1);
      Fail(action, "unknown key " + f[2]);
    }
    if (f[0] == "settext") {
      auto* edit = dynamic_cast<TEdit*>(control);
      if (!edit) Fail(action, f[2] + " is not an edit box");
      return backend.UserSetText(*edit, f[3]);
    }
    if (f[0] == "expect") {
      const std::string actual = ControlText(*control);
      if (actual != f[3]) Fail(action, f[2] + " reads \"" + actual + "\", expected \"" + f[3] + "\"");
      return;
    }
  }

  TApplication& FApp;
  std::vector<TUiAction> FActions;
  double FWait;
  size_t FNext = 0;
  std::optional<Clock::time_point> FWaitingSince;
};

}  // namespace

std::vector<TUiAction> ParseUiScript(const std::string& Text, const std::string& FileName) {
  std::vector<TUiAction> actions;
  std::istringstream in(Text);
  std::string line;
  int32_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The file is read in binary mode, so CRLF line ends leave a CR that would otherwise become
    // part of the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    TUiAction action{number, {}};
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      // Empty fields are kept: "settext", a form, a control and a trailing tab give 4 fields with
      // an empty text, which clears the edit box. A tab inside a text cannot be written, as it
      // would start a fifth field.
      action.Fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    auto it = FieldCounts().find(action.Fields[0]);
    const std::string where = FileName + ":" + std::to_string(number) + ": ";
    if (it == FieldCounts().end()) throw std::runtime_error(where + "unknown action " + action.Fields[0]);
    if (action.Fields.size() != it->second)
      throw std::runtime_error(where + action.Fields[0] + " takes " + std::to_string(it->second - 1) + " fields");
    actions.push_back(std::move(action));
  }
  return actions;
}

void StartUiScript(TApplication& Application, std::vector<TUiAction> Actions, double WaitSeconds) {
  auto runner = std::make_shared<TUiScriptRunner>(Application, std::move(Actions), WaitSeconds);
  runner->Schedule(0);
}

bool StartUiScriptFromEnvironment(TApplication& Application) {
  const char* name = std::getenv("TVN_UI_SCRIPT");
  if (!name || !*name) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("Cannot read the UI script ") + name);
  std::stringstream text;
  text << in.rdbuf();
  // A long step under test (an install against real servers) may need a longer wait than the default.
  double wait = 30;
  if (const char* seconds = std::getenv("TVN_UI_SCRIPT_WAIT"); seconds && *seconds) {
    char* end = nullptr;
    const double value = std::strtod(seconds, &end);
    // The whole text must be a number, so "30s" fails on the "s". Writing the test as !(value > 0)
    // also rejects NaN, for which every comparison is false; the upper limit rejects infinity.
    if (*end != '\0' || !(value > 0) || value > 3600)
      throw std::runtime_error(std::string("Invalid TVN_UI_SCRIPT_WAIT ") + seconds + " (seconds from 0 to 3600)");
    wait = value;
  }
  StartUiScript(Application, ParseUiScript(text.str(), name), wait);
  return true;
}

}  // namespace platform::forms

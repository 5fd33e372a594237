// The ends of the process after an exception, and the hooks that connect the exception object's
// actions to delivery.

#include <limits.h>
#include <unistd.h>

#include "platform/process_launch.h"
#include "platform/sysinfo.h"
#include "platform/utf16.h"
#include "report/qelprint.h"
#include "report/qelprocess.h"
#include "report/qelsave.h"
#include "report/qelsend.h"
#include "report/qelsettings_store.h"
#include "report/qelstartup.h"

namespace qel {

// Does not return, whether or not the new process starts. A null or empty CommandLine means this
// process's own arguments, with the first one replaced by the program's path when that is known; a
// given command line is split and used as it stands.
void RelaunchProcess(const WStr* CommandLine) {
  std::vector<std::string> arguments;
  if (CommandLine != nullptr && !CommandLine->empty()) {
    arguments = platform::SplitCommandLine(platform::ToUtf8(*CommandLine));
  } else {
    arguments = platform::OwnCommandLine();
    // The program itself, whatever folder the process has moved to since it started.
    const std::string self = platform::ModuleFileName();
    if (!self.empty() && !arguments.empty()) arguments[0] = self;
  }
  char folder[PATH_MAX];
  const std::string workingFolder = getcwd(folder, sizeof folder) ? folder : "";
  platform::THeldProcess held = platform::StartHeldProcess(arguments, workingFolder);
  if (held.Process > 0) {
    // The child has a process number but is still held. The state is published under that number
    // before the release, so that it is in place when the child begins to run.
    PublishRestartState(static_cast<uint32_t>(held.Process), ExceptionTimes());
    platform::ReleaseHeldProcess(held, true);
  }
  // _exit skips exit handlers and static destructors, which could hang or fail in a process that
  // has just had an exception. It is also reached when the launch failed.
  _exit(kRelaunchExitCode);
}

void TerminateSelf() { _exit(kTerminateSelfExitCode); }

void InstallDeliveryHooks() {
  // Starts from the hooks already set and replaces five of them, so any others keep their values.
  TExceptionHooks hooks = ExceptionHooks();
  hooks.DeliverBugReport = [](const WStr& Report, std::shared_ptr<INVBitmap> ScreenShot, platform::forms::TForm* Window,
                              TIQEException& Exception, bool InBackground) {
    // Delivery needs shared ownership of the exception object. One that no shared_ptr owns is left
    // undelivered.
    const std::shared_ptr<TIQEException> self = Exception.weak_from_this().lock();
    if (!self) return;
    Exception.SetSendThread(nullptr);
    std::unique_ptr<TSendThread> thread;
    DeliverBugReport(Report, ScreenShot, Window, false, InBackground, self, false, &thread);
    if (thread) Exception.SetSendThread(std::move(thread));
  };
  hooks.SaveBugReportFile = [](const WStr& Report, platform::forms::TForm* Window, TIQEException& Exception) {
    SaveBugReportFile(WStr(), Report, Window, false, Exception);
  };
  hooks.PrintBugReport = [](const WStr& Report, platform::forms::TForm* Window) {
    PrintBugReportText(Report, Window, nullptr);
  };
  hooks.RelaunchProcess = [] { RelaunchProcess(nullptr); };
  hooks.TerminateSelf = [] { TerminateSelf(); };
  SetExceptionHooks(std::move(hooks));
  SetPasswordDecipher(&DecryptSettingPassword);
}

}  // namespace qel

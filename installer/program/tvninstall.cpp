// The installer program: sets the application title, creates the main window and runs the message
// loop until the main window closes; destroying the window saves the step log. The exception-report
// library watches the whole run: it starts first and stops last, and an exception that nothing
// handles is shown in its exception dialog with the report.

#include <cstdio>
#include <exception>
#include <memory>

#include "engine/components/zdbcomponent_engine.h"
#include "engine/foundation/zdbstartup.h"
#include "installer/installmain.h"
#include "installer/installsettings.h"
#include "platform/forms/fltk/fltkbackend.h"
#include "platform/forms/uiscript.h"
#include "report/qeldialog.h"
#include "report/qelexception.h"
#include "report/qelintercept.h"
#include "report/qelstartup.h"

namespace {

// Shows an exception in the library's dialog (nothing for exceptions whose settings say so).
void InstallExceptionPresentation(platform::forms::TApplication& Application) {
  qel::TExceptionHooks hooks = qel::ExceptionHooks();
  if (hooks.PresentException) return;
  hooks.PresentException = [&Application](qel::TIQEException& Exception) {
    const qel::TQEShowSetting show = Exception.GetShowSetting();
    if (show == qel::ssNothing) return;
    qel::TExceptionBox::TOptions options;
    options.Simple = show == qel::ssSimpleBox;
    options.Details = show == qel::ssDetailBox;
    options.Application = &Application;
    qel::TExceptionBox box(Exception.shared_from_this(), options);
    box.Execute();
  };
  qel::SetExceptionHooks(std::move(hooks));
}

}  // namespace

int main() {
  using namespace platform::forms;
  qel::StartInterception();
  struct TStop {
    ~TStop() { qel::StopInterception(); }
  } stop;
  zdb::StartupFoundation();
  zdb::StartupComponents();
  struct TShutdown {
    ~TShutdown() {
      zdb::ShutdownComponents();
      zdb::ShutdownFoundation();
    }
  } shutdown;
  try {
    TApplication application(CreateFltkBackend());
    InstallExceptionPresentation(application);
    application.SetTitle("Install Tolvane");
    installer::TInstallerSettings settings;
    try {
      std::string warning;
      settings = installer::LoadInstallerSettings(installer::DefaultInstallerSettingsPath(), &warning);
      if (!warning.empty()) std::fprintf(stderr, "tvninstall: warning: %s\n", warning.c_str());
    } catch (const std::exception& e) {
      application.MessageDlg(e.what(), mtError, mbOK);
      std::fprintf(stderr, "tvninstall: %s\n", e.what());
      return 1;
    }
    application.CreateForm<installer::TfrmInstallMain>(settings);
    StartUiScriptFromEnvironment(application);  // test-only; does nothing unless TVN_UI_SCRIPT is set
    try {
      application.Run();
    } catch (...) {
      // Reported while the application still exists to show it; the report ends the program.
      qel::ReportUnhandledException();
      throw;
    }
    application.DestroyForms();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvninstall: %s\n", e.what());
    return 1;
  }
}

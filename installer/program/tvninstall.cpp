// The installer program: sets the application title, creates the main window and runs the message
// loop until the main window closes; destroying the window saves the step log.

#include <cstdio>
#include <exception>
#include <memory>

#include "installer/installmain.h"
#include "installer/installsettings.h"
#include "platform/forms/fltk/fltkbackend.h"
#include "platform/forms/uiscript.h"

int main() {
  using namespace platform::forms;
  try {
    TApplication application(CreateFltkBackend());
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
    application.Run();
    application.DestroyForms();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvninstall: %s\n", e.what());
    return 1;
  }
}

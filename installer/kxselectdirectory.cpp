/*
 * Runs one of two folder dialogs between the OnShow and OnClose events and leaves the folder in
 * FDirectory.
 */
#include "installer/kxselectdirectory.h"

namespace installer {

TKxSelectDirectory::TKxSelectDirectory(platform::forms::TApplication& Application) : TKxCommonDialog(Application) {}

bool TKxSelectDirectory::Execute(platform::forms::TForm* /*ParentWnd: the dialogs need no parent here*/) {
  FDirectory = FInitialDir;
  if (OnShow) OnShow();
  bool chosen = false;
  try {
    if (FClassicDialog) chosen = FApplication.SelectDirectory(FDirectory, FOptions, FHelpContext);
    else chosen = FApplication.BrowseForFolder(FTitle, FInitialDir, FDirectory);
  } catch (...) {
    // Without this call a dialog that throws would leave OnShow without its matching OnClose.
    if (OnClose) OnClose();
    throw;
  }
  if (OnClose) OnClose();
  return chosen;
}

}  // namespace installer

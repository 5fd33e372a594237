/*
 * Builds a fixed-size completion dialog entirely in its constructor: a message area above a bottom
 * strip with two buttons. No click handlers are attached; each button carries a modal result, so
 * the user's choice reaches whoever shows the dialog, and acting on it is left to that caller.
 */
#include "installer/complete.h"

namespace installer {

using namespace platform::forms;

TfrmComplete* frmComplete = nullptr;

TfrmComplete::TfrmComplete(TApplication& Application)
    : TForm(Application, "frmComplete"),
      Panel2(this, "Panel2"),
      Memo1(this, "Memo1"),
      btnRunNow(&Panel2, "btnRunNow"),
      btnRunLater(&Panel2, "btnRunLater") {
  SetCaption("The Tolvane has been successfully installed.");
  SetBorderStyle(bsDialog);
  SetClientSize(549, 321);
  SetPosition(poMainFormCenter);

  Panel2.SetBounds(0, 284, 549, 37);
  Panel2.SetAlign(alBottom);
  Memo1.SetAlignMargin(6);
  Memo1.SetAlign(alClient);
  // The curly quotes are spelled as UTF-8 bytes. The literal is split after \x9C because a hex
  // escape takes in every hex digit that follows, and the "a" of "always" is one.
  Memo1.SetLines({
      "",
      "INFORMATION:",
      "",
      "The Tolvane (TVN) has been installed successfully.",
      "",
      "To run the TVN immediately press <Run Now>.",
      "",
      "To run the TVN later use the blue Tolvane icon on the Desktop or the Start Menu.",
      "",
      "The \"Welcome to Corvel\" login screen requires \"KIWI\" (in uppercase) for both the UserName and Password.  ",
      "These can not be changed in the demonstration version.",
      "",
      "The first time you run the TVN further updates or downloads may occur.",
      "",
      "To reinstall the demo, Uninstall the TVN from the Windows Start menu and run the install program again.",
      "",
      "NOTE:",
      "",
      "Answer any anti-virus or Windows messages appropriately to permit the TVN to \xE2\x80\x9C" "always run\xE2\x80\x9D.",
  });

  // The buttons end at 452 and 540 of 549, and 6 + 25 + 6 fills the panel height of 37.
  btnRunNow.SetBounds(372, 6, 80, 25);
  btnRunNow.SetCaption("Run Now");
  btnRunNow.SetDefault(true);
  btnRunNow.SetModalResult(mrOk);
  btnRunLater.SetBounds(460, 6, 80, 25);
  btnRunLater.SetCaption("Run Later");
  btnRunLater.SetCancel(true);
  btnRunLater.SetModalResult(mrCancel);
}

}  // namespace installer

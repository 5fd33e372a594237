/*
 * Lays out the progress window and turns its Cancel button into a request: the click only sets a
 * flag on the main form, and neither closes this window nor stops anything itself.
 */
#include "installer/progress.h"

#include "installer/installmain.h"

namespace installer {

using namespace platform::forms;

// The constructor does not set this; whoever creates the window assigns it.
TfrmProgress* frmProgress = nullptr;

TfrmProgress::TfrmProgress(TApplication& Application)
    : TForm(Application, "frmProgress"),
      lblTask(this, "lblTask"),
      ProgressBar(this, "ProgressBar"),
      lblDetail(this, "lblDetail"),
      btnCancel(this, "btnCancel") {
  SetBorderStyle(bsNone);
  SetClientSize(347, 105);
  SetColor(clSkyBlue);
  SetPosition(poMainFormCenter);
  SetFont(TFont{"Tahoma", 8, false});

  lblTask.SetBounds(9, 8, 329, 21);
  lblTask.SetAlignment(taCenter);
  lblTask.SetFont(TFont{"Tahoma", 12, false});
  lblTask.SetAnchors(akLeft | akTop | akRight);
  // The bar ends at 9 + 258 = 267, 4 pixels before the button, whose right edge (338) is that of
  // the labels.
  ProgressBar.SetBounds(9, 40, 258, 25);
  ProgressBar.SetRange(0, 100);
  ProgressBar.SetAnchors(akLeft | akTop | akRight);
  lblDetail.SetBounds(9, 80, 329, 15);
  lblDetail.SetAlignment(taCenter);
  lblDetail.SetAnchors(akLeft | akTop | akRight);
  btnCancel.SetBounds(271, 40, 67, 25);
  btnCancel.SetKind(bkCancel);
  btnCancel.SetAnchors(akTop | akRight);
  btnCancel.OnClick = [this] { btnCancelClick(); };
  btnCancel.OnMouseEnter = [this] { btnCancelMouseEnter(); };
  btnCancel.OnMouseLeave = [this] { btnCancelMouseLeave(); };
}

void TfrmProgress::btnCancelClick() {
  // With no main form there is nothing to cancel, and the click is ignored.
  if (frmInstallMain) frmInstallMain->bCancelDownload = true;
}

void TfrmProgress::btnCancelMouseEnter() { GetApplication().SetCursor(crDefault); }

void TfrmProgress::btnCancelMouseLeave() { GetApplication().SetCursor(crHourGlass); }

}  // namespace installer

#pragma once
// TfrmProgress: the borderless window that shows the current task while a long engine request runs.
// The install sequence makes one per use, sets it as the current progress window (frmProgress),
// shows it without making it modal and frees it when the step ends; the session's progress handler
// moves its bar. While the rest of the program shows the hour-glass, the Cancel button shows the
// arrow under the mouse so that it can be seen to be clickable.

#include "platform/forms/forms.h"

namespace installer {

class TfrmProgress : public platform::forms::TForm {
 public:
  explicit TfrmProgress(platform::forms::TApplication& Application);

  platform::forms::TLabel lblTask;
  platform::forms::TProgressBar ProgressBar;
  platform::forms::TLabel lblDetail;
  platform::forms::TBitBtn btnCancel;

  void btnCancelClick();
  void btnCancelMouseEnter();
  void btnCancelMouseLeave();
};

// The current progress window, or nullptr while none exists (not owning).
extern TfrmProgress* frmProgress;

}  // namespace installer

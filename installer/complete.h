#pragma once
// TfrmComplete: the dialog that ends the installation. Shown modally; "Run Now" gives the modal
// result OK (start the product), "Run Later", Esc and closing the window give Cancel.

#include "platform/forms/forms.h"

namespace installer {

class TfrmComplete : public platform::forms::TForm {
 public:
  explicit TfrmComplete(platform::forms::TApplication& Application);

  platform::forms::TPanel Panel2;
  platform::forms::TMemo Memo1;
  platform::forms::TBitBtn btnRunNow;
  platform::forms::TBitBtn btnRunLater;
};

// The completion dialog while it exists, or nullptr (not owning).
extern TfrmComplete* frmComplete;

}  // namespace installer

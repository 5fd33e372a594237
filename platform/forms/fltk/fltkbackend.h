#pragma once
// The FLTK 1.3 back end of the forms layer. Each form becomes a double-buffered window whose widgets
// mirror the form's controls (panel: group, label: box, edit: input, memo: text editor, button,
// progress bar). Fonts map to Helvetica at the point size on a 96-dpi screen.
//
// The user actions of TFormsBackend are carried out as synthetic FLTK events dispatched through
// FLTK's own event handling (mouse push and release at the button's centre, key presses, the window
// manager's close request), so that a driven program takes the same paths as a real user's.

#include <memory>

#include "platform/forms/formsbackend.h"

namespace platform::forms {

// Opens the display named by DISPLAY; raises std::runtime_error when it cannot be opened.
std::unique_ptr<TFormsBackend> CreateFltkBackend();

}  // namespace platform::forms

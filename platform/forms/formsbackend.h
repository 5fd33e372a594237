#pragma once
// What a back end of the forms layer provides: on-screen peers of forms, the message loops, the
// cursor, the folder chooser, timers, and the user's actions (click, key, typing, close, mouse),
// which tests and the UI script use to drive the program as a user would.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/forms/forms.h"

namespace platform::forms {

// A form's window in the back end. The form tells it about every property change of itself or one
// of its controls, and about controls that go away.
class TFormPeer {
 public:
  virtual ~TFormPeer() = default;
  virtual void ControlChanged(TControl& Control) = 0;
  virtual void ControlDestroyed(TControl& Control) = 0;
  virtual void Show(bool Modal) = 0;
  virtual void Hide() = 0;
  // The window is really on screen (mapped), not only asked to be.
  virtual bool IsShowing() const = 0;
};

class TFormsBackend {
 public:
  virtual ~TFormsBackend() = default;

  virtual std::unique_ptr<TFormPeer> CreatePeer(TForm& Form) = 0;
  // Processes events until Form's modal result is set or the application is terminated.
  virtual void RunModal(TForm& Form) = 0;
  // Processes events until the main form is hidden or the application is terminated.
  virtual void RunMainLoop(TApplication& Application) = 0;
  // Processes the events that are pending now, without waiting.
  virtual void ProcessMessages() = 0;
  virtual void SetCursor(TCursor Cursor) = 0;
  virtual void SetTitle(const std::string& Title) = 0;
  // Lets the user pick a folder (a new name may be typed); nullopt when cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& Title, const std::string& Start) = 0;
  // Runs Action once, about Seconds from now, from the message loop.
  virtual void AddTimeout(double Seconds, std::function<void()> Action) = 0;
  // Runs Action once, soon, from the message loop. The one call that any thread may make.
  virtual void Post(std::function<void()> Action) = 0;

  // The user's actions.
  virtual void UserClick(TButton& Button) = 0;
  virtual void UserKey(TForm& Form, TKey Key) = 0;
  virtual void UserSetText(TEdit& Edit, const std::string& Text) = 0;
  virtual void UserClose(TForm& Form) = 0;
  virtual void UserMouseEnter(TButton& Button) = 0;
  virtual void UserMouseLeave(TButton& Button) = 0;
  virtual void UserSelectTab(TTabControl& Tabs, int32_t Index) = 0;
};

}  // namespace platform::forms

/*
 * Simulates a display in memory: a peer only remembers whether its form is shown, and the loops
 * drain queues instead of waiting for events. RunModal and RunMainLoop both advance through
 * RunOneTimeout, which runs the posted actions if there are any and otherwise a single timeout, so
 * the loop condition is checked again after each step. FPosted alone is behind a mutex; the other
 * queues and the modal stack are unguarded and have to stay on the thread that runs the loops.
 */
#include "platform/forms/headless.h"

#include <stdexcept>

namespace platform::forms {

namespace {

class THeadlessPeer final : public TFormPeer {
 public:
  void ControlChanged(TControl&) override {}
  void ControlDestroyed(TControl&) override {}
  void Show(bool) override { FShowing = true; }
  void Hide() override { FShowing = false; }
  bool IsShowing() const override { return FShowing; }

 private:
  bool FShowing = false;
};

bool VisibleUpToForm(const TControl& control) {
  for (const TControl* c = &control; c; c = c->GetParent())
    if (!c->GetVisible() || !c->GetEnabled()) return false;
  return true;
}

}  // namespace

void THeadlessBackend::AnswerNextModal(const std::string& ButtonName) {
  // The name is captured by copy because the handler runs later, inside RunModal. A component name
  // wins over a caption; among several buttons with that caption, the last in GetControls is
  // pressed.
  OnNextModal([this, ButtonName](TForm& form) {
    TControl* control = form.FindControl(ButtonName);
    auto* button = dynamic_cast<TButton*>(control);
    if (!button)
      for (TControl* child : form.GetControls())
        if (auto* b = dynamic_cast<TButton*>(child); b && b->GetCaption() == ButtonName) button = b;
    if (!button) throw std::logic_error("Modal form \"" + form.GetCaption() + "\" has no button " + ButtonName);
    UserClick(*button);
  });
}

std::unique_ptr<TFormPeer> THeadlessBackend::CreatePeer(TForm&) { return std::make_unique<THeadlessPeer>(); }

bool THeadlessBackend::RunPosted() {
  std::deque<std::function<void()>> posted;
  {
    std::lock_guard<std::mutex> guard(FPostedLock);
    // Swapping the queue out lets the actions run without the lock, so one of them may call Post
    // without a deadlock; what it posts waits for the next call.
    posted.swap(FPosted);
  }
  for (auto& action : posted) action();
  return !posted.empty();
}

void THeadlessBackend::Post(std::function<void()> Action) {
  std::lock_guard<std::mutex> guard(FPostedLock);
  FPosted.push_back(std::move(Action));
}

void THeadlessBackend::ProcessMessages() { RunPosted(); }

bool THeadlessBackend::RunOneTimeout() {
  if (RunPosted()) return true;
  if (FTimeouts.empty()) return false;
  // Taken off the queue before it runs, because the action may open a modal form whose loop comes
  // back here and would find the same entry again.
  std::function<void()> action = std::move(FTimeouts.front());
  FTimeouts.pop_front();
  action();
  return true;
}

void THeadlessBackend::RunModal(TForm& Form) {
  TShownModal shown{Form.GetName(), Form.GetCaption(), {}};
  if (auto* message = dynamic_cast<TMessageForm*>(&Form)) shown.Text = message->Message.GetCaption();
  FShownModals.push_back(shown);
  // Must precede the handler: Reachable lets only the topmost modal form react, so the handler's
  // click would otherwise be dropped. Pop takes the form off again even when the handler or the
  // loop throws.
  FModalStack.push_back(&Form);
  struct Pop {
    std::vector<TForm*>& stack;
    ~Pop() { stack.pop_back(); }
  } pop{FModalStack};

  if (!FModalHandlers.empty()) {
    // Removed before the call, so that a second modal form opened by the handler gets the next
    // queued handler.
    TModalHandler handler = std::move(FModalHandlers.front());
    FModalHandlers.pop_front();
    handler(Form);
  }
  while (Form.GetModalResult() == mrNone && !Form.GetApplication().GetTerminated())
    if (!RunOneTimeout())
      throw std::logic_error("Modal form \"" + Form.GetCaption() + "\" is waiting for an answer that nothing gives" +
                             (shown.Text.empty() ? std::string() : ": " + shown.Text));
}

void THeadlessBackend::RunMainLoop(TApplication& Application) {
  while (!Application.GetTerminated() && Application.GetMainForm() && Application.GetMainForm()->GetVisible())
    if (!RunOneTimeout()) return;
}

std::optional<std::string> THeadlessBackend::ChooseFolder(const std::string& Title, const std::string& Start) {
  if (FFolderHandlers.empty())
    throw std::logic_error("A folder dialog (" + Title + ") is waiting for an answer that nothing gives");
  TFolderHandler handler = std::move(FFolderHandlers.front());
  FFolderHandlers.pop_front();
  return handler(Title, Start);
}

// The delay is ignored: a timeout of 5 seconds added before one of 1 second runs first.
void THeadlessBackend::AddTimeout(double, std::function<void()> Action) { FTimeouts.push_back(std::move(Action)); }

bool THeadlessBackend::Reachable(TControl& Control) const {
  TForm* form = Control.GetForm();
  if (!form || !VisibleUpToForm(Control)) return false;
  return FModalStack.empty() || FModalStack.back() == form;
}

void THeadlessBackend::UserClick(TButton& Button) {
  if (Reachable(Button)) Button.Click();
}

void THeadlessBackend::UserKey(TForm& Form, TKey Key) {
  if (Reachable(Form)) Form.PressKey(Key);
}

void THeadlessBackend::UserSetText(TEdit& Edit, const std::string& Text) {
  if (Reachable(Edit)) Edit.UserChangedText(Text);
}

void THeadlessBackend::UserClose(TForm& Form) {
  if (Reachable(Form)) Form.Close();
}

void THeadlessBackend::UserSelectTab(TTabControl& Tabs, int32_t Index) {
  if (Reachable(Tabs)) Tabs.UserSelect(Index);
}

void THeadlessBackend::UserMouseEnter(TButton& Button) {
  if (VisibleUpToForm(Button)) Button.MouseEnter();
}

void THeadlessBackend::UserMouseLeave(TButton& Button) {
  if (VisibleUpToForm(Button)) Button.MouseLeave();
}

}  // namespace platform::forms

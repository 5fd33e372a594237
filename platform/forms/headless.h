#pragma once
// The headless back end of the forms layer: nothing is drawn; tests drive the forms through the
// user actions of TFormsBackend and answer modal forms and folder dialogs with handlers they queue.
//
// Modal loops: when a form starts its modal loop, the next queued modal handler runs with it (it
// usually presses a button); when none is queued, pending timeouts run in order (virtual time: no
// waiting). A modal form that is still unanswered when nothing is left raises std::logic_error, so a
// test never hangs on a dialog it did not expect.

#include <deque>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/formsbackend.h"

namespace platform::forms {

class THeadlessBackend final : public TFormsBackend {
 public:
  // What a modal form showed: its name, caption and, for a message dialog, the message text.
  struct TShownModal {
    std::string Name;
    std::string Caption;
    std::string Text;
  };
  using TModalHandler = std::function<void(TForm&)>;
  using TFolderHandler = std::function<std::optional<std::string>(const std::string& Title, const std::string& Start)>;

  // Queues the handler of the next modal form.
  void OnNextModal(TModalHandler Handler) { FModalHandlers.push_back(std::move(Handler)); }
  // Queues a handler that presses the button of that name (or caption) in the next modal form.
  void AnswerNextModal(const std::string& ButtonName);
  // Queues the handler of the next folder dialog.
  void OnNextFolderDialog(TFolderHandler Handler) { FFolderHandlers.push_back(std::move(Handler)); }

  const std::vector<TShownModal>& GetShownModals() const { return FShownModals; }
  size_t PendingModalHandlers() const { return FModalHandlers.size(); }
  TCursor GetCursor() const { return FCursor; }
  const std::string& GetTitle() const { return FTitle; }

  std::unique_ptr<TFormPeer> CreatePeer(TForm& Form) override;
  void RunModal(TForm& Form) override;
  void RunMainLoop(TApplication& Application) override;
  void ProcessMessages() override;
  void SetCursor(TCursor Cursor) override { FCursor = Cursor; }
  void SetTitle(const std::string& Title) override { FTitle = Title; }
  std::optional<std::string> ChooseFolder(const std::string& Title, const std::string& Start) override;
  void AddTimeout(double Seconds, std::function<void()> Action) override;
  // Posted actions run before any timeout, from ProcessMessages and the loops.
  void Post(std::function<void()> Action) override;

  // The user's actions reach only visible, enabled controls of visible forms; a form below a
  // modal one does not react (as on screen).
  void UserClick(TButton& Button) override;
  void UserKey(TForm& Form, TKey Key) override;
  void UserSetText(TEdit& Edit, const std::string& Text) override;
  void UserClose(TForm& Form) override;
  void UserMouseEnter(TButton& Button) override;
  void UserMouseLeave(TButton& Button) override;
  void UserSelectTab(TTabControl& Tabs, int32_t Index) override;

 private:
  bool Reachable(TControl& Control) const;
  bool RunOneTimeout();
  bool RunPosted();

  std::deque<TModalHandler> FModalHandlers;
  std::deque<TFolderHandler> FFolderHandlers;
  std::vector<TShownModal> FShownModals;
  std::deque<std::function<void()>> FTimeouts;
  std::mutex FPostedLock;
  std::deque<std::function<void()>> FPosted;  // guarded by FPostedLock
  std::vector<TForm*> FModalStack;
  TCursor FCursor = crDefault;
  std::string FTitle;
};

}  // namespace platform::forms

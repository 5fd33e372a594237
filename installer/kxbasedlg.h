#pragma once
// The base of the installer's dialog components: a non-visual component that shows a dialog when
// executed and fires OnShow before and OnClose after it.

#include <functional>
#include <string>

#include "platform/forms/forms.h"

namespace installer {

class TKxCommonDialog {
 public:
  explicit TKxCommonDialog(platform::forms::TApplication& Application) : FApplication(Application) {}
  virtual ~TKxCommonDialog() = default;

  // Shows the dialog; ParentWnd is the window it belongs to (may be none). True when confirmed.
  virtual bool Execute(platform::forms::TForm* ParentWnd) = 0;
  bool Execute() { return Execute(nullptr); }

  const std::string& GetAboutKXCL() const { return FAboutKXCL; }
  void SetAboutKXCL(std::string Value) { FAboutKXCL = std::move(Value); }

  std::function<void()> OnShow;
  std::function<void()> OnClose;

 protected:
  platform::forms::TApplication& FApplication;

 private:
  std::string FAboutKXCL;
};

}  // namespace installer

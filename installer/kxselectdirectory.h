#pragma once
// TKxSelectDirectory: the folder-picker component. With ClassicDialog it shows the classic folder
// dialog on InitialDir with Options; otherwise the shell's folder browser captioned Title and rooted
// at InitialDir ("/" when empty). The chosen folder is then in Directory.

#include <cstdint>
#include <string>

#include "installer/kxbasedlg.h"

namespace installer {

class TKxSelectDirectory : public TKxCommonDialog {
 public:
  explicit TKxSelectDirectory(platform::forms::TApplication& Application);

  bool Execute(platform::forms::TForm* ParentWnd) override;
  using TKxCommonDialog::Execute;

  const std::string& GetDirectory() const { return FDirectory; }
  int32_t GetHelpContext() const { return FHelpContext; }
  void SetHelpContext(int32_t Value) { FHelpContext = Value; }
  const std::string& GetInitialDir() const { return FInitialDir; }
  void SetInitialDir(std::string Value) { FInitialDir = std::move(Value); }
  bool GetClassicDialog() const { return FClassicDialog; }
  void SetClassicDialog(bool Value) { FClassicDialog = Value; }
  platform::forms::TSelectDirOpts GetOptions() const { return FOptions; }
  void SetOptions(platform::forms::TSelectDirOpts Value) { FOptions = Value; }
  const std::string& GetTitle() const { return FTitle; }
  void SetTitle(std::string Value) { FTitle = std::move(Value); }

 private:
  std::string FDirectory;
  int32_t FHelpContext = 0;
  std::string FInitialDir;
  bool FClassicDialog = true;
  platform::forms::TSelectDirOpts FOptions =
      platform::forms::sdAllowCreate | platform::forms::sdPerformCreate | platform::forms::sdPrompt;
  std::string FTitle;
};

}  // namespace installer

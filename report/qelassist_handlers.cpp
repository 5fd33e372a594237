// The page handlers of the contact and screenshot pages, and the mail address check.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/process_launch.h"
#include "report/qelassist.h"
#include "report/qelexception.h"
#include "report/qelprocess.h"

namespace qel {

namespace {

constexpr char16_t kContactKey[] = u"Software\\Vorhal\\ContactForm";

// A sender text goes into mail headers: line breaks and other control characters become blanks.
WStr HeaderSafe(const WStr& Text) {
  WStr out = Text;
  for (char16_t& c : out)
    if (c < u' ' || c == 0x7F) c = u' ';
  return out;
}

}  // namespace

// ---- the mail address check ----

bool IsValidMailAddress(const WStr& Text) {
  if (Text.empty() || Text.front() <= u' ' || Text.back() <= u' ') return false;
  // An "@" past the first character with a "." somewhere after it.
  const size_t at = Text.find(u'@', 1);
  if (at == WStr::npos || Text.find(u'.', at + 1) == WStr::npos) return false;
  if (Text.front() == u'.' || Text.back() == u'.') return false;
  const size_t lastAt = Text.rfind(u'@');
  if (lastAt >= 1 && lastAt + 1 < Text.size() && Text[lastAt + 1] == u'.') return false;
  // What is left after the allowed name characters and the dots must be exactly one "@".
  auto allowed = [](char16_t c) {
    return c == u'\'' || c == u'+' || c == u'-' || c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
           (c >= u'A' && c <= u'Z');
  };
  WStr rest;
  size_t names = 0, dots = 0;
  for (char16_t c : Text) {
    if (allowed(c)) ++names;
    else if (c == u'.') ++dots;
    else rest.push_back(c);
  }
  return names > 0 && dots > 0 && rest == u"@";
}

// ---- contact page ----

void HandleContactForm(TNVForm& Form, TNVAction Action, TNVItem* Item, TIQESettings* Exception) {
  switch (Action) {
    case nvaFormCreate: {
      const WStr name = ReadRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberName");
      const WStr email = ReadRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberEmail");
      if (name.empty() && email.empty()) break;
      if (TNVEdit* edit = Form.EditNamed(u"NameEdit")) edit->ChangeText(name);
      if (TNVEdit* edit = Form.EditNamed(u"EmailEdit")) edit->ChangeText(email);
      if (TNVCheckBox* box = Form.CheckBoxNamed(u"MemCheck")) box->ChangeChecked(true);
      Form.UpdateContinueButton();
      if (Form.ContinueNavButton()->WindowEnabled()) Form.ChangeActiveControl(Form.ContinueNavButton()->ItemName());
      break;
    }
    case nvaItemEvent:
      if (Item != nullptr && Item->ItemName() == u"EmailEdit" && Item->Kind() == TNVItem::TKind::Edit) {
        auto* edit = static_cast<TNVEdit*>(Item);
        edit->ChangeValid(IsValidMailAddress(edit->Text()));
      }
      break;
    case nvaFormClose: {
      if (Form.Outcome() != nvmOk) break;
      TNVEdit* nameEdit = Form.EditNamed(u"NameEdit");
      TNVEdit* emailEdit = Form.EditNamed(u"EmailEdit");
      const WStr name = nameEdit != nullptr ? nameEdit->Text() : WStr();
      const WStr email = emailEdit != nullptr ? emailEdit->Text() : WStr();
      if (TNVCheckBox* box = Form.CheckBoxNamed(u"MemCheck")) {
        // The user store is a file of the user's own, readable by nobody else.
        if (box->Checked()) {
          WriteRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberName", name);
          WriteRegistryString(TRegistryRoot::CurrentUser, kContactKey, u"RememberEmail", email);
        } else {
          DeleteRegistryValue(TRegistryRoot::CurrentUser, kContactKey, u"RememberName");
          DeleteRegistryValue(TRegistryRoot::CurrentUser, kContactKey, u"RememberEmail");
        }
      }
      if (Exception != nullptr) {
        if (!name.empty()) Exception->SetMailFrom(HeaderSafe(name) + u" <" + HeaderSafe(email) + u">");
        else if (!email.empty()) Exception->SetMailFrom(HeaderSafe(email));
      }
      break;
    }
    case nvaFormShow: break;
  }
}

// ---- image editor ----

namespace {

std::mutex gEditorLock;
std::vector<std::string> gEditorCommand{"xdg-open"};  // guarded by gEditorLock

}  // namespace

void SetImageEditorCommand(std::vector<std::string> Command) {
  std::lock_guard<std::mutex> guard(gEditorLock);
  gEditorCommand = Command.empty() ? std::vector<std::string>{"xdg-open"} : std::move(Command);
}

int32_t OpenImageEditor(const std::string& File) {
  std::vector<std::string> args;
  {
    std::lock_guard<std::mutex> guard(gEditorLock);
    args = gEditorCommand;
  }
  args.push_back(File);
  return platform::SpawnProgram(args);
}

// ---- screenshot page ----

namespace {

// The editing state of a screenshot page, from the first click on the image to the page's close.
struct TScreenshotEdit {
  int64_t FileTime = 0;  // last write of the temporary file, in nanoseconds
  pid_t Process = 0;     // the editor, 0 when none runs
  std::string File;
};

std::mutex gStatesLock;
std::map<const TNVForm*, std::unique_ptr<TScreenshotEdit>> gStates;  // guarded by gStatesLock

// The last write time; 0 for a file that does not exist.
int64_t FileTime(const std::string& File) {
  struct stat st {};
  if (stat(File.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void ReapInBackground(pid_t Process) {
  // The editor keeps running after the page; a thread waits for it so it leaves no zombie.
  std::thread([Process] { waitpid(Process, nullptr, 0); }).detach();
}

}  // namespace

void HandleScreenshotForm(TNVForm& Form, TNVAction Action, TNVItem* Item, TIQESettings* Exception) {
  auto* exc = dynamic_cast<TIQEException*>(Exception);
  if (exc == nullptr) return;
  TNVImage* image = Form.ImageNamed(u"ScrShotImg");
  auto* state = static_cast<TScreenshotEdit*>(Form.Data());
  switch (Action) {
    case nvaFormCreate:
      if (image != nullptr) image->ChangeBitmap(exc->GetScreenShot());
      if (TNVCheckBox* box = Form.CheckBoxNamed(u"AttachCheck")) box->ChangeChecked(exc->GetAppendScreenShot());
      break;
    case nvaItemEvent:
      if (Item != nullptr) {
        if (Item->Kind() != TNVItem::TKind::Image || !static_cast<TNVImage*>(Item)->Bitmap()) break;
        if (state == nullptr) {
          std::shared_ptr<INVBitmap> shot = exc->GetScreenShot();
          const WStr folder = GetReportTempFolder();  // a private folder (mode 0700)
          if (!shot || folder.empty()) break;
          const std::string file = WideStrToUtf8(folder) + "/screenShot.bmp";
          if (!shot->SaveBmp(Utf8ToWideStr(file))) break;
          chmod(file.c_str(), 0600);
          auto made = std::make_unique<TScreenshotEdit>();
          made->File = file;
          made->FileTime = FileTime(file);
          state = made.get();
          {
            std::lock_guard<std::mutex> guard(gStatesLock);
            gStates[&Form] = std::move(made);
          }
          Form.ChangeData(state);
        }
        if (state->Process != 0 && waitpid(state->Process, nullptr, WNOHANG) == state->Process) state->Process = 0;
        if (state->Process == 0) {
          const int32_t pid = OpenImageEditor(state->File);
          if (pid > 0) state->Process = pid;
          // else: no editor could be started; the page stays as it is.
        }
      } else if (state != nullptr) {
        const int64_t time = FileTime(state->File);
        if (time != state->FileTime) {
          // A file the editor is still writing does not load: the next tick tries again.
          if (std::shared_ptr<INVBitmap> loaded = LoadBitmapFile(Utf8ToWideStr(state->File))) {
            state->FileTime = time;
            exc->SetScreenShot(loaded);
            if (image != nullptr) image->ChangeBitmap(exc->GetScreenShot());
          }
        }
      }
      break;
    case nvaFormClose: {
      if (state != nullptr) {
        Form.ChangeData(nullptr);
        std::unique_ptr<TScreenshotEdit> owned;
        {
          std::lock_guard<std::mutex> guard(gStatesLock);
          auto it = gStates.find(&Form);
          if (it != gStates.end()) {
            owned = std::move(it->second);
            gStates.erase(it);
          }
        }
        if (owned) {
          if (owned->Process != 0) ReapInBackground(owned->Process);
          unlink(owned->File.c_str());
        }
      }
      if (TNVCheckBox* box = Form.CheckBoxNamed(u"AttachCheck")) exc->SetAppendScreenShot(box->Checked());
      break;
    }
    case nvaFormShow: break;
  }
}

}  // namespace qel

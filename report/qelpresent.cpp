/*
 * Shows an exception in the way the program kind and the settings ask for, and runs the automatic
 * send, save and clipboard steps. PresentException picks a dialog, an assistant, an HTML page or
 * plain console text. AutoActionsCallback acts once a report is complete, and FinishAutoActions
 * makes the last save and can wait for a running send. The two install functions place these
 * routines in the hooks. The page builder, console writer and CGI flag are shared under one mutex.
 */
#include "report/qelpresent.h"

#include <cstdio>
#include <mutex>

#include "platform/utf16.h"
#include "report/qelassist.h"
#include "report/qelcentral.h"
#include "report/qeldialog.h"
#include "report/qelhandlers.h"
#include "report/qelprocess.h"
#include "report/qelsave.h"
#include "report/qelsend.h"

namespace qel {

namespace {

std::mutex gPresentLock;
TErrorPageBuilder gPageBuilder;                          // guarded by gPresentLock
std::function<void(const std::string&)> gConsoleWriter;  // guarded by gPresentLock
bool gCgiProgram = false;                                // guarded by gPresentLock

void WriteConsoleLine(const WStr& Text) {
  // The writer is copied under the lock and called outside it, so it may call SetConsoleWriter
  // without a deadlock and a slow one holds nobody up.
  std::function<void(const std::string&)> writer;
  {
    std::lock_guard<std::mutex> guard(gPresentLock);
    writer = gConsoleWriter;
  }
  const std::string line = platform::ToUtf8(Text) + "\n";
  if (writer) {
    writer(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

// Console lines end with "\n" only.
WStr ConsoleText(WStr Text) {
  ReplaceStrW(Text, u"\r\n", u"\n", true);
  return Text;
}

}  // namespace

void SetErrorPageBuilder(TErrorPageBuilder Builder) {
  std::lock_guard<std::mutex> guard(gPresentLock);
  gPageBuilder = std::move(Builder);
}

TErrorPageBuilder ErrorPageBuilder() {
  std::lock_guard<std::mutex> guard(gPresentLock);
  // An empty builder means the built-in page, so setting an empty one brings that back.
  return gPageBuilder ? gPageBuilder : TErrorPageBuilder(&BuildErrorPage);
}

void SetCgiProgram(bool On) {
  std::lock_guard<std::mutex> guard(gPresentLock);
  gCgiProgram = On;
}

bool CgiProgram() {
  std::lock_guard<std::mutex> guard(gPresentLock);
  return gCgiProgram;
}

void SetConsoleWriter(std::function<void(const std::string& Text)> Writer) {
  std::lock_guard<std::mutex> guard(gPresentLock);
  gConsoleWriter = std::move(Writer);
}

// Works in one pass over the source, so the ampersand of an entity it has just written is not
// escaped again.
WStr HtmlEscape(const WStr& Text) {
  WStr out;
  out.reserve(Text.size());
  for (const char16_t c : Text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

WStr BuildErrorPage(const WStr& Report, IQESettings& Settings) {
  const bool autoShow = Settings.GetAutoShowBugReport();
  const bool showButton = Settings.GetShowBtnVisible();
  // The report reaches the page only when remote viewers may read it.
  bool remoteMayRead = false;
  // Settings that do not offer IQESettingsEx leave this false, so the report stays out of the
  // page.
  if (auto* ex = dynamic_cast<IQESettingsEx*>(&Settings)) remoteMayRead = ex->GetPropBool("WebShowBugRep");

  WStr message = Settings.GetExceptMsg();
  ExpandReportVariables(Settings.Module(), message, ReportHeaderValue(Report, u"exception class"),
                        ReportSectionText(Report, u"error details"), u"", ReportHeaderValue(Report, u"exception message"));
  // Line breaks, written as "%LF%" or already expanded, become "<br>" + CR LF.
  message = HtmlEscape(message);
  // Folding CR LF to LF first gives one break for each line end, whichever form it had.
  ReplaceStrW(message, u"\r\n", u"\n", true);
  ReplaceStrW(message, u"%LF%", u"\n", true);
  ReplaceStrW(message, u"\n", u"<br>\r\n", true);

  WStr page = u"<html><head><title>" + HtmlEscape(Settings.GetTitleBar()) + u"</title></head><body>\r\n";
  page += u"<table border=\"0\" width=\"100%\" height=\"100%\">\r\n";
  page += u"<tr><td colspan=4 style=\"height:2pt;\"></td></tr>\r\n";
  page += u"<tr><td colspan=4 valign=\"top\"><p style=\"font-family:Tahoma,'MS Sans Serif';font-size:13pt;margin-left:4px;\">" +
          message + u"</p></td></tr>\r\n";
  page += u"<tr><td colspan=4 style=\"height:8pt;\"></td></tr>\r\n";
  const WStr continueText = Settings.GetContinueBtnVisible() ? Settings.GetContinueBtnCaption() : WStr(u"continue application");
  page += u"<tr><td><button onClick=\"history.back();\" style=\"height:19.5pt;\">&nbsp;" + HtmlEscape(continueText) +
          u"&nbsp;</button></td>\r\n<td><p>&nbsp;&nbsp;</p></td>\r\n<td>";
  // The button is offered only when the report is in the page but starts hidden; otherwise a blank
  // keeps the cell filled.
  if (autoShow || !showButton || !remoteMayRead)
    page += u"&nbsp;";
  else
    page += u"<button onClick=\"document.getElementById('bugReport').style.visibility='visible';this.style.visibility='hidden';\" "
            u"style=\"height:19.5pt;\">&nbsp;" +
            HtmlEscape(Settings.GetShowBtnCaption()) + u"&nbsp;</button>";
  page += u"</td>\r\n<td width=\"100%\"></td></tr>\r\n<tr><td colspan=4 style=\"height:8pt;\"></td></tr>\r\n";
  page += u"<tr><td colspan=4 height=\"100%\">\r\n";
  page += u"<textarea id=\"bugReport\" readonly cols=\"80\" rows=\"20\" style=\"width:100%;height:100%;";
  if (!autoShow) page += u"visibility:hidden;";
  page += u"\">\r\n";
  // The hidden style merely hides text that is already in the page, so remoteMayRead decides here
  // whether it is sent at all.
  if (remoteMayRead) page += HtmlEscape(Report);
  page += u"</textarea></td></tr></table></body></html>";
  return page;
}

void ShowExceptionBox(TIQEException& Exception, TQEShowSetting ShowSetting, bool WithSound) {
  bool reshow = false;
  {
    // This block ends before a second box is opened, so the first box and its reference to the
    // exception are gone by then.
    TExceptionBox::TOptions options;
    options.Simple = ShowSetting != ssFullBox;
    options.Details = ShowSetting == ssDetailBox;
    options.Beep = WithSound;
    // The box needs shared ownership; an exception that no shared_ptr owns is not shown.
    const std::shared_ptr<TIQEException> self = Exception.weak_from_this().lock();
    if (!self) return;
    TExceptionBox box(self, options);
    box.Execute();
    reshow = box.Reshow() && (ShowSetting == ssFullBox || ShowSetting == ssDetailBox);
  }
  if (reshow) {
    // The automatic continue, restart and close settings are switched off before the full box
    // opens again, this time without sound and with the report asked for.
    Exception.SetAutoShowBugReport(true);
    Exception.SetAutoContinue(false);
    Exception.SetAutoRestart(0);
    Exception.SetAutoClose(0);
    ShowExceptionBox(Exception, ssFullBox, false);
  }
}

void PresentException(TIQEException& Exception) {
  const bool console = CentralHooks().ProgramKind == TProgramKind::Console;
  if (!console) {
    switch (Exception.GetShowSetting()) {
      case ssAssistant: {
        const std::shared_ptr<INVAssistant> assistant = Exception.GetAssistant(Exception.GetShowAssistant());
        auto* nv = dynamic_cast<TNVAssistant*>(assistant.get());
        // The cast also fails for a null assistant; both cases fall back to the full box.
        if (nv == nullptr) {
          ShowExceptionBox(Exception, ssFullBox, true);
          break;
        }
        // Input goes into the report only on nvmOk, but the form cache is filled whichever way the
        // dialog ended.
        if (nv->RunModal(nullptr) == nvmOk) nv->WriteToReport(Exception);
        Exception.FillFormCache(*assistant);
        break;
      }
      case ssFullBox:
      case ssDetailBox:
      case ssSimpleBox: ShowExceptionBox(Exception, Exception.GetShowSetting(), true); break;
      case ssNothing: break;
    }
    return;
  }
  if (CgiProgram()) {
    const WStr page = ErrorPageBuilder()(Exception.GetBugReport(true), Exception);
    // The empty line ends the HTTP header; without it the page would be read as header fields.
    WriteConsoleLine(u"Content-Type: text/html\r\n\r\n" + page);
    return;
  }
  WStr message = Exception.GetExceptType() == etFrozen ? Exception.GetFrozenMsg() : Exception.GetExceptMsg();
  ExpandReportVariables(Exception.Module(), message, Exception.GetExceptClass(), u"", u"", Exception.GetExceptMessage());
  WriteConsoleLine(ConsoleText(message));
  if (Exception.GetAutoShowBugReport() || Exception.GetShowBtnVisible()) {
    Exception.SetShowPleaseWaitBox(false);
    WriteConsoleLine(u"");
    WriteConsoleLine(ConsoleText(Exception.GetBugReport(true)));
  }
}

void AutoActionsCallback(bool Complete, const WStr& BugReport, TIQEException& Exception) {
  // FirstCompleteCallback is asked only for complete reports, so calls with a partial one never
  // reach it.
  if (!Complete || !Exception.FirstCompleteCallback()) return;
  if (Exception.GetAutoSend() && !BugReport.empty() && !Exception.NotifyAction(eaSendBugReport)) {
    std::shared_ptr<INVBitmap> shot = Exception.GetAppendScreenShot() ? Exception.GetScreenShot() : nullptr;
    Exception.SetSendThread(nullptr);
    if (const std::shared_ptr<TIQEException> self = Exception.weak_from_this().lock()) {
      std::unique_ptr<TSendThread> thread;
      DeliverBugReport(BugReport, shot, nullptr, true, true, self, false, &thread);
      // The exception owns the thread from here, so FinishAutoActions can take it and wait.
      if (thread) Exception.SetSendThread(std::move(thread));
    }
    Exception.NotifyAction(eaSendBugReport3);
  }
  if (!Exception.GetAutoClipboard()) Exception.UnregisterBugReportCallback(&AutoActionsCallback);
  else CopyTextToClipboard(BugReport);
}

void RunAutoSave(TIQEException& Exception, bool FinalCall) {
  if (!Exception.GetAutoSave()) return;
  // With this setting only the final call saves, and only if no mail was sent; FirstAutoSave is
  // asked afterwards, so an early call does not get that far.
  if (Exception.GetAutoSaveIfNotSent() && (!FinalCall || Exception.GetMailWasSent())) return;
  if (!Exception.FirstAutoSave()) return;
  const WStr report = Exception.GetBugReport(true);
  if (report.empty()) return;
  if (Exception.NotifyAction(eaSaveBugReport)) return;
  SaveBugReportFile(u"", report, nullptr, true, Exception);
  Exception.NotifyAction(eaSaveBugReport3);
}

void FinishAutoActions(TIQEException& Exception, bool WaitForSend) {
  if (Exception.CriticalBugReportCallbackExists() || (HasCompletePhaseHandler() && Exception.GetCallHandlers()))
    Exception.CompleteBugReport();
  RunAutoSave(Exception, true);
  // Taking the thread moves it out of the exception, and it is destroyed here after the wait.
  // Without WaitForSend it stays where it is.
  if (WaitForSend)
    if (std::unique_ptr<TSendThread> thread = Exception.TakeSendThread()) thread->Wait();
}

void InstallExceptionPresentation() {
  // Starting from the current hooks keeps those already set; only one member is replaced.
  TExceptionHooks hooks = ExceptionHooks();
  hooks.PresentException = [](TIQEException& Exception) { PresentException(Exception); };
  SetExceptionHooks(std::move(hooks));
}

void InstallAutoActions() {
  TExceptionHooks hooks = ExceptionHooks();
  hooks.FinishAutoActions = [](TIQEException& Exception, bool Wait) { FinishAutoActions(Exception, Wait); };
  SetExceptionHooks(std::move(hooks));
  TCentralHooks central = CentralHooks();
  central.AutoActionsCallback = &AutoActionsCallback;
  SetCentralHooks(central);
}

}  // namespace qel

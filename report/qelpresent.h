#pragma once
// Presenting an exception and the automatic actions around it.
//
// Presentation by the exception's show setting: the full, detailed or simple exception dialog, an
// assistant (the full dialog when it does not exist), or nothing. A console program writes the
// message line (and, when the report is to be shown, an empty line and the report) to its standard
// output; a CGI program writes an HTML page there.
//
// The HTML page is read by whoever called the web program, usually someone on another machine. So
// every text in it is escaped for HTML, and the report goes into the page only when the settings let
// remote viewers see it ("WebShowBugRep"); otherwise the page holds the message alone.
//
// Automatic actions: send and clipboard when the report is first complete (AutoActionsCallback),
// save at the end (RunAutoSave), and FinishAutoActions, which completes the report, saves and waits
// for a background send before the program is closed or restarted.

#include <functional>
#include <string>

#include "report/qelexception.h"
#include "report/qelsettings.h"
#include "report/qelstrings.h"

namespace qel {

// The page builder: (report, settings) -> page; BuildErrorPage unless replaced.
using TErrorPageBuilder = std::function<WStr(const WStr& Report, IQESettings& Settings)>;
void SetErrorPageBuilder(TErrorPageBuilder Builder);
TErrorPageBuilder ErrorPageBuilder();
WStr BuildErrorPage(const WStr& Report, IQESettings& Settings);
// Text with &, <, >, " and ' as HTML entities.
WStr HtmlEscape(const WStr& Text);

// Whether the program is a CGI program (its page goes to standard output); off by default.
void SetCgiProgram(bool On);
bool CgiProgram();
// Where console and CGI output goes (UTF-8, one call per line with its "\n"); standard output by default.
void SetConsoleWriter(std::function<void(const std::string& Text)> Writer);

void PresentException(TIQEException& Exception);
void ShowExceptionBox(TIQEException& Exception, TQEShowSetting ShowSetting, bool WithSound);

void AutoActionsCallback(bool Complete, const WStr& BugReport, TIQEException& Exception);
void RunAutoSave(TIQEException& Exception, bool FinalCall);
void FinishAutoActions(TIQEException& Exception, bool WaitForSend);

// Installs the presentation hook of the exception object (programs that present exceptions their own
// way leave it out).
void InstallExceptionPresentation();
// Installs the automatic actions' hooks: the central callback and FinishAutoActions.
void InstallAutoActions();

}  // namespace qel

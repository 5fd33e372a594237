#pragma once
// A script of user actions that a program runs from its own message loop, so that a test can drive
// the real program on a real display. It only runs when the environment variable TVN_UI_SCRIPT names
// a script file; without it nothing changes.
//
// Script: one action per line, fields separated by tabs; empty lines and lines starting with "#"
// are skipped. <form> and <control> are component names.
//   wait        <form>                    until the form is on screen
//   click       <form>  <control>         press a button with the mouse
//   key         <form>  Return|Escape|F1  press a key in the form
//   settext     <form>  <control>  <text> type a text into an edit box
//   expect      <form>  <control>  <text> the control's caption or text must equal <text> (a memo's
//                                         lines count as joined by LF; a tab control: its selected tab)
//   mouseenter  <form>  <control>         move the mouse onto a button
//   mouseleave  <form>  <control>         move it off again
//   close       <form>                    close the form from its title bar
//   selecttab   <form>  <control>  <tab>  select the tab of that caption with the mouse
// Every action first waits (up to 30 seconds) until its form is on screen and, for a click, until the
// control is visible and enabled. Each action is reported on standard error as it runs. A failed
// action reports its line and ends the process with exit code 3.

#include <string>
#include <vector>

#include "platform/forms/forms.h"

namespace platform::forms {

struct TUiAction {
  int32_t Line = 0;
  std::vector<std::string> Fields;
};

// Parses a script; raises std::runtime_error("<file>:<line>: ...") for an unknown action or wrong
// number of fields.
std::vector<TUiAction> ParseUiScript(const std::string& Text, const std::string& FileName);

// Starts running Actions from Application's message loop.
void StartUiScript(TApplication& Application, std::vector<TUiAction> Actions, double WaitSeconds = 30);

// Reads and starts the script named by TVN_UI_SCRIPT, when it is set; returns whether it was. Each
// action waits up to TVN_UI_SCRIPT_WAIT seconds when that is set (default 30).
bool StartUiScriptFromEnvironment(TApplication& Application);

}  // namespace platform::forms

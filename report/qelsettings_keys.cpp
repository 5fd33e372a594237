// The program's settings and the built-in defaults, as readable lists.
//
// The program's list is turned into settings resource bytes at compile time (see the format in
// qelsettings_store.h): Boolean rows become type 8 or 9, integer rows the smallest of types 2, 3 and 4,
// text rows type 6 (texts here are 8-bit and shorter than 256 bytes; the compiler rejects others).
//
// No password is part of either list: mail, upload and tracker passwords come at run time from the
// environment or the owner-only registry stand-in (qelsettings_store.cpp).
//
// Defaults that would send more of the user's data than the report needs are the safe ones here:
// ScrShotAppOnly is true (a screenshot of the program's own windows, not the whole screen) and
// AttachBugRepFile is false (the current report only, not the file of all earlier reports).

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "report/qelsettings_keys.h"

namespace qel {

namespace {

enum class TRowKind { Bool, Int, Text };

struct TRow {
  const char* Name;
  TRowKind Kind;
  int32_t Int;       // Bool: 0 or 1
  const char* Text;
};

constexpr TRow B(const char* Name, bool V) { return {Name, TRowKind::Bool, V ? 1 : 0, ""}; }
constexpr TRow I(const char* Name, int32_t V) { return {Name, TRowKind::Int, V, ""}; }
constexpr TRow T(const char* Name, const char* V) { return {Name, TRowKind::Text, 0, V}; }

// The program's settings resource, in resource order.
constexpr TRow kProgramRows[] = {
    B("Enabled", true), B("NoSettings", false), B("CheckFreeze", false), I("FreezeTimeout", 60000),
    B("WindowsLogo", false), B("ReportLeaks", false), B("CrashOnBuffer", false), B("CrashOnUnderrun", false),
    // automatic actions
    B("AutoSave", true), B("AutoSaveIfNotSent", true), B("AutoSend", false), B("AutoSendBox", false),
    B("AutoClip", false), B("PauseThreads", false), B("PlWaitBox", true), B("AutoContinue", false),
    I("AutoRestart", 0), I("AutoClose", 0),
    // dialog
    B("SendBtnVis", true), B("SaveBtnVis", false), B("PrintBtnVis", false), B("ShowBtnVis", true),
    B("ContinueBtnVis", true), B("RestartBtnVis", true), B("CloseBtnVis", true), I("FocusedBtn", 0),
    T("SendAssis", "SendAssistant"), T("SaveAssis", "SaveAssistant"), T("PrintAssis", "PrintAssistant"),
    B("AutoShowBugRep", false), B("UglyBtns", false),
    // whether the web error page may carry the report to whoever called the web program
    B("WebShowBugRep", false),
    // delivery
    B("SendInBackgr", true), T("MailAddr", ""), B("UploadViaHttp", false), T("HttpServer", ""),
    B("HttpSsl", false), I("HttpPort", 80), T("HttpAccount", ""), B("FogBugz", false), B("BugZilla", false),
    B("Mantis", false), T("BugTrAccount", ""), T("BugTrProject", ""), T("BugTrArea", ""),
    T("BugTrAssignTo", ""), B("MailAsSmtpServer", false), B("MailAsSmtpClient", false), T("SmtpServer", ""),
    B("SmtpSsl", false), B("SmtpTls", false), I("SmtpPort", 25), T("SmtpAccount", ""), B("MailViaMapi", true),
    B("MailViaMailto", true),
    // attachments, report file, duplicates
    B("AttachBugRep", true), B("AttachBugRepFile", false), B("DelBugRepFile", true),
    T("BugRepSendAs", "bugreport.txt"), T("BugRepZip", ""), I("ScrShotDepth", 8), B("ScrShotAppOnly", true),
    T("ScrShotSendAs", "screenshot.png"), T("ScrShotZip", ""), T("AddAttachs", ""),
    T("BugRepFile", "bugreport.txt"), B("AppendBugReps", true), I("BugRepFileSize", 100000),
    B("NoDupExcepts", true), B("NoDupFreezes", true), I("DupExceptDef", 1), I("DupFreezeDef", 2),
    // report contents
    B("ListThreads", true), B("CpuRegs", true), B("StackDump", true), B("ShowDisAsm", true),
    B("HideUglyItems", false), B("ShowRelAddrs", true), B("ShowRelLines", true), B("FormatDisAsm", false),
    I("LimitDisAsm", 5), T("Plugins", "modules|processes|hardware"),
    // class filters
    T("F1Classes", "REZEditError"), B("F1NoBugRep", true), B("F1NoScrShot", true), B("F1NoHandlers", true),
    B("F1NoSuspend", true), I("F1ShowCfg", 3), T("F1Assis", ""),
    T("F2Classes", ""), B("F2NoBugRep", false), B("F2NoScrShot", false), B("F2NoHandlers", false),
    B("F2NoSuspend", false), I("F2ShowCfg", 0), T("F2Assis", ""),
    B("GnNoBugRep", false), B("GnNoScrShot", false), B("GnNoHandlers", false), B("GnNoSuspend", false),
    I("GnShowCfg", 0), T("GnAssis", ""),
    // assistants
    T("Assistant1", "SendAssistant|Send Assistant|ContactForm|DetailsForm|ScrShotForm"),
    T("Assistant2", "SaveAssistant|Save Assistant|ContactForm|DetailsForm"),
    T("Assistant3", "PrintAssistant|Print Assistant|ContactForm|DetailsForm"),
    // texts
    T("TitleBar", "%appname%"), T("ExceptMsg", "An error occurred in the application."),
    T("FrozenMsg", "The application seems to be frozen."), T("SendBtnTxt", "send bug report"),
    T("SaveBtnTxt", "save bug report"), T("PrintBtnTxt", "print bug report"), T("ShowBtnTxt", "show bug report"),
    T("ContinueBtnTxt", "continue application"), T("RestartBtnTxt", "restart application"),
    T("CloseBtnTxt", "close application"), T("OkBtnTxt", "&OK"), T("DetailsBtnTxt", "&Details"),
    T("PlWaitTitle", "Information"), T("PlWaitText", "Please wait a moment..."),
    T("BugTrTitle", "%appname%, %exceptMsg%"), T("BugTrDescr", "error details: \r\n%errorDetails%"),
    T("MailSubj", "bug report"), T("MailBody", "please find the bug report attached"),
    T("SendBoxTitle", "Sending bug report..."), T("PrepAttMsg", "Preparing attachments..."),
    T("MxLookMsg", "Searching for mail server..."), T("ConnMsg", "Connecting to server..."),
    T("SendMailMsg", "Sending mail..."), T("FieldMsg", "Setting fields..."),
    T("SendAttMsg", "Sending attachments..."), T("SendFinalMsg", "Finalizing..."),
    T("SendFailMsg", "Sorry, sending the bug report didn't work."),
    // The program's resource holds this key twice; lookups find the first (25).
    I("SmtpPort", 0),
};

// Built-in values that differ from the program's, and keys not in the program's resource. Keys that
// have no built-in value are listed in kNoBuiltIn.
constexpr TRow kBuiltInDifferences[] = {
    B("Enabled", false), B("NoSettings", true), I("FreezeTimeout", 60), B("AutoClip", true),
    I("AutoDelay", 60), I("VersionVar", 0), T("MailFrom", ""), T("AddFields", ""),
    T("SendAssis", ""), T("SaveAssis", ""), T("PrintAssis", ""), I("HttpPort", 0), I("SmtpPort", 0),
    I("ScrShotDepth", 0), T("F1Classes", ""), B("F1NoBugRep", false), B("F1NoScrShot", false),
    B("F1NoHandlers", false), B("F1NoSuspend", false), I("F1ShowCfg", 0),
    T("PrepAttMsg", "Prepare attachments..."),
};
constexpr const char* kNoBuiltIn[] = {"CrashOnBuffer", "Assistant1", "Assistant2", "Assistant3"};

constexpr size_t Length(const char* S) {
  size_t n = 0;
  while (S[n] != '\0') ++n;
  return n;
}

constexpr size_t IntSize(int32_t V) { return V >= -128 && V <= 127 ? 1 : V >= -32768 && V <= 32767 ? 2 : 4; }

constexpr size_t ResourceSize() {
  size_t size = 25 + 1;
  for (const TRow& r : kProgramRows) {
    size += 1 + Length(r.Name) + 1;
    if (r.Kind == TRowKind::Int) size += IntSize(r.Int);
    if (r.Kind == TRowKind::Text) size += 1 + Length(r.Text);
  }
  return size;
}

constexpr std::array<uint8_t, ResourceSize()> EncodeResource() {
  std::array<uint8_t, ResourceSize()> out{};
  size_t at = 0;
  auto put = [&](uint8_t b) { out[at++] = b; };
  auto putText = [&](const char* s) {
    const size_t n = Length(s);
    if (n > 255) throw "a name or text of the program's settings is longer than 255 bytes";
    put(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) put(static_cast<uint8_t>(s[i]));
  };
  for (char c : {'T', 'P', 'F', '0'}) put(static_cast<uint8_t>(c));
  putText("TQelExcept");
  putText("qelExcept");
  for (const TRow& r : kProgramRows) {
    putText(r.Name);
    switch (r.Kind) {
      case TRowKind::Bool: put(r.Int != 0 ? 9 : 8); break;
      case TRowKind::Int: {
        const size_t n = IntSize(r.Int);
        put(n == 1 ? 2 : n == 2 ? 3 : 4);
        const uint32_t v = static_cast<uint32_t>(r.Int);
        for (size_t i = 0; i < n; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
        break;
      }
      case TRowKind::Text:
        put(6);
        putText(r.Text);
        break;
    }
  }
  put(0);
  return out;
}

constexpr auto kProgramResource = EncodeResource();

TQEProperty PropertyOf(const TRow& R) {
  TQEProperty p;
  p.name = R.Name;
  switch (R.Kind) {
    case TRowKind::Bool: p.typ = ptBoolean; p.vBool = R.Int != 0 ? 1 : 0; break;
    case TRowKind::Int: p.typ = ptInteger; p.vInt = R.Int; break;
    case TRowKind::Text:
      p.typ = ptString;
      if (R.Text[0] != '\0') p.vStr = NewAnsiOnlyString(R.Text);
      break;
  }
  return p;
}

const std::map<std::string, TQEProperty, std::less<>>& BuiltIns() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, TQEProperty, std::less<>>;
    for (const TRow& r : kProgramRows) t->emplace(r.Name, PropertyOf(r));  // the first of a name stays
    for (const TRow& r : kBuiltInDifferences) (*t)[r.Name] = PropertyOf(r);
    for (const char* name : kNoBuiltIn) t->erase(name);
    return t;
  }();
  return *table;
}

}  // namespace

const std::vector<uint8_t>& ProgramSettingsResource() {
  static const std::vector<uint8_t> bytes(kProgramResource.begin(), kProgramResource.end());
  return bytes;
}

const TQEProperty* BuiltInProperty(std::string_view Name) {
  const auto& table = BuiltIns();
  const auto it = table.find(Name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace qel

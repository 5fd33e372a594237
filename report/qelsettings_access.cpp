// The typed getters and setters of the report settings, one key each (the key lists are in
// qelsettings_keys.cpp).

#include "platform/codepage.h"
#include "report/qelsettings.h"

namespace qel {

namespace {

// Maps named, typed accessors onto string-keyed properties: a getter passes a literal key to
// GetPropBool, GetPropDw, GetPropInt or GetPropStr, and its setter passes the same key to the
// SetProp function of the same kind. Nothing is cached or range-checked here, so a getter gives
// what the property call returns at that moment. Enum settings travel as 32-bit numbers and are
// cast on the way in and out. Strings travel as wide text; the two server names are the exception,
// being narrow for callers, so they pass through the code page 1252 helpers below. Accessors write
// one key and never adjust a related one.
AStr AnsiOf(const WStr& Text) {
  AStr bytes;
  platform::EncodeCodePage(1252, Text, bytes);
  return bytes;
}

// Counterpart of AnsiOf for the setter direction. The code page is fixed at 1252 instead of
// following the system setting, so the same bytes give the same text on any machine: byte 0xE9
// becomes U+00E9 and byte 0x80 becomes U+20AC. Both helpers must name the same page, or a server
// name would change between being set and being read.
WStr WideOfAnsi(const AStr& Bytes) {
  WStr text;
  platform::DecodeCodePage(1252, Bytes, text);
  return text;
}

}  // namespace

// The key is spelled out once in the getter and once in the setter, and the compiler can't compare
// the two literals. Change both together; if only one is edited, the setter writes one property
// while the getter reads another.
bool TIQESettings::GetAutoSave() { return GetPropBool("AutoSave"); }
void TIQESettings::SetAutoSave(bool Value) { SetPropBool("AutoSave", Value); }
bool TIQESettings::GetAutoSaveIfNotSent() { return GetPropBool("AutoSaveIfNotSent"); }
void TIQESettings::SetAutoSaveIfNotSent(bool Value) { SetPropBool("AutoSaveIfNotSent", Value); }
bool TIQESettings::GetAutoSend() { return GetPropBool("AutoSend"); }
void TIQESettings::SetAutoSend(bool Value) { SetPropBool("AutoSend", Value); }
// The key is not always the method name: this one is "AutoSendBox", and further down
// SuspendThreads uses "PauseThreads" and AutoClipboard uses "AutoClip". Search by the literal, not
// by the method name, when tracing where a setting is used.
bool TIQESettings::GetAutoSendPrgrBox() { return GetPropBool("AutoSendBox"); }
void TIQESettings::SetAutoSendPrgrBox(bool Value) { SetPropBool("AutoSendBox", Value); }
bool TIQESettings::GetAutoClipboard() { return GetPropBool("AutoClip"); }
void TIQESettings::SetAutoClipboard(bool Value) { SetPropBool("AutoClip", Value); }
bool TIQESettings::GetSuspendThreads() { return GetPropBool("PauseThreads"); }
void TIQESettings::SetSuspendThreads(bool Value) { SetPropBool("PauseThreads", Value); }
bool TIQESettings::GetShowPleaseWaitBox() { return GetPropBool("PlWaitBox"); }
void TIQESettings::SetShowPleaseWaitBox(bool Value) { SetPropBool("PlWaitBox", Value); }
bool TIQESettings::GetAutoContinue() { return GetPropBool("AutoContinue"); }
void TIQESettings::SetAutoContinue(bool Value) { SetPropBool("AutoContinue", Value); }
// A number, unlike the AutoContinue flag just above, so it goes through the Dw pair. AutoClose and
// AutoDelay work the same way.
uint32_t TIQESettings::GetAutoRestart() { return GetPropDw("AutoRestart"); }
// The parameter is unsigned, so a negative argument is converted before it is stored: passing -1
// stores 4294967295. The same holds for the other uint32_t setters.
void TIQESettings::SetAutoRestart(uint32_t Value) { SetPropDw("AutoRestart", Value); }
uint32_t TIQESettings::GetAutoClose() { return GetPropDw("AutoClose"); }
void TIQESettings::SetAutoClose(uint32_t Value) { SetPropDw("AutoClose", Value); }
uint32_t TIQESettings::GetAutoDelay() { return GetPropDw("AutoDelay"); }
void TIQESettings::SetAutoDelay(uint32_t Value) { SetPropDw("AutoDelay", Value); }
// For the buttons, the getters come first as a block and the setters follow in the same order.
// Visibility has its own "...BtnVis" keys, apart from the "...BtnTxt" keys that hold the captions,
// so hiding a button leaves its caption stored.
bool TIQESettings::GetSendBtnVisible() { return GetPropBool("SendBtnVis"); }
bool TIQESettings::GetSaveBtnVisible() { return GetPropBool("SaveBtnVis"); }
bool TIQESettings::GetPrintBtnVisible() { return GetPropBool("PrintBtnVis"); }
bool TIQESettings::GetShowBtnVisible() { return GetPropBool("ShowBtnVis"); }
bool TIQESettings::GetContinueBtnVisible() { return GetPropBool("ContinueBtnVis"); }
bool TIQESettings::GetRestartBtnVisible() { return GetPropBool("RestartBtnVis"); }
bool TIQESettings::GetCloseBtnVisible() { return GetPropBool("CloseBtnVis"); }
void TIQESettings::SetSendBtnVisible(bool Value) { SetPropBool("SendBtnVis", Value); }
void TIQESettings::SetSaveBtnVisible(bool Value) { SetPropBool("SaveBtnVis", Value); }
void TIQESettings::SetPrintBtnVisible(bool Value) { SetPropBool("PrintBtnVis", Value); }
void TIQESettings::SetShowBtnVisible(bool Value) { SetPropBool("ShowBtnVis", Value); }
void TIQESettings::SetContinueBtnVisible(bool Value) { SetPropBool("ContinueBtnVis", Value); }
void TIQESettings::SetRestartBtnVisible(bool Value) { SetPropBool("RestartBtnVis", Value); }
void TIQESettings::SetCloseBtnVisible(bool Value) { SetPropBool("CloseBtnVis", Value); }
// The stored number is cast straight to the enum without checking that it matches an enumerator,
// so code that switches on the result needs to cope with an unexpected value.
TQEButton TIQESettings::GetFocusedButton() { return static_cast<TQEButton>(GetPropDw("FocusedBtn")); }
// What gets stored is the enumerator's numeric value. Reordering or renumbering TQEButton would
// therefore change the meaning of numbers that are already stored under this key. This method also
// doesn't look at the visibility flags, so a hidden button can be recorded as the focused one.
void TIQESettings::SetFocusedButton(TQEButton Value) { SetPropDw("FocusedBtn", static_cast<uint32_t>(Value)); }
// The assistant is handled as plain text here; nothing checks that the text refers to an existing
// assistant. Send, save and print have a key each, and the filter and general assistants at the
// end of the class use further keys.
WStr TIQESettings::GetSendAssistant() { return GetPropStr("SendAssis"); }
void TIQESettings::SetSendAssistant(const WStr& Value) { SetPropStr("SendAssis", Value); }
WStr TIQESettings::GetSaveAssistant() { return GetPropStr("SaveAssis"); }
void TIQESettings::SetSaveAssistant(const WStr& Value) { SetPropStr("SaveAssis", Value); }
WStr TIQESettings::GetPrintAssistant() { return GetPropStr("PrintAssis"); }
void TIQESettings::SetPrintAssistant(const WStr& Value) { SetPropStr("PrintAssis", Value); }
bool TIQESettings::GetAutoShowBugReport() { return GetPropBool("AutoShowBugRep"); }
void TIQESettings::SetAutoShowBugReport(bool Value) { SetPropBool("AutoShowBugRep", Value); }
// Negative sense: true means no owner-drawn buttons. The key "UglyBtns" is easily confused with
// "HideUglyItems", which is a separate flag with its own accessors.
bool TIQESettings::GetNoOwnerDrawButtons() { return GetPropBool("UglyBtns"); }
void TIQESettings::SetNoOwnerDrawButtons(bool Value) { SetPropBool("UglyBtns", Value); }
bool TIQESettings::GetSendInBackground() { return GetPropBool("SendInBackgr"); }
void TIQESettings::SetSendInBackground(bool Value) { SetPropBool("SendInBackgr", Value); }
WStr TIQESettings::GetMailAddr() { return GetPropStr("MailAddr"); }
void TIQESettings::SetMailAddr(const WStr& Value) { SetPropStr("MailAddr", Value); }
// The upload targets are independent flags, not one choice. Setting one to true doesn't clear the
// others, so a caller that wants exactly one target has to set the rest to false itself.
bool TIQESettings::GetUploadToFogBugz() { return GetPropBool("FogBugz"); }
void TIQESettings::SetUploadToFogBugz(bool Value) { SetPropBool("FogBugz", Value); }
bool TIQESettings::GetUploadToBugZilla() { return GetPropBool("BugZilla"); }
void TIQESettings::SetUploadToBugZilla(bool Value) { SetPropBool("BugZilla", Value); }
bool TIQESettings::GetUploadToMantis() { return GetPropBool("Mantis"); }
void TIQESettings::SetUploadToMantis(bool Value) { SetPropBool("Mantis", Value); }
// Stored as "UploadViaHttp", which doesn't mention the custom script; the flag is still separate
// from the three tracker flags above.
bool TIQESettings::GetUploadToCustomScript() { return GetPropBool("UploadViaHttp"); }
void TIQESettings::SetUploadToCustomScript(bool Value) { SetPropBool("UploadViaHttp", Value); }
// The property is wide text, but callers get code page 1252 bytes. A character that the page
// lacks, such as a Cyrillic letter, can't come through this getter unchanged, even though the wide
// property can hold it.
AStr TIQESettings::GetHttpServer() { return AnsiOf(GetPropStr("HttpServer")); }
// Value must already be in code page 1252. UTF-8 bytes would be decoded one by one: the pair 0xC3
// 0xA9, meant as a single U+00E9, would be stored as the two characters U+00C3 and U+00A9.
void TIQESettings::SetHttpServer(const AStr& Value) { SetPropStr("HttpServer", WideOfAnsi(Value)); }
bool TIQESettings::GetHttpSsl() { return GetPropBool("HttpSsl"); }
// Changes only the flag. HttpPort stays as it was, so a caller switching between plain and SSL
// connections must set the port as well if it differs.
void TIQESettings::SetHttpSsl(bool Value) { SetPropBool("HttpSsl", Value); }
uint32_t TIQESettings::GetHttpPort() { return GetPropDw("HttpPort"); }
// Accepts the full 32-bit range although a TCP port has 16 bits, so callers must keep the value
// within 65535; a larger one such as 70000 is passed on as it stands.
void TIQESettings::SetHttpPort(uint32_t Value) { SetPropDw("HttpPort", Value); }
// The account and password stay wide in both directions, unlike the server name, so they are not
// limited to the characters of code page 1252.
WStr TIQESettings::GetHttpAccount() { return GetPropStr("HttpAccount"); }
void TIQESettings::SetHttpAccount(const WStr& Value) { SetPropStr("HttpAccount", Value); }
WStr TIQESettings::GetHttpPassword() { return GetPropStr("HttpPassword"); }
void TIQESettings::SetHttpPassword(const WStr& Value) { SetPropStr("HttpPassword", Value); }
// The "BugTr..." keys carry no tracker name, so there is one set of account, password, project,
// area and assignee for the whole object. Storing values meant for a second tracker replaces those
// of the first. They are also distinct from the HttpAccount and HttpPassword pair.
WStr TIQESettings::GetBugTrackerAccount() { return GetPropStr("BugTrAccount"); }
void TIQESettings::SetBugTrackerAccount(const WStr& Value) { SetPropStr("BugTrAccount", Value); }
WStr TIQESettings::GetBugTrackerPassword() { return GetPropStr("BugTrPassword"); }
void TIQESettings::SetBugTrackerPassword(const WStr& Value) { SetPropStr("BugTrPassword", Value); }
WStr TIQESettings::GetBugTrackerProject() { return GetPropStr("BugTrProject"); }
void TIQESettings::SetBugTrackerProject(const WStr& Value) { SetPropStr("BugTrProject", Value); }
WStr TIQESettings::GetBugTrackerArea() { return GetPropStr("BugTrArea"); }
void TIQESettings::SetBugTrackerArea(const WStr& Value) { SetPropStr("BugTrArea", Value); }
WStr TIQESettings::GetBugTrackerAssignTo() { return GetPropStr("BugTrAssignTo"); }
void TIQESettings::SetBugTrackerAssignTo(const WStr& Value) { SetPropStr("BugTrAssignTo", Value); }
// The four mail methods (SMTP server, SMTP client, MAPI and mailto) are separate flags, and more
// than one can be true at once. No order of preference is set here; it is up to the code that
// reads them.
bool TIQESettings::GetMailAsSmtpServer() { return GetPropBool("MailAsSmtpServer"); }
void TIQESettings::SetMailAsSmtpServer(bool Value) { SetPropBool("MailAsSmtpServer", Value); }
bool TIQESettings::GetMailAsSmtpClient() { return GetPropBool("MailAsSmtpClient"); }
void TIQESettings::SetMailAsSmtpClient(bool Value) { SetPropBool("MailAsSmtpClient", Value); }
// Goes through the same 1252 conversion as HttpServer, under the same limits. A new setting with
// an AStr type should use these helpers too, since the property functions are given wide text.
AStr TIQESettings::GetSmtpServer() { return AnsiOf(GetPropStr("SmtpServer")); }
void TIQESettings::SetSmtpServer(const AStr& Value) { SetPropStr("SmtpServer", WideOfAnsi(Value)); }
// SSL and TLS have a key each and neither setter touches the other or SmtpPort, so both flags can
// be true together.
bool TIQESettings::GetSmtpSsl() { return GetPropBool("SmtpSsl"); }
void TIQESettings::SetSmtpSsl(bool Value) { SetPropBool("SmtpSsl", Value); }
bool TIQESettings::GetSmtpTls() { return GetPropBool("SmtpTls"); }
void TIQESettings::SetSmtpTls(bool Value) { SetPropBool("SmtpTls", Value); }
uint32_t TIQESettings::GetSmtpPort() { return GetPropDw("SmtpPort"); }
void TIQESettings::SetSmtpPort(uint32_t Value) { SetPropDw("SmtpPort", Value); }
WStr TIQESettings::GetSmtpAccount() { return GetPropStr("SmtpAccount"); }
void TIQESettings::SetSmtpAccount(const WStr& Value) { SetPropStr("SmtpAccount", Value); }
WStr TIQESettings::GetSmtpPassword() { return GetPropStr("SmtpPassword"); }
void TIQESettings::SetSmtpPassword(const WStr& Value) { SetPropStr("SmtpPassword", Value); }
bool TIQESettings::GetMailViaMapi() { return GetPropBool("MailViaMapi"); }
void TIQESettings::SetMailViaMapi(bool Value) { SetPropBool("MailViaMapi", Value); }
bool TIQESettings::GetMailViaMailto() { return GetPropBool("MailViaMailto"); }
void TIQESettings::SetMailViaMailto(bool Value) { SetPropBool("MailViaMailto", Value); }
WStr TIQESettings::GetMailFrom() { return GetPropStr("MailFrom"); }
void TIQESettings::SetMailFrom(const WStr& Value) { SetPropStr("MailFrom", Value); }
bool TIQESettings::GetAttachBugReport() { return GetPropBool("AttachBugRep"); }
void TIQESettings::SetAttachBugReport(bool Value) { SetPropBool("AttachBugRep", Value); }
// Differs from the key of the previous pair only by the "File" suffix: "AttachBugRep" and
// "AttachBugRepFile" are two settings. Mixing them up still compiles, as both are bool.
bool TIQESettings::GetAttachBugReportFile() { return GetPropBool("AttachBugRepFile"); }
void TIQESettings::SetAttachBugReportFile(bool Value) { SetPropBool("AttachBugRepFile", Value); }
bool TIQESettings::GetDeleteBugReportFile() { return GetPropBool("DelBugRepFile"); }
void TIQESettings::SetDeleteBugReportFile(bool Value) { SetPropBool("DelBugRepFile", Value); }
// The send-as name and the zip name are stored separately, for the report here and for the
// screenshot below. Changing one doesn't derive or update the other.
WStr TIQESettings::GetBugReportSendAs() { return GetPropStr("BugRepSendAs"); }
void TIQESettings::SetBugReportSendAs(const WStr& Value) { SetPropStr("BugRepSendAs", Value); }
WStr TIQESettings::GetBugReportZip() { return GetPropStr("BugRepZip"); }
void TIQESettings::SetBugReportZip(const WStr& Value) { SetPropStr("BugRepZip", Value); }
// Signed, so it uses the Int pair and a negative value keeps its sign. Through the Dw pair, -1
// would come back as 4294967295 instead.
int32_t TIQESettings::GetScreenShotDepth() { return GetPropInt("ScrShotDepth"); }
void TIQESettings::SetScreenShotDepth(int32_t Value) { SetPropInt("ScrShotDepth", Value); }
bool TIQESettings::GetScreenShotAppOnly() { return GetPropBool("ScrShotAppOnly"); }
void TIQESettings::SetScreenShotAppOnly(bool Value) { SetPropBool("ScrShotAppOnly", Value); }
WStr TIQESettings::GetScreenShotSendAs() { return GetPropStr("ScrShotSendAs"); }
void TIQESettings::SetScreenShotSendAs(const WStr& Value) { SetPropStr("ScrShotSendAs", Value); }
WStr TIQESettings::GetScreenShotZip() { return GetPropStr("ScrShotZip"); }
void TIQESettings::SetScreenShotZip(const WStr& Value) { SetPropStr("ScrShotZip", Value); }
WStr TIQESettings::GetBugReportFile() { return GetPropStr("BugRepFile"); }
void TIQESettings::SetBugReportFile(const WStr& Value) { SetPropStr("BugRepFile", Value); }
bool TIQESettings::GetAppendBugReports() { return GetPropBool("AppendBugReps"); }
void TIQESettings::SetAppendBugReports(bool Value) { SetPropBool("AppendBugReps", Value); }
uint32_t TIQESettings::GetBugReportFileSize() { return GetPropDw("BugRepFileSize"); }
void TIQESettings::SetBugReportFileSize(uint32_t Value) { SetPropDw("BugRepFileSize", Value); }
// The flag and the definition of a duplicate are separate: SetDupExceptDef doesn't turn this flag
// on, and clearing the flag leaves the stored definition in place. Exceptions and freezes each
// have their own pair of settings.
bool TIQESettings::GetNoDupExcepts() { return GetPropBool("NoDupExcepts"); }
void TIQESettings::SetNoDupExcepts(bool Value) { SetPropBool("NoDupExcepts", Value); }
bool TIQESettings::GetNoDupFreezes() { return GetPropBool("NoDupFreezes"); }
void TIQESettings::SetNoDupFreezes(bool Value) { SetPropBool("NoDupFreezes", Value); }
// Unchecked cast, as with the focused button: a number outside TQEDupDef is handed to the caller
// as it is.
TQEDupDef TIQESettings::GetDupExceptDef() { return static_cast<TQEDupDef>(GetPropDw("DupExceptDef")); }
void TIQESettings::SetDupExceptDef(TQEDupDef Value) { SetPropDw("DupExceptDef", static_cast<uint32_t>(Value)); }
TQEDupDef TIQESettings::GetDupFreezeDef() { return static_cast<TQEDupDef>(GetPropDw("DupFreezeDef")); }
void TIQESettings::SetDupFreezeDef(TQEDupDef Value) { SetPropDw("DupFreezeDef", static_cast<uint32_t>(Value)); }
bool TIQESettings::GetListThreads() { return GetPropBool("ListThreads"); }
void TIQESettings::SetListThreads(bool Value) { SetPropBool("ListThreads", Value); }
bool TIQESettings::GetShowCpuRegisters() { return GetPropBool("CpuRegs"); }
void TIQESettings::SetShowCpuRegisters(bool Value) { SetPropBool("CpuRegs", Value); }
bool TIQESettings::GetShowStackDump() { return GetPropBool("StackDump"); }
void TIQESettings::SetShowStackDump(bool Value) { SetPropBool("StackDump", Value); }
bool TIQESettings::GetShowDisAsm() { return GetPropBool("ShowDisAsm"); }
void TIQESettings::SetShowDisAsm(bool Value) { SetPropBool("ShowDisAsm", Value); }
bool TIQESettings::GetHideUglyItems() { return GetPropBool("HideUglyItems"); }
void TIQESettings::SetHideUglyItems(bool Value) { SetPropBool("HideUglyItems", Value); }
bool TIQESettings::GetShowRelativeAddrs() { return GetPropBool("ShowRelAddrs"); }
void TIQESettings::SetShowRelativeAddrs(bool Value) { SetPropBool("ShowRelAddrs", Value); }
bool TIQESettings::GetShowRelativeLines() { return GetPropBool("ShowRelLines"); }
void TIQESettings::SetShowRelativeLines(bool Value) { SetPropBool("ShowRelLines", Value); }
bool TIQESettings::GetFormatDisassembly() { return GetPropBool("FormatDisAsm"); }
void TIQESettings::SetFormatDisassembly(bool Value) { SetPropBool("FormatDisAsm", Value); }
// The second signed setting next to the screenshot depth; it must stay on the Int pair in both
// getter and setter for negative values to survive.
int32_t TIQESettings::GetLimitDisassembly() { return GetPropInt("LimitDisAsm"); }
void TIQESettings::SetLimitDisassembly(int32_t Value) { SetPropInt("LimitDisAsm", Value); }
WStr TIQESettings::GetTitleBar() { return GetPropStr("TitleBar"); }
void TIQESettings::SetTitleBar(const WStr& Value) { SetPropStr("TitleBar", Value); }
WStr TIQESettings::GetExceptMsg() { return GetPropStr("ExceptMsg"); }
void TIQESettings::SetExceptMsg(const WStr& Value) { SetPropStr("ExceptMsg", Value); }
WStr TIQESettings::GetFrozenMsg() { return GetPropStr("FrozenMsg"); }
void TIQESettings::SetFrozenMsg(const WStr& Value) { SetPropStr("FrozenMsg", Value); }
// Captions are returned as stored, with no fallback text applied here if the property is empty.
// They stay wide, so translated captions aren't restricted to one code page.
WStr TIQESettings::GetSendBtnCaption() { return GetPropStr("SendBtnTxt"); }
WStr TIQESettings::GetSaveBtnCaption() { return GetPropStr("SaveBtnTxt"); }
WStr TIQESettings::GetPrintBtnCaption() { return GetPropStr("PrintBtnTxt"); }
WStr TIQESettings::GetShowBtnCaption() { return GetPropStr("ShowBtnTxt"); }
WStr TIQESettings::GetContinueBtnCaption() { return GetPropStr("ContinueBtnTxt"); }
WStr TIQESettings::GetRestartBtnCaption() { return GetPropStr("RestartBtnTxt"); }
WStr TIQESettings::GetCloseBtnCaption() { return GetPropStr("CloseBtnTxt"); }
void TIQESettings::SetSendBtnCaption(const WStr& Value) { SetPropStr("SendBtnTxt", Value); }
void TIQESettings::SetSaveBtnCaption(const WStr& Value) { SetPropStr("SaveBtnTxt", Value); }
void TIQESettings::SetPrintBtnCaption(const WStr& Value) { SetPropStr("PrintBtnTxt", Value); }
void TIQESettings::SetShowBtnCaption(const WStr& Value) { SetPropStr("ShowBtnTxt", Value); }
void TIQESettings::SetContinueBtnCaption(const WStr& Value) { SetPropStr("ContinueBtnTxt", Value); }
void TIQESettings::SetRestartBtnCaption(const WStr& Value) { SetPropStr("RestartBtnTxt", Value); }
void TIQESettings::SetCloseBtnCaption(const WStr& Value) { SetPropStr("CloseBtnTxt", Value); }
WStr TIQESettings::GetOkBtnCaption() { return GetPropStr("OkBtnTxt"); }
WStr TIQESettings::GetDetailsBtnCaption() { return GetPropStr("DetailsBtnTxt"); }
void TIQESettings::SetOkBtnCaption(const WStr& Value) { SetPropStr("OkBtnTxt", Value); }
void TIQESettings::SetDetailsBtnCaption(const WStr& Value) { SetPropStr("DetailsBtnTxt", Value); }
WStr TIQESettings::GetPleaseWaitTitle() { return GetPropStr("PlWaitTitle"); }
WStr TIQESettings::GetPleaseWaitText() { return GetPropStr("PlWaitText"); }
void TIQESettings::SetPleaseWaitTitle(const WStr& Value) { SetPropStr("PlWaitTitle", Value); }
void TIQESettings::SetPleaseWaitText(const WStr& Value) { SetPropStr("PlWaitText", Value); }
WStr TIQESettings::GetBugTrackerTitle() { return GetPropStr("BugTrTitle"); }
void TIQESettings::SetBugTrackerTitle(const WStr& Value) { SetPropStr("BugTrTitle", Value); }
WStr TIQESettings::GetBugTrackerDescription() { return GetPropStr("BugTrDescr"); }
void TIQESettings::SetBugTrackerDescription(const WStr& Value) { SetPropStr("BugTrDescr", Value); }
WStr TIQESettings::GetMailSubject() { return GetPropStr("MailSubj"); }
void TIQESettings::SetMailSubject(const WStr& Value) { SetPropStr("MailSubj", Value); }
WStr TIQESettings::GetMailBody() { return GetPropStr("MailBody"); }
void TIQESettings::SetMailBody(const WStr& Value) { SetPropStr("MailBody", Value); }
WStr TIQESettings::GetSendBoxTitle() { return GetPropStr("SendBoxTitle"); }
void TIQESettings::SetSendBoxTitle(const WStr& Value) { SetPropStr("SendBoxTitle", Value); }
// "PrepAttMsg" and "SendAttMsg" are the texts of two different steps, preparing and sending
// attachments, and need to be kept apart when keys are edited.
WStr TIQESettings::GetPrepareAttachMsg() { return GetPropStr("PrepAttMsg"); }
void TIQESettings::SetPrepareAttachMsg(const WStr& Value) { SetPropStr("PrepAttMsg", Value); }
WStr TIQESettings::GetMxLookupMsg() { return GetPropStr("MxLookMsg"); }
void TIQESettings::SetMxLookupMsg(const WStr& Value) { SetPropStr("MxLookMsg", Value); }
WStr TIQESettings::GetConnectMsg() { return GetPropStr("ConnMsg"); }
void TIQESettings::SetConnectMsg(const WStr& Value) { SetPropStr("ConnMsg", Value); }
WStr TIQESettings::GetSendMailMsg() { return GetPropStr("SendMailMsg"); }
void TIQESettings::SetSendMailMsg(const WStr& Value) { SetPropStr("SendMailMsg", Value); }
// The key is the singular "FieldMsg", although the method name has the plural.
WStr TIQESettings::GetFieldsMsg() { return GetPropStr("FieldMsg"); }
void TIQESettings::SetFieldsMsg(const WStr& Value) { SetPropStr("FieldMsg", Value); }
WStr TIQESettings::GetSendAttachMsg() { return GetPropStr("SendAttMsg"); }
void TIQESettings::SetSendAttachMsg(const WStr& Value) { SetPropStr("SendAttMsg", Value); }
WStr TIQESettings::GetSendFinalizeMsg() { return GetPropStr("SendFinalMsg"); }
void TIQESettings::SetSendFinalizeMsg(const WStr& Value) { SetPropStr("SendFinalMsg", Value); }
WStr TIQESettings::GetSendFailureMsg() { return GetPropStr("SendFailMsg"); }
void TIQESettings::SetSendFailureMsg(const WStr& Value) { SetPropStr("SendFailMsg", Value); }
bool TIQESettings::GetWindowsLogo() { return GetPropBool("WindowsLogo"); }
void TIQESettings::SetWindowsLogo(bool Value) { SetPropBool("WindowsLogo", Value); }
// From here on the key prefix selects the scope: "F1" and "F2" for the two filters and "Gn" for
// the general settings. Only the filters have a class list; the list is passed through as one
// string and isn't split or checked here.
WStr TIQESettings::GetFilter1Classes() { return GetPropStr("F1Classes"); }
WStr TIQESettings::GetFilter2Classes() { return GetPropStr("F2Classes"); }
void TIQESettings::SetFilter1Classes(const WStr& Value) { SetPropStr("F1Classes", Value); }
void TIQESettings::SetFilter2Classes(const WStr& Value) { SetPropStr("F2Classes", Value); }
// The "No..." flags are negative, so true suppresses the item and false allows it. The scopes
// aren't merged here: GetFilter1NoBugReport reads "F1NoBugRep" alone and never falls back to
// "GnNoBugRep", which leaves the choice of scope to the caller.
bool TIQESettings::GetFilter1NoBugReport() { return GetPropBool("F1NoBugRep"); }
bool TIQESettings::GetFilter2NoBugReport() { return GetPropBool("F2NoBugRep"); }
bool TIQESettings::GetGeneralNoBugReport() { return GetPropBool("GnNoBugRep"); }
void TIQESettings::SetFilter1NoBugReport(bool Value) { SetPropBool("F1NoBugRep", Value); }
void TIQESettings::SetFilter2NoBugReport(bool Value) { SetPropBool("F2NoBugRep", Value); }
void TIQESettings::SetGeneralNoBugReport(bool Value) { SetPropBool("GnNoBugRep", Value); }
bool TIQESettings::GetFilter1NoScreenShot() { return GetPropBool("F1NoScrShot"); }
bool TIQESettings::GetFilter2NoScreenShot() { return GetPropBool("F2NoScrShot"); }
bool TIQESettings::GetGeneralNoScreenShot() { return GetPropBool("GnNoScrShot"); }
void TIQESettings::SetFilter1NoScreenShot(bool Value) { SetPropBool("F1NoScrShot", Value); }
void TIQESettings::SetFilter2NoScreenShot(bool Value) { SetPropBool("F2NoScrShot", Value); }
void TIQESettings::SetGeneralNoScreenShot(bool Value) { SetPropBool("GnNoScrShot", Value); }
bool TIQESettings::GetFilter1NoSuspend() { return GetPropBool("F1NoSuspend"); }
bool TIQESettings::GetFilter2NoSuspend() { return GetPropBool("F2NoSuspend"); }
bool TIQESettings::GetGeneralNoSuspend() { return GetPropBool("GnNoSuspend"); }
void TIQESettings::SetFilter1NoSuspend(bool Value) { SetPropBool("F1NoSuspend", Value); }
void TIQESettings::SetFilter2NoSuspend(bool Value) { SetPropBool("F2NoSuspend", Value); }
void TIQESettings::SetGeneralNoSuspend(bool Value) { SetPropBool("GnNoSuspend", Value); }
bool TIQESettings::GetFilter1NoHandlers() { return GetPropBool("F1NoHandlers"); }
bool TIQESettings::GetFilter2NoHandlers() { return GetPropBool("F2NoHandlers"); }
bool TIQESettings::GetGeneralNoHandlers() { return GetPropBool("GnNoHandlers"); }
void TIQESettings::SetFilter1NoHandlers(bool Value) { SetPropBool("F1NoHandlers", Value); }
void TIQESettings::SetFilter2NoHandlers(bool Value) { SetPropBool("F2NoHandlers", Value); }
void TIQESettings::SetGeneralNoHandlers(bool Value) { SetPropBool("GnNoHandlers", Value); }
// The key ends in "ShowCfg" while the method says ShowSetting. The three scopes share the
// TQEShowSetting type, so swapping the prefixes would compile without complaint and read the wrong
// scope.
TQEShowSetting TIQESettings::GetFilter1ShowSetting() { return static_cast<TQEShowSetting>(GetPropDw("F1ShowCfg")); }
TQEShowSetting TIQESettings::GetFilter2ShowSetting() { return static_cast<TQEShowSetting>(GetPropDw("F2ShowCfg")); }
TQEShowSetting TIQESettings::GetGeneralShowSetting() { return static_cast<TQEShowSetting>(GetPropDw("GnShowCfg")); }
// Stores the enumerator's number, so the values of TQEShowSetting must stay stable for the same
// reason as those of TQEButton.
void TIQESettings::SetFilter1ShowSetting(TQEShowSetting Value) { SetPropDw("F1ShowCfg", static_cast<uint32_t>(Value)); }
void TIQESettings::SetFilter2ShowSetting(TQEShowSetting Value) { SetPropDw("F2ShowCfg", static_cast<uint32_t>(Value)); }
void TIQESettings::SetGeneralShowSetting(TQEShowSetting Value) { SetPropDw("GnShowCfg", static_cast<uint32_t>(Value)); }
// Separate from the send, save and print assistants: "F1Assis" and "SendAssis" are unrelated keys,
// and setting one has no effect on the other.
WStr TIQESettings::GetFilter1Assistant() { return GetPropStr("F1Assis"); }
WStr TIQESettings::GetFilter2Assistant() { return GetPropStr("F2Assis"); }
WStr TIQESettings::GetGeneralAssistant() { return GetPropStr("GnAssis"); }
void TIQESettings::SetFilter1Assistant(const WStr& Value) { SetPropStr("F1Assis", Value); }
void TIQESettings::SetFilter2Assistant(const WStr& Value) { SetPropStr("F2Assis", Value); }
void TIQESettings::SetGeneralAssistant(const WStr& Value) { SetPropStr("GnAssis", Value); }
}  // namespace qel

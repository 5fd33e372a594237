/*
 * Declares how reporting code reads and changes a module's settings: enumerations, three
 * interfaces, the class behind them, and functions that choose which object applies. A caller gets
 * an object from one of these functions, then uses a named operation or a property name. Reads by
 * name pass through ReadProp and writes through WriteProp; both use the virtual FindProp, where a
 * subclass can step in. Property values belong to the shared list, while the field list,
 * attachment list and form cache belong to one object. SetMainSettings has to run before a
 * module's missing keys can be answered by the main settings.
 */
#pragma once
// The report settings: typed access to some 130 named settings of a module's shared property list
// (qelsettings_store.h), through three interfaces whose operations keep a fixed order:
// IQESettings (the report settings, also those of an exception object), IQEModuleSettings (adds the
// module-wide switches, the class filters and Reload) and IQESettingsEx (raw property access).
//
// Reads never fail. A key missing from a module's list comes from the main settings (the library's
// own module, SetMainSettings); only the main settings fall back to the built-in table. Text reads
// expand the report variables (except FrozenMsg); "%exceptClass%", "%exceptMsg%", "%errorDetails%" and
// "%bugReport%" stay for the exception and delivery code. Writes on settings without a resource, or
// to a property of another type, are ignored; writes change the shared list, so every settings object
// of the module sees them.
//
// The mail, upload and tracker passwords are never part of a settings resource here: they come at
// run time from the environment or the owner-only registry stand-in (qelsettings_store.h).

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "report/qelfields.h"
#include "report/qelsettings_store.h"
#include "report/qelstrings.h"

namespace qel {

// Stored as unsigned values (fixed order).
enum TQEButton : uint8_t {
  // The values run from 0 for bSendBugReport to 6 for bCloseApplication. A new button belongs at
  // the end, because one in the middle would change the meaning of numbers already stored. The
  // visibility and caption operations below list the buttons in the same order.
  bSendBugReport, bSaveBugReport, bPrintBugReport, bShowBugReport, bContinueApplication, bRestartApplication,
  bCloseApplication,
};
// The values run from 0 to 2. Zero is also what GetPropInt answers for a key found nowhere, so the
// first name should stay a sensible default.
enum TQEDupDef : uint8_t { ddExceptAddrIdentical, ddCrashStackIdentical, ddAllStacksIdentical };
// The values run from 0 for ssFullBox to 4 for ssNothing; the two filters and the general case
// each hold one of them.
enum TQEShowSetting : uint8_t { ssFullBox, ssAssistant, ssDetailBox, ssSimpleBox, ssNothing };

// Declared early because the builder type and IQESettingsEx::GetSelf use a pointer to the class
// before its definition.
class TIQESettings;

// The parts of an assistant that the settings use (the form cache); the assistant code implements
// them. Items are counted per form; only edit fields and check boxes take part.
enum class TFormItemKind { Other, Edit, CheckBox };
// Forms and items count from 0, and an item number has meaning only within its form. FillFormCache
// reads the answers out of an assistant, and ReadFormCache puts them into a new one, so an
// implementation has to support both directions.
class INVAssistant {
 public:
  virtual ~INVAssistant() = default;
  virtual int32_t FormCount() = 0;
  // FillFormCache skips a form that answers false, so what a user typed into a cancelled page does
  // not replace earlier cached answers.
  virtual bool FormAccepted(int32_t Form) = 0;  // the form's modal result is "OK"
  // Asked again on each pass of the loops over a form, so the count should not change while a
  // cache is being filled or read.
  virtual int32_t FormItemCount(int32_t Form) = 0;
  // Asked before anything else about an item. EditText and SetEditText are then used for Edit
  // items alone, Checked and SetChecked for CheckBox items alone, and Other items are passed over
  // in both directions.
  virtual TFormItemKind FormItemKind(int32_t Form, int32_t Item) = 0;
  // This is the key of the cached answer; the form number is not part of it. Items of the same
  // name on two forms therefore share one entry, and an item that is renamed no longer finds its
  // earlier answer.
  virtual WStr FormItemName(int32_t Form, int32_t Item) = 0;
  virtual WStr EditText(int32_t Form, int32_t Item) = 0;
  // Receives the cached text when a new assistant is filled, before the form's continue button is
  // considered.
  virtual void SetEditText(int32_t Form, int32_t Item, const WStr& Text) = 0;
  // The state is cached as "+" or "-". On reading back, "+" sets the box and anything else clears
  // it.
  virtual bool Checked(int32_t Form, int32_t Item) = 0;
  virtual void SetChecked(int32_t Form, int32_t Item, bool Checked) = 0;
  // Asked after the items of the form have been refilled, so that the answer can take the restored
  // contents into account. It is not asked at all when an item was missing from the cache.
  virtual bool ContinueEnabled(int32_t Form) = 0;
  virtual void FocusContinue(int32_t Form) = 0;
};

// Builds an assistant from its title and page names (the assistant code installs it). Exception is
// the exception object asking, or nullptr.
using TAssistantBuilder = std::function<std::shared_ptr<INVAssistant>(
    TModule Module, const WStr& Title, const std::vector<WStr>& Forms, TIQESettings* Exception)>;
// Replaces the builder for the whole process. Until one is installed, or after an empty one is
// passed, TIQESettings::GetAssistant returns null even for a name that exists.
void SetAssistantBuilder(TAssistantBuilder Builder);

// All operations are pure virtual, so an addition also needs an override in TIQESettings; without
// it that class turns abstract and can no longer be created. Callers and implementations have to
// be built against the same order, since a virtual call selects its target by position.
class IQESettings {
 public:
  virtual ~IQESettings() = default;
  // TIQESettings answers 0 here when the module had no settings list, not the handle it was asked
  // for.
  virtual TModule Module() = 0;
  virtual bool GetAutoSave() = 0;
  // The setters return nothing, so a caller cannot tell from them that a write was ignored. Where
  // that matters, use the SetProp functions of TIQESettings, which return false.
  virtual void SetAutoSave(bool Value) = 0;
  virtual bool GetAutoSaveIfNotSent() = 0;
  virtual void SetAutoSaveIfNotSent(bool Value) = 0;
  virtual bool GetAutoSend() = 0;
  virtual void SetAutoSend(bool Value) = 0;
  virtual bool GetAutoSendPrgrBox() = 0;
  virtual void SetAutoSendPrgrBox(bool Value) = 0;
  virtual bool GetAutoClipboard() = 0;
  virtual void SetAutoClipboard(bool Value) = 0;
  virtual bool GetSuspendThreads() = 0;
  virtual void SetSuspendThreads(bool Value) = 0;
  virtual bool GetShowPleaseWaitBox() = 0;
  virtual void SetShowPleaseWaitBox(bool Value) = 0;
  virtual bool GetAutoContinue() = 0;
  virtual void SetAutoContinue(bool Value) = 0;
  // Unlike the Auto switches above, the next three settings carry an unsigned number rather than a
  // yes or no.
  virtual uint32_t GetAutoRestart() = 0;
  virtual void SetAutoRestart(uint32_t Value) = 0;
  virtual uint32_t GetAutoClose() = 0;
  virtual void SetAutoClose(uint32_t Value) = 0;
  virtual uint32_t GetAutoDelay() = 0;
  virtual void SetAutoDelay(uint32_t Value) = 0;
  // The button operations come as seven getters followed by seven setters, not as pairs like most
  // of the others. Keep both blocks in the order of TQEButton when reading or extending them.
  virtual bool GetSendBtnVisible() = 0;
  virtual bool GetSaveBtnVisible() = 0;
  virtual bool GetPrintBtnVisible() = 0;
  virtual bool GetShowBtnVisible() = 0;
  virtual bool GetContinueBtnVisible() = 0;
  virtual bool GetRestartBtnVisible() = 0;
  virtual bool GetCloseBtnVisible() = 0;
  virtual void SetSendBtnVisible(bool Value) = 0;
  virtual void SetSaveBtnVisible(bool Value) = 0;
  virtual void SetPrintBtnVisible(bool Value) = 0;
  virtual void SetShowBtnVisible(bool Value) = 0;
  virtual void SetContinueBtnVisible(bool Value) = 0;
  virtual void SetRestartBtnVisible(bool Value) = 0;
  virtual void SetCloseBtnVisible(bool Value) = 0;
  virtual TQEButton GetFocusedButton() = 0;
  virtual void SetFocusedButton(TQEButton Value) = 0;
  // The three assistant settings are texts. GetAssistant is what turns a name into an object, and
  // it returns null when no assistant entry begins with that name.
  virtual WStr GetSendAssistant() = 0;
  virtual void SetSendAssistant(const WStr& Value) = 0;
  virtual WStr GetSaveAssistant() = 0;
  virtual void SetSaveAssistant(const WStr& Value) = 0;
  virtual WStr GetPrintAssistant() = 0;
  virtual void SetPrintAssistant(const WStr& Value) = 0;
  virtual bool GetAutoShowBugReport() = 0;
  virtual void SetAutoShowBugReport(bool Value) = 0;
  virtual bool GetNoOwnerDrawButtons() = 0;
  virtual void SetNoOwnerDrawButtons(bool Value) = 0;
  virtual bool GetSendInBackground() = 0;
  virtual void SetSendInBackground(bool Value) = 0;
  virtual WStr GetMailAddr() = 0;
  virtual void SetMailAddr(const WStr& Value) = 0;
  virtual bool GetUploadToFogBugz() = 0;
  virtual void SetUploadToFogBugz(bool Value) = 0;
  virtual bool GetUploadToBugZilla() = 0;
  virtual void SetUploadToBugZilla(bool Value) = 0;
  virtual bool GetUploadToMantis() = 0;
  virtual void SetUploadToMantis(bool Value) = 0;
  virtual bool GetUploadToCustomScript() = 0;
  virtual void SetUploadToCustomScript(bool Value) = 0;
  // Server names are 8-bit text, while accounts and passwords are wide text, so code that puts
  // them into one request has to convert one kind or the other.
  virtual AStr GetHttpServer() = 0;
  virtual void SetHttpServer(const AStr& Value) = 0;
  virtual bool GetHttpSsl() = 0;
  virtual void SetHttpSsl(bool Value) = 0;
  virtual uint32_t GetHttpPort() = 0;
  virtual void SetHttpPort(uint32_t Value) = 0;
  virtual WStr GetHttpAccount() = 0;
  virtual void SetHttpAccount(const WStr& Value) = 0;
  virtual WStr GetHttpPassword() = 0;
  virtual void SetHttpPassword(const WStr& Value) = 0;
  virtual WStr GetBugTrackerAccount() = 0;
  virtual void SetBugTrackerAccount(const WStr& Value) = 0;
  virtual WStr GetBugTrackerPassword() = 0;
  virtual void SetBugTrackerPassword(const WStr& Value) = 0;
  virtual WStr GetBugTrackerProject() = 0;
  virtual void SetBugTrackerProject(const WStr& Value) = 0;
  virtual WStr GetBugTrackerArea() = 0;
  virtual void SetBugTrackerArea(const WStr& Value) = 0;
  virtual WStr GetBugTrackerAssignTo() = 0;
  virtual void SetBugTrackerAssignTo(const WStr& Value) = 0;
  virtual bool GetMailAsSmtpServer() = 0;
  virtual void SetMailAsSmtpServer(bool Value) = 0;
  virtual bool GetMailAsSmtpClient() = 0;
  virtual void SetMailAsSmtpClient(bool Value) = 0;
  virtual AStr GetSmtpServer() = 0;
  virtual void SetSmtpServer(const AStr& Value) = 0;
  virtual bool GetSmtpSsl() = 0;
  virtual void SetSmtpSsl(bool Value) = 0;
  virtual bool GetSmtpTls() = 0;
  virtual void SetSmtpTls(bool Value) = 0;
  virtual uint32_t GetSmtpPort() = 0;
  virtual void SetSmtpPort(uint32_t Value) = 0;
  virtual WStr GetSmtpAccount() = 0;
  virtual void SetSmtpAccount(const WStr& Value) = 0;
  virtual WStr GetSmtpPassword() = 0;
  virtual void SetSmtpPassword(const WStr& Value) = 0;
  virtual bool GetMailViaMapi() = 0;
  virtual void SetMailViaMapi(bool Value) = 0;
  virtual bool GetMailViaMailto() = 0;
  virtual void SetMailViaMailto(bool Value) = 0;
  virtual WStr GetMailFrom() = 0;
  virtual void SetMailFrom(const WStr& Value) = 0;
  // There is no setter. The settings build the list once and return the same object on later
  // calls, so a change made by one caller is seen by the others that hold it. The list gets a
  // pointer to the settings, which accept changed text through WriteSettingText.
  virtual std::shared_ptr<IQEFields> GetAdditionalFields() = 0;
  virtual bool GetAttachBugReport() = 0;
  virtual void SetAttachBugReport(bool Value) = 0;
  virtual bool GetAttachBugReportFile() = 0;
  virtual void SetAttachBugReportFile(bool Value) = 0;
  virtual bool GetDeleteBugReportFile() = 0;
  virtual void SetDeleteBugReportFile(bool Value) = 0;
  virtual WStr GetBugReportSendAs() = 0;
  virtual void SetBugReportSendAs(const WStr& Value) = 0;
  virtual WStr GetBugReportZip() = 0;
  virtual void SetBugReportZip(const WStr& Value) = 0;
  // The "ScrShotDepth" property also decides about assistant pages: when it is 0, FindAssistant
  // leaves "ScrShotForm" out.
  virtual int32_t GetScreenShotDepth() = 0;
  virtual void SetScreenShotDepth(int32_t Value) = 0;
  virtual bool GetScreenShotAppOnly() = 0;
  virtual void SetScreenShotAppOnly(bool Value) = 0;
  virtual WStr GetScreenShotSendAs() = 0;
  virtual void SetScreenShotSendAs(const WStr& Value) = 0;
  virtual WStr GetScreenShotZip() = 0;
  virtual void SetScreenShotZip(const WStr& Value) = 0;
  // Works like GetAdditionalFields: one shared object per settings object, with no setter.
  virtual std::shared_ptr<IQEAttachments> GetAdditionalAttachments() = 0;
  virtual WStr GetBugReportFile() = 0;
  virtual void SetBugReportFile(const WStr& Value) = 0;
  virtual bool GetAppendBugReports() = 0;
  virtual void SetAppendBugReports(bool Value) = 0;
  virtual uint32_t GetBugReportFileSize() = 0;
  virtual void SetBugReportFileSize(uint32_t Value) = 0;
  virtual bool GetNoDupExcepts() = 0;
  virtual void SetNoDupExcepts(bool Value) = 0;
  virtual bool GetNoDupFreezes() = 0;
  virtual void SetNoDupFreezes(bool Value) = 0;
  // Exceptions and freezes have separate definitions of a duplicate, so a change to one does not
  // touch the other.
  virtual TQEDupDef GetDupExceptDef() = 0;
  virtual void SetDupExceptDef(TQEDupDef Value) = 0;
  virtual TQEDupDef GetDupFreezeDef() = 0;
  virtual void SetDupFreezeDef(TQEDupDef Value) = 0;
  virtual bool GetListThreads() = 0;
  virtual void SetListThreads(bool Value) = 0;
  virtual bool GetShowCpuRegisters() = 0;
  virtual void SetShowCpuRegisters(bool Value) = 0;
  virtual bool GetShowStackDump() = 0;
  virtual void SetShowStackDump(bool Value) = 0;
  virtual bool GetShowDisAsm() = 0;
  virtual void SetShowDisAsm(bool Value) = 0;
  virtual bool GetHideUglyItems() = 0;
  virtual void SetHideUglyItems(bool Value) = 0;
  virtual bool GetShowRelativeAddrs() = 0;
  virtual void SetShowRelativeAddrs(bool Value) = 0;
  virtual bool GetShowRelativeLines() = 0;
  virtual void SetShowRelativeLines(bool Value) = 0;
  virtual bool GetFormatDisassembly() = 0;
  virtual void SetFormatDisassembly(bool Value) = 0;
  virtual int32_t GetLimitDisassembly() = 0;
  virtual void SetLimitDisassembly(int32_t Value) = 0;
  // The plugin switches have no property of their own. Their names share the "Plugins" text, and a
  // plugin is on when its name is one of the parts between the bars.
  virtual bool GetPluginEnabled(const WStr& Name) = 0;
  virtual void SetPluginEnabled(const WStr& Name, bool On) = 0;
  virtual AStr VersionVar() = 0;
  // Asks the builder for an assistant on each call and fills it from the form cache. The result is
  // null when the name is unknown, when no builder is installed, or when the builder itself
  // returns null; callers must check.
  virtual std::shared_ptr<INVAssistant> GetAssistant(const WStr& Name) = 0;
  virtual WStr GetTitleBar() = 0;
  virtual void SetTitleBar(const WStr& Value) = 0;
  virtual WStr GetExceptMsg() = 0;
  virtual void SetExceptMsg(const WStr& Value) = 0;
  virtual WStr GetFrozenMsg() = 0;
  virtual void SetFrozenMsg(const WStr& Value) = 0;
  // Seven caption getters, then seven setters, again in the order of TQEButton.
  virtual WStr GetSendBtnCaption() = 0;
  virtual WStr GetSaveBtnCaption() = 0;
  virtual WStr GetPrintBtnCaption() = 0;
  virtual WStr GetShowBtnCaption() = 0;
  virtual WStr GetContinueBtnCaption() = 0;
  virtual WStr GetRestartBtnCaption() = 0;
  virtual WStr GetCloseBtnCaption() = 0;
  virtual void SetSendBtnCaption(const WStr& Value) = 0;
  virtual void SetSaveBtnCaption(const WStr& Value) = 0;
  virtual void SetPrintBtnCaption(const WStr& Value) = 0;
  virtual void SetShowBtnCaption(const WStr& Value) = 0;
  virtual void SetContinueBtnCaption(const WStr& Value) = 0;
  virtual void SetRestartBtnCaption(const WStr& Value) = 0;
  virtual void SetCloseBtnCaption(const WStr& Value) = 0;
  // The OK and details buttons are not in TQEButton and have no visibility setting here; their
  // captions are all that can be set.
  virtual WStr GetOkBtnCaption() = 0;
  virtual WStr GetDetailsBtnCaption() = 0;
  virtual void SetOkBtnCaption(const WStr& Value) = 0;
  virtual void SetDetailsBtnCaption(const WStr& Value) = 0;
  virtual WStr GetPleaseWaitTitle() = 0;
  virtual WStr GetPleaseWaitText() = 0;
  virtual void SetPleaseWaitTitle(const WStr& Value) = 0;
  virtual void SetPleaseWaitText(const WStr& Value) = 0;
  virtual WStr GetBugTrackerTitle() = 0;
  virtual void SetBugTrackerTitle(const WStr& Value) = 0;
  virtual WStr GetBugTrackerDescription() = 0;
  virtual void SetBugTrackerDescription(const WStr& Value) = 0;
  virtual WStr GetMailSubject() = 0;
  virtual void SetMailSubject(const WStr& Value) = 0;
  virtual WStr GetMailBody() = 0;
  virtual void SetMailBody(const WStr& Value) = 0;
  virtual WStr GetSendBoxTitle() = 0;
  virtual void SetSendBoxTitle(const WStr& Value) = 0;
  virtual WStr GetPrepareAttachMsg() = 0;
  virtual void SetPrepareAttachMsg(const WStr& Value) = 0;
  virtual WStr GetMxLookupMsg() = 0;
  virtual void SetMxLookupMsg(const WStr& Value) = 0;
  virtual WStr GetConnectMsg() = 0;
  virtual void SetConnectMsg(const WStr& Value) = 0;
  virtual WStr GetSendMailMsg() = 0;
  virtual void SetSendMailMsg(const WStr& Value) = 0;
  virtual WStr GetFieldsMsg() = 0;
  virtual void SetFieldsMsg(const WStr& Value) = 0;
  virtual WStr GetSendAttachMsg() = 0;
  virtual void SetSendAttachMsg(const WStr& Value) = 0;
  virtual WStr GetSendFinalizeMsg() = 0;
  virtual void SetSendFinalizeMsg(const WStr& Value) = 0;
  virtual WStr GetSendFailureMsg() = 0;
  virtual void SetSendFailureMsg(const WStr& Value) = 0;
};

// These operations follow those of IQESettings in the same table of virtual functions. Even an
// operation appended at the end of IQESettings therefore moves the ones here, and code built
// against the older layout has to be rebuilt.
class IQEModuleSettings : public IQESettings {
 public:
  // Tells whether the module's own list was found. An invalid object can still be read, so check
  // this before writing or before treating the answers as the module's own.
  virtual bool IsValid() = 0;
  virtual bool Enabled() = 0;
  // The stored property is the negative "NoSettings", so a key that is missing everywhere means
  // true. The functions that look for settings use this to decide whether a module's settings may
  // stand for others.
  virtual bool LinkInSettings() = 0;
  // True when the "MinDebugInfo" text is empty; there is no separate switch for it.
  virtual bool LinkInMapFile() = 0;
  virtual bool CheckForFreeze() = 0;
  // The stored number without any check or conversion; 0 when the key is found nowhere. It can be
  // read whatever CheckForFreeze answers.
  virtual uint32_t FreezeTimeout() = 0;
  virtual bool GetWindowsLogo() = 0;
  virtual void SetWindowsLogo(bool Value) = 0;
  virtual bool ReportLeaks() = 0;
  // The two checks exclude each other. With "CrashOnBuffer" off both are false, whatever
  // "CrashOnUnderrun" holds.
  virtual bool CrashOnOverrun() = 0;
  virtual bool CrashOnUnderrun() = 0;
  // Two filters and a general case share the settings that follow, but only the filters have a
  // class list. Getters and setters come in blocks, in the order filter 1, filter 2, general.
  virtual WStr GetFilter1Classes() = 0;
  virtual WStr GetFilter2Classes() = 0;
  virtual void SetFilter1Classes(const WStr& Value) = 0;
  virtual void SetFilter2Classes(const WStr& Value) = 0;
  virtual bool GetFilter1NoBugReport() = 0;
  virtual bool GetFilter2NoBugReport() = 0;
  virtual bool GetGeneralNoBugReport() = 0;
  virtual void SetFilter1NoBugReport(bool Value) = 0;
  virtual void SetFilter2NoBugReport(bool Value) = 0;
  virtual void SetGeneralNoBugReport(bool Value) = 0;
  virtual bool GetFilter1NoScreenShot() = 0;
  virtual bool GetFilter2NoScreenShot() = 0;
  virtual bool GetGeneralNoScreenShot() = 0;
  virtual void SetFilter1NoScreenShot(bool Value) = 0;
  virtual void SetFilter2NoScreenShot(bool Value) = 0;
  virtual void SetGeneralNoScreenShot(bool Value) = 0;
  virtual bool GetFilter1NoSuspend() = 0;
  virtual bool GetFilter2NoSuspend() = 0;
  virtual bool GetGeneralNoSuspend() = 0;
  virtual void SetFilter1NoSuspend(bool Value) = 0;
  virtual void SetFilter2NoSuspend(bool Value) = 0;
  virtual void SetGeneralNoSuspend(bool Value) = 0;
  virtual bool GetFilter1NoHandlers() = 0;
  virtual bool GetFilter2NoHandlers() = 0;
  virtual bool GetGeneralNoHandlers() = 0;
  virtual void SetFilter1NoHandlers(bool Value) = 0;
  virtual void SetFilter2NoHandlers(bool Value) = 0;
  virtual void SetGeneralNoHandlers(bool Value) = 0;
  // A display choice is kept for each of the three cases, separate from the assistant names
  // further down, so changing one leaves the other as it was.
  virtual TQEShowSetting GetFilter1ShowSetting() = 0;
  virtual TQEShowSetting GetFilter2ShowSetting() = 0;
  virtual TQEShowSetting GetGeneralShowSetting() = 0;
  virtual void SetFilter1ShowSetting(TQEShowSetting Value) = 0;
  virtual void SetFilter2ShowSetting(TQEShowSetting Value) = 0;
  virtual void SetGeneralShowSetting(TQEShowSetting Value) = 0;
  virtual WStr GetFilter1Assistant() = 0;
  virtual WStr GetFilter2Assistant() = 0;
  virtual WStr GetGeneralAssistant() = 0;
  virtual void SetFilter1Assistant(const WStr& Value) = 0;
  virtual void SetFilter2Assistant(const WStr& Value) = 0;
  virtual void SetGeneralAssistant(const WStr& Value) = 0;
  // Refreshes the shared list in place, so other settings objects of the module see the new values
  // as well. On an invalid object it does nothing.
  virtual void Reload() = 0;
};

// A root of its own, not derived from IQESettings. Code that holds this interface reaches the rest
// of the object through GetSelf.
class IQESettingsEx {
 public:
  virtual ~IQESettingsEx() = default;
  // A missing key reads as false, 0 or empty text, which a caller cannot tell from a stored value
  // of that kind. TIQESettings::FindProp reports the difference.
  virtual bool GetPropBool(std::string_view Name) = 0;
  virtual int32_t GetPropInt(std::string_view Name) = 0;
  virtual WStr GetPropStr(std::string_view Name) = 0;
  virtual uint32_t GetPropDw(std::string_view Name) = 0;
  // Call it when an assistant has been completed. The cache belongs to this settings object and
  // not to the module's list, so answers come back only if the next assistant is requested from
  // the same object.
  virtual void FillFormCache(INVAssistant& Assistant) = 0;
  // Does nothing until FillFormCache has been called once. GetAssistant already calls it for the
  // assistants it returns.
  virtual void ReadFormCache(INVAssistant& Assistant) = 0;
  // A plain pointer without ownership. It is good only while some shared_ptr keeps the settings
  // object alive.
  virtual TIQESettings* GetSelf() = 0;
};

// States: valid (the module has a settings resource; its shared list is referenced until
// destruction) or invalid (no list: reads answer from the main settings, writes are ignored).
class TIQESettings : public IQEModuleSettings, public IQESettingsEx, public IQESettingsTextWriter {
 public:
  // With ReferenceSettings, the module's shared property list is referenced.
  TIQESettings(TModule Module, bool ReferenceSettings);
  // Clears the lists' pointers to this object before giving up the reference to the module's list.
  ~TIQESettings() override;
  // A copy would hold the same FSettings without a reference of its own, and the list would be
  // released twice.
  TIQESettings(const TIQESettings&) = delete;
  TIQESettings& operator=(const TIQESettings&) = delete;

  // IQESettings
  TModule Module() override;
  // The class has no field for any of these settings. Two objects for one module therefore agree
  // on stored values, without having to be told of each other's changes.
  bool GetAutoSave() override;
  void SetAutoSave(bool Value) override;
  bool GetAutoSaveIfNotSent() override;
  void SetAutoSaveIfNotSent(bool Value) override;
  bool GetAutoSend() override;
  void SetAutoSend(bool Value) override;
  bool GetAutoSendPrgrBox() override;
  void SetAutoSendPrgrBox(bool Value) override;
  bool GetAutoClipboard() override;
  void SetAutoClipboard(bool Value) override;
  bool GetSuspendThreads() override;
  void SetSuspendThreads(bool Value) override;
  bool GetShowPleaseWaitBox() override;
  void SetShowPleaseWaitBox(bool Value) override;
  bool GetAutoContinue() override;
  void SetAutoContinue(bool Value) override;
  uint32_t GetAutoRestart() override;
  void SetAutoRestart(uint32_t Value) override;
  uint32_t GetAutoClose() override;
  void SetAutoClose(uint32_t Value) override;
  uint32_t GetAutoDelay() override;
  void SetAutoDelay(uint32_t Value) override;
  bool GetSendBtnVisible() override;
  bool GetSaveBtnVisible() override;
  bool GetPrintBtnVisible() override;
  bool GetShowBtnVisible() override;
  bool GetContinueBtnVisible() override;
  bool GetRestartBtnVisible() override;
  bool GetCloseBtnVisible() override;
  void SetSendBtnVisible(bool Value) override;
  void SetSaveBtnVisible(bool Value) override;
  void SetPrintBtnVisible(bool Value) override;
  void SetShowBtnVisible(bool Value) override;
  void SetContinueBtnVisible(bool Value) override;
  void SetRestartBtnVisible(bool Value) override;
  void SetCloseBtnVisible(bool Value) override;
  TQEButton GetFocusedButton() override;
  void SetFocusedButton(TQEButton Value) override;
  WStr GetSendAssistant() override;
  void SetSendAssistant(const WStr& Value) override;
  WStr GetSaveAssistant() override;
  void SetSaveAssistant(const WStr& Value) override;
  WStr GetPrintAssistant() override;
  void SetPrintAssistant(const WStr& Value) override;
  bool GetAutoShowBugReport() override;
  void SetAutoShowBugReport(bool Value) override;
  bool GetNoOwnerDrawButtons() override;
  void SetNoOwnerDrawButtons(bool Value) override;
  bool GetSendInBackground() override;
  void SetSendInBackground(bool Value) override;
  WStr GetMailAddr() override;
  void SetMailAddr(const WStr& Value) override;
  bool GetUploadToFogBugz() override;
  void SetUploadToFogBugz(bool Value) override;
  bool GetUploadToBugZilla() override;
  void SetUploadToBugZilla(bool Value) override;
  bool GetUploadToMantis() override;
  void SetUploadToMantis(bool Value) override;
  bool GetUploadToCustomScript() override;
  void SetUploadToCustomScript(bool Value) override;
  AStr GetHttpServer() override;
  void SetHttpServer(const AStr& Value) override;
  bool GetHttpSsl() override;
  void SetHttpSsl(bool Value) override;
  uint32_t GetHttpPort() override;
  void SetHttpPort(uint32_t Value) override;
  WStr GetHttpAccount() override;
  void SetHttpAccount(const WStr& Value) override;
  WStr GetHttpPassword() override;
  void SetHttpPassword(const WStr& Value) override;
  WStr GetBugTrackerAccount() override;
  void SetBugTrackerAccount(const WStr& Value) override;
  WStr GetBugTrackerPassword() override;
  void SetBugTrackerPassword(const WStr& Value) override;
  WStr GetBugTrackerProject() override;
  void SetBugTrackerProject(const WStr& Value) override;
  WStr GetBugTrackerArea() override;
  void SetBugTrackerArea(const WStr& Value) override;
  WStr GetBugTrackerAssignTo() override;
  void SetBugTrackerAssignTo(const WStr& Value) override;
  bool GetMailAsSmtpServer() override;
  void SetMailAsSmtpServer(bool Value) override;
  bool GetMailAsSmtpClient() override;
  void SetMailAsSmtpClient(bool Value) override;
  AStr GetSmtpServer() override;
  void SetSmtpServer(const AStr& Value) override;
  bool GetSmtpSsl() override;
  void SetSmtpSsl(bool Value) override;
  bool GetSmtpTls() override;
  void SetSmtpTls(bool Value) override;
  uint32_t GetSmtpPort() override;
  void SetSmtpPort(uint32_t Value) override;
  WStr GetSmtpAccount() override;
  void SetSmtpAccount(const WStr& Value) override;
  WStr GetSmtpPassword() override;
  void SetSmtpPassword(const WStr& Value) override;
  bool GetMailViaMapi() override;
  void SetMailViaMapi(bool Value) override;
  bool GetMailViaMailto() override;
  void SetMailViaMailto(bool Value) override;
  WStr GetMailFrom() override;
  void SetMailFrom(const WStr& Value) override;
  // Parsed on the first call and kept after that. The text is taken without expanding report
  // variables, so names such as "%exceptMsg%" are still in the fields when the list is built.
  std::shared_ptr<IQEFields> GetAdditionalFields() override;
  bool GetAttachBugReport() override;
  void SetAttachBugReport(bool Value) override;
  bool GetAttachBugReportFile() override;
  void SetAttachBugReportFile(bool Value) override;
  bool GetDeleteBugReportFile() override;
  void SetDeleteBugReportFile(bool Value) override;
  WStr GetBugReportSendAs() override;
  void SetBugReportSendAs(const WStr& Value) override;
  WStr GetBugReportZip() override;
  void SetBugReportZip(const WStr& Value) override;
  int32_t GetScreenShotDepth() override;
  void SetScreenShotDepth(int32_t Value) override;
  bool GetScreenShotAppOnly() override;
  void SetScreenShotAppOnly(bool Value) override;
  WStr GetScreenShotSendAs() override;
  void SetScreenShotSendAs(const WStr& Value) override;
  WStr GetScreenShotZip() override;
  void SetScreenShotZip(const WStr& Value) override;
  // The returned list may be kept longer than this object. The destructor then cuts its link back
  // to the settings.
  std::shared_ptr<IQEAttachments> GetAdditionalAttachments() override;
  WStr GetBugReportFile() override;
  void SetBugReportFile(const WStr& Value) override;
  bool GetAppendBugReports() override;
  void SetAppendBugReports(bool Value) override;
  uint32_t GetBugReportFileSize() override;
  void SetBugReportFileSize(uint32_t Value) override;
  bool GetNoDupExcepts() override;
  void SetNoDupExcepts(bool Value) override;
  bool GetNoDupFreezes() override;
  void SetNoDupFreezes(bool Value) override;
  TQEDupDef GetDupExceptDef() override;
  void SetDupExceptDef(TQEDupDef Value) override;
  TQEDupDef GetDupFreezeDef() override;
  void SetDupFreezeDef(TQEDupDef Value) override;
  bool GetListThreads() override;
  void SetListThreads(bool Value) override;
  bool GetShowCpuRegisters() override;
  void SetShowCpuRegisters(bool Value) override;
  bool GetShowStackDump() override;
  void SetShowStackDump(bool Value) override;
  bool GetShowDisAsm() override;
  void SetShowDisAsm(bool Value) override;
  bool GetHideUglyItems() override;
  void SetHideUglyItems(bool Value) override;
  bool GetShowRelativeAddrs() override;
  void SetShowRelativeAddrs(bool Value) override;
  bool GetShowRelativeLines() override;
  void SetShowRelativeLines(bool Value) override;
  bool GetFormatDisassembly() override;
  void SetFormatDisassembly(bool Value) override;
  int32_t GetLimitDisassembly() override;
  void SetLimitDisassembly(int32_t Value) override;
  bool GetPluginEnabled(const WStr& Name) override;
  // The list that is read may come from the main settings, but the result is written to this
  // module. If the main list is "modules|processes" and this module has none, switching "modules"
  // off stores "processes" here and leaves the main list alone.
  void SetPluginEnabled(const WStr& Name, bool On) override;
  // Read from the module's memory once, in the constructor. Neither a later change of that memory
  // nor Reload alters the answer.
  AStr VersionVar() override;
  // The name must match the first part of an assistant entry. Title and pages come from the rest
  // of that entry, and the builder is told nullptr for the exception object.
  std::shared_ptr<INVAssistant> GetAssistant(const WStr& Name) override;
  WStr GetTitleBar() override;
  void SetTitleBar(const WStr& Value) override;
  WStr GetExceptMsg() override;
  void SetExceptMsg(const WStr& Value) override;
  WStr GetFrozenMsg() override;
  void SetFrozenMsg(const WStr& Value) override;
  WStr GetSendBtnCaption() override;
  WStr GetSaveBtnCaption() override;
  WStr GetPrintBtnCaption() override;
  WStr GetShowBtnCaption() override;
  WStr GetContinueBtnCaption() override;
  WStr GetRestartBtnCaption() override;
  WStr GetCloseBtnCaption() override;
  void SetSendBtnCaption(const WStr& Value) override;
  void SetSaveBtnCaption(const WStr& Value) override;
  void SetPrintBtnCaption(const WStr& Value) override;
  void SetShowBtnCaption(const WStr& Value) override;
  void SetContinueBtnCaption(const WStr& Value) override;
  void SetRestartBtnCaption(const WStr& Value) override;
  void SetCloseBtnCaption(const WStr& Value) override;
  WStr GetOkBtnCaption() override;
  WStr GetDetailsBtnCaption() override;
  void SetOkBtnCaption(const WStr& Value) override;
  void SetDetailsBtnCaption(const WStr& Value) override;
  WStr GetPleaseWaitTitle() override;
  WStr GetPleaseWaitText() override;
  void SetPleaseWaitTitle(const WStr& Value) override;
  void SetPleaseWaitText(const WStr& Value) override;
  WStr GetBugTrackerTitle() override;
  void SetBugTrackerTitle(const WStr& Value) override;
  WStr GetBugTrackerDescription() override;
  void SetBugTrackerDescription(const WStr& Value) override;
  WStr GetMailSubject() override;
  void SetMailSubject(const WStr& Value) override;
  WStr GetMailBody() override;
  void SetMailBody(const WStr& Value) override;
  WStr GetSendBoxTitle() override;
  void SetSendBoxTitle(const WStr& Value) override;
  WStr GetPrepareAttachMsg() override;
  void SetPrepareAttachMsg(const WStr& Value) override;
  WStr GetMxLookupMsg() override;
  void SetMxLookupMsg(const WStr& Value) override;
  WStr GetConnectMsg() override;
  void SetConnectMsg(const WStr& Value) override;
  WStr GetSendMailMsg() override;
  void SetSendMailMsg(const WStr& Value) override;
  WStr GetFieldsMsg() override;
  void SetFieldsMsg(const WStr& Value) override;
  WStr GetSendAttachMsg() override;
  void SetSendAttachMsg(const WStr& Value) override;
  WStr GetSendFinalizeMsg() override;
  void SetSendFinalizeMsg(const WStr& Value) override;
  WStr GetSendFailureMsg() override;
  void SetSendFailureMsg(const WStr& Value) override;
  // IQEModuleSettings
  bool IsValid() override;
  bool Enabled() override;
  bool LinkInSettings() override;
  bool LinkInMapFile() override;
  bool CheckForFreeze() override;
  uint32_t FreezeTimeout() override;
  bool GetWindowsLogo() override;
  void SetWindowsLogo(bool Value) override;
  bool ReportLeaks() override;
  // Both this and CrashOnUnderrun are worked out from two properties on each call, so a change to
  // either property takes effect at once.
  bool CrashOnOverrun() override;
  bool CrashOnUnderrun() override;
  WStr GetFilter1Classes() override;
  WStr GetFilter2Classes() override;
  void SetFilter1Classes(const WStr& Value) override;
  void SetFilter2Classes(const WStr& Value) override;
  bool GetFilter1NoBugReport() override;
  bool GetFilter2NoBugReport() override;
  bool GetGeneralNoBugReport() override;
  void SetFilter1NoBugReport(bool Value) override;
  void SetFilter2NoBugReport(bool Value) override;
  void SetGeneralNoBugReport(bool Value) override;
  bool GetFilter1NoScreenShot() override;
  bool GetFilter2NoScreenShot() override;
  bool GetGeneralNoScreenShot() override;
  void SetFilter1NoScreenShot(bool Value) override;
  void SetFilter2NoScreenShot(bool Value) override;
  void SetGeneralNoScreenShot(bool Value) override;
  bool GetFilter1NoSuspend() override;
  bool GetFilter2NoSuspend() override;
  bool GetGeneralNoSuspend() override;
  void SetFilter1NoSuspend(bool Value) override;
  void SetFilter2NoSuspend(bool Value) override;
  void SetGeneralNoSuspend(bool Value) override;
  bool GetFilter1NoHandlers() override;
  bool GetFilter2NoHandlers() override;
  bool GetGeneralNoHandlers() override;
  void SetFilter1NoHandlers(bool Value) override;
  void SetFilter2NoHandlers(bool Value) override;
  void SetGeneralNoHandlers(bool Value) override;
  TQEShowSetting GetFilter1ShowSetting() override;
  TQEShowSetting GetFilter2ShowSetting() override;
  TQEShowSetting GetGeneralShowSetting() override;
  void SetFilter1ShowSetting(TQEShowSetting Value) override;
  void SetFilter2ShowSetting(TQEShowSetting Value) override;
  void SetGeneralShowSetting(TQEShowSetting Value) override;
  WStr GetFilter1Assistant() override;
  WStr GetFilter2Assistant() override;
  WStr GetGeneralAssistant() override;
  void SetFilter1Assistant(const WStr& Value) override;
  void SetFilter2Assistant(const WStr& Value) override;
  void SetGeneralAssistant(const WStr& Value) override;
  // Acts on the shared property list. Field and attachment lists already built by this object are
  // not parsed again.
  void Reload() override;
  // IQESettingsEx
  bool GetPropBool(std::string_view Name) override;
  int32_t GetPropInt(std::string_view Name) override;
  // For a text with variables the result differs from what is stored. Writing it back with
  // SetPropStr would store the expanded text and lose the variable names.
  WStr GetPropStr(std::string_view Name) override;
  // The same stored integer as GetPropInt, seen as unsigned: -1 reads as 4294967295.
  uint32_t GetPropDw(std::string_view Name) override;
  void FillFormCache(INVAssistant& Assistant) override;
  void ReadFormCache(INVAssistant& Assistant) override;
  TIQESettings* GetSelf() override;

  // The property of that name: the list's first one (appended with a zero value when missing and
  // Create is set), else the built-in one when AllowDefault is set; false when none. Exception
  // objects override it.
  virtual bool FindProp(std::string_view Name, bool AllowDefault, TPropertyType Type, bool Create, TQEProperty& Found);
  // Replaces the report variables of a text read; exception objects fill in their own values.
  virtual void ExpandVariables(WStr& Text);

  // The four SetProp functions add a missing property and return false when nothing was written,
  // either because the object has no list or because the property exists with another type.
  bool SetPropBool(std::string_view Name, bool Value);
  bool SetPropInt(std::string_view Name, int32_t Value);
  // Stored through a cast to int32_t, which GetPropDw reverses, so the full unsigned range
  // survives: 4294967295 is kept as -1.
  bool SetPropDw(std::string_view Name, uint32_t Value);
  bool SetPropStr(std::string_view Name, const WStr& Value);
  // The way back for the field and attachment lists, which know the settings only as a text
  // writer. The result of the write is dropped.
  void WriteSettingText(std::string_view Key, const WStr& Text) override;

  // Whether the name is found ("modules|processes|hardware" style list) and the text after switching.
  static bool PluginListHas(const WStr& List, const WStr& Name);
  // A pure text function that leaves the settings alone. Switching "hardware" on in an empty list
  // gives "hardware", and in "modules" it gives "modules|hardware".
  static WStr PluginListSwitched(const WStr& List, const WStr& Name, bool On);
  // The assistant text of that name (the first "AssistantN" whose first element matches); false
  // when none. Without screenshots the "ScrShotForm" page is left out.
  bool FindAssistant(const WStr& Name, WStr& Title, std::vector<WStr>& Forms);
  // Whether screenshots are taken for the object asking (exceptions override it).
  virtual bool CreatesScreenShot();

 protected:
  // Compares modules, not just objects, so that a second object for the main module also gets the
  // built-in defaults.
  bool IsMain();
  // Reads a property into Found under the list's lock, after the main/built-in rules.
  bool ReadProp(std::string_view Name, TPropertyType Type, TQEProperty& Found);
  // Copies the Boolean, integer and text values together, so the ones Value leaves unset overwrite
  // what the property held. The type of an existing property is not changed.
  bool WriteProp(std::string_view Name, TPropertyType Type, const TQEProperty& Value);

  // Set by the constructor to whether FSettings was obtained.
  bool FValid = false;
  // Stays 0 for an invalid object, even if the constructor was given a handle.
  TModule FModule = 0;
  TQESettingsModule* FSettings = nullptr;  // referenced; released by the destructor
  // Filled by the constructor; empty when the module names no version variable or its text could
  // not be read.
  AStr FVersionVar;

 private:
  // Building a list takes this lock first and the property list's lock inside it, so do not ask
  // for it while holding propLock. It is not recursive: FindProp, which runs under it, must not
  // call GetAdditionalFields or GetAdditionalAttachments.
  std::mutex FListsLock;
  std::shared_ptr<TIQEAttachments> FAddAttachs;  // guarded by FListsLock
  std::shared_ptr<TIQEFields> FAddFields;        // guarded by FListsLock
  // Null until the first FillFormCache. The lock covers this pointer; the cache itself is used
  // after the lock has been released.
  std::shared_ptr<TIQEFields> FFormCache;        // guarded by FListsLock
};

// The main settings (those of the library's own module, made at start-up).
void SetMainSettings(std::shared_ptr<TIQESettings> Settings);
// Returns a share of the object, so it stays alive for the caller even if SetMainSettings replaces
// it meanwhile. The result is null until main settings have been set.
std::shared_ptr<TIQESettings> MainSettings();

// The settings that apply to a module (0 = the program), a code address, or the caller.
std::shared_ptr<TIQESettings> SettingsForModule(TModule Module);
// The result is not null, even for an address that belongs to no module: linked-in settings come
// next and the library's own module last. An address inside the library itself is treated the same
// way.
std::shared_ptr<TIQESettings> SettingsForAddress(const void* Address);
// Level 0 means the routine that calls this function, 1 the one that called it, and so on. Values
// are limited to 0 to 62, and a level beyond the end of the stack is looked up as a null address.
std::shared_ptr<TIQESettings> SettingsForCallerLevel(int Level);
// Meant to be called directly: through a wrapper, the wrapper's module would count as the caller.
std::shared_ptr<TIQESettings> SettingsForCaller();
// The first module settings in the process that can be used (linked in when any is).
std::shared_ptr<TIQESettings> FindLinkedSettings();

}  // namespace qel

/*
 * Checks the settings store: parsing and encoding a module's binary resource, and the settings
 * objects that read, change and share its values. Tests build property lists with small helpers,
 * register them under made-up module handles and open settings objects that load from there. A
 * read tries the module, then the main settings, then the built-in values. Main settings, handlers
 * and credential variables are process-wide, so the fixture resets them before or after a test.
 * The parser tests need none of that and run without the fixture.
 */
#include "report/qelsettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/sysinfo.h"
#include "report/qelsettings_keys.h"

namespace {

using qel::TQEProperty;
using qel::WStr;

std::string Utf8(const WStr& s) { return qel::WideStrToUtf8(s); }

// The property's type decides which value field counts, so the helper sets both together.
TQEProperty Bool(const char* Name, bool V) {
  TQEProperty p;
  p.name = Name;
  p.typ = qel::ptBoolean;
  p.vBool = V ? 1 : 0;
  return p;
}
TQEProperty Int(const char* Name, int32_t V) {
  TQEProperty p;
  p.name = Name;
  p.typ = qel::ptInteger;
  p.vInt = V;
  return p;
}
// An empty text still makes a string property, but one without a string behind it, as when a
// setting is cleared.
TQEProperty Text(const char* Name, const WStr& V) {
  TQEProperty p;
  p.name = Name;
  p.typ = qel::ptString;
  if (!V.empty()) p.vStr = qel::NewDualString(V);
  return p;
}

// Modules that exist only for the settings store.
constexpr qel::TModule kModuleA = 0x7a0000000000;
constexpr qel::TModule kModuleB = 0x7b0000000000;
// Fixture tests register nothing under this handle, which makes settings objects for it invalid.
constexpr qel::TModule kNoResource = 0x7c0000000000;

// Gives each test its own configuration directory and puts the process-wide hooks back afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelsettings_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer. The optional keeps "was not set"
    // apart from "was set to an empty text".
    if (old != nullptr) FOldConfig = old;
    // Configuration looked up through this variable comes from the empty test directory and not
    // from the user's own.
    setenv("XDG_CONFIG_HOME", FDir.c_str(), 1);
    // A password variable set in the developer's shell would otherwise take precedence over what a
    // test registers.
    for (const qel::TCredentialSource& c : qel::kCredentialSources) unsetenv(c.Environment);
    qel::SetMainSettings(nullptr);
  }
  void TearDown() override {
    qel::SetMainSettings(nullptr);
    qel::SetPasswordDecipher(nullptr);
    qel::SetSettingsMessageHandler(nullptr);
    qel::SetAssistantBuilder(nullptr);
    // Runs over the made-up handles whether or not the test used them, so unregistering has to
    // accept a module without a resource.
    for (qel::TModule m : {kModuleA, kModuleB, kNoResource}) qel::UnregisterSettingsResource(m);
    for (const qel::TCredentialSource& c : qel::kCredentialSources) unsetenv(c.Environment);
    if (FOldConfig) setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(FDir);
  }
  // Goes through the real encoder, so these tests depend on encoding and parsing agreeing.
  // Registering again for the same module replaces its resource.
  static void Register(qel::TModule Module, const std::vector<TQEProperty>& Props) {
    qel::RegisterSettingsResource(Module, qel::EncodeSettingsResource(Props));
  }
  std::string FDir;
  std::optional<std::string> FOldConfig;
};

// ---- the resource format ----

std::vector<uint8_t> Header() {
  // Signature, then class name and object name, each after its length byte: 4 + 1 + 10 + 1 + 9 =
  // 25 bytes. The literal holds no zero byte within that range.
  const char* h = "TPF0\x0aTQelExcept\x09qelExcept";
  return std::vector<uint8_t>(h, h + 25);
}

void Append(std::vector<uint8_t>& b, std::initializer_list<int> bytes) {
  for (int x : bytes) b.push_back(static_cast<uint8_t>(x));
}

// Names have a one-byte length, so a test name must stay below 256 characters.
void AppendName(std::vector<uint8_t>& b, const std::string& name) {
  b.push_back(static_cast<uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
}

// Writes one property per value type by hand, independent of the encoder, and checks the parsed
// type and value.
TEST(SettingsResource, ValueTypes) {
  std::vector<uint8_t> r = Header();
  // Type 2 is a signed byte: 0xFE is -2.
  AppendName(r, "I8"), Append(r, {2, 0xFE});
  // Type 3 is a signed 16-bit value, low byte first: 0xF830 is -2000.
  AppendName(r, "I16"), Append(r, {3, 0x30, 0xF8});
  AppendName(r, "I32"), Append(r, {4, 0x60, 0xEA, 0x00, 0x00});
  // The single byte 0xFC comes out as U+00FC, so type 6 falls back to a one-byte character set
  // when the bytes are not valid UTF-8.
  AppendName(r, "S6"), Append(r, {6, 3, 'a', 0xFC, 'c'});
  // The same kind of short string, but CE A9 is valid UTF-8 and becomes one character.
  AppendName(r, "S7"), Append(r, {7, 4, 0xCE, 0xA9, 'x', 'y'});
  AppendName(r, "F"), Append(r, {8});
  AppendName(r, "T"), Append(r, {9});
  AppendName(r, "S12"), Append(r, {12, 2, 0, 0, 0, 'h', 'i'});
  // Type 18 counts 16-bit units, not bytes: a length of 2 is followed by four bytes. Types 12 and
  // 20 count bytes.
  AppendName(r, "S18"), Append(r, {18, 2, 0, 0, 0, 0xA9, 0x03, 'z', 0});
  AppendName(r, "S20"), Append(r, {20, 3, 0, 0, 0, 0xE2, 0x82, 0xAC});
  AppendName(r, "E"), Append(r, {6, 0});
  // A zero where a name's length would stand ends the list; without it the parser reports failure.
  Append(r, {0});
  std::vector<TQEProperty> props;
  EXPECT_TRUE(qel::ParseSettingsBytes(r.data(), r.size(), props));
  struct Case {
    const char* name;
    qel::TPropertyType typ;
    int32_t value;
    const char* text;
  };
  // Listed in the order of the bytes above, since the loop compares by index. Only the column that
  // belongs to the type is checked.
  const Case cases[] = {
      {"I8", qel::ptInteger, -2, ""},       {"I16", qel::ptInteger, -2000, ""},  {"I32", qel::ptInteger, 60000, ""},
      {"S6", qel::ptString, 0, "a\xC3\xBC" "c"}, {"S7", qel::ptString, 0, "\xCE\xA9xy"}, {"F", qel::ptBoolean, 0, ""},
      {"T", qel::ptBoolean, 1, ""},         {"S12", qel::ptString, 0, "hi"},     {"S18", qel::ptString, 0, "\xCE\xA9z"},
      {"S20", qel::ptString, 0, "\xE2\x82\xAC"}, {"E", qel::ptString, 0, ""},
  };
  ASSERT_EQ(props.size(), std::size(cases));
  for (size_t i = 0; i < props.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(props[i].name, cases[i].name);
    EXPECT_EQ(props[i].typ, cases[i].typ);
    if (cases[i].typ == qel::ptInteger) {
      EXPECT_EQ(props[i].vInt, cases[i].value);
    } else if (cases[i].typ == qel::ptBoolean) {
      EXPECT_EQ(props[i].vBool, cases[i].value);
    } else {
      EXPECT_EQ(Utf8(qel::ReadDualString(props[i].vStr)), cases[i].text);
    }
  }
}

// Damage may cost the properties behind it, but not the complete ones in front, and no length may
// lead past the end of the buffer.
TEST(SettingsResource, DamagedResources) {
  std::vector<uint8_t> good = Header();
  AppendName(good, "A"), Append(good, {9});
  AppendName(good, "B"), Append(good, {2, 5});
  Append(good, {0});
  std::vector<TQEProperty> props;
  ASSERT_TRUE(qel::ParseSettingsBytes(good.data(), good.size(), props));
  ASSERT_EQ(props.size(), 2u);

  // One byte of the header differs (the object name): no properties at all.
  std::vector<uint8_t> other = good;
  // Index 20 is the "x" in the object name, so a difference in case alone is enough to reject the
  // header.
  other[20] = 'X';
  props.clear();
  qel::ParseSettingsBytes(other.data(), other.size(), props);
  EXPECT_TRUE(props.empty());
  props.clear();
  // One byte short of the 25-byte header.
  qel::ParseSettingsBytes(good.data(), 24, props);
  EXPECT_TRUE(props.empty());

  // Cut anywhere after the header: what was complete stays, nothing is read beyond the end.
  for (size_t cut = 25; cut < good.size(); ++cut) {
    props.clear();
    EXPECT_FALSE(qel::ParseSettingsBytes(good.data(), cut, props)) << cut;
    // Property A takes bytes 25 to 27 and B bytes 28 to 31. A cut at 28 keeps A and a cut at 32
    // keeps both, yet even then the result is false because the closing zero is missing.
    EXPECT_EQ(props.size(), cut >= 32 ? 2u : cut >= 28 ? 1u : 0u) << cut;
  }
  // Lengths that promise more than there is.
  for (int type : {6, 7, 12, 18, 20}) {
    std::vector<uint8_t> r = Header();
    AppendName(r, "A"), Append(r, {9});
    // Types 6 and 7 read one length byte, 255; the others read four, 0x7FFFFFFF. With type 18 that
    // count doubles to bytes, so a 32-bit size calculation would overflow.
    AppendName(r, "L"), Append(r, {type, 0xFF, 0xFF, 0xFF, 0x7F, 'x'});
    props.clear();
    EXPECT_FALSE(qel::ParseSettingsBytes(r.data(), r.size(), props)) << type;
    EXPECT_EQ(props.size(), 1u);
  }
}

// A value of unknown type has no known length, so the parser cannot skip it. It reports the type
// in hex, 11 as $b, keeps what came before and drops what follows.
TEST_F(SettingsTest, UnknownValueTypeStopsWithAMessage) {
  std::vector<WStr> messages;
  qel::SetSettingsMessageHandler([&](const WStr& caption, const WStr& text) {
    messages.push_back(caption + u": " + text);
  });
  std::vector<uint8_t> r = Header();
  AppendName(r, "SmtpPort"), Append(r, {2, 25});
  AppendName(r, "Odd"), Append(r, {11, 1, 2, 3});
  AppendName(r, "MailSubj"), Append(r, {6, 1, 'x'});
  Append(r, {0});
  qel::RegisterSettingsResource(kModuleA, r);
  // Loading happens in the constructor, so the handler must be installed and the resource
  // registered before this line.
  qel::TIQESettings s(kModuleA, true);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Utf8(messages[0]), "qelExcept: Internal error: Invalid settings resource ($b).");
  EXPECT_EQ(s.GetSmtpPort(), 25u);
  EXPECT_EQ(Utf8(s.GetMailSubject()), "bug report");  // not read: the built-in value
}

// Checks the resource built into the library, and the built-in values that serve as the last
// fallback.
TEST(SettingsResource, TheProgramsResource) {
  const std::vector<uint8_t>& r = qel::ProgramSettingsResource();
  std::vector<TQEProperty> props;
  ASSERT_TRUE(qel::ParseSettingsBytes(r.data(), r.size(), props));
  EXPECT_GT(props.size(), 120u);
  int smtpPorts = 0;
  for (const TQEProperty& p : props) {
    EXPECT_EQ(p.name.find("Password"), std::string::npos) << p.name;  // no secret is built in
    if (p.name == "SmtpPort") {
      // The key occurs twice, first with 25 and then with 0. Settings objects use the first one,
      // while the built-in value checked below is 0.
      EXPECT_EQ(p.vInt, smtpPorts == 0 ? 25 : 0);
      ++smtpPorts;
    }
  }
  EXPECT_EQ(smtpPorts, 2);
  // Encoding what was parsed gives the same bytes back.
  EXPECT_EQ(qel::EncodeSettingsResource(props), r);
  // Built-ins: the program's values except where they differ, and none for some keys.
  ASSERT_NE(qel::BuiltInProperty("Enabled"), nullptr);
  EXPECT_EQ(qel::BuiltInProperty("Enabled")->vBool, 0);
  EXPECT_EQ(qel::BuiltInProperty("FreezeTimeout")->vInt, 60);
  EXPECT_EQ(qel::BuiltInProperty("SmtpPort")->vInt, 0);
  EXPECT_EQ(Utf8(qel::ReadDualString(qel::BuiltInProperty("PrepAttMsg")->vStr)), "Prepare attachments...");
  EXPECT_EQ(Utf8(qel::ReadDualString(qel::BuiltInProperty("BugRepFile")->vStr)), "bugreport.txt");
  EXPECT_EQ(qel::BuiltInProperty("AutoDelay")->vInt, 60);
  // A null result means there is no fallback at all, which callers must tell apart from a false or
  // empty value.
  EXPECT_EQ(qel::BuiltInProperty("Assistant1"), nullptr);
  EXPECT_EQ(qel::BuiltInProperty("CrashOnBuffer"), nullptr);
  EXPECT_EQ(qel::BuiltInProperty("SmtpPassword"), nullptr);
}

// ---- sharing and fallbacks ----

TEST_F(SettingsTest, ModulesShareOneEntry) {
  Register(kModuleA, {Int("SmtpPort", 25), Text("MailSubj", u"from A")});
  // Other settings may already be listed in this process, so the counts are compared with these
  // starting values.
  const size_t listed = qel::ListedModuleSettings();
  const int32_t attached = qel::SharedBlockReferences();
  {
    auto one = std::make_shared<qel::TIQESettings>(kModuleA, true);
    auto two = std::make_shared<qel::TIQESettings>(kModuleA, true);
    // One new entry for two objects, while the block counts a reference for each object.
    EXPECT_EQ(qel::ListedModuleSettings(), listed + 1);
    EXPECT_EQ(qel::SharedBlockReferences(), attached + 2);
    one->SetMailSubject(u"changed");
    EXPECT_EQ(Utf8(two->GetMailSubject()), "changed");
    two->SetSmtpPort(587);
    EXPECT_EQ(one->GetSmtpPort(), 587u);
    // Dropping one object must not take the shared values away from the other.
    one.reset();
    EXPECT_EQ(qel::ListedModuleSettings(), listed + 1);
    EXPECT_EQ(Utf8(two->GetMailSubject()), "changed");
    // Reload: values set at run time are gone.
    two->Reload();
    EXPECT_EQ(Utf8(two->GetMailSubject()), "from A");
    EXPECT_EQ(two->GetSmtpPort(), 25u);
  }
  EXPECT_EQ(qel::ListedModuleSettings(), listed);
  EXPECT_EQ(qel::SharedBlockReferences(), attached);
}

// Follows a missing key down the chain, from the module's own list to the main settings and on to
// the built-in values.
TEST_F(SettingsTest, FallbacksGoModuleThenMainThenBuiltIns) {
  Register(kModuleA, {Text("MailSubj", u"module subject"), Int("SmtpPort", 25), Int("SmtpPort", 0)});
  Register(kModuleB, {Text("MailSubj", u"main subject"), Text("MailBody", u"main body")});
  auto a = std::make_shared<qel::TIQESettings>(kModuleA, true);
  // Without main settings every object is main: missing keys come from the built-ins.
  EXPECT_EQ(Utf8(a->GetMailBody()), "please find the bug report attached");
  EXPECT_EQ(a->GetSmtpPort(), 25u);  // the first of two

  // From here on, keys missing in A are looked up in B's settings before the built-ins.
  qel::SetMainSettings(std::make_shared<qel::TIQESettings>(kModuleB, true));
  EXPECT_EQ(Utf8(a->GetMailSubject()), "module subject");
  EXPECT_EQ(Utf8(a->GetMailBody()), "main body");
  EXPECT_EQ(Utf8(a->GetSendBtnCaption()), "send bug report");  // main's built-in
  EXPECT_FALSE(a->Enabled());                                   // built-in false
  EXPECT_EQ(Utf8(a->GetPropStr("Assistant1")), "");              // no built-in value

  // A module without a resource: invalid, writes ignored, reads from the main settings.
  auto none = std::make_shared<qel::TIQESettings>(kNoResource, true);
  EXPECT_FALSE(none->IsValid());
  // The write is dropped. It must not reach the main settings, although reads are answered from
  // there; the last check confirms that.
  none->SetMailBody(u"ignored");
  EXPECT_EQ(Utf8(none->GetMailBody()), "main body");
  EXPECT_EQ(Utf8(qel::MainSettings()->GetMailBody()), "main body");
}

// A key keeps the type it was loaded with. A write of another type is refused, and a missing key
// is created with the type of the write.
TEST_F(SettingsTest, TypedWrites) {
  Register(kModuleA, {Bool("FocusedBtn", true), Int("ScrShotDepth", 8)});
  qel::TIQESettings s(kModuleA, true);
  s.SetFocusedButton(qel::bCloseApplication);  // the key holds a Boolean: ignored
  EXPECT_EQ(s.GetPropBool("FocusedBtn"), true);
  // Refused because the key holds an integer; the false result is how a caller learns of it.
  EXPECT_FALSE(s.SetPropStr("ScrShotDepth", u"x"));
  EXPECT_EQ(s.GetScreenShotDepth(), 8);
  s.SetDupExceptDef(qel::ddAllStacksIdentical);  // missing: added with its type
  EXPECT_EQ(s.GetDupExceptDef(), qel::ddAllStacksIdentical);
  s.SetGeneralShowSetting(qel::ssNothing);
  EXPECT_EQ(s.GetGeneralShowSetting(), qel::ssNothing);
  s.SetSmtpServer("mail.example.org");
  EXPECT_EQ(s.GetSmtpServer(), "mail.example.org");
  s.SetMailSubject(u"x");
  s.SetMailSubject(u"");  // an empty text stores none
  EXPECT_EQ(Utf8(s.GetMailSubject()), "");
  // Many new keys: the list grows while the values stay.
  for (int i = 0; i < 200; ++i) s.SetPropInt("Extra" + std::to_string(i), i);
  // Steps of 37 sample six keys from 0 to 185, spread over the stages of the list's growth.
  for (int i = 0; i < 200; i += 37) EXPECT_EQ(s.GetPropInt("Extra" + std::to_string(i)), i);
}

// CrashOnBuffer switches the check on and CrashOnUnderrun picks the direction, so at most one of
// the two getters is true. The four rows cover every combination.
TEST_F(SettingsTest, ModuleSwitches) {
  struct Case {
    bool buffer, underrun, overrun, under;
  };
  for (const Case& c : {Case{false, false, false, false}, Case{true, false, true, false}, Case{true, true, false, true},
                        Case{false, true, false, false}}) {
    Register(kModuleA, {Bool("CrashOnBuffer", c.buffer), Bool("CrashOnUnderrun", c.underrun)});
    // Destroyed at the end of each pass, so the next pass loads its newly registered resource
    // instead of joining an existing entry.
    qel::TIQESettings s(kModuleA, true);
    EXPECT_EQ(s.CrashOnOverrun(), c.overrun);
    EXPECT_EQ(s.CrashOnUnderrun(), c.under);
  }
  Register(kModuleA, {Bool("NoSettings", true), Text("MinDebugInfo", u"x")});
  qel::TIQESettings s(kModuleA, true);
  // The key is stored negated: NoSettings true means the settings are not linked in.
  EXPECT_FALSE(s.LinkInSettings());
  EXPECT_FALSE(s.LinkInMapFile());
  EXPECT_EQ(s.Module(), kModuleA);
}

// Variables known when a text is read are replaced, and those that depend on an exception stay for
// later.
TEST_F(SettingsTest, TextsAndVariables) {
  Register(kModuleA, {Text("TitleBar", u"%appname% - %EXCEPTCLASS%"), Text("FrozenMsg", u"%appname% froze"),
                      Text("BugTrTitle", u"%appname%, %exceptMsg% %bugReport% %errorDetails%")});
  qel::TIQESettings s(kModuleA, true);
  const std::string program = Utf8(qel::FileNameOfPath(qel::Utf8ToWideStr(platform::ModuleFileName())));
  // An unresolved variable is kept but gets its standard spelling, so %EXCEPTCLASS% comes back as
  // %exceptClass%.
  EXPECT_EQ(Utf8(s.GetTitleBar()), program + " - %exceptClass%");
  // FrozenMsg is returned as stored, even with a variable in it that could be filled.
  EXPECT_EQ(Utf8(s.GetFrozenMsg()), "%appname% froze");
  EXPECT_EQ(Utf8(s.GetBugTrackerTitle()), program + ", %exceptMsg% %bugReport% %errorDetails%");
}

// The list is one text with "|" between the names. The rows remove the last, middle, first and
// sole name, and add to a filled and an empty list; no stray separator may remain.
TEST_F(SettingsTest, PluginSwitch) {
  struct Case {
    const char16_t* list;
    const char16_t* name;
    bool on;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"modules|processes|hardware", u"hardware", false, u"modules|processes"},
      {u"modules|processes", u"hardware", true, u"modules|processes|hardware"},
      {u"modules|processes|hardware", u"PROCESSES", false, u"modules|hardware"},
      {u"modules|processes|hardware", u"modules", false, u"processes|hardware"},
      {u"hardware", u"hardware", false, u""},
      {u"", u"hardware", true, u"hardware"},
      {u"modules", u"Modules", true, u"modules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.list) + " " + Utf8(c.name));
    // Names match without regard to case. Switching on a name that is present changes nothing, so
    // the last row keeps the spelling "modules".
    EXPECT_EQ(Utf8(qel::TIQESettings::PluginListSwitched(c.list, c.name, c.on)), Utf8(c.result));
  }
  Register(kModuleA, {Text("Plugins", u"modules|processes|hardware")});
  qel::TIQESettings s(kModuleA, true);
  EXPECT_TRUE(s.GetPluginEnabled(u"Hardware"));
  // The same switch through the settings object, which has to write the new list back to the
  // Plugins key.
  s.SetPluginEnabled(u"hardware", false);
  EXPECT_EQ(Utf8(s.GetPropStr("Plugins")), "modules|processes");
  EXPECT_FALSE(s.GetPluginEnabled(u"hardware"));
  s.SetPluginEnabled(u"hardware", true);
  EXPECT_EQ(Utf8(s.GetPropStr("Plugins")), "modules|processes|hardware");
}

// An assistant held in memory. Settings code reaches it through the interface, while a test sets
// up and inspects the forms directly. Indexes are not checked, so callers must stay within the
// counts reported.
class TFakeAssistant : public qel::INVAssistant {
 public:
  struct TItem {
    WStr name;
    qel::TFormItemKind kind;
    WStr text;
    bool checked = false;
  };
  // Accepted decides whether the cache takes the form's entries; focused records that
  // FocusContinue was called.
  struct TForm {
    bool accepted = true;
    bool continueEnabled = true;
    bool focused = false;
    std::vector<TItem> items;
  };
  std::vector<TForm> forms;
  int32_t FormCount() override { return static_cast<int32_t>(forms.size()); }
  bool FormAccepted(int32_t f) override { return forms[f].accepted; }
  int32_t FormItemCount(int32_t f) override { return static_cast<int32_t>(forms[f].items.size()); }
  qel::TFormItemKind FormItemKind(int32_t f, int32_t i) override { return forms[f].items[i].kind; }
  WStr FormItemName(int32_t f, int32_t i) override { return forms[f].items[i].name; }
  WStr EditText(int32_t f, int32_t i) override { return forms[f].items[i].text; }
  void SetEditText(int32_t f, int32_t i, const WStr& t) override { forms[f].items[i].text = t; }
  bool Checked(int32_t f, int32_t i) override { return forms[f].items[i].checked; }
  void SetChecked(int32_t f, int32_t i, bool c) override { forms[f].items[i].checked = c; }
  bool ContinueEnabled(int32_t f) override { return forms[f].continueEnabled; }
  void FocusContinue(int32_t f) override { forms[f].focused = true; }
};

// Looks up assistants by name, has one built through the installed builder, and checks that
// entries from an earlier run are put back into it.
TEST_F(SettingsTest, AssistantsAndTheFormCache) {
  // An entry is the name, the title and then the form names, separated by "|". Assistant3 is left
  // out on purpose, so Assistant4 is out of reach.
  Register(kModuleA, {Int("ScrShotDepth", 8),
                      Text("Assistant1", u"SendAssistant|Send Assistant|ContactForm|DetailsForm|ScrShotForm"),
                      Text("Assistant2", u"SaveAssistant|Save Assistant|ContactForm|DetailsForm"),
                      Text("Assistant4", u"Hidden|Behind a gap|X")});
  qel::TIQESettings s(kModuleA, true);
  WStr title;
  std::vector<WStr> forms;
  ASSERT_TRUE(s.FindAssistant(u"sendassistant", title, forms));
  EXPECT_EQ(Utf8(title), "Send Assistant");
  EXPECT_EQ(forms, (std::vector<WStr>{u"ContactForm", u"DetailsForm", u"ScrShotForm"}));
  EXPECT_FALSE(s.FindAssistant(u"Hidden", title, forms));  // the keys stop at the first empty one
  EXPECT_FALSE(s.FindAssistant(u"Nobody", title, forms));
  // With a depth of 0 there is no screenshot to show, so the lookup leaves ScrShotForm out without
  // changing the stored entry.
  s.SetScreenShotDepth(0);
  ASSERT_TRUE(s.FindAssistant(u"SendAssistant", title, forms));
  EXPECT_EQ(forms, (std::vector<WStr>{u"ContactForm", u"DetailsForm"}));

  EXPECT_EQ(s.GetAssistant(u"SendAssistant"), nullptr);  // no builder installed
  std::vector<WStr> built;
  qel::SetAssistantBuilder([&](qel::TModule m, const WStr& t, const std::vector<WStr>& f, qel::TIQESettings* e) {
    EXPECT_EQ(m, kModuleA);
    EXPECT_EQ(e, nullptr);
    built = f;
    // Puts the title in front of the forms, so one comparison covers both.
    built.insert(built.begin(), t);
    auto a = std::make_shared<TFakeAssistant>();
    a->forms.resize(2);
    a->forms[0].items = {{u"Name", qel::TFormItemKind::Edit, u""}, {u"Copy", qel::TFormItemKind::CheckBox, u""}};
    a->forms[1].items = {{u"Details", qel::TFormItemKind::Edit, u""}, {u"Other", qel::TFormItemKind::Edit, u""}};
    return a;
  });
  // Installing the builder does not call it; that happens in GetAssistant.
  EXPECT_EQ(built.size(), 0u);
  // Stands for an assistant the user has filled in. Its first form was accepted and its second was
  // not.
  TFakeAssistant typed;
  typed.forms.resize(2);
  typed.forms[0].items = {{u"Name", qel::TFormItemKind::Edit, u"Ada"},
                          {u"Copy", qel::TFormItemKind::CheckBox, u"", true},
                          {u"Label", qel::TFormItemKind::Other, u"ignored"}};
  typed.forms[1].accepted = false;
  typed.forms[1].items = {{u"Details", qel::TFormItemKind::Edit, u"not kept"}};
  // Keeps edit texts and check marks of accepted forms by item name; the Label item is of another
  // kind and is passed over.
  s.FillFormCache(typed);
  auto made = std::dynamic_pointer_cast<TFakeAssistant>(s.GetAssistant(u"SendAssistant"));
  ASSERT_NE(made, nullptr);
  // Two forms, since the screenshot depth is still 0 from above.
  EXPECT_EQ(built, (std::vector<WStr>{u"Send Assistant", u"ContactForm", u"DetailsForm"}));
  EXPECT_EQ(Utf8(made->forms[0].items[0].text), "Ada");
  EXPECT_TRUE(made->forms[0].items[1].checked);
  // Focus moves to the continue button when nothing is left to type, which saves the user a step
  // on a form that is already filled.
  EXPECT_TRUE(made->forms[0].focused);   // every item restored
  EXPECT_FALSE(made->forms[1].focused);  // nothing cached for it
  EXPECT_EQ(Utf8(made->forms[1].items[0].text), "");
}

// The list objects are live views: adding an entry updates the stored text at once, and other
// settings objects for the module see it.
TEST_F(SettingsTest, ListsWriteBackIntoTheSetting) {
  Register(kModuleA, {Text("AddFields", u"Customer=ACME"), Text("AddAttachs", u"")});
  auto one = std::make_shared<qel::TIQESettings>(kModuleA, true);
  auto two = std::make_shared<qel::TIQESettings>(kModuleA, true);
  std::shared_ptr<qel::IQEFields> fields = one->GetAdditionalFields();
  // Repeated calls give the same list, so two callers do not overwrite each other's additions.
  EXPECT_EQ(fields, one->GetAdditionalFields());
  EXPECT_EQ(Utf8(fields->GetContent(u"customer")), "ACME");
  fields->Add(u"Version", u"1.0");
  EXPECT_EQ(Utf8(two->GetPropStr("AddFields")), "Customer=ACME|Version=1.0");
  one->GetAdditionalAttachments()->Add(u"/tmp/app.log");
  // A bare path is stored as a full entry, with the file name and the name without its extension
  // filled in; the empty part between them keeps its place.
  EXPECT_EQ(Utf8(two->GetPropStr("AddAttachs")), "/tmp/app.log>app.log>>app");
  // A list that outlives its settings writes nothing back.
  one.reset();
  // The list is still alive through its own shared pointer, and the module's entry through two,
  // but the link between them ended with the object that made the list.
  fields->Add(u"Late", u"x");
  EXPECT_EQ(Utf8(two->GetPropStr("AddFields")), "Customer=ACME|Version=1.0");
}

// ---- credentials ----

TEST_F(SettingsTest, PasswordsComeAtRunTimeOnly) {
  // The resource holds an enciphered SMTP password and no HTTP password, so the two can show
  // different sources.
  Register(kModuleA, {Text("SmtpAccount", u"me"), Text("SmtpServer", u"smtp.example.org"),
                      Text("SmtpPassword", u"ENCIPHERED"), Text("HttpServer", u"up.example.org")});
  {
    qel::TIQESettings s(kModuleA, true);
    EXPECT_EQ(Utf8(s.GetSmtpPassword()), "");  // a stored form without the decipher is dropped
    EXPECT_EQ(Utf8(s.GetHttpPassword()), "");
  }
  // Joins its arguments instead of deciphering, which makes their order visible in the result.
  qel::SetPasswordDecipher([](const WStr& stored, const WStr& account, const WStr& server) {
    return stored + u"/" + account + u"@" + server;
  });
  {
    qel::TIQESettings s(kModuleA, true);
    EXPECT_EQ(Utf8(s.GetSmtpPassword()), "ENCIPHERED/me@smtp.example.org");
  }
  ASSERT_TRUE(qel::WriteRegistryString(qel::TRegistryRoot::CurrentUser, qel::kCredentialsKey, u"HttpPassword",
                                       u"from the store"));
  // Set on top of the stored SMTP password, to show that the environment wins over it.
  setenv("QELEXCEPT_SMTP_PASSWORD", "from the environment", 1);
  {
    // Each block opens a new object after the previous one is gone, so passwords are loaded afresh
    // with the sources now in place.
    qel::TIQESettings s(kModuleA, true);
    EXPECT_EQ(Utf8(s.GetSmtpPassword()), "from the environment");
    EXPECT_EQ(Utf8(s.GetHttpPassword()), "from the store");
    EXPECT_EQ(Utf8(s.GetBugTrackerPassword()), "");
  }
}

// ---- picking settings ----

TEST_F(SettingsTest, SettingsByModuleAndAddress) {
  // The module that holds the library; it is the fallback in the lookups below.
  const qel::TModule own = qel::InitModuleHandle();
  auto program = qel::SettingsForModule(0);
  EXPECT_TRUE(program->IsValid());
  EXPECT_EQ(program->Module(), own);
  EXPECT_EQ(program->GetSmtpPort(), 25u);
  EXPECT_TRUE(program->GetScreenShotAppOnly());
  EXPECT_FALSE(program->GetAttachBugReportFile());

  // A module whose settings are not linked in gives the linked settings found in the process.
  Register(kModuleA, {Bool("NoSettings", true), Text("MailSubj", u"A")});
  auto a = qel::SettingsForModule(kModuleA);
  EXPECT_EQ(a->Module(), own);

  // A real module with settings of its own: addresses inside it give them.
  const qel::TModule libc = qel::FindLoadedModule("libc.so.6");
  ASSERT_NE(libc, 0u);
  qel::RegisterSettingsResource(libc, qel::EncodeSettingsResource({Bool("NoSettings", false), Text("MailSubj", u"libc's")}));
  // A module handle is the image's load address, so 16 bytes further is still inside libc. The
  // address is resolved to its module first, and then to the settings registered for it.
  auto byAddress = qel::SettingsForAddress(reinterpret_cast<const void*>(libc + 16));
  EXPECT_EQ(byAddress->Module(), libc);
  EXPECT_EQ(Utf8(byAddress->GetMailSubject()), "libc's");
  // Removed here because TearDown knows only the made-up handles.
  qel::UnregisterSettingsResource(libc);
  // An address in no module: the library's own settings.
  EXPECT_EQ(qel::SettingsForAddress(reinterpret_cast<const void*>(16))->Module(), own);
  // The caller here is the test program, which holds the library.
  EXPECT_EQ(qel::SettingsForCaller()->Module(), own);
  EXPECT_EQ(qel::SettingsForCallerLevel(0)->Module(), own);
}

// A variable that holds a pointer, not an array: the setting stores the variable's place in the
// image, and the text is found through it.
const char* gVersionText = "7.8.9";

TEST_F(SettingsTest, VersionVariable) {
  const qel::TModule own = qel::InitModuleHandle();
  // The offset counts from the image's load address. This works because the variable lies in the
  // same image as the library.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(&gVersionText) - own;
  std::vector<TQEProperty> props;
  const std::vector<uint8_t>& r = qel::ProgramSettingsResource();
  qel::ParseSettingsBytes(r.data(), r.size(), props);
  // Goes to the front, where it counts even if the key occurs again, and where props[0] can
  // replace it later.
  props.insert(props.begin(), Int("VersionVar", static_cast<int32_t>(offset)));
  // The setting is a signed 32-bit value, so a larger offset could not be stored.
  ASSERT_LT(offset, 0x7FFFFFFFu);
  qel::RegisterSettingsResource(own, qel::EncodeSettingsResource(props));
  {
    qel::TIQESettings s(own, true);
    EXPECT_EQ(s.VersionVar(), "7.8.9");
    WStr text = u"%appversion%";
    // Module 0 stands for the own module, so the variable is filled from the settings registered
    // above.
    qel::ExpandReportVariables(0, text, u"", u"", u"", u"");
    EXPECT_EQ(Utf8(text), "7.8.9");
  }
  props[0] = Int("VersionVar", 8);  // points at the image's header bytes, not a text pointer
  qel::RegisterSettingsResource(own, qel::EncodeSettingsResource(props));
  {
    qel::TIQESettings s(own, true);
    // An offset that leads to no text has to give an empty version instead of a crash.
    EXPECT_EQ(s.VersionVar(), "");
  }
  // The handle is a real one that TearDown does not cover; leaving this resource behind would
  // change later tests.
  qel::UnregisterSettingsResource(own);
}

// Readers go on while another thread reloads the list and a third adds keys.
TEST_F(SettingsTest, ReadsWhileReloadingAndGrowing) {
  Register(kModuleA, {Int("SmtpPort", 25), Text("MailSubj", u"subject")});
  auto s = std::make_shared<qel::TIQESettings>(kModuleA, true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r)
    threads.emplace_back([&] {
      while (!stop.load()) {
        const uint32_t port = s->GetSmtpPort();
        // 25 right after a reload, 587 after the writer's call; any other value would mean a read
        // from a list being replaced.
        EXPECT_TRUE(port == 25 || port == 587);
        const WStr subject = s->GetMailSubject();
        EXPECT_TRUE(subject == u"subject" || subject == u"other");
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) s->Reload();
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      // New keys force the list to grow while the readers are walking it.
      s->SetPropInt("Key" + std::to_string(i), i);
      s->SetSmtpPort(587);
      s->SetMailSubject(u"other");
    }
  });
  // Threads 3 and 4 end by themselves. The readers run until stop is set, so it is set only after
  // both have finished, and the readers cover the whole time of change.
  threads[4].join();
  threads[3].join();
  stop.store(true);
  for (int r = 0; r < 3; ++r) threads[r].join();
}

}  // namespace

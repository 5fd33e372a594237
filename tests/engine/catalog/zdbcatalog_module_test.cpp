// External modules, loaded for real from the test libraries built beside this program.

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbtypes.h"
#include "platform/utf16.h"

namespace {

using namespace zdb;
namespace fs = std::filesystem;

// Runs the module catalogue against real shared libraries from the folder named by
// ZDB_TEST_MODULE_DIR: probing, counted loading, calls in both directions, creation rights, SQL
// text, streaming and the info table. Tests build a TModuleFixture whose configuration path is
// that folder and add modules by library name. Tests that call into a library keep one order:
// LoadModule, OpenModule, the calls, CloseModule, UnloadModule. Engine errors go through
// MessageOf, so a test can compare text and code. One test places a link in the library folder for
// a while, so that folder must be writable.
const String ModuleDir = platform::FromUtf8(ZDB_TEST_MODULE_DIR);

// Converts engine strings to UTF-8, so they compare with plain literals and a failed expectation
// prints readable text.
std::string A(const String& s) { return platform::ToUtf8(s); }

// The message of the engine error a call raises, with its code; "(no error)" when it raises none.
template <class F>
std::string MessageOf(F&& Call, int32_t* Code = nullptr) {
  // Only engine exceptions are turned into text; an exception of another type leaves this function
  // and fails the test.
  try {
    Call();
  } catch (const EZDBException& e) {
    // Code is written only when an error is caught. Callers that reuse a variable reset it to 0
    // first, or an old code would pass for a new one.
    if (Code != nullptr) *Code = e.GetErrorCode();
    return A(e.GetErrorMsg());
  }
  return "(no error)";
}

// A configuration with modules and users that it owns. The pointers handed out by Add and AddUser
// stay usable until the entry is deleted or the fixture ends. Each module is built with the
// address of Config, so the fixture must outlive them.
struct TModuleFixture {
  TZDBConfig Config;
  explicit TModuleFixture(int32_t CharacterSet = csUnicode) {
    Config.SetCharacterSet(CharacterSet);
    Config.SetPath(ModuleDir);
  }
  // Adds straight to the list, without the user, folder and library checks that CreateModule
  // makes. That is why tests can add files such as missing.so, and why the lock slot stays 0 until
  // something sets it.
  TZDBModule* Add(StringView Name, StringView Path) {
    auto module = std::make_unique<TZDBModule>(&Config);
    module->SetName(Name);
    module->SetPath(Path);
    return Config.GetModules().AddOwned(std::move(module));
  }
  TZDBUser* AddUser(StringView Name) {
    auto user = std::make_unique<TZDBUser>(&Config);
    user->SetName(Name);
    return Config.GetUsers().AddOwned(std::move(user));
  }
};

// A temporary folder removed with its content.
struct TTempFolder {
  fs::path Path;
  TTempFolder() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/catmod-XXXXXX";
    Path = mkdtemp(pattern);
  }
  ~TTempFolder() {
    // The overload taking an error code does not report file system errors by throwing, which
    // matters inside a destructor.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  // Without a name this gives the folder itself; with "copy.so" it gives the path of that entry in
  // the folder, whether or not the file exists.
  String Str(const std::string& Name = "") const { return platform::FromUtf8((Name.empty() ? Path : Path / Name).string()); }
};

// Returns the new parameter so the caller can chain a value onto it; output parameters are left
// without one. Length is used for character parameters only and ignored for the rest.
TZDBParamValue& AddParam(TZDBParamValues& List, StringView Name, int32_t Mode, int32_t DataType, int32_t Length = 0) {
  TZDBParamValue& p = List.CreateNew();
  p.SetName(Name);
  p.SetParamType(Mode);
  p.SetDataType(DataType);
  if (DataType == DataTypeCharacter) {
    p.SetSubType(SubTypeVarying);
    p.SetLength(Length);
  }
  return p;
}

// Asks each library for its type and character set without a prior LoadModule. A library that
// cannot be loaded and one that does not identify itself give different types, yet both have an
// empty type name and character set -1.
TEST(CatalogModule, ProbingGivesTypeAndCharacterSetAndLeavesNothingLoaded) {
  struct Case {
    const char16_t* Path;
    int32_t Type;
    const char* TypeName;
    int32_t CharSet;
    const char* CharSetName;
  } cases[] = {
      {u"missing.so", ModuleTypeNotLoadable, "", -1, ""},
      {u"catmod_no_validate.so", ModuleTypeNone, "", -1, ""},
      // Accepts 200 and 300: the first in probing order wins. No character-set entry: -1.
      {u"catmod_filter_words.so", ModuleTypeTextFilter, "Text Filter", -1, ""},
      {u"catmod_routines_unicode.so", ModuleTypeRoutines, "External Routines", csUnicode, "Unicode"},
      {u"catmod_routines_ansi.so", ModuleTypeRoutines, "External Routines", csAnsi, "ANSI"},
      {u"catmod_migrator.so", ModuleTypeMigrator, "Migrator", csAnsi, "ANSI"},
  };
  TModuleFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Path));
    TZDBModule* module = f.Add(u"M", c.Path);
    EXPECT_EQ(module->GetModuleType(), c.Type);
    EXPECT_EQ(A(module->GetModuleTypeName()), c.TypeName);
    EXPECT_EQ(module->GetModuleCharSet(), c.CharSet);
    EXPECT_EQ(A(module->GetModuleCharSetName()), c.CharSetName);
    // The questions above load the library for a moment. Both the loaded state and the use count
    // must be back at rest afterwards.
    EXPECT_FALSE(module->GetModuleLoaded());
    EXPECT_EQ(module->GetModuleInstanceCount(), 0);
    // Each case uses the name M again, so the module is removed before the next one is added.
    f.Config.GetModules().DeleteAndFree(module);
  }
  // A type number with no name gives an empty string and not an error.
  EXPECT_EQ(A(TypeOfModuleName(500)), "");
}

// The full path is worked out from the current configuration path at each request, so changing
// that path moves a relative module and leaves an absolute one alone.
TEST(CatalogModule, RelativePathsResolveAgainstTheConfigurationPath) {
  TModuleFixture f;
  TZDBModule* relative = f.Add(u"Rel", u"catmod_routines_unicode.so");
  EXPECT_EQ(relative->GetFullPath(), ModuleDir + u"/catmod_routines_unicode.so");
  // A trailing slash on the configuration path must not lead to a double slash in the result.
  f.Config.SetPath(ModuleDir + u"/");
  EXPECT_EQ(relative->GetFullPath(), ModuleDir + u"/catmod_routines_unicode.so");
  TZDBModule* absolute = f.Add(u"Abs", ModuleDir + u"/catmod_routines_ansi.so");
  EXPECT_EQ(absolute->GetFullPath(), ModuleDir + u"/catmod_routines_ansi.so");
  EXPECT_EQ(absolute->GetModuleType(), ModuleTypeRoutines);
  // The same relative name elsewhere does not exist.
  f.Config.SetPath(u"/tmp");
  f.Config.SetModuleFolders({u"/tmp"});
  // A file that is not there is reported as a type value; probing raises no error, unlike
  // LoadModule.
  EXPECT_EQ(relative->GetModuleType(), ModuleTypeNotLoadable);
}

// Two loads raise the count to 2. The first unload brings it to 1 and the library stays; the
// second brings it to 0, and the library goes unless caching is on. The load and unload events
// fire once per such cycle, not once per call, and the unload event fires even when the cached
// library stays in memory.
TEST(CatalogModule, UseCountKeepsTheLibraryUntilTheLastUnloadUnlessCached) {
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache);
    TModuleFixture f;
    f.Config.SetCacheModuleDLLs(cache);
    int loads = 0, unloads = 0;
    f.Config.OnModuleLoad = [&](TZDBModule*) { ++loads; };
    f.Config.OnModuleUnload = [&](TZDBModule*) { ++unloads; };
    TZDBModule* module = f.Add(u"Words", u"catmod_filter_words.so");
    module->LoadModule(ModuleTypeTextFilter);
    module->LoadModule(ModuleTypeTextFilter);
    EXPECT_TRUE(module->GetModuleSetup());
    EXPECT_TRUE(module->HasEntry(TZDBModuleEntry::TextFilter));
    // The same library can also serve as a word generator, but only the entry points of the type
    // it was loaded for are bound.
    EXPECT_FALSE(module->HasEntry(TZDBModuleEntry::WordGenerator));
    module->UnloadModule();
    EXPECT_TRUE(module->GetModuleLoaded());
    module->UnloadModule();
    EXPECT_EQ(module->GetModuleLoaded(), cache);
    EXPECT_EQ(module->GetModuleInstanceCount(), 0);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(unloads, 1);
  }
}

// LoadModule checks the type and the character set against the configuration. When either check
// fails it must undo its own work, so that a failed load needs no matching UnloadModule.
TEST(CatalogModule, FailedLoadsLeaveTheUseCountAsItWas) {
  struct Case {
    int32_t CharSet;
    const char16_t* Path;
    int32_t Type;
    const char* Message;
  } cases[] = {
      {csUnicode, u"catmod_filter_words.so", ModuleTypeRoutines,
       "An error occurred with the module M (The module is not a External Routines module)"},
      {csAnsi, u"catmod_routines_unicode.so", ModuleTypeRoutines,
       "An error occurred with the module M (The module is not compiled to use the ANSI character set)"},
      {csUnicode, u"catmod_no_validate.so", ModuleTypeTextFilter,
       "An error occurred with the module M (The module is not a Text Filter module)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Path));
    // A fresh fixture per case, because the character set belongs to the configuration and differs
    // between cases.
    TModuleFixture f(c.CharSet);
    TZDBModule* module = f.Add(u"M", c.Path);
    int32_t code = 0;
    EXPECT_EQ(MessageOf([&] { module->LoadModule(c.Type); }, &code), c.Message);
    EXPECT_EQ(code, ZDB_ERROR_MODULE);
    EXPECT_EQ(module->GetModuleInstanceCount(), 0);
    EXPECT_FALSE(module->GetModuleLoaded());
  }
  TModuleFixture f;
  TZDBModule* missing = f.Add(u"M", u"missing.so");
  // rfind with position 0 tests for a prefix only. The rest of the message is the operating
  // system's own text, which varies between systems.
  EXPECT_EQ(MessageOf([&] { missing->LoadModule(ModuleTypeRoutines); }).rfind(
                "An error occurred with the module M (The module could not be loaded (OS Error: ", 0),
            0u);
  EXPECT_EQ(missing->GetModuleInstanceCount(), 0);
}

// One external routine call through the parameter stream, in both character-set forms.
TEST(CatalogModule, RoutineCallRoundTripsThroughTheParameterStream) {
  for (int32_t charSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(charSet);
    TModuleFixture f(charSet);
    // The library has to match the configuration's character set, since LoadModule refuses a
    // mismatch.
    TZDBModule* module = f.Add(u"Ext", charSet == csAnsi ? u"catmod_routines_ansi.so" : u"catmod_routines_unicode.so");
    module->LoadModule(ModuleTypeRoutines);
    int32_t handle = module->OpenModule();
    // A handle of 0 means no open instance, so going on with it would make the later checks
    // meaningless.
    ASSERT_NE(handle, 0);

    TZDBParamValues params(charSet);
    // AddOne puts A + 1 into B, so 41 gives 42, and C comes back as 10 from 5. The three modes
    // show that an input keeps its value, an output is filled in and an input-output travels both
    // ways.
    AddParam(params, u"A", ParamTypeInput, DataTypeInteger).SetAsInteger(41);
    AddParam(params, u"B", ParamTypeOutput, DataTypeInteger);
    AddParam(params, u"C", ParamTypeInputOutput, DataTypeInteger).SetAsInteger(5);
    module->CallRoutine(handle, u"AddOne", params);
    EXPECT_EQ(params.GetParam(0)->GetAsInteger(), 41);
    EXPECT_EQ(params.GetParam(1)->GetAsInteger(), 42);
    EXPECT_EQ(params.GetParam(2)->GetAsInteger(), 10);
    // The null flag travels with the parameter too: a null A makes B null, replacing the 42 left
    // by the first call.
    params.GetParam(0)->SetNull(true);
    module->CallRoutine(handle, u"AddOne", params);
    EXPECT_TRUE(params.GetParam(1)->GetNull());

    TZDBParamValues text(charSet);
    // Echo returns the text reversed, so an untouched parameter cannot pass for a successful round
    // trip.
    AddParam(text, u"S", ParamTypeInputOutput, DataTypeCharacter, 20).SetAsString(u"module");
    module->CallRoutine(handle, u"Echo", text);
    EXPECT_EQ(A(text.GetParam(0)->GetAsString()), "eludom");

    TZDBParamValues none(charSet);
    int32_t code = 0;
    // The routine only signals failure; its text is then fetched from the module through the
    // handle and wrapped in the engine's message.
    EXPECT_EQ(MessageOf([&] { module->CallRoutine(handle, u"Fail", none); }, &code),
              "An error occurred with the module Ext (Module execution error: Fail was asked to fail)");
    EXPECT_EQ(code, ZDB_ERROR_MODULE);
    // Here fetching the text fails as well, so the message names the call that was meant to
    // deliver it.
    EXPECT_EQ(MessageOf([&] { module->CallRoutine(handle, u"FailQuiet", none); }).rfind(
                  "An error occurred with the module Ext (An error occurred with the module call GetZDBModuleErrorMsg",
                  0),
              0u);
    // A failed call without a handle has nobody to ask for the error text.
    EXPECT_EQ(MessageOf([&] { module->CallRoutine(0, u"Fail", none); }), "(no error)");

    // CloseModule sets the caller's handle to 0, which makes a second close harmless.
    module->CloseModule(handle);
    EXPECT_EQ(handle, 0);
    module->CloseModule(handle);  // handle 0: nothing
    module->UnloadModule();
    EXPECT_FALSE(module->GetModuleLoaded());
  }
}

// Follows the way back from library to engine: the library calls the engine, OnModuleCallback
// receives the module and the request, and AnswerModuleCallback answers from a prepared set of
// values and functions.
TEST(CatalogModule, CallbacksAnswerPathsProgressStatusAndLog) {
  for (int32_t charSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(charSet);
    TModuleFixture f(charSet);
    TZDBModuleCallbackAnswers answers;
    answers.ConfigPath = u"/srv/zdb/config";
    answers.CharacterSet = charSet;
    // Captured by reference, so changing it between calls changes the answer of Progress without
    // installing a new handler.
    bool goOn = true;
    std::vector<std::string> said;
    answers.Progress = [&](int32_t Percent) {
      said.push_back("progress " + std::to_string(Percent));
      return goOn;
    };
    answers.Status = [&](StringView Text) { said.push_back("status " + A(String(Text))); };
    answers.Log = [&](StringView Text) { said.push_back("log " + A(String(Text))); };
    std::vector<TZDBModule*> callers;
    f.Config.OnModuleCallback = [&](TZDBModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize) {
      // Recorded to check later that the event names the module object whose library made the
      // call.
      callers.push_back(Module);
      AnswerModuleCallback(answers, ID, Data, DataSize);
    };
    TZDBModule* module = f.Add(u"Ext", charSet == csAnsi ? u"catmod_routines_ansi.so" : u"catmod_routines_unicode.so");
    module->LoadModule(ModuleTypeRoutines);
    int32_t handle = module->OpenModule();
    // The answer of Progress reaches the library as 1 or 0 and comes back in Go. Status and log
    // messages arrive in both rounds, so a refusal does not cut the callbacks short.
    for (bool go : {true, false}) {
      goOn = go;
      // Emptied so each round is compared with its own three messages only.
      said.clear();
      TZDBParamValues params(charSet);
      AddParam(params, u"Path", ParamTypeOutput, DataTypeCharacter, 100);
      AddParam(params, u"Go", ParamTypeOutput, DataTypeInteger);
      module->CallRoutine(handle, u"Callbacks", params);
      EXPECT_EQ(A(params.GetParam(0)->GetAsString()), "/srv/zdb/config");
      EXPECT_EQ(params.GetParam(1)->GetAsInteger(), go ? 1 : 0);
      EXPECT_EQ(said, (std::vector<std::string>{"progress 50", "status status text", "log log text"}));
    }
    for (TZDBModule* caller : callers) EXPECT_EQ(caller, module);

    // A handler that raises makes the callback answer false, which the module reports.
    f.Config.OnModuleCallback = [](TZDBModule*, int32_t, intptr_t, int32_t&) {
      throw EZDBException(1, u"session gone");
    };
    TZDBParamValues params(charSet);
    AddParam(params, u"Path", ParamTypeOutput, DataTypeCharacter, 100);
    AddParam(params, u"Go", ParamTypeOutput, DataTypeInteger);
    // The exception does not travel through the library. The library sees its request for the path
    // size fail and reports that as its own error, so "session gone" is not in the message.
    EXPECT_EQ(MessageOf([&] { module->CallRoutine(handle, u"Callbacks", params); }),
              "An error occurred with the module Ext (Module execution error: no path size)");
    module->CloseModule(handle);
    module->UnloadModule();
  }
  // An instance that is no module object is not answered.
  int32_t size = 0;
  // The instance number is looked up before use; an unknown one gives 0, which is false, and no
  // handler is called.
  EXPECT_EQ(TZDBModule::ModuleCallback(12345, 1, 0, &size), 0);
}

// A path is fetched in two steps: a call with no buffer returns the size needed, then a call with
// a buffer of at least that size copies the text.
TEST(CatalogModule, CallbackPathsCopyOnlyIntoABufferLargeEnough) {
  TZDBModuleCallbackAnswers answers;
  answers.CharacterSet = csUnicode;
  answers.TempTablesPath = u"/tmp/t";
  int32_t size = 0;
  AnswerModuleCallback(answers, 2, 0, size);
  // The size is in bytes and leaves out a terminator: "/tmp/t" has 6 characters of 2 bytes, which
  // makes 12.
  EXPECT_EQ(size, 12);
  char buffer[16] = {};
  // One byte short. The buffer starts zeroed, so a first byte still at 0 shows that not even part
  // of the text was copied.
  size = 11;
  AnswerModuleCallback(answers, 2, reinterpret_cast<intptr_t>(buffer), size);
  EXPECT_EQ(buffer[0], 0);
  size = 12;
  AnswerModuleCallback(answers, 2, reinterpret_cast<intptr_t>(buffer), size);
  // The length is given explicitly because the text holds zero bytes; a plain literal would end at
  // the first one. Four bytes cover the first two characters, low byte first.
  EXPECT_EQ(std::string(buffer, 4), std::string("/\0t\0", 4));
}

TEST(CatalogModule, TextFilterWordGeneratorAndMigratorWrappers) {
  TModuleFixture f(csAnsi);
  TZDBModule* words = f.Add(u"Words", u"catmod_filter_words.so");
  words->LoadModule(ModuleTypeTextFilter);
  int32_t handle = words->OpenModule();
  words->CallTextFilter(handle, 0, u"text", u"abc Def");
  // The filter's result is kept by the module object and read with GetText; the call itself
  // returns nothing here.
  EXPECT_EQ(A(words->GetText()), "ABC DEF");
  // Set up for 200 already: a second type is only validated, its entry points stay unbound.
  words->LoadModule(ModuleTypeWordGenerator);
  int32_t unused = 0;
  String none;
  // The message speaks of a missing export although this library does have a word generator: an
  // entry point that was not bound reports the same way.
  EXPECT_EQ(MessageOf([&] { words->CallWordGenerator(handle, 0, u"a b", unused, none, false); }),
            "An error occurred with the module Words (An error occurred with the module call CallZDBWordGenerator (OS "
            "Error: the library does not export it))");
  words->CloseModule(handle);
  // Loading for the second type raised the use count as well, so two unloads are needed before the
  // library goes.
  words->UnloadModule();
  words->UnloadModule();
  EXPECT_FALSE(words->GetModuleLoaded());
  // A second module object on the same file has a setup of its own, so this one can bind the word
  // generator.
  TZDBModule* generator = f.Add(u"Gen", u"catmod_filter_words.so");
  generator->LoadModule(ModuleTypeWordGenerator);
  handle = generator->OpenModule();
  int32_t position = 0;
  String word;
  std::vector<std::string> found;
  // The position is carried from call to call and moved on by the library. An empty word marks the
  // end, and the double space in the text yields no empty word in between.
  for (;;) {
    generator->CallWordGenerator(handle, 0, u"one  two three", position, word, false);
    if (word.empty()) break;
    found.push_back(A(word));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"one", "two", "three"}));
  generator->CloseModule(handle);
  generator->UnloadModule();

  TZDBModule* migrator = f.Add(u"Mig", u"catmod_migrator.so");
  EXPECT_FALSE(migrator->GetObjectMigratorModule());
  migrator->LoadModule(ModuleTypeMigrator);
  handle = migrator->OpenModule();
  TZDBStringsList names;
  migrator->CallGetTableNames(handle, names);
  ASSERT_EQ(names.GetCount(), 2);
  EXPECT_EQ(A(names.GetStrings(0)) + A(names.GetStrings(1)), "AB");
  String statement;
  migrator->CallGetCreateTableStatement(handle, u"A", statement);
  EXPECT_EQ(A(statement), "CREATE TABLE \"A\" (X INTEGER)");
  // A migrator may lack some entry points. LoadModule accepts it, and the error comes only when
  // the absent one is called.
  EXPECT_EQ(MessageOf([&] { migrator->CallGetViewNames(handle, names); }),
            "An error occurred with the module Mig (An error occurred with the module call GetZDBViewNames (OS "
            "Error: the library does not export it))");
  migrator->CloseModule(handle);
  migrator->UnloadModule();
}

// Checks who may create or alter a module and which files are accepted, and that a refused request
// leaves the catalogue as it was.
TEST(CatalogModule, CreateAndAlterAreForAdministratorsAndPathsInsideModuleFolders) {
  TModuleFixture f;
  TZDBUser* clerk = f.AddUser(u"Clerk");
  TZDBModules& modules = f.Config.GetModules();
  int32_t code = 0;
  MessageOf([&] { modules.CreateModule(clerk, u"Ext", u"catmod_routines_unicode.so", u""); }, &code);
  EXPECT_EQ(code, ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  EXPECT_EQ(modules.GetCount(), 0);

  TTempFolder outside;
  // The copy lies outside the module folder, while the link to it lies inside. The link is refused
  // for where it leads, so the check follows links instead of judging the written path.
  fs::copy_file(platform::ToUtf8(ModuleDir + u"/catmod_routines_unicode.so"), outside.Path / "copy.so");
  fs::create_symlink(outside.Path / "copy.so", platform::ToUtf8(ModuleDir + u"/link-out.so"));
  // Owning strings here, since the temporary folder's name is known only at run time.
  struct Case {
    String Path;
    std::string Message;
  } refused[] = {
      {outside.Str("copy.so"), "An error occurred with the module Ext (The module " + A(outside.Str("copy.so")) +
                                   " cannot be used (the path lies outside the modules folders))"},
      {u"../modules/catmod_routines_unicode.so",
       "An error occurred with the module Ext (The module ../modules/catmod_routines_unicode.so cannot be used (the "
       "path may not hold a \"..\" part))"},
      {u"link-out.so",
       "An error occurred with the module Ext (The module link-out.so cannot be used (the path lies outside the "
       "modules folders))"},
      {u"missing.so", "An error occurred with the module Ext (The module missing.so does not exist)"},
      {u"catmod_no_validate.so",
       "An error occurred with the module Ext (The module catmod_no_validate.so is not a valid ZenvolyDB module)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(A(c.Path));
    code = 0;
    EXPECT_EQ(MessageOf([&] { modules.CreateModule(f.Config.GetAdminUser(), u"Ext", c.Path, u""); }, &code),
              c.Message);
    EXPECT_EQ(code, ZDB_ERROR_MODULE);
  }
  // The folder outlives this test, and create_symlink fails if the link is still there on the next
  // run.
  fs::remove(platform::ToUtf8(ModuleDir + u"/link-out.so"));
  EXPECT_EQ(modules.GetCount(), 0);

  // A configured folder admits what lies inside it.
  f.Config.SetModuleFolders({outside.Str()});
  TZDBModule* ext = modules.CreateModule(f.Config.GetAdminUser(), u"Ext", outside.Str("copy.so"), u"Mine");
  // CreateModule hands out lock slots from 1 upwards, here 1 and then 2, whereas modules added
  // directly keep 0.
  EXPECT_EQ(ext->GetLockSlot(), 1);
  EXPECT_EQ(ext->GetModuleType(), ModuleTypeRoutines);
  // The system user is accepted as well as the administrator, and two modules may share one
  // library file.
  TZDBModule* second = modules.CreateModule(f.Config.GetSystemUser(), u"Two", outside.Str("copy.so"), u"");
  EXPECT_EQ(second->GetLockSlot(), 2);

  code = 0;
  MessageOf([&] { modules.AlterModule(clerk, *ext, outside.Str("copy.so"), u"x"); }, &code);
  EXPECT_EQ(code, ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  EXPECT_EQ(A(ext->GetDescription()), "Mine");
  MessageOf([&] { modules.AlterModule(f.Config.GetAdminUser(), *ext, ModuleDir + u"/catmod_routines_ansi.so", u""); },
            &code);
  EXPECT_EQ(code, ZDB_ERROR_MODULE);
  // The refused path was not stored, so the module still points to its former library.
  EXPECT_EQ(ext->GetPath(), outside.Str("copy.so"));

  // Altering the path of a library in use: its users keep it, the last release frees it even when
  // libraries are cached.
  f.Config.SetCacheModuleDLLs(true);
  // A second file in the admitted folder, so the path can change to another one that passes the
  // checks.
  fs::copy_file(outside.Path / "copy.so", outside.Path / "other.so");
  ext->LoadModule(ModuleTypeRoutines);
  modules.AlterModule(f.Config.GetAdminUser(), *ext, outside.Str("other.so"), u"Mine");
  EXPECT_TRUE(ext->GetModuleLoaded());
  ext->UnloadModule();
  EXPECT_FALSE(ext->GetModuleLoaded());
  EXPECT_EQ(ext->GetPath(), outside.Str("other.so"));
}

// Builds the SQL text from the stored fields alone; the library named here is never loaded. Quotes
// inside values are doubled, clauses are parted by CRLF, line ends after the description are
// dropped, and an empty description leaves its clause out. The restricted form blanks the path but
// keeps the clause.
TEST(CatalogModule, CreateAndDropTexts) {
  TModuleFixture f;
  TZDBModule* module = f.Add(u"Ext", u"lib's.so");
  struct Case {
    const char16_t* Description;
    bool Restricted;
    const char* Text;
  } cases[] = {
      {u"", false, "CREATE MODULE \"Ext\"\r\nPATH 'lib''s.so'"},
      {u"", true, "CREATE MODULE \"Ext\"\r\nPATH ''"},
      {u"It's ours\r\n\r\n", false,
       "CREATE MODULE \"Ext\"\r\nPATH 'lib''s.so'\r\nDESCRIPTION 'It''s ours'"},
  };
  for (const Case& c : cases) {
    module->SetDescription(c.Description);
    EXPECT_EQ(A(module->GetCreateSQL(false, false, c.Restricted)), c.Text);
  }
  EXPECT_EQ(A(module->GetDropSQL(false, false)), "DROP MODULE \"Ext\"");
}

// Fills the list up to its limit, then checks that one more is refused with its own error code and
// that the count does not move.
TEST(CatalogModule, AtMost1024Modules) {
  TModuleFixture f;
  for (int32_t i = 0; i < MaxModuleCount; ++i) f.Add(u"M" + platform::FromUtf8(std::to_string(i)), u"x.so");
  int32_t code = 0;
  MessageOf([&] { f.Add(u"OneTooMany", u"x.so"); }, &code);
  EXPECT_EQ(code, ZDB_ERROR_MAXIMUM_REACHED);
  EXPECT_EQ(f.Config.GetModules().GetCount(), MaxModuleCount);
}

// The lock slot is written and read back in every configuration, also when slots are being fixed;
// the module after it keeps its fields.
TEST(CatalogModule, StreamKeepsLockSlotsAndTheFieldsAfterThem) {
  for (bool fix : {false, true}) {
    SCOPED_TRACE(fix);
    TModuleFixture f;
    f.Config.SetFixModuleLockSlot(fix);
    TZDBModule* first = f.Add(u"First", u"a.so");
    first->SetDescription(u"one");
    TZDBModule* second = f.Add(u"Second", u"b.so");
    // One module has a slot and the other has none, so both the keeping of a set slot and the
    // filling of an empty one are tested.
    second->SetLockSlot(7);
    TZDBMemoryStream stream(csUnicode);
    f.Config.Save(stream, false);
    // With fixing on, Save changes the module in memory too: the empty slot becomes 1, while the 7
    // of the second module stays.
    EXPECT_EQ(first->GetLockSlot(), fix ? 1 : 0);

    TZDBConfig read;
    read.SetFixModuleLockSlot(fix);
    // Save leaves the stream at its end, so reading must start again from the beginning.
    stream.SetPosition(0);
    read.Load(stream);
    ASSERT_EQ(read.GetModules().GetCount(), 2);
    const TZDBModule* a = read.GetModules().GetModule(0);
    const TZDBModule* b = read.GetModules().GetModule(1);
    EXPECT_EQ(a->GetLockSlot(), fix ? 1 : 0);
    EXPECT_EQ(A(a->GetPath()), "a.so");
    EXPECT_EQ(A(a->GetDescription()), "one");
    EXPECT_EQ(A(b->GetName()), "Second");
    EXPECT_EQ(A(b->GetPath()), "b.so");
    EXPECT_EQ(b->GetLockSlot(), 7);
    EXPECT_TRUE(a->Compare(*first, true));
  }
}

// The row is built for a given user. Others than administrators get empty path and type fields and
// a CREATE text without the path, and the library is not loaded on their behalf.
TEST(CatalogModule, ModulesTableLoadsLibrariesForAdministratorsOnly) {
  TModuleFixture f;
  TZDBUser* clerk = f.AddUser(u"Clerk");
  int loads = 0;
  f.Config.OnModuleLoad = [&](TZDBModule*) { ++loads; };
  TZDBModule* module = f.Add(u"Ext", u"catmod_routines_unicode.so");
  TZDBModules::TRow row = f.Config.GetModules().GetRow(*module, clerk);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(A(row.FilePath), "");
  EXPECT_EQ(A(row.Type), "");
  EXPECT_EQ(A(row.CreateSQL), "CREATE MODULE \"Ext\"\r\nPATH ''");
  EXPECT_EQ(A(row.DropSQL), "DROP MODULE \"Ext\"");
  row = f.Config.GetModules().GetRow(*module, f.Config.GetAdminUser());
  // The count was 0 before, so filling the administrator's row loads the library twice. Each load
  // is released again, as the last check on this module shows.
  EXPECT_EQ(loads, 2);
  // The path is shown as it was entered, not resolved against the configuration path.
  EXPECT_EQ(A(row.FilePath), "catmod_routines_unicode.so");
  EXPECT_EQ(A(row.Type), "External Routines");
  EXPECT_EQ(A(row.CharacterSet), "Unicode");
  EXPECT_EQ(A(row.CreateSQL), "CREATE MODULE \"Ext\"\r\nPATH 'catmod_routines_unicode.so'");
  EXPECT_FALSE(module->GetModuleLoaded());

  TZDBInfoTableDef table;
  TZDBModules::BuildTable(csAnsi, table);
  EXPECT_EQ(table.BlobBlockSize, 64);
  std::vector<std::string> columns;
  for (const TZDBInfoColumnDef& column : table.Columns) columns.push_back(A(column.Name));
  // Compares names and order together, so adding, removing or moving a column fails here.
  EXPECT_EQ(columns, (std::vector<std::string>{"Name", "Description", "FilePath", "FileVersion", "FileDescription",
                                               "Type", "CharacterSet", "CreateSQL", "DropSQL"}));
  ASSERT_EQ(table.Indexes.size(), 1u);
  EXPECT_EQ(table.Indexes[0].ColumnPosition, 1);
}

}  // namespace

// Text filters and word generators: their texts, names, stream form, and filtering and word generation
// through the test module built beside this program.

#include <gtest/gtest.h>

#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_moduletext.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "platform/utf16.h"

namespace {

using namespace zdb;

// Drives text filters and word generators through one test library and checks how they find, open,
// share and release their module. The fixture's configuration owns the modules, filters and
// generators, and its Add methods return plain pointers into those lists. A filter or generator
// opens its module at the first call that needs it, keeps that handle for later calls, and gives
// it back when its list is told to close the modules. A walk over words is driven by the caller,
// who passes the text and an in-out position until an empty word comes back. References to modules
// are held by name, so they follow a rename and survive a stream.
std::string A(const String& s) { return platform::ToUtf8(s); }

struct TTextFixture {
  TZDBConfig Config;
  TTextFixture() {
    Config.SetCharacterSet(csAnsi);
    Config.SetPath(platform::FromUtf8(ZDB_TEST_MODULE_DIR));
  }
  TZDBModule* AddModule(StringView Name, StringView Path) {
    auto module = std::make_unique<TZDBModule>(&Config);
    module->SetName(Name);
    module->SetPath(Path);
    return Config.GetModules().AddOwned(std::move(module));
  }
  TZDBTextFilter* AddFilter(StringView Name, StringView Type, TZDBModule* Module) {
    auto filter = std::make_unique<TZDBTextFilter>(&Config);
    filter->SetName(Name);
    filter->SetFilterType(Type);
    // A null module leaves the reference unset. For a filter that makes the create text raise; for
    // a generator it means the built-in one.
    if (Module != nullptr) filter->SetModule(Module);
    return Config.GetTextFilters().AddOwned(std::move(filter));
  }
  TZDBWordGenerator* AddGenerator(StringView Name, TZDBModule* Module) {
    auto generator = std::make_unique<TZDBWordGenerator>(&Config);
    generator->SetName(Name);
    if (Module != nullptr) generator->SetModule(Module);
    return Config.GetWordGenerators().AddOwned(std::move(generator));
  }
};

TEST(CatalogTextFilter, TypesMatchIgnoringCaseAndTheFirstWins) {
  TTextFixture f;
  TZDBTextFilter* first = f.AddFilter(u"One", u"pdf", nullptr);
  f.AddFilter(u"Two", u"PDF", nullptr);
  // Both filters bear the same type apart from case, so the three spellings have to lead to the
  // one that was added first.
  for (const char16_t* type : {u"pdf", u"PDF", u"Pdf"}) EXPECT_EQ(f.Config.GetTextFilters().FindByType(type), first);
  EXPECT_EQ(f.Config.GetTextFilters().FindByType(u"doc"), nullptr);
  // Cleared after the filters are added, so that the setter below is the only thing that could set
  // it again.
  f.Config.SetModified(false);
  // A type that differs only in case counts as no change: the old spelling stays and the
  // configuration is not marked.
  first->SetFilterType(u"PDF");
  EXPECT_EQ(A(first->GetFilterType()), "pdf");
  EXPECT_FALSE(f.Config.GetModified());
}

TEST(CatalogTextFilter, CreateAndDropTexts) {
  TTextFixture f;
  TZDBModule* module = f.AddModule(u"PdfMod", u"catmod_filter_words.so");
  TZDBTextFilter* filter = f.AddFilter(u"Pdf Filter", u"pdf", module);
  // The create text drops the trailing blanks and line break and doubles the quote, so the clause
  // reads 'Reads it''s text'.
  filter->SetDescription(u"Reads it's text  \r\n");
  EXPECT_EQ(A(filter->GetCreateSQL(false, false, false)),
            "CREATE TEXT FILTER \"Pdf Filter\"\r\nTYPE 'pdf'\r\nMODULE \"PdfMod\"\r\nDESCRIPTION 'Reads it''s text'");
  EXPECT_EQ(A(filter->GetDropSQL(false, false)), "DROP TEXT FILTER \"Pdf Filter\"");
  // The built-in generator is never scripted, but can be dropped by name.
  TZDBWordGenerator* plain = f.AddGenerator(u"Plain", nullptr);
  EXPECT_EQ(A(plain->GetCreateSQL(false, false, false)), "");
  EXPECT_EQ(A(plain->GetDropSQL(false, false)), "DROP WORD GENERATOR \"Plain\"");
  TZDBWordGenerator* words = f.AddGenerator(u"Words", module);
  EXPECT_EQ(A(words->GetCreateSQL(false, false, false)), "CREATE WORD GENERATOR \"Words\"\r\nMODULE \"PdfMod\"");
  // A module name that no module bears raises when the text needs it.
  TZDBTextFilter* orphan = f.AddFilter(u"Orphan", u"x", nullptr);
  // Stays 0 if nothing is raised, and the comparison below then fails.
  int32_t code = 0;
  try {
    orphan->GetCreateSQL(false, false, false);
  } catch (const EZDBException& e) {
    code = e.GetErrorCode();
  }
  EXPECT_EQ(code, ZDB_ERROR_DOES_NOT_EXIST);
}

TEST(CatalogTextFilter, RenamingTheModuleRenamesTheReference) {
  TTextFixture f;
  TZDBModule* module = f.AddModule(u"PdfMod", u"catmod_filter_words.so");
  TZDBTextFilter* filter = f.AddFilter(u"Pdf", u"pdf", module);
  TZDBWordGenerator* words = f.AddGenerator(u"Words", module);
  f.Config.SetModified(false);
  // One call on the module reaches both the filter and the generator that refer to it, and marks
  // the configuration, since the stored references have changed.
  module->AlterReferences(u"NewMod");
  EXPECT_EQ(A(filter->GetModuleName()), "NewMod");
  EXPECT_EQ(A(words->GetModuleName()), "NewMod");
  EXPECT_TRUE(f.Config.GetModified());
}

TEST(CatalogTextFilter, FilteringAndWordsGoThroughTheModuleOnOneHandle) {
  TTextFixture f;
  TZDBModule* module = f.AddModule(u"Mod", u"catmod_filter_words.so");
  TZDBTextFilter* filter = f.AddFilter(u"Upper", u"txt", module);
  // Closing a filter that never filtered touches nothing.
  filter->CloseModule();
  EXPECT_FALSE(module->GetModuleLoaded());
  String text;
  // There is no explicit open: the first filtering loads the module and takes a handle. The result
  // comes back in the last argument.
  filter->FilterText(0, u"txt", u"abc def", text);
  EXPECT_EQ(A(text), "ABC DEF");
  const int32_t handle = filter->GetModuleHandle();
  // A second call must reuse the handle. Were a new one taken each time, the instance count below
  // would be 2 and one close would not unload the library.
  filter->FilterText(0, u"txt", u"x", text);
  EXPECT_EQ(filter->GetModuleHandle(), handle);
  EXPECT_EQ(module->GetModuleInstanceCount(), 1);

  // A module object is set up for the first type it is loaded with: the generator names its own
  // module object for the same library.
  TZDBModule* wordModule = f.AddModule(u"WordMod", u"catmod_filter_words.so");
  TZDBWordGenerator* generator = f.AddGenerator(u"Words", wordModule);
  std::vector<std::string> words;
  // Passed in and out: the generator moves it past the word it returned, and the next call goes on
  // from there. Starting at 0 begins a new walk.
  int32_t position = 0;
  String word;
  // An empty word ends the walk, so the two blanks before "three" have to be skipped inside the
  // generator; an empty word between them would stop the loop after "two".
  for (generator->GetNextTextIndexWord(0, u"one two  three", position, word, false); !word.empty();
       generator->GetNextTextIndexWord(0, u"one two  three", position, word, false))
    words.push_back(A(word));
  EXPECT_EQ(words, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(wordModule->GetModuleInstanceCount(), 1);
  // The lists close the modules of their members. Each module object had one instance, so both
  // counts fall to 0 and both libraries are unloaded.
  f.Config.GetTextFilters().CloseModules();
  f.Config.GetWordGenerators().CloseModules();
  for (TZDBModule* used : {module, wordModule}) {
    EXPECT_EQ(used->GetModuleInstanceCount(), 0);
    EXPECT_FALSE(used->GetModuleLoaded());
  }
  EXPECT_EQ(filter->GetModuleHandle(), 0);
}

// The generator keeps the last text in the module's form between words: texts taken in turns, and a
// new walk over another text of the same length at the same place, must each give their own words.
TEST(CatalogTextFilter, WordsComeFromTheTextGivenEachTime) {
  TTextFixture f;
  TZDBModule* module = f.AddModule(u"WordMod", u"catmod_filter_words.so");
  TZDBWordGenerator* generator = f.AddGenerator(u"Words", module);
  const String first = u"one two";
  const String second = u"three four five";
  // Each text has its own position, because the two walks are taken in turns below.
  int32_t firstPosition = 0, secondPosition = 0;
  String word;
  generator->GetNextTextIndexWord(0, first, firstPosition, word, false);
  EXPECT_EQ(A(word), "one");
  generator->GetNextTextIndexWord(0, second, secondPosition, word, false);
  EXPECT_EQ(A(word), "three");
  // The generator last worked on the other text. Going on with that one from this position would
  // give a piece of it instead of "two".
  generator->GetNextTextIndexWord(0, first, firstPosition, word, false);
  EXPECT_EQ(A(word), "two");
  generator->GetNextTextIndexWord(0, second, secondPosition, word, false);
  EXPECT_EQ(A(word), "four");

  // A new walk (position 0) over another text in the same buffer, of the same length.
  String text = u"abc def";
  int32_t position = 0;
  generator->GetNextTextIndexWord(0, text, position, word, false);
  EXPECT_EQ(A(word), "abc");
  // Both texts are 7 characters long, so the assignment can reuse the buffer. Address and length
  // then look unchanged, and only the content tells the texts apart.
  text = u"xyz uvw";
  position = 0;
  generator->GetNextTextIndexWord(0, text, position, word, false);
  EXPECT_EQ(A(word), "xyz");
  generator->GetNextTextIndexWord(0, text, position, word, false);
  EXPECT_EQ(A(word), "uvw");
  // The generator still holds its handle after the last word, so it is given back here.
  f.Config.GetWordGenerators().CloseModules();
}

TEST(CatalogTextFilter, ConfigurationStreamKeepsFiltersAndGenerators) {
  TTextFixture f;
  TZDBModule* module = f.AddModule(u"Mod", u"catmod_filter_words.so");
  f.AddFilter(u"Pdf", u"pdf", module)->SetDescription(u"d");
  f.AddGenerator(u"Words", module);
  TZDBMemoryStream stream(csAnsi);
  f.Config.Save(stream, false);
  // This configuration gets no module path: the checks below need the stored names and settings,
  // not a loaded library.
  TZDBConfig read;
  read.SetCharacterSet(csAnsi);
  // Back to the start, since saving left the position at the end.
  stream.SetPosition(0);
  read.Load(stream);
  ASSERT_EQ(read.GetTextFilters().GetCount(), 1);
  EXPECT_TRUE(read.GetTextFilters().GetTextFilter(0)->Compare(*f.Config.GetTextFilters().GetTextFilter(0), true));
  ASSERT_EQ(read.GetWordGenerators().GetCount(), 2);  // Default first
  // Words was added after the built-in Default, and the stream keeps that order, so it is found at
  // index 1.
  EXPECT_EQ(A(read.GetWordGenerators().GetWordGenerator(1)->GetModuleName()), "Mod");
  EXPECT_EQ(A(read.GetWordGenerators().GetWordGenerator(0)->GetName()), "Default");

  TZDBInfoTableDef table;
  TZDBTextFilters::BuildTable(csAnsi, table);
  std::string columns;
  for (const TZDBInfoColumnDef& column : table.Columns) columns += A(column.Name) + ",";
  EXPECT_EQ(columns, "Name,Description,Type,ModuleName,CreateSQL,DropSQL,");
}

}  // namespace

/*
 * Checks version information, the start and stop of the foundation's global tables, and the
 * capture of decimal separators. Version values are reached by two routes: from a module path,
 * which here yields nothing but the file name, and from a resource filled in by hand, whose
 * strings are looked up under its first translation. The start-up and separator tests change
 * process-wide state, so each one that passes leaves the foundation started and the separators at
 * a point for whatever runs next.
 */
#include "engine/foundation/zdbversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring.h"
#include "foundation_test_util.h"

namespace zdb {
namespace {

// An absent value reads as an empty string, so this covers a missing file, a module without a
// resource and a resource without a translation alike.
void ExpectNoVersionValues(const TZDBVersionInfo& info) {
  EXPECT_EQ(info.GetFileDescription(), "");
  EXPECT_EQ(info.GetFileVersion(), "");
  EXPECT_EQ(info.GetOriginalFilename(), "");
  EXPECT_EQ(info.GetCompanyName(), "");
  EXPECT_EQ(info.GetProductName(), "");
  EXPECT_EQ(info.GetProductVersion(), "");
  EXPECT_EQ(info.GetInternalName(), "");
  EXPECT_EQ(info.GetLegalCopyright(), "");
}

TEST(TZDBVersionInfo, ElfModuleHasNoResource) {
  const AnsiString self = GetEngineModuleFileName();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  // The engine is linked into this test program.
  EXPECT_TRUE(std::filesystem::equivalent(self, "/proc/self/exe"));
  TZDBVersionInfo info(self);
  EXPECT_EQ(info.GetFileName(), self);
  ExpectNoVersionValues(info);

  TZDBVersionInfo missing("/nonexistent/module.so");
  EXPECT_EQ(missing.GetFileName(), "/nonexistent/module.so");
  ExpectNoVersionValues(missing);
}

TEST(TZDBVersionInfo, ReadsTheStringTableOfTheFirstTranslation) {
  // The low half of the number leads in the path and the high half follows, each as four
  // upper-case hex digits: 0x04B00409 splits into 04B0 and 0409 and gives 040904B0.
  EXPECT_EQ(VersionStringTablePath(0x04B00409u), "\\StringFileInfo\\040904B0");
  EXPECT_EQ(VersionStringTablePath(0x04E40407u), "\\StringFileInfo\\040704E4");

  platform::VersionResource resource;
  resource.Translations = {0x04E40407u, 0x04B00409u};
  const std::string german = "\\StringFileInfo\\040704E4";
  resource.Strings[german + "\\FileDescription"] = "Datenbank";
  resource.Strings[german + "\\FileVersion"] = "1.2.3.4";
  resource.Strings[german + "\\OriginalFileName"] = "engine.dll";
  resource.Strings[german + "\\CompanyName"] = "Maker";
  resource.Strings[german + "\\ProductName"] = "Product";
  resource.Strings[german + "\\ProductVersion"] = "1.2";
  resource.Strings[german + "\\LegalCopyright"] = "(c) Maker";
  resource.Strings["\\StringFileInfo\\040904B0\\InternalName"] = "other table";  // not the first translation
  TZDBVersionInfo info("engine.dll", resource);
  EXPECT_EQ(info.GetFileDescription(), "Datenbank");
  EXPECT_EQ(info.GetFileVersion(), "1.2.3.4");
  EXPECT_EQ(info.GetOriginalFilename(), "engine.dll");
  EXPECT_EQ(info.GetCompanyName(), "Maker");
  EXPECT_EQ(info.GetProductName(), "Product");
  EXPECT_EQ(info.GetProductVersion(), "1.2");
  EXPECT_EQ(info.GetInternalName(), "");  // missing in that table: stays empty
  EXPECT_EQ(info.GetLegalCopyright(), "(c) Maker");

  // With no translation there is no table path to build, so the FileVersion stored below must stay
  // unread.
  platform::VersionResource noTranslation;
  noTranslation.Strings[german + "\\FileVersion"] = "1.2.3.4";
  TZDBVersionInfo untranslated("engine.dll", noTranslation);
  ExpectNoVersionValues(untranslated);
}

TEST(FoundationStartup, StartsStopsAndRestartsIdempotently) {
  // The test program starts the foundation before any test.
  ASSERT_TRUE(FoundationStarted());
  ASSERT_NE(EngineVersionInfo, nullptr);
  EXPECT_EQ(EngineVersionInfo->GetFileName(), GetEngineModuleFileName());
  // The raw address is kept for comparison: an unchanged pointer after the second start-up shows
  // that the table was not rebuilt.
  const TZDBCharSet* digits = DigitChars.get();

  StartupFoundation();  // a second start-up does nothing
  EXPECT_EQ(DigitChars.get(), digits);

  ShutdownFoundation();
  EXPECT_FALSE(FoundationStarted());
  EXPECT_EQ(EngineVersionInfo, nullptr);
  EXPECT_EQ(DigitChars, nullptr);
  EXPECT_EQ(MarkupChars, nullptr);
  ShutdownFoundation();  // a second exit does nothing
  EXPECT_FALSE(FoundationStarted());

  // Besides testing the restart, this brings back the tables that later tests in the same process
  // rely on.
  StartupFoundation();
  EXPECT_TRUE(FoundationStarted());
  ASSERT_NE(DigitChars, nullptr);
  EXPECT_TRUE(IsDigitChar(u'7'));
  ASSERT_NE(EngineVersionInfo, nullptr);
}

TEST(FoundationStartup, ConcurrentStartupsCreateOneSetOfTables) {
  // The threads must begin from the stopped state, otherwise every start-up would find the work
  // already done.
  ShutdownFoundation();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { StartupFoundation(); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(FoundationStarted());
  EXPECT_EQ(DigitChars->GetAsString(), u"0123456789");
}

TEST(DecimalSeparators, CapturedFromTheHostLocale) {
  CaptureDecimalSeparators();
  EXPECT_EQ(HostFloatDecimalSeparator.load(), u'.');  // the "C" locale of a program that set none
  EXPECT_EQ(HostCurrencyDecimalSeparator.load(), u'.');

  // A thread whose locale writes a decimal comma sees it on its next capture.
  locale_t comma = testutil::NewCommaLocale(LC_NUMERIC_MASK);
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is available";
  // uselocale switches the calling thread alone and returns its former locale, which is needed to
  // switch back.
  const locale_t previous = uselocale(comma);
  CaptureDecimalSeparators();
  // Copied out now because the capture after the restore overwrites both globals.
  const Char captured = HostFloatDecimalSeparator.load();
  const Char capturedCurrency = HostCurrencyDecimalSeparator.load();
  uselocale(previous);
  // Freed only after the thread has left it, since a locale still in use must not be freed.
  freelocale(comma);
  CaptureDecimalSeparators();
  EXPECT_EQ(captured, u',');
  EXPECT_EQ(capturedCurrency, u',');
  EXPECT_EQ(HostFloatDecimalSeparator.load(), u'.');
}

}  // namespace
}  // namespace zdb

#include "engine/foundation/zdbversion.h"

#include <gtest/gtest.h>

#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring.h"

namespace zdb {
namespace {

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

  StartupFoundation();
  EXPECT_TRUE(FoundationStarted());
  ASSERT_NE(DigitChars, nullptr);
  EXPECT_TRUE(IsDigitChar(u'7'));
  ASSERT_NE(EngineVersionInfo, nullptr);
}

TEST(FoundationStartup, ConcurrentStartupsCreateOneSetOfTables) {
  ShutdownFoundation();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { StartupFoundation(); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(FoundationStarted());
  EXPECT_EQ(DigitChars->GetAsString(), u"0123456789");
}

// A numeric locale that writes a decimal comma: an installed one, or one compiled for the test.
locale_t CommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
    if (locale_t found = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr))) return found;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("zdb-locale-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  locale_t compiled = nullptr;
  if (std::system(command.c_str()) == 0 && setenv("LOCPATH", dir.c_str(), 1) == 0) {
#ifdef __SANITIZE_ADDRESS__
    __lsan_disable();  // the C library keeps a small copy of LOCPATH for good
#endif
    compiled = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
    unsetenv("LOCPATH");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return compiled;
}

TEST(DecimalSeparators, CapturedFromTheHostLocale) {
  CaptureDecimalSeparators();
  EXPECT_EQ(HostFloatDecimalSeparator.load(), u'.');  // the "C" locale of a program that set none
  EXPECT_EQ(HostCurrencyDecimalSeparator.load(), u'.');

  // A thread whose locale writes a decimal comma sees it on its next capture.
  locale_t comma = CommaLocale();
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is available";
  const locale_t previous = uselocale(comma);
  CaptureDecimalSeparators();
  const Char captured = HostFloatDecimalSeparator.load();
  const Char capturedCurrency = HostCurrencyDecimalSeparator.load();
  uselocale(previous);
  freelocale(comma);
  CaptureDecimalSeparators();
  EXPECT_EQ(captured, u',');
  EXPECT_EQ(capturedCurrency, u',');
  EXPECT_EQ(HostFloatDecimalSeparator.load(), u'.');
}

}  // namespace
}  // namespace zdb

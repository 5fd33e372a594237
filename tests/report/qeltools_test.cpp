/*
 * Checks helper functions against fixed inputs: turning mangled names into readable ones,
 * describing the system, formatting versions, finding path roots and subtracting tick counts. The
 * expectations on the system hold for Linux, where no Windows version constant applies. Name and
 * version functions are called in their narrow and wide forms.
 */
#include "report/qeltools.h"

#include <gtest/gtest.h>

#include "platform/sysinfo.h"
#include "platform/utf16.h"

namespace {

TEST(QelToolsUnmangle, NamesAndUnits) {
  struct Case {
    const char *in, *name, *unit;
    bool result;
  };
  const Case cases[] = {
      {"@Unit@TForm@Create$qqrv", "TForm.Create", "Unit", true},
      {"@Unit@TForm@$bdtr$qqrv", "TForm.Destroy", "Unit", true},
      {"@Unit@TForm@$bctr$qqrv", "TForm.Create", "Unit", true},
      {"@Unit@Func", "Func", "Unit", true},
      {"@Sysinit@@InitExe$qqrpv", "@InitExe", "Sysinit", true},
      {"@A$qv", "A", "", true},
      {"@Ab@Cd", "Cd", "Ab", true},
      {"@Ab@$qv", "Ab.Create", "", true},  // nothing behind the unit: it stays in the name
      {"Ns::Class::Method", "Ns.Class.Method", "", false},
      {"plain_c_name", "plain_c_name", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The preset unit shows that it is emptied when the name has none, as for plain_c_name.
    qel::AStr name = c.in, unit = "x";
    EXPECT_EQ(qel::UnmangleNameA(name, unit), c.result);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(unit, c.unit);
    qel::WStr wname = platform::FromUtf8(c.in), wunit;
    EXPECT_EQ(qel::UnmangleName(wname, wunit), c.result);
    EXPECT_EQ(platform::ToUtf8(wname), c.name);
  }
}

TEST(QelToolsOs, DescriptionAndVersions) {
  qel::TOS os;
  qel::GetOsInfo(os);
  EXPECT_FALSE(os.description.empty());
  EXPECT_EQ(os.Enum, qel::osNone);
  EXPECT_GE(os.major, 2u);
  const std::string text = platform::ToUtf8(os.description);
  EXPECT_NE(text.find("(Linux "), std::string::npos);
#if defined(__x86_64__)
  EXPECT_TRUE(os.x64);
  EXPECT_EQ(text.substr(text.size() - 4), " x64");
#endif
  EXPECT_EQ(qel::OsEnumNames[qel::osWin2008r2], std::u16string(u"Windows 2008 R2"));
  // Each half word is one number: 0x0005, 0x0001, 0x0A28 (2600) and 0x0002.
  EXPECT_EQ(qel::VersionNumberTextA(0x00050001, 0x0A280002), "5.1.2600.2");
  EXPECT_EQ(qel::VersionNumberText(0, 0), u"0.0.0.0");
  EXPECT_EQ(qel::FileVersionText(u"/bin/sh"), u"") << "an ELF file carries no version resource";
  EXPECT_EQ(qel::FileVersionTextA("/no/such/file"), "");
}

TEST(QelToolsOs, UncOrDriveRoot) {
  EXPECT_EQ(qel::UncOrDriveRootA("\\\\srv\\share\\dir"), "\\\\srv\\share\\");
  // Without a backslash behind the share the text comes back as it is; a server without a share
  // has no root.
  EXPECT_EQ(qel::UncOrDriveRootA("\\\\srv\\share"), "\\\\srv\\share");
  EXPECT_EQ(qel::UncOrDriveRootA("\\\\srv"), "");
  EXPECT_EQ(qel::UncOrDriveRootA("c:\\x\\y"), "c:\\");
  EXPECT_EQ(qel::UncOrDriveRootA("rel\\x"), "");
}

TEST(QelToolsTicks, WrapRule) {
  EXPECT_EQ(qel::TicksBetween(100, 250), 150u);
  // A wrap gives 255 + 16 = 271, one less than the 272 of plain unsigned subtraction.
  EXPECT_EQ(qel::TicksBetween(0xFFFFFF00u, 0x10), 0xFFFFFFFFu - 0xFFFFFF00u + 0x10);
  EXPECT_EQ(qel::TicksBetween(7, 7), 0u);
  EXPECT_LT(qel::TicksSince(platform::TickCount()), 1000u);
}

}  // namespace
